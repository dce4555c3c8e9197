// The self-heal manager: switches, back-end choice, cache folders and warm load, the healed table
// the dispatcher consults, the job queue with its worker thread, the result queue and the install
// modes of replay capture and playback.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "gba/image/checksum.h"
#include "gba/image/gba_bios.h"
#include "runtime/runtime.h"
#include "runtime/runtime_machine.h"
#include "selfheal/internal.h"
#include "selfheal/self_heal.h"
#include "selfheal/selfheal.h"
#if defined(VANTOR_SELFHEAL_HAS_GBA_BUS)
#include "gba/core/gba_bus.h"
#endif

namespace fs = std::filesystem;
using vantor::selfheal::switches;

namespace {

// This map, the pending and parked maps and the two key sets have no lock, so the functions that
// touch them must all run on one thread; the worker reaches only the job and result queues.
// Pointers to values in this map are remembered elsewhere. They survive a rehash because
// unordered_map nodes do not move, but an erase ends them.
std::unordered_map<uint64_t, HealedFunction> g_healed_functions;
// Finished routines held back in install mode 1. They cannot be dispatched until install_pending()
// moves them into the healed map.
std::unordered_map<uint64_t, HealOutput> g_heal_pending;
// Routines taken out by self_heal_prewarm_native_set(), kept with their loaded library so that a
// later set can have them back without a build.
std::unordered_map<uint64_t, HealedFunction> g_heal_parked;
std::unordered_set<uint64_t> g_heal_inflight;
// Keys are added but not removed, so self_heal_request() turns a failed routine down for the rest
// of the process. The prewarm path does not consult this set and may still try it.
std::unordered_set<uint64_t> g_heal_failed;
std::deque<HealJob> g_heal_jobs;
std::deque<HealResult> g_heal_results;

bool g_active = false;
bool g_was_enabled = false;
uint32_t g_backend = kHealTcc;
// 0 installs background results as they are published, 1 collects them in g_heal_pending, and 2
// also keeps self_heal_request() from queueing new background jobs. Synchronous and RAM builds
// install at once in every mode.
uint32_t g_install_mode = 0;
std::string g_cache_root, g_cache_dir;
std::vector<uint8_t> g_bios_copy;
std::atomic<uint64_t> g_native_call_total{0};
// Copies of the container sizes, so that self_heal_counters() need not touch the unlocked
// containers.
std::atomic<uint64_t> g_healed_count{0}, g_inflight_count{0}, g_failed_count{0};
std::atomic<uint32_t> g_results_pending{0};
// Jobs queued or being built. A job leaves the count only after its result is in the result queue.
std::atomic<int32_t> g_jobs_outstanding{0};
std::atomic<bool> g_stop{false};
std::thread g_worker;
std::mutex g_job_lock, g_result_lock;
std::condition_variable g_job_cv;

// Direct cache in front of the healed-routine map: a routine found once is found again at the
// cost of one slot compare. Every change to the map bumps the generation, which empties it.
struct HealCacheSlot {
  uint64_t key = 0;
  uint64_t generation = 0;
  HealedFunction* function = nullptr;
};
HealCacheSlot g_heal_cache[256];
// Starts at 1 while empty slots hold generation 0. Key 0 is a real key (ARM code at address 0), so
// without this difference a fresh slot would match it and yield a null function.
uint64_t g_heal_generation = 1;
uint64_t g_heal_cache_hits = 0;

// The installed set changed: no remembered answer about it stands.
void installed_set_changed() {
  ++g_heal_generation;
  runtime_dispatch_forget_healed();
}

void refresh_counts() {
  // Runs before the sizes are stored, so callers that have just changed the map need no separate
  // invalidation.
  installed_set_changed();
  g_healed_count.store(g_healed_functions.size());
  g_inflight_count.store(g_heal_inflight.size());
  g_failed_count.store(g_heal_failed.size());
}

// The call count restarts at zero, also when a routine replaces an earlier one under the same key.
// The ram flag decides whether the live bytes are checked before each call.
HealedFunction from_output(const HealOutput& o, bool ram) {
  HealedFunction f;
  f.pc = o.pc;
  f.thumb = o.thumb;
  f.entry = o.entry;
  f.module = o.module;
  f.crc = o.crc;
  f.end = o.end;
  f.native_calls = 0;
  f.ram = ram;
  f.ranges = o.ranges;
  f.route = {o.pc & ~1u, static_cast<uint8_t>(o.thumb ? 1 : 0), 0, 0, o.entry};
  return f;
}

bool is_ram(uint32_t pc) { return (pc >= 0x02000000u && pc <= 0x0203FFFFu) || (pc >= 0x03000000u && pc <= 0x03007FFFu); }

// A RAM routine runs natively only while the bytes it was compiled from are still there.
bool live_bytes_match(const HealedFunction& f) {
  // Without a machine there are no bytes to compare, so the routine counts as changed and is not
  // run natively.
  vantor::RuntimeMachine* m = vantor::runtime_machine();
  if (!m) return false;
  const bool ew = f.pc < 0x03000000u;
  const uint8_t* ram = ew ? m->ewram : m->iwram;
  const uint32_t base = ew ? 0x02000000u : 0x03000000u;
  const uint32_t size = ew ? 0x40000u : 0x8000u;
  if (!ram || f.ranges.empty()) return false;
  // Range ends are exclusive, so an end equal to base + size is still inside. Testing the order as
  // well keeps the length subtraction below from wrapping round. For example, [0x03000100,
  // 0x03000140) in IWRAM gives offset 0x100 and length 0x40.
  for (const HealRange& r : f.ranges)
    if (r.start < base || r.end > base + size || r.end < r.start) return false;
  // A single range is hashed in place, without the copy that several ranges need.
  if (f.ranges.size() == 1)
    return gba::crc32(ram + (f.ranges[0].start - base), f.ranges[0].end - f.ranges[0].start) == f.crc;
  // Several ranges: gathered into a buffer that only ever grows (emulation thread only), so the
  // check on every call of the routine allocates nothing once warm.
  static std::vector<uint8_t> bytes;
  // clear() keeps the capacity, which is what lets later checks reuse the memory.
  bytes.clear();
  // The ranges are joined in stored order, since the checksum depends on that order.
  for (const HealRange& r : f.ranges) bytes.insert(bytes.end(), ram + (r.start - base), ram + (r.end - base));
  return gba::crc32(bytes.data(), bytes.size()) == f.crc;
}

// Code image for (pc): the cartridge, the BIOS copy, or (when allowed) a snapshot of work RAM.
bool choose_image(uint32_t pc, bool allow_ram, HealJob* job) {
  vantor::RuntimeMachine* m = vantor::runtime_machine();
  // Addresses up to 0x3FFF belong to the BIOS; anything above is tried against the cartridge. The
  // comparison is made in 64 bits, so the end of the cartridge cannot wrap.
  if (pc > 0x3FFFu) {
    if (m && m->rom && m->rom_size && pc >= 0x08000000u && uint64_t(pc) < 0x08000000ull + m->rom_size) {
      // The job only borrows this memory, as it does the BIOS copy below, so the buffer must stay
      // in place and unchanged until the job has been built.
      job->image = m->rom;
      job->image_size = m->rom_size;
      job->image_base = 0x08000000u;
      return true;
    }
  } else if (!g_bios_copy.empty()) {
    job->image = g_bios_copy.data();
    job->image_size = g_bios_copy.size();
    job->image_base = 0;
    return true;
  }
  // Also reached by a BIOS address without a BIOS copy and by an address past the end of the
  // cartridge; neither matches a RAM range, so both end in false.
  if (!allow_ram || !m || !m->bus) return false;
  if (pc >= 0x02000000u && pc <= 0x0203FFFFu && m->ewram) {
    // RAM is copied, not borrowed, because the guest can overwrite it. The whole region is taken,
    // so the image base is the start of EWRAM and not pc.
    job->snapshot.assign(m->ewram, m->ewram + 0x40000);
    job->image_base = 0x02000000u;
    return true;
  }
  if (pc >= 0x03000000u && pc <= 0x03007FFFu && m->iwram) {
    job->snapshot.assign(m->iwram, m->iwram + 0x8000);
    job->image_base = 0x03000000u;
    return true;
  }
  return false;
}

int warm_load(const std::string& dir, uint32_t backend, std::unordered_set<uint64_t>& seen) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  int count = 0;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    // A cache name has 8 + 1 + 8 + 1 + 1 = 19 characters before ".so", hence 22 in all, with the
    // underscores at 8 and 17 and the mode letter at 18. For example, 08000100_1234ABCD_t.so is
    // Thumb code at 0x08000100.
    if (name.size() != 22 || name[8] != '_' || name[17] != '_' || (name[18] != 'a' && name[18] != 't') ||
        name.compare(19, 3, ".so") != 0)
      continue;
    const uint32_t pc = static_cast<uint32_t>(std::strtoul(name.substr(0, 8).c_str(), nullptr, 16));
    const bool thumb = name[18] == 't';
    const uint64_t key = heal_key(pc, thumb);
    // The set is shared by both back-end folders, so a routine is tried only once even if several
    // files carry its address and mode.
    if (!seen.insert(key).second) continue;
    HealJob job;
    job.pc = pc & ~1u;
    job.thumb = thumb;
    // RAM routines are left out: at start-up there is no snapshot to build them against. They go
    // through self_heal_request() when they are needed.
    if (is_ram(pc) || !choose_image(pc, false, &job)) continue;
    HealOutput out;
    std::string err;
    // The false argument forbids compiling, so start-up does not wait for a compiler; a library
    // that cannot be used is passed over and not counted.
    if (self_heal_build_overlay(job, dir, self_heal_callbacks(), false, HealBackend(backend), &out, &err)) {
      g_healed_functions[key] = from_output(out, false);
      installed_set_changed();
      ++count;
    }
  }
  return count;
}

