// Interpreter bridge on the real bus, forced single steps, dispatch-miss records, fatal report.
#include "selfheal/selfheal.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "armv4t/cpu.h"
#include "armv4t/decoder.h"
#include "armv4t/interpreter/interpreter.h"
#include "runtime/runtime.h"
#include "runtime/runtime_machine.h"

extern "C" {
uint8_t g_force_interp = 0;
}

namespace {

// The list keeps the order for the crash log, while the set tells whether an address is new.
std::vector<uint32_t> g_misses;  // first-seen order
std::set<uint32_t> g_miss_set;

// Guest bus of the interpreter: data accesses go through the runtime's entry points so that
// device catch-up, DMA stall and costs match translated code; timing answers come from the
// attached bus.
class EntryPointBus final : public armv4t::Bus {
 public:
  EntryPointBus() : armv4t::Bus(armv4t::Bus::kCustomTiming) {}
  uint8_t read8(uint32_t a) override { return static_cast<uint8_t>(bus_read_u8(a)); }
  uint16_t read16(uint32_t a) override { return static_cast<uint16_t>(bus_read_u16(a)); }
  uint32_t read32(uint32_t a) override { return bus_read_u32(a); }
  void write8(uint32_t a, uint8_t v) override { bus_write_u8(a, v); }
  void write16(uint32_t a, uint16_t v) override { bus_write_u16(a, v); }
  void write32(uint32_t a, uint32_t v) override { bus_write_u32(a, v); }
  uint32_t access_cycles(uint32_t a, uint8_t size, bool seq) override {
    return runtime_mem_cycles(a, size, seq ? 1 : 0);
  }
  uint32_t wait_states(uint32_t a, bool halfword, bool seq) override {
    // The wait tables are indexed by the top address byte, so anything above region 15 must be
    // answered before the lookup. For example, 0x08000100 uses index 8.
    if (a > 0x0FFFFFFFu) return 0;
    const uint32_t r = a >> 24;
    if (halfword) return seq ? g_runtime_waits.s16[r] : g_runtime_waits.n16[r];
    return seq ? g_runtime_waits.s32[r] : g_runtime_waits.n32[r];
  }
  uint32_t prefetch_cycles(uint32_t cycles, uint32_t pc, bool thumb) override {
    const int adj = runtime_prefetch_adjust(static_cast<int>(cycles), pc, thumb ? 1 : 0);
    // The adjustment is signed, so the sum is formed in int: 6 cycles with an adjustment of -2
    // give 4.
    return static_cast<uint32_t>(static_cast<int>(cycles) + adj);
  }
};

EntryPointBus g_entry_bus;

// Counterpart of store_cpu(): the two must copy the same registers and banks, or a change made by
// an interpreted instruction would be lost.
void load_cpu(armv4t::Cpu& c) {
  std::memcpy(c.R, g_cpu.R, sizeof c.R);
  std::memcpy(c.r13_bank, g_cpu.r13_bank, sizeof c.r13_bank);
  c.r14_usr = g_cpu.r14_usr;
  std::memcpy(c.r14_bank, g_cpu.r14_bank, sizeof c.r14_bank);
  std::memcpy(c.spsr, g_cpu.spsr, sizeof c.spsr);
  std::memcpy(c.r8_r12_usr, g_cpu.r8_r12_usr, sizeof c.r8_r12_usr);
  std::memcpy(c.r8_r12_fiq, g_cpu.r8_r12_fiq, sizeof c.r8_r12_fiq);
  armv4t::unpack_cpsr(c, g_cpu.cpsr);
}

void store_cpu(const armv4t::Cpu& c) {
  std::memcpy(g_cpu.R, c.R, sizeof c.R);
  std::memcpy(g_cpu.r13_bank, c.r13_bank, sizeof c.r13_bank);
  g_cpu.r14_usr = c.r14_usr;
  std::memcpy(g_cpu.r14_bank, c.r14_bank, sizeof c.r14_bank);
  std::memcpy(g_cpu.spsr, c.spsr, sizeof c.spsr);
  std::memcpy(g_cpu.r8_r12_usr, c.r8_r12_usr, sizeof c.r8_r12_usr);
  std::memcpy(g_cpu.r8_r12_fiq, c.r8_r12_fiq, sizeof c.r8_r12_fiq);
  // The packed form carries only the architectural bits; the others stay as they were.
  const uint32_t arch = 0xF00000FFu;
  // The mask covers the four condition flags and the low byte; bits 8 to 27 keep their value. A
  // stored 0x0800001F with a packed 0x6000001F becomes 0x6800001F.
  g_cpu.cpsr = (g_cpu.cpsr & ~arch) | (armv4t::pack_cpsr(c) & arch);
}

// Fetches the opcode at pc without counting it as a data access; false when nothing serves it.
bool fetch(uint32_t pc, bool thumb, uint32_t& opcode) {
  const uint32_t size = thumb ? 2 : 4;
  if (const uint8_t* p = runtime_guest_memory_view(pc, size)) {
    // A Thumb fetch copies only two bytes, so the upper half must already be zero.
    opcode = 0;
    std::memcpy(&opcode, p, size);
    return true;
  }
  vantor::RuntimeMachine* m = vantor::runtime_machine();
  if (!m || !m->bus) return false;
  runtime_sync_bus_context();
  // Reads from the attached bus directly and not through bus_read_u16() or bus_read_u32(), which
  // the interpreter uses for data.
  opcode = thumb ? m->bus->read16(pc) : m->bus->read32(pc);
  return true;
}

// One interpreted instruction; false when the preemption check stopped it before executing.
bool step_once() {
  // Set only around the preemption check and cleared again before the instruction is fetched.
  g_runtime_in_force_interp = 1;
  const int stop = runtime_break();
  g_runtime_in_force_interp = 0;
  // Only the low byte of the answer stops the step; higher bits alone let it go on.
  if ((stop & 0xFF) != 0) return false;

  const uint32_t pc = g_cpu.R[15];
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  uint32_t opcode = 0;
  if (!fetch(pc, thumb, opcode)) {
    // Does not return, so the empty opcode is never decoded.
    runtime_arm_fatal("runtime_arm: interpreter cannot fetch %s code at pc=0x%08X\n",
                      thumb ? "Thumb" : "ARM", pc);
  }
  const armv4t::DecodedInsn insn = thumb ? armv4t::decode_thumb(static_cast<uint16_t>(opcode), pc)
                                         : armv4t::decode_arm(opcode, pc);
  // The instruction works on a copy. g_cpu changes only through store_cpu(), so an undefined
  // opcode is reported with the registers as they were before it.
  armv4t::Cpu cpu{};
  load_cpu(cpu);
  // Taken before store_cpu() overwrites the CPSR, because the exception return below needs the
  // mode that was left.
  const uint32_t old_mode = g_cpu.cpsr & CPSR_MODE_MASK;
  int cycles = 0;
  const armv4t::ExecResult r = armv4t::execute(cpu, g_entry_bus, insn, &cycles);
  switch (r) {
    case armv4t::ExecResult::SoftwareInterrupt:
      store_cpu(cpu);
      // R15 must point past the SWI before the call is served: Thumb code at 0x08000100 continues
      // at 0x08000102. This path returns without reaching the runtime_tick() below.
      g_cpu.R[15] = pc + (thumb ? 2 : 4);
      runtime_swi(insn.aux_imm);
      return true;
    case armv4t::ExecResult::Undefined:
    case armv4t::ExecResult::NotImplemented:
      runtime_arm_fatal("runtime_arm: interpreter stopped at pc=0x%08X opcode=0x%08X (%s)\n", pc,
                        opcode, armv4t::exec_result_name(r));
    case armv4t::ExecResult::ExceptionReturn:
      store_cpu(cpu);
      runtime_exception_return_ledger(old_mode);
      break;
    default:
      store_cpu(cpu);
      break;
  }
  // A negative count would turn into a huge unsigned one, so it is passed as zero.
  runtime_tick(cycles > 0 ? static_cast<uint32_t>(cycles) : 0u);
  return true;
}

std::filesystem::path crash_log_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the log goes to the current directory instead.
  const auto dir = ec ? std::filesystem::current_path(ec) : exe.parent_path();
  return dir / "vantor_crash.log";
}

}  // namespace

