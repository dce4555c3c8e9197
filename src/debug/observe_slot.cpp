/*
 * Hands one request at a time from the server thread to the emulation thread. observe_post parks a
 * pointer to the caller's request and sleeps on the condition; observe_serve carries it out, marks
 * it done and wakes the waiter. One mutex guards the slot and the request's result.
 */
#include "debug/observe_slot.h"

#include <cstdio>

bool observe_post(ObserveRequestSlot& slot, ObserveRequest& request, std::string* error) {
    std::unique_lock<std::mutex> lock(slot.mutex);
    if (slot.shutting_down) {
        if (error) *error = "shutting down";
        return false;
    }
    if (slot.pending) {
        if (error) *error = "another request pending";
        return false;
    }
    // The request usually lives on the caller's stack. The pointer stays valid because this
    // function returns only after the request was served or withdrawn.
    slot.pending = &request;
    for (;;) {
        // Tested before the shutdown flag, so a request that finished just before shutdown still
        // reports its real result.
        if (request.done) {
            if (error) *error = request.error;
            return request.ok;
        }
        if (slot.shutting_down) {
            slot.pending = nullptr;
            if (error) *error = "shutting down";
            return false;
        }
        slot.cond.wait(lock);
    }
}

std::string observe_run_command(ObserveRequestSlot& slot, const std::function<void()>& command) {
    ObserveRequest request;
    request.kind = ObserveRequest::kCommand;
    request.command = &command;
    std::string error;
    // An empty result means success, so a failure without text needs a substitute.
    if (!observe_post(slot, request, &error)) return error.empty() ? std::string("request failed") : error;
    return std::string();
}

bool observe_serve(ObserveRequestSlot& slot, const std::function<bool(const std::string&, std::string*)>& save,
                   const std::function<bool(const std::string&, std::string*)>& load) {
    // The lock is held while the request runs, so a command or savestate function must not post to
    // this slot: it would deadlock.
    std::lock_guard<std::mutex> lock(slot.mutex);
    ObserveRequest* r = slot.pending;
    if (!r || r->done) return false;
    bool loaded = false;
    if (r->kind == ObserveRequest::kCommand) {
        (*r->command)();
        r->ok = true;
    } else {
        const bool is_save = r->kind == ObserveRequest::kSave;
        const auto& fn = is_save ? save : load;
        r->ok = fn ? fn(r->path, &r->error) : false;
        if (!fn && r->error.empty()) r->error = is_save ? "savestate_save unavailable" : "savestate_load unavailable";
        std::printf("observer_savestate_%s path=\"%s\" ok=%d\n", is_save ? "saved" : "loaded", r->path.c_str(),
                    r->ok ? 1 : 0);
        std::fflush(stdout);
        loaded = !is_save && r->ok;
    }
    r->done = true;
    slot.pending = nullptr;
    slot.cond.notify_all();
    return loaded;
}

void observe_shutdown(ObserveRequestSlot& slot) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.shutting_down = true;
    slot.cond.notify_all();
}
