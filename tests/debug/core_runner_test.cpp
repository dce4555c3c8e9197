// The run control of the TCP-driven run with a core runner that really runs (device time on a
// real bus), and the observe mailbox served by an emulation thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "debug/core_runner.h"
#include "debug/observe_slot.h"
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
        ctx.regs = &g_cpu;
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
    std::atomic<bool> release{false};
    std::thread runner([&] {
        core_runner_thread(control, [&] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        }, nullptr);
    });
    core_continue(control);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

// A windowed run in miniature: an emulation thread that runs frames and serves the mailbox
// between them, honouring the observe pause flag.
struct ObservedRun {
    Machine m;
    ObserveRequestSlot slot;
    std::atomic<bool> pause_flag{false}, paused{false}, quit{false};
    std::atomic<int> saves{0};
    std::thread emulation;
    TcpDebugContext ctx;

    ObservedRun() {
        emulation = std::thread([this] {
            while (!quit.load()) {
                if (pause_flag.load()) {
                    paused = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } else {
                    paused = false;
                    m.frame();
                    m.bus->ewram[0] = uint8_t(m.bus->ewram[0] + 1);
                }
                observe_serve(
                    slot,
                    [this](const std::string&, std::string*) {
                        ++saves;
                        return true;
                    },
                    [](const std::string&, std::string* e) {
                        *e = "no state";
                        return false;
                    });
            }
        });
        ctx.bus = m.bus.get();
        ctx.ppu = m.ppu.get();
        ctx.regs = &g_cpu;
        ctx.state_dir = std::filesystem::temp_directory_path().string();
        ctx.savestate_save = [this](const std::string& p, std::string* e) {
            ObserveRequest r;
            r.kind = ObserveRequest::kSave;
            r.path = p;
            return observe_post(slot, r, e);
        };
        ctx.pause = [this] { pause_flag = true; };
        ctx.continue_run = [this] { pause_flag = false; };
        ctx.run_status = [this] {
            return std::string(paused.load() ? "{\"ok\":true,\"run\":\"paused\"}" : "{\"ok\":true,\"run\":\"windowed\"}");
        };
        ctx.with_machine = [this](const std::function<void()>& f) { return observe_run_command(slot, f); };
    }
    void stop() {
        quit = true;
        if (emulation.joinable()) emulation.join();
    }
    ~ObservedRun() { stop(); }
};

TEST(ObserveMode, ReadsPauseAndQueuedSavestates) {
    ObservedRun run;
    ServerThread s(run.ctx);
    Client c(s.port());
    EXPECT_EQ(c.request("{\"cmd\":\"step\"}"), "{\"ok\":false,\"error\":\"step callback not wired\"}");
    EXPECT_EQ(c.request("{\"cmd\":\"run_status\"}"), "{\"ok\":true,\"run\":\"windowed\"}");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(c.request("{\"cmd\":\"read_ewram\",\"addr\":0x02000000,\"len\":4}").rfind("{\"ok\":true", 0), 0u);
    c.request("{\"cmd\":\"pause\"}");
    for (int i = 0; i < 100 && !run.paused.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(c.request("{\"cmd\":\"run_status\"}"), "{\"ok\":true,\"run\":\"paused\"}");
    EXPECT_EQ(c.request("{\"cmd\":\"savestate_save\",\"path\":\"observe.state\"}"),
              "{\"ok\":true,\"saved\":\"observe.state\"}");
    EXPECT_EQ(run.saves.load(), 1);
    EXPECT_EQ(c.request("{\"cmd\":\"continue\"}"), "{\"ok\":true,\"run\":\"running\"}");
}

TEST(ObserveMode, StoppingReleasesAWaitingRequest) {
    ObservedRun run;
    run.stop();  // the emulation thread is gone: a request would wait for ever
    ServerThread s(run.ctx);
    Client c(s.port());
    c.send_raw("{\"cmd\":\"savestate_save\",\"path\":\"late.state\"}\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    observe_shutdown(run.slot);
    EXPECT_EQ(c.line(), "{\"ok\":false,\"error\":\"shutting down\"}");
    EXPECT_TRUE(s.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(c.request("{\"cmd\":\"read_ewram\",\"addr\":0x02000000,\"len\":4}"), "");
    std::string reply;
    tcp_dispatch_line(run.ctx, "{\"cmd\":\"read_ewram\",\"addr\":0x02000000,\"len\":4}", &reply);
    EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"shutting down\"}");
}

}  // namespace
