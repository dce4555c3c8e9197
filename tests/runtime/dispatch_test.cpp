// Dispatcher, dispatch caches, code copies, preemption at an instruction and resumption there,
// nested host frames, and the frame hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "routines.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_internal.h"

namespace rttest {
std::vector<uint32_t> g_executed;
int g_host_depth = 0;
int g_max_host_depth = 0;
}  // namespace rttest

namespace {

std::vector<uint32_t> g_entry_hook_calls;
void entry_hook(uint32_t pc) { g_entry_hook_calls.push_back(pc); }

// Thumb routine 0x08000100..0x08000108; falls through to 0x08000108.
void routine_a() {
  rttest::HostFrame frame;
  const uint32_t resume = g_runtime_resume_pc;
  if (resume != 0) {
    g_runtime_resume_pc = 0;
    switch (resume) {
      case 0x08000102u: goto L_08000102;
      case 0x08000104u: goto L_08000104;
      case 0x08000106u: goto L_08000106;
      default: break;
    }
  }
  if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000100u);
  RT_INSN(08000100)
  RT_INSN(08000102)
  RT_INSN(08000104)
  RT_INSN(08000106)
  g_cpu.R[15] = 0x08000108u;
  runtime_dispatch(0x08000108u);
}

// Thumb routine 0x08000108..0x0800010C: one instruction, then a branch to 0x08000200.
void routine_b() {
  rttest::HostFrame frame;
  const uint32_t resume = g_runtime_resume_pc;
  if (resume != 0) {
    g_runtime_resume_pc = 0;
    if (resume == 0x0800010Au) goto L_0800010A;
  }
  if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000108u);
  RT_INSN(08000108)
L_0800010A:
  g_cpu.R[15] = 0x0800010Au;
  if (runtime_should_yield()) return;
  {
    const uint32_t cyc = g_runtime_waits.s16[8] + 1 + g_runtime_waits.n16[8] + g_runtime_waits.s16[8] + 2;
    rttest::g_executed.push_back(0x0800010Au);
    g_cpu.R[15] = 0x08000200u;
    runtime_tick(cyc);
  }
  runtime_dispatch(0x08000200u);
}

// Thumb loop 0x08000200..0x08000206: three instructions and a branch back to its start.
void routine_loop() {
  rttest::HostFrame frame;
  const uint32_t resume = g_runtime_resume_pc;
  if (resume != 0) {
    g_runtime_resume_pc = 0;
    switch (resume) {
      case 0x08000202u: goto L_08000202;
      case 0x08000204u: goto L_08000204;
      case 0x08000206u: goto L_08000206;
      default: break;
    }
  }
  if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000200u);
  RT_INSN(08000200)
  RT_INSN(08000202)
  RT_INSN(08000204)
L_08000206:
  g_cpu.R[15] = 0x08000206u;
  if (runtime_should_yield()) return;
  {
    const uint32_t cyc = g_runtime_waits.s16[8] + 1 + g_runtime_waits.n16[8] + g_runtime_waits.s16[8] + 2;
    g_cpu.R[15] = 0x08000200u;
    runtime_tick(cyc);
  }
  goto L_08000200;
}

// ARM routine at the same address as routine_a.
void routine_arm() {
  rttest::HostFrame frame;
  g_cpu.R[15] = 0x08000100u;
  if (runtime_should_yield()) return;
  g_cpu.R[2] = 0xA;
  g_cpu.R[15] = 0x08000104u;
  runtime_tick(1);
}

void routine_bios() { g_cpu.R[3] = 0xB105; }

}  // namespace

extern "C" {
// The program's own tables take the place of the runtime's empty defaults.
extern const DispatchEntry g_dispatch_table[] = {
    {0x08000100u, 0, 0, 0, routine_arm},  {0x08000100u, 1, 0, 0, routine_a},
    {0x08000102u, 1, 1, 0, routine_a},    {0x08000104u, 1, 1, 0, routine_a},
    {0x08000106u, 1, 1, 0, routine_a},    {0x08000108u, 1, 0, 0, routine_b},
    {0x0800010Au, 1, 1, 0, routine_b},    {0x08000200u, 1, 0, 0, routine_loop},
    {0x08000202u, 1, 1, 0, routine_loop}, {0x08000204u, 1, 1, 0, routine_loop},
    {0x08000206u, 1, 1, 0, routine_loop}, {0x03000100u, 1, 0, 0, routine_arm},
};
extern const uint64_t g_dispatch_table_count = sizeof(g_dispatch_table) / sizeof(g_dispatch_table[0]);
extern const DispatchEntry g_bios_dispatch_table[] = {{0x00000040u, 0, 0, 0, routine_bios}};
extern const uint64_t g_bios_dispatch_table_count = 1;
}

namespace {

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    rttest::g_executed.clear();
    rttest::g_max_host_depth = 0;
    g_entry_hook_calls.clear();
    g_runtime_fn_entry_hook = entry_hook;
    g_cpu.cpsr = 0x1F | CPSR_T_BIT;
  }
  void TearDown() override { rttest::reset_runtime(); }
  rttest::FakeMachine m;
};

TEST_F(Dispatch, ResumeAtAnInteriorInstruction) {
  g_runtime_break_pc = 0x08000108u;  // stop at routine_b
  runtime_dispatch(0x08000104u);
  EXPECT_EQ(rttest::g_executed, (std::vector<uint32_t>{0x08000104u, 0x08000106u}));
  EXPECT_EQ(g_entry_hook_calls, std::vector<uint32_t>{0x08000108u});  // only routine_b's entry
  EXPECT_EQ(g_runtime_resume_pc, 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08000108u);
}

TEST_F(Dispatch, ForeignOrOwnResumeAddressStartsAtTheEntry) {
  g_runtime_break_pc = 0x08000108u;
  for (uint32_t resume : {0x08000100u, 0x08000103u, 0x08000400u}) {
    rttest::g_executed.clear();
    g_entry_hook_calls.clear();
    g_runtime_resume_pc = resume;
    routine_a();
    EXPECT_EQ(g_runtime_resume_pc, 0u);
    EXPECT_EQ(g_entry_hook_calls.front(), 0x08000100u);
    EXPECT_EQ(rttest::g_executed.front(), 0x08000100u);
  }
}

