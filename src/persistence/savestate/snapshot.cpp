/*
 * Packs the machine's state into one byte container of tagged sections and restores it from there.
 * Serializing settles the machine, encodes the mod state, then writes the header and sections in a
 * fixed order. Deserializing runs in two phases: the container is indexed, the mod section
 * preflighted and the other payloads checked, and only then is the live machine overwritten. A
 * rejected container therefore returns before the apply step. CPU and timing state pass through
 * process-wide hooks, which must be installed beforehand; the other units are reached through the
 * caller's context.
 */
#include "persistence/savestate/snapshot.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "gba/cart/gba_backup_memory.h"
#include "gba/core/gba_bus.h"
#include "gba/state/core_state.h"
#if __has_include("gba/ppu/gba_ppu.h") && defined(VANTOR_HAVE_GBA_PPU)
#include "gba/ppu/gba_ppu.h"
#define VANTOR_SNAPSHOT_PPU 1
#endif

namespace {

// Shared by saving and loading, without a lock. Each hook is tested before it is called, so an
// unset capture hook saves default values and an unset restore hook skips that part.
SnapshotRuntimeHooks g_hooks;
// Consulted only when a container has a mod section and the context supplies no registry of its
// own.
SnapshotEmptyModStateFactory g_empty_mod_factory = nullptr;

constexpr uint32_t kCpu0 = snapshot_tag("CPU0");
constexpr uint32_t kBus0 = snapshot_tag("BUS0");
constexpr uint32_t kIo0 = snapshot_tag("IO_0");
constexpr uint32_t kAud0 = snapshot_tag("AUD0");
constexpr uint32_t kSav0 = snapshot_tag("SAV0");
constexpr uint32_t kPpu0 = snapshot_tag("PPU0");
constexpr uint32_t kMeta = snapshot_tag("META");
constexpr uint32_t kTime = snapshot_tag("TIME");
constexpr uint32_t kMods = snapshot_tag("MODS");

// Callers may pass a null err; the text is then dropped and only the false return reports the
// failure.
void fail(std::string* err, std::string text) {
    if (err) *err = std::move(text);
}

// Fills a fixed 40-byte field without a terminator. Shorter text is padded with zeros, so memcmp
// over all 40 bytes is well defined, and a null hash gives 40 zeros.
void identity_field(const char* sha1, uint8_t out[40]) {
    std::memset(out, 0, 40);
    if (!sha1) return;
    size_t n = strnlen(sha1, 40);
    std::memcpy(out, sha1, n);
}

// The stored size counts the payload only, not the 8 bytes of tag and size. A 40-byte timing
// payload thus adds 48 bytes to the container.
void append_section(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& payload) {
    snapshot_put_u32(out, tag);
    snapshot_put_u32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// ---- The sound and picture units' sections: used as soon as the units offer them. ----

template <class Unit>
concept HasByteState = requires(Unit& u, const Unit& cu, std::vector<uint8_t>& v, SnapshotCursor& c) {
    // Saving must work on a const unit. A unit offering only one of the two calls counts as having
    // no state, so saving, checking and applying all treat it alike.
    cu.save_state(v);
    u.load_state(c);
};

// A unit without state leaves `out` untouched. Its section is still appended with size 0, because
// the reader requires the tag to be present.
template <class Apu>
void save_audio([[maybe_unused]] const Apu& apu, [[maybe_unused]] std::vector<uint8_t>& out) {
    if constexpr (HasByteState<Apu>) apu.save_state(out);
}

// Trial decode into a scratch unit in its reset state: well formed when the cursor is still ok
// and stands at the end of the payload.
template <class Apu>
bool check_audio([[maybe_unused]] SnapshotCursor c) {
    if constexpr (requires(SnapshotCursor& cc) { Apu::check_state(cc); }) {
        Apu::check_state(c);  // the same decode without building a unit and its buffers
        return c.ok && c.at_end();
    } else if constexpr (HasByteState<Apu>) {
        auto scratch = std::make_unique<Apu>();
        scratch->reset();
        scratch->load_state(c);
        return c.ok && c.at_end();
    } else {
        return c.at_end();  // a unit without state writes an empty payload
    }
}

// Takes the cursor by value and does not look at it afterwards: check_audio has already accepted
// the same bytes.
template <class Apu>
void apply_audio([[maybe_unused]] Apu& apu, [[maybe_unused]] SnapshotCursor c) {
    if constexpr (HasByteState<Apu>) apu.load_state(c);
}

#ifdef VANTOR_SNAPSHOT_PPU
template <class Ppu>
concept HasStaticCheck = requires(const uint8_t* p, size_t n, std::string* e) {
    { Ppu::check_state(p, n, e) } -> std::convertible_to<bool>;
};

template <class Ppu>
bool check_video(SnapshotCursor c, std::string* message) {
    if constexpr (HasStaticCheck<Ppu>) {
        return Ppu::check_state(c.pos, c.remaining(), message);
    } else {
        auto scratch = std::make_unique<Ppu>();
        return scratch->load_state(c, message) && c.ok;
    }
}
#endif

// Carries decoded state from decode_sections to apply_sections. Audio, video, counters and mods
// are not kept here; they are read again from the container, which must stay alive and unchanged
// until the load returns.
struct Pending {
    SnapshotCpuState cpu;
    gba::Bus0Pending bus;
    gba::Io0Pending io;
    std::unique_ptr<gba::GbaBackupMemory> backup;
    SnapshotTiming timing;
};

}  // namespace

// Replaces the whole set: a hook left empty in `hooks` removes the one installed before.
void snapshot_set_runtime_hooks(const SnapshotRuntimeHooks& hooks) { g_hooks = hooks; }
const SnapshotRuntimeHooks& snapshot_runtime_hooks() { return g_hooks; }
void snapshot_set_empty_mod_state_factory(SnapshotEmptyModStateFactory factory) { g_empty_mod_factory = factory; }

// A missing tag gives an empty cursor instead of an error, so callers that must tell absent from
// empty have to ask the index. Offsets are not checked here; index_container has already bounded
// them.
SnapshotCursor snapshot_section_cursor(const SnapshotSectionIndex& index, const uint8_t* container, uint32_t tag) {
    auto it = index.find(tag);
    if (it == index.end() || !container) return SnapshotCursor(container, 0);
    return SnapshotCursor(container + it->second.offset, it->second.size);
}

// Decodes into a local first, so on failure neither the hook nor `decoded` sees partial state.
// With `apply` false it only validates and hands back the result, which is how the container load
// uses it.
bool snapshot_read_cpu_section(SnapshotCursor& c, bool apply, SnapshotCpuState* decoded) {
    SnapshotCpuState s;
    if (!c.block(s.cpu, sizeof s.cpu)) return false;
    const uint32_t depth = c.u32();
    // Both limits are tested before the resize, so a corrupt count cannot trigger a huge
    // allocation. A depth of 3 needs 12 more bytes; the 4ull keeps the product in 64 bits.
    if (!c.ok || depth > kSnapshotMaxCallDepth || c.remaining() < 4ull * depth) return false;
    s.call_stack.resize(depth);
    for (auto& v : s.call_stack) v = c.u32();
    const uint32_t ledger = c.u32();
    if (!c.ok || ledger > kSnapshotMaxSwiLedger || c.remaining() < 8ull * ledger) return false;
    s.swi_ledger.resize(ledger);
    for (auto& v : s.swi_ledger) {
        // Low word first, as the serializer writes it: 0x100000002 is stored as 2, then 1. Two
        // statements fix the read order, which a single expression would leave unspecified.
        uint64_t lo = c.u32();
        uint64_t hi = c.u32();
        v = lo | hi << 32;
    }
    // Leftover bytes are an error too: the section must be consumed exactly.
    if (!c.ok || !c.at_end()) return false;
    // Must come before the move below, which empties `s`.
    if (apply && g_hooks.restore_cpu) g_hooks.restore_cpu(s);
    if (decoded) *decoded = std::move(s);
    return true;
}

// Builds the container in a local buffer and moves it into `out` at the end, so a failure leaves
// the caller's previous contents intact.
bool snapshot_serialize(std::vector<uint8_t>* out, const SnapshotContext& ctx, std::string* err) {
    if (!out) {
        fail(err, "snapshot: output buffer not provided");
        return false;
    }
    if (!ctx.bus || !ctx.ppu) {
        fail(err, "snapshot: bus/ppu not wired");
        return false;
    }
    // Runs before any state is read, so all sections describe the machine as this hook leaves it.
    if (g_hooks.settle) g_hooks.settle();
    uint8_t identity[40];
    identity_field(ctx.rom_sha1, identity);

    std::vector<uint8_t> mods;
    const bool with_mods = ctx.mod_state && ctx.mod_state->provider_count() > 0;
    // Encoded ahead of the container because it can still fail; after this point no step returns
    // an error.
    if (with_mods && !ctx.mod_state->encode(mods, err)) return false;

    gba::GbaBus& bus = *ctx.bus;
    std::vector<uint8_t> c;
    // 52 is the header (magic 4, version 4, identity 40, count 4) and 9 * 8 the section headers.
    // The sum only saves reallocations; the vector still grows if a payload is larger.
    c.reserve(52 + 9 * 8 + gba::GbaBus::kStateSize + gba::GbaIo::kStateSize + 8258 + bus.backup.flash.size() +
              bus.backup.sram.size() + 0x20000 + 4096);
    snapshot_put_u32(c, kSnapshotMagic);
    snapshot_put_u32(c, kSnapshotVersion);
    snapshot_put_bytes(c, identity, sizeof identity);
    // Must equal the number of append_section calls below. The reader walks exactly this many
    // sections and rejects bytes left over, so adding a section means changing both numbers.
    snapshot_put_u32(c, with_mods ? 9u : 8u);

    std::vector<uint8_t> p;
    // CPU0
    SnapshotCpuState cpu;
    if (g_hooks.capture_cpu) g_hooks.capture_cpu(&cpu);
    snapshot_put_bytes(p, cpu.cpu, sizeof cpu.cpu);
    snapshot_put_u32(p, static_cast<uint32_t>(cpu.call_stack.size()));
    for (uint32_t v : cpu.call_stack) snapshot_put_u32(p, v);
    snapshot_put_u32(p, static_cast<uint32_t>(cpu.swi_ledger.size()));
    for (uint64_t v : cpu.swi_ledger) {
        snapshot_put_u32(p, static_cast<uint32_t>(v));
        snapshot_put_u32(p, static_cast<uint32_t>(v >> 32));
    }
    append_section(c, kCpu0, p);
    // One scratch buffer serves the sections in turn. Without the clear, the next payload would
    // begin with the previous section's bytes.
    p.clear();
    bus.save_state(p);
    append_section(c, kBus0, p);
    p.clear();
    bus.io.save_state(p);
    append_section(c, kIo0, p);
    p.clear();
    save_audio(bus.apu, p);
    append_section(c, kAud0, p);
    p.clear();
    bus.backup.save_state(p);
    append_section(c, kSav0, p);
    p.clear();
#ifdef VANTOR_SNAPSHOT_PPU
    ctx.ppu->save_state(p);
#endif
    append_section(c, kPpu0, p);
    p.clear();
    // A counter the context does not supply is saved as 0.
    snapshot_put_u64(p, ctx.steps ? *ctx.steps : 0);
    snapshot_put_u64(p, ctx.cycles ? *ctx.cycles : 0);
    snapshot_put_u64(p, ctx.sync_frames ? *ctx.sync_frames : 0);
    append_section(c, kMeta, p);
    p.clear();
    SnapshotTiming t;
    if (g_hooks.capture_timing) g_hooks.capture_timing(&t);
    // Five values of 8 bytes make the 40 that decode_timing insists on, and it reads them in this
    // same order.
    for (uint64_t v : {t.clock, t.vblank_count, t.last_presented_vblank, t.pending_cycles, t.next_event_countdown})
        snapshot_put_u64(p, v);
    append_section(c, kTime, p);
    if (with_mods) append_section(c, kMods, mods);

    *out = std::move(c);
    return true;
}

namespace {

// Header and section table of a container: magic, version, cartridge identity, then every
// section's place in `data`. The sections the core needs must all be present.
bool index_container(const uint8_t* data, size_t size, const SnapshotContext& ctx, SnapshotSectionIndex& index,
                     std::string* err) {
    SnapshotCursor c(data, size);
    if (size < 4 || c.u32() != kSnapshotMagic) {
        fail(err, "snapshot: bad magic (not a GBAS file)");
        return false;
    }
    const uint32_t version = c.u32();
    // Only an exact match is accepted; there is no conversion from other versions.
    if (version != kSnapshotVersion) {
        fail(err, "snapshot: version mismatch (file v" + std::to_string(version) + ", runtime v6)");
        return false;
    }
    uint8_t identity[40];
    c.block(identity, sizeof identity);
    // With no hash in the context the identity check is skipped and a container from any cartridge
    // passes.
    if (ctx.rom_sha1 && ctx.rom_sha1[0]) {
        uint8_t expected[40];
        identity_field(ctx.rom_sha1, expected);
        if (std::memcmp(identity, expected, 40) != 0) {
            fail(err, "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
            return false;
        }
    }
    if (!c.ok || c.remaining() < 4) {
        fail(err, "snapshot: truncated header");
        return false;
    }
    const uint32_t count = c.u32();
    // A section takes at least 8 bytes, so 80 remaining bytes can hold at most 10. Testing this
    // first bounds the reserve below.
    if (count > c.remaining() / 8) {
        fail(err, "snapshot: impossible section count");
        return false;
    }
    index.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (c.remaining() < 8) {
            fail(err, "snapshot: truncated section header");
            return false;
        }
        const uint32_t tag = c.u32();
        const uint32_t psize = c.u32();
        if (psize > c.remaining()) {
            fail(err, "snapshot: section overruns file");
            return false;
        }
        // The offset points at the payload, past tag and size: the first section's header starts
        // at 52, so its entry says 60. emplace refuses a tag already present, which is how
        // duplicates are caught.
        if (!index.emplace(tag, SnapshotSectionEntry{static_cast<size_t>(c.pos - data), psize}).second) {
            fail(err, "snapshot: duplicate section");
            return false;
        }
        c.pos += psize;
    }
    if (!c.at_end()) {
        fail(err, "snapshot: trailing container data");
        return false;
    }
    // The counters are optional and the mod section is judged by preflight_mods, so neither is
    // listed. Unknown tags are indexed and then ignored.
    for (uint32_t tag : {kCpu0, kBus0, kIo0, kAud0, kSav0, kPpu0, kTime}) {
        if (!index.count(tag)) {
            fail(err, "snapshot: missing required section");
            return false;
        }
    }
    return true;
}

// The mod section against the active catalog (or an empty registry when none is active): a
// catalog with providers needs the section, and the section must pass the registry's preflight.
bool preflight_mods(const SnapshotContext& ctx, SnapshotCursor mods, bool have_mods, bool active_mods,
                    std::string* err) {
    if (active_mods && !have_mods) {
        fail(err, "snapshot: missing MODS section for active mod catalog");
        return false;
    }
    if (!have_mods) return true;
    std::unique_ptr<SnapshotModState> fresh;
    SnapshotModState* registry = ctx.mod_state;
    // `fresh` owns the temporary registry until the function returns; it serves the check only and
    // is never applied to.
    if (!registry && g_empty_mod_factory) {
        fresh = g_empty_mod_factory();
        registry = fresh.get();
    }
    if (!registry) return true;
    // The preflight's own message is kept; a preflight that fails without one gets ours.
    std::string message;
    if (!registry->preflight(mods, &message)) {
        fail(err, message.empty() ? "snapshot: MODS preflight failed" : message);
        return false;
    }
    return true;
}

bool decode_timing(SnapshotCursor tc, SnapshotTiming& t, std::string* err) {
    // The exact size guarantees that the five reads below cannot run short.
    if (tc.remaining() != 40) {
        fail(err, "snapshot: invalid timing section size");
        return false;
    }
    t.clock = snapshot_get_u64(tc);
    t.vblank_count = snapshot_get_u64(tc);
    t.last_presented_vblank = snapshot_get_u64(tc);
    t.pending_cycles = snapshot_get_u64(tc);
    t.next_event_countdown = snapshot_get_u64(tc);
    if (t.pending_cycles > kSnapshotMaxPendingCycles || t.next_event_countdown > kSnapshotMaxPendingCycles) {
        fail(err, "snapshot: invalid pending device timing");
        return false;
    }
    return true;
}

// Every section decoded into `pending` (or trial-decoded into scratch units), so that a payload
// cut short can never be half-applied over the live machine (or over the player's save).
bool decode_sections(const SnapshotContext& ctx, const SnapshotSectionIndex& index, const uint8_t* data,
                     Pending& pending, std::string* err) {
    auto section = [&](uint32_t tag) { return snapshot_section_cursor(index, data, tag); };
    if (!decode_timing(section(kTime), pending.timing, err)) return false;
    SnapshotCursor cc = section(kCpu0);
    // Passing false keeps the restore hook from running now; apply_sections calls it once
    // everything else has been accepted.
    if (!snapshot_read_cpu_section(cc, false, &pending.cpu)) {
        fail(err, "snapshot: invalid CPU continuation");
        return false;
    }
    gba::GbaBus& bus = *ctx.bus;
    if (!check_audio<gba::GbaApu>(section(kAud0))) {
        fail(err, "snapshot: invalid audio payload");
        return false;
    }
    SnapshotCursor bc = section(kBus0);
    pending.bus = gba::decode_bus0(bus, bc);
    if (!bc.ok) {
        fail(err, "snapshot: invalid bus payload");
        return false;
    }
    SnapshotCursor ic = section(kIo0);
    pending.io = gba::decode_io0(bus.io, ic);
    if (!ic.ok) {
        fail(err, "snapshot: invalid I/O payload");
        return false;
    }
    SnapshotCursor sc = section(kSav0);
    // Decodes into a copy of the live backup memory, so a bad payload spoils only the copy.
    // apply_sections later moves it into place.
    pending.backup = std::make_unique<gba::GbaBackupMemory>(bus.backup);
    pending.backup->read_state_fields(sc);
    if (!sc.ok || !pending.backup->state_valid()) {
        fail(err, "snapshot: invalid save memory payload");
        return false;
    }
#ifdef VANTOR_SNAPSHOT_PPU
    std::string message;
    if (!check_video<gba::GbaPpu>(section(kPpu0), &message)) {
        // rfind with position 0 is a prefix test: a message already in this module's style is
        // passed on, any other is replaced by the generic text.
        fail(err, message.rfind("snapshot: ", 0) == 0 ? message : "snapshot: invalid video payload");
        return false;
    }
#endif
    return true;
}

// Applies the decoded state, in this order; nothing here can fail.
void apply_sections(const SnapshotContext& ctx, const SnapshotSectionIndex& index, const uint8_t* data,
                    Pending& pending, bool apply_mods) {
    auto section = [&](uint32_t tag) { return snapshot_section_cursor(index, data, tag); };
    gba::GbaBus& bus = *ctx.bus;
    if (g_hooks.restore_cpu) g_hooks.restore_cpu(pending.cpu);
    gba::apply_bus0(bus, *pending.bus);
    gba::apply_io0(bus.io, *pending.io);
    // Follows both the bus and the I/O state, so the refresh works from the loaded values of each.
    bus.refresh_after_load();
    apply_audio(bus.apu, section(kAud0));
    // Leaves `pending` without usable backup contents, so one decoded state can be applied only
    // once.
    bus.backup.adopt_state(std::move(*pending.backup));
#ifdef VANTOR_SNAPSHOT_PPU
    {
        SnapshotCursor pc = section(kPpu0);
        ctx.ppu->load_state(pc, nullptr);
    }
#endif
    // A container without this section leaves the caller's counters at their current values.
    if (index.count(kMeta)) {
        SnapshotCursor m = section(kMeta);
        const uint64_t steps = snapshot_get_u64(m);
        const uint64_t cycles = snapshot_get_u64(m);
        const uint64_t frames = snapshot_get_u64(m);
        if (ctx.steps) *ctx.steps = steps;
        if (ctx.cycles) *ctx.cycles = cycles;
        if (ctx.sync_frames) *ctx.sync_frames = frames;
    }
    if (apply_mods) {
        SnapshotCursor mc = section(kMods);
        std::string e;
        // By now the live machine is largely overwritten and there is no rollback, so a refusal
        // here ends the process.
        if (!ctx.mod_state->apply(mc, &e)) std::abort();  // passed preflight against this registry
    }
    if (g_hooks.restore_timing) g_hooks.restore_timing(pending.timing);
}

}  // namespace

bool snapshot_deserialize(const uint8_t* data, size_t size, const SnapshotContext& ctx, std::string* err) {
    if (!ctx.bus || !ctx.ppu) {
        fail(err, "snapshot: bus/ppu not wired");
        return false;
    }
    if (!data || size == 0) {
        fail(err, "snapshot: empty/unreadable memory state");
        return false;
    }
    SnapshotSectionIndex index;
    if (!index_container(data, size, ctx, index, err)) return false;
    const bool have_mods = index.count(kMods) != 0;
    const bool active_mods = ctx.mod_state && ctx.mod_state->provider_count() > 0;
    if (!preflight_mods(ctx, snapshot_section_cursor(index, data, kMods), have_mods, active_mods, err)) return false;
    Pending pending;
    if (!decode_sections(ctx, index, data, pending, err)) return false;
    // Mods are applied only if the section exists and the registry has providers. A section loaded
    // with no active provider is at most preflighted, then dropped.
    apply_sections(ctx, index, data, pending, have_mods && active_mods);
    return true;
}
