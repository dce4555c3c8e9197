/*
 * Routes guest memory accesses by the top address byte to RAM, video memory, I/O, cartridge or
 * backup storage, and gives open-bus values where nothing answers. Writes first pass an optional
 * access watch, which may swallow them, then store and raise the change counters that let other
 * parts notice modified memory. Writes to the two wait-control registers also update the active
 * timing, which may live in storage supplied by whoever made this bus current. Separate helpers
 * hand out direct code pointers and do bulk RAM copies, refusing cases they cannot do exactly.
 */
#include "gba/core/gba_bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "gba/image/gba_bios.h"
#if VANTOR_HAVE_GBA_PPU
#include "gba/ppu/video_memory_watch.h"
#endif

namespace gba {

// Shared by every bus in the process. A hook sees the guest address, the value read and its
// physical ROM offset, and returns true to have its replacement used. Byte reads bypass both
// hooks.
RomReadHook rom_read16_hook = nullptr;
RomReadHook rom_read32_hook = nullptr;

void reset_rom_read_hooks() {
    rom_read16_hook = nullptr;
    rom_read32_hook = nullptr;
}

namespace {

// A plain process-wide pointer that owns nothing; the destructor clears it if it still names the
// dying bus.
GbaBus* g_current_bus = nullptr;

// Little-endian load/store of `width` bytes from an array whose size is
// Mask + 1. An access that would run past the end wraps byte by byte inside
// the array (callers align, so this only happens on misaligned accesses).
template <uint32_t Mask>
inline uint32_t load_le(const uint8_t* array, uint32_t offset, uint32_t width) {
    // In the 0x8000-byte IWRAM, 4 bytes at 0x7FFE would end at 0x8002, so they come from 0x7FFE,
    // 0x7FFF, 0 and 1 through the loop below. The memcpy calls keep misaligned host addresses well
    // defined.
    if (offset + width <= Mask + 1) {
        switch (width) {
            case 1: return array[offset];
            case 2: { uint16_t v; std::memcpy(&v, array + offset, 2); return v; }
            default: { uint32_t v; std::memcpy(&v, array + offset, 4); return v; }
        }
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(array[(offset + i) & Mask]) << (8 * i);
    return v;
}

// Must wrap exactly as load_le does, so that a value stored across the end of the array reads back
// unchanged.
template <uint32_t Mask>
inline void store_le(uint8_t* array, uint32_t offset, uint32_t value, uint32_t width) {
    if (offset + width <= Mask + 1) {
        switch (width) {
            case 1: array[offset] = static_cast<uint8_t>(value); return;
            case 2: { uint16_t v = static_cast<uint16_t>(value); std::memcpy(array + offset, &v, 2); return; }
            default: std::memcpy(array + offset, &value, 4); return;
        }
    }
    for (uint32_t i = 0; i < width; ++i) array[(offset + i) & Mask] = static_cast<uint8_t>(value >> (8 * i));
}

// Width 4 needs its own case because shifting a 32-bit 1 by 32 bits is undefined.
inline uint32_t width_mask(uint32_t width) {
    return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
}

// Part of a word selected by the low address bits, cut to the width.
inline uint32_t select_lane(uint32_t word, uint32_t address, uint32_t width) {
    // From the word 0x44332211, a halfword at an address ending in 2 gets 0x4433 and a byte at one
    // ending in 3 gets 0x44.
    if (width == 4) return word;
    if (width == 2) return (word >> ((address & 2u) * 8)) & 0xFFFFu;
    return (word >> ((address & 3u) * 8)) & 0xFFu;
}

bool log_unmapped_enabled() {
    static const bool on = vantor::env::set("VANTOR_LOG_UNMAPPED");
    return on;
}

// code_bytes returns a pointer into this buffer when it has to assemble bytes, so such a result
// holds until the next assembled one on the same thread.
thread_local uint8_t t_code_scratch[64];

}  // namespace

GbaBus::GbaBus() : MemoryBus(armv4t::Bus::kCustomTiming) {
    std::memset(ewram, 0, sizeof ewram);
    std::memset(iwram, 0, sizeof iwram);
    std::memset(palette, 0, sizeof palette);
    std::memset(vram, 0, sizeof vram);
    std::memset(oam, 0, sizeof oam);
    // The I/O block keeps a pointer into this very object, so a bytewise copy of a bus would still
    // feed the old one's sound unit.
    io.apu = &apu;
    timing.reset();
#if VANTOR_HAVE_GBA_PPU
    // A null result means no watch was set up; the counter pointer then keeps its earlier target,
    // so write paths can increment it without a test.
    if (uint64_t* c = watch_video_memory(palette)) palette_writes = c;
    if (uint64_t* c = watch_video_memory(oam)) oam_writes = c;
    // note_vram_write and the watcher index the same counters, so block size and block count must
    // agree on both sides.
    static_assert(kVramBlockShift == kVideoBlockShift && kVramBlocks == kVideoBlocks);
    if ((vram_watch_ = watch_video_blocks(vram))) {
        vram_writes = vram_watch_->block;
        vram_rewritten = &vram_watch_->rewritten;
    }
#endif
}

GbaBus::~GbaBus() {
    // Without this, current() would go on returning a destroyed bus.
    if (g_current_bus == this) g_current_bus = nullptr;
#if VANTOR_HAVE_GBA_PPU
    // A counter that still points at the bus's own fallback was never registered and must not be
    // handed back.
    if (palette_writes != &unwatched_writes_) unwatch_video_memory(palette_writes);
    if (oam_writes != &unwatched_writes_) unwatch_video_memory(oam_writes);
    unwatch_video_blocks(vram_watch_);
#endif
}

GbaBus* GbaBus::current() { return g_current_bus; }

// Moves a bus's live timing state into the caller's storage and makes the bus current, or, with
// null storage, brings the state home and gives up being current. The state has one live copy at a
// time, reached through active_timing, so code that changes timing must go through that pointer
// and not the timing member.
void GbaBus::make_current(GbaBus* bus, GbaBusTiming* storage) {
    if (!bus) return;
    if (storage) {
        GbaBus* previous = g_current_bus;
        // The outgoing bus has to save its state first: both buses may use the same storage, and
        // the copy below would overwrite what the outgoing one had there.
        if (previous && previous != bus && previous->active_timing != &previous->timing) {
            previous->timing = *previous->active_timing;
            previous->active_timing = &previous->timing;
        }
        // Skipped when the bus already runs from this storage, so a repeated call changes nothing.
        if (bus->active_timing != storage) {
            *storage = *bus->active_timing;
            bus->active_timing = storage;
        }
        g_current_bus = bus;
        return;
    }
    if (bus->active_timing != &bus->timing) {
        bus->timing = *bus->active_timing;
        bus->active_timing = &bus->timing;
    }
    // Another bus that has become current in the meantime keeps its place.
    if (g_current_bus == bus) g_current_bus = nullptr;
}

// The count rises whether or not logging is on; the environment variable controls just the
// message.
void GbaBus::on_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) {
    ++unmapped_count;
    if (log_unmapped_enabled()) {
        std::fprintf(stderr, "[gba:bus] UNMAPPED %s%u @ 0x%08x = 0x%x\n", is_write ? "W" : "R",
                     static_cast<unsigned>(width), address, value);
    }
}

// ---------------------------------------------------------------------------
// Reads

#define VANTOR_BUS_READ(WIDTH, TYPE)                                                            \
    switch (address >> 24) {                                                                    \
        case 0x02: return static_cast<TYPE>(load_le<0x3FFFF>(ewram, address & 0x3FFFFu, WIDTH)); \
        case 0x03: return static_cast<TYPE>(load_le<0x7FFF>(iwram, address & 0x7FFFu, WIDTH));   \
        case 0x04: return static_cast<TYPE>(io_read(address, address - 0x04000000u, WIDTH));     \
        case 0x05: return static_cast<TYPE>(load_le<0x3FF>(palette, address & 0x3FFu, WIDTH));   \
        case 0x06: {                                                                            \
            const uint32_t off = address & kVramMask;                                           \
            if (off + (WIDTH - 1) >= kVramSize) return 0;                                       \
            return static_cast<TYPE>(load_le<kVramMask>(vram, off, WIDTH));                     \
        }                                                                                       \
        case 0x07: return static_cast<TYPE>(load_le<0x3FF>(oam, address & 0x3FFu, WIDTH));       \
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:                       \
            return static_cast<TYPE>(rom_read(address, address & 0x1FFFFFFu, WIDTH));           \
        case 0x0E: case 0x0F:                                                                   \
            return static_cast<TYPE>(save_read(address, address - 0x0E000000u, WIDTH));         \
        case 0x00:                                                                              \
            if (address <= 0x3FFFu) return static_cast<TYPE>(bios_read(address, WIDTH));       \
            [[fallthrough]];                                                                    \
        default: {                                                                              \
            const uint32_t v = open_bus_value(open_bus_pc, open_bus_thumb);                     \
            on_unmapped(address, v, false, WIDTH);                                              \
            return static_cast<TYPE>(select_lane(v, address, WIDTH));                           \
        }                                                                                       \
    }

// RAM, palette and OAM repeat through their whole 16 MB region because the offset is masked:
// 0x02040000 reads the first EWRAM byte. VRAM offsets past the array read as 0 and are not counted
// as unmapped. Addresses from 0x4000 up to 0x00FFFFFF fall through to the open-bus case, which
// picks the lane matching the low address bits.
uint8_t GbaBus::read8(uint32_t address) { VANTOR_BUS_READ(1, uint8_t) }
uint16_t GbaBus::read16(uint32_t address) { VANTOR_BUS_READ(2, uint16_t) }
uint32_t GbaBus::read32(uint32_t address) { VANTOR_BUS_READ(4, uint32_t) }

#undef VANTOR_BUS_READ

// BIOS contents are visible just while bios_readable is set. Otherwise the guest sees the latched
// word, cut to the lane it asked for. Of the direct reads, the 32-bit one alone updates
// last_bios_word.
uint32_t GbaBus::bios_read(uint32_t address, uint32_t width) {
    if (bios && bios_readable) {
        switch (width) {
            case 1: return bios->read8(address);
            case 2: return bios->read16(address);
            default: {
                const uint32_t v = bios->read32(address);
                last_bios_word = v;
                return v;
            }
        }
    }
    // The latch is worked out on first use: a fetch merely records its address, and the cost falls
    // on the rare guarded read.
    if (bios_latch_fetch != 0) [[unlikely]] make_bios_latch();
    return select_lane(bios_latch, address, width);
}

void GbaBus::make_bios_latch() {
    // Bit 0 carries the Thumb flag and the other bits the address: 0x1A5 means Thumb code at
    // 0x1A4. Zero means nothing is pending, so clearing the field lets later reads reuse the
    // latch.
    const uint32_t f = bios_latch_fetch;
    bios_latch_fetch = 0;
    bios_latch = open_bus_value(f & 0x3FFEu, (f & 1u) != 0);
}

uint32_t GbaBus::io_read(uint32_t address, uint32_t offset, uint32_t width) {
    if (access_watch) access_watch->on_io_read(address);
    // The low 16 bits decide, so this register repeats every 64 KB: 0x04010800 reaches it as
    // 0x04000800 does. It is held by the bus and not by the I/O block.
    if ((offset & 0xFFFFu) >= 0x0800u && (offset & 0xFFFFu) <= 0x0803u) return read_memcnt(offset, width);
    switch (width) {
        case 1: return io.read8(offset);
        case 2: return io.read16(offset);
        default: return io.read32(offset);
    }
}

bool GbaBus::gpio_active() const { return gpio.any_enabled(); }

namespace {
inline bool gpio_window(uint32_t offset, uint32_t width) {
    // The highest start that keeps the access inside 0xC4 to 0xC9: a word may begin at 0xC6 and
    // then covers 0xC6 to 0xC9.
    const uint32_t last = width == 1 ? 0xC9u : width == 2 ? 0xC8u : 0xC6u;
    return offset >= 0xC4u && offset <= last;
}
}  // namespace

// The order of the tests is the priority. Enabled GPIO registers hide the ROM bytes beneath them,
// an enabled EEPROM takes over the whole 0x0D region, and then comes the ROM through the mapper.
// An offset the mapper cannot translate, or a bus with no ROM, ends in the address pattern at the
// bottom.
uint32_t GbaBus::rom_read(uint32_t address, uint32_t offset, uint32_t width) {
    if (gpio.readable && gpio_window(offset, width) && gpio_active()) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < width; ++i) v |= (gpio.read_register(offset + i) & 0xFFu) << (8 * i);
        return v;
    }
    if (backup.eeprom_enabled && (address >> 24) == 0x0D) return backup.read_eeprom_bit() & width_mask(width);
    uint64_t phys = 0;
    if (rom && mapper.translate(offset, width, &phys)) {
        uint32_t v = 0;
        switch (width) {
            case 1: return rom[phys];
            case 2: {
                uint16_t h;
                std::memcpy(&h, rom + phys, 2);
                v = h;
                if (rom_read16_hook) {
                    // Starting from the real value means a hook that returns true without writing
                    // a replacement leaves the read unchanged.
                    uint32_t replaced = v;
                    if (rom_read16_hook(address, v, &replaced, &phys)) v = replaced & 0xFFFFu;
                }
                return v;
            }
            default: {
                std::memcpy(&v, rom + phys, 4);
                if (rom_read32_hook) {
                    uint32_t replaced = v;
                    if (rom_read32_hook(address, v, &replaced, &phys)) v = replaced;
                }
                return v;
            }
        }
    }
    // The empty bus: the halfword address on the lines.
    const uint32_t h = (offset >> 1) & 0xFFFFu;
    // Offset 0x1000 gives h = 0x0800, so a word read returns 0x08010800, and a byte read at 0x1001
    // returns the upper half, 0x08.
    switch (width) {
        case 1: return (offset & 1u) ? (h >> 8) : (h & 0xFFu);
        case 2: return h;
        default: return h | (((h + 1) & 0xFFFFu) << 16);
    }
}

