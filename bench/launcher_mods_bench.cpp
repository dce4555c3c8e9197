// The launcher's CPU time per frame (events, draw, ImGui render, GL submission; not the 16 ms
// wait) on the mods screen at the default window size (1100 x 880), p50 and p99: the features
// page over a catalog of 300 features with 8 options each (12 groups, the selected feature's
// options shown), the same page while a search is typed in, and the installed-packages page over
// 300 packages. Target: p99 under 4 ms. Under Xvfb most of a frame is Mesa's software
// rasteriser, so the page's own share is measured too: the same pages drawn in ImGui frames
// without a renderer.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher_frame_bench.h"
#include "shell/backend_loop.h"
#include "shell/launcher_paths.h"
#include "pages/mods/mods_screen.h"
#include "shell/online_pages.h"
#include "xvfb_display.h"

using namespace vantor::launcher;

namespace {

// Runs the launcher's mods screen over a fixed in-memory catalog and prints frame time
// percentiles. main starts a private X display, points g_catalog at the tables and calls run_page
// for pages drawn in a real GL window, then run_headless for the same pages in bare ImGui frames.
// Both give the model a provider table whose callbacks read g_catalog, so that pointer must be set
// before a run and the catalog must outlive it. The page shown is chosen through the shared
// mods_screen_state, which each run resets before its prepare step changes it.
constexpr int kFeatures = 300, kOptions = 8;

// A catalog in memory, answering the way the game's catalog does: every call fills a whole
// record from its own tables.
struct Catalog {
    // features[i] and packages[i] are built in the same pass and share id, name and version. Both
    // end up with kFeatures entries, the bound the getters check against.
    std::vector<CorvaneLauncherCModFeature> features;
    std::vector<CorvaneLauncherCModPackage> packages;
    Catalog() {
        for (int i = 0; i < kFeatures; ++i) {
            CorvaneLauncherCModFeature f{};
            std::snprintf(f.feature_id, sizeof f.feature_id, "feature-%03d", i);
            std::snprintf(f.package_id, sizeof f.package_id, "bench.pack-%03d", i);
            std::snprintf(f.package_name, sizeof f.package_name, "Bench pack %03d", i);
            std::snprintf(f.package_version, sizeof f.package_version, "1.%d", i % 7);
            // 37 and 300 share no factor, so the names use each number from 0 to 299 once but out
            // of index order: feature 1 is number 037 and feature 9 is number 033 (333 % 300).
            std::snprintf(f.feature_name, sizeof f.feature_name, "Feature number %03d", (i * 37) % kFeatures);
            // Features 0, 12, 24 and so on have an empty group; the rest fall into Group 01 to
            // Group 11, with 25 features each.
            std::snprintf(f.group, sizeof f.group, i % 12 ? "Group %02d" : "", i % 12);
            std::snprintf(f.authors, sizeof f.authors, "Author %d and friends", i % 9);
            std::snprintf(f.description, sizeof f.description,
                          "A feature of the bench catalog that changes something about the game, number %d.", i);
            std::snprintf(f.status, sizeof f.status, "%s", i % 3 ? "Disabled" : "Enabled");
            f.enabled = i % 3 == 0;
            f.option_count = kOptions;
            f.stability = uint32_t(i % 17 == 0);
            features.push_back(f);
            CorvaneLauncherCModPackage p{};
            // The copies take the size of the package field, so the matching feature field must be
            // at least that large.
            std::memcpy(p.package_id, f.package_id, sizeof p.package_id);
            std::memcpy(p.name, f.package_name, sizeof p.name);
            std::memcpy(p.version, f.package_version, sizeof p.version);
            std::memcpy(p.authors, f.authors, sizeof p.authors);
            std::memcpy(p.description, f.description, sizeof p.description);
            std::snprintf(p.status, sizeof p.status, "Installed");
            p.removable = 1;
            packages.push_back(p);
        }
    }
};
Catalog* g_catalog = nullptr;

int feature_count(void*) { return kFeatures; }
// Copies the record out and returns 1, or returns 0 and leaves out untouched for an index outside
// 0 to 299. The other getters signal a bad index the same way.
int get_feature(void*, int32_t i, CorvaneLauncherCModFeature* out) {
    if (i < 0 || i >= kFeatures) return 0;
    *out = g_catalog->features[size_t(i)];
    return 1;
}
// Builds the option from its index, so every feature has the same eight and only the label names
// the feature. Types cycle with i % 3: options 0, 3 and 6 are type 0, options 1, 4 and 7 are type
// 1, options 2 and 5 are type 2.
int get_option(void*, const char*, const char* feature, int32_t i, CorvaneLauncherCModOption* out) {
    if (i < 0 || i >= kOptions) return 0;
    std::snprintf(out->option_id, sizeof out->option_id, "option-%d", i);
    std::snprintf(out->label, sizeof out->label, "Option %d of %s", i, feature);
    std::snprintf(out->description, sizeof out->description, "What option %d does.", i);
    std::snprintf(out->section, sizeof out->section, "%s", i < 4 ? "" : "Advanced");
    out->type = i % 3;
    if (out->type == 0) std::snprintf(out->value, sizeof out->value, "%s", i % 2 ? "true" : "false");
    if (out->type == 1) {
        // Has to be a value that get_choice produces, here the one at index 1; choice_count must
        // likewise match the three indices get_choice accepts.
        std::snprintf(out->value, sizeof out->value, "b");
        out->choice_count = 3;
    }
    if (out->type == 2) {
        std::snprintf(out->value, sizeof out->value, "%d", 10 + i);
        out->minimum = 0;
        out->maximum = 100;
        out->step = 5;
        // Option 2 (value 12) goes without the slider flag and option 5 (value 15) has it, so the
        // page holds type 2 options of both kinds.
        out->slider = i == 5;
    }
    return 1;
}
int get_choice(void*, const char*, const char*, const char*, int32_t i, CorvaneLauncherCModChoice* out) {
    if (i < 0 || i > 2) return 0;
    std::snprintf(out->value, sizeof out->value, "%c", 'a' + i);
    std::snprintf(out->label, sizeof out->label, "Choice %c", 'A' + i);
    return 1;
}
// Reports success without storing anything, so the catalog stays the same from frame to frame and
// from run to run.
int set_enabled(void*, const char*, const char*, bool) { return 1; }
int set_option(void*, const char*, const char*, const char*, const char*) { return 1; }
const char* last_error(void*) { return ""; }
// Catalog builds one package for each feature, so the feature count serves here too.
int package_count(void*) { return kFeatures; }
int get_package(void*, int32_t i, CorvaneLauncherCModPackage* out) {
    if (i < 0 || i >= kFeatures) return 0;
    *out = g_catalog->packages[size_t(i)];
    return 1;
}
int version_count(void*, const char*) { return 2; }
int get_version(void*, const char*, int32_t i, CorvaneLauncherCModVersion* out) {
    if (i < 0 || i > 1) return 0;
    std::snprintf(out->version, sizeof out->version, "1.%d", i);
    out->active = i == 1;
    return 1;
}
int select_version(void*, const char*, const char*) { return 1; }

// The catalog's table over the in-memory catalog above.
CorvaneLauncherCModProvider bench_provider() {
    CorvaneLauncherCModProvider mods{};
    mods.mod_feature_count = feature_count;
    mods.mod_get_feature = get_feature;
    mods.mod_get_feature_option = get_option;
    mods.mod_get_option_choice = get_choice;
    mods.mod_set_feature_enabled = set_enabled;
    mods.mod_set_option_value = set_option;
    mods.mod_last_error = last_error;
    mods.mod_package_count = package_count;
    mods.mod_get_package = get_package;
    mods.mod_package_version_count = version_count;
    mods.mod_get_package_version = get_version;
    mods.mod_select_package_version = select_version;
    mods.package_extension = ".gbamod";
    mods.package_filter_label = "GBA mod package";
    return mods;
}

// Measures one page in a GL window. The provider and host are declared before the model and so
// outlive it; win comes last, so the window and SDL are torn down first. Of the default 300 frames
// the first five are dropped and 295 enter the percentiles.
void run_page(const char* name, const std::function<void(LauncherModel*)>& prepare, int frames = 300,
              bool report = true) {
    const CorvaneLauncherCModProvider mods = bench_provider();
    CorvaneLauncherCHost h{};
    h.title = "Quillmoor Corvane";
    h.platform_name = "GAME BOY ADVANCE";
    h.platform_id = "gba";
    h.needs_bios = 1;
    h.mod_provider = &mods;
    LauncherOptions options{};
    options.volume = 100;
    options.window_scale = 3;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    model->host.mod_provider = &mods;
    model->mod_provider = &mods;
    model->screen = 4;
    model->selected_mod_feature = 150;
    // The state outlives a run and would keep the previous search text and view. It is cleared
    // before prepare, since the other order would wipe what prepare sets.
    mods_screen_state() = ModsScreenState{};
    if (prepare) prepare(model.get());
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);

