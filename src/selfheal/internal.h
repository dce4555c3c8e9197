// Shared pieces of the recovery path: the environment switches (read once) and small helpers.
#pragma once

#include <cstdint>
#include <string>

namespace vantor::selfheal {

struct Switches {
  bool strict_static = false;       // VANTOR_STRICT_STATIC
  bool verbose = false;             // VANTOR_SELFHEAL_VERBOSE
  std::string ewram_dump;           // VANTOR_MISS_EWRAM_DUMP
  std::string iwram_dump;           // VANTOR_MISS_IWRAM_DUMP
  std::string trace_on_miss;        // VANTOR_TRACE_ON_DISPATCH_MISS
  uint32_t trace_depth = 512;       // VANTOR_TRACE_DUMP_DEPTH
  std::string bridge_entry_fp;      // VANTOR_BRIDGE_ENTRY_FP
  std::string bridge_abort_fp;      // VANTOR_BRIDGE_ABORT_FP
  bool recompile_off = false;       // VANTOR_SELFHEAL_RECOMPILE is "0", "false" or "off"
  std::string heal_cache;           // VANTOR_HEAL_CACHE
  std::string heal_backend;         // VANTOR_HEAL_BACKEND
  bool ram_overlay_heal = false;    // VANTOR_RAM_OVERLAY_HEAL
  bool sync_overlay_heal = false;   // VANTOR_SYNC_OVERLAY_HEAL
  std::string heal_cxx;             // VANTOR_HEAL_CXX
  std::string heal_tcc;             // VANTOR_HEAL_TCC
};

const Switches& switches();

// Writes the crash-log block (message and the miss list) where the user can write.
void append_crash_log(const char* message);
// Where "crash.log" goes: the working directory when writable, else the XDG state folder.
std::string crash_log_path();

}  // namespace vantor::selfheal
