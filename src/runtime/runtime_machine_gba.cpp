// Binds the runtime to the handheld model: the bus, its I/O block and sound unit, and the
// picture unit.
#include <algorithm>
#include <string>

#include "common/run_timers.h"
#include "gba/audio/gba_apu.h"
#include "gba/core/gba_bus.h"
#include "gba/core/gba_bus_timing.h"
#include "gba/core/gba_io.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/catch_up_loop.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_internal.h"

static_assert(sizeof(gba::GbaBusTiming) == sizeof(RuntimeWaitTables));
static_assert(offsetof(gba::GbaBusTiming, s16) == offsetof(RuntimeWaitTables, s16));
static_assert(offsetof(gba::GbaBusTiming, n32) == offsetof(RuntimeWaitTables, n32));
static_assert(offsetof(gba::GbaBusTiming, s32) == offsetof(RuntimeWaitTables, s32));
static_assert(offsetof(gba::GbaBusTiming, prefetch_enabled) ==
              offsetof(RuntimeWaitTables, prefetch_enabled));
static_assert(offsetof(gba::GbaBusTiming, prefetch_head) == offsetof(RuntimeWaitTables, prefetch_head));
static_assert(sizeof(bool) == 1);
static_assert(gba::GbaBus::kCodePages == RUNTIME_CODE_PAGES);
static_assert(gba::GbaBus::kCodePageShift == RUNTIME_CODE_PAGE_SHIFT);
static_assert(gba::GbaBus::kPaletteSize == vantor::RuntimeMachine::kPaletteSize &&
              gba::GbaBus::kPaletteSize - 1 == vantor::RuntimeMachine::kPaletteMask);
static_assert(gba::GbaBus::kVramSize == vantor::RuntimeMachine::kVramSize &&
              gba::GbaBus::kVramMask == vantor::RuntimeMachine::kVramMask &&
              gba::GbaBus::kVramBlockShift == vantor::RuntimeMachine::kVramBlockShift);

namespace {

class GbaMachine final : public vantor::RuntimeMachine {
 public:
  void bind(gba::GbaBus* b, gba::GbaPpu* p) {
    gbus = b;
    gppu = p;
    bus = b;
    ewram = b ? b->ewram : nullptr;
    iwram = b ? b->iwram : nullptr;
    code_view_work_ram = b != nullptr;  // GbaBus::code_bytes on regions 2 and 3
    rom = b ? b->rom : nullptr;
    rom_size = b ? b->rom_size : 0;
    io_regs = b ? b->io.regs : nullptr;
    halted = b ? reinterpret_cast<uint8_t*>(&b->io.halted) : nullptr;
    dma_stall = b ? &b->io.dma_stall_cycles : nullptr;
    open_bus_pc = b ? &b->open_bus_pc : nullptr;
    bios_readable = b ? reinterpret_cast<uint8_t*>(&b->bios_readable) : nullptr;
    open_bus_thumb = b ? reinterpret_cast<uint8_t*>(&b->open_bus_thumb) : nullptr;
    bios_latch = b ? &b->bios_latch : nullptr;
    bios_latch_fetch = b ? &b->bios_latch_fetch : nullptr;
    has_ppu = b != nullptr && p != nullptr;
    access_watch_slot = b ? reinterpret_cast<const void* const*>(&b->access_watch) : nullptr;
    rom_remapped = b ? &b->mapper.enabled : nullptr;
    rom_read16_hook_slot = reinterpret_cast<const void* const*>(&gba::rom_read16_hook);
    rom_read32_hook_slot = reinterpret_cast<const void* const*>(&gba::rom_read32_hook);
    code_pages = b ? b->code_pages : nullptr;
    code_writes = b ? &b->code_writes : nullptr;
    palette = b ? b->palette : nullptr;
    vram = b ? b->vram : nullptr;
    palette_writes = b ? b->palette_writes : nullptr;
    vram_writes = b ? b->vram_writes : nullptr;
    costs_from_runtime_waits =
        b != nullptr && b->active_timing == reinterpret_cast<gba::GbaBusTiming*>(&g_runtime_waits);
  }

