// A small machine for runtime tests: RAM arrays, an I/O register file, a counting bus and a
// picture unit with the handheld's line timing (4 cycles a dot, 308 dots a line, hblank from dot
// 252, 228 lines, vblank from line 160).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "armv4t/bus.h"
#include "runtime/runtime.h"
#include "runtime/runtime_machine.h"

namespace rttest {

// Gives runtime tests a machine whose behaviour they can count and steer. The machine's
// constructor points the base class's pointers at its own members, and the bus shares the same I/O
// bytes, so a register set by either side is seen by both. Bus accesses outside that register file
// never touch the RAM arrays: reads get a fixed value and writes are only recorded. Stepping the
// devices adds up cycles, while the picture unit hands event bits back to its caller to act on.
class CountingBus : public armv4t::Bus {
 public:
  CountingBus() : armv4t::Bus(armv4t::Bus::kCustomAccessCycles) {}
  uint32_t reads = 0, writes = 0;
  uint32_t last_read_addr = 0, last_write_addr = 0, last_write_value = 0;
  // Narrower reads keep the low bits, so read8 outside the I/O file gives 0xA5 by default.
  uint32_t read_value = 0xA5A5A5A5u;
  uint8_t* io = nullptr;
  uint8_t read8(uint32_t a) override { return static_cast<uint8_t>(read_any(a, 1)); }
  uint16_t read16(uint32_t a) override { return static_cast<uint16_t>(read_any(a, 2)); }
  uint32_t read32(uint32_t a) override { return read_any(a, 4); }
  void write8(uint32_t a, uint8_t v) override { write_any(a, v, 1); }
  void write16(uint32_t a, uint16_t v) override { write_any(a, v, 2); }
  void write32(uint32_t a, uint32_t v) override { write_any(a, v, 4); }
  uint32_t access_cycles(uint32_t a, uint8_t size, bool seq) override {
    return g_runtime_waits_cost(a, size, seq);
  }
  static uint32_t g_runtime_waits_cost(uint32_t a, uint8_t size, bool seq) {
    // Keeps the table index below within 0 to 15; 0x08000000 gives index 8, and a wait of 3 there
    // costs 4 cycles.
    if (a > 0x0FFFFFFFu) return 1;
    const uint32_t r = a >> 24;
    if (size == 4) return 1u + (seq ? g_runtime_waits.s32[r] : g_runtime_waits.n32[r]);
    return 1u + (seq ? g_runtime_waits.s16[r] : g_runtime_waits.n16[r]);
  }

 private:
  uint32_t read_any(uint32_t a, unsigned size) {
    ++reads;
    last_read_addr = a;
    // The whole access must fit: a word at offset 0x3FE would end at 0x402, so it gets read_value
    // instead.
    if ((a >> 24) == 4 && io && (a & 0xFFFFFF) + size <= 0x400) {
      uint32_t v = 0;
      std::memcpy(&v, io + (a & 0x3FF), size);
      return v;
    }
    return read_value;
  }
  void write_any(uint32_t a, uint32_t v, unsigned size) {
    ++writes;
    last_write_addr = a;
    last_write_value = v;
    if ((a >> 24) == 4 && io && (a & 0xFFFFFF) + size <= 0x400) {
      std::memcpy(io + (a & 0x3FF), &v, size);
      // Any value raises the request, but only through a byte store; a halfword at 0x300 just
      // stores its bytes.
      if ((a & 0x3FF) == 0x301 && size == 1) halted_request = true;
    }
  }

 public:
  bool halted_request = false;
};

class FakeMachine : public vantor::RuntimeMachine {
 public:
  // Members are initialised before this body runs, so the vectors already have their storage. The
  // pointers stay right only while the object stays in place and no vector is resized.
  FakeMachine() {
    bus = &counting;
    ewram = ewram_mem.data();
    iwram = iwram_mem.data();
    rom = rom_mem.data();
    rom_size = rom_mem.size();
    io_regs = io_mem.data();
    halted = &halted_flag;
    dma_stall = &stall;
    open_bus_pc = &ob_pc;
    bios_readable = &ob_bios;
    open_bus_thumb = &ob_thumb;
    bios_latch = &latch;
    counting.io = io_mem.data();
    access_watch_slot = &watch_object;
    has_ppu = true;
  }

