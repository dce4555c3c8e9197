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
    const uint8_t target = data[0] % 7;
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
    }
    return 0;
}
