// Multiplayer session mode: a session driver advances one of several instances at a time in
// small steps so that every access to memory the instances share happens in a defined order.
// In private-memory mode each step runs one instruction that may touch shared memory, or,
// inside a window, any number of instructions that touch only private memory up to a clock
// deadline; then the step yields back to the driver (by a recorded continuation or by throwing
// vantor::RuntimeDispatchYield).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "armv4t/decoder.h"
#include "runtime/ext/ext_internal.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_abi.h"
#include "runtime/runtime_machine.h"
#include "selfheal/selfheal.h"
#if __has_include("gba/core/gba_bus.h") && __has_include("gba/ppu/gba_ppu.h")
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#define VANTOR_EXT_HAS_GBA 1
#endif

namespace {

struct PrivateState {
  uint8_t stepped = 0;
  uint8_t window = 0;
  uint8_t window_closed = 0;
  uint64_t deadline = 0;
};
PrivateState g_private;

struct RegionGate {
  void* context = nullptr;
  uint64_t deadline = 0;
  RuntimePrivateRegionPredicate predicate = nullptr;
};
RegionGate g_region_gate;

// Decoded opcodes of the private-instruction test, kept for the life of the process.
struct OpcodeCache {
  std::unique_ptr<armv4t::DecodedInsn[]> thumb{new armv4t::DecodedInsn[65536]};
  std::unique_ptr<uint8_t[]> thumb_known{new uint8_t[65536]()};
  std::unordered_map<uint32_t, armv4t::DecodedInsn> arm;
};

OpcodeCache& opcode_cache() {
  static OpcodeCache cache;
  return cache;
}

const armv4t::DecodedInsn& decoded(uint32_t opcode, bool thumb) {
  OpcodeCache& c = opcode_cache();
  if (thumb) {
    const uint32_t h = opcode & 0xFFFFu;
    if (!c.thumb_known[h]) {
      c.thumb[h] = armv4t::decode_thumb(static_cast<uint16_t>(h), 0);
      c.thumb_known[h] = 1;
    }
    return c.thumb[h];
  }
  auto it = c.arm.find(opcode);
  if (it != c.arm.end()) return it->second;
  if (c.arm.size() > 16384) c.arm.clear();
  return c.arm.emplace(opcode, armv4t::decode_arm(opcode, 0)).first->second;
}

inline bool in_range(uint32_t lo, uint32_t hi, uint32_t first, uint32_t last) {
  return lo >= first && hi <= last;
}

// Register value as the instruction sees it: r15 reads ahead of the instruction.
inline uint32_t reg_value(const RuntimeCpuState& cpu, uint32_t r, bool thumb) {
  if (r != 15) return cpu.R[r];
  return thumb ? (cpu.R[15] + 4) & ~3u : cpu.R[15] + 8;
}

bool single_transfer_private(const RuntimeCpuState& cpu, const armv4t::DecodedInsn& d, bool thumb) {
  uint32_t addr = reg_value(cpu, d.mem_base, thumb);
  if (d.pre_index) {
    uint32_t offset;
    if (d.register_offset) {
      const armv4t::ShiftedRegister& s = d.offset_shift;
      if (s.type != armv4t::kLsl || s.by_register || s.amount > 4) return false;
      offset = (s.rm == 15 ? (thumb ? cpu.R[15] + 4 : cpu.R[15] + 8) : cpu.R[s.rm]) << s.amount;
    } else {
      offset = d.offset_imm;
    }
    addr = d.up ? addr + offset : addr - offset;
  }
  const uint32_t w = addr & ~3u, e = addr | 3u;
  const bool load = d.op == armv4t::kLdr || d.op == armv4t::kLdrb || d.op == armv4t::kLdrh ||
                    d.op == armv4t::kLdrsb || d.op == armv4t::kLdrsh;
  return in_range(w, e, 0x02000000u, 0x03FFFFFFu) || in_range(w, e, 0x05000000u, 0x07FFFFFFu) ||
         (load && in_range(w, e, 0x08000100u, 0x09FFFFFFu));
}

bool block_transfer_private(const RuntimeCpuState& cpu, const armv4t::DecodedInsn& d, bool thumb) {
  const uint32_t b = reg_value(cpu, d.list_base, thumb);
  if (b <= 63) return false;
  const uint32_t lo = b - 64, hi = b + 64;
  if (hi < lo) return false;
  return in_range(lo, hi, 0x02000000u, 0x03FFFFFFu) || in_range(lo, hi, 0x05000000u, 0x07FFFFFFu) ||
         (d.op == armv4t::kLdm && in_range(lo, hi, 0x08000100u, 0x09FFFFFFu));
}

// Takes a pending enabled interrupt at this instruction boundary; 1 when a continuation is
// pending afterwards.
int take_pending_interrupt(vantor::RuntimeMachine* m) {
  if (m && m->irq_pending() && (g_cpu.cpsr & CPSR_I_BIT) == 0) {
    runtime_irq(g_cpu.R[15]);
    if (g_runtime_redirect) return 1;
  }
  return 0;
}

}  // namespace

