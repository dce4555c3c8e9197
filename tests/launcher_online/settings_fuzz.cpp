// Arbitrary bytes as the network settings file: read, taken into the state and written back as
// exactly three lines, which read back to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pages/netplay/network_settings.h"

using namespace vantor::launcher::online;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const NetworkSettings v = parse_network_settings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (v.lobby_url.size() > 255 || v.preferred_ip.size() > 63 || v.preferred_port.size() > 15) std::abort();
    OnlineState s;
    apply_network_settings(&s, v);
    const std::string text = network_settings_text(s);
    size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    if (lines != 3 || text.back() != '\n') std::abort();
    const NetworkSettings back = parse_network_settings(text);
    // Values survive a write and a read, but for trailing spaces nothing is lost.
    if (back.lobby_url != std::string(s.lobby_server_url) && !(back.lobby_url.empty() && !s.lobby_server_url[0])) std::abort();
    if (back.preferred_port != std::string(s.host_port)) std::abort();
    return 0;
}
