// Bus entry points of translated code and the attachment of the machine.
#define VANTOR_RUNTIME_ENTRY_POINTS_OUT_OF_LINE 1
#include <cstring>

#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_internal.h"

namespace {
uint8_t g_zero_byte = 0;
uint32_t g_zero_word = 0;
const void* g_no_hook = nullptr;
uint8_t g_zero_io[0x400] = {};
uint32_t g_scratch_pc = 0;
uint8_t g_scratch_flag_a = 0;
uint8_t g_scratch_flag_b = 0;
// Work-RAM code pages of a machine that tracks none: never marked, so no write counts.
uint8_t g_no_code_pages[RUNTIME_CODE_PAGES] = {};
uint64_t g_no_code_writes = 0;

// The attached machine's palette RAM and VRAM for the direct stores (RuntimeMachine::palette),
// or all null. `watch` is its access-watch slot: non-null whenever `palette` is.
struct VideoStores {
  uint8_t* palette = nullptr;
  uint8_t* vram = nullptr;
  uint64_t* palette_writes = nullptr;
  uint64_t* vram_writes = nullptr;
  const void* const* watch = nullptr;
};
VideoStores g_video;
}  // namespace

extern "C" {
gba::GbaBus* g_gba_bus = nullptr;
gba::GbaPpu* g_runtime_ppu = nullptr;
RuntimeMemoryView g_runtime_memory_view = nullptr;
uint64_t g_runtime_bus_activity = 0;
RuntimeLastIoRead g_runtime_last_io_read = {0, 0, 0};
RuntimeReadWatch g_runtime_read_watch = nullptr;

const uint8_t* g_runtime_halted_flag = &g_zero_byte;
const uint32_t* g_runtime_dma_stall = &g_zero_word;
const uint8_t* g_runtime_io_regs = g_zero_io;

uint8_t* g_runtime_ewram = nullptr;
uint8_t* g_runtime_iwram = nullptr;
const uint8_t* g_runtime_code_ewram = nullptr;
const uint8_t* g_runtime_code_iwram = nullptr;
uint32_t* g_runtime_ctx_pc = &g_scratch_pc;
uint8_t* g_runtime_ctx_bios_readable = &g_scratch_flag_a;
uint8_t* g_runtime_ctx_thumb = &g_scratch_flag_b;
const void* const* g_runtime_access_watch_slot = nullptr;
uint32_t g_runtime_costs_direct = 0;
const uint8_t* g_runtime_rom = nullptr;
uint64_t g_runtime_rom_size = 0;
const uint8_t* g_runtime_rom_remapped = &g_zero_byte;
const void* const* g_runtime_rom_hook16 = &g_no_hook;
const void* const* g_runtime_rom_hook32 = &g_no_hook;
uint8_t* g_runtime_code_pages = g_no_code_pages;
uint64_t* g_runtime_code_writes = &g_no_code_writes;
uint32_t g_runtime_code_tracking = 0;
}

