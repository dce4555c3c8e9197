// PS1 card images for the card tests and benchmark: an empty card from the launcher's own
// writer with `count` one-block saves "BASLUS-0000nGAME" titled "SAVE n", each with a two-frame
// red and blue icon.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pages/cards/test_card_service.h"
#include "model/launcher_model.h"

namespace card_images {

inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Writes the card to `where` (which must not exist) and returns its bytes.
inline std::vector<uint8_t> card_with_saves(const std::filesystem::path& where, int count, int first_number = 1) {
    std::filesystem::remove(where);
    if (vantor::launcher::memcard_create_empty(where.c_str()) != 0) return {};
    std::vector<uint8_t> img = read_file(where);
    for (int i = 0; i < count && i < 15; ++i) {
        uint8_t* f = img.data() + 128 * (i + 1);
        std::memset(f, 0, 128);
        f[0] = 0x51;
        f[5] = 0x20;  // 8192 bytes
        f[8] = f[9] = 0xFF;
        char name[21];
        std::snprintf(name, sizeof name, "BASLUS-%05dGAME", first_number + i);
        std::memcpy(f + 10, name, std::strlen(name));
        f[127] = vantor::launcher::cards::card_frame_check(f);
        uint8_t* b = img.data() + 8192 * (i + 1);
        std::memset(b, 0, 8192);
        b[0] = 'S';
        b[1] = 'C';
        b[2] = 0x12;  // two icon frames
        b[3] = 1;
        // "SAVE n" in full-width Shift-JIS letters and digits.
        const std::string title = "SAVE " + std::to_string(first_number + i);
        size_t o = 4;
        for (char c : title) {
            if (c == ' ') { b[o++] = 0x81; b[o++] = 0x40; }
            else if (c >= '0' && c <= '9') { b[o++] = 0x82; b[o++] = uint8_t(0x4F + (c - '0')); }
            else { b[o++] = 0x82; b[o++] = uint8_t(0x60 + (c - 'A')); }
        }
        b[0x62] = 0x1F;  // palette colour 1: opaque red
        b[0x63] = 0x80;
        b[0x64] = 0x00;  // palette colour 2: opaque blue
        b[0x65] = 0xFC;
        std::memset(b + 128, 0x11, 128);  // frame 1: red
        std::memset(b + 256, 0x22, 128);  // frame 2: blue
    }
    write_file(where, img);
    return img;
}

}  // namespace card_images
