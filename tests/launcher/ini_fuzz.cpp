// Fuzz target: the config.ini readers and writers and the TOML value reader take any bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "front/launcher_front_api.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const vantor::testing::FuzzScratch scratch("vantor-ini-fuzz");
    static const std::string path = scratch.path() + "/config.ini";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    using namespace vantor::launcher;
    LauncherProfile p;
    load_launcher_profile(path, &p);
    SolarProfile s;
    read_solar_settings(path, &s);
    (void)read_ini_value(path, "rom", "path");
    save_launcher_profile(path, p);
    write_solar_settings(path, s);
    write_launcher_display_keys(path, true, false, 50);
    LauncherProfile again;
    load_launcher_profile(path, &again);
    if (again.volume != p.volume || again.scale != p.scale) std::abort();  // a save reads back
    return 0;
}
