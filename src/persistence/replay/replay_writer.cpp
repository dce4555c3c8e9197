#include "persistence/replay/replay_writer.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "persistence/replay/replay_hash.h"

namespace vantor::debug {

namespace {

constexpr uint64_t kMask = kReplayRingBytes - 1;
constexpr size_t kFileBuffer = 64 * 1024;

enum Kind : uint32_t { kOpen = 1, kCheckpoint = 2, kText = 3, kFingerprint = 4, kRemove = 5, kClose = 6 };

struct RecordHeader {
    uint32_t kind = 0;
    uint32_t part_count = 0;
    uint64_t payload_length = 0;
    uint64_t frame = 0;
    uint32_t tag = 0;
    uint32_t reserved0 = 0;
    uint64_t part_sizes[kReplayMaxFingerprintParts] = {};
    uint32_t unchanged_mask = 0;
    uint32_t reserved1 = 0;
};
static_assert(sizeof(RecordHeader) == kReplayRecordHeaderBytes, "the record header is 136 bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the header is copied as laid out in memory");

// A payload piece handed to an enqueue.
struct Piece {
    const void* data;
    uint64_t size;
};

void sleep_ns(long long ns) {
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

struct ReplayWriter::Impl {
    // Zero-filled by the allocator's fresh pages, so creating a writer does not touch 32 MiB.
    std::unique_ptr<uint8_t[], void (*)(void*)> ring{static_cast<uint8_t*>(std::calloc(kReplayRingBytes, 1)), std::free};
    std::atomic<uint64_t> read_index{0};
    std::atomic<uint64_t> published{0};
    std::atomic<uint32_t> status{0};
    bool full = false;
    std::atomic<bool> stop{false};
    uint64_t write_index = 0;
    std::thread thread;
    bool started = false;
    bool stopped = false;
    long long test_delay_us = 0;  // read on the starting thread: the variable may be gone once the thread runs

    void fail(uint32_t code) {
        uint32_t expected = 0;
        status.compare_exchange_strong(expected, code);
    }

    uint64_t free_bytes() const {
        return (read_index.load(std::memory_order_acquire) - write_index - 1) & kMask;
    }

    void copy_in(uint64_t at, const void* data, uint64_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        const uint64_t first = size < kReplayRingBytes - at ? size : kReplayRingBytes - at;
        std::memcpy(ring.get() + at, p, first);
        if (size > first) std::memcpy(ring.get(), p + first, size - first);
    }

    void copy_out(uint64_t at, void* out, uint64_t size) const {
        uint8_t* p = static_cast<uint8_t*>(out);
        const uint64_t first = size < kReplayRingBytes - at ? size : kReplayRingBytes - at;
        std::memcpy(p, ring.get() + at, first);
        if (size > first) std::memcpy(p + first, ring.get(), size - first);
    }

    bool enqueue(RecordHeader& h, const Piece* pieces, size_t n) {
        if (stop.load(std::memory_order_relaxed)) return false;
        if (status.load(std::memory_order_acquire) != 0) return false;
        uint64_t length = 0;
        for (size_t i = 0; i < n; ++i) length += pieces[i].size;
        if (length + kReplayRecordHeaderBytes > kReplayRingBytes - 1) {
            fail(2);
            return false;
        }
        if (free_bytes() < length + kReplayRecordHeaderBytes) {
            full = true;
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            if (pieces[i].size && !pieces[i].data) {
                fail(2);
                return false;
            }
        }
        h.payload_length = length;
        const uint64_t start = write_index;
        copy_in(start, &h, sizeof h);
        uint64_t at = (start + kReplayRecordHeaderBytes) & kMask;
        for (size_t i = 0; i < n; ++i) {
            if (!pieces[i].size) continue;
            copy_in(at, pieces[i].data, pieces[i].size);
            at = (at + pieces[i].size) & kMask;
        }
        write_index = (start + kReplayRecordHeaderBytes + length) & kMask;
        full = false;
        published.store(write_index, std::memory_order_release);
        return true;
    }

    void run();
    bool start();
    const char* finish();
};

namespace {

// The writer thread's own state.
class WriterThread {
public:
    explicit WriterThread(ReplayWriter::Impl& w) : w_(w) {
        delay_us_ = w.test_delay_us;
        last_flush_ = std::chrono::steady_clock::now();
    }

    void run() {
        for (;;) {
            uint64_t read = w_.read_index.load(std::memory_order_relaxed);
            if (read == w_.published.load(std::memory_order_acquire)) {
                if (w_.stop.load(std::memory_order_acquire) && read == w_.published.load(std::memory_order_acquire)) {
                    if (!close_segment()) w_.fail(3);
                    return;
                }
                sleep_ns(2000000);
                if (!flush_check()) return error_exit();
                continue;
            }
            RecordHeader h;
            w_.copy_out(read, &h, sizeof h);
            const uint64_t payload = (read + kReplayRecordHeaderBytes) & kMask;
            if (!process(h, payload)) return error_exit();
            w_.read_index.store((read + kReplayRecordHeaderBytes + h.payload_length) & kMask, std::memory_order_release);
            if (!flush_check()) return error_exit();
        }
    }

private:
    ReplayWriter::Impl& w_;
    std::FILE* text_ = nullptr;
    std::FILE* state_ = nullptr;
    std::unique_ptr<char[]> text_buf_{new char[kFileBuffer]()};
    std::unique_ptr<char[]> state_buf_{new char[kFileBuffer]()};
    uint64_t state_offset_ = 0;
    uint64_t cache_[kReplayMaxFingerprintParts] = {};
    bool unflushed_ = false;
    std::chrono::steady_clock::time_point last_flush_;
    long long delay_us_ = 0;

    void error_exit() {
        w_.fail(3);
        close_segment();
    }

    // Closes the checkpoint file, then the text file; false when either close failed.
    bool close_segment() {
        bool ok = true;
        if (state_ && std::fclose(state_) != 0) ok = false;
        if (text_ && std::fclose(text_) != 0) ok = false;
        state_ = text_ = nullptr;
        unflushed_ = false;
        return ok;
    }

    bool flush_check() {
        if (!unflushed_) return true;
        auto now = std::chrono::steady_clock::now();
        if (now - last_flush_ < std::chrono::milliseconds(100)) return true;
        if (state_ && std::fflush(state_) != 0) return false;
        if (text_ && std::fflush(text_) != 0) return false;
        unflushed_ = false;
        last_flush_ = now;
        return true;
    }

    // Writes `size` ring bytes from `at` (two pieces at the wrap).
    bool write_ring(std::FILE* f, uint64_t at, uint64_t size) {
        const uint64_t first = size < kReplayRingBytes - at ? size : kReplayRingBytes - at;
        if (first && std::fwrite(w_.ring.get() + at, 1, first, f) != first) return false;
        if (size > first && std::fwrite(w_.ring.get(), 1, size - first, f) != size - first) return false;
        return true;
    }

    uint64_t hash_ring(uint64_t at, uint64_t size) const {
        if (size <= kReplayRingBytes - at) return replay_hash(w_.ring.get() + at, size);
        ReplayHashState s;
        replay_hash_init(&s);
        replay_hash_update(&s, w_.ring.get() + at, kReplayRingBytes - at);
        replay_hash_update(&s, w_.ring.get(), size - (kReplayRingBytes - at));
        return replay_hash_digest(&s);
    }

    bool process(const RecordHeader& h, uint64_t payload) {
        switch (h.kind) {
        case kOpen: return open_segment(h, payload);
        case kCheckpoint: return checkpoint(h, payload);
        case kText:
            if (!text_ || !write_ring(text_, payload, h.payload_length)) return false;
            unflushed_ = true;
            return true;
        case kFingerprint: return fingerprint(h, payload);
        case kRemove: {
            std::string path(h.payload_length, '\0');
            w_.copy_out(payload, path.data(), h.payload_length);
            std::error_code ec;
            std::filesystem::remove(path, ec);
            if (ec) return false;
            if (text_) unflushed_ = true;
            return true;
        }
        case kClose: return close_segment();
        default: return false;
        }
    }

    bool open_segment(const RecordHeader& h, uint64_t payload) {
        std::vector<uint8_t> bytes(h.payload_length);
        w_.copy_out(payload, bytes.data(), bytes.size());
        if (!close_segment()) return false;
        std::memset(cache_, 0, sizeof cache_);
        size_t pos = 0;
        auto get_u32 = [&](uint32_t& v) {
            if (bytes.size() - pos < 4) return false;
            v = uint32_t(bytes[pos]) | uint32_t(bytes[pos + 1]) << 8 | uint32_t(bytes[pos + 2]) << 16 |
                uint32_t(bytes[pos + 3]) << 24;
            pos += 4;
            return true;
        };
        auto get_string = [&](std::string& s) {
            uint32_t n;
            if (!get_u32(n) || bytes.size() - pos < n) return false;
            s.assign(reinterpret_cast<const char*>(bytes.data()) + pos, n);
            pos += n;
            return true;
        };
        std::string path, header;
        if (!get_string(path)) return false;
        text_ = std::fopen(path.c_str(), "wb");
        state_ = std::fopen((path + ".state").c_str(), "wb");
        if (!text_ || !state_) return false;
        std::setvbuf(text_, text_buf_.get(), _IOFBF, kFileBuffer);
        std::setvbuf(state_, state_buf_.get(), _IOFBF, kFileBuffer);
        if (!get_string(header)) return false;
        if (!header.empty() && std::fwrite(header.data(), 1, header.size(), text_) != header.size()) return false;
        uint32_t copies, writes;
        if (!get_u32(copies) || !get_u32(writes)) return false;
        for (uint32_t i = 0; i < copies; ++i) {
            std::string src, dst;
            if (!get_string(src) || !get_string(dst) || !replay_copy_file(src, dst)) return false;
        }
        for (uint32_t i = 0; i < writes; ++i) {
            std::string content, dst;
            if (!get_string(content) || !get_string(dst)) return false;
            std::FILE* f = std::fopen(dst.c_str(), "wb");
            if (!f) return false;
            bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
            if (std::fclose(f) != 0) ok = false;
            if (!ok) return false;
        }
        state_offset_ = 0;
        unflushed_ = true;
        return true;
    }

    bool checkpoint(const RecordHeader& h, uint64_t payload) {
        if (!state_ || !write_ring(state_, payload, h.payload_length)) return false;
        const uint64_t hash = hash_ring(payload, h.payload_length);
        if (!text_) return false;
        if (std::fprintf(text_, "S %llu %llu %016llx %c\n", (unsigned long long)state_offset_,
                         (unsigned long long)h.payload_length, (unsigned long long)hash, char(h.tag)) < 0)
            return false;
        state_offset_ += h.payload_length;
        unflushed_ = true;
        return true;
    }

    bool fingerprint(const RecordHeader& h, uint64_t payload) {
        if (delay_us_ >= 1) sleep_ns(delay_us_ * 1000);
        if (!text_ || h.part_count > kReplayMaxFingerprintParts) return false;
        char line[16 + 24 + 17 * kReplayMaxFingerprintParts + 2];
        int n = std::snprintf(line, sizeof line, "H %llu", (unsigned long long)h.frame);
        uint64_t at = payload;
        for (uint32_t i = 0; i < h.part_count; ++i) {
            uint64_t hash;
            if (h.unchanged_mask & (1u << i)) {
                hash = cache_[i];
            } else {
                hash = hash_ring(at, h.part_sizes[i]);
                cache_[i] = hash;
                at = (at + h.part_sizes[i]) & kMask;
            }
            n += std::snprintf(line + n, sizeof line - size_t(n), " %016llx", (unsigned long long)hash);
        }
        line[n++] = '\n';
        if (std::fwrite(line, 1, size_t(n), text_) != size_t(n)) return false;
        unflushed_ = true;
        return true;
    }
};

}  // namespace

void ReplayWriter::Impl::run() { WriterThread(*this).run(); }

bool ReplayWriter::Impl::start() {
    const char* delay = std::getenv("VANTOR_DIAGNOSTICS_TEST_WRITER_DELAY_US");
    test_delay_us = delay ? std::strtoll(delay, nullptr, 10) : 0;
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    started = true;
    return true;
}

const char* ReplayWriter::Impl::finish() {
    if (!stopped) {
        stop.store(true, std::memory_order_release);
        if (started && thread.joinable()) thread.join();
        stopped = true;
    }
    const uint32_t s = status.load(std::memory_order_acquire);
    if (s == 2) return "invalid or oversized replay write";
    if (s == 3) return "replay file write failed";
    return nullptr;
}

ReplayWriter::ReplayWriter() : impl(new Impl) {}

ReplayWriter::~ReplayWriter() {
    if (impl) impl->finish();
}

std::unique_ptr<ReplayWriter> ReplayWriter::create(bool start_thread) {
    std::unique_ptr<ReplayWriter> w(new ReplayWriter);
    if (!w->impl->ring) return nullptr;
    if (start_thread && !w->impl->start()) return nullptr;
    return w;
}

bool replay_writer_open_segment(ReplayWriter* w, const std::string& path, const std::string& header,
                                const ReplayPathPairs& copies, const ReplayPathPairs& writes) {
    if (!w) return false;
    std::vector<uint8_t> payload;
    replay_append_string(payload, path);
    replay_append_string(payload, header);
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) payload.push_back(uint8_t(v >> (8 * i)));
    };
    u32(uint32_t(copies.size()));
    u32(uint32_t(writes.size()));
    for (const auto& [src, dst] : copies) {
        replay_append_string(payload, src);
        replay_append_string(payload, dst);
    }
    for (const auto& [content, dst] : writes) {
        replay_append_string(payload, content);
        replay_append_string(payload, dst);
    }
    RecordHeader h;
    h.kind = kOpen;
    Piece p{payload.data(), payload.size()};
    return w->impl->enqueue(h, &p, 1);
}

bool replay_writer_put_checkpoint(ReplayWriter* w, const void* data, uint64_t length, char tag) {
    if (!w) return false;
    RecordHeader h;
    h.kind = kCheckpoint;
    h.tag = uint8_t(tag);
    Piece p{data, length};
    return w->impl->enqueue(h, &p, 1);
}

bool replay_writer_put_text(ReplayWriter* w, const std::string& text) {
    if (!w) return false;
    RecordHeader h;
    h.kind = kText;
    Piece p{text.data(), text.size()};
    return w->impl->enqueue(h, &p, 1);
}

bool replay_writer_put_fingerprint(ReplayWriter* w, uint64_t frame, const ReplayFingerprintPart* parts,
                                   uint32_t count) {
    if (!w) return false;
    if (count > kReplayMaxFingerprintParts) {
        w->impl->fail(2);
        return false;
    }
    RecordHeader h;
    h.kind = kFingerprint;
    h.part_count = count;
    h.frame = frame;
    Piece pieces[kReplayMaxFingerprintParts];
    size_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (parts[i].unchanged) {
            h.unchanged_mask |= 1u << i;
            continue;
        }
        h.part_sizes[i] = parts[i].size;
        pieces[n++] = Piece{parts[i].data, parts[i].size};
    }
    return w->impl->enqueue(h, pieces, n);
}

