// The password record, the empty memory card, the MSU-1 copy and binding capture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "model/checksums.h"
#include "model/launcher_model.h"
#include "patch_maker.h"

namespace fs = std::filesystem;
using namespace vantor::launcher;

namespace {
// Removes the directory and its contents when the test ends, also after a failed ASSERT, which
// returns early.
struct Dir {
    fs::path path;
    Dir() {
        char t[] = "/tmp/vantor_extras_XXXXXX";
        path = ::mkdtemp(t);
    }
    ~Dir() { fs::remove_all(path); }
};
// A file that can't be opened gives an empty vector, so the size checks in the tests also catch a
// missing file.
std::vector<uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
std::unique_ptr<LauncherModel> model_for(const CorvaneLauncherCHost& h) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, nullptr);
    return m;
}
}  // namespace

TEST(PasswordRecord, StoresIntoTheSaveFileWithoutTruncatingIt) {
    Dir d;
    std::string save = (d.path / "game.sav").string();
    CorvaneLauncherCHost h{};
    h.password_record_path = save.c_str();
    // The record takes 22 bytes, 100 to 121, and begins with the 8-byte mark checked below, whose
    // last byte is zero.
    h.password_record_offset = 100;
    auto m = model_for(h);
    launcher_password_store(m.get(), "1234-5678-1234");
    EXPECT_STREQ(m->password_text, "1234-5678-1234");
    std::vector<uint8_t> b = bytes_of(save);
    // The save did not exist before, so storing creates it at 2048 bytes.
    ASSERT_EQ(b.size(), 2048u);
    EXPECT_EQ(std::memcmp(b.data() + 100, "ZKWPASS\0", 8), 0);
    // The same digits without separators write the same record; invalid texts write nothing.
    launcher_password_store(m.get(), "123456781234");
    EXPECT_EQ(bytes_of(save), b);
    // The first text has 11 digits and the last has 13. The two in the middle have 12 and differ
    // from the accepted password only in the final digit, so the right length alone is not enough.
    for (const char* bad : {"12345678123", "1234-5678-1230", "1234-5678-1239", "1234567812341"}) {
        launcher_password_store(m.get(), bad);
        EXPECT_EQ(bytes_of(save), b) << bad;
    }
    // A longer save keeps its length and every other byte.
    std::vector<uint8_t> big(4096, 0x5A);
    std::ofstream(save, std::ios::binary).write(reinterpret_cast<const char*>(big.data()), 4096);
    // Spaces work as separators too; the stored text is shown again with dashes.
    launcher_password_store(m.get(), "8888 7777 6666");
    std::vector<uint8_t> after = bytes_of(save);
    ASSERT_EQ(after.size(), 4096u);
    for (size_t i = 0; i < after.size(); ++i) {
        // 100 + 22 = 122 is the first byte after the record. Everything outside that span must
        // still be the 0x5A filler.
        if (i < 100 || i >= 122) {
            ASSERT_EQ(after[i], 0x5A) << i;
        }
    }
    EXPECT_STREQ(m->password_text, "8888-7777-6666");
    after[121] ^= 1;  // a damaged check byte reads as no password
    std::ofstream(save, std::ios::binary).write(reinterpret_cast<const char*>(after.data()), 4096);
    launcher_password_load(m.get());
    EXPECT_STREQ(m->password_text, "");
}

