/*
 * Takes a finished loop down and reports on it, with the save written before any report, so a
 * failing snapshot or dump can't cost the player's progress. `finish_run` drives the helpers:
 * `RunLoop` brings the clock marks and presented counts, `Run` the machine, configuration and
 * services. The machine must still be attached and the services still running while the reports
 * are made. The save writer's result is carried to the end, where it decides the exit code; a
 * failed snapshot returns early.
 */
#include "driver/run_exit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/env.h"
#include "common/run_timers.h"
#include "gba/ppu/gba_hd_frame.h"
#include "driver/run_audio.h"
#include "driver/run_selfheal.h"
#include "persistence/files/image_dump.h"
#include "persistence/files/suspend_marker.h"
#include "persistence/widescreen/ws_diagnostics.h"
#include "runtime/runtime.h"
#include "runtime/ext/runtime_ext.h"

namespace vantor {

using selfheal_link::present;

namespace {

// Each comparison adds 0 or 1, so the bytes 00 05 FF count as 2.
size_t count_nonzero(const uint8_t* p, size_t n) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) k += p[i] != 0;
    return k;
}

// Hooks off, the I/O write dump and the key trace completed, the save written; returns the
// save writer's result.
int shut_down_machine(Run& r, RunLoop& loop) {
    // Taken before any file is written, so the time spent on dumps and the save doesn't lower the
    // reported frame rates.
    loop.end_ns = now_ns();
    set_present_hook(nullptr);
    set_host_pump_hook(nullptr);
    if (auto mmio = env::text("VANTOR_MMIO_DUMP"); mmio && !mmio->empty()) write_mmio_dump(*mmio);
    // Only flushes; the trace stays open and owned by the loop's traces. A failure is printed but
    // leaves the exit code alone.
    if (loop.traces.record && std::fflush(loop.traces.record.get()) != 0)
        std::fprintf(stderr, "[vantor:runtime] input trace write failed: %s\n", loop.traces.record_path.c_str());
    if (loop.close_mode) loop.close_mode();
    // The result is kept rather than acted on, so the remaining shutdown steps run even when the
    // save fails.
    const int save_result = write_cartridge_save(r.machine.bus->backup, r.config.save_path, r.config.quiet);
    report_audio_exit(r);
    clear_audio_shadow();
    // Cleared only after the save write was attempted; a loop that sets `keep_suspend_marker`
    // leaves the marker for a later launch.
    if (!loop.keep_suspend_marker) clear_suspend_pending(state_paths(r.config));
    return save_result;
}

void report_bounded_run(const Run& r, const RunLoop& loop) {
    // A negative count, the default, means the run had no frame limit; 0 still gets a report.
    if (r.config.frames < 0) return;
    const gba::GbaPpu& ppu = *r.machine.ppu;
    const uint64_t end_frame = ppu.frame_count;
    // `start_ns` is set by `run_loop` just before stepping. 120 guest frames over 2,000,000,000 ns
    // give 2.0 seconds and 60.000 fps; a zero span reports 0 instead of dividing by it.
    double seconds = double(loop.end_ns - loop.start_ns) / 1e9;
    double guest_fps = seconds > 0 ? double(end_frame - loop.start_frame) / seconds : 0;
    double present_fps = seconds > 0 ? double(loop.presented) / seconds : 0;
    std::printf(
        "%s start_frame=%llu end_frame=%llu presented=%llu view_width=%u uncapped=%u seconds=%.6f "
        "guest_fps=%.3f present_fps=%.3f\n",
        loop.bounded_label, (unsigned long long)loop.start_frame, (unsigned long long)end_frame,
        (unsigned long long)loop.presented, 240 + ppu.margin_left + ppu.margin_right, unsigned(r.config.uncapped),
        seconds, guest_fps, present_fps);
}

