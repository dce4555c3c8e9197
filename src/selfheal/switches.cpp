// Environment switches of the recovery path, read once per process.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/env.h"
#include "selfheal/bridge.h"
#include "selfheal/internal.h"

namespace vantor::selfheal {
namespace {

// A missing result from env::text becomes an empty string, so an unset variable and one set to
// nothing look the same to the callers.
std::string text_of(const char* name) {
  auto t = env::text(name);
  return t ? *t : std::string();
}

// Base 0 lets strtoul take decimal, hex and octal: "0x40" gives 64 and "010" gives 8. A result of
// 0, which includes text without a leading number, selects the fallback.
uint32_t c_number(const std::string& s, uint32_t fallback) {
  if (s.empty()) return fallback;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  return v == 0 ? fallback : static_cast<uint32_t>(v);
}

Switches read_switches() {
  Switches s;
  s.strict_static = env::on("VANTOR_STRICT_STATIC");
  s.verbose = env::on("VANTOR_SELFHEAL_VERBOSE");
  s.ewram_dump = text_of("VANTOR_MISS_EWRAM_DUMP");
  s.iwram_dump = text_of("VANTOR_MISS_IWRAM_DUMP");
  s.trace_on_miss = text_of("VANTOR_TRACE_ON_DISPATCH_MISS");
  s.trace_depth = c_number(text_of("VANTOR_TRACE_DUMP_DEPTH"), 512);
  s.bridge_entry_fp = text_of("VANTOR_BRIDGE_ENTRY_FP");
  s.bridge_abort_fp = text_of("VANTOR_BRIDGE_ABORT_FP");
  const std::string rc = text_of("VANTOR_SELFHEAL_RECOMPILE");
  // Recompiling stays on unless the value is exactly one of these three lower-case words, so "OFF"
  // leaves it on.
  s.recompile_off = env::set("VANTOR_SELFHEAL_RECOMPILE") && (rc == "0" || rc == "false" || rc == "off");
  s.heal_cache = text_of("VANTOR_HEAL_CACHE");
  s.heal_backend = text_of("VANTOR_HEAL_BACKEND");
  s.ram_overlay_heal = env::on("VANTOR_RAM_OVERLAY_HEAL");
  s.sync_overlay_heal = env::on("VANTOR_SYNC_OVERLAY_HEAL");
  s.heal_cxx = text_of("VANTOR_HEAL_CXX");
  s.heal_tcc = text_of("VANTOR_HEAL_TCC");
  return s;
}

Switches& storage() {
  static Switches s = read_switches();
  return s;
}

}  // namespace

const Switches& switches() { return storage(); }

// Assigns into the same object, so references handed out by switches() stay valid and show the new
// values.
void reread_environment() { storage() = read_switches(); }

}  // namespace vantor::selfheal
