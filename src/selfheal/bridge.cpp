// Dispatch misses and the interpreter bridge: guest code without a translated routine runs in the
// reference interpreter on the attached bus until control returns to translated code.
#include "common/run_timers.h"
#include "selfheal/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/interpreter/interpreter.h"
#include "runtime/runtime.h"
#include "runtime/runtime_internal.h"
#include "runtime/runtime_machine.h"
#include "selfheal/internal.h"
#include "selfheal/miss_reports.h"
#include "selfheal/self_heal.h"
#include "selfheal/selfheal.h"

using vantor::selfheal::Switches;
using vantor::selfheal::switches;

namespace {

// Decoded instructions by address, instruction set and opcode: code interpreted again (an
// interrupt handler in work RAM, every frame; the loops of a forced run) is fetched as always but
// decoded once. A decode depends on nothing else, so an entry whose key and opcode match is the
// decode itself. ARM slots are indexed by word, Thumb slots by halfword.
//
// A slot also remembers that no native entry stands at its instruction, when the runtime's answer
// was a function of the address, its instruction and the tables alone: it compared no code-copy
// bytes (those may change with writes the runtime does not count). Such an answer holds while
// the instruction, the link stamp (raised by every new table or code-copy set), the program
// override and the machine stay as they were.
struct DecodeSlot {
  bool used = false;
  uint32_t key = 0;  // pc | thumb (pcs are even)
  uint32_t opcode = 0;
  uint64_t no_native_stamp = 0;  // 0: nothing remembered (the link stamp is never 0)
  const NativeProgramTables* no_native_override = nullptr;
  const vantor::RuntimeMachine* no_native_machine = nullptr;
  armv4t::DecodedInsn insn;
};
constexpr uint32_t kDecodeSlots = 1024;
DecodeSlot g_decode_slots[kDecodeSlots];

uint32_t load_opcode(const uint8_t* p, bool thumb) {
  if (thumb) {
    uint16_t h;
    std::memcpy(&h, p, 2);
    return h;
  }
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The machine's own bytes of an aligned work-RAM instruction, or null.
const uint8_t* ram_code(const vantor::RuntimeMachine* m, uint32_t pc, bool thumb) {
  const uint32_t region = pc >> 24;
  if (!m || (pc & (thumb ? 1u : 3u)) != 0 || (region != 2 && region != 3)) return nullptr;
  const uint8_t* ram = region == 3 ? m->iwram : m->ewram;
  return ram ? ram + (pc & (region == 3 ? 0x7FFFu : 0x3FFFFu)) : nullptr;
}

// The fetch. Work RAM reads have no side effects, and the machine's work-RAM arrays are the bus's
// own (the runtime's memory entry points read them directly too): an aligned fetch from them
// reads the array. A cartridge read that the runtime's slot test finds plain (no page mapper, no
// read hook, outside the GPIO registers, inside the image) reads the image. Everything else asks
// the bus.
uint32_t fetch_opcode(armv4t::Bus& bus, const vantor::RuntimeMachine* m, uint32_t pc, bool thumb) {
  if (const uint8_t* ram = ram_code(m, pc, thumb)) return load_opcode(ram, thumb);
  if (const uint8_t* rom = runtime_rom_slot(pc, thumb ? 2u : 4u)) return load_opcode(rom, thumb);
  return thumb ? bus.read16(pc) : bus.read32(pc);
}

DecodeSlot& decode_slot(uint32_t pc, bool thumb) {
  return g_decode_slots[(pc >> (thumb ? 1 : 2)) & (kDecodeSlots - 1)];
}

// A miss: decodes into the slot. Out of line, so that a hit costs no frame.
[[gnu::noinline]] const armv4t::DecodedInsn& decode_into(DecodeSlot& slot, uint32_t key, uint32_t opcode,
                                                         uint32_t pc, bool thumb) {
  slot.insn = thumb ? armv4t::decode_thumb(static_cast<uint16_t>(opcode), pc) : armv4t::decode_arm(opcode, pc);
  slot.used = true;
  slot.no_native_stamp = 0;
  slot.key = key;
  slot.opcode = opcode;
  return slot.insn;
}

}  // namespace

namespace {
// armv4t_decode_fetched, inline in the bridge's step.
inline const armv4t::DecodedInsn& decode_fetched(armv4t::Bus& bus, const vantor::RuntimeMachine* m, uint32_t pc,
                                                 bool thumb) {
  const uint32_t opcode = fetch_opcode(bus, m, pc, thumb);
  const uint32_t key = pc | (thumb ? 1u : 0u);
  DecodeSlot& slot = decode_slot(pc, thumb);
  if (slot.used && slot.key == key && slot.opcode == opcode) return slot.insn;
  return decode_into(slot, key, opcode, pc, thumb);
}
}  // namespace

const armv4t::DecodedInsn& armv4t_decode_fetched(armv4t::Bus& bus, const vantor::RuntimeMachine* m, uint32_t pc,
                                                 bool thumb) {
  return decode_fetched(bus, m, pc, thumb);
}

namespace {

// The decode slot of an aligned work-RAM instruction with the opcode the machine holds there now,
// and whether the slot holds its decode: the bridge looks once at each address and both asks
// whether a native entry stands there and decodes from the look. A look holds until guest code or
// a call out of the bridge runs (either may write the instruction).
struct SlotLook {
  DecodeSlot* slot = nullptr;  // null: not an aligned work-RAM address
  uint32_t key = 0;
  uint32_t opcode = 0;
  bool holds = false;
};

inline SlotLook look_ram_slot(const vantor::RuntimeMachine* m, uint32_t pc, bool thumb) {
  SlotLook look;
  const uint8_t* ram = ram_code(m, pc, thumb);
  if (!ram) return look;
  look.slot = &decode_slot(pc, thumb);
  look.key = pc | (thumb ? 1u : 0u);
  look.opcode = load_opcode(ram, thumb);
  look.holds = look.slot->used && look.slot->key == look.key && look.slot->opcode == look.opcode;
  return look;
}

// decode_fetched from a look at `pc`.
inline const armv4t::DecodedInsn& decode_looked(const SlotLook& look, uint32_t pc, bool thumb) {
  if (look.holds) return look.slot->insn;
  return decode_into(*look.slot, look.key, look.opcode, pc, thumb);
}

// The lookup behind native_entry_at, remembering a "none" in the slot when it compared no
// code-copy bytes. Out of line, so that a remembered answer costs no frame.
[[gnu::noinline]] bool native_entry_lookup(DecodeSlot& slot, bool holds, uint32_t pc, bool thumb,
                                           const vantor::RuntimeMachine* m) {
  const uint64_t checks = vantor::rt::code_copy_checks();
  const bool native = runtime_has_native_entry(pc, thumb);
  if (holds && !native && vantor::rt::code_copy_checks() == checks) {
    slot.no_native_stamp = g_runtime_link_stamp;
    slot.no_native_override = g_runtime_program_override;
    slot.no_native_machine = m;
  }
  return native;
}

// Whether the slot of a look that holds its decode remembers a "none" that still stands.
inline bool remembers_no_native(const SlotLook& look, const vantor::RuntimeMachine* m) {
  const DecodeSlot& slot = *look.slot;
  return look.holds && slot.no_native_stamp == g_runtime_link_stamp &&
         slot.no_native_override == g_runtime_program_override && slot.no_native_machine == m;
}

// runtime_has_native_entry at an even `pc`; at a work-RAM pc answered from the look at its
// decode slot when that remembers a standing "none".
inline bool native_entry_at(const vantor::RuntimeMachine* m, const SlotLook& look, uint32_t pc, bool thumb) {
  if (!look.slot) return runtime_has_native_entry(pc, thumb);
  if (remembers_no_native(look, m)) return false;
  return native_entry_lookup(*look.slot, look.holds, pc, thumb, m);
}

}  // namespace

extern "C" {
uint8_t g_force_interp = 0;
}

namespace vantor::selfheal {

std::string crash_log_path() {
  if (::access(".", W_OK) == 0) return "crash.log";
  std::string dir;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') {
    dir = x;
  } else if (const char* h = std::getenv("HOME"); h && *h == '/') {
    dir = std::string(h) + "/.local/state";
  } else {
    return "crash.log";
  }
  dir += "/vantor";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir + "/crash.log";
}

void append_crash_log(const char* message) {
  const std::string path = crash_log_path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = message;
  char line[128];
  std::snprintf(line, sizeof line, "session dispatch misses: %zu distinct PCs\n", g_miss_records.size());
  text += line;
  for (const auto& [pc, rec] : g_miss_records) {
    std::snprintf(line, sizeof line, "  pc=0x%08X (%s) count=%llu\n", pc, rec.thumb ? "thumb" : "arm",
                  static_cast<unsigned long long>(rec.count));
    text += line;
  }
  text += "\n";
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace vantor::selfheal

namespace {

// One entry of the bridge's control-transfer log.
struct BridgeTransfer {
  uint32_t from;
  uint32_t to;
  uint64_t index;
  char kind;  // 'S' SWI, 'I' interrupt, 'C' call, 'B' other non-sequential transfer
};

struct TransferLog {
  BridgeTransfer ring[32];
  uint32_t next = 0;
  uint32_t fill = 0;
  void add(uint32_t from, uint32_t to, uint64_t index, char kind) {
    ring[next] = {from, to, index, kind};
    next = (next + 1) % 32;
    if (fill < 32) ++fill;
  }
};

bool g_ewram_dumped = false;
bool g_iwram_dumped = false;
bool g_not_static_printed = false;

vantor::RuntimeMachine* machine_with_bus() {
  vantor::RuntimeMachine* m = vantor::runtime_machine();
  return m && m->bus ? m : nullptr;
}

void set_bios_readable(vantor::RuntimeMachine* m, uint32_t pc) {
  if (m && m->bios_readable) *m->bios_readable = pc <= 0x3FFFu ? 1 : 0;
}

bool dump_ram(const std::string& path, const uint8_t* data, size_t size) {
  if (path.empty() || !data) return false;
  FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) return false;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

uint32_t parse_c_number(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0)); }

struct BridgeCall {
  uint32_t pc;
  const char* mode_text;
  uint32_t entry_depth;
  uint64_t insns = 0, swis = 0, irqs = 0;
  uint64_t vblanks_at_entry, clock_at_entry;
  TransferLog log;
};

void print_diagnostics(const BridgeCall& b, vantor::RuntimeMachine* m) {
  const int halted = m && m->halted ? *m->halted : 0;
  std::fprintf(stderr,
               "runtime_arm: bridge state for 0x%08X: mode=%s entry_depth=%u floor=%u irq_nest=%u cpsr=0x%08X "
               "halted=%d insns=%llu vblanks=+%llu cycles=+%llu swis=%llu irqs=%llu\n",
               b.pc, b.mode_text, b.entry_depth, runtime_call_floor(), g_runtime_irq_depth, g_cpu.cpsr, halted,
               static_cast<unsigned long long>(b.insns),
               static_cast<unsigned long long>(g_runtime_vblank_starts - b.vblanks_at_entry),
               static_cast<unsigned long long>(g_runtime_clock - b.clock_at_entry),
               static_cast<unsigned long long>(b.swis), static_cast<unsigned long long>(b.irqs));
  std::fprintf(stderr, "  last %u bridged control transfers (oldest first):\n", b.log.fill);
  for (uint32_t k = 0; k < b.log.fill; ++k) {
    const BridgeTransfer& t = b.log.ring[(b.log.next + 32 - b.log.fill + k) % 32];
    std::fprintf(stderr, "    #%llu %c 0x%08X -> 0x%08X\n", static_cast<unsigned long long>(t.index), t.kind,
                 t.from, t.to);
  }
  IrqLogEntry irqs[8];
  const uint32_t n = runtime_irq_log_copy(irqs, 8);
  std::fprintf(stderr, "  last %u IRQ vectors:\n", n);
  for (uint32_t k = 0; k < n; ++k)
    std::fprintf(stderr, "    cyc=%llu src=0x%04X ret=0x%08X cpsr=0x%08X from_halt=%u\n",
                 static_cast<unsigned long long>(irqs[k].cycles), irqs[k].src, irqs[k].ret, irqs[k].cpsr,
                 irqs[k].from_halt);
  std::fflush(stderr);
}

MissRecord& record_of(uint32_t pc, bool thumb, bool* created) {
  auto [it, inserted] = g_miss_records.try_emplace(pc);
  if (inserted) it->second.thumb = thumb;
  if (created) *created = inserted;
  return it->second;
}


// How a bridged run was entered and where it stops: at stop_pc when given, else at the return
// address of the innermost call-return entry, else (top level) at LR as a fallback.
struct BridgeFrame {
  uint32_t depth = 0;
  bool top_level = false;
  uint32_t stop = 0;
  uint32_t stop_pc = 0;
  bool irq_continuation = false;
  uint32_t floor = 0;
  std::vector<uint32_t> saved;  // the call-return stack at entry
};

BridgeFrame enter_bridge_frame(uint32_t pc, bool thumb, uint32_t stop_pc, const Switches& sw) {
  BridgeFrame f;
  f.depth = runtime_call_depth();
  f.top_level = f.depth == 0;
  f.stop_pc = stop_pc;
  if (stop_pc) {
    f.stop = stop_pc & ~1u;
  } else if (f.depth > 0) {
    f.stop = runtime_call_stack()[f.depth - 1] & ~1u;
    f.irq_continuation = g_runtime_irq_depth != 0;
  } else {
    f.stop = g_cpu.R[14] & ~1u;
    bool created = false;
    MissRecord& rec = record_of(pc & ~1u, thumb, &created);
    if (created) write_miss_reports("running");
    if (!rec.top_level_logged) {
      rec.top_level_logged = true;
      if (sw.verbose)
        std::fprintf(stderr,
                     "runtime_arm: SELF-HEAL bridge entered at top level (empty call-return stack) for pc=0x%08X; "
                     "LR=0x%08X (fallback stop) - will heal to the next static entry. [logged once/PC; see exit "
                     "miss-report for counts]\n",
                     pc, f.stop);
    }
    f.irq_continuation = g_runtime_irq_depth != 0;
  }
  f.floor = runtime_call_floor();
  f.saved.assign(runtime_call_stack(), runtime_call_stack() + f.depth);
  return f;
}

void log_bridge_entry(const BridgeFrame& f, uint32_t pc, bool thumb, const Switches& sw) {
  if (sw.verbose)
    std::fprintf(stderr,
                 "runtime_arm: bridge entry pc=0x%08X thumb=%u stop=0x%08X lr=0x%08X sp=0x%08X cpsr=0x%08X depth=%u "
                 "top_level=%u\n",
                 pc, thumb ? 1u : 0u, f.stop, g_cpu.R[14], g_cpu.R[13], g_cpu.cpsr, f.depth, f.top_level ? 1u : 0u);
  if (!sw.bridge_entry_fp.empty()) {
    const uint32_t n = runtime_insn_fp_save(sw.bridge_entry_fp.c_str());
    std::fprintf(stderr, "runtime_arm: bridge entry \xE2\x80\x94 instruction ring dumped to %s (%u records)\n",
                 sw.bridge_entry_fp.c_str(), n);
  }
}

// The call-return stack as the bridged code leaves it: cut to the outer frame it returned to, or
// without the entry of the call it returned from.
void restore_call_stack(const BridgeFrame& f, bool past_frame, uint32_t frame) {
  if (past_frame) {
    runtime_call_stack_restore(f.saved.data(), frame);
  } else if (!f.top_level && !f.irq_continuation) {
    runtime_call_stack_restore(f.saved.data(), f.depth - 1);
  }
}

struct BridgedStep {
  uint16_t op;
  armv4t::ExecResult result;
  uint32_t mode_before;
  bool thumb;
};

[[noreturn, gnu::noinline, gnu::cold]] void unexecutable_step(const armv4t::Cpu& cpu, BridgeCall& b,
                                                              vantor::RuntimeMachine* m, armv4t::ExecResult result,
                                                              uint32_t cur, uint32_t miss_pc) {
  armv4t_cpu_to_runtime(cpu, g_cpu);
  g_interpreted_insns += b.insns;
  print_diagnostics(b, m);
  runtime_trace_dump(96);
  runtime_arm_fatal(
      "runtime_arm: SELF-HEAL bridge hit interpreter %s at pc=0x%08X while bridging dispatch miss 0x%08X. The "
      "reference interpreter cannot execute this op; add its lowering in src/armv4t/interpreter.\n",
      result == armv4t::ExecResult::Undefined ? "Undefined" : "NotImplemented", cur, miss_pc);
}

// The runtime's part of a step that calls out to it (a software interrupt, or a charge that may
// settle), on the whole record copied to g_cpu; `cpu` is reloaded from g_cpu afterwards.
[[gnu::noinline]] void step_calling_out(armv4t::Cpu& cpu, BridgeCall& b, armv4t::ExecResult result,
                                        uint32_t mode_before, uint32_t cur, bool cur_thumb, uint32_t swi_number,
                                        uint32_t charge) {
  armv4t_cpu_to_runtime(cpu, g_cpu);
  if (result == armv4t::ExecResult::SoftwareInterrupt) {
    g_cpu.R[15] = cur + (cur_thumb ? 2 : 4);
    runtime_swi(swi_number);
    b.log.add(cur, g_cpu.R[15], b.insns - 1, 'S');
    ++b.swis;
  } else {
    if (result == armv4t::ExecResult::ExceptionReturn) runtime_exception_return_ledger(mode_before);
    const uint64_t irq_before = g_runtime_irq_entries;
    g_runtime_cycle_probe_tag = "bridge";
    runtime_tick(charge);
    g_runtime_cycle_probe_tag = "gen";
    if (g_runtime_irq_entries != irq_before) {
      b.irqs += g_runtime_irq_entries - irq_before;
      b.log.add(cur, g_cpu.R[15], b.insns - 1, 'I');
    }
  }
  armv4t_cpu_from_runtime(g_cpu, cpu);
}

// One instruction in the interpreter, then its software interrupt or its cycles through the
// runtime (which may take an interrupt). `cpu` holds the registers. g_cpu is whole only where
// the runtime is called out to; in between, nothing reads it but the inline charge, which reads
// the I bit of its status word: that bit alone follows `cpu` at every step.
// `look` is the look at the instruction's slot (of no slot outside work RAM).
inline BridgedStep run_bridged_step(armv4t::Cpu& cpu, armv4t::Bus& bus, BridgeCall& b, vantor::RuntimeMachine* m,
                                    uint32_t miss_pc, const SlotLook& look) {
  const uint32_t cur = cpu.R[15];
  const bool cur_thumb = cpu.thumb != 0;
  const uint32_t mode_before = cpu.mode;
  // The decode is shared with nested bridge calls (an interrupt taken in the tick below): what
  // is needed of it after the execute is read out first.
  const armv4t::DecodedInsn& insn =
      look.slot ? decode_looked(look, cur, cur_thumb) : decode_fetched(bus, m, cur, cur_thumb);
  const uint16_t op = insn.op;
  const uint32_t swi_number = insn.aux_imm;
  int cycles = 1;
  const armv4t::ExecResult result = armv4t::execute(cpu, bus, insn, &cycles);
  ++b.insns;

  if (result == armv4t::ExecResult::Undefined || result == armv4t::ExecResult::NotImplemented) [[unlikely]]
    unexecutable_step(cpu, b, m, result, cur, miss_pc);
  const uint32_t charge = cycles > 0 ? static_cast<uint32_t>(cycles) : 0u;
  g_cpu.cpsr = (g_cpu.cpsr & ~uint32_t{CPSR_I_BIT}) | (cpu.i & 1u) << 7;
  if (result == armv4t::ExecResult::SoftwareInterrupt || result == armv4t::ExecResult::ExceptionReturn ||
      (charge != 0 && !runtime_tick_stays_inline(charge))) [[unlikely]] {
    step_calling_out(cpu, b, result, mode_before, cur, cur_thumb, swi_number, charge);
  } else if (charge != 0) {
    // The charge calls nothing out, and reads of the CPU record only the I bit stored above.
    runtime_tick_charge_inline(charge);
  }
  return {op, result, mode_before, cur_thumb};
}

bool is_call_op(const BridgedStep& s) {
  return s.op == armv4t::kBl || s.op == armv4t::kBlx || s.op == armv4t::kBlLo;
}

// Logs a non-sequential step as a call or branch and keeps the return addresses of calls made
// inside the bridge (a return to one of them drops it).
void log_control_transfer(BridgeCall& b, std::vector<uint32_t>& returns, const BridgedStep& step, uint32_t cur,
                          uint32_t next, bool non_seq, uint32_t lr) {
  if (!non_seq) return;
  const bool is_swi = step.result == armv4t::ExecResult::SoftwareInterrupt;
  while (!returns.empty() && (returns.back() & ~1u) == next) returns.pop_back();
  if (is_call_op(step) && !is_swi) {
    b.log.add(cur, next, b.insns - 1, 'C');
    returns.push_back(lr);
  } else if (!is_swi) {
    b.log.add(cur, next, b.insns - 1, 'B');
  }
}

struct BridgeStop {
  bool stopped = false;
  bool past_frame = false;  // returned to an outer frame of the call-return stack
  uint32_t frame = 0;
  bool at_native = false;  // not stopped yet: stops if a translated entry stands at the next address
};

// Whether the bridged run ends after this step: an interrupt handler's return (IRQ
// continuation), the stop address, a translated entry (top level or IRQ continuation; asked by
// the caller, from its look at the next instruction), or a return past the frame to an outer
// call-return entry.
[[gnu::always_inline]] inline BridgeStop bridge_stop(const BridgeFrame& f, const BridgedStep& step, uint32_t pc,
                                                     uint32_t cur, uint32_t next, bool non_seq,
                                                     const std::vector<uint32_t>& returns, const Switches& sw) {
  BridgeStop st;
  if (f.irq_continuation) {
    if (step.result == armv4t::ExecResult::ExceptionReturn && step.mode_before == 0x12u &&
        g_runtime_irq_return_depth == g_runtime_irq_depth && !runtime_session_active()) {
      st.stopped = true;
    } else {
      st.at_native = next != (pc & ~1u);
    }
  } else if (next == f.stop) {
    st.stopped = true;
  } else if (f.top_level) {
    st.at_native = next != (pc & ~1u);
  } else if (!f.stop_pc && f.depth >= 2 && non_seq && !is_call_op(step)) {
    bool in_returns = false;
    for (uint32_t r : returns) in_returns |= (r & ~1u) == next;
    if (in_returns) return st;
    for (int64_t fr = int64_t(f.depth) - 2; fr >= int64_t(f.floor) && fr >= 0; --fr) {
      if ((f.saved[size_t(fr)] & ~1u) != next) continue;
      if (sw.verbose)
        std::fprintf(stderr,
                     "runtime_arm: SELF-HEAL bridge for 0x%08X returned past its frame from pc=0x%08X to "
                     "0x%08X (outer frame %u of %u, stop_pc=0x%08X)\n",
                     pc, cur, next, uint32_t(fr), f.depth, f.stop);
      st.stopped = true;
      st.past_frame = true;
      st.frame = uint32_t(fr);
      break;
    }
  }
  return st;
}

// Where a run of plain steps left off: before a step the general loop takes (stepped false), or
// after a step whose transfer and stop rules are still to be applied (stepped true).
struct PlainSteps {
  bool stepped = false;
  BridgedStep step{};
  uint32_t cur = 0;
};

// Plain steps one after another: each instruction's decode is in its work-RAM slot, no hook or
// trace is on, no halt or overrun is pending, the native-entry question (when asked) is answered
// "none" from the slot, and the step leads to the next instruction in sequence without stopping.
// Such a step logs no transfer, and of the stop rules only the native-entry question carries over
// to the next step, so a run of them needs none of the general loop's other work.
[[gnu::noinline]] PlainSteps run_plain_steps(armv4t::Cpu& cpu, armv4t::Bus& bus, BridgeCall& b,
                                             vantor::RuntimeMachine* m, const BridgeFrame& f, uint32_t pc,
                                             uint64_t cap, bool& at_native, const std::vector<uint32_t>& returns,
                                             const Switches& sw) {
  for (;;) {
    const uint32_t cur = cpu.R[15];
    const bool cur_thumb = cpu.thumb != 0;
    const SlotLook look = look_ram_slot(m, cur, cur_thumb);
    if (!look.holds || (at_native && !remembers_no_native(look, m))) return {};
    if ((g_gba_mod_hooks_on | g_runtime_insn_trace) != 0) return {};
    if (b.insns != 0 && ((m->halted && *m->halted) || b.insns > cap)) return {};
    g_cpu.R[15] = cur;
    set_bios_readable(m, cur);
    const BridgedStep step = run_bridged_step(cpu, bus, b, m, pc, look);
    const uint32_t next = cpu.R[15] & ~1u;
    if (next != ((cur + (step.thumb ? 2 : 4)) & ~1u)) return {true, step, cur};
    const BridgeStop st = bridge_stop(f, step, pc, cur, next, false, returns, sw);
    if (st.stopped) return {true, step, cur};
    at_native = st.at_native;
  }
}

// The end of a bridged run that goes back to translated code: the registers to the runtime, the
// call-return stack as the code left it.
[[gnu::noinline]] int32_t leave_bridge(const armv4t::Cpu& cpu, const BridgeCall& b, vantor::RuntimeMachine* m,
                                       const BridgeFrame& f, bool restore, bool past_frame, uint32_t frame) {
  g_interpreted_insns += b.insns;
  armv4t_cpu_to_runtime(cpu, g_cpu);
  set_bios_readable(m, g_cpu.R[15]);
  if (restore) restore_call_stack(f, past_frame, frame);
  return 1;
}

[[noreturn]] void abort_runaway_bridge(const BridgeCall& b, vantor::RuntimeMachine* m, const Switches& sw,
                                       uint32_t pc, uint32_t stop, uint32_t current) {
  if (!sw.bridge_abort_fp.empty()) {
    const uint32_t n = runtime_insn_fp_save(sw.bridge_abort_fp.c_str());
    std::fprintf(stderr, "runtime_arm: bridge runaway \xE2\x80\x94 instruction ring dumped to %s (%u records)\n",
                 sw.bridge_abort_fp.c_str(), n);
  }
  runtime_trace_dump(96);
  g_interpreted_insns += b.insns;
  print_diagnostics(b, m);
  runtime_arm_fatal(
      "runtime_arm: SELF-HEAL bridge for 0x%08X exceeded %llu instructions without returning to stop_pc=0x%08X "
      "(current pc=0x%08X). Aborting rather than spinning silently.\n",
      pc, 200000000ull, stop, current);
}

}  // namespace

