// The three netplay choices kept between runs: "saves/netplay/network settings" (relative to the
// working folder), lines "lobby_url=", "preferred_ip=" and "preferred_port=", each ending in one
// line feed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pages/netplay/online_state.h"

namespace vantor::launcher::online {

struct NetworkSettings {
    std::string lobby_url;     // empty: not in the file
    std::string preferred_ip;
    std::string preferred_port;
};

// The file's place under `root` (the working folder by default).
std::filesystem::path network_settings_path(const std::filesystem::path& root = {});

// Parses the file's bytes: pieces of at most 319 bytes (a longer line continues as the next
// piece), each cut at its first NUL, line feed and carriage return; lines without '=' and keys
// other than the three (compared exactly) are skipped; an empty value changes nothing; a later
// line wins. Values are cut to 255, 63 and 15 bytes and cleaned of control characters.
NetworkSettings parse_network_settings(std::string_view bytes);
// Reads the file (a missing or unreadable file gives no values).
NetworkSettings read_network_settings(const std::filesystem::path& root = {});
// Takes the values the file gave into the state: the URL into `lobby_server_url`, the address
// into both `host_advertised_ip` and `host_lan_ip`, the port into `host_port`.
void apply_network_settings(OnlineState* state, const NetworkSettings& settings);

// The file's text for the state: exactly three lines.
std::string network_settings_text(const OnlineState& state);
// Writes the file beside itself, flushed, then renamed over it (folders made as needed). On
// failure the settings stay in memory and `lobby_status` says why; returns whether it was saved.
bool save_network_settings(OnlineState* state, const std::filesystem::path& root = {});

}  // namespace vantor::launcher::online
