/*
 * Runs guest frames on one thread while others start, step, pause or borrow the machine. The
 * runner samples run_state and hold under the mutex, runs a frame unlocked, then records the
 * outcome, so requests take effect at frame boundaries. Controllers change the state, signal the
 * condition variable and, where they need the machine still, wait for parked. That flag means the
 * runner is outside run_frame.
 */
#include "debug/core_runner.h"

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
// A parked runner wakes at least this often to look at the state again.
constexpr auto kPausedPass = std::chrono::milliseconds(4);
constexpr auto kParkWait = std::chrono::seconds(2);

const char* state_name(int32_t s) {
    switch (s) {
    case CoreRunControl::kStepping: return "stepping";
    case CoreRunControl::kQuit: return "quit";
    case CoreRunControl::kRunning: return "running";
    default: return "paused";
    }
}

}  // namespace

void core_runner_thread(CoreRunControl& c, const std::function<bool()>& run_frame, const std::function<void()>& publish) {
    for (;;) {
        int32_t s;
        {
            std::unique_lock<std::mutex> lock(c.mutex);
            // Fixed before the loop, so repeated wake-ups do not lengthen the pass.
            const auto pass_end = Clock::now() + kPausedPass;
            // A hold parks the runner even while run_state says running; the notify wakes whoever
            // waits for that.
            c.parked = c.run_state == CoreRunControl::kPaused || c.hold;
            if (c.parked) c.cond.notify_all();
            // Quit ends the wait even during a hold.
            while ((c.run_state == CoreRunControl::kPaused || c.hold) && c.run_state != CoreRunControl::kQuit) {
                if (c.cond.wait_until(lock, pass_end) == std::cv_status::timeout) break;
            }
            s = c.run_state;
            if (s == CoreRunControl::kQuit) return;
            if (s == CoreRunControl::kPaused || c.hold) continue;  // re-assert parked every pass
            // Cleared under the same lock that saw a runnable state, so no controller finds parked
            // set while a frame runs.
            c.parked = false;
        }
        const bool reached = run_frame();
        if (publish) publish();
        std::lock_guard<std::mutex> lock(c.mutex);
        // Tests the state the frame began with: a step requested during an ordinary frame is not
        // finished by that frame but served by the next pass.
        if (s == CoreRunControl::kStepping) {
            c.step_result = reached;
            c.step_done = true;
            c.run_state = CoreRunControl::kPaused;
        } else if (!reached && c.run_state == CoreRunControl::kRunning) {
            c.run_state = CoreRunControl::kPaused;  // a wedged guest pauses itself
        }
        c.cond.notify_all();
    }
}

bool core_step(CoreRunControl& c) {
    std::unique_lock<std::mutex> lock(c.mutex);
    // Reset so that an earlier step's result cannot end the wait below.
    c.step_done = false;
    c.run_state = CoreRunControl::kStepping;
    c.cond.notify_all();
    // There is no deadline; the wait relies on run_frame returning.
    c.cond.wait(lock, [&] { return c.step_done || c.run_state == CoreRunControl::kQuit; });
    return c.step_done && c.step_result;
}

void core_continue(CoreRunControl& c) {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.run_state = CoreRunControl::kRunning;
    c.cond.notify_all();
}

void core_pause(CoreRunControl& c) {
    std::unique_lock<std::mutex> lock(c.mutex);
    // Only a running core is changed; a step under way or a quit keeps its state.
    if (c.run_state == CoreRunControl::kRunning) c.run_state = CoreRunControl::kPaused;
    c.cond.notify_all();
    // A timeout goes unreported here; core_park_guard is the variant that tells the caller.
    c.cond.wait_until(lock, Clock::now() + kParkWait, [&] { return c.parked; });
}

bool core_park_guard(CoreRunControl& c, std::string* error) {
    std::unique_lock<std::mutex> lock(c.mutex);
    if (c.run_state == CoreRunControl::kRunning) c.run_state = CoreRunControl::kPaused;
    c.cond.notify_all();
    if (c.parked) return true;
    if (c.cond.wait_until(lock, Clock::now() + kParkWait, [&] { return c.parked; })) return true;
    if (error) *error = kCoreNotParked;
    return false;
}

std::string core_hold(CoreRunControl& c, const std::function<void()>& command, const std::function<void()>& publish) {
    {
        std::unique_lock<std::mutex> lock(c.mutex);
        // A parked, paused core stays parked: only the server thread, which is running this
        // command, can set it going again. No hand-over is needed.
        if (c.parked && c.run_state == CoreRunControl::kPaused) {
            // Released so that the command may itself call functions that take this mutex, which
            // is not recursive.
            lock.unlock();
            command();
            if (publish) publish();
            return std::string();
        }
        // run_state stays untouched, so a running core carries on once the hold is cleared.
        c.hold = true;
        c.cond.notify_all();
        if (!c.cond.wait_until(lock, Clock::now() + kParkWait, [&] { return c.parked; })) {
            // Withdrawn, or the runner would later park for a command that never ran.
            c.hold = false;
            c.cond.notify_all();
            return kCoreNotParked;
        }
    }
    // Runs without the lock; hold alone keeps the runner parked meanwhile.
    command();
    if (publish) publish();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.hold = false;
    c.cond.notify_all();
    return std::string();
}

void core_quit(CoreRunControl& c) {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.run_state = CoreRunControl::kQuit;
    c.cond.notify_all();
}

std::string core_run_status(CoreRunControl& c) {
    int32_t s;
    bool parked;
    {
        // State and parked are read as a pair; the snapshot values below are separate relaxed
        // loads and may straddle a publish.
        std::lock_guard<std::mutex> lock(c.mutex);
        s = c.run_state;
        parked = c.parked;
    }
    // With the longest state name and 20-digit counters the reply is 147 characters, so it fits.
    char buf[192];
    std::snprintf(buf, sizeof buf,
                  "{\"ok\":true,\"run\":\"%s\",\"parked\":%s,\"pc\":\"0x%08X\",\"cpsr\":\"0x%08X\",\"frame\":%llu,"
                  "\"vblank_starts\":%llu}",
                  state_name(s), parked ? "true" : "false", c.pc.load(std::memory_order_relaxed),
                  c.cpsr.load(std::memory_order_relaxed), (unsigned long long)c.frame.load(std::memory_order_relaxed),
                  (unsigned long long)c.vblank_starts.load(std::memory_order_relaxed));
    return buf;
}
