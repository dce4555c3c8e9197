// Fuzz target for replay playback: one input is a segment text and its checkpoint bytes
// (split at the first two bytes' little-endian count), played on a stub machine. Whatever the
// bytes, playback must end failed or finished, never both, and the capture switch reader must
// take the text as a settings file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "persistence/replay/replay_diagnostics.h"
#include "fuzz_scratch.h"

using namespace vantor;

namespace {

// One input becomes two scratch files, which replay_start_playback then reads back while the
// callbacks work on a Stub's frame, ram and keys. After each step the loop folds the replayed keys
// into RAM by the same XOR rule the mutation driver uses to build its seed, so an unedited seed
// can reproduce its fingerprints. The callbacks hold the Stub by reference, so it is declared
// before the ReplayDiagnostics and outlives it.
struct Stub {
    uint64_t frame = 0;
    std::vector<uint8_t> ram = std::vector<uint8_t>(64, 0);
    uint16_t keys = 0x3FF;
};

const std::string& work_dir() {
    static const vantor::testing::FuzzScratch dir("vantor-replay-fuzz");
    return dir.path();
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Bytes 0x2C 0x01 give 0x2C | 0x100 = 300 bytes of text. A count past the remaining input is
    // cut down to it below, which leaves an empty checkpoint file.
    size_t text_size = size_t(data[0]) | size_t(data[1]) << 8;
    data += 2;
    size -= 2;
    if (text_size > size) text_size = size;
    const std::string stem = work_dir() + "/f";
    const std::string seg = replay_segment_path(stem, 1);
    write_file(seg, data, text_size);
    write_file(seg + ".state", data + text_size, size - text_size);
    std::remove(replay_segment_path(stem, 2).c_str());

    Stub m;
    ReplayCallbacks c;
    c.frame_counter = [&] { return m.frame; };
    c.state_generation = [] { return uint64_t(0); };
    c.save_checkpoint = [&](std::vector<uint8_t>& out, std::string&) {
        out = m.ram;
        return true;
    };
    c.load_checkpoint = [&](const std::vector<uint8_t>& in, std::string& e) {
        // Checking the size before assigning keeps RAM at 64 bytes. The playback loop takes the
        // frame modulo ram.size(), so accepting an empty checkpoint would divide by zero.
        if (in.size() != m.ram.size()) {
            e = "wrong size";
            return false;
        }
        m.ram = in;
        return true;
    };
    c.timing_text = [] { return std::string("0 0 0 0 0"); };
    c.restore_timing = [](const std::string& t) {
        ReplayTimingValues v;
        return parse_replay_timing(t, v);
    };
    c.fingerprint_regions = [&](std::vector<DiagnosticRegion>& out) {
        out.clear();
        out.push_back({"RAM", m.ram.data(), m.ram.size(), 0});
    };
    c.save_memory_bytes = [](std::vector<uint8_t>& out) { out.clear(); };
    c.save_change_counter = [] { return uint64_t(0); };
    c.capture_input = [](DiagnosticFrameInput&) {};
    c.apply_input = [&](const DiagnosticFrameInput& in) { m.keys = in.keys; };
    c.request_unwind = [] {};
    c.apply_native_set = [](const std::string& s, std::string& e) {
        if (s.size() > 100) {
            e = "invalid native-set record";
            return false;
        }
        return true;
    };

    // Quiet: the failure line goes to a discarded stream.
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    std::FILE* saved = stderr;
    stderr = devnull;
    {
        // The inner block destroys d before stderr is restored, so output from its destructor is
        // discarded too.
        ReplayDiagnostics d;
        ReplaySettings s;
        if (replay_start_playback(d, seg, s, std::move(c))) {
            // The cap ends an input whose playback neither fails nor finishes within 4096 frames.
            for (int i = 0; i < 4096 && !d.failed && !d.playback_finished; ++i) {
                d.replay_step();
                d.replay_record_input('h');
                m.ram[m.frame % m.ram.size()] ^= uint8_t(m.keys);
                ++m.frame;
            }
        }
        if (d.failed && d.playback_finished) std::abort();
    }
    stderr = saved;
    (void)read_replay_capture_setting(seg);
    return 0;
}
