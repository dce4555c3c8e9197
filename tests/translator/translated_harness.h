// Shared by the translated-cartridge tests and the translator benchmark: guest memory the runtime
// can view, a machine around it, and a run of a translated program from its start vector.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "armv4t/bus.h"
#include "armv4t/cpu.h"
#include "armv4t/flat_bus.h"
#include "runtime/runtime.h"
#include "runtime/runtime_machine.h"

namespace translated_harness {

// Guest memory for the translated run: work RAM and the cartridge as plain arrays the runtime can
// view (code copies are matched against them), a page of I/O registers, and the halt request.
class TestBus : public armv4t::Bus {
 public:
  std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000), iwram = std::vector<uint8_t>(0x8000),
                       io = std::vector<uint8_t>(0x400), palette = std::vector<uint8_t>(0x400),
                       vram = std::vector<uint8_t>(0x18000), oam = std::vector<uint8_t>(0x400), rom, bios;
  uint8_t halted_byte = 0;
  bool halt_seen = false;

  uint8_t* map(uint32_t a, uint32_t n) {
    switch (a >> 24) {
      case 0: return a + n <= bios.size() ? &bios[a & ~(n - 1)] : nullptr;
      case 2: return &ewram[a & 0x3FFFFu & ~(n - 1)];
      case 3: return &iwram[a & 0x7FFFu & ~(n - 1)];
      case 4: return (a & 0xFFFFFFu) < 0x400u ? &io[a & 0x3FFu & ~(n - 1)] : nullptr;
      case 5: return &palette[a & 0x3FFu & ~(n - 1)];
      case 6: {
        uint32_t off = a & 0x1FFFFu & ~(n - 1);
        return &vram[off >= 0x18000u ? off - 0x8000u : off];
      }
      case 7: return &oam[a & 0x3FFu & ~(n - 1)];
      case 8: case 9: case 0xA: case 0xB: case 0xC: case 0xD: {
        uint32_t off = a & 0x1FFFFFFu & ~(n - 1);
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

 private:
  void store(uint32_t a, const void* v, uint32_t n) {
    if ((a >> 24) >= 8 || (a >> 24) == 0) return;
    if (uint8_t* p = map(a, n)) std::memcpy(p, v, n);
    uint32_t lo = a & ~(n - 1);
    if ((a >> 24) == 4 && lo <= 0x04000301u && 0x04000301u < lo + n) {
      halt_seen = true;
      halted_byte = 1;
    }
  }
};

// The runtime views work RAM for code copies; the cartridge is never a copy's home here.
class TestMachine : public vantor::RuntimeMachine {
 public:
  const uint8_t* code_bytes(uint32_t addr, uint32_t len) override {
    uint32_t region = addr >> 24;
    return region == 2 || region == 3 ? RuntimeMachine::code_bytes(addr, len) : nullptr;
  }
};

// The runtime's CPU as the processor leaves it for a cartridge entered without the BIOS.
inline void reset_guest_cpu_for_cartridge() {
  armv4t::Cpu cpu;
  armv4t::reset_for_cartridge(cpu);
  std::memcpy(g_cpu.R, cpu.R, sizeof g_cpu.R);
  g_cpu.cpsr = armv4t::pack_cpsr(cpu);
  std::memcpy(g_cpu.r13_bank, cpu.r13_bank, sizeof g_cpu.r13_bank);
  g_cpu.r14_usr = cpu.r14_usr;
  std::memcpy(g_cpu.r14_bank, cpu.r14_bank, sizeof g_cpu.r14_bank);
  std::memcpy(g_cpu.spsr, cpu.spsr, sizeof g_cpu.spsr);
}

// Resets the CPU as for a cartridge entered without the BIOS and dispatches from the start vector
// until the cartridge asks to halt or `max_dispatches` is spent. Returns the dispatches made.
// `as_handheld` attaches the machine the way the handheld's bus is attached (access costs from the
// shared wait tables, work RAM read and written inline with the execution context kept), so a benchmark
// measures the paths a game runs on; the comparisons with the interpreter leave it off.
inline uint64_t run_cartridge(TestBus& bus, uint64_t max_dispatches, bool as_handheld = false) {
  TestMachine machine;
  uint32_t ctx_pc = 0;
  uint8_t ctx_bios_readable = 0, ctx_thumb = 0;
  const void* access_watch = nullptr;  // the handheld's bus shows its (empty) access watch
  if (as_handheld) {
    machine.access_watch_slot = &access_watch;
    machine.open_bus_pc = &ctx_pc;
    machine.bios_readable = &ctx_bios_readable;
    machine.open_bus_thumb = &ctx_thumb;
    machine.costs_from_runtime_waits = true;
  }
  machine.bus = &bus;
  machine.halted = &bus.halted_byte;
  machine.ewram = bus.ewram.data();
  machine.iwram = bus.iwram.data();
  machine.rom = bus.rom.data();
  machine.rom_size = bus.rom.size();
  machine.has_ppu = true;  // cycles are counted only with a picture unit attached
  vantor::runtime_attach_machine(&machine);
  reset_guest_cpu_for_cartridge();
  uint64_t n = 0;
  while (!bus.halt_seen && n < max_dispatches) {
    runtime_dispatch(g_cpu.R[15]);
    ++n;
  }
  vantor::runtime_attach_machine(nullptr);
  return n;
}

}  // namespace translated_harness
