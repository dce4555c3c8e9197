// Inflate throughput (MB/s of output) of the package decoder and of zlib's raw inflate on the
// same streams: text, the demo cartridge image, random bytes, and a fixed-Huffman-only stream.
// Install time of a 1 MiB package of 20 files and a 64 MiB package of 64 entries.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "gba/image/checksum.h"
#include "mods/catalog_open.h"
#include "mods/inflate.h"
#include "mods/install.h"

namespace fs = std::filesystem;

namespace {

// Two groups of benchmarks draw on the same generated inputs. corpus makes the plain bytes,
// deflate_raw packs them, and stream keeps each pair, so both decoders are timed on identical
// input whose output size is known. For the install timing, package wraps the word text in a zip
// archive built in memory, which is written to a temporary directory and installed into a catalog
// reopened before each pass. The kind number, 0 to 3, picks the input, its label and the
// compression strategy together.
std::vector<uint8_t> corpus(int kind) {
    std::mt19937 rng(11);
    std::vector<uint8_t> v;
    if (kind == 1) {
        std::ifstream in(VANTOR_DEMO_ROM, std::ios::binary);
        v.assign(std::istreambuf_iterator<char>(in), {});
        // A missing or empty image falls through to the word text below, so the result is never
        // empty.
        if (!v.empty()) return v;
    }
    v.resize(4 << 20);
    if (kind == 2) {
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }
    static const char* words[] = {"the ", "quillmoor ", "palette ", "sprite ", "level ", "of ", "and ", "camera\n",
                                  "restored ", "instrument ", "0x0300", "feature "};
    size_t i = 0;
    while (i < v.size())
        for (const char* w = words[rng() % 12]; *w && i < v.size(); ++w) v[i++] = static_cast<uint8_t>(*w);
    return v;
}

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& in, int strategy) {
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KiB window and no zlib header or trailer,
    // the form zip entries hold and the inflate side below asks for with the same -15.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, strategy);
    // The bound depends on the parameters just set, so it is asked for after the init; a buffer of
    // that size lets one Z_FINISH call complete the stream.
    std::vector<uint8_t> out(deflateBound(&z, in.size()));
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Stream {
    std::vector<uint8_t> plain, packed;
};
// Each kind is built on first use and kept for the process; an empty plain vector marks one not
// built yet. Callers fetch it before their timed loop, so generation and packing stay out of the
// result.
const Stream& stream(int kind) {
    static Stream s[4];
    if (s[kind].plain.empty()) {
        // Kind 3 packs the same text as kind 0, so the two differ only in their Huffman coding.
        s[kind].plain = corpus(kind == 3 ? 0 : kind);
        s[kind].packed = deflate_raw(s[kind].plain, kind == 3 ? Z_FIXED : Z_DEFAULT_STRATEGY);
    }
    return s[kind];
}
const char* kNames[] = {"text", "demo_image", "random", "fixed_only"};

void BM_InflateEntry(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!inflate_entry(s.packed.data(), s.packed.size(), static_cast<uint32_t>(s.plain.size()), out))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kNames[state.range(0)]);
    // Counts decompressed bytes, so rates compare across inputs however well each one packs.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.plain.size()));
}

