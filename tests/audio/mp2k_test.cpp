// The sound driver's shadow mixer and its monitor: detection in the cartridge image, the
// VANTOR_AUDIO_SHADOW switch, the envelope rows of a driver tick, wave fetch (plain, compressed,
// loop wrap) on host-array views, and the monitor's decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gba/audio/gba_apu.h"
#include "gba/audio/mp2k_shadow.h"

namespace {

using gba::find_mp2k_sound_main;

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
void pool(std::vector<uint8_t>& v, size_t at, uint32_t entry) {
    put32(v, at, 0x03007FF0u);
    put32(v, at + 4, 0x68736D53u);
    put32(v, at + 8, entry);
    put32(v, at + 12, 0x04000006u);
    put32(v, at + 16, 848);
}

uint32_t crc_register(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c;
}

// Sets the last 4 of 48 bytes so that the window's CRC register is `target` (the register is
// affine in those bits: solve over GF(2)).
void forge_window(uint8_t* w, uint32_t target) {
    std::memset(w + 44, 0, 4);
    const uint32_t base = crc_register(w, 48);
    uint32_t col[32];
    for (int b = 0; b < 32; ++b) {
        uint8_t t[48];
        std::memcpy(t, w, 48);
        t[44 + b / 8] ^= static_cast<uint8_t>(1u << (b % 8));
        col[b] = crc_register(t, 48) ^ base;
    }
    // Solve sum x_b col[b] = target ^ base by elimination on the columns.
    uint32_t rows[32];   // basis vectors in the image space
    uint32_t combo[32];  // which input bits make each
    int n = 0;
    for (int b = 0; b < 32; ++b) {
        uint32_t v = col[b], c = 1u << b;
        for (int i = 0; i < n; ++i)
            if ((v ^ rows[i]) < v) v ^= rows[i], c ^= combo[i];
        if (v) rows[n] = v, combo[n] = c, ++n;
    }
    uint32_t want = target ^ base, x = 0;
    for (int i = 0; i < n; ++i)
        if ((want ^ rows[i]) < want) want ^= rows[i], x ^= combo[i];
    ASSERT_EQ(want, 0u);
    for (int b = 0; b < 32; ++b)
        if (x & (1u << b)) w[44 + b / 8] ^= static_cast<uint8_t>(1u << (b % 8));
    ASSERT_EQ(crc_register(w, 48), target);
}

TEST(Mp2kDetection, PoolScanDuplicatesAndTheFifth) {
    std::vector<uint8_t> img(4096, 0xA5);
    EXPECT_TRUE(find_mp2k_sound_main(img.data(), img.size()).empty());
    EXPECT_TRUE(find_mp2k_sound_main(nullptr, 100).empty());
    pool(img, 100, 0x03001001u);
    pool(img, 200, 0x03001001u);  // duplicate entry
    pool(img, 300, 0x02000100u);
    pool(img, 400, 0x03000102u);  // bit 1 set without bit 0: not an entry
    pool(img, 500, 0x08000101u);  // not in RAM
    pool(img, 600, 0x03002001u);
    pool(img, 700, 0x03003001u);
    pool(img, 800, 0x03004001u);  // a fifth distinct entry is ignored
    pool(img, 102 + 900, 0x03005001u);  // not aligned
    const auto c = find_mp2k_sound_main(img.data(), img.size());
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].offset, 100u);
    EXPECT_EQ(c[0].entry, 0x03001001u);
    EXPECT_EQ(c[1].entry, 0x02000100u);
    EXPECT_EQ(c[2].entry, 0x03002001u);
    EXPECT_EQ(c[3].entry, 0x03003001u);
}

TEST(Mp2kDetection, CrcFallbackOnAForgedWindow) {
    std::vector<uint8_t> img(8192);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 131 + 7);
    const size_t j = 3002;  // even
    forge_window(img.data() + j, 0xD8158030u);
    put32(img, j + 116, 0x03007000u);
    // No earlier window may match by chance.
    for (size_t k = 0; k < j; k += 2) ASSERT_NE(crc_register(img.data() + k, 48), 0xD8158030u);
    const auto c = find_mp2k_sound_main(img.data(), img.size());
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].offset, j);
    EXPECT_EQ(c[0].entry, 0x03007000u);
    put32(img, j + 116, 0x08000000u);  // the word must point into RAM
    EXPECT_TRUE(find_mp2k_sound_main(img.data(), img.size()).empty());
}

