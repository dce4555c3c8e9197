// Runtime trace ring with tripwires, instruction fingerprint ring, IRQ and SWI logs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/env.h"
#include "runtime/runtime_internal.h"

namespace {

// Keeps recent guest activity in memory, so that a failing run can show what led up to it. Events
// pass the g_runtime_trace gate, are stored with a register snapshot in a fixed ring, and are then
// tested against tripwires from the environment; a match dumps the ring to stderr and aborts.
// Instruction fingerprints, interrupts and software interrupts go to larger rings allocated on
// first use, which overwrite their oldest records when full. The plain save functions wrap the
// checked ones, which also give a failure reason. runtime_trace_init rereads the switches and
// empties the event and fingerprint rings, but leaves the IRQ and SWI logs alone.
bool trace_switch_from_env() {
  return vantor::env::on("VANTOR_RUNTIME_TRACE") || vantor::env::set("VANTOR_TRACE_ON_DISPATCH_MISS") ||
         vantor::env::set("VANTOR_ABORT_ON_BIOS_WRITE") ||
         vantor::env::set("VANTOR_ABORT_ON_MEM_WRITE_ADDR") ||
         vantor::env::set("VANTOR_ABORT_ON_MEM_READ_HIGH") ||
         vantor::env::set("VANTOR_ABORT_AFTER_BRANCHES") ||
         vantor::env::set("VANTOR_ABORT_ON_BRANCH_PC");
}

constexpr uint32_t kTraceRing = 4096;
// 8388608 records; at the 80 bytes a record stated in the save header, that is 640 MiB, hence the
// allocation on first use.
constexpr uint32_t kFpRing = 1u << 23;
constexpr uint32_t kLogRing = 1u << 17;

struct TraceRing {
  RuntimeTraceEvent events[kTraceRing];
  // Slot the next event goes to; once the ring is full, it also holds the oldest event.
  uint32_t next;
  uint32_t held;
  // Goes on counting when the ring wraps, so a dump shows how many events came before those still
  // held.
  uint32_t seq;
};
TraceRing g_runtime_trace_ring = {};

// A ring whose storage appears on first use. push() and at() do not check the pointer: call push()
// only after ensure() returned true, and at() only with i below held.
template <typename T, uint32_t N>
struct Ring {
  T* data = nullptr;
  uint32_t next = 0;
  uint32_t held = 0;
  // Makes a failed allocation final, so a hot recording path does not retry a huge calloc for each
  // record.
  bool failed = false;
  bool ensure() {
    if (data) return true;
    if (failed) return false;
    data = static_cast<T*>(std::calloc(N, sizeof(T)));
    if (!data) failed = true;
    return data != nullptr;
  }
  void push(const T& v) {
    data[next] = v;
    next = (next + 1) % N;
    if (held < N) ++held;
  }
  // i-th held record, oldest first.
  const T& at(uint32_t i) const { return data[(next + N - held + i) % N]; }
};

Ring<InsnFingerprint, kFpRing> g_insn_fp_ring;
Ring<IrqLogEntry, kLogRing> g_irq_log;
Ring<SwiLogEntry, kLogRing> g_swi_log;

// Base-detecting number (0x hex, leading-0 octal, decimal); present = parsed.
bool based_number(const char* name, unsigned long long& out) {
  const char* t = std::getenv(name);
  if (!t) return false;
  char* end = nullptr;
  out = std::strtoull(t, &end, 0);
  // No digits means not present. Text after the number is ignored, so "0x10z" gives 16.
  return end != t;
}

struct Tripwires {
  bool bios_write = false;
  bool mem_addr_on = false;
  uint32_t mem_addr = 0;
  // Lets the address tripwire sleep until this many vblanks have started; 0 arms it from the
  // beginning.
  uint64_t min_frame = 0;
  bool value_on = false;
  uint64_t value = 0;
  uint32_t dump_depth = 160;
  bool read_high = false;
  // Branches still allowed to pass; -1 means no limit.
  int64_t branches_left = -1;
  bool branch_pc_on = false;
  uint32_t branch_pc = 0;
};

Tripwires& tripwires() {
  // Built once, at the first recorded event. Later changes to these variables have no effect, even
  // after runtime_trace_init, and the branch countdown is not restarted either.
  static Tripwires t = [] {
    Tripwires w;
    unsigned long long v;
    w.bios_write = vantor::env::set("VANTOR_ABORT_ON_BIOS_WRITE");
    if (based_number("VANTOR_ABORT_ON_MEM_WRITE_ADDR", v)) {
      w.mem_addr_on = true;
      w.mem_addr = static_cast<uint32_t>(v);
    }
    if (based_number("VANTOR_ABORT_ON_MEM_WRITE_MIN_FRAME", v)) w.min_frame = v;
    if (based_number("VANTOR_ABORT_ON_MEM_WRITE_VALUE", v)) {
      // A negative number wraps to a value with the top bit set and leaves the value filter off:
      // "-1" matches any value, while "0xFFFFFFFF" has the top bit clear and matches just that
      // word.
      w.value_on = (v >> 63) == 0;
      w.value = v;
    }
    // Zero is ignored and keeps the default of 160. A depth beyond the events held is cut by
    // runtime_trace_dump.
    if (based_number("VANTOR_TRACE_DUMP_DEPTH", v) && v != 0) w.dump_depth = static_cast<uint32_t>(v);
    w.read_high = vantor::env::set("VANTOR_ABORT_ON_MEM_READ_HIGH");
    if (const char* b = std::getenv("VANTOR_ABORT_AFTER_BRANCHES")) {
      char* end = nullptr;
      // Decimal, unlike the base-detecting settings around it.
      const long long n = std::strtoll(b, &end, 10);
      if (end != b && n >= 0) w.branches_left = n;
    }
    if (based_number("VANTOR_ABORT_ON_BRANCH_PC", v)) {
      w.branch_pc_on = true;
      w.branch_pc = static_cast<uint32_t>(v);
    }
    return w;
  }();
  return t;
}

// " <name+0xOFF>" cut to 95 characters, or empty.
void symbol_suffix(char* out, size_t size, const char* name, uint32_t offset) {
  out[0] = 0;
  if (!name) return;
  std::snprintf(out, size < 96 ? size : 96, " <%s+0x%X>", name, offset);
}

// An address without a symbol gives an empty string, so callers can print the suffix with %s
// unconditionally.
void code_suffix(char* out, size_t size, uint32_t pc) {
  uint32_t off = 0;
  const char* n = runtime_code_symbol(pc, &off);
  symbol_suffix(out, size, n, off);
}
void data_suffix(char* out, size_t size, uint32_t addr) {
  uint32_t off = 0;
  const char* n = runtime_data_symbol(addr, &off);
  symbol_suffix(out, size, n, off);
}

[[noreturn]] void trip(uint32_t depth) {
  runtime_trace_dump(depth);
  std::abort();
}

// Runs after the event is stored, so the last line of the dump is the event that tripped. For
// branches, addr carries the target; for memory events, aux carries the width.
void check_tripwires(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
  Tripwires& w = tripwires();
  if (kind == RUNTIME_TRACE_MEM_WRITE) {
    if (w.bios_write && addr <= 0x3FFFu) {
      std::fprintf(stderr,
                   "runtime_trace: generated BIOS-region write pc=0x%08X addr=0x%08X value=0x%08X width=%u\n",
                   pc, addr, value, aux);
      trip(96);
    }
    // Compares the start address of the write alone: a 4-byte write at 0x02000000 does not trip a
    // watch on 0x02000002. The frame and value conditions must hold as well.
    if (w.mem_addr_on && addr == w.mem_addr && g_runtime_vblank_starts >= w.min_frame &&
        (!w.value_on || value == static_cast<uint32_t>(w.value))) {
      char ps[128], as[128];
      code_suffix(ps, sizeof ps, pc);
      data_suffix(as, sizeof as, addr);
      std::fprintf(stderr,
                   "runtime_trace: mem-write-addr abort pc=0x%08X%s addr=0x%08X%s value=0x%08X width=%u "
                   "(vblanks=%llu)\n",
                   pc, ps, addr, as, value, aux, static_cast<unsigned long long>(g_runtime_vblank_starts));
      trip(w.dump_depth);
    }
  } else if (kind == RUNTIME_TRACE_MEM_READ) {
    if (w.read_high && addr >= 0x0E000000u) {
      std::fprintf(stderr, "runtime_trace: high mem-read abort pc=0x%08X addr=0x%08X value=0x%08X width=%u\n",
                   pc, addr, value, aux);
      trip(160);
    }
  } else if (kind == RUNTIME_TRACE_BRANCH) {
    if (w.branches_left >= 0) {
      // Tested before the decrement: a limit of 2 lets two branches pass (2, 1, 0) and trips on
      // the third.
      if (w.branches_left == 0) {
        std::fprintf(stderr, "runtime_trace: branch abort at pc=0x%08X target=0x%08X\n", pc, addr);
        trip(96);
      }
      --w.branches_left;
    }
    if (w.branch_pc_on && pc == w.branch_pc) {
      std::fprintf(stderr, "runtime_trace: branch-pc abort at pc=0x%08X target=0x%08X\n", pc, addr);
      trip(160);
    }
  }
}

bool swi_log_on() {
  static const bool on = vantor::env::set("VANTOR_SWI_LOG");
  return on;
}

FILE* open_for_save(const char* path, const char** reason) {
  FILE* f = std::fopen(path, "wb");
  // errno is read straight after fopen, before another call can change it. The text belongs to
  // strerror, and a later strerror call may overwrite it.
  if (!f && reason) *reason = std::strerror(errno);
  return f;
}

}  // namespace

