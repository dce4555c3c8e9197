// The launcher's artwork, loaded by the backend loop at start and freed at its exit. A texture
// that did not load keeps id 0 and every page draws without it.
#pragma once

#include <cstdint>

namespace vantor::launcher {

struct ShellTexture {
    uint32_t id = 0;
    int32_t width = 0;
    int32_t height = 0;
};

extern ShellTexture g_boxart_texture, g_pad_texture, g_pad_analog_texture, g_pad_digital_texture, g_brand_texture,
    g_wordmark_texture, g_tpak_empty_texture, g_memcard_texture;
extern ShellTexture g_cart_textures[5];
extern ShellTexture g_verdict_icons[4];  // none, bad, warn, ok

}  // namespace vantor::launcher
