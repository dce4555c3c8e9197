// The rows, captions and panels that only other consoles' hosts ask for, each drawn by the real
// loop on a real window (Xvfb, Mesa) from a host descriptor that offers it: every case checks a
// known colour inside the rectangle the widget recorder gave the row (glyphs of its label in the
// theme colour the page draws it with), and what must be absent or disabled. Each shot is kept
// as a PNG in the test's temporary folder.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loop_shot.h"
#include "test_host/fake_mods.h"
#include "test_host/fake_netplay.h"
#include "test_host/host_offers.h"
#include "page_frames.h"
#include "shell/backend_loop.h"
#include "shell/pages.h"
#include "shell/shell_services.h"
#include "shell/widgets.h"

using namespace vantor::launcher;
namespace th = vantor::launcher::online::test_host;

namespace {

constexpr int kW = 1280, kH = 1040;

struct Shot : shell_test::LoopShot {
    // Pixels of the rectangle within `tolerance` of `colour` (0..1 channels) per channel.
    int count_near(const UiRecordEntry& e, const float* colour, int tolerance = 36) const {
        int n = 0;
        for (int y = int(e.y0); y < int(e.y1); ++y)
            for (int x = int(e.x0); x < int(e.x1); ++x) {
                const uint8_t* p = at(float(x), float(y));
                bool near = true;
                for (int c = 0; c < 3; ++c) near = near && std::abs(int(p[c]) - int(std::lround(colour[c] * 255))) <= tolerance;
                n += near;
            }
        return n;
    }
    void save(const std::string& name) const {
        const std::string path = ::testing::TempDir() + name + ".png";
        stbi_flip_vertically_on_write(1);
        stbi_write_png(path.c_str(), width, height, 4, px.data(), width * 4);
        stbi_flip_vertically_on_write(0);
    }
};

// One expectation about the shot: the recorded widget (kind, label) is present with at least
// `pixels` pixels of `colour` inside its rectangle (colour < 0: no pixel check), optionally drawn
// disabled; or, with `absent`, no such widget was drawn.
struct Expect {
    const char* kind;
    std::string label;
    int colour = -1;
    int pixels = 6;
    int disabled = -1;  // -1 either, 0 enabled, 1 disabled
    bool absent = false;
};
Expect absent(const char* kind, std::string label) { return Expect{kind, std::move(label), -1, 0, -1, true}; }

struct HostRun {
    std::unique_ptr<shell_test::pages::Host> host;
    LauncherModel* m = nullptr;
    std::unique_ptr<th::FakeLobbyServer> server;
    std::unique_ptr<th::FakeNetplay> netplay;
    LauncherPlatformProfile profile_copy{};
};

struct Case {
    const char* name;
    const char* platform;
    const char* id;
    std::function<void(CorvaneLauncherCHost&)> host;
    std::function<void(HostRun&)> model;
    std::vector<Expect> expect;
};

void check(const Shot& s, const LauncherTheme& theme, const Case& c) {
    for (const Expect& e : c.expect) {
        const UiRecordEntry* r = s.find(e.kind, e.label);
        if (e.absent) {
            EXPECT_EQ(r, nullptr) << c.name << ": " << e.kind << " '" << e.label << "' drawn";
            continue;
        }
        ASSERT_NE(r, nullptr) << c.name << ": no " << e.kind << " '" << e.label << "'";
        EXPECT_LT(r->y1, float(kH)) << c.name << ": " << e.label << " below the window";
        if (e.disabled >= 0) {
            EXPECT_EQ(r->disabled, e.disabled == 1) << c.name << ": " << e.label;
        }
        if (e.colour >= 0) {
            EXPECT_GE(s.count_near(*r, theme.colours[e.colour]), e.pixels)
                << c.name << ": " << e.label << " has too few pixels of colour " << e.colour << " in (" << r->x0 << ","
                << r->y0 << ")-(" << r->x1 << "," << r->y1 << ")";
        }
    }
}

Shot run(const Case& c, HostRun& st, int frame = 6) {
    st.host = std::make_unique<shell_test::pages::Host>(c.platform, c.id);
    if (c.host) c.host(st.host->h);
    st.host->theme = LauncherTheme{};
    launcher_build_theme(launcher_theme_id_for_platform(c.id), &st.host->theme);
    st.m = st.host->init();
    if (c.model) c.model(st);
    Shot shot;
    static_cast<shell_test::LoopShot&>(shot) = shell_test::shoot_loop(st.m, st.host->theme, kW, kH, frame);
    shot.save(c.name);
    return shot;
}

// Each case shot in a window of its own and checked.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        HostRun st;
        const Shot s = run(c, st);
        ASSERT_EQ(s.px.size(), size_t(kW) * kH * 4) << "no picture: " << SDL_GetError();
        check(s, st.host->theme, c);
    }
}

