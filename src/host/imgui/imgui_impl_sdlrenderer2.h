// Dear ImGui renderer back-end over SDL's 2D renderer (SDL_RenderGeometryRaw). Debian's
// libimgui ships the SDL2 platform back-end compiled but not this one.
#pragma once

struct SDL_Renderer;
struct ImDrawData;

bool ImGui_ImplSDLRenderer2_Init(SDL_Renderer* renderer);
void ImGui_ImplSDLRenderer2_Shutdown();
// Creates the font texture when it is missing.
void ImGui_ImplSDLRenderer2_NewFrame();
void ImGui_ImplSDLRenderer2_RenderDrawData(ImDrawData* draw_data, SDL_Renderer* renderer);
