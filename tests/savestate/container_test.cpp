#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "savestate_fixture.h"

namespace {

using namespace savestate_test;

class Container : public ::testing::Test {
protected:
    void SetUp() override {
        install_fake_runtime();
        a.scribble(1);
        cpu_a = g_runtime.cpu;
        saved = a.save();
        ASSERT_FALSE(saved.empty());
        b.scribble(9);
    }
    // Loads `bytes` into machine b and expects the message; b must stay byte-identical.
    void expect_refused(const std::vector<uint8_t>& bytes, const std::string& message, const char* rom = nullptr,
                        bool use_rom = false) {
        SnapshotContext ctx = b.ctx();
        if (use_rom) ctx.rom_sha1 = rom;
        const auto before = b.save();
        const auto runtime_before = g_runtime.cpu.call_stack;
        const int restores = g_runtime.cpu_restores;
        std::string err = "stale";
        EXPECT_FALSE(snapshot_deserialize(bytes.data(), bytes.size(), ctx, &err));
        EXPECT_EQ(err, message);
        EXPECT_EQ(b.save(), before) << message;
        EXPECT_EQ(g_runtime.cpu_restores, restores);
        EXPECT_EQ(g_runtime.cpu.call_stack, runtime_before);
    }
    Machine a, b;
    SnapshotCpuState cpu_a;
    std::vector<uint8_t> saved;
};

TEST_F(Container, HeaderAndSectionOrder) {
    ASSERT_GE(saved.size(), 52u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "GBAS");
    EXPECT_EQ(saved[4], 6);
    EXPECT_EQ(std::string(saved.begin() + 8, saved.begin() + 48), a.sha1);
    EXPECT_EQ(saved[48], 8);
    std::vector<std::string> tags;
    for (const auto& s : split(saved)) tags.emplace_back(reinterpret_cast<const char*>(&s.tag), 4);
    EXPECT_EQ(tags, (std::vector<std::string>{"CPU0", "BUS0", "IO_0", "AUD0", "SAV0", "PPU0", "META", "TIME"}));
    auto sections = split(saved);
    EXPECT_EQ(sections[0].payload.size(), 180u + 4 + 8 + 4 + 8);
    EXPECT_EQ(sections[1].payload.size(), gba::GbaBus::kStateSize);
    EXPECT_EQ(sections[2].payload.size(), gba::GbaIo::kStateSize);
    EXPECT_EQ(sections[4].payload.size(), 8258u + 32768u);
    EXPECT_EQ(sections[6].payload.size(), 24u);
    EXPECT_EQ(sections[7].payload.size(), 40u);
}

TEST_F(Container, RoundTripReplacesTheWholeMachine) {
    std::string err;
    ASSERT_TRUE(snapshot_deserialize(saved.data(), saved.size(), b.ctx(), &err)) << err;
    EXPECT_EQ(b.save(), saved);
    EXPECT_EQ(std::memcmp(g_runtime.cpu.cpu, cpu_a.cpu, 180), 0);
    EXPECT_EQ(g_runtime.cpu.call_stack, cpu_a.call_stack);
    EXPECT_EQ(g_runtime.cpu.swi_ledger, cpu_a.swi_ledger);
    EXPECT_EQ(b.steps, 101u);
    EXPECT_EQ(b.frames, 301u);
    EXPECT_EQ(g_runtime.timing.pending_cycles, 1000u);
    EXPECT_EQ(b.bus->backup.read_sram(10), 1u);
    // The wait tables follow the restored WAITCNT (0x4317) and EWRAM wait.
    gba::GbaBusTiming expected = gba::GbaBusTiming::power_on();
    expected.apply_waitcnt(0x4317);
    expected.prefetch_head = a.bus->active_timing->prefetch_head;
    EXPECT_EQ(std::memcmp(b.bus->active_timing->n16, expected.n16, 64), 0);
    EXPECT_EQ(b.bus->active_timing->prefetch_enabled, 1u);
}

TEST_F(Container, ReorderedUnknownAndMetaVariants) {
    auto sections = split(saved);
    std::reverse(sections.begin(), sections.end());
    sections.push_back({snapshot_tag("XTRA"), {1, 2, 3}});
    auto reordered = join(saved, sections);
    std::string err;
    ASSERT_TRUE(snapshot_deserialize(reordered.data(), reordered.size(), b.ctx(), &err)) << err;
    EXPECT_EQ(b.save(), saved);

    // Without META the counters keep their values; a META of 8 bytes sets steps only.
    struct Case {
        int meta_bytes;  // -1: no META
        uint64_t steps, cycles;
    } cases[] = {{-1, 555, 666}, {8, 101, 0}, {30, 101, 201}};
    for (const auto& c : cases) {
        std::vector<Section> s;
        for (auto& sec : split(saved)) {
            if (sec.tag == snapshot_tag("META")) {
                if (c.meta_bytes < 0) continue;
                sec.payload.resize(static_cast<size_t>(c.meta_bytes), 0);
            }
            s.push_back(sec);
        }
        auto bytes = join(saved, s);
        b.steps = 555;
        b.cycles = 666;
        ASSERT_TRUE(snapshot_deserialize(bytes.data(), bytes.size(), b.ctx(), &err)) << err;
        EXPECT_EQ(b.steps, c.steps);
        EXPECT_EQ(b.cycles, c.cycles);
    }
}

TEST_F(Container, IdentityField) {
    Machine anon;
    anon.sha1.clear();
    SnapshotContext ctx = anon.ctx();
    ctx.rom_sha1 = nullptr;
    std::vector<uint8_t> zero_id;
    ASSERT_TRUE(snapshot_serialize(&zero_id, ctx, nullptr));
    EXPECT_TRUE(std::all_of(zero_id.begin() + 8, zero_id.begin() + 48, [](uint8_t v) { return v == 0; }));
    expect_refused(zero_id, "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
    for (const char* rom : {static_cast<const char*>(nullptr), ""}) {
        SnapshotContext c2 = b.ctx();
        c2.rom_sha1 = rom;
        EXPECT_TRUE(snapshot_deserialize(zero_id.data(), zero_id.size(), c2, nullptr));
    }
    // A longer text is cut to 40 characters by writer and reader alike.
    std::string longer = a.sha1 + "ffff";
    SnapshotContext c3 = b.ctx();
    c3.rom_sha1 = longer.c_str();
    EXPECT_TRUE(snapshot_deserialize(saved.data(), saved.size(), c3, nullptr));
}

TEST_F(Container, EveryRefusalLeavesTheMachineUnchanged) {
    using Bytes = std::vector<uint8_t>;
    auto edit = [&](const std::function<void(std::vector<Section>&)>& f, int count = -1) {
        auto s = split(saved);
        f(s);
        return join(saved, s, count);
    };
    auto payload_of = [](std::vector<Section>& s, const char (&tag)[5]) -> std::vector<uint8_t>& {
        for (auto& sec : s)
            if (sec.tag == snapshot_tag(tag)) return sec.payload;
        throw std::runtime_error("no section");
    };
    auto put64 = [](std::vector<uint8_t>& p, size_t at, uint64_t v) { std::memcpy(p.data() + at, &v, 8); };
    auto put32 = [](std::vector<uint8_t>& p, size_t at, uint32_t v) { std::memcpy(p.data() + at, &v, 4); };
    Bytes gbas{'G', 'B', 'A', 'S'};
    Bytes gbas6{'G', 'B', 'A', 'S', 6};
    Bytes trailing = saved;
    trailing.push_back(0);
    Bytes no_sections(saved.begin(), saved.begin() + 52);
    std::memset(no_sections.data() + 48, 0, 4);
    Bytes count9 = no_sections;
    count9[48] = 9;
    count9.resize(52 + 64, 0);
    Bytes cut_header(saved.begin(), saved.begin() + 52);
    cut_header[48] = 2;  // one record with a 1-byte payload, then 7 bytes: not a second header
    snapshot_put_u32(cut_header, snapshot_tag("XTRA"));
    snapshot_put_u32(cut_header, 1);
    cut_header.resize(cut_header.size() + 8, 0);
    Bytes overrun(saved.begin(), saved.begin() + 60);
    overrun[48] = 1;
    put32(overrun, 56, 100);

    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"bad magic", Bytes{'G', 'B', 'A', 'X', 6, 0, 0, 0}, "snapshot: bad magic (not a GBAS file)"},
        {"three bytes", Bytes{'G', 'B', 'A'}, "snapshot: bad magic (not a GBAS file)"},
        {"magic alone", gbas, "snapshot: version mismatch (file v0, runtime v6)"},
        {"version 5", edit([](auto&) {}), ""},  // patched below
        {"magic and one byte", gbas6, "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
        {"no sections", no_sections, "snapshot: missing required section"},
        {"impossible count", count9, "snapshot: impossible section count"},
        {"truncated section header", cut_header, "snapshot: truncated section header"},
        {"section overruns", overrun, "snapshot: section overruns file"},
        {"trailing byte", trailing, "snapshot: trailing container data"},
        {"duplicate", edit([](auto& s) { s.push_back(s[1]); }), "snapshot: duplicate section"},
        {"missing TIME", edit([](auto& s) { s.pop_back(); }), "snapshot: missing required section"},
        {"TIME 39", edit([&](auto& s) { payload_of(s, "TIME").resize(39); }), "snapshot: invalid timing section size"},
        {"TIME 41", edit([&](auto& s) { payload_of(s, "TIME").resize(41); }), "snapshot: invalid timing section size"},
        {"pending 280897", edit([&](auto& s) { put64(payload_of(s, "TIME"), 24, 280897); }),
         "snapshot: invalid pending device timing"},
        {"countdown 280897", edit([&](auto& s) { put64(payload_of(s, "TIME"), 32, 280897); }),
         "snapshot: invalid pending device timing"},
        {"negative countdown", edit([&](auto& s) { put64(payload_of(s, "TIME"), 32, ~0ull); }),
         "snapshot: invalid pending device timing"},
        {"CPU0 D=1025", edit([&](auto& s) { put32(payload_of(s, "CPU0"), 180, 1025); }),
         "snapshot: invalid CPU continuation"},
        {"CPU0 L=65", edit([&](auto& s) { put32(payload_of(s, "CPU0"), 180 + 4 + 8, 65); }),
         "snapshot: invalid CPU continuation"},
        {"CPU0 one byte more", edit([&](auto& s) { payload_of(s, "CPU0").push_back(0); }),
         "snapshot: invalid CPU continuation"},
        {"CPU0 one byte less", edit([&](auto& s) { payload_of(s, "CPU0").pop_back(); }),
         "snapshot: invalid CPU continuation"},
        {"CPU0 short state", edit([&](auto& s) { payload_of(s, "CPU0").resize(100); }),
         "snapshot: invalid CPU continuation"},
        {"BUS0 cut in VRAM", edit([&](auto& s) { payload_of(s, "BUS0").resize(0x50000); }),
         "snapshot: invalid bus payload"},
        {"BUS0 cut in RTC", edit([&](auto& s) { payload_of(s, "BUS0").resize(0x60810); }),
         "snapshot: invalid bus payload"},
        {"IO_0 1024 bytes", edit([&](auto& s) { payload_of(s, "IO_0").resize(1024); }),
         "snapshot: invalid I/O payload"},
        {"SAV0 cut in SRAM", edit([&](auto& s) { payload_of(s, "SAV0").resize(8258 + 100); }),
         "snapshot: invalid save memory payload"},
        {"SAV0 huge count", edit([&](auto& s) { put32(payload_of(s, "SAV0"), 8254, 0xFFFFFFF0u); }),
         "snapshot: invalid save memory payload"},
        {"SAV0 empty", edit([&](auto& s) { payload_of(s, "SAV0").clear(); }), "snapshot: invalid save memory payload"},
        {"AUD0 one byte more", edit([&](auto& s) { payload_of(s, "AUD0").push_back(0); }),
         "snapshot: invalid audio payload"},
        {"PPU0 short", edit([&](auto& s) { payload_of(s, "PPU0").resize(10); }), "snapshot: PPU0"},
    };
    // Version 5: patch the header of a valid container.
    cases[3].bytes[4] = 5;
    cases[3].message = "snapshot: version mismatch (file v5, runtime v6)";
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "PPU0 short") {
            std::string err;
            const auto before = b.save();
            EXPECT_FALSE(snapshot_deserialize(c.bytes.data(), c.bytes.size(), b.ctx(), &err));
            EXPECT_EQ(err.rfind("snapshot: PPU0", 0), 0u) << err;
            EXPECT_EQ(b.save(), before);
            continue;
        }
        expect_refused(c.bytes, c.message);
    }
    // The same "GBAS" + 6 without a cartridge identity is a truncated header.
    SnapshotContext ctx = b.ctx();
    ctx.rom_sha1 = nullptr;
    std::string err;
    EXPECT_FALSE(snapshot_deserialize(gbas6.data(), gbas6.size(), ctx, &err));
    EXPECT_EQ(err, "snapshot: truncated header");
    EXPECT_FALSE(snapshot_deserialize(nullptr, 0, ctx, &err));
    EXPECT_EQ(err, "snapshot: empty/unreadable memory state");
    ctx.ppu = nullptr;
    EXPECT_FALSE(snapshot_deserialize(saved.data(), saved.size(), ctx, &err));
    EXPECT_EQ(err, "snapshot: bus/ppu not wired");
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(snapshot_serialize(&out, ctx, &err));
    EXPECT_EQ(err, "snapshot: bus/ppu not wired");
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(snapshot_serialize(nullptr, b.ctx(), &err));
    EXPECT_EQ(err, "snapshot: output buffer not provided");
}

