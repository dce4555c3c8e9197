// vantor-mods --mods DIR (--rom FILE | --rom-sha1 HEX) [--game-id ID] COMMAND ...
//
//   install FILE.gbamod          install a package; it becomes the package's selected version
//   list                         packages, versions and features with their status and issues
//   enable PKG [FEATURE] on|off  switch one feature, or every feature of a package
//   option PKG FEATURE OPTION VALUE
//   select PKG VERSION           make an installed version the selected one
//   remove PKG VERSION           remove an installed version
//   asset PKG FEATURE ASSET PATH choose the file of a required asset ("" clears it)
//
// Every command goes through the provider table; choices are saved to "state.toml" in the mods
// folder when the command succeeds, as the launcher does when the player presses PLAY.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gba/image/checksum.h"
#include "mods/catalog_open.h"
#include "mods/mod_provider.h"
#include "mods/mod_state_file.h"
#include "mods/resolution.h"
#include "mods/zip_reader.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: vantor-mods --mods DIR (--rom FILE | --rom-sha1 HEX) [--game-id ID] COMMAND\n"
                 "  install FILE.gbamod | list | enable PKG [FEATURE] on|off | option PKG FEATURE OPTION VALUE\n"
                 "  select PKG VERSION | remove PKG VERSION | asset PKG FEATURE ASSET PATH\n");
    return 2;
}

int refused(const CorvaneLauncherCModProvider* p) {
    std::fprintf(stderr, "vantor-mods: %s\n", p->mod_last_error(p->context));
    return 1;
}

bool save_state() {
    std::string error;
    if (write_mod_state(mod_catalog(), &error)) return true;
    std::fprintf(stderr, "vantor-mods: %s\n", error.c_str());
    return false;
}

// The reasons the named package's switched-on features (or the one named feature) cannot take
// effect in the game, one "PKG/FEATURE: why" each.
std::vector<std::string> features_held_back(const CorvaneLauncherCModProvider* p, const char* package_id,
                                            const char* feature_id) {
    std::vector<std::string> out;
    const int features = p->mod_feature_count(p->context);
    for (int i = 0; i < features; ++i) {
        CorvaneLauncherCModFeature f{};
        if (!p->mod_get_feature(p->context, i, &f) || std::strcmp(f.package_id, package_id) != 0) continue;
        if (feature_id && std::strcmp(f.feature_id, feature_id) != 0) continue;
        const int issues = p->mod_feature_issue_count(p->context, f.package_id, f.feature_id);
        for (int k = 0; k < issues; ++k) {
            CorvaneLauncherCModIssue is{};
            if (!p->mod_get_feature_issue(p->context, f.package_id, f.feature_id, k, &is)) continue;
            // Whether a trusted plugin exists is a question for the game program, which links
            // the plugins; this tool links none, so its own answer says nothing.
            if (std::strncmp(is.resource_id, "plugin:", 7) == 0 && !is.related_package_id[0]) continue;
            out.push_back(mod_issue_text(f.package_id, f.feature_id, is.related_package_id, is.related_feature_id,
                                         is.message));
        }
    }
    return out;
}

