// The in-game settings menu: a plain model built from a descriptor (items and callbacks that the
// run driver supplies). It derives sections and sub-pages from the items' section paths, keeps
// the selection and the open state, turns navigation inputs into value changes and actions
// through the callbacks, and keeps the toast, the press-twice confirmation, the text-editing
// state and an optional notice. It draws nothing: the ImGui renderer and the software renderer
// read it. Emulation thread only; no lock.
//
// The flat functions accept null arguments, answer true/1 or a handle for success and
// false/0/null for refusal, and print nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor {

enum SettingsMenuItemKind : int32_t {
    kSettingsToggle = 0,
    kSettingsRange = 1,
    kSettingsChoice = 2,
    kSettingsAction = 3,
    kSettingsText = 4,
};

enum SettingsMenuInput : int32_t {
    kMenuToggle = 0,
    kMenuBack = 1,
    kMenuUp = 2,
    kMenuDown = 3,
    kMenuLeft = 4,
    kMenuRight = 5,
    kMenuAccept = 6,
};

struct SettingsMenuItem {
    const char* id;       // dotted id such as "display.fullscreen": what the callbacks dispatch on
    const char* section;  // "Section/Sub/Page"; null or empty: "Settings"; a leading '/': nowhere
    const char* label;
    const char* help;
    int32_t kind;  // SettingsMenuItemKind
    int32_t min, max, step;
    const char* const* choices;
    uint64_t choice_count;
    const int32_t* choice_values;  // optional, one per choice
};

// Every callback may be null and receives `user` first.
struct SettingsMenuDescriptor {
    const char* title;
    const char* subtitle;
    const SettingsMenuItem* items;
    uint64_t item_count;
    void* user;
    bool (*get)(void* user, const SettingsMenuItem* item, int32_t* value);
    bool (*set)(void* user, const SettingsMenuItem* item, int32_t value);
    bool (*activate)(void* user, const SettingsMenuItem* item);
    bool (*enabled)(void* user, const SettingsMenuItem* item);  // null: every item is enabled
    void (*changed)(void* user);
    void (*open_changed)(void* user, bool open);
    bool (*get_text)(void* user, const SettingsMenuItem* item, char* buffer, uint64_t size);
    bool (*set_text)(void* user, const SettingsMenuItem* item, const char* text);
    // The toast after a value was stored: what becomes of it ("Saved" when it is kept for the
    // next start, else whatever the host says). Null, or a null answer: "Saved".
    const char* (*stored_text)(void* user, const SettingsMenuItem* item);
    const char* platform;      // short id that selects the theme ("gba")
    const char* accept_label;  // key names for the footer; null: the host window's menu keys
                               // (kSettingsMenuAcceptKeys, kSettingsMenuBackKeys)
    const char* back_label;
    uint32_t layout_flags;  // bit 0: touch layout
    uint32_t menu_flags;    // bit 0: the selection skips items that are not enabled
};

constexpr uint32_t kSettingsMenuTouchLayout = 1u;
// The keys the host window's input poll gives the open menu to accept and to go back.
inline constexpr const char* kSettingsMenuAcceptKeys = "Return / A";
inline constexpr const char* kSettingsMenuBackKeys = "Escape / B";
constexpr uint32_t kSettingsMenuSkipDisabled = 1u;
constexpr int kSettingsMenuMaxDepth = 8;
constexpr uint32_t kSettingsMenuToastFrames = 90;
constexpr uint32_t kSettingsMenuConfirmFrames = 180;

struct SettingsMenu {
    SettingsMenuDescriptor desc;
    char** sections;
    uint64_t section_count;
    uint64_t section;  // selected section
    uint64_t row;      // selected row of the current page
    int32_t open;
    int32_t focus_rows;  // 0: the section list has the focus
    char page_path[192];
    uint64_t page_depth;
    uint64_t saved_rows[kSettingsMenuMaxDepth];
    uint32_t toast_frames;
    float toast_carry;
    char toast[48];
    // Owned arrays handed over by settings_menu_create, freed with the menu.
    SettingsMenuItem* owned_items;
    const char** view_mode_labels;
    int32_t* view_mode_values;
    const char** confirm_texts;  // one confirmation text or null per item
    const SettingsMenuItem* pending_confirm;
    int32_t text_editing;
    char edit_buffer[128];
    float dim;      // 150/255 by default
    float opacity;  // 1 by default
    char notice_title[96];
    char notice_body[320];
};

struct SettingsMenuRowInfo {
    const SettingsMenuItem* item;  // null for sections and sub-pages
    char label[96];
    char value[96];
    int32_t enabled;
};

// Building and lifetime.
SettingsMenu* settings_menu_new(const SettingsMenuDescriptor* desc);
void settings_menu_free(SettingsMenu* menu);  // calls open_changed(false) when open

// Open state and input.
bool settings_menu_is_open(const SettingsMenu* menu);
void settings_menu_open(SettingsMenu* menu);
void settings_menu_close(SettingsMenu* menu);
bool settings_menu_text_editing(const SettingsMenu* menu);
bool settings_menu_handle_input(SettingsMenu* menu, int32_t input, bool pressed, bool repeat);
void settings_menu_adjust(SettingsMenu* menu, int32_t direction, bool accept, bool repeat);

