// Guest memory regions of the handheld and their classification.
#pragma once

#include <cstdint>

namespace gba {

enum RegionCode : uint32_t {
    kRegionBios = 0,
    kRegionEwram = 1,
    kRegionIwram = 2,
    kRegionIo = 3,
    kRegionPalette = 4,
    kRegionVram = 5,
    kRegionOam = 6,
    kRegionRom = 7,
    kRegionSave = 8,
    kRegionOpenBus = 9,
    kRegionUnknown = 10,  // never produced by classify_address
};

// The top address byte alone picks the region, except for the BIOS, which ends at 0x3FFF:
// 0x00004000 is already open bus, as are 0x01xxxxxx and everything from 0x10000000 up.
constexpr uint32_t classify_address(uint32_t address) {
    switch (address >> 24) {
        case 0x00: return address <= 0x3FFFu ? kRegionBios : kRegionOpenBus;
        case 0x02: return kRegionEwram;
        case 0x03: return kRegionIwram;
        case 0x04: return kRegionIo;
        case 0x05: return kRegionPalette;
        case 0x06: return kRegionVram;
        case 0x07: return kRegionOam;
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: return kRegionRom;
        case 0x0E: case 0x0F: return kRegionSave;
        default: return kRegionOpenBus;
    }
}

// The code must come from classify_address on the same address, since the subtractions would wrap
// otherwise. Masked regions repeat through their window: 0x02040010 gives EWRAM offset 0x10, and
// 0x0A000010 gives ROM offset 0x10.
constexpr uint32_t region_offset(uint32_t address, uint32_t code) {
    switch (code) {
        case kRegionBios: return address;
        case kRegionEwram: return address & 0x3FFFFu;
        case kRegionIwram: return address & 0x7FFFu;
        // Not folded: offsets run up to 0xFFFFFF, so the caller must check them against the I/O
        // page's size.
        case kRegionIo: return address - 0x04000000u;
        case kRegionPalette: return address & 0x3FFu;
        // A 128 KiB window, so 0x06018000 comes out as 0x18000, past the 96 KiB of video memory.
        case kRegionVram: return address & 0x1FFFFu;
        case kRegionOam: return address & 0x3FFu;
        case kRegionRom: return address & 0x1FFFFFFu;
        case kRegionSave: return address - 0x0E000000u;
        // Open bus has no offset; this 0 looks the same as a region's first byte, so test the code
        // first.
        default: return 0;
    }
}

constexpr const char* region_name(uint32_t code) {
    switch (code) {
        case kRegionBios: return "BIOS";
        case kRegionEwram: return "EWRAM";
        case kRegionIwram: return "IWRAM";
        case kRegionIo: return "IO";
        case kRegionPalette: return "PAL";
        case kRegionVram: return "VRAM";
        case kRegionOam: return "OAM";
        case kRegionRom: return "ROM";
        case kRegionSave: return "SAVE";
        case kRegionOpenBus: return "OPENBUS";
        case kRegionUnknown: return "UNKNOWN";
        // Values outside the enum get a string too, so the result is never null.
        default: return "??";
    }
}

}  // namespace gba
