// Function finder: register summaries. A symbolic walk over every path of a routine tracks which
// registers still hold their entry values and where the stack pointer is; the summary says which
// registers every return preserves and whether the routine stores into its caller's frame.
// Summaries are memoised per entry; callees are summarised on the way (to a depth of 12).
#include <map>

#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator {

using finder::in_image;

namespace {

// Register tokens of the summary walk: i = register i's entry value, kSp + d = entry SP + d.
constexpr int64_t kSp = 0x10000;
constexpr int64_t kNoToken = -1;
bool is_sp_token(int64_t t) { return t >= kSp - 4096 && t <= kSp + 4096; }

struct SummaryState {
    uint32_t pc = 0;
    uint8_t mode = 0;
    int64_t tok[16] = {};
    std::map<int32_t, int64_t> stack;
    std::vector<int64_t> key() const {
        std::vector<int64_t> k{int64_t(pc), int64_t(mode)};
        k.insert(k.end(), tok, tok + 16);
        for (const auto& [o, t] : stack) k.push_back(o), k.push_back(t);
        return k;
    }
    void set(unsigned r, int64_t t) {
        if (r < 16) tok[r] = t;
    }
};

// What one instruction does to the walk of its path.
enum class Flow {
    next,      // on to the next instruction
    jumped,    // the state's pc is set already
    end_path,  // the path ends here (its continuation is pending)
    bad,       // the routine cannot be summarised
    returns,   // a return: the registers are checked
};

struct SummaryWalk {
    CodeFinder& f;
    uint32_t address;
    uint32_t depth;
    std::vector<SummaryState> pending;
    std::set<std::vector<int64_t>> visited;
    uint32_t steps = 2048;
    uint16_t preserved = 0xFFFF;
    bool returned = false, bad = false, wcf = false;

    SummaryWalk(CodeFinder& finder, uint32_t a, uint8_t mode, uint32_t d) : f(finder), address(a), depth(d), pending(1) {
        pending[0].pc = address;
        pending[0].mode = mode;
        for (int i = 0; i < 16; ++i) pending[0].tok[i] = i;
        pending[0].tok[13] = kSp;
    }

