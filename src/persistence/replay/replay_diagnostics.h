// Replay capture and verification: one controller per run (`ReplayDiagnostics`), used on the
// emulation thread inside the run driver's per-frame work.
//
// Capture writes, per frame, the host input before the frame runs ("I") and a fingerprint of the
// machine's memory after it ran ("H", or "X" when the state was replaced meanwhile); every
// segment of at most 600 frames begins with a full checkpoint ("S", "T"), so that playback can
// start from any kept segment. At most 360 segments and a budget of checkpoint bytes are kept.
// All file work goes through the background writer; a full queue costs recorded frames (a gap,
// "G") and a later resynchronising checkpoint, never a wait.
//
// Playback reads a recording segment by segment, applies each frame's input at the same place of
// the frame loop, reloads the recorded checkpoints where the recording says the machine was
// replaced, compares every fingerprint, and stops at the first difference ("FIRST DIVERGENCE",
// the machine saved to "replay-divergence.state") or at the end ("replay MATCHED").
//
// The machine is reached only through the sixteen callbacks of `ReplayCallbacks`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "persistence/replay/replay_writer.h"

namespace vantor {

struct DiagnosticRegion {
    const char* name = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t host_bookkeeping = 0;  // 1: may differ after a resynchronisation, never a divergence
};

struct DiagnosticFrameInput {
    uint16_t keys = 0x3FF;
    int32_t gyro_tilt = 0;
    int32_t solar_level = -1;
    int64_t rtc_offset = INT64_MIN;  // none
    uint16_t view_width = 240, view_height = 160;
    uint16_t margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
};

using ReplayTextPairs = std::vector<std::pair<std::string, std::string>>;

struct ReplaySettings {
    std::string directory;
    std::string name_prefix;
    std::string rom_identity;
    std::string build_id;
    std::string build_fingerprint;
    std::string title;
    ReplayTextPairs copy_files;  // (source path, suffix)
    ReplayTextPairs text_files;  // (content, suffix)
    uint64_t checkpoint_budget = 268435456;
};

struct ReplayCallbacks {
    std::function<uint64_t()> frame_counter;
    std::function<uint64_t()> state_generation;
    std::function<bool(std::vector<uint8_t>&, std::string&)> save_checkpoint;
    std::function<bool(const std::vector<uint8_t>&, std::string&)> load_checkpoint;
    std::function<std::string()> timing_text;
    std::function<bool(const std::string&)> restore_timing;
    std::function<void(std::vector<DiagnosticRegion>&)> fingerprint_regions;
    std::function<void(std::vector<uint8_t>&)> save_memory_bytes;
    std::function<uint64_t()> save_change_counter;
    std::function<void(DiagnosticFrameInput&)> capture_input;
    std::function<void(const DiagnosticFrameInput&)> apply_input;
    std::function<void()> request_unwind;
    // May be empty.
    std::function<std::string()> new_native_pcs;
    std::function<std::string()> all_native_pcs;
    std::function<void()> native_tracking_off;
    std::function<bool(const std::string&, std::string&)> apply_native_set;
};

struct ReplayPlaybackReader {
    std::string stem;
    uint32_t segment = 0;
    std::FILE* text_file = nullptr;
    std::FILE* state_file = nullptr;
    bool must_begin_with_checkpoint = true;
    bool resync_pending = true;
    bool checkpoint_pending = false;
    char checkpoint_kind = 'C';
    std::vector<uint8_t> checkpoint_bytes;
    uint64_t last_checkpoint_frame = 0;
    std::string scheduling_text;
    std::string coverage_text;
    bool coverage_set = false;
    bool coverage_added = false;
    uint32_t last_checkpoint_segment = 0;

