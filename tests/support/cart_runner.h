// The one way the tests run a self-checking cartridge: on a named configuration, from its start
// until it leaves its result record and halts, with the machine state at that point kept for
// comparisons between configurations.
//
//   FlatInterpreter      the reference interpreter over the plain memory bus (no devices)
//   HandheldInterpreter  the whole handheld model (bus, I/O, timers, DMA, picture unit's clock,
//                        cartridge hardware) with every instruction a forced interpretation step
//   HandheldTranslated   the same machine dispatching to the translated routines linked into the
//                        test program (misses go through the recovery path)
//
// With a test BIOS the handheld configurations boot through its reset vector; without one the
// cartridge starts at 0x08000000 in System mode, as after the BIOS. Runs of the handheld
// configurations are made in a child process, so each starts from the runtime's untouched state.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "../roms/cartridge_results.h"

namespace cart_runner {

enum class Config { FlatInterpreter, HandheldInterpreter, HandheldTranslated };
const char* config_name(Config config);

struct Cartridge {
  std::string name;  // its entry in tests/roms/cartridge_results.h
  std::string rom;   // image path
  std::string bios;  // test BIOS path; empty: started without a BIOS
  int save = 0;      // test_carts::SaveKind
  bool solar = false;
};

// The machine when the run ended. Plain data (a child process leaves it in shared memory).
struct Outcome {
  char error[256];
  uint8_t finished;  // the result record is written and the CPU halted
  uint32_t magic, passed, failed, first_failed;  // the result record
  uint32_t got, expected, last_id;               // the diagnostics beside it
  uint64_t frames, clock, irq_entries;
  uint64_t steps;        // instructions (flat), forced steps or dispatches (handheld) made
  uint64_t interpreted;  // instructions the interpreter ran (forced steps and the bridge's)
  uint32_t bridged_cartridge;  // cartridge (not BIOS) addresses that went through the bridge
  uint32_t r[16], cpsr;
  uint32_t r13_bank[6], r14_usr, r14_bank[5], spsr[6], r8_r12_usr[5], r8_r12_fiq[5];
  uint8_t ewram[0x40000], iwram[0x8000], vram[0x18000], palette[0x400], oam[0x400], io[0x400];
  uint32_t save_size;
  uint8_t save[0x20000];
};

// Runs `cart` on `config` in this process into `out` (cleared first). `budget_frames` bounds a
// handheld run in frames of the picture unit; the flat run has an instruction budget of its own.
void run(const Cartridge& cart, Config config, Outcome* out, uint64_t budget_frames = 1200);

// An Outcome in memory shared with child processes (it is large, and a child fills it).
struct Run {
  Run();
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  Outcome* out;
  const Outcome& operator*() const { return *out; }
  const Outcome* operator->() const { return out; }
};

// `run` in a child process forked now: the run starts from this process's state as it is and
// leaves it untouched. False (with the reason in the outcome's error) when the child did not end
// normally.
bool run_in_child(const Cartridge& cart, Config config, Run& into, uint64_t budget_frames = 1200);

// `run` isolated: in a child for the handheld configurations, here for the flat one.
void run_isolated(const Cartridge& cart, Config config, Run& into, uint64_t budget_frames = 1200);

// What a failed expectation on `o` should print: the record, the diagnostics and where it stopped.
std::string describe(const Outcome& o);

// The differences between two runs' machines ("" when none): registers of every mode, every
// SPSR, work RAM, VRAM, palette, OAM, the I/O block and save memory.
std::string differences(const Outcome& got, const Outcome& want, const char* got_name, const char* want_name);

// The expectations every cartridge run must meet: finished with its record, no failed check,
// and the passed count of its table entry.
void expect_passes(const Cartridge& cart, Config config, const Outcome& o);

}  // namespace cart_runner