bool replay_writer_remove_file(ReplayWriter* w, const std::string& path) {
    if (!w) return false;
    RecordHeader h;
    h.kind = kRemove;
    Piece p{path.data(), path.size()};
    return w->impl->enqueue(h, &p, 1);
}

bool replay_writer_close_segment(ReplayWriter* w) {
    if (!w) return false;
    RecordHeader h;
    h.kind = kClose;
    return w->impl->enqueue(h, nullptr, 0);
}

int replay_writer_status(const ReplayWriter* w) {
    const uint32_t s = w->impl->status.load(std::memory_order_acquire);
    if (s == 2 || s == 3) return int(s);
    return w->impl->full ? 1 : 0;
}

const char* replay_writer_status_text(const ReplayWriter* w) {
    switch (replay_writer_status(w)) {
    case 2: return "invalid or oversized replay write";
    case 3: return "replay file write failed";
    case 1: return "replay disk writer fell behind; bounded queue full";
    default: return nullptr;
    }
}

uint32_t replay_writer_free_bytes(const ReplayWriter* w) { return uint32_t(w->impl->free_bytes()); }

const char* replay_writer_finish(ReplayWriter* w) { return w ? w->impl->finish() : nullptr; }

void replay_writer_destroy(std::unique_ptr<ReplayWriter>& w) { w.reset(); }

bool replay_copy_file(const std::string& source, const std::string& destination) {
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) {
        std::error_code ec;
        return !std::filesystem::exists(source, ec) && !ec;
    }
    std::FILE* out = std::fopen(destination.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    bool ok = true;
    char buf[8192];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n == 0) break;
        if (std::fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in)) ok = false;
    if (std::fclose(in) != 0) ok = false;
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

void replay_append_string(std::vector<uint8_t>& out, const std::string& s) {
    const uint32_t n = uint32_t(s.size());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), s.begin(), s.end());
}

void replay_writer_place_for_tests(ReplayWriter* w, uint64_t read_index, uint64_t write_index) {
    w->impl->read_index.store(read_index & kMask);
    w->impl->published.store(write_index & kMask);
    w->impl->write_index = write_index & kMask;
}

bool replay_writer_start_for_tests(ReplayWriter* w) { return !w->impl->started && w->impl->start(); }

}  // namespace vantor::debug
