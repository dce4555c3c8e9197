/*
 * Finds the cover images in one game's folder and, as a separate step, judges from an image's
 * header whether it may be decoded. The lookup checks the folder name, walks a single directory
 * level, filters the entries and sorts what is left by kind of artwork and then by path. It does
 * not look at pixel dimensions, so a caller has to pass each path to the header check before
 * decoding it. Nothing is kept between calls.
 */
#include "shell/cover_lookup.h"

#include <algorithm>
#include <system_error>

#include "shell/launcher_paths.h"

namespace vantor::launcher {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Accepts 1 to 64 ASCII letters, digits, '-', '.' and '_', with no leading dot. That excludes
// separators and "..", so base / name stays a direct child of base.
bool folder_name_allowed(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Looks at the file name alone, ignoring ASCII case, and the first match wins: "Front_Back.png"
// ranks 0, and "feedback.jpg" ranks 1 because it contains "back".
int artwork_kind_rank(const fs::path& path) {
    const std::string name = lower(path.filename().native());
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

// Directory order is unspecified, so equal ranks fall back to comparing the native path, which
// makes the result repeatable. The comparison is case-sensitive: "Z.png" sorts before "a.png".
bool cover_path_less(const fs::path& a, const fs::path& b) {
    const int ra = artwork_kind_rank(a), rb = artwork_kind_rank(b);
    if (ra != rb) return ra < rb;
    return a.native() < b.native();
}

std::vector<fs::path> find_cover_images(const fs::path& base, const std::string& name) {
    std::vector<fs::path> out;
    if (!folder_name_allowed(name)) return out;
    try {
        std::error_code ec;
        fs::path folder = fs::absolute(base / name, ec);
        if (ec) return {};
        folder = folder.lexically_normal();
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) return {};
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // A fresh error code per entry means a failed query drops just that file, while ec
            // belongs to the walk itself.
            std::error_code qe;
            if (it->is_symlink(qe) || qe) continue;  // the listing's recorded kind: no query
            if (!it->is_regular_file(qe) || qe) continue;
            const std::string ext = lower(it->path().extension().native());
            if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
            if (!utf8_valid(it->path().native())) continue;
            const auto size = fs::file_size(it->path(), qe);
            // The limit is inclusive: a file of exactly 33554432 bytes is kept.
            if (qe || size > kCoverMaxBytes) continue;
            out.push_back(it->path());
        }
        std::sort(out.begin(), out.end(), cover_path_less);
    } catch (const std::exception&) {
        // An exception part-way, for example from a failed allocation, discards the partial list
        // instead of returning it unsorted.
        out.clear();
    }
    return out;
}

}  // namespace vantor::launcher

#include <stb/stb_image.h>

namespace vantor::launcher {

bool cover_image_allowed(const std::filesystem::path& path, unsigned long long pixels_left, int* width, int* height) {
    int w = 0, h = 0, n = 0;
    if (!stbi_info(path.c_str(), &w, &h, &n)) return false;
    if (w <= 0 || h <= 0 || w > kCoverMaxSide || h > kCoverMaxSide) return false;
    // The function deducts nothing, so the caller has to lower pixels_left after each image. An
    // 8192 x 4096 image is 33554432 pixels and just fits an untouched kCoverPixelBudget.
    if ((unsigned long long)w * (unsigned long long)h > pixels_left) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

}  // namespace vantor::launcher
