// A plain memory bus with the handheld's memory map, for tests and tools,
// and a small runner for self-checking cartridges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "armv4t/bus.h"
#include "armv4t/cpu.h"
#include "armv4t/interpreter/interpreter.h"

namespace armv4t {

// BIOS 16 KB at 0, EWRAM 256 KB at 0x02000000, IWRAM 32 KB at 0x03000000,
// 1 KB of plain I/O registers at 0x04000000, palette, VRAM, OAM, ROM up to
// 32 MB at 0x08000000 (mirrored at 0x0A000000 and 0x0C000000), 64 KB of
// backup RAM at 0x0E000000; RAM regions mirror across their 16 MB window.
// Unmapped reads give 0 and unmapped writes are dropped. Default timing.
// A write that covers HALTCNT (0x04000301) sets `halted`.
class FlatMemoryBus : public Bus {
 public:
  static constexpr std::uint32_t kBiosSize = 16 * 1024;
  static constexpr std::uint32_t kEwramSize = 256 * 1024;
  static constexpr std::uint32_t kIwramSize = 32 * 1024;
  static constexpr std::uint32_t kIoSize = 1024;
  static constexpr std::uint32_t kPaletteSize = 1024;
  static constexpr std::uint32_t kVramSize = 96 * 1024;
  static constexpr std::uint32_t kOamSize = 1024;
  static constexpr std::uint32_t kRomMaxSize = 32 * 1024 * 1024;
  static constexpr std::uint32_t kSramSize = 64 * 1024;
  static constexpr std::uint32_t kHaltcnt = 0x04000301;

  FlatMemoryBus();

  std::uint8_t read8(std::uint32_t address) override;
  std::uint16_t read16(std::uint32_t address) override;
  std::uint32_t read32(std::uint32_t address) override;
  void write8(std::uint32_t address, std::uint8_t value) override;
  void write16(std::uint32_t address, std::uint16_t value) override;
  void write32(std::uint32_t address, std::uint32_t value) override;

  // Copies `size` bytes to guest memory byte by byte (any writable or ROM/BIOS
  // region); returns false when a byte falls outside mapped memory.
  bool load(std::uint32_t address, const void* data, std::size_t size);
  // Cartridge image (at most 32 MB) into ROM; BIOS image (at most 16 KB).
  bool load_rom(const std::vector<std::uint8_t>& image);
  bool load_bios(const std::vector<std::uint8_t>& image);
  // Reads a file and loads it; false with `error` set on failure.
  bool load_rom_file(const std::filesystem::path& path, std::string* error);
  bool load_bios_file(const std::filesystem::path& path, std::string* error);

  bool halted() const { return halted_; }
  void clear_halted() { halted_ = false; }
  std::uint32_t rom_size() const { return static_cast<std::uint32_t>(rom_.size()); }

 private:
  // Host pointer for `width` bytes at `address` when all of them are mapped, else null.
  std::uint8_t* map(std::uint32_t address, std::uint32_t width, bool write);
  void note_io_write(std::uint32_t address, std::uint32_t width);

  std::vector<std::uint8_t> bios_, ewram_, iwram_, io_, palette_, vram_, oam_, rom_, sram_;
  bool halted_ = false;
};

// Result record that self-checking cartridges leave at 0x0203FFF0.
struct TestRecord {
  bool present = false;  // the magic word 'TRES' was found
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
  std::uint32_t first_failed_id = 0;
};
constexpr std::uint32_t kTestRecordAddress = 0x0203FFF0;
constexpr std::uint32_t kTestRecordMagic = 0x53455254;  // "TRES" little-endian
TestRecord read_test_record(Bus& bus);

enum class StopReason : std::uint8_t {
  Halted,        // HALTCNT written
  SwiReached,    // swi with the requested comment field (r15 at the swi)
  BudgetSpent,   // instruction budget used up
  Fault,         // Undefined or NotImplemented result (r15 at the instruction)
};
const char* stop_reason_name(StopReason reason);

struct RunOutcome {
  StopReason reason = StopReason::BudgetSpent;
  ExecResult last = ExecResult::Next;
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
};

// Fetches, decodes and executes from cpu.R[15] until the bus halts, the
// budget is spent, an instruction cannot be executed, or (stop_swi >= 0) a
// swi with that comment field is reached. Other swis enter the Supervisor
// exception vector. `budget` 0 means no limit.
RunOutcome run(Cpu& cpu, FlatMemoryBus& bus, std::uint64_t budget, std::int64_t stop_swi = -1,
               bool count_cycles = false);

// CPU state for a cartridge entered without the BIOS: r15 = 0x08000000, ARM,
// Supervisor mode with IRQ and FIQ disabled, default stacks.
void reset_for_cartridge(Cpu& cpu);

struct CartridgeOutcome {
  RunOutcome run;
  TestRecord record;
};
// reset_for_cartridge, run until halted or `budget` instructions, read the record.
CartridgeOutcome run_until_halt(Cpu& cpu, FlatMemoryBus& bus, std::uint64_t budget);

}  // namespace armv4t
