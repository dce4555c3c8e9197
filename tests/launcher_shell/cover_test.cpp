// Cover lookup: folder names, extensions, size limit, links and order.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/cover_lookup.h"
#include "shell_fixture.h"

using namespace vantor::launcher;
namespace fs = std::filesystem;

TEST(CoverLookup, NamesKindsAndOrder) {
    shell_test::TempDir t;
    const fs::path g = t.dir("SLUS-00001");
    for (const char* n : {"front.png", "Front.PNG", "disc_back.jpg", "zdisc.tga", "other.jpeg", "back.png",
                          "notes.txt", "front.gif"})
        t.file(std::string("SLUS-00001/") + n);
    t.dir("SLUS-00001/sub");
    t.file("SLUS-00001/sub/front.png");
    fs::create_symlink(g / "front.png", g / "link_front.png");
    {
        std::ofstream big(g / "big.png", std::ios::binary);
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
    EXPECT_EQ(artwork_kind_rank("back_front.png"), 0);
    EXPECT_EQ(artwork_kind_rank("/x/"), 3);
}