// Each section's bound from both sides: the size its fields need (and the largest pending
// timing values) loads, one byte less (or, for the fixed-size sections, more) is refused with the
// section's message and leaves the machine as it was.
TEST_F(Container, EverySectionAtItsExactSizeLoadsAndOneByteOffIsRefused) {
    auto payload_of = [](std::vector<Section>& s, const char (&tag)[5]) -> std::vector<uint8_t>& {
        for (auto& sec : s)
            if (sec.tag == snapshot_tag(tag)) return sec.payload;
        throw std::runtime_error("no section");
    };
    auto put64 = [](std::vector<uint8_t>& p, size_t at, uint64_t v) { std::memcpy(p.data() + at, &v, 8); };
    using Edit = std::function<void(std::vector<Section>&)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* message;  // nullptr: loads
    } cases[] = {
        {"TIME 40 bytes, pending 280896 and countdown 280896",
         [&](auto& s) {
             ASSERT_EQ(payload_of(s, "TIME").size(), 40u);
             put64(payload_of(s, "TIME"), 24, 280896);
             put64(payload_of(s, "TIME"), 32, 280896);
         },
         nullptr},
        {"CPU0 188 bytes: no frames, no links",
         [&](auto& s) {
             auto& p = payload_of(s, "CPU0");
             p.resize(180);
             p.insert(p.end(), 8, 0);  // D = 0, then L = 0
         },
         nullptr},
        {"CPU0 189 bytes with no frames and no links",
         [&](auto& s) {
             auto& p = payload_of(s, "CPU0");
             p.resize(180);
             p.insert(p.end(), 9, 0);
         },
         "snapshot: invalid CPU continuation"},
        {"AUD0 exact", [&](auto& s) { ASSERT_EQ(payload_of(s, "AUD0").size(), gba::GbaApu::kStateSize); }, nullptr},
        {"AUD0 one byte less", [&](auto& s) { payload_of(s, "AUD0").pop_back(); }, "snapshot: invalid audio payload"},
        {"BUS0 exact", [&](auto& s) { ASSERT_EQ(payload_of(s, "BUS0").size(), gba::GbaBus::kStateSize); }, nullptr},
        {"BUS0 one byte less", [&](auto& s) { payload_of(s, "BUS0").pop_back(); }, "snapshot: invalid bus payload"},
        {"IO_0 exact", [&](auto& s) { ASSERT_EQ(payload_of(s, "IO_0").size(), gba::GbaIo::kStateSize); }, nullptr},
        {"IO_0 one byte less", [&](auto& s) { payload_of(s, "IO_0").pop_back(); }, "snapshot: invalid I/O payload"},
        {"SAV0 exact", [&](auto& s) { ASSERT_EQ(payload_of(s, "SAV0").size(), 8258u + 32768u); }, nullptr},
        {"SAV0 one byte less", [&](auto& s) { payload_of(s, "SAV0").pop_back(); }, "snapshot: invalid save memory payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sections = split(saved);
        c.edit(sections);
        const auto bytes = join(saved, sections);
        if (c.message) {
            expect_refused(bytes, c.message);
            continue;
        }
        std::string err;
        EXPECT_TRUE(snapshot_deserialize(bytes.data(), bytes.size(), b.ctx(), &err)) << err;
    }
}

