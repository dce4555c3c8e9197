// What the debug server knows of the running machine: the record the run driver fills before it
// starts the server. Any member may be empty; each command says what it answers then.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/runtime.h"

namespace armv4t {
struct Cpu;
}
namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

struct TcpDebugContext {
    const armv4t::Cpu* alt_cpu = nullptr;  // an interpreter CPU record, used only when `registers` is empty
    RuntimeCpuState* registers = nullptr;  // the guest register file: r0..r15 then cpsr
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    std::function<bool()> step;      // run to the next vertical blank
    std::function<bool()> step_inst; // one dispatch slice
    std::function<bool(const std::string& path, std::string* error)> savestate_save;
    std::function<bool(const std::string& path, std::string* error)> savestate_load;
    // Writes the instruction fingerprint ring; the count written, or false with the reason.
    std::function<bool(const std::string& path, uint32_t* count, std::string* error)> fp_save;
    std::function<uint32_t(RuntimeTraceEvent* out, uint32_t capacity)> runtime_trace;
    const uint64_t* irq_entries = nullptr;
    const uint64_t* swi_entries = nullptr;
    const uint64_t* halt_steps = nullptr;
    const uint64_t* vblank_irqs_raised = nullptr;
    const uint64_t* steps = nullptr;
    const uint64_t* cycles_elapsed = nullptr;
    const uint32_t* last_step_cycles = nullptr;
    const uint64_t* sync_frames = nullptr;
    std::function<std::string()> misses_query;
    std::function<void()> continue_run;  // the protocol's "continue" (a keyword in C++)
    std::function<void()> pause;
    std::function<std::string()> run_status;
    // Sees every line first; true when it answered (touch commands, "mod_cheats").
    std::function<bool(const std::string& line, std::string* reply)> command_hook;

    // Runs a command that reads or writes the machine at a moment the guest is not running: the
    // TCP-driven run holds a running core at its next frame boundary, the observe run hands the
    // command to the emulation thread between frames. Empty: the command runs at once on the server
    // thread (an in-process server over a machine nobody else runs). Returns an empty text after
    // running the closure once, or the reason it could not (a wedged core, shutting down), when
    // the closure has not run and the command is answered with that reason.
    std::function<std::string(const std::function<void()>& command)> with_machine;
    // The folder that savestate_save, savestate_load and fp_save may write and read; relative
    // paths resolve inside it. Empty: those commands are refused.
    std::string state_dir;
};

// Frame number carried by replies: `sync_frames`, else the picture unit's frame count, else 0.
uint64_t tcp_current_frame(const TcpDebugContext& ctx);
