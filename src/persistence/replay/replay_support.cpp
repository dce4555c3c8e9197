// The small pieces around the replay controller: the segment reader's line and file
// operations, segment names, the directory probe, the build's identity, the capture switch in
// "config.ini" and the scheduling record's text.
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "persistence/replay/replay_diagnostics.h"
#include "persistence/files/replay_capture_setting.h"
#include "persistence/replay/replay_hash.h"

#ifndef VANTOR_REPLAY_BUILD_ID
#define VANTOR_REPLAY_BUILD_ID "000000000000"
#endif

namespace vantor {

namespace fs = std::filesystem;

ReplayPlaybackReader::~ReplayPlaybackReader() { replay_close_playback_files(*this); }

bool replay_read_line(ReplayPlaybackReader& reader, std::string& out, bool* empty_line, bool* read_error,
                      bool* unterminated) {
    out.clear();
    if (empty_line) *empty_line = false;
    if (read_error) *read_error = false;
    if (unterminated) *unterminated = false;
    if (!reader.text_file) return false;
    char chunk[512];
    bool got = false;
    while (std::fgets(chunk, sizeof chunk, reader.text_file)) {
        got = true;
        out += chunk;
        if (!out.empty() && out.back() == '\n') break;
    }
    if (!got) {
        if (read_error && std::ferror(reader.text_file)) *read_error = true;
        return false;
    }
    if (unterminated && out.back() != '\n') *unterminated = true;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) {
        if (empty_line) *empty_line = true;
        return false;
    }
    return true;
}

void replay_close_playback_files(ReplayPlaybackReader& reader) {
    if (reader.text_file) std::fclose(reader.text_file);
    if (reader.state_file) std::fclose(reader.state_file);
    reader.text_file = reader.state_file = nullptr;
}

std::string replay_segment_path(const std::string& stem, uint32_t n) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "-%06u.replay", n);
    return stem + suffix;
}

bool probe_writable_dir(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    const fs::path probe = fs::path(path) / (".probe-" + std::to_string(long(getpid())));
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    if (!f) return false;
    std::fclose(f);
    fs::remove(probe, ec);
    return true;
}

const char* replay_build_id() { return VANTOR_REPLAY_BUILD_ID; }

std::string replay_build_fingerprint() {
    static std::once_flag once;
    static std::string value = "unknown";
    std::call_once(once, [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return;
        std::FILE* f = std::fopen(exe.c_str(), "rb");
        if (!f) return;
        std::vector<uint8_t> buf(1048576);
        ReplayHashState s;
        replay_hash_init(&s);
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) replay_hash_update(&s, buf.data(), n);
        const bool bad = std::ferror(f) != 0;
        std::fclose(f);
        if (bad) return;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)replay_hash_digest(&s));
        value = hex;
    });
    return value;
}

// One reader of the switch for the whole program (the mod catalog reads it too).
std::optional<bool> read_replay_capture_setting(const std::string& path) { return ::read_replay_capture_setting(path); }

bool replay_capture_setting_or(const std::string& path, bool fallback) {
    return read_replay_capture_setting(path).value_or(fallback);
}

std::string format_replay_timing(const ReplayTimingValues& t) {
    char text[128];
    std::snprintf(text, sizeof text, "%llu %llu %llu %llu %lld", (unsigned long long)t.clock,
                  (unsigned long long)t.vblank_starts, (unsigned long long)t.last_presented_vblank,
                  (unsigned long long)t.pending_cycles, (long long)t.next_event_countdown);
    return text;
}

bool parse_replay_timing(const std::string& text, ReplayTimingValues& out) {
    constexpr uint64_t kOneFrame = 280896;  // cycles of one video frame: the timing section's bound
    ReplayTimingValues t;
    const char* p = text.data();
    const char* end = p + text.size();
    auto field = [&](auto& v, bool last) {
        auto [q, ec] = std::from_chars(p, end, v);
        if (ec != std::errc() || q == p) return false;
        p = q;
        if (last) return p == end;
        if (p == end || *p != ' ') return false;
        ++p;
        return true;
    };
    if (!field(t.clock, false) || !field(t.vblank_starts, false) || !field(t.last_presented_vblank, false) ||
        !field(t.pending_cycles, false) || !field(t.next_event_countdown, true))
        return false;
    if (t.pending_cycles > kOneFrame || t.next_event_countdown < 0 || uint64_t(t.next_event_countdown) > kOneFrame)
        return false;
    out = t;
    return true;
}

}  // namespace vantor
