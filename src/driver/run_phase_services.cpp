// The services phase: miss reports and self-heal for this cartridge, the memory-change trace,
// the memory pokes and the frame-start hook that applies them and calls the game's view hook.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/env.h"
#include "driver/run_context.h"
#include "driver/run_hooks.h"
#include "driver/run_selfheal.h"
#include "persistence/state/session_diagnostics.h"
#include "persistence/widescreen/ws_diagnostics.h"
#include "driver/run_touch.h"
#include "host/touch/touch_hub.h"
#include "runtime/runtime.h"
#include "runtime/ext/runtime_ext.h"

namespace vantor {

using selfheal_link::present;

namespace {

// The game code without anything but letters and digits, or "unknown" when nothing is left.
std::string report_id(const std::string& game_code) {
    std::string id;
    for (char c : game_code) {
        if (std::isalnum(static_cast<unsigned char>(c))) id += c;
    }
    return id.empty() ? "unknown" : id;
}

void start_self_heal(Run& r) {
    const RunImages& im = r.images;
    RunServices& s = r.services;
    std::string id = report_id(im.header.game_code);
    auto frag = env::text("VANTOR_MISS_FRAG");
    auto cov = env::text("VANTOR_COVERAGE_JSON");
    s.miss_proposal_path = frag ? *frag : "corvane_master_misses_" + id + ".toml.frag";
    s.coverage_path = cov ? *cov : "corvane_coverage_" + id + ".json";
    if (present(set_program_identity))
        set_program_identity(im.header.title.c_str(), im.header.game_code.c_str(), im.image_sha1.c_str());
    if (present(set_miss_report_paths)) set_miss_report_paths(s.miss_proposal_path.c_str(), s.coverage_path.c_str());
    if (present(self_heal_init)) {
        self_heal_init("corvane_cache", im.image_sha1.c_str());
        s.self_heal_started = true;
    }
}

// VANTOR_WRAM_TRACE: every changed byte of the guest's memories inside the window, per frame.
void open_memory_trace(Run& r) {
    auto trace = env::text("VANTOR_WRAM_TRACE");
    if (!trace) return;
    gba::GbaBus& bus = *r.machine.bus;
    WramTrace& wram_trace = r.services.wram_trace;
    std::string path = trace->empty() ? "vantor_trace.jsonl" : *trace;
    auto lo_text = env::text("VANTOR_WRAM_TRACE_LO");
    auto hi_text = env::text("VANTOR_WRAM_TRACE_HI");
    uint32_t lo = lo_text ? uint32_t(std::strtoul(lo_text->c_str(), nullptr, 0)) : 0;
    uint32_t hi = hi_text ? uint32_t(std::strtoul(hi_text->c_str(), nullptr, 0)) : 0xFFFFFFFFu;
    if (!wram_trace.open(path, lo, hi)) {
        std::fprintf(stderr, "[vantor:runtime] could not create WRAM trace %s\n", path.c_str());
        return;
    }
    wram_trace.add_region(0x2000000, bus.ewram, sizeof bus.ewram);
    wram_trace.add_region(0x3000000, bus.iwram, sizeof bus.iwram);
    wram_trace.add_region(0x4000000, bus.io.regs, 0x400);
    wram_trace.add_region(0x5000000, bus.palette, sizeof bus.palette);
    wram_trace.add_region(0x6000000, bus.vram, sizeof bus.vram);
    wram_trace.add_region(0x7000000, bus.oam, sizeof bus.oam);
}

void read_memory_pokes(Run& r) {
    if (auto cheats = env::text("VANTOR_CHEATS"); cheats && !cheats->empty()) {
        std::string log;
        gba::GbaBus& bus = *r.machine.bus;
        r.services.pokes = parse_cheat_pokes(*cheats, bus.ewram, bus.iwram, &log);
        std::fputs(log.c_str(), stderr);
    }
}

// At every frame start: the mod cheats, the pokes, then the game's view hook; the view hook also
// runs once here, at installation, before the first frame.
void install_frame_start_hook(Run& r, const RunOptions& profile) {
    if (!profile.frame_view_hook && r.services.pokes.empty() && !r.mods.cheats_active) return;
    gba::GbaPpu& ppu = *r.machine.ppu;
    gba::GbaBus& bus = *r.machine.bus;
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
        apply_mod_cheats(r);
        apply_cheat_pokes(r.services.pokes);
        call_frame_view_hook();
    });
    call_frame_view_hook();
}

}  // namespace

int run_phase_services(Run& r, const RunOptions& profile) {
    start_self_heal(r);
    open_memory_trace(r);
    read_memory_pokes(r);
    report_mod_cheats(r);
    install_frame_start_hook(r, profile);
    install_touch_input(r, profile);
    r.mods.replay_capture = replay_capture_wanted(r, profile);
    r.write_session_diagnostics = [touch = profile.touch_hook != nullptr,
                                   game = profile.diagnostics_hook](const char* reason, uint64_t frame) {
        SessionDiagnosticsSource source;
        source.has_touch_hook = touch;
        source.game_hook = game;
        source.touch_json = [] { return touch_diagnostics_json(); };
        write_session_diagnostics(source, reason, frame);
    };
    // Widescreen diagnostics: the probe, then (work in progress only) the sidecar, whose hook wins.
    ws_probe_arm();
    if (env::on("VANTOR_WS_WIP")) ws_sidecar_init();
    return kGoOn;
}

}  // namespace vantor
