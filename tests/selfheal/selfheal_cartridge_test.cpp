// The self-heal cartridge end to end, translated ahead of time: its hidden routine is bridged and
// reported with self-heal off, fatal under strict static coverage, healed with tcc and with gcc
// (and warm-loaded by the next run), and absent once the proposal is merged.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "armv4t/flat_bus.h"
#include "common/atomic_file.h"
#include "selfheal/bridge.h"
#include "selfheal/miss_reports.h"
#include "selfheal/self_heal.h"
#include "selfheal/selfheal.h"
#include "test_machine.h"
#include VANTOR_ROM_IDENTITY_HEADER

#include "../roms/cartridge_results.h"

namespace fs = std::filesystem;

namespace {

// What one run leaves for the checks: the guest's own pass/fail record and the address of the
// routine that the translation did not cover.
struct RunResult {
  armv4t::TestRecord record;
  uint32_t hidden_pc = 0;
  std::string stdout_text;
};

// Runs the translated cartridge from its start vector until it halts; at_start runs once the
// machine is attached (where the run driver starts self-heal).
RunResult run_cartridge(const std::function<void()>& at_start = {}) {
  RunResult r;
  // Zeroes the global CPU state and attaches the machine for the length of this call, so whatever
  // needs the machine has to happen before the return.
  shtest::Attached m;
  EXPECT_EQ(vantor::read_file(VANTOR_TEST_ROM, &m.bus.rom, nullptr), vantor::ReadStatus::ok);
  // The constructor of Attached pointed the machine at the bus's small default ROM. Loading the
  // file refilled that vector and may have moved its storage, so pointer and size are both taken
  // again before anything executes.
  m.machine.rom = m.bus.rom.data();
  m.machine.rom_size = m.bus.rom.size();
  if (at_start) at_start();
  armv4t::Cpu cpu;
  armv4t::reset_for_cartridge(cpu);
  // Replaces the register defaults set by Attached with the cartridge reset state; the loop below
  // takes its first PC from here.
  armv4t_cpu_to_runtime(cpu, g_cpu);
  // Each pass dispatches at the current guest PC. The bus sets halt_seen when a write covers
  // 0x04000301, and the limit of 10,000,000 dispatches makes a guest that never halts end in
  // failed checks instead of a hang.
  for (uint64_t n = 0; !m.bus.halt_seen && n < 10000000; ++n) runtime_dispatch(g_cpu.R[15]);
  r.record = armv4t::read_test_record(m.bus);
  // The cartridge leaves the routine's address in work RAM at 0x02000400. Bit 0 is the Thumb
  // marker and is cleared to match the PCs in the miss records: 0x08000123 becomes 0x08000122.
  r.hidden_pc = m.bus.read32(0x02000400) & ~1u;
  return r;
}

// A missing file reads as an empty string, so the caller's comparison fails rather than this
// throwing. The merged build has no caller, hence maybe_unused.
[[maybe_unused]] std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process id keeps test processes running side by side apart, and the removal clears leftovers
// from an earlier process that had the same id. Callers delete the directory themselves.
std::string fresh_dir(const std::string& name) {
  const std::string d = ::testing::TempDir() + "/shcart_" + name + "_" + std::to_string(::getpid());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The manager is process-wide: each run is a child process; the exit code counts failed checks.
[[maybe_unused]] int in_child(const std::function<int()>& body) {
  // Text still buffered at the fork would be copied into the child and could then be printed by
  // both processes.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and static destructors inherited from the test runner. Only the
  // low 8 bits of the count reach the parent, so a body must stay below 256 failures.
  if (pid == 0) _exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal maps to a nonzero value too: signal 11 gives 111, so a crash can't pass for
  // zero failed checks.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Returns the names a library exports as code or data, as listed by nm. If nm can't run or prints
// nothing, the set is empty.
[[maybe_unused]] std::set<std::string> exports_of(const std::string& lib) {
  std::set<std::string> out;
  if (FILE* p = ::popen(("nm -D --defined-only " + lib + " 2>/dev/null").c_str(), "r")) {
    char b[256];
    while (std::fgets(b, sizeof b, p)) {
      std::string line(b);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      const auto sp = line.rfind(' ');
      // The type letter stands just before the last space: "0000000000001139 T overlay_init" has T
      // there and yields "overlay_init". Lines with other letters, such as weak symbols, are
      // dropped.
      if (sp != std::string::npos && sp > 0 && std::string("TDBR").find(line[sp - 1]) != std::string::npos)
        out.insert(line.substr(sp + 1));
    }
    ::pclose(p);
  }
  return out;
}

// Has to come before the run, since the exact miss counts checked later rely on starting from no
// records. The identity set here is the one spelled out in the expected report texts.
void start_reports(const std::string& dir) {
  reset_miss_records();
  set_program_identity("SELFHEAL", "VSHL", VANTOR_ROM_IDENTITY::sha1);
  set_miss_report_paths((dir + "/misses.toml.frag").c_str(), (dir + "/coverage.json").c_str());
}

#if !VANTOR_SH_MERGED

TEST(SelfHealCartridge, BridgedWithSelfHealOffAndReportedExactly) {
  const std::string dir = fresh_dir("off");
  ::setenv("VANTOR_SELFHEAL_RECOMPILE", "0", 1);
  vantor::selfheal::reread_environment();
  start_reports(dir);
  testing::internal::CaptureStdout();
  self_heal_init(std::string(), VANTOR_ROM_IDENTITY::sha1, nullptr);
  // Opened after init and closed right after the run, so the log holds only what the run wrote and
  // the NOT_STATIC message can be required at offset 0.
  testing::internal::CaptureStderr();
  const RunResult r = run_cartridge();
  const std::string log = testing::internal::GetCapturedStderr();
  self_heal_exit_summary((dir + "/misses.toml.frag").c_str());
  EXPECT_TRUE(self_heal_exit_coverage((dir + "/coverage.json").c_str()));
  self_heal_shutdown();
  const std::string out = testing::internal::GetCapturedStdout();
  ::unsetenv("VANTOR_SELFHEAL_RECOMPILE");
  vantor::selfheal::reread_environment();

  ASSERT_TRUE(r.record.present);
  EXPECT_EQ(r.record.failed, 0u);
  EXPECT_EQ(r.record.passed, test_carts::expected_passed("selfheal_callback"));
  // Two bridged calls of one routine make one record, which is why the reports show one distinct
  // miss but "x2". The assert also protects the begin() below from an empty map.
  ASSERT_EQ(g_miss_records.size(), 1u) << log;
  const uint32_t pc = r.hidden_pc;
  ASSERT_EQ(g_miss_records.begin()->first, pc);
  EXPECT_EQ(log.find("self_heal: NOT_STATIC;"), 0u) << log;
  // The exact count is not fixed by the test: it is read once, held to a lower bound, and then
  // printed into both expected texts.
  const unsigned long long insns = g_interpreted_insns;
  EXPECT_GE(insns, 6u);

  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "self_heal_recompile=DISABLED (VANTOR_SELFHEAL_RECOMPILE=0 - pure Stage-1 interpreter bridge this "
                "session)\nself_heal_coverage=NOT_STATIC dispatch_misses=1 interpreted_insns=%llu healed_native=0 "
                "native_calls=0 inflight=0 failed=0\n  (the interpreter bridged 1 distinct PC(s) this session; see "
                "%s/misses.toml.frag for [[extra_func]] / [[jump_table]] proposals \xE2\x80\x94 human-review + merge, "
                "never auto-merged)\n    bridged 0x%08X (thumb) x2 near gf_tfunc_%08X\n",
                insns, dir.c_str(), pc, pc);
  // Copied out because buf is reused for the JSON and the proposal below.
  std::string want_out = buf;
  // The symbol name is the translator's; only the prefix of the near text is fixed here.
  const auto near = out.find(" near ");
  // Both texts are cut before " near ", so the comparison ends after "(thumb) x2". If the output
  // lacks " near ", all of it is compared.
  EXPECT_EQ(out.substr(0, near == std::string::npos ? out.size() : near), want_out.substr(0, want_out.find(" near ")))
      << out;

  std::snprintf(buf, sizeof buf,
                "{\"ok\":true,\"program\":\"SELFHEAL\",\"code\":\"VSHL\",\"sha1\":\"%s\",\"coverage\":\"NOT_STATIC\","
                "\"enabled\":false,\"distinct_misses\":1,\"interpreted_insns\":%llu,\"healed_native\":0,\"native_calls\":0,"
                "\"inflight\":0,\"failed\":0,\"jump_table_candidate_regions\":0,\"phase\":\"exit\",\"misses\":[{\"pc\":"
                "\"0x%08X\",\"mode\":\"thumb\",\"bridged\":2,\"healed\":false,\"native_calls\":0,\"jump_table_candidate\":"
                "false}]}\n",
                VANTOR_ROM_IDENTITY::sha1, insns, pc);
  EXPECT_EQ(slurp(dir + "/coverage.json"), buf);

  std::snprintf(buf, sizeof buf,
                "#\n# game:  SELFHEAL\n# code:  VSHL\n# sha1:  %s\n\n[[extra_func]]\naddr = 0x%08X\nmode = \"thumb\"\n"
                "note = \"proposed from self-heal miss-log; bridged x2\"\n\n",
                VANTOR_ROM_IDENTITY::sha1, pc);
  const std::string frag = slurp(dir + "/misses.toml.frag");
  EXPECT_EQ(frag, miss_proposal_text());
  // Without this, a short file would make the unsigned subtraction below wrap and substr throw.
  ASSERT_GT(frag.size(), std::strlen(buf));
  // Only the tail is compared exactly; the text ahead of it is checked by its first line alone.
  EXPECT_EQ(frag.substr(frag.size() - std::strlen(buf)), buf);
  EXPECT_EQ(frag.rfind("# corvane_master_misses.toml.frag", 0), 0u);
  fs::remove_all(dir);
}

TEST(SelfHealCartridge, StrictStaticAbortsAtTheMiss) {
  // This style runs the test binary afresh for the dying statement, so it starts without threads
  // left by earlier tests. The variable set inside the statement stays in that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ::setenv("VANTOR_STRICT_STATIC", "1", 1);
        vantor::selfheal::reread_environment();
        self_heal_init(std::string(), "strict", nullptr);
        run_cartridge();
      },
      "runtime_arm: STRICT_STATIC dispatch miss for pc=0x0800[0-9A-F]{4} \\(thumb\\) \xE2\x80\x94 interpreter and "
      "overlay fallback are disabled");
}

