// HostWindow::present: smoothing, texture fitting, colour-corrected upload, layout, the sharp
// scaler, scanlines, the overlay pass and the timed present.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "host/imgui/imgui_compat.h"
#include "host/menu/settings_menu.h"
#include "host/touch/touch_hub.h"
#include "host/touch/touch_overlay.h"
#include "host/view_layout.h"

namespace vantor {
namespace {

void log_line(const char* fmt, auto... args) {
    std::fprintf(stderr, fmt, args...);
    std::fflush(stderr);
}

// The pad's geometry for this layout, when touch controls are on.
void log_pad_layout(const HostWindowImpl& w) {
    if (!w.touch_controls) return;
    const TouchPadLayout p = touch_pad_layout(w);
    const int32_t* in = w.layout.insets;
    log_line("host_window: pad insets=%d,%d,%d,%d dpad=%.0f,%.0f r=%.0f a=%.0f,%.0f b=%.0f,%.0f r=%.0f select=%.0f,%.0f "
             "start=%.0f,%.0f\n",
             in[0], in[1], in[2], in[3], double(p.dpad_x), double(p.dpad_y), double(p.dpad_radius), double(p.a_x),
             double(p.a_y), double(p.b_x), double(p.b_y), double(p.a_radius),
             double(p.select_rect.x + p.select_rect.w * 0.5f), double(p.select_rect.y + p.select_rect.h * 0.5f),
             double(p.start_rect.x + p.start_rect.w * 0.5f), double(p.start_rect.y + p.start_rect.h * 0.5f));
}

// The touch hub maps drawable pixels to the view through this present's layout.
void hand_touch_layout(const HostWindowImpl& w) {
    if (!touch_in_use(w)) return;
    TouchLayout t;
    t.drawable_w = w.layout.drawable_width;
    t.drawable_h = w.layout.drawable_height;
    t.layout_x = w.layout.rect_x;
    t.layout_y = w.layout.rect_y;
    t.layout_w = w.layout.rect_width;
    t.layout_h = w.layout.rect_height;
    t.integer_factor = w.layout.integer_factor;
    t.view_w = w.logical_width;
    t.view_h = w.logical_height;
    for (int i = 0; i < 4; ++i) {
        t.margins[i] = uint32_t(w.view_margins[i]);
        t.insets[i] = w.layout.insets[i];
    }
    t.px_per_mm = w.touch_px_per_mm;
    touch_hub().set_layout(t);
}

const ScreenColorTable* raw_table() {
    static const ScreenColorTable table = [] {
        ScreenColorTable t;
        build_screen_color_table(t, ScreenColorConfig{}, packing_none);
        return t;
    }();
    return &table;
}

void drop_sharp(HostWindowImpl& w) {
    if (w.sharp_target) SDL_DestroyTexture(w.sharp_target);
    w.sharp_target = nullptr;
    w.sharp_target_width = w.sharp_target_height = 0;
}

// Sizes the frame texture for the internal size; returns the upload size.
void fit_texture(HostWindowImpl& w, int iw, int ih, int* uw, int* uh) {
    int tw = 0, th = 0;
    SDL_QueryTexture(w.frame_texture, nullptr, nullptr, &tw, &th);
    if (iw == w.source_width && ih == w.source_height) {
        *uw = tw;
        *uh = th;
        return;
    }
    SDL_RendererInfo info{};
    int max_w = 0, max_h = 0;
    if (SDL_GetRendererInfo(w.renderer, &info) == 0) {
        max_w = info.max_texture_width;
        max_h = info.max_texture_height;
    }
    int w2 = iw, h2 = ih;
    fit_upload_size(max_w, max_h, &w2, &h2);
    while (tw != w2 || th != h2) {
        SDL_Texture* t = SDL_CreateTexture(w.renderer, w.texture_format, SDL_TEXTUREACCESS_STREAMING, w2, h2);
        if (t) {
            SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
            SDL_SetTextureScaleMode(t, w.linear_filter && !w.integer_scale ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
            SDL_DestroyTexture(w.frame_texture);
            drop_sharp(w);
            w.frame_texture = t;
            tw = w2;
            th = h2;
            break;
        }
        if (w2 == 1 && h2 == 1) throw std::runtime_error("cannot allocate presentation texture");
        w2 = std::max(1, w2 / 2);
        h2 = std::max(1, h2 / 2);
    }
    w.source_width = iw;
    w.source_height = ih;
    log_line("host_window: render surface logical=%dx%d internal=%ux%u upload=%dx%d\n", w.logical_width, w.logical_height,
             unsigned(iw), unsigned(ih), tw, th);
    *uw = tw;
    *uh = th;
}

void upload(HostWindowImpl& w, const uint8_t* pixels, int width, int height) {
    const size_t n = size_t(width) * size_t(height);
    if (w.texture_format == SDL_PIXELFORMAT_RGB24) {
        const uint8_t* src = pixels;
        if (w.color_table && w.color_table->rgb_lut) {
            if (w.color_staging.size() < n * 3) w.color_staging.resize(n * 3);
            screen_color_apply_rgb24(w.color_table.get(), pixels, w.color_staging.data(), width, height);
            src = w.color_staging.data();
        }
        SDL_UpdateTexture(w.frame_texture, nullptr, src, width * 3);
        return;
    }
    if (w.packed_frame.size() != n) w.packed_frame.resize(n);
    const ScreenColorTable* table = w.color_table ? w.color_table.get() : raw_table();
    screen_color_pack_frame(table, pixels, w.packed_frame.data(), width, height,
                            w.texture_format == SDL_PIXELFORMAT_ABGR8888);
    SDL_UpdateTexture(w.frame_texture, nullptr, w.packed_frame.data(), width * 4);
}

void plain_copy(HostWindowImpl& w, SDL_Texture* tex, const SDL_Rect& r) {
    SDL_SetRenderTarget(w.renderer, nullptr);
    SDL_RenderCopy(w.renderer, tex, nullptr, &r);
}

void sharp_or_plain(HostWindowImpl& w, SDL_Texture* tex, const SDL_Rect& r, int internal_w, int internal_h,
                    int factor) {
    const bool usable = w.sharp_scaler && internal_w == w.logical_width && internal_h == w.logical_height &&
                        internal_w > 0 && internal_h > 0 && factor == 0 && w.renderer;
    const int m = usable ? std::min(r.w / internal_w, r.h / internal_h) : 0;
    if (m <= 1) return plain_copy(w, tex, r);
    const int tw = m * w.logical_width, th = m * w.logical_height;
    if (!w.sharp_target || w.sharp_target_width != tw || w.sharp_target_height != th) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(w.renderer, &info) == 0 &&
            ((info.max_texture_width > 0 && tw > info.max_texture_width) ||
             (info.max_texture_height > 0 && th > info.max_texture_height))) {
            if (!w.sharp_fallback_reported)
                log_line("host_window: sharp scaler target %dx%d exceeds renderer limit %dx%d; using nearest fallback\n", tw,
                         th, info.max_texture_width, info.max_texture_height);
            w.sharp_fallback_reported = true;
            drop_sharp(w);
            return plain_copy(w, tex, r);
        }
        drop_sharp(w);
        w.sharp_target = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, tw, th);
        if (!w.sharp_target) {
            if (!w.sharp_fallback_reported)
                log_line("host_window: sharp scaler target creation failed: %s; using nearest fallback\n", SDL_GetError());
            w.sharp_fallback_reported = true;
            return plain_copy(w, tex, r);
        }
        w.sharp_target_width = tw;
        w.sharp_target_height = th;
        w.sharp_fallback_reported = false;
        SDL_SetTextureBlendMode(w.sharp_target, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(w.sharp_target, SDL_ScaleModeLinear);
    }
    if (SDL_SetRenderTarget(w.renderer, w.sharp_target) != 0) return plain_copy(w, tex, r);
    SDL_ScaleMode old_mode;
    SDL_GetTextureScaleMode(tex, &old_mode);
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeNearest);
    const bool copied = SDL_RenderCopy(w.renderer, tex, nullptr, nullptr) == 0;
    SDL_SetTextureScaleMode(tex, old_mode);
    const bool reset = SDL_SetRenderTarget(w.renderer, nullptr) == 0;
    if (!copied || !reset) return plain_copy(w, tex, r);
    if (SDL_RenderCopy(w.renderer, w.sharp_target, nullptr, &r) != 0) plain_copy(w, tex, r);
}