TEST(MemoryCard, EmptyCardLayoutAndExclusiveCreate) {
    Dir d;
    std::string card = (d.path / "card.mcr").string();
    ASSERT_EQ(memcard_create_empty(card.c_str()), 0);
    std::vector<uint8_t> b = bytes_of(card);
    // 131072 bytes are 16 blocks of 8192, each made of 64 frames of 128 bytes.
    ASSERT_EQ(b.size(), 131072u);
    EXPECT_EQ(b[0], 'M');
    EXPECT_EQ(b[1], 'C');
    // The last byte of a frame is the XOR of the bytes before it: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E.
    EXPECT_EQ(b[127], 0x0E);
    // 8064 is 63 * 128, the last frame of the first block, which repeats the header frame.
    EXPECT_EQ(std::memcmp(b.data() + 8064, b.data(), 128), 0);
    const uint8_t frame1[10] = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(b.data() + 128, frame1, 10), 0);
    // The check byte of frame 1: 0xA0 ^ 0xFF ^ 0xFF = 0xA0.
    EXPECT_EQ(b[255], 0xA0);
    EXPECT_EQ(b[16 * 128 + 8], 0xFF);
    EXPECT_EQ(b[16 * 128 + 127], 0x00);
    // The second block starts here; an empty card has 0xFF there.
    EXPECT_EQ(b[8192], 0xFF);
    EXPECT_EQ(b.back(), 0xFF);
    // Creating is exclusive: a second call on the same path fails and leaves the existing card as
    // it was.
    EXPECT_EQ(memcard_create_empty(card.c_str()), -1);
    EXPECT_EQ(bytes_of(card), b);
    EXPECT_EQ(memcard_create_empty(""), -1);
}

TEST(Msu1Copy, WrittenBesideTheImageAndSelected) {
    Dir d;
    std::vector<uint8_t> rom(64, 1);
    std::ofstream(d.path / "game.sfc", std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), 64);
    // A single record that turns byte 0 from 1 into 9, enough to tell the patched copy from the
    // image.
    patch_maker::Bytes ips = patch_maker::ips({{0, {9}}});
    std::ofstream(d.path / "msu.ips", std::ios::binary).write(reinterpret_cast<const char*>(ips.data()), long(ips.size()));
    uint32_t crc = crc32_compute(rom.data(), rom.size());
    // A named string, because the host struct keeps only the pointer and the text must live as
    // long as it is used.
    std::string patch_path = (d.path / "msu.ips").string();
    CorvaneLauncherCHost h{};
    h.platform_name = "SUPER NINTENDO";
    h.msu1_supported = 1;
    h.msu1_patch_path = patch_path.c_str();
    h.rom_crc32 = crc;
    h.has_rom_crc32 = 1;
    auto m = model_for(h);
    // Identifying the image opens the offer, so it has to come before the write. The CRC given to
    // the host was taken from these same bytes.
    launcher_identify_rom(m.get(), (d.path / "game.sfc").c_str());
    ASSERT_EQ(m->msu1_offer_open, 1);
    launcher_write_patched_rom(m.get());
    fs::path out = d.path / "game.msu1.sfc";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(bytes_of(out)[0], 9);
    // The model now points at the patched copy, not at the image it was made from.
    EXPECT_EQ(std::string(m->rom_path), out.string());
    EXPECT_EQ(m->msu1_offer_done, 1);
}

TEST(BindingCapture, StartsStoresAndMapsAll) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    m->platform_profile = nullptr;
    // Index 12 is handed back and starts nothing, while index 3 returns 1 and begins a capture.
    EXPECT_EQ(launcher_capture_key(m.get(), 12), 12);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(launcher_capture_key(m.get(), 3), 1);
    launcher_store_captured_pad_button(m.get(), 77);  // a keyboard capture ignores pad buttons
    launcher_store_captured_key(m.get(), 44);
    EXPECT_EQ(m->settings.key_map[0][3], 44);
    EXPECT_EQ(m->settings.pad_map[0][3], 0);
    // The pad map entry is still 0, so the code is the built-in one, 3 + 1 = 4. Button 32 is out
    // of range and gives 0.
    EXPECT_EQ(launcher_pad_binding_code(m.get(), 0, 3), 4);
    EXPECT_EQ(launcher_pad_binding_code(m.get(), 0, 32), 0);
    EXPECT_STREQ(launcher_hotkey_name(20), "?");
    EXPECT_STREQ(launcher_button_name(-1), "?");
    EXPECT_STREQ(launcher_nav_tab_name(5), "Assist Tools");

    CorvaneLauncherCHost psx{};
    psx.platform_name = "PLAYSTATION";
    psx.shortcut_count = 2;
    psx.mask_binding_number = 2;
    auto p = model_for(psx);
    EXPECT_EQ(launcher_pad_binding_code(p.get(), 1, 3), 1008);
    launcher_map_all_bindings(p.get());
    EXPECT_EQ(p->capture_index, 0);
    // Starting puts the capture on index 0, and four steps reach the fifth entry. That entry is
    // button 16, so the sequence does not follow the button numbers.
    for (int i = 0; i < 4; ++i) launcher_map_all_next(p.get());
    EXPECT_EQ(p->capture_index, 16) << "the fifth button of the order";
    // More steps than the sequence has left. The end clears both flags, and the surplus calls must
    // not start it again.
    for (int i = 0; i < 20; ++i) launcher_map_all_next(p.get());
    EXPECT_EQ(p->map_all_active, 0);
    EXPECT_EQ(p->capture_active, 0);
    auto g = model_for(CorvaneLauncherCHost{});
    launcher_map_all_bindings(g.get());
    EXPECT_EQ(g->map_all_active, 0) << "Map All is a PlayStation sequence";
}

