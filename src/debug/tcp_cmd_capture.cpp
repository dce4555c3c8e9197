// The capture and trace commands: copies of the runtime's event trace, instruction fingerprints
// and interrupt log, and of the I/O write capture. Each copies the entries into a buffer of its
// own in one pass before formatting; a size of 0 allocates nothing.
#include <vector>

#include "debug/tcp_commands.h"
#include "debug/tcp_protocol.h"
#include "gba/core/mmio_capture.h"
#include "runtime/runtime.h"

namespace {

using ull = unsigned long long;

// The first size key present, else the default; cut to the largest.
uint64_t size_argument(std::string_view line, std::initializer_list<const char*> keys, uint64_t fallback,
                       uint64_t largest) {
    // The default must survive when a key is absent, so this relies on tcp_json_get_u64 leaving n
    // alone whenever it returns false.
    uint64_t n = fallback;
    // Keys are tried in the order the caller lists them and the first hit ends the search: for the
    // runtime trace, a line with max 16 and count 32 gives 16.
    for (const char* k : keys)
        if (tcp_json_get_u64(line, k, &n)) break;
    // The cut bounds the vector each caller sizes from a client's number: 100000 asked of the
    // runtime trace becomes 4096. It also keeps the later casts to uint32_t lossless.
    return n > largest ? largest : n;
}

}  // namespace

