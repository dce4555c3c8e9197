// Image files (PNG, JPEG, TGA) as OpenGL textures in the launcher window's context, or as plain
// RGBA pixels, with a size guard read from the header before anything is decoded.
#pragma once

#include <cstdint>

namespace vantor::launcher {

struct LauncherTexture {
    uint32_t id;  // 0: no texture
    int32_t width;
    int32_t height;
};

// The most pixels an image may have (4096 x 4096).
inline constexpr long long kLauncherImageMaxPixels = 0x1000000;

LauncherTexture launcher_texture_from_file(const char* path);
// With a colour key: pixels within `tolerance` (per channel) of the top-left colour become
// transparent; a negative tolerance counts as 0.
LauncherTexture launcher_texture_from_file_keyed(const char* path, int tolerance);
// The common body: a negative tolerance means no colour key. Needs the window's GL context.
LauncherTexture launcher_texture_load(const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* texture);

// RGBA pixels (rows top to bottom), null for a missing path, an undecodable file or an empty
// image; the sizes are written only on success. Freed with launcher_image_free.
unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(unsigned char* pixels);
// Width and height from the file's header alone: 1, or 0 for a file none of the three decoders
// recognises.
int launcher_image_info(const char* path, int* width, int* height);

// The pieces of a texture load that need no GL context: the header check against the limits
// (`max_side` is GL_MAX_TEXTURE_SIZE) and the decode with the colour key. Null when refused.
unsigned char* launcher_image_load_checked(const char* path, int max_side, int tolerance, int* width, int* height);
// Applies the colour key in place (tolerance >= 0).
void launcher_apply_colour_key(unsigned char* rgba, int width, int height, int tolerance);

}  // namespace vantor::launcher
