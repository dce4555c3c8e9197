// End-to-end check of one translated self-checking cartridge: the cartridge runs from its start
// vector through the translated routines on the runtime, reports failed=0 without dispatch
// misses, and ends with the same RAM and registers as the reference interpreter.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "armv4t/cpu.h"
#include "armv4t/flat_bus.h"
#include "common/atomic_file.h"
#include "runtime/runtime.h"
#include "runtime/runtime_machine.h"
#include "selfheal/selfheal.h"
#if __has_include("selfheal/miss_reports.h")
#include "selfheal/miss_reports.h"
#define VANTOR_HAVE_MISS_RECORDS 1
#else
#define VANTOR_HAVE_MISS_RECORDS 0
#endif
#include "translated_harness.h"
#include "../support/cart_runner.h"

#ifndef VANTOR_TEST_ROM
#error "VANTOR_TEST_ROM names the cartridge image"
#endif
#ifndef VANTOR_TEST_CARTRIDGE
#error "VANTOR_TEST_CARTRIDGE names its entry in the cartridge results table"
#endif

namespace {

// The guest addresses that must miss (and only those), e.g. "0x02000200"; "*" accepts any.
#ifndef VANTOR_TEST_EXPECTED_MISSES
#define VANTOR_TEST_EXPECTED_MISSES ""
#endif

}  // namespace

// The generated tables of this program (its tables source defines them).
extern "C" const DispatchEntry g_dispatch_table[];
extern "C" const uint64_t g_dispatch_table_count;
extern "C" const CodeCopyRoutine g_code_copy_routines[];
extern "C" const uint32_t g_code_copy_routine_count;
extern "C" const CodeCopyIndexEntry g_code_copy_index[];
extern "C" const uint32_t g_code_copy_index_count;

