#include "armv4t/flat_bus.h"

#include <cstring>

#include "armv4t/decoder.h"
#include "common/atomic_file.h"

namespace armv4t {

namespace {

inline std::uint16_t load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
inline void store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

bool read_image(const std::filesystem::path& path, std::uint64_t max_bytes,
                std::vector<std::uint8_t>* image, std::string* error) {
  std::string why;
  const vantor::ReadStatus status = vantor::read_file(path, image, &why, max_bytes);
  if (status == vantor::ReadStatus::ok) return true;
  if (error) {
    if (status == vantor::ReadStatus::missing) why = "no such file";
    *error = path.string() + ": " + (why.empty() ? "cannot read" : why);
  }
  return false;
}

}  // namespace

FlatMemoryBus::FlatMemoryBus()
    : bios_(kBiosSize),
      ewram_(kEwramSize),
      iwram_(kIwramSize),
      io_(kIoSize),
      palette_(kPaletteSize),
      vram_(kVramSize),
      oam_(kOamSize),
      sram_(kSramSize) {}

std::uint8_t* FlatMemoryBus::map(std::uint32_t address, std::uint32_t width, bool write) {
  // RAM regions are powers of two, so an access that does not cross its
  // alignment stays inside; BIOS, I/O and ROM check their end.
  switch (address >> 24) {
    case 0x00:
      if (write || address + width > kBiosSize) return nullptr;
      return &bios_[address];
    case 0x02: return &ewram_[address & (kEwramSize - 1)];
    case 0x03: return &iwram_[address & (kIwramSize - 1)];
    case 0x04: {
      const std::uint32_t offset = address & 0x00FFFFFFu;
      return offset + width <= kIoSize ? &io_[offset] : nullptr;
    }
    case 0x05: return &palette_[address & (kPaletteSize - 1)];
    case 0x06: {
      std::uint32_t offset = address & 0x1FFFFu;
      if (offset >= kVramSize) offset -= 0x8000;  // 0x18000-0x1FFFF mirrors 0x10000-0x17FFF
      return &vram_[offset];
    }
    case 0x07: return &oam_[address & (kOamSize - 1)];
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: {
      if (write) return nullptr;
      const std::uint32_t offset = address & 0x01FFFFFFu;
      return offset + width <= rom_.size() ? &rom_[offset] : nullptr;
    }
    case 0x0E: case 0x0F: return &sram_[address & (kSramSize - 1)];
    default: return nullptr;
  }
}

void FlatMemoryBus::note_io_write(std::uint32_t address, std::uint32_t width) {
  if ((address >> 24) == 0x04 && address <= kHaltcnt && kHaltcnt < address + width) halted_ = true;
}

std::uint8_t FlatMemoryBus::read8(std::uint32_t address) {
  const std::uint8_t* p = map(address, 1, false);
  return p ? *p : 0;
}

std::uint16_t FlatMemoryBus::read16(std::uint32_t address) {
  if ((address & 1) == 0) {
    if (const std::uint8_t* p = map(address, 2, false)) return load16(p);
  }
  return static_cast<std::uint16_t>(read8(address) | (read8(address + 1) << 8));
}

std::uint32_t FlatMemoryBus::read32(std::uint32_t address) {
  if ((address & 3) == 0) {
    if (const std::uint8_t* p = map(address, 4, false)) return load32(p);
  }
  return std::uint32_t(read16(address)) | (std::uint32_t(read16(address + 2)) << 16);
}

void FlatMemoryBus::write8(std::uint32_t address, std::uint8_t value) {
  const std::uint32_t region = address >> 24;
  if (region == 0x07) return;  // OAM ignores byte writes
  std::uint8_t* p = map(address, 1, true);
  if (!p) return;
  if (region == 0x05 || region == 0x06) {
    // Palette and VRAM take a byte write as the byte in both halves of the halfword.
    std::uint8_t* h = map(address & ~1u, 2, true);
    h[0] = h[1] = value;
    return;
  }
  *p = value;
  note_io_write(address, 1);
}

void FlatMemoryBus::write16(std::uint32_t address, std::uint16_t value) {
  std::uint8_t* p = (address & 1) == 0 ? map(address, 2, true) : nullptr;
  if (!p) {
    // Unaligned or at the end of a region: the mapped bytes only.
    for (std::uint32_t k = 0; k < 2; ++k) {
      if (std::uint8_t* q = map(address + k, 1, true)) {
        *q = static_cast<std::uint8_t>(value >> (8 * k));
        note_io_write(address + k, 1);
      }
    }
    return;
  }
  store16(p, value);
  note_io_write(address, 2);
}

void FlatMemoryBus::write32(std::uint32_t address, std::uint32_t value) {
  std::uint8_t* p = (address & 3) == 0 ? map(address, 4, true) : nullptr;
  if (!p) {
    write16(address, static_cast<std::uint16_t>(value));
    write16(address + 2, static_cast<std::uint16_t>(value >> 16));
    return;
  }
  store32(p, value);
  note_io_write(address, 4);
}

bool FlatMemoryBus::load(std::uint32_t address, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t k = 0; k < size; ++k) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(k);
    std::uint8_t* p = nullptr;
    if ((at >> 24) == 0x00 && at < kBiosSize) p = &bios_[at];
    else if ((at >> 24) >= 0x08 && (at >> 24) <= 0x0D) {
      const std::uint32_t offset = at & 0x01FFFFFFu;
      if (offset >= kRomMaxSize) return false;
      if (offset >= rom_.size()) rom_.resize(offset + 1);
      p = &rom_[offset];
    } else {
      p = map(at, 1, true);
    }
    if (!p) return false;
    *p = bytes[k];
  }
  return true;
}

