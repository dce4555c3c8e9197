// Function finder: the callback analysis. A symbolic Thumb walk from a call site with known
// r0-r3 (or, in branch mode, from a short constant stub) over every path: a code address that
// reaches a call-through-register stub becomes an entry, and so does a plausible handler stored
// to memory. The same walk, queuing nothing, gives the addresses a handler leads to.
#include <cstdio>

#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator {

using finder::in_image;

namespace {

struct CallbackState {
    uint32_t pc = 0;
    bool known[16] = {};
    uint32_t value[16] = {};
    uint32_t source[16] = {};
    bool flags_known = false;
    bool n = false, z = false, c = false, v = false;
    void forget(unsigned r) {
        if (r < 16) known[r] = false, value[r] = 0, source[r] = 0;
    }
    void put(unsigned r, uint32_t x, uint32_t src = 0) {
        if (r < 16) known[r] = true, value[r] = x, source[r] = src;
    }
    // A register or the aligned PC, when known.
    bool reg(unsigned r, uint32_t* out) const {
        if (r == 15) return *out = (pc + 4) & ~3u, true;
        if (r < 16 && known[r]) return *out = value[r], true;
        return false;
    }
};

bool condition_holds(const CallbackState& s, unsigned cond) {
    switch (cond) {
        case 0: return s.z;
        case 1: return !s.z;
        case 2: return s.c;
        case 3: return !s.c;
        case 4: return s.n;
        case 5: return !s.n;
        case 6: return s.v;
        case 7: return !s.v;
        case 8: return s.c && !s.z;
        case 9: return !s.c || s.z;
        case 10: return s.n == s.v;
        case 11: return s.n != s.v;
        case 12: return !s.z && s.n == s.v;
        case 13: return s.z || s.n != s.v;
        default: return true;
    }
}

// The second operand, when it can be computed (shifts by an immediate as the processor does them).
bool callback_operand(const CallbackState& s, const armv4t::DecodedInsn& d, uint32_t* operand) {
    if (!d.operand.is_register) {
        *operand = d.operand.imm;
        return true;
    }
    const auto& sh = d.operand.shift;
    if (sh.by_register || sh.rm > 14 || !s.known[sh.rm]) return false;
    const uint32_t x = s.value[sh.rm];
    const unsigned n = sh.amount;
    switch (sh.type) {
        case 0: *operand = n >= 32 ? 0 : x << n; return true;
        case 1: *operand = (n == 0 || n >= 32) ? 0 : x >> n; return true;
        case 2: *operand = (n == 0 || n >= 32) ? uint32_t(int32_t(x) >> 31) : uint32_t(int32_t(x) >> n); return true;
        default: return false;
    }
}

// The symbolic walk of one callback analysis from its initial state (see finder_callback_analysis).
// With `reach` the walk has no effect on the finder beyond memoised register summaries: instead of
// queuing entries it collects the addresses the routine leads to (finder_handler_reach).
struct CallbackWalk {
    CodeFinder& f;
    uint32_t target;
    uint32_t depth;
    uint32_t kind;
    std::set<uint32_t>* reach;
    std::vector<CallbackState> pending;
    uint32_t steps = 8192;

    CallbackWalk(CodeFinder& finder, uint32_t t, uint32_t d, uint32_t k, std::set<uint32_t>* r)
        : f(finder), target(t), depth(d), kind(k), reach(r) {}

