// Function finder: discovers guest functions in a code image from a set of seeds.
#pragma once

#include <functional>
#include <cstdint>
#include <compare>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/decoder.h"

namespace vantor::translator {

inline uint64_t entry_key(uint32_t pc, uint8_t mode) { return (uint64_t(pc) << 1) | (mode & 1u); }

struct FinderSeed {
    uint32_t pc = 0;
    uint8_t mode = 0;  // 1 Thumb, 0 ARM
    std::string name;
    uint32_t image_address = 0;
    uint8_t strict = 0;
    uint8_t forced = 0;
};

struct WorklistEntry : FinderSeed {
    uint8_t required = 0;
};

struct CodeRange {
    uint32_t start = 0;
    uint32_t end = 0;
};

struct FoundFunction {
    uint32_t start = 0;
    uint32_t image_start = 0;
    uint8_t mode = 0;
    std::string name;
    uint32_t end = 0;
    uint32_t scan_end = 0;
    std::vector<uint32_t> targets;
    uint8_t has_indirect = 0;
    std::vector<uint32_t> labels;
    std::vector<CodeRange> ranges;
    uint8_t absorbed = 0;
    // Labels that code outside the routine enters directly (in a chunk of a code copy, the targets
    // of the copy's branches in other chunks): a straight-line run starts at each.
    std::vector<uint32_t> run_heads;
};

struct DataRange {
    uint32_t start = 0;
    uint32_t end = 0;
    std::string name;
};

struct AliasRange {
    uint32_t start = 0;
    uint32_t target = 0;
    uint32_t length = 0;
    std::string name;
};

struct ThumbRelativeJumpTable {
    uint32_t table = 0;
    uint32_t entry_size = 0;
    uint32_t count = 0;
    uint32_t base = 0;
};

struct EntryHint {
    uint8_t reg = 0;
    uint32_t bound = 0;
};

// Which registers a routine leaves unchanged (bit i: register i, 0-14, holds its entry value at
// every return), and whether it stores at or above its entry stack pointer.
struct RegisterSummary {
    bool valid = false;
    uint16_t preserved = 0;
    bool writes_caller_frame = false;
};

// A call site analysed by the callback analysis: the callee and the known argument registers.
struct CallSiteContext {
    uint32_t target = 0;
    uint8_t known_mask = 0;
    uint32_t values[4] = {};
    auto operator<=>(const CallSiteContext&) const = default;
};

struct CodeFinder {
    CodeFinder(const uint8_t* image, uint64_t image_size, uint32_t image_base);
    CodeFinder(const CodeFinder&) = delete;
    CodeFinder& operator=(const CodeFinder&) = delete;
    ~CodeFinder() = default;

    const uint8_t* image = nullptr;
    uint64_t image_size = 0;
    uint32_t image_base = 0;
    std::vector<FinderSeed> seeds;
    std::vector<FoundFunction> found_functions;
    std::unordered_map<uint64_t, uint64_t> built_index;
    std::unordered_set<uint64_t> forced_entries;
    std::unordered_set<uint32_t> jump_table_bases;
    std::vector<ThumbRelativeJumpTable> thumb_relative_tables;
    std::unordered_map<uint32_t, EntryHint> entry_hints;
    std::vector<DataRange> data_ranges;
    std::vector<AliasRange> alias_ranges;
    std::unordered_map<uint32_t, std::string> excluded_starts;
    std::vector<FinderSeed> queued_targets;
    std::vector<FinderSeed> literal_pointer_entries;
    std::vector<FinderSeed> discovered_entries;
    std::unordered_set<uint32_t> scanned_pointer_tables;
    std::unordered_set<uint64_t> known_entries;
    std::set<CallSiteContext> call_site_contexts;
    uint8_t call_site_contexts_exhausted = 0;
    std::set<CallSiteContext> byte_domain_contexts;
    uint8_t byte_domain_contexts_exhausted = 0;
    std::unordered_set<uint32_t> branch_contexts;
    uint8_t branch_contexts_exhausted = 0;
    std::set<CallSiteContext> branch_call_site_contexts;
    uint8_t branch_call_site_contexts_exhausted = 0;
    std::map<uint64_t, RegisterSummary> register_summaries;
    std::set<uint64_t> summaries_in_progress;
    std::unordered_set<uint32_t> data_reference_addresses;
    std::set<uint32_t> relative_offset_candidates;
    uint8_t rescan_pending = 0;
    uint8_t seed_literal_pointers = 1;
    uint8_t all_instructions_are_labels = 1;
    uint32_t code_range_start = 0;
    uint32_t code_range_end = 0;
    uint8_t strict_mode = 0;
    uint8_t build_aborted = 0;
    std::set<uint32_t> stub_starts;
    std::vector<FinderSeed> deferred_entries;

