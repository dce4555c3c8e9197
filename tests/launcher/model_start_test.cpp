// The model's start-up steps that depend on host services: the lobby browser opened at start
// against a stub netplay table, and the toolchain probe and versions against stub callbacks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/launcher_model.h"
#include "model/settings_accessors.h"

namespace fs = std::filesystem;
using namespace vantor::launcher;

namespace {

// Gives a test a fresh folder under /tmp and makes it the launcher's program folder, so that what
// the model reads or writes beside the program stays out of the real one. Declare it first in a
// test: locals are destroyed in reverse order, so the folder then outlives the model.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the unique name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vantor_launcher_start_XXXXXX";
        path = ::mkdtemp(tmpl);
        launcher_set_program_folder_for_tests(path.c_str());
    }
    ~TempDir() { fs::remove_all(path); }
};

// ---- A stub netplay service ------------------------------------------------------------------
struct StubNet {
    int ready = 1;
    // The stub's defaults of 0 and 4 differ from the 1 and 6 the model holds when it is not asked,
    // so a case can tell an answer that was taken over from a value left alone.
    int availability = 0;
    int lobby_size = 4;
    // Each query appends its name here, which lets a test check the order of the calls and that a
    // query was skipped, not just the resulting values.
    std::vector<std::string> calls;
};
StubNet g_stub;
int g_entered = 0, g_left = 0, g_last_screen = -1;

int stub_ready(void*) {
    g_stub.calls.push_back("ready");
    return g_stub.ready;
}
int stub_availability(void*) {
    g_stub.calls.push_back("availability");
    return g_stub.availability;
}
int stub_lobby_size(void*) {
    g_stub.calls.push_back("size");
    return g_stub.lobby_size;
}
// Any non-zero entering value counts as an entry and zero as a leave. The screen number is stored
// both ways, so g_last_screen has to be read before the model leaves again.
void screen_callback(int entering, int screen) {
    (entering ? g_entered : g_left) += 1;
    g_last_screen = screen;
}

// A host whose netplay table is its own member. host.netplay_ops points at ops in this same
// object, so a copy would still use the original's table, and the object must stay alive while the
// model can call it.
struct NetHost {
    CorvaneLauncherCNetplayOps ops{};
    CorvaneLauncherCHost host{};
    NetHost() {
        ops.lobby_ready = &stub_ready;
        ops.lobby_availability = &stub_availability;
        ops.lobby_size = &stub_lobby_size;
        host.platform_name = "SUPER NINTENDO";
        host.netplay_enabled = 1;
        host.netplay_ops = &ops;
        host.netplay_open_lobby = 1;
        host.netplay_join_text = "join:room-42";
        // The host field has a generic function type, so the cast hides the signature from the
        // compiler. A change to the parameters of screen_callback has to be matched by hand with
        // the way the model calls it.
        host.netplay_screen_callback = reinterpret_cast<CorvaneAnyFn>(&screen_callback);
    }
};

// The stubs are globals shared by the tests and by the cases within one. This has to run before
// launcher_model_init, because the calls and counts of interest are made inside it.
void reset_stub() {
    g_stub = StubNet{};
    g_entered = g_left = 0;
    g_last_screen = -1;
}

