// The IO_0 savestate section of the I/O block.
#include <cstring>

#include "gba/core/gba_io.h"
#include "gba/state/core_state.h"
#include "persistence/savestate/snapshot_cursor.h"

namespace gba {


// Each array is written whole before the next, not channel by channel. decode_io0 depends on this
// order and on the width of every element.
void GbaIo::save_state(std::vector<uint8_t>& out) const {
    out.reserve(out.size() + kStateSize);
    snapshot_put_bytes(out, regs, kSize);
    snapshot_put_bool(out, halted);
    snapshot_put_u64(out, unhandled_count);
    for (uint64_t v : dma_transfers) snapshot_put_u64(out, v);
    for (uint64_t v : dma_units) snapshot_put_u64(out, v);
    for (uint16_t v : timer_reload) snapshot_put_u16(out, v);
    for (uint16_t v : timer_counter) snapshot_put_u16(out, v);
    for (uint16_t v : timer_control) snapshot_put_u16(out, v);
    for (uint32_t v : timer_accumulator) snapshot_put_u32(out, v);
    for (uint32_t v : dma_source) snapshot_put_u32(out, v);
    for (uint32_t v : dma_destination) snapshot_put_u32(out, v);
}

// The I/O block is not consulted: unlike the clock and mapper in decode_bus0, no field here falls
// back to its present value. The regs array has no initial value, so the result is usable only if
// the cursor's ok flag survives.
Io0Pending decode_io0(const GbaIo&, SnapshotCursor& c) {
    Io0Pending d(new Io0Decoded);
    c.block(d->regs, GbaIo::kSize);
    d->halted = c.boolean();
    d->unhandled_count = c.u64();
    for (auto& v : d->dma_transfers) v = c.u64();
    for (auto& v : d->dma_units) v = c.u64();
    for (auto& v : d->timer_reload) v = c.u16();
    for (auto& v : d->timer_counter) v = c.u16();
    for (auto& v : d->timer_control) v = c.u16();
    for (auto& v : d->timer_accumulator) v = c.u32();
    for (auto& v : d->dma_source) v = c.u32();
    for (auto& v : d->dma_destination) v = c.u32();
    return d;
}

// Key masks, serial state and DMA stall cycles are not part of the state and keep their values.
void apply_io0(GbaIo& io, const Io0Decoded& d) {
    // A plain copy, so no register write handling runs. Whatever is derived from registers
    // elsewhere, such as the bus wait tables, has to be refreshed separately.
    std::memcpy(io.regs, d.regs, GbaIo::kSize);
    io.halted = d.halted;
    io.unhandled_count = d.unhandled_count;
    // The byte counts come from the decoded arrays, so the element types and lengths in GbaIo must
    // match those in Io0Decoded.
    std::memcpy(io.dma_transfers, d.dma_transfers, sizeof d.dma_transfers);
    std::memcpy(io.dma_units, d.dma_units, sizeof d.dma_units);
    std::memcpy(io.timer_reload, d.timer_reload, sizeof d.timer_reload);
    std::memcpy(io.timer_counter, d.timer_counter, sizeof d.timer_counter);
    std::memcpy(io.timer_control, d.timer_control, sizeof d.timer_control);
    std::memcpy(io.timer_accumulator, d.timer_accumulator, sizeof d.timer_accumulator);
    std::memcpy(io.dma_source, d.dma_source, sizeof d.dma_source);
    std::memcpy(io.dma_destination, d.dma_destination, sizeof d.dma_destination);
}

// Decoding goes to scratch memory first, which is why a failed read needs no undo.
void GbaIo::load_state(SnapshotCursor& cursor) {
    Io0Pending d = decode_io0(*this, cursor);
    if (!cursor.ok) return;  // a payload cut inside a field leaves the block as it was
    apply_io0(*this, *d);
}

}  // namespace gba
