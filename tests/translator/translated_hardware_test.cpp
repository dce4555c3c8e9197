// A translated cartridge (and the translated test BIOS) on the whole handheld model: the real bus
// with its I/O block, timers and DMA, the picture unit's clock, interrupts through the BIOS
// vector. The guest boots through the BIOS reset vector and runs until it leaves its result
// record and halts; every check must pass, no guest code may miss its translated routine, and the
// same cartridge run under forced interpretation (every instruction through the reference
// interpreter on the same bus model) must halt with the same registers of every mode, every SPSR,
// work RAM, VRAM, palette, OAM, I/O block, save memory and guest clock: translated code behaves
// and costs exactly like the interpreter. Both runs are made by the cartridge runner.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../support/cart_runner.h"
#include "selfheal/selfheal.h"
#if __has_include("selfheal/miss_reports.h")
#include "selfheal/miss_reports.h"
#define VANTOR_HAVE_MISS_RECORDS 1
#else
#define VANTOR_HAVE_MISS_RECORDS 0
#endif

#ifndef VANTOR_TEST_SAVE
#define VANTOR_TEST_SAVE 0  // test_carts::SaveKind
#endif
#ifndef VANTOR_TEST_SOLAR
#define VANTOR_TEST_SOLAR 0
#endif
#ifndef VANTOR_TEST_CARTRIDGE
#error "VANTOR_TEST_CARTRIDGE names its entry in the cartridge results table"
#endif

namespace {

using cart_runner::Config;

uint32_t word_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr uint32_t kCyclesMagic = 0x4C435943u;  // 'CYCL' at 0x0203F000: count, then {id, cycles} pairs
constexpr uint32_t kCyclesRecord = 0x3F000u;

cart_runner::Cartridge cartridge() {
  cart_runner::Cartridge c;
  c.name = VANTOR_TEST_CARTRIDGE;
  c.rom = VANTOR_TEST_ROM;
#ifdef VANTOR_TEST_BIOS
  c.bios = VANTOR_TEST_BIOS;
#endif
  c.save = VANTOR_TEST_SAVE;
  c.solar = VANTOR_TEST_SOLAR != 0;
  return c;
}

// Both runs are made once for the suite: the forced one first, in a child process, so that it
// starts from the same untouched runtime state as the translated run that follows here.
class TranslatedOnTheHandheld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ref_ = new cart_runner::Run;
    forced_ok_ = cart_runner::run_in_child(cartridge(), Config::HandheldInterpreter, *ref_);
#if VANTOR_HAVE_MISS_RECORDS
    reset_miss_records();
#endif
    got_ = new cart_runner::Run;
    cart_runner::run(cartridge(), Config::HandheldTranslated, got_->out);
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
  static cart_runner::Run* ref_;
  static cart_runner::Run* got_;
  static bool forced_ok_;
  static std::string* misses_;
};
cart_runner::Run* TranslatedOnTheHandheld::ref_ = nullptr;
cart_runner::Run* TranslatedOnTheHandheld::got_ = nullptr;
bool TranslatedOnTheHandheld::forced_ok_ = false;
std::string* TranslatedOnTheHandheld::misses_ = nullptr;

TEST_F(TranslatedOnTheHandheld, PassesWithoutMisses) {
  cart_runner::expect_passes(cartridge(), Config::HandheldTranslated, **got_);
#if VANTOR_HAVE_MISS_RECORDS
  EXPECT_EQ(*misses_, "");
#endif
}

TEST_F(TranslatedOnTheHandheld, MatchesForcedInterpretation) {
  ASSERT_TRUE(forced_ok_) << (*ref_)->error;
  const cart_runner::Outcome& ref = **ref_;
  const cart_runner::Outcome& got = **got_;
  cart_runner::expect_passes(cartridge(), Config::HandheldInterpreter, ref);
  ASSERT_TRUE(got.finished) << cart_runner::describe(got);

  // The same machine at the halt: registers of every mode, every SPSR, all memory and I/O.
  EXPECT_EQ(cart_runner::differences(got, ref, "translated", "interpreted"), "");
  // Every instruction charged what the interpreter charges: the halt comes at the same cycle.
  EXPECT_EQ(got.clock, ref.clock) << "guest cycles at the halt";

  // The cycles cartridge leaves its timings, the cartridge ROM blocks included, in a record of
  // its own: translated and interpreted costs must agree to the cycle.
  if (std::string(VANTOR_TEST_CARTRIDGE) == "cycles" || word_at(ref.ewram + kCyclesRecord) == kCyclesMagic) {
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