TEST(Mp2kSwitch, EnvironmentAndPlayerMatrix) {
    struct Case {
        const char* env;  // null: unset
        bool candidates, player, on;
    };
    const Case cases[] = {
        {nullptr, true, true, true}, {nullptr, true, false, false}, {nullptr, false, true, false},
        {"0", true, true, false},    {"00", true, false, true},     {"1", true, false, true},
        {"1", false, true, false},   {"", true, false, true},
    };
    for (const Case& k : cases) {
        if (k.env)
            ::setenv("VANTOR_AUDIO_SHADOW", k.env, 1);
        else
            ::unsetenv("VANTOR_AUDIO_SHADOW");
        auto apu = std::make_unique<gba::GbaApu>();
        std::vector<gba::SoundMainCandidate> list;
        if (k.candidates) list.push_back({0, 0x03001001u});
        apu->arm_shadow_mixer(list, nullptr, 0, nullptr, 0, nullptr, 0, k.player);
        EXPECT_EQ(apu->shadow_mixer_enabled(), k.on) << (k.env ? k.env : "(unset)") << k.candidates << k.player;
        uint32_t pcs[4] = {};
        EXPECT_EQ(apu->shadow_watch_pcs(pcs, 4), k.candidates ? 1u : 0u);
        if (k.candidates) EXPECT_EQ(pcs[0], 0x03001000u);
        apu->set_shadow_mixer_enabled(!k.on);  // the player may flip it only with a candidate
        EXPECT_EQ(apu->shadow_mixer_enabled(), k.candidates ? !k.on : false);
    }
    ::unsetenv("VANTOR_AUDIO_SHADOW");
}

// A SoundInfo with one channel in host arrays standing for EWRAM, IWRAM and the cartridge.
struct Driver {
    std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000), iwram = std::vector<uint8_t>(0x8000),
                         rom = std::vector<uint8_t>(0x10000);
    gba::Mp2kGuestViews views() {
        return {rom.data(), rom.size(), ewram.data(), ewram.size(), iwram.data(), iwram.size()};
    }
    static constexpr uint32_t kInfo = 0x02001000u;
    Driver() {
        put32(iwram, 0x7FF0, kInfo);
        put32(ewram, 0x1000, 0x68736D54u);
        ewram[0x1000 + 6] = 1;   // max_chans
        ewram[0x1000 + 7] = 15;  // master volume
        ewram[0x1000 + 11] = 2;
        put32(ewram, 0x1000 + 16, 224);
        put32(ewram, 0x1000 + 20, 13379);
        // A looped wave at ROM 0x08000100: 64 samples, loop from 16.
        rom[0x100 + 2] = 0x00, rom[0x100 + 3] = 0x40;
        put32(rom, 0x100 + 8, 16);
        put32(rom, 0x100 + 12, 64);
        for (int i = 0; i < 64; ++i) rom[0x110 + i] = static_cast<uint8_t>(i * 2);
        channel(0x80, 0, 255, 0, 0, 0);
    }
    uint8_t* ch() { return &ewram[0x1000 + 80]; }
    void channel(uint8_t status, uint8_t env, uint8_t a, uint8_t d, uint8_t s, uint8_t r, uint8_t ev = 0, uint8_t el = 0) {
        uint8_t* c = ch();
        c[0] = status, c[1] = 0, c[2] = 255, c[3] = 255, c[4] = a, c[5] = d, c[6] = s, c[7] = r, c[9] = env;
        c[12] = ev, c[13] = el;
        uint32_t freq = 65536, wav = 0x08000100u;
        std::memcpy(c + 32, &freq, 4);
        std::memcpy(c + 36, &wav, 4);
    }
};

float vol(int level) { return static_cast<float>((static_cast<uint32_t>(level) * 255) >> 8) / 256.0f; }

