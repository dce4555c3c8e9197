/*
 * Runs a scripted lobby server on a loopback TCP port and a client whose netplay operations talk
 * to it. An operation becomes one text line, and the client blocks until the reply arrives as a
 * four-byte length followed by that many bytes. The server answers on its own thread from records,
 * values, texts and effects; one mutex guards them, so a test can change the script while a client
 * is connected. Start the server before taking its url, give that to set_lobby_server, then call
 * connect. Without a connection, requests yield zero, an empty text or no record. The last
 * functions look for free UDP ports on the loopback interface.
 */
#include "test_host/fake_netplay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace vantor::launcher::online::test_host {
namespace {

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the process. A size of 0 succeeds without
// sending, which empty replies rely on.
bool send_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}
bool recv_all(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed the connection; data that stops halfway therefore counts as a
        // failure.
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}
// Requests are split at spaces, so free text travels as hex digits. The leading x keeps null or
// empty text visible as an argument of its own: "Hi" becomes x4869 and "" becomes x.
std::string hex(const char* text) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "x";
    for (const char* p = text ? text : ""; *p; ++p) {
        out += digits[(unsigned char)*p >> 4];
        out += digits[(unsigned char)*p & 15];
    }
    return out;
}
// The bytes are in host order, which fits because both ends run on one machine; int_reply copies
// them back the same way.
std::string i32_bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

// ---- Server ------------------------------------------------------------------------------------

FakeLobbyServer::~FakeLobbyServer() { stop(); }

bool FakeLobbyServer::start(std::string* error) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 4) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // Read before close, which could overwrite errno.
        if (error) *error = std::strerror(errno);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    port_ = ntohs(a.sin_port);
    // Cleared before the thread starts, or run() would return at once when the server is started
    // again after stop().
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void FakeLobbyServer::stop() {
    // The thread is joined before its listening socket is closed, so it never polls a closed
    // descriptor. It notices the flag within one 50 ms poll when idle. A second call finds nothing
    // to join and no socket, so the destructor can follow an explicit stop.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

std::string FakeLobbyServer::url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

// Replaces the whole list of that kind. A record is the raw bytes of the struct the client copies
// out, so its layout must match.
void FakeLobbyServer::set_records(const std::string& kind, std::vector<std::vector<uint8_t>> records) {
    std::lock_guard<std::mutex> lock(mu_);
    records_[kind] = std::move(records);
}
// The same table answers "value" requests and supplies the result of a "call" with that name:
// setting join_lobby to 1 makes that call return 1.
void FakeLobbyServer::set_value(const std::string& name, int32_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    values_[name] = value;
}
void FakeLobbyServer::set_text(const std::string& name, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    texts_[name] = text;
}
// Effects add up per call, run in the order they were added, and apply again each time the call
// arrives.
void FakeLobbyServer::set_effect(const std::string& call, const std::string& name, int32_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    effects_[call].emplace_back(name, value);
}
int32_t FakeLobbyServer::value(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = values_.find(name);
    return it == values_.end() ? 0 : it->second;
}
// Returns a copy, so the caller can walk it while the server thread goes on adding requests.
std::vector<std::string> FakeLobbyServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}
// Affects only the list behind requests() and count(); request_counts() goes on counting either
// way.
void FakeLobbyServer::keep_requests(bool keep) {
    std::lock_guard<std::mutex> lock(mu_);
    keep_requests_ = keep;
}
std::map<std::string, int> FakeLobbyServer::request_counts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return request_counts_;
}
int FakeLobbyServer::count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    // rfind with position 0 tests whether the line starts with the prefix, so "call join" also
    // counts "call join_lobby" lines. Requests that were not kept are not counted.
    for (const std::string& r : requests_) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// Answers one line of the form verb, name and optional arguments. The lock is held throughout, so
