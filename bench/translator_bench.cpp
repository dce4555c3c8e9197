// Speed of translated code: a cpu-bound cartridge translated ahead of time runs from its start
// vector to its halt on the runtime; the counters report guest cycles per host second and that
// rate as a multiple of the handheld's 16.78 MHz. The first benchmark runs it on the test bus,
// the second on the handheld's own bus and picture unit (the paths a game runs on).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "armv4t/cpu.h"
#include "common/atomic_file.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/runtime.h"
#include "translated_harness.h"

namespace {

bool read_image(benchmark::State& state, std::vector<uint8_t>* image) {
  std::string err;
  if (vantor::read_file(VANTOR_BENCH_ROM, image, &err) != vantor::ReadStatus::ok) {
    state.SkipWithError(("cannot read " + std::string(VANTOR_BENCH_ROM)).c_str());
    return false;
  }
  return true;
}

void report(benchmark::State& state, uint64_t cycles) {
  state.counters["guest_cycles_per_s"] = benchmark::Counter(double(cycles), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(double(cycles) / 16777216.0, benchmark::Counter::kIsRate);
}

void BM_TranslatedCartridge(benchmark::State& state) {
  std::vector<uint8_t> image;
  if (!read_image(state, &image)) return;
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
  report(state, cycles);
}
BENCHMARK(BM_TranslatedCartridge)->Unit(benchmark::kMillisecond);

// The cartridge entered without a BIOS on one handheld, dispatched until it halts; each run
// starts again from the start vector (the cartridge sets up its own memory).
void BM_TranslatedCartridgeOnHandheld(benchmark::State& state) {
  std::vector<uint8_t> image;
  if (!read_image(state, &image)) return;
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  bus->rom = image.data();
  bus->rom_size = image.size();
  bus->mapper.configure(image.data(), image.size());
  bus->io.dma_bus = bus.get();
  bus->io.ppu = ppu.get();
  runtime_attach_bus(bus.get());
  runtime_attach_ppu(ppu.get());
  runtime_abi_attach(bus.get());
  uint64_t cycles = 0;
  for (auto _ : state) {
    bus->io.halted = false;
    translated_harness::reset_guest_cpu_for_cartridge();
    const uint64_t clock0 = g_runtime_clock;
    for (uint64_t n = 0; !bus->io.halted && n < 100000000; ++n) runtime_dispatch(g_cpu.R[15]);
    cycles += g_runtime_clock - clock0;
  }
  runtime_attach_ppu(nullptr);
  runtime_attach_bus(nullptr);
  report(state, cycles);
}
BENCHMARK(BM_TranslatedCartridgeOnHandheld)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