// The netplay table over a scripted lobby server on 127.0.0.1, with `script` run on the server.
void with_netplay(HostRun& st, const std::function<void(th::FakeLobbyServer&)>& script) {
    st.server = std::make_unique<th::FakeLobbyServer>();
    std::string error;
    ASSERT_TRUE(st.server->start(&error)) << error;
    script(*st.server);
    st.netplay = th::make_fake_netplay();
    st.netplay->server_url = st.server->url();
    st.netplay->ops.connect(st.netplay->ops.ctx);
    st.m->host.netplay_enabled = 1;
    st.m->host.netplay_ops = &st.netplay->ops;
    st.m->netplay_available = 1;
}

template <typename R>
std::vector<uint8_t> bytes_of(const R& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
}

const char* const kShortcuts[] = {"Rewind", "Fast-forward"};

// Writes a 4 x 6 TGA cover (uncompressed, 24-bit) of one colour.
void write_cover(const std::filesystem::path& path, uint8_t r, uint8_t g, uint8_t b) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 6, 0, 24, 0x20};
    f.write(reinterpret_cast<const char*>(header), sizeof header);
    for (int i = 0; i < 24; ++i) {
        const char bgr[3] = {char(b), char(g), char(r)};
        f.write(bgr, 3);
    }
}

// The loop's picture loader for the test (the platform layer's is not part of this build).
ShellTexture load_texture(const char* path) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path, &w, &h, &n, 4);
    if (!px) return ShellTexture();
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    stbi_image_free(px);
    ShellTexture t;
    t.id = id;
    t.width = w;
    t.height = h;
    return t;
}

// The same, finding the program's own pictures ("assets/img/...") in the build's asset folder.
ShellTexture load_texture_or_asset(const char* path) {
    ShellTexture t = load_texture(path);
    const char* at = std::strstr(path, "assets/img/");
    if (!t.id && at) t = load_texture((std::string(VANTOR_ASSETS_DIR "/img/") + (at + 11)).c_str());
    return t;
}

// The most common colour of a picture's opaque pixels (0..1 channels).
bool dominant_colour(const std::string& path, float out[3]) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!px) return false;
    std::map<uint32_t, int> seen;
    for (int i = 0; i < w * h; ++i)
        if (px[i * 4 + 3] == 255) ++seen[uint32_t(px[i * 4]) << 16 | uint32_t(px[i * 4 + 1]) << 8 | px[i * 4 + 2]];
    stbi_image_free(px);
    if (seen.empty()) return false;
    auto best = seen.begin();
    for (auto it = seen.begin(); it != seen.end(); ++it)
        if (it->second > best->second) best = it;
    for (int c = 0; c < 3; ++c) out[c] = float((best->first >> (16 - 8 * c)) & 0xFF) / 255.0f;
    return true;
}

}  // namespace

