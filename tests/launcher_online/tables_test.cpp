// The netplay pages' tables: automatic input delay and prediction, the service's error codes,
// the network settings file, mod option snapping and binding slots, feature order, and the
// files mod features need.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "pages/mods/mod_files.h"
#include "pages/mods/mod_options.h"
#include "pages/netplay/netplay_lobby.h"
#include "pages/netplay/network_settings.h"

#include "../support/test_files.h"
#include "online_test_support.h"

namespace fs = std::filesystem;
using vantor::test::TempDir;
using vantor::test::slurp;
using namespace vantor::launcher;
using namespace vantor::launcher::online;

// With rollback the delay goes up in bands, and the rows sit on both sides of each edge: 49 ms
// gives 4 and 50 ms gives 5, 199 ms gives 9 and 200 ms gives 10, where it stays even at 5000 ms.
// Without rollback the first step lies between 33 and 34 ms and the delay goes on to 20. A
// negative time counts like 0.
TEST(MatchStart, AutomaticDelayAndPrediction) {
    struct Row {
        int ms;
        bool rollback;
        int delay;
    } rows[] = {{0, true, 4},    {49, true, 4},    {50, true, 5},     {79, true, 5},   {80, true, 7},
                {119, true, 7},  {120, true, 8},   {159, true, 8},    {160, true, 9},  {199, true, 9},
                {200, true, 10}, {5000, true, 10}, {0, false, 4},     {1, false, 4},   {33, false, 4},
                {34, false, 5},  {100, false, 7},  {600, false, 20},  {-5, false, 4}};
    for (const Row& r : rows) EXPECT_EQ(auto_input_delay(r.ms, r.rollback), r.delay) << r.ms << " ms, rollback " << r.rollback;
    // The values fit the delay plus 4, held within 6 to 16: a delay of 1 gives 6 instead of 5, 4
    // gives 8, and 14 gives 16 instead of 18.
    EXPECT_EQ(auto_input_prediction(2), 6);
    EXPECT_EQ(auto_input_prediction(1), 6);
    EXPECT_EQ(auto_input_prediction(4), 8);
    EXPECT_EQ(auto_input_prediction(12), 16);
    EXPECT_EQ(auto_input_prediction(14), 16);
}

namespace {
// A fake service with one pending error code. It counts how often the code is cleared, and the
// callbacks hand out pointers into its strings, which stay good only until those strings change.
struct ErrorService {
    std::string code;
    int cleared = 0;
    int relay = 0;
    std::string automatch;
};
ErrorService g_err;
const char* err_last(void*) { return g_err.code.c_str(); }
void err_clear(void*) {
    ++g_err.cleared;
    // Emptying the code also empties the text that last_error handed out, so the message has to be
    // built before the error is cleared.
    g_err.code.clear();
}
int err_relay(void*, int) { return g_err.relay; }
const char* err_automatch(void*) { return g_err.automatch.c_str(); }
}  // namespace

