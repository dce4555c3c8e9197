// The standard items of the in-game menu: one fixed order, fixed ids (the contract with the
// host's callbacks), sections, labels and help texts, chosen by the host's capability bits.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "host/menu/settings_menu.h"

namespace vantor {

namespace {

const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureChoices[] = {"Nearest", "Linear"};
const char* const kFmvChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// bit is a position in the host's capability mask, not a mask itself, and two rows may share one,
// as the two rows on 19 do. confirm stays null for a row that needs no second press.
struct StandardItem {
    int bit;
    SettingsMenuItem item;
    const char* confirm;
};

// A toggle is stored as a range from 0 to 1 with step 1, so it needs no choice list.
constexpr SettingsMenuItem toggle(const char* id, const char* section, const char* label, const char* help) {
    return {id, section, label, help, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr};
}
constexpr SettingsMenuItem range(const char* id, const char* section, const char* label, const char* help, int32_t lo,
                                 int32_t hi, int32_t step) {
    return {id, section, label, help, kSettingsRange, lo, hi, step, nullptr, 0, nullptr};
}
// The value runs from 0 to n - 1, so three names give 0 to 2. Only the pointer to the names is
// kept, so the array has to outlive the item; the tables above are static for that reason.
constexpr SettingsMenuItem choice(const char* id, const char* section, const char* label, const char* help,
                                  const char* const* choices, uint64_t n) {
    return {id, section, label, help, kSettingsChoice, 0, int32_t(n) - 1, 1, choices, n, nullptr};
}
constexpr SettingsMenuItem action(const char* id, const char* section, const char* label, const char* help) {
    return {id, section, label, help, kSettingsAction, 0, 0, 0, nullptr, 0, nullptr};
}

// Ranges whose maximum the host sets are patched in settings_menu_create (max 0 here).
const StandardItem kStandardItems[] = {
    {0, choice("display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", kFullscreenChoices, 3), nullptr},
    {1, range("display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", 1, 0, 1), nullptr},
    {2, choice("display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", nullptr, 0), nullptr},
    {3, toggle("display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges."), nullptr},
    {19, range("display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", 0, 100, 10), nullptr},
    {19, range("display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", 0, 100, 10), nullptr},
    {4, toggle("graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples."), nullptr},
    {5, toggle("graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image."), nullptr},
    {6, choice("graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", kTextureChoices, 2), nullptr},
    {16, choice("graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", kFmvChoices, 4), nullptr},
    {7, range("graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", 1, 0, 1), nullptr},
    {8, toggle("graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction."), nullptr},
    {9, toggle("graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response."), nullptr},
    {10, toggle("audio.enabled", "Audio", "Audio", "Enable or mute game audio output."), nullptr},
    {11, range("audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", 0, 100, 5), nullptr},
    {12, action("system.resume", "System", "Resume game", "Close settings and return to the game."), nullptr},
    {21, range("system.state_slot", "System", "State slot", "The slot Save state and Load state use.", 1, 0, 1), nullptr},
    {13, action("system.save_state", "System", "Save state", "Save the current state."), nullptr},
    {14, action("system.load_state", "System", "Load state", "Load the current state slot."), nullptr},
    {20, toggle("system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open."), nullptr},
    {15, action("system.reset", "System", "Reset game", "Reset the emulated machine."), nullptr},
    {17, action("system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice."),
     "Press again for the launcher"},
    {18, action("system.quit", "System", "Quit game", "Close the game. Press twice."), "Press again to quit"},
};

// bit has to be 0 to 63, since a larger shift of a 64-bit value is undefined.
bool has(uint64_t caps, int bit) { return (caps >> bit) & 1u; }

}  // namespace

// Sizes the arrays from the capability mask, copies and patches the matching table rows, appends
// the host's extras and hands the result to settings_menu_new. Returns null for a null spec, for
// nothing to show, or when an allocation or settings_menu_new fails.
SettingsMenu* settings_menu_create(const SettingsMenuHostSpec* spec) {
    if (!spec) return nullptr;
    const uint64_t caps = spec->capabilities;
    // An upper bound on the rows, which the unchecked writes below rely on. Each capability counts
    // once, and the menu style adds one for its second row: bits 0 and 19 give 2 + 1 = 3. A bit
    // without a table row only leaves a spare slot. Another row on a shared bit must be counted
    // here too, or items overflows.
    const uint64_t n = uint64_t(std::popcount(caps)) + (has(caps, kCapMenuStyle) ? 1 : 0) +
                       (spec->extra_items ? spec->extra_item_count : 0);
    if (n == 0) return nullptr;
    auto* items = static_cast<SettingsMenuItem*>(std::calloc(size_t(n), sizeof(SettingsMenuItem)));
    const char** confirms = nullptr;
    const char** labels = nullptr;
    int32_t* values = nullptr;
    // Works at every stage, because it captures the pointers by reference and free ignores those
    // still null.
    auto fail = [&]() -> SettingsMenu* {
        std::free(items);
        std::free(confirms);
        std::free(labels);
        std::free(values);
        return nullptr;
    };
    if (!items) return fail();
    // confirms runs parallel to items, and calloc leaves null wherever a row has no confirm text.
    // Without either of these capabilities the array is not allocated at all.
    if (has(caps, kCapReturnToLauncher) || has(caps, kCapQuit)) {
        confirms = static_cast<const char**>(std::calloc(size_t(n), sizeof(const char*)));
        if (!confirms) return fail();
    }
    // Native is offered whatever view_modes says; bits 1 and 2 add the others. The values array is
    // needed because a left-out mode makes position and mode differ: view_modes 4 gives Native and
    // Adaptive with the values 0 and 2.
    uint64_t modes = 0;
    if (has(caps, kCapViewMode)) {
        labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
        values = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
        if (!labels || !values) return fail();
        labels[modes] = spec->view_label_native ? spec->view_label_native : "Native";
        values[modes++] = 0;
        if (spec->view_modes & 2u) {
            labels[modes] = spec->view_label_fixed ? spec->view_label_fixed : "16:9 fixed";
            values[modes++] = 1;
        }
        if (spec->view_modes & 4u) {
            labels[modes] = spec->view_label_adaptive ? spec->view_label_adaptive : "Adaptive";
            values[modes++] = 2;
        }
    }
    // A maximum below 1 counts as not set and gets the default, so a zeroed spec still yields
    // usable ranges.
    const int32_t scale_max = spec->window_scale_max < 1 ? 8 : spec->window_scale_max;
    const int32_t res_max = spec->resolution_scale_max < 1 ? 8 : spec->resolution_scale_max;
    const int32_t slot_max = spec->state_slot_max < 1 ? 10 : spec->state_slot_max;
    uint64_t k = 0;
    for (const StandardItem& s : kStandardItems) {
        if (!has(caps, s.bit)) continue;
        // Patch a copy, because the table is shared by every menu that gets created.
        SettingsMenuItem it = s.item;
        const char* id = it.id;
        if (std::strcmp(id, "display.window_scale") == 0) it.max = scale_max;
        if (std::strcmp(id, "graphics.resolution_scale") == 0) it.max = res_max;
        if (std::strcmp(id, "system.state_slot") == 0) it.max = slot_max;
        if (std::strcmp(id, "display.view_mode") == 0) {
            it.choices = labels;
            it.choice_count = modes;
            it.choice_values = values;
        }
        // Must come before k advances, so that the text lands at the index of its item.
        if (s.confirm && confirms) confirms[k] = s.confirm;
        items[k++] = it;
    }
    // Extras follow the standard rows unchanged and get no confirm text.
    if (spec->extra_items)
        for (uint64_t i = 0; i < spec->extra_item_count; ++i) items[k++] = spec->extra_items[i];
    // The host's other descriptor fields pass through; its own items and item_count are replaced.
    SettingsMenuDescriptor d = spec->descriptor;
    d.items = items;
    d.item_count = k;
    SettingsMenu* m = settings_menu_new(&d);
    // Until settings_menu_new succeeds the arrays belong to this function, so a failure has to
    // free them here.
    if (!m) return fail();
    // From here the menu holds the arrays and fail must not run any more. The labels, values and
    // confirms may be null.
    m->owned_items = items;
    m->view_mode_labels = labels;
    m->view_mode_values = values;
    m->confirm_texts = confirms;
    return m;
}

}  // namespace vantor