TEST_F(Dispatch, PreemptedAtAnInstructionAndResumedExactlyThere) {
  vantor::runtime_attach_machine(&m);
  g_runtime_next_event_countdown = 1 << 20;
  g_runtime_break_pc = 0x08000106u;
  runtime_dispatch(0x08000100u);
  EXPECT_EQ(g_cpu.R[15], 0x08000106u);
  EXPECT_EQ(rttest::g_executed.size(), 3u);
  EXPECT_EQ(g_runtime_clock, 9u);  // three instructions, none for the preempted one
  g_runtime_break_pc = 0x0800010Au;
  runtime_dispatch(g_cpu.R[15]);
  EXPECT_EQ(rttest::g_executed,
            (std::vector<uint32_t>{0x08000100u, 0x08000102u, 0x08000104u, 0x08000106u, 0x08000108u}));
  EXPECT_EQ(g_cpu.R[15], 0x0800010Au);
  EXPECT_EQ(g_runtime_clock, 15u);
  EXPECT_EQ(g_cpu.R[0], 5u);
}

TEST_F(Dispatch, FramesNestAndUnwindAtTheFrameCheck) {
  vantor::runtime_attach_machine(&m);
  runtime_dispatch(0x08000100u);  // a -> b -> loop, which spins until the first vblank
  EXPECT_EQ(rttest::g_max_host_depth, 3);
  EXPECT_EQ(rttest::g_host_depth, 0);
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
  EXPECT_EQ(g_runtime_last_presented_vblank, 1u);
  const uint32_t stopped_at = g_cpu.R[15];
  EXPECT_GE(stopped_at, 0x08000200u);
  EXPECT_LE(stopped_at, 0x08000206u);
  // Dispatching R15 resumes there: at an interior point without a fresh entry.
  const size_t hooks = g_entry_hook_calls.size();
  g_runtime_break_pc = 0x08000204u;
  rttest::g_executed.clear();
  runtime_dispatch(stopped_at);
  EXPECT_EQ(g_cpu.R[15], 0x08000204u);
  EXPECT_EQ(g_entry_hook_calls.size(), hooks + (stopped_at == 0x08000200u ? 1 : 0));
  if (!rttest::g_executed.empty()) {
    EXPECT_EQ(rttest::g_executed.front(), stopped_at);
  }
}

