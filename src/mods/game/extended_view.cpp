// The adaptive extended view: the per-frame layout from the game's state in work RAM, and the
// two callbacks of the picture unit's extended line renderer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/view_geometry.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "mods/game/game_adapter.h"
#include "runtime/runtime.h"
#include "runtime/runtime_abi.h"

namespace {

// Guest locations of this game.
constexpr uint32_t kIwramBase = 0x03000000;
constexpr uint32_t kModeFlag = 0x030079F8;   // 1 while the adaptive layout may apply
constexpr uint32_t kSceneKind = 0x03002BC6;  // 0x24 in levels
constexpr uint32_t kLevelPtr = 0x03003F98;   // level record P
// Work RAM ends at 0x03007FFF, and taking away 0x1175 gives this last usable start for the record.
constexpr uint32_t kLevelPtrLast = 0x03006E8A;  // P + 0x1175 still inside work RAM
constexpr uint32_t kCameraX = 0x03002C04;
constexpr uint32_t kBarsByte = 0x1E;       // bit 0: the frame shows bars
constexpr uint32_t kScreensByte = 0x1175;  // level width in 256-pixel screens
constexpr uint16_t kBarsDispcnt = 0x1600;  // mode 0, BG1, BG2 and sprites: a full-screen scene

PpuExtBgClampHook g_prev_clamp = nullptr;
PpuExtMarginTileHook g_prev_margin = nullptr;
bool g_installed = false;
// Starts at a value no real frame count has, so the first callback counts as a new frame.
uint64_t g_trace_last_frame = ~uint64_t{0};
bool g_trace_parsed = false;
uint64_t g_trace_selector = 0;

// Has no range check: a must lie in work RAM, so pointers read from the game are tested before
// use.
uint8_t iw8(const gba::GbaBus& bus, uint32_t a) { return bus.iwram[a - kIwramBase]; }
// Builds the value from bytes, low byte first, so an odd address works too.
uint16_t iw16(const gba::GbaBus& bus, uint32_t a) { return static_cast<uint16_t>(iw8(bus, a) | iw8(bus, a + 1) << 8); }
uint32_t iw32(const gba::GbaBus& bus, uint32_t a) { return iw16(bus, a) | static_cast<uint32_t>(iw16(bus, a + 2)) << 16; }

}  // namespace

void install_extended_view_hooks(uint32_t, uint32_t, bool* installed) {
    if (installed) *installed = true;
    // A second installation would make each callback its own previous head.
    if (g_installed) return;
    g_installed = true;
    // The earlier hooks are saved before they are replaced, so both callbacks can hand on the
    // cases they do not decide.
    g_prev_clamp = g_ppu_ext_bg_clamp_hook;
    g_prev_margin = g_ppu_ext_margin_tile_hook;
    g_ppu_ext_bg_clamp_hook = extended_view_window_clamp;
    g_ppu_ext_margin_tile_hook = extended_view_window_trace;
    g_ppu_ext_authored = 1;
    g_ppu_ext_pillarbox = 0;
    g_ppu_ext_pillarbox_left = 0;
    g_ppu_ext_pillarbox_right = 0;
}

void extended_view_layout(const vantor::FrameViewContext* frame) {
    // -1 means no special placement. It is set before the checks, so each early return leaves this
    // frame without a value from the last one.
    g_ppu_ext_native_left = -1;
    g_ppu_ext_pillarbox = 0;
    const gba::GbaBus* bus = runtime_bus();
    if (!frame || !bus) return;
    // Tested before the width, so this scene asks for bars even in a 240-pixel view.
    if (bus->io.reg16(0x000) == kBarsDispcnt) {
        g_ppu_ext_pillarbox = 1;
        return;
    }
    const int64_t w = frame->view_width;
    if (w <= 240) return;
    if (iw8(*bus, kModeFlag) != 1 || iw8(*bus, kSceneKind) != 0x24) return;
    const uint32_t p = iw32(*bus, kLevelPtr);
    // Keeps the reads at p + 0x1E and p + 0x1175 inside work RAM.
    if (p < kIwramBase || p > kLevelPtrLast) return;
    const uint8_t n = iw8(*bus, p + kScreensByte);
    if ((iw8(*bus, p + kBarsByte) & 1) || n == 1) {
        g_ppu_ext_pillarbox = 1;
        return;
    }
    if (n < 2 || n > 32) return;
    const int64_t l = int64_t{n} * 256;
    const int64_t c = iw16(*bus, kCameraX);
    // The 240-pixel picture must fit in the level: two screens are 512 pixels, so 272 is the last
    // accepted camera position.
    if (c >= l - 239) return;
    const int64_t m = frame->margin_left;
    const int64_t d = l - w > 0 ? l - w : 0;
    const int64_t e = c - m;
    // Places the native picture so that the view stays in the level. With l = 512, w = 400 and m =
    // 80, d is 112. Camera 50 gives 50, putting the level's left edge at the view's; camera 100
    // keeps the margin 80; camera 200 gives 88, so the view ends at 512.
    g_ppu_ext_native_left = static_cast<int>(e < 0 ? c : e <= d ? m : c - d);
}