// a call's result and its state changes are seen as one step.
std::string FakeLobbyServer::answer(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    if (keep_requests_) requests_.push_back(line);
    // Counted by the full line, so the same call with other arguments has its own entry.
    ++request_counts_[line];
    std::istringstream in(line);
    std::string verb, name;
    in >> verb >> name;
    // Reads the table directly because value() would lock the mutex a second time and deadlock.
    auto value_of = [this](const std::string& n) {
        auto it = values_.find(n);
        return it == values_.end() ? 0 : it->second;
    };
    if (verb == "count") return i32_bytes(int32_t(records_[name].size()));
    if (verb == "get") {
        long index = -1;
        in >> index;
        auto& list = records_[name];
        // An empty reply stands for no such record; fetch turns it into a return value of 0.
        if (index < 0 || size_t(index) >= list.size()) return {};
        return std::string(list[size_t(index)].begin(), list[size_t(index)].end());
    }
    if (verb == "value") return i32_bytes(value_of(name));
    if (verb == "text") return texts_[name];
    // "call": scripted result, and the state changes a real server would make.
    if (name == "clear_error") texts_["last_error"].clear();
    if (name == "answer_swap_request") values_["pending_swap"] = 0;
    // Taking the match away here means settle_match finds nothing until a test supplies a new
    // record.
    if (name == "commit_match") {
        records_["match"].clear();
        values_["match_ready"] = 0;
    }
    if (name == "set_input_delay" || name == "set_input_prediction" || name == "set_rollback_enabled") {
        int v = 0;
        in >> v;
        // Cuts off "set_", so set_input_delay with 3 stores 3 under input_delay, where value() can
        // read it.
        values_[name.substr(4)] = v;
    }
    // Taken before the effects run, so an effect on the call's own name changes the next reply and
    // not this one. With join_lobby at 1 and an effect in_lobby = 1, the reply is 1 and a later
    // in_lobby request also gives 1.
    const int32_t result = value_of(name);
    for (const auto& [changed, to] : effects_[name]) values_[changed] = to;
    return i32_bytes(result);
}

// Serves one client at a time; another one waits in the listen queue until the first disconnects.
// Both loops poll for at most 50 ms, so stop_ is noticed even when nothing arrives.
void FakeLobbyServer::run() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Turns off send delaying. Length and body go out as two small writes, and the second
        // could otherwise wait for the first to be acknowledged.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Belongs to this connection, so half a line left by a client that hung up does not run
        // into the next client's first request.
        std::string line;
        while (!stop_) {
            pollfd q{fd, POLLIN, 0};
            const int r = ::poll(&q, 1, 50);
            // Only the timeout passed; go round again to check stop_.
            if (r == 0) continue;
            char c;
            if (r < 0 || ::recv(fd, &c, 1, 0) != 1) break;
            if (c != '\n') {
                // Bytes past 65536 are dropped, so a line that never ends cannot use up memory.
                if (line.size() < 65536) line += c;
                continue;
            }
            const std::string reply = answer(line);
            line.clear();
            // An empty reply is still announced by a length of 0, so the client is not left
            // waiting. An integer reply is a length of 4 and then its four bytes.
            const uint32_t n = uint32_t(reply.size());
            if (!send_all(fd, &n, 4) || !send_all(fd, reply.data(), reply.size())) break;
        }
        ::close(fd);
    }
}

// ---- Client ------------------------------------------------------------------------------------

