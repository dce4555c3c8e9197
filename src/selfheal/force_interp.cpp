// Forced interpretation: one guest instruction in the reference interpreter, with its data
// accesses through the memory entry points of translated code and its costs from the bus tables.
#include "armv4t/decoder.h"
#include "armv4t/interpreter/interpreter.h"
#include "runtime/runtime.h"
#include "runtime/runtime_machine.h"
#include "selfheal/bridge.h"
#include "selfheal/internal.h"
#include "selfheal/miss_reports.h"
#include "selfheal/selfheal.h"

namespace {

// Data accesses as translated code makes them (device catch-up, access records, watches and
// traces); timing questions go to the wrapped bus.
class ForceInterpBus final : public armv4t::Bus {
 public:
  explicit ForceInterpBus(armv4t::Bus* wrapped) : armv4t::Bus(armv4t::Bus::kCustomTiming), wrapped_(wrapped) {}
  uint8_t read8(uint32_t a) override { return static_cast<uint8_t>(bus_read_u8(a)); }
  uint16_t read16(uint32_t a) override { return static_cast<uint16_t>(bus_read_u16(a)); }
  uint32_t read32(uint32_t a) override { return bus_read_u32(a); }
  void write8(uint32_t a, uint8_t v) override { bus_write_u8(a, v); }
  void write16(uint32_t a, uint16_t v) override { bus_write_u16(a, v); }
  void write32(uint32_t a, uint32_t v) override { bus_write_u32(a, v); }
  uint32_t access_cycles(uint32_t a, uint8_t width, bool seq) override { return wrapped_->access_cycles(a, width, seq); }
  uint32_t wait_states(uint32_t a, bool halfword, bool seq) override { return wrapped_->wait_states(a, halfword, seq); }
  uint32_t prefetch_cycles(uint32_t cycles, uint32_t a, bool halfword) override {
    return wrapped_->prefetch_cycles(cycles, a, halfword);
  }

 private:
  armv4t::Bus* wrapped_;
};

}  // namespace

extern "C" void runtime_force_interp_step(void) {
  vantor::RuntimeMachine* m = vantor::runtime_machine();
  if (!m || !m->bus) return;
  if (gba_mod_function_entry(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0, &g_cpu)) return;
  g_runtime_in_force_interp = 1;
  const int brk = runtime_break();
  g_runtime_in_force_interp = 0;
  if ((brk & 0xFF) != 0) return;
  // Re-reading the environment assigns the switches in place: the reference stays current.
  static const vantor::selfheal::Switches& sw = vantor::selfheal::switches();
  if (sw.strict_static) runtime_arm_strict_static_abort(g_cpu.R[15], "forced");

  armv4t::Cpu cpu{};
  armv4t_cpu_from_runtime(g_cpu, cpu);
  const uint32_t pc = cpu.R[15];
  const uint32_t mode_before = cpu.mode;
  if (m->bios_readable) *m->bios_readable = pc <= 0x3FFFu ? 1 : 0;
  if (g_runtime_insn_trace) runtime_insn_fp();
  armv4t::Bus& bus = *m->bus;
  const armv4t::DecodedInsn& insn = armv4t_decode_fetched(bus, m, pc, cpu.thumb != 0);
  const uint32_t swi_number = insn.aux_imm;  // the record may be reused by a nested step
  ForceInterpBus adapter(m->bus);
  int cycles = 1;
  const armv4t::ExecResult result = armv4t::execute(cpu, adapter, insn, &cycles);
  if (result == armv4t::ExecResult::Undefined || result == armv4t::ExecResult::NotImplemented) {
    armv4t_cpu_to_runtime(cpu, g_cpu);
    runtime_arm_fatal(
        "runtime_arm: FORCE-INTERP hit interpreter %s at pc=0x%08X. The reference interpreter cannot execute this "
        "op; add its lowering in src/armv4t/interpreter.\n",
        result == armv4t::ExecResult::Undefined ? "Undefined" : "NotImplemented", pc);
  }
  ++g_interpreted_insns;
  if (result == armv4t::ExecResult::SoftwareInterrupt) {
    armv4t_cpu_to_runtime(cpu, g_cpu);
    g_cpu.R[15] = pc + (cpu.thumb ? 2 : 4);
    runtime_swi(swi_number);
  } else {
    armv4t_cpu_to_runtime(cpu, g_cpu);
    if (result == armv4t::ExecResult::ExceptionReturn) runtime_exception_return_ledger(mode_before);
    g_runtime_cycle_probe_tag = "finterp";
    runtime_tick(cycles > 0 ? static_cast<uint32_t>(cycles) : 0u);
    g_runtime_cycle_probe_tag = "gen";
  }
  if (m->bios_readable) *m->bios_readable = g_cpu.R[15] <= 0x3FFFu ? 1 : 0;
  if (m->halted && *m->halted && g_cpu.R[15] <= 0x3FFFu)
    m->note_bios_fetch(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
}
