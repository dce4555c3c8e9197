// Runtime services: idle-loop elision, the sampling profiler, the scanline phase profile and the
// exit reports, with the start-up that registers them. They share one unit so that the exit
// handlers are registered in a fixed order: the sampler's final profile (registered when it
// starts) runs first, then the idle report, then the phase report.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/env.h"
#include "runtime/ext/ext_internal.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_abi.h"
#include "runtime/runtime_machine.h"
#if __has_include("gba/ppu/gba_ppu.h")
#include "gba/ppu/gba_ppu.h"
#define VANTOR_EXT_HAS_PPU 1
#endif

namespace {

// One loop head's last visit.
struct IdleSite {
  uint32_t regs[15];
  uint32_t cpsr;
  uint32_t prefetch_head;
  uint64_t clock;
  uint64_t activity;
  uint64_t period;
  int32_t matches;
  uint8_t period_valid;
  uint8_t snapshot_valid;
  // Cycles were pending when the visit ended: the next poll of an I/O register catches the
  // devices up first, which counts as one more bus activity.
  uint8_t pending_at_snapshot;
};

using IdleSites = std::unordered_map<uint32_t, IdleSite>;
using SampleCounts = std::unordered_map<uint32_t, uint64_t>;

IdleSites* g_idle_sites = nullptr;
// The sites met last, in front of the map (whose nodes stay put until it is cleared): a loop's
// back edge finds its site again without hashing. Emptied with the map.
struct IdleSiteSlot {
  uint32_t pc = 0;
  IdleSite* site = nullptr;
};
IdleSiteSlot g_idle_site_cache[64];

// R0-R14 of a snapshot against the CPU's, inline (a back edge runs this every pass) and ending at
// the first register that differs, which in a busy loop is usually the first one.
inline bool same_registers(const uint32_t (&saved)[15], const uint32_t* now) {
  for (int i = 0; i < 15; ++i)
    if (saved[i] != now[i]) return false;
  return true;
}

// The map's site for pc, into the slot of the cache in front of it (out of line: a back edge
// finds its site in the cache from its second pass on).
__attribute__((noinline)) IdleSite& idle_site_from_map(uint32_t pc) {
  IdleSite& site = (*g_idle_sites)[pc];  // value-initialised (zeroed) on first visit
  g_idle_site_cache[(pc >> 1) & 63u] = {pc, &site};
  return site;
}

inline IdleSite& idle_site(uint32_t pc) {
  const IdleSiteSlot& slot = g_idle_site_cache[(pc >> 1) & 63u];
  if (slot.site && slot.pc == pc) return *slot.site;
  return idle_site_from_map(pc);
}
SampleCounts* g_sample_counts = nullptr;
std::thread* g_sampler_thread = nullptr;
std::atomic<uint8_t> g_sampler_running{0};
std::atomic<uint64_t> g_sampler_rounds{0};
bool g_idle_enabled = false;

template <typename T>
void delete_at_exit(T*& object) {
  static T** slot = &object;
  std::atexit([] {
    delete *slot;
    *slot = nullptr;
  });
}

bool exactly_zero(const char* name) {
  const auto v = vantor::env::text(name);
  return v && *v == "0";
}

// The V-count variant's switch, read on the first call while elision is on.
bool vcount_variant_on() {
  static const bool on = !exactly_zero("VANTOR_VCOUNT_SPIN_ELISION");
  return on;
}

void init_runtime_services() {
  // Hooks, wait tables and the present hook are set up by the runtime core itself.
  if (vantor::env::set("VANTOR_PHASE_PROF") && !exactly_zero("VANTOR_PHASE_PROF")) {
    std::atexit(report_phase_profile);
    g_phase_prof_enabled = 1;
  }
  delete_at_exit(g_sampler_thread);
  g_sample_counts = new SampleCounts();
  delete_at_exit(g_sample_counts);
  g_idle_sites = new IdleSites();
  delete_at_exit(g_idle_sites);
  if (!exactly_zero("VANTOR_IDLE_ELISION")) {
    std::atexit(report_idle_elision);
    g_idle_enabled = true;
  }
}

const bool g_services_ready = [] {
  init_runtime_services();
  return true;
}();

template <typename T>
T relaxed(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

void sleep_ns(long ns) {
  timespec req{0, ns}, rem{};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem) == EINTR) req = rem;
}

