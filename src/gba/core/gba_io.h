// The handheld's I/O page (guest 0x04000000-0x040003FF): register file, live
// registers composed from other devices, interrupts, halt, keypad, the four
// timers, the four DMA channels and the serial link.
//
// Offsets are relative to 0x04000000. The block takes no locks; everything
// runs on the emulation thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/core/gba_serial.h"

struct SnapshotCursor;

namespace armv4t {
class Bus;
}

namespace gba {

class GbaPpu;
class GbaApu;
class GbaBus;

// Interrupt bits of IE and IF.
namespace Irq {
constexpr uint16_t vblank = 1u << 0;
constexpr uint16_t hblank = 1u << 1;
constexpr uint16_t vcount = 1u << 2;
constexpr uint16_t timer0 = 1u << 3;
constexpr uint16_t serial = 1u << 7;
constexpr uint16_t dma0 = 1u << 8;
}  // namespace Irq

// Where the diagnostics of the I/O block take the guest pc and the master
// clock from. The runtime (which the hardware model does not link) fills it.
struct IoDiagnosticSources {
    uint32_t (*current_pc)() = nullptr;
    const uint64_t* clock = nullptr;
};
extern IoDiagnosticSources io_diagnostic_sources;

class GbaIo {
public:
    static constexpr uint32_t kSize = 0x400;
    // Register offsets used by the block itself.
    static constexpr uint32_t kDispcnt = 0x000;
    static constexpr uint32_t kDispstat = 0x004;
    static constexpr uint32_t kVcount = 0x006;
    static constexpr uint32_t kSoundcntH = 0x082;
    static constexpr uint32_t kSoundbias = 0x088;
    static constexpr uint32_t kDmaBase = 0x0B0;
    static constexpr uint32_t kTimerBase = 0x100;
    static constexpr uint32_t kSiodata32 = 0x120;
    static constexpr uint32_t kSiocnt = 0x128;
    static constexpr uint32_t kKeyinput = 0x130;
    static constexpr uint32_t kKeycnt = 0x132;
    static constexpr uint32_t kIe = 0x200;
    static constexpr uint32_t kIf = 0x202;
    static constexpr uint32_t kWaitcnt = 0x204;
    static constexpr uint32_t kIme = 0x208;
    static constexpr uint32_t kPostflg = 0x300;
    static constexpr uint32_t kHaltcnt = 0x301;
    static constexpr size_t kStateSize = 1169;

    GbaIo() { reset(); }
    ~GbaIo();
    GbaIo(const GbaIo&) = delete;
    GbaIo& operator=(const GbaIo&) = delete;

    // Zeroes every member (pointers included); KEYINPUT and both key masks
    // 0x3FF, SOUNDBIAS 0x0200.
    void reset();

    uint8_t read8(uint32_t offset);
    uint16_t read16(uint32_t offset);
    uint32_t read32(uint32_t offset);
    void write8(uint32_t offset, uint8_t value);
    void write16(uint32_t offset, uint16_t value, bool capture = true);
    void write32(uint32_t offset, uint32_t value);

    // --- interrupts ---
    void raise_irq(uint16_t bits) { set_reg16(kIf, static_cast<uint16_t>(reg16(kIf) | bits)); }
    bool irq_pending() const { return (reg16(kIe) & reg16(kIf)) != 0 && (regs[kIme] & 1u) != 0; }
    uint16_t ie() const { return reg16(kIe); }
    uint16_t if_flags() const { return reg16(kIf); }
    uint32_t ime() const { return regs[kIme] & 1u; }
    uint16_t dispstat() const { return reg16(kDispstat); }

    // --- keypad (active low, ten bits) ---
    void set_keypad_mask(uint16_t mask);
    void set_synth_keypad_mask(uint16_t mask);

    void report_unhandled(uint32_t offset, uint32_t value, bool is_write, uint32_t width);

