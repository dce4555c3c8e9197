// The run control of the TCP-driven run with a core runner that really runs (device time on a
// real bus), and the observe mailbox served by an emulation thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "debug/core_runner.h"
#include "tcp_test_support.h"

using tcptest::Client;
using tcptest::Machine;
using tcptest::ServerThread;

namespace {

// A TCP-driven run in miniature: the runner thread, the context the run driver builds.
struct DrivenRun {
    Machine m;
    CoreRunControl control;
    uint64_t steps = 0, frame_after_step = 0;
    std::function<void()> publish = [this] {
        control.pc.store(g_cpu.R[15], std::memory_order_relaxed);
        control.cpsr.store(g_cpu.cpsr, std::memory_order_relaxed);
        control.frame.store(m.ppu->frame_count, std::memory_order_relaxed);
        control.vblank_starts.store(g_runtime_vblank_starts, std::memory_order_relaxed);
    };
    std::function<bool()> run_frame = [this] {
        const bool reached = m.frame();
        ++steps;
        // The guest writes memory every frame, so reads beside a running core would race.
        m.bus->ewram[0] = uint8_t(m.bus->ewram[0] + 1);
        frame_after_step = m.ppu->frame_count;
        return reached;
    };
    std::thread runner;
    TcpDebugContext ctx;

    DrivenRun() {
        runner = std::thread([this] { core_runner_thread(control, run_frame, publish); });
        ctx.bus = m.bus.get();
        ctx.ppu = m.ppu.get();
        ctx.registers = &g_cpu;
        ctx.steps = &steps;
        ctx.sync_frames = &frame_after_step;
        ctx.step = [this] { return core_step(control); };
        ctx.step_inst = [this] {
            runtime_tick(64);
            ++steps;
            frame_after_step = m.ppu->frame_count;
            return true;
        };
        ctx.continue_run = [this] { core_continue(control); };
        ctx.pause = [this] { core_pause(control); };
        ctx.run_status = [this] { return core_run_status(control); };
        ctx.with_machine = [this](const std::function<void()>& f) { return core_hold(control, f, publish); };
    }
    ~DrivenRun() {
        core_quit(control);
        runner.join();
    }
};

TEST(CoreRunner, StepPauseContinueAndHeldCommands) {
    DrivenRun run;
    ServerThread s(run.ctx);
    Client c(s.port());
    EXPECT_EQ(c.request("{\"cmd\":\"run_status\"}").rfind("{\"ok\":true,\"run\":\"paused\",\"parked\":true,", 0), 0u);
    const uint64_t before = run.frame_after_step;
    EXPECT_EQ(c.request("{\"cmd\":\"run_frames\",\"n\":10}").rfind("{\"ok\":true,\"frames\":10,", 0), 0u);
    EXPECT_GE(run.frame_after_step, before + 9) << "ten vertical blanks";
    EXPECT_EQ(c.request("{\"cmd\":\"continue\"}"), "{\"ok\":true,\"run\":\"running\"}");
    // Every machine command beside the running core is held at a frame boundary, then the core
    // goes on: the frame count keeps moving between the reads.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(c.request("{\"cmd\":\"read_ewram\",\"addr\":0x02000000,\"len\":16}").rfind("{\"ok\":true,", 0), 0u);
        EXPECT_EQ(c.request("{\"cmd\":\"state_hash\"}").rfind("{\"ok\":true,", 0), 0u);
        EXPECT_EQ(c.request("{\"cmd\":\"write_mem\",\"addr\":0x02000100,\"hex\":\"01\"}").rfind("{\"ok\":true,", 0), 0u);
        EXPECT_EQ(c.request("{\"cmd\":\"step_inst\"}").rfind("{\"ok\":true,", 0), 0u);
        EXPECT_EQ(c.request("{\"cmd\":\"registers\"}").rfind("{\"ok\":true,", 0), 0u);
        EXPECT_EQ(c.request("{\"cmd\":\"counters\"}").rfind("{\"ok\":true,", 0), 0u);
        EXPECT_EQ(c.request("{\"cmd\":\"screenshot\"}").rfind("{\"ok\":true,", 0), 0u);
        EXPECT_EQ(c.request("{\"cmd\":\"frame\"}").rfind("{\"ok\":true,", 0), 0u);
    }
    const std::string running = c.request("{\"cmd\":\"run_status\"}");
    EXPECT_EQ(running.rfind("{\"ok\":true,\"run\":\"running\",", 0), 0u) << running;
    const std::string paused = c.request("{\"cmd\":\"pause\"}");
    EXPECT_EQ(paused.rfind("{\"ok\":true,\"run\":\"paused\",\"parked\":true,", 0), 0u) << paused;
    std::string a = c.request("{\"cmd\":\"frame\"}");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(c.request("{\"cmd\":\"frame\"}"), a) << "a paused core stays put";
    EXPECT_GT(run.frame_after_step, 10u) << "the core ran between the held commands";
}

TEST(CoreRunner, ParkGuardFailsOnAWedgedCore) {
    CoreRunControl control;
    std::atomic<bool> release{false}, entered{false};
    std::thread runner([&] {
        core_runner_thread(control, [&] {
            entered = true;
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        }, nullptr);
    });
    core_continue(control);
    // Wedged once it is inside its frame, however long the thread took to get there (5 s bound).
    for (int i = 0; i < 5000 && !entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!entered.load()) {
        ADD_FAILURE() << "the core never started its frame";
        release = true;
        core_quit(control);
        runner.join();
        return;
    }
    std::string error;
    EXPECT_FALSE(core_park_guard(control, &error));
    EXPECT_EQ(error, kCoreNotParked);
    bool ran = false;
    EXPECT_EQ(core_hold(control, [&] { ran = true; }, nullptr), kCoreNotParked);
    EXPECT_FALSE(ran) << "a command is never run beside a core that did not park";
    release = true;
    EXPECT_TRUE(core_park_guard(control, &error));
    core_quit(control);
    runner.join();
}

}  // namespace
