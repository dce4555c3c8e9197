/*
 * Exercises mod packages from installation in a scratch folder, through opening the catalog and
 * resolving which enabled feature holds which plugin, to the launch check and the applying of
 * plugins. The Catalog fixture builds the folders and a test ROM; the helpers above it build
 * manifest text and register small plugins that leave traces in globals. A run follows one order:
 * open scans packages and loads the saved state, the launch check publishes a selection, and
 * mod_apply_features calls the selected plugins. The plugin registry, the reset hooks, the mod
 * requests and mod_catalog() are global and outlive a test, so tests reset or reopen what they
 * depend on.
 */
#include <cstring>

#include "gba/ppu/ppu_overrides.h"
#if defined(VANTOR_MODS_HAS_HOST_SOUND)
#include "host/audio/host_sound.h"
#endif
#include "mods/catalog_open.h"
#include "mods/manifest.h"
#include "mods/mod_provider.h"
#include "mods/mod_state_file.h"
#include "mods/package_tree.h"
#include "mods/resolution.h"
#include "mods_fixture.h"

namespace {

// Counts runs of reset_hook, not of plugins; g_order records the plugin calls. Both are cleared by
// a test just before it applies features.
int g_applied = 0;
std::vector<std::string> g_order;
int apply_a() {
    g_order.push_back("a.sound");
    return 1;
}
int apply_b() {
    g_order.push_back("b.view");
    return 1;
}
int32_t silent(void*, int16_t*, uint32_t) { return 0; }
// Keeps the handle obtained inside apply_throw, since the exception leaves no return value to look
// at. Non-zero means the attachment was accepted while the plugins were being applied.
uint64_t g_stream_in_apply = 0;
int apply_throw() {
#if defined(VANTOR_MODS_HAS_HOST_SOUND)
    g_stream_in_apply = host_sound_attach_stream(silent, nullptr);  // allowed only inside the scope
#endif
    throw std::runtime_error("plugin failed");
}
// A second function with its own address, so the registry test can tell a repeated registration
// from a competing one.
int apply_other() { return 2; }
void reset_hook() { ++g_applied; }

// Registers during static initialization, so the ids are known before a test body runs. The id
// missing.plugin is left out on purpose: the resolution test needs one that the executable does
// not provide.
[[maybe_unused]] const bool registered = [] {
    gba_mod_register_plugin("a.sound", apply_a);
    gba_mod_register_plugin("b.view", apply_b);
    gba_mod_register_plugin("x.throws", apply_throw);
    return true;
}();

// Each piece ends in a newline and names its feature by id, so manifests can be put together by
// plain concatenation.
std::string feature(const std::string& id, bool on = false, const std::string& extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n" + extra;
}
std::string plugin(const std::string& f, const std::string& id) {
    return "[[plugin]]\nfeature = \"" + f + "\"\nid = \"" + id + "\"\n";
}

// Members are initialized in declaration order, and mods and rom are built from dir.root, so dir
// must stay first.
struct Catalog : ::testing::Test {
    ScratchDir dir;
    fs::path mods = dir.root / "mods";
    fs::path rom = dir.root / "game.gba";
    void SetUp() override {
        write_text(rom, kTestRom);
        fs::create_directories(mods);
    }
    // Reports the error text itself and also returns the result, so that a caller can wrap it in
    // ASSERT_TRUE and stop before using a catalog that did not open.
    bool open() {
        std::string error;
        const bool ok = mod_catalog_open(mods, kTestGame, kTestRomSha1, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Flattens each issue to "package/feature resource [other package/other feature] message", in
    // the order of the resolution. An issue with no other party shows as [/], so one vector
    // comparison covers content and order together.
    std::vector<std::string> issues() {
        std::vector<std::string> out;
        for (const auto& i : mod_catalog().resolution.issues)
            out.push_back(i.package_id + "/" + i.feature_id + " " + i.resource + " [" + i.involved_package_id + "/" +
                          i.involved_feature_id + "] " + i.message);
        return out;
    }
};

// Ids hold at most 96 characters: 96 pass, 97 fail. A dot may be doubled inside an id but may not
// start or end it; capitals, spaces, slashes and non-ASCII bytes are refused.
TEST(ModIds, Rule) {
    for (const char* ok : {"a", "a..b", "quillmoor.adaptive-view", "x_1"}) EXPECT_TRUE(mod_valid_id(ok)) << ok;
    EXPECT_TRUE(mod_valid_id(std::string(96, 'a')));
    EXPECT_FALSE(mod_valid_id(std::string(97, 'a')));
    for (const char* bad : {"", ".a", "a.", "A", "a b", "a/b", "\xc3\xa9"}) EXPECT_FALSE(mod_valid_id(bad)) << bad;
}

// Registering the same id with the same function again succeeds, while another function under that
// id is refused and the first one stays.
TEST(ModRegistry, PluginsHooksAndRequests) {
    EXPECT_EQ(gba_mod_register_plugin("t.f", apply_other), 1);
    EXPECT_EQ(gba_mod_register_plugin("t.f", apply_other), 1);
    EXPECT_EQ(gba_mod_register_plugin("t.f", apply_a), 0);
    EXPECT_EQ(mod_trusted_plugins().at("t.f"), apply_other);
    EXPECT_EQ(gba_mod_register_plugin("Bad", apply_a), 0);
    EXPECT_EQ(gba_mod_register_plugin(nullptr, apply_a), 0);
    EXPECT_EQ(gba_mod_register_reset_hook(nullptr), 0);
    // Hooks are compared with a starting count because the list is global. Two registrations add
    // one entry, since a repeated hook is kept once; this needs reset_hook not to have been
    // registered earlier in the process.
    const size_t n = mod_reset_hooks().size();
    EXPECT_EQ(gba_mod_register_reset_hook(reset_hook), 1);
    EXPECT_EQ(gba_mod_register_reset_hook(reset_hook), 1);
    EXPECT_EQ(mod_reset_hooks().size(), n + 1);

    // Pairs each request's setter with its getter and lists values with their expected acceptance.
    // The order matters, because a refused value is checked against what the previous one left
    // behind.
    struct Setter {
        int (*set)(uint32_t);
        int (*get)();
        std::vector<std::pair<uint32_t, bool>> values;
    } setters[] = {
        {gba_mod_set_view_width, gba_mod_view_width, {{0, true}, {240, true}, {65535, true}, {239, false}, {65536, false}}},
        {gba_mod_set_internal_resolution, gba_mod_internal_resolution, {{128, true}, {129, false}, {0, true}}},
        {gba_mod_set_record_gameplay, gba_mod_record_gameplay, {{0, true}, {1, true}, {uint32_t(-1), false}, {2, false}}},
    };
    // A refused value must leave the request alone: after 65535 is accepted as view width, 239 and
    // 65536 both return 0 and the getter still reads 65535.
    for (auto& s : setters) {
        for (auto [v, ok] : s.values) {
            const int before = s.get();
            EXPECT_EQ(s.set(v), ok ? 1 : 0) << v;
            EXPECT_EQ(s.get(), ok ? int(v) : before) << v;
        }
    }
    // Takes a flag rather than a number: 7 is accepted and reads back as 1.
    EXPECT_EQ(gba_mod_set_adaptive_view(7), 1);
    EXPECT_EQ(gba_mod_adaptive_view(), 1);
}

// The same descriptor is changed step by step, so each expectation rests on the fields set before
// it. Moving a line changes what the later ones test.
TEST(ModOverrides, DescriptorChecksAndClaims) {
    gba::ObjProjection p{};
    p.kind = 9;
    EXPECT_TRUE(mod_obj_projection_acceptable(p));
    p.flags = 32;
    EXPECT_FALSE(mod_obj_projection_acceptable(p));
    p.flags = 4;
    EXPECT_FALSE(mod_obj_projection_acceptable(p));  // ranges on, no sprites
    p.tile_count = 1024;
    EXPECT_TRUE(mod_obj_projection_acceptable(p));
    p.scale = 127;
    EXPECT_FALSE(mod_obj_projection_acceptable(p));
    // Puts back an accepted scale first, so that the next refusal can only come from the capture
    // fields: capture is on with no layers and no sizes.
    p.scale = 256;
    p.capture_enabled = 1;
    EXPECT_FALSE(mod_obj_projection_acceptable(p));
    p.capture_layers = 1;
    p.capture_tile_width = p.capture_tile_height = 64;
    p.capture_screen_width = 240;
    p.capture_screen_height = 160;
    EXPECT_TRUE(mod_obj_projection_acceptable(p));
    // The capture already fills the 240 pixel width, so a start at 1 would end at 241, beyond the
    // screen.
    p.capture_screen_x = 1;
    EXPECT_FALSE(mod_obj_projection_acceptable(p));

    // Rows are 4 entries apart and hold the alphas 16, 16, 17, 0. Width 2 covers only the 16s,
    // which are accepted; width 3 brings in the 17 at column 2 and the layer is refused.
    uint16_t px[4 * 3] = {};
    uint8_t alpha[4 * 3] = {16, 16, 17, 0, 16, 16, 17, 0, 16, 16, 17, 0};
    gba::LayerOverride o{1, px, alpha, 0, 0, 2, 3, 4, 0, 0};
    EXPECT_TRUE(mod_layer_override_acceptable(o));  // the 17s lie beyond the width
    o.width = 3;
    EXPECT_FALSE(mod_layer_override_acceptable(o));

    // Starts from a catalog without claims. A PPU hook is accepted only from a plugin id that has
    // a claim in the launch selection, so being registered is not enough: b.view is registered but
    // still refused below.
    mod_catalog() = ModCatalog{};
    // The override hands back this very pointer, not a copy, so the pixels must outlive the hook;
    // static storage ensures that.
    static uint16_t screen[240 * 160];
    EXPECT_EQ(gba_mod_set_ppu_hook_a("a.sound", screen), 0);
    EXPECT_EQ(ppu_screen_image_override(), nullptr);
    mod_catalog().launch.claims.push_back({"a.sound", "p", "f", apply_a});
    EXPECT_EQ(gba_mod_set_ppu_hook_a("a.sound", screen), 1);
    EXPECT_EQ(ppu_screen_image_override(), screen);
    gba_mod_clear_ppu_hook_a();
    EXPECT_EQ(ppu_screen_image_override(), nullptr);
    gba::ObjProjection good{};
    good.kind = 9;
    EXPECT_EQ(gba_mod_set_ppu_hook_b("b.view", &good), 0);
    EXPECT_EQ(gba_mod_set_ppu_hook_b("a.sound", &good), 1);
    gba_mod_clear_ppu_hook_b();
}

// The digest must be exactly 40 lowercase hex digits: one short, one long and all capitals are
// each refused. The reason goes to the error argument, while last_error stays empty and the
// catalog inactive.
TEST_F(Catalog, OpeningChecksTheIdentityAndCreatesTheFolders) {
    std::string error;
    for (const auto& [game, sha] : std::vector<std::pair<std::string, std::string>>{
             {"", kTestRomSha1}, {kTestGame, kTestRomSha1.substr(1)}, {kTestGame, kTestRomSha1 + "0"},
             {kTestGame, std::string(40, 'A')}}) {
        EXPECT_FALSE(mod_catalog_open(mods, game, sha, &error));
        EXPECT_EQ(error, "invalid GBA mod target identity");
        EXPECT_TRUE(mod_catalog().last_error.empty());
        EXPECT_FALSE(mod_catalog().active);
    }
    ASSERT_TRUE(mod_catalog_open(dir.root / "new" / "mods", kTestGame, kTestRomSha1, &error));
    EXPECT_TRUE(fs::is_directory(dir.root / "new" / "mods" / "packages"));
    // A folder in the place of the state file makes it unreadable, which fails the opening instead
    // of counting as an absent state.
    fs::create_directories(mods / "state.toml");
    EXPECT_FALSE(mod_catalog_open(mods, kTestGame, kTestRomSha1, &error));
    EXPECT_EQ(error, "cannot read mod state");
}

// Packages are taken in byte order of their ids, so a-pack comes before a.pack ('-' sorts below
// '.') and wins b.view. Each later claimant is reported against the holder, once from either side.
// A feature that is off, or made for another ROM, takes no claim and so causes no conflict.
TEST_F(Catalog, ResolutionClaimsConflictsAndTieBreaks) {
    install_dir(mods, "a-pack", "1", feature("f", true) + plugin("f", "b.view") + plugin("f", "missing.plugin") + plugin("f", "a.sound"));
    install_dir(mods, "a.pack", "1", feature("g", true) + plugin("g", "b.view"));
    install_dir(mods, "z.pack", "1", feature("h", true) + plugin("h", "b.view") + feature("twice", true) + plugin("twice", "x.throws") + plugin("twice", "x.throws"));
    install_dir(mods, "off.pack", "1", feature("o", false) + plugin("o", "b.view"));
    install_dir(mods, "other.game", "1", feature("t", true) + plugin("t", "a.sound") + plugin("t", "b.view"), std::string(40, 'b'));
    ASSERT_TRUE(open());
    const std::string conflict = "Two enabled features claim the same trusted plugin.";
    EXPECT_EQ(issues(), (std::vector<std::string>{
                            "a-pack/f plugin:missing.plugin [/] The executable does not provide this trusted plugin.",
                            "a.pack/g plugin:b.view [a-pack/f] " + conflict,
                            "a-pack/f plugin:b.view [a.pack/g] " + conflict,
                            "other.game/t target:quillmoor-us [/] This feature does not support the selected stock ROM.",
                            "z.pack/h plugin:b.view [a-pack/f] " + conflict,
                            "a-pack/f plugin:b.view [z.pack/h] " + conflict,
                            "z.pack/twice plugin:x.throws [z.pack/twice] " + conflict,
                            "z.pack/twice plugin:x.throws [z.pack/twice] " + conflict,
                        }));
    // Claims come out ordered by plugin id: a-pack lists b.view before a.sound, yet a.sound is
    // first here. A plugin claimed twice by one feature is held once.
    std::vector<std::string> claims;
    for (const auto& c : mod_catalog().resolution.claims) claims.push_back(c.plugin_id + "@" + c.package_id);
    EXPECT_EQ(claims, (std::vector<std::string>{"a.sound@a-pack", "b.view@a-pack", "x.throws@z.pack"}));
    EXPECT_FALSE(mod_catalog().resolution.ok);
    // Every feature of every active package got a state, unchosen.
    EXPECT_FALSE(mod_catalog().states["off.pack"].features["o"].enabled_set);
    EXPECT_EQ(mod_catalog().states["off.pack"].version, "1");
    std::string error;
    // The message quotes the first issue and counts the others: eight issues give "(+7 more)".
    EXPECT_FALSE(mod_check_launch(rom.string(), &error));
    EXPECT_EQ(error, "Resolve the highlighted mod conflicts before Play. a-pack/f: The executable does not provide "
                     "this trusted plugin. (+7 more)");
}

// Follows one selection through refusal, file picking, saving, reopening, failed saving, applying
// and clearing. Each stage starts from the state file and catalog left by the one before, so the
// stages cannot be reordered.
TEST_F(Catalog, ValidationPublishesTheLaunchSelectionAndAppliesIt) {
    const std::string asset_data = "ASSETDATA";
    write_text(dir.root / "asset.bin", asset_data);
    install_dir(mods, "b.pkg", "1",
                feature("view", true) + plugin("view", "b.view") + feature("cheat", false) + feature("unused") +
                    "[[option]]\nfeature = \"view\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"x\"\n"
                    "[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n[[option.choice]]\nvalue = \"y\"\nlabel = \"Y\"\n"
                    "[[option]]\nfeature = \"unused\"\nid = \"n\"\nlabel = \"N\"\n"
                    "[[cheat]]\nfeature = \"cheat\"\nformat = \"codebreaker\"\ncodes = [\"82000000 0002\"]\n"
                    "[[asset]]\nfeature = \"view\"\nid = \"art\"\nname = \"Art\"\nsha1 = \"" + sha1_of(asset_data) +
                    "\"\nsize = 9\nextensions = [\"bin\"]\npurpose = \"Needed for the view.\"\n");
    install_dir(mods, "a.pkg", "1", feature("cheat", false) + feature("sound", true) + plugin("sound", "a.sound") +
                                        "[[cheat]]\nfeature = \"cheat\"\nformat = \"codebreaker\"\ncodes = [\"82000000 0001\"]\n");
    ASSERT_TRUE(open());
    std::string error;
    // Run mode: the asset has no file yet.
    EXPECT_FALSE(mod_check_launch(rom.string(), &error));
    EXPECT_EQ(error, "Required asset 'Art' was not accepted: Art: no file selected.");
    EXPECT_EQ(issues(), (std::vector<std::string>{
                            "b.pkg/view asset:art [/] Required asset 'Art' has not been selected. Needed for the view."}));
    // A refused launch writes nothing, so the state file appears only after the first accepted
    // one.
    EXPECT_FALSE(fs::exists(mods / "state.toml"));
    // A ROM of another digest is refused before anything else.
    write_text(dir.root / "other.gba", "other");
    EXPECT_FALSE(mod_check_launch((dir.root / "other.gba").string(), &error));
    EXPECT_EQ(error, "The selected ROM does not match this mod catalog target.");
    EXPECT_TRUE(mod_catalog().cheats.empty());

    // Launcher mode: the scripted dialog picks the file.
    int picks = 0;
    vantor::ImageDialogs dialogs;
    // The lambda holds picks and the fixture by reference, so these dialogs are usable only while
    // this test runs. The counter shows that the user is asked exactly once.
    dialogs.pick_file = [&](const vantor::ImageRequest& req, std::string& chosen) {
        ++picks;
        EXPECT_EQ(req.picker_title, "Select Art");
        chosen = (dir.root / "asset.bin").string();
        return true;
    };
    dialogs.message_box = [](const std::string&, const std::string&, bool) {};
    mod_set_image_dialogs(dialogs);
    const CorvaneLauncherCModProvider* p = gba_mod_catalog();
    // Both cheats are off in their manifests and have to be switched on here to reach the
    // selection.
    ASSERT_EQ(p->mod_set_feature_enabled(nullptr, "a.pkg", "cheat", 1), 1);
    ASSERT_EQ(p->mod_set_feature_enabled(nullptr, "b.pkg", "cheat", 1), 1);
    ASSERT_EQ(p->mod_prepare_for_play(nullptr, rom.c_str()), 1) << p->mod_last_error(nullptr);
    EXPECT_EQ(picks, 1);
    EXPECT_NE(read_text(mods / "state.toml").find("path = \"" + (dir.root / "asset.bin").string() + "\""), std::string::npos);
    // Cheats follow package order, not installation order: b.pkg was installed first but is listed
    // second.
    EXPECT_EQ(gba_mod_active_cheat_names(), (std::vector<std::string>{"a.pkg/cheat", "b.pkg/cheat"}));
    // An option nobody has set reads as its manifest default, but only when its feature is
    // enabled; the option of the disabled feature gives null.
    ASSERT_NE(gba_mod_plugin_option("b.pkg", "view", "mode"), nullptr);
    EXPECT_STREQ(gba_mod_plugin_option("b.pkg", "view", "mode"), "x");
    EXPECT_EQ(gba_mod_plugin_option("b.pkg", "unused", "n"), nullptr);
    EXPECT_STREQ(gba_mod_lookup_text("b.pkg", "art"), (dir.root / "asset.bin").c_str());

    // The run driver's second opening: the saved state survives, the selection does not.
    ASSERT_TRUE(open());
    // Opening drops the published selection, so a launch check must follow each opening before
    // cheats, options or plugins are available again.
    EXPECT_EQ(gba_mod_active_cheat_count(), 0u);
    const auto stamp = fs::last_write_time(mods / "state.toml");
    ASSERT_TRUE(mod_check_launch(rom.string(), &error)) << error;
    EXPECT_EQ(fs::last_write_time(mods / "state.toml"), stamp);  // nothing changed: not rewritten
    EXPECT_EQ(gba_mod_active_cheat_count(), 2u);
    // A read-only mods folder does not stop a launch.
    ASSERT_TRUE(open());
    fs::permissions(mods, fs::perms::owner_read | fs::perms::owner_exec);
    mod_catalog().states["b.pkg"].features["view"].values["mode"] = "y";
    // The result is held in ok so that write access is restored at once; the steps below create
    // and write entries in this folder.
    const bool ok = mod_check_launch(rom.string(), &error);
    fs::permissions(mods, fs::perms::owner_all);
    EXPECT_TRUE(ok) << error;
    EXPECT_STREQ(gba_mod_plugin_option("b.pkg", "view", "mode"), "y");
    // A state that cannot be written (its temporary name is taken by a folder) costs a warning,
    // not the launch; the saved file keeps its content.
    const std::string saved = read_text(mods / "state.toml");
    // The inner folder x keeps the blocking folder from being empty, so a plain remove cannot
    // clear it out of the way. Changing the mode below gives the launch check something to save,
    // since an unchanged state is not rewritten.
    fs::create_directories(mods / ("state.toml." + std::to_string(getpid()) + ".tmp") / "x");
    ASSERT_TRUE(open());
    mod_catalog().states["b.pkg"].features["view"].values["mode"] = "x";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(mod_check_launch(rom.string(), &error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vantor:mods] warning: mod state not saved: cannot write mod state\n");
    EXPECT_EQ(read_text(mods / "state.toml"), saved);
    fs::remove_all(mods / ("state.toml." + std::to_string(getpid()) + ".tmp"));

    g_order.clear();
    g_applied = 0;
    gba_mod_register_reset_hook(reset_hook);
    gba_mod_set_view_width(300);
    // Applying clears earlier requests and runs the reset hooks, then calls the plugins in claim
    // order. The width of 300 asked for above is gone afterwards because neither plugin asks for
    // one.
    mod_apply_features();
    EXPECT_EQ(g_order, (std::vector<std::string>{"a.sound", "b.view"}));
    EXPECT_EQ(g_applied, 1);
    EXPECT_EQ(gba_mod_view_width(), 0);  // the requests start from a clean slate
    EXPECT_EQ(gba_mod_record_gameplay(), -1);

    // Clearing empties the whole selection at once: cheats, claims and plugin options.
    ASSERT_EQ(mod_catalog_clear_active(), 1);
    EXPECT_EQ(gba_mod_active_cheat_count(), 0u);
    EXPECT_TRUE(mod_catalog().launch.claims.empty());
    EXPECT_EQ(gba_mod_plugin_option("b.pkg", "view", "mode"), nullptr);
}

// With an inactive catalog, validation succeeds and applying returns early: no hook runs and the
// requested width of 400 is kept.
TEST_F(Catalog, ThrowingPluginStillClosesItsScopeAndInactiveCatalogDoesNothing) {
    install_dir(mods, "t.pkg", "1", feature("t", true) + plugin("t", "x.throws"));
    mod_catalog() = ModCatalog{};
    g_applied = 0;
    gba_mod_register_reset_hook(reset_hook);
    gba_mod_set_view_width(400);
    mod_apply_features();  // not active
    EXPECT_EQ(g_applied, 0);
    EXPECT_EQ(gba_mod_view_width(), 400);
    std::string error;
    EXPECT_TRUE(mod_validate_selection("", ModValidateMode::run, &error));
    ASSERT_TRUE(open());
    // An empty ROM path is accepted here, so the launch check can be used without a ROM file.
    ASSERT_TRUE(mod_check_launch("", &error)) << error;
    EXPECT_THROW(mod_apply_features(), std::runtime_error);
#if defined(VANTOR_MODS_HAS_HOST_SOUND)
    // The two results belong together: the stream was accepted while the plugin ran, and the same
    // call is refused after the exception.
    EXPECT_NE(g_stream_in_apply, 0u);
    EXPECT_EQ(host_sound_attach_stream(silent, nullptr), 0u);  // the scope closed despite the throw
#endif
}

// The old setting is read from config.ini beside the mods folder, and only from its [Diagnostics]
// section: the 0 under [Video] is ignored and the spaces around the key and value are dropped.
// Opening then stores the feature as enabled in state.toml.
TEST_F(Catalog, RecordGameplayFollowsTheDiagnosticsPackage) {
    install_dir(mods, kDiagnosticsPackageId, "1", feature(kRecordGameplayFeatureId, false));
    write_text(dir.root / "config.ini", "[Video]\nreplay_capture = 0\n[Diagnostics]\n replay_capture = 1 \n");
    ASSERT_TRUE(open());
    EXPECT_NE(read_text(mods / "state.toml").find("enabled = true"), std::string::npos);
    EXPECT_EQ(mod_read_record_gameplay(mods), 1);
    write_text(dir.root / "config.ini", "[Diagnostics]\nreplay_capture = 0\n");
    ASSERT_TRUE(open());
    EXPECT_EQ(mod_read_record_gameplay(mods), 1);  // carried over once only
    std::string error;
    ASSERT_TRUE(mod_check_launch("", &error)) << error;
    mod_apply_features();
    EXPECT_EQ(gba_mod_record_gameplay(), 1);
    // Without a stored choice the reading is -1, which keeps "not set" apart from off (0) and on
    // (1).
    EXPECT_EQ(mod_read_record_gameplay(dir.root / "nowhere"), -1);
}

// With no version chosen, the highest in byte order is active: "1.9" beats "1.10" because '9' is
// greater than '1' in the third character.
TEST_F(Catalog, VersionsRemovalAndSelection) {
    install_dir(mods, "v.pkg", "1.9", feature("f"));
    install_dir(mods, "v.pkg", "1.10", feature("f", true));
    ASSERT_TRUE(open());
    EXPECT_EQ(mod_active_package(mod_catalog(), "v.pkg")->version, "1.9");  // byte order
    ASSERT_EQ(mod_select_package_version(nullptr, "v.pkg", "1.10"), 1);
    EXPECT_EQ(mod_active_package(mod_catalog(), "v.pkg")->version, "1.10");
    EXPECT_EQ(mod_select_package_version(nullptr, "v.pkg", "3"), 0);
    EXPECT_EQ(mod_catalog().last_error, "Unknown package version.");
    // Only version 1.10 has its feature on by default, and a default counts as enabled, so removal
    // waits until the feature is switched off explicitly.
    EXPECT_EQ(mod_remove_package(nullptr, "v.pkg", "1.10"), 0);  // on by its manifest default
    EXPECT_EQ(mod_catalog().last_error, "Disable this package's features before removing it.");
    // The digest of the whole scratch tree is compared after the refusals, which shows that ids
    // and versions containing ".." did not touch the disk.
    const std::string before = tree_digest(dir.root);
    for (auto [id, v] : std::vector<std::pair<const char*, const char*>>{{"v.pkg", "../1.9"}, {"..", "1.9"}, {"nope", "1"}}) {
        EXPECT_EQ(mod_remove_package(nullptr, id, v), 0);
        EXPECT_EQ(mod_catalog().last_error, "Cannot remove package version.");
    }
    EXPECT_EQ(tree_digest(dir.root), before);
    ASSERT_EQ(gba_mod_catalog()->mod_set_feature_enabled(nullptr, "v.pkg", "f", 0), 1);
    ASSERT_EQ(mod_remove_package(nullptr, "v.pkg", "1.10"), 1);
    // Removing the chosen version falls back to the remaining one, while the state still records
    // 1.10 as the choice. After the last version goes there is no active package, but its folder
    // stays.
    EXPECT_EQ(mod_active_package(mod_catalog(), "v.pkg")->version, "1.9");
    EXPECT_EQ(mod_catalog().states["v.pkg"].version, "1.10");
    ASSERT_EQ(mod_remove_package(nullptr, "v.pkg", "1.9"), 1);
    EXPECT_EQ(mod_active_package(mod_catalog(), "v.pkg"), nullptr);
    EXPECT_TRUE(fs::is_directory(mods / "packages" / "v.pkg"));
    // A version folder that disagrees with its manifest fails the scan.
    install_dir(mods, "w.pkg", "1", feature("f"));
    fs::rename(mods / "packages" / "w.pkg" / "1", mods / "packages" / "w.pkg" / "2");
    std::string error;
    EXPECT_FALSE(mod_catalog_open(mods, kTestGame, kTestRomSha1, &error));
    EXPECT_EQ(error, "package directory does not match manifest: " + (mods / "packages" / "w.pkg" / "2" / "manifest.toml").string());
}

// Records are addressed by index in package order: n.pkg is 0 and p.pkg is 1, although p.pkg was
// installed first.
TEST_F(Catalog, ProviderRecords) {
    const std::string asset_data = "FILE";
    write_text(dir.root / "f.sav", asset_data);
    install_dir(mods, "p.pkg", "1",
                feature("f", false) +
                    "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\n"
                    "[[asset]]\nfeature = \"f\"\nid = \"a\"\nname = \"Save\"\nsha1 = \"" + sha1_of(asset_data) +
                    "\"\nsize = 4\nextensions = [\"sav\", \"bin\"]\npurpose = \"For the test.\"\n");
    write_text(mods / "packages" / "n.pkg" / "1" / "manifest.toml",
               manifest_text("n.pkg", "1", feature("f")).replace(manifest_text("n.pkg", "1", "").find("n.pkg package"), 13,
                                                                  std::string(200, 'N')));
    ASSERT_TRUE(open());
    const CorvaneLauncherCModProvider* p = gba_mod_catalog();
    ASSERT_EQ(p->mod_package_count(nullptr), 2);
    CorvaneLauncherCModPackage pkg;
    // Fills the record with a known byte so that a write can be noticed: an index past the end
    // must return 0 and leave the caller's record untouched.
    std::memset(&pkg, 0x55, sizeof pkg);
    EXPECT_EQ(p->mod_get_package(nullptr, 2, &pkg), 0);
    EXPECT_EQ(static_cast<unsigned char>(pkg.package_id[0]), 0x55);
    ASSERT_EQ(p->mod_get_package(nullptr, 0, &pkg), 1);
    // The 200 character name is cut to 127 characters and still terminated.
    EXPECT_EQ(std::string(pkg.name), std::string(127, 'N'));
    ASSERT_EQ(p->mod_get_package(nullptr, 1, &pkg), 1);
    EXPECT_STREQ(pkg.status, "Installed");
    EXPECT_EQ(pkg.option_count, 1u);
    EXPECT_EQ(pkg.removable, 1u);
    CorvaneLauncherCModResource res{};
    ASSERT_EQ(p->mod_get_feature_resource(nullptr, "p.pkg", "f", 0, &res), 1);
    EXPECT_STREQ(res.file_patterns, "*.sav,*.bin");
    EXPECT_STREQ(res.status, "Select the required file.");
    EXPECT_EQ(p->mod_set_feature_resource(nullptr, "p.pkg", "f", "zz", "x"), 0);
    EXPECT_STREQ(p->mod_last_error(nullptr), "Unknown required file.");
    write_text(dir.root / "bad.sav", "BAD!");
    // The wrong file has 4 bytes, as the manifest demands, so its size cannot be the reason and
    // the hash has to decide. The refusal also saves no state.
    EXPECT_EQ(p->mod_set_feature_resource(nullptr, "p.pkg", "f", "a", (dir.root / "bad.sav").c_str()), 0);
    EXPECT_EQ(std::string(p->mod_last_error(nullptr)).rfind("Save hash mismatch:", 0), 0u) << p->mod_last_error(nullptr);
    EXPECT_FALSE(fs::exists(mods / "state.toml"));
    ASSERT_EQ(p->mod_set_feature_resource(nullptr, "p.pkg", "f", "a", (dir.root / "f.sav").c_str()), 1);
    ASSERT_EQ(p->mod_get_feature_resource(nullptr, "p.pkg", "f", 0, &res), 1);
    EXPECT_STREQ(res.status, "Selected; checked when enabled.");
    // A matching file chosen while the feature is off is stored but not shown as verified;
    // enabling the feature turns verified to 1.
    EXPECT_EQ(res.verified, 0);
    ASSERT_EQ(p->mod_set_feature_enabled(nullptr, "p.pkg", "f", 1), 1);
    ASSERT_EQ(p->mod_get_feature_resource(nullptr, "p.pkg", "f", 0, &res), 1);
    EXPECT_STREQ(res.status, "Selected file verified.");
    EXPECT_EQ(res.verified, 1);
    CorvaneLauncherCModFeature feat{};
    // Feature indexes run across all packages: 0 is the feature of n.pkg, 1 that of p.pkg.
    ASSERT_EQ(p->mod_get_feature(nullptr, 1, &feat), 1);
    EXPECT_STREQ(feat.status, "Enabled");
    CorvaneLauncherCModVersion ver{};
    ASSERT_EQ(p->mod_get_package_version(nullptr, "p.pkg", 0, &ver), 1);
    EXPECT_EQ(ver.active, 1u);
    EXPECT_EQ(ver.inactive, 0u);
    // An option declared without a type takes only true or false, and the message names it by its
    // label.
    EXPECT_EQ(p->mod_set_option_value(nullptr, "p.pkg", "f", "o", "maybe"), 0);
    EXPECT_STREQ(p->mod_last_error(nullptr), "O must be true or false");
    EXPECT_EQ(p->mod_set_package_option(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(p->mod_last_error(nullptr), "Package-level options are not used; edit the feature.");
    EXPECT_EQ(p->mod_get_package_option(nullptr, "p.pkg", 0, nullptr), 0);
    EXPECT_STREQ(p->package_extension, ".gbamod");
    EXPECT_EQ(p->mod_failed_package_count, nullptr);
    EXPECT_EQ(gba_mod_catalog_if_active(), p);
}

}  // namespace