    // --- timers ---
    // Steps the four timers by `cycles`: overflows reload, raise their interrupts, clock the
    // count-ups and the sound FIFOs.
    // The remembered answer is tried first: it matches only the control words it came from, so
    // with no timer running it holds no prescaled timer and no overflow, and the step short of an
    // overflow changes nothing.
    void advance_timers(uint32_t cycles) {
        if (cycles != 0 && cycles <= timer_memo.cycles && timer_memo.matches(*this)) {
            advance_timers_after_query(cycles);
        } else if (timers_running()) {
            advance_timers_through_overflow(cycles);
        }
    }
    // advance_timers right after cycles_to_timer_event, or after a step short of the overflow, with
    // nothing between that writes the timers: the remembered answer then matches by construction
    // (the device catch-up's slice loop asks before every step or counts the answer down).
    void advance_timers_after_query(uint32_t cycles) {
        if (cycles != 0 && cycles < timer_memo.cycles) {
            advance_timers_short_of_overflow(cycles);
        } else if (cycles == timer_memo.cycles && timer_memo.single < 4) {
            advance_timers_onto_overflow(cycles);
        } else if (timers_running()) {
            advance_timers_through_overflow(cycles);
        }
    }
    // Prescaler periods 1, 64, 256 and 1024 cycles as shifts.
    static constexpr uint8_t kTimerPeriodShifts[4] = {0, 6, 8, 10};
    // Cycles to the first overflow of a prescaled timer (0xFFFFFFFF: none runs on its prescaler).
    // The answer is remembered with no timer running too (0xFFFFFFFF).
    uint32_t cycles_to_timer_event() const {
        if (timer_memo.matches(*this)) return timer_memo.cycles;
        return timer_event_from_state();
    }
    // The overflows of one prescaled timer that change nothing but the timers' counters and the
    // sound FIFOs it plays: no interrupt (its own, or a count-up's above it overflowing), no sound
    // DMA (a FIFO it plays asking for data with a channel armed), no other prescaled timer
    // overflowing first. Such an overflow is still a device event for the runtime (it changes
    // what the timer registers and the sound unit read), but the device loops may run the timers
    // and the sound unit across it in one step (advance_quiet_overflows), counting it as an event.
    struct QuietRun {
        uint32_t first = 0xFFFFFFFFu;  // cycles to the timer's next overflow (the timers' event)
        uint32_t period = 0;           // cycles between its overflows
        // Cycles to the first timer event that is not such an overflow (0xFFFFFFFF: none); with
        // no quiet overflow (`timer` 4) the timers' event itself.
        uint32_t horizon = 0xFFFFFFFFu;
        uint8_t timer = 4;  // 4: no quiet overflow before `horizon`
    };
    // The quiet overflows from the current state (the timers' answer remembered on the way).
    QuietRun quiet_run() const {
        const uint32_t raw = cycles_to_timer_event();
        if (timer_memo.single >= 4) {  // no timer overflows alone and on its prescaler
            QuietRun q;
            q.horizon = raw;
            return q;
        }
        return quiet_run_single(raw);
    }
    // quiet_run() for a step of at most `cycles`: short of the next overflow, no quiet run (the
    // timers' event itself stands beyond the step).
    QuietRun quiet_run_within(uint32_t cycles) const {
        const uint32_t raw = cycles_to_timer_event();
        if (cycles < raw || timer_memo.single >= 4) {
            QuietRun q;
            q.horizon = raw;
            return q;
        }
        return quiet_run_single(raw);
    }
    // Steps `sound` (the unit this block plays into) and the timers by `cycles`, at most to the
    // horizon of q, the quiet_run() of the current state: what steps from event to event make of
    // it (each the sound unit's step, then the timers'), the quiet overflows inside in one run.
    void advance_timers_and_sound(uint32_t cycles, const QuietRun& q, GbaApu& sound);
    // Some timer has its enable bit set (read from the control words themselves, so it holds
    // whoever wrote them: register writes, savestate loads, tests).
    bool timers_running() const {
        uint64_t ctl;
        std::memcpy(&ctl, timer_control, sizeof ctl);
        return (ctl & 0x0080008000800080ull) != 0;
    }

