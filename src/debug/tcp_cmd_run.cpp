// Run control, CPU state, key input, break point, symbols and the file commands.
#include <cstring>

#include "armv4t/cpu.h"
#include "debug/json_reader.h"
#include "debug/state_paths.h"
#include "debug/tcp_commands.h"
#include "debug/tcp_protocol.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/runtime.h"

namespace {

using ull = unsigned long long;

// Counter pointers in the context are optional, and an unwired one reads as 0, which a client
// cannot tell from a real zero.
uint64_t counter(const uint64_t* p) { return p ? *p : 0; }

// The path argument confined to the run's state folder; false with the error reply given.
bool state_path_argument(const TcpDebugContext& ctx, std::string_view line, std::string* path, std::string* reply) {
    std::string asked;
    if (!tcp_json_get_string(line, "\"path\"", &asked) || asked.empty()) {
        tcp_error_reply(reply, "missing path");
        return false;
    }
    // Handlers pass on only the path this call fills in, not the text the client sent, and may use
    // it only after a true return. On false the reply is already complete, so they return at once.
    std::string error;
    if (!tcp_confine_state_path(ctx.state_dir, asked, path, &error)) {
        tcp_error_reply(reply, error);
        return false;
    }
    return true;
}

}  // namespace

// The synchronised counter wins whenever it is wired, even while it is 0; the picture unit's own
// count is used only without it.
uint64_t tcp_current_frame(const TcpDebugContext& ctx) {
    if (ctx.sync_frames) return *ctx.sync_frames;
    if (ctx.ppu) return ctx.ppu->frame_count;
    return 0;
}

// Gives all 16 registers and the status word from whichever CPU is wired, the register block
// taking precedence over the alternative CPU. On false neither output is written, so callers must
// test the result or zero their variables first.
bool tcp_read_cpu(const TcpDebugContext& ctx, uint32_t r[16], uint32_t* cpsr) {
    if (ctx.registers) {
        std::memcpy(r, ctx.registers->R, sizeof ctx.registers->R);
        *cpsr = ctx.registers->cpsr;
        return true;
    }
    if (ctx.alt_cpu) {
        const armv4t::Cpu& c = *ctx.alt_cpu;
        // The alternative CPU keeps its flags as separate fields, so the status word is put
        // together here. With n, c, i and t set, z, v and f clear and mode 0x1F, the result is
        // 0xA00000BF.
        std::memcpy(r, c.R, sizeof c.R);
        *cpsr = uint32_t(c.n & 1) << 31 | uint32_t(c.z & 1) << 30 | uint32_t(c.c & 1) << 29 |
                uint32_t(c.v & 1) << 28 | uint32_t(c.i & 1) << 7 | uint32_t(c.f & 1) << 6 | uint32_t(c.t & 1) << 5 |
                (c.mode & 0x1Fu);
        return true;
    }
    return false;
}

void tcp_cmd_ping(const TcpDebugContext&, std::string_view, std::string* reply) {
    *reply = "{\"ok\":true,\"who\":\"vantor_native\"}";
}

// Optionally sets the keys, then steps up to n frames in this one call. An n of 0 is accepted and
// succeeds without stepping, so it can be used to set the keys alone.
void tcp_cmd_run_frames(const TcpDebugContext& ctx, std::string_view line, std::string* reply) {
    if (!ctx.step) return tcp_error_reply(reply, "step callback not wired");
    uint64_t n = 0;
    if (!tcp_json_get_u64(line, "\"n\"", &n)) return tcp_error_reply(reply, "missing n");
    if (n > 1000000) return tcp_error_reply(reply, "n too large");
    uint64_t keys = 0;
    if (tcp_json_get_u64(line, "\"keyinput\"", &keys)) {
        if (!ctx.bus) return tcp_error_reply(reply, "bus unavailable");
        // Captures keys and ctx by reference, so with_machine has to run it before returning and
        // must not keep it for later.
        auto set = [&] { ctx.bus->io.set_keypad_mask(uint16_t(keys & 0x3FF)); };
        if (ctx.with_machine) {
            const std::string refused = ctx.with_machine(set);
            // A non-empty string from with_machine is the reason for refusal. It ends the command
            // before any frame is stepped, so no frames run with the wrong keys.
            if (!refused.empty()) return tcp_error_reply(reply, refused);
        } else {
            set();
        }
    }
    // Counts completed steps only, and the loop ends at the first one that fails: with n of 10 and
    // a failure on the fourth, the reply has ok false and frames 3.
    uint64_t frames = 0;
    while (frames < n && ctx.step()) ++frames;
    tcp_appendf(reply, "{\"ok\":%s,\"frames\":%llu,\"frame\":%llu}", frames == n ? "true" : "false", ull(frames),
                ull(tcp_current_frame(ctx)));
}

