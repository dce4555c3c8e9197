// Fuzz targets of the debug server: the JSON reader on arbitrary text (the first byte 0), and one
// request line through the command hook and the whole dispatch over a real bus and picture unit
// (the first byte 1). Every parse must end with a value or an error; every line with one reply
// that is a single-line JSON object beginning {"ok":
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "debug/json_reader.h"
#include "debug/tcp_debug_server.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/runtime.h"
#include "fuzz_scratch.h"

namespace {

struct Fixture {
    gba::GbaBus bus;
    gba::GbaPpu ppu;
    TcpDebugContext ctx;
    vantor::testing::FuzzScratch scratch{"vantor-debug-fuzz"};
    std::filesystem::path dir = scratch.path();
    Fixture() {
        bus.io.ppu = &ppu;
        bus.io.dma_bus = &bus;
        runtime_attach_bus(&bus);
        runtime_attach_ppu(&ppu);
        std::filesystem::create_directories(dir);
        ctx.bus = &bus;
        ctx.ppu = &ppu;
        ctx.registers = &g_cpu;
        ctx.state_dir = dir.string();
        ctx.step = [] { return true; };
        ctx.step_inst = [] { return true; };
        // The file callbacks only check what reaches them: a path inside the state folder.
        ctx.savestate_save = [this](const std::string& p, std::string* e) { return check(p, e); };
        ctx.savestate_load = [this](const std::string& p, std::string* e) { return check(p, e); };
        ctx.fp_save = [this](const std::string& p, uint32_t* n, std::string* e) {
            *n = 0;
            return check(p, e);
        };
        ctx.runtime_trace = [](RuntimeTraceEvent* out, uint32_t n) { return runtime_trace_copy(out, n); };
        ctx.command_hook = [](const std::string& line, std::string* reply) {
            if (line.find("\"mod_cheats\"") == std::string::npos) return false;
            *reply = "{\"ok\":true,\"active\":false,\"frames_applied\":0,\"cheats\":[]}";
            return true;
        };
    }
    bool check(const std::string& p, std::string* e) {
        const std::string base = std::filesystem::canonical(dir).string() + "/";
        if (p.compare(0, base.size(), base) != 0) {
            std::fprintf(stderr, "file command escaped the state folder: %s\n", p.c_str());
            std::abort();
        }
        *e = "fuzz: not written";
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        static Fixture f;
        // The server hands the dispatcher lines without their newline.
        const std::string_view line = text.substr(0, text.find('\n'));
        std::string reply;
        tcp_dispatch_line(f.ctx, line, &reply);
        if (reply.rfind("{\"ok\":", 0) != 0 || reply.find('\n') != std::string::npos) {
            std::fprintf(stderr, "bad reply: %s\n", reply.c_str());
            std::abort();
        }
        g_runtime_break_pc = 0;
    } else {
        JsonReader r;
        r.text = text;
        JsonValue v;
        const bool ok = parse_json(&r, &v, 0);
        if (ok != r.error.empty() || r.position > text.size()) std::abort();
        (void)json_get_int(&v, "x", 0);
        (void)json_error_reply(text);
        json_value_destroy(&v);
    }
    return 0;
}
