// Fuzz target for the touch commands: any request line either is declined or answered with one
// JSON object on one line; every third input also steps frames so queued scripts play through
// the recognizer, and the read-outs stay well-formed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/touch/touch_hub.h"

namespace {

void check_reply(const std::string& reply) {
    if (reply.empty() || reply.front() != '{' || reply.back() != '}' || reply.find('\n') != std::string::npos) {
        std::fprintf(stderr, "bad reply: %s\n", reply.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint64_t frame = 0;
    static uint64_t calls = 0;
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::string reply;
    if (vantor::touch_handle_command(line, &reply)) check_reply(reply);
    vantor::TouchHub& hub = vantor::touch_hub();
    if (++calls % 3 == 0)
        for (int i = 0; i < 8; ++i, ++frame) hub.step_frame(frame, uint32_t(frame * 17));
    if (calls % 64 == 0) {
        check_reply(vantor::touch_diagnostics_json());
        hub.take_back_requests();
    }
    if (calls % 4096 == 0) hub.reset();
    return 0;
}
