// The sound commands: output samples, the mixer and FIFO state, the sample history and FIFO trace,
// and the sound driver queries.
//
// The handlers are written against the sound unit's debugging services (sample period, samples
// generated, sample history, FIFO state and trace, mono drain). A build whose sound unit lacks a
// service answers the command that needs it with an error naming what is missing, never with
// made-up values; the services are detected at compile time, so the commands work as soon as the
// sound unit provides them.
#include <concepts>
#include <memory>
#include <type_traits>
#include <vector>

#include "debug/sound_services.h"
#include "debug/tcp_commands.h"
#include "debug/tcp_protocol.h"
#include "gba/core/gba_bus.h"
#include "runtime/runtime.h"
#if __has_include("gba/audio/mp2k_shadow.h")
#include "gba/audio/mp2k_shadow.h"
// Lets tcp_cmd_m4a_detect compile without the scan header and answer with an error instead.
#define VANTOR_DEBUG_HAS_MP2K_SCAN 1
#endif

namespace {

using namespace tcp_sound;
using ull = unsigned long long;

// Guest clock in cycles per second. Dividing it by the cycles per sample gives the output rate:
// 512 cycles make 32768.
constexpr uint32_t kCyclesPerSecond = 16777216;

// The record type a copy_sample_history member function writes.
template <class F>
struct HistoryRecordOf;
// Takes the record type P from the third parameter of the member function's type, so audio_cap can
// allocate records without naming the sound unit's own type. The function must have exactly four
// parameters and no overloads, because its address is taken by name.
template <class C, class R, class A, class B, class P, class D>
struct HistoryRecordOf<R (C::*)(A, B, P*, D)> {
    using type = P;
};
// A const member function has a different type and would not match the pattern above.
template <class C, class R, class A, class B, class P, class D>
struct HistoryRecordOf<R (C::*)(A, B, P*, D) const> {
    using type = P;
};

// Collects mono samples through whichever drain interface the sound unit has, then sends them as
// hex of little-endian 16-bit values. Both branches fill the same count, period and generated
// total, so the reply is built once.
template <class Apu>
void audio_samples(Apu& apu, std::string_view line, std::string* reply) {
    uint64_t want = 4096;
    // The first member found wins, in the order "max", "count", "samples"; with none of them the
    // default of 4096 stands.
    if (!tcp_json_get_u64(line, "\"max\"", &want) && !tcp_json_get_u64(line, "\"count\"", &want))
        (void)tcp_json_get_u64(line, "\"samples\"", &want);
    if (want > 16384) want = 16384;
    // A request for zero samples still gets one element of storage, but the drain is skipped and
    // the data comes out empty.
    std::vector<int16_t> mono(size_t(want ? want : 1));
    uint64_t count = 0;
    uint32_t period = 0;
    uint64_t generated = 0;
    if constexpr (HasMonoDrain<Apu>) {
        count = want ? uint64_t(apu.drain_mono(mono.data(), size_t(want))) : 0;
        period = sample_period(apu);
        generated = apu.samples_generated;
    } else {
        // This sound unit hands out stereo frames at a fixed 2 per 1024-cycle tick: each sample is
        // the average of a frame's left and right values.
        std::vector<int16_t> stereo(size_t(2 * (want ? want : 1)));
        uint32_t rate_code = 0;
        count = want ? apu.drain_frames(stereo.data(), want, &rate_code) : 0;
        // The sum is taken in 32 bits because two samples of 30000 add up to 60000, which does not
        // fit in 16. The division rounds toward zero, so -3 and 0 give -1.
        for (uint64_t i = 0; i < count; ++i)
            mono[size_t(i)] = int16_t((int32_t(stereo[size_t(2 * i)]) + int32_t(stereo[size_t(2 * i + 1)])) / 2);
        // Two frames per 1024-cycle tick make 512 cycles per sample.
        period = Apu::kTickCycles / Apu::kFramesPerTick;
        generated = apu.ticks * Apu::kFramesPerTick;
    }
    std::vector<uint8_t> bytes(size_t(2 * count));
    for (uint64_t i = 0; i < count; ++i) {
        // Low byte first: a sample of -2 is 0xFFFE and is stored as FE, then FF.
        bytes[size_t(2 * i)] = uint8_t(uint16_t(mono[size_t(i)]));
        bytes[size_t(2 * i + 1)] = uint8_t(uint16_t(mono[size_t(i)]) >> 8);
    }
    reply->clear();
    tcp_appendf(reply, "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"samples_generated\":%llu,\"data\":",
                kCyclesPerSecond / period, ull(count), ull(generated));
    tcp_hex_encode(reply, bytes.data(), bytes.size());
    reply->push_back('}');
}

// This has to be a template: the branch not taken is then never instantiated, so a sound unit
// without these members still compiles.
template <class Apu>
void audio_state(Apu& apu, gba::GbaIo& io, std::string* reply) {
    if constexpr (HasMixerState<Apu>) {
        // The division drops the fraction: a period of 380 cycles gives 44150.
        const uint32_t rate = kCyclesPerSecond / sample_period(apu);
        reply->clear();
        tcp_appendf(reply,
                    "{\"ok\":true,\"rate\":%u,\"samples_generated\":%llu,\"soundbias\":%u,\"cycles_per_sample\":%u,"
                    "\"samples_per_event\":%u,\"cycle_accumulator\":%u,\"cycles_until_event\":%u",
                    rate, ull(apu.samples_generated), unsigned(apu.soundbias), rate ? kCyclesPerSecond / rate : 0u,
                    uint32_t(apu.samples_per_event()), uint32_t(apu.cycle_accumulator),
                    uint32_t(apu.pending_event_cycles()));
        for (int f = 0; f < 2; ++f) {
            const auto s = apu.fifo_state(f);
            tcp_appendf(reply,
                        ",\"%s\":{\"write\":%u,\"read\":%u,\"count\":%u,\"shift_word\":%u,\"bytes_remaining\":%u,"
                        "\"samples\":[",
                        f ? "fifo_b" : "fifo_a", unsigned(s.write), unsigned(s.read), unsigned(s.count),
                        uint32_t(s.shift_word), unsigned(s.bytes_remaining));
            // The cast to a signed byte makes 0xFF print as -1, whatever integer type the slots
            // use.
            for (int i = 0; i < 16; ++i) tcp_appendf(reply, "%s%d", i ? "," : "", int(int8_t(s.samples[i])));
            *reply += "]}";
        }
        // Channels 1 and 2 are the DMA channels that can feed the sound FIFOs.
        for (int ch = 1; ch <= 2; ++ch)
            tcp_appendf(reply, ",\"dma%d\":{\"next_source\":%u,\"next_dest\":%u,\"runs\":%llu,\"words\":%llu}", ch,
                        io.dma_source[ch], io.dma_destination[ch], ull(io.dma_transfers[ch]), ull(io.dma_units[ch]));
        reply->push_back('}');
    } else {
        (void)apu;
        (void)io;
        tcp_error_reply(reply, "audio_state unavailable: this sound unit keeps no mixer timing or FIFO slot state");
    }
}

// Sends a stretch of the per-sample history as seven streams of equal length. Positions are
// absolute sample numbers, so a client can continue from "first" plus "count" in its next request.
template <class Apu>
void audio_cap(Apu& apu, std::string_view line, std::string* reply) {
    if constexpr (HasSampleHistory<Apu>) {
        using Record = typename HistoryRecordOf<decltype(&Apu::copy_sample_history)>::type;
        uint64_t n = 8192;
        if (!tcp_json_get_u64(line, "\"count\"", &n)) (void)tcp_json_get_u64(line, "\"max\"", &n);
        if (n > 262144) n = 262144;
        const uint64_t head = apu.samples_generated;
        // Start of the last 262144 samples: with 300000 generated, that is 37856.
        const uint64_t oldest = head > 262144 ? head - 262144 : 0;
        uint64_t start = 0;
        // Without a "start" the newest n samples are chosen: a head of 10000 and a count of 8192
        // start at 1808. A head below the count starts at 0 instead of wrapping around.
        if (!tcp_json_get_u64(line, "\"start\"", &start)) start = n < head ? head - n : 0;
        // Passed by pointer so the copy can report where its records really begin. When the count
        // is zero no copy runs, and the reply repeats the start.
        uint64_t first = start;
        std::vector<Record> records(static_cast<size_t>(n ? n : 0));
        const uint64_t got = n ? uint64_t(apu.copy_sample_history(start, n, records.data(), &first)) : 0;
        const uint32_t period = sample_period(apu);
        reply->clear();
        tcp_appendf(reply, "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"first\":%llu,\"head\":%llu,\"oldest\":%llu",
                    kCyclesPerSecond / period, ull(got), ull(first), ull(head), ull(oldest));
        // The order must match the arrays in history_stream, which is indexed by the same number.
        static const char* const names[7] = {"mixed", "ch1", "ch2", "ch3", "ch4", "direct_a", "direct_b"};
        // One buffer serves all seven streams, since each pass overwrites it completely before
        // encoding.
        std::vector<uint8_t> bytes(size_t(2 * got));
        for (int s = 0; s < 7; ++s) {
            for (uint64_t i = 0; i < got; ++i) {
                const int16_t v = history_stream(records[size_t(i)], s);
                bytes[size_t(2 * i)] = uint8_t(uint16_t(v));
                bytes[size_t(2 * i + 1)] = uint8_t(uint16_t(v) >> 8);
            }
            tcp_appendf(reply, ",\"%s\":", names[s]);
            tcp_hex_encode(reply, bytes.data(), bytes.size());
        }
        reply->push_back('}');
    } else {
        (void)apu;
        (void)line;
        tcp_error_reply(reply, "audio_cap unavailable: this sound unit keeps no per-sample history");
    }
}

template <class Apu>
void audio_trace(Apu& apu, std::string_view line, std::string* reply) {
    if constexpr (HasFifoTrace<Apu>) {
        uint64_t n = 128;
        if (!tcp_json_get_u64(line, "\"max\"", &n)) (void)tcp_json_get_u64(line, "\"count\"", &n);
        const uint32_t held = fifo_trace_held(apu);
        // Keeps the unsigned subtraction below from wrapping when more entries are asked for than
        // are held.
        if (n > held) n = held;
        reply->clear();
        *reply = apu.fifo_trace_enabled() ? "{\"ok\":true,\"enabled\":true,\"entries\":["
                                          : "{\"ok\":true,\"enabled\":false,\"entries\":[";
        // Walks the last n indexes: 1000 held and 128 wanted give 872 to 999.
        for (uint32_t i = held - uint32_t(n); i < held; ++i) {
            const auto e = apu.fifo_trace_entry(i);
            tcp_appendf(reply,
                        "%s{\"base\":%llu,\"fifo\":%u,\"until\":%u,\"start\":%u,\"slots\":%u,\"count\":%u,"
                        "\"remaining\":%u,\"sample\":%d}",
                        i == held - uint32_t(n) ? "" : ",", ull(e.base), unsigned(e.fifo), uint32_t(e.until),
                        uint32_t(e.start), uint32_t(e.slots), unsigned(e.count), unsigned(e.remaining),
                        int(int8_t(e.sample)));
        }
        *reply += "]}";
    } else {
        (void)apu;
        (void)line;
        tcp_error_reply(reply, "audio_trace unavailable: this sound unit keeps no FIFO trace");
    }
}

// The sound unit of the running machine up to the guest clock before it is read.
void sound_up_to_now(const gba::GbaBus& bus) {
    // The catch-up acts on the runtime's own machine, so any other bus is read as it stands.
    if (&bus == runtime_bus()) runtime_sound_catch_up();
}

}  // namespace

