/*
 * Builds the closure that offers a request line to the touch commands, mod_cheats and the game's
 * hook in turn, stopping at the first that answers.
 */
#include "debug/command_hook.h"

#include "debug/mod_cheats_reply.h"
#include "host/touch/touch_hub.h"

void append_reply(void* reply, const char* bytes, size_t length) {
    if (reply && bytes) static_cast<std::string*>(reply)->append(bytes, length);
}

std::function<bool(const std::string& line, std::string* reply)> tcp_command_hook(
    GameDebugCommandHook game_hook, std::function<ModCheatsState()> mod_cheats) {
    // Both hooks are captured by copy, so the closure may outlive this call.
    return [game_hook, mod_cheats](const std::string& line, std::string* reply) {
        if (vantor::touch_handle_command(line, reply)) return true;
        if (tcp_line_wants_mod_cheats(line)) {
            const ModCheatsState state = mod_cheats ? mod_cheats() : ModCheatsState{};
            *reply = tcp_mod_cheats_reply(state.active, state.frames_applied, state.names);
            return true;
        }
        if (game_hook) {
            // The game writes into a local string, so a line it declines leaves the reply as it
            // was.
            std::string text;
            if (game_hook(line.c_str(), append_reply, &text) != 0) {
                *reply = std::move(text);
                return true;
            }
        }
        return false;
    };
}