RuntimeExecutionContext* g_runtime_session = nullptr;

extern "C" {

uint8_t g_runtime_private_memory = 0;
uint32_t g_runtime_session_word = 0;

uint32_t runtime_set_private_memory(uint8_t on) {
  g_runtime_private_memory = on;
  g_private.stepped = 0;
  g_private.window = 0;
  g_region_gate = {};
  runtime_refresh_fast_paths();  // the inline checks take the full path while the mode is on
  return on == 0 ? 1u : 0u;
}

void runtime_set_private_region_predicate(void* context, uint64_t deadline,
                                          RuntimePrivateRegionPredicate predicate) {
  g_region_gate = {context, deadline, predicate};
}

void runtime_private_step_begin(void) {
  g_private.stepped = 0;
  g_private.window = 0;
}

void runtime_private_window_begin(uint64_t deadline) {
  g_private.stepped = 0;
  g_private.window_closed = 0;
  g_private.window = 1;
  g_private.deadline = deadline;
}

void runtime_private_shared_access(uint32_t pc) {
  if (!g_runtime_private_memory) return;
  if (g_private.stepped) {
    g_cpu.R[15] = pc;
    throw vantor::RuntimeDispatchYield{};
  }
  g_private.window = 0;
}

uint32_t session_yield(void) {
  if (!g_runtime_soft_yield) throw vantor::RuntimeDispatchYield{};
  g_runtime_redirect_pc = g_cpu.R[15];
  g_runtime_redirect = 1;
  return 1;
}

uint32_t session_take_continuation(void) {
  if (g_runtime_redirect) g_cpu.R[15] = g_runtime_redirect_pc;
  return g_runtime_redirect;
}

void runtime_session_set_return_mode(uint8_t mode) {
  g_runtime_soft_yield = mode;
  g_runtime_redirect = 0;
}

int runtime_private_break(void) {
  if (session_take_continuation()) return 1;
  vantor::RuntimeMachine* m = vantor::runtime_machine();
  PrivateState& p = g_private;
  if (p.window) {
    if (!m) {
      if (p.stepped) return static_cast<int>(session_yield());
      p.stepped = 1;
      p.window_closed = 1;
      return 0;
    }
    if (insn_is_session_private(m, g_cpu)) {
      if (p.stepped && (p.window_closed || g_runtime_clock >= p.deadline)) {
        return static_cast<int>(session_yield());
      }
      if (take_pending_interrupt(m)) return 1;
      p.stepped = 1;
    } else {
      if (p.stepped) return static_cast<int>(session_yield());
      if (take_pending_interrupt(m)) return 1;
      p.stepped = 1;
      p.window_closed = 1;
    }
  } else {
    if (p.stepped) return static_cast<int>(session_yield());
    if (!m) {
      p.stepped = 1;
      p.window_closed = 1;
      return 0;
    }
    if (take_pending_interrupt(m)) return 1;
    p.stepped = 1;
    p.window_closed = 1;
  }
  const uint32_t pc = g_cpu.R[15];
  if (pc <= 0x3FFFu) m->note_bios_fetch(pc, (g_cpu.cpsr & CPSR_T_BIT) != 0);
  return 0;
}

}  // extern "C"

