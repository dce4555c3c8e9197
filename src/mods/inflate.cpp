/*
 * Decodes raw DEFLATE streams whose unpacked size is known beforehand, with two decoders kept to
 * the same rules: a plain bit-by-bit one and a faster one built on a wide bit buffer and lookup
 * tables. Both read blocks in a loop, turn code lengths into canonical Huffman tables through
 * inflate_build_table, and expand literals and back-references until the final block. Output may
 * not exceed the declared size and has to equal it at the end; malformed or short input gives
 * false. The decoders share the constant tables, the fixed code lengths and the dynamic-header
 * parser, so a change there affects both.
 */
#include "mods/inflate.h"

#include <cstring>

namespace {

// RFC 1951 section 3.2.5.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Pairs with kLengthBase by index: symbol 266 is entry 9, base 13 with 1 extra bit, so it covers
// lengths 13 and 14.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Section 3.2.7.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Symbols 286 and 287 take part in the code so that it is complete, although the decoders refuse
// them when they turn up as data.
std::vector<uint8_t> fixed_litlen_lengths() {
    std::vector<uint8_t> l(288);
    for (int i = 0; i < 144; ++i) l[i] = 8;
    for (int i = 144; i < 256; ++i) l[i] = 9;
    for (int i = 256; i < 280; ++i) l[i] = 7;
    for (int i = 280; i < 288; ++i) l[i] = 8;
    return l;
}

// ---------------------------------------------------------------------------------------------
// Reference decoder: one bit at a time.

bool take_bits(InflateBitReader& in, int n, uint32_t& value) {
    // Bits are consumed from the low end, so each new byte goes above those still waiting. Bytes
    // are loaded only as needed, which leaves fewer than 8 bits over after a successful call.
    while (in.count < n) {
        if (in.next >= in.end) return false;
        in.buffer |= static_cast<uint64_t>(*in.next++) << in.count;
        in.count += 8;
    }
    value = n ? static_cast<uint32_t>(in.buffer & ((uint64_t{1} << n) - 1)) : 0;
    in.buffer >>= n;
    in.count -= n;
    return true;
}

// Reads the code lengths of a dynamic block into the two length lists.
template <typename DecodeFn>
bool read_dynamic_lengths(uint32_t hlit, uint32_t hdist, const std::vector<uint8_t>& cl_lengths, DecodeFn&& decode_cl,
                          std::vector<uint8_t>& litlen, std::vector<uint8_t>& dist, bool& ok_cl_table) {
    (void)cl_lengths;
    (void)ok_cl_table;
    // Both lists are coded as one sequence of at most 320 lengths, so a repeat may start in the
    // literal part and run on into the distance part.
    const uint32_t total = hlit + 257 + hdist + 1;
    std::vector<uint8_t> lengths;
    lengths.reserve(total);
    while (lengths.size() < total) {
        uint16_t sym = 0;
        uint32_t extra = 0;
        if (!decode_cl(sym)) return false;
        if (sym <= 15) {
            lengths.push_back(static_cast<uint8_t>(sym));
            continue;
        }
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (sym == 16) {
            if (lengths.empty()) return false;
            if (!decode_cl.bits(2, extra)) return false;
            repeat = 3 + extra;
            value = lengths.back();
        } else if (sym == 17) {
            if (!decode_cl.bits(3, extra)) return false;
            repeat = 3 + extra;
        } else if (sym == 18) {
            if (!decode_cl.bits(7, extra)) return false;
            repeat = 11 + extra;
        } else {
            return false;
        }
        if (lengths.size() + repeat > total) return false;
        lengths.insert(lengths.end(), repeat, value);
    }
    litlen.assign(lengths.begin(), lengths.begin() + hlit + 257);
    dist.assign(lengths.begin() + hlit + 257, lengths.end());
    return true;
}

}  // namespace

// Builds a canonical table: count holds how many codes have each length, and symbols lists the
// used symbols by length, then by value. Lengths 2, 1, 3, 3 for symbols 0 to 3 give the order 1,
// 0, 2, 3. A list that is empty or all zero is refused.
bool inflate_build_table(const std::vector<uint8_t>& lengths, HuffmanTable& table) {
    std::memset(table.count, 0, sizeof table.count);
    table.symbols.clear();
    for (uint8_t l : lengths) {
        if (l > 15) return false;
        table.count[l]++;
    }
    if (lengths.empty() || table.count[0] == lengths.size()) return false;
    // left is the number of unassigned codes at the current length. Three codes of length 1 give 2
    // - 3 = -1, more than the bits can tell apart, and fail. A positive remainder is accepted, so
    // an incomplete code builds and its unused patterns fail during decoding.
    int32_t left = 1;
    for (int l = 1; l <= 15; ++l) {
        left = left * 2 - table.count[l];
        if (left < 0) return false;
    }
    uint16_t offs[16] = {};
    for (int l = 1; l < 15; ++l) offs[l + 1] = static_cast<uint16_t>(offs[l] + table.count[l]);
    table.symbols.assign(lengths.size() - table.count[0], 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) table.symbols[offs[lengths[s]]++] = static_cast<uint16_t>(s);
    return true;
}

