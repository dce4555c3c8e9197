// Timers: prescalers, count-up cascade, reload, overflow interrupts, sound FIFO clocking.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gba/audio/gba_apu.h"
#include "gba/core/gba_bus.h"

namespace {

using gba::GbaIo;

// Starts timer t with reload and control through the guest's halfword writes.
void start(GbaIo& io, uint32_t t, uint16_t reload, uint16_t control) {
    io.write16(0x100 + 4 * t, reload);
    io.write16(0x102 + 4 * t, control);
}

TEST(GbaTimers, CountingTable) {
    struct Case {
        const char* name;
        uint16_t reload0, ctl0, reload1, ctl1;
        uint32_t acc0;
        uint32_t cycles;
        uint16_t counter0, counter1;
        uint32_t acc0_after;
        uint16_t if_flags;
    };
    const Case cases[] = {
        {"every cycle overflows", 0xFFFF, 0x00C0, 0x0000, 0x0084, 0, 3, 0xFFFF, 3, 0, 0x0008},
        {"prescaler 1024 with accumulator", 0x0000, 0x0083, 0, 0, 1000, 30, 1, 0, 6, 0},
        {"prescaler 64", 0xFF00, 0x0081, 0, 0, 0, 640, 0xFF0A, 0, 0, 0},
        {"cascade ignores its own prescaler", 0xFFFE, 0x0080, 0x0010, 0x0087, 0, 4, 0xFFFE, 0x12, 0, 0},
        {"timer 0 count-up bit is ignored", 0x0000, 0x0084, 0, 0, 0, 5, 5, 0, 0, 0},
        {"overflow without interrupt bit", 0xFFF0, 0x0080, 0, 0, 0, 0x20, 0xFFF0, 0, 0, 0},
        {"cascade overflow raises timer 1", 0xFFFF, 0x0080, 0xFFFF, 0x00C4, 0, 2, 0xFFFF, 0xFFFF, 0, 0x0010},
        {"stopped timers keep their count", 0x1234, 0x0000, 0, 0, 0, 1000, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto io = std::make_unique<GbaIo>();
        start(*io, 1, c.reload1, c.ctl1);
        start(*io, 0, c.reload0, c.ctl0);
        io->timer_accumulator[0] = c.acc0;
        io->advance_timers(c.cycles);
        EXPECT_EQ(io->timer_counter[0], c.counter0);
        EXPECT_EQ(io->timer_counter[1], c.counter1);
        EXPECT_EQ(io->timer_accumulator[0], c.acc0_after);
        EXPECT_EQ(io->if_flags(), c.if_flags);
        if (c.ctl0 & 0x80) {
            EXPECT_EQ(io->read16(0x100), c.counter0);
        }
    }
}

TEST(GbaTimers, StartReloadsAndRunningRewriteDoesNot) {
    auto io = std::make_unique<GbaIo>();
    start(*io, 2, 0x8000, 0x0080);
    EXPECT_EQ(io->timer_counter[2], 0x8000);
    EXPECT_EQ(io->reg16(0x108), 0x8000);
    io->advance_timers(16);
    EXPECT_EQ(io->timer_counter[2], 0x8010);
    io->write16(0x108, 0x0000);       // new reload, counter untouched
    io->write16(0x10A, 0x0081);       // still running: prescaler change without reload
    EXPECT_EQ(io->timer_counter[2], 0x8010);
    EXPECT_EQ(io->timer_accumulator[2], 0u);
    io->advance_timers(64);
    EXPECT_EQ(io->timer_counter[2], 0x8011);
    io->write16(0x10A, 0x0001);       // stop: the counter keeps its value
    io->advance_timers(6400);
    EXPECT_EQ(io->read16(0x108), 0x8011);
    io->write16(0x10A, 0x0080);       // start again: reload
    EXPECT_EQ(io->read16(0x108), 0x0000);
}

TEST(GbaTimers, CyclesToNextOverflow) {
    struct Case { uint16_t counter; uint16_t ctl; uint32_t acc; uint16_t ctl1; uint32_t expect; };
    const Case cases[] = {
        {0xFFF0, 0x0081, 10, 0, 1014},
        {0xFFFF, 0x0080, 0, 0, 1},
        {0x0000, 0x0083, 0, 0, 0x10000u * 1024},
        {0xFFFF, 0x0083, 5000, 0, 1},      // accumulator beyond the overflow point
        {0x0000, 0x0000, 0, 0x0084, 0xFFFFFFFFu},  // only a count-up timer runs
        {0xFFF0, 0x0080, 0, 0x0080, 16},    // timer 1 prescaled from 0: 0x10000 cycles
    };
    for (const Case& c : cases) {
        auto io = std::make_unique<GbaIo>();
        io->timer_control[0] = c.ctl;
        io->timer_counter[0] = c.counter;
        io->timer_accumulator[0] = c.acc;
        io->timer_control[1] = c.ctl1;
        EXPECT_EQ(io->cycles_to_timer_event(), c.expect) << std::hex << c.counter << " " << c.ctl;
    }
}

// Stopped timers are skipped as a group; the test reads the control words themselves, so a timer
// started by a direct field write (a savestate load) is still stepped and still bounds the slice.
TEST(GbaTimers, EachTimerAloneIsSteppedAndBoundsTheSlice) {
    for (uint32_t t = 0; t < 4; ++t) {
        auto io = std::make_unique<GbaIo>();
        io->timer_control[t] = 0x0003;  // prescaler set, not running
        io->timer_counter[t] = 0xFFFE;
        EXPECT_EQ(io->cycles_to_timer_event(), 0xFFFFFFFFu) << t;
        io->advance_timers(5000);
        EXPECT_EQ(io->timer_counter[t], 0xFFFE) << t;
        EXPECT_EQ(io->timer_accumulator[t], 0u) << t;
        io->timer_control[t] = 0x0080;
        EXPECT_EQ(io->cycles_to_timer_event(), 2u) << t;
        io->advance_timers(2);
        EXPECT_EQ(io->timer_counter[t], 0u) << t;  // overflowed to the reload value
        EXPECT_EQ(io->cycles_to_timer_event(), 0x10000u) << t;
    }
}

// A timer stopped after its overflow was remembered (by a register write or a direct field write)
// neither counts nor overflows; with none running the answer is "none" and steps change nothing,
// until a timer starts again.
TEST(GbaTimers, StoppingEveryTimerForgetsTheRememberedOverflow) {
    struct Case { bool by_register; uint32_t cycles; };
    const Case cases[] = {{true, 3}, {true, 100000}, {false, 4}, {false, 1u << 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycles);
        auto io = std::make_unique<GbaIo>();
        start(*io, 0, 0xFFF0, 0x00C0);  // overflows every 16 cycles, interrupt on
        EXPECT_EQ(io->cycles_to_timer_event(), 16u);
        io->advance_timers(12);
        EXPECT_EQ(io->timer_counter[0], 0xFFFCu);
        if (c.by_register) {
            io->write16(0x102, 0x0040);
        } else {
            io->timer_control[0] = 0x0040;
        }
        EXPECT_EQ(io->cycles_to_timer_event(), 0xFFFFFFFFu);
        io->advance_timers(c.cycles);
        io->advance_timers(c.cycles);
        EXPECT_EQ(io->timer_counter[0], 0xFFFCu);
        EXPECT_EQ(io->if_flags(), 0u);
        EXPECT_EQ(io->cycles_to_timer_event(), 0xFFFFFFFFu);
        io->timer_control[0] = 0x00C0;  // started again by a direct write: counts on from 0xFFFC
        EXPECT_EQ(io->cycles_to_timer_event(), 4u);
        io->advance_timers(4);
        EXPECT_EQ(io->timer_counter[0], 0xFFF0u);
        EXPECT_EQ(io->if_flags(), gba::Irq::timer0);
    }
}

// The step the device catch-up takes right after asking (or after a step short of the overflow)
// trusts the remembered answer without comparing the state: against the step that compares, over
// random timer setups changed by register and direct writes before each query.
TEST(GbaTimers, StepAfterAQueryMatchesTheCheckedStep) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto fast = std::make_unique<GbaIo>();
        auto checked = std::make_unique<GbaIo>();
        for (int step = 0; step < 300; ++step) {
            const uint32_t t = rng() % 4;
            const uint32_t kind = rng() % 4;
            for (GbaIo* io : {fast.get(), checked.get()}) {
                std::mt19937 same(seed * 1000 + step);  // one draw for both blocks
                if (kind == 0) io->write16(0x100 + 4 * t, static_cast<uint16_t>(0xFFC0u + same() % 64));
                if (kind == 1) {
                    io->write16(0x102 + 4 * t, static_cast<uint16_t>((same() % 4) | (same() % 2 ? 0x04u : 0) |
                                                                     0x40u | (same() % 4 ? 0x80u : 0)));
                }
                if (kind == 2) io->timer_counter[t] = static_cast<uint16_t>(0xFFE0u + same() % 32);
            }
            const uint32_t next = fast->cycles_to_timer_event();
            ASSERT_EQ(checked->cycles_to_timer_event(), next);
            // Steps short of the answer (counted down, as the slice loop does), then one onto or past it.
            uint32_t left = next == 0xFFFFFFFFu ? 5000 : next;
            for (int k = 0; k < 3 && left > 1; ++k) {
                const uint32_t n = 1 + rng() % (left - 1);
                fast->advance_timers_after_query(n);
                checked->advance_timers(n);
                left -= n;
            }
            const uint32_t last = left + rng() % 3;
            fast->advance_timers_after_query(last);
            checked->advance_timers(last);
            ASSERT_EQ(std::memcmp(fast->regs, checked->regs, sizeof fast->regs), 0) << "step " << step;
            ASSERT_EQ(std::memcmp(fast->timer_counter, checked->timer_counter, sizeof fast->timer_counter), 0);
            ASSERT_EQ(std::memcmp(fast->timer_accumulator, checked->timer_accumulator,
                                  sizeof fast->timer_accumulator), 0);
        }
    }
}

