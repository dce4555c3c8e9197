// Dispatch misses and the interpreter bridge on a plain machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "armv4t/flat_bus.h"
#include "common/atomic_file.h"
#include "selfheal/bridge.h"
#include "selfheal/miss_reports.h"
#include "selfheal/mod_hooks.h"
#include "selfheal/selfheal.h"
#include "test_machine.h"

namespace {

constexpr uint16_t kMovsR1_3 = 0x2103, kMulsR0R1 = 0x4348, kBxLr = 0x4770, kBSelf = 0xE7FE;
constexpr uint32_t kArmMovR0_5 = 0xE3A00005, kArmBxLr = 0xE12FFF1E, kArmUndefined = 0xE7F000F0;

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_miss_records();
    vantor::selfheal::reread_environment();
  }
  shtest::Attached m;
};

TEST(CpuCopies, RoundTripKeepsEverythingButStatusBits8To27) {
  struct Case {
    uint32_t cpsr;
    uint32_t expected;
  };
  for (const Case& c : {Case{0xF00000FFu, 0xF00000FFu}, Case{0x0FFFFF00u, 0x00000000u}, Case{0x600000D3u, 0x600000D3u},
                        Case{0x8123453Fu, 0x8000003Fu}}) {
    RuntimeCpuState a{};
    for (int i = 0; i < 16; ++i) a.R[i] = 0x1000u + i;
    a.cpsr = c.cpsr;
    a.r13_bank[2] = 0x11;
    a.r14_usr = 0x22;
    a.r14_bank[4] = 0x33;
    a.spsr[5] = 0x44;
    a.r8_r12_usr[1] = 0x55;
    a.r8_r12_fiq[4] = 0x66;
    armv4t::Cpu cpu{};
    armv4t_cpu_from_runtime(a, cpu);
    EXPECT_EQ(cpu.thumb, (c.cpsr >> 5) & 1);
    RuntimeCpuState b{};
    armv4t_cpu_to_runtime(cpu, b);
    RuntimeCpuState want = a;
    want.cpsr = c.expected;
    EXPECT_EQ(std::memcmp(&b, &want, sizeof b), 0) << std::hex << c.cpsr;
  }
}

TEST_F(Bridge, CalledRoutineReturnsToTheTopCallReturnEntry) {
  m.bus.put16(0x08000100, {kMovsR1_3, kMulsR0R1, kBxLr});
  runtime_call_push_return(0x08000200);
  g_cpu.R[0] = 7;
  g_cpu.R[14] = 0x08000201;
  g_cpu.cpsr |= CPSR_T_BIT;
  const uint64_t before = g_interpreted_insns;
  EXPECT_EQ(runtime_dispatch_miss(0x08000101), 1);
  EXPECT_EQ(g_cpu.R[0], 21u);
  EXPECT_EQ(g_cpu.R[15], 0x08000200u);
  EXPECT_EQ(runtime_call_depth(), 0u);
  EXPECT_EQ(g_interpreted_insns - before, 3u);
  ASSERT_EQ(g_miss_records.count(0x08000100), 1u);
  EXPECT_TRUE(g_miss_records[0x08000100].thumb);
  EXPECT_EQ(g_miss_records[0x08000100].count, 1u);

  // A second miss at the same address only counts.
  runtime_call_push_return(0x08000200);
  g_cpu.R[15] = 0x08000100;
  runtime_dispatch_miss(0x08000100);
  EXPECT_EQ(g_miss_records[0x08000100].count, 2u);
  EXPECT_EQ(g_miss_records.size(), 1u);
}

TEST_F(Bridge, TopLevelStopsAtTheLinkRegister) {
  m.bus.put32(0x08000300, {kArmMovR0_5, kArmBxLr});
  m.bus.put16(0x08000200, {kBSelf});
  g_cpu.R[14] = 0x08000201;
  EXPECT_EQ(runtime_bridge_interpret(0x08000300, false, 0, 0), 1);
  EXPECT_EQ(g_cpu.R[0], 5u);
  EXPECT_EQ(g_cpu.R[15], 0x08000200u);
  EXPECT_NE(g_cpu.cpsr & CPSR_T_BIT, 0u);
  // The top-level entry is recorded even without a dispatch miss.
  EXPECT_EQ(g_miss_records.count(0x08000300), 1u);
}

