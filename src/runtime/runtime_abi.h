/* Interface between translated guest routines and the runtime.
 *
 * Plain C (also valid C++): every translated routine, every overlay compiled at run time and the
 * runtime itself include this header. The per-instruction calls `runtime_should_yield`/
 * `runtime_break` and `runtime_tick` have inline fast paths over exported globals; their slow
 * paths stay out of line in the runtime library.
 */
#ifndef VANTOR_RUNTIME_RUNTIME_ABI_H
#define VANTOR_RUNTIME_RUNTIME_ABI_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define VANTOR_EXTERN_C extern "C"
#define VANTOR_EXTERN_C_BEGIN extern "C" {
#define VANTOR_EXTERN_C_END }
#if defined(__GNUC__)
/* Both thread-local globals are constant-initialized: as __thread, C++ code reads them without the
 * test of a dynamic-initialization wrapper that an extern thread_local costs at every read. */
#define VANTOR_THREAD_LOCAL __thread
#else
#define VANTOR_THREAD_LOCAL thread_local
#endif
#define VANTOR_NORETURN [[noreturn]]
#else
#define VANTOR_EXTERN_C extern
#define VANTOR_EXTERN_C_BEGIN
#define VANTOR_EXTERN_C_END
#define VANTOR_THREAD_LOCAL _Thread_local
#define VANTOR_NORETURN _Noreturn
#endif

#if defined(__GNUC__)
#define VANTOR_LIKELY(x) __builtin_expect(!!(x), 1)
#define VANTOR_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VANTOR_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VANTOR_ALWAYS_INLINE inline
#define VANTOR_LIKELY(x) (x)
#define VANTOR_UNLIKELY(x) (x)
#endif

/* ---- Guest CPU state -------------------------------------------------------------------- */

/* 45 u32 words, no padding. R[15] holds the address of the instruction being executed (no
 * pipeline offset). The saved slots of the current mode are stale while it is active. */
typedef struct RuntimeCpuState {
  uint32_t R[16];
  uint32_t cpsr;
  uint32_t r13_bank[6];   /* by bank index: 0 User/System, 1 FIQ, 2 IRQ, 3 SVC, 4 ABT, 5 UND */
  uint32_t r14_usr;       /* r14 of User/System (bank index 0) */
  uint32_t r14_bank[5];   /* r14 of FIQ, IRQ, Supervisor, Abort, Undefined */
  uint32_t spsr[6];       /* by bank index; [0] is a real slot */
  uint32_t r8_r12_usr[5]; /* r8-r12 of every mode but FIQ */
  uint32_t r8_r12_fiq[5]; /* r8-r12 of FIQ */
} RuntimeCpuState;

/* CPSR bit masks. */
#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_C_BIT 0x20000000u
#define CPSR_V_BIT 0x10000000u
#define CPSR_I_BIT 0x00000080u
#define CPSR_F_BIT 0x00000040u
#define CPSR_T_BIT 0x00000020u
#define CPSR_MODE_MASK 0x0000001Fu

#define RUNTIME_MODE_USER 0x10u
#define RUNTIME_MODE_FIQ 0x11u
#define RUNTIME_MODE_IRQ 0x12u
#define RUNTIME_MODE_SUPERVISOR 0x13u
#define RUNTIME_MODE_ABORT 0x17u
#define RUNTIME_MODE_UNDEFINED 0x1Bu
#define RUNTIME_MODE_SYSTEM 0x1Fu

/* ---- Wait-state tables ------------------------------------------------------------------ */

/* Plain-C view of the bus's live timing tables (gba::GbaBusTiming has exactly this layout):
 * per region (address bits 24-27) the wait states of non-sequential/sequential 16- and 32-bit
 * accesses, then the cartridge prefetch flag and head. */
typedef struct RuntimeWaitTables {
  uint8_t n16[16];
  uint8_t s16[16];
  uint8_t n32[16];
  uint8_t s32[16];
  uint32_t prefetch_enabled;
  uint32_t prefetch_head;
} RuntimeWaitTables;

/* ---- Translated-program tables ---------------------------------------------------------- */

typedef void (*RuntimeHostRoutine)(void);
/* A read watch: non-zero takes the read (its value then comes from *replacement). */
typedef int (*RuntimeReadWatchFn)(uint32_t pc, uint32_t addr, uint32_t size, uint32_t value, uint32_t* replacement);

/* 16 bytes: one per translated instruction, sorted by pc; a pc occurs at most once per
 * instruction set. */
typedef struct DispatchEntry {
  uint32_t pc;
  uint8_t thumb;    /* 0 ARM, 1 Thumb */
  uint8_t interior; /* 0 routine entry, 1 resume point inside a routine */
  uint16_t padding;
  RuntimeHostRoutine host;
} DispatchEntry;

typedef struct GuestSymbol {
  uint64_t pc; /* compared as its low 32 bits */
  const char* name;
} GuestSymbol;

typedef struct DataSymbol {
  uint32_t addr;
  uint32_t size; /* 0 means 32 bytes */
  const char* name;
} DataSymbol;

typedef struct CodeCopyRoutine {
  const uint8_t* expected; /* the bytes of the copy */
  uint32_t length;         /* bytes, 2..64 */
  uint8_t thumb;
  RuntimeHostRoutine ram_entry; /* running the copy from work RAM */
  RuntimeHostRoutine rom_entry; /* running the same bytes from the cartridge (may be null) */
  const uint8_t* mask;          /* per-byte compare mask, or null for an exact compare */
} CodeCopyRoutine;

typedef struct CodeCopyIndexEntry {
  uint64_t key; /* (opcode << 1) | thumb */
  uint32_t routine;
  uint32_t offset;
} CodeCopyIndexEntry;

typedef struct NativeProgramTables {
  const DispatchEntry* table;
  uint64_t table_count; /* low 32 bits used */
  const CodeCopyRoutine* routines;
  uint64_t routine_count;
  const CodeCopyIndexEntry* index;
  uint64_t index_count;
} NativeProgramTables;

/* ---- Trace event kinds ------------------------------------------------------------------ */

#define RUNTIME_TRACE_DISPATCH 1u
#define RUNTIME_TRACE_EXCHANGE 2u
#define RUNTIME_TRACE_SWI 3u
#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u
#define RUNTIME_TRACE_IRQ 6u
#define RUNTIME_TRACE_CALL 7u
#define RUNTIME_TRACE_MEM_READ 8u
#define RUNTIME_TRACE_CODE_MISMATCH 9u

VANTOR_EXTERN_C_BEGIN

/* ---- Globals ---------------------------------------------------------------------------- */

extern RuntimeCpuState g_cpu;
extern RuntimeWaitTables g_runtime_waits;
extern uint32_t g_runtime_resume_pc;
extern void (*g_runtime_fn_entry_hook)(uint32_t entry_pc);
extern uint32_t g_runtime_insn_trace;
extern uint32_t g_runtime_trace;
#ifndef __TINYC__ /* no thread-local storage there: overlays get these through their callbacks */
/* Both are constant-initialized: C++ code then reads them without the thread-local init call. */
#if defined(__cplusplus) && defined(__cpp_constinit)
extern constinit VANTOR_THREAD_LOCAL uint32_t g_runtime_native_ram_base;
extern constinit VANTOR_THREAD_LOCAL uint32_t g_runtime_pending_target;
#else
extern VANTOR_THREAD_LOCAL uint32_t g_runtime_native_ram_base;
extern VANTOR_THREAD_LOCAL uint32_t g_runtime_pending_target;
#endif
#endif

