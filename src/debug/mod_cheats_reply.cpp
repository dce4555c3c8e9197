/*
 * Recognises a request for the cheat list in a raw line and builds the answer. The "cmd" member
 * decides where it can; the text search is the last resort. The reply escapes names with the JSON
 * reader's routine.
 */
#include "debug/mod_cheats_reply.h"

#include "debug/json_reader.h"
#include "debug/tcp_debug_server.h"
#include "debug/tcp_protocol.h"

bool tcp_line_wants_mod_cheats(std::string_view line) {
    std::string cmd;
    if (tcp_json_get_string(line, "\"cmd\"", &cmd)) {
        if (cmd == "mod_cheats") return true;
        if (tcp_line_names_command(line, nullptr)) return false;
    }
    // The quotes belong to the token, so a longer word such as "mod_cheats_x" does not match.
    return line.find("\"mod_cheats\"") != std::string_view::npos;
}

std::string tcp_mod_cheats_reply(bool active, uint64_t frames_applied, const std::vector<std::string>& names) {
    std::string reply = "{\"ok\":true,\"active\":";
    reply += active ? "true" : "false";
    tcp_appendf(&reply, ",\"frames_applied\":%llu,\"cheats\":[", (unsigned long long)frames_applied);
    if (active) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (i) reply.push_back(',');
            reply.push_back('"');
            json_append_escaped(reply, names[i]);
            reply.push_back('"');
        }
    }
    reply += "]}";
    return reply;
}
