// The launcher entry: the picker self-test, the netplay hand-off, or the window with the model
// and the frame loop, and the settings committed back to the caller.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/launcher_shell.h"

namespace vantor::launcher {
namespace {

// Zero lets hux_run_window go on; a non-zero result ends the run with 2 before the netplay
// hand-off or any window.
int default_self_test() { return 0; }
void default_set_icon(LauncherPlatform*, const char*) {}
void default_close(LauncherPlatform*) {}
void default_load_bindings(LauncherModel* m, const char* config_path, const char* keybinds_path) {
    controls_load_bindings(m, config_path, keybinds_path);
}
void default_boot_mark(const char*) {}

const LauncherShellHooks kBuiltIn = {default_self_test, launcher_platform_open, default_set_icon, default_close,
                                     default_load_bindings, hux_backend_run, load_default_settings_store,
                                     save_default_settings_store, default_boot_mark};
// Held by both setters while they change kDefaults and g_hooks, and by hux_run_window while it
// copies g_hooks.
std::mutex g_hooks_lock;
// Despite its k prefix this is mutable: it is the base that launcher_set_shell_hooks starts from,
// while kBuiltIn stays as the fixed fallback.
LauncherShellHooks kDefaults = kBuiltIn;
LauncherShellHooks g_hooks = kBuiltIn;

// Overlays only the non-null members, so a partly filled record keeps the functions already in
// place and no hook ever becomes null. hux_run_window relies on this, as it calls the hooks
// without checking them.
void fill_hooks(LauncherShellHooks* into, const LauncherShellHooks* hooks) {
    if (!hooks) return;
    if (hooks->picker_self_test) into->picker_self_test = hooks->picker_self_test;
    if (hooks->open_window) into->open_window = hooks->open_window;
    if (hooks->set_icon) into->set_icon = hooks->set_icon;
    if (hooks->close_window) into->close_window = hooks->close_window;
    if (hooks->load_bindings) into->load_bindings = hooks->load_bindings;
    if (hooks->backend_run) into->backend_run = hooks->backend_run;
    if (hooks->load_default_settings) into->load_default_settings = hooks->load_default_settings;
    if (hooks->save_default_settings) into->save_default_settings = hooks->save_default_settings;
    if (hooks->boot_mark) into->boot_mark = hooks->boot_mark;
}

char g_extra_result[512];
int g_quit_on_close = 1;

}  // namespace

// Zero means no window was opened, so with this built-in hux_run_window returns 2 before it builds
// a model.
int launcher_platform_open(LauncherPlatform*, const char*, int, int) { return 0; }
int hux_backend_run(LauncherPlatform*, LauncherModel* model, const LauncherTheme*) {
    return model ? 2 : 2;
}

// Starts again from the defaults on each call, so hooks from an earlier call do not accumulate,
// and null simply restores the defaults.
void launcher_set_shell_hooks(const LauncherShellHooks* hooks) {
    std::lock_guard<std::mutex> lock(g_hooks_lock);
    g_hooks = kDefaults;
    fill_hooks(&g_hooks, hooks);
}
// Null resets the defaults to the built-ins; otherwise the record is layered over the current
// defaults. Either way g_hooks is replaced, which drops whatever launcher_set_shell_hooks had
// installed.
void launcher_set_default_shell_hooks(const LauncherShellHooks* hooks) {
    std::lock_guard<std::mutex> lock(g_hooks_lock);
    if (!hooks) kDefaults = kBuiltIn;
    fill_hooks(&kDefaults, hooks);
    g_hooks = kDefaults;
}
const LauncherShellHooks& launcher_shell_hooks() { return g_hooks; }

// Returns 0 and leaves the buffer untouched when there is no text. The text is set only by a run
// that returns 3 with a build output path, and the next hux_run_window clears it. The capacity is
// clamped because launcher_copy_text takes an int.
int launcher_extra_result_text(char* buffer, size_t capacity) {
    if (!buffer || capacity == 0 || !g_extra_result[0]) return 0;
    launcher_copy_text(buffer, int(capacity > 0x7fffffff ? 0x7fffffff : capacity), g_extra_result);
    return 1;
}
void launcher_keep_sdl_after_close(int keep) { g_quit_on_close = keep ? 0 : 1; }
int launcher_quit_on_close() { return g_quit_on_close; }

// Puts the size file beside the host's config file: "cfg/game.ini" gives
// "cfg/launcher-window.ini", and a bare "game.ini" gives a name relative to the working directory.
// An empty result means the size is neither read nor saved.
std::string launcher_window_size_path(const CorvaneLauncherCHost* host) {
    if (!host || !host->config_path || !*host->config_path) return "";
    const char* cfg = host->config_path;
    const char* sep = nullptr;
    for (const char* p = cfg; *p; ++p) {
        if (*p == '/' || *p == '\\') sep = p;
    }
    std::string folder = sep ? std::string(cfg, size_t(sep - cfg + 1)) : std::string();
    std::string path = folder + "launcher-window.ini";
    if (path.size() + 1 > 1024) return "";
    return path;
}

// Returns 0 for anything unusable. Trailing blanks are allowed because fgets keeps the newline:
// "1280\n" gives 1280, while "1280px", "199" and an empty value give 0.
int parse_window_dimension(const char* text) {
    if (!text) return 0;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || errno != 0) return 0;
    for (const char* p = end; *p; ++p) {
        if (*p != '\t' && *p != '\n' && *p != '\r' && *p != ' ') return 0;
    }
    if (v < 200 || v > 16384) return 0;
    return int(v);
}