// Walks the lengths, keeping first as the lowest code of the current length and index as the
// position of its symbol. With the table from lengths 2, 1, 3, 3, the bits 1, 1, 0 miss at lengths
// 1 and 2; at length 3 code and first are both 6 and index is 2, which yields symbol 2. Code bits
// arrive most significant first, unlike the extra-bit fields.
bool inflate_decode_symbol(InflateBitReader& in, const HuffmanTable& table, uint16_t& symbol) {
    int32_t code = 0, first = 0, index = 0;
    for (int l = 1; l <= 15; ++l) {
        uint32_t bit = 0;
        if (!take_bits(in, 1, bit)) return false;
        code |= static_cast<int32_t>(bit);
        const int32_t count = table.count[l];
        if (code - first < count) {
            const size_t slot = static_cast<size_t>(index + (code - first));
            if (slot >= table.symbols.size()) return false;
            symbol = table.symbols[slot];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return false;
}

// A failure at any point empties out, so the caller does not see partial output.
bool inflate_entry_reference(const uint8_t* data, size_t size, uint32_t declared, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(declared);
    InflateBitReader in{data, data + size, 0, 0};
    auto fail = [&out]() {
        out.clear();
        return false;
    };
    for (;;) {
        uint32_t bfinal = 0, btype = 0;
        if (!take_bits(in, 1, bfinal) || !take_bits(in, 2, btype)) return fail();
        if (btype == 3) return fail();
        if (btype == 0) {
            uint32_t drop = 0, len = 0, nlen = 0;
            // The length fields of a stored block start on a byte boundary, so the leftover bits
            // of the current byte are dropped.
            if (!take_bits(in, in.count % 8, drop)) return fail();
            if (!take_bits(in, 16, len) || !take_bits(in, 16, nlen)) return fail();
            if (nlen != (len ^ 0xFFFFu)) return fail();
            if (out.size() + len > declared) return fail();
            for (uint32_t i = 0; i < len; ++i) {
                uint32_t byte = 0;
                if (!take_bits(in, 8, byte)) return fail();
                out.push_back(static_cast<uint8_t>(byte));
            }
        } else {
            HuffmanTable litlen, dist;
            if (btype == 1) {
                if (!inflate_build_table(fixed_litlen_lengths(), litlen)) return fail();
                if (!inflate_build_table(std::vector<uint8_t>(32, 5), dist)) return fail();
            } else {
                uint32_t hlit = 0, hdist = 0, hclen = 0;
                if (!take_bits(in, 5, hlit) || !take_bits(in, 5, hdist) || !take_bits(in, 4, hclen)) return fail();
                std::vector<uint8_t> cl(19, 0);
                for (uint32_t i = 0; i < hclen + 4; ++i) {
                    uint32_t v = 0;
                    if (!take_bits(in, 3, v)) return fail();
                    cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
                }
                HuffmanTable cl_table;
                if (!inflate_build_table(cl, cl_table)) return fail();
                // Wraps the reader and table in the call interface read_dynamic_lengths expects,
                // so that one template serves both decoders.
                struct {
                    InflateBitReader& in;
                    HuffmanTable& t;
                    bool operator()(uint16_t& s) { return inflate_decode_symbol(in, t, s); }
                    bool bits(int n, uint32_t& v) { return take_bits(in, n, v); }
                } decode{in, cl_table};
                std::vector<uint8_t> ll, dl;
                bool unused = true;
                if (!read_dynamic_lengths(hlit, hdist, cl, decode, ll, dl, unused)) return fail();
                if (!inflate_build_table(ll, litlen) || !inflate_build_table(dl, dist)) return fail();
            }
            for (;;) {
                uint16_t sym = 0;
                if (!inflate_decode_symbol(in, litlen, sym)) return fail();
                if (sym < 256) {
                    if (out.size() >= declared) return fail();
                    out.push_back(static_cast<uint8_t>(sym));
                } else if (sym == 256) {
                    break;
                } else if (sym <= 285) {
                    uint32_t extra = 0;
                    if (!take_bits(in, kLengthExtra[sym - 257], extra)) return fail();
                    const uint32_t length = kLengthBase[sym - 257] + extra;
                    uint16_t dsym = 0;
                    if (!inflate_decode_symbol(in, dist, dsym) || dsym > 29) return fail();
                    if (!take_bits(in, kDistExtra[dsym], extra)) return fail();
                    const uint32_t distance = kDistBase[dsym] + extra;
                    // A reference may reach back only into bytes already written, since there is
                    // no earlier window.
                    if (distance == 0 || distance > out.size()) return fail();
                    if (out.size() + length > declared) return fail();
                    // Byte by byte, since the source may include bytes this loop has just added:
                    // distance 1 and length 5 repeat the last byte five times.
                    for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
                } else {
                    return fail();
                }
            }
        }
        if (bfinal) {
            if (out.size() != declared) return fail();
            return true;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Fast decoder: a 64-bit bit buffer refilled a byte at a time, a first-level lookup table of
// kFastBits bits per code, and the canonical walk for longer codes. It applies exactly the rules
// of the reference decoder; the fuzz target compares the two.

namespace {

// Gives each lookup table 1024 entries; codes of 11 to 15 bits miss it and take the slower walk.
constexpr int kFastBits = 10;

struct FastTable {
    // Entry: bits 0..3 code length (0 = not resolved here), bits 4..15 symbol.
    uint16_t fast[1u << kFastBits];
    HuffmanTable canon;
};

// Canonical codes are numbered with their first bit as the most significant, while the buffer
// holds the first bit lowest. Reversing makes a code usable as an index: 110 becomes 011.
uint32_t reverse_bits(uint32_t v, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

bool build_fast(const std::vector<uint8_t>& lengths, FastTable& t) {
    if (!inflate_build_table(lengths, t.canon)) return false;
    std::memset(t.fast, 0, sizeof t.fast);
    uint32_t code = 0;
    size_t index = 0;
    for (int l = 1; l <= 15; ++l) {
        // Counts through the codes in the order of canon.symbols, so code and index have to
        // advance even for codes too long for the table.
        for (int k = 0; k < t.canon.count[l]; ++k, ++code, ++index) {
            if (l > kFastBits) continue;
            const uint32_t rev = reverse_bits(code, l);
            const uint16_t entry = static_cast<uint16_t>(t.canon.symbols[index] << 4 | l);
            // The index bits above a short code may hold whatever follows it, so each combination
            // gets the entry. Code 110 reverses to 3 and fills 3, 11, 19 and so on, 128 slots in
            // all.
            for (uint32_t fill = rev; fill < (1u << kFastBits); fill += 1u << l) t.fast[fill] = entry;
        }
        code <<= 1;
    }
    return true;
}

struct FastReader {
    const uint8_t* next;
    const uint8_t* end;
    uint64_t buffer = 0;
    int count = 0;

    void refill() {
        // Stopping above 56 bits keeps a new byte from being shifted past bit 63. At the end of
        // the input the loop just stops, leaving count short for the callers to test.
        while (count <= 56 && next < end) {
            buffer |= static_cast<uint64_t>(*next++) << count;
            count += 8;
        }
    }
    bool bits(int n, uint32_t& v) {
        if (count < n) {
            refill();
            if (count < n) return false;
        }
        v = static_cast<uint32_t>(buffer & ((uint64_t{1} << n) - 1));
        buffer >>= n;
        count -= n;
        return true;
    }
    bool decode(const FastTable& t, uint16_t& sym) {
        // 15 bits is the longest code, so after this a shortage means the input has run out.
        if (count < 15) refill();
        const uint16_t e = t.fast[buffer & ((1u << kFastBits) - 1)];
        const int len = e & 15;
        if (len) {
            if (len > count) return false;  // the code needs bits past the end of the input
            sym = e >> 4;
            buffer >>= len;
            count -= len;
            return true;
        }
        // Longer code (or an unused pattern): the canonical walk over the buffered bits.
        int32_t code = 0, first = 0, index = 0;
        for (int l = 1; l <= 15; ++l) {
            if (l > count) return false;
            code |= static_cast<int32_t>((buffer >> (l - 1)) & 1);
            const int32_t c = t.canon.count[l];
            if (code - first < c) {
                const size_t slot = static_cast<size_t>(index + (code - first));
                if (slot >= t.canon.symbols.size()) return false;
                sym = t.canon.symbols[slot];
                buffer >>= l;
                count -= l;
                return true;
            }
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        return false;
    }
};

}  // namespace

// Sizes the output first, because inflate_into writes through a raw pointer and cannot grow it; a
// failure then discards the partial bytes.
bool inflate_entry(const uint8_t* data, size_t size, uint32_t declared, std::vector<uint8_t>& out) {
    out.clear();
    out.resize(declared);
    if (inflate_into(data, size, out.data(), declared)) return true;
    out.clear();
    return false;
}

// base has to provide declared bytes. Each write is checked against declared beforehand, but a
// failure can leave part of the buffer filled.
bool inflate_into(const uint8_t* data, size_t size, uint8_t* const base, uint32_t declared) {
    size_t pos = 0;
    FastReader in{data, data + size};
    auto fail = []() { return false; };
    static const std::vector<uint8_t> kFixedLit = fixed_litlen_lengths();
    static const std::vector<uint8_t> kFixedDist(32, 5);
    FastTable litlen, dist;
    for (;;) {
        uint32_t bfinal = 0, btype = 0;
        if (!in.bits(1, bfinal) || !in.bits(2, btype)) return fail();
        if (btype == 3) return fail();
        if (btype == 0) {
            uint32_t drop = 0, len = 0, nlen = 0;
            if (!in.bits(in.count % 8, drop)) return fail();
            if (!in.bits(16, len) || !in.bits(16, nlen)) return fail();
            if (nlen != (len ^ 0xFFFFu)) return fail();
            if (pos + len > declared) return fail();
            uint32_t left = len;
            // The reader may have loaded bytes of this block ahead of time, so these go out first.
            // With 3 bytes buffered and len 10, three come from the buffer and the other 7
            // straight from the input. If any are left, the buffer is empty, because the earlier
            // drop made count a multiple of 8.
            while (left && in.count >= 8) {
                base[pos++] = static_cast<uint8_t>(in.buffer);
                in.buffer >>= 8;
                in.count -= 8;
                --left;
            }
            if (static_cast<size_t>(in.end - in.next) < left) return fail();
            if (left) std::memcpy(base + pos, in.next, left);
            pos += left;
            in.next += left;
        } else {
            if (btype == 1) {
                if (!build_fast(kFixedLit, litlen) || !build_fast(kFixedDist, dist)) return fail();
            } else {
                uint32_t hlit = 0, hdist = 0, hclen = 0;
                if (!in.bits(5, hlit) || !in.bits(5, hdist) || !in.bits(4, hclen)) return fail();
                std::vector<uint8_t> cl(19, 0);
                for (uint32_t i = 0; i < hclen + 4; ++i) {
                    uint32_t v = 0;
                    if (!in.bits(3, v)) return fail();
                    cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
                }
                FastTable cl_table;
                if (!build_fast(cl, cl_table)) return fail();
                struct {
                    FastReader& in;
                    FastTable& t;
                    bool operator()(uint16_t& s) { return in.decode(t, s); }
                    bool bits(int n, uint32_t& v) { return in.bits(n, v); }
                } decode{in, cl_table};
                std::vector<uint8_t> ll, dl;
                bool unused = true;
                if (!read_dynamic_lengths(hlit, hdist, cl, decode, ll, dl, unused)) return fail();
                if (!build_fast(ll, litlen) || !build_fast(dl, dist)) return fail();
            }
            for (;;) {
                uint16_t sym = 0;
                if (!in.decode(litlen, sym)) return fail();
                if (sym < 256) {
                    if (pos >= declared) return fail();
                    base[pos++] = static_cast<uint8_t>(sym);
                } else if (sym == 256) {
                    break;
                } else if (sym <= 285) {
                    uint32_t extra = 0;
                    if (!in.bits(kLengthExtra[sym - 257], extra)) return fail();
                    const uint32_t length = kLengthBase[sym - 257] + extra;
                    uint16_t dsym = 0;
                    if (!in.decode(dist, dsym) || dsym > 29) return fail();
                    if (!in.bits(kDistExtra[dsym], extra)) return fail();
                    const uint32_t distance = kDistBase[dsym] + extra;
                    if (distance > pos) return fail();
                    if (pos + length > declared) return fail();
                    uint8_t* dst = base + pos;
                    const uint8_t* src = dst - distance;
                    // memcpy needs separate ranges, which holds when the source ends at or before
                    // dst. A closer source overlaps, and the forward byte loop lets fresh bytes be
                    // read again, so distance 2 and length 6 repeat a pair three times.
                    if (distance >= length) {
                        std::memcpy(dst, src, length);
                    } else {
                        for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
                    }
                    pos += length;
                } else {
                    return fail();
                }
            }
        }
        // The final block ends the decode even if input remains; whatever follows it is not
        // treated as data.
        if (bfinal) {
            if (pos != declared) return fail();
            return true;
        }
    }
}