namespace {

FakeNetplay* self(void* ctx) { return static_cast<FakeNetplay*>(ctx); }
// Operations are noted before their request goes out, so the log also holds those that failed or
// were made without a connection.
void note(FakeNetplay* f, std::string entry) {
    if (f->keep_log) f->log.push_back(std::move(entry));
}

// One request and its reply; empty when not connected.
bool request(FakeNetplay* f, const std::string& line, std::string* reply) {
    // Cleared first, so a call that fails before the body arrives leaves an empty reply and not
    // the previous one.
    reply->clear();
    if (f->fd < 0) return false;
    const std::string out = line + "\n";
    uint32_t n = 0;
    // Any failure closes the connection, because the rest of a half-read reply would be taken for
    // the start of the next one. Lengths above 16 MiB count as failure before memory is set aside.
    // Later requests then fail at once until connect is called again.
    if (!send_all(f->fd, out.data(), out.size()) || !recv_all(f->fd, &n, 4) || n > (1u << 24)) {
        ::close(f->fd);
        f->fd = -1;
        return false;
    }
    reply->resize(n);
    if (n && !recv_all(f->fd, reply->data(), n)) {
        ::close(f->fd);
        f->fd = -1;
        return false;
    }
    return true;
}
int32_t int_reply(FakeNetplay* f, const std::string& line) {
    std::string r;
    // A lost connection, a reply of the wrong size and a real zero all come back as 0; callers
    // cannot tell them apart.
    if (!request(f, line, &r) || r.size() != 4) return 0;
    int32_t v;
    std::memcpy(&v, r.data(), 4);
    return v;
}
// The log gets the name and arguments alone, while the line sent starts with "call": "take_seat 2"
// goes out as "call take_seat 2".
int32_t call(void* ctx, const std::string& name, const std::string& args = {}) {
    FakeNetplay* f = self(ctx);
    note(f, args.empty() ? name : name + " " + args);
    return int_reply(f, "call " + name + (args.empty() ? "" : " " + args));
}
int32_t value(void* ctx, const char* name) {
    FakeNetplay* f = self(ctx);
    note(f, name);
    return int_reply(f, std::string("value ") + name);
}
const char* text(void* ctx, const char* name) {
    FakeNetplay* f = self(ctx);
    note(f, name);
    std::string r;
    request(f, std::string("text ") + name, &r);
    // The operation returns a bare pointer, so the text is kept in the client under its name;
    // reading the same name again replaces it and ends the use of the earlier pointer.
    return (f->texts[name] = r).c_str();
}
// kind names the server's record list and op is what the log shows, so lobby_count is logged while
// "count lobby" is sent.
int32_t count(void* ctx, const char* kind, const char* op) {
    FakeNetplay* f = self(ctx);
    note(f, op);
    return int_reply(f, std::string("count ") + kind);
}
// The record's exact bytes as the server sent them (at most the record's size).
int fetch(void* ctx, const char* kind, const char* op, int index, void* out, size_t size) {
    FakeNetplay* f = self(ctx);
    note(f, std::string(op) + " " + std::to_string(index));
    std::string r;
    if (!request(f, std::string("get ") + kind + " " + std::to_string(index), &r) || r.empty()) return 0;
    // A longer record is cut to the struct's size; a shorter one fills only the front and leaves
    // the rest of out as the caller had it.
    std::memcpy(out, r.data(), r.size() < size ? r.size() : size);
    return 1;
}

bool connect_loopback(FakeNetplay* f) {
    // Only "tcp://127.0.0.1:<port>": the fake never leaves the machine.
    const std::string prefix = "tcp://127.0.0.1:";
    if (f->server_url.rfind(prefix, 0) != 0) return false;
    // atoi gives 0 for text that is not a number, which the range check below rejects.
    const int port = std::atoi(f->server_url.c_str() + prefix.size());
    if (port < 1 || port > 65535) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Stored only after connect succeeded, so is_connected never reports a socket that is still
    // being set up.
    f->fd = fd;
    return true;
}

}  // namespace

FakeNetplay::~FakeNetplay() {
    if (fd >= 0) ::close(fd);
}