    bench::BenchWindow win;
    const bench::FrameFigures f = bench::measure_frames(win, model.get(), theme, frames);
    if (report) bench::print_figures(name, 44, f);
}

// The page alone: ImGui frames (new frame, the screen, render to draw lists) without GL.
void run_headless(const char* name, const std::function<void(LauncherModel*)>& prepare, int frames = 600) {
    const CorvaneLauncherCModProvider mods = bench_provider();
    CorvaneLauncherCHost h{};
    h.platform_id = "gba";
    h.mod_provider = &mods;
    LauncherOptions options{};
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    model->host.mod_provider = &mods;
    model->selected_mod_feature = 150;
    mods_screen_state() = ModsScreenState{};
    if (prepare) prepare(model.get());
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Stops ImGui from reading or writing its settings file, so no saved window layout carries
    // over into a run.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    unsigned char* pixels = nullptr;
    int w = 0, hgt = 0;
    io.Fonts->AddFontDefault();
    // There is no renderer backend here to build the font atlas that NewFrame needs, so this call
    // does it; the pixels themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &hgt);
    std::vector<double> v;
    for (int i = 0; i < frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // ImGui's clock moves on by a fixed 1/60 s whatever the frame really cost, so timed
        // behaviour does not depend on the machine's speed.
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(24, 120));
        // The width is the display's less 24 pixels on each side: 1100 - 48 = 1052.
        ImGui::SetNextWindowSize(ImVec2(1052, 640));
        ImGui::Begin("##mods", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_mods_screen(model.get(), theme);
        ImGui::End();
        ImGui::Render();
        // Taken after Render, so a sample covers layout and the building of draw data. frames must
        // be above 5, because the lookups after the loop index v without a check for empty.
        if (i >= 5) v.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    ImGui::DestroyContext();
    std::sort(v.begin(), v.end());
    // The default 600 frames leave 595 samples: p50 is v[297] and p99 is v[589], from 595 * 0.99 =
    // 589.05 cut to an integer.
    std::printf("%-44s frames %4zu  p50 %6.3f ms  p99 %6.3f ms\n", name, v.size(), v[v.size() / 2],
                v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))]);
}

}  // namespace

