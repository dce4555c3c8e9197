// The run driver: turns the game profile, the per-game file and the command line into a running
// machine, runs it and shuts it down with its reports.
#include <time.h>

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/env.h"
#include "driver/frame_pacer.h"
#include "driver/game_config.h"
#include "driver/image_resolve.h"
#include "driver/run_config.h"
#include "driver/run_hooks.h"
#include "driver/run_options.h"
#include "driver/run_traces.h"
#include "driver/save_config.h"
#include "driver/scripted_input.h"
#include "driver/view_geometry.h"
#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"
#include "gba/image/rom_header.h"
#include "gba/image/save_type_detect.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "persistence/files/image_dump.h"
#include "persistence/files/save_file.h"
#include "persistence/files/state_naming.h"
#include "persistence/files/suspend_marker.h"
#include "runtime/runtime.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_abi.h"
#include "selfheal/selfheal.h"
#if defined(VANTOR_DRIVER_HAS_SNAPSHOT)
#include "persistence/savestate/snapshot_runtime.h"
#include "persistence/savestate/state_file.h"
#endif

// The self-heal services. Where the self-heal library provides its miss reports they are called
// directly (a strong reference also pulls them out of the static library); before that they
// are referenced weakly and skipped while absent.
#if __has_include("selfheal/miss_reports.h")
#define VANTOR_SELF_HEAL_LINKED 1
#else
extern "C" {
void reset_miss_records(void) __attribute__((weak));
void set_program_identity(const char* title, const char* game_code, const char* digest) __attribute__((weak));
void set_miss_report_paths(const char* proposal, const char* coverage) __attribute__((weak));
void self_heal_init(const char* cache_dir, const char* digest) __attribute__((weak));
void self_heal_shutdown(void) __attribute__((weak));
void self_heal_publish_results(void) __attribute__((weak));
void self_heal_exit_summary(const char* proposal_path) __attribute__((weak));
bool self_heal_exit_coverage(const char* coverage_path) __attribute__((weak));
}
#endif

namespace {
#if defined(VANTOR_SELF_HEAL_LINKED)
template <typename F>
constexpr bool present(F) { return true; }
#else
template <typename F>
bool present(F* f) { return f != nullptr; }
#endif
}  // namespace

namespace vantor {
namespace fs = std::filesystem;

bool host_window_available();

namespace {

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool force_interp_on() { return g_force_interp != 0; }

std::string report_id(const std::string& game_code) {
    std::string id;
    for (char c : game_code) {
        if (std::isalnum(static_cast<unsigned char>(c))) id += c;
    }
    return id.empty() ? "unknown" : id;
}

size_t count_nonzero(const uint8_t* p, size_t n) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) k += p[i] != 0;
    return k;
}

// Everything a run owns, so the top-level handler can still flush the save and stop self-heal.
struct Run {
    RunConfig config;
    std::string error;
    gba::GbaBios bios;
    std::vector<uint8_t> image;
    std::string image_sha1;
    gba::RomHeaderReport header;
    std::unique_ptr<gba::GbaBus> bus;
    std::unique_ptr<gba::GbaPpu> ppu;
    SaveConfig save;
    bool self_heal_started = false;
    std::string miss_proposal_path, coverage_path;  // the self-heal reports written at exit
    bool shut_down = false;
    std::vector<CheatPoke> pokes;
    uint64_t steps = 0;
    uint64_t halted_slices = 0;
    uint64_t halted_cycles = 0;
    uint32_t last_step_cycles = 0;
    uint64_t frame_after_step = 0;
    std::vector<uint8_t> frame_buffer;

    bool attached = false;
    // The runtime must not keep pointers into a machine that is gone.
    ~Run() {
        if (attached) {
            runtime_attach_ppu(nullptr);
            runtime_attach_bus(nullptr);
        }
    }

    void stop_services() {
        if (shut_down) return;
        shut_down = true;
        if (self_heal_started && present(self_heal_shutdown)) self_heal_shutdown();
        runtime_abi_reset();
    }
};

// The common clean-up after every run and every launch failure.
struct CleanUp {
    ~CleanUp() {
        set_vblank_hook(nullptr);
        set_frame_start_hook(nullptr);
        set_present_hook(nullptr);
        set_host_pump_hook(nullptr);
        g_runtime_force_interp_hook = nullptr;
        runtime_install_program_override(nullptr);
    }
};

void step_guest(Run& r) {
    gba::GbaBus& bus = *r.bus;
    r.last_step_cycles = 0;
    if (present(self_heal_publish_results)) self_heal_publish_results();
    if (bus.io.halted) {
        ++r.halted_slices;
        uint32_t remaining = gba::GbaPpu::kCyclesPerFrame;
        do {
            uint32_t n = r.ppu->cycles_to_next_event();
            n = std::min(n, bus.io.cycles_to_timer_event());
            n = std::min(n, bus.apu.cycles_to_next_tick());
            if (n == 0 || n == 0xFFFFFFFFu) n = 1;
            n = std::min(n, remaining);
            runtime_tick(n);
            r.halted_cycles += n;
            r.last_step_cycles += n;
            remaining -= n;
        } while (bus.io.halted && remaining != 0);
    } else if (force_interp_on()) {
        runtime_force_interp_step();
    } else {
        uint32_t pc = g_cpu.R[15];
        bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
        if (g_runtime_force_interp_hook && g_runtime_force_interp_hook(pc & ~1u, thumb))
            runtime_force_interp_step();
        else
            runtime_dispatch(pc);
    }
    ++r.steps;
    r.frame_after_step = r.ppu->frame_count;
}

int finish_launch_failure(Run& r) {
    r.stop_services();
    return 1;
}