  bool has_access_watch() const override { return gbus->access_watch != nullptr; }
  uint32_t open_bus_value(uint32_t pc, bool thumb) override { return gbus->open_bus_value(pc, thumb); }
  const uint8_t* code_bytes(uint32_t addr, uint32_t len) override {
    return gbus ? gbus->code_bytes(addr, len) : nullptr;
  }
  bool irq_pending() override { return gbus->io.irq_pending(); }
  bool irq_requested() override { return (gbus->io.ie() & gbus->io.if_flags()) != 0; }
  void raise_irq(uint16_t bits) override { gbus->io.raise_irq(bits); }
  uint16_t dispstat() override { return gbus->io.dispstat(); }
  // What read16(0) answers: DISPCNT has no live bits and is no serial register.
  uint16_t dispcnt() override { return gbus->io.reg16(gba::GbaIo::kDispcnt); }
  void trigger_dma(int timing) override { gbus->io.trigger_dma(static_cast<uint32_t>(timing)); }
  void advance_sound(uint32_t n) override { gbus->apu.advance(n); }
  // From the device clock (the unit may stand ahead of it).
  uint32_t sound_cycles_to_next() override { return gbus->apu.cycles_to_next_tick() + gbus->apu.lead(); }
  void advance_timers(uint32_t n) override { gbus->io.advance_timers(n); }
  uint32_t timers_cycles_to_next() override { return gbus->io.cycles_to_timer_event(); }
  void advance_serial(uint32_t n) override { gbus->io.advance_serial(n); }
  uint32_t serial_cycles_to_next() override { return gbus->io.cycles_to_serial_event(); }
  // The sound unit's ticks are no device events: nothing else waits on them, and every reader of
  // its output or state between events first runs it up to the guest clock
  // (runtime_sound_catch_up). Timer overflows and register accesses, which change what it plays,
  // come at device events or after a catch-up of every device.
  uint32_t devices_cycles_to_next() override {
    uint32_t next = gppu->cycles_to_next_event();
    const uint32_t timers = gbus->io.cycles_to_timer_event();
    const uint32_t serial = gbus->io.cycles_to_serial_event();
    if (timers < next) next = timers;
    if (serial < next) next = serial;
    return next;
  }
  // Inlined into the slice loop below (one call a slice otherwise). The slice loop asks the devices
  // (devices_cycles_to_next, above) before every step, or counts their answer down after a step
  // short of every event with nothing between, so the timers' remembered answer stands here.
  VANTOR_ALWAYS_INLINE void advance_devices(uint32_t n) override { advance_parts(Parts::of(*this), n); }

  // The devices the loops below step, taken once at their start and handed down: a store into the
  // register file may alias any object, so members read through `this` would be read again after
  // each such store.
  struct Parts {
    gba::GbaIo& io;
    gba::GbaApu& apu;
    gba::GbaPpu& ppu;
    static Parts of(GbaMachine& m) { return {m.gbus->io, m.gbus->apu, *m.gppu}; }
  };
  static VANTOR_ALWAYS_INLINE void advance_parts(Parts d, uint32_t n) {
    d.apu.advance(n);
    d.io.advance_timers_after_query(n);
    d.io.advance_serial(n);
  }
  std::string sound_info_json() override {
    runtime_sound_catch_up();
    std::string out;
    gba::mp2k_sound_info_json(*gbus, out);
    return out;
  }
  uint32_t ppu_advance(uint32_t cycles, uint8_t vcount_compare) override {
    return gppu->advance(cycles, vcount_compare);
  }
  uint32_t ppu_cycles_to_next_event() override { return gppu->cycles_to_next_event(); }
  uint16_t ppu_vcount() override { return gppu->vcount; }
  void ppu_render_line(uint16_t line, uint16_t dispcnt) override {
    const vantor::RunTimerScope timed(vantor::kTimePicture);
    gppu->render_line(line, dispcnt, gbus->io.regs, gbus->vram, gbus->oam, gbus->palette);
  }
  void ppu_end_frame() override {
    const vantor::RunTimerScope timed(vantor::kTimePicture);
    gppu->end_frame();
  }

  // The sound unit and the timers standing behind the picture unit by `cycles` (the loops below
  // let them lag between the timers' loud events): `loud` the cycles from the picture unit's clock
  // to that event (0xFFFFFFFF: none), `quiet` to the next quiet overflow before it (0xFFFFFFFF:
  // none), `q` the quiet overflows as they stood at the timers' clock when the lag began.
  struct Lag {
    uint32_t cycles = 0;
    uint32_t loud = 0;
    uint32_t quiet = 0xFFFFFFFFu;
    gba::GbaIo::QuietRun q;
  };
  // A lag beginning at the picture unit's clock (cycles 0): the timers' view from there.
  static VANTOR_ALWAYS_INLINE void take_timers(Parts d, Lag& lag) {
    lag.q = timers_of(d);
    lag.loud = lag.q.horizon;
    lag.quiet = lag.q.timer < 4 ? lag.q.first : 0xFFFFFFFFu;
  }
  // `quiet` (the cycles to a quiet overflow, one every `period`) after a step of `step` cycles:
  // to the first overflow after the step's end.
  static VANTOR_ALWAYS_INLINE uint32_t quiet_after(uint32_t quiet, uint32_t period, uint32_t step) {
    if (quiet > step) return quiet == 0xFFFFFFFFu ? quiet : quiet - step;
    const uint32_t past = step - quiet;  // most steps pass one overflow: no division
    const uint64_t at = quiet + (past < period ? uint64_t{period} : (uint64_t{past} / period + 1) * period);
    return static_cast<uint32_t>(at - step);
  }
  // The quiet overflows strictly inside a step of `step` cycles (one at its end falls on the
  // step's own event), less one at `mid` when the step passes an event there.
  static VANTOR_ALWAYS_INLINE uint32_t quiet_inside(const Lag& lag, uint32_t step, uint32_t mid = 0) {
    const uint32_t quiet = lag.quiet;
    if (quiet >= step) return 0;
    const uint32_t period = lag.q.period;
    uint32_t n = quiet + period >= step ? 1u : (step - 1 - quiet) / period + 1;
    if (mid >= quiet && mid < step && (n == 1 ? mid == quiet : (mid - quiet) % period == 0)) --n;
    return n;
  }
  // advance_parts brought up to the end of a lag: its quiet overflows in one run, a loud event at
  // its end as usual (GbaIo::advance_timers_and_sound).
  static VANTOR_ALWAYS_INLINE void advance_lag(Parts d, uint32_t n, const gba::GbaIo::QuietRun& q) {
    if (q.timer >= 4 || n < q.first) {
      advance_parts(d, n);
      return;
    }
    advance_quiet_parts(d, n, q);
  }
  [[gnu::noinline]] static void advance_quiet_parts(Parts d, uint32_t n, const gba::GbaIo::QuietRun& q) {
    d.io.advance_timers_and_sound(n, q, d.apu);
    d.io.advance_serial(n);
  }

