// Audio speed. Each "per emulated second" benchmark's time per iteration is that second's host
// time, so 3 ms is 0.3 % of real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gba/audio/gba_apu.h"
#include "gba/audio/mp2k_shadow.h"
#include "host/audio/audio_bridge.h"

namespace {

// All four PSG channels and both FIFOs sounding; FIFOs fed on timer 0 and 1 overflows at 16384
// and 32768 Hz, as sound DMA would.
std::unique_ptr<gba::GbaApu> busy_unit(uint16_t bias) {
    auto apu = std::make_unique<gba::GbaApu>();
    apu->write_register16(0x88, bias);
    apu->write_register8(0x84, 0x80);
    apu->write_register16(0x80, 0xFF77);
    apu->write_register16(0x82, 0x9A0E | 0x4000);
    apu->write_register16(0x62, 0xF1C0);
    apu->write_register16(0x64, 0x8000 | 1750);
    apu->write_register16(0x68, 0xF280);
    apu->write_register16(0x6C, 0x8000 | 1900);
    apu->write_register8(0x70, 0x40);
    for (uint32_t i = 0; i < 16; ++i) apu->write_register8(0x90 + i, 0x10 * i + i);
    apu->write_register8(0x70, 0xA0);
    apu->write_register16(0x72, 0x2000);
    apu->write_register16(0x74, 0x8000 | 1984);
    apu->write_register16(0x78, 0xF000);
    apu->write_register16(0x7C, 0x8021);
    return apu;
}

void emulated_second(gba::GbaApu& apu) {
    // 1024-cycle slices; timer 0 overflows every 1024 cycles, timer 1 every 512.
    uint32_t word = 0x01020304u;
    int32_t sink[4096];
    uint32_t rate = 0;
    for (uint32_t t = 0; t < 16384; ++t) {
        apu.advance(512);
        apu.on_timer_overflow(1);
        apu.advance(512);
        apu.on_timer_overflow(0);
        apu.on_timer_overflow(1);
        if (apu.fifo_wants_data(false))
            for (int k = 0; k < 4; ++k) apu.write_register32(0xA0, word += 0x01010101u);
        if (apu.fifo_wants_data(true))
            for (int k = 0; k < 4; ++k) apu.write_register32(0xA4, word += 0x01030507u);
        if ((t & 15) == 15)
            while (apu.drain_frames(sink, 4096, &rate)) {
            }
    }
}

void BM_SoundUnitSecond(benchmark::State& state) {
    auto apu = busy_unit(static_cast<uint16_t>(state.range(0)));
    for (auto _ : state) emulated_second(*apu);
    state.SetLabel(state.range(0) == 0x4200 ? "65536 Hz" : "262144 Hz");
}
BENCHMARK(BM_SoundUnitSecond)->Arg(0x4200)->Arg(0xC200)->Unit(benchmark::kMillisecond);

// Direct sound alone (the demo's case): both FIFOs fed, no tone, wave or noise channel sounding.
void BM_DirectSoundSecond(benchmark::State& state) {
    auto apu = std::make_unique<gba::GbaApu>();
    apu->write_register16(0x88, 0x4200);
    apu->write_register8(0x84, 0x80);
    apu->write_register16(0x80, 0xFF77);
    apu->write_register16(0x82, 0x9A0E | 0x4000);
    for (auto _ : state) emulated_second(*apu);
    state.SetLabel("65536 Hz");
}
BENCHMARK(BM_DirectSoundSecond)->Unit(benchmark::kMillisecond);

// The shadow mixer with 12 active channels (looped and compressed waves) and its monitor, for
// one emulated second at 65536 Hz, with one driver tick per video frame.
void BM_ShadowMixerSecond(benchmark::State& state) {
    std::vector<uint8_t> ewram(0x40000), iwram(0x8000), rom(0x10000);
    auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(&v[at], &x, 4); };
    put32(iwram, 0x7FF0, 0x02001000u);
    put32(ewram, 0x1000, 0x68736D54u);
    ewram[0x1000 + 6] = 12;
    ewram[0x1000 + 7] = 15;
    ewram[0x1000 + 11] = 7;
    put32(ewram, 0x1000 + 16, 224);
    put32(ewram, 0x1000 + 20, 13379);
    rom[0x102] = 0, rom[0x103] = 0x40;
    put32(rom, 0x108, 0);
    put32(rom, 0x10C, 4096);
    for (int i = 0; i < 4096 + 2112; ++i) rom[0x110 + i] = static_cast<uint8_t>(std::lround(100 * std::sin(i * 0.1)));
    for (int k = 0; k < 12; ++k) {
        uint8_t* c = &ewram[0x1000 + 80 + 64 * k];
        c[0] = 0x80, c[1] = (k & 1) ? 0x20 : 0, c[2] = 200, c[3] = 180, c[4] = 255, c[5] = 255, c[6] = 255;
        const uint32_t freq = 8000 + 997 * k, wav = 0x08000100u;
        std::memcpy(c + 32, &freq, 4);
        std::memcpy(c + 36, &wav, 4);
    }
    const gba::Mp2kGuestViews v{rom.data(), rom.size(), ewram.data(), ewram.size(), iwram.data(), iwram.size()};
    gba::Mp2kShadowMixer m;
    m.load_candidates({{0, 0x03001001u}});
    ewram[0x1000 + 5] = 0x40;  // reverb on
    std::string msg;
    uint64_t now = 0;
    for (auto _ : state) {
        float l = 0, r = 0;
        for (int i = 0; i < 65536; ++i, ++now) {
            if (now % 1097 == 0) {
                m.driver_tick(v, now, 0x03001001u);
                for (int k = 0; k < 12; ++k) {  // sustain after the start, at varying levels
                    ewram[0x1000 + 80 + 64 * k] = 0x01;
                    ewram[0x1000 + 80 + 64 * k + 9] = static_cast<uint8_t>(120 + 10 * k + (now / 1097) % 7);
                }
            }
            m.mix_sample(v, static_cast<int8_t>(i), static_cast<int8_t>(i >> 1), &l, &r, &msg);
        }
        benchmark::DoNotOptimize(l + r);
    }
}
BENCHMARK(BM_ShadowMixerSecond)->Unit(benchmark::kMillisecond);

