// The two copies between the runtime's CPU record and the interpreter's, used by the bridge and
// by forced steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "armv4t/bus.h"
#include "armv4t/cpu.h"
#include "armv4t/decoder.h"
#include "runtime/runtime_abi.h"

namespace vantor::selfheal::detail {
// The banked registers and SPSRs: the runtime's CPU record and the interpreter's register file
// name and order them alike, in one run of words after the status word (a packed word in one, the
// unpacked fields in the other), so a copy is two block moves.
template <typename From, typename To>
inline void copy_register_file(const From& src, To& dst) {
  static_assert(sizeof src.R == 64 && sizeof dst.R == 64);
  constexpr size_t kBankWords = 6 + 1 + 5 + 6 + 5 + 5;  // r13, r14_usr, r14, spsr, r8-r12 usr and fiq
  static_assert(offsetof(From, r8_r12_fiq) + sizeof src.r8_r12_fiq - offsetof(From, r13_bank) == 4 * kBankWords);
  static_assert(offsetof(To, r8_r12_fiq) + sizeof dst.r8_r12_fiq - offsetof(To, r13_bank) == 4 * kBankWords);
  static_assert(offsetof(From, r14_usr) - offsetof(From, r13_bank) == offsetof(To, r14_usr) - offsetof(To, r13_bank));
  static_assert(offsetof(From, r14_bank) - offsetof(From, r13_bank) == offsetof(To, r14_bank) - offsetof(To, r13_bank));
  static_assert(offsetof(From, spsr) - offsetof(From, r13_bank) == offsetof(To, spsr) - offsetof(To, r13_bank));
  static_assert(offsetof(From, r8_r12_usr) - offsetof(From, r13_bank) ==
                offsetof(To, r8_r12_usr) - offsetof(To, r13_bank));
  std::memcpy(dst.R, src.R, sizeof dst.R);
  std::memcpy(dst.r13_bank, src.r13_bank, 4 * kBankWords);
}
}  // namespace vantor::selfheal::detail

// Fills `dst` from `src`: registers and banks word for word, CPSR unpacked (bits 8-27 dropped),
// `thumb` from T. Returns `dst`. Inline: the bridge and forced steps copy at every instruction.
inline armv4t::Cpu& armv4t_cpu_from_runtime(const RuntimeCpuState& src, armv4t::Cpu& dst) {
  vantor::selfheal::detail::copy_register_file(src, dst);
  armv4t::unpack_cpsr(dst, src.cpsr);
  return dst;
}
// Copies back; CPSR packed from the unpacked fields only (bits 8-27 read 0).
inline void armv4t_cpu_to_runtime(const armv4t::Cpu& src, RuntimeCpuState& dst) {
  vantor::selfheal::detail::copy_register_file(src, dst);
  dst.cpsr = armv4t::pack_cpsr(src);
}

namespace vantor {
class RuntimeMachine;
}

// The instruction at `pc` fetched as `bus`'s own reads give it (a halfword in Thumb state, a word
// in ARM state; read straight from `machine`'s work-RAM arrays or the plain cartridge image where
// those hold the same bytes) and decoded, as the bridge and forced steps run it. The record is
// shared and stays valid until the next call (a nested bridge call or forced step may overwrite
// it).
const armv4t::DecodedInsn& armv4t_decode_fetched(armv4t::Bus& bus, const vantor::RuntimeMachine* machine,
                                                 uint32_t pc, bool thumb);

namespace vantor::selfheal {
// Re-reads the environment switches of the recovery path (they are otherwise read once).
void reread_environment();
}  // namespace vantor::selfheal
