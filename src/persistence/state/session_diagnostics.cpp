/*
 * Builds one JSON record in memory, writes it to a temporary file, renames it into place and then
 * prunes old records. Every failure to write ends in an empty return value and a line on stderr,
 * and pruning is reached only after a successful rename, so a failed attempt deletes no earlier
 * record.
 */
#include "persistence/state/session_diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vantor {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeptSessions = 8;

void append_bytes(std::string* out, const char* bytes, size_t length) {
    if (out && bytes) out->append(bytes, length);
}

bool is_session_name(const std::string& name) {
    // Only the last extension counts, so "session-….json.tmp" has the extension ".tmp" and is
    // neither counted nor deleted.
    return name.size() >= 8 && name.rfind("session-", 0) == 0 && fs::path(name).extension() == ".json";
}

void keep_newest(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> names;
    // The error-code forms are used so that an unreadable directory ends the loop instead of
    // throwing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_session_name(it->path().filename().string())) names.push_back(it->path());
    }
    // Names begin with the Unix time, so sorting by name puts the oldest first as long as the
    // times have the same number of digits.
    std::sort(names.begin(), names.end());
    // With 11 names, i takes 0, 1 and 2 (2 + 8 < 11), which removes the three oldest. Adding on
    // the left avoids `names.size() - 8`, which would wrap around for fewer than eight names.
    for (size_t i = 0; i + kKeptSessions < names.size(); ++i) fs::remove(names[i], ec);
}

}  // namespace

bool session_diagnostics_enabled() {
    const char* v = std::getenv("VANTOR_SESSION_DIAGNOSTICS");
    return v && v[0] != '\0' && v[0] != '0';
}

std::string write_session_diagnostics(const SessionDiagnosticsSource& source, const char* reason, uint64_t frame) {
    if (!(source.has_touch_hook || source.game_hook) || !session_diagnostics_enabled()) return {};
    std::error_code ec;
    const fs::path dir = source.directory;
    fs::create_directories(dir, ec);
    const long long now = (long long)std::time(nullptr);
    char name[96];
    std::snprintf(name, sizeof name, "session-%lld-%llu-%s.json", now, (unsigned long long)frame, reason);
    const std::string path = (dir / name).string();
    const std::string temp = path + ".tmp";
    std::string content;
    content.reserve(1048576);
    char head[160];
    std::snprintf(head, sizeof head, "{\"reason\":\"%s\",\"unix_time\":%lld,\"frame\":%llu,\"touch\":", reason, now,
                  (unsigned long long)frame);
    content += head;
    content += source.touch_json ? source.touch_json() : std::string("{}");
    content += ",\"game\":";
    std::string game;
    if (source.game_hook) source.game_hook(append_bytes, &game);
    // A missing hook, or one that appends nothing, yields `null`, so the "game" key still has a
    // value.
    content += game.empty() ? std::string("null") : game;
    content += "}\n";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f && std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // Buffered bytes may reach the disk only in fclose, so its result decides success too.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "[vantor:runtime] session diagnostics write FAILED: %s\n", temp.c_str());
        std::fflush(stderr);
        return {};
    }
    // The rename is checked: a record left in its ".tmp" is reported as such, never as written.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "[vantor:runtime] session diagnostics write FAILED: %s\n", temp.c_str());
        std::fflush(stderr);
        return {};
    }
    // Runs after the rename so that the new record is counted among those kept.
    keep_newest(dir);
    std::fprintf(stderr, "[vantor:runtime] session diagnostics (%s): %s (%zu bytes)\n", reason, path.c_str(),
                 content.size());
    std::fflush(stderr);
    return path;
}

}  // namespace vantor
