// Native versions of the BIOS's arithmetic, copy, affine, decompression and sound-bias
// services. Each works on g_cpu and on guest memory through the bus entry points, leaves the
// registers the BIOS leaves, and charges a cost computed from the work done. Services that are
// not handled here (waits, resets, sound driver calls) fall back to the BIOS itself.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_abi.h"

namespace {

// Kept for reporting through get_bios_mode. What decides whether a call is emulated is
// g_bios_swi_hook, which set_bios_mode changes together with this value.
uint32_t g_bios_mode = 0;

// Adapts bios_hle_swi to the hook's signature. A nonzero result makes runtime_swi_enter return
// without entering Supervisor mode or pushing a ledger entry; 0 sends the call through the BIOS
// vector.
int hle_hook(uint32_t swi) { return static_cast<int>(bios_hle_swi(swi)); }

inline uint32_t rd8(uint32_t a) { return bus_read_u8(a) & 0xFFu; }
// Halfword and word helpers round the address down to its unit, so a misaligned guest pointer
// reaches the bus aligned: rd32(0x02000003) reads the word at 0x02000000.
inline uint32_t rd16(uint32_t a) { return bus_read_u16(a & ~1u) & 0xFFFFu; }
inline uint32_t rd32(uint32_t a) { return bus_read_u32(a & ~3u); }
inline void wr8(uint32_t a, uint32_t v) { bus_write_u8(a, v & 0xFFu); }
inline void wr16(uint32_t a, uint32_t v) { bus_write_u16(a & ~1u, v & 0xFFFFu); }
inline void wr32(uint32_t a, uint32_t v) { bus_write_u32(a & ~3u, v); }

// Returns a reference into g_cpu, so writing a result destroys the argument held in the same
// register. Services copy their arguments out before they store results.
inline uint32_t& R(int i) { return g_cpu.R[i]; }

// Leading zero bits of the raw pattern (32 for 0).
inline int clz32(uint32_t v) { return v == 0 ? 32 : __builtin_clz(v); }

// ---------------------------------------------------------------- arithmetic

uint32_t divide(int32_t n, int32_t d) {
  const uint32_t un = static_cast<uint32_t>(n);
  // Division by zero must be answered before the host's own division, which would be undefined.
  // The quotient becomes 1 or -1 by the sign of n, and the remainder is n itself.
  if (d == 0) {
    R(1) = un;
    R(3) = 1;
    if (n < 0) {
      R(0) = 0xFFFFFFFFu;
      // The general formula with all 32 bits of a negative n in use: 13 * 32 + 11 = 427.
      return 427;
    }
    R(0) = 1;
    return n == 0 ? 24 : 13u * static_cast<uint32_t>(std::max(1, 32 - clz32(un))) + 11;
  }
  // The one quotient that does not fit in 32 signed bits. It is undefined in C++, so the wrapped
  // result is stored by hand.
  if (un == 0x80000000u && d == -1) {
    R(0) = 0x80000000u;
    R(1) = 0;
    R(3) = 0x80000000u;
    return 24;
  }
  const int32_t q = n / d;
  R(0) = static_cast<uint32_t>(q);
  R(1) = static_cast<uint32_t>(n - q * d);
  // Absolute value of the quotient, negated as unsigned so that 0x80000000 (from n = 0x80000000, d
  // = 1) maps to itself without signed overflow.
  R(3) = q < 0 ? 0u - static_cast<uint32_t>(q) : static_cast<uint32_t>(q);
  if (n == 0) return 24;
  // Charges 13 per step, with the difference in leading zeros as the step count and at least one
  // step. For 100 / 7 that is 29 - 25 = 4 steps, so 63. The raw patterns are compared, so a
  // negative divisor counts no leading zeros and gets the minimum.
  return 13u * static_cast<uint32_t>(std::max(1, clz32(static_cast<uint32_t>(d)) - clz32(un))) + 11;
}

// Integer square root with the cost of the BIOS's Newton iteration.
uint32_t square_root() {
  const uint32_t a = R(0);
  // Zero is answered here with its own fixed cost; the loops below assume a nonzero value.
  if (a == 0) {
    R(0) = 0;
    return 53;
  }
  uint32_t cost = 15, d = 1;
  if (a != 1) {
    // Finds a power of two that is not below the integer root by halving x while doubling d. For a
    // = 100 the pairs are 50/2, 25/4, 12/8 and 6/16, so the iteration starts at 16. Starting high
    // matters because the loop below only moves downwards.
    uint32_t x = a;
    do {
      x >>= 1;
      d <<= 1;
      cost += 6;
    } while (d < x);
  }
  // Comparing against half of a keeps the doubling of c within 32 bits: c is only shifted while it
  // is at most a / 2.
  const uint32_t h = a >> 1;
  for (;;) {
    cost += 6;
    uint32_t c = d;
    for (;;) {
      cost += 5;
      if (h < c) break;
      const uint32_t previous = c;
      c <<= 1;
      if (previous == h) break;
    }
    // Shift-and-subtract division of a by d, from the scaled divisor c back down to d. With a =
    // 100 and d = 16, c starts at 64 and the bits 1, 1, 0 give q = 6. It is done bit by bit
    // because the cost depends on the number of steps.
    uint32_t q = 0, e = a;
    for (;;) {
      const bool take = e >= c;
      q = 2 * q + (take ? 1u : 0u);
      if (take) e -= c;
      cost += 8;
      if (c == d) break;
      c >>= 1;
    }
    // Newton step: the mean of d and a / d. For a = 100 the guesses run 16, 11, 10; the next mean
    // is 10 again, which is no longer smaller, so the loop ends with d as the root.
    const uint32_t next = (d + q) >> 1;
    if (next < d) {
      d = next;
      continue;
    }
    break;
  }
  R(0) = d;
  return cost;
}

// Multiply cost of a product: 1-4 by how many of its top bytes are sign fill.
inline uint32_t mul_cost(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  // True when the bits from the given position up are all zeros or all ones. 0xFFFFFF12 passes at
  // 8 and costs 1, while 0x00012345 passes only at 24 and costs 3.
  auto uniform = [u](int from) {
    const uint32_t top = u >> from;
    return top == 0 || top == (0xFFFFFFFFu >> from);
  };
  if (uniform(8)) return 1;
  if (uniform(16)) return 2;
  if (uniform(24)) return 3;
  return 4;
}

// Multiplies as unsigned so that an overflowing product wraps to its low 32 bits instead of being
// undefined.
inline int32_t mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Register results of arctan plus its cost. Service 9 stores all three registers, whereas arctan2
// leaves out r3 because its own R3 is fixed.
struct ArcTan {
  uint32_t r0, r1, r3, cost;
};

// Evaluates a polynomial in s = -(t * t) >> 14 by Horner's rule, dropping 14 fraction bits after
// each product. For t = 0x4000 (1.0), s is -0x4000, p ends at 0x8000 and the angle is 0x2000,
// where 0x10000 is a full turn.
ArcTan arctan(int32_t t) {
  static constexpr int32_t kTerms[6] = {0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651, 0xA2F9};
  uint32_t cost = 37;
  const int32_t tt = mul(t, t);
  cost += mul_cost(tt);
  const int32_t s = static_cast<int32_t>(0u - static_cast<uint32_t>(tt >> 14));
  const int32_t first = mul(0xA9, s);
  cost += mul_cost(first);
  int32_t p = (first >> 14) + 0x390;
  for (int32_t k : kTerms) {
    const int32_t ps = mul(p, s);
    cost += mul_cost(ps);
    p = (ps >> 14) + k;
  }
  const int32_t angle = static_cast<int16_t>(static_cast<uint16_t>(mul(t, p) >> 16));
  return {static_cast<uint32_t>(angle), static_cast<uint32_t>(s), static_cast<uint32_t>(p), cost};
}

// Guards the one overflowing division. The divisor is never zero, because arctan2 returns early
// when either coordinate is.
inline int32_t quotient(int32_t n, int32_t m) {
  if (static_cast<uint32_t>(n) == 0x80000000u && m == -1) return n;
  return n / m;
}

uint32_t arctan2() {
  const int32_t x = static_cast<int32_t>(R(0)), y = static_cast<int32_t>(R(1));
  R(3) = 0x170;
  if (y == 0) {
    R(0) = x < 0 ? 0x8000u : 0u;
    return 11;
  }
  if (x == 0) {
    R(0) = y < 0 ? 0xC000u : 0x4000u;
    return 11;
  }
  // Scales to 14 fraction bits as unsigned, dropping whatever leaves the top. The value survives
  // only for coordinates that fit in 18 signed bits.
  const int32_t x14 = static_cast<int32_t>(static_cast<uint32_t>(x) << 14);
  const int32_t y14 = static_cast<int32_t>(static_cast<uint32_t>(y) << 14);
  const int32_t nx = static_cast<int32_t>(0u - static_cast<uint32_t>(x));
  const int32_t ny = static_cast<int32_t>(0u - static_cast<uint32_t>(y));
  // Either base - A(x<<14 / y) or base + A(y<<14 / x).
  bool over_y;
  uint32_t base;
  // Each quadrant divides by the coordinate of larger magnitude, which keeps the ratio within -1.0
  // to 1.0 for arctan. For x = -1, y = 1 the base is 0x8000, the ratio -0x4000 and its angle
  // -0x2000, giving 0x6000.
  if (y > 0) {
    if (x > 0) {
      over_y = y > x;
      base = over_y ? 0x4000u : 0u;
    } else {
      over_y = y > nx;
      base = over_y ? 0x4000u : 0x8000u;
    }
  } else if (x < 0) {
    over_y = y <= x;
    base = over_y ? 0xC000u : 0x8000u;
  } else {
    over_y = x < ny;
    base = over_y ? 0xC000u : 0x10000u;
  }
  const ArcTan a = over_y ? arctan(quotient(x14, y)) : arctan(quotient(y14, x));
  R(0) = over_y ? base - a.r0 : base + a.r0;
  R(1) = a.r1;
  return a.cost;
}

// ---------------------------------------------------------------- copies and fills

// Unit addresses are aligned as any halfword or word access is.
uint32_t cpu_set() {
  // The control word holds the unit count in its low 21 bits, the fill flag in bit 24 and the
  // word-size flag in bit 26. Units are moved one at a time in ascending order, and a fill reads
  // its source again for each unit, so overlapping ranges see data already written.
  const uint32_t ctl = R(2), count = ctl & 0x1FFFFFu;
  const bool fill = (ctl >> 24) & 1u;
  if (ctl & (1u << 26)) {
    const uint32_t src = R(0) & ~3u, dst = R(1) & ~3u;
    for (uint32_t i = 0; i < count; ++i) wr32(dst + 4 * i, rd32(fill ? src : src + 4 * i));
  } else {
    const uint32_t src = R(0) & ~1u, dst = R(1) & ~1u;
    for (uint32_t i = 0; i < count; ++i) wr16(dst + 2 * i, rd16(fill ? src : src + 2 * i));
  }
  return 2 * count + 10;
}

// 0 when the addresses are not word-aligned (the BIOS serves that call).
uint32_t cpu_fast_set() {
  if (((R(0) | R(1)) & 3u) != 0) return 0;
  const uint32_t ctl = R(2), count = ctl & 0x1FFFFFu;
  const bool fill = (ctl >> 24) & 1u;
  // Work is done in whole blocks of eight words, and the count is rounded up: 9 words move 16 and
  // cost 2 * 16 + 10 = 42.
  const uint32_t blocks = (count + 7) / 8;
  if (count != 0) {
    uint32_t src = R(0), dst = R(1), second = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
      // A block is read completely before any of it is written, so overlap within one block still
      // copies the old data. This differs from cpu_set.
      uint32_t block[8];
      if (fill) {
        const uint32_t v = bus_read_u32(src);
        for (uint32_t& w : block) w = v;
      } else {
        for (uint32_t k = 0; k < 8; ++k) block[k] = bus_read_u32(src + 4 * k);
        src += 32;
      }
      for (uint32_t k = 0; k < 8; ++k) bus_write_u32(dst + 4 * k, block[k]);
      second = block[1];
      dst += 32;
    }
    // After a fill R0 still points at the source word; after a copy it is past the last block. A
    // zero count skips this and leaves the registers as they were.
    R(0) = src;
    R(1) = dst;
    R(3) = second;
  }
  return 2 * (blocks * 8) + 10;
}