    // --- DMA ---
    void run_dma(uint32_t channel);
    // Runs every enabled channel whose start timing is `timing` (1 V-blank, 2 H-blank, 3 special).
    void trigger_dma(uint32_t timing) {
        if (dma_waits_on(timing)) trigger_dma_channels(timing);
    }
    // Some channel is enabled with that start timing: CNT_H bits 15 and 12-13 (the test
    // trigger_dma_channels makes of each channel).
    bool dma_waits_on(uint32_t timing) const {
        const uint32_t want = 0x8000u | (timing << 12);
        auto waits = [&](uint32_t c) { return uint32_t((reg16(kDmaBase + 12 * c + 10) & 0xB000u) == want); };
        return (waits(0) | waits(1) | waits(2) | waits(3)) != 0;
    }
    void run_fifo_dma(uint32_t channel);
    // Channel 1 or 2 is enabled, moves words and starts on the sound FIFO's request (CNT_H bit 15,
    // bit 10 and start timing 3): what a FIFO refill needs of it.
    bool fifo_dma_armed(uint32_t channel) const {
        return (reg16(kDmaBase + 12 * channel + 10) & 0xB400u) == 0xB400u;
    }
    // The DMA bus is the handheld's own bus holding this block, with no access watch.
    bool fifo_dma_bus_is_own();
    uint32_t dma_cycles(uint32_t source, uint32_t destination, bool is_word, uint32_t count) const;
    static const char* dma_mode_name() { return "LLE (per-unit DMA bus service)"; }

    // --- serial link ---
    void attach_serial_device(GbaSerialDevice* device);
    void advance_serial(uint32_t cycles) {
        if (serial_device || serial_busy) advance_serial_active(cycles);
    }
    uint32_t cycles_to_serial_event() const {
        if (serial_device || serial_busy) return serial_event_active();
        return 0xFFFFFFFFu;
    }

    // --- IO_0 savestate section and diagnostics ---
    void save_state(std::vector<uint8_t>& out) const;
    void load_state(SnapshotCursor& cursor);
    uint64_t state_digest() const;
    int format_dump(char* buffer, size_t size) const;

