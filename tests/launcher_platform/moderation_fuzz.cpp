// moderation.ini: any text reads without fault, and what the list writes reads back the same
// (ids, labels and states), so a save never changes the list.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/moderation.h"
#include "fuzz_scratch.h"

using namespace vantor::launcher;

extern const char* const kFuzzSeed =
    "# c\n[ignored]\nabc = Old Name\nx\n  y = Why  \n[blocked]\nzz=Z\n[other]\nq = r\n;n\n[blocked]\n"
    "0123456789012345678901234567890123456789 = long\n";

namespace {
struct Entry {
    std::string id, label;
    int state;
};
std::vector<Entry> snapshot() {
    std::vector<Entry> out;
    for (int i = 0; i < moderation_count(); ++i) {
        char id[40], label[64];
        int state = 0;
        moderation_get(i, id, sizeof id, label, sizeof label, &state);
        out.push_back({id, label, state});
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const vantor::testing::FuzzScratch scratch("vantor-moderation-fuzz");
    static const std::string& dir = scratch.path();
    {
        std::ofstream f(dir + "/moderation.ini", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    moderation_load(dir.c_str());
    const std::vector<Entry> before = snapshot();
    for (const Entry& e : before) {
        if (e.id.empty() || e.id.size() > 39 || e.state < 1 || e.state > 2 || e.label.size() > 63) std::abort();
        moderation_state(e.id.c_str());
    }
    char list[64];
    const int full = moderation_blocked_list(list, sizeof list);
    if (full != moderation_blocked_list(nullptr, 0) || std::strlen(list) >= sizeof list) std::abort();
    // A change through the API with label bytes from the input, then a save and reload.
    std::string label(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
    label.erase(std::find(label.begin(), label.end(), '\0'), label.end());
    moderation_set("fuzz-id", label.c_str(), 1 + int(size % 2));
    const std::vector<Entry> changed = snapshot();
    if (moderation_save() != 0) std::abort();
    moderation_load(dir.c_str());
    const std::vector<Entry> after = snapshot();
    // The file groups entries by state: compare per state, in table order.
    for (int state : {1, 2}) {
        std::vector<std::string> a, b;
        for (const Entry& e : changed)
            if (e.state == state) a.push_back(e.id + "\x01" + e.label);
        for (const Entry& e : after)
            if (e.state == state) b.push_back(e.id + "\x01" + e.label);
        if (a != b) std::abort();
    }
    return 0;
}
