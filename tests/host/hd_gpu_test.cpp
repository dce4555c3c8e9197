// The OpenGL renderer of high-resolution frames on SDL's "opengl" renderer (Mesa's software GL
// under the test's Xvfb): its read-back equals the CPU rasteriser on synthetic frames.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "gba/ppu/gba_hd_frame.h"
#include "hd_frames.h"
#include "host/hd_gpu.h"

namespace vantor {
namespace {

using testing::FrameOptions;
using testing::make_frame;
using testing::make_surface;
using testing::Frame;
using testing::Surface;

// Gives each test a hidden window, a renderer and a small texture. box_ is left empty, so a test
// calls hd_gpu_create itself and can check its result.
class HdGpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // The hint must be set before SDL_CreateRenderer, which reads it when choosing the driver.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver());
        window_ = SDL_CreateWindow("hd-gpu-test", 0, 0, 64, 64, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 4, 4);
        ASSERT_NE(texture_, nullptr);
    }
    // Runs even when SetUp stopped at a failed assertion, hence the null checks. The box goes
    // first, while the renderer and texture it was created with still exist; then the texture,
    // renderer and window, each before what it depends on.
    void TearDown() override {
        hd_gpu_destroy(box_);
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
    }
    // SetUp calls this after construction has finished, so an override in a derived fixture takes
    // effect.
    virtual const char* driver() const { return "opengl"; }
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    HdGpuBox box_;
};

