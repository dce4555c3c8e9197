// The images phase: the BIOS and the cartridge found (given path, remembered path, picker),
// verified (size, digest, mod identity, header) and reported. Also takes the default run mode,
// which depends on what was given and is needed by nothing before the cartridge is found.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "driver/image_resolve.h"
#include "driver/launcher_front.h"
#include "driver/run_context.h"
#include "gba/image/save_type_detect.h"

namespace vantor {
namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxRomSize = 0x4000000;  // the largest cartridge image a run accepts (64 MiB)

ImageDialogs dialogs_for(const RunConfig& c) {
    const bool interactive = !c.frames_set && !c.steps_set && c.tcp_port < 1 && !(c.window_explicit && !c.window);
    return default_image_dialogs(interactive);
}

// A given image that gave way to the remembered one is never passed over silently.
void report_fallback(const ImageRequest& req, const ImageResolveResult& res) {
    const std::string notice = image_fallback_notice(req, res);
    if (!notice.empty()) std::fprintf(stderr, "[vantor:runtime] %s\n", notice.c_str());
}

int load_bios(Run& r, const ImageDialogs& dialogs) {
    RunConfig& c = r.config;
    ImageRequest req;
    req.label = "GBA BIOS";
    req.filters = {{"GBA BIOS (*.bin;*.BIN)", "*.bin;*.BIN"}, {"All Files (*.*)", "*.*"}};
    req.picker_title = "Select your GBA BIOS dump (gba_bios.bin)";
    req.remembered_path_file = "bios.cfg";
    req.expected_size = 0x4000;
    req.expected_sha1 = c.bios_sha1.empty() ? builtin_bios_sha1() : c.bios_sha1;
    req.expected_crc32 = c.bios_crc32;
    req.remember = true;
    ImageResolveResult res = resolve_required_image(c.bios_path, req, r.program, dialogs);
    if (!res.ok) {
        std::fprintf(stderr, "[vantor:runtime] BIOS resolution failed: %s\n", res.error.c_str());
        return 1;
    }
    report_fallback(req, res);
    // A BIOS with another digest runs, but never silently.
    if (!res.warning.empty()) std::fprintf(stderr, "[vantor:runtime] %s\n", res.warning.c_str());
    c.bios_path = res.path;
    if (!r.images.bios.load(res.bytes.data(), res.bytes.size(), "", &r.error)) {
        std::fprintf(stderr, "[vantor:runtime] %s\n", r.error.c_str());
        return 1;
    }
    return kGoOn;
}

int find_cartridge(Run& r, const ImageDialogs& dialogs) {
    RunConfig& c = r.config;
    if (c.rom_sha1.empty()) {
        std::fprintf(stderr,
                     "[vantor:runtime] missing expected ROM SHA-1; refusing to launch (per-game TOML must set "
                     "[rom].sha1)\n");
        return 1;
    }
    // A given cartridge larger than any cartridge is refused by its size before it is read, with
    // the same message as the size check of verify_cartridge (reading it would only fail less
    // clearly).
    if (!c.rom_path.empty()) {
        std::error_code ec;
        const uintmax_t on_disk = fs::is_regular_file(c.rom_path, ec) ? fs::file_size(c.rom_path, ec) : 0;
        if (!ec && on_disk > kMaxRomSize) {
            std::fprintf(stderr, "[vantor:runtime] invalid ROM size: %zu bytes\n", size_t(on_disk));
            return 1;
        }
    }
    ImageRequest req;
    req.label = c.short_name.empty() ? "game ROM" : c.short_name;
    req.filters = {{"GBA ROM (*.gba;*.GBA)", "*.gba;*.GBA"}, {"All Files (*.*)", "*.*"}};
    req.picker_title = "Select the game ROM (.gba)";
    req.remembered_path_file = "rom.cfg";
    req.expected_sha1 = c.rom_sha1;
    req.expected_crc32 = c.rom_crc32;
    req.remember = true;
    ImageResolveResult res = resolve_required_image(c.rom_path, req, r.program, dialogs);
    if (!res.ok) {
        std::fprintf(stderr, "[vantor:runtime] ROM resolution failed: %s\n", res.error.c_str());
        return 1;
    }
    report_fallback(req, res);
    c.rom_path = res.path;
    r.images.image = std::move(res.bytes);
    r.images.image_sha1 = res.sha1_hex;
    return kGoOn;
}

// Nothing chose a mode: windowed and quiet when a host window can open, else one headless frame.
void choose_default_run_mode(RunConfig& c) {
    if (c.steps_set || c.frames_set || c.tcp_port >= 1) return;
    if (!c.window_explicit && host_window_available() && host_display_available()) c.window = c.quiet = true;
    if (!c.window && c.replay_diagnostic_path.empty()) {
        c.frames = 1;
        c.frames_set = true;
    }
}

int verify_cartridge(Run& r, const RunOptions& profile) {
    const RunConfig& c = r.config;
    RunImages& im = r.images;
    if (im.image.size() < 192 || im.image.size() > kMaxRomSize) {
        std::fprintf(stderr, "[vantor:runtime] invalid ROM size: %zu bytes\n", im.image.size());
        return 1;
    }
    if (ascii_lower(im.image_sha1) != ascii_lower(c.rom_sha1)) {
        std::fprintf(stderr, "[vantor:runtime] ROM SHA-1 mismatch: got %s expected %s\n", im.image_sha1.c_str(),
                     c.rom_sha1.c_str());
        return 1;
    }
    // Only a cartridge that passed the run's own digest check is remembered for later starts.
    {
        fs::path base(r.program);
        std::error_code ec;
        fs::path folder = base.has_parent_path() ? fs::absolute(base, ec).parent_path() : fs::path();
        remember_image_path((folder / "rom.cfg").string(), c.rom_path);
    }
    if (profile.compiled_profile_count != 0 && profile.expected_rom_sha1 && *profile.expected_rom_sha1 &&
        im.image_sha1 != ascii_lower(profile.expected_rom_sha1)) {
        std::fprintf(stderr,
                     "[vantor:runtime] compiled mod profiles require the original cartridge; select the exact "
                     "patch in Mods instead of overriding its ROM identity\n");
        return 1;
    }
    im.header = gba::validate_rom_header(im.image.data(), im.image.size());
    if (!im.header.ok) {
        std::fprintf(stderr, "[vantor:runtime] invalid ROM header: %s\n", im.header.error.c_str());
        return 1;
    }
    return kGoOn;
}

void report_images(const Run& r) {
    if (r.config.quiet) return;
    const RunImages& im = r.images;
    std::printf("bios_loaded sha1=%s size=%zu\n", im.bios.sha1_hex.c_str(), size_t(16384));
    std::printf("rom_loaded sha1=%s size=%zu title=\"%s\" code=%s entry=0x%08x save=%s signature=%s\n",
                im.image_sha1.c_str(), im.image.size(), im.header.title.c_str(), im.header.game_code.c_str(),
                im.header.entry_target, gba::save_type_name(im.header.save_type), im.header.save_marker.c_str());
}

}  // namespace

int run_phase_images(Run& r, const RunOptions& profile) {
    const ImageDialogs dialogs = dialogs_for(r.config);
    if (int code = load_bios(r, dialogs); code != kGoOn) return code;
    if (int code = find_cartridge(r, dialogs); code != kGoOn) return code;
    choose_default_run_mode(r.config);
    if (int code = verify_cartridge(r, profile); code != kGoOn) return code;
    report_images(r);
    return launch_mods(r, profile);
}

}  // namespace vantor