// --dump-bmp / --dump-png: the frame waiting to be presented, else (or after a sidecar update)
// one rendered now.
void write_final_picture(Run& r) {
    const RunConfig& c = r.config;
    if (c.dump_bmp_path.empty() && c.dump_png_path.empty()) return;
    gba::GbaBus& bus = *r.machine.bus;
    gba::GbaPpu& ppu = *r.machine.ppu;
    const uint32_t w = ppu.frame_width(), h = ppu.frame_height();
    // Three bytes per pixel: 240x160 needs 115,200. Widening to `size_t` first keeps the whole
    // product out of 32-bit arithmetic.
    std::vector<uint8_t> picture(size_t(w) * h * 3);
    // An active widescreen sidecar fills the margins first; the picture is then rendered anew.
    const bool sidecar_update = ws_sidecar_enabled() && ws_sidecar_active() && w > 240;
    if (sidecar_update) ws_sidecar_update();
    // The size test keeps the copy from reading past a waiting frame smaller than the picture.
    // Otherwise the frame is rendered from the registers and video memory as they stand now, with
    // register 0 as the display control value.
    if (!sidecar_update && ppu.frame_ready && ppu.present_copy.size() >= picture.size())
        std::memcpy(picture.data(), ppu.present_buffer(), picture.size());
    else
        ppu.render_frame(picture.data(), bus.io.reg16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
    if (!c.dump_bmp_path.empty() && !write_bmp(c.dump_bmp_path, picture.data(), w, int32_t(h)))
        std::fprintf(stderr, "[vantor:runtime] failed to write %s\n", c.dump_bmp_path.c_str());
    if (!c.dump_png_path.empty() && !write_png(c.dump_png_path, picture.data(), w, h))
        std::fprintf(stderr, "[vantor:runtime] failed to write %s\n", c.dump_png_path.c_str());
}

// The high-resolution frame's counters: its scale and effective size (scaled when a complete
// frame exists, else the view), the frames it completed and presented, and its raster jobs
// (deferred raster, rows recorded for it, frames rasterized on demand, lines composed from it).
void report_presentation(const gba::GbaPpu& ppu, const RunLoop& loop) {
    const gba::GbaHighResolutionFrame* hd = ppu.hd_frame.get();
    if (!hd) return;
    // A complete frame 240 wide at scale 4 is reported as 960; without one, the plain view width
    // is used.
    const uint32_t w = hd->complete ? hd->width * hd->scale : ppu.frame_width();
    const uint32_t h = hd->complete ? hd->height * hd->scale : ppu.frame_height();
    std::printf("presentation scale=%u effective=%ux%u complete_frames=%llu affine_lines=%llu samples=%llu "
                "hd_presented=%llu\n",
                hd->scale, w, h, (unsigned long long)hd->complete_frames, (unsigned long long)hd->affine_lines,
                (unsigned long long)hd->samples, (unsigned long long)loop.hd_presented);
    std::printf("presentation_jobs deferred=%u captured_lines=%llu cpu_materializations=%llu "
                "canonical_shared_lines=%llu\n",
                unsigned(hd->deferred_raster), (unsigned long long)hd->deferred_rows,
                (unsigned long long)hd->rasterized_frames, (unsigned long long)hd->cached_lines);
}

void report_final_counters(const Run& r, const RunLoop& loop) {
    const gba::GbaBus& bus = *r.machine.bus;
    const gba::GbaPpu& ppu = *r.machine.ppu;
    report_presentation(ppu, loop);
    std::printf(
        "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu ppu_vcount=%u ppu_frames=%llu "
        "frames_presented=%d\n",
        g_cpu.R[15], size_t(bus.unmapped_count), size_t(bus.io.unhandled_count), (unsigned long long)r.machine.steps,
        (unsigned long long)r.machine.halted_cycles, unsigned(ppu.vcount), (unsigned long long)ppu.frame_count,
        loop.presented);
    // `sizeof` gives byte counts only while these members are arrays, not pointers. The totals
    // after the slashes are fixed text, so a change of array size must be made here too.
    std::printf("pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
                count_nonzero(bus.palette, sizeof bus.palette), count_nonzero(bus.vram, sizeof bus.vram),
                count_nonzero(bus.oam, sizeof bus.oam));
    if (bus.mapper.enabled)
        std::printf("matrix_maps=%u matrix_highest_physical_end=0x%08x\n", bus.mapper.maps,
                    bus.mapper.highest_physical_end);
    std::fflush(stdout);
}

void write_iwram_dump(const gba::GbaBus& bus, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A failed open leaves `f` null, and the short circuit then skips the write.
    bool ok = f && std::fwrite(bus.iwram, 1, sizeof bus.iwram, f) == sizeof bus.iwram;
    // Closing writes out buffered bytes, so a full disk may show up only here; success is
    // therefore decided after the close.
    if (f && std::fclose(f) != 0) ok = false;
    if (ok)
        std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", path.c_str());
    else
        std::fprintf(stderr, "[vantor:runtime] could not write IWRAM dump \"%s\"\n", path.c_str());
}

}  // namespace

// The self-heal coverage and miss proposal first, then the dumps selected by their own variables.
void write_exit_dumps(const Run& r) {
    if (present(self_heal_exit_summary)) self_heal_exit_summary(r.services.miss_proposal_path.c_str());
    if (present(self_heal_exit_coverage)) self_heal_exit_coverage(r.services.coverage_path.c_str());
    if (auto p = env::text("VANTOR_FP_SAVE")) runtime_print_dump_result("fp_ring", p->c_str(), runtime_insn_fp_save_checked(p->c_str()));
    if (auto p = env::text("VANTOR_IRQ_LOG")) runtime_print_dump_result("irq_log", p->c_str(), runtime_irq_log_save_checked(p->c_str()));
    if (auto p = env::text("VANTOR_SWI_LOG")) runtime_print_dump_result("swi_log", p->c_str(), runtime_swi_log_save_checked(p->c_str()));
    if (auto p = env::text("VANTOR_IWRAM_DUMP")) write_iwram_dump(*r.machine.bus, *p);
}

int finish_run(Run& r, RunLoop& loop) {
    // Must come first: it sets `end_ns`, which the bounded report reads, and writes the save
    // before anything below can return early.
    const int save_result = shut_down_machine(r, loop);
    report_bounded_run(r, loop);
    run_timers_report();
    // Empty unless the services phase set it, and calling an empty `std::function` throws.
    if (r.write_session_diagnostics) r.write_session_diagnostics("exit", r.machine.ppu->frame_count);
    if (!r.config.dump_state_path.empty()) {
        // Stands as the reason when the snapshot call fails without supplying its own text.
        std::string err = "savestates are not part of this build";
        if (!save_final_snapshot(r, r.config.dump_state_path, &err)) {
            std::fprintf(stderr, "Final diagnostic snapshot failed: %s\n", err.c_str());
            // This path skips the picture, counters and exit dumps, but the services must still be
            // stopped; the save is already written.
            r.stop_services();
            return 1;
        }
    }
    write_final_picture(r);
    // One value covers both sides, so the wider margin is used: left 40 and right 44 pass 44.
    ws_write_reports(int32_t(std::max(r.machine.ppu->margin_left, r.machine.ppu->margin_right)));
    report_final_counters(r, loop);
    write_exit_dumps(r);
    // Kept after the exit dumps, which still call into self-heal and the runtime; this shuts
    // self-heal down and resets the runtime's ABI state.
    r.stop_services();
    // Only save result 2 becomes exit code 1. Other results, and pictures or dumps that could not
    // be written, still end with 0.
    return save_result == 2 ? 1 : 0;
}

}  // namespace vantor