TEST_F(Container, ShortCoreSectionsThatEndAtAPartBoundaryLoad) {
    // BUS0 without the device parts and the tail: the clock and mapper keep their state and the
    // tables come back at power-on values.
    auto s = split(saved);
    s[1].payload.resize(0x6080D);
    b.bus->mapper.command = 0x77;
    auto bytes = join(saved, s);
    std::string err;
    ASSERT_TRUE(snapshot_deserialize(bytes.data(), bytes.size(), b.ctx(), &err)) << err;
    EXPECT_EQ(b.bus->mapper.command, 0x77u);
    EXPECT_EQ(b.bus->memcnt, gba::GbaBus::kMemcntReset);
    EXPECT_EQ(b.bus->active_timing->n16[2], 2);
    EXPECT_EQ(std::memcmp(b.bus->ewram, a.bus->ewram, gba::GbaBus::kEwramSize), 0);
}

// A fake mod registry: its payload is one byte, its provider count.
struct FakeMods : SnapshotModState {
    size_t providers = 0;
    bool refuse = false;
    std::string refuse_message;
    int applied = 0;
    size_t provider_count() const override { return providers; }
    bool encode(std::vector<uint8_t>& out, std::string*) override {
        out.push_back(static_cast<uint8_t>(providers));
        return true;
    }
    bool preflight(SnapshotCursor& c, std::string* err) override {
        if (refuse || c.remaining() != 1 || c.u8() != providers) {
            if (err) *err = refuse_message;
            return false;
        }
        return true;
    }
    bool apply(SnapshotCursor&, std::string*) override {
        ++applied;
        return true;
    }
};