// Known codes have fixed sentences and an unknown one is shown behind "Lobby error: ". The row
// made of percent signs and hashes shows that a code from the service is never used as a format
// string.
TEST(LobbyErrors, CodesBecomeTheirMessagesAndAreClearedOnce) {
    struct Row {
        const char* code;
        const char* text;
    } rows[] = {
        {"need_players", "Need two players before starting."},
        {"not_host", "Only the host can start the match."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
        {"host_relay_spectators", "A match carried by the host can't include spectators. Remove them and press Play again."},
        {"weird_new_code", "Lobby error: weird_new_code"},
        {"%n%s##", "Lobby error: %n%s##"},
    };
    CorvaneLauncherCNetplayOps ops{};
    ops.last_error = err_last;
    ops.clear_error = err_clear;
    ops.relay_forced = err_relay;
    ops.automatch_status_text = err_automatch;
    for (const Row& r : rows) {
        OnlineState s;
        g_err = {};
        g_err.code = r.code;
        lobby_error_text(&s, &ops);
        EXPECT_STREQ(s.lobby_status, r.text) << r.code;
        EXPECT_EQ(g_err.cleared, 1) << r.code;
        // The code is empty after the first call, so a second call must find nothing and leave the
        // counter at 1.
        lobby_error_text(&s, &ops);
        EXPECT_EQ(g_err.cleared, 1) << "nothing pending: nothing cleared";
    }
    // The last argument is the service's own matchmaking text. When it is empty the cooldown code
    // gets a fixed sentence, otherwise the text is shown behind "Matchmaking: ".
    EXPECT_EQ(lobby_error_message("cooldown", 0, ""), "Cooldown For Declining");
    EXPECT_EQ(lobby_error_message("cooldown", 0, "wait 30 s"), "Matchmaking: wait 30 s");
    // The middle argument tells whether the relay is forced, and the message for an unavailable
    // relay depends on it.
    EXPECT_NE(lobby_error_message("relay_unavailable", 1, ""), lobby_error_message("relay_unavailable", 0, ""));
    // Each control byte becomes one space, so the 0x01 and the newline leave two spaces.
    EXPECT_EQ(lobby_error_message("bad\x01\ncode", 0, ""), "Lobby error: bad  code");

    OnlineState s;
    // A rejected name is reported in the name prompt: the stored name is emptied so that it is not
    // used again, and the prompt is opened with the reason.
    std::strcpy(s.player_name, "Old");
    g_err = {};
    g_err.code = "name_rejected";
    lobby_error_text(&s, &ops);
    EXPECT_STREQ(s.name_prompt_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(s.player_name, "");
    EXPECT_EQ(s.name_prompt_open, 1);
    EXPECT_EQ(s.name_prompt_shown, 1);
    // A rejected lobby name goes to the host dialog instead, which is opened with its own error
    // text.
    g_err.code = "lobby_name_rejected";
    lobby_error_text(&s, &ops);
    EXPECT_STREQ(s.host_dialog_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_EQ(s.host_dialog_open, 1);
}

TEST(NetworkSettings, ReaderTable) {
    struct Row {
        // A std::string, because one row has a NUL byte inside. That row gives its length of 25
        // explicitly; built from a plain literal it would end at the NUL and lose "after" and the
        // newline.
        std::string file;
        std::string url;
        const char* ip;
        const char* port;
    } rows[] = {
        {"lobby_url=\n", "", "", ""},
        {"lobby_url=ws://a\npreferred_ip=10.0.0.2\npreferred_port=7000\n", "ws://a", "10.0.0.2", "7000"},
        {"LOBBY_URL=ws://caps\nPreferred_ip=1.2.3.4\n", "", "", ""},
        {"lobby_url=ws://one\r\nlobby_url=ws://two\n", "ws://two", "", ""},
        {"no equals here\n=value\npreferred_port=\n", "", "", ""},
        {"preferred_ip=192.168.1.5\rjunk\n", "", "192.168.1.5", ""},
        {std::string("lobby_url=ws://nul\0after\n", 25), "ws://nul", "", ""},
        {"preferred_port=12345678901234567890\n", "", "", "123456789012345"},
        {"lobby_url=ws://x\x01y\n", "ws://x y", "", ""},
        // A line longer than a piece continues as the next piece: its tail is its own line.
        {"lobby_url=" + std::string(309, 'a') + "preferred_port=99\n", std::string(255, 'a'), "", "99"},
    };
    // The rows fix the reader's rules. Keys are matched with their case, and the last of two equal
    // keys wins. A value ends at a carriage return or a NUL, other control bytes become spaces,
    // and a port is cut to 15 characters. In the last row "lobby_url=" and 309 letters make 319
    // characters, which fill one piece exactly, so preferred_port starts the next piece and is
    // read as a key, while the address is cut to 255.
    for (const Row& r : rows) {
        const NetworkSettings v = parse_network_settings(r.file);
        EXPECT_EQ(v.lobby_url, r.url) << r.file;
        EXPECT_EQ(v.preferred_ip, r.ip) << r.file;
        EXPECT_EQ(v.preferred_port, r.port) << r.file;
    }
    OnlineState s;
    std::strcpy(s.lobby_server_url, "ws://kept");
    apply_network_settings(&s, parse_network_settings("lobby_url=\npreferred_ip=10.1.1.1\n"));
    // An empty address in the file does not replace the one already in the state.
    EXPECT_STREQ(s.lobby_server_url, "ws://kept");
    // The file has a single preferred_ip, and it fills both the advertised and the LAN address.
    EXPECT_STREQ(s.host_advertised_ip, "10.1.1.1");
    EXPECT_STREQ(s.host_lan_ip, "10.1.1.1");
}

TEST(NetworkSettings, WriterKeepsThreeLinesAndReportsFailure) {
    TempDir t;
    OnlineState s;
    // Written as it is, the newline would start a fourth line that reads back as a setting of its
    // own. The writer turns it into a space.
    std::strcpy(s.lobby_server_url, "ws://host\nextra=1");
    std::strcpy(s.host_advertised_ip, "10.0.0.9");
    std::strcpy(s.host_port, "7001");
    // The temporary folder starts out empty, so saving must create saves/netplay itself.
    ASSERT_TRUE(save_network_settings(&s, t.path));
    const std::string text = slurp(t.path / "saves" / "netplay" / "network settings");
    EXPECT_EQ(text, "lobby_url=ws://host extra=1\npreferred_ip=10.0.0.9\npreferred_port=7001\n");
    std::strcpy(s.host_lan_ip, "192.168.0.4");
    ASSERT_TRUE(save_network_settings(&s, t.path));
    EXPECT_EQ(slurp(t.path / "saves" / "netplay" / "network settings"),
              "lobby_url=ws://host extra=1\npreferred_ip=192.168.0.4\npreferred_port=7001\n");
    for (auto& e : fs::directory_iterator(t.path / "saves" / "netplay"))
        EXPECT_EQ(e.path().filename(), "network settings") << "nothing left beside the file";
    const NetworkSettings back = read_network_settings(t.path);
    EXPECT_EQ(back.preferred_ip, "192.168.0.4");
    EXPECT_EQ(back.preferred_port, "7001");

    TempDir blocked;
    // A regular file named saves makes it impossible to create the folder below it, so the save
    // must fail and say so in the status.
    std::ofstream(blocked.path / "saves") << "a file where the folder goes";
    EXPECT_FALSE(save_network_settings(&s, blocked.path));
    EXPECT_EQ(std::string(s.lobby_status).rfind("Could not save the network settings: ", 0), 0u) << s.lobby_status;
}

// The value is held within the range and then moved down to the nearest minimum plus a whole
// number of steps. With 3..20 and step 5 the stops are 3, 8, 13 and 18, so 19 gives 18, and so
// does 20, because 23 would be past the maximum. A step of zero or less only holds the value
// within the range.
TEST(ModOptions, SnapClampAndParse) {
    struct Row {
        int64_t value, minimum, maximum, step, expect;
    } rows[] = {
        {19, 3, 20, 5, 18},
        {20, 3, 20, 5, 18},
        {3, 3, 20, 5, 3},
        {7, 3, 20, 5, 3},
        {8, 3, 20, 5, 8},
        {-50, 3, 20, 5, 3},
        {99, 3, 20, 5, 18},
        {10, 0, 100, 0, 10},
        {10, 0, 100, -4, 10},
        {INT64_MAX, INT64_MIN, INT64_MAX, 1, INT64_MAX},
        {INT64_MAX, INT64_MIN, INT64_MAX, 3, INT64_MAX},
        {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MAX, INT64_MAX - 1},
        {INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX, INT64_MIN},
        {0, INT64_MIN, INT64_MAX, INT64_MAX, -1},
        {INT64_MAX, INT64_MAX - 10, INT64_MAX, 4, INT64_MAX - 2},
        {-1, INT64_MIN, 0, 2, -2},
    };
    // In the INT64 rows the distance from the minimum can reach 2^64 - 1, which does not fit a
    // signed 64-bit integer. With a step of INT64_MAX two whole steps fit into that distance, 2^64
    // - 2, and so the result is INT64_MAX - 1. For the value 0 the distance is 2^63, which holds
    // one step and ends at -1.
    for (const Row& r : rows)
        EXPECT_EQ(snap_option(r.value, r.minimum, r.maximum, r.step), r.expect)
            << r.value << " in " << r.minimum << ".." << r.maximum << " step " << r.step;
    // The second argument is the fallback for text that is empty, has something after the digits,
    // or does not fit 64 bits. The smallest 64-bit number still fits and is read as it is.
    EXPECT_EQ(parse_option_integer("", 7), 7);
    EXPECT_EQ(parse_option_integer("12x", 7), 7);
    EXPECT_EQ(parse_option_integer("99999999999999999999", 7), 7);
    EXPECT_EQ(parse_option_integer("-9223372036854775808", 7), INT64_MIN);
    EXPECT_EQ(parse_option_integer("42", 7), 42);
    CorvaneLauncherCModOption o{};
    o.minimum = 3;
    o.maximum = 20;
    o.step = 5;
    // Committing typed text uses the same stops: 19 becomes 18, returned as text.
    EXPECT_EQ(commit_option_integer(19, o), "18");
    EXPECT_EQ(option_scale_decimals(10), 1);
    // A scale of 20 needs two decimals because one unit is 0.05, while a scale of 10 has units of
    // 0.1 and needs one.
    EXPECT_EQ(option_scale_decimals(20), 2);
    EXPECT_EQ(option_scale_decimals(100), 2);
    EXPECT_EQ(option_scale_decimals(1000), 3);
    // 0.25 times 10 is 2.5, which rounds away from zero to 3, and likewise to -3 on the negative
    // side.
    EXPECT_EQ(option_from_scaled(0.25, 10), 3);
    EXPECT_EQ(option_from_scaled(-0.25, 10), -3);
}

// A binding has exactly three slots. Missing ones are filled with "none" and those past the third
// are dropped. Joining leaves out "none" only at the end: "none,none,key:9" keeps its leading
// ones, since they hold the key in the third slot. An empty slot stays empty and is not turned
// into "none".
TEST(ModOptions, BindingSlots) {
    struct Row {
        const char* value;
        std::array<std::string, 3> slots;
        const char* joined;
    } rows[] = {
        {"key:4", {"key:4", "none", "none"}, "key:4"},
        {"key:4,mouse:1", {"key:4", "mouse:1", "none"}, "key:4,mouse:1"},
        {"none,none,key:9", {"none", "none", "key:9"}, "none,none,key:9"},
        {"a,b,c,d,e", {"a", "b", "c"}, "a,b,c"},
        {",key:5", {"", "key:5", "none"}, ",key:5"},
        {"", {"", "none", "none"}, ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(split_binding_slots(r.value), r.slots) << r.value;
        EXPECT_EQ(join_binding_slots(split_binding_slots(r.value)), r.joined) << r.value;
    }
    // This lookup knows code 4 alone and returns an empty name for the rest, in which case the
    // label falls back to the raw binding text, as for key:600.
    auto name = [](int code) -> const char* { return code == 4 ? "A" : ""; };
    EXPECT_EQ(binding_slot_label("none", name), "Add...");
    EXPECT_EQ(binding_slot_label("", name), "Add...");
    EXPECT_EQ(binding_slot_label("mouse:3", name), "Right mouse");
    EXPECT_EQ(binding_slot_label("mouse:6", name), "mouse:6");
    EXPECT_EQ(binding_slot_label("wheel:down", name), "Wheel down");
    EXPECT_EQ(binding_slot_label("key:4", name), "A");
    EXPECT_EQ(binding_slot_label("key:600", name), "key:600");
}

TEST(ModOrder, GroupThenNameThenIdsBytewise) {
    auto entry = [](int index, const char* group, const char* name, const char* package, const char* feature) {
        ModFeatureListEntry e{};
        e.index = index;
        std::strcpy(e.feature.group, group);
        std::strcpy(e.feature.feature_name, name);
        std::strcpy(e.feature.package_id, package);
        std::strcpy(e.feature.feature_id, feature);
        return e;
    };
    // Entries 1 and 5 are equal in all that is compared, so their order shows that equal entries
    // keep their places. The accented name is written as two literals because the c after \x89
    // would otherwise be read as part of the hex escape.
    std::vector<ModFeatureListEntry> list = {
        entry(0, "Camera", "Aim", "p", "f"),   entry(1, "", "Zoom", "p", "z"),       entry(2, "Camera", "aim", "p", "g"),
        entry(3, "Camera", "Zoom", "p", "h"),  entry(4, "Camera", "\xc3\x89" "cran", "p", "i"),
        entry(5, "", "Zoom", "p", "z"),        entry(6, "Camera", "Aim", "p", "e"),
    };
    sort_mod_entries(&list);
    std::vector<int> order;
    for (const auto& e : list) order.push_back(e.index);
    // The empty group comes first. In Camera, entry 6 precedes entry 0 because both are named Aim
    // and feature id e sorts before f. Bytes are compared as unsigned: "Zoom" precedes "aim", and
    // the name starting with 0xC3 is last.
    EXPECT_EQ(order, (std::vector<int>{1, 5, 6, 0, 3, 2, 4}));
}

namespace {
// A catalog with resources per feature.
struct Catalog {
    std::map<std::string, std::vector<CorvaneLauncherCModResource>> resources;  // "package/feature"
};
Catalog g_cat;
// A feature that is not in the catalog counts as having no resources.
int cat_count(void*, const char* p, const char* f) {
    auto it = g_cat.resources.find(std::string(p) + "/" + f);
    return it == g_cat.resources.end() ? 0 : int(it->second.size());
}
int cat_get(void*, const char* p, const char* f, int32_t i, CorvaneLauncherCModResource* out) {
    auto it = g_cat.resources.find(std::string(p) + "/" + f);
    // Refuses an unknown feature and an index outside its list, leaving *out untouched.
    if (it == g_cat.resources.end() || i < 0 || size_t(i) >= it->second.size()) return 0;
    *out = it->second[size_t(i)];
    return 1;
}
CorvaneLauncherCModResource resource(const char* id, const char* label, int required, int verified) {
    CorvaneLauncherCModResource r{};
    std::strcpy(r.resource_id, id);
    std::strcpy(r.label, label);
    r.required = required;
    r.verified = verified;
    return r;
}
std::vector<CorvaneLauncherCNetplayModPlanEntry> g_plan;
int plan_count_fn(void*) { return int(g_plan.size()); }
int plan_get(void*, int i, CorvaneLauncherCNetplayModPlanEntry* out) {
    if (i < 0 || size_t(i) >= g_plan.size()) return 0;
    *out = g_plan[size_t(i)];
    return 1;
}
CorvaneLauncherCNetplayModPlanEntry plan(const char* id, const char* name, int installed, const char* features) {
    CorvaneLauncherCNetplayModPlanEntry e{};
    std::strcpy(e.id, id);
    std::strcpy(e.name, name);
    e.installed = installed;
    std::strcpy(e.feature_ids, features);
    return e;
}
}  // namespace

TEST(ModFiles, LobbyMissingFilesAndLabels) {
    g_cat = {};
    g_cat.resources["pack/a"] = {resource("rom", "Other game ROM", 1, 0), resource("opt", "Optional pack", 0, 0)};
    // Here the same label has another resource id. The missing files are listed once per label, so
    // the entry found first, from pack/a, stands for both.
    g_cat.resources["pack/b"] = {resource("rom2", "Other game ROM", 1, 0), resource("ok", "Checked file", 1, 1)};
    g_cat.resources["pack/c"] = {resource("tex", "Textures", 1, 0)};
    // This feature is really in the catalog with a required file, so its absence from the results
    // shows that the id was refused, not that nothing was found.
    g_cat.resources["../evil/a"] = {resource("x", "Escaped", 1, 0)};
    CorvaneLauncherCModProvider provider{};
    provider.mod_feature_resource_count = cat_count;
    provider.mod_get_feature_resource = cat_get;
    CorvaneLauncherCHost h{};
    h.mod_provider = &provider;
    auto m = online_test::new_model(h);
    m->host.mod_provider = &provider;
    CorvaneLauncherCNetplayOps ops{};
    ops.mod_plan_count = plan_count_fn;
    ops.get_mod_plan_entry = plan_get;
    // The empty item between the commas in "a,,b" has to be skipped, with b still read. Feature c
    // is held back for now because its plan entry is not installed.
    g_plan = {plan("pack", "The Pack", 1, "a,,b"), plan("pack", "Not installed", 0, "c"), plan("../evil", "Evil", 1, "a"),
              plan("pack", "No features", 1, "")};
    auto files = collect_lobby_missing_mod_files(m.get(), &ops);
    ASSERT_EQ(files.size(), 1u) << "one entry per label; optional, verified, uninstalled and path-like ids skipped";
    EXPECT_EQ(files[0].owner, "The Pack");
    // The key joins package, feature and resource id of each listed file and ends each one with a
    // semicolon, so it changes when the set of files does.
    EXPECT_EQ(missing_mod_files_key(files), "pack/a/rom;");
    // The same feature c now comes from an installed entry, so its file is added after the first.
    g_plan.push_back(plan("pack", "More", 1, "c"));
    files = collect_lobby_missing_mod_files(m.get(), &ops);
    EXPECT_EQ(missing_mod_files_key(files), "pack/a/rom;pack/c/tex;");

    // This text also lists required files that are already verified, but not optional ones. A
    // repeated label appears once, empty items and those without a slash are skipped, a feature
    // without resources is shown by its id, zz, and the path-like package is dropped.
    EXPECT_EQ(mod_resource_list_text(m.get(), "pack/a;pack/b;;pack/c;nokey;pack/zz;../evil/a"),
              "Other game ROM, Checked file, Textures, zz");
    // Empty patterns are dropped, but the space before "*.sav" is kept.
    EXPECT_EQ(split_file_patterns("*.gba,,*.bin, *.sav,"), (std::vector<std::string>{"*.gba", "*.bin", " *.sav"}));
}

TEST(ModFiles, FolderCheck) {
    TempDir t;
    std::string url, error;
    EXPECT_FALSE(validate_folder_path("", &url, &error));
    EXPECT_EQ(error, "No folder selected.");
    std::ofstream(t.path / "file.txt") << "x";
    // An existing file is not a folder and gets the page's own message, while a missing path gets
    // the system's.
    EXPECT_FALSE(validate_folder_path((t.path / "file.txt").c_str(), &url, &error));
    EXPECT_EQ(error, "The selected folder does not exist.");
    EXPECT_FALSE(validate_folder_path((t.path / "gone").c_str(), &url, &error));
    // Taken from the error code rather than spelled out, because the wording belongs to the
    // platform.
    EXPECT_EQ(error, std::make_error_code(std::errc::no_such_file_or_directory).message());
    // Both the space and the # need escaping in a URL: unescaped, the # would begin a fragment and
    // cut off the path.
    fs::create_directory(t.path / "my pack#1");
    ASSERT_TRUE(validate_folder_path((t.path / "my pack#1").c_str(), &url, &error)) << error;
    EXPECT_EQ(url, "file://" + t.path.string() + "/my%20pack%231");
    // The path is absolute and brings its own slash, which makes three after the scheme.
    EXPECT_EQ(url.rfind("file:///", 0), 0u);
}

// The scheme must be http or https in lower case, with a host after it. Spaces and control
// characters anywhere refuse the link, as do other schemes such as file and javascript.
TEST(Links, OnlyHttpAndHttpsOpen) {
    struct Row {
        const char* url;
        bool open;
    } rows[] = {{"https://example.org/mod", true}, {"http://example.org", true}, {"file:///etc/passwd", false},
                {"javascript:alert(1)", false},    {"https://", false},          {"https:///path", false},
                {"HTTPS://example.org", false},    {"https://a b", false},       {"https://x\n", false},
                {"ftp://example.org", false},      {"", false},                  {"steam://run/1", false}};
    for (const Row& r : rows) EXPECT_EQ(is_openable_url(r.url), r.open) << r.url;
    EXPECT_FALSE(is_openable_url(nullptr));
}

namespace {
std::vector<std::string> g_set;  // mod_set_feature_resource calls
// Logs the call and stores the path in the catalog before it answers, so a later walk sees what
// was chosen. A path containing "bad" is answered with 0, the catalog's refusal.
int cat_set(void*, const char* p, const char* f, const char* r, const char* path) {
    g_set.push_back(std::string(p) + "/" + f + "/" + r + "=" + path);
    for (auto& res : g_cat.resources[std::string(p) + "/" + f])
        if (!std::strcmp(res.resource_id, r)) std::snprintf(res.selected_path, sizeof res.selected_path, "%s", path);
    return std::strstr(path, "bad") ? 0 : 1;
}
const char* cat_error(void*) { return "That file is not the expected ROM."; }
}  // namespace

TEST(ModFiles, PromptWalksThroughMissingFilesInOrder) {
    g_cat = {};
    g_set.clear();
    g_cat.resources["pack/a"] = {resource("one", "First ROM", 1, 0), resource("opt", "Optional", 0, 0),
                                 resource("two", "Second ROM", 1, 0)};
    CorvaneLauncherCModProvider provider{};
    provider.mod_feature_resource_count = cat_count;
    provider.mod_get_feature_resource = cat_get;
    provider.mod_set_feature_resource = cat_set;
    provider.mod_last_error = cat_error;
    auto m = online_test::new_model();
    m->host.mod_provider = &provider;
    // The picker answers from a script, at once.
    std::vector<const char*> answers;
    std::vector<std::string> titles;
    ResourcePicker picker;
    // The answer is given before the picker returns, so the whole walk is over when
    // prompt_missing_mod_resources comes back. When the script has run out, it answers null, as a
    // cancelled picker does.
    picker.file = [&](const std::string& title, const std::vector<std::string>&, const std::string&,
                      std::function<void(const char*)> done) {
        titles.push_back(title);
        const char* a = answers.empty() ? nullptr : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        done(a);
    };
    char status[256] = {};
    // The first file is chosen and the second picker is cancelled. The optional file between them
    // is not asked for, and the status names the file that is still missing.
    answers = {"/roms/one.gba", nullptr};
    prompt_missing_mod_resources(m.get(), picker, {status, sizeof status}, "pack", "a", 0);
    EXPECT_EQ(titles, (std::vector<std::string>{"First ROM", "Second ROM"}));
    EXPECT_EQ(g_set, (std::vector<std::string>{"pack/a/one=/roms/one.gba"}));
    EXPECT_STREQ(status, "Second ROM not selected. Select it under Files before PLAY.");
    titles.clear();
    // The first resource is still unverified, as cat_set stores only its path. What keeps it from
    // being asked again is that a path has been selected.
    answers = {"/roms/bad.gba"};
    prompt_missing_mod_resources(m.get(), picker, {status, sizeof status}, "pack", "a", 0);
    EXPECT_EQ(titles, (std::vector<std::string>{"Second ROM"})) << "the chosen first file is not asked again";
    EXPECT_STREQ(status, "That file is not the expected ROM.") << "a refusal stops the walk with the catalog's text";
    prompt_missing_mod_resources(m.get(), picker, {status, sizeof status}, "../x", "a", 0);
    // The one title is left from the walk before, so no picker was opened for this package id.
    EXPECT_EQ(titles.size(), 1u) << "ids that are not plain names open nothing";
}

#include "pages/mods/mods_page.h"


namespace {
struct FeatureCatalog {
    std::vector<CorvaneLauncherCModFeature> features;
    // Calls are numbered from 0, so -1 refuses none.
    int refuse_at = -1;  // the call index that is refused
    int calls = 0;
    std::vector<std::string> log;
};
FeatureCatalog g_fc;
int fc_count(void*) { return int(g_fc.features.size()); }
int fc_get(void*, int32_t i, CorvaneLauncherCModFeature* out) {
    if (i < 0 || size_t(i) >= g_fc.features.size()) return 0;
    *out = g_fc.features[size_t(i)];
    return 1;
}
int fc_set(void*, const char* p, const char* f, bool on) {
    g_fc.log.push_back(std::string(p) + "/" + f + (on ? "=on" : "=off"));
    // The call is already in the log when it is refused, and the counter also runs on for the
    // calls that restore features. One value of refuse_at therefore fails a single call, and the
    // restoring ones after it succeed.
    if (g_fc.calls++ == g_fc.refuse_at) return 0;
    for (auto& x : g_fc.features)
        if (!std::strcmp(x.package_id, p) && !std::strcmp(x.feature_id, f)) x.enabled = on;
    return 1;
}
const char* fc_error(void*) { return "quill.core/base cannot be disabled while a save depends on it"; }
// Accepts a path that contains ".gbamod" and refuses others, for which the caller then asks
// mod_last_error.
int fc_install(void*, const char* path) { return std::strstr(path, ".gbamod") != nullptr; }
CorvaneLauncherCModFeature feature(const char* p, const char* f, const char* name, bool on, bool restricted = false) {
    CorvaneLauncherCModFeature x{};
    std::strcpy(x.package_id, p);
    std::strcpy(x.feature_id, f);
    std::strcpy(x.feature_name, name);
    x.enabled = on;
    x.restricted = restricted;
    return x;
}
}  // namespace

TEST(ModsPage, DisableAllIsAllOrNothing) {
    g_fc = {};
    g_fc.features = {feature("a", "one", "One", true), feature("b", "off", "Off", false), feature("c", "two", "Two", true),
                     feature("d", "locked", "Locked", true, true), feature("e", "three", "Three", true)};
    CorvaneLauncherCModProvider provider{};
    provider.mod_feature_count = fc_count;
    provider.mod_get_feature = fc_get;
    provider.mod_set_feature_enabled = fc_set;
    provider.mod_last_error = fc_error;
    provider.mod_install_package = fc_install;
    provider.restrict_developer_features = 1;  // restricted features are left alone
    auto m = online_test::new_model();
    m->host.mod_provider = &provider;
    char status[256] = {};
    // Calls 0 and 1 switch off a/one and c/two, and call 2, for e/three, is refused. The feature
    // that was already off gets no call, so it takes no number.
    g_fc.refuse_at = 2;  // the third enabled, unrestricted feature
    EXPECT_FALSE(mod_disable_all(m.get(), {status, sizeof status}));
    EXPECT_STREQ(status, "quill.core/base cannot be disabled while a save depends on it");
    EXPECT_EQ(g_fc.log, (std::vector<std::string>{"a/one=off", "c/two=off", "e/three=off", "c/two=on", "a/one=on"}))
        << "restored last first; the restricted feature is never touched";
    // After the failure the three features are on again, as they were before the call.
    EXPECT_TRUE(g_fc.features[0].enabled && g_fc.features[2].enabled && g_fc.features[4].enabled);
    g_fc.refuse_at = -1;
    g_fc.log.clear();
    EXPECT_TRUE(mod_disable_all(m.get(), {status, sizeof status}));
    EXPECT_STREQ(status, "All mod features disabled. Changes apply on PLAY.");
    // The restricted feature stays on, although the status speaks of all features.
    EXPECT_TRUE(g_fc.features[3].enabled);
    // A catalog that does not hide restricted features has them switched off like the others.
    provider.restrict_developer_features = 0;
    // The run before left only d/locked on, so with a/one switched on again two calls are
    // expected.
    g_fc.features[0].enabled = true;
    g_fc.log.clear();
    EXPECT_TRUE(mod_disable_all(m.get(), {status, sizeof status}));
    EXPECT_EQ(g_fc.log, (std::vector<std::string>{"a/one=off", "d/locked=off"}));
    provider.restrict_developer_features = 1;

    install_mod_package(m.get(), "/tmp/pack.gbamod", {status, sizeof status});
    EXPECT_STREQ(status, "Package installed. Changes apply when you press PLAY.");
    // The package is refused, and the status shows whatever text the catalog gives as its last
    // error.
    install_mod_package(m.get(), "/tmp/pack.zip", {status, sizeof status});
    EXPECT_STREQ(status, "quill.core/base cannot be disabled while a save depends on it");
    std::strcpy(status, "kept");
    install_mod_package(m.get(), nullptr, {status, sizeof status});
    EXPECT_STREQ(status, "kept") << "a cancelled picker does nothing";

    // Restricted features are hidden again here, and the third one is both restricted and off.
    g_fc.features = {feature("p", "z", "Zoom", true), feature("p", "a", "Aim", false), feature("p", "r", "Hidden", false, true)};
    std::strcpy(g_fc.features[1].group, "Camera");
    g_fc.features[1].stability = 1;
    // The selection is an index into the catalog, not a place in the list. 7 is cut to 2, the
    // hidden feature, and so moves to the first one listed, index 0.
    int32_t selected = 7;
    auto list = build_feature_list(m.get(), "", &selected);
    ASSERT_EQ(list.size(), 2u) << "a disabled restricted feature is not listed";
    EXPECT_STREQ(list[0].feature.feature_name, "Zoom") << "the empty group first";
    EXPECT_EQ(selected, 0) << "clamped to the last index, which is not available: the first listed";
    selected = 2;
    // The search text matches the feature with stability 1, though neither its name nor its group
    // contains the word. The old selection 2 is not in the list, so it moves to Aim, catalog index
    // 1.
    list = build_feature_list(m.get(), "experimental", &selected);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].feature.feature_name, "Aim");
    EXPECT_EQ(selected, 1);
}
