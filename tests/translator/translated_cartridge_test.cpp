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
#include "../roms/cartridge_results.h"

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

struct Snapshot {
  uint32_t r[16];
  uint32_t cpsr;
  std::vector<uint8_t> ewram, iwram;
  armv4t::TestRecord record;
};

std::vector<uint8_t> read_region(armv4t::Bus& bus, uint32_t base, uint32_t size) {
  std::vector<uint8_t> v(size);
  for (uint32_t i = 0; i < size; i += 4) {
    uint32_t w = bus.read32(base + i);
    std::memcpy(&v[i], &w, 4);
  }
  return v;
}

Snapshot run_interpreter(const std::string& rom) {
  armv4t::FlatMemoryBus bus;
  std::string err;
  EXPECT_TRUE(bus.load_rom_file(rom, &err)) << err;
#ifdef VANTOR_TEST_BIOS
  EXPECT_TRUE(bus.load_bios_file(VANTOR_TEST_BIOS, &err)) << err;
#endif
  armv4t::Cpu cpu;
  auto out = armv4t::run_until_halt(cpu, bus, 200000000);
  EXPECT_EQ(out.run.reason, armv4t::StopReason::Halted)
      << armv4t::stop_reason_name(out.run.reason) << " at 0x" << std::hex << cpu.R[15] << " after " << std::dec
      << out.run.instructions << " instructions";
  Snapshot s;
  std::memcpy(s.r, cpu.R, sizeof s.r);
  s.cpsr = armv4t::pack_cpsr(cpu);
  s.ewram = read_region(bus, 0x02000000, 0x40000);
  s.iwram = read_region(bus, 0x03000000, 0x8000);
  s.record = out.record;
  return s;
}

struct TranslatedRun {
  std::string rom;
  Snapshot result;
  uint64_t dispatches = 0;
};

void* run_translated_thread(void* arg) {
  auto* run = static_cast<TranslatedRun*>(arg);
  translated_harness::TestBus bus;
  std::vector<uint8_t> image;
  std::string err;
  EXPECT_EQ(vantor::read_file(run->rom, &image, &err), vantor::ReadStatus::ok) << err;
  bus.rom = image;
#ifdef VANTOR_TEST_BIOS
  EXPECT_EQ(vantor::read_file(VANTOR_TEST_BIOS, &bus.bios, &err), vantor::ReadStatus::ok) << err;
#endif
  run->dispatches = translated_harness::run_cartridge(bus, 50000000);
  Snapshot& s = run->result;
  std::memcpy(s.r, g_cpu.R, sizeof s.r);
  s.cpsr = g_cpu.cpsr;
  s.ewram = bus.ewram;
  s.iwram = bus.iwram;
  s.record = armv4t::read_test_record(bus);
  return nullptr;
}

// Runs the translated program on a thread with a small stack: translated exits must be tail
// calls, or a long chain of them overflows it.
Snapshot run_translated(const std::string& rom, uint64_t* dispatches) {
  TranslatedRun run;
  run.rom = rom;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  EXPECT_EQ(pthread_create(&thread, &attr, run_translated_thread, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  *dispatches = run.dispatches;
  return run.result;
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

  Snapshot ref = run_interpreter(VANTOR_TEST_ROM);
  ASSERT_TRUE(ref.record.present);
  ASSERT_EQ(ref.record.failed, 0u);

  uint64_t dispatches = 0;
#if VANTOR_HAVE_MISS_RECORDS
  reset_miss_records();
  Snapshot got = run_translated(VANTOR_TEST_ROM, &dispatches);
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
  Snapshot got = run_translated(VANTOR_TEST_ROM, &dispatches);
  const std::string log = testing::internal::GetCapturedStderr();
  std::string misses;
  for (size_t p = log.find("dispatch miss at "); p != std::string::npos; p = log.find("dispatch miss at ", p + 1))
    misses += (misses.empty() ? "" : " ") + log.substr(p + 17, 10);
  if (std::string(VANTOR_TEST_EXPECTED_MISSES) != "*") {
    EXPECT_EQ(misses, VANTOR_TEST_EXPECTED_MISSES) << log;
  }
#endif
  ASSERT_TRUE(got.record.present) << "no result record after " << dispatches << " dispatches";
  EXPECT_EQ(got.record.failed, 0u) << "first failed id " << got.record.first_failed_id;
  EXPECT_EQ(got.record.passed, ref.record.passed);
  EXPECT_EQ(ref.record.passed, test_carts::expected_passed(VANTOR_TEST_CARTRIDGE))
      << VANTOR_TEST_CARTRIDGE << ": checks passed";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got.r[i], ref.r[i]) << "r" << i;
  EXPECT_EQ(got.cpsr, ref.cpsr);
  for (size_t i = 0; i < ref.ewram.size(); ++i)
    if (got.ewram[i] != ref.ewram[i]) {
      ADD_FAILURE() << "EWRAM differs first at 0x" << std::hex << (0x02000000 + i);
      break;
    }
  for (size_t i = 0; i < ref.iwram.size(); ++i)
    if (got.iwram[i] != ref.iwram[i]) {
      ADD_FAILURE() << "IWRAM differs first at 0x" << std::hex << (0x03000000 + i);
      break;
    }
}

}  // namespace
