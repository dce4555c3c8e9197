/*
 * Keeps the latest I/O register writes in a ring, each with its guest clock and pc, while a switch
 * from the environment or a test is on. Records are numbered from 0 by a running total, and the
 * number modulo the capacity is the slot. The ring is allocated at the first captured write, and
 * readers copy ranges by record number.
 */
#include "gba/core/mmio_capture.h"

#include <cstdlib>
#include <new>

#include "common/env.h"
#include "gba/core/gba_io.h"

namespace gba {

namespace {

int g_forced = -1;  // test override: -1 none, 0 off, 1 on
MmioCaptureRecord* g_ring = nullptr;
uint64_t g_total = 0;

bool switch_from_environment() {
    if (vantor::env::on("VANTOR_MMIO_CAP")) return true;
    const auto dump = vantor::env::text("VANTOR_MMIO_DUMP");
    return dump && !dump->empty();
}

bool capture_switch() {
    if (g_forced >= 0) return g_forced != 0;
    // The environment is read once, at the first unforced query; later changes to it go unseen,
    // while the test override is checked on every call.
    static const bool on = switch_from_environment();
    return on;
}

}  // namespace

bool mmio_capture_enabled() { return capture_switch(); }
bool mmio_capture_active() { return capture_switch(); }

void mmio_capture_write(uint32_t offset, uint32_t value, uint32_t width) {
    if (!capture_switch()) return;
    if (!g_ring) {
        g_ring = static_cast<MmioCaptureRecord*>(std::calloc(kMmioCaptureRecords, sizeof(MmioCaptureRecord)));
        // The write is dropped uncounted, and the next one tries the allocation again.
        if (!g_ring) return;
    }
    MmioCaptureRecord& r = g_ring[g_total % kMmioCaptureRecords];
    r.clock = io_diagnostic_sources.clock ? *io_diagnostic_sources.clock : 0;
    r.address = 0x04000000u + offset;
    r.value = value;
    r.width = width;
    r.pc = io_diagnostic_sources.current_pc ? io_diagnostic_sources.current_pc() : 0;
    ++g_total;
}

uint64_t mmio_capture_total() { return g_total; }

uint64_t mmio_capture_oldest() {
    if (!capture_switch()) return 0;
    // Were the capacity 4 and the total 6, records 2 to 5 would remain and this would return 2.
    return g_total < kMmioCaptureRecords ? 0 : g_total - kMmioCaptureRecords;
}

uint64_t mmio_capture_copy(uint64_t start, uint64_t max, MmioCaptureRecord* out, uint64_t* start_used) {
    if (start_used) *start_used = start;
    if (!capture_switch() || !g_ring || max == 0 || !out) return 0;
    const uint64_t oldest = mmio_capture_oldest();
    // Overwritten records are skipped; start_used then exceeds the requested start, which tells
    // the caller how many were lost. Reading on continues from start_used plus the returned count.
    if (start < oldest) start = oldest;
    if (start_used) *start_used = start;
    if (start >= g_total) return 0;
    const uint64_t n = (g_total - start) < max ? (g_total - start) : max;
    for (uint64_t i = 0; i < n; ++i) out[i] = g_ring[(start + i) % kMmioCaptureRecords];
    return n;
}

void mmio_capture_reset_for_tests(int forced_enabled) {
    // Passing -1 hands the decision back to the environment's answer.
    g_forced = forced_enabled;
    std::free(g_ring);
    g_ring = nullptr;
    g_total = 0;
}

}  // namespace gba
