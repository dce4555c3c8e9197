// Sprite projection record validation and the projection of one object.
#include <gtest/gtest.h>

#include <functional>

#include "gba/ppu/ppu_overrides.h"

using gba::ObjProjection;
namespace F = gba::ObjProjectionFlag;

namespace {

// A record that passes validation as it stands, so a test changes only the fields it is about. The
// box reaches 60 columns either side of x 120 and 40 lines either side of y 80, which puts its
// top-left corner at (60, 40). Flags, scale, tile ranges and capture fields stay zero.
ObjProjection base_record() {
    ObjProjection p{};
    p.kind = 9;
    p.source_x = 120;
    p.source_y = 80;
    p.target_x = 60;
    p.target_y = 40;
    p.half_width = 60;
    p.half_height = 40;
    return p;
}

// The installed projection outlives a test body, so each test that installs one holds a Guard to
// clear it on leaving the scope.
struct Guard {
    ~Guard() { ppu_clear_plugin_overrides(); }
};

}  // namespace

// Several cases sit in pairs on either side of a limit: with tiles selected, scale 127 fails and
// 128 passes, and a range may end at 1000 + 24 = 1024 but not at 1025.
TEST(ObjProjection, Validation) {
    struct Case {
        const char* what;
        std::function<void(ObjProjection&)> edit;
        bool valid;
    } cases[] = {
        {"plain", [](ObjProjection&) {}, true},
        {"kind 8", [](ObjProjection& p) { p.kind = 8; }, false},
        {"half width 241", [](ObjProjection& p) { p.half_width = 241; }, false},
        {"half height 161", [](ObjProjection& p) { p.half_height = 161; }, false},
        {"scale 200 unselected", [](ObjProjection& p) { p.scale = 200; }, false},
        {"scale 127", [](ObjProjection& p) { p.flags = F::select_tiles, p.tile_count = 1, p.scale = 127; }, false},
        {"scale 128", [](ObjProjection& p) { p.flags = F::select_tiles, p.tile_count = 1, p.scale = 128; }, true},
        {"keep mask without tiles", [](ObjProjection& p) { p.flags = F::use_keep_mask; }, false},
        {"keep mask with tiles",
         [](ObjProjection& p) { p.flags = F::use_keep_mask | F::select_tiles, p.tile_count = 1; }, true},
        {"tile count 0", [](ObjProjection& p) { p.flags = F::select_tiles; }, false},
        {"tiles 1000+24", [](ObjProjection& p) { p.flags = F::select_tiles, p.tile_first = 1000, p.tile_count = 24; }, true},
        {"tiles 1000+25", [](ObjProjection& p) { p.flags = F::select_tiles, p.tile_first = 1000, p.tile_count = 25; }, false},
        {"second range over", [](ObjProjection& p) {
             // The first range is valid here, so the rejection comes from the second: 1020 + 5 =
             // 1025.
             p.flags = F::select_tiles, p.tile_count = 1, p.tile_first2 = 1020, p.tile_count2 = 5;
         }, false},
        {"flags 64", [](ObjProjection& p) { p.flags = 64; }, false},
        {"reserved0", [](ObjProjection& p) { p.reserved0 = 1; }, false},
        {"capture fields while off", [](ObjProjection& p) { p.capture_tile_x = 1; }, false},
        {"capture ok", [](ObjProjection& p) {
             p.capture_enabled = 1, p.capture_layers = 1, p.capture_tile_width = 64, p.capture_tile_height = 1,
             p.capture_screen_width = 240, p.capture_screen_height = 160;
         }, true},
        {"capture screen over", [](ObjProjection& p) {
             // Column 1 plus width 240 ends at 241, one past the 240 columns that the case above
             // fills exactly.
             p.capture_enabled = 1, p.capture_layers = 1, p.capture_tile_width = 1, p.capture_tile_height = 1,
             p.capture_screen_x = 1, p.capture_screen_width = 240, p.capture_screen_height = 1;
         }, false},
        {"capture no layers", [](ObjProjection& p) {
             p.capture_enabled = 1, p.capture_tile_width = 1, p.capture_tile_height = 1, p.capture_screen_width = 1,
             p.capture_screen_height = 1;
         }, false},
    };
    // Each case edits a fresh record, so no edit carries over into the next.
    for (const auto& c : cases) {
        ObjProjection p = base_record();
        c.edit(p);
        EXPECT_EQ(ppu_obj_projection_valid(&p), c.valid) << c.what;
    }
    EXPECT_FALSE(ppu_obj_projection_valid(nullptr));
}

