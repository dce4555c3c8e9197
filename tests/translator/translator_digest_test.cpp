// The translator's output for every image the build translates, pinned by digest: each file the
// build generated (listed in translator_outputs.txt, which the configuration writes) must hash to
// the SHA-1 recorded in tests/translator/translator_digests.txt. A change to the finder, the
// emitter or the program writer that is meant to keep behaviour keeps every file byte-identical.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gba/image/checksum.h"

namespace {

const char* const kHint =
    "\n  If a cartridge source changed (tests/roms, tests/translator/fixtures, the demo) or a translated "
    "image was added to the build, record its output again with tools/update-translator-digests.sh.\n"
    "  Never run it for a change to the translator itself: the translator's output must stay "
    "byte-identical; find what changed it instead.";

// "<key> <path>" lines of the build's list of generated files.
std::vector<std::pair<std::string, std::string>> read_outputs(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (line.empty() || space == std::string::npos) continue;
        out.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    return out;
}

// "<sha1> <key>" lines of the recorded digests; '#' starts a comment line.
std::map<std::string, std::string> read_digests(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string digest, key;
        if (fields >> digest >> key) out[key] = digest;
    }
    return out;
}

bool file_sha1(const std::string& path, std::string* hex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *hex = gba::sha1_hex(gba::sha1_digest(bytes.data(), bytes.size()));
    return true;
}

}  // namespace

TEST(TranslatorDigests, EveryGeneratedFileMatchesItsRecordedDigest) {
    const auto outputs = read_outputs(VANTOR_TRANSLATOR_OUTPUTS);
    ASSERT_FALSE(outputs.empty()) << "no generated files listed in " << VANTOR_TRANSLATOR_OUTPUTS;
    const auto recorded = read_digests(VANTOR_TRANSLATOR_DIGESTS);
    ASSERT_FALSE(recorded.empty()) << "no digests recorded in " << VANTOR_TRANSLATOR_DIGESTS << kHint;

    std::vector<std::string> unrecorded, differing;
    for (const auto& [key, path] : outputs) {
        std::string hex;
        ASSERT_TRUE(file_sha1(path, &hex)) << key << ": the build did not generate " << path;
        const auto it = recorded.find(key);
        if (it == recorded.end()) unrecorded.push_back(key);
        else if (it->second != hex) differing.push_back(key + " (recorded " + it->second + ", now " + hex + ")");
    }
    std::string list;
    for (const auto& k : unrecorded) list += "\n    " + k;
    EXPECT_TRUE(unrecorded.empty()) << unrecorded.size() << " generated files have no recorded digest:" << list
                                    << kHint;
    list.clear();
    for (const auto& k : differing) list += "\n    " + k;
    EXPECT_TRUE(differing.empty()) << differing.size() << " generated files differ from their recorded digest:"
                                   << list << kHint;

    // Digests of translations this configuration does not make (the benchmarks switched off, say)
    // are not checked.
    std::set<std::string> made;
    for (const auto& o : outputs) made.insert(o.first);
    size_t unchecked = 0;
    for (const auto& entry : recorded) unchecked += made.count(entry.first) ? 0 : 1;
    if (unchecked) std::printf("%zu recorded digests name translations this build does not make\n", unchecked);
}
