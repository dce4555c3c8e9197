/*
 * Turns touch input into key presses for the game, once per vertical blank. install_touch_input
 * stores the profile's hook and the machine's devices in one shared state and registers the blank
 * hook; from then on compose_frame_input steps the touch hub, shows the hook a description of the
 * frame and writes the returned key mask to the input register. The stored pointers are borrowed
 * from the run, so reset_touch_input has to come before the machine is destroyed.
 */
#include "driver/run_touch.h"

#include <cstdio>

#include "common/env.h"
#include "driver/run_context.h"
#include "host/touch/touch_hub.h"
#include "runtime/runtime.h"
#if defined(VANTOR_HAS_HOST_WINDOW)
#include "host/host_window.h"
#endif

namespace vantor {

namespace {

struct TouchRunState {
    TouchHookFn hook = nullptr;
    gba::GbaPpu* ppu = nullptr;
    gba::GbaBus* bus = nullptr;
    bool input_replay = false;
    std::function<bool()> menu_open;
};

TouchRunState& state() {
    static TouchRunState s;
    return s;
}

bool pad_visible() {
#if defined(VANTOR_HAS_HOST_WINDOW)
    const HostWindow* w = host_window_current();
    return w && w->touch_pad_visible();
#else
    return false;
#endif
}

// The event, gesture and pointer arrays are borrowed from f, so the context is valid only while
// that frame lives and a game hook must not keep it.
TouchFrameContext frame_context(const TouchFrame& f, const TouchLayout& l, const gba::GbaPpu& ppu, uint16_t host) {
    TouchFrameContext c{};
    c.frame = ppu.frame_count;
    c.script_clock = f.clock_ms;
    c.host_keys = host;
    c.view_width = uint32_t(l.view_w);
    c.view_height = uint32_t(l.view_h);
    c.margin_left = ppu.margin_left;
    c.margin_right = ppu.margin_right;
    c.margin_top = ppu.margin_top;
    c.margin_bottom = ppu.margin_bottom;
    c.drawable_width = uint32_t(l.drawable_w);
    c.drawable_height = uint32_t(l.drawable_h);
    c.layout_x = l.layout_x;
    c.layout_y = l.layout_y;
    c.layout_w = l.layout_w;
    c.layout_h = l.layout_h;
    c.integer_scale = uint32_t(l.integer_factor);
    c.px_per_mm = l.px_per_mm;
    // Converts the screen's density to view pixels. In the default layout a 240 wide view covers
    // 960 pixels at 16 px per mm, giving 240 * 16 / 960 = 4; the fallback for an empty layout
    // assumes the same factor of four.
    c.view_px_per_mm = l.layout_w > 0 ? float(l.view_w) * l.px_per_mm / float(l.layout_w) : l.px_per_mm * 0.25f;
    for (int i = 0; i < 4; ++i) c.insets[i] = uint32_t(l.insets[i]);
    c.pad_visible = pad_visible() ? 1 : 0;
    c.events = f.events.data();
    c.event_count = f.events.size();
    c.gestures = f.gestures.data();
    c.gesture_count = f.gestures.size();
    c.pointers = f.pointers.data();
    c.pointer_count = f.pointers.size();
    return c;
}

}  // namespace

void set_default_touch_layout(const gba::GbaPpu& ppu) {
    const int32_t W = int32_t(240 + ppu.margin_left + ppu.margin_right);
    const int32_t H = int32_t(160 + ppu.margin_top + ppu.margin_bottom);
    TouchLayout l;
    l.drawable_w = l.layout_w = 4 * W;
    l.drawable_h = l.layout_h = 4 * H;
    l.layout_x = l.layout_y = 0;
    l.integer_factor = 4;
    l.view_w = W;
    l.view_h = H;
    l.margins[0] = ppu.margin_left;
    l.margins[1] = ppu.margin_right;
    l.margins[2] = ppu.margin_top;
    l.margins[3] = ppu.margin_bottom;
    l.px_per_mm = 16.0f;
    touch_hub().set_layout(l);
}

void install_touch_input(Run& r, const RunOptions& profile) {
    if (!profile.touch_hook) return;
    TouchRunState& s = state();
    s.hook = profile.touch_hook;
    s.ppu = r.machine.ppu.get();
    s.bus = r.machine.bus.get();
    const auto replay = env::text("VANTOR_INPUT_REPLAY");
    s.input_replay = replay && !replay->empty();
    touch_hub().set_claims(profile.touch_claims);
    set_default_touch_layout(*s.ppu);
    set_vblank_hook(vblank_input_hook);
    if (!r.config.quiet) {
        std::printf("touch_policy=ENABLED claims=0x%x%s\n", profile.touch_claims,
                    s.input_replay ? " (suspended: input replay)" : "");
        std::fflush(stdout);
    }
}

// The hub is stepped even while the menu is open or input is replayed, so touches do not pile up
// for later; only the game's hook is skipped. The mask then stays 0x3FF, no key pressed, and is
// still written, which releases keys held by touch before the menu opened.
void compose_frame_input() {
    TouchRunState& s = state();
    if (!s.hook || !s.ppu || !s.bus) return;
    TouchHub& hub = touch_hub();
    const TouchFrame frame = hub.step_frame(s.ppu->frame_count, touch_ms_now());
    const uint16_t host = s.bus->io.host_key_mask;
    uint16_t synth = 0x3FF;
    if (!(s.menu_open && s.menu_open()) && !s.input_replay) {
        const TouchFrameContext c = frame_context(frame, hub.layout(), *s.ppu, host);
        synth = uint16_t(s.hook(&c) & 0x3FF);
    }
    s.bus->io.set_synth_keypad_mask(synth);
    // With active-low bits, AND joins the presses of both sources: host 0x3FE and synthesised
    // 0x3FD give 0x3FC, two keys down.
    hub.record_key_synth({s.ppu->frame_count, host, synth, uint16_t(host & s.bus->io.synth_key_mask & 0x3FF)});
}

void vblank_input_hook() { compose_frame_input(); }

void set_touch_menu_open_query(std::function<bool()> query) { state().menu_open = std::move(query); }

// This also drops the menu query. A vertical-blank hook that is still registered does no harm
// afterwards, because compose_frame_input returns when the hook or a device is null.
void reset_touch_input() { state() = TouchRunState{}; }

}  // namespace vantor
