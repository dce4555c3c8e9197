// Digests of whole images. Whole 64-byte blocks are compressed straight from the caller's
// buffer; only the final partial block is copied. On x86-64 processors with the SHA extensions
// the block functions use them (chosen once at first use); everywhere else the portable forms.
#include "model/checksums.h"

#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Settles only what is compiled. Whether the processor can run these forms is asked at run time by
// cpu_has_sha_ni.
#define VANTOR_HAVE_SHA_NI 1
#endif

namespace vantor::launcher {
namespace {

// ---- CRC-32 ----------------------------------------------------------------------------------
// Table 0 is the classic byte table; tables 1-7 let eight bytes be folded per step (same result
// as one byte at a time).
uint32_t g_crc_tables[8][256];
// Lets several threads ask for their first CRC at once: one builds the tables, the others wait.
std::once_flag g_crc_once;

// Table t gives the effect of a byte followed by t zero bytes. Each entry comes from table t - 1
// by pushing one more zero byte through table 0, so table 0 must be complete first. Entry 1, for
// example, is 0x77073096 in table 0 and 0x191B3141 in table 1.
void build_crc_tables() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // The polynomial is in its bit-reversed form, so bits leave at the low end.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        g_crc_tables[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (int t = 1; t < 8; ++t) {
            uint32_t prev = g_crc_tables[t - 1][i];
            g_crc_tables[t][i] = (prev >> 8) ^ g_crc_tables[0][prev & 0xFF];
        }
    }
}

uint32_t load_le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian hosts only (x86-64, aarch64)
}
uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// For both rotations n must be 1 to 31; 0 would shift a 32-bit value by 32, which is undefined.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
uint32_t rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// ---- SHA-256 ---------------------------------------------------------------------------------
constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Updates h in place over count consecutive blocks. The signature matches sha256_block_ni, so
// sha256_digest can hold either in one function pointer.
void sha256_block_portable(uint32_t h[8], const uint8_t* blocks, uint64_t count) {
    for (; count; --count, blocks += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + i * 4);
        // Stretches the 16 message words to 64, each built from words 16, 15, 7 and 2 places back,
        // so the loop must run upwards.
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            uint32_t ch = (e & f) ^ (~e & g);
            uint32_t t1 = hh + s1 + ch + kSha256K[i] + w[i];
            uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            uint32_t t2 = s0 + maj;
            // Each variable takes its neighbour's old value, so the moves must run from hh down to
            // a.
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding to the old state, not replacing it, chains this block to those before it.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

// ---- SHA-1 -----------------------------------------------------------------------------------
void sha1_block_portable(uint32_t h[5], const uint8_t* blocks, uint64_t count) {
    for (; count; --count, blocks += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + i * 4);
        // Each word draws on the ones 3, 8, 14 and 16 places back, rotated by one bit.
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                // Picks c where b has a 1 bit and d where it has a 0, without needing ~b.
                f = d ^ (b & (c ^ d));
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                // The majority of b, c and d, bit by bit.
                f = (b & c) | (d & (b | c));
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
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

#if defined(VANTOR_HAVE_SHA_NI)
// The target attribute permits these instructions in this function alone, so the rest of the
// program still runs on processors without them. Call it only after cpu_has_sha_ni has said yes.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_block_ni(uint32_t h[8], const uint8_t* blocks,
                                                                   uint64_t count) {
    // Reverses the bytes inside each 32-bit word, the vector counterpart of load_be32.
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4]));
    // The round instruction wants the state packed as ABEF and CDGH, not as a-d and e-h; these
    // four steps repack it once for the whole run of blocks.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; count; --count, blocks += 64) {
        const __m128i abef = state0, cdgh = state1;
        __m128i w[4];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            __m128i m;
            if (i < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + i * 16)), mask);
            } else {
                // w is a ring of the last four vectors: w[i & 3] is the oldest and is about to be
                // overwritten, w[(i + 3) & 3] the newest. At i = 4 those are w[0] and w[3].
                m = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                // Straddles the two newest vectors to fetch the words seven places back.
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(i + 3) & 3]);
            }
            w[i & 3] = m;
            __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kSha256K[i * 4]));
            __m128i msg = _mm_add_epi32(m, k);
            // Each instruction does two rounds from the low half of msg. The shuffle brings the
            // upper half down for the next two, and state0 and state1 trade roles, so no swap is
            // needed.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    // Undoes the repacking, so h again holds a to h in order.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}

// The instruction takes its round function as an immediate, so F must be a compile-time constant.
template <int F>
__attribute__((target("sha,sse4.1,ssse3"))) inline __m128i sha1_rounds(__m128i abcd, __m128i e) {
    return _mm_sha1rnds4_epu32(abcd, e, F);
}

