// Replay playback and verification: the controller's reading side. Segment files are outside
// input: every record is parsed with range-checked conversions and a bad one ends playback
// with one "replay FAILED" line.
#include <charconv>
#include <cstdarg>
#include <filesystem>
#include <regex>
#include <system_error>

#include "persistence/replay/replay_diagnostics.h"
#include "persistence/replay/replay_hash.h"

namespace vantor {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxCheckpointBytes = 67108864;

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

// The fields of a record after its kind letter, split at single blanks.
std::vector<std::string_view> fields_of(const std::string& line) {
    std::vector<std::string_view> out;
    if (line.size() < 2 || line[1] != ' ') return out;
    std::string_view rest(line);
    rest.remove_prefix(2);
    size_t start = 0;
    for (;;) {
        size_t blank = rest.find(' ', start);
        out.push_back(rest.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    return out;
}

template <typename T>
bool number(std::string_view s, T& out, int base = 10) {
    if (s.empty()) return false;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, out, base);
    return ec == std::errc() && p == end;
}

template <typename T>
bool in_range(std::string_view s, T& out, long long lo, long long hi) {
    long long v;
    if (!number(s, v) || v < lo || v > hi) return false;
    out = T(v);
    return true;
}

const char* site_name(char site) { return site == 'h' ? "present hook" : "runner loop"; }

bool file_exists(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    return !ec && fs::exists(st);
}

}  // namespace

void ReplayDiagnostics::replay_report_failure(const std::string& message) {
    failed = true;
    fingerprint_pending = false;
    const uint64_t frame = callbacks.frame_counter ? callbacks.frame_counter() : 0;
    log_line("replay FAILED at frame %llu: %s", (unsigned long long)frame, message.c_str());
    if (reader) replay_close_playback_files(*reader);
}

void ReplayDiagnostics::replay_report_failure_once(const std::string& message) {
    if (!failed) replay_report_failure(message);
}

bool ReplayDiagnostics::replay_open_playback(uint32_t n) {
    ReplayPlaybackReader& r = *reader;
    const std::string path = replay_segment_path(r.stem, n);
    if (!file_exists(path)) return false;
    replay_close_playback_files(r);
    r.text_file = std::fopen(path.c_str(), "rb");
    r.state_file = std::fopen((path + ".state").c_str(), "rb");
    if (!r.text_file || !r.state_file) {
        replay_report_failure_once("cannot open " + path + " and its .state checkpoint file");
        return false;
    }
    r.segment = n;
    std::string lines[4];
    bool ok = true;
    for (std::string& l : lines) ok = ok && replay_read_line(r, l);
    ok = ok && lines[0] == "VANTOR-REPLAY 1" && lines[1].size() > 5 && lines[1].rfind("BUILD ", 0) == 0 &&
         lines[2].rfind("ROM ", 0) == 0 && lines[3].rfind("SEGMENT ", 0) == 0;
    if (!ok) {
        replay_report_failure_once("invalid or truncated replay header in " + path);
        return false;
    }
    const std::string recorded_rom = lines[2].substr(4);
    if (!rom_identity.empty() && recorded_rom != rom_identity) {
        replay_report_failure_once("recorded ROM " + recorded_rom + " differs from the loaded ROM " + rom_identity);
        return false;
    }
    const std::string expected = build_id + " " + build_fingerprint;
    if (lines[1].compare(6, expected.size(), expected) != 0)
        log_line("WARNING: recorded %s; replaying with BUILD %s %s. A divergence may be a build difference.",
                 lines[1].c_str(), build_id.c_str(), build_fingerprint.c_str());
    return true;
}

void ReplayDiagnostics::finish_matched(const char* how) {
    playback_finished = true;
    replay_close_playback_files(*reader);
    log_line("replay MATCHED: all %llu recorded frames reproduced bit-identically%s",
             (unsigned long long)frames_matched, how);
}

void ReplayDiagnostics::replay_playback_step(char site) {
    if (!reader || playback_finished || failed) return;
    ReplayPlaybackReader& r = *reader;
    for (;;) {
        std::string line;
        bool empty = false, read_error = false, cut = false;
        // A last line cut short by a killed process counts as the end of the segment.
        if (!replay_read_line(r, line, &empty, &read_error, &cut) || cut) {
            if (read_error) return replay_report_failure_once("replay read failed");
            if (empty) return replay_report_failure_once("unexpected record: ");
            if (replay_open_playback(r.segment + 1)) continue;
            if (failed) return;
            const uint32_t last = r.segment;
            playback_finished = true;
            replay_close_playback_files(r);
            log_line("replay MATCHED: all %llu recorded frames reproduced bit-identically (last segment %u)",
                     (unsigned long long)frames_matched, last);
            return;
        }
        switch (line[0]) {
        case 'E':
            if (line.size() == 1 || line[1] == ' ') return finish_matched("; the session ended normally");
            return replay_report_failure_once("unexpected record: " + line);
        case 'G':
            if (line.size() != 1) return replay_report_failure_once("unexpected record: " + line);
            r.resync_pending = true;
            continue;
        case 'N':
            if (line.size() > 1 && line[1] != ' ') return replay_report_failure_once("unexpected record: " + line);
            r.coverage_text = line.size() > 2 ? line.substr(2) : std::string();
            r.coverage_set = true;
            continue;
        case 'O':
            if (line.size() > 1 && line[1] != ' ') return replay_report_failure_once("unexpected record: " + line);
            r.coverage_text += " " + (line.size() > 2 ? line.substr(2) : std::string());
            r.coverage_added = true;
            continue;
        case 'S':
            if (!replay_read_checkpoint(line)) return;
            r.scheduling_text.clear();
            continue;
        case 'T':
            if (line.size() > 1 && line[1] != ' ') return replay_report_failure_once("unexpected record: " + line);
            r.scheduling_text = line.size() > 2 ? line.substr(2) : std::string();
            continue;
        case 'I': return handle_input_line(line, site);
        default: return replay_report_failure_once("unexpected record: " + line);
        }
    }
}

void ReplayDiagnostics::handle_input_line(const std::string& line, char site) {
    ReplayPlaybackReader& r = *reader;
    const auto f = fields_of(line);
    unsigned long long recorded = 0;
    unsigned keys = 0;
    DiagnosticFrameInput in;
    uint32_t w = 0, h = 0, ml = 0, mr = 0, mt = 0, mb = 0;
    bool ok = f.size() == 12 && number(f[0], recorded) && number(f[1], keys, 16) && keys <= 1023 &&
              in_range(f[2], in.gyro_tilt, INT32_MIN, INT32_MAX) && in_range(f[3], in.solar_level, -1, 255) &&
              number(f[4], in.rtc_offset) && in_range(f[5], w, 240, 65535) && in_range(f[6], h, 160, 65535) &&
              in_range(f[7], ml, 0, 65535) && in_range(f[8], mr, 0, 65535) && in_range(f[9], mt, 0, 65535) &&
              in_range(f[10], mb, 0, 65535) && f[11].size() == 1 && (f[11][0] == 'h' || f[11][0] == 'l') &&
              w == ml + mr + 240 && h == mt + mb + 160;
    if (!ok) return replay_report_failure_once("invalid input record: " + line);
    const char recorded_site = f[11][0];
    in.keys = uint16_t(keys);
    in.view_width = uint16_t(w);
    in.view_height = uint16_t(h);
    in.margin_left = uint16_t(ml);
    in.margin_right = uint16_t(mr);
    in.margin_top = uint16_t(mt);
    in.margin_bottom = uint16_t(mb);
    if (!r.checkpoint_pending && recorded_site != site)
        return replay_report_failure_once("FIRST DIVERGENCE: frame " + std::to_string(recorded) + " reached at the " +
                                          site_name(site) + " but recorded at the " + site_name(recorded_site));
    callbacks.apply_input(in);
    const bool first = r.must_begin_with_checkpoint;
    if (r.checkpoint_pending) {
        r.checkpoint_pending = false;
        r.must_begin_with_checkpoint = false;
        if (r.checkpoint_kind == 'R' || r.resync_pending) {
            std::string error;
            if (!callbacks.load_checkpoint(r.checkpoint_bytes, error))
                return replay_report_failure_once("checkpoint does not load in this build: " + error);
            if (!r.scheduling_text.empty() && !callbacks.restore_timing(r.scheduling_text))
                return replay_report_failure_once("invalid scheduling record for the checkpoint");
            callbacks.apply_input(in);
            callbacks.request_unwind();
            log_line("replay %s checkpoint (segment %u, frame %llu)",
                     r.checkpoint_kind == 'R' && !first ? "restored recorded" : "synchronized to", r.segment,
                     (unsigned long long)callbacks.frame_counter());
        }
        r.last_checkpoint_segment = r.segment;
        r.last_checkpoint_frame = callbacks.frame_counter();
        r.resync_pending = false;
    } else if (first) {
        return replay_report_failure_once("segment " + std::to_string(r.segment) +
                                          " does not begin with a machine checkpoint");
    }
    if (callbacks.apply_native_set && (r.coverage_set || r.coverage_added)) {
        std::string set = r.coverage_set ? r.coverage_text
                                         : (callbacks.all_native_pcs ? callbacks.all_native_pcs() : std::string()) +
                                               r.coverage_text;
        std::string error;
        if (!callbacks.apply_native_set(set, error))
            log_line("WARNING: %s; native-code coverage differs from the recording", error.c_str());
    }
    r.coverage_text.clear();
    r.coverage_set = r.coverage_added = false;
    const uint64_t frame = callbacks.frame_counter();
    if (frame == recorded)
        fingerprint_pending = true;
    else
        replay_report_failure_once("FIRST DIVERGENCE: recorded input for frame " + std::to_string(recorded) +
                                   " but the machine reached frame " + std::to_string(frame));
}

bool ReplayDiagnostics::replay_read_checkpoint(const std::string& line) {
    ReplayPlaybackReader& r = *reader;
    const auto f = fields_of(line);
    uint64_t offset = 0, size = 0, hash = 0;
    const bool ok = f.size() == 4 && number(f[0], offset) && number(f[1], size) && f[2].size() <= 16 &&
                    number(f[2], hash, 16) && f[3].size() == 1 && (f[3][0] == 'C' || f[3][0] == 'R') && size >= 1 &&
                    size <= kMaxCheckpointBytes;
    if (!ok) {
        replay_report_failure_once("invalid checkpoint record: " + line);
        return false;
    }
    r.checkpoint_bytes.resize(size);
    const bool read = offset <= uint64_t(INT64_MAX) && fseeko(r.state_file, off_t(offset), SEEK_SET) == 0 &&
                      std::fread(r.checkpoint_bytes.data(), 1, size, r.state_file) == size &&
                      replay_hash(r.checkpoint_bytes.data(), size) == hash;
    if (!read) {
        replay_report_failure_once("missing or damaged machine checkpoint in segment " + std::to_string(r.segment));
        return false;
    }
    r.checkpoint_pending = true;
    r.checkpoint_kind = f[3][0];
    return true;
}

void ReplayDiagnostics::replay_verify_fingerprint() {
    if (!fingerprint_pending || failed || playback_finished || !reader) return;
    ReplayPlaybackReader& r = *reader;
    fingerprint_pending = false;
    std::string line;
    bool empty = false, read_error = false, cut = false;
    if (!replay_read_line(r, line, &empty, &read_error, &cut) || cut) {
        if (read_error) return replay_report_failure_once("replay read failed");
        if (empty) return replay_report_failure_once("unexpected record: ");
        if (file_exists(replay_segment_path(r.stem, r.segment + 1))) {
            r.resync_pending = true;
            return;
        }
        return replay_report_failure_once(
            "INCOMPLETE: the final recorded input has no fingerprint, so the recorded frame never completed (hang, "
            "crash or kill). The replay executed that input; this frame is where to look");
    }
    if (line[0] == 'X' && (line.size() == 1 || line[1] == ' ')) return;
    if (line == "G") {
        r.resync_pending = true;
        return;
    }
    if (line[0] == 'E' && (line.size() == 1 || line[1] == ' ')) return finish_matched("; the session ended normally");
    const auto f = line[0] == 'H' ? fields_of(line) : std::vector<std::string_view>{};
    unsigned long long recorded = 0;
    if (f.empty() || !number(f[0], recorded)) return replay_report_failure_once("invalid fingerprint record: " + line);
    std::vector<uint64_t> hashes;
    for (size_t i = 1; i < f.size(); ++i) {
        uint64_t v;
        if (f[i].size() > 16 || !number(f[i], v, 16)) return replay_report_failure_once("invalid fingerprint record: " + line);
        hashes.push_back(v);
    }
    callbacks.fingerprint_regions(regions_);
    callbacks.save_memory_bytes(save_buffer);
    regions_.push_back(DiagnosticRegion{"save", save_buffer.data(), save_buffer.size(), 0});
    if (hashes.size() != regions_.size())
        return replay_report_failure_once("fingerprint layout differs from this build (" +
                                          std::to_string(hashes.size()) + " recorded regions, " +
                                          std::to_string(regions_.size()) + " here)");
    const uint64_t frame = callbacks.frame_counter();
    bool ok = frame == recorded;
    std::string bookkeeping, detail;
    for (size_t i = 0; i < regions_.size(); ++i) {
        const DiagnosticRegion& g = regions_[i];
        const bool match = replay_hash(g.data, g.size) == hashes[i];
        if (g.host_bookkeeping) {
            if (!match) bookkeeping += (bookkeeping.empty() ? "" : ",") + std::string(g.name);
        } else {
            ok = ok && match;
        }
        detail += std::string(" ") + g.name + (match ? "=match" : "=DIFFERS");
    }
    if (!ok) {
        log_line("FIRST DIVERGENCE after recorded frame %llu (machine frame %llu, %llu frames matched; last checkpoint "
                 "segment %u frame %llu):%s",
                 recorded, (unsigned long long)frame, (unsigned long long)frames_matched, r.last_checkpoint_segment,
                 (unsigned long long)r.last_checkpoint_frame, detail.c_str());
        std::vector<uint8_t> image;
        std::string error;
        if (callbacks.save_checkpoint(image, error)) {
            if (std::FILE* out = std::fopen("replay-divergence.state", "wb")) {
                bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
                if (std::fclose(out) != 0) written = false;
                if (written) log_line("saved the divergent machine to replay-divergence.state");
            }
        }
        return replay_report_failure_once("checkpoint mismatch");
    }
    ++frames_matched;
    if (!bookkeeping.empty() && ++notes_printed <= 3)
        log_line("note: frame %llu matches; host bookkeeping differs (%s), as expected after a resync", recorded,
                 bookkeeping.c_str());
}

bool replay_start_playback(ReplayDiagnostics& d, const std::string& path, const ReplaySettings& settings,
                           ReplayCallbacks callbacks) {
    d.directory = settings.directory;
    d.name_prefix = settings.name_prefix;
    d.rom_identity = settings.rom_identity;
    d.build_id = settings.build_id;
    d.build_fingerprint = settings.build_fingerprint;
    d.title = settings.title;
    d.copy_files = settings.copy_files;
    d.text_files = settings.text_files;
    d.checkpoint_budget = settings.checkpoint_budget;
    d.replay_set_callbacks(std::move(callbacks));
    d.reader = std::make_unique<ReplayPlaybackReader>();
    d.playing_back = true;
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    const std::string text = ec ? path : absolute.string();
    static const std::regex pattern("^(.*)-([0-9]{6})\\.replay$", std::regex::ECMAScript);
    std::smatch m;
    if (ec || !std::regex_match(text, m, pattern)) {
        d.replay_report_failure_once("replay path must name a <stem>-NNNNNN.replay segment");
        return false;
    }
    d.reader->stem = m[1].str();
    d.stem_path = d.reader->stem;
    const uint32_t n = uint32_t(std::stoul(m[2].str()));
    if (!d.replay_open_playback(n)) return false;
    log_line("replaying %s", text.c_str());
    return true;
}

}  // namespace vantor