uint32_t GbaBus::save_read(uint32_t address, uint32_t offset, uint32_t width) {
    uint32_t byte;
    // SRAM has priority if both kinds are enabled, and save_write tests them in the same order.
    if (backup.sram_enabled) {
        byte = backup.read_sram(offset) & 0xFFu;
    } else if (backup.flash_enabled) {
        byte = backup.read_flash(offset) & 0xFFu;
    } else {
        on_unmapped(address, 0, false, static_cast<uint8_t>(width));
        return 0;
    }
    // One byte is fetched and repeated across the access: 0x5A reads as 0x5A5A in a halfword and
    // 0x5A5A5A5A in a word.
    return (byte * 0x01010101u) & width_mask(width);
}

// Gives the value left on the bus by a code fetch at f in ROM; other addresses and untranslatable
// offsets yield 0 here. It reads the ROM array directly, so no read hook runs and no GPIO or
// EEPROM state moves.
uint32_t GbaBus::open_bus_value_past_bios(uint32_t f, bool thumb) const {
    uint32_t v = 0;
    if (rom && f >= 0x08000000u && f <= 0x0DFFFFFFu) {
        uint64_t phys = 0;
        const uint32_t width = thumb ? 2u : 4u;
        if (mapper.translate(f & 0x1FFFFFFu, width, &phys)) {
            if (thumb) {
                v = static_cast<uint32_t>(rom[phys]) | (static_cast<uint32_t>(rom[phys + 1]) << 8);
            } else {
                std::memcpy(&v, rom + phys, 4);
            }
        }
    }
    // A Thumb fetch fills both halves of the word: 0x4770 becomes 0x47704770.
    return thumb ? (v & 0xFFFFu) * 0x10001u : v;
}

