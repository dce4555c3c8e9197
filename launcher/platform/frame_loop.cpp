/*
 * Runs the launcher window from ImGui set-up to tear-down and returns a code for how it ended.
 * Each pass takes in events, advances the commit job and the model's own job, draws the background
 * and perhaps the commit modal, lets the script act, swaps, and then decides whether to leave. The
 * commit job lives on the loop's heap allocation and is published through a global pointer while
 * the loop runs. Closing during a commit is deferred, and the job's thread is joined before the
 * job is freed.
 */
#include "platform/frame_loop.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <GL/gl.h>

#include <memory>
#include <string>

#include "platform/automation.h"
#include "platform/gamepads.h"
#include "platform/platform_window.h"

namespace vantor::launcher {

// Borrowed pointer to the job owned by launcher_platform_frame_loop; null before the loop sets it
// and again before the job is destroyed.
LauncherModCommitJob* g_launcher_commit_job = nullptr;

namespace {

// Takes red, green, blue, alpha as floats from 0 to 1.
ImU32 colour(const float c[4]) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3])); }

void pump_events(LauncherPlatform* p) {
    SDL_Event e;
    const Uint32 id = SDL_GetWindowID(static_cast<SDL_Window*>(p->window));
    while (SDL_PollEvent(&e)) {
        ImGui_ImplSDL2_ProcessEvent(&e);
        if (e.type == SDL_QUIT) p->close_requested = 1;
        // SDL sends SDL_QUIT on a window close only when it was the last window, so this window's
        // own close event is checked as well.
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE && e.window.windowID == id)
            p->close_requested = 1;
    }
}

// The commit job's part of a frame: start an armed job, finish a done one. True while it runs.
bool step_commit_job(LauncherModel* m, LauncherModCommitJob* job) {
    job->start_if_pending();
    // The acquire load makes what the worker wrote before a release store of done visible to the
    // finishing step. running is read afterwards, so the result reflects both calls.
    if (job->done.load(std::memory_order_acquire)) launcher_commit_finish(m, job);
    return job->running != 0;
}

// The modal shown while the commit job runs: the pages are blocked behind it.
void draw_commit_modal(LauncherModCommitJob* job) {
    // ImGui shows the text before ## as the title and hashes the whole string as the ID, so the
    // same string must go to all three popup calls.
    const char* id = "Preparing game##launch_commit";
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    float progress = -1;
    std::string status;
    job->snapshot(&progress, &status);
    ImGui::TextUnformatted("Preparing your game...");
    ImGui::ProgressBar(progress < 0 ? 0.0f : progress, ImVec2(360, 0));
    if (!status.empty()) ImGui::TextUnformatted(status.c_str());
    ImGui::TextUnformatted(job->close_when_done ? "Closing when preparation finishes."
                                                : "Checking and preparing your selected content. Please wait.");
    // Only raises a flag; the modal stays up until running drops to 0.
    if (ImGui::Button("Cancel")) job->cancel_requested.store(1);
    ImGui::EndPopup();
}

}  // namespace

void launcher_draw_theme_background(const LauncherTheme* t, float w, float h) {
    if (!t) return;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const ImU32 top = colour(t->colours[0]), bottom = colour(t->colours[1]);
    // Corner order is top left, top right, bottom right, bottom left, which gives a vertical
    // gradient.
    dl->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(w, h), top, top, bottom, bottom);
    if (t->scanline_flag) {
        const ImU32 shade = colour(t->scanline_shade);
        // One shaded unit in every three: a height of 9 gets lines at 0, 3 and 6.
        for (float y = 0; y < h; y += 3) dl->AddRectFilled(ImVec2(0, y), ImVec2(w, y + 1), shade);
    }
}

int launcher_platform_frame_loop(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
    if (!p || !p->window || !m) return 2;
    boot_timing_mark("hux:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from writing its window layout to an ini file.
    io.IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(static_cast<SDL_Window*>(p->window), p->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    boot_timing_mark("hux:imgui_gl_ready");
    boot_timing_mark("hux:textures_loaded");
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
    boot_timing_mark("hux:fonts_built");
    debug_script_load();

    auto job = std::make_unique<LauncherModCommitJob>();
    g_launcher_commit_job = job.get();
    LauncherGamepadInfo pads[kLauncherGamepadSlots];
    bool first_swap = true;
    bool action_marked = false;
    for (;;) {
        pump_events(p);
        // Holds for the whole pass, so the modal and the script choice agree even if the job's
        // state changes meanwhile.
        const bool committing = step_commit_job(m, job.get());
        if (!committing) launcher_gamepads_refresh(pads, kLauncherGamepadSlots, 0);
        launcher_continue_job(m);
        if (m->job_running) launcher_job_poll(m);
        hux_platform_update_scale(p);

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        launcher_draw_theme_background(theme, io.DisplaySize.x, io.DisplaySize.y);
        if (committing) draw_commit_modal(job.get());
        ImGui::Render();
        glViewport(0, 0, p->drawable_width, p->drawable_height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        // The script runs after the frame is drawn and before it is shown, so a shot holds it.
        if (committing || m->job_running) {
            if (debug_script_tick_window(p)) p->close_requested = 1;
        } else {
            debug_script_tick(p, m);
        }
        hux_platform_swap(p);
        if (first_swap) {
            boot_timing_mark("hux:first_swap");
            first_swap = false;
        }
        if (m->action != 0 && !action_marked) {
            boot_timing_mark("hux:action_requested");
            action_marked = true;
        }
        // Action 1 waits until the commit job stops running; other non-zero actions leave at once
        // and rely on the cancel and join below.
        if (m->action != 0 && !(job->running && m->action == 1)) break;
        if (p->close_requested) {
            // A close during the commit waits for it: the job's thread reports into the model.
            if (!job->running) break;
            // Clearing the request keeps the loop drawing the modal; close_when_done then ends the
            // loop once running is 0.
            job->close_when_done = 1;
            p->close_requested = 0;
        }
        if (job->close_when_done && !job->running) break;
    }

    int result;
    // Actions 1 and 3 win over a running model job. Action 2 is not passed through: it gives 0
    // with a job running, otherwise 1 or 2 depending on the game.
    if (m->action == 1 || m->action == 3) {
        result = m->action;
    } else if (m->job_running) {
        result = 0;
    } else {
        // Over a running game, closing the launcher means going back to the game.
        result = m->host.game_running ? 1 : 2;
    }
    g_launcher_commit_job = nullptr;
    if (job->run_with_progress) job->cancel_requested.store(1);
    // Destroying a joinable std::thread terminates the process, and the thread may still use the
    // job, so the join must come before the reset.
    if (job->thread.joinable()) job->thread.join();
    job.reset();
    launcher_gamepads_close();
    boot_timing_mark("hux:input_closed");
    // The back-ends keep their state in the ImGui context, so they shut down before it is
    // destroyed.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(imgui);
    boot_timing_mark("hux:backend_closed");
    return result;
}

}  // namespace vantor::launcher
