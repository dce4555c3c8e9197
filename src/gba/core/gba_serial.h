// The serial-link peer interface. A peer attached to the I/O block owns the
// serial registers (0x120-0x12B, 0x134-0x135) and its own timing; without one
// the I/O block runs its built-in transfer.
#pragma once

#include <cstdint>

namespace gba {

class GbaIo;

class GbaSerialDevice {
public:
    GbaSerialDevice() = default;
    GbaSerialDevice(const GbaSerialDevice&) = delete;
    GbaSerialDevice& operator=(const GbaSerialDevice&) = delete;
    // Detaches the device from its owning block (no derived notice is delivered).
    virtual ~GbaSerialDevice();

    virtual uint16_t read_register(uint32_t offset) = 0;
    virtual void write_register(uint32_t offset, uint16_t value, uint16_t mask) = 0;
    virtual void advance(uint32_t cycles) = 0;
    // Cycles until the next event; 0xFFFFFFFF when none.
    virtual uint32_t cycles_to_event() = 0;
    // Attached to or detached from a block; `owner()` tells which.
    virtual void on_attach_changed() {}

    GbaIo* owner() const { return owner_; }
    // Requests the serial interrupt (IF bit 7) on the owning block.
    void raise_irq();

private:
    friend class GbaIo;
    GbaIo* owner_ = nullptr;
};

}  // namespace gba