/* Generated program tables (weak empty defaults live in the runtime). */
extern const DispatchEntry g_dispatch_table[];
extern const uint64_t g_dispatch_table_count;
extern const DispatchEntry g_bios_dispatch_table[];
extern const uint64_t g_bios_dispatch_table_count;

/* Timing state. */
extern uint64_t g_runtime_clock;
extern uint64_t g_runtime_pending_cycles;
extern int64_t g_runtime_next_event_countdown;
extern uint64_t g_runtime_vblank_starts;
extern uint64_t g_runtime_last_presented_vblank;
extern uint32_t g_runtime_irq_depth;

/* Fast-path state, maintained by the runtime; translated code only reads it through the inline
 * functions below. */
extern uint32_t g_runtime_tick_fast;       /* non-zero: machine attached, no cycle probe */
extern uint32_t g_runtime_shadow_tick;     /* shadow-tick mode: charges go to a side counter */
extern uint32_t g_runtime_break_slow;      /* non-zero: some preemption test needs the full check */
extern uint32_t g_runtime_break_pc;        /* debug breakpoint, 0 = none */
/* Non-zero: the dispatch of pc goes to the interpreter. */
typedef int (*RuntimeForceInterpHook)(uint32_t pc, bool thumb);
extern RuntimeForceInterpHook g_runtime_force_interp_hook;
extern uint32_t g_runtime_frame_check_on;  /* yield-on-vblank switch */
extern uint32_t g_runtime_pump_armed;      /* host pump hook installed */
extern uint32_t g_host_pump_ticks;
extern const uint8_t* g_runtime_halted_flag; /* the I/O block's halted flag (never null) */
extern const uint32_t* g_runtime_dma_stall;  /* pending DMA stall cycles (never null) */
extern const uint8_t* g_runtime_io_regs;     /* the I/O register file (never null) */

/* ---- Preemption check ------------------------------------------------------------------- */

int runtime_break_slow(void);

/* Low byte non-zero: leave translated code now. */
static VANTOR_ALWAYS_INLINE int runtime_break(void) {
  if (VANTOR_LIKELY(!(g_runtime_break_slow | (g_cpu.R[15] < 0x4000u) | *g_runtime_halted_flag |
                      (g_cpu.R[15] == g_runtime_break_pc) |
                      (g_runtime_force_interp_hook != 0) |
                      (g_runtime_frame_check_on &
                       (g_runtime_vblank_starts != g_runtime_last_presented_vblank)))))
    return 0;
  return runtime_break_slow();
}
static VANTOR_ALWAYS_INLINE int runtime_should_yield(void) { return runtime_break() & 0xFF; }

/* Translated code is entered only through the dispatcher, which refreshes this summary of the
 * breakpoint, force-interp and frame tests, of the instruction trace switch and of the CPU's
 * halted flag; the runtime raises it wherever one of them may have become true while guest code
 * runs (a new vblank, a hook that ran, an I/O write or a device catch-up that halted the CPU).
 * Non-zero: run the full check. */
extern uint32_t g_runtime_break_any;
/* The translated check past its summary test: at a BIOS pc with the summary clear it only leaves
 * the machine's BIOS latch to be made from this instruction's fetch (RuntimeMachine::
 * note_bios_fetch) and answers 0; otherwise it is runtime_break_slow. */
int runtime_translated_break_slow(void);

static VANTOR_ALWAYS_INLINE int runtime_translated_break(void) {
  if (VANTOR_LIKELY(!(g_runtime_break_any | (g_cpu.R[15] < 0x4000u))))
    return 0;
  return runtime_translated_break_slow();
}
static VANTOR_ALWAYS_INLINE int runtime_translated_should_yield(void) {
  return runtime_translated_break() & 0xFF;
}
/* The instruction trace switch as translated code tests it: never on while the summary is 0. */
static VANTOR_ALWAYS_INLINE uint32_t runtime_translated_insn_trace(void) {
  return VANTOR_UNLIKELY(g_runtime_break_any != 0) && g_runtime_insn_trace != 0;
}

/* ---- Cycle accounting ------------------------------------------------------------------- */

void runtime_tick_slow(uint32_t cycles);     /* the whole charge */
void runtime_tick_settle(uint32_t cycles);   /* after the clock moved: events, stall, interrupt */
void runtime_host_pump_crossed(void);        /* the pump counter crossed a multiple of 16384 */
void runtime_advance(uint32_t cycles);

/* Interrupt ready to be taken: IE & IF non-zero, IME bit 0, CPSR I clear. */
static VANTOR_ALWAYS_INLINE int runtime_irq_ready_inline(void) {
  const uint8_t* io = g_runtime_io_regs;
  uint32_t ie = (uint32_t)io[0x200] | ((uint32_t)io[0x201] << 8);
  uint32_t iflags = (uint32_t)io[0x202] | ((uint32_t)io[0x203] << 8);
  return ((ie & iflags) != 0) & (io[0x208] & 1u) & ((g_cpu.cpsr & CPSR_I_BIT) == 0);
}

/* Whether runtime_tick(cycles) of non-zero cycles is runtime_tick_charge_inline(cycles) alone and
 * calls nothing out of line: the inline charge is on (machine attached, no cycle probe, no shadow
 * ticks), the host pump counter does not cross at this charge, the event countdown stays above
 * zero, no DMA stall waits and no interrupt is ready. Of the CPU record it reads only the CPSR's
 * I bit, and nothing the charge changes. */
static VANTOR_ALWAYS_INLINE int runtime_tick_stays_inline(uint32_t cycles) {
  return g_runtime_tick_fast && !g_runtime_shadow_tick &&
         !(g_runtime_pump_armed && (g_host_pump_ticks & 0x3FFFu) == 0x3FFFu) &&
         g_runtime_next_event_countdown > (int64_t)cycles && *g_runtime_dma_stall == 0 &&
         !runtime_irq_ready_inline();
}
/* The inline charge: the pump count, the clock, the cycles the devices owe, the countdown. */
static VANTOR_ALWAYS_INLINE void runtime_tick_charge_inline(uint32_t cycles) {
  if (g_runtime_pump_armed) ++g_host_pump_ticks;
  g_runtime_clock += cycles;
  g_runtime_pending_cycles += cycles;
  g_runtime_next_event_countdown -= (int64_t)cycles;
}

static VANTOR_ALWAYS_INLINE void runtime_tick(uint32_t cycles) {
  if (cycles == 0) return;
  if (VANTOR_LIKELY(runtime_tick_stays_inline(cycles))) {
    runtime_tick_charge_inline(cycles);
    return;
  }
  if (g_runtime_tick_fast && !g_runtime_shadow_tick) {
    if (g_runtime_pump_armed && VANTOR_UNLIKELY((g_host_pump_ticks++ & 0x3FFFu) == 0x3FFFu))
      runtime_host_pump_crossed();
    g_runtime_clock += cycles;
    g_runtime_pending_cycles += cycles;
    g_runtime_next_event_countdown -= (int64_t)cycles;
    if (VANTOR_UNLIKELY(g_runtime_next_event_countdown <= 0 || *g_runtime_dma_stall != 0 ||
                        runtime_irq_ready_inline()))
      runtime_tick_settle(cycles);
    return;
  }
  runtime_tick_slow(cycles);
}

