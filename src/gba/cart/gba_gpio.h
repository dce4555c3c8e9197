// The cartridge's 4-pin general-purpose I/O port (registers at ROM offsets 0xC4-0xC9) and the
// interface of the devices behind it.
#pragma once

#include <cstdint>

namespace gba {

class GpioDevice {
public:
    virtual ~GpioDevice() = default;
    // The device is present and active for this cartridge.
    virtual bool enabled() const = 0;
    // The port's data register (bit n = pin n) after a guest write to it.
    virtual void write_pins(uint8_t pins) = 0;
    // The level driven on `pin` (0 or 1), or -1 when the device does not drive it now.
    virtual int32_t read_pin(uint8_t pin) const = 0;
};

class GbaGpioPort {
public:
    static constexpr uint32_t kData = 0xC4;
    static constexpr uint32_t kDirection = 0xC6;
    static constexpr uint32_t kControl = 0xC8;
    static constexpr int kMaxDevices = 4;

    void attach(GpioDevice* device);
    bool any_enabled() const;
    uint32_t read_register(uint32_t offset) const;
    void write_register(uint32_t offset, uint32_t value);
    uint8_t pin_levels() const;
    void refresh_inputs();

    // Fields, in this order.
    uint8_t data = 0;
    uint8_t inputs = 0;
    uint8_t direction = 0;
    bool readable = false;
    GpioDevice* devices[kMaxDevices] = {};
    int32_t device_count = 0;
};

using GbaGpio = GbaGpioPort;

}  // namespace gba
