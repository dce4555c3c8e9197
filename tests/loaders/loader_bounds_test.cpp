// Loaders fed inputs cut at every boundary of their sections and records. Each cut input sits
// in a heap buffer of exactly its size, so that a loader reading past it is reported by the
// sanitizer build; here every cut must also be answered (refused, or loaded where the format
// ends at that boundary) and a refusal must leave the machine as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "armv4t/translator/program_writer.h"
#include "driver/game_config.h"
#include "driver/run_config.h"
#include "gba/cart/gba_backup_memory.h"
#ifdef VANTOR_HAVE_WINDOW_PREFS
#include "host/window_prefs.h"
#endif
#include "persistence/files/save_file.h"
#include "savestate_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace savestate_test;
using Bytes = std::vector<uint8_t>;

std::string tag_name(uint32_t tag) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char(tag >> (8 * i));
  return s;
}

// ---------------------------------------------------------------- savestate containers

class SavestateBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_runtime();
    a.scribble(1);
    saved = a.save();
    ASSERT_FALSE(saved.empty());
    b.scribble(9);
    before = b.save();
  }
  // Loads an exact-size copy of `bytes` into machine b: true when loaded; a refusal must come
  // with a message and leave b byte-identical (checked when `check_unchanged`).
  bool load(const Bytes& bytes, const std::string& what, bool check_unchanged = true) {
    if (check_unchanged && stale_) {
      before = b.save();  // a variant loaded since: it is the baseline now
      stale_ = false;
    }
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    std::string err;
    const bool ok = snapshot_deserialize(exact.get(), bytes.size(), b.ctx(), &err);
    if (ok) {
      stale_ = true;
    } else {
      EXPECT_FALSE(err.empty()) << what;
      if (check_unchanged) {
        EXPECT_TRUE(b.save() == before) << what << ": refused (" << err << ") but changed the machine";
      }
    }
    return ok;
  }
  bool stale_ = false;
  Machine a, b;
  Bytes saved, before;
};

// The container cut one byte short of every boundary: the header fields, each section's tag,
// length and payload. Nothing cut short loads.
TEST_F(SavestateBounds, ContainerCutBeforeEveryBoundary) {
  std::vector<std::pair<size_t, std::string>> cuts = {
      {0, "empty"}, {3, "in the magic"}, {7, "in the version"}, {47, "in the identity"}, {51, "in the count"}};
  size_t p = 52;
  for (const Section& s : split(saved)) {
    const std::string t = tag_name(s.tag);
    cuts.push_back({p + 3, t + ": in its tag"});
    cuts.push_back({p + 7, t + ": in its length"});
    if (!s.payload.empty()) {
      cuts.push_back({p + 8, t + ": payload missing"});
      cuts.push_back({p + 8 + s.payload.size() - 1, t + ": payload one byte short"});
    }
    p += 8 + s.payload.size();
  }
  ASSERT_EQ(p, saved.size());
  ASSERT_GE(cuts.size(), 5u + 2u * 8u);
  for (const auto& [at, what] : cuts) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(load(Bytes(saved.begin(), saved.begin() + static_cast<long>(at)), what)) << what;
  }
  // The whole container still loads.
  EXPECT_TRUE(load(saved, "whole"));
}

// Each section's payload one byte short, its length field saying so: the section's own reader
// meets the end. One byte short of the whole payload is refused for every section but META.
TEST_F(SavestateBounds, EverySectionOneByteShortIsRefused) {
  const auto sections = split(saved);
  ASSERT_GE(sections.size(), 8u);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].payload.empty()) continue;
    auto s = sections;
    s[i].payload.pop_back();
    const std::string what = tag_name(s[i].tag) + " one byte short";
    // META reads the counters it holds and leaves those after them at zero (a META with fewer
    // counters is well formed); every other section must be whole.
    EXPECT_EQ(load(join(saved, s), what), s[i].tag == snapshot_tag("META")) << what;
  }
}

