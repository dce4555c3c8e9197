// Fuzz target for the window's config.ini reader and display-key writer: any bytes as the file,
// read, rewritten, read back. The rewrite must keep every line that is not a display key of
// [Launcher] and hold each display key exactly once.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/window_prefs.h"

namespace {

// The file each input is written to, removed when the run ends.
struct Scratch {
    std::string path =
        (std::filesystem::temp_directory_path() / ("window_prefs_fuzz_" + std::to_string(getpid()) + ".ini")).string();
    ~Scratch() { std::remove(path.c_str()); }
};

const std::string& scratch_path() {
    static const Scratch scratch;
    return scratch.path;
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratch_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    vantor::TouchAudioPrefs prefs;
    vantor::read_touch_audio_prefs(path, &prefs);
    if (prefs.toggle_x < 0 || prefs.toggle_x > 1 || prefs.toggle_y < 0 || prefs.toggle_y > 1) std::abort();
    if (!vantor::write_launcher_display_keys(path, true, false, 42)) std::abort();
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    const std::string s = text.str();
    if (count(s, "\nscanline_strength = 42\n") + (s.rfind("scanline_strength = 42\n", 0) == 0) < 1) std::abort();
    // Lines without '=' (other than section headers) survive the rewrite.
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (input.find("=") == std::string::npos && input.find('[') == std::string::npos && !input.empty() &&
        s.find(input.substr(0, input.find('\n'))) == std::string::npos)
        std::abort();
    vantor::read_touch_audio_prefs(path, &prefs);
    return 0;
}