/* Non-zero when a DMA stall or a takeable interrupt may be waiting: set by every runtime path
 * that can change IE, IF, IME, the CPSR I bit or the stall (I/O accesses, device catch-up,
 * status-register moves, exceptions, dispatches, hooks) and recomputed exactly at the end of each
 * settle. Translated code tests it in place of the stall and interrupt registers, so an interrupt
 * is still taken at the end of the charge that made it takeable. */
extern uint32_t g_runtime_tick_attention;
/* The translated charge's mode, refreshed with the fast-path flags and at every dispatch:
 * 0 the complete charge; bit 0 the inline charge (g_runtime_tick_fast and no shadow ticks);
 * bit 1 the host pump counts charges too. */
extern uint32_t g_runtime_tick_mode;

static VANTOR_ALWAYS_INLINE void runtime_translated_tick(uint32_t cycles) {
  const uint32_t mode = g_runtime_tick_mode;
  if (cycles == 0) return;
  if (VANTOR_LIKELY(mode != 0)) {
    if (VANTOR_UNLIKELY(mode & 2u) && VANTOR_UNLIKELY((g_host_pump_ticks++ & 0x3FFFu) == 0x3FFFu))
      runtime_host_pump_crossed();
    g_runtime_clock += cycles;
    g_runtime_pending_cycles += cycles;
    g_runtime_next_event_countdown -= (int64_t)cycles;
    if (VANTOR_UNLIKELY(g_runtime_next_event_countdown <= 0 || g_runtime_tick_attention))
      runtime_tick_settle(cycles);
    return;
  }
  runtime_tick_slow(cycles);
}

/* runtime_translated_tick as a call, for the rare modes of the charge below. */
void runtime_translated_tick_call(uint32_t cycles);

/* The charge that closes an instruction whose next address `pc` is already in R15: the same charge
 * as runtime_translated_tick followed by storing `pc` in R15 again, the store the next instruction
 * would make first. The store is needed only after a call (the paths that call out may change
 * R15), so the next instruction leaves its own out. */
static VANTOR_ALWAYS_INLINE void runtime_translated_tick_keep_pc(uint32_t cycles, uint32_t pc) {
  if (cycles == 0) return;
  if (VANTOR_LIKELY(g_runtime_tick_mode == 1u)) {
    g_runtime_clock += cycles;
    g_runtime_pending_cycles += cycles;
    g_runtime_next_event_countdown -= (int64_t)cycles;
    if (VANTOR_UNLIKELY(g_runtime_next_event_countdown <= 0 || g_runtime_tick_attention)) {
      runtime_tick_settle(cycles);
      g_cpu.R[15] = pc;
    }
    return;
  }
  runtime_translated_tick_call(cycles);
  g_cpu.R[15] = pc;
}

/* A straight-line run of register-only instructions whose executed cycles are at most `bound`
 * may be charged once: the inline charge is on, nothing waits for the end of a charge (stall,
 * takeable interrupt, preemption or trace summary) and the event countdown stays above zero
 * through the whole run, so none of its per-instruction charges would have settled anything. */
static VANTOR_ALWAYS_INLINE int runtime_translated_run_fast(uint32_t bound) {
  return (g_runtime_tick_mode & 1u) && !(g_runtime_tick_attention | g_runtime_break_any) &&
         g_runtime_next_event_countdown > (int64_t)bound;
}
/* The run's charges made at once: the same clock, countdown and pump count as `count` charges of
 * non-zero cycles totalling `cycles` (a pump crossing inside the run is answered at its end). */
static VANTOR_ALWAYS_INLINE void runtime_translated_run_charge(uint32_t cycles, uint32_t count) {
  if (VANTOR_UNLIKELY(g_runtime_tick_mode & 2u)) {
    const uint32_t before = g_host_pump_ticks;
    g_host_pump_ticks = before + count;
    if ((before & 0x3FFFu) + count > 0x3FFFu) runtime_host_pump_crossed();
  }
  g_runtime_clock += cycles;
  g_runtime_pending_cycles += cycles;
  g_runtime_next_event_countdown -= (int64_t)cycles;
}

/* ---- Inline work-RAM and cost fast paths ------------------------------------------------ */

/* State of the inline paths below, kept by the runtime (pointers never null while read). */
extern uint8_t* g_runtime_ewram;               /* 256 KiB, or null: no direct path */
extern uint8_t* g_runtime_iwram;               /* 32 KiB, or null */
extern uint32_t* g_runtime_ctx_pc;             /* the bus's execution context */
extern uint8_t* g_runtime_ctx_bios_readable;
extern uint8_t* g_runtime_ctx_thumb;
extern const void* const* g_runtime_access_watch_slot; /* null, or the bus's access-watch pointer */
extern uint32_t g_runtime_costs_direct;        /* access costs come from g_runtime_waits */
extern uint64_t g_runtime_bus_activity;
extern RuntimeReadWatchFn g_runtime_read_watch;
extern const uint8_t* g_runtime_rom;           /* the cartridge image, or null: no direct path */
extern uint64_t g_runtime_rom_size;
extern const uint8_t* g_runtime_rom_remapped;  /* non-zero byte: a page mapper moves cartridge reads */
extern const void* const* g_runtime_rom_hook16; /* non-null content: 16-bit cartridge reads hooked */
extern const void* const* g_runtime_rom_hook32; /* likewise for 32-bit reads */

/* The complete entry points (every region); the inline forms fall back to them. */
uint32_t bus_read_u8_slow(uint32_t addr);
uint32_t bus_read_u16_slow(uint32_t addr);
uint32_t bus_read_u32_slow(uint32_t addr);
void bus_write_u8_slow(uint32_t addr, uint32_t value);
void bus_write_u16_slow(uint32_t addr, uint32_t value);
void bus_write_u32_slow(uint32_t addr, uint32_t value);
uint32_t runtime_mem_cycles_slow(uint32_t addr, uint32_t size, int sequential);

/* Host pointer for `size` bytes of work RAM at addr, or null (other region, past the end). */
static VANTOR_ALWAYS_INLINE uint8_t* runtime_ram_slot(uint32_t addr, uint32_t size) {
  const uint32_t r = addr >> 24;
  if (r == 2) {
    const uint32_t off = addr & 0x3FFFFu;
    return (g_runtime_ewram && off + size <= 0x40000u) ? g_runtime_ewram + off : 0;
  }
  if (r == 3) {
    const uint32_t off = addr & 0x7FFFu;
    return (g_runtime_iwram && off + size <= 0x8000u) ? g_runtime_iwram + off : 0;
  }
  return 0;
}

/* Host pointer for a plain cartridge read of `size` bytes at addr, or null: outside the image or
 * windows 0x08-0x0C, in the GPIO port window (0xC0-0xCB, whose reads also count as bus activity),
 * while a page mapper is on, or while a read hook of that width is installed. */
/* Write tracking of work-RAM code: one byte per 16-byte page (EWRAM pages 0-16383, IWRAM
 * 16384-18431: small, since games keep buffers they write often right beside copied code), non-zero under a code copy whose bytes the dispatcher checked; a write to a marked
 * page counts in *g_runtime_code_writes, and a check made at the same count still holds. Both
 * pointers are never null (a machine without tracking shows pages that are never marked). */
#define RUNTIME_CODE_PAGE_SHIFT 4u
#define RUNTIME_CODE_PAGES 18432u
extern uint8_t* g_runtime_code_pages;
extern uint64_t* g_runtime_code_writes;
extern uint32_t g_runtime_code_tracking; /* non-zero: the attached machine counts its writes */