void worker() {
  for (;;) {
    HealJob job;
    {
      std::unique_lock<std::mutex> lock(g_job_lock);
      // The predicate guards against spurious wake-ups and against a notification sent before the
      // wait began.
      g_job_cv.wait(lock, [] { return g_stop.load() || !g_heal_jobs.empty(); });
      // Stopping is tested before the queue, so jobs still waiting are not started.
      if (g_stop.load()) return;
      job = std::move(g_heal_jobs.front());
      g_heal_jobs.pop_front();
    }
    const uint64_t key = heal_key(job.pc, job.thumb != 0);
    HealResult r;
    r.key = key;
    std::string err;
    // Built with no lock held, so the emulation thread can go on queueing jobs and collecting
    // results during a long compile.
    r.ok = self_heal_build_overlay(job, g_cache_dir, self_heal_callbacks(), true, HealBackend(g_backend), &r.output, &err);
    const char* mode = job.thumb ? "thumb" : "arm";
    if (!r.ok) {
      std::fprintf(stderr, "self_heal: compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this session.\n",
                   job.pc, mode, err.c_str());
    } else if (switches().verbose) {
      std::fprintf(stderr,
                   "self_heal: HEALED 0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); the interpreter bridge "
                   "stops for this PC.\n",
                   job.pc, mode, self_heal_backend_name(g_backend), r.output.crc, job.pc, r.output.end);
    }
    {
      std::lock_guard<std::mutex> lock(g_result_lock);
      g_heal_results.push_back(std::move(r));
      // Raised under the same lock that self_heal_publish_results() holds when it resets the
      // count, so a result cannot be queued and then have its count wiped.
      g_results_pending.fetch_add(1);
    }
    // Comes after the push: once self_heal_wait_idle() sees zero, each finished job's result is
    // already in the queue.
    g_jobs_outstanding.fetch_sub(1);
  }
}