// The display page's full layout: Renderer, Internal resolution, FMV filtering locked to
// "Nearest" while antialiasing is off, Frame interpolation with its Presentation target, the
// VSync mode combo with VRR, "HD textures" with the pack's folder name, the render-thread rows with
// the two that need "Render thread" disabled, and the aspect row's "EXPERIMENTAL" tag; the audio
// page's "High-quality SPU".
TEST(HostRowsWindow, SettingsPageRows) {
    const std::vector<Case> cases = {
        {"display_full", "PLAYSTATION", "psx",
         [](CorvaneLauncherCHost& h) {
             th::offer_full_display(h);
             h.high_quality_spu_available = 1;
         },
         [](HostRun& st) {
             st.m->screen = 1;
             st.m->settings.renderer_index = 1;
             st.m->settings.antialiasing = 0;
             st.m->settings.frame_interpolation = 1;
             st.m->settings.render_thread = 0;
             std::snprintf(st.m->settings.hd_texture_dir, sizeof st.m->settings.hd_texture_dir, "%s", "/packs/Crisp Pack");
         },
         {{"label", "Renderer", kColMutedText},
          {"combo", "##renderer"},
          {"label", "Internal resolution", kColMutedText},
          {"combo", "##internal_resolution"},
          {"label", "FMV filtering", kColMutedText},
          {"button", "Nearest", -1, 0, 1},
          {"label", "Frame interpolation", kColMutedText},
          {"label", "Presentation target", kColMutedText},
          {"combo", "##vsync_mode"},
          absent("checkbox", "##vsync"),
          {"checkbox", "HD textures", kColText},
          {"text", "Crisp Pack", kColMutedText},
          {"label", "Render thread", kColMutedText},
          {"checkbox", "##present_thread", -1, 0, 1},
          {"checkbox", "##frame_generation", -1, 0, 1},
          {"text", "EXPERIMENTAL", kColWarning},
          {"label", "High-quality SPU", kColMutedText},
          {"checkbox", "##spuhq"}}},
        // With the threads on and antialiasing on: the filter's own name, Smooth motion enabled,
        // and a host without the frame-generation choice has no Smooth motion.
        {"display_threads_on", "PLAYSTATION", "psx",
         [](CorvaneLauncherCHost& h) {
             th::offer_full_display(h);
             h.frame_generation_choice = 0;
         },
         [](HostRun& st) {
             st.m->screen = 1;
             st.m->settings.renderer_index = 1;
             st.m->settings.antialiasing = 4;
             st.m->settings.render_thread = 1;
         },
         {{"checkbox", "##present_thread", -1, 0, 0},
          absent("checkbox", "##frame_generation"),
          absent("button", "Nearest"),
          absent("label", "Presentation target"),
          {"text", "(none selected)", kColMutedText}}},
        // Frame interpolation is hidden on the software renderer; "Linear filtering" on a host that hides it.
        {"display_software", "PLAYSTATION", "psx",
         [](CorvaneLauncherCHost& h) {
             th::offer_full_display(h);
             h.hide_linear_filter = 1;
         },
         [](HostRun& st) {
             st.m->screen = 1;
             st.m->settings.renderer_index = 0;
         },
         {absent("label", "Frame interpolation"), absent("label", "Linear filtering"), absent("label", "Render thread")}},
        // Supersampling where the host offers internal resolution without presets; the audio
        // buffer's diagnostics option with the PS1 low-latency feature on.
        {"display_supersampling", "PLAYSTATION", "psx",
         [](CorvaneLauncherCHost& h) {
             h.internal_resolution_available = 1;
             h.mod_provider = &th::make_fake_mod_catalog({"low-latency-audio"})->provider;
         },
         [](HostRun& st) { st.m->screen = 1; },
         {{"label", "Supersampling", kColMutedText},
          absent("label", "Internal resolution"),
          {"label", "Audio Buffer"},  // disabled: no accepted disc, so mods cannot change
          {"checkbox", "Show audio diagnostics"}}},
    };
    run_cases(cases);
}

// The launcher frame's texts: the Credits button and screen from the descriptor, the lobby
// room's caption counting the enabled features, and the two BIOS prompts.
TEST(HostRowsWindow, FrameTexts) {
    const std::vector<Case> cases = {
        {"credits", "GAME BOY ADVANCE", "gba",
         [](CorvaneLauncherCHost& h) { h.credits_text = "Made by the test host team."; },
         [](HostRun& st) { st.m->screen = 6; },
         {{"text", "Made by the test host team.", kColText}, {"header", "CREDITS", kColHeading}}},
        {"credits_button", "GAME BOY ADVANCE", "gba",
         [](CorvaneLauncherCHost& h) { h.credits_text = "Made by the test host team."; }, nullptr,
         {{"button", "Credits", kColText}}},
        {"no_credits_button", "GAME BOY ADVANCE", "gba", nullptr, nullptr, {absent("button", "Credits")}},
        {"lobby_caption", "GAME BOY ADVANCE", "gba",
         [](CorvaneLauncherCHost& h) { h.mod_provider = &th::make_fake_mod_catalog({"split-timer", "big-head"})->provider; },
         [](HostRun& st) {
             with_netplay(st, [](th::FakeLobbyServer& s) { s.set_value("in_lobby", 1); });
             st.m->screen = 7;
         },
         {{"text", "Mods: Speedrun Timer +1 more", kColHeading, 20}}},
        {"lobby_caption_one", "GAME BOY ADVANCE", "gba",
         [](CorvaneLauncherCHost& h) { h.mod_provider = &th::make_fake_mod_catalog({"big-head"})->provider; },
         [](HostRun& st) {
             with_netplay(st, [](th::FakeLobbyServer& s) { s.set_value("in_lobby", 1); });
             st.m->screen = 7;
         },
         {{"text", "Mods: Big Head Mode", kColHeading, 20}}},
        {"bios_not_ready", "PLAYSTATION", "psx", nullptr,
         [](HostRun& st) {
             std::snprintf(st.m->settings.bios_path, sizeof st.m->settings.bios_path, "%s", "/bios/scph5501.bin");
             std::snprintf(st.m->bios_message, sizeof st.m->bios_message, "%s", "This BIOS is not built in.");
             st.m->bios_play_prompt_open = 1;
         },
         {{"text", "Current selection:", kColMutedText},
          {"text", "/bios/scph5501.bin", kColText},
          {"text", "This BIOS is not built in.", kColWarning}}},
        {"switch_bios", "PLAYSTATION", "psx", nullptr,
         [](HostRun& st) { st.m->switch_bios_prompt_open = 1; },
         {{"text", "Selected: OpenBIOS", kColMutedText},
          {"text",
           "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
           "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this "
           "\xE2\x80\x94 use Use OpenBIOS instead.",
           kColText}}},
    };
    run_cases(cases);
}