// Each row starts a new model with one set of service answers. The online screen is expected to
// open in every row; readiness decides only whether the join text and the service's availability
// and size are taken over. A service that is not ready leaves 1 and 6 in place and is asked
// nothing more.
TEST(ModelStart, LobbyAtStartTakesOverTheReadyServicesDefaults) {
    TempDir t;
    struct Case {
        const char* name;
        int ready, availability, size;
        // These set the table's function pointers to null. Without lobby_ready the service counts
        // as not ready and no call is made; without the other two, a ready service still hands
        // over the join text.
        bool drop_ready, drop_queries;
        const char* join;
        int want_pending;
        // Null stands for the long join text cut to 95 characters, which cannot be written as a
        // short literal in the table.
        const char* want_text;
        // Answers are normalised: an availability of 7 is expected as 1, and a size of 1, being
        // below 2, gives 6, while a size of 3 is kept.
        int want_available, want_size;
        const char* want_calls;
    };
    // At 120 characters this is longer than the 95 the model keeps, so the row shows a cut instead
    // of an overrun.
    const std::string long_join(120, 'j');
    const Case cases[] = {
        {"ready", 1, 0, 4, false, false, "join:room-42", 1, "join:room-42", 0, 4, "ready,availability,size"},
        {"ready, size below 2", 1, 7, 1, false, false, "join:room-42", 1, "join:room-42", 1, 6, "ready,availability,size"},
        {"ready, no join text", 1, 1, 8, false, false, nullptr, 0, "", 1, 8, "ready,availability,size"},
        {"ready, long join text", 1, 1, 3, false, false, long_join.c_str(), 1, nullptr, 1, 3, "ready,availability,size"},
        {"ready, no further queries", 1, 0, 0, false, true, "join:room-42", 1, "join:room-42", 1, 6, "ready"},
        {"not ready", 0, 0, 9, false, false, "join:room-42", 0, "", 1, 6, "ready"},
        {"no ready query", 1, 0, 9, true, false, "join:room-42", 0, "", 1, 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_stub();
        g_stub.ready = c.ready, g_stub.availability = c.availability, g_stub.lobby_size = c.size;
        NetHost n;
        n.host.netplay_join_text = c.join;
        // The host holds the address of n.ops, so clearing a pointer after construction is still
        // seen by the model. NetHost is built anew for each case, so the change does not reach the
        // next row.
        if (c.drop_ready) n.ops.lobby_ready = nullptr;
        if (c.drop_queries) n.ops.lobby_availability = nullptr, n.ops.lobby_size = nullptr;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &n.host, nullptr);
        EXPECT_EQ(m->screen, 3);
        EXPECT_EQ(m->lobby_browser_flag, 1);
        EXPECT_EQ(m->netplay_screen_active, 1);
        EXPECT_EQ(g_entered, 1);
        EXPECT_EQ(g_last_screen, 3);
        EXPECT_EQ(m->lobby_pending, c.want_pending);
        EXPECT_STREQ(m->lobby_pending_text, c.want_text ? c.want_text : long_join.substr(0, 95).c_str());
        EXPECT_EQ(m->lobby_available, c.want_available);
        EXPECT_EQ(m->lobby_size, c.want_size);
        std::string calls;
        // Joins the names with commas and no leading one, so that no calls at all gives an empty
        // string, as the row without a ready query expects.
        for (const std::string& s : g_stub.calls) calls += (calls.empty() ? "" : ",") + s;
        EXPECT_EQ(calls, c.want_calls);
        // Already on the online screens: the callback is not told a second time.
        launcher_set_screen(m.get(), 3);
        EXPECT_EQ(g_entered, 1);
        // Screen 0 is outside the online screens, so the callback is told once about leaving and
        // the lobby flag is cleared.
        launcher_set_screen(m.get(), 0);
        EXPECT_EQ(g_left, 1);
        EXPECT_EQ(m->lobby_browser_flag, 0);
    }
}

// Both conditions are needed, so each row takes away just one. The model must then stay on screen
// 0 with its own lobby values, 6 and 1.
TEST(ModelStart, LobbyAtStartNeedsNetplayAndTheHostsRequest) {
    TempDir t;
    struct Case {
        const char* name;
        int enabled, open_lobby;
    } const cases[] = {{"netplay off", 0, 1}, {"no request", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_stub();
        NetHost n;
        n.host.netplay_enabled = c.enabled;
        n.host.netplay_open_lobby = c.open_lobby;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &n.host, nullptr);
        EXPECT_EQ(m->screen, 0);
        EXPECT_EQ(m->lobby_browser_flag, 0);
        EXPECT_EQ(m->netplay_screen_active, 0);
        EXPECT_EQ(g_entered, 0);
        EXPECT_EQ(m->lobby_pending, 0);
        EXPECT_STREQ(m->lobby_pending_text, "");
        EXPECT_EQ(m->lobby_size, 6);
        EXPECT_EQ(m->lobby_available, 1);
        // Even the readiness query must not run. The stub is fully wired here, so an empty list
        // shows that the start step was skipped and not merely answered with no.
        EXPECT_TRUE(g_stub.calls.empty());
    }
}

