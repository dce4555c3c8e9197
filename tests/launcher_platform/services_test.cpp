// The moderation list, the UDP helpers and the mod-option memo.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/mod_memo.h"
#include "platform/moderation.h"
#include "platform/port_probe.h"
#include "test_files.h"

namespace vantor::launcher {
namespace {
namespace fs = std::filesystem;

// Binary mode keeps the bytes as written for exact comparison, and a file that can't be opened
// gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The list lives behind free functions and outlasts a fixture, so each test calls moderation_load
// first to replace what an earlier test left there.
class Moderation : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lplat_mod_" + std::to_string(::getpid()));
        // Clears what an interrupted run with the same process id may have left.
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "moderation.ini";
    }
    // The mode is reset for the test that leaves the file unopenable. Where no file was written,
    // chmod just fails and nothing depends on it.
    void TearDown() override {
        ::chmod(file.c_str(), 0644);
        fs::remove_all(dir);
    }
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    fs::path dir, file;
};

TEST_F(Moderation, ReadsSectionsDuplicatesAndSkipsMalformedLines) {
    // Besides good lines this has an id without "=", an empty id, an unknown section, an id of 40
    // characters (one over the limit of 39), comments and a blank line with a carriage return.
    write("[blocked]\nabc = Old Name\nabc = New Name\n[ignored]\nx\n  y  =  Why  \n= nolabel\n"
          "[other]\nz = skipped\n[ignored]\n" + std::string(40, 'k') + " = too long\n; comment\n#c\n\r\n");
    moderation_load(dir.c_str());
    // The four are abc twice, x and y, in file order: a repeated id is kept as an entry of its
    // own.
    EXPECT_EQ(moderation_count(), 4);
    EXPECT_EQ(moderation_state("abc"), 2);
    EXPECT_EQ(moderation_state("x"), 1);
    EXPECT_EQ(moderation_state("z"), 0);
    char id[40], label[64];
    int state = 0;
    ASSERT_EQ(moderation_get(3, id, sizeof id, label, sizeof label, &state), 1);
    EXPECT_STREQ(id, "y");
    EXPECT_STREQ(label, "Why");
    // Index 2 is x, which had no "=" and so has an empty label.
    ASSERT_EQ(moderation_get(2, id, sizeof id, label, sizeof label, &state), 1);
    EXPECT_STREQ(label, "");
    // Indexes run from 0 to count - 1, so 4 is already past the end.
    EXPECT_EQ(moderation_get(4, id, sizeof id, label, sizeof label, &state), 0);
    // Removing abc once leaves the second entry.
    EXPECT_EQ(moderation_set("abc", nullptr, 0), kModerationChanged);
    EXPECT_EQ(moderation_state("abc"), 2);
}

TEST_F(Moderation, WritesTheHeaderAndOnlyUsedSections) {
    moderation_load(dir.c_str());
    EXPECT_FALSE(fs::exists(file)) << "a missing file is an empty list, written on the first change";
    // moderation_set writes the file itself; no moderation_save is needed before the file is
    // compared.
    EXPECT_EQ(moderation_set("p1", "Pat", 1), kModerationChanged);
    EXPECT_EQ(slurp(file), std::string(moderation_file_header()) + "\n[ignored]\np1 = Pat\n");
    EXPECT_EQ(moderation_set("p2", "Sam", 2), kModerationChanged);
    // An already blocked id set to ignored with an empty label keeps its label and moves.
    EXPECT_EQ(moderation_set("p2", "", 1), kModerationChanged);
    // Moving p2 emptied the blocked section, so its heading is gone as well.
    EXPECT_EQ(slurp(file), std::string(moderation_file_header()) + "\n[ignored]\np1 = Pat\np2 = Sam\n");
    // Removing an id that isn't listed is no error but has its own result.
    EXPECT_EQ(moderation_set("nobody", "", 0), kModerationUnchanged);
    // A 40-character id is stored cut to 39.
    EXPECT_EQ(moderation_set(std::string(40, 'q').c_str(), "", 2), kModerationChanged);
    EXPECT_EQ(moderation_state(std::string(39, 'q').c_str()), 2);
}

