// End to end: cartridges run headless through a program entry (every instruction interpreted),
// dump their picture as a BMP, and each frame is compared, pixel by pixel, with a model of the
// scene drawn: the demo cartridge's mode-3 bitmap and mode-0 tiled scenes (4-bit and 8-bit
// backgrounds, 4-bit, 8-bit and affine objects), and the picture-mode cartridge's modes 1, 2, 4, 5.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kW = 240, kH = 160;

uint16_t rgb(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r & 31) | (g & 31) << 5 | (b & 31) << 10); }

// A dumped 15-bit colour as the frame stores it: each component widened by repeating its top bits.
uint32_t widened(uint16_t c) {
    auto w = [](uint32_t v) { return (v << 3) | (v >> 2); };
    return w(c & 31) << 16 | w((c >> 5) & 31) << 8 | w((c >> 10) & 31);
}

struct Frame {
    std::vector<uint32_t> px;  // 0xRRGGBB, top row first
    uint32_t at(int x, int y) const { return px[size_t(y) * kW + size_t(x)]; }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool parse_bmp(const std::string& f, Frame& out, std::string& why) {
    auto u16 = [&](size_t o) { return uint32_t(uint8_t(f[o])) | uint32_t(uint8_t(f[o + 1])) << 8; };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return why = "not a BMP", false;
    const uint32_t offset = u32(10), bpp = u16(28);
    const int32_t width = int32_t(u32(18)), height = int32_t(u32(22));
    if (width != kW || (height != kH && height != -kH) || (bpp != 24 && bpp != 32))
        return why = "unexpected geometry " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                     std::to_string(bpp),
               false;
    const size_t stride = (size_t(kW) * (bpp / 8) + 3) & ~size_t(3);
    if (f.size() < offset + stride * kH) return why = "short BMP", false;
    out.px.assign(size_t(kW) * kH, 0);
    for (int y = 0; y < kH; ++y) {
        const size_t row = offset + stride * size_t(height > 0 ? kH - 1 - y : y);
        for (int x = 0; x < kW; ++x) {
            const size_t o = row + size_t(x) * (bpp / 8);
            out.px[size_t(y) * kW + size_t(x)] =
                uint32_t(uint8_t(f[o + 2])) << 16 | uint32_t(uint8_t(f[o + 1])) << 8 | uint8_t(f[o]);
        }
    }
    return true;
}

// The cartridge's bitmap scene: a sky gradient over a checkered floor.
uint16_t bitmap_scene(int x, int y) {
    if (y < 100) return rgb(4 + uint32_t(y) / 8, 8 + uint32_t(y) / 7, 28 - uint32_t(y) / 10);
    return (((x >> 4) ^ (y >> 3)) & 1) ? rgb(6, 16, 6) : rgb(3, 11, 3);
}

// The tiled scene's backgrounds: background 1 (8-bit gradient tiles, priority 0) on map rows
// 8-11 over background 0 (4-bit checkered/striped tiles, palette bank by 8-column band).
uint16_t tiled_scene(int x, int y) {
    const int tx = x / 8, ty = y / 8, px = x & 7, py = y & 7;
    if (ty >= 8 && ty < 12) {
        const uint32_t i = uint32_t(px + py) & 15;
        return rgb(16 + i, 8 + i, 31 - i);
    }
    const uint32_t index = ((tx ^ ty) & 1) ? ((((px >> 2) ^ (py >> 2)) & 1) ? 1 : 2) : (((px + py) & 3) == 0 ? 3 : 2);
    static const uint16_t bank0[4] = {0, rgb(8, 14, 24), rgb(6, 10, 20), rgb(20, 22, 28)};
    static const uint16_t bank1[4] = {0, rgb(24, 8, 8), rgb(8, 24, 8), 0};
    return ((tx >> 3) & 1) ? bank1[index] : bank0[index];
}

// Runs a program entry in a scratch directory and reads the picture it dumps at the end.
class DumpRun : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("ppu_dump_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
    }
    void TearDown() override { fs::remove_all(dir); }

    bool run_and_dump(const char* built_program, std::vector<std::string> args, Frame& frame, std::string& why) {
        const fs::path program = dir / "bin" / "QuillmoorCorvane";
        fs::copy_file(built_program, program, fs::copy_options::overwrite_existing);
        args.insert(args.begin(), program.string());
        args.insert(args.end(), {"--dump-bmp", "f.bmp"});
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VANTOR_FORCE_INTERP=1"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const fs::path log = dir / "out.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (spawned != 0) return why = "spawn failed", false;
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return why = "run failed:\n" + slurp(log), false;
        return parse_bmp(slurp(dir / "f.bmp"), frame, why);
    }
};

#ifdef VANTOR_DEMO_PROGRAM
class DemoFrames : public DumpRun {
protected:
    // Runs `frames` frames of the demo cartridge from a skipped intro.
    bool run_and_dump(int frames, Frame& frame, std::string& why) {
        return DumpRun::run_and_dump(VANTOR_DEMO_PROGRAM,
                                     {"--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_DEMO_ROM, "--bios-skip-intro",
                                      "--frames", std::to_string(frames)},
                                     frame, why);
    }
};
#endif

