// Call-return stack: matching, the IRQ floor, cancellation, eviction and overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "fake_machine.h"

namespace {

class CallStack : public ::testing::Test {
 protected:
  void SetUp() override { rttest::reset_runtime(); }
  void TearDown() override { runtime_call_set_floor(0); }
  static uint32_t last_call_aux() {
    RuntimeTraceEvent e[1];
    return runtime_trace_copy(e, 1) == 1 ? e[0].aux : 0xFFu;
  }
};

TEST_F(CallStack, ReturnsMatchTopOrDeeperEntries) {
  g_runtime_trace = 1;
  runtime_call_push_return(0x08000101u);  // bit 0 cleared
  runtime_call_push_return(0x08000200u);
  EXPECT_EQ(last_call_aux(), 1u);
  EXPECT_EQ(runtime_call_stack()[0], 0x08000100u);
  EXPECT_EQ(runtime_call_should_return(0x08000201u), 1u);  // top
  EXPECT_EQ(last_call_aux(), 2u);
  EXPECT_EQ(runtime_call_depth(), 1u);

  runtime_call_push_return(0x08000300u);
  runtime_call_push_return(0x08000400u);
  EXPECT_EQ(runtime_call_should_return(0x08000100u), 1u);  // two calls down: all dropped
  EXPECT_EQ(last_call_aux(), 5u);
  EXPECT_EQ(runtime_call_depth(), 0u);

  EXPECT_EQ(runtime_call_should_return(0x08000500u), 0u);
  EXPECT_EQ(last_call_aux(), 3u);
}

// Deep scans: the topmost equal entry at or above the floor wins, wherever it lies in the stack.
TEST_F(CallStack, DeepScanFindsTopmostMatchAboveFloor) {
  for (const uint32_t depth : {1u, 15u, 16u, 17u, 33u, 100u, 1024u}) {
    for (const uint32_t floor : {0u, 1u, 5u, 16u, 31u}) {
      if (floor > depth) continue;
      for (uint32_t v = 0; v < 12; ++v) {
        rttest::reset_runtime();
        // Values repeat every 11 entries, so most targets have several copies.
        std::vector<uint32_t> model;
        for (uint32_t i = 0; i < depth; ++i) {
          model.push_back(0x08000000u + 4 * (i % 11));
          runtime_call_push_return(model.back());
        }
        runtime_call_set_floor(floor);
        const uint32_t pc = 0x08000000u + 4 * v;  // v == 11: on no entry
        uint32_t want = 0;
        for (uint32_t i = depth; i > floor; --i) {
          if (model[i - 1] == pc) {
            want = i;
            break;
          }
        }
        SCOPED_TRACE(testing::Message() << "depth " << depth << " floor " << floor << " v " << v);
        EXPECT_EQ(runtime_call_should_return(pc | 1u), want ? 1u : 0u);
        EXPECT_EQ(runtime_call_depth(), want ? want - 1 : depth);
        runtime_call_set_floor(0);
      }
    }
  }
}

// A long random mix of calls, returns (top, deeper, absent), cancellations, restores and
// evictions of a full stack against a plain model: every answer and the whole stack agree.
TEST_F(CallStack, RandomOperationsAgreeWithAModel) {
  std::vector<uint32_t> model;
  size_t low_water = 0;  // entries below it have no host frame
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Few distinct addresses (many copies, shared hash slots) and some far apart.
  auto address = [&] { return (next() % 4 ? 0x08000000u : 0x03000000u) + 2 * (next() % 700); };
  for (int step = 0; step < 60000; ++step) {
    // Every third phase mostly calls, so the stack fills up and evicts.
    const uint32_t op = (step / 5000) % 3 == 2 ? next() % 8 : next() % 16;
    if (op < 7) {
      const uint32_t r = address();
      runtime_call_push_return(r | (next() & 1u));
      if (model.size() == 1024) {
        const size_t k = low_water > 0 ? (low_water + 1) / 2 : 512;
        if (low_water > 0) low_water -= k;
        model.erase(model.begin(), model.begin() + std::ptrdiff_t(k));
      }
      model.push_back(r);
    } else if (op < 13) {
      const uint32_t pc = op < 9 && !model.empty() ? model[next() % model.size()] : address();
      size_t want = 0;
      for (size_t i = model.size(); i > 0; --i) {
        if (model[i - 1] == pc) {
          want = i;
          break;
        }
      }
      ASSERT_EQ(runtime_call_should_return(pc | 1u), want ? 1u : 0u) << "step " << step;
      if (want) model.resize(want - 1);
      low_water = std::min(low_water, model.size());
    } else if (op < 15) {
      const uint32_t pc = op == 13 && !model.empty() ? model.back() : address();
      runtime_call_cancel_return(pc);
      if (!model.empty() && model.back() == pc) model.pop_back();
      low_water = std::min(low_water, model.size());
    } else {
      // A loaded stack: a part of this one with some entries replaced.
      model.resize(model.size() / 2 + next() % (model.size() / 2 + 1));
      for (uint32_t& e : model) {
        if (next() % 4 == 0) e = address();
      }
      runtime_call_stack_restore(model.data(), uint32_t(model.size()));
      low_water = model.size();
    }
    ASSERT_EQ(runtime_call_depth(), model.size()) << "step " << step;
    ASSERT_EQ(runtime_call_low_water(), low_water) << "step " << step;
  }
  ASSERT_EQ(std::vector<uint32_t>(runtime_call_stack(), runtime_call_stack() + runtime_call_depth()), model);
}

TEST_F(CallStack, FloorHidesInterruptedFrames) {
  for (uint32_t i = 0; i < 5; ++i) runtime_call_push_return(0x08001000u + 4 * i);
  runtime_call_set_floor(3);
  EXPECT_EQ(runtime_call_should_return(0x08001004u), 0u);  // entry 1 lies below the floor
  EXPECT_EQ(runtime_call_depth(), 5u);
  EXPECT_EQ(runtime_call_should_return(0x0800100Cu), 1u);  // entry 3 is above it
  EXPECT_EQ(runtime_call_depth(), 3u);
  runtime_call_cancel_return(0x08001008u);  // count == floor: nothing to cancel
  EXPECT_EQ(runtime_call_depth(), 3u);
}

TEST_F(CallStack, CancelPopsOnlyAMatchingTop) {
  runtime_call_push_return(0x08000100u);
  runtime_call_cancel_return(0x08000104u);
  EXPECT_EQ(runtime_call_depth(), 1u);
  runtime_call_cancel_return(0x08000101u);
  EXPECT_EQ(runtime_call_depth(), 0u);
}

TEST_F(CallStack, FullLoadedStackEvictsHostlessHalf) {
  std::vector<uint32_t> loaded(2000);
  for (uint32_t i = 0; i < loaded.size(); ++i) loaded[i] = 0x08000000u + 4 * i;
  runtime_call_stack_restore(loaded.data(), static_cast<uint32_t>(loaded.size()));
  EXPECT_EQ(runtime_call_depth(), 1024u);
  EXPECT_EQ(runtime_call_low_water(), 1024u);
  const uint64_t before = runtime_call_evictions();
  runtime_call_push_return(0x09000000u);
  EXPECT_EQ(runtime_call_depth(), 513u);
  EXPECT_EQ(runtime_call_low_water(), 512u);
  EXPECT_EQ(runtime_call_evictions(), before + 1);
  EXPECT_EQ(runtime_call_stack()[0], 0x08000000u + 4 * 512);  // the oldest went
  EXPECT_EQ(runtime_call_stack()[512], 0x09000000u);
}

TEST_F(CallStack, FullStackOfLiveFramesEvictsInsteadOfAborting) {
  for (uint32_t i = 0; i < 1024; ++i) runtime_call_push_return(0x08000000u + 4 * i);
  EXPECT_EQ(runtime_call_low_water(), 0u);
  runtime_call_push_return(0x09000000u);
  EXPECT_EQ(runtime_call_depth(), 513u);
  EXPECT_EQ(runtime_call_low_water(), 0u);
  // The newest frames still return as host returns; the evicted ones now dispatch.
  EXPECT_EQ(runtime_call_should_return(0x08000000u + 4 * 1023), 1u);
  EXPECT_EQ(runtime_call_should_return(0x08000000u), 0u);
}

TEST_F(CallStack, OverflowWithNothingAboveTheFloorAborts) {
  for (uint32_t i = 0; i < 1024; ++i) runtime_call_push_return(0x08000000u + 4 * i);
  runtime_call_set_floor(1024);
  EXPECT_DEATH(runtime_call_push_return(0x09000000u),
               "generated call-return stack overflow at return_pc=0x09000000");
}

}  // namespace
