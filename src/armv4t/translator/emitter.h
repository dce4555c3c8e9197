// C emitter: lowers decoded guest instructions and whole found functions to C text that runs
// against the runtime interface (g_cpu, bus entry points, flag helpers, tick, dispatch).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/translator/code_finder.h"

namespace vantor::translator {

using KnownFunctions = std::unordered_map<uint64_t, std::string>;  // (pc << 1 | thumb) -> host name
using AddressSet = std::unordered_set<uint32_t>;
using AddressMap = std::unordered_map<uint32_t, uint32_t>;
using KeySet = std::unordered_set<uint64_t>;

// The chunks of a program's work-RAM copies, each translated at the nominal RAM base from its image
// bytes: a chunk's direct exit to an address of another chunk, placed as the image lays them out,
// enters that chunk through runtime_copy_link, which takes the dispatcher's check of that chunk
// where it stands (and dispatches where none does).
struct CopyChunkRef {
    uint32_t source = 0;  // image address of the chunk's first byte
    uint32_t length = 0;
    uint32_t index = 0;  // place among the program's code copies
    std::string host;
};
struct CopyLayout {
    std::vector<CopyChunkRef> chunks;  // every chunk, in image order
    uint32_t self = 0;                 // the chunk being written
};

// What the function emitter tells the per-instruction lowerings about the function being written.
struct EmitContext {
    const KnownFunctions* functions = nullptr;
    uint32_t start = 0;
    uint32_t end = 0;
    uint8_t thumb = 0;
    uint8_t bx_may_return = 0;
    std::string pc_base;
    uint8_t live_arm_immediate = 0;
    // A work-RAM copy: the bytes from its nominal start that hold all its instructions (0: not a
    // copy, or too large to read through one pointer).
    uint32_t ram_copy_extent = 0;
    // `_ram_bytes` (the copy's bytes from its nominal start, or null) is in scope: live immediates
    // read through it.
    uint8_t ram_bytes_in_scope = 0;
    // In a run of a work-RAM copy: the run's variable that a store followed by the test of the
    // copy's bytes sets when it counted a write of code pages (empty: stores only count it).
    std::string run_code_write;
    // In a run of a work-RAM copy: its closing branch to a label carries the run's test on (sets
    // _run_on; see emit_straight_line_run).
    uint8_t run_carries = 0;
    // In a register-only cartridge or healed run closed by a branch back to its own start: the
    // run's bound (empty: no such run). The taken branch then goes on with the next pass's fast
    // path when only the event countdown could have failed its test (see emit_run_branch_body).
    std::string run_loop_bound;
    uint32_t run_loop_head = 0;
    const AddressSet* idle_backedges = nullptr;
    const AddressSet* live_immediates = nullptr;
    const AddressMap* bl_redirects = nullptr;
    // Calls whose callee returns past inline arguments to a label of this function: call address
    // -> that label (see emit_direct_branch).
    const AddressMap* inline_returns = nullptr;
    // Thumb calls: the low half's address -> the callee its high half (just before it) names.
    const AddressMap* thumb_calls = nullptr;
    const AddressSet* labels = nullptr;
    uint8_t native_region = 0;
    // A work-RAM copy chunk: the program's copy chunks (null: exits to other chunks dispatch).
    const CopyLayout* copy_layout = nullptr;
    uint32_t copy_nominal = 0;  // the nominal address of the chunk's first byte
    // The one-by-one check before each instruction is VANTOR_INSN_ENTER() (see
    // insn_enter_definitions_text) where no BIOS pc can be in R15.
    uint8_t insn_enter_macro = 0;
};

// The definitions of VANTOR_INSN_ENTER() a program's declarations carry: the preemption check and
// the instruction trace of the one-by-one path (runtime_should_yield, g_runtime_insn_trace) behind
// one test of the runtime's summary of both, their work out of line; the two of them as they are
// wherever the runtime's header does not answer for the summary.
std::string insn_enter_definitions_text();

// The call that enters the other copy chunk holding `target` (a nominal address of the chunk being
// written, placed as the image lays the chunks out), or empty when no other chunk holds it.
std::string copy_link_call_text(uint32_t target, const EmitContext& ctx);

// Text helpers shared by every lowering.
std::string hex_literal_text(uint32_t value);
std::string addr_suffix_text(uint32_t address);
std::string cycle_var_name(uint32_t address);
std::string address_text(uint32_t address, const EmitContext& ctx);
std::string register_text(uint8_t reg, uint32_t insn_address, bool thumb, const EmitContext& ctx);
std::string wait_text(uint32_t address, bool access16, bool sequential);
std::string fetch_cost_text(uint32_t internal, uint32_t insn_address, bool thumb, bool sequential,
                            const EmitContext& ctx);
std::string prefetch_adjust_text(const armv4t::DecodedInsn& insn, const std::string& cycles,
                                 const std::string& data_address, const std::string& indent,
                                 const EmitContext& ctx);
std::string swap_access_cost_text(const std::string& address_temp, uint32_t size,
                                  const armv4t::DecodedInsn& insn, const std::string& indent,
                                  const EmitContext& ctx);
std::string refill_cost_text(uint32_t insn_address, const std::string& target,
                             const std::string& thumb_flag, const std::string& indent);
std::string stored_pc_text(uint32_t insn_address, bool thumb, const EmitContext& ctx);

// Lowerings; each appends whole lines beginning with the indent to `out`.
struct ShifterOperandText {
    std::string prelude;
    std::string value;
    std::string carry;
};
ShifterOperandText emit_shifter_operand(const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                                        const std::string& indent);
bool emit_data_processing(std::string& out, const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                          const std::string& indent);
bool emit_multiply(std::string& out, const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                   const std::string& indent);
bool emit_load_store(std::string& out, const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                     const std::string& indent);
void emit_block_transfer(std::string& out, const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                         const std::string& indent);
bool emit_branch(std::string& out, const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                 const std::string& indent);
std::string emit_direct_branch(uint32_t target, uint32_t pc, bool call, uint32_t ret, bool thumb,
                               const EmitContext& ctx, const std::string& indent);

// One instruction: the shared frame plus its operation. Throws std::invalid_argument for shapes a
// mode forbids (texts fixed, see the implementation).
std::string emit_insn_body(const armv4t::DecodedInsn& insn, const EmitContext& ctx, bool* unlowered);
std::string emit_instruction(const armv4t::DecodedInsn& insn, const EmitContext& ctx, bool* unlowered);

// The cycles of an instruction whose condition passes (fetch, internal cycles, refill).
std::string executed_cost_text(const armv4t::DecodedInsn& insn, const EmitContext& ctx);

// Straight-line runs: instructions that touch only registers and flags (data processing without
// an r15 result, multiplies outside the cartridge, the first half of a Thumb BL, CPSR reads and
// writes of its flags byte alone), outside native regions. A run of them is charged once when no device event,
// interrupt or preemption test can fall inside it.
bool straight_line_alu(const armv4t::DecodedInsn& insn, const EmitContext& ctx);
// A direct branch (not a call) that may close a straight-line run, or (conditional) leave it when
// taken and let it go on when not.
bool straight_line_branch(const armv4t::DecodedInsn& insn, const EmitContext& ctx);
// Its taken cost, for the run's bound; and its body in the run, `count` the instructions up to and
// including it.
std::string straight_line_branch_bound_text(const armv4t::DecodedInsn& insn, const EmitContext& ctx);
std::string emit_run_branch_body(const armv4t::DecodedInsn& insn, const EmitContext& ctx, const std::string& total,
                                 unsigned count);
// An ARM `add pc, pc, rm, lsl #k` closing a cartridge run whose last write of rm before it (in
// `before`, the run's instructions) is an AND with an immediate: the target then lies in the
// instruction's own cartridge region, so the refill's cost is known for the run's bound. Its
// bound text, and its body closing the run of `count` instructions: charged with the run, then
// the dispatch the one-by-one lowering makes.
bool run_computed_branch(const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                         const std::vector<armv4t::DecodedInsn>& before);
std::string run_computed_branch_bound_text(const armv4t::DecodedInsn& insn, const EmitContext& ctx);
std::string emit_run_computed_branch_body(const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                                          const std::string& total, unsigned count);
// A `bx rm` closing a run that does not write rm (in `before`, the run's instructions) before it:
// its target, and so the refill's cost, is known when the run's bound is tested. Its bound text
// (read from rm), and its body closing the run of `count` instructions: charged with the run, then
// the return or dispatch the one-by-one lowering makes.
bool run_closing_exchange(const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                          const std::vector<armv4t::DecodedInsn>& before);
std::string run_closing_exchange_bound_text(const armv4t::DecodedInsn& insn, const EmitContext& ctx);
std::string emit_run_closing_exchange_body(const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                                           const std::string& total, unsigned count);
// A load, store or block transfer that may join a straight-line run (always executed, no PC load,
// no R15 or user bank in a list).
bool straight_line_memory(const armv4t::DecodedInsn& insn, const EmitContext& ctx);
bool straight_line_block(const armv4t::DecodedInsn& insn, const EmitContext& ctx);
// The execution context a run's inline reads store is stored once, for the last of them: nothing
// inside a run reads it. `context` holds the store still owed (empty: none); a load replaces it
// with its own, and every way out of the run (a bail, a taken branch, the end) makes it first.
// A run block transfer's body: its words moved at once, or the run's charges so far and `goto bail`.
std::string emit_run_block_body(const armv4t::DecodedInsn& insn, const EmitContext& ctx, const std::string& total,
                                unsigned index, const std::string& bail, std::string& context);
// A run load or store's body: the inline access, or the run's charges so far and `goto bail`.
std::string emit_run_memory_body(const armv4t::DecodedInsn& insn, const EmitContext& ctx, const std::string& total,
                                 unsigned index, const std::string& bail, std::string& context);
// Cycles a run instruction may take beyond executed_cost_text (a multiply's operand-dependent ones).
uint32_t straight_line_bound_extra(const armv4t::DecodedInsn& insn);
// The instruction's body inside such a run: no pc stores, no checks, its cycles added to `total`.
std::string emit_straight_line_body(const armv4t::DecodedInsn& insn, const EmitContext& ctx,
                                    const std::string& total);

struct NativeRegionLowering {
    std::string text;
    bool unlowered = false;
    uint64_t count = 0;
};
NativeRegionLowering emit_native_region(const std::vector<armv4t::DecodedInsn>& insns,
                                        const EmitContext& ctx);

// Control-flow analysis helpers.
bool lr_dead_at(const uint8_t* image, uint64_t size, uint32_t base, uint32_t address, bool thumb);
bool native_region_eligible(const armv4t::DecodedInsn& insn);
// An unconditional ARM MOV/ADD with an immediate in a RAM code copy: the copy may rewrite its
// immediate, so the runtime checks only the top 20 bits and reads the immediate live.
bool ram_copy_live_immediate(const armv4t::DecodedInsn& insn);

// A whole function body (the statements between the host function's braces). `insn_enter`: the
// text is compiled after insn_enter_definitions_text (a program's routines).
std::string emit_function_c(const FoundFunction& fn, const uint8_t* image, uint64_t image_size,
                            uint32_t image_base, const KnownFunctions& functions,
                            const AddressSet* live_immediates, const KeySet* hook_keys,
                            bool ram_code_copy, bool native_regions, const CopyLayout* copy_layout = nullptr,
                            bool insn_enter = false);

// emit_function_c with RAM code-copy mode off, written to the file in one write; false when the
// write fails.
bool emit_function_c_file(std::FILE* file, const FoundFunction& fn, const uint8_t* image, uint64_t image_size,
                          uint32_t image_base, const KnownFunctions& functions, const AddressSet* live_immediates,
                          const KeySet* hook_keys, bool native_regions);

// printf-style append; returns the formatter's negative result (appending nothing) or 0.
int append_format(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

const uint32_t* emit_map_find(const AddressMap* map, uint32_t address);

}  // namespace vantor::translator
