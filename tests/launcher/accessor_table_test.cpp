// Every setting accessor of the display, video, audio and solar rows in one table, through the
// accessor functions the pages call: the values each one reaches from its first value, where an
// out-of-range value goes (its fallback), its range at both ends, and its gate (with the host
// capability off the accessor leaves the setting alone). Values from the accessors' contracts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/device_accessors.h"
#include "model/settings_accessors.h"

using namespace vantor::launcher;

namespace {

using Field = int32_t LauncherOptionsFields::*;
using Gate = int32_t CorvaneLauncherCHost::*;

// Every capability the rows need switched on, or all off.
std::unique_ptr<LauncherModel> model(bool gates_on) {
    // Zeroed first, so a capability not listed below stays 0 in both models. vrr_available is one
    // of these: the VSync row in kCycles therefore ends at 3, and VolumeStepsAndVrr sets the flag
    // itself.
    CorvaneLauncherCHost h{};
    h.platform_name = "GAME BOY ADVANCE";
    const int32_t on = gates_on ? 1 : 0;
    // A new gated row needs its capability in this list. Left out, it would be 0 even with
    // gates_on, and the row's ordinary checks would fail because the accessor leaves the setting
    // alone. The flags go on and off together, so the gate checks show that a row needs some
    // capability, not which one.
    for (Gate g : {&CorvaneLauncherCHost::fmv_filter_available, &CorvaneLauncherCHost::vsync_available,
                   &CorvaneLauncherCHost::rewind_available, &CorvaneLauncherCHost::scanlines_available,
                   &CorvaneLauncherCHost::run_ahead_available, &CorvaneLauncherCHost::frame_blend_available,
                   &CorvaneLauncherCHost::affine_filter_available, &CorvaneLauncherCHost::automatic_quality_available,
                   &CorvaneLauncherCHost::fixed_wide_view_available, &CorvaneLauncherCHost::resizable_view_available,
                   &CorvaneLauncherCHost::solar_sensor})
        h.*g = on;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, nullptr);
    return m;
}

// A setting stepped by one call: from the first value of `cycle` each call gives the next, the
// last gives the first again; `odd` (a value outside the cycle) becomes `fallback`.
struct CycleRow {
    const char* name;
    // A pointer to member, so that one loop can read and write whichever setting the row names.
    Field field;
    void (*step)(LauncherModel*);
    bool gated;
    // In stepping order, not necessarily ascending, and never empty, since the test takes front()
    // of it.
    std::vector<int> cycle;
    // The fallback is spelled out because no single rule gives it: window size 1000 goes to 1280,
    // the second value, while rewind interval 7 goes to 30, the last.
    int odd, fallback;
};

// A setting given a value: clamped to min..max.
struct SetRow {
    const char* name;
    Field field;
    void (*set)(LauncherModel*, int);
    bool gated;
    // Both ends are included. The gate check needs max to differ from the midpoint, so that it has
    // a second value to try.
    int min, max;
};

// A switch: each call inverts it.
struct ToggleRow {
    const char* name;
    Field field;
    void (*toggle)(LauncherModel*);
    bool gated;
};

// A lambda without captures converts to the plain function pointer a row holds, and the cast drops
// whatever the accessor returns.
#define STEP(f) [](LauncherModel* m) { (void)f(m); }
#define FIELD(f) &LauncherOptionsFields::f

