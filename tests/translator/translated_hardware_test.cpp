// A translated cartridge (and the translated test BIOS) on the whole handheld model: the real bus
// with its I/O block, timers and DMA, the picture unit's clock, interrupts through the BIOS
// vector. The guest boots through the BIOS reset vector and runs until it leaves its result
// record and halts; every check must pass, no guest code may miss its translated routine, and the
// same cartridge run under forced interpretation (every instruction through the reference
// interpreter on the same bus model) must halt with the same registers, work RAM, save memory and
// guest clock: translated code behaves and costs exactly like the interpreter.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "gba/core/gba_bus.h"
#include "../roms/cart_hardware.h"
#include "../roms/cartridge_results.h"
#include "gba/image/gba_bios.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime.h"
#include "selfheal/selfheal.h"
#if __has_include("selfheal/miss_reports.h")
#include "selfheal/miss_reports.h"
#define VANTOR_HAVE_MISS_RECORDS 1
#else
#define VANTOR_HAVE_MISS_RECORDS 0
#endif

#ifndef VANTOR_TEST_SAVE
#define VANTOR_TEST_SAVE 0  // 0 none, 1 SRAM, 2 Flash 64 KB, 3 Flash 128 KB, 4 EEPROM
#endif
#ifndef VANTOR_TEST_SOLAR
#define VANTOR_TEST_SOLAR 0
#endif