TEST_F(Dispatch, FrameHookRunsOncePerNewFrameInUserOrSystemMode) {
  vantor::runtime_attach_machine(&m);
  int vblanks = 0;
  set_vblank_hook([&] {
    ++vblanks;
    // The guest leaves System mode during frames 2-3 (no bank switch needed here).
    if (vblanks == 2) g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | 0x12u;
    if (vblanks == 4) g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | 0x10u;
  });
  std::vector<int> calls;
  set_present_hook([&] {
    calls.push_back(vblanks);
    return vblanks >= 5;
  });
  runtime_dispatch(0x08000200u);
  EXPECT_EQ(calls, (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(rttest::g_host_depth, 0);
  // A hook that asked to stop makes every check return 1 until a hook is installed again.
  EXPECT_NE(runtime_break() & 0xFF, 0);
  set_present_hook({});
  g_runtime_last_presented_vblank = g_runtime_vblank_starts;
  EXPECT_EQ(runtime_break() & 0xFF, 0);
}

TEST_F(Dispatch, InstructionSetSelectsTheEntry) {
  g_cpu.cpsr = 0x1F;  // ARM: bit 0 of the target is ignored
  runtime_dispatch(0x08000101u);
  EXPECT_EQ(g_cpu.R[2], 0xAu);
  EXPECT_TRUE(rttest::g_executed.empty());
  g_runtime_break_pc = 0x08000102u;
  runtime_dispatch_exchange(0x08000101u);  // switches to Thumb
  EXPECT_NE(g_cpu.cpsr & CPSR_T_BIT, 0u);
  EXPECT_EQ(rttest::g_executed, std::vector<uint32_t>{0x08000100u});
}

TEST_F(Dispatch, InteriorEntriesSetTheResumePc) {
  const DispatchEntry* e = runtime_dispatch_lookup(g_dispatch_table, 12, 0x08000104u, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->interior, 1);
  g_runtime_break_pc = 0x08000104u;
  EXPECT_EQ(runtime_dispatch_resolve(0x08000104u), e);
  EXPECT_EQ(g_runtime_resume_pc, 0x08000104u);
  EXPECT_NE(runtime_dispatch_resolve(0x08000100u), nullptr);
  EXPECT_EQ(g_runtime_resume_pc, 0u);
  g_cpu.cpsr = 0x1F;
  EXPECT_EQ(runtime_dispatch_resolve(0x00000040u)->host, routine_bios);
  EXPECT_TRUE(runtime_has_native_entry(0x00000041u, false));
  EXPECT_FALSE(runtime_has_native_entry(0x00000040u, true));
}

TEST_F(Dispatch, CacheSlotSharingAlternates) {
  // Two pcs with the same cache slot ((pc >> 1) ^ (pc >> 12) ^ thumb) & 0xFFF.
  const uint32_t a = 0x08000100u;
  auto slot = [](uint32_t pc) { return ((pc >> 1) ^ (pc >> 12) ^ 1u) & 0xFFFu; };
  uint32_t b = a + 2;
  while (slot(b) != slot(a)) b += 2;
  static DispatchEntry table[2];
  table[0] = {a, 1, 0, 0, routine_a};
  table[1] = {b, 1, 0, 0, routine_b};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(runtime_dispatch_lookup(table, 2, a, 1), &table[0]);
    EXPECT_EQ(runtime_dispatch_lookup(table, 2, b, 1), &table[1]);
  }
  EXPECT_EQ(runtime_dispatch_lookup(table, 2, a, 0), nullptr);
  EXPECT_EQ(runtime_dispatch_lookup(table, 2, a + 4, 1), nullptr);
}

TEST_F(Dispatch, CachedLookupAgreesWithAPlainSearch) {
  // Sorted by pc; duplicate pcs carry ARM and Thumb entries (either order), interior entries
  // included. The same contents under a second pointer and a shorter count view are other tables.
  static const DispatchEntry table[] = {
      {0x00000040u, 0, 0, 0, routine_bios}, {0x08000100u, 1, 0, 0, routine_a},
      {0x08000100u, 0, 0, 0, routine_b},    {0x08000102u, 1, 1, 0, routine_a},
      {0x08000104u, 0, 1, 0, routine_b},    {0x08000104u, 1, 1, 0, routine_a},
      {0x08000108u, 1, 0, 0, routine_b},    {0x08001108u, 1, 0, 0, routine_a},
      {0x08001108u, 0, 0, 0, routine_b},    {0x0A000000u, 0, 1, 0, routine_bios},
  };
  constexpr uint32_t n = sizeof table / sizeof table[0];
  static DispatchEntry copy[n];
  std::memcpy(copy, table, sizeof table);
  auto reference = [](const DispatchEntry* t, uint32_t count, uint32_t pc, uint8_t thumb) {
    for (uint32_t i = 0; t && i < count; ++i) {
      if (t[i].pc == pc && t[i].thumb == thumb) return &t[i];
    }
    return static_cast<const DispatchEntry*>(nullptr);
  };
  std::vector<uint32_t> pcs = {0u, 0x3Eu, 0x08000000u, 0x08000106u, 0x08000FFEu, 0x0A000004u,
                               0xFFFFFFFEu};
  for (const DispatchEntry& e : table) pcs.push_back(e.pc);
  const struct {
    const DispatchEntry* t;
    uint32_t count;
  } views[] = {{table, n}, {copy, n}, {table, 5}, {table, 0}, {nullptr, 0}};
  for (int round = 0; round < 3; ++round) {  // cold, then warm and shared slots
    for (const auto& v : views) {
      for (uint32_t pc : pcs) {
        for (uint8_t thumb : {uint8_t{0}, uint8_t{1}}) {
          EXPECT_EQ(runtime_dispatch_lookup(v.t, v.count, pc, thumb),
                    reference(v.t, v.count, pc, thumb))
              << std::hex << "pc " << pc << " thumb " << int(thumb) << " count " << v.count;
        }
      }
    }
  }
}

TEST_F(Dispatch, ProgramOverrideReplacesTheMainTable) {
  static DispatchEntry table[1] = {{0x08000100u, 1, 0, 0, routine_bios}};
  static const NativeProgramTables program = {table, 1, nullptr, 0, nullptr, 0};
  EXPECT_EQ(runtime_dispatch_resolve(0x08000100u)->host, routine_a);
  runtime_install_program_override(&program);
  EXPECT_EQ(runtime_dispatch_resolve(0x08000100u)->host, routine_bios);
  runtime_install_program_override(nullptr);
  EXPECT_EQ(runtime_dispatch_resolve(0x08000100u)->host, routine_a);
}

TEST_F(Dispatch, RedirectCallsNothing) {
  g_runtime_redirect = 1;
  g_runtime_redirect_pc = 0x08000222u;
  runtime_dispatch(0x08000100u);
  g_runtime_redirect = 0;
  EXPECT_EQ(g_cpu.R[15], 0x08000222u);
  EXPECT_TRUE(rttest::g_executed.empty());
}

// ---- Code copies ----

int g_copy_runs = 0;
void copy_ram_entry() { ++g_copy_runs; }

const uint8_t kCopyBytes[8] = {0x01, 0x30, 0x02, 0x30, 0x03, 0x30, 0x70, 0x47};  // adds; bx lr
const CodeCopyRoutine kCopies[] = {{kCopyBytes, 8, 1, copy_ram_entry, nullptr, nullptr}};
// Index keyed by (opcode << 1) | thumb, sorted.
const CodeCopyIndexEntry kCopyIndex[] = {
    {(0x3001ull << 1) | 1, 0, 0},
    {(0x3002ull << 1) | 1, 0, 2},
    {(0x3003ull << 1) | 1, 0, 4},
    {(0x4770ull << 1) | 1, 0, 6},
};

class CodeCopies : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    vantor::runtime_attach_machine(&m);
    runtime_register_code_copies(kCopies, 1, kCopyIndex, 4);
    std::memcpy(&m.iwram_mem[0x100], kCopyBytes, 8);
    g_copy_runs = 0;
  }
};

TEST_F(CodeCopies, MatchInsideACopySetsBaseAndResumePoint) {
  const DispatchEntry* e = runtime_dispatch_resolve(0x03000106u);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->host, copy_ram_entry);
  EXPECT_EQ(e->interior, 1);
  EXPECT_EQ(g_runtime_resume_pc, 0x03000006u);
  EXPECT_EQ(g_runtime_native_ram_base, 0x03000100u);
  runtime_dispatch(0x03000100u);
  EXPECT_EQ(g_copy_runs, 1);
  EXPECT_EQ(g_runtime_resume_pc, 0u);
  EXPECT_TRUE(runtime_has_native_entry(0x03000104u, true));
}

TEST_F(CodeCopies, ChangedByteMissesTheCopyAndIsTraced) {
  uint32_t base = 0;
  ASSERT_NE(runtime_code_copy_lookup(0x03000102u, 1, &base), nullptr);  // fills the cache
  g_runtime_trace = 1;
  m.iwram_mem[0x104] = 0x04;  // third instruction rewritten
  EXPECT_EQ(runtime_code_copy_lookup(0x03000102u, 1, &base), nullptr);
  RuntimeTraceEvent e[4];
  const uint32_t n = runtime_trace_copy(e, 4);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(e[n - 1].kind, RUNTIME_TRACE_CODE_MISMATCH);
  EXPECT_EQ(e[n - 1].addr, 0x03000104u);
  EXPECT_EQ(e[n - 1].value, 0x04u);
  EXPECT_EQ(e[n - 1].aux, 0x03u);
  // Live RAM code that no copy matches is a miss even though the main table has the pc.
  EXPECT_FALSE(runtime_has_native_entry(0x03000100u, true));
}

