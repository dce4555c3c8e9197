// The launcher test host's netplay service: an operations table whose calls go over a real TCP
// socket to a small lobby server on 127.0.0.1 that a test (or the test host program) scripts.
// The server sends the records' exact bytes, so whatever a test puts there reaches the pages as
// a real peer's bytes would. No outside network: the table connects only to 127.0.0.1.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pages/netplay/netplay_c_api.h"

namespace vantor::launcher::online::test_host {

class FakeLobbyServer {
public:
    FakeLobbyServer() = default;
    ~FakeLobbyServer();
    FakeLobbyServer(const FakeLobbyServer&) = delete;
    FakeLobbyServer& operator=(const FakeLobbyServer&) = delete;

    // Listens on 127.0.0.1 (an ephemeral port); false with the reason.
    bool start(std::string* error);
    void stop();
    int port() const { return port_; }
    // "tcp://127.0.0.1:<port>": the lobby server URL for the network settings file.
    std::string url() const;

    // The script. Kinds: "lobby", "member", "chat", "server_chat", "player", "plan", "queue",
    // "address", "match", "offer". Values: any operation's integer answer ("in_lobby",
    // "is_host", "match_ready", "join_lobby", "create_lobby", "start_match", ...). Texts:
    // "last_error", "lobby_server", "signed_in_name", ...
    void set_records(const std::string& kind, std::vector<std::vector<uint8_t>> records);
    void set_value(const std::string& name, int32_t value);
    void set_text(const std::string& name, const std::string& text);
    // A state change a real server makes when it answers a call: after "call <call>" the value
    // `name` becomes `value` (several per call, in the order given).
    void set_effect(const std::string& call, const std::string& name, int32_t value);
    int32_t value(const std::string& name) const;
    // Every request the server answered, in order ("call set_input_delay 7", ...).
    std::vector<std::string> requests() const;
    int count(const std::string& request_prefix) const;
    // Each distinct request with how often it came, kept even when the list above is not (a
    // long interactive run asks dozens of times a frame: `keep_requests(false)` bounds it).
    std::map<std::string, int> request_counts() const;
    void keep_requests(bool keep);

private:
    void run();
    std::string answer(const std::string& line);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::map<std::string, std::vector<std::vector<uint8_t>>> records_;
    std::map<std::string, int32_t> values_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, std::vector<std::pair<std::string, int32_t>>> effects_;
    std::vector<std::string> requests_;
    std::map<std::string, int> request_counts_;
    bool keep_requests_ = true;
};

// The fake operations table. `ops.ctx` points at the FakeNetplay itself.
struct FakeNetplay {
    CorvaneLauncherCNetplayOps ops{};
    std::vector<std::string> log;  // every operation called, with its arguments
    bool keep_log = true;          // false: nothing is added to `log` (long interactive runs)
    std::string server_url;
    int fd = -1;
    std::map<std::string, std::string> texts;  // returned texts live here until the next call
    ~FakeNetplay();
};
std::unique_ptr<FakeNetplay> make_fake_netplay();

// Real loopback UDP sockets: whether a port can be bound, the first free port from `port` on
// (within `range`) and the bind-address probe of a join (from 7778 on).
// The same results as the platform layer's probes: 1 when free; the port or -1; 0 with the
// address or -1.
int udp_port_free(int port);
int udp_find_free_port(int port, int range);
int probe_bind_address(char* out, size_t size);

}  // namespace vantor::launcher::online::test_host