namespace {

uint32_t word_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr uint32_t kResultMagic = 0x53455254u;  // 'TRES' at 0x0203FFF0
constexpr uint32_t kCyclesMagic = 0x4C435943u;  // 'CYCL' at 0x0203F000: count, then {id, cycles} pairs
constexpr uint32_t kCyclesRecord = 0x3F000u;

// The machine state at the halt that ends a run. Plain data, so a run in a child process can
// leave it in shared memory.
struct Outcome {
  char error[256];
  uint8_t finished;  // the record is written and the CPU halted
  uint64_t frames, clock;
  uint32_t r[16], cpsr;
  uint8_t ewram[0x40000], iwram[0x8000];
  uint32_t save_size;
  uint8_t save[0x20000];
};

// One run of the cartridge on a fresh handheld, translated (dispatching to the translated
// routines) or forced (every instruction a forced interpretation step).
void run_on_handheld(bool forced, Outcome* out) {
  std::vector<uint8_t> rom;
  std::string err;
  if (vantor::read_file(VANTOR_TEST_ROM, &rom, &err) != vantor::ReadStatus::ok) {
    std::snprintf(out->error, sizeof out->error, "%s", err.c_str());
    return;
  }
  gba::GbaBios bios;
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
#ifdef VANTOR_TEST_BIOS
  std::vector<uint8_t> bios_image;
  if (vantor::read_file(VANTOR_TEST_BIOS, &bios_image, &err) != vantor::ReadStatus::ok ||
      !bios.load(bios_image.data(), bios_image.size(), "", &err)) {
    std::snprintf(out->error, sizeof out->error, "BIOS: %s", err.c_str());
    return;
  }
  bus->bios = &bios;
#endif
  // The cartridge's own hardware, as the owner of each test cartridge configures it.
  test_carts::configure_cartridge_hardware(*bus, rom, VANTOR_TEST_SAVE, VANTOR_TEST_SOLAR != 0);
  bus->rom = rom.data();
  bus->rom_size = rom.size();
  bus->mapper.configure(rom.data(), rom.size());
  bus->io.dma_bus = bus.get();
  bus->io.ppu = ppu.get();
  set_bios_mode(0);  // every software interrupt enters the translated BIOS
  runtime_attach_bus(bus.get());
  runtime_attach_ppu(ppu.get());
  runtime_abi_attach(bus.get());
  // Translated code charges an instruction's fetch wait before its body runs, the interpreter
  // after it: an instruction that changes the wait states of the region it runs from (a WAITCNT
  // write from the cartridge) costs the two differently by that change. Both runs start with the
  // setting the cartridges choose in their start-up, so that write changes nothing, and the one
  // cartridge that switches the setting back and forth (cycles) does so in pairs that cancel.
  bus->write16(0x04000204u, 0x4317u);
  std::memset(&g_cpu, 0, sizeof g_cpu);
#ifdef VANTOR_TEST_BIOS
  g_cpu.cpsr = 0xD3;  // Supervisor, interrupts masked, at the reset vector
#else
  g_cpu.cpsr = 0xDF;  // no BIOS: System mode at the cartridge's first instruction
  g_cpu.R[15] = 0x08000000u;
#endif
  g_force_interp = forced ? 1 : 0;

  // Until the cartridge has left its record and halted (it masks interrupts first, so both runs
  // stop at the same instruction).
  const uint8_t* record = bus->ewram + 0x3FFF0;
  const uint64_t frame_limit = 1200;
  while (!(word_at(record) == kResultMagic && bus->io.halted) && ppu->frame_count < frame_limit) {
    if (bus->io.halted) {
      uint32_t n = ppu->cycles_to_next_event();
      n = std::min(n, bus->io.cycles_to_timer_event());
      if (n == 0 || n == 0xFFFFFFFFu) n = 1;
      runtime_tick(std::min<uint32_t>(n, gba::GbaPpu::kCyclesPerFrame));
    } else if (forced) {
      runtime_force_interp_step();
    } else {
      runtime_dispatch(g_cpu.R[15]);
    }
  }
  g_force_interp = 0;
  out->finished = word_at(record) == kResultMagic && bus->io.halted;
  out->frames = ppu->frame_count;
  out->clock = g_runtime_clock;
  std::memcpy(out->r, g_cpu.R, sizeof out->r);
  out->cpsr = g_cpu.cpsr;
  std::memcpy(out->ewram, bus->ewram, sizeof out->ewram);
  std::memcpy(out->iwram, bus->iwram, sizeof out->iwram);
  std::vector<uint8_t> save;
  switch (VANTOR_TEST_SAVE) {
    case 1: save = bus->backup.sram_contents(); break;
    case 2: case 3: save = bus->backup.flash_contents(); break;
    case 4: save = bus->backup.eeprom_contents(); break;
    default: break;
  }
  out->save_size = uint32_t(std::min(save.size(), sizeof out->save));
  if (out->save_size) std::memcpy(out->save, save.data(), out->save_size);
  runtime_attach_ppu(nullptr);
  runtime_attach_bus(nullptr);
}

// The forced run happens in a child process forked before anything ran here, so it starts from
// the same untouched runtime state as the translated run that follows in this process.
struct SharedOutcome {
  Outcome* p = static_cast<Outcome*>(MAP_FAILED);
  SharedOutcome() {
    p = static_cast<Outcome*>(mmap(nullptr, sizeof(Outcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  }
  ~SharedOutcome() {
    if (p != MAP_FAILED) munmap(p, sizeof(Outcome));
  }
};

bool run_forced_in_child(Outcome* out, std::string* why) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return *why = "fork failed", false;
  if (pid == 0) {
    run_on_handheld(true, out);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return *why = "waitpid failed", false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "the forced run ended abnormally (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

std::string first_difference(const uint8_t* got, const uint8_t* want, size_t n, uint32_t base) {
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i]) {
      char b[96];
      std::snprintf(b, sizeof b, "first at 0x%08zX: translated 0x%02X, interpreted 0x%02X", base + i, got[i], want[i]);
      return b;
    }
  return "";
}

bool cartridge_is(const char* name) {
  const std::string rom = VANTOR_TEST_ROM, tail = "/" + std::string(name) + ".gba";
  return rom.size() >= tail.size() && rom.compare(rom.size() - tail.size(), tail.size(), tail) == 0;
}

// Both runs are made once for the suite: the forced one first, in its child process.
class TranslatedOnTheHandheld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ref_ = new SharedOutcome;
    if (ref_->p == MAP_FAILED) return;
    std::memset(ref_->p, 0, sizeof(Outcome));
    forced_ok_ = run_forced_in_child(ref_->p, &forced_why_);
#if VANTOR_HAVE_MISS_RECORDS
    reset_miss_records();
#endif
    got_ = new Outcome;
    std::memset(got_, 0, sizeof(Outcome));
    run_on_handheld(false, got_);
#if VANTOR_HAVE_MISS_RECORDS
    misses_ = new std::string;
    for (const MissListEntry& m : miss_list_snapshot()) {
      char b[16];
      std::snprintf(b, sizeof b, "0x%08X", m.pc);
      *misses_ += (misses_->empty() ? "" : " ") + std::string(b);
    }
#endif
  }
  static void TearDownTestSuite() {
    delete ref_;
    delete got_;
    delete misses_;
    ref_ = nullptr, got_ = nullptr, misses_ = nullptr;
  }
  static SharedOutcome* ref_;
  static Outcome* got_;
  static bool forced_ok_;
  static std::string forced_why_;
  static std::string* misses_;
};
SharedOutcome* TranslatedOnTheHandheld::ref_ = nullptr;
Outcome* TranslatedOnTheHandheld::got_ = nullptr;
bool TranslatedOnTheHandheld::forced_ok_ = false;
std::string TranslatedOnTheHandheld::forced_why_;
std::string* TranslatedOnTheHandheld::misses_ = nullptr;

TEST_F(TranslatedOnTheHandheld, PassesWithoutMisses) {
  const Outcome& got = *got_;
  ASSERT_STREQ(got.error, "");
  const uint8_t* record = got.ewram + 0x3FFF0;
  ASSERT_TRUE(got.finished) << "no result record and halt after " << got.frames << " frames, pc 0x" << std::hex
                            << got.r[15];
  EXPECT_EQ(word_at(record + 8), 0u) << "failed checks; first failed id " << word_at(record + 12);
  const std::string rom_path = VANTOR_TEST_ROM;
  const std::string name = rom_path.substr(rom_path.rfind('/') + 1, rom_path.size() - rom_path.rfind('/') - 5);
  EXPECT_EQ(word_at(record + 4), test_carts::expected_passed(name)) << name << ": checks passed";
#if VANTOR_HAVE_MISS_RECORDS
  EXPECT_EQ(*misses_, "");
#endif
}

TEST_F(TranslatedOnTheHandheld, MatchesForcedInterpretation) {
  ASSERT_NE(ref_->p, MAP_FAILED);
  ASSERT_TRUE(forced_ok_) << forced_why_;
  const Outcome& ref = *ref_->p;
  const Outcome& got = *got_;
  ASSERT_STREQ(ref.error, "");
  ASSERT_TRUE(ref.finished) << "forced interpretation: no record and halt after " << ref.frames << " frames";
  ASSERT_EQ(word_at(ref.ewram + 0x3FFF8), 0u) << "forced interpretation fails check " << word_at(ref.ewram + 0x3FFFC);
  ASSERT_TRUE(got.finished);

  // The same machine state at the halt.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got.r[i], ref.r[i]) << "r" << i;
  EXPECT_EQ(got.cpsr, ref.cpsr);
  EXPECT_EQ(first_difference(got.ewram, ref.ewram, sizeof got.ewram, 0x02000000), "") << "EWRAM";
  EXPECT_EQ(first_difference(got.iwram, ref.iwram, sizeof got.iwram, 0x03000000), "") << "IWRAM";
  ASSERT_EQ(got.save_size, ref.save_size);
  EXPECT_EQ(first_difference(got.save, ref.save, got.save_size, 0), "") << "save memory";
  // Every instruction charged what the interpreter charges: the halt comes at the same cycle.
  EXPECT_EQ(got.clock, ref.clock) << "guest cycles at the halt";

  // The cycles cartridge leaves its timings, the cartridge ROM blocks included, in a record of
  // its own: translated and interpreted costs must agree to the cycle.
  if (cartridge_is("cycles") || word_at(ref.ewram + kCyclesRecord) == kCyclesMagic) {
    ASSERT_EQ(word_at(ref.ewram + kCyclesRecord), kCyclesMagic);
    ASSERT_EQ(word_at(got.ewram + kCyclesRecord), kCyclesMagic);
    const uint32_t count = word_at(ref.ewram + kCyclesRecord + 4);
    ASSERT_EQ(word_at(got.ewram + kCyclesRecord + 4), count);
    EXPECT_EQ(count, 175u);  // every timing the cartridge takes
    ASSERT_LE(count, 256u);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* g = got.ewram + kCyclesRecord + 8 + 8 * i;
      const uint8_t* w = ref.ewram + kCyclesRecord + 8 + 8 * i;
      EXPECT_EQ(word_at(g), word_at(w)) << "timing " << i << ": id";
      EXPECT_EQ(word_at(g + 4), word_at(w + 4)) << "timing id " << word_at(w) << ": cycles";
    }
  }
}

}  // namespace
