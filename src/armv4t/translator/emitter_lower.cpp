// Per-instruction lowerings of the C emitter.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

#include "armv4t/disassembler.h"
#include "armv4t/translator/emitter.h"
#include "armv4t/translator/op_kinds.h"

namespace vantor::translator {

namespace {

std::string dec(uint32_t v) { return std::to_string(v); }
std::string lower_hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}
std::string sfx(const armv4t::DecodedInsn& d) { return addr_suffix_text(d.pc); }
std::string reg(const armv4t::DecodedInsn& d, unsigned n, const EmitContext& ctx) {
    return register_text(uint8_t(n), d.pc, d.thumb != 0, ctx);
}
std::string addr(uint32_t a, const EmitContext& ctx) { return address_text(a, ctx); }
// The immediate of the ARM MOV/ADD at `pc` in a work-RAM copy, from the copy's live bytes: its low
// byte rotated right by twice the next byte's low nibble. Through the run's `_ram_bytes` where the
// copy lies in one work-RAM array (no region test per read), else the runtime's reader.
std::string live_arm_immediate_text(uint32_t pc, const EmitContext& ctx) {
    const std::string call = "runtime_native_arm_immediate(" + addr(pc, ctx) + ")";
    const uint32_t offset = pc - ctx.start;
    if (!ctx.ram_bytes_in_scope || ctx.ram_copy_extent < 4u || pc < ctx.start || offset > ctx.ram_copy_extent - 4u)
        return call;
    const std::string imm = "(uint32_t)_ram_bytes[" + dec(offset) + "]";
    const std::string rot = "(2u * (_ram_bytes[" + dec(offset + 1) + "] & 0xFu))";
    return "(_ram_bytes ? ((" + imm + " >> " + rot + ") | (" + imm + " << ((0u - " + rot + ") & 31u))) : " + call + ")";
}
bool in_set(const AddressSet* s, uint32_t a) { return s && s->count(a); }

const char* const kPrivileged = "((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)";

}  // namespace