// The two BIOS prompts reached as a player reaches them, on a host whose build has no retail BIOS
// compiled in: choosing a BIOS file opens "Switch BIOS?" with that file pending; with such a BIOS
// selected and a ROM loaded, a click on PLAY opens "BIOS not ready to Play" with the selection.
TEST(HostRowsWindow, BiosPromptsReached) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "unbuilt_bios";
    std::filesystem::create_directories(dir);
    const std::string bios = (dir / "retail.bin").native(), rom = (dir / "game.gba").native();
    std::ofstream(bios, std::ios::binary) << std::string(16384, '\x5A');
    std::ofstream(rom, std::ios::binary) << std::string(4096, '\x00');
    struct Row {
        const char* name;
        bool click_play;
        std::vector<Expect> expect;
    };
    const std::vector<Row> rows = {
        {"switch_bios_reached", false,
         {{"text", "Selected:", kColMutedText},
          {"text", bios, kColText},
          {"text", th::kUnbuiltBiosMessage, kColWarning},
          {"button", "Use OpenBIOS", kColText},
          absent("text", "Current selection:")}},
        {"bios_not_ready_reached", true,
         {{"text", "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
                   "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.",
           kColText},
          {"text", "Current selection:", kColMutedText},
          {"text", bios, kColText},
          {"button", "Use OpenBIOS", kColText},
          absent("text", "Selected:")}},
    };
    for (const Row& row : rows) {
        HostRun st;
        st.host = std::make_unique<shell_test::pages::Host>("GAME BOY ADVANCE", "gba");
        th::offer_unbuilt_bios(st.host->h);
        launcher_build_theme(launcher_theme_id_for_platform("gba"), &st.host->theme);
        st.m = st.host->init();
        LauncherModel* m = st.m;
        if (row.click_play) {
            std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", bios.c_str());
            launcher_check_bios(m);
            launcher_identify_rom(m, rom.c_str());
            ASSERT_TRUE(launcher_play_needs_bios_action(m)) << "PLAY would not ask about the BIOS";
        } else {
            launcher_import_bios(m, bios.c_str());
        }
        ASSERT_EQ(m->bios_play_prompt_open, 0) << row.name;
        // PLAY's rectangle from frame 3; the pointer moves there, the press goes through SDL's
        // queue on frame 5 and the release is the pointer's real state on the next frame.
        std::vector<UiRecordEntry> before;
        shell_test::loop_frame_hook() = [&](int frame, LauncherModel*) {
            if (!row.click_play) return;
            if (frame == 3) before = ui_recorded();
            const UiRecordEntry* b = nullptr;
            for (const UiRecordEntry& e : before)
                if (e.kind == "play_button") b = &e;
            if (!b) return;
            const int x = int((b->x0 + b->x1) / 2), y = int((b->y0 + b->y1) / 2);
            if (frame == 3) SDL_WarpMouseInWindow(SDL_GL_GetCurrentWindow(), x, y);
            if (frame == 5) {
                SDL_Event ev{};
                ev.type = SDL_MOUSEBUTTONDOWN;
                ev.button.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
                ev.button.button = SDL_BUTTON_LEFT;
                ev.button.state = SDL_PRESSED;
                ev.button.clicks = 1;
                ev.button.x = x;
                ev.button.y = y;
                SDL_PushEvent(&ev);
            }
        };
        Shot shot;
        static_cast<shell_test::LoopShot&>(shot) = shell_test::shoot_loop(m, st.host->theme, kW, kH, 10);
        shell_test::loop_frame_hook() = nullptr;
        shot.save(row.name);
        ASSERT_EQ(shot.px.size(), size_t(kW) * kH * 4) << "no picture: " << SDL_GetError();
        if (row.click_play) ASSERT_FALSE(before.empty()) << "no PLAY button";
        EXPECT_NE(m->action, 1) << row.name << ": PLAY launched with an unprepared BIOS";
        check(shot, st.host->theme, Case{row.name, "GAME BOY ADVANCE", "gba", nullptr, nullptr, row.expect});
    }
}

