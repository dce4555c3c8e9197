// Miss records, the proposal fragment, the coverage summary, the exit summary and the abort
// handler that writes both reports a last time.
#include "selfheal/miss_reports.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "runtime/runtime_abi.h"
#include "selfheal/self_heal.h"
#include "selfheal/selfheal.h"

// Keyed by PC alone, so a PC has one record and one Thumb flag. The map's ascending order carries
// through miss_list_snapshot to find_candidate_runs, which depends on it.
std::map<uint32_t, MissRecord> g_miss_records;
// Counts apart from the miss records: forced steps raise it too, so it can be nonzero with no miss
// recorded, and that alone makes the run NOT_STATIC.
uint64_t g_interpreted_insns = 0;

namespace {

std::string g_program, g_code, g_sha1;
std::string g_proposal_path, g_coverage_path;
std::atomic<uint64_t> g_temp_counter{0};
bool g_handler_installed = false;
struct sigaction g_previous_action;
bool g_previous_valid = false;
// Set by the first SIGABRT that reaches the handler, so a repeated signal goes straight to the
// re-raise and writes nothing twice.
std::atomic<bool> g_abort_written{false};

// What the abort handler writes: rendered ahead, published by index, never touched in the handler
// except to read it.
struct AbortReport {
  // The temporary name is chosen along with the text, because building a string inside the signal
  // handler could allocate.
  std::string temp, path, text;
};
struct AbortSet {
  AbortReport proposal, coverage;
  bool has_proposal = false, has_coverage = false;
};
// Two sets, so one can be refilled while the other stays published and whole. g_abort_active holds
// the published index, or -1 before anything has been prepared.
AbortSet g_abort_sets[2];
std::atomic<int> g_abort_active{-1};

std::string piece(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 1023 bytes, the buffer less its terminator, so each call should format one
// bounded fragment and let the caller append it.
std::string piece(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// Identity texts inside TOML comments: control characters would end the comment.
std::string comment_safe(const std::string& s) {
  if (s.empty()) return "(unknown)";
  std::string out;
  for (unsigned char c : s) {
    // A newline becomes the four characters \x0A. Bytes from 0x80 up pass unchanged, which keeps
    // UTF-8 text readable.
    if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string json_escape(const std::string& s) {
  std::string out;
  // Unsigned bytes matter here: a signed char above 0x7F would go negative, take the control
  // branch and print as a wide value.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04X", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string temp_name(const std::string& path) {
  // The temporary file sits beside its target, so the later rename stays within one directory. The
  // process id separates concurrent processes and the counter separates calls within one.
  return path + "." + std::to_string(static_cast<long long>(::getpid())) + "." +
         std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
}

// Plain system calls only: also used by the abort handler.
bool write_whole(const char* temp, const char* text, size_t size) {
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t off = 0;
  bool ok = true;
  while (off < size) {
    // A write may accept fewer bytes than asked, so the loop continues from the new offset. An
    // error or a zero return ends it as a failure.
    const ssize_t n = ::write(fd, text + off, size - off);
    if (n <= 0) {
      ok = false;
      break;
    }
    off += size_t(n);
  }
  // Syncing before the caller renames keeps a complete report from being replaced by one whose
  // data never reached the disk.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Runs inside the signal handler, so it only reads strings rendered earlier and makes system
// calls. Failures are silent; the temporary file is removed and the old report stays.
void write_abort_report(const AbortReport& r) {
  if (write_whole(r.temp.c_str(), r.text.data(), r.text.size())) {
    if (::rename(r.temp.c_str(), r.path.c_str()) != 0) ::unlink(r.temp.c_str());
  } else {
    ::unlink(r.temp.c_str());
  }
}

// Keeps the earlier SIGABRT action for on_abort_signal to restore. The zeroed flags leave SIGABRT
// blocked while the handler runs, so its own raise is delivered only after it returns.
void install_abort_handler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_abort_signal;
  sigemptyset(&sa.sa_mask);
  g_previous_valid = ::sigaction(SIGABRT, &sa, &g_previous_action) == 0;
  g_handler_installed = true;
}

}  // namespace

std::vector<MissListEntry> miss_list_snapshot() {
  std::vector<MissListEntry> v;
  v.reserve(g_miss_records.size());
  for (const auto& [pc, r] : g_miss_records) v.push_back({pc, r.thumb, r.count});
  return v;
}

// Splits the list into runs that together cover every entry once; `end` is exclusive. With a gap
// of 128 and a minimum of 3, Thumb misses at 0x08001000, 0x08001010, 0x08001020 and 0x08002000
// give {0, 3, true} and {3, 4, false}, since the last gap is 0xFE0.
std::vector<CandidateRun> find_candidate_runs(const std::vector<MissListEntry>& list, uint32_t max_gap,
                                              uint64_t min_len) {
  std::vector<CandidateRun> runs;
  size_t j = 0;
  while (j < list.size()) {
    size_t i = j + 1;
    // The gap is measured between neighbours, so a whole run may span far more than max_gap. The
    // order test comes before the unsigned subtraction, which would wrap on a descending pair.
    while (i < list.size() && list[i].thumb == list[j].thumb && list[i].pc >= list[i - 1].pc &&
           list[i].pc - list[i - 1].pc <= max_gap)
      ++i;
    runs.push_back({j, i, i - j >= min_len});
    j = i;
  }
  return runs;
}

std::string miss_proposal_text() {
  const auto list = miss_list_snapshot();
  const auto runs = find_candidate_runs(list, 128, 3);
  std::string t =
      "# corvane_master_misses.toml.frag \xE2\x80\x94 AUTO-GENERATED proposal.\n"
      "# These guest PCs were reached by runtime_dispatch with no generated\n"
      "# function and were bridged through the interpreter this session.\n"
      "# A HUMAN reviews these and merges the genuine ones into the binary's\n"
      "# config; this file is NEVER auto-merged (PRINCIPLES.md \"Never\n"
      "# auto-write game.toml\").\n"
      "#\n"
      "# Proposal shapes:\n"
      "#   [[extra_func]]  \xE2\x80\x94 a standalone missed function entry.\n"
      "#   [[jump_table]]  \xE2\x80\x94 flagged in a comment when a tight run of\n"
      "#       consecutive same-mode misses looks like a computed-jump\n"
      "#       switch's case targets. Sizing the table covers the whole\n"
      "#       switch in ONE entry; prefer it over the per-case [[extra_func]].\n"
      "# BIOS PCs (< 0x4000) belong in bios/gba_bios.toml; cart PCs in the\n"
      "# game's game.toml.\n";
  t += piece("#\n# game:  %s\n# code:  %s\n# sha1:  %s\n\n", comment_safe(g_program).c_str(),
             comment_safe(g_code).c_str(), comment_safe(g_sha1).c_str());
  for (const CandidateRun& r : runs) {
    const size_t n = size_t(r.end - r.first);
    const char* mode = list[r.first].thumb ? "thumb" : "arm";
    // The heading adds advice only; the entries of a candidate run are still listed one by one
    // below it. The printed range is inclusive, hence end - 1.
    if (r.is_candidate) {
      t += piece(
          "# \xE2\x94\x80\xE2\x94\x80 JUMP-TABLE CANDIDATE: %zu consecutive %s misses in [0x%08X, 0x%08X] "
          "\xE2\x94\x80\xE2\x94\x80\n# Likely the case targets of a computed-jump switch the finder\n# could not "
          "size. PREFER one sized [[jump_table]] over the %zu\n# [[extra_func]] below: find the abs32 table base "
          "(the\n# `ldr rT,[pc,#..]; add rT,index<<2; ldr/mov pc` dispatcher) and\n# add `[[jump_table]] "
          "addr=<base> stride=4 count=<CMP bound> format=\"abs32\" entries_mode=\"auto\"`.\n",
          n, mode, list[r.first].pc, list[r.end - 1].pc, n);
    }
    for (uint64_t k = r.first; k < r.end; ++k) {
      t += piece("[[extra_func]]\naddr = 0x%08X\nmode = \"%s\"\nnote = \"proposed from self-heal miss-log; bridged x%llu%s\"\n\n",
                 list[k].pc, list[k].thumb ? "thumb" : "arm", static_cast<unsigned long long>(list[k].count),
                 r.is_candidate ? "; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])" : "");
    }
  }
  return t;
}

// A null `phase` leaves that field out. The gap and length limits must match those in
// miss_proposal_text and the exit summary, or the reports would disagree about candidates.
std::string coverage_json(const char* phase) {
  uint64_t healed = 0, calls = 0, inflight = 0, failed = 0;
  self_heal_counters(&healed, &calls, &inflight, &failed);
  const auto list = miss_list_snapshot();
  const auto runs = find_candidate_runs(list, 128, 3);
  // Lets the per-miss loop look up its run's verdict by PC. PCs are unique in the list, so no
  // entry overwrites another.
  std::unordered_map<uint32_t, bool> candidate;
  size_t candidates = 0;
  for (const CandidateRun& r : runs) {
    candidates += r.is_candidate;
    for (uint64_t k = r.first; k < r.end; ++k) candidate[list[k].pc] = r.is_candidate;
  }
  // One healed function or interpreted instruction is enough to lose FULLY_STATIC, even with an
  // empty miss list. self_heal_exit_summary repeats this test, so change both together.
  const bool full = list.empty() && healed == 0 && g_interpreted_insns == 0;
  // The identity texts are joined directly instead of going through piece, so its length limit
  // cannot cut them and leave the JSON unterminated.
  std::string t = "{\"ok\":true,\"program\":\"" + json_escape(g_program) + "\",\"code\":\"" + json_escape(g_code) +
                  "\",\"sha1\":\"" + json_escape(g_sha1) + "\",";
  t += piece(
      "\"coverage\":\"%s\",\"enabled\":%s,\"distinct_misses\":%zu,\"interpreted_insns\":%llu,\"healed_native\":%llu,"
      "\"native_calls\":%llu,\"inflight\":%llu,\"failed\":%llu,\"jump_table_candidate_regions\":%zu,",
      full ? "FULLY_STATIC" : "NOT_STATIC", self_heal_was_enabled() ? "true" : "false", list.size(),
      static_cast<unsigned long long>(g_interpreted_insns), static_cast<unsigned long long>(healed),
      static_cast<unsigned long long>(calls), static_cast<unsigned long long>(inflight),
      static_cast<unsigned long long>(failed), candidates);
  if (phase) t += "\"phase\":\"" + json_escape(phase) + "\",";
  t += "\"misses\":[";
  bool first = true;
  for (const MissListEntry& e : list) {
    uint64_t native = 0;
    const bool is_healed = self_heal_lookup(e.pc, e.thumb, &native);
    t += piece("%s{\"pc\":\"0x%08X\",\"mode\":\"%s\",\"bridged\":%llu,\"healed\":%s,\"native_calls\":%llu,"
               "\"jump_table_candidate\":%s}",
               first ? "" : ",", e.pc, e.thumb ? "thumb" : "arm", static_cast<unsigned long long>(e.count),
               is_healed ? "true" : "false", static_cast<unsigned long long>(is_healed ? native : 0),
               candidate[e.pc] ? "true" : "false");
    first = false;
  }
  t += "]}";
  return t;
}

std::string self_heal_coverage_json() { return coverage_json(nullptr); }

bool write_report_file(const std::string& path, const std::string& text, const char* what) {
  const std::string temp = temp_name(path);
  // This first open only lets a failure to create the file be reported apart from a failed write;
  // write_whole opens and truncates it again.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "self_heal: could not open %s for the %s\n", temp.c_str(), what);
    return false;
  }
  ::close(fd);
  if (!write_whole(temp.c_str(), text.data(), text.size())) {
    std::fprintf(stderr, "self_heal: could not write %s for the %s%s%s\n", path.c_str(), what, "", "");
    ::unlink(temp.c_str());
    return false;
  }
  // Renaming replaces the target in one step, so a reader finds either the previous report or the
  // complete new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "self_heal: could not write %s for the %s%s%s\n", path.c_str(), what, ": ",
                 std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Does nothing until the handler is installed. The abort reports hold the state as of the latest
// call, so misses recorded afterwards are absent from them.
void prepare_abort_reports() {
  if (!g_handler_installed) return;
  // Picks the set that is not published: -1 gives 0, 0 gives 1, and 1 gives 0. A signal arriving
  // during the refill still finds the older set intact.
  const int slot = g_abort_active.load() == 0 ? 1 : 0;
  AbortSet& s = g_abort_sets[slot];
  s.has_proposal = !g_proposal_path.empty();
  s.has_coverage = !g_coverage_path.empty();
  if (s.has_proposal) s.proposal = {temp_name(g_proposal_path), g_proposal_path, miss_proposal_text()};
  if (s.has_coverage) s.coverage = {temp_name(g_coverage_path), g_coverage_path, coverage_json("abort") + "\n"};
  // Must stay last: publishing the index earlier would let the handler read strings that are still
  // being assigned.
  g_abort_active.store(slot);
}

void write_miss_reports(const char* phase) {
  if (!g_proposal_path.empty()) write_report_file(g_proposal_path, miss_proposal_text(), "miss proposal");
  if (!g_coverage_path.empty())
    write_report_file(g_coverage_path, coverage_json(phase) + "\n", "coverage summary");
  // Refreshed after the normal files, so an abort later on rewrites the reports with at least the
  // records written here.
  prepare_abort_reports();
}

void on_abort_signal(int signal_number) {
  if (!g_abort_written.exchange(true)) {
    // A negative index means nothing was prepared, so the handler goes straight on to the previous
    // action.
    const int slot = g_abort_active.load();
    if (slot >= 0) {
      const AbortSet& s = g_abort_sets[slot];
      if (s.has_proposal) write_abort_report(s.proposal);
      if (s.has_coverage) write_abort_report(s.coverage);
    }
  }
  // Restores the earlier action, or the default if none was saved, before raising again, so the
  // process still ends the way it would have without this handler.
  if (g_previous_valid) {
    ::sigaction(SIGABRT, &g_previous_action, nullptr);
  } else {
    ::signal(SIGABRT, SIG_DFL);
  }
  ::raise(signal_number);
}

extern "C" {

// Text already rendered for the abort handler keeps the old records until prepare_abort_reports
// runs again.
void reset_miss_records(void) {
  g_miss_records.clear();
  g_interpreted_insns = 0;
}

// Null becomes empty. Call this before set_miss_report_paths, which writes the reports at once; an
// identity set later shows up only in the next write.
void set_program_identity(const char* program, const char* code, const char* sha1) {
  g_program = program ? program : "";
  g_code = code ? code : "";
  g_sha1 = sha1 ? sha1 : "";
}

// A null or empty path turns that report off.
void set_miss_report_paths(const char* proposal, const char* coverage) {
  g_proposal_path = proposal ? proposal : "";
  g_coverage_path = coverage ? coverage : "";
  // Must come before the write below, because prepare_abort_reports returns early while no handler
  // is installed.
  if (!g_handler_installed) install_abort_handler();
  write_miss_reports("running");
}

void self_heal_exit_summary(const char* proposal_path) {
  uint64_t healed = 0, calls = 0, inflight = 0, failed = 0;
  self_heal_counters(&healed, &calls, &inflight, &failed);
  const auto list = miss_list_snapshot();
  // A fully static run returns here without touching the proposal file.
  if (list.empty() && healed == 0 && g_interpreted_insns == 0) {
    std::printf("self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
    std::fflush(stdout);
    return;
  }
  std::printf("self_heal_coverage=NOT_STATIC dispatch_misses=%zu interpreted_insns=%llu healed_native=%llu "
              "native_calls=%llu inflight=%llu failed=%llu\n",
              list.size(), static_cast<unsigned long long>(g_interpreted_insns),
              static_cast<unsigned long long>(healed), static_cast<unsigned long long>(calls),
              static_cast<unsigned long long>(inflight), static_cast<unsigned long long>(failed));
  size_t candidates = 0;
  for (const CandidateRun& r : find_candidate_runs(list, 128, 3)) candidates += r.is_candidate;
  const bool have_path = proposal_path && *proposal_path;
  if (!list.empty()) {
    std::printf("  (the interpreter bridged %zu distinct PC(s) this session; see %s for [[extra_func]] / "
                "[[jump_table]] proposals \xE2\x80\x94 human-review + merge, never auto-merged)\n",
                list.size(), have_path ? proposal_path : "(none)");
    if (candidates)
      std::printf("  %zu jump-table candidate region(s) flagged \xE2\x80\x94 prefer a sized [[jump_table]] over the "
                  "per-PC [[extra_func]] runs.\n",
                  candidates);
  }
  for (const MissListEntry& e : list) {
    uint32_t off = 0;
    const char* name = runtime_code_symbol(e.pc, &off);
    std::printf("    bridged 0x%08X (%s) x%llu%s%s%s\n", e.pc, e.thumb ? "thumb" : "arm",
                static_cast<unsigned long long>(e.count),
                self_heal_lookup(e.pc, e.thumb, nullptr) ? " [HEALED->native]" : "", name ? " near " : "",
                name ? name : "");
  }
  std::fflush(stdout);
  // Needs a recorded miss as well as a path: a run with only forced steps prints the summary but
  // writes no proposal.
  if (!list.empty() && have_path) write_report_file(proposal_path, miss_proposal_text(), "miss proposal");
}

// Unlike the proposal, this is written even when there were no misses, so a fully static run
// leaves a file saying so. False means no path was given or the write failed.
bool self_heal_exit_coverage(const char* coverage_path) {
  if (!coverage_path || !*coverage_path) return false;
  return write_report_file(coverage_path, coverage_json("exit") + "\n", "coverage summary");
}

bool has_dispatch_misses(void) { return !g_miss_records.empty(); }
// Counts distinct PCs, not dispatches: one PC bridged 500 times adds 1.
uint32_t dispatch_miss_count(void) { return static_cast<uint32_t>(g_miss_records.size()); }
uint64_t interpreted_insn_count(void) { return g_interpreted_insns; }
uint32_t runtime_dispatch_miss_count(void) { return dispatch_miss_count(); }

}  // extern "C"
