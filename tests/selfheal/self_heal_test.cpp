// Self-heal: overlay builds with tcc and gcc, the cache, the loader's checks, the compiler runner
// and the manager's request, publish and warm-load paths.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "armv4t/translator/overlay_code_id.h"
#include "selfheal/bridge.h"
#include "selfheal/miss_reports.h"
#include "selfheal/self_heal.h"
#include "selfheal/selfheal.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

// A failed check inside a child process: counted and named on stderr.
#define FAILS(...)                                                             \
  do {                                                                         \
    if (__VA_ARGS__) {                                                              \
      std::fprintf(stderr, "child check failed: %s (line %d)\n", #__VA_ARGS__, __LINE__); \
      ++bad;                                                                   \
    }                                                                          \
  } while (0)

// Thumb: movs r1, #3; muls r0, r1; bx lr. At the return address: b .
void put_triple(shtest::FlatBus& bus, uint32_t at) {
  // Cartridge addresses go through the bus helper; other addresses are mapped to host memory one
  // halfword at a time, which lets the same routine be placed in work RAM.
  if ((at >> 24) == 8) bus.put16(at, {0x2103, 0x4348, 0x4770});
  else for (uint16_t h : {0x2103, 0x4348, 0x4770}) { std::memcpy(bus.map(at, 2), &h, 2); at += 2; }
  bus.put16(0x08000200, {0xE7FE});
}

// Bit 0 of the return address is set so that bx lr stays in Thumb state and lands on 0x08000200,
// where the routine's caller would continue. The other status bits keep their values.
void enter_thumb(uint32_t pc, uint32_t r0) {
  g_cpu.R[0] = r0;
  g_cpu.R[14] = 0x08000201;
  g_cpu.R[15] = pc;
  g_cpu.cpsr |= CPSR_T_BIT;
}

// The process id keeps parallel test runs apart. The mode is set explicitly because the loader
// refuses a folder that other users can write to, and the mode of a new folder depends on the
// umask.
std::string fresh_dir(const std::string& name) {
  const std::string d = ::testing::TempDir() + "/sh_" + name + "_" + std::to_string(::getpid());
  fs::remove_all(d);
  fs::create_directories(d);
  ::chmod(d.c_str(), 0755);
  return d;
}

// Captures standard output only; a command that cannot be started gives an empty string, the same
// as one that prints nothing.
std::string run_text(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char b[256];
    while (std::fgets(b, sizeof b, p)) out += b;
    ::pclose(p);
  }
  return out;
}

// The shell's command -v prints something for a tool it finds and nothing otherwise, so non-empty
// output is the answer.
bool have(const char* tool) { return !run_text(std::string("command -v ") + tool).empty(); }

// The job points into the machine's ROM and does not copy it, so the machine must outlive the
// build, and a job sees whatever bytes the ROM holds when it is built.
HealJob rom_job(shtest::Attached& m, uint32_t pc) {
  HealJob j;
  j.pc = pc;
  j.thumb = 1;
  j.image = m.bus.rom.data();
  j.image_size = m.bus.rom.size();
  j.image_base = 0x08000000;
  return j;
}

// Runs body in a child process (the manager is a process-wide singleton); the child's exit code
// is the number of failed checks.
int in_child(const std::function<int()>& body) {
  // Text still buffered would be duplicated by fork and could be printed a second time by the
  // child, so both streams are emptied first.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  // Leaving with _exit skips the exit handlers and static destructors that the child inherited
  // from the test program, so the parent's cleanup runs once, in the parent.
  if (pid == 0) _exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives 100 plus the signal number, for example 111 for signal 11, so
  // a crash never reads as zero failed checks.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(HealKeys, FormulaAndNames) {
  // The key is the address with bit 0 cleared, doubled, plus 1 for Thumb: 0x08000124 gives
  // 0x10000248 for ARM and 0x10000249 for Thumb. Doubling can need a 33rd bit, which is why keys
  // are kept in 64 bits.
  EXPECT_EQ(heal_key(0x08000124, true), 0x10000249u);
  EXPECT_EQ(heal_key(0x08000124, false), 0x10000248u);
  EXPECT_EQ(heal_key(0x08000125, true), heal_key(0x08000124, true));
  EXPECT_EQ(self_heal_cache_base_name(0x08001000, 0x1234ABCD, true), "08001000_1234ABCD_t");
  EXPECT_EQ(self_heal_cache_base_name(0x08001000, 0x1234ABCD, false), "08001000_1234ABCD_a");
  EXPECT_STREQ(self_heal_backend_name(kHealTcc), "tcc");
  EXPECT_STREQ(self_heal_backend_name(kHealGcc), "gcc");
  // A value outside the known backends falls back to the gcc name.
  EXPECT_STREQ(self_heal_backend_name(7), "gcc");
  const GbaOverlayCallbacks* t = self_heal_callbacks();
  // This number is the interface version that the libraries in the loader tests must return to be
  // accepted.
  EXPECT_EQ(t->abi, 11u);
  EXPECT_EQ(t->cpu, &g_cpu);
  // The memory paths an overlay reads inline: the live variables, not copies of their values.
  EXPECT_EQ(t->ewram, &g_runtime_ewram);
  EXPECT_EQ(t->rom, &g_runtime_rom);
  EXPECT_EQ(t->read_watch, &g_runtime_read_watch);
  EXPECT_EQ(t->code_writes, &g_runtime_code_writes);
  EXPECT_EQ(t->shadow_tick, &g_runtime_shadow_tick);
  EXPECT_EQ(reinterpret_cast<const void*>(t->gba_mod_function_entry), reinterpret_cast<const void*>(&gba_mod_function_entry));
  EXPECT_EQ(t->resume_pc, &g_runtime_resume_pc);
}

