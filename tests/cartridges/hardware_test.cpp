// Runs cartridges on the handheld bus (gba::GbaBus with its I/O block, timers and DMA) and
// the test BIOS, with the reference interpreter and a small test clock of our own: display
// lines of 1232 cycles, 228 lines a frame, the vertical blank from line 160 (its interrupt
// and DMA trigger), horizontal blank at cycle 960 of each line, interrupts taken when
// IME, IE & IF and the CPSR allow. Enough machine to run the demo frame by frame and the
// interrupt, timer and DMA cartridges; the real scheduling is the runtime's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "armv4t/cpu.h"
#include "armv4t/decoder.h"
#include "armv4t/interpreter/interpreter.h"
#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"

namespace {

constexpr std::uint32_t kLineCycles = 1232;
constexpr std::uint32_t kHblankAt = 960;
constexpr std::uint32_t kLines = 228;
constexpr std::uint32_t kFrameCycles = kLineCycles * kLines;

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> data(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}

class Machine {
 public:
  bool load(const std::string& rom_path) {
    rom_ = read_all(rom_path);
    const std::vector<std::uint8_t> bios = read_all(VT_IMAGE_TEST_BIOS);
    if (rom_.empty() || !bios_.load(bios.data(), bios.size(), "")) return false;
    bus_ = std::make_unique<gba::GbaBus>();
    bus_->bios = &bios_;
    bus_->rom = rom_.data();
    bus_->rom_size = rom_.size();
    bus_->mapper.configure(rom_.data(), rom_.size());
    bus_->io.dma_bus = bus_.get();
    // Power-on: Supervisor mode, interrupts masked, at the BIOS reset vector.
    cpu_ = armv4t::Cpu{};
    cpu_.mode = armv4t::kModeSupervisor;
    cpu_.i = 1;
    cpu_.f = 1;
    cpu_.R[15] = 0;
    return true;
  }

  gba::GbaBus& bus() { return *bus_; }
  const armv4t::Cpu& cpu() const { return cpu_; }
  bool faulted() const { return faulted_; }
  std::uint64_t clock() const { return clock_; }

  // Runs for `cycles` guest cycles (or until the program faults).
  void run(std::uint64_t cycles) {
    const std::uint64_t end = clock_ + cycles;
    while (clock_ < end && !faulted_) step();
  }
 private:
  void step() {
    std::uint32_t cycles = 4;
    if (!bus_->io.halted) {
      const std::uint32_t pc = cpu_.R[15];
      bus_->bios_readable = pc < 0x4000;
      bus_->open_bus_pc = pc;
      bus_->open_bus_thumb = cpu_.thumb != 0;
      const armv4t::DecodedInsn insn = cpu_.thumb ? armv4t::decode_thumb(bus_->read16(pc), pc)
                                                  : armv4t::decode_arm(bus_->read32(pc), pc);
      int c = 0;
      const armv4t::ExecResult r = armv4t::execute(cpu_, *bus_, insn, &c);
      if (r == armv4t::ExecResult::SoftwareInterrupt) {
        armv4t::enter_swi(cpu_, pc + (cpu_.thumb ? 2u : 4u));
      } else if (r == armv4t::ExecResult::Undefined || r == armv4t::ExecResult::NotImplemented) {
        faulted_ = true;
        return;
      }
      cycles = static_cast<std::uint32_t>(c > 0 ? c : 1);
    }
    cycles += bus_->io.dma_stall_cycles;
    bus_->io.dma_stall_cycles = 0;
    advance(cycles);
    gba::GbaIo& io = bus_->io;
    if ((io.ie() & io.if_flags()) != 0) {
      if (io.ime() && !cpu_.i) {
        io.halted = false;
        armv4t::enter_irq(cpu_, cpu_.R[15]);
      } else if (io.halted) {
        io.halted = false;  // a requested interrupt ends a halt even while masked
      }
    }
  }

  void advance(std::uint32_t cycles) {
    gba::GbaIo& io = bus_->io;
    io.advance_timers(cycles);
    clock_ += cycles;
    while (cycles > 0) {
      const std::uint32_t to_hblank = dot_ < kHblankAt ? kHblankAt - dot_ : 0;
      const std::uint32_t to_line = kLineCycles - dot_;
      const std::uint32_t step = std::min(cycles, to_hblank > 0 ? to_hblank : to_line);
      dot_ += step;
      cycles -= step;
      const std::uint16_t dispstat = io.reg16(gba::GbaIo::kDispstat);
      if (dot_ == kHblankAt) {
        io.set_reg16(gba::GbaIo::kDispstat, dispstat | 0x2);
        if (dispstat & 0x10) io.raise_irq(gba::Irq::hblank);
        if (line_ < 160) io.trigger_dma(2);
      }
      if (dot_ == kLineCycles) {
        dot_ = 0;
        line_ = (line_ + 1) % kLines;
        std::uint16_t s = static_cast<std::uint16_t>(io.reg16(gba::GbaIo::kDispstat) & ~0x7u);
        if (line_ >= 160 && line_ < 227) s |= 0x1;
        if (line_ == (s >> 8)) {
          s |= 0x4;
          if (s & 0x20) io.raise_irq(gba::Irq::vcount);
        }
        io.set_reg16(gba::GbaIo::kDispstat, s);
        io.set_reg16(gba::GbaIo::kVcount, static_cast<std::uint16_t>(line_));
        if (line_ == 160) {
          if (s & 0x8) io.raise_irq(gba::Irq::vblank);
          io.trigger_dma(1);
        }
      }
    }
  }