TEST_F(CodeCopies, GuardsAndImmediates) {
  g_cpu.cpsr = 0x1F;
  EXPECT_EQ(runtime_code_copy_lookup(0x02000002u, 0, nullptr), nullptr);  // misaligned ARM pc
  EXPECT_FALSE(runtime_native_ram_instruction_matches(0x03000100u, 0x3001u, 3));
  EXPECT_TRUE(runtime_native_ram_instruction_matches(0x03000100u, 0x3001u, 2));
  EXPECT_TRUE(runtime_native_ram_instruction_matches(0x03000100u, 0x30023001u, 4));
  EXPECT_TRUE(runtime_native_ram_instruction_matches_masked(0x03000100u, 0x30023FFFu, 4, 0xFFFFF000u));
  EXPECT_FALSE(runtime_native_ram_instruction_matches(0x01000000u, 0, 4));
  const uint8_t mov_imm[4] = {0xFF, 0x04, 0xA0, 0xE3};  // mov r0, #0xFF000000
  std::memcpy(&m.iwram_mem[0x200], mov_imm, 4);
  EXPECT_EQ(runtime_native_arm_immediate(0x03000200u), 0xFF000000u);
}

TEST_F(CodeCopies, UnviewableImmediateEndsTheRun) {
  EXPECT_DEATH(runtime_native_arm_immediate(0x01000000u), "unimplemented op native immediate view");
}

}  // namespace

namespace {

TEST_F(CodeCopies, CartridgeCodeStillUsesTheTable) {
  // The memory view shows the cartridge too; only unmatched RAM code bypasses the tables.
  ASSERT_NE(runtime_guest_memory_view(0x08000100u, 2), nullptr);
  const DispatchEntry* e = runtime_dispatch_resolve(0x08000100u);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->host, routine_a);
  EXPECT_TRUE(runtime_has_native_entry(0x08000100u, true));
}

}  // namespace

namespace {

void routine_throws() {
  rttest::HostFrame frame;
  g_cpu.R[15] = 0x08000300u;
  throw vantor::RuntimeDispatchYield{};
}

TEST_F(Dispatch, YieldUnwindsNestedRoutinesToTheLoop) {
  static const DispatchEntry table[] = {{0x08000100u, 1, 0, 0, routine_a}, {0x08000108u, 1, 0, 0, routine_throws}};
  static const NativeProgramTables program = {table, 2, nullptr, 0, nullptr, 0};
  runtime_install_program_override(&program);
  bool caught = false;
  try {
    runtime_dispatch(0x08000100u);
  } catch (const vantor::RuntimeDispatchYield&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
  EXPECT_EQ(rttest::g_host_depth, 0);
  EXPECT_EQ(rttest::g_max_host_depth, 2);
  EXPECT_EQ(g_cpu.R[15], 0x08000300u);
  set_present_hook([] () -> bool { throw vantor::RuntimeDispatchYield{}; });
  ++g_runtime_vblank_starts;
  EXPECT_THROW(runtime_break(), vantor::RuntimeDispatchYield);
  EXPECT_EQ(g_runtime_in_present_hook, 0);
}

}  // namespace

namespace {

TEST_F(CodeCopies, CartridgeCopiesNeedACartridgeEntry) {
  std::memcpy(&m.rom_mem[0x400], kCopyBytes, 8);
  EXPECT_EQ(runtime_code_copy_lookup(0x08000404u, 1, nullptr), nullptr);  // RAM entry only
  static const CodeCopyRoutine from_rom[] = {{kCopyBytes, 8, 1, copy_ram_entry, routine_bios, nullptr}};
  runtime_register_code_copies(from_rom, 1, kCopyIndex, 4);
  const DispatchEntry* e = runtime_dispatch_resolve(0x08000404u);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->host, routine_bios);
  EXPECT_EQ(g_runtime_resume_pc, 0x08000004u);
  EXPECT_EQ(g_runtime_native_ram_base, 0x08000400u);
}

}  // namespace

namespace {

// Two chunks of one work-RAM copy under write tracking: chunk A (0x03000100, two instructions)
// leaves for chunk B (0x03000104) through the dispatcher, as a translated chunk's exit does.
int g_chunk_a_runs = 0, g_chunk_b_runs = 0;
uint32_t g_chunk_b_base = 0, g_chunk_b_resume = 0;  // what chunk B was last entered with
void chunk_b_entry() {
  ++g_chunk_b_runs;
  g_chunk_b_base = g_runtime_native_ram_base;
  g_chunk_b_resume = g_runtime_resume_pc;
}
void chunk_a_entry() {
  ++g_chunk_a_runs;
  runtime_dispatch_translated(0x03000104u);
}
const uint8_t kChunkA[4] = {0x01, 0x30, 0x02, 0x30};
const uint8_t kChunkB[4] = {0x03, 0x30, 0x70, 0x47};
const CodeCopyRoutine kChunks[] = {{kChunkA, 4, 1, chunk_a_entry, nullptr, nullptr},
                                   {kChunkB, 4, 1, chunk_b_entry, nullptr, nullptr}};
const CodeCopyIndexEntry kChunkIndex[] = {
    {(0x3001ull << 1) | 1, 0, 0},
    {(0x3002ull << 1) | 1, 0, 2},
    {(0x3003ull << 1) | 1, 1, 0},
    {(0x4770ull << 1) | 1, 1, 2},
};

class TrackedChunks : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    std::memset(pages, 0, sizeof pages);
    m.code_pages = pages;
    m.code_writes = &writes;
    vantor::runtime_attach_machine(&m);
    runtime_register_code_copies(kChunks, 2, kChunkIndex, 4);
    std::memcpy(&m.iwram_mem[0x100], kChunkA, 4);
    std::memcpy(&m.iwram_mem[0x104], kChunkB, 4);
    g_chunk_a_runs = g_chunk_b_runs = 0;
  }
  // Runs chunk A from translated code; returns the byte checks the dispatcher made meanwhile.
  uint64_t run_chunks() {
    const uint64_t before = vantor::rt::code_copy_checks();
    runtime_dispatch_translated(0x03000100u);
    return vantor::rt::code_copy_checks() - before;
  }
  uint8_t pages[RUNTIME_CODE_PAGES];
  uint64_t writes = 0;
};