/* `size` (at most 4) bytes were stored at addr, a work-RAM range inside one array (what
 * runtime_ram_slot answers). The page of the first byte decides: the marks cover every copy and
 * the 3 bytes before it, so a store that reaches into a copy starts on a marked page. Answers the
 * page's mark: non-zero when the store counted in *g_runtime_code_writes. */
static VANTOR_ALWAYS_INLINE uint32_t runtime_note_ram_write(uint32_t addr, uint32_t size) {
  const uint32_t off = (addr >> 24) == 3u ? 0x40000u + (addr & 0x7FFFu) : (addr & 0x3FFFFu);
  const uint32_t mark = g_runtime_code_pages[off >> RUNTIME_CODE_PAGE_SHIFT];
  (void)size;
  if (VANTOR_UNLIKELY(mark)) ++*g_runtime_code_writes;
  return mark;
}

/* Raised whenever work RAM may have changed without the machine counting the write (host hooks,
 * a state load, another machine): no check made before still holds. */
extern uint64_t g_runtime_code_epoch;

/* A work-RAM copy is entered only once the dispatcher found its bytes to be the translated ones.
 * The copy notes the write count and epoch at entry (an epoch of 0 where writes are not tracked,
 * which never matches); while both are unchanged its bytes still are, and its instructions need
 * not compare them again. */
static VANTOR_ALWAYS_INLINE uint64_t runtime_code_epoch_at_entry(uint32_t base) {
  const uint32_t r = base >> 24;
  return (g_runtime_code_tracking && (r == 2u || r == 3u)) ? g_runtime_code_epoch : 0u;
}
/* The dispatcher enters a copy only at a pc in work RAM or a cartridge window, less an offset
 * below 64 bytes, so the base lies in [0x01000000, 0x0E000000] and no instruction of the copy is
 * ever at a BIOS pc. A copy tests that once at entry (any other base is a broken invariant, fatal):
 * after it the compiler knows the range and drops the BIOS test of every check in the copy. */
VANTOR_NORETURN void runtime_copy_base_fault(uint32_t base);
static VANTOR_ALWAYS_INLINE void runtime_copy_base_check(uint32_t base) {
  if (VANTOR_UNLIKELY(base - 0x01000000u > 0x0D000000u)) runtime_copy_base_fault(base);
}
static VANTOR_ALWAYS_INLINE int runtime_code_unchanged(uint64_t writes, uint64_t epoch) {
  return *g_runtime_code_writes == writes && g_runtime_code_epoch == epoch;
}

static VANTOR_ALWAYS_INLINE const uint8_t* runtime_rom_slot(uint32_t addr, uint32_t size) {
  const uint32_t off = addr & 0x1FFFFFFu;
  if ((addr >> 24) - 8u > 4u || !g_runtime_rom || *g_runtime_rom_remapped) return 0;
  if (off - 0xC0u <= 0x0Bu || (uint64_t)off + size > g_runtime_rom_size) return 0;
  if ((size == 2 && *g_runtime_rom_hook16) || (size == 4 && *g_runtime_rom_hook32)) return 0;
  return g_runtime_rom + off;
}

static inline void runtime_sync_ram_context(void) {
  const uint32_t pc = g_cpu.R[15];
  *g_runtime_ctx_pc = pc;
  *g_runtime_ctx_bios_readable = pc <= 0x3FFFu;
  *g_runtime_ctx_thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
}

#ifndef VANTOR_RUNTIME_ENTRY_POINTS_OUT_OF_LINE

/* Bus entry points: work RAM and plain cartridge reads inline (no read watch for reads, no
 * access watch for writes), everything else out of line. Same results and counters as the
 * complete entry points. */
static VANTOR_ALWAYS_INLINE const uint8_t* runtime_read_slot(uint32_t addr, uint32_t size) {
  const uint8_t* p = runtime_ram_slot(addr, size);
  return p ? p : runtime_rom_slot(addr, size);
}
static inline uint32_t bus_read_u8(uint32_t addr) {
  const uint8_t* p;
  if (VANTOR_LIKELY(!g_runtime_read_watch) && (p = runtime_read_slot(addr, 1)) != 0) {
    runtime_sync_ram_context();
    return p[0];
  }
  return bus_read_u8_slow(addr);
}
static inline uint32_t bus_read_u16(uint32_t addr) {
  const uint8_t* p;
  if (VANTOR_LIKELY(!g_runtime_read_watch) && (p = runtime_read_slot(addr, 2)) != 0) {
    runtime_sync_ram_context();
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
  }
  return bus_read_u16_slow(addr);
}
static inline uint32_t bus_read_u32(uint32_t addr) {
  const uint8_t* p;
  if (VANTOR_LIKELY(!g_runtime_read_watch) && (p = runtime_read_slot(addr, 4)) != 0) {
    runtime_sync_ram_context();
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
  }
  return bus_read_u32_slow(addr);
}
static inline void bus_write_u8(uint32_t addr, uint32_t value) {
  uint8_t* p;
  if (g_runtime_access_watch_slot && !*g_runtime_access_watch_slot &&
      (p = runtime_ram_slot(addr, 1)) != 0) {
    p[0] = (uint8_t)value;
    runtime_note_ram_write(addr, 1u);
    ++g_runtime_bus_activity;
    return;
  }
  bus_write_u8_slow(addr, value);
}
static inline void bus_write_u16(uint32_t addr, uint32_t value) {
  uint8_t* p;
  if (g_runtime_access_watch_slot && !*g_runtime_access_watch_slot &&
      (p = runtime_ram_slot(addr, 2)) != 0) {
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
    runtime_note_ram_write(addr, 2u);
    ++g_runtime_bus_activity;
    return;
  }
  bus_write_u16_slow(addr, value);
}
static inline void bus_write_u32(uint32_t addr, uint32_t value) {
  uint8_t* p;
  if (g_runtime_access_watch_slot && !*g_runtime_access_watch_slot &&
      (p = runtime_ram_slot(addr, 4)) != 0) {
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
    p[2] = (uint8_t)(value >> 16);
    p[3] = (uint8_t)(value >> 24);
    runtime_note_ram_write(addr, 4u);
    ++g_runtime_bus_activity;
    return;
  }
  bus_write_u32_slow(addr, value);
}

/* 1 when a data access by cartridge code of `region` (8-13; 0: outside the cartridge) may take a
 * positive prefetch correction: the buffer is on and the region's sequential wait exceeds its
 * nonsequential one by more than 1 (the correction is -min(c, k*S + 1) - (N - S) <= S - N - 1). */
static VANTOR_ALWAYS_INLINE uint32_t runtime_prefetch_may_add(uint32_t region) {
  return region ? g_runtime_waits.prefetch_enabled &
                      (uint32_t)(g_runtime_waits.s16[region & 15u] > g_runtime_waits.n16[region & 15u] + 1u)
                : 0u;
}
/* Loads and stores inside a straight-line run (see runtime_translated_run_fast): each takes the
 * inline bus path above or leaves the run before it accesses anything. The run may take them when
 * costs come from g_runtime_waits (inline, no call), no event trace records the accesses, no read
 * watch is installed (nothing in a run can install one, so its loads need not test it again) and,
 * for a run in the cartridge region `region` (0 elsewhere), no prefetch correction can be positive
 * (then an access's own cost bounds what it charges with its correction). */
