// The game's real mod catalog in a scratch mods folder, and a `.gbamod` archive built the way
// the mod tests build theirs: a feature with a switch and a stepped number, one without options,
// and one that needs a file of the player's own.
#pragma once

#include <memory>
#include <string>

#include "mods/catalog_open.h"
#include "mods/mod_provider.h"
#include "mods_fixture.h"
#include "model/launcher_model.h"
#include "pages/mods/mods_screen.h"

namespace mods_pages_test {

inline const std::string kFeatures =
    "[[feature]]\nid = \"main\"\nname = \"Faster text\"\ndescription = \"Dialogue boxes fill at once.\"\n"
    "[[feature]]\nid = \"hud\"\nname = \"Big HUD\"\ngroup = \"Display\"\n"
    "[[feature]]\nid = \"art\"\nname = \"Art pack\"\ngroup = \"Display\"\n"
    "[[asset]]\nfeature = \"art\"\nid = \"sheet\"\nname = \"Sprite sheet\"\n"
    "sha1 = \"0123456789abcdef0123456789abcdef01234567\"\nsize = 4\nextensions = [\"bin\"]\n"
    "purpose = \"The original sprite sheet.\"\n"
    "[[option]]\nfeature = \"main\"\nid = \"lines\"\nlabel = \"Lines per box\"\ntype = \"integer\"\n"
    "min = 3\nmax = 20\nstep = 5\ndefault = 3\n"
    "[[option]]\nfeature = \"main\"\nid = \"clock\"\nlabel = \"Show clock\"\ndefault = false\n";

struct RealCatalog {
    ScratchDir dir;
    fs::path mods = dir.root / "mods";
    fs::path incoming = dir.root / "downloads";
    CorvaneLauncherCHost host{};
    LauncherOptions options{};
    vantor::launcher::LauncherTheme theme{};
    std::unique_ptr<vantor::launcher::LauncherModel> model = std::make_unique<vantor::launcher::LauncherModel>();
    vantor::launcher::LauncherModel* m = nullptr;
    const CorvaneLauncherCModProvider* provider = nullptr;
    std::string error;

    RealCatalog() {
        fs::create_directories(mods);
        fs::create_directories(incoming);
        if (mod_catalog_open(mods, kTestGame, kTestRomSha1, &error)) provider = gba_mod_catalog();
        host.title = "Quillmoor Corvane";
        host.platform_name = "GAME BOY ADVANCE";
        host.platform_id = "gba";
        host.mod_provider = provider;
        options.volume = 100;
        options.window_scale = 3;
        vantor::launcher::launcher_build_theme(vantor::launcher::kThemeGba, &theme);
        vantor::launcher::launcher_model_init(model.get(), &options, &host, nullptr);
        m = model.get();
        m->host.mod_provider = provider;
        m->mod_provider = provider;
        vantor::launcher::mods_screen_state() = vantor::launcher::ModsScreenState{};
    }
    // The package archive, as a player would have downloaded it.
    fs::path archive(const std::string& name = "faster-text.gbamod", const std::string& version = "1.0") const {
        const fs::path p = incoming / name;
        write_bytes(p, build_zip({{"manifest.toml", manifest_text("test.pack", version, kFeatures), true},
                                  {"readme.txt", "Read me.", false}}));
        return p;
    }
    // A package installed straight into the folder (the catalog is reopened to list it).
    bool install_now() {
        if (!provider || !provider->mod_install_package(provider->context, archive().c_str())) return false;
        return true;
    }
    std::string state() const { return read_text(mods / "state.toml"); }
};

}  // namespace mods_pages_test
