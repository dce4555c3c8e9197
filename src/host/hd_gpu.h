// The OpenGL renderer of high-resolution frames: uploads a recorded frame's planes as integer
// textures, caches the affine layers' indexed surfaces as textures and composites every output
// pixel in one fragment program, into an SDL render-target texture. Only on SDL's "opengl"
// renderer; the caller falls back to the CPU rasteriser whenever it refuses or is lost.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "gba/ppu/gba_hd_frame.h"

namespace vantor {

struct HdGpuRenderer;

// The one-pointer box the window keeps the renderer in.
struct HdGpuBox {
    HdGpuRenderer* renderer = nullptr;
    HdGpuBox() = default;
    HdGpuBox(const HdGpuBox&) = delete;
    HdGpuBox& operator=(const HdGpuBox&) = delete;
    ~HdGpuBox();
};

// 256 x 128 RGB bytes, index r5 | g5 << 5 | b5 << 10.
struct HdGradingTable {
    const uint8_t* rgb = nullptr;
    bool disabled = false;
};

bool hd_gpu_create(HdGpuBox& box, SDL_Renderer* renderer, SDL_Texture* texture);
SDL_Texture* hd_gpu_render(HdGpuBox& box, const gba::GbaHighResolutionFrame::DrawFrame& frame,
                           const HdGradingTable* grading = nullptr);
bool hd_gpu_read_back(HdGpuBox& box, std::vector<uint8_t>* out, int32_t* width, int32_t* height);
bool hd_gpu_available(const HdGpuBox& box);
uint32_t hd_gpu_target_width(const HdGpuBox& box);
uint32_t hd_gpu_target_height(const HdGpuBox& box);
void hd_gpu_set_lost(HdGpuBox& box, bool context_gone);
void hd_gpu_destroy(HdGpuBox& box);
void hd_gpu_clear_box(HdGpuBox& box);

// Counters for tests and reports.
uint64_t hd_gpu_frames(const HdGpuBox& box);
uint64_t hd_gpu_surface_uploads(const HdGpuBox& box);
// Whether a frame passes staging (the checks made before any GL call).
bool hd_gpu_stage_check(const HdGpuBox& box, const gba::GbaHighResolutionFrame::DrawFrame& frame);
// Test aid: the texture-size limit used by staging and target sizing.
void hd_gpu_set_limit_for_testing(HdGpuBox& box, uint32_t limit);

}  // namespace vantor