static VANTOR_ALWAYS_INLINE int runtime_translated_run_memory(uint32_t region) {
  /* g_runtime_costs_direct is 0 or 1. */
  return ((g_runtime_costs_direct ^ 1u) | g_runtime_trace | runtime_prefetch_may_add(region)) == 0 &&
         !g_runtime_read_watch;
}
/* What the accesses may still cost: the event countdown less the run's bound. */
static VANTOR_ALWAYS_INLINE int64_t runtime_translated_run_slack(uint32_t bound) {
  return g_runtime_next_event_countdown - (int64_t)bound;
}
/* The host bytes bus_read_u* reads inline at addr, or null where it takes its complete path (the
 * run's test made sure no read watch is installed). */
static VANTOR_ALWAYS_INLINE const uint8_t* runtime_run_read_slot(uint32_t addr, uint32_t size) {
  return runtime_read_slot(addr, size);
}
/* runtime_mem_cycles(addr, size, 0) of a run's access wherever its slot above (or the write slot
 * below) is not null: costs come from g_runtime_waits (the run's test) and the address lies in
 * work RAM or the cartridge windows, below region 14. Elsewhere the value is never used. */
static VANTOR_ALWAYS_INLINE uint32_t runtime_run_mem_cycles(uint32_t addr, uint32_t size) {
  const uint32_t r = (addr >> 24) & 15u;
  return 1u + (size == 4u ? g_runtime_waits.n32[r] : g_runtime_waits.n16[r]);
}
/* The execution context an inline read stores, for the instruction at pc (R15 of the read). */
static VANTOR_ALWAYS_INLINE void runtime_run_read_context(uint32_t pc, uint32_t thumb) {
  *g_runtime_ctx_pc = pc;
  *g_runtime_ctx_bios_readable = pc <= 0x3FFFu;
  *g_runtime_ctx_thumb = (uint8_t)thumb;
}
/* The host bytes bus_write_u* writes inline at addr, or null where it takes its complete path;
 * after writing them, runtime_run_note_write counts the store as the inline write does. */
static VANTOR_ALWAYS_INLINE uint8_t* runtime_run_write_slot(uint32_t addr, uint32_t size) {
  return (g_runtime_access_watch_slot && !*g_runtime_access_watch_slot) ? runtime_ram_slot(addr, size) : 0;
}
static VANTOR_ALWAYS_INLINE void runtime_run_note_write(uint32_t addr, uint32_t size) {
  runtime_note_ram_write(addr, size);
  ++g_runtime_bus_activity;
}
/* runtime_run_note_write, answering whether the store counted as a write of code pages. */
static VANTOR_ALWAYS_INLINE uint32_t runtime_run_note_code_write(uint32_t addr, uint32_t size) {
  const uint32_t mark = runtime_note_ram_write(addr, size);
  ++g_runtime_bus_activity;
  return mark;
}

/* A block transfer's words, `size` bytes from the aligned addr, when every one of them would take
 * the inline bus path (one work-RAM array, no watch, costs from g_runtime_waits and, for stores,
 * no event trace): their host bytes, else null. */
static VANTOR_ALWAYS_INLINE const uint8_t* runtime_block_read_slot(uint32_t addr, uint32_t size) {
  return (g_runtime_costs_direct && !g_runtime_read_watch) ? runtime_ram_slot(addr, size) : 0;
}
static VANTOR_ALWAYS_INLINE uint8_t* runtime_block_write_slot(uint32_t addr, uint32_t size) {
  return (g_runtime_costs_direct && !g_runtime_trace) ? runtime_run_write_slot(addr, size) : 0;
}

/* The word at an aligned cartridge address `addr` known when the code was translated, read by the
 * cartridge instruction at `pc` in the state `thumb` (R15 holds pc): bus_read_u32's answer, with
 * its region and window tests answered at compile time and the execution context stored as the
 * constants it would copy. */
static VANTOR_ALWAYS_INLINE uint32_t runtime_rom_literal_u32(uint32_t addr, uint32_t pc, uint32_t thumb) {
  const uint8_t* p;
  if (VANTOR_LIKELY(!g_runtime_read_watch) && (p = runtime_rom_slot(addr, 4)) != 0) {
    runtime_run_read_context(pc, thumb);
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
  }
  return bus_read_u32_slow(addr);
}

/* Cycles of one data access: 1 + the region's wait for that width and kind. */
static VANTOR_ALWAYS_INLINE uint32_t runtime_mem_cycles(uint32_t addr, uint32_t size, int sequential) {
  if (VANTOR_LIKELY(g_runtime_costs_direct)) {
    uint32_t r;
    if (addr > 0x0FFFFFFFu) return 1;
    r = addr >> 24;
    if (r >= 14) return 1u + g_runtime_waits.n16[r];
    if ((size & 0xFFu) == 4) return 1u + (sequential ? g_runtime_waits.s32[r] : g_runtime_waits.n32[r]);
    return 1u + (sequential ? g_runtime_waits.s16[r] : g_runtime_waits.n16[r]);
  }
  return runtime_mem_cycles_slow(addr, size, sequential);
}

#else

uint32_t bus_read_u8(uint32_t addr);
uint32_t bus_read_u16(uint32_t addr);
uint32_t bus_read_u32(uint32_t addr);
void bus_write_u8(uint32_t addr, uint32_t value);
void bus_write_u16(uint32_t addr, uint32_t value);
void bus_write_u32(uint32_t addr, uint32_t value);
uint32_t runtime_mem_cycles(uint32_t addr, uint32_t size, int sequential);
static inline int runtime_translated_run_memory(uint32_t region) {
  (void)region;
  return 0;
}
static inline int64_t runtime_translated_run_slack(uint32_t bound) { return -(int64_t)bound; }
static inline const uint8_t* runtime_run_read_slot(uint32_t addr, uint32_t size) {
  (void)addr;
  (void)size;
  return 0;
}
static inline void runtime_run_read_context(uint32_t pc, uint32_t thumb) {
  (void)pc;
  (void)thumb;
}
static inline uint8_t* runtime_run_write_slot(uint32_t addr, uint32_t size) {
  (void)addr;
  (void)size;
  return 0;
}
static inline void runtime_run_note_write(uint32_t addr, uint32_t size) {
  (void)addr;
  (void)size;
}
static inline uint32_t runtime_run_note_code_write(uint32_t addr, uint32_t size) {
  (void)addr;
  (void)size;
  return 0u;
}
static inline const uint8_t* runtime_block_read_slot(uint32_t addr, uint32_t size) {
  (void)addr;
  (void)size;
  return 0;
}
static inline uint8_t* runtime_block_write_slot(uint32_t addr, uint32_t size) {
  (void)addr;
  (void)size;
  return 0;
}
static inline uint32_t runtime_rom_literal_u32(uint32_t addr, uint32_t pc, uint32_t thumb) {
  (void)pc;
  (void)thumb;
  return bus_read_u32(addr);
}

#endif

/* ---- Accesses of a work-RAM copy's runs ------------------------------------------------------ */

#ifndef VANTOR_RUNTIME_ENTRY_POINTS_OUT_OF_LINE
/* runtime_run_read_slot and runtime_run_write_slot for the runs of a work-RAM copy, whose data
 * lies mostly in work RAM: the same answers, with the work-RAM paths laid out first and the
 * cartridge's out of the way. */