TEST_F(Bridge, CallerCapTurnsAnOverrunIntoAQuietReturn) {
  m.bus.put16(0x08000400, {kBSelf});
  g_cpu.R[14] = 0x08000001;
  runtime_call_push_return(0x08000700);
  runtime_call_push_return(0x08000600);
  const uint64_t before = g_interpreted_insns;
  EXPECT_EQ(runtime_bridge_interpret(0x08000400, true, 0x08000500, 10), 0);
  EXPECT_EQ(g_interpreted_insns, before);
  EXPECT_EQ(runtime_call_depth(), 2u);
  EXPECT_EQ(g_cpu.R[15], 0x08000400u);
}

bool answer_42(uint32_t, bool, RuntimeCpuState* cpu) {
  cpu->R[0] = 42;
  cpu->R[15] = cpu->R[14] & ~1u;
  return true;
}

TEST_F(Bridge, HookHandlingTheMissedAddressRunsNoInstruction) {
  m.bus.put16(0x08000800, {kMovsR1_3, kBxLr});
  ASSERT_TRUE(gba_mod_hook_register("bridge_answer", 0x08000800, 1, answer_42));
  ASSERT_TRUE(gba_mod_hook_set_enabled("bridge_answer", true));
  runtime_call_push_return(0x08000200);
  g_cpu.R[14] = 0x08000201;
  g_cpu.cpsr |= CPSR_T_BIT;
  const uint64_t before = g_interpreted_insns;
  EXPECT_EQ(runtime_dispatch_miss(0x08000801), 1);
  gba_mod_hook_set_enabled("bridge_answer", false);
  EXPECT_EQ(g_cpu.R[0], 42u);
  EXPECT_EQ(g_cpu.R[1], 0u);
  EXPECT_EQ(g_interpreted_insns, before);
  EXPECT_EQ(runtime_call_depth(), 0u);
}

TEST_F(Bridge, RamDumpIsTakenOnlyInsideWorkRam) {
  const std::string path = ::testing::TempDir() + "/sh_ewram_" + std::to_string(::getpid()) + ".bin";
  std::filesystem::remove(path);
  ::setenv("VANTOR_MISS_EWRAM_DUMP", path.c_str(), 1);
  vantor::selfheal::reread_environment();
  // 0x02040000 mirrors 0x02000000 on this bus; both hold a BX LR.
  std::memcpy(&m.bus.ewram[0], &kBxLr, 2);
  std::memcpy(&m.bus.ewram[0x3FFFE], &kBxLr, 2);
  m.bus.ewram[0x100] = 0xAB;
  g_cpu.cpsr |= CPSR_T_BIT;
  g_cpu.R[14] = 0x08000201;
  testing::internal::CaptureStderr();
  runtime_dispatch_miss(0x02040001);
  EXPECT_FALSE(std::filesystem::exists(path));
  g_cpu.R[14] = 0x08000201;
  runtime_dispatch_miss(0x0203FFFF);
  const std::string log = testing::internal::GetCapturedStderr();
  ::unsetenv("VANTOR_MISS_EWRAM_DUMP");
  vantor::selfheal::reread_environment();
  ASSERT_TRUE(std::filesystem::exists(path)) << log;
  EXPECT_EQ(std::filesystem::file_size(path), 0x40000u);
  EXPECT_NE(log.find("captured live EWRAM at RAM dispatch miss pc=0x0203FFFE"), std::string::npos) << log;
  std::filesystem::remove(path);
}