// This and the next two entry points take the bus directly. The catch-up has to come first, or the
// reply would describe the sound unit as it was at an earlier guest time.
void tcp_audio_cap(std::string_view line, gba::GbaBus& bus, std::string* reply) {
    sound_up_to_now(bus);
    audio_cap(bus.apu, line, reply);
}
void tcp_audio_state(std::string_view, gba::GbaBus& bus, std::string* reply) {
    sound_up_to_now(bus);
    audio_state(bus.apu, bus.io, reply);
}
void tcp_audio_trace(std::string_view line, gba::GbaBus& bus, std::string* reply) {
    sound_up_to_now(bus);
    audio_trace(bus.apu, line, reply);
}

void tcp_cmd_audio_cap(const TcpDebugContext& c, std::string_view l, std::string* r) { tcp_audio_cap(l, *c.bus, r); }
void tcp_cmd_audio_state(const TcpDebugContext& c, std::string_view l, std::string* r) { tcp_audio_state(l, *c.bus, r); }
void tcp_cmd_audio_trace(const TcpDebugContext& c, std::string_view l, std::string* r) { tcp_audio_trace(l, *c.bus, r); }

void tcp_cmd_audio_samples(const TcpDebugContext& ctx, std::string_view line, std::string* reply) {
    if (!ctx.bus) return tcp_error_reply(reply, "bus unavailable");
    sound_up_to_now(*ctx.bus);
    audio_samples(ctx.bus->apu, line, reply);
}

