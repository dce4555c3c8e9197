// The runtime's view of the attached machine: the raw arrays that the per-access fast paths use
// and the few device operations that cycle accounting steps. `runtime_attach_bus` and
// `runtime_attach_ppu` fill it from the handheld model; tests may attach a machine of their own.
#pragma once

#include <cstdint>
#include <string>

#include "armv4t/bus.h"

namespace vantor {

class RuntimeMachine {
 public:
  virtual ~RuntimeMachine() = default;

  // ---- Bus side (all optional: a null array disables its fast path) ----
  armv4t::Bus* bus = nullptr;  // accesses that are not served directly
  uint8_t* ewram = nullptr;    // 256 KiB
  uint8_t* iwram = nullptr;    // 32 KiB
  // code_bytes answers a work-RAM range that does not wrap with ewram/iwram + (address & mask):
  // the dispatcher's code-copy guards may then read the arrays directly.
  bool code_view_work_ram = false;
  const uint8_t* rom = nullptr;
  uint64_t rom_size = 0;
  uint8_t* io_regs = nullptr;      // 1 KiB register file (IE 0x200, IF 0x202, IME 0x208)
  uint8_t* halted = nullptr;       // halted flag (one byte, 0 or 1)
  uint32_t* dma_stall = nullptr;   // pending DMA stall cycles
  uint32_t* open_bus_pc = nullptr; // execution context refreshed before bus accesses
  uint8_t* bios_readable = nullptr;
  uint8_t* open_bus_thumb = nullptr;
  uint32_t* bios_latch = nullptr;
  // Where the latch is made when it is read (optional): the BIOS fetch it is made from, as
  // fetch_record() gives it; null: the latch itself is written at each BIOS instruction.
  uint32_t* bios_latch_fetch = nullptr;
  // The BIOS fetch record of the instruction at pc (<= 0x3FFF).
  static constexpr uint32_t fetch_record(uint32_t pc, bool thumb) {
    return 0x80000000u | pc | (thumb ? 1u : 0u);
  }
  // The latch as it stands while executing the BIOS instruction at pc.
  void note_bios_fetch(uint32_t pc, bool thumb) {
    if (bios_latch_fetch) *bios_latch_fetch = fetch_record(pc, thumb);
    else if (bios_latch) *bios_latch = open_bus_value(pc, thumb);
  }
  // What decides whether a cartridge read is a plain read of `rom`: a flag that is true while a
  // page mapper remaps reads, and the bus's 16- and 32-bit read hook slots (non-null content:
  // hooked). Without `rom` every cartridge read takes the complete entry point.
  const bool* rom_remapped = nullptr;
  const void* const* rom_read16_hook_slot = nullptr;
  const void* const* rom_read32_hook_slot = nullptr;

  // The bus's access-watch pointer (non-null content: writes go through the bus), or null when
  // the machine cannot show it (then every RAM write takes the complete entry point).
  const void* const* access_watch_slot = nullptr;

  // Write tracking of work-RAM code (both or neither): one byte per 16-byte page, EWRAM pages
  // 0-16383 then IWRAM 16384-18431, that the dispatcher marks under the code copies it checked;
  // the machine counts in `code_writes` every write to a marked page that does not come through
  // the runtime's own entry points (those count themselves). Null: every dispatch into a copy
  // compares its bytes again.
  uint8_t* code_pages = nullptr;
  uint64_t* code_writes = nullptr;

  // Palette RAM and VRAM, which a 16- or 32-bit store that lies inside one of them, with no
  // access watch installed (`access_watch_slot` required), may write directly instead of asking
  // `bus`: the store at `address & kPaletteMask` then `++*palette_writes`, or at
  // `address & kVramMask` then `++vram_writes[b]` for the blocks `b` (kVramBlockShift) of its
  // first and its last byte, one block twice when they share it. That is the whole of such a
  // store on the bus: no device, latch or settle flag sees it. All four or none.
  static constexpr uint32_t kPaletteSize = 0x400;
  static constexpr uint32_t kPaletteMask = 0x3FF;
  static constexpr uint32_t kVramSize = 0x18000;
  static constexpr uint32_t kVramMask = 0x1FFFF;
  static constexpr uint32_t kVramBlockShift = 9;
  uint8_t* palette = nullptr;
  uint8_t* vram = nullptr;
  uint64_t* palette_writes = nullptr;
  uint64_t* vram_writes = nullptr;