extern "C" {
// Set during static initialisation too, so the gate has a value before runtime_trace_init reads
// the environment again.
uint32_t g_runtime_trace = trace_switch_from_env() ? 1u : 0u;
uint32_t g_runtime_insn_trace = 0;

void runtime_trace_init(void) {
  // The stored events stay in the array; with held at 0, the dump and copy functions no longer
  // reach them.
  g_runtime_trace_ring.next = 0;
  g_runtime_trace_ring.held = 0;
  g_runtime_trace_ring.seq = 0;
  g_runtime_clock = 0;
  g_runtime_trace = trace_switch_from_env() ? 1u : 0u;
  g_runtime_insn_trace = vantor::env::on("VANTOR_INSN_TRACE") ? 1u : 0u;
  vantor::rt::refresh_break_any();
  g_insn_fp_ring.next = 0;
  g_insn_fp_ring.held = 0;
}

void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
  if (g_runtime_trace) runtime_trace_record(kind, pc, addr, value, aux);
}

// Does not test g_runtime_trace: a direct caller records, and can trip a wire, even with tracing
// off.
void runtime_trace_record(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
  TraceRing& r = g_runtime_trace_ring;
  ++r.seq;
  RuntimeTraceEvent& e = r.events[r.next];
  // Filled by position, so a field added to or moved in RuntimeTraceEvent needs the same change
  // here. The registers are those in g_cpu at the time of the call.
  e = {r.seq,      g_runtime_clock, kind,     pc,       g_cpu.cpsr, addr,        value,
       aux,        g_cpu.R[0],      g_cpu.R[1], g_cpu.R[2], g_cpu.R[3], g_cpu.R[4], g_cpu.R[5],
       g_cpu.R[12], g_cpu.R[13],    g_cpu.R[14]};
  r.next = (r.next + 1) % kTraceRing;
  if (r.held < kTraceRing) ++r.held;
  check_tripwires(kind, pc, addr, value, aux);
}