void tcp_cmd_m4a_dump(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    if (!ctx.bus) return tcp_error_reply(reply, "bus unavailable");
    reply->clear();
    sound_up_to_now(*ctx.bus);
    gba::mp2k_sound_info_json(*ctx.bus, *reply);
}

// Searches the ROM, which does not change as the guest runs, so no sound catch-up is needed.
void tcp_cmd_m4a_detect(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    if (!ctx.bus) return tcp_error_reply(reply, "bus unavailable");
#if defined(VANTOR_DEBUG_HAS_MP2K_SCAN)
    // Without a ROM the size is passed as zero, whatever the bus says, so the scan is given an
    // empty range.
    const auto found = gba::find_mp2k_sound_main(ctx.bus->rom, ctx.bus->rom ? ctx.bus->rom_size : 0);
    *reply = "{\"ok\":true,\"sigs\":[";
    // Finding nothing is not an error: the reply is still ok, with an empty "sigs" array.
    for (size_t i = 0; i < found.size(); ++i)
        tcp_appendf(reply, "%s{\"sound_main_off\":%llu,\"sound_main_ram\":%u}", i ? "," : "", ull(found[i].offset),
                    uint32_t(found[i].entry));
    *reply += "]}";
#else
    tcp_error_reply(reply, "m4a_detect unavailable: the sound driver scan is not part of this build");
#endif
}