  // The slice loop of catch_up_slices over this final class, the device steps direct calls, the
  // sound unit and the timers lagging between the timers' loud events as in run_halted below. The
  // handheld's own devices count down linearly between events; a link-cable device need not (the
  // general loop then, asking before every slice).
  uint32_t catch_up(uint32_t cycles) override {
    const Parts d = Parts::of(*this);
    gba::GbaIo& io = d.io;
    if (io.serial_device != nullptr || io.serial_busy) return catch_up_linked(cycles);
    if (cycles == 0) return devices_cycles_to_next();
    const gba::GbaIo::QuietRun q = timers_of(d, cycles);  // the timers' view as the lag begins
    const uint32_t loud = q.horizon;  // their loud event
    // The calls at a device event mostly end short of the picture unit's next event, or at it or
    // just past it when that event's settle only raises interrupts: each is one slice, taken here
    // without the loop's state.
    if (cycles < loud) {
      const uint32_t next = d.ppu.cycles_to_next_event();
      if (cycles < next) return last_slice(d, cycles, next < loud ? next : loud, 0, q);
      const uint32_t after = plain_event_span(d.ppu);
      if (after != 0 && cycles - next < after) return plain_event_slice(d, cycles, next + after, loud, 0, q);
    }
    return catch_up_events(d, cycles, q);
  }

  // The rest of catch_up: `q` the timers' view for its `n` cycles.
  [[gnu::noinline]] uint32_t catch_up_events(Parts d, uint32_t n, gba::GbaIo::QuietRun q) {
    gba::GbaIo& io = d.io;
    uint32_t lag = 0;          // the cycles the sound unit and the timers stand behind
    uint32_t loud = q.horizon;  // their loud event from the picture unit's clock
    // The usual call: the timers' loud event lies beyond its cycles and the serial link stays
    // idle, so every slice but the last ends at a picture-unit event (the loop below with its
    // serial and loud-event tests known false). It hands over to that loop where an event's settle
    // changes either.
    while (n < loud) {
      const uint32_t next = d.ppu.cycles_to_next_event();  // at least 1
      if (n < next) return last_slice(d, n, next < loud ? next : loud, lag, q);
      if (n > next) {
        // The rest short of the event after this one, whose settle only raises interrupts: both
        // in one slice (below).
        const uint32_t after = plain_event_span(d.ppu);
        if (after != 0 && n - next < after) return plain_event_slice(d, n, next + after, loud, lag, q);
      }
      n -= next;
      lag += next;
      const uint32_t events = d.ppu.advance(next, static_cast<uint8_t>(io.dispstat() >> 8));
      uint32_t done;
      if (end_slice(d, events, next, n, lag, q, loud, done)) return done;
      if (io.serial_device != nullptr || io.serial_busy) break;
    }
    return catch_up_rest(d, n, lag, q, loud);
  }

  // catch_up with the serial link in play: the general slice loop (linear while no device is
  // attached, the link busy).
  [[gnu::noinline]] uint32_t catch_up_linked(uint32_t cycles) {
    const gba::GbaIo& io = gbus->io;
    const uint32_t left = vantor::rt::catch_up_slices(*this, cycles, io.serial_device == nullptr);
    return io.serial_device ? 0 : left;
  }

  // The rest of a catch-up from the top of a slice: `n` cycles left, the sound unit and the timers
  // `lag` cycles behind with the quiet run `q` they had when the lag began, `loud` their loud
  // event from the picture unit's clock. Out of line: the usual call above then keeps its few
  // values in registers.
  [[gnu::noinline]] uint32_t catch_up_rest(Parts d, uint32_t n, uint32_t lag, gba::GbaIo::QuietRun q, uint32_t loud) {
    gba::GbaIo& io = d.io;
    for (;;) {
      uint32_t next = min_next(d, d.ppu.cycles_to_next_event(), loud);
      if (next == 0) next = 1;
      if (n < next) return last_slice(d, n, next, lag, q);
      n -= next;
      lag += next;
      // At the timers' loud event (or with the serial link busy) they step there first.
      if (next >= loud || io.serial_busy) {
        advance_lag(d, lag, q);
        lag = 0;
      }
      const uint32_t events = d.ppu.advance(next, static_cast<uint8_t>(io.dispstat() >> 8));
      uint32_t done;
      if (end_slice(d, events, next, n, lag, q, loud, done)) return done;
    }
  }

