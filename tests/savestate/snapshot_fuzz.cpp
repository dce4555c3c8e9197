// Fuzz target for the savestate container and the section loaders. The first input byte picks
// the target; the rest is the payload. Checks: nothing crashes or reads out of bounds, a refused
// container leaves the machine byte-identical, and a refused backup-memory payload leaves the
// backup memory as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gba/cart/gba_backup_memory.h"
#include "gba/cart/gba_rom_mapper.h"
#include "gba/cart/gba_rtc.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/state/core_state.h"
#include "persistence/savestate/snapshot.h"

namespace {

struct FuzzMachine {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
    std::vector<uint8_t> baseline;
    FuzzMachine() {
        bus->rtc.fixed_epoch = true;
        bus->rtc.trace = false;
        bus->mapper.configure(nullptr, 0);
        bus->backup.configure_sram(32768);
        baseline = save();
    }
    SnapshotContext ctx() {
        SnapshotContext c;
        c.bus = bus.get();
        c.ppu = ppu.get();
        return c;
    }
    std::vector<uint8_t> save() {
        std::vector<uint8_t> out;
        snapshot_serialize(&out, ctx(), nullptr);
        return out;
    }
};

FuzzMachine& machine() {
    static FuzzMachine m;
    return m;
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

// A valid container of the fuzz machine, as a seed for mutation drivers.
std::vector<uint8_t> snapshot_fuzz_seed() { return machine().baseline; }

// The AUD0 payload of a sound unit that has played all its channels and both FIFOs for a while.
std::vector<uint8_t> snapshot_fuzz_audio_seed() {
    gba::GbaApu apu;
    apu.write_register16(0x88, 0x4200);
    apu.write_register8(0x84, 0x80);
    apu.write_register16(0x80, 0xFF77);
    apu.write_register16(0x82, 0xBB0E);
    apu.write_register16(0x60, 0x0023);
    apu.write_register16(0x62, 0xF1C0);
    apu.write_register16(0x64, 0xC000 | 1750);
    apu.write_register16(0x68, 0xA340);
    apu.write_register16(0x6C, 0x8000 | 1900);
    apu.write_register8(0x70, 0xE0);
    apu.write_register16(0x72, 0x2040);
    apu.write_register16(0x74, 0x8000 | 1984);
    apu.write_register16(0x78, 0xF208);
    apu.write_register16(0x7C, 0xC025);
    for (uint32_t i = 0; i < 7; ++i) apu.write_register32(0xA0 + 4 * (i & 1), 0x80FF7F01u * (i + 1));
    for (int i = 0; i < 50; ++i) {
        apu.advance(611);
        apu.on_timer_overflow(static_cast<uint32_t>(i & 1));
    }
    std::vector<uint8_t> out;
    apu.save_state(out);
    return out;
}

// With VANTOR_FUZZ_SEED_DIR set, libFuzzer's start writes one valid input per target into that
// folder (pass the same folder as the corpus), so mutation starts from well-formed payloads.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("VANTOR_FUZZ_SEED_DIR");
    if (!dir || !*dir) return 0;
    FuzzMachine& m = machine();
    std::vector<std::vector<uint8_t>> seeds;
    auto with = [](uint8_t target, std::vector<uint8_t> payload) {
        payload.insert(payload.begin(), target);
        return payload;
    };
    seeds.push_back(with(0, m.baseline));
    std::vector<uint8_t> p;
    gba::GbaBackupMemory b;
    b.configure_flash(65536);
    b.save_state(p);
    seeds.push_back(with(1, p));
    p.clear();
    m.bus->save_state(p);
    seeds.push_back(with(2, p));
    p.clear();
    m.bus->io.save_state(p);
    seeds.push_back(with(3, p));
    p.clear();
    m.bus->rtc.save_state(p);
    seeds.push_back(with(4, p));
    p.clear();
    m.bus->mapper.save_state(p);
    seeds.push_back(with(5, p));
    p.assign(188, 0);
    seeds.push_back(with(6, p));
    seeds.push_back(with(7, snapshot_fuzz_audio_seed()));
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::string path = std::string(dir) + "/seed" + std::to_string(i);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
            std::fclose(f);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t target = data[0] % 8;
    ++data;
    --size;
    FuzzMachine& m = machine();
    switch (target) {
    case 0: {
        std::string err;
        if (snapshot_deserialize(data, size, m.ctx(), &err)) {
            m.baseline = m.save();
        } else {
            check(err.rfind("snapshot: ", 0) == 0 || err.rfind("mod state", 0) == 0);
            check(m.save() == m.baseline);
        }
        break;
    }
    case 1: {
        gba::GbaBackupMemory b;
        b.configure_flash(65536);
        std::vector<uint8_t> before;
        b.save_state(before);
        SnapshotCursor c(data, size);
        b.load_state(c);
        std::vector<uint8_t> after;
        b.save_state(after);
        if (!c.ok) check(after == before);
        else check(b.state_valid());
        // Whatever was loaded, the protocols stay in bounds.
        for (uint32_t i = 0; i < 80; ++i) {
            b.write_flash(0x5555 + i, static_cast<uint8_t>(i * 37));
            b.read_flash(i * 0x1111);
            b.write_eeprom_bit(i & 1);
            b.read_eeprom_bit();
            b.write_sram(i * 999, 1);
        }
        break;
    }
    case 2: {
        SnapshotCursor c(data, size);
        gba::Bus0Pending d = gba::decode_bus0(*m.bus, c);
        check(c.pos <= c.end);
        break;
    }
    case 3: {
        SnapshotCursor c(data, size);
        gba::Io0Pending d = gba::decode_io0(m.bus->io, c);
        check(c.pos <= c.end);
        break;
    }
    case 4: {
        gba::GbaRtc rtc;
        rtc.fixed_epoch = true;
        rtc.trace = false;
        SnapshotCursor c(data, size);
        rtc.load_state(c);
        for (int i = 0; i < 64; ++i) rtc.write_pins(static_cast<uint8_t>(i * 5));
        break;
    }
    case 5: {
        gba::GbaRomMapper mapper;
        std::vector<uint8_t> header(0x100, 0);
        header[0xAC] = 'M';
        mapper.configure(header.data(), 0x2000000u + 0x1000u);
        SnapshotCursor c(data, size);
        mapper.load_state(c);
        uint64_t out = 0;
        for (uint32_t off = 0; off < 0x2000; off += 0x1FF) mapper.translate(off, 4, &out);
        break;
    }
    case 6: {
        SnapshotCursor c(data, size);
        SnapshotCpuState s;
        snapshot_read_cpu_section(c, false, &s);
        check(s.call_stack.size() <= kSnapshotMaxCallDepth && s.swi_ledger.size() <= kSnapshotMaxSwiLedger);
        break;
    }
    case 7: {
        // AUD0 on the live sound unit: a refused payload leaves it byte-identical; an accepted
        // one plays on without faults and saves back to a payload that loads again.
        static gba::GbaApu apu;  // not the fuzz machine's unit: its baseline stays put
        std::vector<uint8_t> before;
        apu.save_state(before);
        SnapshotCursor trial(data, size);
        gba::GbaApu::check_state(trial);
        SnapshotCursor c(data, size);
        apu.load_state(c);
        check(c.ok == trial.ok && c.pos == trial.pos);
        std::vector<uint8_t> after;
        apu.save_state(after);
        if (!c.ok) {
            check(after == before);
        } else {
            for (int i = 0; i < 8; ++i) {
                apu.write_register8(0x65, 0x80);
                apu.on_timer_overflow(static_cast<uint32_t>(i & 1));
                apu.advance(3000);
            }
            std::vector<uint8_t> again;
            apu.save_state(again);
            SnapshotCursor back(again.data(), again.size());
            gba::GbaApu::check_state(back);
            check(back.ok && back.at_end());
        }
        break;
    }
    }
    return 0;
}
