// Session mode: single steps and windows of the private-memory preemption check, both ways of
// yielding, which instructions touch only private memory, and execution-context restore checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fake_machine.h"
#include "runtime/ext/runtime_ext.h"
#if __has_include("gba/core/gba_bus.h") && __has_include("gba/ppu/gba_ppu.h")
#include <memory>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#define VT_HAVE_GBA 1
#endif

namespace {

constexpr uint32_t kCode = 0x03000100u;

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    runtime_session_set_return_mode(0);
  }
  void TearDown() override {
    runtime_set_private_memory(0);
    runtime_session_set_return_mode(0);
    runtime_session_attach(nullptr);
    vantor::runtime_attach_machine(nullptr);
  }
  void place_thumb(uint16_t half) {
    std::memcpy(&machine.iwram_mem[kCode & 0x7FFF], &half, 2);
    g_cpu.R[15] = kCode;
    g_cpu.cpsr = RUNTIME_MODE_SYSTEM | CPSR_T_BIT;
  }
  void place_arm(uint32_t word) {
    std::memcpy(&machine.iwram_mem[kCode & 0x7FFF], &word, 4);
    g_cpu.R[15] = kCode;
    g_cpu.cpsr = RUNTIME_MODE_SYSTEM;
  }
  rttest::FakeMachine machine;
};

TEST_F(Session, StepRunsOneInstructionThenYields) {
  runtime_set_private_memory(1);
  runtime_private_step_begin();
  EXPECT_EQ(runtime_should_yield(), 0);  // the inline check reaches the private-memory rules
  EXPECT_THROW(runtime_should_yield(), vantor::RuntimeDispatchYield);

  runtime_session_set_return_mode(1);
  runtime_private_step_begin();
  g_cpu.R[15] = 0x08000040u;
  EXPECT_EQ(runtime_private_break(), 0);
  g_cpu.R[15] = 0x08000042u;
  EXPECT_EQ(runtime_private_break(), 1);  // the continuation is recorded
  EXPECT_EQ(g_runtime_redirect, 1u);
  EXPECT_EQ(g_runtime_redirect_pc, 0x08000042u);
  g_cpu.R[15] = 0x08000100u;  // routines unwinding
  EXPECT_EQ(runtime_private_break(), 1);
  EXPECT_EQ(g_cpu.R[15], 0x08000042u);  // put back at the continuation
  runtime_session_set_return_mode(1);   // clears the redirect
  runtime_private_step_begin();
  EXPECT_EQ(runtime_private_break(), 0);
}

TEST_F(Session, WindowRunsPrivateCodeUntilTheDeadline) {
  vantor::runtime_attach_machine(&machine);
  runtime_set_private_memory(1);
  runtime_session_set_return_mode(1);
  place_thumb(0x1C40);  // adds r0, r0, #1
  runtime_private_window_begin(g_runtime_clock + 5);
  int ran = 0;
  while (runtime_private_break() == 0) {
    ++ran;
    ++g_runtime_clock;
    ASSERT_LT(ran, 100);
  }
  EXPECT_EQ(ran, 5);

  // A shared instruction runs only first in a step, and closes the window.
  runtime_session_set_return_mode(1);
  place_thumb(0x6008);  // str r0, [r1]
  g_cpu.R[1] = 0x04000000u;
  runtime_private_window_begin(g_runtime_clock + 100);
  EXPECT_EQ(runtime_private_break(), 0);
  place_thumb(0x1C40);
  EXPECT_EQ(runtime_private_break(), 1);

  runtime_session_set_return_mode(1);
  runtime_private_window_begin(g_runtime_clock + 100);
  EXPECT_EQ(runtime_private_break(), 0);  // private first
  place_thumb(0x6008);
  EXPECT_EQ(runtime_private_break(), 1);  // shared later: yields before it
}