const char* runtime_trace_kind_name(uint32_t kind) {
  switch (kind) {
    case 1: return "dispatch";
    case 2: return "exchange";
    case 3: return "swi";
    case 4: return "mem_w";
    case 5: return "branch";
    case 6: return "irq";
    case 7: return "call";
    case 8: return "mem_r";
    case 9: return "code_mismatch";
    // Unlisted kinds still get text, because the dump passes the result to %s.
    default: return "unknown";
  }
}

uint32_t runtime_trace_held(void) { return g_runtime_trace_ring.held; }

void runtime_trace_dump(uint32_t n) {
  const TraceRing& r = g_runtime_trace_ring;
  const uint32_t m = n < r.held ? n : r.held;
  std::fprintf(stderr, "runtime_trace: last %u event(s)\n", m);
  for (uint32_t i = 0; i < m; ++i) {
    // With next = 2 and m = 5, the slots are 4093, 4094, 4095, 0, 1: oldest first across the wrap.
    const RuntimeTraceEvent& e = r.events[(r.next + kTraceRing - m + i) % kTraceRing];
    char ps[128], as[128];
    code_suffix(ps, sizeof ps, e.pc);
    data_suffix(as, sizeof as, e.addr);
    std::fprintf(stderr,
                 "  #%u %-8s pc=0x%08X%s cpsr=0x%08X addr=0x%08X%s value=0x%08X aux=0x%X r0=0x%08X "
                 "r1=0x%08X r2=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r12=0x%08X sp=0x%08X lr=0x%08X\n",
                 e.seq, runtime_trace_kind_name(e.kind), e.pc, ps, e.cpsr, e.addr, as, e.value, e.aux,
                 e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
  }
}

// Copies the newest n events, oldest first. Returns 0 while tracing is off, even if the ring still
// holds events.
uint32_t runtime_trace_copy(RuntimeTraceEvent* out, uint32_t n) {
  if (!out || n == 0 || !g_runtime_trace) return 0;
  const TraceRing& r = g_runtime_trace_ring;
  const uint32_t m = n < r.held ? n : r.held;
  for (uint32_t i = 0; i < m; ++i) out[i] = r.events[(r.next + kTraceRing - m + i) % kTraceRing];
  return m;
}

void runtime_insn_fp(void) {
  if (!g_insn_fp_ring.ensure()) {
    // Without a buffer, the switch is turned off so that callers testing it stop asking.
    g_runtime_insn_trace = 0;
    return;
  }
  InsnFingerprint f;
  f.cycles = g_runtime_clock;
  // The interpreter bridge calls this before it executes the step, so pc and the registers are the
  // state the instruction starts with.
  f.pc = g_cpu.R[15];
  f.cpsr = g_cpu.cpsr;
  std::memcpy(f.r, g_cpu.R, sizeof f.r);
  g_insn_fp_ring.push(f);
}

// Empties the ring but keeps its buffer, so a later save reports "empty" rather than "never
// recorded".
void runtime_insn_fp_reset(void) {
  g_insn_fp_ring.next = 0;
  g_insn_fp_ring.held = 0;
}

uint32_t runtime_insn_fp_count(void) { return g_insn_fp_ring.held; }

uint32_t runtime_insn_fp_save(const char* path) {
  return vantor::runtime_insn_fp_save_checked(path).records;
}

uint32_t runtime_insn_fp_save_csv(const char* path, uint32_t limit) {
  if (!path || !g_insn_fp_ring.data || g_insn_fp_ring.held == 0) return 0;
  FILE* f = std::fopen(path, "w");
  if (!f) return 0;
  const uint32_t held = g_insn_fp_ring.held;
  const uint32_t n = (limit == 0 || limit >= held) ? held : limit;
  std::fputs("idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15\n", f);
  for (uint32_t i = 0; i < n; ++i) {
    // A limit keeps the newest records: with 10 held and a limit of 3, it writes records 7, 8 and
    // 9, numbered 0 to 2 in the idx column.
    const InsnFingerprint& r = g_insn_fp_ring.at(held - n + i);
    std::fprintf(f, "%u,%llu,0x%08X,0x%08X", i, static_cast<unsigned long long>(r.cycles), r.pc, r.cpsr);
    for (int k = 0; k < 16; ++k) std::fprintf(f, ",0x%08X", r.r[k]);
    std::fputc('\n', f);
  }
  std::fclose(f);
  return n;
}

// Collects the clock values at which pc was recorded, oldest first. When there are more matches
// than max, the newest ones are left out.
uint32_t runtime_insn_fp_history(uint32_t pc, uint32_t max, uint64_t* out) {
  if (!out || max == 0 || !g_insn_fp_ring.data || g_insn_fp_ring.held == 0) return 0;
  uint32_t stored = 0;
  for (uint32_t i = 0; i < g_insn_fp_ring.held && stored < max; ++i) {
    const InsnFingerprint& r = g_insn_fp_ring.at(i);
    if (r.pc == pc) out[stored++] = r.cycles;
  }
  return stored;
}

// Returns the number held, which stays at 131072 once the log is full; 0 means the buffer could
// not be allocated.
uint32_t runtime_irq_log_record(uint32_t src, uint32_t ret, uint32_t cpsr) {
  if (!g_irq_log.ensure()) return 0;
  g_irq_log.push({g_runtime_clock, src, ret, cpsr, g_runtime_irq_from_halt});
  return g_irq_log.held;
}

uint32_t runtime_irq_log_count(void) { return g_irq_log.held; }

uint32_t runtime_irq_log_copy(IrqLogEntry* out, uint32_t n) {
  if (!out || !g_irq_log.data) return 0;
  const uint32_t m = n < g_irq_log.held ? n : g_irq_log.held;
  // Begins at held - m, so a short buffer receives the newest entries, still in time order.
  for (uint32_t i = 0; i < m; ++i) out[i] = g_irq_log.at(g_irq_log.held - m + i);
  return m;
}

uint32_t runtime_irq_log_save(const char* path) {
  return vantor::runtime_irq_log_save_checked(path).records;
}

uint32_t runtime_swi_log_record(uint32_t imm, uint32_t ret, uint32_t r0, uint32_t r1, uint32_t r2,
                                uint32_t lr, uint32_t iwflags) {
  // The switch is tested first, so no buffer is allocated while the SWI log is off.
  if (!swi_log_on() || !g_swi_log.ensure()) return 0;
  g_swi_log.push({g_runtime_clock, imm, ret, r0, r1, r2, lr, iwflags});
  return g_swi_log.held;
}

uint32_t runtime_swi_log_count(void) { return g_swi_log.held; }

uint32_t runtime_swi_log_save(const char* path) {
  return vantor::runtime_swi_log_save_checked(path).records;
}

}  // extern "C"

