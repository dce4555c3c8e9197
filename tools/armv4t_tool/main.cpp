// armv4t_tool: disassemble words and run guest code on the plain memory bus.
//
//   armv4t_tool disasm [--thumb] [--base ADDR] WORD...
//   armv4t_tool run FLAT.bin [--base ADDR] [--thumb] --until-swi N [--budget N]
//   armv4t_tool run-gba CART.gba [--bios BIOS.bin] [--budget N]
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "armv4t/cpu.h"
#include "armv4t/decoder.h"
#include "armv4t/disassembler.h"
#include "armv4t/flat_bus.h"
#include "common/atomic_file.h"

namespace {

// Returns 2, the exit status for a bad command line; 1 stands for a command that could not do its
// work or whose guest run ended badly.
int usage() {
  std::fprintf(stderr,
               "usage: armv4t_tool disasm [--thumb] [--base ADDR] WORD...\n"
               "       armv4t_tool run FLAT.bin [--base ADDR] [--thumb] --until-swi N [--budget N]\n"
               "       armv4t_tool run-gba CART.gba [--bios BIOS.bin] [--budget N]\n");
  return 2;
}

// Base 0 lets the prefix choose the radix: 0x10 is 16, 010 is 8 and 10 is ten. A leading minus is
// refused up front because strtoull accepts it and wraps, so -1 would become the largest 64-bit
// number. The result is stored only on success, so a default held in *out survives a refused text.
bool parse_u64(const char* text, std::uint64_t max, std::uint64_t* out) {
  if (!text || !*text || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  // errno reports a value beyond 64 bits. The *end test refuses trailing characters, as in 12x,
  // and text without digits, where end stays at the start.
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Returns false when the argument is some other option, so callers can try one name after another.
// On a match it moves *k onto the value, and the caller's own ++k then steps past it. A missing or
// refused value ends the process with status 2 instead of returning.
bool option_value(int argc, char** argv, int* k, const char* name, std::uint64_t max,
                  std::uint64_t* out) {
  if (std::strcmp(argv[*k], name) != 0) return false;
  if (*k + 1 >= argc || !parse_u64(argv[*k + 1], max, out)) {
    std::fprintf(stderr, "armv4t_tool: %s needs a number\n", name);
    std::exit(2);
  }
  ++*k;
  return true;
}

void print_registers(const armv4t::Cpu& cpu) {
  for (int r = 0; r < 16; ++r) {
    std::printf("r%d=0x%08x%s", r, cpu.R[r], (r % 4 == 3) ? "\n" : " ");
  }
  std::printf("cpsr=0x%08x mode=0x%02x thumb=%u\n", armv4t::pack_cpsr(cpu), cpu.mode, cpu.thumb);
}

int cmd_disasm(int argc, char** argv) {
  bool thumb = false;
  std::uint64_t base = 0;
  std::vector<std::uint32_t> words;
  for (int k = 0; k < argc; ++k) {
    if (std::strcmp(argv[k], "--thumb") == 0) { thumb = true; continue; }
    if (option_value(argc, argv, &k, "--base", 0xFFFFFFFFu, &base)) continue;
    std::uint64_t w = 0;
    if (!parse_u64(argv[k], thumb ? 0xFFFFu : 0xFFFFFFFFu, &w)) {
      std::fprintf(stderr, "armv4t_tool: not an instruction word: %s\n", argv[k]);
      return 2;
    }
    words.push_back(static_cast<std::uint32_t>(w));
  }
  if (words.empty()) return usage();
  // Each word is decoded at its own address, so pc must move by the instruction size: from base
  // 0x08000000 the second word sits at 0x08000004 in ARM and at 0x08000002 in Thumb.
  std::uint32_t pc = static_cast<std::uint32_t>(base);
  for (std::uint32_t w : words) {
    const armv4t::DecodedInsn insn = thumb ? armv4t::decode_thumb(static_cast<std::uint16_t>(w), pc)
                                           : armv4t::decode_arm(w, pc);
    std::printf("%s\n", armv4t::disassemble(insn).c_str());
    pc += thumb ? 2 : 4;
  }
  return 0;
}

// Loads a raw image at base, starts there and runs until the chosen SWI or another stop. The
// registers and the stop reason are printed in either case, but only reaching the SWI gives status
// 0.
int cmd_run(int argc, char** argv) {
  if (argc < 1) return usage();
  const char* path = argv[0];
  std::uint64_t base = 0x08000000, budget = 100000000, swi = 0;
  bool thumb = false, have_swi = false;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--thumb") == 0) { thumb = true; continue; }
    if (option_value(argc, argv, &k, "--base", 0xFFFFFFFFu, &base)) continue;
    if (option_value(argc, argv, &k, "--budget", UINT64_MAX, &budget)) continue;
    // The limit is the 24-bit comment field of an ARM SWI. Zero is a valid number, so have_swi,
    // not the value, tells whether the option was given.
    if (option_value(argc, argv, &k, "--until-swi", 0xFFFFFFu, &swi)) { have_swi = true; continue; }
    std::fprintf(stderr, "armv4t_tool: unknown option %s\n", argv[k]);
    return usage();
  }
  if (!have_swi) return usage();
  std::vector<std::uint8_t> image;
  std::string error;
  if (vantor::read_file(path, &image, &error, armv4t::FlatMemoryBus::kRomMaxSize) !=
      vantor::ReadStatus::ok) {
    // The reader may fail without leaving a text, so a general one stands in.
    std::fprintf(stderr, "armv4t_tool: %s: %s\n", path, error.empty() ? "cannot read" : error.c_str());
    return 1;
  }
  armv4t::FlatMemoryBus bus;
  if (!bus.load(static_cast<std::uint32_t>(base), image.data(), image.size())) {
    std::fprintf(stderr, "armv4t_tool: %s does not fit in guest memory at 0x%08" PRIx64 "\n", path, base);
    return 1;
  }
  armv4t::Cpu cpu;
  armv4t::reset_for_cartridge(cpu);
  // Set after the reset so that the command line decides where and in which state the run starts.
  // The low bits are cleared to the instruction size: base 0x08000003 starts at 0x08000002 in
  // Thumb and at 0x08000000 in ARM.
  cpu.R[15] = static_cast<std::uint32_t>(base) & (thumb ? ~1u : ~3u);
  cpu.t = cpu.thumb = thumb;
  const armv4t::RunOutcome out = armv4t::run(cpu, bus, budget, static_cast<std::int64_t>(swi), true);
  print_registers(cpu);
  std::printf("stop=%s instructions=%llu cycles=%llu\n", armv4t::stop_reason_name(out.reason),
              static_cast<unsigned long long>(out.instructions),
              static_cast<unsigned long long>(out.cycles));
  return out.reason == armv4t::StopReason::SwiReached ? 0 : 1;
}

int cmd_run_gba(int argc, char** argv) {
  if (argc < 1) return usage();
  const char* path = argv[0];
  const char* bios = nullptr;
  std::uint64_t budget = 200000000;
  for (int k = 1; k < argc; ++k) {
    // As the last argument, --bios has no path to take and falls through to the unknown option
    // message.
    if (std::strcmp(argv[k], "--bios") == 0 && k + 1 < argc) { bios = argv[++k]; continue; }
    if (option_value(argc, argv, &k, "--budget", UINT64_MAX, &budget)) continue;
    std::fprintf(stderr, "armv4t_tool: unknown option %s\n", argv[k]);
    return usage();
  }
  armv4t::FlatMemoryBus bus;
  std::string error;
  // The BIOS is loaded only when one was named and the cartridge has loaded, so error holds the
  // text of the one load that failed.
  if (!bus.load_rom_file(path, &error) || (bios && !bus.load_bios_file(bios, &error))) {
    std::fprintf(stderr, "armv4t_tool: %s\n", error.c_str());
    return 1;
  }
  armv4t::Cpu cpu;
  const armv4t::CartridgeOutcome out = armv4t::run_until_halt(cpu, bus, budget);
  std::printf("passed=%u failed=%u first_failed=%u instructions=%llu\n", out.record.passed,
              out.record.failed, out.record.first_failed_id,
              static_cast<unsigned long long>(out.run.instructions));
  // Without a record the counts printed above prove nothing, so this is a failure even if they
  // show failed=0.
  if (!out.record.present) {
    std::fprintf(stderr, "armv4t_tool: no result record (stopped: %s at 0x%08x)\n",
                 armv4t::stop_reason_name(out.run.reason), cpu.R[15]);
    return 1;
  }
  // A run that ended in another way is only reported here; the exit status still comes from the
  // failed count in the record.
  if (out.run.reason != armv4t::StopReason::Halted) {
    std::fprintf(stderr, "armv4t_tool: cartridge did not halt (stopped: %s at 0x%08x)\n",
                 armv4t::stop_reason_name(out.run.reason), cpu.R[15]);
  }
  return out.record.failed == 0 ? 0 : 1;
}

}  // namespace

// The commands receive the arguments after their own name, so their argv[0] is the first operand
// and their argc may be 0.
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "disasm") return cmd_disasm(argc - 2, argv + 2);
  if (cmd == "run") return cmd_run(argc - 2, argv + 2);
  if (cmd == "run-gba") return cmd_run_gba(argc - 2, argv + 2);
  return usage();
}
