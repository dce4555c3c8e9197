// Idle back edges: a site that keeps matching (the skip path) and one whose state changes each
// visit (the re-measure path). Native BIOS services over a plain memory bus: division, square
// root and a 4 KB LZ77 decompression. Target: a back edge well under 50 ns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "armv4t/flat_bus.h"
#include "runtime/ext/ext_internal.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_machine.h"

namespace {

void BM_IdleBackEdgeMatching(benchmark::State& state) {
  vantor::rtext::set_idle_elision_for_test(true);
  runtime_idle_reset();
  for (auto _ : state) {
    g_runtime_clock += 10;
    g_runtime_next_event_countdown = 5;  // no room to skip: the visit is measured each time
    runtime_idle_elide(0x08000100u);
  }
}
BENCHMARK(BM_IdleBackEdgeMatching);

void BM_IdleBackEdgeChanging(benchmark::State& state) {
  vantor::rtext::set_idle_elision_for_test(true);
  runtime_idle_reset();
  for (auto _ : state) {
    g_runtime_clock += 10;
    ++g_cpu.R[0];
    runtime_idle_elide(0x08000100u);
  }
}
BENCHMARK(BM_IdleBackEdgeChanging);

class FlatMachine : public vantor::RuntimeMachine {
 public:
  FlatMachine() {
    bus = &flat;
    io_regs = io.data();
    halted = &halted_flag;
    dma_stall = &stall;
    has_ppu = true;
  }
  armv4t::FlatMemoryBus flat;
  std::vector<uint8_t> io = std::vector<uint8_t>(0x400, 0);
  uint8_t halted_flag = 0;
  uint32_t stall = 0;
};

void BM_HleDivide(benchmark::State& state) {
  FlatMachine m;
  vantor::runtime_attach_machine(&m);
  for (auto _ : state) {
    g_cpu.R[0] = 123456789u;
    g_cpu.R[1] = 1234u;
    benchmark::DoNotOptimize(bios_hle_swi(6));
  }
  vantor::runtime_attach_machine(nullptr);
}
BENCHMARK(BM_HleDivide);

void BM_HleSqrt(benchmark::State& state) {
  FlatMachine m;
  vantor::runtime_attach_machine(&m);
  for (auto _ : state) {
    g_cpu.R[0] = 0xFFFFFFFFu;
    benchmark::DoNotOptimize(bios_hle_swi(8));
  }
  vantor::runtime_attach_machine(nullptr);
}
BENCHMARK(BM_HleSqrt);

void BM_HleLz77_4K(benchmark::State& state) {
  FlatMachine m;
  vantor::runtime_attach_machine(&m);
  // 4096 bytes: one literal, then references of 18 bytes at distance 1.
  std::vector<uint8_t> src = {0x10, 0x00, 0x10, 0x00};
  uint32_t out = 1;
  src.push_back(0x7F);
  src.push_back('x');
  for (int k = 0; k < 7; ++k) src.insert(src.end(), {0xF0, 0x00});
  out += 7 * 18;
  while (out < 4096) {
    src.push_back(0xFF);
    for (int k = 0; k < 8; ++k) src.insert(src.end(), {0xF0, 0x00});
    out += 8 * 18;
  }
  m.flat.load(0x02000000u, src.data(), src.size());
  for (auto _ : state) {
    g_cpu.R[0] = 0x02000000u;
    g_cpu.R[1] = 0x02010000u;
    benchmark::DoNotOptimize(bios_hle_swi(17));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
  vantor::runtime_attach_machine(nullptr);
}
BENCHMARK(BM_HleLz77_4K);

}  // namespace

BENCHMARK_MAIN();
