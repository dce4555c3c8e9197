// Shared by the tests that run a translated cartridge on the whole handheld model, booting
// through the translated test BIOS, until the cartridge writes its result record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/runtime.h"

#include "../support/frame_bound.h"

namespace rttest {

inline uint32_t word_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Puts the images, the DMA bus and the picture unit in place.
inline void wire_handheld(gba::GbaBus& bus, gba::GbaPpu& ppu, gba::GbaBios& bios, std::vector<uint8_t>& rom) {
  bus.bios = &bios;
  bus.rom = rom.data();
  bus.rom_size = rom.size();
  bus.mapper.configure(rom.data(), rom.size());
  bus.io.dma_bus = &bus;
  bus.io.ppu = &ppu;
}

// Attaches the machine to the runtime and leaves the CPU at the reset vector.
inline void attach_at_reset(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  runtime_attach_bus(&bus);
  runtime_attach_ppu(&ppu);
  runtime_abi_attach(&bus);
  std::memset(&g_cpu, 0, sizeof g_cpu);
  g_cpu.cpsr = 0xD3;  // Supervisor, interrupts masked, at the reset vector
}

// Dispatches (or, while halted, advances to the next device event) until the result record
// appears or 1200 frames have passed. Returns whether the record appeared.
inline bool run_until_record(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  const uint8_t* record = bus.ewram + 0x3FFF0;
  const test_support::FrameBound bound(ppu, 1200);
  try {
    while (word_at(record) != 0x53455254u && ppu.frame_count < 1200) {
      if (bus.io.halted) {
        test_support::step_halted_time(bus, ppu);
      } else {
        runtime_dispatch(g_cpu.R[15]);
      }
    }
  } catch (const test_support::FrameBudgetSpent&) {
  }
  return word_at(record) == 0x53455254u;
}

}  // namespace rttest