TEST_F(TrackedChunks, CheckedChunksAreEnteredFromTheSlotUntilAWriteReachesThem) {
  EXPECT_EQ(run_chunks(), 2u);  // both chunks checked once and their pages marked
  EXPECT_EQ(g_chunk_b_runs, 1);
  EXPECT_EQ(g_runtime_native_ram_base, 0x03000104u);
  EXPECT_EQ(g_runtime_resume_pc, 0u);
  EXPECT_EQ(run_chunks(), 0u);  // the transfer is a slot hit: no bytes compared
  EXPECT_EQ(g_chunk_b_runs, 2);
  struct Case {
    const char* what;
    uint32_t store;  // 0: none
    bool host_entry;  // entered through runtime_dispatch (host code ran: checks go stale)
    uint64_t checks;
  };
  const Case cases[] = {
      {"store into chunk B's page", 0x03000106u, false, 2},
      {"store to an unmarked page", 0x03004000u, false, 0},
      {"store to EWRAM at the same page offset", 0x02000106u, false, 0},
      {"entry from host code", 0, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run_chunks(), 0u);  // standing checks before each case
    if (c.store) runtime_note_ram_write(c.store, 2);
    const uint64_t before = vantor::rt::code_copy_checks();
    const int runs = g_chunk_b_runs;
    if (c.host_entry) runtime_dispatch(0x03000100u);
    else runtime_dispatch_translated(0x03000100u);
    EXPECT_EQ(vantor::rt::code_copy_checks() - before, c.checks);
    EXPECT_EQ(g_chunk_b_runs, runs + 1);  // the bytes are unchanged: both chunks still run
    EXPECT_EQ(run_chunks(), 0u);          // checked again at the new count: direct once more
  }
  // A rewritten chunk B is found out by the full check and no longer entered as the copy.
  runtime_note_ram_write(0x03000104u, 2);
  m.iwram_mem[0x104] = 0x04;
  uint32_t base = 0;
  EXPECT_EQ(runtime_code_copy_lookup(0x03000104u, 1, &base), nullptr);
  EXPECT_EQ(g_chunk_a_runs, 2 + 4 * 3);
}