  // The last slice of a catch-up, its `n` cycles short of every event (`bound` cycles to the
  // first): every device steps to its end. Returns the cycles to the next event then, a quiet
  // overflow's too (the timers stand where their remembered answer was carried: nothing came
  // between).
  static VANTOR_ALWAYS_INLINE uint32_t last_slice(Parts d, uint32_t n, uint32_t bound, uint32_t lag,
                                                  const gba::GbaIo::QuietRun& q) {
    d.ppu.advance(n, static_cast<uint8_t>(d.io.dispstat() >> 8));
    advance_lag(d, lag + n, q);
    const uint32_t left = bound - n;
    if (q.timer >= 4) return left;
    const uint32_t timers = d.io.timer_memo.cycles;
    return timers < left ? timers : left;
  }

  // For the picture unit's next event when its settle only raises interrupts (a line end that
  // starts neither the vertical blank nor a new frame; an H-blank of a line that is not drawn): the
  // cycles from that event to the one after it; else 0. Such an event stands at its dot with no
  // cycles over, so the one after it lies a fixed span away: the line's end, the next H-blank.
  static VANTOR_ALWAYS_INLINE uint32_t plain_event_span(const gba::GbaPpu& p) {
    if (p.dot < gba::GbaPpu::kHblankDot)
      return p.vcount > 159 ? (gba::GbaPpu::kDotsPerLine - gba::GbaPpu::kHblankDot) * gba::GbaPpu::kCyclesPerDot : 0;
    if (p.dot < gba::GbaPpu::kDotsPerLine && p.line != gba::GbaPpu::kNativeHeight - 1 &&
        p.line < gba::GbaPpu::kLinesPerFrame - 1)
      return kHblankCycles;
    return 0;
  }
  // A slice of `n` cycles onto or over one such event, short of the event after it (`after`
  // cycles away): what the slice to the event, its settle and last_slice make of it, with the picture
  // unit stepped once. Exact: the settle raises interrupts at most (only IF changes), which
  // neither the picture unit's step nor the lagging devices read, and the picture unit's clock
  // ends where the two steps leave it.
  VANTOR_ALWAYS_INLINE uint32_t plain_event_slice(Parts d, uint32_t n, uint32_t after, uint32_t loud, uint32_t lag,
                                                  const gba::GbaIo::QuietRun& q) {
    const uint16_t stat = d.io.dispstat();
    const uint32_t events = d.ppu.advance(n, static_cast<uint8_t>(stat >> 8));
    // settle_device_events for these events (an H-blank here is one of an undrawn line).
    if ((events & gba::PpuEvent::hblank) && (stat & 0x10u)) d.io.raise_irq(gba::Irq::hblank);
    if ((events & gba::PpuEvent::vcount_match) && (stat & 0x20u)) d.io.raise_irq(gba::Irq::vcount);
    advance_lag(d, lag + n, q);
    const uint32_t left = (after < loud ? after : loud) - n;
    if (q.timer >= 4) return left;
    const uint32_t timers = d.io.timer_memo.cycles;
    return timers < left ? timers : left;
  }

  // A slice of `next` cycles that reached the picture unit's events `events`, `n` cycles left:
  // the events settled (the lagging devices brought up first unless the events are quiet ones),
  // then the timers' view for the rest. True, with the catch-up's answer in `done`, when nothing
  // is left.
  VANTOR_ALWAYS_INLINE bool end_slice(Parts d, uint32_t events, uint32_t next, uint32_t n, uint32_t& lag,
                                      gba::GbaIo::QuietRun& q, uint32_t& loud, uint32_t& done) {
    if (events != 0) {
      if (lag != 0 && !quiet_events(d, events)) {
        advance_lag(d, lag, q);
        lag = 0;
      }
      vantor::rt::settle_device_events(*this, events);
    }
    if (n == 0) {
      if (lag != 0) advance_lag(d, lag, q);
      done = d.io.serial_device != nullptr ? 0 : devices_cycles_to_next();  // a hook may have attached one
      return true;
    }
    if (lag == 0) {
      q = timers_of(d, n);
      loud = q.horizon;
    } else if (loud != 0xFFFFFFFFu) {
      loud -= next;
    }
    return false;
  }

  // The timers' quiet overflows from where they stand, for a step of at most `within` cycles.
  // Only with the sound unit the I/O block plays into, which the loops step.
  static VANTOR_ALWAYS_INLINE gba::GbaIo::QuietRun timers_of(Parts d, uint32_t within = 0xFFFFFFFFu) {
    if (d.io.apu == &d.apu) [[likely]] return d.io.quiet_run_within(within);
    gba::GbaIo::QuietRun q;
    q.horizon = d.io.cycles_to_timer_event();
    return q;
  }

