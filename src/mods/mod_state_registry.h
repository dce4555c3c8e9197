// Mod state that travels with savestates: the process-wide registry of mod-state providers and
// the payload of the container's "MODS" section. Providers register at start-up; the first
// encode or preflight closes registration for good. Loading preflights every provider's bytes
// before any part of the machine changes, and applies them after the rest has been restored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "persistence/savestate/snapshot.h"

struct ModStateProvider {
    const char* id;  // 1..64 of a-z 0-9 - . _, first a letter or digit
    uint32_t version;
    void* context;
    bool (*save)(void* context, std::vector<uint8_t>* out, std::string* error);
    bool (*preflight)(void* context, SnapshotCursor* cursor, std::string* error);
    void (*apply)(void* context, SnapshotCursor* cursor);
};

constexpr size_t kModStateMaxProviders = 32;
constexpr uint32_t kModStateMaxPayload = 0x400000;

struct ModStateRegistry {
    struct Entry {
        ModStateProvider provider;
        std::string id;
    };
    std::vector<Entry> providers;
    bool closed = false;
};

enum class ModStateDecodeMode { preflight, apply };

ModStateRegistry* mod_state_registry();
// The process registry as the savestate container sees it: its MODS section's encode, preflight
// and apply.
SnapshotModState* mod_state_snapshot_view();
bool mod_state_register_provider(const ModStateProvider* provider, std::string* error);
// Same rules on a registry of the caller's (tests, the container's empty registry).
bool mod_state_register_provider_in(ModStateRegistry* registry, const ModStateProvider* provider, std::string* error);
bool mod_state_encode(ModStateRegistry* registry, std::vector<uint8_t>* out, std::string* error);
bool mod_state_preflight(ModStateRegistry* registry, SnapshotCursor* cursor, std::string* error);
bool mod_state_apply(ModStateRegistry* registry, SnapshotCursor* cursor, std::string* error);
bool mod_state_decode(ModStateRegistry* registry, SnapshotCursor* cursor, ModStateDecodeMode mode, std::string* error);
// Installs the container's factory of empty registries (for loads without a registry).
void mod_state_install_snapshot_factory();
