// A yield thrown from a bus access in the middle of translated code reaches the caller of the
// dispatch loop, and the runtime runs the cartridge again to a clean result afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "armv4t/flat_bus.h"
#include "common/atomic_file.h"
#include "runtime/runtime.h"
#include "translated_harness.h"

namespace {

// Throws the yield at the n-th access that reaches the bus (counting from 1); 0 never throws.
// Work RAM is reached inline by translated code, so these are the cartridge and I/O accesses.
class YieldingBus : public translated_harness::TestBus {
 public:
  uint64_t throw_at = 0, accesses = 0;
  uint8_t read8(uint32_t a) override { return count(), TestBus::read8(a); }
  uint16_t read16(uint32_t a) override { return count(), TestBus::read16(a); }
  uint32_t read32(uint32_t a) override { return count(), TestBus::read32(a); }
  void write8(uint32_t a, uint8_t v) override { count(), TestBus::write8(a, v); }
  void write16(uint32_t a, uint16_t v) override { count(), TestBus::write16(a, v); }
  void write32(uint32_t a, uint32_t v) override { count(), TestBus::write32(a, v); }

 private:
  void count() {
    if (++accesses == throw_at) throw vantor::RuntimeDispatchYield{};
  }
};

std::vector<uint8_t> cartridge() {
  std::vector<uint8_t> image;
  std::string err;
  EXPECT_EQ(vantor::read_file(VANTOR_TEST_ROM, &image, &err), vantor::ReadStatus::ok) << err;
  return image;
}

TEST(YieldThroughTranslatedCode, UnwindsToTheLoopAndTheRuntimeCarriesOn) {
  const std::vector<uint8_t> image = cartridge();
  ASSERT_FALSE(image.empty());

  YieldingBus clean;
  clean.rom = image;
  translated_harness::run_cartridge(clean, 50000000);
  ASSERT_TRUE(clean.halt_seen);
  const uint64_t total_accesses = clean.accesses;
  ASSERT_GT(total_accesses, 100u);

  for (uint64_t at : {uint64_t(1), total_accesses / 3, total_accesses - 1}) {
    SCOPED_TRACE("yield at access " + std::to_string(at));
    YieldingBus bus;
    bus.rom = image;
    bus.throw_at = at;
    bool yielded = false;
    try {
      translated_harness::run_cartridge(bus, 50000000);
    } catch (const vantor::RuntimeDispatchYield&) {
      yielded = true;
    }
    vantor::runtime_attach_machine(nullptr);
    EXPECT_TRUE(yielded);
    EXPECT_EQ(bus.accesses, at);
    EXPECT_FALSE(bus.halt_seen);
    // What the session scheduler does before it resumes: drop the abandoned return addresses.
    runtime_call_stack_restore(nullptr, 0);

    YieldingBus again;
    again.rom = image;
    translated_harness::run_cartridge(again, 50000000);
    ASSERT_TRUE(again.halt_seen);
    EXPECT_EQ(again.accesses, total_accesses);
    const armv4t::TestRecord rec = armv4t::read_test_record(again);
    ASSERT_TRUE(rec.present);
    EXPECT_EQ(rec.failed, 0u) << "first failed id " << rec.first_failed_id;
  }
}

}  // namespace
