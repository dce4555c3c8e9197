// Native hook registry and its entry check.
#include "selfheal/mod_hooks.h"

#include <cstring>

#include "selfheal/selfheal.h"

// Keeps a fixed table of host functions that can take over guest routines, and runs the matching
// ones when a routine is entered. Registration fills a slot that starts disabled, and enabling
// works by name, so hooks sharing a name switch together. g_enabled_count follows the enabled
// flags, and publish_enabled turns it into the plain flag below. Slots are not removed, so an
// index stays valid once published.
uint32_t g_gba_mod_hooks_on = 0;  // C linkage from selfheal.h

namespace {

constexpr int kMaxHooks = 32;
GbaModHook g_hooks[kMaxHooks];
std::atomic<int32_t> g_hook_count{0};
std::atomic<int32_t> g_enabled_count{0};
std::atomic<uint64_t> g_hits{0};

// Read by translated code before it calls the entry check: 0 while no hook is enabled.
void publish_enabled() { g_gba_mod_hooks_on = g_enabled_count.load() != 0 ? 1u : 0u; }

bool same_name(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

bool gba_mod_hook_register(const char* name, uint32_t pc, uint32_t thumb, GbaModHookFn fn) {
  if (!name || !*name || !fn || thumb > 1) return false;
  // ARM entries must be 4-byte aligned and Thumb entries 2-byte aligned: 0x08000102 is accepted
  // with thumb 1 and refused with thumb 0.
  if (thumb ? (pc & 1u) != 0 : (pc & 3u) != 0) return false;
  const int n = g_hook_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    const GbaModHook& h = g_hooks[i];
    if (h.pc == pc && h.thumb == thumb && h.fn == fn && same_name(h.name, name)) return true;
  }
  // Tested after the duplicate search, so repeating a registration succeeds even when the table is
  // full.
  if (n >= kMaxHooks) return false;
  GbaModHook& h = g_hooks[n];
  h.name = name;
  h.pc = pc;
  h.thumb = thumb;
  h.fn = fn;
  h.enabled.store(0, std::memory_order_relaxed);
  // The release store comes after the fields are filled; a reader that acquires the new count
  // therefore sees a complete slot.
  g_hook_count.store(n + 1, std::memory_order_release);
  return true;
}

bool gba_mod_hook_set_enabled(const char* name, bool enable) {
  const int n = g_hook_count.load(std::memory_order_acquire);
  if (!name || n == 0) return false;
  bool found = false;
  for (int i = 0; i < n; ++i) {
    GbaModHook& h = g_hooks[i];
    if (!same_name(h.name, name)) continue;
    found = true;
    const int32_t old = h.enabled.exchange(enable ? 1 : 0);
    // Counts real changes only: enabling two hooks of one name adds 2, and enabling them again
    // adds 0.
    if (old != (enable ? 1 : 0)) g_enabled_count.fetch_add(enable ? 1 : -1);
  }
  publish_enabled();
  return found;
}

void gba_mod_hooks_disable_all() {
  const int n = g_hook_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) g_hooks[i].enabled.store(0);
  g_enabled_count.store(0);
  publish_enabled();
}

bool gba_mod_hook_enabled(const char* name) {
  if (!name) return false;
  const int n = g_hook_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (g_hooks[i].enabled.load() && same_name(g_hooks[i].name, name)) return true;
  return false;
}

uint64_t gba_mod_hook_hits() { return g_hits.load(); }

extern "C" uint32_t gba_mod_function_entry(uint32_t pc, uint32_t thumb, RuntimeCpuState* cpu) {
  if (!cpu || g_enabled_count.load(std::memory_order_relaxed) == 0) return 0;
  const uint32_t key = pc & ~1u;
  const uint32_t state = thumb != 0 ? 1 : 0;
  for (int i = 0; i < g_hook_count.load(std::memory_order_acquire); ++i) {
    GbaModHook& h = g_hooks[i];
    if (!h.enabled.load(std::memory_order_relaxed) || h.pc != key || h.thumb != state) continue;
    // A hook that declines may already have changed registers, so the copy is put back before the
    // next match runs. Only *cpu is restored.
    const RuntimeCpuState saved = *cpu;
    if (h.fn(key, state != 0, cpu)) {
      g_hits.fetch_add(1);
      return 1;
    }
    *cpu = saved;
  }
  return 0;
}
