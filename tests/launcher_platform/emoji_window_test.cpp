// Colour emoji in the launcher window: rasterised bitmaps added to Dear ImGui 1.86's atlas as
// custom glyphs in the private-use range (16-bit characters reach no further), drawn as text
// and shot; the emoji line has saturated opaque pixels, the plain line none.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <GL/gl.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/automation.h"
#include "platform/emoji.h"
#include "platform/platform_window.h"

namespace vantor::launcher {
namespace {
namespace fs = std::filesystem;

// Puts two rasterised emoji into ImGui's font atlas, draws them in an OpenGL window and judges the
// colours in a screenshot. The order matters: space is reserved before the atlas is built, pixels
// are copied in after that, and the texture is uploaded with the first frame. Once the window is
// closed, the saved PNG is loaded and its pixels are counted by region.
TEST(EmojiWindow, CustomGlyphsDrawInColour) {
    LauncherPlatform p;
    ASSERT_EQ(hux_platform_open(&p, "emoji", 400, 200), 1);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing a settings file.
    io.IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(static_cast<SDL_Window*>(p.window), p.gl_context);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    ImFont* font = io.Fonts->AddFontDefault();

    const std::string seqs[] = {"\xF0\x9F\x98\x80",  // U+1F600
                                "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"};
    EmojiBitmap bitmaps[2] = {};
    int rects[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(emoji_render(seqs[i].data(), seqs[i].size(), 32, &bitmaps[i]), 1);
        // The glyph codes 0xE000 and 0xE001 are the ones the draw call below spells in UTF-8. An
        // advance of the width plus 2 leaves a small gap after each glyph.
        rects[i] = io.Fonts->AddCustomRectFontGlyph(font, ImWchar(0xE000 + i), bitmaps[i].width, bitmaps[i].height,
                                                    float(bitmaps[i].width + 2), ImVec2(0, 0));
    }
    unsigned char* atlas = nullptr;
    int aw = 0, ah = 0;
    // This call builds the atlas, and the reserved rectangles have no position until then. The
    // RGBA form is needed because the emoji bring their own colours.
    io.Fonts->GetTexDataAsRGBA32(&atlas, &aw, &ah);
    for (int i = 0; i < 2; ++i) {
        const ImFontAtlasCustomRect* r = io.Fonts->GetCustomRectByIndex(rects[i]);
        ASSERT_NE(r, nullptr);
        // Copied row by row, since a row of the atlas is aw pixels wide and a row of the bitmap
        // far shorter.
        for (int y = 0; y < bitmaps[i].height; ++y)
            std::memcpy(atlas + (size_t(r->Y + y) * size_t(aw) + r->X) * 4,
                        bitmaps[i].pixels + size_t(y) * size_t(bitmaps[i].width) * 4, size_t(bitmaps[i].width) * 4);
        emoji_bitmap_free(&bitmaps[i]);
    }

    const std::string shot = (fs::temp_directory_path() / ("lplat_emoji_" + std::to_string(::getpid()) + ".png")).string();
    for (int frame = 0; frame < 2; ++frame) {
        SDL_PumpEvents();
        // The first call uploads the font texture, so the emoji pixels must already be in the
        // atlas.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        // Text colour multiplies the texture, so white leaves the emoji colours as they are.
        dl->AddText(font, font->FontSize, ImVec2(10, 20), IM_COL32_WHITE, "\xEE\x80\x80 \xEE\x80\x81");  // U+E000, U+E001
        dl->AddText(font, font->FontSize, ImVec2(10, 120), IM_COL32_WHITE, "plain text line");
        ImGui::Render();
        hux_platform_update_scale(&p);
        glViewport(0, 0, p.drawable_width, p.drawable_height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (frame == 1) {
            // Taken before the swap, after which the contents of the back buffer are undefined.
            ASSERT_EQ(debug_screenshot_png(shot.c_str(), p.drawable_width, p.drawable_height), 1);
        }
        hux_platform_swap(&p);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    hux_platform_close(&p);

    int w = 0, h = 0, comp = 0;
    // Asking for 3 channels drops any alpha and fixes the stride used below at 3 bytes a pixel.
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr);
    fs::remove(shot);
    auto saturated_in = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char* q = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
                if (std::max({q[0], q[1], q[2]}) - std::min({q[0], q[1], q[2]}) > 80) ++n;
            }
        return n;
    };
    // The face in colour on the left; the family (greys in this font) lit on the right.
    int left = 0, right = 0;
    // Rows 20 to 51 are the 32 rows of the emoji line, drawn at y 20. The face is counted by
    // colour spread, the family by brightness, because greys have almost no spread.
    for (int y = 20; y < 52; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* q = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
            const int hi = std::max({q[0], q[1], q[2]}), lo = std::min({q[0], q[1], q[2]});
            if (x < 46 && hi - lo > 80) ++left;
            if (x >= 46 && hi > 60) ++right;
        }
    EXPECT_GT(left, 100);
    EXPECT_GT(right, 100);
    // Rows 110 to 139 surround the plain line at y 120; a coloured pixel there would mean that
    // colour had leaked into ordinary glyphs.
    EXPECT_EQ(saturated_in(110, 140), 0) << "plain text is white on black";
    stbi_image_free(px);
}

}  // namespace
}  // namespace vantor::launcher
