// Slot saves and suspend points survive a process killed mid-write and a full disk: every slot
// file left behind loads, old or new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "persistence/savestate/state_file.h"
#include "persistence/state/state_service.h"
#include "savestate_fixture.h"

namespace fs = std::filesystem;
using namespace vantor;

namespace {

// A state service over a fake machine, driven by a fixed pattern of save requests. The child
// processes use it to write files. The parent builds another one on the same directory afterwards,
// just to have a machine to load them into.
struct Bench {
    fs::path dir;
    savestate_test::Machine m;
    StateService s;
    int call = 0;

    explicit Bench(const fs::path& d) : dir(d) {
        savestate_test::install_fake_runtime();
        m.scribble(9);
        s.bus = m.bus.get();
        s.ppu = m.ppu.get();
        s.snapshot = m.ctx();
        s.paths = StatePaths{dir.string(), (dir / "game.gba").string()};
        s.save_path = (dir / "game.sav").string();
        // True means that the program is back in the foreground, so the service goes on after each
        // suspend point.
        s.host.suspend_in_background = [] { return true; };
        s.host.poll_input = [this] {
            HostInputFrame f;
            // Calls 1 to 8 ask for slot 2, slot 3, a suspend, slot 2, slot 3, slot 1, a suspend
            // and slot 3. The first file on disk is therefore state2, and eight calls cover all
            // four files.
            ++call;
            if (call % 4 == 3)
                f.background = 1;
            else
                f.save_slot = 1 + call % 3;
            return f;
        };
    }
    // Has no way out; the parent ends it with SIGKILL.
    void serve_forever() {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        for (uint64_t f = 1;; ++f) {
            m.ppu->frame_count = f;
            // Flips one bit in a different byte each frame, so that successive states differ.
            m.bus->ewram[f % 1000] ^= 1;
            s.service_state_requests();
        }
    }
    // A kill may come before some files were first written, so missing ones are skipped. The count
    // at the end keeps an empty directory from passing.
    void expect_every_state_loads() {
        int seen = 0;
        for (const char* name : {"state1", "state2", "state3", "suspend.state"}) {
            const fs::path p = dir / name;
            if (!fs::exists(p)) continue;
            ++seen;
            std::string error;
            EXPECT_TRUE(snapshot_load_file(p.c_str(), m.ctx(), &error)) << name << ": " << error;
        }
        EXPECT_GT(seen, 0);
    }
};

fs::path make_dir() {
    char tmpl[] = "/tmp/vantor-kill-XXXXXX";
    return mkdtemp(tmpl);
}

}  // namespace

TEST(SlotFiles, SurviveAKillDuringRepeatedSaves) {
    const fs::path dir = make_dir();
    // The rounds share one directory, so from the second round on the kill can hit the replacement
    // of files that already exist. The wait for state2 then ends at once.
    for (int round = 0; round < 6; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Bench b(dir);
            b.serve_forever();
        }
        // Once the first slot is on disk, let it run on into later saves and kill it there.
        for (int i = 0; i < 300 && !fs::exists(dir / "state2"); ++i) usleep(10000);
        // Moves the kill to another point each round, from 5 ms in round 0 to 5000 + 5 * 7000 =
        // 40000 microseconds in round 5.
        usleep(useconds_t(5000 + round * 7000));
        kill(pid, SIGKILL);
        int status = 0;
        // Reaps the child, so the files no longer change when they are checked. The status proves
        // that it was stopped by a signal and did not exit by itself.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        Bench check(dir);
        check.expect_every_state_loads();
    }
    fs::remove_all(dir);
}

TEST(SlotFiles, AFullDiskKeepsThePreviousFiles) {
    const fs::path dir = make_dir();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Bench b(dir);
        for (uint64_t f = 1; f <= 8; ++f) {  // every slot and the suspend point once, unlimited
            b.m.ppu->frame_count = f;
            b.s.service_state_requests();
        }
        // Exceeding the file size limit raises SIGXFSZ, which ends a process by default. With the
        // signal ignored the write returns an error instead, as it does on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{64 * 1024, 64 * 1024};  // smaller than one state: every later write fails
        setrlimit(RLIMIT_FSIZE, &lim);
        std::freopen("/dev/null", "w", stdout);
        const bool reported = [&] {
            testing::internal::CaptureStderr();
            // Continues the request pattern at call 9, so slots 1, 2 and 3 and the suspend point
            // are all tried again under the limit.
            for (uint64_t f = 9; f <= 20; ++f) {
                b.m.ppu->frame_count = f;
                b.s.service_state_requests();
            }
            return testing::internal::GetCapturedStderr().find("savestate save (slot ") != std::string::npos;
        }();
        // Leaves the child without running exit handlers or the rest of the test program, which
        // belong to the parent. The result travels in the exit code, because an expectation
        // failing in the child would not reach the parent.
        _exit(reported ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a failed save was not reported";
    Bench check(dir);
    check.expect_every_state_loads();
    // A failed save must not remove the file it was meant to replace.
    EXPECT_TRUE(fs::exists(dir / "state1") && fs::exists(dir / "state2") && fs::exists(dir / "state3"));
    fs::remove_all(dir);
}
