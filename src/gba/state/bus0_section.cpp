// The BUS0 savestate section: guest memories, bus latches, the real-time clock, the ROM page
// mapper and the EWRAM wait / prefetch head of the active tables.
#include <cstring>
#include <memory>

#include "gba/core/gba_bus.h"
#include "gba/state/core_state.h"
#include "persistence/savestate/snapshot_cursor.h"

namespace gba {


// The fields carry no tags, so their order and widths are the format: decode_bus0 must read the
// same sequence.
void GbaBus::save_state(std::vector<uint8_t>& out) const {
    out.reserve(out.size() + kStateSize);
    snapshot_put_bytes(out, ewram, kEwramSize);
    snapshot_put_bytes(out, iwram, kIwramSize);
    snapshot_put_bytes(out, palette, kPaletteSize);
    snapshot_put_bytes(out, vram, kVramSize);
    snapshot_put_bytes(out, oam, kOamSize);
    snapshot_put_u32(out, last_bios_word);
    snapshot_put_bool(out, bios_readable);
    snapshot_put_u64(out, unmapped_count);
    rtc.save_state(out);
    mapper.save_state(out);
    snapshot_put_u32(out, memcnt);
    // Written as a full 32-bit word although apply_bus0 narrows it to a byte; the decoder
    // range-checks the word first.
    snapshot_put_u32(out, active_timing->n16[2]);
    snapshot_put_u32(out, active_timing->prefetch_head);
}

// The result lives on the heap because it embeds whole guest memories. Reads run on without checks
// in between, so the caller must test the cursor's ok flag before using any of it.
Bus0Pending decode_bus0(const GbaBus& bus, SnapshotCursor& c) {
    Bus0Pending d(new Bus0Decoded);
    c.block(d->ewram, GbaBus::kEwramSize);
    c.block(d->iwram, GbaBus::kIwramSize);
    c.block(d->palette, GbaBus::kPaletteSize);
    c.block(d->vram, GbaBus::kVramSize);
    c.block(d->oam, GbaBus::kOamSize);
    d->last_bios_word = c.u32();
    d->bios_readable = c.boolean();
    d->unmapped_count = c.u64();
    // A device part with no bytes left is not read: that device keeps its present state.
    d->rtc = bus.rtc;
    d->mapper = bus.mapper;
    if (!c.at_end()) {
        d->rtc.load_state(c);
        if (!c.at_end()) d->mapper.load_state(c);
    }
    if (!c.at_end()) {
        // Measured before memcnt is read: with one to three bytes left, the two words after it are
        // not attempted and keep their defaults.
        const size_t before = c.remaining();
        d->memcnt = c.u32();
        if (before >= 4) {
            d->ewram_wait = c.u32();
            // A value outside 1 to 15 is not an error; apply_bus0 then leaves the wait that the
            // reset put in the table.
            d->have_ewram_wait = d->ewram_wait >= 1 && d->ewram_wait <= 15;
            d->prefetch_head = c.u32();
        }
    }
    return d;
}

void apply_bus0(GbaBus& bus, Bus0Decoded& d) {
    std::memcpy(bus.ewram, d.ewram, GbaBus::kEwramSize);
    std::memcpy(bus.iwram, d.iwram, GbaBus::kIwramSize);
    bus.note_ram_rewritten();
    std::memcpy(bus.palette, d.palette, GbaBus::kPaletteSize);
    std::memcpy(bus.vram, d.vram, GbaBus::kVramSize);
    std::memcpy(bus.oam, d.oam, GbaBus::kOamSize);
    bus.note_video_rewritten();
    bus.last_bios_word = d.last_bios_word;
    bus.bios_readable = d.bios_readable;
    bus.unmapped_count = d.unmapped_count;
    bus.rtc = d.rtc;
    bus.mapper = d.mapper;
    GbaBusTiming& t = *bus.active_timing;
    // The reset has to come before the saved wait and prefetch head are stored, or it could wipe
    // them.
    t.reset();
    bus.memcnt = d.memcnt;
    if (d.have_ewram_wait) t.n16[2] = static_cast<uint8_t>(d.ewram_wait);
    t.prefetch_head = d.prefetch_head;
    // This uses the WAITCNT held in the I/O block right now. If the I/O section is applied later,
    // refresh_after_load has to derive the tables again.
    t.apply_waitcnt(bus.io.reg16(GbaIo::kWaitcnt));
    // The wait goes back in as the inverted low nibble in bits 24 to 27: a wait of 2 gives
    // 0x0D000000.
    t.apply_memcnt((static_cast<uint32_t>(~t.n16[2]) << 24) & 0x0F000000u);
}

void GbaBus::load_state(SnapshotCursor& cursor) {
    Bus0Pending d = decode_bus0(*this, cursor);
    if (!cursor.ok) return;  // a payload cut inside a field leaves the bus as it was
    apply_bus0(*this, *d);
}

// Repeats the last two steps of apply_bus0 once the I/O registers are final. It relies on n16[2]
// already holding the loaded wait.
void GbaBus::refresh_after_load() {
    GbaBusTiming& t = *active_timing;
    t.apply_waitcnt(io.reg16(GbaIo::kWaitcnt));
    t.apply_memcnt((static_cast<uint32_t>(~t.n16[2]) << 24) & 0x0F000000u);
}

}  // namespace gba
