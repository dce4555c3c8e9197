// Picture unit rendering cost on representative scenes. Targets: the typical native mode-0 frame
// (four backgrounds, 128 objects) 60 us, the extended view at 288 pixels within 1.25x native, the
// 2x high-resolution frame 120 us and the 2x frame with both affine layers sampled 700 us.
// Instruction counts (repeatable on a shared machine): bench_ppu_profile under callgrind.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/video_memory_watch.h"
#include "ppu_scenes.h"

namespace {

using ppu_bench::Scene;
using ppu_bench::busy_mode0;
using ppu_bench::typical_mode0;

void BM_TypicalNativeFrame(benchmark::State& st) {
    Scene s = typical_mode0();
    const ppu_bench::RunWatches watches(s);
    gba::GbaPpu p;
    for (auto _ : st) {
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        p.end_frame();
        benchmark::DoNotOptimize(p.present_buffer());
    }
}
BENCHMARK(BM_TypicalNativeFrame)->Unit(benchmark::kMicrosecond);

void BM_TypicalExtendedFrame288(benchmark::State& st) {
    Scene s = typical_mode0();
    gba::GbaPpu p;
    p.set_margins(24, 24, 0, 0);
    for (auto _ : st) {
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        p.end_frame();
        benchmark::DoNotOptimize(p.present_buffer());
    }
}
BENCHMARK(BM_TypicalExtendedFrame288)->Unit(benchmark::kMicrosecond);

// The two scenes of the demo cartridge: a plain bitmap, and two backgrounds with three objects.
void render_frames(benchmark::State& st, const Scene& s) {
    const ppu_bench::RunWatches watches(s);
    gba::GbaPpu p;
    for (auto _ : st) {
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        p.end_frame();
        benchmark::DoNotOptimize(p.present_buffer());
    }
}
void BM_BitmapFrame(benchmark::State& st) { render_frames(st, ppu_bench::bitmap_mode3()); }
BENCHMARK(BM_BitmapFrame)->Unit(benchmark::kMicrosecond);
void BM_TwoLayerFrame(benchmark::State& st) { render_frames(st, ppu_bench::two_layer_mode0()); }
BENCHMARK(BM_TwoLayerFrame)->Unit(benchmark::kMicrosecond);
// The tile-and-sprite bench cartridge's play screen.
void BM_ShooterFrame(benchmark::State& st) { render_frames(st, ppu_bench::shooter_play()); }
BENCHMARK(BM_ShooterFrame)->Unit(benchmark::kMicrosecond);
// The same screen moving: eight consecutive frames in turn (objects, matrices and scrolls change
// every frame, as in the game, so the object lists are rebuilt each frame).
void BM_ShooterPlayFrames(benchmark::State& st) {
    const std::vector<Scene> frames = ppu_bench::shooter_play_frames();
    gba::GbaPpu p;
    size_t f = 0;
    for (auto _ : st) {
        const Scene& s = frames[f++ % frames.size()];
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        p.end_frame();
        benchmark::DoNotOptimize(p.present_buffer());
    }
}
BENCHMARK(BM_ShooterPlayFrames)->Unit(benchmark::kMicrosecond);

void BM_NativeLine(benchmark::State& st) {
    Scene s = busy_mode0();
    std::vector<uint8_t> frame(240 * 160 * 3);
    uint32_t y = 0;
    for (auto _ : st) {
        gba::GbaPpu::render_line_native(frame.data(), y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(),
                                        s.pal.data());
        y = (y + 1) % 160;
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_NativeLine);

void BM_NativeFrame(benchmark::State& st) {
    Scene s = busy_mode0();
    gba::GbaPpu p;
    for (auto _ : st) {
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        p.end_frame();
        benchmark::DoNotOptimize(p.present_buffer());
    }
}
BENCHMARK(BM_NativeFrame)->Unit(benchmark::kMicrosecond);

void BM_ExtendedFrame288(benchmark::State& st) {
    Scene s = busy_mode0();
    gba::GbaPpu p;
    p.set_margins(24, 24, 0, 0);
    for (auto _ : st) {
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        p.end_frame();
        benchmark::DoNotOptimize(p.present_buffer());
    }
}
BENCHMARK(BM_ExtendedFrame288)->Unit(benchmark::kMicrosecond);

bool all_layers(uint32_t, uint32_t, const uint8_t*) { return true; }

void BM_HdFrame2x(benchmark::State& st) {
    Scene s = busy_mode0();
    gba::GbaPpu p;
    p.set_internal_resolution(2, all_layers);
    for (auto _ : st) {
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        p.end_frame();
        benchmark::DoNotOptimize(p.hd_frame->rgb_pixels());
    }
}
BENCHMARK(BM_HdFrame2x)->Unit(benchmark::kMicrosecond);

// Affine mode 2 with both layers sampled at 2x.
void BM_HdAffineFrame2x(benchmark::State& st) {
    Scene s = ppu_bench::affine_mode2();
    gba::GbaPpu p;
    p.set_internal_resolution(2, all_layers);
    for (auto _ : st) {
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
        p.end_frame();
        benchmark::DoNotOptimize(p.hd_frame->rgb_pixels());
    }
}
BENCHMARK(BM_HdAffineFrame2x)->Unit(benchmark::kMicrosecond);

void BM_Advance(benchmark::State& st) {
    gba::GbaPpu p;
    for (auto _ : st) benchmark::DoNotOptimize(p.advance(p.cycles_to_next_event(), 100));
}
BENCHMARK(BM_Advance);

}  // namespace

BENCHMARK_MAIN();
