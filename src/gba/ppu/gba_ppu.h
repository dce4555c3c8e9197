// The handheld's picture unit: dot and line timing, the per-line compositors and the finished frame.
//
// One unit per run. The I/O block reads `line`, `dot` and `vcount` directly for DISPSTAT and VCOUNT;
// the device catch-up calls `advance` in slices bounded by `cycles_to_next_event`, `render_line` at
// horizontal blank of lines 0..159 and `end_frame` at vertical blank.
//
// Every renderer here works on plain arrays: the I/O register file from offset 0 (little-endian),
// VRAM (96 KB), OAM (1 KB) and palette RAM (1 KB). Frames are RGB24, row-major.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SnapshotCursor;

namespace gba {

class GbaPpu;
class GbaHighResolutionFrame;

// Event bits returned by `GbaPpu::advance`; each occupies its own byte.
namespace PpuEvent {
constexpr uint32_t vblank = 0x1u;           // line 160 started
constexpr uint32_t hblank = 0x100u;         // dot 252 reached (cycle 1008 of the line)
constexpr uint32_t vcount_match = 0x10000u; // the new line equals the VCOUNT setting
constexpr uint32_t frame_wrap = 0x1000000u; // line 227 wrapped to line 0
}  // namespace PpuEvent

// Internal reference point of an affine layer: the position the next drawn line starts from.
struct AffineReferenceLatch {
    int32_t x = 0;  // 20.8 fixed point, sign-extended from 28 bits
    int32_t y = 0;
    bool x_valid = false;
    bool y_valid = false;
    bool x_written = false;
    bool y_written = false;
};

// Optional line and frame observer; not owned by the unit.
class GbaPpuObserver {
public:
    virtual ~GbaPpuObserver() = default;
    virtual void on_line(const GbaPpu& ppu, uint32_t line, uint16_t dispcnt, const uint8_t* io_regs,
                         const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) = 0;
    virtual void on_frame() = 0;
};

// Which affine layers (bg 2 or 3) are drawn at high resolution on a line. `affine_regs` points at
// the layer's 16 bytes PA, PB, PC, PD, X, Y in the line's register copy.
using HdLayerPredicate = bool (*)(uint32_t bg, uint32_t line, const uint8_t* affine_regs);

// Which of the compositor's kept bitmap rows the native rows of one frame buffer at `base` hold:
// `id[line]` names the kept row (by its number, unique in the process) that row `line` was last
// written from, 0 when not known. A kept row's bytes never change under its number, so a row whose
// entry names the line's current kept row already holds it and is not written again.
struct FrameRowsHeld {
    const uint8_t* base = nullptr;
    uint64_t id[160] = {};
};
// The entry of the row being drawn by `GbaPpu::render_line_native` for the unit's own frame buffer,
// null otherwise. The kept-row path takes it (setting this back to null) and leaves the entry
// naming the kept row the row now holds; the unit forgets the row when nobody took it.
extern constinit thread_local uint64_t* g_frame_row_held;

class GbaPpu {
public:
    static constexpr uint32_t kNativeWidth = 240;
    static constexpr uint32_t kNativeHeight = 160;
    static constexpr uint32_t kMaxMarginX = 520;
    static constexpr uint32_t kMaxMarginY = 352;
    static constexpr uint32_t kMaxWidth = kNativeWidth + 2 * kMaxMarginX;    // 1280
    static constexpr uint32_t kMaxHeight = kNativeHeight + 2 * kMaxMarginY;  // 864
    static constexpr size_t kFrameBytes = size_t(kMaxWidth) * kMaxHeight * 3;
    static constexpr uint32_t kCyclesPerDot = 4;
    static constexpr uint32_t kDotsPerLine = 308;
    static constexpr uint32_t kLinesPerFrame = 228;
    static constexpr uint32_t kHblankDot = 252;
    static constexpr uint32_t kCyclesPerLine = kCyclesPerDot * kDotsPerLine;    // 1232
    static constexpr uint32_t kCyclesPerFrame = kCyclesPerLine * kLinesPerFrame;  // 280896
    static constexpr size_t kStatePayloadBytes = 23 + size_t(kNativeWidth) * kNativeHeight * 3;
    // Default ceiling for the memory a high-resolution frame may take.
    static constexpr uint64_t kDefaultHdMemoryBudget = uint64_t(1) << 30;

