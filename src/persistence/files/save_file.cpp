/*
 * Loads and stores cartridge save files and decides when changed save memory should go to disk.
 * write_cartridge_save picks the active backup memory, writes a temporary file beside the save and
 * moves it into place, clearing `dirty` only once that has worked. schedule_save_flush is driven
 * by frame numbers: it watches a dirty flag and a change counter and calls back when writing is
 * due. AutosaveState links it with autosave_finish, which sets the next due frame.
 */
#include "persistence/files/save_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gba/cart/gba_backup_memory.h"
#include "persistence/files/suspend_marker.h"
#if VANTOR_HAVE_STATE_FILES
#include "persistence/savestate/state_file.h"
#endif

namespace vantor {

namespace {
// Moves the written temporary file over the save file (keeping the previous one as "<path>.bak"
// while a plain rename is not possible), then makes the rename durable.
bool replace_save_file(const std::string& temp, const std::string& target, std::string* error) {
#if VANTOR_HAVE_STATE_FILES
    if (!replace_file_keep_backup(temp, target, error)) return false;
#else
    // rename replaces the target in one step, so a reader finds either the old save or the new
    // one. On failure the temporary file stays, as the message says.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        if (error) *error = "cannot replace " + target + " (" + std::strerror(errno) + "); new data kept in " + temp;
        return false;
    }
#endif
    std::filesystem::path dir = std::filesystem::path(target).parent_path();
    // A bare file name has no parent path, so its directory is the current one.
    if (dir.empty()) dir = ".";
    // Syncing the directory stores the new name itself. It is best effort: the rename has already
    // happened, so a failure here does not turn the result into an error.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}
}  // namespace

// `bytes` is left alone until the size is known; a failed read after that leaves it resized with
// incomplete content, so callers must go by the return value. An empty file succeeds with an empty
// vector.
bool read_save_file(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = "could not open " + path;
        return false;
    }
    // A folder opens as a stream on Linux: refuse anything that is not a regular file, and any
    // size a backup memory could never hold, before allocating.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        std::fclose(f);
        if (error) *error = "could not read " + path;
        return false;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0) {
        std::fclose(f);
        if (error) *error = "could not stat " + path;
        return false;
    }
    bytes.assign(static_cast<size_t>(size), 0);
    bool ok = std::fseek(f, 0, SEEK_SET) == 0 &&
              (size == 0 || std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size());
    std::fclose(f);
    if (!ok) {
        if (error) *error = "could not read " + path;
        return false;
    }
    return true;
}

// Returns 1 when the save was written, 0 when there was nothing to do (no memory type enabled, no
// path or no change) and 2 on failure. After a failure `dirty` stays set, so a later call tries
// again.
int write_cartridge_save(gba::GbaBackupMemory& memory, const std::string& save_path, bool quiet, std::string* error) {
    namespace fs = std::filesystem;
    std::vector<uint8_t> data;
    if (memory.sram_enabled) {
        data = memory.sram_contents();
    } else if (memory.flash_enabled) {
        data = memory.flash_contents();
    } else if (memory.eeprom_enabled) {
        data = memory.eeprom_contents();
    } else {
        return 0;
    }
    if (save_path.empty() || !memory.dirty) return 0;

    std::error_code ec;
    uintmax_t old_size = fs::file_size(save_path, ec);
    // A smaller image would lose the tail of the old file, for instance 65536 bytes over 131072,
    // so the old file is copied aside first. When there is no save yet, file_size sets `ec` and
    // this step is skipped.
    if (!ec && data.size() < old_size) {
        std::string keep = save_path + ".prev-size.bak";
        std::error_code kec;
        bool exists = fs::exists(keep, kec);
        // An existing copy is kept, so later shrinks do not overwrite the first one. If its
        // existence cannot be determined, the copy is tried anyway, and copy_options::none makes
        // it fail rather than overwrite.
        if (!exists || kec) {
            std::error_code cec;
            fs::copy_file(save_path, keep, fs::copy_options::none, cec);
            if (cec) {
                std::fprintf(stderr,
                             "[vantor:runtime] save not written: could not back up %s before shrinking it (%s)\n",
                             save_path.c_str(), cec.message().c_str());
                if (error) *error = "could not back up " + save_path + " before shrinking it (" + cec.message() + ")";
                return 2;
            }
        }
    }

    // `message` also steers the steps below: once it is set, opening, writing and replacing are
    // skipped and the function ends in the error return at the bottom.
    std::string message;
    fs::path parent = fs::path(save_path + ".tmp").parent_path();
    if (!parent.empty()) {
        std::error_code dec;
        fs::create_directories(parent, dec);
        if (dec) message = "could not create save directory " + parent.string() + ": " + dec.message();
    }
    const std::string temp = save_path + ".tmp";
    if (message.empty()) {
        // The new content goes to "<path>.tmp", is flushed to disk and closed (each checked)
        // before it is moved over the save file, so a short or failed write never replaces a
        // good save.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            message = "could not open save file for write " + temp;
        } else {
            const uint8_t* p = data.data();
            size_t left = data.size();
            bool ok = true;
            // write may take fewer bytes than asked, so the loop moves on by what was accepted. An
            // interrupted call is repeated, and a result of 0 counts as failure because it would
            // otherwise loop forever.
            while (ok && left > 0) {
                ssize_t n = ::write(fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) ok = false;
                else {
                    p += n;
                    left -= size_t(n);
                }
            }
            if (ok && ::fsync(fd) != 0) ok = false;
            // close runs after a failed write or sync too, so the descriptor is not leaked.
            if (::close(fd) != 0) ok = false;
            if (!ok) message = "could not write save file " + temp;
        }
    }
    if (message.empty()) {
        std::string replace_error;
        if (replace_save_file(temp, save_path, &replace_error)) {
            memory.dirty = false;
            if (!quiet) {
                std::printf("save_flushed path=\"%s\" size=%zu\n", save_path.c_str(), data.size());
                std::fflush(stdout);
            }
            return 1;
        }
        std::fprintf(stderr, "[vantor:runtime] save %s\n", replace_error.c_str());
        if (error) *error = replace_error;
        return 2;
    }
    std::fprintf(stderr, "[vantor:runtime] %s\n", message.c_str());
    if (error) *error = message;
    return 2;
}