void launcher_read_window_size(const std::string& path, int* width, int* height) {
    *width = 1100;
    *height = 880;
    if (path.empty()) return;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    int w = 0, h = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "logical_width=", 14) == 0) w = parse_window_dimension(line + 14);
        else if (std::strncmp(line, "logical_height=", 15) == 0) h = parse_window_dimension(line + 15);
    }
    std::fclose(f);
    // Both values must be valid, or the default pair stays; a file with only a width never gives a
    // mixed size. If a key is repeated, its last line counts, even when that one is invalid.
    if (w && h) {
        *width = w;
        *height = h;
    }
}

std::string launcher_handoff_status_text(bool ok, const char* why) {
    if (ok) return "{\"ok\":true}\n";
    std::string s = "{\"ok\":false,\"why\":\"";
    // The text is UTF-8 in a JSON string: quotes and backslashes escaped, control bytes become
    // spaces, and a byte that does not start a valid UTF-8 sequence becomes U+FFFD.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(why ? why : "");
    while (*p) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
            ++p;
        } else if (c < 0x20) {
            s += ' ';
            ++p;
        } else if (c < 0x80) {
            s += char(c);
            ++p;
        } else {
            // The lead byte gives the sequence length. C0, C1 and F5 to FF can never start valid
            // UTF-8, and a stray continuation byte cannot either, so all of these get length 0.
            int len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
            bool valid = len > 0;
            // Stops at the first byte that is not a continuation byte; the terminating zero is
            // one, so a sequence cut off at the end of the text is not read past.
            for (int i = 1; valid && i < len; ++i) valid = (p[i] & 0xC0) == 0x80;
            if (valid && len == 3) {
                // E0 followed by less than A0 would be an overlong form, and ED followed by more
                // than 9F would encode a surrogate.
                valid = !(c == 0xE0 && p[1] < 0xA0) && !(c == 0xED && p[1] > 0x9F);
            } else if (valid && len == 4) {
                // F0 followed by less than 90 is overlong, and F4 followed by more than 8F lies
                // above U+10FFFF.
                valid = !(c == 0xF0 && p[1] < 0x90) && !(c == 0xF4 && p[1] > 0x8F);
            }
            if (valid) {
                s.append(reinterpret_cast<const char*>(p), size_t(len));
                p += len;
            } else {
                // Only one byte is skipped, so decoding resumes at the next one: a text ending in
                // E2 82 yields two replacement characters.
                s += "\xEF\xBF\xBD";
                ++p;
            }
        }
    }
    s += "\"}\n";
    return s;
}