void list(const CorvaneLauncherCModProvider* p) {
    const int packages = p->mod_package_count(p->context);
    for (int i = 0; i < packages; ++i) {
        CorvaneLauncherCModPackage pkg{};
        if (!p->mod_get_package(p->context, i, &pkg)) continue;
        std::printf("package %s %s \"%s\" [%s]\n", pkg.package_id, pkg.version, pkg.name, pkg.status);
        const int versions = p->mod_package_version_count(p->context, pkg.package_id);
        for (int v = 0; v < versions; ++v) {
            CorvaneLauncherCModVersion ver{};
            if (p->mod_get_package_version(p->context, pkg.package_id, v, &ver))
                std::printf("  version %s%s\n", ver.version, ver.active ? " (active)" : "");
        }
    }
    const int features = p->mod_feature_count(p->context);
    for (int i = 0; i < features; ++i) {
        CorvaneLauncherCModFeature f{};
        if (!p->mod_get_feature(p->context, i, &f)) continue;
        std::printf("feature %s/%s \"%s\" [%s]\n", f.package_id, f.feature_id, f.feature_name, f.status);
        for (int o = 0; o < static_cast<int>(f.option_count); ++o) {
            CorvaneLauncherCModOption opt{};
            if (p->mod_get_feature_option(p->context, f.package_id, f.feature_id, o, &opt))
                std::printf("  option %s = %s\n", opt.option_id, opt.value);
        }
        const int resources = p->mod_feature_resource_count(p->context, f.package_id, f.feature_id);
        for (int r = 0; r < resources; ++r) {
            CorvaneLauncherCModResource res{};
            if (p->mod_get_feature_resource(p->context, f.package_id, f.feature_id, r, &res))
                std::printf("  asset %s: %s\n", res.resource_id, res.status);
        }
        const int issues = p->mod_feature_issue_count(p->context, f.package_id, f.feature_id);
        for (int k = 0; k < issues; ++k) {
            CorvaneLauncherCModIssue is{};
            if (p->mod_get_feature_issue(p->context, f.package_id, f.feature_id, k, &is))
                std::printf("  issue %s: %s\n", is.resource_id, is.message);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mods_dir, rom, rom_sha1, game_id = "quillmoor-us";
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--mods") mods_dir = argv[i + 1];
        else if (opt == "--rom") rom = argv[i + 1];
        else if (opt == "--rom-sha1") rom_sha1 = argv[i + 1];
        else if (opt == "--game-id") game_id = argv[i + 1];
        else return usage();
    }
    if (mods_dir.empty() || i >= argc || (rom.empty() && rom_sha1.empty())) return usage();
    if (!rom.empty()) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!read_archive_file(rom, bytes, &error)) {
            std::fprintf(stderr, "vantor-mods: %s\n", error.c_str());
            return 1;
        }
        rom_sha1 = gba::sha1_hex(gba::sha1_digest(bytes.data(), bytes.size()));
    }
    std::string error;
    if (!mod_catalog_open(mods_dir, game_id, rom_sha1, &error)) {
        std::fprintf(stderr, "vantor-mods: mods unavailable: %s\n", error.c_str());
        return 1;
    }
    const CorvaneLauncherCModProvider* p = gba_mod_catalog();
    const std::string cmd = argv[i];
    const int n = argc - i - 1;
    char** a = argv + i + 1;
    if (cmd == "install" && n == 1) {
        if (!p->mod_install_package(p->context, a[0])) return refused(p);
        std::printf("Package installed. Changes apply when you press PLAY.\n");
        return save_state() ? 0 : 1;
    }
    if (cmd == "list" && n == 0) {
        list(p);
        return 0;
    }
    if (cmd == "enable" && (n == 2 || n == 3)) {
        const std::string state = a[n - 1];
        if (state != "on" && state != "off") return usage();
        const int on = state == "on";
        const int ok = n == 2 ? p->mod_set_package_enabled(p->context, a[0], on)
                              : p->mod_set_feature_enabled(p->context, a[0], a[1], on);
        if (!ok) {
            std::fprintf(stderr, "vantor-mods: no such package or feature\n");
            return 1;
        }
        if (!save_state()) return 1;
        // The choice is kept (the launcher shows it the same way), but a feature that cannot
        // take effect is no success: each reason is said, and the exit status is 1.
        const std::vector<std::string> held = on ? features_held_back(p, a[0], n == 3 ? a[1] : nullptr)
                                                 : std::vector<std::string>();
        for (const std::string& why : held)
            std::fprintf(stderr, "vantor-mods: switched on, but cannot take effect: %s\n", why.c_str());
        return held.empty() ? 0 : 1;
    }
    if (cmd == "option" && n == 4) {
        if (!p->mod_set_option_value(p->context, a[0], a[1], a[2], a[3])) return refused(p);
        return save_state() ? 0 : 1;
    }
    if (cmd == "select" && n == 2) {
        if (!p->mod_select_package_version(p->context, a[0], a[1])) return refused(p);
        return save_state() ? 0 : 1;
    }
    if (cmd == "remove" && n == 2) {
        if (!p->mod_remove_package(p->context, a[0], a[1])) return refused(p);
        return 0;
    }
    if (cmd == "asset" && n == 4) {
        if (!p->mod_set_feature_resource(p->context, a[0], a[1], a[2], a[3])) return refused(p);
        return 0;
    }
    return usage();
}
