/*
 * Drives the adaptive-view hooks against a real GbaBus whose IWRAM and I/O registers hold made-up
 * game state, and reads much of the outcome from the g_ppu_ext_ globals. Those globals outlive a
 * single test, so the Adapter fixture resets the hooks before and after each of its tests. Other
 * tests cover plugin registration and restoration patches: ips() builds patch bytes, which go to
 * the reader alone or, as a set, to the code that writes a cartridge image. With
 * VANTOR_MODS_HAS_HOST defined, pixel smoothing is tested too.
 */
#include <algorithm>
#include <cstdio>
#include <memory>

#include "driver/view_geometry.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "mods/game/game_adapter.h"
#include "mods/mod_catalog.h"
#include "runtime/runtime.h"
#include "runtime/runtime_abi.h"
#include "mods_fixture.h"

namespace {

struct Adapter : ::testing::Test {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    void SetUp() override {
        ppu_extended_view_hooks_reset_all();
        extended_view_hooks_forget_for_tests();
        runtime_attach_bus(bus.get());
    }
    void TearDown() override {
        // The runtime must let go of the bus here, because the fixture destroys it after TearDown.
        runtime_attach_bus(nullptr);
        ppu_extended_view_hooks_reset_all();
        extended_view_hooks_forget_for_tests();
    }
    // Stores the low bytes of v little-endian at an absolute IWRAM address: 0x03002C04 lands at
    // index 0x2C04.
    void iw(uint32_t a, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) bus->iwram[a - 0x03000000 + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // A level of n screens with the camera at c, the level record at p.
    void level(uint32_t n, uint32_t c, uint32_t p = 0x03004000) {
        iw(0x030079F8, 1, 1);
        iw(0x03002BC6, 0x24, 1);
        // The pointer is written before the early return so that the layout sees a record address
        // it must reject. The limit fits the highest field used below: 0x03006E8A + 0x1175 =
        // 0x03007FFF, the last IWRAM byte.
        iw(0x03003F98, p, 4);
        if (p > 0x03006E8A) return;  // outside the window the layout accepts; nothing to write there
        iw(p + 0x1E, 0, 1);
        iw(p + 0x1175, n, 1);
        iw(0x03002C04, c, 2);
    }
    int layout(uint32_t width = 288, uint32_t left = 24) {
        vantor::FrameViewContext f{1, width, left, width - 240 - left, 160, 0, 0, bus->io.regs, 1024, 0};
        extended_view_layout(&f);
        return g_ppu_ext_native_left;
    }
};

TEST_F(Adapter, LayoutTable) {
    // The rows fit screens 256 pixels wide. Two give 512, so a 288-pixel view can start anywhere
    // from 0 to 224. Camera 260 would start at 260 - 24 = 236, is held at 224, and the native
    // picture sits 260 - 224 = 36 in. Camera 273 is refused, as 273 + 240 passes 512.
    struct Case {
        uint32_t n, c;
        int native_left;
    } cases[] = {{2, 10, 10}, {2, 100, 24}, {2, 260, 36}, {2, 272, 48}, {2, 273, -1}, {0, 100, -1}, {33, 100, -1}};
    for (const auto& k : cases) {
        level(k.n, k.c);
        EXPECT_EQ(layout(), k.native_left) << k.n << " " << k.c;
        EXPECT_EQ(g_ppu_ext_pillarbox, 0);
    }
    level(2, 100);
    EXPECT_EQ(layout(240, 0), -1);  // no margins: no adaptive layout
    // One 256-pixel screen cannot fill a 288-pixel view, so bars are expected.
    level(1, 100);
    layout();
    EXPECT_EQ(g_ppu_ext_pillarbox, 1);
    level(2, 100, 0x03006E8A);
    EXPECT_EQ(layout(), 24);
    level(2, 100, 0x03006E8B);
    EXPECT_EQ(layout(), -1);
    bus->io.regs[0] = 0x00;
    bus->io.regs[1] = 0x16;  // DISPCNT 0x1600 shows bars whatever the rest says
    iw(0x030079F8, 0, 1);
    layout();
    EXPECT_EQ(g_ppu_ext_pillarbox, 1);
}

int g_prev_calls = 0;
int prev_clamp(uint32_t, uint32_t, uint32_t, int*) {
    ++g_prev_calls;
    // 7 differs from the 1 that marks a clamped pixel, so seeing it shows that the call was passed
    // on.
    return 7;
}

TEST_F(Adapter, InstallsOnceAndClamps) {
    // This must be in place before the install, which keeps the current hook as the one to fall
    // back on.
    g_ppu_ext_bg_clamp_hook = prev_clamp;
    bool installed = false;
    install_extended_view_hooks(24, 24, &installed);
    EXPECT_TRUE(installed);
    EXPECT_EQ(g_ppu_ext_authored, 1);
    install_extended_view_hooks(24, 24, &installed);  // a second call must not chain to itself
    EXPECT_EQ(g_ppu_ext_bg_clamp_hook, extended_view_window_clamp);
    // The clamp works on x minus this margin: 10 becomes -14 and is held at 0, 264 becomes 240 and
    // is held at 239, and 100 becomes 76, which lies inside the native picture.
    vantor::g_view_margin_left = 24;
    int nx = -5;
    EXPECT_EQ(extended_view_window_clamp(0, 10, 50, &nx), 1);
    EXPECT_EQ(nx, 0);
    EXPECT_EQ(extended_view_window_clamp(0, 264, 50, &nx), 1);
    EXPECT_EQ(nx, 239);
    g_prev_calls = 0;
    EXPECT_EQ(extended_view_window_clamp(0, 100, 50, &nx), 7);  // inside: the previous head decides
    bus->io.regs[0x008 + 1] = 0x40;  // BG0CNT bit 14: a 512-pixel map shows its own content
    EXPECT_EQ(extended_view_window_clamp(0, 10, 50, &nx), 7);
    EXPECT_EQ(g_prev_calls, 2);
    g_ppu_ext_native_left = 36;  // layer 3, top lines keep the centred place
    // The margin of 24 applies here, not the 36: 30 - 24 = 6, whereas 30 - 36 would be negative.
    EXPECT_EQ(extended_view_window_clamp(3, 30, 15, &nx), 1);
    EXPECT_EQ(nx, 6);
    uint16_t entry = 0;
    EXPECT_EQ(extended_view_window_trace(1, 240, 0, &entry), 2);
    // The x is unsigned, so -3 arrives as 0xFFFFFFFD and must still count as left of the picture.
    EXPECT_EQ(extended_view_window_trace(1, uint32_t(-3), 0, &entry), 2);
    EXPECT_EQ(extended_view_window_trace(4, 300, 0, &entry), 0);
    EXPECT_EQ(extended_view_window_trace(1, 100, 0, &entry), 0);
}

TEST_F(Adapter, TraceSelector) {
    auto lines_for = [&](const char* value, std::vector<uint64_t> frames) {
        setenv("VANTOR_QMO_WS_TRACE", value, 1);
        extended_view_hooks_forget_for_tests();
        testing::internal::CaptureStderr();
        uint16_t e = 0;
        for (uint64_t f : frames) {
            // Two trace calls share each frame number, yet the value "1" expects three lines for
            // three frames, so a frame logs once.
            g_runtime_vblank_starts = f;
            extended_view_window_trace(0, 5, 0, &e);
            extended_view_window_trace(0, 6, 0, &e);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        return std::count(err.begin(), err.end(), '\n');
    };
    EXPECT_EQ(lines_for("0", {1, 2, 3}), 0);
    EXPECT_EQ(lines_for("1", {1, 2, 3}), 3);
    EXPECT_EQ(lines_for("120", {119, 120, 121}), 1);
    EXPECT_EQ(lines_for("05", {5}), 0);
    unsetenv("VANTOR_QMO_WS_TRACE");
}

TEST(NativeFeatures, RegisteredAtStaticInitialisation) {
    const auto& plugins = mod_trusted_plugins();
    EXPECT_TRUE(plugins.count("quillmoor.adaptive-view"));
    EXPECT_TRUE(plugins.count("quillmoor.pixel-smoothing"));
    // This test binary is built without the game's patch data.
    EXPECT_FALSE(restoration_patches_built_in());
    EXPECT_FALSE(plugins.count("quillmoor.restore-palettes"));
    gba_mod_set_view_width(0);
    EXPECT_EQ(adaptive_view_apply(), 1);
    EXPECT_EQ(gba_mod_view_width(), 288);
    EXPECT_EQ(gba_mod_adaptive_view(), 1);
    adaptive_view_reset();
    EXPECT_EQ(gba_mod_adaptive_view(), 0);
}

// IPS patches: "PATCH", records of 3-byte offset and 2-byte length (0 = run), "EOF".
std::vector<uint8_t> ips(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records, bool run = false) {
    std::vector<uint8_t> p = {'P', 'A', 'T', 'C', 'H'};
    for (const auto& [off, data] : records) {
        p.insert(p.end(), {uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off)});
        if (run) {
            // A run stores length 0, a 16-bit count and one value, taken from data[0], so data
            // must not be empty: two bytes of 5 become 0, 0, 0, 2, 5.
            p.insert(p.end(), {0, 0, uint8_t(data.size() >> 8), uint8_t(data.size()), data[0]});
        } else {
            p.insert(p.end(), {uint8_t(data.size() >> 8), uint8_t(data.size())});
            p.insert(p.end(), data.begin(), data.end());
        }
    }
    p.insert(p.end(), {'E', 'O', 'F'});
    return p;
}

std::string ips_result(const std::vector<uint8_t>& p, uint64_t cart = 1024) {
    std::vector<RestorationRecord> r;
    const char* message = nullptr;
    return read_ips_patch(p.data(), p.size(), cart, r, &message) ? "ok " + std::to_string(r.size()) : message;
}

TEST(Restoration, IpsReaderTable) {
    auto eof_extra = ips({});
    eof_extra.insert(eof_extra.end(), {0, 0, 1});
    auto run_cut = ips({{200, {5, 5}}}, true);
    run_cut.resize(run_cut.size() - 4);  // ends right after the count
    // The limits come from the 192-byte cartridge header and the default size of 1024: two bytes
    // at 1023 would end at 1025. A two-byte record at 200 covers 200 and 201, so one at 201
    // overlaps and one at 202 merely touches.
    struct Case {
        const char* what;
        std::vector<uint8_t> patch;
        std::string result;
    } cases[] = {
        {"minimal", ips({}), "ok 0"},
        {"bad header", {'P', 'A', 'T', 'C', 'X', 'E', 'O', 'F'}, "Invalid restoration patch header"},
        {"offset 191", ips({{191, {1}}}), "Restoration patch touches a header or exceeds the cartridge"},
        {"offset 192", ips({{192, {1}}}), "ok 1"},
        {"last byte", ips({{1023, {1}}}), "ok 1"},
        {"past the end", ips({{1023, {1, 2}}}), "Restoration patch touches a header or exceeds the cartridge"},
        {"run count 0", ips({{200, {}}}, false), "ok 0"},
        {"run", ips({{200, std::vector<uint8_t>(3, 9)}}, true), "ok 1"},
        {"run cut", run_cut, "Invalid restoration patch repeat"},
        {"resize", eof_extra, "Restoration patch cannot resize the cartridge"},
        {"overlap", ips({{200, {1, 2}}, {201, {3}}}), "Restoration patch records overlap"},
        {"touching", ips({{200, {1, 2}}, {202, {3}}}), "ok 2"},
        {"no eof", {'P', 'A', 'T', 'C', 'H', 0, 0, 200, 0, 1, 7}, "Truncated restoration patch"},
    };
    // Row 6 is "run count 0", which ips() cannot build because run mode reads data[0]. Its bytes
    // are written out by hand, and the index must follow if rows are added above it.
    cases[6].patch = {'P', 'A', 'T', 'C', 'H', 0, 0, 200, 0, 0, 0, 0, 9, 'E', 'O', 'F'};
    cases[6].result = "Invalid restoration patch repeat";
    for (const auto& c : cases) EXPECT_EQ(ips_result(c.patch), c.result) << c.what;
}

TEST(Restoration, AppliesAllOrNothing) {
    // Synthetic patches of the game's sizes on an image of the supported size.
    constexpr uint64_t kSize = 4194304;
    auto padded = [](std::vector<std::pair<uint32_t, std::vector<uint8_t>>> recs, size_t size) {
        auto p = ips(recs);
        // Record headers keep their size as data grows, so adding the shortfall is exact: 5975 -
        // 14 = 5961 more bytes. The requested size must not be below the unpadded one, or the
        // subtraction wraps.
        const size_t body = size - p.size();  // widen the first record's data to reach the size
        recs[0].second.resize(recs[0].second.size() + body, 0xAB);
        p = ips(recs);
        EXPECT_EQ(p.size(), size);
        return p;
    };
    const auto pal = padded({{0x1000, {1}}}, 5975), ins = padded({{0x9000, {2}}}, 4040);
    const auto fix = ips({{0x20000, {7, 8}}});
    ASSERT_EQ(fix.size(), 15u);
    RestorationPatchSet set{pal.data(), pal.size(), ins.data(), ins.size(), fix.data(), fix.size(), kSize};
    std::vector<uint8_t> image(kSize, 0);
    const char* message = nullptr;
    // With neither asset selected the call returns 0, even with a null image and a wrong size.
    EXPECT_EQ(apply_restoration_patches_with(set, false, false, nullptr, 3, &message), 0);
    EXPECT_EQ(apply_restoration_patches_with(set, true, false, image.data(), kSize - 1, &message), 2);
    EXPECT_STREQ(message, "Restoration requires the supported USA cartridge");
    EXPECT_EQ(apply_restoration_patches_with(set, true, true, image.data(), kSize, &message), 1);
    EXPECT_EQ(image[0x1000], 1);
    EXPECT_EQ(image[0x9000], 2);
    EXPECT_EQ(image[0x20001], 8);
    // Padding to the same 5975 bytes means only the pointer has to be swapped below. Starting at
    // 0x9000 puts this patch on top of ins.
    const auto clash = padded({{0x9000, {9}}}, 5975);
    RestorationPatchSet bad = set;
    bad.palettes = clash.data();
    std::vector<uint8_t> clean(kSize, 0);
    EXPECT_EQ(apply_restoration_patches_with(bad, true, true, clean.data(), kSize, &message), 2);
    EXPECT_STREQ(message, "Selected restoration assets overlap");
    // The overlap must be found before the first write, or part of the image would already have
    // changed.
    EXPECT_EQ(clean, std::vector<uint8_t>(kSize, 0));
}

}  // namespace

#if defined(VANTOR_MODS_HAS_HOST)
#include "host/pixel_smoothing.h"

namespace {
TEST(NativeFeatures, PixelSmoothingFollowsTheFilterOption) {
    struct Case {
        const char* value;
        uint32_t scale;
    } cases[] = {{"hq3x", 3}, {"hq4x", 4}, {"hq2x", 2}, {"other", 2}, {nullptr, 2}};
    for (const auto& c : cases) {
        // A fresh catalog per row keeps the previous row's filter from leaking into the null row.
        mod_catalog() = ModCatalog{};
        if (c.value) mod_catalog().option_values["quillmoor.enhancement.hq2x"]["hq2x"]["filter"] = c.value;
        EXPECT_EQ(pixel_smoothing_apply(), 1);
        EXPECT_EQ(vantor::pixel_smoothing_scale(), c.scale) << (c.value ? c.value : "(none)");
        pixel_smoothing_reset();
        EXPECT_EQ(vantor::pixel_smoothing_scale(), 0u);
    }
}

// The host window's own 2x feature registers with the others: its apply entry turns 2x on and
// its reset hook, run before every launch's features, turns it off again.
TEST(NativeFeatures, PresentationHq2xRegistersWithItsResetHook) {
    const auto& plugins = mod_trusted_plugins();
    auto it = plugins.find("gba.presentation.hq2x");
    ASSERT_NE(it, plugins.end());
    // Forcing the scale to 0 first means the 2x seen below was set by the plugin entry.
    ASSERT_TRUE(vantor::set_pixel_smoothing_scale(0));
    it->second();
    EXPECT_TRUE(vantor::pixel_smoothing_is_hq2x());
    const auto& hooks = mod_reset_hooks();
    auto reset = std::find(hooks.begin(), hooks.end(), &vantor::hq2x_feature_reset);
    ASSERT_NE(reset, hooks.end());
    (*reset)();
    EXPECT_EQ(vantor::pixel_smoothing_scale(), 0u);
}
}  // namespace
#endif
