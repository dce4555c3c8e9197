/*
 * Writes two diagnostic logs: memory changes per frame as JSON lines, and the captured register
 * accesses as a CSV table. WramTrace keeps a shadow copy of each region and reports the bytes that
 * differ from it; open must come before add_region, which uses the address range set there.
 */
#include "driver/run_traces.h"

#include "gba/core/mmio_capture.h"

namespace vantor {

WramTrace::~WramTrace() {
    if (file_) std::fclose(file_);
}

bool WramTrace::open(const std::string& path, uint32_t lo, uint32_t hi) {
    file_ = std::fopen(path.c_str(), "w");
    lo_ = lo;
    hi_ = hi;
    return file_ != nullptr;
}

void WramTrace::add_region(uint32_t base, const uint8_t* data, uint64_t size) {
    // lo_ and hi_ are both inclusive, and the region's end is computed in 64 bits so that it
    // cannot wrap. For base 0x03000000 and size 0x8000, a range starting at 0x03007fff still
    // overlaps and one starting at 0x03008000 does not.
    if (hi_ >= base && uint64_t(lo_) < uint64_t(base) + size)
        regions_.push_back(WramTraceRegion{base, data, size, std::vector<uint8_t>(size, 0)});
}

void WramTrace::frame() {
    if (!file_) return;
    for (WramTraceRegion& r : regions_) {
        for (uint64_t i = 0; i < r.size; ++i) {
            uint8_t live = r.data[i];
            if (live == r.shadow[i]) continue;
            uint64_t addr = uint64_t(r.base) + i;
            // Until baseline_ is set, differences only fill the zeroed shadow; otherwise the first
            // frame would report each nonzero byte as a change.
            if (baseline_ && addr >= lo_ && addr <= hi_)
                std::fprintf(file_, "{\"f\":%llu,\"adr\":\"0x%08x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n",
                             (unsigned long long)frame_, unsigned(addr), r.shadow[i], live);
            r.shadow[i] = live;
        }
    }
    baseline_ = true;
    ++frame_;
    std::fflush(file_);
}

bool write_mmio_dump(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs("idx,cycle,pc,addr,value,size\n", f);
    const uint64_t first = gba::mmio_capture_oldest();
    const uint64_t total = gba::mmio_capture_total();
    std::vector<gba::MmioCaptureRecord> block(1024);
    uint64_t start = first;
    while (start < total) {
        uint64_t used = start;
        uint64_t n = gba::mmio_capture_copy(start, block.size(), block.data(), &used);
        // An empty copy would leave start where it is and the loop would not end.
        if (n == 0) break;
        for (uint64_t i = 0; i < n; ++i) {
            const auto& r = block[i];
            std::fprintf(f, "%llu,%llu,0x%08x,0x%08x,0x%x,%u\n", (unsigned long long)(used + i),
                         (unsigned long long)r.clock, r.pc, r.address, r.value, r.width);
        }
        // The copy reports in used where its block begins, so both the row numbers and the next
        // start follow it instead of the requested index.
        start = used + n;
    }
    // Closing flushes the buffered rows, so a write error such as a full disk can first show up
    // here.
    bool ok = std::fclose(f) == 0;
    std::fprintf(stderr, "[mmio-dump] wrote %llu..%llu -> %s\n", (unsigned long long)first,
                 (unsigned long long)total, path.c_str());
    return ok;
}

}  // namespace vantor