int run_game_body(Run& r, int argc, char** argv, const RunOptions& profile) {
    RunConfig& c = r.config;
    CleanUp clean_up;
    const std::string program = argc > 0 ? argv[0] : "";

    // 1. The built-in program tables and clear hooks.
    runtime_install_program_override(nullptr);
    g_ppu_ext_affine_filter = 0;
    g_ppu_ext_margin_tile_hook = nullptr;
    g_ppu_ext_obj_x_fallback_hook = nullptr;
    g_ppu_ext_obj_x_hook = nullptr;
    g_ppu_ext_obj_native_only = 0;
    g_ppu_ext_obj_repeat_hook = nullptr;
    g_ppu_ext_objwin_remap_hook = nullptr;
    g_ppu_ext_obj_span_hook = nullptr;
    g_ppu_ext_bg_clamp_hook = nullptr;
    g_ppu_ext_bg_remap_hook = nullptr;
    g_ppu_ext_affine_filter_hook = nullptr;
    g_ppu_ext_authored = 0;
    g_ppu_ext_pillarbox = 0;
    g_ppu_ext_pillarbox_left = 0;
    g_ppu_ext_pillarbox_right = 0;
    g_ppu_ext_bg_clamp_mask = 15;
    g_ppu_ext_bg_remap_mask = 15;
    gba::rom_read16_hook = nullptr;
    gba::rom_read32_hook = nullptr;
    g_runtime_fn_entry_hook = nullptr;

    // 2-6. Configuration: defaults, profile, per-game file, command line, default save path.
    if (profile.title && *profile.title) c.short_name = profile.title;
    if (profile.expected_rom_sha1 && *profile.expected_rom_sha1) c.rom_sha1 = ascii_lower(profile.expected_rom_sha1);
    if (profile.expected_rom_crc32) c.rom_crc32 = profile.expected_rom_crc32;
    find_config_path(argc, argv, c.config_path);
    if (!load_game_config(c, &r.error)) {
        std::error_code ec;
        fs::file_status st = fs::status(c.config_path, ec);
        if (!ec && st.type() != fs::file_type::not_found) {
            std::fprintf(stderr, "[vantor:runtime] %s\n", r.error.c_str());
            return 1;
        }
    }
    if (!parse_command_line(argc, argv, c, &r.error)) {
        std::fprintf(stderr, "[vantor:runtime] %s\n", r.error.c_str());
        return 1;
    }
    if (c.save_path.empty() && profile.default_save_path && *profile.default_save_path)
        c.save_path = profile.default_save_path;

    // 7. Gyro calibration.
    float calibration = profile.gyro_calibration;
    if (!std::isfinite(calibration) || !(calibration > 0)) calibration = 1.0f;
    if (profile.gyro_present && calibration != 1.0f)
        std::printf("gyro_sensitivity: user=%.2fx calibration=%.2f effective=%.2fx\n", double(c.gyro_sensitivity),
                    double(calibration), double(c.gyro_sensitivity) * double(calibration));

    // 8. Affine filter and the resize-view decision (no session-driven runs in this program).
    g_ppu_ext_affine_filter = c.affine_filter ? 1 : 0;
    if (profile.view_mode_from_profile) {
        if (c.resize_view_set) {
            bool offered = c.resize_view ? profile.resize_view_offered : profile.fixed_view_offered;
            if (!offered) c.resize_view = false;
        } else {
            c.resize_view = false;
        }
    }

    const bool interactive = !c.frames_set && !c.steps_set && c.tcp_port < 1 && !(c.window_explicit && !c.window);
    ImageDialogs dialogs = default_image_dialogs(interactive);

    // 9. BIOS.
    ImageRequest bios_req;
    bios_req.label = "GBA BIOS";
    bios_req.filters = {{"GBA BIOS (*.bin;*.BIN)", "*.bin;*.BIN"}, {"All Files (*.*)", "*.*"}};
    bios_req.picker_title = "Select your GBA BIOS dump (gba_bios.bin)";
    bios_req.remembered_path_file = "bios.cfg";
    bios_req.expected_size = 0x4000;
    bios_req.expected_sha1 = c.bios_sha1.empty() ? builtin_bios_sha1() : c.bios_sha1;
    bios_req.expected_crc32 = c.bios_crc32;
    bios_req.remember = true;
    ImageResolveResult bios_res = resolve_required_image(c.bios_path, bios_req, program, dialogs);
    if (!bios_res.ok) {
        std::fprintf(stderr, "[vantor:runtime] BIOS resolution failed: %s\n", bios_res.error.c_str());
        return 1;
    }
    // A BIOS with another digest runs, but never silently.
    if (!bios_res.warning.empty()) std::fprintf(stderr, "[vantor:runtime] %s\n", bios_res.warning.c_str());
    c.bios_path = bios_res.path;
    if (!r.bios.load(bios_res.bytes.data(), bios_res.bytes.size(), "", &r.error)) {
        std::fprintf(stderr, "[vantor:runtime] %s\n", r.error.c_str());
        return 1;
    }

    // 10-11. Cartridge.
    if (c.rom_sha1.empty()) {
        std::fprintf(stderr,
                     "[vantor:runtime] missing expected ROM SHA-1; refusing to launch (per-game TOML must set "
                     "[rom].sha1)\n");
        return 1;
    }
    // A given cartridge larger than any cartridge is refused by its size before it is read, with
    // the same message as the size check below (reading it would only fail less clearly).
    if (!c.rom_path.empty()) {
        std::error_code ec;
        const uintmax_t on_disk = fs::is_regular_file(c.rom_path, ec) ? fs::file_size(c.rom_path, ec) : 0;
        if (!ec && on_disk > 0x4000000) {
            std::fprintf(stderr, "[vantor:runtime] invalid ROM size: %zu bytes\n", size_t(on_disk));
            return 1;
        }
    }
    ImageRequest rom_req;
    rom_req.label = c.short_name.empty() ? "game ROM" : c.short_name;
    rom_req.filters = {{"GBA ROM (*.gba;*.GBA)", "*.gba;*.GBA"}, {"All Files (*.*)", "*.*"}};
    rom_req.picker_title = "Select the game ROM (.gba)";
    rom_req.remembered_path_file = "rom.cfg";
    rom_req.expected_sha1 = c.rom_sha1;
    rom_req.expected_crc32 = c.rom_crc32;
    rom_req.remember = true;
    ImageResolveResult rom_res = resolve_required_image(c.rom_path, rom_req, program, dialogs);
    if (!rom_res.ok) {
        std::fprintf(stderr, "[vantor:runtime] ROM resolution failed: %s\n", rom_res.error.c_str());
        return 1;
    }
    c.rom_path = rom_res.path;
    r.image = std::move(rom_res.bytes);
    r.image_sha1 = rom_res.sha1_hex;

    // 12. Default run mode.
    if (!c.steps_set && !c.frames_set && c.tcp_port < 1) {
        if (!c.window_explicit && host_window_available()) c.window = c.quiet = true;
        if (!c.window && c.replay_diagnostic_path.empty()) {
            c.frames = 1;
            c.frames_set = true;
        }
    }

    // 13-16. Size, digest, header.
    if (r.image.size() < 192 || r.image.size() > 0x4000000) {
        std::fprintf(stderr, "[vantor:runtime] invalid ROM size: %zu bytes\n", r.image.size());
        return 1;
    }
    if (ascii_lower(r.image_sha1) != ascii_lower(c.rom_sha1)) {
        std::fprintf(stderr, "[vantor:runtime] ROM SHA-1 mismatch: got %s expected %s\n", r.image_sha1.c_str(),
                     c.rom_sha1.c_str());
        return 1;
    }
    // Only a cartridge that passed the run's own digest check is remembered for later starts.
    {
        fs::path base(program);
        std::error_code ec;
        fs::path folder = base.has_parent_path() ? fs::absolute(base, ec).parent_path() : fs::path();
        remember_image_path((folder / "rom.cfg").string(), c.rom_path);
    }
    if (profile.compiled_profile_count != 0 && profile.expected_rom_sha1 && *profile.expected_rom_sha1 &&
        r.image_sha1 != ascii_lower(profile.expected_rom_sha1)) {
        std::fprintf(stderr,
                     "[vantor:runtime] compiled mod profiles require the original cartridge; select the exact "
                     "patch in Mods instead of overriding its ROM identity\n");
        return 1;
    }
    r.header = gba::validate_rom_header(r.image.data(), r.image.size());
    if (!r.header.ok) {
        std::fprintf(stderr, "[vantor:runtime] invalid ROM header: %s\n", r.header.error.c_str());
        return 1;
    }

    // 17. Image report.
    if (!c.quiet) {
        std::printf("bios_loaded sha1=%s size=%zu\n", r.bios.sha1_hex.c_str(), size_t(16384));
        std::printf("rom_loaded sha1=%s size=%zu title=\"%s\" code=%s entry=0x%08x save=%s signature=%s\n",
                    r.image_sha1.c_str(), r.image.size(), r.header.title.c_str(), r.header.game_code.c_str(),
                    r.header.entry_target, gba::save_type_name(r.header.save_type), r.header.save_marker.c_str());
    }

    // 18-20. The machine.
    r.bus = std::make_unique<gba::GbaBus>();
    r.ppu = std::make_unique<gba::GbaPpu>();
    gba::GbaBus& bus = *r.bus;
    gba::GbaPpu& ppu = *r.ppu;
    if (c.internal_resolution >= 2 && !profile.internal_resolution_support) {
        std::printf("This game has not enabled higher internal resolution.\n");
        return 1;
    }
    if (!ppu.set_internal_resolution(uint32_t(c.internal_resolution), profile.internal_resolution_support, &r.error))
        std::fprintf(stderr, "[vantor:runtime] %s\n", r.error.c_str());  // the run goes on at the previous scale
    bus.bios = &r.bios;
    bus.audio_shadow = c.audio_shadow;
    bus.io.ppu = &ppu;
    bus.io.dma_bus = &bus;  // DMA transfers read, write and are priced through the bus itself

    // 21-22. BIOS back-end and the back-end report.
    if (env::set("VANTOR_BIOS_HLE")) c.bios_hle = env::on("VANTOR_BIOS_HLE");
    if (env::set("VANTOR_BIOS_HLE_KEEP_INTRO")) c.bios_hle_keep_intro = env::on("VANTOR_BIOS_HLE_KEEP_INTRO");
    if (env::set("VANTOR_BIOS_SKIP_INTRO")) c.bios_skip_intro = env::on("VANTOR_BIOS_SKIP_INTRO") ? 1 : 0;
    set_bios_mode(c.bios_hle ? 1u : 0u);
    if (!c.quiet) {
        std::printf("bios_backend=%s\n", bios_mode_name(get_bios_mode()));
        std::printf("bios_math_backend=%s\n", bios_math_backend() ? "HLE (Div/DivArm/ArcTan2)" : "LLE");
    }
    std::printf("scanline_backend=HLE (tile-span native-color composition)\n");
    std::printf("memory_backend=HLE (native ordinary RAM)\n");
    if (!c.quiet) std::printf("dma_ram_backend=%s\n", gba::GbaIo::dma_mode_name());
    std::printf("hd_sampler_backend=%s\n", gba::GbaPpu::hd_mode_name());
    std::printf("presentation_backend=%s\n", "headless (no host window)");
    const bool force_interp = env::on("VANTOR_FORCE_INTERP");
    g_force_interp = force_interp ? 1 : 0;
    std::fflush(stdout);
    std::fprintf(stderr, "cpu_backend=%s\n", force_interp ? "interpreter (VANTOR_FORCE_INTERP)" : "static-recompiled");
    if (env::on("VANTOR_STRICT_STATIC") && force_interp) {
        std::fprintf(stderr, "force_interp=REJECTED strict static mode requires the generated native backend\n");
        return 1;
    }
    std::printf("scanline_backend=HLE (tile-span native-color composition)\n");
    if (!c.quiet) {
        std::printf("force_interp=%s\n", force_interp ? "ENABLED" : "DISABLED");
        if (force_interp) std::printf("force-interp: main-thread instructions interpreted (corvane backend disabled)\n");
    }

    // 23-24. Switches read now.
    const bool ws_wip = env::on("VANTOR_WS_WIP");
    if (!profile.view_mode_from_profile && env::set("VANTOR_RESIZE_VIEW")) c.resize_view = env::on("VANTOR_RESIZE_VIEW");
    if (env::set("VANTOR_TOUCH_EMULATION")) c.touch_emulation = env::on("VANTOR_TOUCH_EMULATION");
    if (env::set("VANTOR_VIEW_DENSITY")) c.view_density = env::on("VANTOR_VIEW_DENSITY");
    if (auto v = env::text("VANTOR_TCP_OBSERVE")) {
        int port = std::atoi(v->c_str());
        if (port >= 1 && port <= 65535) c.tcp_observe_port = port;
    }
    if (auto v = env::text("VANTOR_VIEW_ZOOM")) {
        double z = std::atof(v->c_str());
        if (z >= 0.25 && z <= 4.0) c.view_zoom = float(z);
    }

    // 25. The view: resize-driven only with a host window, else the fixed view.
    const bool resize_active =
        c.resize_view && profile.extended_view_opt_in && profile.max_view_width > 240 && c.window;
    if (!c.quiet && c.resize_view) {
        std::fprintf(stderr, "[vantor:runtime] resize-driven request: capability=%s window=%s max=%u enabled=%s\n",
                     profile.extended_view_opt_in ? "yes" : "no", c.window ? "yes" : "no",
                     unsigned(profile.max_view_width), resize_active ? "yes" : "no");
        if (!resize_active) {
            if (!profile.extended_view_opt_in || profile.max_view_width <= 240)
                std::fprintf(stderr,
                             "[vantor:runtime] resize-driven view requested, but this game has not opted in; "
                             "rendering faithful/fixed view\n");
            else
                std::fprintf(stderr,
                             "[vantor:runtime] resize-driven view requires a host window; rendering the "
                             "configured fixed view\n");
        }
    }
    {
        int32_t requested = resize_active ? (c.fullscreen != 0 ? 240 : c.view_width) : c.view_width;
        std::string warning;
        auto vw = env::text("VANTOR_VIEW_WIDTH");
        auto wsn = env::text("VANTOR_WIDESCREEN");
        requested = requested_view_width(requested, vw ? vw->c_str() : nullptr, wsn ? wsn->c_str() : nullptr, &warning);
        if (!c.quiet && !warning.empty()) std::fputs(warning.c_str(), stderr);
        uint32_t limit = resize_active ? profile.max_view_width : profile.fixed_view_width;
        FixedViewDecision d = decide_fixed_view(requested, limit, ws_wip);
        if (!c.quiet && !d.message.empty()) std::fputs(d.message.c_str(), stderr);
        ViewLayout layout{d.geometry.width, d.geometry.left, d.geometry.right, 160, 0, 0};
        if (profile.adjust_view_layout) profile.adjust_view_layout(&layout, 0, 0);
        ppu.set_margins(layout.left, layout.right, layout.top, layout.bottom);
        publish_view_geometry(ppu.margin_left, ppu.margin_right, ppu.margin_top, ppu.margin_bottom);
        c.view_width = int32_t(240 + ppu.margin_left + ppu.margin_right);
        if (ppu.margin_left | ppu.margin_right | ppu.margin_top | ppu.margin_bottom) {
            bool installed = false;
            if (profile.install_view_hooks) profile.install_view_hooks(ppu.margin_left, ppu.margin_right, &installed);
            if (!c.quiet && (ppu.margin_left | ppu.margin_right | ppu.margin_top | ppu.margin_bottom))
                std::fprintf(stderr,
                             "[vantor:runtime] extended view ON: requested=%dx160 effective=%ux%u margins=%u/%u; "
                             "set --view-width 240 for the faithful view\n",
                             requested, 240 + ppu.margin_left + ppu.margin_right,
                             160 + ppu.margin_top + ppu.margin_bottom, ppu.margin_left, ppu.margin_right);
        }
    }

    // 26. Cartridge devices.
    const bool solar = profile.solar_default || env::on("VANTOR_SOLAR");
    bus.rom = r.image.data();
    bus.rom_size = r.image.size();
    bus.mapper.configure(r.image.data(), r.image.size());
    bus.rtc.configure(r.image.data(), r.image.size());
    bus.gpio.attach(&bus.rtc);
    bus.gyro.configure(r.image.data(), r.image.size());
    bus.gpio.attach(&bus.gyro);
    bus.solar.configure(solar);
    bus.gpio.attach(&bus.solar);
    g_solar_override_index = -1;
    g_game_solar_provider = nullptr;
    if (solar) {
        g_game_solar_provider = profile.solar_provider;
        bus.solar.provider = solar_override_provider;
    }
    if (!c.quiet && bus.mapper.enabled)
        std::printf("matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n", r.image.size(),
                    size_t(8192), size_t(512));

    // 27. Save configuration and the save file.
    if (!resolve_save_config(r.header.save_type, c.save_type, c.save_size, env::text("VANTOR_SAVE_TYPE"), &r.save,
                             &r.error)) {
        std::fprintf(stderr, "[vantor:runtime] %s\n", r.error.c_str());
        runtime_abi_reset();
        return 1;
    }
    if (r.save.source != SaveConfigSource::rom_signature)
        std::printf("save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
                    save_config_source_name(r.save.source), gba::save_type_name(r.save.type), size_t(r.save.size),
                    gba::save_type_name(r.header.save_type), r.header.save_marker.c_str(),
                    unsigned(r.header.save_marker_offset));
    r.header.save_type = r.save.type;
    c.save_size = r.save.size;
    if (r.save.type != gba::SaveType::Unknown) {
        const char* kind = "SRAM";
        uint64_t size = r.save.size ? r.save.size : default_save_size(r.save.type);
        switch (r.save.type) {
        case gba::SaveType::Sram: bus.backup.configure_sram(size); break;
        case gba::SaveType::Eeprom:
            kind = "EEPROM";
            bus.backup.configure_eeprom(size);
            break;
        default:
            kind = "flash";
            bus.backup.configure_flash(size);
            break;
        }
        if (c.save_path.empty()) c.save_path = fs::path(c.rom_path).replace_extension(".sav").string();
        std::error_code ec;
        if (fs::exists(c.save_path, ec)) {
            // A file far larger than any backup memory is refused before it is read.
            uintmax_t on_disk = fs::file_size(c.save_path, ec);
            if (!ec && on_disk > 8192 && on_disk > size) {
                std::fprintf(stderr, "[vantor:runtime] save file too large: %s (%zu bytes, %s is %zu bytes)\n",
                             c.save_path.c_str(), size_t(on_disk), kind, size_t(size));
                runtime_abi_reset();
                return 1;
            }
            std::vector<uint8_t> bytes;
            if (!read_save_file(c.save_path, bytes, &r.error)) {
                std::fprintf(stderr, "[vantor:runtime] %s\n", r.error.c_str());
                runtime_abi_reset();
                return 1;
            }
            if (r.save.type == gba::SaveType::Eeprom && bytes.size() == 8192 && bus.backup.eeprom_size < 8192) {
                bus.backup.configure_eeprom(8192);
                size = 8192;
            }
            if (bytes.size() > size) {
                std::fprintf(stderr, "[vantor:runtime] save file too large: %s (%zu bytes, %s is %zu bytes)\n",
                             c.save_path.c_str(), bytes.size(), kind, size_t(size));
                runtime_abi_reset();
                return 1;
            }
            bool loaded = r.save.type == gba::SaveType::Sram     ? bus.backup.load_sram(bytes.data(), bytes.size())
                          : r.save.type == gba::SaveType::Eeprom ? bus.backup.load_eeprom(bytes.data(), bytes.size())
                                                                 : bus.backup.load_flash(bytes.data(), bytes.size());
            if (!loaded) {
                std::fprintf(stderr, "[vantor:runtime] failed to load %s save %s\n", kind, c.save_path.c_str());
                runtime_abi_reset();
                return 1;
            }
            if (!c.quiet)
                std::printf("save_loaded path=\"%s\" size=%zu/%zu\n", c.save_path.c_str(), bytes.size(), size_t(size));
        }
    }

    // 28. Runtime and the guest CPU at reset.
    runtime_attach_bus(&bus);
    runtime_attach_ppu(&ppu);
    r.attached = true;
    runtime_abi_attach(&bus);
    runtime_trace_init();
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.cpsr = 0xD3;
    g_cpu.R[13] = 0x03007FE0;
    g_cpu.r13_bank[0] = 0x03007F00;
    g_cpu.r13_bank[2] = 0x03007FA0;
    g_cpu.r13_bank[3] = 0x03007FE0;
    if (present(reset_miss_records)) reset_miss_records();

    // 29. Boot choice.
    const bool skip = c.bios_skip_intro == 0 || c.bios_skip_intro == 1 ? c.bios_skip_intro == 1
                                                                      : (c.bios_hle && !c.bios_hle_keep_intro);
    if (skip && c.load_state_path.empty()) bios_skip_intro_boot(0x08000000);
    if (!c.quiet && c.load_state_path.empty())
        std::printf("bios_boot=%s (%s)\n", c.bios_hle ? "HLE" : "LLE", skip ? "intro skipped" : "real intro");

    // 30. Miss reports and self-heal.
    {
        std::string id = report_id(r.header.game_code);
        auto frag = env::text("VANTOR_MISS_FRAG");
        auto cov = env::text("VANTOR_COVERAGE_JSON");
        std::string proposal = frag ? *frag : "corvane_master_misses_" + id + ".toml.frag";
        std::string coverage = cov ? *cov : "corvane_coverage_" + id + ".json";
        r.miss_proposal_path = proposal;
        r.coverage_path = coverage;
        if (present(set_program_identity))
            set_program_identity(r.header.title.c_str(), r.header.game_code.c_str(), r.image_sha1.c_str());
        if (present(set_miss_report_paths)) set_miss_report_paths(proposal.c_str(), coverage.c_str());
        if (present(self_heal_init)) {
            self_heal_init("corvane_cache", r.image_sha1.c_str());
            r.self_heal_started = true;
        }
    }

    // 32. The memory-change trace and the memory pokes.
    WramTrace wram_trace;
    if (auto trace = env::text("VANTOR_WRAM_TRACE")) {
        std::string path = trace->empty() ? "vantor_trace.jsonl" : *trace;
        auto lo_text = env::text("VANTOR_WRAM_TRACE_LO");
        auto hi_text = env::text("VANTOR_WRAM_TRACE_HI");
        uint32_t lo = lo_text ? uint32_t(std::strtoul(lo_text->c_str(), nullptr, 0)) : 0;
        uint32_t hi = hi_text ? uint32_t(std::strtoul(hi_text->c_str(), nullptr, 0)) : 0xFFFFFFFFu;
        if (!wram_trace.open(path, lo, hi)) {
            std::fprintf(stderr, "[vantor:runtime] could not create WRAM trace %s\n", path.c_str());
        } else {
            wram_trace.add_region(0x2000000, bus.ewram, sizeof bus.ewram);
            wram_trace.add_region(0x3000000, bus.iwram, sizeof bus.iwram);
            wram_trace.add_region(0x4000000, bus.io.regs, 0x400);
            wram_trace.add_region(0x5000000, bus.palette, sizeof bus.palette);
            wram_trace.add_region(0x6000000, bus.vram, sizeof bus.vram);
            wram_trace.add_region(0x7000000, bus.oam, sizeof bus.oam);
        }
    }
    // Memory pokes.
    if (auto cheats = env::text("VANTOR_CHEATS"); cheats && !cheats->empty()) {
        std::string log;
        r.pokes = parse_cheat_pokes(*cheats, bus.ewram, bus.iwram, &log);
        std::fputs(log.c_str(), stderr);
    }

    // 34. Runtime hooks.
    if (profile.frame_view_hook || !r.pokes.empty()) {
        auto call_frame_view_hook = [&profile, &ppu, &bus]() {
            if (!profile.frame_view_hook) return;
            FrameViewContext f{ppu.frame_count,
                               240 + ppu.margin_left + ppu.margin_right,
                               ppu.margin_left,
                               ppu.margin_right,
                               160 + ppu.margin_top + ppu.margin_bottom,
                               ppu.margin_top,
                               ppu.margin_bottom,
                               bus.io.regs,
                               1024,
                               g_runtime_state_generation};
            profile.frame_view_hook(&f);
        };
        set_frame_start_hook([&r, call_frame_view_hook]() {
            apply_cheat_pokes(r.pokes);
            call_frame_view_hook();
        });
        call_frame_view_hook();
    }

    // 35. Run mode.
    if (c.tcp_port >= 1) {
        std::fprintf(stderr, "[vantor:runtime] --tcp: the debug server is not part of this build\n");
        return finish_launch_failure(r);
    }
    if (c.window) {
        std::fprintf(stderr, "[vantor:runtime] --window requested but SDL2 is not available in this build\n");
        return finish_launch_failure(r);
    }
    if (!c.replay_diagnostic_path.empty()) {
        std::fprintf(stderr, "[vantor:diagnostics] --replay-diagnostic needs present-in-place and no --tcp\n");
        r.stop_services();
        return 2;
    }

    // Headless set-up: key traces, the assist script, frame dumps.
    auto record = env::text("VANTOR_INPUT_RECORD");
    auto replay = env::text("VANTOR_INPUT_REPLAY");
    const bool recording = record && !record->empty();
    const bool replaying = replay && !replay->empty();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace_out(nullptr, std::fclose);
    std::vector<KeyScheduleEntry> schedule;
    uint64_t schedule_cursor = 0;
    if (recording && replaying) {
        std::fprintf(stderr, "[vantor:runtime] VANTOR_INPUT_RECORD and VANTOR_INPUT_REPLAY are mutually exclusive\n");
        return finish_launch_failure(r);
    }
    if (recording) {
        trace_out.reset(std::fopen(record->c_str(), "w"));
        if (!trace_out) {
            std::fprintf(stderr, "[vantor:runtime] could not create input trace %s\n", record->c_str());
            return finish_launch_failure(r);
        }
        std::fputs("# vantor-keyinput-v1\n# frame,keyinput_active_low\n", trace_out.get());
        std::fflush(trace_out.get());
        if (!c.quiet) std::printf("input_record=ENABLED path=\"%s\"\n", record->c_str());
    }
    if (replaying) {
        std::vector<uint8_t> bytes;
        std::string why;
        if (read_file(*replay, &bytes, &why, 256u << 20) != ReadStatus::ok) {
            std::fprintf(stderr, "[vantor:runtime] could not open input trace %s\n", replay->c_str());
            return finish_launch_failure(r);
        }
        std::string message;
        if (!parse_key_trace(*replay, std::string(bytes.begin(), bytes.end()), schedule, &message)) {
            std::fputs(message.c_str(), stderr);
            return finish_launch_failure(r);
        }
        if (!c.quiet) std::printf("input_replay=ENABLED path=\"%s\" events=%zu\n", replay->c_str(), schedule.size());
    } else if (!c.quiet) {
        std::printf("input_replay=DISABLED\n");
    }
    if (auto script = env::text("VANTOR_ASSIST_SCRIPT"); script && !script->empty()) {
        std::vector<AssistEvent> events;
        std::string message;
        if (!parse_assist_script(*script, events, &message)) {
            std::fputs(message.c_str(), stderr);
            return finish_launch_failure(r);
        }
        if (!c.quiet) std::printf("assist_script=ENABLED events=%zu\n", events.size());
    }
    std::fflush(stdout);

    // Savestate at start.
    StatePaths state_paths{c.state_dir, c.rom_path};
#if defined(VANTOR_DRIVER_HAS_SNAPSHOT)
    snapshot_install_runtime_hooks();
    SnapshotContext snap;
    snap.bus = &bus;
    snap.ppu = &ppu;
    snap.rom_sha1 = r.image_sha1.c_str();
    snap.steps = &r.steps;
    snap.cycles = &r.halted_cycles;
    snap.sync_frames = &r.frame_after_step;
    auto load_savestate = [&](const std::string& path, std::string* err) {
        if (!snapshot_load_file(path.c_str(), snap, err)) return false;
        bus.io.set_keypad_mask(bus.io.host_key_mask);
        r.frame_after_step = ppu.frame_count;
        g_runtime_clock = 0;
        runtime_insn_fp_reset();
        ++g_runtime_state_generation;
        bus.apu.ring_read = bus.apu.ring_write;  // sound produced before the load is never played
        return true;
    };
#else
    auto load_savestate = [&](const std::string&, std::string* err) {
        if (err) *err = "savestates are not part of this build";
        return false;
    };
#endif
    if (!c.load_state_path.empty()) {
        std::string err;
        if (!load_savestate(c.load_state_path, &err)) {
            std::fprintf(stderr, "[vantor:runtime] --load-state \"%s\" failed: %s\n", c.load_state_path.c_str(),
                         err.c_str());
            return finish_launch_failure(r);
        }
        std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n", c.load_state_path.c_str(), g_cpu.R[15],
                    (unsigned long long)ppu.frame_count);
        std::fflush(stdout);
    } else if (profile.suspend_resume) {
        std::string marker = suspend_pending_path(state_paths);
        std::string state = suspend_state_path(state_paths);
        std::error_code ec;
        if (suspend_marker_matches(marker, c.save_path) && fs::exists(state, ec)) {
            std::string err;
            if (!load_savestate(state, &err))
                std::fprintf(stderr, "[vantor:runtime] suspend resume failed: %s (booting normally)\n", err.c_str());
            else {
                std::printf("suspend_resumed path=\"%s\" frame=%llu\n", state.c_str(),
                            (unsigned long long)ppu.frame_count);
                std::fflush(stdout);
            }
            clear_suspend_pending(state_paths);
        }
    }

    // Demo patterns (headless only).
    auto demo = env::text("VANTOR_DEMO_INPUT");
    const std::string boss = env::text("VANTOR_BOSS_STRATEGY").value_or("golem_attempt");
    const bool demo_active = demo.has_value();
    const uint64_t start_frame = ppu.frame_count;
    const bool present_in_place = env::on_by_default("VANTOR_PRESENT_IN_PLACE");
    // The per-frame records of a key trace or WRAM trace are written by the loop below, which
    // sees every frame only without the headless present hook (that hook runs the guest to the
    // frame limit in one piece), so a recording run keeps the loop's frame-by-frame pace.
    const bool per_frame_records = trace_out || wram_trace.is_open();
    if (c.frames >= 0 && !demo_active && schedule.empty() && present_in_place && !per_frame_records) {
        std::fprintf(stderr,
                     "[vantor:runtime] headless present-in-place ON (unwind at final frame only; "
                     "VANTOR_PRESENT_IN_PLACE=0 to disable)\n");
        const int64_t limit = c.frames;
        set_present_hook([&ppu, start_frame, limit]() { return ppu.frame_count - start_frame >= uint64_t(limit); });
    }

    SaveFlushState flush_state;
    AutosaveState autosave;
    SaveFlushContext flush;
    flush.dirty = &bus.backup.dirty;
    flush.change_count = &bus.backup.change_count;
    flush.state = &flush_state;
    flush.autosave = &autosave;
    flush.write_save = [&]() { return write_cartridge_save(bus.backup, c.save_path, c.quiet); };

    // The run loop.
    const int64_t step_limit = c.steps_set ? std::max<int64_t>(c.steps, 0) : -1;
    runtime_mark_host_stack_base();
    uint16_t keys = 0;
    if (!schedule.empty() && schedule_keys_for_frame(schedule, schedule_cursor, ppu.frame_count, keys))
        bus.io.set_keypad_mask(keys);
    const int64_t start_ns = now_ns();
    uint64_t last_demo_frame = UINT64_MAX, last_record_frame = UINT64_MAX, last_trace_frame = UINT64_MAX;
    int64_t passes = 0;
    if (step_limit != 0) {
        for (;;) {
            step_guest(r);
            const uint64_t F = ppu.frame_count;
            if (!schedule.empty()) {
                if (schedule_keys_for_frame(schedule, schedule_cursor, F, keys)) bus.io.set_keypad_mask(keys);
            } else if (demo_active && F != last_demo_frame) {
                last_demo_frame = F;
                bus.io.set_keypad_mask(uint16_t(~demo_keys_held(*demo, boss, F) & 0x3FF));
            }
            if (trace_out && F != last_record_frame) {
                last_record_frame = F;
                std::fprintf(trace_out.get(), "%llu,0x%04X\n", (unsigned long long)F,
                             unsigned(bus.io.reg16(0x130) & 0x3FF));
            }
            if (wram_trace.is_open() && F != last_trace_frame) {
                last_trace_frame = F;
                wram_trace.frame();
            }
            schedule_save_flush(flush, F);
            if (c.frames >= 0 && F - start_frame >= uint64_t(int64_t(c.frames))) break;
            if (++passes == step_limit) break;
        }
    }

    // Shutdown.
    const int64_t end_ns = now_ns();
    set_present_hook(nullptr);
    set_host_pump_hook(nullptr);
    if (auto mmio = env::text("VANTOR_MMIO_DUMP"); mmio && !mmio->empty()) write_mmio_dump(*mmio);
    if (trace_out && std::fflush(trace_out.get()) != 0)
        std::fprintf(stderr, "[vantor:runtime] input trace write failed: %s\n", record->c_str());
    const int save_result = write_cartridge_save(bus.backup, c.save_path, c.quiet);
    clear_suspend_pending(state_paths);
    const uint64_t end_frame = ppu.frame_count;
    if (c.frames >= 0) {
        double seconds = double(end_ns - start_ns) / 1e9;
        double guest_fps = seconds > 0 ? double(end_frame - start_frame) / seconds : 0;
        std::printf(
            "bounded_run start_frame=%llu end_frame=%llu presented=%llu view_width=%u uncapped=%u seconds=%.6f "
            "guest_fps=%.3f present_fps=%.3f\n",
            (unsigned long long)start_frame, (unsigned long long)end_frame, 0ull,
            240 + ppu.margin_left + ppu.margin_right, unsigned(c.uncapped), seconds, guest_fps, 0.0);
    }
    int exit_code = 0;
    if (!c.dump_state_path.empty()) {
        std::string err = "savestates are not part of this build";
        bool ok = false;
#if defined(VANTOR_DRIVER_HAS_SNAPSHOT)
        ok = snapshot_save_file(c.dump_state_path.c_str(), snap, &err);
#endif
        if (!ok) {
            std::fprintf(stderr, "Final diagnostic snapshot failed: %s\n", err.c_str());
            r.stop_services();
            return 1;
        }
    }
    if (!c.dump_bmp_path.empty() || !c.dump_png_path.empty()) {
        const uint32_t w = ppu.frame_width(), h = ppu.frame_height();
        std::vector<uint8_t> picture(size_t(w) * h * 3);
        if (ppu.frame_ready && ppu.present_copy.size() >= picture.size())
            std::memcpy(picture.data(), ppu.present_buffer(), picture.size());
        else
            ppu.render_frame(picture.data(), bus.io.reg16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
        if (!c.dump_bmp_path.empty() && !write_bmp(c.dump_bmp_path, picture.data(), w, int32_t(h)))
            std::fprintf(stderr, "[vantor:runtime] failed to write %s\n", c.dump_bmp_path.c_str());
        if (!c.dump_png_path.empty() && !write_png(c.dump_png_path, picture.data(), w, h))
            std::fprintf(stderr, "[vantor:runtime] failed to write %s\n", c.dump_png_path.c_str());
    }
    std::printf(
        "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu ppu_vcount=%u ppu_frames=%llu "
        "frames_presented=%d\n",
        g_cpu.R[15], size_t(bus.unmapped_count), size_t(bus.io.unhandled_count), (unsigned long long)r.steps,
        (unsigned long long)r.halted_cycles, unsigned(ppu.vcount), (unsigned long long)ppu.frame_count, 0);
    std::printf("pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
                count_nonzero(bus.palette, sizeof bus.palette), count_nonzero(bus.vram, sizeof bus.vram),
                count_nonzero(bus.oam, sizeof bus.oam));
    if (bus.mapper.enabled)
        std::printf("matrix_maps=%u matrix_highest_physical_end=0x%08x\n", bus.mapper.maps,
                    bus.mapper.highest_physical_end);
    std::fflush(stdout);
    // Exit dumps: the self-heal coverage and miss proposal first, then those selected by their
    // own variables.
    if (present(self_heal_exit_summary)) self_heal_exit_summary(r.miss_proposal_path.c_str());
    if (present(self_heal_exit_coverage)) self_heal_exit_coverage(r.coverage_path.c_str());
    if (auto p = env::text("VANTOR_FP_SAVE")) runtime_print_dump_result("fp_ring", p->c_str(), runtime_insn_fp_save_checked(p->c_str()));
    if (auto p = env::text("VANTOR_IRQ_LOG")) runtime_print_dump_result("irq_log", p->c_str(), runtime_irq_log_save_checked(p->c_str()));
    if (auto p = env::text("VANTOR_SWI_LOG")) runtime_print_dump_result("swi_log", p->c_str(), runtime_swi_log_save_checked(p->c_str()));
    if (auto p = env::text("VANTOR_IWRAM_DUMP")) {
        std::FILE* f = std::fopen(p->c_str(), "wb");
        bool ok = f && std::fwrite(bus.iwram, 1, sizeof bus.iwram, f) == sizeof bus.iwram;
        if (f && std::fclose(f) != 0) ok = false;
        if (ok)
            std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", p->c_str());
        else
            std::fprintf(stderr, "[vantor:runtime] could not write IWRAM dump \"%s\"\n", p->c_str());
    }
    r.stop_services();
    if (exit_code == 0 && save_result == 2) exit_code = 1;
    return exit_code;
}

}  // namespace

int run_game(int argc, char** argv, const RunOptions& profile) {
    Run run;
    try {
        int code = run_game_body(run, argc, argv, profile);
        std::fflush(stdout);
        return code;
    } catch (const std::exception& e) {
        // Never leave without shutdown: keep the player's progress and stop the worker first.
        std::fflush(stdout);
        std::fprintf(stderr, "[vantor:runtime] run failed: %s\n", e.what());
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "[vantor:runtime] run failed: unknown exception\n");
    }
    if (run.bus) write_cartridge_save(run.bus->backup, run.config.save_path, run.config.quiet);
    run.stop_services();
    set_vblank_hook(nullptr);
    set_frame_start_hook(nullptr);
    set_present_hook(nullptr);
    runtime_install_program_override(nullptr);
    return 1;
}

}  // namespace vantor
