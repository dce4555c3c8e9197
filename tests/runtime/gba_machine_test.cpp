// The runtime on the real handheld model: live wait tables, device stepping with the picture
// unit, interrupts raised by it and taken through a BIOS vector, the halt request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gba/audio/gba_apu.h"
#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"
#include "gba/ppu/gba_ppu.h"
#include "fake_machine.h"

namespace {

int g_vblank_irqs = 0, g_irq_entries = 0;
// Entries of the vector after which the runtime is asked to stop: an acknowledge that does not
// clear IF enters the handler again at once, for ever.
constexpr int kIrqEntryBound = 1000;

// BIOS IRQ vector: acknowledge what is pending and return.
void bios_irq_vector() {
  g_cpu.R[15] = 0x18;
  if (runtime_should_yield()) return;
  if (++g_irq_entries >= kIrqEntryBound) g_runtime_stop_requested = 1;
  g_cpu.R[15] = 0x1C;
  runtime_tick(3);
  const uint32_t pending = bus_read_u16(0x04000200u) & bus_read_u16(0x04000202u);
  if (pending & 1u) ++g_vblank_irqs;
  bus_write_u16(0x04000202u, pending);
  const uint32_t target = g_cpu.R[14] - 4;
  runtime_tick(3 + runtime_exception_return_refill(target));
  runtime_exception_return(target);
}

}  // namespace

extern "C" {
extern const DispatchEntry g_bios_dispatch_table[] = {{0x18, 0, 0, 0, bios_irq_vector}};
extern const uint64_t g_bios_dispatch_table_count = 1;
}

namespace {

class GbaMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    bus = std::make_unique<gba::GbaBus>();
    ppu = std::make_unique<gba::GbaPpu>();
    bus->io.ppu = ppu.get();
    runtime_attach_bus(bus.get());
    runtime_attach_ppu(ppu.get());
    runtime_abi_attach(bus.get());
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000100u;
    g_vblank_irqs = g_irq_entries = 0;
  }
  void TearDown() override {
    g_runtime_stop_requested = 0;
    runtime_attach_ppu(nullptr);
    runtime_attach_bus(nullptr);
    rttest::reset_runtime();
  }
  // Charges n instructions of c cycles each, as translated code would.
  static void run(uint32_t n, uint32_t c) {
    for (uint32_t i = 0; i < n; ++i) runtime_tick(c);
  }
  // Work RAM filled with a known pattern, and FIFO A playing on both sides from timer 0, which
  // overflows every 1024 cycles.
  void start_fifo_a_on_timer0() {
    bus->io.dma_bus = bus.get();
    for (uint32_t i = 0; i < 64; ++i) bus_write_u32(0x02000000u + 4 * i, i * 0x9E3779B9u);
    bus_write_u16(0x04000084u, 0x0080);  // sound on
    bus_write_u16(0x04000082u, 0x0B0E);  // FIFO A on both sides, timer 0, full volume
    bus_write_u16(0x04000100u, 0xFC00);  // timer 0 every 1024 cycles
    bus_write_u16(0x04000102u, 0x0080);
  }
  std::unique_ptr<gba::GbaBus> bus;
  std::unique_ptr<gba::GbaPpu> ppu;
};

// Translated code's check at a BIOS pc leaves the machine's latch to be made when it is read: it
// stores the fetch record and answers without the full check unless one of its other tests fires;
// a read of the BIOS from outside then shows the word the last checked instruction prefetched.
TEST_F(GbaMachine, TranslatedBiosChecksLeaveTheLatchToItsRead) {
  gba::GbaBios bios;
  for (uint32_t i = 0; i < gba::GbaBios::kSize; ++i) bios.data[i] = static_cast<uint8_t>(0xB0 ^ i);
  bios.loaded = true;
  bus->bios = &bios;
  EXPECT_EQ(runtime_break() & 0xFF, 0);  // the first check reads the settings
  ASSERT_EQ(g_runtime_break_any, 0u);
  struct Row { const char* name; uint32_t pc; uint32_t cpsr; bool halted; int result; uint32_t record; };
  const Row rows[] = {
      {"arm", 0x128u, 0x1Fu, false, 0, 0x80000128u},
      {"thumb", 0x132u, 0x3Fu, false, 0, 0x80000133u},
      {"halted", 0x128u, 0x1Fu, true, 1, 0x80000128u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bus->bios_latch_fetch = 0;
    bus->io.halted = r.halted;
    if (r.halted) g_runtime_break_any = 1;  // as the halt request raises it
    g_cpu.R[15] = r.pc;
    g_cpu.cpsr = r.cpsr;
    EXPECT_EQ(runtime_translated_should_yield(), r.result);
    EXPECT_EQ(bus->bios_latch_fetch, r.record);
  }
  bus->io.halted = false;
  g_cpu.R[15] = 0x08000100u;
  g_cpu.cpsr = 0x1F;
  EXPECT_EQ(runtime_translated_should_yield(), 0);  // outside the BIOS the record stands
  EXPECT_EQ(bus->bios_latch_fetch, 0x80000128u);
  bus->bios_readable = false;
  EXPECT_EQ(bus->read32(0x0), 0x83828180u);  // the BIOS word at 0x130
  bus->bios = nullptr;
}

TEST_F(GbaMachine, WaitControlWritesChangeTheLiveTables) {
  EXPECT_EQ(runtime_mem_cycles(0x08000000u, 2, 0), 5u);
  bus_write_u16(0x04000204u, 0x4014);  // WS0: first access 3, second access 1; prefetch on
  EXPECT_EQ(g_runtime_waits.prefetch_enabled, 1u);
  EXPECT_EQ(g_runtime_waits.n16[8], 3);
  EXPECT_EQ(g_runtime_waits.s16[8], 1);
  EXPECT_EQ(runtime_mem_cycles(0x08000000u, 2, 0), 4u);
}

TEST_F(GbaMachine, DevicesFollowTheClock) {
  run(1232 / 4, 4);  // one line
  EXPECT_EQ(bus_read_u16(0x04000006u), 1u);  // VCOUNT, caught up before the read
  run(159 * 1232 / 4, 4);
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
  EXPECT_EQ(bus_read_u16(0x04000006u), 160u);
}

TEST_F(GbaMachine, VblankInterruptReachesTheBiosVector) {
  bus_write_u16(0x04000004u, 0x0008);  // DISPSTAT vblank IRQ enable
  bus_write_u16(0x04000200u, 0x0001);  // IE
  bus_write_u16(0x04000208u, 0x0001);  // IME
  run(2 * 280896 / 4, 4);
  EXPECT_EQ(g_vblank_irqs, 2);
  EXPECT_EQ(g_runtime_irq_depth, 0u);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  EXPECT_EQ(g_cpu.R[15], 0x08000100u);
  EXPECT_EQ(bus_read_u16(0x04000202u) & 1u, 0u);
}

TEST_F(GbaMachine, HaltRequestStopsTranslatedCodeUntilAnInterrupt) {
  bus_write_u16(0x04000004u, 0x0008);
  bus_write_u16(0x04000200u, 0x0001);
  bus_write_u16(0x04000208u, 0x0001);
  bus_write_u8(0x04000301u, 0);
  EXPECT_EQ(runtime_break() & 0xFF, 1);
  // The run loop skips time while halted; the vblank interrupt wakes the CPU.
  for (int i = 0; bus->io.halted && i < 2 * 280896 / 64; ++i) runtime_tick(64);
  ASSERT_FALSE(bus->io.halted) << "still halted after two frames";
  ASSERT_LT(g_irq_entries, kIrqEntryBound) << "the handler's acknowledge left IF set";
  EXPECT_EQ(g_vblank_irqs, 1);
  IrqLogEntry log[1];
  ASSERT_EQ(runtime_irq_log_copy(log, 1), 1u);
  EXPECT_EQ(log[0].from_halt, 1u);
}

}  // namespace