extern "C" {

void runtime_arm_fatal(const char* format, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  std::fputs(message, stderr);
  std::fflush(stderr);
  vantor::selfheal::append_crash_log(message);
  runtime_trace_dump(96);
  prepare_abort_reports();
  std::abort();
}

void runtime_arm_strict_static_abort(uint32_t pc, const char* what) {
  std::fprintf(stderr,
               "runtime_arm: STRICT_STATIC %s interpreter execution for pc=0x%08X is forbidden; use verified AOT "
               "coverage.\n",
               what, pc);
  std::fflush(stderr);
  runtime_trace_dump(96);
  prepare_abort_reports();
  std::abort();
}

int32_t runtime_dispatch_miss(uint32_t target) {
  const Switches& sw = switches();
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  const uint32_t pc = target & ~1u;
  vantor::RuntimeMachine* m = machine_with_bus();

  if (!g_ewram_dumped && pc >= 0x02000000u && pc <= 0x0203FFFFu) {
    if (m && m->ewram && dump_ram(sw.ewram_dump, m->ewram, 0x40000)) {
      g_ewram_dumped = true;
      std::fprintf(stderr, "runtime_arm: captured live EWRAM at RAM dispatch miss pc=0x%08X path=\"%s\"\n", pc,
                   sw.ewram_dump.c_str());
    }
  } else if (!g_iwram_dumped && pc >= 0x03000000u && pc <= 0x03007FFFu) {
    if (m && m->iwram && dump_ram(sw.iwram_dump, m->iwram, 0x8000)) {
      g_iwram_dumped = true;
      std::fprintf(stderr, "runtime_arm: captured live IWRAM at RAM dispatch miss pc=0x%08X path=\"%s\"\n", pc,
                   sw.iwram_dump.c_str());
    }
  }

  if (sw.strict_static) {
    runtime_arm_fatal(
        "runtime_arm: STRICT_STATIC dispatch miss for pc=0x%08X (%s) \xE2\x80\x94 interpreter and overlay fallback "
        "are disabled. Add reviewed static discovery/code-copy metadata and regenerate.\n",
        pc, thumb ? "thumb" : "arm");
  }

  MissRecord& rec = record_of(pc, thumb, nullptr);
  rec.thumb = thumb;
  const uint64_t old = rec.count++;
  if (old == 0) {
    write_miss_reports("running");
    char near_text[96] = "";
    uint32_t off = 0;
    if (const char* name = runtime_code_symbol(pc, &off)) std::snprintf(near_text, sizeof near_text, " <near %s+0x%X>", name, off);
    if (sw.verbose) {
      std::fprintf(stderr,
                   "runtime_arm: SELF-HEAL dispatch miss for pc=0x%08X%s (%s) - no generated function; bridging "
                   "through the interpreter and recording for a TOML proposal (Stage-1 self-healing; NOT fully "
                   "static). %s\n",
                   pc, near_text, thumb ? "thumb" : "arm",
                   pc <= 0x3FFFu ? "Re-run `vantorgen --bios bios/gba_bios.bin --config bios/gba_bios.toml` after "
                                   "merging the proposal."
                                 : "Merge the proposal into game.toml and regenerate.");
    } else if (!g_not_static_printed) {
      g_not_static_printed = true;
      std::fprintf(stderr,
                   "self_heal: NOT_STATIC; missing static coverage detected; interpreter bridge active, recording a "
                   "TOML proposal. Set VANTOR_SELFHEAL_VERBOSE=1 for per-PC diagnostics.\n");
    }
    if (!sw.trace_on_miss.empty() && (sw.trace_on_miss == "1" || parse_c_number(sw.trace_on_miss) == pc)) {
      std::fprintf(stderr, "runtime_trace: dispatch-miss trace for pc=0x%08X\n", pc);
      runtime_trace_dump(sw.trace_depth);
    }
  }

  if (self_heal_request(pc, thumb) && self_heal_dispatch(pc, thumb)) return 1;
  return runtime_bridge_interpret(pc, thumb, 0, 0);
}

int32_t runtime_bridge_interpret(uint32_t pc, bool thumb, uint32_t stop_pc, uint64_t max_insns) {
  const vantor::RunTimerScope timed(vantor::kTimeBridge);
  const Switches& sw = switches();
  if (sw.strict_static) runtime_arm_strict_static_abort(pc, "bridge");
  const uint64_t cap = max_insns ? max_insns : 200000000ull;
  vantor::RuntimeMachine* m = machine_with_bus();
  if (!m) runtime_arm_fatal("runtime_arm: bridge interpret for pc=0x%08X with no active bus \xE2\x80\x94 cannot bridge.\n", pc);
  armv4t::Bus& bus = *m->bus;

  const BridgeFrame f = enter_bridge_frame(pc, thumb, stop_pc, sw);
  BridgeCall b;
  b.pc = pc;
  b.mode_text = f.irq_continuation ? "irq-continuation" : f.depth > 0 ? "call" : "top-level";
  b.entry_depth = f.depth;
  b.vblanks_at_entry = g_runtime_vblank_starts;
  b.clock_at_entry = g_runtime_clock;
  log_bridge_entry(f, pc, thumb, sw);

  armv4t::Cpu cpu{};
  armv4t_cpu_from_runtime(g_cpu, cpu);
  cpu.R[15] = pc;
  cpu.thumb = thumb ? 1 : 0;
  cpu.t = cpu.thumb;
  std::vector<uint32_t> returns;  // calls made inside the bridge
  // The status word as the copy packs it (bits 8-27 dropped) from here on.
  armv4t_cpu_to_runtime(cpu, g_cpu);
  // Left by the last step: stop if a translated entry stands at the next address.
  bool at_native = false;

  for (;;) {
    // Plain steps first; the general step below takes the one they stop before, and the rules
    // after it apply to the step they stop after.
    const PlainSteps plain = run_plain_steps(cpu, bus, b, m, f, pc, cap, at_native, returns, sw);
    uint32_t cur = plain.cur;
    BridgedStep step = plain.step;
    if (!plain.stepped) {
      cur = cpu.R[15];
      const bool cur_thumb = cpu.thumb != 0;
      SlotLook look = look_ram_slot(m, cur, cur_thumb);
      if (at_native && native_entry_at(m, look, cur & ~1u, cur_thumb)) [[unlikely]]
        return leave_bridge(cpu, b, m, f, true, false, 0);
      if (b.insns != 0) {
        // A halt (a HALTCNT write, or a BIOS wait) stops the processor until an interrupt wakes it,
        // which may never happen here: hand control back to the caller's loop, as translated code
        // does, with R15 at the instruction that runs after the wake.
        if (m->halted && *m->halted) [[unlikely]]
          return leave_bridge(cpu, b, m, f, false, false, 0);
        if (b.insns > cap) [[unlikely]] {
          armv4t_cpu_to_runtime(cpu, g_cpu);
          if (max_insns) return 0;
          abort_runaway_bridge(b, m, sw, pc, f.stop, cpu.R[15]);
        }
      }

      g_cpu.R[15] = cur;
      if ((g_gba_mod_hooks_on | g_runtime_insn_trace) != 0) [[unlikely]] {
        if (g_gba_mod_hooks_on) {
          armv4t_cpu_to_runtime(cpu, g_cpu);
          if (gba_mod_function_entry(cur, cpu.thumb, &g_cpu)) {
            g_interpreted_insns += b.insns;
            set_bios_readable(m, g_cpu.R[15]);
            restore_call_stack(f, false, 0);
            return 1;
          }
        }
        set_bios_readable(m, cur);
        if (g_runtime_insn_trace) {
          armv4t_cpu_to_runtime(cpu, g_cpu);
          runtime_insn_fp();
        }
        look = look_ram_slot(m, cur, cur_thumb);
      } else {
        set_bios_readable(m, cur);
      }

      step = run_bridged_step(cpu, bus, b, m, pc, look);
    }
    const uint32_t next = cpu.R[15] & ~1u;
    const bool non_seq = next != ((cur + (step.thumb ? 2 : 4)) & ~1u);
    log_control_transfer(b, returns, step, cur, next, non_seq, cpu.R[14]);

    const BridgeStop st = bridge_stop(f, step, pc, cur, next, non_seq, returns, sw);
    if (st.stopped) [[unlikely]]
      return leave_bridge(cpu, b, m, f, true, st.past_frame, st.frame);
    at_native = st.at_native;
  }
}

}  // extern "C"
