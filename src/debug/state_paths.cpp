#include "debug/state_paths.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// `inner` equals `base` or lies below it, component by component.
bool inside(const fs::path& base, const fs::path& inner) {
    auto b = base.begin(), i = inner.begin();
    for (; b != base.end(); ++b, ++i) {
        if (i == inner.end() || *b != *i) return false;
    }
    return true;
}

bool refuse(std::string* error, const std::string& message, const std::string& path) {
    if (error) *error = message + ": " + path;
    return false;
}

}  // namespace

bool tcp_confine_state_path(const std::string& state_dir, const std::string& requested, std::string* resolved,
                            std::string* error) {
    if (state_dir.empty()) return refuse(error, "no state folder for this run", requested);
    if (requested.empty()) return refuse(error, "missing path", requested);
    if (requested.find('\0') != std::string::npos) return refuse(error, "path outside the state folder", requested);
    const fs::path asked(requested);
    for (const fs::path& part : asked)
        if (part == "..") return refuse(error, "path outside the state folder", requested);
    std::error_code ec;
    const fs::path base = fs::canonical(state_dir, ec);
    if (ec || !fs::is_directory(base, ec)) return refuse(error, "state folder unavailable", state_dir);
    fs::path target = asked.is_absolute() ? asked : fs::path(state_dir) / asked;
    if (!target.has_filename()) return refuse(error, "path names a folder", requested);
    // The parent must exist and, with every link in it followed, lie inside the state folder.
    const fs::path parent = fs::canonical(fs::absolute(target, ec).parent_path(), ec);
    if (ec || !fs::is_directory(parent, ec)) return refuse(error, "folder does not exist", requested);
    if (!inside(base, parent)) return refuse(error, "path outside the state folder", requested);
    const fs::path final_path = parent / target.filename();
    // A link at the final name is followed only when it leads to a file inside the folder.
    const fs::file_status link = fs::symlink_status(final_path, ec);
    if (!ec && fs::is_symlink(link)) {
        const fs::path to = fs::canonical(final_path, ec);
        if (ec || !inside(base, to)) return refuse(error, "path outside the state folder", requested);
    }
    if (!ec && fs::is_directory(fs::status(final_path, ec))) return refuse(error, "path names a folder", requested);
    if (resolved) *resolved = final_path.string();
    return true;
}