// ---------------------------------------------------------------------------
// Writes

void GbaBus::write8(uint32_t address, uint8_t value) { write(address, value, 1); }
void GbaBus::write16(uint32_t address, uint16_t value) { write(address, value, 2); }
void GbaBus::write32(uint32_t address, uint32_t value) { write(address, value, 4); }

// Inline in write8, write16 and write32 (the width then a constant), every path a store or a
// tail call: the watched write out of line keeps the usual one free of a stack frame.
[[gnu::always_inline]] inline void GbaBus::write(uint32_t address, uint32_t value, uint32_t width) {
    if (access_watch) [[unlikely]] {
        write_watched(address, value, width);
        return;
    }
    write_unwatched(address, value, width);
}

// The watch is asked before the store, while the old value is still in memory. If it returns true,
// the write is dropped.
void GbaBus::write_watched(uint32_t address, uint32_t value, uint32_t width) {
    const uint32_t code = classify_address(address);
    if (notify_access_watch(code, region_offset(address, code), address, width, value)) return;
    write_unwatched(address, value, width);
}

[[gnu::always_inline]] inline void GbaBus::write_unwatched(uint32_t address, uint32_t value, uint32_t width) {
    switch (address >> 24) {
        case 0x02:
            store_le<0x3FFFF>(ewram, address & 0x3FFFFu, value, width);
            // Comes after the store, as do the palette, VRAM and OAM counters below, so whoever
            // sees the change noted finds the new bytes in place.
            note_ram_write(address, width);
            return;
        case 0x03:
            store_le<0x7FFF>(iwram, address & 0x7FFFu, value, width);
            note_ram_write(address, width);
            return;
        case 0x04: io_write(address - 0x04000000u, value, width); return;
        case 0x05:
            store_le<0x3FF>(palette, address & 0x3FFu, value, width);
            ++*palette_writes;
            return;
        case 0x06: {
            const uint32_t off = address & kVramMask;
            // Offsets past the array are dropped without a report, matching the 0 that reads give
            // there.
            if (off + (width - 1) >= kVramSize) return;
            store_le<kVramMask>(vram, off, value, width);
            note_vram_write(off, width);
            return;
        }
        case 0x07:
            store_le<0x3FF>(oam, address & 0x3FFu, value, width);
            ++*oam_writes;
            return;
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
            rom_write(address, address & 0x1FFFFFFu, value, width);
            return;
        case 0x0E: case 0x0F: save_write(address, address - 0x0E000000u, value, width); return;
        case 0x00:
            if (address <= 0x3FFFu) return;  // BIOS: ignored, not reported
            [[fallthrough]];
        default: on_unmapped(address, value, true, static_cast<uint8_t>(width)); return;
    }
}

