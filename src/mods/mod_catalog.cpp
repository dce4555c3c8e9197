/*
 * Holds the mod system's shared state and the C interface through which plugins register, ask for
 * settings and install picture overrides. Setters check a value and store it in the single catalog
 * object, from which the matching getters read it back. Registered plugins and reset hooks live in
 * separate containers, apart from the catalog. The override setters also require the plugin to
 * appear among the claims of the launch selection, so that selection must be filled before they
 * can succeed.
 */
#include "mods/mod_catalog.h"

#include "gba/ppu/ppu_overrides.h"

// A function-local static is built on the first call, so static initialisers in other source files
// can use it whatever order they run in. The two registries below work the same way.
ModCatalog& mod_catalog() {
    static ModCatalog catalog;
    return catalog;
}

// Accepts 1 to 96 characters from a-z, 0-9, '-', '.' and '_', with no dot at either end. That
// rules out separators, "." and "..", and the installer relies on this when it uses a package id
// as a folder name. The empty test must come first because front and back need a character.
bool mod_valid_id(const std::string& id) {
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
    for (unsigned char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

namespace {
std::map<std::string, ModPluginApply>& plugins() {
    static std::map<std::string, ModPluginApply> registry;
    return registry;
}
std::vector<ModResetHook>& reset_hooks() {
    static std::vector<ModResetHook> hooks;
    return hooks;
}
// Searches `launch`, the selection made for the run, and not `resolution`, which may differ from
// it.
bool claimed(const char* plugin_id) {
    for (const auto& c : mod_catalog().launch.claims)
        if (c.plugin_id == plugin_id) return true;
    return false;
}
}  // namespace

// The plugin map iterates in ascending id order, whatever the order of registration; the hook list
// keeps registration order.
const std::map<std::string, ModPluginApply>& mod_trusted_plugins() { return plugins(); }
const std::vector<ModResetHook>& mod_reset_hooks() { return reset_hooks(); }

extern "C" {

int gba_mod_register_plugin(const char* plugin_id, ModPluginApply apply) {
    if (!plugin_id || !apply || !mod_valid_id(plugin_id)) return 0;
    // emplace keeps an existing entry. Registering the same pair again therefore succeeds, while a
    // second function under a taken id returns 0 and leaves the first in place.
    auto [it, inserted] = plugins().emplace(plugin_id, apply);
    return inserted || it->second == apply ? 1 : 0;
}

int gba_mod_register_reset_hook(ModResetHook hook) {
    if (!hook) return 0;
    auto& hooks = reset_hooks();
    // A hook already in the list counts as success and is not added twice.
    for (auto h : hooks)
        if (h == hook) return 1;
    hooks.push_back(hook);
    return 1;
}

int gba_mod_set_adaptive_view(int flag) {
    mod_catalog().adaptive_view = flag != 0;
    return 1;
}
int gba_mod_adaptive_view(void) { return mod_catalog().adaptive_view ? 1 : 0; }

int gba_mod_set_record_gameplay(uint32_t value) {
    // The field starts at -1, which this setter cannot store, so a reader can tell an unset value
    // from 0 and 1.
    if (value > 1) return 0;
    mod_catalog().record_gameplay = static_cast<int32_t>(value);
    return 1;
}
int gba_mod_record_gameplay(void) { return mod_catalog().record_gameplay; }

int gba_mod_set_view_width(uint32_t width) {
    // Takes 0, the field's initial value, or 240 to 65535: 239 is refused and 240, the console's
    // screen width, is accepted. A refused width leaves the stored one unchanged.
    if (width != 0 && (width < 240 || width > 65535)) return 0;
    mod_catalog().view_width = static_cast<int32_t>(width);
    return 1;
}
int gba_mod_view_width(void) { return mod_catalog().view_width; }

int gba_mod_set_internal_resolution(uint32_t factor) {
    if (factor > 128) return 0;
    mod_catalog().internal_resolution = static_cast<int32_t>(factor);
    return 1;
}
int gba_mod_internal_resolution(void) { return mod_catalog().internal_resolution; }

// Uses find at each level because operator[] would insert empty entries during a lookup. Null
// means there is no such option, unlike an empty string, which is a stored value. The pointer
// belongs to the catalog's string and lasts until that value is changed or removed.
const char* gba_mod_plugin_option(const char* package_id, const char* feature_id, const char* option_id) {
    if (!package_id || !feature_id || !option_id) return nullptr;
    const auto& values = mod_catalog().option_values;
    auto p = values.find(package_id);
    if (p == values.end()) return nullptr;
    auto f = p->second.find(feature_id);
    if (f == p->second.end()) return nullptr;
    auto o = f->second.find(option_id);
    return o == f->second.end() ? nullptr : o->second.c_str();
}

const char* gba_mod_lookup_text(const char* package_id, const char* asset_id) {
    if (!package_id || !asset_id) return nullptr;
    const auto& paths = mod_catalog().asset_paths;
    auto p = paths.find(package_id);
    if (p == paths.end()) return nullptr;
    auto a = p->second.find(asset_id);
    return a == p->second.end() ? nullptr : a->second.c_str();
}

int gba_mod_set_ppu_hook_a(const char* plugin_id, const uint16_t* screen_image) {
    // The null tests come first because the id is turned into a std::string by the calls after
    // them.
    if (!plugin_id || !screen_image || !mod_valid_id(plugin_id) || !claimed(plugin_id)) return 0;
    ppu_set_screen_image_override(screen_image);
    return 1;
}
void gba_mod_clear_ppu_hook_a(void) { ppu_set_screen_image_override(nullptr); }

int gba_mod_set_ppu_hook_b(const char* plugin_id, const gba::ObjProjection* projection) {
    if (!plugin_id || !projection || !mod_valid_id(plugin_id)) return 0;
    // The whole descriptor is checked before it is handed on, so a refused call leaves the current
    // override in place.
    if (!mod_obj_projection_acceptable(*projection) || !claimed(plugin_id)) return 0;
    ppu_set_obj_projection(projection);
    return 1;
}
void gba_mod_clear_ppu_hook_b(void) { ppu_set_obj_projection(nullptr); }

int gba_mod_set_ppu_hook_c(const char* plugin_id, const gba::LayerOverride* layer) {
    if (!plugin_id || !layer || !mod_valid_id(plugin_id)) return 0;
    if (!mod_layer_override_acceptable(*layer) || !claimed(plugin_id)) return 0;
    ppu_set_layer_override(layer);
    return 1;
}
void gba_mod_clear_ppu_hook_c(void) { ppu_set_layer_override(nullptr); }

// The text can change with the next failing or successful operation, so copy it if it must outlive
// that.
const char* gba_mod_last_error(void) { return mod_catalog().last_error.c_str(); }

size_t gba_mod_active_cheat_count(void) { return mod_catalog().cheats.size(); }

// Runs the compiled cheats in catalog order, so where two write the same address the later one has
// the last word.
void gba_mod_apply_cheats(const CheatBusOps* bus) {
    if (!bus) return;
    for (const auto& cheat : mod_catalog().cheats) codebreaker_execute(cheat.ops, *bus);
}

}  // extern "C"

std::vector<std::string> gba_mod_active_cheat_names() {
    std::vector<std::string> names;
    for (const auto& c : mod_catalog().cheats) names.push_back(c.package_id + "/" + c.feature_id);
    return names;
}

bool mod_obj_projection_acceptable(const gba::ObjProjection& p) {
    if (p.kind != 9 || p.half_width > 240 || p.half_height > 160) return false;
    // Flag bit 4 turns on the tile ranges. A nonzero scale needs it and must lie between 128 and
    // 256.
    const bool ranges = (p.flags & 4) != 0;
    if (p.scale != 0 && !(p.scale >= 128 && p.scale <= 256 && ranges)) return false;
    if (p.reserved0 != 0) return false;
    if (p.capture_layers > 15 || p.capture_enabled > 1 || p.reserved1 != 0) return false;
    if (p.capture_enabled) {
        if (p.capture_layers == 0 || p.capture_tile_width == 0 || p.capture_tile_height == 0) return false;
        if (p.capture_tile_x > 63 || p.capture_tile_y > 63) return false;
        // Start and size are checked together so that the rectangle ends inside the 64 by 64 tile
        // area; the screen rectangle below is held to 240 by 160 likewise. A screen x of 200 with
        // width 40 ends at 240 and passes, while width 41 fails.
        if (p.capture_tile_x + p.capture_tile_width > 64 || p.capture_tile_y + p.capture_tile_height > 64) return false;
        if (p.capture_screen_width == 0 || p.capture_screen_height == 0) return false;
        if (p.capture_screen_x > 239 || p.capture_screen_y > 159) return false;
        if (p.capture_screen_x + p.capture_screen_width > 240 || p.capture_screen_y + p.capture_screen_height > 160)
            return false;
    } else if (p.capture_layers || p.capture_tile_x || p.capture_tile_y || p.capture_tile_width ||
               p.capture_tile_height || p.capture_screen_x || p.capture_screen_y || p.capture_screen_width ||
               p.capture_screen_height) {
        return false;
    }
    if (p.flags > 63) return false;
    // Without tile ranges, bit 32 is refused and the tile fields are not examined.
    if (!ranges) return (p.flags & 32) == 0;
    // The first range is required and must end within 1024 tiles: first 1000 with count 24 passes,
    // count 25 does not. The second is optional, and a count of 0 skips its check.
    if (p.tile_count == 0 || p.tile_first > 1023 || p.tile_first + p.tile_count > 1024) return false;
    if (p.tile_count2 != 0 && (p.tile_first2 > 1023 || p.tile_first2 + p.tile_count2 > 1024)) return false;
    return true;
}

bool mod_layer_override_acceptable(const gba::LayerOverride& o) {
    if (o.kind != 1 || !o.colours || !o.weights) return false;
    if (o.width < 1 || o.width > 64 || o.height < 1 || o.height > 64) return false;
    // The stride counts entries from one row to the next and may exceed the width. With width 8,
    // height 2 and stride 10, the loop reads indices 0 to 7 and 10 to 17, so `weights` must hold
    // at least 18 entries.
    if (o.stride < o.width || o.stride > 64 || o.reserved0 != 0 || o.reserved1 != 0) return false;
    for (uint32_t r = 0; r < o.height; ++r)
        for (uint32_t c = 0; c < o.width; ++c)
            if (o.weights[r * o.stride + c] > 16) return false;
    return true;
}