#define VANTOR_RUNTIME_COPY_RUN_SLOTS 1
static VANTOR_ALWAYS_INLINE uint8_t* runtime_copy_ram_slot(uint32_t addr, uint32_t size) {
  /* addr lies in region 2 or 3 */
  if ((addr >> 24) == 3u) {
    const uint32_t off = addr & 0x7FFFu;
    return VANTOR_LIKELY(g_runtime_iwram && off + size <= 0x8000u) ? g_runtime_iwram + off : 0;
  }
  const uint32_t off = addr & 0x3FFFFu;
  return VANTOR_LIKELY(g_runtime_ewram && off + size <= 0x40000u) ? g_runtime_ewram + off : 0;
}
static VANTOR_ALWAYS_INLINE const uint8_t* runtime_copy_run_read_slot(uint32_t addr, uint32_t size) {
  if (VANTOR_LIKELY((addr >> 24) - 2u <= 1u)) return runtime_copy_ram_slot(addr, size);
  return runtime_rom_slot(addr, size);
}
static VANTOR_ALWAYS_INLINE uint8_t* runtime_copy_run_write_slot(uint32_t addr, uint32_t size) {
  if (VANTOR_LIKELY(g_runtime_access_watch_slot && !*g_runtime_access_watch_slot && (addr >> 24) - 2u <= 1u))
    return runtime_copy_ram_slot(addr, size);
  return 0;
}
/* runtime_run_note_code_write of each of `words` words stored from the aligned addr, inside one
 * work-RAM array (what runtime_block_write_slot answers): the same counts and answer, the marks of
 * the pages they span read once and the words counted one by one only where one is marked. */
static VANTOR_ALWAYS_INLINE uint32_t runtime_copy_note_block_write(uint32_t addr, uint32_t words) {
  const uint32_t off = (addr >> 24) == 3u ? 0x40000u + (addr & 0x7FFFu) : (addr & 0x3FFFFu);
  const uint32_t last = (off + 4u * words - 1u) >> RUNTIME_CODE_PAGE_SHIFT;
  uint32_t marked = 0, mark = 0;
  for (uint32_t page = off >> RUNTIME_CODE_PAGE_SHIFT; page <= last; ++page) marked |= g_runtime_code_pages[page];
  g_runtime_bus_activity += words;
  if (VANTOR_LIKELY(!marked)) return 0;
  for (uint32_t k = 0; k < words; ++k) mark |= runtime_note_ram_write(addr + 4u * k, 4u);
  return mark;
}
#endif

/* ---- Instruction costs ------------------------------------------------------------------ */

int runtime_prefetch_adjust(int cycles, uint32_t pc, int thumb);
/* runtime_prefetch_adjust inline, for translated code, whose pc and instruction set are constants
 * at each site: a data access of `c` cycles by the cartridge instruction at pc lets the prefetch
 * buffer fill k halfword slots meanwhile (as many as fit in the access, at most the free ones, one
 * when the buffer is full or the access is short); the next code fetch then costs a sequential
 * buffer read instead of a cartridge fetch, and the buffer head moves past the slots filled (not
 * in shadow-tick mode, which must leave the machine as it was). Outside the cartridge windows, or
 * with the buffer off, no correction. */
static VANTOR_ALWAYS_INLINE int runtime_prefetch_adjust_inline(int c, uint32_t pc, int thumb) {
  const uint32_t r = pc >> 24;
  uint32_t next, head, d, u, k = 1u;
  int S, N, a;
  if (r - 0x08u > 0x0Du - 0x08u || g_runtime_waits.prefetch_enabled == 0) return 0;
  next = pc + (thumb ? 4u : 8u);
  head = g_runtime_waits.prefetch_head;
  d = head - next;
  /* u = 2m for the m slots already buffered past the next fetch (none when the head lies
   * elsewhere; the buffer is full at m = 7). */
  u = d <= 15u ? d & ~1u : 0u;
  S = g_runtime_waits.s16[r];
  N = g_runtime_waits.n16[r];
  if (c <= S + 1 || u == 14u) {
    /* A short access or a full buffer: k = 1. */
    a = c < S + 1 ? c : S + 1;
  } else {
    /* k is the least k >= 2 with c <= k*S + 1, at most the cap = 8 - m free slots: the access
     * costs a = min(c, k*S + 1), which is min(c, cap*S + 1) whatever k is, and k is the least
     * with a <= k*S + 1. */
    const uint32_t cap = 8u - u / 2u;
    const int t = (int)cap * S + 1;
    a = c < t ? c : t;
    k = S ? (uint32_t)(a - 2) / (uint32_t)S + 1u : cap;
  }
  g_runtime_waits.prefetch_head = g_runtime_shadow_tick ? head : next + u + 2u * (k - 1u);
  return S - N - a;
}
uint32_t runtime_mul_cycles(uint32_t operand, int signed_rule, uint32_t base);
/* runtime_mul_cycles inline: base + 1..4 by the significant bytes of the operand (under the signed
 * rule, leading bytes that are all ones count as zeros). */
static VANTOR_ALWAYS_INLINE uint32_t runtime_mul_cycles_inline(uint32_t operand, int signed_rule, uint32_t base) {
  const uint32_t x = signed_rule ? operand ^ (uint32_t)((int32_t)operand >> 31) : operand;
#if defined(__GNUC__)
  /* The index of the highest set bit (0 for 0 and 1), a byte of it per cycle: one bit scan
   * instead of three compares. */
  return base + 1u + ((31u - (uint32_t)__builtin_clz(x | 1u)) >> 3);
#else
  return base + 1u + (x > 0xFFu) + (x > 0xFFFFu) + (x > 0xFFFFFFu);
#endif
}

/* Wait part of a refill at a run-time target: WN(t) + WS(t), 0 at or above 0x10000000. */
static VANTOR_ALWAYS_INLINE uint32_t runtime_refill_cycles(uint32_t target, int thumb) {
  uint32_t r;
  if (target > 0x0FFFFFFFu) return 0;
  r = target >> 24;
  return thumb ? (uint32_t)g_runtime_waits.n16[r] + g_runtime_waits.s16[r]
               : (uint32_t)g_runtime_waits.n32[r] + g_runtime_waits.s32[r];
}

/* ---- Condition, shifter and flag helpers ------------------------------------------------ */

uint32_t arm_cond_passes(uint32_t cond);
uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, bool set_carry);
uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, bool set_carry);
uint32_t arm_shift_asr(uint32_t value, uint32_t amount, bool set_carry);
uint32_t arm_shift_ror(uint32_t value, uint32_t amount, bool set_carry);
void arm_set_nz(uint32_t result);
void arm_set_nzc_logic(uint32_t result, bool carry);
void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);

static VANTOR_ALWAYS_INLINE uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }

/* ---- Status-register moves -------------------------------------------------------------- */

uint32_t runtime_mrs_cpsr(void);
uint32_t runtime_mrs_spsr(void);
void runtime_msr_cpsr(uint32_t value, uint32_t fields);
void runtime_msr_spsr(uint32_t value, uint32_t fields);
uint32_t runtime_read_user_reg(uint32_t reg);
void runtime_write_user_reg(uint32_t reg, uint32_t value);
void runtime_restore_cpsr_from_spsr(void);
uint32_t runtime_current_pc(void);

/* ---- Call-return stack ------------------------------------------------------------------ */

#define RUNTIME_CALL_STACK_CAPACITY 1024u
#define RUNTIME_CALL_STACK_SLOTS 256u
#define RUNTIME_CALL_STACK_SLOT(r) ((((r) >> 1) ^ ((r) >> 9)) & (RUNTIME_CALL_STACK_SLOTS - 1u))

/* Guest return addresses of calls made as host calls (bit 0 clear); floor: returns are not
 * searched below it (interrupt handlers); low_water: entries below it have no host frame. */
