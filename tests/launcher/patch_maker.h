// Builds IPS, IPS32 and BPS patches from known bytes, for the appliers' tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/checksums.h"

namespace patch_maker {

using Bytes = std::vector<uint8_t>;

struct IpsRecord {
    uint32_t offset;
    Bytes data;        // empty: a run record
    uint16_t run = 0;  // run length of a run record
    uint8_t fill = 0;
};

inline Bytes ips(const std::vector<IpsRecord>& records, bool wide = false, bool trailer = true) {
    Bytes p;
    const char* magic = wide ? "IPS32" : "PATCH";
    p.insert(p.end(), magic, magic + 5);
    for (const IpsRecord& r : records) {
        for (int i = wide ? 3 : 2; i >= 0; --i) p.push_back(uint8_t(r.offset >> (8 * i)));
        uint16_t size = uint16_t(r.data.size());
        p.push_back(uint8_t(size >> 8));
        p.push_back(uint8_t(size));
        if (size) {
            p.insert(p.end(), r.data.begin(), r.data.end());
        } else {
            p.push_back(uint8_t(r.run >> 8));
            p.push_back(uint8_t(r.run));
            p.push_back(r.fill);
        }
    }
    if (trailer) {
        const char* t = wide ? "EEOF" : "EOF";
        p.insert(p.end(), t, t + (wide ? 4 : 3));
    }
    return p;
}

inline void number(Bytes& p, uint64_t v) {
    for (;;) {
        uint8_t x = v & 0x7F;
        v >>= 7;
        if (v == 0) {
            p.push_back(0x80 | x);
            return;
        }
        p.push_back(x);
        --v;
    }
}

struct BpsAction {
    int kind;          // 0 source read, 1 target read, 2 source copy, 3 target copy
    uint64_t length;
    Bytes data;        // target read
    int64_t relative;  // copies
};

inline void put_le32(Bytes& p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
}

// A BPS patch; `target` is the expected output (for the target CRC).
inline Bytes bps(const Bytes& source, const Bytes& target, const std::vector<BpsAction>& actions,
                 const std::string& metadata = "") {
    Bytes p = {'B', 'P', 'S', '1'};
    number(p, source.size());
    number(p, target.size());
    number(p, metadata.size());
    p.insert(p.end(), metadata.begin(), metadata.end());
    for (const BpsAction& a : actions) {
        number(p, ((a.length - 1) << 2) | uint64_t(a.kind));
        if (a.kind == 1) p.insert(p.end(), a.data.begin(), a.data.end());
        if (a.kind >= 2) number(p, (uint64_t(a.relative < 0 ? -a.relative : a.relative) << 1) | (a.relative < 0 ? 1 : 0));
    }
    put_le32(p, vantor::launcher::crc32_compute(source.data(), source.size()));
    put_le32(p, vantor::launcher::crc32_compute(target.data(), target.size()));
    put_le32(p, vantor::launcher::crc32_compute(p.data(), p.size()));
    return p;
}

// Rewrites the trailing patch CRC after an edit.
inline void reseal(Bytes& p) {
    p.resize(p.size() - 4);
    put_le32(p, vantor::launcher::crc32_compute(p.data(), p.size()));
}

}  // namespace patch_maker
