// The images built from source themselves: cartridge headers, the BIOS size and the identity
// files written beside every image; and the demo on the plain memory bus up to its first wait.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "armv4t/cpu.h"
#include "armv4t/flat_bus.h"
#ifdef VT_HAVE_GBA_IMAGE
#include "gba/image/checksum.h"
#include "gba/image/rom_header.h"
#endif

namespace {

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> data(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CRC-32 (reflected, polynomial 0xEDB88320), written here independently of the code under
// test.
std::uint32_t crc32_of(const std::vector<std::uint8_t>& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : data) crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF];
  return ~crc;
}

struct Image {
  const char* name;
  const char* path;
  const char* identity;
};

// Every cartridge image built by tests/roms (the BIOS is listed separately).
const std::vector<Image>& cartridges() {
  static const std::vector<Image> list = {
#ifdef VT_HAVE_CPU_ARM
      {"cpu_arm", VT_IMAGE_CPU_ARM, VT_IDENTITY_CPU_ARM},
#endif
#ifdef VT_HAVE_CPU_THUMB
      {"cpu_thumb", VT_IMAGE_CPU_THUMB, VT_IDENTITY_CPU_THUMB},
#endif
#ifdef VT_HAVE_DEMO
      {"demo", VT_IMAGE_DEMO, VT_IDENTITY_DEMO},
#endif
#ifdef VT_HAVE_BIOS_CALLS
      {"bios_calls", VT_IMAGE_BIOS_CALLS, VT_IDENTITY_BIOS_CALLS},
#endif
#ifdef VT_HAVE_CODECOPY
      {"codecopy", VT_IMAGE_CODECOPY, VT_IDENTITY_CODECOPY},
#endif
#ifdef VT_HAVE_JUMPTABLE
      {"jumptable", VT_IMAGE_JUMPTABLE, VT_IDENTITY_JUMPTABLE},
#endif
#ifdef VT_HAVE_IRQ
      {"irq", VT_IMAGE_IRQ, VT_IDENTITY_IRQ},
#endif
#ifdef VT_HAVE_TIMERS
      {"timers", VT_IMAGE_TIMERS, VT_IDENTITY_TIMERS},
#endif
#ifdef VT_HAVE_DMA
      {"dma", VT_IMAGE_DMA, VT_IDENTITY_DMA},
#endif
#ifdef VT_HAVE_CYCLES
      {"cycles", VT_IMAGE_CYCLES, VT_IDENTITY_CYCLES},
#endif
#ifdef VT_HAVE_IDLE
      {"idle", VT_IMAGE_IDLE, VT_IDENTITY_IDLE},
#endif
#ifdef VT_HAVE_SWI_MATH
      {"swi_math", VT_IMAGE_SWI_MATH, VT_IDENTITY_SWI_MATH},
#endif
#ifdef VT_HAVE_SOFT_RESET
      {"soft_reset", VT_IMAGE_SOFT_RESET, VT_IDENTITY_SOFT_RESET},
#endif
#ifdef VT_HAVE_SRAM
      {"sram", VT_IMAGE_SRAM, VT_IDENTITY_SRAM},
#endif
#ifdef VT_HAVE_FLASH512
      {"flash512", VT_IMAGE_FLASH512, VT_IDENTITY_FLASH512},
#endif
#ifdef VT_HAVE_FLASH1M
      {"flash1m", VT_IMAGE_FLASH1M, VT_IDENTITY_FLASH1M},
#endif
#ifdef VT_HAVE_EEPROM4K
      {"eeprom4k", VT_IMAGE_EEPROM4K, VT_IDENTITY_EEPROM4K},
#endif
#ifdef VT_HAVE_EEPROM64K
      {"eeprom64k", VT_IMAGE_EEPROM64K, VT_IDENTITY_EEPROM64K},
#endif
#ifdef VT_HAVE_RTC
      {"rtc", VT_IMAGE_RTC, VT_IDENTITY_RTC},
#endif
#ifdef VT_HAVE_GYRO
      {"gyro", VT_IMAGE_GYRO, VT_IDENTITY_GYRO},
#endif
#ifdef VT_HAVE_SOLAR
      {"solar", VT_IMAGE_SOLAR, VT_IDENTITY_SOLAR},
#endif
#ifdef VT_HAVE_MAPPER
      {"mapper", VT_IMAGE_MAPPER, VT_IDENTITY_MAPPER},
#endif
  };
  return list;
}

// The self-checking runs of every cartridge are in cartridge_matrix_test.cpp (the cartridge
// runner on every configuration).

