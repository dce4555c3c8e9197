// The overlay pass through a recording overlay over a window state without a window: the
// frame-rate box, the pad with its highlights, the toggle button and the long-press ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_window_impl.h"
#include "host/touch/touch_hub.h"
#include "host/touch/touch_overlay.h"

namespace vantor {
namespace {

// A recording implementation of the drawing interface is handed to draw_host_overlays, and the
// tests check the list of calls it collects. The pass takes its input from a bare HostWindowImpl,
// filled in by hand, and from the shared touch hub, which supplies the held fingers for the
// long-press ring. Because that hub outlives a single test, the fixture resets it before and after
// each one. Checks by index depend on drawing order, which is also what decides what lies on top.
// Colours are compared as packed words with red in the lowest byte and alpha in the highest.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// What a to f hold depends on op, and unused ones stay 0. For example, the line thickness is e for
// a line, f for stroke_rect and d for stroke_circle and arc.
struct Call {
    std::string op;
    float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;  // the call's numbers in order
    uint32_t colour = 0;
    std::string text;
    bool screen = false;
};

// Reports a fixed 960x640 surface showing a 240x160 picture at scale 4, with no insets, whatever
// the window state says. The constructor flag chooses between a backend that can draw text and one
// that cannot.
class RecordingOverlay final : public HostOverlay {
public:
    explicit RecordingOverlay(bool text) : text_(text) {}
    std::vector<Call> calls;
    int32_t drawable_width() const override { return 960; }
    int32_t drawable_height() const override { return 640; }
    OverlayViewport game_viewport() const override { return {0, 0, 960, 640, 4}; }
    int32_t logical_width() const override { return 240; }
    int32_t logical_height() const override { return 160; }
    float pixels_per_mm() const override { return 4; }
    OverlayInsets safe_insets() const override { return {0, 0, 0, 0}; }
    uint32_t time_ms() const override { return 0; }
    // Game and screen coordinates are treated alike here, so recorded positions are exactly the
    // ones the pass sent.
    void map_point(float x, float y, bool, float* ox, float* oy) const override {
        if (ox) *ox = x;
        if (oy) *oy = y;
    }
    void draw_line(float x1, float y1, float x2, float y2, float t, uint32_t c, bool s) override {
        calls.push_back({"line", x1, y1, x2, y2, t, 0, c, {}, s});
    }
    void draw_polyline(const OverlayPoint*, uint64_t n, float t, uint32_t c, bool s) override {
        // Just the point count and thickness are kept; the points themselves are not recorded.
        calls.push_back({"polyline", float(n), t, 0, 0, 0, 0, c, {}, s});
    }
    void fill_rect(float x, float y, float w, float h, float r, uint32_t c, bool s) override {
        calls.push_back({"fill_rect", x, y, w, h, r, 0, c, {}, s});
    }
    void stroke_rect(float x, float y, float w, float h, float r, float t, uint32_t c, bool s) override {
        calls.push_back({"stroke_rect", x, y, w, h, r, t, c, {}, s});
    }
    void fill_circle(float x, float y, float r, uint32_t c, bool s) override {
        calls.push_back({"fill_circle", x, y, r, 0, 0, 0, c, {}, s});
    }
    void stroke_circle(float x, float y, float r, float t, uint32_t c, bool s) override {
        calls.push_back({"stroke_circle", x, y, r, t, 0, 0, c, {}, s});
    }
    void draw_arc(float x, float y, float r, float t, float a0, float a1, uint32_t c, bool s) override {
        calls.push_back({"arc", x, y, r, t, a0, a1, c, {}, s});
    }
    bool has_text() const override { return text_; }
    void draw_text(float x, float y, float size, uint32_t c, const char* t, int32_t align, bool s) override {
        // The text is copied into a std::string, so the record does not depend on the caller's
        // buffer. Null is stored as an empty string.
        calls.push_back({"text", x, y, size, float(align), 0, 0, c, t ? t : "", s});
    }
    float text_width(const char* t, float size, bool) const override {
        // Each character is half the font size wide, which makes widths predictable: 8 characters
        // at size 12 give 8 * 12 * 0.5 = 48.
        return text_ && t ? float(std::strlen(t)) * size * 0.5f : 0.0f;
    }

private:
    bool text_;
};

// Keeps the drawing order within one kind of call, so an index into the result means the n-th call
// of that kind, not the n-th overall.
std::vector<Call> of(const std::vector<Call>& calls, const std::string& op) {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.op == op) out.push_back(c);
    return out;
}

class OverlayPass : public ::testing::Test {
protected:
    void SetUp() override {
        touch_hub().reset();
        // The ring tests work out their fractions from the 650 ms long press set here.
        touch_hub().set_press_timing(350, 650);
        // At 4 pixels per mm, the p in the notes below is 4, so 2p is 8 pixels.
        w_.touch_px_per_mm = 4.0f;
        w_.layout.drawable_width = 960;
        w_.layout.drawable_height = 640;
        w_.layout.rect_width = 960;
        w_.layout.rect_height = 640;
    }
    void TearDown() override { touch_hub().reset(); }
    HostWindowImpl w_;
};

TEST_F(OverlayPass, FrameRateBox) {
    w_.fps_readout = true;
    // Shown with one decimal, 59.94 becomes "59.9 fps", the 8 characters the box width is worked
    // out from.
    w_.last_fps = 59.94;
    RecordingOverlay o(true);
    draw_host_overlays(w_, &o);
    ASSERT_EQ(o.calls.size(), 2u);
    const Call& box = o.calls[0];
    EXPECT_EQ(box.op, "fill_rect");
    EXPECT_FLOAT_EQ(box.a, 8);
    EXPECT_FLOAT_EQ(box.b, 8);
    EXPECT_FLOAT_EQ(box.c, 8 * 6.0f + 8);  // "59.9 fps" at 12 px: text width 48, plus 2p
    EXPECT_FLOAT_EQ(box.d, 20);
    EXPECT_FLOAT_EQ(box.e, 4);
    EXPECT_EQ(box.colour, rgba(0, 0, 0, 170));
    EXPECT_TRUE(box.screen);
    EXPECT_EQ(o.calls[1].text, "59.9 fps");
    EXPECT_FLOAT_EQ(o.calls[1].a, 12);
    EXPECT_FLOAT_EQ(o.calls[1].c, 12);
    EXPECT_EQ(o.calls[1].colour, rgba(255, 255, 255, 235));
    // Insets move it; without text nothing is drawn at all.
    w_.layout.insets[0] = 30;
    // insets[0] shifts the box right and insets[1] shifts it down: 8 + 30 = 38 and 8 + 5 = 13.
    w_.layout.insets[1] = 5;
    RecordingOverlay inset(true);
    draw_host_overlays(w_, &inset);
    EXPECT_FLOAT_EQ(inset.calls[0].a, 38);
    EXPECT_FLOAT_EQ(inset.calls[0].b, 13);
    RecordingOverlay sdl(false);
    draw_host_overlays(w_, &sdl);
    EXPECT_TRUE(sdl.calls.empty());
}

TEST_F(OverlayPass, PadHighlightsPressedKeys) {
    w_.touch_controls = w_.pad_visible = true;
    // Two fingers in separate slots hold different keys, so the highlights must combine the keys
    // of the active slots rather than come from one pointer.
    w_.touch.pointers[0].active = w_.touch.pointers[0].on_pad = true;
    w_.touch.pointers[0].pad_keys = 0x40;  // up
    w_.touch.pointers[3].active = w_.touch.pointers[3].on_pad = true;
    w_.touch.pointers[3].pad_keys = 0x1;  // A
    w_.touch.pointers[5].pad_keys = 0x2;  // B, but the slot is not active
    RecordingOverlay o(true);
    draw_host_overlays(w_, &o);
    // Expected positions come from the same layout function and window state, so the test follows
    // changes to the pad's geometry.
    const TouchPadLayout pad = touch_pad_layout(w_);
    const uint32_t released = rgba(12, 16, 28, 150), pressed = rgba(255, 214, 74, 230);
    const std::vector<Call> rects = of(o.calls, "fill_rect");
    ASSERT_GE(rects.size(), 3u);
    // Both bars released, then the up arm highlighted.
    EXPECT_EQ(rects[0].colour, released);
    EXPECT_EQ(rects[1].colour, released);
    EXPECT_EQ(rects[2].colour, pressed);
    EXPECT_FLOAT_EQ(rects[2].a, pad.dpad_x - pad.dpad_arm_width / 2);
    EXPECT_FLOAT_EQ(rects[2].b, pad.dpad_y - pad.dpad_radius);
    // The highlight runs from the tip of the arm to the edge of the centre square, so its height
    // is the radius less half an arm width.
    EXPECT_FLOAT_EQ(rects[2].d, pad.dpad_radius - pad.dpad_arm_width / 2);
    EXPECT_FLOAT_EQ(rects[2].e, 0.2f * pad.dpad_arm_width);
    const std::vector<Call> circles = of(o.calls, "fill_circle");
    ASSERT_EQ(circles.size(), 2u);
    EXPECT_EQ(circles[0].colour, pressed);               // A
    EXPECT_EQ(circles[1].colour, rgba(40, 120, 200, 190));  // B released
    const std::vector<Call> outlines = of(o.calls, "stroke_circle");
    // 0.45 * 4 is 1.8, so the minimum of 2 applies.
    EXPECT_FLOAT_EQ(outlines[0].d, 2.0f);  // max(2, 0.45 p)
    std::string labels;
    for (const Call& t : of(o.calls, "text")) labels += t.text + " ";
    EXPECT_EQ(labels, "A B L R SELECT START ");
    // L, R, SELECT and START after the bars and highlight; SELECT rounded by half its height.
    EXPECT_EQ(rects.size(), 3u + 4u);
    EXPECT_FLOAT_EQ(rects[5].e, pad.select_rect.h / 2);
    // No toggle: the game does not claim touch.
    EXPECT_EQ(of(o.calls, "arc").size(), 0u);
}

TEST_F(OverlayPass, OnlyTheToggleWhilePadHidden) {
    w_.touch_controls = true;
    w_.game_claims_touch = true;
    w_.pad_visible = false;
    RecordingOverlay o(false);
    draw_host_overlays(w_, &o);
    const TouchPadLayout pad = touch_pad_layout(w_);
    ASSERT_EQ(o.calls.size(), 6u);
    EXPECT_EQ(o.calls[0].op, "fill_rect");
    EXPECT_EQ(o.calls[0].colour, rgba(20, 26, 38, 110));
    EXPECT_FLOAT_EQ(o.calls[0].a, pad.toggle_rect.x);
    EXPECT_FLOAT_EQ(o.calls[0].e, 0.3f * pad.toggle_rect.h);
    EXPECT_EQ(o.calls[1].op, "stroke_rect");
    EXPECT_FLOAT_EQ(o.calls[1].f, 1.5f);
    EXPECT_EQ(o.calls[4].op, "fill_circle");
    EXPECT_FLOAT_EQ(o.calls[4].c, 0.55f * 0.18f * pad.toggle_rect.h);
    // Held by a pointer: the held colour; shown pad: the shown colour.
    w_.touch.pointers[2].active = w_.touch.pointers[2].toggle_drag = true;
    RecordingOverlay held(false);
    draw_host_overlays(w_, &held);
    EXPECT_EQ(held.calls[0].colour, rgba(80, 210, 255, 170));
    // Clearing the slot ends the hold, so the held colour cannot hide the one for a shown pad.
    w_.touch.pointers[2] = TouchPointerSlot{};
    w_.pad_visible = true;
    RecordingOverlay shown(false);
    draw_host_overlays(w_, &shown);
    // With no key pressed, two D-pad bars and four buttons (L, R, SELECT, START) fill indexes 0 to
    // 5, which puts the toggle at 6.
    EXPECT_EQ(of(shown.calls, "fill_rect")[6].colour, rgba(255, 214, 74, 120));
}

TEST_F(OverlayPass, LongPressRing) {
    int fake_menu = 0;
    // The pointer leads to a plain int, so this works only while the overlay pass checks it for
    // null and does not read through it.
    w_.menu = reinterpret_cast<SettingsMenu*>(&fake_menu);
    TouchEvent down;
    down.phase = touch_down;
    down.pointer = 4;
    down.dx = 300;
    down.dy = 200;
    down.t_ms = touch_ms_now() - 325;
    touch_hub().push_event(down);
    RecordingOverlay o(false);
    draw_host_overlays(w_, &o);
    ASSERT_EQ(o.calls.size(), 1u);
    const Call& arc = o.calls[0];
    EXPECT_EQ(arc.op, "arc");
    EXPECT_FLOAT_EQ(arc.a, 300);
    EXPECT_FLOAT_EQ(arc.c, 28);    // 7p
    EXPECT_FLOAT_EQ(arc.d, 4.8f);  // 1.2p
    EXPECT_FLOAT_EQ(arc.e, 0);
    // The sweep counts from the touch itself: 325 / 650 = 0.5. The tolerance of 0.01 leaves about
    // 6 ms for the clock to move on before drawing.
    EXPECT_NEAR(arc.f, 0.5f, 0.01f);
    EXPECT_EQ(arc.colour, rgba(80, 210, 255, 200));
    // Claimed long presses, or no menu: no ring.
    w_.touch_claims = 0x2;
    RecordingOverlay claimed(false);
    draw_host_overlays(w_, &claimed);
    EXPECT_TRUE(claimed.calls.empty());
    // The claim is lifted before the menu is removed, so each condition is shown to suppress the
    // ring by itself.
    w_.touch_claims = 0;
    w_.menu = nullptr;
    RecordingOverlay no_menu(false);
    draw_host_overlays(w_, &no_menu);
    EXPECT_TRUE(no_menu.calls.empty());
    // Moved past the tap distance: gone.
    w_.menu = reinterpret_cast<SettingsMenu*>(&fake_menu);
    TouchEvent move = down;
    move.phase = touch_move;
    // 40 pixels from the start, which is 10 mm at this scale.
    move.dx = 340;
    move.t_ms = touch_ms_now();
    touch_hub().push_event(move);
    RecordingOverlay moved(false);
    draw_host_overlays(w_, &moved);
    EXPECT_TRUE(moved.calls.empty());
}

TEST_F(OverlayPass, RingWaits150MsAndFillsAtTheLongPress) {
    int fake_menu = 0;
    w_.menu = reinterpret_cast<SettingsMenu*>(&fake_menu);
    TouchEvent down;
    down.phase = touch_down;
    down.pointer = 1;
    // 100 ms is short of the 150 ms wait, so nothing is drawn yet.
    down.t_ms = touch_ms_now() - 100;
    touch_hub().push_event(down);
    RecordingOverlay early(false);
    draw_host_overlays(w_, &early);
    EXPECT_TRUE(early.calls.empty());
    TouchEvent other = down;
    other.pointer = 2;
    other.t_ms = touch_ms_now() - 2000;  // past the long-press time, not yet ticked: a full ring
    touch_hub().push_event(other);
    RecordingOverlay full(false);
    draw_host_overlays(w_, &full);
    // The single arc belongs to pointer 2, as pointer 1 is still within its wait. 2000 / 650 would
    // be over three turns, so the sweep is capped at 1.
    ASSERT_EQ(full.calls.size(), 1u);
    EXPECT_FLOAT_EQ(full.calls[0].f, 1.0f);
}

// The colour differs from those the other tests expect of the pass, so the hook's line can be
// recognised among the recorded calls.
void marker_hook(HostOverlay* o) { o->draw_line(1, 2, 3, 4, 5, 0xDEADBEEF, false); }

TEST_F(OverlayPass, GameHookDrawsAboveTheReadoutAndBelowThePad) {
    w_.fps_readout = true;
    w_.last_fps = 30;
    w_.touch_controls = w_.pad_visible = true;
    w_.overlay_hook = marker_hook;
    RecordingOverlay o(true);
    draw_host_overlays(w_, &o);
    // Guards the fixed indexes below: 0 and 1 are the readout's box and text, 2 is the hook's line
    // and 3 starts the pad.
    ASSERT_GT(o.calls.size(), 4u);
    EXPECT_EQ(o.calls[1].text, "30.0 fps");
    EXPECT_EQ(o.calls[2].op, "line");
    EXPECT_EQ(o.calls[2].colour, 0xDEADBEEFu);
    EXPECT_EQ(o.calls[3].op, "fill_rect");  // the D-pad's first bar
}

}  // namespace
}  // namespace vantor