#include "model/launcher_shell.h"

namespace {
// The writer is a plain function without a context argument, so the calls are collected in a
// global. Tests clear it before each save they look at.
std::vector<std::string> g_writes;
void record_write(const char*, const char* section, const char* key, const char* value) {
    g_writes.push_back(std::string(section) + "/" + key + "=" + value);
}
}  // namespace

TEST(DefaultSettingsStore, ReadsTheTableAndWritesOnlyChanges) {
    Dir d;
    std::string cfg = (d.path / "config.ini").string();
    // Section names match in any case, and a section may appear twice. A value loses its " ;
    // comment" but keeps the # in "a#b.glsl". Volume must come from [Sound], not from the line
    // before the first section.
    std::ofstream(cfg) << "Volume = 5\n[graphics]\nvsync = adaptive ; comment\nShader = a#b.glsl\n[Sound]\n"
                          "AudioFreq = 7999\nVolume = 60\nAudioFreq = 44100hz\n[Graphics]\nOutputMethod = sdl-software\n";
    CorvaneLauncherCHost h{};
    h.platform_name = "Super Nintendo";
    h.config_path = cfg.c_str();
    h.vsync_available = 1;
    h.shader_available = 1;
    auto o = std::make_unique<LauncherOptions>();
    std::memset(o.get(), 0, sizeof *o);
    // Preset so that a refused value shows: 7999 and "44100hz" must both leave 32000 in place.
    o->audio_freq = 32000;
    load_default_settings_store(o.get(), &h);
    EXPECT_EQ(o->vsync, 3);
    EXPECT_STREQ(o->shader, "a#b.glsl");
    EXPECT_EQ(o->audio_freq, 32000);
    EXPECT_EQ(o->volume, 60);
    EXPECT_EQ(o->output_method, 1);
    CorvaneLauncherCHost other = h;
    // Starts with a known platform name but is longer. The whole name has to match, so nothing is
    // loaded and the volume stays 0.
    other.platform_name = "SUPER NINTENDO JR";
    auto untouched = std::make_unique<LauncherOptions>();
    std::memset(untouched.get(), 0, sizeof *untouched);
    load_default_settings_store(untouched.get(), &other);
    EXPECT_EQ(untouched->volume, 0);

    launcher_set_ini_writer(record_write);
    auto cur = std::make_unique<LauncherOptions>(*o);
    // The only difference from the loaded settings, yet it writes two keys: the source itself and
    // the gamepad switch that depends on it.
    cur->player_source[0] = 2;
    g_writes.clear();
    save_default_settings_store(cur.get(), o.get(), &h);
    EXPECT_EQ(g_writes, (std::vector<std::string>{"Controller/SourceP1=2", "GamepadMap/EnableGamepad1=true"}));
    g_writes.clear();
    save_default_settings_store(o.get(), o.get(), &h);
    EXPECT_TRUE(g_writes.empty());
    // The writer is shared by the whole process, so the recorder is taken out before other tests
    // run.
    launcher_set_ini_writer(nullptr);
}
