// Free local UDP ports for the netplay transport (which runs outside this program), and the
// port of a "host:port" address text. Every socket is closed right after its bind attempt:
// nothing is sent or received, and nothing is reserved.
#pragma once

#include <cstddef>

namespace vantor::launcher {

// The sockets library needs no start on this system: kept for the callers, does nothing.
void netplay_winsock_init();
// 1 when a UDP socket binds to 0.0.0.0 at the port (1..65535).
int netplay_udp_port_free(int port);
// The first bindable port from `base` (7777 outside 1..65535) over `window` ports (below 1:
// 32), never past 65535; -1 when none.
int udp_find_free_port(int base, int window);
// 0 and "0.0.0.0:<port>" with the first free port of 7778..7809; -1 when none is free, the
// buffer is null or below 16 bytes, or the text does not fit.
int netplay_probe_bind_address(char* buffer, size_t capacity);
// The port after the last ':' when it reads as 1..65535, else 7777.
int netplay_address_port(const char* address);
// Rewrites the buffer as "<host>:<port>" (host cut to 63, empty host "0.0.0.0"): 0, or -1 on
// bad arguments or when the text does not fit.
int netplay_address_set_port(char* buffer, size_t capacity, int port);

}  // namespace vantor::launcher
