// Function finder: building one function. The builder walks the blocks of the function from its
// start (and every block a branch or jump table adds), runs the register step on each
// instruction, and notes targets, calls and the short stubs and loops other passes look at.
#include <cstdio>

#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator {

namespace finder {

// Some callees read arguments placed in the code right after the call and return past them
// (they adjust LR before returning). Walks the callee with the concrete LR value of the call and
// returns the address it really returns to (bit 0 = Thumb), when that can be followed exactly and
// differs from the plain return address. Anything the walk cannot follow gives no answer.
bool inline_return_site(const CodeFinder& f, uint32_t target, uint8_t mode, uint32_t lr_in, uint32_t* out) {
    return inline_return_walk([&f](uint32_t a, uint8_t m, armv4t::DecodedInsn* d) { return decode_at(f, a, m, d); },
                              target, mode, lr_in, out);
}

}  // namespace finder

bool inline_return_walk(const std::function<bool(uint32_t, uint8_t, armv4t::DecodedInsn*)>& decode, uint32_t target,
                        uint8_t mode, uint32_t lr_in, uint32_t* out) {
    uint32_t pc = target & ~1u;
    uint32_t lr = lr_in;
    bool lr_known = true;
    uint32_t saved[8];
    bool saved_known[8];
    int depth = 0;
    for (int steps = 0; steps < 96; ++steps) {
        armv4t::DecodedInsn d;
        if (!decode(pc, mode, &d) || d.undefined) return false;
        const uint32_t size = mode == 1 ? 2 : 4;
        bool writes_lr = insn_writes_reg(d, 14);
        if (d.cond != 14 && (writes_lr || d.is_branch)) return false;
        if (d.op == opk::bx) {
            uint32_t v;
            if (d.rm == 14) {
                if (!lr_known) return false;
                if (lr == lr_in) return false;
                *out = lr;
                return true;
            }
            if (d.rm == 15) v = mode == 1 ? ((pc + 4) & ~3u) : pc + 8;
            else return false;
            mode = v & 1u;
            pc = v & ~1u;
            continue;
        }
        if (d.op == opk::b) {
            pc = d.target;
            continue;
        }
        if (d.op == opk::bl || d.op == opk::bl_hi || d.op == opk::bl_lo) {
            lr_known = false;  // the nested call returns here; LR is clobbered
            pc += size;
            continue;
        }
        if (d.is_branch || d.writes_pc || d.op == opk::swi) return false;
        if (d.op == opk::stm && d.list_base == 13 && (d.reg_list & 0x4000u)) {
            if (depth == 8) return false;
            saved[depth] = lr;
            saved_known[depth] = lr_known;
            ++depth;
        } else if (d.op == opk::ldm && d.list_base == 13 && (d.reg_list & 0x4000u)) {
            if (depth == 0) return false;
            --depth;
            lr = saved[depth];
            lr_known = saved_known[depth];
        } else if (writes_lr) {
            if (!opk::is_data_processing(d.op) || d.operand.is_register || !lr_known) return false;
            uint32_t imm = d.operand.imm;
            uint32_t rn = d.rn == 14 ? lr : 0;
            bool rn_ok = d.rn == 14;
            switch (d.op) {
            case opk::add: if (!rn_ok) return false; lr = rn + imm; break;
            case opk::sub: if (!rn_ok) return false; lr = rn - imm; break;
            case opk::bic: if (!rn_ok) return false; lr = rn & ~imm; break;
            case opk::and_: if (!rn_ok) return false; lr = rn & imm; break;
            case opk::orr: if (!rn_ok) return false; lr = rn | imm; break;
            default: return false;
            }
        }
        pc += size;
    }
    return false;
}

namespace finder {

namespace {

// The registers known before one instruction of the current stretch (for the loop offer).
struct HistoryEntry {
    uint32_t address = 0;
    KnownReg regs[16];
};

// The walk of one function: the block being read (a run from run_start to cursor), the stretch
// since the last branch or call (for the stub scan) and the history of known registers.
struct FunctionBuilder {
    CodeFinder& f;
    BuildState st;
    uint8_t mode;
    uint32_t size;
    uint32_t cursor, run_start, stretch_start;
    bool run_open = false, stub_flag = false;
    uint32_t run_count = 0;
    std::vector<HistoryEntry> history;

    FunctionBuilder(CodeFinder& finder, uint32_t pc, uint8_t m, const std::string& name, uint32_t image_start)
        : f(finder), mode(m), size(m == 1 ? 2 : 4), cursor(pc), run_start(pc), stretch_start(pc) {
        st.fn.start = pc;
        st.fn.image_start = image_start;
        st.fn.mode = mode;
        if (name.empty()) {
            char b[32];
            std::snprintf(b, sizeof b, "%s_%08X", mode == 1 ? "tfunc" : "afunc", pc);
            st.fn.name = b;
        } else {
            st.fn.name = name;
        }
        st.fn.end = pc;
        st.delta = image_start - pc;
    }

