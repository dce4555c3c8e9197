// Environment switches read at program start: each case runs this binary again with its
// environment and reads back what the child found switched on.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "runtime/ext/ext_internal.h"
#include "runtime/ext/runtime_ext.h"

extern char** environ;

namespace {

constexpr const char* kChildFlag = "VT_SWITCHES_CHILD";

// Three visits of one loop head: whether the third skipped.
bool loop_elided(bool vcount_poll) {
  rttest::reset_runtime();
  runtime_idle_reset();
  const uint64_t before = g_idle_skip_ops;
  for (int i = 0; i < 3; ++i) {
    if (vcount_poll) {
      ++g_runtime_bus_activity;
      g_runtime_last_io_read = {0x08000100u, 2, 0x04000006u};
    }
    g_runtime_clock += 10;
    g_runtime_next_event_countdown = 100;
    runtime_idle_elide(0x08000100u);
  }
  return g_idle_skip_ops != before;
}

// The child half of Switches.FromTheEnvironment: a process that test starts with the switches in
// its environment reports what they did and exits before any test runs (no test case of its own,
// so a plain run of the suite neither runs nor skips one).
class SwitchesChildReport : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv(kChildFlag)) return;
    const bool ram = loop_elided(false), vcount = loop_elided(true);
    std::printf("\nswitches idle=%d vcount=%d phase=%d\n", ram ? 1 : 0, vcount ? 1 : 0, g_phase_prof_enabled ? 1 : 0);
    std::fflush(stdout);
    runtime_sampler_attach();  // starts only when VANTOR_SAMPLE is defined
    // A started sampler has taken a sample before the exit report is due (a loaded machine may
    // not run its thread for a while); bounded so a sampler that never samples still ends.
    for (int i = 0; i < 400 && vantor::rtext::sampler_running() && vantor::rtext::sampler_rounds() == 0; ++i)
      usleep(5000);
    std::fflush(nullptr);
    std::exit(0);
  }
};
[[maybe_unused]] ::testing::Environment* const g_child_report =
    ::testing::AddGlobalTestEnvironment(new SwitchesChildReport);

// Everything this test binary prints as the child with `env` added.
std::string child_output(const std::vector<std::string>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("VANTOR_", 0) != 0) vars.push_back(v);
  }
  vars.push_back(std::string(kChildFlag) + "=1");
  for (const auto& v : env) vars.push_back(v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  // Any test that would run makes the environment come up; the child exits in it first.
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=Switches.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  int pipefd[2];
  if (pipe(pipefd) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  pid_t pid;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  if (rc != 0) return "spawn failed";
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

// The child's "switches ..." line, with " +report" / " +phase" when the idle / phase exit
// report was printed.
std::string child_report(const std::vector<std::string>& env) {
  const std::string out = child_output(env);
  const size_t at = out.find("switches ");
  if (at == std::string::npos) return "no report: " + out;
  // The exit report follows when elision was on and skipped something.
  const bool exit_report = out.find("[idle] elided ", at) != std::string::npos;
  const bool phase_report = out.find("[phase] render_scanline: 0 ns over 0 calls", at) != std::string::npos;
  return out.substr(at, out.find('\n', at) - at) + (exit_report ? " +report" : "") + (phase_report ? " +phase" : "");
}

TEST(Switches, FromTheEnvironment) {
  struct Case {
    std::vector<std::string> env;
    const char* report;
  };
  const Case cases[] = {
      {{}, "switches idle=1 vcount=1 phase=0 +report"},
      {{"VANTOR_IDLE_ELISION=0"}, "switches idle=0 vcount=0 phase=0"},
      {{"VANTOR_IDLE_ELISION=00"}, "switches idle=1 vcount=1 phase=0 +report"},
      {{"VANTOR_IDLE_ELISION="}, "switches idle=1 vcount=1 phase=0 +report"},
      {{"VANTOR_VCOUNT_SPIN_ELISION=0"}, "switches idle=1 vcount=0 phase=0 +report"},
      {{"VANTOR_PHASE_PROF=0"}, "switches idle=1 vcount=1 phase=0 +report"},
      {{"VANTOR_PHASE_PROF=00"}, "switches idle=1 vcount=1 phase=1 +report +phase"},
      {{"VANTOR_PHASE_PROF="}, "switches idle=1 vcount=1 phase=1 +report +phase"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& e : c.env) what += e + " ";
    EXPECT_EQ(child_report(c.env), c.report) << what;
  }
}

TEST(Switches, ExitReportsInOrder) {
  const std::string out = child_output({"VANTOR_SAMPLE=", "VANTOR_PHASE_PROF=1"});
  const size_t sample = out.find("[sample] exit samples="), idle = out.find("[idle] elided "),
               phase = out.find("[phase] render_scanline: ");
  ASSERT_NE(sample, std::string::npos) << out;
  ASSERT_NE(idle, std::string::npos) << out;
  ASSERT_NE(phase, std::string::npos) << out;
  EXPECT_LT(sample, idle);
  EXPECT_LT(idle, phase);
}

}  // namespace