TEST(Mp2kShadow, EnvelopeRows) {
    struct Row {
        const char* what;
        uint8_t status, env, a, d, s, r, ev, el;
        int p, o;  // -1: off
    };
    const Row rows[] = {
        {"start+release", 0xC0, 0, 255, 0, 0, 0, 0, 0, -1, 0},
        {"start a=255", 0x80, 0, 255, 128, 100, 0, 0, 0, 255, 127},
        {"start a<255", 0x80, 0, 100, 0, 0, 0, 0, 0, 100, 200},
        {"echo el 1", 0x04, 50, 0, 0, 0, 0, 0, 1, -1, 0},
        {"echo el 2", 0x04, 50, 0, 0, 0, 0, 0, 2, 50, 50},
        {"release t>ev", 0x40, 200, 0, 0, 0, 128, 10, 0, 100, 50},
        {"release ev>=t", 0x40, 20, 0, 0, 0, 128, 30, 0, 30, 30},
        {"release ev=0", 0x40, 0, 0, 0, 0, 128, 0, 0, -1, 0},
        {"attack full", 0x03, 200, 100, 128, 90, 0, 0, 0, 255, 127},
        {"attack", 0x03, 100, 50, 0, 0, 0, 0, 0, 150, 200},
        {"decay s<t", 0x02, 200, 0, 128, 50, 0, 0, 0, 100, 50},
        {"decay s>=t", 0x02, 40, 0, 128, 60, 0, 0, 0, 60, 60},
        {"decay t=0 s=0 ev", 0x02, 1, 0, 128, 0, 0, 9, 0, 9, 9},
        {"decay t=0 s=0 ev=0", 0x02, 1, 0, 128, 0, 0, 0, 0, -1, 0},
        {"sustain", 0x01, 77, 0, 0, 0, 0, 0, 0, 77, 77},
    };
    for (const Row& r : rows) {
        Driver d;
        gba::Mp2kShadowMixer m;
        m.load_candidates({{0, 0x03001001u}});
        // Start the channel first so that "off" turns an active channel into a releasing one.
        d.channel(0x80, 0, 255, 0, 0, 0);
        m.driver_tick(d.views(), 1000, 0);
        ASSERT_EQ(m.channels[0].active, 1);
        d.channel(r.status, r.env, r.a, r.d, r.s, r.r, r.ev, r.el);
        m.driver_tick(d.views(), 3000, 0);
        const gba::ShadowChannel& c = m.channels[0];
        if (r.p < 0) {
            EXPECT_EQ(c.releasing, 1) << r.what;
            EXPECT_EQ(c.start_volume[0], 0.0f) << r.what;
            continue;
        }
        EXPECT_EQ(c.releasing, 0) << r.what;
        EXPECT_FLOAT_EQ(c.start_volume[0], vol(r.p)) << r.what;
        EXPECT_FLOAT_EQ(c.start_volume[1], vol(r.p)) << r.what;
        EXPECT_FLOAT_EQ(c.end_volume[0], vol(r.o)) << r.what;
    }
}

TEST(Mp2kShadow, IdleDriverCountsAStaleTickAndKeepsTheChannels) {
    Driver d;
    gba::Mp2kShadowMixer m;
    m.load_candidates({{0, 0x03001001u}});
    m.driver_tick(d.views(), 1000, 0);
    ASSERT_EQ(m.channels[0].active, 1);
    put32(d.ewram, 0x1000, 0x68736D53u);
    m.driver_tick(d.views(), 2200, 0);
    EXPECT_EQ(m.driver_ticks, 2u);
    EXPECT_EQ(m.stale_ticks, 1u);
    EXPECT_EQ(m.channels[0].active, 1);
    // Entries closer than 64 samples leave the ramp interval alone; it stays in 256..8192.
    m.driver_tick(d.views(), 2230, 0);
    EXPECT_EQ(m.tick_interval, 1200u);
    m.driver_tick(d.views(), 2230 + 100, 0);
    EXPECT_EQ(m.tick_interval, 256u);
    m.driver_tick(d.views(), 2330 + 100000, 0);
    EXPECT_EQ(m.tick_interval, 8192u);
}

TEST(Mp2kShadow, WaveFetchLoopWrapAndCompressedBlocks) {
    Driver d;
    gba::Mp2kShadowMixer m;
    gba::ShadowChannel c;
    const auto v = d.views();
    ASSERT_TRUE(m.start_channel(v, c, 0, 0, 0x08000100u));
    EXPECT_EQ(c.size, 64u);
    EXPECT_EQ(c.looping, 1);
    c.step = 0.5;
    c.position = 63.5;
    // Interpolates between the last sample (126) and the loop start (32) at 63.5.
    EXPECT_FLOAT_EQ(m.channel_sample(v, c), (126 + (32 - 126) * 0.5f) / 128.0f);
    c.position = 64.25 + 48 * 3;  // past the end: wraps into the loop, keeping the fraction
    m.channel_sample(v, c);
    EXPECT_DOUBLE_EQ(c.position, 16 + std::fmod(64.25 + 144 - 16, 48.0) + 0.5);
    c.looping = 0;
    c.position = 70;
    EXPECT_EQ(m.channel_sample(v, c), 0.0f);
    EXPECT_EQ(c.position, 70);

    // Compressed: a block of 33 bytes, start sample 10, codes 1 (+1), 8 (-64), 15 (-1)...
    std::vector<uint8_t>& rom = d.rom;
    rom[0x200 + 2] = 0, rom[0x200 + 3] = 0;
    put32(rom, 0x200 + 8, 0);
    put32(rom, 0x200 + 12, 64);
    rom[0x210] = 10;
    for (int b = 1; b < 33; ++b) rom[0x210 + b] = 0x81;  // low nibble 1 (odd n), high 8 (even n)
    gba::ShadowChannel z;
    ASSERT_TRUE(m.start_channel(v, z, 0x20, 0, 0x08000200u));
    int8_t expect = 10;
    EXPECT_EQ(m.fetch_sample(v, z, 0), 10);
    for (uint32_t n = 1; n < 64; ++n) {
        const uint8_t byte = rom[0x210 + 1 + n / 2];
        const int delta[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};
        expect = static_cast<int8_t>(static_cast<uint8_t>(expect + delta[(n & 1) ? (byte & 15) : (byte >> 4)]));
        EXPECT_EQ(m.fetch_sample(v, z, n), expect) << n;
    }
    EXPECT_EQ(z.cached_block, 0u);
    // An unreadable wave is refused and leaves the channel as it was.
    gba::ShadowChannel u;
    EXPECT_FALSE(m.start_channel(v, u, 0, 0, 0x0800FFF8u));
    EXPECT_EQ(u.size, 0u);
}

