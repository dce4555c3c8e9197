/*
 * Backs the save page with password editing, save import and clearing, and layout helpers. The
 * password editor works on its own copy, and the model is asked to store it only on save. Import
 * and clear leave their outcome as text in the caller's status buffer, and the layout helpers
 * compute from their arguments alone.
 */
#include "pages/saves/save_row.h"

#include <cstdio>
#include <cstring>

#include "model/device_accessors.h"

namespace vantor::launcher::saves {
namespace {
void set_status(char* out, size_t size, const std::string& text) {
    // The text goes through "%s" so that a percent sign in a file name is printed and not read as
    // a format.
    if (out && size) std::snprintf(out, size, "%s", text.c_str());
}
std::string base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // Whichever separator comes last wins, so "a\b/c.sav" gives "c.sav". A path without one is
    // returned whole.
    if (back && (!slash || back > slash)) slash = back;
    return slash ? slash + 1 : path;
}
}  // namespace

void password_edit_begin(const LauncherModel* m, PasswordEditor* e) {
    if (!e) return;
    std::snprintf(e->buffer, sizeof e->buffer, "%s", m ? m->password_text : "");
    e->refusal[0] = 0;
    e->editing = true;
}

bool password_edit_save(LauncherModel* m, PasswordEditor* e) {
    if (!e) return false;
    e->buffer[sizeof e->buffer - 1] = 0;
    if (launcher_password_store(m, e->buffer)) {
        e->editing = false;
        e->refusal[0] = 0;
        return true;
    }
    // The editor stays open with the typed text intact, so it can be corrected and saved again.
    std::snprintf(e->refusal, sizeof e->refusal, "That password was not accepted. Check it and try again.");
    return false;
}

void password_edit_cancel(PasswordEditor* e) {
    if (!e) return;
    e->editing = false;
    e->refusal[0] = 0;
}

const char* save_row_disabled_reason(const LauncherModel* m) { return launcher_save_change_refusal(m); }

void on_battery_save_picked(LauncherModel* m, const char* path, char* status, size_t size) {
    if (!path) return;
    char why[512] = {};
    // The import backs up only a save that was there: a first import has nothing to keep.
    const char* before = launcher_save_path(m);
    // This must be settled before the import, after which a save would be there either way. An
    // empty file of size 0 counts as a save.
    const bool had_save = before && *before && launcher_file_size(before) >= 0;
    if (launcher_import_save(m, path, why, sizeof why)) {
        const char* save = launcher_save_path(m);
        set_status(status, size,
                   had_save ? "Save imported. The previous save is kept as " + base_name(save ? save : "") + ".bak."
                            : std::string("Save imported."));
    } else {
        set_status(status, size, why);
    }
}

void save_row_clear(LauncherModel* m, char* status, size_t size) {
    char why[512] = {};
    if (launcher_clear_save(m, why, sizeof why)) {
        const char* save = launcher_save_path(m);
        set_status(status, size, "Save cleared. It is kept as " + base_name(save ? save : "") + ".bak.");
    } else {
        set_status(status, size, why);
    }
}

std::string fit_save_name(const std::string& name, float room, float (*width)(const std::string&)) {
    std::string n = name.substr(0, 127);
    // Without a usable room or measuring function the name is returned cut to 127 bytes, with no
    // ellipsis.
    if (room <= 0 || !width || width(n) <= room) return n;
    // Going from longest to shortest makes the first fit the longest one. If none fits, the
    // ellipsis alone is returned, even if it is wider than the room.
    for (size_t k = n.size(); k >= 1; --k) {
        std::string t = n.substr(0, k) + "…";
        if (width(t) <= room) return t;
    }
    return "…";
}

CardGrid memcard_grid(float available, float gap, int tiles) {
    CardGrid g;
    // A row of n tiles has n - 1 gaps, so one gap is added before dividing. With 950 available and
    // a gap of 20, 970 / 320 gives 3 tiles.
    int fit = int((available + gap) / (gap + 300.0f));
    if (fit < 1) fit = 1;
    const int most = tiles > 1 ? tiles : 1;
    if (fit > most) fit = most;
    // Only a single column may shrink below 300: with 250 available the tile is 250 wide.
    g.tile_width = fit == 1 ? (available < 300.0f ? available : 300.0f) : 300.0f;
    if (tiles <= 0) {
        g.columns = 1;
        return g;
    }
    int cols = int((available + gap) / (gap + g.tile_width));
    // Columns never outnumber tiles: where 3 would fit but there are 2 tiles, the grid has 2.
    g.columns = cols < 1 ? 1 : (cols > tiles ? tiles : cols);
    return g;
}

}  // namespace vantor::launcher::saves