// One second of 65536 Hz stereo into the bridge and 48000 Hz out, in 1024-frame device reads.
void BM_BridgeSecond(benchmark::State& state) {
    AudioBridgeConfig c;
    audio_bridge_host_window_config(&c, 65536, 48000);
    AudioBridge b{};
    audio_bridge_init(&b, &c);
    std::vector<int16_t> in(2 * 1092), out(2 * 1024);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) * 0.05));
    for (int i = 0; i < 20; ++i) audio_bridge_write(&b, in.data(), 1092);  // primed past 250 ms
    double owed = 0;
    for (auto _ : state) {
        for (int k = 0; k < 47; ++k) {  // 47 x 1024 = 48128 output frames
            audio_bridge_read(&b, out.data(), 1024);
            owed += 1024 * 65536.0 / 48000.0;
            while (owed >= 1092) {
                audio_bridge_write(&b, in.data(), 1092);
                owed -= 1092;
            }
        }
    }
    state.counters["ns_per_output_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 47 * 1024, benchmark::Counter::kIsRate |
                                                                                     benchmark::Counter::kInvert);
    audio_bridge_destroy(&b);
}
BENCHMARK(BM_BridgeSecond)->Unit(benchmark::kMillisecond);

// The stretch search over the whole lag range, on a fresh dry episode each time.
void BM_WorstStretchSearch(benchmark::State& state) {
    AudioBridgeConfig c;
    audio_bridge_host_window_config(&c, 65536, 48000);
    c.start_ms = 0;
    AudioBridge b{};
    audio_bridge_init(&b, &c);
    std::vector<int16_t> in(2 * 65536 / 5);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 7919 % 20000 - 10000);  // no clear period
    audio_bridge_write(&b, in.data(), static_cast<int>(in.size() / 2));
    int16_t out[2];
    for (auto _ : state) {
        state.PauseTiming();
        b.read_pos = static_cast<double>(b.write_pos);  // dry
        b.stretching = 0;
        b.stretch_episode_frames = 0;
        b.started = 1;
        state.ResumeTiming();
        audio_bridge_read(&b, out, 1);  // the first stretch frame runs the search
    }
    audio_bridge_destroy(&b);
}
BENCHMARK(BM_WorstStretchSearch)->Unit(benchmark::kMicrosecond);

// Detection over a 32 MiB image without the driver: the pool scan and the rolling CRC fallback.
void BM_DetectWithoutDriver(benchmark::State& state) {
    std::vector<uint8_t> img(32u << 20);
    uint32_t x = 12345;
    for (uint8_t& b : img) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    for (auto _ : state) benchmark::DoNotOptimize(gba::find_mp2k_sound_main(img.data(), img.size()));
}
BENCHMARK(BM_DetectWithoutDriver)->Unit(benchmark::kMillisecond);

// What a savestate load spends on AUD0: the trial decode (no unit built) and the apply.
void BM_Aud0TrialAndApply(benchmark::State& state) {
    auto live = busy_unit(0x4200);
    emulated_second(*live);
    std::vector<uint8_t> payload;
    live->save_state(payload);
    for (auto _ : state) {
        SnapshotCursor trial(payload.data(), payload.size());
        gba::GbaApu::check_state(trial);
        SnapshotCursor c(payload.data(), payload.size());
        live->load_state(c);
        benchmark::DoNotOptimize(c.ok && trial.ok);
    }
}
BENCHMARK(BM_Aud0TrialAndApply)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
