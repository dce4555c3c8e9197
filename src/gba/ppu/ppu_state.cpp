// PPU0 savestate section: display timing, frame counter, frame-ready flag and the native picture of
// the last finished frame. Geometry, internal resolution, latches and plugin overrides are not
// saved: the current margins decide where the picture goes, the latches restart from the registers
// and the overrides are dropped.
#include <cstring>
#include <string>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "gba/ppu/ppu_overrides.h"

#if __has_include("persistence/savestate/snapshot_cursor.h")
#include "persistence/savestate/snapshot_cursor.h"
// Selects the working body of the cursor overload of load_state. Without the header that overload
// still exists but always fails.
#define VANTOR_PPU_HAVE_CURSOR 1
#endif

namespace gba {

namespace {
// Three bytes per pixel, with no margins or row padding.
constexpr size_t kPictureBytes = size_t(GbaPpu::kNativeWidth) * GbaPpu::kNativeHeight * 3;

// Writes the low byte first, so the payload does not depend on the host's byte order: 0x1234 in 2
// bytes becomes 0x34, 0x12.
void put(std::vector<uint8_t>& out, uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Reverses put. It has no bounds check, so the size must be verified before calling it.
uint64_t get(const uint8_t* p, unsigned bytes) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}
}  // namespace

// Appends to out and keeps what is already there. The fields take 4 + 4 + 4 + 2 + 8 + 1 = 23
// bytes, and the picture follows at offset 23. check_state and load_state read by these fixed
// offsets, so any change in order or width must be made in all three.
void GbaPpu::save_state(std::vector<uint8_t>& out) const {
    out.reserve(out.size() + kStatePayloadBytes);
    put(out, line, 4);
    put(out, dot, 4);
    put(out, cycle_remainder, 4);
    put(out, vcount, 2);
    put(out, frame_count, 8);
    put(out, frame_ready ? 1 : 0, 1);
    const size_t w = frame_width();
    for (uint32_t y = 0; y < kNativeHeight; ++y) {
        // Skips the margins, stepping by the full frame width w, so the saved picture has the same
        // size whatever margins are set.
        const uint8_t* row = present_copy.data() + ((size_t(y) + margin_top) * w + margin_left) * 3;
        out.insert(out.end(), row, row + kNativeWidth * 3);
    }
}

// Reads the payload without touching any unit state. Extra bytes after the payload are accepted,
// and error may be null. The frame counter and picture bytes are not checked, as any value is
// allowed there.
bool GbaPpu::check_state(const uint8_t* data, size_t size, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "snapshot: PPU0 " + why;
        return false;
    };
    if (!data || size < kStatePayloadBytes)
        return fail("section is truncated (" + std::to_string(size) + " of " +
                    std::to_string(kStatePayloadBytes) + " bytes)");
    const uint32_t l = static_cast<uint32_t>(get(data, 4));
    const uint32_t d = static_cast<uint32_t>(get(data + 4, 4));
    const uint32_t rem = static_cast<uint32_t>(get(data + 8, 4));
    const uint16_t vc = static_cast<uint16_t>(get(data + 12, 2));
    const uint8_t ready = data[22];
    if (l >= kLinesPerFrame) return fail("line " + std::to_string(l) + " is out of range");
    if (d >= kDotsPerLine) return fail("dot " + std::to_string(d) + " is out of range");
    if (rem >= kCyclesPerDot) return fail("cycle remainder " + std::to_string(rem) + " is out of range");
    // The line number is stored twice, as line and vcount, and the two copies must agree.
    if (vc != l) return fail("vcount " + std::to_string(vc) + " does not match line " + std::to_string(l));
    if (ready > 1) return fail("frame-ready flag " + std::to_string(ready) + " is invalid");
    return true;
}

bool GbaPpu::load_state(const uint8_t* data, size_t size, std::string* error) {
    // Everything is checked before anything changes, so a refused payload leaves the unit as it was.
    if (!check_state(data, size, error)) return false;
    const uint32_t l = static_cast<uint32_t>(get(data, 4));
    const uint32_t d = static_cast<uint32_t>(get(data + 4, 4));
    const uint32_t rem = static_cast<uint32_t>(get(data + 8, 4));
    const uint16_t vc = static_cast<uint16_t>(get(data + 12, 2));
    const uint64_t frames = get(data + 14, 8);
    const uint8_t ready = data[22];

    if (hd_frame) hd_frame->reset();
    // Only the pointers are dropped. The records stay with their installers, and an override takes
    // effect again only after a new install call.
    ppu_clear_plugin_overrides();
    forget_frame_rows();
    line = l;
    dot = d;
    cycle_remainder = rem;
    vcount = vc;
    frame_count = frames;
    const uint8_t* picture = data + 23;
    // Without margins the frame is exactly the native picture, so one block copy fills it. With
    // margins each row has to be placed separately.
    const bool no_margins = margin_left == 0 && margin_right == 0 && margin_top == 0 && margin_bottom == 0;
    if (no_margins) {
        frame_ready = ready != 0;
        std::memcpy(present_copy.data(), picture, kPictureBytes);
        std::memcpy(framebuffer.data(), present_copy.data(), kPictureBytes);
    } else {
        // In this branch only framebuffer receives the picture and present_copy keeps its old
        // contents, so the saved ready flag is deliberately not restored, even when it was 1.
        frame_ready = false;
        const size_t w = frame_width();
        for (uint32_t y = 0; y < kNativeHeight; ++y)
            std::memcpy(framebuffer.data() + ((size_t(y) + margin_top) * w + margin_left) * 3,
                        picture + size_t(y) * kNativeWidth * 3, kNativeWidth * 3);
        g_ppu_ext_pillarbox_left = 0;
        g_ppu_ext_pillarbox_right = 0;
        // Pillarboxing is turned on with zero left and right values, unless g_ppu_ext_authored is
        // nonzero, in which case it is turned off.
        g_ppu_ext_pillarbox = g_ppu_ext_authored == 0 ? 1 : 0;
    }
    bg2_ref = AffineReferenceLatch{};
    bg3_ref = AffineReferenceLatch{};
    return true;
}

// Hands everything left in the cursor to the pointer overload. On failure ok is cleared and pos
// stays where it was.
bool GbaPpu::load_state(SnapshotCursor& cursor, std::string* error) {
#ifdef VANTOR_PPU_HAVE_CURSOR
    const size_t avail = cursor.remaining();
    if (!load_state(cursor.pos, avail, error)) {
        cursor.ok = false;
        return false;
    }
    // Advances by the fixed payload size, not by avail, so data that follows this section remains
    // for the next reader.
    cursor.pos += kStatePayloadBytes;
    return true;
#else
    (void)cursor;
    if (error) *error = "snapshot: PPU0 reader is unavailable";
    return false;
#endif
}

}  // namespace gba