TEST(GbaTimers, OverflowsClockTheSoundFifosAndRequestDma) {
    auto bus = std::make_unique<gba::GbaBus>();
    gba::GbaIo& io = bus->io;
    io.dma_bus = bus.get();
    bus->write16(0x04000084, 0x0080);  // sound on
    bus->write16(0x04000082, 0x4400);  // FIFO A and B on timer 1
    for (uint32_t i = 0; i < 3; ++i) {
        bus->write32(0x040000A0, 0x01010101u * (i + 1));
        bus->write32(0x040000A4, 0x01010101u * (i + 1));
    }
    // Channels 1 and 2 feed the FIFOs from EWRAM (special timing, repeat, word units).
    bus->write32(0x040000BC, 0x02000000);
    bus->write32(0x040000C0, 0x040000A0);
    bus->write16(0x040000C6, 0xB640);
    bus->write32(0x040000C8, 0x02000100);
    bus->write32(0x040000CC, 0x040000A4);
    bus->write16(0x040000D2, 0xB640);
    start(io, 0, 0xFFFF, 0x0080);
    io.advance_timers(1);              // timer 0 overflows: sound unit only
    EXPECT_EQ(io.dma_transfers[1], 0u);
    EXPECT_EQ(io.dma_transfers[2], 0u);
    EXPECT_EQ(bus->apu.fifo_a.count, 3u);
    start(io, 1, 0xFFFF, 0x0080);
    io.advance_timers(1);              // timer 1: both FIFOs play, then DMA 1 then DMA 2
    EXPECT_EQ(io.dma_transfers[1], 1u);
    EXPECT_EQ(io.dma_transfers[2], 1u);
    EXPECT_EQ(bus->apu.fifo_a.count, 6u);  // one word taken for playing, four pushed
    EXPECT_EQ(bus->apu.fifo_b.count, 6u);
    EXPECT_EQ(bus->apu.fifo_a.samples[1], 1);  // the tick's last slot took the byte
    EXPECT_EQ(io.dma_source[1], 0x02000010u);
    EXPECT_EQ(io.dma_destination[1], 0x040000A0u);
    EXPECT_EQ(io.dma_source[2], 0x02000110u);
    io.advance_timers(1);              // FIFOs hold 6 words now: no more DMA
    EXPECT_EQ(io.dma_transfers[1], 1u);
}