// Renders f on both paths and requires identical bytes, with no tolerance. A failed ASSERT here
// returns from this function only, so the caller's loop goes on to its next case.
void expect_same(HdGpuBox& box, const Frame& f, const char* what) {
    SDL_Texture* target = hd_gpu_render(box, f);
    ASSERT_NE(target, nullptr) << what;
    std::vector<uint8_t> gpu;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(hd_gpu_read_back(box, &gpu, &w, &h)) << what;
    ASSERT_EQ(uint32_t(w), f.width * f.scale);
    ASSERT_EQ(uint32_t(h), f.height * f.scale);
    const std::vector<uint8_t> cpu = gba::GbaHighResolutionFrame::rasterize_draw_frame(f);
    ASSERT_EQ(cpu.size(), gpu.size());
    size_t differ = 0, first = 0;
    // Counts every differing byte but remembers only the first. With three bytes per pixel, byte
    // 1500 is pixel 500, which in a 480-pixel row is x 20, y 1.
    for (size_t i = 0; i < cpu.size(); ++i)
        if (cpu[i] != gpu[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << what << ": first at pixel " << first / 3 << " (x " << (first / 3) % w << ", y "
                          << (first / 3) / w << ") cpu " << int(cpu[first]) << " gpu " << int(gpu[first]);
}

TEST_F(HdGpu, ReadBackEqualsTheCpuRasteriser) {
    ASSERT_TRUE(hd_gpu_create(box_, renderer_, texture_));
    std::mt19937 rng(1234);
    std::shared_ptr<const Surface> s[2] = {make_surface(rng, 0, 5), make_surface(rng, 1, 7)};
    // The options follow the field order of FrameOptions: width, height, scale, wrap, filter,
    // affine, direct_rows, effect. The 288-column case puts 24 extra columns on the left of the
    // 240.
    struct C {
        const char* name;
        FrameOptions o;
    } cases[] = {
        {"alpha blends, clipped affine", {240, 160, 2, false, false, true, true, 1}},
        {"brighten, wrapping affine", {240, 160, 3, true, false, true, true, 2}},
        {"darken, filtered clip", {240, 160, 2, false, true, true, true, 3}},
        {"filtered wrap, wide view", {288, 160, 2, true, true, true, false, 1}},
        {"no effect, no layers", {240, 160, 4, false, false, false, true, 0}},
    };
    // One generator runs through all the cases, so adding or reordering one changes the random
    // frames of those after it.
    for (const C& c : cases) expect_same(box_, make_frame(rng, c.o, s), c.name);
}

TEST_F(HdGpu, SurfacesUploadOnceWhileAliveAndUnusedOnesLeaveTheCache) {
    ASSERT_TRUE(hd_gpu_create(box_, renderer_, texture_));
    std::mt19937 rng(77);
    std::shared_ptr<const Surface> s[2] = {make_surface(rng, 0, 5), make_surface(rng, 1, 7)};
    FrameOptions o;
    const Frame f = make_frame(rng, o, s);
    ASSERT_NE(hd_gpu_render(box_, f), nullptr);
    EXPECT_EQ(hd_gpu_surface_uploads(box_), 2u);
    ASSERT_NE(hd_gpu_render(box_, f), nullptr);
    // The upload count is cumulative: drawing the same frame again leaves it at 2 while the frame
    // count moves on to 2.
    EXPECT_EQ(hd_gpu_surface_uploads(box_), 2u);
    EXPECT_EQ(hd_gpu_frames(box_), 2u);
    // A frame that references other surfaces uploads those; the old ones are evicted, so
    // coming back to them uploads again.
    std::shared_ptr<const Surface> t[2] = {make_surface(rng, 0, 3), make_surface(rng, 1, 3)};
    ASSERT_NE(hd_gpu_render(box_, make_frame(rng, o, t)), nullptr);
    EXPECT_EQ(hd_gpu_surface_uploads(box_), 4u);
    ASSERT_NE(hd_gpu_render(box_, f), nullptr);
    // s and f keep the first pair alive throughout, so the step from 4 to 6 shows that eviction
    // follows what the last frame used and not the surfaces' lifetime.
    EXPECT_EQ(hd_gpu_surface_uploads(box_), 6u);
}

TEST_F(HdGpu, StagingRejectsBadFramesWithoutTouchingGl) {
    ASSERT_TRUE(hd_gpu_create(box_, renderer_, texture_));
    std::mt19937 rng(5);
    std::shared_ptr<const Surface> s[2] = {make_surface(rng, 0, 5), make_surface(rng, 1, 7)};
    FrameOptions o;
    const Frame good = make_frame(rng, o, s);
    // The unspoiled frame has to pass first, so that each refusal below can be put down to the one
    // field changed.
    EXPECT_TRUE(hd_gpu_stage_check(box_, good));
    struct Bad {
        const char* name;
        void (*spoil)(Frame&);
    } bad[] = {
        {"1281 columns", [](Frame& f) { f.width = 1281; }},
        {"865 lines", [](Frame& f) { f.height = 865; }},
        {"scale 1", [](Frame& f) { f.scale = 1; }},
        {"scale 129", [](Frame& f) { f.scale = 129; }},
        {"line count", [](Frame& f) { f.rows.pop_back(); }},
        {"unknown kind", [](Frame& f) { f.rows[1].kind = 3; }},
        {"short direct row", [](Frame& f) { f.rows[5].rgb.pop_back(); }},
        {"brightness 17", [](Frame& f) { f.rows[1].evy = 17; }},
        {"layer 6", [](Frame& f) { f.rows[1].top_row[3].layer = 6; }},
        {"surface missing", [](Frame& f) { f.rows[1].surfaces[0] = nullptr; }},
        {"wrong mode", [](Frame& f) { f.rows[1].layers[0].layer = 1; }},
        {"step too large", [](Frame& f) { f.rows[1].layers[0].pa = 0x8001; }},
        {"reference too far", [](Frame& f) { f.rows[1].layers[0].x0 = (1 << 29) + 1; }},
        {"step change too large", [](Frame& f) { f.rows[1].layers[0].dpc = 0x10000; }},
    };
    for (const Bad& b : bad) {
        // A fresh copy each time keeps the edits from adding up; clearing a surface pointer in the
        // copy leaves the one in good alone.
        Frame f = good;
        b.spoil(f);
        EXPECT_FALSE(hd_gpu_stage_check(box_, f)) << b.name;
        EXPECT_EQ(hd_gpu_render(box_, f), nullptr) << b.name;
    }
    // A refused frame is not a lost renderer: the box stays usable and the refused frames are not
    // counted.
    EXPECT_TRUE(hd_gpu_available(box_));
    EXPECT_EQ(hd_gpu_frames(box_), 0u);
}

// 240 x 160 at scale 16 is 3840 x 2560. Both sides are halved together until they fit in 2048, and
// one halving to 1920 x 1280 is enough, so the 3:2 shape is kept.
TEST_F(HdGpu, TargetHalvesUnderTheLimit) {
    ASSERT_TRUE(hd_gpu_create(box_, renderer_, texture_));
    std::mt19937 rng(9);
    std::shared_ptr<const Surface> s[2] = {make_surface(rng, 0, 5), make_surface(rng, 1, 7)};
    FrameOptions o;
    o.scale = 16;  // 3840 x 2560 requested
    o.affine = false;
    hd_gpu_set_limit_for_testing(box_, 2048);
    ASSERT_NE(hd_gpu_render(box_, make_frame(rng, o, s)), nullptr);
    EXPECT_EQ(hd_gpu_target_width(box_), 1920u);
    EXPECT_EQ(hd_gpu_target_height(box_), 1280u);
}

TEST_F(HdGpu, LostAfterAReleaseAndGoneOnDestroy) {
    ASSERT_TRUE(hd_gpu_create(box_, renderer_, texture_));
    EXPECT_TRUE(hd_gpu_create(box_, renderer_, texture_));  // already there
    // Setting the flag is enough to make the box unavailable, and a read-back then fails without
    // putting anything in px.
    hd_gpu_set_lost(box_, true);
    EXPECT_FALSE(hd_gpu_available(box_));
    std::vector<uint8_t> px;
    EXPECT_FALSE(hd_gpu_read_back(box_, &px, nullptr, nullptr));
    EXPECT_TRUE(px.empty());
}

using GlEnable = void (*)(unsigned);

TEST_F(HdGpu, AGlErrorLeavesItLost) {
    ASSERT_TRUE(hd_gpu_create(box_, renderer_, texture_));
    std::mt19937 rng(3);
    std::shared_ptr<const Surface> s[2] = {make_surface(rng, 0, 5), make_surface(rng, 1, 7)};
    const Frame f = make_frame(rng, FrameOptions{}, s);
    // A good render comes first, so the failure further down can only come from the injected
    // error.
    ASSERT_NE(hd_gpu_render(box_, f), nullptr);
    // An invalid enable in the renderer's context: the next render sees the error.
    ASSERT_EQ(SDL_GL_BindTexture(texture_, nullptr, nullptr), 0);
    SDL_GL_UnbindTexture(texture_);
    // SDL_GL_BindTexture made the renderer's context current, so the function is looked up and
    // called there. Fetching it at run time spares the test from linking to GL.
    auto gl_enable = reinterpret_cast<GlEnable>(SDL_GL_GetProcAddress("glEnable"));
    ASSERT_NE(gl_enable, nullptr);
    // 0xFFFF is no GL capability, so this records GL_INVALID_ENUM (0x500), which stays pending
    // until something calls glGetError.
    gl_enable(0xFFFFu);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(hd_gpu_render(box_, f), nullptr);
    // Ends the capture started just before the render. The text is matched word for word, so a
    // change to the log message must be made here too.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("hd_gpu: render GL error=0x500; portable fallback"),
              std::string::npos);
    EXPECT_FALSE(hd_gpu_available(box_));
    // The loss is permanent: the same frame that drew before is refused, and hd_gpu_create returns
    // false where a live box would give true.
    EXPECT_EQ(hd_gpu_render(box_, f), nullptr);
    EXPECT_TRUE(hd_gpu_create(box_, renderer_, texture_) == false);  // a lost renderer stays in its box
}

// Runs the same set-up on SDL's software renderer, which has no GL context for the box to use.
class HdGpuSoftware : public HdGpu {
protected:
    const char* driver() const override { return "software"; }
};

TEST_F(HdGpuSoftware, RefusedOnAnotherRenderer) {
    // The refusal leaves a box that can still be queried, reporting a target width of 0, and that
    // TearDown can still destroy.
    EXPECT_FALSE(hd_gpu_create(box_, renderer_, texture_));
    EXPECT_FALSE(hd_gpu_available(box_));
    EXPECT_EQ(hd_gpu_target_width(box_), 0u);
}

}  // namespace
}  // namespace vantor
