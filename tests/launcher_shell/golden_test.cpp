// Each page drawn by the real loop on a real window (Xvfb, Mesa) at the default window size with
// the program's fonts and artwork, compared with its PNG golden: at most 0.5 % of the pixels may
// differ by more than 24 levels in a channel. VANTOR_REFRESH_GOLDENS=1 writes the goldens instead.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell/backend_loop.h"
#include "shell/launcher_paths.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"

using namespace vantor::launcher;

namespace {

// Draws launcher pages in a real window, reads the pixels back and compares them with stored
// pictures. capture opens the window, prepares a model and runs the loop; a script called on each
// tick takes the picture and ends the loop. The script and the window services are global, so
// captures have to run one after another. compare then either writes the picture as the new golden
// or counts the pixels that differ. Each test only picks the page through a small change to the
// model.
constexpr int kWidth = 1100, kHeight = 880;

// The services take plain function pointers, which cannot carry captured variables, so the running
// script is kept here and tick forwards to it.
std::function<bool(ShellWindow*, LauncherModel*)> g_script;
bool tick(ShellWindow* w, LauncherModel* m) {
    // Once the script reports that it is done, the loop is told to stop: through the model's
    // action if there is a model, otherwise through the window's closing flag.
    if (g_script && g_script(w, m)) {
        if (m) m->action = 2;
        else w->closing = true;
        return true;
    }
    return false;
}
bool tick_window(ShellWindow* w) { return tick(w, nullptr); }

// Returns RGBA rows from top to bottom, or an empty vector when the window or the GL context could
// not be made; compare reports that as "no picture". SDL is started and shut down on each call, so
// no window state passes from one picture to the next.
std::vector<uint8_t> capture(const std::function<void(LauncherModel*)>& setup, bool wizard = false) {
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    ShellWindow w;
    w.window = SDL_CreateWindow("golden", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL);
    w.gl = w.window ? SDL_GL_CreateContext(w.window) : nullptr;
    std::vector<uint8_t> px;
    if (w.gl) {
        CorvaneLauncherCHost h{};
        h.title = "Quillmoor Corvane";
        h.platform_name = "GAME BOY ADVANCE";
        h.platform_id = "gba";
        h.needs_bios = 1;
        h.solar_sensor = 1;
        h.assist_tools_available = 1;
        h.build_tools = wizard ? 1 : 0;
        LauncherOptions options{};
        options.volume = 100;
        options.window_scale = 3;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &options, &h, nullptr);
        m->setup_wizard_open = wizard ? 1 : 0;
        // Runs after launcher_model_init, so the test's choice of page is not overwritten by the
        // defaults.
        if (setup) setup(m.get());
        LauncherTheme theme;
        launcher_build_theme(kThemeGba, &theme);
        int frames = 0;
        g_script = [&](ShellWindow* win, LauncherModel*) {
            // Five ticks pass unread and the sixth takes the picture, which gives the page some
            // frames to settle.
            if (++frames < 6) return false;
            px.resize(size_t(win->drawable_width) * win->drawable_height * 4);
            // The back buffer holds the drawn frame only until the swap; after that its contents
            // are undefined.
            glReadBuffer(GL_BACK);
            glReadPixels(0, 0, win->drawable_width, win->drawable_height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            // Rows bottom-up from GL: flip to top-down.
            const size_t row = size_t(win->drawable_width) * 4;
            // Only half the rows are visited, as each step swaps a pair: with 880 rows, 0 goes
            // with 879 and 439 with 440. Going through all of them would turn the picture back
            // over.
            for (int y = 0; y < win->drawable_height / 2; ++y)
                std::swap_ranges(px.begin() + long(y * row), px.begin() + long((y + 1) * row),
                                 px.begin() + long((win->drawable_height - 1 - y) * row));
            return true;
        };
        ShellWindowServices s;
        s.script_tick = tick;
        s.script_tick_window = tick_window;
        launcher_set_window_services(&s);
        // The pictures are of a desktop with a file picker (no "(built-in)" offer on the game panel).
        DesktopPickers pickers;
        pickers.available = [] { return true; };
        launcher_set_desktop_pickers(&pickers);
        shell_backend_run(&w, m.get(), &theme);
        // The hooks are cleared while the objects they were set from still exist. g_script goes
        // too, because its lambda refers to px and frames, which end with this call.
        launcher_set_desktop_pickers(nullptr);
        launcher_set_window_services(nullptr);
        g_script = nullptr;
        SDL_GL_DeleteContext(w.gl);
    }
    if (w.window) SDL_DestroyWindow(w.window);
    SDL_Quit();
    return px;
}

void compare(const std::string& name, const std::vector<uint8_t>& px) {
    // Also fails when the drawable is not the size of the window, as on a scaled display. The
    // loops below index px by the golden's size and rely on this check.
    ASSERT_EQ(px.size(), size_t(kWidth) * kHeight * 4) << "no picture";
    const std::string path = std::string(VANTOR_GOLDEN_DIR) + "/" + name + ".png";
    const char* refresh = std::getenv("VANTOR_REFRESH_GOLDENS");
    // Unset, empty or starting with '0' means compare; other values write the golden and skip the
    // comparison.
    if (refresh && *refresh && *refresh != '0') {
        std::filesystem::create_directories(VANTOR_GOLDEN_DIR);
        ASSERT_TRUE(stbi_write_png(path.c_str(), kWidth, kHeight, 4, px.data(), kWidth * 4));
        return;
    }
    int w = 0, h = 0, n = 0;
    // Asking for 4 channels makes the golden RGBA whatever the file holds, so both buffers share
    // one index.
    unsigned char* golden = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(golden, nullptr) << "missing golden " << path << " (VANTOR_REFRESH_GOLDENS=1 writes it)";
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);
    size_t off = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        bool bad = false;
        // Alpha is left out, and a difference of exactly 24 still passes. A pixel counts once,
        // however many of its channels are off.
        for (int c = 0; c < 3; ++c) bad |= std::abs(int(golden[i * 4 + c]) - int(px[i * 4 + c])) > 24;
        off += bad;
    }
    stbi_image_free(golden);
    const double share = double(off) / double(size_t(w) * h);
    // Of 968000 pixels, 4840 may differ; 4841 fails.
    if (share > 0.005) {
        const std::string got = ::testing::TempDir() + name + "_actual.png";
        stbi_write_png(got.c_str(), kWidth, kHeight, 4, px.data(), kWidth * 4);
        ADD_FAILURE() << name << ": " << share * 100 << " % of the pixels differ (picture in " << got << ")";
    }
}

