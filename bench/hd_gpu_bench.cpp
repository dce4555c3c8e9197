// A high-resolution frame at scale 4 (960 x 640) composited by the OpenGL renderer on SDL's
// "opengl" renderer beside the CPU rasteriser, ms per frame. Starts its own Xvfb when no display
// is set (Mesa's software GL there).   bench_hd_gpu [--frames N]
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hd_frames.h"
#include "host/hd_gpu.h"
#include "xvfb_display.h"

// Times one prepared frame through two paths: hd_gpu_render into a texture, and
// rasterize_draw_frame on the CPU. Both run in turn inside the same loop, so their sample lists
// cover the same stretch of the run. The GPU path needs a window, a renderer and a texture before
// hd_gpu_create, and the teardown goes in the reverse order. The samples are sorted at the end so
// that median and p90 can be read by index.
int main(int argc, char** argv) {
    int frames = 60;
    // Arguments are taken as name and value pairs; the bound i + 1 < argc ignores a lone last
    // word.
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
    vantor::testing::XvfbDisplay xvfb;
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        std::string error;
        if (!xvfb.start(&error)) {
            std::fprintf(stderr, "bench_hd_gpu: %s\n", error.c_str());
            return 1;
        }
    }
    SDL_Init(SDL_INIT_VIDEO);
    // The hint has to be set before SDL_CreateRenderer, which reads it to pick the driver.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_Window* w = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    SDL_Renderer* r = w ? SDL_CreateRenderer(w, -1, 0) : nullptr;
    // Each step yields null when the one before failed, so testing t covers window, renderer and
    // texture.
    SDL_Texture* t = r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 4, 4) : nullptr;
    vantor::HdGpuBox box;
    if (!t || !vantor::hd_gpu_create(box, r, t)) {
        std::fprintf(stderr, "bench_hd_gpu: no opengl renderer\n");
        return 1;
    }
    std::mt19937 rng(42);
    std::shared_ptr<const vantor::testing::Surface> s[2] = {vantor::testing::make_surface(rng, 0, 5),
                                                           vantor::testing::make_surface(rng, 1, 7)};
    vantor::testing::FrameOptions o;
    o.scale = 4;
    o.filter = true;
    const auto frame = vantor::testing::make_frame(rng, o, s);
    auto ms = [](auto t0) { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
    std::vector<double> gpu, cpu;
    uint8_t px[3];
    // One pixel is enough to make the read-back wait, and its three RGB24 bytes fill px at a pitch
    // of 3.
    const SDL_Rect one{0, 0, 1, 1};
    for (int i = 0; i < frames; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        SDL_Texture* target = vantor::hd_gpu_render(box, frame);
        // SDL_RenderReadPixels reads the current target, so the rendered texture must be bound
        // first.
        SDL_SetRenderTarget(r, target);
        SDL_RenderReadPixels(r, &one, SDL_PIXELFORMAT_RGB24, px, 3);  // waits for the frame
        SDL_SetRenderTarget(r, nullptr);
        gpu.push_back(ms(t0));
        t0 = std::chrono::steady_clock::now();
        auto rgb = gba::GbaHighResolutionFrame::rasterize_draw_frame(frame);
        // The time is taken while rgb is still in scope, so its destruction is not counted.
        cpu.push_back(ms(t0));
    }
    std::sort(gpu.begin(), gpu.end());
    std::sort(cpu.begin(), cpu.end());
    // With 60 samples the median is index 30 and p90 is index 54.
    std::printf("hd frame 240x160 at scale 4 (960x640), ms per frame: gpu median=%.2f p90=%.2f  cpu median=%.2f p90=%.2f\n",
                gpu[gpu.size() / 2], gpu[gpu.size() * 9 / 10], cpu[cpu.size() / 2], cpu[cpu.size() * 9 / 10]);
    // The box goes first, while the renderer it was created on still exists.
    vantor::hd_gpu_destroy(box);
    SDL_DestroyTexture(t);
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    return 0;
}