// The dashboard's controller and pak tiles: "PLAYER %d / NETPLAY" with the seat the settled
// match gives, the tile hidden by the host, and the Transfer Pak body of a described cartridge
// and of an empty pak.
TEST(HostRowsWindow, ControllerAndPakTiles) {
    const std::vector<Case> cases = {
        {"netplay_seat", "GAME BOY ADVANCE", "gba", nullptr,
         [](HostRun& st) {
             with_netplay(st, [](th::FakeLobbyServer& s) {
                 CorvaneLauncherCMatch match{};
                 match.valid = 1;
                 match.local_slot = 2;
                 s.set_records("match", {bytes_of(match)});
             });
         },
         {{"header", "PLAYER 3 / NETPLAY", kColHeading}}},
        {"hidden_tile", "GAME BOY ADVANCE", "gba", [](CorvaneLauncherCHost& h) { h.hide_controller_tile = 1; }, nullptr,
         {absent("header", "PLAYER 1"), absent("button", "Configure")}},
        {"transfer_pak", "NINTENDO 64", "n64",
         [](CorvaneLauncherCHost& h) {
             h.transfer_pak_support = 1;
             h.controller_pak_max = 4;
             h.player_count = 2;
         },
         [](HostRun& st) {
             LauncherModel* m = st.m;
             std::snprintf(m->settings.transfer_pak_rom[0], 512, "%s", "/carts/red.gb");
             m->settings.controller_pak_kind[0] = 1;
             m->settings.controller_pak_kind[1] = 1;
             CorvaneLauncherCTransferPakInfo info{};
             std::snprintf(info.name, sizeof info.name, "%s", "POKEMON RED");
             std::snprintf(info.save_summary, sizeof info.save_summary, "%s", "32 KiB");
             std::snprintf(info.identifier, sizeof info.identifier, "%s", "A1");
             info.kind = 1;
             std::memcpy(m->transfer_pak_info[0], &info, sizeof info);
             m->transfer_pak_info_valid[0] = 1;
         },
         {{"text", "POKEMON RED", kColText},
          {"text", "32 KiB  \xC2\xB7  ID A1", kColMutedText},
          {"cart", "1"},
          {"text", "Empty", kColMutedText},
          {"text", "No cartridge", kColMutedText},
          {"cart", "0"}}},
    };
    run_cases(cases);
}

// Player 1's Transfer Pak card, drawn by the controller tile beside the player card and by the
// dashboard's pak tile: each card is a window of its own at its own place (one card drawn into
// another doubles its height and clips its title and buttons), with its title, its Insert button
// and its cartridge picture inside the rectangle the recorder gave them.
TEST(HostRowsWindow, TransferPakCardsDrawnOnce) {
    struct Row {
        const char* kind;
        const char* label;
        int colour;        // theme colour of the glyphs, or -1 for the cartridge picture's own colour
        int copies;        // cards that draw this widget: the controller tile's and the pak tile's
    };
    const Row rows[] = {
        {"header", "PLAYER 1 - TRANSFER PAK", kColHeading, 2},
        {"button", "Insert cartridge...", kColText, 2},
        {"text", "Empty", kColMutedText, 2},
        {"cart", "0", -1, 2},
    };
    float cart_colour[3];
    ASSERT_TRUE(dominant_colour(VANTOR_ASSETS_DIR "/img/cart_empty.tga", cart_colour)) << "no cart_empty.tga drawn";
    const Case c{"transfer_pak_player1", "NINTENDO 64", "n64",
                 [](CorvaneLauncherCHost& h) {
                     h.transfer_pak_support = 1;
                     h.controller_pak_max = 4;
                     h.player_count = 2;
                 },
                 [](HostRun& st) { st.m->settings.controller_pak_kind[0] = 1; }, {}};
    shell_test::loop_services().texture_from_file = load_texture_or_asset;
    HostRun st;
    const Shot s = run(c, st);
    ASSERT_EQ(s.px.size(), size_t(kW) * kH * 4) << "no picture: " << SDL_GetError();
    // The player card's last row: the pak tile's card starts below the controller tile.
    const UiRecordEntry* combo = s.find("combo", "Transfer Pak");
    ASSERT_NE(combo, nullptr);
    for (const Row& r : rows) {
        std::vector<const UiRecordEntry*> seen;
        for (const UiRecordEntry& e : s.rec)
            if (e.kind == r.kind && e.label == r.label) seen.push_back(&e);
        ASSERT_EQ(int(seen.size()), r.copies) << r.kind << " '" << r.label << "'";
        for (size_t i = 0; i < seen.size(); ++i) {
            const UiRecordEntry& e = *seen[i];
            EXPECT_GT(e.x1 - e.x0, 0) << r.label << " #" << i << " clipped away";
            EXPECT_GE(s.count_near(e, r.colour >= 0 ? st.host->theme.colours[r.colour] : cart_colour, 24), 6)
                << r.label << " #" << i << " not drawn in (" << e.x0 << "," << e.y0 << ")-(" << e.x1 << "," << e.y1 << ")";
            if (i > 0) EXPECT_GT(e.y0, combo->y1) << r.label << " #" << i << " drawn inside the controller tile";
            for (size_t j = 0; j < i; ++j) {
                const UiRecordEntry& o = *seen[j];
                const bool overlap = e.x0 < o.x1 && o.x0 < e.x1 && e.y0 < o.y1 && o.y0 < e.y1;
                EXPECT_FALSE(overlap) << r.label << " drawn twice at (" << e.x0 << "," << e.y0 << ")";
            }
        }
    }
}