  // The least of the picture unit's and the timers' answers and the serial link's.
  static uint32_t min_next(Parts d, uint32_t ppu, uint32_t timers) {
    const uint32_t serial = d.io.cycles_to_serial_event();
    uint32_t next = ppu;
    if (timers < next) next = timers;
    if (serial < next) next = serial;
    return next;
  }

  // One step of `step` cycles, at most to the next device event other than a quiet overflow, with
  // `timers` the timers' loud answer as it stands at the picture unit's clock (0: no lag wanted);
  // returns the picture unit's event bits. Short of the timers' loud event (and with the serial
  // link idle) the sound unit and the timers stay behind, their quiet overflows with them, until
  // events come whose settle may see or change them (quiet_events); else every device steps, in
  // the usual order. Exact: nothing else reads them meanwhile (a line drawn reads the display
  // registers, an interrupt raised only sets IF), they read nothing of the picture unit, and short
  // of their loud event their steps add up (a step of a + b leaves them where steps of a and b
  // do: the quiet overflows change nothing else). The caller brings them up (advance_lag) before
  // it ends.
  VANTOR_ALWAYS_INLINE static uint32_t lagging_step(Parts d, uint32_t step, uint32_t timers, Lag& lag) {
    gba::GbaIo& io = d.io;
    lag.quiet = quiet_after(lag.quiet, lag.q.period, step);
    if (step < timers && !io.serial_busy) {
      const uint32_t events = d.ppu.advance(step, static_cast<uint8_t>(io.dispstat() >> 8));
      lag.cycles += step;
      lag.loud = timers == 0xFFFFFFFFu ? timers : timers - step;
      if (events != 0 && !quiet_events(d, events)) {
        advance_lag(d, lag.cycles, lag.q);
        lag.cycles = 0;
      }
      return events;
    }
    advance_lag(d, lag.cycles + step, lag.q);
    lag.cycles = 0;
    return d.ppu.advance(step, static_cast<uint8_t>(io.dispstat() >> 8));
  }

  // The devices of a halted CPU stepped from event to event, each step what one charge of the
  // halted loop steps (it charges the cycles to the next device event, and its settle catches the
  // devices up to exactly there), for at most `max_cycles` cycles and `max_steps` events. The
  // caller makes sure that the settle after each of those charges would do nothing else: no DMA
  // stall and no interrupt requested before the first. The run stops after the first event at
  // which the settle would: a DMA stall, an interrupt requested (IE and IF), the halt over; and
  // after a frame's end or start, where hooks run. Returns the cycles run; `steps` receives the
  // events stepped. Only the handheld's own devices: no link cable. The sound unit and the
  // timers lag between the timers' loud events (lagging_step) and are brought up at the end; the
  // quiet overflows they pass are events stepped like any other (the settle after one does
  // nothing), counted where they fall.
  uint32_t run_halted(uint32_t max_cycles, uint32_t max_steps, uint32_t* steps) override {
    const Parts d = Parts::of(*this);
    gba::GbaIo& io = d.io;
    if (io.serial_device != nullptr || io.serial_busy) {
      *steps = 0;
      return 0;
    }
    uint32_t run = 0;
    uint32_t k = 0;
    Lag lag;
    while (k < max_steps) {
      // The cycles to the next device event; an event at which nothing happens but the picture
      // unit's count is stepped over when two steps are left: the step goes on to the event after
      // it, and counts as the two it stands for.
      uint32_t count = 1;
      const uint32_t room = max_cycles - run;
      if (lag.cycles == 0) take_timers(d, lag);
      const uint32_t timers = lag.loud;
      // Runs of lines: the drawn ones from the H-blank of a line before the last drawn one, the
      // vertical blank's from anywhere in it; tried with the timers' event more than two lines away
      // (no line's step is longer than one): a single line is no cheaper there.
      const gba::GbaPpu& p = d.ppu;
      const bool drawn = p.dot >= gba::GbaPpu::kHblankDot && p.dot < gba::GbaPpu::kDotsPerLine && p.line < 159;
      if (timers > 2 * kLineCycles &&
          (drawn || (p.line >= gba::GbaPpu::kNativeHeight && p.line < gba::GbaPpu::kLinesPerFrame - 1)))
          [[unlikely]] {
        HaltedRun h{run, k, lag};
        if (drawn ? run_drawn_lines(d, room, max_steps - k, h) : run_undrawn_lines(d, room, max_steps - k, h)) {
          run = h.run;
          k = h.steps;
          lag = h.lag;
          continue;
        }
      }
      uint32_t next = halted_next_step(d, timers, room, max_steps - k >= 2, &count);
      // The quiet overflows the step passes are events of their own (one at the line end a double
      // step passes is that event); when they do not all fit, the next of them alone.
      uint32_t quiet = 0;
      if (lag.quiet < next) [[unlikely]] {
        quiet = quiet_inside(lag, next, count == 2 ? p.cycles_to_next_event() : 0);
        if (next > room || max_steps - k < count + quiet) {
          const uint32_t single = halted_next_step(d, timers, room, false, &count);
          next = lag.quiet < single ? lag.quiet : single;
          quiet = 0;
        }
      }
      if (next == 0 || next > room) break;
      run += next;
      k += count + quiet;
      const uint32_t events = lagging_step(d, next, timers, lag);
      if (events != 0) vantor::rt::settle_device_events(*this, events);
      if ((events & 0xFF0000FFu) != 0 || (io.ie() & io.if_flags()) != 0 || !io.halted) break;
      if (io.dma_stall_cycles != 0 && !settle_halted_stall(lag)) break;
    }
    if (lag.cycles != 0) advance_lag(d, lag.cycles, lag.q);
    *steps = k;
    return run;
  }