TEST_F(Bridge, UndefinedInstructionWritesDiagnosticsAndCrashLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = ::testing::TempDir() + "/sh_crash_" + std::to_string(::getuid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string old = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
  m.bus.put32(0x08000900, {kArmUndefined});
  EXPECT_DEATH(
      {
        g_cpu.R[14] = 0x08000001;
        runtime_dispatch_miss(0x08000900);
      },
      "bridge state for 0x08000900: mode=top-level.*bridged control transfers.*IRQ vectors.*"
      "SELF-HEAL bridge hit interpreter Undefined at pc=0x08000900 while bridging dispatch miss 0x08000900");
  std::ifstream in(dir + "/crash.log");
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::current_path(old);
  EXPECT_NE(ss.str().find("session dispatch misses: 1 distinct PCs\n  pc=0x08000900 (arm) count=1\n"),
            std::string::npos)
      << ss.str();
  std::filesystem::remove_all(dir);
}

TEST_F(Bridge, StrictStaticMakesAMissFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ::setenv("VANTOR_STRICT_STATIC", "1", 1);
        vantor::selfheal::reread_environment();
        g_cpu.cpsr |= CPSR_T_BIT;
        runtime_dispatch_miss(0x08000101);
      },
      "STRICT_STATIC dispatch miss for pc=0x08000100 \\(thumb\\)");
  EXPECT_DEATH(
      {
        ::setenv("VANTOR_STRICT_STATIC", "yes", 1);
        vantor::selfheal::reread_environment();
        runtime_bridge_interpret(0x08000100, true, 0, 0);
      },
      "STRICT_STATIC bridge interpreter execution for pc=0x08000100 is forbidden");
}

TEST_F(Bridge, HaltHandsControlBackAtTheNextInstruction) {
  m.machine.halted = &m.bus.halted_byte;
  // mov r0, #0; mov r1, #0x04000000; strb r0, [r1, #0x301]; b .
  m.bus.put32(0x08000A00, {0xE3A00000, 0xE3A01301, 0xE5C10301, 0xEAFFFFFE});
  g_cpu.R[14] = 0x08000001;
  EXPECT_EQ(runtime_bridge_interpret(0x08000A00, false, 0, 0), 1);
  EXPECT_TRUE(m.bus.halt_seen);
  EXPECT_EQ(g_cpu.R[15], 0x08000A0Cu);
}

TEST_F(Bridge, CallInsideTheBridgeRunsOnToTheStopAddress) {
  // 0x08000100: push {lr}; bl 0x08000120; pop {pc}.  0x08000120: adds r0, #1; bx lr.
  m.bus.put16(0x08000100, {0xB500, 0xF000, 0xF80D, 0xBD00});
  m.bus.put16(0x08000120, {0x3001, kBxLr});
  runtime_call_push_return(0x08000200);
  g_cpu.R[0] = 4;
  g_cpu.R[14] = 0x08000201;
  g_cpu.cpsr |= CPSR_T_BIT;
  EXPECT_EQ(runtime_dispatch_miss(0x08000101), 1);
  EXPECT_EQ(g_cpu.R[0], 5u);
  EXPECT_EQ(g_cpu.R[15], 0x08000200u);
  EXPECT_EQ(runtime_call_depth(), 0u);
}

TEST_F(Bridge, InterruptContinuationEndsAtTheReturnFromIrqMode) {
  m.bus.put32(0x08000300, {0xE25EF004});  // subs pc, lr, #4
  g_cpu.cpsr = 0x92;
  g_cpu.spsr[2] = 0x1F;
  g_cpu.R[14] = 0x08000404;
  g_runtime_irq_depth = 1;
  const uint32_t r = runtime_bridge_interpret(0x08000300, false, 0, 0);
  g_runtime_irq_depth = 0;
  g_runtime_irq_return_depth = 0;
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(g_cpu.R[15], 0x08000400u);
  EXPECT_EQ(g_cpu.cpsr & 0x1Fu, 0x1Fu);
}

