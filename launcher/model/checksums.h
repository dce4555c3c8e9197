// The launcher's digests over whole buffers: CRC-32 (zlib form), SHA-256, SHA-1 and the
// hexadecimal text of a SHA-1 digest.
#pragma once

#include <cstdint>

namespace vantor::launcher {

uint32_t crc32_compute(const uint8_t* data, uint64_t length);
void sha256_digest(const uint8_t* data, uint64_t length, uint8_t out[32]);
void sha1_digest(const uint8_t* data, uint64_t length, uint8_t out[20]);
// 40 lower-case hexadecimal digits and a NUL.
void sha1_to_hex(const uint8_t digest[20], char out[41]);

}  // namespace vantor::launcher

namespace vantor::launcher {
// The portable block functions, whatever the processor offers (used by the tests to check the
// accelerated forms against them).
void sha1_digest_portable(const uint8_t* data, uint64_t length, uint8_t out[20]);
void sha256_digest_portable(const uint8_t* data, uint64_t length, uint8_t out[32]);
}  // namespace vantor::launcher
