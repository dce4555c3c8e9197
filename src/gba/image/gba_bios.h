// The handheld's 16 KiB BIOS image: loaded from memory or a file, verified by SHA-1 against a
// digest the caller supplies (40 lower-case hex characters, or empty to accept any image).
#pragma once

#include <cstdint>
#include <string>

namespace gba {

class GbaBios {
public:
    static constexpr uint32_t kSize = 0x4000;

    bool loaded = false;
    uint8_t data[kSize] = {};
    std::string sha1_hex;

    bool load(const uint8_t* bytes, uint64_t size, const std::string& expected, std::string* error = nullptr);
    bool load_file(const std::string& path, const std::string& expected, std::string* error = nullptr);
    // Digests `data` and compares it with `expected`. A mismatch clears `loaded`: a digest that
    // failed must never leave an earlier image counted as verified.
    bool verify(const std::string& expected, std::string* error = nullptr);

    uint8_t read8(uint32_t offset) const {
        return (loaded && offset < kSize) ? data[offset] : 0;
    }
    uint16_t read16(uint32_t offset) const {
        if (!loaded || offset > kSize - 2) return 0;
        return static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
    }
    uint32_t read32(uint32_t offset) const {
        if (!loaded || offset > kSize - 4) return 0;
        return static_cast<uint32_t>(data[offset]) | (static_cast<uint32_t>(data[offset + 1]) << 8) |
               (static_cast<uint32_t>(data[offset + 2]) << 16) | (static_cast<uint32_t>(data[offset + 3]) << 24);
    }
};

}  // namespace gba
