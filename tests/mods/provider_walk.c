/* Walks the mod provider table from plain C, as a launcher would: every package, version,
 * feature, option, choice, required file and issue, one line each. */
#include <stdio.h>
#include <string.h>

#include "mods/mod_provider.h"

/* Exits with 2 for wrong usage, 1 when opening fails or the provider breaks a rule checked here,
   and 0 once the walk is complete, even if preparing for play was refused. */
int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: provider_walk MODS GAME_ID ROM_SHA1\n");
        return 2;
    }
    if (!gba_mod_open(argv[1], argv[2], argv[3])) {
        fprintf(stderr, "open failed\n");
        return 1;
    }
    const CorvaneLauncherCModProvider* p = gba_mod_catalog_if_active();
    /* Once open, both accessors must hand out the same table. */
    if (!p || p != gba_mod_catalog() || strcmp(p->package_extension, ".gbamod") != 0) return 1;
    for (int i = 0; i < p->mod_package_count(p->context); ++i) {
        CorvaneLauncherCModPackage pkg;
        /* Zeroed first, so a field the provider does not fill is not left with old stack contents. */
        memset(&pkg, 0, sizeof pkg);
        if (!p->mod_get_package(p->context, i, &pkg)) return 1;
        printf("package %s %s %s\n", pkg.package_id, pkg.version, pkg.status);
        /* Versions are looked up by package id, not by the package's index, so this needs the id
           just fetched. */
        for (int v = 0; v < p->mod_package_version_count(p->context, pkg.package_id); ++v) {
            CorvaneLauncherCModVersion ver;
            /* A version that cannot be fetched only loses its line, whereas a failed package,
               feature or option lookup ends the walk with 1. */
            if (p->mod_get_package_version(p->context, pkg.package_id, v, &ver)) printf("version %s active=%u\n", ver.version, ver.active);
        }
    }
    for (int i = 0; i < p->mod_feature_count(p->context); ++i) {
        CorvaneLauncherCModFeature f;
        if (!p->mod_get_feature(p->context, i, &f)) return 1;
        printf("feature %s/%s %s\n", f.package_id, f.feature_id, f.status);
        /* The option count comes from the feature record itself, while files and issues are
           counted by separate calls taking the package and feature ids. */
        for (int o = 0; o < (int)f.option_count; ++o) {
            CorvaneLauncherCModOption opt;
            if (!p->mod_get_feature_option(p->context, f.package_id, f.feature_id, o, &opt)) return 1;
            printf("option %s=%s\n", opt.option_id, opt.value);
            for (int c = 0; c < opt.choice_count; ++c) {
                CorvaneLauncherCModChoice ch;
                /* A choice is addressed by package, feature and option id together, plus its index
                   within that option. */
                if (p->mod_get_option_choice(p->context, f.package_id, f.feature_id, opt.option_id, c, &ch))
                    printf("choice %s\n", ch.value);
            }
        }
        for (int r = 0; r < p->mod_feature_resource_count(p->context, f.package_id, f.feature_id); ++r) {
            CorvaneLauncherCModResource res;
            if (p->mod_get_feature_resource(p->context, f.package_id, f.feature_id, r, &res)) printf("file %s %s\n", res.resource_id, res.status);
        }
        for (int k = 0; k < p->mod_feature_issue_count(p->context, f.package_id, f.feature_id); ++k) {
            CorvaneLauncherCModIssue is;
            if (p->mod_get_feature_issue(p->context, f.package_id, f.feature_id, k, &is)) printf("issue %s %s\n", is.resource_id, is.message);
        }
    }
    /* A refusal is a valid result: its reason is printed and the exit code stays 0, so a caller
       has to read the output to tell the two apart. */
    if (!p->mod_prepare_for_play(p->context, "")) {
        printf("prepare %s\n", p->mod_last_error(p->context));
        return 0;
    }
    printf("prepare ok\n");
    return 0;
}
