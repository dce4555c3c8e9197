// The device catch-up's slice loop, written once over any machine type: the runtime runs it on
// the RuntimeMachine interface, the handheld's machine on its own final class while a link cable
// is in play (every device step then a direct, inlinable call instead of a virtual one), and the
// settle of the events a slice ends on in its own loops too.
#pragma once

#include <cstdint>

#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_internal.h"

namespace vantor::rt {

// The hooks of a vblank slice and of a frame wrap (none in private-memory mode), out of line: they
// run once a frame.
void run_vblank_hook();
void run_frame_start_hook();

// What the devices do at the events a slice ended on (`events`: the picture unit's event bits):
// lines drawn, DMA started, hooks run, interrupts raised.
template <class M>
VANTOR_ALWAYS_INLINE void settle_device_events(M& m, uint32_t events) {
  const uint16_t dispstat = m.dispstat();
  const bool vblank = (events & 0xFFu) != 0;
  const bool hblank = (events & 0xFF00u) != 0;
  const bool vmatch = (events & 0xFF0000u) != 0;
  const bool wrap = (events & 0xFF000000u) != 0;
  if (hblank) {
    const uint16_t line = m.ppu_vcount();
    if (line <= 159) {
      if (VANTOR_UNLIKELY(g_phase_prof_enabled)) {
        runtime_phase_render_line(&m, line);
      } else {
        m.ppu_render_line(line, m.dispcnt());
      }
      m.trigger_dma(2);
    }
  }
  if (vblank) {
    m.ppu_end_frame();
    ++g_runtime_vblank_starts;
    g_runtime_break_any = 1;  // a new frame for the frame check
    m.trigger_dma(1);
    run_vblank_hook();
    if (wrap) run_frame_start_hook();
    if (dispstat & 0x08) m.raise_irq(0x01);
    if (hblank && (dispstat & 0x10)) m.raise_irq(0x02);
  } else {
    if (wrap) run_frame_start_hook();
    if (hblank && (dispstat & 0x10)) m.raise_irq(0x02);
  }
  if (vmatch && (dispstat & 0x20)) m.raise_irq(0x04);
}

// Steps the devices by `n` cycles in slices that end at each device event, rendering lines,
// starting DMA and raising interrupts on the way.
//
// `linear`: the machine promises that each device query counts down by exactly the cycles run
// while no device reaches its event (no event fired, no access came between). The loop then asks
// the devices once per event instead of once per slice, and returns the cycles to the next device
// event as they stand when it ends (asking once more after a final slice that ended at an event);
// else it asks before every slice and returns 0 (unknown: ask again).
template <class M>
uint32_t catch_up_slices(M& m, uint32_t n, bool linear) {
  uint32_t next = 0;
  bool known = false;
  while (n != 0) {
    if (!known) next = m.devices_cycles_to_next();
    uint32_t slice = n < next ? n : next;
    if (slice == 0) slice = 1;
    m.advance_devices(slice);
    const uint32_t events = m.ppu_advance(slice, static_cast<uint8_t>(m.dispstat() >> 8));
    n -= slice;
    // Short of every device's event: the answer counts down (a device that reached its event,
    // even without a picture-unit event bit, is asked again).
    known = linear && slice < next;
    if (known) next -= slice;
    if (events == 0) continue;
    known = false;
    settle_device_events(m, events);
    // An event may have changed what the devices answer (hooks above may change anything).
  }
  if (!linear) return 0;
  return known ? next : m.devices_cycles_to_next();
}

}  // namespace vantor::rt
