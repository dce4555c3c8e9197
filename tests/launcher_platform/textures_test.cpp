// Image files as RGBA: the header guard, the colour key and the channel expansion (the GL
// upload itself is checked in the window tests).
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "platform/textures.h"

namespace vantor::launcher {
namespace {
namespace fs = std::filesystem;

// Checks the image loaders by writing files into a scratch folder and reading them back, so no
// window is opened. The fixture makes the folder before each test and deletes it afterwards.
// Inputs are either hand-built bytes (a header without pixels, plain text) or pictures encoded
// with stb's writers. Sizes come back through out-parameters that the tests preset, which lets
// them see whether a failed call wrote to them. Every buffer a loader returns goes back through
// launcher_image_free.
class Textures : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's folders.
        dir = fs::temp_directory_path() / ("lplat_tex_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // The string is a temporary, so path(...).c_str() is valid only until the end of the full
    // expression that uses it; don't store the pointer.
    std::string path(const char* name) { return (dir / name).string(); }
    fs::path dir;
};

// Appends v with its highest byte first, as PNG stores integers: 4097 (0x1001) becomes 00 00 10
// 01.
void put32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
}

// A PNG signature and IHDR that claim a size, with no pixel data after them.
std::string png_header_only(uint32_t w, uint32_t h) {
    std::string s = "\x89PNG\r\n\x1a\n";
    std::string chunk = "IHDR";
    put32(chunk, w);
    put32(chunk, h);
    // The explicit length keeps the trailing zero bytes, which would otherwise end the string
    // early.
    chunk += std::string("\x08\x06\x00\x00\x00", 5);
    // The length field counts only the chunk's data, 4 + 4 + 5 = 13 bytes. The checksum below also
    // covers the type name, which is why the chunk is built apart from its length.
    put32(s, 13);
    s += chunk;
    put32(s, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()))));
    return s;
}

TEST_F(Textures, HeaderGuardRefusesBeforeDecoding) {
    // Each side is within the 8192 passed below, but the area is 16,781,312 pixels, 4,096 more
    // than the 4096 x 4096 that ExactlyTheLimitLoads accepts.
    std::ofstream(path("big.png"), std::ios::binary) << png_header_only(4097, 4096);
    std::ofstream(path("wide.png"), std::ios::binary) << png_header_only(8192, 16);
    int w = 0, h = 0;
    EXPECT_EQ(launcher_image_load_checked(path("big.png").c_str(), 8192, -1, &w, &h), nullptr);
    EXPECT_EQ(launcher_image_load_checked(path("wide.png").c_str(), 4096, -1, &w, &h), nullptr) << "over GL's limit";
    EXPECT_EQ(launcher_image_load_checked(path("missing.png").c_str(), 4096, -1, &w, &h), nullptr);
    std::ofstream(path("junk.png"), std::ios::binary) << "not an image";
    EXPECT_EQ(launcher_image_load_checked(path("junk.png").c_str(), 4096, -1, &w, &h), nullptr);
    EXPECT_EQ(launcher_image_load_checked("", 4096, -1, &w, &h), nullptr);
    EXPECT_EQ(w, 0) << "sizes untouched on failure";
}

TEST_F(Textures, ExactlyTheLimitLoads) {
    std::vector<uint8_t> grey(size_t(4096) * 4096, 0);
    ASSERT_TRUE(stbi_write_png(path("max.png").c_str(), 4096, 4096, 1, grey.data(), 4096));
    int w = 0, h = 0;
    unsigned char* px = launcher_image_load_checked(path("max.png").c_str(), 4096, -1, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 4096);
    launcher_image_free(px);
}