void sampler_thread_main() {
  const int64_t live = vantor::env::integer("VANTOR_SAMPLE_LIVE_SECONDS", 0);
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::seconds(live > 0 ? live : 0);
  while (g_sampler_running.load() == 1) {
    ++(*g_sample_counts)[relaxed(g_cpu.R[15])];
    g_sampler_rounds.fetch_add(1, std::memory_order_release);
    if (live >= 1 && clock::now() >= deadline) {
      write_sample_profile("live");
      deadline = clock::now() + std::chrono::seconds(live);
    }
    sleep_ns(250000);
  }
}

}  // namespace

namespace vantor::rtext {

bool sampler_running() { return g_sampler_running.load() != 0; }

uint64_t sampler_rounds() { return g_sampler_rounds.load(std::memory_order_acquire); }

void set_idle_elision_for_test(bool on) {
  g_idle_enabled = on;
  if (!g_idle_sites) g_idle_sites = new IdleSites();
}

void add_sample_for_test(uint32_t pc, uint64_t count) { (*g_sample_counts)[pc] += count; }

void clear_samples_for_test() { g_sample_counts->clear(); }

}  // namespace vantor::rtext

extern "C" {

uint64_t g_idle_skip_ops = 0;
uint64_t g_idle_elided_iterations = 0;
uint64_t g_idle_elided_cycles = 0;
uint64_t g_vcount_spin_elisions = 0;
uint8_t g_phase_prof_enabled = 0;
uint64_t g_render_line_calls = 0;
uint64_t g_render_line_ns = 0;

// ---------------------------------------------------------------- idle-loop elision

}  // extern "C"

namespace {

// A visit that matched its site's snapshot `h` cycles after it: the period measured, confirmed,
// or confirmed again and skipped over up to the next device event.
__attribute__((noinline)) void idle_visit_matched(IdleSite& site, uint64_t h, bool vcount_spin) {
  if (site.period_valid && site.period == h) {
    site.matches = static_cast<int32_t>(static_cast<uint32_t>(site.matches) + 1u);
    const int64_t s = g_runtime_next_event_countdown;
    if (site.matches > 0 && s > 0 && h < static_cast<uint64_t>(s)) {
      const uint64_t iterations = (static_cast<uint64_t>(s) - 1) / h;
      const uint64_t skip = h * iterations;
      g_runtime_clock += skip;
      g_runtime_pending_cycles += skip;
      g_runtime_next_event_countdown -= static_cast<int64_t>(skip);
      ++g_idle_skip_ops;
      g_idle_elided_iterations += iterations;
      g_idle_elided_cycles += skip;
      if (vcount_spin) ++g_vcount_spin_elisions;
    }
  } else {
    site.period = h;
    site.period_valid = 1;
    site.matches = 0;
  }
}

}  // namespace

