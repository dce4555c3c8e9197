// Self-checking cartridges for the cartridge hardware, run on the reference interpreter over the
// real bus with the device each one needs. A cartridge that has not been built is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/interpreter.h"
#include "common/atomic_file.h"
#include "gba/core/gba_bus.h"
#include "../roms/cart_hardware.h"
#include "../roms/cartridge_results.h"

namespace {

// The numeric value is handed to configure_cartridge_hardware as an int, so the order here has to
// agree with what that function expects.
enum class Save { None, Sram, Flash64, Flash128, Eeprom };

struct CartCase {
    const char* name;
    Save save;
    bool solar;
};

// GoogleTest finds this by argument-dependent lookup and prints the cartridge name for a failing
// parameter instead of its raw bytes.
void PrintTo(const CartCase& c, std::ostream* os) { *os << c.name; }

// A non-empty fault means the run stopped early; halted and the four words then keep their zero
// defaults.
struct Result {
    bool halted = false;
    uint32_t magic = 0, passed = 0, failed = 0, first_failed = 0;
    std::string fault;
};

// Builds a fresh machine, steps it until the cartridge halts, faults or uses up the budget, then
// reads the verdict from memory. The bus holds a raw pointer into rom, so rom must outlive the
// run, and dma_bus points back at the bus itself.
Result run_cartridge(const CartCase& c, const std::vector<uint8_t>& rom) {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->rom = rom.data();
    bus->rom_size = rom.size();
    bus->io.dma_bus = bus.get();
    bus->mapper.configure(rom.data(), rom.size());
    test_carts::configure_cartridge_hardware(*bus, rom, int(c.save), c.solar);

    armv4t::Cpu cpu;
    // Starts at the cartridge entry point in System mode, with no BIOS start-up code run first.
    cpu.mode = armv4t::kModeSystem;
    cpu.R[15] = 0x08000000u;
    Result r;
    // The budget counts instructions, not cycles, and stops a cartridge that never halts from
    // hanging the test.
    for (uint64_t step = 0; step < 50'000'000 && !bus->io.halted; ++step) {
        const uint32_t pc = cpu.R[15];
        // The instruction set is chosen again at each step, since a branch can switch between ARM
        // and Thumb.
        armv4t::DecodedInsn insn =
            cpu.thumb ? armv4t::decode_thumb(bus->read16(pc), pc) : armv4t::decode_arm(bus->read32(pc), pc);
        int cycles = 1;
        armv4t::ExecResult e = armv4t::execute(cpu, *bus, insn, &cycles);
        if (e == armv4t::ExecResult::SoftwareInterrupt || e == armv4t::ExecResult::Undefined ||
            e == armv4t::ExecResult::NotImplemented) {
            r.fault = std::string(armv4t::exec_result_name(e)) + " at " + std::to_string(pc);
            return r;
        }
        // Timers move by the cycles of the instruction just executed, so a cartridge waiting on a
        // timer makes progress.
        bus->io.advance_timers(static_cast<uint32_t>(cycles));
    }
    r.halted = bus->io.halted;
    // The cartridge leaves its results in the last 16 bytes of external work RAM, four words from
    // 0x0203FFF0.
    r.magic = bus->read32(0x0203FFF0);
    r.passed = bus->read32(0x0203FFF4);
    r.failed = bus->read32(0x0203FFF8);
    r.first_failed = bus->read32(0x0203FFFC);
    return r;
}

#ifndef VANTOR_CART_ROM_DIR
#define VANTOR_CART_ROM_DIR ""
#endif

class CartRom : public ::testing::TestWithParam<CartCase> {};

TEST_P(CartRom, SelfCheckPasses) {
    const CartCase& c = GetParam();
    const std::filesystem::path path = std::filesystem::path(VANTOR_CART_ROM_DIR) / (std::string(c.name) + ".gba");
    std::vector<uint8_t> rom;
    std::string err;
    ASSERT_FALSE(std::string(VANTOR_CART_ROM_DIR).empty()) << "no cartridge folder in this build";
    ASSERT_EQ(vantor::read_file(path, &rom, &err), vantor::ReadStatus::ok) << "cartridge " << c.name << ": " << err;
    Result r = run_cartridge(c, rom);
    // Checked before halted: a faulted run also reports halted as false, and the fault text names
    // the cause and the address.
    ASSERT_TRUE(r.fault.empty()) << r.fault;
    ASSERT_TRUE(r.halted) << "no HALTCNT write within the budget";
    EXPECT_EQ(r.magic, 0x53455254u);
    // Zero failures would not prove that the checks ran, so the number of passes must match as
    // well.
    EXPECT_EQ(r.passed, test_carts::expected_passed(c.name)) << "checks passed";
    EXPECT_EQ(r.failed, 0u) << "first failed check " << r.first_failed;
}

// The name picks the .gba file, the expected pass count and the test's suffix, so it must be
// unique and hold only characters GoogleTest accepts in a name.
INSTANTIATE_TEST_SUITE_P(Cartridges, CartRom,
                         ::testing::Values(CartCase{"sram", Save::Sram, false},
                                           CartCase{"flash512", Save::Flash64, false},
                                           CartCase{"flash1m", Save::Flash128, false},
                                           CartCase{"eeprom4k", Save::Eeprom, false},
                                           CartCase{"eeprom64k", Save::Eeprom, false},
                                           CartCase{"rtc", Save::None, false},
                                           CartCase{"gyro", Save::None, false},
                                           CartCase{"solar", Save::None, true},
                                           CartCase{"mapper", Save::None, false}),
                         [](const ::testing::TestParamInfo<CartCase>& info) { return std::string(info.param.name); });

}  // namespace