    GbaPpu();
    ~GbaPpu();
    GbaPpu(const GbaPpu&) = delete;
    GbaPpu& operator=(const GbaPpu&) = delete;

    // --- fields (declaration order is part of the unit's contract) ---
    std::unique_ptr<GbaHighResolutionFrame> hd_frame;
    bool hd_deferred_raster = false;
    HdLayerPredicate hd_layer_predicate = nullptr;
    GbaPpuObserver* observer = nullptr;
    bool output_enabled = true;
    uint32_t line = 0;
    uint32_t dot = 0;
    uint32_t cycle_remainder = 0;
    uint16_t vcount = 0;
    uint64_t frame_count = 0;
    std::vector<uint8_t> framebuffer;
    std::vector<uint8_t> present_copy;
    bool frame_ready = false;
    AffineReferenceLatch bg2_ref;
    AffineReferenceLatch bg3_ref;
    uint32_t margin_left = 0;
    uint32_t margin_right = 0;
    uint32_t margin_top = 0;
    uint32_t margin_bottom = 0;

    // --- timing ---
    void reset();
    // Returns the PpuEvent bits of the events reached. Here: a step short of the next hblank dot
    // and of the line's last dot (only the dot and the remainder move), a step from the line's
    // first part onto or past its hblank dot short of the line's end, and a step from the
    // horizontal blank over the line's end to at most the next line's hblank dot that neither
    // starts the vertical blank nor wraps the frame (the line end of the device loops); the rest
    // out of line.
    uint32_t advance(uint32_t cycles, uint32_t vcount_compare) {
        const uint64_t total = uint64_t(cycles) + cycle_remainder;
        const uint64_t steps = total / kCyclesPerDot;
        const uint32_t d = dot;
        if (d < kDotsPerLine - 1) {
            const uint32_t target = d < kHblankDot ? kHblankDot : kDotsPerLine - 1;
            if (steps < target - d) {
                dot = d + static_cast<uint32_t>(steps);
                cycle_remainder = static_cast<uint32_t>(total & 3);
                return 0;
            }
            // From the line's first part onto its hblank dot or past it, short of the line's end.
            if (d < kHblankDot && steps < kDotsPerLine - d) {
                dot = d + static_cast<uint32_t>(steps);
                cycle_remainder = static_cast<uint32_t>(total & 3);
                return PpuEvent::hblank;
            }
        }
        if (d >= kHblankDot && d < kDotsPerLine && line < kLinesPerFrame - 1 && line != kNativeHeight - 1) {
            // Dots into the next line: at most kHblankDot exactly when the step lands in its
            // first part or on its hblank dot (unsigned: a step short of the line's end wraps far
            // above it).
            const uint64_t into = steps + d - kDotsPerLine;
            if (into <= kHblankDot) {
                const uint32_t ln = line + 1;
                line = ln;
                vcount = static_cast<uint16_t>(ln);
                dot = static_cast<uint32_t>(into);
                cycle_remainder = static_cast<uint32_t>(total & 3);
                const uint32_t events = into == kHblankDot ? PpuEvent::hblank : 0u;
                return static_cast<uint16_t>(ln) == static_cast<uint16_t>(vcount_compare)
                           ? events | PpuEvent::vcount_match
                           : events;
            }
        }
        return advance_to_events(total, vcount_compare);
    }
    // Cycles to the next hblank dot or line end (at least 1).
    uint32_t cycles_to_next_event() const {
        // Two selects rather than nested branches: the catch-up asks before every slice.
        const uint32_t to_dot = (dot < kHblankDot ? 1008u : 1232u) - 4 * dot;
        const uint32_t target = dot < kDotsPerLine ? to_dot : 4u;
        return cycle_remainder < target ? target - cycle_remainder : 1;
    }

