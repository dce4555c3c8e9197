// Fixed-work driver for instruction counts (valgrind --tool=callgrind): renders a number of frames of
// one benchmark scene and exits. Usage:
// bench_ppu_profile <native|extended|typical|typical-extended|shooter|shooter-moving|bitmap|hd|hd-affine> [frames]
// (shooter-moving: the play screen's frames 300..307 in turn)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/video_memory_watch.h"
#include "ppu_scenes.h"

namespace {
// Turns a scene name into a scene and renderer settings, then draws 160 lines and ends the frame
// as often as asked. Margins and internal resolution are set once, before the first line. A still
// scene is built once and redrawn, while the moving one cycles through frames prepared before the
// loop.
bool all_layers(uint32_t, uint32_t, const uint8_t*) { return true; }
}  // namespace

int main(int argc, char** argv) {
    const char* which = argc > 1 ? argv[1] : "native";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 10;
    // Only the prefix is compared, so "typical-extended" picks this scene and also gets the
    // margins below.
    const bool typical = std::strncmp(which, "typical", 7) == 0;
    const bool affine = std::strcmp(which, "hd-affine") == 0;
    const bool shooter = std::strcmp(which, "shooter") == 0;
    const bool moving = std::strcmp(which, "shooter-moving") == 0;
    const bool bitmap = std::strcmp(which, "bitmap") == 0;
    // Names not matched here, such as "native", "hd" or a misspelt one, get the busy scene.
    ppu_bench::Scene s = typical ? ppu_bench::typical_mode0()
                         : shooter ? ppu_bench::shooter_play()
                         : bitmap ? ppu_bench::bitmap_mode3()
                         : affine ? ppu_bench::affine_mode2()
                                  : ppu_bench::busy_mode0();
    gba::GbaPpu p;
    if (std::strstr(which, "extended")) p.set_margins(24, 24, 0, 0);
    if (std::strcmp(which, "hd") == 0 || affine) p.set_internal_resolution(2, all_layers);
    const std::vector<ppu_bench::Scene> play = moving ? ppu_bench::shooter_play_frames() : std::vector<ppu_bench::Scene>{};
    const ppu_bench::RunWatches watches(s);
    unsigned sum = 0;
    for (int f = 0; f < frames; ++f) {
        const ppu_bench::Scene& shown = moving ? play[size_t(f) % play.size()] : s;
        for (uint32_t y = 0; y < 160; ++y)
            p.render_line(y, shown.dispcnt(), shown.io.data(), shown.vram.data(), shown.oam.data(), shown.pal.data());
        p.end_frame();
        // Printing a sum of sampled pixels makes the output depend on the rendering.
        sum += p.present_buffer()[f % 1000];
    }
    std::printf("%s: %d frames (%u)\n", which, frames, sum);
    return 0;
}