// The remembered next-overflow answer and the stepping it lets skip the overflow checks must give
// what the state itself gives, whatever changes the timers between queries: register writes,
// direct field writes (savestate loads), steps that end short of, exactly at or past an overflow.
// One block answers from its memo; the other forgets it before every operation.
TEST(GbaTimers, RememberedOverflowMatchesTheStateUnderRandomChanges) {
    auto from_state = [](const GbaIo& io) {
        uint64_t best = 0xFFFFFFFFu;
        for (uint32_t t = 0; t < 4; ++t) {
            const uint16_t ctl = io.timer_control[t];
            if (!(ctl & 0x80u) || (t > 0 && (ctl & 0x04u))) continue;
            const uint32_t shift[4] = {0, 6, 8, 10};
            const uint64_t need = uint64_t(0x10000u - io.timer_counter[t]) << shift[ctl & 3u];
            const uint64_t left = need > io.timer_accumulator[t] ? need - io.timer_accumulator[t] : 1;
            if (left < best) best = left;
        }
        return static_cast<uint32_t>(best);
    };
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto memo = std::make_unique<GbaIo>();
        auto plain = std::make_unique<GbaIo>();
        auto both = [&](auto&& op) {
            plain->timer_memo.valid = false;
            op(*memo);
            op(*plain);
        };
        for (int step = 0; step < 400; ++step) {
            const uint32_t kind = rng() % 10;
            const uint32_t t = rng() % 4;
            if (kind == 0) {
                const uint16_t reload = static_cast<uint16_t>(rng() % 3 == 0 ? 0xFFF0u + rng() % 16 : rng());
                both([&](GbaIo& io) { io.write16(0x100 + 4 * t, reload); });
            } else if (kind == 1) {
                const uint16_t ctl = static_cast<uint16_t>((rng() % 4) | (rng() % 2 ? 0x04u : 0) |
                                                           (rng() % 2 ? 0x40u : 0) | (rng() % 5 ? 0x80u : 0));
                both([&](GbaIo& io) { io.write16(0x102 + 4 * t, ctl); });
            } else if (kind == 2) {
                const uint16_t counter = static_cast<uint16_t>(0xFF00u + rng() % 256);
                const uint32_t acc = rng() % 3 == 0 ? rng() % 0x40000 : 0;
                both([&](GbaIo& io) {
                    io.timer_counter[t] = counter;
                    io.timer_accumulator[t] = acc;
                });
            } else {
                // Steps around the next overflow: short of it, onto it, just past it, or far.
                const uint32_t next = from_state(*plain);
                const uint32_t near = next == 0xFFFFFFFFu ? 1000 : next;
                const uint32_t pick = rng() % 6;
                const uint32_t cycles = pick == 0   ? near
                                        : pick == 1 ? (near > 1 ? near - 1 : 1)
                                        : pick == 2 ? near + 1
                                        : pick == 3 ? rng() % 64
                                        : pick == 4 ? 0
                                                    : rng() % 70000;
                both([&](GbaIo& io) { io.advance_timers(cycles); });
            }
            ASSERT_EQ(memo->cycles_to_timer_event(), from_state(*memo)) << "step " << step;
            ASSERT_EQ(std::memcmp(memo->timer_counter, plain->timer_counter, sizeof plain->timer_counter), 0);
            ASSERT_EQ(std::memcmp(memo->timer_accumulator, plain->timer_accumulator,
                                  sizeof plain->timer_accumulator), 0);
            ASSERT_EQ(std::memcmp(memo->regs, plain->regs, sizeof plain->regs), 0) << "step " << step;
        }
    }
}