void GbaBus::io_write(uint32_t offset, uint32_t value, uint32_t width) {
    if ((offset & 0xFFFFu) >= 0x0800u && (offset & 0xFFFFu) <= 0x0803u) {
        write_memcnt(offset, value, width);
        return;
    }
    switch (width) {
        case 1: io.write8(offset, static_cast<uint8_t>(value)); break;
        case 2: io.write16(offset, static_cast<uint16_t>(value)); break;
        default: io.write32(offset, value); break;
    }
    // Has to follow the store, because it reads the register back from the I/O block instead of
    // using value.
    waitcnt_written(offset, width);
}

// Mapper registers come first, then GPIO, then EEPROM; whatever none of them claims is reported as
// unmapped. Ordinary ROM is not altered by guest writes.
void GbaBus::rom_write(uint32_t address, uint32_t offset, uint32_t value, uint32_t width) {
    if (mapper.enabled && GbaRomMapper::is_register(address)) {
        if (width == 2) {
            mapper.write16(address, static_cast<uint16_t>(value));
        } else if (width == 4) {
            mapper.write32(address, value);
        } else {
            // Mapper registers take halfwords and words; a byte write is reported and still ends
            // here, so it cannot reach GPIO or EEPROM.
            on_unmapped(address, value, true, 1);
        }
        return;
    }
    // Unlike rom_read, this does not ask for gpio.readable, so the registers accept writes while
    // reads still show ROM.
    if (gpio_window(offset, width) && gpio_active()) {
        gpio.write_register(offset, value & 0xFFu);
        return;
    }
    if (backup.eeprom_enabled && (address >> 24) == 0x0D) {
        backup.write_eeprom_bit(value);
        return;
    }
    on_unmapped(address, value, true, static_cast<uint8_t>(width));
}

