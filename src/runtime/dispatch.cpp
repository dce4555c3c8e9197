// Dispatcher: guest address -> translated routine, through code copies, the BIOS table and the
// main table (or an installed program override), with direct-mapped caches.
#define VANTOR_RUNTIME_RAM_GUARDS_OUT_OF_LINE 1  // the guards' own definitions are here
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/run_timers.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_internal.h"
#include "selfheal/selfheal.h"

extern "C" {
uint32_t g_runtime_resume_pc = 0;
void (*g_runtime_fn_entry_hook)(uint32_t) = nullptr;
// Declared the same way as in the runtime's interface (constant-initialized, the same kind of
// thread-local storage), which every compiler then accepts as one variable.
constinit VANTOR_THREAD_LOCAL uint32_t g_runtime_native_ram_base = 0;
constinit VANTOR_THREAD_LOCAL uint32_t g_runtime_pending_target = 0;
const NativeProgramTables* g_runtime_program_override = nullptr;
uint32_t g_runtime_watch_pcs[4] = {0, 0, 0, 0};
uint32_t g_runtime_watch_count = 0;
RuntimeWatchHook g_runtime_watch_hook = nullptr;
RuntimePcPredicate g_runtime_ram_code_hook = nullptr;
uint8_t g_runtime_redirect = 0;
uint32_t g_runtime_redirect_pc = 0;
uint8_t g_runtime_soft_yield = 0;
// Filled and emptied with the code-copy slots; a chunk's exit to another copy chunk reads the
// record of that chunk only (runtime_copy_link), so no hash and no pc compare.
RuntimeCopyLinkRecord g_runtime_copy_links[RUNTIME_COPY_LINK_RECORDS];
uint64_t g_runtime_link_stamp = 1;
uint64_t g_runtime_linked_heal_calls = 0;
}

// Raised whenever code outside the translated routines may have changed work RAM without the
// machine counting it (host hooks, a state load, another machine): no earlier check holds.
uint64_t g_runtime_code_epoch = 1;

