// Numeric operation kinds of armv4t::DecodedInsn::op, as the translator reads them.
#pragma once

#include <cstdint>

namespace vantor::translator::opk {

// Names the operation numbers and groups them by range tests, so the numeric order carries
// meaning: 1 to 16 is data processing with the compares 9 to 12 inside it, 23 to 30 is single
// transfers and 35 to 40 is multiplies. A kind inserted or moved shifts what those tests accept.
enum : uint16_t {
    und = 0, and_ = 1, eor = 2, sub = 3, rsb = 4, add = 5, adc = 6, sbc = 7, rsc = 8,
    tst = 9, teq = 10, cmp = 11, cmn = 12, orr = 13, mov = 14, bic = 15, mvn = 16,
    b = 17, bl = 18, bx = 19, blx = 20, bl_hi = 21, bl_lo = 22,
    ldr = 23, str = 24, ldrb = 25, strb = 26, ldrh = 27, strh = 28, ldrsb = 29, ldrsh = 30,
    ldm = 31, stm = 32, swp = 33, swpb = 34,
    mul = 35, mla = 36, umull = 37, umlal = 38, smull = 39, smlal = 40,
    swi = 41, mrs = 42, msr = 43,
};

inline bool is_data_processing(uint16_t op) { return op >= and_ && op <= mvn; }
inline bool is_compare(uint16_t op) { return op >= tst && op <= cmn; }
inline bool is_single_transfer(uint16_t op) { return op >= ldr && op <= ldrsh; }
// Loads and stores alternate in the numbering (str is 24, between ldr 23 and ldrb 25), so no range
// test can separate them.
inline bool is_single_load(uint16_t op) {
    return op == ldr || op == ldrb || op == ldrh || op == ldrsb || op == ldrsh;
}
inline bool is_single_store(uint16_t op) { return op == str || op == strb || op == strh; }
inline bool is_multiply(uint16_t op) { return op >= mul && op <= smlal; }
inline bool is_long_multiply(uint16_t op) { return op >= umull && op <= smlal; }

}  // namespace vantor::translator::opk
