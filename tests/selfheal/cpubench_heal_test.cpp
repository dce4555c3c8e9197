// The CPU-heavy bench cartridge through the shipped game program: its handlers, helpers and
// computed-branch cases are found at run time, and the run they heal (compiled on the spot, then
// loaded from the warm cache) must leave the machine exactly as the interpreter does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../support/test_process.h"

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
  std::string report;           // standard output
  std::vector<uint8_t> state;   // the final savestate (--dump-state)
  std::vector<uint8_t> picture; // the last frame (--dump-bmp)
};

ProgramRun run_program(const fs::path& dir, const std::vector<std::string>& extra_env, int frames) {
  const fs::path state = dir / "final.state", picture = dir / "final.bmp";
  std::error_code ec;
  fs::remove(state, ec);
  fs::remove(picture, ec);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                  "VANTOR_HEAL_CACHE=" + (dir / "cache").string()};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  const fs::path out = dir / "out.txt";
  // The first run compiles every routine the cartridge finds at run time.
  vantor::test::wait_exit_status(vantor::test::spawn({{VANTOR_CPUBENCH_PROGRAM, "--bios", VANTOR_TEST_BIOS, "--rom",
                                                        VANTOR_CPUBENCH_ROM, "--frames", std::to_string(frames),
                                                        "--uncapped", "--quiet", "--dump-state", state.string(),
                                                        "--dump-bmp", picture.string()},
                                                       env, dir, out, dir / "err.txt"}),
                                 240);
  ProgramRun r;
  std::ifstream in(out);
  r.report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::ifstream st(state, std::ios::binary);
  r.state.assign(std::istreambuf_iterator<char>(st), std::istreambuf_iterator<char>());
  std::ifstream pic(picture, std::ios::binary);
  r.picture.assign(std::istreambuf_iterator<char>(pic), std::istreambuf_iterator<char>());
  return r;
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The container's sections by tag: a 52-byte header, then (tag, size, payload) records.
std::map<std::string, std::vector<uint8_t>> sections(const std::vector<uint8_t>& b) {
  std::map<std::string, std::vector<uint8_t>> out;
  size_t at = 52;
  while (at + 8 <= b.size()) {
    const std::string tag(reinterpret_cast<const char*>(b.data() + at), 4);
    const uint32_t size = u32_at(b, at + 4);
    if (at + 8 + size > b.size()) break;
    out[tag].assign(b.begin() + long(at + 8), b.begin() + long(at + 8 + size));
    at += 8 + size;
  }
  return out;
}

// The guest memories at the start of the bus section: work RAM (256 + 32 KB), palette, video
// memory, object memory. What follows (the real-time clock) reads the host's clock.
constexpr size_t kGuestMemory = 0x40000 + 0x8000 + 0x400 + 0x18000 + 0x400;

std::string field(const std::string& report, const char* key) {
  const std::string k = std::string(" ") + key + "=";
  const size_t at = report.find(k);
  if (at == std::string::npos) return "";
  const size_t end = report.find_first_of(" \n", at + k.size());
  return report.substr(at + k.size(), end - at - k.size());
}

// The eight cases of the byte-code loop (vm_threaded): the 8-byte blocks after its
// `add pc, pc, r3, lsl #3` (0xE08FF183) and the word the pc skips, found in the image itself.
std::vector<uint32_t> threaded_cases() {
  std::ifstream in(VANTOR_CPUBENCH_ROM, std::ios::binary);
  const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> out;
  for (size_t at = 0; at + 4 <= rom.size(); at += 4)
    if (u32_at(rom, at) == 0xE08FF183u)
      for (uint32_t i = 0; i < 8; ++i) out.push_back(0x08000000u + uint32_t(at) + 8u + 8u * i);
  return out;
}