// The bundled header is used only by a shipped build; every other setting compiles against the
// header written from this executable's table.
TEST(OverlayBuild, IncludeFlagsFollowTheBackendSwitch) {
  const std::string dir = fresh_dir("inc");
  const std::string bundled = "-I" + (fs::path(self_heal_exe_dir()) / "overlay_toolchain" / "include").generic_string();
  const std::string generated = "-I" + (fs::path(dir) / "include").generic_string();
  const struct {
    const char* backend;
    std::string flag;
  } cases[] = {{"", generated}, {"tcc", generated}, {"gcc", generated}, {"auto-no-gcc", bundled}};
  // Each setting runs in its own child, since changing the environment and reading it again
  // affects the whole process and would leak into the later cases.
  for (const auto& c : cases) {
    const int failures = in_child([&] {
      ::setenv("VANTOR_HEAL_BACKEND", c.backend, 1);
      vantor::selfheal::reread_environment();
      const std::vector<std::string> flags = self_heal_include_flags(dir);
      int bad = 0;
      // The whole list is compared, so an additional include folder would fail as well as a wrong
      // one.
      FAILS(flags != std::vector<std::string>{c.flag});
      if (c.flag == generated) FAILS(!fs::exists(dir + "/include/overlay_runtime_arm.h"));
      return bad;
    });
    EXPECT_EQ(failures, 0) << "VANTOR_HEAL_BACKEND=" << c.backend;
  }
  fs::remove_all(dir);
}

class Backend : public ::testing::TestWithParam<HealBackend> {};

// Follows one routine through its life with each compiler: build, exported names, native run,
// reuse from the cache, and a miss once the code bytes change.
TEST_P(Backend, BuildsLoadsRunsAndReusesTheCachedLibrary) {
  const HealBackend backend = GetParam();
  ASSERT_TRUE(have(backend == kHealTcc ? "tcc" : "g++")) << "compiler not installed (tools/setup.sh installs it)";
  shtest::Attached m;
  put_triple(m.bus, 0x08000100);
  const std::string dir = fresh_dir(self_heal_backend_name(backend));
  HealOutput out;
  std::string err;
  // The flag after the callbacks allows compiling; with false, as further down, the build may only
  // load a library that is already cached.
  ASSERT_TRUE(self_heal_build_overlay(rom_job(m, 0x08000100), dir, self_heal_callbacks(), true, backend, &out, &err)) << err;
  EXPECT_EQ(out.pc, 0x08000100u);
  // The end is exclusive: three halfwords from 0x08000100 take 6 bytes.
  EXPECT_EQ(out.end, 0x08000106u);
  // The checksum of the code bytes is part of the file name, so a library can be found only for
  // the bytes it was built from.
  const std::string lib = dir + "/" + self_heal_cache_base_name(0x08000100, out.crc, true) + ".so";
  ASSERT_TRUE(fs::exists(lib));
  EXPECT_TRUE(fs::exists(dir + "/" + self_heal_cache_base_name(0x08000100, out.crc, true) + ".c"));
  // Fails exactly for an entry ending in .tmp, since its extension is then compared with an empty
  // one; any other entry is compared with itself.
  for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().extension(), e.path().extension() == ".tmp" ? "" : e.path().extension()) << e.path();

  if (have("nm")) {
    std::set<std::string> exports;
    std::istringstream in(run_text("nm -D --defined-only " + lib));
    for (std::string line; std::getline(in, line);) {
      // Each line of nm ends in a type letter and the name. Capital T, D and B are global code,
      // data and zero-initialised symbols.
      const auto sp = line.rfind(' ');
      if (sp != std::string::npos && (line[sp - 1] == 'T' || line[sp - 1] == 'D' || line[sp - 1] == 'B'))
        exports.insert(line.substr(sp + 1));
    }
    // tcc exports its linker's section symbols (reserved '_' names) and ignores visibility, so its
    // library also shows the table pointer; nothing else of the routine may leak.
    if (backend == kHealTcc)
      for (auto it = exports.begin(); it != exports.end();)
        it = ((*it)[0] == '_' || *it == "g_ovl") ? exports.erase(it) : std::next(it);
    // Equality catches both a missing entry point and an additional global name.
    EXPECT_EQ(exports, (std::set<std::string>{"func_08000100", "overlay_abi", "overlay_code_id", "overlay_init"}));
  }

  enter_thumb(0x08000100, 7);
  out.entry();
  // 7 times 3; the program counter below shows that bx lr dropped bit 0 of the return address.
  EXPECT_EQ(g_cpu.R[0], 21u);
  EXPECT_EQ(g_cpu.R[15], 0x08000200u);

  // A cache hit needs no compiler; changed bytes name another library, which is not there.
  HealOutput again;
  ASSERT_TRUE(self_heal_build_overlay(rom_job(m, 0x08000100), dir, self_heal_callbacks(), false, backend, &again, &err)) << err;
  EXPECT_EQ(again.crc, out.crc);
  // Turns the first instruction into movs r1, #4. The checksum and with it the file name change,
  // so the old library is not picked up for the new code.
  m.bus.put16(0x08000100, {0x2104});
  EXPECT_FALSE(self_heal_build_overlay(rom_job(m, 0x08000100), dir, self_heal_callbacks(), false, backend, &again, &err));
  EXPECT_EQ(err, "no cached DLL (load-only)");
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Compilers, Backend, ::testing::Values(kHealTcc, kHealGcc),
                         [](const ::testing::TestParamInfo<HealBackend>& i) { return std::string(self_heal_backend_name(i.param)); });