namespace {

// One remembered lookup: the key (pc, Thumb flag, table identity: pointer and count) sits in the
// slot itself, so a hit is decided from one cache line without touching the table. A pc the tables
// lack may later hold the record of its healed routine (heal_calls then non-null, and the table
// lookups still answer null for it), so a call of a healed routine costs one slot hit too.
struct DispatchCacheSlot {
  uint32_t pc;
  uint32_t count_thumb;  // (count << 1) | thumb; 0 with a null table marks an empty slot
  const DispatchEntry* table;
  const DispatchEntry* entry;
  uint64_t* heal_calls;  // the healed routine's call counter, or null: entry is the table's
};
// A code copy found at pc in one instruction set, whose bytes were checked at that write count and
// check epoch. The copy's work-RAM routine and the resume point it is entered with are kept beside
// the key, so a dispatch to a copy checked at the current count is answered from this slot alone
// (the active set of copies only changes through runtime_dispatch_clear_caches, which empties
// every slot). The key is pc | thumb: pcs are even, so a Thumb copy never answers an ARM dispatch
// to the same address, and as ARM slots are only filled for word-aligned pcs, a misaligned ARM pc
// matches no slot at all. One slot per cache line: a hit reads one line.
struct alignas(64) CodeCopyCacheSlot {
  uint32_t key;  // pc | thumb; 0 marks an empty slot (pc 0 is never a work-RAM or cartridge pc)
  uint32_t ram_resume_pc;
  uint64_t writes;
  uint64_t epoch;
  RuntimeHostRoutine ram_entry;  // null: no work-RAM routine, or a cartridge entry
  uint32_t base;
  const CodeCopyIndexEntry* entry;
};


DispatchCacheSlot g_dispatch_cache[4096];

// What the plain dispatch (dispatch_cached) found for pc in one instruction set through the
// current tables or the healed set: the routine, and the resume point it sets (or the healed
// routine's call counter, which it counts instead). Beside the table cache, at the same index,
// filled only by the plain dispatch after a table-cache hit and emptied with that cache whenever
// the tables, the code copies or the healed set change, so a hit needs no table choice and no
// compare of table identity.
struct DispatchRouteSlot {
  uint32_t pc;
  uint32_t thumb_valid;  // (thumb << 1) | 1; 0 marks an empty slot
  RuntimeHostRoutine host;
  uint64_t* heal_calls;  // non-null: a healed routine (no resume point is set for it)
  uint32_t resume_pc;
};
DispatchRouteSlot g_dispatch_routes[4096];
// Some slot or route holds a healed routine: only then has forgetting the healed set work to do.
bool g_dispatch_keeps_healed = false;

// Every summary the translated check and charge read, from the state it stands for.
void refresh_summaries() {
  ++g_runtime_code_epoch;
  vantor::rt::refresh_tick_attention();
  vantor::rt::refresh_tick_mode();
  vantor::rt::refresh_break_any();
}
CodeCopyCacheSlot g_code_copy_cache[256];
uint64_t g_code_copy_checks = 0;

struct CodeCopySet {
  const CodeCopyRoutine* routines = nullptr;
  uint32_t routine_count = 0;
  const CodeCopyIndexEntry* index = nullptr;
  uint32_t index_count = 0;
};
CodeCopySet g_registered;
CodeCopySet g_active;
bool g_active_runs_from_rom = false;  // some active routine has a cartridge entry

thread_local DispatchEntry g_code_copy_result;

void select_active_set() {
  if (g_runtime_program_override) {
    g_active.routines = g_runtime_program_override->routines;
    g_active.routine_count = static_cast<uint32_t>(g_runtime_program_override->routine_count);
    g_active.index = g_runtime_program_override->index;
    g_active.index_count = static_cast<uint32_t>(g_runtime_program_override->index_count);
  } else {
    g_active = g_registered;
  }
  g_active_runs_from_rom = false;
  for (uint32_t i = 0; g_active.routines && i < g_active.routine_count; ++i) {
    if (g_active.routines[i].rom_entry) g_active_runs_from_rom = true;
  }
}

// Guard of one code-copy routine at `base`: the live bytes equal the expected ones (under the
// mask). Records one mismatch event for the first differing byte when tracing.
bool guard_matches(const CodeCopyRoutine& r, uint32_t base, uint32_t pc) {
  ++g_code_copy_checks;
  const uint8_t* live = vantor::rt::code_view(base, r.length);
  if (!live) return false;
  if (!r.mask && std::memcmp(live, r.expected, r.length) == 0) return true;
  // Eight masked bytes at a time; the byte loop below then names the first differing byte.
  uint32_t i = 0;
  if (r.mask) {
    for (; i + 8 <= r.length; i += 8) {
      uint64_t a, b, m;
      std::memcpy(&a, live + i, 8);
      std::memcpy(&b, r.expected + i, 8);
      std::memcpy(&m, r.mask + i, 8);
      if (((a ^ b) & m) != 0) break;
    }
  }
  for (; i < r.length; ++i) {
    const uint8_t mask = r.mask ? r.mask[i] : 0xFF;
    if (((live[i] ^ r.expected[i]) & mask) != 0) {
      if (g_runtime_trace) {
        runtime_trace_record(RUNTIME_TRACE_CODE_MISMATCH, pc, base + i, live[i], r.expected[i]);
      }
      return false;
    }
  }
  return true;
}

// The pages under [base - 3, base + length) marked: any write that touches the copy counts from
// now on (a store of up to four bytes may start just before it).
void mark_code_pages(uint32_t base, uint32_t length) {
  if (!g_runtime_code_tracking) return;
  const uint32_t region = base >> 24;
  const uint32_t size = region == 3 ? 0x8000u : 0x40000u;
  const uint32_t first_page = region == 3 ? 0x40000u >> RUNTIME_CODE_PAGE_SHIFT : 0;
  const uint32_t off = base & (size - 1u);
  const uint32_t lo = off >= 3 ? off - 3 : 0;
  const uint32_t hi = off + length - 1u < size ? off + length - 1u : size - 1u;
  for (uint32_t p = lo >> RUNTIME_CODE_PAGE_SHIFT; p <= hi >> RUNTIME_CODE_PAGE_SHIFT; ++p) {
    g_runtime_code_pages[first_page + p] = 1;
  }
}

// Remembers the copy at pc, checked just now: a later lookup needs no compare while no write
// touched its pages and nothing outside translated code ran.
void remember_checked(uint32_t slot, uint32_t pc, uint32_t base, const CodeCopyIndexEntry* e,
                      const CodeCopyRoutine& r) {
  const uint32_t region = base >> 24;
  const bool trackable = g_runtime_code_tracking && (region == 2 || region == 3);
  if (trackable) mark_code_pages(base, r.length);
  // Outside work RAM (cartridge entries) a check is never taken as standing.
  const uint32_t resume = e->offset == 0 ? 0 : 0x03000000u + e->offset;
  CodeCopyCacheSlot& s = g_code_copy_cache[slot];
  s.key = pc | (r.thumb ? 1u : 0u);
  s.ram_resume_pc = resume;
  s.writes = *g_runtime_code_writes;
  s.epoch = trackable ? g_runtime_code_epoch : 0;
  s.ram_entry = trackable ? r.ram_entry : nullptr;
  s.base = base;
  s.entry = e;
  if (trackable && r.ram_entry && e->routine < RUNTIME_COPY_LINK_RECORDS) {
    g_runtime_copy_links[e->routine] = {base | (r.thumb ? 1u : 0u), s.writes, s.epoch, r.ram_entry};
  }
}

bool region_entry_present(const CodeCopyRoutine& r, uint32_t pc) {
  const uint32_t region = pc >> 24;
  return (region <= 3) ? r.ram_entry != nullptr : r.rom_entry != nullptr;
}

const CodeCopyIndexEntry* search_key(uint64_t key, uint32_t pc, uint8_t thumb, uint32_t* base_out,
                                     uint32_t slot) {
  uint32_t lo = 0, hi = g_active.index_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (g_active.index[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  for (uint32_t i = lo; i < g_active.index_count && g_active.index[i].key == key; ++i) {
    const CodeCopyIndexEntry& e = g_active.index[i];
    if (pc < e.offset) continue;
    const uint32_t base = pc - e.offset;
    if ((base >> 24) != (pc >> 24)) continue;
    if (e.routine >= g_active.routine_count) continue;
    const CodeCopyRoutine& r = g_active.routines[e.routine];
    if (r.thumb != thumb || e.offset >= r.length) continue;
    if (!region_entry_present(r, pc)) continue;
    if (!guard_matches(r, base, pc)) continue;
    remember_checked(slot, pc, base, &e, r);
    if (base_out) *base_out = base;
    return &e;
  }
  return nullptr;
}

// Live work-RAM code that no code-copy routine matched (the caller tried them): the game wrote
// code there, so whatever the main table holds for that address is not what runs. Only RAM
// counts: the memory view also shows part of the cartridge, whose code the tables do cover.
bool is_unmatched_ram_code(uint32_t pc, bool thumb) {
  const uint32_t region = pc >> 24;
  if (region != 2 && region != 3) return false;
  if (g_active.routine_count == 0 || !g_runtime_memory_view) return false;
  return vantor::rt::code_view(pc, thumb ? 2 : 4) != nullptr;
}

// A 2- or 4-byte instruction, little-endian. Fixed-size loads: a copy of `size` bytes compiles
// to a byte loop whose stores stall the load that follows.
inline uint32_t read_live(const uint8_t* p, uint32_t size) {
  if (size == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  uint16_t h;
  std::memcpy(&h, p, 2);
  return h;
}

// Lower-bound binary search on pc, then a forward scan over the entries of that pc for the one
// with the wanted instruction set. Remembers the answer in its cache slot, a miss too (the tables
// never change while their caches live), so that a routine the tables lack (healed, bridged) costs
// one slot compare before the later stages instead of a search every call.
__attribute__((noinline)) const DispatchEntry* dispatch_search(DispatchCacheSlot& slot,
                                                               const DispatchEntry* table,
                                                               uint32_t count, uint32_t pc,
                                                               uint32_t thumb) {
  if (!table) return nullptr;
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (table[mid].pc < pc) lo = mid + 1;
    else hi = mid;
  }
  for (uint32_t i = lo; i < count && table[i].pc == pc; ++i) {
    if ((table[i].thumb ? 1u : 0u) == thumb) {
      slot = {pc, (count << 1) | thumb, table, &table[i], nullptr};
      return &table[i];
    }
  }
  slot = {pc, (count << 1) | thumb, table, nullptr, nullptr};
  return nullptr;
}

inline __attribute__((always_inline)) const DispatchEntry* dispatch_lookup_inline(
    const DispatchEntry* table, uint32_t count, uint32_t pc, uint32_t thumb) {
  DispatchCacheSlot& slot = g_dispatch_cache[((pc >> 1) ^ (pc >> 12) ^ thumb) & 0xFFFu];
  // An empty slot (all zero) can only match a null table, whose answer is null anyway.
  if (slot.pc == pc && slot.table == table && slot.count_thumb == ((count << 1) | thumb)) {
    return slot.heal_calls ? nullptr : slot.entry;
  }
  return dispatch_search(slot, table, count, pc, thumb);
}

}  // namespace

namespace vantor::rt {
void code_checks_stale() { ++g_runtime_code_epoch; }
uint64_t code_copy_checks() { return g_code_copy_checks; }
}  // namespace vantor::rt

extern "C" {

bool runtime_session_active(void) {
  return g_runtime_session != nullptr;
}

void runtime_dispatch_forget_healed(void) {
  if (!g_dispatch_keeps_healed) return;
  g_dispatch_keeps_healed = false;
  ++g_runtime_link_stamp;
  for (DispatchCacheSlot& slot : g_dispatch_cache) {
    if (slot.heal_calls) {
      slot.entry = nullptr;
      slot.heal_calls = nullptr;
    }
  }
  for (DispatchRouteSlot& route : g_dispatch_routes) {
    if (route.heal_calls) route = {};
  }
}

void runtime_dispatch_clear_caches(void) {
  vantor::rt::code_checks_stale();
  ++g_runtime_link_stamp;
  g_dispatch_keeps_healed = false;
  std::memset(g_dispatch_cache, 0, sizeof g_dispatch_cache);
  std::memset(g_dispatch_routes, 0, sizeof g_dispatch_routes);
  std::memset(g_code_copy_cache, 0, sizeof g_code_copy_cache);
  std::memset(g_runtime_copy_links, 0, sizeof g_runtime_copy_links);
}

void runtime_register_code_copies(const CodeCopyRoutine* routines, uint32_t routine_count,
                                  const CodeCopyIndexEntry* index, uint32_t index_count) {
  g_registered = {routines, routine_count, index, index_count};
  select_active_set();
  runtime_dispatch_clear_caches();
}

void runtime_install_program_override(const NativeProgramTables* tables) {
  g_runtime_program_override = tables;
  select_active_set();
  // A new program may bind the same addresses to other routines: no cached entry survives.
  runtime_dispatch_clear_caches();
}

void runtime_reset_run_hooks(void) {
  runtime_install_program_override(nullptr);
  g_runtime_fn_entry_hook = nullptr;
}

const DispatchEntry* runtime_dispatch_lookup(const DispatchEntry* table, uint32_t count,
                                             uint32_t pc, uint8_t thumb) {
  return dispatch_lookup_inline(table, count, pc, thumb ? 1u : 0u);
}

}  // extern "C"

namespace {

// The lookup past the checks of runtime_code_copy_lookup: the cache slot with a compare, then the
// index search. Out of line, so that a standing check costs the caller no frame.
__attribute__((noinline)) const CodeCopyIndexEntry* code_copy_lookup_checked(uint32_t pc, uint8_t thumb,
                                                                             uint32_t* base_out,
                                                                             uint32_t slot) {
  const CodeCopyCacheSlot& cached = g_code_copy_cache[slot];
  if (cached.key == (pc | thumb) && cached.entry) {
    const CodeCopyIndexEntry* e = cached.entry;
    if (e->routine < g_active.routine_count) {
      const CodeCopyRoutine& r = g_active.routines[e->routine];
      if (guard_matches(r, cached.base, pc)) {
        remember_checked(slot, pc, cached.base, e, r);
        if (base_out) *base_out = cached.base;
        return e;
      }
    }
  }
  const uint32_t size = thumb ? 2 : 4;
  const uint8_t* p = vantor::rt::code_view(pc, size);
  if (!p) return nullptr;
  const uint32_t opcode = read_live(p, size);
  const uint64_t key1 = (uint64_t{opcode} << 1) | thumb;
  if (const CodeCopyIndexEntry* e = search_key(key1, pc, thumb, base_out, slot)) return e;
  if (!thumb && (opcode & 0xFFFu) != 0) {
    const uint64_t key2 = uint64_t{opcode & 0xFFFFF000u} << 1;
    if (const CodeCopyIndexEntry* e = search_key(key2, pc, thumb, base_out, slot)) return e;
  }
  return nullptr;
}

// runtime_code_copy_lookup, inline in the dispatcher: a copy checked before whose pages nobody has
// written since is answered here.
inline __attribute__((always_inline)) const CodeCopyIndexEntry* code_copy_lookup_inline(uint32_t pc, uint8_t thumb,
                                                                                        uint32_t* base_out) {
  // No code copies registered (the usual case for cartridge code): nothing to match.
  if (g_active.index_count == 0) return nullptr;
  thumb = thumb ? 1 : 0;
  const uint32_t region = pc >> 24;
  if (!((region >= 2 && region <= 3) || (region >= 8 && region <= 0xD))) return nullptr;
  // A cartridge pc can only match a routine with a cartridge entry.
  if (region >= 8 && !g_active_runs_from_rom) return nullptr;
  if (!thumb && (pc & 3u) != 0) return nullptr;
  if (!g_runtime_memory_view || g_active.index_count == 0 || !g_active.index) return nullptr;
  const uint32_t slot = ((pc >> 1) ^ (pc >> 11)) & 0xFFu;
  const CodeCopyCacheSlot& cached = g_code_copy_cache[slot];
  // Checked before and nothing has written its pages since: the bytes are still the copy's.
  if (cached.key == (pc | thumb) && cached.entry && cached.epoch == g_runtime_code_epoch &&
      cached.writes == *g_runtime_code_writes && cached.entry->routine < g_active.routine_count) {
    if (base_out) *base_out = cached.base;
    return cached.entry;
  }
  return code_copy_lookup_checked(pc, thumb, base_out, slot);
}

}  // namespace

extern "C" {

const CodeCopyIndexEntry* runtime_code_copy_lookup(uint32_t pc, uint8_t thumb, uint32_t* base_out) {
  return code_copy_lookup_inline(pc, thumb, base_out);
}

// Always inlined: a count left in memory would give the dispatcher a stack frame that an
// instrumented build keeps, and its calls into routines would stop being tail calls.
static inline __attribute__((always_inline)) const DispatchEntry* main_table(uint32_t* count) {
  if (g_runtime_program_override && g_runtime_program_override->table) {
    *count = static_cast<uint32_t>(g_runtime_program_override->table_count);
    return g_runtime_program_override->table;
  }
  *count = static_cast<uint32_t>(g_dispatch_table_count);
  return g_dispatch_table;
}

}  // extern "C"

namespace {

// The session's and the host's say before any table: true when one of them took the dispatch.
__attribute__((noinline)) bool dispatch_taken_by_hooks(RuntimeExecutionContext* session, uint32_t pc,
                                                       bool thumb) {
  if (session && session->pre_dispatch && session->pre_dispatch(pc, thumb) != 0) return true;
  if (g_runtime_force_interp_hook && g_runtime_force_interp_hook(pc, thumb) != 0) {
    if (session) throw std::logic_error("multiplayer requires native dispatch coverage");
    runtime_bridge_interpret(pc, thumb, 0, 0);
    return true;
  }
  return false;
}

// Work-RAM code that no copy matched, offered to the RAM-code hook: true when it handled it.
__attribute__((noinline)) bool ram_code_hook_handles(RuntimeExecutionContext* session, uint32_t pc,
                                                     bool thumb) {
  if (session && session->ram_filter && session->ram_filter(pc, thumb) == 0) return false;
  if (session && session->ram_notify) session->ram_notify(pc, session);
  const uint8_t saved = g_runtime_soft_yield;
  g_runtime_soft_yield = 0;
  int handled;
  try {
    handled = g_runtime_ram_code_hook(pc, thumb);
  } catch (...) {
    g_runtime_soft_yield = saved;
    throw;
  }
  g_runtime_soft_yield = saved;
  refresh_summaries();
  return handled != 0;
}

// No table has the routine: self-heal, else the miss (fatal under a session).
__attribute__((noinline)) void dispatch_without_entry(RuntimeExecutionContext* session, uint32_t target,
                                                      uint32_t pc, bool thumb) {
  if (self_heal_dispatch(pc, thumb)) return;
  if (session) {
    char text[96];
    std::snprintf(text, sizeof text, "multiplayer native dispatch entry is missing: %08x (%s)", pc,
                  thumb ? "Thumb" : "ARM");
    throw std::logic_error(text);
  }
  runtime_dispatch_miss(target);
}

}  // namespace

extern "C" {

const DispatchEntry* runtime_dispatch_resolve(uint32_t target) {
  if (g_runtime_redirect) {
    g_cpu.R[15] = g_runtime_redirect_pc;
    return nullptr;
  }
  const uint32_t pc = target & ~1u;
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  if (g_runtime_trace) runtime_trace_record(RUNTIME_TRACE_DISPATCH, pc, target, 0, 0);
  if (g_runtime_watch_count != 0 && g_runtime_watch_hook) {
    const uint32_t n = g_runtime_watch_count < 4 ? g_runtime_watch_count : 4;
    for (uint32_t i = 0; i < n; ++i) {
      if (g_runtime_watch_pcs[i] == pc) {
        g_runtime_watch_hook(pc, thumb);
        refresh_summaries();
        break;
      }
    }
  }
  RuntimeExecutionContext* session = g_runtime_session;
  if ((session || g_runtime_force_interp_hook) && dispatch_taken_by_hooks(session, pc, thumb)) return nullptr;
  uint32_t base = 0;
  const CodeCopyIndexEntry* e =
      g_active.index_count != 0 ? code_copy_lookup_inline(pc, thumb, &base) : nullptr;
  if (e) {
    g_runtime_native_ram_base = base;
    const CodeCopyRoutine& r = g_active.routines[e->routine];
    const bool ram = pc <= 0x07FFFFFFu;
    const uint32_t off = e->offset;
    g_runtime_resume_pc = off == 0 ? 0 : (ram ? 0x03000000u : 0x08000000u) + off;
    g_code_copy_result = {pc, static_cast<uint8_t>(thumb), static_cast<uint8_t>(off != 0), 0,
                          ram ? r.ram_entry : r.rom_entry};
    return &g_code_copy_result;
  }
  if (pc >= 0x02000000u && pc <= 0x03FFFFFFu && g_runtime_ram_code_hook &&
      ram_code_hook_handles(session, pc, thumb)) {
    return nullptr;
  }
  const bool live_unmatched_copy = is_unmatched_ram_code(pc, thumb);
  if (!live_unmatched_copy) {
    const DispatchEntry* table;
    uint32_t count;
    if (pc <= 0x3FFFu) {
      table = g_bios_dispatch_table;
      count = static_cast<uint32_t>(g_bios_dispatch_table_count);
    } else {
      table = main_table(&count);
    }
    if (const DispatchEntry* e = dispatch_lookup_inline(table, count, pc, thumb ? 1u : 0u)) {
      g_runtime_resume_pc = e->interior ? pc : 0;
      return e;
    }
  }
  dispatch_without_entry(session, target, pc, thumb);
  return nullptr;
}

void runtime_dispatch(uint32_t target) {
  // Translated code is entered here: whatever the host changed since it last ran (breakpoints,
  // hooks, interrupt registers) reaches the summaries its checks read.
  refresh_summaries();
  runtime_dispatch_translated(target);
}

}  // extern "C"

namespace {

// The dispatch past a cached answer. Out of line, so that the cached path keeps no frame and no
// callee-saved register: it enters the routine with a plain jump.
__attribute__((noinline)) void dispatch_translated_resolved(uint32_t target) {
  const DispatchEntry* e;
  {
    const vantor::RunTimerScope timed(vantor::kTimeDispatch);
    e = runtime_dispatch_resolve(target);
  }
  if (e && e->host) {
    e->host();
    return;
  }
  // No routine ran: a hook, the interpreter or the self-heal path may have run guest code or
  // changed what the summaries stand for, and translated code may go on after this call.
  refresh_summaries();
}

// A pc no table has, outside work RAM, with none of the states the complete resolve handles: a
// healed routine runs as a translated one would (nothing to refresh after it: it ran through the
// same runtime paths that keep the summaries), and one that needs no check before a call is kept
// in the pc's slot for the calls after this one; else the miss, as the complete resolve takes it.
__attribute__((noinline)) void dispatch_healed(DispatchCacheSlot& slot, uint32_t target, uint32_t pc, bool thumb) {
  const DispatchEntry* route = nullptr;
  uint64_t* calls = nullptr;
  if (self_heal_route(pc, thumb, &route, &calls)) {
    slot.entry = route;
    slot.heal_calls = calls;
    g_dispatch_keeps_healed = true;
  }
  if (self_heal_dispatch(pc, thumb)) return;
  runtime_dispatch_miss(target);
  refresh_summaries();
}

// The states only the complete resolve handles: a redirect, a trace, a session, a force-interp
// hook (in one test), or pc among the watched ones.
inline __attribute__((always_inline)) bool needs_complete_dispatch(uint32_t pc) {
  if ((g_runtime_redirect | g_runtime_trace) |
      (reinterpret_cast<uintptr_t>(g_runtime_session) | reinterpret_cast<uintptr_t>(g_runtime_force_interp_hook)))
    return true;
  const uint32_t watched = g_runtime_watch_count;
  if (watched != 0 && g_runtime_watch_hook) {
    // The first min(count, 4) entries; one watched pc (the usual case) costs one compare.
    const uint32_t* w = g_runtime_watch_pcs;
    if (w[0] == pc) return true;
    if (watched > 1 && ((w[1] == pc) | ((watched > 2) & (w[2] == pc)) | ((watched > 3) & (w[3] == pc))))
      return true;
  }
  return false;
}

// The common dispatch answered without the complete resolve: no redirect, trace, session,
// force-interp hook or watched pc, and the routine found at the cost of a cache hit (a work-RAM
// copy checked before whose pages nobody wrote since, or a table entry of the direct cache). Sets
// what runtime_dispatch_resolve sets for the same answer and jumps to the routine; anything else
// takes the complete path. Every exit is a tail call.
inline __attribute__((always_inline)) void dispatch_cached(uint32_t target) {
  const uint32_t pc = target & ~1u;
  if (needs_complete_dispatch(pc)) return dispatch_translated_resolved(target);
  const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
  const uint32_t region = pc >> 24;
  if (region == 2 || region == 3) {
    // A copy checked at the current write count and epoch: its routine and resume point are in the
    // slot (filled only while copies are registered, emptied whenever the active set changes).
    // The key carries the instruction set, and a misaligned ARM pc matches no slot (see the slot).
    // No memory-view test: a slot is filled only after a byte check, which needs the view, and
    // the view changes only when a machine is attached, which raises the epoch the slot holds.
    const CodeCopyCacheSlot& cached = g_code_copy_cache[((pc >> 1) ^ (pc >> 11)) & 0xFFu];
    if (cached.key != (pc | thumb) ||
        ((cached.epoch ^ g_runtime_code_epoch) | (cached.writes ^ *g_runtime_code_writes)) != 0 || !cached.ram_entry)
      return dispatch_translated_resolved(target);
    g_runtime_native_ram_base = cached.base;
    g_runtime_resume_pc = cached.ram_resume_pc;
    return cached.ram_entry();
  }
  const uint32_t index = ((pc >> 1) ^ (pc >> 12) ^ thumb) & 0xFFFu;
  DispatchRouteSlot& route = g_dispatch_routes[index];
  // Filled only past the test below and the table choice, whose inputs change only with an
  // emptying of every route (a new program, new code copies).
  if (route.pc == pc && route.thumb_valid == ((thumb << 1) | 1u)) {
    if (route.heal_calls) {
      ++*route.heal_calls;
      g_self_heal_routed_calls.store(g_self_heal_routed_calls.load(std::memory_order_relaxed) + 1,
                                     std::memory_order_relaxed);
      return route.host();
    }
    g_runtime_resume_pc = route.resume_pc;
    return route.host();
  }
  if (g_active.index_count != 0 && region >= 8 && region <= 0xD && g_active_runs_from_rom)
    return dispatch_translated_resolved(target);
  const DispatchEntry* table;
  uint32_t count;
  if (pc <= 0x3FFFu) {
    table = g_bios_dispatch_table;
    count = static_cast<uint32_t>(g_bios_dispatch_table_count);
  } else {
    table = main_table(&count);
  }
  DispatchCacheSlot& slot = g_dispatch_cache[index];
  const bool hit = slot.pc == pc && slot.table == table && slot.count_thumb == ((count << 1) | thumb);
  if (!hit) return dispatch_translated_resolved(target);
  // A cartridge or BIOS pc the tables lack, whose healed routine the slot keeps: the complete
  // resolve would come to the same routine through the recovery path, which counts the call.
  if (slot.heal_calls) {
    route = {pc, (thumb << 1) | 1u, slot.entry->host, slot.heal_calls, 0};
    ++*slot.heal_calls;
    g_self_heal_routed_calls.store(g_self_heal_routed_calls.load(std::memory_order_relaxed) + 1,
                                   std::memory_order_relaxed);
    return slot.entry->host();
  }
  // A cartridge or BIOS pc the tables lack (remembered as such): the complete resolve would find no
  // copy, no work-RAM code and no entry either, and go straight to the recovery path.
  if (!slot.entry && region != 2 && region != 3) return dispatch_healed(slot, target, pc, thumb != 0);
  if (!slot.entry || !slot.entry->host) return dispatch_translated_resolved(target);
  const uint32_t resume = slot.entry->interior ? pc : 0;
  route = {pc, (thumb << 1) | 1u, slot.entry->host, nullptr, resume};
  g_runtime_resume_pc = resume;
  return slot.entry->host();
}

}  // namespace

extern "C" {

void runtime_dispatch_translated(uint32_t target) {
  dispatch_cached(target);
}

void runtime_dispatch_link(RuntimeDispatchLink* link, uint32_t target) {
  const uint32_t pc = target & ~1u;
  const uint32_t region = pc >> 24;
  // Only what the route cache answers is kept: it stands until the routes are emptied, which
  // raises the stamp. Work-RAM pcs are answered through the code-copy checks, never kept.
  // A route hit is entered here as dispatch_cached would enter it.
  if (region != 2 && region != 3 && runtime_link_off_states() == 0) {
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    const DispatchRouteSlot& route = g_dispatch_routes[((pc >> 1) ^ (pc >> 12) ^ thumb) & 0xFFFu];
    if (route.pc == pc && route.thumb_valid == ((thumb << 1) | 1u)) {
      *link = {g_runtime_link_stamp, route.host, route.heal_calls, pc | thumb, route.resume_pc};
      if (route.heal_calls) {
        ++*route.heal_calls;
        g_self_heal_routed_calls.store(g_self_heal_routed_calls.load(std::memory_order_relaxed) + 1,
                                       std::memory_order_relaxed);
      } else {
        g_runtime_resume_pc = route.resume_pc;
      }
      return route.host();
    }
  }
  dispatch_cached(target);
}

void runtime_dispatch_exchange_link(RuntimeDispatchLink* link, uint32_t target) {
  if (target & 1u) g_cpu.cpsr |= CPSR_T_BIT;
  else g_cpu.cpsr &= ~CPSR_T_BIT;
  if (g_runtime_trace) runtime_trace_record(RUNTIME_TRACE_EXCHANGE, target & ~1u, target, 0, 0);
  runtime_dispatch_link(link, target);
}

void runtime_dispatch_exchange(uint32_t target) {
  refresh_summaries();
  runtime_dispatch_exchange_translated(target);
}

void runtime_dispatch_exchange_translated(uint32_t target) {
  if (target & 1u) g_cpu.cpsr |= CPSR_T_BIT;
  else g_cpu.cpsr &= ~CPSR_T_BIT;
  if (g_runtime_trace) runtime_trace_record(RUNTIME_TRACE_EXCHANGE, target & ~1u, target, 0, 0);
  runtime_dispatch_translated(target);
}

void runtime_dispatch_pending(void) { runtime_dispatch(g_runtime_pending_target); }
void runtime_dispatch_exchange_pending(void) { runtime_dispatch_exchange(g_runtime_pending_target); }

bool runtime_has_native_entry(uint32_t pc, bool thumb) {
  pc &= ~1u;
  uint32_t base = 0;
  if (runtime_code_copy_lookup(pc, thumb, &base)) return true;
  if (is_unmatched_ram_code(pc, thumb)) return false;
  if (pc <= 0x3FFFu) {
    return runtime_dispatch_lookup(g_bios_dispatch_table,
                                   static_cast<uint32_t>(g_bios_dispatch_table_count), pc,
                                   thumb) != nullptr;
  }
  uint32_t count;
  const DispatchEntry* table = main_table(&count);
  return runtime_dispatch_lookup(table, count, pc, thumb) != nullptr;
}

bool runtime_native_ram_instruction_matches(uint32_t address, uint32_t expected, uint32_t size) {
  return runtime_native_ram_instruction_matches_masked(address, expected, size, 0xFFFFFFFFu);
}

bool runtime_native_ram_instruction_matches_masked(uint32_t address, uint32_t expected,
                                                   uint32_t size, uint32_t mask) {
  if (size != 2 && size != 4) return false;
  const uint8_t* p = vantor::rt::code_view(address, size);
  if (!p) return false;
  return ((read_live(p, size) ^ expected) & mask) == 0;
}

uint32_t runtime_native_arm_immediate(uint32_t address) {
  const uint8_t* p = vantor::rt::code_view(address, 4);
  if (!p) runtime_unimplemented_op("native immediate view", address);
  const uint32_t h = read_live(p, 4) & 0xFFFFu;
  const uint32_t imm = h & 0xFFu;
  const uint32_t rot = 2u * ((h >> 8) & 0xFu);
  return rot == 0 ? imm : (imm >> rot) | (imm << (32 - rot));
}

void runtime_idle_backedge(uint32_t loop_head) {
  const uint64_t clock = g_runtime_clock;
  runtime_idle_elide(loop_head);
  // Nothing skipped (the loop did not repeat itself, the usual case of a busy loop): no clock or
  // device moved, so the summaries stand and the next charge need not settle.
  if (g_runtime_clock == clock) return;
  vantor::rt::note_tick_attention();
  vantor::rt::refresh_break_any();
}

}  // extern "C"