extern "C" {

bool self_heal_dispatch(uint32_t pc, bool thumb) {
  (void)pc;
  (void)thumb;
  return false;
}

// The result is dropped, so a caller cannot tell from this call whether preemption kept the
// instruction from running.
void runtime_force_interp_step(void) { step_once(); }

// Interprets until R15 reaches the stop address, a step is preempted or the budget runs out. The
// caller is not told which, so it has to go by R15.
void runtime_bridge_interpret(uint32_t pc, bool thumb, uint32_t stop_pc, uint64_t budget) {
  g_cpu.R[15] = pc & ~1u;
  if (thumb) g_cpu.cpsr |= CPSR_T_BIT;
  else g_cpu.cpsr &= ~CPSR_T_BIT;
  uint32_t stop = stop_pc;
  if (stop == 0) {
    const uint32_t depth = runtime_call_depth();
    // With no stop address given, the newest entry of the runtime call stack is used, or the link
    // register if that stack is empty.
    stop = depth ? runtime_call_stack()[depth - 1] : g_cpu.R[14];
  }
  // Return addresses of Thumb code carry bit 0, which R15 does not: 0x08000101 must compare equal
  // to 0x08000100.
  stop &= ~1u;
  const uint64_t limit = budget ? budget : 200000000ull;
  for (uint64_t i = 0; i < limit; ++i) {
    // Tested before each step, so nothing is executed when the start is already the stop address.
    if (g_cpu.R[15] == stop) return;
    if (!step_once()) return;  // preempted: the caller unwinds and the run loop resumes at R15
  }
}

void runtime_dispatch_miss(uint32_t target) {
  const uint32_t pc = target & ~1u;
  // The mode comes from the CPSR, not from bit 0 of the target, which was just masked off.
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  // Only the first miss at an address is reported; repeats are still interpreted below.
  if (g_miss_set.insert(pc).second) {
    g_misses.push_back(pc);
    std::fprintf(stderr, "runtime: dispatch miss at 0x%08X (%s) lr=0x%08X\n", pc,
                 thumb ? "Thumb" : "ARM", g_cpu.R[14]);
    if (g_runtime_trace) runtime_trace_dump(32);
  }
  vantor::RuntimeMachine* m = vantor::runtime_machine();
  if (!m || !m->bus) {
    runtime_trace_dump(96);
    runtime_arm_fatal("runtime_arm: dispatch miss at 0x%08X (%s) and no bus to interpret on\n", pc,
                      thumb ? "Thumb" : "ARM");
  }
  runtime_bridge_interpret(pc, thumb, 0, 0);
}

// Counts distinct addresses, not misses; ARM and Thumb misses at one address count once.
uint32_t runtime_dispatch_miss_count(void) { return static_cast<uint32_t>(g_misses.size()); }

// Writes to stderr before trying the log file, so the message gets out even if the file cannot be
// opened. Messages are cut at 1023 characters, and each report replaces the previous log.
void runtime_arm_fatal(const char* format, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  std::fputs(message, stderr);
  std::fflush(stderr);
  if (FILE* f = std::fopen(crash_log_path().c_str(), "w")) {
    std::fputs(message, f);
    std::fprintf(f, "dispatch_misses=%zu\n", g_misses.size());
    for (uint32_t pc : g_misses) std::fprintf(f, "miss pc=0x%08X\n", pc);
    std::fclose(f);
  }
  // abort() skips the exit handlers, so nothing registered with atexit() runs on this path.
  std::abort();
}

}  // extern "C"
