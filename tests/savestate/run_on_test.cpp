// Save, run on, load, run on again: the machine ends byte-identical to an uninterrupted run.
// The guest runs on the reference interpreter over the real bus; CPU0 carries its registers.
#include <gtest/gtest.h>

#include <cstring>

#include "armv4t/decoder.h"
#include "armv4t/interpreter.h"
#include "savestate_fixture.h"

namespace {

using namespace savestate_test;

armv4t::Cpu g_guest;

void pack(const armv4t::Cpu& c, uint8_t out[180]) {
    uint32_t w[45];
    size_t k = 0;
    for (uint32_t r : c.R) w[k++] = r;
    w[k++] = armv4t::pack_cpsr(c);
    for (uint32_t r : c.r13_bank) w[k++] = r;
    w[k++] = c.r14_usr;
    for (uint32_t r : c.r14_bank) w[k++] = r;
    for (uint32_t r : c.spsr) w[k++] = r;
    for (uint32_t r : c.r8_r12_usr) w[k++] = r;
    for (uint32_t r : c.r8_r12_fiq) w[k++] = r;
    std::memcpy(out, w, sizeof w);
}

void unpack(const uint8_t in[180], armv4t::Cpu& c) {
    uint32_t w[45];
    std::memcpy(w, in, sizeof w);
    size_t k = 0;
    for (uint32_t& r : c.R) r = w[k++];
    armv4t::unpack_cpsr(c, w[k++]);
    for (uint32_t& r : c.r13_bank) r = w[k++];
    c.r14_usr = w[k++];
    for (uint32_t& r : c.r14_bank) r = w[k++];
    for (uint32_t& r : c.spsr) r = w[k++];
    for (uint32_t& r : c.r8_r12_usr) r = w[k++];
    for (uint32_t& r : c.r8_r12_fiq) r = w[k++];
}

void run(gba::GbaBus& bus, int steps) {
    for (int i = 0; i < steps; ++i) {
        const uint32_t pc = g_guest.R[15];
        armv4t::DecodedInsn insn = armv4t::decode_arm(bus.read32(pc), pc);
        armv4t::execute(g_guest, bus, insn, nullptr);
    }
}

struct Snapshot {
    std::vector<uint8_t> ewram, sram;
    uint8_t cpu[180];
};

Snapshot observe(gba::GbaBus& bus) {
    Snapshot s;
    s.ewram.assign(bus.ewram, bus.ewram + gba::GbaBus::kEwramSize);
    s.sram = bus.backup.sram_contents();
    pack(g_guest, s.cpu);
    return s;
}

TEST(RunOn, LoadThenRunMatchesUninterruptedRun) {
    SnapshotRuntimeHooks hooks;
    hooks.capture_cpu = [](SnapshotCpuState* out) { pack(g_guest, out->cpu); };
    hooks.restore_cpu = [](const SnapshotCpuState& in) { unpack(in.cpu, g_guest); };
    snapshot_set_runtime_hooks(hooks);

    Machine m;
    m.bus->backup.configure_sram(32768);
    // loop: add r0,r0,#1; eor r1,r1,r0,lsl #3; str r1,[r2],#4; strb r0,[r3],#1
    //       ldr r4,[r5]; add r4,r4,r1; str r4,[r5]      (accumulates in EWRAM)
    //       ldrb r6,[r7]; add r6,r6,#3; strb r6,[r7]    (accumulates in SRAM)
    //       b loop
    const uint32_t program[] = {0xE2800001u, 0xE0211180u, 0xE4821004u, 0xE4C30001u, 0xE5954000u, 0xE0844001u,
                                0xE5854000u, 0xE5D76000u, 0xE2866003u, 0xE5C76000u, 0xEAFFFFF4u};
    std::memcpy(m.bus->iwram, program, sizeof program);
    g_guest = armv4t::Cpu{};
    g_guest.mode = armv4t::kModeSystem;
    g_guest.R[2] = 0x02000000u;
    g_guest.R[3] = 0x0E000000u;
    g_guest.R[5] = 0x02030000u;
    g_guest.R[7] = 0x0E007000u;
    g_guest.R[15] = 0x03000000u;

    run(*m.bus, 5000);
    std::vector<uint8_t> state;
    std::string err;
    ASSERT_TRUE(snapshot_serialize(&state, m.ctx(), &err)) << err;
    run(*m.bus, 7000);
    const Snapshot straight = observe(*m.bus);

    ASSERT_TRUE(snapshot_deserialize(state.data(), state.size(), m.ctx(), &err)) << err;
    run(*m.bus, 7000);
    const Snapshot resumed = observe(*m.bus);
    EXPECT_EQ(resumed.ewram, straight.ewram);
    EXPECT_EQ(resumed.sram, straight.sram);
    EXPECT_EQ(std::memcmp(resumed.cpu, straight.cpu, 180), 0);
    EXPECT_NE(straight.ewram[0x30000], 0);  // the accumulators did run
    // 12000 steps of an 11-instruction loop store the SRAM accumulator 1091 times.
    EXPECT_EQ(straight.sram[0x7000], static_cast<uint8_t>(0xFF + 3 * 1091));
}

}  // namespace