namespace {

TEST_F(GbaMachine, AccessCostsAgreeWithTheBus) {
  bus_write_u16(0x04000204u, 0x45B7);  // every wait field non-default
  for (uint32_t addr : {0x00000000u, 0x02000000u, 0x03000000u, 0x05000000u, 0x06000000u, 0x08000000u,
                        0x0A000000u, 0x0C000000u, 0x0E000000u, 0x0F000000u, 0x10000000u}) {
    for (uint8_t size : {1, 2, 4}) {
      for (bool seq : {false, true}) {
        EXPECT_EQ(runtime_mem_cycles(addr, size, seq), bus->access_cycles(addr, size, seq))
            << std::hex << addr << " size " << int(size) << " seq " << seq;
      }
    }
  }
}

// An access watch that records the writes it sees and swallows them.
struct SwallowingWatch : gba::BusAccessWatch {
  int writes = 0;
  uint32_t kind = 0, offset = 0, width = 0, value = 0;
  bool on_write(uint32_t k, uint32_t off, uint32_t, uint32_t w, uint32_t, uint32_t v) override {
    ++writes;
    kind = k;
    offset = off;
    width = w;
    value = v;
    return true;
  }
};

// A store of translated code into palette RAM or VRAM leaves what the same store through the bus
// leaves on a bus of its own: the bytes, the palette count, every VRAM block's count, and nothing
// more on the runtime's side than one bus access (no cycles; the settle flag stands). The stores that lie inside
// the memories are made without the bus; a store the bus drops (VRAM past 96 KB), wraps (the
// palette's last byte) or shows an access watch is not, and the same holds for it.
TEST_F(GbaMachine, VideoStoresThroughTheEntryEqualTheBus) {
  struct Case {
    const char* what;
    uint32_t width;
    uint32_t addr;
    uint32_t value;
    bool watched;
    int32_t offset;             // of the first byte written (-1: nothing lands)
    bool vram;                  // the memory at `offset`
    int32_t first_block, last_block;  // VRAM blocks counted (-1: none)
  };
  const Case cases[] = {
      {"VRAM halfword", 2, 0x0600BC5Eu, 0x801Fu, false, 0xBC5E, true, 94, 94},
      {"VRAM word", 2 * 2, 0x0600BC5Cu, 0x12345678u, false, 0xBC5C, true, 94, 94},
      {"VRAM word across two blocks", 4, 0x060001FEu, 0xA1B2C3D4u, false, 0x1FE, true, 0, 1},
      {"VRAM halfword at its mirror", 2, 0x0602BC5Eu, 0x7C00u, false, 0xBC5E, true, 94, 94},
      {"VRAM last word", 4, 0x06017FFCu, 0xCAFEF00Du, false, 0x17FFC, true, 191, 191},
      {"VRAM halfword past 96 KB", 2, 0x06018000u, 0x1234u, false, -1, true, -1, -1},
      {"VRAM byte", 1, 0x0600BC5Fu, 0x99u, false, 0xBC5F, true, 94, 94},
      {"palette halfword", 2, 0x05000202u, 0x7C00u, false, 0x202, false, -1, -1},
      {"palette word at a mirror", 4, 0x050007FCu, 0x03E0001Fu, false, 0x3FC, false, -1, -1},
      {"palette halfword wrapping at its end", 2, 0x050003FFu, 0xBEEFu, false, 0x3FF, false, -1, -1},
      {"watched VRAM halfword", 2, 0x0600BC5Eu, 0x801Fu, true, -1, true, -1, -1},
      {"watched palette word", 4, 0x05000200u, 0x7C007C00u, true, -1, false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The memories (OAM too, which follows VRAM) patterned so that a store in the wrong place shows.
    gba::GbaBus ref;
    for (uint32_t i = 0; i < gba::GbaBus::kVramSize; ++i) bus->vram[i] = ref.vram[i] = uint8_t(i * 7 + 1);
    for (uint32_t i = 0; i < gba::GbaBus::kPaletteSize; ++i) bus->palette[i] = ref.palette[i] = uint8_t(i * 5 + 3);
    for (uint32_t i = 0; i < gba::GbaBus::kOamSize; ++i) bus->oam[i] = ref.oam[i] = uint8_t(i * 3 + 2);
    SwallowingWatch watch, ref_watch;
    bus->access_watch = c.watched ? &watch : nullptr;
    ref.access_watch = c.watched ? &ref_watch : nullptr;
    const std::vector<uint64_t> blocks0(bus->vram_writes, bus->vram_writes + gba::GbaBus::kVramBlocks);
    const std::vector<uint64_t> ref_blocks0(ref.vram_writes, ref.vram_writes + gba::GbaBus::kVramBlocks);
    const uint64_t palette0 = *bus->palette_writes, ref_palette0 = *ref.palette_writes;
    const uint64_t clock0 = g_runtime_clock, pending0 = g_runtime_pending_cycles;
    const uint64_t activity0 = g_runtime_bus_activity;
    g_runtime_tick_attention = 0;  // nothing waits: a store that needs no settle leaves it so

    if (c.width == 1) {
      bus_write_u8_slow(c.addr, c.value);
      ref.write8(c.addr, uint8_t(c.value));
    } else if (c.width == 2) {
      bus_write_u16_slow(c.addr, c.value);
      ref.write16(c.addr, uint16_t(c.value));
    } else {
      bus_write_u32_slow(c.addr, c.value);
      ref.write32(c.addr, c.value);
    }
    bus->access_watch = nullptr;

    EXPECT_EQ(std::memcmp(bus->vram, ref.vram, gba::GbaBus::kVramSize), 0);
    EXPECT_EQ(std::memcmp(bus->palette, ref.palette, gba::GbaBus::kPaletteSize), 0);
    EXPECT_EQ(std::memcmp(bus->oam, ref.oam, gba::GbaBus::kOamSize), 0);
    std::vector<uint64_t> grew(gba::GbaBus::kVramBlocks), ref_grew(gba::GbaBus::kVramBlocks);
    for (uint32_t b = 0; b < gba::GbaBus::kVramBlocks; ++b) {
      grew[b] = bus->vram_writes[b] - blocks0[b];
      ref_grew[b] = ref.vram_writes[b] - ref_blocks0[b];
    }
    EXPECT_EQ(grew, ref_grew);
    EXPECT_EQ(*bus->palette_writes - palette0, *ref.palette_writes - ref_palette0);
    EXPECT_EQ(watch.writes, ref_watch.writes);
    EXPECT_EQ(watch.kind, ref_watch.kind);
    EXPECT_EQ(watch.offset, ref_watch.offset);
    EXPECT_EQ(watch.value, ref_watch.value);
    EXPECT_EQ(g_runtime_clock, clock0);
    EXPECT_EQ(g_runtime_pending_cycles, pending0);
    EXPECT_EQ(g_runtime_bus_activity, activity0 + 1);
    // A watch may change anything, so its store settles again.
    if (!c.watched) EXPECT_EQ(g_runtime_tick_attention, 0u);

    // What the store is, from the memory map (the reference bus must agree with it too).
    std::vector<uint64_t> expected(gba::GbaBus::kVramBlocks, 0);
    if (c.first_block >= 0) {
      ++expected[uint32_t(c.first_block)];
      ++expected[uint32_t(c.last_block)];
    }
    EXPECT_EQ(grew, expected);
    EXPECT_EQ(*bus->palette_writes - palette0, uint64_t{c.offset >= 0 && !c.vram});
    EXPECT_EQ(watch.writes, c.watched ? 1 : 0);
    if (c.watched) {
      EXPECT_EQ(watch.kind, c.vram ? uint32_t{gba::BusAccessWatch::kVram} : uint32_t{gba::BusAccessWatch::kPalette});
      EXPECT_EQ(watch.offset, c.addr & (c.vram ? 0x1FFFFu : 0x3FFu));
      EXPECT_EQ(watch.value, c.value);
    }
    if (c.offset >= 0) {
      const uint8_t* mem = c.vram ? bus->vram : bus->palette;
      const uint32_t size = c.vram ? gba::GbaBus::kVramSize : gba::GbaBus::kPaletteSize;
      for (uint32_t i = 0; i < c.width; ++i) {
        EXPECT_EQ(mem[(uint32_t(c.offset) + i) % size], uint8_t(c.value >> (8 * i))) << "byte " << i;
      }
    }
  }
}

}  // namespace

namespace {

// A region record as native-region code leaves it, opened at the current clock.
RuntimeNativeRegion finished_region(gba::GbaBus* bus) {
  RuntimeNativeRegion r{};
  for (uint32_t i = 0; i < 16; ++i) r.r[i] = 0x100u + i;
  r.r[15] = 0x08000230u;
  r.cpsr = 0x6000003Fu;  // System, Thumb, Z and C
  r.waits = g_runtime_waits;
  r.waits.n16[8] = 7;
  r.cycles = 20;
  r.bus_activity = 3;
  r.budget = 32;
  r.instructions = 6;
  r.last_pc = 0x0800022Eu;
  r.context_valid = 1;
  r.bus = bus;
  r.clock = g_runtime_clock;
  return r;
}

// The work-RAM copy guards read the arrays directly; every answer must be the bus's code view's:
// mirrors, the last bytes of each array, ranges that wrap (the view's copy), other regions.
TEST_F(GbaMachine, RamCodeGuardsAgreeWithTheBusCodeView) {
  for (uint32_t i = 0; i < 0x40000u; ++i) bus->ewram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  for (uint32_t i = 0; i < 0x8000u; ++i) bus->iwram[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
  ASSERT_EQ(g_runtime_code_iwram, bus->iwram);  // the shortcut is on for the handheld
  ASSERT_EQ(g_runtime_code_ewram, bus->ewram);
  const uint32_t addresses[] = {0x03000000u, 0x03000102u, 0x03007FFCu, 0x03007FFEu, 0x03FF8000u,
                                0x03FFFFFEu, 0x02000000u, 0x0203FFFCu, 0x0203FFFEu, 0x02FC0000u,
                                0x02FFFFFEu, 0x01000000u, 0x05000000u, 0x08000000u};
  for (uint32_t addr : addresses) {
    for (uint32_t size : {2u, 4u}) {
      const uint8_t* view = bus->code_bytes(addr, size);
      uint32_t live = 0;
      for (uint32_t i = 0; view && i < size; ++i) live |= uint32_t{view[i]} << (8 * i);
      EXPECT_EQ(runtime_native_ram_instruction_matches(addr, live, size), view != nullptr)
          << std::hex << addr << " " << size;
      EXPECT_EQ(runtime_ram_instruction_matches_inline(addr, live, size, 0xFFFFFFFFu), view != nullptr)
          << std::hex << addr << " " << size;
      EXPECT_FALSE(runtime_ram_instruction_matches_inline(addr, live ^ 0x100u, size, 0xFFFFFFFFu));
      EXPECT_FALSE(runtime_native_ram_instruction_matches(addr, live ^ 0x100u, size)) << std::hex << addr;
      EXPECT_EQ(runtime_native_ram_instruction_matches_masked(addr, live ^ 0x0FFFu, size, 0xFFFFF000u),
                view != nullptr)
          << std::hex << addr << " " << size;
      if (size == 4 && view) {
        EXPECT_EQ(runtime_arm_immediate_inline(addr), runtime_native_arm_immediate(addr)) << std::hex << addr;
      }
    }
  }
}

// A code copy checked once is found again without a compare while nothing writes its pages; a
// write through any path that touches the copy (translated code's inline store, the bus, a DMA,
// a state load) makes the next lookup compare again. Host code that pokes the arrays directly is
// covered by the dispatch entry from outside translated code.
int g_copy_entries = 0;
void copy_entry() { ++g_copy_entries; }
const uint8_t kCopy[8] = {0x01, 0x30, 0x02, 0x30, 0x03, 0x30, 0x70, 0x47};  // adds; bx lr
const CodeCopyRoutine kCopyRoutines[] = {{kCopy, 8, 1, copy_entry, nullptr, nullptr}};
const CodeCopyIndexEntry kCopyIndex[] = {
    {(0x3001ull << 1) | 1, 0, 0}, {(0x3002ull << 1) | 1, 0, 2}, {(0x3003ull << 1) | 1, 0, 4},
    {(0x4770ull << 1) | 1, 0, 6}};

TEST_F(GbaMachine, CheckedCodeCopyStandsUntilAWriteTouchesItsPages) {
  bus->io.dma_bus = bus.get();
  runtime_register_code_copies(kCopyRoutines, 1, kCopyIndex, 4);
  ASSERT_EQ(g_runtime_code_tracking, 1u);
  for (uint32_t i = 0; i < 8; i += 2) bus_write_u16(0x03000100u + i, kCopy[i] | (kCopy[i + 1] << 8));
  const uint32_t pc = 0x03000102u;
  uint32_t base = 0;
  ASSERT_NE(runtime_code_copy_lookup(pc, 1, &base), nullptr);
  EXPECT_EQ(base, 0x03000100u);
  // Pins the fast path: a poke the machine cannot see is not noticed until something counts.
  bus->iwram[0x104] = 0x04;
  EXPECT_NE(runtime_code_copy_lookup(pc, 1, &base), nullptr);
  bus->iwram[0x104] = 0x03;
  // Writes elsewhere (another page, other regions) leave the check standing.
  bus_write_u32(0x03000200u, 0x12345678u);
  bus_write_u8(0x030001F0u, 1);  // a page of its own, though near
  bus_write_u32(0x02000100u, 0x12345678u);
  bus->write32(0x03007000u, 1);
  bus->iwram[0x104] = 0x04;
  EXPECT_NE(runtime_code_copy_lookup(pc, 1, &base), nullptr);
  bus->iwram[0x104] = 0x03;

  struct Case {
    const char* what;
    void (*write)(gba::GbaBus& b);
  };
  const Case cases[] = {
      {"inline store into the copy", [](gba::GbaBus&) { bus_write_u16(0x03000104u, 0x3004u); }},
      {"store from the page before into it", [](gba::GbaBus&) { bus_write_u32(0x030000FEu, 0); }},
      {"word store just before it", [](gba::GbaBus& b) {
         bus_write_u32(0x030000FCu, 0);
         b.iwram[0x104] = 0x04;
       }},
      {"store in the same page", [](gba::GbaBus& b) {
         bus_write_u8(0x0300010Cu, 1);
         b.iwram[0x104] = 0x04;
       }},
      {"bus write", [](gba::GbaBus& b) { b.write16(0x03000104u, 0x3004u); }},
      {"dma", [](gba::GbaBus& b) {
         b.iwram[0x7000] = 0x04;
         b.iwram[0x7001] = 0x30;
         bus_write_u32(0x040000D4u, 0x03007000u);  // DMA3 source
         bus_write_u32(0x040000D8u, 0x03000104u);  // destination
         bus_write_u32(0x040000DCu, 0x80000001u);  // one halfword, now
       }},
      {"state load", [](gba::GbaBus& b) {
         b.iwram[0x104] = 0x04;
         b.note_ram_rewritten();
       }},
      {"host code between dispatches", [](gba::GbaBus& b) {
         b.iwram[0x104] = 0x04;
         g_runtime_redirect = 1;  // an entry from outside translated code that runs nothing
         g_runtime_redirect_pc = g_cpu.R[15];
         runtime_dispatch(0x08000000u);
         g_runtime_redirect = 0;
       }},
  };
  for (const Case& c : cases) {
    std::memcpy(&bus->iwram[0x100], kCopy, 8);
    runtime_dispatch_clear_caches();
    ASSERT_NE(runtime_code_copy_lookup(pc, 1, &base), nullptr) << c.what;
    c.write(*bus);
    EXPECT_EQ(runtime_code_copy_lookup(pc, 1, &base), nullptr) << c.what;
  }
  runtime_register_code_copies(nullptr, 0, nullptr, 0);
}

// The countdown refreshed from what the last catch-up knew equals a fresh query of the devices,
// with timers, sound and the picture unit all running and charges of many sizes.
TEST_F(GbaMachine, KnownDeviceDeadlineEqualsTheQuery) {
  bus_write_u16(0x04000100u, 0xFF00u);  // timer 0: reload 0xFF00, every cycle
  bus_write_u16(0x04000102u, 0x0080u);
  bus_write_u16(0x04000104u, 0xF000u);  // timer 1: prescaler 64
  bus_write_u16(0x04000106u, 0x0081u);
  bus_write_u16(0x04000084u, 0x0080u);  // sound on
  uint32_t sizes = 12345;
  for (int i = 0; i < 20000; ++i) {
    sizes = sizes * 1103515245u + 12345u;
    runtime_tick(1 + (sizes >> 16) % 97);
    if (i % 7 == 0) {
      runtime_catch_up();
      ASSERT_EQ(static_cast<uint64_t>(g_runtime_next_event_countdown),
                std::max<uint32_t>(1, vantor::runtime_machine()->devices_cycles_to_next()))
          << i;
    }
  }
}

TEST_F(GbaMachine, NativeRegionSettlementAdoptsTheRegionAndChargesItsCycles) {
  run(1, 1);
  ASSERT_GT(g_runtime_next_event_countdown, 20);
  RuntimeNativeRegion r = finished_region(bus.get());
  const uint64_t clock = g_runtime_clock;
  const uint64_t activity = g_runtime_bus_activity;
  bus->bios_readable = true;
  runtime_native_region_settle(&r);
  EXPECT_EQ(g_cpu.R[3], 0x103u);
  EXPECT_EQ(g_cpu.R[15], 0x08000230u);
  EXPECT_EQ(g_cpu.cpsr, 0x6000003Fu);
  EXPECT_EQ(g_runtime_waits.n16[8], 7);
  EXPECT_EQ(g_runtime_bus_activity, activity + 3);
  EXPECT_EQ(g_runtime_clock, clock + 20);
  EXPECT_EQ(bus->open_bus_pc, 0x0800022Eu);
  EXPECT_FALSE(bus->bios_readable);
  EXPECT_TRUE(bus->open_bus_thumb);
  EXPECT_EQ(r.bus, nullptr);  // a record settles once
}

TEST_F(GbaMachine, NativeRegionThatDoesNotMatchAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  run(1, 1);
  struct Case {
    const char* what;
    void (*spoil)(RuntimeNativeRegion&);
  };
  const Case cases[] = {
      {"settled already", [](RuntimeNativeRegion& r) { r.bus = nullptr; }},
      {"other bus", [](RuntimeNativeRegion& r) { r.bus = reinterpret_cast<gba::GbaBus*>(&r); }},
      {"clock moved", [](RuntimeNativeRegion& r) { r.clock -= 1; }},
      {"over budget", [](RuntimeNativeRegion& r) { r.cycles = r.budget + 1; }},
      {"crosses an event", [](RuntimeNativeRegion& r) {
         r.budget = 0xFFFFFFFFu;
         r.cycles = static_cast<uint32_t>(g_runtime_next_event_countdown);
       }},
  };
  for (const Case& c : cases) {
    RuntimeNativeRegion r = finished_region(bus.get());
    c.spoil(r);
    EXPECT_DEATH(runtime_native_region_settle(&r), "invalid native-region settlement") << c.what;
  }
  EXPECT_DEATH(runtime_native_region_settle(nullptr), "invalid native-region settlement");
}

}  // namespace

namespace {

// The countdown to the next device event is carried between catch-ups (the devices are asked once
// per event, not once per slice, and the answer after the last event is kept for the countdown):
// after every charge it must equal what the devices answer when asked afresh, minus the cycles
// charged since they were stepped. Timers on every prescaler and as a cascade, a serial transfer,
// the sound unit's ticks and the picture unit's line events all cross the charges here, and the
// guest rewrites the timers and starts transfers in between.
TEST_F(GbaMachine, CarriedCountdownIsWhatTheDevicesAnswer) {
  struct Case {
    const char* name;
    uint16_t control[4];
    uint16_t reload[4];
    uint32_t max_charge;
  };
  const Case cases[] = {
      {"one fast timer", {0x00C0, 0, 0, 0}, {0xFF80, 0, 0, 0}, 40},
      {"every prescaler", {0x0080, 0x0081, 0x0082, 0x0083}, {0xFFF0, 0xFFF8, 0xFFFE, 0xFFFF}, 300},
      {"cascade behind a prescaled timer", {0x0080, 0x0084, 0x00C4, 0}, {0xFFE0, 0xFFFE, 0xFFFF, 0}, 120},
      {"no timers", {0, 0, 0, 0}, {0, 0, 0, 0}, 900},
  };
  vantor::RuntimeMachine* machine = vantor::runtime_machine();
  ASSERT_NE(machine, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t seed = 12345;
    auto next_random = [&] {
      seed = seed * 1103515245u + 12345u;
      return seed >> 8;
    };
    for (uint32_t t = 0; t < 4; ++t) {
      bus_write_u16(0x04000100u + 4 * t, c.reload[t]);
      bus_write_u16(0x04000102u + 4 * t, c.control[t]);
    }
    bus_write_u16(0x04000084u, 0x0080);  // sound on
    for (int step = 0; step < 3000; ++step) {
      runtime_tick(1 + next_random() % c.max_charge);
      const uint32_t r = next_random() % 64;
      if (r == 0) {
        const uint32_t t = next_random() % 4;
        bus_write_u16(0x04000102u + 4 * t, static_cast<uint16_t>(c.control[t] ^ (next_random() % 4)));
      } else if (r == 1) {
        bus_write_u16(0x04000128u, static_cast<uint16_t>(0x4081 | ((next_random() % 2) << 12)));
      }
      const int64_t countdown = g_runtime_next_event_countdown;
      if (countdown <= 0) continue;  // the next charge settles first
      ASSERT_EQ(int64_t{machine->devices_cycles_to_next()}, countdown + int64_t(g_runtime_pending_cycles))
          << "step " << step << " clock " << g_runtime_clock;
    }
  }
}

}  // namespace

namespace {

// The sound unit's ticks are no device events, so between events it may stand up to a line behind
// the guest clock. Every reader outside the guest's register accesses runs it up to the clock
// first (runtime_sound_catch_up): the drained frames there equal those of a machine whose devices
// were brought up to the clock after every charge (ticks as events and more). A state saved after
// a reader is the one saved without it, and once every device is caught up it is the other
// machine's. Timer 0 plays FIFO A, refilled by the guest, with a tone channel alongside.
TEST_F(GbaMachine, SoundReadersBetweenEventsSeeEveryTickUpToTheClock) {
  struct Reading {
    std::vector<int32_t> frames;
    uint64_t generated;
  };
  struct Case {
    const char* name;
    uint16_t bias;
    uint16_t timer_reload;
    uint32_t max_charge;
  };
  const Case cases[] = {
      {"32768 Hz, FIFO at 16 kHz", 0x0200, 0xFC00, 40},
      {"65536 Hz, FIFO at 32 kHz, long charges", 0x4200, 0xFE00, 300},
      {"262144 Hz, FIFO at 64 kHz", 0xC200, 0xFF00, 90},
  };
  enum Mode { kEveryCharge, kReaders, kReadersNoLastReader };
  struct Outcome {
    std::vector<Reading> readings;
    std::vector<uint8_t> saved;       // after the settle before a save
    std::vector<uint8_t> caught_up;   // after a catch-up of every device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto play = [&](Mode mode, Outcome& out) {
      TearDown();
      SetUp();
      bus_write_u16(0x04000084u, 0x0080);  // sound on
      bus_write_u16(0x04000088u, c.bias);
      bus_write_u16(0x04000080u, 0x1177);  // tone 1 on both sides
      bus_write_u16(0x04000082u, 0x0B0E);  // FIFO A on both sides, timer 0, full volume
      bus_write_u16(0x04000062u, 0xF080);
      bus_write_u16(0x04000064u, 0x8650);
      bus_write_u16(0x04000100u, c.timer_reload);
      bus_write_u16(0x04000102u, 0x0080);
      uint32_t seed = 4242;
      auto next_random = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
      };
      for (int step = 0; step < 40000; ++step) {
        runtime_tick(1 + next_random() % c.max_charge);
        if (mode == kEveryCharge) runtime_catch_up();
        const uint32_t r = next_random() % 256;
        if (r < 6) {
          bus_write_u32(0x040000A0u, next_random() * 2654435761u);
        } else if (r == 6) {
          runtime_sound_catch_up();
          Reading reading;
          reading.frames.resize(gba::GbaApu::kRingSize);
          uint32_t rate = 0;
          reading.frames.resize(bus->apu.drain_frames(reading.frames.data(), reading.frames.size(), &rate));
          reading.generated = bus->apu.samples_generated;
          out.readings.push_back(std::move(reading));
        }
      }
      if (mode != kReadersNoLastReader) runtime_sound_catch_up();
      runtime_settle_sound_for_state();
      if (bus->apu.lead() != 0) EXPECT_FALSE(bus->apu.lead_past_tick_end());
      bus->apu.save_state(out.saved);
      runtime_catch_up();
      EXPECT_EQ(bus->apu.lead(), 0u);
      bus->apu.save_state(out.caught_up);
    };
    Outcome events, readers, no_last;
    play(kEveryCharge, events);
    play(kReaders, readers);
    play(kReadersNoLastReader, no_last);
    ASSERT_EQ(events.readings.size(), readers.readings.size());
    ASSERT_GT(events.readings.size(), 20u);
    for (size_t i = 0; i < events.readings.size(); ++i) {
      ASSERT_EQ(events.readings[i].generated, readers.readings[i].generated) << "reading " << i;
      ASSERT_EQ(events.readings[i].frames, readers.readings[i].frames) << "reading " << i;
    }
    EXPECT_EQ(readers.saved, no_last.saved);
    EXPECT_EQ(readers.caught_up, events.caught_up);
    EXPECT_EQ(no_last.caught_up, events.caught_up);
  }
}

}  // namespace