// One back-end: a run that heals the routine at its first miss, then a run that warm-loads it.
void heal_and_warm_load(const char* backend) {
  // The cache directory is all that passes from the first child to the second. Each is forked from
  // the parent, whose own self-heal state neither run touches.
  const std::string root = fresh_dir(backend);
  EXPECT_EQ(in_child([&] {
              ::setenv("VANTOR_HEAL_CACHE", root.c_str(), 1);
              ::setenv("VANTOR_HEAL_BACKEND", backend, 1);
              ::setenv("VANTOR_SYNC_OVERLAY_HEAL", "1", 1);
              // The child inherits settings the parent has already read, so they must be read
              // again after setenv and before init.
              vantor::selfheal::reread_environment();
              start_reports(root);
              const RunResult r =
                  run_cartridge([] { self_heal_init(std::string(), VANTOR_ROM_IDENTITY::sha1, nullptr); });
              int bad = !r.record.present || r.record.failed != 0 || r.record.passed != test_carts::expected_passed("selfheal_callback");
              uint64_t calls = 0;
              // Both calls must have run natively, including the one that missed, so the routine
              // was healed before that first call went on.
              bad += !self_heal_lookup(r.hidden_pc, true, &calls) || calls != 2;
              // The size test comes first so that begin() is not dereferenced on an empty map.
              bad += g_miss_records.size() != 1 || g_miss_records.begin()->second.count != 1;
              const std::string dir = self_heal_cache_dir(self_heal_backend());
              int libs = 0;
              for (auto& e : fs::directory_iterator(dir)) {
                if (e.path().extension() != ".so") continue;
                ++libs;
                char name[24];
                // For a routine at 0x08000122 this gives func_08000122, the export the library
                // must carry.
                std::snprintf(name, sizeof name, "func_%08X", r.hidden_pc);
                const auto ex = exports_of(e.path().string());
                // tcc adds its linker's reserved '_' symbols and the table pointer (it ignores
                // visibility); the routine's own names are exactly the four either way.
                std::set<std::string> own;
                for (const std::string& s : ex)
                  if (std::string(backend) == "gcc" || (s[0] != '_' && s != "g_ovl")) own.insert(s);
                bad += own != std::set<std::string>{name, "overlay_abi", "overlay_code_id", "overlay_init"};
              }
              bad += libs != 1;
              // The child leaves through _exit, which runs no static destructors, so shutdown is
              // called explicitly.
              self_heal_shutdown();
              return bad;
            }),
            0);
  // Same cache and back-end in a new process. Nothing may be missed or interpreted this time, so
  // both native calls must come from the library the first child left behind.
  EXPECT_EQ(in_child([&] {
              ::setenv("VANTOR_HEAL_CACHE", root.c_str(), 1);
              ::setenv("VANTOR_HEAL_BACKEND", backend, 1);
              vantor::selfheal::reread_environment();
              start_reports(root);
              const RunResult r =
                  run_cartridge([] { self_heal_init(std::string(), VANTOR_ROM_IDENTITY::sha1, nullptr); });
              int bad = !r.record.present || r.record.failed != 0;
              uint64_t calls = 0;
              // With the two calls required here, the cache check below comes to exactly one hit.
              bad += !self_heal_lookup(r.hidden_pc, true, &calls) || calls != 2;
              bad += !g_miss_records.empty();  // warm-loaded: the dispatcher never misses
              bad += g_interpreted_insns != 0;
              // The first call finds the healed routine in the map; every later one through the
              // dispatcher's direct cache.
              bad += self_heal_cache_hits() != calls - 1;
              self_heal_shutdown();
              return bad;
            }),
            0);
  fs::remove_all(root);
}

TEST(SelfHealCartridge, HealedWithTccAndWarmLoaded) { heal_and_warm_load("tcc"); }
TEST(SelfHealCartridge, HealedWithGccAndWarmLoaded) { heal_and_warm_load("gcc"); }

#else

// Built only with the proposal merged. self_heal_init is never called, yet the guest must pass as
// many checks as in the other build, with no misses left to report.
TEST(SelfHealCartridge, MergedProposalMakesTheRunFullyStatic) {
  const std::string dir = fresh_dir("merged");
  ::setenv("VANTOR_SELFHEAL_RECOMPILE", "0", 1);
  vantor::selfheal::reread_environment();
  start_reports(dir);
  const RunResult r = run_cartridge();
  ASSERT_TRUE(r.record.present);
  EXPECT_EQ(r.record.failed, 0u);
  EXPECT_EQ(r.record.passed, test_carts::expected_passed("selfheal_callback"));
  // Capture starts after the run, so the summary alone is compared, and it must be this single
  // line.
  testing::internal::CaptureStdout();
  self_heal_exit_summary((dir + "/misses.toml.frag").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
  ::unsetenv("VANTOR_SELFHEAL_RECOMPILE");
  fs::remove_all(dir);
}

#endif

}  // namespace
