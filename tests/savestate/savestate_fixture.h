// A small machine for savestate tests: a real bus and picture unit, with the runtime's CPU0 and
// TIME state faked through the container's hooks.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "persistence/savestate/snapshot.h"

namespace savestate_test {

struct FakeRuntime {
    SnapshotCpuState cpu;
    SnapshotTiming timing;
    int cpu_restores = 0;
    int timing_restores = 0;
};
inline FakeRuntime g_runtime;

inline void install_fake_runtime() {
    SnapshotRuntimeHooks h;
    h.capture_cpu = [](SnapshotCpuState* out) { *out = g_runtime.cpu; };
    h.restore_cpu = [](const SnapshotCpuState& in) {
        g_runtime.cpu = in;
        ++g_runtime.cpu_restores;
    };
    h.capture_timing = [](SnapshotTiming* out) { *out = g_runtime.timing; };
    h.restore_timing = [](const SnapshotTiming& in) {
        g_runtime.timing = in;
        ++g_runtime.timing_restores;
    };
    snapshot_set_runtime_hooks(h);
}

struct Machine {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
    uint64_t steps = 0, cycles = 0, frames = 0;
    std::string sha1 = "0123456789abcdef0123456789abcdef01234567";

    Machine() {
        bus->rtc.fixed_epoch = true;  // the saved clock time must not drift with the host clock
        bus->rtc.epoch_seconds = 1000000;
        bus->rtc.trace = false;
        bus->mapper.configure(nullptr, 0);  // as the run driver does for an ordinary image
    }
    SnapshotContext ctx() {
        SnapshotContext c;
        c.bus = bus.get();
        c.ppu = ppu.get();
        c.rom_sha1 = sha1.c_str();
        c.steps = &steps;
        c.cycles = &cycles;
        c.sync_frames = &frames;
        return c;
    }
    // Fills the machine with recognisable state.
    void scribble(uint8_t seed) {
        for (uint32_t i = 0; i < gba::GbaBus::kEwramSize; ++i) bus->ewram[i] = static_cast<uint8_t>(i * 31 + seed);
        for (uint32_t i = 0; i < gba::GbaBus::kIwramSize; ++i) bus->iwram[i] = static_cast<uint8_t>(i * 7 + seed);
        for (uint32_t i = 0; i < gba::GbaBus::kVramSize; ++i) bus->vram[i] = static_cast<uint8_t>(i ^ seed);
        bus->palette[3] = seed;
        bus->oam[5] = static_cast<uint8_t>(seed + 1);
        bus->last_bios_word = 0xE129F000u + seed;
        bus->bios_readable = false;
        bus->unmapped_count = 42 + seed;
        bus->io.set_reg16(gba::GbaIo::kWaitcnt, 0x4317);
        bus->active_timing->apply_waitcnt(0x4317);
        bus->io.set_reg16(gba::GbaIo::kIe, 0x0001);
        bus->io.timer_reload[1] = 0x1234;
        bus->io.timer_accumulator[2] = 77;
        bus->io.dma_source[3] = 0x08001234;
        bus->io.unhandled_count = seed;
        bus->backup.configure_sram(32768);
        bus->backup.write_sram(10, seed);
        steps = 100 + seed;
        cycles = 200 + seed;
        frames = 300 + seed;
        g_runtime.cpu = SnapshotCpuState{};
        for (int i = 0; i < 180; ++i) g_runtime.cpu.cpu[i] = static_cast<uint8_t>(i + seed);
        g_runtime.cpu.call_stack = {0x08000100u, 0x08000200u + seed};
        g_runtime.cpu.swi_ledger = {0x0800030000000010ull};
        g_runtime.timing = SnapshotTiming{123456, 60, 59, 1000, 2000};
    }
    std::vector<uint8_t> save() {
        std::vector<uint8_t> out;
        std::string err;
        if (!snapshot_serialize(&out, ctx(), &err)) out.clear();
        return out;
    }
};

// Section records of a container, for crafting variants.
struct Section {
    uint32_t tag;
    std::vector<uint8_t> payload;
};

inline std::vector<Section> split(const std::vector<uint8_t>& c) {
    std::vector<Section> out;
    size_t p = 52;
    while (p + 8 <= c.size()) {
        Section s;
        std::memcpy(&s.tag, c.data() + p, 4);
        uint32_t n;
        std::memcpy(&n, c.data() + p + 4, 4);
        s.payload.assign(c.begin() + static_cast<long>(p + 8), c.begin() + static_cast<long>(p + 8 + n));
        out.push_back(std::move(s));
        p += 8 + n;
    }
    return out;
}

inline std::vector<uint8_t> join(const std::vector<uint8_t>& original, const std::vector<Section>& sections,
                                 int count_override = -1) {
    std::vector<uint8_t> c(original.begin(), original.begin() + 48);
    snapshot_put_u32(c, count_override >= 0 ? static_cast<uint32_t>(count_override)
                                            : static_cast<uint32_t>(sections.size()));
    for (const auto& s : sections) {
        snapshot_put_u32(c, s.tag);
        snapshot_put_u32(c, static_cast<uint32_t>(s.payload.size()));
        c.insert(c.end(), s.payload.begin(), s.payload.end());
    }
    return c;
}

}  // namespace savestate_test
