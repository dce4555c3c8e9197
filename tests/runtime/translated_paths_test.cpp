// The check and the charge of translated code read summaries in place of the state they stand for
// (breakpoint, force-interp, frame and trace switches; DMA stall and interrupt registers). Every
// way that state changes while guest code runs, or between two runs, must reach them: otherwise
// an interrupt would be taken late or a breakpoint missed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake_machine.h"

namespace {

rttest::FakeMachine* g_m = nullptr;
int g_vector_entries = 0;
uint32_t g_return_to = 0;  // 0: the interrupted instruction

// BIOS IRQ vector: acknowledges every flag and returns to the interrupted instruction (or to
// g_return_to).
void irq_vector() {
  g_cpu.R[15] = 0x18;
  ++g_vector_entries;
  g_m->set_io16(0x202, 0);
  runtime_exception_return(g_return_to ? g_return_to : g_cpu.R[14] - 4);
}

// A cartridge routine of one instruction that charges `g_charge` cycles.
uint32_t g_charge = 1;
std::vector<uint32_t> g_ran;
void one_instruction() {
  g_cpu.R[15] = 0x08000100u;
  if (runtime_translated_should_yield()) return;
  g_ran.push_back(0x08000100u);
  g_cpu.R[15] = 0x08000102u;
  runtime_translated_tick(g_charge);
}

}  // namespace

extern "C" {
extern const DispatchEntry g_bios_dispatch_table[] = {{0x18, 0, 0, 0, irq_vector}};
extern const uint64_t g_bios_dispatch_table_count = 1;
extern const DispatchEntry g_dispatch_table[] = {{0x08000100u, 1, 0, 0, one_instruction}};
extern const uint64_t g_dispatch_table_count = 1;
}

namespace {

class TranslatedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    g_m = &m;
    vantor::runtime_attach_machine(&m);
    g_cpu.R[15] = 0x08000100u;
    g_cpu.cpsr = 0x1F | CPSR_T_BIT;
    g_runtime_last_presented_vblank = g_runtime_vblank_starts;
    g_runtime_next_event_countdown = 1 << 20;
    g_vector_entries = 0;
    g_return_to = 0;
    g_charge = 1;
    g_ran.clear();
  }
  void TearDown() override { rttest::reset_runtime(); }
  // A settle with nothing pending leaves the charge's summary exact.
  void settle() { runtime_tick_settle(0); }
  rttest::FakeMachine m;
};