void tcp_cmd_frame(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    tcp_appendf(reply, "{\"ok\":true,\"frame\":%llu}", ull(tcp_current_frame(ctx)));
}

void tcp_cmd_step_inst(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    if (!ctx.step_inst) return tcp_error_reply(reply, "step_inst callback not wired");
    const bool ok = ctx.step_inst();
    // Zeroed because the reply is written even when no CPU can be read; pc is then 0 and the
    // register fields are left out altogether.
    uint32_t r[16] = {}, cpsr = 0;
    const bool have = tcp_read_cpu(ctx, r, &cpsr);
    // The CPU and the counters are read after the step, so they describe the state it left. A
    // failed step still reports them, with ok false.
    tcp_appendf(reply, "{\"ok\":%s,\"pc\":%u,\"frame\":%llu,\"cycles\":%u,\"cycles_elapsed\":%llu", ok ? "true" : "false",
                have ? r[15] : 0u, ull(tcp_current_frame(ctx)), ctx.last_step_cycles ? *ctx.last_step_cycles : 0u,
                ull(counter(ctx.cycles_elapsed)));
    if (have) {
        // Stops at r14 because r15 has already gone out as pc.
        for (int i = 0; i < 15; ++i) tcp_appendf(reply, ",\"r%d\":%u", i, r[i]);
        tcp_appendf(reply, ",\"cpsr\":%u", cpsr);
    }
    reply->push_back('}');
}

void tcp_cmd_step(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    if (!ctx.step) return tcp_error_reply(reply, "step callback not wired");
    const bool ok = ctx.step();
    tcp_appendf(reply, "{\"ok\":%s,\"frame\":%llu}", ok ? "true" : "false", ull(tcp_current_frame(ctx)));
}

void tcp_cmd_continue(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    if (ctx.continue_run) ctx.continue_run();
    *reply = "{\"ok\":true,\"run\":\"running\"}";
}

void tcp_cmd_pause(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    // Pausing comes first so that the status fetched next is taken after the request. The fixed
    // text is used only when no status callback is wired.
    if (ctx.pause) ctx.pause();
    *reply = ctx.run_status ? ctx.run_status() : std::string("{\"ok\":true,\"run\":\"paused\"}");
}

void tcp_cmd_run_status(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    *reply = ctx.run_status ? ctx.run_status() : std::string("{\"ok\":false,\"error\":\"no run_status\"}");
}

void tcp_cmd_set_keyinput(const TcpDebugContext& ctx, std::string_view line, std::string* reply) {
    if (!ctx.bus) return tcp_error_reply(reply, "bus unavailable");
    uint64_t v = 0;
    if (!tcp_json_get_u64(line, "\"value\"", &v)) return tcp_error_reply(reply, "missing value");
    ctx.bus->io.set_keypad_mask(uint16_t(v & 0x3FF));
    *reply = "{\"ok\":true}";
}

void tcp_cmd_set_break_pc(const TcpDebugContext&, std::string_view line, std::string* reply) {
    uint64_t v = 0;
    if (!tcp_json_get_u64(line, "\"value\"", &v)) return tcp_error_reply(reply, "missing value");
    // The store must come before the refresh, so that whatever the refresh reads from this global
    // is already the new address. Only the low 32 bits are kept.
    g_runtime_break_pc = uint32_t(v);
    runtime_refresh_fast_paths();
    *reply = "{\"ok\":true}";
}

// Looks the address up as code and as data independently, so a reply may carry both names, one or
// neither. The lookups use the low 32 bits, while the reply repeats the whole number.
void tcp_cmd_symbol(const TcpDebugContext&, std::string_view line, std::string* reply) {
    uint64_t addr = 0;
    if (!tcp_json_get_u64(line, "\"addr\"", &addr)) return tcp_error_reply(reply, "missing addr");
    uint32_t off = 0, data_off = 0;
    const char* name = runtime_code_symbol(uint32_t(addr), &off);
    const char* data = runtime_data_symbol(uint32_t(addr), &data_off);
    char name_part[128], data_part[128], out[384];
    // The quotes belong to the fragment, not to the outer format, so that a missing name comes out
    // as a bare JSON null with offset 0.
    if (name)
        std::snprintf(name_part, sizeof name_part, "\"%s\",\"offset\":%u", name, off);
    else
        std::snprintf(name_part, sizeof name_part, "null,\"offset\":0");
    if (data)
        std::snprintf(data_part, sizeof data_part, "\"%s\",\"data_offset\":%u", data, data_off);
    else
        std::snprintf(data_part, sizeof data_part, "null,\"data_offset\":0");
    // The buffer holds the largest case: 40 characters of fixed text, up to 20 digits of address
    // and two fragments of at most 127 each make 314, below 384.
    std::snprintf(out, sizeof out, "{\"ok\":true,\"addr\":%llu,\"name\":%s,\"data_name\":%s}", ull(addr), name_part,
                  data_part);
    *reply = out;
}