namespace {

// The halted loop's charges made together (runtime_run_halted_events) leave every device, the
// clock, the countdown and the counters exactly where one charge per device event leaves them:
// sound FIFOs fed by DMA on a timer, H-blank DMA, interrupts that wake the CPU or are only flagged,
// a halt ended without IME, the host pump's counter crossing, the frame limit of a halted step.
TEST_F(GbaMachine, HaltedEventsChargedTogetherEqualOneChargePerEvent) {
  struct Case {
    const char* name;
    uint16_t dispstat;
    uint16_t ie;
    uint16_t ime;
    bool fifo_dma;      // FIFO A on timer 0, fed by DMA 1
    bool hblank_dma;    // DMA 0 at every H-blank into the palette
    uint16_t timer1;    // timer 1 control (0: off), reload 0xC000
    bool pump;          // a host pump hook, its counter near a crossing
    bool timer_dma;     // DMA 3 at every H-blank copies timer 0's count into EWRAM
    uint16_t hblank_units = 8;  // the H-blank DMA's count
    uint16_t timer0 = 0x0080;   // timer 0 control (every cycle; 0: off, 0x0083: once in 2^20 cycles)
  };
  const Case cases[] = {
      {"V-blank wake, FIFO DMA", 0x0008, 0x0001, 1, true, false, 0, false, false},
      {"H-blank and V-count flags, V-blank wake, H-blank DMA", 0x5038, 0x0001, 1, false, true, 0, false, false},
      {"timer 1 interrupt wake with FIFO DMA", 0x0000, 0x0010, 1, true, false, 0x00C1, false, false},
      {"halt ended without IME", 0x0008, 0x0001, 0, true, true, 0, false, false},
      {"host pump crossing, H-blank wake", 0x0010, 0x0002, 1, true, false, 0x0082, true, false},
      {"nothing wakes: frame-long halted steps", 0x0000, 0x0000, 1, true, true, 0x0081, false, false},
      {"V-count wake, quiet line ends around it", 0x0020, 0x0004, 1, true, false, 0, false, false},
      {"H-blank DMA and a busy timer 1", 0x0008, 0x0001, 1, false, true, 0x00C0, false, false},
      {"H-blank DMA reads the timers, V-blank wake", 0x0008, 0x0001, 1, true, false, 0x0081, false, true},
      // Each H-blank's stall runs past the line end, where the V-count interrupt is raised.
      {"V-count wake inside an H-blank DMA's stall", 0x0020, 0x0004, 1, true, true, 0, false, false, 400},
      // Drawn lines one after another with no timer event near.
      {"no timer: V-blank wake", 0x0008, 0x0001, 1, false, false, 0, false, false, 8, 0},
      {"no timer: V-count wake inside the drawn lines", 0x0020, 0x0004, 1, false, false, 0, false, false, 8, 0},
      {"slow timer: H-blank wake", 0x0010, 0x0002, 1, false, false, 0, false, false, 8, 0x0083},
      {"no timer: host pump crossing, V-blank wake", 0x0008, 0x0001, 1, false, false, 0, true, false, 8, 0},
      {"no timer: H-blank DMA, V-blank wake", 0x0008, 0x0001, 1, false, true, 0, false, false, 8, 0},
      {"slow timer: nothing wakes", 0x0000, 0x0000, 1, false, false, 0, false, false, 8, 0x0083},
  };
  struct Outcome {
    std::vector<uint64_t> counters;
    std::vector<uint8_t> io, apu, ppu_state, ewram, drawn;
    uint64_t charged_together = 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto play = [&](bool together, Outcome& out) {
      TearDown();
      SetUp();
      if (c.pump) {
        set_host_pump_hook([] {});
        g_host_pump_ticks = 0x3FFFu - 40;
      }
      start_fifo_a_on_timer0();
      if (c.timer0 != 0x0080) bus_write_u16(0x04000102u, c.timer0);
      bus_write_u16(0x05000000u, 0x2A5F);  // a backdrop that a drawn line shows
      if (c.fifo_dma) {
        bus_write_u32(0x040000BCu, 0x02000000u);
        bus_write_u32(0x040000C0u, 0x040000A0u);
        bus_write_u16(0x040000C6u, 0xB600);  // enable, FIFO timing, repeat, words
      }
      if (c.hblank_dma) {
        bus_write_u32(0x040000B0u, 0x02000040u);
        bus_write_u32(0x040000B4u, 0x05000000u);
        bus_write_u16(0x040000B8u, c.hblank_units);
        bus_write_u16(0x040000BAu, 0xA200);  // enable, H-blank timing, repeat, halfwords
      }
      if (c.timer1) {
        bus_write_u16(0x04000104u, 0xC000);
        bus_write_u16(0x04000106u, c.timer1);
      }
      if (c.timer_dma) {
        // Timer 0's count (a fixed source) into a growing EWRAM trace: the repeat keeps the
        // destination moving.
        bus_write_u32(0x040000D4u, 0x04000100u);
        bus_write_u32(0x040000D8u, 0x02001000u);
        bus_write_u16(0x040000DCu, 1);
        bus_write_u16(0x040000DEu, 0xA300);  // enable, H-blank timing, repeat, fixed source, halfwords
      }
      bus_write_u16(0x04000004u, static_cast<uint16_t>(c.dispstat | (100u << 8)));
      bus_write_u16(0x04000200u, c.ie);
      bus_write_u16(0x04000208u, c.ime);
      uint32_t seed = 99;
      for (int round = 0; round < 24; ++round) {
        seed = seed * 1103515245u + 12345u;
        for (uint32_t i = 0; i < 1 + (seed >> 20) % 200; ++i) runtime_tick(1 + (seed >> 8) % 7);
        bus_write_u8(0x04000301u, 0);  // halt
        // The halted loop of the run driver, with or without the charges made together.
        uint32_t remaining = gba::GbaPpu::kCyclesPerFrame;
        do {
          if (together) {
            const uint32_t whole = runtime_run_halted_events(remaining);
            if (whole != 0) {
              remaining -= whole;
              out.charged_together += whole;
              continue;
            }
          }
          uint32_t n = std::min(ppu->cycles_to_next_event(), bus->io.cycles_to_timer_event());
          if (n == 0 || n == 0xFFFFFFFFu) n = 1;
          n = std::min(n, remaining);
          runtime_tick(n);
          remaining -= n;
        } while (bus->io.halted && remaining != 0);
        out.counters.insert(out.counters.end(),
                            {g_runtime_clock, g_runtime_pending_cycles,
                             static_cast<uint64_t>(g_runtime_next_event_countdown), g_runtime_bus_activity,
                             g_host_pump_ticks, g_runtime_vblank_starts, g_runtime_irq_from_halt,
                             static_cast<uint64_t>(g_vblank_irqs), bus->io.if_flags(), bus->io.halted,
                             remaining, ppu->line, ppu->dot, ppu->frame_count, bus->apu.samples_generated,
                             bus->io.dma_transfers[0], bus->io.dma_transfers[1]});
        if (!c.ime) bus_write_u16(0x04000202u, bus->io.if_flags());  // acknowledged by hand
      }
      bus->io.save_state(out.io);
      bus->apu.save_state(out.apu);
      ppu->save_state(out.ppu_state);
      out.ewram.assign(bus->ewram, bus->ewram + 0x40000);
      out.drawn = ppu->framebuffer;
    };
    Outcome one_by_one, together;
    play(false, one_by_one);
    play(true, together);
    ASSERT_EQ(one_by_one.counters.size(), together.counters.size());
    for (size_t i = 0; i < one_by_one.counters.size(); ++i)
      ASSERT_EQ(one_by_one.counters[i], together.counters[i]) << "round " << i / 17 << " counter " << i % 17;
    EXPECT_EQ(one_by_one.io, together.io);
    EXPECT_EQ(one_by_one.apu, together.apu);
    EXPECT_EQ(one_by_one.ppu_state, together.ppu_state);
    EXPECT_TRUE(one_by_one.ewram == together.ewram);
    EXPECT_TRUE(one_by_one.drawn == together.drawn) << "the lines drawn differ";
    EXPECT_GT(together.charged_together, 10000u);
  }
}

}  // namespace

