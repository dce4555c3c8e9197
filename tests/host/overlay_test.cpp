/*
 * Checks that shapes given in logical pixels come out at the right place and size in the drawable,
 * for both the SDL and the ImGui overlay behind the HostOverlay interface. A view fixes the target
 * rectangle and logical size, and an overlay built on it turns each drawing call into geometry.
 * The SDL tests mostly read that geometry from a trace without a renderer; one draws into a
 * surface and reads the pixels back. The ImGui tests look at the vertices added to a draw list,
 * which exists only between the start and end of a frame.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>

#include "host/imgui/imgui_compat.h"
#include "host/overlay_backends.h"

namespace vantor::overlay_detail {
namespace {

// The drawable stays 1040 by 640 while the rectangle varies. A 960 wide picture at four times 240
// leaves (1040 - 960) / 2 = 40 pixels on each side, hence the x of 40 used below.
OverlayView view(int x, int y, int w, int h, int lw = 240, int lh = 160) {
    OverlayView v;
    v.drawable_width = 1040;
    v.drawable_height = 640;
    v.rect_x = x;
    v.rect_y = y;
    v.rect_width = w;
    v.rect_height = h;
    v.logical_width = lw;
    v.logical_height = lh;
    return v;
}

TEST(Overlay, MappingStretchesPositionsPerAxisAndSizesByTheHorizontalFactor) {
    const OverlayView fit = view(40, 0, 960, 640);
    GeometryTrace trace;
    SdlOverlay so(&fit, 1234, nullptr, &trace);
    HostOverlay& o = so;
    float x = 0, y = 0;
    // Both factors are 4 here: 40 + 120 * 4 = 520 and 0 + 80 * 4 = 320. With the flag set to true
    // the point is already in screen pixels and passes unchanged.
    o.map_point(120, 80, false, &x, &y);
    EXPECT_FLOAT_EQ(x, 520);
    EXPECT_FLOAT_EQ(y, 320);
    o.map_point(7, 9, true, &x, &y);
    EXPECT_FLOAT_EQ(x, 7);
    EXPECT_FLOAT_EQ(y, 9);
    o.map_point(1, 1, false, nullptr, nullptr);  // both outputs null: nothing
    // Either output may be null on its own; the other is still filled in.
    o.map_point(120, 80, false, nullptr, &y);
    EXPECT_FLOAT_EQ(y, 320);
    o.fill_rect(0, 0, 10, 10, 3, 0xFFFFFFFFu);
    ASSERT_EQ(trace.calls.size(), 1u);
    EXPECT_FLOAT_EQ(trace.calls[0].w, 40);
    EXPECT_EQ(o.time_ms(), 1234u);
    EXPECT_EQ(o.game_viewport().x, 40);

    const OverlayView stretch = view(0, 0, 1280, 640);
    GeometryTrace t2;
    SdlOverlay ss(&stretch, 0, nullptr, &t2);
    HostOverlay& s = ss;
    // The factors differ: 1280 / 240 = 5.333 across and 640 / 160 = 4 down, so (3, 1) maps to (16,
    // 4). Sizes take the horizontal factor both ways, which makes the height 53.333 and not 40.
    s.map_point(3, 1, false, &x, &y);
    EXPECT_FLOAT_EQ(x, 16);
    EXPECT_FLOAT_EQ(y, 4);
    s.fill_rect(0, 0, 10, 10, 0, 0xFFFFFFFFu);
    EXPECT_NEAR(t2.calls[0].h, 53.333f, 0.001f);

    // A rectangle without width gives no usable factor, and the point becomes 0, 0 without even
    // the offset of 10.
    const OverlayView degenerate = view(10, 10, 0, 640);
    SdlOverlay d(&degenerate, 0, nullptr, nullptr);
    d.map_point(50, 50, false, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(Overlay, SdlSegmentCounts) {
    const OverlayView v = view(0, 0, 240, 160);  // scale 1
    // Filled circles are one call with three vertices per triangle, while outlines and arcs make
    // one call of four vertices per segment. Three points give two lines and one joint, so three
    // calls; one point or a line without length gives none.
    struct C {
        const char* name;
        void (*draw)(HostOverlay&);
        size_t calls;
        int first_vertices;
    } cases[] = {
        {"filled circle r100", [](HostOverlay& o) { o.fill_circle(50, 50, 100, 0xFFFFFFFFu); }, 1, 64 * 3},
        {"filled circle r5", [](HostOverlay& o) { o.fill_circle(50, 50, 5, 0xFFFFFFFFu); }, 1, 12 * 3},
        {"half arc r50", [](HostOverlay& o) { o.draw_arc(50, 50, 50, 2, 0, 0.5f, 0xFFFFFFFFu); }, 25, 4},
        {"tiny arc r50", [](HostOverlay& o) { o.draw_arc(50, 50, 50, 2, 0, 0.05f, 0xFFFFFFFFu); }, 8, 4},
        {"circle outline r200", [](HostOverlay& o) { o.stroke_circle(50, 50, 200, 2, 0xFFFFFFFFu); }, 96, 4},
        {"stroke rect", [](HostOverlay& o) { o.stroke_rect(1, 1, 20, 10, 4, 1, 0xFFFFFFFFu); }, 4, 4},
        {"polyline one point", [](HostOverlay& o) {
             OverlayPoint p{1, 1};
             o.draw_polyline(&p, 1, 2, 0xFFFFFFFFu);
         }, 0, 0},
        {"polyline three points", [](HostOverlay& o) {
             OverlayPoint p[3] = {{0, 0}, {10, 0}, {10, 10}};
             o.draw_polyline(p, 3, 2, 0xFFFFFFFFu);
         }, 3, 4},
        {"zero-length line", [](HostOverlay& o) { o.draw_line(5, 5, 5, 5, 3, 0xFFFFFFFFu); }, 0, 0},
    };
    for (const C& c : cases) {
        GeometryTrace trace;
        SdlOverlay o(&v, 0, nullptr, &trace);
        c.draw(o);
        EXPECT_EQ(trace.calls.size(), c.calls) << c.name;
        // The cases that draw nothing have no first call to look at.
        if (!trace.calls.empty()) {
            EXPECT_EQ(trace.calls[0].vertices, c.first_vertices) << c.name;
        }
    }
    GeometryTrace trace;
    SdlOverlay so(&v, 0, nullptr, &trace);
    HostOverlay& o = so;
    OverlayPoint p[3] = {{0, 0}, {10, 0}, {10, 10}};
    o.draw_polyline(p, 3, 2, 0xFFFFFFFFu);
    // Both lines are drawn before the joint, which puts the joint at index 2.
    EXPECT_EQ(trace.calls[2].vertices, 12 * 3);  // the joint circle at the middle point
    EXPECT_FALSE(o.has_text());
    EXPECT_EQ(o.text_width("anything", 12), 0.0f);
}

TEST(Overlay, SdlPrimitivesReachTheRendererWithAlphaAndAThinLineStaysOnePixel) {
    // In this format red is the lowest byte of the pixel value, the same order as the overlay's
    // colours, so 0x800000FF is red at alpha 0x80.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 240, 160, 32, SDL_PIXELFORMAT_ABGR8888);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(r, nullptr);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    const OverlayView v = view(0, 0, 240, 160);
    SdlOverlay so(&v, 0, r);
    HostOverlay& o = so;
    o.fill_rect(10, 10, 20, 20, 0, 0x800000FFu);     // half-transparent red
    // Centred on 50.5, a line one pixel wide covers exactly 50 to 51, which is column 50.
    o.draw_line(50.5f, 5, 50.5f, 100, 0.2f, 0xFF00FF00u);  // thickness below 1 draws 1 pixel
    // The renderer may hold commands back, so they are carried out before the surface is read.
    SDL_RenderPresent(r);
    // The pitch is in bytes and may include padding, so a quarter of it, not the width, is the
    // step between rows.
    auto px = [&](int x, int y) { return static_cast<uint32_t*>(surface->pixels)[y * (surface->pitch / 4) + x]; };
    EXPECT_NEAR(int(px(15, 15) & 0xFF), 128, 2);
    EXPECT_EQ((px(15, 15) >> 8) & 0xFF, 0u);
    EXPECT_EQ(px(31, 31) & 0xFFFFFF, 0u);
    EXPECT_EQ((px(50, 50) >> 8) & 0xFF, 255u);
    EXPECT_EQ((px(52, 50) >> 8) & 0xFF, 0u);
    // The renderer draws into the surface and so has to go before it.
    SDL_DestroyRenderer(r);
    SDL_FreeSurface(surface);
}

class ImGuiOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither reads nor writes its settings file during the tests.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1040, 640);
        unsigned char* pixels;
        int w, h;
        // Asking for the pixels builds the font atlas, which has to be ready before NewFrame when
        // no rendering backend is there.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        list_ = ImGui::GetBackgroundDrawList();
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext(ctx_);
    }
    ImGuiContext* ctx_ = nullptr;
    // The context owns this list, so it is not freed here and ends with the context.
    ImDrawList* list_ = nullptr;
};

TEST_F(ImGuiOverlayTest, SharesTheMappingAndMeasuresText) {
    const OverlayView v = view(40, 0, 960, 640);
    ImGuiOverlay io(&v, 0, list_);
    HostOverlay& o = io;
    float x, y;
    o.map_point(120, 80, false, &x, &y);
    EXPECT_FLOAT_EQ(x, 520);
    EXPECT_FLOAT_EQ(y, 320);
    const int before = list_->VtxBuffer.Size;
    o.fill_rect(0, 0, 10, 10, 0, 0xFFFFFFFFu);
    ASSERT_EQ(list_->VtxBuffer.Size, before + 4);
    const ImDrawVert* q = &list_->VtxBuffer[before];
    float min_x = 1e9f, max_x = -1e9f;
    // Taking the extremes avoids relying on the order in which ImGui adds the corners.
    for (int i = 0; i < 4; ++i) {
        min_x = std::min(min_x, q[i].pos.x);
        max_x = std::max(max_x, q[i].pos.x);
    }
    EXPECT_FLOAT_EQ(min_x, 40);
    EXPECT_FLOAT_EQ(max_x, 80);  // width 10 becomes 40 drawable pixels
    EXPECT_TRUE(o.has_text());
    EXPECT_EQ(o.text_width("", 12), 0.0f);
    EXPECT_EQ(o.text_width(nullptr, 12), 0.0f);
    const float screen = o.text_width("FPS", 13, true);
    EXPECT_GT(screen, 0.0f);
    // At factor 4 a logical size of 13 / 4 is drawn at 13 screen pixels, and the measured width is
    // divided by 4 again.
    EXPECT_NEAR(o.text_width("FPS", 13.0f / 4.0f, false), screen / 4.0f, 0.01f);  // logical pixels at s = 4
    const int before_poly = list_->VtxBuffer.Size;
    OverlayPoint one{1, 1};
    o.draw_polyline(&one, 1, 1, 0xFFFFFFFFu);
    o.draw_text(0, 0, 10, 0xFFFFFFFFu, "", 1);
    EXPECT_EQ(list_->VtxBuffer.Size, before_poly);
    o.draw_arc(100, 80, 10, 1, 0, 0.5f, 0xFFFFFFFFu);
    EXPECT_GT(list_->VtxBuffer.Size, before_poly);
    // Points left in the path would be joined to the next shape drawn on the same list.
    EXPECT_EQ(list_->_Path.Size, 0);
}

TEST(ImGuiCompat, PrivateUseGlyphsFitSixteenBits) {
    EXPECT_EQ(imgui_compat::private_use_glyph(0xF0000u), ImWchar(0xE000));
    // The offset within the high private range is kept and moved to 0xE000: 0xF0012 - 0xF0000 +
    // 0xE000 = 0xE012. Plain narrowing to 16 bits would leave 0x0012. Other code points stay as
    // they are.
    EXPECT_EQ(imgui_compat::private_use_glyph(0xF0012u), ImWchar(0xE012));
    EXPECT_EQ(imgui_compat::private_use_glyph(0x41u), ImWchar(0x41));
    EXPECT_EQ(sizeof(ImWchar), 2u);
}

}  // namespace
}  // namespace vantor::overlay_detail