TEST_F(Moderation, LabelsAndIdsThatWouldBreakTheFileAreMended) {
    moderation_load(dir.c_str());
    // A newline in a label would start a section of its own: control bytes become spaces.
    EXPECT_EQ(moderation_set("evil", "x\n[blocked]\nvictim = y", 1), kModerationChanged);
    // Ids that could not be read back the same are refused.
    for (const char* bad : {"a=b", "#x", ";x", "[x", "a\nb", " lead", "trail "})
        EXPECT_EQ(moderation_set(bad, "L", 2), kModerationRefused) << bad;
    // Reading the file back shows what was really written: one entry, with neither the refused ids
    // nor a "victim" from the label.
    moderation_load(dir.c_str());
    EXPECT_EQ(moderation_count(), 1);
    EXPECT_EQ(moderation_state("victim"), 0);
    char label[64];
    // The id and state outputs may be null when only the label is wanted.
    moderation_get(0, nullptr, 0, label, sizeof label, nullptr);
    // Each of the two newlines became one space, so the section heading is now plain text inside
    // the label.
    EXPECT_STREQ(label, "x [blocked] victim = y");
}

TEST_F(Moderation, FullTableIsReported) {
    moderation_load(dir.c_str());
    // Even numbers are stored as ignored (1) and odd ones as blocked (2), so both sections are
    // filled.
    for (int i = 0; i < kModerationMaxEntries; ++i)
        ASSERT_EQ(moderation_set(("id" + std::to_string(i)).c_str(), "", 1 + (i & 1)), kModerationChanged);
    EXPECT_EQ(moderation_set("one-more", "", 1), kModerationFull);
    EXPECT_EQ(moderation_state("one-more"), 0);
    // A listed id still changes when the table is full.
    EXPECT_EQ(moderation_set("id0", "", 2), kModerationChanged);
    moderation_load(dir.c_str());
    // The reload shows that a full table fits through the file without losing an entry.
    EXPECT_EQ(moderation_count(), kModerationMaxEntries);
}

TEST_F(Moderation, UnreadableFileIsNeverOverwritten) {
    vantor::test::make_unopenable(file);
    moderation_load(dir.c_str());
    // Unlike a missing file, one that exists but can't be read must not be taken for an empty
    // list: saving then would replace entries nobody has seen. Both the change and the explicit
    // save report failure.
    EXPECT_EQ(moderation_set("new", "", 2), kModerationNotSaved);
    EXPECT_EQ(moderation_save(), -1);
    EXPECT_TRUE(vantor::test::still_unopenable(file));
}

TEST_F(Moderation, BlockedList) {
    moderation_load(dir.c_str());
    EXPECT_EQ(moderation_blocked_list(nullptr, 0), 0);
    moderation_set("a1", "", 2);
    moderation_set("ign", "", 1);
    moderation_set("bb22", "", 2);
    moderation_set("c", "", 2);
    char buf[6];
    // The result is the full length whatever the buffer holds: "a1;bb22;c" is 2 + 1 + 4 + 1 + 1 =
    // 9. A caller can ask with a null buffer first and then allocate one byte more.
    EXPECT_EQ(moderation_blocked_list(buf, sizeof buf), 9);
    // Ids are never cut, since half an id would name someone else. "a1;bb22" needs 8 bytes and the
    // buffer has 6, so the list stops there; c is not added either, although "a1;c" would fit.
    EXPECT_STREQ(buf, "a1");
    char big[32];
    EXPECT_EQ(moderation_blocked_list(big, sizeof big), 9);
    EXPECT_STREQ(big, "a1;bb22;c");
    EXPECT_EQ(moderation_blocked_list(nullptr, 0), 9);
    // Hidden covers ignored entries too, while blocked means state 2 only.
    EXPECT_EQ(moderation_is_hidden("ign"), 1);
    EXPECT_EQ(moderation_is_blocked("ign"), 0);
    EXPECT_EQ(moderation_state(nullptr), 0);
    EXPECT_EQ(moderation_state(""), 0);
}

TEST(ModerationFile, SaveBeforeLoadIsRefused) { EXPECT_EQ(moderation_save(), -1); }

TEST(UdpHelpers, AddressPortTable) {
    // The port follows the last colon, so "a:b:9000" gives 9000. Digits are read up to the first
    // other character ("12abc" gives 12), a sign is not accepted, and anything outside 1..65535
    // falls back to 7777.
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"lan:", 7777},  {"host:0", 7777},   {"host:65536", 7777}, {"host", 7777},
                 {"", 7777},      {"host:12abc", 12}, {"a:b:9000", 9000},   {nullptr, 7777},
                 {"h:+12", 7777}, {"h:65535", 65535}};
    for (const Case& c : cases) EXPECT_EQ(netplay_address_port(c.text), c.port) << (c.text ? c.text : "(null)");
}