__attribute__((target("sha,sse4.1,ssse3"))) void sha1_block_ni(uint32_t h[5], const uint8_t* blocks,
                                                                 uint64_t count) {
    // Reverses all 16 bytes, which both swaps each word to big-endian and puts the first word in
    // the top lane.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    // The e value lives in the top lane, where the SHA-1 instructions look for it.
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
    for (; count; --count, blocks += 64) {
        const __m128i abcd_save = abcd, e_save = e0;
        __m128i w[4];
        __m128i prev = abcd;
#pragma GCC unroll 20
        for (int i = 0; i < 20; ++i) {
            __m128i m;
            if (i < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + i * 16)), mask);
            } else {
                // The same ring as in SHA-256: msg1 joins the words 16 and 14 back, the xor adds
                // those 8 back, and msg2 adds those 3 back and rotates.
                m = _mm_sha1msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                m = _mm_xor_si128(m, w[(i + 2) & 3]);
                m = _mm_sha1msg2_epu32(m, w[(i + 3) & 3]);
            }
            w[i & 3] = m;
            // After four rounds the new e is the a from before them, rotated by 30. sha1nexte
            // works that out from prev, so only the first group adds the stored e directly.
            __m128i e = i == 0 ? _mm_add_epi32(e0, m) : _mm_sha1nexte_epu32(prev, m);
            prev = abcd;
            // Each i covers four rounds, so i / 5 changes every 20: i = 5 starts at round 20.
            switch (i / 5) {
                case 0: abcd = sha1_rounds<0>(abcd, e); break;
                case 1: abcd = sha1_rounds<1>(abcd, e); break;
                case 2: abcd = sha1_rounds<2>(abcd, e); break;
                default: abcd = sha1_rounds<3>(abcd, e); break;
            }
        }
        // One instruction finishes the last rotation and adds the block's starting e.
        e0 = _mm_sha1nexte_epu32(prev, e_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), abcd);
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

// Asks CPUID leaf 7 for SHA and leaf 1 for SSE4.1 and SSSE3, as the block functions use all three.
// The answer is kept in a static that is initialised once, even across threads.
bool cpu_has_sha_ni() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        bool sha = (b >> 29) & 1;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        bool sse41 = (c >> 19) & 1, ssse3 = (c >> 9) & 1;
        return sha && sse41 && ssse3;
    }();
    return has;
}
#endif

// The whole-buffer digest frame: blocks in place, then the padded tail (one or two blocks).
template <int Words, typename BlockFn>
void digest(const uint8_t* data, uint64_t length, uint32_t* h, BlockFn block) {
    uint64_t full = length / 64;
    if (full) block(h, data, full);
    uint8_t tail[128] = {};
    uint64_t rest = length % 64;
    // With length 0 neither this copy nor the block call above runs, so data is never read and may
    // be null.
    if (rest) std::memcpy(tail, data + full * 64, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the eight length bytes need nine bytes after the rest. 55 left over just
    // fit in one block (55 + 9 = 64); 56 need a second.
    uint64_t tail_len = rest < 56 ? 64 : 128;
    uint64_t bits = length * 8;
    // The length goes in big-endian at the very end: 3 bytes are 24 bits, so the last byte is 0x18
    // and the seven before it are 0.
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
    block(h, tail, tail_len / 64);
    (void)Words;
}

}  // namespace

// Starts from all ones and inverts at the end. The text "123456789" gives 0xCBF43926, a handy
// check after any change here.
uint32_t crc32_compute(const uint8_t* data, uint64_t length) {
    std::call_once(g_crc_once, build_crc_tables);
    if (length == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    const uint8_t* p = data;
    while (length >= 8) {
        // The running CRC is mixed into the first four bytes. The first byte has seven more behind
        // it and so uses table 7; the last uses table 0.
        uint32_t lo = load_le32(p) ^ crc;
        uint32_t hi = load_le32(p + 4);
        crc = g_crc_tables[7][lo & 0xFF] ^ g_crc_tables[6][(lo >> 8) & 0xFF] ^ g_crc_tables[5][(lo >> 16) & 0xFF] ^
              g_crc_tables[4][lo >> 24] ^ g_crc_tables[3][hi & 0xFF] ^ g_crc_tables[2][(hi >> 8) & 0xFF] ^
              g_crc_tables[1][(hi >> 16) & 0xFF] ^ g_crc_tables[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ g_crc_tables[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}

void sha256_digest(const uint8_t* data, uint64_t length, uint8_t out[32]) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto block = sha256_block_portable;
#if defined(VANTOR_HAVE_SHA_NI)
    if (cpu_has_sha_ni()) block = sha256_block_ni;
#endif
    digest<8>(data, length, h, block);
    // Shifts write each word high byte first, whatever the host's byte order.
    for (int i = 0; i < 8; ++i) {
        out[i * 4] = uint8_t(h[i] >> 24);
        out[i * 4 + 1] = uint8_t(h[i] >> 16);
        out[i * 4 + 2] = uint8_t(h[i] >> 8);
        out[i * 4 + 3] = uint8_t(h[i]);
    }
}

void sha1_digest(const uint8_t* data, uint64_t length, uint8_t out[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    auto block = sha1_block_portable;
#if defined(VANTOR_HAVE_SHA_NI)
    if (cpu_has_sha_ni()) block = sha1_block_ni;
#endif
    digest<5>(data, length, h, block);
    for (int i = 0; i < 5; ++i) {
        out[i * 4] = uint8_t(h[i] >> 24);
        out[i * 4 + 1] = uint8_t(h[i] >> 16);
        out[i * 4 + 2] = uint8_t(h[i] >> 8);
        out[i * 4 + 3] = uint8_t(h[i]);
    }
}

void sha1_to_hex(const uint8_t digest_bytes[20], char out[41]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        out[i * 2] = kHex[digest_bytes[i] >> 4];
        out[i * 2 + 1] = kHex[digest_bytes[i] & 15];
    }
    out[40] = 0;
}

// For the tests: the portable forms, whatever the processor offers.
void sha1_digest_portable(const uint8_t* data, uint64_t length, uint8_t out[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    digest<5>(data, length, h, sha1_block_portable);
    // Byte i sits in word i / 4, high byte first: i = 5 takes h[1] shifted right by 16.
    for (int i = 0; i < 20; ++i) out[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
}
void sha256_digest_portable(const uint8_t* data, uint64_t length, uint8_t out[32]) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    digest<8>(data, length, h, sha256_block_portable);
    for (int i = 0; i < 32; ++i) out[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
}

}  // namespace vantor::launcher
