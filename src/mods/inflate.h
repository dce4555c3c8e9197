// Raw DEFLATE decoding (no zlib or gzip wrapper) for the entries of mod package archives.
//
// The contract, shared by both decoders below:
//  - the entry's declared uncompressed size is a hard bound: any byte beyond it fails, and a
//    final block that ends short of it fails;
//  - every table must build: no length above 15, at least one used symbol (so a dynamic block
//    whose distance lengths are all zero fails), no over-subscribed code; incomplete codes are
//    accepted and fail only when an unused pattern is met;
//  - HLIT and HDIST take all 32 values; literal/length symbols 286 and 287 and distance symbols
//    30 and 31 fail when decoded; a repeat code 16 with no previous length, or a repeat past the
//    end of the length list, fails;
//  - running out of input while bits are needed fails; input after the final block is ignored.
// `inflate_entry` is the table-driven decoder the installer uses; `inflate_entry_reference` is
// the plain bit-at-a-time canonical decoder, kept as the fuzzed oracle of the fast one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct InflateBitReader {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint64_t buffer = 0;  // bits taken from the least significant end
    int32_t count = 0;    // valid bits in `buffer`
};

struct HuffmanTable {
    uint16_t count[16] = {};         // count[L]: symbols with code length L (count[0]: unused)
    std::vector<uint16_t> symbols;   // used symbols by length, then by value
};

// Builds a canonical code from one length per symbol. The table is cleared first.
bool inflate_build_table(const std::vector<uint8_t>& lengths, HuffmanTable& table);
// Decodes one symbol bit by bit; false when no symbol could be decoded.
bool inflate_decode_symbol(InflateBitReader& in, const HuffmanTable& table, uint16_t& symbol);

// Decodes `size` compressed bytes into exactly `declared` bytes. On failure `out` is emptied.
bool inflate_entry(const uint8_t* data, size_t size, uint32_t declared, std::vector<uint8_t>& out);
// `inflate_entry` into a caller's buffer of at least `declared` bytes: nothing is written at or
// past dest + declared, whatever the stream says.
bool inflate_into(const uint8_t* data, size_t size, uint8_t* dest, uint32_t declared);
bool inflate_entry_reference(const uint8_t* data, size_t size, uint32_t declared, std::vector<uint8_t>& out);