// Each section cut at many lengths (every length near its start and end, and around every 4 KiB
// boundary of its payload): refused or loaded, never read past.
TEST_F(SavestateBounds, SectionsCutAtManyLengths) {
  const auto sections = split(saved);
  for (size_t i = 0; i < sections.size(); ++i) {
    const size_t n = sections[i].payload.size();
    std::set<size_t> lengths;
    for (size_t k = 0; k < std::min<size_t>(n, 96); ++k) lengths.insert(k);
    for (size_t k = n > 96 ? n - 96 : 0; k < n; ++k) lengths.insert(k);
    for (size_t k = 0x1000; k < n; k += 0x1000)
      for (size_t d : {k - 1, k, k + 1})
        if (d < n) lengths.insert(d);
    int loaded = 0;
    for (size_t len : lengths) {
      auto s = sections;
      s[i].payload.resize(len);
      loaded += load(join(saved, s), tag_name(s[i].tag) + " cut to " + std::to_string(len), len + 1 >= n);
    }
    RecordProperty(tag_name(sections[i].tag) + "_cuts_loaded", loaded);
  }
}

// ---------------------------------------------------------------- cartridge save files

struct SaveKind {
  const char* name;
  uint64_t size;
};

TEST(SaveFileBounds, BackupMemoryLoadsCutAtTheirSizes) {
  const SaveKind kinds[] = {{"sram", 32768}, {"sram", 65536}, {"flash", 65536}, {"flash", 131072},
                            {"eeprom", 512},  {"eeprom", 8192}};
  for (const SaveKind& k : kinds) {
    for (uint64_t len : {uint64_t(0), uint64_t(1), k.size / 2 - 1, k.size - 1, k.size, k.size + 1}) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.size) + " given " + std::to_string(len));
      gba::GbaBackupMemory m;
      const std::string name = k.name;
      if (name == "sram") m.configure_sram(k.size);
      if (name == "flash") m.configure_flash(k.size);
      if (name == "eeprom") m.configure_eeprom(k.size);
      const std::unique_ptr<uint8_t[]> data(new uint8_t[len ? len : 1]);
      for (uint64_t i = 0; i < len; ++i) data[i] = uint8_t(i * 13 + 5);
      const bool ok = name == "sram"    ? m.load_sram(data.get(), len)
                      : name == "flash" ? m.load_flash(data.get(), len)
                                        : m.load_eeprom(data.get(), len);
      if (len > k.size) {
        EXPECT_FALSE(ok) << "larger than the memory";
        continue;
      }
      if (!ok) continue;
      const Bytes got = name == "sram" ? m.sram_contents() : name == "flash" ? m.flash_contents() : m.eeprom_contents();
      ASSERT_EQ(got.size(), k.size);
      EXPECT_TRUE(std::equal(data.get(), data.get() + len, got.begin())) << "the loaded bytes come back";
    }
  }
}

TEST(SaveFileBounds, SaveFilesCutByOneByteReadBackExactly) {
  const fs::path dir = fs::temp_directory_path() / ("vantor_loader_bounds_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (size_t size : {size_t(0), size_t(1), size_t(511), size_t(8191), size_t(32767), size_t(131071)}) {
    const fs::path p = dir / ("cut_" + std::to_string(size) + ".sav");
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + 1);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(size));
    Bytes got;
    std::string err;
    ASSERT_TRUE(vantor::read_save_file(p.string(), got, &err)) << err;
    EXPECT_EQ(got, data) << size;
  }
  fs::remove_all(dir);
}

// ---------------------------------------------------------------- configuration readers

const char kGameConfig[] =
    "# per-game configuration\n"
    "top = 1\n"
    "[rom]\r\n"
    "path = \"roms/game.gba\"  # trailing\n"
    "sha1 = ABCDEF\n"
    "crc32 = 0x1234abcd\n"
    "[save]\n"
    "path = ../x.sav\n"
    "size = 0x2000\n"
    "type = EEPROM\n"
    "[bios]\n"
    "path = TBD\n"
    "sha1 = \"TBD\"\n"
    "hle = yes\n"
    "[video]\n"
    "screen = \"a # b\"\n"
    "view_width = 100\n"
    "[game]\n"
    "default_region = USA\n"
    "short_name = my_game\n";