namespace {

// What the static registration left in the runtime by the time main runs, whatever order the
// initialisers ran in: every dispatch entry resolves, and every code-copy routine, its bytes put in
// work RAM, is matched through this program's copy index. Checked before anything else here
// touches the runtime.
void expect_registered_at_start_up() {
  EXPECT_EQ(g_runtime_program_override, nullptr);
  ASSERT_GT(g_dispatch_table_count, 0u);
  for (uint64_t i = 0; i < g_dispatch_table_count; ++i) {
    const DispatchEntry& e = g_dispatch_table[i];
    if (!runtime_has_native_entry(e.pc, e.thumb != 0)) {
      ADD_FAILURE() << "dispatch entry 0x" << std::hex << e.pc << " not registered";
      break;
    }
  }
  EXPECT_TRUE(runtime_has_native_entry(0x08000000u, false)) << "the start vector";
  if (g_code_copy_routine_count == 0) return;

  translated_harness::TestBus bus;
  translated_harness::TestMachine machine;
  machine.bus = &bus;
  machine.halted = &bus.halted_byte;
  machine.ewram = bus.ewram.data();
  machine.iwram = bus.iwram.data();
  vantor::runtime_attach_machine(&machine);
  for (uint32_t i = 0; i < g_code_copy_routine_count; ++i) {
    const CodeCopyRoutine& r = g_code_copy_routines[i];
    std::fill(bus.iwram.begin(), bus.iwram.end(), 0);
    const uint32_t base = 0x03000100u;
    std::memcpy(&bus.iwram[0x100], r.expected, r.length);
    uint32_t got_base = 0;
    const CodeCopyIndexEntry* e = runtime_code_copy_lookup(base, r.thumb, &got_base);
    if (!e) {
      ADD_FAILURE() << "code copy " << i << " not matched: no copy index registered";
      continue;
    }
    EXPECT_TRUE(e >= g_code_copy_index && e < g_code_copy_index + g_code_copy_index_count)
        << "code copy " << i << " matched through another index";
    EXPECT_EQ(got_base, base) << "code copy " << i;
    EXPECT_EQ(e->offset, 0u) << "code copy " << i;
    ASSERT_LT(e->routine, g_code_copy_routine_count);
    EXPECT_EQ(g_code_copy_routines[e->routine].ram_entry, r.ram_entry) << "code copy " << i;
  }
  vantor::runtime_attach_machine(nullptr);
}

cart_runner::Cartridge cartridge() {
  cart_runner::Cartridge c;
  c.name = VANTOR_TEST_CARTRIDGE;
  c.rom = VANTOR_TEST_ROM;
#ifdef VANTOR_TEST_BIOS
  c.bios = VANTOR_TEST_BIOS;
#endif
  return c;
}

struct TranslatedRun {
  cart_runner::Outcome* out;
  uint64_t dispatches = 0;
};

void* run_translated_thread(void* arg) {
  auto* run = static_cast<TranslatedRun*>(arg);
  cart_runner::Outcome& o = *run->out;
  translated_harness::TestBus bus;
  std::vector<uint8_t> image;
  std::string err;
  EXPECT_EQ(vantor::read_file(VANTOR_TEST_ROM, &image, &err), vantor::ReadStatus::ok) << err;
  bus.rom = image;
#ifdef VANTOR_TEST_BIOS
  EXPECT_EQ(vantor::read_file(VANTOR_TEST_BIOS, &bus.bios, &err), vantor::ReadStatus::ok) << err;
#endif
  run->dispatches = translated_harness::run_cartridge(bus, 50000000);
  std::memcpy(o.r, g_cpu.R, sizeof o.r);
  o.cpsr = g_cpu.cpsr;
  std::memcpy(o.r13_bank, g_cpu.r13_bank, sizeof o.r13_bank);
  o.r14_usr = g_cpu.r14_usr;
  std::memcpy(o.r14_bank, g_cpu.r14_bank, sizeof o.r14_bank);
  std::memcpy(o.spsr, g_cpu.spsr, sizeof o.spsr);
  std::memcpy(o.r8_r12_usr, g_cpu.r8_r12_usr, sizeof o.r8_r12_usr);
  std::memcpy(o.r8_r12_fiq, g_cpu.r8_r12_fiq, sizeof o.r8_r12_fiq);
  std::memcpy(o.ewram, bus.ewram.data(), sizeof o.ewram);
  std::memcpy(o.iwram, bus.iwram.data(), sizeof o.iwram);
  std::memcpy(o.vram, bus.vram.data(), sizeof o.vram);
  std::memcpy(o.palette, bus.palette.data(), sizeof o.palette);
  std::memcpy(o.oam, bus.oam.data(), sizeof o.oam);
  std::memcpy(o.io, bus.io.data(), sizeof o.io);
  const armv4t::TestRecord rec = armv4t::read_test_record(bus);
  o.finished = rec.present && bus.halt_seen;
  o.magic = rec.present ? 0x53455254u : 0;
  o.passed = rec.passed;
  o.failed = rec.failed;
  o.first_failed = rec.first_failed_id;
  return nullptr;
}

// Runs the translated program on a thread with a small stack: translated exits must be tail
// calls, or a long chain of them overflows it.
void run_translated(cart_runner::Outcome* out, uint64_t* dispatches) {
  std::memset(out, 0, sizeof *out);
  TranslatedRun run{out};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  EXPECT_EQ(pthread_create(&thread, &attr, run_translated_thread, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  *dispatches = run.dispatches;
}

TEST(TranslatedCartridge, PassesAndMatchesTheInterpreter) {
  // The name table, the dispatch tables and the code copies are registered before main runs,
  // whatever the initialiser order.
  uint32_t off = 99;
  const char* name = runtime_code_symbol(0x08000001u, &off);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "gf_start_vector");
  EXPECT_EQ(off, 1u);
  expect_registered_at_start_up();

  cart_runner::Run ref;
  cart_runner::run(cartridge(), cart_runner::Config::FlatInterpreter, ref.out);
  cart_runner::expect_passes(cartridge(), cart_runner::Config::FlatInterpreter, *ref);
  ASSERT_TRUE(ref->finished);

  uint64_t dispatches = 0;
  cart_runner::Run got;
#if VANTOR_HAVE_MISS_RECORDS
  reset_miss_records();
  run_translated(got.out, &dispatches);
  std::string misses;
  for (const MissListEntry& m : miss_list_snapshot()) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", m.pc);
    misses += (misses.empty() ? "" : " ") + std::string(b);
  }
  if (std::string(VANTOR_TEST_EXPECTED_MISSES) != "*") {
    EXPECT_EQ(misses, VANTOR_TEST_EXPECTED_MISSES);
  }
  if (!misses.empty()) std::printf("dispatch misses run through the recovery path: %s\n", misses.c_str());
#else
  testing::internal::CaptureStderr();
  run_translated(got.out, &dispatches);
  const std::string log = testing::internal::GetCapturedStderr();
  std::string misses;
  for (size_t p = log.find("dispatch miss at "); p != std::string::npos; p = log.find("dispatch miss at ", p + 1))
    misses += (misses.empty() ? "" : " ") + log.substr(p + 17, 10);
  if (std::string(VANTOR_TEST_EXPECTED_MISSES) != "*") {
    EXPECT_EQ(misses, VANTOR_TEST_EXPECTED_MISSES) << log;
  }
#endif
  ASSERT_TRUE(got->finished) << "no result record after " << dispatches << " dispatches";
  EXPECT_EQ(got->failed, 0u) << "first failed id " << got->first_failed;
  EXPECT_EQ(got->passed, ref->passed);
  // The same machine: registers of every mode, every SPSR, work RAM, VRAM, palette, OAM, I/O.
  EXPECT_EQ(cart_runner::differences(*got, *ref, "translated", "interpreted"), "");
}

}  // namespace