void BM_ZlibInflate(benchmark::State& state) {
    const Stream& s = stream(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(s.plain.size());
    for (auto _ : state) {
        // The zlib state is set up and released within each pass, so its cost is part of the
        // measured time.
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<uint8_t*>(s.packed.data());
        z.avail_in = static_cast<uInt>(s.packed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.plain.size()));
}

BENCHMARK(BM_InflateEntry)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A package archive of `files` deflated entries of `each` bytes of text.
std::vector<uint8_t> package(int files, size_t each) {
    // Local entries go to zip while their directory records gather in cd, which is appended once
    // all entries are in place.
    std::vector<uint8_t> zip, cd;
    // Appends the low n bytes of x, lowest first: 0x04034B50 with n = 4 gives 50 4B 03 04.
    auto le = [](std::vector<uint8_t>& v, uint32_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    auto add = [&](const std::string& name, const std::vector<uint8_t>& data) {
        const auto packed = deflate_raw(data, Z_DEFAULT_STRATEGY);
        // The offset is taken before the local header is appended, because the directory record
        // must point at that header's first byte.
        const uint32_t crc = gba::crc32(data.data(), data.size()), off = static_cast<uint32_t>(zip.size());
        le(zip, 0x04034B50, 4); le(zip, 20, 2); le(zip, 0, 2); le(zip, 8, 2); le(zip, 0, 4); le(zip, crc, 4);
        le(zip, static_cast<uint32_t>(packed.size()), 4); le(zip, static_cast<uint32_t>(data.size()), 4);
        le(zip, static_cast<uint32_t>(name.size()), 2); le(zip, 0, 2);
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), packed.begin(), packed.end());
        // The directory record repeats the CRC, sizes and name length of the local header, so a
        // change to one must be made in both.
        le(cd, 0x02014B50, 4); le(cd, 20, 2); le(cd, 20, 2); le(cd, 0, 2); le(cd, 8, 2); le(cd, 0, 4); le(cd, crc, 4);
        le(cd, static_cast<uint32_t>(packed.size()), 4); le(cd, static_cast<uint32_t>(data.size()), 4);
        le(cd, static_cast<uint32_t>(name.size()), 2); le(cd, 0, 2); le(cd, 0, 2); le(cd, 0, 2); le(cd, 0, 2);
        le(cd, 0, 4); le(cd, off, 4);
        cd.insert(cd.end(), name.begin(), name.end());
    };
    // The game id and the hash of forty 'a' characters match what BM_InstallPackage passes to
    // mod_catalog_open; change them together.
    const std::string manifest = "format_version = 1\nid = \"bench.pack\"\nversion = \"1\"\nname = \"Bench\"\n[[target]]\n"
                                 "game_id = \"g\"\nrom_sha1 = \"" + std::string(40, 'a') +
                                 "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    add("manifest.toml", std::vector<uint8_t>(manifest.begin(), manifest.end()));
    auto text = corpus(0);
    text.resize(each);
    // The manifest counts as one of the files, so 20 files means 19 data entries.
    for (int i = 0; i < files - 1; ++i) {
        // A different first byte keeps the entries from being identical copies.
        text[0] = static_cast<uint8_t>(i);
        add("data/file" + std::to_string(i) + ".bin", text);
    }
    // Read before the directory is appended, while the archive's size is still the directory's
    // start.
    const uint32_t cd_off = static_cast<uint32_t>(zip.size()), entries = static_cast<uint32_t>(files);
    zip.insert(zip.end(), cd.begin(), cd.end());
    le(zip, 0x06054B50, 4); le(zip, 0, 4); le(zip, entries, 2); le(zip, entries, 2);
    le(zip, static_cast<uint32_t>(cd.size()), 4); le(zip, cd_off, 4); le(zip, 0, 2);
    return zip;
}

void BM_InstallPackage(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    // The second argument is in MiB: 64 files and 64 MiB give 1 MiB per entry.
    const size_t total = static_cast<size_t>(state.range(1)) << 20;
    char tmpl[] = "/tmp/vantor-mods-bench-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    const fs::path archive = root / "bench.gbamod";
    const auto bytes = package(files, total / static_cast<size_t>(files));
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // any install reads it.
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    for (auto _ : state) {
        // Clearing and reopening the catalog is untimed, and each install starts without the
        // previous one's files.
        state.PauseTiming();
        fs::remove_all(root / "mods");
        mod_catalog_open(root / "mods", "g", std::string(40, 'a'), nullptr);
        state.ResumeTiming();
        if (!mod_install_package(nullptr, archive.c_str())) state.SkipWithError(mod_catalog().last_error.c_str());
    }
    fs::remove_all(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
// Wall time includes waiting on the file system, which CPU time would leave out.
BENCHMARK(BM_InstallPackage)->Args({20, 1})->Args({64, 64})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