// The demo needs interrupts, which the plain bus does not raise: it runs up to its first
// wait for the vertical blank (the BIOS's halt request) with its scene drawn and its
// interrupt set up.
#if defined(VT_HAVE_DEMO) && defined(VT_HAVE_TEST_BIOS)
TEST(DemoCartridge, DrawsAndWaitsForTheVerticalBlank) {
  auto bus = std::make_unique<armv4t::FlatMemoryBus>();
  std::string error;
  ASSERT_TRUE(bus->load_rom_file(VT_IMAGE_DEMO, &error)) << error;
  ASSERT_TRUE(bus->load_bios_file(VT_IMAGE_TEST_BIOS, &error)) << error;
  armv4t::Cpu cpu;
  const armv4t::CartridgeOutcome out = armv4t::run_until_halt(cpu, *bus, 20'000'000);
  ASSERT_EQ(out.run.reason, armv4t::StopReason::Halted) << std::hex << cpu.R[15];
  EXPECT_LT(cpu.R[15], 0x4000u) << "halt requested from inside the BIOS";
  EXPECT_EQ(bus->read32(0x02000000), 0x4F4D4544u);  // state block: 'DEMO'
  EXPECT_EQ(bus->read32(0x02000004), 0u);           // no frame finished yet
  EXPECT_EQ(bus->read16(0x04000000), 0x0403);       // mode 3, background 2
  EXPECT_EQ(bus->read16(0x04000004) & 0x8, 0x8);    // VBlank interrupt request
  EXPECT_EQ(bus->read16(0x04000200), 0x0001);       // IE: VBlank
  EXPECT_EQ(bus->read16(0x04000208), 0x0001);       // IME on while waiting
  EXPECT_EQ(bus->read16(0x04000020), 0x0100);       // background 2 unscaled
  EXPECT_EQ(bus->read16(0x04000026), 0x0100);
  const std::uint32_t handler = bus->read32(0x03007FFC);
  EXPECT_EQ(handler & 0xFF000003u, 0x03000000u) << std::hex << handler;  // ARM code in IWRAM
  EXPECT_EQ(bus->read16(0x06000000), 0x7104);                   // sky at (0, 0)
  EXPECT_EQ(bus->read16(0x06000000 + 2 * (100 * 240)), 0x0D63);  // floor at (0, 100)
}
#endif

// ---------------------------------------------------------------- images

TEST(CartridgeImages, HeadersAreValid) {
  ASSERT_FALSE(cartridges().empty());
  for (const Image& img : cartridges()) {
    SCOPED_TRACE(img.name);
    const std::vector<std::uint8_t> rom = read_all(img.path);
    ASSERT_GE(rom.size(), 0xC0u);
    const std::uint32_t entry = rom[0] | rom[1] << 8 | rom[2] << 16 | std::uint32_t(rom[3]) << 24;
    EXPECT_EQ(entry, 0xEA00002Eu);  // B 0x080000C0
    EXPECT_EQ(rom[0xB2], 0x96);
    EXPECT_EQ(rom[0xB3], 0x00);
    unsigned sum = 0x19;
    for (int i = 0xA0; i <= 0xBC; ++i) sum += rom[i];
    EXPECT_EQ(rom[0xBD], (0u - sum) & 0xFFu);
    int zeros = 0, ones = 0;
    for (int i = 0x04; i < 0xA0; ++i) {
      zeros += rom[i] == 0x00;
      ones += rom[i] == 0xFF;
    }
    EXPECT_LE(zeros, 140);
    EXPECT_LE(ones, 140);
    EXPECT_EQ(rom.size() % 4, 0u);
#ifdef VT_HAVE_GBA_IMAGE
    const gba::RomHeaderReport report = gba::validate_rom_header(rom.data(), rom.size());
    EXPECT_TRUE(report.ok) << report.error;
    EXPECT_TRUE(report.checksum_matches);
    EXPECT_TRUE(report.logo_plausible);
    EXPECT_EQ(report.entry_target, 0x080000C0u);
    // The backup cartridges carry the marker by which their save type is found.
    const std::string name = img.name;
    gba::SaveType expected = gba::SaveType::Unknown;
    if (name == "sram") expected = gba::SaveType::Sram;
    if (name == "flash512") expected = gba::SaveType::Flash64K;
    if (name == "flash1m") expected = gba::SaveType::Flash128K;
    if (name == "eeprom4k" || name == "eeprom64k") expected = gba::SaveType::Eeprom;
    EXPECT_EQ(report.save_type, expected);
#endif
  }
}

TEST(CartridgeImages, IdentityFilesMatchTheImages) {
  std::vector<Image> all = cartridges();
#ifdef VT_HAVE_TEST_BIOS
  all.push_back({"test_bios", VT_IMAGE_TEST_BIOS, VT_IDENTITY_TEST_BIOS});
#endif
  for (const Image& img : all) {
    SCOPED_TRACE(img.name);
    const std::vector<std::uint8_t> data = read_all(img.path);
    ASSERT_FALSE(data.empty());
    const std::string text = read_text(img.identity);
    char sha[41] = {};
    unsigned crc = 0;
    unsigned long long size = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "sha1=%40[0-9a-f] crc32=%8x size=%llu", sha, &crc, &size), 3)
        << text;
    EXPECT_EQ(size, data.size());
    EXPECT_EQ(crc, crc32_of(data));
#ifdef VT_HAVE_GBA_IMAGE
    EXPECT_EQ(std::string(sha), gba::sha1_hex(gba::sha1_digest(data.data(), data.size())));
    EXPECT_EQ(crc, gba::crc32(data.data(), data.size()));
#endif
  }
}

#ifdef VT_HAVE_TEST_BIOS
TEST(BiosImage, IsExactly16KiBWithItsVectors) {
  const std::vector<std::uint8_t> bios = read_all(VT_IMAGE_TEST_BIOS);
  ASSERT_EQ(bios.size(), 16384u);
  auto word = [&](std::size_t at) {
    return bios[at] | bios[at + 1] << 8 | bios[at + 2] << 16 | std::uint32_t(bios[at + 3]) << 24;
  };
  // Reset, SWI and IRQ vectors hold ARM branches (condition always).
  for (std::size_t at : {0x00u, 0x08u, 0x18u}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(word(at) & 0xFF000000u, 0xEA000000u);
  }
}
#endif

}  // namespace