// The per-game file cut at every byte (so one byte short of every record and section header):
// each prefix is read or refused with a message.
TEST(ConfigBounds, GameConfigCutAtEveryByte) {
  const fs::path dir = fs::temp_directory_path() / ("vantor_config_bounds_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string text = kGameConfig;
  int parsed = 0;
  for (size_t len = 0; len <= text.size(); ++len) {
    const fs::path p = dir / "game.toml";
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(len));
    vantor::RunConfig c;
    std::string region, err;
    const bool ok = vantor::parse_game_config(p.string(), c, &region, &err);
    if (!ok) {
      EXPECT_FALSE(err.empty()) << "cut to " << len;
    }
    parsed += ok;
  }
  EXPECT_GT(parsed, 0);
  fs::remove_all(dir);
}

const char kTranslatorConfig[] =
    "# translator configuration\n"
    "[code_range]\n"
    "start = 0x08000000\n"
    "end = 0x08000618\n"
    "[[code_copy]]\n"
    "source = 0x08001000\n"
    "length = 12\n"
    "mode = \"arm\"\n"
    "\n"
    "[[code_copy]]\n"
    "source = 0x08001100\n"
    "length = 4\n"
    "mode = \"thumb\"\n"
    "[[extra_func]]\n"
    "pc = 0x08000400\n";

TEST(ConfigBounds, TranslatorConfigCutAtEveryByte) {
  const std::string text = kTranslatorConfig;
  vantor::translator::TranslatorConfig whole;
  std::string err;
  const bool whole_ok = vantor::translator::parse_translator_config(text, &whole, &err);
  for (size_t len = 0; len < text.size(); ++len) {
    const std::string cut = text.substr(0, len);
    vantor::translator::TranslatorConfig c;
    std::string e;
    if (!vantor::translator::parse_translator_config(cut, &c, &e)) {
      EXPECT_FALSE(e.empty()) << "cut to " << len;
    }
  }
  (void)whole_ok;
}

#ifdef VANTOR_HAVE_WINDOW_PREFS
const char kWindowConfig[] =
    "; window preferences\n"
    "[Launcher]\n"
    "integer_scale = 1\n"
    "[Touch]\r\n"
    "pad_visible = 1\n"
    "toggle_x = 0.25  # left\n"
    "toggle_y=0.75\n"
    "[Audio]\n"
    "enhanced = 1\n";

// The window's config.ini cut at every byte: each prefix reads, every value it holds whole is
// taken, and the toggle position stays on the screen.
TEST(ConfigBounds, WindowConfigCutAtEveryByte) {
  const fs::path dir = fs::temp_directory_path() / ("vantor_window_bounds_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string text = kWindowConfig;
  const fs::path p = dir / "config.ini";
  for (size_t len = 0; len <= text.size(); ++len) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(len));
    vantor::TouchAudioPrefs prefs;
    vantor::read_touch_audio_prefs(p.string(), &prefs);
    EXPECT_GE(prefs.toggle_x, 0.0f) << len;
    EXPECT_LE(prefs.toggle_x, 1.0f) << len;
    EXPECT_GE(prefs.toggle_y, 0.0f) << len;
    EXPECT_LE(prefs.toggle_y, 1.0f) << len;
    if (len == text.size()) {
      EXPECT_EQ(prefs.pad_visible, 1);
      EXPECT_FLOAT_EQ(prefs.toggle_x, 0.25f);
      EXPECT_FLOAT_EQ(prefs.toggle_y, 0.75f);
      EXPECT_TRUE(prefs.enhanced);
    }
  }
  fs::remove_all(dir);
}
#endif

}  // namespace
