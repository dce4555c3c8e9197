// The "GBAS" savestate container, version 6: one byte sequence holding the whole machine.
//
//   "GBAS" | u32 version 6 | 40-byte cartridge SHA-1 text | u32 section count | sections
//   section: 4-character tag | u32 payload size | payload
//
// Sections: CPU0, BUS0, IO_0, AUD0, SAV0, PPU0, META, TIME and, while mods keep state, MODS.
// The reader checks the framing and decodes every section into scratch state before it
// applies anything; a refused container leaves the machine exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "persistence/savestate/snapshot_cursor.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

inline constexpr uint32_t kSnapshotMagic = 0x53414247u;  // "GBAS"
inline constexpr uint32_t kSnapshotVersion = 6;
inline constexpr uint32_t kSnapshotMaxCallDepth = 1024;
inline constexpr uint32_t kSnapshotMaxSwiLedger = 64;
inline constexpr uint64_t kSnapshotMaxPendingCycles = 280896;  // one frame

constexpr uint32_t snapshot_tag(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

// The mod system's save-state registry, as the container sees it.
class SnapshotModState {
public:
    virtual ~SnapshotModState() = default;
    virtual size_t provider_count() const = 0;
    // Appends the MODS payload; false with a message when a provider's part cannot be encoded.
    virtual bool encode(std::vector<uint8_t>& out, std::string* err) = 0;
    // Decodes in check mode without changing any provider.
    virtual bool preflight(SnapshotCursor& cursor, std::string* err) = 0;
    // Hands each provider its part; succeeds for every payload that passed preflight.
    virtual bool apply(SnapshotCursor& cursor, std::string* err) = 0;
};

struct SnapshotContext {
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    const char* rom_sha1 = nullptr;
    uint64_t* steps = nullptr;
    uint64_t* cycles = nullptr;
    uint64_t* sync_frames = nullptr;
    SnapshotModState* mod_state = nullptr;
};

// The guest CPU state with the runtime's continuation state (CPU0).
struct SnapshotCpuState {
    uint8_t cpu[180] = {};              // the 45 words of the guest CPU state, little-endian
    std::vector<uint32_t> call_stack;   // return addresses, oldest first
    std::vector<uint64_t> swi_ledger;   // low word continuation, high word SWI address; oldest first
};

// The runtime's timing state (TIME), five u64 in this order.
struct SnapshotTiming {
    uint64_t clock = 0;
    uint64_t vblank_count = 0;
    uint64_t last_presented_vblank = 0;
    uint64_t pending_cycles = 0;
    uint64_t next_event_countdown = 0;
};

// What the container needs of the guest execution runtime. The runtime does not sit below the
// persistence layer, so whoever runs both installs these (`snapshot_install_runtime_hooks` of
// vantor_persistence_savestate_runtime binds them to the runtime). Without hooks the CPU0 and
// TIME sections are written as zeros and loading them changes nothing outside the machine model.
struct SnapshotRuntimeHooks {
    void (*capture_cpu)(SnapshotCpuState* out) = nullptr;
    void (*restore_cpu)(const SnapshotCpuState& in) = nullptr;
    void (*capture_timing)(SnapshotTiming* out) = nullptr;
    // Restores the timing, discards idle-loop sites, bumps the state generation.
    void (*restore_timing)(const SnapshotTiming& in) = nullptr;
    // Before anything is captured: brings the devices to one clock where one of them ran ahead.
    void (*settle)() = nullptr;
};
void snapshot_set_runtime_hooks(const SnapshotRuntimeHooks& hooks);
const SnapshotRuntimeHooks& snapshot_runtime_hooks();

// A fresh, empty mod registry, for preflighting a MODS section when the caller has none. Without
// a factory such a section is accepted and ignored.
using SnapshotEmptyModStateFactory = std::unique_ptr<SnapshotModState> (*)();
void snapshot_set_empty_mod_state_factory(SnapshotEmptyModStateFactory factory);

struct SnapshotSectionEntry {
    size_t offset = 0;  // payload offset from the container's start
    size_t size = 0;
};
using SnapshotSectionIndex = std::unordered_map<uint32_t, SnapshotSectionEntry>;

bool snapshot_serialize(std::vector<uint8_t>* out, const SnapshotContext& ctx, std::string* err);
bool snapshot_deserialize(const uint8_t* data, size_t size, const SnapshotContext& ctx, std::string* err);

// Reads a CPU0 payload; with `apply` false it only checks, with `apply` true it also installs the
// state through the runtime hooks. `decoded` (optional) receives what was read.
bool snapshot_read_cpu_section(SnapshotCursor& cursor, bool apply, SnapshotCpuState* decoded = nullptr);
SnapshotCursor snapshot_section_cursor(const SnapshotSectionIndex& index, const uint8_t* container, uint32_t tag);