// An interrupt that an instruction of bridged work-RAM code makes takeable (an IME write, or a
// status-register move that clears the I bit) is taken at the end of that instruction's charge, on
// the registers as the code left them, and the code goes on after the handler with those
// registers. The handler at the vector records r0 and r4, clears IME and returns. Each case runs
// twice: the second run finds every instruction's decode kept from the first.
TEST_F(Bridge, InterruptTakenInsideBridgedCodeSeesAndKeepsItsRegisters) {
  // str r0, [r1, #0x208]; msr cpsr_c, #0x1F
  constexpr uint32_t kStrR0Ime = 0xE5810208, kMsrCpsrCSystem = 0xE321F01F;
  struct Case {
    const char* what;
    uint32_t cpsr;  // at entry
    uint8_t ime;    // at entry
    uint32_t enabling;
  };
  m.machine.has_ppu = true;  // a machine whose charges take interrupts
  vantor::runtime_attach_machine(&m.machine);
  m.bus.bios.assign(0x4000, 0);
  // 0x18: mov r2, #0x03000000; str r0, [r2, #0x400]; str r4, [r2, #0x404]; mov r3, #0x04000000;
  //       mov r2, #0; str r2, [r3, #0x208]; subs pc, lr, #4
  const uint32_t handler[] = {0xE3A02403, 0xE5820400, 0xE5824404, 0xE3A03301,
                              0xE3A02000, 0xE5832208, 0xE25EF004};
  std::memcpy(&m.bus.bios[0x18], handler, sizeof handler);
  for (const Case& c : {Case{"IME write", RUNTIME_MODE_SYSTEM, 0, kStrR0Ime},
                        Case{"I bit cleared", RUNTIME_MODE_SYSTEM | CPSR_I_BIT, 1, kMsrCpsrCSystem}})
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(std::string(c.what) + (run ? ", decodes kept" : ""));
    m.bus.io[0x200] = 1;  // IE: vblank
    m.bus.io[0x202] = 1;  // IF: vblank
    m.bus.io[0x208] = c.ime;
    m.bus.put32(0x03000400, {0, 0});
    // 0x03000100: mov r0, #1; mov r4, #9; mov r1, #0x04000000; <enabling>; add r0, r0, r4; bx lr
    m.bus.put32(0x03000100, {0xE3A00001, 0xE3A04009, 0xE3A01301, c.enabling, 0xE0800004, kArmBxLr});
    g_cpu.cpsr = c.cpsr;
    g_cpu.R[0] = 0x55;
    g_cpu.R[14] = 0x08000000;
    g_cpu.r14_bank[1] = 0;
    EXPECT_EQ(runtime_bridge_interpret(0x03000100, false, 0, 0), 1);
    EXPECT_EQ(m.bus.read32(0x03000400), 1u) << "r0 as the handler saw it";
    EXPECT_EQ(m.bus.read32(0x03000404), 9u) << "r4 as the handler saw it";
    EXPECT_EQ(m.bus.io[0x208], 0u);
    EXPECT_EQ(g_cpu.R[0], 10u);
    EXPECT_EQ(g_cpu.R[15], 0x08000000u);
    EXPECT_EQ(g_cpu.cpsr & 0x9Fu, uint32_t{RUNTIME_MODE_SYSTEM});
    // The IRQ bank as the entry left it: the return address after the enabling instruction, the
    // status word.
    EXPECT_EQ(g_cpu.r14_bank[1], 0x03000114u);
    EXPECT_EQ(g_cpu.spsr[2] & 0xFFu, uint32_t{RUNTIME_MODE_SYSTEM});
    EXPECT_EQ(g_runtime_irq_depth, 0u);
  }
}

// Code in work RAM that the guest rewrites runs as it now reads: an interrupt handler copied to
// IWRAM, run again after its bytes changed, must not replay what stood there before.
TEST_F(Bridge, CodeRewrittenInWorkRamRunsAsItNowReads) {
  constexpr uint32_t kArmMovR0_7 = 0xE3A00007, kArmStrR2AtR3 = 0xE5832000;
  m.bus.put32(0x03000100, {kArmMovR0_5, kArmBxLr});
  m.bus.put32(0x03000200, {kArmStrR2AtR3, kArmBxLr});
  g_cpu.R[14] = 0x08000000;
  EXPECT_EQ(runtime_bridge_interpret(0x03000100, false, 0, 0), 1);
  EXPECT_EQ(g_cpu.R[0], 5u);

  // The bridged store writes mov r0, #7 over the first instruction.
  g_cpu.R[2] = kArmMovR0_7;
  g_cpu.R[3] = 0x03000100;
  g_cpu.R[14] = 0x08000000;
  EXPECT_EQ(runtime_bridge_interpret(0x03000200, false, 0, 0), 1);
  EXPECT_EQ(m.bus.read32(0x03000100), kArmMovR0_7);

  g_cpu.R[14] = 0x08000000;
  EXPECT_EQ(runtime_bridge_interpret(0x03000100, false, 0, 0), 1);
  EXPECT_EQ(g_cpu.R[0], 7u);
}

