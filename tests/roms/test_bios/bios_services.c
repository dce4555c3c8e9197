/* Test BIOS services, written from the handheld's public interface. Each service takes a
   frame with the caller's r0-r3 and leaves its results there (r0, r1 and r3 go back to the
   caller; r2 is restored by the SWI entry). Guest memory is reached through volatile
   accesses only, so the compiler neither merges nor drops any of them. */

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed short s16;
typedef signed int s32;

#define RD8(a) (*(volatile u8*)(a))
#define RD16(a) (*(volatile u16*)(a))
#define RD32(a) (*(volatile u32*)(a))
#define WR8(a, v) (*(volatile u8*)(a) = (u8)(v))
#define WR16(a, v) (*(volatile u16*)(a) = (u16)(v))
#define WR32(a, v) (*(volatile u32*)(a) = (u32)(v))

#define REG_IME 0x04000208u
#define REG_HALTCNT 0x04000301u
#define REG_SOUNDBIAS 0x04000088u
#define BIOS_IRQ_FLAGS 0x03007FF8u

void svc_register_ram_reset(u32* r);
void svc_intr_wait(u32* r);
void svc_vblank_intr_wait(u32* r);
void svc_div(u32* r);
void svc_div_arm(u32* r);
void svc_sqrt(u32* r);
void svc_arctan(u32* r);
void svc_arctan2(u32* r);
void svc_cpu_set(u32* r);
void svc_cpu_fast_set(u32* r);
void svc_bg_affine_set(u32* r);
void svc_obj_affine_set(u32* r);
void svc_bit_unpack(u32* r);
void svc_lz77_wram(u32* r);
void svc_lz77_vram(u32* r);
void svc_huff(u32* r);
void svc_rl_wram(u32* r);
void svc_rl_vram(u32* r);
void svc_diff8_wram(u32* r);
void svc_diff8_vram(u32* r);
void svc_diff16(u32* r);
void svc_sound_bias(u32* r);

/* ---------------------------------------------------------------- memory and registers */

static void fill32(u32 at, u32 end, u32 value)
{
  for (; at < end; at += 4) WR32(at, value);
}

/* r0 bits: 0 external work RAM, 1 internal work RAM (not its top 0x200 bytes), 2 palette,
   3 video RAM, 4 object attributes, 5 serial registers, 6 sound registers, 7 the other
   registers (the affine backgrounds' PA and PD return to 1.0). The display is left in
   forced blank. */
void svc_register_ram_reset(u32* r)
{
  const u32 flags = r[0];
  WR16(0x04000000u, 0x0080);
  if (flags & 0x01) fill32(0x02000000u, 0x02040000u, 0);
  if (flags & 0x02) fill32(0x03000000u, 0x03007E00u, 0);
  if (flags & 0x04) fill32(0x05000000u, 0x05000400u, 0);
  if (flags & 0x08) fill32(0x06000000u, 0x06018000u, 0);
  if (flags & 0x10) fill32(0x07000000u, 0x07000400u, 0);
  if (flags & 0x20) {
    fill32(0x04000120u, 0x04000130u, 0);
    WR16(0x04000134u, 0x8000);
    WR16(0x04000140u, 0);
    fill32(0x04000150u, 0x04000160u, 0);
  }
  if (flags & 0x40) {
    fill32(0x04000060u, 0x04000088u, 0);
    WR16(REG_SOUNDBIAS, 0x0200);
    fill32(0x04000090u, 0x040000A8u, 0);
  }
  if (flags & 0x80) {
    fill32(0x04000004u, 0x04000060u, 0);
    WR16(0x04000020u, 0x0100); /* affine backgrounds at scale 1.0 */
    WR16(0x04000026u, 0x0100);
    WR16(0x04000030u, 0x0100);
    WR16(0x04000036u, 0x0100);
    fill32(0x040000B0u, 0x040000E0u, 0);
    fill32(0x04000100u, 0x04000110u, 0);
    WR16(0x04000132u, 0);
    WR16(0x04000200u, 0);
    WR16(0x04000202u, 0xFFFF);
    WR16(0x04000204u, 0);
    WR16(REG_IME, 0);
  }
}

/* ---------------------------------------------------------------- waiting for interrupts */

