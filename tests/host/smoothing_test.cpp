/*
 * Checks the optional enlargement of frames before upload: the scale setting, the size limit, the
 * loading of filters from a shared library and a whole present through a HostWindow. The scale is
 * held outside the window and persists between calls, so tests set it first or put it back to 0
 * afterwards. The filters used here have predictable output: nearest enlargement with blue
 * inverted.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "host/pixel_smoothing.h"
#include "still_picture.h"

namespace vantor {
namespace {

TEST(PixelSmoothing, ScaleSetters) {
    ASSERT_TRUE(set_pixel_smoothing_scale(0));
    // A refused scale must leave the current one, here 0, in place.
    EXPECT_FALSE(set_pixel_smoothing_scale(1));
    EXPECT_FALSE(set_pixel_smoothing_scale(5));
    EXPECT_EQ(pixel_smoothing_scale(), 0u);
    EXPECT_TRUE(set_pixel_smoothing_scale(4));
    EXPECT_EQ(pixel_smoothing_scale(), 4u);
    hq2x_feature_reset();
    EXPECT_EQ(pixel_smoothing_scale(), 0u);
    hq2x_feature_enable();
    EXPECT_TRUE(pixel_smoothing_is_hq2x());
    set_pixel_smoothing_enabled(false);
    EXPECT_EQ(pixel_smoothing_scale(), 0u);
}

TEST(PixelSmoothing, FrameSizeLimitIsCountedInSixtyFourBits) {
    EXPECT_TRUE(hqx_frame_fits(240, 160, 4));
    EXPECT_FALSE(hqx_frame_fits(0, 160, 2));
    EXPECT_FALSE(hqx_frame_fits(240, 160, 1));
    EXPECT_FALSE(hqx_frame_fits(163840, 16384, 2));  // wraps in 32 bits, refused in 64
    // The results fit four bytes per enlarged pixel: at scale 4 that is 64 bytes per source pixel,
    // so 33554431 pixels need 2147483584 bytes, and one more reaches 2^31, just past 0x7FFFFFFF.
    EXPECT_TRUE(hqx_frame_fits(0x7FFFFFFF / 64, 1, 4));
    EXPECT_FALSE(hqx_frame_fits(0x7FFFFFFF / 64 + 1, 1, 4));
}

struct LibraryCase {
    const char* path;
    bool loads;
    bool scale3;
};

TEST(PixelSmoothing, LibrariesWithAllSomeOrNoEntries) {
    const LibraryCase cases[] = {{HQX_ALL_LIB, true, true}, {HQX_ONLY2_LIB, true, false}, {HQX_NONE_LIB, false, false},
                                 {"/nonexistent/vantor-hqx.so", false, false}};
    const std::vector<uint8_t> px = {10, 20, 30, 40, 50, 60};  // 2 x 1
    for (const LibraryCase& c : cases) {
        HqxLibrary lib;
        std::string error;
        EXPECT_EQ(lib.load(c.path, &error), c.loads) << c.path << ": " << error;
        // A library with only the scale 2 entry still loads; the scale it lacks gives a null
        // filter.
        EXPECT_EQ(lib.filter(2) != nullptr, c.loads) << c.path;
        EXPECT_EQ(lib.filter(3) != nullptr, c.scale3) << c.path;
        if (!c.loads) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        PixelSmoothingScratch s;
        const uint8_t* out = lib.run(lib.filter(2), s, px.data(), 2, 1, 2);
        // 4 x 2 pixels, nearest, blue inverted by the stand-in filter, initialised first.
        const uint8_t want[] = {10, 20, 225, 10, 20, 225, 40, 50, 195, 40, 50, 195};
        // This compares the first of the two output rows: 255 - 30 = 225 and 255 - 60 = 195 are
        // the inverted blues.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], want[i]) << i;
        EXPECT_EQ(s.result.size(), 4u * 2u * 3u);
    }
}

TEST(PixelSmoothing, PresentUploadsTheSmoothedFrameAtTheLargerSize) {
    // tests/host's build folder holds the four-entry stand-in as vantor-hqx.so beside this test.
    HostWindow w;
    ASSERT_TRUE(w.create(3, 240, 160, "vantor-test", nullptr, false, false, false, false));
    const auto still = testing::still_picture();
    set_pixel_smoothing_scale(4);
    ::testing::internal::CaptureStderr();
    w.present(still.data(), 0, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Reset before the checks, since the scale would otherwise carry over into later tests.
    set_pixel_smoothing_scale(0);
    EXPECT_NE(err.find("host_window: render surface logical=240x160 internal=960x640 upload=960x640\n"), std::string::npos)
        << err;
    EXPECT_EQ(w.impl()->smoothing.result.size(), 960u * 640u * 3u);
    EXPECT_EQ(w.impl()->smoothing.result[2], uint8_t(255 - 255));  // white with blue inverted
}

}  // namespace
}  // namespace vantor
