// The handheld's refinement of the guest bus: the report of an access that
// reaches no device.
#pragma once

#include <cstdint>

#include "armv4t/bus.h"

namespace gba {

class MemoryBus : public armv4t::Bus {
public:
    using armv4t::Bus::Bus;
    ~MemoryBus() override = default;

    // An access that hit no device. Reads pass the value the bus found (the
    // whole open-bus word for open-bus reads); writes the value written.
    virtual void on_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) = 0;
};

}  // namespace gba
