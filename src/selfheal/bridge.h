// The two copies between the runtime's CPU record and the interpreter's, used by the bridge and
// by forced steps.
#pragma once

#include "armv4t/cpu.h"
#include "runtime/runtime_abi.h"

// Fills `dst` from `src`: registers and banks word for word, CPSR unpacked (bits 8-27 dropped),
// `thumb` from T. Returns `dst`.
armv4t::Cpu& armv4t_cpu_from_runtime(const RuntimeCpuState& src, armv4t::Cpu& dst);
// Copies back; CPSR packed from the unpacked fields only (bits 8-27 read 0).
void armv4t_cpu_to_runtime(const armv4t::Cpu& src, RuntimeCpuState& dst);

namespace vantor::selfheal {
// Re-reads the environment switches of the recovery path (they are otherwise read once).
void reread_environment();
}  // namespace vantor::selfheal