extern "C" {

void runtime_idle_elide(uint32_t pc) {
  if (g_runtime_private_memory || !g_idle_enabled || g_runtime_shadow_tick) return;
  const uint64_t now = g_runtime_clock;
  const uint64_t act = g_runtime_bus_activity;
  IdleSite& site = idle_site(pc);

  const RuntimeLastIoRead& io = g_runtime_last_io_read;
  const bool vcount_spin = vcount_variant_on() && io.pc == pc && io.size != 0 &&
                           io.addr <= 0x04000006u && 0x04000006u - io.addr < io.size;

  bool matched = false;
  if (site.snapshot_valid) {
    matched = g_cpu.cpsr == site.cpsr && g_runtime_waits.prefetch_head == site.prefetch_head &&
              same_registers(site.regs, g_cpu.R) &&
              (act == site.activity || (vcount_spin && act == site.activity + 1 + site.pending_at_snapshot)) &&
              now != site.clock;
  }
  if (!matched) {
    site.period_valid = 0;
    site.matches = 0;
  } else {
    idle_visit_matched(site, now - site.clock, vcount_spin);
  }
  std::memcpy(site.regs, g_cpu.R, sizeof site.regs);
  site.cpsr = g_cpu.cpsr;
  site.prefetch_head = g_runtime_waits.prefetch_head;
  site.clock = g_runtime_clock;
  site.activity = g_runtime_bus_activity;
  site.pending_at_snapshot = g_runtime_pending_cycles != 0 ? 1 : 0;
  site.snapshot_valid = 1;
}

void runtime_idle_reset(void) {
  for (IdleSiteSlot& slot : g_idle_site_cache) slot = IdleSiteSlot{};
  if (g_idle_sites) g_idle_sites->clear();
  g_vcount_spin_elisions = 0;
}

uint64_t runtime_idle_site_count(void) { return g_idle_sites ? g_idle_sites->size() : 0; }

void report_idle_elision(void) {
  if (g_idle_elided_cycles == 0) return;
  std::fprintf(stderr, "[idle] elided %llu loop iterations (%llu cycles) over %llu skip ops across %zu site(s)\n",
               static_cast<unsigned long long>(g_idle_elided_iterations),
               static_cast<unsigned long long>(g_idle_elided_cycles),
               static_cast<unsigned long long>(g_idle_skip_ops),
               static_cast<size_t>(runtime_idle_site_count()));
}

// ---------------------------------------------------------------- profiling

void runtime_sampler_attach(void) {
  static const bool requested = vantor::env::set("VANTOR_SAMPLE");
  if (!requested) return;
  if (g_sampler_running.exchange(1) != 0) return;
  g_sampler_thread = new std::thread(sampler_thread_main);
  std::atexit(stop_sampler);
}

void stop_sampler(void) {
  g_sampler_running.exchange(0);
  if (g_sampler_thread && g_sampler_thread->joinable()) g_sampler_thread->join();
  write_sample_profile("exit");
}

void write_sample_profile(const char* label) {
  if (!g_sample_counts) return;
  std::vector<std::pair<uint32_t, uint64_t>> rows(g_sample_counts->begin(), g_sample_counts->end());
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  uint64_t total = 0;
  for (const auto& r : rows) total += r.second;
  if (total == 0) return;
  std::fprintf(stderr, "[sample] %s samples=%llu current_pc=0x%08X cpsr=0x%08X cycles=%llu", label,
               static_cast<unsigned long long>(total), relaxed(g_cpu.R[15]), relaxed(g_cpu.cpsr),
               static_cast<unsigned long long>(relaxed(g_runtime_clock)));
#ifdef VANTOR_EXT_HAS_PPU
  if (const gba::GbaPpu* ppu = relaxed(g_runtime_ppu)) {
    std::fprintf(stderr, " ppu_frame=%llu vcount=%u",
                 static_cast<unsigned long long>(relaxed(ppu->frame_count)),
                 static_cast<unsigned>(relaxed(ppu->vcount)));
  }
#endif
  std::fprintf(stderr, "\n");
  const size_t shown = std::min<size_t>(rows.size(), 30);
  for (size_t i = 0; i < shown; ++i) {
    const uint32_t pc = rows[i].first;
    uint32_t offset = 0;
    char symbol[96] = "";
    if (const char* name = runtime_code_symbol(pc, &offset)) {
      std::snprintf(symbol, sizeof symbol, " <%s+0x%X>", name, offset);
    }
    std::fprintf(stderr, "  0x%08X%s  %5.2f%%  (%llu)\n", pc, symbol,
                 static_cast<double>(rows[i].second) * 100.0 / static_cast<double>(total),
                 static_cast<unsigned long long>(rows[i].second));
  }
  std::fflush(stderr);
}

void runtime_phase_render_line(vantor::RuntimeMachine* machine, uint16_t line) {
  const auto t0 = std::chrono::steady_clock::now();
  machine->ppu_render_line(line, machine->dispcnt());
  const auto t1 = std::chrono::steady_clock::now();
  ++g_render_line_calls;
  g_render_line_ns += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
}

void report_phase_profile(void) {
  const double avg = g_render_line_calls == 0
                         ? 0.0
                         : static_cast<double>(g_render_line_ns) / static_cast<double>(g_render_line_calls);
  std::fprintf(stderr, "[phase] render_scanline: %llu ns over %llu calls (avg %.1f ns/call)\n",
               static_cast<unsigned long long>(g_render_line_ns),
               static_cast<unsigned long long>(g_render_line_calls), avg);
}

}  // extern "C"