TEST_F(Session, SharedAccessYieldsOnlyAfterTheFirstInstruction) {
  runtime_set_private_memory(1);
  runtime_private_window_begin(1000);
  runtime_private_shared_access(0x08000010u);  // first instruction: runs, window ends
  EXPECT_EQ(runtime_private_break(), 0);
  try {
    runtime_private_shared_access(0x08000020u);
    FAIL() << "no yield";
  } catch (const vantor::RuntimeDispatchYield&) {
    EXPECT_EQ(g_cpu.R[15], 0x08000020u);
  }
}

TEST_F(Session, PrivateInstructions) {
  vantor::runtime_attach_machine(&machine);
  struct Case {
    const char* what;
    bool thumb;
    uint32_t opcode;
    uint32_t r1;
    bool priv;
  };
  const Case cases[] = {
      {"thumb alu", true, 0x4008, 0, true},
      {"thumb word load from IWRAM", true, 0x6808, 0x03000010u, true},
      {"thumb word load from I/O", true, 0x6808, 0x04000000u, false},
      {"thumb word load from the cartridge", true, 0x6808, 0x08000200u, true},
      {"thumb word store to the cartridge", true, 0x6008, 0x08000200u, false},
      {"thumb load from the cartridge header", true, 0x6808, 0x08000010u, false},
      {"thumb store to VRAM", true, 0x6008, 0x06000000u, true},
      {"thumb pc-relative load from IWRAM", true, 0x4801, 0, true},
      {"thumb swi", true, 0xDF05, 0, false},
      {"thumb bx", true, 0x4708, 0, true},
      {"arm data processing", false, 0xE0810002u, 0, true},
      {"arm ldr with lsl #2 offset", false, 0xE7910102u, 0x02000000u, true},
      {"arm ldr with lsl #5 offset", false, 0xE7910282u, 0x02000000u, false},
      {"arm ldr with ror offset", false, 0xE7910162u, 0x02000000u, false},
      {"arm ldr post-indexed from EWRAM end", false, 0xE4910004u, 0x0203FFFCu, true},
      {"arm ldm from IWRAM", false, 0xE891000Fu, 0x03007F00u, true},
      {"arm stm near EWRAM start", false, 0xE881000Fu, 0x02000020u, false},
      {"arm ldm from low memory", false, 0xE891000Fu, 0x00000020u, false},
      {"arm swp", false, 0xE1010092u, 0x03000000u, false},
      {"arm swi", false, 0xEF000005u, 0, false},
      {"arm mrs", false, 0xE10F0000u, 0, true},
      {"arm undefined", false, 0xE7F000F0u, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.thumb) place_thumb(static_cast<uint16_t>(c.opcode));
    else place_arm(c.opcode);
    g_cpu.R[1] = c.r1;
    g_cpu.R[2] = 1;
    EXPECT_EQ(insn_is_session_private(&machine, g_cpu), c.priv);
  }
  // Outside any fetchable memory, or misaligned, the instruction counts as shared.
  place_thumb(0x1C40);
  g_cpu.R[15] = kCode + 1;
  EXPECT_FALSE(insn_is_session_private(&machine, g_cpu));
  g_cpu.R[15] = 0x04000000u;
  EXPECT_FALSE(insn_is_session_private(&machine, g_cpu));
}