TEST(ObjProjection, ProjectsSelectedObjectsWithRounding) {
    Guard g;
    ObjProjection p = base_record();
    p.flags = F::select_tiles;
    p.tile_first = 5;
    p.tile_count = 1;
    p.scale = 128;
    ppu_set_obj_projection(&p);
    // Offsets from the source point are scaled by scale / 256 and added to the target: x 100 gives
    // 60 + (100 - 120) / 2 = 50. Halves round away from zero, so 121 gives 61 and 119 gives 59.
    // Without scaling, x 100 gives 60 - 20 = 40.
    struct Case {
        int32_t x, y;
        bool allow_scale;
        int32_t ex, ey;
        uint32_t scale;
    } cases[] = {
        {100, 70, true, 50, 35, 128},
        {121, 81, true, 61, 41, 128},
        {119, 79, true, 59, 39, 128},
        {100, 70, false, 40, 30, 256},  // affine objects are moved, not scaled
    };
    for (const auto& c : cases) {
        int32_t x = c.x, y = c.y;
        // The position is rewritten in place, hence the copies; the result holds the action in its
        // low 32 bits and the scale in its high 32.
        const uint64_t r = ppu_project_object(&x, &y, 8, 8, 5, c.allow_scale, 0);
        EXPECT_EQ(uint32_t(r), gba::ObjAction::moved);
        EXPECT_EQ(uint32_t(r >> 32), c.scale);
        EXPECT_EQ(x, c.ex) << c.x;
        EXPECT_EQ(y, c.ey) << c.y;
    }
    // Bad arguments: unchanged whatever is installed.
    int32_t x = 100, y = 70;
    EXPECT_EQ(ppu_project_object(&x, &y, 0, 8, 5, true, 0), uint64_t(256) << 32);
    EXPECT_EQ(ppu_project_object(nullptr, &y, 8, 8, 5, true, 0), uint64_t(256) << 32);
    EXPECT_EQ(x, 100);
}

// The record is installed once and then edited in place, so these expectations rely on every call
// seeing the current contents of p.
TEST(ObjProjection, BoxTestsAndUnselectedRules) {
    Guard g;
    ObjProjection p = base_record();
    ppu_set_obj_projection(&p);
    // Top-left outside (59, 39) but centre (63, 43) inside: projected unless strict.
    int32_t x = 59, y = 39;
    EXPECT_EQ(uint32_t(ppu_project_object(&x, &y, 8, 8, 0, true, 0)), gba::ObjAction::moved);
    p.flags = F::strict;
    // The call before moved the object, so its position has to be set again.
    x = 59, y = 39;
    EXPECT_EQ(uint32_t(ppu_project_object(&x, &y, 8, 8, 0, true, 0)), gba::ObjAction::draw);
    EXPECT_EQ(x, 59);

    p.flags = F::select_tiles | F::use_keep_mask;
    p.tile_first = 500;
    p.tile_count = 1;
    // Bit 6 of the high word stands for 64 + 6 = 70, the last argument of the first call below; 71
    // has no bit and is hidden.
    p.keep_mask_hi = uint64_t(1) << 6;
    x = 100, y = 70;
    EXPECT_EQ(uint32_t(ppu_project_object(&x, &y, 8, 8, 0, true, 70)), gba::ObjAction::draw);
    EXPECT_EQ(uint32_t(ppu_project_object(&x, &y, 8, 8, 0, true, 71)), gba::ObjAction::hide);

    // Both sizes cover 256 pixels, so it is the 32-pixel side, not the area, that gets the first
    // one hidden.
    p.flags = F::select_tiles | F::hide_large;
    EXPECT_EQ(uint32_t(ppu_project_object(&x, &y, 32, 8, 0, true, 0)), gba::ObjAction::hide);
    EXPECT_EQ(uint32_t(ppu_project_object(&x, &y, 16, 16, 0, true, 0)), gba::ObjAction::draw);
    x = 0, y = 0;  // outside the box altogether
    p.flags = F::select_tiles | F::hide_unselected;
    EXPECT_EQ(uint32_t(ppu_project_object(&x, &y, 8, 8, 0, true, 0)), gba::ObjAction::draw);
    // Back inside the box, the same unselected object is now hidden.
    x = 100, y = 70;
    EXPECT_EQ(uint32_t(ppu_project_object(&x, &y, 8, 8, 0, true, 0)), gba::ObjAction::hide);
}