// Work-RAM code ends its bridged run where cartridge code does, when the end comes in sequence:
// the stop address reached by falling through to it, at top level (LR) and in the call mode (the
// top call-return entry), and a HALTCNT write. A run that missed its end would overrun the cap of
// ten instructions given here (the words after the code are b .) and return 0. Each case runs
// twice: the second run finds every instruction's decode kept from the first.
TEST_F(Bridge, WorkRamCodeStopsWhereItsRunEndsInSequence) {
  constexpr uint32_t kArmMovR0_6 = 0xE3A00006, kArmMovR0_7 = 0xE3A00007, kArmBSelf = 0xEAFFFFFE;
  struct Case {
    const char* name;
    std::vector<uint32_t> code;  // ARM words at 0x03000100
    uint32_t lr;
    uint32_t call_return;  // pushed on the call-return stack when non-zero
    bool halts;
    uint32_t r0, r15;
    uint64_t insns;
  };
  const Case cases[] = {
      {"top level at LR", {kArmMovR0_5, kArmMovR0_6, kArmMovR0_7, kArmBSelf}, 0x03000108, 0, false, 6, 0x03000108, 2},
      {"call at its return", {kArmMovR0_5, kArmMovR0_6, kArmMovR0_7, kArmBSelf}, 0x08000001, 0x03000108, false, 6,
       0x03000108, 2},
      // mov r0, #0; mov r1, #0x04000000; strb r0, [r1, #0x301]; b . (a first run with no halt
      // flag attached runs on to the cap: every instruction's decode is kept for the second)
      {"halt", {0xE3A00000, 0xE3A01301, 0xE5C10301, kArmBSelf}, 0x08000001, 0, true, 0, 0x0300010C, 3},
  };
  for (const Case& c : cases) for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(std::string(c.name) + (run ? ", decodes kept" : ""));
    uint32_t at = 0x03000100;
    for (uint32_t w : c.code) m.bus.put32(at, {w}), at += 4;
    m.bus.halted_byte = 0;
    m.bus.halt_seen = false;
    const bool halt_attached = c.halts && run == 1;
    m.machine.halted = halt_attached ? &m.bus.halted_byte : &m.halted;
    if (c.call_return) runtime_call_push_return(c.call_return);
    g_cpu.R[0] = 1;
    g_cpu.R[14] = c.lr;
    g_cpu.cpsr &= ~uint32_t{CPSR_T_BIT};
    const uint64_t before = g_interpreted_insns;
    if (c.halts && !halt_attached) {
      EXPECT_EQ(runtime_bridge_interpret(0x03000100, false, 0, 10), 0);
      continue;
    }
    EXPECT_EQ(runtime_bridge_interpret(0x03000100, false, 0, 10), 1);
    EXPECT_EQ(g_cpu.R[0], c.r0);
    EXPECT_EQ(g_cpu.R[15], c.r15);
    EXPECT_EQ(g_interpreted_insns - before, c.insns);
    EXPECT_EQ(m.bus.halt_seen, c.halts);
    EXPECT_EQ(runtime_call_depth(), 0u);
    m.machine.halted = &m.halted;
  }
}

// The same address and the same bits in the other instruction set are another instruction: the
// word 0x00002103 is andeq r2, r0, r3, lsl #2 in ARM state, and its low halfword movs r1, #3 in
// Thumb state.
TEST_F(Bridge, SameAddressAndBitsInTheOtherStateIsAnotherInstruction) {
  m.bus.put32(0x03000300, {0x00002103u});
  g_cpu.R[1] = 0;
  g_cpu.cpsr |= CPSR_T_BIT;
  EXPECT_EQ(runtime_bridge_interpret(0x03000300, true, 0x03000302, 4), 1);
  EXPECT_EQ(g_cpu.R[1], 3u);
  EXPECT_EQ(g_cpu.cpsr & CPSR_Z_BIT, 0u);

  // In ARM state eq fails (movs left Z clear): nothing changes and the next word follows.
  g_cpu.R[1] = 0;
  g_cpu.cpsr &= ~CPSR_T_BIT;
  EXPECT_EQ(runtime_bridge_interpret(0x03000300, false, 0x03000304, 4), 1);
  EXPECT_EQ(g_cpu.R[1], 0u);
  EXPECT_EQ(g_cpu.R[15], 0x03000304u);
}

