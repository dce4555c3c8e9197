// Preemption check before every translated instruction, the frame hook and the hang watchdog.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/env.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_internal.h"

extern "C" {
// Set to 1 for exactly the span of the present hook call in break_check. An unwind request made
// while it is 0 is dropped.
uint8_t g_runtime_in_present_hook = 0;
uint8_t g_runtime_unwind_requested = 0;
// Sticky: once set, each check that gets past the force-interp test answers 1, until
// set_present_hook clears it.
uint8_t g_runtime_stop_requested = 0;
// 0 means no mark was taken; the stack use then reads as 0, so the stack budget cannot trip.
uintptr_t g_runtime_host_stack_base = 0;
// 0 means no breakpoint, so guest address 0 cannot be used as one.
uint32_t g_runtime_break_pc = 0;
int (*g_runtime_force_interp_hook)(uint32_t pc, bool thumb) = nullptr;
uint8_t g_runtime_in_force_interp = 0;
// Starts set so that the first check takes the full path and reads its settings.
uint32_t g_runtime_break_slow = 1;
uint32_t g_runtime_frame_check_on = 1;
uint32_t g_runtime_break_any = 1;
}

namespace {

// Answers true to end the run. While it is empty, a new vblank makes the check itself answer 1.
std::function<bool()> g_present_hook;
uint64_t g_call_depth_unwinds = 0;
uint64_t g_stack_unwinds = 0;

// v & (v - 1) clears the lowest set bit: 8 & 7 = 0, but 6 & 5 = 4. The unwind messages use it to
// print on counts 1, 2, 4, 8 and so on, which keeps stderr readable.
bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Base-detecting parse (decimal, 0x hex, leading-0 octal); nullopt-like false when unparsable.
bool parse_based(const char* name, unsigned long long& out) {
  const char* text = std::getenv(name);
  if (!text || !*text) return false;
  char* end = nullptr;
  out = std::strtoull(text, &end, 0);
  // One converted digit is enough: "0x200" gives 512, "010" gives 8, and "512k" gives 512 because
  // trailing text is ignored. Ranges are left to the callers.
  return end != text;
}

bool yield_on_vblank() {
  static const bool on = [] {
    const char* v = std::getenv("VANTOR_YIELD_ON_VBLANK");
    // Just the exact text "0" turns it off; an unset or empty variable leaves it on.
    return !(v && std::strcmp(v, "0") == 0);
  }();
  return on;
}

// Progress record of the hang check. Progress means that the guest was halted, or that both the
// spin elisions and the vblank count moved since they were last noted here.
struct Watchdog {
  bool on = false;
  int64_t seconds = 4;
  bool started = false;
  std::chrono::steady_clock::time_point last_progress;
  uint64_t last_vblank = 0;
  uint64_t last_spin = 0;
  uint64_t no_progress = 0;
  bool dumped = false;
};

Watchdog& watchdog() {
  static Watchdog w = [] {
    Watchdog d;
    d.on = vantor::env::on("VANTOR_HANG_WATCHDOG");
    const int64_t s = vantor::env::integer("VANTOR_HANG_SECONDS", 4);
    // Values below 1 fall back to 4 seconds, as a zero limit would report a hang at the first
    // clock test.
    d.seconds = s < 1 ? 4 : s;
    return d;
  }();
  return w;
}

uint64_t vcount_spin_elisions() { return g_vcount_spin_elisions; }

// Takes the halted state as `candidate`. Signs of progress move last_progress forward; otherwise
// the call is counted, and a long enough stretch without progress leads to a single dump.
void watchdog_step(int candidate) {
  Watchdog& w = watchdog();
  const auto now = std::chrono::steady_clock::now;
  if (!w.started) {
    w.started = true;
    w.last_progress = now();
    w.last_vblank = g_runtime_vblank_starts;
  }
  if (candidate != 0) {
    w.last_progress = now();
    return;
  }
  const uint64_t spins = vcount_spin_elisions();
  // Both counters must have moved: a guest that polls for the next line while frames go on is
  // waiting, not hung. Spins with a frozen vblank count do not pass as progress.
  if (spins != w.last_spin && g_runtime_vblank_starts != w.last_vblank) {
    w.last_spin = spins;
    w.last_vblank = g_runtime_vblank_starts;
    w.last_progress = now();
    return;
  }
  if (w.dumped) return;
  ++w.no_progress;
  // Reads the clock once per 1,048,576 calls without progress, as this can run before each
  // instruction. The count is not reset by progress, so a report can come later than the set
  // number of seconds.
  if ((w.no_progress & ((1u << 20) - 1)) != 0) return;
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(now() - w.last_progress).count();
  if (secs >= w.seconds) {
    hang_watchdog_dump();
    // Nothing clears this again, so one process writes at most one report and a later hang cannot
    // overwrite its files.
    w.dumped = true;
  }
}

}  // namespace