// One Thumb chunk of 600 bytes (a loop laid out whole in one routine) at 0x03000100: it is
// matched, checked and tracked as a whole, whichever instruction it is entered at.
TEST_F(TrackedChunks, ALongChunkIsCheckedAndTrackedOverAllItsBytes) {
  static uint8_t bytes[600];
  static std::vector<CodeCopyIndexEntry> index;
  index.clear();
  for (uint32_t i = 0; i < 300; ++i) {
    const uint16_t op = uint16_t(0x2000u | ((i % 8) << 8) | (i & 0xFFu));  // movs r(i % 8), #(i & 255)
    bytes[2 * i] = uint8_t(op);
    bytes[2 * i + 1] = uint8_t(op >> 8);
    index.push_back({(uint64_t{op} << 1) | 1, 0, 2 * i});
  }
  std::stable_sort(index.begin(), index.end(),
                   [](const CodeCopyIndexEntry& a, const CodeCopyIndexEntry& b) { return a.key < b.key; });
  static const CodeCopyRoutine routine[] = {{bytes, 600, 1, chunk_b_entry, nullptr, nullptr}};
  runtime_register_code_copies(routine, 1, index.data(), uint32_t(index.size()));
  std::memcpy(&m.iwram_mem[0x100], bytes, sizeof bytes);
  g_cpu.cpsr = 0x1F | CPSR_T_BIT;
  auto lookup = [](uint32_t pc, uint64_t* checks) {
    const uint64_t before = vantor::rt::code_copy_checks();
    uint32_t base = 0;
    const CodeCopyIndexEntry* e = runtime_code_copy_lookup(pc, 1, &base);
    *checks = vantor::rt::code_copy_checks() - before;
    return e ? base : 0u;
  };
  uint64_t checks = 0;
  EXPECT_EQ(lookup(0x03000100u + 500, &checks), 0x03000100u);
  EXPECT_EQ(checks, 1u);
  EXPECT_EQ(lookup(0x03000100u + 500, &checks), 0x03000100u);
  EXPECT_EQ(checks, 0u) << "a standing check";
  struct Case {
    const char* what;
    uint32_t offset;  // the byte written, from the chunk's start
    uint8_t value;    // written there (the old value: the bytes stay the chunk's)
    bool matches;
  };
  const Case cases[] = {
      {"the same byte stored far from the entry page", 590, bytes[590], true},
      {"a rewritten byte 590 bytes in", 590, uint8_t(bytes[590] ^ 1), false},
      {"a rewritten byte at the start", 2, uint8_t(bytes[2] ^ 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memcpy(&m.iwram_mem[0x100], bytes, sizeof bytes);
    runtime_note_ram_write(0x03000100u + c.offset, 1);  // the bytes restored by the case before
    ASSERT_EQ(lookup(0x03000100u + 500, &checks), 0x03000100u);
    m.iwram_mem[0x100 + c.offset] = c.value;
    runtime_note_ram_write(0x03000100u + c.offset, 1);
    EXPECT_EQ(lookup(0x03000100u + 500, &checks) != 0, c.matches);
    EXPECT_GE(checks, 1u) << "the write counted: the chunk was compared again";
  }
}

// Work-RAM code no copy matched, handed to the RAM-code hook (which takes it).
std::vector<std::pair<uint32_t, bool>> g_unmatched_ram;
int note_unmatched_ram(uint32_t pc, bool thumb) {
  g_unmatched_ram.push_back({pc, thumb});
  return 1;
}

TEST_F(TrackedChunks, StandingSlotsAnswerOnlyTheirOwnInstructionSet) {
  ASSERT_EQ(run_chunks(), 2u);  // both Thumb chunks standing in their slots
  g_runtime_ram_code_hook = note_unmatched_ram;
  struct Case {
    bool thumb;
    uint32_t target;
    int a_runs, b_runs;  // chunk entries the dispatch made
    bool unmatched;      // reached the RAM-code hook instead
    uint64_t checks;     // chunk bytes compared
  };
  const Case cases[] = {
      {true, 0x03000100u, 1, 1, false, 0},
      {false, 0x03000100u, 0, 0, true, 0},  // ARM state at a Thumb chunk's entry
      {false, 0x03000104u, 0, 0, true, 0},
      {false, 0x03000102u, 0, 0, true, 0},  // misaligned ARM pc
      {true, 0x03000104u, 0, 1, false, 1},  // the hook was host code: chunk B checked again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.thumb ? "Thumb " : "ARM ") << std::hex << c.target);
    g_cpu.cpsr = c.thumb ? (0x1F | CPSR_T_BIT) : 0x1F;
    g_unmatched_ram.clear();
    const int a = g_chunk_a_runs, b = g_chunk_b_runs;
    const uint64_t before = vantor::rt::code_copy_checks();
    runtime_dispatch_translated(c.target);
    EXPECT_EQ(g_chunk_a_runs - a, c.a_runs);
    EXPECT_EQ(g_chunk_b_runs - b, c.b_runs);
    EXPECT_EQ(vantor::rt::code_copy_checks() - before, c.checks);
    const std::vector<std::pair<uint32_t, bool>> want =
        c.unmatched ? std::vector<std::pair<uint32_t, bool>>{{c.target, false}}
                    : std::vector<std::pair<uint32_t, bool>>{};
    EXPECT_EQ(g_unmatched_ram, want);
    uint32_t base = 0;
    EXPECT_EQ(runtime_code_copy_lookup(c.target, c.thumb ? 1 : 0, &base) != nullptr, !c.unmatched);
  }
}

std::vector<uint32_t> g_watched_entries;
void note_watched(uint32_t pc, bool) { g_watched_entries.push_back(pc); }

TEST_F(TrackedChunks, WatchedPcsAmongTheFirstCountEntriesReachTheHook) {
  ASSERT_EQ(run_chunks(), 2u);  // both chunks standing in their slots
  struct Case {
    uint32_t pcs[4];
    uint32_t count;
    std::vector<uint32_t> hooked;
  };
  const Case cases[] = {
      {{0x03000104u, 0, 0, 0}, 1, {0x03000104u}},
      {{0x08000000u, 0x08000002u, 0x08000004u, 0x03000104u}, 4, {0x03000104u}},
      {{0x08000000u, 0x08000002u, 0x08000004u, 0x03000104u}, 3, {}},  // past the count
      {{0x08000000u, 0x08000002u, 0x08000004u, 0x03000104u}, 9, {0x03000104u}},  // at most four
      {{0x03000100u, 0x03000104u, 0, 0}, 2, {0x03000100u, 0x03000104u}},
      {{0x03000102u, 0x03000106u, 0, 0}, 2, {}},  // interior pcs that are not entered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " first " << std::hex << c.pcs[0]);
    std::memcpy(g_runtime_watch_pcs, c.pcs, sizeof c.pcs);
    g_runtime_watch_count = c.count;
    g_runtime_watch_hook = note_watched;
    g_watched_entries.clear();
    const int runs = g_chunk_b_runs;
    runtime_dispatch_translated(0x03000100u);
    EXPECT_EQ(g_watched_entries, c.hooked);
    EXPECT_EQ(g_chunk_b_runs, runs + 1);
    g_runtime_watch_count = 0;
    g_runtime_watch_hook = nullptr;
  }
}

// The cached path does not test the memory view: attaching a machine (the only change of the
// view) leaves no slot standing, so the next dispatch checks the bytes again.
TEST_F(TrackedChunks, AttachingAMachineLeavesNoSlotStanding) {
  ASSERT_EQ(run_chunks(), 2u);
  ASSERT_EQ(run_chunks(), 0u);
  vantor::runtime_attach_machine(&m);
  EXPECT_EQ(run_chunks(), 2u);
  EXPECT_EQ(run_chunks(), 0u);
  EXPECT_EQ(g_chunk_b_runs, 4);
}

// A slot that stands answers only when none of the rare states is on: a redirect, a force-interp
// hook, a session (the cached path tests them together) each still see the dispatch first.
std::vector<uint32_t> g_offered;
int note_offered(uint32_t pc, bool) {
  g_offered.push_back(pc);
  return 0;  // declined: the dispatch goes on to the copy
}

TEST_F(TrackedChunks, RareStatesStillSeeADispatchToAStandingSlot) {
  enum class State { redirect, force_interp, session };
  struct Case {
    const char* what;
    State state;
    int b_runs;
    std::vector<uint32_t> offered;
  };
  const Case cases[] = {
      {"redirect", State::redirect, 0, {}},
      {"force-interp hook", State::force_interp, 1, {0x03000104u}},
      {"session", State::session, 1, {0x03000104u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_cpu.cpsr = 0x1F | CPSR_T_BIT;
    run_chunks();
    ASSERT_EQ(run_chunks(), 0u) << "slots standing before the case";
    RuntimeExecutionContext context;
    context.pre_dispatch = note_offered;
    g_offered.clear();
    g_cpu.R[15] = 0;
    if (c.state == State::redirect) {
      g_runtime_redirect = 1;
      g_runtime_redirect_pc = 0x08000222u;
    } else if (c.state == State::force_interp) {
      g_runtime_force_interp_hook = note_offered;
    } else {
      runtime_session_attach(&context);
    }
    const int runs = g_chunk_b_runs;
    runtime_dispatch_translated(0x03000104u);
    g_runtime_redirect = 0;
    g_runtime_force_interp_hook = nullptr;
    if (c.state == State::session) runtime_session_attach(nullptr);
    EXPECT_EQ(g_chunk_b_runs - runs, c.b_runs);
    EXPECT_EQ(g_offered, c.offered);
    if (c.state == State::redirect) EXPECT_EQ(g_cpu.R[15], 0x08000222u);
  }
}

// A chunk's exit to another chunk of its copy (runtime_copy_link) enters that chunk directly while
// the dispatcher's check of it at that base stands; in every state it equals the dispatch of the
// same address: the chunks entered, with what base and resume point, and what the hooks, the trace
// and a redirect saw. Only the byte checks may be fewer (a standing chunk needs none, where the
// dispatch may find no slot for the pc); the table pins the link's own.
TEST_F(TrackedChunks, CopyLinksEnterAChunkExactlyAsTheDispatchWould) {
  enum class State { none, store, host_ran, other_base, other_routine, arm, redirect, trace, force_interp, session, watched };
  struct Case {
    const char* what;
    State state;
    uint32_t base, offset;
    uint64_t checks;  // chunks whose bytes the link compared
  };
  const Case cases[] = {
      {"standing check", State::none, 0x03000104u, 0, 0},
      {"standing check, interior entry", State::none, 0x03000104u, 2, 0},  // the dispatch has no slot for it
      {"store into chunk B's page", State::store, 0x03000104u, 0, 1},
      {"host code ran", State::host_ran, 0x03000104u, 0, 1},
      {"chunk B's bytes at an unchecked base", State::other_base, 0x03000204u, 0, 1},
      {"the record names another routine", State::other_routine, 0x03000104u, 0, 0},
      {"ARM state", State::arm, 0x03000104u, 0, 0},
      {"redirect", State::redirect, 0x03000104u, 0, 0},
      {"trace", State::trace, 0x03000104u, 0, 0},
      {"force-interp hook", State::force_interp, 0x03000104u, 0, 0},
      {"session", State::session, 0x03000104u, 0, 0},
      {"watched target", State::watched, 0x03000104u, 2, 1},  // the hook is host code
  };
  struct Seen {
    int a_runs, b_runs;
    uint32_t b_base, b_resume, r15;
    std::vector<uint32_t> offered, watched;
    std::vector<std::pair<uint32_t, bool>> unmatched;
    uint32_t trace_kind, trace_pc;
    bool operator==(const Seen&) const = default;
  };
  g_runtime_ram_code_hook = note_unmatched_ram;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen[2];
    uint64_t checks[2];
    for (int way = 0; way < 2; ++way) {
      g_cpu.cpsr = 0x1F | CPSR_T_BIT;
      m.iwram_mem[0x204] = 0;
      vantor::rt::code_checks_stale();  // the host wrote the copy's array
      run_chunks();
      ASSERT_EQ(run_chunks(), 0u) << "checks standing before the case";
      RuntimeExecutionContext context;
      context.pre_dispatch = note_offered;
      g_offered.clear();
      g_watched_entries.clear();
      g_unmatched_ram.clear();
      g_cpu.R[15] = 0;
      g_chunk_b_base = g_chunk_b_resume = 0xFFFFFFFFu;
      const uint32_t pc = c.base + c.offset;
      RuntimeHostRoutine routine = chunk_b_entry;
      switch (c.state) {
        case State::none: break;
        case State::store: runtime_note_ram_write(0x03000106u, 2); break;
        case State::host_ran: vantor::rt::code_checks_stale(); break;
        case State::other_base: std::memcpy(&m.iwram_mem[0x204], kChunkB, 4); break;
        case State::other_routine: routine = chunk_a_entry; break;
        case State::arm: g_cpu.cpsr = 0x1F; break;
        case State::redirect:
          g_runtime_redirect = 1;
          g_runtime_redirect_pc = 0x08000222u;
          break;
        case State::trace: g_runtime_trace = 1; break;
        case State::force_interp: g_runtime_force_interp_hook = note_offered; break;
        case State::session: runtime_session_attach(&context); break;
        case State::watched:
          g_runtime_watch_pcs[0] = pc;
          g_runtime_watch_count = 1;
          g_runtime_watch_hook = note_watched;
          break;
      }
      const int a = g_chunk_a_runs, b = g_chunk_b_runs;
      const uint64_t before = vantor::rt::code_copy_checks();
      if (way == 0) runtime_copy_link(routine, &g_runtime_copy_links[1], c.base, c.offset);
      else runtime_dispatch_translated(pc);
      RuntimeTraceEvent last{};
      if (c.state == State::trace) runtime_trace_copy(&last, 1);
      checks[way] = vantor::rt::code_copy_checks() - before;
      seen[way] = {g_chunk_a_runs - a, g_chunk_b_runs - b, g_chunk_b_base, g_chunk_b_resume, g_cpu.R[15],
                   g_offered, g_watched_entries, g_unmatched_ram, last.kind, last.pc};
      g_runtime_redirect = 0;
      g_runtime_trace = 0;
      g_runtime_force_interp_hook = nullptr;
      runtime_session_attach(nullptr);
      g_runtime_watch_count = 0;
      g_runtime_watch_hook = nullptr;
    }
    EXPECT_TRUE(seen[0] == seen[1]) << "link: b_runs " << seen[0].b_runs << " base " << std::hex << seen[0].b_base
                                    << " resume " << seen[0].b_resume << "; dispatch: b_runs " << seen[1].b_runs
                                    << " base " << seen[1].b_base << " resume " << seen[1].b_resume;
    EXPECT_EQ(checks[0], c.checks);
    if (c.state == State::none) {
      EXPECT_EQ(seen[0].b_runs, 1);
      EXPECT_EQ(seen[0].b_base, c.base);
      EXPECT_EQ(seen[0].b_resume, c.offset ? 0x03000000u + c.offset : 0u);
    }
  }
}

}  // namespace

// ---- Per-site dispatch links ----

namespace {

int g_link_runs[2] = {0, 0};
uint32_t g_link_resume = 0;
void link_routine_one() {
  ++g_link_runs[0];
  g_link_resume = g_runtime_resume_pc;
  g_runtime_resume_pc = 0;
}
void link_routine_two() {
  ++g_link_runs[1];
  g_link_resume = g_runtime_resume_pc;
  g_runtime_resume_pc = 0;
}
int g_link_offers = 0;
int note_link_offer(uint32_t, bool) {
  ++g_link_offers;
  return 0;  // declined: the dispatch goes on to the tables
}
std::vector<uint32_t> g_link_watched;
void note_link_watched(uint32_t pc, bool) { g_link_watched.push_back(pc); }

// Thumb entry and resume point of routine one, the same pc in ARM to routine two.
const DispatchEntry kLinkTable[] = {
    {0x08000300u, 0, 0, 0, link_routine_two},
    {0x08000300u, 1, 0, 0, link_routine_one},
    {0x08000302u, 1, 1, 0, link_routine_one},
};
const NativeProgramTables kLinkProgram = {kLinkTable, 3, nullptr, 0, nullptr, 0};
// The same pcs bound to routine two.
const DispatchEntry kLinkTableTwo[] = {
    {0x08000300u, 1, 0, 0, link_routine_two},
    {0x08000302u, 1, 1, 0, link_routine_two},
};
const NativeProgramTables kLinkProgramTwo = {kLinkTableTwo, 2, nullptr, 0, nullptr, 0};

}  // namespace

// A dispatch through a site's link, once the link holds the answer, equals the dispatch of the same
// address in every state: the routine entered, the resume point it is given, what the hooks, the
// trace and a redirect see. The link answers only from its own standing record: another instruction
// set, new tables or any of the dispatcher's first states send it to the dispatch.
TEST_F(Dispatch, LinksEnterARoutineExactlyAsTheDispatchWould) {
  enum class State { none, arm, new_tables, redirect, trace, force_interp, session, watched };
  struct Case {
    const char* what;
    State state;
    uint32_t pc;
    bool exchange;
    int one_runs, two_runs;
    uint32_t resume;
  };
  const Case cases[] = {
      {"standing link", State::none, 0x08000300u, false, 1, 0, 0},
      {"standing link, interior entry", State::none, 0x08000302u, false, 1, 0, 0x08000302u},
      {"standing link, exchange to Thumb", State::none, 0x08000301u, true, 1, 0, 0},
      {"ARM state", State::arm, 0x08000300u, false, 0, 1, 0},
      {"exchange to ARM", State::none, 0x08000300u, true, 0, 1, 0},
      {"new tables", State::new_tables, 0x08000300u, false, 0, 1, 0},
      {"redirect", State::redirect, 0x08000300u, false, 0, 0, 0},
      {"trace", State::trace, 0x08000300u, false, 1, 0, 0},
      {"force-interp hook", State::force_interp, 0x08000300u, false, 1, 0, 0},
      {"session", State::session, 0x08000300u, false, 1, 0, 0},
      {"watched target", State::watched, 0x08000300u, false, 1, 0, 0},
  };
  struct Seen {
    int one_runs, two_runs;
    uint32_t resume, r15, cpsr;
    int offers;
    std::vector<uint32_t> watched;
    uint32_t trace_kind, trace_pc;
    bool operator==(const Seen&) const = default;
  };
  g_runtime_fn_entry_hook = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen[2];
    for (int way = 0; way < 2; ++way) {
      runtime_install_program_override(&kLinkProgram);
      g_cpu.cpsr = 0x1F | CPSR_T_BIT;
      RuntimeDispatchLink link{};
      // The first dispatches find the entry and fill the route cache; the link keeps the answer.
      for (int i = 0; i < 3; ++i) runtime_dispatch_linked(&link, c.pc & ~1u);
      ASSERT_EQ(link.stamp, g_runtime_link_stamp) << "link standing before the case";
      ASSERT_EQ(link.key, (c.pc & ~1u) | 1u);
      RuntimeExecutionContext context;
      context.pre_dispatch = note_link_offer;
      g_link_runs[0] = g_link_runs[1] = 0;
      g_link_resume = 0xFFFFFFFFu;
      g_link_offers = 0;
      g_link_watched.clear();
      g_cpu.R[15] = 0;
      switch (c.state) {
        case State::none: break;
        case State::arm: g_cpu.cpsr = 0x1F; break;
        case State::new_tables: runtime_install_program_override(&kLinkProgramTwo); break;
        case State::redirect:
          g_runtime_redirect = 1;
          g_runtime_redirect_pc = 0x08000222u;
          break;
        case State::trace: g_runtime_trace = 1; break;
        case State::force_interp: g_runtime_force_interp_hook = note_link_offer; break;
        case State::session: runtime_session_attach(&context); break;
        case State::watched:
          g_runtime_watch_pcs[0] = c.pc & ~1u;
          g_runtime_watch_count = 1;
          g_runtime_watch_hook = note_link_watched;
          break;
      }
      if (way == 0 && c.exchange) runtime_dispatch_exchange_linked(&link, c.pc);
      else if (way == 0) runtime_dispatch_linked(&link, c.pc);
      else if (c.exchange) runtime_dispatch_exchange_translated(c.pc);
      else runtime_dispatch_translated(c.pc);
      RuntimeTraceEvent last{};
      if (c.state == State::trace) runtime_trace_copy(&last, 1);
      seen[way] = {g_link_runs[0], g_link_runs[1], g_link_resume, g_cpu.R[15], g_cpu.cpsr,
                   g_link_offers, g_link_watched, last.kind, last.pc};
      g_runtime_redirect = 0;
      g_runtime_trace = 0;
      g_runtime_force_interp_hook = nullptr;
      runtime_session_attach(nullptr);
      g_runtime_watch_count = 0;
      g_runtime_watch_hook = nullptr;
    }
    EXPECT_TRUE(seen[0] == seen[1]) << "link: one " << seen[0].one_runs << " two " << seen[0].two_runs << " resume "
                                    << std::hex << seen[0].resume << "; dispatch: one " << seen[1].one_runs
                                    << " two " << seen[1].two_runs << " resume " << seen[1].resume;
    EXPECT_EQ(seen[0].one_runs, c.one_runs);
    EXPECT_EQ(seen[0].two_runs, c.two_runs);
    if (c.one_runs + c.two_runs != 0) EXPECT_EQ(seen[0].resume, c.resume);
  }
  runtime_install_program_override(nullptr);
}
