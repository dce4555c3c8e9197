// Renders a picture-unit scene file to a BMP or PNG image, for looking at fixtures and at memory
// captured from a run.
//
// Scene file: the handheld's I/O registers (1,024 bytes from offset 0), VRAM (98,304 bytes), OAM
// (1,024 bytes) and palette RAM (1,024 bytes), concatenated; 101,376 bytes in all. DISPCNT is taken
// from the register bytes.
//
//   ppu_scene_render SCENE OUT.bmp|OUT.png [LEFT RIGHT TOP BOTTOM]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "gba/ppu/gba_ppu.h"
#include "persistence/files/image_dump.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 7) {
        std::fprintf(stderr, "usage: %s SCENE OUT.bmp|OUT.png [LEFT RIGHT TOP BOTTOM]\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> scene;
    std::string error;
    if (vantor::read_file(argv[1], &scene, &error, 1 << 20) != vantor::ReadStatus::ok) {
        std::fprintf(stderr, "ppu_scene_render: cannot read %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    constexpr size_t kIo = 1024, kVram = 0x18000, kOam = 1024, kPal = 1024;
    if (scene.size() != kIo + kVram + kOam + kPal) {
        std::fprintf(stderr, "ppu_scene_render: %s is %zu bytes, a scene is %zu\n", argv[1], scene.size(),
                     kIo + kVram + kOam + kPal);
        return 1;
    }
    const uint8_t* io = scene.data();
    const uint8_t* vram = io + kIo;
    const uint8_t* oam = vram + kVram;
    const uint8_t* pal = oam + kOam;
    gba::GbaPpu ppu;
    if (argc == 7)
        ppu.set_margins(uint32_t(std::strtoul(argv[3], nullptr, 10)), uint32_t(std::strtoul(argv[4], nullptr, 10)),
                        uint32_t(std::strtoul(argv[5], nullptr, 10)), uint32_t(std::strtoul(argv[6], nullptr, 10)));
    const uint32_t w = ppu.frame_width(), h = ppu.frame_height();
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    ppu.render_frame(rgb.data(), uint16_t(io[0] | (io[1] << 8)), io, vram, oam, pal);
    const std::string out = argv[2];
    const bool png = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
    const bool ok = png ? vantor::write_png(out, rgb.data(), w, h) : vantor::write_bmp(out, rgb.data(), w, int32_t(h));
    if (!ok) {
        std::fprintf(stderr, "ppu_scene_render: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
