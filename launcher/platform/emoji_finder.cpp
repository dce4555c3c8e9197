// The emoji sequence finder: code point classes and the cluster rules.
#include <cstring>

#include "platform/emoji.h"

namespace vantor::launcher {
namespace {

// Both ends are inclusive, so a single code point is written with lo equal to hi.
struct Range {
    uint32_t lo, hi;
};

// Code points that form a cluster without a variation selector. The skin tones U+1F3FB to U+1F3FF
// fall inside the 0x1F300 range, so a lone tone is a cluster too. U+1F237 is skipped between its
// neighbours because it sits in kText.
constexpr Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points that count as emoji only when U+FE0F follows directly; otherwise
// emoji_cluster_length returns 0 and they stay ordinary text.
constexpr Range kText[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9},   {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

// A linear scan, so the tables may be in any order.
template <size_t N>
bool in(const Range (&table)[N], uint32_t c) {
    for (const Range& r : table) {
        if (c >= r.lo && c <= r.hi) return true;
    }
    return false;
}

bool regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool skin_tone(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
// Ends at U+E007E so that the cancel tag U+E007F stops a run instead of extending it.
bool tag(uint32_t c) { return c >= 0xE0020 && c <= 0xE007E; }
bool keycap_base(uint32_t c) { return c == '#' || c == '*' || (c >= '0' && c <= '9'); }

// Decodes the code point at `pos` when one fits: its length, 0 at the end.
size_t peek(const uint8_t* b, size_t n, size_t pos, uint32_t* c) {
    // Leaves *c at its old value, so callers must test the returned length before they look at c.
    if (pos >= n) return 0;
    return utf8_decode_char(b + pos, n - pos, c);
}

}  // namespace

// The result is at least 1 even for null or empty input, which lets scanning loops always advance.
// For example F0 9F 98 80 gives 0x1F000 | 0x600 | 0 = U+1F600 with length 4.
size_t utf8_decode_char(const uint8_t* b, size_t n, uint32_t* out) {
    uint32_t c = 0xFFFD;
    size_t len = 1;
    if (n == 0 || !b) {
        if (out) *out = c;
        return 1;
    }
    const uint8_t x = b[0];
    // Checks the index before reading, so a sequence cut off by n matches no branch and falls back
    // to U+FFFD with length 1.
    auto cont = [&](size_t i) { return i < n && (b[i] & 0xC0) == 0x80; };
    if (x < 0x80) {
        c = x;
    } else if ((x & 0xE0) == 0xC0 && cont(1)) {
        c = (uint32_t(x & 0x1F) << 6) | (b[1] & 0x3F);
        len = 2;
    } else if ((x & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        c = (uint32_t(x & 0x0F) << 12) | (uint32_t(b[1] & 0x3F) << 6) | (b[2] & 0x3F);
        len = 3;
    } else if ((x & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        c = (uint32_t(x & 0x07) << 18) | (uint32_t(b[1] & 0x3F) << 12) | (uint32_t(b[2] & 0x3F) << 6) | (b[3] & 0x3F);
        len = 4;
    }
    if (out) *out = c;
    return len;
}

size_t emoji_cluster_length(const uint8_t* b, size_t n) {
    if (!b || n == 0) return 0;
    uint32_t d = 0, c = 0;
    size_t pos = utf8_decode_char(b, n, &d);
    // Two regional indicators make one 8-byte cluster and a single one stands alone with 4 bytes.
    // Pairing counts from the given start, so starting at the second half of a flag would pair the
    // wrong letters.
    if (regional(d)) {
        const size_t k = peek(b, n, pos, &c);
        return (k && regional(c)) ? pos + k : pos;
    }
    // Digits, # and * are emoji only when U+20E3 closes them, with U+FE0F optional between: '1'
    // FE0F 20E3 is 1 + 3 + 3 = 7 bytes, while a plain '1' gives 0.
    if (keycap_base(d)) {
        size_t k = peek(b, n, pos, &c);
        if (k && c == 0xFE0F) {
            pos += k;
            k = peek(b, n, pos, &c);
        }
        return (k && c == 0x20E3) ? pos + k : 0;
    }
    if (in(kPresentation, d)) {
        size_t k = peek(b, n, pos, &c);
        if (k && c == 0xFE0F) {
            pos += k;
            k = peek(b, n, pos, &c);
        }
        // A tone that starts the cluster takes no second tone or tags, only the optional selector
        // already consumed.
        if (skin_tone(d)) return pos;
        if (k && skin_tone(c)) {
            pos += k;
            k = peek(b, n, pos, &c);
        }
        // A tag run counts only when the cancel tag ends it inside the text.
        size_t run = pos;
        while (k && tag(c)) {
            run += k;
            k = peek(b, n, run, &c);
        }
        // An unfinished run leaves pos before the first tag. A black flag U+1F3F4 with five tags
        // and the cancel tag is 7 x 4 = 28 bytes; without the cancel tag it is 4.
        if (run > pos && k && c == 0xE007F) pos = run + k;
        return pos;
    }
    if (in(kText, d)) {
        size_t k = peek(b, n, pos, &c);
        if (!k || c != 0xFE0F) return 0;
        pos += k;
        k = peek(b, n, pos, &c);
        // The tone is looked for after the selector here, since the selector is mandatory for this
        // class.
        if (k && skin_tone(c)) pos += k;
        return pos;
    }
    return 0;
}

// Returns one sequence per call; to walk a text, pass the previous offset plus length as the next
// start. A start at or past the length finds nothing.
int emoji_find_next(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length) {
    if (!text) return 0;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(text);
    size_t pos = start;
    while (pos < length) {
        size_t len = emoji_cluster_length(b + pos, length - pos);
        if (len == 0) {
            uint32_t c;
            // Steps by whole characters, or by one byte over invalid input, so the search cannot
            // stall.
            pos += utf8_decode_char(b + pos, length - pos, &c);
            continue;
        }
        size_t end = pos + len;
        for (;;) {
            uint32_t c = 0;
            const size_t k = peek(b, length, end, &c);
            if (!k || c != 0x200D) break;
            const size_t next = emoji_cluster_length(b + end + k, length - end - k);
            // A joiner with no emoji after it stays outside the sequence. Two 4-byte emoji around
            // a joiner give 4 + 3 + 4 = 11 bytes; with a letter after the joiner the result is 4.
            if (next == 0) break;
            end += k + next;
        }
        if (out_offset) *out_offset = pos;
        if (out_length) *out_length = end - pos;
        return 1;
    }
    return 0;
}

}  // namespace vantor::launcher
