// Function emitter: the frame of one translated function (resume switch, hooks, per-instruction
// blocks, fall-through exits) and the control-flow analysis that decides labels, idle back
// edges, returning BX instructions, BL redirects and native regions.
#include <algorithm>
#include <cstdio>
#include <map>

#include "armv4t/disassembler.h"
#include "armv4t/translator/emitter.h"
#include "armv4t/translator/op_kinds.h"

namespace vantor::translator {

namespace {

struct CodeView {
    const uint8_t* image;
    uint64_t size;
    uint32_t base;
    bool thumb;
    uint32_t delta;  // code address - guest address

    // Reads the instruction of guest address pc at its code address and decodes it as executing
    // at pc, so pc-relative targets are guest addresses.
    bool decode(uint32_t pc, armv4t::DecodedInsn* out) const {
        const uint32_t code = pc + delta;
        const uint32_t n = thumb ? 2u : 4u;
        if (!image || code < base || uint64_t(code - base) + n > size) return false;
        const uint8_t* p = image + (code - base);
        if (thumb) *out = armv4t::decode_thumb(uint16_t(p[0] | p[1] << 8), pc);
        else *out = armv4t::decode_arm(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24, pc);
        return true;
    }
};

bool lr_in_rom_or_bios(uint32_t a) { return (a >= 0x08000000u && a <= 0x0DFFFFFFu) || a < 0x4000u; }

bool lr_dead_walk(const uint8_t* image, uint64_t size, uint32_t base, uint32_t address, bool thumb,
                  AddressSet& visited, int& budget) {
    for (;;) {
        if (!visited.insert(address).second) return true;
        if (budget <= 0 || !lr_in_rom_or_bios(address)) return false;
        --budget;
        armv4t::DecodedInsn d;
        if (!decode_guest_insn_at(image, size, base, address, thumb, &d)) return false;
        if (d.undefined || d.op == opk::und) return false;
        uint32_t next = address + (thumb ? 2u : 4u);
        if (d.op == opk::bl) return d.cond == 14;
        if (d.op == opk::bl_hi) return true;
        if (d.op == opk::b) {
            if (d.cond == 14) {
                address = d.target;
                continue;
            }
            if (!lr_dead_walk(image, size, base, d.target, thumb, visited, budget)) return false;
            return lr_dead_walk(image, size, base, next, thumb, visited, budget);
        }
        if (d.writes_pc || d.is_branch) return false;
        // Possible reads of LR.
        if (opk::is_data_processing(d.op)) {
            bool has_rn = d.op != opk::mov && d.op != opk::mvn;
            if (has_rn && d.rn == 14) return false;
            if (d.operand.is_register &&
                (d.operand.shift.rm == 14 || (d.operand.shift.by_register && d.operand.shift.amount == 14)))
                return false;
        }
        if (opk::is_single_transfer(d.op)) {
            if (d.mem_base == 14 || (d.register_offset && d.offset_shift.rm == 14)) return false;
            if (opk::is_single_store(d.op) && d.rd == 14) return false;
        }
        if (d.op == opk::ldm && (d.user_bank || d.list_base == 14)) return false;
        if (d.op == opk::stm && (d.user_bank || d.list_base == 14 || (d.reg_list & 0x4000u))) return false;
        if ((d.op == opk::swp || d.op == opk::swpb) && (d.rn == 14 || d.rm == 14)) return false;
        if (opk::is_multiply(d.op) && (d.rd == 14 || d.rn == 14 || d.rs == 14 || d.rm == 14)) return false;
        if (d.op == opk::bl_lo || d.op == opk::swi || d.op == opk::msr) return false;
        // Unconditional writes of LR.
        if (d.cond == 14) {
            bool writes_rd = (opk::is_data_processing(d.op) && !opk::is_compare(d.op)) || opk::is_single_load(d.op) ||
                             d.op == opk::mrs || d.op == opk::swp || d.op == opk::swpb;
            if (writes_rd && d.rd == 14) return true;
            if (d.op == opk::ldm && (d.reg_list & 0x4000u)) return true;
        }
        address = next;
    }
}

struct Analysis {
    AddressSet backward_targets;
    AddressSet idle_backedges;
    AddressSet return_bx;
    AddressMap bl_redirects;
    AddressMap inline_returns;
    AddressMap thumb_calls;
};

bool side_effect_free(const armv4t::DecodedInsn& d) {
    if (opk::is_compare(d.op)) return true;
    bool dp = opk::is_data_processing(d.op);
    if (dp || opk::is_single_load(d.op) || d.op == opk::mrs || opk::is_multiply(d.op)) {
        if (d.rd == 15) return false;
        if (opk::is_long_multiply(d.op) && d.rn == 15) return false;
        return true;
    }
    return false;
}

// The loop [head, back_edge] moves a register by a constant, or shifts one towards zero, on every
// pass: its state never repeats, so the idle check could never skip it and the back edge goes
// unmarked.
bool counts_every_pass(const CodeView& code, uint32_t head, uint32_t back_edge) {
    std::vector<armv4t::DecodedInsn> body;
    for (uint32_t at = head; at < back_edge; at += code.thumb ? 2u : 4u) {
        body.emplace_back();
        if (!code.decode(at, &body.back())) return false;
    }
    if (loop_counts_every_pass(body)) return true;
    armv4t::DecodedInsn back;
    return code.decode(back_edge, &back) && loop_shifts_out_every_pass(body, back);
}

void pre_pass(const FoundFunction& fn, const CodeView& code, const CodeRange& range, bool ram_mode, Analysis& a) {
    bool lr_copy[16];
    for (bool& f : lr_copy) f = false;
    lr_copy[14] = true;
    int64_t barrier = int64_t(range.start) - 1;
    const uint32_t size = code.thumb ? 2u : 4u;
    armv4t::DecodedInsn prev{};
    bool have_prev = false;
    if (!ram_mode && range.start == fn.start) {
        armv4t::DecodedInsn before;
        if (fn.start >= size && code.decode(fn.start - size, &before)) {
            prev = before;
            have_prev = true;
        }
    }
    bool own_addresses = fn.image_start == 0 || fn.image_start == fn.start;
    for (uint32_t pc = range.start; pc < range.end; pc += size) {
        armv4t::DecodedInsn d;
        if (!code.decode(pc, &d)) break;
        if (d.op == opk::b && d.target >= range.start && d.target < pc) {
            a.backward_targets.insert(d.target);
            if (int64_t(d.target) > barrier && !counts_every_pass(code, d.target, pc)) a.idle_backedges.insert(pc);
        }
        if (!ram_mode && own_addresses && (d.op == opk::bl || d.op == opk::bl_lo)) {
            bool have = false;
            uint32_t target = 0;
            if (d.op == opk::bl) {
                target = d.target;
                have = true;
            } else {
                armv4t::DecodedInsn hi;
                if (pc >= 2 && code.decode(pc - 2, &hi) && hi.op == opk::bl_hi) {
                    target = (hi.target + d.aux_imm) & ~1u;
                    have = true;
                    a.thumb_calls[pc] = target;
                }
            }
            if (have && target != pc + size &&
                lr_dead_at(code.image, code.size, code.base, target, code.thumb)) {
                a.bl_redirects[pc] = target;
                if (target >= range.start && target < pc) a.backward_targets.insert(target);
            } else if (have && (d.op == opk::bl_lo || d.cond == 14)) {
                const auto decode = [&code](uint32_t at, uint8_t mode, armv4t::DecodedInsn* out) {
                    if (!code.image || at < code.base) return false;
                    return decode_guest_insn_at(code.image, code.size, code.base, at, mode == 1, out);
                };
                uint32_t site = 0;
                const uint32_t lr = (pc + size) | (code.thumb ? 1u : 0u);
                if (inline_return_walk(decode, target, code.thumb ? 1 : 0, lr, &site) &&
                    (site & 1u) == (code.thumb ? 1u : 0u))
                    a.inline_returns[pc] = site & ~1u;
            }
        }
        if (d.op == opk::bx && d.rm < 16) {
            bool ret = lr_copy[d.rm];
            if (!ret && have_prev && prev.op == opk::ldm && prev.load && prev.list_base == 13 && prev.list_writeback &&
                (prev.reg_list & (1u << d.rm)))
                ret = true;
            if (ret) a.return_bx.insert(pc);
        }
        // LR-copy flags.
        if (d.op == opk::mov && d.cond == 14 && d.operand.is_register && d.operand.shift.type == 0 &&
            !d.operand.shift.by_register && d.operand.shift.amount == 0) {
            lr_copy[d.rd & 15] = lr_copy[d.operand.shift.rm & 15];
        } else if (opk::is_data_processing(d.op) && !opk::is_compare(d.op)) {
            lr_copy[d.rd & 15] = false;
        } else if (opk::is_single_load(d.op) || d.op == opk::mrs || d.op == opk::mul || d.op == opk::mla ||
                   d.op == opk::swp || d.op == opk::swpb) {
            lr_copy[d.rd & 15] = false;
        } else if (opk::is_long_multiply(d.op)) {
            lr_copy[d.rd & 15] = false;
            lr_copy[d.rn & 15] = false;
        } else if (d.op == opk::ldm && d.load) {
            for (unsigned r = 0; r < 16; ++r)
                if (d.reg_list & (1u << r)) lr_copy[r] = false;
        } else if (d.op == opk::bl || d.op == opk::bl_hi || d.op == opk::bl_lo) {
            lr_copy[14] = false;
        }
        if (!side_effect_free(d)) barrier = int64_t(pc);
        prev = d;
        have_prev = true;
    }
}

std::vector<CodeRange> merged_ranges(const FoundFunction& fn) {
    std::vector<CodeRange> all = fn.ranges;
    all.push_back({fn.start, fn.end});
    std::sort(all.begin(), all.end(), [](const CodeRange& x, const CodeRange& y) { return x.start < y.start; });
    std::vector<CodeRange> out;
    for (const auto& r : all) {
        if (out.empty() || r.start > out.back().end) out.push_back(r);
        else out.back().end = std::max(out.back().end, r.end);
    }
    return out;
}

const char* kNativeIf = "#if defined(VANTOR_NATIVE_REGIONS) && defined(__cplusplus) && !defined(GBA_COSIM)\n";

}  // namespace

bool lr_dead_at(const uint8_t* image, uint64_t size, uint32_t base, uint32_t address, bool thumb) {
    if (!image) return false;
    if (!lr_in_rom_or_bios(address)) return false;
    AddressSet visited;
    int budget = 256;
    return lr_dead_walk(image, size, base, address & ~1u, thumb, visited, budget);
}

bool ram_copy_live_immediate(const armv4t::DecodedInsn& d) {
    return !d.thumb && !d.undefined && d.cond == 14 && !d.set_flags && d.rd <= 14 && !d.operand.is_register &&
           (d.op == opk::mov || (d.op == opk::add && d.rn <= 14));
}

bool native_region_eligible(const armv4t::DecodedInsn& d) {
    if (d.undefined || d.is_branch || d.writes_pc) return false;
    if (opk::is_compare(d.op)) return true;
    if (opk::is_data_processing(d.op) || opk::is_single_transfer(d.op)) return d.rd != 15;
    return false;
}

namespace {

// The RAM copy's preamble: its base, the views that check the copy still holds the translated
// instructions, and the mod hooks of entries inside the copy.
void emit_ram_preamble(std::string& text, const FoundFunction& fn, EmitContext& ctx, const KeySet* hook_keys) {
    ctx.pc_base = "_ram_base";
    text += "    const uint32_t _ram_base = g_runtime_native_ram_base;\n";
    text += "    VANTOR_COPY_BASE_CHECK(_ram_base);\n";
    text += "    const uint64_t _code_epoch = runtime_code_epoch_at_entry(_ram_base);\n";
    text += "    const uint64_t _code_writes = *g_runtime_code_writes;\n";
    // Non-zero: the fast path of a memory run just ended with nothing called since its test, so
    // every part of that test but the event countdown still holds (see emit_straight_line_run).
    text += "    uint32_t _run_on = 0u;\n    (void)_run_on;\n";
    text += "#if defined(VANTOR_NATIVE_RAM_CODE_VIEWS) && defined(__cplusplus) && !defined(GBA_COSIM)\n";
    text += "    const RuntimeNativeRamCodeView _ram_code;\n";
    text += "    [[maybe_unused]] const auto runtime_native_ram_instruction_matches = [&_ram_code](uint32_t pc, "
            "uint32_t opcode, uint32_t size) {\n";
    text += "        return _ram_code.matches(pc, opcode, size);\n";
    text += "    };\n";
    text += "    [[maybe_unused]] const auto runtime_native_ram_instruction_matches_masked = [&_ram_code](uint32_t "
            "pc, uint32_t opcode, uint32_t size, uint32_t mask) {\n";
    text += "        return _ram_code.matches(pc, opcode, size, mask);\n";
    text += "    };\n";
    text += "    [[maybe_unused]] const auto runtime_native_arm_immediate = [&_ram_code](uint32_t pc) {\n";
    text += "        return _ram_code.arm_immediate(pc);\n";
    text += "    };\n";
    text += "#endif\n";
    // A write of the copy's pages since entry is the rare case of every check of its bytes.
    text += "#ifndef VANTOR_COPY_UNLIKELY\n#if defined(__GNUC__)\n"
            "#define VANTOR_COPY_UNLIKELY(x) __builtin_expect(!!(x), 0)\n#else\n"
            "#define VANTOR_COPY_UNLIKELY(x) (x)\n#endif\n#endif\n";
    // The mark of the rare paths (a run's one-by-one path, the resume switch): a call of an empty
    // cold routine, which makes the compiler lay them out of the way of the fast paths, in the
    // routine's cold part, so the loops that stay on their fast paths run from fewer cache lines.
    // A hint alone only reorders the blocks within the routine.
    text += "#if defined(__cplusplus) && defined(__GNUC__)\n"
            "    struct VantorCopyCold {\n"
            "        static __attribute__((cold, noinline)) void mark() { __asm__ volatile(\"\"); }\n"
            "    };\n"
            "#ifndef VANTOR_COPY_COLD\n#define VANTOR_COPY_COLD() VantorCopyCold::mark()\n#endif\n"
            "#elif !defined(VANTOR_COPY_COLD)\n#define VANTOR_COPY_COLD() ((void)0)\n#endif\n";
    // The slots of the runs' loads and stores: the runtime's forms for data that lies mostly in
    // work RAM where it has them, else the runs' usual ones; the count of a block store's words.
    text += "#ifndef VANTOR_COPY_READ_SLOT\n#ifdef VANTOR_RUNTIME_COPY_RUN_SLOTS\n"
            "#define VANTOR_COPY_READ_SLOT(addr, size) runtime_copy_run_read_slot((addr), (size))\n"
            "#define VANTOR_COPY_WRITE_SLOT(addr, size) runtime_copy_run_write_slot((addr), (size))\n"
            "#define VANTOR_COPY_NOTE_BLOCK_WRITE(addr, words) runtime_copy_note_block_write((addr), (words))\n#else\n"
            "#define VANTOR_COPY_READ_SLOT(addr, size) VANTOR_RUN_READ_SLOT(addr, size)\n"
            "#define VANTOR_COPY_WRITE_SLOT(addr, size) VANTOR_RUN_WRITE_SLOT(addr, size)\n#endif\n#endif\n";
    uint32_t extent = fn.end > fn.start ? fn.end - fn.start : 0u;
    for (const auto& r : merged_ranges(fn))
        if (r.end > fn.start && r.end - fn.start > extent) extent = r.end - fn.start;
    ctx.ram_copy_extent = extent >= 4u && extent <= 0x8000u ? extent : 0u;
    if (!hook_keys || fn.start < 0x02000000u || fn.start > 0x03FFFFFFu) return;
    std::vector<uint32_t> hooked;
    for (uint64_t key : *hook_keys) {
        uint32_t a = uint32_t(key >> 1);
        uint32_t region = a >> 24;
        if ((key & 1u) == ctx.thumb && (region == 2 || region == 3)) hooked.push_back(a);
    }
    std::sort(hooked.begin(), hooked.end());
    if (hooked.empty()) return;
    append_format(text,
                  "    const uint32_t _native_entry = _ram_base + (g_runtime_resume_pc ? g_runtime_resume_pc "
                  "- 0x%08Xu : 0u);\n    switch (_native_entry) {\n",
                  fn.start);
    for (uint32_t a : hooked) append_format(text, "    case 0x%08Xu:\n", a);
    append_format(text,
                  "        if (g_gba_mod_hooks_on && gba_mod_function_entry(_native_entry, %du, &g_cpu)) {\n            "
                  "g_runtime_resume_pc = 0u; return;\n        }\n        break;\n    default: break;\n    }\n",
                  int(ctx.thumb));
}

// The head: the resume switch over the labels, the mod hook of the entry and the entry hook.
void emit_function_head(std::string& text, const FoundFunction& fn, const EmitContext& ctx, const KeySet* hook_keys,
                        bool ram_code_copy) {
    if (!fn.labels.empty()) {
        text += "    if (g_runtime_resume_pc) {\n";
        // A work-RAM copy goes on at a resume point mostly after an exception or a preemption; its
        // calls, returns and links enter it at the start.
        if (ram_code_copy) text += "        VANTOR_COPY_COLD();\n";
        text += "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n";
        text += "        switch (_resume) {\n";
        for (uint32_t l : fn.labels)
            append_format(text, "        case 0x%08Xu: g_cpu.R[15] = %s; goto L_%08X;\n", l, address_text(l, ctx).c_str(), l);
        text += "        default: break;\n";
        text += "        }\n    }\n";
    }
    if (!ram_code_copy && hook_keys && hook_keys->count(entry_key(fn.start, ctx.thumb)))
        append_format(text, "    if (g_gba_mod_hooks_on && gba_mod_function_entry(0x%08Xu, %du, &g_cpu)) return;\n", fn.start, int(ctx.thumb));
    if (ram_code_copy) text += "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);\n";
    else append_format(text, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n", fn.start);
}

// Native regions of one range: runs of 4-8 eligible instructions (no backward target inside,
// no live immediate), by start; where each ends; the transfers they hold.
struct NativeRegions {
    std::map<uint32_t, std::vector<armv4t::DecodedInsn>> start;
    std::map<uint32_t, uint32_t> end;
    AddressSet refs;
};

NativeRegions find_native_regions(const CodeRange& r, const CodeView& code, const Analysis& an,
                                  const AddressSet* live_immediates) {
    NativeRegions regions;
    const uint32_t size = code.thumb ? 2u : 4u;
    uint32_t cand = r.start;
    while (cand < r.end) {
        std::vector<armv4t::DecodedInsn> got;
        uint32_t pc = cand;
        while (got.size() < 8 && pc < r.end) {
            if (pc != cand && an.backward_targets.count(pc)) break;
            armv4t::DecodedInsn d;
            if (!code.decode(pc, &d) || !native_region_eligible(d)) break;
            if (live_immediates && live_immediates->count(pc)) break;
            got.push_back(d);
            pc += size;
        }
        if (got.size() >= 4) {
            for (const auto& d : got)
                if (opk::is_single_transfer(d.op)) regions.refs.insert(d.pc);
            regions.end[pc] = cand;
            regions.start[cand] = std::move(got);
            cand = pc;
        } else {
            cand = got.empty() ? cand + size : pc;
        }
    }
    return regions;
}

// A native region's fast path, entered before the region's first instruction.
void emit_native_region_entry(std::string& text, uint32_t pc, const std::vector<armv4t::DecodedInsn>& insns,
                        const EmitContext& ctx, const Analysis& an) {
    text += kNativeIf;
    append_format(text,
                  "    {\n    g_cpu.R[15]=0x%08Xu;\n    RuntimeNativeRegion _region;\n    "
                  "if(g_runtime_native_region_context && !g_runtime_shadow_tick && !g_force_interp &&\n       "
                  "runtime_native_region_begin(&_region,%uu,0x%08Xu,%uu)) {\n        auto& g_cpu=_region.cpu;\n",
                  pc, unsigned(insns.size()), pc, unsigned(ctx.thumb));
    EmitContext rc = ctx;
    rc.native_region = 1;
    for (const auto& ri : insns) {
        rc.bx_may_return = an.return_bx.count(ri.pc) ? 1 : 0;
        text += "        {\n" + emit_instruction(ri, rc, nullptr) + "        }\n";
    }
    append_format(text, "        _region.commit(); goto NR_END_%x;\n    }\n    }\n#endif\n", pc);
}

// In a RAM copy, each instruction first checks the copy still holds it (a MOV/ADD immediate only
// in its top 20 bits: the immediate is read live); otherwise it leaves through dispatch. While
// nothing wrote the copy's pages since the dispatcher checked it at entry, the check holds.
std::string ram_instruction_guard(const armv4t::DecodedInsn& d, uint32_t pc, uint32_t fn_start, uint32_t size,
                                  EmitContext& ctx) {
    std::string guard;
    uint32_t offset = pc - fn_start;
    uint32_t opcode = d.raw;
    if (ram_copy_live_immediate(d)) {
        ctx.live_arm_immediate = 1;
        append_format(guard,
                      "    if (VANTOR_COPY_UNLIKELY(!runtime_code_unchanged(_code_writes, _code_epoch)) &&\n"
                      "        !runtime_native_ram_instruction_matches_masked(_ram_base + %uu, 0x%08Xu, %uu, "
                      "0xFFFFF000u)) {\n        g_cpu.R[15] = _ram_base + %uu;\n        "
                      "VANTOR_TAIL_DISPATCH(_ram_base + %uu);\n    }\n",
                      offset, opcode, size, offset, offset);
    } else {
        append_format(guard,
                      "    if (VANTOR_COPY_UNLIKELY(!runtime_code_unchanged(_code_writes, _code_epoch)) &&\n"
                      "        !runtime_native_ram_instruction_matches(_ram_base + %uu, 0x%08Xu, %uu)) {\n"
                      "        g_cpu.R[15] = _ram_base + %uu;\n        VANTOR_TAIL_DISPATCH(_ram_base + "
                      "%uu);\n    }\n",
                      offset, opcode, size, offset, offset);
    }
    return guard;
}

// The state one function's emission shares between its ranges.
struct FunctionEmission {
    const FoundFunction& fn;
    const CodeView& code;
    const Analysis& an;
    const AddressSet& label_list;
    const AddressSet* live_immediates;
    const AddressSet& run_heads;
    bool ram_code_copy;
    bool native_regions;
    bool braces;
    uint32_t size;
    // A run written inside another run's one-by-one path: the outer run's bail targets, which
    // fall inside it and keep their labels on its one-by-one path (its own bails take "RN_").
    const AddressSet* outer_bails = nullptr;
};

// One instruction's disassembly, RAM guard and body. An instruction whose body ends with the
// store of the next address and the charge closes with VANTOR_TICK_KEEP_PC, which leaves that
// address in R15 whatever the charge calls (the same as charging, then storing it); returns
// whether it did. `pc_in_r15`: the code just before is such a close with nothing (no label) in
// between, so R15 already holds this instruction's address and its own first store is left out.
bool emit_one_instruction(std::string& text, const FunctionEmission& e, const armv4t::DecodedInsn& d,
                          EmitContext& ctx, bool pc_in_r15 = false) {
    const uint32_t pc = d.pc;
    std::string dis = armv4t::disassemble(d);
    for (size_t p = dis.find("*/"); p != std::string::npos; p = dis.find("*/", p)) dis.replace(p, 2, "* /");
    append_format(text, "    /* %08X  %s */\n", pc, dis.c_str());
    ctx.bx_may_return = e.ram_code_copy ? 1 : (e.an.return_bx.count(pc) ? 1 : 0);
    ctx.live_arm_immediate = 0;
    std::string guard;
    if (e.ram_code_copy) guard = ram_instruction_guard(d, pc, e.fn.start, e.size, ctx);
    std::string body = emit_instruction(d, ctx, nullptr);
    if (pc_in_r15) {
        const std::string first = "    g_cpu.R[15] = " + address_text(pc, ctx) + ";\n    if (runtime_should_yield()) return;\n";
        if (body.compare(0, first.size(), first) == 0) body.erase(0, first.find('\n') + 1);
    }
    // A work-RAM copy's base lies above the BIOS (its entry checks that).
    if (ctx.insn_enter_macro && (pc >= 0x4000u || e.ram_code_copy)) {
        const std::string check = "    if (runtime_should_yield()) return;\n    if (g_runtime_insn_trace) runtime_insn_fp();\n";
        const size_t at = body.find(check);
        if (at != std::string::npos) body.replace(at, check.size(), "    VANTOR_INSN_ENTER();\n");
    }
    const std::string next = address_text(pc + e.size, ctx);
    const std::string tail = "    g_cpu.R[15] = " + next + ";\n    runtime_tick(" + cycle_var_name(pc) + ");\n";
    bool keeps_pc = false;
    if (body.size() >= tail.size() && body.compare(body.size() - tail.size(), tail.size(), tail) == 0) {
        body.resize(body.size() - tail.size());
        body += "    g_cpu.R[15] = " + next + ";\n    VANTOR_TICK_KEEP_PC(" + cycle_var_name(pc) + ", " + next + ");\n";
        keeps_pc = true;
    }
    body = guard + body;
    if (e.braces) text += "    {\n" + body + "    }\n";
    else text += body;
    return keeps_pc;
}

// The straight-line run that starts at pc: following instructions of the range that touch only
// registers and flags, up to the next loop head.
std::vector<armv4t::DecodedInsn> straight_line_run(const FunctionEmission& e, const CodeRange& r, uint32_t pc,
                                                   const armv4t::DecodedInsn& first, const EmitContext& ctx) {
    std::vector<armv4t::DecodedInsn> run;
    auto joins = [&](const armv4t::DecodedInsn& d) { return straight_line_alu(d, ctx) || straight_line_memory(d, ctx); };
    if (!joins(first)) return run;
    run.push_back(first);
    for (uint32_t at = pc + e.size; at < r.end && run.size() < 32; at += e.size) {
        // A resume point may fall inside the run: it resumes on the one-by-one path (inside the
        // braces every instruction has, so no declaration is jumped over). A loop head, and a label
        // that code outside the routine branches to, starts a run.
        if (e.an.backward_targets.count(at) || (e.label_list.count(at) && !e.braces) || e.run_heads.count(at)) break;
        armv4t::DecodedInsn d;
        if (!e.code.decode(at, &d)) break;
        if (!joins(d)) {
            // A computed branch whose target stays in the cartridge region closes the run, as does
            // an exchange whose target the run leaves as it found it.
            if (run_computed_branch(d, ctx, run) || run_closing_exchange(d, ctx, run)) {
                run.push_back(d);
                break;
            }
            // A direct branch closes the run, or leaves it when taken: its costs on both ways are
            // known. Not taken, a conditional one forward goes on with the run (a loop's back
            // edge closes it: each pass then tests the loop's own bound, not the code after it).
            // In a work-RAM copy every branch closes its run: there runs join at loop heads
            // instead (see joined_run).
            if (!straight_line_branch(d, ctx)) break;
            run.push_back(d);
            if (d.cond >= 14 || d.target <= d.pc || e.ram_code_copy) break;
            continue;
        }
        run.push_back(d);
    }
    // A run holds at least one instruction besides its loads and stores.
    bool alu = false;
    for (const auto& d : run) alu = alu || straight_line_alu(d, ctx) || d.op == opk::bx;
    if (!alu) run.clear();
    return run;
}

// Every `from` in text replaced by `to`.
void replace_every(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The flags inside a run's fast path (its text from `from` on): its conditions and carry inputs
// read them from the run's own copy, which every update of the run keeps along with the CPSR (see
// vantor_aot_run_flags). Only where each update of the run goes through those: a status write or
// a multiply's flags written straight into the CPSR keep the run as it is, as does a run that reads
// no flag.
void keep_run_flags(std::string& text, size_t from) {
    std::string fast = text.substr(from);
    for (const char* writes : {"g_cpu.cpsr = ", "runtime_msr_cpsr", "runtime_restore_cpsr"})
        if (fast.find(writes) != std::string::npos) return;
    if (fast.find("arm_cond_passes(") == std::string::npos && fast.find("cpsr_c()") == std::string::npos) return;
    static const std::pair<const char*, const char*> kLocal[] = {
        {"arm_cond_passes(", "vantor_aot_run_cond(&_fl, "},
        {"cpsr_c()", "_fl.c"},
        {"arm_set_nz(", "vantor_aot_run_nz(&_fl, "},
        {"arm_set_nzc_logic(", "vantor_aot_run_nzc_logic(&_fl, "},
        {"arm_set_nzcv_add(", "vantor_aot_run_nzcv_add(&_fl, "},
        {"arm_set_nzcv_adc(", "vantor_aot_run_nzcv_adc(&_fl, "},
        {"arm_set_nzcv_sub(", "vantor_aot_run_nzcv_sub(&_fl, "},
        {"arm_set_nzcv_sbc(", "vantor_aot_run_nzcv_sbc(&_fl, "},
    };
    for (const auto& [from_text, to_text] : kLocal) replace_every(fast, from_text, to_text);
    // After the run's total: below any label its own loop goes on at, so each pass reads the CPSR.
    const std::string total_line = " = 0u;\n";
    const size_t at = fast.find(total_line);
    if (at == std::string::npos) return;
    fast.insert(at + total_line.size(), "    VantorRunFlags _fl = vantor_aot_run_flags();\n");
    text.resize(from);
    text += fast;
}

// A straight-line run: when the charge of the whole run cannot reach the next device event and
// no interrupt, preemption test or trace is waiting (VANTOR_RUN_FAST), the run executes with no
// per-instruction pc stores or checks and is charged once, which moves the clock, the event
// countdown and the host pump counter exactly as its per-instruction charges would (none of them
// could have settled anything). Otherwise the instructions run one by one as everywhere else.
//
// `slow` < run.size(): the run is a head joined to the run that follows it at its loop head (see
// joined_run); its one-by-one path holds the head alone, and the way on from the fast path and from
// its exits past the head is the label of the instruction, where the following run's own code is.
void emit_straight_line_run(std::string& text, const FunctionEmission& e, const std::vector<armv4t::DecodedInsn>& run,
                            EmitContext& ctx, size_t slow = SIZE_MAX) {
    const armv4t::DecodedInsn& first = run.front();
    slow = std::min(slow, run.size());
    // The label an exit of the fast path at instruction i goes to: its own in the one-by-one path
    // below, or past the head the following run's label of it.
    const auto resume_label = [&](size_t i, uint32_t at, AddressSet& bails) {
        char label[24];
        if (i < slow) {
            bails.insert(at);
            std::snprintf(label, sizeof label, "%s_%08X", e.outer_bails ? "RN" : "RS", at);
        } else {
            std::snprintf(label, sizeof label, "L_%08X", at);
        }
        return std::string(label);
    };
    const uint32_t end = run.back().pc + e.size;
    const bool branch = straight_line_branch(run.back(), ctx);
    const std::vector<armv4t::DecodedInsn> before(run.begin(), run.end() - 1);
    const bool computed = run_computed_branch(run.back(), ctx, before);
    const bool exchange = !computed && run_closing_exchange(run.back(), ctx, before);
    std::string bound;
    // A branch counts with its taken cost, the larger.
    for (const auto& d : run) {
        const bool exit = straight_line_branch(d, ctx);
        const bool last = &d == &run.back();
        const std::string cost = computed && last   ? run_computed_branch_bound_text(d, ctx)
                                 : exchange && last ? run_closing_exchange_bound_text(d, ctx)
                                 : exit             ? straight_line_branch_bound_text(d, ctx)
                                                    : executed_cost_text(d, ctx);
        bound += (bound.empty() ? "(" : " + (") + cost + ")";
        if (const uint32_t extra = straight_line_bound_extra(d)) bound += " + " + std::to_string(extra) + "u";
    }
    const std::string total = "_run" + addr_suffix_text(first.pc);
    bool memory = false;
    for (const auto& d : run) memory = memory || opk::is_single_transfer(d.op) || straight_line_block(d, ctx);
    text += "    g_cpu.R[15] = " + address_text(first.pc, ctx) + ";\n";
    // In a RAM copy the run also needs the copy unwritten since entry: then every instruction of
    // the run is still the translated one (a store of the run that changes that ends the run).
    const std::string unchanged = e.ram_code_copy ? " && runtime_code_unchanged(_code_writes, _code_epoch)" : "";
    // In a RAM copy the run that follows a memory run's fast path directly (a fall-through or a
    // branch of that path to a label, nothing called in between: every other way to a run's test
    // clears _run_on) tests only the event countdown: nothing on that path changes the other
    // states its test reads, its stores were each followed by the test of the copy's bytes, and a
    // charge that may call the host pump leaves _run_on clear.
    const auto test = [&](const std::string& full) {
        return e.ram_code_copy ? "(_run_on && VANTOR_RUN_ON(" + bound + ")) || (" + full + ")" : full;
    };
    // A multiply in the cartridge takes a prefetch correction as an access does: the run's test
    // then also makes sure no correction can be positive, so the bound covers its cost.
    const uint32_t run_region = first.pc >> 24;
    const bool rom_multiply = run_region >= 8 && run_region <= 13 &&
        std::any_of(run.begin(), run.end(), [](const armv4t::DecodedInsn& d) { return opk::is_multiply(d.op); });
    // A register-only run of cartridge or healed code closed by a branch back to its start: its
    // fast path's label, where that branch goes on (see emit_run_branch_body).
    // A status write calls out, so a run holding one tests everything again.
    const bool loops = !memory && !rom_multiply && !e.ram_code_copy && slow == run.size() && branch &&
                       run.back().target == first.pc &&
                       std::none_of(run.begin(), run.end(), [](const armv4t::DecodedInsn& d) { return d.op == opk::msr; });
    if (!memory) {
        const std::string corrections = rom_multiply ? " && VANTOR_RUN_MEMORY(" + std::to_string(run_region) + "u)" : "";
        text += "    if (" + test("VANTOR_RUN_FAST(" + bound + ")" + corrections + unchanged) + ") {\n";
    } else {
        // Loads and stores: the bound covers the instructions without their accesses; each access
        // takes its cost from the slack left below the event countdown, so no charge of the run
        // can reach the event. In a cartridge run each access then takes its prefetch correction
        // as the one-by-one path does; the run's test (given the region) makes sure no correction
        // can be positive, so the slack taken by the access's own cost covers it.
        const uint32_t region = first.pc >> 24;
        const bool rom = region >= 8 && region <= 13;
        text += "    if (" +
                test("VANTOR_RUN_FAST(" + bound + ") && VANTOR_RUN_MEMORY(" + (rom ? std::to_string(region) + "u" : "0u") +
                     ")" + unchanged) +
                ") {\n";
        text += "    int64_t _slack = VANTOR_RUN_SLACK(" + bound + ");\n";
    }
    if (e.ram_code_copy) text += "    _run_on = 0u;\n";
    const size_t fast_at = text.size();
    // The fast path's ways on to a label that carry its test: a memory run's, unless its last
    // instruction is a store (not followed by the test of the copy's bytes).
    const bool carries = e.ram_code_copy && memory && !opk::is_single_store(run.back().op) && run.back().op != opk::stm;
    text += "    if (runtime_should_yield()) return;\n";
    // (The check's answer holds on the next pass: its summary is unchanged and R15 above the BIOS.)
    // The empty statement: in C a declaration may not follow a label.
    if (loops) append_format(text, "    RF_%08X: ;\n", first.pc);
    text += "    uint32_t " + total + " = 0u;\n";
    // The copy's bytes when all of it lies inside one work-RAM array of the code view, as the
    // inline guards read them; else null, and each live immediate asks the out-of-line reader.
    // Taken where a run reads an immediate, so entries that read none pay nothing for it.
    const bool reads_immediate = e.ram_code_copy && ctx.ram_copy_extent != 0 &&
        std::any_of(run.begin(), run.end(), [](const armv4t::DecodedInsn& d) { return ram_copy_live_immediate(d); });
    if (reads_immediate) {
        append_format(text,
                      "#ifdef runtime_native_arm_immediate\n"
                      "    const uint8_t* const _ram_bytes =\n"
                      "        ((_ram_base >> 24) == 3u && g_runtime_code_iwram && (_ram_base & 0x7FFFu) + %uu <= 0x8000u)\n"
                      "            ? g_runtime_code_iwram + (_ram_base & 0x7FFFu)\n"
                      "        : ((_ram_base >> 24) == 2u && g_runtime_code_ewram && (_ram_base & 0x3FFFFu) + %uu <= 0x40000u)\n"
                      "            ? g_runtime_code_ewram + (_ram_base & 0x3FFFFu)\n"
                      "            : (const uint8_t*)0;\n"
                      "#else\n"
                      "    const uint8_t* const _ram_bytes = (const uint8_t*)0;\n"
                      "#endif\n",
                      ctx.ram_copy_extent, ctx.ram_copy_extent);
        ctx.ram_bytes_in_scope = 1;
    }
    AddressSet bails;
    std::string context;  // the read context store still owed (see emit_run_memory_body)
    // A store into the copy's own pages: the rest runs one by one, each instruction checked. The
    // copy's bytes stood unchanged before the store (the run's test, then the test after each
    // earlier store) and only the store's own count can change them within the run, so the test
    // after it is whether that count was one of code pages.
    const auto tested_store = [&](size_t i) {
        return e.ram_code_copy && (opk::is_single_store(run[i].op) || run[i].op == opk::stm) && i + 1 < run.size();
    };
    const std::string code_write = "_cw" + addr_suffix_text(first.pc);
    bool tests_stores = false;
    for (size_t i = 0; i < run.size(); ++i) tests_stores = tests_stores || tested_store(i);
    if (tests_stores) text += "    uint32_t " + code_write + " = 0u;\n";
    for (size_t i = 0; i < run.size(); ++i) {
        const auto& d = run[i];
        ctx.bx_may_return = 0;
        ctx.live_arm_immediate = e.ram_code_copy && ram_copy_live_immediate(d) ? 1 : 0;
        if (computed && i + 1 == run.size()) {
            if (!context.empty()) text += "    " + context;
            context.clear();
            text += "    {\n" + emit_run_computed_branch_body(d, ctx, total, unsigned(run.size())) + "    }\n";
            continue;
        }
        if (exchange && i + 1 == run.size()) {
            if (!context.empty()) text += "    " + context;
            context.clear();
            ctx.bx_may_return = e.an.return_bx.count(d.pc) ? 1 : 0;
            text += "    {\n" + emit_run_closing_exchange_body(d, ctx, total, unsigned(run.size())) + "    }\n";
            ctx.bx_may_return = 0;
            continue;
        }
        // A branch: the closing one, or a conditional one inside the run whose taken way leaves it
        // (charged with the instructions up to it, as a closing one is).
        if (straight_line_branch(d, ctx)) {
            if (!context.empty()) text += "    " + context;
            context.clear();
            ctx.run_carries = carries && i + 1 == run.size() ? 1 : 0;
            if (loops && i + 1 == run.size()) {
                ctx.run_loop_bound = bound;
                ctx.run_loop_head = first.pc;
            }
            text += "    {\n" + emit_run_branch_body(d, ctx, total, unsigned(i + 1)) + "    }\n";
            ctx.run_carries = 0;
            ctx.run_loop_bound.clear();
            continue;
        }
        const bool block = straight_line_block(d, ctx);
        if (!opk::is_single_transfer(d.op) && !block) {
            text += "    {\n" + emit_straight_line_body(d, ctx, total) + "    }\n";
            continue;
        }
        const std::string label = resume_label(i, d.pc, bails);
        const bool tested = tested_store(i);
        if (tested) ctx.run_code_write = code_write;
        text += "    {\n" + (block ? emit_run_block_body(d, ctx, total, unsigned(i), label, context)
                               : emit_run_memory_body(d, ctx, total, unsigned(i), label, context)) + "    }\n";
        ctx.run_code_write.clear();
        if (tested) {
            const uint32_t next = run[i + 1].pc;
            const std::string label = resume_label(i + 1, next, bails);
            const std::string owed = context.empty() ? std::string() : "        " + context;
            append_format(text,
                          "    if (%s) {\n%s        "
                          "VANTOR_RUN_CHARGE(%s, %uu);\n        g_cpu.R[15] = %s;\n        goto %s;\n    }\n",
                          code_write.c_str(), owed.c_str(), total.c_str(), unsigned(i + 1), address_text(next, ctx).c_str(),
                          label.c_str());
        }
    }
    if (!context.empty()) text += "    " + context;
    if (!e.ram_code_copy) keep_run_flags(text, fast_at);
    // The test of a run with accesses (or a cartridge multiply) found the event trace off, and
    // nothing on its fast path turns it on: its trace tests are answered.
    if (!e.ram_code_copy && (memory || rom_multiply)) {
        std::string fast = text.substr(fast_at);
        replace_every(fast, "runtime_trace_enabled()", "0u");
        text.resize(fast_at);
        text += fast;
    }
    if (!computed && !exchange && (!branch || run.back().cond < 14)) {
        text += "    g_cpu.R[15] = " + address_text(end, ctx) + ";\n";
        append_format(text, "    VANTOR_RUN_CHARGE(%s, %uu);\n", total.c_str(), unsigned(run.size()));
        if (carries) text += "    _run_on = VANTOR_RUN_QUIET();\n";
        if (slow < run.size()) append_format(text, "    goto %s_%08X;\n", end < ctx.end ? "L" : "RE", end);
    }
    ctx.ram_bytes_in_scope = 0;
    // In a work-RAM copy the fast path reads the wait states of the copy's region once: nothing on
    // it can change them before its last use of them (its stores reach work RAM alone, and it calls
    // out only where it leaves, or past those uses).
    if (e.ram_code_copy) {
        std::string body = text.substr(fast_at), waits;
        for (const char* table : {"n32", "s32", "n16", "s16"}) {
            const std::string from = std::string("(uint32_t)g_runtime_waits.") + table + "[(" + ctx.pc_base + " >> 24) & 15u]";
            const std::string to = std::string("_w") + table;
            bool used = false;
            for (size_t at = body.find(from); at != std::string::npos; at = body.find(from, at + to.size())) {
                body.replace(at, from.size(), to);
                used = true;
            }
            if (used) waits += "    const uint32_t " + to + " = " + from + ";\n";
        }
        // A memory run's test found the event trace off, and nothing on the fast path turns it on:
        // the traced form of its branches is never taken there.
        if (memory) {
            const std::string traced = "if (runtime_trace_enabled()) {";
            for (size_t at = body.find(traced); at != std::string::npos; at = body.find(traced, at))
                body.replace(at, traced.size(), "if (0) { /* no trace in a memory run */");
        }
        text.resize(fast_at);
        text += waits + body;
    }
    text += "    } else {\n";
    if (e.ram_code_copy) text += "    VANTOR_COPY_COLD();\n    _run_on = 0u;\n";
    // The one-by-one path; a load or store of the fast path that cannot stay on it comes back here
    // at its own instruction, so every instruction has its braces.
    FunctionEmission one = e;
    one.braces = e.braces || memory;
    // In the cartridge a run with loads or stores is also entered at its resume points inside it
    // (code the finder did not see may branch there, through the dispatcher): from the first such
    // point at a register instruction on, the rest of the run is a run of its own with its own
    // test. Later resume points and the outer run's bail targets inside it keep their labels on its
    // one-by-one path, so it is entered only at its start. Elsewhere on the one-by-one path (taken
    // after a failed test or an access that left the inline path) the instructions between
    // accesses run as runs of their own, register-only, each with its own test. A work-RAM copy
    // takes the latter alone: its every instruction is a resume point, and a run whose test failed
    // only because an event was near goes on at full speed past that event.
    const uint32_t region = first.pc >> 24;
    const bool split = memory && (e.ram_code_copy || (region >= 8 && region <= 13));
    const bool nest = split && !e.outer_bails && !e.ram_code_copy;
    one.outer_bails = nest ? &bails : nullptr;
    bool pc_in_r15 = true;  // stored before the test
    for (size_t i = 0; i < slow; ++i) {
        const auto& d = run[i];
        if (d.pc != first.pc && e.label_list.count(d.pc)) append_format(text, "L_%08X:\n", d.pc);
        if (bails.count(d.pc)) append_format(text, "%s_%08X:\n", e.outer_bails ? "RN" : "RS", d.pc);
        if (e.outer_bails && d.pc != first.pc && e.outer_bails->count(d.pc)) append_format(text, "RS_%08X:\n", d.pc);
        size_t j = i;
        if (nest && i > 0 && e.label_list.count(d.pc) && straight_line_alu(d, ctx)) j = slow;
        if (j == i && split) {
            while (j < slow && straight_line_alu(run[j], ctx)) ++j;
            if (j > i && j < slow && straight_line_branch(run[j], ctx)) ++j;
            // Every way into the part below is its first instruction.
            for (size_t k = i + 1; k < j; ++k)
                if (bails.count(run[k].pc) || (e.outer_bails && e.outer_bails->count(run[k].pc))) j = i;
        }
        if (j - i >= 2) {
            emit_straight_line_run(text, one, std::vector<armv4t::DecodedInsn>(run.begin() + long(i), run.begin() + long(j)),
                                   ctx);
            pc_in_r15 = false;
            i = j - 1;
            continue;
        }
        pc_in_r15 = emit_one_instruction(text, one, d, ctx, pc_in_r15);
    }
    text += "    }\n";
}

// In a work-RAM copy, the instructions of a run that stops at a loop head (or a place other chunks
// enter) joined to the run that starts there: entered at its head, the copy then takes one test
// and one fast path for both instead of two (or the head's instructions one by one). Empty where
// none is to be joined; `head` receives the number of the head's instructions.
std::vector<armv4t::DecodedInsn> joined_run(const FunctionEmission& e, const CodeRange& r,
                                            const std::vector<armv4t::DecodedInsn>& run, const EmitContext& ctx,
                                            size_t* head) {
    if (!e.ram_code_copy || run.empty() || straight_line_branch(run.back(), ctx)) return {};
    const uint32_t at = run.back().pc + e.size;
    if (at >= r.end || !(e.an.backward_targets.count(at) || e.run_heads.count(at))) return {};
    armv4t::DecodedInsn d;
    if (!e.code.decode(at, &d)) return {};
    std::vector<armv4t::DecodedInsn> rest = straight_line_run(e, r, at, d, ctx);
    if (rest.size() < 2 || run.size() + rest.size() > 32) return {};
    const uint32_t end = rest.back().pc + e.size;
    if (end < r.end && !e.label_list.count(end) && !e.an.backward_targets.count(end)) return {};
    *head = run.size();
    std::vector<armv4t::DecodedInsn> joined = run;
    joined.insert(joined.end(), rest.begin(), rest.end());
    return joined;
}

// One range: each instruction (label, native region marks, disassembly, RAM guard, body), then
// the fall-through exit.
void emit_range(std::string& text, const FunctionEmission& e, const CodeRange& r, EmitContext& ctx) {
    const FoundFunction& fn = e.fn;
    ctx.start = r.start;
    ctx.end = r.end;
    if (e.ram_code_copy) ctx.pc_base = "(_ram_base + " + std::to_string(r.start - fn.start) + "u)";
    NativeRegions regions;
    bool own = fn.image_start == 0 || fn.image_start == fn.start;
    if (e.native_regions && !e.ram_code_copy && own && r.start >= 0x08000000u && r.end <= 0x0DFFFFFFu)
        regions = find_native_regions(r, e.code, e.an, e.live_immediates);

    const bool runs = regions.start.empty();
    bool pc_in_r15 = false;  // the code emitted last leaves this pc in R15 (no label since)
    uint32_t joined_end = 0;  // where the fast path of the last joined run goes on (see joined_run)
    for (uint32_t pc = r.start; pc < r.end; pc += e.size) {
        armv4t::DecodedInsn d;
        if (!e.code.decode(pc, &d)) break;
        // Every way into a label (the resume switch, a branch) leaves its address in R15.
        if (e.label_list.count(pc) || e.an.backward_targets.count(pc)) append_format(text, "L_%08X:\n", pc);
        if (runs) {
            std::vector<armv4t::DecodedInsn> run = straight_line_run(e, r, pc, d, ctx);
            // A single instruction before a loop head has no run of its own: it may head one.
            if (run.empty() && (straight_line_memory(d, ctx) || straight_line_alu(d, ctx))) run.push_back(d);
            size_t head = 0;
            std::vector<armv4t::DecodedInsn> joined = joined_run(e, r, run, ctx, &head);
            if (!joined.empty()) {
                emit_straight_line_run(text, e, joined, ctx, head);
                joined_end = joined.back().pc + e.size;
                pc += uint32_t(head - 1) * e.size;
                pc_in_r15 = false;
                continue;
            }
            if (run.size() >= 2) {
                emit_straight_line_run(text, e, run, ctx);
                pc += uint32_t(run.size() - 1) * e.size;
                pc_in_r15 = false;
                continue;
            }
        }
        auto rs = regions.start.find(pc);
        if (rs != regions.start.end()) {
            emit_native_region_entry(text, pc, rs->second, ctx, e.an);
            pc_in_r15 = false;
        }
        if (regions.refs.count(pc)) {
            text += kNativeIf;
            append_format(text, "NR_REF_%x:\n#endif\n", pc);
            pc_in_r15 = false;
        }
        if (e.ram_code_copy) text += "    _run_on = 0u;\n";
        pc_in_r15 = emit_one_instruction(text, e, d, ctx, pc_in_r15);
        auto re = regions.end.find(pc + e.size);
        if (re != regions.end.end()) {
            text += kNativeIf;
            append_format(text, "NR_END_%x:;\n#endif\n", re->second);
            pc_in_r15 = false;
        }
    }
    if (joined_end == r.end) append_format(text, "RE_%08X:;\n", r.end);
    if (e.ram_code_copy) {
        uint32_t off = r.end - fn.start;
        append_format(text, "    g_cpu.R[15] = _ram_base + %uu;\n", off);
        const std::string link = copy_link_call_text(r.end, ctx);
        if (!link.empty()) text += "    " + link + ";\n    return;\n";
        else append_format(text, "    VANTOR_TAIL_DISPATCH(_ram_base + %uu);\n", off);
    } else {
        // A fall-through into a routine of this program enters it directly, as a direct branch to
        // it does (the dispatcher would find the same entry).
        append_format(text, "    /* fall-through to 0x%08X */\n    g_cpu.R[15] = 0x%08Xu;\n", r.end, r.end);
        const std::string* host = nullptr;
        if (ctx.functions) {
            auto it = ctx.functions->find(entry_key(r.end, ctx.thumb));
            if (it != ctx.functions->end()) host = &it->second;
        }
        if (host) text += "    VANTOR_TAIL_CALL(" + *host + ");\n";
        else append_format(text, "    VANTOR_TAIL_DISPATCH(0x%08Xu);\n", r.end);
    }
}

}  // namespace

std::string insn_enter_definitions_text() {
    // The runtime's summary is non-zero whenever the check or the trace has anything to do at a pc
    // outside the BIOS (and the check then runs in full); the macro is used only there.
    return "#if defined(VANTOR_RUNTIME_RUNTIME_ABI_H) && defined(runtime_tick) && defined(__GNUC__)\n"
           "static __attribute__((noinline, cold)) int vantor_insn_enter_rest(void) {\n"
           "    if (runtime_should_yield()) return 1;\n"
           "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
           "    return 0;\n"
           "}\n"
           "#define VANTOR_INSN_ENTER() if (VANTOR_UNLIKELY(g_runtime_break_any != 0) && vantor_insn_enter_rest()) return\n"
           "#else\n"
           "#define VANTOR_INSN_ENTER() if (runtime_should_yield()) return; if (g_runtime_insn_trace) runtime_insn_fp()\n"
           "#endif\n";
}

std::string emit_function_c(const FoundFunction& fn, const uint8_t* image, uint64_t image_size, uint32_t image_base,
                            const KnownFunctions& functions, const AddressSet* live_immediates, const KeySet* hook_keys,
                            bool ram_code_copy, bool native_regions, const CopyLayout* copy_layout, bool insn_enter) {
    std::string text;
    const bool thumb = fn.mode == 1;
    const uint32_t code_start = fn.image_start ? fn.image_start : fn.start;
    CodeView code{image, image_size, image_base, thumb, code_start - fn.start};

    EmitContext ctx;
    ctx.functions = &functions;
    ctx.start = fn.start;
    ctx.end = fn.end;
    ctx.thumb = thumb ? 1 : 0;
    ctx.live_immediates = live_immediates;
    ctx.insn_enter_macro = insn_enter ? 1 : 0;
    if (ram_code_copy && copy_layout && copy_layout->self < copy_layout->chunks.size()) {
        ctx.copy_layout = copy_layout;
        ctx.copy_nominal = fn.start;
    }
    if (ram_code_copy) emit_ram_preamble(text, fn, ctx, hook_keys);

    std::vector<CodeRange> ranges = merged_ranges(fn);
    Analysis an;
    for (const auto& r : ranges) pre_pass(fn, code, r, ram_code_copy, an);

    AddressSet labels(fn.labels.begin(), fn.labels.end());
    for (uint32_t t : an.backward_targets) labels.insert(t);
    ctx.labels = &labels;
    ctx.idle_backedges = &an.idle_backedges;
    ctx.bl_redirects = &an.bl_redirects;
    AddressSet label_list(fn.labels.begin(), fn.labels.end());
    // A return site reached directly: a resume label of this function, by a goto (every instruction
    // then has its braces, so the goto jumps over no declaration, as the resume switch's do), or
    // the entry of a routine of this program, entered as a fall-through into it is (bit 0 set).
    for (auto it = an.inline_returns.begin(); it != an.inline_returns.end();) {
        bool inside = false;
        for (const auto& r : ranges) inside = inside || (it->second >= r.start && it->second < r.end);
        if (inside && label_list.count(it->second)) {
            ++it;
        } else if (functions.count(entry_key(it->second, thumb))) {
            it->second |= 1u;
            ++it;
        } else {
            it = an.inline_returns.erase(it);
        }
    }
    ctx.inline_returns = &an.inline_returns;
    ctx.thumb_calls = &an.thumb_calls;

    emit_function_head(text, fn, ctx, hook_keys, ram_code_copy);
    const AddressSet run_heads(fn.run_heads.begin(), fn.run_heads.end());
    const FunctionEmission e{fn, code, an, label_list, live_immediates, run_heads, ram_code_copy, native_regions,
                             !fn.labels.empty() || native_regions, thumb ? 2u : 4u};
    for (const auto& r : ranges) emit_range(text, e, r, ctx);
    return text;
}

bool emit_function_c_file(std::FILE* file, const FoundFunction& fn, const uint8_t* image, uint64_t image_size,
                          uint32_t image_base, const KnownFunctions& functions, const AddressSet* live_immediates,
                          const KeySet* hook_keys, bool native_regions) {
    std::string text =
        emit_function_c(fn, image, image_size, image_base, functions, live_immediates, hook_keys, false, native_regions);
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace vantor::translator
