// Observe mode: the server on its own thread beside an emulation thread that runs frames at its
// own pace, serves the queued requests between frames and honours the pause flag.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "debug/observe_server.h"
#include "tcp_test_support.h"

namespace fs = std::filesystem;
using tcptest::Client;
using tcptest::Machine;

namespace {

// Stands in for a game window: an emulation thread runs frames while the observe server answers a
// client from its own thread. Requests that touch the machine wait in the server until the
// emulation thread calls serve_between_frames(), so they don't overlap a frame. The pause flag
// travels the same two ways: the client's request raises it, and the emulation thread reports back
// through set_paused(). Frames start only when a test calls run_frames(), which lets one test
// leave a request waiting on purpose.
struct ObservedWindow {
    Machine m;
    ObserveServer observe;
    std::atomic<bool> quit{false};
    std::atomic<int> saves{0};
    std::thread emulation;
    // The process id keeps test programs running at the same time out of each other's folders.
    fs::path state = fs::temp_directory_path() / ("observe_" + std::to_string(::getpid()));

    ObservedWindow() {
        fs::create_directories(state);
        ObserveServices s;
        s.bus = m.bus.get();
        s.ppu = m.ppu.get();
        s.state_dir = state.string();
        // Writes a real file, so a test can check on disk whether the save was carried out and
        // under which path.
        s.save_state = [this](const std::string& path, std::string* error) {
            std::ofstream f(path);
            if (!f) {
                *error = "cannot write " + path;
                return false;
            }
            f << "state";
            ++saves;
            return true;
        };
        // Fails on every call, to show that the callback's message reaches the client as the
        // error.
        s.load_state = [](const std::string&, std::string* error) {
            *error = "not a state file";
            return false;
        };
        observe.start(0, s);
        // Port 0 lets the system choose a free port, and port() stays 0 until it is known; the
        // wait is bounded to about a second.
        for (int i = 0; i < 500 && observe.port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void run_frames() {
        emulation = std::thread([this] {
            while (!quit.load()) {
                if (observe.pause_requested()) {  // the pause loop: served every 10 ms
                    observe.set_paused(true);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } else {
                    observe.set_paused(false);
                    m.frame();
                    m.bus->ewram[0] = uint8_t(m.bus->ewram[0] + 1);  // the game writes memory every frame
                }
                // Runs in both branches; if only the running branch served, requests sent during a
                // pause would get no answer.
                observe.serve_between_frames();
            }
        });
    }
    void end_frames() {
        quit = true;
        // A test that didn't call run_frames() has no thread to join, and joining one that was not
        // started would throw.
        if (emulation.joinable()) emulation.join();
    }
    // The order matters: the emulation thread uses both the server and the machine, so it is
    // joined before the server stops and before the members are destroyed.
    ~ObservedWindow() {
        end_frames();
        observe.stop();
        fs::remove_all(state);
    }
};

TEST(ObserveMode, ReadsPauseAndQueuedSavestates) {
    ObservedWindow w;
    w.run_frames();
    Client c(w.observe.port());
    ASSERT_TRUE(c.connected());
    // ObserveServices is given no stepping or fp_save callbacks here, so these commands must say
    // what isn't wired.
    EXPECT_EQ(c.request("{\"cmd\":\"step\"}"), "{\"ok\":false,\"error\":\"step callback not wired\"}");
    EXPECT_EQ(c.request("{\"cmd\":\"step_inst\"}"), "{\"ok\":false,\"error\":\"step_inst callback not wired\"}");
    EXPECT_EQ(c.request("{\"cmd\":\"fp_save\",\"path\":\"x\"}"),
              "{\"ok\":false,\"error\":\"fp_save callback not wired (insn fingerprinting unavailable)\"}");
    EXPECT_EQ(c.request("{\"cmd\":\"counters\"}"),
              "{\"ok\":true,\"steps\":0,\"irq_entries\":0,\"swi_entries\":0,\"halt_steps\":0,\"vblank_irqs_raised\":0,"
              "\"cycles_elapsed\":0,\"last_step_cycles\":0,\"sync_frames\":0}");
    EXPECT_EQ(c.request("{\"cmd\":\"run_status\"}").rfind("{\"ok\":true,\"run\":\"windowed\",\"parked\":false,\"pc\":\"0x", 0), 0u);
    // Reads and writes beside the running game are carried out between its frames.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(c.request("{\"cmd\":\"read_ewram\",\"addr\":0x02000000,\"len\":4}").rfind("{\"ok\":true", 0), 0u);
        EXPECT_EQ(c.request("{\"cmd\":\"write_mem\",\"addr\":0x02000100,\"hex\":\"aa\"}").rfind("{\"ok\":true", 0), 0u);
        EXPECT_EQ(c.request("{\"cmd\":\"state_hash\"}").rfind("{\"ok\":true", 0), 0u);
    }
    // Two reads may fall within the same frame count, hence the polling instead of a single
    // comparison.
    const std::string a = c.request("{\"cmd\":\"frame\"}");
    std::string b = a;
    for (int i = 0; i < 1000 && b == a; ++i) {  // a bounded wait of 5 s at least
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        b = c.request("{\"cmd\":\"frame\"}");
    }
    EXPECT_NE(b, a) << "the game keeps running";

    // The reply can come before the emulation thread has seen the flag at the top of its loop, so
    // only its start is checked, and run_status is polled until the pause has taken hold.
    EXPECT_EQ(c.request("{\"cmd\":\"pause\"}").rfind("{\"ok\":true,\"run\":", 0), 0u);
    for (int i = 0; i < 1000 && c.request("{\"cmd\":\"run_status\"}").find("\"paused\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(c.request("{\"cmd\":\"run_status\"}").rfind("{\"ok\":true,\"run\":\"paused\",\"parked\":true,", 0), 0u);
    // The pause loop serves it: otherwise no reply comes within the client's 5 s.
    EXPECT_EQ(c.request("{\"cmd\":\"savestate_save\",\"path\":\"paused.state\"}"), "{\"ok\":true,\"saved\":\"paused.state\"}");
    EXPECT_EQ(w.saves.load(), 1);
    EXPECT_TRUE(fs::exists(w.state / "paused.state"));
    EXPECT_EQ(c.request("{\"cmd\":\"savestate_load\",\"path\":\"paused.state\"}"), "{\"ok\":false,\"error\":\"not a state file\"}");
    EXPECT_EQ(c.request("{\"cmd\":\"continue\"}"), "{\"ok\":true,\"run\":\"running\"}");
    // As with the pause, "running" answers the request; the status changes to "windowed" once the
    // loop has cleared the paused state.
    for (int i = 0; i < 1000 && c.request("{\"cmd\":\"run_status\"}").find("\"windowed\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(c.request("{\"cmd\":\"run_status\"}").rfind("{\"ok\":true,\"run\":\"windowed\"", 0), 0u);
}

TEST(ObserveMode, StoppingWhileARequestWaitsAnswersShuttingDown) {
    ObservedWindow w;  // no frames run: a queued request waits until the stop
    Client c(w.observe.port());
    ASSERT_TRUE(c.connected());
    // Sent without waiting for the reply, since none can come before the stop.
    c.send_raw("{\"cmd\":\"savestate_save\",\"path\":\"late.state\"}\n");
    // Gives the server time to read the line and queue it, so that the stop meets a waiting
    // request.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string reply;
    // Reads on its own thread because line() blocks while stop() runs here; `reply` is looked at
    // only after the join.
    std::thread reader([&] { reply = c.line(); });
    const auto t0 = std::chrono::steady_clock::now();
    w.observe.stop();
    // Guards against a stop that waits for a frame boundary that will not come.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    reader.join();
    EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"shutting down\"}");
    // The queued save must be dropped, not carried out late during the shutdown.
    EXPECT_FALSE(fs::exists(w.state / "late.state"));
    EXPECT_FALSE(w.observe.running());
    w.observe.stop();  // idempotent
}

}  // namespace