// ---- Stub toolchain callbacks ----------------------------------------------------------------
struct StubTools {
    int present = 1;
    int update = 0;
    int probes = 0;
    // Starts at -1 so that a probe made with flag 0 can be told from no probe at all.
    int probe_flag = -1;
    const char* installed = "clang 17.0.6";
    const char* available = "clang 18.1.8";
    // Makes the versions stub fill both buffers to their last byte with no terminator, the worst a
    // callback can do within its capacities.
    bool fill_to_brim = false;
};
StubTools g_tools;
// Held in a std::string because stub_missing returns a pointer into it. Assigning a new text can
// invalidate that pointer, so the text is set before the model starts.
std::string g_missing_text = "Install the build tools to continue.";

// Answers 0 for a null model, so a start that forgot to pass itself would show up as missing tools
// in the rows that expect them ready.
int stub_probe(LauncherModel* m, int32_t flag) {
    ++g_tools.probes;
    g_tools.probe_flag = flag;
    return m ? g_tools.present : 0;
}
// The texts go out through the buffers, and the return value says whether an update is offered. In
// the brim mode nothing ends the strings, so the model has to terminate them itself; 63 characters
// are expected to remain.
int stub_versions(char* installed, int32_t icap, char* available, int32_t acap) {
    if (g_tools.fill_to_brim) {
        std::memset(installed, 'i', size_t(icap));
        std::memset(available, 'a', size_t(acap));
    } else {
        std::snprintf(installed, size_t(icap), "%s", g_tools.installed);
        std::snprintf(available, size_t(acap), "%s", g_tools.available);
    }
    return g_tools.update;
}
const char* stub_missing() { return g_missing_text.c_str(); }

// A host with build tools, a toolchain step and all three callbacks, and no BIOS requirement. The
// casts drop the signatures, so the stubs must keep the parameter lists the model calls them with.
struct ToolHost {
    CorvaneLauncherCHost host{};
    ToolHost() {
        host.platform_name = "PLAYSTATION";
        host.needs_bios = 0;
        host.build_tools = 1;
        host.toolchain_step = 1;
        host.probe_toolchain = reinterpret_cast<CorvaneAnyFn>(&stub_probe);
        host.toolchain_versions = reinterpret_cast<CorvaneAnyFn>(&stub_versions);
        host.startup_status = reinterpret_cast<CorvaneAnyFn>(&stub_missing);
    }
};

// The probe decides first. If it fails, the versions stay empty, the offered update is not
// recorded and the host's missing text becomes the status. If it succeeds, the versions are read
// and the status stays empty. The wizard starts on page 1 when the tools are ready with no update
// offered, else on page 0.
TEST(ModelStart, ToolchainProbeVersionsAndTheWizardsFirstPage) {
    TempDir t;
    const std::string long_missing(300, 'm');
    struct Case {
        const char* name;
        int step, present, update;
        bool no_versions, brim;
        const char* missing;
        int want_ready, want_update;
        const char* want_installed;
        const char* want_available;
        const char* want_status;  // null: the long missing text cut to 255
        int want_page;
        int want_probes;
    };
    const Case cases[] = {
        {"ready, current", 1, 1, 0, false, false, "x", 1, 0, "clang 17.0.6", "clang 18.1.8", "", 1, 1},
        {"ready, update offered", 1, 1, 1, false, false, "x", 1, 1, "clang 17.0.6", "clang 18.1.8", "", 0, 1},
        {"ready, texts to the brim", 1, 1, 0, false, true, "x", 1, 0, nullptr, nullptr, "", 1, 1},
        {"ready, no versions callback", 1, 1, 0, true, false, "x", 1, 0, "", "", "", 1, 1},
        {"missing", 1, 0, 1, false, false, "Install the build tools to continue.", 0, 0, "", "", "Install the build tools to continue.", 0, 1},
        {"missing, long text", 1, 0, 0, false, false, long_missing.c_str(), 0, 0, "", "", nullptr, 0, 1},
        {"no toolchain step", 0, 0, 1, false, false, "x", 1, 0, "", "", "", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_tools = StubTools{};
        g_tools.present = c.present, g_tools.update = c.update, g_tools.fill_to_brim = c.brim;
        g_missing_text = c.missing;
        ToolHost th;
        th.host.toolchain_step = c.step;
        // Tools can be ready without a versions callback: both texts are then empty and no update
        // is offered, so the wizard still starts on page 1.
        if (c.no_versions) th.host.toolchain_versions = nullptr;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &th.host, nullptr);
        // An assertion that stops the test, since the page checked below says little if the wizard
        // did not open.
        ASSERT_EQ(m->setup_wizard_open, 1) << "no content selected: the wizard opens";
        EXPECT_EQ(g_tools.probes, c.want_probes);
        // Without a toolchain step no probe is made, and the flag would still hold its starting
        // -1.
        if (c.want_probes) {
            EXPECT_EQ(g_tools.probe_flag, 0);
        }
        EXPECT_EQ(m->toolchain_ready, c.want_ready);
        EXPECT_EQ(m->toolchain_update_available, c.want_update);
        EXPECT_STREQ(m->toolchain_installed_version, c.want_installed ? c.want_installed : std::string(63, 'i').c_str());
        EXPECT_STREQ(m->toolchain_available_version, c.want_available ? c.want_available : std::string(63, 'a').c_str());
        EXPECT_STREQ(m->job_status, c.want_status ? c.want_status : long_missing.substr(0, 255).c_str());
        EXPECT_EQ(m->setup_wizard_page, c.want_page);
        // Ready here means usable without a further choice. The row with an offered update has
        // toolchain_ready 1 but expects 0 from this call, because the update is still undecided.
        // Without a toolchain step the answer is 1.
        EXPECT_EQ(launcher_toolchain_ready(m.get()), c.want_ready && !c.want_update ? 1 : (c.step ? 0 : 1));
    }
}

