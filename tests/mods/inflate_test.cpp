#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include "deflate_writer.h"
#include "mods/inflate.h"

namespace {

std::vector<uint8_t> zlib_raw_deflate(const std::vector<uint8_t>& in, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's raw inflate: true when it decodes the whole stream to `out`.
bool zlib_raw_inflate(const std::vector<uint8_t>& in, size_t expect, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(expect + 64, 0);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

std::vector<uint8_t> corpus(const std::string& kind, size_t size) {
    std::vector<uint8_t> v(size);
    std::mt19937 rng(7);
    if (kind == "random") {
        for (auto& b : v) b = static_cast<uint8_t>(rng());
    } else if (kind == "text") {
        const std::string words[] = {"quillmoor ", "cartridge ", "the ", "palette ", "of ", "and ", "sprite\n"};
        size_t i = 0;
        while (i < size)
            for (char c : words[rng() % 7]) {
                if (i < size) v[i++] = static_cast<uint8_t>(c);
            }
    } else {  // runs: long repeats, short distances
        for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((i / 300) % 4);
    }
    return v;
}

// Both decoders must agree with each other on every stream.
bool decode_both(const std::vector<uint8_t>& stream, uint32_t declared, std::vector<uint8_t>& out) {
    std::vector<uint8_t> ref;
    const bool fast_ok = inflate_entry(stream.data(), stream.size(), declared, out);
    const bool ref_ok = inflate_entry_reference(stream.data(), stream.size(), declared, ref);
    EXPECT_EQ(fast_ok, ref_ok);
    if (fast_ok && ref_ok) {
        EXPECT_EQ(out, ref);
    }
    return fast_ok;
}

TEST(Inflate, MatchesZlibOnStoredFixedAndDynamicStreamsAtEveryLevel) {
    for (const char* kind : {"text", "random", "runs"}) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{70000}}) {
            const auto data = corpus(kind, size);
            for (int level = 0; level <= 9; ++level) {
                for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
                    const auto stream = zlib_raw_deflate(data, level, strategy);
                    std::vector<uint8_t> out;
                    ASSERT_TRUE(decode_both(stream, static_cast<uint32_t>(size), out))
                        << kind << " size " << size << " level " << level << " strategy " << strategy;
                    EXPECT_EQ(out, data);
                }
            }
        }
    }
}