bool FlatMemoryBus::load_rom(const std::vector<std::uint8_t>& image) {
  if (image.size() > kRomMaxSize) return false;
  rom_ = image;
  return true;
}

bool FlatMemoryBus::load_bios(const std::vector<std::uint8_t>& image) {
  if (image.size() > kBiosSize) return false;
  std::fill(bios_.begin(), bios_.end(), 0);
  std::memcpy(bios_.data(), image.data(), image.size());
  return true;
}

bool FlatMemoryBus::load_rom_file(const std::filesystem::path& path, std::string* error) {
  std::vector<std::uint8_t> image;
  if (!read_image(path, kRomMaxSize, &image, error)) return false;
  return load_rom(image);
}

bool FlatMemoryBus::load_bios_file(const std::filesystem::path& path, std::string* error) {
  std::vector<std::uint8_t> image;
  if (!read_image(path, kBiosSize, &image, error)) return false;
  return load_bios(image);
}

TestRecord read_test_record(Bus& bus) {
  TestRecord record;
  record.present = bus.read32(kTestRecordAddress) == kTestRecordMagic;
  if (record.present) {
    record.passed = bus.read32(kTestRecordAddress + 4);
    record.failed = bus.read32(kTestRecordAddress + 8);
    record.first_failed_id = bus.read32(kTestRecordAddress + 12);
  }
  return record;
}

const char* stop_reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::Halted: return "halted";
    case StopReason::SwiReached: return "swi";
    case StopReason::BudgetSpent: return "budget";
    case StopReason::Fault: return "fault";
  }
  return "?";
}

RunOutcome run(Cpu& cpu, FlatMemoryBus& bus, std::uint64_t budget, std::int64_t stop_swi,
               bool count_cycles) {
  RunOutcome out;
  int cycles = 0;
  int* cycles_out = count_cycles ? &cycles : nullptr;
  while (budget == 0 || out.instructions < budget) {
    if (bus.halted()) {
      out.reason = StopReason::Halted;
      return out;
    }
    const std::uint32_t pc = cpu.R[15];
    const DecodedInsn insn = cpu.thumb ? decode_thumb(bus.read16(pc & ~1u), pc & ~1u)
                                       : decode_arm(bus.read32(pc & ~3u), pc & ~3u);
    cpu.R[15] = insn.pc;
    if (insn.op == kSwi && stop_swi >= 0 && insn.aux_imm == static_cast<std::uint64_t>(stop_swi) &&
        condition_passed(insn.cond, cpu)) {
      out.reason = StopReason::SwiReached;
      out.last = ExecResult::SoftwareInterrupt;
      return out;
    }
    const ExecResult result = execute(cpu, bus, insn, cycles_out);
    ++out.instructions;
    out.cycles += static_cast<std::uint64_t>(cycles);
    out.last = result;
    if (result == ExecResult::SoftwareInterrupt) {
      enter_swi(cpu, insn.pc + (insn.thumb ? 2u : 4u));
    } else if (result == ExecResult::Undefined || result == ExecResult::NotImplemented) {
      out.reason = StopReason::Fault;
      return out;
    }
  }
  out.reason = bus.halted() ? StopReason::Halted : StopReason::BudgetSpent;
  return out;
}

void reset_for_cartridge(Cpu& cpu) {
  cpu = Cpu{};
  cpu.mode = kModeSupervisor;
  cpu.i = 1;
  cpu.f = 1;
  cpu.R[13] = 0x03007FE0;        // Supervisor stack
  cpu.r13_bank[0] = 0x03007F00;  // User/System stack
  cpu.r13_bank[2] = 0x03007FA0;  // IRQ stack
  cpu.R[15] = 0x08000000;
}

CartridgeOutcome run_until_halt(Cpu& cpu, FlatMemoryBus& bus, std::uint64_t budget) {
  reset_for_cartridge(cpu);
  bus.clear_halted();
  CartridgeOutcome out;
  out.run = run(cpu, bus, budget);
  out.record = read_test_record(bus);
  return out;
}

}  // namespace armv4t
