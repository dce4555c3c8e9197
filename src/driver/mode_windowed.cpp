// The windowed run: the host window shows the game at the handheld's frame rate until it is
// closed. The frame work runs inside the runtime's present hook (present-in-place) or, with
// VANTOR_PRESENT_IN_PLACE=0, from the run loop, where it also writes the numbered frame dumps.
//
// Every frame the input service polls the window: keys (keyboard bindings and the game
// controller) go to the handheld, hotkeys to the window, quit ends the run; fingers on the
// on-screen pad press keys too, and other touch goes to the touch hub (a game with a touch hook
// gets it once per frame, run_touch.h). The state service between frames serves the savestate
// slots, rewind, the pause and the settings menu; a pause and a failed load show as the menu's
// notice over the picture. The frame's sound goes to the window's audio device.
#include <cstdio>

#include "driver/run_modes.h"

#if !defined(VANTOR_HAS_HOST_WINDOW)
namespace vantor {
// This build has no host window: the launch is refused.
int run_windowed_with(Run& r, const RunOptions&, WindowedObserver*) {
    std::fprintf(stderr, "[vantor:runtime] --window requested but SDL2 is not available in this build\n");
    return finish_launch_failure(r);
}
int run_mode_windowed(Run& r, const RunOptions& profile) { return run_windowed_with(r, profile, nullptr); }
}  // namespace vantor
#else
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/env.h"
#include "driver/frame_pacer.h"
#include "driver/frame_work.h"
#include "driver/run_audio.h"
#include "driver/run_exit.h"
#include "driver/run_menu.h"
#include "driver/run_modes.h"
#include "driver/run_touch.h"
#include "driver/run_windowed_state.h"
#include "driver/view_geometry.h"
#include "gba/ppu/gba_hd_frame.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "runtime/runtime.h"

