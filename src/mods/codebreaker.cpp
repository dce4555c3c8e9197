/*
 * Turns text lines of cheat codes into a list of small memory operations and runs that list
 * against a caller's bus. Compilation parses each line, uses the top four bits of the first word
 * as the code type and checks alignment and work RAM range. Execution does no address checks of
 * its own and depends on compilation for them. A conditional governs the single operation after
 * it, which is why the compiler rejects a list that ends in one. The text helpers keep no state,
 * and a failed compile leaves the caller's list unchanged.
 */
#include "mods/codebreaker.h"

namespace {

// Operation kinds.
enum : uint8_t {
    kWrite8 = 0,
    kWrite16 = 1,
    kOr16 = 2,
    kAnd16 = 3,
    kAdd16 = 4,
    kSlide = 5,
    kBlock = 6,
    // The conditionals have to stay together from here to kIfNoBit, because codebreaker_compile
    // recognises them by that range.
    kIfEqual = 7,
    kIfNotEqual = 8,
    kIfGreater = 9,
    kIfLess = 10,
    kIfAnyBit = 11,
    kIfNoBit = 12,
};

constexpr uint32_t kEwramStart = 0x02000000, kEwramEnd = 0x02040000;  // end exclusive
constexpr uint32_t kIwramStart = 0x03000000, kIwramEnd = 0x03008000;
constexpr uint32_t kKeyInput = 0x04000130;

// End (exclusive) of the work RAM region holding `a`, or 0.
uint64_t region_end(uint32_t a) {
    if (a >= kEwramStart && a < kEwramEnd) return kEwramEnd;
    if (a >= kIwramStart && a < kIwramEnd) return kIwramEnd;
    return 0;
}
bool halfword_ok(uint32_t a) {
    const uint64_t end = region_end(a);
    // Both bytes must lie inside: 0x0203FFFE passes, as adding 2 gives exactly the exclusive end
    // 0x02040000.
    return (a & 1) == 0 && end && uint64_t{a} + 2 <= end;
}
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr const char* kExpected = "expected \"XXXXXXXX YYYY\" hex words";

}  // namespace

