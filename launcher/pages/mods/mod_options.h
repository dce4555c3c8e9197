// The value rules behind the mod option widgets and the feature lists: integer parsing,
// clamping and step snapping without overflow, the decimal display, binding slots, and the
// order in which features are listed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_provider.h"

namespace vantor::launcher::online {

// A decimal 64-bit integer; an empty text, trailing characters or an overflow give `fallback`.
int64_t parse_option_integer(const char* text, int64_t fallback);
int64_t clamp_option(int64_t value, int64_t minimum, int64_t maximum);
// Clamps to minimum..maximum and snaps down onto the step grid that starts at the minimum
// (step below 1 counts as 1). Exact over the whole int64 range.
int64_t snap_option(int64_t value, int64_t minimum, int64_t maximum, int64_t step);
// The committed text of an integer edit ("%lld" of the snapped value).
std::string commit_option_integer(int64_t edit, const CorvaneLauncherCModOption& option);
// Decimals of the scaled display: 1, plus one per division by 10 while the scale is above 19.
int option_scale_decimals(int64_t scale);
// A scaled slider's shown value back to the stored integer (halves away from zero).
int64_t option_from_scaled(double shown, int64_t scale);

// The binding widget's three slots: the value split at ",", missing slots "none".
std::array<std::string, 3> split_binding_slots(const char* value);
// Joined back, trailing "none" slots dropped (a "none" in the middle stays).
std::string join_binding_slots(const std::array<std::string, 3>& slots);
// The button text of one slot ("Add..." for none/empty; key names through `key_name`).
std::string binding_slot_label(const std::string& slot, const char* (*key_name)(int scancode));

// Feature list order: group, feature name, package id, feature id, bytewise (empty first).
struct ModFeatureListEntry {
    int32_t index;
    CorvaneLauncherCModFeature feature;
};
bool mod_entry_less(const ModFeatureListEntry& a, const ModFeatureListEntry& b);
void sort_mod_entries(std::vector<ModFeatureListEntry>* entries);

}  // namespace vantor::launcher::online