// ---- the monitor, fed whole windows of 65536 samples ----

struct Feed {
    gba::ShadowCanonMonitor m;
    uint64_t t = 0;
    // One window: canon envelope e(t), shadow = k * e(t) (or an unrelated envelope).
    int window(double k, bool related = true, double level = 0.3) {
        int last = 0;
        for (int i = 0; i < 65536; ++i, ++t) {
            const double e = level * (1.0 + 0.6 * std::sin(2 * M_PI * static_cast<double>(t) / 9000.0));
            const double s = related ? k * e : k * level * (1.0 + 0.6 * std::sin(2 * M_PI * static_cast<double>(t) / 3100.0 + 1.0));
            const int r = m.step(static_cast<float>(e), static_cast<float>(e), static_cast<float>(s), static_cast<float>(s));
            if (r) last = r;
        }
        return last;
    }
};

TEST(ShadowMonitor, SilenceNeverDecides) {
    Feed f;
    for (int w = 0; w < 3; ++w) EXPECT_EQ(f.window(1.0, true, 0.0005), 0);
    EXPECT_EQ(f.m.accepted, 0);
}

TEST(ShadowMonitor, ConstantCanonCountsAsCorrelated) {
    gba::ShadowCanonMonitor m;
    int last = 0;
    for (int i = 0; i < 65536 * 3; ++i)
        if (int r = m.step(0.25f, 0.25f, 0.25f, 0.25f)) last = r;
    EXPECT_EQ(last, 1);
    EXPECT_EQ(m.accepted, 1);
}

TEST(ShadowMonitor, CalibrationSetsTheGainOnce) {
    Feed f;
    for (double k : {2.0, 2.1, 1.95}) EXPECT_EQ(f.window(k), 0);
    EXPECT_EQ(f.m.calibrated, 1);
    EXPECT_NEAR(f.m.gain, 1.0 / ((2.0 + 2.1 + 1.95) / 3), 0.01);
    EXPECT_EQ(f.m.accepted, 0);
    EXPECT_EQ(f.window(1.0), 1);  // the scaled shadow now matches
    EXPECT_EQ(f.m.accepted, 1);
}

TEST(ShadowMonitor, RevertsAfterThreeBadWindowsAndDemandsMoreGoodOnes) {
    Feed f;
    EXPECT_EQ(f.window(1.0), 1);
    EXPECT_EQ(f.m.accepted, 1);
    uint32_t required = 1;
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(f.window(1.0, false), 2);
        EXPECT_EQ(f.window(1.0, true), 1);  // a good one in between only lowers the streak
        EXPECT_EQ(f.window(1.0, false), 2);
        EXPECT_EQ(f.window(1.0, false), 2);
        EXPECT_EQ(f.m.accepted, 1) << round;
        EXPECT_EQ(f.window(1.0, false), 2);
        EXPECT_EQ(f.m.accepted, 0) << round;
        EXPECT_EQ(f.m.reverts, static_cast<uint64_t>(round + 1));
        EXPECT_NE(f.m.message.find("shadow/canon correlation"), std::string::npos);
        f.m.message.clear();
        required = std::min<uint32_t>(16, required * 2);
        EXPECT_EQ(f.m.required_good, required);
        for (uint32_t g = 0; g + 1 < required; ++g) EXPECT_EQ(f.window(1.0), 1);
        EXPECT_EQ(f.m.accepted, 0);
        EXPECT_EQ(f.window(1.0), 1);
        EXPECT_EQ(f.m.accepted, 1);
    }
    EXPECT_EQ(f.m.required_good, 16u);
}

}  // namespace