// ---------------------------------------------------------------- affine set-up

// Truncation toward zero; anything outside the signed 32-bit range (or not a number) gives
// 0x80000000, as the BIOS's conversion does.
inline uint32_t to_s32(float v) {
  // Written as a negated range test so that a NaN, which fails both comparisons, also takes this
  // exit. Casting such values would be undefined.
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

struct Affine {
  float pa, pb, pc, pd;
};

Affine affine_of(float sx, float sy, uint32_t angle) {
  constexpr float kPi = 3.14159265358979323846f;
  // Only bits 8 to 15 of the angle count, giving 256 steps per turn: 0x4000 becomes 64, which is
  // pi / 2.
  const float theta = static_cast<float>((angle >> 8) & 0xFFu) * kPi / 128.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  return {sx * c, -sx * s, sy * s, sy * c};
}

uint32_t bg_affine_set() {
  const int32_t count = static_cast<int32_t>(R(2));
  if (count <= 0) return 10;
  uint32_t src = R(0), dst = R(1);
  // Input records take 20 bytes, of which 18 are read, and output records 16. Scales and origins
  // have 8 fraction bits, while the centre coordinates are whole numbers.
  for (int32_t i = 0; i < count; ++i, src += 20, dst += 16) {
    const float ox = static_cast<float>(static_cast<int32_t>(rd32(src))) / 256.0f;
    const float oy = static_cast<float>(static_cast<int32_t>(rd32(src + 4))) / 256.0f;
    const float cx = static_cast<float>(static_cast<int16_t>(rd16(src + 8)));
    const float cy = static_cast<float>(static_cast<int16_t>(rd16(src + 10)));
    const float sx = static_cast<float>(static_cast<int16_t>(rd16(src + 12))) / 256.0f;
    const float sy = static_cast<float>(static_cast<int16_t>(rd16(src + 14))) / 256.0f;
    const Affine m = affine_of(sx, sy, rd16(src + 16));
    // The start point is the origin minus the matrix applied to the centre. With unit scale, angle
    // 0, origin 0 and cx = 120 it is -120, stored as 0xFFFF8800.
    const float start_x = ox - (cx * m.pa + cy * m.pb);
    const float start_y = oy - (cx * m.pc + cy * m.pd);
    wr16(dst, to_s32(m.pa * 256.0f));
    wr16(dst + 2, to_s32(m.pb * 256.0f));
    wr16(dst + 4, to_s32(m.pc * 256.0f));
    wr16(dst + 6, to_s32(m.pd * 256.0f));
    wr32(dst + 8, to_s32(start_x * 256.0f));
    wr32(dst + 12, to_s32(start_y * 256.0f));
  }
  return 60u * static_cast<uint32_t>(count) + 10;
}

uint32_t obj_affine_set() {
  const int32_t count = static_cast<int32_t>(R(2));
  if (count <= 0) return 10;
  uint32_t src = R(0), dst = R(1);
  const uint32_t stride = R(3);
  for (int32_t i = 0; i < count; ++i, src += 8) {
    const float sx = static_cast<float>(static_cast<int16_t>(rd16(src))) / 256.0f;
    const float sy = static_cast<float>(static_cast<int16_t>(rd16(src + 2))) / 256.0f;
    const Affine m = affine_of(sx, sy, rd16(src + 4));
    // The stride separates single matrix values, not records, and dst runs on from one record to
    // the next. A stride of 2 packs them, and 8 leaves a gap of three halfwords after each.
    for (float v : {m.pa, m.pb, m.pc, m.pd}) {
      wr16(dst, to_s32(v * 256.0f));
      dst += stride;
    }
  }
  return 40u * static_cast<uint32_t>(count) + 10;
}

// ---------------------------------------------------------------- bit unpacking

uint32_t bit_unpack() {
  const uint32_t info = R(2);
  const uint32_t len = rd16(info), sw = rd8(info + 2), dw = rd8(info + 3), offset = rd32(info + 4);
  const bool sw_ok = sw == 1 || sw == 2 || sw == 4 || sw == 8;
  const bool dw_ok = dw == 1 || dw == 2 || dw == 4 || dw == 8 || dw == 16 || dw == 32;
  // Unsupported widths count as handled: nothing is written, the registers stay as they are and
  // the usual cost is charged, with no fallback to the BIOS.
  if (!sw_ok || !dw_ok) return 45;
  const uint32_t base = offset & 0x7FFFFFFFu, mask = (1u << sw) - 1u;
  const bool zero_too = (offset >> 31) != 0;
  const uint32_t src = R(0);
  uint32_t dst = R(1), out = 0, bits = 0;
  for (uint32_t i = 0; i < len; ++i) {
    const uint32_t b = rd8(src + i);
    for (uint32_t sh = 0; sh < 8; sh += sw) {
      const uint32_t unit = (b >> sh) & mask;
      // The base is added to nonzero units, and to zero ones only if bit 31 of the offset word is
      // set. Source byte 0x05 with widths 1 and 4 and base 1 gives 0x00000202, or 0x11111212 with
      // that bit set.
      if (unit != 0 || zero_too) out |= (base + unit) << bits;
      bits += dw;
      // The accepted widths all divide 32, so bits lands on 32 exactly. Output is stored in full
      // words only, and bits left over at the end are not written.
      if (bits >= 32) {
        wr32(dst, out);
        dst += 4;
        out = 0;
        bits = 0;
      }
    }
  }
  R(0) = src + len;
  R(1) = dst;
  return 45;
}

// ---------------------------------------------------------------- decompression

// Output of the decompressors: bytes, or halfwords where a byte at an even address is stored
// together with the byte after it.
struct Output {
  uint32_t base;
  uint32_t pos = 0;
  bool halfwords;
  uint32_t pending = 0;

  // In halfword mode a byte for an even address waits in pending until its partner arrives, since
  // the two go out in a single 16-bit write.
  void put(uint32_t v) {
    const uint32_t at = base + pos;
    if (!halfwords) {
      wr8(at, v);
    } else if (at & 1u) {
      bus_write_u16(at - 1, (pending & 0xFFu) | ((v & 0xFFu) << 8));
    } else {
      pending = v;
    }
    ++pos;
  }
  // A byte written earlier, read back from guest memory.
  uint32_t back(uint32_t distance) const {
    // A byte still in pending is not in memory yet, so in halfword mode a distance of 1 at an odd
    // address reads the old contents. Distances of 2 or more refer to bytes already stored.
    const uint32_t at = base + pos - distance;
    if (!halfwords) return rd8(at);
    return (rd16(at) >> ((at & 1u) * 8)) & 0xFFu;
  }
};

uint32_t lz77(bool halfwords) {
  uint32_t src = R(0);
  const uint32_t size = rd32(src) >> 8;
  Output o{R(1), 0, halfwords};
  src += 4;
  uint32_t cost = 20;
  while (o.pos < size) {
    const uint32_t flags = rd8(src++);
    cost += 14;
    for (int bit = 7; bit >= 0 && o.pos < size; --bit) {
      if (flags & (1u << bit)) {
        const uint32_t b0 = rd8(src), b1 = rd8(src + 1);
        src += 2;
        // Length is 3 to 18 and distance 1 to 4096. The bytes 0x20 0x01 mean 5 bytes from 2 back;
        // copying singly lets such a reference repeat bytes it has just produced. The run is not
        // cut at size, so R1 may end beyond it.
        const uint32_t len = (b0 >> 4) + 3, distance = (((b0 & 0xFu) << 8) | b1) + 1;
        for (uint32_t k = 0; k < len; ++k) o.put(o.back(distance));
        cost += halfwords ? 74 + 14 * (b0 >> 4) : 62 + 10 * (b0 >> 4);
      } else {
        o.put(rd8(src++));
        cost += 32;
      }
    }
  }
  R(0) = src;
  R(1) = o.base + o.pos;
  R(3) = 0;
  return cost;
}

// Decoding stops, as for a finished stream, when an inner node's child lies past the tree: a
// tree that never reaches a data node would otherwise read on without end.
uint32_t huffman() {
  const uint32_t src = R(0) & ~3u;
  const uint32_t header = bus_read_u32(src);
  uint32_t bits = header & 0xFu;
  if (bits == 0) bits = 8;
  // Only 2, 4 and 8 bits pass, the widths that fill a 32-bit word exactly; the test for outbits ==
  // 32 relies on this.
  if (bits == 1 || 32 % bits != 0) return 45;
  const uint32_t size = header >> 8, mask = (1u << bits) - 1u;
  const uint32_t root = src + 5;
  // The byte at src + 4 gives the tree's length, and the bit stream follows directly. A value of 3
  // makes 2 * 4 = 8 bytes including that byte, so the stream starts at src + 12.
  const uint32_t tree_end = src + 4 + 2 * (rd8(src + 4) + 1);
  uint32_t stream = tree_end, dst = R(1), written = 0, out = 0, outbits = 0, node = root;
  bool broken = false;
  while (written < size && !broken) {
    const uint32_t word = bus_read_u32(stream);
    stream += 4;
    for (int b = 31; b >= 0 && written < size; --b) {
      const uint32_t bit = (word >> b) & 1u;
      const uint32_t nv = rd8(node);
      // Children sit in pairs at an even address: the low six bits of the node count pairs to
      // skip, and the stream bit picks one of the two. From a root at 0x1005 with offset 0 they
      // are 0x1006 and 0x1007. Bit 7 of the node marks child 0 as data, bit 6 child 1.
      const uint32_t child = (node & ~1u) + 2 * (nv & 0x3Fu) + 2 + bit;
      if (!(bit ? (nv & 0x40u) : (nv & 0x80u))) {
        if (child >= tree_end || child < root) {
          broken = true;
          break;
        }
        node = child;
        continue;
      }
      out |= (rd8(child) & mask) << outbits;
      outbits += bits;
      node = root;
      if (outbits == 32) {
        bus_write_u32(dst & ~3u, out);
        dst += 4;
        written += 4;
        out = 0;
        outbits = 0;
      }
    }
  }
  R(0) = stream;
  R(1) = dst;
  return 45;
}

uint32_t run_length(bool halfwords) {
  const uint32_t size = rd32(R(0)) >> 8;
  uint32_t src = R(0) + 4;
  Output o{R(1), 0, halfwords};
  while (o.pos < size) {
    const uint32_t f = rd8(src++);
    // The top bit selects a repeated byte, the low seven bits the length: 0x82 repeats the next
    // byte 5 times, 0x02 copies 3 literal bytes. Both loops stop at size even if the run is
    // longer.
    if (f & 0x80u) {
      const uint32_t v = rd8(src++);
      for (uint32_t k = 0; k < (f & 0x7Fu) + 3 && o.pos < size; ++k) o.put(v);
    } else {
      for (uint32_t k = 0; k < (f & 0x7Fu) + 1 && o.pos < size; ++k) o.put(rd8(src++));
    }
  }
  // Output is padded with zeros to a multiple of four, so a size of 5 ends at 8 and R1 points
  // there.
  const uint32_t end = (size + 3) & ~3u;
  if (!halfwords) {
    while (o.pos < end) o.put(0);
  } else {
    for (uint32_t at = (o.pos + 1) & ~1u; at < end; at += 2) wr16(o.base + at, 0);
    if (end > o.pos) o.pos = end;
  }
  R(0) = src;
  R(1) = o.base + o.pos;
  return 45;
}

uint32_t diff8(bool halfwords) {
  const uint32_t src = R(0) & ~3u, size = bus_read_u32(src) >> 8, dst = R(1);
  uint32_t sum = 0, i = 0;
  if (!halfwords) {
    for (; i < size; ++i) {
      sum = (sum + rd8(src + 4 + i)) & 0xFFu;
      wr8(dst + i, sum);
    }
  } else {
    for (; i < size; i += 2) {
      // sum is updated inside both initialisers, so hi builds on lo and the next pair on hi. Pairs
      // are handled whole: an odd size of 5 consumes and writes 6 bytes, and R0 and R1 advance
      // accordingly.
      const uint32_t lo = sum = (sum + rd8(src + 4 + i)) & 0xFFu;
      const uint32_t hi = sum = (sum + rd8(src + 5 + i)) & 0xFFu;
      wr16(dst + i, lo | (hi << 8));
    }
  }
  R(0) = src + 4 + i;
  R(1) = dst + i;
  return 45;
}

uint32_t diff16() {
  const uint32_t src = R(0) & ~3u, size = bus_read_u32(src) >> 8, dst = R(1);
  // An odd byte size is rounded up to a whole halfword, and the final pointers reflect that.
  const uint32_t units = (size + 1) / 2;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < units; ++i) {
    sum = (sum + rd16(src + 4 + 2 * i)) & 0xFFFFu;
    wr16(dst + 2 * i, sum);
  }
  R(0) = src + 4 + 2 * units;
  R(1) = dst + 2 * units;
  return 45;
}

