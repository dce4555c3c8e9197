// Headless test harness: the reference interpreter stepping guest code on the
// real bus, with the devices advanced in event-bounded slices, DMA stall charged
// and interrupts entered through the BIOS's IRQ vector.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "armv4t/cpu.h"
#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"
#include "gba/ppu/gba_ppu.h"

namespace gba_test {

struct HarnessResult {
    bool finished = false;        // halted with no way to wake (the cartridges' end)
    bool fault = false;           // an instruction could not be executed
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    uint64_t frames = 0;
    uint32_t fault_pc = 0;
};

class Harness {
public:
    Harness();

    bool load_rom(const std::filesystem::path& path, std::string* error);
    bool load_bios(const std::filesystem::path& path, std::string* error);
    // Cartridge entry without the BIOS: ARM at 0x08000000, Supervisor, interrupts off.
    void reset_for_cartridge();
    // Runs until the guest halts for good, faults, or `max_frames` frames pass.
    HarnessResult run(uint64_t max_frames);
    // Steps the devices by `n` cycles, as the runtime's catch-up does.
    void catch_up(uint32_t n);

    std::unique_ptr<gba::GbaBus> bus;
    gba::GbaPpu ppu;
    armv4t::Cpu cpu;
    gba::GbaBios bios;
    std::vector<uint8_t> rom;
    uint64_t clock = 0;
    uint64_t vblanks = 0;
    uint64_t irqs_taken = 0;

private:
    void charge(uint32_t cycles);
    uint32_t next_event() const;
};

}  // namespace gba_test