// Stops the compile worker and waits for it.
void stop_worker() {
  // Makes a second call harmless, for instance the exit handler after an orderly shutdown.
  if (!g_worker.joinable()) return;
  if (g_worker.get_id() == std::this_thread::get_id()) {  // the process ends from the worker itself
    // A thread cannot join itself.
    g_worker.detach();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_job_lock);
    // Set under the lock so that the worker cannot test its predicate, miss the change and then
    // sleep through the notification.
    g_stop.store(true);
  }
  // Must precede the join, which would otherwise wait for a running compiler to finish or time
  // out.
  g_self_heal_stop_compiles.store(true);
  g_job_cv.notify_all();
  g_worker.join();
}

// A process that ends through exit() without the orderly shutdown (Xlib's handler does so when
// the display goes away) would destroy the condition variable under the waiting worker, and
// pthread_cond_destroy then waits for ever: the worker is stopped first. Registered after these
// objects were made, so it runs before they are destroyed.
void stop_worker_at_exit() { stop_worker(); }

void install_pending() {
  for (auto& [key, out] : g_heal_pending) g_healed_functions[key] = from_output(out, is_ram(out.pc));
  g_heal_pending.clear();
  refresh_counts();
}

}  // namespace

uint32_t self_heal_backend() { return g_backend; }