std::unique_ptr<FakeNetplay> make_fake_netplay() {
    auto f = std::make_unique<FakeNetplay>();
    CorvaneLauncherCNetplayOps& o = f->ops;
    // The table points back at its own object, so the FakeNetplay must stay where it is and
    // outlive every use of ops; a copy of the object would still talk to this one.
    o.ctx = f.get();
    o.lobby_server = [](void* c) { return self(c)->server_url.c_str(); };
    // Only remembers the address. An open connection stays with its old server, and the new url
    // counts at the next connect made while disconnected.
    o.set_lobby_server = [](void* c, const char* url) {
        FakeNetplay* f = self(c);
        note(f, std::string("set_lobby_server ") + (url ? url : ""));
        f->server_url = url ? url : "";
    };
    o.connect = [](void* c) {
        FakeNetplay* f = self(c);
        note(f, "connect");
        // Already connected counts as success and opens no second socket.
        if (f->fd >= 0) return 1;
        return connect_loopback(f) ? 1 : 0;
    };
    o.is_connected = [](void* c) { return self(c)->fd >= 0 ? 1 : 0; };
    // connect blocks until it has succeeded or failed, so there is no state in between to report.
    o.is_connecting = [](void*) { return 0; };
    // Requests wait for their own replies, so there is nothing to pump; the call is only logged.
    o.poll = [](void* c) { note(self(c), "poll"); };
    o.set_player_name = [](void* c, const char* n) { call(c, "set_player_name", hex(n)); };
    o.name_rejected = [](void* c, const char* n) { return call(c, "name_rejected", hex(n)); };
    o.sign_in_state = [](void* c) { return value(c, "sign_in_state"); };
    o.signed_in_name = [](void* c) { return text(c, "signed_in_name"); };
    o.set_browse_mode = [](void* c, int m) { call(c, "set_browse_mode", std::to_string(m)); };
    o.refresh_lobbies = [](void* c) { call(c, "refresh_lobbies"); };
    o.lobby_count = [](void* c) { return count(c, "lobby", "lobby_count"); };
    o.get_lobby = [](void* c, int i, CorvaneLauncherCNetplayLobby* out) { return fetch(c, "lobby", "get_lobby", i, out, sizeof *out); };
    // The launcher options are not sent. The line holds name, address and password as hex, then
    // the lan flag and the player limit.
    o.create_lobby = [](void* c, const char* name, const char* address, const char* password, const LauncherOptions*,
                        int lan, int max) {
        return call(c, "create_lobby", hex(name) + " " + hex(address) + " " + hex(password) + " " + std::to_string(lan) +
                                           " " + std::to_string(max));
    };
    // Of the lobby only its id is sent; a null lobby gives an empty id, written as x.
    o.join_lobby = [](void* c, const CorvaneLauncherCNetplayLobby* l, const char* pw, const char* bind) {
        return call(c, "join_lobby", hex(l ? l->id : "") + " " + hex(pw) + " " + hex(bind));
    };
    o.leave_lobby = [](void* c, int reason) { call(c, "leave_lobby", std::to_string(reason)); };
    o.commit_match = [](void* c) { call(c, "commit_match"); };
    // Asks for record 0 of the match list, so it can succeed repeatedly until commit_match empties
    // that list.
    o.settle_match = [](void* c, CorvaneLauncherCMatch* out) { return fetch(c, "match", "settle_match", 0, out, sizeof *out); };
    o.start_match = [](void* c, const LauncherOptions*) { return call(c, "start_match"); };
    o.match_ready = [](void* c) { return value(c, "match_ready"); };
    o.last_error = [](void* c) { return text(c, "last_error"); };
    o.clear_error = [](void* c) { call(c, "clear_error"); };
    o.in_lobby = [](void* c) { return value(c, "in_lobby"); };
    o.is_host = [](void* c) { return value(c, "is_host"); };
    o.member_count = [](void* c) { return count(c, "member", "member_count"); };
    o.get_member = [](void* c, int i, CorvaneLauncherCNetplayMember* out) { return fetch(c, "member", "get_member", i, out, sizeof *out); };
    o.room_max_players = [](void* c) { return value(c, "room_max_players"); };
    o.room_has_spectators = [](void* c) { return value(c, "room_has_spectators"); };
    o.spectator_slot_count = [](void* c) { return value(c, "spectator_slot_count"); };
    o.spectator_base_slot = [](void* c) { return value(c, "spectator_base_slot"); };
    o.move_member = [](void* c, int a, int b) { return call(c, "move_member", std::to_string(a) + " " + std::to_string(b)); };
    o.take_seat = [](void* c, int s) { return call(c, "take_seat", std::to_string(s)); };
    o.request_seat_swap = [](void* c, int s) { return call(c, "request_seat_swap", std::to_string(s)); };
    o.kick_member = [](void* c, int s) { return call(c, "kick_member", std::to_string(s)); };
    o.send_lobby_chat = [](void* c, const char* t) { return call(c, "send_lobby_chat", hex(t)); };
    o.lobby_chat_count = [](void* c) { return count(c, "chat", "lobby_chat_count"); };
    o.get_lobby_chat_line = [](void* c, int i, CorvaneLauncherCNetplayChatLine* out) {
        return fetch(c, "chat", "get_lobby_chat_line", i, out, sizeof *out);
    };
    o.online_player_count = [](void* c) { return count(c, "player", "online_player_count"); };
    o.get_online_player = [](void* c, int i, CorvaneLauncherCNetplayPlayer* out) {
        return fetch(c, "player", "get_online_player", i, out, sizeof *out);
    };
    o.send_server_chat = [](void* c, const char* t) { return call(c, "send_server_chat", hex(t)); };
    o.server_chat_count = [](void* c) { return count(c, "server_chat", "server_chat_count"); };
    o.get_server_chat_line = [](void* c, int i, CorvaneLauncherCNetplayChatLine* out) {
        return fetch(c, "server_chat", "get_server_chat_line", i, out, sizeof *out);
    };
    o.set_block_list = [](void* c, const char* ids) { call(c, "set_block_list", hex(ids)); };
    o.report_messages = [](void* c, const char* const* ids, int n, const char* reason, const char* note) {
        // The count comes first, then reason, note and the ids, so two ids make five arguments.
        // With a null list the count is still sent, but no ids follow.
        std::string args = std::to_string(n) + " " + hex(reason) + " " + hex(note);
        for (int i = 0; i < n && ids; ++i) args += " " + hex(ids[i]);
        return call(c, "report_messages", args);
    };
    o.local_address = [](void* c, int i, CorvaneLauncherCNetplayAddress* out) {
        return fetch(c, "address", "local_address", i, out, sizeof *out);
    };
    o.set_rollback_enabled = [](void* c, int v) { call(c, "set_rollback_enabled", std::to_string(v)); };
    o.set_input_delay = [](void* c, int v) { call(c, "set_input_delay", std::to_string(v)); };
    o.set_input_prediction = [](void* c, int v) { call(c, "set_input_prediction", std::to_string(v)); };
    o.mod_plan_count = [](void* c) { return count(c, "plan", "mod_plan_count"); };
    o.get_mod_plan_entry = [](void* c, int i, CorvaneLauncherCNetplayModPlanEntry* out) {
        return fetch(c, "plan", "get_mod_plan_entry", i, out, sizeof *out);
    };
    o.missing_mod_count = [](void* c) { return value(c, "missing_mod_count"); };
    o.set_mods_ready = [](void* c, int v) { call(c, "set_mods_ready", std::to_string(v)); };
    o.automatch_queue_count = [](void* c) { return count(c, "queue", "automatch_queue_count"); };
    o.get_automatch_queue = [](void* c, int i, CorvaneLauncherCNetplayQueue* out) {
        return fetch(c, "queue", "get_automatch_queue", i, out, sizeof *out);
    };
    o.automatch_state = [](void* c) { return value(c, "automatch_state"); };
    o.get_automatch_offer = [](void* c, CorvaneLauncherCNetplayOffer* out) { return fetch(c, "offer", "get_automatch_offer", 0, out, sizeof *out); };
    o.sign_in_available = [](void* c) { return value(c, "sign_in_available"); };
    o.begin_sign_in = [](void* c) { return call(c, "begin_sign_in"); };
    o.sign_in_error = [](void* c) { return text(c, "sign_in_error"); };
    o.signed_in_handle = [](void* c) { return text(c, "signed_in_handle"); };
    o.sign_out = [](void* c) { call(c, "sign_out"); };
    // Makes up to three requests. Without a pending swap it returns 0 and leaves both outputs
    // untouched; otherwise name and slot are each filled only if given, the name cut to size.
    o.pending_swap_request = [](void* c, char* name, int size, int* slot) {
        if (!value(c, "pending_swap")) return 0;
        const char* n = text(c, "pending_swap_name");
        if (name && size > 0) std::snprintf(name, size_t(size), "%s", n);
        if (slot) *slot = value(c, "pending_swap_slot");
        return 1;
    };
    // The server resets pending_swap on this call whatever the answer is, so pending_swap_request
    // returns 0 afterwards.
    o.answer_swap_request = [](void* c, int accept) { call(c, "answer_swap_request", std::to_string(accept)); };
    o.swap_request_state = [](void* c) { return value(c, "swap_request_state"); };
    o.clear_swap_result = [](void* c) { call(c, "clear_swap_result"); };
    o.host_may_spectate = [](void* c) { return value(c, "host_may_spectate"); };
    o.automatch_offered = [](void* c) { return value(c, "automatch_offered"); };
    o.join_automatch = [](void* c, const char* q) { return call(c, "join_automatch", hex(q)); };
    o.leave_automatch = [](void* c) { call(c, "leave_automatch"); };
    o.answer_automatch_offer = [](void* c, int a) { call(c, "answer_automatch_offer", std::to_string(a)); };
    o.can_download_mods = [](void* c) { return value(c, "can_download_mods"); };
    o.download_mod = [](void* c, int i) { return call(c, "download_mod", std::to_string(i)); };
    o.set_lan_discovery = [](void* c, int on) { call(c, "set_lan_discovery", std::to_string(on)); };
    o.set_latency_probes = [](void* c, int on) { call(c, "set_latency_probes", std::to_string(on)); };
    return f;
}

// ---- UDP ports ---------------------------------------------------------------------------------

int udp_port_free(int port) {
    if (port < 1 || port > 65535) return 0;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    // Binding is the test itself: it fails while another socket holds the port. The socket is
    // closed again right away, so the port is not reserved and may be taken before the caller uses
    // it.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok ? 1 : 0;
}

int udp_find_free_port(int port, int range) {
    // The end is exclusive and capped at 65535: port 7778 with range 32 tries 7778 to 7809. A
    // range of 0 tries nothing and gives -1.
    for (int p = port; p < port + range && p <= 65535; ++p)
        if (udp_port_free(p)) return p;
    return -1;
}

int probe_bind_address(char* out, size_t size) {
    const int p = udp_find_free_port(7778, 32);
    // Ports from this search have four digits, so the text is at most 14 characters and a
    // terminator, which 16 bytes can hold. Failure is -1 and success 0, unlike udp_port_free,
    // where 1 means yes.
    if (p <= 0 || !out || size < 16) return -1;
    std::snprintf(out, size, "127.0.0.1:%d", p);
    return 0;
}

}  // namespace vantor::launcher::online::test_host