// Drawing in whole drawable pixels for the passes after the frame copy (scanlines, overlays,
// the menu): logical size, scale and viewport are put back as they were. The viewport is read
// and written at scale 1, since SDL keeps it in pixels but reports it divided by the scale; read
// at the frame's scale it would come back one scale-factor too small and shrink every later
// frame into the top-left corner.
class DrawablePixels {
public:
    explicit DrawablePixels(SDL_Renderer* r) : r_(r) {
        SDL_RenderGetLogicalSize(r_, &lw_, &lh_);
        SDL_RenderGetScale(r_, &sx_, &sy_);
        SDL_RenderSetScale(r_, 1.0f, 1.0f);
        SDL_RenderGetViewport(r_, &vp_);
        SDL_RenderSetLogicalSize(r_, 0, 0);
        SDL_RenderSetViewport(r_, nullptr);
    }
    ~DrawablePixels() {
        if (lw_ > 0 && lh_ > 0) SDL_RenderSetLogicalSize(r_, lw_, lh_);
        SDL_RenderSetScale(r_, 1.0f, 1.0f);
        SDL_RenderSetViewport(r_, &vp_);
        SDL_RenderSetScale(r_, sx_, sy_);
    }
    DrawablePixels(const DrawablePixels&) = delete;
    DrawablePixels& operator=(const DrawablePixels&) = delete;

private:
    SDL_Renderer* r_;
    int lw_ = 0, lh_ = 0;
    float sx_ = 1.0f, sy_ = 1.0f;
    SDL_Rect vp_{};
};