  static constexpr uint32_t kHblankCycles = gba::GbaPpu::kHblankDot * gba::GbaPpu::kCyclesPerDot;
  static constexpr uint32_t kLineCycles = gba::GbaPpu::kDotsPerLine * gba::GbaPpu::kCyclesPerDot;
  // The halted run's cycles and steps so far, and its lag.
  struct HaltedRun {
    uint32_t run, steps;
    Lag lag;
  };
  // Drawn lines one after another, from an H-blank to the next line's: each the step of two events
  // that halted_next_step and lagging_step make of it (a line end that raises nothing, then an
  // H-blank that draws the new line, the sound unit and the timers lagging) and of the quiet
  // overflows it passes, with its settle, while nothing else happens at them: no H-blank
  // interrupt, DMA, line observer or phase profile, no V-count interrupt at the new line, the
  // timers' loud event beyond its H-blank, room and steps left for it. The checks after such a step
  // would find what they found before it: drawing a line starts no DMA, raises no interrupt and
  // leaves the halt. Updates the run's cycles, steps and lag; false when not one line was stepped.
  // Out of line: inlined, it made every step of the halted loop dearer.
  [[gnu::noinline]] bool run_drawn_lines(Parts d, uint32_t room, uint32_t steps_left, HaltedRun& h) {
    gba::GbaIo& io = d.io;
    const gba::GbaPpu& p = d.ppu;
    if (p.dot < gba::GbaPpu::kHblankDot || p.dot >= gba::GbaPpu::kDotsPerLine || p.line >= 159) return false;
    const uint32_t first = p.cycles_to_next_event() + kHblankCycles;
    uint32_t timers = h.lag.loud;
    if (first >= timers || first > room || steps_left < 2) return false;
    const uint16_t stat = io.dispstat();  // no line drawn writes it
    if ((stat & 0x10u) != 0 || io.serial_busy || io.dma_waits_on(2) || p.observer != nullptr || g_phase_prof_enabled)
      return false;
    // The lines the checks below would let through on their own are known from the start (each,
    // once it fails, fails for every line after): up to the last drawn line, short of the V-count
    // interrupt's line, of the timers' event and beyond `room` no line. Each line's step is two
    // events and the quiet overflows inside it (the first from here, the rest a line each), with
    // the events allowed checked line by line.
    const uint32_t line = p.line;
    uint32_t k = 159 - line;
    const uint32_t match = stat >> 8;
    if ((stat & 0x20u) && match > line) k = std::min(k, match - line - 1);
    if (timers != 0xFFFFFFFFu) k = std::min(k, (timers - first - 1) / kLineCycles + 1);
    k = std::min(k, (room - first) / kLineCycles + 1);
    const uint32_t drawn = h.lag.quiet == 0xFFFFFFFFu ? draw_lines<false>(d, first, k, steps_left, stat, h)
                                                      : draw_lines<true>(d, first, k, steps_left, stat, h);
    if (drawn == 0) return false;
    if (timers != 0xFFFFFFFFu) timers -= first + (drawn - 1) * kLineCycles;
    h.lag.loud = timers;
    return true;
  }

  // The lines of run_drawn_lines, at most `k`, the first a step of `first` cycles, each counting
  // two events and the quiet overflows inside it (`quiet`: some are ahead; else none, and every
  // line is two events) within `steps_left`; returns the lines drawn. The run's figures are kept
  // in locals while the lines are drawn (a line drawn may store anywhere, as far as the compiler
  // knows), back into `h` at the end.
  template <bool quiet>
  VANTOR_ALWAYS_INLINE uint32_t draw_lines(Parts d, uint32_t first, uint32_t k, uint32_t steps_left, uint16_t stat,
                                           HaltedRun& h) {
    const gba::GbaPpu& p = d.ppu;
    Lag lag = h.lag;
    uint32_t steps = h.steps;
    if constexpr (!quiet) k = std::min(k, steps_left / 2);
    uint32_t step = first, line_end = first - kHblankCycles;
    uint32_t drawn = 0;
    for (; drawn < k; ++drawn) {
      if constexpr (quiet) {
        const uint32_t events_here = 2 + quiet_inside(lag, step, line_end);
        if (steps_left < events_here) break;
        steps_left -= events_here;
        steps += events_here;
        lag.quiet = quiet_after(lag.quiet, lag.q.period, step);
      }
      const uint32_t events = d.ppu.advance(step, static_cast<uint8_t>(stat >> 8));
      // The settle of such a step draws the new line and does nothing else (settle_device_events
      // with no H-blank DMA, interrupt, hook or phase profile to see to).
      if (events == gba::PpuEvent::hblank) [[likely]] {
        ppu_render_line(p.vcount, dispcnt());
      } else {
        vantor::rt::settle_device_events(*this, events);
      }
      step = kLineCycles;
      line_end = kLineCycles - kHblankCycles;
    }
    if (drawn == 0) return 0;
    const uint32_t total = first + (drawn - 1) * kLineCycles;
    if constexpr (!quiet) steps += 2 * drawn;
    lag.cycles += total;
    h.lag = lag;
    h.run += total;
    h.steps = steps;
    return drawn;
  }