    bool code_range_set() const { return code_range_start < code_range_end; }
};

// Configuration.
void finder_add_seed(CodeFinder& f, const FinderSeed& seed);
void add_data_range(CodeFinder& f, uint32_t start, uint32_t end, const std::string& name);
void add_thumb_relative_jump_table(CodeFinder& f, uint32_t table, uint32_t entry_size, uint32_t count,
                                   uint32_t base);
void add_alias_range(CodeFinder& f, uint32_t start, uint32_t target, uint32_t length,
                     const std::string& name);
void exclude_function(CodeFinder& f, uint32_t address, const std::string& note);

// Address translation and reading.
bool translate_address(const CodeFinder& f, uint32_t a, uint32_t* out);
bool readable_range(const CodeFinder& f, uint32_t a, uint64_t n);
inline bool readable32(const CodeFinder& f, uint32_t a) { return readable_range(f, a, 4); }
inline bool readable16(const CodeFinder& f, uint32_t a) { return readable_range(f, a, 2); }
uint32_t read_u32(const CodeFinder& f, uint32_t a);
uint16_t read_u16(const CodeFinder& f, uint32_t a);
uint32_t read_u32_checked(const CodeFinder& f, uint32_t a);
bool in_data_range(const CodeFinder& f, uint32_t a);
const DataRange* find_data_range(const CodeFinder& f, uint32_t a);
bool is_forced_entry(const CodeFinder& f, uint32_t pc, uint8_t mode);
void record_range_violation(CodeFinder& f, uint32_t address, uint32_t origin_pc,
                            const std::string& origin_name, const char* reason);

// Plausibility.
bool plausible_code(const CodeFinder& f, uint32_t a, uint8_t mode, bool strict = true);
bool plausible_thumb_code(const CodeFinder& f, uint32_t a, bool strict = true);
bool plausible_code_at(const CodeFinder& f, uint32_t a, uint8_t mode, bool strict = true);
// The strict test for a block reached by a computed jump into a run of cases: the words up to
// the first one that always leaves (an unconditional branch or write of the pc that is no call)
// must be instructions; the words past it are not the case's.
bool plausible_case_code(const CodeFinder& f, uint32_t a, uint8_t mode);
bool arm_push_lr_prologue(const CodeFinder& f, uint32_t a);
bool thumb_push_lr_at(const CodeFinder& f, uint32_t a);

// Decoded-instruction helpers.
bool insn_writes_reg(const armv4t::DecodedInsn& d, unsigned reg);
// A loop body (the straight run of instructions from the loop head up to, not including, the
// branch back to it) with an unconditional ADD or SUB of a non-zero immediate to a register that
// no other instruction of the body writes: each pass moves that register by the same constant, so
// one pass never leaves the registers as the pass before found them. False when the body holds a
// branch or a write of PC.
bool loop_counts_every_pass(const std::vector<armv4t::DecodedInsn>& body);
// A loop body as above and its branch back: a BNE whose flags come last from a flag-setting LSL
// or LSR by an immediate of a register onto itself that no other instruction of the body writes.
// A pass that branches back left that register non-zero, and a shift by 1-31 leaves only zero as
// it was, so each pass moves it: the registers never repeat. False when the body holds a branch,
// a software interrupt or a write of PC.
bool loop_shifts_out_every_pass(const std::vector<armv4t::DecodedInsn>& body, const armv4t::DecodedInsn& back);
bool block_slot_offset(const armv4t::DecodedInsn& d, unsigned reg, bool relative_to_written_back,
                       int32_t* offset);
bool decode_guest_insn_at(const uint8_t* buffer, uint64_t length, uint32_t base, uint32_t a, bool thumb,
                          armv4t::DecodedInsn* out);
// Walks a callee that reads arguments placed after its call, with the concrete LR of the call
// (`lr_in`, bit 0 = Thumb), through `decode` (the instruction at an address in a mode, 1 Thumb):
// the address it really returns to, when the walk can follow it exactly and it is not `lr_in`.
bool inline_return_walk(const std::function<bool(uint32_t, uint8_t, armv4t::DecodedInsn*)>& decode, uint32_t target,
                        uint8_t mode, uint32_t lr_in, uint32_t* out);

// Discovery passes.
struct KnownReg {
    uint8_t known = 0;
    uint32_t value = 0;
};
std::vector<FinderSeed> finder_arm_prologue_scan(CodeFinder& f);
void finder_note_data_reference(CodeFinder& f, uint32_t value);
// A short Thumb loop [loop_start, loop_end] (loop_end is its closing backward branch) that copies
// a table of code pointers from the image into RAM: the copied handlers become entries. `delta`
// is the builder's read offset (image address - guest address); `regs` the constants known at
// loop_start.
void finder_table_copy_loop(CodeFinder& f, uint32_t delta, uint32_t loop_start, uint32_t loop_end,
                            const KnownReg regs[16]);
// A short Thumb routine that only touches r0-r3/r12, never the stack, branches only forward and
// returns with BX LR (a handler a callback slot may hold).
bool thumb_leaf_handler(const CodeFinder& f, uint32_t a);
// A code address stored to memory by a Thumb function: queued when it is a plausible handler.
void finder_note_stored_code_pointer(CodeFinder& f, uint32_t value);
// A Thumb setter: loads a RAM variable's address from a literal, stores through it, returns.
bool thumb_ram_setter(const CodeFinder& f, uint32_t a, uint32_t* ram_out);
// The RAM variables (each the work-RAM literal a store's base came from) a short straight-line
// Thumb routine at `a` stores to; ascending, without duplicates (code range only).
std::vector<uint32_t> thumb_written_ram_variables(const CodeFinder& f, uint32_t a);
// Symbolic walk over every path of the routine at `address` (mode 1: Thumb), memoised per entry.
RegisterSummary register_summary(CodeFinder& f, uint32_t address, uint8_t mode, uint32_t depth);
// Symbolic Thumb walk from a call site with known r0-r3 (or, in branch mode, from a stub start):
// code addresses that reach a call-through-register stub become entries. `kind`: 0 call site,
// 1 byte-domain call site, 2 call met inside a branch-mode analysis.
void finder_callback_analysis(CodeFinder& f, uint32_t target, uint8_t known_mask, const uint32_t values[4],
                              uint32_t depth, bool branch_mode, uint32_t kind);
// The addresses a Thumb handler at `t` leads to (code range only): the callback analysis's walk
// from t with nothing known, over every path, queuing nothing; it collects the target of every
// Thumb call met (callees and call-through-register stubs) and the code address a stub dispatches
// to when the walk knows it. Ascending, without duplicates.
std::vector<uint32_t> finder_handler_reach(CodeFinder& f, uint32_t t);
// Whole-image scan for handler tables, handler windows and setter/handler pairs (code range only).
// Code pointers linked to those handlers (see finder_handler_reach) go to `deferred_entries`.
std::vector<FinderSeed> finder_image_pointer_scan(CodeFinder& f);
// Tables of offsets relative to a referenced base (offsets learnt from LDR/ADD/BL-to-BX
// sequences): run after every build; acts only when new offsets or references appeared.
void finder_relative_offset_tables(CodeFinder& f);
bool finder_jump_tables_enabled();

// One function (the builder) and the whole discovery run (the driver).
void finder_build_function(CodeFinder& f, uint32_t pc, uint8_t mode, const std::string& name,
                           uint32_t image_address, bool strict);
void finder_run(CodeFinder& f, size_t limit);

}  // namespace vantor::translator