// Returns 0 when the match is ready and 1 otherwise. The steps run from refusable to final: read
// the record, let the game apply it, settle the match, clear the mods, then commit. The caller's
// options and out_path are written only after the last step that can fail.
int launcher_netplay_handoff(const char* record_path_in, LauncherOptions* options, const CorvaneLauncherCHost* host,
                             const char* content_path, char* out_path, size_t out_capacity) {
    char record_path[1024];
    launcher_copy_text(record_path, sizeof record_path, record_path_in);
    char why[512] = {};
    std::vector<char> record;
    // Each exit goes through here, so a result is written to the record's path plus ".status" on
    // success and failure alike. Swapping with an empty vector releases the record's memory, which
    // clear() would not do.
    auto finish = [&](bool ok) {
        std::vector<char>().swap(record);
        if (!ok) std::fprintf(stderr, "netplay handoff: %s\n", why);
        char status_path[1100];
        std::snprintf(status_path, sizeof status_path, "%s.status", record_path);
        if (FILE* f = std::fopen(status_path, "wb")) {
            std::string text = launcher_handoff_status_text(ok, why);
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return ok ? 0 : 1;
    };
    const CorvaneLauncherCNetplayOps* ops = host ? host->netplay_ops : nullptr;
    // These two operations are required; commit_match and last_error are optional and are tested
    // where they are used.
    if (!ops || !ops->apply_launch_record || !ops->settle_match) {
        launcher_copy_text(why, sizeof why,
                           "this build of the game cannot start a match it did not negotiate itself; update the game");
        return finish(false);
    }
    void* ctx = ops->ctx;
    FILE* f = std::fopen(record_path, "rb");
    long long size = -1;
    if (f && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // A failed seek or ftell leaves size at -1 and is reported here too. A file that did not open
    // passes by and gets the "cannot read" message below.
    if (f && (size <= 0 || size > 4194304)) {
        std::fclose(f);
        launcher_copy_text(why, sizeof why,
                           ("the launch record " + std::string(record_path) + " is empty or too large").c_str());
        return finish(false);
    }
    bool read_ok = f && std::fseek(f, 0, SEEK_SET) == 0;
    if (read_ok) {
        try {
            // The extra zero byte terminates the record, which is passed on as plain text without
            // a length. A failed allocation becomes an ordinary read failure, so the file is still
            // closed.
            record.assign(size_t(size) + 1, 0);
        } catch (...) {
            read_ok = false;
        }
    }
    if (read_ok) read_ok = std::fread(record.data(), 1, size_t(size), f) == size_t(size);
    if (f) std::fclose(f);
    if (!read_ok) {
        launcher_copy_text(why, sizeof why, ("cannot read the launch record " + std::string(record_path)).c_str());
        return finish(false);
    }
    char error[512] = {};
    int refused = ops->apply_launch_record(
        ctx, record.data(), error, int32_t(sizeof error));
    // Here non-zero means refusal, whereas settle_match below reports success with non-zero.
    if (refused != 0) {
        error[sizeof error - 1] = 0;
        launcher_copy_text(why, sizeof why, error[0] ? error : "the game refused the launch record");
        return finish(false);
    }
    CorvaneLauncherCMatch match;
    std::memset(&match, 0, sizeof match);
    int settled = ops->settle_match(ctx, &match);
    // The match was zeroed first, so valid stays 0 unless the game sets it; a success result alone
    // is not enough.
    if (!settled || !match.valid) {
        const char* last = nullptr;
        if (ops->last_error) last = ops->last_error(ctx);
        bool has = last && *last;
        std::snprintf(why, sizeof why, "the game could not settle the match%s%s", has ? ": " : "", has ? last : "");
        return finish(false);
    }
    const CorvaneLauncherCModProvider* mods = host->mod_provider;
    // A zero result is a failure and stops the hand-off before commit_match.
    if (mods && mods->mod_catalog_clear_active &&
        !mods->mod_catalog_clear_active(mods->context, content_path ? content_path : "")) {
        launcher_copy_text(why, sizeof why, "the game's mods could not be cleared for the match");
        return finish(false);
    }
    if (ops->commit_match) ops->commit_match(ctx);
    if (options) std::memcpy(&options->match, &match, sizeof match);
    if (out_path && out_capacity) launcher_copy_text(out_path, int(out_capacity), content_path ? content_path : "");
    std::vector<char>().swap(record);
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, match.session, match.local_slot);
    return finish(true);
}

// Returns 0 to launch out_path, 1 when closed without launching, 2 when the self-test ended the
// run or no window opened, 3 for backend action 3, and 4 when the model asked to close. A netplay
// hand-off returns its own 0 or 1.
int hux_run_window(const char* title, LauncherOptions* options, const CorvaneLauncherCHost* host, void*,
                   const char* content_path, char* out_path, size_t out_capacity) {
    g_extra_result[0] = 0;
    LauncherShellHooks hooks;
    {
        // Works on a copy, so the lock is not held while the window runs and a setter called
        // meanwhile affects only later runs.
        std::lock_guard<std::mutex> lock(g_hooks_lock);
        hooks = g_hooks;
    }
    hooks.boot_mark("hux:run_window:enter");
    if (hooks.picker_self_test()) return 2;
    if (const char* rec = std::getenv("CORVANE_NETPLAY_LAUNCH"); rec && *rec) {
        // Copied because the getenv pointer may not survive the unsetenv that follows.
        std::string record = rec;
        ::unsetenv("CORVANE_NETPLAY_LAUNCH");  // the hand-off happens once
        return launcher_netplay_handoff(record.c_str(), options, host, content_path, out_path, out_capacity);
    }
    const std::string size_path = launcher_window_size_path(host);
    int width, height;
    launcher_read_window_size(size_path, &width, &height);
    LauncherPlatform platform;
    if (!hooks.open_window(&platform, title ? title : "Launcher", width, height)) return 2;
    hooks.set_icon(&platform, host ? host->icon_path : nullptr);
    // With a game already running, the caller's options are used as passed instead of being loaded
    // from the store.
    if (!host || !host->game_running) hooks.load_default_settings(options, host);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), options, host, content_path);
    model->snes_host = (host && launcher_ascii_ieq(host->platform_name, "SUPER NINTENDO")) ? 1 : 0;
    hooks.load_bindings(model.get(), host ? host->config_path : nullptr, host ? host->keybinds_path : nullptr);
    hooks.boot_mark("hux:model+binds_ready");
    // Taken after the bindings are loaded and before the pages can edit anything, so the save hook
    // can compare the final settings with those at the start.
    auto snapshot = std::make_unique<LauncherOptions>(model->settings);
    LauncherTheme theme;
    launcher_build_theme(launcher_theme_id_for_platform(host ? host->platform_id : nullptr), &theme);
    int action = hooks.backend_run(&platform, model.get(), &theme);
    // Uses the same 200 to 16384 range as parse_window_dimension, so a size that would be refused
    // on reading never replaces the stored one.
    if (!size_path.empty() && platform.logical_width >= 200 && platform.logical_width <= 16384 &&
        platform.logical_height >= 200 && platform.logical_height <= 16384) {
        char text[160];
        std::snprintf(text, sizeof text, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                      platform.logical_width, platform.logical_height);
        write_text_atomic(size_path, text);
    }
    hooks.close_window(&platform);
    hooks.boot_mark("hux:platform_closed");
    // A background job reports into this model: it must not outlive the call.
    launcher_job_join();
    // Leaves before the commit, so the caller's options and the settings store keep their old
    // values; the window size has already been saved.
    if (model->close_request) return 4;
    launcher_model_commit(model.get(), options);
    hooks.save_default_settings(&model->settings, snapshot.get(), host);
    if (action == 1 || action == 3) {
        if (out_path && out_capacity) {
            // The model's launch path comes first; the caller's content path is used only when
            // that is empty.
            const char* launch = launcher_launch_rom_path(model.get());
            if (!*launch) launch = content_path ? content_path : "";
            launcher_copy_text(out_path, int(out_capacity), launch);
        }
        if (action == 3) {
            if (model->build_output_path[0]) launcher_copy_text(g_extra_result, 512, model->build_output_path);
            return 3;
        }
        return 0;
    }
    // Closing without a launch still keeps the edited settings, committed and saved above, but the
    // match is cleared from the caller's record.
    if (options) std::memset(&options->match, 0, sizeof options->match);
    return 1;
}

}  // namespace vantor::launcher