namespace {

// The halted steps over a drawn line's or an undrawn line's events stop at the bounds they are
// given and settle each event. From an H-blank, with no timer running and nothing to end the halt,
// the events are the line's end 224 cycles on and the next line's H-blank 1232 cycles on, and so
// on: the run ends at the last of them within both the cycles and the count of events allowed,
// and a V-count interrupt enabled in DISPSTAT (not in IE) is flagged at its line on the way. A
// timer started there that overflows every 616 cycles with nothing to raise adds an event at 616
// cycles into each line (the one at 1232 falls on the H-blank).
TEST_F(GbaMachine, HaltedLinesStopAtTheirBoundsAndSettleEachEvent) {
  struct Case {
    const char* name;
    uint32_t line;       // the H-blank the run starts at
    uint16_t dispstat;
    uint32_t max_cycles, max_steps;
    uint32_t run, steps;  // expected
    uint16_t if_flags;
    bool timer = false;  // the timer every 616 cycles
  };
  const uint16_t vcount_at = 0x0020;
  const Case cases[] = {
      {"drawn: cycles end on an H-blank", 10, 0, 5 * 1232, 1000, 5 * 1232, 10, 0},
      {"drawn: cycles end one short of an H-blank", 10, 0, 5 * 1232 - 1, 1000, 4 * 1232 + 224, 9, 0},
      {"drawn: cycles end one past an H-blank", 10, 0, 5 * 1232 + 1, 1000, 5 * 1232, 10, 0},
      {"drawn: an odd count of events", 10, 0, 1000000, 7, 3 * 1232 + 224, 7, 0},
      {"drawn: an even count of events", 10, 0, 1000000, 8, 4 * 1232, 8, 0},
      {"drawn: the V-count line inside", 10, vcount_at | (13u << 8), 5 * 1232, 1000, 5 * 1232, 10, 0x0004},
      {"undrawn: cycles end one short of an H-blank", 170, 0, 5 * 1232 - 1, 1000, 4 * 1232 + 224, 9, 0},
      {"undrawn: cycles end one past an H-blank", 170, 0, 5 * 1232 + 1, 1000, 5 * 1232, 10, 0},
      {"undrawn: an odd count of events", 170, 0, 1000000, 7, 3 * 1232 + 224, 7, 0},
      {"undrawn: the V-count line inside", 170, vcount_at | (173u << 8), 5 * 1232, 1000, 5 * 1232, 10, 0x0004},
      {"undrawn: the V-count line beyond", 170, vcount_at | (176u << 8), 5 * 1232, 1000, 5 * 1232, 10, 0},
      // Events 224, 616, 1232, 1456, 1848, 2464, 2688, 3080, 3696, ...
      {"drawn, a timer: a count of events ending inside a line", 10, 0, 1000000, 8, 2 * 1232 + 616, 8, 0, true},
      {"drawn, a timer: cycles end short of a line", 10, 0, 3000, 1000, 2 * 1232 + 224, 7, 0, true},
      {"undrawn, a timer: a count of events ending inside a line", 170, 0, 1000000, 8, 2 * 1232 + 616, 8, 0, true},
      {"undrawn, a timer: cycles end short of a line", 170, 0, 3000, 1000, 2 * 1232 + 224, 7, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    runtime_catch_up_cycles(c.line * 1232 + 1008);  // the line's H-blank
    ASSERT_EQ(ppu->line, c.line);
    ASSERT_EQ(ppu->dot, gba::GbaPpu::kHblankDot);
    bus_write_u16(0x04000004u, c.dispstat);
    if (c.timer) {
      bus_write_u16(0x04000100u, static_cast<uint16_t>(0x10000u - 616));
      bus_write_u16(0x04000102u, 0x0080);  // on, every cycle, no interrupt
      ASSERT_EQ(bus->io.cycles_to_timer_event(), 616u);
    }
    bus_write_u16(0x04000202u, bus->io.if_flags());  // flags so far acknowledged
    bus_write_u8(0x04000301u, 0);  // halt
    uint32_t steps = 0;
    const uint32_t run = vantor::runtime_machine()->run_halted(c.max_cycles, c.max_steps, &steps);
    EXPECT_EQ(run, c.run);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(ppu->line, c.line + (c.run + 1008) / 1232);
    EXPECT_EQ(bus->io.if_flags(), c.if_flags);
  }
}

// A settle reached through the attention flag with no event due: what it leaves for each state
// of the stall, the interrupt registers, the CPSR I bit and the halt.
TEST_F(GbaMachine, SettleWithoutADueEventActsOnlyOnWhatWaits) {
  struct Case {
    const char* name;
    uint32_t stall;
    uint16_t ie, iflags, ime;
    bool irq_masked;
    bool halted;
    bool taken;         // the interrupt is taken
    bool still_halted;
    uint64_t clock_after;  // cycles added to the clock (without an interrupt)
  };
  const Case cases[] = {
      {"nothing waits", 0, 0x0001, 0x0000, 1, false, false, false, false, 0},
      {"requested but IME off", 0, 0x0001, 0x0001, 0, false, false, false, false, 0},
      {"takeable", 0, 0x0001, 0x0001, 1, false, false, true, false, 0},
      {"masked by the CPSR", 0, 0x0001, 0x0001, 1, true, false, false, false, 0},
      {"a stall", 12, 0x0001, 0x0000, 1, false, false, false, false, 12},
      {"halted, nothing requested", 0, 0x0001, 0x0002, 1, false, true, false, true, 0},
      {"halted, requested without IME", 0, 0x0001, 0x0001, 0, false, true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    run(10, 4);
    runtime_catch_up();
    ASSERT_GT(g_runtime_next_event_countdown, 100);
    bus->io.set_reg16(0x200, c.ie);
    bus->io.set_reg16(0x202, c.iflags);
    bus->io.regs[0x208] = static_cast<uint8_t>(c.ime);
    if (c.irq_masked) g_cpu.cpsr |= CPSR_I_BIT;
    bus->io.halted = c.halted;
    bus->io.dma_stall_cycles = c.stall;
    const uint64_t clock = g_runtime_clock;
    const uint32_t pc = g_cpu.R[15];
    g_runtime_tick_attention = 1;
    runtime_tick_settle(0);
    if (!c.taken) EXPECT_EQ(g_runtime_clock, clock + c.clock_after);  // the handler charges its own
    EXPECT_EQ(bus->io.dma_stall_cycles, 0u);
    EXPECT_EQ(g_vblank_irqs, c.taken ? 1 : 0);  // the BIOS vector ran and returned
    EXPECT_EQ(g_cpu.R[15], pc);
    EXPECT_EQ(bus->io.halted, c.still_halted);
    EXPECT_EQ(g_runtime_tick_attention, 0u);
  }
}

}  // namespace

namespace {

// An H-blank DMA whose stall outlasts a line starts again inside the catch-up that settles its
// stall, so a settle can end with a new stall waiting and no interrupt ready. The summary the
// translated charge tests must then stay set: the next translated charge takes that stall (the
// clock moves on by it), as the complete charge would.
TEST_F(GbaMachine, StallStartedWhileSettlingAStallIsTakenByTheNextTranslatedCharge) {
  bus->io.dma_bus = bus.get();
  bus_write_u32(0x040000B0u, 0x02000000u);
  bus_write_u32(0x040000B4u, 0x02010000u);
  bus_write_u16(0x040000B8u, 0x0400);  // 1024 halfwords work RAM to work RAM: about 6,000 cycles
  bus_write_u16(0x040000BAu, 0xA200);  // enable, H-blank timing, repeat, halfwords
  ASSERT_EQ(g_runtime_tick_mode & 1u, 1u) << "the inline charge is on";
  int ticks = 0;
  while (bus->io.dma_stall_cycles == 0 && ticks < 100000) {
    runtime_tick(4);
    ++ticks;
  }
  ASSERT_NE(bus->io.dma_stall_cycles, 0u) << "no settle left a stall waiting within " << ticks << " charges";
  EXPECT_EQ(runtime_irq_ready_inline(), 0);
  EXPECT_EQ(g_runtime_tick_attention, 1u);
  const uint32_t stall = bus->io.dma_stall_cycles;
  const uint64_t clock = g_runtime_clock;
  runtime_translated_tick(1);
  EXPECT_GE(g_runtime_clock, clock + 1 + stall) << "the waiting stall was not taken";
}

}  // namespace

namespace {

// One catch-up over many device events leaves every device, the interrupt flags and what DMA
// copied exactly where catch-ups of one event each leave them: H-blank DMA that reads the timers
// or rewrites the sound bias (the unit first plays up to the write) while the timers feed the
// sound FIFOs, interrupts flagged on the way,
// catch-ups short of a line, over lines, over a whole frame.
// A catch-up onto or over one event whose settle only raises interrupts (a line end that starts
// neither the vertical blank nor a frame, an H-blank of a line in the vertical blank), ending short
// of the event after it, leaves what a catch-up to the event and one from there leave: the devices, the
// interrupt flags, and the cycles to the next device event it answers. Timer 0 plays FIFO A, its
// overflows inside the catch-ups.
TEST_F(GbaMachine, CatchUpOverOnePlainEventEqualsTwoEndingAtIt) {
  struct Case {
    const char* name;
    uint32_t line, dot;  // where the catch-up starts
    uint16_t dispstat;   // interrupt enables and V-count setting
    uint16_t raised;     // IF bits the event raises
  };
  const Case cases[] = {
      {"line end into a V-count match", 99, 270, 0x0020 | (100u << 8), 0x0004},
      {"line end without a match", 40, 300, 0x0030 | (100u << 8), 0x0000},
      {"H-blank in the vertical blank", 170, 200, 0x0010, 0x0002},
      {"line end in the vertical blank", 200, 290, 0x0028 | (201u << 8), 0x0004},
  };
  const uint32_t rests[] = {0, 1, 99, 223};  // cycles after the event, short of the one after it
  struct Outcome {
    std::vector<uint8_t> io, apu, ppu_state;
    uint32_t answer = 0;
  };
  for (const Case& c : cases) {
    for (uint32_t rest : rests) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << rest << " cycles past it");
      auto play = [&](bool split, Outcome& out) {
        TearDown();
        SetUp();
        start_fifo_a_on_timer0();
        bus_write_u16(0x04000004u, c.dispstat);
        bus_write_u16(0x04000200u, 0x0006);  // IE: H-blank and V-count (no handler runs here)
        runtime_catch_up_cycles((c.line * gba::GbaPpu::kDotsPerLine + c.dot) * gba::GbaPpu::kCyclesPerDot + 2);
        bus_write_u16(0x04000202u, bus->io.if_flags());  // flags so far acknowledged
        vantor::RuntimeMachine* m = vantor::runtime_machine();
        const uint32_t to_event = ppu->cycles_to_next_event();
        if (split) {
          m->catch_up(to_event);
          out.answer = m->catch_up(rest);
        } else {
          out.answer = m->catch_up(to_event + rest);
        }
        EXPECT_EQ(out.answer, m->devices_cycles_to_next());
        EXPECT_EQ(bus->io.if_flags(), c.raised);
        bus->io.save_state(out.io);
        bus->apu.save_state(out.apu);
        ppu->save_state(out.ppu_state);
      };
      Outcome two, one;
      play(true, two);
      play(false, one);
      EXPECT_EQ(two.answer, one.answer);
      EXPECT_EQ(two.io, one.io);
      EXPECT_EQ(two.apu, one.apu);
      EXPECT_EQ(two.ppu_state, one.ppu_state);
    }
  }
}

TEST_F(GbaMachine, CatchUpOverManyEventsEqualsOneCatchUpPerEvent) {
  struct Case {
    const char* name;
    uint16_t dma_source, dma_destination_low, dma_control;  // DMA 3 at H-blank (0: none)
    uint16_t dispstat;
    uint16_t timer1;  // timer 1 control (0: off), reload 0xFF00
  };
  const Case cases[] = {
      {"H-blank DMA reads timer 0", 0x0100, 0x1000, 0xA300, 0x0000, 0},
      {"H-blank DMA rewrites the sound bias", 0x0000, 0x0088, 0xA240, 0x0000, 0x0081},
      {"H-blank and V-count flags, timer 1 counting up", 0, 0, 0, 0x0038, 0x0084},
  };
  const uint32_t chunks[] = {977, 1232 * 5 + 3, gba::GbaPpu::kCyclesPerFrame + 11};
  struct Outcome {
    std::vector<uint8_t> io, apu, ppu_state, ewram;
    std::vector<int32_t> sound;
  };
  for (const Case& c : cases) {
    for (uint32_t chunk : chunks) {
      SCOPED_TRACE(testing::Message() << c.name << ", catch-ups of " << chunk);
      auto play = [&](bool whole, Outcome& out) {
        TearDown();
        SetUp();
        start_fifo_a_on_timer0();
        bus_write_u32(0x040000BCu, 0x02000000u);  // FIFO A fed by DMA 1
        bus_write_u32(0x040000C0u, 0x040000A0u);
        bus_write_u16(0x040000C6u, 0xB600);
        if (c.timer1) {
          bus_write_u16(0x04000104u, 0xFF00);
          bus_write_u16(0x04000106u, c.timer1);
        }
        if (c.dma_control) {
          bus_write_u32(0x040000D4u, c.dma_source == 0x0100 ? 0x04000100u : 0x02000000u + c.dma_source);
          bus_write_u32(0x040000D8u, c.dma_destination_low == 0x0088 ? 0x04000088u
                                                                      : 0x02000000u + c.dma_destination_low);
          bus_write_u16(0x040000DCu, 1);
          bus_write_u16(0x040000DEu, c.dma_control);
        }
        bus_write_u16(0x04000004u, static_cast<uint16_t>(c.dispstat | (100u << 8)));
        for (int round = 0; round < 12; ++round) {
          if (whole) {
            runtime_catch_up_cycles(chunk);
            continue;
          }
          for (uint32_t left = chunk; left != 0;) {
            uint32_t n = std::min({ppu->cycles_to_next_event(), bus->io.cycles_to_timer_event(), left});
            if (n == 0) n = 1;
            runtime_catch_up_cycles(n);
            left -= n;
          }
        }
        bus->io.save_state(out.io);
        bus->apu.save_state(out.apu);
        ppu->save_state(out.ppu_state);
        out.ewram.assign(bus->ewram, bus->ewram + 0x40000);
        out.sound.resize(gba::GbaApu::kRingSize);
        out.sound.resize(bus->apu.drain_raw(out.sound.data(), out.sound.size()));
      };
      Outcome by_event, whole;
      play(false, by_event);
      play(true, whole);
      EXPECT_EQ(by_event.io, whole.io);
      EXPECT_EQ(by_event.apu, whole.apu);
      EXPECT_EQ(by_event.ppu_state, whole.ppu_state);
      EXPECT_TRUE(by_event.ewram == whole.ewram);
      EXPECT_TRUE(by_event.sound == whole.sound);
      EXPECT_GT(whole.sound.size(), 10u);
    }
  }
}

}  // namespace
