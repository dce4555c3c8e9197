// An exception return in translated code charges its cycles before it restores the interrupted
// CPSR. An enabled interrupt that is still requested when the handler returns (a second request
// that came in while the first was served, or one raised while a software interrupt ran masked)
// must be entered at that same instruction boundary, as the processor does, and not after the
// interrupted code's next instruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_machine.h"

namespace {

rttest::FakeMachine* g_m = nullptr;

// What the IRQ handler saw at each entry.
struct Entry {
  uint32_t r14, requested, spsr, depth;
  size_t ran_before;  // cartridge instructions executed before this entry
};
std::vector<Entry> g_entries;
std::vector<uint32_t> g_ran;
uint16_t g_ie_after_first = 0xFFFFu;  // IE the first handler leaves (0xFFFF: unchanged)
uint8_t g_ime_after_first = 1;
bool g_raise_in_swi = false;

uint16_t requested_now() { return static_cast<uint16_t>(g_m->io16(0x200) & g_m->io16(0x202)); }

// BIOS IRQ vector and handler in the translated form: one vector instruction, the handler
// acknowledges the lowest requested source only, then the return (subs pc, lr, #4) charges
// first and restores the CPSR after.
void irq_vector() {
  g_cpu.R[15] = 0x18;
  if (runtime_translated_should_yield()) return;
  g_cpu.R[15] = 0x1C;
  runtime_translated_tick(3);
  const uint16_t req = requested_now();
  g_entries.push_back({g_cpu.R[14], req, g_cpu.spsr[2], g_runtime_irq_depth, g_ran.size()});
  g_m->set_io16(0x202, static_cast<uint16_t>(g_m->io16(0x202) & ~(req & -req)));
  if (g_entries.size() == 1) {
    if (g_ie_after_first != 0xFFFFu) g_m->set_io16(0x200, g_ie_after_first);
    g_m->io_mem[0x208] = g_ime_after_first;
  }
  const uint32_t target = g_cpu.R[14] - 4;
  const uint32_t cyc = 3 + runtime_exception_return_refill(target);
  runtime_translated_tick(cyc);
  runtime_exception_return(target);
}

// BIOS SWI vector: the service raises a timer request while interrupts are masked, then
// returns (movs pc, lr) to the continuation.
void swi_vector() {
  g_cpu.R[15] = 0x08;
  if (runtime_translated_should_yield()) return;
  if (g_raise_in_swi) g_m->set_io16(0x202, 0x8);
  const uint32_t target = g_cpu.R[14];
  const uint32_t cyc = 3 + runtime_exception_return_refill(target);
  runtime_translated_tick(cyc);
  runtime_exception_return(target);
}

// Cartridge code: two Thumb instructions of one cost each.
void two_instructions() {
  g_cpu.R[15] = 0x08000100u;
  if (runtime_translated_should_yield()) return;
  g_ran.push_back(0x08000100u);
  g_cpu.R[15] = 0x08000102u;
  runtime_translated_tick(1);
  if (runtime_translated_should_yield()) return;
  g_ran.push_back(0x08000102u);
  g_cpu.R[15] = 0x08000104u;
  runtime_translated_tick(1);
}

// Cartridge code: a Thumb SWI 0x05 at 0x08000200, as the translated form issues it.
void swi_instruction() {
  g_cpu.R[15] = 0x08000200u;
  if (runtime_translated_should_yield()) return;
  g_ran.push_back(0x08000200u);
  g_cpu.R[15] = 0x08000202u;
  runtime_swi(0x05);
}

}  // namespace

extern "C" {
extern const DispatchEntry g_bios_dispatch_table[] = {
    {0x08, 0, 0, 0, swi_vector},
    {0x18, 0, 0, 0, irq_vector},
};
extern const uint64_t g_bios_dispatch_table_count = 2;
extern const DispatchEntry g_dispatch_table[] = {
    {0x08000100u, 1, 0, 0, two_instructions},
    {0x08000200u, 1, 0, 0, swi_instruction},
};
extern const uint64_t g_dispatch_table_count = 2;
}

namespace {

class IrqReturn : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    g_m = &m;
    vantor::runtime_attach_machine(&m);
    g_runtime_next_event_countdown = 1 << 20;
    g_runtime_last_presented_vblank = g_runtime_vblank_starts;
    g_cpu.cpsr = 0x1F | CPSR_T_BIT;
    for (int i = 0; i < 4; ++i) g_cpu.R[i] = 0x10u + i;
    g_cpu.R[12] = 0x1C;
    g_cpu.r13_bank[2] = 0x03007FA0u;
    g_entries.clear();
    g_ran.clear();
    g_ie_after_first = 0xFFFFu;
    g_ime_after_first = 1;
    g_raise_in_swi = false;
    m.io_mem[0x208] = 1;
  }
  void TearDown() override { rttest::reset_runtime(); }
  rttest::FakeMachine m;
};