void GbaBus::save_write(uint32_t address, uint32_t offset, uint32_t value, uint32_t width) {
    if (backup.sram_enabled) {
        backup.write_sram(offset, static_cast<uint8_t>(value));
    } else if (backup.flash_enabled) {
        backup.write_flash(offset, static_cast<uint8_t>(value));
    } else {
        on_unmapped(address, value, true, static_cast<uint8_t>(width));
    }
}

uint32_t GbaBus::read_memcnt(uint32_t address, uint32_t width) const {
    // The low two address bits choose the starting byte: a byte read at offset 0x803 returns bits
    // 24 to 31.
    return (memcnt >> (8 * (address & 3u))) & width_mask(width);
}

void GbaBus::write_memcnt(uint32_t address, uint32_t value, uint32_t width) {
    const uint32_t shift = 8 * (address & 3u);
    // A halfword written at offset 0x802 gives shift 16 and mask 0xFFFF0000, so the lower half
    // keeps its old bits.
    const uint32_t mask = width_mask(width) << shift;
    memcnt = (memcnt & ~mask) | ((value << shift) & mask);
    // Timing is recomputed just when the top byte was touched, and it gets the merged word, not
    // the written part.
    if (mask & 0xFF000000u) active_timing->apply_memcnt(memcnt);
}

