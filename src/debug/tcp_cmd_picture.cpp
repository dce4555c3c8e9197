// Screenshots: the present copy when a completed frame waits in it, else the current video memory
// rendered into a buffer of the command's own; the presentation form may use the high-resolution
// frame instead.
#include <vector>

#include "debug/tcp_commands.h"
#include "debug/tcp_protocol.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_hd_frame.h"
#include "gba/ppu/gba_ppu.h"

namespace {

using ull = unsigned long long;

void screenshot(const TcpDebugContext& ctx, std::string* reply, bool presentation) {
    if (!ctx.bus || !ctx.ppu) return tcp_error_reply(reply, "ppu unavailable");
    gba::GbaPpu& ppu = *ctx.ppu;
    gba::GbaBus& bus = *ctx.bus;
    uint32_t w = ppu.frame_width(), h = ppu.frame_height();
    const uint8_t* pixels = nullptr;
    std::vector<uint8_t> rendered;
    // The size test guards against a copy smaller than the current frame size, at 3 bytes per
    // pixel: 240 by 160 needs 115200 bytes.
    if (ppu.frame_ready && ppu.present_copy.size() >= size_t(w) * h * 3) {
        pixels = ppu.present_buffer();
    } else {
        // The vector is declared outside this branch because pixels points into it until the hex
        // encoding at the end.
        rendered.assign(size_t(w) * h * 3, 0);
        ppu.render_frame(rendered.data(), bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
        pixels = rendered.data();
    }
    uint32_t scale = 1;
    uint64_t affine_lines = 0, samples = 0;
    if (presentation && ppu.hd_frame) {
        gba::GbaHighResolutionFrame& hd = *ppu.hd_frame;
        scale = hd.scale;
        affine_lines = hd.affine_lines;
        samples = hd.samples;
        // A null result keeps the ordinary picture together with its width and height, while the
        // scale and the two counts still come from the high-resolution frame. Otherwise pixels, w
        // and h must change together: scale 4 and width 240 give 960.
        if (const uint8_t* hd_pixels = hd.rgb_pixels()) {
            pixels = hd_pixels;
            w = hd.scale * hd.width;
            h = hd.scale * hd.height;
        }
    }
    reply->clear();
    // Six characters per pixel, being 3 bytes at two hex digits each, plus room for the header
    // fields.
    reply->reserve(128 + size_t(w) * h * 6);
    tcp_appendf(reply, "{\"ok\":true,\"w\":%u,\"h\":%u", w, h);
    if (presentation) tcp_appendf(reply, ",\"scale\":%u,\"affine_lines\":%llu,\"samples\":%llu", scale, ull(affine_lines), ull(samples));
    *reply += ",\"data\":";
    tcp_hex_encode(reply, pixels, size_t(w) * h * 3);
    reply->push_back('}');
}

}  // namespace

void tcp_cmd_presentation_screenshot(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    screenshot(ctx, reply, true);
}

void tcp_cmd_screenshot(const TcpDebugContext& ctx, std::string_view, std::string* reply) {
    screenshot(ctx, reply, false);
}
