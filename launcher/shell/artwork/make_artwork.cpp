// Draws the launcher's artwork at build time: the box art, the handheld picture for the
// controller card, the brand mark, the verdict icons, the memory-card picture, the Transfer Pak
// and its five cartridge icons (empty, red, blue, yellow, green), as 32-bit
// uncompressed TGA files (top-left origin) in the folder given on the command line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgba { uint8_t r, g, b, a; };

// A canvas of rows from top to bottom, fully transparent unless a fill is given. Shapes are
// painted in call order, later ones over earlier ones.
struct Image {
    int w, h;
    std::vector<Rgba> px;
    Image(int width, int height, Rgba fill = {0, 0, 0, 0}) : w(width), h(height), px(size_t(width) * height, fill) {}
    // Points outside the canvas are dropped, so shapes may overhang its edges. Cover above 1
    // counts as 1. Half cover of an opaque 200 over an opaque 100 gives 150.
    void blend(int x, int y, Rgba c, float cover) {
        if (x < 0 || y < 0 || x >= w || y >= h || cover <= 0) return;
        Rgba& d = px[size_t(y) * w + x];
        const float a = (c.a / 255.0f) * std::min(cover, 1.0f), inv = 1 - a;
        d.r = uint8_t(c.r * a + d.r * inv);
        d.g = uint8_t(c.g * a + d.g * inv);
        d.b = uint8_t(c.b * a + d.b * inv);
        d.a = uint8_t(std::min(255.0f, 255 * a + d.a * inv));
    }
    // A rounded rectangle with a soft edge.
    void round_rect(float x0, float y0, float x1, float y1, float r, Rgba c) {
        // The loops run one pixel beyond the rectangle so that edges at fractional positions get
        // their soft pixels.
        for (int y = int(y0) - 1; y <= int(y1) + 1; ++y)
            for (int x = int(x0) - 1; x <= int(x1) + 1; ++x) {
                const float px_ = x + 0.5f, py = y + 0.5f;
                // qx and qy measure how far the pixel centre lies beyond the inner rectangle that
                // joins the corner centres; subtracting r gives the signed distance to the
                // outline. For a left edge at 8 with r = 44, away from the corners, pixel 8 has
                // its centre at 8.5, so d = -0.5 and cover is 1; pixel 7 gets d = 0.5 and cover 0.
                // Whole-number straight edges therefore stay sharp.
                const float qx = std::max({x0 + r - px_, px_ - (x1 - r), 0.0f});
                const float qy = std::max({y0 + r - py, py - (y1 - r), 0.0f});
                const float d = std::sqrt(qx * qx + qy * qy) - r;
                blend(x, y, c, 0.5f - d);
            }
    }
    // With r equal to half of both sides the four corner centres meet at cx, cy, so the rectangle
    // becomes a circle.
    void circle(float cx, float cy, float r, Rgba c) { round_rect(cx - r, cy - r, cx + r, cy + r, r, c); }
    bool save(const std::string& path) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        // Type 2 is uncompressed true colour. Sizes are stored low byte first: a height of 360
        // becomes 104 and 1.
        uint8_t header[18] = {0, 0, 2};
        header[12] = uint8_t(w & 0xFF), header[13] = uint8_t(w >> 8);
        header[14] = uint8_t(h & 0xFF), header[15] = uint8_t(h >> 8);
        header[16] = 32;
        header[17] = 0x28;  // 8 alpha bits, top-left origin
        std::fwrite(header, 1, 18, f);
        for (const Rgba& p : px) {
            // TGA stores blue first, so red and blue trade places on the way out.
            const uint8_t bgra[4] = {p.b, p.g, p.r, p.a};
            std::fwrite(bgra, 1, 4, f);
        }
        return std::fclose(f) == 0;
    }
};

const Rgba kShell{88, 84, 168, 255}, kShellDark{58, 54, 128, 255}, kScreen{28, 32, 40, 255}, kGlass{150, 200, 170, 255},
    kButton{40, 38, 70, 255}, kLabel{232, 226, 210, 255}, kAccent{214, 120, 64, 255};

// The dark shell goes down first and the lighter one covers most of it, leaving a 2-pixel rim at
// the sides and 4 pixels at the bottom as shading.
Image handheld() {
    Image im(240, 156);
    im.round_rect(8, 20, 232, 140, 44, kShellDark);
    im.round_rect(10, 18, 230, 136, 42, kShell);
    im.round_rect(72, 30, 168, 104, 8, kScreen);
    im.round_rect(82, 38, 158, 96, 3, kGlass);
    im.round_rect(30, 66, 58, 74, 2, kButton);  // d-pad
    im.round_rect(40, 56, 48, 84, 2, kButton);
    im.circle(196, 64, 9, kButton);              // A
    im.circle(180, 80, 9, kButton);              // B
    im.round_rect(100, 114, 116, 119, 2, kButton);
    im.round_rect(124, 114, 140, 119, 2, kButton);
    im.round_rect(24, 14, 84, 24, 5, kShellDark);  // shoulders
    im.round_rect(156, 14, 216, 24, 5, kShellDark);
    return im;
}

Image cartridge() {
    Image im(256, 360);
    im.round_rect(20, 20, 236, 340, 18, Rgba{62, 64, 74, 255});
    im.round_rect(44, 56, 212, 300, 10, kLabel);
    im.round_rect(60, 80, 196, 220, 6, kShell);
    im.round_rect(72, 236, 184, 252, 4, kAccent);
    // Six contacts, each 16 wide and 26 apart, run from x = 52 to 198 along the lower edge.
    for (int i = 0; i < 6; ++i) im.round_rect(52 + i * 26, 318, 68 + i * 26, 340, 2, Rgba{200, 168, 80, 255});
    return im;
}

