// Function finder: short Thumb loops that copy a table of code pointers from the image into RAM.
// The loop is run on the constants known at its start; the copied handlers become entries.
#include <set>

#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator {

using finder::in_image;

namespace {

struct LoopReg {
    bool known = false;
    uint32_t value = 0;
    uint32_t tag = 0;  // the address the value was loaded from, 0 if none
};

// One word the loop copied: from `source` in the image to `dest` in RAM.
struct CopyRecord {
    uint32_t source, dest, value;
};

// The operand's value from the known registers (register 15 reads as the aligned Thumb PC).
bool loop_operand(const LoopReg* r, const armv4t::DecodedInsn& d, uint32_t* out) {
    return finder::shifted_operand(
        d,
        [&](unsigned rm, uint32_t* v) {
            if (!r[rm].known) return false;
            *v = r[rm].value;
            return true;
        },
        out);
}

// A register or the aligned Thumb PC, when known.
bool loop_register(const LoopReg* r, uint8_t reg, uint32_t pc, uint32_t* out) {
    if (reg == 15) *out = (pc + 4) & ~3u;
    else if (reg < 15 && r[reg].known) *out = r[reg].value;
    else return false;
    return true;
}

// Address of a pre-indexed transfer without write-back, from known registers; word-aligned only.
bool loop_transfer_address(const LoopReg* r, const armv4t::DecodedInsn& d, uint32_t* out) {
    if (!d.pre_index || d.writeback) return false;
    uint32_t base;
    if (!loop_register(r, d.mem_base, d.pc, &base)) return false;
    uint32_t off = d.offset_imm;
    if (d.register_offset) {
        const auto& s = d.offset_shift;
        if (s.by_register || s.type != 0 || s.amount > 31 || s.rm > 14 || !r[s.rm].known) return false;
        off = r[s.rm].value << s.amount;
    }
    uint32_t a = d.up ? base + off : base - off;
    if (a & 3u) return false;
    *out = a;
    return true;
}

bool loop_condition(uint8_t cond, uint32_t a, uint32_t b) {
    switch (cond) {
    case 1: return a != b;                        // ne
    case 3: return a < b;                         // cc
    case 9: return a <= b;                        // ls
    case 11: return int32_t(a) < int32_t(b);      // lt
    case 13: return a == b || int32_t(a) < int32_t(b);  // le
    default: return false;
    }
}

// The loop [s, e] decoded at the builder's read offset: straight-line code closed by CMP and a
// conditional backward branch to s. Empty when it is no such loop.
std::vector<armv4t::DecodedInsn> read_loop_body(const CodeFinder& f, uint32_t delta, uint32_t s, uint32_t e) {
    std::vector<armv4t::DecodedInsn> body;
    for (uint32_t a = s; a <= e; a += 2) {
        uint64_t ia = uint64_t(a) + delta;
        if (ia > 0xFFFFFFFFull || !in_image(f, uint32_t(ia), 2) || in_data_range(f, a)) return {};
        const uint8_t* p = f.image + (uint32_t(ia) - f.image_base);
        armv4t::DecodedInsn d = armv4t::decode_thumb(uint16_t(p[0] | p[1] << 8), a);
        if (d.undefined) return {};
        if (a < e && (d.cond != 14 || d.is_branch || d.is_call)) return {};
        body.push_back(d);
    }
    if (body.size() < 3) return {};
    const armv4t::DecodedInsn& br = body.back();
    const armv4t::DecodedInsn& cmp = body[body.size() - 2];
    if (br.op != opk::b || br.target != s || cmp.op != opk::cmp) return {};
    if (br.cond != 1 && br.cond != 3 && br.cond != 9 && br.cond != 11 && br.cond != 13) return {};
    return body;
}

// One instruction of the loop body on the known registers; false when the loop is not followed.
bool loop_instruction(const CodeFinder& f, LoopReg* r, const armv4t::DecodedInsn& d, bool* loaded, int* stores,
                      std::vector<CopyRecord>& records) {
    uint32_t v, h;
    if ((d.op == opk::add || d.op == opk::sub) && d.rd <= 12) {
        uint32_t rn;
        if (!loop_register(r, d.rn, d.pc, &rn)) return false;
        if (!loop_operand(r, d, &v)) return false;
        r[d.rd] = {true, d.op == opk::add ? rn + v : rn - v, 0};
    } else if (d.op == opk::mov && d.rd <= 12) {
        if (!loop_operand(r, d, &v)) return false;
        bool plain = finder::is_plain_reg(d) && d.operand.shift.rm < 15;
        r[d.rd] = {true, v, plain ? r[d.operand.shift.rm].tag : 0};
    } else if (d.op == opk::ldr && d.rd <= 12) {
        if (!loop_transfer_address(r, d, &h) || !in_image(f, h, 1) || !readable32(f, h)) return false;
        r[d.rd] = {true, read_u32(f, h), d.mem_base == 15 ? 0u : h};
        if (d.mem_base != 15 && h != 0) *loaded = true;
    } else if (d.op == opk::str && d.rd <= 14 && r[d.rd].known && r[d.rd].tag != 0) {
        if (!loop_transfer_address(r, d, &h) || ++*stores > 1) return false;
        if (!(h - 0x02000000u <= 0x3FFFCu || h - 0x03000000u <= 0x7FF8u)) return false;
        records.push_back({r[d.rd].tag, h, r[d.rd].value});
    } else {
        return false;
    }
    return true;
}

// Runs the loop until its branch falls through: each iteration loads one word from the image and
// stores it to the next RAM word. False when the loop is not such a copy.
bool run_copy_loop(const CodeFinder& f, const std::vector<armv4t::DecodedInsn>& body, const KnownReg regs[16],
                   std::vector<CopyRecord>& records) {
    const armv4t::DecodedInsn& br = body.back();
    const armv4t::DecodedInsn& cmp = body[body.size() - 2];
    LoopReg r[16];
    for (int i = 0; i < 16; ++i) r[i] = {regs[i].known != 0, regs[i].value, 0};
    const size_t n_body = body.size() - 2;
    for (int iter = 0;; ++iter) {
        if (iter >= 256) return false;
        bool loaded = false;
        int stores = 0;
        for (size_t k = 0; k < n_body; ++k)
            if (!loop_instruction(f, r, body[k], &loaded, &stores, records)) return false;
        uint32_t a, b;
        if (!loop_register(r, cmp.rn, cmp.pc, &a)) return false;
        if (!loop_operand(r, cmp, &b)) return false;
        if (stores != 1 || !loaded) return false;
        if (records.size() >= 2) {
            const CopyRecord& x = records[records.size() - 2];
            const CopyRecord& y = records.back();
            if (y.source - x.source != 4 || y.dest - x.dest != 4) return false;
        }
        if (!loop_condition(br.cond, a, b)) return true;
    }
}

}  // namespace

void finder_table_copy_loop(CodeFinder& f, uint32_t delta, uint32_t s, uint32_t e, const KnownReg regs[16]) {
    if (!f.code_range_set() || !(s < e) || e - s > 64) return;
    const std::vector<armv4t::DecodedInsn> body = read_loop_body(f, delta, s, e);
    if (body.empty()) return;
    std::vector<CopyRecord> records;
    if (!run_copy_loop(f, body, regs, records) || records.size() < 2) return;
    // A table of handlers: at least two distinct Thumb routines opening with PUSH {.., LR}.
    auto in_code = [&](uint32_t t) { return finder::in_code_range(f, t, 12) && in_image(f, t, 1); };
    std::set<uint32_t> handlers;
    for (const auto& rec : records) {
        uint32_t t = rec.value & ~1u;
        if ((rec.value & 1u) && in_code(t) && finder::thumb_push_entry(f, t)) handlers.insert(rec.value);
    }
    if (handlers.size() <= 1) return;
    for (const auto& rec : records) {
        uint32_t t = rec.value & ~1u;
        if ((rec.value & 1u) && in_code(t) && plausible_thumb_code(f, t, true)) finder::discover_entry(f, t, 1);
    }
}

}  // namespace vantor::translator