TEST(UdpHelpers, SetPortTable) {
    // An existing port is replaced, a missing one is appended, and an empty host becomes 0.0.0.0.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {{"127.0.0.1:7777", "127.0.0.1:7781"}, {":7777", "0.0.0.0:7781"}, {"myhost", "myhost:7781"},
                 {"", "0.0.0.0:7781"}};
    for (const Case& c : cases) {
        // The address is edited in place, so each case starts from a fresh copy.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.before);
        EXPECT_EQ(netplay_address_set_port(buf, sizeof buf, 7781), 0) << c.before;
        EXPECT_STREQ(buf, c.after);
    }
    char buf[8] = "host";
    // "host:7781" has 9 characters and needs 10 bytes with the terminator.
    EXPECT_EQ(netplay_address_set_port(buf, sizeof buf, 7781), -1) << "host:7781 does not fit in 8";
    EXPECT_EQ(netplay_address_set_port(buf, 3, 7781), -1);
    EXPECT_EQ(netplay_address_set_port(nullptr, 64, 7781), -1);
    EXPECT_EQ(netplay_address_set_port(buf, sizeof buf, 0), -1);
    EXPECT_EQ(netplay_address_set_port(buf, sizeof buf, 65536), -1);
}

// A real socket holds a port, so the probe must step past it.
struct HeldPort {
    int fd = -1;
    // Stays 0 when the bind fails, which is how a test can tell that the port isn't held.
    int port = 0;
    explicit HeldPort(int p) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Binding on all local addresses makes the port clash with a probe of 0.0.0.0.
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(p));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = p;
    }
    // Closing the socket gives the port back at the end of the test's scope.
    ~HeldPort() { ::close(fd); }
};

TEST(UdpHelpers, ProbeStepsPastABoundPort) {
    // Searches the 200 ports from 40000 to 40199.
    const int free_port = udp_find_free_port(40000, 200);
    ASSERT_GT(free_port, 0);
    HeldPort held(free_port);
    // Another process can take the port between the probe and the bind; the checks below mean
    // nothing in that case, so the test stops here.
    ASSERT_EQ(held.port, free_port);
    EXPECT_EQ(netplay_udp_port_free(free_port), 0);
    // The window starts at the held port itself, so a correct probe has to return a later one.
    const int next = udp_find_free_port(free_port, 32);
    EXPECT_GT(next, free_port);
    EXPECT_EQ(udp_find_free_port(free_port, 1), -1) << "a window of one port that is taken";
    EXPECT_EQ(netplay_udp_port_free(0), 0);
    EXPECT_EQ(netplay_udp_port_free(65536), 0);
    // Base 65530 and window 32 stop at 65535.
    const int top = udp_find_free_port(65530, 32);
    // Which ports are free depends on the machine, so both a failure and a port in range are
    // accepted.
    EXPECT_TRUE(top == -1 || (top >= 65530 && top <= 65535)) << top;
    // Bases outside 1..65535 start at 7777.
    const int from_default = udp_find_free_port(0, 32);
    // A window of 32 from 7777 ends at 7808.
    EXPECT_TRUE(from_default == -1 || (from_default >= 7777 && from_default < 7809)) << from_default;
    EXPECT_EQ(udp_find_free_port(70000, 32), udp_find_free_port(7777, 32));
}

TEST(UdpHelpers, BindAddress) {
    char buf[32];
    const int r = netplay_probe_bind_address(buf, sizeof buf);
    // On a machine with none of the ports free there is no address to check, so the failure is
    // accepted.
    if (r == 0) {
        int port = 0;
        ASSERT_EQ(std::sscanf(buf, "0.0.0.0:%d", &port), 1);
        // The range holds 32 ports and starts one above the default 7777.
        EXPECT_GE(port, 7778);
        EXPECT_LE(port, 7809);
        char small[15];
        EXPECT_EQ(netplay_probe_bind_address(small, sizeof small), -1) << "15 bytes are too few";
    }
    EXPECT_EQ(netplay_probe_bind_address(nullptr, 64), -1);
}