  std::vector<std::uint8_t> rom_;
  gba::GbaBios bios_;
  std::unique_ptr<gba::GbaBus> bus_;
  armv4t::Cpu cpu_;
  std::uint64_t clock_ = 0;
  std::uint32_t dot_ = 0, line_ = 0;
  bool faulted_ = false;
};

#ifdef VT_HAVE_DEMO
// The demo from power-on through the BIOS: frames advance on the vertical blank, and a held
// direction key moves its square.
TEST(DemoOnTheHandheldBus, RunsFrameByFrameAndFollowsTheKeys) {
  Machine m;
  ASSERT_TRUE(m.load(VT_IMAGE_DEMO));
  gba::GbaBus& bus = m.bus();
  // Start-up draws the whole scene once; then one frame per vertical blank.
  for (int i = 0; i < 60 && bus.read32(0x02000004) == 0 && !m.faulted(); ++i) m.run(kFrameCycles);
  ASSERT_FALSE(m.faulted()) << std::hex << m.cpu().R[15];
  ASSERT_EQ(bus.read32(0x02000000), 0x4F4D4544u);
  const std::uint32_t frames0 = bus.read32(0x02000004), vblanks0 = bus.read32(0x02000008);
  ASSERT_GE(frames0, 1u);
  m.run(10 * kFrameCycles);
  const std::uint32_t frames = bus.read32(0x02000004), vblanks = bus.read32(0x02000008);
  EXPECT_GE(frames - frames0, 9u);
  EXPECT_LE(frames - frames0, 11u);
  EXPECT_GE(vblanks - vblanks0, 9u);
  EXPECT_LE(vblanks - vblanks0, 11u);
  EXPECT_EQ(bus.read32(0x0200000C), 116u);  // x untouched without keys

  bus.io.set_keypad_mask(0x3FF & ~0x010);  // hold Right
  m.run(10 * kFrameCycles);
  bus.io.set_keypad_mask(0x3FF);
  const std::uint32_t frames2 = bus.read32(0x02000004);
  const std::uint32_t x = bus.read32(0x0200000C);
  EXPECT_GE(frames2, frames + 9);
  EXPECT_LE(frames2, frames + 11);
  EXPECT_GE(x, 116u + 2 * 8);
  EXPECT_LE(x, 116u + 2 * 11);
  EXPECT_EQ(bus.read32(0x02000014), 0x010u);  // keys seen in the last frame
  // The square is drawn at its new place in its first colour.
  const std::uint32_t y = bus.read32(0x02000010);
  const std::uint32_t at = 2 * (y * 240 + x);
  EXPECT_EQ(bus.vram[at] | bus.vram[at + 1] << 8, 0x03FF);
  EXPECT_EQ(bus.read32(0x02000018), 0u);  // still the bitmap scene

  // From frame 128 on: the tiled scene with two backgrounds and three objects, one affine.
  for (int i = 0; i < 200 && bus.read32(0x02000004) < 130 && !m.faulted(); ++i) m.run(kFrameCycles);
  ASSERT_FALSE(m.faulted()) << std::hex << m.cpu().R[15];
  EXPECT_EQ(bus.read32(0x02000018), 1u);
  EXPECT_EQ(bus.read16(0x04000000), 0x1340);  // mode 0, BG0, BG1, objects, 1-D tiles
  EXPECT_EQ(bus.read16(0x0400000A) & 0x80, 0x80);  // background 1 uses 8-bit tiles
  EXPECT_EQ(bus.oam[8 * 2 + 1] & 0x03, 0x03);      // object 2: affine, double size
  EXPECT_EQ(bus.oam[4 * 2 + 1] & 0x20, 0x20);      // object 1: 8-bit
  // ObjAffineSet filled matrix 0 (a rotation at scale 1.0: pa = pd, pb = -pc).
  auto param = [&](int k) {
    return static_cast<std::int16_t>(bus.oam[6 + 8 * k] | bus.oam[7 + 8 * k] << 8);
  };
  EXPECT_EQ(param(0), param(3));
  EXPECT_EQ(param(1), -param(2));
  EXPECT_NE(param(0) * param(0) + param(2) * param(2), 0);
  // Object tiles hold the ball: tile 0's rows are not empty.
  bool any = false;
  for (int i = 0; i < 128; ++i) any = any || bus.vram[0x10000 + i] != 0;
  EXPECT_TRUE(any);
}
#endif

// The self-checking hardware cartridges run on the whole handheld model through the cartridge
// runner (cartridge_matrix_test.cpp).

}  // namespace