    // --- drawing ---
    void render_line(uint32_t line, uint16_t dispcnt, const uint8_t* io_regs, const uint8_t* vram,
                     const uint8_t* oam, const uint8_t* palette);
    void render_line_with_latches(const GbaPpu& source, uint32_t line, uint16_t dispcnt,
                                  const uint8_t* io_regs, const uint8_t* vram, const uint8_t* oam,
                                  const uint8_t* palette);
    void note_reference_point_write(uint32_t bg, bool is_y);
    void end_frame();
    void render_frame(uint8_t* dest, uint16_t dispcnt, const uint8_t* io_regs, const uint8_t* vram,
                      const uint8_t* oam, const uint8_t* palette) const;
    void render_and_end_frame(uint16_t dispcnt, const uint8_t* io_regs, const uint8_t* vram,
                              const uint8_t* oam, const uint8_t* palette);
    const uint8_t* present_buffer() const { return present_copy.data(); }

    // Native compositor: one 240-pixel line into a 240x160 RGB24 frame (720 bytes a line).
    static void render_line_native(uint8_t* frame, uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                                   const uint8_t* vram, const uint8_t* oam, const uint8_t* palette);
    // Extended-view compositor: one wide line (`width` = 240 + margins, at most 1280) written at
    // row `top + line` of `dest`, whose rows are `width * 3` bytes. With `hd` and a null `dest`
    // only the high-resolution frame's records of the line are made.
    static void render_line_extended(uint8_t* dest, int line, uint16_t dispcnt, const uint8_t* regs,
                                     const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                                     int width, int left, int top, GbaHighResolutionFrame* hd,
                                     uint8_t* native_identical);

    // --- geometry and options ---
    uint32_t frame_width() const { return kNativeWidth + margin_left + margin_right; }
    uint32_t frame_height() const { return kNativeHeight + margin_top + margin_bottom; }
    void set_output_enabled(bool on);
    void set_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);
    // Scale 1..128 (1 = no high-resolution frame); outside that range throws std::invalid_argument
    // and changes nothing. A scale whose frame would need more memory than the budget is refused:
    // the previous scale stays, `error` (when given) receives the reason and the result is false.
    bool set_internal_resolution(uint32_t scale, HdLayerPredicate predicate, std::string* error = nullptr);
    uint32_t internal_resolution() const;
    void set_hd_memory_budget(uint64_t bytes) { hd_memory_budget_ = bytes; }
    uint64_t hd_memory_budget() const { return hd_memory_budget_; }
    static const char* hd_mode_name() { return "HLE (cached indexed affine surface)"; }

    // --- PPU0 savestate section ---
    void save_state(std::vector<uint8_t>& out) const;
    // Validates the whole payload first; on a short or out-of-range payload returns false with a
    // "snapshot: ..." message and leaves the unit untouched.
    bool load_state(const uint8_t* data, size_t size, std::string* error = nullptr);
    // The validation half of `load_state`, without side effects: true when the payload would load.
    static bool check_state(const uint8_t* data, size_t size, std::string* error = nullptr);
    // Reads the payload at the cursor (consuming it on success); on failure clears `cursor.ok`.
    bool load_state(SnapshotCursor& cursor, std::string* error = nullptr);

    // Forgets what the rows of `framebuffer` and `present_copy` are known to hold. Whoever writes
    // either buffer other than through `render_line` calls it (the unit's own writers do).
    void forget_frame_rows() const;

private:
    uint32_t advance_to_events(uint64_t total, uint32_t vcount_compare);
    void forget_frame_rows(const uint8_t* buffer) const;
    FrameRowsHeld& frame_rows_anew(const uint8_t* buffer);
    void latch_line_registers(uint32_t line, uint8_t* copy);
    uint64_t hd_memory_budget_ = kDefaultHdMemoryBudget;
    // What the two frame buffers' rows hold, by buffer address (an exchange of the buffers keeps
    // each entry with its buffer; a buffer at another address matches neither).
    mutable FrameRowsHeld rows_held_[2];
};

}  // namespace gba
