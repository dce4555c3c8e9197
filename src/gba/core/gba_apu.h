// The handheld's sound unit as the bus, the I/O block and the device stepping
// see it: sound register storage, the two direct-sound FIFOs clocked by timer
// overflows, and a 1024-cycle tick that turns the FIFO outputs into stereo
// frames in an output ring. The tone, wave and noise generators are held as
// register state only and produce no sound of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gba {

class GbaBus;

class GbaApu {
public:
    static constexpr uint32_t kTickCycles = 1024;
    static constexpr uint32_t kFifoWords = 8;
    static constexpr uint32_t kFramesPerTick = 2;            // 32768 Hz output
    static constexpr uint32_t kOutputRateCode = 1;           // 0x8000 << (code - 1) Hz
    static constexpr size_t kRingFrames = 8192;              // power of two
    static constexpr uint32_t kRegisterBase = 0x060;
    static constexpr uint32_t kRegisterEnd = 0x0B0;          // one past 0x0AF

    struct Fifo {
        uint32_t words[kFifoWords];
        uint32_t head;      // index of the oldest queued word
        uint32_t count;     // queued words
        uint32_t playing;   // word being played, byte by byte
        uint32_t bytes_left;
        int8_t sample;      // last sample taken
    };

    GbaApu();
    ~GbaApu();
    GbaApu(const GbaApu&) = delete;
    GbaApu& operator=(const GbaApu&) = delete;

    // Power-on state: registers, FIFOs and output ring cleared.
    void reset();
    // Advances by `cycles`; every 1024 cycles one tick's frames go to the ring.
    void advance(uint32_t cycles);
    // 1024 minus the cycles since the last tick, or 1 when that is not below 1024.
    uint32_t cycles_to_next_tick() const {
        return cycle_accumulator >= kTickCycles ? 1u : kTickCycles - cycle_accumulator;
    }

    // Guest writes to the sound registers, offsets 0x060-0x0AF from 0x04000000.
    void write_register8(uint32_t offset, uint32_t value);
    void write_register16(uint32_t offset, uint32_t value);
    // 0x0A0 pushes into FIFO A, 0x0A4 into FIFO B (a full FIFO drops its
    // oldest word); any other offset is four byte writes, lowest byte first.
    void write_register32(uint32_t offset, uint32_t value);

    // Timer 0 or 1 overflowed: every FIFO selected to that timer plays its next byte.
    void on_timer_overflow(uint32_t timer);
    // FIFO A (0) or FIFO B (any other value) holds fewer than 4 words.
    bool fifo_wants_data(uint32_t fifo) const {
        return (fifo == 0 ? fifo_a.count : fifo_b.count) < 4;
    }

    // Moves up to `max_frames` stereo frames (interleaved left, right) out of
    // the ring; `rate_code` receives the output rate code. Returns the frames moved.
    uint64_t drain_frames(int16_t* dest, uint64_t max_frames, uint32_t* rate_code);
    uint64_t frames_available() const { return ring_write - ring_read; }

    uint8_t reg(uint32_t offset) const {
        return (offset >= kRegisterBase && offset < kRegisterEnd) ? regs[offset - kRegisterBase] : 0;
    }

    // --- state ---
    uint8_t regs[kRegisterEnd - kRegisterBase];  // register bytes as the sound unit holds them
    Fifo fifo_a;
    Fifo fifo_b;
    uint32_t cycle_accumulator;  // cycles since the last tick
    uint64_t ticks;              // ticks produced
    int16_t* ring;               // kRingFrames stereo frames
    uint64_t ring_read;          // frame indices; the ring holds [ring_read, ring_write)
    uint64_t ring_write;

private:
    void produce_tick();
    static void push_fifo(Fifo& f, uint32_t word);
    static void clear_fifo(Fifo& f);
    static void pop_sample(Fifo& f);
};

// JSON description of the sound driver's work area whose address the guest
// keeps at 0x03007FF0, read through the bus's own read operations. When that
// pointer is not in EWRAM or IWRAM, an error object.
void mp2k_sound_info_json(GbaBus& bus, std::string& out);

}  // namespace gba
