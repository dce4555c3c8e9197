// Launcher identification and patch apply: a 32 MiB image identified end to end (read, CRC-32,
// SHA-256, SHA-1, comparison), each digest alone, and the BPS and IPS appliers.
//   build/bench/bench_launcher
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/checksums.h"
#include "model/launcher_model.h"
#include "model/patch_formats.h"

namespace fs = std::filesystem;
using namespace vantor::launcher;

namespace {

// 33554432 bytes. It must stay a multiple of 8, because image() fills the buffer in whole 8-byte
// words.
constexpr size_t kImage = 32u << 20;

// Built on the first call and shared from then on, so the benchmarks here work on the same bytes.
// The fixed seed repeats them from run to run.
const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> b = [] {
        std::vector<uint8_t> v(kImage);
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < v.size(); i += 8) {
            uint64_t x = rng();
            std::memcpy(v.data() + i, &x, 8);
        }
        return v;
    }();
    return b;
}

// Writes the image to disk on the first call and returns the same path afterwards. The process id
// in the name keeps two running benchmarks from sharing a file. The stream is a temporary, so the
// file is closed before the path is handed out.
const std::string& image_file() {
    static const std::string path = [] {
        std::string p = (fs::temp_directory_path() / ("vantor_bench_" + std::to_string(::getpid()) + ".gba")).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(image().data()), std::streamsize(kImage));
        std::atexit([] { fs::remove(image_file()); });
        return p;
    }();
    return path;
}

// Turns bytes per iteration into a rate. Callers pass the image size, so the patch benchmarks also
// report throughput per image byte, not per patch byte.
void set_rate(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The three digest benchmarks hash the in-memory image, which lets their rates be set against
// BM_Identify32MiB, where the file is read as well.
void BM_Crc32(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(image().data(), kImage));
    set_rate(state, kImage);
}
void BM_Sha1(benchmark::State& state) {
    uint8_t d[20];
    for (auto _ : state) {
        sha1_digest(image().data(), kImage, d);
        benchmark::DoNotOptimize(d);
    }
    set_rate(state, kImage);
}
void BM_Sha256(benchmark::State& state) {
    uint8_t d[32];
    for (auto _ : state) {
        sha256_digest(image().data(), kImage, d);
        benchmark::DoNotOptimize(d);
    }
    set_rate(state, kImage);
}

void BM_Identify32MiB(benchmark::State& state) {
    // Fetched before the loop so that writing the file is not timed.
    const std::string& path = image_file();
    static const char* sha1_list[1] = {"0000000000000000000000000000000000000000"};
    CorvaneLauncherCHost host{};
    host.platform_name = "GAME BOY ADVANCE";
    host.rom_sha1 = sha1_list;
    // Must match the number of entries in sha1_list.
    host.rom_sha1_count = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &host, nullptr);
    for (auto _ : state) {
        launcher_identify_rom(m.get(), path.c_str());
        benchmark::DoNotOptimize(m->rom_status);
    }
    set_rate(state, kImage);
}

// Builds the patch and its target together. Each 65536-byte round keeps 65520 source bytes and
// replaces the next 16, which makes 512 rounds for the 32 MiB image. Only source reads and target
// reads are emitted.
std::vector<uint8_t> bps_rewrite_patch() {
    // Every 64 KiB: a 64 KiB-long source read, a 16-byte target read; then a target copy.
    const std::vector<uint8_t>& src = image();
    std::vector<uint8_t> target = src;
    std::vector<uint8_t> p = {'B', 'P', 'S', '1'};
    // Variable-length number: seven bits per byte, lowest group first, with the top bit marking
    // the last byte. The decrement after each continued byte gives every value a single encoding,
    // and the decoder adds it back. 127 becomes FF; 128 becomes 00 80.
    auto number = [&p](uint64_t v) {
        for (;;) {
            uint8_t x = v & 0x7F;
            v >>= 7;
            if (!v) {
                p.push_back(0x80 | x);
                return;
            }
            p.push_back(x);
            --v;
        }
    };
    number(src.size());
    number(target.size());
    // Metadata length zero, so the actions start right after this byte.
    number(0);
    size_t pos = 0;
    const size_t chunk = 65536;
    while (pos < target.size()) {
        size_t read = std::min(chunk - 16, target.size() - pos);
        // The low two bits are the action (0 source read, 1 target read) and the rest is the
        // length minus one. A 16-byte target read is (15 << 2) | 1 = 61, stored as the byte BD.
        number(((read - 1) << 2) | 0);
        pos += read;
        // Not reached at the present size, a whole number of chunks. For a size ending within a
        // source read, n would be 0 below and n - 1 would wrap.
        if (pos >= target.size()) break;
        size_t n = std::min<size_t>(16, target.size() - pos);
        // Inverting makes every replaced byte differ from the source. It has to come before the
        // insert, which copies these bytes into the patch.
        for (size_t i = 0; i < n; ++i) target[pos + i] = uint8_t(~target[pos + i]);
        number(((n - 1) << 2) | 1);
        p.insert(p.end(), target.begin() + long(pos), target.begin() + long(pos + n));
        pos += n;
    }
    auto le32 = [&p](uint32_t v) {
        for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
    };
    le32(crc32_compute(src.data(), src.size()));
    le32(crc32_compute(target.data(), target.size()));
    // The last checksum covers everything before it, the other two checksums included, so it must
    // be appended last.
    le32(crc32_compute(p.data(), p.size()));
    return p;
}

void BM_BpsApply32MiB(benchmark::State& state) {
    static const std::vector<uint8_t> patch = bps_rewrite_patch();
    for (auto _ : state) {
        // Reset on each pass: the applier hands back a buffer that is freed here, and freeing null
        // does nothing. The free falls within the timed loop.
        uint8_t* out = nullptr;
        uint64_t n = 0;
        if (!bps_apply(image().data(), kImage, patch.data(), patch.size(), &out, &n)) state.SkipWithError("refused");
        std::free(out);
    }
    set_rate(state, kImage);
}

void BM_IpsApply32MiB(benchmark::State& state) {
    // 512 records of 4 KiB spread over the image.
    static const std::vector<uint8_t> patch = [] {
        std::vector<uint8_t> p = {'P', 'A', 'T', 'C', 'H'};
        for (uint32_t r = 0; r < 512; ++r) {
            uint32_t off = r * 0xFF00;
            // A record header is a three-byte offset and a two-byte length, high byte first:
            // record 1 starts 00 FF 00, and 10 00 is 4096. The offsets end in a zero byte, so none
            // can be mistaken for the EOF marker.
            p.insert(p.end(), {uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off), 0x10, 0x00});
            p.insert(p.end(), 4096, uint8_t(r));
        }
        p.insert(p.end(), {'E', 'O', 'F'});
        return p;
    }();
    for (auto _ : state) {
        uint8_t* out = nullptr;
        uint64_t n = 0;
        if (!ips_apply(image().data(), kImage, patch.data(), patch.size(), &out, &n)) state.SkipWithError("refused");
        std::free(out);
    }
    set_rate(state, kImage);
}

}  // namespace

// One iteration handles the whole 32 MiB image, hence milliseconds.
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Identify32MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BpsApply32MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IpsApply32MiB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
