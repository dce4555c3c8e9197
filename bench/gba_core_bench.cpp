// Cost of one bus access per region (ns/access) and of stepping the devices through a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"
#include "gba/ppu/gba_ppu.h"

namespace {

// A bus with a 1 MiB ROM image attached. The bus keeps a raw pointer to the vector's data, so rom
// must not be resized or replaced while the bus is in use.
struct BenchMachine {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x100000, 0x5A);
    BenchMachine() {
        bus->rom = rom.data();
        bus->rom_size = rom.size();
        bus->mapper.configure(rom.data(), rom.size());
        bus->io.dma_bus = bus.get();
    }
};

// Reads words in sequence over [base, base + span) and wraps. span must be a power of two, because
// the wrap is a mask: with 0x8000, offset 0x7FFC plus 4 is 0x8000, and masking with 0x7FFF gives
// 0.
void read_region(benchmark::State& state, uint32_t base, uint32_t span) {
    BenchMachine m;
    uint32_t offset = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += m.bus->read32(base + offset);
        offset = (offset + 4) & (span - 1);
    }
    // Using the sum keeps the compiler from dropping the reads as dead code.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void write_region(benchmark::State& state, uint32_t base, uint32_t span) {
    BenchMachine m;
    uint32_t offset = 0;
    for (auto _ : state) {
        // The offset doubles as the value, so neighbouring halfwords get different data.
        m.bus->write16(base + offset, static_cast<uint16_t>(offset));
        offset = (offset + 2) & (span - 1);
    }
    benchmark::DoNotOptimize(m.bus->ewram[0]);
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadEwram(benchmark::State& s) { read_region(s, 0x02000000, 0x40000); }
void BM_ReadIwram(benchmark::State& s) { read_region(s, 0x03000000, 0x8000); }
// The span equals the size of the ROM image, so no read runs past its end.
void BM_ReadRom(benchmark::State& s) { read_region(s, 0x08000000, 0x100000); }
void BM_ReadIo(benchmark::State& s) { read_region(s, 0x04000000, 0x200); }
void BM_WriteEwram(benchmark::State& s) { write_region(s, 0x02000000, 0x40000); }
void BM_WriteIwram(benchmark::State& s) { write_region(s, 0x03000000, 0x8000); }
// VRAM is 96 KiB, which is not a power of two, so the walk covers its first 64 KiB.
void BM_WriteVram(benchmark::State& s) { write_region(s, 0x06000000, 0x10000); }
// Plain I/O registers (background offsets) without side effects beyond the store.
void BM_WriteIo(benchmark::State& s) { write_region(s, 0x04000010, 0x10); }

// The remaining regions: BIOS (readable image), palette, VRAM, OAM, SRAM and the open bus
// (each open-bus read is also counted as unmapped).
struct RegionBench {
    // Declared before the machine so that it is destroyed after the bus, which points to it.
    gba::GbaBios bios;
    BenchMachine m;
    RegionBench() {
        std::vector<uint8_t> image(gba::GbaBios::kSize, 0xA5);
        bios.load(image.data(), image.size(), "");
        m.bus->bios = &bios;
        // 32768 bytes match the 0x8000 span of the SRAM benchmarks.
        m.bus->backup.configure_sram(32768);
    }
};

