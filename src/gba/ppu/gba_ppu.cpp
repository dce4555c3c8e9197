// Picture unit: timing, the per-line drive of the compositors, geometry and the finished frame.
#include "gba/ppu/gba_ppu.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "gba/ppu/ppu_layer_pixel.h"
#include "gba/ppu/ppu_overrides.h"
#include "gba/ppu/video_memory_watch.h"

namespace gba {

GbaPpu::GbaPpu() : framebuffer(kFrameBytes, 0), present_copy(kFrameBytes, 0) {}

GbaPpu::~GbaPpu() = default;

void GbaPpu::reset() {
    if (hd_frame) hd_frame->reset();
    frame_ready = false;
    cycle_remainder = 0;
    line = 0;
    dot = 0;
    vcount = 0;
    frame_count = 0;
    bg2_ref = AffineReferenceLatch{};
    bg3_ref = AffineReferenceLatch{};
    ppu_clear_plugin_overrides();
    forget_frame_rows();
    std::fill(present_copy.begin(), present_copy.end(), uint8_t(0xFF));
    std::fill(framebuffer.begin(), framebuffer.end(), uint8_t(0xFF));
}

uint32_t GbaPpu::advance_to_events(uint64_t total, uint32_t vcount_compare) {
    uint64_t steps = total / kCyclesPerDot;
    uint32_t events = 0;
    const uint16_t compare = static_cast<uint16_t>(vcount_compare);
    uint32_t d = dot;
    cycle_remainder = static_cast<uint32_t>(total & 3);
    // Straight through for an advance that starts at most one line: to the hblank dot, to the
    // line's end, the next line's start, and short of its hblank dot. The loop below takes the rest.
    if (d < kHblankDot) {
        const uint32_t to_hblank = kHblankDot - d;
        if (steps < to_hblank) {
            dot = d + static_cast<uint32_t>(steps);
            return 0;
        }
        steps -= to_hblank;
        d = kHblankDot;
        events = PpuEvent::hblank;
    }
    const uint32_t to_next_line = d < kDotsPerLine ? kDotsPerLine - d : 1;
    if (steps < to_next_line) {
        dot = d + static_cast<uint32_t>(steps);
        return events;
    }
    steps -= to_next_line;
    d = 0;
    {
        const uint32_t old_line = line;
        uint32_t ln = old_line + 1;
        if (ln > kLinesPerFrame - 1) {
            ln = 0;
            ++frame_count;
            events |= PpuEvent::frame_wrap;
        } else if (old_line == kNativeHeight - 1) {
            events |= PpuEvent::vblank;
        }
        line = ln;
        vcount = static_cast<uint16_t>(ln);
        if (static_cast<uint16_t>(ln) == compare) events |= PpuEvent::vcount_match;
    }
    if (steps < kHblankDot) {
        dot = static_cast<uint32_t>(steps);
        return events;
    }
    while (steps > 0) {
        if (d < kDotsPerLine - 1) {
            // Within the line: jump straight to hblank or the last dot, whichever comes first.
            uint32_t target = d < kHblankDot ? kHblankDot : kDotsPerLine - 1;
            uint64_t n = std::min<uint64_t>(steps, target - d);
            d += static_cast<uint32_t>(n);
            steps -= n;
            if (d == kHblankDot && n > 0) events |= PpuEvent::hblank;
            continue;
        }
        // A step from the line's last dot (or a dot beyond it) starts the next line.
        --steps;
        d = 0;
        uint32_t old_line = line;
        ++line;
        if (line > kLinesPerFrame - 1) {
            line = 0;
            ++frame_count;
            events |= PpuEvent::frame_wrap;
        } else if (old_line == kNativeHeight - 1) {
            events |= PpuEvent::vblank;
        }
        vcount = static_cast<uint16_t>(line);
        if (static_cast<uint16_t>(line) == compare) events |= PpuEvent::vcount_match;
        // Whole frames beyond the first change nothing but the counter.
        if (steps >= uint64_t(kDotsPerLine) * kLinesPerFrame * 2) {
            uint64_t frames = steps / (uint64_t(kDotsPerLine) * kLinesPerFrame) - 1;
            frame_count += frames;
            steps -= frames * uint64_t(kDotsPerLine) * kLinesPerFrame;
            if (frames) events |= PpuEvent::frame_wrap | PpuEvent::vblank | PpuEvent::hblank |
                                  (compare < kLinesPerFrame ? PpuEvent::vcount_match : 0);
        }
    }
    dot = d;
    return events;
}

void GbaPpu::note_reference_point_write(uint32_t bg, bool is_y) {
    AffineReferenceLatch* l = bg == 2 ? &bg2_ref : bg == 3 ? &bg3_ref : nullptr;
    if (!l) return;
    if (is_y)
        l->y_written = true;
    else
        l->x_written = true;
}

static void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }  // the register file is little-endian

