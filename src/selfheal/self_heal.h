// Self-heal: guest routines that the ahead-of-time translation missed, translated to C at run
// time, compiled into an overlay library by an external compiler (tcc or gcc) on a worker thread,
// cached on disk, loaded and dispatched to natively from then on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "armv4t/translator/overlay_names.h"
#include "runtime/runtime_abi.h"

namespace gba {
class GbaBios;
}

// ---- Overlay library interface ----------------------------------------------------------------

constexpr uint32_t GBA_OVERLAY_ABI_VERSION = VANTOR_OVERLAY_ABI_VERSION;

typedef void (*RuntimeEntryHook)(uint32_t entry_pc);

// The runtime services handed to every overlay, one 8-byte slot each, in the fixed order of
// interface version 11.
struct GbaOverlayCallbacks {
#define VANTOR_CB_VALUE(slot, ctype) ctype slot; uint32_t slot##_pad;
#define VANTOR_CB_DATA(slot, name, ctype) ctype* slot;
#define VANTOR_CB_FUNC(slot, ret, params, args) ret(*slot) params;
  VANTOR_OVERLAY_SLOTS(VANTOR_CB_VALUE, VANTOR_CB_DATA, VANTOR_CB_FUNC)
#undef VANTOR_CB_VALUE
#undef VANTOR_CB_DATA
#undef VANTOR_CB_FUNC
};
static_assert(sizeof(GbaOverlayCallbacks) == 90 * 8, "one 8-byte slot per entry");

using OverlayEntry = void (*)(void);

// The table of this process, filled by self_heal_init (or on first use).
const GbaOverlayCallbacks* self_heal_callbacks();
void self_heal_fill_callbacks(GbaOverlayCallbacks* table);

// Loads the library, checks overlay_abi() against the interface version (a mismatch deletes the file), calls overlay_init
// and resolves func_%08X. Libraries in a file or folder that others may write are refused unloaded.
bool self_heal_load_overlay(const std::string& path, uint32_t pc, const GbaOverlayCallbacks* table,
                            void** module, OverlayEntry* entry, std::string* error);

// ---- Jobs and results --------------------------------------------------------------------------

enum HealBackend : uint32_t { kHealGcc = 0, kHealTcc = 1 };

struct HealJob {
  uint32_t pc = 0;  // bit 0 clear
  uint8_t thumb = 0;
  const uint8_t* image = nullptr;  // ignored when snapshot is non-empty
  uint64_t image_size = 0;
  uint32_t image_base = 0;
  std::vector<uint8_t> snapshot;  // owned copy of EWRAM or IWRAM
};

// One guest byte range of a routine.
struct HealRange {
  uint32_t start;
  uint32_t end;
};

struct HealOutput {
  uint32_t pc = 0;
  uint8_t thumb = 0;
  uint32_t crc = 0;  // over every range of the routine
  uint32_t end = 0;
  void* module = nullptr;
  OverlayEntry entry = nullptr;
  std::vector<HealRange> ranges;
};

struct HealResult {
  uint64_t key = 0;
  bool ok = false;
  HealOutput output;
};

struct HealedFunction {
  uint32_t pc = 0;
  uint8_t thumb = 0;
  OverlayEntry entry = nullptr;
  void* module = nullptr;
  uint32_t crc = 0;
  uint32_t end = 0;
  uint64_t native_calls = 0;
  bool ram = false;  // compiled from a RAM snapshot: the live bytes are checked before each call
  DispatchEntry route{};  // the record the dispatcher's direct cache keeps for it (not RAM code)
  std::vector<HealRange> ranges;
};

inline uint64_t heal_key(uint32_t pc, bool thumb) {
  return (uint64_t(pc & 0xFFFFFFFEu) << 1) | (thumb ? 1u : 0u);
}

// ---- Manager -----------------------------------------------------------------------------------

void self_heal_init(const std::string& root_name, const std::string& identity, const gba::GbaBios* bios);
bool self_heal_request(uint32_t pc, bool thumb);
std::vector<uint64_t> self_heal_publish_pending();
std::vector<uint64_t> self_heal_native_keys();
bool self_heal_prewarm_native_set(const std::vector<uint64_t>& keys, std::string* error);
bool self_heal_lookup(uint32_t pc, bool thumb, uint64_t* native_calls);
void self_heal_counters(uint64_t* healed, uint64_t* native_calls, uint64_t* inflight, uint64_t* failed);
bool self_heal_active();
bool self_heal_was_enabled();
const char* self_heal_backend_name(uint32_t backend);
uint32_t self_heal_backend();
std::string self_heal_cache_dir(uint32_t backend);
// Waits (for tests and tools) until no background job is queued or running, or the time is up.
bool self_heal_wait_idle(uint32_t timeout_ms);

// ---- Building one overlay ---------------------------------------------------------------------

bool self_heal_build_overlay(const HealJob& job, const std::string& cache_dir, const GbaOverlayCallbacks* table,
                             bool compile_allowed, HealBackend backend, HealOutput* output, std::string* error);
// Runs the compiler (argv[0] is its path or a name looked up on PATH) without a shell: stdin from
// /dev/null, stdout and stderr into the log, no inherited descriptors, in its own process group.
// Returns the exit code; -1 when it could not start or ran longer than timeout_ms (it is then
// killed with its children) or `cancel` became true. The error text says which.
int self_heal_run_compiler(const std::vector<std::string>& argv, const std::string& log_path, std::string* error,
                           uint32_t timeout_ms, const std::atomic<bool>* cancel);
// The include options (one element per option).
std::vector<std::string> self_heal_include_flags(const std::string& cache_dir);
std::string self_heal_toolchain_tcc_path();
bool self_heal_has_toolchain_tcc();
std::string self_heal_exe_dir();
// The gcc-style compiler found on PATH during automatic selection (g++, gcc, cc, clang), or empty.
std::string self_heal_path_compiler();
// Longest compiler run before it is killed (default 120 s).
extern std::atomic<uint32_t> g_self_heal_compile_timeout_ms;
// Set at shutdown: a running compiler is killed.
extern std::atomic<bool> g_self_heal_stop_compiles;
// Base name of the cache files: "%08X_%08X_%c" (pc, crc, 't' or 'a').
std::string self_heal_cache_base_name(uint32_t pc, uint32_t crc, bool thumb);
