// The command hook both debug-server modes install: it sees every request line before the
// server's own dispatch and answers the touch commands, "mod_cheats" and the game's own debug
// commands.
#pragma once

#include <cstddef>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

// The game profile's debug hook: (request line, writer, writer context) returning non-zero when
// it answered the line, its reply written through the writer.
using GameDebugCommandHook = int (*)(const char* line, void (*write)(void* ctx, const char* bytes, size_t length),
                                     void* ctx);

// Appends `length` bytes to the std::string that `reply` points to (the writer handed to the
// game's hook).
void append_reply(void* reply, const char* bytes, size_t length);

// What "mod_cheats" reports: whether mod cheats run in this run, the frames they were applied
// in, and their names.
struct ModCheatsState {
    bool active = false;
    uint64_t frames_applied = 0;
    std::vector<std::string> names;
};

// The touch hub's touch_* and "key_synth" commands, then "mod_cheats" (from `mod_cheats`;
// without it the reply says they are off), then the game's hook when it has one; false for every
// other line.
std::function<bool(const std::string& line, std::string* reply)> tcp_command_hook(
    GameDebugCommandHook game_hook, std::function<ModCheatsState()> mod_cheats = nullptr);
