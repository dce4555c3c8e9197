/*
 * Runs the launcher's window from ImGui set-up to tear-down and returns the action the run ended
 * with. An iteration checks whether to stop, handles input, refreshes scale, fonts and gamepads,
 * draws a screen, advances background work and swaps buffers. Platform functions come from g_ws,
 * where null members fall back or are skipped. The mod commit job lives on the run's stack; while
 * it runs, its modal replaces the launcher screens and a close request waits for it. Artwork goes
 * into texture globals that are released before the graphics back ends shut down.
 */
#include "shell/backend_loop.h"

#include <SDL_opengl.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "model/device_accessors.h"
#include "model/mod_commit_job.h"
#include "model/settings_accessors.h"
#include "shell/builtin_browser.h"
#include "shell/emoji_text.h"
#include "shell/input_poll.h"
#include "shell/keyboard_nav.h"
#include "shell/launch_guard.h"
#include "shell/launcher_fonts.h"
#include "shell/launcher_paths.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell/shell_services.h"

namespace vantor::launcher {

// Points at the job on shell_backend_run's stack, so it is valid only during a run and is set back
// to null before the run returns.
extern LauncherModCommitJob* g_mod_commit_job;
ModBindingCapture g_mod_binding_capture;
// Null means no timing. When set, the loop appends samples until count reaches capacity and then
// stops recording.
ShellFrameTimes* g_shell_frame_times = nullptr;

namespace {

ShellWindowServices g_default_window_services;
// Held by value, so the struct given to launcher_set_window_services need not outlive that call.
ShellWindowServices g_ws = g_default_window_services;

void mark(const char* name) {
    if (g_ws.boot_timing_mark) g_ws.boot_timing_mark(name);
}

// Fallback for a platform without its own update_scale. A drawable width of 1600 over a logical
// width of 800 gives a scale of 2.0; a logical width of 0 gives 1.0 instead of a division by zero.
void default_update_scale(ShellWindow* w) {
    if (!w->window) return;
    SDL_GetWindowSize(w->window, &w->logical_width, &w->logical_height);
    SDL_GL_GetDrawableSize(w->window, &w->drawable_width, &w->drawable_height);
    w->framebuffer_scale = w->logical_width > 0 ? float(w->drawable_width) / float(w->logical_width) : 1.0f;
    w->ui_scale = w->framebuffer_scale;
}

// Without a loader this returns a default texture, so callers test the id and don't need to know
// whether a loader exists.
ShellTexture load(const std::string& relative) {
    if (!g_ws.texture_from_file) return {};
    return g_ws.texture_from_file(resolve_app_relative_path(relative.c_str()).c_str());
}

// The record is reset even when there is no free service, so a second call on the same texture
// finds id 0 and does nothing.
void free_texture(ShellTexture* t) {
    if (t->id && g_ws.texture_free) g_ws.texture_free(t);
    *t = ShellTexture();
}

// Byte 16 of the 18-byte TGA header holds the bits per pixel. A missing or shorter file fails the
// read and counts as not 32-bit.
bool tga_is_32_bit(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[18];
    if (!in.read(reinterpret_cast<char*>(header), 18)) return false;
    return header[16] == 32;
}

// Fills the texture globals once per run; free_artwork must list each texture loaded here, or it
// outlives the run.
void load_artwork(LauncherModel* m) {
    const LauncherPlatformProfile* p = m->platform_profile;
    const char* boxart = m->host.boxart_path && *m->host.boxart_path ? m->host.boxart_path : "assets/img/boxart.tga";
    g_boxart_texture = load(boxart);
    const std::string pad = std::string("assets/img/") + (p && p->pad_art && *p->pad_art ? p->pad_art : "pad.tga");
    const std::string pad_path = resolve_app_relative_path(pad.c_str());
    // A 32-bit pad image can carry its own alpha and is loaded as it is. Anything else, a missing
    // file included, goes to the keyed loader with a tolerance of 24, if the platform has one.
    if (tga_is_32_bit(pad_path)) g_pad_texture = load(pad);
    else if (g_ws.texture_from_file_keyed) g_pad_texture = g_ws.texture_from_file_keyed(pad_path.c_str(), 24);
    if (p && p->analog_pad_art && *p->analog_pad_art) g_pad_analog_texture = load(std::string("assets/img/") + p->analog_pad_art);
    if (p && p->digital_pad_art && *p->digital_pad_art) g_pad_digital_texture = load(std::string("assets/img/") + p->digital_pad_art);
    g_brand_texture = load("assets/img/brand_game.tga");
    // The game's own brand image wins. Failing that, a null brand_art selects the generic mark, a
    // file name selects that file, and an empty string means no brand image at all.
    if (!g_brand_texture.id) {
        if (!p || !p->brand_art) g_brand_texture = load("assets/img/brand_mark.tga");
        else if (*p->brand_art) g_brand_texture = load(std::string("assets/img/") + p->brand_art);
    }
    if (p && p->wordmark_art && *p->wordmark_art) g_wordmark_texture = load(std::string("assets/img/") + p->wordmark_art);
    // The cartridge images are skipped when the model reports no controller paks; their textures
    // then keep id 0, which free_artwork passes over.
    if (launcher_controller_pak_count(m) > 0) {
        const char* carts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga", "cart_green.tga"};
        for (int i = 0; i < 5; ++i) g_cart_textures[i] = load(std::string("assets/img/") + carts[i]);
        g_tpak_empty_texture = load("assets/img/tpak_empty.tga");
    }
    g_verdict_icons[3] = load("assets/img/verdict_ok.tga");
    g_verdict_icons[2] = load("assets/img/verdict_warn.tga");
    g_verdict_icons[1] = load("assets/img/verdict_bad.tga");
    g_verdict_icons[0] = load("assets/img/verdict_none.tga");
    g_memcard_texture = load("assets/img/memcard.tga");
    const std::string flags = resolve_app_relative_path("assets/img/flags.png");
    if (!g_ws.flag_sheet_load || !g_ws.flag_sheet_load(flags.c_str()))
        std::fprintf(stderr, "[hux] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

// Also correct for artwork that failed to load, because free_texture does not call the platform
// for id 0.
void free_artwork() {
    for (ShellTexture* t : {&g_boxart_texture, &g_pad_texture, &g_pad_analog_texture, &g_pad_digital_texture,
                            &g_brand_texture, &g_wordmark_texture, &g_tpak_empty_texture, &g_memcard_texture})
        free_texture(t);
    for (ShellTexture& t : g_cart_textures) free_texture(&t);
    for (ShellTexture& t : g_verdict_icons) free_texture(&t);
}

// A preparation error takes precedence; the general error is shown when prepare_error is empty.
void copy_status(LauncherModel* m, LauncherModCommitJob& job) {
    launcher_copy_text(m->status_text, sizeof m->status_text, job.prepare_error[0] ? job.prepare_error : job.error);
}

// The finished job: joined, then its outcome. Returns true when the loop must leave.
bool completion_check(ShellWindow* w, LauncherModel* m, LauncherModCommitJob& job, bool close) {
    // Nothing of the outcome is read until done is seen. The join that follows guarantees the
    // worker has finished writing before success and the error texts are used.
    if (!job.done.load(std::memory_order_acquire)) return false;
    if (job.thread.joinable()) job.thread.join();
    job.running = 0;
    // A pending close outranks the outcome: no error screen is opened, and the final action is
    // left to settle_action.
    if (close) {
        w->closing = true;
        return true;
    }
    // Tested before success, so a job that completes in spite of a Cancel does not go on to launch
    // the game.
    if (job.cancel_requested.load()) {
        launcher_copy_text(job.error, sizeof job.error, "Preparation canceled.");
        copy_status(m, job);
        launcher_set_screen(m, 4);
    } else if (job.success) {
        m->status_text[0] = 0;
        // A successful job without this flag clears the status and normally leaves the loop
        // running.
        if (job.launch_after_commit) {
            m->action = 1;
            return true;
        }
    } else {
        copy_status(m, job);
        launcher_set_screen(m, 4);
    }
    return w->closing || m->action != 0;
}

void draw_job_modal(LauncherModCommitJob& job, const LauncherTheme& theme) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_launcher_backdrop(vp->Pos, vp->Size);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme_colour(theme, kColBackground));
    ImGui::Begin("Preparing game##launch_commit", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleColor();
    // Stays negative unless the snapshot supplies a progress value, and a negative value selects
    // the moving bar below.
    float progress = -1;
    std::string status;
    job.snapshot(&progress, &status);
    ui_text(hux_translate("Preparing your game..."));
    // Fractional part of half the elapsed seconds, so the bar refills every two seconds. At 5.0 s,
    // 2.5 minus 2 gives a half-full bar.
    const float phase = float(ImGui::GetTime() * 0.5 - double(int64_t(ImGui::GetTime() * 0.5)));
    ImGui::ProgressBar(progress >= 0 ? progress : phase, ImVec2(-1, 12), "");
    if (!status.empty()) ui_text_wrapped(status.c_str());
    ui_text(hux_translate(job.close_when_done ? "Closing when preparation finishes."
                                              : "Checking and preparing your selected content. Please wait."));
    // The button is offered just for jobs that run with progress. Pressing it sets a flag and the
    // modal stays up until completion_check sees the job done.
    if (job.run_with_progress && !job.cancel_requested.load()) {
        if (ui_button(hux_translate("Cancel"))) job.cancel_requested.store(1);
    } else if (job.cancel_requested.load()) {
        ui_text(hux_translate("Canceling preparation..."));
    }
    ImGui::End();
}

// Prepares the selected mods ahead of Play. The loop calls it once per frame while no job runs, so
// the early returns are the normal case and must stay cheap; a failure shows its message on screen
// 4.
void background_prepare(LauncherModel* m, LauncherModCommitJob& job, const ShellWindow* w) {
    if (job.running || m->action || w->closing || !m->rom_loaded || launcher_wizard_shown(m)) return;
    if (m->screen == 3 || m->screen == 7 || m->screen == 8 || m->screen == 9) return;
    // An edit in progress or an open popup postpones the work, since a failure here would switch
    // the screen under the user.
    if (ImGui::IsAnyItemActive() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
    const CorvaneLauncherCModProvider* p = m->mod_provider;
    const char* rom = launcher_launch_rom_path(m);
    if (!p || !p->background_prepare || !p->mod_prepare_for_play || !p->mod_background_prepare || !p->mod_state_token ||
        !rom || !*rom || m->host.game_running)
        return;
    // A failed preparation is not repeated frame after frame. Choosing another ROM or provider
    // lifts the block.
    if (job.prepare_failed && job.request_provider == p && job.request_argument == rom) return;
    uint64_t token = 0;
    // The token stands for the provider's current mod state. If it cannot be read, the request is
    // recorded with token 0 and marked failed, which makes the check above stop the next frame's
    // attempt.
    if (!run_mod_prepare_guarded(&job, p->context, p->mod_state_token, &token)) {
        job.request(p, rom, 0);
        job.prepare_failed = 1;
        copy_status(m, job);
        launcher_set_screen(m, 4);
        return;
    }
    // Provider, ROM and token all match the pending request, so nothing has changed since it was
    // made. A different token falls through and makes a new request.
    if (job.request_pending && job.request_provider == p && job.request_argument == rom && job.request_data == token)
        return;
    if (!job.request(p, rom, token)) {
        copy_status(m, job);
        launcher_set_screen(m, 4);
        return;
    }
    // Result 3 reports an error and result 1 clears the status line; other results leave both the
    // status and the screen alone.
    const int r = job.prepare(p, rom, 0);
    if (r == 3) {
        copy_status(m, job);
        launcher_set_screen(m, 4);
    } else if (r == 1) {
        m->status_text[0] = 0;
    }
}

}  // namespace

// Passing null restores the default record, whose members are all null, so the built-in fallbacks
// apply again.
void launcher_set_window_services(const ShellWindowServices* s) { g_ws = s ? *s : g_default_window_services; }

void shell_load_moderation_list() {
    if (g_ws.moderation_load) g_ws.moderation_load(resolve_app_relative_path("").c_str());
}

// The path is used as given, unlike load(), which resolves it against the program's folder first.
// A null path or a missing loader yields a default texture.
ShellTexture shell_load_texture(const char* path) {
    return g_ws.texture_from_file && path ? g_ws.texture_from_file(path) : ShellTexture();
}
void shell_free_texture(ShellTexture* texture) { free_texture(texture); }

// Records a key, mouse button or wheel step as text in captured while widget_id is nonzero. It
// leaves widget_id set after a hit, so events go on being consumed until the capture is reset.
// Scancode 4, the A key, becomes "key:4".
bool shell_mod_capture_event(const SDL_Event& e) {
    ModBindingCapture& c = g_mod_binding_capture;
    if (c.widget_id == 0) return false;
    switch (e.type) {
    case SDL_KEYDOWN:
        // Auto-repeat is not consumed and goes on to the other handlers, so a key held since
        // before the capture is not recorded.
        if (e.key.repeat) return false;
        // Escape resets the whole capture, which means it cannot be bound itself.
        if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
            c = ModBindingCapture();
        } else if (e.key.keysym.scancode >= 1 && e.key.keysym.scancode <= 511) {
            c.captured = "key:" + std::to_string(int(e.key.keysym.scancode));
        }
        return true;
    case SDL_MOUSEBUTTONDOWN:
        // Buttons outside 1 to 5 are swallowed without being recorded.
        if (e.button.button >= 1 && e.button.button <= 5) c.captured = "mouse:" + std::to_string(int(e.button.button));
        return true;
    case SDL_MOUSEWHEEL:
        if (c.wheel_allowed && e.wheel.y != 0) {
            // A flipped wheel reports the opposite sign. With y of 1 and the flipped direction,
            // amount is -1 and "wheel:down" is stored.
            const int amount = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            c.captured = amount > 0 ? "wheel:up" : "wheel:down";
        }
        return true;
    // Releases are consumed too, so ImGui does not see the end of a press it was never shown.
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONUP:
        return true;
    default:
        return false;
    }
}

namespace {

// A frame's events: waits up to 16 ms for the first event, then hands every queued event to the
// close handling, the mod binding capture, the launcher's input polling or ImGui. Returns the
// seconds spent waiting.
double poll_frame_events(ShellWindow* w, LauncherModel* m, LauncherModCommitJob& job, bool* gamepad_used) {
    SDL_Event e;
    const auto wait_start = std::chrono::steady_clock::now();
    // The timeout keeps the loop turning without input, at roughly 60 iterations a second at most
    // while idle, so animation and background work go on.
    bool have = SDL_WaitEventTimeout(&e, 16) != 0;
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wait_start).count();
    while (have) {
        // Positions are cut to whole numbers after the division: at scale 2, x 301 becomes 150.
        // The event is changed in place, so the handlers below all see the divided values.
        if (w->framebuffer_scale != 1.0f && w->framebuffer_scale > 0) {
            if (e.type == SDL_MOUSEMOTION) {
                e.motion.x = int(float(e.motion.x) / w->framebuffer_scale);
                e.motion.y = int(float(e.motion.y) / w->framebuffer_scale);
                e.motion.xrel = int(float(e.motion.xrel) / w->framebuffer_scale);
                e.motion.yrel = int(float(e.motion.yrel) / w->framebuffer_scale);
            } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
                e.button.x = int(float(e.button.x) / w->framebuffer_scale);
                e.button.y = int(float(e.button.y) / w->framebuffer_scale);
            }
        }
        if (e.type == SDL_QUIT || e.type == 0x7FFFFFF0 ||
            (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
            // The window cannot go while a worker is running. The close is remembered in the job,
            // and run_finished acts on it once the job is done.
            if (job.running) {
                job.close_when_done = 1;
                ImGui_ImplSDL2_ProcessEvent(&e);
            } else {
                w->closing = true;
            }
        } else if (job.running) {
            // During a job, input reaches just ImGui and therefore the modal; bindings and
            // launcher navigation stay untouched.
            ImGui_ImplSDL2_ProcessEvent(&e);
        } else if (!shell_mod_capture_event(e) && !launcher_poll_input(m, e) &&
                   !keyboard_nav_tab(e, ImGui::GetIO().WantTextInput)) {
            // Reached when the capture, the launcher's polling and Tab navigation have all
            // declined the event. A button taken by one of them does not turn on gamepad
            // navigation.
            if (e.type == SDL_JOYBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONDOWN) *gamepad_used = true;
            ImGui_ImplSDL2_ProcessEvent(&e);
        }
        // The rest of the queue is drained without waiting, so one frame answers everything that
        // has arrived.
        have = SDL_PollEvent(&e) != 0;
    }
    return waited;
}

// The PlayStation d-pad capture: a held d-pad direction of the player's pad is bound as the
// captured button.
void poll_dpad_capture(LauncherModel* m) {
    // An out-of-range player falls back to the first, which keeps the index inside the eight
    // players used here.
    const int p = m->controller_player >= 0 && m->controller_player < 8 ? m->controller_player : 0;
    const int pad = m->player_pad_index[p];
    // Until the wait flag is cleared nothing is bound, so a direction still held from before the
    // capture is not taken as the answer.
    if (m->capture_wait_release && pad) clear_release_wait(m, pad);
    const bool psx = m->platform_profile && std::strcmp(m->platform_profile->short_id, "psx") == 0;
    if (!m->capture_wait_release && psx && pad && m->capture_index >= 0 && m->capture_index <= 3 &&
        shell_services().gamepad_buttons &&
        (shell_services().gamepad_buttons(pad) & (1u << (11 + m->capture_index)))) {
        // Bindings count players from 1, hence p + 1. Capture index 2 tests bit 13 of the button
        // mask and binds button 13.
        if (shell_services().bind_gamepad_primary)
            shell_services().bind_gamepad_primary(m, p + 1, m->capture_index, 1, 11 + m->capture_index, 0);
        if (m->map_all_active) launcher_map_all_next(m);
        else launcher_cancel_capture(m);
    }
}

// A frame's screen: the job modal while a job runs, else the setup wizard or the
// launcher frame, then the Memory Card Manager.
void draw_frame_screen(ShellWindow* w, LauncherModel* m, LauncherModCommitJob& job, const LauncherTheme& theme) {
    // The screen.
    if (job.running && (job.close_when_done || w->closing) && job.run_with_progress) job.cancel_requested.store(1);
    if (!job.running) {
        if (launcher_wizard_shown(m)) {
            const ImGuiViewport* vp = ImGui::GetMainViewport();
            draw_launcher_backdrop(vp->Pos, vp->Size);
            draw_setup_wizard_modal(m, theme);
        } else {
            draw_launcher_frame(m, theme, w->logical_width);
        }
    } else {
        // Drawn instead of the launcher frame, so no launcher widget can be pressed while the
        // worker runs.
        draw_job_modal(job, theme);
    }
    // The Memory Card Manager.
    if (!job.running && card_manager_open()) card_manager_draw(m, theme);
}

// The loop head: whether the run ends before this frame. A running job ends it only through its
// completion check; otherwise an action, a close or (for the wizard) Quit does.
bool run_finished(ShellWindow* w, LauncherModel* m, LauncherModCommitJob& job, bool wizard) {
    // The common case: with no action and no close, the run goes on unless a finished job asks to
    // leave.
    if (m->action == 0 && !w->closing) return job.running && completion_check(w, m, job, job.close_when_done);
    if (job.running) return completion_check(w, m, job, job.close_when_done || w->closing);
    // The wizard holds the window against nothing but a close or Quit.
    return !wizard || w->closing || m->action == 2;
}

// A frame's automation: the script sees the window (job modal, wizard) or the model.
void automation_tick(ShellWindow* w, LauncherModel* m, LauncherModCommitJob& job) {
    // A script's wish to end is treated like a user's close: during a job it is deferred through
    // close_when_done, in the wizard it takes effect at the next loop head. The result of
    // script_tick is ignored.
    if (job.running) {
        if (g_ws.script_tick_window && g_ws.script_tick_window(w)) job.close_when_done = 1;
    } else if (launcher_wizard_shown(m)) {
        if (g_ws.script_tick_window && g_ws.script_tick_window(w)) w->closing = true;
    } else if (g_ws.script_tick) {
        g_ws.script_tick(w, m);
    }
}

// The action the run ends with: a closed window means Play when the game is running behind the
// launcher, else back to the setup (wizard) or quit; the first gamepad goes to player 1 on Play.
void settle_action(ShellWindow* w, LauncherModel* m) {
    const bool wizard = launcher_wizard_shown(m);
    if (w->closing && m->action == 0) {
        // Closing the launcher over a running game returns to that game, so the content is
        // validated just as the action becomes Play.
        if (m->host.game_running && !wizard) {
            validate_launch_content(m);
            m->action = 1;
        } else {
            m->action = wizard ? 0 : 2;
        }
    } else if (wizard && m->action != 2) {
        // Whatever else was requested, the wizard's run ends with 0 unless the user chose Quit.
        m->action = 0;
    }
    if ((m->action == 1 || m->action == 3) && g_ws.assign_first_gamepad) g_ws.assign_first_gamepad(m);
}

}  // namespace

int shell_backend_run(ShellWindow* w, LauncherModel* m, const LauncherTheme* theme_ptr) {
    // Lives on the stack for the whole run. Its thread must be joined before this function
    // returns, which the last lines take care of.
    LauncherModCommitJob job;
    g_mod_commit_job = &job;
    mark("hux:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Drops a capture left over from an earlier run, whose widget no longer exists.
    g_mod_binding_capture = ModBindingCapture();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keeps ImGui from reading or writing an ini file of window positions.
    io.IniFilename = nullptr;
    bool gamepad_used = false;
    // KEZ_NAV_ALWAYS: the 1.86 library has no always-visible navigation cursor; keyboard
    // navigation is on regardless.
    g_active_theme = theme_ptr;
    const LauncherTheme& theme = *theme_ptr;
    ImGui_ImplSDL2_InitForOpenGL(w->window, w->gl);
    ImGui_ImplOpenGL3_Init("#version 330");
    mark("hux:imgui_gl_ready");
    load_artwork(m);
    mark("hux:textures_loaded");
    const std::string fonts[4] = {resolve_app_relative_path("assets/fonts/LatoLatin-Regular.ttf"),
                                  resolve_app_relative_path("assets/fonts/NotoSansJP-Subset.ttf"),
                                  resolve_app_relative_path("assets/fonts/NotoSansSymbols2-Regular.ttf"),
                                  resolve_app_relative_path("assets/fonts/OpenMoji-black-glyf.ttf")};
    if (g_ws.script_load) g_ws.script_load();
    shell_load_moderation_list();
    const char* smoke_env = std::getenv("KEZ_SMOKE_FRAMES");
    // An unset or non-numeric variable gives 0, which means no frame limit.
    const long smoke_frames = smoke_env ? std::strtol(smoke_env, nullptr, 10) : 0;
    long iteration = 0;
    bool first_frame = true;
    // Zero differs from a real scale, so the first frame builds the fonts; it also tells that
    // first build apart for the timing mark.
    float last_scale = 0;

    for (;;) {
        // Loop head.
        const bool wizard = launcher_wizard_shown(m);
        if (run_finished(w, m, job, wizard)) break;
        ++iteration;
        // Taken before the event wait; the time spent waiting is subtracted when the sample is
        // stored.
        const auto cpu_start = std::chrono::steady_clock::now();
        // Smoke limit.
        if (smoke_frames > 0 && iteration >= smoke_frames + 1) {
            if (job.running) job.close_when_done = 1;
            else {
                // The wizard is given this one further frame with closing set, and the loop head
                // then ends the run.
                w->closing = true;
                if (!wizard) break;
            }
        }
        // Events.
        const double waited = poll_frame_events(w, m, job, &gamepad_used);
        // Unsaved memory cards keep the launcher open until the manager has asked.
        if (!job.running && w->closing && card_manager_has_unsaved()) {
            // The close is withdrawn and handed to the card manager. When that is settled,
            // card_manager_quit_after_close sets closing again at the end of an iteration, and the
            // loop head leaves before this check can run a second time.
            w->closing = false;
            card_manager_request_quit(m);
        }
        // Scale, fonts and style.
        if (g_ws.update_scale) g_ws.update_scale(w);
        else default_update_scale(w);
        // The glyph atlas depends on the scale, and the GL texture holds a copy of it, so both are
        // rebuilt together. This has to happen before ImGui::NewFrame, which locks the atlas.
        if (w->ui_scale != last_scale || g_emoji_rebuild_fonts) {
            emoji_glyphs_init(theme, w->ui_scale, fonts[0], fonts[1], fonts[2], fonts[3]);
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
            if (last_scale == 0) mark("hux:fonts_built");
            last_scale = w->ui_scale;
        }
        // Gamepads.
        if (!job.running) {
            // Without a refresh service the count is 0. The list is left alone while a job runs.
            g_launcher_gamepad_count = g_ws.gamepads_refresh ? g_ws.gamepads_refresh(m->host.gyro_available) : 0;
            if (g_ws.assign_gamepads) g_ws.assign_gamepads(m);
        }
        // The PlayStation d-pad capture polls the pad (SDL sends no event for a held d-pad).
        if (!job.running && m->capture_active && m->capture_from_pad) poll_dpad_capture(m);
        // New frame.
        ImGui_ImplOpenGL3_NewFrame();
        // Gamepad navigation stays off during captures, so the press being bound does not also
        // move the focus, and until a pad button has been used in this run.
        const bool nav_pad = !job.running && !m->capture_active && !m->hotkey_capture_open && !m->button_capture_open &&
                             g_auto_map_step < 0 &&
                             gamepad_used;
        if (nav_pad) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL2_NewFrame();
        // Replaces the sizes ImGui_ImplSDL2_NewFrame has just set, so it must stay between that
        // call and ImGui::NewFrame. A minimized window gets a size of zero.
        if (w->window && w->framebuffer_scale != 1.0f && w->logical_width > 0) {
            if (!(SDL_GetWindowFlags(w->window) & SDL_WINDOW_MINIMIZED)) {
                io.DisplaySize = ImVec2(float(w->logical_width), float(w->logical_height));
                io.DisplayFramebufferScale = ImVec2(w->ui_scale, w->ui_scale);
            } else {
                io.DisplaySize = ImVec2(0, 0);
            }
        }
        ImGui::NewFrame();
        // The screen and the Memory Card Manager.
        draw_frame_screen(w, m, job, theme);
        // Render.
        ImGui::Render();
        // Background preparation and the job's thread.
        if (!job.running || job.start_pending) background_prepare(m, job, w);
        // A joinable thread still belongs to the previous job, and assigning over one terminates
        // the program, so the start waits until completion_check has joined it.
        if (job.start_pending && !job.thread.joinable()) {
            if (w->closing) job.close_when_done = 1;
            job.start_if_pending();
        }
        // GL.
        glViewport(0, 0, w->drawable_width, w->drawable_height);
        const ImVec4 bg = theme_colour(theme, kColBackground);
        glClearColor(bg.x, bg.y, bg.z, bg.w);
        glClear(GL_COLOR_BUFFER_BIT);
        // The draw data from ImGui::Render stays valid until the next NewFrame, which is why a job
        // can be started in between.
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Automation.
        automation_tick(w, m, job);
        // Background jobs, swap.
        launcher_continue_job(m);
        // Sampled before the swap, so waiting for the display is not counted. A total of 18.5 ms
        // with 16 ms of waiting is stored as 2.5.
        if (g_shell_frame_times && g_shell_frame_times->count < g_shell_frame_times->capacity) {
            const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - cpu_start).count();
            g_shell_frame_times->samples[g_shell_frame_times->count++] = (total - waited) * 1000.0;
        }
        if (g_ws.swap) g_ws.swap(w);
        else if (w->window) SDL_GL_SwapWindow(w->window);
        // Card file dialogs and the manager's quit.
        if (!job.running) card_manager_run_pending_dialog();
        if (card_manager_quit_after_close()) w->closing = true;
        if (first_frame) {
            mark("hux:first_swap");
            first_frame = false;
        }
    }

    mark("hux:action_requested");
    // From here on the order matters: services and textures are released while the window's
    // graphics are still up, then the renderer, the SDL back end and finally the ImGui context.
    card_manager_reset_service();
    if (g_ws.gamepads_close) g_ws.gamepads_close();
    mark("hux:input_closed");
    // An open browser's callback points into this window's model: drop it unread.
    builtin_browser_abandon();
    cover_gallery_reset();
    free_artwork();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    mark("hux:backend_closed");
    // Runs after tear-down because it needs just the window's closing flag and the model.
    settle_action(w, m);
    g_active_theme = nullptr;
    g_mod_commit_job = nullptr;
    // Destroying a joinable std::thread terminates the program, so a leftover worker is joined
    // here. It is asked to cancel first if it runs with progress; otherwise this waits for it to
    // finish.
    if (job.thread.joinable()) {
        if (job.run_with_progress) job.cancel_requested.store(1);
        job.thread.join();
    }
    return m->action;
}

}  // namespace vantor::launcher