// Refill of a Thumb return into the cartridge region.
uint32_t thumb_refill() { return uint32_t{g_runtime_waits.n16[8]} + g_runtime_waits.s16[8]; }

TEST_F(IrqReturn, SecondRequestIsEnteredAtTheSameBoundary) {
  m.set_io16(0x200, 0x9);  // vblank and timer 0 enabled and both requested
  m.set_io16(0x202, 0x9);
  g_cpu.R[15] = 0x08000100u;
  const uint64_t before = g_runtime_clock;
  two_instructions();

  // The first charge takes the vblank interrupt; its return leaves the timer request, which is
  // entered before the instruction at 0x08000102 runs, with the same return address.
  ASSERT_EQ(g_entries.size(), 2u);
  EXPECT_EQ(g_entries[0].requested, 0x9u);
  EXPECT_EQ(g_entries[1].requested, 0x8u);
  for (const Entry& e : g_entries) {
    EXPECT_EQ(e.r14, 0x08000106u);
    EXPECT_EQ(e.ran_before, 1u);
    EXPECT_EQ(e.spsr, 0x3Fu);
    EXPECT_EQ(e.depth, 1u);  // one after the other, not nested
  }
  IrqLogEntry log[2];
  ASSERT_EQ(runtime_irq_log_copy(log, 2), 2u);
  EXPECT_EQ(log[0].ret, 0x08000102u);
  EXPECT_EQ(log[1].ret, 0x08000102u);
  EXPECT_EQ(log[1].cpsr, 0x3Fu);

  // Then the cartridge goes on where it was, in its own state.
  EXPECT_EQ(g_ran, (std::vector<uint32_t>{0x08000100u, 0x08000102u}));
  EXPECT_EQ(g_cpu.R[15], 0x08000104u);
  EXPECT_EQ(g_cpu.cpsr, 0x3Fu);
  EXPECT_EQ(g_cpu.R[0], 0x10u);
  EXPECT_EQ(g_cpu.R[12], 0x1Cu);
  EXPECT_EQ(g_runtime_irq_depth, 0u);
  EXPECT_EQ(g_runtime_irq_return_depth, 0u);
  EXPECT_EQ(runtime_call_floor(), 0u);
  EXPECT_EQ(g_runtime_clock - before, 1u + 2u * (3u + 3u + thumb_refill()) + 1u);
}

TEST_F(IrqReturn, RequestTheHandlerShutsOutWaits) {
  struct Case {
    std::string name;
    uint16_t ie_after;
    uint8_t ime_after;
  };
  const Case cases[] = {
      {"second source disabled in IE", 0x1, 1},
      {"IME cleared", 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    m.set_io16(0x200, 0x9);
    m.set_io16(0x202, 0x9);
    g_ie_after_first = c.ie_after;
    g_ime_after_first = c.ime_after;
    g_cpu.R[15] = 0x08000100u;
    two_instructions();
    ASSERT_EQ(g_entries.size(), 1u);
    EXPECT_EQ(g_ran, (std::vector<uint32_t>{0x08000100u, 0x08000102u}));
    EXPECT_EQ(m.io16(0x202), 0x8u);  // still requested
    EXPECT_EQ(g_runtime_irq_depth, 0u);
  }
}

TEST_F(IrqReturn, RequestRaisedDuringASoftwareInterruptIsEnteredAtItsReturn) {
  m.set_io16(0x200, 0x8);
  g_raise_in_swi = true;
  g_cpu.R[15] = 0x08000200u;
  swi_instruction();
  // The service's return restores the caller's CPSR with the timer requested: the interrupt is
  // entered at the continuation before the caller's next instruction.
  ASSERT_EQ(g_entries.size(), 1u);
  EXPECT_EQ(g_entries[0].r14, 0x08000206u);
  EXPECT_EQ(g_entries[0].spsr, 0x3Fu);
  EXPECT_EQ(g_entries[0].ran_before, 1u);
  EXPECT_EQ(g_cpu.R[15], 0x08000202u);
  EXPECT_EQ(g_cpu.cpsr, 0x3Fu);
  EXPECT_EQ(runtime_swi_ledger_count(), 0u);
  EXPECT_EQ(g_runtime_irq_depth, 0u);
}

TEST_F(IrqReturn, ShadowTicksTakeNoInterruptAtTheReturn) {
  // Speculative runs charge nothing to the devices and take no interrupts; neither does the
  // return.
  m.set_io16(0x200, 0x8);
  g_raise_in_swi = true;
  g_runtime_shadow_tick = 1;
  runtime_refresh_fast_paths();
  g_cpu.R[15] = 0x08000200u;
  swi_instruction();
  g_runtime_shadow_tick = 0;
  runtime_refresh_fast_paths();
  EXPECT_TRUE(g_entries.empty());
  EXPECT_EQ(g_cpu.R[15], 0x08000202u);
  EXPECT_EQ(m.io16(0x202), 0x8u);
}

}  // namespace