// A provider whose operations record what they were asked.
struct FakeCatalog {
    // Counts of calls that reached the provider, so a test can show that a refused request never
    // got that far.
    int set_value_calls = 0, package_calls = 0;
    CorvaneLauncherCModFeature features[3];
    int count = 0;
};
// The fake operations ignore their context argument and use this pointer instead, so SetUp must
// set it before any of them is called.
FakeCatalog* g_catalog = nullptr;
// The first call returns 1, which reads as success; the package version below returns 0 to play a
// provider that refuses.
int fake_set_value(void*, const char*, const char*, const char*, const char*) { return ++g_catalog->set_value_calls; }
int fake_set_package(void*, const char*, const char*, const char*) {
    ++g_catalog->package_calls;
    return 0;
}
int fake_count(void*) { return g_catalog->count; }
// Returns 1 with a copy of the feature, or 0 for a null output or an index outside 0..count - 1.
int fake_get(void*, int32_t i, CorvaneLauncherCModFeature* out) {
    if (!out || i < 0 || i >= g_catalog->count) return 0;
    *out = g_catalog->features[i];
    return 1;
}

class Memo : public ::testing::Test {
protected:
    void SetUp() override {
        g_catalog = &catalog;
        // Zeroing leaves the operations that aren't faked as null and the developer restriction
        // switched off.
        std::memset(&provider, 0, sizeof provider);
        provider.mod_set_option_value = fake_set_value;
        provider.mod_set_package_option = fake_set_package;
        provider.mod_feature_count = fake_count;
        provider.mod_get_feature = fake_get;
        std::memset(&filter, 0, sizeof filter);
        std::snprintf(filter.description, sizeof filter.description, "Images");
        filter.pattern_count = 1;
        std::snprintf(filter.patterns[0], sizeof filter.patterns[0], "*.png");
    }
    // The memo outlives the fixture and keys its entries by provider. The next fixture may get the
    // same addresses and would then find these entries as its own.
    void TearDown() override {
        mod_option_cache_drop(&provider);
        mod_option_cache_drop(&other);
    }
    FakeCatalog catalog;
    // The second provider has no operations; it only serves as a different key in the memo.
    CorvaneLauncherCModProvider provider, other{};
    ModOptionMemoValue filter;
};

TEST_F(Memo, StoreFindReplaceDrop) {
    ModOptionMemoValue out;
    EXPECT_EQ(mod_option_cache_store(&provider, "pkg", nullptr, "opt", &filter), 1);
    EXPECT_EQ(mod_option_cache_find(&provider, "pkg", "", "opt", &out), 1) << "null feature id counts as empty";
    EXPECT_STREQ(out.patterns[0], "*.png");
    // Together with the entry stored above, these fill the memo to exactly kModOptionMemoMax.
    for (int i = 0; i < kModOptionMemoMax - 1; ++i)
        ASSERT_EQ(mod_option_cache_store(&other, "p", "f", std::to_string(i).c_str(), &filter), 1);
    // A full memo refuses a new key and evicts nothing.
    EXPECT_EQ(mod_option_cache_store(&other, "p", "f", "129th", &filter), 0);
    filter.pattern_count = 2;
    std::snprintf(filter.patterns[1], sizeof filter.patterns[1], "*.jpg");
    EXPECT_EQ(mod_option_cache_store(&provider, "pkg", "", "opt", &filter), 1) << "replacing works when full";
    EXPECT_EQ(mod_option_cache_find(&provider, "pkg", "", "opt", &out), 1);
    EXPECT_EQ(out.pattern_count, 2);
    mod_option_cache_drop(&other);
    // Dropping a provider removes its entries alone, so the one stored for the first provider is
    // left.
    EXPECT_EQ(mod_option_cache_count(), 1);
    // A null filter removes the entry.
    EXPECT_EQ(mod_option_cache_store(&provider, "pkg", "", "opt", nullptr), 1);
    EXPECT_EQ(mod_option_cache_store(&provider, "pkg", "", "opt", nullptr), 1) << "removing nothing";
    EXPECT_EQ(mod_option_cache_find(&provider, "pkg", "", "opt", &out), 0);
}

