// Checksums of the handheld side: SHA-1 identifies BIOS and cartridge images, CRC-32 sits
// beside it for cartridges, mod contents and cache entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gba {

using Sha1Digest = std::array<uint8_t, 20>;

// SHA-1 of `length` bytes (length 0 allowed), taken in one piece.
Sha1Digest sha1_digest(const void* data, uint64_t length);
// The 40-character lower-case hexadecimal text of a digest.
std::string sha1_hex(const Sha1Digest& digest);
// CRC-32 in the reflected zlib/PNG form; 0 for length 0.
uint32_t crc32(const void* data, uint64_t length);

}  // namespace gba