// A step of exactly the remembered answer takes the single-overflow path when one prescaled timer
// overflows alone, the timers above it then stepping as usual (a count-up takes the overflow, a
// prescaled one counts; some seeds run timer 2 free on its prescaler); FIFO DMA into a FIFO register on the handheld's own bus skips
// the bus. Both must leave what the full step through the bus leaves: timers, registers,
// interrupt flags, FIFOs, their played slots and the DMA channels. The reference block runs on a
// bus of another type (FIFO DMA through the bus's own write) and forgets the memo before every
// step. Some seeds point FIFO B's DMA at timer 2's registers, so the sound's DMA starts a timer
// above the one that overflowed in the middle of the step; from seed 25 on, FIFO B is clocked by
// timer 1 counting up on timer 0, so the start comes from the sound of a count-up's overflow.
TEST(GbaTimers, OverflowStepsWithSoundAndDmaMatchTheFullStep) {
    struct ReferenceBus : gba::GbaBus {};
    for (uint32_t seed = 1; seed <= 32; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto fast = std::make_unique<gba::GbaBus>();
        auto full = std::make_unique<ReferenceBus>();
        const bool cascade_feeds = seed > 24;
        const bool dma_into_timer = seed % 4 == 0 || cascade_feeds;
        const uint16_t soundcnt_h =
            cascade_feeds ? 0x7300u
                          : static_cast<uint16_t>(0x3300u | (seed % 2 ? 0x0400u : 0) | (seed % 3 ? 0x4000u : 0));
        std::vector<uint32_t> words(256);
        for (uint32_t i = 0; i < words.size(); ++i) {
            // Timer 2 started and stopped by turns (every cycle when started from seed 25 on).
            const uint32_t control = cascade_feeds ? (i % 2 ? 0x0080u : 0x0000u) : 0x00C1u;
            words[i] = dma_into_timer && i >= 128 ? ((control << 16) | (0xFFF0u + rng() % 16)) : static_cast<uint32_t>(rng());
        }
        const uint32_t timer0_ctl = 0x80u | (rng() % 2) | (rng() % 2 ? 0x40u : 0);
        for (gba::GbaBus* bus : {static_cast<gba::GbaBus*>(fast.get()), static_cast<gba::GbaBus*>(full.get())}) {
            bus->io.dma_bus = bus;
            for (uint32_t i = 0; i < words.size(); ++i) bus->write32(0x02000000u + 4 * i, words[i]);
            bus->write16(0x04000084, 0x0080);
            bus->write16(0x04000088, 0x4200);  // 65536 Hz: four slots a tick
            bus->write16(0x04000082, soundcnt_h);
            bus->write32(0x040000BC, 0x02000000);
            bus->write32(0x040000C0, 0x040000A0);
            bus->write16(0x040000C6, 0xB640);
            bus->write32(0x040000C8, 0x02000200);
            bus->write32(0x040000CC, dma_into_timer ? 0x04000108u : 0x040000A4u);
            bus->write16(0x040000D2, 0xB640);
            start(bus->io, 0, 0xFFE0, static_cast<uint16_t>(timer0_ctl));
            start(bus->io, 1, cascade_feeds ? 0xFFFEu : 0xFFC0u,
                  static_cast<uint16_t>(seed % 5 == 0 || cascade_feeds ? 0x00C4u : 0x0080u));
            if (seed % 3 == 0) start(bus->io, 2, 0, 0x0081);
        }
        for (int step = 0; step < 600; ++step) {
            const uint32_t kind = rng() % 16;
            const uint32_t t = rng() % 4;
            const uint16_t value = static_cast<uint16_t>(rng());
            for (gba::GbaBus* bus : {static_cast<gba::GbaBus*>(fast.get()), static_cast<gba::GbaBus*>(full.get())}) {
                if (kind == 0) bus->io.write16(0x100 + 4 * t, static_cast<uint16_t>(0xFF80u | value));
                if (kind == 1) bus->io.write16(0x102 + 4 * t, static_cast<uint16_t>((value & 0x47u) | (value & 0x300u ? 0x80u : 0)));
            }
            const uint32_t next = fast->io.cycles_to_timer_event();
            const uint32_t cycles = next == 0xFFFFFFFFu ? 200 : rng() % 4 == 0 ? 1 + rng() % next : next;
            fast->apu.advance(cycles);
            fast->io.advance_timers_after_query(cycles);
            full->apu.advance(cycles);
            full->io.timer_memo.valid = false;
            full->io.advance_timers(cycles);
            ASSERT_EQ(std::memcmp(fast->io.regs, full->io.regs, sizeof full->io.regs), 0) << "step " << step;
            ASSERT_EQ(std::memcmp(fast->io.timer_counter, full->io.timer_counter, sizeof full->io.timer_counter), 0);
            ASSERT_EQ(std::memcmp(fast->io.timer_accumulator, full->io.timer_accumulator,
                                  sizeof full->io.timer_accumulator), 0);
            ASSERT_EQ(std::memcmp(fast->io.timer_reload, full->io.timer_reload, sizeof full->io.timer_reload), 0);
            ASSERT_EQ(std::memcmp(fast->io.dma_transfers, full->io.dma_transfers, sizeof full->io.dma_transfers), 0);
            ASSERT_EQ(std::memcmp(fast->io.dma_source, full->io.dma_source, sizeof full->io.dma_source), 0);
            for (bool b : {false, true}) {
                const gba::FifoState x = fast->apu.fifo_state(b), y = full->apu.fifo_state(b);
                ASSERT_EQ(x.count, y.count);
                ASSERT_EQ(x.read, y.read);
                ASSERT_EQ(x.write, y.write);
                ASSERT_EQ(x.shift_word, y.shift_word);
                ASSERT_EQ(x.bytes_remaining, y.bytes_remaining);
                ASSERT_EQ(std::memcmp(x.samples, y.samples, sizeof x.samples), 0) << "step " << step;
            }
            ASSERT_EQ(std::memcmp(fast->apu.fifo_a.words, full->apu.fifo_a.words, sizeof full->apu.fifo_a.words), 0);
            ASSERT_EQ(std::memcmp(fast->apu.fifo_b.words, full->apu.fifo_b.words, sizeof full->apu.fifo_b.words), 0);
        }
        // The runs did overflow, feed the FIFOs by DMA and (where aimed there) start timer 2.
        EXPECT_GT(fast->io.dma_transfers[1], 2u);
        if (dma_into_timer) EXPECT_GT(fast->io.dma_transfers[2], 0u);
    }
}

}  // namespace

