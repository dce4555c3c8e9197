// Colour correction and packing of one presented frame through the prebuilt tables.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/screen_color.h"
#include "still_picture.h"

namespace {

// A picture like a game frame: the still-picture test pattern (edges, every channel level,
// a checkerboard and a colour field). `noise` gives every pixel an unrelated colour instead,
// the worst case for the table reads.
std::vector<uint8_t> frame(int w, int h, bool noise = false) {
    // Only the width is passed on, so the pattern itself has to supply the 160 rows the callers
    // read.
    if (!noise) return vantor::testing::still_picture(w);
    std::vector<uint8_t> px(size_t(w) * h * 3);
    // Neighbouring bytes step by 37 modulo 256 (0, 37, 74), and the shift adds 1 every 128 bytes,
    // so the sequence does not simply repeat every 256: byte 256 is 2, not 0.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 + (i >> 7));
    return px;
}

// Shared body of the packing benchmarks. The picture, the output buffer and the table are made
// before the loop, so only screen_color_pack_frame is timed. `packing` fixes the order the table
// is built for, while `abgr` is the order asked for on each call.
void pack(benchmark::State& state, int32_t profile, int32_t packing, bool abgr, bool noise = false) {
    const int w = int(state.range(0)), h = 160;
    const std::vector<uint8_t> px = frame(w, h, noise);
    std::vector<uint32_t> out(size_t(w) * h);
    vantor::ScreenColorTable table;
    vantor::build_screen_color_table(table, {profile, -1, 0}, packing);
    for (auto _ : state) {
        vantor::screen_color_pack_frame(&table, px.data(), out.data(), w, h, abgr);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are pixels: 240 x 160 makes 38400 per iteration.
    state.SetItemsProcessed(state.iterations() * w * h);
}

void BM_PackFusedClassic(benchmark::State& s) { pack(s, vantor::screen_classic, vantor::packing_argb, false); }
// Differs from BM_PackFusedClassic in the picture alone, so the gap between the two is the cost of
// scattered table reads.
void BM_PackFusedNoise(benchmark::State& s) { pack(s, vantor::screen_classic, vantor::packing_argb, false, true); }
void BM_PackRaw(benchmark::State& s) { pack(s, vantor::screen_raw, vantor::packing_none, false); }
// The table is built for ARGB but ABGR is requested, so the two orders disagree on purpose.
void BM_PackMismatchedOrder(benchmark::State& s) { pack(s, vantor::screen_backlit, vantor::packing_argb, true); }

// Three bytes out per pixel instead of one 32-bit word, hence an output the size of the input.
void BM_ApplyRgb24(benchmark::State& state) {
    const int w = int(state.range(0)), h = 160;
    const std::vector<uint8_t> px = frame(w, h);
    std::vector<uint8_t> out(px.size());
    vantor::ScreenColorTable table;
    vantor::build_screen_color_table(table, {vantor::screen_unlit, -1, 0}, vantor::packing_none);
    for (auto _ : state) {
        vantor::screen_color_apply_rgb24(&table, px.data(), out.data(), w, h);
        benchmark::DoNotOptimize(out.data());
    }
}

// The table is declared inside the loop, so its construction and destruction are part of the
// measured time.
void BM_BuildTable(benchmark::State& state) {
    for (auto _ : state) {
        vantor::ScreenColorTable table;
        vantor::build_screen_color_table(table, {int32_t(state.range(0)), -1, 0}, vantor::packing_argb);
        benchmark::DoNotOptimize(table.packed_lut.get());
    }
}

}  // namespace

// Arg is the picture width: 240 gives 38400 pixels and 288 gives 46080, 1.2 times the work.
BENCHMARK(BM_PackFusedClassic)->Arg(240)->Arg(288)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackFusedNoise)->Arg(240)->Arg(288)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackRaw)->Arg(240)->Arg(288)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackMismatchedOrder)->Arg(240)->Arg(288)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyRgb24)->Arg(240)->Arg(288)->Unit(benchmark::kMicrosecond);
// Arg is the screen profile number here, not a width.
BENCHMARK(BM_BuildTable)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
