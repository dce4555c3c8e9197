/*
 * Finds bindable UDP ports by trying them, and reads or replaces the port in an address text. Both
 * searches go through the single-port test and return the first success. The answer holds only for
 * the moment of the test, as another program may take the port before it is used.
 */
#include "platform/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantor::launcher {

void netplay_winsock_init() {}

int netplay_udp_port_free(int port) {
    // Port 0 is refused because the system would pick some free port and the bind would say
    // nothing about the one asked for.
    if (port < 1 || port > 65535) return 0;
    netplay_winsock_init();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(port));
    // A failed bind counts as not free whatever the cause, be it a port in use or one that needs
    // privileges.
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::close(fd);
    return rc == 0 ? 1 : 0;
}

int udp_find_free_port(int base, int window) {
    const int start = (base >= 1 && base <= 65535) ? base : 7777;
    if (window < 1) window = 32;
    // Near the top the range is cut short: base 65530 with window 32 tries only 65530 to 65535.
    for (int i = 0; i < window && start + i <= 65535; ++i) {
        if (netplay_udp_port_free(start + i)) return start + i;
    }
    return -1;
}

int netplay_probe_bind_address(char* buffer, size_t capacity) {
    for (int port = 7778; port <= 7809; ++port) {
        if (!netplay_udp_port_free(port)) continue;
        if (!buffer || capacity < 16) return -1;
        const int n = std::snprintf(buffer, capacity, "0.0.0.0:%d", port);
        return (n >= 1 && size_t(n) < capacity) ? 0 : -1;
    }
    return -1;
}

int netplay_address_port(const char* address) {
    if (!address || !*address) return 7777;
    const char* colon = std::strrchr(address, ':');
    // The digit test rejects the spaces and signs that strtol would accept. Text after the digits
    // is ignored, so "host:80x" gives 80.
    if (!colon || colon[1] < '0' || colon[1] > '9') return 7777;
    char* end = nullptr;
    const long v = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || v < 1 || v > 65535) return 7777;
    return int(v);
}

int netplay_address_set_port(char* buffer, size_t capacity, int port) {
    if (!buffer || capacity < 4 || port < 1 || port > 65535) return -1;
    // The host is copied out first because the result is written over the same buffer. The length
    // is bounded by capacity, so the input need not be terminated.
    std::string text(buffer, strnlen(buffer, capacity));
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    if (host.size() > 63) host.resize(63);
    if (host.empty()) host = "0.0.0.0";
    const int n = std::snprintf(buffer, capacity, "%s:%d", host.c_str(), port);
    return (n >= 0 && size_t(n) < capacity) ? 0 : -1;
}

}  // namespace vantor::launcher