// The Assist Tools table on psx with player 1 on a connected gamepad: a single-button shortcut
// shows "select + " and the Select hint; the controller page's shortcut section shows both too.
TEST(HostRowsWindow, AssistShortcutHint) {
    static ShellGamepad pad;
    pad.instance = 7;
    auto refresh = [](int) {
        g_launcher_gamepad_list[0] = pad;
        return 1;
    };
    shell_test::loop_services().gamepads_refresh = refresh;
    const char* hint = "Single-button shortcuts fire with Select held; capture two buttons together for a chord without Select.";
    auto host = [](CorvaneLauncherCHost& h) {
        h.assist_tools_available = 1;
        h.shortcut_names = kShortcuts;
        h.shortcut_count = 2;
    };
    auto pads = [](HostRun& st) {
        st.m->settings.player_source[0] = 2;
        st.m->player_pad_index[0] = 7;
        st.m->settings.shortcut_pads[0] = 12;
        st.m->settings.shortcut_pads[1] = 1000 + (1 << 9) + (1 << 10);
    };
    const std::vector<Case> cases = {
        {"assist_hint", "PLAYSTATION", "psx", host,
         [&](HostRun& st) {
             pads(st);
             st.m->screen = 5;
         },
         {{"text", hint, kColMutedText}}},
        {"assist_chords_only", "PLAYSTATION", "psx", host,
         [&](HostRun& st) {
             pads(st);
             st.m->settings.shortcut_pads[0] = 1000 + 3;
             st.m->screen = 5;
         },
         {absent("text", hint)}},
        {"controller_page_hint", "PLAYSTATION", "psx", host,
         [&](HostRun& st) {
             pads(st);
             st.m->screen = 2;
             st.m->controller_player = 0;
         },
         {{"text", hint, kColMutedText}}},
    };
    for (const Case& c : cases) {
        HostRun st;
        const Shot s = run(c, st);
        ASSERT_EQ(s.px.size(), size_t(kW) * kH * 4) << "no picture: " << SDL_GetError();
        check(s, st.host->theme, c);
        if (std::string(c.name) != "assist_chords_only") {
            bool prefixed = false;
            for (const UiRecordEntry& e : s.rec) prefixed |= e.kind == "button" && e.label.rfind("select + ", 0) == 0;
            EXPECT_TRUE(prefixed) << c.name << ": no \"select + \" pad button";
        }
    }
    shell_test::loop_services() = ShellWindowServices{};
}