// Returns 1 when it has set *native_x. Other cases go to the previously installed hook, or give 0
// if there was none.
int extended_view_window_clamp(uint32_t layer, uint32_t x, uint32_t line, int* native_x) {
    auto pass = [&]() { return g_prev_clamp ? g_prev_clamp(layer, x, line, native_x) : 0; };
    const gba::GbaBus* bus = runtime_bus();
    if (layer > 3 || !native_x || !bus) return pass();
    int64_t g = vantor::g_view_margin_left;
    const int64_t wx = static_cast<int32_t>(x);
    if (g_ppu_ext_native_left >= 0) {
        // The top 16 lines of layer 3 keep the host margin while the rest follows the moved
        // picture. With g = 80, x = 100 reads column 20, x = 60 reads 0 and x = 330 reads 239.
        if (g != g_ppu_ext_native_left && layer == 3 && static_cast<int32_t>(line) <= 15) {
            const int64_t v = wx - g;
            *native_x = static_cast<int>(v < 0 ? 0 : v > 239 ? 239 : v);
            return 1;
        }
        g = g_ppu_ext_native_left;
    }
    const uint16_t bgcnt = bus->io.reg16(0x008 + 2 * layer);
    // With this size bit clear the background is 256 pixels wide and would repeat in the margins,
    // so columns outside the picture take its edge column instead. Wider backgrounds are passed
    // on.
    if ((bgcnt & 0x4000) == 0) {
        if (wx < g) {
            *native_x = 0;
            return 1;
        }
        if (wx > g + 239) {
            *native_x = 239;
            return 1;
        }
    }
    return pass();
}

int extended_view_window_trace(uint32_t layer, uint32_t x, uint32_t line, uint16_t* entry) {
    // The callback runs many times per frame; comparing the frame count limits the trace to one
    // line per frame.
    if (g_runtime_vblank_starts != g_trace_last_frame) {
        g_trace_last_frame = g_runtime_vblank_starts;
        const char* v = std::getenv("VANTOR_QMO_WS_TRACE");
        if (v && *v && *v != '0') {
            if (!g_trace_parsed) {
                g_trace_parsed = true;
                g_trace_selector = std::strtoull(v, nullptr, 10);
            }
            const gba::GbaBus* bus = runtime_bus();
            // Selector 0 or 1 traces every frame; a larger one, such as 120, traces that frame
            // alone.
            if (bus && (g_trace_selector <= 1 || g_trace_selector == g_runtime_vblank_starts)) {
                const auto& io = bus->io;
                std::fprintf(stderr,
                             "[qmo:extended-view] frame=%llu DISPCNT=%04X BG=%04X/%04X/%04X/%04X WIN=%04X/%04X/%04X/%04X "
                             "authored=%d pillarbox=%d/%d/%d native_left=%d\n",
                             static_cast<unsigned long long>(g_runtime_vblank_starts), io.reg16(0x000), io.reg16(0x008),
                             io.reg16(0x00A), io.reg16(0x00C), io.reg16(0x00E), io.reg16(0x040), io.reg16(0x042),
                             io.reg16(0x048), io.reg16(0x04A), g_ppu_ext_authored, g_ppu_ext_pillarbox,
                             g_ppu_ext_pillarbox_left, g_ppu_ext_pillarbox_right, g_ppu_ext_native_left);
            }
        }
    }
    // Coordinates arrive unsigned, so a negative x is a large one: both margins are above 239.
    if (layer <= 3 && x > 239) return 2;
    return g_prev_margin ? g_prev_margin(layer, x, line, entry) : 0;
}

// Test support: forget an installation (the picture unit's own reset clears the chain heads).
void extended_view_hooks_forget_for_tests() {
    // The chain heads must be reset before the next installation, or the callbacks would save
    // themselves as the previous hooks and call themselves without end.
    g_installed = false;
    g_prev_clamp = nullptr;
    g_prev_margin = nullptr;
    g_trace_last_frame = ~uint64_t{0};
    g_trace_parsed = false;
}