typedef struct RuntimeCallReturnStack {
  uint32_t entries[RUNTIME_CALL_STACK_CAPACITY];
  uint32_t count;
  uint32_t floor;
  uint32_t low_water;
  uint64_t evictions;
  /* How many entries in [0, count) fall in each hash slot: a return whose slot counts none
   * matches no entry, without scanning the stack. */
  uint16_t present[RUNTIME_CALL_STACK_SLOTS];
} RuntimeCallReturnStack;

extern RuntimeCallReturnStack g_call_return_stack;

/* The complete operations (tracing, deeper matches, eviction). */
void runtime_call_push_return_slow(uint32_t return_pc);
uint32_t runtime_call_should_return_slow(uint32_t pc);

#ifndef VANTOR_RUNTIME_ENTRY_POINTS_OUT_OF_LINE
/* Inline common cases: a push with room, a return to the top entry; tracing off. */
static inline void runtime_call_push_return(uint32_t return_pc) {
  RuntimeCallReturnStack* s = &g_call_return_stack;
  if (VANTOR_LIKELY(!g_runtime_trace && s->count < RUNTIME_CALL_STACK_CAPACITY)) {
    const uint32_t r = return_pc & ~1u;
    s->entries[s->count++] = r;
    ++s->present[RUNTIME_CALL_STACK_SLOT(r)];
    return;
  }
  runtime_call_push_return_slow(return_pc);
}
static inline uint32_t runtime_call_should_return(uint32_t pc) {
  RuntimeCallReturnStack* s = &g_call_return_stack;
  if (VANTOR_LIKELY(!g_runtime_trace && s->count > s->floor &&
                    s->entries[s->count - 1] == (pc & ~1u))) {
    --s->count;
    --s->present[RUNTIME_CALL_STACK_SLOT(pc & ~1u)];
    if (s->count < s->low_water) s->low_water = s->count;
    return 1;
  }
  return runtime_call_should_return_slow(pc);
}
#else
void runtime_call_push_return(uint32_t return_pc);
uint32_t runtime_call_should_return(uint32_t pc);
#endif
void runtime_call_cancel_return(uint32_t pc);
uint32_t runtime_call_depth(void);
uint32_t runtime_call_floor(void);
const uint32_t* runtime_call_stack(void);
void runtime_call_stack_restore(const uint32_t* values, uint32_t n);

/* ---- Dispatcher ------------------------------------------------------------------------- */

void runtime_dispatch(uint32_t target);
void runtime_dispatch_exchange(uint32_t target);
/* The same from translated code, which keeps the check's and the charge's summaries current
 * itself: the entries above refresh them first for callers outside translated code. */
void runtime_dispatch_translated(uint32_t target);
void runtime_dispatch_exchange_translated(uint32_t target);
void runtime_dispatch_pending(void);
void runtime_dispatch_exchange_pending(void);
const DispatchEntry* runtime_dispatch_resolve(uint32_t target);
const DispatchEntry* runtime_dispatch_lookup(const DispatchEntry* table, uint32_t count,
                                             uint32_t pc, uint8_t thumb);
const CodeCopyIndexEntry* runtime_code_copy_lookup(uint32_t pc, uint8_t thumb, uint32_t* base_out);
bool runtime_has_native_entry(uint32_t pc, bool thumb);
void runtime_register_code_copies(const CodeCopyRoutine* routines, uint32_t routine_count,
                                  const CodeCopyIndexEntry* index, uint32_t index_count);
void runtime_install_program_override(const NativeProgramTables* tables);
bool runtime_native_ram_instruction_matches(uint32_t address, uint32_t expected, uint32_t size);
bool runtime_native_ram_instruction_matches_masked(uint32_t address, uint32_t expected,
                                                   uint32_t size, uint32_t mask);
uint32_t runtime_native_arm_immediate(uint32_t address);

/* Work RAM exactly as the attached machine's code view answers for a range inside one array, or
 * null (then every guard asks the view). */
extern const uint8_t* g_runtime_code_ewram;
extern const uint8_t* g_runtime_code_iwram;

/* The guard every instruction of a work-RAM copy runs, read inline when the instruction lies
 * inside one work-RAM array; the same answer as the out-of-line function, which handles the
 * rest (other regions, wrapping ranges, no shortcut). */
static VANTOR_ALWAYS_INLINE bool runtime_ram_instruction_matches_inline(uint32_t address, uint32_t expected,
                                                                        uint32_t size, uint32_t mask) {
  const uint32_t region = address >> 24;
  const uint8_t* p = 0;
  if (region == 3u && g_runtime_code_iwram && (address & 0x7FFFu) + size <= 0x8000u)
    p = g_runtime_code_iwram + (address & 0x7FFFu);
  else if (region == 2u && g_runtime_code_ewram && (address & 0x3FFFFu) + size <= 0x40000u)
    p = g_runtime_code_ewram + (address & 0x3FFFFu);
  if (p && size == 4u)
    return ((((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24)) ^
             expected) & mask) == 0;
  if (p && size == 2u) return ((((uint32_t)p[0] | ((uint32_t)p[1] << 8)) ^ expected) & mask) == 0;
  return runtime_native_ram_instruction_matches_masked(address, expected, size, mask);
}
/* The immediate of the ARM data-processing instruction at address, read from the live bytes the
 * same way (inline inside one work-RAM array, else the out-of-line function, which also ends the
 * run where nothing can be read). */
static VANTOR_ALWAYS_INLINE uint32_t runtime_arm_immediate_inline(uint32_t address) {
  const uint32_t region = address >> 24;
  const uint8_t* p = 0;
  if (region == 3u && g_runtime_code_iwram && (address & 0x7FFFu) + 4u <= 0x8000u)
    p = g_runtime_code_iwram + (address & 0x7FFFu);
  else if (region == 2u && g_runtime_code_ewram && (address & 0x3FFFFu) + 4u <= 0x40000u)
    p = g_runtime_code_ewram + (address & 0x3FFFFu);
  if (p) {
    const uint32_t imm = p[0];
    const uint32_t rot = 2u * (p[1] & 0xFu);
    return rot == 0 ? imm : (imm >> rot) | (imm << (32u - rot));
  }
  return runtime_native_arm_immediate(address);
}
/* Translated code built with VANTOR_RUNTIME_INLINE_RAM_GUARDS calls the guards by their names:
 * these turn the calls into the inline form (and would clash with a later redeclaration). */
#if defined(VANTOR_RUNTIME_INLINE_RAM_GUARDS) && !defined(VANTOR_RUNTIME_RAM_GUARDS_OUT_OF_LINE)
#define runtime_native_ram_instruction_matches(address, expected, size) \
  runtime_ram_instruction_matches_inline((address), (expected), (size), 0xFFFFFFFFu)
#define runtime_native_ram_instruction_matches_masked(address, expected, size, mask) \
  runtime_ram_instruction_matches_inline((address), (expected), (size), (mask))
#define runtime_native_arm_immediate(address) runtime_arm_immediate_inline((address))
#endif

/* Idle-loop back-edge of a taken backward branch at a loop head. */
void runtime_idle_backedge(uint32_t loop_head);

/* ---- Exceptions ------------------------------------------------------------------------- */

void runtime_swi(uint32_t comment);
uint32_t runtime_swi_enter(uint32_t comment);
void runtime_swi_pending(void);
void runtime_irq(uint32_t return_address);
void runtime_exception_return(uint32_t target);
uint32_t runtime_exception_return_refill(uint32_t target);
void runtime_exception_return_ledger(uint32_t mode_left);
void runtime_bx_lr(void);
void runtime_bx_r12(void);
VANTOR_NORETURN void runtime_unimplemented_op(const char* name, uint32_t pc);

