// A frame bound on a run of translated code that the run loop cannot check by itself: an
// interrupt that is never acknowledged keeps the CPU in its handler (the handler returns and the
// request enters it again), so control never comes back to the loop. While a `FrameBound` lives,
// the force-interp check, which runs before every translated instruction in every mode, throws
// `FrameBudgetSpent` once the picture unit has counted `frames` frames; the run loop catches it
// and reports the run unfinished. No instruction is diverted. The runtime's nesting state is left
// as the throw found it: the run is over.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/runtime.h"

namespace test_support {

struct FrameBudgetSpent {};

class FrameBound {
 public:
  FrameBound(const gba::GbaPpu& ppu, uint64_t frames) {
    ppu_ = &ppu;
    frames_ = frames;
    g_runtime_force_interp_hook = &FrameBound::check;
  }
  ~FrameBound() {
    g_runtime_force_interp_hook = nullptr;
    ppu_ = nullptr;
  }
  FrameBound(const FrameBound&) = delete;
  FrameBound& operator=(const FrameBound&) = delete;

 private:
  static int check(uint32_t, bool) {
    if (ppu_ && ppu_->frame_count >= frames_) throw FrameBudgetSpent{};
    return 0;
  }
  static inline const gba::GbaPpu* ppu_ = nullptr;
  static inline uint64_t frames_ = 0;
};

// While the CPU is halted, the run loop's step: time up to the next device event (the picture
// unit's, a timer's or the sound unit's), at most a frame.
inline void step_halted_time(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  uint32_t n = ppu.cycles_to_next_event();
  n = std::min(n, bus.io.cycles_to_timer_event());
  n = std::min(n, bus.apu.cycles_to_next_tick());
  if (n == 0 || n == 0xFFFFFFFFu) n = 1;
  runtime_tick(std::min<uint32_t>(n, gba::GbaPpu::kCyclesPerFrame));
}

}  // namespace test_support