// The disc layout: verdict header, "Tracks" with the host's track check and its issue line, the
// numbered " / SBI" browse button of a disc set, the note and built-in button without a desktop
// picker, the region checklist of CD-i, the disc-locked text, and the whole MSU-1 offer.
TEST(HostRowsWindow, DiscLayout) {
    shell_test::TempDir dir;
    static std::string disc1, disc2;
    disc1 = (dir.path / "Game (Disc 1).cue").native();
    disc2 = (dir.path / "Game (Disc 2).cue").native();
    static CorvaneLauncherCDisc discs[2];
    discs[0] = {1, "Disc 1", disc1.c_str()};
    discs[1] = {2, "Disc 2", disc2.c_str()};
    auto loaded = [](HostRun& st) {
        LauncherModel* m = st.m;
        m->rom_loaded = 1;
        std::snprintf(m->rom_path, sizeof m->rom_path, "%s", disc1.c_str());
        CorvaneLauncherCDiscInfo& d = m->disc_info;
        std::snprintf(d.serial, sizeof d.serial, "%s", "SLUS-00001");
        std::snprintf(d.region, sizeof d.region, "%s", "NTSC-U");
        d.header_ok = 1;
        d.verdict = 2;
        d.track_count = 3;
        d.tracks_ok = 0;
        std::snprintf(d.detail, sizeof d.detail, "%s", "Track 3 is shorter than its cue sheet says.");
    };
    const std::vector<Case> cases = {
        {"disc_set", "PLAYSTATION", "psx",
         [](CorvaneLauncherCHost& h) {
             h.discs = discs;
             h.disc_count = 2;
             h.disc_tracks_available = 1;
             h.import_sbi = [](const char*, const char*, char*, int32_t, char*, int32_t) { return 0; };
         },
         loaded,
         {{"text", "Disc verified (warnings)", kColWarning},
          {"text", "Tracks", kColMutedText},
          {"text", "3", kColText},
          {"text", "Track 3 is shorter than its cue sheet says.", kColWarning},
          {"button", "Browse For ROM 1 / SBI", kColText},
          {"text", "No desktop file picker (zenity/kdialog) found.", kColMutedText},
          {"button", "Browse For ROM (built-in)", kColText},
          {"combo", "##disc_selection"}}},
        {"disc_region", "PHILIPS CD-I", "cdi", [](CorvaneLauncherCHost& h) { h.content_locked = 1; }, loaded,
         {{"text", "Disc image", kColMutedText},
          {"text", "Matches", kColText},
          absent("text", "ISO header"),
          absent("text", "Tracks"),
          {"text", "This disc was chosen before the game started. To change it, quit and start again."},
          absent("button", "Browse For ROM")}},
        {"msu1_offer", "PLAYSTATION", "psx", [](CorvaneLauncherCHost& h) { h.msu1_offer_text = "Patch the soundtrack in."; },
         [](HostRun& st) { st.m->msu1_offer_open = 1; },
         {{"panel", "msu1_patch_block", kColWarning, 40},
          {"text", "MSU-1 patch available", kColWarning},
          {"text", "Patch the soundtrack in.", kColMutedText},
          {"button", "Patch ROM", kColText},
          {"button", "Skip (Play Unpatched)", kColText}}},
    };
    run_cases(cases);
}

// The disc header's verdict icon: the program's warning icon drawn before "Disc verified
// (warnings)", its own colour inside the recorded rectangle.
TEST(HostRowsWindow, DiscVerdictIcon) {
    float warn[3];
    ASSERT_TRUE(dominant_colour(VANTOR_ASSETS_DIR "/img/verdict_warn.tga", warn));
    shell_test::loop_services().texture_from_file = load_texture_or_asset;
    HostRun st;
    const Case c{"disc_verdict_icon", "PLAYSTATION", "psx", nullptr,
                 [](HostRun& r) {
                     r.m->rom_loaded = 1;
                     std::snprintf(r.m->rom_path, sizeof r.m->rom_path, "%s", "/discs/game.cue");
                     r.m->disc_info.verdict = 2;
                 },
                 {}};
    const Shot s = run(c, st);
    shell_test::loop_services() = ShellWindowServices{};
    ASSERT_EQ(s.px.size(), size_t(kW) * kH * 4) << "no picture: " << SDL_GetError();
    const UiRecordEntry* icon = s.find("verdict", "Disc verified (warnings)");
    ASSERT_NE(icon, nullptr) << "no verdict icon";
    EXPECT_GE(s.count_near(*icon, warn, 24), int((icon->x1 - icon->x0) * (icon->y1 - icon->y0) / 8));
}

