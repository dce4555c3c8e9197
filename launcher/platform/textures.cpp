/*
 * Decodes image files to RGBA bytes and, where asked, uploads them as OpenGL textures. A texture
 * load checks the header against the size limits, decodes, applies the optional colour key and
 * then hands the pixels to GL, after which the CPU copy is freed. Only the texture functions need
 * a current GL context. Pixels returned to a caller belong to that caller until
 * launcher_image_free.
 */
#include "platform/textures.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

// The launcher's one stb_image: its own copy of the decoder, limited to the three formats its
// artwork, icons and cover art come in (Debian's prebuilt library would also try BMP, GIF, PSD,
// PIC, PNM and HDR on any file handed to it). Static, so it never meets that library's symbols.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

namespace vantor::launcher {

// The distance is the largest difference over the three channels. With key 10,20,30 and tolerance
// 8, the pixel 15,28,30 differs by 8 and becomes transparent, while 15,29,30 differs by 9 and
// stays. Only alpha changes, so the colour values remain under the transparent pixels.
void launcher_apply_colour_key(unsigned char* px, int width, int height, int tolerance) {
    if (!px || width < 1 || height < 1 || tolerance < 0) return;
    const int kr = px[0], kg = px[1], kb = px[2];
    const long long n = (long long)width * height;
    for (long long i = 0; i < n; ++i) {
        unsigned char* p = px + i * 4;
        int d = std::abs(p[0] - kr);
        int dg = std::abs(p[1] - kg), db = std::abs(p[2] - kb);
        if (dg > d) d = dg;
        if (db > d) d = db;
        if (d <= tolerance) p[3] = 0;
    }
    px[3] = 0;
}

// A max_side of 0 or less lifts the side limit, but the pixel limit still holds: 8192x2048 just
// passes, 4097x4096 does not. Width and height must not be null here, as they are written without
// a test on success.
unsigned char* launcher_image_load_checked(const char* path, int max_side, int tolerance, int* width, int* height) {
    if (!path || !*path) return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_file(f, &w, &h, &comp) || w < 1 || h < 1 || (long long)w * h > kLauncherImageMaxPixels ||
        (max_side > 0 && (w > max_side || h > max_side))) {
        std::fclose(f);
        return nullptr;
    }
    // The header check has read from the file, so decoding starts again from the beginning. The 4
    // asks for RGBA whatever the file stores; comp receives the file's own channel count.
    std::fseek(f, 0, SEEK_SET);
    unsigned char* px = stbi_load_from_file(f, &w, &h, &comp, 4);
    std::fclose(f);
    if (!px) return nullptr;
    if (tolerance >= 0) launcher_apply_colour_key(px, w, h, tolerance);
    *width = w;
    *height = h;
    return px;
}

LauncherTexture launcher_texture_load(const char* path, int tolerance) {
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    int w = 0, h = 0;
    // If GL reports no maximum, the limit becomes 1 rather than 0, because 0 would switch the side
    // check off.
    unsigned char* px = launcher_image_load_checked(path, max_side > 0 ? max_side : 1, tolerance, &w, &h);
    if (!px) return {0, 0, 0};
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL's default minifying filter expects mipmaps; with just level 0 uploaded, the texture would
    // be incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glBindTexture(GL_TEXTURE_2D, 0);
    stbi_image_free(px);
    return {id, w, h};
}

LauncherTexture launcher_texture_from_file(const char* path) { return launcher_texture_load(path, -1); }
// Negative tolerances are raised to 0 because the common body reads them as no colour key at all.
LauncherTexture launcher_texture_from_file_keyed(const char* path, int tolerance) {
    return launcher_texture_load(path, tolerance < 0 ? 0 : tolerance);
}

// Clearing the id makes a second free harmless for this record, but copies of it still hold the
// deleted id.
void launcher_texture_free(LauncherTexture* t) {
    if (!t || t->id == 0) return;
    GLuint id = t->id;
    glDeleteTextures(1, &id);
    t->id = 0;
}

unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height) {
    if (!path || !*path) return nullptr;
    int w = 0, h = 0, comp = 0;
    unsigned char* px = stbi_load(path, &w, &h, &comp, 4);
    if (!px) return nullptr;
    if (w < 1 || h < 1) {
        stbi_image_free(px);
        return nullptr;
    }
    if (width) *width = w;
    if (height) *height = h;
    return px;
}

int launcher_image_info(const char* path, int* width, int* height) {
    int w = 0, h = 0, comp = 0;
    if (!path || !*path || !stbi_info(path, &w, &h, &comp)) return 0;
    if (width) *width = w;
    if (height) *height = h;
    return 1;
}

// The decoder is static to this file, so pixels handed out here must come back through this
// function.
void launcher_image_free(unsigned char* pixels) {
    if (pixels) stbi_image_free(pixels);
}

}  // namespace vantor::launcher
