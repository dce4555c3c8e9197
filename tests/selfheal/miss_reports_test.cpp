// Miss proposal, coverage summary, exit summary and the report writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "selfheal/miss_reports.h"
#include "selfheal/selfheal.h"

namespace {

// Reads the whole file as text; a path that cannot be opened yields an empty string, so a missing
// report shows up as a failed comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes straight into the shared record table, bypassing the dispatcher; a second call with the
// same address replaces the earlier record instead of adding to its count.
void add_miss(uint32_t pc, bool thumb, uint64_t count) { g_miss_records[pc] = MissRecord{thumb, count, false}; }

class Reports : public ::testing::Test {
 protected:
  // The miss table and the program identity are process-wide, so both are cleared here; otherwise
  // misses from one test would be counted in the reports of the next.
  void SetUp() override {
    reset_miss_records();
    set_program_identity(nullptr, nullptr, nullptr);
  }
};

// A run is a half-open index range into the address-ordered list. Neighbours stay together while
// the instruction set is the same and the gap is at most 128 bytes: 0x08001040 to 0x080010C0 is
// exactly 128 and joins, 0x080010C2 is 130 away and starts a new run. In the third case the gaps
// are 4 bytes, but the ARM entry between two Thumb ones splits it into three.
TEST_F(Reports, CandidateRunsFollowStateAndGap) {
  struct Case {
    std::vector<MissListEntry> list;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    std::vector<bool> candidates;
  };
  const Case cases[] = {
      {{{0x08001000, true, 1}, {0x08001040, true, 1}, {0x080010C0, true, 1}}, {{0, 3}}, {true}},
      {{{0x08001000, true, 1}, {0x08001040, true, 1}, {0x080010C2, true, 1}}, {{0, 2}, {2, 3}}, {false, false}},
      {{{0x08001000, true, 1}, {0x08001004, false, 1}, {0x08001008, true, 1}}, {{0, 1}, {1, 2}, {2, 3}},
       {false, false, false}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    // The arguments are the largest gap in bytes and the smallest run that counts as a candidate,
    // so the run of two in the second case is reported but not flagged.
    const auto runs = find_candidate_runs(c.list, 128, 3);
    ASSERT_EQ(runs.size(), c.runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].first, c.runs[i].first);
      EXPECT_EQ(runs[i].end, c.runs[i].second);
      EXPECT_EQ(runs[i].is_candidate, c.candidates[i]);
    }
  }
}

