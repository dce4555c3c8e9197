/*
 * Finds an image file that passes the size and digest tests of an ImageRequest and returns its
 * bytes with the outcome. resolve_required_image tries the given path, then the remembered one,
 * then asks through ImageDialogs until a file is accepted or no choice is made; verify_image_file
 * is the test used for each candidate. An exact match can be saved to a one-line file, which
 * write_cfg_path keeps relative where it can so that a folder holding both program and image can
 * be moved. Problems are reported in the result's error and warning texts.
 */
#include "driver/image_resolve.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/atomic_file.h"
#include "common/run_capture.h"
#include "gba/image/checksum.h"

namespace vantor {
namespace fs = std::filesystem;

namespace {

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Folds only ASCII letters, which is enough for hex digests and does not depend on the locale.
bool iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool zenity_on_path() {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string list = path;
    // The test is <= so that an empty last entry is visited too: "/usr/bin:" gives "/usr/bin" and
    // then ".", as an empty PATH entry means the current folder.
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string folder = end > start ? list.substr(start, end - start) : ".";
        std::error_code ec;
        const fs::path exe = fs::path(folder) / "zenity";
        // access() alone would also accept a folder named zenity, since X_OK on a folder means it
        // can be searched.
        if (fs::is_regular_file(exe, ec) && ::access(exe.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

ImageDialogs default_image_dialogs(bool interactive) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool gui = interactive && ((display && *display) || (wayland && *wayland));
    ImageDialogs d;
    d.can_show = gui && zenity_on_path();
    // The flag is captured by value because the function object outlives this call.
    d.pick_file = [gui](const ImageRequest& req, std::string& chosen) {
        if (!gui) return false;
        std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + req.picker_title};
        auto filters = req.filters;
        if (filters.empty()) filters = {{"All Files", "*.*"}};
        for (const auto& [desc, pattern] : filters) {
            std::string pats = pattern;
            // Patterns arrive separated by semicolons but zenity wants blanks: "*.gba;*.bin"
            // becomes "*.gba *.bin".
            for (char& c : pats) {
                if (c == ';') c = ' ';
            }
            // As a glob, "*.*" would hide names without a dot.
            if (pats == "*.*") pats = "*";
            args.push_back("--file-filter=" + desc + " | " + pats);
        }
        std::string out;
        if (!run_capture(args, out)) return false;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        chosen = out;
        return !chosen.empty();
    };
    d.message_box = [gui](const std::string& caption, const std::string& text, bool error) {
        // Printed before the display check, so the message is seen in runs without a display as
        // well.
        std::fprintf(stderr, "[vantor:runtime] %s: %s\n", caption.c_str(), text.c_str());
        if (!gui) return;
        std::string ignored;
        // The text can hold paths and other free text; without --no-markup, characters such as &
        // and < would be read as markup.
        run_capture({"zenity", error ? "--error" : "--warning", "--title=" + caption, "--no-markup", "--text=" + text},
                    ignored);
    };
    return d;
}

// An empty result can mean a failure or an empty file, and only the error text tells them apart.
// It is not touched on success, so pass in an empty string.
std::vector<uint8_t> read_file_binary(const std::string& path, std::string* error) {
    std::vector<uint8_t> bytes;
    std::string why;
    // Only regular files of a plausible size are read: a folder or a device opens on Linux too.
    switch (read_file(path, &bytes, &why, kMaxImageFileBytes)) {
    case ReadStatus::ok: return bytes;
    case ReadStatus::missing:
        if (error) *error = "open failed: " + path;
        break;
    case ReadStatus::error:
        // The cases are told apart by the wording of read_file's message, so a change of wording
        // there changes which text is given here.
        if (why.find("too large") != std::string::npos) {
            if (error) *error = "read failed: " + path + " (larger than " + std::to_string(kMaxImageFileBytes) + " bytes)";
        } else if (why.find("not a regular file") != std::string::npos || why.find("cannot open") == 0) {
            if (error) *error = "open failed: " + path;
        } else if (error) {
            *error = "short read: " + path;
        }
        break;
    }
    return {};
}

// A wrong size is refused in either mode, whereas wrong digests are refused only when the request
// is strict. The path is filled in even on failure, and the digests once the file has been read.
ImageResolveResult verify_image_file(const std::string& path, const ImageRequest& req) {
    ImageResolveResult r;
    r.path = path;
    // Checked before reading so that a file of the wrong size is not loaded; an expected size of 0
    // skips the test.
    if (req.expected_size != 0) {
        std::error_code ec;
        // A path that is not a regular file gets the largest uintmax_t as its size, which then
        // fails the comparison.
        uintmax_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : uintmax_t(-1);
        if (ec || size != req.expected_size) {
            r.error = req.label + " size mismatch or unavailable file: " + path;
            return r;
        }
    }
    std::string error;
    r.bytes = read_file_binary(path, &error);
    if (!error.empty()) {
        r.error = error;
        return r;
    }
    if (r.bytes.empty()) {
        r.error = "read failed: " + path;
        return r;
    }
    // The file may have changed since the first check, so the bytes actually read are counted
    // again.
    if (req.expected_size != 0 && r.bytes.size() != req.expected_size) {
        r.error = req.label + " size mismatch: got " + std::to_string(r.bytes.size()) + " bytes, expected " +
                  std::to_string(req.expected_size) + " bytes.";
        return r;
    }
    r.sha1_hex = gba::sha1_hex(gba::sha1_digest(r.bytes.data(), r.bytes.size()));
    r.crc32 = gba::crc32(r.bytes.data(), r.bytes.size());
    // An empty SHA-1 or a zero CRC-32 means there is nothing to compare. A request with neither
    // accepts any non-empty file of the right size.
    bool sha_ok = req.expected_sha1.empty() || iequal(req.expected_sha1, r.sha1_hex);
    bool crc_ok = req.expected_crc32 == 0 || req.expected_crc32 == r.crc32;
    if (sha_ok && crc_ok) {
        r.ok = true;
        return r;
    }
    std::string report = req.label + " hash mismatch:\n  SHA-1 got " + r.sha1_hex;
    if (!req.expected_sha1.empty()) report += "\n        expected " + req.expected_sha1;
    report += "\n  CRC32 got " + hex8(r.crc32);
    if (req.expected_crc32 != 0) report += "\n        expected " + hex8(req.expected_crc32);
    if (!req.strict) {
        // The image is accepted, but the warning stays in the result; resolve_required_image also
        // uses it to tell an inexact match.
        r.warning = report + "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway.";
        r.ok = true;
    } else {
        r.error = report;
    }
    return r;
}

// Tests this one path only, with no fallback and no dialog.
ImageResolveResult check_image_path(const std::string& path, const ImageRequest& req) {
    ImageResolveResult r;
    if (path.empty()) {
        r.error = req.label + ": no file selected.";
        return r;
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        r.path = path;
        r.error = req.label + ": file is missing or is not a regular file.";
        return r;
    }
    return verify_image_file(path, req);
}

ImageResolveResult resolve_required_image(const std::string& given, const ImageRequest& req,
                                          const std::string& base_path, const ImageDialogs& dialogs) {
    fs::path base_folder;
    fs::path base(base_path);
    // A base path without a folder part leaves base_folder empty, and the remembered-path file is
    // then looked up in the working directory.
    if (!base_path.empty() && base.has_parent_path()) {
        std::error_code ec;
        fs::path abs = fs::absolute(base, ec);
        base_folder = ec ? base.parent_path() : abs.parent_path();
    }
    const std::string location = (base_folder / req.remembered_path_file).string();
    // A path is remembered only when its digests matched: a mismatched image accepted with a
    // warning must not become the path every later start tries first.
    auto remember_if_exact = [&](const ImageResolveResult& r, const std::string& p) {
        if (req.remember && r.warning.empty()) remember_image_path(location, p);
    };

    std::string given_reason;  // why the given path is passed over
    std::error_code ec;
    // A folder exists too, so it is reported as refused and not as missing.
    if (!given.empty() && fs::exists(given, ec)) {
        ImageResolveResult r = verify_image_file(given, req);
        if (r.ok) {
            remember_if_exact(r, given);
            return r;
        }
        // A mismatch report has several lines, and only the first fits the one-line notice:
        // "refused (ROM hash mismatch:)" for the label "ROM".
        given_reason = "refused (" + r.error.substr(0, r.error.find('\n')) + ")";
    } else if (!given.empty()) {
        given_reason = "is missing";
    }
    if (req.remember) {
        std::ifstream in(location);
        std::string line;
        // Only the first line counts, matching what write_cfg_path writes.
        if (in && std::getline(in, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            if (!line.empty()) {
                fs::path p(line);
                // Relative entries count from the folder of the remembered-path file, the same
                // base write_cfg_path uses when it shortens them.
                if (!p.is_absolute()) p = base_folder / p;
                std::error_code xec;
                if (fs::exists(p, xec)) {
                    ImageResolveResult r = verify_image_file(p.string(), req);
                    // A remembered image that fails is dropped without a message and the dialog
                    // comes next. One that passes is not written back, as its entry is already
                    // there.
                    if (r.ok) {
                        if (!given.empty()) {
                            r.passed_over_path = given;
                            r.passed_over_reason = given_reason;
                        }
                        return r;
                    }
                }
            }
        }
    }
    for (;;) {
        std::string chosen;
        // Tested ahead of the picker, so a run that cannot show a dialog ends here on the first
        // turn instead of looping.
        if (!dialogs.pick_file || !dialogs.can_show) {
            ImageResolveResult r;
            r.error = req.label + ": no file selected (no file dialog could be shown).";
            return r;
        }
        if (!dialogs.pick_file(req, chosen) || chosen.empty()) {
            ImageResolveResult r;
            r.error = req.label + ": no file selected (dialog cancelled).";
            return r;
        }
        ImageResolveResult r = verify_image_file(chosen, req);
        if (r.ok) {
            // Only a picked image has its warning shown here; for the given or remembered path it
            // is left to the caller.
            if (!r.warning.empty() && dialogs.message_box) dialogs.message_box(req.label, r.warning, false);
            remember_if_exact(r, chosen);
            return r;
        }
        // The loop then asks again, so a strict mismatch ends only with another file or a cancel.
        if (dialogs.message_box) dialogs.message_box(req.label, r.error + "\n\nPlease pick a different file.", true);
    }
}

std::string image_fallback_notice(const ImageRequest& req, const ImageResolveResult& r) {
    if (r.passed_over_path.empty()) return "";
    return req.label + ": \"" + r.passed_over_path + "\" " + r.passed_over_reason + "; using the remembered image \"" +
           r.path + "\" (" + req.remembered_path_file + ") instead";
}

void remember_image_path(const std::string& cfg_location, const std::string& image_path) {
    std::error_code ec;
    // A relative image path here counts from the working directory, while write_cfg_path would
    // take it from the cfg file's folder, so it is made absolute first.
    fs::path abs = fs::absolute(image_path, ec);
    write_cfg_path(cfg_location, (ec ? fs::path(image_path) : abs).string());
}

// Keeps the present entry if it is relative and already names this file, otherwise writes a path
// relative to the cfg folder when the image lies beneath it, and an absolute one when it does not.
void write_cfg_path(const std::string& cfg_location, const std::string& image_path) {
    // One line only: a path holding a line break would add lines of its own.
    if (image_path.empty() || image_path.find_first_of("\r\n") != std::string::npos) return;
    fs::path cfg(cfg_location);
    std::string previous;
    {
        // The enclosing block closes the stream before the file is replaced below.
        std::ifstream in(cfg_location, std::ios::binary);
        if (in && std::getline(in, previous)) {
            while (!previous.empty() && (previous.back() == '\r' || previous.back() == '\n' || previous.back() == ' ' ||
                                         previous.back() == '\t'))
                previous.pop_back();
        }
    }
    std::string line = image_path;
    std::error_code ec;
    fs::path folder = cfg.parent_path();
    fs::path base = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
    // Both sides go through weakly_canonical, since the relative path is worked out on the text
    // alone and a symlink in just one of them would spoil it.
    if (!ec) base = fs::weakly_canonical(base, ec);
    if (!ec) {
        fs::path target = fs::path(image_path);
        if (!target.is_absolute()) target = base / target;
        std::error_code eq;
        fs::path prev(previous);
        // equivalent() compares the actual files, so an entry that reaches the image by another
        // spelling or a symlink is kept as it was. If either file is absent it reports an error
        // and the line is written anew.
        if (!previous.empty() && !prev.is_absolute() && fs::equivalent(base / prev, target, eq) && !eq) {
            line = previous;
        } else {
            std::error_code cc;
            fs::path canonical = fs::weakly_canonical(target, cc);
            fs::path rel = cc ? fs::path() : canonical.lexically_relative(base);
            // With base "/opt/g", "/opt/g/roms/a.gba" becomes "roms/a.gba", while "/data/a.gba"
            // would need "../../data/a.gba" and is stored in absolute form.
            if (cc || rel.empty() || rel.is_absolute() || *rel.begin() == "..") {
                // Uses target and not canonical, so symlinks the user chose stay in the stored
                // path.
                line = target.lexically_normal().string();
            } else {
                line = rel.generic_string();
            }
        }
    }
    line += "\n";
    std::string ignored;
    // A failed write is not reported: the image is still usable in this run, and only the
    // remembered path is lost.
    write_file_atomic(cfg, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()),
                      &ignored);
}

}  // namespace vantor
