// The emoji finder: over any bytes every reported sequence lies inside the text, starts at or
// after the start offset, is a cluster at its start, and the walk always advances.
#include <cstdint>
#include <cstdlib>

#include "platform/emoji.h"

using namespace vantor::launcher;

extern const char* const kFuzzSeed =
    "ab \xF0\x9F\x98\x80 c\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 1\xEF\xB8\x8F\xE2\x83\xA3 \xF0\x9F\x91\xA8\xE2\x80\x8D"
    "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 \xC2\xA9\xEF\xB8\x8F\xF0\x9F\x8F\xBB \xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7"
    "\xF3\xA0\x81\xA2\xF3\xA0\x81\xBF \xE2\x9A\xA3\xEF\xB8\x8F";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    while (start <= size) {
        size_t off = 0, len = 0;
        if (!emoji_find_next(text, size, start, &off, &len)) break;
        if (off < start || len == 0 || off + len > size) std::abort();
        const size_t first = emoji_cluster_length(data + off, size - off);
        if (first == 0 || first > len) std::abort();
        start = off + len;
    }
    for (size_t i = 0; i < size; ++i) {
        if (emoji_cluster_length(data + i, size - i) > size - i) std::abort();
        uint32_t cp = 0;
        const size_t n = utf8_decode_char(data + i, size - i, &cp);
        if (n < 1 || n > 4 || n > size - i) std::abort();
    }
    char a, b;
    flag_parse_regional_pair(text, size, &a, &b);
    return 0;
}
