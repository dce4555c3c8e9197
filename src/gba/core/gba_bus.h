// The whole handheld behind the guest address space: memories, I/O block,
// sound unit, cartridge backup memory, ROM page mapper and GPIO devices, with
// the memory map, open-bus values, unmapped-access reports and wait tables.
//
// One instance per run; one bus is current per process, and while it is its
// live wait tables are the storage handed to make_current (the runtime's
// global copy that translated code reads directly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gba/cart/gba_backup_memory.h"
#include "gba/cart/gba_gpio.h"
#include "gba/cart/gba_rom_mapper.h"
#include "gba/cart/gba_rtc.h"
#include "gba/cart/gba_sensors.h"
#include "gba/audio/gba_apu.h"
#include "gba/core/gba_bus_timing.h"
#include "gba/core/gba_io.h"
#include "gba/core/memory_bus.h"
#include "gba/core/memory_map.h"
#include "gba/image/gba_bios.h"

struct SnapshotCursor;

namespace gba {

struct VideoBlockWatch;

// Optional observer of writes and I/O reads. Nothing in the system installs one.
class BusAccessWatch {
public:
    enum Kind : uint32_t { kEwram = 0, kIwram = 1, kPalette = 2, kVram = 3, kOam = 4, kOther = 5 };
    virtual ~BusAccessWatch() = default;
    // Returns true to swallow the write.
    virtual bool on_write(uint32_t kind, uint32_t offset, uint32_t address, uint32_t width,
                          uint32_t old_value, uint32_t new_value) = 0;
    virtual void on_io_read(uint32_t address) { (void)address; }
};

// Process-wide ROM read hooks: (address, value read, result out, ROM offset in/out);
// non-zero means the read returns what the hook stored through the result.
using RomReadHook = int (*)(uint32_t address, uint32_t value, uint32_t* result, uint64_t* rom_offset);
extern RomReadHook rom_read16_hook;
extern RomReadHook rom_read32_hook;
// Both ROM read hooks absent, as at the start of every run.
void reset_rom_read_hooks();

class GbaBus : public MemoryBus {
public:
    static constexpr uint32_t kEwramSize = 0x40000;
    static constexpr uint32_t kIwramSize = 0x8000;
    static constexpr uint32_t kPaletteSize = 0x400;
    static constexpr uint32_t kVramSize = 0x18000;
    static constexpr uint32_t kVramMask = 0x1FFFF;  // the region's mirror: offsets past kVramSize are no memory
    static constexpr uint32_t kOamSize = 0x400;
    static constexpr uint32_t kMemcntReset = 0x0D000020;
    static constexpr size_t kStateSize = 0x608A4;

    GbaBus();
    ~GbaBus() override;
    GbaBus(const GbaBus&) = delete;
    GbaBus& operator=(const GbaBus&) = delete;

    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;

    uint32_t access_cycles(uint32_t address, uint8_t size, bool sequential) override {
        return active_timing->access_cycles(address, size, sequential);
    }
    uint32_t wait_states(uint32_t address, bool halfword, bool sequential) override {
        return active_timing->wait_states(address, halfword, sequential);
    }
    uint32_t prefetch_cycles(uint32_t cycles, uint32_t pc, bool thumb) override {
        return active_timing->prefetch_cycles(cycles, pc, thumb);
    }

    // Counts the access and, while VANTOR_LOG_UNMAPPED is present, logs it.
    void on_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) override;

    // The current bus, or null.
    static GbaBus* current();
    // Makes `bus` current with its live tables in `storage`; with null storage
    // detaches `bus` (its tables are copied back into `timing`).
    static void make_current(GbaBus* bus, GbaBusTiming* storage);

    // The word the prefetcher would hold while executing at `pc`. Inline for the BIOS: it is the
    // BIOS latch's refresh before every translated BIOS instruction.
    uint32_t open_bus_value(uint32_t pc, bool thumb) const {
        const uint32_t f = pc + (thumb ? 4u : 8u);
        if (f > 0x3FFFu) return open_bus_value_past_bios(f, thumb);
        if (!bios) return 0;
        return thumb ? uint32_t{bios->read16(f)} * 0x10001u : bios->read32(f);
    }
    // Host view of `length` guest code bytes at `address`, or null.
    const uint8_t* code_bytes(uint32_t address, uint32_t length);
    bool copy_ram(uint32_t source, uint32_t destination, uint32_t length);
    bool notify_access_watch(uint32_t code, uint32_t offset, uint32_t address, uint32_t width,
                             uint32_t new_value);

    uint32_t read_memcnt(uint32_t address, uint32_t width) const;
    void write_memcnt(uint32_t address, uint32_t value, uint32_t width);
    void waitcnt_written(uint32_t offset, uint32_t width);

    // --- BUS0 savestate section ---
    void save_state(std::vector<uint8_t>& out) const;
    void load_state(SnapshotCursor& cursor);
    // Re-applies WAITCNT from the I/O block and the EWRAM wait held in the tables.
    void refresh_after_load();

