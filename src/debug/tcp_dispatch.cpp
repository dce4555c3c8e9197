// Which line reaches which command. A line whose "cmd" member names a command is that command;
// any other line is matched by the first row of the table whose name it holds between double
// quotes, so a longer name is never taken for a shorter one.
#include <string>

#include "debug/tcp_commands.h"
#include "debug/tcp_debug_server.h"
#include "debug/tcp_protocol.h"

namespace {

enum Flags : unsigned {
    kNone = 0,
    kMachine = 1,     // reads or writes the machine: runs with the guest held (TcpDebugContext::with_machine)
    kNeedsBus = 2,    // the dispatcher answers "bus unavailable" itself
    kQuit = 4,
    kNotEmuFrame = 8, // the frame query: not when the line also names an "emu_ member
};

struct Row {
    const char* names[5];
    TcpCommand handler;
    unsigned flags;
};

// The table order decides lines that hold several names.
const Row kRows[] = {
    {{"ping"}, tcp_cmd_ping, kNone},
    {{"run_frames"}, tcp_cmd_run_frames, kNone},
    {{"frame"}, tcp_cmd_frame, kMachine | kNotEmuFrame},
    {{"step_inst"}, tcp_cmd_step_inst, kMachine},
    {{"step", "step_to_vblank"}, tcp_cmd_step, kNone},
    {{"continue", "resume"}, tcp_cmd_continue, kNone},
    {{"pause"}, tcp_cmd_pause, kNone},
    {{"run_status"}, tcp_cmd_run_status, kNone},
    {{"read_oam"}, tcp_cmd_read_oam, kMachine},
    {{"read_pal"}, tcp_cmd_read_pal, kMachine},
    {{"read_vram"}, tcp_cmd_read_vram, kMachine},
    {{"read_iwram"}, tcp_cmd_read_iwram, kMachine},
    {{"read_rom"}, tcp_cmd_read_rom, kMachine},
    {{"write_mem"}, tcp_cmd_write_mem, kMachine},
    {{"read_ewram"}, tcp_cmd_read_ewram, kMachine},
    {{"read_io"}, tcp_cmd_read_io, kMachine},
    {{"matrix_state"}, tcp_cmd_matrix_state, kMachine},
    {{"m4a_dump"}, tcp_cmd_m4a_dump, kMachine},
    {{"m4a_detect"}, tcp_cmd_m4a_detect, kMachine},
    {{"set_keyinput"}, tcp_cmd_set_keyinput, kMachine},
    {{"set_break_pc"}, tcp_cmd_set_break_pc, kMachine},
    {{"symbol"}, tcp_cmd_symbol, kNone},
    {{"ppu_state"}, tcp_cmd_ppu_state, kMachine},
    {{"presentation_screenshot"}, tcp_cmd_presentation_screenshot, kMachine},
    {{"screenshot"}, tcp_cmd_screenshot, kMachine},
    {{"audio_samples"}, tcp_cmd_audio_samples, kMachine},
    {{"audio_cap"}, tcp_cmd_audio_cap, kMachine | kNeedsBus},
    {{"audio_state"}, tcp_cmd_audio_state, kMachine | kNeedsBus},
    {{"audio_trace"}, tcp_cmd_audio_trace, kMachine | kNeedsBus},
    {{"runtime_trace"}, tcp_cmd_runtime_trace, kMachine},
    {{"cyc_anchor"}, tcp_cmd_cyc_anchor, kMachine},
    {{"irq_cap"}, tcp_cmd_irq_cap, kMachine},
    {{"mmio_cap"}, tcp_cmd_mmio_cap, kMachine},
    {{"state_hash"}, tcp_cmd_state_hash, kMachine},
    {{"registers"}, tcp_cmd_registers, kMachine},
    {{"counters"}, tcp_cmd_counters, kMachine},
    {{"misses"}, tcp_cmd_misses, kMachine},
    {{"savestate_save"}, tcp_cmd_savestate_save, kNone},
    {{"fp_save"}, tcp_cmd_fp_save, kMachine},
    {{"savestate_load"}, tcp_cmd_savestate_load, kNone},
    {{"quit"}, tcp_cmd_quit, kQuit},
};

const Row* row_named(std::string_view name) {
    for (const Row& r : kRows)
        for (const char* n : r.names)
            if (n && name == n) return &r;
    return nullptr;
}

const Row* row_by_substring(std::string_view line) {
    if (line == "ping") return &kRows[0];
    for (const Row& r : kRows) {
        for (const char* n : r.names) {
            if (!n || !tcp_contains_quoted(line, n)) continue;
            if ((r.flags & kNotEmuFrame) && line.find("\"emu_") != std::string_view::npos) break;
            return &r;
        }
    }
    return nullptr;
}

}  // namespace

bool tcp_dispatch_line(const TcpDebugContext& ctx, std::string_view line, std::string* reply) {
    reply->clear();
    if (ctx.command_hook) {
        std::string copy(line);
        if (ctx.command_hook(copy, reply)) return false;
        reply->clear();
    }
    std::string cmd;
    const Row* row = nullptr;
    if (tcp_json_get_string(line, "\"cmd\"", &cmd)) row = row_named(cmd);
    if (!row) row = row_by_substring(line);
    if (!row) {
        tcp_error_reply(reply, "unknown command");
        return false;
    }
    if ((row->flags & kNeedsBus) && !ctx.bus) {
        tcp_error_reply(reply, "bus unavailable");
        return false;
    }
    if ((row->flags & kMachine) && ctx.with_machine) {
        const std::string refused = ctx.with_machine([&] { row->handler(ctx, line, reply); });
        if (!refused.empty()) tcp_error_reply(reply, refused);
    } else {
        row->handler(ctx, line, reply);
    }
    return (row->flags & kQuit) != 0;
}

// The name a line's "cmd" member gives, when that name is one of the server's commands (the
// command hook uses it so a line naming another command is never taken for "mod_cheats").
bool tcp_line_names_command(std::string_view line, std::string* name) {
    std::string cmd;
    if (!tcp_json_get_string(line, "\"cmd\"", &cmd) || !row_named(cmd)) return false;
    if (name) *name = cmd;
    return true;
}