bool runtime_private_advance_machine(gba::GbaBus* bus, gba::GbaPpu* ppu, TimingSnapshot* snapshot,
                                     uint32_t pc, uint32_t cycles) {
#ifdef VANTOR_EXT_HAS_GBA
  if (g_runtime_private_memory != 1 || !bus || !ppu || !snapshot) return false;
  if (cycles == 0 || cycles >= ppu->cycles_to_next_event()) return false;
  if (bus->access_watch || gba::rom_read16_hook || gba::rom_read32_hook || g_runtime_shadow_tick) return false;
  runtime_attach_bus(bus);
  runtime_attach_ppu(ppu);
  runtime_timing_restore_reset(snapshot);
  const uint32_t old_pc = g_cpu.R[15];
  g_cpu.R[15] = pc;
  catch_up_devices(bus, ppu, cycles);
  runtime_timing_capture(snapshot);
  g_cpu.R[15] = old_pc;
  return true;
#else
  (void)bus;
  (void)ppu;
  (void)snapshot;
  (void)pc;
  (void)cycles;
  return false;
#endif
}

bool runtime_private_region_begin(RuntimeNativeRegion* region, uint32_t budget) {
#ifdef VANTOR_EXT_HAS_GBA
  if (!region || g_runtime_private_memory == 0) return false;
  const RegionGate& gate = g_region_gate;
  if (!gate.predicate || g_private.stepped) return false;
  gba::GbaBus* bus = g_gba_bus;
  gba::GbaPpu* ppu = g_runtime_ppu;
  if (!bus || !ppu) return false;
  if (!gate.predicate(gate.context, bus, budget, region)) return false;
  if (budget < 1 || budget > 65536) return false;
  if ((g_cpu.cpsr & CPSR_I_BIT) == 0) return false;
  if (gate.deadline < g_runtime_clock || gate.deadline - g_runtime_clock < budget) return false;
  if (g_runtime_force_interp_hook || g_runtime_fn_entry_hook || g_runtime_read_watch ||
      gba::rom_read16_hook || gba::rom_read32_hook) {
    return false;
  }
  if (g_runtime_session_word != 0) return false;
  if (g_runtime_shadow_tick || g_force_interp || g_runtime_insn_trace || g_runtime_trace ||
      g_runtime_break_pc != 0 || g_runtime_in_force_interp) {
    return false;
  }
  if (bus->access_watch || bus->mapper.enabled || bus->io.halted || bus->io.dma_stall_cycles != 0) {
    return false;
  }
  if (vantor::rtext::sampler_running()) return false;
  if (budget >= ppu->cycles_to_next_event() || budget >= bus->io.cycles_to_timer_event()) return false;
  region->bus = bus;
  region->clock = g_runtime_clock;
  region->budget = budget;
  return true;
#else
  (void)region;
  (void)budget;
  return false;
#endif
}

void runtime_private_region_settle(RuntimeNativeRegion* region) {
  const bool valid = region && g_runtime_private_memory == 1 && g_gba_bus && region->bus == g_gba_bus &&
                     region->clock == g_runtime_clock && region->cycles == region->budget &&
                     g_region_gate.deadline >= g_runtime_clock &&
                     g_region_gate.deadline - g_runtime_clock >= region->cycles &&
                     (g_cpu.cpsr & CPSR_I_BIT) != 0 && (region->cpsr & CPSR_I_BIT) != 0;
  if (!valid) {
    std::fprintf(stderr, "runtime: invalid private-memory settlement\n");
    std::abort();
  }
  std::memcpy(g_cpu.R, region->r, sizeof(g_cpu.R));
  g_cpu.cpsr = region->cpsr;
  g_runtime_tick_attention = 1;
  g_runtime_waits = region->waits;
  g_runtime_bus_activity += region->bus_activity;
  vantor::RuntimeMachine* m = vantor::runtime_machine();
  if (region->context_valid && m) {
    if (m->open_bus_pc) *m->open_bus_pc = region->last_pc;
    if (m->bios_readable) *m->bios_readable = 0;
    if (m->open_bus_thumb) *m->open_bus_thumb = (region->cpsr & CPSR_T_BIT) ? 1 : 0;
  }
  g_private.stepped = 1;
  g_private.window_closed = 1;
  region->bus = nullptr;
  g_runtime_clock += region->cycles;
}

void runtime_session_attach(RuntimeExecutionContext* context) {
  g_runtime_session = context;
  g_runtime_soft_yield = 0;
  g_runtime_redirect = 0;
}