// Counts the frame's pixels that differ from the background model; every one must carry one of
// the moving things' colours.
struct Diff {
    int differing = 0, foreign = 0;
    std::string first_foreign;
};
template <class Model>
Diff compare(const Frame& f, Model model, const std::set<uint32_t>& allowed) {
    Diff d;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t got = f.at(x, y);
            if (got == widened(model(x, y))) continue;
            ++d.differing;
            if (!allowed.count(got) && d.foreign++ == 0) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%d, %d) = %06X, background %06X", x, y, got, widened(model(x, y)));
                d.first_foreign = buf;
            }
        }
    return d;
}

int count_colour(const Frame& f, uint32_t colour) {
    int n = 0;
    for (uint32_t p : f.px) n += p == colour;
    return n;
}

#ifdef VANTOR_DEMO_PROGRAM
TEST_F(DemoFrames, BitmapSceneInMode3) {
    Frame f;
    std::string why;
    ASSERT_TRUE(run_and_dump(20, f, why)) << why;
    const uint32_t square = widened(0x03FF), ball = widened(0x7FFF);
    const Diff d = compare(f, bitmap_scene, {square, ball});
    EXPECT_EQ(d.foreign, 0) << d.first_foreign;
    EXPECT_EQ(count_colour(f, square), 8 * 8);  // the player's square, drawn last, at (116, 76)
    EXPECT_EQ(f.at(119, 79), square);
    EXPECT_LE(count_colour(f, ball), 4 * 4);
    EXPECT_LE(d.differing, 8 * 8 + 4 * 4);
}

TEST_F(DemoFrames, TiledSceneWithObjectsInMode0) {
    Frame f;
    std::string why;
    ASSERT_TRUE(run_and_dump(160, f, why)) << why;  // scenes change every 128 frames
    // The player's 16x16 ball (object 0, 4-bit, bank 0) at (112, 72): every pixel on top.
    int inside = 0, rim = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int dx = 2 * x - 15, dy = 2 * y - 15, r = dx * dx + dy * dy;
            inside += r < 144;
            rim += r >= 144 && r < 225;
        }
    const uint32_t yellow = widened(rgb(31, 31, 0)), orange = widened(rgb(31, 16, 0));
    EXPECT_EQ(count_colour(f, yellow), inside);
    EXPECT_EQ(count_colour(f, orange), rim);
    EXPECT_EQ(f.at(120, 80), yellow);
    EXPECT_EQ(f.at(112, 72), widened(tiled_scene(112, 72)));  // the ball's transparent corner
    // The rotating double-size affine ball (object 2, bank 1) centred on (196, 56): its centre
    // samples the texture's centre whatever the angle.
    EXPECT_EQ(f.at(196, 56), widened(rgb(31, 2, 29)));
    std::set<uint32_t> allowed = {yellow, orange, widened(0)};
    for (uint32_t i = 1; i < 16; ++i) allowed.insert(widened(rgb(31, 2 * i, 31 - 2 * i)));
    const Diff d = compare(f, tiled_scene, allowed);
    EXPECT_EQ(d.foreign, 0) << d.first_foreign;
    EXPECT_LE(d.differing, 16 * 16 + 8 * 8 + 32 * 32);
    EXPECT_GT(d.differing, inside + rim);  // the other two objects show as well
}

#endif

#ifdef VANTOR_MODES_PROGRAM
// The picture-mode cartridge's scenes (sixteen frames each), sampled late in each.
uint16_t checker(int tx, int ty) { return ((tx + ty) & 1) ? rgb(0, 0, 20) : rgb(31, 31, 31); }
const uint16_t kGrey = rgb(12, 12, 12);

TEST_F(DumpRun, BitmapAndAffineModes) {
    struct Case {
        const char* what;
        int frames;
        uint16_t (*model)(int x, int y);
    } cases[] = {
        {"mode 4, page 1 shown", 12, [](int, int) { return rgb(0, 31, 0); }},
        {"mode 5, 160x128 page 0 over the backdrop", 28,
         [](int x, int y) { return x < 160 && y < 128 ? rgb(0, 0, 31) : kGrey; }},
        {"mode 1, BG2 zoomed 2x and wrapping", 44,
         [](int x, int y) { return checker(((x / 2) & 127) / 8, ((y / 2) & 127) / 8); }},
        {"mode 2, BG3 shifted 16 right without wrap-around", 60,
         [](int x, int y) { return x >= 16 && x < 144 && y < 128 ? checker((x - 16) / 8, y / 8) : kGrey; }},
    };
    for (const Case& c : cases) {
        Frame f;
        std::string why;
        ASSERT_TRUE(run_and_dump(VANTOR_MODES_PROGRAM,
                                 {"--bios", VANTOR_TEST_BIOS, "--rom", VANTOR_MODES_ROM, "--bios-skip-intro",
                                  "--frames", std::to_string(c.frames)},
                                 f, why))
            << c.what << ": " << why;
        const Diff d = compare(f, c.model, {});
        EXPECT_EQ(d.differing, 0) << c.what << ", first: " << d.first_foreign;
    }
}
#endif

}  // namespace
