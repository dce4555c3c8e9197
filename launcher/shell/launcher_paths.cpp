/*
 * Turns UTF-8 text into file system paths and back, and anchors relative paths at the program's
 * folder. Validation rests on one helper that measures a single UTF-8 sequence at a byte offset;
 * the checker and the display form both advance by its result, and the conversions go through the
 * checker. Conversions throw on bad text, the display form substitutes, and the empty-or-text form
 * reports through a flag. The base folder is shared process state, read and replaced under its
 * mutex.
 */
#include "shell/launcher_paths.h"

#include <SDL.h>

#include <mutex>
#include <system_error>

namespace vantor::launcher {
namespace {

std::mutex g_base_mutex;
bool g_base_known = false;
std::string g_base;

std::string base_folder() {
    std::lock_guard<std::mutex> lock(g_base_mutex);
    if (!g_base_known) {
        // SDL answers from /proc/self/exe; it needs no initialised subsystem.
        if (char* base = SDL_GetBasePath()) {
            g_base = base;
            SDL_free(base);
        }
        // Set even when SDL returned null, so a failure is cached as an empty base and relative
        // paths then stay relative.
        g_base_known = true;
    }
    return g_base;
}

// Length of the UTF-8 sequence starting at text[i] when it is whole and minimal, else 0.
size_t sequence_length(std::string_view text, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t need = 0;
    uint32_t cp = 0;
    if (b < 0x80) return 1;
    // C0 and C1 are left out because they could only encode values below 0x80, and leads above F4
    // would pass 0x10FFFF.
    if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; }
    else return 0;
    if (i + need >= text.size()) return 0;
    for (size_t k = 1; k <= need; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong forms such as E0 80 80 and surrogates such as ED A0 80, which decodes to
    // 0xD800.
    if (need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return need + 1;
}

[[noreturn]] void raise_illegal(const std::string& text) {
    throw std::filesystem::filesystem_error("invalid UTF-8 in path", text,
                                            std::make_error_code(std::errc::illegal_byte_sequence));
}

}  // namespace

void launcher_set_base_path_for_tests(const char* base) {
    std::lock_guard<std::mutex> lock(g_base_mutex);
    g_base_known = base != nullptr;
    // Clearing matters for null: base_folder leaves the old text in place if SDL then gives no
    // answer.
    g_base = base ? base : "";
}

std::string resolve_app_relative_path(const char* text) {
    std::string out = text ? text : "";
    // Must precede the absolute tests, so that "\x" and "C:\x" count as absolute; "C:x" does not
    // and is joined to the base.
    for (char& c : out)
        if (c == '\\') c = '/';
    const bool drive = out.size() >= 3 && ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z')) &&
                       out[1] == ':' && out[2] == '/';
    if (!out.empty() && (out[0] == '/' || drive)) return out;
    std::string base = base_folder();
    for (char& c : base)
        if (c == '\\') c = '/';
    if (!base.empty() && !out.empty() && base.back() != '/') base += '/';
    return base + out;
}

bool utf8_valid(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_display(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequence_length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Advances one byte only, so a cut sequence E2 82 yields two replacement characters.
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

size_t utf8_fit_prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[n] is the first byte left out; while it is a continuation byte the cut would split a
    // character. For 61 C3 A9 and limit 2, n drops to 1.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::filesystem::path path_from_utf8_cstr(const char* text) {
    const std::string s = text ? text : "";
    if (!utf8_valid(s)) raise_illegal(s);
    return std::filesystem::path(s);
}

std::string wide_to_utf8(size_t length, const char* native) {
    if (!native || length == 0) return {};
    std::string s(native, length);
    if (!utf8_valid(s)) raise_illegal(s);
    return s;
}

std::string path_generic_utf8(const std::filesystem::path& path) {
    std::string out;
    // True when the last piece was a name, so the next needs a separator: "/a//b/" becomes
    // "/a/b/".
    bool after_name = false;
    for (const auto& element : path) {
        const std::string& e = element.native();
        if (element == path.root_name() && !e.empty() && out.empty() && path.has_root_name()) {
            out += e;
            after_name = false;
        } else if (e == "/") {
            out += '/';
            after_name = false;
        } else {
            if (after_name) out += '/';
            out += e;
            after_name = true;
        }
    }
    // A trailing separator iterates as an empty name: it leaves one "/".
    return wide_to_utf8(out.size(), out.data());
}

std::string path_utf8_or_empty(const std::filesystem::path& path, bool* ok) {
    const std::string& s = path.native();
    const bool valid = utf8_valid(s);
    // An empty valid path also returns empty text, so only this flag tells the two cases apart.
    if (ok) *ok = valid;
    return valid ? s : std::string();
}

}  // namespace vantor::launcher