TEST_F(Session, ContextRestoreChecksBeforeChanging) {
  RuntimeExecutionContext good;
  g_cpu.R[3] = 0x33;
  runtime_call_push_return(0x08000101u);
  runtime_context_capture(good);
  EXPECT_EQ(good.cpu.R[3], 0x33u);
  ASSERT_EQ(good.call_stack.size(), 1u);

  struct Case {
    const char* what;
    void (*spoil)(RuntimeExecutionContext&);
    const char* message;
  };
  const Case cases[] = {
      {"65 SWI continuations", [](RuntimeExecutionContext& c) { c.swi_continuations.assign(65, 0x0800000008000004ull); },
       "invalid SWI continuation depth"},
      {"1025 call entries", [](RuntimeExecutionContext& c) { c.call_stack.assign(1025, 0x08000001u); },
       "invalid runtime execution context"},
      {"floor above entries", [](RuntimeExecutionContext& c) { c.call_floor = 2; }, "invalid runtime execution context"},
      {"IRQ depth without continuation", [](RuntimeExecutionContext& c) { c.irq_depth = 1; },
       "invalid runtime execution context"},
      {"IRQ continuation above the stack",
       [](RuntimeExecutionContext& c) {
         c.irq_depth = 1;
         c.irq_continuations.push_back({0, 0, 0, 0, 0, 0, 2, 0});
       },
       "invalid IRQ continuation"},
      {"IRQ continuation below its floor",
       [](RuntimeExecutionContext& c) {
         c.irq_depth = 1;
         c.irq_continuations.push_back({0, 0, 0, 0, 0, 1, 0, 0});
       },
       "invalid IRQ continuation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeExecutionContext bad = good;
    bad.cpu.R[3] = 0x99;
    c.spoil(bad);
    try {
      runtime_context_restore(bad);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(g_cpu.R[3], 0x33u);
    EXPECT_EQ(runtime_call_depth(), 1u);
  }

  RuntimeExecutionContext other = good;
  other.cpu.R[3] = 0x44;
  other.call_stack = {0x08000201u, 0x08000301u};
  other.irq_entries = 9;
  other.session_word = 5;
  runtime_context_restore(other);
  EXPECT_EQ(g_cpu.R[3], 0x44u);
  EXPECT_EQ(runtime_call_depth(), 2u);
  EXPECT_EQ(g_runtime_irq_entries, 9u);
  RuntimeExecutionContext back;
  runtime_context_capture(back);
  EXPECT_EQ(back.call_stack, other.call_stack);
  EXPECT_EQ(back.session_word, 5u);
  runtime_context_restore(good);
  g_runtime_session_word = 0;
  EXPECT_EQ(runtime_call_depth(), 1u);
}

TEST_F(Session, AttachAndModeSwitches) {
  RuntimeExecutionContext ctx;
  runtime_session_set_return_mode(1);
  g_runtime_redirect = 1;
  runtime_session_attach(&ctx);
  EXPECT_EQ(g_runtime_session, &ctx);
  EXPECT_EQ(g_runtime_soft_yield, 0u);
  EXPECT_EQ(g_runtime_redirect, 0u);
  EXPECT_EQ(runtime_set_private_memory(1), 0u);
  EXPECT_EQ(g_runtime_private_memory, 1u);
  EXPECT_EQ(runtime_set_private_memory(0), 1u);
  EXPECT_THROW(session_yield(), vantor::RuntimeDispatchYield);
}

#ifdef VT_HAVE_GBA
TEST_F(Session, AdvanceMachineStepsAnInstanceFromItsSnapshot) {
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  bus->io.ppu = ppu.get();
  TimingSnapshot snap{5000, 0, 0, 0, 100};
  g_cpu.R[15] = 0x08000010u;
  EXPECT_FALSE(runtime_private_advance_machine(bus.get(), ppu.get(), &snap, 0x08000200u, 100));  // mode off
  runtime_set_private_memory(1);
  EXPECT_FALSE(runtime_private_advance_machine(bus.get(), ppu.get(), &snap, 0x08000200u, 0));
  EXPECT_FALSE(runtime_private_advance_machine(bus.get(), ppu.get(), &snap, 0x08000200u,
                                               ppu->cycles_to_next_event()));
  const uint32_t before = ppu->cycles_to_next_event();
  EXPECT_TRUE(runtime_private_advance_machine(bus.get(), ppu.get(), &snap, 0x08000200u, 100));
  EXPECT_EQ(ppu->cycles_to_next_event(), before - 100);
  EXPECT_EQ(snap.clock, 5000u);
  EXPECT_EQ(g_cpu.R[15], 0x08000010u);
  runtime_attach_ppu(nullptr);
  runtime_attach_bus(nullptr);
}

bool g_gate_answer = true;
bool region_gate(void*, gba::GbaBus*, uint32_t, const void*) { return g_gate_answer; }

// Private regions open only when nothing could observe the skipped instructions, and settle
// only onto the state they were opened on.
TEST_F(Session, PrivateRegionGateAndSettlement) {
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  bus->io.ppu = ppu.get();
  runtime_attach_bus(bus.get());
  runtime_attach_ppu(ppu.get());
  struct Detach {
    ~Detach() {
      runtime_attach_ppu(nullptr);
      runtime_attach_bus(nullptr);
    }
  } detach;
  g_runtime_clock = 1000;
  const auto arm = [] {
    runtime_set_private_memory(1);
    runtime_set_private_region_predicate(nullptr, 1000 + 400, region_gate);
    g_cpu.cpsr = RUNTIME_MODE_SYSTEM | CPSR_I_BIT;
    g_gate_answer = true;
  };
  struct Case {
    const char* what;
    uint32_t budget;
    void (*spoil)(gba::GbaBus&);
  };
  const Case closed[] = {
      {"budget 0", 0, [](gba::GbaBus&) {}},
      {"budget past the deadline", 401, [](gba::GbaBus&) {}},
      {"interrupts unmasked", 64, [](gba::GbaBus&) { g_cpu.cpsr &= ~CPSR_I_BIT; }},
      {"gate says no", 64, [](gba::GbaBus&) { g_gate_answer = false; }},
      {"no gate", 64, [](gba::GbaBus&) { runtime_set_private_region_predicate(nullptr, 1400, nullptr); }},
      {"mode off", 64, [](gba::GbaBus&) { runtime_set_private_memory(0); }},
      {"stepped", 64, [](gba::GbaBus&) { runtime_private_step_begin(); (void)runtime_private_break(); }},
      {"halted", 64, [](gba::GbaBus& b) { b.io.halted = true; }},
      {"DMA stall owed", 64, [](gba::GbaBus& b) { b.io.dma_stall_cycles = 4; }},
      {"mapper active", 64, [](gba::GbaBus& b) { b.mapper.enabled = true; }},
      {"tracing", 64, [](gba::GbaBus&) { g_runtime_trace = 1; }},
      {"session word", 64, [](gba::GbaBus&) { g_runtime_session_word = 1; }},
  };
  for (const Case& c : closed) {
    arm();
    c.spoil(*bus);
    RuntimeNativeRegion r{};
    EXPECT_FALSE(runtime_private_region_begin(&r, c.budget)) << c.what;
    EXPECT_EQ(r.bus, nullptr) << c.what;
    bus->io.halted = false;
    bus->io.dma_stall_cycles = 0;
    bus->mapper.enabled = false;
    g_runtime_trace = 0;
    g_runtime_session_word = 0;
  }

  arm();
  RuntimeNativeRegion r{};
  ASSERT_TRUE(runtime_private_region_begin(&r, 400));
  EXPECT_EQ(r.bus, bus.get());
  EXPECT_EQ(r.clock, 1000u);
  EXPECT_EQ(r.budget, 400u);
  for (uint32_t i = 0; i < 16; ++i) r.r[i] = 0x40u + i;
  r.cpsr = RUNTIME_MODE_SYSTEM | CPSR_I_BIT | CPSR_T_BIT;
  r.waits = g_runtime_waits;
  r.cycles = 400;
  r.last_pc = 0x08000120u;
  r.context_valid = 1;
  RuntimeNativeRegion short_run = r;
  short_run.cycles = 399;
  EXPECT_DEATH(runtime_private_region_settle(&short_run), "invalid private-memory settlement");
  runtime_private_region_settle(&r);
  EXPECT_EQ(g_cpu.R[7], 0x47u);
  EXPECT_EQ(g_runtime_clock, 1400u);
  EXPECT_EQ(bus->open_bus_pc, 0x08000120u);
  EXPECT_TRUE(bus->open_bus_thumb);
  EXPECT_EQ(r.bus, nullptr);
  runtime_session_set_return_mode(1);
  EXPECT_EQ(runtime_private_break(), 1);  // the settled region was this step's instruction
  EXPECT_DEATH(runtime_private_region_settle(&r), "invalid private-memory settlement");
}
#endif

}  // namespace