namespace vantor {

const uint8_t* RuntimeMachine::code_bytes(uint32_t addr, uint32_t len) {
  const uint32_t region = addr >> 24;
  if (region == 2 && ewram) {
    const uint32_t off = addr & 0x3FFFFu;
    return off + uint64_t{len} <= 0x40000u ? ewram + off : nullptr;
  }
  if (region == 3 && iwram) {
    const uint32_t off = addr & 0x7FFFu;
    return off + uint64_t{len} <= 0x8000u ? iwram + off : nullptr;
  }
  if (region >= 8 && region <= 0xD && rom) {
    const uint32_t off = addr & 0x1FFFFFFu;
    return off + uint64_t{len} <= rom_size ? rom + off : nullptr;
  }
  return nullptr;
}

static inline uint16_t io16(const uint8_t* regs, uint32_t off) {
  return static_cast<uint16_t>(regs[off] | (regs[off + 1] << 8));
}

bool RuntimeMachine::irq_pending() {
  if (!io_regs) return false;
  return (io16(io_regs, 0x200) & io16(io_regs, 0x202)) != 0 && (io_regs[0x208] & 1) != 0;
}
bool RuntimeMachine::irq_requested() {
  return io_regs && (io16(io_regs, 0x200) & io16(io_regs, 0x202)) != 0;
}
void RuntimeMachine::raise_irq(uint16_t bits) {
  if (!io_regs) return;
  const uint16_t v = io16(io_regs, 0x202) | bits;
  io_regs[0x202] = static_cast<uint8_t>(v);
  io_regs[0x203] = static_cast<uint8_t>(v >> 8);
}
uint16_t RuntimeMachine::dispstat() { return io_regs ? io16(io_regs, 0x004) : 0; }
uint16_t RuntimeMachine::dispcnt() { return io_regs ? io16(io_regs, 0x000) : 0; }

namespace rt {
RuntimeMachine* g_machine = nullptr;
}

static const uint8_t* machine_memory_view(uint32_t addr, uint32_t len) {
  return rt::g_machine ? rt::g_machine->code_bytes(addr, len) : nullptr;
}

void runtime_attach_machine(RuntimeMachine* machine) {
  rt::g_machine = machine;
  g_runtime_halted_flag = machine && machine->halted ? machine->halted : &g_zero_byte;
  g_runtime_dma_stall = machine && machine->dma_stall ? machine->dma_stall : &g_zero_word;
  g_runtime_io_regs = machine && machine->io_regs ? machine->io_regs : g_zero_io;
  g_runtime_memory_view = machine ? machine_memory_view : nullptr;
  g_runtime_code_ewram = machine && machine->code_view_work_ram ? machine->ewram : nullptr;
  g_runtime_code_iwram = machine && machine->code_view_work_ram ? machine->iwram : nullptr;
  // The inline work-RAM paths need the arrays and the execution context; without the context
  // fields every access takes the complete entry point.
  const bool ctx = machine && machine->open_bus_pc && machine->bios_readable && machine->open_bus_thumb;
  g_runtime_ewram = ctx ? machine->ewram : nullptr;
  g_runtime_iwram = ctx ? machine->iwram : nullptr;
  g_runtime_ctx_pc = ctx ? machine->open_bus_pc : &g_scratch_pc;
  g_runtime_ctx_bios_readable = ctx ? machine->bios_readable : &g_scratch_flag_a;
  g_runtime_ctx_thumb = ctx ? machine->open_bus_thumb : &g_scratch_flag_b;
  g_runtime_access_watch_slot = machine ? machine->access_watch_slot : nullptr;
  g_runtime_rom = ctx ? machine->rom : nullptr;
  g_runtime_rom_size = ctx && machine->rom ? machine->rom_size : 0;
  g_runtime_rom_remapped = ctx && machine->rom_remapped
                               ? reinterpret_cast<const uint8_t*>(machine->rom_remapped)
                               : &g_zero_byte;
  g_runtime_rom_hook16 = ctx && machine->rom_read16_hook_slot ? machine->rom_read16_hook_slot : &g_no_hook;
  g_runtime_rom_hook32 = ctx && machine->rom_read32_hook_slot ? machine->rom_read32_hook_slot : &g_no_hook;
  g_runtime_costs_direct = machine && machine->bus && machine->costs_from_runtime_waits ? 1u : 0u;
  const bool tracking = machine && machine->code_pages && machine->code_writes;
  g_runtime_code_pages = tracking ? machine->code_pages : g_no_code_pages;
  g_runtime_code_writes = tracking ? machine->code_writes : &g_no_code_writes;
  g_runtime_code_tracking = tracking ? 1u : 0u;
  const bool video = machine && machine->bus && machine->access_watch_slot && machine->palette &&
                     machine->vram && machine->palette_writes && machine->vram_writes;
  g_video = video ? VideoStores{machine->palette, machine->vram, machine->palette_writes,
                                machine->vram_writes, machine->access_watch_slot}
                  : VideoStores{};
  rt::code_checks_stale();  // another machine's memory, or the same one changed meanwhile
  rt::refresh_tick_fast();
  rt::refresh_break_any();
}

RuntimeMachine* runtime_machine() { return rt::g_machine; }

}  // namespace vantor

using vantor::rt::g_machine;