  // The events of the vertical blank's lines one after another (H-blanks and line ends up to the
  // last line's H-blank), and the quiet overflows among them: what the halted steps make of them
  // (each distinct event time a step: halted_next_step and lagging_step, with quiet_inside) while
  // nothing happens at them. With no H-blank interrupt enabled, and short of the V-count
  // interrupt's line, the settle of such an event does nothing (no line is drawn, no DMA starts,
  // no hook runs, no interrupt is raised), so the checks after it find
  // what they found before, and the picture unit steps over all of them at once; the sound unit and
  // the timers lag. The run stops short of the timers' loud event, within `room` cycles and
  // `steps_left` events. Updates the run's cycles, steps and lag; false when not one event was
  // stepped.
  [[gnu::noinline]] bool run_undrawn_lines(Parts d, uint32_t room, uint32_t steps_left, HaltedRun& h) {
    const gba::GbaIo& io = d.io;
    const gba::GbaPpu& p = d.ppu;
    if (p.line < gba::GbaPpu::kNativeHeight || p.line >= gba::GbaPpu::kLinesPerFrame - 1 ||
        p.dot >= gba::GbaPpu::kDotsPerLine)
      return false;
    const uint16_t stat = io.dispstat();
    if ((stat & 0x10u) != 0 || io.serial_busy) return false;
    const uint32_t match = (stat & 0x20u) ? stat >> 8 : 0;  // a V-count interrupt's line (0: none here)
    Lag lag = h.lag;
    const uint32_t timers = lag.loud;
    uint32_t line = p.line;
    bool to_hblank = p.dot < gba::GbaPpu::kHblankDot;  // the next event: the line's H-blank, else its end
    uint32_t hop = p.cycles_to_next_event();
    uint64_t t = 0;     // cycles to the last event taken
    uint32_t n = 0;     // events taken
    for (;;) {
      // The frame's start, and a line end into the V-count interrupt's line, act.
      if (!to_hblank && (line == gba::GbaPpu::kLinesPerFrame - 1 || line + 1 == match)) break;
      const uint64_t end = t + hop;
      if (end >= timers || end > room) break;
      // The quiet overflows strictly inside the hop are events of their own; one at its end falls
      // on the hop's event. `lag.quiet` counts from the last event taken.
      const uint32_t inside = quiet_inside(lag, hop);
      if (steps_left - n < 1 + inside) break;
      n += 1 + inside;
      t = end;
      lag.quiet = quiet_after(lag.quiet, lag.q.period, hop);
      if (to_hblank) {
        to_hblank = false;
        hop = (gba::GbaPpu::kDotsPerLine - gba::GbaPpu::kHblankDot) * gba::GbaPpu::kCyclesPerDot;
      } else {
        ++line;
        to_hblank = true;
        hop = kHblankCycles;
      }
    }
    if (n == 0) return false;
    const uint32_t run = static_cast<uint32_t>(t);
    d.ppu.advance(run, static_cast<uint8_t>(stat >> 8));
    lag.cycles += run;
    if (timers != 0xFFFFFFFFu) lag.loud = timers - run;
    h.lag = lag;
    h.run += run;
    h.steps += n;
    return true;
  }

  // A DMA stall at an event of the halted steps, with the CPU still halted and no interrupt
  // requested, that ends short of the next device event: what the settle after that step's charge
  // makes of it, made here. The clock moves on by the stall and the devices with it, in one
  // catch-up counted as one bus activity, as that settle does; the stall's cycles are no charge of
  // the halted loop (neither cycles nor steps of the run). Short of every event, that catch-up
  // starts no DMA, raises no interrupt and runs no hook, so the run goes on as the next call of the
  // halted steps would start it. A longer stall is left to the settle (false): the events inside
  // it may start another DMA, whose stall waits for the next charge. Brings the lagging devices up
  // first.
  bool settle_halted_stall(Lag& lag) {
    gba::GbaIo& io = gbus->io;
    if (lag.cycles != 0) advance_lag(Parts::of(*this), lag.cycles, lag.q);
    lag.cycles = 0;
    const uint32_t s = io.dma_stall_cycles;
    if (s >= devices_cycles_to_next()) return false;
    io.dma_stall_cycles = 0;
    g_runtime_clock += s;
    ++g_runtime_bus_activity;
    catch_up(s);
    return true;
  }