std::string self_heal_cache_dir(uint32_t backend) {
  return (fs::path(g_cache_root) / self_heal_backend_name(backend) / "linux-x64" /
          ("abi" + std::to_string(GBA_OVERLAY_ABI_VERSION) + "-ram5"))
      .string();
}

void self_heal_init(const std::string& root_name, const std::string& identity, const gba::GbaBios* bios) {
  const vantor::selfheal::Switches& sw = switches();
  if (sw.strict_static) {
    g_active = false;
    runtime_dispatch_forget_healed();
    std::printf("strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED interpreter_bridge=ABORT\n");
    std::fflush(stdout);
    return;
  }
  if (sw.recompile_off) {
    g_active = false;
    runtime_dispatch_forget_healed();
    std::printf("self_heal_recompile=DISABLED (%s - pure Stage-1 interpreter bridge this session)\n",
                "VANTOR_SELFHEAL_RECOMPILE=0");
    std::fflush(stdout);
    return;
  }
  // Searched here, before the worker exists, so later readers only read the memo.
  self_heal_path_compiler();
  const std::string root = !sw.heal_cache.empty() ? sw.heal_cache : !root_name.empty() ? root_name : "corvane_cache";
  g_cache_root = (fs::path(root) / identity).string();
  if (sw.heal_backend == "gcc") {
    g_backend = kHealGcc;
  } else if (sw.heal_backend == "tcc" || sw.heal_backend == "auto-no-gcc") {
    g_backend = kHealTcc;
  } else if (self_heal_has_toolchain_tcc()) {
    g_backend = kHealTcc;
  } else {
    // With no tcc in the toolchain, gcc is chosen only if a compiler was found on PATH; otherwise
    // tcc remains the nominal back end.
    g_backend = self_heal_path_compiler().empty() ? kHealTcc : kHealGcc;
  }
  g_cache_dir = self_heal_cache_dir(g_backend);
  std::error_code ec;
  fs::create_directories(g_cache_dir, ec);
  // Libraries are only loaded from a folder nobody else can write.
  struct stat st;
  // Only a folder owned by the effective user is changed. Mode 0775, for example, becomes 0755.
  if (::stat(g_cache_dir.c_str(), &st) == 0 && st.st_uid == ::geteuid())
    ::chmod(g_cache_dir.c_str(), st.st_mode & ~(S_IWGRP | S_IWOTH) & 07777);

  g_bios_copy.clear();
  if (bios && bios->loaded) {
    g_bios_copy.assign(16384, 0);
    for (uint32_t i = 0; i < 16384; ++i) g_bios_copy[i] = bios->read8(i);
  }
  // Fills the callback table before the worker thread exists, so the worker only reads it.
  self_heal_callbacks();
  g_active = true;
  g_was_enabled = true;
  std::unordered_set<uint64_t> seen;
  // Both folders are read whatever back end was chosen, so libraries built by the other one in an
  // earlier session are still used.
  const int warm = warm_load(self_heal_cache_dir(kHealGcc), kHealGcc, seen) + warm_load(self_heal_cache_dir(kHealTcc), kHealTcc, seen);
  refresh_counts();
  // Clears what a previous shutdown left set; a new worker would otherwise return at once and its
  // compiles would be cancelled.
  g_stop.store(false);
  g_self_heal_stop_compiles.store(false);
  if (!g_worker.joinable()) {
    // The static initialiser runs once, so starting again after a shutdown does not register the
    // handler twice.
    static const bool stop_at_exit = std::atexit(stop_worker_at_exit) == 0;
    (void)stop_at_exit;
    g_worker = std::thread(worker);
  }
  std::printf("self_heal_recompile=ENABLED backend=%s cache=\"%s\" warm_loaded=%d\n", self_heal_backend_name(g_backend),
              g_cache_dir.c_str(), warm);
  std::fflush(stdout);
}

