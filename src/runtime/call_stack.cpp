// Call-return stack: guest return addresses of calls made as host calls.
#define VANTOR_RUNTIME_ENTRY_POINTS_OUT_OF_LINE 1
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/runtime_internal.h"

namespace {

constexpr uint32_t kCapacity = RUNTIME_CALL_STACK_CAPACITY;
using CallReturnStack = RuntimeCallReturnStack;

bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The slot counts of entries [from, to), about to leave the stack.
void forget(CallReturnStack& s, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) --s.present[RUNTIME_CALL_STACK_SLOT(s.entries[i])];
}

void recount(CallReturnStack& s) {
  std::memset(s.present, 0, sizeof s.present);
  for (uint32_t i = 0; i < s.count; ++i) ++s.present[RUNTIME_CALL_STACK_SLOT(s.entries[i])];
}

[[noreturn]] void overflow(uint32_t r) {
  std::fprintf(stderr, "runtime_arm: generated call-return stack overflow at return_pc=0x%08X\n", r);
  vantor::rt::fatal_with_trace(96);
}

// Removes the k oldest entries above the floor; host-less ones lower the low-water mark with them.
void evict(uint32_t k, uint32_t r, bool host_less) {
  CallReturnStack& s = g_call_return_stack;
  forget(s, s.floor, s.floor + k);
  std::memmove(&s.entries[s.floor], &s.entries[s.floor + k], (s.count - s.floor - k) * sizeof(uint32_t));
  s.count -= k;
  if (host_less) s.low_water -= k;
  ++s.evictions;
  if (is_power_of_two(s.evictions)) {
    std::fprintf(stderr,
                 "runtime_arm: evicted %u host-less call-return entries at return_pc=0x%08X (eviction #%llu)\n",
                 k, r, static_cast<unsigned long long>(s.evictions));
  }
  if (g_runtime_trace) runtime_trace_record(RUNTIME_TRACE_CALL, r, k, s.count, 6);
}

// Index + 1 of the topmost entry equal to p in [floor, count), or 0 when none. Unmatched returns
// (code that returns past inline arguments leaves its caller's entry behind) scan the whole
// stack, so compare 16 entries per step.
uint32_t find_topmost(const uint32_t* e, uint32_t floor, uint32_t count, uint32_t p) {
  uint32_t i = count;
#if defined(__SSE2__)
  const __m128i key = _mm_set1_epi32(static_cast<int>(p));
  while (i - floor >= 16) {
    const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i - 16)), key);
    const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i - 12)), key);
    const __m128i c = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i - 8)), key);
    const __m128i d = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i - 4)), key);
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (_mm_movemask_epi8(any) != 0) break;  // the match is in this block: the scalar loop finds it
    i -= 16;
  }
#endif
  for (; i > floor; --i) {
    if (e[i - 1] == p) return i;
  }
  return 0;
}

}  // namespace

extern "C" {

RuntimeCallReturnStack g_call_return_stack = {};

void runtime_call_push_return(uint32_t return_pc) { runtime_call_push_return_slow(return_pc); }
uint32_t runtime_call_should_return(uint32_t pc) { return runtime_call_should_return_slow(pc); }

void runtime_call_push_return_slow(uint32_t return_pc) {
  CallReturnStack& s = g_call_return_stack;
  const uint32_t r = return_pc & ~1u;
  if (s.count > kCapacity - 1) {
    if (s.floor < s.low_water) {
      // Host-less entries (loaded, never reached by a return) go first.
      evict((s.low_water - s.floor + 1) / 2, r, true);
    } else if (s.floor < s.count) {
      // Every entry above the floor has a live host frame. Dropping the oldest of them only
      // turns their eventual returns into dispatches (every return address has a dispatch
      // entry), so evict them rather than ending the run.
      evict((s.count - s.floor + 1) / 2, r, false);
    }
    if (s.count > kCapacity - 1) overflow(r);
  }
  s.entries[s.count++] = r;
  ++s.present[RUNTIME_CALL_STACK_SLOT(r)];
  if (g_runtime_trace) runtime_trace_record(RUNTIME_TRACE_CALL, r, r, s.count, 1);
}

uint32_t runtime_call_should_return_slow(uint32_t pc) {
  CallReturnStack& s = g_call_return_stack;
  const uint32_t p = pc & ~1u;
  const bool maybe = s.count > s.floor && s.present[RUNTIME_CALL_STACK_SLOT(p)] != 0;
  if (const uint32_t i = maybe ? find_topmost(s.entries, s.floor, s.count, p) : 0) {
    if (g_runtime_trace) {
      runtime_trace_record(RUNTIME_TRACE_CALL, p, p, s.count, i == s.count ? 2 : 5);
    }
    forget(s, i - 1, s.count);
    s.count = i - 1;
    if (s.count < s.low_water) s.low_water = s.count;
    return 1;
  }
  if (g_runtime_trace) {
    runtime_trace_record(RUNTIME_TRACE_CALL, p, s.count ? s.entries[s.count - 1] : 0xFFFFFFFFu,
                         s.count, 3);
  }
  return 0;
}

void runtime_call_cancel_return(uint32_t pc) {
  CallReturnStack& s = g_call_return_stack;
  if (g_runtime_redirect) {
    g_cpu.R[15] = g_runtime_redirect_pc;
    return;
  }
  if (s.count <= s.floor) return;
  if (s.entries[s.count - 1] == (pc & ~1u)) {
    if (g_runtime_trace) runtime_trace_record(RUNTIME_TRACE_CALL, pc, pc, s.count, 4);
    --s.count;
    --s.present[RUNTIME_CALL_STACK_SLOT(pc & ~1u)];
    if (s.low_water > s.count) s.low_water = s.count;
  }
}

uint32_t runtime_call_depth(void) { return g_call_return_stack.count; }
uint32_t runtime_call_floor(void) { return g_call_return_stack.floor; }
const uint32_t* runtime_call_stack(void) { return g_call_return_stack.entries; }
uint64_t runtime_call_evictions(void) { return g_call_return_stack.evictions; }
uint32_t runtime_call_low_water(void) { return g_call_return_stack.low_water; }

void runtime_call_set_floor(uint32_t floor) { g_call_return_stack.floor = floor; }

void runtime_call_stack_restore(const uint32_t* values, uint32_t n) {
  CallReturnStack& s = g_call_return_stack;
  s.count = n < kCapacity ? n : kCapacity;
  if (values && s.count) std::memcpy(s.entries, values, s.count * sizeof(uint32_t));
  s.low_water = s.count;
  recount(s);
}

}  // extern "C"

namespace vantor::rt {
void call_stack_cut(uint32_t count) {
  CallReturnStack& s = g_call_return_stack;
  if (count < s.count) {
    forget(s, count, s.count);
    s.count = count;
  }
  if (s.low_water > s.count) s.low_water = s.count;
}

void call_stack_clear() {
  g_call_return_stack.count = 0;
  g_call_return_stack.low_water = 0;
  std::memset(g_call_return_stack.present, 0, sizeof g_call_return_stack.present);
}
}  // namespace vantor::rt
