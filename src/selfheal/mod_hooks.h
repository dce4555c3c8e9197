// Native hook registry: host functions that replace guest functions at their entry.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/runtime_abi.h"

// true: the call was handled and cpu holds the state after the function.
using GbaModHookFn = bool (*)(uint32_t pc, bool thumb, RuntimeCpuState* cpu);

struct GbaModHook {
  const char* name = nullptr;  // borrowed; the registrant keeps it alive
  uint32_t pc = 0;
  uint32_t thumb = 0;
  std::atomic<int32_t> enabled{0};
  GbaModHookFn fn = nullptr;
};

// Up to 32 hooks; a new hook starts disabled. Repeating an existing registration succeeds.
bool gba_mod_hook_register(const char* name, uint32_t pc, uint32_t thumb, GbaModHookFn fn);
// true when at least one hook of that name exists.
bool gba_mod_hook_set_enabled(const char* name, bool enable);
void gba_mod_hooks_disable_all();
bool gba_mod_hook_enabled(const char* name);
// Handled calls so far.
uint64_t gba_mod_hook_hits();