TEST(Inflate, DeclaredSizeIsAHardBound) {
    const auto data = corpus("text", 5000);
    const auto stream = zlib_raw_deflate(data, 6, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out;
    EXPECT_FALSE(decode_both(stream, 4999, out));  // one byte beyond the declared size
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(decode_both(stream, 5001, out));  // ends one byte short
    // Truncated input: every proper prefix fails in both decoders (zlib agrees: no stream end).
    for (size_t cut : {size_t{0}, size_t{1}, stream.size() / 2, stream.size() - 1}) {
        std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(decode_both(part, 5000, out)) << cut;
        std::vector<uint8_t> z;
        EXPECT_FALSE(zlib_raw_inflate(part, 5000, z)) << cut;
    }
}

TEST(Inflate, HandBuiltStreams) {
    std::vector<uint8_t> out;
    {  // empty fixed block: declared 0 gives an empty output; no bytes at all fails
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.code(0, 7);  // end of block, fixed code 0000000
        EXPECT_TRUE(decode_both(w.finish(), 0, out));
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(decode_both({}, 0, out));
    }
    {  // stored: length 0, then a final stored block; bad NLEN fails
        BitWriter w;
        w.bits(0, 1);
        w.bits(0, 2);
        w.finish();
        std::vector<uint8_t> s = w.bytes;
        for (int b : {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x03, 0x00, 0xFC, 0xFF, int('a'), int('b'), int('c')}) s.push_back(static_cast<uint8_t>(b));
        EXPECT_TRUE(decode_both(s, 3, out));
        EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
        s[3] = 0xFE;  // NLEN of the first block no longer the complement
        EXPECT_FALSE(decode_both(s, 3, out));
        // Extra bytes after the final block are ignored.
        s[3] = 0xFF;
        s.push_back(0x55);
        EXPECT_TRUE(decode_both(s, 3, out));
    }
    {  // fixed: a literal, then distance 1 length 258 gives 259 equal bytes
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.code(0x30 + 'x', 8);  // literal 'x' (0..143: 00110000 + value)
        w.code(0xC5, 8);        // symbol 285 (280..287: 11000000 + (sym - 280)) = length 258
        w.code(0, 5);           // distance symbol 0 = distance 1
        w.code(0, 7);           // end of block
        EXPECT_TRUE(decode_both(w.finish(), 259, out));
        EXPECT_EQ(out, std::vector<uint8_t>(259, 'x'));
    }
    // A dynamic block: literals 'a'..'f', 256 and 257 of length 3 (a complete code).
    auto lit_lengths = [](size_t count) {
        std::vector<uint8_t> l(count, 0);
        for (int s : {int('a'), int('b'), int('c'), int('d'), int('e'), int('f'), 256, 257}) l[static_cast<size_t>(s)] = 3;
        return l;
    };
    {  // all distance lengths 0: RFC 1951 permits it, this decoder refuses (no used symbol)
        DynamicBlock b{lit_lengths(257 + 1), std::vector<uint8_t>(1, 0), {}, {}};
        BitWriter w;
        b.header(w, true);
        b.lit(w, 'a');
        b.lit(w, 256);
        const auto s = w.finish();
        EXPECT_FALSE(decode_both(s, 1, out));
        std::vector<uint8_t> z;
        EXPECT_TRUE(zlib_raw_inflate(s, 1, z));  // zlib accepts it
    }
    {  // a single distance code of length 1 (incomplete) is accepted
        DynamicBlock b{lit_lengths(258), {1}, {}, {}};
        BitWriter w;
        b.header(w, true);
        b.lit(w, 'a');
        b.lit(w, 257);  // length 3
        b.distance_symbol(w, 0);
        b.lit(w, 256);
        EXPECT_TRUE(decode_both(w.finish(), 4, out));
        EXPECT_EQ(std::string(out.begin(), out.end()), "aaaa");
    }
    {  // HLIT 31 (288 lengths) builds; symbol 286 fails only when decoded
        auto l = lit_lengths(288);
        l['e'] = l['f'] = 0;
        l[286] = 3;
        l[287] = 3;
        for (bool use286 : {false, true}) {
            DynamicBlock b{l, {1}, {}, {}};
            BitWriter w;
            b.header(w, true);
            b.lit(w, 'b');
            if (use286) b.lit(w, 286);
            b.lit(w, 256);
            EXPECT_EQ(decode_both(w.finish(), 1, out), !use286);
        }
    }
    {  // an incomplete literal code fails on its unused pattern: six codes of length 3 use 000..101
        auto l = lit_lengths(258);
        l['e'] = l['f'] = 0;
        DynamicBlock b{l, {1}, {}, {}};
        BitWriter w;
        b.header(w, true);
        b.lit(w, 'a');
        w.code(0x7FFF, 15);  // no code starts with 11
        EXPECT_FALSE(decode_both(w.finish(), 1, out));
    }
    {  // repeat code 16 as the first length fails; 18 running past the end fails
        DynamicBlock b{lit_lengths(258), {1}, {}, {}};
        const std::vector<std::pair<uint8_t, uint8_t>> first16 = {{16, 0}};
        BitWriter w;
        b.header(w, true, &first16);
        EXPECT_FALSE(decode_both(w.finish(), 1, out));
        const std::vector<std::pair<uint8_t, uint8_t>> past = {{18, 127}, {18, 127}, {18, 127}};  // 3 x 138 > 259
        BitWriter w2;
        b.header(w2, true, &past);
        EXPECT_FALSE(decode_both(w2.finish(), 1, out));
    }
    {  // BTYPE 3 fails; a distance beyond the output fails
        BitWriter w;
        w.bits(1, 1);
        w.bits(3, 2);
        EXPECT_FALSE(decode_both(w.finish(), 0, out));
        BitWriter w2;
        w2.bits(1, 1);
        w2.bits(1, 2);
        w2.code(0x30 + 'x', 8);
        w2.code(0x01, 7);  // symbol 257: length 3
        w2.code(1, 5);     // distance 2, only 1 byte produced
        w2.code(0, 7);
        EXPECT_FALSE(decode_both(w2.finish(), 4, out));
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define VANTOR_WATCH_PAST_THE_OUTPUT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTOR_WATCH_PAST_THE_OUTPUT 0
#endif
#endif
#ifndef VANTOR_WATCH_PAST_THE_OUTPUT
#define VANTOR_WATCH_PAST_THE_OUTPUT 1
#endif

// Both decoders on `stream`; the fast one also into a vector whose storage reaches past the
// declared size, filled with a pattern there: it writes into the output as sized to the declared
// size, and a match or stored block that would run past it must fail before it writes. (Under
// the address sanitizer the write itself is the failure.)
bool decode_watched(const std::vector<uint8_t>& stream, uint32_t declared, std::vector<uint8_t>& out) {
    const bool ok = decode_both(stream, declared, out);
#if VANTOR_WATCH_PAST_THE_OUTPUT
    constexpr uint32_t kSlack = 600;
    std::vector<uint8_t> watched(declared + kSlack, 0xEE);
    const uint8_t* storage = watched.data();
    inflate_entry(stream.data(), stream.size(), declared, watched);
    EXPECT_EQ(watched.data() == storage || watched.empty(), true);
    uint32_t touched = 0;
    for (uint32_t i = declared; i < declared + kSlack; ++i) touched += storage[i] != 0xEE;
    EXPECT_EQ(touched, 0u) << "bytes written past the declared size " << declared;
#endif
    return ok;
}

// A fixed block: the literals, then a match of `length_symbol` (257-264: lengths 3-10; 285:
// 258) at the distance of `distance_symbol` (0-3: distances 1-4), then the end of the block.
std::vector<uint8_t> fixed_match(const std::string& literals, uint32_t length_symbol, uint32_t distance_symbol,
                                 bool final_block = true, std::vector<uint8_t> before = {}) {
    BitWriter w;
    w.bytes = std::move(before);
    w.bits(final_block ? 1 : 0, 1);
    w.bits(1, 2);
    for (char c : literals) w.code(0x30 + uint8_t(c), 8);  // 0..143: 00110000 + value
    if (length_symbol <= 279) w.code(length_symbol - 256, 7);
    else w.code(0xC0 + (length_symbol - 280), 8);
    w.code(distance_symbol, 5);
    w.code(0, 7);
    return w.finish();
}

TEST(Inflate, MatchesAndStoredBlocksEndAtTheDeclaredSizeAndTheOutputsStart) {
    std::vector<uint8_t> out;
    // 'x' then length 258 at distance 1: 259 bytes.
    const auto long_match = fixed_match("x", 285, 0);
    EXPECT_TRUE(decode_watched(long_match, 259, out)) << "exactly to the declared size";
    EXPECT_EQ(out, std::vector<uint8_t>(259, 'x'));
    EXPECT_FALSE(decode_watched(long_match, 258, out)) << "one byte past the declared size";
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(decode_watched(long_match, 3, out)) << "far past the declared size";
    // "ab" then length 3 at distance 2 reaches back to the first byte; at distance 3, before it.
    EXPECT_TRUE(decode_watched(fixed_match("ab", 257, 1), 5, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "ababa");
    EXPECT_FALSE(decode_watched(fixed_match("ab", 257, 2), 5, out)) << "one byte before the output";
    EXPECT_FALSE(decode_watched(fixed_match("", 257, 0), 3, out)) << "a match with no output yet";
    // A stored block of five bytes.
    BitWriter w;
    w.bits(1, 1);
    w.bits(0, 2);
    std::vector<uint8_t> stored = w.finish();
    for (int b : {0x05, 0x00, 0xFA, 0xFF, int('h'), int('e'), int('l'), int('l'), int('o')}) stored.push_back(uint8_t(b));
    EXPECT_TRUE(decode_watched(stored, 5, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
    EXPECT_FALSE(decode_watched(stored, 4, out)) << "a stored block one byte past";
    EXPECT_FALSE(decode_watched(stored, 0, out));
    // A stored block "abc" (not final), then a fixed block copying it at distance 3: the match
    // reaches back across the block boundary to the output's first byte.
    BitWriter first;
    first.bits(0, 1);
    first.bits(0, 2);
    std::vector<uint8_t> two = first.finish();
    for (int b : {0x03, 0x00, 0xFC, 0xFF, int('a'), int('b'), int('c')}) two.push_back(uint8_t(b));
    const auto across = fixed_match("", 257, 2, true, two);
    EXPECT_TRUE(decode_watched(across, 6, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcabc");
    EXPECT_FALSE(decode_watched(across, 5, out));
    EXPECT_FALSE(decode_watched(fixed_match("", 257, 3, true, two), 6, out)) << "distance 4 after 3 bytes";
}

// Fixed-code pieces (RFC 1951 3.2.6): literals 0..143 are 8 bits from 0x30, length symbols
// 256..279 are 7 bits from 0, distances 5 bits; extra bits follow least significant first.
void put_fixed_header(BitWriter& w, bool final) {
    w.bits(final ? 1 : 0, 1);
    w.bits(1, 2);
}
void put_fixed_literal(BitWriter& w, char c) { w.code(0x30u + static_cast<uint8_t>(c), 8); }
void put_fixed_match(BitWriter& w, uint32_t length_symbol, uint32_t distance_symbol, uint32_t extra = 0, int extra_bits = 0) {
    w.code(length_symbol - 256, 7);
    w.code(distance_symbol, 5);
    w.bits(extra, extra_bits);
}
void put_fixed_end(BitWriter& w) { w.code(0, 7); }
void put_stored_block(BitWriter& w, bool final, const std::vector<uint8_t>& data) {
    w.bits(final ? 1 : 0, 1);
    w.bits(0, 2);
    if (w.n) w.flush_byte();
    const auto len = static_cast<uint32_t>(data.size());
    w.bits(len, 16);
    w.bits(len ^ 0xFFFFu, 16);
    for (uint8_t b : data) w.bits(b, 8);
}

// Decodes into a buffer with a guard band past the declared size (longer than any overrun the
// streams below can make): whatever the stream says, the band must come back untouched, and both
// decoders must give the same verdict.
bool decode_guarded(const std::vector<uint8_t>& stream, uint32_t declared, std::vector<uint8_t>& out) {
    constexpr size_t kGuard = 4096;
    constexpr uint8_t kMark = 0xA5;
    std::vector<uint8_t> buffer(declared + kGuard, kMark);
    const bool ok = inflate_into(stream.data(), stream.size(), buffer.data(), declared);
    for (size_t i = declared; i < buffer.size(); ++i) {
        if (buffer[i] != kMark) {
            // Stop here: the decoders writing into vectors of the declared size would corrupt the heap.
            ADD_FAILURE() << "byte " << i - declared << " past the declared size " << declared << " was written";
            out.clear();
            return ok;
        }
    }
    std::vector<uint8_t> both;
    EXPECT_EQ(decode_both(stream, declared, both), ok);
    out.assign(buffer.begin(), buffer.begin() + (ok ? declared : 0));
    if (ok) {
        EXPECT_EQ(out, both);
    }
    return ok;
}

// Matches and stored blocks that end exactly at the declared size, run one or many bytes past
// it, reach exactly back to the first byte, reach one byte before it, and span the whole
// 32 KiB window.
TEST(Inflate, MatchesAndStoredBlocksAtTheirBounds) {
    std::vector<uint8_t> out;
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    {  // "abcd" then length 4 distance 4 (a copy with no overlap): 8 bytes
        BitWriter w;
        put_fixed_header(w, true);
        for (char c : std::string("abcd")) put_fixed_literal(w, c);
        put_fixed_match(w, 258, 3);
        put_fixed_end(w);
        const auto s = w.finish();
        EXPECT_TRUE(decode_guarded(s, 8, out));
        EXPECT_EQ(out, text("abcdabcd"));
        EXPECT_FALSE(decode_guarded(s, 7, out));  // the match ends one byte past
        EXPECT_FALSE(decode_guarded(s, 4, out));  // the whole match is past
        EXPECT_FALSE(decode_guarded(s, 9, out));  // ends one short
    }
    {  // 'x' then length 258 distance 1 (an overlapping copy): 259 bytes
        BitWriter w;
        put_fixed_header(w, true);
        put_fixed_literal(w, 'x');
        w.code(0xC5, 8);  // symbol 285 (280..287 are 8 bits from 0xC0): length 258
        w.code(0, 5);
        put_fixed_end(w);
        const auto s = w.finish();
        EXPECT_TRUE(decode_guarded(s, 259, out));
        EXPECT_FALSE(decode_guarded(s, 258, out));
        EXPECT_FALSE(decode_guarded(s, 1, out));
    }
    {  // "abcd" then length 3 at distance 4 reaches the first byte; distance 5 is before it
        for (uint32_t extra : {0u, 1u}) {  // distance symbol 4: 5 + one extra bit
            BitWriter w;
            put_fixed_header(w, true);
            for (char c : std::string("abcd")) put_fixed_literal(w, c);
            if (extra) put_fixed_match(w, 257, 4, 0, 1);
            else put_fixed_match(w, 257, 3);
            put_fixed_end(w);
            EXPECT_EQ(decode_guarded(w.finish(), 7, out), extra == 0);
            if (!extra) {
                EXPECT_EQ(out, text("abcdabc"));
            }
        }
        BitWriter w;  // distance symbols 30 and 31 do not exist
        put_fixed_header(w, true);
        for (char c : std::string("abcd")) put_fixed_literal(w, c);
        put_fixed_match(w, 257, 30);
        put_fixed_end(w);
        EXPECT_FALSE(decode_guarded(w.finish(), 7, out));
    }
    {  // stored blocks: one exactly to the size, and a second one that runs past it
        BitWriter w;
        put_stored_block(w, false, text("hel"));
        put_stored_block(w, true, text("lo"));
        const auto s = w.finish();
        EXPECT_TRUE(decode_guarded(s, 5, out));
        EXPECT_EQ(out, text("hello"));
        EXPECT_FALSE(decode_guarded(s, 4, out));
        EXPECT_FALSE(decode_guarded(s, 3, out));
        EXPECT_FALSE(decode_guarded(s, 2, out));
        EXPECT_FALSE(decode_guarded(s, 0, out));
        BitWriter big;  // a long stored block, mostly copied straight from the input, one byte past
        std::vector<uint8_t> data(3000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        put_stored_block(big, true, data);
        const auto b = big.finish();
        EXPECT_FALSE(decode_guarded(b, 2999, out));
        EXPECT_FALSE(decode_guarded(b, 100, out));
        EXPECT_TRUE(decode_guarded(b, 3000, out));
        EXPECT_EQ(out, data);
    }
    {  // 32768 stored bytes, then a match at distance 32768 (symbol 29: 24577 + 13 bits of 8191)
        std::vector<uint8_t> data(32768);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
        for (uint32_t length_symbol : {257u, 258u}) {  // lengths 3 and 4
            BitWriter w;
            put_stored_block(w, false, data);
            put_fixed_header(w, true);
            put_fixed_match(w, length_symbol, 29, 8191, 13);
            put_fixed_end(w);
            const auto s = w.finish();
            const uint32_t length = length_symbol - 254;
            std::vector<uint8_t> want = data;
            want.insert(want.end(), data.begin(), data.begin() + length);
            EXPECT_TRUE(decode_guarded(s, 32768 + length, out)) << length;
            EXPECT_EQ(out, want);
            EXPECT_FALSE(decode_guarded(s, 32768 + length - 1, out)) << length;  // one byte past
            EXPECT_FALSE(decode_guarded(s, 32768, out)) << length;
        }
    }
}

TEST(InflateTable, OverSubscribedAndEmptyCodesAreRefused) {
    HuffmanTable t;
    EXPECT_FALSE(inflate_build_table({}, t));
    EXPECT_FALSE(inflate_build_table({0, 0, 0}, t));
    EXPECT_FALSE(inflate_build_table({1, 1, 1}, t));  // three codes of length 1
    EXPECT_FALSE(inflate_build_table({16}, t));
    EXPECT_TRUE(inflate_build_table({1}, t));          // incomplete
    EXPECT_TRUE(inflate_build_table({2, 1, 3, 3}, t));  // complete
    EXPECT_EQ(t.symbols, (std::vector<uint16_t>{1, 0, 2, 3}));
}

}  // namespace