  // The bus answers access costs from the runtime's live tables (g_runtime_waits), so the
  // runtime may read them itself instead of asking the bus.
  bool costs_from_runtime_waits = false;

  // True when an access-watch object is installed (RAM write fast path off).
  virtual bool has_access_watch() const { return false; }
  virtual uint32_t open_bus_value(uint32_t pc, bool thumb) {
    (void)pc;
    (void)thumb;
    return 0;
  }
  virtual const uint8_t* code_bytes(uint32_t addr, uint32_t len);

  // ---- Devices ----
  virtual bool irq_pending();
  // IE AND IF non-zero, whatever IME says (what ends a halt).
  virtual bool irq_requested();
  virtual void raise_irq(uint16_t bits);
  virtual uint16_t dispstat();
  virtual uint16_t dispcnt();
  virtual void trigger_dma(int timing) { (void)timing; }
  virtual void advance_sound(uint32_t cycles) { (void)cycles; }
  virtual uint32_t sound_cycles_to_next() { return 1024; }
  virtual void advance_timers(uint32_t cycles) { (void)cycles; }
  virtual uint32_t timers_cycles_to_next() { return 0xFFFFFFFFu; }
  virtual void advance_serial(uint32_t cycles) { (void)cycles; }
  virtual uint32_t serial_cycles_to_next() { return 0xFFFFFFFFu; }
  virtual std::string sound_info_json() { return "{}"; }
  // The nearest sound, timer, serial or picture-unit event: the least of the four queries.
  virtual uint32_t devices_cycles_to_next() {
    uint32_t next = ppu_cycles_to_next_event();
    const uint32_t timers = timers_cycles_to_next();
    const uint32_t sound = sound_cycles_to_next();
    const uint32_t serial = serial_cycles_to_next();
    if (timers < next) next = timers;
    if (sound < next) next = sound;
    if (serial < next) next = serial;
    return next;
  }
  // Sound, timers and serial stepped by `cycles`, in that order (the picture unit after them).
  virtual void advance_devices(uint32_t cycles) {
    advance_sound(cycles);
    advance_timers(cycles);
    advance_serial(cycles);
  }

  // ---- Picture unit ----
  bool has_ppu = false;
  // Event bits: byte 0 vblank, byte 1 hblank, byte 2 V-count match, byte 3 frame wrap.
  virtual uint32_t ppu_advance(uint32_t cycles, uint8_t vcount_compare) {
    (void)cycles;
    (void)vcount_compare;
    return 0;
  }
  virtual uint32_t ppu_cycles_to_next_event() { return 0xFFFFFFFFu; }
  virtual uint16_t ppu_vcount() { return 0; }
  virtual void ppu_render_line(uint16_t line, uint16_t dispcnt) {
    (void)line;
    (void)dispcnt;
  }
  virtual void ppu_end_frame() {}

  // The device catch-up: every device stepped by `cycles` in slices that end at device events
  // (the loop of catch_up_loop.h over this interface). Returns the cycles to the next device
  // event as they stand at the end when the machine knows them, else 0 (ask
  // devices_cycles_to_next).
  // A machine may run the same loop over its own final type, with direct device calls.
  virtual uint32_t catch_up(uint32_t cycles);
  // A halted CPU's device steps, event by event, as one charge per event would make them: returns
  // the cycles run and the events stepped in `steps`; 0 when the machine leaves them to one
  // catch-up per charge.
  virtual uint32_t run_halted(uint32_t max_cycles, uint32_t max_steps, uint32_t* steps) {
    (void)max_cycles;
    (void)max_steps;
    *steps = 0;
    return 0;
  }
};

// Attaches a machine directly (null detaches). The bus/picture-unit attachment of the handheld
// model goes through this too.
void runtime_attach_machine(RuntimeMachine* machine);
RuntimeMachine* runtime_machine();

}  // namespace vantor
