/*
 * Measures how long it takes to write the emulated machine to a snapshot image and to load it
 * back. Both benchmarks build their machine before the timed loop, with a 32 KiB SRAM backup for
 * argument 0 and a 128 KiB flash backup for argument 1. The load benchmark first serialises its
 * own machine, so the image it reads comes from the same setup.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "persistence/savestate/snapshot.h"

namespace {

struct Live {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
    std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
    explicit Live(bool flash) {
        for (uint32_t i = 0; i < gba::GbaBus::kEwramSize; ++i) bus->ewram[i] = static_cast<uint8_t>(i * 13);
        bus->mapper.configure(nullptr, 0);
        if (flash) bus->backup.configure_flash(131072);
        else bus->backup.configure_sram(32768);
    }
    // The context borrows the bus and picture unit, so it must not outlive this Live.
    SnapshotContext ctx() {
        SnapshotContext c;
        c.bus = bus.get();
        c.ppu = ppu.get();
        c.rom_sha1 = sha1.c_str();
        return c;
    }
};

void BM_SnapshotSerialize(benchmark::State& state) {
    Live live(state.range(0) != 0);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        snapshot_serialize(&out, live.ctx(), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_SnapshotSerialize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SnapshotDeserialize(benchmark::State& state) {
    Live live(state.range(0) != 0);
    std::vector<uint8_t> bytes;
    snapshot_serialize(&bytes, live.ctx(), nullptr);
    std::string err;
    for (auto _ : state) {
        // A failed load stops the run with its message, so failures aren't timed as loads.
        if (!snapshot_deserialize(bytes.data(), bytes.size(), live.ctx(), &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SnapshotDeserialize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
