// Cover lookup: folder names, extensions, size limit, links and order.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/cover_lookup.h"
#include "shell_fixture.h"

using namespace vantor::launcher;
namespace fs = std::filesystem;

// Builds small folders and image headers in a temporary directory and checks what the cover lookup
// makes of them. The first test compares the whole returned list at once, so acceptance and order
// are checked together, and then tries folder names that must give nothing. The second rewrites
// one header per case and checks which dimensions pass for the pixel budget still left.
TEST(CoverLookup, NamesKindsAndOrder) {
    shell_test::TempDir t;
    const fs::path g = t.dir("SLUS-00001");
    for (const char* n : {"front.png", "Front.PNG", "disc_back.jpg", "zdisc.tga", "other.jpeg", "back.png",
                          "notes.txt", "front.gif"})
        t.file(std::string("SLUS-00001/") + n);
    t.dir("SLUS-00001/sub");
    t.file("SLUS-00001/sub/front.png");
    // The link points at an accepted picture and is still missing from the expected list, so links
    // are left out whatever they lead to.
    fs::create_symlink(g / "front.png", g / "link_front.png");
    {
        std::ofstream big(g / "big.png", std::ios::binary);
        // One byte written at offset kCoverMaxBytes - 1 makes a file of exactly the limit, which
        // is accepted. bigger.png is one byte longer and must be dropped.
        big.seekp(std::streamoff(kCoverMaxBytes) - 1);
        big.put(0);
        std::ofstream bigger(g / "bigger.png", std::ios::binary);
        bigger.seekp(std::streamoff(kCoverMaxBytes));
        bigger.put(0);
    }
    std::vector<std::string> got;
    for (const auto& p : find_cover_images(t.path, "SLUS-00001")) got.push_back(p.filename().native());
    EXPECT_EQ(got, (std::vector<std::string>{"Front.PNG", "front.png", "back.png", "disc_back.jpg", "zdisc.tga",
                                             "big.png", "other.jpeg"}));
    for (const auto& p : find_cover_images(t.path, "SLUS-00001")) EXPECT_TRUE(p.is_absolute());

    for (const std::string& bad : {std::string(65, 'a'), std::string(".hidden"), std::string("a/b"), std::string("a\\b"),
                                  std::string("a b"), std::string("")}) {
        fs::create_directories(t.path / "x");
        EXPECT_TRUE(find_cover_images(t.path, bad).empty()) << bad;
    }
    EXPECT_EQ(find_cover_images(t.path, std::string(64, 'a')).size(), 0u);
    EXPECT_TRUE(find_cover_images(t.path, "missing").empty());
    // A name holding both words takes the front rank, the lowest.
    EXPECT_EQ(artwork_kind_rank("back_front.png"), 0);
    EXPECT_EQ(artwork_kind_rank("/x/"), 3);
}

namespace {
// A minimal 24-bit TGA header (no pixels needed: only the header is read).
void write_tga_header(const std::filesystem::path& p, int w, int h) {
    unsigned char header[18] = {0, 0, 2};
    // TGA stores both sizes low byte first: 16385 is 0x4001, written as 0x01 then 0x40.
    header[12] = uint8_t(w), header[13] = uint8_t(w >> 8), header[14] = uint8_t(h), header[15] = uint8_t(h >> 8);
    header[16] = 24;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), 18);
    out.write(std::string(64, '\0').data(), 64);
}
}  // namespace

TEST(CoverLookup, HeaderCheckedBeforeDecoding) {
    shell_test::TempDir t;
    // Two separate limits: a side may reach 16384 but not 16385, however few pixels that makes,
    // and 1000 x 1000 needs a budget of at least 1000000.
    struct Case { int w, h; unsigned long long left; bool ok; } cases[] = {
        {100, 50, kCoverPixelBudget, true},
        {16384, 1, kCoverPixelBudget, true},
        {16385, 1, kCoverPixelBudget, false},
        {1, 16385, kCoverPixelBudget, false},
        {1000, 1000, 999999, false},
        {1000, 1000, 1000000, true},
    };
    for (const auto& c : cases) {
        const auto p = t.path / "c.tga";
        write_tga_header(p, c.w, c.h);
        int w = 0, h = 0;
        EXPECT_EQ(cover_image_allowed(p, c.left, &w, &h), c.ok) << c.w << "x" << c.h;
        if (c.ok) {
            EXPECT_EQ(w, c.w);
        }
    }
    t.file("junk.png", "not an image");
    EXPECT_FALSE(cover_image_allowed(t.path / "junk.png", kCoverPixelBudget, nullptr, nullptr));
}
