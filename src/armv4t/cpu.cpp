/*
 * Switches processor modes by copying banked registers between the live R array and per-mode
 * slots. Exception entry packs the CPSR into the new mode's SPSR and jumps to a vector; the return
 * path unpacks it and reloads the earlier mode's registers.
 */
#include "armv4t/cpu.h"

namespace armv4t {

namespace {

// Saves r13/r14 and r8-r12 of old_mode, loads those of new_mode.
void exchange_banks(Cpu& cpu, std::uint32_t old_mode, std::uint32_t new_mode) {
  const int old_bank = bank_index(old_mode);
  cpu.r13_bank[old_bank] = cpu.R[13];
  cpu.r14_slot(old_bank) = cpu.R[14];
  std::uint32_t* save = old_mode == kModeFiq ? cpu.r8_r12_fiq : cpu.r8_r12_usr;
  // Between two non-FIQ modes, save and load are the same array, so r8-r12 come back unchanged.
  for (int k = 0; k < 5; ++k) save[k] = cpu.R[8 + k];
  const int new_bank = bank_index(new_mode);
  cpu.R[13] = cpu.r13_bank[new_bank];
  cpu.R[14] = cpu.r14_slot(new_bank);
  const std::uint32_t* load = new_mode == kModeFiq ? cpu.r8_r12_fiq : cpu.r8_r12_usr;
  for (int k = 0; k < 5; ++k) cpu.R[8 + k] = load[k];
}

void enter_exception(Cpu& cpu, std::uint32_t new_mode, std::uint32_t lr, std::uint32_t vector) {
  const int bank = bank_index(new_mode);
  // Packed before i, t and mode change below, so the SPSR holds the interrupted state.
  cpu.spsr[bank] = pack_cpsr(cpu);
  const int old_bank = bank_index(cpu.mode);
  cpu.r13_bank[old_bank] = cpu.R[13];
  cpu.r14_slot(old_bank) = cpu.R[14];
  cpu.R[13] = cpu.r13_bank[bank];
  cpu.R[14] = lr;
  cpu.R[15] = vector;
  cpu.i = 1;
  cpu.t = 0;
  cpu.thumb = 0;
  cpu.mode = static_cast<std::uint8_t>(new_mode);
}

}  // namespace

void restore_cpsr_from_spsr(Cpu& cpu) {
  if (!mode_has_spsr(cpu.mode)) return;
  const std::uint32_t old_mode = cpu.mode;
  const std::uint32_t spsr = cpu.spsr[bank_index(old_mode)];
  const int old_bank = bank_index(old_mode);
  cpu.r13_bank[old_bank] = cpu.R[13];
  cpu.r14_slot(old_bank) = cpu.R[14];
  // This overwrites cpu.mode, so r13 and r14 are saved before it, and old_mode still selects where
  // r8-r12 go.
  unpack_cpsr(cpu, spsr);
  const int new_bank = bank_index(cpu.mode);
  cpu.R[13] = cpu.r13_bank[new_bank];
  cpu.R[14] = cpu.r14_slot(new_bank);
  std::uint32_t* save = old_mode == kModeFiq ? cpu.r8_r12_fiq : cpu.r8_r12_usr;
  for (int k = 0; k < 5; ++k) save[k] = cpu.R[8 + k];
  const std::uint32_t* load = cpu.mode == kModeFiq ? cpu.r8_r12_fiq : cpu.r8_r12_usr;
  for (int k = 0; k < 5; ++k) cpu.R[8 + k] = load[k];
}

void exception_return(Cpu& cpu, std::uint32_t new_pc) {
  restore_cpsr_from_spsr(cpu);
  cpu.R[15] = new_pc;
}

void msr_bank_switch(Cpu& cpu, std::uint32_t old_mode) {
  // User and System share bank 0, so a move between them exchanges nothing.
  if (bank_index(old_mode) == bank_index(cpu.mode)) return;
  exchange_banks(cpu, old_mode, cpu.mode);
}

void enter_irq(Cpu& cpu, std::uint32_t return_address) {
  // For return address 0x08000100, r14 becomes 0x08000104, and a handler ending in SUBS pc, lr, #4
  // resumes at 0x08000100.
  enter_exception(cpu, kModeIrq, return_address + 4, 0x18);
}

void enter_swi(Cpu& cpu, std::uint32_t return_address) {
  enter_exception(cpu, kModeSupervisor, return_address, 0x08);
}

}  // namespace armv4t
