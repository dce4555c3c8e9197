/*
 * Runs a guest program one instruction at a time and keeps sound, timers, serial link and picture
 * in step with it. run() decodes at R15, executes, and hands the cycle cost to charge(), which
 * moves the clock, calls catch_up(), pays any DMA stall and then enters a pending interrupt.
 * catch_up() cuts the time into slices bounded by next_event(), so that DMA and interrupts fire at
 * the cycle of their event. Load the images and set the entry state first, since run() starts from
 * whatever R15 holds.
 */
#include "gba_harness.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "armv4t/decoder.h"
#include "armv4t/flat_bus.h"
#include "armv4t/interpreter/interpreter.h"

namespace gba_test {

Harness::Harness() : bus(std::make_unique<gba::GbaBus>()) {
    // The I/O block keeps raw pointers to `ppu` and the bus, so a Harness must stay at one address
    // while it is in use.
    bus->io.ppu = &ppu;
    bus->io.dma_bus = bus.get();
}

bool Harness::load_rom(const std::filesystem::path& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path.string();
        return false;
    }
    rom.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The bus points into the `rom` vector; anything that resizes it must set these pointers
    // again.
    bus->rom = rom.data();
    bus->rom_size = rom.size();
    bus->mapper.configure(rom.data(), rom.size());
    return true;
}

bool Harness::load_bios(const std::filesystem::path& path, std::string* error) {
    if (!bios.load_file(path.string(), "", error)) return false;
    bus->bios = &bios;
    return true;
}

void Harness::reset_for_cartridge() { armv4t::reset_for_cartridge(cpu); }

uint32_t Harness::next_event() const {
    uint32_t n = bus->apu.cycles_to_next_tick();
    n = std::min(n, bus->io.cycles_to_timer_event());
    n = std::min(n, bus->io.cycles_to_serial_event());
    n = std::min(n, ppu.cycles_to_next_event());
    // A zero here would give catch_up() an empty slice, and its loop would never end.
    return n == 0 ? 1 : n;
}

void Harness::catch_up(uint32_t n) {
    gba::GbaIo& io = bus->io;
    while (n) {
        const uint32_t slice = std::min(n, next_event());
        bus->apu.advance(slice);
        io.advance_timers(slice);
        io.advance_serial(slice);
        const uint32_t ev = ppu.advance(slice, io.dispstat() >> 8);
        const uint16_t ds = io.dispstat();
        const bool hblank = (ev & gba::PpuEvent::hblank) != 0;
        if (hblank && ppu.vcount <= 159) io.trigger_dma(2);
        if (ev & gba::PpuEvent::vblank) {
            ++vblanks;
            io.trigger_dma(1);
            if (ds & 0x08) io.raise_irq(gba::Irq::vblank);
        }
        if (hblank && (ds & 0x10)) io.raise_irq(gba::Irq::hblank);
        if ((ev & gba::PpuEvent::vcount_match) && (ds & 0x20)) io.raise_irq(gba::Irq::vcount);
        n -= slice;
    }
}

void Harness::charge(uint32_t cycles) {
    clock += cycles;
    catch_up(cycles);
    gba::GbaIo& io = bus->io;
    if (io.dma_stall_cycles) {
        const uint32_t s = io.dma_stall_cycles;
        // Cleared before catching up, so that stall added by DMA during the catch-up is kept for
        // the next charge instead of being wiped.
        io.dma_stall_cycles = 0;
        clock += s;
        catch_up(s);
    }
    if (io.irq_pending() && !cpu.i) {
        if (io.halted) {
            io.halted = false;
            clock += 7;
            catch_up(7);
        }
        ++irqs_taken;
        armv4t::enter_irq(cpu, cpu.R[15]);
    }
}

// The frame limit counts from the current total, so a second call gets its own `max_frames`. In
// the result, `cycles` and `frames` are totals over the harness's life, but `instructions` covers
// this call alone.
HarnessResult Harness::run(uint64_t max_frames) {
    HarnessResult r;
    const uint64_t frame_limit = vblanks + max_frames;
    gba::GbaIo& io = bus->io;
    while (vblanks < frame_limit) {
        if (io.halted) {
            // Nothing can wake a halt with IME, IE or the CPSR I bit shut.
            if (!io.ime() || io.ie() == 0 || cpu.i) {
                r.finished = true;
                break;
            }
            charge(next_event());
            continue;
        }
        const uint32_t pc = cpu.R[15];
        const bool thumb = cpu.t != 0;
        bus->open_bus_pc = pc;
        bus->open_bus_thumb = thumb;
        // Set before the fetch. The latch is refreshed only while the PC is inside the BIOS, so
        // after leaving it still holds the value from the last BIOS instruction.
        bus->bios_readable = pc <= 0x3FFF;
        if (pc <= 0x3FFF) bus->bios_latch = bus->open_bus_value(pc, thumb);
        const armv4t::DecodedInsn insn =
            thumb ? armv4t::decode_thumb(bus->read16(pc), pc) : armv4t::decode_arm(bus->read32(pc), pc);
        int cycles = 1;
        const armv4t::ExecResult res = armv4t::execute(cpu, *bus, insn, &cycles);
        ++r.instructions;
        if (res == armv4t::ExecResult::SoftwareInterrupt) {
            armv4t::enter_swi(cpu, pc + (thumb ? 2u : 4u));
        } else if (res == armv4t::ExecResult::Undefined || res == armv4t::ExecResult::NotImplemented) {
            r.fault = true;
            r.fault_pc = pc;
            break;
        }
        charge(cycles > 0 ? static_cast<uint32_t>(cycles) : 1u);
    }
    r.cycles = clock;
    r.frames = vblanks;
    return r;
}

}  // namespace gba_test
