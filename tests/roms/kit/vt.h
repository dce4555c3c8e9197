/* Small support kit for the cartridges built from source: register names, RAM placement
   attributes and the self-check counters. */
#ifndef VT_H
#define VT_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed char s8;
typedef signed short s16;
typedef signed int s32;

#define REG8(a) (*(volatile u8*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG32(a) (*(volatile u32*)(a))

#define REG_DISPCNT REG16(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_VCOUNT REG16(0x04000006)
#define REG_BG0CNT REG16(0x04000008)
#define REG_BG0HOFS REG16(0x04000010)
#define REG_BG0VOFS REG16(0x04000012)
#define REG_TM0CNT_L REG16(0x04000100)
#define REG_TM0CNT_H REG16(0x04000102)
#define REG_TMCNT_L(n) REG16(0x04000100 + 4 * (n))
#define REG_TMCNT_H(n) REG16(0x04000102 + 4 * (n))
#define REG_DMASAD(n) REG32(0x040000B0 + 12 * (n))
#define REG_DMADAD(n) REG32(0x040000B4 + 12 * (n))
#define REG_DMACNT_L(n) REG16(0x040000B8 + 12 * (n))
#define REG_DMACNT_H(n) REG16(0x040000BA + 12 * (n))
#define REG_KEYINPUT REG16(0x04000130)
#define REG_IE REG16(0x04000200)
#define REG_IF REG16(0x04000202)
#define REG_WAITCNT REG16(0x04000204)
#define REG_IME REG16(0x04000208)
#define REG_HALTCNT REG8(0x04000301)

/* The interrupt handler slot the BIOS calls (also reached at its 0x03FFFFFC mirror) and the
   interrupt flags that the BIOS wait calls test. */
#define IRQ_HANDLER_SLOT (*(void (*volatile*)(void))0x03007FFC)
#define BIOS_IRQ_FLAGS REG16(0x03007FF8)

#define IRQ_VBLANK 0x0001
#define IRQ_HBLANK 0x0002
#define IRQ_VCOUNT 0x0004
#define IRQ_TIMER(n) (0x0008 << (n))
#define IRQ_DMA(n) (0x0100 << (n))

#define VRAM ((volatile u16*)0x06000000)
#define PALETTE ((volatile u16*)0x05000000)
#define OAM ((volatile u16*)0x07000000)

#define VT_ARM __attribute__((target("arm")))
#define VT_IWRAM_CODE __attribute__((section(".iwram_code"), long_call, noinline))
#define VT_EWRAM_CODE __attribute__((section(".ewram_code"), long_call, noinline))
#define VT_IWRAM_DATA __attribute__((section(".iwram")))
#define VT_EWRAM_DATA __attribute__((section(".ewram")))
#define VT_EWRAM_BSS __attribute__((section(".ewram_bss")))

/* Result record of self-checking cartridges: 'TRES', passed, failed, first failed id. */
#define VT_RESULT_ADDR 0x0203FFF0u
#define VT_RESULT_MAGIC 0x53455254u
/* Diagnostics beside it: got and expected of the first failure, the last id checked and
   the number of checks made. */
#define VT_DIAG_ADDR 0x0203FFE0u

/* Counts one check: passed when got equals expected, otherwise failed (the first failed id
   is kept). Returns got == expected. */
int vt_check(u32 id, u32 got, u32 expected);
/* Writes the result record, masks interrupts, requests halt and stops. */
void vt_finish(void) __attribute__((noreturn));



/* BIOS calls for C programs. */
static inline void vt_intr_wait(u32 discard, u32 mask) {
  register u32 r0 __asm__("r0") = discard;
  register u32 r1 __asm__("r1") = mask;
  __asm__ volatile("swi 4" : "+r"(r0), "+r"(r1) : : "r2", "r3", "memory", "cc");
}
static inline void vt_vblank_wait(void) {
  __asm__ volatile("swi 5" ::: "r0", "r1", "r2", "r3", "memory", "cc");
}
#endif