bool insn_is_session_private(vantor::RuntimeMachine* m, const RuntimeCpuState& cpu) {
  const bool thumb = (cpu.cpsr & CPSR_T_BIT) != 0;
  const uint32_t pc = cpu.R[15], size = thumb ? 2 : 4;
  const uint32_t region = pc >> 24;
  const uint8_t* p = nullptr;
  if (pc + size <= 0x4000u) {
    p = m ? m->code_bytes(pc, size) : nullptr;
  } else if ((pc & (size - 1)) != 0) {
    return false;
  } else if (region == 2) {
    p = m && m->ewram ? m->ewram + (pc & 0x3FFFFu) : nullptr;
  } else if (region == 3) {
    p = m && m->iwram ? m->iwram + (pc & 0x7FFFu) : nullptr;
  } else if (region >= 0x08 && region <= 0x0D) {
    const uint64_t off = pc & 0x1FFFFFFu;
    p = m && m->rom && off + size <= m->rom_size ? m->rom + off : nullptr;
  }
  if (!p) return false;
  const uint32_t opcode = thumb ? (p[0] | (p[1] << 8))
                                : (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
  if (thumb && opcode < 0x4800u) return true;
  const armv4t::DecodedInsn& d = decoded(opcode, thumb);
  if (d.undefined) return false;
  switch (d.op) {
    case armv4t::kUnd:
    case armv4t::kBlx:
    case armv4t::kSwi:
    case armv4t::kSwp:
    case armv4t::kSwpb:
      return false;
    case armv4t::kLdr:
    case armv4t::kStr:
    case armv4t::kLdrb:
    case armv4t::kStrb:
    case armv4t::kLdrh:
    case armv4t::kStrh:
    case armv4t::kLdrsb:
    case armv4t::kLdrsh:
      return single_transfer_private(cpu, d, thumb);
    case armv4t::kLdm:
    case armv4t::kStm:
      return block_transfer_private(cpu, d, thumb);
    default:
      return d.op < armv4t::kOpCount;
  }
}

void runtime_context_capture(RuntimeExecutionContext& c) {
  c.cpu = g_cpu;
  const uint32_t depth = runtime_call_depth();
  const uint32_t* stack = runtime_call_stack();
  c.call_stack.assign(stack, stack + depth);
  c.swi_continuations.clear();
  runtime_swi_ledger_save(c.swi_continuations);
  c.call_floor = runtime_call_floor();
  c.irq_depth = g_runtime_irq_depth;
  c.irq_return_depth = g_runtime_irq_return_depth;
  c.resume_pc = g_runtime_resume_pc;
  c.irq_from_halt = g_runtime_irq_from_halt;
  c.irq_entries = g_runtime_irq_entries;
  c.session_word = g_runtime_session_word;
  c.read_watch = g_runtime_read_watch;
  c.ram_code_hook = g_runtime_ram_code_hook;
  c.force_interp_hook = g_runtime_force_interp_hook;
  c.fn_entry_hook = g_runtime_fn_entry_hook;
  c.bios_swi_hook = g_bios_swi_hook;
}

void runtime_context_restore(const RuntimeExecutionContext& c) {
  if (c.swi_continuations.size() > 64) throw std::invalid_argument("invalid SWI continuation depth");
  if (c.call_stack.size() > 1024 || c.call_stack.size() < c.call_floor ||
      c.irq_depth != c.irq_continuations.size()) {
    throw std::invalid_argument("invalid runtime execution context");
  }
  for (const RuntimeIrqContinuation& k : c.irq_continuations) {
    if (k.call_depth < k.call_floor || k.call_depth > c.call_stack.size()) {
      throw std::invalid_argument("invalid IRQ continuation");
    }
  }
  runtime_swi_ledger_load(c.swi_continuations);
  g_cpu = c.cpu;
  runtime_call_stack_restore(c.call_stack.data(), static_cast<uint32_t>(c.call_stack.size()));
  g_runtime_in_force_interp = 0;
  runtime_call_set_floor(c.call_floor);
  g_runtime_irq_depth = c.irq_depth;
  g_runtime_irq_return_depth = c.irq_return_depth;
  g_runtime_resume_pc = c.resume_pc;
  g_runtime_irq_from_halt = c.irq_from_halt;
  g_runtime_irq_entries = c.irq_entries;
  g_runtime_session_word = c.session_word;
  g_runtime_read_watch = c.read_watch;
  g_runtime_ram_code_hook = c.ram_code_hook;
  g_runtime_force_interp_hook = c.force_interp_hook;
  g_runtime_fn_entry_hook = c.fn_entry_hook;
  g_bios_swi_hook = c.bios_swi_hook;
}