TEST_F(Container, ModsSection) {
    FakeMods mods;
    mods.providers = 2;
    SnapshotContext ctx = a.ctx();
    ctx.mod_state = &mods;
    std::vector<uint8_t> with_mods;
    ASSERT_TRUE(snapshot_serialize(&with_mods, ctx, nullptr));
    EXPECT_EQ(with_mods[48], 9);
    SnapshotContext load = b.ctx();
    load.mod_state = &mods;
    std::string err;
    ASSERT_TRUE(snapshot_deserialize(with_mods.data(), with_mods.size(), load, &err)) << err;
    EXPECT_EQ(mods.applied, 1);

    // A registry with providers refuses a container without MODS.
    std::string e2;
    EXPECT_FALSE(snapshot_deserialize(saved.data(), saved.size(), load, &e2));
    EXPECT_EQ(e2, "snapshot: missing MODS section for active mod catalog");
    // A preflight that fails rejects with its own message, or ours when it gives none.
    FakeMods other;
    other.providers = 0;
    load.mod_state = &other;
    other.refuse_message = "mod state: provider catalog/schema mismatch";
    EXPECT_FALSE(snapshot_deserialize(with_mods.data(), with_mods.size(), load, &e2));
    EXPECT_EQ(e2, "mod state: provider catalog/schema mismatch");
    other.refuse_message.clear();
    EXPECT_FALSE(snapshot_deserialize(with_mods.data(), with_mods.size(), load, &e2));
    EXPECT_EQ(e2, "snapshot: MODS preflight failed");
    EXPECT_EQ(other.applied, 0);

    // Without a registry the section is preflighted against a fresh, empty one.
    load.mod_state = nullptr;
    snapshot_set_empty_mod_state_factory([]() -> std::unique_ptr<SnapshotModState> {
        auto empty = std::make_unique<FakeMods>();
        empty->refuse_message = "mod state: provider catalog/schema mismatch";
        return empty;
    });
    EXPECT_FALSE(snapshot_deserialize(with_mods.data(), with_mods.size(), load, &e2));
    EXPECT_EQ(e2, "mod state: provider catalog/schema mismatch");
    snapshot_set_empty_mod_state_factory(nullptr);
    EXPECT_TRUE(snapshot_deserialize(with_mods.data(), with_mods.size(), load, &e2)) << e2;
}

}  // namespace
