/*
 * Turns a source image and a patch, both held in memory, into a new image, picking the decoder
 * from the patch's leading bytes. One decoder grows a copy of the source as offset records demand;
 * the other checks three CRC-32 values and rebuilds a target of declared size from a stream of
 * copy commands, with BpsReader and add_relative supplying its numbers and moving offsets. Both
 * write *out and *out_len only on success and free their buffer on any failure after allocating
 * it.
 */
#include "model/patch_formats.h"

#include <cstdlib>
#include <cstring>

#include "model/checksums.h"

namespace vantor::launcher {

int patch_detect_format(const uint8_t* patch, uint64_t n) {
    if (!patch || n < 4) return kPatchUnknown;
    if (n >= 5 && std::memcmp(patch, "PATCH", 5) == 0) return kPatchIps;
    if (n >= 5 && std::memcmp(patch, "IPS32", 5) == 0) return kPatchIps32;
    if (std::memcmp(patch, "BPS1", 4) == 0) return kPatchBps;
    return kPatchUnknown;
}

int patch_apply(const uint8_t* src, uint64_t src_len, const uint8_t* patch, uint64_t patch_len, uint8_t** out,
                uint64_t* out_len) {
    if (patch && patch_len >= 5 && (std::memcmp(patch, "PATCH", 5) == 0 || std::memcmp(patch, "IPS32", 5) == 0))
        return ips_apply(src, src_len, patch, patch_len, out, out_len);
    if (patch && patch_len >= 4 && std::memcmp(patch, "BPS1", 4) == 0)
        return bps_apply(src, src_len, patch, patch_len, out, out_len);
    // A null, short or unrecognised patch lands here too, and the header test in ips_apply turns
    // it into a plain 0.
    return ips_apply(src, src_len, patch, patch_len, out, out_len);
}

int ips_apply(const uint8_t* src, uint64_t src_len, const uint8_t* patch, uint64_t n, uint8_t** out,
              uint64_t* out_len) {
    if (!out || !out_len || (src_len && !src) || !patch || n < 5) return 0;
    unsigned width;
    const char* trailer;
    if (std::memcmp(patch, "PATCH", 5) == 0) {
        width = 3;
        trailer = "EOF";
    } else if (std::memcmp(patch, "IPS32", 5) == 0) {
        width = 4;
        trailer = "EEOF";
    } else {
        return 0;
    }
    // From here the loop can count on width readable bytes at pos; the test at its end keeps that
    // true for the next turn.
    if (n < 5 + width) return 0;
    if (src_len > kPatchOutputCap) return 0;
    uint64_t capacity = src_len ? src_len : 4096;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(capacity));
    if (!buf) return 0;
    if (src_len) std::memcpy(buf, src, src_len);
    uint64_t length = src_len;
    uint64_t pos = 5;
    // Captures buf by reference, so it frees the current block even after realloc has moved it; a
    // failed realloc leaves the old block to be freed here.
    auto fail = [&] {
        std::free(buf);
        return 0;
    };
    for (;;) {
        // Tested before the offset is decoded, so a 3-byte offset of 0x454F46 ("EOF") ends the
        // patch instead of starting a record. Bytes after the trailer are ignored.
        if (std::memcmp(patch + pos, trailer, width) == 0) break;
        uint64_t offset = 0;
        for (unsigned i = 0; i < width; ++i) offset = (offset << 8) | patch[pos + i];
        pos += width;
        if (n - pos < 2) return fail();
        // Big-endian, like the offset. Zero marks a run record: a 2-byte run length and one fill
        // byte follow in place of literal data.
        uint64_t size = (uint64_t(patch[pos]) << 8) | patch[pos + 1];
        pos += 2;
        uint64_t end;
        uint64_t run = 0;
        uint8_t fill = 0;
        if (size > 0) {
            if (n - pos < size) return fail();
            end = offset + size;
        } else {
            if (n - pos < 3) return fail();
            run = (uint64_t(patch[pos]) << 8) | patch[pos + 1];
            fill = patch[pos + 2];
            end = offset + run;
        }
        // An IPS32 offset can name any point below 4 GiB: refuse outputs past the cap before
        // allocating anything for them.
        if (end > kPatchOutputCap) return fail();
        if (end > capacity) {
            // Doubles until the record fits: with 4096 bytes and an end of 10000 it goes to 8192,
            // then 16384. Clamping to the cap still leaves room, since end was checked against the
            // cap above.
            uint64_t grown = capacity;
            while (grown < end) grown *= 2;
            if (grown > kPatchOutputCap) grown = kPatchOutputCap;
            uint8_t* bigger = static_cast<uint8_t*>(std::realloc(buf, grown));
            if (!bigger) return fail();
            buf = bigger;
            capacity = grown;
        }
        // A record may start past the current end; the gap is zeroed so no uninitialised bytes
        // reach the output. A zero-length run can extend the image this way too.
        if (end > length) {
            std::memset(buf + length, 0, end - length);
            length = end;
        }
        if (size > 0) {
            std::memcpy(buf + offset, patch + pos, size);
            pos += size;
        } else {
            if (run) std::memset(buf + offset, fill, run);
            pos += 3;
        }
        if (n - pos < width) break;  // ends without a trailer
    }
    *out = buf;
    *out_len = length;
    return 1;
}