// Fullscreen has two rows on one field: the mode cycle accepts 2, while the switch knows only 0
// and 1 and turns 2 into 0.
const CycleRow kCycles[] = {
    {"window scale", FIELD(window_scale), launcher_cycle_window_scale, false, {1, 2, 3, 4, 5, 6}, 9, 1},
    {"window size", FIELD(window_width), STEP(launcher_cycle_window_size), false, {960, 1280, 1600, 1920}, 1000, 1280},
    {"supersampling", FIELD(supersampling), launcher_cycle_supersampling, false, {1, 2, 3, 4}, 0, 2},
    {"antialiasing", FIELD(antialiasing), STEP(launcher_cycle_antialiasing), false, {0, 2, 4, 8}, 3, 0},
    {"FMV filter", FIELD(fmv_filter), launcher_cycle_fmv_filter, true, {1, 2, 3, 4}, 7, 1},
    {"presentation target", FIELD(presentation_target), launcher_cycle_presentation_target, false,
     {0, 90, 120, 144, 165, 240}, 60, 90},
    {"VSync without VRR", FIELD(vsync), launcher_cycle_vsync_mode, true, {1, 2, 3}, 9, 2},
    {"rewind buffer", FIELD(rewind_depth), launcher_cycle_rewind_buffer, true, {50, 100, 150, 200}, 75, 100},
    {"rewind interval", FIELD(rewind_interval), launcher_cycle_rewind_interval, true, {1, 4, 8, 12, 15, 30}, 7, 30},
    {"sample rate", FIELD(audio_freq), STEP(launcher_cycle_sample_rate), false, {32000, 44100, 48000, 32040}, 22050,
     32000},
    {"fullscreen mode", FIELD(fullscreen), STEP(launcher_cycle_fullscreen_mode), false, {0, 1, 2}, 7, 0},
    {"fullscreen switch", FIELD(fullscreen), STEP(launcher_toggle_fullscreen), false, {0, 1}, 2, 0},
};

const SetRow kSets[] = {
    {"window scale", FIELD(window_scale), launcher_set_window_scale, false, 1, 6},
    {"scanline strength", FIELD(scanline_strength), launcher_set_scanline_strength, true, 1, 100},
    {"run-ahead", FIELD(run_ahead), launcher_set_run_ahead, true, 0, 4},
    {"fullscreen mode", FIELD(fullscreen), launcher_set_fullscreen_mode, false, 0, 2},
    {"solar level", FIELD(solar_manual_step), launcher_set_solar_level, true, 0, 8},
    {"solar full sun", FIELD(solar_full_sun), launcher_set_solar_full_sun, true, 300, 1200},
};

const ToggleRow kToggles[] = {
    {"linear filter", FIELD(linear_filtering), launcher_toggle_linear_filter, false},
    {"affine smoothing", FIELD(affine_filter), launcher_toggle_affine_filter, true},
    {"16:9 fixed view", FIELD(widescreen), launcher_toggle_widescreen, true},
    {"adaptive view", FIELD(adaptive_view), launcher_toggle_adaptive_view, true},
    {"automatic quality", FIELD(automatic_quality), launcher_toggle_automatic_quality, true},
    {"frame blend", FIELD(frame_blend), launcher_toggle_frame_blend, true},
    {"frame interpolation", FIELD(frame_interpolation), launcher_toggle_frame_interpolation, false},
    {"rewind", FIELD(rewind_enabled), launcher_toggle_rewind, true},
    {"high-quality SPU", FIELD(high_quality_spu), launcher_toggle_high_quality_spu, false},
    {"skip FMV", FIELD(skip_fmv), launcher_toggle_skip_fmv, false},
    {"reserved flag", FIELD(reserved_flag), STEP(launcher_toggle_reserved_flag), false},
};

}  // namespace

// Each row gets a fresh model, so nothing one accessor changes can reach the next row.
TEST(AccessorTable, CyclesVisitTheirValuesInOrderAndRepairOthers) {
    for (const CycleRow& r : kCycles) {
        auto m = model(true);
        // A reference into the live model: it shows each step's result without being read again.
        int32_t& v = m->settings.*r.field;
        v = r.cycle.front();
        std::vector<int> seen;
        for (size_t i = 0; i < r.cycle.size(); ++i) {
            r.step(m.get());
            seen.push_back(v);
        }
        // The expected values are the cycle rotated by one, as the first call already leaves the
        // first value: {1, 2, 3} is seen as 2, 3, 1.
        std::vector<int> want(r.cycle.begin() + 1, r.cycle.end());
        want.push_back(r.cycle.front());
        EXPECT_EQ(seen, want) << r.name;
        v = r.odd;
        r.step(m.get());
        EXPECT_EQ(v, r.fallback) << r.name << " from " << r.odd;
        if (r.gated) {
            auto off = model(false);
            // Starts on a valid value, so a step that ignored the gate would move to the second
            // value and be noticed.
            off->settings.*r.field = r.cycle.front();
            r.step(off.get());
            EXPECT_EQ(off->settings.*r.field, r.cycle.front()) << r.name << " without its capability";
        }
    }
}

