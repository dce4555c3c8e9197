/*
 * Moves three netplay choices between a small text file and the online state. Reading splits the
 * bytes into pieces, takes key and value from each and collects them in a NetworkSettings, which
 * apply_network_settings copies over the state, skipping empty values. Saving builds the text from
 * the state and replaces the file, reporting failure through the lobby status.
 */
#include "pages/netplay/network_settings.h"

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "pages/netplay/netplay_sanitize.h"

namespace vantor::launcher::online {
namespace {

constexpr size_t kPiece = 319;

std::string cleaned(std::string_view v, size_t limit) {
    // The limits passed in are one less than the sizes of the state's fields, so a value cut here
    // fits there with its NUL.
    std::string s(v.substr(0, limit));
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return s;
}

void take_line(std::string_view line, NetworkSettings* out) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.empty()) return;
    if (key == "lobby_url") out->lobby_url = cleaned(value, 255);
    else if (key == "preferred_ip") out->preferred_ip = cleaned(value, 63);
    else if (key == "preferred_port") out->preferred_port = cleaned(value, 15);
}

void copy_field(char* out, size_t size, const std::string& value) {
    std::snprintf(out, size, "%s", value.c_str());
    clean_text(out, size);
}

}  // namespace

std::filesystem::path network_settings_path(const std::filesystem::path& root) {
    return root / "saves" / "netplay" / "network settings";
}

NetworkSettings parse_network_settings(std::string_view bytes) {
    NetworkSettings out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        // One piece as a line reader with a 320-byte buffer sees it: up to and including a line
        // feed, at most 319 bytes.
        size_t end = pos;
        // At least one byte is taken each round, so the outer loop always advances. A 400-byte
        // line gives pieces of 319 and 81 bytes, and the second is parsed as a line of its own.
        while (end < bytes.size() && end - pos < kPiece) {
            if (bytes[end++] == '\n') break;
        }
        std::string_view piece = bytes.substr(pos, end - pos);
        pos = end;
        // The explicit length 3 is needed because the set starts with a NUL; without it the set
        // would be empty. Cutting at '\r' also lets files with "\r\n" endings parse.
        size_t cut = piece.find_first_of(std::string_view("\0\n\r", 3));
        if (cut != std::string_view::npos) piece = piece.substr(0, cut);
        take_line(piece, &out);
    }
    return out;
}

NetworkSettings read_network_settings(const std::filesystem::path& root) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (read_file(network_settings_path(root), &bytes, &error, 1u << 20) != ReadStatus::ok) return {};
    return parse_network_settings(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void apply_network_settings(OnlineState* s, const NetworkSettings& v) {
    if (!s) return;
    if (!v.lobby_url.empty()) copy_field(s->lobby_server_url, sizeof s->lobby_server_url, v.lobby_url);
    if (!v.preferred_ip.empty()) {
        copy_field(s->host_advertised_ip, sizeof s->host_advertised_ip, v.preferred_ip);
        copy_field(s->host_lan_ip, sizeof s->host_lan_ip, v.preferred_ip);
    }
    if (!v.preferred_port.empty()) copy_field(s->host_port, sizeof s->host_port, v.preferred_port);
}

std::string network_settings_text(const OnlineState& s) {
    auto field = [](const char* text, size_t size) {
        // strnlen keeps the read inside the field even if it holds no NUL.
        std::string v(text, strnlen(text, size));
        for (char& c : v) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) c = ' ';  // a line feed would make a fourth line
        }
        return v;
    };
    // One line stands for both address fields. The LAN address wins, and the advertised one is
    // written only when the LAN address is empty.
    const bool lan = s.host_lan_ip[0] != 0;
    std::string text = "lobby_url=" + field(s.lobby_server_url, sizeof s.lobby_server_url) + "\n";
    text += "preferred_ip=" +
            (lan ? field(s.host_lan_ip, sizeof s.host_lan_ip) : field(s.host_advertised_ip, sizeof s.host_advertised_ip)) +
            "\n";
    text += "preferred_port=" + field(s.host_port, sizeof s.host_port) + "\n";
    return text;
}

bool save_network_settings(OnlineState* s, const std::filesystem::path& root) {
    if (!s) return false;
    const std::filesystem::path path = network_settings_path(root);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string error;
    // Both failures, folder and write, end up in the same string, so the status message below
    // serves either.
    if (ec) error = ec.message();
    if (error.empty()) {
        const std::string text = network_settings_text(*s);
        if (write_file_atomic(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error))
            return true;
    }
    std::snprintf(s->lobby_status, sizeof s->lobby_status, "Could not save the network settings: %s", error.c_str());
    clean_text(s->lobby_status, sizeof s->lobby_status);
    return false;
}

}  // namespace vantor::launcher::online
