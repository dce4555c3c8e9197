// The cartridge's serial real-time clock on the GPIO port (SCK pin 0, SIO pin 1, CS pin 2).
// Time is seconds since 1970-01-01 of the proleptic Gregorian calendar, on the scale of the
// host's local wall clock (no zone conversion), plus an offset the game sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gba/cart/gba_gpio.h"

struct SnapshotCursor;

namespace gba {

struct RtcCivilTime {
    int32_t year = 1970;
    uint8_t month = 1;
    uint8_t day = 1;
    uint8_t weekday = 4;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

class GbaRtc : public GpioDevice {
public:
    static constexpr size_t kStateSize = 42;
    enum State : uint32_t { kIdle = 0, kCommand = 1, kRead = 2, kWrite = 3 };

    GbaRtc();

    void configure(const uint8_t* image, uint64_t size);
    bool enabled() const override { return is_enabled; }
    void write_pins(uint8_t pins) override;
    int32_t read_pin(uint8_t pin) const override { return pin == 1 ? out_bit : -1; }
    int64_t now_seconds() const;

    void save_state(std::vector<uint8_t>& out) const;
    void load_state(SnapshotCursor& cursor);

    void use_cycle_clock(int64_t base_seconds, uint64_t starting_cycles);
    void add_cycles(uint32_t n) {
        if (cycle_clock) cycles += n;
    }

    // Calendar helpers (proleptic Gregorian).
    static int64_t seconds_from_civil(const RtcCivilTime& t);
    static RtcCivilTime civil_from_seconds(int64_t seconds);

    // Fields, in this order.
    bool cycle_clock = false;
    uint64_t cycles = 0;
    bool is_enabled = false;
    bool last_sck = false;
    bool last_cs = false;
    uint8_t out_bit = 0;
    uint32_t state = kIdle;
    uint8_t command = 0;
    uint8_t bit_index = 0;
    uint64_t byte_pos = 0;
    uint64_t length = 0;
    uint8_t regs[7] = {};
    uint8_t reg = 0;
    bool msb_form = false;
    uint8_t status = 0;
    int64_t offset = 0;
    bool started = false;
    int64_t base = 0;
    int64_t start_host_seconds = 0;
    bool fixed_epoch = false;
    bool replay_override = false;
    int64_t replay_seconds = 0;
    int64_t epoch_seconds = 0;
    bool trace = false;

private:
    void start_clock();
    void reset_registers();
    void decode_command();
    void clock_in_bit(uint8_t b);
    void advance_bit();
    unsigned data_bit_shift() const { return msb_form ? bit_index : 7u - bit_index; }
    void fill_date_time();
    void fill_time();
    void commit_write();
    void set_clock(const RtcCivilTime& t);
    int64_t source_seconds() const;
    RtcCivilTime source_civil_time() const;
    RtcCivilTime current_civil_time() const;
    uint8_t hour_byte(unsigned hour) const;
    unsigned decode_hour(uint8_t byte) const;
};

}  // namespace gba
