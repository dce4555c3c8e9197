// One constant record per console the launcher serves, chosen from the host's platform name,
// and the colour themes chosen from its short id.
#include <cctype>
#include <cstring>

#include "model/launcher_model.h"

namespace vantor::launcher {
namespace {

#define BUTTONS(...) __VA_ARGS__
// Each entry pairs a label with a button number that equals its position in the table. Three
// profiles share this one (smsgg, nds and snes), so an edit here reaches all of them.
const LauncherButton kTwelve[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
                                  {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11}};
// The directions run Left, Up, Right, Down here, unlike the Up, Down, Left, Right of the other
// pads, so direction numbers cannot be carried from one console to another.
const LauncherButton kCdi[] = {{"Left", 0}, {"Up", 1}, {"Right", 2}, {"Down", 3}, {"Button 1", 4}, {"Button 2", 5}};
const LauncherButton kVb[] = {{"Left Up", 0},     {"Left Down", 1},  {"Left Left", 2},   {"Left Right", 3},
                              {"Right Up", 4},    {"Right Down", 5}, {"Right Left", 6},  {"Right Right", 7},
                              {"A", 8},           {"B", 9},          {"L", 10},          {"R", 11},
                              {"Start", 12},      {"Select", 13}};
// Shared by the gbc, gb and nes profiles, which set the count of 8 by hand; a new entry needs
// those counts changed too.
const LauncherButton kEight[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                 {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
// The order matters: the first eight entries are the whole 3-button pad, and X, Y, Z and Mode come
// after them, so a controller type can describe its pad by a count alone.
const LauncherButton kGenesis[] = {{"Up", 0}, {"Down", 1},  {"Left", 2}, {"Right", 3}, {"A", 4},  {"B", 5},
                                   {"C", 6},  {"Start", 7}, {"X", 8},    {"Y", 9},     {"Z", 10}, {"Mode", 11}};
// Face buttons come first here and the D-pad starts at 4, which is why this console has a separate
// grid order for display.
const LauncherButton kN64[] = {{"A", 0},           {"B", 1},           {"Z", 2},           {"Start", 3},
                               {"D-Pad Up", 4},    {"D-Pad Down", 5},  {"D-Pad Left", 6},  {"D-Pad Right", 7},
                               {"L", 8},           {"R", 9},           {"C-Up", 10},       {"C-Down", 11},
                               {"C-Left", 12},     {"C-Right", 13},    {"Stick Up", 14},   {"Stick Down", 15},
                               {"Stick Left", 16}, {"Stick Right", 17}};
const LauncherButton kGba[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},  {"A", 4},
                               {"B", 5},  {"L", 6},    {"R", 7},     {"Start", 8},  {"Select", 9}};
// Sixteen digital buttons, numbers 0 to 15, followed by eight stick directions, 16 to 23.
const LauncherButton kPsx[] = {
    {"Up", 0},          {"Down", 1},           {"Left", 2},           {"Right", 3},           {"Triangle", 4},
    {"Circle", 5},      {"Cross", 6},          {"Square", 7},         {"L1", 8},              {"L2", 9},
    {"R1", 10},         {"R2", 11},            {"L3", 12},            {"R3", 13},             {"Start", 14},
    {"Select", 15},     {"L-Stick Up", 16},    {"L-Stick Down", 17},  {"L-Stick Left", 18},   {"L-Stick Right", 19},
    {"R-Stick Up", 20}, {"R-Stick Down", 21},  {"R-Stick Left", 22},  {"R-Stick Right", 23}};

// The last number is how many leading entries of the button table the type uses: 8 stops after
// Start, 12 takes in X, Y, Z and Mode.
const LauncherControllerType kGenesisTypes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};
const LauncherControllerType kPsxTypes[] = {{1, "Auto", 24}};
// A permutation of the 18 button numbers, one per cell of the 3 by 6 grid set in the profile. It
// begins with the D-pad (4 to 7), then A, B, Z and Start, the stick, the C buttons, and L and R. A
// number left out or repeated would lose a button or show it twice.
const int32_t kN64Grid[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
// The identity order: the twelve buttons already stand in display order for a 3 by 4 grid.
const int32_t kSnesGrid[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The panel lists from here to kCtl end with a null pointer, and the profile stores no length for
// them. A reader can find the end only by that terminator, so it has to stay last when panels are
// added.
const char* const kDashGc[] = {"game", "controller", nullptr};
const char* const kDashNds[] = {"game", "controller", "identity", nullptr};
const char* const kDashN64[] = {"game", "controller", "tpak", nullptr};
const char* const kDashPsx[] = {"game", "controller", "save", nullptr};
const char* const kSetVah[] = {"video", "audio", "hotkeys", nullptr};
const char* const kSetVas[] = {"video", "audio", "system", nullptr};
const char* const kSetVai[] = {"video", "audio", "input", nullptr};
const char* const kSetVa[] = {"video", "audio", nullptr};
const char* const kSetGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kSetPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kCtl[] = {"controller_config", nullptr};

// The model names and the file patterns below have no null terminator; the profile carries a
// separate count for them, and nothing may read past it.
const char* const kGbModels[] = {"DMG", "Game Boy Pocket", "Game Boy Light", "Black & White", "Amber (Phosphor)",
                                 "Super Game Boy", "Super Game Boy (No Border)"};
const char* const kGbaModels[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
const char* const kNesRenderers[] = {"Accelerated", "Software"};

const char* const kPatCdi[] = {"*.cue", "*.bin"};
const char* const kPatVb[] = {"*.vb", "*.vboy", "*.bin"};
const char* const kPatNds[] = {"*.nds", "*.srl"};
const char* const kPatGb[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kPatGenesis[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char* const kPatNes[] = {"*.nes"};
const char* const kPatN64[] = {"*.z64", "*.n64", "*.v64"};
const char* const kPatGba[] = {"*.gba", "*.agb", "*.bin"};
const char* const kPatPsx[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
const char* const kPatSnes[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};

// Takes the array by reference, so its length is deduced at compile time and a plain pointer does
// not compile. The profile keeps only a pointer to each table, so this is the last point where the
// length is known.
template <typename T, int N>
constexpr int32_t count(const T (&)[N]) {
    return N;
}

// Value-initialises the record first, so whatever a console does not set below stays zero or null.
// The game and controller dashboard and the controller settings panel are defaults that a profile
// may replace afterwards. The strings are kept as pointers, so pass literals or other text that
// lives as long as the program.
LauncherPlatformProfile make(const char* id, const char* name, int players) {
    LauncherPlatformProfile p{};
    p.short_id = id;
    p.platform_name = name;
    p.players_max = players;
    p.dashboard_panels = kDashGc;
    p.controller_panels = kCtl;
    return p;
}

// Holds the twelve records by value; pointers handed out by the lookup functions point into the
// single instance that profiles() owns.
struct Profiles {
    LauncherPlatformProfile smsgg, cdi, vb, nds, gbc, gb, genesis, nes, n64, gba, psx, snes;
    // Fills the records one console at a time and derives the save slots last, from save_kind: psx
    // with 2 gets two slots, vb with 1 gets one, and nds, which sets none, gets zero. A new
    // console must therefore set save_kind before that final loop and be added to its list, or its
    // slot count stays zero.
    Profiles() {
        smsgg = make("smsgg", "MASTER SYSTEM", 2);
        // This record names no file patterns or filter label, so those stay null with a count of
        // zero, and code that builds a file dialog has to cope with that.
        smsgg.buttons = kTwelve, smsgg.button_count = 12, smsgg.pad_art = "pad.tga", smsgg.hotkey_mask = 0x7FF;
        smsgg.settings_panels = kSetVah;

        cdi = make("cdi", "PHILIPS CD-I", 1);
        // The art names are set to empty strings here, while a record that leaves them out holds a
        // null pointer; readers have to handle both forms.
        cdi.buttons = kCdi, cdi.button_count = count(kCdi), cdi.pad_art = "", cdi.brand_art = "", cdi.key_slots = 1;
        cdi.gamepad_bindings_on_page = 1, cdi.disc_based = 1, cdi.disc_region_row = 1, cdi.fixed_audio_rate = 1;
        cdi.file_patterns = kPatCdi, cdi.file_pattern_count = count(kPatCdi), cdi.file_filter_label = "CD-i disc (.cue .bin)";
        cdi.settings_panels = kSetVas;

        vb = make("vb", "VIRTUAL BOY", 4);
        vb.buttons = kVb, vb.button_count = count(kVb), vb.pad_art = "pad.tga", vb.key_slots = 1;
        vb.gamepad_bindings_on_page = 1, vb.save_kind = 1, vb.hotkey_mask = 0x7FF;
        vb.file_patterns = kPatVb, vb.file_pattern_count = count(kPatVb);
        vb.file_filter_label = "Virtual Boy ROM (.vb .vboy .bin)", vb.settings_panels = kSetVah;

        nds = make("nds", "NINTENDO DS", 1);
        nds.buttons = kTwelve, nds.button_count = 12, nds.pad_art = "pad_nds.tga", nds.brand_art = "brand_nds.tga";
        nds.fixed_audio_rate = 1, nds.file_patterns = kPatNds, nds.file_pattern_count = count(kPatNds);
        // Replaces the default dashboard from make() with one that adds the identity panel. The
        // n64 and psx records replace theirs in the same way.
        nds.file_filter_label = "Nintendo DS ROM (.nds .srl)", nds.dashboard_panels = kDashNds;
        nds.settings_panels = kSetVai;

        gbc = make("gbc", "GAME BOY COLOR", 1);
        gbc.buttons = kEight, gbc.button_count = 8, gbc.pad_art = "pad_gbc.tga", gbc.brand_art = "brand_gbc.tga";
        gbc.key_slots = 2, gbc.save_kind = 1, gbc.screen_models = kGbModels, gbc.screen_model_count = count(kGbModels);
        gbc.file_patterns = kPatGb, gbc.file_pattern_count = count(kPatGb);
        gbc.file_filter_label = "Game Boy Color ROM (.gbc/.gb)", gbc.settings_panels = kSetVas;
        // Copies the finished gbc record, so buttons, screen models, save kind and file patterns
        // are shared, and only the id, name, art and filter label are changed below. Anything
        // added to gbc must come before this line to reach gb.
        gb = gbc;
        gb.short_id = "gb", gb.platform_name = "GAME BOY", gb.pad_art = "pad_gb.tga", gb.brand_art = "brand_gb.tga";
        gb.file_filter_label = "Game Boy ROM (.gb/.gbc)";

        genesis = make("genesis", "SEGA GENESIS", 4);
        genesis.buttons = kGenesis, genesis.button_count = 12, genesis.pad_art = "pad_genesis.tga";
        genesis.brand_art = "brand_genesis.tga", genesis.key_slots = 1, genesis.gamepad_bindings_on_page = 1;
        // The count must match kGenesisTypes, whose larger entry in turn relies on all twelve
        // buttons set above.
        genesis.save_kind = 1, genesis.controller_types = kGenesisTypes, genesis.controller_type_count = 2;
        genesis.widescreen_cells = 1, genesis.file_patterns = kPatGenesis;
        genesis.file_pattern_count = count(kPatGenesis);
        genesis.file_filter_label = "Sega Genesis ROM (.bin/.md/.gen/.smd)", genesis.settings_panels = kSetVa;

        nes = make("nes", "NINTENDO ENTERTAINMENT SYSTEM", 4);
        nes.buttons = kEight, nes.button_count = 8, nes.pad_art = "pad_nes.tga", nes.brand_art = "brand_nes.tga";
        nes.save_kind = 1, nes.renderer_names = kNesRenderers, nes.fixed_audio_rate = 1;
        nes.file_patterns = kPatNes, nes.file_pattern_count = 1, nes.file_filter_label = "NES ROM (.nes)";
        nes.settings_panels = kSetVas;

        n64 = make("n64", "NINTENDO 64", 4);
        n64.buttons = kN64, n64.button_count = count(kN64), n64.pad_art = "pad_n64.tga", n64.brand_art = "";
        n64.wordmark_art = "wordmark_n64.tga", n64.key_slots = 1, n64.gamepad_bindings_on_page = 1;
        // Rows times columns, 3 by 6, equals the 18 entries of kN64Grid and of the button table;
        // changing any of them means changing the others.
        n64.grid_order = kN64Grid, n64.grid_rows = 3, n64.grid_columns = 6, n64.transfer_pak = 1, n64.save_kind = 1;
        n64.file_patterns = kPatN64, n64.file_pattern_count = count(kPatN64);
        n64.file_filter_label = "N64 ROM (.z64 .n64 .v64)", n64.dashboard_panels = kDashN64;
        n64.settings_panels = kSetVa;

        gba = make("gba", "GAME BOY ADVANCE", 1);
        gba.buttons = kGba, gba.button_count = count(kGba), gba.pad_art = "pad_gba.tga", gba.key_slots = 1;
        gba.gamepad_bindings_on_page = 1, gba.save_kind = 1, gba.hotkey_mask = 0x3F5;
        gba.screen_models = kGbaModels, gba.screen_model_count = count(kGbaModels);
        gba.file_patterns = kPatGba, gba.file_pattern_count = count(kPatGba);
        gba.file_filter_label = "Game Boy Advance ROM (.gba)", gba.settings_panels = kSetGba;

        psx = make("psx", "PLAYSTATION", 8);
        psx.buttons = kPsx, psx.button_count = count(kPsx), psx.pad_art = "pad.tga";
        psx.analog_pad_art = "pad_analog.tga", psx.digital_pad_art = "pad_digital.tga", psx.brand_art = "brand_psx.tga";
        // This is the one record with save_kind 2, which the loop at the end turns into two save
        // slots.
        psx.key_slots = 2, psx.save_kind = 2, psx.controller_types = kPsxTypes, psx.controller_type_count = 1;
        psx.disc_based = 1, psx.fixed_audio_rate = 1, psx.hotkey_mask = 0xEC391;
        psx.file_patterns = kPatPsx, psx.file_pattern_count = count(kPatPsx);
        psx.file_filter_label = "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)";
        psx.dashboard_panels = kDashPsx, psx.settings_panels = kSetPsx;

        snes = make("snes", "SUPER NINTENDO", 8);
        snes.buttons = kTwelve, snes.button_count = 12, snes.pad_art = "pad.tga", snes.key_slots = 1;
        // Here 3 by 4 matches the twelve entries of kSnesGrid and of the shared button table.
        snes.gamepad_bindings_on_page = 1, snes.grid_order = kSnesGrid, snes.grid_rows = 3, snes.grid_columns = 4;
        snes.save_kind = 1, snes.hotkey_mask = 0xC7FF, snes.file_patterns = kPatSnes;
        snes.file_pattern_count = count(kPatSnes), snes.file_filter_label = "SNES ROM (.sfc .smc .fig .swc)";
        snes.settings_panels = kSetVah;

        // Memory cards come two to a console; a cartridge has its one battery save.
        for (LauncherPlatformProfile* q : {&smsgg, &cdi, &vb, &nds, &gbc, &gb, &genesis, &nes, &n64, &gba, &psx, &snes})
            q->save_slot_count = q->save_kind == 2 ? 2 : q->save_kind ? 1 : 0;
    }
};

const Profiles& profiles() {
    // Built on the first call and kept until the program exits, so pointers into it stay valid and
    // no other static object can see it half built. The language makes this first construction
    // happen once even with several threads.
    static const Profiles p;
    return p;
}

}  // namespace

// Returns 1 when both strings match apart from letter case. A null on either side gives 0, even
// when both are null.
int launcher_ascii_ieq(const char* a, const char* b) {
    if (!a || !b) return 0;
    for (; *a && *b; ++a, ++b) {
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return 0;
    }
    // The loop stops at the shorter string's end, so the two are equal only if both are at their
    // terminator: "GAME BOY" against "GAME BOY COLOR" compares the terminator with a space and
    // gives 0.
    return *a == *b ? 1 : 0;
}

// Always yields a record, in contrast to the lookup by id: first by the host's platform name, then
// by a guess from its capabilities, and finally snes. The pointer belongs to the shared table and
// must not be freed.
const LauncherPlatformProfile* launcher_choose_platform_profile(const CorvaneLauncherCHost* host) {
    const Profiles& p = profiles();
    if (!host) return &p.snes;
    const char* n = host->platform_name;
    if (n && *n) {
        // Compares whole names, so the order of the tests below has no effect and "GAME BOY"
        // cannot capture "GAME BOY ADVANCE".
        auto is = [n](const char* s) { return launcher_ascii_ieq(n, s) != 0; };
        if (is("PHILIPS CD-I")) return &p.cdi;
        if (is("PLAYSTATION")) return &p.psx;
        if (is("SUPER NINTENDO")) return &p.snes;
        if (is("NINTENDO 64")) return &p.n64;
        // The short id is accepted as a name for this console alone; another id, such as "n64",
        // matches nothing here and goes on to the capability test.
        if (is("SEGA GENESIS") || is("genesis")) return &p.genesis;
        if (is("GAME BOY ADVANCE")) return &p.gba;
        if (is("NINTENDO ENTERTAINMENT SYSTEM") || is("NINTENDO") || is("FAMICOM") || is("FAMICOM DISK SYSTEM"))
            return &p.nes;
        if (is("GAME BOY COLOR")) return &p.gbc;
        if (is("GAME BOY")) return &p.gb;
        if (is("NINTENDO DS")) return &p.nds;
        if (is("MASTER SYSTEM")) return &p.smsgg;
        if (is("VIRTUAL BOY")) return &p.vb;
    }
    // Reached when the name is null, empty or unknown. Any one of these five host features is
    // enough to choose psx.
    if (host->controller_type_enabled || host->window_size_available || host->renderer_choice_available ||
        host->internal_resolution_available || host->needs_bios)
        return &p.psx;
    return &p.snes;
}

// Unlike the choice by host name, this compares exactly, including case, and returns null for an
// unknown or null id, so callers must check the result. A console missing from the list below
// cannot be found by id even if its record is filled in.
const LauncherPlatformProfile* launcher_platform_profile_by_id(const char* id) {
    const Profiles& p = profiles();
    const LauncherPlatformProfile* all[] = {&p.smsgg, &p.cdi, &p.vb,  &p.nds, &p.gbc, &p.gb,
                                            &p.genesis, &p.nes, &p.n64, &p.gba, &p.psx, &p.snes};
    for (const LauncherPlatformProfile* r : all) {
        if (id && std::strcmp(r->short_id, id) == 0) return r;
    }
    return nullptr;
}

// ---- Themes ----------------------------------------------------------------------------------
namespace {
// Slot colours per theme, in the order of LauncherThemeId.
constexpr uint32_t kThemeColours[16][10] = {
    {0x0A0D16, 0x090C13, 0x0D0E10, 0x060B0F, 0x0A0C14, 0x0C0B17, 0x0E0A10, 0x0B0E08, 0x090B0E, 0x131416},
    {0x121725, 0x0F1521, 0x16181B, 0x0B161B, 0x10141F, 0x151325, 0x17101A, 0x12170D, 0x0F1216, 0x1B1C1F},
    {0x141A28, 0x111826, 0x191B1E, 0x0E191F, 0x121826, 0x18162A, 0x1A121D, 0x151A0F, 0x13161A, 0x191A1D},
    {0x202A3E, 0x1B273C, 0x26292E, 0x13262D, 0x1C2740, 0x25223F, 0x281B2D, 0x1F2716, 0x1D2228, 0x25272B},
    {0x1B2335, 0x151D2D, 0x202327, 0x132228, 0x161D2E, 0x1E1C33, 0x211725, 0x192012, 0x181C21, 0x202125},
    {0x253047, 0x1F2C43, 0x2C3036, 0x1A3138, 0x212D45, 0x292645, 0x2E2034, 0x242D19, 0x222A31, 0x2D2F34},
    {0x2B3550, 0x26344C, 0x33373D, 0x27444C, 0x283248, 0x343053, 0x3C2943, 0x2E3820, 0x343C44, 0x34363C},
    {0x9A5CFF, 0x17A2E6, 0xE53227, 0x4ADAC8, 0x2E7DFF, 0x766DF1, 0xDB3D9D, 0x8BAC0F, 0x14C9E2, 0xE03A2F},
    {0x6E3FCF, 0x0E73B3, 0xA81E17, 0x29A597, 0x1A5AD6, 0x534ABD, 0xA42873, 0x608219, 0x0C8DAA, 0xAF251D},
    {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x051516, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x0B0E08, 0x050B0E, 0xFFFFFF},
    {0x9A5CFF, 0x17A2E6, 0xE53227, 0xF0C163, 0x2E7DFF, 0x766DF1, 0x9A5CFF, 0x9A5CFF, 0x5492ED, 0x3473E0},
    {0xECEEF6, 0xE9EDF5, 0xECECEE, 0xEFF4F2, 0xE8ECF5, 0xEBEAF4, 0xEFEAF1, 0xE9EDE0, 0xECF0F4, 0xEDEEF1},
    {0x8790A8, 0x7F8BA4, 0x8A8E96, 0x94B1B4, 0x7E8AA3, 0x8682A5, 0x988A9E, 0x8B9279, 0x8E98A3, 0x8A8E98},
    {0x46E39B, 0x46E39B, 0x46E39B, 0x46E39B, 0x46E39B, 0x46E39B, 0x46E39B, 0x46E39B, 0x46E39B, 0x46E39B},
    {0xF5B23C, 0xF5B23C, 0xF5B23C, 0xF5B23C, 0xF5B23C, 0xF5B23C, 0xF5B23C, 0xF5B23C, 0xF5B23C, 0xF5B23C},
    {0x38E1E6, 0x38E1E6, 0x38E1E6, 0xF0C163, 0x38E1E6, 0x38E1E6, 0x38E1E6, 0x38E1E6, 0x38E1E6, 0x38E1E6},
};
}  // namespace

// Matches the start of the id without regard to case, so "psx" and "PS1" both give the PlayStation
// theme. Ids that match no prefix, such as "snes", "vb" and "smsgg", get the default, as do null
// and empty ones.
int launcher_theme_id_for_platform(const char* id) {
    if (!id || !*id) return kThemeDefault;
    auto up = [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); };
    size_t n = std::strlen(id);
    // Only the id is converted to upper case, so the prefixes passed in must already be written in
    // capitals or they would not match.
    auto prefix = [&](const char* p) {
        size_t k = std::strlen(p);
        if (n < k) return false;
        for (size_t i = 0; i < k; ++i) {
            if (up(id[i]) != p[i]) return false;
        }
        return true;
    };
    // The length test makes this an exact match, while the tests below accept anything after the
    // prefix.
    if (n == 3 && prefix("CDI")) return kThemeCdi;
    if (prefix("PS")) return kThemePlayStation;
    // GBA and GBC have to be tested before GB, which is a prefix of both; with GB first, "gba"
    // would get the Game Boy theme.
    if (prefix("GBA")) return kThemeGba;
    if (prefix("GBC")) return kThemeGbc;
    if (prefix("GB")) return kThemeGb;
    if (prefix("GE")) return kThemeGenesis;
    if (prefix("NDS")) return kThemeNds;
    if (prefix("N64")) return kThemeN64;
    if (prefix("NES")) return kThemeNes;
    return kThemeDefault;
}

// Fills every field it sets from the table and constants, so out needs no preparation but must not
// be null. An out-of-range theme becomes the default.
void launcher_build_theme(int theme, LauncherTheme* out) {
    // The id is used directly as a column index. kThemeN64 stands for the highest one, so a theme
    // added after it needs this bound moved as well as a new column in every row.
    if (theme < 0 || theme > kThemeN64) theme = kThemeDefault;
    for (int s = 0; s < 16; ++s) {
        // Rows are colour slots and columns are themes, so one theme is read down a column, not
        // along a row.
        uint32_t rgb = kThemeColours[s][theme];
        // Splits 0xRRGGBB into fractions of 255: 0x9A5CFF, slot 7 of theme 0, becomes about 0.604,
        // 0.361 and 1.0. The fourth component is set to 1, as the table has no alpha.
        out->colours[s][0] = float((rgb >> 16) & 0xFF) / 255.0f;
        out->colours[s][1] = float((rgb >> 8) & 0xFF) / 255.0f;
        out->colours[s][2] = float(rgb & 0xFF) / 255.0f;
        out->colours[s][3] = 1.0f;
    }
    const float shade[4] = {0, 0, 0, 0.18f};
    // The byte count comes from the local array, so the destination must hold at least four
    // floats; the same goes for the eleven metrics below, whose meaning depends on position alone.
    std::memcpy(out->scanline_shade, shade, sizeof shade);
    const float metrics[11] = {4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};
    std::memcpy(out->metrics, metrics, sizeof metrics);
    out->scanline_flag = (theme == kThemeDefault || theme == kThemeGenesis || theme == kThemeNes) ? 1 : 0;
}

}  // namespace vantor::launcher
