// Writes into OAM and palette RAM that the picture unit can count on.
//
// The owner of such a memory (the bus) announces it with `watch_video_memory` and raises the
// returned count on every write into it, by every path it sees. A cache the compositor made from a
// watched memory holds without comparing the memory's bytes while the count stands and no frame
// has begun since (`begin_video_frame`): the first use in every frame compares once, so a host
// write between frames that did not raise the count is still seen. Memories nobody watches are
// compared at every use.
#pragma once

#include <atomic>
#include <cstdint>

namespace gba {

// The count to raise on every write into `bytes`, or null when no slot is free (the memory is then
// compared as an unwatched one). The count lives as long as the process.
uint64_t* watch_video_memory(const void* bytes);
// Ends a watch from `watch_video_memory` (null is ignored); caches made under it compare again.
void unwatch_video_memory(uint64_t* count);
// The count of the watched memory at `bytes`, or null.
const uint64_t* video_memory_count(const void* bytes);
// Raised by `begin_video_frame`; read through `video_frame_serial` (asked at every use of a cache).
extern std::atomic<uint64_t> g_video_frame_serial;
// A frame begins: the next use of each cache compares its memory once.
inline void begin_video_frame() { g_video_frame_serial.fetch_add(1, std::memory_order_relaxed); }
inline uint64_t video_frame_serial() { return g_video_frame_serial.load(std::memory_order_relaxed); }

// Writes into VRAM counted per block of 512 bytes, for caches that hold across frames.
//
// The owner announces the memory (its 96 KB) with `watch_video_blocks` and raises
// `block[offset >> kVideoBlockShift]` on every write into it, by every path it sees, and
// `rewritten` whenever a host writer fills the memory directly (a state load, a debugger's write).
// Unlike the counts above, these hold across frames: a cache made from watched blocks holds while
// their counts and `rewritten` stand, without comparing the bytes, however many frames pass.
// Beginning and ending a watch raise `rewritten`, so a cache made under an earlier owner of the
// same address never matches again.
constexpr uint32_t kVideoBlockShift = 9;
constexpr uint32_t kVideoBlocks = 0x18000u >> kVideoBlockShift;
struct VideoBlockWatch {
    uint64_t rewritten = 0;
    uint64_t block[kVideoBlocks] = {};
};
// The counts to raise for the memory at `bytes`, or null when no slot is free (the memory is then
// compared as an unwatched one). The counts live as long as the process.
VideoBlockWatch* watch_video_blocks(const void* bytes);
// Ends a watch from `watch_video_blocks` (null is ignored).
void unwatch_video_blocks(VideoBlockWatch* watch);
// The counts of the watched memory at `bytes`, or null.
const VideoBlockWatch* video_block_watch(const void* bytes);

// A watch held for as long as the object lives, for an owner that writes its memory only before
// the watch begins or raises `count()` itself.
class VideoMemoryWatch {
public:
    explicit VideoMemoryWatch(const void* bytes) : count_(watch_video_memory(bytes)) {}
    ~VideoMemoryWatch() { unwatch_video_memory(count_); }
    VideoMemoryWatch(const VideoMemoryWatch&) = delete;
    VideoMemoryWatch& operator=(const VideoMemoryWatch&) = delete;
    // Null when the watch could not begin.
    uint64_t* count() const { return count_; }

private:
    uint64_t* count_;
};

}  // namespace gba