// The blanks between the two groups may be missing, so "820000001234" parses like "82000000 1234".
// The outputs are written on success alone, and either may be null.
bool codebreaker_parse_line(const char* text, size_t length, uint32_t* code, uint16_t* value) {
    if (!text) return false;
    size_t i = 0;
    auto blanks = [&]() {
        while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    // Moves the shared position i forward as it reads. Eight digits of four bits fill the 32-bit
    // result exactly.
    auto digits = [&](int n, uint32_t& v) {
        v = 0;
        for (int k = 0; k < n; ++k, ++i) {
            if (i >= length) return false;
            const int d = hex_digit(text[i]);
            if (d < 0) return false;
            v = v << 4 | static_cast<uint32_t>(d);
        }
        return true;
    };
    uint32_t c = 0, v = 0;
    blanks();
    if (!digits(8, c)) return false;
    blanks();
    if (!digits(4, v)) return false;
    blanks();
    // Anything left after the trailing blanks, such as a ninth or fifth digit or a note, makes the
    // line invalid.
    if (i != length) return false;
    if (code) *code = c;
    if (value) *value = static_cast<uint16_t>(v);
    return true;
}

void codebreaker_error(std::string* error, size_t line_index, const std::string& message) {
    if (error) *error = "CodeBreaker line " + std::to_string(line_index + 1) + ": " + message;
}

bool codebreaker_compile(const std::vector<std::string>& lines, std::vector<CheatOp>* out, std::string* error) {
    if (lines.empty()) {
        codebreaker_error(error, 0, "no codes");
        return false;
    }
    std::vector<CheatOp> ops;
    auto fail = [&](size_t line, const char* message) {
        codebreaker_error(error, line, message);
        return false;
    };
    auto parse = [&](size_t i, uint32_t& w, uint16_t& v) {
        return codebreaker_parse_line(lines[i].data(), lines[i].size(), &w, &v);
    };
    size_t i = 0;
    while (i < lines.size()) {
        uint32_t w = 0;
        uint16_t v = 0;
        if (!parse(i, w, v)) return fail(i, kExpected);
        // 82001234 splits into type 8 and address 0x02001234.
        const uint32_t a = w & 0x0FFFFFFF;
        const uint32_t type = w >> 28;
        CheatOp op;
        op.address = a;
        switch (type) {
        case 0x0:
        // These types give no operation, so a conditional placed before such a line governs the
        // next line that does give one.
        case 0x1: ++i; continue;
        case 0x3:
            // A byte write has no alignment rule, so being inside a region is enough.
            if (!region_end(a)) return fail(i, "address is outside EWRAM/IWRAM");
            op.kind = kWrite8;
            op.value = v & 0xFF;
            break;
        case 0x2:
        case 0x6:
        case 0x7:
        case 0x8:
        case 0xA:
        case 0xB:
        case 0xC:
        case 0xE:
        case 0xF: {
            if (!halfword_ok(a)) return fail(i, "address is outside EWRAM/IWRAM or misaligned");
            // Indexed by code type. The zeros belong to types handled in other cases and are not
            // read here.
            static constexpr uint8_t kKinds[16] = {0, 0, kOr16, 0, 0, 0, kAnd16, kIfEqual,
                                                   kWrite16, 0, kIfNotEqual, kIfGreater, kIfLess, 0, kAdd16, kIfAnyBit};
            op.kind = kKinds[type];
            op.value = v;
            break;
        }
        case 0x9: return fail(i, "encrypted CodeBreaker codes are not supported; use the decrypted codes");
        case 0xD:
            if (w != 0xD0000020) return fail(i, "only the D0000020 button conditional is supported");
            // A pressed button reads as 0 in the key register, so the test passes while all
            // buttons in the mask are held. Mask 0003 needs both A and B.
            op.kind = kIfNoBit;
            op.address = kKeyInput;
            op.value = v;
            break;
        case 0x4: {
            if (i + 1 >= lines.size()) return fail(i, "slide code is missing its continuation line");
            uint32_t w2 = 0;
            uint16_t v2 = 0;
            if (!parse(i + 1, w2, v2)) return fail(i + 1, kExpected);
            op.kind = kSlide;
            op.value = v;
            // The second line holds the value step, the count and the address step. "42000000
            // 1000" with "00010004 0002" writes 1000, 1001, 1002 and 1003 to 0x02000000, 02, 04
            // and 06.
            op.count = w2 & 0xFFFF;
            op.value_step = w2 >> 16;
            op.address_step = v2;
            // With fewer than two writes the step is not used to reach a checked address, so an
            // odd one is allowed.
            if (op.count >= 2 && (op.address_step & 1)) return fail(i + 1, "slide address step must be even");
            if (!halfword_ok(a)) return fail(i, "address is outside EWRAM/IWRAM or misaligned");
            // 64-bit sum: a large count times a large step must not wrap back into the region.
            if (op.count >= 2 &&
                uint64_t{a} + uint64_t{op.count - 1} * op.address_step + 2 > region_end(a))
                return fail(i, "slide leaves its EWRAM/IWRAM region");
            ops.push_back(std::move(op));
            i += 2;
            continue;
        }
        case 0x5: {
            const uint32_t n = v;
            if (n == 0) return fail(i, "fill list has no halfwords");
            const uint64_t end = region_end(a);
            if ((a & 1) || !end || uint64_t{a} + 2ull * n > end)
                return fail(i, "fill list leaves its EWRAM/IWRAM region or is misaligned");
            op.kind = kBlock;
            op.value = n;
            size_t j = i + 1;
            // Each data line carries three halfwords, so n = 4 takes two lines and ignores the
            // last four bytes of the second.
            while (op.block.size() < n) {
                if (j >= lines.size()) return fail(i, "fill list is missing data lines");
                uint32_t dw = 0;
                uint16_t dv = 0;
                if (!parse(j, dw, dv)) return fail(j, kExpected);
                // Bytes are paired low first: "01020304 0506" gives 0201, 0403 and 0605, which a
                // little-endian write puts in memory as 01 02 03 04 05 06.
                const uint8_t b[6] = {static_cast<uint8_t>(dw >> 24), static_cast<uint8_t>(dw >> 16),
                                      static_cast<uint8_t>(dw >> 8),  static_cast<uint8_t>(dw),
                                      static_cast<uint8_t>(dv >> 8),  static_cast<uint8_t>(dv)};
                for (int k = 0; k < 3 && op.block.size() < n; ++k)
                    op.block.push_back(static_cast<uint16_t>(b[2 * k] | b[2 * k + 1] << 8));
                ++j;
            }
            ops.push_back(std::move(op));
            // Continues after the data lines, which would otherwise be parsed as codes.
            i = j;
            continue;
        }
        default: return fail(i, kExpected);  // no other type exists; kept for completeness
        }
        ops.push_back(std::move(op));
        ++i;
    }
    if (ops.empty()) return fail(lines.size() - 1, "no code has an effect");
    if (ops.back().kind >= kIfEqual && ops.back().kind <= kIfNoBit)
        return fail(lines.size() - 1, "conditional is not followed by a code");
    // The caller's list is replaced here, after the last check that can fail.
    if (out) *out = std::move(ops);
    return true;
}

void codebreaker_execute(const std::vector<CheatOp>& ops, const CheatBusOps& bus) {
    for (size_t i = 0; i < ops.size(); ++i) {
        const CheatOp& op = ops[i];
        bool pass = true;
        switch (op.kind) {
        case kWrite8: bus.write8(bus.context, op.address, static_cast<uint8_t>(op.value)); break;
        case kWrite16: bus.write16(bus.context, op.address, static_cast<uint16_t>(op.value)); break;
        case kOr16:
            bus.write16(bus.context, op.address, static_cast<uint16_t>(bus.read16(bus.context, op.address) | op.value));
            break;
        case kAnd16:
            bus.write16(bus.context, op.address, static_cast<uint16_t>(bus.read16(bus.context, op.address) & op.value));
            break;
        case kAdd16:
            // The cast keeps the low 16 bits, so FFFF plus 2 stores 0001.
            bus.write16(bus.context, op.address, static_cast<uint16_t>(bus.read16(bus.context, op.address) + op.value));
            break;
        case kSlide: {
            uint32_t a = op.address, v = op.value;
            for (uint32_t k = 0; k < op.count; ++k) {
                // The running value is wider than the write, so it wraps per halfword: FFFF with
                // step 1 is followed by 0000.
                bus.write16(bus.context, a, static_cast<uint16_t>(v));
                a += op.address_step;
                v += op.value_step;
            }
            break;
        }
        case kBlock:
            for (size_t k = 0; k < op.block.size(); ++k)
                bus.write16(bus.context, op.address + static_cast<uint32_t>(2 * k), op.block[k]);
            break;
        case kIfEqual: pass = bus.read16(bus.context, op.address) == op.value; break;
        case kIfNotEqual: pass = bus.read16(bus.context, op.address) != op.value; break;
        // The comparison is unsigned, so 8000 counts as greater than 7FFF.
        case kIfGreater: pass = bus.read16(bus.context, op.address) > op.value; break;
        case kIfLess: pass = bus.read16(bus.context, op.address) < op.value; break;
        case kIfAnyBit: pass = (bus.read16(bus.context, op.address) & op.value) != 0; break;
        case kIfNoBit: pass = (bus.read16(bus.context, op.address) & op.value) == 0; break;
        default: break;
        }
        // A slide or a fill list is one operation, so a failed test skips all its writes.
        if (!pass) ++i;  // skip exactly one following operation
    }
}