void GbaBus::waitcnt_written(uint32_t offset, uint32_t width) {
    // Continues when the access touches byte 0x204 or 0x205. A word at 0x202 ends at 0x206 and
    // counts; a halfword there ends at 0x204 and does not.
    if (offset + width < 0x205u || offset > 0x205u) return;
    const uint16_t w = io.reg16(GbaIo::kWaitcnt);
    // Bits 13 and 15 are not kept: 0xFFFF becomes 0x5FFF. Writing back through io directly avoids
    // entering this function again.
    const uint16_t cleaned = static_cast<uint16_t>(w & 0x5FFFu);
    if (w != cleaned) io.write16(GbaIo::kWaitcnt, cleaned);
    active_timing->apply_waitcnt(cleaned);
}

// ---------------------------------------------------------------------------
// Views and helpers

const uint8_t* GbaBus::code_bytes(uint32_t address, uint32_t length) {
    // Returns a pointer to length consecutive code bytes, or null when they cannot be provided
    // this way and the caller must read them through the bus. The result usually points straight
    // into RAM or ROM, so RAM results change as the guest writes.
    if (length == 0) return nullptr;
    const uint32_t last = address + (length - 1);
    // Refuses a range that wraps past the top of the address space or crosses into another 16 MB
    // region.
    if (last < address || (last >> 24) != (address >> 24)) return nullptr;
    const uint32_t region = address >> 24;
    if (region == 0x02 || region == 0x03) {
        uint8_t* array = region == 0x02 ? ewram : iwram;
        const uint32_t mask = region == 0x02 ? 0x3FFFFu : 0x7FFFu;
        const uint32_t offset = address & mask;
        // Computed in 64 bits, so a huge length cannot wrap and pass the test.
        if (static_cast<uint64_t>(offset) + length <= static_cast<uint64_t>(mask) + 1) return array + offset;
        if (length > sizeof t_code_scratch) return nullptr;
        for (uint32_t i = 0; i < length; ++i) t_code_scratch[i] = array[(offset + i) & mask];
        return t_code_scratch;
    }
    if (region >= 0x08 && region <= 0x0D) {
        const uint32_t offset = address & 0x1FFFFFFu;
        // ROM is served just for starts in the first 8 KB of an even-numbered region: 0x08001FFE
        // qualifies, while 0x08002000 and 0x09000000 do not.
        if (!mapper.enabled || (address & 0x1FFE000u) != 0 || !rom) return nullptr;
        uint64_t first = 0, final_byte = 0;
        const uint64_t last_offset = static_cast<uint64_t>(offset) + length - 1;
        if (!mapper.translate(offset, 1, &first) || !mapper.translate(last_offset, 1, &final_byte)) return nullptr;
        if (offset / GbaRomMapper::kPageSize == last_offset / GbaRomMapper::kPageSize) return rom + first;
        // At most one page long, the range can touch no more than two pages, which is what makes
        // comparing its two ends enough on the next line.
        if (length > GbaRomMapper::kPageSize) return nullptr;
        if (final_byte == first + length - 1) return rom + first;
        if (length > sizeof t_code_scratch) return nullptr;
        // The two pages lie apart in the ROM image, so the bytes are translated and gathered one
        // at a time.
        for (uint32_t i = 0; i < length; ++i) {
            uint64_t p = 0;
            if (!mapper.translate(static_cast<uint64_t>(offset) + i, 1, &p)) return nullptr;
            t_code_scratch[i] = rom[p];
        }
        return t_code_scratch;
    }
    return nullptr;
}

