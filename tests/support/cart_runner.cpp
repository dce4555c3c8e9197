/*
 * Runs a self-checking cartridge on one of three configurations and turns the machine it ends with
 * into an Outcome that can be described, compared and asserted on. run clears the Outcome and
 * hands it to run_flat or run_handheld, which load the images, execute until the cartridge halts
 * or a limit is reached, then copy out registers, memory and the result record. The handheld path
 * works through runtime globals such as g_cpu and g_force_interp, so run_isolated forks a child
 * for it and receives the result through the shared mapping that Run owns. The copy of work RAM
 * has to precede take_record, which reads the record from that copy.
 */
#include "cart_runner.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "../roms/cart_hardware.h"
#include "frame_bound.h"
#include "armv4t/cpu.h"
#include "armv4t/flat_bus.h"
#include "common/atomic_file.h"
#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime.h"
#include "selfheal/miss_reports.h"
#include "selfheal/selfheal.h"

namespace cart_runner {

namespace {

constexpr uint32_t kResultMagic = 0x53455254u;  // 'TRES' at 0x0203FFF0

// The copy avoids an unaligned or type-punned read, and the result is in the host's byte order.
uint32_t word_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// The message is cut at 255 characters plus the terminator, and a later call replaces an earlier
// one. It is a fixed array because a std::string's heap storage would not cross from the child
// process.
void fail(Outcome* out, const std::string& why) { std::snprintf(out->error, sizeof out->error, "%s", why.c_str()); }


// Offsets count from the start of EWRAM: 0x0203FFF0 - 0x02000000 = 0x3FFF0, the last 16 bytes of
// the 0x40000, with the diagnostics 16 bytes below.
void take_record(Outcome* out) {
  const uint8_t* rec = out->ewram + 0x3FFF0;
  const uint8_t* diag = out->ewram + 0x3FFE0;
  out->magic = word_at(rec);
  out->passed = word_at(rec + 4);
  out->failed = word_at(rec + 8);
  out->first_failed = word_at(rec + 12);
  out->got = word_at(diag);
  out->expected = word_at(diag + 4);
  out->last_id = word_at(diag + 8);
}

// A template because the flat CPU and g_cpu are both passed here. The sizes come from Outcome's
// arrays, so the source arrays must be at least as large. The CPSR is left to the callers, since
// the flat CPU's has to be packed first.
template <typename Regs>
void take_registers(const Regs& c, Outcome* out) {
  std::memcpy(out->r, c.R, sizeof out->r);
  std::memcpy(out->r13_bank, c.r13_bank, sizeof out->r13_bank);
  out->r14_usr = c.r14_usr;
  std::memcpy(out->r14_bank, c.r14_bank, sizeof out->r14_bank);
  std::memcpy(out->spsr, c.spsr, sizeof out->spsr);
  std::memcpy(out->r8_r12_usr, c.r8_r12_usr, sizeof out->r8_r12_usr);
  std::memcpy(out->r8_r12_fiq, c.r8_r12_fiq, sizeof out->r8_r12_fiq);
}

void run_flat(const Cartridge& cart, Outcome* out) {
  auto bus = std::make_unique<armv4t::FlatMemoryBus>();
  std::string err;
  if (!bus->load_rom_file(cart.rom, &err)) return fail(out, "ROM: " + err);
  if (!cart.bios.empty() && !bus->load_bios_file(cart.bios, &err)) return fail(out, "BIOS: " + err);
  armv4t::Cpu cpu;
  const armv4t::CartridgeOutcome r = armv4t::run_until_halt(cpu, *bus, 200'000'000);
  // A run that stopped for another reason still goes on to the copies below, so its registers and
  // memory can be printed beside the error.
  if (r.run.reason != armv4t::StopReason::Halted)
    fail(out, std::string("stopped with ") + armv4t::stop_reason_name(r.run.reason));
  out->steps = r.run.instructions;
  take_registers(cpu, out);
  out->cpsr = armv4t::pack_cpsr(cpu);
  // Reads through the bus a word at a time, so each size must be a multiple of 4 or the last copy
  // would run past the array.
  auto region = [&](uint8_t* to, uint32_t base, uint32_t size) {
    for (uint32_t i = 0; i < size; i += 4) {
      const uint32_t w = bus->read32(base + i);
      std::memcpy(to + i, &w, 4);
    }
  };
  region(out->ewram, 0x02000000u, sizeof out->ewram);
  region(out->iwram, 0x03000000u, sizeof out->iwram);
  region(out->vram, 0x06000000u, sizeof out->vram);
  region(out->palette, 0x05000000u, sizeof out->palette);
  region(out->oam, 0x07000000u, sizeof out->oam);
  region(out->io, 0x04000000u, sizeof out->io);
  take_record(out);
  out->finished = r.run.reason == armv4t::StopReason::Halted && out->magic == kResultMagic;
}

// Sets up the bus and the runtime's globals, steps until the record and the halt are both there or
// the frames run out, then copies the machine out. The early returns for unreadable images come
// before anything is attached to the runtime.
void run_handheld(const Cartridge& cart, bool translated, Outcome* out, uint64_t budget_frames) {
  std::vector<uint8_t> rom;
  std::string err;
  if (vantor::read_file(cart.rom, &rom, &err) != vantor::ReadStatus::ok) return fail(out, "ROM: " + err);
  gba::GbaBios bios;
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  if (!cart.bios.empty()) {
    std::vector<uint8_t> image;
    if (vantor::read_file(cart.bios, &image, &err) != vantor::ReadStatus::ok ||
        !bios.load(image.data(), image.size(), "", &err))
      return fail(out, "BIOS: " + err);
    bus->bios = &bios;
  }
  // The cartridge's own hardware, as the owner of each test cartridge configures it.
  test_carts::configure_cartridge_hardware(*bus, rom, cart.save, cart.solar);
  // The bus gets a bare pointer into the local vector, so rom must not be resized while the run
  // lasts.
  bus->rom = rom.data();
  bus->rom_size = rom.size();
  bus->mapper.configure(rom.data(), rom.size());
  bus->io.dma_bus = bus.get();
  bus->io.ppu = ppu.get();
  set_bios_mode(0);  // every software interrupt enters the (translated or interpreted) BIOS
  runtime_attach_bus(bus.get());
  runtime_attach_ppu(ppu.get());
  runtime_abi_attach(bus.get());
  // Translated code charges an instruction's fetch wait before its body runs, the interpreter
  // after it: an instruction that changes the wait states of the region it runs from (a WAITCNT
  // write from the cartridge) costs the two differently by that change. Every run starts with
  // the setting the cartridges choose in their start-up, so that write changes nothing; a
  // cartridge that switches the setting does so from internal work RAM or in pairs that cancel.
  bus->write16(0x04000204u, 0x4317u);
  // Clearing also sets R[15] to 0, which is the reset vector a BIOS boot starts from.
  std::memset(&g_cpu, 0, sizeof g_cpu);
  if (!cart.bios.empty()) {
    g_cpu.cpsr = 0xD3;  // Supervisor, interrupts masked, at the reset vector
  } else {
    // 0xDF is 0x80 + 0x40 + 0x1F: IRQ and FIQ are masked here too, and the cartridge has to unmask
    // them itself.
    g_cpu.cpsr = 0xDF;  // no BIOS: System mode at the cartridge's first instruction
    g_cpu.R[15] = 0x08000000u;
  }
  reset_miss_records();
  g_force_interp = translated ? 0 : 1;
  // These counters run on across runs, so the outcome gets the difference from their values here.
  const uint64_t irqs_before = g_runtime_irq_entries, interpreted_before = g_interpreted_insns;
  // Points into the live work RAM, so each pass of the loop sees what the cartridge has written
  // since.
  const uint8_t* record = bus->ewram + 0x3FFF0;
  uint64_t steps = 0;
  std::optional<test_support::FrameBound> bound;
  if (translated) bound.emplace(*ppu, budget_frames);
  // Until the cartridge has left its record and halted (it masks interrupts first, so every
  // configuration stops at the same instruction).
  try {
    // Neither condition is enough alone: a cartridge may halt just to wait for an interrupt, and
    // the record's first word may be in place before the halt.
    while (!(word_at(record) == kResultMagic && bus->io.halted) && ppu->frame_count < budget_frames) {
      // A halted CPU executes nothing, so time has to be moved on here or no interrupt could wake
      // it. These passes are not counted as steps.
      if (bus->io.halted) {
        test_support::step_halted_time(*bus, *ppu);
      } else {
        if (translated) runtime_dispatch(g_cpu.R[15]);
        else runtime_force_interp_step();
        ++steps;
      }
    }
  } catch (const test_support::FrameBudgetSpent&) {
  }
  // Reached after a normal end and after the throw alike, so the forced mode and the hook are
  // undone in both cases.
  g_force_interp = 0;
  bound.reset();
  // Judged from the machine's state and not from how the loop ended, so a cartridge that halts
  // just as the budget runs out still counts as finished.
  out->finished = word_at(record) == kResultMagic && bus->io.halted;
  out->frames = ppu->frame_count;
  out->clock = g_runtime_clock;
  out->irq_entries = g_runtime_irq_entries - irqs_before;
  out->steps = steps;
  out->interpreted = g_interpreted_insns - interpreted_before;
  // The BIOS occupies 0x0000 to 0x3FFF, so a miss at 0x3FFE adds 0 and one at 0x08000000 adds 1.
  for (const MissListEntry& m : miss_list_snapshot()) out->bridged_cartridge += m.pc > 0x3FFFu;
  take_registers(g_cpu, out);
  out->cpsr = g_cpu.cpsr;
  std::memcpy(out->ewram, bus->ewram, sizeof out->ewram);
  std::memcpy(out->iwram, bus->iwram, sizeof out->iwram);
  std::memcpy(out->vram, bus->vram, sizeof out->vram);
  std::memcpy(out->palette, bus->palette, sizeof out->palette);
  std::memcpy(out->oam, bus->oam, sizeof out->oam);
  for (uint32_t i = 0; i < sizeof out->io; i += 2) {
    const uint16_t v = bus->io.reg16(i);
    std::memcpy(out->io + i, &v, 2);
  }
  std::vector<uint8_t> save;
  // Other save kinds leave the vector empty, which gives a save_size of 0.
  switch (cart.save) {
    case test_carts::kSram: save = bus->backup.sram_contents(); break;
    case test_carts::kFlash64: case test_carts::kFlash128: save = bus->backup.flash_contents(); break;
    case test_carts::kEeprom: save = bus->backup.eeprom_contents(); break;
    default: break;
  }
  // Capped at the 0x20000 bytes the outcome can hold. The test below keeps memcpy from being given
  // the null pointer an empty vector may return.
  out->save_size = uint32_t(std::min(save.size(), sizeof out->save));
  if (out->save_size) std::memcpy(out->save, save.data(), out->save_size);
  take_record(out);
  if (!out->finished && !out->error[0])
    fail(out, "no result after " + std::to_string(out->frames) + " frames (last pc " + hex(g_cpu.R[15]) + ")");
  // The runtime was given raw pointers to the local bus and picture unit, so they are withdrawn
  // before both are destroyed on return.
  runtime_attach_ppu(nullptr);
  runtime_attach_bus(nullptr);
}

}  // namespace

const char* config_name(Config config) {
  switch (config) {
    case Config::FlatInterpreter: return "flat_interpreter";
    case Config::HandheldInterpreter: return "handheld_interpreter";
    case Config::HandheldTranslated: return "handheld_translated";
  }
  return "?";
}

// Zeroing the outcome is what makes an early return read as unfinished, and it is valid because
// Outcome is plain data. The flat run ignores budget_frames.
void run(const Cartridge& cart, Config config, Outcome* out, uint64_t budget_frames) {
  std::memset(out, 0, sizeof *out);
  if (config == Config::FlatInterpreter) return run_flat(cart, out);
  run_handheld(cart, config == Config::HandheldTranslated, out, budget_frames);
}

// The mapping is shared, so what a forked child writes is visible here; ordinary memory would be
// copied on write and the child's result lost.
Run::Run() {
  void* p = mmap(nullptr, sizeof(Outcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  out = static_cast<Outcome*>(p);
  std::memset(out, 0, sizeof *out);
}
Run::~Run() { munmap(out, sizeof(Outcome)); }

bool run_in_child(const Cartridge& cart, Config config, Run& into, uint64_t budget_frames) {
  // Cleared before the fork, so a failed fork or a child that dies early cannot leave the previous
  // run's result behind.
  std::memset(into.out, 0, sizeof *into.out);
  // Text still buffered at the fork would be duplicated in the child and printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return fail(into.out, "fork failed"), false;
  if (pid == 0) {
    run(cart, config, into.out, budget_frames);
    std::fflush(stdout);
    std::fflush(stderr);
    // Leaves without the exit handlers and static destructors inherited from the test process,
    // which is why the streams are flushed by hand first.
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return fail(into.out, "waitpid failed"), false;
  // True says only that the child exited with 0; a cartridge that gave no result also gets there,
  // with finished at 0. The number printed is the raw wait status, so on Linux exit code 1 shows
  // as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(into.out, std::string(config_name(config)) + " run ended abnormally (status " + std::to_string(status) + ")");
    // The child may have set this before it died, while still copying memory out.
    into.out->finished = 0;
    return false;
  }
  return true;
}

// The child's return value is dropped, so callers learn of a failure from finished and error.
void run_isolated(const Cartridge& cart, Config config, Run& into, uint64_t budget_frames) {
  if (config == Config::FlatInterpreter) return run(cart, config, into.out, budget_frames);
  run_in_child(cart, config, into, budget_frames);
}

std::string describe(const Outcome& o) {
  std::string s = o.error[0] ? std::string(o.error) + "; " : std::string();
  s += "record " + hex(o.magic) + " passed " + std::to_string(o.passed) + " failed " + std::to_string(o.failed);
  if (o.failed) s += ", first failed check " + std::to_string(o.first_failed) + " got " + hex(o.got) + " expected " + hex(o.expected);
  s += "; last check " + std::to_string(o.last_id) + ", pc " + hex(o.r[15]) + " cpsr " + hex(o.cpsr);
  return s;
}

// Registers get a line for each differing word, a memory region one line for its first differing
// byte. Step, frame and clock counts are left out, as they differ by configuration.
std::string differences(const Outcome& got, const Outcome& want, const char* got_name, const char* want_name) {
  std::string d;
  auto word = [&](const char* what, uint32_t g, uint32_t w) {
    if (g != w) d += std::string(what) + ": " + got_name + " " + hex(g) + ", " + want_name + " " + hex(w) + "\n";
  };
  auto words = [&](const char* what, const uint32_t* g, const uint32_t* w, int n) {
    for (int i = 0; i < n; ++i) word((std::string(what) + "[" + std::to_string(i) + "]").c_str(), g[i], w[i]);
  };
  // The address printed is base + i, so offset 0x10 in IWRAM shows as 0x03000010. Stopping at the
  // first difference keeps one shifted block from flooding the report.
  auto bytes = [&](const char* what, const uint8_t* g, const uint8_t* w, size_t n, uint32_t base) {
    for (size_t i = 0; i < n; ++i)
      if (g[i] != w[i]) {
        char b[160];
        std::snprintf(b, sizeof b, "%s differs first at 0x%08zX: %s 0x%02X, %s 0x%02X\n", what, base + i, got_name,
                      g[i], want_name, w[i]);
        d += b;
        return;
      }
  };
  words("r", got.r, want.r, 16);
  word("cpsr", got.cpsr, want.cpsr);
  words("r13 bank", got.r13_bank, want.r13_bank, 6);
  word("r14 User/System", got.r14_usr, want.r14_usr);
  words("r14 bank (FIQ, IRQ, SVC, ABT, UND)", got.r14_bank, want.r14_bank, 5);
  words("spsr (by bank)", got.spsr, want.spsr, 6);
  words("r8-r12 User", got.r8_r12_usr, want.r8_r12_usr, 5);
  words("r8-r12 FIQ", got.r8_r12_fiq, want.r8_r12_fiq, 5);
  bytes("EWRAM", got.ewram, want.ewram, sizeof got.ewram, 0x02000000u);
  bytes("IWRAM", got.iwram, want.iwram, sizeof got.iwram, 0x03000000u);
  bytes("I/O", got.io, want.io, sizeof got.io, 0x04000000u);
  bytes("palette", got.palette, want.palette, sizeof got.palette, 0x05000000u);
  bytes("VRAM", got.vram, want.vram, sizeof got.vram, 0x06000000u);
  bytes("OAM", got.oam, want.oam, sizeof got.oam, 0x07000000u);
  word("save size", got.save_size, want.save_size);
  // With unequal sizes the line above already reports the difference, and a byte comparison would
  // run past the shorter contents.
  if (got.save_size == want.save_size) bytes("save memory", got.save, want.save, got.save_size, 0);
  return d;
}

// A failed ASSERT returns from this function alone, so the caller carries on unless it checks for
// the failure.
void expect_passes(const Cartridge& cart, Config config, const Outcome& o) {
  SCOPED_TRACE(cart.name + " on " + config_name(config));
  const test_carts::CartridgeResult* entry = test_carts::cartridge_result(cart.name);
  ASSERT_NE(entry, nullptr) << cart.name << " is missing from tests/roms/cartridge_results.h";
  ASSERT_TRUE(o.finished) << describe(o);
  EXPECT_EQ(o.failed, 0u) << describe(o);
  // Catches a cartridge that skipped some of its checks, which would still show zero failures.
  EXPECT_EQ(o.passed, entry->passed) << "checks passed; " << describe(o);
}

}  // namespace cart_runner
