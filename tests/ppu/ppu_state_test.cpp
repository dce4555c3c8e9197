// PPU0 section: round trip, wide-frame gathering and refusal of damaged payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "gba/ppu/ppu_overrides.h"
#include "persistence/savestate/snapshot_cursor.h"

using gba::GbaPpu;

namespace {

// Fills the whole buffer at its current size, so margins must be set first. Neighbouring bytes
// differ by 7 modulo 256, so a copy shifted by a pixel or a row fails the comparisons.
void paint(GbaPpu& p, uint8_t seed) {
    for (size_t i = 0; i < p.present_copy.size(); ++i) p.present_copy[i] = uint8_t(i * 7 + seed);
}

// Overwrites four bytes in place, lowest byte first; the caller keeps off + 4 within the buffer.
void set_u32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(PpuState, RoundTripWithoutMargins) {
    GbaPpu a;
    // Line and vcount have to agree, and line, dot and remainder stay below 228, 308 and 4, or the
    // load would refuse the payload.
    a.line = 123;
    a.vcount = 123;
    a.dot = 301;
    a.cycle_remainder = 2;
    // Wider than 32 bits, so a count cut to its low word would show.
    a.frame_count = 0x1122334455ull;
    a.frame_ready = true;
    paint(a, 3);
    std::vector<uint8_t> out;
    a.save_state(out);
    ASSERT_EQ(out.size(), GbaPpu::kStatePayloadBytes);
    // 23 bytes of state plus 240 * 160 * 3 = 115200 bytes of picture. The literal catches a layout
    // change that the constant would simply follow.
    EXPECT_EQ(out.size(), 115223u);

    GbaPpu b;
    uint16_t image[4] = {};
    // The override and the valid latch stand for leftovers of an earlier session, which a
    // successful load has to drop.
    ppu_set_screen_image_override(image);
    b.bg2_ref.x_valid = true;
    std::string err;
    ASSERT_TRUE(b.load_state(out.data(), out.size(), &err)) << err;
    EXPECT_EQ(b.line, 123u);
    EXPECT_EQ(b.dot, 301u);
    EXPECT_EQ(b.cycle_remainder, 2u);
    EXPECT_EQ(b.frame_count, 0x1122334455ull);
    EXPECT_TRUE(b.frame_ready);
    EXPECT_EQ(std::memcmp(b.present_copy.data(), a.present_copy.data(), 115200), 0);
    EXPECT_EQ(std::memcmp(b.framebuffer.data(), a.present_copy.data(), 115200), 0);
    EXPECT_EQ(ppu_screen_image_override(), nullptr);
    EXPECT_FALSE(b.bg2_ref.x_valid);
}

TEST(PpuState, WideFrameStoresNativeAreaAndLoadsIntoMargins) {
    GbaPpu a;
    // Rows become 40 + 240 + 40 = 320 pixels, so native row 3 starts at byte (3 * 320 + 40) * 3 =
    // 3000 here, but at 23 + 3 * 720 = 2183 in the payload.
    a.set_margins(40, 40, 0, 0);
    paint(a, 9);
    a.frame_ready = true;
    std::vector<uint8_t> out;
    a.save_state(out);
    // Row 3 of the picture is the native part of wide row 3.
    EXPECT_EQ(std::memcmp(out.data() + 23 + 3 * 720, a.present_copy.data() + (3 * 320 + 40) * 3, 720), 0);

    GbaPpu full;
    ASSERT_TRUE(full.load_state(out.data(), out.size()));
    EXPECT_TRUE(full.frame_ready);
    EXPECT_EQ(std::memcmp(full.present_copy.data() + 3 * 720, out.data() + 23 + 3 * 720, 720), 0);

    GbaPpu wide;
    wide.set_margins(10, 0, 5, 0);
    // Set beforehand so that the false seen after the load comes from the load itself, although
    // the payload was saved with a ready frame.
    wide.frame_ready = true;
    const std::vector<uint8_t> before = wide.present_copy;
    g_ppu_ext_authored = 0;
    g_ppu_ext_pillarbox_left = 1;
    ASSERT_TRUE(wide.load_state(out.data(), out.size()));
    EXPECT_FALSE(wide.frame_ready);
    // With margins the picture goes only into the framebuffer, behind 5 rows and 10 pixels of a
    // 250-pixel row; the presented copy stays as it was.
    EXPECT_EQ(wide.present_copy, before);
    EXPECT_EQ(std::memcmp(wide.framebuffer.data() + ((5 + 3) * 250 + 10) * 3, out.data() + 23 + 3 * 720, 720), 0);
    EXPECT_EQ(g_ppu_ext_pillarbox, 1);
    EXPECT_EQ(g_ppu_ext_pillarbox_left, 0);
    // These hooks are globals, so they are put back for the tests that follow.
    ppu_extended_view_hooks_reset_all();
}

TEST(PpuState, DamagedPayloadIsRefusedAndChangesNothing) {
    GbaPpu a;
    a.line = 10;
    a.vcount = 10;
    std::vector<uint8_t> good;
    a.save_state(good);
    // A zero value leaves the bytes alone, so those cases fail by length only.
    struct Case {
        const char* what;
        size_t size;
        size_t off;
        uint32_t value;
        const char* message;
    } cases[] = {
        {"empty", 0, 0, 0, "truncated"},
        {"ten bytes", 10, 0, 0, "truncated"},
        {"one byte short", 115222, 0, 0, "truncated"},
        {"line 228", 115223, 0, 228, "line 228"},
        {"dot 308", 115223, 4, 308, "dot 308"},
        {"remainder 4", 115223, 8, 4, "cycle remainder"},
        {"vcount differs", 115223, 12, 11, "vcount"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        if (c.value) {
            // The vcount field is two bytes; a 32-bit write would also damage the field after it.
            if (c.off == 12) {
                bad[12] = uint8_t(c.value);
                bad[13] = 0;
            } else {
                set_u32(bad, c.off, c.value);
            }
        }
        GbaPpu b;
        b.line = 77;
        b.vcount = 77;
        b.dot = 5;
        b.frame_ready = true;
        uint16_t image[4] = {};
        ppu_set_screen_image_override(image);
        std::string err, check_err;
        EXPECT_FALSE(GbaPpu::check_state(bad.data(), c.size, &check_err)) << c.what;
        EXPECT_FALSE(b.load_state(bad.data(), c.size, &err)) << c.what;
        EXPECT_EQ(err, check_err);
        // Searching backwards from position 0 can only match there, which makes this a prefix
        // test.
        EXPECT_EQ(err.rfind("snapshot: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(b.line, 77u);
        EXPECT_EQ(b.dot, 5u);
        EXPECT_TRUE(b.frame_ready);
        EXPECT_EQ(b.present_copy[0], 0);
        EXPECT_EQ(ppu_screen_image_override(), image) << "a refused load keeps the overrides";
        // The override points at this iteration's local array and must not outlive it.
        ppu_clear_plugin_overrides();

        SnapshotCursor cur(bad.data(), c.size);
        EXPECT_FALSE(b.load_state(cur, &err));
        EXPECT_FALSE(cur.ok);
        // A refused load leaves the cursor at the start of the payload.
        EXPECT_EQ(cur.pos, bad.data());
    }
    EXPECT_TRUE(GbaPpu::check_state(good.data(), good.size()));
    // Through the cursor, a good payload is consumed exactly.
    std::vector<uint8_t> two = good;
    // One foreign byte behind the payload shows that the load stops at its end.
    two.push_back(0xAB);
    SnapshotCursor cur(two.data(), two.size());
    GbaPpu b;
    EXPECT_TRUE(b.load_state(cur));
    EXPECT_TRUE(cur.ok);
    EXPECT_EQ(cur.remaining(), 1u);
    EXPECT_EQ(b.line, 10u);
}
