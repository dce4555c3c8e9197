// Installing a ".gbamod" package: the archive is read whole and checked, extracted into a
// private staging folder beside the packages, its manifest parsed from the extracted copy, and
// only then renamed to packages/<id>/<version>. Every file and folder is flushed before the
// rename, so a crash or a full disk never publishes a short file; any failure removes the
// staging folder. Nothing is written outside the mods folder and no link is ever made.
#pragma once

extern "C" int mod_install_package(void* context, const char* archive_path);