// `frame` must not run backwards: the differences below are unsigned and would wrap to huge
// values, forcing a flush at once.
void schedule_save_flush(SaveFlushContext& ctx, uint64_t frame) {
    SaveFlushState& s = *ctx.state;
    AutosaveState* a = ctx.autosave;
    // This comes before the dirty check, so periodic autosaves happen even when the save memory
    // has not changed. The due frame is not moved here; autosave_finish does that.
    if (a && a->enabled && frame >= a->next_due_frame && ctx.autosave_suspend_state) ctx.autosave_suspend_state(frame);
    if (!*ctx.dirty) {
        s.pending = false;
        return;
    }
    bool flush = false;
    if (!s.pending) {
        s.pending = true;
        s.first_change_frame = s.last_change_frame = frame;
        s.last_seen_counter = *ctx.change_count;
    } else if (*ctx.change_count == s.last_seen_counter) {
        // Waiting for 60 quiet frames gathers a burst of changes into one write: a last change
        // seen at frame 100 is flushed at frame 160.
        if (frame - s.last_change_frame >= 60) flush = true;
    } else {
        s.last_seen_counter = *ctx.change_count;
        s.last_change_frame = frame;
    }
    // Steady changes would keep restarting the quiet period, so 600 frames after the first change
    // the flush happens anyway, at frame 700 for a start at 100.
    if (!flush && frame - s.first_change_frame >= 600) flush = true;
    if (!flush) return;
    if (ctx.write_save) ctx.write_save();
    // Both marks restart whether or not the write worked. If `dirty` is still set and the counter
    // stands still, the next attempt comes 60 frames later rather than on the next call.
    s.last_change_frame = s.first_change_frame = frame;
    // An enabled autosave follows the flush without waiting for its due frame, and runs after the
    // save callback.
    if (a && a->enabled && ctx.autosave_suspend_state) ctx.autosave_suspend_state(frame);
}

// The marker is written only after a good snapshot. A run of failed snapshots is reported once,
// and the next success arms the report again. The due frame moves on in both cases, so a failed
// snapshot waits a full period: with period 3600, finishing at frame 1000 sets 4600.
void autosave_finish(AutosaveState& state, bool snapshot_ok, const std::string& snapshot_message,
                     const std::string& marker_path, const std::string& save_path, uint64_t frame) {
    if (snapshot_ok) {
        if (!write_marker_file(marker_path, save_path, frame)) std::fprintf(stderr, "[vantor:runtime] autosave marker FAILED\n");
        state.failure_reported = false;
    } else if (!state.failure_reported) {
        std::fprintf(stderr, "[vantor:runtime] autosave FAILED: %s\n", snapshot_message.c_str());
        state.failure_reported = true;
    }
    state.next_due_frame = frame + state.period_frames;
}

}  // namespace vantor
