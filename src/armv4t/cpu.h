// Interpreter register file and mode switching.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace armv4t {

enum Mode : std::uint8_t {
  kModeUser = 0x10,
  kModeFiq = 0x11,
  kModeIrq = 0x12,
  kModeSupervisor = 0x13,
  kModeAbort = 0x17,
  kModeUndefined = 0x1B,
  kModeSystem = 0x1F,
};

// Same state as the runtime's CPU record, in the same order, with the status
// register unpacked and the instruction set of the next fetch.
struct Cpu {
  std::uint32_t R[16] = {};  // r15 = address of the instruction being executed
  std::uint8_t n = 0, z = 0, c = 0, v = 0, i = 0, f = 0, t = 0;
  std::uint8_t mode = kModeSystem;
  std::uint32_t r13_bank[6] = {};
  std::uint32_t r14_usr = 0;
  std::uint32_t r14_bank[5] = {};  // FIQ, IRQ, Supervisor, Abort, Undefined
  std::uint32_t spsr[6] = {};
  std::uint32_t r8_r12_usr[5] = {};  // inactive copies of r8-r12
  std::uint32_t r8_r12_fiq[5] = {};
  std::uint8_t thumb = 0;  // instruction set of the next fetch, kept equal to t

  // r14 slot by bank index (index 0 is r14_usr).
  std::uint32_t& r14_slot(int bank) { return bank == 0 ? r14_usr : r14_bank[bank - 1]; }
};

// Bank index of a mode value: FIQ 1, IRQ 2, Supervisor 3, Abort 4, Undefined 5, else 0.
inline int bank_index(std::uint32_t mode) {
  switch (mode) {
    case kModeFiq: return 1;
    case kModeIrq: return 2;
    case kModeSupervisor: return 3;
    case kModeAbort: return 4;
    case kModeUndefined: return 5;
    default: return 0;
  }
}
// Any mode other than User and System has an SPSR.
inline bool mode_has_spsr(std::uint32_t mode) { return mode != kModeUser && mode != kModeSystem; }

// The status fields n, z, c, v, i, f, t, mode are eight bytes in a row: the packing below moves
// them as one word (little-endian hosts).
static_assert(offsetof(Cpu, mode) - offsetof(Cpu, n) == 7, "status fields are eight bytes in a row");
static_assert(std::endian::native == std::endian::little);

// Packed CPSR: n<<31 | z<<30 | c<<29 | v<<28 | i<<7 | f<<6 | t<<5 | mode. Inline: the bridge
// and forced steps pack and unpack at every guest instruction.
inline std::uint32_t pack_cpsr(const Cpu& cpu) {
  std::uint64_t w;
  std::memcpy(&w, &cpu.n, 8);
  // Bit 0 of each flag byte; a multiply gathers n, z, c, v (bytes 0-3) and i, f, t (bytes 4-6)
  // into one nibble each without carries (every partial product lands on its own bit).
  const std::uint32_t nzcv = static_cast<std::uint32_t>(w) & 0x01010101u;
  const std::uint32_t ift = static_cast<std::uint32_t>(w >> 32) & 0x00010101u;
  return (((nzcv * 0x08040201u) >> 24) << 28) | ((((ift * 0x00040201u) >> 16) & 7u) << 5) |
         (static_cast<std::uint32_t>(w >> 56) & 0x1Fu);
}
// A nibble's four bits (bit 3 first) as the low bits of four bytes.
inline constexpr std::uint32_t kNibbleAsBytes[16] = {
    0x00000000u, 0x01000000u, 0x00010000u, 0x01010000u, 0x00000100u, 0x01000100u, 0x00010100u, 0x01010100u,
    0x00000001u, 0x01000001u, 0x00010001u, 0x01010001u, 0x00000101u, 0x01000101u, 0x00010101u, 0x01010101u,
};
// Unpacks flags, mode and sets `thumb` from T (other bits are ignored). No bank switch.
inline void unpack_cpsr(Cpu& cpu, std::uint32_t cpsr) {
  const std::uint32_t nzcv = kNibbleAsBytes[cpsr >> 28];
  const std::uint32_t ift = kNibbleAsBytes[(cpsr >> 5) & 7u] >> 8;  // i, f, t
  const std::uint64_t w = nzcv | (static_cast<std::uint64_t>(ift) << 32) | (static_cast<std::uint64_t>(cpsr & 0x1Fu) << 56);
  std::memcpy(&cpu.n, &w, 8);
  cpu.thumb = cpu.t;
}

// Condition test of the ARM condition codes; 14 always passes, 15 never.
inline bool condition_passed(std::uint8_t cond, bool n, bool z, bool c, bool v) {
  switch (cond) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    case 14: return true;
    default: return false;
  }
}
inline bool condition_passed(std::uint8_t cond, const Cpu& cpu) {
  return cond == 14 || condition_passed(cond, cpu.n != 0, cpu.z != 0, cpu.c != 0, cpu.v != 0);
}

// CPSR = SPSR of the current mode with the bank switch; nothing in User/System.
void restore_cpsr_from_spsr(Cpu& cpu);
// restore_cpsr_from_spsr, then r15 = new_pc (unaligned).
void exception_return(Cpu& cpu, std::uint32_t new_pc);
// Register exchange when an MSR moves from old_mode to the mode now in cpu.mode.
void msr_bank_switch(Cpu& cpu, std::uint32_t old_mode);
// IRQ entry: SPSR_irq = CPSR, r14 = return address + 4, r15 = 0x18, IRQ mode, ARM, I set.
void enter_irq(Cpu& cpu, std::uint32_t return_address);
// SWI entry: SPSR_svc = CPSR, r14 = return address, r15 = 0x08, Supervisor mode, ARM, I set.
void enter_swi(Cpu& cpu, std::uint32_t return_address);

}  // namespace armv4t