namespace {

inline void sync_context(vantor::RuntimeMachine* m) {
  const uint32_t pc = g_cpu.R[15];
  if (m->open_bus_pc) *m->open_bus_pc = pc;
  if (m->bios_readable) *m->bios_readable = pc <= 0x3FFFu ? 1 : 0;
  if (m->open_bus_thumb) *m->open_bus_thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
}

// After an access outside work RAM, with the devices at the clock and its DMA stall applied: the
// flag that sends the instruction's charge to the complete settle, from the state itself (the
// stall, a takeable interrupt, and a halt, which that settle ends when an interrupt is requested).
// The access may have changed any of them; with none of them up the settle would only clear the
// flag. A machine whose register file the runtime does not see keeps the flag up.
inline void attention_after_access() {
  if (g_runtime_io_regs == g_zero_io || g_runtime_shadow_tick || g_runtime_private_memory) {
    vantor::rt::note_tick_attention();
    return;
  }
  g_runtime_tick_attention =
      ((*g_runtime_dma_stall != 0) | runtime_irq_ready_inline() | (*g_runtime_halted_flag != 0)) ? 1u : 0u;
}

inline void catch_up_for_io() {
  if (g_runtime_shadow_tick || g_runtime_private_memory || !vantor::rt::machine_ready() ||
      g_runtime_pending_cycles == 0) {
    return;
  }
  catch_up_devices(g_gba_bus, g_runtime_ppu, static_cast<uint32_t>(g_runtime_pending_cycles));
  g_runtime_pending_cycles = 0;
}

template <unsigned S>
inline uint32_t load_le(const uint8_t* p) {
  if constexpr (S == 1) {
    return p[0];
  } else if constexpr (S == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <unsigned S>
inline void store_le(uint8_t* p, uint32_t value) {
  if constexpr (S == 1) {
    p[0] = static_cast<uint8_t>(value);
  } else if constexpr (S == 2) {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(p, &v, 2);
  } else {
    std::memcpy(p, &value, 4);
  }
}

template <unsigned S>
inline uint32_t read_through_bus(uint32_t addr) {
  vantor::RuntimeMachine* m = g_machine;
  if (!m || !m->bus) return 0;
  sync_context(m);
  if constexpr (S == 1) return m->bus->read8(addr);
  else if constexpr (S == 2) return m->bus->read16(addr);
  else return m->bus->read32(addr);
}

template <unsigned S>
inline void write_through_bus(uint32_t addr, uint32_t value) {
  vantor::RuntimeMachine* m = g_machine;
  if (!m || !m->bus) return;
  if constexpr (S == 1) m->bus->write8(addr, static_cast<uint8_t>(value));
  else if constexpr (S == 2) m->bus->write16(addr, static_cast<uint16_t>(value));
  else m->bus->write32(addr, value);
}

// The RAM array and offset of a work-RAM address, or null when the access leaves the array.
template <unsigned S>
inline uint8_t* ram_slot(vantor::RuntimeMachine* m, uint32_t addr) {
  if ((addr >> 24) == 2) {
    const uint32_t off = addr & 0x3FFFFu;
    return m->ewram && off + S <= 0x40000u ? m->ewram + off : nullptr;
  }
  const uint32_t off = addr & 0x7FFFu;
  return m->iwram && off + S <= 0x8000u ? m->iwram + off : nullptr;
}

template <unsigned S>
uint32_t read_entry(uint32_t addr) {
  uint32_t value;
  bool traced = false;
  const uint32_t region = addr >> 24;
  if (region == 4) {
    catch_up_for_io();
    g_runtime_last_io_read = {g_cpu.R[15], S, addr};
    ++g_runtime_bus_activity;
    value = read_through_bus<S>(addr);
    attention_after_access();
  } else if (region == 2 || region == 3) {
    vantor::RuntimeMachine* m = g_machine;
    if (m) {
      sync_context(m);
      const uint8_t* p = ram_slot<S>(m, addr);
      value = p ? load_le<S>(p) : read_through_bus<S>(addr);
    } else {
      value = 0;
    }
  } else {
    if (addr <= 0x3FFFu) {
      // BIOS reads are not bus activity.
    } else if (region >= 0x08 && region <= 0x0D) {
      const uint32_t off = addr & 0x1FFFFFFu;
      // The GPIO port window, and the EEPROM window whose status reads change without writes
      // (so a loop polling either is never taken for idle).
      if (region == 0x0D || (off >= 0xC0 && off <= 0xCB)) ++g_runtime_bus_activity;
    } else {
      ++g_runtime_bus_activity;
      traced = addr >= 0x0E000000u;
    }
    value = read_through_bus<S>(addr);
    if (region > 0x0C) vantor::rt::note_tick_attention();
  }
  if (g_runtime_read_watch) {
    uint32_t slot = value;
    if (g_runtime_read_watch(g_cpu.R[15], addr, S, value, &slot) != 0) value = slot;
    vantor::rt::note_tick_attention();
    vantor::rt::refresh_break_any();
  }
  if (traced && g_runtime_trace) {
    runtime_trace_record(RUNTIME_TRACE_MEM_READ, g_cpu.R[15], addr, value, S);
  }
  return value;
}

// A 16- or 32-bit store into palette RAM or VRAM as the machine's bus makes it (see
// RuntimeMachine::palette), without asking the bus; false when it is not one it may make so (no
// such memory shown, an access watch installed, a store that leaves the memory).
template <unsigned S>
inline bool store_video(uint32_t region, uint32_t addr, uint32_t value) {
  using M = vantor::RuntimeMachine;
  if (!g_video.palette || *g_video.watch) return false;
  if (region == 5) {
    const uint32_t off = addr & M::kPaletteMask;
    if (off + S > M::kPaletteSize) return false;
    store_le<S>(g_video.palette + off, value);
    ++*g_video.palette_writes;
    return true;
  }
  const uint32_t off = addr & M::kVramMask;
  if (off + S > M::kVramSize) return false;
  store_le<S>(g_video.vram + off, value);
  ++g_video.vram_writes[off >> M::kVramBlockShift];
  ++g_video.vram_writes[(off + S - 1) >> M::kVramBlockShift];
  return true;
}

// Every write but the direct video stores. Out of line, so that a direct store, the usual write
// outside work RAM of a picture-drawing loop, takes no stack frame.
template <unsigned S>
[[gnu::noinline]] void write_entry_general(uint32_t addr, uint32_t value) {
  const uint32_t region = addr >> 24;
  if (region == 4) {
    // An I/O write can change IE, IF or IME, start a DMA or halt the CPU.
    vantor::rt::note_tick_attention();
    if (g_runtime_shadow_tick || g_runtime_private_memory) {
      write_through_bus<S>(addr, value);
      ++g_runtime_bus_activity;
      vantor::rt::note_halt();
      return;
    }
    catch_up_for_io();
    write_through_bus<S>(addr, value);
    ++g_runtime_bus_activity;
    runtime_apply_dma_stall();
    attention_after_access();
    vantor::rt::note_halt();
    return;
  }
  vantor::RuntimeMachine* m = g_machine;
  if (m) {
    uint8_t* p = nullptr;
    if ((region == 2 || region == 3) && !m->has_access_watch()) p = ram_slot<S>(m, addr);
    if (p) {
      store_le<S>(p, value);
      runtime_note_ram_write(addr, S);
    } else {
      write_through_bus<S>(addr, value);
      // Video memory, the cartridge and its backup hold nothing the settle flag stands for; an
      // access watch may change anything.
      if (region < 5 || region > 0x0F || m->has_access_watch()) {
        attention_after_access();
        vantor::rt::note_halt();
      }
    }
  }
  ++g_runtime_bus_activity;
}

template <unsigned S>
inline void write_entry(uint32_t addr, uint32_t value) {
  if constexpr (S != 1) {
    const uint32_t region = addr >> 24;
    if (region - 5u <= 1u && store_video<S>(region, addr, value)) {
      ++g_runtime_bus_activity;
      return;
    }
  }
  write_entry_general<S>(addr, value);
}

}  // namespace

extern "C" {

uint32_t bus_read_u8(uint32_t addr) { return read_entry<1>(addr); }
uint32_t bus_read_u16(uint32_t addr) { return read_entry<2>(addr); }
uint32_t bus_read_u32(uint32_t addr) { return read_entry<4>(addr); }
void bus_write_u8(uint32_t addr, uint32_t value) { write_entry<1>(addr, value); }
void bus_write_u16(uint32_t addr, uint32_t value) { write_entry<2>(addr, value); }
void bus_write_u32(uint32_t addr, uint32_t value) { write_entry<4>(addr, value); }
uint32_t bus_read_u8_slow(uint32_t addr) { return read_entry<1>(addr); }
uint32_t bus_read_u16_slow(uint32_t addr) { return read_entry<2>(addr); }
uint32_t bus_read_u32_slow(uint32_t addr) { return read_entry<4>(addr); }
void bus_write_u8_slow(uint32_t addr, uint32_t value) { write_entry<1>(addr, value); }
void bus_write_u16_slow(uint32_t addr, uint32_t value) { write_entry<2>(addr, value); }
void bus_write_u32_slow(uint32_t addr, uint32_t value) { write_entry<4>(addr, value); }

gba::GbaBus* runtime_bus(void) { return g_gba_bus; }
gba::GbaPpu* runtime_ppu(void) { return g_runtime_ppu; }

const uint8_t* runtime_guest_memory_view(uint32_t addr, uint32_t len) {
  return g_runtime_memory_view ? g_runtime_memory_view(addr, len) : nullptr;
}

bool runtime_is_backup_address(uint32_t addr) { return addr > 0x0DFFFFFFu; }

void runtime_trace_backup_read(uint32_t addr, uint32_t value, uint32_t size) {
  if (g_runtime_trace && runtime_is_backup_address(addr)) {
    runtime_trace_record(RUNTIME_TRACE_MEM_READ, g_cpu.R[15], addr, value, size);
  }
}

void runtime_sync_bus_context(void) {
  if (g_machine) sync_context(g_machine);
}

}  // extern "C"
