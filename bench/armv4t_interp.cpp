// Reference interpreter throughput in guest instructions per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "armv4t/flat_bus.h"

namespace {

std::vector<std::uint8_t> bytes_of(std::initializer_list<std::uint32_t> words, int width) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words) {
    for (int k = 0; k < width; ++k) out.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  return out;
}

// A mixed ALU/load/store/branch loop of 65536 iterations, ending in swi 0x42.
const std::vector<std::uint8_t> kArmLoop = bytes_of(
    {
        0xE3A00801,  // mov r0, #0x10000
        0xE3A04402,  // mov r4, #0x02000000
        0xE0811000,  // loop: add r1, r1, r0
        0xE0222181,  // eor r2, r2, r1, lsl #3
        0xE5943000,  // ldr r3, [r4]
        0xE5842004,  // str r2, [r4, #4]
        0xE2500001,  // subs r0, r0, #1
        0x1AFFFFF9,  // bne loop
        0xEF000042,  // swi 0x42
    },
    4);

const std::vector<std::uint8_t> kThumbLoop = bytes_of(
    {
        0x2080,  // movs r0, #128
        0x0200,  // lsls r0, r0, #8  (0x8000 iterations)
        0x4C03,  // ldr r4, [pc, #12] -> 0x02000000
        0x1809,  // loop: adds r1, r1, r0
        0x404A,  // eors r2, r1
        0x6823,  // ldr r3, [r4]
        0x6062,  // str r2, [r4, #4]
        0x3801,  // subs r0, #1
        0xD1F9,  // bne loop
        0xDF42,  // swi 0x42
        0x0000,  // pad
        0x0000,  // literal low
        0x0200,  // literal high: 0x02000000
    },
    2);

void run_loop(benchmark::State& state, const std::vector<std::uint8_t>& image, bool thumb,
              bool count_cycles) {
  armv4t::FlatMemoryBus bus;
  bus.load_rom(image);
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    armv4t::Cpu cpu;
    armv4t::reset_for_cartridge(cpu);
    cpu.t = cpu.thumb = thumb;
    const armv4t::RunOutcome out = armv4t::run(cpu, bus, 0, 0x42, count_cycles);
    if (out.reason != armv4t::StopReason::SwiReached) {
      state.SkipWithError("loop did not reach its swi");
      return;
    }
    instructions += out.instructions;
  }
  state.counters["guest_ips"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void BM_ArmLoop(benchmark::State& state) { run_loop(state, kArmLoop, false, state.range(0) != 0); }
void BM_ThumbLoop(benchmark::State& state) { run_loop(state, kThumbLoop, true, state.range(0) != 0); }
BENCHMARK(BM_ArmLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

[[maybe_unused]] void run_cartridge(benchmark::State& state, const char* path) {
  armv4t::FlatMemoryBus bus;
  std::string error;
  if (!bus.load_rom_file(path, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    armv4t::FlatMemoryBus fresh = bus;
    armv4t::Cpu cpu;
    const armv4t::CartridgeOutcome out = armv4t::run_until_halt(cpu, fresh, 100000000);
    if (!out.record.present || out.record.failed != 0) {
      state.SkipWithError("cartridge did not pass");
      return;
    }
    instructions += out.run.instructions;
  }
  state.counters["guest_ips"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

#ifdef VANTOR_BENCH_CPU_ARM
void BM_CartridgeCpuArm(benchmark::State& state) { run_cartridge(state, VANTOR_BENCH_CPU_ARM); }
BENCHMARK(BM_CartridgeCpuArm)->Unit(benchmark::kMillisecond);
#endif
#ifdef VANTOR_BENCH_CPU_THUMB
void BM_CartridgeCpuThumb(benchmark::State& state) { run_cartridge(state, VANTOR_BENCH_CPU_THUMB); }
BENCHMARK(BM_CartridgeCpuThumb)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