namespace vantor::rt {

void refresh_break_slow() {
  g_runtime_frame_check_on = yield_on_vblank() ? 1u : 0u;
  // The watchdog keeps the slow flag set for as long as it is enabled, because its step runs
  // inside the full check and has to see the guest's progress.
  g_runtime_break_slow = (g_runtime_stop_requested || watchdog().on || g_runtime_private_memory) ? 1u : 0u;
  refresh_break_any();
}

}  // namespace vantor::rt

using vantor::rt::g_machine;

namespace {

// Answers 1 when translated code must return to its caller and 0 when it may go on. The order of
// the tests matters: an early return skips those below it, including the watchdog and the
// breakpoint.
int break_check(void) {
  if (VANTOR_UNLIKELY(g_runtime_private_memory)) return runtime_private_break();
  // Runs once, at the first check that is not in private memory mode, and replaces the initial
  // "slow" value with the real settings.
  static const bool settings_read = [] {
    vantor::rt::refresh_break_slow();
    return true;
  }();
  (void)settings_read;
  const uint32_t pc = g_cpu.R[15];
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;

  // Done before any of the returns below, so the fetch is noted even when this check stops the
  // run.
  if (g_machine && pc <= 0x3FFFu) g_machine->note_bios_fetch(pc, thumb);
  // Bit 0 is cleared so that the hook gets a plain instruction address. The hook is not asked
  // while g_runtime_in_force_interp is set.
  if (!g_runtime_in_force_interp && g_runtime_force_interp_hook &&
      g_runtime_force_interp_hook(pc & ~1u, thumb) != 0) {
    return 1;
  }
  if (g_runtime_stop_requested) return 1;

  const int candidate = (*g_runtime_halted_flag) ? 1 : 0;

  const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
  // A frame is presented when the vblank count differs from the last one presented, and just
  // outside interrupt handling in user or system mode. Until then it stays due, and a later check
  // picks it up.
  if (g_runtime_frame_check_on && g_runtime_irq_depth == 0 &&
      g_runtime_vblank_starts != g_runtime_last_presented_vblank &&
      vantor::rt::is_user_or_system(mode)) {
    // Marked before the hook runs, so a hook that throws or re-enters the check does not get the
    // same frame twice. Missed vblanks collapse: with 7 presented and 10 started, the hook runs
    // once.
    g_runtime_last_presented_vblank = g_runtime_vblank_starts;
    if (!g_present_hook) return 1;
    g_runtime_in_present_hook = 1;
    bool stop;
    try {
      stop = g_present_hook();
    } catch (...) {
      // Without this reset, unwind requests made after the exception would still be accepted as if
      // the hook were running.
      g_runtime_in_present_hook = 0;
      throw;
    }
    g_runtime_in_present_hook = 0;
    if (stop) {
      g_runtime_stop_requested = 1;
      vantor::rt::refresh_break_slow();
      return 1;
    }
    // One request gives one unwind, so it is cleared before returning.
    if (g_runtime_unwind_requested) {
      g_runtime_unwind_requested = 0;
      return 1;
    }
    const uint32_t depth = runtime_call_depth();
    const uint32_t limit = present_in_place_call_depth_limit();
    // Going on in place keeps the native call chain alive, so deep chains are unwound here. With
    // the default limit of 512, depth 511 goes on and 512 returns 1.
    if (depth >= limit) {
      ++g_call_depth_unwinds;
      if (is_power_of_two(g_call_depth_unwinds)) {
        std::fprintf(stderr,
                     "runtime: present-in-place call-depth unwind depth=%u limit=%u count=%llu "
                     "pc=0x%08X\n",
                     depth, limit, static_cast<unsigned long long>(g_call_depth_unwinds), pc);
      }
      return 1;
    }
    const size_t used = runtime_host_stack_used();
    const uint64_t budget = present_in_place_stack_budget();
    // The frame was presented and there is stack left, so translated code continues where it
    // stands.
    if (used < budget) return 0;
    ++g_stack_unwinds;
    if (is_power_of_two(g_stack_unwinds)) {
      std::fprintf(stderr,
                   "runtime: present-in-place host-stack unwind used=%zu budget=%zu guest_depth=%u "
                   "count=%llu pc=0x%08X\n",
                   used, static_cast<size_t>(budget), depth,
                   static_cast<unsigned long long>(g_stack_unwinds), pc);
    }
    return 1;
  }

  if (watchdog().on) watchdog_step(candidate);

  if (g_runtime_break_pc != 0 && g_runtime_break_pc == pc) {
    // Looked up at each hit; without a path the breakpoint still stops, but no ring is saved.
    const char* path = std::getenv("VANTOR_BREAK_FP");
    if (path && *path) {
      const uint32_t n = runtime_insn_fp_save(path);
      std::fprintf(stderr, "runtime_break: pc=0x%08X \xE2\x80\x94 instruction ring dumped to %s (%u records)\n",
                   pc, path, n);
    }
    return 1;
  }
  return candidate;
}

// The whole check, out of line so that the BIOS path above stays a leaf.
__attribute__((noinline)) int full_break_check(void) {
  const int result = break_check();
  // The check may have presented a frame or run a hook that changed what the translated check
  // summarises.
  vantor::rt::refresh_break_any();
  vantor::rt::note_tick_attention();
  return result;
}

}  // namespace