/* Waits until one of the interrupts in `mask` has been flagged at 0x03007FF8 by the
   program's handler, then clears those flags. With `discard`, flags already set are
   cleared first, so only a new interrupt ends the wait. Interrupts are enabled (IME = 1)
   and stay enabled while the flags are tested, so an interrupt that arrives just before
   the halt request is taken at once and seen by the next test; IME is off only around the
   read-modify-write of the flags. */
static void clear_flags(u32 mask)
{
  WR16(REG_IME, 0);
  WR16(BIOS_IRQ_FLAGS, RD16(BIOS_IRQ_FLAGS) & ~mask);
  WR16(REG_IME, 1);
}

static void wait_for_flags(u32 discard, u32 mask)
{
  WR16(REG_IME, 1);
  if (discard) clear_flags(mask);
  for (;;) {
    if (RD16(BIOS_IRQ_FLAGS) & mask) {
      clear_flags(mask);
      return;
    }
    WR8(REG_HALTCNT, 0);
  }
}

void svc_intr_wait(u32* r) { wait_for_flags(r[0], r[1] & 0xFFFF); }

void svc_vblank_intr_wait(u32* r)
{
  r[0] = 1;
  r[1] = 1;
  wait_for_flags(1, 1);
}

/* ---------------------------------------------------------------- arithmetic */

static u32 udivmod(u32 n, u32 d, u32* rem)
{
  u32 q = 0, rest = 0;
  for (int i = 31; i >= 0; --i) {
    rest = (rest << 1) | ((n >> i) & 1u);
    if (rest >= d) {
      rest -= d;
      q |= 1u << i;
    }
  }
  *rem = rest;
  return q;
}

/* Signed division truncating toward zero: quotient, remainder (sign of n), |quotient|.
   Division by zero gives 1 (or -1 for a negative n) with the remainder n. */
static void divide(s32 n, s32 d, u32* r)
{
  if (d == 0) {
    r[0] = n < 0 ? 0xFFFFFFFFu : 1u;
    r[1] = (u32)n;
    r[3] = 1;
    return;
  }
  if ((u32)n == 0x80000000u && d == -1) {
    r[0] = 0x80000000u;
    r[1] = 0;
    r[3] = 0x80000000u;
    return;
  }
  const u32 un = n < 0 ? 0u - (u32)n : (u32)n;
  const u32 ud = d < 0 ? 0u - (u32)d : (u32)d;
  u32 rem;
  const u32 q = udivmod(un, ud, &rem);
  r[0] = ((n < 0) != (d < 0)) ? 0u - q : q;
  r[1] = n < 0 ? 0u - rem : rem;
  r[3] = q;
}

static s32 quotient(s32 n, s32 d)
{
  u32 t[4];
  divide(n, d, t);
  return (s32)t[0];
}

void svc_div(u32* r) { divide((s32)r[0], (s32)r[1], r); }
void svc_div_arm(u32* r) { divide((s32)r[1], (s32)r[0], r); }