    Flow branch(SummaryState& s, const armv4t::DecodedInsn& d, uint32_t size);
    Flow exchange(SummaryState& s, const armv4t::DecodedInsn& d);
    Flow call(SummaryState& s, const armv4t::DecodedInsn& d);
    Flow data_processing(SummaryState& s, const armv4t::DecodedInsn& d);
    Flow single_transfer(SummaryState& s, const armv4t::DecodedInsn& d);
    Flow block_transfer(SummaryState& s, const armv4t::DecodedInsn& d);
    Flow instruction(SummaryState& s, const armv4t::DecodedInsn& d, uint32_t size);
    bool at_return(const SummaryState& s);
    void walk_path(SummaryState s);
    void run();
};

// B: the target is pending; a conditional branch also falls through.
Flow SummaryWalk::branch(SummaryState& s, const armv4t::DecodedInsn& d, uint32_t size) {
    SummaryState taken = s;
    taken.pc = d.target;
    pending.push_back(std::move(taken));
    if (d.cond == 14) return Flow::end_path;
    s.pc += size;
    return Flow::jumped;
}

// BX PC switches a Thumb routine to ARM; BX of the entry LR returns.
Flow SummaryWalk::exchange(SummaryState& s, const armv4t::DecodedInsn& d) {
    if (s.mode && d.rm == 15) {
        s.mode = 0;
        s.pc = (s.pc + 4) & ~3u;
        return Flow::jumped;
    }
    return s.tok[d.rm] == 14 ? Flow::returns : Flow::bad;
}

// BL (or a Thumb BL pair): the callee's summary says what it preserves and whether it writes
// the caller's frame (every slot at or above SP is then unknown).
Flow SummaryWalk::call(SummaryState& s, const armv4t::DecodedInsn& d) {
    uint32_t callee = d.target;
    if (d.op == opk::bl_hi && !finder::thumb_call_target(f, s.pc, d, &callee)) return Flow::bad;
    RegisterSummary sub = register_summary(f, callee, s.mode, depth + 1);
    if (!sub.valid) return Flow::bad;
    for (unsigned r = 0; r <= 13; ++r)
        if (!(sub.preserved >> r & 1u)) s.tok[r] = kNoToken;
    s.tok[14] = kNoToken;
    if (sub.writes_caller_frame) {
        const bool sp_known = is_sp_token(s.tok[13]);
        const int64_t sp = s.tok[13] - kSp;
        for (auto& [o, t] : s.stack)
            if (!sp_known || o >= sp) t = kNoToken;
        wcf = true;
    }
    s.pc += 4;
    return Flow::jumped;
}

// Compares change nothing; MOV PC, LR returns; SP arithmetic by an immediate keeps its token,
// a register copy copies it.
Flow SummaryWalk::data_processing(SummaryState& s, const armv4t::DecodedInsn& d) {
    if (opk::is_compare(d.op)) return Flow::next;
    const bool plain = finder::is_plain_reg(d);
    if (d.rd == 15) return (d.op == opk::mov && plain && s.tok[d.operand.shift.rm] == 14) ? Flow::returns : Flow::bad;
    if ((d.op == opk::add || d.op == opk::sub) && !d.operand.is_register && is_sp_token(s.tok[d.rn])) {
        const int64_t t = d.op == opk::add ? s.tok[d.rn] + int64_t(d.operand.imm) : s.tok[d.rn] - int64_t(d.operand.imm);
        s.set(d.rd, is_sp_token(t) ? t : kNoToken);
    } else if (d.op == opk::mov && plain) {
        s.set(d.rd, d.operand.shift.rm == 15 ? kNoToken : s.tok[d.operand.shift.rm]);
    } else {
        s.set(d.rd, kNoToken);
    }
    return Flow::next;
}

// Loads and stores at SP-relative addresses keep the stack slots; others forget what they write.
Flow SummaryWalk::single_transfer(SummaryState& s, const armv4t::DecodedInsn& d) {
    const bool load = opk::is_single_load(d.op);
    const int64_t base = d.mem_base < 16 ? s.tok[d.mem_base] : kNoToken;
    if (d.mem_base != 15 && is_sp_token(base)) {
        if (d.register_offset || d.writeback || !d.pre_index) return Flow::bad;
        const int64_t off = (base - kSp) + (d.up ? int64_t(d.offset_imm) : -int64_t(d.offset_imm));
        const int64_t n = d.op == opk::ldr || d.op == opk::str ? 4 : (d.op == opk::ldrh || d.op == opk::strh ||
                                                                      d.op == opk::ldrsh) ? 2 : 1;
        if (!load) {
            for (auto& [o, t] : s.stack)
                if (o < off + n && off < o + 4) t = kNoToken;
            if (d.op == opk::str && (off & 3) == 0) s.stack[int32_t(off)] = s.tok[d.rd];
            if (off >= 0) wcf = true;
        } else if (d.op == opk::ldr && (off & 3) == 0) {
            auto it = s.stack.find(int32_t(off));
            s.set(d.rd, it == s.stack.end() ? kNoToken : it->second);
        } else {
            s.set(d.rd, kNoToken);
        }
    } else {
        if (load) s.set(d.rd, kNoToken);
        if (d.writeback || !d.pre_index) s.set(d.mem_base, kNoToken);
    }
    if (load && d.rd == 15) return (s.tok[15] == 14 && s.tok[13] == kSp) ? Flow::returns : Flow::bad;
    return Flow::next;
}

// PUSH/POP and other block transfers on an SP-relative base keep the slots; POP {.., PC} of the
// entry LR with SP back at entry returns.
Flow SummaryWalk::block_transfer(SummaryState& s, const armv4t::DecodedInsn& d) {
    const unsigned b = d.list_base;
    if (b == 15 || d.reg_list == 0 || (d.list_writeback && (d.reg_list >> b & 1u))) return Flow::bad;
    const int64_t n = __builtin_popcount(d.reg_list);
    const bool load = d.op == opk::ldm;
    if (!is_sp_token(s.tok[b])) {
        if (load) {
            if (d.reg_list >> 15 & 1u) return Flow::bad;
            for (unsigned r = 0; r < 15; ++r)
                if (d.reg_list >> r & 1u) s.tok[r] = kNoToken;
        }
        if (d.list_writeback) s.tok[b] = kNoToken;
        return Flow::next;
    }
    const int64_t base = s.tok[b] - kSp;
    int64_t off = d.increment ? (d.before ? base + 4 : base) : (d.before ? base - 4 * n : base - 4 * n + 4);
    for (unsigned r = 0; r < 16; ++r) {
        if (!(d.reg_list >> r & 1u)) continue;
        if (load) {
            auto it = s.stack.find(int32_t(off));
            s.tok[r] = it == s.stack.end() ? kNoToken : it->second;
        } else {
            s.stack[int32_t(off)] = s.tok[r];
            if (off >= 0) wcf = true;
        }
        off += 4;
    }
    if (d.list_writeback) {
        const int64_t t = s.tok[b] + (d.increment ? 4 * n : -4 * n);
        s.tok[b] = is_sp_token(t) ? t : kNoToken;
    }
    if (load && (d.reg_list >> 15 & 1u)) return (s.tok[15] == 14 && s.tok[13] == kSp) ? Flow::returns : Flow::bad;
    return Flow::next;
}

Flow SummaryWalk::instruction(SummaryState& s, const armv4t::DecodedInsn& d, uint32_t size) {
    if (d.undefined || d.op == opk::swi) return Flow::bad;
    // A conditional ARM instruction may be skipped.
    if (!s.mode && d.op != opk::b && d.cond != 14) {
        SummaryState skip = s;
        skip.pc += 4;
        pending.push_back(std::move(skip));
    }
    if (d.op == opk::b) return branch(s, d, size);
    if (d.op == opk::bx) return exchange(s, d);
    if (d.op == opk::bl || d.op == opk::bl_hi) return call(s, d);
    if (opk::is_data_processing(d.op)) return data_processing(s, d);
    if (opk::is_single_transfer(d.op)) return single_transfer(s, d);
    if (d.op == opk::ldm || d.op == opk::stm) return block_transfer(s, d);
    if (d.is_branch || d.is_call || d.op == opk::bl_lo || d.op == opk::blx) return Flow::bad;
    if (d.op != opk::msr) {
        s.set(d.rd, kNoToken);
        if (opk::is_long_multiply(d.op)) s.set(d.rn, kNoToken);
    }
    return Flow::next;
}

// A return with SP back at entry: the registers holding their entry values are preserved.
bool SummaryWalk::at_return(const SummaryState& s) {
    if (s.tok[13] != kSp) return false;
    uint16_t mask = 0;
    for (unsigned r = 0; r < 15; ++r)
        if (s.tok[r] == (r == 13 ? kSp : int64_t(r))) mask |= uint16_t(1u << r);
    preserved &= mask;
    returned = true;
    return true;
}

// One path, each state once, within 4096 bytes of the routine's start and the step budget.
void SummaryWalk::walk_path(SummaryState s) {
    for (;;) {
        if (!visited.insert(s.key()).second) return;
        const uint32_t size = s.mode ? 2 : 4;
        if (steps == 0 || s.pc < address || uint64_t(s.pc) + size > uint64_t(address) + 4096 ||
            !readable_range(f, s.pc, size) || in_data_range(f, s.pc) || s.stack.size() > 128) {
            bad = true;
            return;
        }
        --steps;
        armv4t::DecodedInsn d = s.mode ? armv4t::decode_thumb(read_u16(f, s.pc), s.pc)
                                       : armv4t::decode_arm(read_u32(f, s.pc), s.pc);
        switch (instruction(s, d, size)) {
        case Flow::next: s.pc += size; break;
        case Flow::jumped: break;
        case Flow::end_path: return;
        case Flow::bad: bad = true; return;
        case Flow::returns:
            if (!at_return(s)) bad = true;
            return;
        }
    }
}

void SummaryWalk::run() {
    while (!pending.empty() && !bad) {
        SummaryState s = std::move(pending.back());
        pending.pop_back();
        walk_path(std::move(s));
    }
}

}  // namespace

RegisterSummary register_summary(CodeFinder& f, uint32_t address, uint8_t mode, uint32_t depth) {
    const uint64_t key = entry_key(address, mode);
    if (auto it = f.register_summaries.find(key); it != f.register_summaries.end()) return it->second;
    const uint32_t align = mode ? 2 : 4;
    if (depth > 11 || (address & (align - 1)) || !in_image(f, address, 1) || !readable_range(f, address, 2) ||
        in_data_range(f, address) || f.summaries_in_progress.count(key))
        return {};
    f.summaries_in_progress.insert(key);
    SummaryWalk walk(f, address, mode, depth);
    walk.run();
    RegisterSummary out;
    if (!walk.bad && walk.returned) out = {true, walk.preserved, walk.wcf};
    f.register_summaries[key] = out;
    f.summaries_in_progress.erase(key);
    return out;
}

}  // namespace vantor::translator