// Pages. `row` = kSettingsMenuAllRows counts the rows; otherwise the row's item (null for a
// sub-page) and sub-page name (pointer into the item's section text, not terminated) are given.
constexpr uint64_t kSettingsMenuAllRows = ~uint64_t(0);
uint64_t settings_menu_page_rows(const SettingsMenu* menu, uint64_t row, const SettingsMenuItem** item,
                                 const char** subpage, size_t* subpage_len);
bool settings_menu_enter_page(SettingsMenu* menu, uint64_t row);
bool settings_menu_leave_page(SettingsMenu* menu);
void settings_menu_enter_section(SettingsMenu* menu, uint64_t section);
bool settings_menu_open_section(SettingsMenu* menu, const char* name);
void settings_menu_reset(SettingsMenu* menu);
void settings_menu_select_first_enabled(SettingsMenu* menu);
bool settings_menu_set_item_text(SettingsMenu* menu, const SettingsMenuItem* item, const char* text);
bool settings_menu_item_enabled(const SettingsMenu* menu, const SettingsMenuItem* item);

// Lists and rows for hosts that draw the menu themselves.
uint64_t settings_menu_list_count(const SettingsMenu* menu);
uint64_t settings_menu_list_index(const SettingsMenu* menu);
bool settings_menu_row_info(const SettingsMenu* menu, uint64_t index, SettingsMenuRowInfo* out);
void settings_menu_format_value(const SettingsMenu* menu, const SettingsMenuItem* item, char out[96]);
uint64_t settings_menu_row_count(const SettingsMenu* menu);
const SettingsMenuItem* settings_menu_row(const SettingsMenu* menu, uint64_t row, char* name, uint64_t size);
uint64_t settings_menu_section_item_count(const SettingsMenu* menu, uint64_t section);
const SettingsMenuItem* settings_menu_section_item(const SettingsMenu* menu, uint64_t section, uint64_t k);
void settings_menu_page_title(const SettingsMenu* menu, char* out, uint64_t size);
void settings_menu_item_text(const SettingsMenu* menu, const SettingsMenuItem* item, char* buffer, uint64_t size);

// Style, toast, confirmation and notice.
void settings_menu_set_style(SettingsMenu* menu, float dim, float opacity);
void settings_menu_show_toast(SettingsMenu* menu, const char* text);
bool settings_menu_confirm(SettingsMenu* menu, const SettingsMenuItem* item, const char* text);
void settings_menu_set_notice(SettingsMenu* menu, const char* title, const char* body);
bool settings_menu_has_notice(const SettingsMenu* menu);

// The standard items: the host states by capability bits which settings it serves.
struct SettingsMenuHostSpec {
    SettingsMenuDescriptor descriptor;  // its items and item count are ignored
    uint64_t capabilities;
    uint32_t view_modes;  // bit 1: 16:9 fixed, bit 2: adaptive
    const char* view_label_native;
    const char* view_label_fixed;
    const char* view_label_adaptive;
    int32_t window_scale_max;      // below 1: 8
    int32_t resolution_scale_max;  // below 1: 8
    const SettingsMenuItem* extra_items;
    uint64_t extra_item_count;
    int32_t state_slot_max;  // below 1: 10
};

// Capability bits of the standard items.
enum SettingsMenuCapability : uint32_t {
    kCapFullscreen = 0, kCapWindowScale = 1, kCapViewMode = 2, kCapWidescreenHud = 3, kCapIntegerScale = 4,
    kCapLinearFilter = 5, kCapTextureFilter = 6, kCapResolutionScale = 7, kCapColorCorrection = 8,
    kCapLcdGhosting = 9, kCapAudioEnabled = 10, kCapVolume = 11, kCapResume = 12, kCapSaveState = 13,
    kCapLoadState = 14, kCapReset = 15, kCapFmvFilter = 16, kCapReturnToLauncher = 17, kCapQuit = 18,
    kCapMenuStyle = 19, kCapPauseInMenu = 20, kCapStateSlot = 21,
};
constexpr uint64_t settings_cap(SettingsMenuCapability c) { return uint64_t(1) << c; }

SettingsMenu* settings_menu_create(const SettingsMenuHostSpec* spec);

// Drawing. The ImGui renderer runs between the ImGui frame's start and its render; the software
// renderer writes 0xFF000000 | 0xRRGGBB pixels into rows `pitch` bytes apart.
void settings_menu_draw_imgui(SettingsMenu* menu);
void settings_menu_draw_software(SettingsMenu* menu, uint32_t* pixels, int32_t width, int32_t height, int32_t pitch);
void soft_fill_rect(uint32_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t x, int32_t y, int32_t w,
                    int32_t h, uint32_t colour, int32_t alpha);
void soft_stroke_rect(uint32_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t x, int32_t y, int32_t w,
                      int32_t h, int32_t thickness, uint32_t colour);
void soft_draw_text(uint32_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t x, int32_t y, int32_t scale,
                    uint32_t colour, const char* text, int32_t right_limit);
// The 5x7 glyph drawn for a byte (lower case as capitals, the fallback outside the table).
uint64_t soft_glyph(unsigned char c);

}  // namespace vantor
