// The settings accessors: cycles, clamps, gates and labels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "model/settings_accessors.h"

using namespace vantor::launcher;

namespace {
// Passes null for the options and for the last argument, so the settings start at whatever
// launcher_model_init picks. A test that relies on a starting value therefore writes that field
// itself first.
std::unique_ptr<LauncherModel> model(const CorvaneLauncherCHost& h) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, nullptr);
    return m;
}
}  // namespace

TEST(SettingsAccessors, CyclesAndClamps) {
    // The empty braces zero the whole struct, so a feature is offered only where a flag is set
    // below. Frame blending is left at zero on purpose for the gate check at the end.
    CorvaneLauncherCHost h{};
    h.platform_name = "GAME BOY ADVANCE";
    h.rewind_available = 1;
    h.vsync_available = 1;
    h.scanlines_available = 1;
    h.screen_model_available = 1;
    auto m = model(h);
    LauncherOptions& s = m->settings;
    // One row is one step: from is written into the field, step runs once, and the field must then
    // equal to. Rows on the same field don't depend on each other because from is written first.
    // The pointers aim into m->settings, so m has to outlive the table. The rows mix plain steps
    // (60 to 90), wraps at the end (240 to 0, window scale 6 to 1) and stored values outside the
    // choices (window scale -3 to 1, 32040 to 32000). The sample rate call is wrapped in a
    // captureless lambda, which converts to the plain function pointer step needs.
    struct Cycle {
        int* field;
        void (*step)(LauncherModel*);
        int from, to;
    } cycles[] = {
        {&s.window_scale, launcher_cycle_window_scale, 6, 1},
        {&s.window_scale, launcher_cycle_window_scale, 0, 1},
        {&s.window_scale, launcher_cycle_window_scale, -3, 1},
        {&s.audio_freq, [](LauncherModel* x) { launcher_cycle_sample_rate(x); }, 22050, 32000},
        {&s.audio_freq, [](LauncherModel* x) { launcher_cycle_sample_rate(x); }, 32040, 32000},
        {&s.presentation_target, launcher_cycle_presentation_target, 60, 90},
        {&s.presentation_target, launcher_cycle_presentation_target, 240, 0},
        {&s.rewind_depth, launcher_cycle_rewind_buffer, 75, 100},
        {&s.rewind_interval, launcher_cycle_rewind_interval, 15, 30},
        {&s.rewind_interval, launcher_cycle_rewind_interval, 30, 1},
        {&s.vsync, launcher_cycle_vsync_mode, 3, 1},
        {&s.vsync, launcher_cycle_vsync_mode, 9, 2},
        {&s.screen_model, launcher_cycle_screen_model, 4, 0},
        {&s.supersampling, launcher_cycle_supersampling, 0, 2},
    };
    for (const Cycle& c : cycles) {
        *c.field = c.from;
        c.step(m.get());
        // Several rows share a field, so the starting value is printed to tell which row failed.
        EXPECT_EQ(*c.field, c.to) << c.from;
    }
    // The setter limits its argument: 9 becomes 6, the same top value from which the cycle wraps
    // to 1.
    launcher_set_window_scale(m.get(), 9);
    EXPECT_EQ(s.window_scale, 6);
    s.presentation_target = 0;
    EXPECT_STREQ(launcher_presentation_target_name(m.get()), "Display refresh");
    // A stored 75 is shown as 50, and the table above moves the same 75 on to 100, so an
    // in-between value is treated as the choice below it.
    s.rewind_depth = 75;
    EXPECT_STREQ(launcher_rewind_buffer_text(m.get()), "50");
    s.vsync = 1;
    // Unlike the window scale, a vsync mode outside the range is dropped and not clamped: neither
    // 4 nor 0 changes the stored 1.
    launcher_set_vsync_mode(m.get(), 4);
    launcher_set_vsync_mode(m.get(), 0);
    EXPECT_EQ(s.vsync, 1);
    // Turning scanlines on with strength 0 would show nothing, so the toggle raises the strength
    // to 50. The second toggle switches them off and must keep that 50.
    s.scanlines = 0;
    s.scanline_strength = 0;
    launcher_toggle_scanlines(m.get());
    EXPECT_EQ(s.scanline_strength, 50);
    launcher_toggle_scanlines(m.get());
    EXPECT_EQ(s.scanline_strength, 50);
    EXPECT_STREQ(launcher_screen_model_name_at(m.get(), 2), "Frontlit");
    // The height is worked out from the width and the aspect: 1280 * 3 / 4 = 960, 1280 * 9 / 16 =
    // 720, and 1280 * 9 / 21 = 548.57, cut down to 548.
    s.window_width = 1280;
    // The first element spells out std::pair so that the list's type can be deduced; the bare
    // braces after it convert to that type. The bytes C3 97 are the UTF-8 multiplication sign, and
    // the space after them ends the hex escape before the digits.
    for (auto [aspect, text] : {std::pair{0, "1280 \xC3\x97 960"}, {1, "1280 \xC3\x97 720"}, {2, "1280 \xC3\x97 548"}}) {
        s.display_aspect = aspect;
        EXPECT_STREQ(launcher_window_size_text(m.get()), text);
    }
    // The gate: without frame blending offered, the toggle does nothing.
    s.frame_blend = 0;
    launcher_toggle_frame_blend(m.get());
    EXPECT_EQ(s.frame_blend, 0);
}