TEST(AccessorTable, SetsClampToTheirRange) {
    for (const SetRow& r : kSets) {
        auto m = model(true);
        const int32_t& v = m->settings.*r.field;
        // For 300..1200 this gives 299 to 300, 750 unchanged and 1201 to 1200. The calls share one
        // model, and the two far values come last so that each has to carry the setting across its
        // whole range: from max down to min, then back up.
        for (const auto& [given, stored] : std::vector<std::pair<int, int>>{
                 {r.min - 1, r.min}, {r.min, r.min}, {(r.min + r.max) / 2, (r.min + r.max) / 2}, {r.max, r.max},
                 {r.max + 1, r.max}, {-1000000, r.min}, {1000000, r.max}}) {
            r.set(m.get(), given);
            EXPECT_EQ(v, stored) << r.name << " set to " << given;
        }
        if (r.gated) {
            auto off = model(false);
            // The starting value comes from the model's initialisation, not from the row, so it is
            // read rather than assumed.
            const int32_t before = off->settings.*r.field;
            // Asks for a value the setting does not already hold, or an ignored gate would go
            // unseen: run-ahead (0..4) is given 2, or 4 if it starts at 2.
            r.set(off.get(), (r.min + r.max) / 2 == before ? r.max : (r.min + r.max) / 2);
            EXPECT_EQ(off->settings.*r.field, before) << r.name << " without its capability";
        }
    }
}

TEST(AccessorTable, TogglesInvertAndRespectTheirGate) {
    for (const ToggleRow& r : kToggles) {
        auto m = model(true);
        int32_t& v = m->settings.*r.field;
        // Set explicitly, so the expected 1 then 0 do not depend on the setting's default.
        v = 0;
        r.toggle(m.get());
        EXPECT_EQ(v, 1) << r.name;
        r.toggle(m.get());
        EXPECT_EQ(v, 0) << r.name;
        if (r.gated) {
            auto off = model(false);
            off->settings.*r.field = 0;
            r.toggle(off.get());
            EXPECT_EQ(off->settings.*r.field, 0) << r.name << " without its capability";
        }
    }
}

// The volume moves by steps within 0..100; VSync with VRR support has a fourth mode.
TEST(AccessorTable, VolumeStepsAndVrr) {
    auto m = model(true);
    m->settings.volume = 50;
    // 50 + 30 fits; the next step would reach 110 and stops at 100, and -250 from there stops at
    // 0.
    launcher_adjust_volume(m.get(), 30);
    EXPECT_EQ(m->settings.volume, 80);
    launcher_adjust_volume(m.get(), 30);
    EXPECT_EQ(m->settings.volume, 100);
    launcher_adjust_volume(m.get(), -250);
    EXPECT_EQ(m->settings.volume, 0);
    // Changed on a model already initialised: the accessors look at the host flag when called, so
    // the same model gains and loses the fourth mode.
    m->host.vrr_available = 1;
    // Mode 3 is where the two cycles part: without VRR it wraps to 1, with VRR it goes on to 4.
    m->settings.vsync = 3;
    launcher_cycle_vsync_mode(m.get());
    EXPECT_EQ(m->settings.vsync, 4);
    launcher_cycle_vsync_mode(m.get());
    EXPECT_EQ(m->settings.vsync, 1);
    launcher_set_vsync_mode(m.get(), 4);
    EXPECT_EQ(m->settings.vsync, 4);
    m->host.vrr_available = 0;
    // Moves off 4 first; otherwise a refused 4 would look the same as the 4 left from the call
    // before.
    launcher_set_vsync_mode(m.get(), 1);
    launcher_set_vsync_mode(m.get(), 4);
    EXPECT_EQ(m->settings.vsync, 1) << "VRR only where the host offers it";
}
