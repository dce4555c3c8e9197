// End to end on the test's own Xvfb: the demo program with VANTOR_TOUCH_CONTROLS=1 and a saved
// [Touch] pad_visible = 1 draws the on-screen pad where the pad layout puts it for the window's
// drawable and picture rectangle (read back through the X server).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/touch/pad_layout.h"
#include "test_files.h"
#include "test_process.h"
#include "xcapture.h"

namespace {

namespace fs = std::filesystem;
using vantor::test::slurp;

// The last "presentation drawable=WxH ... layout=x,y wxh" line of the window's log.
bool last_presentation(const std::string& log, vantor::TouchPadInputs* in) {
    // Each complete match overwrites the fields, so the last one wins. With no match the result is
    // false and the inputs stay as they were; px_per_mm is not touched in either case.
    bool found = false;
    for (size_t p = log.find("host_window: presentation drawable="); p != std::string::npos;
         p = log.find("host_window: presentation drawable=", p + 1)) {
        const size_t l = log.find(" layout=", p);
        // The log is read while the demo may still be writing it, so the newest line can lack its
        // layout part. The search then stops and keeps the previous match.
        if (l == std::string::npos) break;
        int dw = 0, dh = 0, x = 0, y = 0, w = 0, h = 0;
        // Six numbers must parse before a field is stored, so sizes from one line are not mixed
        // with a rectangle from another.
        if (std::sscanf(log.c_str() + p, "host_window: presentation drawable=%dx%d", &dw, &dh) == 2 &&
            std::sscanf(log.c_str() + l, " layout=%d,%d %dx%d", &x, &y, &w, &h) == 4) {
            in->drawable_w = dw;
            in->drawable_h = dh;
            in->view_x = x;
            in->view_y = y;
            in->view_w = w;
            in->view_h = h;
            found = true;
        }
    }
    return found;
}

TEST(TouchPadRun, SavedPadIsDrawnWhereTheLayoutPutsIt) {
    const vantor::test::TempDir scratch("touch_pad_run_");
    const fs::path& dir = scratch.path;
    fs::create_symlink(VANTOR_DEMO_PROGRAM, dir / "demo");  // the settings folder is the program's
    std::ofstream(dir / "config.ini") << "[Touch]\npad_visible = 1\n";
    vantor::test::Child demo({{(dir / "demo").string(), "--bios", VANTOR_DEMO_BIOS, "--rom", VANTOR_DEMO_ROM, "--window",
                               "--frames", "1800"},
                              vantor::test::environment_with({"VANTOR_TOUCH_CONTROLS=1", "VANTOR_TOUCH_DPI=101.6"}),
                              dir,
                              dir / "out.txt",
                              dir / "err.txt"});
    ASSERT_TRUE(demo.started());

    // Released controls are dark and translucent (12, 16, 28 at alpha 150), whatever the game
    // shows below them; A is red (196, 52, 64 at alpha 190), B blue; their outlines near white.
    struct Seen {
        std::vector<int> dpad, a, b, l;
        int dpad_edge = 0, l_edge = 0;
        bool good() const {
            // The limit of 130 holds even over white: the brightest channel, blue, gives 28 *
            // 150/255 + 255 * 105/255, about 121.
            auto dark = [](const std::vector<int>& v) { return v[0] <= 130 && v[1] <= 130 && v[2] <= 130; };
            // Over black, A's red is 196 * 190/255, about 146, and a brighter background only
            // raises it.
            return dark(dpad) && dark(l) && a[0] >= 146 && a[0] > a[1] + 30 && a[0] > a[2] + 30 && b[2] > b[0] + 40 &&
                   dpad_edge >= 150 && l_edge >= 150;
        }
    };
    auto look = [](const vantor::xcapture::Capture& c, const vantor::TouchPadLayout& pad) {
        auto px = [&](float x, float y) {
            // Layout positions are fractional; truncating them picks the pixel that contains the
            // point.
            const int ix = int(x), iy = int(y);
            return std::vector<int>{c.r(ix, iy), c.g(ix, iy), c.b(ix, iy)};
        };
        auto brightest = [&](float x, float y, int dx, int dy) {  // across an outline
            int best = 0;
            for (int i = -2; i <= 2; ++i) {
                const std::vector<int> e = px(x + float(i * dx), y + float(i * dy));
                // Taking the smallest channel means only a near-white pixel scores high, not a
                // strongly coloured one. The best of five pixels allows for an outline that lands
                // a pixel or two off.
                best = std::max(best, std::min({e[0], e[1], e[2]}));
            }
            return best;
        };
        Seen s;
        s.dpad = px(pad.dpad_x, pad.dpad_y);
        // The fills are sampled off centre but well inside each control, clear of its outline.
        s.a = px(pad.a_x - 0.6f * pad.a_radius, pad.a_y);
        s.b = px(pad.b_x - 0.6f * pad.b_radius, pad.b_y);
        s.l = px(pad.l_rect.x + pad.l_rect.w * 0.15f, pad.l_rect.y + pad.l_rect.h * 0.5f);
        // The side of the up arm is a vertical edge, so the scan steps in x; the top of L is
        // horizontal, so its scan steps in y.
        s.dpad_edge = brightest(pad.dpad_x - pad.dpad_arm_width / 2, pad.dpad_y - pad.dpad_radius * 0.5f, 1, 0);
        s.l_edge = brightest(pad.l_rect.x + pad.l_rect.w * 0.3f, pad.l_rect.y, 0, 1);
        return s;
    };

    vantor::xcapture::Capture c;
    std::string error;
    vantor::TouchPadInputs in;
    // Must agree with the 101.6 DPI given to the demo, as 101.6 / 25.4 = 4 pixels per mm. The log
    // parser does not supply it.
    in.px_per_mm = 4.0f;
    vantor::TouchPadLayout pad;
    Seen seen;
    bool laid_out = false, drawn = false;
    // Retries until the pad is seen, the demo exits or 60 attempts are used up, because the window
    // and its first frames take time to appear.
    for (int attempt = 0; attempt < 60 && !drawn && demo.running(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!vantor::xcapture::capture_window(nullptr, "Brindle 2", true, 3000, &c, &error)) continue;
        // The capture must have the logged drawable size; otherwise the pad would be looked for at
        // positions meant for another window size.
        laid_out = last_presentation(slurp(dir / "err.txt"), &in) && c.width == in.drawable_w && c.height == in.drawable_h;
        if (!laid_out) continue;
        pad = vantor::touch_pad_layout(in);
        seen = look(c, pad);
        drawn = seen.good();
    }
    std::string close_error;
    // Asks the demo to close so that the wait need not last for all its frames. A failure here
    // shows up only as the message of the exit check.
    vantor::xcapture::close_window(nullptr, "Brindle 2", true, 3000, &close_error);
    EXPECT_EQ(demo.wait(60), 0) << close_error;
    const std::string log = slurp(dir / "err.txt");
    // Has to stop the test: until a layout was found, the colour lists printed in the last message
    // are empty and must not be indexed.
    ASSERT_TRUE(laid_out) << error << "\n" << log;
    char want[160];
    // Positions are rounded to whole pixels to match the text the demo logs.
    std::snprintf(want, sizeof want, "pad insets=0,0,0,0 dpad=%.0f,%.0f r=%.0f a=%.0f,%.0f", double(pad.dpad_x),
                  double(pad.dpad_y), double(pad.dpad_radius), double(pad.a_x), double(pad.a_y));
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    EXPECT_TRUE(drawn) << "D-pad " << seen.dpad[0] << "," << seen.dpad[1] << "," << seen.dpad[2] << " A " << seen.a[0]
                       << "," << seen.a[1] << "," << seen.a[2] << " B " << seen.b[0] << "," << seen.b[2] << " L "
                       << seen.l[0] << "," << seen.l[1] << "," << seen.l[2] << " outlines " << seen.dpad_edge << ","
                       << seen.l_edge;
}

}  // namespace