    // Each handler returns whether the walk of the current path goes on.
    bool branch(CallbackState& s, const armv4t::DecodedInsn& d);
    void stub_dispatch(const CallbackState& s, const armv4t::DecodedInsn& stub);
    bool call(CallbackState& s, const armv4t::DecodedInsn& d);
    void arithmetic(CallbackState& s, const armv4t::DecodedInsn& d, bool op_known, uint32_t operand);
    void load(CallbackState& s, const armv4t::DecodedInsn& d);
    void instruction(CallbackState& s, const armv4t::DecodedInsn& d);
    void walk_path(CallbackState s);
    void run(const CallbackState& init);
};

// B: taken when the flags are known to satisfy it; otherwise both ways (the target pending,
// within the limit of 16 pending states).
bool CallbackWalk::branch(CallbackState& s, const armv4t::DecodedInsn& d) {
    bool take = true;
    if (d.cond != 14) {
        if (s.flags_known) {
            take = condition_holds(s, d.cond);
        } else {
            if (pending.size() < 16) {
                CallbackState t = s;
                t.pc = d.target;
                pending.push_back(t);
            }
            take = false;
        }
    }
    if (!take) {
        s.pc += 2;
        return true;
    }
    if (pending.size() < 16) {
        CallbackState t = s;
        t.pc = d.target;
        pending.push_back(t);
    }
    return false;
}

// A call to a BX rm stub with rm known: the code address it dispatches to is an entry (and the
// word before the table slot it was loaded from is tried as a stored code pointer).
void CallbackWalk::stub_dispatch(const CallbackState& s, const armv4t::DecodedInsn& stub) {
    if (!s.known[stub.rm]) return;
    const uint32_t v = s.value[stub.rm], src = s.source[stub.rm];
    const uint32_t a = v & ~1u;
    const uint8_t m = v & 1u;
    if (!(finder::in_code_range(f, a, 0) && in_image(f, a, 1) && plausible_code(f, a, m, true))) return;
    if (reach) {
        reach->insert(a);
        return;
    }
    finder::discover_entry(f, a, m);
    if (uint64_t(src) >= uint64_t(f.image_base) + 4 && readable32(f, src - 4))
        finder_note_stored_code_pointer(f, read_u32(f, src - 4));
}

// A Thumb BL pair: a stub call ends the path; any other callee is analysed with the known
// arguments, and the walk goes on past the call with what the callee's summary preserves.
bool CallbackWalk::call(CallbackState& s, const armv4t::DecodedInsn& d) {
    uint32_t t;
    if (!finder::thumb_call_target(f, s.pc, d, &t)) return false;
    if (!readable16(f, t) || in_data_range(f, t)) return false;
    armv4t::DecodedInsn stub = armv4t::decode_thumb(read_u16(f, t), t);
    if (reach) reach->insert(t);
    if (stub.op == opk::bx && stub.rm <= 13) {
        stub_dispatch(s, stub);
        return false;
    }
    uint8_t args = 0;
    uint32_t vals[4] = {};
    for (unsigned i = 0; i < 4; ++i)
        if (s.known[i]) args |= uint8_t(1u << i), vals[i] = s.value[i];
    if (!reach) finder_callback_analysis(f, t, args, vals, depth + 1, false, kind);
    RegisterSummary sum = register_summary(f, t, 1, 0);
    if (!sum.valid) return false;
    for (unsigned r = 0; r <= 13; ++r)
        if (!(sum.preserved >> r & 1u)) s.forget(r);
    s.forget(14);
    s.flags_known = false;
    s.pc += 4;
    return true;
}

void CallbackWalk::arithmetic(CallbackState& s, const armv4t::DecodedInsn& d, bool op_known, uint32_t operand) {
    uint32_t rn = 0;
    const bool rn_known = s.reg(d.rn, &rn);
    if (rn_known && op_known) {
        uint32_t r = 0;
        switch (d.op) {
            case opk::and_: r = rn & operand; break;
            case opk::eor: r = rn ^ operand; break;
            case opk::sub: r = rn - operand; break;
            case opk::add: r = rn + operand; break;
            case opk::orr: r = rn | operand; break;
            default: r = rn & ~operand; break;
        }
        s.put(d.rd, r);
    } else if (d.op == opk::and_ && !rn_known && op_known && operand <= 0xFF && __builtin_popcount(operand) <= 4) {
        // Every subset value is explored: the fork is not held to the limit of
        // 16 pending states that branches keep (at most 15 copies per AND).
        for (uint32_t v = operand; v; v = (v - 1) & operand) {
            CallbackState t = s;
            t.put(d.rd, v);
            t.pc = s.pc + 2;
            pending.push_back(t);
        }
        s.put(d.rd, 0);
        s.flags_known = false;
    } else {
        s.forget(d.rd);
    }
}

// A load from a known, aligned image address: the value (and, for LDR, where it came from).
void CallbackWalk::load(CallbackState& s, const armv4t::DecodedInsn& d) {
    uint32_t base = 0, off = 0;
    bool ok = !d.writeback && d.pre_index && s.reg(d.mem_base, &base);
    if (ok && d.register_offset) {
        const auto& sh = d.offset_shift;
        ok = sh.rm <= 14 && s.known[sh.rm] && !sh.by_register && sh.type == 0 && sh.amount < 32;
        if (ok) off = s.value[sh.rm] << sh.amount;
    } else {
        off = d.offset_imm;
    }
    const uint32_t addr = d.up ? base + off : base - off;
    const uint32_t size = d.op == opk::ldr ? 4 : (d.op == opk::ldrh || d.op == opk::ldrsh) ? 2 : 1;
    ok = ok && !(addr & (size - 1)) && in_image(f, addr, 1) && readable_range(f, addr, size);
    if (!ok) {
        s.forget(d.rd);
        return;
    }
    uint32_t v = size == 4 ? read_u32(f, addr) : size == 2 ? read_u16(f, addr) : (addr & 1u) ? uint32_t(read_u16(f, addr - 1) >> 8) : uint32_t(read_u16(f, addr) & 0xFFu);
    if (d.op == opk::ldrsb) v = uint32_t(int32_t(int8_t(v)));
    if (d.op == opk::ldrsh) v = uint32_t(int32_t(int16_t(v)));
    s.put(d.rd, v, d.op == opk::ldr ? addr : 0);
}

// Any other unconditional instruction.
void CallbackWalk::instruction(CallbackState& s, const armv4t::DecodedInsn& d) {
    if (d.set_flags) s.flags_known = false;
    uint32_t operand = 0;
    const bool op_known = callback_operand(s, d, &operand);
    switch (d.op) {
        case opk::and_: case opk::eor: case opk::sub: case opk::add: case opk::orr: case opk::bic:
            arithmetic(s, d, op_known, operand);
            break;
        case opk::cmp: {
            uint32_t rn = 0;
            if (s.reg(d.rn, &rn) && op_known) {
                const uint32_t r = rn - operand;
                s.flags_known = true;
                s.n = r >> 31, s.z = rn == operand, s.c = operand <= rn;
                s.v = ((operand ^ rn) & (r ^ rn)) >> 31;
            }
            break;
        }
        case opk::tst: case opk::teq: case opk::cmn: break;
        case opk::mov:
            if (op_known)
                s.put(d.rd, operand, d.operand.is_register ? s.source[d.operand.shift.rm] : 0);
            else
                s.forget(d.rd);
            break;
        case opk::mul: {
            uint32_t a = 0, b = 0;
            if (d.rm < 15 && d.rs < 15 && s.reg(d.rm, &a) && s.reg(d.rs, &b)) s.put(d.rd, a * b);
            else s.forget(d.rd);
            break;
        }
        case opk::ldr: case opk::ldrb: case opk::ldrh: case opk::ldrsb: case opk::ldrsh:
            load(s, d);
            break;
        case opk::str:
            if (!reach && !d.writeback && d.rd <= 14 && s.known[d.rd]) finder_note_stored_code_pointer(f, s.value[d.rd]);
            break;
        case opk::strb: case opk::strh: break;
        case opk::ldm: case opk::stm:
            if (d.op == opk::ldm)
                for (unsigned r = 0; r < 16; ++r)
                    if (d.reg_list >> r & 1u) s.forget(r);
            if (d.list_writeback) s.forget(d.list_base);
            break;
        default:
            s.forget(d.rd);
            break;
    }
    s.pc += 2;
}

// One path, within 0x800 bytes of the routine's start, until it ends or the steps run out.
void CallbackWalk::walk_path(CallbackState s) {
    while (steps) {
        if (s.pc < target || uint64_t(s.pc) + 2 > uint64_t(target) + 0x800 || !readable16(f, s.pc) ||
            in_data_range(f, s.pc))
            return;
        --steps;
        armv4t::DecodedInsn d = armv4t::decode_thumb(read_u16(f, s.pc), s.pc);
        if (d.undefined || d.op == opk::swi) return;
        if (d.op == opk::b) {
            if (!branch(s, d)) return;
            continue;
        }
        if (d.op == opk::bl_hi) {
            if (!call(s, d)) return;
            continue;
        }
        if (d.is_branch || d.is_call || d.cond != 14) return;
        instruction(s, d);
    }
}

void CallbackWalk::run(const CallbackState& init) {
    pending.assign(1, init);
    while (!pending.empty() && steps) {
        CallbackState s = pending.back();
        pending.pop_back();
        walk_path(s);
    }
}

// Whether a context of this kind is new and within its budget (the first time a budget runs
// out it is said on standard error).
bool new_context(CodeFinder& f, const CallSiteContext& ctx, uint32_t target, bool branch_mode, uint32_t kind) {
    if (branch_mode) {
        if (f.branch_contexts.size() >= 4096) {
            if (!f.branch_contexts_exhausted)
                std::fputs("[finder] callback branch analysis budget exhausted; additional branch contexts "
                           "remain unexamined\n", stderr);
            f.branch_contexts_exhausted = 1;
            return false;
        }
        return f.branch_contexts.insert(target).second;
    }
    std::set<CallSiteContext>* set = &f.call_site_contexts;
    uint8_t* flag = &f.call_site_contexts_exhausted;
    size_t limit = 262144;
    const char* what = "call-site";
    if (kind == 1) {
        set = &f.byte_domain_contexts, flag = &f.byte_domain_contexts_exhausted, what = "byte-domain call-site";
    } else if (kind == 2) {
        set = &f.branch_call_site_contexts, flag = &f.branch_call_site_contexts_exhausted, limit = 65536;
        what = "branch call-site";
    }
    if (set->size() >= limit) {
        if (!*flag)
            std::fprintf(stderr, "[finder] callback %s analysis budget exhausted; additional contexts remain unexamined\n",
                         what);
        *flag = 1;
        return false;
    }
    return set->insert(ctx).second;
}

bool walkable_thumb_start(const CodeFinder& f, uint32_t t) {
    return !(t & 1u) && in_image(f, t, 1) && readable_range(f, t, 2) && !in_data_range(f, t);
}

}  // namespace

