// Replay and rewind costs on the emulation thread:
//   BM_ReplayHash        replay_hash throughput (target: 3 GB/s or more)
//   BM_CaptureFrame      one frame of capture with the run driver's eight regions (about 390 KiB)
//                        and a real writer: the fingerprint step and the input step, waiting
//                        (untimed) whenever the writer would overflow, as a paced run does
//                        (target: 100 us or less per frame)
//   BM_VerifyFrame       one frame of playback verification: read the "I" and "H" lines, apply
//                        the input, hash the regions (the machine's own frame excluded)
//   BM_RewindCapture     one rewind entry (the whole machine serialised; target: 1 ms or less)
//   BM_RewindRestore     one rewind step's load (target: 1 ms or less)
// Run by hand: build/bench/replay_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "persistence/replay/replay_diagnostics.h"
#include "persistence/replay/replay_hash.h"
#include "persistence/savestate/snapshot.h"

namespace fs = std::filesystem;
using namespace vantor;

namespace {

void BM_ReplayHash(benchmark::State& state) {
    std::vector<uint8_t> data(size_t(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    for (auto _ : state) benchmark::DoNotOptimize(replay_hash(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReplayHash)->Arg(4096)->Arg(1 << 20);

// A stand-in for the machine with the run driver's region sizes.
struct Regions {
    std::vector<uint8_t> ewram = std::vector<uint8_t>(262144), iwram = std::vector<uint8_t>(32768),
                         cpu = std::vector<uint8_t>(180), io = std::vector<uint8_t>(1024),
                         stack = std::vector<uint8_t>(64), vram = std::vector<uint8_t>(98304),
                         palette = std::vector<uint8_t>(1024), oam = std::vector<uint8_t>(1024),
                         save = std::vector<uint8_t>(32768);
    uint64_t frame = 0;
    std::vector<uint8_t> image = std::vector<uint8_t>(520000, 1);

    ReplayCallbacks callbacks() {
        ReplayCallbacks c;
        c.frame_counter = [this] { return frame; };
        c.state_generation = [] { return uint64_t(0); };
        c.save_checkpoint = [this](std::vector<uint8_t>& out, std::string&) {
            out = image;
            return true;
        };
        c.load_checkpoint = [](const std::vector<uint8_t>&, std::string&) { return true; };
        c.timing_text = [] { return std::string("0 0 0 0 0"); };
        c.restore_timing = [](const std::string&) { return true; };
        c.fingerprint_regions = [this](std::vector<DiagnosticRegion>& out) {
            out.clear();
            out.push_back({"EWRAM", ewram.data(), ewram.size(), 0});
            out.push_back({"IWRAM", iwram.data(), iwram.size(), 0});
            out.push_back({"CPU", cpu.data(), cpu.size(), 0});
            out.push_back({"IO", io.data(), io.size(), 0});
            out.push_back({"call-stack", stack.data(), stack.size(), 1});
            out.push_back({"VRAM", vram.data(), vram.size(), 0});
            out.push_back({"palette", palette.data(), palette.size(), 0});
            out.push_back({"OAM", oam.data(), oam.size(), 0});
        };
        c.save_memory_bytes = [this](std::vector<uint8_t>& out) { out = save; };
        c.save_change_counter = [] { return uint64_t(0); };
        c.capture_input = [](DiagnosticFrameInput&) {};
        c.apply_input = [](const DiagnosticFrameInput&) {};
        c.request_unwind = [] {};
        return c;
    }
};

std::string temp_dir() {
    char tmpl[] = "/tmp/vantor-replay-bench-XXXXXX";
    return mkdtemp(tmpl);
}

void BM_CaptureFrame(benchmark::State& state) {
    const std::string dir = temp_dir();
    {
        Regions m;
        ReplayDiagnostics d;
        ReplaySettings s;
        s.directory = dir;
        d.replay_start_capture(s, m.callbacks());
        for (auto _ : state) {
            if (replay_writer_free_bytes(d.writer.get()) < (24u << 20)) {
                state.PauseTiming();
                while (replay_writer_free_bytes(d.writer.get()) < (24u << 20)) usleep(100);
                state.ResumeTiming();
            }
            d.replay_step();
            d.replay_record_input('h');
            ++m.frame;
            m.ewram[m.frame % m.ewram.size()] ^= 1;
        }
        state.counters["gaps"] = double(d.gaps);
        std::FILE* saved = stderr;
        stderr = std::fopen("/dev/null", "w");
        d.replay_finish_capture();
        std::fclose(stderr);
        stderr = saved;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMicrosecond);

void BM_VerifyFrame(benchmark::State& state) {
    const std::string dir = temp_dir();
    Regions m;
    // A recording of enough frames for the benchmark, made once.
    std::string stem;
    {
        ReplayDiagnostics d;
        ReplaySettings s;
        s.directory = dir;
        d.replay_start_capture(s, m.callbacks());
        for (int i = 0; i < 20000; ++i) {
            while (replay_writer_free_bytes(d.writer.get()) < (24u << 20)) usleep(100);
            d.replay_step();
            d.replay_record_input('h');
            ++m.frame;
        }
        d.replay_step();
        std::FILE* saved = stderr;
        stderr = std::fopen("/dev/null", "w");
        d.replay_finish_capture();
        std::fclose(stderr);
        stderr = saved;
        stem = d.stem_path;
    }
    m.frame = 0;
    ReplayDiagnostics p;
    std::FILE* saved = stderr;
    stderr = std::fopen("/dev/null", "w");
    replay_start_playback(p, replay_segment_path(stem, 1), ReplaySettings{}, m.callbacks());
    uint64_t frames = 0;
    for (auto _ : state) {
        p.replay_step();
        p.replay_record_input('h');
        ++m.frame;
        if (p.failed || p.playback_finished) break;
        ++frames;
    }
    std::fclose(stderr);
    stderr = saved;
    state.counters["verified"] = double(p.frames_matched);
    state.SetItemsProcessed(int64_t(frames));
    fs::remove_all(dir);
}
BENCHMARK(BM_VerifyFrame)->Unit(benchmark::kMicrosecond)->Iterations(15000);

struct Live {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
    std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
    Live() {
        for (uint32_t i = 0; i < gba::GbaBus::kEwramSize; ++i) bus->ewram[i] = uint8_t(i * 13);
        bus->mapper.configure(nullptr, 0);
        bus->backup.configure_flash(131072);
    }
    SnapshotContext ctx() {
        SnapshotContext c;
        c.bus = bus.get();
        c.ppu = ppu.get();
        c.rom_sha1 = sha1.c_str();
        return c;
    }
};

void BM_RewindCapture(benchmark::State& state) {
    Live live;
    for (auto _ : state) {
        std::vector<uint8_t> image;  // a new vector per entry, as the history keeps them
        snapshot_serialize(&image, live.ctx(), nullptr);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMicrosecond);

void BM_RewindRestore(benchmark::State& state) {
    Live live;
    std::vector<uint8_t> image;
    snapshot_serialize(&image, live.ctx(), nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(snapshot_deserialize(image.data(), image.size(), live.ctx(), nullptr));
}
BENCHMARK(BM_RewindRestore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
