// Colour emoji for the launcher's text: a finder for emoji sequences in UTF-8 text, a
// rasteriser (FreeType with the colour emoji font fontconfig finds, HarfBuzz shaping joiner,
// flag, keycap and skin-tone sequences into one glyph) and a flag sheet that draws
// regional-indicator flags the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor::launcher {

struct EmojiBitmap {
    int32_t width;
    int32_t height;
    uint8_t* pixels;  // width x height x 4, rows top to bottom, straight-alpha RGBA
};

// Bytes consumed (1..4); an invalid or cut sequence is U+FFFD of one byte.
size_t utf8_decode_char(const uint8_t* bytes, size_t available, uint32_t* code_point);
// The byte length of the emoji cluster at the start, 0 when none starts there.
size_t emoji_cluster_length(const uint8_t* bytes, size_t available);
// 1 and the offset and length of the next emoji sequence (clusters joined by U+200D) at or
// after `start`; 0 when there is none (outputs untouched).
int emoji_find_next(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length);

// 1 when colour emoji can be rasterised here (probed once).
int emoji_backend_available();
// "freetype" when available, else "none".
const char* emoji_backend_name();
// A flag from the sheet when the text is a regional-indicator pair the sheet has, else the
// rasteriser: 1 and a filled bitmap, or 0.
int emoji_render(const char* text, size_t length, int pixel_size, EmojiBitmap* out);
// The rasteriser alone: the shaped sequence `pixel_size` pixels high.
int emoji_render_freetype(const char* text, size_t length, int pixel_size, EmojiBitmap* out);
void emoji_bitmap_free(EmojiBitmap* bitmap);
// The stand-in back-end that is never available.
int emoji_render_none(const char* text, size_t length, int pixel_size, EmojiBitmap* out);
const char* emoji_backend_none_name();

// The flag sheet: 26 x 26 cells, row = first letter, column = second letter.
int flag_sheet_load(const char* png_path);
int flag_sheet_loaded();
int flag_sheet_has(char first, char second);
int flag_parse_regional_pair(const char* bytes, size_t length, char* first, char* second);
int flag_sheet_render(char first, char second, int pixel_size, EmojiBitmap* out);

// Premultiplied BGRA to straight RGBA in place (alpha 1..254: channel x 255 / alpha, at most
// 255; alpha 0 or 255: blue and red swap).
void emoji_unpremultiply_bgra(uint8_t* pixels, size_t count);

}  // namespace vantor::launcher