namespace {

struct BpsReader {
    const uint8_t* p;
    uint64_t pos;
    uint64_t limit;  // first footer byte
    // Reads seven bits per byte, lowest first, with the high bit marking the last byte. Each
    // continuation also adds the new weight, so no value has two encodings: 0x80 is 0, 0x00 0x80
    // is 128, 0x00 0x81 is 256. Returns false at the footer or on 64-bit overflow, leaving *value
    // untouched.
    bool number(uint64_t* value) {
        uint64_t v = 0, weight = 1;
        for (int count = 0; count < 10; ++count) {
            if (pos >= limit) return false;
            uint8_t b = p[pos++];
            uint64_t part = uint64_t(b & 0x7F);
            if (part && weight > UINT64_MAX / part) return false;
            if (v > UINT64_MAX - part * weight) return false;
            v += part * weight;
            if (b & 0x80) {
                *value = v;
                return true;
            }
            if (weight > (UINT64_MAX >> 7)) return false;
            weight <<= 7;
            if (v > UINT64_MAX - weight) return false;
            v += weight;
        }
        return false;
    }
};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The low bit of m is the sign and the rest the distance: 6 moves by +3, 7 by -3. A result below
// zero is refused; the upper bound is left to the caller, which knows the buffer.
bool add_relative(int64_t* offset, uint64_t m) {
    uint64_t magnitude = m >> 1;
    if (magnitude > uint64_t(INT64_MAX)) return false;
    int64_t delta = int64_t(magnitude);
    if (m & 1) delta = -delta;
    if ((delta > 0 && *offset > INT64_MAX - delta) || (delta < 0 && *offset < INT64_MIN - delta)) return false;
    *offset += delta;
    return *offset >= 0;
}

}  // namespace

int bps_apply(const uint8_t* src, uint64_t src_len, const uint8_t* patch, uint64_t n, uint8_t** out,
              uint64_t* out_len) {
    // The smallest patch that passes is 19 bytes: 4 of magic, three one-byte numbers and the
    // 12-byte footer.
    if (!out || !out_len || (src_len && !src) || !patch || n <= 18 || std::memcmp(patch, "BPS1", 4) != 0) return 0;
    const uint8_t* footer = patch + n - 12;
    uint32_t src_crc = le32(footer), dst_crc = le32(footer + 4), patch_crc = le32(footer + 8);
    // The patch's own CRC covers everything except its last four bytes, so it includes the other
    // two stored CRCs.
    if (crc32_compute(patch, n - 4) != patch_crc) return 0;
    if (crc32_compute(src, src_len) != src_crc) return 0;
    BpsReader r{patch, 4, n - 12};
    uint64_t source_size, target_size, meta_size;
    if (!r.number(&source_size) || !r.number(&target_size) || !r.number(&meta_size)) return 0;
    if (source_size != src_len) return 0;
    if (meta_size > r.limit - r.pos) return 0;
    r.pos += meta_size;
    // The declared target size is outside input: refuse anything past the cap before allocating.
    if (target_size > kPatchOutputCap) return 0;
    // malloc(0) may return null, which would look like a failed allocation for an empty target.
    uint8_t* dst = static_cast<uint8_t*>(std::malloc(target_size ? target_size : 1));
    if (!dst) return 0;
    auto fail = [&] {
        std::free(dst);
        return 0;
    };
    uint64_t written = 0;
    int64_t src_rel = 0, dst_rel = 0;
    while (written < target_size) {
        uint64_t action;
        if (!r.number(&action)) return fail();
        // The low two bits choose the command and the rest hold length minus one: 13 is command 1
        // with length 4.
        uint64_t length = (action >> 2) + 1;
        if (length > target_size - written) return fail();
        switch (action & 3) {
            case 0:  // source read
                // Reads the source at the output's own position. The first test keeps the unsigned
                // subtraction in the second from wrapping.
                if (written > src_len || length > src_len - written) return fail();
                std::memcpy(dst + written, src + written, length);
                written += length;
                break;
            case 1:  // target read
                if (length > r.limit - r.pos) return fail();
                std::memcpy(dst + written, patch + r.pos, length);
                r.pos += length;
                written += length;
                break;
            // src_rel carries over between commands, so the distance read here counts from the end
            // of the previous source copy.
            case 2: {  // source copy
                uint64_t m;
                if (!r.number(&m) || !add_relative(&src_rel, m)) return fail();
                if (uint64_t(src_rel) > src_len || length > src_len - uint64_t(src_rel)) return fail();
                std::memcpy(dst + written, src + src_rel, length);
                src_rel += int64_t(length);
                written += length;
                break;
            }
            default: {  // target copy: may overlap what it is writing
                uint64_t m;
                if (!r.number(&m) || !add_relative(&dst_rel, m)) return fail();
                // Only bytes already produced may be copied, so the start must lie strictly before
                // written.
                if (uint64_t(dst_rel) >= written) return fail();
                uint64_t from = uint64_t(dst_rel);
                if (written - from >= length) {
                    std::memcpy(dst + written, dst + from, length);
                } else {
                    // Going forward byte by byte lets the copy read what it has just written: with
                    // written 10, from 9 and length 5, byte 9 is repeated five times. memcpy is
                    // undefined for such overlap.
                    for (uint64_t i = 0; i < length; ++i) dst[written + i] = dst[from + i];
                }
                dst_rel += int64_t(length);
                written += length;
                break;
            }
        }
    }
    // The commands must end exactly at the footer; leftover bytes mean the stream and the declared
    // target size disagree.
    if (r.pos != r.limit) return fail();
    if (crc32_compute(dst, target_size) != dst_crc) return fail();
    *out = dst;
    *out_len = target_size;
    return 1;
}

}  // namespace vantor::launcher
