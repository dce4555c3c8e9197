// Environment switches. Each switch is read once by its caller (a function-local static), so these
// helpers only interpret the text; they never cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::env {

// Present, non-empty and not beginning with '0'.
bool on(const char* name);
// On unless present and beginning with '0' (switches that default to on).
bool on_by_default(const char* name);
// Present with any value, including empty.
bool set(const char* name);
// The raw text when present.
std::optional<std::string> text(const char* name);
// A decimal or 0x-prefixed integer; the fallback when absent or unparsable.
int64_t integer(const char* name, int64_t fallback);
uint64_t unsigned_integer(const char* name, uint64_t fallback);
double number(const char* name, double fallback);

}  // namespace vantor::env