// A job must carry a non-empty image that contains its address. The expected texts concern the job
// itself, so no compiler has to be installed for this test.
TEST(OverlayBuild, RefusesWhatItCannotBuild) {
  shtest::Attached m;
  struct Case {
    HealJob job;
    const char* error;
  };
  HealJob none;
  HealJob outside = rom_job(m, 0x09000000);
  // The pointer is valid here and only the size is zero; that gives the same error as having no
  // image.
  HealJob empty = rom_job(m, 0x08000100);
  empty.image_size = 0;
  for (const Case& c : {Case{none, "no code image for the overlay function"},
                        Case{outside, "overlay PC is outside the supplied code image"},
                        Case{empty, "no code image for the overlay function"}}) {
    HealOutput out;
    std::string err;
    EXPECT_FALSE(self_heal_build_overlay(c.job, "/nonexistent", self_heal_callbacks(), true, kHealTcc, &out, &err));
    EXPECT_EQ(err, c.error);
  }
}

// A tiny library with chosen exports, compiled with tcc.
std::string make_lib(const std::string& dir, const std::string& name, const std::string& source) {
  const std::string c = dir + "/" + name + ".src.c", so = dir + "/" + name;
  // The temporary stream is destroyed at the end of this statement, which writes the source out
  // and closes it before the compiler reads it.
  std::ofstream(c) << source;
  std::string err;
  // A failed compile is reported here but the path is still returned, so the caller's own load
  // check then fails too.
  EXPECT_EQ(self_heal_run_compiler({"tcc", "-shared", "-o", so, c}, dir + "/lib.log", &err, 20000, nullptr), 0) << err;
  return so;
}