TEST_F(Textures, ColourKeyOnATga) {
    const int W = 300, H = 200;
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
            p[0] = 255, p[1] = 0, p[2] = 255;                          // magenta background
            // The comma operators put all three assignments under the one if. Later lines
            // overwrite earlier ones, so columns 100 to 109 end as fringe, 150 to 299 as picture
            // and the rest stay magenta.
            if (x >= 100 && x < 110) p[0] = 240, p[1] = 20, p[2] = 235;  // near-magenta fringe
            if (x >= 150) p[0] = 10, p[1] = 200, p[2] = 10;              // the picture
        }
    ASSERT_TRUE(stbi_write_tga(path("k.tga").c_str(), W, H, 3, rgb.data()));
    auto alpha_at = [](const unsigned char* px, int x, int y) { return px[(size_t(y) * 300 + x) * 4 + 3]; };
    int w = 0, h = 0;
    unsigned char* px = launcher_image_load_checked(path("k.tga").c_str(), 4096, 24, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(alpha_at(px, 0, 0), 0);
    EXPECT_EQ(alpha_at(px, 50, 50), 0);
    // The fringe is 15, 20 and 20 away from magenta. Each channel is within 24 on its own, though
    // the sum of 55 would not be.
    EXPECT_EQ(alpha_at(px, 105, 50), 0) << "within 24";
    EXPECT_EQ(alpha_at(px, 200, 50), 255);
    EXPECT_EQ(px[(size_t(50) * 300 + 50) * 4], 255) << "colour channels stay";
    launcher_image_free(px);
    px = launcher_image_load_checked(path("k.tga").c_str(), 4096, 0, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(alpha_at(px, 50, 50), 0);
    EXPECT_EQ(alpha_at(px, 105, 50), 255) << "tolerance 0: exact matches only";
    launcher_image_free(px);
    px = launcher_image_load_checked(path("k.tga").c_str(), 4096, -1, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(alpha_at(px, 0, 0), 255) << "no key";
    launcher_image_free(px);
}

TEST_F(Textures, GreyscaleBecomesRgba) {
    const uint8_t grey[4] = {0, 80, 160, 240};
    ASSERT_TRUE(stbi_write_png(path("g.png").c_str(), 2, 2, 1, grey, 2));
    int w = 0, h = 0;
    unsigned char* px = launcher_image_load_rgba(path("g.png").c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(px[i * 4], grey[i]);
        EXPECT_EQ(px[i * 4 + 1], grey[i]);
        EXPECT_EQ(px[i * 4 + 2], grey[i]);
        EXPECT_EQ(px[i * 4 + 3], 255);
    }
    launcher_image_free(px);
    launcher_image_free(nullptr);
    EXPECT_EQ(launcher_image_load_rgba(nullptr, &w, &h), nullptr);
}

// Only PNG, JPEG and TGA are decoded: the same 2 x 2 picture as BMP, which Debian's full
// stb_image reads, is refused by every entry.
TEST_F(Textures, OnlyPngJpegAndTgaDecode) {
    const uint8_t rgb[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    ASSERT_TRUE(stbi_write_png(path("p.png").c_str(), 2, 2, 3, rgb, 6));
    ASSERT_TRUE(stbi_write_jpg(path("p.jpg").c_str(), 2, 2, 3, rgb, 90));
    ASSERT_TRUE(stbi_write_tga(path("p.tga").c_str(), 2, 2, 3, rgb));
    ASSERT_TRUE(stbi_write_bmp(path("p.bmp").c_str(), 2, 2, 3, rgb));
    int iw = 0, ih = 0, n = 0;
    // Without this check, a badly written BMP would let the refusals below pass for the wrong
    // reason.
    ASSERT_EQ(stbi_info(path("p.bmp").c_str(), &iw, &ih, &n), 1) << "a valid BMP for the full library";
    for (const char* name : {"p.png", "p.jpg", "p.tga"}) {
        int w = 0, h = 0;
        EXPECT_EQ(launcher_image_info(path(name).c_str(), &w, &h), 1) << name;
        EXPECT_EQ(w, 2) << name;
        unsigned char* px = launcher_image_load_rgba(path(name).c_str(), &w, &h);
        EXPECT_NE(px, nullptr) << name;
        launcher_image_free(px);
    }
    // Starting at -1 also catches a loader that sets the sizes to 0 when it refuses.
    int w = -1, h = -1;
    EXPECT_EQ(launcher_image_info(path("p.bmp").c_str(), &w, &h), 0);
    EXPECT_EQ(launcher_image_load_rgba(path("p.bmp").c_str(), &w, &h), nullptr);
    EXPECT_EQ(launcher_image_load_checked(path("p.bmp").c_str(), 4096, -1, &w, &h), nullptr);
    EXPECT_EQ(w, -1) << "sizes untouched on refusal";
}

}  // namespace
}  // namespace vantor::launcher