// A disc with two covers in the host's artwork folder: the cover is a button that opens the
// "Cover gallery" modal with the shown cover enlarged (a click through SDL's event queue).
TEST(HostRowsWindow, CoverGalleryEnlarges) {
    shell_test::TempDir dir;
    write_cover(dir.path / "artwork" / "SLUS-00001" / "front.tga", 250, 20, 20);
    write_cover(dir.path / "artwork" / "SLUS-00001" / "back.tga", 20, 250, 20);
    static std::string folder;
    folder = dir.path.native();
    HostRun st;
    st.host = std::make_unique<shell_test::pages::Host>("PLAYSTATION", "psx");
    st.host->h.content_folder = folder.c_str();
    launcher_build_theme(kThemePlayStation, &st.host->theme);
    st.m = st.host->init();
    std::snprintf(st.m->disc_info.serial, sizeof st.m->disc_info.serial, "%s", "SLUS-00001");
    // The pointer is moved over the cover (the backend reads the X server's pointer), then a
    // press goes through SDL's queue; the release is the pointer's real state on the next frame.
    std::vector<UiRecordEntry> before;
    shell_test::loop_frame_hook() = [&](int frame, LauncherModel*) {
        if (frame == 3) before = ui_recorded();
        const UiRecordEntry* b = nullptr;
        for (const UiRecordEntry& e : before)
            if (e.kind == "button" && e.label == "##enlarge_cover") b = &e;
        if (!b) return;
        const int x = int((b->x0 + b->x1) / 2), y = int((b->y0 + b->y1) / 2);
        if (frame == 3) SDL_WarpMouseInWindow(SDL_GL_GetCurrentWindow(), x, y);
        if (frame == 5) {
            SDL_Event ev{};
            ev.type = SDL_MOUSEBUTTONDOWN;
            ev.button.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
            ev.button.button = SDL_BUTTON_LEFT;
            ev.button.state = SDL_PRESSED;
            ev.button.clicks = 1;
            ev.button.x = x;
            ev.button.y = y;
            SDL_PushEvent(&ev);
        }
    };
    shell_test::loop_services().texture_from_file = load_texture;
    Shot shot;
    static_cast<shell_test::LoopShot&>(shot) = shell_test::shoot_loop(st.m, st.host->theme, kW, kH, 10);
    shell_test::loop_frame_hook() = nullptr;
    shell_test::loop_services() = ShellWindowServices{};
    shot.save("cover_gallery");
    ASSERT_EQ(shot.px.size(), size_t(kW) * kH * 4) << "no picture: " << SDL_GetError();
    ASSERT_FALSE(before.empty());
    const UiRecordEntry* large = shot.find("image", "large_cover");
    ASSERT_NE(large, nullptr) << "the modal did not open";
    EXPECT_GT(large->x1 - large->x0, 200) << "the enlarged cover is small";
    // The front cover comes first: the enlarged one is the red cover.
    const float red[3] = {250 / 255.0f, 20 / 255.0f, 20 / 255.0f};
    EXPECT_GT(shot.count_near(*large, red), int((large->x1 - large->x0) * (large->y1 - large->y0) / 2));
    EXPECT_NE(shot.find("text", "1 / 2"), nullptr);
}

// The BIOS row's FMV-optimisation offer on psx when the host gives the job: its line and the
// button that asks for the prompt, greyed out without a disc.
TEST(HostRowsWindow, FmvOptimizeOffer) {
    const std::vector<Case> cases = {
        {"fmv_offer_disabled", "PLAYSTATION", "psx",
         [](CorvaneLauncherCHost& h) { h.optimize_fmv = reinterpret_cast<CorvaneAnyFn>(+[] { return 1; }); },
         [](HostRun& st) {
             st.m->screen = 1;
             std::snprintf(st.m->settings.bios_path, sizeof st.m->settings.bios_path, "%s", "/bios/scph5501.bin");
         },
         {{"text",
           "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for rollback netplay "
           "\xE2\x80\x94 each peer may optimize independently.",
           kColMutedText},
          {"button", "Optimize FMV Playback", -1, 0, 1}}},
        {"fmv_offer_absent", "PLAYSTATION", "psx", nullptr, [](HostRun& st) { st.m->screen = 1; },
         {absent("button", "Optimize FMV Playback")}},
    };
    run_cases(cases);
}

// The memory-card grid honours the profile's slot count and adds the Quick Mods tile a host asks
// for, listing the features flagged for it.
TEST(HostRowsWindow, SavesTileQuickMods) {
    auto quick = [](CorvaneLauncherCHost& h) {
        h.quick_mods_tile = 1;
        h.mod_provider = &th::make_fake_mod_catalog({"split-timer"})->provider;
    };
    const std::vector<Case> cases = {
        {"quick_mods", "PLAYSTATION", "psx", quick, nullptr,
         {{"panel", "mcc0"}, {"panel", "mcc1"}, {"panel", "mcc2"}, {"header", "Quick Mods", kColHeading},
          // Drawn disabled: a disc platform with no accepted disc cannot change mods.
          {"text", "Speedrun Timer", -1, 0, 1}, {"text", "Big Head Mode", -1, 0, 1}}},
        {"one_slot", "PLAYSTATION", "psx", quick,
         [](HostRun& st) {
             st.profile_copy = *st.m->platform_profile;
             st.profile_copy.save_slot_count = 1;
             st.m->platform_profile = &st.profile_copy;
         },
         {{"panel", "mcc0"}, {"panel", "mcc1"}, absent("panel", "mcc2"), {"header", "Quick Mods", kColHeading}}},
        {"no_quick_mods", "PLAYSTATION", "psx", nullptr, nullptr,
         {{"panel", "mcc1"}, absent("panel", "mcc2"), absent("header", "Quick Mods")}},
    };
    run_cases(cases);
}