extern "C" {

int runtime_break_slow(void) {
  // Sent here by the BIOS address alone (no other test of the check can fire): the check then
  // only refreshes the BIOS latch and answers 0. Nothing the charge summarises changed (no hook
  // ran), so its attention flag stays as it is. The plain check (runtime_break) comes here before
  // every BIOS instruction: it tests the address first and saves no registers (the full check is
  // out of line).
  const uint32_t pc = g_cpu.R[15];
  if (VANTOR_LIKELY(pc <= 0x3FFFu)) {
    vantor::RuntimeMachine* const m = g_machine;
    // The flags are joined with | rather than ||, so all of them are read and one branch decides.
    // A single set flag sends the call to the full check.
    if (VANTOR_LIKELY(m != nullptr && m->bios_latch != nullptr) &&
        !(g_runtime_break_slow | g_runtime_private_memory | g_runtime_stop_requested | *g_runtime_halted_flag |
          (g_runtime_break_pc == pc ? 1u : 0u) | (g_runtime_force_interp_hook != nullptr ? 1u : 0u) |
          (g_runtime_frame_check_on & (g_runtime_vblank_starts != g_runtime_last_presented_vblank ? 1u : 0u)))) {
      m->note_bios_fetch(pc, (g_cpu.cpsr & CPSR_T_BIT) != 0);
      return 0;
    }
  }
  return full_break_check();
}

int runtime_translated_break_slow(void) {
  // Before every translated BIOS instruction: the summary stands for every other test of the check.
  const uint32_t pc = g_cpu.R[15];
  // Relies on g_runtime_break_any being up to date. When it is set, runtime_break_slow tests the
  // individual conditions again, so a stale 1 costs time but not correctness.
  if (VANTOR_LIKELY(pc <= 0x3FFFu && g_runtime_break_any == 0)) {
    if (g_machine != nullptr) g_machine->note_bios_fetch(pc, (g_cpu.cpsr & CPSR_T_BIT) != 0);
    return 0;
  }
  return runtime_break_slow();
}

void runtime_translated_tick_call(uint32_t cycles) { runtime_translated_tick(cycles); }

void runtime_request_unwind(void) {
  if (g_runtime_in_present_hook) g_runtime_unwind_requested = 1;
}

// Uses the address of a local as the mark, so it must be called on the emulation thread, near the
// bottom of the stack to be measured.
void runtime_mark_host_stack_base(void) {
  volatile char marker = 0;
  g_runtime_host_stack_base = reinterpret_cast<uintptr_t>(&marker);
}

void runtime_reset_thread_limits(void) { g_runtime_host_stack_base = 0; }

size_t runtime_host_stack_used(void) {
  volatile char marker = 0;
  const uintptr_t here = reinterpret_cast<uintptr_t>(&marker);
  // Assumes a stack that grows down: base 0x8000 and here 0x7000 give 4096 bytes. An address at or
  // above the mark gives 0 instead of wrapping to a huge size.
  if (g_runtime_host_stack_base == 0 || here >= g_runtime_host_stack_base) return 0;
  return g_runtime_host_stack_base - here;
}

uint32_t present_in_place_call_depth_limit(void) {
  static const uint32_t limit = [] {
    unsigned long long v = 0;
    // Out-of-range values are not clamped: 0 or 1024 gives the default 512, not the nearest bound.
    // Read once, so later changes to the environment have no effect.
    if (parse_based("VANTOR_PRESENT_IN_PLACE_CALL_DEPTH", v) && v >= 1 && v <= 1023) {
      return static_cast<uint32_t>(v);
    }
    return 512u;
  }();
  return limit;
}

uint64_t present_in_place_stack_budget(void) {
  static const uint64_t budget = [] {
    unsigned long long v = 0;
    // Given in KiB, returned in bytes: 64 becomes 65,536. Anything outside 64 to 65536 gives the
    // default of 1 MiB.
    if (parse_based("VANTOR_PRESENT_IN_PLACE_STACK_KB", v) && v >= 64 && v <= 65536) {
      return static_cast<uint64_t>(v) * 1024u;
    }
    return uint64_t{1024} * 1024u;
  }();
  return budget;
}

uint64_t runtime_present_call_depth_unwinds(void) { return g_call_depth_unwinds; }
uint64_t runtime_present_stack_unwinds(void) { return g_stack_unwinds; }

// Peeks a guest word from the RAM and ROM arrays only (aligned), never through the bus: the
// report must not disturb devices. Unviewable addresses read as 0.
static uint32_t peek_word(uint32_t addr) {
  addr &= ~3u;
  const uint32_t region = addr >> 24;
  const uint8_t* p = nullptr;
  if (!g_machine) return 0;
  if (region == 2 && g_machine->ewram) {
    // The mask folds mirrors onto the 256 KiB array: 0x02040010 reads offset 0x10. The 32 KiB
    // array below works the same way.
    p = g_machine->ewram + (addr & 0x3FFFCu);
  } else if (region == 3 && g_machine->iwram) {
    p = g_machine->iwram + (addr & 0x7FFCu);
  } else if (region >= 8 && region <= 0xD && g_machine->rom) {
    // Folds the three 32 MiB ROM windows together: 0x08000100 and 0x0A000100 both give offset
    // 0x100.
    const uint32_t off = addr & 0x1FFFFFCu;
    // The whole word must lie inside the image: with a size of 0x100, offset 0xFC is read and
    // 0x100 yields 0.
    if (off + 4ull <= g_machine->rom_size) p = g_machine->rom + off;
  }
  if (!p) return 0;
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Reports to stderr first and then to files in the working directory, replacing older ones. A file
// that cannot be opened is skipped, and the stderr report remains.
void hang_watchdog_dump(void) {
  if (!g_machine) return;
  const std::string m4a = g_machine->sound_info_json();
  std::string regs;
  char buf[64];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(buf, sizeof buf, "r%d=0x%08X ", i, g_cpu.R[i]);
    if (regs.size() + std::strlen(buf) > 511) break;
    regs += buf;
  }
  const uint32_t r0 = g_cpu.R[0];
  std::string obj;
  std::snprintf(buf, sizeof buf, "obj@r0=0x%08X  *(r0+0x5c)=0x%08X  obj[0x00..0x60]:", r0,
                peek_word(r0 + 0x5C));
  obj = buf;
  for (uint32_t off = 0; off < 0x60; off += 4) {
    std::snprintf(buf, sizeof buf, " %08X", peek_word(r0 + off));
    // The heading takes 58 characters and each word 9, so 21 words fit under 251: offsets 0x00 to
    // 0x50. The word at 0x5C is shown in the heading instead.
    if (obj.size() + std::strlen(buf) > 251) break;
    obj += buf;
  }
  const char* reason =
      "guest has not HALTed for several seconds \xE2\x80\x94 likely a busy-spin freeze (RV-HP-002 class)";
  const auto clk = static_cast<unsigned long long>(g_runtime_clock);
  const auto vbl = static_cast<unsigned long long>(g_runtime_vblank_starts);
  std::fprintf(stderr,
               "\n[hang-watchdog] %s\n  pc=0x%08X cpsr=0x%08X cycles=%llu vblank_starts=%llu\n  "
               "%s\n  %s\n  m4a=%s\n",
               reason, g_cpu.R[15], g_cpu.cpsr, clk, vbl, regs.c_str(), obj.c_str(), m4a.c_str());
  if (FILE* f = std::fopen("hang_dump.log", "w")) {
    std::fprintf(f, "reason=%s\npc=0x%08X\ncpsr=0x%08X\ncycles=%llu\nvblank_starts=%llu\nregs=%s\n%s\nm4a=%s\n",
                 reason, g_cpu.R[15], g_cpu.cpsr, clk, vbl, regs.c_str(), obj.c_str(), m4a.c_str());
    std::fclose(f);
  }
  const uint32_t fp = runtime_insn_fp_save_csv("hang_fp_tail.csv", 16384);
  std::fprintf(stderr, "[hang-watchdog] wrote hang_fp_tail.csv (%u records); arm VANTOR_INSN_TRACE=1 if 0.\n", fp);
  std::vector<RuntimeTraceEvent> events(4096);
  const uint32_t n = runtime_trace_copy(events.data(), 4096);
  if (FILE* f = std::fopen("hang_trace.csv", "w")) {
    std::fputs("seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n", f);
    // Writes the n records copied, not the whole 4096-entry buffer, whose remaining entries are
    // just zeroes.
    for (uint32_t i = 0; i < n; ++i) {
      const RuntimeTraceEvent& e = events[i];
      std::fprintf(f,
                   "%u,%llu,%u,0x%08X,0x%08X,0x%08X,0x%X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,"
                   "0x%08X,0x%08X,0x%08X\n",
                   e.seq, static_cast<unsigned long long>(e.cycles), e.kind, e.pc, e.addr, e.value,
                   e.aux, e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
    std::fclose(f);
    std::fprintf(stderr,
                 "[hang-watchdog] wrote hang_trace.csv (%u mem-write/branch records \xE2\x80\x94 frozen at "
                 "spin onset; find the corrupt-value writer here).\n",
                 n);
  }
}

}  // extern "C"

// Installing a hook also starts with clean flags: a stop or unwind left by the previous hook would
// end the new run at once. The refresh comes last because the slow flag is computed from the stop
// flag.
void set_present_hook(std::function<bool()> hook) {
  g_present_hook = std::move(hook);
  g_runtime_stop_requested = 0;
  g_runtime_unwind_requested = 0;
  vantor::rt::refresh_break_slow();
}