int main() {
    vantor::testing::XvfbDisplay display;
    std::string error;
    // Has to be up before the first BenchWindow, whose SDL_Init needs a display to connect to.
    if (!display.start(&error)) {
        std::fprintf(stderr, "xvfb: %s\n", error.c_str());
        return 1;
    }
    launcher_set_base_path_for_tests(VANTOR_BIN_DIR);
    Catalog catalog;
    g_catalog = &catalog;
    // The first window of the process pays for the GL driver's shader builds: not measured.
    run_page("warm-up", nullptr, 60, false);
    run_page("mods features, 300 x 8 options", nullptr);
    // Apart from case, this text occurs in Group 01 to Group 09, which hold 225 of the 300
    // features.
    run_page("mods features, 300 x 8, searching \"group 0\"", [](LauncherModel*) {
        std::snprintf(mods_screen_state().mod_search, sizeof mods_screen_state().mod_search, "group 0");
    });
    run_page("mods installed packages, 300", [](LauncherModel*) { mods_screen_state().mods_view = 1; });
    std::printf("the page alone (no renderer):\n");
    run_headless("  mods features, 300 x 8 options", nullptr);
    run_headless("  mods features, searching \"group 0\"", [](LauncherModel*) {
        std::snprintf(mods_screen_state().mod_search, sizeof mods_screen_state().mod_search, "group 0");
    });
    run_headless("  mods installed packages, 300", [](LauncherModel*) { mods_screen_state().mods_view = 1; });
    g_catalog = nullptr;
    display.stop();
    return 0;
}
