// The process-wide hooks a run starts without: each unit's reset clears what a previous run (or
// its game) may have set and keeps what the run does not own.
#include <gtest/gtest.h>

#include "gba/core/gba_bus.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "runtime/runtime.h"
#include "runtime/runtime_abi.h"

namespace {

// These stubs only lend their addresses: one signature for each hook type used below, with return
// values that no check here reads.
int x_hook(uint32_t, uint32_t, int*) { return 1; }
int pixel_hook(uint32_t, uint32_t, uint16_t*) { return 1; }
int tile_hook(uint32_t, uint32_t, uint32_t, uint16_t*) { return 1; }
int clamp_hook(uint32_t, uint32_t, uint32_t, int*) { return 1; }
int remap_hook(uint32_t, uint32_t, uint32_t, int*, int*) { return 1; }
int filter_hook(uint32_t, uint32_t) { return 1; }
int pos_hook(uint32_t, uint16_t, uint16_t, uint16_t, int*) { return 1; }
int repeat_hook(uint32_t, uint16_t, uint16_t, uint16_t) { return 1; }
int fallback_hook(uint32_t, int*) { return 1; }
const ExtObjSpanPixel* span_hook(uint32_t, int*, int*) { return nullptr; }
int rom_hook(uint32_t, uint32_t, uint32_t*, uint64_t*) { return 1; }
void entry_hook(uint32_t) {}

// Plants a value unlike its reset value in each member first, so a member that the reset skipped
// would still show the planted one afterwards. The members fall into two groups, and the four that
// outlive a run are checked for survival.
TEST(RunHookReset, ExtendedViewMembersOfARunGoBackAndTheOthersStay) {
    g_ppu_ext_native_left = 7;
    g_ppu_ext_window_remap_hook = x_hook;
    g_ppu_ext_pixel_override_hook = pixel_hook;
    g_ppu_ext_obj_y_hook = pos_hook;
    g_ppu_ext_affine_filter = 1;
    g_ppu_ext_margin_tile_hook = tile_hook;
    g_ppu_ext_obj_x_fallback_hook = fallback_hook;
    g_ppu_ext_obj_x_hook = pos_hook;
    g_ppu_ext_obj_native_only = 1;
    g_ppu_ext_obj_repeat_hook = repeat_hook;
    g_ppu_ext_objwin_remap_hook = x_hook;
    g_ppu_ext_obj_span_hook = span_hook;
    g_ppu_ext_bg_clamp_hook = clamp_hook;
    g_ppu_ext_bg_remap_hook = remap_hook;
    g_ppu_ext_affine_filter_hook = filter_hook;
    g_ppu_ext_authored = 1;
    g_ppu_ext_pillarbox = 1;
    g_ppu_ext_pillarbox_left = 3;
    g_ppu_ext_pillarbox_right = 4;
    // Neither planted mask equals 15, so both have to change for the checks below to pass.
    g_ppu_ext_bg_clamp_mask = 2;
    g_ppu_ext_bg_remap_mask = 3;

    ppu_extended_view_hooks_reset_for_run();

    EXPECT_EQ(g_ppu_ext_affine_filter, 0);
    EXPECT_EQ(g_ppu_ext_margin_tile_hook, nullptr);
    EXPECT_EQ(g_ppu_ext_obj_x_fallback_hook, nullptr);
    EXPECT_EQ(g_ppu_ext_obj_x_hook, nullptr);
    EXPECT_EQ(g_ppu_ext_obj_native_only, 0);
    EXPECT_EQ(g_ppu_ext_obj_repeat_hook, nullptr);
    EXPECT_EQ(g_ppu_ext_objwin_remap_hook, nullptr);
    EXPECT_EQ(g_ppu_ext_obj_span_hook, nullptr);
    EXPECT_EQ(g_ppu_ext_bg_clamp_hook, nullptr);
    EXPECT_EQ(g_ppu_ext_bg_remap_hook, nullptr);
    EXPECT_EQ(g_ppu_ext_affine_filter_hook, nullptr);
    EXPECT_EQ(g_ppu_ext_authored, 0);
    EXPECT_EQ(g_ppu_ext_pillarbox, 0);
    EXPECT_EQ(g_ppu_ext_pillarbox_left, 0);
    EXPECT_EQ(g_ppu_ext_pillarbox_right, 0);
    // The masks return to 15, the low four bits all set, and not to zero; a reset that simply
    // zeroed everything would fail here.
    EXPECT_EQ(g_ppu_ext_bg_clamp_mask, 15u);
    EXPECT_EQ(g_ppu_ext_bg_remap_mask, 15u);
    // Not the run's: they keep their values.
    EXPECT_EQ(g_ppu_ext_native_left, 7);
    // The same stub was planted in the objwin hook, which must be null by now, so this also shows
    // that the reset goes by member and not by the function it holds.
    EXPECT_EQ(g_ppu_ext_window_remap_hook, x_hook);
    EXPECT_EQ(g_ppu_ext_pixel_override_hook, pixel_hook);
    EXPECT_EQ(g_ppu_ext_obj_y_hook, pos_hook);
    // The kept members are process-wide and still hold this test's values, which later tests in
    // the same process would see. The checks above are EXPECT, not ASSERT, so a failed one still
    // lets this call run.
    ppu_extended_view_hooks_reset_all();
}

// Two separate resets, each checked right after its own hooks were planted. One stub serves both
// read widths because the two hooks share a signature.
TEST(RunHookReset, RomReadAndEntryHooksAreCleared) {
    gba::rom_read16_hook = rom_hook;
    gba::rom_read32_hook = rom_hook;
    gba::reset_rom_read_hooks();
    EXPECT_EQ(gba::rom_read16_hook, nullptr);
    EXPECT_EQ(gba::rom_read32_hook, nullptr);

    g_runtime_fn_entry_hook = entry_hook;
    runtime_reset_run_hooks();
    EXPECT_EQ(g_runtime_fn_entry_hook, nullptr);
}

}  // namespace