// The three Thumb misses lie 64 and 128 bytes apart and form one candidate run; the ARM miss at
// 0x08004000 stands alone and must carry no candidate note.
TEST_F(Reports, ProposalListsEveryMissAndFlagsTheCandidateRun) {
  set_program_identity("TITLE", "VSHL", "ab12");
  add_miss(0x08001000, true, 2);
  add_miss(0x08001040, true, 1);
  add_miss(0x080010C0, true, 1);
  add_miss(0x08004000, false, 5);
  const std::string t = miss_proposal_text();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(t.rfind("# corvane_master_misses.toml.frag \xE2\x80\x94 AUTO-GENERATED proposal.\n", 0), 0u);
  EXPECT_NE(t.find("# game's game.toml.\n#\n# game:  TITLE\n# code:  VSHL\n# sha1:  ab12\n\n# \xE2\x94\x80\xE2\x94\x80 "
                   "JUMP-TABLE CANDIDATE: 3 consecutive thumb misses in [0x08001000, 0x080010C0]"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("[[extra_func]]\naddr = 0x08001000\nmode = \"thumb\"\nnote = \"proposed from self-heal miss-log; "
                   "bridged x2; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])\"\n\n"),
            std::string::npos);
  const std::string last =
      "[[extra_func]]\naddr = 0x08004000\nmode = \"arm\"\nnote = \"proposed from self-heal miss-log; bridged x5\"\n\n";
  // Comparing the tail proves that the highest address comes last and that nothing follows its
  // block.
  EXPECT_EQ(t.substr(t.size() - last.size()), last);
}

// A line break in the title must not end the comment line of the proposal, or the rest of the
// title would become live TOML. There only the break is rewritten, as \x0A, while JSON also needs
// the quote and the backslash escaped. An empty code stays empty in JSON and reads "(unknown)" in
// the proposal.
TEST_F(Reports, IdentityTextsAreEscapedInBothReports) {
  set_program_identity("A\"B\\C\n# injected", "", "");
  add_miss(0x08000010, false, 1);
  const std::string j = coverage_json("running");
  EXPECT_EQ(j.rfind("{\"ok\":true,\"program\":\"A\\\"B\\\\C\\u000A# injected\",\"code\":\"\",\"sha1\":\"\","
                    "\"coverage\":\"NOT_STATIC\",\"enabled\":false,\"distinct_misses\":1,\"interpreted_insns\":0,",
                    0),
            0u)
      << j;
  EXPECT_NE(j.find("\"phase\":\"running\",\"misses\":[{\"pc\":\"0x08000010\",\"mode\":\"arm\",\"bridged\":1,"
                   "\"healed\":false,\"native_calls\":0,\"jump_table_candidate\":false}]}"),
            std::string::npos)
      << j;
  EXPECT_EQ(self_heal_coverage_json().find("\"phase\""), std::string::npos);
  const std::string p = miss_proposal_text();
  EXPECT_NE(p.find("# game:  A\"B\\C\\x0A# injected\n# code:  (unknown)\n"), std::string::npos) << p;
}

TEST_F(Reports, ExitSummaryWithNothingMissedIsOneLine) {
  const std::string path = ::testing::TempDir() + "/sh_exit_" + std::to_string(::getpid()) + ".frag";
  // Removed first so that the later check for absence proves that the summary wrote no file.
  std::filesystem::remove(path);
  testing::internal::CaptureStdout();
  self_heal_exit_summary(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
  EXPECT_FALSE(std::filesystem::exists(path));

  add_miss(0x08000200, true, 3);
  testing::internal::CaptureStdout();
  self_heal_exit_summary(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "self_heal_coverage=NOT_STATIC dispatch_misses=1 interpreted_insns=0 healed_native=0 native_calls=0 "
            "inflight=0 failed=0\n  (the interpreter bridged 1 distinct PC(s) this session; see " + path +
                " for [[extra_func]] / [[jump_table]] proposals \xE2\x80\x94 human-review + merge, never "
                "auto-merged)\n    bridged 0x08000200 (thumb) x3\n");
  EXPECT_EQ(slurp(path), miss_proposal_text());
  std::filesystem::remove(path);
}

TEST_F(Reports, WriterReplacesWholeFilesAndLeavesNoTemporary) {
  const std::string dir = ::testing::TempDir() + "/sh_reports_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/cov.json";
  EXPECT_TRUE(write_report_file(path, "first", "coverage summary"));
  EXPECT_TRUE(write_report_file(path, "second", "coverage summary"));
  EXPECT_EQ(slurp(path), "second");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  testing::internal::CaptureStderr();
  // The parent folder does not exist, so the temporary cannot be opened; the writer must report
  // failure and must not create the folder.
  EXPECT_FALSE(write_report_file(dir + "/missing/cov.json", "x", "coverage summary"));
  const std::string log = testing::internal::GetCapturedStderr();
  // The message names the temporary, whose name starts with the target path and the process id.
  EXPECT_NE(log.find("self_heal: could not open " + dir + "/missing/cov.json." + std::to_string(::getpid())), std::string::npos)
      << log;
  EXPECT_NE(log.find(".tmp for the coverage summary\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
  std::filesystem::remove_all(dir);
}

TEST_F(Reports, AbortRewritesBothReportsOnceWithTheAbortPhase) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the test again from its start in a new process, so the folder name
  // uses the user id: a process id would differ between the two, and the parent would read a
  // folder the child never wrote.
  const std::string dir = ::testing::TempDir() + "/sh_abort_" + std::to_string(::getuid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string frag = dir + "/m.frag", cov = dir + "/c.json";
  EXPECT_DEATH(
      {
        set_miss_report_paths(frag.c_str(), cov.c_str());
        add_miss(0x08000400, false, 1);
        write_miss_reports("running");
        std::abort();
      },
      "");
  const std::string j = slurp(cov);
  // The child itself wrote only the "running" phase, so "abort" here can come only from the
  // handling of the abort.
  EXPECT_NE(j.find("\"phase\":\"abort\",\"misses\":[{\"pc\":\"0x08000400\""), std::string::npos) << j;
  EXPECT_EQ(j.back(), '\n');
  EXPECT_NE(slurp(frag).find("addr = 0x08000400"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
