/*
 * Draws Dear ImGui's finished draw lists through an SDL_Renderer, handing their triangles to
 * SDL_RenderGeometryRaw. Its state is one BackendData hung on the current ImGui context's IO, so
 * Init needs a current context and Shutdown must run while that context is still current. NewFrame
 * uploads the font atlas on demand and registers the texture with the atlas, from where it comes
 * back as the texture id of the commands that draw text. RenderDrawData reads no BackendData and
 * works from its two arguments.
 */
#include "host/imgui/imgui_impl_sdlrenderer2.h"

#include <SDL.h>
#include <imgui.h>

#include <cstddef>

namespace {

struct BackendData {
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* font_texture = nullptr;
};

// Null without a context or before Init, which lets Shutdown and NewFrame do nothing in those
// states.
BackendData* backend() {
    return ImGui::GetCurrentContext() ? static_cast<BackendData*>(ImGui::GetIO().BackendRendererUserData) : nullptr;
}

bool create_font_texture(BackendData* bd) {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // ABGR8888 names the packed 32-bit value, which on a little-endian machine lies in memory as
    // R, G, B, A, the byte order ImGui delivers.
    SDL_Texture* tex = SDL_CreateTexture(bd->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, width, height);
    if (!tex) return false;
    SDL_UpdateTexture(tex, nullptr, pixels, width * 4);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
    bd->font_texture = tex;
    io.Fonts->SetTexID(static_cast<ImTextureID>(tex));
    return true;
}

}  // namespace

bool ImGui_ImplSDLRenderer2_Init(SDL_Renderer* renderer) {
    if (!renderer || !ImGui::GetCurrentContext()) return false;
    ImGuiIO& io = ImGui::GetIO();
    // A renderer back-end is already attached to this context; replacing the pointer would leak
    // its data.
    if (io.BackendRendererUserData) return false;
    auto* bd = new BackendData;
    bd->renderer = renderer;
    io.BackendRendererUserData = bd;
    io.BackendRendererName = "vantor_sdlrenderer2";
    // Tells ImGui that VtxOffset is honoured, so one list may hold more vertices than a 16-bit
    // index can reach.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    return true;
}

void ImGui_ImplSDLRenderer2_Shutdown() {
    BackendData* bd = backend();
    if (!bd) return;
    ImGuiIO& io = ImGui::GetIO();
    if (bd->font_texture) {
        // The atlas lets go of the id before the texture dies, so it keeps no dangling pointer.
        io.Fonts->SetTexID(nullptr);
        SDL_DestroyTexture(bd->font_texture);
    }
    io.BackendRendererName = nullptr;
    io.BackendRendererUserData = nullptr;
    io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    delete bd;
}

void ImGui_ImplSDLRenderer2_NewFrame() {
    BackendData* bd = backend();
    // A failed upload leaves font_texture null, so the next frame tries again.
    if (bd && !bd->font_texture) create_font_texture(bd);
}

void ImGui_ImplSDLRenderer2_RenderDrawData(ImDrawData* draw_data, SDL_Renderer* renderer) {
    if (!draw_data || !renderer) return;
    float rsx = 1.0f, rsy = 1.0f;
    SDL_RenderGetScale(renderer, &rsx, &rsy);
    const ImVec2 scale(draw_data->FramebufferScale.x == 0 ? rsx : draw_data->FramebufferScale.x,
                       draw_data->FramebufferScale.y == 0 ? rsy : draw_data->FramebufferScale.y);
    const int fb_w = int(draw_data->DisplaySize.x * scale.x), fb_h = int(draw_data->DisplaySize.y * scale.y);
    if (fb_w <= 0 || fb_h <= 0) return;

    // The caller's clip and viewport come back afterwards.
    SDL_Rect old_viewport, old_clip;
    const SDL_bool old_clip_on = SDL_RenderIsClipEnabled(renderer);
    SDL_RenderGetViewport(renderer, &old_viewport);
    SDL_RenderGetClipRect(renderer, &old_clip);
    SDL_RenderSetViewport(renderer, nullptr);
    SDL_RenderSetClipRect(renderer, nullptr);

    const ImVec2 off = draw_data->DisplayPos;
    for (int n = 0; n < draw_data->CmdListsCount; ++n) {
        const ImDrawList* list = draw_data->CmdLists[n];
        const ImDrawVert* vtx = list->VtxBuffer.Data;
        const ImDrawIdx* idx = list->IdxBuffer.Data;
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback) {
                // ImDrawCallback_ResetRenderState is a marker value and not a callable function,
                // so it must be filtered out before the call.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
                continue;
            }
            // Clip rectangles are in display coordinates. With DisplayPos.x 100 and scale 2, a
            // left edge of 110 becomes (110 - 100) * 2 = 20.
            ImVec2 lo((cmd.ClipRect.x - off.x) * scale.x, (cmd.ClipRect.y - off.y) * scale.y);
            ImVec2 hi((cmd.ClipRect.z - off.x) * scale.x, (cmd.ClipRect.w - off.y) * scale.y);
            if (lo.x < 0) lo.x = 0;
            if (lo.y < 0) lo.y = 0;
            if (hi.x > float(fb_w)) hi.x = float(fb_w);
            if (hi.y > float(fb_h)) hi.y = float(fb_h);
            if (hi.x <= lo.x || hi.y <= lo.y) continue;
            const SDL_Rect clip{int(lo.x), int(lo.y), int(hi.x - lo.x), int(hi.y - lo.y)};
            SDL_RenderSetClipRect(renderer, &clip);

            const ImDrawVert* v = vtx + cmd.VtxOffset;
            // Position, texture coordinate and colour are interleaved in ImDrawVert, so three
            // pointers start at their own offsets and share one stride.
            const auto* xy = reinterpret_cast<const float*>(reinterpret_cast<const char*>(v) + offsetof(ImDrawVert, pos));
            const auto* uv = reinterpret_cast<const float*>(reinterpret_cast<const char*>(v) + offsetof(ImDrawVert, uv));
            const auto* col = reinterpret_cast<const SDL_Color*>(reinterpret_cast<const char*>(v) + offsetof(ImDrawVert, col));
            SDL_RenderGeometryRaw(renderer, static_cast<SDL_Texture*>(cmd.GetTexID()), xy, int(sizeof(ImDrawVert)), col,
                                  int(sizeof(ImDrawVert)), uv, int(sizeof(ImDrawVert)), list->VtxBuffer.Size - int(cmd.VtxOffset),
                                  idx + cmd.IdxOffset, int(cmd.ElemCount), int(sizeof(ImDrawIdx)));
        }
    }
    SDL_RenderSetViewport(renderer, &old_viewport);
    // SDL reports an empty rectangle when clipping is off, so the saved flag decides between
    // restoring the rectangle and passing null, which turns clipping off.
    SDL_RenderSetClipRect(renderer, old_clip_on ? &old_clip : nullptr);
}