const uint32_t* emit_map_find(const AddressMap* map, uint32_t address) {
    if (!map) return nullptr;
    auto it = map->find(address);
    return it == map->end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- shifter and data processing

ShifterOperandText emit_shifter_operand(const armv4t::DecodedInsn& d, const EmitContext& ctx,
                                        const std::string& I) {
    ShifterOperandText r;
    const std::string S = sfx(d);
    if (d.operand.is_register) {
        const auto& sh = d.operand.shift;
        std::string rm = "_rm" + S, op2 = "_op2" + S, co = "_co" + S;
        r.value = op2;
        r.carry = co;
        std::string src = (!d.thumb && sh.by_register && sh.rm == 15) ? addr(d.pc + 12, ctx) : reg(d, sh.rm, ctx);
        std::string& p = r.prelude;
        p += I + "uint32_t " + rm + " = " + src + ";\n";
        p += I + "uint32_t " + op2 + ";\n";
        p += I + "uint32_t " + co + ";\n";
        if (sh.by_register) {
            std::string cnt = "_cnt" + S;
            std::string rs = sh.amount == 15 ? addr(d.pc + (d.thumb ? 8u : 12u), ctx)
                                             : "g_cpu.R[" + dec(sh.amount) + "]";
            p += I + "uint32_t " + cnt + " = (" + rs + ") & 0xFFu;\n";
            std::string first = I + "if (" + cnt + " == 0)      { " + op2 + " = " + rm + "; " + co + " = cpsr_c(); }\n";
            std::string last0 = I + "else                                { " + op2 + " = 0u; " + co + " = 0u; }\n";
            switch (sh.type) {
            case 0:
                p += first;
                p += I + "else if (" + cnt + " < 32) { " + op2 + " = " + rm + " << " + cnt + "; " + co + " = (" + rm +
                     " >> (32u - " + cnt + ")) & 1u; }\n";
                p += I + "else if (" + cnt + " == 32){ " + op2 + " = 0u; " + co + " = " + rm + " & 1u; }\n";
                p += last0;
                break;
            case 1:
                p += first;
                p += I + "else if (" + cnt + " < 32) { " + op2 + " = " + rm + " >> " + cnt + "; " + co + " = (" + rm +
                     " >> (" + cnt + " - 1u)) & 1u; }\n";
                p += I + "else if (" + cnt + " == 32){ " + op2 + " = 0u; " + co + " = (" + rm + " >> 31) & 1u; }\n";
                p += last0;
                break;
            case 2:
                p += first;
                p += I + "else if (" + cnt + " < 32) { " + op2 + " = (uint32_t)((int32_t)" + rm + " >> " + cnt + "); " +
                     co + " = (" + rm + " >> (" + cnt + " - 1u)) & 1u; }\n";
                p += I + "else                                { " + op2 + " = (" + rm +
                     " & 0x80000000u) ? 0xFFFFFFFFu : 0u; " + co + " = (" + rm + " >> 31) & 1u; }\n";
                break;
            case 3:
                p += first;
                p += I + "else { uint32_t _n = " + cnt + " & 31u; " + "if (_n == 0) { " + op2 + " = " + rm + "; " + co +
                     " = (" + rm + " >> 31) & 1u; } " + "else { " + op2 + " = (" + rm + " >> _n) | (" + rm +
                     " << (32u - _n)); " + co + " = (" + op2 + " >> 31) & 1u; } }\n";
                break;
            default:
                p += I + "runtime_unimplemented_op(\"reg-shift RRX\", " + addr(d.pc, ctx) + ");\n";
                p += I + op2 + " = 0u; " + co + " = 0u;\n";
                break;
            }
        } else {
            uint32_t n = sh.amount;
            unsigned type = sh.type;
            if (type == 3 && n == 0) type = 4;
            switch (type) {
            case 0:
                if (n == 0) {
                    p += I + op2 + " = " + rm + ";\n" + I + co + " = cpsr_c();\n";
                } else {
                    p += I + op2 + " = " + rm + " << " + dec(n) + ";\n";
                    p += I + co + " = (" + rm + " >> " + dec(32 - n) + ") & 1u;\n";
                }
                break;
            case 1:
                if (n == 0) {
                    p += I + op2 + " = 0u;\n" + I + co + " = (" + rm + " >> 31) & 1u;\n";
                } else {
                    p += I + op2 + " = " + rm + " >> " + dec(n) + ";\n";
                    p += I + co + " = (" + rm + " >> " + dec(n - 1) + ") & 1u;\n";
                }
                break;
            case 2:
                if (n == 0) {
                    p += I + op2 + " = (" + rm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u;\n";
                    p += I + co + " = (" + rm + " >> 31) & 1u;\n";
                } else {
                    p += I + op2 + " = (uint32_t)((int32_t)" + rm + " >> " + dec(n) + ");\n";
                    p += I + co + " = (" + rm + " >> " + dec(n - 1) + ") & 1u;\n";
                }
                break;
            case 3:
                p += I + op2 + " = (" + rm + " >> " + dec(n) + ") | (" + rm + " << " + dec(32 - n) + ");\n";
                p += I + co + " = (" + op2 + " >> 31) & 1u;\n";
                break;
            default:
                p += I + op2 + " = (" + rm + " >> 1) | (cpsr_c() << 31);\n";
                p += I + co + " = " + rm + " & 1u;\n";
                break;
            }
        }
        return r;
    }
    std::string V = ctx.live_arm_immediate ? live_arm_immediate_text(d.pc, ctx) : hex_literal_text(d.operand.imm);
    r.carry = d.operand.imm_carry == 2 ? "cpsr_c()" : ((d.operand.imm_carry & 1) ? "1u" : "0u");
    r.value = V;
    if (ctx.live_immediates) {
        std::string imm = "_imm" + S;
        if (!ctx.pc_base.empty()) {
            bool ram = d.pc >= 0x02000000u && d.pc <= 0x03FFFFFFu;
            std::vector<uint32_t> members;
            for (uint32_t a : *ctx.live_immediates) {
                bool same = ram ? (a >= 0x02000000u && a <= 0x03FFFFFFu) : ((a >> 24) >= 0x08 && (a >> 24) <= 0x0D);
                if (same) members.push_back(a);
            }
            std::sort(members.begin(), members.end());
            if (!members.empty()) {
                std::string cond;
                for (size_t i = 0; i < members.size(); ++i) {
                    if (i) cond += " || ";
                    cond += addr(d.pc, ctx) + " == " + hex_literal_text(members[i]);
                }
                r.prelude = I + "uint32_t " + imm + " = " + "(" + cond + ") ? " + "runtime_thumb_alu_immediate(" +
                            addr(d.pc, ctx) + ", " + V + ")" + " : " + V + ";\n";
                r.value = imm;
            }
        } else if (ctx.live_immediates->count(d.pc)) {
            r.prelude = I + "uint32_t " + imm + " = " + "runtime_thumb_alu_immediate(" + addr(d.pc, ctx) + ", " + V +
                        ")" + ";\n";
            r.value = imm;
        }
    }
    return r;
}

// ADD PC, PC, Rm, LSL #k (ARM, always): the targets that are labels of this routine (a jump
// into a run of equal-sized cases just after it), each entered as a branch to it enters it,
// charged, with its address in R15; any other target, and every one while a trace runs (whose
// events the dispatch records), takes the dispatch. Empty where no target is such a label.
static std::string computed_local_cases_text(const armv4t::DecodedInsn& d, const EmitContext& ctx,
                                             const std::string& npc, const std::string& I) {
    if (d.thumb || d.op != opk::add || d.cond != 14 || d.set_flags || d.rn != 15 || !d.operand.is_register ||
        !ctx.pc_base.empty() || ctx.native_region || !ctx.labels || in_set(ctx.idle_backedges, d.pc))
        return {};
    const auto& sh = d.operand.shift;
    if (sh.by_register || sh.type != 0 || sh.rm >= 15) return {};
    const uint64_t base = uint64_t(d.pc) + 8u, last = base + (uint64_t(255) << sh.amount);
    std::vector<uint32_t> cases;
    for (uint32_t t : *ctx.labels)
        if (t >= ctx.start && t < ctx.end && t >= base && t <= last && ((t - base) & ((1u << sh.amount) - 1u)) == 0)
            cases.push_back(t);
    if (cases.empty()) return {};
    std::sort(cases.begin(), cases.end());
    std::string out = I + "if (!runtime_trace_enabled()) {\n" + I + "    switch (" + npc + ") {\n";
    for (uint32_t t : cases)
        append_format(out, "%s    case 0x%08Xu: g_cpu.R[15] = %s; goto L_%08X;\n", I.c_str(), t,
                      addr(t, ctx).c_str(), t);
    out += I + "    default: break;\n" + I + "    }\n" + I + "}\n";
    return out;
}

bool emit_data_processing(std::string& out, const armv4t::DecodedInsn& d, const EmitContext& ctx,
                          const std::string& I) {
    if (!opk::is_data_processing(d.op)) return false;
    const std::string S = sfx(d);
    ShifterOperandText sh = emit_shifter_operand(d, ctx, I);
    const std::string& O = sh.value;
    const std::string& C = sh.carry;
    std::string rn = "_rn" + S, r = "_r" + S, npc = "_pc" + S, cyc = cycle_var_name(d.pc);
    out += sh.prelude;
    if (d.op != opk::mov && d.op != opk::mvn) {
        std::string F = (!d.thumb && d.rn == 15 && d.operand.is_register && d.operand.shift.by_register)
                            ? addr(d.pc + 12, ctx)
                            : reg(d, d.rn, ctx);
        std::string T = (d.thumb && d.rn == 15 && !d.operand.is_register) ? " & ~3u" : "";
        out += I + "uint32_t " + rn + " = " + F + T + ";\n";
    }
    out += I + "uint32_t " + r + ";\n";
    switch (d.op) {
    case opk::and_: case opk::tst: out += I + r + " = " + rn + " & " + O + ";\n"; break;
    case opk::eor: case opk::teq: out += I + r + " = " + rn + " ^ " + O + ";\n"; break;
    case opk::sub: case opk::cmp: out += I + r + " = " + rn + " - " + O + ";\n"; break;
    case opk::rsb: out += I + r + " = " + O + " - " + rn + ";\n"; break;
    case opk::add: case opk::cmn: out += I + r + " = " + rn + " + " + O + ";\n"; break;
    case opk::adc: out += I + r + " = " + rn + " + " + O + " + cpsr_c();\n"; break;
    case opk::sbc: out += I + r + " = " + rn + " - " + O + " - (1u - cpsr_c());\n"; break;
    case opk::rsc: out += I + r + " = " + O + " - " + rn + " - (1u - cpsr_c());\n"; break;
    case opk::orr: out += I + r + " = " + rn + " | " + O + ";\n"; break;
    case opk::mov: out += I + r + " = " + O + ";\n"; break;
    case opk::bic: out += I + r + " = " + rn + " & ~(" + O + ");\n"; break;
    case opk::mvn: out += I + r + " = ~(" + O + ");\n"; break;
    }
    bool test = opk::is_compare(d.op);
    if (d.set_flags) {
        if (!test && d.rd == 15) {
            out += I + "if (" + kPrivileged + ") {\n";
            out += I + "    " + cyc + " += runtime_exception_return_refill(" + r + ");\n";
            out += I + "    runtime_tick(" + cyc + ");\n";
            out += I + "    runtime_exception_return(" + r + ");\n";
            out += I + "    return;\n";
            out += I + "}\n";
        }
        switch (d.op) {
        case opk::and_: case opk::eor: case opk::tst: case opk::teq: case opk::orr: case opk::mov:
        case opk::bic: case opk::mvn:
            out += I + "arm_set_nzc_logic(" + r + ", " + C + ");\n";
            break;
        case opk::sub: case opk::cmp: out += I + "arm_set_nzcv_sub(" + rn + ", " + O + ", " + r + ");\n"; break;
        case opk::rsb: out += I + "arm_set_nzcv_sub(" + O + ", " + rn + ", " + r + ");\n"; break;
        case opk::add: case opk::cmn: out += I + "arm_set_nzcv_add(" + rn + ", " + O + ", " + r + ");\n"; break;
        case opk::adc: out += I + "arm_set_nzcv_adc(" + rn + ", " + O + ", cpsr_c(), " + r + ");\n"; break;
        case opk::sbc: out += I + "arm_set_nzcv_sbc(" + rn + ", " + O + ", cpsr_c(), " + r + ");\n"; break;
        case opk::rsc: out += I + "arm_set_nzcv_sbc(" + O + ", " + rn + ", cpsr_c(), " + r + ");\n"; break;
        }
        // ARM only: a Thumb compare's rd field of 15 (cmp r15, rX) names a register, not a
        // status-register copy.
        if (test && d.rd == 15 && !d.thumb) {
            out += I + "if (" + kPrivileged + ") {\n";
            out += I + "    runtime_restore_cpsr_from_spsr();\n";
            out += I + "}\n";
        }
    }
    if (!test) {
        if (d.rd < 15) {
            out += I + "g_cpu.R[" + dec(d.rd) + "] = " + r + ";\n";
        } else {
            out += I + "uint32_t " + npc + " = " + r + (d.thumb ? " & ~1u" : " & ~3u") + ";\n";
            out += I + "g_cpu.R[15] = " + npc + ";\n";
            out += refill_cost_text(d.pc, npc, d.thumb ? "1u" : "0u", I);
            out += I + "runtime_tick(" + cyc + ");\n";
            const auto& s = d.operand.shift;
            if (d.op == opk::mov && d.operand.is_register && s.rm == 14 && !s.by_register && s.amount == 0 &&
                s.type == 0)
                out += I + "if (runtime_call_should_return(" + npc + ")) return;\n";
            out += computed_local_cases_text(d, ctx, npc, I);
            out += I + "VANTOR_TAIL_DISPATCH_COMPUTED(" + npc + ");\n";
        }
    }
    return true;
}

// ---------------------------------------------------------------- multiplies

bool emit_multiply(std::string& out, const armv4t::DecodedInsn& d, const EmitContext& ctx, const std::string& I) {
    if (!opk::is_multiply(d.op)) return false;
    const std::string S = sfx(d);
    std::string MW = "_mw" + S, R = "_r" + S, P = "_p" + S, ACC = "_acc" + S, SUM = "_sum" + S;
    std::string C = cycle_var_name(d.pc);
    unsigned X = (d.thumb && d.op == opk::mul) ? d.rm : d.rs;
    const char* A = "1u, 0u";
    switch (d.op) {
    case opk::mul: A = "1u, 0u"; break;
    case opk::mla: A = "1u, 1u"; break;
    case opk::umull: A = "0u, 1u"; break;
    case opk::umlal: A = "0u, 2u"; break;
    case opk::smull: A = "1u, 1u"; break;
    case opk::smlal: A = "1u, 2u"; break;
    }
    out += I + "uint32_t " + MW + " = runtime_mul_cycles(g_cpu.R[" + dec(X) + "], " + A + ");\n";
    out += I + C + " += " + MW + ";\n";
    out += prefetch_adjust_text(d, MW, "0u", I, ctx);
    std::string rd = dec(d.rd), rn = dec(d.rn), rs = dec(d.rs), rm = dec(d.rm);
    std::string umull_line = I + "uint64_t " + P + " = (uint64_t)g_cpu.R[" + rm + "] * (uint64_t)g_cpu.R[" + rs + "];\n";
    std::string smull_line = I + "int64_t " + P + " = (int64_t)(int32_t)g_cpu.R[" + rm + "] * (int64_t)(int32_t)g_cpu.R[" +
                             rs + "];\n";
    std::string acc_line = I + "uint64_t " + ACC + " = ((uint64_t)g_cpu.R[" + rd + "] << 32) | g_cpu.R[" + rn + "];\n";
    auto result_lines = [&](const std::string& v) {
        out += I + "g_cpu.R[" + rn + "] = (uint32_t)(" + v + " & 0xFFFFFFFFu);\n";
        out += I + "g_cpu.R[" + rd + "] = (uint32_t)(" + v + " >> 32);\n";
    };
    auto flag64 = [&](const std::string& n_expr, const std::string& z_expr) {
        out += I + "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); " + "if (" + n_expr + " >> 63) _c |= CPSR_N_BIT; " +
               "if (" + z_expr + " == 0) _c |= CPSR_Z_BIT; " + "g_cpu.cpsr = _c; }\n";
    };
    switch (d.op) {
    case opk::mul:
        out += I + "uint32_t " + R + " = g_cpu.R[" + rm + "] * g_cpu.R[" + rs + "];\n";
        out += I + "g_cpu.R[" + rd + "] = " + R + ";\n";
        if (d.set_flags) out += I + "arm_set_nz(" + R + ");\n";
        break;
    case opk::mla:
        out += I + "uint32_t " + R + " = g_cpu.R[" + rm + "] * g_cpu.R[" + rs + "] + g_cpu.R[" + rn + "];\n";
        out += I + "g_cpu.R[" + rd + "] = " + R + ";\n";
        if (d.set_flags) out += I + "arm_set_nz(" + R + ");\n";
        break;
    case opk::umull:
        out += umull_line;
        result_lines(P);
        if (d.set_flags) flag64(P, P);
        break;
    case opk::umlal:
        out += umull_line;
        out += acc_line;
        out += I + "uint64_t " + SUM + " = " + ACC + " + " + P + ";\n";
        result_lines(SUM);
        if (d.set_flags) flag64(SUM, SUM);
        break;
    case opk::smull:
        out += smull_line;
        out += I + "g_cpu.R[" + rn + "] = (uint32_t)((uint64_t)" + P + " & 0xFFFFFFFFu);\n";
        out += I + "g_cpu.R[" + rd + "] = (uint32_t)((uint64_t)" + P + " >> 32);\n";
        if (d.set_flags) flag64("(uint64_t)" + P, P);
        break;
    case opk::smlal:
        out += smull_line;
        out += acc_line;
        out += I + "uint64_t " + SUM + " = " + ACC + " + (uint64_t)" + P + ";\n";
        result_lines(SUM);
        if (d.set_flags) flag64(SUM, SUM);
        break;
    }
    return true;
}

// ---------------------------------------------------------------- loads and stores

// The address part of a single transfer: _base, _off, _ea (the address accessed) and _post (the
// base after the transfer), as the instruction computes them from its registers.
void emit_transfer_address(std::string& out, const armv4t::DecodedInsn& d, const EmitContext& ctx, const std::string& I) {
    const std::string S = sfx(d);
    std::string base = "_base" + S, off = "_off" + S, morm = "_morm" + S, ea = "_ea" + S, post = "_post" + S;
    out += I + "uint32_t " + base + " = " + reg(d, d.mem_base, ctx) + ((d.thumb && d.mem_base == 15) ? " & ~3u" : "") +
           ";\n";
    out += I + "uint32_t " + off + ";\n";
    if (d.register_offset) {
        const auto& os = d.offset_shift;
        std::string src = os.rm == 15 ? addr(d.pc + (d.thumb ? 4u : 8u), ctx) : "g_cpu.R[" + dec(os.rm) + "]";
        out += I + "uint32_t " + morm + " = " + src + ";\n";
        uint32_t k = os.amount;
        unsigned type = os.type;
        if (type == 3 && k == 0) type = 4;
        switch (type) {
        case 0: out += I + off + " = " + morm + (k ? " << " + dec(k) : std::string()) + ";\n"; break;
        case 1: out += k == 0 ? I + off + " = 0u;\n" : I + off + " = " + morm + " >> " + dec(k) + ";\n"; break;
        case 2:
            out += k == 0 ? I + off + " = (" + morm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u;\n"
                          : I + off + " = (uint32_t)((int32_t)" + morm + " >> " + dec(k) + ");\n";
            break;
        case 3: out += I + off + " = (" + morm + " >> " + dec(k) + ") | (" + morm + " << " + dec(32 - k) + ");\n"; break;
        default: out += I + off + " = (" + morm + " >> 1) | (cpsr_c() << 31);\n"; break;
        }
    } else {
        out += I + off + " = " + hex_literal_text(d.offset_imm) + ";\n";
    }
    std::string E = d.pre_index ? base + (d.up ? " + " : " - ") + off : base;
    out += I + "uint32_t " + ea + " = " + E + ";\n";
    out += I + "uint32_t " + post + " = " + base + (d.up ? " + " : " - ") + off + ";\n";
}

// A word load at a constant cartridge address: a PC-relative LDR of a cartridge routine. The
// address, its region's cost and the rotation are known here; the prefetch adjustment of a data
// access at or above 0x08000000 is 0; the word is read through the runtime's literal read, which
// takes the image's bytes (as patched) where the plain cartridge read would and the complete read
// otherwise.
bool rom_literal_address(const armv4t::DecodedInsn& d, const EmitContext& ctx, uint32_t* ea_out) {
    if (d.op != opk::ldr || d.mem_base != 15 || d.register_offset || !d.pre_index || d.writeback || d.rd == 15 ||
        !ctx.pc_base.empty() || ctx.native_region)
        return false;
    const uint32_t base = d.thumb ? ((d.pc + 4u) & ~3u) : d.pc + 8u;
    const uint32_t ea = d.up ? base + d.offset_imm : base - d.offset_imm;
    const uint32_t region = ea >> 24;
    if (d.pc < 0x08000000u || d.pc > 0x0DFFFFFFu || region < 8 || region > 13) return false;
    *ea_out = ea;
    return true;
}

bool emit_load_store(std::string& out, const armv4t::DecodedInsn& d, const EmitContext& ctx, const std::string& I) {
    if (!opk::is_single_transfer(d.op)) return false;
    const std::string S = sfx(d);
    if (uint32_t lit = 0; rom_literal_address(d, ctx, &lit)) {
        const std::string mc = "_mc" + S, v = "_v" + S, cyc = cycle_var_name(d.pc);
        out += I + "uint32_t " + mc + " = runtime_mem_cycles(" + hex_literal_text(lit) + ", 4u, 0u);\n";
        out += I + cyc + " += " + mc + ";\n";
        out += I + "uint32_t " + v + " = VANTOR_ROM_LITERAL_U32(" + hex_literal_text(lit & ~3u) + ", " +
               hex_literal_text(d.pc) + ", " + (d.thumb ? "1u" : "0u") + ");\n";
        if (const uint32_t rot = (lit & 3u) * 8u)
            out += I + v + " = (" + v + " >> " + dec(rot) + ") | (" + v + " << " + dec(32 - rot) + ");\n";
        out += I + "g_cpu.R[" + dec(d.rd) + "] = " + v + ";\n";
        return true;
    }
    std::string ea = "_ea" + S, post = "_post" + S, mc = "_mc" + S, v = "_v" + S, cyc = cycle_var_name(d.pc);
    uint32_t size = 4;
    switch (d.op) {
    case opk::ldrb: case opk::strb: case opk::ldrsb: size = 1; break;
    case opk::ldrh: case opk::strh: case opk::ldrsh: size = 2; break;
    default: size = 4; break;
    }
    bool load = opk::is_single_load(d.op);
    emit_transfer_address(out, d, ctx, I);
    if (ctx.native_region)
        out += I + "if (!_region.memory_range(" + ea + ", " + dec(size) + "u, " + (load ? "false" : "true") +
               ")) { _region.commit(); goto NR_REF_" + lower_hex(d.pc) + "; }\n";
    out += I + "uint32_t " + mc + " = runtime_mem_cycles(" + ea + ", " + dec(size) + "u, 0u);\n";
    out += I + cyc + " += " + mc + ";\n";
    out += prefetch_adjust_text(d, load ? mc + " + 1u" : mc, ea, I, ctx);
    bool wb = d.writeback || !d.pre_index;
    std::string wb_value = d.pre_index ? ea : post;
    // Write-back into r15 (ARM) branches to the changed base, word-aligned, after the transfer.
    const auto branch_to_written_base = [&] {
        const std::string npc = "(" + wb_value + " & ~3u)";
        out += I + "g_cpu.R[15] = " + npc + ";\n";
        out += refill_cost_text(d.pc, npc, "0u", I);
        out += I + "runtime_tick(" + cyc + ");\n";
        out += I + "VANTOR_TAIL_DISPATCH(" + npc + ");\n";
    };
    if (load) {
        out += I + "uint32_t " + v + ";\n";
        switch (d.op) {
        case opk::ldr:
            out += I + "{ uint32_t _w = bus_read_u32(" + ea + " & ~3u); uint32_t _rot = (" + ea + " & 3u) * 8u; " + v +
                   " = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }\n";
            break;
        case opk::ldrb: out += I + v + " = bus_read_u8(" + ea + ");\n"; break;
        case opk::ldrh:
            out += I + "{ uint32_t _h = bus_read_u16(" + ea + " & ~1u); if (" + ea + " & 1u) " + v +
                   " = ((_h >> 8) | (_h << 24)); else " + v + " = _h; }\n";
            break;
        case opk::ldrsb: out += I + v + " = (uint32_t)(int32_t)(int8_t)bus_read_u8(" + ea + ");\n"; break;
        case opk::ldrsh:
            out += I + "if (" + ea + " & 1u) " + v + " = (uint32_t)(int32_t)(int8_t)bus_read_u8(" + ea + ");\n";
            out += I + "else " + v + " = (uint32_t)(int32_t)(int16_t)bus_read_u16(" + ea + ");\n";
            break;
        }
        if (wb)
            out += I + "if (" + dec(d.mem_base) + "u != " + dec(d.rd) + "u) g_cpu.R[" + dec(d.mem_base) + "] = " +
                   wb_value + ";\n";
        if (d.rd < 15) {
            out += I + "g_cpu.R[" + dec(d.rd) + "] = " + v + ";\n";
            if (wb && d.mem_base == 15) branch_to_written_base();
        } else {
            out += I + "g_cpu.R[15] = " + v + " & ~1u;\n";
            out += refill_cost_text(d.pc, v + " & ~1u", d.thumb ? "1u" : "0u", I);
            out += I + "runtime_tick(" + cyc + ");\n";
            out += I + "VANTOR_TAIL_DISPATCH_COMPUTED(" + v + " & ~1u);\n";
        }
    } else {
        std::string Sv = d.rd == 15 ? addr(d.pc + 12, ctx) : "g_cpu.R[" + dec(d.rd) + "]";
        std::string at = addr(d.pc, ctx);
        switch (d.op) {
        case opk::str:
            out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + at + ", " + ea +
                   " & ~3u, " + Sv + ", 4u);\n";
            out += I + "bus_write_u32(" + ea + " & ~3u, " + Sv + ");\n";
            break;
        case opk::strb:
            out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + at + ", " + ea +
                   ", (uint32_t)(" + Sv + " & 0xFFu), 1u);\n";
            out += I + "bus_write_u8(" + ea + ", (uint8_t)(" + Sv + " & 0xFFu));\n";
            break;
        case opk::strh:
            out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + at + ", " + ea +
                   " & ~1u, (uint32_t)(" + Sv + " & 0xFFFFu), 2u);\n";
            out += I + "bus_write_u16(" + ea + " & ~1u, (uint16_t)(" + Sv + " & 0xFFFFu));\n";
            break;
        }
        if (wb && d.mem_base == 15) branch_to_written_base();
        else if (wb) out += I + "g_cpu.R[" + dec(d.mem_base) + "] = " + wb_value + ";\n";
    }
    return true;
}

// The count of a run's store at addr, and where the run tests the copy's bytes after it, the note
// of a write of code pages in `code_write` (see EmitContext::run_code_write).
static std::string note_write_text(const std::string& addr, uint32_t size, const std::string& code_write) {
    if (code_write.empty()) return "VANTOR_RUN_NOTE_WRITE(" + addr + ", " + dec(size) + "u);\n";
    return code_write + " |= VANTOR_RUN_NOTE_CODE_WRITE(" + addr + ", " + dec(size) + "u);\n";
}

// The words of a block transfer moved straight between the registers and the host array at `hp`
// (the transfer's lowest word address in `lo`, its final base in `fb`): a store of the base after
// the first word stores the final base, and each stored word counts as a write.
static std::string block_words_text(const armv4t::DecodedInsn& d, uint16_t list, const std::string& hp,
                                    const std::string& lo, const std::string& fb, const std::string& I,
                                    const std::string& code_write = std::string()) {
    std::string out, notes;
    unsigned k = 0;
    bool seen = false;
    for (unsigned i = 0; i < 16; ++i) {
        if (!(list & (1u << i))) continue;
        const std::string q = hp + " + " + dec(4 * k);
        if (d.load) {
            out += I + "g_cpu.R[" + dec(i) + "] = VANTOR_HOST_WORD(" + q + ");\n";
        } else {
            const std::string W = (i == d.list_base && d.list_writeback && seen) ? fb : "g_cpu.R[" + dec(i) + "]";
            out += I + "VANTOR_HOST_SET_WORD(" + q + ", " + W + ");\n";
            notes += I + note_write_text("(" + lo + " & ~3u) + " + dec(4 * k) + "u", 4u, code_write);
            if (code_write.empty()) out += notes, notes.clear();
        }
        ++k;
        seen = true;
    }
    // A work-RAM copy's run counts the words of a tested store at once where the runtime can (the
    // same counts, each page's mark read once; see emit_ram_preamble).
    if (!notes.empty())
        out += "#ifdef VANTOR_COPY_NOTE_BLOCK_WRITE\n" + I + code_write + " |= VANTOR_COPY_NOTE_BLOCK_WRITE(" + lo +
               " & ~3u, " + dec(k) + "u);\n#else\n" + notes + "#endif\n";
    return out;
}

void emit_block_transfer(std::string& out, const armv4t::DecodedInsn& d, const EmitContext& ctx, const std::string& I) {
    const std::string S = sfx(d);
    std::string b = "_b" + S, a = "_a" + S, fb = "_fb" + S, lo = "_lo" + S, ba = "_ba" + S, pcv = "_pc" + S,
                mc = "_mc" + S, cyc = cycle_var_name(d.pc);
    std::string at = addr(d.pc, ctx);
    std::string tflag = d.thumb ? "1u" : "0u";
    std::string exc_line = I + "if (" + std::string(kPrivileged) + ") { " + cyc + " += runtime_exception_return_refill(" +
                           pcv + " & ~1u); runtime_tick(" + cyc + "); runtime_exception_return(" + pcv +
                           " & ~1u); return; }\n";
    uint16_t list = d.reg_list;
    out += I + "uint32_t " + b + " = g_cpu.R[" + dec(d.list_base) + "];\n";
    if (list == 0) {
        if (d.increment) {
            out += I + "uint32_t " + a + " = " + b + (d.before ? " + 4u" : "") + ";\n";
            out += I + "uint32_t " + fb + " = " + b + " + 0x40u;\n";
        } else {
            out += I + "uint32_t " + a + " = " + b + (d.before ? " - 0x40u" : " - 0x3Cu") + ";\n";
            out += I + "uint32_t " + fb + " = " + b + " - 0x40u;\n";
        }
        out += I + "uint32_t " + mc + " = runtime_mem_cycles(" + a + " & ~3u, 4u, 0u);\n";
        out += I + cyc + " += " + mc + ";\n";
        out += prefetch_adjust_text(d, d.load ? mc + " + 1u" : mc, a, I, ctx);
        if (d.load) {
            out += I + "uint32_t " + pcv + " = bus_read_u32(" + a + " & ~3u);\n";
            if (d.list_writeback) out += I + "g_cpu.R[" + dec(d.list_base) + "] = " + fb + ";\n";
            if (d.user_bank) out += exc_line;
            out += I + "g_cpu.R[15] = " + pcv + " & ~1u;\n";
            out += refill_cost_text(d.pc, "g_cpu.R[15]", tflag, I);
            out += I + "runtime_tick(" + cyc + ");\n";
            out += I + "VANTOR_TAIL_DISPATCH(g_cpu.R[15]);\n";
        } else {
            std::string W = stored_pc_text(d.pc, d.thumb != 0, ctx);
            out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + at + ", " + a +
                   " & ~3u, " + W + ", 4u);\n";
            out += I + "bus_write_u32(" + a + " & ~3u, " + W + ");\n";
            if (d.list_writeback) out += I + "g_cpu.R[" + dec(d.list_base) + "] = " + fb + ";\n";
        }
        return;
    }
    unsigned n = 0, highest = 0;
    for (unsigned i = 0; i < 16; ++i)
        if (list & (1u << i)) {
            ++n;
            highest = i;
        }
    if (d.increment) {
        out += I + "uint32_t " + a + " = " + b + (d.before ? " + 4u" : "") + ";\n";
    } else {
        out += I + "uint32_t " + a + " = " + b + " - " + dec(4 * (d.before ? n : n - 1)) + "u;\n";
    }
    out += I + "uint32_t " + fb + " = " + b + (d.increment ? " + " : " - ") + dec(4 * n) + "u;\n";
    out += I + "uint32_t " + lo + " = " + a + ";\n";
    out += I + "uint32_t " + ba + " = 0u;\n";
    const bool writeback_base = d.list_writeback && !(d.load && (list & (1u << d.list_base)));
    const bool written_before_return = writeback_base && d.load && d.user_bank && (list & 0x8000u);
    // A list without R15 or the user bank whose words all lie in one work-RAM array: the inline
    // bus path for every word, so the words move straight between the registers and the array,
    // with the same costs (one region: one nonsequential and n - 1 sequential accesses), prefetch
    // adjustment, execution context and write counts as word by word. Otherwise word by word.
    const bool direct = n >= 2 && !(list & 0x8000u) && !d.user_bank && !ctx.native_region;
    std::string J = I;
    if (direct) {
        const std::string hp = "_hp" + S;
        out += I + (d.load ? "const uint8_t* " : "uint8_t* ") + hp + " = " +
               (d.load ? "VANTOR_BLOCK_READ_SLOT(" : "VANTOR_BLOCK_WRITE_SLOT(") + lo + " & ~3u, " + dec(4 * n) + "u);\n";
        out += I + "if (" + hp + ") {\n";
        const std::string K = I + "    ";
        out += K + ba + " = runtime_mem_cycles(" + lo + " & ~3u, 4u, 0u) + " + dec(n - 1) + "u * runtime_mem_cycles(" + lo +
               " & ~3u, 4u, 1u);\n";
        out += K + cyc + " += " + ba + ";\n";
        out += prefetch_adjust_text(d, d.load ? ba + " + 1u" : ba, lo, K, ctx);
        if (d.load) out += K + "VANTOR_RUN_READ_CONTEXT(" + at + ", " + tflag + ");\n";
        out += block_words_text(d, list, hp, lo, fb, K);
        out += I + "} else {\n";
        J = I + "    ";
    }
    std::string block_out;
    std::string& outer = out;
    std::string& out_ref = direct ? block_out : outer;
    {
    std::string& out = out_ref;
    const std::string& I = J;
    bool first = true;
    bool lower_seen = false;
    for (unsigned i = 0; i < 16; ++i) {
        if (!(list & (1u << i))) continue;
        out += I + ba + " += runtime_mem_cycles(" + a + " & ~3u, 4u, " + (first ? "0u" : "1u") + ");\n";
        if (i == highest) {
            out += I + cyc + " += " + ba + ";\n";
            out += prefetch_adjust_text(d, d.load ? ba + " + 1u" : ba, lo, I, ctx);
        }
        if (d.load) {
            if (i == 15) {
                out += I + "uint32_t " + pcv + " = bus_read_u32(" + a + " & ~3u);\n";
                // An exception return leaves the mode: the base is written back in the bank it
                // was read from, before the switch.
                if (d.user_bank && writeback_base) out += I + "g_cpu.R[" + dec(d.list_base) + "] = " + fb + ";\n";
                if (d.user_bank) out += exc_line;
                out += I + "g_cpu.R[15] = " + pcv + " & ~1u;\n";
            } else if (d.user_bank && !(list & 0x8000u)) {
                out += I + "runtime_write_user_reg(" + dec(i) + "u, bus_read_u32(" + a + " & ~3u));\n";
            } else {
                out += I + "g_cpu.R[" + dec(i) + "] = bus_read_u32(" + a + " & ~3u);\n";
            }
        } else {
            std::string W;
            if (i == 15) W = stored_pc_text(d.pc, d.thumb != 0, ctx);
            else if (i == d.list_base && d.list_writeback && lower_seen) W = fb;
            else if (d.user_bank) W = "runtime_read_user_reg(" + dec(i) + "u)";
            else W = "g_cpu.R[" + dec(i) + "]";
            out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + at + ", " + a +
                   " & ~3u, " + W + ", 4u);\n";
            out += I + "bus_write_u32(" + a + " & ~3u, " + W + ");\n";
        }
        out += I + a + " += 4u;\n";
        first = false;
        lower_seen = true;
    }
    }
    if (direct) out += block_out + I + "}\n";
    if (writeback_base && !written_before_return)
        out += I + "g_cpu.R[" + dec(d.list_base) + "] = " + fb + ";\n";
    if (d.load && (list & 0x8000u)) {
        out += refill_cost_text(d.pc, "g_cpu.R[15]", tflag, I);
        out += I + "runtime_tick(" + cyc + ");\n";
        if (d.list_base == 13) out += I + "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
        out += I + "VANTOR_TAIL_DISPATCH_COMPUTED(g_cpu.R[15]);\n";
    }
}

// ---------------------------------------------------------------- branches

// The routine of this program that starts at a fixed address in the given instruction set, or null
// (none there, or the code is a work-RAM copy, whose exits the dispatcher checks).
static const std::string* known_routine(uint32_t target, bool thumb, const EmitContext& ctx) {
    if (!ctx.functions || !ctx.pc_base.empty()) return nullptr;
    auto it = ctx.functions->find(entry_key(target, thumb ? 1 : 0));
    return it == ctx.functions->end() ? nullptr : &it->second;
}

// The way on from a call whose callee returned to its real return site (see EmitContext): the
// site's label, or the routine that starts there.
static std::string inline_return_text(uint32_t site, const EmitContext& ctx, const std::string& I) {
    std::string out;
    if (!(site & 1u)) {
        append_format(out, "%sgoto L_%08X;\n", I.c_str(), site);
        return out;
    }
    auto it = ctx.functions->find(entry_key(site & ~1u, ctx.thumb));
    out += I + "VANTOR_TAIL_CALL(" + it->second + ");\n";
    return out;
}

// The link into the copy chunk holding `target` (see copy_link_call_text); the chunk being written
// counts too when `own` is set.
static std::string copy_link_text(uint32_t target, const EmitContext& ctx, bool own) {
    const CopyLayout* layout = ctx.copy_layout;
    if (!layout || ctx.pc_base.empty() || layout->self >= layout->chunks.size()) return {};
    const CopyChunkRef& self = layout->chunks[layout->self];
    const uint32_t image_target = self.source + (target - ctx.copy_nominal);
    const uint32_t isz = ctx.thumb ? 2u : 4u;
    for (uint32_t i = 0; i < layout->chunks.size(); ++i) {
        const CopyChunkRef& c = layout->chunks[i];
        if ((i == layout->self && !own) || image_target - c.source >= c.length) continue;
        const uint32_t offset = image_target - c.source;
        // The runtime keeps records for the first 256 places (RUNTIME_COPY_LINK_RECORDS).
        if (offset % isz != 0 || c.host.empty() || c.index >= 256u) return {};
        const int64_t delta = int64_t(c.source) - int64_t(self.source);
        std::string base = "_ram_base";
        if (delta > 0) base += " + " + std::to_string(delta) + "u";
        else if (delta < 0) base += " - " + std::to_string(-delta) + "u";
        return "runtime_copy_link(" + c.host + ", &g_runtime_copy_links[" + std::to_string(c.index) + "], " + base +
               ", " + std::to_string(offset) + "u)";
    }
    return {};
}

std::string copy_link_call_text(uint32_t target, const EmitContext& ctx) { return copy_link_text(target, ctx, false); }

// The return site `site` of a call made inside a work-RAM copy, with R15 holding it. While no
// write reached the copy's pages during the call, the chunk's entry check still stands and the
// chunk goes on there on its fast paths. Otherwise the chunk is entered at the site again as a
// link from another chunk enters it: one check of its bytes, and its fast paths again where they
// still hold (or the dispatch of the site where they do not), rather than the rest of the chunk
// comparing its instructions one by one. Empty outside a copy and where the site lies past the
// chunk (its crossing checks the next one).
static std::string copy_return_check_text(uint32_t site, const EmitContext& ctx, const std::string& I) {
    if (ctx.pc_base.empty() || site < ctx.start || site >= ctx.end) return {};
    std::string out = I + "if (VANTOR_COPY_UNLIKELY(!runtime_code_unchanged(_code_writes, _code_epoch))) {\n";
    const std::string link = copy_link_text(site, ctx, true);
    if (!link.empty()) out += I + "    " + link + ";\n" + I + "    return;\n";
    else out += I + "    VANTOR_TAIL_DISPATCH(" + addr(site, ctx) + ");\n";
    return out + I + "}\n";
}

std::string emit_direct_branch(uint32_t target, uint32_t pc, bool call, uint32_t ret, bool thumb,
                               const EmitContext& ctx, const std::string& I) {
    std::string out;
    std::string cyc = cycle_var_name(pc);
    if (call) out += I + "g_cpu.R[14] = " + addr(ret | (thumb ? 1u : 0u), ctx) + ";\n";
    out += I + "g_cpu.R[15] = " + addr(target, ctx) + ";\n";
    std::string R;
    if (!ctx.pc_base.empty()) {
        R = "runtime_refill_cycles(" + addr(target, ctx) + ", " + (thumb ? "1u)" : "0u)");
    } else if (target <= 0x0FFFFFFFu) {
        uint32_t g = target >> 24;
        if (g == 2 || (g >= 8 && g <= 14)) R = wait_text(target, thumb, false) + " + " + wait_text(target, thumb, true);
        else if (!thumb && (g == 5 || g == 6)) R = "2u";
    }
    if (!R.empty()) out += I + cyc + " += " + R + ";\n";
    if (!call && target >= ctx.start && target < ctx.end && (target < pc || in_set(ctx.labels, target))) {
        out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, " + addr(pc, ctx) + ", " +
               addr(target, ctx) + ", 0u, 0u);\n";
        // A label is entered with its address in R15 (whatever the charge or the idle step called),
        // so an instruction there need not store it when the one before it leaves it there too.
        out += I + "VANTOR_TICK_KEEP_PC(" + cyc + ", " + addr(target, ctx) + ");\n";
        if (in_set(ctx.idle_backedges, pc)) {
            out += I + "runtime_idle_backedge(" + addr(target, ctx) + ");\n";
            out += I + "g_cpu.R[15] = " + addr(target, ctx) + ";\n";
        }
        char label[16];
        std::snprintf(label, sizeof label, "L_%08X", target);
        out += I + "goto " + label + ";\n";
        return out;
    }
    const std::string* host = nullptr;
    if (ctx.functions && ctx.pc_base.empty()) {
        auto it = ctx.functions->find(entry_key(target, ctx.thumb));
        if (it != ctx.functions->end()) host = &it->second;
    }
    if (call) {
        if (target == ret) return out;
        // A callee that returns past inline arguments returns to the label it really returns to:
        // that address is the one on the return stack, and the code there is reached directly.
        const uint32_t* site = emit_map_find(ctx.inline_returns, pc);
        std::string r = addr((site ? *site : ret) & ~1u, ctx);
        out += I + "runtime_call_push_return(" + r + ");\n";
        out += I + "runtime_tick(" + cyc + ");\n";
        out += I + cyc + " = 0u;\n";
        const std::string link = copy_link_call_text(target, ctx);
        if (host) out += I + *host + "();\n";
        else if (!link.empty()) out += I + link + ";\n";
        else out += I + "runtime_dispatch(" + addr(target, ctx) + ");\n";
        out += I + "if (g_cpu.R[15] != " + r + ") { runtime_call_cancel_return(" + r + "); return; }\n";
        out += copy_return_check_text((site ? *site : ret) & ~1u, ctx, I);
        if (site) out += inline_return_text(*site, ctx, I);
        return out;
    }
    out += I + "runtime_tick(" + cyc + ");\n";
    const std::string link = copy_link_call_text(target, ctx);
    if (target == ctx.start) out += I + "return;\n";
    else if (host) out += I + "VANTOR_TAIL_CALL(" + *host + ");\n";
    else if (!link.empty()) out += I + link + ";\n" + I + "return;\n";
    else out += I + "VANTOR_TAIL_DISPATCH(" + addr(target, ctx) + ");\n";
    return out;
}

bool emit_branch(std::string& out, const armv4t::DecodedInsn& d, const EmitContext& ctx, const std::string& I) {
    const std::string S = sfx(d);
    std::string cyc = cycle_var_name(d.pc);
    switch (d.op) {
    case opk::b:
        out += emit_direct_branch(d.target, d.pc, false, 0, d.thumb != 0, ctx, I);
        return true;
    case opk::bl: {
        uint32_t ret = d.pc + 4;
        if (const uint32_t* t = emit_map_find(ctx.bl_redirects, d.pc)) {
            out += I + "g_cpu.R[14] = " + addr(ret, ctx) + ";\n";
            out += emit_direct_branch(*t, d.pc, false, 0, d.thumb != 0, ctx, I);
        } else {
            out += emit_direct_branch(d.target, d.pc, true, ret, d.thumb != 0, ctx, I);
        }
        return true;
    }
    case opk::bl_hi:
        out += I + "g_cpu.R[14] = " + addr(d.target, ctx) + ";\n";
        return true;
    case opk::bl_lo: {
        if (const uint32_t* t = emit_map_find(ctx.bl_redirects, d.pc)) {
            out += I + "g_cpu.R[14] = " + addr((d.pc + 2) | 1u, ctx) + ";\n";
            out += emit_direct_branch(*t, d.pc, false, 0, true, ctx, I);
            return true;
        }
        std::string B = "_blt" + S;
        const uint32_t* site = emit_map_find(ctx.inline_returns, d.pc);
        std::string r = addr(site ? *site & ~1u : d.pc + 2, ctx);
        out += I + "uint32_t " + B + " = " + "(g_cpu.R[14] + " + hex_literal_text(d.aux_imm) + ") & ~1u;\n";
        out += I + "g_cpu.R[14] = " + addr((d.pc + 2) | 1u, ctx) + ";\n";
        out += I + "g_cpu.R[15] = " + B + ";\n";
        out += I + "runtime_call_push_return(" + r + ");\n";
        out += refill_cost_text(d.pc, B, "1u", I);
        out += I + "runtime_tick(" + cyc + ");\n";
        out += I + cyc + " = 0u;\n";
        // Entered from its high half, the low half calls the routine that half names, as a whole
        // call does; entered otherwise (LR set elsewhere), it dispatches the address it computed.
        const uint32_t* named = emit_map_find(ctx.thumb_calls, d.pc);
        if (const std::string* callee = named ? known_routine(*named, true, ctx) : nullptr) {
            out += I + "if (" + B + " == " + addr(*named, ctx) + ") " + *callee + "();\n";
            out += I + "else runtime_dispatch(" + B + ");\n";
        } else {
            out += I + "runtime_dispatch(" + B + ");\n";
        }
        out += I + "if (g_cpu.R[15] != " + r + ") { runtime_call_cancel_return(" + r + "); return; }\n";
        out += copy_return_check_text(site ? *site & ~1u : d.pc + 2, ctx, I);
        if (site) out += inline_return_text(*site, ctx, I);
        return true;
    }
    case opk::bx: {
        std::string X = "_bxt" + S;
        out += I + "uint32_t " + X + " = " + reg(d, d.rm, ctx) + ";\n";
        out += I + "g_cpu.R[15] = " + X + " & ~1u;\n";
        out += I + "if (" + X + " & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;\n";
        out += refill_cost_text(d.pc, X + " & ~1u", X + " & 1u", I);
        out += I + "runtime_tick(" + cyc + ");\n";
        if (d.rm == 14 || ctx.bx_may_return) out += I + "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
        // bx pc: an ARM routine at a fixed address (the usual Thumb-to-ARM step), entered directly.
        const uint32_t fixed = d.pc + (d.thumb ? 4u : 8u);
        // A veneer (the routine is this exchange on a register other than lr) serves many callers
        // with many targets: its dispatch keeps more of them.
        const bool veneer = d.pc == ctx.start && d.rm != 14 && d.rm != 15;
        if (const std::string* host = d.rm == 15 ? known_routine(fixed, false, ctx) : nullptr)
            out += I + "VANTOR_TAIL_CALL(" + *host + ");\n";
        else
            out += I + (veneer ? "VANTOR_TAIL_DISPATCH_VENEER(" : "VANTOR_TAIL_DISPATCH_WITH_EXCHANGE(") + X + ");\n";
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------- the instruction frame

std::string executed_cost_text(const armv4t::DecodedInsn& d, const EmitContext& ctx) {
    uint32_t X = uint32_t(armv4t::op_class(d.op));
    if (d.operand.is_register) X += d.operand.shift.by_register ? 1u : 0u;
    bool refill = ((opk::is_data_processing(d.op) && !opk::is_compare(d.op)) || opk::is_single_load(d.op)) &&
                  d.rd == 15;
    if (d.op == opk::ldm && int16_t(d.reg_list) <= 0) refill = true;
    if (opk::is_single_transfer(d.op) && d.mem_base == 15 && (d.writeback || !d.pre_index)) refill = true;
    if (refill) X += 2;
    bool seq = !armv4t::op_is_memory_or_multiply(d.op);
    return fetch_cost_text(X, d.pc, d.thumb != 0, seq, ctx);
}

bool straight_line_alu(const armv4t::DecodedInsn& d, const EmitContext& ctx) {
    if (d.undefined || d.cond == 15 || ctx.native_region) return false;
    // The BIOS's check runs the complete test at every instruction (it latches the open-bus value).
    if (d.pc < 0x4000u) return false;
    // In a RAM copy a MOV/ADD immediate is read live from the copy's bytes, in a run as one by one:
    // the run starts only while nobody wrote the copy's pages since the dispatcher checked all the
    // rest of each instruction, and a store of the run onto them sends the rest one by one.
    if (ctx.live_immediates && ctx.live_immediates->count(d.pc)) return false;
    if (d.op == opk::bl_hi) return true;
    // The CPSR read, and a write of its flags byte alone: no mode, state or interrupt mask changes.
    if (d.op == opk::mrs) return !d.use_spsr && d.rd != 15;
    if (d.op == opk::msr) return !d.use_spsr && d.psr_fields == 8;
    // A multiply; its cycles depend on an operand, at most straight_line_bound_extra more than its
    // executed cost. In the cartridge its prefetch correction follows it, which the run's test
    // keeps from being positive (see emit_straight_line_run).
    if (opk::is_multiply(d.op)) return d.rd != 15 && d.rn != 15 && d.rs != 15 && d.rm != 15;
    if (!opk::is_data_processing(d.op)) return false;
    // An ARM compare naming r15 moves the saved status into the CPSR (mode and interrupt bits).
    if (opk::is_compare(d.op)) return d.thumb || d.rd != 15;
    return d.rd != 15;
}

uint32_t straight_line_bound_extra(const armv4t::DecodedInsn& d) { return opk::is_multiply(d.op) ? 6u : 0u; }

namespace {

// A conditional data-processing instruction of a run that writes one register and no flags
// (`body` its lowering inside the run): its operands are read and its result worked out whatever
// the condition, and the condition picks between the result and the register's own value, so the
// host takes no branch on the guest's flags (which follow the guest's data and defeat prediction).
// The reads have no effects; the cost the condition picks is the one the branch would have set.
void select_conditional_result(std::string& body, const armv4t::DecodedInsn& d) {
    if (d.thumb || d.cond >= 14 || !opk::is_data_processing(d.op) || opk::is_compare(d.op) || d.set_flags ||
        d.rd == 15 || d.writes_pc)
        return;
    const std::string S = sfx(d), cp = "_cp" + S, cyc = cycle_var_name(d.pc);
    const std::string head = "    if (arm_cond_passes(0x" + lower_hex(d.cond) + "u)) {\n";
    const std::string store = "        g_cpu.R[" + dec(d.rd) + "] = _r" + S + ";\n";
    const size_t open = body.find(head);
    const size_t close = body.find(store);
    if (open == std::string::npos || close == std::string::npos || close < open ||
        body.compare(close + store.size(), 6, "    }\n") != 0)
        return;
    // Only locals are written between the test and the result's store (the guest state is only
    // read), and no call is made but the carry's read and the live immediate's reader.
    const std::string inner = body.substr(open + head.size(), close - open - head.size());
    for (size_t at = 0; at < inner.size();) {
        const size_t end = inner.find('\n', at);
        const std::string line = inner.substr(at, end - at);
        at = end + 1;
        bool local = false;
        for (const char* start : {"        _", "        uint32_t _", "        if (_", "        else if (_", "        else "})
            local = local || line.rfind(start, 0) == 0;
        if (!local || line.find("g_cpu.cpsr") != std::string::npos || line.find("++") != std::string::npos) return;
        for (size_t r = line.find("g_cpu.R["); r != std::string::npos; r = line.find("g_cpu.R[", r + 1)) {
            size_t q = line.find(']', r);
            if (q == std::string::npos) return;
            while (++q < line.size() && line[q] == ' ') {
            }
            if (q < line.size() && line[q] == '=' && (q + 1 >= line.size() || line[q + 1] != '=')) return;
        }
    }
    std::string cost_line;
    std::string rest = inner;
    const std::string cost_head = "        " + cyc + " = ";
    if (rest.rfind(cost_head, 0) == 0) {
        const size_t end = rest.find('\n');
        cost_line = "    if (" + cp + ") " + rest.substr(8, end - 8) + "\n";
        rest.erase(0, end + 1);
    }
    std::string out = "    const uint32_t " + cp + " = arm_cond_passes(0x" + lower_hex(d.cond) + "u) != 0u;\n" + cost_line;
    out += "    {\n" + rest;
    // As a mask, which the compiler keeps free of branches.
    const std::string reg = "g_cpu.R[" + dec(d.rd) + "]";
    out += "        " + reg + " ^= (" + reg + " ^ _r" + S + ") & (0u - " + cp + ");\n    }\n";
    body.replace(open, close + store.size() + 6 - open, out);
}

}  // namespace

std::string emit_straight_line_body(const armv4t::DecodedInsn& d, const EmitContext& ctx, const std::string& total) {
    std::string body = emit_insn_body(d, ctx, nullptr);
    const uint32_t next = d.pc + (d.thumb ? 2u : 4u);
    const std::string cyc = cycle_var_name(d.pc);
    const std::string frame[] = {
        "    g_cpu.R[15] = " + addr(d.pc, ctx) + ";\n",
        "    if (runtime_should_yield()) return;\n",
        "    if (g_runtime_insn_trace) runtime_insn_fp();\n",
        "    g_cpu.R[15] = " + addr(next, ctx) + ";\n",
    };
    for (const std::string& line : frame) {
        size_t p = body.find(line);
        if (p == std::string::npos) throw std::logic_error("straight-line body without its frame");
        body.erase(p, line.size());
    }
    const std::string tick = "    runtime_tick(" + cyc + ");\n";
    size_t p = body.rfind(tick);
    if (p == std::string::npos || p + tick.size() != body.size())
        throw std::logic_error("straight-line body without its closing charge");
    body.replace(p, tick.size(), "    " + total + " += " + cyc + ";\n");
    select_conditional_result(body, d);
    // The status moves of a run, inline: the CPSR itself, and for a write of the flags byte alone
    // what the runtime's write does in every mode (only bits 24-31 change).
    if (d.op == opk::mrs) {
        const std::string call = "runtime_mrs_cpsr()";
        const size_t at = body.find(call);
        if (at == std::string::npos) throw std::logic_error("CPSR read without its call");
        body.replace(at, call.size(), "g_cpu.cpsr");
    } else if (d.op == opk::msr) {
        const std::string v = "_msrv" + sfx(d), call = "runtime_msr_cpsr(" + v + ", 8u);";
        const size_t at = body.find(call);
        if (at == std::string::npos) throw std::logic_error("flags write without its call");
        body.replace(at, call.size(), "g_cpu.cpsr = (g_cpu.cpsr & 0x00FFFFFFu) | (" + v + " & 0xFF000000u);");
    }
    return body;
}

bool straight_line_branch(const armv4t::DecodedInsn& d, const EmitContext& ctx) {
    return d.op == opk::b && !d.undefined && d.cond != 15 && !ctx.native_region && d.pc >= 0x4000u;
}

namespace {

// The wait part of a direct branch's refill at its target, as the one-by-one lowering charges it.
std::string run_branch_refill_text(uint32_t target, bool thumb, const EmitContext& ctx) {
    if (!ctx.pc_base.empty()) return "runtime_refill_cycles(" + addr(target, ctx) + ", " + (thumb ? "1u)" : "0u)");
    if (target > 0x0FFFFFFFu) return {};
    const uint32_t g = target >> 24;
    if (g == 2 || (g >= 8 && g <= 14)) return wait_text(target, thumb, false) + " + " + wait_text(target, thumb, true);
    if (!thumb && (g == 5 || g == 6)) return "2u";
    return {};
}

bool run_branch_to_label(const armv4t::DecodedInsn& d, const EmitContext& ctx) {
    return d.target >= ctx.start && d.target < ctx.end && (d.target < d.pc || in_set(ctx.labels, d.target));
}

}  // namespace

std::string straight_line_branch_bound_text(const armv4t::DecodedInsn& d, const EmitContext& ctx) {
    const std::string refill = run_branch_refill_text(d.target, d.thumb != 0, ctx);
    return executed_cost_text(d, ctx) + (refill.empty() ? std::string() : " + " + refill);
}

// A direct branch closing a run (see emitter_function.cpp): both of its costs are known, so the
// run's bound covers the taken one. Taken, the run is charged with the branch and goes where the
// one-by-one branch goes (its label, with the same trace event and idle step, or out of the
// routine); not taken, its fetch joins the run's total and the run's own close follows.
std::string emit_run_branch_body(const armv4t::DecodedInsn& d, const EmitContext& ctx, const std::string& total,
                                 unsigned count) {
    const std::string I = "    ", J = "        ";
    const std::string cyc = cycle_var_name(d.pc), target = addr(d.target, ctx);
    const std::string taken = straight_line_branch_bound_text(d, ctx);
    std::string out;
    if (d.cond < 14) {
        out += I + "uint32_t " + cyc + " = " + fetch_cost_text(1, d.pc, d.thumb != 0, true, ctx) + ";\n";
        out += I + "if (arm_cond_passes(0x" + lower_hex(d.cond) + "u)) {\n";
        out += J + cyc + " = " + taken + ";\n";
    } else {
        out += I + "uint32_t " + cyc + " = " + taken + ";\n";
        out += I + "{\n";
    }
    out += J + "g_cpu.R[15] = " + target + ";\n";
    if (run_branch_to_label(d, ctx)) {
        // The trace event falls between the charges before the branch and the branch's own.
        out += J + "if (runtime_trace_enabled()) {\n";
        if (!ctx.pc_base.empty()) out += J + "    VANTOR_COPY_COLD();\n";  // a copy's rare path
        append_format(out, "%s    VANTOR_RUN_CHARGE(%s, %uu);\n", J.c_str(), total.c_str(), count - 1);
        out += J + "    runtime_trace_event(RUNTIME_TRACE_BRANCH, " + addr(d.pc, ctx) + ", " + target + ", 0u, 0u);\n";
        out += J + "    VANTOR_RUN_CHARGE(" + cyc + ", 1u);\n";
        out += J + "} else {\n";
        out += J + "    " + total + " += " + cyc + ";\n";
        append_format(out, "%s    VANTOR_RUN_CHARGE(%s, %uu);\n", J.c_str(), total.c_str(), count);
        // Back to the start of a register-only run: nothing on its fast path called out unless the
        // charge answered the host pump, so of the next pass's test only the event countdown can
        // have changed (the charge mode, the interrupt and preemption summaries, the trace are as
        // the test found them).
        const bool loops = !ctx.run_loop_bound.empty() && d.target == ctx.run_loop_head && !in_set(ctx.idle_backedges, d.pc);
        if (loops)
            append_format(out, "%s    if (VANTOR_RUN_QUIET() && VANTOR_RUN_ON(%s)) goto RF_%08X;\n", J.c_str(),
                          ctx.run_loop_bound.c_str(), d.target);
        out += J + "}\n";
        if (in_set(ctx.idle_backedges, d.pc)) {
            out += J + "runtime_idle_backedge(" + target + ");\n";
            out += J + "g_cpu.R[15] = " + target + ";\n";
        } else if (ctx.run_carries) {
            // The trace is off in a memory run (its test), so no call was made on the way here.
            out += J + "_run_on = VANTOR_RUN_QUIET();\n";
        }
        append_format(out, "%sgoto L_%08X;\n", J.c_str(), d.target);
    } else {
        out += J + total + " += " + cyc + ";\n";
        append_format(out, "%sVANTOR_RUN_CHARGE(%s, %uu);\n", J.c_str(), total.c_str(), count);
        const std::string* host = nullptr;
        if (ctx.functions && ctx.pc_base.empty()) {
            auto it = ctx.functions->find(entry_key(d.target, ctx.thumb));
            if (it != ctx.functions->end()) host = &it->second;
        }
        const std::string link = copy_link_call_text(d.target, ctx);
        if (d.target == ctx.start) out += J + "return;\n";
        else if (host) out += J + "VANTOR_TAIL_CALL(" + *host + ");\n";
        else if (!link.empty()) out += J + link + ";\n" + J + "return;\n";
        else out += J + "VANTOR_TAIL_DISPATCH(" + target + ");\n";
    }
    out += I + "}\n";
    if (d.cond < 14) out += I + total + " += " + cyc + ";\n";
    return out;
}

namespace {

// Whether `d` may write register `m` (true where unsure).
bool may_write_register(const armv4t::DecodedInsn& d, uint8_t m) {
    if (d.undefined) return true;
    if (opk::is_compare(d.op) || d.op == opk::msr || d.op == opk::b) return false;
    if (opk::is_data_processing(d.op) || d.op == opk::mrs) return d.rd == m;
    if (opk::is_single_transfer(d.op)) {
        const bool wb = (d.writeback || !d.pre_index) && d.mem_base == m;
        return wb || (opk::is_single_load(d.op) && d.rd == m);
    }
    if (d.op == opk::ldm) return (d.reg_list & (1u << m)) || (d.list_writeback && d.list_base == m);
    if (d.op == opk::stm) return d.list_writeback && d.list_base == m;
    if (opk::is_long_multiply(d.op)) return d.rd == m || d.rn == m;
    if (opk::is_multiply(d.op)) return d.rd == m;
    return true;
}

}  // namespace

bool run_computed_branch(const armv4t::DecodedInsn& d, const EmitContext& ctx,
                         const std::vector<armv4t::DecodedInsn>& before) {
    if (d.undefined || d.thumb || d.op != opk::add || d.cond != 14 || d.set_flags || d.rd != 15 || d.rn != 15 ||
        !ctx.pc_base.empty() || ctx.native_region || !d.operand.is_register)
        return false;
    const auto& sh = d.operand.shift;
    if (sh.by_register || sh.type != 0 || sh.rm >= 15) return false;
    const uint32_t region = d.pc >> 24;
    if (d.pc > 0x0DFFFFFFu || region < 8) return false;
    for (size_t i = before.size(); i-- > 0;) {
        const armv4t::DecodedInsn& w = before[i];
        if (!may_write_register(w, sh.rm)) continue;
        if (w.op != opk::and_ || w.cond != 14 || w.rd != sh.rm || w.operand.is_register) return false;
        const uint64_t last = uint64_t(d.pc) + 8u + (uint64_t(w.operand.imm) << sh.amount);
        return (last >> 24) == region;
    }
    return false;
}

std::string run_computed_branch_bound_text(const armv4t::DecodedInsn& d, const EmitContext& ctx) {
    return executed_cost_text(d, ctx) + " + " + wait_text(d.pc, false, false) + " + " + wait_text(d.pc, false, true);
}

bool run_closing_exchange(const armv4t::DecodedInsn& d, const EmitContext& ctx,
                          const std::vector<armv4t::DecodedInsn>& before) {
    if (d.undefined || d.op != opk::bx || d.cond != 14 || d.rm >= 15 || d.pc < 0x4000u || !ctx.pc_base.empty() ||
        ctx.native_region)
        return false;
    for (const auto& w : before)
        if (may_write_register(w, d.rm)) return false;
    return true;
}

std::string run_closing_exchange_bound_text(const armv4t::DecodedInsn& d, const EmitContext& ctx) {
    const std::string r = reg(d, d.rm, ctx);
    return executed_cost_text(d, ctx) + " + runtime_refill_cycles(" + r + " & ~1u, " + r + " & 1u)";
}

namespace {

// The one-by-one body of an instruction that closes a run and leaves it by `exit` (the text that
// starts its last line), with its frame left out and its charge made the run's.
std::string run_closing_body(const armv4t::DecodedInsn& d, const EmitContext& ctx, const std::string& total,
                             unsigned count, const std::string& exit) {
    std::string body = emit_insn_body(d, ctx, nullptr);
    const std::string cyc = cycle_var_name(d.pc);
    const std::string frame[] = {
        "    g_cpu.R[15] = " + addr(d.pc, ctx) + ";\n",
        "    if (runtime_should_yield()) return;\n",
        "    if (g_runtime_insn_trace) runtime_insn_fp();\n",
    };
    for (const std::string& line : frame) {
        const size_t p = body.find(line);
        if (p == std::string::npos) throw std::logic_error("run exit without its frame");
        body.erase(p, line.size());
    }
    // What follows the exit (the next pc and a charge) is never reached.
    const size_t at = body.find(exit);
    const size_t end = at == std::string::npos ? at : body.find('\n', at);
    if (end == std::string::npos) throw std::logic_error("run exit without its dispatch");
    body.resize(end + 1);
    const std::string tick = "    runtime_tick(" + cyc + ");\n";
    const size_t p = body.find(tick);
    if (p == std::string::npos) throw std::logic_error("run exit without its charge");
    char charge[96];
    std::snprintf(charge, sizeof charge, "    VANTOR_RUN_CHARGE(%s, %uu);\n", total.c_str(), count);
    body.replace(p, tick.size(), "    " + total + " += " + cyc + ";\n" + charge);
    return body;
}

}  // namespace

std::string emit_run_computed_branch_body(const armv4t::DecodedInsn& d, const EmitContext& ctx,
                                          const std::string& total, unsigned count) {
    return run_closing_body(d, ctx, total, count, "VANTOR_TAIL_DISPATCH_COMPUTED(");
}

std::string emit_run_closing_exchange_body(const armv4t::DecodedInsn& d, const EmitContext& ctx,
                                           const std::string& total, unsigned count) {
    return run_closing_body(d, ctx, total, count, "VANTOR_TAIL_DISPATCH_WITH_EXCHANGE(");
}

// A block transfer that may join a run: always executed, no R15 or user bank in its list.
bool straight_line_block(const armv4t::DecodedInsn& d, const EmitContext& ctx) {
    if (d.undefined || d.cond != 14 || ctx.native_region || d.pc < 0x4000u) return false;
    return (d.op == opk::ldm || d.op == opk::stm) && d.reg_list != 0 && !(d.reg_list & 0x8000u) && !d.user_bank &&
           d.list_base != 15;
}

// A block transfer of a memory run: its words move straight between the registers and one
// work-RAM array, with the costs, execution context and write counts of the one-by-one block
// path (one nonsequential access, then sequential ones, then in a cartridge run the prefetch
// correction). Where its words do not lie in one array, or their cost would
// use up the run's slack, the run's charges so far are made and the instruction runs again on the
// one-by-one path from `bail` (nothing of it has run yet).
std::string emit_run_block_body(const armv4t::DecodedInsn& d, const EmitContext& ctx, const std::string& total,
                                unsigned index, const std::string& bail, std::string& context) {
    const std::string I = "    ";
    const std::string S = sfx(d);
    const std::string b = "_b" + S, lo = "_lo" + S, fb = "_fb" + S, ba = "_ba" + S, hp = "_hp" + S,
                      cyc = cycle_var_name(d.pc);
    const uint16_t list = d.reg_list;
    unsigned n = 0;
    for (unsigned i = 0; i < 16; ++i) n += (list >> i) & 1u;
    std::string out;
    out += I + "uint32_t " + cyc + " = " + executed_cost_text(d, ctx) + ";\n";
    out += I + "uint32_t " + b + " = g_cpu.R[" + dec(d.list_base) + "];\n";
    if (d.increment) out += I + "uint32_t " + lo + " = " + b + (d.before ? " + 4u" : "") + ";\n";
    else out += I + "uint32_t " + lo + " = " + b + " - " + dec(4 * (d.before ? n : n - 1)) + "u;\n";
    out += I + "uint32_t " + fb + " = " + b + (d.increment ? " + " : " - ") + dec(4 * n) + "u;\n";
    out += I + (d.load ? "const uint8_t* " : "uint8_t* ") + hp + " = " +
           (d.load ? "VANTOR_BLOCK_READ_SLOT(" : "VANTOR_BLOCK_WRITE_SLOT(") + lo + " & ~3u, " + dec(4 * n) + "u);\n";
    out += I + "uint32_t " + ba + " = " + hp + " ? runtime_mem_cycles(" + lo + " & ~3u, 4u, 0u) + " + dec(n - 1) +
           "u * runtime_mem_cycles(" + lo + " & ~3u, 4u, 1u) : 0u;\n";
    out += I + "if (!" + hp + " || (_slack -= (int64_t)" + ba + ") <= 0) {\n";
    if (!ctx.pc_base.empty()) out += "        VANTOR_COPY_COLD();\n";  // a copy's rare path (see emit_ram_preamble)
    if (!context.empty()) out += "        " + context;
    if (index) append_format(out, "        VANTOR_RUN_CHARGE(%s, %uu);\n", total.c_str(), index);
    out += "        g_cpu.R[15] = " + addr(d.pc, ctx) + ";\n        goto " + bail + ";\n    }\n";
    out += I + cyc + " += " + ba + ";\n";
    out += prefetch_adjust_text(d, d.load ? ba + " + 1u" : ba, lo, I, ctx);
    if (d.load) context = "VANTOR_RUN_READ_CONTEXT(" + addr(d.pc, ctx) + ", " + (d.thumb ? "1u" : "0u") + ");\n";
    out += block_words_text(d, list, hp, lo, fb, I, ctx.run_code_write);
    if (d.list_writeback && !(d.load && (list & (1u << d.list_base))))
        out += I + "g_cpu.R[" + dec(d.list_base) + "] = " + fb + ";\n";
    out += I + total + " += " + cyc + ";\n";
    return out;
}

bool straight_line_memory(const armv4t::DecodedInsn& d, const EmitContext& ctx) {
    if (d.undefined || d.cond != 14 || ctx.native_region || d.pc < 0x4000u) return false;
    if (d.op == opk::ldm || d.op == opk::stm) return straight_line_block(d, ctx);
    if (!opk::is_single_transfer(d.op) || d.rd == 15 || d.writes_pc) return false;
    return true;
}

// A load or store of a memory run (see emitter_function.cpp). The access takes the inline bus
// path only: where the bus would take its complete path (another region, a watch, a hook), or
// where the access's cost would use up the run's slack, the run's charges so far are made and
// the instruction runs again on the one-by-one path from `bail` (nothing of it has run yet). A
// cartridge instruction's prefetch correction comes after that test, as the one-by-one path takes
// it, so a bail leaves the buffer's head unmoved.
std::string emit_run_memory_body(const armv4t::DecodedInsn& d, const EmitContext& ctx, const std::string& total,
                                 unsigned index, const std::string& bail, std::string& context) {
    const std::string I = "    ";
    const std::string S = sfx(d);
    const std::string ea = "_ea" + S, post = "_post" + S, mc = "_mc" + S, v = "_v" + S, p = "_p" + S,
                      cyc = cycle_var_name(d.pc);
    std::string out;
    out += I + "uint32_t " + cyc + " = " + executed_cost_text(d, ctx) + ";\n";
    emit_transfer_address(out, d, ctx, I);
    const bool load = opk::is_single_load(d.op);
    std::string slot_addr = ea, slot_size;
    switch (d.op) {
    case opk::ldr: case opk::str: slot_addr = ea + " & ~3u"; slot_size = "4u"; break;
    case opk::ldrh: case opk::strh: slot_addr = ea + " & ~1u"; slot_size = "2u"; break;
    case opk::ldrsh: slot_size = "((" + ea + " & 1u) ? 1u : 2u)"; break;
    default: slot_size = "1u"; break;
    }
    const uint32_t size = (d.op == opk::ldr || d.op == opk::str) ? 4u : (d.op == opk::ldrb || d.op == opk::strb || d.op == opk::ldrsb) ? 1u : 2u;
    // A work-RAM copy's runs take the copy forms (see emit_ram_preamble).
    const std::string form = ctx.pc_base.empty() ? "VANTOR_RUN_" : "VANTOR_COPY_";
    if (load)
        out += I + "const uint8_t* " + p + " = " + form + "READ_SLOT(" + slot_addr + ", " + slot_size + ");\n";
    else
        out += I + "uint8_t* " + p + " = " + form + "WRITE_SLOT(" + slot_addr + ", " + slot_size + ");\n";
    out += I + "uint32_t " + mc + " = VANTOR_RUN_MEM_CYCLES(" + ea + ", " + dec(size) + "u);\n";
    out += I + "if (!" + p + " || (_slack -= (int64_t)" + mc + ") <= 0) {\n";
    if (!ctx.pc_base.empty()) out += "        VANTOR_COPY_COLD();\n";  // a copy's rare path (see emit_ram_preamble)
    if (!context.empty()) out += "        " + context;
    if (index) append_format(out, "        VANTOR_RUN_CHARGE(%s, %uu);\n", total.c_str(), index);
    out += "        g_cpu.R[15] = " + addr(d.pc, ctx) + ";\n        goto " + bail + ";\n    }\n";
    out += I + cyc + " += " + mc + ";\n";
    out += prefetch_adjust_text(d, load ? mc + " + 1u" : mc, ea, I, ctx);
    const bool wb = d.writeback || !d.pre_index;
    const std::string wb_value = d.pre_index ? ea : post;
    if (load) {
        context = "VANTOR_RUN_READ_CONTEXT(" + addr(d.pc, ctx) + ", " + (d.thumb ? "1u" : "0u") + ");\n";
        const std::string w32 = "((uint32_t)" + p + "[0] | ((uint32_t)" + p + "[1] << 8) | ((uint32_t)" + p +
                                "[2] << 16) | ((uint32_t)" + p + "[3] << 24))";
        const std::string w16 = "((uint32_t)" + p + "[0] | ((uint32_t)" + p + "[1] << 8))";
        switch (d.op) {
        case opk::ldr:
            out += I + "uint32_t " + v + ";\n";
            out += I + "{ uint32_t _w = " + w32 + "; uint32_t _rot = (" + ea + " & 3u) * 8u; " + v +
                   " = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }\n";
            break;
        case opk::ldrb: out += I + "uint32_t " + v + " = " + p + "[0];\n"; break;
        case opk::ldrh:
            out += I + "uint32_t " + v + ";\n";
            out += I + "{ uint32_t _h = " + w16 + "; if (" + ea + " & 1u) " + v + " = ((_h >> 8) | (_h << 24)); else " + v +
                   " = _h; }\n";
            break;
        case opk::ldrsb: out += I + "uint32_t " + v + " = (uint32_t)(int32_t)(int8_t)" + p + "[0];\n"; break;
        default:
            out += I + "uint32_t " + v + " = (" + ea + " & 1u) ? (uint32_t)(int32_t)(int8_t)" + p +
                   "[0] : (uint32_t)(int32_t)(int16_t)" + w16 + ";\n";
            break;
        }
        if (wb)
            out += I + "if (" + dec(d.mem_base) + "u != " + dec(d.rd) + "u) g_cpu.R[" + dec(d.mem_base) + "] = " +
                   wb_value + ";\n";
        out += I + "g_cpu.R[" + dec(d.rd) + "] = " + v + ";\n";
    } else {
        // The register is read once before the bytes are written (a byte store may alias anything,
        // so each byte would read it again).
        const std::string Sv = "_sv" + S;
        out += I + "const uint32_t " + Sv + " = g_cpu.R[" + dec(d.rd) + "];\n";
        out += I + p + "[0] = (uint8_t)" + Sv + ";\n";
        if (size >= 2) out += I + p + "[1] = (uint8_t)(" + Sv + " >> 8);\n";
        if (size == 4) out += I + p + "[2] = (uint8_t)(" + Sv + " >> 16);\n" + I + p + "[3] = (uint8_t)(" + Sv + " >> 24);\n";
        out += I + note_write_text(slot_addr, size, ctx.run_code_write);
        if (wb) out += I + "g_cpu.R[" + dec(d.mem_base) + "] = " + wb_value + ";\n";
    }
    out += I + total + " += " + cyc + ";\n";
    return out;
}


std::string emit_insn_body(const armv4t::DecodedInsn& d, const EmitContext& ctx, bool* unlowered) {
    const uint32_t next = d.pc + (d.thumb ? 2u : 4u);
    bool forced_ram = false;
    if (ctx.live_arm_immediate) {
        bool ok = !ctx.pc_base.empty() && !d.thumb && !d.undefined && d.cond == 14 && !d.set_flags && d.rd <= 14 &&
                  !d.operand.is_register && (d.op == opk::mov || (d.op == opk::add && d.rn <= 14));
        if (!ok) throw std::invalid_argument("live ARM immediate requires a guarded AL non-S MOV/ADD without PC operands");
        forced_ram = true;
    }
    if (!ctx.pc_base.empty() || forced_ram) {
        uint32_t region = d.pc >> 24;
        bool canonical = region == 2 || region == 3 || (region >= 8 && region <= 0x0D);
        if (!canonical || region != (ctx.start >> 24))
            throw std::invalid_argument("runtime PC base requires canonical RAM/cartridge IR");
    }
    if (unlowered) *unlowered = false;
    std::string out;
    if (d.undefined) {
        out += "    /* undefined instruction at 0x" + lower_hex(d.pc) + " */\n";
        out += "    runtime_unimplemented_op(\"undefined\", " + addr(d.pc, ctx) + ");\n";
        out += "    return;\n";
        return out;
    }
    if (d.cond == 15) {
        out += "    /* cond NV: never executes */\n";
        out += "    g_cpu.R[15] = " + addr(d.pc, ctx) + ";\n";
        out += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
        out += "    g_cpu.R[15] = " + addr(next, ctx) + ";\n";
        out += "    runtime_tick(" + fetch_cost_text(1, d.pc, d.thumb != 0, true, ctx) + ");\n";
        return out;
    }
    out += "    g_cpu.R[15] = " + addr(d.pc, ctx) + ";\n";
    out += "    if (runtime_should_yield()) return;\n";
    out += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
    std::string C;
    if (d.op != opk::swi) C = executed_cost_text(d, ctx);
    const std::string cyc = cycle_var_name(d.pc);
    std::string V = (d.cond == 14 && !C.empty()) ? C : fetch_cost_text(1, d.pc, d.thumb != 0, true, ctx);
    out += "    uint32_t " + cyc + " = " + V + ";\n";
    std::string I = "    ";
    bool conditional = d.cond < 14;
    if (conditional) {
        out += "    if (arm_cond_passes(0x" + lower_hex(d.cond) + "u)) {\n";
        I = "        ";
        if (!C.empty()) out += I + cyc + " = " + C + ";\n";
    }
    bool lowered = true;
    if (opk::is_data_processing(d.op)) {
        lowered = emit_data_processing(out, d, ctx, I);
    } else if (d.op == opk::b || d.op == opk::bl || d.op == opk::bx || d.op == opk::bl_hi || d.op == opk::bl_lo) {
        lowered = emit_branch(out, d, ctx, I);
    } else if (opk::is_single_transfer(d.op)) {
        lowered = emit_load_store(out, d, ctx, I);
    } else if (d.op == opk::ldm || d.op == opk::stm) {
        emit_block_transfer(out, d, ctx, I);
    } else if (d.op == opk::swp || d.op == opk::swpb) {
        const std::string S = sfx(d);
        std::string a = "_a" + S, o = "_o" + S, at = addr(d.pc, ctx);
        std::string rm = dec(d.rm);
        out += I + "uint32_t " + a + " = g_cpu.R[" + dec(d.rn) + "];\n";
        if (d.op == opk::swp) {
            out += swap_access_cost_text(a, 4, d, I, ctx);
            out += I + "uint32_t " + o + " = bus_read_u32(" + a + " & ~3u);\n";
            out += I + "{ uint32_t _rot = (" + a + " & 3u) * 8u; " + "if (_rot) " + o + " = (" + o + " >> _rot) | (" + o +
                   " << (32u - _rot)); }\n";
            out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + at + ", " + a +
                   " & ~3u, g_cpu.R[" + rm + "], 4u);\n";
            out += I + "bus_write_u32(" + a + " & ~3u, g_cpu.R[" + rm + "]);\n";
        } else {
            out += swap_access_cost_text(a, 1, d, I, ctx);
            out += I + "uint8_t " + o + " = bus_read_u8(" + a + ");\n";
            out += I + "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + at + ", " + a +
                   ", (uint32_t)(g_cpu.R[" + rm + "] & 0xFFu), 1u);\n";
            out += I + "bus_write_u8(" + a + ", (uint8_t)(g_cpu.R[" + rm + "] & 0xFFu));\n";
        }
        out += I + "g_cpu.R[" + dec(d.rd) + "] = " + o + ";\n";
    } else if (opk::is_multiply(d.op)) {
        lowered = emit_multiply(out, d, ctx, I);
    } else if (d.op == opk::swi) {
        out += I + "g_cpu.R[15] = " + addr(next, ctx) + ";\n";
        out += I + "VANTOR_TAIL_SWI(" + hex_literal_text(d.aux_imm) + ");\n";
    } else if (d.op == opk::mrs) {
        out += I + "g_cpu.R[" + dec(d.rd) + "] = " + (d.use_spsr ? "runtime_mrs_spsr" : "runtime_mrs_cpsr") + "();\n";
    } else if (d.op == opk::msr) {
        std::string T = "_msrv" + sfx(d);
        out += I + "uint32_t " + T + ";\n";
        if (d.operand.is_register) out += I + T + " = g_cpu.R[" + dec(d.operand.shift.rm) + "];\n";
        else out += I + T + " = " + hex_literal_text(d.operand.imm) + ";\n";
        out += I + (d.use_spsr ? "runtime_msr_spsr" : "runtime_msr_cpsr") + "(" + T + ", " + dec(d.psr_fields) + "u);\n";
    } else {
        lowered = false;
    }
    if (!lowered) {
        out += I + "runtime_unimplemented_op(\"" + armv4t::op_name(d.op) + "\", " + addr(d.pc, ctx) + ");\n";
        out += I + "return;\n";
        if (unlowered) *unlowered = true;
    }
    if (conditional) out += "    }\n";
    out += "    g_cpu.R[15] = " + addr(next, ctx) + ";\n";
    out += "    runtime_tick(" + cyc + ");\n";
    return out;
}

namespace {

const std::unordered_map<std::string, std::string>& region_rename_table() {
    static const std::unordered_map<std::string, std::string> table = {
        {"g_runtime_waits", "_region.waits"},
        {"g_runtime_insn_trace", "_region.insn_trace"},
        {"arm_cond_passes", "_region.cpu.arm_cond_passes"},
        {"arm_shift_lsl", "_region.cpu.arm_shift_lsl"},
        {"arm_shift_lsr", "_region.cpu.arm_shift_lsr"},
        {"arm_shift_asr", "_region.cpu.arm_shift_asr"},
        {"arm_shift_ror", "_region.cpu.arm_shift_ror"},
        {"arm_set_nz", "_region.cpu.arm_set_nz"},
        {"arm_set_nzc_logic", "_region.cpu.arm_set_nzc_logic"},
        {"arm_set_nzcv_add", "_region.cpu.arm_set_nzcv_add"},
        {"arm_set_nzcv_adc", "_region.cpu.arm_set_nzcv_adc"},
        {"arm_set_nzcv_sub", "_region.cpu.arm_set_nzcv_sub"},
        {"arm_set_nzcv_sbc", "_region.cpu.arm_set_nzcv_sbc"},
        {"cpsr_n", "_region.cpu.cpsr_n"},
        {"cpsr_z", "_region.cpu.cpsr_z"},
        {"cpsr_c", "_region.cpu.cpsr_c"},
        {"cpsr_v", "_region.cpu.cpsr_v"},
        {"bus_read_u8", "_region.bus_read_u8"},
        {"bus_read_u16", "_region.bus_read_u16"},
        {"bus_read_u32", "_region.bus_read_u32"},
        {"bus_write_u8", "_region.bus_write_u8"},
        {"bus_write_u16", "_region.bus_write_u16"},
        {"bus_write_u32", "_region.bus_write_u32"},
        {"runtime_should_yield", "_region.runtime_should_yield"},
        {"runtime_tick", "_region.runtime_tick"},
        {"runtime_trace_enabled", "_region.runtime_trace_enabled"},
        {"runtime_insn_fp", "_region.runtime_insn_fp"},
        {"runtime_mem_cycles", "_region.runtime_mem_cycles"},
        {"runtime_prefetch_adjust", "_region.runtime_prefetch_adjust"},
    };
    return table;
}

bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void remove_all(std::string& s, const std::string& what) {
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p)) s.erase(p, what.size());
}

}  // namespace

std::string emit_instruction(const armv4t::DecodedInsn& d, const EmitContext& ctx, bool* unlowered) {
    if (!ctx.native_region) return emit_insn_body(d, ctx, unlowered);
    bool ok = !d.undefined && !d.is_branch && !d.writes_pc && (opk::is_data_processing(d.op) || opk::is_single_transfer(d.op));
    if (ok && !opk::is_compare(d.op) && d.rd == 15) ok = false;
    if (!ctx.pc_base.empty() || ctx.live_arm_immediate) ok = false;
    if (ctx.live_immediates && ctx.live_immediates->count(d.pc)) ok = false;
    if (!ok) throw std::invalid_argument("Unsupported bounded native-region instruction");
    bool local = false;
    std::string body = emit_insn_body(d, ctx, &local);
    if (local) throw std::invalid_argument("Native-region instruction shape has no lowering");
    if (unlowered) *unlowered = false;
    remove_all(body, "    if (runtime_should_yield()) return;\n");
    remove_all(body, "    if (g_runtime_insn_trace) runtime_insn_fp();\n");
    const std::string trace = "if (runtime_trace_enabled()) runtime_trace_event(";
    for (size_t p = body.find(trace); p != std::string::npos; p = body.find(trace, p)) {
        size_t nl = body.find('\n', p);
        body.erase(p, nl == std::string::npos ? std::string::npos : nl - p + 1);
    }
    const auto& table = region_rename_table();
    std::string out;
    out.reserve(body.size() + 256);
    for (size_t i = 0; i < body.size();) {
        if (token_char(body[i])) {
            size_t j = i;
            while (j < body.size() && token_char(body[j])) ++j;
            std::string tok = body.substr(i, j - i);
            auto it = table.find(tok);
            out += it == table.end() ? tok : it->second;
            i = j;
        } else {
            out += body[i++];
        }
    }
    return out;
}

NativeRegionLowering emit_native_region(const std::vector<armv4t::DecodedInsn>& insns, const EmitContext& ctx) {
    NativeRegionLowering r;
    r.count = insns.size();
    for (const auto& d : insns) {
        bool u = false;
        r.text += emit_instruction(d, ctx, &u);
        if (u) r.unlowered = true;
    }
    return r;
}

}  // namespace vantor::translator