// True means the routine is installed now. False covers queued, still building, failed and
// switched off alike, so the caller needs another way to run the code in each of those cases.
bool self_heal_request(uint32_t pc, bool thumb) {
  if (!g_active) return false;
  pc &= ~1u;
  const uint64_t key = heal_key(pc, thumb);
  if (g_healed_functions.count(key)) return true;
  if (g_heal_inflight.count(key) || g_heal_failed.count(key)) return false;
  const vantor::selfheal::Switches& sw = switches();
  HealJob job;
  job.pc = pc;
  job.thumb = thumb ? 1 : 0;
  if (!choose_image(pc, sw.ram_overlay_heal, &job)) {
    g_heal_failed.insert(key);
    refresh_counts();
    return false;
  }
  const bool snapshot = !job.snapshot.empty();
  // A RAM snapshot is built on the calling thread even without the sync switch, so RAM code never
  // enters the job queue.
  if (sw.sync_overlay_heal || snapshot) {
    HealOutput out;
    std::string err;
    if (self_heal_build_overlay(job, g_cache_dir, self_heal_callbacks(), true, HealBackend(g_backend), &out, &err)) {
      g_healed_functions[key] = from_output(out, snapshot);
      refresh_counts();
      if (sw.verbose)
        std::fprintf(stderr,
                     "self_heal: HEALED %s0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); dispatching "
                     "immediately.\n",
                     snapshot ? "RAM " : "", pc, thumb ? "thumb" : "arm", self_heal_backend_name(g_backend), out.crc, pc,
                     out.end);
      return true;
    }
    g_heal_failed.insert(key);
    refresh_counts();
    std::fprintf(stderr, "self_heal: sync compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this session.\n",
                 pc, thumb ? "thumb" : "arm", err.c_str());
    return false;
  }
  // Returns before the key is marked in flight, so the same routine can be asked for again once
  // the mode changes.
  if (g_install_mode == 2) return false;
  g_heal_inflight.insert(key);
  refresh_counts();
  // Counted before the job becomes visible; otherwise the worker could subtract first, or
  // self_heal_wait_idle() could see zero with a job queued.
  g_jobs_outstanding.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(g_job_lock);
    g_heal_jobs.push_back(std::move(job));
  }
  g_job_cv.notify_one();
  return false;
}

void self_heal_set_install_mode(uint32_t mode) {
  // Leaving mode 1 installs what it held back, so nothing stays stranded in the pending map.
  if (g_install_mode == 1 && mode != 1) install_pending();
  g_install_mode = mode;
}