// PB or PD (at `off` of the layer's registers from its PA) as the step a line adds.
static inline uint32_t latch_step(const uint8_t* regs, uint32_t off) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(rd16(regs, off))));
}

// One affine layer's latch at the start of line `ln`; `regs` are the layer's registers from its PA.
// Line 0, a latch not yet valid and a write to the register since the last line take the
// register's value; then the latch steps on by PB and PD.
static inline void latch_layer(AffineReferenceLatch& l, uint32_t ln, const uint8_t* regs) {
    // The usual line past line 0 finds both positions valid and neither written: one compare of
    // the four flags then stands for the checks of both.
    static constexpr bool kStepsOn[4] = {true, true, false, false};
    static_assert(offsetof(AffineReferenceLatch, y_written) == offsetof(AffineReferenceLatch, x_valid) + 3);
    const unsigned char* const flags = reinterpret_cast<const unsigned char*>(&l) + offsetof(AffineReferenceLatch, x_valid);
    if (ln == 0 || std::memcmp(flags, kStepsOn, sizeof kStepsOn) != 0) {
        if (ln == 0 || !l.x_valid || l.x_written) {
            l.x = ref28(regs, 8);
            l.x_valid = true;
        }
        if (ln == 0 || !l.y_valid || l.y_written) {
            l.y = ref28(regs, 12);
            l.y_valid = true;
        }
        l.x_written = l.y_written = false;
    }
    l.x = static_cast<int32_t>(uint32_t(l.x) + latch_step(regs, 2));
    l.y = static_cast<int32_t>(uint32_t(l.y) + latch_step(regs, 6));
}

// The line's position of a latch that `latch_layer` stepped past line `ln` (by PB and PD of
// `regs`), less the line's steps (the compositors add them back), into the copy's X and Y at `into`.
static inline void place_stepped_latch(const AffineReferenceLatch& l, uint32_t ln, const uint8_t* regs, uint8_t* into) {
    put32(into + 8, (uint32_t(l.x) - latch_step(regs, 2) * (ln + 1)) & 0x0FFFFFFF);
    put32(into + 12, (uint32_t(l.y) - latch_step(regs, 6) * (ln + 1)) & 0x0FFFFFFF);
}

// Both affine layers' latches at the start of line `ln`, stepped from the registers at `regs` and
// placed into the line's register copy `copy` (which may be `regs`). The registers are read where
// they stand, not from a copy just made: narrow loads from its wide stores would wait for them.
static inline void latch_layers(GbaPpu& p, uint32_t ln, const uint8_t* regs, uint8_t* copy) {
    latch_layer(p.bg2_ref, ln, regs + 0x20);
    latch_layer(p.bg3_ref, ln, regs + 0x30);
    place_stepped_latch(p.bg2_ref, ln, regs + 0x20, copy + 0x20);
    place_stepped_latch(p.bg3_ref, ln, regs + 0x30, copy + 0x30);
}