void tcp_runtime_trace(std::string_view line, const TcpDebugContext& ctx, std::string* reply) {
    if (!ctx.runtime_trace) return tcp_error_reply(reply, "runtime trace unavailable");
    const uint64_t n = size_argument(line, {"\"max\"", "\"count\""}, 128, 4096);
    std::vector<RuntimeTraceEvent> events(static_cast<size_t>(n));
    // The callback is skipped for a size of 0, where events.data() may be null, and got stays 0 so
    // the reply is an empty list.
    const uint32_t got = n ? ctx.runtime_trace(events.data(), uint32_t(n)) : 0;
    reply->clear();
    tcp_appendf(reply, "{\"ok\":true,\"enabled\":%s,\"count\":%u,\"entries\":[", g_runtime_trace ? "true" : "false", got);
    // Testing i against n as well as got keeps the loop inside the vector even if the callback
    // returns a count larger than the buffer it was given.
    for (uint32_t i = 0; i < got && i < n; ++i) {
        const RuntimeTraceEvent& e = events[i];
        tcp_appendf(reply,
                    "%s{\"seq\":%u,\"cycles\":%llu,\"kind\":%u,\"pc\":%u,\"cpsr\":%u,\"addr\":%u,\"value\":%u,\"aux\":%u,"
                    "\"r0\":%u,\"r1\":%u,\"r2\":%u,\"r3\":%u,\"r4\":%u,\"r5\":%u,\"r12\":%u,\"r13\":%u,\"r14\":%u}",
                    i ? "," : "", e.seq, ull(e.cycles), e.kind, e.pc, e.cpsr, e.addr, e.value, e.aux, e.r0, e.r1, e.r2,
                    e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
    *reply += "]}";
}

// Looks up the stored cycle stamps for one instruction address. The pc is required and has no
// default; its low 32 bits select the history, while the reply echoes the number as it was sent.
void tcp_cyc_anchor(std::string_view line, std::string* reply) {
    uint64_t pc = 0;
    if (!tcp_json_get_u64(line, "\"pc\"", &pc)) return tcp_error_reply(reply, "missing pc");
    const uint64_t n = size_argument(line, {"\"hits\"", "\"count\"", "\"max\""}, 256, 65536);
    std::vector<uint64_t> stamps(static_cast<size_t>(n));
    const uint32_t got = n ? runtime_insn_fp_history(uint32_t(pc), uint32_t(n), stamps.data()) : 0;
    reply->clear();
    // The armed flag lets a client tell an empty list taken with instruction tracing off from one
    // where tracing is on but the address has no stamps.
    tcp_appendf(reply, "{\"ok\":true,\"pc\":%llu,\"armed\":%u,\"fp_count\":%u,\"count\":%u,\"cyc\":[", ull(pc),
                g_runtime_insn_trace ? 1u : 0u, runtime_insn_fp_count(), got);
    for (uint32_t i = 0; i < got && i < n; ++i) tcp_appendf(reply, "%s%llu", i ? "," : "", ull(stamps[i]));
    *reply += "]}";
}

void tcp_irq_cap(std::string_view line, std::string* reply) {
    const uint64_t n = size_argument(line, {"\"count\"", "\"max\""}, 256, 65536);
    std::vector<IrqLogEntry> entries(static_cast<size_t>(n));
    const uint32_t got = n ? runtime_irq_log_copy(entries.data(), uint32_t(n)) : 0;
    reply->clear();
    // The total comes from the log's own counter and count from the copy, so the two can differ
    // when the client asks for fewer entries than were logged.
    tcp_appendf(reply, "{\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", runtime_irq_log_count(), got);
    for (uint32_t i = 0; i < got && i < n; ++i) {
        const IrqLogEntry& e = entries[i];
        tcp_appendf(reply, "%s{\"cycle\":%llu,\"src\":%u,\"ret\":%u,\"cpsr\":%u,\"from_halt\":%u}", i ? "," : "",
                    ull(e.cycles), e.src, e.ret, e.cpsr, e.from_halt);
    }
    *reply += "]}";
}

void tcp_mmio_cap(std::string_view line, std::string* reply) {
    const uint64_t n = size_argument(line, {"\"count\"", "\"max\""}, 4096, 65536);
    const bool enabled = gba::mmio_capture_active();
    const uint64_t total = gba::mmio_capture_total();
    // The oldest index is asked for only while the capture is active; otherwise 0 stands in for
    // it, and it also becomes the start when n is not below total.
    const uint64_t oldest = enabled ? gba::mmio_capture_oldest() : 0;
    uint64_t start = 0;
    // Without a start the newest n records are chosen: total 10000 and n 4096 give 5904. When n is
    // equal to or above total, the subtraction is avoided, as it would wrap for a larger n, and
    // the copy begins at the oldest record.
    if (!tcp_json_get_u64(line, "\"start\"", &start)) start = n < total ? total - n : oldest;
    // Seeded with start so that the reply still has a defined first index when n is 0 and the
    // copy, which may change it, is not called.
    uint64_t first = start;
    std::vector<gba::MmioCaptureRecord> records(static_cast<size_t>(n));
    const uint64_t got = n ? gba::mmio_capture_copy(start, n, records.data(), &first) : 0;
    reply->clear();
    tcp_appendf(reply,
                "{\"ok\":true,\"enabled\":%s,\"total\":%llu,\"oldest\":%llu,\"first\":%llu,\"count\":%llu,\"entries\":[",
                enabled ? "true" : "false", ull(total), ull(oldest), ull(first), ull(got));
    for (uint64_t i = 0; i < got && i < n; ++i) {
        const gba::MmioCaptureRecord& r = records[size_t(i)];
        tcp_appendf(reply, "%s{\"cycle\":%llu,\"addr\":%llu,\"value\":%llu,\"size\":%u,\"pc\":%llu}", i ? "," : "",
                    ull(r.clock), ull(r.address), ull(r.value), r.width, ull(r.pc));
    }
    *reply += "]}";
}

// These adapters give the handlers one common signature; they reorder the arguments and drop the
// context where the command reads only global runtime or capture state.
void tcp_cmd_runtime_trace(const TcpDebugContext& c, std::string_view l, std::string* r) { tcp_runtime_trace(l, c, r); }
void tcp_cmd_cyc_anchor(const TcpDebugContext&, std::string_view l, std::string* r) { tcp_cyc_anchor(l, r); }
void tcp_cmd_irq_cap(const TcpDebugContext&, std::string_view l, std::string* r) { tcp_irq_cap(l, r); }
void tcp_cmd_mmio_cap(const TcpDebugContext&, std::string_view l, std::string* r) { tcp_mmio_cap(l, r); }
