// Overlay source builder and the two runtime headers generated from the slot list.
#include "armv4t/translator/overlay_source.h"

#include <cstdio>

#include "armv4t/translator/code_finder.h"
#include "armv4t/translator/emitter.h"
#include "armv4t/translator/overlay_code_id.h"
#include "armv4t/translator/overlay_names.h"

namespace vantor::translator {

const OverlaySlot* overlay_slots(unsigned* count) {
#define VANTOR_SLOT_VALUE(slot, ctype) {OverlaySlot::Value, #slot, #slot, #ctype, "", ""},
#define VANTOR_SLOT_DATA(slot, name, ctype) {OverlaySlot::Data, #slot, #name, #ctype, "", ""},
#define VANTOR_SLOT_FUNC(slot, ret, params, args) {OverlaySlot::Func, #slot, #slot, #ret, #params, #args},
    static const OverlaySlot slots[] = {VANTOR_OVERLAY_SLOTS(VANTOR_SLOT_VALUE, VANTOR_SLOT_DATA, VANTOR_SLOT_FUNC)};
#undef VANTOR_SLOT_VALUE
#undef VANTOR_SLOT_DATA
#undef VANTOR_SLOT_FUNC
    if (count) *count = sizeof slots / sizeof slots[0];
    return slots;
}

namespace {

// The runtime's record of one dispatch site's last answer, in its own layout (both generated
// headers write it).
#define VANTOR_DISPATCH_LINK_RECORD_TEXT \
  "typedef struct RuntimeDispatchLink {\n" \
  "    uint64_t stamp;\n" \
  "    void (*host)(void);\n" \
  "    uint64_t* calls;\n" \
  "    uint32_t key;\n" \
  "    uint32_t resume_pc;\n" \
  "} RuntimeDispatchLink;\n"

// The runtime's call-return stack record, in its own layout (both generated headers write it).
#define VANTOR_CALL_STACK_RECORD_TEXT \
  "#define RUNTIME_CALL_STACK_CAPACITY 1024u\n" \
  "#define RUNTIME_CALL_STACK_SLOTS 256u\n" \
  "#define RUNTIME_CALL_STACK_SLOT(r) ((((r) >> 1) ^ ((r) >> 9)) & (RUNTIME_CALL_STACK_SLOTS - 1u))\n" \
  "typedef struct RuntimeCallReturnStack {\n" \
  "    uint32_t entries[RUNTIME_CALL_STACK_CAPACITY];\n" \
  "    uint32_t count;\n" \
  "    uint32_t floor;\n" \
  "    uint32_t low_water;\n" \
  "    uint64_t evictions;\n" \
  "    uint16_t present[RUNTIME_CALL_STACK_SLOTS];\n" \
  "} RuntimeCallReturnStack;\n"

// Every dispatch of emitted code through a record of its own site (the runtime's
// runtime_dispatch_linked and runtime_dispatch_exchange_linked, or the overlay's same text). A site
// whose target is computed keeps a record per target hash, so that the few targets a jump table, a
// table call or a return site sees each keep theirs: eight for a register or a loaded value written
// to the pc, sixteen for an exchange, sixty-four for a veneer (a routine that is one exchange on a
// register: the table calls of a game go through one veneer each, and see tens of targets).
#define VANTOR_LINKED_DISPATCH_TEXT(linked, exchange_linked) \
  "#define runtime_dispatch(pc) ({ static RuntimeDispatchLink _vantor_link; " linked "(&_vantor_link, (pc)); })\n" \
  "#define runtime_dispatch_computed(pc) ({ static RuntimeDispatchLink _vantor_links[8]; const uint32_t _vantor_to = (pc); " \
  linked "(&_vantor_links[((_vantor_to >> 1) ^ (_vantor_to >> 3)) & 7u], _vantor_to); })\n" \
  "#define runtime_dispatch_exchange(value) ({ static RuntimeDispatchLink _vantor_links[16]; const uint32_t _vantor_to = (value); " \
  exchange_linked "(&_vantor_links[((_vantor_to >> 1) ^ (_vantor_to >> 3)) & 15u], _vantor_to); })\n" \
  "#define runtime_dispatch_veneer(value) ({ static RuntimeDispatchLink _vantor_links[64]; const uint32_t _vantor_to = (value); " \
  exchange_linked "(&_vantor_links[((_vantor_to >> 1) ^ (_vantor_to >> 3)) & 63u], _vantor_to); })\n"

const char* kTypes =
    "#include <stdint.h>\n"
    "#ifndef __cplusplus\n#include <stdbool.h>\n#endif\n"
    "#ifndef VANTOR_RUNTIME_TYPES_DEFINED\n"
    "#define VANTOR_RUNTIME_TYPES_DEFINED\n"
    "typedef struct RuntimeCpuState { uint32_t R[16]; uint32_t cpsr; } RuntimeCpuState;\n"
    "typedef struct RuntimeWaitTables { uint8_t n16[16]; uint8_t s16[16]; uint8_t n32[16]; uint8_t s32[16]; uint32_t prefetch_enabled; uint32_t prefetch_head; } "
    "RuntimeWaitTables;\n"
    "typedef int (*RuntimeReadWatchFn)(uint32_t pc, uint32_t addr, uint32_t size, uint32_t value, uint32_t* replacement);\n"
    VANTOR_CALL_STACK_RECORD_TEXT
    VANTOR_DISPATCH_LINK_RECORD_TEXT
    "#endif\n"
    "typedef void (*RuntimeEntryHook)(uint32_t);\n"
    "typedef int (*RuntimeForceInterpHook)(uint32_t pc, bool thumb);\n"
    "struct RuntimeExecutionContext;\n";

// Helpers the runtime's own C header also provides; written out where it is not included.
const char* kBaseHelpers =
    "#define CPSR_N_BIT 0x80000000u\n"
    "#define CPSR_Z_BIT 0x40000000u\n"
    "#define CPSR_C_BIT 0x20000000u\n"
    "#define CPSR_V_BIT 0x10000000u\n"
    "#define CPSR_T_BIT 0x00000020u\n"
    "#define RUNTIME_TRACE_MEM_WRITE 4u\n"
    "#define RUNTIME_TRACE_BRANCH 5u\n"
    "static inline uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }\n"
    "static inline uint32_t runtime_trace_enabled(void) { return g_runtime_trace != 0u; }\n"
    "static inline uint32_t runtime_refill_cycles(uint32_t target, uint32_t thumb) {\n"
    "    uint32_t region;\n"
    "    if (target > 0x0FFFFFFFu) return 0u;\n"
    "    region = target >> 24;\n"
    "    return thumb ? (uint32_t)g_runtime_waits.n16[region] + g_runtime_waits.s16[region]\n"
    "                 : (uint32_t)g_runtime_waits.n32[region] + g_runtime_waits.s32[region];\n"
    "}\n";

// The translated charge and check (the runtime's runtime_translated_tick and
// runtime_translated_should_yield, same text) over the names an overlay reaches through its table.
const char* kOverlayChargeAndCheck =
    "#undef runtime_tick\n#undef runtime_should_yield\n"
    "VANTOR_AOT_INLINE void vantor_ovl_tick(uint32_t cycles) {\n"
    "    const uint32_t mode = g_runtime_tick_mode;\n"
    "    if (cycles == 0) return;\n"
    "    if (mode != 0) {\n"
    "        if ((mode & 2u) && ((g_host_pump_ticks++ & 0x3FFFu) == 0x3FFFu)) runtime_host_pump_crossed();\n"
    "        g_runtime_clock += cycles;\n"
    "        g_runtime_pending_cycles += cycles;\n"
    "        g_runtime_next_event_countdown -= (int64_t)cycles;\n"
    "        if (g_runtime_next_event_countdown <= 0 || g_runtime_tick_attention) runtime_tick_settle(cycles);\n"
    "        return;\n"
    "    }\n"
    "    runtime_tick_slow(cycles);\n"
    "}\n"
    "VANTOR_AOT_INLINE int vantor_ovl_should_yield(void) {\n"
    "    if (!(g_runtime_break_any | (g_cpu.R[15] < 0x4000u))) return 0;\n"
    "    return runtime_break_slow() & 0xFF;\n"
    "}\n"
    "#define runtime_tick(cycles) vantor_ovl_tick(cycles)\n"
    "#define runtime_should_yield() vantor_ovl_should_yield()\n";

// The translated forms of the straight-line run, the charge that keeps R15, the instruction trace
// test, the memory paths, the access costs and the call-return stack (the runtime's
// runtime_translated_run_fast, runtime_translated_tick_keep_pc, runtime_read_slot, bus_read_u32,
// runtime_mem_cycles, runtime_prefetch_adjust_inline, runtime_call_push_return and the rest, same
// text) over the names an
// overlay reaches through its table: a healed routine is entered only through the dispatcher, and
// reads work RAM, IWRAM and the cartridge inline with a bound check as translated code does.
const char* kOverlayFastPaths =
    "#undef g_runtime_insn_trace\n"
    "#define g_runtime_insn_trace (g_runtime_break_any != 0u && (*g_ovl.insn_trace) != 0u)\n"
    "VANTOR_AOT_INLINE void vantor_ovl_tick_keep_pc(uint32_t cycles, uint32_t pc) {\n"
    "    if (cycles == 0) return;\n"
    "    if (g_runtime_tick_mode == 1u) {\n"
    "        g_runtime_clock += cycles;\n"
    "        g_runtime_pending_cycles += cycles;\n"
    "        g_runtime_next_event_countdown -= (int64_t)cycles;\n"
    "        if (g_runtime_next_event_countdown <= 0 || g_runtime_tick_attention) {\n"
    "            runtime_tick_settle(cycles);\n"
    "            g_cpu.R[15] = pc;\n"
    "        }\n"
    "        return;\n"
    "    }\n"
    "    vantor_ovl_tick(cycles);\n"
    "    g_cpu.R[15] = pc;\n"
    "}\n"
    "VANTOR_AOT_INLINE int vantor_ovl_run_fast(uint32_t bound) {\n"
    "    return (g_runtime_tick_mode & 1u) && !(g_runtime_tick_attention | g_runtime_break_any) &&\n"
    "           g_runtime_next_event_countdown > (int64_t)bound;\n"
    "}\n"
    "VANTOR_AOT_INLINE void vantor_ovl_run_charge(uint32_t cycles, uint32_t count) {\n"
    "    if (g_runtime_tick_mode & 2u) {\n"
    "        const uint32_t before = g_host_pump_ticks;\n"
    "        g_host_pump_ticks = before + count;\n"
    "        if ((before & 0x3FFFu) + count > 0x3FFFu) runtime_host_pump_crossed();\n"
    "    }\n"
    "    g_runtime_clock += cycles;\n"
    "    g_runtime_pending_cycles += cycles;\n"
    "    g_runtime_next_event_countdown -= (int64_t)cycles;\n"
    "}\n"
    "VANTOR_AOT_INLINE uint8_t* vantor_ovl_ram_slot(uint32_t addr, uint32_t size) {\n"
    "    const uint32_t r = addr >> 24;\n"
    "    if (r == 2u) {\n"
    "        const uint32_t off = addr & 0x3FFFFu;\n"
    "        return (g_runtime_ewram && off + size <= 0x40000u) ? g_runtime_ewram + off : (uint8_t*)0;\n"
    "    }\n"
    "    if (r == 3u) {\n"
    "        const uint32_t off = addr & 0x7FFFu;\n"
    "        return (g_runtime_iwram && off + size <= 0x8000u) ? g_runtime_iwram + off : (uint8_t*)0;\n"
    "    }\n"
    "    return (uint8_t*)0;\n"
    "}\n"
    "VANTOR_AOT_INLINE const uint8_t* vantor_ovl_rom_slot(uint32_t addr, uint32_t size) {\n"
    "    const uint32_t off = addr & 0x1FFFFFFu;\n"
    "    if ((addr >> 24) - 8u > 4u || !g_runtime_rom || *g_runtime_rom_remapped) return (const uint8_t*)0;\n"
    "    if (off - 0xC0u <= 0x0Bu || (uint64_t)off + size > g_runtime_rom_size) return (const uint8_t*)0;\n"
    "    if ((size == 2u && *g_runtime_rom_hook16) || (size == 4u && *g_runtime_rom_hook32)) return (const uint8_t*)0;\n"
    "    return g_runtime_rom + off;\n"
    "}\n"
    "VANTOR_AOT_INLINE const uint8_t* vantor_ovl_read_slot(uint32_t addr, uint32_t size) {\n"
    "    const uint8_t* p = vantor_ovl_ram_slot(addr, size);\n"
    "    return p ? p : vantor_ovl_rom_slot(addr, size);\n"
    "}\n"
    "VANTOR_AOT_INLINE void vantor_ovl_read_context(uint32_t pc, uint32_t thumb) {\n"
    "    *g_runtime_ctx_pc = pc;\n"
    "    *g_runtime_ctx_bios_readable = (VantorOvlByte)(pc <= 0x3FFFu);\n"
    "    *g_runtime_ctx_thumb = (VantorOvlByte)thumb;\n"
    "}\n"
    "VANTOR_AOT_INLINE void vantor_ovl_sync_context(void) {\n"
    "    vantor_ovl_read_context(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0u);\n"
    "}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_note_ram_write(uint32_t addr) {\n"
    "    const uint32_t off = (addr >> 24) == 3u ? 0x40000u + (addr & 0x7FFFu) : (addr & 0x3FFFFu);\n"
    "    const uint32_t mark = g_runtime_code_pages[off >> 4];\n"
    "    if (mark) ++*g_runtime_code_writes;\n"
    "    return mark;\n"
    "}\n"
    "VANTOR_AOT_INLINE uint8_t* vantor_ovl_write_slot(uint32_t addr, uint32_t size) {\n"
    "    return (g_runtime_access_watch_slot && !*g_runtime_access_watch_slot) ? vantor_ovl_ram_slot(addr, size) : (uint8_t*)0;\n"
    "}\n"
    "VANTOR_AOT_INLINE void vantor_ovl_note_write(uint32_t addr) {\n"
    "    vantor_ovl_note_ram_write(addr);\n"
    "    ++g_runtime_bus_activity;\n"
    "}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_note_code_write(uint32_t addr) {\n"
    "    const uint32_t mark = vantor_ovl_note_ram_write(addr);\n"
    "    ++g_runtime_bus_activity;\n"
    "    return mark;\n"
    "}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_read_u8(uint32_t addr) {\n"
    "    const uint8_t* p;\n"
    "    if (!g_runtime_read_watch && (p = vantor_ovl_read_slot(addr, 1u)) != 0) { vantor_ovl_sync_context(); return p[0]; }\n"
    "    return bus_read_u8(addr);\n"
    "}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_read_u16(uint32_t addr) {\n"
    "    const uint8_t* p;\n"
    "    if (!g_runtime_read_watch && (p = vantor_ovl_read_slot(addr, 2u)) != 0) {\n"
    "        vantor_ovl_sync_context();\n"
    "        return (uint32_t)p[0] | ((uint32_t)p[1] << 8);\n"
    "    }\n"
    "    return bus_read_u16(addr);\n"
    "}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_read_u32(uint32_t addr) {\n"
    "    const uint8_t* p;\n"
    "    if (!g_runtime_read_watch && (p = vantor_ovl_read_slot(addr, 4u)) != 0) {\n"
    "        vantor_ovl_sync_context();\n"
    "        return VANTOR_HOST_WORD(p);\n"
    "    }\n"
    "    return bus_read_u32(addr);\n"
    "}\n"
    "VANTOR_AOT_INLINE void vantor_ovl_write_u8(uint32_t addr, uint32_t value) {\n"
    "    uint8_t* p;\n"
    "    if ((p = vantor_ovl_write_slot(addr, 1u)) != 0) { p[0] = (uint8_t)value; vantor_ovl_note_write(addr); return; }\n"
    "    bus_write_u8(addr, value);\n"
    "}\n"
    "VANTOR_AOT_INLINE void vantor_ovl_write_u16(uint32_t addr, uint32_t value) {\n"
    "    uint8_t* p;\n"
    "    if ((p = vantor_ovl_write_slot(addr, 2u)) != 0) {\n"
    "        p[0] = (uint8_t)value;\n"
    "        p[1] = (uint8_t)(value >> 8);\n"
    "        vantor_ovl_note_write(addr);\n"
    "        return;\n"
    "    }\n"
    "    bus_write_u16(addr, value);\n"
    "}\n"
    "VANTOR_AOT_INLINE void vantor_ovl_write_u32(uint32_t addr, uint32_t value) {\n"
    "    uint8_t* p;\n"
    "    if ((p = vantor_ovl_write_slot(addr, 4u)) != 0) { VANTOR_HOST_SET_WORD(p, value); vantor_ovl_note_write(addr); return; }\n"
    "    bus_write_u32(addr, value);\n"
    "}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_mem_cycles(uint32_t addr, uint32_t size, int sequential) {\n"
    "    if (g_runtime_costs_direct) {\n"
    "        uint32_t r;\n"
    "        if (addr > 0x0FFFFFFFu) return 1u;\n"
    "        r = addr >> 24;\n"
    "        if (r >= 14u) return 1u + g_runtime_waits.n16[r];\n"
    "        if ((size & 0xFFu) == 4u) return 1u + (sequential ? g_runtime_waits.s32[r] : g_runtime_waits.n32[r]);\n"
    "        return 1u + (sequential ? g_runtime_waits.s16[r] : g_runtime_waits.n16[r]);\n"
    "    }\n"
    "    return runtime_mem_cycles(addr, size, sequential);\n"
    "}\n"
    "VANTOR_AOT_INLINE int vantor_ovl_run_memory(uint32_t region) {\n"
    "    const uint32_t may_add = region ? g_runtime_waits.prefetch_enabled &\n"
    "        (uint32_t)(g_runtime_waits.s16[region & 15u] > g_runtime_waits.n16[region & 15u] + 1u) : 0u;\n"
    "    return ((g_runtime_costs_direct ^ 1u) | g_runtime_trace | may_add) == 0u && !g_runtime_read_watch;\n"
    "}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_run_mem_cycles(uint32_t addr, uint32_t size) {\n"
    "    const uint32_t r = (addr >> 24) & 15u;\n"
    "    return 1u + (size == 4u ? g_runtime_waits.n32[r] : g_runtime_waits.n16[r]);\n"
    "}\n"
    "VANTOR_AOT_INLINE const uint8_t* vantor_ovl_block_read_slot(uint32_t addr, uint32_t size) {\n"
    "    return (g_runtime_costs_direct && !g_runtime_read_watch) ? vantor_ovl_ram_slot(addr, size) : (const uint8_t*)0;\n"
    "}\n"
    "VANTOR_AOT_INLINE uint8_t* vantor_ovl_block_write_slot(uint32_t addr, uint32_t size) {\n"
    "    return (g_runtime_costs_direct && !g_runtime_trace) ? vantor_ovl_write_slot(addr, size) : (uint8_t*)0;\n"
    "}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_rom_literal_u32(uint32_t addr, uint32_t pc, uint32_t thumb) {\n"
    "    const uint8_t* p;\n"
    "    if (!g_runtime_read_watch && (p = vantor_ovl_rom_slot(addr, 4u)) != 0) {\n"
    "        vantor_ovl_read_context(pc, thumb);\n"
    "        return VANTOR_HOST_WORD(p);\n"
    "    }\n"
    "    return bus_read_u32(addr);\n"
    "}\n"
    "VANTOR_AOT_INLINE int vantor_ovl_prefetch_adjust(int c, uint32_t pc, int thumb) {\n"
    "    const uint32_t r = pc >> 24;\n"
    "    uint32_t next, head, d, u, k = 1u;\n"
    "    int S, N, a;\n"
    "    if (r - 0x08u > 0x0Du - 0x08u || g_runtime_waits.prefetch_enabled == 0) return 0;\n"
    "    next = pc + (thumb ? 4u : 8u);\n"
    "    head = g_runtime_waits.prefetch_head;\n"
    "    d = head - next;\n"
    "    u = d <= 15u ? d & ~1u : 0u;\n"
    "    S = g_runtime_waits.s16[r];\n"
    "    N = g_runtime_waits.n16[r];\n"
    "    if (c <= S + 1 || u == 14u) {\n"
    "        a = c < S + 1 ? c : S + 1;\n"
    "    } else {\n"
    "        const uint32_t cap = 8u - u / 2u;\n"
    "        const int t = (int)cap * S + 1;\n"
    "        a = c < t ? c : t;\n"
    "        k = S ? (uint32_t)(a - 2) / (uint32_t)S + 1u : cap;\n"
    "    }\n"
    "    g_runtime_waits.prefetch_head = g_runtime_shadow_tick ? head : next + u + 2u * (k - 1u);\n"
    "    return S - N - a;\n"
    "}\n"
    "#undef VANTOR_PREFETCH_ADJUST3\n"
    "#define VANTOR_PREFETCH_ADJUST3(cycles, pc, thumb) vantor_ovl_prefetch_adjust((int)(cycles), (pc), (int)(thumb))\n"
    // The data-access form the emitted code calls, inline too (the helpers' form, written before
    // this one, calls the table's).
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_prefetch_adjust4(uint32_t cycles, uint32_t data_address, uint32_t pc, uint32_t thumb) {\n"
    "    if (!g_runtime_waits.prefetch_enabled || data_address >= 0x08000000u) return 0u;\n"
    "    return (uint32_t)vantor_ovl_prefetch_adjust((int)cycles, pc, (int)thumb);\n"
    "}\n"
    "#undef runtime_prefetch_adjust\n"
    "#define runtime_prefetch_adjust(cycles, data_address, pc, thumb) vantor_ovl_prefetch_adjust4((cycles), (data_address), (pc), (thumb))\n"
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_mul_cycles(uint32_t operand, int signed_rule, uint32_t base) {\n"
    "    const uint32_t x = signed_rule ? operand ^ (uint32_t)((int32_t)operand >> 31) : operand;\n"
    "    return base + 1u + (x > 0xFFu) + (x > 0xFFFFu) + (x > 0xFFFFFFu);\n"
    "}\n"
    "VANTOR_AOT_INLINE void vantor_ovl_call_push_return(uint32_t return_pc) {\n"
    "    RuntimeCallReturnStack* s = &g_call_return_stack;\n"
    "    if (!g_runtime_trace && s->count < RUNTIME_CALL_STACK_CAPACITY) {\n"
    "        const uint32_t r = return_pc & ~1u;\n"
    "        s->entries[s->count++] = r;\n"
    "        ++s->present[RUNTIME_CALL_STACK_SLOT(r)];\n"
    "        return;\n"
    "    }\n"
    "    runtime_call_push_return(return_pc);\n"
    "}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_ovl_call_should_return(uint32_t pc) {\n"
    "    RuntimeCallReturnStack* s = &g_call_return_stack;\n"
    "    if (!g_runtime_trace && s->count > s->floor && s->entries[s->count - 1] == (pc & ~1u)) {\n"
    "        --s->count;\n"
    "        --s->present[RUNTIME_CALL_STACK_SLOT(pc & ~1u)];\n"
    "        if (s->count < s->low_water) s->low_water = s->count;\n"
    "        return 1u;\n"
    "    }\n"
    "    return runtime_call_should_return(pc);\n"
    "}\n"
    "VANTOR_AOT_INLINE void vantor_ovl_dispatch_linked(RuntimeDispatchLink* link, uint32_t target) {\n"
    "    const uint32_t key = (target & ~1u) | ((g_cpu.cpsr >> 5) & 1u);\n"
    "    const uint64_t off = (uint64_t)(g_runtime_redirect | g_runtime_trace | g_runtime_watch_count) |\n"
    "                         (uint64_t)((uintptr_t)g_runtime_session | (uintptr_t)g_runtime_force_interp_hook);\n"
    "    if (((link->stamp ^ g_runtime_link_stamp) | (uint64_t)(link->key ^ key) | off) == 0u) {\n"
    "        if (link->calls) {\n"
    "            ++*link->calls;\n"
    "            ++g_runtime_linked_heal_calls;\n"
    "        } else {\n"
    "            g_runtime_resume_pc = link->resume_pc;\n"
    "        }\n"
    "        link->host();\n"
    "        return;\n"
    "    }\n"
    "    runtime_dispatch_link(link, target);\n"
    "}\n"
    "VANTOR_AOT_INLINE void vantor_ovl_dispatch_exchange_linked(RuntimeDispatchLink* link, uint32_t target) {\n"
    "    if (g_runtime_trace != 0u) {\n"
    "        runtime_dispatch_exchange_link(link, target);\n"
    "        return;\n"
    "    }\n"
    "    if (target & 1u) g_cpu.cpsr |= CPSR_T_BIT;\n"
    "    else g_cpu.cpsr &= ~CPSR_T_BIT;\n"
    "    vantor_ovl_dispatch_linked(link, target);\n"
    "}\n"
    "#undef runtime_dispatch\n#undef runtime_dispatch_computed\n#undef runtime_dispatch_exchange\n#undef runtime_dispatch_veneer\n"
    VANTOR_LINKED_DISPATCH_TEXT("vantor_ovl_dispatch_linked", "vantor_ovl_dispatch_exchange_linked")
    "#undef runtime_call_push_return\n#undef runtime_call_should_return\n"
    "#define runtime_call_push_return(return_pc) vantor_ovl_call_push_return(return_pc)\n"
    "#define runtime_call_should_return(pc) vantor_ovl_call_should_return(pc)\n"
    "#undef bus_read_u8\n#undef bus_read_u16\n#undef bus_read_u32\n"
    "#undef bus_write_u8\n#undef bus_write_u16\n#undef bus_write_u32\n"
    "#undef runtime_mem_cycles\n#undef runtime_mul_cycles\n"
    "#undef VANTOR_RUN_FAST\n#undef VANTOR_RUN_ON\n#undef VANTOR_RUN_QUIET\n#undef VANTOR_RUN_CHARGE\n#undef VANTOR_TICK_KEEP_PC\n#undef VANTOR_ROM_LITERAL_U32\n"
    "#undef VANTOR_BLOCK_READ_SLOT\n#undef VANTOR_BLOCK_WRITE_SLOT\n#undef VANTOR_RUN_MEMORY\n#undef VANTOR_RUN_SLACK\n"
    "#undef VANTOR_RUN_READ_SLOT\n#undef VANTOR_RUN_WRITE_SLOT\n#undef VANTOR_RUN_READ_CONTEXT\n"
    "#undef VANTOR_RUN_NOTE_WRITE\n#undef VANTOR_RUN_NOTE_CODE_WRITE\n#undef VANTOR_RUN_MEM_CYCLES\n"
    "#define bus_read_u8(addr) vantor_ovl_read_u8(addr)\n"
    "#define bus_read_u16(addr) vantor_ovl_read_u16(addr)\n"
    "#define bus_read_u32(addr) vantor_ovl_read_u32(addr)\n"
    "#define bus_write_u8(addr, value) vantor_ovl_write_u8((addr), (value))\n"
    "#define bus_write_u16(addr, value) vantor_ovl_write_u16((addr), (value))\n"
    "#define bus_write_u32(addr, value) vantor_ovl_write_u32((addr), (value))\n"
    "#define runtime_mem_cycles(addr, size, sequential) vantor_ovl_mem_cycles((addr), (size), (sequential))\n"
    "#define runtime_mul_cycles(operand, signed_rule, base) vantor_ovl_mul_cycles((operand), (signed_rule), (base))\n"
    "#define VANTOR_RUN_FAST(bound) vantor_ovl_run_fast(bound)\n"
    "#define VANTOR_RUN_ON(bound) (g_runtime_next_event_countdown > (int64_t)(bound))\n"
    "#define VANTOR_RUN_QUIET() ((g_runtime_tick_mode & 2u) == 0u)\n"
    "#define VANTOR_RUN_CHARGE(cycles, count) vantor_ovl_run_charge((cycles), (count))\n"
    "#define VANTOR_TICK_KEEP_PC(cycles, pc) vantor_ovl_tick_keep_pc((cycles), (pc))\n"
    "#define VANTOR_ROM_LITERAL_U32(addr, pc, thumb) vantor_ovl_rom_literal_u32((addr), (pc), (thumb))\n"
    "#define VANTOR_BLOCK_READ_SLOT(addr, size) vantor_ovl_block_read_slot((addr), (size))\n"
    "#define VANTOR_BLOCK_WRITE_SLOT(addr, size) vantor_ovl_block_write_slot((addr), (size))\n"
    "#define VANTOR_RUN_MEMORY(region) vantor_ovl_run_memory(region)\n"
    "#define VANTOR_RUN_SLACK(bound) (g_runtime_next_event_countdown - (int64_t)(bound))\n"
    "#define VANTOR_RUN_READ_SLOT(addr, size) vantor_ovl_read_slot((addr), (size))\n"
    "#define VANTOR_RUN_WRITE_SLOT(addr, size) vantor_ovl_write_slot((addr), (size))\n"
    "#define VANTOR_RUN_READ_CONTEXT(pc, thumb) vantor_ovl_read_context((pc), (thumb))\n"
    "#define VANTOR_RUN_NOTE_WRITE(addr, size) vantor_ovl_note_write(addr)\n"
    "#define VANTOR_RUN_NOTE_CODE_WRITE(addr, size) vantor_ovl_note_code_write(addr)\n"
    "#define VANTOR_RUN_MEM_CYCLES(addr, size) vantor_ovl_run_mem_cycles((addr), (size))\n";

// The runtime's byte-sized state an overlay reads and writes around every instruction (the wait
// tables, the read context) through views whose bytes are no character type: a character access
// may touch any object, so through plain bytes the compiler must store the CPU state before each
// read of a wait count and load it again after each write of the read context, where translated
// code, whose variables are distinct objects, keeps it in registers. Each view has the layout of
// the runtime's record, and the overlay reaches these objects only through the views.
const char* kOverlayByteViews =
    "#ifdef __cplusplus\n"
    "enum VantorOvlByte : uint8_t {};\n"
    "typedef struct VantorOvlWaitView {\n"
    "    VantorOvlByte n16[16]; VantorOvlByte s16[16]; VantorOvlByte n32[16]; VantorOvlByte s32[16];\n"
    "    uint32_t prefetch_enabled; uint32_t prefetch_head;\n"
    "} VantorOvlWaitView;\n"
    "static_assert(sizeof(VantorOvlWaitView) == sizeof(RuntimeWaitTables), \"wait view layout\");\n"
    "#undef g_runtime_waits\n#undef g_runtime_ctx_bios_readable\n#undef g_runtime_ctx_thumb\n"
    "#define g_runtime_waits (*(VantorOvlWaitView*)g_ovl.waits)\n"
    "#define g_runtime_ctx_bios_readable ((VantorOvlByte*)*g_ovl.ctx_bios_readable)\n"
    "#define g_runtime_ctx_thumb ((VantorOvlByte*)*g_ovl.ctx_thumb)\n"
    "#else\n"
    "typedef uint8_t VantorOvlByte;\n"
    "#endif\n";

// Helpers over the mapped names that every variant needs.
const char* kInlineFlagHelpers =
    "#if defined(__GNUC__)\n#define VANTOR_AOT_INLINE static inline __attribute__((always_inline))\n"
    "#else\n#define VANTOR_AOT_INLINE static inline\n#endif\n"
    // The four flags as plain values: conditions test them (see the run helpers below).
    "typedef struct VantorRunFlags { uint32_t n, z, c, v; } VantorRunFlags;\n"
    "VANTOR_AOT_INLINE VantorRunFlags vantor_aot_run_flags(void) {\n"
    "    const uint32_t f = g_cpu.cpsr;\n"
    "    VantorRunFlags r;\n"
    "    r.n = (f >> 31) & 1u; r.z = (f >> 30) & 1u; r.c = (f >> 29) & 1u; r.v = (f >> 28) & 1u;\n"
    "    return r;\n}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_aot_run_cond(const VantorRunFlags* f, uint32_t cond) {\n"
    "    const uint32_t n = f->n, z = f->z, c = f->c, v = f->v;\n"
    "    switch (cond & 15u) {\n"
    "    case 0: return z;\n    case 1: return z ^ 1u;\n    case 2: return c;\n    case 3: return c ^ 1u;\n"
    "    case 4: return n;\n    case 5: return n ^ 1u;\n    case 6: return v;\n    case 7: return v ^ 1u;\n"
    "    case 8: return c & (z ^ 1u);\n    case 9: return (c ^ 1u) | z;\n    case 10: return (n ^ v) ^ 1u;\n"
    "    case 11: return n ^ v;\n    case 12: return (z ^ 1u) & ((n ^ v) ^ 1u);\n    case 13: return z | (n ^ v);\n"
    "    case 14: return 1u;\n    default: return 0u;\n    }\n}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_aot_cond_passes(uint32_t cond) {\n"
    "    const VantorRunFlags f = vantor_aot_run_flags();\n"
    "    return vantor_aot_run_cond(&f, cond);\n}\n"
    "VANTOR_AOT_INLINE uint32_t vantor_aot_nz(uint32_t r) { return (r & 0x80000000u) | (r == 0 ? 0x40000000u : 0u); }\n"
    "VANTOR_AOT_INLINE void vantor_aot_set_nz(uint32_t r) { g_cpu.cpsr = (g_cpu.cpsr & 0x3FFFFFFFu) | vantor_aot_nz(r); }\n"
    "VANTOR_AOT_INLINE void vantor_aot_set_nzc_logic(uint32_t r, uint32_t carry) {\n"
    "    g_cpu.cpsr = (g_cpu.cpsr & 0x1FFFFFFFu) | vantor_aot_nz(r) | (carry ? 0x20000000u : 0u);\n}\n"
    // The four flags as one small number shifted to the top of the word: the compiler then sees that
    // the next such update's mask clears them all, and drops the work of flags an arithmetic
    // instruction writes that a later one writes again before anything reads them.
    "VANTOR_AOT_INLINE void vantor_aot_set_nzcv(uint32_t r, uint32_t c, uint32_t v) {\n"
    "    g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) |\n"
    "                 ((((r >> 31) << 3) | ((uint32_t)(r == 0) << 2) | ((uint32_t)(c != 0) << 1) | (uint32_t)(v != 0)) << 28);\n}\n"
    "VANTOR_AOT_INLINE void vantor_aot_set_nzcv_add(uint32_t a, uint32_t b, uint32_t r) {\n"
    "    vantor_aot_set_nzcv(r, r < a, ((~(a ^ b) & (a ^ r)) >> 31));\n}\n"
    "VANTOR_AOT_INLINE void vantor_aot_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t cin, uint32_t r) {\n"
    "    const uint64_t sum = (uint64_t)a + b + (cin & 1u);\n"
    "    vantor_aot_set_nzcv(r, (uint32_t)(sum >> 32) != 0, ((~(a ^ b) & (a ^ r)) >> 31));\n}\n"
    "VANTOR_AOT_INLINE void vantor_aot_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t r) {\n"
    "    vantor_aot_set_nzcv(r, a >= b, (((a ^ b) & (a ^ r)) >> 31));\n}\n"
    "VANTOR_AOT_INLINE void vantor_aot_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t cin, uint32_t r) {\n"
    "    const uint64_t sum = (uint64_t)a + (uint64_t)(uint32_t)~b + (cin & 1u);\n"
    "    vantor_aot_set_nzcv(r, (uint32_t)(sum >> 32) != 0, (((a ^ b) & (a ^ r)) >> 31));\n}\n"
    "#define arm_cond_passes(cond) vantor_aot_cond_passes(cond)\n"
    "#define arm_set_nz(r) vantor_aot_set_nz(r)\n"
    "#define arm_set_nzc_logic(r, carry) vantor_aot_set_nzc_logic((r), (uint32_t)(carry))\n"
    "#define arm_set_nzcv_add(a, b, r) vantor_aot_set_nzcv_add(a, b, r)\n"
    "#define arm_set_nzcv_adc(a, b, cin, r) vantor_aot_set_nzcv_adc(a, b, cin, r)\n"
    "#define arm_set_nzcv_sub(a, b, r) vantor_aot_set_nzcv_sub(a, b, r)\n"
    "#define arm_set_nzcv_sbc(a, b, cin, r) vantor_aot_set_nzcv_sbc(a, b, cin, r)\n"
    // The flags inside a straight-line run's fast path: each update stores the CPSR as above and
    // keeps the four flags as plain values too, and the run's conditions and carry inputs read
    // those. The compiler then tests a condition on the operands themselves, and the stores that a
    // later update overwrites before anything reads the CPSR go away.
    "VANTOR_AOT_INLINE void vantor_aot_run_nz(VantorRunFlags* f, uint32_t r) {\n"
    "    f->n = r >> 31; f->z = r == 0; vantor_aot_set_nz(r);\n}\n"
    "VANTOR_AOT_INLINE void vantor_aot_run_nzc_logic(VantorRunFlags* f, uint32_t r, uint32_t carry) {\n"
    "    f->n = r >> 31; f->z = r == 0; f->c = carry != 0; vantor_aot_set_nzc_logic(r, carry);\n}\n"
    "VANTOR_AOT_INLINE void vantor_aot_run_nzcv(VantorRunFlags* f, uint32_t r, uint32_t c, uint32_t v) {\n"
    "    f->n = r >> 31; f->z = r == 0; f->c = c != 0; f->v = v != 0; vantor_aot_set_nzcv(r, c, v);\n}\n"
    "VANTOR_AOT_INLINE void vantor_aot_run_nzcv_add(VantorRunFlags* f, uint32_t a, uint32_t b, uint32_t r) {\n"
    "    vantor_aot_run_nzcv(f, r, r < a, ((~(a ^ b) & (a ^ r)) >> 31));\n}\n"
    "VANTOR_AOT_INLINE void vantor_aot_run_nzcv_adc(VantorRunFlags* f, uint32_t a, uint32_t b, uint32_t cin, uint32_t r) {\n"
    "    const uint64_t sum = (uint64_t)a + b + (cin & 1u);\n"
    "    vantor_aot_run_nzcv(f, r, (uint32_t)(sum >> 32) != 0, ((~(a ^ b) & (a ^ r)) >> 31));\n}\n"
    "VANTOR_AOT_INLINE void vantor_aot_run_nzcv_sub(VantorRunFlags* f, uint32_t a, uint32_t b, uint32_t r) {\n"
    "    vantor_aot_run_nzcv(f, r, a >= b, (((a ^ b) & (a ^ r)) >> 31));\n}\n"
    "VANTOR_AOT_INLINE void vantor_aot_run_nzcv_sbc(VantorRunFlags* f, uint32_t a, uint32_t b, uint32_t cin, uint32_t r) {\n"
    "    const uint64_t sum = (uint64_t)a + (uint64_t)(uint32_t)~b + (cin & 1u);\n"
    "    vantor_aot_run_nzcv(f, r, (uint32_t)(sum >> 32) != 0, (((a ^ b) & (a ^ r)) >> 31));\n}\n";

const char* kHelpers =
    "static inline uint32_t cpsr_n(void) { return (g_cpu.cpsr >> 31) & 1u; }\n"
    "static inline uint32_t cpsr_z(void) { return (g_cpu.cpsr >> 30) & 1u; }\n"
    "static inline uint32_t cpsr_v(void) { return (g_cpu.cpsr >> 28) & 1u; }\n"
    "static inline uint32_t vantor_prefetch_adjust4(uint32_t cycles, uint32_t data_address, uint32_t pc, uint32_t thumb) {\n"
    "    if (!g_runtime_waits.prefetch_enabled || data_address >= 0x08000000u) return 0u;\n"
    "    return (uint32_t)VANTOR_PREFETCH_ADJUST3(cycles, pc, thumb);\n"
    "}\n"
    "#define runtime_prefetch_adjust(cycles, data_address, pc, thumb) vantor_prefetch_adjust4(cycles, data_address, pc, thumb)\n"
    "static inline uint32_t runtime_thumb_alu_immediate(uint32_t pc, uint32_t value) { (void)pc; return value; }\n"
    "#ifndef VANTOR_RUN_FAST\n#define VANTOR_RUN_FAST(bound) 0\n#define VANTOR_RUN_CHARGE(cycles, count) ((void)0)\n"
    "#define VANTOR_RUN_ON(bound) 0\n#define VANTOR_RUN_QUIET() 0u\n#endif\n"
    "#ifndef VANTOR_RUN_MEMORY\n#define VANTOR_RUN_MEMORY(region) 0\n#define VANTOR_RUN_SLACK(bound) ((int64_t)0)\n"
    "#define VANTOR_RUN_READ_SLOT(addr, size) ((const uint8_t*)0)\n#define VANTOR_RUN_WRITE_SLOT(addr, size) ((uint8_t*)0)\n"
    "#define VANTOR_RUN_READ_CONTEXT(pc, thumb) ((void)0)\n#define VANTOR_RUN_NOTE_WRITE(addr, size) ((void)0)\n"
    "#define VANTOR_RUN_NOTE_CODE_WRITE(addr, size) 0u\n"
    "#define VANTOR_RUN_MEM_CYCLES(addr, size) runtime_mem_cycles((addr), (size), 0u)\n#endif\n"
    "#ifndef VANTOR_COPY_BASE_CHECK\n#define VANTOR_COPY_BASE_CHECK(base) ((void)(base))\n#endif\n"
    "#ifndef VANTOR_BLOCK_READ_SLOT\n#define VANTOR_BLOCK_READ_SLOT(addr, size) ((const uint8_t*)0)\n"
    "#define VANTOR_BLOCK_WRITE_SLOT(addr, size) ((uint8_t*)0)\n#endif\n"
    "#define VANTOR_HOST_WORD(p) ((uint32_t)(p)[0] | ((uint32_t)(p)[1] << 8) | ((uint32_t)(p)[2] << 16) | ((uint32_t)(p)[3] << 24))\n"
    "#define VANTOR_HOST_SET_WORD(p, v) do { uint8_t* _hw = (p); uint32_t _hv = (v); _hw[0] = (uint8_t)_hv; "
    "_hw[1] = (uint8_t)(_hv >> 8); _hw[2] = (uint8_t)(_hv >> 16); _hw[3] = (uint8_t)(_hv >> 24); } while (0)\n"
    "#ifndef VANTOR_ROM_LITERAL_U32\n#define VANTOR_ROM_LITERAL_U32(addr, pc, thumb) bus_read_u32(addr)\n#endif\n"
    "#ifndef VANTOR_TICK_KEEP_PC\n#define VANTOR_TICK_KEEP_PC(cycles, pc) do { runtime_tick(cycles); g_cpu.R[15] = (pc); } while (0)\n#endif\n"
    "#define VANTOR_TAIL_DISPATCH(pc) do { runtime_dispatch(pc); return; } while (0)\n"
    "#ifndef runtime_dispatch_computed\n#define runtime_dispatch_computed(pc) runtime_dispatch(pc)\n#endif\n"
    "#define VANTOR_TAIL_DISPATCH_COMPUTED(pc) do { runtime_dispatch_computed(pc); return; } while (0)\n"
    "#define VANTOR_TAIL_DISPATCH_WITH_EXCHANGE(value) do { runtime_dispatch_exchange(value); return; } while (0)\n"
    "#ifndef runtime_dispatch_veneer\n#define runtime_dispatch_veneer(value) runtime_dispatch_exchange(value)\n#endif\n"
    "#define VANTOR_TAIL_DISPATCH_VENEER(value) do { runtime_dispatch_veneer(value); return; } while (0)\n"
    "#define VANTOR_TAIL_CALL(fn) do { fn(); return; } while (0)\n"
    "#define VANTOR_TAIL_SWI(number) do { runtime_swi(number); return; } while (0)\n";

// The runtime's record types and the table records of a translated program, in the runtime's own
// layout (a translated program's tables are read by the runtime as these records).
const char* kRuntimeRecords =
    "typedef struct RuntimeCpuState {\n"
    "    uint32_t R[16];\n"
    "    uint32_t cpsr;\n"
    "    uint32_t r13_bank[6];\n"
    "    uint32_t r14_usr;\n"
    "    uint32_t r14_bank[5];\n"
    "    uint32_t spsr[6];\n"
    "    uint32_t r8_r12_usr[5];\n"
    "    uint32_t r8_r12_fiq[5];\n"
    "} RuntimeCpuState;\n"
    "typedef struct RuntimeWaitTables {\n"
    "    uint8_t n16[16];\n"
    "    uint8_t s16[16];\n"
    "    uint8_t n32[16];\n"
    "    uint8_t s32[16];\n"
    "    uint32_t prefetch_enabled;\n"
    "    uint32_t prefetch_head;\n"
    "} RuntimeWaitTables;\n"
    "typedef void (*RuntimeHostRoutine)(void);\n"
    "typedef int (*RuntimeReadWatchFn)(uint32_t pc, uint32_t addr, uint32_t size, uint32_t value, uint32_t* replacement);\n"
    VANTOR_CALL_STACK_RECORD_TEXT
    VANTOR_DISPATCH_LINK_RECORD_TEXT
    "typedef struct DispatchEntry {\n"
    "    uint32_t pc;\n"
    "    uint8_t thumb;\n"
    "    uint8_t interior;\n"
    "    uint16_t padding;\n"
    "    RuntimeHostRoutine host;\n"
    "} DispatchEntry;\n"
    "typedef struct GuestSymbol {\n"
    "    uint64_t pc;\n"
    "    const char* name;\n"
    "} GuestSymbol;\n"
    "typedef struct CodeCopyRoutine {\n"
    "    const uint8_t* expected;\n"
    "    uint32_t length;\n"
    "    uint8_t thumb;\n"
    "    RuntimeHostRoutine ram_entry;\n"
    "    RuntimeHostRoutine rom_entry;\n"
    "    const uint8_t* mask;\n"
    "} CodeCopyRoutine;\n"
    "typedef struct CodeCopyIndexEntry {\n"
    "    uint64_t key;\n"
    "    uint32_t routine;\n"
    "    uint32_t offset;\n"
    "} CodeCopyIndexEntry;\n"
    "typedef struct NativeProgramTables {\n"
    "    const DispatchEntry* table;\n"
    "    uint64_t table_count;\n"
    "    const CodeCopyRoutine* routines;\n"
    "    uint64_t routine_count;\n"
    "    const CodeCopyIndexEntry* index;\n"
    "    uint64_t index_count;\n"
    "} NativeProgramTables;\n";

// Runtime entry points that translated code reaches beyond the slot list: the checks of code-copy
// routines against the bytes in work RAM, the program's tables and their registration.
const char* kProgramInterface =
    "bool runtime_native_ram_instruction_matches(uint32_t address, uint32_t expected, uint32_t size);\n"
    "bool runtime_native_ram_instruction_matches_masked(uint32_t address, uint32_t expected, uint32_t size, uint32_t mask);\n"
    "uint32_t runtime_native_arm_immediate(uint32_t address);\n"
    "extern const DispatchEntry g_dispatch_table[];\n"
    "extern const uint64_t g_dispatch_table_count;\n"
    "extern const DispatchEntry g_bios_dispatch_table[];\n"
    "extern const uint64_t g_bios_dispatch_table_count;\n"
    "void runtime_set_code_symbols(const GuestSymbol* table, uint32_t count);\n"
    "void runtime_register_code_copies(const CodeCopyRoutine* routines, uint32_t routine_count,\n"
    "                                  const CodeCopyIndexEntry* index, uint32_t index_count);\n"
    "void runtime_install_program_override(const NativeProgramTables* tables);\n"
    "void runtime_tick_slow(uint32_t cycles);\n"
    "int runtime_break_slow(void);\n"
    "extern uint64_t* g_runtime_code_writes;\n"
    "extern uint32_t g_runtime_code_tracking;\n"
    "extern uint64_t g_runtime_code_epoch;\n";

// The runtime's inline answer whether a work-RAM copy is unwritten since its entry (same text as
// the runtime's header), for a static header that does not include it.
const char* kCodeStampHelpers =
    "static inline uint64_t runtime_code_epoch_at_entry(uint32_t base) {\n"
    "    const uint32_t r = base >> 24;\n"
    "    return (g_runtime_code_tracking && (r == 2u || r == 3u)) ? g_runtime_code_epoch : 0u;\n"
    "}\n"
    "static inline int runtime_code_unchanged(uint64_t writes, uint64_t epoch) {\n"
    "    return (*g_runtime_code_writes == writes) & (g_runtime_code_epoch == epoch);\n"
    "}\n"
    // A copy chunk's link into a chunk (another, or itself at a call's return site) is the
    // dispatch of its target, which it equals in every state; the records it reads are the
    // runtime's own.
    "#define runtime_copy_link(routine, record, base, offset) runtime_dispatch((base) + (offset))\n";

// Slot functions that the runtime provides only as inline fast paths over its globals: here they
// are the complete out-of-line check and charge (same results).
struct InlineOnlySlot {
    const char* name;
    const char* definition;
};
const InlineOnlySlot kInlineOnlySlots[] = {
    {"runtime_tick", "static inline void runtime_tick(uint32_t cycles) { if (cycles != 0) runtime_tick_slow(cycles); }\n"},
    {"runtime_should_yield", "static inline int runtime_should_yield(void) { return runtime_break_slow() & 0xFF; }\n"},
};

// The runtime interface declared from the slot list, for a static header that does not include
// the runtime's C header. A unit that has read the runtime's header first keeps its definitions:
// the declarations below then repeat the runtime's own, so the two cannot drift unnoticed.
std::string static_runtime_interface_text() {
    unsigned n = 0;
    const OverlaySlot* s = overlay_slots(&n);
    std::string t =
        "#include <stddef.h>\n#include <stdint.h>\n#ifndef __cplusplus\n#include <stdbool.h>\n#endif\n"
        "#ifndef VANTOR_RUNTIME_RUNTIME_ABI_H\n";
    t += kRuntimeRecords;
    t += "#endif\n";
    t += "typedef void (*RuntimeEntryHook)(uint32_t);\n";
    t += "typedef int (*RuntimeForceInterpHook)(uint32_t pc, bool thumb);\n";
    // Declared as the runtime declares it: outside the C block.
    t += "struct RuntimeExecutionContext;\n";
    std::string outside_c_block;
    t += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
    std::string inline_only;
    for (unsigned i = 0; i < n; ++i) {
        if (s[i].kind == OverlaySlot::Data) {
            std::string name = s[i].name;
            if (name == "g_runtime_session") outside_c_block += "extern struct RuntimeExecutionContext* g_runtime_session;\n";
            else if (name == "g_runtime_native_ram_base")
                t += "#ifdef __cplusplus\nextern thread_local uint32_t g_runtime_native_ram_base;\n#else\nextern _Thread_local uint32_t "
                     "g_runtime_native_ram_base;\n#endif\n";
            else t += std::string("extern ") + s[i].ctype + " " + name + ";\n";
        } else if (s[i].kind == OverlaySlot::Func) {
            const InlineOnlySlot* io = nullptr;
            for (const auto& k : kInlineOnlySlots)
                if (std::string(k.name) == s[i].name) io = &k;
            if (io) inline_only += io->definition;
            else t += std::string(s[i].ctype) + " " + s[i].name + s[i].params + ";\n";
        }
    }
    t += kProgramInterface;
    t += "#ifndef VANTOR_RUNTIME_RUNTIME_ABI_H\n";
    t += inline_only;
    t += kCodeStampHelpers;
    t += kBaseHelpers;
    t += "#endif\n";
    t += "#ifdef __cplusplus\n}\n#endif\n";
    t += outside_c_block;
    t += kInlineFlagHelpers;
    return t;
}

}  // namespace

std::string overlay_runtime_header_text() {
    unsigned n = 0;
    const OverlaySlot* s = overlay_slots(&n);
    std::string t = "// Generated: runtime interface of self-heal overlays (callback table version " +
                    std::to_string(VANTOR_OVERLAY_ABI_VERSION) + ").\n#ifndef OVERLAY_RUNTIME_ARM_H\n#define OVERLAY_RUNTIME_ARM_H\n";
    t += kTypes;
    t += "typedef struct GbaOverlayCallbacks {\n";
    for (unsigned i = 0; i < n; ++i) {
        if (s[i].kind == OverlaySlot::Value) t += std::string("    ") + s[i].ctype + " " + s[i].slot + "; uint32_t " + s[i].slot + "_pad;\n";
        else if (s[i].kind == OverlaySlot::Data) t += std::string("    ") + s[i].ctype + "* " + s[i].slot + ";\n";
        else t += std::string("    ") + s[i].ctype + " (*" + s[i].slot + ")" + s[i].params + ";\n";
    }
    t += "} GbaOverlayCallbacks;\n";
    // One overlay is one translation unit: its copy of the table stays internal, so an overlay
    // exports only its three entry points. A copy, as the table never changes once handed over: a
    // runtime variable is then one load of its slot from the library's own data away, not two.
    t += "static GbaOverlayCallbacks g_ovl;\n";
    t += "#define VANTOR_PREFETCH_ADJUST3(cycles, pc, thumb) g_ovl.runtime_prefetch_adjust(cycles, pc, thumb)\n";
    for (unsigned i = 0; i < n; ++i) {
        if (s[i].kind == OverlaySlot::Data) t += std::string("#define ") + s[i].name + " (*g_ovl." + s[i].slot + ")\n";
        else if (s[i].kind == OverlaySlot::Func && std::string(s[i].slot) != "runtime_prefetch_adjust")
            t += std::string("#define ") + s[i].name + " g_ovl." + s[i].slot + "\n";
    }
    t += kOverlayByteViews;
    t += kBaseHelpers;
    t += kHelpers;
    // Condition tests and flag updates inline over the CPSR, as in translated programs (the same
    // results as the runtime's functions the table also offers).
    for (const char* name : {"arm_cond_passes", "arm_set_nz", "arm_set_nzc_logic", "arm_set_nzcv_add",
                             "arm_set_nzcv_adc", "arm_set_nzcv_sub", "arm_set_nzcv_sbc"})
        t += std::string("#undef ") + name + "\n";
    t += kInlineFlagHelpers;
    // The charge and the check inline over the runtime's summaries, as in translated programs: a
    // healed routine is entered only through the dispatcher too.
    t += kOverlayChargeAndCheck;
    t += kOverlayFastPaths;
    t += "#endif\n";
    return t;
}

std::string static_runtime_header_text(const std::string& runtime_header) {
    std::string t =
        "// Generated: runtime interface of ahead-of-time translated routines (names reached directly).\n"
        "#ifndef VANTOR_STATIC_RUNTIME_H\n#define VANTOR_STATIC_RUNTIME_H\n";
    if (!runtime_header.empty()) {
        t += "#include \"" + runtime_header + "\"\n";
        // The per-instruction preemption check and cycle charge must be inlined into the (large)
        // translated routines, whatever the compiler's growth limits say.
        t += "#if defined(__GNUC__)\n"
             "static inline int runtime_break(void) __attribute__((always_inline));\n"
             "static inline int runtime_should_yield(void) __attribute__((always_inline));\n"
             "static inline void runtime_tick(uint32_t cycles) __attribute__((always_inline));\n"
             "#endif\n";
        // Condition tests and flag updates are a few operations on the CPSR: inline copies of the
        // runtime's functions (same results) keep them out of the call path of every instruction.
        t += kInlineFlagHelpers;
        // Routines compiled into the program are entered only through the runtime's dispatcher, so
        // the check and the charge may read the runtime's summaries of their rare cases.
        t += "#define runtime_should_yield() runtime_translated_should_yield()\n"
             "#define runtime_tick(cycles) runtime_translated_tick(cycles)\n"
             "#define g_runtime_insn_trace runtime_translated_insn_trace()\n"
             "#define VANTOR_RUN_FAST(bound) runtime_translated_run_fast(bound)\n"
             "#define VANTOR_RUN_ON(bound) (g_runtime_next_event_countdown > (int64_t)(bound))\n"
             "#define VANTOR_RUN_QUIET() ((g_runtime_tick_mode & 2u) == 0u)\n"
             "#define VANTOR_RUN_CHARGE(cycles, count) runtime_translated_run_charge((cycles), (count))\n"
             "#define VANTOR_TICK_KEEP_PC(cycles, pc) runtime_translated_tick_keep_pc((cycles), (pc))\n"
             "#define VANTOR_ROM_LITERAL_U32(addr, pc, thumb) runtime_rom_literal_u32((addr), (pc), (thumb))\n"
             "#define VANTOR_BLOCK_READ_SLOT(addr, size) runtime_block_read_slot((addr), (size))\n"
             "#define VANTOR_BLOCK_WRITE_SLOT(addr, size) runtime_block_write_slot((addr), (size))\n"
             "#define VANTOR_RUN_MEMORY(region) runtime_translated_run_memory(region)\n"
             "#define VANTOR_RUN_SLACK(bound) runtime_translated_run_slack(bound)\n"
             "#define VANTOR_RUN_READ_SLOT(addr, size) runtime_run_read_slot((addr), (size))\n"
             "#define VANTOR_RUN_WRITE_SLOT(addr, size) runtime_run_write_slot((addr), (size))\n"
             "#define VANTOR_RUN_READ_CONTEXT(pc, thumb) runtime_run_read_context((pc), (thumb))\n"
             "#define VANTOR_RUN_NOTE_WRITE(addr, size) runtime_run_note_write((addr), (size))\n"
             "#define VANTOR_RUN_NOTE_CODE_WRITE(addr, size) runtime_run_note_code_write((addr), (size))\n"
             "#define VANTOR_RUN_MEM_CYCLES(addr, size) runtime_run_mem_cycles((addr), (size))\n"
             "#define VANTOR_COPY_BASE_CHECK(base) runtime_copy_base_check(base)\n"
             "#define runtime_mul_cycles(operand, signed_rule, base) runtime_mul_cycles_inline((operand), (signed_rule), (base))\n"
             VANTOR_LINKED_DISPATCH_TEXT("runtime_dispatch_linked", "runtime_dispatch_exchange_linked");
        t += "#define VANTOR_PREFETCH_ADJUST3(cycles, pc, thumb) runtime_prefetch_adjust_inline((int)(cycles), pc, (int)(thumb))\n";
        t += "VANTOR_EXTERN_C uint32_t gba_mod_function_entry(uint32_t pc, uint32_t thumb, RuntimeCpuState* cpu);\n";
        t += "VANTOR_EXTERN_C uint32_t g_gba_mod_hooks_on;\n";
    } else {
        t += static_runtime_interface_text();
        t += "#define VANTOR_PREFETCH_ADJUST3(cycles, pc, thumb) runtime_prefetch_adjust((int)(cycles), pc, (int)(thumb))\n";
    }
    t += kHelpers;
    t += "#endif\n";
    return t;
}

namespace {

// The function the finder builds from a seed at pc alone, joined with the pieces it split off at
// the branch targets of its own walk (loop heads, the return sites of calls): each piece that
// starts where the routine so far ends, inside what the walk read, becomes part of it, its start
// and its instructions resume points. One healed routine then covers the code the walk read, and
// the branches between its pieces are jumps inside it instead of dispatches. False: no entry at pc.
bool overlay_function(CodeFinder& finder, uint32_t pc, int mode, FoundFunction* out) {
    finder_add_seed(finder, {pc, uint8_t(mode & 0xFF), "", 0, 0, 0});
    finder_run(finder, 256);
    const FoundFunction* head = nullptr;
    for (const auto& f : finder.found_functions)
        if (f.start == pc && (f.mode == 1) == (mode == 1) && (mode == 0 || mode == 1)) head = &f;
    if (!head) return false;
    *out = *head;
    for (bool joined = true; joined;) {
        joined = false;
        for (const auto& g : finder.found_functions) {
            if (g.start != out->end || g.mode != out->mode || g.end <= g.start || g.start >= head->scan_end ||
                g.image_start - g.start != head->image_start - head->start || !g.ranges.empty() || !head->ranges.empty())
                continue;
            out->labels.push_back(g.start);
            out->labels.insert(out->labels.end(), g.labels.begin(), g.labels.end());
            out->targets.insert(out->targets.end(), g.targets.begin(), g.targets.end());
            out->end = g.end;
            joined = true;
            break;
        }
    }
    return true;
}

}  // namespace

uint32_t overlay_function_end(uint32_t pc, int mode, const uint8_t* image, uint64_t image_size, uint32_t image_base) {
    CodeFinder finder(image, image_size, image_base);
    FoundFunction fn;
    return overlay_function(finder, pc, mode, &fn) ? fn.end : 0u;
}

std::string build_overlay_source(uint32_t pc, int mode, const uint8_t* image, uint64_t image_size, uint32_t image_base,
                                 uint32_t* end_out) {
    CodeFinder finder(image, image_size, image_base);
    FoundFunction fn;
    if (!overlay_function(finder, pc, mode, &fn)) return {};
    if (end_out) *end_out = fn.end;
    KeySet hooks{entry_key(fn.start, fn.mode)};
    KnownFunctions known;
    std::string body = emit_function_c(fn, image, image_size, image_base, known, nullptr, &hooks, false, false);
    std::string t;
    t += "// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.\n";
    append_format(t, "// function 0x%08X mode=%s end=0x%08X\n", pc, mode == 1 ? "thumb" : "arm", fn.end);
    t += "#include \"overlay_runtime_arm.h\"\n\n";
    t += "#ifdef _WIN32\n#define OVL_DLLEXPORT __declspec(dllexport)\n#else\n#define OVL_DLLEXPORT __attribute__((visibility(\"default\")))\n#endif\n"
         "#ifdef __cplusplus\n#define OVL_EXPORT extern \"C\" OVL_DLLEXPORT\n#else\n#define OVL_EXPORT OVL_DLLEXPORT\n#endif\n\n";
    append_format(t, "OVL_EXPORT uint32_t overlay_abi(void) { return %uu; }\n", unsigned(VANTOR_OVERLAY_ABI_VERSION));
    t += "OVL_EXPORT const char* overlay_code_id(void) { return \"" VANTOR_OVERLAY_CODE_ID "\"; }\n";
    t += "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = *cb; }\n\n";
    append_format(t, "OVL_EXPORT void func_%08X(void) {\n", pc);
    t += body;
    t += "}\n";
    return t;
}

}  // namespace vantor::translator
