/*
 * Puts the runtime's global state back to one known starting point, so that a test does not
 * inherit hooks, counters or switches from the one before. The fixtures call it before attaching
 * their own machine and again when they finish.
 */
#include <cstring>

#include "fake_machine.h"

namespace rttest {

void reset_runtime() {
  // Detached first: a tick without a machine charges nothing, and no later step here can reach a
  // fixture's machine.
  vantor::runtime_attach_machine(nullptr);
  std::memset(&g_cpu, 0, sizeof g_cpu);
  g_cpu.cpsr = RUNTIME_MODE_SYSTEM;
  TimingSnapshot zero{0, 0, 0, 0, 0};
  runtime_timing_restore(&zero);
  g_runtime_shadow_tick = 0;
  g_runtime_shadow_cycles = 0;
  g_runtime_irq_depth = 0;
  g_runtime_irq_return_depth = 0;
  g_runtime_bus_activity = 0;
  g_runtime_last_io_read = {0, 0, 0};
  g_runtime_read_watch = nullptr;
  g_runtime_break_pc = 0;
  g_runtime_force_interp_hook = nullptr;
  g_runtime_ram_code_hook = nullptr;
  g_runtime_redirect = 0;
  g_runtime_fn_entry_hook = nullptr;
  g_runtime_watch_count = 0;
  g_runtime_watch_hook = nullptr;
  g_runtime_resume_pc = 0;
  g_bios_swi_hook = nullptr;
  g_runtime_trace = 0;
  g_runtime_insn_trace = 0;
  runtime_call_set_floor(0);
  runtime_abi_reset();
  runtime_install_program_override(nullptr);
  runtime_register_code_copies(nullptr, 0, nullptr, 0);
  set_present_hook({});
  set_vblank_hook({});
  set_frame_start_hook({});
  set_host_pump_hook({});
  runtime_trace_init();
  // Both switches are cleared again after the trace init, so a test starts with them off whatever
  // that call leaves.
  g_runtime_trace = 0;
  g_runtime_insn_trace = 0;
  const RuntimeWaitTables power_on = {
      {0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4},
      {0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 4, 4, 8, 8, 4, 4},
      {0, 0, 5, 0, 0, 1, 1, 0, 7, 7, 9, 9, 13, 13, 9, 9},
      {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 9, 9},
      0,
      0,
  };
  g_runtime_waits = power_on;
}

}  // namespace rttest