// The same walk as read_region, on a machine that also has a BIOS and SRAM attached.
void read_other(benchmark::State& state, uint32_t base, uint32_t span) {
    RegionBench r;
    uint32_t offset = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += r.m.bus->read32(base + offset);
        offset = (offset + 4) & (span - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void write_other(benchmark::State& state, uint32_t base, uint32_t span) {
    RegionBench r;
    uint32_t offset = 0;
    for (auto _ : state) {
        r.m.bus->write16(base + offset, static_cast<uint16_t>(offset));
        offset = (offset + 2) & (span - 1);
    }
    benchmark::DoNotOptimize(r.m.bus->palette[0]);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(read_other, bios, 0x00000000u, 0x4000u);
BENCHMARK_CAPTURE(read_other, palette, 0x05000000u, 0x400u);
BENCHMARK_CAPTURE(read_other, vram, 0x06000000u, 0x10000u);
BENCHMARK_CAPTURE(read_other, oam, 0x07000000u, 0x400u);
BENCHMARK_CAPTURE(read_other, sram, 0x0E000000u, 0x8000u);
BENCHMARK_CAPTURE(read_other, open_bus, 0x10000000u, 0x1000u);
BENCHMARK_CAPTURE(write_other, palette, 0x05000000u, 0x400u);
BENCHMARK_CAPTURE(write_other, oam, 0x07000000u, 0x400u);
BENCHMARK_CAPTURE(write_other, sram, 0x0E000000u, 0x8000u);

// One frame of device stepping as the runtime's catch-up does it, in slices
// bounded by every device's next event, with two timers and the sound unit running.
void BM_DevicesPerFrame(benchmark::State& state) {
    BenchMachine m;
    gba::GbaPpu ppu;
    gba::GbaIo& io = m.bus->io;
    io.ppu = &ppu;
    // Sets the three interrupt enables of DISPSTAT: vblank, hblank and line match. The match line
    // in the upper byte is 0.
    m.bus->write16(0x04000004, 0x0038);
    // Timer 0 reloads with 0xFC00 and so overflows every 0x10000 - 0xFC00 = 1024 cycles. The
    // reload is written before the control register because enabling a timer loads it.
    m.bus->write16(0x04000100, 0xFC00);
    m.bus->write16(0x04000102, 0x0080);
    m.bus->write16(0x04000104, 0x0000);
    // Timer 1 is enabled in cascade mode, so it counts overflows of timer 0 instead of cycles.
    m.bus->write16(0x04000106, 0x0084);
    for (auto _ : state) {
        uint32_t n = gba::GbaPpu::kCyclesPerFrame;
        while (n) {
            uint32_t slice = n;
            // The slice is the smallest distance to an event of any device, so no device is
            // stepped past another's event before that event is handled.
            slice = std::min(slice, m.bus->apu.cycles_to_next_tick());
            slice = std::min(slice, io.cycles_to_timer_event());
            slice = std::min(slice, io.cycles_to_serial_event());
            slice = std::min(slice, ppu.cycles_to_next_event());
            // A device may report an event due now. A zero slice would leave n unchanged and the
            // loop would never end, so at least one cycle passes.
            if (slice == 0) slice = 1;
            m.bus->apu.advance(slice);
            io.advance_timers(slice);
            io.advance_serial(slice);
            // The upper byte of DISPSTAT is the line number that the picture unit compares with
            // its current line.
            const uint32_t ev = ppu.advance(slice, io.dispstat() >> 8);
            if (ev & gba::PpuEvent::hblank) {
                // Hblank DMA starts only on the 160 visible lines, while the hblank interrupt is
                // raised on blanked lines as well.
                if (ppu.vcount < 160) io.trigger_dma(2);
                io.raise_irq(gba::Irq::hblank);
            }
            if (ev & gba::PpuEvent::vblank) {
                io.trigger_dma(1);
                io.raise_irq(gba::Irq::vblank);
            }
            n -= slice;
        }
        // Interrupt flags are cleared by writing ones, so this acknowledges everything raised
        // during the frame and the next one starts with none pending.
        io.write16(0x202, 0xFFFF);
        m.bus->apu.ring_read = m.bus->apu.ring_write;  // the host drains once per frame
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ReadEwram);
BENCHMARK(BM_ReadIwram);
BENCHMARK(BM_ReadRom);
BENCHMARK(BM_ReadIo);
BENCHMARK(BM_WriteEwram);
BENCHMARK(BM_WriteIwram);
BENCHMARK(BM_WriteVram);
BENCHMARK(BM_WriteIo);
BENCHMARK(BM_DevicesPerFrame);
BENCHMARK_MAIN();