TEST(SettingsAccessors, AspectViewModeAndRestore) {
    CorvaneLauncherCHost h{};
    // The mask has one bit per aspect value: 4 is 1 << 2, so value 2 is offered and value 1 is
    // not. The cycle goes 0, 2, 0, which shows that 0 stays reachable without its bit.
    h.aspect_mask = 4;  // 21:9 only
    auto m = model(h);
    m->settings.display_aspect = 0;
    launcher_cycle_aspect_ratio(m.get());
    EXPECT_EQ(m->settings.display_aspect, 2);
    launcher_cycle_aspect_ratio(m.get());
    EXPECT_EQ(m->settings.display_aspect, 0);

    CorvaneLauncherCHost v{};
    v.fixed_wide_view_available = 1;
    v.resizable_view_available = 1;
    auto w = model(v);
    std::string seen;
    // The name is recorded before the step, so four rounds give the three modes and then the first
    // one again, which proves the wrap.
    for (int i = 0; i < 4; ++i) {
        seen += launcher_view_mode_name(w.get());
        seen += "|";
        launcher_cycle_view_mode(w.get());
    }
    EXPECT_EQ(seen, "Native|16:9 fixed|Adaptive|Native|");

    auto defaults = std::make_unique<LauncherOptions>();
    std::memset(defaults.get(), 0, sizeof *defaults);
    // These three defaults are outside what a restore accepts. They must come back adjusted, 75 as
    // 50, 30 as 15 and 9 as 4, and not copied as they are.
    defaults->rewind_depth = 75;
    defaults->rewind_interval = 30;
    defaults->run_ahead = 9;
    CorvaneLauncherCHost d{};
    // The host struct holds a plain pointer, so defaults has to stay alive until the restore
    // further down has run.
    d.default_settings = defaults.get();
    auto r = model(d);
    // Asking only raises the prompt flag. The settings change in launcher_restore_defaults, which
    // also lowers the flag.
    launcher_ask_restore_defaults(r.get());
    EXPECT_EQ(r->restore_defaults_prompt, 1);
    launcher_restore_defaults(r.get());
    EXPECT_EQ(r->settings.rewind_depth, 50);
    EXPECT_EQ(r->settings.rewind_interval, 15);
    EXPECT_EQ(r->settings.run_ahead, 4);
    EXPECT_EQ(r->restore_defaults_prompt, 0);
}

TEST(SettingsAccessors, RenderersShaderAndMeasuredLabels) {
    const char* ids[2] = {"soft", "gl"};
    // The empty second name makes the label fall back to the renderer's id, "gl".
    const char* names[2] = {"Software", ""};
    auto opts = std::make_unique<LauncherOptions>();
    std::memset(opts.get(), 0, sizeof *opts);
    std::strcpy(opts->renderer, "vulkan");  // not among the host's renderers
    CorvaneLauncherCHost h{};
    h.renderer_choice_available = 1;
    h.renderer_ids = ids;
    h.renderer_names = names;
    h.renderer_count = 2;
    h.shader_available = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), opts.get(), &h, nullptr);
    // The unknown "vulkan" is replaced by the host's first renderer. The index and the id string
    // describe the same choice, so both are checked after each change.
    EXPECT_EQ(m->settings.renderer_index, 0);
    EXPECT_STREQ(m->settings.renderer, "soft");
    EXPECT_STREQ(launcher_renderer_name_at(m.get(), 1), "gl");
    // Choosing a shader pulls other settings along: the output method becomes 2 and the renderer
    // moves from "soft" to "gl".
    launcher_set_shader_preset(m.get(), "crt.glslp");
    EXPECT_EQ(m->settings.output_method, 2);
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_STREQ(m->settings.renderer, "gl");
    // Clearing the shader is not the reverse of setting it: the renderer stays at "gl".
    launcher_set_shader_preset(m.get(), "");
    EXPECT_STREQ(m->settings.shader, "");
    EXPECT_EQ(m->settings.renderer_index, 1);

    // The counter travels through ctx, so the lambda needs no capture.
    auto measure = [](const char*, void* ctx) { ++*static_cast<int*>(ctx); };
    auto cycle = [](LauncherModel* x) { launcher_cycle_sample_rate(x); };
    int measured = 0;
    m->settings.audio_freq = 44100;
    EXPECT_EQ(launcher_measure_choice_labels(m.get(), cycle, launcher_sample_rate_text, measure, &measured), 4);
    EXPECT_EQ(m->settings.audio_freq, 44100) << "the real settings are not cycled";
    // 22050 is not in the cycle, which goes from it to 32000 and does not come back. Its own label
    // is therefore measured on top of the four regular ones, which gives 5.
    m->settings.audio_freq = 22050;
    EXPECT_EQ(launcher_measure_choice_labels(m.get(), cycle, launcher_sample_rate_text, measure, &measured), 5);
    // These labels never repeat, so only the limit of 64 ends the walk. Every label is written
    // into the same buffer b, so the result also needs the earlier text to be copied: a kept
    // pointer would always match the newest label and stop the walk early.
    static int counter = 0;
    auto never_repeats = [](const LauncherModel*) -> const char* {
        static char b[16];
        std::snprintf(b, sizeof b, "%d", counter++);
        return b;
    };
    EXPECT_EQ(launcher_measure_choice_labels(m.get(), [](LauncherModel*) {}, never_repeats, measure, &measured), 64);
}
