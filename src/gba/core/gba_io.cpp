#include "gba/core/gba_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <unordered_set>

#include "common/env.h"
#include "gba/audio/gba_apu.h"
#include "gba/core/gba_bus.h"
#include "gba/core/mmio_capture.h"
#include "gba/ppu/gba_ppu.h"

namespace gba {

IoDiagnosticSources io_diagnostic_sources;

namespace {

// Built-in serial transfer durations [length bit 12][clock bit 1].
constexpr uint32_t kSerialCycles[2][2] = {{512, 64}, {2048, 256}};

inline bool serial_register(uint32_t offset) {
    return (offset >= 0x120 && offset <= 0x12B) || offset == 0x134 || offset == 0x135;
}
inline bool sound_register(uint32_t offset) { return offset >= 0x060 && offset <= 0x0AF; }

uint32_t diag_pc() { return io_diagnostic_sources.current_pc ? io_diagnostic_sources.current_pc() : 0; }
uint64_t diag_clock() { return io_diagnostic_sources.clock ? *io_diagnostic_sources.clock : 0; }

std::optional<uint32_t> read_dma_watch() {
    const char* text = std::getenv("VANTOR_DMA_WATCH_ADDR");
    if (!text || !*text) return std::nullopt;
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}
const std::optional<uint32_t>& immediate_dma_watch() {
    static const std::optional<uint32_t> watch = read_dma_watch();
    return watch;
}
const std::optional<uint32_t>& timed_dma_watch() {
    static const std::optional<uint32_t> watch = read_dma_watch();
    return watch;
}

inline uint32_t step_address(uint32_t address, uint32_t control, uint32_t unit, bool fixed_on_3) {
    switch (control) {
        case 0: return address + unit;
        case 1: return address - unit;
        case 2: return address;
        default: return fixed_on_3 ? address : address + unit;
    }
}

// Units in a DMA transfer: the count register, where 0 stands for the channel's maximum.
inline uint32_t dma_unit_count(uint32_t count_reg, uint32_t channel) {
    return count_reg != 0 ? count_reg : channel == 3 ? 0x10000u : 0x4000u;
}

// A unit of work RAM at an aligned offset, as the bus's own read gives it.
template <class T>
inline T load_unit(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// `bytes` bytes from work RAM at `src` into palette RAM, VRAM or OAM at `dst`, both ascending,
// as that many bytes of the bus's own unit writes leave them (each palette or OAM unit counted in
// its write count: `units` of them), when neither side wraps or leaves its memory; false (nothing
// done) otherwise.
bool copy_ram_to_video(GbaBus& own, uint32_t src, uint32_t dst, uint32_t bytes, uint32_t units) {
    const uint32_t from = src >> 24;
    if (from != 0x02 && from != 0x03) return false;
    const uint32_t size = from == 0x02 ? GbaBus::kEwramSize : GbaBus::kIwramSize;
    const uint32_t at = src & (size - 1);
    if (at + uint64_t{bytes} > size) return false;
    const uint8_t* const in = (from == 0x02 ? own.ewram : own.iwram) + at;
    switch (dst >> 24) {
        case 0x05:
        case 0x07: {
            const uint32_t off = dst & 0x3FFu;
            if (off + uint64_t{bytes} > 0x400u) return false;
            const bool oam = (dst >> 24) == 0x07;
            std::memcpy((oam ? own.oam : own.palette) + off, in, bytes);
            *(oam ? own.oam_writes : own.palette_writes) += units;
            return true;
        }
        case 0x06: {
            // A unit reaching past the 96 KB is dropped by the bus: such bursts go unit by unit.
            const uint32_t off = dst & GbaBus::kVramMask;
            if (off + uint64_t{bytes} > GbaBus::kVramSize) return false;
            std::memcpy(own.vram + off, in, bytes);
            own.note_vram_copy(off, bytes);
            return true;
        }
        default: return false;
    }
}

// One DMA burst: `count` units copied from src to dst through the bus, each address stepped by
// its control field (`fixed_src_on_3`: source control 3 keeps the source). A unit written to the
// watched address is reported as report(unit index, destination, source, value read back).
// `own`: the same bus when it is the handheld's own with no access watch (else null). Its work
// RAM is then read in place, as its reads do there, and every unit written through its own
// write, so that whatever a write to any memory does it still does; a burst ascending from work
// RAM into video memory is copied whole instead, as those writes leave it (copy_ram_to_video).
template <typename Report>
void copy_dma_units(armv4t::Bus& bus, GbaBus* own, uint32_t& src, uint32_t& dst, uint32_t count, bool is_word,
                    uint32_t src_ctl, uint32_t dst_ctl, bool fixed_src_on_3, const std::optional<uint32_t>& watch,
                    Report&& report) {
    const uint32_t unit = is_word ? 4u : 2u;
    if (own != nullptr && !watch) {
        // Ascending from work RAM into video memory: one copy (the object-memory DMA of every
        // frame).
        if (src_ctl == 0 && (dst_ctl == 0 || dst_ctl == 3) &&
            copy_ram_to_video(*own, src, dst, count * unit, count)) {
            src += count * unit;
            dst += count * unit;
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t region = src >> 24;
            const uint8_t* ram = region == 0x02   ? own->ewram + (src & (GbaBus::kEwramSize - 1))
                                 : region == 0x03 ? own->iwram + (src & (GbaBus::kIwramSize - 1))
                                                  : nullptr;
            if (is_word) {
                own->GbaBus::write32(dst, ram != nullptr ? load_unit<uint32_t>(ram) : own->GbaBus::read32(src));
            } else {
                own->GbaBus::write16(dst, ram != nullptr ? load_unit<uint16_t>(ram) : own->GbaBus::read16(src));
            }
            src = step_address(src, src_ctl, unit, fixed_src_on_3);
            dst = step_address(dst, dst_ctl, unit, false);
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (is_word) {
            bus.write32(dst, bus.read32(src));
        } else {
            bus.write16(dst, bus.read16(src));
        }
        if (watch && *watch == dst) [[unlikely]] {
            report(i, dst, src, is_word ? bus.read32(dst) : uint32_t(bus.read16(dst)));
        }
        src = step_address(src, src_ctl, unit, fixed_src_on_3);
        dst = step_address(dst, dst_ctl, unit, false);
    }
}

}  // namespace

GbaSerialDevice::~GbaSerialDevice() {
    if (owner_) {
        if (owner_->serial_device == this) {
            owner_->serial_device = nullptr;
            owner_->serial_busy = false;
            owner_->serial_countdown = 0;
        }
        owner_ = nullptr;
    }
}

void GbaSerialDevice::raise_irq() {
    if (owner_) owner_->raise_irq(Irq::serial);
}

GbaIo::~GbaIo() { attach_serial_device(nullptr); }

void GbaIo::reset() {
    if (serial_device) attach_serial_device(nullptr);
    serial_device = nullptr;
    ppu = nullptr;
    dma_bus = nullptr;
    own_bus_key = nullptr;
    own_bus = nullptr;
    apu = nullptr;
    std::memset(regs, 0, sizeof regs);
    halted = false;
    unhandled_count = 0;
    for (int i = 0; i < 4; ++i) {
        dma_transfers[i] = 0;
        dma_units[i] = 0;
        timer_reload[i] = 0;
        timer_counter[i] = 0;
        timer_control[i] = 0;
        timer_accumulator[i] = 0;
        dma_source[i] = 0;
        dma_destination[i] = 0;
    }
    serial_busy = false;
    serial_countdown = 0;
    dma_stall_cycles = 0;
    host_key_mask = 0x3FF;
    synth_key_mask = 0x3FF;
    set_reg16(kKeyinput, 0x3FF);
    regs[0x089] = 2;
}

// ---------------------------------------------------------------------------
// Reads

uint16_t GbaIo::read16_checked(uint32_t offset) {
    if (serial_device && serial_register(offset)) return serial_device->read_register(offset);
    switch (offset) {
        case kDispstat:
            if (ppu) {
                const uint16_t stored = reg16(kDispstat);
                uint16_t v = static_cast<uint16_t>(stored & 0xFFF8u);
                if (ppu->line > 159) v |= 1u;
                if (ppu->dot > 251) v |= 2u;
                if ((stored >> 8) == ppu->vcount) v |= 4u;
                return v;
            }
            break;
        case kVcount: return ppu ? ppu->vcount : 0;
        case 0x100: case 0x104: case 0x108: case 0x10C: return timer_counter[(offset - 0x100) >> 2];
        default: break;
    }
    return reg16(offset);
}

uint8_t GbaIo::read8(uint32_t offset) {
    if (serial_device && serial_register(offset)) {
        const uint16_t v = serial_device->read_register(offset & ~1u);
        return static_cast<uint8_t>((offset & 1u) ? v >> 8 : v);
    }
    if (offset > 0x3FF) {
        report_unhandled(offset, 0, false, 1);
        return 0;
    }
    switch (offset) {
        case kDispstat: return ppu ? static_cast<uint8_t>(read16_checked(kDispstat)) : regs[offset];
        case kVcount: return ppu ? static_cast<uint8_t>(ppu->vcount) : regs[offset];
        case kPostflg: return regs[offset] & 1u;
        default: return regs[offset];
    }
}

uint16_t GbaIo::read16(uint32_t offset) {
    if (serial_device && serial_register(offset)) return serial_device->read_register(offset);
    if (offset > 0x3FE) {
        report_unhandled(offset, 0, false, 2);
        return 0;
    }
    return read16_checked(offset);
}

uint32_t GbaIo::read32(uint32_t offset) {
    if (offset > 0x3FC) {
        report_unhandled(offset, 0, false, 4);
        return 0;
    }
    return static_cast<uint32_t>(read16_checked(offset)) |
           (static_cast<uint32_t>(read16_checked(offset + 2)) << 16);
}

// ---------------------------------------------------------------------------
// Writes

void GbaIo::note_reference_point(uint32_t offset, uint32_t width) {
    (void)width;
    if (!ppu) return;
    const uint32_t bg = offset < 0x030 ? 2u : 3u;
    const uint32_t base = bg == 2 ? 0x028u : 0x038u;
#if defined(VANTOR_HAVE_GBA_PPU)
    ppu->note_reference_point_write(bg, (offset - base) >= 4);
#else
    (void)base;
#endif
}

void GbaIo::write8(uint32_t offset, uint8_t value) {
    if (serial_device && serial_register(offset)) {
        const bool high = (offset & 1u) != 0;
        serial_device->write_register(offset & ~1u, static_cast<uint16_t>(high ? value << 8 : value),
                                      high ? 0xFF00u : 0x00FFu);
        return;
    }
    if (offset == 0x410) {
        mmio_capture_write(offset, value, 1);
        return;
    }
    if (offset > 0x3FF) {
        report_unhandled(offset, value, true, 1);
        return;
    }
    mmio_capture_write(offset, value, 1);
    if (apu && sound_register(offset)) {
        apu->write_register8(offset, value);
        regs[offset] = value;
        return;
    }
    write8_side_effects(offset, value);
}

void GbaIo::write8_side_effects(uint32_t offset, uint8_t value) {
    switch (offset) {
        case 0x130: case 0x131: return;  // KEYINPUT is read-only
        case 0x202: case 0x203: regs[offset] = static_cast<uint8_t>(regs[offset] & ~value); return;
        case kPostflg: regs[offset] = value & 1u; return;
        case kHaltcnt:
            halted = true;
            regs[offset] = value;
            return;
        default: break;
    }
    regs[offset] = value;
    if ((offset >= 0x028 && offset <= 0x02F) || (offset >= 0x038 && offset <= 0x03F)) note_reference_point(offset, 1);
}

void GbaIo::write16(uint32_t offset, uint16_t value, bool capture) {
    if (serial_device && serial_register(offset)) {
        serial_device->write_register(offset, value, 0xFFFF);
        return;
    }
    if (offset > 0x3FE) {
        report_unhandled(offset, value, true, 2);
        return;
    }
    if (capture) mmio_capture_write(offset, value, 2);
    if (apu && sound_register(offset)) {
        apu->write_register16(offset, value);
        set_reg16(offset, offset == kSoundcntH ? static_cast<uint16_t>(value & 0x77FFu) : value);
        return;
    }
    write16_side_effects(offset, value);
}

void GbaIo::write16_side_effects(uint32_t offset, uint16_t value) {
    switch (offset) {
        case kDispstat:
            set_reg16(offset, static_cast<uint16_t>((value & 0xFFF8u) | (reg16(offset) & 7u)));
            return;
        case kVcount: return;
        case kSoundcntH: set_reg16(offset, static_cast<uint16_t>(value & 0x77FFu)); return;
        case 0x0BA: case 0x0C6: case 0x0D2: case 0x0DE: {
            const uint16_t old = reg16(offset);
            set_reg16(offset, value);
            dma_latch((offset - 0x0BA) / 12, old, value);
            return;
        }
        case 0x100: case 0x104: case 0x108: case 0x10C:
            timer_reload[(offset - 0x100) >> 2] = value;
            set_reg16(offset, value);
            return;
        case 0x102: case 0x106: case 0x10A: case 0x10E: {
            const uint32_t t = (offset - 0x102) >> 2;
            const uint16_t old = timer_control[t];
            timer_control[t] = value;
            ++timer_control_writes;
            set_reg16(offset, value);
            if (!(old & 0x80u) && (value & 0x80u)) {
                timer_counter[t] = timer_reload[t];
                timer_accumulator[t] = 0;
                set_reg16(0x100 + 4 * t, timer_reload[t]);
            }
            return;
        }
        case kSiocnt: {
            const uint16_t old = reg16(offset);
            set_reg16(offset, value);
            serial_start(old, value);
            return;
        }
        case kKeyinput: return;
        case kIf: set_reg16(offset, static_cast<uint16_t>(reg16(offset) & ~value)); return;
        default: break;
    }
    set_reg16(offset, value);
    if ((offset >= 0x028 && offset <= 0x02E) || (offset >= 0x038 && offset <= 0x03E)) note_reference_point(offset, 2);
}

void GbaIo::write32(uint32_t offset, uint32_t value) {
    if (offset > 0x3FC) {
        report_unhandled(offset, value, true, 4);
        return;
    }
    mmio_capture_write(offset, value, 4);
    if (apu && sound_register(offset)) {
        apu->write_register32(offset, value);
        uint32_t stored = value;
        if (offset == 0x080) stored = (value & 0x0000FFFFu) | (value & 0x77FF0000u);
        set_reg32(offset, stored);
        return;
    }
    write16(offset, static_cast<uint16_t>(value), false);
    write16(offset + 2, static_cast<uint16_t>(value >> 16), false);
}

// ---------------------------------------------------------------------------
// Keypad and diagnostics

void GbaIo::set_keypad_mask(uint16_t mask) {
    host_key_mask = mask & 0x3FFu;
    set_reg16(kKeyinput, static_cast<uint16_t>(host_key_mask & synth_key_mask));
}

void GbaIo::set_synth_keypad_mask(uint16_t mask) {
    synth_key_mask = mask & 0x3FFu;
    set_reg16(kKeyinput, static_cast<uint16_t>(synth_key_mask & host_key_mask));
}

void GbaIo::report_unhandled(uint32_t offset, uint32_t value, bool is_write, uint32_t width) {
    ++unhandled_count;
    static const bool warnings = vantor::env::on("VANTOR_VERBOSE_IO_WARNINGS");
    if (!warnings) return;
    static std::unordered_set<uint64_t> seen;
    static bool suppressed = false;
    if (suppressed) return;
    const uint64_t key = (static_cast<uint64_t>(offset) << 16) | (width << 8) | (is_write ? 1u : 0u);
    if (seen.count(key)) return;
    if (seen.size() >= 64) {
        suppressed = true;
        std::fprintf(stderr,
                     "[gba:io] further unhandled-I/O warnings suppressed; the aggregate io_unhandled counter "
                     "remains available\n");
        return;
    }
    seen.insert(key);
    std::fprintf(stderr, "[gba:io] unhandled %s%u @ 0x%08x = 0x%x pc=0x%08x cycles=%llu\n", is_write ? "W" : "R",
                 width, 0x04000000u + offset, is_write ? value : 0u, diag_pc(),
                 static_cast<unsigned long long>(diag_clock()));
}

// ---------------------------------------------------------------------------
// Timers

// One timer's share of a step: `ovf` counts the overflows of the timers before it (a count-up
// timer takes its ticks from the one below).
void GbaIo::step_timer(uint32_t t, uint32_t cycles, uint32_t ovf[4]) {
    const uint16_t ctl = timer_control[t];
    if (!(ctl & 0x80u)) return;
    uint64_t ticks;
    if (t > 0 && (ctl & 0x04u)) {
        ticks = ovf[t - 1];
    } else {
        const uint32_t shift = kTimerPeriodShifts[ctl & 3u];
        const uint64_t sum = static_cast<uint64_t>(timer_accumulator[t]) + cycles;
        timer_accumulator[t] = static_cast<uint32_t>(sum & ((uint64_t{1} << shift) - 1));
        ticks = sum >> shift;
    }
    if (ticks == 0) return;
    uint32_t counter = timer_counter[t];
    while (ticks) {
        const uint32_t room = 0x10000u - counter;
        if (ticks < room) {
            counter += static_cast<uint32_t>(ticks);
            break;
        }
        counter = timer_reload[t];
        ticks -= room;
        ++ovf[t];
        if (ctl & 0x40u) raise_irq(static_cast<uint16_t>(Irq::timer0 << t));
        if (t < 2 && apu) {
            timer_counter[t] = static_cast<uint16_t>(counter);
            timer_overflow_sound(t);
        }
    }
    timer_counter[t] = static_cast<uint16_t>(counter);
    set_reg16(kTimerBase + 4 * t, timer_counter[t]);
}

void GbaIo::advance_timers_through_overflow(uint32_t cycles) {
    uint32_t ovf[4] = {0, 0, 0, 0};
    for (uint32_t t = 0; t < 4; ++t) step_timer(t, cycles, ovf);
}

// Timer t's one overflow in a step of `cycles`, as step_timer makes it: its interrupt, its reload,
// its sound (timers 0 and 1). When a timer's control was written since `writes` (the sound's DMA
// may), the timers above step as the control words now stand, and the answer is true.
[[gnu::always_inline]] inline bool GbaIo::overflow_once(uint32_t t, uint32_t cycles, uint32_t writes) {
    const uint16_t reload = timer_reload[t];
    if (timer_control[t] & 0x40u) raise_irq(static_cast<uint16_t>(Irq::timer0 << t));
    timer_counter[t] = reload;
    if (t < 2 && apu) timer_overflow_sound(t);
    timer_counter[t] = reload;
    set_reg16(kTimerBase + 4 * t, reload);
    if (timer_control_writes == writes) return false;
    uint32_t ovf[4] = {0, 0, 0, 0};
    ovf[t] = 1;
    for (uint32_t above = t + 1; above < 4; ++above) step_timer(above, cycles, ovf);
    return true;
}

// The timers above u after u overflowed once in a step of `cycles`, with the control words the
// memo was made of: as step_timer steps them, where a prescaled timer cannot reach its overflow
// (u alone does at the memo's answer) and a count-up takes the one overflow of the timer below,
// if it had one.
[[gnu::always_inline]] inline void GbaIo::step_timers_above(uint32_t u, uint32_t cycles, uint32_t writes) {
    const TimerEventMemo& m = timer_memo;
    // The count-ups right above u, in order: each takes one tick from the overflow below it, and
    // overflows in turn when it stood at 0xFFFF.
    const uint32_t count_ups = m.enabled & ~m.prescaled;
    for (uint32_t t = u + 1; t < 4 && ((count_ups >> t) & 1u) != 0; ++t) {
        if (timer_counter[t] != 0xFFFFu) {
            timer_counter[t] = static_cast<uint16_t>(timer_counter[t] + 1u);
            set_reg16(kTimerBase + 4 * t, timer_counter[t]);
            break;
        }
        if (overflow_once(t, cycles, writes)) return;
    }
    // Then the prescaled timers above u (all of them lie above those count-ups), each short of its
    // overflow.
    for (uint32_t bits = m.prescaled & ~((2u << u) - 1u); bits != 0; bits &= bits - 1) {
        step_prescaled_short(static_cast<uint32_t>(std::countr_zero(bits)), cycles);
    }
}

// The step of exactly the remembered answer when one prescaled timer overflows alone in it (the
// memo's `single`, u): the timers below it only count, it reloads once, then the timers above it
// step as usual (they count, or take its overflow when they count up). The same order of effects
// as advance_timers_through_overflow: the timers below first, then the overflow's interrupt and
// sound, then its counter, then the timers above. A sound that writes a timer's control (its DMA
// may) drops the memo: the next query finds the answer again.
void GbaIo::advance_timers_onto_overflow(uint32_t cycles) {
    TimerEventMemo& m = timer_memo;
    const uint32_t u = m.single;
    const uint32_t elapsed = m.answered;
    for (uint32_t bits = m.prescaled & ((1u << u) - 1u); bits != 0; bits &= bits - 1) {
        step_prescaled_short(static_cast<uint32_t>(std::countr_zero(bits)), cycles);
    }
    const uint16_t ctl = timer_control[u];
    const uint16_t reload = timer_reload[u];
    const uint32_t writes = timer_control_writes;
    timer_accumulator[u] = 0;  // the step ends on a prescaler period
    if (overflow_once(u, cycles, writes)) {
        m.valid = false;
        return;
    }
    if ((m.enabled >> (u + 1)) != 0) step_timers_above(u, cycles, writes);
    if (timer_control_writes != writes) {
        m.valid = false;
        return;
    }
    // The control words and the prescaled set are those remembered; every prescaled timer but u
    // stands `elapsed` nearer its overflow.
    carry_memo(u, (0x10000u - reload) << kTimerPeriodShifts[ctl & 3u], elapsed);
}

void GbaIo::carry_memo(uint32_t u, uint32_t left_u, uint32_t elapsed) {
    TimerEventMemo& m = timer_memo;
    if constexpr (std::endian::native == std::endian::little) {
        // The words from the live counters and accumulators one timer at a time, as they were just
        // stored: a wide load of fresh narrow stores waits until they have left the store buffer
        // (the volatile reads keep the compiler from merging them into one).
        const volatile uint16_t* counter = timer_counter;
        const volatile uint32_t* acc = timer_accumulator;
        m.counter = uint64_t{counter[0]} | uint64_t{counter[1]} << 16 | uint64_t{counter[2]} << 32 |
                    uint64_t{counter[3]} << 48;
        m.accumulator[0] = uint64_t{acc[0]} | uint64_t{acc[1]} << 32;
        m.accumulator[1] = uint64_t{acc[2]} | uint64_t{acc[3]} << 32;
    } else {
        std::memcpy(&m.counter, timer_counter, sizeof m.counter);
        std::memcpy(m.accumulator, timer_accumulator, sizeof m.accumulator);
    }
    ++m.generation;
    m.left[u] = left_u;
    // The answer as remember_distances(true) makes it, in the same pass: the least distance, and
    // the timer at it when no other shares it (the order of the timers makes no difference).
    uint32_t best = left_u, first = u;
    bool tie = false;
    for (uint32_t bits = m.prescaled & ~(1u << u); bits != 0; bits &= bits - 1) {
        const uint32_t t = static_cast<uint32_t>(std::countr_zero(bits));
        const uint32_t left = m.left[t] -= elapsed;
        if (left < best) {
            best = left;
            first = t;
            tie = false;
        } else if (left == best) {
            tie = true;
        }
    }
    m.cycles = m.answered = best;
    m.single = static_cast<uint8_t>(tie ? 4u : first);
}

void GbaIo::timer_overflow_sound(uint32_t t) {
    const uint16_t h = reg16(kSoundcntH);
    const bool drives_a = ((h >> 10) & 1u) == t;
    const bool drives_b = ((h >> 14) & 1u) == t;
    const bool want_a = drives_a && apu->fifo_wants_data(0);
    const bool want_b = drives_b && apu->fifo_wants_data(1);
    apu->on_timer_overflow(t);
    // run_fifo_dma's own test of the channel first, inline: a FIFO the timer feeds with no channel
    // armed behind it asks on every overflow.
    if (want_a && fifo_dma_armed(1)) run_fifo_dma(1);
    if (want_b && fifo_dma_armed(2)) run_fifo_dma(2);
}

namespace {

// The overflow (counted from 0) of the timer playing `f` at which the FIFO first asks for data
// (fewer than 4 words before the overflow plays its byte). Each overflow plays the next byte; it
// takes a new word first when none is left of the current one, so the words go at overflows
// bytes_remaining, bytes_remaining + 4, ...; after count - 3 of them, 3 remain.
uint64_t first_refill(const GbaApu::DirectSoundFifo& f) {
    if (f.count < 4) return 0;
    return uint64_t{f.bytes_remaining} + 4u * (f.count - 4u) + 1u;
}

}  // namespace

// A horizon that far or beyond stands as this (the loops then stop there, where the timers'
// usual step finds it quiet, and ask again): it keeps falling as the timers step.
constexpr uint64_t kFarHorizon = 0x40000000u;

GbaIo::QuietRun GbaIo::quiet_run_single(uint32_t raw) const {
    const QuietMemo& qm = quiet_memo;
    if (qm.generation == timer_memo.generation) {
        uint64_t keys[3];
        quiet_keys(keys);
        if (((keys[0] ^ qm.reloads) | (keys[1] ^ qm.sound) | (keys[2] ^ qm.fifos)) == 0) {
            QuietRun q = qm.q;
            if (q.timer < 4) {
                q.first = raw;
                q.horizon -= qm.at - raw;
            } else {
                q.horizon = raw;
            }
            return q;
        }
    }
    const QuietRun q = quiet_run_from_state();
    remember_quiet(q);
    return q;
}

void GbaIo::quiet_keys(uint64_t out[3]) const {
    std::memcpy(&out[0], timer_reload, sizeof out[0]);
    out[1] = uint64_t{reg16(kSoundcntH)} | uint64_t{reg16(kDmaBase + 12 + 10)} << 16 |
             uint64_t{reg16(kDmaBase + 24 + 10)} << 32;
    out[2] = apu ? (uint64_t{1} << 32 | uint64_t{apu->fifo_a.count} | uint64_t{apu->fifo_a.bytes_remaining} << 8 |
                    uint64_t{apu->fifo_b.count} << 16 | uint64_t{apu->fifo_b.bytes_remaining} << 24)
                 : 0;
}

void GbaIo::remember_quiet(const QuietRun& q) const {
    uint64_t keys[3];
    quiet_keys(keys);
    quiet_memo.generation = timer_memo.generation;
    quiet_memo.reloads = keys[0];
    quiet_memo.sound = keys[1];
    quiet_memo.fifos = keys[2];
    quiet_memo.at = timer_memo.cycles;
    quiet_memo.q = q;
}

GbaIo::QuietRun GbaIo::quiet_run_from_state() const {
    QuietRun q;
    q.horizon = timer_memo.cycles;  // the answer just asked for
    const TimerEventMemo& m = timer_memo;
    const uint32_t u = m.single;
    const uint16_t ctl = timer_control[u];
    if (ctl & 0x40u) return q;
    const uint64_t period = uint64_t{0x10000u - timer_reload[u]} << kTimerPeriodShifts[ctl & 3u];
    // The first overflow from the next that is loud: a count-up right above it overflowing, a FIFO
    // it plays asking a DMA channel armed for it.
    uint64_t loud = ~uint64_t{0};
    const uint32_t up = u + 1;
    if (up < 4 && ((m.enabled & ~m.prescaled) >> up) & 1u) loud = 0xFFFFu - timer_counter[up];
    if (u < 2 && apu) {
        const uint16_t h = reg16(kSoundcntH);
        if (((h >> 10) & 1u) == u && fifo_dma_armed(1)) loud = std::min(loud, first_refill(apu->fifo_a));
        if (((h >> 14) & 1u) == u && fifo_dma_armed(2)) loud = std::min(loud, first_refill(apu->fifo_b));
    }
    if (loud == 0) return q;
    uint64_t horizon = loud == ~uint64_t{0} ? loud : q.horizon + loud * period;
    // Every other prescaled timer stands further than u from its overflow (u overflows alone).
    const uint32_t elapsed = m.answered - m.cycles;
    for (uint32_t bits = m.prescaled & ~(1u << u); bits != 0; bits &= bits - 1) {
        horizon = std::min<uint64_t>(horizon, m.left[std::countr_zero(bits)] - elapsed);
    }
    q.first = q.horizon;
    q.period = static_cast<uint32_t>(period);
    q.timer = static_cast<uint8_t>(u);
    q.horizon = static_cast<uint32_t>(std::min(horizon, kFarHorizon));
    return q;
}

void GbaIo::advance_timers_and_sound(uint32_t cycles, const QuietRun& q, GbaApu& sound) {
    if (q.timer >= 4 || cycles < q.first) {
        sound.advance(cycles);
        advance_timers_after_query(cycles);
        return;
    }
    if (cycles < q.horizon) {
        advance_quiet_overflows(cycles, q, sound);
        return;
    }
    // The last quiet overflow short of the loud event, then that event as a usual step.
    const uint32_t last = q.first + (q.horizon - 1 - q.first) / q.period * q.period;
    advance_quiet_overflows(last, q, sound);
    sound.advance(cycles - last);
    advance_timers_after_query(cycles - last);
}

// Between the overflows nothing reads the timers and the sound unit reads none of them, so the
// timers take the whole step at once: u's overflows reload it (its counter then counts the rest
// of the step), the count-up right above it takes one tick from each (none overflows it), every
// other prescaled timer steps short of its overflow. The sound unit alone goes from overflow to
// overflow, playing each (no FIFO asks for a DMA at them).
void GbaIo::advance_quiet_overflows(uint32_t cycles, const QuietRun& q, GbaApu& sound) {
    const uint32_t u = q.timer;
    // The overflows inside and the cycles after the last (most steps pass one: no division).
    const uint32_t past = cycles - q.first;
    const uint32_t overflows = past < q.period ? 1 : past / q.period + 1;
    const uint32_t rest = past < q.period ? past : past % q.period;
    if (u < 2 && apu && (sound.direct.a_timer == u || sound.direct.b_timer == u)) {
        sound.play_timer_overflows(u, q.first, q.period, overflows, rest);
    } else {
        sound.advance(cycles);
    }
    const TimerEventMemo& m = timer_memo;
    for (uint32_t bits = m.prescaled & ~(1u << u); bits != 0; bits &= bits - 1) {
        step_prescaled_short(static_cast<uint32_t>(std::countr_zero(bits)), cycles);
    }
    const uint32_t up = u + 1;
    if (up < 4 && ((m.enabled & ~m.prescaled) >> up) & 1u) {
        timer_counter[up] = static_cast<uint16_t>(timer_counter[up] + overflows);
        set_reg16(kTimerBase + 4 * up, timer_counter[up]);
    }
    const uint32_t shift = kTimerPeriodShifts[timer_control[u] & 3u];
    timer_accumulator[u] = rest & ((1u << shift) - 1u);
    timer_counter[u] = static_cast<uint16_t>(timer_reload[u] + (rest >> shift));
    set_reg16(kTimerBase + 4 * u, timer_counter[u]);
    // The answer for the state now, and the quiet run left of q: the same loud event, the next
    // overflow a period after the last (quiet when short of that event).
    carry_memo(u, q.period - rest, m.answered - m.cycles + cycles);
    QuietRun left;
    const uint32_t horizon = q.horizon - cycles;
    if (q.period - rest < horizon) {
        left = {q.period - rest, q.period, horizon, static_cast<uint8_t>(u)};
    } else {
        left.horizon = timer_memo.cycles;
    }
    remember_quiet(left);
}

uint32_t GbaIo::timer_event_from_state() const {
    uint32_t* left = timer_memo.left;
    for (uint32_t t = 0; t < 4; ++t) left[t] = 0xFFFFFFFFu;
    bool exact = true;
    for (uint32_t t = 0; t < 4; ++t) {
        const uint16_t ctl = timer_control[t];
        if (!(ctl & 0x80u)) continue;
        if (t > 0 && (ctl & 0x04u)) continue;
        const uint32_t shift = kTimerPeriodShifts[ctl & 3u];
        const uint64_t need = static_cast<uint64_t>(0x10000u - timer_counter[t]) << shift;
        if ((timer_accumulator[t] >> shift) != 0) exact = false;
        left[t] = static_cast<uint32_t>(need > timer_accumulator[t] ? need - timer_accumulator[t] : 1);
    }
    timer_memo.remember(*this, 0);
    return remember_distances(exact);
}

uint32_t GbaIo::remember_distances(bool exact) const {
    const uint32_t* left = timer_memo.left;
    uint32_t best = 0xFFFFFFFFu, first = 4;
    bool tie = false;
    for (uint32_t bits = timer_memo.prescaled; bits != 0; bits &= bits - 1) {
        const uint32_t t = static_cast<uint32_t>(std::countr_zero(bits));
        if (left[t] < best) {
            best = left[t];
            first = t;
            tie = false;
        } else if (left[t] == best) {
            tie = true;
        }
    }
    timer_memo.cycles = timer_memo.answered = best;
    timer_memo.single = static_cast<uint8_t>(exact && !tie ? first : 4);
    return best;
}

// ---------------------------------------------------------------------------
// DMA

void GbaIo::dma_latch(uint32_t c, uint16_t old_cnt, uint16_t new_cnt) {
    if (!(new_cnt & 0x8000u) || (old_cnt & 0x8000u)) return;
    const uint32_t base = kDmaBase + 12 * c;
    dma_source[c] = reg32(base) & 0x0FFFFFFFu;
    dma_destination[c] = reg32(base + 4);
    if (((new_cnt >> 12) & 3u) == 0) run_dma(c);
}

uint32_t GbaIo::dma_cycles(uint32_t source, uint32_t destination, bool is_word, uint32_t count) const {
    if (!dma_bus || count == 0) return 0;
    if (!dma_bus->custom_access_cycles()) return 2 * count + 2;
    const uint8_t w = is_word ? 4 : 2;
    const uint32_t n = dma_bus->access_cycles(source, w, false) + dma_bus->access_cycles(destination, w, false);
    const uint32_t s = dma_bus->access_cycles(source, w, true) + dma_bus->access_cycles(destination, w, true);
    return n + 2 + (count - 1) * s;
}

void GbaIo::infer_eeprom(uint32_t channel, uint32_t destination, uint32_t count) {
    if (channel != 3 || (destination >> 24) != 0x0D) return;
    auto* bus = dynamic_cast<GbaBus*>(dma_bus);
    if (!bus) return;
    if (bus->backup.infer_eeprom_size(count)) {
        std::fprintf(stderr, "[vantor:save] EEPROM part taken from the game's requests: %s (%u-bit request, %zu bytes)\n",
                     bus->backup.eeprom_size == 512 ? "4 Kbit" : "64 Kbit", count,
                     static_cast<size_t>(bus->backup.eeprom_size));
    }
}

void GbaIo::run_dma(uint32_t c) {
    if (!dma_bus || c > 3) return;
    const uint32_t base = kDmaBase + 12 * c;
    const uint16_t cnt = reg16(base + 10);
    const bool is_word = (cnt & 0x0400u) != 0;
    const uint32_t unit = is_word ? 4u : 2u;
    const uint32_t start_src = reg32(base) & 0x0FFFFFFFu & ~(unit - 1);
    const uint32_t start_dst = reg32(base + 4) & 0x0FFFFFFFu & ~(unit - 1);
    const uint32_t count = dma_unit_count(reg16(base + 8), c);
    ++dma_transfers[c];
    dma_units[c] += count;
    infer_eeprom(c, start_dst, count);
    const uint32_t src_ctl = (cnt >> 7) & 3u, dst_ctl = (cnt >> 5) & 3u;
    uint32_t src = start_src, dst = start_dst;
    copy_dma_units(*dma_bus, fifo_dma_bus_is_own() ? own_bus : nullptr, src, dst, count, is_word, src_ctl, dst_ctl,
                   false, immediate_dma_watch(),
                   [&](uint32_t i, uint32_t at, uint32_t from, uint32_t back) {
                       std::fprintf(stderr,
                                    "[dma-watch] ch=%d dad=0x%08X (hit 0x%08X) src=0x%08X val=0x%08X size=%u "
                                    "word=%u/%u cnt_h=0x%04X\n",
                                    static_cast<int>(c), start_dst, at, from, back, unit, i, count, cnt);
                   });
    dma_stall_cycles += dma_cycles(start_src, start_dst, is_word, count);
    if (!(cnt & 0x0200u)) set_reg16(base + 10, static_cast<uint16_t>(reg16(base + 10) & 0x7FFFu));
    if (cnt & 0x4000u) raise_irq(static_cast<uint16_t>(Irq::dma0 << c));
}

void GbaIo::trigger_dma_channels(uint32_t timing) {
    if (!dma_bus) return;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t base = kDmaBase + 12 * c;
        const uint16_t cnt = reg16(base + 10);
        if (!(cnt & 0x8000u) || ((cnt >> 12) & 3u) != timing) continue;
        const bool is_word = (cnt & 0x0400u) != 0;
        const uint32_t unit = is_word ? 4u : 2u;
        const uint32_t count = dma_unit_count(reg16(base + 8), c);
        uint32_t src = dma_source[c] & ~(unit - 1);
        uint32_t dst = dma_destination[c] & ~(unit - 1);
        infer_eeprom(c, dst, count);
        dma_stall_cycles += dma_cycles(src, dst, is_word, count);
        const uint32_t src_ctl = (cnt >> 7) & 3u, dst_ctl = (cnt >> 5) & 3u;
        copy_dma_units(*dma_bus, fifo_dma_bus_is_own() ? own_bus : nullptr, src, dst, count, is_word, src_ctl,
                       dst_ctl, true, timed_dma_watch(),
                       [&](uint32_t i, uint32_t at, uint32_t from, uint32_t back) {
                           std::fprintf(stderr,
                                        "[dma-watch:timed] mode=%d ch=%d dad=0x%08X src=0x%08X val=0x%08X size=%u "
                                        "word=%u/%u cnt_h=0x%04X\n",
                                        static_cast<int>(timing), static_cast<int>(c), at, from, back, unit, i,
                                        count, cnt);
                       });
        ++dma_transfers[c];
        dma_units[c] += count;
        dma_source[c] = src;
        if (cnt & 0x0200u) {
            dma_destination[c] = dst_ctl == 3 ? (reg32(base + 4) & 0x0FFFFFFFu) : dst;
        } else {
            dma_destination[c] = dst;
            set_reg16(base + 10, static_cast<uint16_t>(reg16(base + 10) & 0x7FFFu));
        }
        if (cnt & 0x4000u) raise_irq(static_cast<uint16_t>(Irq::dma0 << c));
    }
}

void GbaIo::run_fifo_dma(uint32_t c) {
    if (!dma_bus || (c != 1 && c != 2) || !fifo_dma_armed(c)) return;
    const uint32_t base = kDmaBase + 12 * c;
    const uint16_t cnt = reg16(base + 10);
    uint32_t src = (dma_source[c] ? dma_source[c] : (reg32(base) & 0x0FFFFFFFu)) & ~3u;
    const uint32_t dst = (dma_destination[c] ? dma_destination[c] : reg32(base + 4)) & ~3u;
    ++dma_transfers[c];
    dma_units[c] += 4;
    dma_stall_cycles += dma_cycles(src, dst, true, 4);
    const uint32_t src_ctl = (cnt >> 7) & 3u;
    // Into a FIFO's own register through the handheld's own bus with no access watch: the bus's
    // write would come straight back to write32 here (no memory-control or wait-state register
    // lies in the way), so the words go there directly.
    if ((dst == 0x040000A0u || dst == 0x040000A4u) && apu && fifo_dma_bus_is_own()) {
        // As write32 does for a FIFO register: capture, push, store.
        const uint32_t offset = dst - 0x04000000u;
        GbaApu::DirectSoundFifo& fifo = offset == 0xA0 ? apu->fifo_a : apu->fifo_b;
        const bool capture = mmio_capture_enabled();  // the switch stands for the burst
        for (int i = 0; i < 4; ++i) {
            const uint32_t word = own_bus->GbaBus::read32(src);
            if (capture) mmio_capture_write(offset, word, 4);
            apu->push_fifo(fifo, word);
            set_reg32(offset, word);
            if (src_ctl == 1) {
                src -= 4;
            } else if (src_ctl != 2) {
                src += 4;
            }
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            dma_bus->write32(dst, dma_bus->read32(src));
            if (src_ctl == 1) {
                src -= 4;
            } else if (src_ctl != 2) {
                src += 4;
            }
        }
    }
    dma_source[c] = src;
    dma_destination[c] = dst;
    if (cnt & 0x4000u) raise_irq(static_cast<uint16_t>(Irq::dma0 << c));
}

bool GbaIo::fifo_dma_bus_is_own() {
    if (dma_bus != own_bus_key) {
        own_bus_key = dma_bus;
        auto* bus = dynamic_cast<GbaBus*>(dma_bus);
        own_bus = bus && typeid(*bus) == typeid(GbaBus) && &bus->io == this ? bus : nullptr;
    }
    return own_bus && own_bus->access_watch == nullptr;
}


// ---------------------------------------------------------------------------
// Serial link

void GbaIo::attach_serial_device(GbaSerialDevice* device) {
    if (device == serial_device) return;
    if (device && device->owner_) throw std::logic_error("serial device already belongs to a GBA");
    if (serial_device) {
        GbaSerialDevice* old = serial_device;
        serial_device = nullptr;
        old->owner_ = nullptr;
        old->on_attach_changed();
    }
    serial_busy = false;
    serial_countdown = 0;
    if (device) {
        serial_device = device;
        device->owner_ = this;
        device->on_attach_changed();
    }
}

void GbaIo::serial_start(uint16_t old_cnt, uint16_t new_cnt) {
    if ((old_cnt & 0x80u) || !(new_cnt & 0x80u) || !(new_cnt & 1u) || serial_busy) return;
    serial_busy = true;
    serial_countdown = kSerialCycles[(new_cnt >> 12) & 1u][(new_cnt >> 1) & 1u];
}

void GbaIo::advance_serial_active(uint32_t cycles) {
    if (serial_device) {
        serial_device->advance(cycles);
        return;
    }
    if (cycles < serial_countdown) {
        serial_countdown -= cycles;
        return;
    }
    serial_busy = false;
    serial_countdown = 0;
    set_reg32(kSiodata32, 0xFFFFFFFFu);
    const uint16_t cnt = static_cast<uint16_t>(reg16(kSiocnt) & ~0x80u);
    set_reg16(kSiocnt, cnt);
    if (cnt & 0x4000u) raise_irq(Irq::serial);
}

uint32_t GbaIo::serial_event_active() const {
    if (serial_device) return serial_device->cycles_to_event();
    return serial_countdown ? serial_countdown : 1u;
}

}  // namespace gba