void draw_scanlines(HostWindowImpl& w, const PresentRect& rect) {
    if (!w.scanlines || w.scanline_strength <= 0 || rect.height < 2 * w.logical_height) return;
    const DrawablePixels pixels(w.renderer);
    SDL_SetRenderDrawBlendMode(w.renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, scanline_alpha(w.scanline_strength));
    for (const PresentRect& r : scanline_rows(rect, w.logical_height)) {
        const SDL_Rect sr{r.x, r.y, r.width, r.height};
        SDL_RenderFillRect(w.renderer, &sr);
    }
    SDL_SetRenderDrawBlendMode(w.renderer, SDL_BLENDMODE_NONE);
}

// The overlay pass: the frame-rate box, the game's overlay hook, the touch pad, its toggle and
// the long-press ring; with ImGui, the closed menu's notice on top of them.
void overlay_pass(HostWindowImpl& w) {
    const bool notice = w.imgui_ready && settings_menu_has_notice(w.menu);
    const bool wanted =
        w.overlay_hook || w.fps_readout || w.touch_controls || w.game_claims_touch || w.mouse_as_touch || notice;
    if (!wanted) return;
    const DrawablePixels pixels(w.renderer);
    const uint32_t t = touch_ms_now();
    if (w.imgui_ready) {
        ImGui::SetCurrentContext(w.imgui_context);
        ImGui_ImplSDLRenderer2_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        overlay_detail::ImGuiOverlay overlay(&w.layout, t, ImGui::GetBackgroundDrawList());
        draw_host_overlays(w, &overlay);
        if (notice) settings_menu_draw_imgui(w.menu);  // closed: draws only the notice
        ImGui::Render();
        ImGui_ImplSDLRenderer2_RenderDrawData(ImGui::GetDrawData(), w.renderer);
    } else {
        overlay_detail::SdlOverlay overlay(&w.layout, t, w.renderer);
        draw_host_overlays(w, &overlay);
    }
    SDL_SetRenderDrawBlendMode(w.renderer, SDL_BLENDMODE_NONE);
}

// The open settings menu, drawn in the place of the overlay pass: the game dimmed behind one
// ImGui window. False when there is nothing to draw this way (closed menu, no ImGui).
bool menu_pass(HostWindowImpl& w) {
    if (!settings_menu_is_open(w.menu) || !w.imgui_ready) return false;
    const DrawablePixels pixels(w.renderer);
    ImGui::SetCurrentContext(w.imgui_context);
    ImGui_ImplSDLRenderer2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    settings_menu_draw_imgui(w.menu);
    ImGui::Render();
    ImGui_ImplSDLRenderer2_RenderDrawData(ImGui::GetDrawData(), w.renderer);
    SDL_SetRenderDrawBlendMode(w.renderer, SDL_BLENDMODE_NONE);
    return true;
}

}  // namespace

