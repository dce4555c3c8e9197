// Building the model from the host descriptor and the caller's launch options, handing the
// settings back, and the selection files that remember the player's content and BIOS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "common/atomic_file.h"

#include "model/launcher_model.h"
#include "model/device_accessors.h"
#include "model/settings_accessors.h"

namespace vantor::launcher {

// Copies at most capacity - 1 bytes and ends the text with a zero byte, so a long text is cut
// rather than refused: "abcdef" into 4 bytes leaves "abc" and returns 3. A null text counts as
// empty, which lets callers pass optional host strings unchecked. With no buffer or no room for
// the terminator nothing is written and the result is 0.
int launcher_copy_text(char* buffer, int capacity, const char* text) {
    if (!buffer || capacity < 1) return 0;
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n > size_t(capacity - 1)) n = size_t(capacity - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return int(n);
}

int launcher_platform_needs_bios(const LauncherModel* m) { return m && m->host.needs_bios ? 1 : 0; }
bool launcher_is_disc_platform(const LauncherModel* m) {
    return m && m->platform_profile && m->platform_profile->disc_based;
}

// ---- Program folder --------------------------------------------------------------------------
namespace {
// Guards the two variables below, which launcher_program_folder and
// launcher_set_program_folder_for_tests share.
std::mutex g_folder_lock;
std::string g_program_folder;
// Kept apart from the text because an empty folder is a valid outcome: a failed lookup is
// remembered too and not tried again.
bool g_program_folder_known = false;

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
bool in_list(int v, std::initializer_list<int> list) {
    for (int x : list) {
        if (x == v) return true;
    }
    return false;
}

}  // namespace

// Passes the bytes without the terminating zero. The error text is dropped; callers learn just
// whether the write worked.
bool write_text_atomic(const std::string& path, const std::string& text) {
    std::string error;
    return vantor::write_file_atomic(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error);
}

namespace {

// One value and a line feed, or the file removed for an empty value.
void write_one_line_file(const std::string& folder, const char* name, const char* value) {
    if (!name || !*name) return;
    std::string path;
    // An empty folder means the name is already a full path; launcher_save_rom_cfg calls it that
    // way.
    if (folder.empty()) {
        path = name;
    } else {
        path = folder;
        if (path.back() != '/' && path.back() != '\\') path += '/';
        path += name;
    }
    if (path.size() >= 1100) return;
    // Removing the file keeps an earlier choice from being read back after the value has been
    // cleared.
    if (!value || !*value) {
        ::unlink(path.c_str());
        return;
    }
    // read_cfg_at takes the first line alone, so a value with a line break would come back cut.
    // Lists of discs are written by launcher_save_selection_cfgs itself.
    if (std::strchr(value, '\n') || std::strchr(value, '\r')) return;  // one line only: refuse line breaks
    write_text_atomic(path, std::string(value) + "\n");
}

// Cuts the build output path at its last separator: "out/game/rom.bin" gives "out/game". A path
// without a separator, one whose sole separator is its first character, or a folder of 1024 bytes
// or more gives an empty text, which the caller skips.
std::string build_output_folder(const LauncherModel* m) {
    const char* p = m->build_output_path;
    const char* sep = nullptr;
    for (const char* q = p; *q; ++q) {
        if (*q == '/' || *q == '\\') sep = q;
    }
    if (!sep || sep == p || size_t(sep - p) >= 1024) return "";
    return std::string(p, size_t(sep - p));
}

// Puts a bare name into the folder, but leaves a name that already holds a separator or a drive
// prefix as it is: "rom.cfg" with "/opt/game" becomes "/opt/game/rom.cfg", while "cfg/rom.cfg"
// stays unchanged. The capacity counts the terminator. On 0 the output is untouched, so callers
// must check the result before using it.
int join_path(const char* folder, const char* name, char* out, size_t capacity) {
    if (!name || !*name) return 0;
    std::string r;
    bool has_sep = std::strchr(name, '/') || std::strchr(name, '\\');
    bool drive = std::strlen(name) > 2 && name[1] == ':';
    if (has_sep || drive || !folder || !*folder) r = name;
    else r = std::string(folder) + "/" + name;
    if (r.empty() || r.size() + 1 > capacity) return 0;
    std::memcpy(out, r.c_str(), r.size() + 1);
    return 1;
}

// Tests by really opening the file for reading, so a missing file and one without read permission
// both count as absent.
bool opens_binary(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Reads the first line of a selection file, strips the line ending and accepts it just when the
// file it names can be opened. The output is written on success alone, so a caller can try several
// files in turn with the same buffer.
int read_cfg_at(const char* path, char out[1024]) {
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char line[1024] = {};
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return 0;
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    // A remembered path whose file has since been moved or deleted counts as nothing remembered,
    // which lets the caller go on to its next candidate.
    if (!n || !opens_binary(line)) return 0;
    std::memcpy(out, line, n + 1);
    return 1;
}

// Returns what follows the last separator of either kind: "cfg/rom.cfg" gives "rom.cfg", and a
// name without a separator comes back whole.
std::string file_part(const char* p) {
    const char* base = p;
    for (const char* q = p; *q; ++q) {
        if (*q == '/' || *q == '\\') base = q + 1;
    }
    return base;
}

}  // namespace

// Resolves the folder of the running executable on the first call and serves the stored text
// afterwards, so "/opt/game/launcher" yields "/opt/game". If the link cannot be read the folder
// stays empty, and the callers here then skip it. The pointer belongs to the shared string and
// must not be used after launcher_set_program_folder_for_tests has replaced that string.
const char* launcher_program_folder() {
    std::lock_guard<std::mutex> lock(g_folder_lock);
    if (!g_program_folder_known) {
        char buf[PATH_MAX];
        // readlink adds no terminator, so one byte of the buffer is held back for the zero written
        // below.
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) {
            buf[n] = 0;
            char* slash = std::strrchr(buf, '/');
            if (slash) *slash = 0;
            g_program_folder = buf;
        }
        g_program_folder_known = true;
    }
    return g_program_folder.c_str();
}

void launcher_set_program_folder_for_tests(const char* folder) {
    std::lock_guard<std::mutex> lock(g_folder_lock);
    g_program_folder = folder ? folder : "";
    // Marking the folder as known stops a later launcher_program_folder call from replacing the
    // given value with the real one. A null argument therefore stands for a program without a
    // known folder.
    g_program_folder_known = true;
}

// Tries the name as given first, which for a relative name means the working folder, and then
// beside the program. A file in the working folder therefore wins over one of the same name in the
// program folder.
int launcher_read_cfg(const char* name, char out[1024]) {
    if (!name || !*name || std::strlen(name) >= 1024) return 0;
    if (read_cfg_at(name, out)) return 1;
    std::string folder = launcher_program_folder();
    if (folder.empty()) return 0;
    char joined[1024];
    if (!join_path(folder.c_str(), name, joined, sizeof joined)) return 0;
    return read_cfg_at(joined, out);
}

int launcher_disc_count(const LauncherModel* m) { return m ? m->disc_slot_count : 0; }
// Gives the number shown to the player, not the index. A host number below 1 counts as unset and
// the position is used: index 2 with number 0 gives 3. The result 0 means there is no such disc.
int launcher_disc_number(const LauncherModel* m, int i) {
    if (!m || i < 0 || i >= m->disc_slot_count || !m->host.discs) return 0;
    int n = m->host.discs[i].number;
    return n < 1 ? i + 1 : n;
}
// The model's own path for a slot goes before the host's default path. The result is an empty
// text, not null, when neither exists, so callers can read its first character straight away.
const char* launcher_disc_path(const LauncherModel* m, int i) {
    if (!m || i < 0 || i >= m->disc_slot_count) return "";
    if (m->disc_paths[i][0]) return m->disc_paths[i];
    if (m->host.discs && m->host.discs[i].default_path) return m->host.discs[i].default_path;
    return "";
}
// Opens the file anew on each call, so the answer follows discs that appear or vanish while the
// launcher runs.
int launcher_disc_present(const LauncherModel* m, int i) {
    const char* p = launcher_disc_path(m, i);
    return *p && opens_binary(p) ? 1 : 0;
}
// Returns -1 without disc slots and otherwise an index that is valid for them: a stored slot of 5
// with 2 discs gives 1.
int launcher_selected_disc(const LauncherModel* m) {
    if (!m || m->disc_slot_count <= 0) return -1;
    return m->disc_slot < 0 ? 0 : (m->disc_slot >= m->disc_slot_count ? m->disc_slot_count - 1 : m->disc_slot);
}
// Takes a non-const model because the fallback text is built inside it, in a buffer per disc. That
// keeps the returned pointer usable after the call and lets labels of different discs be held side
// by side.
const char* launcher_disc_label(LauncherModel* m, int i) {
    if (!m || i < 0 || i >= m->disc_slot_count) return "";
    const char* label = m->host.discs ? m->host.discs[i].label : nullptr;
    if (label && *label) return label;
    std::snprintf(m->disc_labels[i], sizeof m->disc_labels[i], "Disc %d", launcher_disc_number(m, i));
    return m->disc_labels[i];
}
// Works from the host's default path and ignores an entry in disc_paths, so the name can differ
// from the file that launcher_disc_path returns.
const char* launcher_disc_file_name(const LauncherModel* m, int i) {
    if (!m || i < 0 || i >= m->disc_slot_count || !m->host.discs || !m->host.discs[i].default_path) return "";
    const char* p = m->host.discs[i].default_path;
    const char* base = p;
    for (const char* q = p; *q; ++q) {
        if (*q == '/' || *q == '\\') base = q + 1;
    }
    return base;
}
int launcher_disc_present_count(const LauncherModel* m) {
    if (!m || !m->host.discs) return 0;
    int n = 0;
    for (int i = 0; i < m->disc_slot_count; ++i) n += launcher_disc_present(m, i);
    return n;
}

// The selection files go beside the program and beside a build output; the working folder is
// left alone (it may be any folder the player started the program from).
void launcher_save_selection_cfgs(LauncherModel* m) {
    if (!m) return;
    const char* rom = m->rom_path;
    // On a platform without a BIOS the value is empty, which makes write_one_line_file delete a
    // leftover bios.cfg below.
    const char* bios = launcher_platform_needs_bios(m) ? m->settings.bios_path : "";
    std::string disc;
    // With two or more slots the value is a list with one path per line in slot order. Two discs
    // give "a.cue", a line feed and "b.cue".
    if (m->disc_slot_count >= 2) {
        int present = 0;
        for (int i = 0; i < m->disc_slot_count; ++i) {
            if (i) disc += '\n';
            disc += launcher_disc_path(m, i);
            present += launcher_disc_present(m, i);
        }
        // The list is given up for the plain content path when it reaches 4160 bytes or when none
        // of its discs can be opened. A list with some discs present is kept whole, so line and
        // slot still match.
        if (disc.size() >= 4160 || present == 0) disc = rom;
    } else {
        disc = rom;
    }
    // A host that writes its own selection files gets no files from here, but the callbacks
    // further down still run.
    if (!m->host.host_writes_selection_files) {
        const char* rom_name = (m->host.rom_cfg_name && *m->host.rom_cfg_name) ? m->host.rom_cfg_name : "rom.cfg";
        std::string folders[2] = {launcher_program_folder(), build_output_folder(m)};
        // The program folder and the build output folder get the same set of files; either one may
        // be empty and is then passed over.
        for (const std::string& folder : folders) {
            if (folder.empty()) continue;
            write_one_line_file(folder, rom_name, rom);
            // A single path goes through write_one_line_file, which also handles the empty case.
            // For a list null is passed, which removes the old file, and the next line writes the
            // complete list. read_cfg_at later picks up the first line of it, the path of slot 0.
            write_one_line_file(folder, "disc.cfg", disc.find('\n') == std::string::npos ? disc.c_str() : nullptr);
            if (disc.find('\n') != std::string::npos) write_text_atomic(folder + "/disc.cfg", disc + "\n");
            write_one_line_file(folder, "bios.cfg", bios);
        }
    }
    // One callback runs at most. A host with several discs but no disc callback falls back to the
    // simple one, which hears of the content path and the BIOS but not of the disc list.
    if (m->disc_slot_count >= 2 && m->host.save_disc_selection) {
        const char* paths[8];
        int n = m->disc_slot_count > 8 ? 8 : m->disc_slot_count;
        for (int i = 0; i < n; ++i) paths[i] = launcher_disc_path(m, i);
        // The path array and the disc text live on this function's stack, so a host that wants to
        // keep them must copy them during the call.
        m->host.save_disc_selection(m->host.save_selection_context, paths, n, bios, disc.c_str());
    } else if (m->host.save_selection) {
        m->host.save_selection(m->host.save_selection_context, rom, bios);
    }
}

void launcher_save_rom_cfg(LauncherModel* m) {
    if (!m) return;
    // Content of build-tool hosts and disc platforms is not remembered here. Each early return in
    // this function leaves an existing file as it was.
    if (m->host.build_tools || m->disc_slot_count >= 2 || launcher_is_disc_platform(m)) return;
    if (!m->rom_path[0] || !opens_binary(m->rom_path)) return;
    // When the host gives an identity to check against, content is remembered just after it has
    // been loaded and verified. A wrong file therefore does not come back at the next start.
    if (launcher_has_rom_identity(m) && !(m->rom_loaded && m->rom_status == kRomVerified)) return;
    char full[PATH_MAX];
    // The absolute path is stored so that the entry still works when the program is later started
    // from another working folder. The length limit matches the 1024-byte line that read_cfg_at
    // can take in.
    if (!::realpath(m->rom_path, full) || std::strlen(full) >= 1024) return;
    const char* name = (m->host.rom_cfg_name && *m->host.rom_cfg_name) ? m->host.rom_cfg_name : "rom.cfg";
    std::string folder = launcher_program_folder();
    if (folder.empty()) return;
    char joined[1024];
    if (!join_path(folder.c_str(), name, joined, sizeof joined)) return;
    // The path is already joined, hence the empty folder.
    write_one_line_file("", joined, full);
}

// Replaces `target` with a copy of `source`, keeping the old target as "<target>.bak". The copy
// is written to a temporary file of its own (created exclusively, removed on every failure) and
// moved into place after an fsync. 1 on success.
int launcher_import_content(const char* source, const char* target) {
    if (!source || !target || !*source || !*target) return 0;
    // The temporary file sits beside the target because rename can replace a file in one step just
    // within one file system.
    std::string tmpl = std::string(target) + ".import.XXXXXX";
    std::string bak = std::string(target) + ".bak";
    // The longer suffix has 14 characters, so the target path may have up to 585.
    if (tmpl.size() >= 600 || bak.size() >= 600) return 0;
    int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    std::string tmp = tmpl;
    // mkstemp replaces the six X in place, so afterwards tmp holds the real name that the cleanup
    // has to remove.
    int out = ::mkstemp(tmp.data());
    if (out < 0) {
        ::close(in);
        return 0;
    }
    ::fchmod(out, S_IRUSR | S_IWUSR);
    // Shared cleanup for failures while the temporary file is still open. The argument is a
    // further descriptor to close, or -1 when there is none left; the result is the 0 that the
    // function returns.
    auto fail = [&](int keep_in) {
        if (keep_in >= 0) ::close(keep_in);
        ::close(out);
        ::unlink(tmp.c_str());
        return 0;
    };
    // Copies until end of file. Interrupted calls are repeated, and the inner loop carries on
    // after a short write, since write may accept fewer bytes than offered.
    auto copy_fd = [](int from, int to) {
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(from, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) return true;
            for (ssize_t off = 0; off < n;) {
                ssize_t w = ::write(to, buf + off, size_t(n - off));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                off += w;
            }
        }
    };
    if (!copy_fd(in, out)) return fail(in);
    ::close(in);
    // The data must reach the disk before the rename. Otherwise a crash could leave the target
    // name pointing at incomplete content.
    if (::fsync(out) != 0) return fail(-1);
    // The old target is copied, not moved, so it stays in place under its own name until the
    // rename replaces it. An import that fails before that point leaves it as it was.
    int old = ::open(target, O_RDONLY | O_CLOEXEC);
    if (old >= 0) {
        // An existing backup is overwritten, so one earlier state is kept and not a series of
        // them.
        int b = ::open(bak.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (b < 0) return fail(old);
        bool ok = copy_fd(old, b) && ::fsync(b) == 0;
        // close stands first in the expression so that it runs even when the copy has failed; its
        // own error also counts, as it can report a late write failure.
        ok = (::close(b) == 0) && ok;
        ::close(old);
        if (!ok) return fail(-1);
    } else if (errno != ENOENT) {
        // A missing target is a normal first import and needs no backup. Any other reason for not
        // opening it ends the import, since the old content could not be kept.
        return fail(-1);
    }
    // From here on the descriptor must not be closed again, so the failure path removes the file
    // directly instead of using the helper above.
    if (::close(out) != 0) {
        ::unlink(tmp.c_str());
        return 0;
    }
    if (::rename(tmp.c_str(), target) != 0) {
        ::unlink(tmp.c_str());
        return 0;
    }
    // Finds the folder whose entry the rename changed: "/roms/a.bin" gives "/roms", "/a.bin" gives
    // "/", and "a.bin" gives ".".
    std::string dir = target;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    // Syncing the folder makes the rename itself last through a crash. The new content is already
    // in place by now, so a failure here does not change the result.
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return 1;
}

// ---- Init and commit -------------------------------------------------------------------------
namespace {

// Calls one text callback of the netplay table, chosen by member pointer. A missing table or entry
// gives null, which launcher_copy_text turns into an empty text.
const char* netplay_text(const CorvaneLauncherCNetplayOps* ops, const char* (*CorvaneLauncherCNetplayOps::*entry)(void*)) {
    if (!ops || !(ops->*entry)) return nullptr;
    return (ops->*entry)(ops->ctx);
}

// Brings the caller's settings into the ranges that the rest of the model expects. It reads the
// view count, patch support, fast-forward limits and disc slots from the model, so
// copy_host_descriptor must have run before.
void sanitise_settings(LauncherModel* m) {
    LauncherOptions& s = m->settings;
    const CorvaneLauncherCHost& h = m->host;
    if (h.netplay_view_names && (s.netplay_view < 0 || s.netplay_view >= m->netplay_view_count)) s.netplay_view = 0;
    if (!h.netplay_view_names) s.netplay_view = 0;
    // An unlisted depth goes to one of the ends, not to the nearest entry: 20 becomes 50, and 120
    // becomes 200.
    if (!in_list(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = s.rewind_depth < 50 ? 50 : 200;
    if (!in_list(s.rewind_interval, {1, 4, 8, 12, 15})) {
        // Picks the largest listed interval that does not exceed the value: 10 becomes 8, 100
        // becomes 15, and 0 or less becomes 1.
        int best = 1;
        for (int v : {1, 4, 8, 12, 15}) {
            if (s.rewind_interval >= v) best = v;
        }
        s.rewind_interval = best;
    }
    if (m->rom_patch_supported) {
        // The settings were copied as raw bytes from the caller, so the text is closed before it
        // is used. Patching without a path is switched off.
        s.rom_patch_path[511] = 0;
        s.rom_patch_enabled = (s.rom_patch_enabled && s.rom_patch_path[0]) ? 1 : 0;
    } else {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = 0;
    }
    // The results of an earlier patch run are not taken over from the caller; they start empty
    // each time.
    s.patch_source_rom_path[0] = 0;
    s.patched_rom_sha1[0] = 0;
    s.patched_rom_crc32[0] = 0;
    if (s.fast_forward_multiplier < 1) s.fast_forward_multiplier = m->fast_forward_min;
    // With limits 2 and 8, a value of 0 gives 2 and 12 gives 8. copy_host_descriptor has made sure
    // that the lower limit is not above the upper one.
    s.fast_forward_multiplier = clamp(s.fast_forward_multiplier, m->fast_forward_min, m->fast_forward_max);
    s.linear_filtering = s.linear_filtering ? 1 : 0;
    // The two filters exclude each other, and linear filtering wins when both are set.
    if (h.sharp_filter_available && s.linear_filtering) s.sharp_filter = 0;
    if (h.frame_blend_available) s.frame_blend = s.frame_blend ? 1 : 0;
    if (h.run_ahead_available) s.run_ahead = clamp(s.run_ahead, 0, 4);
    // disc_number in the settings counts from 1 and disc_slot from 0. Number 2 of 3 gives slot 1,
    // number 0 gives slot 0, and a model without discs gets -1, as launcher_selected_disc also
    // reports.
    if (m->disc_slot_count <= 0) m->disc_slot = -1;
    else m->disc_slot = clamp(s.disc_number - 1, 0, m->disc_slot_count - 1);
}

// Most checks here depend on the host offering the feature; without it the stored value is left
// alone, so it survives the trip back to the caller.
void sanitise_display(LauncherModel* m) {
    LauncherOptions& s = m->settings;
    const CorvaneLauncherCHost& h = m->host;
    if (h.aspect_presets && h.aspect_preset_count > 0) {
        if (s.display_aspect < 0 || s.display_aspect >= h.aspect_preset_count) s.display_aspect = 0;
    } else if (h.aspect_mask) {
        // Bit v of the mask allows aspect v, and 0 is accepted whatever the mask says. A value
        // above 2 is first taken as 2. With mask 2, a stored 5 becomes 2, which is not allowed,
        // and ends as 1; with mask 4, a stored 1 ends as 0.
        if (s.display_aspect <= 0) s.display_aspect = 0;
        else {
            int v = s.display_aspect > 2 ? 2 : s.display_aspect;
            if (h.aspect_mask & (1 << v)) s.display_aspect = v;
            else s.display_aspect = ((h.aspect_mask & 2) && v != 1) ? 1 : 0;
        }
    }
    if (h.screen_layouts && h.screen_layout_count > 0 &&
        (s.screen_layout_index < 0 || s.screen_layout_index >= h.screen_layout_count))
        s.screen_layout_index = 0;
    if (h.languages && h.language_count > 0 && (s.language_index < 0 || s.language_index >= h.language_count))
        s.language_index = 0;
    if (h.window_size_available && !in_list(s.window_width, {960, 1280, 1600, 1920})) s.window_width = 960;
    if (h.internal_resolution_available) {
        s.supersampling = clamp(s.supersampling, 1, 4);
        if (h.internal_resolution_values && h.internal_resolution_count > 0) {
            bool ok = false;
            for (int i = 0; i < h.internal_resolution_count; ++i) ok = ok || h.internal_resolution_values[i] == s.internal_resolution;
            // A value missing from the host's list is replaced by the first entry, so the order of
            // that list decides the fallback.
            if (!ok) s.internal_resolution = h.internal_resolution_values[0];
        }
    }
    if (h.screen_model_available) {
        // A profile without its own screen models leaves four to choose from.
        int count = m->platform_profile && m->platform_profile->screen_models ? m->platform_profile->screen_model_count : 4;
        if (s.screen_model < 0 || s.screen_model >= count) s.screen_model = 0;
    }
    if (h.texture_filter_available) {
        // The setting holds one of the listed values, not a position in the list. Without the
        // lists it is a plain 0 or 1.
        if (h.texture_filter_names && h.texture_filter_values && h.texture_filter_count > 0) {
            bool ok = false;
            for (int i = 0; i < h.texture_filter_count; ++i) ok = ok || h.texture_filter_values[i] == s.texture_filter;
            if (!ok) s.texture_filter = h.texture_filter_values[0];
        } else {
            s.texture_filter = s.texture_filter == 1 ? 1 : 0;
        }
    }
    if (h.fmv_filter_available && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    if (h.renderer_choice_available && h.renderer_ids && h.renderer_count > 0) {
        int found = -1;
        for (int i = 0; i < h.renderer_count; ++i) {
            // The id decides, and renderer_index is derived from it below, so an index stored by
            // the caller has no effect. The comparison is bounded because the stored id may fill
            // its array without a terminator. Null ids are skipped, and of two equal ids the later
            // one is taken.
            if (h.renderer_ids[i] && std::strncmp(h.renderer_ids[i], s.renderer, sizeof s.renderer) == 0) found = i;
        }
        if (found < 0) {
            found = 0;
            launcher_copy_text(s.renderer, sizeof s.renderer, h.renderer_ids[0]);
        }
        s.renderer_index = found;
    }
    if (h.frame_interpolation_available && !in_list(s.presentation_target, {0, 90, 120, 144, 165, 240}))
        s.presentation_target = 0;
    // Mode 4 needs variable refresh rate; a stored 4 without it falls back to 1.
    if (h.vsync_available && (s.vsync < 1 || s.vsync > (h.vrr_available ? 4 : 3))) s.vsync = 1;
    if (h.coarse_deadzone) {
        // Limits the value to 50 and rounds it down to a step of 5, so 37 becomes 35. Both entries
        // then share the result, taken from the first one.
        int d = clamp(s.deadzone[0], 0, 50);
        d -= d % 5;
        s.deadzone[0] = s.deadzone[1] = d;
    }
    if (h.keyboard_mouse_available) {
        // A sensitivity of zero or less marks settings that were never filled in, so the whole
        // mouse group gets its defaults together. A positive value is merely limited to 0.01 to
        // 0.5, and the other mouse settings stay.
        if (s.mouse_sensitivity <= 0) {
            s.player_source[0] = 1;
            s.keyboard_mouse = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_buttons[0] = 0, s.mouse_buttons[1] = 2, s.mouse_buttons[2] = -1;
        }
        if (s.mouse_sensitivity < 0.01f) s.mouse_sensitivity = 0.01f;
        if (s.mouse_sensitivity > 0.5f) s.mouse_sensitivity = 0.5f;
    }
    if (h.gyro_available) {
        // Zero or less means unset and gives 1.0, whereas a small positive value is raised to the
        // lower limit: 0.1 becomes 0.25.
        if (s.gyro_sensitivity <= 0) s.gyro_sensitivity = 1.0f;
        if (s.gyro_sensitivity < 0.25f) s.gyro_sensitivity = 0.25f;
        if (s.gyro_sensitivity > 4.0f) s.gyro_sensitivity = 4.0f;
    }
    // Here 0 means unset and gives 8; other values are limited, so 20 becomes 16 and -3 becomes 1.
    if (m->platform_profile && m->platform_profile->widescreen_cells)
        s.cell_count = s.cell_count == 0 ? 8 : clamp(s.cell_count, 1, 16);
}

// The host asked for the lobby browser at start: enter it (the online-screen callback hears of it
// once) and, when the service says it is ready, take over its join text, availability and size.
void open_lobby_at_start(LauncherModel* m) {
    const CorvaneLauncherCHost& h = m->host;
    // Used without a null check, because the caller enters here just when netplay_available is
    // set, which copy_host_descriptor ties to a non-null table.
    const CorvaneLauncherCNetplayOps* ops = h.netplay_ops;
    if (!m->netplay_screen_active) {
        m->netplay_screen_active = 1;
        // The host descriptor holds this callback under another type, so the host's function must
        // really take two ints.
        if (auto callback = reinterpret_cast<void (*)(int, int)>(h.netplay_screen_callback)) callback(1, 3);
    }
    m->lobby_browser_flag = 1;
    m->screen = 3;
    // When the service is not ready the lobby screen stays open with the values from
    // set_lobby_defaults.
    if (!ops->lobby_ready || !ops->lobby_ready(ops->ctx)) return;
    launcher_copy_text(m->lobby_pending_text, sizeof m->lobby_pending_text, h.netplay_join_text);
    m->lobby_pending = m->lobby_pending_text[0] ? 1 : 0;
    if (ops->lobby_availability) m->lobby_available = ops->lobby_availability(ops->ctx) ? 1 : 0;
    if (ops->lobby_size) {
        int size = ops->lobby_size(ops->ctx);
        // A size below 2 is no usable lobby and gives 6, the same default as in
        // set_lobby_defaults.
        m->lobby_size = size < 2 ? 6 : size;
    }
}

// Whether the build tools are in place, which versions are installed and offered, and where the
// setup wizard starts.
void probe_toolchain_at_start(LauncherModel* m) {
    const CorvaneLauncherCHost& h = m->host;
    m->toolchain_installed_version[0] = 0;
    m->toolchain_available_version[0] = 0;
    m->toolchain_update_available = 0;
    // Without a toolchain step there is nothing to install, so the toolchain counts as ready and
    // no host function is asked.
    if (!h.toolchain_step) {
        m->toolchain_ready = 1;
    } else {
        // The host's functions are called through these types, so their signatures must match them
        // exactly.
        typedef int (*ProbeFn)(LauncherModel*, int32_t);
        typedef int (*VersionsFn)(char*, int32_t, char*, int32_t);
        typedef const char* (*StatusFn)();
        m->toolchain_ready = (h.probe_toolchain && reinterpret_cast<ProbeFn>(h.probe_toolchain)(m, 0)) ? 1 : 0;
        // Versions are asked for just after a successful probe; otherwise the host may supply a
        // status text that says what is going on.
        if (m->toolchain_ready) {
            if (h.toolchain_versions) {
                char installed[64] = {}, available[64] = {};
                int update = reinterpret_cast<VersionsFn>(h.toolchain_versions)(installed, 64, available, 64);
                installed[63] = available[63] = 0;  // the host may fill a text to the brim
                launcher_copy_text(m->toolchain_installed_version, 64, installed);
                launcher_copy_text(m->toolchain_available_version, 64, available);
                m->toolchain_update_available = update ? 1 : 0;
            }
        } else if (h.startup_status) {
            launcher_copy_text(m->job_status, 256, reinterpret_cast<StatusFn>(h.startup_status)());
        }
    }
    // start_screen_state must have decided on the wizard before this point. Page 0 is for a
    // toolchain that is not ready or has an update to offer, page 1 for one that can be used as it
    // is, including when the player keeps the current version.
    if (!m->setup_wizard_open) return;
    if (!m->toolchain_ready) m->setup_wizard_page = 0;
    else if (!m->toolchain_update_available) m->setup_wizard_page = 1;
    else m->setup_wizard_page = m->toolchain_keep_current ? 1 : 0;
}

}  // namespace

namespace {

// The descriptor as the model keeps it: build-tool parts only with build tools, list counts
// only with their lists, texts with their defaults, counts clamped.
void copy_host_descriptor(LauncherModel* m, const CorvaneLauncherCHost* host) {
    // The descriptor is copied by value, but its pointers still lead to the host's own lists and
    // texts, which must outlive the model. Without a host the zeroed descriptor stays, and the
    // defaults below apply.
    if (host) {
        m->host = *host;
        m->has_host = true;
    }
    CorvaneLauncherCHost& h = m->host;
    if (!h.build_tools) {
        h.prepare_disc = nullptr, h.build_tool_name = nullptr, h.build_tool_extra = nullptr, h.build_flag = 0;
        h.build_tool_text = nullptr, h.disc_prepare_status = nullptr, h.disc_ready_text = nullptr;
        h.prepare_disc_progress = nullptr, h.rebuild = nullptr, h.build_after_disc_prepare = 0;
        h.restart_after_build = 0, h.build_status = nullptr, h.build_done_text = nullptr;
        h.toolchain_versions = nullptr;
    }
    // A count without its list is set to 0, so loops over the count cannot run into the null list.
    if (!h.known_dumps) h.known_dump_count = 0;
    if (!h.file_patterns) h.file_pattern_count = 0;
    if (!h.bios_patterns) h.bios_pattern_count = 0;
    if (!h.discs) h.disc_count = 0;
    if (!h.rom_sha1) h.rom_sha1_count = 0;
    if (!h.rom_sha256) h.rom_sha256_count = 0;
    launcher_copy_text(m->title, sizeof m->title, (h.title && *h.title) ? h.title : "Unknown Game");
    launcher_copy_text(m->region, sizeof m->region, h.region ? h.region : "");
    launcher_copy_text(m->file_noun, sizeof m->file_noun, (h.file_noun && *h.file_noun) ? h.file_noun : "ROM");
    // 0 means unset and gives 2 players; other values are limited to 1 to 8.
    m->player_count = h.player_count == 0 ? 2 : clamp(h.player_count, 1, 8);
    if (!host) m->player_count = 2;
    m->shortcut_count = clamp(h.shortcut_count, 0, 16);
    m->netplay_view_count = clamp(h.netplay_view_count, 0, 16);
    m->known_dump_count = h.known_dump_count < 0 ? 0 : h.known_dump_count;
    // A lower limit below 1 becomes 2, and the upper one is raised to at least the lower: 0 and 0
    // give 2 and 2. sanitise_settings relies on this order.
    m->fast_forward_min = h.fast_forward_min < 1 ? 2 : h.fast_forward_min;
    m->fast_forward_max = h.fast_forward_max < m->fast_forward_min ? m->fast_forward_min : h.fast_forward_max;
    m->fast_forward_divisor = (h.fast_forward_divisor >= 1 && h.fast_forward_divisor <= 1000) ? h.fast_forward_divisor : 1;
    // A value of 1 guarantees that netplay_ops is not null; fit_player_counts and
    // open_lobby_at_start call through it on that strength.
    m->netplay_available = (h.netplay_enabled && h.netplay_ops) ? 1 : 0;
    m->mod_provider = h.mod_provider;
    m->rom_patch_supported = h.rom_patch_supported ? 1 : 0;
    launcher_copy_text(m->rom_patch_cache_folder, 512, h.rom_patch_cache_folder);
    launcher_copy_text(m->rom_patch_expected_sha1, 41, h.rom_patch_expected_sha1);
    // Counting stops at the first disc without a path, so slot numbers match the indexes of the
    // host's list without gaps. Three discs of which the second has no path give one slot. The
    // limit is 8.
    int slots = 0;
    for (int i = 0; i < h.disc_count && i < 8; ++i) {
        if (!h.discs[i].default_path || !*h.discs[i].default_path) break;
        ++slots;
    }
    m->disc_slot_count = slots;
}

// The caller's settings, repaired, with the shortcut defaults of the host.
void take_settings(LauncherModel* m, const LauncherOptions* options, const CorvaneLauncherCHost* host) {
    CorvaneLauncherCHost& h = m->host;
    // Without options the settings stay zeroed, and the checks that follow turn them into usable
    // defaults.
    if (options) std::memcpy(&m->settings, options, sizeof m->settings);
    m->platform_profile = launcher_choose_platform_profile(host);
    sanitise_settings(m);
    // Both lists are needed, and each is copied at the full size of the model's array, whatever
    // shortcut_count says, so the host must supply arrays of that length.
    if (h.default_shortcut_keys && h.default_shortcut_pads) {
        std::memcpy(m->default_shortcut_keys, h.default_shortcut_keys, sizeof m->default_shortcut_keys);
        std::memcpy(m->default_shortcut_pads, h.default_shortcut_pads, sizeof m->default_shortcut_pads);
        for (int i = 0; i < m->shortcut_count; ++i) {
            // Code 0 counts as unset and takes the host's default; a binding set by the player is
            // kept.
            if (m->settings.shortcut_keys[i] == 0) m->settings.shortcut_keys[i] = m->default_shortcut_keys[i];
            if (m->settings.shortcut_pads[i] == 0) m->settings.shortcut_pads[i] = m->default_shortcut_pads[i];
        }
    } else {
        // Without host defaults the player's current shortcuts serve as the defaults.
        std::memcpy(m->default_shortcut_keys, m->settings.shortcut_keys, sizeof m->default_shortcut_keys);
        std::memcpy(m->default_shortcut_pads, m->settings.shortcut_pads, sizeof m->default_shortcut_pads);
    }
}

// The lobby's starting texts and limits.
void set_lobby_defaults(LauncherModel* m) {
    CorvaneLauncherCHost& h = m->host;
    std::memset(&m->settings.match, 0, sizeof m->settings.match);
    if (!m->settings.player_name[0]) {
        // The name saved by the netplay service is asked for just when the settings carry none, so
        // a name from the caller wins.
        if (const char* n = netplay_text(h.netplay_ops, &CorvaneLauncherCNetplayOps::saved_player_name)) launcher_copy_text(m->settings.player_name, 64, n);
    }
    launcher_copy_text(m->lobby_player_name, 64, m->settings.player_name);
    launcher_copy_text(m->lobby_server, 256, netplay_text(h.netplay_ops, &CorvaneLauncherCNetplayOps::lobby_server));
    // A player named Ann gets "Ann's Lobby"; without a player name the lobby name stays empty.
    if (m->lobby_player_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->lobby_player_name);
    launcher_copy_text(m->lobby_port, 16, "7777");
    launcher_copy_text(m->lobby_public_address, 64, "Detecting...");
    launcher_copy_text(m->direct_address, 64, "127.0.0.1");
    launcher_copy_text(m->direct_port, 16, "7777");
    m->selected_lobby = -1;
    m->lobby_size = 6;
    m->lobby_limit = 10;
    // A first assumption: fit_player_counts and open_lobby_at_start may replace it later with the
    // service's answer, so they have to run after this function.
    m->lobby_available = 1;
}

// The host's defaults snapshot, and the view and memory-card switches it allows.
void take_defaults_snapshot(LauncherModel* m) {
    CorvaneLauncherCHost& h = m->host;
    if (h.default_settings) {
        std::memcpy(&m->defaults, h.default_settings, sizeof m->defaults);
        m->defaults_valid = 1;
    }
    m->settings.adaptive_view = h.resizable_view_available ? (m->settings.adaptive_view ? 1 : 0) : 0;
    // Only a negative value switches a card off. Zero counts as on, so settings that were never
    // filled in start with the cards enabled.
    for (int& e : m->settings.memory_card_enabled) e = e < 0 ? 0 : 1;
}

// Local and netplay player counts within the profile's and the netplay service's limits.
void fit_player_counts(LauncherModel* m) {
    CorvaneLauncherCHost& h = m->host;
    int max_players = m->platform_profile ? m->platform_profile->players_max : 8;
    if (m->player_count > max_players) m->player_count = max_players;
    if (m->player_count <= 0) m->player_count = 1;
    // Netplay needs at least two players, so a single-player count is raised to 2 here while the
    // local count stays 1.
    int np = m->player_count == 1 ? 2 : m->player_count;
    if (m->netplay_available && h.netplay_ops->player_count) {
        int a = h.netplay_ops->player_count(h.netplay_ops->ctx, 0, m->player_count);
        // An answer below 2 is ignored and the local count stands; one above 8 is cut to 8 below.
        if (a >= 2) np = a;
    }
    m->netplay_player_count = np > 8 ? 8 : np;
    if (h.netplay_ops && h.netplay_ops->player_count_notice) {
        int a = h.netplay_ops->player_count_notice(h.netplay_ops->ctx, m->netplay_player_count);
        // A negative answer means no statement and leaves the availability as it was.
        if (a >= 0) m->lobby_available = a != 0;
    }
}

// Each player's controller type: the host's fixed mode, one the profile offers, or the source's.
void fit_controller_types(LauncherModel* m) {
    CorvaneLauncherCHost& h = m->host;
    if (h.controller_type_enabled) {
        const LauncherPlatformProfile* p = m->platform_profile;
        // All eight entries are fitted, not just those of the current players.
        for (int i = 0; i < 8; ++i) {
            int32_t& t = m->settings.controller_type[i];
            if (!h.controller_type_selectable) {
                t = clamp(h.controller_mode, 0, 2);
            } else if (p && p->controller_types && p->controller_type_count > 0) {
                bool ok = false;
                for (int k = 0; k < p->controller_type_count; ++k) ok = ok || p->controller_types[k].id == t;
                // A type that the profile does not offer is replaced by the profile's first one.
                if (!ok) t = p->controller_types[0].id;
            } else if (m->settings.player_source[i] == 1) {
                t = 2;
            } else if (t == 0) {
                t = 1;
            }
        }
    }
}

// Transfer paks, the display choices and the renderer selection.
void fit_display_and_paks(LauncherModel* m) {
    for (int p = 0; p < launcher_controller_pak_count(m); ++p) launcher_probe_transfer_pak(m, p);
    // Must come before the renderer selection is synced, since it puts a renderer from the host's
    // list in place of an unknown one.
    sanitise_display(m);
    launcher_sync_renderer_selection(m);
}

// The content shown first: the locked path, the caller's path when it opens, else the
// remembered one; then the password and the memory cards that go with it.
void select_start_content(LauncherModel* m, const char* content_path) {
    CorvaneLauncherCHost& h = m->host;
    const char* chosen = content_path ? content_path : "";
    char remembered[1024] = {};
    // A locked host's path is taken even if it cannot be opened. Otherwise a path that does not
    // open makes way for a remembered one, and if none is found it is still handed on as given.
    if (!h.content_locked && !(content_path && *content_path && opens_binary(content_path))) {
        const char* name = (h.rom_cfg_name && *h.rom_cfg_name) ? h.rom_cfg_name : "rom.cfg";
        std::string part = file_part(name);
        // Tries the host's own file name, then rom.cfg, then disc.cfg, and stops at the first that
        // names a file which opens. The comparison with the bare file name skips a fallback that
        // would repeat the first try.
        if (launcher_read_cfg(name, remembered) || (part != "rom.cfg" && launcher_read_cfg("rom.cfg", remembered)) ||
            (part != "disc.cfg" && launcher_read_cfg("disc.cfg", remembered)))
            chosen = remembered;
    }
    // A locked host hands over its content as it is: the lock only keeps later picks from
    // replacing it, so the first identification runs with the lock lifted.
    const int32_t locked = h.content_locked;
    h.content_locked = 0;
    launcher_identify_rom(m, chosen);
    // The lock must be back before anything else runs, or later picks could replace the locked
    // content.
    h.content_locked = locked;
    launcher_password_load(m);
    for (int slot = 0; slot < 2; ++slot) {
        char card[512];
        // A local copy is passed on, so the function does not receive a pointer into the very
        // settings it is given through the model.
        launcher_copy_text(card, sizeof card, m->settings.memory_card_path[slot]);
        if (card[0] && m->host.memory_card_check) launcher_set_memory_card_path(m, slot, card);
    }
}

// The first screen, the BIOS verdict, the lobby a host opens at start, the setup wizard and the
// toolchain probe.
void start_screen_state(LauncherModel* m) {
    CorvaneLauncherCHost& h = m->host;
    m->screen = 0;
    m->action = 0;
    m->controller_player = 0;
    m->job_spinner = 0;
    m->job_progress = -1;
    m->build_output_ready = 0;
    m->build_output_path[0] = 0;
    // Without a toolchain step the other toolchain callbacks are dropped too, so a check of any
    // one of them gives the same picture.
    if (!h.toolchain_step) h.probe_toolchain = nullptr, h.ensure_toolchain = nullptr, h.toolchain_versions = nullptr;
    // Has to come before the wizard decision, which reads the BIOS verdict. That decision likewise
    // needs the content state left by select_start_content.
    launcher_check_bios(m);
    if (h.netplay_open_lobby && m->netplay_available) open_lobby_at_start(m);
    if (h.build_tools) {
        // The wizard opens when the content is missing or has no size, when a needed BIOS is
        // neither usable nor waiting to be prepared, or when the host asks for it.
        m->setup_wizard_open = (!m->rom_loaded || std::strcmp(m->rom_size_text, "--") == 0 ||
                                (launcher_platform_needs_bios(m) && !m->bios_usable && !m->bios_needs_prepare) ||
                                h.setup_wizard_flag)
                                   ? 1
                                   : 0;
    }
    // Runs last because it picks the wizard page and needs to know whether the wizard is open.
    probe_toolchain_at_start(m);
}

// The binding texts before the binding files are read.
void fill_default_binding_texts(LauncherModel* m) {
    static const char* const kDefaultKeys[12] = {"Up", "Down", "Left", "Right", "X", "Z",
                                                 "S",  "A",    "D",    "C",     "Enter", "RShift"};
    // The rows in use follow the profile's button count up to 24, or 12 without a profile. The
    // loops below fill all 24 rows regardless, so no row is left without text.
    m->binding_rows = m->platform_profile ? (m->platform_profile->button_count > 24 ? 24 : m->platform_profile->button_count) : 12;
    for (int r = 0; r < 24; ++r) {
        for (int p = 0; p < 2; ++p) {
            for (int k = 0; k < 4; ++k) {
                const char* text = "(unbound)";
                // Just the first column of the first player gets a key name, and just in the first
                // 12 rows. Row 4 of that player reads "X", "", "(unbound)", "", and the second
                // player's row has "(unbound)" in place of "X".
                if (r < 12 && p == 0 && k == 0) text = kDefaultKeys[r];
                if (k == 1 || k == 3) text = "";
                launcher_copy_text(m->bind_text[p][r][k], 32, text);
            }
        }
    }
    std::memset(m->hotkey_text, 0, sizeof m->hotkey_text);
}

}  // namespace

// Builds the whole model in a fixed order, as each step uses what earlier ones left: the
// descriptor gives the limits for the settings, the profile chosen with the settings bounds
// players and controllers, and the identified content decides on the setup wizard. Moving a step
// can make it read values that are still zero. Options, host and content path may each be null.
void launcher_model_init(LauncherModel* m, const LauncherOptions* options, const CorvaneLauncherCHost* host,
                         const char* content_path) {
    if (!m) return;
    // Many defaults rest on this wipe, such as the empty texts and the settings of a caller
    // without options. It also means the model must consist of plain data, as members with
    // constructors would be destroyed by it.
    std::memset(m, 0, sizeof *m);
    copy_host_descriptor(m, host);
    take_settings(m, options, host);
    set_lobby_defaults(m);
    take_defaults_snapshot(m);
    fit_player_counts(m);
    fit_controller_types(m);
    fit_display_and_paks(m);
    select_start_content(m, content_path);
    start_screen_state(m);
    fill_default_binding_texts(m);
}

// Hands the repaired settings back, not the bytes that the caller first passed in. The content is
// remembered even when options is null, provided that the conditions in launcher_save_rom_cfg are
// met.
void launcher_model_commit(LauncherModel* m, LauncherOptions* options) {
    if (!m) return;
    if (options) std::memcpy(options, &m->settings, sizeof *options);
    launcher_save_rom_cfg(m);
}

}  // namespace vantor::launcher