    ~ReplayPlaybackReader();
};

// The next line of the segment text without its line end. False at the end of the file, with no
// file open, and for a line that is empty once its end is removed; `empty_line` (when given)
// tells that last case from the end, `read_error` a failed read, and `unterminated` a last line
// without its line feed (a process killed while its writer was between two flushes).
bool replay_read_line(ReplayPlaybackReader& reader, std::string& out, bool* empty_line = nullptr,
                      bool* read_error = nullptr, bool* unterminated = nullptr);
void replay_close_playback_files(ReplayPlaybackReader& reader);

std::string replay_segment_path(const std::string& stem, uint32_t n);
bool probe_writable_dir(const std::string& path);
const char* replay_build_id();
std::string replay_build_fingerprint();

// The key "replay_capture" of section "Diagnostics": false for "0", true for any other value.
std::optional<bool> read_replay_capture_setting(const std::string& path);
bool replay_capture_setting_or(const std::string& path, bool fallback);

// The runtime's five timing values as the "T" record carries them, with the limits a savestate's
// timing section has (pending cycles and the event countdown within one frame, 0..280896).
struct ReplayTimingValues {
    uint64_t clock = 0, vblank_starts = 0, last_presented_vblank = 0, pending_cycles = 0;
    int64_t next_event_countdown = 0;
};
std::string format_replay_timing(const ReplayTimingValues& t);
bool parse_replay_timing(const std::string& text, ReplayTimingValues& out);

class ReplayDiagnostics {
public:
    ReplayDiagnostics();  // an empty controller: no writer, no reader
    ~ReplayDiagnostics();  // finishes a capture still running, then drops the writer and the reader
    ReplayDiagnostics(const ReplayDiagnostics&) = delete;
    ReplayDiagnostics& operator=(const ReplayDiagnostics&) = delete;

    void replay_set_callbacks(ReplayCallbacks&& callbacks);
    bool replay_start_capture(const ReplaySettings& settings, ReplayCallbacks callbacks);
    // The input step of the frame about to run: 'h' from the present hook, 'l' from the loop.
    void replay_record_input(char site);
    // The step after a frame completed: frame dumps, then the fingerprint or its verification.
    void replay_step();
    bool replay_frame_seen() const;
    void replay_finish_capture();

    // Playback.
    bool replay_open_playback(uint32_t n);
    void replay_playback_step(char site);
    bool replay_read_checkpoint(const std::string& line);
    void replay_verify_fingerprint();
    void replay_report_failure(const std::string& message);
    void replay_report_failure_once(const std::string& message);

    // Settings.
    std::string directory, name_prefix, rom_identity, build_id, build_fingerprint, title;
    ReplayTextPairs copy_files, text_files;
    uint64_t checkpoint_budget = 268435456;

    ReplayCallbacks callbacks;
    std::unique_ptr<debug::ReplayWriter> writer;
    std::unique_ptr<ReplayPlaybackReader> reader;

    bool recording = false, playing_back = false, playback_finished = false, failed = false;
    bool segment_open = false, fingerprint_pending = false, behind = false, gap_marker_pending = false;
    bool force_save_hash = true, frame_recorded = false, skip_next_input = false;
    uint64_t last_frame = 0;
    std::string stem_path;
    uint32_t current_segment = 0;
    uint32_t oldest_segment = 1;
    uint32_t frames_in_segment = 0;
    uint64_t last_generation = 0;
    uint64_t last_save_counter = 0;
    uint64_t gaps = 0;
    uint64_t frames_matched = 0;
    uint64_t notes_printed = 0;
    uint64_t segment_checkpoint_bytes = 0;
    uint64_t kept_checkpoint_bytes = 0;
    std::vector<uint64_t> checkpoint_bytes_by_segment;
    std::vector<uint8_t> checkpoint_buffer;
    std::vector<uint8_t> save_buffer;

private:
    void copy_settings(const ReplaySettings& s);
    bool replay_start_segment();
    bool replay_drop_oldest_segment();
    bool replay_write_checkpoint(char kind);
    void replay_check_writer();
    void replay_stop_capture(const char* reason);
    void replay_dump_frames();
    bool enqueue_text(const std::string& text);
    void handle_input_line(const std::string& line, char site);
    void finish_matched(const char* how);

    std::vector<DiagnosticRegion> regions_;  // reused per fingerprint
};

// Prepares the controller for playback of the segment named by `path` and opens it; false (with
// the failure reported) when the path names no "<stem>-NNNNNN.replay" segment or the segment is
// unusable.
bool replay_start_playback(ReplayDiagnostics& d, const std::string& path, const ReplaySettings& settings,
                           ReplayCallbacks callbacks);

}  // namespace vantor