Image brand() {
    Image im(64, 48);
    im.round_rect(4, 4, 60, 44, 10, kShell);
    im.round_rect(16, 14, 48, 34, 4, kGlass);
    im.circle(52, 24, 4, kAccent);
    return im;
}

// The kind picks the white sign on the coloured disc: 0 a tick, 1 an exclamation mark, 2 a cross,
// and other values a dash.
Image verdict(Rgba c, int kind) {
    Image im(48, 48);
    im.circle(24, 24, 22, c);
    const Rgba white{255, 255, 255, 255};
    if (kind == 0) {  // ok: a tick of two bars
        // Circles of radius 3 placed one pixel apart merge into a slanted bar about 6 wide. The
        // short stroke runs from 12,24 to 21,33 and the long one rises from 22,34 to 37,19.
        for (int i = 0; i < 10; ++i) im.circle(12 + i, 24 + i, 3, white);
        for (int i = 0; i < 16; ++i) im.circle(22 + i, 34 - i, 3, white);
    } else if (kind == 1) {  // warn: a bar and a dot
        im.round_rect(21, 10, 27, 30, 3, white);
        im.circle(24, 37, 3.5f, white);
    } else if (kind == 2) {  // bad: a cross
        for (int i = 0; i < 20; ++i) {
            // The first circle walks down to the right and the second down to the left, so both
            // diagonals cross near the disc's centre.
            im.circle(14 + i, 14 + i, 3, white);
            im.circle(34 - i, 14 + i, 3, white);
        }
    } else {
        im.round_rect(12, 21, 36, 27, 3, white);
    }
    return im;
}

Image memcard() {
    Image im(64, 80);
    im.round_rect(6, 4, 58, 76, 6, Rgba{70, 72, 84, 255});
    im.round_rect(14, 12, 50, 40, 3, kLabel);
    // Five contacts, 6 wide and 9 apart, span x = 12 to 54.
    for (int i = 0; i < 5; ++i) im.round_rect(12 + i * 9, 62, 18 + i * 9, 74, 1, Rgba{200, 168, 80, 255});
    return im;
}

// The Transfer Pak seen from the front: a grey body with the cartridge slot on top.
Image transfer_pak() {
    Image im(88, 112);
    im.round_rect(6, 20, 82, 108, 10, Rgba{96, 98, 110, 255});
    // The slot housing is painted after the body because it overlaps the body's top by 10 rows;
    // the dark opening then goes on top of it.
    im.round_rect(14, 6, 74, 30, 4, Rgba{60, 62, 72, 255});
    im.round_rect(20, 10, 68, 18, 2, Rgba{28, 30, 36, 255});
    im.round_rect(22, 52, 66, 92, 6, Rgba{72, 74, 86, 255});
    return im;
}

// A Game Boy cartridge icon in one shell colour; the empty icon is an outlined slot.
Image cart_icon(Rgba shell, bool empty) {
    Image im(28, 28);
    // The shell colour is ignored for the empty icon. The inner shape is inset by 2 pixels, which
    // leaves the outer one visible as an outline.
    if (empty) {
        im.round_rect(5, 2, 23, 26, 3, Rgba{120, 122, 134, 255});
        im.round_rect(7, 4, 21, 24, 2, Rgba{48, 50, 58, 255});
        return im;
    }
    im.round_rect(5, 2, 23, 26, 3, shell);
    im.round_rect(8, 6, 20, 16, 2, kLabel);
    return im;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes let a build step tell the cases apart: 2 for a missing argument, 1 for a failed
    // write, 0 for success.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    // The chain stops at the first file that fails, and files saved before it stay in place. The
    // folder must already exist, since fopen does not create one. The handheld picture is saved
    // under two names.
    bool ok = handheld().save(out + "/pad_gba.tga") && handheld().save(out + "/pad.tga") &&
              cartridge().save(out + "/boxart.tga") && brand().save(out + "/brand_mark.tga") &&
              verdict(Rgba{64, 168, 96, 255}, 0).save(out + "/verdict_ok.tga") &&
              verdict(Rgba{220, 160, 48, 255}, 1).save(out + "/verdict_warn.tga") &&
              verdict(Rgba{200, 64, 64, 255}, 2).save(out + "/verdict_bad.tga") &&
              verdict(Rgba{110, 110, 120, 255}, 3).save(out + "/verdict_none.tga") && memcard().save(out + "/memcard.tga") &&
              transfer_pak().save(out + "/tpak_empty.tga") && cart_icon(Rgba{}, true).save(out + "/cart_empty.tga") &&
              cart_icon(Rgba{200, 56, 56, 255}, false).save(out + "/cart_red.tga") &&
              cart_icon(Rgba{56, 88, 200, 255}, false).save(out + "/cart_blue.tga") &&
              cart_icon(Rgba{224, 192, 48, 255}, false).save(out + "/cart_yellow.tga") &&
              cart_icon(Rgba{56, 168, 80, 255}, false).save(out + "/cart_green.tga");
    if (!ok) std::fprintf(stderr, "launcher artwork: cannot write into %s\n", out.c_str());
    return ok ? 0 : 1;
}