struct LauncherGolden : ::testing::Test {
    void SetUp() override { launcher_set_base_path_for_tests(VANTOR_BIN_DIR); }
    void TearDown() override { launcher_set_base_path_for_tests(nullptr); }
};

}  // namespace

TEST_F(LauncherGolden, Dashboard) { compare("dashboard", capture([](LauncherModel* m) { m->screen = 0; })); }
TEST_F(LauncherGolden, Settings) { compare("settings", capture([](LauncherModel* m) { m->screen = 1; })); }
TEST_F(LauncherGolden, ControllerPage) { compare("controller", capture([](LauncherModel* m) { m->screen = 2; })); }
TEST_F(LauncherGolden, AssistTools) { compare("assist", capture([](LauncherModel* m) { m->screen = 5; })); }
TEST_F(LauncherGolden, Credits) { compare("credits", capture([](LauncherModel* m) { m->screen = 6; })); }
TEST_F(LauncherGolden, RestorePrompt) {
    compare("restore_prompt", capture([](LauncherModel* m) { m->restore_defaults_prompt = 1; }));
}
TEST_F(LauncherGolden, Wizard) { compare("wizard", capture(nullptr, true)); }
TEST_F(LauncherGolden, Browser) {
    const std::filesystem::path folder = "/tmp/vantor_launcher_golden_browser";
    // Clears what an interrupted run may have left, since extra files could change the listing in
    // the picture.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "Saves");
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
    // "c" and "d" after \xAF and \xB8 would become part of the escape.
    for (const char* n : {"with spaces.gba", "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9.gba", "notes.txt", "b.gba"})
        std::ofstream(folder / n) << "x";
    compare("browser", capture([&](LauncherModel* m) {
        PickerRequest r;
        r.patterns = {"*.gba"};
        r.filter_description = "Game Boy Advance ROM (.gba)";
        r.start_path = folder.native();
        builtin_browser_open(m, &r);
    }));
    std::filesystem::remove_all(folder);
}