    // Register file access without side effects.
    uint16_t reg16(uint32_t offset) const {
        if constexpr (std::endian::native == std::endian::little) {
            uint16_t v;  // one load
            std::memcpy(&v, regs + offset, 2);
            return v;
        }
        return static_cast<uint16_t>(regs[offset] | (regs[offset + 1] << 8));
    }
    uint32_t reg32(uint32_t offset) const {
        return static_cast<uint32_t>(reg16(offset)) | (static_cast<uint32_t>(reg16(offset + 2)) << 16);
    }
    void set_reg16(uint32_t offset, uint16_t v) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(regs + offset, &v, 2);  // one store
            return;
        }
        regs[offset] = static_cast<uint8_t>(v);
        regs[offset + 1] = static_cast<uint8_t>(v >> 8);
    }
    void set_reg32(uint32_t offset, uint32_t v) {
        set_reg16(offset, static_cast<uint16_t>(v));
        set_reg16(offset + 2, static_cast<uint16_t>(v >> 16));
    }

    // --- members, in order ---
    GbaSerialDevice* serial_device = nullptr;  // attached serial peer, not owned
    GbaPpu* ppu;                      // picture unit, not owned
    armv4t::Bus* dma_bus;             // bus DMA reads, writes and prices through, not owned
    GbaApu* apu;                      // sound unit, not owned
    uint8_t regs[kSize];              // register file, little-endian
    bool halted;                      // set by a byte write to HALTCNT
    uint16_t host_key_mask;           // active low
    uint16_t synth_key_mask;          // active low, from touch gestures
    uint64_t unhandled_count;
    uint64_t dma_transfers[4];
    uint64_t dma_units[4];
    uint16_t timer_reload[4];
    uint16_t timer_counter[4];
    uint16_t timer_control[4];
    uint32_t timer_accumulator[4];
    uint32_t dma_source[4];           // internal source
    uint32_t dma_destination[4];      // internal destination
    bool serial_busy;
    uint32_t serial_countdown;
    uint32_t dma_stall_cycles;        // pending DMA stall cycles, consumed by the runtime

    // The last answer of cycles_to_timer_event with the timer state it was computed from. The
    // answer depends on the control words, counters and prescaler accumulators alone, so it
    // stands while they hold the remembered values, whoever else writes them (register writes,
    // savestate loads, tests). advance_timers carries it along when no timer overflows: each
    // prescaled timer's distance to its overflow then falls by exactly the cycles run.
    struct TimerEventMemo {
        uint64_t control = 0;
        uint64_t counter = 0;
        uint64_t accumulator[2] = {0, 0};
        uint32_t cycles = 0;
        // The answer when it was remembered, and each prescaled timer's own distance to its
        // overflow then (the steps short of the overflow count `cycles` down and leave these).
        uint32_t answered = 0;
        uint32_t left[4] = {0, 0, 0, 0};
        uint8_t prescaled = 0;  // bit t: timer t runs on its prescaler (not a count-up)
        uint8_t enabled = 0;    // bit t: timer t runs
        // The prescaled timer that overflows after `cycles`, when one step of exactly that many
        // cycles overflows it alone and once among the prescaled timers: it is the only one at
        // that distance, and every prescaled timer's accumulator is below its period. Else 4.
        uint8_t single = 4;
        bool valid = false;
        // Counts the answers made (remembered, or carried past an overflow): a QuietMemo holds for
        // the one it was made with.
        uint64_t generation = 0;
        bool matches(const GbaIo& io) const {
            if (!valid) return false;
            uint64_t now[4];
            io.timer_state_words(now);
            return ((now[0] ^ control) | (now[1] ^ counter) | (now[2] ^ accumulator[0]) |
                    (now[3] ^ accumulator[1])) == 0;
        }
        void remember(const GbaIo& io, uint32_t answer) {
            uint64_t now[4];
            io.timer_state_words(now);
            control = now[0];
            counter = now[1];
            accumulator[0] = now[2];
            accumulator[1] = now[3];
            cycles = answer;
            ++generation;
            prescaled = 0;
            enabled = 0;
            for (uint32_t t = 0; t < 4; ++t) {
                const uint16_t ctl = io.timer_control[t];
                if (ctl & 0x80u) enabled |= static_cast<uint8_t>(1u << t);
                if ((ctl & 0x80u) && (t == 0 || !(ctl & 0x04u))) prescaled |= static_cast<uint8_t>(1u << t);
            }
            valid = true;
        }
    };
    mutable TimerEventMemo timer_memo;
    // The last quiet_run() answer, with what it was made of beyond the timer state words: the
    // timer memo's answer (generation, and its cycles then: the memo counts its cycles down as
    // the timers step short of their event, and the horizon falls with them), the reload values,
    // the sound registers and the FIFOs' fill.
    struct QuietMemo {
        uint64_t generation = ~uint64_t{0};
        uint64_t reloads = 0;
        uint64_t sound = 0;
        uint64_t fifos = 0;
        uint32_t at = 0;  // the timer memo's cycles when made
        QuietRun q;
    };
    mutable QuietMemo quiet_memo;
    // Counts writes of a timer's control word (the one register write that moves a counter).
    uint32_t timer_control_writes = 0;

    // The bus a FIFO DMA last asked about, and the same bus when it is the handheld's own bus
    // that holds this block (else null).
    armv4t::Bus* own_bus_key = nullptr;
    GbaBus* own_bus = nullptr;