void GbaPpu::latch_line_registers(uint32_t ln, uint8_t* copy) {
    latch_layers(*this, ln, copy, copy);
}

static void render_line_general(GbaPpu& p, uint32_t ln, uint16_t dispcnt, const uint8_t* io_regs,
                                const uint8_t* vram, const uint8_t* oam, const uint8_t* palette);

void GbaPpu::render_line(uint32_t ln, uint16_t dispcnt, const uint8_t* io_regs, const uint8_t* vram,
                         const uint8_t* oam, const uint8_t* palette) {
    if (ln == 0) begin_video_frame();
    // The usual line: native view, no high-resolution frame, no observer, output on.
    if (!hd_frame && !observer && output_enabled &&
        (margin_left | margin_right | margin_top | margin_bottom) == 0) {
        uint8_t copy[0x60];
        const uint8_t* regs = copy;
        if (dispcnt & 7) {
            std::memcpy(copy, io_regs, sizeof copy);
            latch_layers(*this, ln, io_regs, copy);
        } else {
            // Mode 0 draws no layer that reads the reference points: the latches step on and the
            // line reads the registers as they stand.
            latch_layer(bg2_ref, ln, io_regs + 0x20);
            latch_layer(bg3_ref, ln, io_regs + 0x30);
            regs = io_regs;
        }
        if (ln >= kNativeHeight) return;
        uint8_t* const fb = framebuffer.data();
        if ((dispcnt & 7) < 3) {
            // The tile modes keep no bitmap row.
            forget_frame_rows(fb);
            render_line_native(fb, ln, dispcnt, regs, vram, oam, palette);
            return;
        }
        FrameRowsHeld& held = rows_held_[0].base == fb   ? rows_held_[0]
                              : rows_held_[1].base == fb ? rows_held_[1]
                                                         : frame_rows_anew(fb);
        g_frame_row_held = &held.id[ln];
        render_line_native(fb, ln, dispcnt, regs, vram, oam, palette);
        if (g_frame_row_held) {
            // Written by a path that keeps no row.
            held.id[ln] = 0;
            g_frame_row_held = nullptr;
        }
        return;
    }
    forget_frame_rows(framebuffer.data());
    render_line_general(*this, ln, dispcnt, io_regs, vram, oam, palette);
}

FrameRowsHeld& GbaPpu::frame_rows_anew(const uint8_t* buffer) {
    // The entry of neither live buffer, or else the one of the buffer not drawn into.
    FrameRowsHeld& h = rows_held_[0].base == present_copy.data() ? rows_held_[1] : rows_held_[0];
    h = FrameRowsHeld{};
    h.base = buffer;
    return h;
}

void GbaPpu::forget_frame_rows() const {
    rows_held_[0].base = nullptr;
    rows_held_[1].base = nullptr;
}

void GbaPpu::forget_frame_rows(const uint8_t* buffer) const {
    for (FrameRowsHeld& h : rows_held_)
        if (h.base == buffer) h.base = nullptr;
}

