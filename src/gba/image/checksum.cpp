/*
 * Hashes byte buffers in two ways: a one-shot SHA-1 with a hex formatter, and a table-driven
 * CRC-32. The SHA-1 path runs whole 64-byte blocks straight from the caller's buffer through one
 * compression function, then one or two padded blocks built on the stack. The CRC path uses a
 * table built at compile time, taking eight bytes a step and finishing byte by byte. No mutable
 * state survives a call.
 */
#include "gba/image/checksum.h"

#include <cstdio>
#include <cstring>

namespace gba {
namespace {

// n must lie in 1 to 31: a count of 0 would shift right by 32, which is undefined for a 32-bit
// value.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void sha1_block(uint32_t h[5], const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = (uint32_t(block[i * 4]) << 24) | (uint32_t(block[i * 4 + 1]) << 16) |
               (uint32_t(block[i * 4 + 2]) << 8) | uint32_t(block[i * 4 + 3]);
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    // The result is added to the incoming state rather than stored over it, so h chains from block
    // to block and blocks must be fed in order.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

// Eight tables for slicing-by-8: t[k][b] is the CRC of byte b followed by k zero bytes, so eight
// input bytes fold into the register with eight lookups (mod packages hash every byte they hold).
struct CrcTable {
    uint32_t v[256];
    uint32_t t[8][256];
    constexpr CrcTable() : v(), t() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            v[i] = c;
            t[0][i] = c;
        }
        // t[k] is derived from t[k - 1] and t[0], so t[0] has to be complete before this second
        // pass.
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
constexpr CrcTable kCrcTable;

}  // namespace

Sha1Digest sha1_digest(const void* data, uint64_t length) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t full = length / 64;
    for (uint64_t i = 0; i < full; ++i) sha1_block(h, p + i * 64);
    uint8_t tail[128] = {};
    uint64_t rest = length % 64;
    if (rest) std::memcpy(tail, p + full * 64, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8-byte length need 9 bytes: a rest of 55 still fits one block (55 + 9
    // = 64), a rest of 56 needs a second.
    size_t tail_len = rest < 56 ? 64 : 128;
    uint64_t bits = length * 8;
    // The bit count is stored big-endian, lowest byte last: 3 input bytes put 24 into the final
    // byte.
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
    sha1_block(h, tail);
    if (tail_len == 128) sha1_block(h, tail + 64);
    Sha1Digest out{};
    for (int i = 0; i < 5; ++i) {
        out[i * 4] = uint8_t(h[i] >> 24);
        out[i * 4 + 1] = uint8_t(h[i] >> 16);
        out[i * 4 + 2] = uint8_t(h[i] >> 8);
        out[i * 4 + 3] = uint8_t(h[i]);
    }
    return out;
}

std::string sha1_hex(const Sha1Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string s(40, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        s[i * 2] = kHex[digest[i] >> 4];
        s[i * 2 + 1] = kHex[digest[i] & 15];
    }
    return s;
}

uint32_t crc32(const void* data, uint64_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t i = 0;
    const auto& t = kCrcTable.t;
    for (; i + 8 <= length; i += 8) {
        // Only the first four bytes meet the running register. Shifts assemble them, so neither
        // host byte order nor alignment matters.
        const uint32_t lo = crc ^ (uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[i + 4]] ^
              t[2][p[i + 5]] ^ t[1][p[i + 6]] ^ t[0][p[i + 7]];
    }
    for (; i < length; ++i) crc = (crc >> 8) ^ kCrcTable.v[(crc ^ p[i]) & 0xFF];
    return ~crc;
}

}  // namespace gba