private:
    void timer_state_words(uint64_t out[4]) const {
        std::memcpy(&out[0], timer_control, 8);
        std::memcpy(&out[1], timer_counter, 8);
        std::memcpy(&out[2], timer_accumulator, 16);
    }
    uint32_t timer_event_from_state() const;
    QuietRun quiet_run_single(uint32_t raw) const;
    QuietRun quiet_run_from_state() const;
    // The quiet overflows of q from its first to the last within `cycles` (q.first <= cycles <
    // q.horizon), the sound unit brought up to each before it plays it.
    void advance_quiet_overflows(uint32_t cycles, const QuietRun& q, GbaApu& sound);
    // What quiet_memo keys on besides the timer memo.
    void quiet_keys(uint64_t out[3]) const;
    void remember_quiet(const QuietRun& q) const;
    // The memo carried past a step that left timer u `left_u` cycles from its overflow and every
    // other prescaled timer `elapsed` nearer its own (none of them reached it), with every
    // accumulator below its period.
    void carry_memo(uint32_t u, uint32_t left_u, uint32_t elapsed);
    // No timer reaches its overflow (the remembered answer is above `cycles`): only the prescaled
    // counters move (the count-ups wait for an overflow), and the answer moves with them. Every
    // sum stays below the timer's overflow point, at most 0x10000 << 10.
    void advance_timers_short_of_overflow(uint32_t cycles) {
        if (timer_memo.prescaled == 0) return;  // nothing counts (the answer stands at none)
        // The memo matched before the step (the caller's promise) and only the prescaled timers
        // move: each writes its own counter and accumulator into the memo's words as it steps
        // (copying the words afterwards would load fresh narrow stores wide, which waits until
        // they have left the store buffer).
        for (uint32_t bits = timer_memo.prescaled; bits != 0; bits &= bits - 1) {
            step_prescaled_short<true>(static_cast<uint32_t>(std::countr_zero(bits)), cycles);
        }
        if (timer_memo.cycles != 0xFFFFFFFFu) timer_memo.cycles -= cycles;
    }
    // Prescaled timer t stepped by `cycles` short of its overflow (the sum stays below its
    // overflow point, at most 0x10000 << 10): only its prescaler and its counter move.
    // With `noting`, the memo's words take the new counter and accumulator too (their bytes as
    // timer_state_words copies them).
    template <bool noting = false>
    void step_prescaled_short(uint32_t t, uint32_t cycles) {
        const uint32_t shift = kTimerPeriodShifts[timer_control[t] & 3u];
        const uint32_t sum = timer_accumulator[t] + cycles;
        const uint32_t rest = sum & ((1u << shift) - 1u);
        timer_accumulator[t] = rest;
        if constexpr (noting) std::memcpy(reinterpret_cast<unsigned char*>(timer_memo.accumulator) + 4 * t, &rest, 4);
        const uint32_t ticks = sum >> shift;
        if (ticks == 0) return;
        const uint16_t counter = static_cast<uint16_t>(timer_counter[t] + ticks);
        timer_counter[t] = counter;
        if constexpr (noting) std::memcpy(reinterpret_cast<unsigned char*>(&timer_memo.counter) + 2 * t, &counter, 2);
        set_reg16(kTimerBase + 4 * t, counter);
    }
    void advance_timers_onto_overflow(uint32_t cycles);
    void advance_timers_through_overflow(uint32_t cycles);
    void step_timer(uint32_t t, uint32_t cycles, uint32_t ovf[4]);
    void step_timers_above(uint32_t u, uint32_t cycles, uint32_t writes);
    bool overflow_once(uint32_t t, uint32_t cycles, uint32_t writes);
    // Completes the memo taken of the current state words from each prescaled timer's distance
    // in its `left`: the answer, and the timer that overflows alone at it (`exact`: every
    // prescaled accumulator is below its period).
    uint32_t remember_distances(bool exact) const;
    void trigger_dma_channels(uint32_t timing);
    void advance_serial_active(uint32_t cycles);
    uint32_t serial_event_active() const;
    uint16_t read16_checked(uint32_t offset);
    void write16_side_effects(uint32_t offset, uint16_t value);
    void write8_side_effects(uint32_t offset, uint8_t value);
    void timer_overflow_sound(uint32_t timer);
    void dma_latch(uint32_t channel, uint16_t old_cnt, uint16_t new_cnt);
    void serial_start(uint16_t old_cnt, uint16_t new_cnt);
    void note_reference_point(uint32_t offset, uint32_t width);
    void infer_eeprom(uint32_t channel, uint32_t destination, uint32_t count);
};

}  // namespace gba