namespace vantor {

namespace {

// The view code's side of the host window.
class WindowView final : public ViewWindow {
public:
    explicit WindowView(HostWindow& w) : w_(w) {}
    bool is_open() const override { return w_.is_open(); }
    bool drawable_size(int32_t& w, int32_t& h) const override { return w_.drawable_size(&w, &h); }
    double pixels_per_mm() const override { return w_.pixels_per_mm(); }
    bool resize_logical(uint32_t w, uint32_t h) override { return w_.resize_logical(int(w), int(h)); }
    void set_view_margins(uint32_t l, uint32_t r, uint32_t t, uint32_t b) override {
        w_.set_view_margins(int(l), int(r), int(t), int(b));
    }
    void set_resize_driven_view(bool on) override { w_.set_resize_driven_view(on); }
    void set_portrait_top_anchor(bool on) override { w_.set_portrait_top_anchor(on); }

private:
    HostWindow& w_;
};

// The folder of the first argument; when it names none (a program found on PATH), the folder of
// the running executable.
std::string settings_folder(const std::string& program) {
    const size_t slash = program.find_last_of('/');
    if (slash != std::string::npos) return program.substr(0, slash);
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

struct FrameDumps {
    bool enabled = false;
    std::string folder;
    uint64_t first = 0;
    int32_t count = 200;
    int32_t written = 0;
};

class WindowedRun {
public:
    WindowedRun(Run& r, const RunOptions& profile) : r_(r), profile_(profile), view_(window_) {}

    // Opens the window at the view size and sets it up from the configuration and the profile:
    // display, input and touch settings, the settings menu, the view, the pacer and the frame
    // diagnostics. kGoOn, or the exit code of a failed launch.
    int open() {
        RunConfig& c = r_.config;
        gba::GbaPpu& ppu = *r_.machine.ppu;
        const int vw = int(240 + ppu.margin_left + ppu.margin_right), vh = int(160 + ppu.margin_top + ppu.margin_bottom);
        const char* title = profile_.title && *profile_.title ? profile_.title : "vantor";
        const bool resize_driven = c.resize_view && profile_.extended_view_opt_in && profile_.max_view_width > 240;
        if (!window_.create(c.scale, vw, vh, title, c.screen.empty() ? nullptr : c.screen.c_str(), c.linear_filter,
                            c.sharp_filter, resize_driven, profile_.window_resizable != 0))
            return finish_launch_failure(r_);
        window_.set_integer_scale(c.integer_scale);
        window_.set_scanlines(c.scanlines, c.scanline_strength);
        const std::string folder = settings_folder(r_.program);
        const char* settings = profile_.settings_file_name && *profile_.settings_file_name ? profile_.settings_file_name
                                                                                           : "config.ini";
        window_.set_config_path(((folder.empty() ? std::string(".") : folder) + "/" + settings).c_str());
        window_.set_touch_policy(profile_.touch_hook != nullptr, profile_.touch_claims, profile_.touch_pad_default,
                                 c.touch_emulation);
        window_.load_input_config(folder.empty() ? "." : folder.c_str(), profile_.assist_enabled_default != 0,
                                  profile_.fast_forward_default != 0 ? int(profile_.fast_forward_default) : 4,
                                  profile_.settings_file_name, profile_.bindings_file_name);
        window_.load_touch_audio_prefs(folder.c_str());
        // The player's saved enhanced-audio choice, unless VANTOR_AUDIO_SHADOW decides.
        bool enhanced = false;
        if (window_.saved_enhanced_audio(&enhanced) && !std::getenv("VANTOR_AUDIO_SHADOW")) {
            runtime_catch_up();
            r_.machine.bus->apu.set_shadow_mixer_enabled(enhanced);
            runtime_flush_dma_stall();
        }
        window_.set_overlay_hook(profile_.overlay_hook);
        window_.set_view_margins(int(ppu.margin_left), int(ppu.margin_right), int(ppu.margin_top),
                                 int(ppu.margin_bottom));
        if (c.fullscreen != 0) window_.set_display_mode(c.fullscreen);
        window_.set_volume(c.volume);
        window_.set_fps_readout(profile_.fps_readout_default != 0);
        open_menu_model(resize_driven);

        view_ctx_.profile = &profile_;
        view_ctx_.window = &view_;
        view_ctx_.margins = [&ppu] { return ViewGeometry{240 + ppu.margin_left + ppu.margin_right, ppu.margin_left,
                                                        ppu.margin_right, 160 + ppu.margin_top + ppu.margin_bottom,
                                                        ppu.margin_top, ppu.margin_bottom}; };
        view_ctx_.set_margins = [&ppu](uint32_t l, uint32_t rr, uint32_t t, uint32_t b) {
            ppu.set_margins(l, rr, t, b);
            publish_view_geometry(ppu.margin_left, ppu.margin_right, ppu.margin_top, ppu.margin_bottom);
        };
        view_ctx_.set_default_touch_layout = [&ppu] { set_default_touch_layout(ppu); };
        view_ctx_.config_view_width = &c.view_width;
        view_ctx_.frame_buffer = &r_.machine.frame_buffer;
        view_ctx_.resize_driven = resize_driven;
        view_ctx_.view_mode = resize_driven ? 2 : 0;
        view_ctx_.quiet = c.quiet;
        update_resize_driven_view(view_ctx_);
        const size_t bytes = size_t(240 + ppu.margin_left + ppu.margin_right) * (160 + ppu.margin_top + ppu.margin_bottom) * 3;
        if (r_.machine.frame_buffer.empty()) r_.machine.frame_buffer.assign(bytes, 0);
        frame_pacer_open(pacer_, kHandheldFps);
        pacer_.uncapped = c.uncapped;

        if (auto dir = env::text("VANTOR_FRAMEDUMP_DIR")) {
            dumps_.enabled = true;
            dumps_.folder = *dir;
            dumps_.first = env::unsigned_integer("VANTOR_FRAMEDUMP_START", 0);
            dumps_.count = int32_t(env::integer("VANTOR_FRAMEDUMP_COUNT", 200));
        }
        if (auto phase = env::text("VANTOR_FRAME_PHASE"); phase && !phase->empty()) {
            phase_path_ = *phase;
            phase_ = std::make_unique<FramePhaseRing>();
        }
        ff_multiplier_ = window_.fast_forward_multiplier();
        if (ff_multiplier_ < 2) ff_multiplier_ = 2;
        if (ff_multiplier_ > 10) ff_multiplier_ = 10;
        return kGoOn;
    }

    // The settings callbacks' context, the menu built from it, attached to the window.
    void open_menu_model(bool resize_driven) {
        const gba::GbaPpu& ppu = *r_.machine.ppu;
        RuntimeSettingsContext& s = settings_;
        s.window = &window_;
        s.sound_unit = &r_.machine.bus->apu;
        s.gyro_sensitivity = &r_.config.gyro_sensitivity;
        s.resolution_scale = profile_.internal_resolution_support ? &r_.config.internal_resolution : nullptr;
        s.view_mode = resize_driven ? 2 : (240 + ppu.margin_left + ppu.margin_right > 240 ? 1 : 0);
        s.state_slot_count = settings_slot_count(profile_);
        s.assist_gating = profile_.assist_tools_menu != 0;
        s.assist_enabled = window_.assist_tools_enabled();
        s.fast_forward_speed = window_.fast_forward_multiplier();
        s.profile = &profile_;
        const bool armed = r_.machine.bus->apu.shadow_mixer_armed();
        menu_ = create_run_menu(s, profile_, r_.config.touch_emulation, armed);
        s.sound_unit = armed ? s.sound_unit : nullptr;
        window_.attach_menu(menu_);
        // The touch hook sees no touch while the menu is open.
        set_touch_menu_open_query([menu = menu_] { return settings_menu_is_open(menu); });
    }

    void install_hooks(RunLoop& loop) {
        loop_ = &loop;
        loop.bounded_label = "bounded_window";
        loop.pump_audio_in_loop = false;  // pumped by the frame work, after presenting
        set_host_pump_hook([this] { window_.pump(); });
        last_frame_ = r_.machine.ppu->frame_count;
        if (present_in_place_allowed()) {
            std::fprintf(stderr,
                         "[vantor:runtime] present-in-place ON (frame-boundary resume misses eliminated "
                         "structurally; VANTOR_PRESENT_IN_PLACE=0 to disable)\n");
            set_present_hook([this] { return frame_work('h'); });
        }
        // Frames the hook did not see (all of them without present-in-place; those a halted
        // guest spends outside translated code with it) get the frame work from the loop.
        loop.pass_work = [this](RunLoop& l, uint64_t frame) { loop_pass(l, frame); };
        loop.close_mode = [this] { close(); };
        attach_state(loop);
    }

    // The state service once before the loop starts (a hotkey or the menu acts from the first
    // pass on).
    void first_service() {
        if (state_->serve(false)) resync_after_load();
    }

    // A state load resets the notion of the last handled frame.
    void resync_after_load() { last_frame_ = r_.machine.ppu->frame_count - 1; }
    void attach_observer(WindowedObserver* observer) { observer_ = observer; }

private:
    // Savestates, rewind, suspend and replay capture around the frame work; the state service
    // polls the window's input once per frame (keys, slots, hotkeys, notices).
    void attach_state(RunLoop& loop) {
        WindowedStateHost h;
        h.poll_input = [this] { return window_.poll_input(); };
        h.adjust_window_scale = [this](int delta) { window_.adjust_window_scale(delta); };
        h.suspend_in_background = [this] { return window_.suspend_in_background(); };
        h.reset_audio = [this] { window_.reset_audio(); };
        h.present_last_frame = [this] { present_frame(); };
        h.display_mode = [this] { return window_.display_mode(); };
        h.set_display_mode = [this](int m) { window_.set_display_mode(m); };
        h.volume = [this] { return window_.volume(); };
        h.set_volume = [this](int v) { window_.set_volume(v); };
        h.fps_readout = [this] { return window_.fps_readout(); };
        h.set_fps_readout = [this](bool on) { window_.set_fps_readout(on); };
        h.paused_changed = [this](bool paused) {
            if (paused)
                show_notice("Paused", pause_hint(), 0);
            else
                show_notice(nullptr, {}, 0);
        };
        h.load_failed = [this](int32_t slot, const std::string& error) {
            show_notice("Load state failed", "Slot " + std::to_string(slot) + ": " + error,
                        r_.machine.ppu->frame_count + kNoticeFrames);
        };
        state_ = std::make_unique<WindowedState>(r_, profile_, loop, pacer_, &settings_, std::move(h));
    }

    // A notice over the picture (through the overlay pass), until `until_frame` (0: until
    // replaced or cleared); a null title clears it.
    static constexpr uint64_t kNoticeFrames = 180;  // three seconds
    void show_notice(const char* title, const std::string& body, uint64_t until_frame) {
        settings_menu_set_notice(menu_, title, title ? body.c_str() : nullptr);
        notice_until_ = until_frame;
    }
    std::string pause_hint() const {
        const std::string key = window_.hotkey_text(hotkey_pause);
        return key.empty() ? "The pause key resumes the game" : "Press " + key + " to resume";
    }

    // The loop's own frame work (present-in-place off, or frames the hook did not see). After
    // 512 passes without a new frame the state service runs once, so the window, the menu and
    // the hotkeys stay alive while the guest is busy; keys reach it at the next frame.
    void loop_pass(RunLoop& loop, uint64_t frame) {
        if (frame == last_frame_) {
            if (++idle_passes_ >= 512) {
                idle_passes_ = 0;
                if (state_->serve(true)) resync_after_load();
                if (state_->quit()) loop.quit = true;
            }
            return;
        }
        idle_passes_ = 0;
        frame_work('l');
    }

    void present_frame() {
        gba::GbaPpu& ppu = *r_.machine.ppu;
        ppu.set_internal_resolution(uint32_t(r_.config.internal_resolution), profile_.internal_resolution_support);
        if (ppu.hd_frame) {
            if (const uint8_t* px = ppu.hd_frame->rgb_pixels()) {
                const uint32_t s = ppu.hd_frame->scale;
                window_.present(px, int(s * ppu.hd_frame->width), int(s * ppu.hd_frame->height));
                ++loop_->hd_presented;
                return;
            }
        }
        window_.present_logical(r_.machine.frame_buffer.data());
    }

    // The frame's sound goes to the window's audio output. While fast-forwarding only the
    // presented frame's sound is pushed: one frame of sound per paced period keeps the device fed
    // at its own rate, the skipped frames' sound is dropped.
    void pump_audio(bool hold) {
        AudioPumpTarget target;
        target.user = &window_;
        target.push = [](void* u, const int16_t* frames, uint64_t count, int rate) {
            static_cast<HostWindow*>(u)->push_audio(frames, count, rate);
        };
        target.reset = [](void* u) { static_cast<HostWindow*>(u)->reset_audio(); };
        vantor::pump_audio(*r_.machine.bus, target, hold);
    }

    bool frame_work(char source) {
        RunLoop& loop = *loop_;
        gba::GbaPpu& ppu = *r_.machine.ppu;
        gba::GbaBus& bus = *r_.machine.bus;
        const uint64_t f = ppu.frame_count;
        if (f == last_frame_) return loop.quit;
        if (state_->begin_frame()) {  // this frame already had its input step (after a load)
            last_frame_ = f;
            return loop.quit;
        }
        const bool ring = phase_ != nullptr;
        const int64_t t_start = ring ? now_ns() : 0;
        int64_t t_render = 0, t_present = 0;
        const bool rendered = !(fast_forward_ && f % uint64_t(ff_multiplier_) != 0);
        if (rendered) {
            if (settings_.view_mode_changed) {  // the menu's view mode, applied before this frame
                view_ctx_.view_mode = settings_.view_mode;
                view_ctx_.view_mode_changed = true;
                settings_.view_mode_changed = false;
            }
            const bool changed = update_resize_driven_view(view_ctx_);
            std::vector<uint8_t>& fb = r_.machine.frame_buffer;
            const size_t bytes = size_t(ppu.frame_width()) * ppu.frame_height() * 3;
            if (fb.size() != bytes) fb.assign(bytes, 0);
            if (ppu.frame_ready && !changed && ppu.present_copy.size() >= bytes)
                std::memcpy(fb.data(), ppu.present_buffer(), bytes);
            else
                ppu.render_frame(fb.data(), bus.io.reg16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
            t_render = ring ? now_ns() : 0;
            present_frame();
            t_present = ring ? now_ns() : 0;
        } else if (ring) {
            t_render = t_present = now_ns();
        }
        pump_audio(!rendered);
        const int64_t t_audio = ring ? now_ns() : 0;
        const uint64_t previous = last_frame_;
        last_frame_ = f;
        if (notice_until_ != 0 && f >= notice_until_) show_notice(nullptr, {}, 0);
        if (observer_) serve_observer(loop);
        if (state_->end_frame(source)) last_frame_ = state_->service().last_handled_frame;
        fast_forward_ = state_->fast_forward();
        ff_multiplier_ = state_->fast_forward_multiplier();
        const int64_t t_input = ring ? now_ns() : 0;
        if (source == 'l') write_dump(loop, f);
        if (!rendered) {
            if (ring) phase_->record(f, t_start, t_render, t_present, t_audio, t_input, now_ns(), 0);
            return loop.quit;
        }
        ++loop.presented;
        if (r_.config.frames >= 0 && loop.presented >= r_.config.frames) loop.quit = true;
        // Skipped fast-forward frames are not paced, so the guest runs `ff_multiplier_` frames
        // per paced period.
        if (pacer_.open) frame_pacer_wait(pacer_, f - previous);
        if (ring) phase_->record(f, t_start, t_render, t_present, t_audio, t_input, now_ns(), 0);
        return loop.quit;
    }

    // The debug connection's requests between frames, and its pause. While the pause holds the
    // run, every 10 ms the state service runs (menu, hotkeys, slot keys), the frame is presented
    // again and the connection's requests are served; on resume the sound made before the pause
    // is dropped and the audio device starts over.
    void serve_observer(RunLoop& loop) {
        bool loaded = observer_->serve();
        bool held = false;
        while (!loop.quit && observer_->pause_requested()) {
            held = true;
            observer_->set_paused(true);
            if (state_->serve(false)) loaded = true;
            present_frame();
            SDL_Delay(10);
            loaded = observer_->serve() || loaded;
        }
        observer_->set_paused(false);
        if (held) {
            gba::GbaApu& apu = r_.machine.bus->apu;
            apu.ring_read = apu.ring_write;
            window_.reset_audio();
        }
        if (loaded) {
            runtime_request_unwind();
            resync_after_load();
        }
        if ((loaded || held) && pacer_.open) {  // the pacer starts over instead of catching up
            const bool uncapped = pacer_.uncapped;
            frame_pacer_open(pacer_, kHandheldFps);
            pacer_.uncapped = uncapped;
        }
    }

    void write_dump(RunLoop& loop, uint64_t f) {
        if (!dumps_.enabled || f < dumps_.first || dumps_.written >= dumps_.count) return;
        const gba::GbaPpu& ppu = *r_.machine.ppu;
        if (write_frame_dump(dumps_.folder, f, r_.machine.frame_buffer.data(), ppu.frame_width(), ppu.frame_height()))
            ++dumps_.written;
        if (dumps_.written >= dumps_.count) loop.quit = true;
    }

    void close() {
        if (state_) state_->finish();
        set_host_pump_hook(nullptr);
        if (phase_ && phase_->count() > 0) phase_->write_csv(phase_path_);
        set_touch_menu_open_query(nullptr);
        window_.attach_menu(nullptr);
        settings_menu_free(menu_);
        menu_ = nullptr;
        window_.shutdown();
        frame_pacer_close(pacer_);
    }

    Run& r_;
    const RunOptions& profile_;
    HostWindow window_;
    WindowView view_;
    ViewContext view_ctx_;
    FramePacer pacer_;
    FrameDumps dumps_;
    std::unique_ptr<FramePhaseRing> phase_;
    std::string phase_path_;
    RunLoop* loop_ = nullptr;
    std::unique_ptr<WindowedState> state_;
    RuntimeSettingsContext settings_;
    SettingsMenu* menu_ = nullptr;
    WindowedObserver* observer_ = nullptr;
    uint64_t last_frame_ = 0;
    uint64_t notice_until_ = 0;
    int32_t idle_passes_ = 0;
    int32_t ff_multiplier_ = 4;
    bool fast_forward_ = false;
};

}  // namespace

int run_mode_windowed(Run& r, const RunOptions& profile) { return run_windowed_with(r, profile, nullptr); }

int run_windowed_with(Run& r, const RunOptions& profile, WindowedObserver* observer) {
    auto windowed = std::make_unique<WindowedRun>(r, profile);
    windowed->attach_observer(observer);
    if (int code = windowed->open(); code != kGoOn) return code;
    InputTraces traces;
    if (int code = open_input_traces(r, traces); code != kGoOn) return code;
    install_savestate_hooks();
    const uint64_t boot_frame = r.machine.ppu->frame_count;
    if (int code = load_start_state(r, profile); code != kGoOn) return code;
    RunLoop loop(r, traces);
    configure_autosave(r, profile, !traces.schedule.empty(), loop);
    windowed->install_hooks(loop);
    if (r.machine.ppu->frame_count != boot_frame) windowed->resync_after_load();
    windowed->first_service();
    run_loop(r, loop);
    return finish_run(r, loop);
}

}  // namespace vantor
#endif
