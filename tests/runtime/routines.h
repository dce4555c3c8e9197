// Hand-written routines in the translated form (resume switch, entry hook, per-instruction
// prologue, one tick per instruction) used as fixtures, with a log of executed instructions.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/runtime_abi.h"

namespace rttest {

extern std::vector<uint32_t> g_executed;
extern int g_host_depth;
extern int g_max_host_depth;

struct HostFrame {
  HostFrame() {
    if (++g_host_depth > g_max_host_depth) g_max_host_depth = g_host_depth;
  }
  ~HostFrame() { --g_host_depth; }
};

}  // namespace rttest

// One Thumb ALU-like instruction at `pc` of a cartridge routine: r0 += 1.
#define RT_INSN(pc)                                           \
  L_##pc : __attribute__((unused));                           \
  g_cpu.R[15] = 0x##pc##u;                                    \
  if (runtime_should_yield()) return;                         \
  if (g_runtime_insn_trace) runtime_insn_fp();                \
  {                                                           \
    const uint32_t cyc = (uint32_t)g_runtime_waits.s16[8] + 1; \
    g_cpu.R[0] += 1;                                          \
    rttest::g_executed.push_back(0x##pc##u);                  \
    g_cpu.R[15] = 0x##pc##u + 2;                              \
    runtime_tick(cyc);                                        \
  }