namespace {

// A bus with sound on, timer 0 every 1024 cycles (reload 0xFC00, just started) and FIFO A on it.
std::unique_ptr<gba::GbaBus> quiet_bus() {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->io.dma_bus = bus.get();
    bus->write16(0x04000084, 0x0080);
    bus->write16(0x04000082, 0x0B0E);  // FIFO A both sides on timer 0, FIFO B on timer 0 too
    return bus;
}
void fill_fifo(gba::GbaBus& bus, uint32_t address, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) bus.write32(address, 0x04030201u * (i + 1));
}
void arm_fifo_dma(gba::GbaBus& bus, uint32_t channel) {
    const uint32_t base = 0x040000B0u + 12 * channel;
    bus.write32(base, 0x02000000u + 0x100 * channel);
    bus.write32(base + 4, channel == 1 ? 0x040000A0u : 0x040000A4u);
    bus.write16(base + 10, 0xB640);  // enable, FIFO timing, repeat, words, fixed destination
}

// Where a run of quiet overflows ends, worked out from the hardware: a FIFO plays one byte an
// overflow and takes a new word when the last is spent, so with w words and nothing left of the
// current one it holds three words before the overflow 4 (w - 4) + 1 from the next (which then
// asks its DMA); a count-up at c overflows with the (0x10000 - c)th overflow below it; the
// timer's own interrupt, or a tie with another timer, leaves no quiet overflow at all.
TEST(GbaTimers, QuietRunEndsAtTheFirstOverflowThatActs) {
    constexpr uint32_t kFar = 0x40000000u;  // no loud event: the loops stop this far and ask again
    struct Case {
        const char* name;
        uint32_t words_a, words_b;  // FIFO fill by the CPU
        bool dma_a, dma_b;          // channel 1 / 2 armed for the FIFO
        uint32_t played;            // overflows stepped first
        uint16_t ctl0;              // timer 0 control
        uint16_t reload1, ctl1, reload2, ctl2;
        uint16_t soundcnt_h;
        uint8_t timer;              // the quiet timer (4: none)
        uint32_t first, period, horizon;
    };
    const Case cases[] = {
        {"FIFO A full, DMA armed", 8, 0, true, false, 0, 0x0080, 0, 0, 0, 0, 0x0B0E, 0, 1024, 1024, 1024 + 17 * 1024},
        {"FIFO A with five words", 5, 0, true, false, 0, 0x0080, 0, 0, 0, 0, 0x0B0E, 0, 1024, 1024, 1024 + 5 * 1024},
        {"three bytes left of the word playing", 8, 0, true, false, 1, 0x0080, 0, 0, 0, 0, 0x0B0E, 0, 1024, 1024,
         1024 + 16 * 1024},
        {"three words: the next overflow asks", 3, 0, true, false, 0, 0x0080, 0, 0, 0, 0, 0x0B0E, 4, 0xFFFFFFFFu, 0, 1024},
        {"fed by the CPU alone", 2, 0, false, false, 0, 0x0080, 0, 0, 0, 0, 0x0B0E, 0, 1024, 1024, kFar},
        {"both FIFOs, B asks first", 8, 6, true, true, 0, 0x0080, 0, 0, 0, 0, 0x0B0E, 0, 1024, 1024, 1024 + 9 * 1024},
        {"FIFO B on another timer", 2, 2, false, true, 0, 0x0080, 0, 0, 0, 0, 0x4B0E, 0, 1024, 1024, kFar},
        {"count-up with its interrupt at 0xFFFC", 0, 0, false, false, 0, 0x0080, 0xFFFC, 0x00C4, 0, 0, 0x0B0E, 0, 1024,
         1024, 1024 + 3 * 1024},
        {"count-up at 0xFFFF", 0, 0, false, false, 0, 0x0080, 0xFFFF, 0x0084, 0, 0, 0x0B0E, 4, 0xFFFFFFFFu, 0, 1024},
        {"its own interrupt", 8, 0, true, false, 0, 0x00C0, 0, 0, 0, 0, 0x0B0E, 4, 0xFFFFFFFFu, 0, 1024},
        {"timer 2 overflows after two", 8, 0, true, false, 0, 0x0080, 0, 0, 0xFFD0, 0x0081, 0x0B0E, 0, 1024, 1024,
         3072},
        {"timer 2 ties with it", 8, 0, true, false, 0, 0x0080, 0, 0, 0xFFF0, 0x0081, 0x0B0E, 4, 0xFFFFFFFFu, 0, 1024},
        {"timer 0 stopped, timer 2 alone on 256", 0, 0, false, false, 0, 0x0000, 0, 0, 0xFF00, 0x0082, 0x0B0E, 2,
         65536, 65536, kFar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bus = quiet_bus();
        bus->write16(0x04000082, c.soundcnt_h);
        fill_fifo(*bus, 0x040000A0, c.words_a);
        fill_fifo(*bus, 0x040000A4, c.words_b);
        if (c.dma_a) arm_fifo_dma(*bus, 1);
        if (c.dma_b) arm_fifo_dma(*bus, 2);
        if (c.ctl1) start(bus->io, 1, c.reload1, c.ctl1);
        if (c.ctl2) start(bus->io, 2, c.reload2, c.ctl2);
        start(bus->io, 0, 0xFC00, c.ctl0);
        for (uint32_t i = 0; i < c.played; ++i) {
            bus->apu.advance(1024);
            bus->io.advance_timers(1024);
        }
        const GbaIo::QuietRun q = bus->io.quiet_run();
        EXPECT_EQ(q.timer, c.timer);
        EXPECT_EQ(q.horizon, c.horizon);
        if (c.timer < 4) {
            EXPECT_EQ(q.first, c.first);
            EXPECT_EQ(q.period, c.period);
        }
        EXPECT_EQ(bus->io.quiet_run().horizon, c.horizon) << "asked again";
    }
}

// Quiet overflows stepped in one go leave what steps from timer event to timer event leave (each
// the sound unit's step, then the timers'): timers, registers, interrupt flags, FIFOs and their
// played slots, DMA channels, the sound produced. Between the steps the guest's writes change
// what a quiet run may hold: timer reloads and controls, FIFO words, the FIFOs' timers, DMA
// controls, the master switch, a tone channel sounding. The reference block forgets its
// remembered answers before every step.
TEST(GbaTimers, QuietOverflowsInOneStepMatchStepsFromEventToEvent) {
    struct ReferenceBus : gba::GbaBus {};
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto fast = std::make_unique<gba::GbaBus>();
        auto full = std::make_unique<ReferenceBus>();
        std::vector<gba::GbaBus*> both = {fast.get(), full.get()};
        for (gba::GbaBus* bus : both) {
            bus->io.dma_bus = bus;
            for (uint32_t i = 0; i < 256; ++i) bus->write32(0x02000000u + 4 * i, 0x9E3779B9u * (i + seed));
            bus->write16(0x04000084, 0x0080);
            bus->write16(0x04000088, seed % 2 ? 0x4200 : 0x0200);  // 65536 or 32768 Hz
            bus->write16(0x04000082, seed % 3 ? 0x0B0E : 0xBB0E);  // B on timer 0 or timer 1
            arm_fifo_dma(*bus, 1);
            if (seed % 4 != 0) arm_fifo_dma(*bus, 2);
            start(bus->io, 0, static_cast<uint16_t>(0x10000u - (300 + seed * 37)), 0x0080);
            // A count-up on timer 0 (its interrupt on some seeds), or a prescaled timer 1.
            start(bus->io, 1, 0xFFF0, seed % 5 == 0 ? 0x0081 : seed % 2 ? 0x00C4 : 0x0084);
            if (seed % 3 == 0) start(bus->io, 2, 0xFF00, 0x0082);
        }
        uint32_t quiet_steps = 0;
        for (int step = 0; step < 400; ++step) {
            const uint32_t kind = rng() % 24;
            const uint32_t value = rng();
            for (gba::GbaBus* bus : both) {
                if (kind == 0) bus->io.write16(0x100 + 4 * (value % 3), static_cast<uint16_t>(0xFF00u | value >> 8));
                if (kind == 1) bus->write32(0x040000A0u + 4 * (value % 2), value);
                if (kind == 2) bus->io.write16(0x082, static_cast<uint16_t>(value & 2 ? 0x0B0E : 0x4B0E));
                if (kind == 3) bus->io.write16(0x0C6 + 12 * (value % 2), static_cast<uint16_t>(value & 4 ? 0xB640 : 0));
                if (kind == 4) bus->io.write16(0x106, static_cast<uint16_t>(value & 8 ? 0x00C4 : 0x0084));
                if (kind == 5) bus->write16(0x04000084, static_cast<uint16_t>(value & 16 ? 0x0080 : 0));
                if (kind == 6) {  // tone 1 sounding for a while (the ticks then are no quiet ones), or silent
                    bus->write16(0x04000080, static_cast<uint16_t>(value & 32 ? 0x1177 : 0));
                    bus->write16(0x04000062, 0xF080);  // length 0, duty 50%, volume 15
                    bus->write16(0x04000064, 0xC600);  // frequency, length on, start
                }
            }
            // The fast block: a quiet run's span (short of its horizon, or onto it), or the next event.
            const GbaIo::QuietRun q = fast->io.quiet_run();
            uint32_t cycles;
            if (q.timer < 4 && q.horizon - q.first < 0x100000u) {
                const uint32_t span = q.horizon - q.first;
                const uint32_t pick = rng() % 4;
                cycles = pick == 0 ? q.horizon : pick == 1 ? q.horizon - 1 : q.first + rng() % span;
                ++quiet_steps;
            } else {
                cycles = q.timer < 4 ? q.first + rng() % 50000 : q.horizon == 0xFFFFFFFFu ? 500 : q.horizon;
            }
            fast->io.advance_timers_and_sound(cycles, q, fast->apu);
            for (uint32_t left = cycles; left != 0;) {
                full->io.timer_memo.valid = false;
                const uint32_t n = std::min(left, full->io.cycles_to_timer_event());
                full->apu.advance(n);
                full->io.advance_timers(n);
                left -= n;
            }
            ASSERT_EQ(std::memcmp(fast->io.regs, full->io.regs, sizeof full->io.regs), 0) << "step " << step;
            ASSERT_EQ(std::memcmp(fast->io.timer_counter, full->io.timer_counter, sizeof full->io.timer_counter), 0);
            ASSERT_EQ(std::memcmp(fast->io.timer_accumulator, full->io.timer_accumulator,
                                  sizeof full->io.timer_accumulator), 0);
            ASSERT_EQ(std::memcmp(fast->io.dma_transfers, full->io.dma_transfers, sizeof full->io.dma_transfers), 0)
                << "step " << step;
            ASSERT_EQ(std::memcmp(fast->io.dma_source, full->io.dma_source, sizeof full->io.dma_source), 0);
            for (bool b : {false, true}) {
                const gba::FifoState x = fast->apu.fifo_state(b), y = full->apu.fifo_state(b);
                ASSERT_EQ(x.count, y.count) << "step " << step;
                ASSERT_EQ(x.read, y.read);
                ASSERT_EQ(x.shift_word, y.shift_word);
                ASSERT_EQ(x.bytes_remaining, y.bytes_remaining);
                ASSERT_EQ(std::memcmp(x.samples, y.samples, sizeof x.samples), 0) << "step " << step;
            }
            ASSERT_EQ(fast->apu.samples_generated, full->apu.samples_generated);
            ASSERT_EQ(fast->apu.cycle_accumulator, full->apu.cycle_accumulator);
            std::vector<uint8_t> sa, sb;
            fast->apu.save_state(sa);
            full->apu.save_state(sb);
            ASSERT_TRUE(sa == sb) << "the sound unit's section differs at step " << step;
        }
        // The history of the samples made (the debug views' record of every sample).
        const uint64_t made = fast->apu.samples_generated, from = made > 8192 ? made - 8192 : 0;
        std::vector<gba::SampleRecord> ha(8192), hb(8192);
        uint64_t first_a = 0, first_b = 0;
        ha.resize(fast->apu.copy_sample_history(from, 8192, ha.data(), &first_a));
        hb.resize(full->apu.copy_sample_history(from, 8192, hb.data(), &first_b));
        ASSERT_GT(ha.size(), 100u);
        ASSERT_EQ(ha.size(), hb.size());
        EXPECT_EQ(first_a, first_b);
        EXPECT_EQ(std::memcmp(ha.data(), hb.data(), ha.size() * sizeof ha[0]), 0) << "the sample history differs";
        std::vector<int32_t> a(gba::GbaApu::kRingSize), b(gba::GbaApu::kRingSize);
        a.resize(fast->apu.drain_raw(a.data(), a.size()));
        b.resize(full->apu.drain_raw(b.data(), b.size()));
        EXPECT_TRUE(a == b) << "the sound differs";
        EXPECT_GT(quiet_steps, 100u);
        EXPECT_GT(fast->io.dma_transfers[1] + fast->io.dma_transfers[2], 10u);
    }
}

}  // namespace
