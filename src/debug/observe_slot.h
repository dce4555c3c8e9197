// The one-request mailbox between the observe server's thread and the emulation thread of a
// windowed run. Savestates, and every command that reads or writes the machine, are handed over
// and carried out by the emulation thread between frames; the server thread waits for the result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct ObserveRequest {
    enum Kind : uint8_t { kLoad = 0, kSave = 1, kCommand = 2 };
    uint8_t kind = kLoad;
    std::string path;
    const std::function<void()>* command = nullptr;  // kCommand
    bool done = false;
    bool ok = false;
    std::string error;
};

struct ObserveRequestSlot {
    std::mutex mutex;
    bool shutting_down = false;
    ObserveRequest* pending = nullptr;
    std::condition_variable cond;
};

// Posts a request and waits until it is served. False with "shutting down" or "another request
// pending" when it cannot be posted or the slot shuts down while it waits.
bool observe_post(ObserveRequestSlot& slot, ObserveRequest& request, std::string* error);
// The observe context's with_machine: runs `command` on the emulation thread; the refusal text.
std::string observe_run_command(ObserveRequestSlot& slot, const std::function<void()>& command);

// The emulation thread, between frames: carries out the pending request, if any. Savestates go
// through `save` and `load` (path, error) and print "observer_savestate_saved|loaded path=... ok=N".
// Returns true when a savestate was loaded (the caller resynchronises its frame bookkeeping).
bool observe_serve(ObserveRequestSlot& slot, const std::function<bool(const std::string&, std::string*)>& save,
                   const std::function<bool(const std::string&, std::string*)>& load);
// Sets shutting_down and releases a waiting requester with "shutting down".
void observe_shutdown(ObserveRequestSlot& slot);
