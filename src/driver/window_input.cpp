// The input steps of the windowed run's state service.
#include "driver/window_input.h"

#if defined(VANTOR_HAS_HOST_WINDOW)
#include <algorithm>
#include <cmath>

#include "driver/frame_pacer.h"
#include "gba/core/gba_bus.h"
#include "host/host_window.h"

namespace vantor {

// The polled slots and rewind flag replace the previous call's values, so a hotkey lasts for one
// call, while s.quit is only ever set here and stays set.
void service_window_input(HostWindow& window, gba::GbaBus& bus, FramePacer* pacer, WindowInputState& s) {
    const HostInputFrame in = window.poll_input();
    s.frame = in;
    s.save_slot = in.save_slot;
    s.load_slot = in.load_slot;
    s.rewind = in.rewind != 0;
    const bool wish = in.turbo != 0;

    if (!s.keys_from_replay) {
        bus.io.set_keypad_mask(in.keys);
        if (bus.gyro.enabled()) {
            // A valid mouse delta replaces the gyro reading. With the default sensitivity and
            // calibration, a mouse_dx of 4 gives 4 * 25 * 0.25 = 25.
            const float x = in.mouse_valid ? float(int32_t(in.mouse_dx * 25)) : -128.0f * in.gyro_z;
            // A calibration that is zero, negative or not finite counts as 1, so the clamp and the
            // integer cast below do not receive a NaN from it.
            const float calibration = std::isfinite(s.gyro_calibration) && s.gyro_calibration > 0 ? s.gyro_calibration : 1.0f;
            const double tilt = std::trunc(double(x) * s.gyro_sensitivity * calibration);
            bus.gyro.set_tilt(int32_t(std::clamp(tilt, -1536.0, 1536.0)));
        }
    }
    if (in.quit) s.quit = true;

    const bool allowed = !s.assist_behind_switch || s.assist_enabled;
    s.multiplier = std::clamp(s.fast_forward_multiplier, 2, 10);
    s.fast_forward = allowed && (wish || s.fast_forward_toggle);

    if (in.fullscreen) {
        // The hotkey switches between windowed (0) and the configured mode; a run configured as
        // windowed uses mode 1.
        const int configured = s.configured_fullscreen != 0 ? s.configured_fullscreen : 1;
        window.set_display_mode(window.display_mode() != 0 ? 0 : configured);
    }
    if (in.window_bigger) window.adjust_window_scale(+1);
    if (in.window_smaller) window.adjust_window_scale(-1);
    if (in.volume_up) window.set_volume(window.volume() + 10);
    if (in.volume_down) window.set_volume(window.volume() - 10);
    if (in.display_perf) window.set_fps_readout(!window.fps_readout());
    if (in.pause) {
        s.paused = !s.paused;
        // The pacer is resynchronised only when the pause ends, not when it starts.
        if (!s.paused && pacer && pacer->open) frame_pacer_resync(*pacer);
    }

    // A menu request overrides the hotkey's slot and is cleared at once, so it is served in one
    // call only.
    if (s.save_slot_request != 0) {
        s.save_slot = s.save_slot_request;
        s.save_slot_request = 0;
    }
    if (s.load_slot_request != 0) {
        s.load_slot = s.load_slot_request;
        s.load_slot_request = 0;
    }
    if (s.quit_request) {
        s.quit = true;
        s.quit_request = false;
    }
}

}  // namespace vantor
#endif