TEST(CpuBenchCartridge, HealedRunsLeaveTheMachineAsTheInterpreterDoes) {
  const fs::path dir = fs::temp_directory_path() / ("cpubench_heal_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int frames = 90;
  const ProgramRun compiled = run_program(dir, {"VANTOR_SYNC_OVERLAY_HEAL=1"}, frames);
  const ProgramRun warm = run_program(dir, {}, frames);
  const ProgramRun interpreted = run_program(dir, {"VANTOR_FORCE_INTERP=1"}, frames);
  fs::remove_all(dir);

  for (const ProgramRun* r : {&compiled, &warm, &interpreted}) {
    ASSERT_FALSE(r->state.empty()) << "no final state; the run printed:\n" << r->report;
    EXPECT_EQ(field(r->report, "ppu_frames"), std::to_string(frames)) << r->report;
  }
  // The warm run found its routines in the cache (every one the compiling run healed), and all of
  // the cartridge but its interrupt handler in work RAM ran healed: the bridge interpreted fewer
  // than 100 instructions a frame (the handler's few; the handlers and helpers alone run thousands).
  EXPECT_GT(std::stoi(field(warm.report, "healed_native")), 0) << warm.report;
  EXPECT_EQ(field(warm.report, "warm_loaded"), field(warm.report, "healed_native")) << warm.report;
  EXPECT_EQ(field(warm.report, "healed_native"), field(compiled.report, "healed_native")) << compiled.report;
  EXPECT_LT(std::stoll(field(warm.report, "interpreted_insns")), 100ll * frames) << warm.report;
  // The translator reads every case of the byte-code loop as a block of the loop (the last one
  // sits before a Thumb veneer that is no ARM code): none is missed and bridged at run time.
  const std::vector<uint32_t> cases = threaded_cases();
  ASSERT_EQ(cases.size(), 8u);
  for (const uint32_t pc : cases) {
    char line[32];
    std::snprintf(line, sizeof line, "bridged 0x%08X", pc);
    EXPECT_EQ(compiled.report.find(line), std::string::npos) << line << "\n" << compiled.report;
  }

  const auto a = sections(compiled.state), b = sections(warm.state), c = sections(interpreted.state);
  for (const auto* s : {&a, &b, &c}) ASSERT_GE(s->at("BUS0").size(), kGuestMemory);
  auto memory = [](const std::map<std::string, std::vector<uint8_t>>& s) {
    return std::vector<uint8_t>(s.at("BUS0").begin(), s.at("BUS0").begin() + long(kGuestMemory));
  };
  EXPECT_TRUE(memory(a) == memory(c)) << "healed while compiling vs interpreted: guest memory differs";
  EXPECT_TRUE(memory(b) == memory(c)) << "healed from the warm cache vs interpreted: guest memory differs";
  EXPECT_TRUE(a.at("IO_0") == c.at("IO_0") && b.at("IO_0") == c.at("IO_0")) << "I/O registers differ";
  // The two healed runs agree to the cycle. (The interpreted run stops at its own granularity:
  // its final clock may stand an instruction's charge apart, so it is compared on the machine's
  // memories and registers above.)
  EXPECT_TRUE(a.at("TIME") == b.at("TIME")) << "the clocks of the healed runs differ";
  EXPECT_EQ(field(compiled.report, "cycles"), field(warm.report, "cycles"));

  // The cartridge's own record (0x0203FF00): 'CPB1', frames of work, VBlank interrupts seen,
  // checksum, operations per frame, VCOUNT, late frames. The work of every frame fits in the frame
  // (none late), so each frame's work saw exactly as many VBlanks as frames done.
  const std::vector<uint8_t> m = memory(c);
  const size_t rec = 0x3FF00;
  EXPECT_EQ(u32_at(m, rec), 0x31425043u);
  EXPECT_GT(u32_at(m, rec + 4), uint32_t(frames - 3));
  EXPECT_EQ(u32_at(m, rec + 8), u32_at(m, rec + 4));
  EXPECT_EQ(u32_at(m, rec + 16), 160u);
  EXPECT_EQ(u32_at(m, rec + 24), 0u);

  // The last picture's first row is the one the cartridge wrote into VRAM (every pixel the
  // checksum's low 15 bits) as the memory holds it at the end: drawn from the last frame's writes,
  // not kept from an earlier frame's. (The picture is 24-bit, bottom-up, blue first.)
  for (const ProgramRun* r : {&compiled, &warm}) {
    const std::vector<uint8_t> guest = memory(sections(r->state));
    const uint32_t colour = guest[0x48400] | guest[0x48401] << 8;
    ASSERT_EQ(colour, u32_at(guest, rec + 12) & 0x7FFFu) << "the first row does not hold the checksum";
    ASSERT_EQ(r->picture.size(), 54u + 160u * 720u) << "no picture";
    auto widen = [](uint32_t v) { return uint8_t((v << 3) | (v >> 2)); };
    const uint8_t* top = r->picture.data() + 54 + 159 * 720;
    for (int x = 0; x < 240; x += 239) {
      EXPECT_EQ(int(top[3 * x + 2]), int(widen(colour & 31))) << "column " << x;
      EXPECT_EQ(int(top[3 * x + 1]), int(widen((colour >> 5) & 31))) << "column " << x;
      EXPECT_EQ(int(top[3 * x]), int(widen((colour >> 10) & 31))) << "column " << x;
    }
  }
}

}  // namespace
