// Hand-built DEFLATE streams for the decoder tests: a bit writer and canonical-code emitter,
// so a test states a block's code lengths and symbols and gets the exact bits of RFC 1951.
#pragma once

#include <cstdint>
#include <vector>

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int n = 0;
    void bits(uint32_t v, int count) {  // least significant bit first
        for (int i = 0; i < count; ++i) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) flush_byte();
        }
    }
    void code(uint32_t c, int len) {  // Huffman codes go most significant bit first
        for (int i = len - 1; i >= 0; --i) bits((c >> i) & 1u, 1);
    }
    void flush_byte() {
        bytes.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n = 0;
    }
    std::vector<uint8_t> finish() {
        if (n) flush_byte();
        return bytes;
    }
};

// Canonical codes of RFC 1951 section 3.2.2.
inline std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t l : lengths) count[l]++;
    count[0] = 0;
    uint32_t code = 0;
    for (int b = 1; b < 16; ++b) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// A dynamic block header for the given literal/length and distance lengths. The code-length
// code gives all 19 symbols length 5 (an incomplete but valid code), and every length is sent
// as its own symbol, so the header is plain to read. `cl_override` lists raw code-length
// symbols to send instead of the lengths (for repeat-code tests).
struct DynamicBlock {
    std::vector<uint8_t> litlen, dist;
    std::vector<uint32_t> lit_codes, dist_codes;
    void header(BitWriter& w, bool final, const std::vector<std::pair<uint8_t, uint8_t>>* cl_override = nullptr) {
        w.bits(final ? 1 : 0, 1);
        w.bits(2, 2);
        w.bits(static_cast<uint32_t>(litlen.size() - 257), 5);
        w.bits(static_cast<uint32_t>(dist.size() - 1), 5);
        // Code-length code: with repeat codes in use, all 19 symbols of length 5 (incomplete);
        // otherwise symbols 0..15 of length 4 (complete, as zlib requires).
        const int cl_len = cl_override ? 5 : 4;
        static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        w.bits(15, 4);  // HCLEN + 4 = 19
        for (int i = 0; i < 19; ++i) w.bits(cl_override || kOrder[i] < 16 ? static_cast<uint32_t>(cl_len) : 0, 3);
        if (cl_override) {
            for (auto [sym, extra] : *cl_override) {
                w.code(sym, 5);
                if (sym == 16) w.bits(extra, 2);
                if (sym == 17) w.bits(extra, 3);
                if (sym == 18) w.bits(extra, 7);
            }
        } else {
            for (uint8_t l : litlen) w.code(l, 4);
            for (uint8_t l : dist) w.code(l, 4);
        }
        lit_codes = canonical_codes(litlen);
        dist_codes = canonical_codes(dist);
    }
    void lit(BitWriter& w, uint32_t sym) { w.code(lit_codes[sym], litlen[sym]); }
    void distance_symbol(BitWriter& w, uint32_t sym) { w.code(dist_codes[sym], dist[sym]); }
};