namespace vantor {

// Here ok means just that there is something to write. A failed allocation also reads as "never
// recorded", since it leaves no buffer.
static DumpResult precheck(const char* path, bool allocated, uint32_t held) {
  DumpResult r;
  if (!path) r.reason = "no path";
  else if (!allocated) r.reason = "never recorded";
  else if (held == 0) r.reason = "empty";
  else r.ok = true;
  return r;
}

DumpResult runtime_insn_fp_save_checked(const char* path) {
  DumpResult r = precheck(path, g_insn_fp_ring.data != nullptr, g_insn_fp_ring.held);
  if (!r.ok) return r;
  // Cleared until the file is complete, so that the early returns below do not report success.
  r.ok = false;
  FILE* f = open_for_save(path, &r.reason);
  if (!f) return r;
  const uint32_t held = g_insn_fp_ring.held;
  // The header takes 16 bytes: magic, record size, then a 64-bit count. A reader needs the size to
  // step through the records, so it must change along with InsnFingerprint.
  const uint32_t magic = 0x31504647u, size = 80;
  const uint64_t count = held;
  bool good = std::fwrite(&magic, 4, 1, f) == 1 && std::fwrite(&size, 4, 1, f) == 1 &&
              std::fwrite(&count, 8, 1, f) == 1;
  for (uint32_t i = 0; good && i < held; ++i) {
    good = std::fwrite(&g_insn_fp_ring.at(i), sizeof(InsnFingerprint), 1, f) == 1;
  }
  // fclose flushes buffered data, so a full disk may show up only here. It also runs after a
  // failed write, to release the handle.
  if (std::fclose(f) != 0) good = false;
  if (!good) {
    r.reason = "write failed";
    return r;
  }
  r.ok = true;
  r.records = held;
  return r;
}

DumpResult runtime_irq_log_save_checked(const char* path) {
  DumpResult r = precheck(path, g_irq_log.data != nullptr, g_irq_log.held);
  if (!r.ok) return r;
  r.ok = false;
  FILE* f = open_for_save(path, &r.reason);
  if (!f) return r;
  bool good = std::fputs("seq,cycles,src,ret,cpsr,from_halt\n", f) >= 0;
  for (uint32_t i = 0; good && i < g_irq_log.held; ++i) {
    const IrqLogEntry& e = g_irq_log.at(i);
    // The seq column is the position among the held entries, so it restarts at 0 in each save and
    // does not count overwritten ones.
    good = std::fprintf(f, "%u,%llu,0x%04x,0x%08x,0x%08x,%u\n", i,
                        static_cast<unsigned long long>(e.cycles), e.src, e.ret, e.cpsr, e.from_halt) > 0;
  }
  if (std::fclose(f) != 0) good = false;
  if (!good) {
    r.reason = "write failed";
    return r;
  }
  r.ok = true;
  r.records = g_irq_log.held;
  return r;
}

// Follows the same steps as the IRQ save; the call number is written in decimal, the registers in
// hex.
DumpResult runtime_swi_log_save_checked(const char* path) {
  DumpResult r = precheck(path, g_swi_log.data != nullptr, g_swi_log.held);
  if (!r.ok) return r;
  r.ok = false;
  FILE* f = open_for_save(path, &r.reason);
  if (!f) return r;
  bool good = std::fputs("seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n", f) >= 0;
  for (uint32_t i = 0; good && i < g_swi_log.held; ++i) {
    const SwiLogEntry& e = g_swi_log.at(i);
    good = std::fprintf(f, "%u,%llu,%u,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x\n", i,
                        static_cast<unsigned long long>(e.cycles), e.imm, e.ret, e.r0, e.r1, e.r2,
                        e.lr, e.iwflags) > 0;
  }
  if (std::fclose(f) != 0) good = false;
  if (!good) {
    r.reason = "write failed";
    return r;
  }
  r.ok = true;
  r.records = g_swi_log.held;
  return r;
}

// Prints one line to stdout for either outcome. A null path, itself a failure reason, is shown as
// empty text.
void runtime_print_dump_result(const char* what, const char* path, const DumpResult& result) {
  if (result.ok) {
    std::printf("%s_saved path=\"%s\" records=%u\n", what, path ? path : "", result.records);
  } else {
    std::printf("%s_save_failed path=\"%s\" reason=\"%s\"\n", what, path ? path : "", result.reason);
  }
}

}  // namespace vantor

namespace vantor::rt {

[[noreturn]] void fatal_with_trace(uint32_t trace_events) {
  // The dump must come first, because abort does not return and the ring is lost with the process.
  runtime_trace_dump(trace_events);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vantor::rt
