/*
 * Builds PNG and BMP files in memory from packed RGB rows and writes them out in one go. The PNG
 * path puts a filter byte before each row, wraps the result in a zlib stream of stored blocks and
 * frames it with write_png_chunk. The BMP path writes a 54-byte header and then the rows from
 * bottom to top. Byte order differs by format: PNG fields and the zlib checksum are big-endian,
 * stored-block lengths and BMP fields little-endian.
 */
#include "persistence/files/image_dump.h"

#include "gba/image/checksum.h"

#include <algorithm>
#include <cstdio>

namespace vantor {
namespace {

void put_be32(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 24));
    v.push_back(uint8_t(x >> 16));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put_le16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put_le32(std::vector<uint8_t>& v, uint32_t x) {
    put_le16(v, x & 0xFFFF);
    put_le16(v, x >> 16);
}

// Flush and close stand on the left of && so that they run even after a failed write; the stream
// is closed in each case, and an error that shows up only at flush or close still counts.
bool write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

}  // namespace

uint32_t write_png_chunk(std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data) {
    put_be32(png, static_cast<uint32_t>(data.size()));
    // An index is kept rather than a pointer because the inserts may reallocate `png`. The CRC
    // covers type and data but not the length field.
    size_t type_at = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    uint32_t crc = gba::crc32(png.data() + type_at, 4 + data.size());  // PNG uses the zlib CRC-32
    put_be32(png, crc);
    return crc;
}

std::vector<uint8_t> encode_png(const uint8_t* rgb, uint32_t width, uint32_t height) {
    const uint64_t row = uint64_t(width) * 3;
    std::vector<uint8_t> raw;
    raw.reserve(size_t((row + 1) * height));
    for (uint32_t y = 0; y < height; ++y) {
        // Filter type 0 means the row bytes follow unchanged.
        raw.push_back(0);
        raw.insert(raw.end(), rgb + y * row, rgb + (y + 1) * row);
    }
    std::vector<uint8_t> z;
    z.reserve(raw.size() + raw.size() / 65535 * 5 + 16);
    z.push_back(0x78);
    z.push_back(0x01);
    size_t pos = 0;
    // A stored block holds at most 65535 bytes and costs 5 header bytes: flag, length and the
    // length's complement. A 100 x 300 image gives 90300 raw bytes, split into 65535 and 24765.
    // The loop runs at least once, so empty input still gets its final block.
    do {
        size_t len = std::min<size_t>(65535, raw.size() - pos);
        bool last = pos + len == raw.size();
        z.push_back(last ? 1 : 0);
        put_le16(z, uint32_t(len));
        put_le16(z, uint32_t(~len & 0xFFFF));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + len);
        pos += len;
    } while (pos < raw.size());
    // This is the Adler-32 that ends a zlib stream; it covers the raw bytes, not the block
    // headers.
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t b : raw) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    put_be32(z, (s2 << 16) | s1);

    std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    write_png_chunk(png, "IHDR", ihdr);
    write_png_chunk(png, "IDAT", z);
    write_png_chunk(png, "IEND", {});
    return png;
}

bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
    // A null pointer is accepted only for an image without pixels, as the encoder does not check
    // it.
    if (!rgb && width && height) return false;
    return write_whole(path, encode_png(rgb, width, height));
}

std::vector<uint8_t> encode_bmp(const uint8_t* rgb, uint32_t width, int32_t height) {
    uint32_t h = height < 0 ? 0 : uint32_t(height);
    // BMP rows are padded to a multiple of 4 bytes: width 3 needs 9 bytes and takes 12, so the
    // padding loop below adds 3 zeros.
    uint32_t row = (width * 3 + 3) & ~3u;
    uint32_t data = row * h;
    std::vector<uint8_t> b;
    b.reserve(54 + data);
    b.push_back('B');
    b.push_back('M');
    put_le32(b, 54 + data);
    put_le32(b, 0);
    put_le32(b, 54);
    put_le32(b, 40);
    put_le32(b, width);
    put_le32(b, h);
    put_le16(b, 1);
    put_le16(b, 24);
    put_le32(b, 0);
    put_le32(b, data);
    put_le32(b, 2835);
    put_le32(b, 2835);
    put_le32(b, 0);
    put_le32(b, 0);
    // A positive height in the header means bottom-up rows, so the last source row goes first;
    // each pixel is turned from RGB to BGR.
    for (uint32_t y = h; y-- > 0;) {
        const uint8_t* p = rgb + size_t(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x) {
            b.push_back(p[x * 3 + 2]);
            b.push_back(p[x * 3 + 1]);
            b.push_back(p[x * 3]);
        }
        for (uint32_t k = width * 3; k < row; ++k) b.push_back(0);
    }
    return b;
}

bool write_bmp(const std::string& path, const uint8_t* rgb, uint32_t width, int32_t height) {
    if (!rgb && width && height > 0) return false;
    return write_whole(path, encode_bmp(rgb, width, height));
}

}  // namespace vantor