void HostWindow::present(const uint8_t* pixels, int internal_width, int internal_height) {
    if (!is_open()) return;
    HostWindowImpl& w = *impl_;
    SDL_Texture* pending = w.pending_texture;
    w.pending_texture = nullptr;
    if (!pixels && !pending) return;
    int iw = internal_width ? internal_width : w.logical_width;
    int ih = internal_height ? internal_height : w.logical_height;

    if (pixels && pixel_smoothing_scale() != 0) {
        const uint32_t s = pixel_smoothing_scale();
        if (const uint8_t* smoothed = hqx_scale_frame(w.smoothing, pixels, uint32_t(iw), uint32_t(ih), s)) {
            pixels = smoothed;
            iw *= int(s);
            ih *= int(s);
        }
    }

    SDL_Texture* tex = pending;
    if (pending) {
        note_present_timing(w.health, SDL_GetPerformanceCounter(), SDL_GetPerformanceFrequency(), w.audio_health());
    } else {
        int uw = 0, uh = 0;
        fit_texture(w, iw, ih, &uw, &uh);
        if (uw != iw || uh != ih) {
            w.downsample_buffer.resize(size_t(uw) * size_t(uh) * 3);
            downsample_nearest(pixels, iw, ih, w.downsample_buffer.data(), uw, uh);
            pixels = w.downsample_buffer.data();
        }
        note_present_timing(w.health, SDL_GetPerformanceCounter(), SDL_GetPerformanceFrequency(), w.audio_health());
        upload(w, pixels, uw, uh);
        tex = w.frame_texture;
    }

    SDL_SetRenderDrawColor(w.renderer, 7, 11, 20, 255);
    SDL_RenderClear(w.renderer);

    // Layout.
    int dw = 0, dh = 0;
    if (w.resize_driven) {
        SDL_GetWindowSize(w.window, &dw, &dh);
    } else if (SDL_GetRendererOutputSize(w.renderer, &dw, &dh) != 0) {
        SDL_GetWindowSize(w.window, &dw, &dh);
    }
    PresentLayoutInput li;
    li.drawable_width = dw;
    li.drawable_height = dh;
    li.logical_width = w.logical_width;
    li.logical_height = w.logical_height;
    li.custom_view = w.custom_view;
    li.resize_driven = w.resize_driven;
    li.integer_scale = w.integer_scale;
    li.portrait_top_anchor = w.portrait_top_anchor;
    li.safe_top = w.layout.insets[1];
    const PresentLayout layout = compute_present_layout(li);
    const PresentRect& r = layout.rect;
    if (dw != w.layout.drawable_width || dh != w.layout.drawable_height || r.x != w.layout.rect_x ||
        r.y != w.layout.rect_y || r.width != w.layout.rect_width || r.height != w.layout.rect_height) {
        int ow = 0, oh = 0, ww = 0, wh = 0;
        SDL_Rect vp;
        SDL_GetRendererOutputSize(w.renderer, &ow, &oh);
        SDL_GetWindowSize(w.window, &ww, &wh);
        SDL_RenderGetViewport(w.renderer, &vp);
        log_line("host_window: presentation drawable=%dx%d output=%dx%d window=%dx%d viewport=%d,%d %dx%d logical=%dx%d "
                 "layout=%d,%d %dx%d\n",
                 dw, dh, ow, oh, ww, wh, vp.x, vp.y, vp.w, vp.h, w.logical_width, w.logical_height, r.x, r.y, r.width,
                 r.height);
        w.layout.drawable_width = dw;
        w.layout.drawable_height = dh;
        w.layout.rect_x = r.x;
        w.layout.rect_y = r.y;
        w.layout.rect_width = r.width;
        w.layout.rect_height = r.height;
        log_pad_layout(w);
    }
    w.layout.rect_x = r.x;
    w.layout.rect_y = r.y;
    w.layout.rect_width = r.width;
    w.layout.rect_height = r.height;
    w.layout.integer_factor = layout.integer_factor;
    hand_touch_layout(w);

    const SDL_Rect dst{r.x, r.y, r.width, r.height};
    if (w.custom_view || w.resize_driven || w.integer_scale) {
        if (r.width > 0 && r.height > 0) sharp_or_plain(w, tex, dst, iw, ih, layout.integer_factor);
    } else {
        SDL_RenderCopy(w.renderer, tex, nullptr, nullptr);
    }
    draw_scanlines(w, r);
    // An open menu replaces the overlay pass; without ImGui nothing is drawn over the game then.
    if (!menu_pass(w) && !settings_menu_is_open(w.menu)) overlay_pass(w);

    if (w.cadence.enabled) {
        const uint64_t start = SDL_GetPerformanceCounter();
        SDL_RenderPresent(w.renderer);
        const bool fullscreen = w.display_mode != 0;
        w.cadence.record(start, SDL_GetPerformanceCounter(), fullscreen);
    } else {
        SDL_RenderPresent(w.renderer);
    }

    if (w.fps_readout) {
        ++w.fps_window_frames;
        const uint32_t now = SDL_GetTicks();
        if (w.fps_window_start == 0) {
            w.fps_window_start = now;
        } else if (now - w.fps_window_start > 499) {
            w.last_fps = double(w.fps_window_frames) * 1000.0 / double(now - w.fps_window_start);
            char title[192];
            std::snprintf(title, sizeof title, "%s \xE2\x80\x94 %.1f fps", w.base_title.c_str(), w.last_fps);
            SDL_SetWindowTitle(w.window, title);
            w.fps_window_start = now;
            w.fps_window_frames = 0;
        }
    }
}

}  // namespace vantor
