// Fuzz target: colour emoji text, both fit functions, the built-in browser's pattern test and the
// path conversions over arbitrary bytes. Every output must be NUL-terminated within its buffer
// and, for valid input, must not end inside a UTF-8 sequence.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "shell/builtin_browser.h"
#include "shell/emoji_text.h"
#include "shell/launcher_paths.h"
#include "shell/widgets.h"

using namespace vantor::launcher;

namespace {

// A rasteriser that treats every byte 0xF0 lead sequence as one emoji and renders small squares.
bool find_next(const char* text, size_t length, size_t from, size_t* begin, size_t* end) {
    for (size_t i = from; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) == 0xF0) {
            *begin = i;
            *end = std::min(length, i + 4);
            return true;
        }
    return false;
}
bool render(const char*, size_t length, int size, ShellEmojiBitmap* out) {
    // Refusing lengths divisible by three exercises the failure path as well: 4 bytes render, 3 do
    // not.
    if (length % 3 == 0) return false;
    out->width = out->height = 2 + size % 5;
    // The array belongs to the bitmap until bitmap_free, which must match new[] with delete[]; the
    // empty parentheses zero the pixels.
    out->pixels = new uint32_t[size_t(out->width) * out->height]();
    return true;
}
void bitmap_free(ShellEmojiBitmap* b) {
    delete[] b->pixels;
    b->pixels = nullptr;
}

void check_utf8_end(const char* out, size_t cap, bool input_valid) {
    // strnlen stops at cap, so a missing NUL shows as n == cap without a read past the buffer.
    const size_t n = strnlen(out, cap);
    if (n >= cap) std::abort();  // not terminated
    if (input_valid && !utf8_valid(std::string_view(out, n))) std::abort();
}

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    EmojiRasteriser r;
    r.find_next = find_next;
    r.render = render;
    r.bitmap_free = bitmap_free;
    launcher_set_emoji_rasteriser(&r);
    g_emoji_glyph_size = 18;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* px;
    int w, h;
    io.Fonts->AddFontDefault();
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60;
    // This frame stays open for the rest of the process. NewFrame makes the default font current,
    // which ImGui needs to measure text.
    ImGui::NewFrame();
    launcher_set_base_path_for_tests("/opt/game/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    // Two header bytes are read below, and size - 2 would wrap on anything shorter.
    if (size < 2) return 0;
    const unsigned mode = data[0] % 4;
    // The range is 1 to 64, so there is room for the NUL even in the smallest buffer.
    const size_t cap = 1 + data[1] % 64;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string c_text = text.c_str();  // up to the first NUL, as the C interfaces see it
    const bool valid = utf8_valid(c_text);
    switch (mode) {
    case 0: {
        // The fill byte is nonzero, so a terminator that was never written is noticed.
        std::string out(cap, '\x7f');
        char* end = emoji_text_prepare(c_text.c_str(), out.data(), cap);
        // The returned pointer must rest on a NUL inside the first cap bytes; the one std::string
        // itself keeps at index cap does not count.
        if (end < out.data() || end >= out.data() + cap || *end) std::abort();
        check_utf8_end(out.data(), cap, valid);
        if (g_emoji_glyphs.size() > kEmojiGlyphMax) std::abort();
        break;
    }
    case 1: {
        const float width = float(data[1]) * 2;
        const std::string fit = fit_text_to_width(c_text, width);
        if (valid && !utf8_valid(fit)) std::abort();
        std::string out(cap, '\x7f');
        fit_text_tail_to_width(c_text.c_str(), width, out.data(), cap);
        check_utf8_end(out.data(), cap, valid);
        break;
    }
    case 2: {
        // The second byte splits the text into a pattern list and a file name. At 12,
        // "*.gba,*.ZIP,rom.*GAME.GBA" gives the list "*.gba,*.ZIP," and the name "rom.*GAME.GBA".
        const size_t cut = std::min(text.size(), size_t(data[1]));
        std::string patterns = text.substr(0, cut);
        g_builtin_browser.patterns.clear();
        size_t at = 0;
        // With <=, a trailing comma yields an empty last pattern: the list "*.gba,*.ZIP," becomes
        // "*.gba", "*.ZIP" and "".
        while (at <= patterns.size() && g_builtin_browser.patterns.size() < 8) {
            const size_t comma = patterns.find(',', at);
            g_builtin_browser.patterns.push_back(patterns.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        (void)builtin_browser_matches(std::filesystem::path(text.substr(cut)));
        g_builtin_browser.patterns.clear();
        break;
    }
    default: {
        const std::string resolved = resolve_app_relative_path(c_text.c_str());
        if (valid && !utf8_valid(resolved)) std::abort();
        // This takes the full text, embedded NULs and bad bytes included, and the result must be
        // valid UTF-8 even so.
        const std::string shown = utf8_display(text);
        if (!utf8_valid(shown)) std::abort();
        try {
            const auto p = path_from_utf8_cstr(c_text.c_str());
            // Conversion must throw exactly when the text is invalid: reaching this line means it
            // succeeded, reaching the handler means it failed.
            if (!valid) std::abort();
            if (wide_to_utf8(p.native().size(), p.native().c_str()) != c_text) std::abort();
            (void)path_generic_utf8(p);
        } catch (const std::filesystem::filesystem_error&) {
            if (valid) std::abort();
        }
        const size_t n = utf8_fit_prefix(text, data[1]);
        if (n > text.size() || (n < text.size() && n > data[1])) std::abort();
        break;
    }
    }
    return 0;
}
