// The machine phase: the bus and the picture unit built and wired, the back-ends chosen and
// reported, the view and the cartridge devices set up, the save loaded, the runtime attached and
// the guest CPU put at its reset state and boot address.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/env.h"
#include "driver/run_audio.h"
#include "driver/run_context.h"
#if defined(VANTOR_HAS_HOST_WINDOW)
#include "host/screen_color.h"
#endif
#include "driver/run_hooks.h"
#include "driver/run_selfheal.h"
#include "runtime/runtime.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_abi.h"

namespace vantor {

using selfheal_link::present;

namespace {

int build_machine(Run& r, const RunOptions& profile) {
    RunConfig& c = r.config;
    RunMachine& m = r.machine;
    m.bus = std::make_unique<gba::GbaBus>();
    m.ppu = std::make_unique<gba::GbaPpu>();
    gba::GbaBus& bus = *m.bus;
    gba::GbaPpu& ppu = *m.ppu;
    if (c.internal_resolution >= 2 && !profile.internal_resolution_support) {
        std::printf("This game has not enabled higher internal resolution.\n");
        return 1;
    }
    if (!ppu.set_internal_resolution(uint32_t(c.internal_resolution), profile.internal_resolution_support, &r.error))
        std::fprintf(stderr, "[vantor:runtime] %s\n", r.error.c_str());  // the run goes on at the previous scale
    bus.bios = &r.images.bios;
    bus.audio_shadow = c.audio_shadow;
    bus.io.ppu = &ppu;
    bus.io.dma_bus = &bus;  // DMA transfers read, write and are priced through the bus itself
    return kGoOn;
}

// The BIOS back-end, the CPU back-end and the report of every back-end in force.
int choose_backends(RunConfig& c) {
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
#if defined(VANTOR_HAS_HOST_WINDOW)
    std::printf("presentation_backend=%s\n", presentation_path_label());
#else
    std::printf("presentation_backend=%s\n", "headless (no host window)");
#endif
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
    return kGoOn;
}

// Environment switches read once the back-ends are chosen; out-of-range values are ignored.
void read_view_switches(RunConfig& c, const RunOptions& profile) {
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
}

// The cartridge's own hardware behind the GPIO port and the solar sensor's light provider.
void attach_cartridge_devices(Run& r, const RunOptions& profile) {
    gba::GbaBus& bus = *r.machine.bus;
    std::vector<uint8_t>& image = r.images.image;
    const bool solar = profile.solar_default || env::on("VANTOR_SOLAR");
    bus.rom = image.data();
    bus.rom_size = image.size();
    bus.mapper.configure(image.data(), image.size());
    bus.rtc.configure(image.data(), image.size());
    bus.gpio.attach(&bus.rtc);
    bus.gyro.configure(image.data(), image.size());
    bus.gpio.attach(&bus.gyro);
    bus.solar.configure(solar);
    bus.gpio.attach(&bus.solar);
    g_solar_override_index = -1;
    g_game_solar_provider = nullptr;
    if (solar) {
        g_game_solar_provider = profile.solar_provider;
        bus.solar.provider = solar_override_provider;
    }
    if (!r.config.quiet && bus.mapper.enabled)
        std::printf("matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n", image.size(),
                    size_t(8192), size_t(512));
}

// The runtime attached to the machine and the guest CPU as the BIOS leaves it at reset.
void attach_runtime(Run& r) {
    gba::GbaBus& bus = *r.machine.bus;
    runtime_attach_bus(&bus);
    runtime_attach_ppu(r.machine.ppu.get());
    r.machine.attached = true;
    runtime_abi_attach(&bus);
    runtime_trace_init();
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.cpsr = 0xD3;  // Supervisor mode, IRQ and FIQ masked
    g_cpu.R[13] = 0x03007FE0;
    g_cpu.r13_bank[0] = 0x03007F00;
    g_cpu.r13_bank[2] = 0x03007FA0;
    g_cpu.r13_bank[3] = 0x03007FE0;
    if (present(reset_miss_records)) reset_miss_records();
}

// The BIOS intro runs or is skipped straight to the cartridge entry; a loaded state decides later.
void choose_boot(const RunConfig& c) {
    const bool skip = c.bios_skip_intro == 0 || c.bios_skip_intro == 1 ? c.bios_skip_intro == 1
                                                                      : (c.bios_hle && !c.bios_hle_keep_intro);
    if (skip && c.load_state_path.empty()) bios_skip_intro_boot(0x08000000);
    if (!c.quiet && c.load_state_path.empty())
        std::printf("bios_boot=%s (%s)\n", c.bios_hle ? "HLE" : "LLE", skip ? "intro skipped" : "real intro");
}

}  // namespace

int run_phase_machine(Run& r, const RunOptions& profile) {
    if (int code = build_machine(r, profile); code != kGoOn) return code;
    if (int code = choose_backends(r.config); code != kGoOn) return code;
    const bool ws_wip = env::on("VANTOR_WS_WIP");
    read_view_switches(r.config, profile);
    decide_view(r, profile, ws_wip);
    attach_cartridge_devices(r, profile);
    if (int code = load_cartridge_save(r); code != kGoOn) return code;
    attach_runtime(r);
    setup_audio_shadow(r, false);  // the player's enhanced-audio choice starts off
    choose_boot(r.config);
    return kGoOn;
}

}  // namespace vantor
