// The native hook check made before every interpreted instruction. Targets: with no hook enabled
// it is a single atomic load (~1 ns); with one enabled hook elsewhere, a short scan (< 10 ns).
#include <benchmark/benchmark.h>

#include "selfheal/mod_hooks.h"
#include "selfheal/selfheal.h"

namespace {

bool never(uint32_t, bool, RuntimeCpuState*) { return false; }

void BM_HookCheckNoneEnabled(benchmark::State& state) {
  gba_mod_hook_register("bench", 0x08000100, 1, never);
  uint32_t pc = 0x08000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gba_mod_function_entry(pc, 1, &g_cpu));
    pc += 2;
  }
}
BENCHMARK(BM_HookCheckNoneEnabled);

void BM_HookCheckOneEnabledElsewhere(benchmark::State& state) {
  gba_mod_hook_register("bench", 0x08000100, 1, never);
  gba_mod_hook_set_enabled("bench", true);
  uint32_t pc = 0x08000200;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gba_mod_function_entry(pc, 1, &g_cpu));
    pc = (pc + 2) & 0x08000FFEu;
  }
  gba_mod_hook_set_enabled("bench", false);
}
BENCHMARK(BM_HookCheckOneEnabledElsewhere);

}  // namespace

BENCHMARK_MAIN();