/* ---- Traces ----------------------------------------------------------------------------- */

static VANTOR_ALWAYS_INLINE uint32_t runtime_trace_enabled(void) { return g_runtime_trace; }
void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux);
void runtime_insn_fp(void);

/* ---- Symbols ---------------------------------------------------------------------------- */

void runtime_set_code_symbols(const GuestSymbol* table, uint32_t count);
void runtime_set_bios_symbols(const GuestSymbol* table, uint32_t count);
void runtime_set_data_symbols(const DataSymbol* table, uint32_t count);
const char* runtime_code_symbol(uint32_t pc, uint32_t* offset_out);
const char* runtime_data_symbol(uint32_t addr, uint32_t* offset_out);

/* ---- Passage between the chunks of a work-RAM copy ------------------------------------------- */

/* Where and when the dispatcher last checked a copy chunk's bytes, one record per place among the
 * code copies (the first RUNTIME_COPY_LINK_RECORDS): the key (base | thumb; 0: none), the write
 * count and epoch of the check, the chunk's work-RAM routine. Only the dispatcher writes them. */
#define RUNTIME_COPY_LINK_RECORDS 256u
typedef struct RuntimeCopyLinkRecord {
  uint32_t key;
  uint64_t writes;
  uint64_t epoch;
  RuntimeHostRoutine entry;
} RuntimeCopyLinkRecord;
extern RuntimeCopyLinkRecord g_runtime_copy_links[RUNTIME_COPY_LINK_RECORDS];

/* The states the dispatcher tests before any cache (as the runtime defines them): a redirect, a
 * session, watched pcs. With the trace switch and the force-interp hook above, any of them on
 * sends a copy link to the dispatch. */
extern uint8_t g_runtime_redirect;
extern uint32_t g_runtime_watch_pcs[4];
extern uint32_t g_runtime_watch_count;

VANTOR_EXTERN_C_END

/* Declared as the runtime defines it: outside the C block (the same symbol from C). */
struct RuntimeExecutionContext;
extern struct RuntimeExecutionContext* g_runtime_session;

VANTOR_EXTERN_C_BEGIN

/* A copy chunk's exit to an address of another copy chunk: `routine` is that chunk's work-RAM
 * entry, `record` the record of its place among the code copies, `base` where the image's layout
 * of the chunks puts it and `offset` the target within it. Enters the routine exactly as the
 * dispatcher would when the record stands for a check of that routine at `base` at the current
 * write count and epoch and none of the states the dispatcher tests first is on (redirect, trace,
 * session, force-interp hook, a watched pc); otherwise it is the dispatch of base + offset.
 * Inline: in the common case the chunk enters the next one with one combined test and a direct
 * jump, and no call of the runtime. */
static VANTOR_ALWAYS_INLINE void runtime_copy_link(RuntimeHostRoutine routine, const RuntimeCopyLinkRecord* record,
                                                   uint32_t base, uint32_t offset) {
  const uint32_t thumb = (g_cpu.cpsr >> 5) & 1u; /* the Thumb bit */
  const uint32_t pc = base + offset;
  /* Watched pcs: the first one compared, more than one left to the dispatch (which compares them). */
  const uint32_t watched = g_runtime_watch_count;
  const uint64_t off_states = (uint64_t)(g_runtime_redirect | g_runtime_trace) |
                              (uint64_t)((uintptr_t)g_runtime_session | (uintptr_t)g_runtime_force_interp_hook);
  if (VANTOR_LIKELY((record->entry == routine) & (record->key == (base | thumb))) &&
      VANTOR_LIKELY(((record->epoch ^ g_runtime_code_epoch) | (record->writes ^ *g_runtime_code_writes) | off_states) ==
                    0) &&
      VANTOR_LIKELY(watched == 0 || (g_runtime_watch_pcs[0] != pc && watched == 1))) {
    g_runtime_native_ram_base = base;
    g_runtime_resume_pc = offset == 0 ? 0u : 0x03000000u + offset;
    routine();
    return;
  }
  runtime_dispatch_translated(pc);
}

/* ---- Per-site dispatch links ----------------------------------------------------------- */

/* One dispatch site's memory of its last answer: the routine the dispatcher's route cache gave for
 * `key` (pc | thumb) while `stamp` was the link stamp, with the resume point it sets or the healed
 * routine's call counter it counts instead. Each site owns its record, so the call through it is
 * the site's own indirect call, predicted from that site's history. Zero-initialized: empty. */
typedef struct RuntimeDispatchLink {
  uint64_t stamp;
  RuntimeHostRoutine host;
  uint64_t* calls; /* non-null: a healed routine (no resume point is set for it) */
  uint32_t key;
  uint32_t resume_pc;
} RuntimeDispatchLink;

/* Never 0; raised whenever the dispatcher empties its route cache (new tables, code copies, a
 * changed healed set), so no link filled before stands. */
extern uint64_t g_runtime_link_stamp;
/* Calls of healed routines made through links (the route cache counts its own). */
extern uint64_t g_runtime_linked_heal_calls;

/* The dispatch of `target` from a site with `link`, filling the link when the answer is one a link
 * may keep (a table or healed routine outside work RAM, none of the dispatcher's first states on). */
void runtime_dispatch_link(RuntimeDispatchLink* link, uint32_t target);
void runtime_dispatch_exchange_link(RuntimeDispatchLink* link, uint32_t target);

/* The states that send every link to the dispatch: a redirect, a trace, a session, a force-interp
 * hook, watched pcs. */
static VANTOR_ALWAYS_INLINE uint64_t runtime_link_off_states(void) {
  return (uint64_t)(g_runtime_redirect | g_runtime_trace | g_runtime_watch_count) |
         (uint64_t)((uintptr_t)g_runtime_session | (uintptr_t)g_runtime_force_interp_hook);
}

/* runtime_dispatch_translated(target) through the site's link: when the link holds the answer for
 * target in the current instruction set at the current stamp, the routine is entered as the
 * dispatcher's route cache would enter it, with no call of the runtime. */
static VANTOR_ALWAYS_INLINE void runtime_dispatch_linked(RuntimeDispatchLink* link, uint32_t target) {
  const uint32_t key = (target & ~1u) | ((g_cpu.cpsr >> 5) & 1u);
  if (VANTOR_LIKELY(((link->stamp ^ g_runtime_link_stamp) | (uint64_t)(link->key ^ key) | runtime_link_off_states()) ==
                    0)) {
    if (link->calls) {
      ++*link->calls;
      ++g_runtime_linked_heal_calls;
    } else {
      g_runtime_resume_pc = link->resume_pc;
    }
    link->host();
    return;
  }
  runtime_dispatch_link(link, target);
}

/* runtime_dispatch_exchange_translated(target) through the site's link. */
static VANTOR_ALWAYS_INLINE void runtime_dispatch_exchange_linked(RuntimeDispatchLink* link, uint32_t target) {
  if (VANTOR_UNLIKELY(g_runtime_trace != 0)) {
    runtime_dispatch_exchange_link(link, target);
    return;
  }
  if (target & 1u) g_cpu.cpsr |= CPSR_T_BIT;
  else g_cpu.cpsr &= ~CPSR_T_BIT;
  runtime_dispatch_linked(link, target);
}

VANTOR_EXTERN_C_END

#endif /* VANTOR_RUNTIME_RUNTIME_ABI_H */
