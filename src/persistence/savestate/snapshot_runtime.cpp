/*
 * Fills the container's hook table with functions that copy between the runtime's live state and
 * the container's own structs. Each capture function has a restore counterpart that moves the same
 * fields the other way, so a field added to one must be added to the other.
 */
#include "persistence/savestate/snapshot_runtime.h"

#include <cstring>

#include "persistence/savestate/snapshot.h"
#include "runtime/runtime.h"
#include "runtime/runtime_abi.h"

namespace {

// Both memcpy calls on `g_cpu` rely on this equality: 45 words of 4 bytes make the 180 bytes of
// `cpu`.
static_assert(sizeof(RuntimeCpuState) == sizeof(SnapshotCpuState::cpu), "CPU0 holds the 45 words of g_cpu");

void capture_guest_cpu(SnapshotCpuState* out) {
    std::memcpy(out->cpu, &g_cpu, sizeof out->cpu);
    const uint32_t depth = runtime_call_depth();
    const uint32_t* stack = runtime_call_stack();
    out->call_stack.assign(stack, stack + depth);
    // Emptied first so that a struct used for an earlier capture cannot carry old entries into
    // this one.
    out->swi_ledger.clear();
    runtime_swi_ledger_save(out->swi_ledger);
}

void restore_guest_cpu(const SnapshotCpuState& in) {
    std::memcpy(&g_cpu, in.cpu, sizeof in.cpu);
    runtime_call_stack_restore(in.call_stack.data(), static_cast<uint32_t>(in.call_stack.size()));
    runtime_swi_ledger_load(in.swi_ledger);
}

void capture_guest_timing(SnapshotTiming* out) {
    TimingSnapshot t{};
    runtime_timing_capture(&t);
    out->clock = t.clock;
    out->vblank_count = t.vblank_starts;
    out->last_presented_vblank = t.last_presented_vblank;
    out->pending_cycles = t.pending_cycles;
    // The countdown is signed in the runtime but stored as u64. A value of -5 is stored as 2^64 -
    // 5, and the cast in restore_guest_timing turns it back into -5.
    out->next_event_countdown = static_cast<uint64_t>(t.next_event_countdown);
}

void restore_guest_timing(const SnapshotTiming& in) {
    TimingSnapshot t{};
    t.clock = in.clock;
    t.vblank_starts = in.vblank_count;
    t.last_presented_vblank = in.last_presented_vblank;
    t.pending_cycles = in.pending_cycles;
    t.next_event_countdown = static_cast<int64_t>(in.next_event_countdown);
    runtime_timing_restore_reset(&t);
}

}  // namespace

void snapshot_install_runtime_hooks() {
    SnapshotRuntimeHooks hooks;
    hooks.capture_cpu = capture_guest_cpu;
    hooks.restore_cpu = restore_guest_cpu;
    hooks.capture_timing = capture_guest_timing;
    hooks.restore_timing = restore_guest_timing;
    hooks.settle = runtime_settle_sound_for_state;
    snapshot_set_runtime_hooks(hooks);
}
