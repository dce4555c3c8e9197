#include "gba/cart/gba_gpio.h"

namespace gba {

void GbaGpioPort::attach(GpioDevice* device) {
    if (!device || device_count >= kMaxDevices) return;
    for (int i = 0; i < device_count; ++i)
        if (devices[i] == device) return;
    devices[device_count++] = device;
}

bool GbaGpioPort::any_enabled() const {
    for (int i = 0; i < device_count; ++i)
        if (devices[i]->enabled()) return true;
    return false;
}

uint8_t GbaGpioPort::pin_levels() const {
    return static_cast<uint8_t>(((data & direction) | (inputs & ~direction)) & 0x0F);
}

uint32_t GbaGpioPort::read_register(uint32_t offset) const {
    if (!readable) return 0;
    switch (offset) {
    case kData: return pin_levels();
    case kDirection: return direction;
    case kControl: return 1;
    default: return 0;
    }
}

void GbaGpioPort::write_register(uint32_t offset, uint32_t value) {
    switch (offset) {
    case kData:
        data = static_cast<uint8_t>(value & 0x0F);
        for (int i = 0; i < device_count; ++i)
            if (devices[i]->enabled()) devices[i]->write_pins(data);
        refresh_inputs();
        break;
    case kDirection:
        direction = static_cast<uint8_t>(value & 0x0F);
        refresh_inputs();
        break;
    case kControl:
        readable = (value & 1) != 0;
        break;
    default:
        break;
    }
}

void GbaGpioPort::refresh_inputs() {
    uint8_t levels = 0;
    for (uint8_t pin = 0; pin < 4; ++pin) {
        if (direction & (1u << pin)) continue;
        for (int i = 0; i < device_count; ++i) {
            if (!devices[i]->enabled()) continue;
            int32_t v = devices[i]->read_pin(pin);
            if (v >= 0) {
                levels |= static_cast<uint8_t>((v & 1) << pin);
                break;
            }
        }
    }
    inputs = levels;
}

}  // namespace gba
