#include "gba/ppu/video_memory_watch.h"

#include <atomic>
#include <mutex>

namespace gba {
namespace {

// A fixed table, never freed: a cache may keep a count's address after its memory went away, and
// a slot's count only ever grows (ending a watch raises it), so such a cache never matches again.
struct Slot {
    const void* bytes = nullptr;
    uint64_t count = 0;
};
constexpr int kSlots = 32;
Slot g_slots[kSlots];
std::mutex g_slots_mutex;
struct BlockSlot {
    const void* bytes = nullptr;
    VideoBlockWatch counts;
};
constexpr int kBlockSlots = 16;
BlockSlot g_block_slots[kBlockSlots];
std::atomic<uint64_t> g_frame_serial{0};

}  // namespace

uint64_t* watch_video_memory(const void* bytes) {
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (Slot& s : g_slots) {
        if (s.bytes) continue;
        s.bytes = bytes;
        ++s.count;
        return &s.count;
    }
    return nullptr;
}

void unwatch_video_memory(uint64_t* count) {
    if (!count) return;
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (Slot& s : g_slots) {
        if (&s.count != count) continue;
        s.bytes = nullptr;
        ++s.count;
        return;
    }
}

const uint64_t* video_memory_count(const void* bytes) {
    if (!bytes) return nullptr;
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (const Slot& s : g_slots)
        if (s.bytes == bytes) return &s.count;
    return nullptr;
}

VideoBlockWatch* watch_video_blocks(const void* bytes) {
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (BlockSlot& s : g_block_slots) {
        if (s.bytes) continue;
        s.bytes = bytes;
        ++s.counts.rewritten;
        return &s.counts;
    }
    return nullptr;
}

void unwatch_video_blocks(VideoBlockWatch* watch) {
    if (!watch) return;
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (BlockSlot& s : g_block_slots) {
        if (&s.counts != watch) continue;
        s.bytes = nullptr;
        ++s.counts.rewritten;
        return;
    }
}

const VideoBlockWatch* video_block_watch(const void* bytes) {
    if (!bytes) return nullptr;
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (const BlockSlot& s : g_block_slots)
        if (s.bytes == bytes) return &s.counts;
    return nullptr;
}

void begin_video_frame() { g_frame_serial.fetch_add(1, std::memory_order_relaxed); }
uint64_t video_frame_serial() { return g_frame_serial.load(std::memory_order_relaxed); }

}  // namespace gba