// Every other line: a high-resolution frame, margins, an observer or the output off.
static void render_line_general(GbaPpu& p, uint32_t ln, uint16_t dispcnt, const uint8_t* io_regs,
                                const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) {
    const int w = static_cast<int>(p.frame_width());
    const int left = static_cast<int>(p.margin_left);
    const int top = static_cast<int>(p.margin_top);
    const bool no_margins =
        p.margin_left == 0 && p.margin_right == 0 && p.margin_top == 0 && p.margin_bottom == 0;
    GbaHighResolutionFrame* hd = p.hd_frame.get();
    if (hd) {
        hd->begin_frame(p.frame_width(), p.frame_height());
        if (ln == 0) hd->start_frame();
    }
    if (p.observer) p.observer->on_line(p, ln, dispcnt, io_regs, vram, oam, palette);

    uint8_t copy[0x60];
    std::memcpy(copy, io_regs, sizeof copy);
    latch_layers(p, ln, io_regs, copy);
    if (!p.output_enabled) return;

    uint8_t* fb = p.framebuffer.data();
    const size_t row_bytes = size_t(w) * 3;
    auto margin_rows = [&](bool submit) {
        if (ln != 0 || (p.margin_top == 0 && p.margin_bottom == 0)) return;
        for (int r = -top; r < 0; ++r) {
            GbaPpu::render_line_extended(fb, r, dispcnt, io_regs, vram, oam, palette, w, left, top, nullptr,
                                         nullptr);
            if (submit) hd->submit_rgb_row(uint32_t(r + top), fb + size_t(r + top) * row_bytes);
        }
        for (int r = 160; r < 160 + int(p.margin_bottom); ++r) {
            GbaPpu::render_line_extended(fb, r, dispcnt, io_regs, vram, oam, palette, w, left, top, nullptr,
                                         nullptr);
            if (submit) hd->submit_rgb_row(uint32_t(r + top), fb + size_t(r + top) * row_bytes);
        }
    };

    if (!hd) {
        if (no_margins) {
            GbaPpu::render_line_native(fb, ln, dispcnt, copy, vram, oam, palette);
        } else {
            margin_rows(false);
            GbaPpu::render_line_extended(fb, int(ln), dispcnt, copy, vram, oam, palette, w, left, top,
                                         nullptr, nullptr);
        }
        return;
    }

    const bool overrides = ppu_screen_image_override() || ppu_obj_projection() || ppu_layer_override();
    HdLayerPredicate pred =
        (ppu_screen_image_override() || ppu_layer_override()) ? nullptr : p.hd_layer_predicate;
    const bool sampled = hd->prepare_affine_line(ln, p.margin_left, p.margin_top, dispcnt, copy, vram,
                                                 palette, pred, g_ppu_ext_affine_filter != 0);
    if (no_margins) {
        uint8_t* row = fb + size_t(ln) * 720;
        if (!sampled) {
            GbaPpu::render_line_native(fb, ln, dispcnt, copy, vram, oam, palette);
            hd->submit_rgb_row(ln, row);
        } else if (hd->deferred_raster && !overrides) {
            uint8_t identical = 0;
            GbaPpu::render_line_extended(nullptr, int(ln), dispcnt, copy, vram, oam, palette, 240, 0, 0, hd,
                                         &identical);
            if (!(identical && hd->compose_cached_line(row, dispcnt)))
                GbaPpu::render_line_native(fb, ln, dispcnt, copy, vram, oam, palette);
        } else {
            GbaPpu::render_line_native(fb, ln, dispcnt, copy, vram, oam, palette);
            GbaPpu::render_line_extended(nullptr, int(ln), dispcnt, copy, vram, oam, palette, w, 0, 0, hd,
                                         nullptr);
        }
        return;
    }
    margin_rows(true);
    if (sampled) {
        GbaPpu::render_line_extended(fb, int(ln), dispcnt, copy, vram, oam, palette, w, left, top, hd,
                                     nullptr);
    } else {
        GbaPpu::render_line_extended(fb, int(ln), dispcnt, copy, vram, oam, palette, w, left, top, nullptr,
                                     nullptr);
        hd->submit_rgb_row(ln + p.margin_top, fb + size_t(ln + p.margin_top) * row_bytes);
    }
}

void GbaPpu::render_line_with_latches(const GbaPpu& source, uint32_t ln, uint16_t dispcnt,
                                      const uint8_t* io_regs, const uint8_t* vram, const uint8_t* oam,
                                      const uint8_t* palette) {
    bg2_ref = source.bg2_ref;
    bg3_ref = source.bg3_ref;
    render_line(ln, dispcnt, io_regs, vram, oam, palette);
}

void GbaPpu::end_frame() {
    // The finished picture becomes the presented one by exchanging the two buffers. The next frame
    // is drawn over the picture presented before, and every row of the frame is drawn again (or
    // is known to hold already what it would be drawn with) before the buffer is presented, so
    // what is presented is what a copy would have shown.
    if (output_enabled) framebuffer.swap(present_copy);
    frame_ready = true;
    if (hd_frame) hd_frame->finish_frame();
    if (observer) observer->on_frame();
}

