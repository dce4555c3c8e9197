/*
 * Exercises the frame pacer, which holds each frame until a deadline and then moves that deadline
 * on. A fake clock replaces real time, so sleeps are recorded and the results are exact to the
 * nanosecond. Each test installs the clock before frame_pacer_open, then sets the time relative to
 * the deadline and calls the wait.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driver/frame_pacer.h"

namespace {

// A fake clock: sleeping and yielding move time forward; `wake_late` is added to every sleep.
struct FakeClock {
    int64_t now = 1000000000;
    int64_t wake_late = 0;
    std::vector<int64_t> sleeps;
    int yields = 0;
    // The callbacks capture nothing and get this object through the last member, so the FakeClock
    // must stay in place for as long as a pacer uses it.
    vantor::PacerClock clock() {
        return {[](void* c) { return static_cast<FakeClock*>(c)->now; },
                [](void* c, int64_t ns) {
                    auto* f = static_cast<FakeClock*>(c);
                    f->sleeps.push_back(ns);
                    f->now += ns + f->wake_late;
                },
                [](void* c) {
                    auto* f = static_cast<FakeClock*>(c);
                    ++f->yields;
                    // Time has to advance on a yield, or a loop that spins until the deadline
                    // would never end.
                    f->now += 1000;
                },
                this};
    }
};

TEST(FramePacer, Period) {
    // Zero and negative rates fall back to the handheld rate.
    EXPECT_EQ(vantor::frame_period_ns(0), 16742706);
    EXPECT_EQ(vantor::frame_period_ns(-5), 16742706);
    EXPECT_EQ(vantor::frame_period_ns(vantor::kHandheldFps), 16742706);
    // 1000000000 / 60 is 16666666.67, rounded to the nearest nanosecond.
    EXPECT_EQ(vantor::frame_period_ns(60), 16666667);
}

TEST(FramePacer, WaitRules) {
    struct Case {
        const char* name;
        int64_t call_offset;  // call time relative to the deadline
        uint64_t frames;
        bool uncapped;
        int64_t wake_late;
        int64_t expected_sleep;  // -1: none
        int64_t deadline_from;   // 0: old deadline + extra + period; 1: wake/call time + period; 2: call time
    };
    const int64_t P = 16742706;
    // An early call sleeps for the remainder and the deadline advances by exactly one period, so
    // small errors do not add up. After a call 20 ms late or a wake 2 ms late, the deadline
    // restarts from the current time, so the lost time is not made up by a burst of short frames.
    const Case cases[] = {
        {"on time", -500000, 1, false, 0, 500000, 0},
        {"frames 0 adds nothing", -500000, 0, false, 0, 500000, 0},
        {"uncapped", -500000, 1, true, 0, -1, 2},
        {"20 ms late", 20000000, 1, false, 0, -1, 1},
        {"woke 2 ms late", -500000, 1, false, 2000000, 500000, 1},
    };
    for (const Case& c : cases) {
        FakeClock fc;
        fc.wake_late = c.wake_late;
        vantor::FramePacer p;
        p.clock = fc.clock();
        vantor::frame_pacer_open(p, vantor::kHandheldFps);
        p.uncapped = c.uncapped;
        int64_t deadline = p.deadline_ns;
        fc.now = deadline + c.call_offset;
        // Kept because the wait itself may move the clock.
        int64_t call = fc.now;
        vantor::frame_pacer_wait(p, c.frames);
        if (c.expected_sleep < 0) {
            EXPECT_TRUE(fc.sleeps.empty()) << c.name;
        } else {
            ASSERT_EQ(fc.sleeps.size(), 1u) << c.name;
            EXPECT_EQ(fc.sleeps[0], c.expected_sleep) << c.name;
        }
        if (c.deadline_from == 0) {
            EXPECT_EQ(p.deadline_ns, deadline + P) << c.name;
        }
        if (c.deadline_from == 1) {
            EXPECT_EQ(p.deadline_ns, fc.now + (c.uncapped ? 0 : P)) << c.name;
        }
        if (c.deadline_from == 2) {
            EXPECT_EQ(p.deadline_ns, call) << c.name;
        }
    }
}

TEST(FramePacer, CatchUpFramesAreCappedAtFifteen) {
    // The first frame is the normal one and the others are extra: 3 gives 2, while 40 would give
    // 39 and is cut to 15. For 3 frames the sleep is 2 * 16666667 + 100 = 33333434 ns.
    for (auto [frames, extra] : {std::pair<uint64_t, int64_t>{3, 2}, {40, 15}}) {
        FakeClock fc;
        vantor::FramePacer p;
        p.clock = fc.clock();
        vantor::frame_pacer_open(p, 60);
        int64_t deadline = p.deadline_ns;
        fc.now = deadline - 100;  // nearly due: the extra periods are slept through
        vantor::frame_pacer_wait(p, frames);
        ASSERT_EQ(fc.sleeps.size(), 1u);
        EXPECT_EQ(fc.sleeps[0], extra * p.period_ns + 100);
        EXPECT_EQ(p.deadline_ns, deadline + (extra + 1) * p.period_ns);
    }
}

TEST(FramePacer, ResyncAndSpin) {
    FakeClock fc;
    vantor::FramePacer p;
    p.clock = fc.clock();
    vantor::frame_pacer_open(p, 60);
    fc.now += 123456789;
    vantor::frame_pacer_resync(p);
    // The old deadline plays no part after a resync, however much time has passed.
    EXPECT_EQ(p.deadline_ns, fc.now + p.period_ns);
    // A sleep that wakes early is finished by the yielding spin.
    fc.wake_late = -5000;
    fc.now = p.deadline_ns - 100000;
    vantor::frame_pacer_wait(p, 1);
    // The sleep of 100000 ns ends 5000 ns early, and each yield advances 1000 ns, so five yields
    // are needed to reach the deadline.
    EXPECT_GE(fc.yields, 5);
}

}  // namespace
