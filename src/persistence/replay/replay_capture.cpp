// Replay capture: the controller's recording side.
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "persistence/replay/replay_diagnostics.h"

namespace vantor {

namespace fs = std::filesystem;
using namespace vantor::debug;

namespace {

constexpr uint32_t kFramesPerSegment = 600;
// 360 segments of 600 frames are 216000 frames, about an hour at roughly 60 frames per second.
constexpr uint32_t kKeptSegments = 360;
constexpr uint64_t kQueueCheckpointLimit = 16777216;  // 16 MiB: a checkpoint must fit the queue twice over

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("[vantor:diagnostics] ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(ap);
}

bool is_power_of_two(uint64_t v) { return v && (v & (v - 1)) == 0; }

// The process id keeps two sessions apart that start within the same second; "session" stands in
// when the local time cannot be formatted.
std::string session_stem(const std::string& prefix) {
    char when[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    std::string stamp = "session";
    if (localtime_r(&now, &tm) && std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &tm) > 0) stamp = when;
    return (prefix.empty() ? std::string("vantor") : prefix) + "-" + stamp + "-" + std::to_string(long(getpid()));
}

// Header fields are separated by spaces, so an empty one would shift those after it. The static
// string keeps the returned reference valid after the call.
const std::string& or_unknown(const std::string& s) {
    static const std::string unknown = "unknown";
    return s.empty() ? unknown : s;
}

}  // namespace

ReplayDiagnostics::ReplayDiagnostics() = default;

// Finishing may still call frame_counter, so whatever the callbacks refer to must outlive the
// controller.
ReplayDiagnostics::~ReplayDiagnostics() {
    replay_finish_capture();
    writer.reset();
    reader.reset();
}

void ReplayDiagnostics::replay_set_callbacks(ReplayCallbacks&& cb) {
    callbacks = std::move(cb);
    // A moved-from std::function has an unspecified value, so the caller's set is emptied
    // explicitly.
    cb = ReplayCallbacks{};
}

void ReplayDiagnostics::copy_settings(const ReplaySettings& s) {
    directory = s.directory;
    name_prefix = s.name_prefix;
    rom_identity = s.rom_identity;
    build_id = s.build_id;
    build_fingerprint = s.build_fingerprint;
    title = s.title;
    copy_files = s.copy_files;
    text_files = s.text_files;
    checkpoint_budget = s.checkpoint_budget;
}

// Prepares the writer and the session path but opens no segment; the first replay_record_input
// does that, because current_segment is still 0 and segment_open false. On failure the settings
// and callbacks stay installed while recording stays false.
bool ReplayDiagnostics::replay_start_capture(const ReplaySettings& settings, ReplayCallbacks cb) {
    copy_settings(settings);
    replay_set_callbacks(std::move(cb));
    writer = ReplayWriter::create();
    if (!writer) {
        log_line("replay capture unavailable on this host (no worker thread)");
        return false;
    }
    fs::path dir = directory.empty() ? fs::path("diagnostics") / "replays" : fs::path(directory);
    if (!probe_writable_dir(dir.string())) {
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        const std::string prefix = name_prefix.empty() ? "vantor" : name_prefix;
        if (ec || tmp.empty() || !probe_writable_dir((tmp / prefix / "replays").string())) {
            log_line("replay capture disabled: no writable diagnostics directory");
            writer.reset();
            return false;
        }
        dir = tmp / prefix / "replays";
    }
    std::error_code ec;
    // An absolute stem keeps later segments in the same directory if the process changes its
    // working directory.
    fs::path absolute = fs::absolute(dir, ec);
    if (ec) absolute = dir;
    stem_path = (absolute / session_stem(name_prefix)).string();
    // One slot per kept segment, indexed by segment number modulo 360.
    checkpoint_bytes_by_segment.assign(kKeptSegments, 0);
    recording = true;
    return true;
}

bool ReplayDiagnostics::enqueue_text(const std::string& text) { return replay_writer_put_text(writer.get(), text); }

// Queues the frame's input line, preceded by whatever playback needs first: a gap marker, a
// checkpoint or a whole new segment. A failed step leaves the frame without an "I" line, and
// fingerprint_pending then stays false, so replay_step writes no fingerprint for it.
void ReplayDiagnostics::replay_record_input(char site) {
    if (!recording && !playing_back) return;
    // Set by replay_step when the frame counter had not moved since the last input step; that
    // frame already has its input, so this call is swallowed.
    if (skip_next_input) {
        skip_next_input = false;
        return;
    }
    // Run on failure paths too, so that replay_step and replay_frame_seen treat the frame as
    // handled even if nothing was queued.
    auto done = [&] {
        last_frame = callbacks.frame_counter();
        frame_recorded = true;
    };
    if (playing_back) {
        replay_playback_step(site);
        return done();
    }
    if (!writer) {
        replay_stop_capture("no writer");
        return done();
    }
    const int status = replay_writer_status(writer.get());
    if (status == 2 || status == 3) {
        replay_stop_capture(replay_writer_status_text(writer.get()));
        return done();
    }
    if (!recording) return done();
    const uint64_t frame = callbacks.frame_counter();
    const uint64_t generation = callbacks.state_generation();
    if (behind) {
        // Recording resumes once at least 16 MiB are free, because the first thing to queue is a
        // checkpoint, which may be almost that large.
        if (replay_writer_free_bytes(writer.get()) <= kQueueCheckpointLimit - 1) return done();
        if (gap_marker_pending) {
            // Queued before the new segment opens, so that it follows the lines of the interrupted
            // one. If it does not fit, behind stays set and the next frame tries again.
            if (!enqueue_text("G\n")) return done();
            gap_marker_pending = false;
        }
        behind = false;
    }
    std::string delta;
    bool segment_begun = false;
    // The smaller of the budget and 16 MiB caps the checkpoint bytes of one segment when the state
    // is replaced repeatedly.
    const uint64_t allowance = checkpoint_budget < kQueueCheckpointLimit ? checkpoint_budget : kQueueCheckpointLimit;
    // Three cases: the segment simply goes on; the state was replaced and an extra checkpoint
    // still fits into it; or a new segment begins. The size of the previous checkpoint, still in
    // checkpoint_buffer, serves as the estimate. With 5 MiB checkpoints and a 16 MiB allowance, a
    // segment takes three (5 + 10 = 15), and the next replacement (5 + 15 = 20) opens a new
    // segment.
    if (segment_open && generation == last_generation && frames_in_segment <= kFramesPerSegment - 1) {
        if (callbacks.new_native_pcs) delta = callbacks.new_native_pcs();
    } else if (segment_open && generation != last_generation && frames_in_segment <= kFramesPerSegment - 1 &&
               allowance >= checkpoint_buffer.size() + segment_checkpoint_bytes) {
        if (callbacks.new_native_pcs) delta = callbacks.new_native_pcs();
        if (!replay_write_checkpoint('R')) return done();
    } else {
        // After a gap segment_open is false, so the kind is 'C' even if the generation changed
        // meanwhile.
        const char kind = segment_open && generation != last_generation ? 'R' : 'C';
        // The result is dropped on purpose: a new segment carries the full text of all_native_pcs
        // in its "N" line instead of a delta.
        if (callbacks.new_native_pcs) callbacks.new_native_pcs();
        if (!replay_start_segment() || !replay_write_checkpoint(kind)) return done();
        if (callbacks.all_native_pcs && !enqueue_text("N " + callbacks.all_native_pcs() + "\n")) {
            replay_check_writer();
            return done();
        }
        segment_begun = true;
    }
    // A delta that does not fit is not retried; the gap forces a new segment, which starts from
    // the full set again.
    if (!segment_begun && !delta.empty() && !enqueue_text("O " + delta + "\n")) {
        replay_check_writer();
        return done();
    }
    // replay_step compares against this value to notice a state replaced while the frame ran.
    last_generation = generation;
    DiagnosticFrameInput in;
    callbacks.capture_input(in);
    char line[192];
    // With default input, frame 5 and site 'h' this gives "I 5 03ff 0 -1 -9223372036854775808 240
    // 160 0 0 0 0 h". The widest possible line has 111 characters, so the buffer cannot truncate
    // it.
    std::snprintf(line, sizeof line, "I %llu %04x %d %d %lld %u %u %u %u %u %u %c\n", (unsigned long long)frame,
                  unsigned(in.keys), int(in.gyro_tilt), int(in.solar_level), (long long)in.rtc_offset,
                  unsigned(in.view_width), unsigned(in.view_height), unsigned(in.margin_left),
                  unsigned(in.margin_right), unsigned(in.margin_top), unsigned(in.margin_bottom), site);
    if (enqueue_text(line))
        fingerprint_pending = true;
    else
        replay_check_writer();
    done();
}

// Completes the frame whose input was queued. The pending flag is cleared before the later exits,
// so each "I" line gets at most one "H" or "X".
void ReplayDiagnostics::replay_step() {
    if (!recording && !playing_back) return;
    const uint64_t frame = callbacks.frame_counter();
    if (frame_recorded && frame == last_frame) {
        skip_next_input = true;
        return;
    }
    skip_next_input = false;
    replay_dump_frames();
    if (playing_back) return replay_verify_fingerprint();
    if (!fingerprint_pending) return;
    fingerprint_pending = false;
    if (!recording || !segment_open) return;
    // The memory no longer follows from the recorded input, so no fingerprint is taken. The frame
    // still counts towards the segment, and the next input step sees the new generation and writes
    // a checkpoint.
    if (callbacks.state_generation() != last_generation) {
        if (enqueue_text("X " + std::to_string(frame) + "\n"))
            ++frames_in_segment;
        else
            replay_check_writer();
        return;
    }
    callbacks.fingerprint_regions(regions_);
    ReplayFingerprintPart parts[kReplayMaxFingerprintParts];
    uint32_t n = 0;
    for (const DiagnosticRegion& r : regions_) {
        // Stops one short of the array's end, because the save memory part below always needs a
        // slot.
        if (n == kReplayMaxFingerprintParts - 1) break;
        parts[n++] = ReplayFingerprintPart{r.data, r.size, false};
    }
    const uint64_t counter = callbacks.save_change_counter();
    // Save memory is passed along only if its counter moved or a checkpoint was just written;
    // otherwise an empty part flagged true stands for "unchanged". The forced case gives playback
    // starting at that checkpoint a full value to compare.
    if (force_save_hash || counter != last_save_counter) {
        callbacks.save_memory_bytes(save_buffer);
        parts[n++] = ReplayFingerprintPart{save_buffer.data(), save_buffer.size(), false};
    } else {
        parts[n++] = ReplayFingerprintPart{nullptr, 0, true};
    }
    if (replay_writer_put_fingerprint(writer.get(), frame, parts, n)) {
        ++frames_in_segment;
        // Updated after a successful put only, so a change whose fingerprint was lost is still
        // passed along later.
        last_save_counter = counter;
        force_save_hash = false;
    } else {
        replay_check_writer();
    }
}

bool ReplayDiagnostics::replay_frame_seen() const {
    return (recording || playing_back) && frame_recorded && callbacks.frame_counter && callbacks.frame_counter() == last_frame;
}

// Serializes the machine, makes room in the budget, then queues the checkpoint and its "T" line. A
// failed serialization or an image of 16 MiB or more ends the capture, while a full queue just
// causes a gap.
bool ReplayDiagnostics::replay_write_checkpoint(char kind) {
    std::string error;
    checkpoint_buffer.clear();
    if (!callbacks.save_checkpoint(checkpoint_buffer, error)) {
        replay_stop_capture(("cannot serialize machine checkpoint: " + error).c_str());
        return false;
    }
    const uint64_t size = checkpoint_buffer.size();
    if (size >= kQueueCheckpointLimit) {
        replay_stop_capture("machine checkpoint exceeds the replay queue");
        return false;
    }
    // With a 256 MiB budget, 250 MiB kept and 8 MiB to add, the oldest segment goes, since 258
    // exceeds 256. The current segment is not dropped, so it alone may exceed a small budget.
    while (oldest_segment < current_segment && checkpoint_budget < kept_checkpoint_bytes + size) {
        if (!replay_drop_oldest_segment()) return false;
    }
    if (!replay_writer_put_checkpoint(writer.get(), checkpoint_buffer.data(), size, kind)) {
        replay_check_writer();
        return false;
    }
    if (!enqueue_text("T " + callbacks.timing_text() + "\n")) {
        replay_check_writer();
        return false;
    }
    segment_checkpoint_bytes += size;
    kept_checkpoint_bytes += size;
    // The per-segment sum lets replay_drop_oldest_segment subtract exactly what that segment added
    // to the total.
    checkpoint_bytes_by_segment[current_segment % kKeptSegments] += size;
    force_save_hash = true;
    return true;
}

// Closes the running segment, evicts old ones and opens the next. The number advances before the
// open is tried, so a failed open leaves a hole in the numbering.
bool ReplayDiagnostics::replay_start_segment() {
    if (segment_open && !replay_writer_close_segment(writer.get())) {
        replay_check_writer();
        return false;
    }
    segment_open = false;
    ++current_segment;
    // At segment 361 with 1 the oldest, 360 exceeds 359 and segment 1 goes, leaving 2 to 361. This
    // must come before any new checkpoint is counted, because 361 and 1 share slot 1 of the byte
    // table.
    while (current_segment - oldest_segment > kKeptSegments - 1) {
        if (!replay_drop_oldest_segment()) return false;
    }
    segment_checkpoint_bytes = 0;
    const std::string path = replay_segment_path(stem_path, current_segment);
    std::string header = "VANTOR-REPLAY 1\nBUILD " + or_unknown(build_id) + " " + or_unknown(build_fingerprint) + " " +
                         or_unknown(title) + "\nROM " + or_unknown(rom_identity) + "\nSEGMENT " +
                         std::to_string(current_segment) + " " + std::to_string((long long)std::time(nullptr)) + "\n";
    // Every segment gets its own companion files, so dropping older segments takes nothing away
    // from the kept ones.
    ReplayPathPairs copies, writes;
    for (const auto& [source, suffix] : copy_files) copies.emplace_back(source, path + suffix);
    for (const auto& [content, suffix] : text_files) writes.emplace_back(content, path + suffix);
    if (!replay_writer_open_segment(writer.get(), path, header, copies, writes)) {
        replay_check_writer();
        return false;
    }
    segment_open = true;
    frames_in_segment = 0;
    if (current_segment == 1)
        log_line("recording %s (background writer; up to one hour, %llu MiB checkpoint budget; attach every file of "
                 "this session; VANTOR_DIAGNOSTICS=0 opts out)",
                 path.c_str(), (unsigned long long)(checkpoint_budget / 1048576));
    return true;
}

// Queues the removal of the segment's files. If one request fails, oldest_segment and the byte
// counts stay as they are, so a later attempt asks for all of its files again.
bool ReplayDiagnostics::replay_drop_oldest_segment() {
    const std::string p = replay_segment_path(stem_path, oldest_segment);
    std::vector<std::string> victims{p, p + ".state"};
    for (const auto& pair : copy_files) victims.push_back(p + pair.second);
    for (const auto& pair : text_files) victims.push_back(p + pair.second);
    for (const std::string& v : victims) {
        if (!replay_writer_remove_file(writer.get(), v)) {
            replay_check_writer();
            return false;
        }
    }
    uint64_t& slot = checkpoint_bytes_by_segment[oldest_segment % kKeptSegments];
    kept_checkpoint_bytes -= slot;
    slot = 0;
    ++oldest_segment;
    return true;
}

// Called after a writer request fails. Status 1 is a gap that recording survives; any other status
// ends the capture.
void ReplayDiagnostics::replay_check_writer() {
    if (!writer) return replay_stop_capture("no writer");
    if (replay_writer_status(writer.get()) == 1) {
        ++gaps;
        // Logs at gap 1, 2, 4, 8 and so on, so that slow storage does not flood the log.
        if (is_power_of_two(gaps))
            log_line("storage fell behind at frame %llu; replay resumes with a new checkpoint (gaps=%llu)",
                     (unsigned long long)callbacks.frame_counter(), (unsigned long long)gaps);
        behind = true;
        // Reads segment_open before it is cleared: a marker is owed only if a segment was
        // interrupted, and one already owed must be kept. Clearing segment_open then forces a new
        // segment with a checkpoint.
        gap_marker_pending = gap_marker_pending || segment_open;
        segment_open = false;
        fingerprint_pending = false;
        return;
    }
    replay_stop_capture(replay_writer_status_text(writer.get()));
}

void ReplayDiagnostics::replay_stop_capture(const char* reason) {
    // The first reason wins; later calls do nothing. The writer is kept so that
    // replay_finish_capture can still finish it.
    if (!recording) return;
    log_line("replay capture stopped: %s", reason ? reason : "unknown error");
    recording = false;
    segment_open = false;
    fingerprint_pending = false;
    if (writer) replay_writer_close_segment(writer.get());
    if (callbacks.native_tracking_off) callbacks.native_tracking_off();
}

// Ends the recording and closes any playback files. A second call, such as the destructor's, skips
// the writer part because the writer is gone by then.
void ReplayDiagnostics::replay_finish_capture() {
    if (writer) {
        auto put_retrying = [&](const std::string& text) {
            // Unlike the per-frame steps, this may wait for the queue: 500 attempts with 10 ms
            // between them, about 5 seconds per line.
            for (int attempt = 0; attempt < 500; ++attempt) {
                if (enqueue_text(text)) return true;
                if (replay_writer_status(writer.get()) != 1) return false;
                struct timespec ts{0, 10000000};
                nanosleep(&ts, nullptr);
            }
            return false;
        };
        if (recording && current_segment > 0) {
            bool end_line = true;
            if (gap_marker_pending) {
                // If the gap cannot be marked, the "E" line is left out too, so the recording does
                // not appear to end normally after an unmarked gap.
                if (!put_retrying("G\n")) end_line = false;
            }
            gap_marker_pending = false;
            if (end_line) put_retrying("E " + std::to_string(callbacks.frame_counter()) + "\n");
        }
        fingerprint_pending = false;
        if (segment_open) replay_writer_close_segment(writer.get());
        segment_open = false;
        const char* error = replay_writer_finish(writer.get());
        if (error && recording) {
            // Logged before the writer is released, since the text may belong to it.
            log_line("replay capture incomplete: %s", error);
        } else if (recording && current_segment > 0) {
            log_line("replay saved: %s-*.replay (segments %u..%u, gaps=%llu)", stem_path.c_str(), oldest_segment,
                     current_segment, (unsigned long long)gaps);
        }
        writer.reset();
    }
    recording = false;
    if (reader) replay_close_playback_files(*reader);
}

void ReplayDiagnostics::replay_dump_frames() {
    // Parsed once per process. "100-105" dumps frames 100 to 105 inclusive; an absent or malformed
    // value gives the range 1 to 0, which matches no frame.
    static const std::pair<uint64_t, uint64_t> range = [] {
        const char* v = std::getenv("VANTOR_DIAGNOSTICS_DUMP_FRAMES");
        unsigned long long first = 1, last = 0;
        if (!v || std::sscanf(v, "%llu-%llu", &first, &last) != 2) return std::pair<uint64_t, uint64_t>(1, 0);
        return std::pair<uint64_t, uint64_t>(first, last);
    }();
    const uint64_t frame = callbacks.frame_counter();
    if (frame < range.first || frame > range.second || stem_path.empty()) return;
    // A separate buffer, because the size of checkpoint_buffer feeds the estimate in
    // replay_record_input.
    std::vector<uint8_t> image;
    std::string error;
    if (!callbacks.save_checkpoint(image, error)) return;
    const std::string path =
        stem_path + "-frame-" + std::to_string(frame) + (playing_back ? ".replay.state" : ".record.state");
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
}

}  // namespace vantor