// A top-level bridge from work RAM stops at the first instruction with native code. The answer
// "none here" may be remembered between runs, but not past a new code-copy set or past bytes of a
// copy that changed without the guest's writes being counted (a host write here).
class BridgeNativeEntry : public Bridge {
 protected:
  static constexpr uint32_t kArmMovR0_6 = 0xE3A00006, kArmMovR0_7 = 0xE3A00007;
  static void copy_entry() {}
  // mov r0, #6; bx lr, entered at its first instruction.
  static constexpr uint8_t kCopyBytes[8] = {0x06, 0x00, 0xA0, 0xE3, 0x1E, 0xFF, 0x2F, 0xE1};
  const CodeCopyRoutine routine_{kCopyBytes, 8, 0, &copy_entry, nullptr, nullptr};
  const CodeCopyIndexEntry index_{uint64_t{kArmMovR0_6} << 1, 0, 0};

  void SetUp() override {
    Bridge::SetUp();
    // 0x03000100: mov r0, #5; mov r0, #6; mov r0, #7; bx lr.
    m.bus.put32(0x03000100, {kArmMovR0_5, kArmMovR0_6, kArmMovR0_7, kArmBxLr});
  }
  void TearDown() override { runtime_register_code_copies(nullptr, 0, nullptr, 0); }
  // One top-level run from 0x03000100; the pc and r0 where it stopped.
  std::pair<uint32_t, uint32_t> run() {
    g_cpu.R[0] = 0;
    g_cpu.R[14] = 0x08000000;
    EXPECT_EQ(runtime_bridge_interpret(0x03000100, false, 0, 0), 1);
    return {g_cpu.R[15], g_cpu.R[0]};
  }
};

TEST_F(BridgeNativeEntry, NewCodeCopySetIsSeenAtAnInstructionRunBefore) {
  for (int k = 0; k < 2; ++k) EXPECT_EQ(run(), std::make_pair(0x08000000u, 7u)) << k;
  runtime_register_code_copies(&routine_, 1, &index_, 1);
  m.bus.put32(0x03000108, {kArmBxLr});
  EXPECT_EQ(run(), std::make_pair(0x03000104u, 5u));
}

TEST_F(BridgeNativeEntry, CopyBytesChangedBehindTheInstructionAreSeen) {
  runtime_register_code_copies(&routine_, 1, &index_, 1);
  // The copy's second word differs: no native entry at 0x03000104 yet.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(run(), std::make_pair(0x08000000u, 7u)) << k;
  m.bus.put32(0x03000108, {kArmBxLr});
  EXPECT_EQ(run(), std::make_pair(0x03000104u, 5u));
}

TEST_F(Bridge, UndefinedInstructionCartridgeEndsWithDiagnosticsAndCrashLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint8_t> image;
  ASSERT_EQ(vantor::read_file(std::string(VANTOR_TEST_ROMS_DIR) + "/selfheal_undefined.gba", &image, nullptr),
            vantor::ReadStatus::ok)
      << "selfheal_undefined.gba not built";
  m.bus.rom = image;
  m.machine.rom = m.bus.rom.data();
  m.machine.rom_size = m.bus.rom.size();
  const std::string dir = ::testing::TempDir() + "/sh_undef_" + std::to_string(::getuid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string old = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
  armv4t::Cpu start;
  armv4t::reset_for_cartridge(start);
  armv4t_cpu_to_runtime(start, g_cpu);
  // Nothing is translated: the whole cartridge runs in the bridge from its start vector.
  EXPECT_DEATH(runtime_dispatch_miss(0x08000000),
               "bridge state for 0x08000000: mode=top-level.*bridged control transfers.*IRQ vectors.*"
               "SELF-HEAL bridge hit interpreter Undefined at pc=0x080[0-9A-F]{5} while bridging dispatch miss "
               "0x08000000");
  std::ifstream in(dir + "/crash.log");
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::current_path(old);
  EXPECT_NE(ss.str().find("runtime_arm: SELF-HEAL bridge hit interpreter Undefined"), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("session dispatch misses: 1 distinct PCs\n  pc=0x08000000 (arm) count=1\n"),
            std::string::npos)
      << ss.str();
  std::filesystem::remove_all(dir);
}

}  // namespace