TEST_F(TranslatedPaths, InterruptIsTakenAtTheEndOfTheChargeThatFollowsTheChange) {
  struct Case {
    std::string name;
    std::function<void(rttest::FakeMachine&)> arrange, change;
  };
  auto requested = [](rttest::FakeMachine& f) {
    f.set_io16(0x200, 0x8);
    f.set_io16(0x202, 0x8);
  };
  const std::vector<Case> cases = {
      {"IME written", requested, [](rttest::FakeMachine&) { bus_write_u16(0x04000208u, 1); }},
      {"IE written",
       [](rttest::FakeMachine& f) {
         f.set_io16(0x202, 0x8);
         f.io_mem[0x208] = 1;
       },
       [](rttest::FakeMachine&) { bus_write_u16(0x04000200u, 0x8); }},
      {"I bit cleared by a status-register move",
       [&](rttest::FakeMachine& f) {
         requested(f);
         f.io_mem[0x208] = 1;
         g_cpu.cpsr |= CPSR_I_BIT;
       },
       [](rttest::FakeMachine&) { runtime_msr_cpsr(0x1F, 0x1); }},
      {"mode left through the saved status register",
       [&](rttest::FakeMachine& f) {
         requested(f);
         f.io_mem[0x208] = 1;
         g_cpu.cpsr = 0x93;  // Supervisor, masked
         g_cpu.spsr[3] = 0x1F;
       },
       [](rttest::FakeMachine&) { runtime_restore_cpsr_from_spsr(); }},
      {"timer flag raised while an I/O read catches the devices up",
       [](rttest::FakeMachine& f) {
         f.set_io16(0x200, 0x8);
         f.io_mem[0x208] = 1;
         f.timer_event_in = 10;
         runtime_translated_tick(20);  // pending, not yet seen by the devices
       },
       [](rttest::FakeMachine&) { (void)bus_read_u16(0x04000004u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::fill(m.io_mem.begin(), m.io_mem.end(), 0);
    m.timer_event_in = 0xFFFFFFFFu;
    c.arrange(m);
    settle();
    ASSERT_EQ(g_runtime_tick_attention, 0u);  // the inline charge stays inline until the change
    runtime_translated_tick(1);
    ASSERT_EQ(g_vector_entries, 0);
    c.change(m);
    runtime_translated_tick(1);
    EXPECT_EQ(g_vector_entries, 1);
    TearDown();
  }
}

TEST_F(TranslatedPaths, StallAndInterruptsChangedByTheHostReachTheFirstChargeOfARun) {
  m.set_io16(0x200, 0x8);
  m.io_mem[0x208] = 1;
  settle();
  m.set_io16(0x202, 0x8);  // the host raises the flag between two runs
  runtime_dispatch(0x08000100u);
  EXPECT_EQ(g_ran.size(), 1u);
  EXPECT_EQ(g_vector_entries, 1);

  m.stall = 30;  // likewise a stall
  const uint64_t before = g_runtime_clock;
  runtime_dispatch(0x08000100u);
  EXPECT_EQ(m.stall, 0u);
  EXPECT_EQ(g_runtime_clock, before + 31);
}

TEST_F(TranslatedPaths, HostSwitchesSetBetweenRunsStopTheFirstInstruction) {
  struct Case {
    std::string name;
    std::function<void()> set, clear;
  };
  const std::vector<Case> cases = {
      {"breakpoint", [] { g_runtime_break_pc = 0x08000100u; }, [] { g_runtime_break_pc = 0; }},
      {"frame counted by the host", [] { ++g_runtime_vblank_starts; }, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_dispatch(0x08000100u);
    ASSERT_EQ(g_ran.size(), 1u);
    ASSERT_EQ(g_runtime_break_any, 0u);
    c.set();
    g_ran.clear();
    runtime_dispatch(0x08000100u);
    EXPECT_TRUE(g_ran.empty());
    c.clear();
    runtime_dispatch(0x08000100u);
    EXPECT_EQ(g_ran.size(), 1u);
    g_ran.clear();
  }
}

TEST_F(TranslatedPaths, VblankDuringAChargeMakesTheNextCheckPresent) {
  runtime_dispatch(0x08000100u);
  ASSERT_EQ(g_runtime_break_any, 0u);
  int presents = 0;
  set_present_hook([&] {
    ++presents;
    return false;
  });
  ASSERT_EQ(g_runtime_break_any, 0u);
  g_runtime_next_event_countdown = 0;  // this charge settles with the devices
  runtime_translated_tick(1232 * 160);  // from the top of the frame to the start of vblank
  ASSERT_EQ(g_runtime_vblank_starts, 1u);
  g_cpu.R[15] = 0x08000102u;
  EXPECT_EQ(runtime_translated_should_yield(), 0);  // presented in place, the guest goes on
  EXPECT_EQ(presents, 1);
  EXPECT_EQ(runtime_translated_should_yield(), 0);
  EXPECT_EQ(presents, 1);
}

TEST_F(TranslatedPaths, InstructionTraceSwitchedOnBetweenRunsIsSeen) {
  runtime_dispatch(0x08000100u);
  EXPECT_EQ(runtime_translated_insn_trace(), 0u);
  g_runtime_insn_trace = 1;
  runtime_dispatch(0x08000100u);
  EXPECT_EQ(runtime_translated_insn_trace(), 1u);
  g_runtime_insn_trace = 0;
}

// A straight-line run of register-only instructions is charged once only where none of its
// per-instruction charges could have settled anything; its one charge then leaves the clock, the
// pending cycles, the countdown and the host pump count where the charges one by one leave them.
TEST_F(TranslatedPaths, StraightLineRunIsChargedOnceOnlyWhereNoChargeCouldSettle) {
  const std::vector<uint32_t> charges = {1, 3, 2, 1, 7};
  const uint32_t total = 14;
  struct Case {
    std::string name;
    std::function<void(rttest::FakeMachine&)> arrange;
    bool fast;
  };
  const std::vector<Case> cases = {
      {"event after the run", [](rttest::FakeMachine&) { g_runtime_next_event_countdown = total + 1; }, true},
      {"event at the run's last cycle", [](rttest::FakeMachine&) { g_runtime_next_event_countdown = total; }, false},
      {"takeable interrupt",
       [](rttest::FakeMachine& f) {
         f.set_io16(0x200, 0x8);
         f.set_io16(0x202, 0x8);
         bus_write_u16(0x04000208u, 1);
       },
       false},
      {"breakpoint set", [](rttest::FakeMachine&) { g_runtime_break_any = 1; }, false},
      {"complete charge", [](rttest::FakeMachine&) { g_runtime_tick_mode = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::fill(m.io_mem.begin(), m.io_mem.end(), 0);
    m.timer_event_in = 0xFFFFFFFFu;
    runtime_dispatch(0x08000100u);  // the summaries as translated code finds them
    settle();
    c.arrange(m);
    EXPECT_EQ(runtime_translated_run_fast(total) != 0, c.fast);
    TearDown();
  }

  for (const uint32_t pump : {0u, 0x3FFDu}) {
    SCOPED_TRACE(pump);
    SetUp();
    runtime_dispatch(0x08000100u);
    settle();
    g_runtime_next_event_countdown = 1000;
    g_runtime_tick_mode |= pump ? 2u : 0u;
    g_host_pump_ticks = pump;
    const uint64_t clock = g_runtime_clock, pending = g_runtime_pending_cycles;
    ASSERT_TRUE(runtime_translated_run_fast(total));
    for (uint32_t cycles : charges) runtime_translated_tick(cycles);
    const uint64_t clock_each = g_runtime_clock, pending_each = g_runtime_pending_cycles;
    const int64_t countdown_each = g_runtime_next_event_countdown;
    const uint32_t pump_each = g_host_pump_ticks;
    g_runtime_clock = clock;
    g_runtime_pending_cycles = pending;
    g_runtime_next_event_countdown = 1000;
    g_host_pump_ticks = pump;
    runtime_translated_run_charge(total, static_cast<uint32_t>(charges.size()));
    EXPECT_EQ(g_runtime_clock, clock_each);
    EXPECT_EQ(g_runtime_pending_cycles, pending_each);
    EXPECT_EQ(g_runtime_next_event_countdown, countdown_each);
    EXPECT_EQ(g_host_pump_ticks, pump_each);
    EXPECT_EQ(g_vector_entries, 0);
    TearDown();
  }
}

// The charge that closes an instruction before one that leaves out its own store of R15 makes the
// same charge as the plain one followed by that store: the same clock, pending cycles, countdown,
// pump count and interrupts, and R15 holds the next address afterwards whatever the charge called.
TEST_F(TranslatedPaths, ChargeKeepingPcIsTheChargeThenTheNextInstructionsStore) {
  const uint32_t next = 0x08000104u;
  auto takeable = [](rttest::FakeMachine& f) {
    f.set_io16(0x200, 0x8);
    f.set_io16(0x202, 0x8);
    bus_write_u16(0x04000208u, 1);
  };
  struct Case {
    std::string name;
    std::function<void(rttest::FakeMachine&)> arrange;
    uint32_t cycles;
    int entries;
  };
  const std::vector<Case> cases = {
      {"nothing to settle", [](rttest::FakeMachine&) {}, 3, 0},
      {"no cycles", [](rttest::FakeMachine&) {}, 0, 0},
      {"event reached", [](rttest::FakeMachine&) { g_runtime_next_event_countdown = 2; }, 3, 0},
      {"interrupt taken, handler returns", takeable, 1, 1},
      {"interrupt taken, handler returns elsewhere",
       [&](rttest::FakeMachine& f) {
         takeable(f);
         g_return_to = 0x08000200u;
       },
       1, 1},
      {"host pump crossing",
       [](rttest::FakeMachine&) {
         g_runtime_tick_mode |= 2u;
         g_host_pump_ticks = 0x3FFFu;
       },
       2, 0},
      {"complete charge", [](rttest::FakeMachine&) { g_runtime_tick_mode = 0; }, 2, 0},
      {"complete charge, interrupt taken",
       [&](rttest::FakeMachine& f) {
         takeable(f);
         g_return_to = 0x08000200u;
         g_runtime_tick_mode = 0;
       },
       2, 1},
  };
  struct Seen {
    uint64_t clock, pending;
    int64_t countdown;
    uint32_t pump, r15, cpsr;
    int entries;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto charge = [&](bool keep) {
      SetUp();
      std::fill(m.io_mem.begin(), m.io_mem.end(), 0);
      m.timer_event_in = 0xFFFFFFFFu;
      m.sound_cycles = m.timer_cycles = m.serial_cycles = m.ppu_cycles = 0;  // the same device times
      m.line = m.line_cycle = 0;
      runtime_dispatch(0x08000100u);  // the summaries as translated code finds them
      settle();
      c.arrange(m);
      const uint64_t clock = g_runtime_clock, pending = g_runtime_pending_cycles;
      const int64_t countdown = g_runtime_next_event_countdown;
      g_cpu.R[15] = next;
      if (keep) {
        runtime_translated_tick_keep_pc(c.cycles, next);
      } else {
        runtime_translated_tick(c.cycles);
        g_cpu.R[15] = next;
      }
      const Seen s{g_runtime_clock - clock, g_runtime_pending_cycles - pending,
                   g_runtime_next_event_countdown - countdown, g_host_pump_ticks, g_cpu.R[15], g_cpu.cpsr,
                   g_vector_entries};
      TearDown();
      return s;
    };
    const Seen plain = charge(false);
    const Seen kept = charge(true);
    EXPECT_EQ(kept.clock, plain.clock);
    EXPECT_EQ(kept.pending, plain.pending);
    EXPECT_EQ(kept.countdown, plain.countdown);
    EXPECT_EQ(kept.pump, plain.pump);
    EXPECT_EQ(kept.cpsr, plain.cpsr);
    EXPECT_EQ(kept.entries, c.entries);
    EXPECT_EQ(plain.entries, c.entries);
    EXPECT_EQ(kept.r15, next);
  }
}

}  // namespace

// The check's summary stands for the CPU's halted flag too: every way the CPU halts while guest
// code runs (a store to the halt register of any width, a transfer or device that the catch-up of
// a charge or of an I/O read runs) must raise it, so the next check still leaves the routine.
namespace {

struct HaltingBus : rttest::CountingBus {
  uint8_t* flag = nullptr;
  void write8(uint32_t a, uint8_t v) override { CountingBus::write8(a, v), halt_if_covers(a, 1); }
  void write16(uint32_t a, uint16_t v) override { CountingBus::write16(a, v), halt_if_covers(a, 2); }
  void write32(uint32_t a, uint32_t v) override { CountingBus::write32(a, v), halt_if_covers(a, 4); }
  void halt_if_covers(uint32_t a, uint32_t size) {
    if (a <= 0x04000301u && 0x04000301u < a + size) *flag = 1;
  }
};

struct HaltingMachine : rttest::FakeMachine {
  HaltingMachine() {
    halting.io = io_mem.data();
    halting.flag = &halted_flag;
    bus = &halting;
  }
  void advance_serial(uint32_t n) override {
    FakeMachine::advance_serial(n);
    if (halt_in_catch_up) halted_flag = 1;
  }
  HaltingBus halting;
  bool halt_in_catch_up = false;
};

}  // namespace

TEST_F(TranslatedPaths, HaltWhileGuestCodeRunsStopsTheNextCheck) {
  struct Case {
    std::string name;
    std::function<void(HaltingMachine&)> change;
  };
  const std::vector<Case> cases = {
      {"byte store to the halt register", [](HaltingMachine&) { bus_write_u8(0x04000301u, 0); }},
      {"halfword store over it", [](HaltingMachine&) { bus_write_u16(0x04000300u, 0); }},
      {"word store over it", [](HaltingMachine&) { bus_write_u32(0x04000300u, 0); }},
      {"devices caught up by a charge",
       [](HaltingMachine& h) {
         h.halt_in_catch_up = true;
         g_runtime_next_event_countdown = 1;
         runtime_translated_tick(2);
       }},
      {"devices caught up by an I/O read",
       [](HaltingMachine& h) {
         runtime_translated_tick(20);  // pending, not yet seen by the devices
         h.halt_in_catch_up = true;
         (void)bus_read_u16(0x04000004u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    HaltingMachine h;
    vantor::runtime_attach_machine(&h);
    runtime_dispatch(0x08000100u);  // the summaries as translated code finds them
    settle();
    ASSERT_EQ(g_runtime_break_any, 0u);
    g_cpu.R[15] = 0x08000102u;
    ASSERT_EQ(runtime_translated_should_yield(), 0);
    c.change(h);
    ASSERT_EQ(h.halted_flag, 1);
    g_cpu.R[15] = 0x08000102u;
    EXPECT_FALSE(runtime_translated_run_fast(1));
    EXPECT_NE(runtime_translated_should_yield(), 0);
    vantor::runtime_attach_machine(&m);
    TearDown();
  }
}

// An access outside work RAM leaves the charge's summary exactly as the state stands: a store or
// a load that touches none of the stall, the interrupt registers or the halt keeps the next charge
// inline, and a store that halts the CPU while an interrupt is requested (IME off, so none is
// taken) has the charge that ends its instruction end the halt, as the complete charge does.
TEST_F(TranslatedPaths, AccessesOutsideWorkRamRaiseTheChargeSummaryOnlyForWhatTheyChange) {
  struct Case {
    std::string name;
    std::function<void()> access;
    bool halts;
  };
  const std::vector<Case> cases = {
      {"store to video memory", [] { bus_write_u16(0x06000010u, 0x1234); }, false},
      {"store to the palette", [] { bus_write_u32(0x05000000u, 0x7FFF7FFFu); }, false},
      {"store to a scroll register", [] { bus_write_u16(0x04000010u, 3); }, false},
      {"load of the line counter", [] { (void)bus_read_u16(0x04000006u); }, false},
      {"byte store to the halt register", [] { bus_write_u8(0x04000301u, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    HaltingMachine h;
    vantor::runtime_attach_machine(&h);
    h.set_io16(0x200, 0x8);
    h.set_io16(0x202, 0x8);  // requested; IME stays 0, so nothing is takeable
    settle();
    ASSERT_EQ(g_runtime_tick_attention, 0u);
    c.access();
    EXPECT_EQ(g_runtime_tick_attention, c.halts ? 1u : 0u);
    EXPECT_EQ(h.halted_flag, c.halts ? 1 : 0);
    runtime_translated_tick(1);
    EXPECT_EQ(h.halted_flag, 0);  // a requested interrupt ends the halt at once
    EXPECT_EQ(g_runtime_tick_attention, 0u);
    EXPECT_EQ(g_vector_entries, 0);
    vantor::runtime_attach_machine(&m);
    TearDown();
  }
}

// A copy's checks leave out the BIOS test because the dispatcher enters a copy only at a work-RAM
// or cartridge pc less an offset below 64: every such base passes the copy's entry check, and any
// other base stops the program there instead of running the copy.
TEST(CopyBase, EntryCheckPassesEveryDispatchedBaseAndStopsAtAnyOther) {
  for (uint32_t base : {0x01FFFFC1u, 0x02000000u, 0x0203FFC0u, 0x03000100u, 0x03007FFCu, 0x08000400u, 0x0DFFFFFEu})
    runtime_copy_base_check(base);
  for (uint32_t base : {0x00000000u, 0x00003FC0u, 0x00FFFFFFu, 0x0E000001u, 0x0E000100u, 0xFFFFFFC0u})
    EXPECT_DEATH(runtime_copy_base_check(base), "code copy was entered at base") << std::hex << base;
}
