// Text helpers of the C emitter: addresses, registers, temporaries and cycle-cost expressions.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "armv4t/translator/emitter.h"

namespace vantor::translator {

// Returns 0 on success; a negative vsnprintf result is passed back and leaves text unchanged.
int append_format(std::string& text, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return n;
    if (n < int(sizeof buffer)) {
        text.append(buffer, size_t(n));
        return 0;
    }
    // Reached at 512 characters or more, since n excludes the terminator. The first vsnprintf
    // consumed the argument list, so it must be restarted before formatting again.
    std::vector<char> big(size_t(n) + 1);
    va_start(args, format);
    int m = std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    if (m < 0) return m;
    text.append(big.data(), size_t(m));
    return 0;
}

std::string hex_literal_text(uint32_t value) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08Xu", value);
    return b;
}

std::string addr_suffix_text(uint32_t address) {
    char b[16];
    std::snprintf(b, sizeof b, "_%08X", address);
    return b;
}

std::string cycle_var_name(uint32_t address) { return "_cyc" + addr_suffix_text(address); }

// With a pc_base, the address becomes an offset from ctx.start, so the emitted code follows the
// run-time base: start 0x08000000 and address 0x08000010 give base + 0x00000010u.
std::string address_text(uint32_t address, const EmitContext& ctx) {
    if (ctx.pc_base.empty()) return hex_literal_text(address);
    return "(" + ctx.pc_base + " + " + hex_literal_text(address - ctx.start) + ")";
}

std::string register_text(uint8_t reg, uint32_t insn_address, bool thumb, const EmitContext& ctx) {
    // Reading R15 yields the instruction address plus 8 in ARM state or 4 in Thumb, so it is
    // emitted as an address instead of a register access.
    if (reg == 15) return address_text(insn_address + (thumb ? 4u : 8u), ctx);
    return "g_cpu.R[" + std::to_string(unsigned(reg)) + "]";
}

// Regions 2 and 8 to 14 defer to the run-time wait table; the rest fold to constants. A sequential
// 16-bit access at 0x08000100 yields the s16[8] entry.
std::string wait_text(uint32_t address, bool access16, bool sequential) {
    if (address > 0x0FFFFFFFu) return "0u";
    uint32_t region = address >> 24;
    if (region == 2 || (region >= 8 && region <= 14)) {
        char b[64];
        std::snprintf(b, sizeof b, "(uint32_t)g_runtime_waits.%c%s[%u]", sequential ? 's' : 'n',
                      access16 ? "16" : "32", region);
        return b;
    }
    if (!access16 && (region == 5 || region == 6)) return "1u";
    return "0u";
}

std::string fetch_cost_text(uint32_t internal, uint32_t insn_address, bool thumb, bool sequential,
                            const EmitContext& ctx) {
    std::string w;
    if (!ctx.pc_base.empty()) {
        // The region depends on the run-time base here, so the emitted code computes the index
        // itself, masked to 0 to 15.
        w = std::string("(uint32_t)g_runtime_waits.") + (sequential ? 's' : 'n') + (thumb ? "16[" : "32[") +
            "(" + ctx.pc_base + " >> 24) & 15u]";
    } else {
        w = wait_text(insn_address, thumb, sequential);
    }
    if (w == "0u") return std::to_string(internal) + "u";
    // Only digits followed by u are folded: internal 1 with wait "1u" gives "2u". A table lookup
    // stays an unparenthesized sum, so take care when embedding it in a larger expression.
    bool numeric = w.size() >= 2 && w.back() == 'u';
    for (size_t i = 0; numeric && i + 1 < w.size(); ++i)
        if (w[i] < '0' || w[i] > '9') numeric = false;
    if (numeric) return std::to_string(internal + std::stoul(w.substr(0, w.size() - 1))) + "u";
    return std::to_string(internal) + "u + " + w;
}

std::string prefetch_adjust_text(const armv4t::DecodedInsn& insn, const std::string& cycles,
                                 const std::string& data_address, const std::string& indent,
                                 const EmitContext& ctx) {
    uint32_t region = insn.pc >> 24;
    // Empty text outside regions 8 to 13 lets callers append the result unconditionally.
    if (insn.pc > 0x0FFFFFFFu || region < 8 || region > 13) return {};
    return indent + cycle_var_name(insn.pc) + " += runtime_prefetch_adjust(" + cycles + ", " + data_address +
           ", " + address_text(insn.pc, ctx) + ", " + (insn.thumb ? "1u" : "0u") + ");\n";
}

std::string swap_access_cost_text(const std::string& address_temp, uint32_t size,
                                  const armv4t::DecodedInsn& insn, const std::string& indent,
                                  const EmitContext& ctx) {
    std::string name = "_sa" + addr_suffix_text(insn.pc);
    // Word swaps are costed at the aligned address, 0x03000002 as 0x03000000. The cost is computed
    // once, then counted twice, for the read and the write.
    std::string out = indent + "uint32_t " + name + " = runtime_mem_cycles(" + address_temp +
                      (size == 4 ? " & ~3u" : "") + ", " + std::to_string(size) + "u, 0u);\n";
    out += indent + cycle_var_name(insn.pc) + " += 2u * " + name + ";\n";
    out += prefetch_adjust_text(insn, name + " + 1u", address_temp, indent, ctx);
    out += prefetch_adjust_text(insn, name, address_temp, indent, ctx);
    return out;
}

std::string refill_cost_text(uint32_t insn_address, const std::string& target, const std::string& thumb_flag,
                             const std::string& indent) {
    // The cycle variable must already be declared in the emitted scope, as this only adds to it.
    return indent + cycle_var_name(insn_address) + " += runtime_refill_cycles(" + target + ", " + thumb_flag +
           ");\n";
}

std::string stored_pc_text(uint32_t insn_address, bool thumb, const EmitContext& ctx) {
    if (!thumb) return address_text(insn_address + 12, ctx);
    if (!ctx.pc_base.empty()) return "((" + address_text(insn_address + 4, ctx) + " & ~2u) + 4u)";
    // For Thumb at 0x08000102, adding 4 gives 0x08000106, clearing bit 1 gives 0x08000104, and the
    // result is 0x08000108.
    return hex_literal_text(((insn_address + 4) & ~2u) + 4);
}

}  // namespace vantor::translator