std::vector<uint64_t> self_heal_publish_pending() {
  std::vector<uint64_t> keys;
  // The keys are gathered first because install_pending() empties the map.
  for (const auto& [key, out] : g_heal_pending) keys.push_back(key);
  install_pending();
  // Hash map order is not repeatable. Sorted keys run by address, with ARM before Thumb at the
  // same address.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<uint64_t> self_heal_native_keys() {
  std::vector<uint64_t> keys;
  for (const auto& [key, f] : g_healed_functions) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Makes the installed set equal to the given keys: others are parked, and missing ones come from
// the parked map or a synchronous build. On failure the routines that could be provided stay
// installed and the error lists the rest.
bool self_heal_prewarm_native_set(const std::vector<uint64_t>& keys, std::string* error) {
  const std::unordered_set<uint64_t> wanted(keys.begin(), keys.end());
  for (auto it = g_healed_functions.begin(); it != g_healed_functions.end();) {
    if (!wanted.count(it->first)) {
      g_heal_parked[it->first] = std::move(it->second);
      it = g_healed_functions.erase(it);
      // The erased node may still be remembered by the direct cache, so the generation must change
      // before the next dispatch.
      installed_set_changed();
    } else {
      ++it;
    }
  }
  std::string missing;
  for (uint64_t key : keys) {
    if (g_healed_functions.count(key)) continue;
    if (auto p = g_heal_parked.find(key); p != g_heal_parked.end()) {
      g_healed_functions[key] = std::move(p->second);
      g_heal_parked.erase(p);
      continue;
    }
    // Undoes heal_key(): 0x10000201 gives pc 0x08000100 with bit 0 set for Thumb.
    const uint32_t pc = static_cast<uint32_t>(key >> 1);
    const bool thumb = (key & 1u) != 0;
    bool ok = false;
    if (g_active) {
      HealJob job;
      job.pc = pc;
      job.thumb = thumb;
      HealOutput out;
      // RAM is allowed here whatever the RAM switch says, unlike in self_heal_request().
      if (choose_image(pc, true, &job) &&
          self_heal_build_overlay(job, g_cache_dir, self_heal_callbacks(), true, HealBackend(g_backend), &out, nullptr)) {
        g_healed_functions[key] = from_output(out, !job.snapshot.empty());
        ok = true;
      }
    }
    if (!ok) {
      char b[40];
      std::snprintf(b, sizeof b, "%s0x%08X(%s)", missing.empty() ? "" : " ", pc, thumb ? "thumb" : "arm");
      missing += b;
    }
  }
  refresh_counts();
  if (missing.empty()) return true;
  if (error)
    *error = "cannot make native here: " + missing + (g_active ? "" : " (self-heal recompile is disabled)");
  return false;
}

bool self_heal_lookup(uint32_t pc, bool thumb, uint64_t* native_calls) {
  auto it = g_healed_functions.find(heal_key(pc, thumb));
  if (it == g_healed_functions.end()) return false;
  if (native_calls) *native_calls = it->second.native_calls;
  return true;
}

void self_heal_counters(uint64_t* healed, uint64_t* native_calls, uint64_t* inflight, uint64_t* failed) {
  if (healed) *healed = g_healed_count.load();
  // self_heal_dispatch() counts only its own calls; routed and linked calls have separate counters
  // and are added here.
  if (native_calls) *native_calls = g_native_call_total.load() + g_self_heal_routed_calls.load() + g_runtime_linked_heal_calls;
  if (inflight) *inflight = g_inflight_count.load();
  if (failed) *failed = g_failed_count.load();
}

bool self_heal_active() { return g_active; }
bool self_heal_was_enabled() { return g_was_enabled; }

// True says that the builds are over, not that the routines are installed;
// self_heal_publish_results() still has to run. A timeout of 0 tests once without sleeping.
bool self_heal_wait_idle(uint32_t timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (g_jobs_outstanding.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

extern "C" {

// False means nothing was run. A RAM routine whose bytes have changed stays in the map, so it runs
// natively again if the same bytes return.
bool self_heal_dispatch(uint32_t pc, bool thumb) {
  if (!g_active) return false;
  const uint64_t key = heal_key(pc, thumb);
  // Folding in higher key bits separates routines whose low address bits agree. Thumb code at
  // 0x08000100 has key 0x10000201, and 0x01 ^ 0x01 selects slot 0; the ARM key 0x10000200 selects
  // slot 1.
  HealCacheSlot& slot = g_heal_cache[(key ^ (key >> 9)) & 0xFFu];
  HealedFunction* found;
  if (slot.key == key && slot.generation == g_heal_generation) {
    found = slot.function;
    ++g_heal_cache_hits;
  } else {
    auto it = g_healed_functions.find(key);
    if (it == g_healed_functions.end() || !it->second.entry) return false;
    found = &it->second;
    slot = {key, g_heal_generation, found};
  }
  HealedFunction& f = *found;
  if (f.ram && !live_bytes_match(f)) return false;
  ++f.native_calls;
  // Only the emulation thread counts: a plain add that other threads read whole, without the
  // locked read-modify-write of fetch_add on every call.
  g_native_call_total.store(g_native_call_total.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  // Nothing touches f after this call, so it does not matter if the installed set changes while
  // the routine runs.
  f.entry();
  return true;
}

std::atomic<uint64_t> g_self_heal_routed_calls{0};

bool self_heal_route(uint32_t pc, bool thumb, const DispatchEntry** entry, uint64_t** calls) {
  if (!g_active) return false;
  auto it = g_healed_functions.find(heal_key(pc, thumb));
  // RAM code is refused because a caller that keeps the route would skip the check of the live
  // bytes. The pointers handed out lead into the map node and hold only until
  // installed_set_changed() makes the dispatcher forget them.
  if (it == g_healed_functions.end() || !it->second.entry || it->second.ram) return false;
  *entry = &it->second.route;
  *calls = &it->second.native_calls;
  return true;
}

void self_heal_publish_results(void) {
  // Keeps the usual case, nothing finished, down to one atomic read without the lock.
  if (g_results_pending.load() == 0) return;
  std::deque<HealResult> results;
  {
    std::lock_guard<std::mutex> lock(g_result_lock);
    // Swapping the queue out keeps the lock short; the installs below then run without holding up
    // the worker.
    results.swap(g_heal_results);
    g_results_pending.store(0);
  }
  for (HealResult& r : results) {
    // Removed whatever the outcome, so that a key is not left both in flight and failed or
    // installed.
    g_heal_inflight.erase(r.key);
    if (!r.ok) {
      g_heal_failed.insert(r.key);
    } else if (g_install_mode == 1) {
      g_heal_pending[r.key] = std::move(r.output);
    } else {
      g_healed_functions[r.key] = from_output(r.output, is_ram(r.output.pc));
    }
  }
  refresh_counts();
}

void self_heal_init(const char* root_name, const char* identity) {
  const gba::GbaBios* bios = nullptr;
#if defined(VANTOR_SELFHEAL_HAS_GBA_BUS)
  // Without a bus, or in a build without this option, no BIOS copy is made and choose_image()
  // turns down BIOS addresses.
  if (gba::GbaBus* bus = runtime_bus()) bios = bus->bios;
#endif
  self_heal_init(std::string(root_name ? root_name : ""), std::string(identity ? identity : ""), bios);
}

void self_heal_shutdown(void) {
  // The worker must be gone first: only then is the result queue final and the publish below
  // complete.
  stop_worker();
  self_heal_publish_results();
  g_active = false;
  runtime_dispatch_forget_healed();
}

uint64_t self_heal_compile_time_ns(void) { return 0; }

uint64_t self_heal_cache_hits(void) {
  return g_heal_cache_hits + g_self_heal_routed_calls.load(std::memory_order_relaxed) + g_runtime_linked_heal_calls;
}

}  // extern "C"