void GbaPpu::render_frame(uint8_t* dest, uint16_t dispcnt, const uint8_t* io_regs, const uint8_t* vram,
                          const uint8_t* oam, const uint8_t* palette) const {
    begin_video_frame();
    forget_frame_rows(dest);
    if (margin_left == 0 && margin_right == 0 && margin_top == 0 && margin_bottom == 0) {
        for (uint32_t y = 0; y < kNativeHeight; ++y)
            render_line_native(dest, y, dispcnt, io_regs, vram, oam, palette);
        return;
    }
    const int w = static_cast<int>(frame_width());
    for (int r = -int(margin_top); r < int(kNativeHeight + margin_bottom); ++r)
        render_line_extended(dest, r, dispcnt, io_regs, vram, oam, palette, w, int(margin_left), int(margin_top),
                             nullptr, nullptr);
}

void GbaPpu::render_and_end_frame(uint16_t dispcnt, const uint8_t* io_regs, const uint8_t* vram,
                                  const uint8_t* oam, const uint8_t* palette) {
    render_frame(framebuffer.data(), dispcnt, io_regs, vram, oam, palette);
    end_frame();
}

void GbaPpu::set_output_enabled(bool on) {
    output_enabled = on;
    if (!on) {
        forget_frame_rows();
        std::fill(framebuffer.begin(), framebuffer.end(), uint8_t(0));
        std::fill(present_copy.begin(), present_copy.end(), uint8_t(0));
    }
}

void GbaPpu::set_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    left = std::min(left, kMaxMarginX);
    right = std::min(right, kMaxMarginX);
    top = std::min(top, kMaxMarginY);
    bottom = std::min(bottom, kMaxMarginY);
    if (left != margin_left || right != margin_right || top != margin_top || bottom != margin_bottom) {
        frame_ready = false;
        if (hd_frame) {
            // A frame the budget cannot hold at the new geometry is dropped (back to native).
            if (GbaHighResolutionFrame::estimate_bytes(240 + left + right, 160 + top + bottom, hd_frame->scale,
                                                       hd_frame->deferred_raster) > hd_memory_budget_)
                hd_frame.reset();
            else
                hd_frame->reset();
        }
    }
    margin_left = left;
    margin_right = right;
    margin_top = top;
    margin_bottom = bottom;
}

uint32_t GbaPpu::internal_resolution() const { return hd_frame ? hd_frame->scale : 1; }

bool GbaPpu::set_internal_resolution(uint32_t scale, HdLayerPredicate predicate, std::string* error) {
    if (scale < 1 || scale > 128)
        throw std::invalid_argument("internal resolution must be from 1 through 128");
    if (scale > 1 && !(hd_frame && hd_frame->scale == scale)) {
        const uint64_t need =
            GbaHighResolutionFrame::estimate_bytes(frame_width(), frame_height(), scale, hd_deferred_raster);
        if (need > hd_memory_budget_) {
            if (error)
                *error = "internal resolution " + std::to_string(scale) + "x needs " +
                         std::to_string(need >> 20) + " MiB, above the budget of " +
                         std::to_string(hd_memory_budget_ >> 20) + " MiB; keeping " +
                         std::to_string(internal_resolution()) + "x";
            return false;
        }
    }
    hd_layer_predicate = predicate;
    if (hd_frame && hd_frame->scale == scale) return true;
    if (scale == 1) {
        hd_frame.reset();
        return true;
    }
    auto frame = std::make_unique<GbaHighResolutionFrame>(scale);
    frame->set_deferred_raster(hd_deferred_raster);
    frame->begin_frame(frame_width(), frame_height());
    hd_frame = std::move(frame);
    return true;
}

}  // namespace gba