  // Events whose settle neither sees nor changes the sound unit and the timers: no frame end or
  // start, and at an H-blank of a drawn line no DMA to start, no line observer, no phase profile.
  static bool quiet_events(Parts d, uint32_t events) {
    if ((events & 0xFF0000FFu) != 0) return false;
    if ((events & 0xFF00u) == 0 || d.ppu.vcount > 159) return true;
    return !d.io.dma_waits_on(2) && d.ppu.observer == nullptr && !g_phase_prof_enabled;
  }

  // For the halted steps, with `timers` the timers' loud answer: the cycles to the next device
  // event other than a quiet overflow, and `*count` 1. With `two` (two steps left), when that
  // event is a line end that starts neither the vertical blank nor a new frame and raises no
  // V-count interrupt, and the timers' loud event lies neither at it nor before the next H-blank,
  // the step goes on to that H-blank or to the loud event after the line end, whichever is
  // nearer, if that lies within `room` cycles; `*count` is then 2. Nothing acts at such a line
  // end: no DMA starts there, no hook runs, no interrupt is raised.
  static uint32_t halted_next_step(Parts d, uint32_t timers, uint32_t room, bool two, uint32_t* count) {
    const gba::GbaPpu& p = d.ppu;
    const uint32_t ppu = p.cycles_to_next_event();
    const uint32_t next = min_next(d, ppu, timers);
    *count = 1;
    if (!two || next == 0 || next > room) return next;
    if (p.dot < gba::GbaPpu::kHblankDot || p.dot >= gba::GbaPpu::kDotsPerLine) return next;
    if (ppu != next || p.line == 159 || p.line >= 227) return next;
    const uint16_t stat = d.io.dispstat();
    if ((stat & 0x20u) && (stat >> 8) == p.line + 1) return next;
    if (timers <= next) return next;
    const uint32_t hblank = next + gba::GbaPpu::kHblankDot * gba::GbaPpu::kCyclesPerDot;
    const uint32_t beyond = timers < hblank ? timers : hblank;
    if (beyond <= room) {  // beyond > next: both candidates are
      *count = 2;
      return beyond;
    }
    return next;
  }
  gba::GbaBus* gbus = nullptr;
  gba::GbaPpu* gppu = nullptr;
};

GbaMachine g_gba_machine;

void rebind() {
  g_gba_machine.bind(g_gba_bus, g_runtime_ppu);
  vantor::runtime_attach_machine(g_gba_bus ? &g_gba_machine : nullptr);
}

}  // namespace

extern "C" {

void runtime_attach_bus(gba::GbaBus* bus) {
  runtime_sampler_attach();
  if (g_gba_bus && g_gba_bus != bus) gba::GbaBus::make_current(g_gba_bus, nullptr);
  g_gba_bus = bus;
  if (bus) {
    gba::GbaBus::make_current(bus, reinterpret_cast<gba::GbaBusTiming*>(&g_runtime_waits));
    gba::io_diagnostic_sources.current_pc = runtime_current_pc;
    gba::io_diagnostic_sources.clock = &g_runtime_clock;
  }
  rebind();
}

void runtime_attach_ppu(gba::GbaPpu* ppu) {
  g_runtime_ppu = ppu;
  rebind();
}

void runtime_sound_catch_up(void) {
  if (g_runtime_in_catch_up || g_runtime_shadow_tick || g_runtime_private_memory || g_runtime_pending_cycles == 0)
    return;
  if (!vantor::rt::machine_ready() || vantor::rt::g_machine != &g_gba_machine) return;
  // Up to the guest clock, or to the next device event when one is still due (it may change what
  // the unit plays there).
  const uint32_t next = g_gba_machine.devices_cycles_to_next();
  const uint64_t behind = g_runtime_pending_cycles;
  g_gba_bus->apu.run_ahead(behind < next ? static_cast<uint32_t>(behind) : next);
}

uint32_t runtime_sound_tick_from_now(void) {
  if (!vantor::rt::machine_ready() || vantor::rt::g_machine != &g_gba_machine) return 0;
  const uint64_t from_devices = g_gba_machine.sound_cycles_to_next();
  return from_devices > g_runtime_pending_cycles ? static_cast<uint32_t>(from_devices - g_runtime_pending_cycles) : 0;
}

void runtime_settle_sound_for_state(void) {
  if (!g_gba_bus || g_gba_bus->apu.lead() == 0 || !g_gba_bus->apu.lead_past_tick_end()) return;
  if (g_runtime_in_catch_up || g_runtime_pending_cycles == 0) return;
  // Every device up to the sound unit, as before an I/O access: the state then stands at one clock.
  catch_up_devices(g_gba_bus, g_runtime_ppu, static_cast<uint32_t>(g_runtime_pending_cycles));
  g_runtime_pending_cycles = 0;
}

}  // extern "C"
