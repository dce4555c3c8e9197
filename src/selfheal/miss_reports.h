// The run's record of dispatch misses and the reports made from it: the TOML proposal fragment,
// the JSON coverage summary and the exit summary.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct MissRecord {
  bool thumb = false;  // state of the latest miss there
  uint64_t count = 0;
  bool top_level_logged = false;
};

struct MissListEntry {
  uint32_t pc;
  bool thumb;
  uint64_t count;
};

struct CandidateRun {
  uint64_t first;  // index into the miss list
  uint64_t end;    // one past the last entry
  bool is_candidate;
};

// Ascending by guest address (bit 0 clear).
extern std::map<uint32_t, MissRecord> g_miss_records;
// Guest instructions executed by the bridge and by forced steps.
extern uint64_t g_interpreted_insns;

std::vector<MissListEntry> miss_list_snapshot();
// Runs of same-state misses at most max_gap apart; a candidate has at least min_len entries.
std::vector<CandidateRun> find_candidate_runs(const std::vector<MissListEntry>& list, uint32_t max_gap,
                                              uint64_t min_len);
std::string miss_proposal_text();
// One JSON object without a trailing line feed; phase null leaves the "phase" key out.
std::string coverage_json(const char* phase);
std::string self_heal_coverage_json();
// Replaces the file through a per-process temporary; what names the report in messages.
bool write_report_file(const std::string& path, const std::string& text, const char* what);
void write_miss_reports(const char* phase);
void on_abort_signal(int signal_number);
// Renders the texts the abort handler writes (it only writes pre-rendered bytes).
void prepare_abort_reports();
