// Frame dumps without an image library: an uncompressed (stored-block) PNG writer and a 24-bit
// BMP writer. Pixels are tightly packed RGB24, red first, rows top to bottom.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

// The whole PNG file for the image (signature, IHDR, one IDAT, IEND).
std::vector<uint8_t> encode_png(const uint8_t* rgb, uint32_t width, uint32_t height);
// Appends one chunk (length, type, data, CRC of type and data) to `png`; returns the CRC.
uint32_t write_png_chunk(std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data);
bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

std::vector<uint8_t> encode_bmp(const uint8_t* rgb, uint32_t width, int32_t height);
bool write_bmp(const std::string& path, const uint8_t* rgb, uint32_t width, int32_t height);

}  // namespace vantor
