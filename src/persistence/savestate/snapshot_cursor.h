// Bounded little-endian reader over one savestate section payload, and the matching writers.
//
// Reading rules shared by every section loader:
//  - an integer is assembled byte by byte; when the payload ends inside it, the bytes present are
//    kept (missing high bytes are zero), the position stops at the end and `ok` is cleared;
//  - a fixed-size block is taken whole or not at all: when it does not fit it reads as zeros, the
//    position does not move and `ok` is cleared;
//  - `ok` is never set again once cleared.
// Header-only and free of dependencies so that every section owner can include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct SnapshotCursor {
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
    bool ok = true;

    SnapshotCursor() = default;
    SnapshotCursor(const uint8_t* begin, size_t size) : pos(begin), end(begin ? begin + size : begin) {}

    size_t remaining() const { return pos < end ? static_cast<size_t>(end - pos) : 0; }
    bool at_end() const { return pos >= end; }

    // One byte; 0 and `ok` cleared when none is left (the position does not move).
    uint8_t u8() {
        if (pos >= end) {
            ok = false;
            return 0;
        }
        return *pos++;
    }
    bool boolean() { return u8() != 0; }
    uint64_t uint(unsigned bytes) {
        uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            if (pos >= end) {
                ok = false;
                break;
            }
            v |= static_cast<uint64_t>(*pos++) << (8 * i);
        }
        return v;
    }
    uint16_t u16() { return static_cast<uint16_t>(uint(2)); }
    uint32_t u32() { return static_cast<uint32_t>(uint(4)); }
    uint64_t u64() { return uint(8); }
    int64_t i64() { return static_cast<int64_t>(uint(8)); }
    // A fixed-size block, whole or not at all (zero-filled when it does not fit).
    bool block(void* out, size_t size) {
        if (remaining() < size) {
            if (size) std::memset(out, 0, size);
            ok = false;
            return false;
        }
        if (size) std::memcpy(out, pos, size);
        pos += size;
        return true;
    }
    // Skips `size` bytes when they are all there; otherwise clears `ok` and stays.
    bool skip(size_t size) {
        if (remaining() < size) {
            ok = false;
            return false;
        }
        pos += size;
        return true;
    }
};

inline void snapshot_put_u8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void snapshot_put_bool(std::vector<uint8_t>& out, bool v) { out.push_back(v ? 1 : 0); }
inline void snapshot_put_uint(std::vector<uint8_t>& out, uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void snapshot_put_u16(std::vector<uint8_t>& out, uint16_t v) { snapshot_put_uint(out, v, 2); }
inline void snapshot_put_u32(std::vector<uint8_t>& out, uint32_t v) { snapshot_put_uint(out, v, 4); }
inline void snapshot_put_u64(std::vector<uint8_t>& out, uint64_t v) { snapshot_put_uint(out, v, 8); }
inline void snapshot_put_i64(std::vector<uint8_t>& out, int64_t v) {
    snapshot_put_uint(out, static_cast<uint64_t>(v), 8);
}
inline void snapshot_put_bytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

inline uint8_t snapshot_get_u8(SnapshotCursor& c) { return c.u8(); }
inline uint16_t snapshot_get_u16(SnapshotCursor& c) { return c.u16(); }
inline uint32_t snapshot_get_u32(SnapshotCursor& c) { return c.u32(); }
inline uint64_t snapshot_get_u64(SnapshotCursor& c) { return c.u64(); }