// ---------------------------------------------------------------- sound

// f / 2^((180 - key - fraction/256) / 12) in single precision. Not a number gives 0 and a
// value beyond 64 bits saturates, so every input has a defined result.
uint32_t midi_key_to_freq() {
  const float f = static_cast<float>(rd32(R(0) + 4));
  const float key = static_cast<float>(R(1)), fraction = static_cast<float>(R(2));
  // Key 180 with no fraction returns f unchanged, and each 12 keys below halve it: key 168 gives f
  // / 2.
  const float v = f / std::exp2((180.0f - key - fraction / 256.0f) / 12.0f);
  uint64_t q;
  if (std::isnan(v) || v <= 0.0f) q = 0;
  else if (v >= 18446744073709551616.0f) q = ~uint64_t{0};
  else q = static_cast<uint64_t>(v);
  // Only the low 32 bits reach the guest, so a saturated value reads as 0xFFFFFFFF.
  R(0) = static_cast<uint32_t>(q);
  return 45;
}

}  // namespace

extern "C" {

// Only mode 1 installs the hook. Any other value clears it, so software interrupts go to the BIOS,
// and the value is still stored as given.
void set_bios_mode(uint32_t mode) {
  g_bios_mode = mode;
  g_bios_swi_hook = mode == 1 ? hle_hook : nullptr;
}

uint32_t get_bios_mode(void) { return g_bios_mode; }

const char* bios_mode_name(uint32_t mode) {
  switch (mode) {
    case 0: return "LLE (recompiled BIOS)";
    case 1: return "HLE (with LLE fallback)";
    default: return "unknown";
  }
}

uint32_t bios_math_backend(void) { return 0; }

// Runs one service and charges its cost after its results are in place, on top of the entry cost
// charged by runtime_swi_enter. A return of 0 must leave registers and memory untouched, because
// the BIOS then serves the same call from the same arguments.
uint32_t bios_hle_swi(uint32_t swi) {
  uint32_t cost;
  switch (swi) {
    case 6: cost = divide(static_cast<int32_t>(R(0)), static_cast<int32_t>(R(1))); break;
    case 7: cost = divide(static_cast<int32_t>(R(1)), static_cast<int32_t>(R(0))); break;
    case 8: cost = square_root(); break;
    case 9: {
      const ArcTan a = arctan(static_cast<int32_t>(R(0)));
      R(0) = a.r0;
      R(1) = a.r1;
      R(3) = a.r3;
      cost = a.cost;
      break;
    }
    case 10: cost = arctan2(); break;
    case 11: cost = cpu_set(); break;
    case 12:
      cost = cpu_fast_set();
      // Zero is free to mean "not handled" because a served call costs at least 10.
      if (cost == 0) return 0;
      break;
    case 13:
      R(0) = 0xBAAE187Fu;
      R(1) = 1;
      R(3) = 0x4000;
      cost = 45;
      break;
    case 14: cost = bg_affine_set(); break;
    case 15: cost = obj_affine_set(); break;
    case 16: cost = bit_unpack(); break;
    case 17: cost = lz77(false); break;
    case 18: cost = lz77(true); break;
    case 19: cost = huffman(); break;
    case 20: cost = run_length(false); break;
    case 21: cost = run_length(true); break;
    case 22: cost = diff8(false); break;
    case 23: cost = diff8(true); break;
    case 24: cost = diff16(); break;
    case 25:
      // Writes the whole register at once, so the bias jumps straight to its final level and the
      // other bits become 0.
      bus_write_u16(0x04000088u, R(0) != 0 ? 0x200u : 0u);
      cost = 45;
      break;
    case 31: cost = midi_key_to_freq(); break;
    default: return 0;
  }
  runtime_tick(cost);
  return 1;
}

void bios_skip_intro_boot(uint32_t entry) {
  for (int i = 0; i <= 12; ++i) g_cpu.R[i] = 0;
  g_cpu.r13_bank[0] = 0x03007F00u;
  g_cpu.r13_bank[2] = 0x03007FA0u;
  g_cpu.r13_bank[3] = 0x03007FE0u;
  g_cpu.r14_bank[1] = 0;  // IRQ
  g_cpu.r14_bank[2] = 0;  // Supervisor
  // System mode runs on the live R13, so it receives the same value as bank 0.
  g_cpu.R[13] = 0x03007F00u;
  g_cpu.R[14] = 0;
  g_cpu.R[15] = entry;
  g_cpu.cpsr = RUNTIME_MODE_SYSTEM;
  // Clears the word through which the BIOS finds the program's interrupt handler; the program must
  // set it before it enables interrupts.
  bus_write_u32(0x03007FFCu, 0);
  // The intro leaves the affine backgrounds unscaled; without it they would sample one texel.
  for (uint32_t reg : {0x04000020u, 0x04000026u, 0x04000030u, 0x04000036u}) bus_write_u16(reg, 0x100);
}

}  // extern "C"