void finder_callback_analysis(CodeFinder& f, uint32_t target, uint8_t mask, const uint32_t values[4],
                              uint32_t depth, bool branch_mode, uint32_t kind) {
    if (depth > 15 || !f.code_range_set() || (mask == 0 && !branch_mode) || !walkable_thumb_start(f, target)) return;
    CallSiteContext ctx{target, uint8_t(mask & 0xF), {}};
    for (int i = 0; i < 4; ++i) ctx.values[i] = (ctx.known_mask >> i & 1u) ? values[i] : 0;
    if (!new_context(f, ctx, target, branch_mode, kind)) return;
    if (branch_mode) kind = 2;
    CallbackState init;
    init.pc = target;
    for (unsigned i = 0; i < 4; ++i)
        if (ctx.known_mask >> i & 1u) init.put(i, ctx.values[i]);
    CallbackWalk(f, target, depth, kind, nullptr).run(init);
}

std::vector<uint32_t> finder_handler_reach(CodeFinder& f, uint32_t t) {
    std::set<uint32_t> reach;
    if (!f.code_range_set() || !walkable_thumb_start(f, t)) return {};
    CallbackState init;
    init.pc = t;
    CallbackWalk(f, t, 0, 0, &reach).run(init);
    return {reach.begin(), reach.end()};
}

namespace finder {

// The callback analysis of a Thumb call to T: once with the constants the builder knows in
// r0-r3, then, for every argument register that holds a loaded byte (and no constant), once per
// value the byte can take (0-255, or -128-127 sign-extended), the other constants as they are.
void call_site_analysis(CodeFinder& f, const BuildState& st, uint32_t T) {
    uint8_t mask = 0;
    uint32_t vals[4] = {};
    for (unsigned i = 0; i < 4; ++i)
        if (st.regs[i].known) mask |= uint8_t(1u << i), vals[i] = st.regs[i].value;
    finder_callback_analysis(f, T, mask, vals, 0, false, 0);
    for (unsigned i = 0; i < 4; ++i) {
        const RegFacts& r = st.regs[i];
        if (r.known || !r.is_byte) continue;
        uint32_t v2[4] = {vals[0], vals[1], vals[2], vals[3]};
        for (int v = 0; v < 256; ++v) {
            v2[i] = r.byte_signed ? uint32_t(int32_t(int8_t(uint8_t(v)))) : uint32_t(v);
            finder_callback_analysis(f, T, uint8_t(mask | (1u << i)), v2, 0, false, 1);
        }
    }
}

}  // namespace finder

}  // namespace vantor::translator