    // --- members, in order ---
    const GbaBios* bios = nullptr;     // not owned
    const uint8_t* rom = nullptr;      // not owned
    uint64_t rom_size = 0;
    bool bios_readable = true;
    bool audio_shadow = false;
    uint32_t bios_latch = 0;
    // The BIOS instruction whose prefetch the latch is still to be made from: its address, bit 0
    // set for Thumb, bit 31 set while pending; 0 when `bios_latch` stands. Translated BIOS code
    // stores it before each instruction, and the one read that shows the latch (a BIOS-region
    // read from outside the BIOS) makes the latch from the live BIOS bytes first.
    uint32_t bios_latch_fetch = 0;
    uint32_t open_bus_pc = 0;
    bool open_bus_thumb = false;
    GbaBusTiming timing;
    GbaBusTiming* active_timing = &timing;
    uint32_t memcnt = kMemcntReset;
    alignas(8) uint8_t ewram[kEwramSize];
    alignas(8) uint8_t iwram[kIwramSize];
    alignas(8) uint8_t palette[kPaletteSize];
    alignas(8) uint8_t vram[kVramSize];
    alignas(8) uint8_t oam[kOamSize];
    GbaIo io;
    GbaApu apu;
    GbaBackupMemory backup;
    GbaRomMapper mapper;
    GbaRtc rtc;
    GbaGyro gyro;
    GbaGpioPort gpio;
    GbaSolarSensor solar;
    uint32_t last_bios_word = 0;
    uint64_t unmapped_count = 0;
    BusAccessWatch* access_watch = nullptr;  // not owned

    // Work RAM pages (16 bytes: EWRAM pages 0-16383, IWRAM 16384-18431) that hold code whose
    // translation the dispatcher has checked against the live bytes. Every write to a marked
    // page, by any path, counts in `code_writes`; while the count stands, those checks hold.
    static constexpr uint32_t kCodePageShift = 4;
    static constexpr uint32_t kCodePages = (kEwramSize + kIwramSize) >> kCodePageShift;
    uint8_t code_pages[kCodePages] = {};
    uint64_t code_writes = 0;
    // `width` bytes were written at `address` of EWRAM (region 2) or IWRAM (region 3).
    void note_ram_write(uint32_t address, uint32_t width) {
        const bool iw = (address >> 24) == 3;
        const uint32_t mask = iw ? kIwramSize - 1 : kEwramSize - 1;
        const uint32_t first = (iw ? kEwramSize : 0) + (address & mask);
        const uint32_t last = (iw ? kEwramSize : 0) + ((address + width - 1) & mask);
        if (code_pages[first >> kCodePageShift] | code_pages[last >> kCodePageShift]) ++code_writes;
    }
    // Work RAM replaced wholesale (a state load): every check is stale.
    void note_ram_rewritten() { ++code_writes; }

    // Raised on every write into palette RAM and OAM by every path of the bus (the picture
    // unit's caches of those memories hold while they stand; see gba/ppu/video_memory_watch.h).
    // A host writer that fills either array directly calls note_video_rewritten after.
    uint64_t* palette_writes = &unwatched_writes_;
    uint64_t* oam_writes = &unwatched_writes_;
    // VRAM's writes, counted per 512-byte block (`vram_writes[offset >> kVramBlockShift]`) on
    // every write by every path of the bus, and `*vram_rewritten` raised by note_video_rewritten.
    // The picture unit's caches of VRAM hold across frames while they stand, so a host writer
    // that fills `vram` directly must call note_video_rewritten after.
    static constexpr uint32_t kVramBlockShift = 9;
    static constexpr uint32_t kVramBlocks = kVramSize >> kVramBlockShift;
    uint64_t* vram_writes = unwatched_vram_writes_;
    uint64_t* vram_rewritten = &unwatched_writes_;
    // `width` bytes (1 to 4) were written at `offset` of VRAM, all inside it: the blocks of the
    // first and the last byte count (one block twice when they share it).
    void note_vram_write(uint32_t offset, uint32_t width) {
        ++vram_writes[offset >> kVramBlockShift];
        ++vram_writes[(offset + width - 1) >> kVramBlockShift];
    }
    // `bytes` bytes were copied to `offset` of VRAM, all inside it: every block they touch counts.
    void note_vram_copy(uint32_t offset, uint32_t bytes) {
        if (bytes == 0) return;
        const uint32_t last = (offset + bytes - 1) >> kVramBlockShift;
        for (uint32_t b = offset >> kVramBlockShift; b <= last; ++b) ++vram_writes[b];
    }
    void note_video_rewritten() {
        ++*palette_writes;
        ++*oam_writes;
        ++*vram_rewritten;
    }

private:
    uint64_t unwatched_writes_ = 0;
    uint64_t unwatched_vram_writes_[kVramBlocks] = {};
    VideoBlockWatch* vram_watch_ = nullptr;
    // open_bus_value for a fetch address `f` past the BIOS.
    uint32_t open_bus_value_past_bios(uint32_t f, bool thumb) const;
    uint32_t bios_read(uint32_t address, uint32_t width);
    // Makes `bios_latch` from the pending `bios_latch_fetch`.
    void make_bios_latch();
    void write(uint32_t address, uint32_t value, uint32_t width);
    [[gnu::noinline]] void write_watched(uint32_t address, uint32_t value, uint32_t width);
    void write_unwatched(uint32_t address, uint32_t value, uint32_t width);
    uint32_t rom_read(uint32_t address, uint32_t offset, uint32_t width);
    void rom_write(uint32_t address, uint32_t offset, uint32_t value, uint32_t width);
    uint32_t save_read(uint32_t address, uint32_t offset, uint32_t width);
    void save_write(uint32_t address, uint32_t offset, uint32_t value, uint32_t width);
    void io_write(uint32_t offset, uint32_t value, uint32_t width);
    uint32_t io_read(uint32_t address, uint32_t offset, uint32_t width);
    bool gpio_active() const;
};

}  // namespace gba
