// The extended-view hook block: process-wide globals through which the game adapter, the run
// driver and the widescreen diagnostics steer the wide-line compositor. A null hook is absent.
// Coordinates reach the hooks as unsigned 32-bit values, so a negative column or line arrives as a
// large number. Read and written on the emulation thread only, between lines.
#pragma once

#include <cstdint>

// One extra object-layer pixel supplied by the span hook (6 bytes).
struct ExtObjSpanPixel {
    uint16_t colour;    // 15-bit colour; bit 15 set = no pixel
    uint8_t priority;   // 0..3; larger = no pixel
    uint8_t order;      // order within the priority, bits 0..6
    uint8_t semi_transparent;
    uint8_t reserved;
};
static_assert(sizeof(ExtObjSpanPixel) == 6, "span pixel record is 6 bytes");

using PpuExtXRemapHook = int (*)(uint32_t native_x, uint32_t line, int* x);
using PpuExtPixelOverrideHook = int (*)(uint32_t native_x, uint32_t line, uint16_t* colour);
using PpuExtMarginTileHook = int (*)(uint32_t bg, uint32_t column, uint32_t line, uint16_t* entry);
using PpuExtBgClampHook = int (*)(uint32_t bg, uint32_t wide_x, uint32_t line, int* nx);
using PpuExtBgRemapHook = int (*)(uint32_t bg, uint32_t column, uint32_t line, int* x, int* y);
using PpuExtAffineFilterHook = int (*)(uint32_t bg, uint32_t line);
using PpuExtObjPosHook = int (*)(uint32_t oam_index, uint16_t attr0, uint16_t attr1, uint16_t attr2,
                                 int* value);
using PpuExtObjRepeatHook = int (*)(uint32_t oam_index, uint16_t attr0, uint16_t attr1, uint16_t attr2);
using PpuExtObjXFallbackHook = int (*)(uint32_t oam_x, int* x);
using PpuExtObjSpanHook = const ExtObjSpanPixel* (*)(uint32_t line, int* start, int* count);

extern int g_ppu_ext_native_left;  // -1 = the native picture starts at the left margin
extern int g_ppu_ext_authored;
extern int g_ppu_ext_pillarbox;
extern int g_ppu_ext_pillarbox_left;
extern int g_ppu_ext_pillarbox_right;
extern PpuExtXRemapHook g_ppu_ext_window_remap_hook;
extern PpuExtXRemapHook g_ppu_ext_objwin_remap_hook;
extern PpuExtPixelOverrideHook g_ppu_ext_pixel_override_hook;
extern PpuExtMarginTileHook g_ppu_ext_margin_tile_hook;
extern PpuExtBgClampHook g_ppu_ext_bg_clamp_hook;
extern uint32_t g_ppu_ext_bg_clamp_mask;  // bit n = background n; default 15
extern PpuExtBgRemapHook g_ppu_ext_bg_remap_hook;
extern uint32_t g_ppu_ext_bg_remap_mask;  // default 15
extern int g_ppu_ext_affine_filter;
extern PpuExtAffineFilterHook g_ppu_ext_affine_filter_hook;
extern PpuExtObjPosHook g_ppu_ext_obj_y_hook;
extern PpuExtObjPosHook g_ppu_ext_obj_x_hook;
extern PpuExtObjXFallbackHook g_ppu_ext_obj_x_fallback_hook;
extern PpuExtObjRepeatHook g_ppu_ext_obj_repeat_hook;
extern int g_ppu_ext_obj_native_only;
extern PpuExtObjSpanHook g_ppu_ext_obj_span_hook;

// Puts every member back to its default (hooks null, flags 0, masks 15, native left -1).
void ppu_extended_view_hooks_reset_all();
// The start of a run: the members a run or its game sets back to their defaults (hooks null,
// flags 0, masks 15). The native left edge, the window remap, the pixel override and the
// object y hook keep their values.
void ppu_extended_view_hooks_reset_for_run();
