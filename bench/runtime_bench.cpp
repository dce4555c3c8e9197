// Nanoseconds per guest instruction spent in the runtime calls that every translated instruction
// makes: the preemption check, one data access and the charge. The handheld model is attached, so
// device stepping at its events (lines, sound ticks) is included, amortised over the instructions.
#include <benchmark/benchmark.h>

#include <memory>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/runtime.h"

namespace {

struct Machine {
  Machine() {
    bus = std::make_unique<gba::GbaBus>();
    ppu = std::make_unique<gba::GbaPpu>();
    bus->io.ppu = ppu.get();
    runtime_attach_bus(bus.get());
    runtime_attach_ppu(ppu.get());
    runtime_abi_attach(bus.get());
    g_cpu.cpsr = 0x1F;  // System mode, IRQs enabled but none requested
  }
  ~Machine() {
    runtime_attach_ppu(nullptr);
    runtime_attach_bus(nullptr);
  }
  std::unique_ptr<gba::GbaBus> bus;
  std::unique_ptr<gba::GbaPpu> ppu;
};

// One instruction's runtime calls as emitted: R15, check, body with one load, R15, tick.
inline void one_instruction(uint32_t pc, uint32_t addr, uint32_t& acc) {
  g_cpu.R[15] = pc;
  if (runtime_should_yield()) {
    // A frame boundary: the dispatch loop would resume here.
    g_runtime_last_presented_vblank = g_runtime_vblank_starts;
    return;
  }
  const uint32_t cyc = (uint32_t)g_runtime_waits.n16[8] + 1 + 1 + runtime_mem_cycles(addr, 4, 0);
  acc += bus_read_u32(addr);
  g_cpu.R[15] = pc + 2;
  runtime_tick(cyc);
}

void BM_PerInstructionIwramLoad(benchmark::State& state) {
  Machine m;
  uint32_t acc = 0;
  uint32_t pc = 0x08000100u;
  for (auto _ : state) {
    one_instruction(pc, 0x03001000u + (pc & 0xFC), acc);
    pc = pc == 0x080001FEu ? 0x08000100u : pc + 2;
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PerInstructionIwramLoad);

// The check and the charge alone (an ALU instruction).
void BM_PerInstructionNoAccess(benchmark::State& state) {
  Machine m;
  uint32_t pc = 0x08000100u;
  for (auto _ : state) {
    g_cpu.R[15] = pc;
    if (runtime_should_yield()) g_runtime_last_presented_vblank = g_runtime_vblank_starts;
    g_cpu.R[15] = pc + 2;
    runtime_tick((uint32_t)g_runtime_waits.s16[8] + 1);
    pc = pc == 0x080001FEu ? 0x08000100u : pc + 2;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PerInstructionNoAccess);

}  // namespace

BENCHMARK_MAIN();