void svc_sqrt(u32* r)
{
  u32 x = r[0], root = 0, bit = 1u << 30;
  while (bit > x) bit >>= 2;
  while (bit) {
    if (x >= root + bit) {
      x -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  r[0] = root;
}

static s32 mul32(s32 a, s32 b) { return (s32)((u32)a * (u32)b); }

/* Arctangent of t (1.14 fixed point) as an angle where 0x4000 is a quarter turn, by the
   handheld's polynomial: r0 = angle, r1 = -(t*t >> 14), r3 = the polynomial's value. */
static void arctan_core(s32 t, u32* r)
{
  static const s32 k[6] = {0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651, 0xA2F9};
  const s32 s = (s32)(0u - (u32)(mul32(t, t) >> 14));
  s32 p = (mul32(0xA9, s) >> 14) + 0x390;
  for (int i = 0; i < 6; ++i) p = (mul32(p, s) >> 14) + k[i];
  r[0] = (u32)(s32)(s16)(mul32(t, p) >> 16);
  r[1] = (u32)s;
  r[3] = (u32)p;
}

void svc_arctan(u32* r) { arctan_core((s32)r[0], r); }

/* Angle of the vector (x = r0, y = r1), 0..0xFFFF for a full turn. */
void svc_arctan2(u32* r)
{
  const s32 x = (s32)r[0], y = (s32)r[1];
  const s32 x14 = (s32)((u32)x << 14), y14 = (s32)((u32)y << 14);
  const s32 nx = (s32)(0u - (u32)x), ny = (s32)(0u - (u32)y);
  u32 a[4];
  u32 result;
  if (y == 0) {
    r[0] = x < 0 ? 0x8000u : 0u;
    r[3] = 0x170;
    return;
  }
  if (x == 0) {
    r[0] = y < 0 ? 0xC000u : 0x4000u;
    r[3] = 0x170;
    return;
  }
  if (y > 0) {
    if (x > 0) {
      if (y > x) {
        arctan_core(quotient(x14, y), a);
        result = 0x4000u - a[0];
      } else {
        arctan_core(quotient(y14, x), a);
        result = a[0];
      }
    } else if (y > nx) {
      arctan_core(quotient(x14, y), a);
      result = 0x4000u - a[0];
    } else {
      arctan_core(quotient(y14, x), a);
      result = 0x8000u + a[0];
    }
  } else if (x < 0) {
    if (y <= x) {
      arctan_core(quotient(x14, y), a);
      result = 0xC000u - a[0];
    } else {
      arctan_core(quotient(y14, x), a);
      result = 0x8000u + a[0];
    }
  } else if (x < ny) {
    arctan_core(quotient(x14, y), a);
    result = 0xC000u - a[0];
  } else {
    arctan_core(quotient(y14, x), a);
    result = 0x10000u + a[0];
  }
  r[0] = result;
  r[1] = a[1];
  r[3] = 0x170;
}

/* ---------------------------------------------------------------- copies and fills */

/* r0 source, r1 destination, r2: bits 0-20 unit count, bit 24 fill, bit 26 32-bit units.
   r0 and r1 are left as they were. */
void svc_cpu_set(u32* r)
{
  const u32 ctl = r[2], count = ctl & 0x1FFFFF;
  const int fill = (ctl >> 24) & 1;
  if (ctl & (1u << 26)) {
    const u32 src = r[0] & ~3u, dst = r[1] & ~3u;
    for (u32 i = 0; i < count; ++i) WR32(dst + 4 * i, RD32(fill ? src : src + 4 * i));
  } else {
    const u32 src = r[0] & ~1u, dst = r[1] & ~1u;
    for (u32 i = 0; i < count; ++i) WR16(dst + 2 * i, RD16(fill ? src : src + 2 * i));
  }
}

/* Words in blocks of eight (a partial last block is done whole). Afterwards r0 = the source
   after the last block (unchanged for a fill), r1 = the destination after it and r3 = the
   second word of the last block. */
void svc_cpu_fast_set(u32* r)
{
  const u32 ctl = r[2], count = ctl & 0x1FFFFF;
  const int fill = (ctl >> 24) & 1;
  u32 src = r[0] & ~3u, dst = r[1] & ~3u;
  if (count == 0) return;
  u32 second = 0;
  for (u32 done = 0; done < count; done += 8) {
    if (fill) {
      const u32 v = RD32(src);
      for (int k = 0; k < 8; ++k) WR32(dst + 4 * k, v);
      second = v;
    } else {
      u32 block[8];
      for (int k = 0; k < 8; ++k) block[k] = RD32(src + 4 * k);
      for (int k = 0; k < 8; ++k) WR32(dst + 4 * k, block[k]);
      second = block[1];
      src += 32;
    }
    dst += 32;
  }
  r[0] = src;
  r[1] = dst;
  r[3] = second;
}

/* ---------------------------------------------------------------- affine set-up */

/* sin(2 pi i / 256) in 1.14 fixed point. */
static const s16 sine[256] = {
    0, 402, 804, 1205, 1606, 2006, 2404, 2801, 3196, 3590, 3981, 4370, 4756, 5139, 5520, 5897,
    6270, 6639, 7005, 7366, 7723, 8076, 8423, 8765, 9102, 9434, 9760, 10080, 10394, 10702, 11003, 11297,
    11585, 11866, 12140, 12406, 12665, 12916, 13160, 13395, 13623, 13842, 14053, 14256, 14449, 14635, 14811, 14978,
    15137, 15286, 15426, 15557, 15679, 15791, 15893, 15986, 16069, 16143, 16207, 16261, 16305, 16340, 16364, 16379,
    16384, 16379, 16364, 16340, 16305, 16261, 16207, 16143, 16069, 15986, 15893, 15791, 15679, 15557, 15426, 15286,
    15137, 14978, 14811, 14635, 14449, 14256, 14053, 13842, 13623, 13395, 13160, 12916, 12665, 12406, 12140, 11866,
    11585, 11297, 11003, 10702, 10394, 10080, 9760, 9434, 9102, 8765, 8423, 8076, 7723, 7366, 7005, 6639,
    6270, 5897, 5520, 5139, 4756, 4370, 3981, 3590, 3196, 2801, 2404, 2006, 1606, 1205, 804, 402,
    0, -402, -804, -1205, -1606, -2006, -2404, -2801, -3196, -3590, -3981, -4370, -4756, -5139, -5520, -5897,
    -6270, -6639, -7005, -7366, -7723, -8076, -8423, -8765, -9102, -9434, -9760, -10080, -10394, -10702, -11003, -11297,
    -11585, -11866, -12140, -12406, -12665, -12916, -13160, -13395, -13623, -13842, -14053, -14256, -14449, -14635, -14811, -14978,
    -15137, -15286, -15426, -15557, -15679, -15791, -15893, -15986, -16069, -16143, -16207, -16261, -16305, -16340, -16364, -16379,
    -16384, -16379, -16364, -16340, -16305, -16261, -16207, -16143, -16069, -15986, -15893, -15791, -15679, -15557, -15426, -15286,
    -15137, -14978, -14811, -14635, -14449, -14256, -14053, -13842, -13623, -13395, -13160, -12916, -12665, -12406, -12140, -11866,
    -11585, -11297, -11003, -10702, -10394, -10080, -9760, -9434, -9102, -8765, -8423, -8076, -7723, -7366, -7005, -6639,
    -6270, -5897, -5520, -5139, -4756, -4370, -3981, -3590, -3196, -2801, -2404, -2006, -1606, -1205, -804, -402,
};

/* v / 2^14, truncated toward zero. */
static s32 fx14(s32 v) { return v >= 0 ? (v >> 14) : -((-v) >> 14); }

struct affine {
  s32 pa, pb, pc, pd;
};

/* sx, sy in 8.8 fixed point; the angle's high byte selects 1/256 of a turn. */
static struct affine affine_of(s32 sx, s32 sy, u32 angle)
{
  const u32 a = (angle >> 8) & 0xFF;
  const s32 sn = sine[a], cs = sine[(a + 64) & 0xFF];
  struct affine m;
  m.pa = fx14(sx * cs);
  m.pb = fx14(-sx * sn);
  m.pc = fx14(sy * sn);
  m.pd = fx14(sy * cs);
  return m;
}

/* r0: r2 records {s32 origin x, s32 origin y (24.8), s16 screen x, s16 screen y, s16 scale
   x, s16 scale y (8.8), u16 angle}, 20 bytes each; r1: r2 records {s16 pa, pb, pc, pd, s32
   start x, s32 start y}, 16 bytes each. */
void svc_bg_affine_set(u32* r)
{
  u32 src = r[0], dst = r[1];
  const s32 count = (s32)r[2];
  for (s32 i = 0; i < count; ++i, src += 20, dst += 16) {
    const s32 ox = (s32)RD32(src), oy = (s32)RD32(src + 4);
    const s32 cx = (s16)RD16(src + 8), cy = (s16)RD16(src + 10);
    const s32 sx = (s16)RD16(src + 12), sy = (s16)RD16(src + 14);
    const struct affine m = affine_of(sx, sy, RD16(src + 16));
    WR16(dst, m.pa);
    WR16(dst + 2, m.pb);
    WR16(dst + 4, m.pc);
    WR16(dst + 6, m.pd);
    WR32(dst + 8, (u32)(ox - (cx * m.pa + cy * m.pb)));
    WR32(dst + 12, (u32)(oy - (cx * m.pc + cy * m.pd)));
  }
}

/* r0: r2 records {s16 scale x, s16 scale y, u16 angle, pad}; r1: pa, pb, pc, pd written r3
   bytes apart, the next record 4 * r3 bytes on. */
void svc_obj_affine_set(u32* r)
{
  u32 src = r[0], dst = r[1];
  const s32 count = (s32)r[2];
  const u32 stride = r[3];
  for (s32 i = 0; i < count; ++i, src += 8) {
    const struct affine m = affine_of((s16)RD16(src), (s16)RD16(src + 2), RD16(src + 4));
    WR16(dst, m.pa);
    dst += stride;
    WR16(dst, m.pb);
    dst += stride;
    WR16(dst, m.pc);
    dst += stride;
    WR16(dst, m.pd);
    dst += stride;
  }
}

/* ---------------------------------------------------------------- bit unpacking */

/* r2 -> {u16 source bytes, u8 source width, u8 destination width, u32 offset (bit 31: add
   the offset to zero units too)}. Units are taken from bit 0 of each source byte upward and
   packed from bit 0 of each destination word upward; only whole words are written. */
void svc_bit_unpack(u32* r)
{
  const u32 info = r[2];
  const u32 len = RD16(info), sw = RD8(info + 2), dw = RD8(info + 3), offset = RD32(info + 4);
  if (!(sw == 1 || sw == 2 || sw == 4 || sw == 8)) return;
  if (!(dw == 1 || dw == 2 || dw == 4 || dw == 8 || dw == 16 || dw == 32)) return;
  const u32 base = offset & 0x7FFFFFFFu, zero_too = offset >> 31, mask = (1u << sw) - 1u;
  u32 src = r[0], dst = r[1], out = 0, bits = 0;
  for (u32 i = 0; i < len; ++i) {
    const u32 b = RD8(src + i);
    for (u32 sh = 0; sh < 8; sh += sw) {
      const u32 unit = (b >> sh) & mask;
      if (unit != 0 || zero_too) out |= (base + unit) << bits;
      bits += dw;
      if (bits >= 32) {
        WR32(dst, out);
        dst += 4;
        out = 0;
        bits = 0;
      }
    }
  }
  r[0] = src + len;
  r[1] = dst;
}

/* ---------------------------------------------------------------- decompression */

/* Output of the decompressors: bytes, or halfwords for video RAM (a byte at an even
   address is stored together with the byte after it). */
struct out {
  u32 base;
  u32 pos;
  int halfwords;
  u32 pending;
};

static void put(struct out* o, u32 v)
{
  const u32 at = o->base + o->pos;
  if (!o->halfwords) {
    WR8(at, v);
  } else if (at & 1u) {
    WR16(at - 1, (o->pending & 0xFF) | ((v & 0xFF) << 8));
  } else {
    o->pending = v;
  }
  o->pos++;
}

/* A byte written earlier, read back from guest memory. */
static u32 get_back(const struct out* o, u32 distance)
{
  const u32 at = o->base + o->pos - distance;
  if (!o->halfwords) return RD8(at);
  return (RD16(at & ~1u) >> ((at & 1u) * 8)) & 0xFF;
}

static void lz77(u32* r, int halfwords)
{
  u32 src = r[0];
  const u32 size = RD32(src & ~3u) >> 8;
  struct out o = {r[1], 0, halfwords, 0};
  src += 4;
  while (o.pos < size) {
    const u32 flags = RD8(src++);
    for (int bit = 7; bit >= 0 && o.pos < size; --bit) {
      if (flags & (1u << bit)) {
        const u32 b0 = RD8(src), b1 = RD8(src + 1);
        src += 2;
        const u32 len = (b0 >> 4) + 3, distance = (((b0 & 0xF) << 8) | b1) + 1;
        for (u32 k = 0; k < len; ++k) put(&o, get_back(&o, distance));
      } else {
        put(&o, RD8(src++));
      }
    }
  }
  r[0] = src;
  r[1] = o.base + o.pos;
  r[3] = 0;
}

void svc_lz77_wram(u32* r) { lz77(r, 0); }
void svc_lz77_vram(u32* r) { lz77(r, 1); }

/* Header: bits 0-3 data size in bits (0 = 8), bits 8-31 output size; then the tree size
   byte, the tree (root at +5) and the bit stream, read as words from bit 31 down. */
void svc_huff(u32* r)
{
  const u32 src = r[0] & ~3u;
  const u32 header = RD32(src);
  u32 bits = header & 0xF;
  if (bits == 0) bits = 8;
  if (!(bits == 2 || bits == 4 || bits == 8)) return; /* 32 must be a multiple, and not 1 */
  const u32 size = header >> 8, mask = (1u << bits) - 1u;
  const u32 root = src + 5;
  u32 stream = src + 4 + 2 * (RD8(src + 4) + 1);
  u32 dst = r[1], written = 0, out = 0, outbits = 0, node = root;
  while (written < size) {
    const u32 word = RD32(stream);
    stream += 4;
    for (int b = 31; b >= 0 && written < size; --b) {
      const u32 bit = (word >> b) & 1u;
      const u32 nv = RD8(node);
      const u32 child = (node & ~1u) + 2 * (nv & 0x3F) + 2 + bit;
      const u32 is_data = bit ? (nv & 0x40) : (nv & 0x80);
      if (!is_data) {
        node = child;
        continue;
      }
      out |= (RD8(child) & mask) << outbits;
      outbits += bits;
      node = root;
      if (outbits == 32) {
        WR32(dst, out);
        dst += 4;
        written += 4;
        out = 0;
        outbits = 0;
      }
    }
  }
  r[0] = stream;
  r[1] = dst;
}

/* Flag byte: bit 7 set, the next byte (flag & 0x7F) + 3 times; clear, the next (flag &
   0x7F) + 1 bytes as they are. The output is padded with zeros to a multiple of 4. */
static void run_length(u32* r, int halfwords)
{
  const u32 size = RD32(r[0] & ~3u) >> 8;
  u32 src = r[0] + 4;
  struct out o = {r[1], 0, halfwords, 0};
  while (o.pos < size) {
    const u32 f = RD8(src++);
    if (f & 0x80) {
      const u32 v = RD8(src++);
      for (u32 k = 0; k < (f & 0x7F) + 3 && o.pos < size; ++k) put(&o, v);
    } else {
      for (u32 k = 0; k < (f & 0x7F) + 1 && o.pos < size; ++k) put(&o, RD8(src++));
    }
  }
  const u32 end = (size + 3) & ~3u;
  if (!halfwords) {
    while (o.pos < end) put(&o, 0);
  } else {
    for (u32 at = (o.pos + 1) & ~1u; at < end; at += 2) WR16(o.base + at, 0);
    o.pos = end > o.pos ? end : o.pos;
  }
  r[0] = src;
  r[1] = o.base + o.pos;
}

void svc_rl_wram(u32* r) { run_length(r, 0); }
void svc_rl_vram(u32* r) { run_length(r, 1); }

void svc_diff8_wram(u32* r)
{
  const u32 src = r[0] & ~3u, size = RD32(src) >> 8, dst = r[1];
  u32 sum = 0;
  for (u32 i = 0; i < size; ++i) {
    sum = (sum + RD8(src + 4 + i)) & 0xFF;
    WR8(dst + i, sum);
  }
  r[0] = src + 4 + size;
  r[1] = dst + size;
}

void svc_diff8_vram(u32* r)
{
  const u32 src = r[0] & ~3u, size = RD32(src) >> 8, dst = r[1];
  u32 sum = 0, i = 0;
  for (; i < size; i += 2) {
    const u32 lo = sum = (sum + RD8(src + 4 + i)) & 0xFF;
    const u32 hi = sum = (sum + RD8(src + 5 + i)) & 0xFF;
    WR16(dst + i, lo | (hi << 8));
  }
  r[0] = src + 4 + i;
  r[1] = dst + i;
}

void svc_diff16(u32* r)
{
  const u32 src = r[0] & ~3u, size = RD32(src) >> 8, dst = r[1];
  const u32 units = (size + 1) / 2;
  u32 sum = 0;
  for (u32 i = 0; i < units; ++i) {
    sum = (sum + RD16(src + 4 + 2 * i)) & 0xFFFF;
    WR16(dst + 2 * i, sum);
  }
  r[0] = src + 4 + 2 * units;
  r[1] = dst + 2 * units;
}

/* ---------------------------------------------------------------- sound */

void svc_sound_bias(u32* r) { WR16(REG_SOUNDBIAS, r[0] ? 0x0200 : 0x0000); }