  CountingBus counting;
  std::vector<uint8_t> ewram_mem = std::vector<uint8_t>(0x40000, 0);
  std::vector<uint8_t> iwram_mem = std::vector<uint8_t>(0x8000, 0);
  std::vector<uint8_t> rom_mem = std::vector<uint8_t>(0x10000, 0);
  std::vector<uint8_t> io_mem = std::vector<uint8_t>(0x400, 0);
  uint8_t halted_flag = 0;
  uint32_t stall = 0;
  uint32_t ob_pc = 0;
  uint8_t ob_bios = 0, ob_thumb = 0;
  uint32_t latch = 0;

  // Devices: total cycles each has been advanced by, and an optional timer event.
  uint64_t sound_cycles = 0, timer_cycles = 0, serial_cycles = 0, ppu_cycles = 0;
  uint32_t timer_event_in = 0xFFFFFFFFu;  // cycles until a timer raises IF bit 3 (then off)
  std::vector<std::string> log;           // device events in order
  bool watch = false;
  const void* watch_object = nullptr;  // what a bus's access-watch pointer would hold

  // Picture-unit timing.
  uint32_t line = 0;
  uint32_t line_cycle = 0;
  uint32_t renders = 0;
  std::vector<uint16_t> rendered_lines;

  bool has_access_watch() const override { return watch || watch_object != nullptr; }
  // The inputs show in the answer: pc 0x08000100 in Thumb state gives 0xE8000101.
  uint32_t open_bus_value(uint32_t pc, bool thumb) override { return 0xE0000000u | pc | (thumb ? 1 : 0); }

  void trigger_dma(int timing) override { log.push_back(timing == 1 ? "dma_vblank" : "dma_hblank"); }
  void advance_sound(uint32_t n) override { sound_cycles += n; }
  // Ranges from 1 to 1024: after 1000 cycles it is 24, and on an exact multiple a full 1024, never
  // 0.
  uint32_t sound_cycles_to_next() override { return 1024 - static_cast<uint32_t>(sound_cycles % 1024); }
  void advance_timers(uint32_t n) override {
    timer_cycles += n;
    if (timer_event_in != 0xFFFFFFFFu) {
      // Fires once, when the step reaches or passes the deadline: with 10 left, a step of 4 leaves
      // 6 and a step of 6 then fires.
      if (n >= timer_event_in) {
        timer_event_in = 0xFFFFFFFFu;
        raise_irq(0x08);
        log.push_back("timer0");
      } else {
        timer_event_in -= n;
      }
    }
  }
  uint32_t timers_cycles_to_next() override { return timer_event_in; }
  void advance_serial(uint32_t n) override { serial_cycles += n; }

  // Handles at most one line end a call, so steps should not exceed ppu_cycles_to_next_event.
  uint32_t ppu_advance(uint32_t cycles, uint8_t vcmp) override {
    ppu_cycles += cycles;
    uint32_t events = 0;
    const uint32_t before = line_cycle;
    line_cycle += cycles;
    // Tests the crossing, so hblank is reported once a line: 1000 plus 8 reports it, 1008 plus 4
    // does not.
    if (before < 1008 && line_cycle >= 1008) events |= 0x100;
    if (line_cycle >= 1232) {
      line_cycle -= 1232;
      line = line + 1;
      if (line == 228) {
        line = 0;
        events |= 0x1000000;
      }
      if (line == 160) events |= 0x1;
      if (line == vcmp) events |= 0x10000;
    }
    return events;
  }
  uint32_t ppu_cycles_to_next_event() override {
    return line_cycle < 1008 ? 1008 - line_cycle : 1232 - line_cycle;
  }
  uint16_t ppu_vcount() override { return static_cast<uint16_t>(line); }
  void ppu_render_line(uint16_t l, uint16_t) override {
    ++renders;
    rendered_lines.push_back(l);
  }
  void ppu_end_frame() override { log.push_back("end_frame"); }

  // Stores the low byte first and bypasses the bus, leaving its counters alone. The offset is
  // unchecked and must be at most 0x3FE.
  void set_io16(uint32_t off, uint16_t v) {
    io_mem[off] = static_cast<uint8_t>(v);
    io_mem[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint16_t io16(uint32_t off) const { return static_cast<uint16_t>(io_mem[off] | (io_mem[off + 1] << 8)); }
};

// Back to a clean runtime: no machine, empty stacks and rings, no hooks, zeroed CPU (System mode).
void reset_runtime();

}  // namespace rttest
