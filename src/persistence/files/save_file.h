// The cartridge save file: the raw bytes of the enabled backup memory. Written 60 frames after
// the guest stops changing the memory (at least every 600 frames while it keeps changing it),
// atomically, and never made smaller without keeping a copy of the larger file first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gba {
class GbaBackupMemory;
}

namespace vantor {

bool read_save_file(const std::string& path, std::vector<uint8_t>& bytes, std::string* error);

// 0 nothing to write, 1 written, 2 failed (message printed and stored in `error` when given).
int write_cartridge_save(gba::GbaBackupMemory& memory, const std::string& save_path, bool quiet,
                         std::string* error = nullptr);

struct SaveFlushState {
    bool pending = false;
    uint64_t first_change_frame = 0;
    uint64_t last_change_frame = 0;
    uint64_t last_seen_counter = 0;
};

struct AutosaveState {
    bool enabled = false;
    uint64_t period_frames = 0;
    uint64_t next_due_frame = 0;
    bool failure_reported = false;
};

// What the flush rule needs; bound by the run driver to the machine.
struct SaveFlushContext {
    const bool* dirty = nullptr;
    const uint64_t* change_count = nullptr;
    SaveFlushState* state = nullptr;
    AutosaveState* autosave = nullptr;
    std::function<int()> write_save;
    std::function<void(uint64_t frame)> autosave_suspend_state;
};

void schedule_save_flush(SaveFlushContext& ctx, uint64_t frame);

// Autosave step after the snapshot was attempted: writes the marker on success, reports the
// first failure of a run of failures, and schedules the next one.
void autosave_finish(AutosaveState& state, bool snapshot_ok, const std::string& snapshot_message,
                     const std::string& marker_path, const std::string& save_path, uint64_t frame);

}  // namespace vantor