// The checks build on one another: interface version, then translator id, then the export for the
// requested address. A library that fails one of the first two can never become usable and is
// deleted; one that merely lacks the export is kept.
TEST(OverlayLoad, ChecksVersionInitAndExport) {
  ASSERT_TRUE(have("tcc")) << "tcc not installed (tools/setup.sh installs it)";
  const std::string dir = fresh_dir("load");
  void* module = nullptr;
  OverlayEntry entry = nullptr;
  std::string err;

  std::string so = make_lib(dir, "v6.so", "unsigned overlay_abi(void) { return 6; }\n");
  EXPECT_FALSE(self_heal_load_overlay(so, 0x08000100, self_heal_callbacks(), &module, &entry, &err));
  EXPECT_NE(err.find(" (dll=6 runtime=11)"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(so)) << "a stale library is deleted";

  // Without the version function the library counts as version 0 and takes the same path as an old
  // one.
  so = make_lib(dir, "none.so", "int unrelated(void) { return 1; }\n");
  EXPECT_FALSE(self_heal_load_overlay(so, 0x08000100, self_heal_callbacks(), &module, &entry, &err));
  EXPECT_NE(err.find("(dll=0 runtime=11)"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(so));

  // The same interface from another build of the translator: its code may differ, so it goes.
  const std::string id = std::string("const char* overlay_code_id(void) { return \"") + VANTOR_OVERLAY_CODE_ID + "\"; }\n";
  // Both libraries pass the version check, so the refusal comes from the id: the first has no id
  // function at all, the second returns a different id.
  for (const char* other : {"", "const char* overlay_code_id(void) { return \"0123\"; }\n"}) {
    so = make_lib(dir, "stale.so",
                  std::string("unsigned overlay_abi(void) { return 11; }\nvoid overlay_init(const void* t) { (void)t; }\n"
                              "void func_08000100(void) {}\n") + other);
    EXPECT_FALSE(self_heal_load_overlay(so, 0x08000100, self_heal_callbacks(), &module, &entry, &err));
    EXPECT_NE(err.find("translator mismatch in " + so), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(so)) << "a library of another translator is deleted";
  }

  so = make_lib(dir, "noexport.so",
                "static const void* g; int inits;\nunsigned overlay_abi(void) { return 11; }\n"
                "void overlay_init(const void* t) { g = t; ++inits; }\n" + id);
  // Version and id match, and the address asked for is one that the library does not export.
  EXPECT_FALSE(self_heal_load_overlay(so, 0x0800ABCD, self_heal_callbacks(), &module, &entry, &err));
  EXPECT_EQ(err, "no func_0800ABCD export in " + so);
  EXPECT_TRUE(fs::exists(so)) << "kept on disk";

  // A library that others may replace is never opened (its constructors would run first).
  so = make_lib(dir, "ok.so",
                "unsigned overlay_abi(void) { return 11; }\nvoid overlay_init(const void* t) { (void)t; }\n"
                "void func_08000100(void) {}\n" + id);
  ::chmod(dir.c_str(), 0777);
  EXPECT_FALSE(self_heal_load_overlay(so, 0x08000100, self_heal_callbacks(), &module, &entry, &err));
  EXPECT_NE(err.find("writable by other users"), std::string::npos) << err;
  ::chmod(dir.c_str(), 0755);
  ::chmod(so.c_str(), 0666);
  // The folder is acceptable again and now the file itself is writable by others, which must be
  // enough for a refusal.
  EXPECT_FALSE(self_heal_load_overlay(so, 0x08000100, self_heal_callbacks(), &module, &entry, &err));
  ::chmod(so.c_str(), 0755);
  // The same file loads once its mode is restored, so the two refusals came from the permissions
  // alone and did not delete it.
  EXPECT_TRUE(self_heal_load_overlay(so, 0x08000100, self_heal_callbacks(), &module, &entry, &err)) << err;
  fs::remove_all(dir);
}

TEST(Compiler, ExitCodesTimeoutAndNoInheritedDescriptors) {
  const std::string dir = fresh_dir("cc");
  const std::string log = dir + "/c.log";
  std::string err;
  // The exit code is passed through unchanged, and both output streams end up in the one log, in
  // the order they were written.
  EXPECT_EQ(self_heal_run_compiler({"/bin/sh", "-c", "echo out; echo err >&2; exit 2"}, log, &err, 20000, nullptr), 2);
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "out\nerr\n");
  // A program that cannot be started gives -1, which no real exit code can equal, and the reason
  // goes into the error text.
  EXPECT_EQ(self_heal_run_compiler({dir + "/missing-compiler"}, log, &err, 20000, nullptr), -1);
  EXPECT_NE(err.find("posix_spawn(compiler) failed"), std::string::npos);

  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaked, 3);
  // Exit 3 means that the open descriptor reached the child, exit 4 that its standard input
  // delivered a line. Zero therefore needs the descriptor to be closed and the input to be at its
  // end, so a compiler cannot sit waiting for the terminal.
  const std::string probe = "[ -e /proc/self/fd/" + std::to_string(leaked) + " ] && exit 3; read x && exit 4; exit 0";
  EXPECT_EQ(self_heal_run_compiler({"/bin/sh", "-c", probe}, log, &err, 20000, nullptr), 0);
  ::close(leaked);

  // The compiler's own folder goes first on its search path; a bare name keeps the environment.
  const std::string fake = dir + "/echo-path";
  std::ofstream(fake) << "#!/bin/sh\necho \"$PATH\"\n";
  ::chmod(fake.c_str(), 0755);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (dir + ":" + (path ? path : "")).c_str(), 1);
  // The search path already starts with the test folder, so the bare name can be found; the full
  // path is expected to put that folder in front a second time.
  const std::string inherited = std::getenv("PATH");
  const struct {
    std::string argv0, expect;
  } path_cases[] = {{fake, dir + ":" + inherited + "\n"}, {"echo-path", inherited + "\n"}};
  for (const auto& c : path_cases) {
    EXPECT_EQ(self_heal_run_compiler({c.argv0}, log, &err, 20000, nullptr), 0) << err;
    std::ifstream pin(log);
    std::stringstream got;
    got << pin.rdbuf();
    // An exact match also shows that each run replaces the log; output appended to the earlier
    // runs would fail here.
    EXPECT_EQ(got.str(), c.expect) << c.argv0;
  }
  if (path) ::setenv("PATH", path, 1);

  const auto t0 = std::chrono::steady_clock::now();
  // The command after sleep keeps the shell waiting as its parent. The 10 second bound lies far
  // above the 300 ms limit and well below the 30 second sleep, so waiting for the sleep to finish
  // would fail the test.
  EXPECT_EQ(self_heal_run_compiler({"/bin/sh", "-c", "sleep 30; exit 0"}, log, &err, 300, nullptr), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_NE(err.find("timed out after 300 ms"), std::string::npos) << err;
  fs::remove_all(dir);
}

