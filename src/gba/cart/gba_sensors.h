// Two more cartridge devices on the GPIO port: a rotation sensor shifted out serially, and a
// light sensor read by counting clock pulses until its output reports a light-dependent count.
#pragma once

#include <cstdint>

#include "gba/cart/gba_gpio.h"

namespace gba {

class GbaGyro : public GpioDevice {
public:
    static constexpr int32_t kTiltMin = -1792;
    static constexpr int32_t kTiltMax = 2303;

    void configure(const uint8_t* image, uint64_t size);
    void set_tilt(int32_t value);
    bool enabled() const override { return is_enabled; }
    void write_pins(uint8_t pins) override;
    int32_t read_pin(uint8_t pin) const override { return pin == 2 && out_valid ? out_bit : -1; }
    uint16_t next_sample();

    // Fields, in this order.
    bool is_enabled = false;
    bool last_clock = false;
    bool out_valid = false;
    uint8_t out_bit = 0;
    bool sweep = false;
    int32_t tilt = 0;
    uint16_t shift = 0;
    uint32_t sweep_counter = 0;

private:
    void clear();
    uint16_t sample();
};

class GbaSolarSensor : public GpioDevice {
public:
    using Provider = int32_t (*)(const GbaSolarSensor* sensor);

    void configure(bool force);
    int32_t light_level() const;
    bool enabled() const override { return is_enabled; }
    void write_pins(uint8_t pins) override;
    int32_t read_pin(uint8_t pin) const override {
        if (pin != 3 || !driving) return -1;
        return counter >= threshold ? 1 : 0;
    }
    int32_t inverted_level() const;

    // Fields, in this order.
    bool is_enabled = false;
    Provider provider = nullptr;
    uint16_t counter = 0;
    uint8_t threshold = 255;
    bool clock_was_low = false;
    bool driving = false;
    bool pinned = false;
    int32_t override_level = -1;
    uint8_t pinned_level = 0;
};

}  // namespace gba
