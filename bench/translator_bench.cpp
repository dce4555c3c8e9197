// Speed of translated code: a cpu-bound cartridge translated ahead of time runs from its start
// vector to its halt on the runtime; the counters report guest cycles per host second and that
// rate as a multiple of the handheld's 16.78 MHz.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "translated_harness.h"

namespace {

void BM_TranslatedCartridge(benchmark::State& state) {
  std::vector<uint8_t> image;
  std::string err;
  if (vantor::read_file(VANTOR_BENCH_ROM, &image, &err) != vantor::ReadStatus::ok) {
    state.SkipWithError(("cannot read " + std::string(VANTOR_BENCH_ROM)).c_str());
    return;
  }
  uint64_t cycles = 0;
  translated_harness::TestBus bus;
  bus.rom = image;
  for (auto _ : state) {
    bus.halt_seen = false;
    bus.halted_byte = 0;
    const uint64_t clock0 = g_runtime_clock;
    benchmark::DoNotOptimize(translated_harness::run_cartridge(bus, 100000000, true));
    cycles += g_runtime_clock - clock0;
  }
  state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(double(cycles) / 16777216.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranslatedCartridge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