TEST(OverlayBuild, HungCompilerFailsTheHealAndLeavesNoTemporary) {
  shtest::Attached m;
  put_triple(m.bus, 0x08000100);
  const std::string dir = fresh_dir("hung");
  const std::string fake = dir + "/fake-tcc";
  std::ofstream(fake) << "#!/bin/sh\nfor a; do out=$a; done\nsleep 30\n";
  ::chmod(fake.c_str(), 0755);
  const int failures = in_child([&] {
    ::setenv("VANTOR_HEAL_TCC", fake.c_str(), 1);
    vantor::selfheal::reread_environment();
    // The limit is a process-wide variable; it is shortened inside the child, where the change
    // ends with the process.
    g_self_heal_compile_timeout_ms = 300;
    HealOutput out;
    std::string err;
    // Success counts as a failure here. The checks below add one for a missing timeout message and
    // one for each temporary left in the cache.
    int bad = self_heal_build_overlay(rom_job(m, 0x08000100), dir + "/cache", self_heal_callbacks(), true, kHealTcc, &out,
                                      &err) ? 1 : 0;
    bad += err.find("timed out") == std::string::npos;
    for (auto& e : fs::directory_iterator(dir + "/cache")) bad += e.path().string().find(".tmp") != std::string::npos;
    return bad;
  });
  EXPECT_EQ(failures, 0);
  fs::remove_all(dir);
}

// Shutdown while the worker waits for a compiler that never finishes: the compiler is killed,
// the worker joins at once and the routine stays on the bridge.
TEST(Manager, ShutdownKillsAHungBackgroundCompile) {
  const std::string dir = fresh_dir("hungbg");
  const std::string fake = dir + "/fake-tcc";
  // The marker file tells the test that the compiler is really running before it asks for the
  // shutdown.
  std::ofstream(fake) << "#!/bin/sh\ntouch " << dir << "/started\nsleep 60\n";
  ::chmod(fake.c_str(), 0755);
  const int failures = in_child([&] {
    ::setenv("VANTOR_HEAL_CACHE", (dir + "/cache").c_str(), 1);
    ::setenv("VANTOR_HEAL_BACKEND", "tcc", 1);
    ::setenv("VANTOR_HEAL_TCC", fake.c_str(), 1);
    vantor::selfheal::reread_environment();
    shtest::Attached m;
    put_triple(m.bus, 0x08000100);
    self_heal_init(std::string(), "id", nullptr);
    int bad = 0;
    // The request answers false while no native code is installed, even though the work has been
    // accepted.
    FAILS(self_heal_request(0x08000100, true));  // queued for the worker
    // Waits up to 5 seconds, 500 times 10 ms. Shutting down before the compiler has started would
    // test an empty queue instead of a running compile.
    for (int i = 0; i < 500 && !fs::exists(dir + "/started"); ++i) ::usleep(10000);
    FAILS(!fs::exists(dir + "/started"));
    const auto t0 = std::chrono::steady_clock::now();
    // Has to end the compiler rather than wait for it: the 10 second bound below is far shorter
    // than its 60 second sleep.
    self_heal_shutdown();
    FAILS(std::chrono::steady_clock::now() - t0 > std::chrono::seconds(10));
    FAILS(self_heal_lookup(0x08000100, true, nullptr));
    for (auto& e : fs::recursive_directory_iterator(dir + "/cache")) FAILS(e.path().extension() == ".tmp");
    return bad;
  });
  EXPECT_EQ(failures, 0);
  fs::remove_all(dir);
}

