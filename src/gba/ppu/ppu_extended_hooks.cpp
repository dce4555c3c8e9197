// Storage of the extended-view hook block.
#include "gba/ppu/ppu_extended_hooks.h"

// Holds the single definition of each hook, flag and mask that the header declares extern, with
// two functions that put them back by plain assignment. The starting values appear both in these
// initializers and in the resets, so a changed default must be changed in each place. The stores
// take no lock, so a reset belongs between lines on the emulation thread.
int g_ppu_ext_native_left = -1;
int g_ppu_ext_authored = 0;
int g_ppu_ext_pillarbox = 0;
int g_ppu_ext_pillarbox_left = 0;
int g_ppu_ext_pillarbox_right = 0;
PpuExtXRemapHook g_ppu_ext_window_remap_hook = nullptr;
PpuExtXRemapHook g_ppu_ext_objwin_remap_hook = nullptr;
PpuExtPixelOverrideHook g_ppu_ext_pixel_override_hook = nullptr;
PpuExtMarginTileHook g_ppu_ext_margin_tile_hook = nullptr;
PpuExtBgClampHook g_ppu_ext_bg_clamp_hook = nullptr;
// 15 is binary 1111, one bit for each of backgrounds 0 to 3; 11 (1011) would leave out background
// 2.
uint32_t g_ppu_ext_bg_clamp_mask = 15;
PpuExtBgRemapHook g_ppu_ext_bg_remap_hook = nullptr;
uint32_t g_ppu_ext_bg_remap_mask = 15;
int g_ppu_ext_affine_filter = 0;
PpuExtAffineFilterHook g_ppu_ext_affine_filter_hook = nullptr;
PpuExtObjPosHook g_ppu_ext_obj_y_hook = nullptr;
PpuExtObjPosHook g_ppu_ext_obj_x_hook = nullptr;
PpuExtObjXFallbackHook g_ppu_ext_obj_x_fallback_hook = nullptr;
PpuExtObjRepeatHook g_ppu_ext_obj_repeat_hook = nullptr;
int g_ppu_ext_obj_native_only = 0;
PpuExtObjSpanHook g_ppu_ext_obj_span_hook = nullptr;

// Whatever is not assigned here survives into the next run, so a new per-run global needs a line
// here as well as in the full reset.
void ppu_extended_view_hooks_reset_for_run() {
    g_ppu_ext_affine_filter = 0;
    g_ppu_ext_margin_tile_hook = nullptr;
    g_ppu_ext_obj_x_fallback_hook = nullptr;
    g_ppu_ext_obj_x_hook = nullptr;
    g_ppu_ext_obj_native_only = 0;
    g_ppu_ext_obj_repeat_hook = nullptr;
    g_ppu_ext_objwin_remap_hook = nullptr;
    g_ppu_ext_obj_span_hook = nullptr;
    g_ppu_ext_bg_clamp_hook = nullptr;
    g_ppu_ext_bg_remap_hook = nullptr;
    g_ppu_ext_affine_filter_hook = nullptr;
    g_ppu_ext_authored = 0;
    g_ppu_ext_pillarbox = 0;
    g_ppu_ext_pillarbox_left = 0;
    g_ppu_ext_pillarbox_right = 0;
    // Reset along with the hooks, or a mask narrowed to 4 (background 2 alone) would carry over to
    // the next run's hook.
    g_ppu_ext_bg_clamp_mask = 15;
    g_ppu_ext_bg_remap_mask = 15;
}

void ppu_extended_view_hooks_reset_all() {
    // Only this reset restores the edge: a value of 40 outlasts the per-run reset and becomes -1
    // here.
    g_ppu_ext_native_left = -1;
    g_ppu_ext_authored = 0;
    g_ppu_ext_pillarbox = 0;
    g_ppu_ext_pillarbox_left = 0;
    g_ppu_ext_pillarbox_right = 0;
    g_ppu_ext_window_remap_hook = nullptr;
    g_ppu_ext_objwin_remap_hook = nullptr;
    g_ppu_ext_pixel_override_hook = nullptr;
    g_ppu_ext_margin_tile_hook = nullptr;
    g_ppu_ext_bg_clamp_hook = nullptr;
    g_ppu_ext_bg_clamp_mask = 15;
    g_ppu_ext_bg_remap_hook = nullptr;
    g_ppu_ext_bg_remap_mask = 15;
    g_ppu_ext_affine_filter = 0;
    g_ppu_ext_affine_filter_hook = nullptr;
    g_ppu_ext_obj_y_hook = nullptr;
    g_ppu_ext_obj_x_hook = nullptr;
    g_ppu_ext_obj_x_fallback_hook = nullptr;
    g_ppu_ext_obj_repeat_hook = nullptr;
    g_ppu_ext_obj_native_only = 0;
    g_ppu_ext_obj_span_hook = nullptr;
}
