// Plugin override records: install, validate, and project one object.
#include "gba/ppu/ppu_overrides.h"

namespace ppu_override_records {
// Null means no override is installed. These are borrowed pointers, so replacing or clearing one
// only drops the reference and frees nothing.
const uint16_t* g_screen_image = nullptr;
const gba::ObjProjection* g_obj_projection = nullptr;
const gba::LayerOverride* g_layer_override = nullptr;
}  // namespace ppu_override_records
using namespace ppu_override_records;

void ppu_set_screen_image_override(const uint16_t* image) { g_screen_image = image; }
void ppu_set_obj_projection(const gba::ObjProjection* projection) { g_obj_projection = projection; }
void ppu_set_layer_override(const gba::LayerOverride* layer) { g_layer_override = layer; }
void ppu_clear_plugin_overrides() {
    g_screen_image = nullptr;
    g_obj_projection = nullptr;
    g_layer_override = nullptr;
}

namespace gba {
// The null test comes first, so the later field reads are reached only with a record. With height
// and stride both capped at 64, the last pixel index is at most 63 * 64 + 63 = 4095.
bool layer_override_usable(const LayerOverride* o) {
    return o && o->kind == 1 && o->colours && o->weights && o->width >= 1 && o->width <= 64 &&
           o->height >= 1 && o->height <= 64 && o->stride >= o->width && o->stride <= 64 &&
           o->reserved0 == 0 && o->reserved1 == 0;
}
}  // namespace gba

// ppu_project_object runs this on every call because installing a record checks nothing. A null
// record is simply invalid.
bool ppu_obj_projection_valid(const gba::ObjProjection* p) {
    using namespace gba::ObjProjectionFlag;
    if (!p || p->kind != 9 || p->half_width > 240 || p->half_height > 160) return false;
    const bool select = (p->flags & select_tiles) != 0;
    // Scale 0 stands for unscaled and is accepted with or without select_tiles. A real scale needs
    // select_tiles: 128 passes with it and fails without it, and 100 fails either way.
    if (p->scale != 0 && !(p->scale >= 128 && p->scale <= 256 && select)) return false;
    if (p->reserved0 != 0) return false;
    if (p->capture_layers > 15 || p->capture_enabled > 1 || p->reserved1 != 0) return false;
    if (p->capture_enabled == 1) {
        if (p->capture_layers == 0) return false;
        // The 16-bit fields are added as int, so the sums cannot wrap. A rectangle may touch the
        // edge: 60 + 4 = 64 passes, 60 + 8 = 68 is refused.
        if (p->capture_tile_width == 0 || p->capture_tile_height == 0 || p->capture_tile_x > 63 ||
            p->capture_tile_y > 63 || p->capture_tile_x + p->capture_tile_width > 64 ||
            p->capture_tile_y + p->capture_tile_height > 64)
            return false;
        if (p->capture_screen_width == 0 || p->capture_screen_height == 0 || p->capture_screen_x > 239 ||
            p->capture_screen_y > 159 || p->capture_screen_x + p->capture_screen_width > 240 ||
            p->capture_screen_y + p->capture_screen_height > 160)
            return false;
    } else if (p->capture_layers != 0 || p->capture_tile_x != 0 || p->capture_tile_y != 0 ||
               p->capture_tile_width != 0 || p->capture_tile_height != 0 || p->capture_screen_x != 0 ||
               p->capture_screen_y != 0 || p->capture_screen_width != 0 || p->capture_screen_height != 0) {
        // With capture off, every capture field must be zero, so leftover values make the whole
        // record invalid.
        return false;
    }
    if (p->flags > 63) return false;
    // Without select_tiles the tile ranges are ignored and left unchecked. The keep mask is
    // refused here because it is only consulted for objects that fail tile selection.
    if (!select) return (p->flags & use_keep_mask) == 0;
    if (p->tile_count == 0 || p->tile_first > 1023 || p->tile_first + p->tile_count > 1024) return false;
    // A zero count switches the second range off, whatever tile_first2 holds.
    if (p->tile_count2 != 0 && (p->tile_first2 > 1023 || p->tile_first2 + p->tile_count2 > 1024)) return false;
    return true;
}

namespace {
uint64_t result(uint32_t action, uint32_t scale) { return (uint64_t(scale) << 32) | action; }
// Division by 256 to the nearest integer, halves away from zero.
int64_t q256(int64_t v) { return v >= 0 ? (v + 128) >> 8 : -((128 - v) >> 8); }
}  // namespace

uint64_t ppu_project_object(int32_t* x, int32_t* y, int32_t width, int32_t height, uint32_t tile,
                            bool allow_scale, uint32_t oam_index) {
    using namespace gba::ObjProjectionFlag;
    const gba::ObjProjection* p = g_obj_projection;
    // Bad arguments or an unusable record mean draw at scale 256 with *x and *y untouched.
    if (!x || !y || width <= 0 || height <= 0 || !ppu_obj_projection_valid(p)) return result(0, 256);
    const int64_t X = *x, Y = *y;
    // Both edges belong to the box: source_x 100 with half_width 8 covers 92 to 108.
    auto in_box = [&](int64_t px, int64_t py) {
        return px >= int64_t(p->source_x) - p->half_width && px <= int64_t(p->source_x) + p->half_width &&
               py >= int64_t(p->source_y) - p->half_height && py <= int64_t(p->source_y) + p->half_height;
    };
    const bool inside = in_box(X, Y);
    const bool centre_inside = in_box(X + (width >> 1), Y + (height >> 1));
    const bool select = (p->flags & select_tiles) != 0;
    // Each range is half open, so tile_first 16 with tile_count 4 selects tiles 16 to 19.
    const bool selected =
        select && ((p->tile_count2 != 0 && tile >= p->tile_first2 && tile < uint32_t(p->tile_first2) + p->tile_count2) ||
                   (tile >= p->tile_first && tile < uint32_t(p->tile_first) + p->tile_count));
    if (!select || selected) {
        // With strict set, the top-left corner must lie in the box. Otherwise the corner or the
        // centre is enough.
        if (!inside && ((p->flags & strict) || !centre_inside)) return result(0, 256);
        const uint32_t scale = (allow_scale && selected) ? (p->scale == 0 ? 256u : p->scale) : 256u;
        // The offset from the source point is scaled, then added to the target. With x 110, source
        // 100, target 50 and scale 128, d is 1280, q256 gives 5 and the new x is 55. At scale 256
        // this is a plain shift by target minus source.
        const int64_t d = (X - p->source_x) * int64_t(scale);
        const int64_t e = (Y - p->source_y) * int64_t(scale);
        *x = static_cast<int32_t>(p->target_x + q256(d));
        *y = static_cast<int32_t>(p->target_y + q256(e));
        return result(1, scale);
    }
    // Unselected objects are decided here by OAM index alone, before any box test. A set bit draws
    // and a clear bit hides; index 70 reads bit 6 of keep_mask_hi.
    if (p->flags & use_keep_mask) {
        const uint64_t word = oam_index < 64 ? p->keep_mask_lo : p->keep_mask_hi;
        return result((word >> (oam_index % 64)) & 1 ? 0 : 2, 256);
    }
    if (!inside && !centre_inside) return result(0, 256);
    // Only unselected objects in the box get here. hide_large takes effect once either side
    // reaches 32 pixels.
    if ((p->flags & hide_unselected) || ((p->flags & hide_large) && (width > 31 || height > 31)))
        return result(2, 256);
    return result(0, 256);
}
