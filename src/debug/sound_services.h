// Which debugging services the sound unit of this build provides, detected at compile time, and
// accessors that read them under either of the names they may carry. The sound commands answer
// with an error naming what is missing when a service is absent, never with made-up values.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace tcp_sound {

// The sound unit's cycles per output sample, under either name it may carry.
template <class Apu>
concept HasSamplePeriod = requires(const Apu& a) { { a.sample_period } -> std::convertible_to<uint32_t>; } ||
                          requires(const Apu& a) { { a.cycles_per_sample } -> std::convertible_to<uint32_t>; };

template <class Apu>
uint32_t sample_period(const Apu& a) {
    uint32_t p;
    if constexpr (requires { a.sample_period; })
        p = uint32_t(a.sample_period);
    else
        p = uint32_t(a.cycles_per_sample);
    return p ? p : 1u;
}

template <class Apu>
concept HasMonoDrain = HasSamplePeriod<Apu> && requires(Apu& a, int16_t* p) {
    { a.drain_mono(p, size_t(1)) };
    { a.samples_generated } -> std::convertible_to<uint64_t>;
};

template <class Apu>
concept HasMixerState = HasSamplePeriod<Apu> && requires(Apu& a) {
    { a.soundbias } -> std::convertible_to<uint16_t>;
    { a.samples_generated } -> std::convertible_to<uint64_t>;
    { a.cycle_accumulator } -> std::convertible_to<uint32_t>;
    { a.samples_per_event() } -> std::convertible_to<uint32_t>;
    { a.pending_event_cycles() } -> std::convertible_to<uint32_t>;
    a.fifo_state(0);
};

template <class Apu>
concept HasSampleHistory = HasSamplePeriod<Apu> && requires(Apu& a, uint64_t first) {
    { a.samples_generated } -> std::convertible_to<uint64_t>;
    a.copy_sample_history(uint64_t(0), uint64_t(0), nullptr, &first);
};

// The seven streams of a history record, under either set of names it may carry.
template <class R>
int16_t history_stream(const R& r, int s) {
    if constexpr (requires { r.mixed; r.ch1; r.ch2; r.ch3; r.ch4; r.direct_a; r.direct_b; }) {
        const int16_t v[7] = {r.mixed, r.ch1, r.ch2, r.ch3, r.ch4, r.direct_a, r.direct_b};
        return v[s];
    } else {
        const int16_t v[7] = {r.mono, r.tone1, r.tone2, r.wave, r.noise, r.fifo_a, r.fifo_b};
        return v[s];
    }
}

template <class Apu>
concept HasFifoTraceCount = requires(const Apu& a) { a.fifo_trace_count; } ||
                            requires(const Apu& a) { a.fifo_trace_held; } || requires(const Apu& a) { a.trace_fill; };

template <class Apu>
uint32_t fifo_trace_held(const Apu& apu) {
    uint32_t n;
    if constexpr (requires { apu.fifo_trace_count; })
        n = uint32_t(apu.fifo_trace_count);
    else if constexpr (requires { apu.fifo_trace_held; })
        n = uint32_t(apu.fifo_trace_held);
    else
        n = uint32_t(apu.trace_fill);
    return n > 1024 ? 1024 : n;
}

template <class Apu>
concept HasFifoTrace = HasFifoTraceCount<Apu> && requires(Apu& a) {
    { a.fifo_trace_enabled() } -> std::convertible_to<bool>;
    a.fifo_trace_entry(uint32_t(0));
};

}  // namespace tcp_sound