// Four processes race to build the same file in an empty cache. Each must succeed, whether it
// compiles or finds the library another one finished, and a half-written library must not be seen
// under the final name.
TEST(OverlayBuild, ParallelBuildsOfOneRoutineShareOneLibrary) {
  ASSERT_TRUE(have("tcc")) << "tcc not installed (tools/setup.sh installs it)";
  shtest::Attached m;
  put_triple(m.bus, 0x08000100);
  const std::string dir = fresh_dir("parallel");
  std::vector<pid_t> kids;
  for (int i = 0; i < 4; ++i) {
    // Forked directly because in_child waits for its child, which would run the builds one after
    // another.
    const pid_t pid = ::fork();
    if (pid == 0) {
      HealOutput out;
      std::string err;
      const bool ok = self_heal_build_overlay(rom_job(m, 0x08000100), dir, self_heal_callbacks(), true, kHealTcc, &out, &err);
      if (!ok) std::fprintf(stderr, "%s\n", err.c_str());
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ::waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int libs = 0, temps = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    libs += e.path().extension() == ".so";
    temps += e.path().string().find(".tmp") != std::string::npos;
  }
  EXPECT_EQ(libs, 1);
  EXPECT_EQ(temps, 0);
  // A load-only build in the parent proves that the one library left by the race is complete and
  // loadable.
  HealOutput out;
  std::string err;
  EXPECT_TRUE(self_heal_build_overlay(rom_job(m, 0x08000100), dir, self_heal_callbacks(), false, kHealTcc, &out, &err)) << err;
  fs::remove_all(dir);
}

// The manager end to end on one routine: a synchronous heal at the first miss, a background heal
// published at the next slice, a warm load in the next run, and a RAM heal that is dropped when
// the game puts other code at that address.
TEST(Manager, HealsRoutinesAndWarmLoadsThemNextRun) {
  ASSERT_TRUE(have("tcc")) << "tcc not installed (tools/setup.sh installs it)";
  // The children share this cache folder, and that is how a library built by one of them reaches
  // the next. It is removed only after the last child has ended.
  const std::string root = fresh_dir("manager");
  ::setenv("VANTOR_HEAL_CACHE", root.c_str(), 1);
  ::setenv("VANTOR_HEAL_BACKEND", "tcc", 1);

  EXPECT_EQ(in_child([] {
              ::setenv("VANTOR_SYNC_OVERLAY_HEAL", "1", 1);
              vantor::selfheal::reread_environment();
              shtest::Attached m;
              put_triple(m.bus, 0x08000100);
              self_heal_init(std::string(), "id", nullptr);
              int bad = !self_heal_active();
              enter_thumb(0x08000100, 7);
              // Bit 0 of the target selects Thumb. With synchronous healing the routine is
              // compiled during this call and then run natively, so the lookup below already shows
              // one native call.
              runtime_dispatch_miss(0x08000101);
              bad += g_cpu.R[0] != 21;
              uint64_t calls = 0;
              bad += !self_heal_lookup(0x08000100, true, &calls) || calls != 1;
              bad += coverage_json(nullptr).find("\"healed\":true,\"native_calls\":1") == std::string::npos;
              self_heal_shutdown();
              return bad;
            }),
            0);

  EXPECT_EQ(in_child([] {
              vantor::selfheal::reread_environment();
              shtest::Attached m;
              put_triple(m.bus, 0x08000100);
              self_heal_init(std::string(), "id", nullptr);
              // No miss has happened in this process, so the routine can be installed only because
              // the start loaded it from the cache the first child filled.
              int bad = !self_heal_lookup(0x08000100, true, nullptr);
              enter_thumb(0x08000100, 5);
              bad += !self_heal_dispatch(0x08000100, true);
              // 5 times 3, computed by the loaded library because the dispatch reported that it
              // ran.
              bad += g_cpu.R[0] != 15;
              self_heal_shutdown();
              return bad;
            }),
            0);

  EXPECT_EQ(in_child([] {
              vantor::selfheal::reread_environment();
              shtest::Attached m;
              m.bus.put16(0x08000300, {0x2105, 0x4348, 0x4770});  // movs r1, #5; muls; bx lr
              m.bus.put16(0x08000200, {0xE7FE});
              self_heal_init(std::string(), "id", nullptr);
              enter_thumb(0x08000300, 2);
              runtime_dispatch_miss(0x08000301);  // queued; this call is bridged
              // The bridge must give the correct product, 2 times 5, while the compile is still
              // pending.
              int bad = g_cpu.R[0] != 10;
              bad += self_heal_request(0x08000300, true);  // in flight: not queued again
              bad += !self_heal_wait_idle(20000);
              // A finished compile is not installed by the worker; it becomes visible when the
              // main thread publishes. Waiting for idle first makes sure that there is a result to
              // publish.
              self_heal_publish_results();
              bad += !self_heal_lookup(0x08000300, true, nullptr);
              self_heal_shutdown();
              return bad;
            }),
            0);

  EXPECT_EQ(in_child([] {
              ::setenv("VANTOR_RAM_OVERLAY_HEAL", "1", 1);
              vantor::selfheal::reread_environment();
              shtest::Attached m;
              put_triple(m.bus, 0x02000100);
              self_heal_init(std::string(), "id", nullptr);
              enter_thumb(0x02000100, 7);
              runtime_dispatch_miss(0x02000101);
              int bad = g_cpu.R[0] != 21;
              bad += !self_heal_lookup(0x02000100, true, nullptr);
              const uint64_t before = g_interpreted_insns;
              const uint16_t other = 0x2104;  // movs r1, #4
              // Written directly into the memory array, so no bus write announces the change; the
              // dispatch has to notice it by checking the bytes.
              std::memcpy(&m.bus.ewram[0x100], &other, 2);
              enter_thumb(0x02000100, 7);
              bad += self_heal_dispatch(0x02000100, true);  // refused: the bytes changed
              runtime_dispatch_miss(0x02000101);
              bad += g_cpu.R[0] != 28;
              // The interpreter ran exactly the three instructions of the changed routine, giving
              // 7 times 4 above.
              bad += g_interpreted_insns - before != 3;
              self_heal_shutdown();
              return bad;
            }),
            0);
  ::unsetenv("VANTOR_HEAL_CACHE");
  ::unsetenv("VANTOR_HEAL_BACKEND");
  fs::remove_all(root);
}

// The dispatcher keeps a healed cartridge routine in its direct cache after the first calls: every
// call still runs it natively and is counted, and once the installed set no longer holds it (a
// native set that parks it) the next dispatch is interpreted, until the set brings it back.
TEST(Manager, DispatcherCallsOfAHealedRoutineFollowTheInstalledSet) {
  ASSERT_TRUE(have("tcc")) << "tcc not installed (tools/setup.sh installs it)";
  const std::string root = fresh_dir("routes");
  EXPECT_EQ(in_child([&] {
              int bad = 0;
              ::setenv("VANTOR_HEAL_CACHE", root.c_str(), 1);
              ::setenv("VANTOR_HEAL_BACKEND", "tcc", 1);
              vantor::selfheal::reread_environment();
              shtest::Attached m;
              put_triple(m.bus, 0x08000300);
              self_heal_init(std::string(), "id", nullptr);
              // The answer is false because nothing is installed yet; the routine becomes native
              // after the wait and the publish below.
              FAILS(self_heal_request(0x08000300, true));  // queued
              FAILS(!self_heal_wait_idle(20000));
              self_heal_publish_results();
              self_heal_set_install_mode(2);  // a later miss neither compiles nor queues
              // The same key names the routine in the native sets of the table below.
              const uint64_t key = heal_key(0x08000300, true);
              // R0 = 3 * r0 each call; returns to the host through the pushed return address.
              auto call = [](uint32_t r0) {
                enter_thumb(0x08000300, r0);
                runtime_call_push_return(0x08000201);
                runtime_dispatch_translated(0x08000301);
                return g_cpu.R[0];
              };
              // Expected counters after each call. They accumulate over the steps, and
              // native_calls of 0 means that the routine must not be installed at that point.
              struct Step {
                const char* what;
                std::vector<uint64_t> set;  // the native set before the call; empty with keep
                bool keep;
                uint64_t native_calls, total, cache_hits, interpreted;
              };
              // The first lookup in the map is not a cache hit, so hits trail the total by one: 4
              // calls, 3 hits. Each parked call adds 3 interpreted instructions and leaves the
              // other two counters alone. Coming back costs one more map lookup, so at the end 6
              // native calls stand against 4 hits, and the routine's own count continues at 5
              // instead of starting over.
              const Step steps[] = {
                  {"first call: found in the map", {}, true, 1, 1, 0, 0},
                  {"second call: through the self-heal cache", {}, true, 2, 2, 1, 0},
                  {"third call: through the dispatcher's slot", {}, true, 3, 3, 2, 0},
                  {"fourth call: also the slot", {}, true, 4, 4, 3, 0},
                  {"parked: interpreted", {}, false, 0, 4, 3, 3},
                  {"parked, again: interpreted", {}, false, 0, 4, 3, 6},
                  {"back in the set: native", {key}, false, 5, 5, 3, 6},
                  {"and through the slot again", {}, true, 6, 6, 4, 6},
              };
              const uint64_t interpreted_before = g_interpreted_insns;
              // The input grows with each step, so a result left in R0 by an earlier call cannot
              // pass for the current one.
              uint32_t r0 = 1;
              for (const Step& s : steps) {
                std::string err;
                // An empty set parks the routine, a set holding its key restores it, and keep
                // leaves the installed set untouched so that the cached routes stay in use.
                if (!s.keep) FAILS(!self_heal_prewarm_native_set(s.set, &err));
                if (call(r0) != 3 * r0) std::fprintf(stderr, "wrong result at: %s\n", s.what), ++bad;
                uint64_t calls = 0, total = 0;
                const bool installed = self_heal_lookup(0x08000300, true, &calls);
                self_heal_counters(nullptr, &total, nullptr, nullptr);
                // The routine's own count is compared only while it is installed, since the lookup
                // has nothing to report for a parked one.
                if (installed != (s.native_calls != 0) || (installed && calls != s.native_calls) || total != s.total ||
                    self_heal_cache_hits() != s.cache_hits || g_interpreted_insns - interpreted_before != s.interpreted) {
                  std::fprintf(stderr, "at %s: calls %llu total %llu hits %llu interpreted %llu\n", s.what,
                               (unsigned long long)calls, (unsigned long long)total,
                               (unsigned long long)self_heal_cache_hits(),
                               (unsigned long long)(g_interpreted_insns - interpreted_before));
                  ++bad;
                }
                ++r0;
              }
              self_heal_shutdown();
              return bad;
            }),
            0);
  fs::remove_all(root);
}

TEST(Manager, SwitchesInstallModesAndNativeSets) {
  ASSERT_TRUE(have("tcc")) << "tcc not installed (tools/setup.sh installs it)";
  const std::string root = fresh_dir("modes");
  EXPECT_EQ(in_child([&] {
              int bad = 0;
              ::setenv("VANTOR_HEAL_CACHE", root.c_str(), 1);
              ::setenv("VANTOR_HEAL_BACKEND", "tcc", 1);
              // Each of these three words switches the manager off, so the start must leave it
              // inactive.
              for (const char* off : {"0", "false", "off"}) {
                ::setenv("VANTOR_SELFHEAL_RECOMPILE", off, 1);
                vantor::selfheal::reread_environment();
                self_heal_init(std::string(), "id", nullptr);
                FAILS(self_heal_active());
              }
              // Starting it while switched off must not count as having been enabled.
              FAILS(self_heal_was_enabled());
              ::setenv("VANTOR_SELFHEAL_RECOMPILE", "00", 1);
              vantor::selfheal::reread_environment();
              shtest::Attached m;
              m.bus.put16(0x08000300, {0x2105, 0x4348, 0x4770});
              m.bus.put16(0x08000400, {0x2106, 0x4348, 0x4770});
              self_heal_init(std::string(), "id", nullptr);
              FAILS(!self_heal_active());

              // Hold: a finished heal waits for the frame's publish.
              self_heal_set_install_mode(1);
              // An odd address is accepted; the key published below is the one of 0x08000300.
              FAILS(self_heal_request(0x08000301, true));
              FAILS(!self_heal_wait_idle(20000));
              // The ordinary publish must leave the held result alone, so the lookup that follows
              // still finds nothing.
              self_heal_publish_results();
              FAILS(self_heal_lookup(0x08000300, true, nullptr));
              // Installs what was held and returns the keys it installed, so the caller knows what
              // became native at this point.
              const std::vector<uint64_t> keys = self_heal_publish_pending();
              FAILS(keys != std::vector<uint64_t>{heal_key(0x08000300, true)});
              FAILS(!self_heal_lookup(0x08000300, true, nullptr));

              // Sync-only: nothing is queued or remembered.
              self_heal_set_install_mode(2);
              FAILS(self_heal_request(0x08000400, true));
              // Starting from 9 shows that both counters are really written, not merely left at
              // zero.
              uint64_t inflight = 9, failed = 9;
              self_heal_counters(nullptr, nullptr, &inflight, &failed);
              FAILS(inflight != 0 || failed != 0);

              // Native sets: an empty set parks everything; naming a key brings it back or builds it.
              std::string err;
              FAILS(!self_heal_prewarm_native_set({}, &err));
              FAILS(self_heal_lookup(0x08000300, true, nullptr));
              // The first routine was parked and is brought back. The second was refused in the
              // previous step and has never been built, so naming it in the set has to compile it.
              FAILS(!self_heal_prewarm_native_set({heal_key(0x08000300, true), heal_key(0x08000400, true)}, &err));
              // The keys are expected in ascending order, which is also the order of the two
              // addresses.
              FAILS(self_heal_native_keys() != std::vector<uint64_t>{heal_key(0x08000300, true), heal_key(0x08000400, true)});
              // This address lies in palette memory, where no routine can be built; the call fails
              // and the error names the address and its instruction set.
              FAILS(self_heal_prewarm_native_set({heal_key(0x05000000, false)}, &err));
              FAILS(err != "cannot make native here: 0x05000000(arm)");
              self_heal_shutdown();
              return bad;
            }),
            0);
  fs::remove_all(root);
}

// A directory whose path has exactly `length` characters, holding an executable "g++".
std::string compiler_dir_of_length(const std::string& base, size_t length) {
  std::string d = base;
  while (d.size() < length) {
    // Each component is at most 200 characters because common file systems limit a single name to
    // 255. For example, a 50 character base and a length of 479 grow to 251, then 452, and a last
    // part of 26 characters reaches 479.
    const size_t room = length - d.size() - 1;  // one for the separator
    d += "/" + std::string(std::min<size_t>(room, 200), 'p');
  }
  fs::create_directories(d);
  // The probe needs only an executable under that name. The compiler is looked up here and not
  // run, so a link to a harmless program is enough.
  fs::create_symlink("/bin/true", d + "/g++");
  return d;
}

TEST(Manager, PathEntriesOfUpTo479CharactersAreProbed) {
  const std::string base = fresh_dir("path");
  struct Case {
    size_t length;
    bool found;
  };
  for (const Case& c : {Case{479, true}, Case{480, false}}) {
    const std::string dir = compiler_dir_of_length(base + "/" + std::to_string(c.length), c.length);
    // A base already longer than the wanted length would be returned as it is, so the length is
    // confirmed before the limit is tested.
    ASSERT_EQ(dir.size(), c.length);
    EXPECT_EQ(in_child([&] {
                ::setenv("PATH", dir.c_str(), 1);
                const std::string got = self_heal_path_compiler();
                // The search path holds this one folder, so the answer is either its g++ or an
                // empty string; a compiler installed elsewhere on the machine cannot influence it.
                return got == (c.found ? dir + "/g++" : std::string()) ? 0 : 1;
              }),
              0)
        << c.length;
  }
  fs::remove_all(base);
}

}  // namespace
