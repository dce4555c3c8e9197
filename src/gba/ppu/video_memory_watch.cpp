#include "gba/ppu/video_memory_watch.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace gba {
namespace {

// Fixed tables, never freed: a cache may keep a count's address after its memory went away, and
// a slot's count (a block slot's `rewritten`) only ever grows (beginning and ending a watch raise
// it), so such a cache never matches again.
struct Slot {
    const void* bytes = nullptr;
    uint64_t count = 0;
    uint64_t* counts() { return &count; }
    uint64_t& raised() { return count; }
};
struct BlockSlot {
    const void* bytes = nullptr;
    VideoBlockWatch watch;
    VideoBlockWatch* counts() { return &watch; }
    uint64_t& raised() { return watch.rewritten; }
};
Slot g_slots[32];
BlockSlot g_block_slots[16];
std::mutex g_slots_mutex;

// A free slot of `slots` now watching `bytes`, or null when none is free.
template <class S, size_t N>
auto begin_watch(S (&slots)[N], const void* bytes) -> decltype(slots[0].counts()) {
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (S& s : slots) {
        if (s.bytes) continue;
        s.bytes = bytes;
        ++s.raised();
        return s.counts();
    }
    return nullptr;
}

template <class S, size_t N, class C>
void end_watch(S (&slots)[N], const C* counts) {
    if (!counts) return;
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (S& s : slots) {
        if (s.counts() != counts) continue;
        s.bytes = nullptr;
        ++s.raised();
        return;
    }
}

template <class S, size_t N>
auto watched(S (&slots)[N], const void* bytes) -> decltype(slots[0].counts()) {
    if (!bytes) return nullptr;
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (S& s : slots)
        if (s.bytes == bytes) return s.counts();
    return nullptr;
}

}  // namespace

uint64_t* watch_video_memory(const void* bytes) { return begin_watch(g_slots, bytes); }
void unwatch_video_memory(uint64_t* count) { end_watch(g_slots, count); }
const uint64_t* video_memory_count(const void* bytes) { return watched(g_slots, bytes); }

VideoBlockWatch* watch_video_blocks(const void* bytes) { return begin_watch(g_block_slots, bytes); }
void unwatch_video_blocks(VideoBlockWatch* watch) { end_watch(g_block_slots, watch); }
const VideoBlockWatch* video_block_watch(const void* bytes) { return watched(g_block_slots, bytes); }

std::atomic<uint64_t> g_video_frame_serial{0};

}  // namespace gba
