/* Stand-in pixel-smoothing libraries for the tests: a "filter" that enlarges by nearest and
   inverts the blue channel, so a smoothed frame is recognisable. Which entries exist is chosen
   at compile time (HQX_ALL: all four; HQX_ONLY2: hqxInit and hq2x_32; neither: none). */
#include <stdint.h>

#if defined(HQX_ALL) || defined(HQX_ONLY2)
static int initialised;
void hqxInit(void) { initialised = 1; }

static void enlarge(const uint32_t* src, uint32_t* dst, int w, int h, int s) {
  for (int y = 0; y < h * s; ++y)
    for (int x = 0; x < w * s; ++x) dst[y * w * s + x] = (src[(y / s) * w + x / s] ^ 0xFFu) | (initialised ? 0 : 0xFFFFFFu);
}
void hq2x_32(const uint32_t* src, uint32_t* dst, int w, int h) { enlarge(src, dst, w, h, 2); }
#endif
#ifdef HQX_ALL
void hq3x_32(const uint32_t* src, uint32_t* dst, int w, int h) { enlarge(src, dst, w, h, 3); }
void hq4x_32(const uint32_t* src, uint32_t* dst, int w, int h) { enlarge(src, dst, w, h, 4); }
#endif
#if !defined(HQX_ALL) && !defined(HQX_ONLY2)
int vantor_hqx_test_nothing;
#endif