// Declining is recorded in toolchain_keep_current, and that decision turns the readiness answer
// from 0 to 1 and moves the wizard from page 0 to page 1 without any download.
TEST(ModelStart, AnOfferedUpdateCanBeDeclinedAfterStart) {
    TempDir t;
    g_tools = StubTools{};
    g_tools.update = 1;
    ToolHost th;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &th.host, nullptr);
    ASSERT_EQ(m->setup_wizard_page, 0);
    EXPECT_EQ(launcher_toolchain_ready(m.get()), 0) << "an offered update needs a download or an archive";
    launcher_skip_toolchain_update(m.get());
    EXPECT_EQ(m->toolchain_keep_current, 1);
    EXPECT_EQ(m->setup_wizard_page, 1);
    EXPECT_EQ(launcher_toolchain_ready(m.get()), 1);
}

// With build tools off as well, the wizard stays closed. This differs from the row above that
// drops only the toolchain step, where the wizard still opens. The callbacks remain set, so zero
// probes shows they were not consulted.
TEST(ModelStart, WithoutBuildToolsTheToolchainCountsAsReadyAndIsNotAsked) {
    TempDir t;
    g_tools = StubTools{};
    ToolHost th;
    th.host.build_tools = 0;
    th.host.toolchain_step = 0;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &th.host, nullptr);
    EXPECT_EQ(g_tools.probes, 0);
    EXPECT_EQ(m->setup_wizard_open, 0);
    EXPECT_EQ(m->setup_wizard_page, 0);
    EXPECT_EQ(m->toolchain_ready, 1);
    EXPECT_STREQ(m->job_status, "");
    EXPECT_STREQ(m->toolchain_installed_version, "");
}

}  // namespace

namespace {

// A host that locks its content hands it over at start; later picks of another file are ignored
// and the same file may be identified again.
TEST(ModelStart, LockedContentIsSelectedAtStartAndKept) {
    TempDir t;
    const fs::path rom = t.path / "locked.gba";
    const fs::path other = t.path / "other.gba";
    // Both files have to exist and hold the same bytes. The second pick is then refused because of
    // the lock, and not because the file is missing or its content differs.
    for (const fs::path& p : {rom, other}) {
        FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("some content bytes", f);
        std::fclose(f);
    }
    CorvaneLauncherCHost h{};
    h.platform_name = "GAME BOY ADVANCE";
    h.content_locked = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, rom.c_str());
    EXPECT_EQ(m->rom_loaded, 1);
    EXPECT_STREQ(m->rom_path, rom.c_str());
    EXPECT_EQ(m->host.content_locked, 1);
    launcher_identify_rom(m.get(), other.c_str());
    EXPECT_STREQ(m->rom_path, rom.c_str());
    // A null path would otherwise be a way to drop the selection; with locked content the ROM must
    // stay loaded.
    launcher_identify_rom(m.get(), nullptr);
    EXPECT_EQ(m->rom_loaded, 1);
}

}  // namespace