// A shortcut for bulk copies within EWRAM and IWRAM. False means nothing was copied and the caller
// has to make the accesses one by one, as it must with a watch attached, which would otherwise
// miss them.
bool GbaBus::copy_ram(uint32_t source, uint32_t destination, uint32_t length) {
    if (access_watch || length == 0) return false;
    auto locate = [this, length](uint32_t address) -> uint8_t* {
        const uint32_t region = address >> 24;
        if (region != 0x02 && region != 0x03) return nullptr;
        const uint32_t size = region == 0x02 ? kEwramSize : kIwramSize;
        const uint32_t offset = address & (size - 1);
        // A span that would wrap around its array is refused, since memcpy would run off the end.
        if (static_cast<uint64_t>(offset) + length > size) return nullptr;
        return (region == 0x02 ? ewram : iwram) + offset;
    };
    uint8_t* src = locate(source);
    uint8_t* dst = locate(destination);
    if (!src || !dst) return false;
    // Overlapping ranges are left to the caller: memcpy is undefined for them, and a stepwise copy
    // can reread bytes it has just written.
    if (src < dst + length && dst < src + length) return false;
    std::memcpy(dst, src, length);
    return true;
}

// Tells the watch about a pending write and passes back its verdict; true asks the caller to skip
// the store.
bool GbaBus::notify_access_watch(uint32_t code, uint32_t offset, uint32_t address, uint32_t width,
                                 uint32_t new_value) {
    if (!access_watch) return false;
    uint32_t kind = BusAccessWatch::kOther;
    const uint8_t* array = nullptr;
    uint32_t size = 0;
    switch (code) {
        case kRegionEwram: kind = BusAccessWatch::kEwram; array = ewram; size = kEwramSize; break;
        case kRegionIwram: kind = BusAccessWatch::kIwram; array = iwram; size = kIwramSize; break;
        case kRegionPalette: kind = BusAccessWatch::kPalette; array = palette; size = kPaletteSize; break;
        case kRegionVram: kind = BusAccessWatch::kVram; array = vram; size = kVramSize; break;
        case kRegionOam: kind = BusAccessWatch::kOam; array = oam; size = kOamSize; break;
        default: break;
    }
    // Stays 0 for regions with no backing array here, such as I/O and ROM, and for accesses that
    // run past the end of theirs.
    uint32_t old_value = 0;
    if (array && static_cast<uint64_t>(offset) + width <= size) {
        for (uint32_t i = 0; i < width; ++i) old_value |= static_cast<uint32_t>(array[offset + i]) << (8 * i);
    }
    return access_watch->on_write(kind, offset, address, width, old_value, new_value);
}

}  // namespace gba
