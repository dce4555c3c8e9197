// The command handlers of the debug server, one family per file. Each replaces the reply with
// its reply text (no line end). The dispatch table (tcp_dispatch.cpp) decides which line reaches
// which handler and whether the handler runs with the machine held.
#pragma once

#include <string>
#include <string_view>

#include "debug/tcp_debug_context.h"

namespace gba {
class GbaBus;
}

using TcpCommand = void (*)(const TcpDebugContext& ctx, std::string_view line, std::string* reply);

// Run control, CPU state, symbols, savestates (tcp_cmd_run.cpp).
void tcp_cmd_ping(const TcpDebugContext&, std::string_view, std::string*);
// Its row carries no machine flag, so the dispatcher calls the handler directly and never wraps it
// in with_machine; any hold on the guest is up to the handler.
void tcp_cmd_run_frames(const TcpDebugContext&, std::string_view, std::string*);
// A line without a known "cmd" member skips this row when it also holds "emu_ after a double
// quote; a "cmd" of frame still lands here.
void tcp_cmd_frame(const TcpDebugContext&, std::string_view, std::string*);
// Runs inside with_machine when that is set, unlike tcp_cmd_step, whose row has no machine flag.
void tcp_cmd_step_inst(const TcpDebugContext&, std::string_view, std::string*);
// Answers to step and step_to_vblank. A quoted "step_inst" is not taken for step, because the
// match needs the closing quote right after the name.
void tcp_cmd_step(const TcpDebugContext&, std::string_view, std::string*);
// Answers to continue and resume, and runs without the machine hold.
void tcp_cmd_continue(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_pause(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_run_status(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_set_keyinput(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_set_break_pc(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_symbol(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_registers(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_counters(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_misses(const TcpDebugContext&, std::string_view, std::string*);
// Not wrapped in with_machine by the dispatcher, and neither is tcp_cmd_savestate_load;
// tcp_cmd_fp_save is.
void tcp_cmd_savestate_save(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_fp_save(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_savestate_load(const TcpDebugContext&, std::string_view, std::string*);
// Its row alone carries kQuit. The handler runs first and the dispatcher then returns true, so the
// reply still goes out before the server ends.
void tcp_cmd_quit(const TcpDebugContext&, std::string_view, std::string*);

// Memory, I/O and video registers (tcp_cmd_memory.cpp).
void tcp_read_region(const uint8_t* region, uint64_t size, std::string_view line, std::string* reply, uint32_t base);
// The reference needs a live bus, and the read_io row has no kNeedsBus, so the dispatcher has not
// tested ctx.bus by then.
void tcp_read_io(gba::GbaBus& bus, std::string_view line, std::string* reply);
void tcp_cmd_read_oam(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_read_pal(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_read_vram(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_read_iwram(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_read_rom(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_read_ewram(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_read_io(const TcpDebugContext&, std::string_view, std::string*);
// Table order matters here: a line without a known "cmd" that holds both "write_mem" and
// "read_ewram" writes, since this row comes first.
void tcp_cmd_write_mem(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_matrix_state(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_ppu_state(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_state_hash(const TcpDebugContext&, std::string_view, std::string*);

// Screenshots, audio samples, sound driver queries (tcp_cmd_picture.cpp, tcp_cmd_audio.cpp).
void tcp_cmd_m4a_dump(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_m4a_detect(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_presentation_screenshot(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_screenshot(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_audio_samples(const TcpDebugContext&, std::string_view, std::string*);

// Captures and traces (tcp_cmd_capture.cpp) and the sound unit's state (tcp_cmd_audio.cpp).
void tcp_audio_cap(std::string_view line, gba::GbaBus& bus, std::string* reply);
// Takes the bus by reference, so a caller must rule out a null ctx.bus first.
void tcp_audio_state(std::string_view line, gba::GbaBus& bus, std::string* reply);
void tcp_audio_trace(std::string_view line, gba::GbaBus& bus, std::string* reply);
void tcp_runtime_trace(std::string_view line, const TcpDebugContext& ctx, std::string* reply);
// Gets neither the context nor the bus, yet its row still asks for the machine to be held.
void tcp_cyc_anchor(std::string_view line, std::string* reply);
void tcp_irq_cap(std::string_view line, std::string* reply);
void tcp_mmio_cap(std::string_view line, std::string* reply);
// The dispatcher answers "bus unavailable" for this and the next two commands when ctx.bus is
// null, so a call that bypasses the table loses that check.
void tcp_cmd_audio_cap(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_audio_state(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_audio_trace(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_runtime_trace(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_cyc_anchor(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_irq_cap(const TcpDebugContext&, std::string_view, std::string*);
void tcp_cmd_mmio_cap(const TcpDebugContext&, std::string_view, std::string*);

// Register value of the source the commands read: `registers`, else `alt_cpu`. False when neither.
bool tcp_read_cpu(const TcpDebugContext& ctx, uint32_t r[16], uint32_t* cpsr);
