// Fuzz target: the INI key writer over any file text changes only the touched line: every other
// line comes back with its bytes (carriage returns before line feeds dropped), in order, and a
// second identical write changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/file_text.h"
#include "controls/ini_key_writer.h"

using namespace vantor::launcher::controls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kTargets[][2] = {{"KeyMap", "Turbo"},      {"GamepadMap", "Controls"},
                                              {"Controller.03ab", "Name"}, {"camera", "look_up"},
                                              {"zapper", "mouse"},       {"a", "b"}};
    const auto& t = kTargets[data[0] % 6];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string value = "v1";
    const std::string out = ini_set_key_text(text, t[0], t[1], value.c_str());
    if (out.empty() || out.back() != '\n') std::abort();
    const std::string entry = std::string(t[1]) + " = " + value;
    const std::vector<std::string> before = split_lines(text), after = split_lines(out);
    bool ok = false;
    if (after.size() == before.size()) {  // one line replaced by the entry
        size_t diff = 0;
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i] != after[i]) diff += after[i] == entry ? 1 : 2;
        ok = diff <= 1;
    } else if (after.size() == before.size() + 1) {  // the entry inserted
        for (size_t at = 0; at < after.size() && !ok; ++at) {
            if (after[at] != entry) continue;
            std::vector<std::string> rest = after;
            rest.erase(rest.begin() + long(at));
            ok = rest == before;
        }
    } else if (after.size() == before.size() + 2 || after.size() == before.size() + 3) {  // a new section
        ok = std::equal(before.begin(), before.end(), after.begin()) && after.back() == entry &&
             after[after.size() - 2] == "[" + std::string(t[0]) + "]" &&
             (after.size() == before.size() + 2 || after[before.size()].empty());
    }
    if (!ok) std::abort();
    if (ini_set_key_text(out, t[0], t[1], value.c_str()) != out) std::abort();
    return 0;
}
