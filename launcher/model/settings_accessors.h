// The display, video and audio settings as the launcher pages change them: one accessor per
// setting, each gated by the host capability it needs; texts are read-only (accessors that format
// numbers keep one static buffer each).
#pragma once

#include "model/launcher_model.h"

namespace vantor::launcher {

// A const model marks an accessor as a question about the current state, while a plain pointer
// means the call may change the model. Pages rely on this split: drawing code can ask for names,
// counts and notes at will, but should call the others in answer to input.
const char* launcher_rom_path(const LauncherModel* m);
int launcher_rom_verified(const LauncherModel* m);
void launcher_set_screen(LauncherModel* m, int screen);
void launcher_open_controller_config(LauncherModel* m, int player);
int launcher_has_default_settings(const LauncherModel* m);
// Restoring defaults is split into a request, the reset itself and a cancel, so a page can put a
// question to the player in between. Keep the reset behind the player's answer rather than calling
// it from the first click.
void launcher_ask_restore_defaults(LauncherModel* m);
void launcher_restore_defaults(LauncherModel* m);
void launcher_cancel_restore_defaults(LauncherModel* m);

void launcher_cycle_window_scale(LauncherModel* m);
void launcher_set_window_scale(LauncherModel* m, int scale);
// Texts built from numbers live in one static buffer per accessor, so the next call of the same
// accessor overwrites the previous result. A page comparing the text before and after a cycle must
// copy the first one, or both pointers show the new value.
const char* launcher_window_scale_text(const LauncherModel* m);
void launcher_toggle_linear_filter(LauncherModel* m);
void launcher_cycle_scaling_filter(LauncherModel* m);
const char* launcher_scaling_filter_name(const LauncherModel* m);
void launcher_toggle_affine_filter(LauncherModel* m);
// The int result means this function does not fit LauncherCycleFn, which returns void. To measure
// its labels, wrap it in a captureless lambda that drops the result. The same holds for the other
// cycle functions declared with int.
int launcher_cycle_window_size(LauncherModel* m);
const char* launcher_window_size_text(const LauncherModel* m);

void launcher_cycle_aspect_ratio(LauncherModel* m);
const char* launcher_aspect_ratio_name(const LauncherModel* m);
int launcher_aspect_preset_allowed(const LauncherModel* m, int kind);
void launcher_toggle_widescreen(LauncherModel* m);
void launcher_toggle_adaptive_view(LauncherModel* m);
void launcher_cycle_view_mode(LauncherModel* m);
const char* launcher_view_mode_name(const LauncherModel* m);
void launcher_cycle_screen_layout(LauncherModel* m);
const char* launcher_screen_layout_name(const LauncherModel* m);
int launcher_adjust_cell_count(LauncherModel* m, int step);
const char* launcher_cell_count_text(const LauncherModel* m);

// The renderer list is addressed by index through the count, the name by index and the selection
// by index. An index describes a place in this list, so use the id functions below where a choice
// has to be named independently of its position.
int launcher_renderer_count(const LauncherModel* m);
int launcher_has_renderer_choice(const LauncherModel* m);
const char* launcher_renderer_name_at(const LauncherModel* m, int i);
const char* launcher_renderer_name(const LauncherModel* m);
void launcher_select_renderer(LauncherModel* m, int i);
void launcher_cycle_renderer(LauncherModel* m);
const char* launcher_renderer_id(const LauncherModel* m);
void launcher_select_renderer_by_id(LauncherModel* m, const char* id);
void launcher_sync_renderer_selection(LauncherModel* m);
const char* launcher_renderer_note(const LauncherModel* m);
// Availability and the enabled state are separate questions, so a page can tell a switch that
// cannot be offered from one that is merely off.
int launcher_present_thread_available(const LauncherModel* m);
int launcher_present_thread_enabled(const LauncherModel* m);

int launcher_has_internal_resolutions(const LauncherModel* m);
int launcher_internal_resolution_count(const LauncherModel* m);
const char* launcher_internal_resolution_name_at(const LauncherModel* m, int i);
int launcher_internal_resolution_index(const LauncherModel* m);
const char* launcher_internal_resolution_name(const LauncherModel* m);
void launcher_select_internal_resolution(LauncherModel* m, int i);
const char* launcher_internal_resolution_note(const LauncherModel* m);
// With a void result and a mutable model, whatever this corrects can only end up in the model.
// Compare launcher_normalize_texture_filter, which hands its answer back.
void launcher_normalize_internal_resolution(LauncherModel* m);

void launcher_cycle_supersampling(LauncherModel* m);
const char* launcher_supersampling_name(const LauncherModel* m);
int launcher_cycle_antialiasing(LauncherModel* m);
const char* launcher_antialiasing_name(const LauncherModel* m);
int launcher_cycle_texture_filter(LauncherModel* m);
const char* launcher_texture_filter_name(const LauncherModel* m);
// The model is const and the value comes in by copy, so nothing is stored here: the caller must
// write the returned value back itself.
int launcher_normalize_texture_filter(const LauncherModel* m, int value);
void launcher_cycle_fmv_filter(LauncherModel* m);
const char* launcher_fmv_filter_name(const LauncherModel* m);
void launcher_toggle_automatic_quality(LauncherModel* m);
void launcher_set_shader_preset(LauncherModel* m, const char* path);
void launcher_clear_shader_preset(LauncherModel* m);
void launcher_cycle_screen_model(LauncherModel* m);
const char* launcher_screen_model_name(const LauncherModel* m);
int launcher_screen_model_count(const LauncherModel* m);
const char* launcher_screen_model_name_at(const LauncherModel* m, int i);
void launcher_set_screen_model(LauncherModel* m, int i);
void launcher_toggle_scanlines(LauncherModel* m);
void launcher_set_scanline_strength(LauncherModel* m, int v);
int launcher_scanline_strength(const LauncherModel* m);

void launcher_toggle_frame_blend(LauncherModel* m);
void launcher_set_run_ahead(LauncherModel* m, int v);
void launcher_toggle_frame_interpolation(LauncherModel* m);
void launcher_cycle_presentation_target(LauncherModel* m);
const char* launcher_presentation_target_name(const LauncherModel* m);
void launcher_set_vsync_mode(LauncherModel* m, int mode);
void launcher_toggle_vsync(LauncherModel* m);
// This and launcher_vsync_mode_name have the exact signatures of LauncherCycleFn and
// LauncherLabelFn, so the pair can be passed straight to launcher_measure_choice_labels.
void launcher_cycle_vsync_mode(LauncherModel* m);
const char* launcher_vsync_mode_name(const LauncherModel* m);
const char* launcher_vsync_override_mod(const LauncherModel* m);
void launcher_toggle_rewind(LauncherModel* m);
void launcher_cycle_rewind_buffer(LauncherModel* m);
const char* launcher_rewind_buffer_text(const LauncherModel* m);
void launcher_cycle_rewind_interval(LauncherModel* m);
const char* launcher_rewind_interval_text(const LauncherModel* m);

int launcher_cycle_sample_rate(LauncherModel* m);
const char* launcher_sample_rate_text(const LauncherModel* m);
void launcher_adjust_volume(LauncherModel* m, int step);
void launcher_toggle_high_quality_spu(LauncherModel* m);
void launcher_toggle_skip_fmv(LauncherModel* m);
int launcher_toggle_reserved_flag(LauncherModel* m);
void launcher_cycle_language(LauncherModel* m);
const char* launcher_language_name(const LauncherModel* m);
const char* launcher_fullscreen_mode_name(const LauncherModel* m);
void launcher_set_fullscreen_mode(LauncherModel* m, int mode);
int launcher_cycle_fullscreen_mode(LauncherModel* m);
int launcher_toggle_fullscreen(LauncherModel* m);

using LauncherCycleFn = void (*)(LauncherModel* m);
using LauncherLabelFn = const char* (*)(const LauncherModel* m);
using LauncherMeasureFn = void (*)(const char* label, void* context);
// Gathers label sizes without knowing the setting: `cycle` moves to another choice, `label` reads
// its text, and `measure` receives that text with `context` for the caller's own running result,
// such as the widest label so far. The model is mutable because `cycle` needs it so, which means
// the live setting moves during the walk. `measure` must use or copy the label before it returns,
// since the text may sit in a static buffer that the next label overwrites.
int launcher_measure_choice_labels(LauncherModel* m, LauncherCycleFn cycle, LauncherLabelFn label,
                                   LauncherMeasureFn measure, void* context);

}  // namespace vantor::launcher
