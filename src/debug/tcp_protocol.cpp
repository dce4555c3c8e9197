/*
 * Finds arguments in a request line by plain text search and builds reply text by appending to a
 * string the caller owns. The two readers share one scheme: find the key, go to the next colon,
 * then read the value from there. The dispatcher uses the string reader and the quoted-name search
 * to pick a command.
 */
#include "debug/tcp_protocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "debug/json_reader.h"

// The first occurrence of the key decides. With "addr":"0x1F" the quote is skipped, the prefix
// selects base 16, and the digits give 1 * 16 + 15 = 31.
bool tcp_json_get_u64(std::string_view line, std::string_view key, uint64_t* out) {
    const size_t at = line.find(key);
    if (at == std::string_view::npos) return false;
    size_t p = line.find(':', at);
    if (p == std::string_view::npos) return false;
    ++p;
    while (p < line.size() && (line[p] == ' ' || line[p] == '"')) ++p;
    if (p >= line.size()) return false;
    uint64_t base = 10;
    if (line[p] == '0' && p + 1 < line.size() && (line[p + 1] == 'x' || line[p + 1] == 'X')) {
        base = 16;
        p += 2;
    }
    uint64_t value = 0;
    bool any = false;
    for (; p < line.size(); ++p) {
        const char c = line[p];
        uint64_t d;
        if (c >= '0' && c <= '9')
            d = uint64_t(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = uint64_t(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = uint64_t(c - 'A' + 10);
        else
            break;
        value = value * base + d;
        any = true;
    }
    // Also catches a bare "0x" with no digit after it.
    if (!any) return false;
    *out = value;
    return true;
}

// Pass an empty `out`: text is appended, and a string without its closing quote leaves the part
// read so far behind on false.
bool tcp_json_get_string(std::string_view line, std::string_view key, std::string* out) {
    const size_t at = line.find(key);
    if (at == std::string_view::npos) return false;
    size_t p = line.find(':', at);
    if (p == std::string_view::npos) return false;
    ++p;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size() || line[p] != '"') return false;
    ++p;
    for (; p < line.size(); ++p) {
        const char c = line[p];
        if (c == '"') return true;
        if (c == '\\') {
            if (p + 1 < line.size()) {
                // Escapes are not translated: \" gives a quote, but \n gives the letter n.
                out->push_back(line[++p]);
            } else {
                out->push_back('\\');
            }
            continue;
        }
        out->push_back(c);
    }
    return false;
}

void tcp_error_reply(std::string* reply, std::string_view message) { *reply = json_error_reply(message); }

namespace {

// The two digits of every byte value, high nibble first: screenshots and region reads encode
// hundreds of kilobytes per reply, two digits per table load.
struct HexPairs {
    // Pairs without terminators, hence the fixed two-byte copy in tcp_hex_encode; entry 0x4f holds
    // "4f".
    char pairs[256][2];
    constexpr HexPairs() : pairs() {
        const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 256; ++i) {
            pairs[i][0] = digits[i >> 4];
            pairs[i][1] = digits[i & 15];
        }
    }
};
constexpr HexPairs kHexPairs;

}  // namespace

void tcp_hex_encode(std::string* reply, const uint8_t* bytes, size_t count) {
    const size_t at = reply->size();
    // Two quotes plus two digits per byte: 3 bytes add 8 characters. The resize may move the text,
    // so `bytes` must not point into the reply.
    reply->resize(at + 2 + 2 * count);
    char* p = reply->data() + at;
    *p++ = '"';
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(p, kHexPairs.pairs[bytes[i]], 2);
        p += 2;
    }
    *p = '"';
}

bool tcp_contains_quoted(std::string_view line, std::string_view name) {
    // Goes on after a failed hit: in "step_inst","step" the name step fails at 1, where an
    // underscore follows, and matches at 13.
    for (size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
        if (at > 0 && line[at - 1] == '"' && at + name.size() < line.size() && line[at + name.size()] == '"')
            return true;
    }
    return false;
}

void tcp_appendf(std::string* reply, const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n <= 0) return;
    // The count leaves out the terminator, so at most 511 characters fit the buffer; longer text
    // is formatted again at full size.
    if (size_t(n) < sizeof buf) {
        reply->append(buf, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started anew.
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    // Drops the extra byte that held the terminator.
    big.resize(size_t(n));
    *reply += big;
}