    bool readable_at(uint32_t a, uint32_t n) const {
        uint64_t ia = uint64_t(a) + st.delta;
        if (ia > 0xFFFFFFFFull) return false;
        return in_image(f, uint32_t(ia), n);
    }
    void fetch(uint32_t a, armv4t::DecodedInsn* d) const {
        const uint8_t* p = f.image + (a + st.delta - f.image_base);
        if (mode == 1) *d = armv4t::decode_thumb(uint16_t(p[0] | p[1] << 8), a);
        else *d = armv4t::decode_arm(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24, a);
    }
    void note_direct_target(uint32_t t) {
        if (in_data_range(f, t)) record_range_violation(f, t, st.fn.start, st.fn.name, "branch");
        else st.fn.targets.push_back(t);
    }

    void apply_entry_hint();
    bool next_block();
    void stub_and_loop_offer(const armv4t::DecodedInsn& d);
    void thumb_call(const armv4t::DecodedInsn& d);
    bool inline_argument_call(const armv4t::DecodedInsn& d);
    bool step(const armv4t::DecodedInsn& d);
    void walk();
    void close_run();
};

// A bound the caller's compare put on a register at this entry.
void FunctionBuilder::apply_entry_hint() {
    if (auto it = f.entry_hints.find(st.fn.start); it != f.entry_hints.end() && it->second.reg <= 15) {
        st.regs[it->second.reg].bound_known = true;
        st.regs[it->second.reg].bound = it->second.bound;
        st.regs[it->second.reg].bound_gen = st.generation;
    }
}

// Closes the current run and opens the next pending block outside what is read already; false
// when none is left.
bool FunctionBuilder::next_block() {
    if (run_open && run_start < cursor) st.fn.ranges.push_back({run_start, cursor});
    while (st.pending_pos < st.pending.size()) {
        uint32_t a = st.pending[st.pending_pos++];
        if (a >= st.fn.start && a < st.fn.end) continue;
        bool covered = false;
        for (const auto& r : st.fn.ranges)
            if (a >= r.start && a < r.end) covered = true;
        if (covered) continue;
        cursor = run_start = stretch_start = a;
        run_open = true;
        stub_flag = false;
        run_count = 0;
        ++st.generation;
        st.clear_block_facts();
        history.clear();
        return true;
    }
    return false;
}

// Thumb code read in place: short constant stubs (a MOV of a constant, then a forward branch
// within 64 bytes of the stretch's start), and the loop offer: a conditional backward branch to
// an instruction of the history closes a short loop, which may copy a table of handlers into RAM.
void FunctionBuilder::stub_and_loop_offer(const armv4t::DecodedInsn& d) {
    if (d.op == opk::mov && !d.operand.is_register && d.rd <= 12) stub_flag = true;
    if (d.op == opk::b && d.cond == 14 && d.target > cursor && cursor <= stretch_start + 64 && stub_flag)
        st.stub_starts.insert(stretch_start);
    if (d.op == opk::b && d.cond != 14 && d.target < cursor && in_image(f, cursor, 2)) {
        for (const auto& h : history)
            if (h.address == d.target) {
                finder_table_copy_loop(f, st.delta, d.target, cursor, h.regs);
                break;
            }
    }
    if (!d.is_branch && !d.is_call) {
        HistoryEntry h;
        h.address = cursor;
        for (int i = 0; i < 16; ++i) h.regs[i] = {uint8_t(st.regs[i].known), st.regs[i].value};
        history.push_back(h);
        if (history.size() > 32) history.erase(history.begin());
    } else {
        history.clear();
    }
}

// A Thumb BL pair: the callee (with the callback analysis of the call), a table load dispatched
// through a BX stub, and the return site unless the callee returns past inline arguments.
void FunctionBuilder::thumb_call(const armv4t::DecodedInsn& d) {
    if (!readable_at(cursor + 2, 2)) return;
    armv4t::DecodedInsn lo;
    fetch(cursor + 2, &lo);
    if (lo.op != opk::bl_lo) return;
    uint32_t T = (lo.aux_imm + d.target) & ~1u;
    if (f.code_range_set()) call_site_analysis(f, st, T);
    // A call through a register stub dispatches a loaded table entry.
    if (finder_jump_tables_enabled() && st.tl.active && readable16(f, T)) {
        armv4t::DecodedInsn stub = armv4t::decode_thumb(read_u16(f, T), T);
        if (stub.op == opk::bx && stub.rm == st.tl.loaded) dispatch_table_candidate(f, st, cursor, true);
    }
    if (T != 0 && readable_range(f, T, 2)) note_direct_target(T);
    uint32_t site;
    bool inline_call = inline_return_site(f, T, 1, (cursor + 4) | 1u, &site);
    if (!inline_call && readable16(f, cursor + 4)) note_target(f, st, cursor + 4, mode);
}

// A call whose callee returns past inline arguments: the code after the call is data, the
// callee's real return site is code.
bool FunctionBuilder::inline_argument_call(const armv4t::DecodedInsn& d) {
    uint32_t site;
    if (d.op == opk::bl && d.cond == 14) {
        if (!inline_return_site(f, d.target, 0, cursor + 4, &site)) return false;
    } else if (d.op == opk::bl_lo && cursor >= 2 && readable_at(cursor - 2, 2)) {
        armv4t::DecodedInsn hi;
        fetch(cursor - 2, &hi);
        if (!(hi.op == opk::bl_hi && inline_return_site(f, (hi.target + d.aux_imm) & ~1u, 1, (cursor + 2) | 1u, &site)))
            return false;
    } else {
        return false;
    }
    note_target(f, st, site, site & 1u);
    return true;
}

// One instruction of the current run; false when the run ends after it.
bool FunctionBuilder::step(const armv4t::DecodedInsn& d) {
    if (mode == 1 && st.fn.start == st.fn.image_start) stub_and_loop_offer(d);
    if (d.op == opk::bl_hi) thumb_call(d);
    if (!d.is_indirect && d.target && d.op != opk::bl_hi && d.op != opk::bl_lo) note_direct_target(d.target);
    if (d.op == opk::swi) note_target(f, st, d.pc + size, mode);
    const bool inline_args = inline_argument_call(d);
    register_step(f, st, d);
    cursor += size;
    if (d.is_branch) {
        stretch_start = cursor;
        stub_flag = false;
    }
    if (d.is_call || d.op == opk::swi) {
        stretch_start = cursor;
        stub_flag = false;
        ++st.generation;
    }
    if (!run_open) st.fn.end = cursor;
    if (d.is_return || d.is_indirect) {
        if (d.cond != 14) note_target(f, st, cursor, mode);
        return false;
    }
    return !(inline_args || (d.is_branch && d.cond == 14 && !d.is_call));
}

// Every block of the function, until none is pending (or a strict build reads into data).
void FunctionBuilder::walk() {
    for (;;) {
        bool end_run = run_count >= 4096 || !readable_at(cursor, size);
        if (!end_run && in_data_range(f, cursor)) {
            record_range_violation(f, cursor, st.fn.start, st.fn.name, "branch");
            return;
        }
        armv4t::DecodedInsn d{};
        if (!end_run) {
            ++run_count;
            fetch(cursor, &d);
            end_run = d.undefined;
        }
        if (end_run || !step(d)) {
            if (!next_block()) return;
        }
    }
}

void FunctionBuilder::close_run() {
    if (run_open && run_start < cursor && (st.fn.ranges.empty() || st.fn.ranges.back().start != run_start))
        st.fn.ranges.push_back({run_start, cursor});
}

// The image address the function is read from: given, or the start through the alias ranges.
bool function_image_start(const CodeFinder& f, uint32_t pc, uint32_t image_address, uint32_t* image_start) {
    if (image_address) {
        if (!(image_address >= f.image_base && uint64_t(image_address - f.image_base) < f.image_size)) return false;
        *image_start = image_address;
        return true;
    }
    return translate_address(f, pc, image_start);
}

}  // namespace

}  // namespace finder

void finder_build_function(CodeFinder& f, uint32_t pc, uint8_t mode, const std::string& name, uint32_t image_address,
                           bool strict) {
    uint32_t image_start;
    if (!finder::function_image_start(f, pc, image_address, &image_start)) return;
    const uint64_t key = entry_key(pc, mode);
    if (f.built_index.count(key)) return;
    f.build_aborted = 0;
    f.strict_mode = strict ? 1 : 0;
    finder::FunctionBuilder b(f, pc, mode, name, image_start);
    f.built_index[key] = f.found_functions.size();
    b.apply_entry_hint();
    b.walk();
    b.close_run();
    if (f.build_aborted) {
        // A strict build that read into data: the function and everything it queued are dropped.
        f.built_index.erase(key);
        f.queued_targets.clear();
        f.literal_pointer_entries.clear();
        f.discovered_entries.clear();
        f.build_aborted = 0;
        return;
    }
    b.st.fn.scan_end = b.st.fn.end;
    for (uint32_t s : b.st.stub_starts) f.stub_starts.insert(s);
    f.found_functions.push_back(std::move(b.st.fn));
}

}  // namespace vantor::translator
