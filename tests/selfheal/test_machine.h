// A plain guest machine for the recovery-path tests: work RAM, an I/O page and the cartridge as
// arrays the runtime can view, a halt request on a HALTCNT write, attached for one scope.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "armv4t/bus.h"
#include "armv4t/cpu.h"
#include "runtime/runtime.h"
#include "runtime/runtime_machine.h"

namespace shtest {

class FlatBus : public armv4t::Bus {
 public:
  std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000), iwram = std::vector<uint8_t>(0x8000),
                       io = std::vector<uint8_t>(0x400), rom = std::vector<uint8_t>(0x1000);
  std::vector<uint8_t> bios;  // read-only at 0, when a test loads one
  std::vector<uint8_t> palette = std::vector<uint8_t>(0x400), vram = std::vector<uint8_t>(0x18000),
                       oam = std::vector<uint8_t>(0x400);
  uint8_t halted_byte = 0;
  bool halt_seen = false;
  uint32_t writes = 0;

  uint8_t* map(uint32_t a, uint32_t n) {
    switch (a >> 24) {
      case 0: return (a & ~(n - 1)) + n <= bios.size() ? &bios[a & ~(n - 1)] : nullptr;
      case 2: return &ewram[a & 0x3FFFFu & ~(n - 1)];
      case 3: return &iwram[a & 0x7FFFu & ~(n - 1)];
      case 4: return (a & 0xFFFFFFu) < 0x400u ? &io[a & 0x3FFu & ~(n - 1)] : nullptr;
      case 5: return &palette[a & 0x3FFu & ~(n - 1)];
      case 6: {
        uint32_t off = a & 0x1FFFFu & ~(n - 1);
        return &vram[off >= 0x18000u ? off - 0x8000u : off];
      }
      case 7: return &oam[a & 0x3FFu & ~(n - 1)];
      case 8: case 9: {
        const uint32_t off = a & 0x1FFFFFFu & ~(n - 1);
        return off + n <= rom.size() ? &rom[off] : nullptr;
      }
      default: return nullptr;
    }
  }
  uint8_t read8(uint32_t a) override { uint8_t* p = map(a, 1); return p ? *p : 0; }
  uint16_t read16(uint32_t a) override { uint16_t v = 0; if (uint8_t* p = map(a, 2)) std::memcpy(&v, p, 2); return v; }
  uint32_t read32(uint32_t a) override { uint32_t v = 0; if (uint8_t* p = map(a, 4)) std::memcpy(&v, p, 4); return v; }
  void write8(uint32_t a, uint8_t v) override { store(a, &v, 1); }
  void write16(uint32_t a, uint16_t v) override { store(a, &v, 2); }
  void write32(uint32_t a, uint32_t v) override { store(a, &v, 4); }

  // Little-endian code words placed in the cartridge at `addr`.
  void put16(uint32_t addr, std::initializer_list<uint16_t> halves) {
    for (uint16_t h : halves) { std::memcpy(map(addr, 2), &h, 2); addr += 2; }
  }
  void put32(uint32_t addr, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) { std::memcpy(map(addr, 4), &w, 4); addr += 4; }
  }

 private:
  void store(uint32_t a, const void* v, uint32_t n) {
    ++writes;
    if ((a >> 24) >= 8 || (a >> 24) == 0) return;
    if (uint8_t* p = map(a, n)) std::memcpy(p, v, n);
    const uint32_t lo = a & ~(n - 1);
    if ((a >> 24) == 4 && lo <= 0x04000301u && 0x04000301u < lo + n) {
      halt_seen = true;
      halted_byte = 1;
    }
  }
};

// The machine the runtime sees for one test; the halt flag stays clear so stepping goes on.
struct Attached {
  FlatBus bus;
  vantor::RuntimeMachine machine;
  uint8_t halted = 0;
  uint8_t bios_readable = 0;
  Attached() {
    machine.bus = &bus;
    machine.ewram = bus.ewram.data();
    machine.iwram = bus.iwram.data();
    machine.io_regs = bus.io.data();
    machine.rom = bus.rom.data();
    machine.rom_size = bus.rom.size();
    machine.halted = &halted;
    machine.bios_readable = &bios_readable;
    vantor::runtime_attach_machine(&machine);
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.cpsr = RUNTIME_MODE_SYSTEM;
    g_cpu.R[13] = 0x03007F00u;
    runtime_abi_reset();
  }
  ~Attached() { vantor::runtime_attach_machine(nullptr); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
};

}  // namespace shtest
