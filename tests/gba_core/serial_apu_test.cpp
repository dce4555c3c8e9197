// Serial link (built-in transfer and peers) and the sound unit's FIFOs and output ring.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include <string>

#include "gba/audio/gba_apu.h"
#include "gba/core/gba_bus.h"
#include "gba/core/gba_io.h"

namespace {

using gba::GbaIo;

TEST(GbaSerial, BuiltInTransferDurations) {
    struct Case { uint16_t siocnt; uint32_t cycles; };
    // Bit 12 selects 32 bits instead of 8, and bit 1 selects 8 cycles per bit instead of 64. So
    // 0x4083 takes 8 * 8 = 64 cycles and 0x1081 takes 32 * 64 = 2048.
    const Case cases[] = {{0x4083, 64}, {0x4081, 512}, {0x1081, 2048}, {0x1083, 256}};
    for (const Case& c : cases) {
        auto io = std::make_unique<GbaIo>();
        io->write16(0x128, c.siocnt);
        EXPECT_TRUE(io->serial_busy) << std::hex << c.siocnt;
        EXPECT_EQ(io->cycles_to_serial_event(), c.cycles);
    }
}

TEST(GbaSerial, TransferCompletesWithAllOnesAndInterrupt) {
    auto io = std::make_unique<GbaIo>();
    // An idle link reports the largest value, so it never shortens a slice when a caller takes the
    // minimum over the devices.
    EXPECT_EQ(io->cycles_to_serial_event(), 0xFFFFFFFFu);
    io->write16(0x128, 0x4083);
    io->advance_serial(63);
    EXPECT_EQ(io->cycles_to_serial_event(), 1u);
    // Clearing the start bit does not abort the transfer either: one cycle is still left after
    // both writes.
    io->write16(0x128, 0x4003);
    io->write16(0x128, 0x4083);  // a second start while busy does not restart the countdown
    EXPECT_EQ(io->cycles_to_serial_event(), 1u);
    io->advance_serial(1);
    EXPECT_FALSE(io->serial_busy);
    // Completion clears start bit 7 and leaves the other bits. The data reads all ones because no
    // partner drives the line, and bit 14 of 0x4083 is what lets IF bit 7 be raised.
    EXPECT_EQ(io->read16(0x128), 0x4003);
    EXPECT_EQ(io->read32(0x120), 0xFFFFFFFFu);
    EXPECT_EQ(io->if_flags(), 0x80);
}

TEST(GbaSerial, StartsOnlyOnInternalClockTransition) {
    struct Case { uint16_t preset; uint16_t value; bool byte_write; bool starts; };
    // A start needs a halfword write that takes bit 7 from 0 to 1 with bit 0, the internal clock,
    // set. The other cases each break one condition: bit 7 already set, external clock, or a byte
    // write.
    const Case cases[] = {{0x0000, 0x0083, false, true}, {0x0080, 0x0083, false, false},
                          {0x0000, 0x0082, false, false}, {0x0000, 0x0083, true, false}};
    for (const Case& c : cases) {
        auto io = std::make_unique<GbaIo>();
        io->set_reg16(0x128, c.preset);
        if (c.byte_write) {
            io->write8(0x128, static_cast<uint8_t>(c.value));
        } else {
            io->write16(0x128, c.value);
        }
        EXPECT_EQ(io->serial_busy, c.starts) << std::hex << c.preset << " " << c.value;
        // Long enough for the started case to finish as well; it raises nothing because bit 14 is
        // clear in its value.
        io->advance_serial(10000);
        EXPECT_EQ(io->if_flags(), 0);
    }
}

struct Peer : gba::GbaSerialDevice {
    int notices = 0;
    uint32_t advanced = 0;
    uint32_t last_offset = 0, last_value = 0, last_mask = 0;
    uint16_t read_register(uint32_t offset) override { return static_cast<uint16_t>(0xA500 | offset); }
    void write_register(uint32_t offset, uint16_t value, uint16_t mask) override {
        last_offset = offset;
        last_value = value;
        last_mask = mask;
    }
    void advance(uint32_t cycles) override { advanced += cycles; }
    uint32_t cycles_to_event() override { return 77; }
    void on_attach_changed() override { ++notices; }
};

TEST(GbaSerial, PeerOwnsTheSerialRegisters) {
    auto io = std::make_unique<GbaIo>();
    Peer peer;
    io->attach_serial_device(&peer);
    EXPECT_EQ(peer.owner(), io.get());
    EXPECT_EQ(peer.notices, 1);
    // A byte write reaches the peer as a halfword access: 0x12B is rounded down to 0x12A, the
    // value moves to the high half as 0x5A00, and mask 0xFF00 marks the byte that counts.
    io->write8(0x12B, 0x5A);
    EXPECT_EQ(peer.last_offset, 0x12Au);
    EXPECT_EQ(peer.last_value, 0x5A00u);
    EXPECT_EQ(peer.last_mask, 0xFF00u);
    io->write16(0x134, 0x1234);
    EXPECT_EQ(peer.last_mask, 0xFFFFu);
    EXPECT_EQ(io->reg16(0x134), 0);  // nothing stored
    EXPECT_EQ(io->read16(0x128), 0xA528);
    EXPECT_EQ(io->read8(0x129), 0xA5);
    EXPECT_EQ(io->cycles_to_serial_event(), 77u);
    io->advance_serial(5);
    EXPECT_EQ(peer.advanced, 5u);
    peer.raise_irq();
    EXPECT_EQ(io->if_flags(), 0x80);

    io->attach_serial_device(&peer);  // the same device: nothing
    EXPECT_EQ(peer.notices, 1);
    auto other = std::make_unique<GbaIo>();
    // A device has one owner at a time. The refused attach must leave the old link intact and send
    // no notice, which the final count of 2 confirms: one for the first attach, one for the
    // detach.
    EXPECT_THROW(other->attach_serial_device(&peer), std::logic_error);
    EXPECT_EQ(peer.owner(), io.get());
    io->attach_serial_device(nullptr);
    EXPECT_EQ(peer.owner(), nullptr);
    EXPECT_EQ(peer.notices, 2);
}

TEST(GbaSerial, DetachCancelsTheBuiltInTransfer) {
    auto io = std::make_unique<GbaIo>();
    io->write16(0x128, 0x4083);
    {
        Peer peer;
        io->attach_serial_device(&peer);
        // Attaching a peer drops the built-in countdown. Once the peer is gone, 1000 cycles, far
        // more than the 64 the transfer needed, must not bring back its interrupt.
        EXPECT_FALSE(io->serial_busy);
    }  // the peer's destructor detaches it
    // Without the detach in the destructor, this pointer would refer to a dead object and the next
    // serial call would use it.
    EXPECT_EQ(io->serial_device, nullptr);
    io->advance_serial(1000);
    EXPECT_EQ(io->if_flags(), 0);
}

TEST(GbaApu, FifosKeepEightWordsDroppingTheOldest) {
    auto apu = std::make_unique<gba::GbaApu>();
    EXPECT_TRUE(apu->fifo_wants_data(0));
    // Ten words go into eight places, so words 3 to 10 remain.
    for (uint32_t i = 1; i <= 10; ++i) apu->write_register32(0x0A0, i);
    EXPECT_EQ(apu->fifo_a.count, 8u);
    EXPECT_FALSE(apu->fifo_wants_data(0));
    EXPECT_TRUE(apu->fifo_wants_data(1));
    apu->write_register16(0x082, 0x0000);  // FIFO A on timer 0
    apu->on_timer_overflow(0);
    EXPECT_EQ(apu->fifo_a.samples[1], 3);      // words 1 and 2 were dropped
    // A word leaves the FIFO when its first byte plays: the first overflow takes word 3, these
    // three play its other bytes, and the count stays at 7 until the fifth overflow takes word 4.
    for (int i = 0; i < 3; ++i) apu->on_timer_overflow(0);
    EXPECT_EQ(apu->fifo_a.count, 7u);
    apu->on_timer_overflow(1);             // not A's timer
    EXPECT_EQ(apu->fifo_a.count, 7u);
    apu->on_timer_overflow(0);
    EXPECT_EQ(apu->fifo_a.count, 6u);
    EXPECT_EQ(apu->fifo_a.samples[1], 4);
    // Bit 3 of this byte is bit 11 of the halfword at 0x082.
    apu->write_register8(0x083, 0x08);     // FIFO A reset
    EXPECT_EQ(apu->fifo_a.count, 0u);
    // Samples are signed bytes, so 0xFF plays as -1.
    apu->write_register32(0x0A4, 0x000000FF);
    apu->write_register16(0x082, 0x4000);  // FIFO B on timer 1
    apu->on_timer_overflow(1);
    EXPECT_EQ(apu->fifo_b.samples[1], -1);
}

TEST(GbaApu, TicksEvery1024CyclesIntoTheRing) {
    auto apu = std::make_unique<gba::GbaApu>();
    EXPECT_EQ(apu->cycles_to_next_tick(), 1u);  // the accumulator starts full
    apu->advance(1);
    // The accumulator keeps its remainder: it starts at 1024, one more cycle makes 1025, and the
    // tick leaves 1, so 1023 remain. Each tick puts two frames in the ring.
    EXPECT_EQ(apu->cycles_to_next_tick(), 1023u);
    EXPECT_EQ(apu->frames_available(), 2u);
    apu->write_register32(0x0A0, 0x00000040);
    apu->write_register16(0x082, 0x0304);  // A at full volume, left and right, timer 0
    apu->write_register8(0x084, 0x80);
    apu->on_timer_overflow(0);
    apu->advance(3000);
    int32_t frames[16] = {};
    uint32_t rate = 0;
    // The accumulator goes from 1 to 3001, which is two more ticks with 953 left over. Three ticks
    // at two frames each give 6.
    EXPECT_EQ(apu->drain_frames(frames, 16, &rate), 6u);
    EXPECT_EQ(rate, 32768u);
    EXPECT_EQ(frames[0], 0);
    // 64 * 4 * 48 = 12288 for one side, packed into both halves of the frame. frames[2] is the
    // first frame of the second tick; the tick before it ran while the sound was still off.
    const int32_t side = 0x40 * 4 * 48;
    EXPECT_EQ(frames[2], side | (side << 16));
    EXPECT_EQ(apu->cycles_to_next_tick(), 1024u - (3001 - 2048));
    // This asks for twice as many frames as the ring has slots; one slot stays unused, so at most
    // kRingSize - 1 can wait.
    apu->advance(1024u * gba::GbaApu::kRingSize);  // overflowing the ring keeps the newest samples
    EXPECT_EQ(apu->frames_available(), gba::GbaApu::kRingSize - 1);
}

TEST(GbaApu, SoundInfoSnapshot) {
    auto bus = std::make_unique<gba::GbaBus>();
    std::string out;
    // The pointer to the sound block is read from this fixed address. A value in the cartridge
    // area is refused with a reason instead of being followed. The JSON prints numbers in decimal:
    // 134222388 is 0x08001234.
    bus->write32(0x03007FF0, 0x08001234);
    gba::mp2k_sound_info_json(*bus, out);
    EXPECT_EQ(out, "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x08001234 out of RAM\",\"sound_info\":134222388}");
    const uint32_t p = 0x03001000;
    bus->write32(0x03007FF0, p);
    bus->write32(p, 0x68736D54);
    bus->write8(p + 6, 0);         // max channels 0 shows as 1
    bus->write8(p + 7, 0x1F);      // master volume: low 4 bits
    // 0x1F & 0x0F = 15, the master volume expected below.
    bus->write8(p + 80, 0x80);     // channel 0 active, direct sound, wave outside memory
    // Channel records start 80 bytes into the block and hold the wave pointer at offset 36. An
    // active channel whose pointer leads outside memory is marked corrupt, and that also sets the
    // overall flag at the end.
    bus->write32(p + 80 + 36, 0x01000000);
    out.clear();
    gba::mp2k_sound_info_json(*bus, out);
    EXPECT_EQ(out.rfind("{\"ok\":true,\"sound_info\":50335744,\"ident\":1752395092,\"live\":true,\"master_vol\":15,"
                        "\"reverb\":0,\"max_chans\":1,", 0), 0u);
    EXPECT_NE(out.find("{\"ch\":0,\"active\":true,\"status\":128,"), std::string::npos);
    EXPECT_NE(out.find("\"wav_region_ok\":false,\"wav_hdr_ok\":false,\"wav_size\":0,\"wav_loop\":0,\"loop\":false,\"corrupt\":true}"),
              std::string::npos);
    // Channel 11 is listed although the maximum is shown as 1, so the list does not stop at that
    // maximum.
    EXPECT_NE(out.find("{\"ch\":11,"), std::string::npos);
    // 21 is the length of the expected tail; change both together.
    EXPECT_EQ(out.substr(out.size() - 21), "],\"any_corrupt\":true}");
}

}  // namespace