void tcp_cmd_registers(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    // The array is left unset on purpose of no further use: it is read only after tcp_read_cpu has
    // returned true and filled all 16 entries.
    uint32_t r[16], cpsr = 0;
    if (!tcp_read_cpu(ctx, r, &cpsr)) return tcp_error_reply(reply, "cpu unavailable");
    *reply = "{\"ok\":true";
    for (int i = 0; i < 16; ++i) tcp_appendf(reply, ",\"r%d\":%u", i, r[i]);
    tcp_appendf(reply, ",\"cpsr\":%u}", cpsr);
}

void tcp_cmd_counters(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    // Each field is the raw counter or 0. So sync_frames is 0 here when it is unwired, whereas the
    // frame field of other replies falls back to the picture unit's count.
    tcp_appendf(reply,
                "{\"ok\":true,\"steps\":%llu,\"irq_entries\":%llu,\"swi_entries\":%llu,\"halt_steps\":%llu,"
                "\"vblank_irqs_raised\":%llu,\"cycles_elapsed\":%llu,\"last_step_cycles\":%u,\"sync_frames\":%llu}",
                ull(counter(ctx.steps)), ull(counter(ctx.irq_entries)), ull(counter(ctx.swi_entries)),
                ull(counter(ctx.halt_steps)), ull(counter(ctx.vblank_irqs_raised)), ull(counter(ctx.cycles_elapsed)),
                ctx.last_step_cycles ? *ctx.last_step_cycles : 0u, ull(counter(ctx.sync_frames)));
}

void tcp_cmd_misses(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    if (!ctx.misses_query) return tcp_error_reply(reply, "misses_query callback not wired");
    *reply = ctx.misses_query();
}

void tcp_cmd_savestate_save(const TcpDebugContext& ctx, std::string_view line, std::string* reply) {
    if (!ctx.savestate_save) return tcp_error_reply(reply, "savestate_save callback not wired");
    std::string asked, path, error;
    // The client's own text is read here as well as in state_path_argument, because the reply
    // echoes what was asked and not the confined path that the callback receives.
    if (!tcp_json_get_string(line, "\"path\"", &asked) || asked.empty()) return tcp_error_reply(reply, "missing path");
    if (!state_path_argument(ctx, line, &path, reply)) return;
    if (!ctx.savestate_save(path, &error))
        return tcp_error_reply(reply, error.empty() ? std::string("savestate_save failed") : error);
    *reply = "{\"ok\":true,\"saved\":\"";
    // The echoed path is client text and may hold quotes or backslashes, which would break the
    // JSON if they were added raw.
    json_append_escaped(*reply, asked);
    *reply += "\"}";
}

void tcp_cmd_fp_save(const TcpDebugContext& ctx, std::string_view line, std::string* reply) {
    if (!ctx.fp_save) return tcp_error_reply(reply, "fp_save callback not wired (insn fingerprinting unavailable)");
    std::string path, error;
    if (!state_path_argument(ctx, line, &path, reply)) return;
    uint32_t count = 0;
    // The callback fills count on success and error on failure; when it fails without a message, a
    // fixed word is used so that the client still gets a reason.
    if (!ctx.fp_save(path, &count, &error))
        return tcp_error_reply(reply, "fp_save " + path + ": " + (error.empty() ? std::string("failed") : error));
    tcp_appendf(reply, "{\"ok\":true,\"count\":%u}", count);
}

void tcp_cmd_savestate_load(const TcpDebugContext& ctx, std::string_view line, std::string* reply) {
    if (!ctx.savestate_load) return tcp_error_reply(reply, "savestate_load callback not wired");
    std::string path, error;
    if (!state_path_argument(ctx, line, &path, reply)) return;
    if (!ctx.savestate_load(path, &error))
        return tcp_error_reply(reply, error.empty() ? std::string("savestate_load failed") : error);
    // Read only after the load has succeeded, so pc and frame in the reply are those of the
    // restored state. With no CPU to read, pc is 0.
    uint32_t r[16] = {}, cpsr = 0;
    const bool have = tcp_read_cpu(ctx, r, &cpsr);
    tcp_appendf(reply, "{\"ok\":true,\"pc\":%u,\"frame\":%llu}", have ? r[15] : 0u, ull(tcp_current_frame(ctx)));
}

// Only forms the farewell; nothing in this handler stops the run or closes the connection.
void tcp_cmd_quit(const TcpDebugContext&, std::string_view, std::string* reply) {
    *reply = "{\"ok\":true,\"bye\":true}";
}
