/*
 * Converts mod option values between text, numbers and what an editor shows, and orders the
 * feature list. An edited integer passes from commit_option_integer through snap_option to
 * clamp_option, so the text that comes out lies in range and on a step. Key bindings travel as one
 * comma-separated string that is split into three slots, joined again and labelled slot by slot.
 * No state is kept between calls.
 */
#include "pages/mods/mod_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vantor::launcher::online {

int64_t parse_option_integer(const char* text, int64_t fallback) {
    if (!text || !*text) return fallback;
    // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // The whole text must be used up: "12x" gives the fallback, not 12.
    if (errno == ERANGE || end == text || *end) return fallback;
    return int64_t(v);
}

int64_t clamp_option(int64_t v, int64_t lo, int64_t hi) {
    // A reversed range collapses to its lower bound.
    if (hi < lo) hi = lo;
    return v < lo ? lo : (v > hi ? hi : v);
}

// Steps count from the minimum and round down. With range 5 to 20 and step 4, 15 is 10 away, 10 %
// 4 is 2, and the result is 13; 20 gives 17, as the maximum is not on a step.
int64_t snap_option(int64_t value, int64_t minimum, int64_t maximum, int64_t step) {
    const int64_t v = clamp_option(value, minimum, maximum);
    const uint64_t s = step < 1 ? 1u : uint64_t(step);
    // The distance from the minimum fits an unsigned 64-bit value for any pair of int64s.
    const uint64_t distance = uint64_t(v) - uint64_t(minimum);
    return int64_t(uint64_t(minimum) + (distance - distance % s));
}

std::string commit_option_integer(int64_t edit, const CorvaneLauncherCModOption& o) {
    return std::to_string(static_cast<long long>(snap_option(edit, o.minimum, o.maximum, o.step)));
}

// At least one decimal, even for a scale of 1. A scale of 10 gives 1, 100 gives 2 and 1000 gives
// 3.
int option_scale_decimals(int64_t scale) {
    int d = 1;
    for (int64_t s = scale; s > 19; s /= 10) ++d;
    return d;
}

int64_t option_from_scaled(double shown, int64_t scale) {
    const double v = std::round(shown * double(scale));  // halves away from zero
    // Written negated so that NaN, which fails every comparison, returns here instead of reaching
    // the cast. The limits lie just inside the int64 range.
    if (!(v > -9.2e18)) return INT64_MIN;
    if (!(v < 9.2e18)) return INT64_MAX;
    return int64_t(v);
}

std::array<std::string, 3> split_binding_slots(const char* value) {
    std::array<std::string, 3> slots = {"none", "none", "none"};
    if (!value) return slots;
    int k = 0;
    std::string piece;
    for (const char* p = value;; ++p) {
        if (*p == ',' || !*p) {
            // Slots that are never reached keep "none", while an empty piece is stored as empty:
            // "a,,b" gives "a", "" and "b". Pieces after the third are ignored.
            if (k < 3) slots[size_t(k)] = piece;
            ++k;
            piece.clear();
            if (!*p || k >= 3) break;
        } else {
            piece += *p;
        }
    }
    return slots;
}

// Only trailing "none" slots are dropped. One in the middle stays, as in "a,none,b", so the third
// binding keeps its position when split again.
std::string join_binding_slots(const std::array<std::string, 3>& s) {
    if (s[1] == "none" && s[2] == "none") return s[0];
    if (s[2] == "none") return s[0] + "," + s[1];
    return s[0] + "," + s[1] + "," + s[2];
}

std::string binding_slot_label(const std::string& slot, const char* (*key_name)(int)) {
    if (slot.empty() || slot == "none") return "Add...";
    if (slot == "wheel:up") return "Wheel up";
    if (slot == "wheel:down") return "Wheel down";
    static const char* const mouse[] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
    if (slot.size() == 7 && slot.compare(0, 6, "mouse:") == 0 && slot[6] >= '1' && slot[6] <= '5')
        return mouse[slot[6] - '1'];
    if (slot.compare(0, 4, "key:") == 0 && key_name) {
        // The fallback 0 lies outside 1 to 511, so an unreadable code ends up shown as the raw
        // slot text.
        const int64_t code = parse_option_integer(slot.c_str() + 4, 0);
        if (code >= 1 && code <= 511) {
            const char* n = key_name(int(code));
            if (n && *n) return n;
        }
    }
    return slot;
}

namespace {
// strnlen keeps the comparison inside fields that have no terminator. When one text is a prefix of
// the other, the shorter sorts first.
int bytewise(const char* a, size_t na, const char* b, size_t nb) {
    const size_t la = strnlen(a, na), lb = strnlen(b, nb);
    const int c = std::memcmp(a, b, std::min(la, lb));
    if (c) return c;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}
}  // namespace

bool mod_entry_less(const ModFeatureListEntry& a, const ModFeatureListEntry& b) {
    const CorvaneLauncherCModFeature &x = a.feature, &y = b.feature;
    if (int c = bytewise(x.group, sizeof x.group, y.group, sizeof y.group)) return c < 0;
    if (int c = bytewise(x.feature_name, sizeof x.feature_name, y.feature_name, sizeof y.feature_name)) return c < 0;
    if (int c = bytewise(x.package_id, sizeof x.package_id, y.package_id, sizeof y.package_id)) return c < 0;
    return bytewise(x.feature_id, sizeof x.feature_id, y.feature_id, sizeof y.feature_id) < 0;
}

void sort_mod_entries(std::vector<ModFeatureListEntry>* entries) {
    if (!entries || entries->size() < 2) return;
    // The records are several kilobytes each: order their positions, then move each record once.
    std::vector<uint32_t> order(entries->size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
    const std::vector<ModFeatureListEntry>& e = *entries;
    // The lambda reads the caller's vector, which must stay unchanged until the sorted copy is
    // complete.
    std::stable_sort(order.begin(), order.end(), [&e](uint32_t a, uint32_t b) { return mod_entry_less(e[a], e[b]); });
    std::vector<ModFeatureListEntry> sorted;
    sorted.reserve(order.size());
    for (uint32_t i : order) sorted.push_back(e[i]);
    entries->swap(sorted);
}

}  // namespace vantor::launcher::online
