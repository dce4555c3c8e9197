// The hardware each self-checking test cartridge expects beside its ROM: its save memory, a
// real-time clock that starts at 1970-01-01 00:00:00, the gyro and a half-lit solar sensor, all
// on the cartridge's GPIO port.
#pragma once

#include <cstdint>
#include <vector>

#include "gba/core/gba_bus.h"

namespace test_carts {

// Save memory: 0 none, 1 SRAM, 2 Flash 64 KB, 3 Flash 128 KB, 4 EEPROM (the first transfer
// decides its size).
enum SaveKind : int { kNoSave = 0, kSram = 1, kFlash64 = 2, kFlash128 = 3, kEeprom = 4 };

inline int32_t half_light(const gba::GbaSolarSensor*) { return 128; }

inline void configure_cartridge_hardware(gba::GbaBus& bus, const std::vector<uint8_t>& rom, int save, bool solar) {
  switch (save) {
    case kSram: bus.backup.configure_sram(32768); break;
    case kFlash64: bus.backup.configure_flash(65536); break;
    case kFlash128: bus.backup.configure_flash(131072); break;
    case kEeprom: bus.backup.configure_eeprom(512); break;
    default: break;
  }
  bus.rtc.fixed_epoch = true;
  bus.rtc.epoch_seconds = 0;
  bus.rtc.configure(rom.data(), rom.size());
  bus.gyro.configure(rom.data(), rom.size());
  bus.solar.configure(solar);
  bus.solar.provider = half_light;
  bus.gpio.attach(&bus.rtc);
  bus.gpio.attach(&bus.gyro);
  bus.gpio.attach(&bus.solar);
}

}  // namespace test_carts