namespace {

// The shortcut defaults are the host's when it gives them, else the codes saved at start; a reset
// goes back to them either way.
TEST(ModelStart, ShortcutDefaultsComeFromTheHostOrTheSavedCodes) {
    TempDir t;
    // Static, so the pointers given to the host stay valid throughout. Only the first two of the
    // 16 entries matter, as shortcut_count is 2; the rest are zero.
    static const int32_t keys[16] = {30, 31};
    static const int32_t pads[16] = {109, 111};
    auto opts = std::make_unique<LauncherOptions>();
    std::memset(opts.get(), 0, sizeof *opts);
    // A saved 0 counts as unset. Keys and pads have their zero in opposite places, so each list
    // covers both a kept code and a filled one.
    opts->shortcut_keys[0] = 0, opts->shortcut_keys[1] = 7;
    opts->shortcut_pads[0] = 5, opts->shortcut_pads[1] = 0;
    for (bool host_defaults : {true, false}) {
        SCOPED_TRACE(host_defaults ? "host defaults" : "saved codes");
        CorvaneLauncherCHost h{};
        h.platform_name = "GAME BOY ADVANCE";
        h.shortcut_count = 2;
        if (host_defaults) h.default_shortcut_keys = keys, h.default_shortcut_pads = pads;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), opts.get(), &h, nullptr);
        // At start a host default only fills a gap: saved keys 0 and 7 become 30 and 7, and saved
        // pads 5 and 0 become 5 and 111.
        const int32_t want_keys[2] = {host_defaults ? 30 : 0, 7};
        const int32_t want_pads[2] = {5, host_defaults ? 111 : 0};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(m->settings.shortcut_keys[i], want_keys[i]);
            EXPECT_EQ(m->settings.shortcut_pads[i], want_pads[i]);
        }
        // 99 and 98 occur in neither source, so a reset that left an entry alone would be noticed.
        m->settings.shortcut_keys[0] = m->settings.shortcut_keys[1] = 99;
        m->settings.shortcut_pads[0] = m->settings.shortcut_pads[1] = 98;
        launcher_reset_shortcuts(m.get());
        EXPECT_EQ(m->settings.shortcut_keys[0], host_defaults ? 30 : 0);
        // A reset is stronger than the start: it takes the host's 31 even though 7 was saved and
        // in use. Without host defaults it returns to the saved 7.
        EXPECT_EQ(m->settings.shortcut_keys[1], host_defaults ? 31 : 7);
        EXPECT_EQ(m->settings.shortcut_pads[0], host_defaults ? 109 : 5);
        EXPECT_EQ(m->settings.shortcut_pads[1], host_defaults ? 111 : 0);
    }
}

}  // namespace

namespace {

// The fast-forward range: the minimum is 2 when the host gives none or less than 1, the maximum
// at least the minimum; the saved multiplier is clamped into it, below 1 it takes the minimum.
TEST(ModelStart, FastForwardRangeAndMultiplier) {
    TempDir t;
    struct Case {
        int min, max, saved, want_min, want_max, want;
    } const cases[] = {
        {0, 0, 4, 2, 2, 2}, {0, 1, 0, 2, 2, 2}, {2, 10, 4, 2, 10, 4}, {2, 10, 40, 2, 10, 10},
        {3, 8, -1, 3, 8, 3}, {-5, 6, 1, 2, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " saved " << c.saved);
        auto opts = std::make_unique<LauncherOptions>();
        std::memset(opts.get(), 0, sizeof *opts);
        opts->fast_forward_multiplier = c.saved;
        CorvaneLauncherCHost h{};
        h.platform_name = "GAME BOY ADVANCE";
        h.fast_forward_min = c.min, h.fast_forward_max = c.max;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), opts.get(), &h, nullptr);
        EXPECT_EQ(m->fast_forward_min, c.want_min);
        EXPECT_EQ(m->fast_forward_max, c.want_max);
        EXPECT_EQ(m->settings.fast_forward_multiplier, c.want);
    }
}

}  // namespace