TEST_F(Memo, RefusedKeysAndFilters) {
    ModOptionMemoValue bad = filter;
    bad.pattern_count = 9;
    EXPECT_EQ(mod_option_cache_store(&provider, "p", "", "o", &bad), 0);
    bad = filter;
    // The count says one pattern, but that pattern is empty.
    bad.patterns[0][0] = 0;
    EXPECT_EQ(mod_option_cache_store(&provider, "p", "", "o", &bad), 0);
    bad = filter;
    // Fills the description to its last byte, leaving no terminator.
    std::memset(bad.description, 'x', sizeof bad.description);
    EXPECT_EQ(mod_option_cache_store(&provider, "p", "", "o", &bad), 0);
    EXPECT_EQ(mod_option_cache_store(nullptr, "p", "", "o", &filter), 0);
    EXPECT_EQ(mod_option_cache_store(&provider, "", "", "o", &filter), 0);
    ModOptionMemoValue out;
    // A non-zero fill, so that the zeros checked below can only come from the failed lookup.
    std::memset(&out, 0x55, sizeof out);
    EXPECT_EQ(mod_option_cache_find(&provider, std::string(96, 'p').c_str(), "", "o", &out), 0);
    EXPECT_EQ(out.pattern_count, 0) << "zeroed";
    EXPECT_EQ(out.description[0], 0);
}

TEST_F(Memo, SetOptionRoutes) {
    // The length is checked before the route is chosen: 128 characters are refused outright.
    EXPECT_EQ(mod_provider_set_option(&provider, "p", "f", "o", std::string(128, 'v').c_str()), 0);
    EXPECT_EQ(catalog.set_value_calls, 0) << "a long value never reaches the provider";
    // A feature id leads to the option value operation, and an empty one, as below, to the package
    // operation. Either way the provider's own result is passed back.
    EXPECT_EQ(mod_provider_set_option(&provider, "p", "f", "o", "v"), 1);
    EXPECT_EQ(catalog.set_value_calls, 1);
    EXPECT_EQ(mod_provider_set_option(&provider, "p", "", "o", "v"), 0) << "the package level refuses";
    EXPECT_EQ(catalog.package_calls, 1);
    // Null gives an empty string, so the result can be printed without a check.
    EXPECT_STREQ(hux_translate(nullptr), "");
    EXPECT_STREQ(hux_translate("Play"), "Play");
    EXPECT_STREQ(hux_ui_language(), "en");
}

TEST_F(Memo, AvailabilityRules) {
    // Starts from zeroed memory so that only the three given fields differ between features.
    auto feature = [](const char* pkg, uint32_t restricted, uint32_t enabled) {
        CorvaneLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
        f.restricted = restricted;
        f.enabled = enabled;
        return f;
    };
    // Package a has two restricted features, one disabled and one enabled; b has one that is
    // unrestricted and disabled.
    catalog.features[0] = feature("a", 1, 0);
    catalog.features[1] = feature("a", 1, 1);
    catalog.features[2] = feature("b", 0, 0);
    catalog.count = 3;
    // The two are a's enabled feature and b's, which needs no enabling because it isn't
    // restricted.
    EXPECT_EQ(mod_list_count_available(&provider), 2) << "switch off: a restricted feature needs to be enabled";
    // One available feature is enough to allow the whole package.
    EXPECT_EQ(mod_list_allows(&provider, "a"), 1);
    // With the switch on, being enabled no longer helps a restricted feature: a loses both of its
    // features and only b's is counted.
    provider.restrict_developer_features = 1;
    EXPECT_EQ(mod_entry_restricted(&provider, &catalog.features[0]), 1);
    EXPECT_EQ(mod_entry_available(&provider, &catalog.features[1]), 0);
    EXPECT_EQ(mod_list_count_available(&provider), 1);
    EXPECT_EQ(mod_list_allows(&provider, "a"), 0);
    EXPECT_EQ(mod_list_allows(&provider, "b"), 1);
    // A package with no features in the list has nothing that restricts it, so it is allowed.
    EXPECT_EQ(mod_list_allows(&provider, "none"), 1);
    EXPECT_EQ(mod_entry_available(nullptr, nullptr), 0);
    // A null provider counts as one with the switch off, so the enabled restricted feature is
    // available.
    EXPECT_EQ(mod_entry_available(nullptr, &catalog.features[1]), 1);
    EXPECT_EQ(mod_list_count_available(nullptr), 0);
}

}  // namespace
}  // namespace vantor::launcher
