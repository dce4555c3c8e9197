// The server over real loopback sockets: framing, the dispatch order, stopping from another
// thread in every state, and hostile or broken clients.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "debug/tcp_protocol.h"
#include "tcp_test_support.h"

namespace fs = std::filesystem;
using tcptest::Client;
using tcptest::ServerThread;

namespace {

// These are whole reply lines compared byte for byte, so a change to key order or spacing in the
// server's output fails the tests that use them.
const std::string kPong = "{\"ok\":true,\"who\":\"vantor_native\"}";
const std::string kUnknown = "{\"ok\":false,\"error\":\"unknown command\"}";

// The context is left empty, so commands that need a callback answer that it is not wired. That
// reply still proves which command the line was dispatched to. The cases share one connection, so
// a missing or surplus reply also upsets the cases after it.
TEST(TcpFraming, LinesAndPackets) {
    TcpDebugContext ctx;
    ServerThread s(ctx);
    Client c(s.port());
    ASSERT_TRUE(c.connected());
    // Several rows pin down precedence. A line holding both "read_vram" and "frame" gets the frame
    // reply, while an "emu_speed" member makes the same "frame" text unknown. Only one CR is
    // stripped before the newline, so "ping\r\r\n" leaves "ping\r", which no longer equals the
    // bare command.
    const struct {
        const char* name;
        std::string sent;
        std::vector<std::string> replies;
    } cases[] = {
        {"bare ping", "ping\n", {kPong}},
        {"capital PING", "PING\n", {kUnknown}},
        {"leading space", " ping\n", {kUnknown}},
        {"CRLF", "{\"cmd\":\"ping\"}\r\n", {kPong}},
        {"only one CR removed", "ping\r\r\n", {kUnknown}},
        {"empty line", "\n", {kUnknown}},
        {"two per packet", "{\"cmd\":\"ping\"}\n{\"cmd\":\"frame\"}\n", {kPong, "{\"ok\":true,\"frame\":0}"}},
        {"frame beats read_vram", "{\"cmd\":\"x\",\"read_vram\":1,\"frame\":2}\n", {"{\"ok\":true,\"frame\":0}"}},
        {"emu_ member hides frame", "{\"x\":\"frame\",\"emu_speed\":1}\n", {kUnknown}},
        {"step_inst is not step", "{\"c\":\"step_inst\"}\n", {"{\"ok\":false,\"error\":\"step_inst callback not wired\"}"}},
        {"step_to_vblank is step", "{\"c\":\"step_to_vblank\"}\n", {"{\"ok\":false,\"error\":\"step callback not wired\"}"}},
        {"unquoted name", "{ping}\n", {kUnknown}},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(c.send_raw(k.sent)) << k.name;
        for (const std::string& want : k.replies) EXPECT_EQ(c.line(), want) << k.name;
    }
    // One request split over two packets is answered once, after its newline.
    c.send_raw("{\"cmd\":\"pi");
    // An empty string here means that no reply line came within the wait, so the server is holding
    // the fragment instead of answering it.
    EXPECT_EQ(c.line(150), "");
    c.send_raw("ng\"}\n");
    EXPECT_EQ(c.line(), kPong);
}

TEST(TcpFraming, CmdMemberDecidesTheCommand) {
    TcpDebugContext ctx;
    std::string saved;
    ctx.state_dir = fs::temp_directory_path().string();
    // The callback writes to a local through a reference, so that local is declared before the
    // server thread and outlives it. Waiting for the reply ensures the callback has run before the
    // value is checked.
    ctx.savestate_save = [&](const std::string& p, std::string*) {
        saved = p;
        return true;
    };
    ServerThread s(ctx);
    Client c(s.port());
    // "ping" as a path must not turn a save into a ping.
    EXPECT_EQ(c.request("{\"cmd\":\"savestate_save\",\"path\":\"ping\"}"), "{\"ok\":true,\"saved\":\"ping\"}");
    // The reply echoes the name as sent, but the callback receives it joined to the state
    // directory. The expected side is made canonical because the temporary directory may itself be
    // reached through a symlink.
    EXPECT_EQ(saved, (fs::canonical(fs::temp_directory_path()) / "ping").string());
    // A "cmd" that names no command keeps the substring rule.
    EXPECT_EQ(c.request("{\"cmd\":\"nothing\",\"x\":\"ping\"}"), kPong);
}

TEST(TcpFraming, PendingLimit) {
    TcpDebugContext ctx;
    ServerThread s(ctx);
    {
        Client c(s.port());
        c.send_raw(std::string(kTcpMaxPendingLine, 'a'));
        EXPECT_EQ(c.line(300), "") << "exactly 262,144 bytes keep waiting";
        // The newline completes the waiting line, which is answered as an unknown command. The
        // ping after it shows that the connection is still usable at the exact bound.
        c.send_raw("\nping\n");
        EXPECT_EQ(c.line(), kUnknown);
        EXPECT_EQ(c.line(), kPong);
    }
    {
        Client c(s.port());
        // No newline is sent: the 262,145th pending byte alone must trigger the refusal, and the
        // connection is closed after the error line.
        c.send_raw(std::string(kTcpMaxPendingLine + 1, 'a'));
        EXPECT_EQ(c.line(), "{\"ok\":false,\"error\":\"line too long\"}");
        EXPECT_TRUE(c.closed_by_peer());
    }
    Client again(s.port());
    EXPECT_EQ(again.request("ping"), kPong) << "the server listens on after an over-long line";
}

// The bound counts the unfinished line alone, however it arrives: complete lines before it in
// the same bytes are answered and not counted, and a line sent in pieces is refused at the piece
// that takes it one byte past the bound.
TEST(TcpFraming, PendingLimitCountsTheUnfinishedLineAcrossReads) {
    TcpDebugContext ctx;
    ServerThread s(ctx);
    {
        Client c(s.port());
        c.send_raw("ping\n" + std::string(kTcpMaxPendingLine, 'a'));
        EXPECT_EQ(c.line(), kPong);
        EXPECT_EQ(c.line(300), "") << "the unfinished line is exactly at the bound";
        c.send_raw("\nping\n");
        EXPECT_EQ(c.line(), kUnknown);
        EXPECT_EQ(c.line(), kPong);
    }
    {
        Client c(s.port());  // a long line, then a full-length unfinished one in the same stream
        // The stream totals 262,134 + 6 + 262,144 = 524,284 bytes, almost twice the bound, yet it
        // is accepted because only the trailing run of 'c' is unfinished.
        c.send_raw(std::string(kTcpMaxPendingLine - 10, 'a') + "\nping\n" + std::string(kTcpMaxPendingLine, 'c'));
        EXPECT_EQ(c.line(), kUnknown);
        EXPECT_EQ(c.line(), kPong);
        EXPECT_EQ(c.line(300), "") << "the unfinished line is exactly at the bound";
        c.send_raw("\nping\n");
        EXPECT_EQ(c.line(), kUnknown);
        EXPECT_EQ(c.line(), kPong);
    }
    {
        Client c(s.port());
        // Each piece is 65,536 bytes. The bound must stay divisible by four, or the pieces would
        // fall short of it and the single extra byte would not be refused.
        const std::string piece(kTcpMaxPendingLine / 4, 'b');
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.send_raw(piece));
        EXPECT_EQ(c.line(300), "") << "four pieces reach the bound";
        c.send_raw("b");
        EXPECT_EQ(c.line(), "{\"ok\":false,\"error\":\"line too long\"}");
        EXPECT_TRUE(c.closed_by_peer());
    }
}

TEST(TcpFraming, ArgumentReaders) {
    // Digits are read up to the first character that does not fit, so 16abc gives 16, but a bare
    // 0x has no digits and fails. Values wrap modulo 2^64: 18446744073709551617 is 2^64 + 1 and
    // reads as 1.
    const struct {
        const char* line;
        bool ok;
        uint64_t value;
    } numbers[] = {
        {"{\"addr\":0x10}", true, 16},   {"{\"addr\":\"16\"}", true, 16}, {"{\"addr\":16abc}", true, 16},
        {"{\"addr\":-1}", false, 0},     {"{\"addr\":0x}", false, 0},     {"{\"addr\": 7}", true, 7},
        {"{\"n\":\"k\",\"addr\" :\"0x1f\"}", true, 31}, {"{\"addr\":18446744073709551617}", true, 1},
        {"{\"addr\"}", false, 0},
    };
    for (const auto& n : numbers) {
        // The 99 is a marker: a failed read must leave the caller's variable untouched.
        uint64_t v = 99;
        EXPECT_EQ(tcp_json_get_u64(n.line, "\"addr\"", &v), n.ok) << n.line;
        EXPECT_EQ(v, n.ok ? n.value : 99) << n.line;
    }
    // A backslash is dropped and the character after it kept literally, so an escaped n becomes
    // the letter n and not a newline. An unterminated string returns false but still leaves the
    // text read so far in the output, so callers must check the result.
    const struct {
        const char* line;
        bool ok;
        const char* value;
    } strings[] = {
        {"{\"path\":\"a\\\"b\"}", true, "a\"b"}, {"{\"path\":\"a\\\\b\"}", true, "a\\b"},
        {"{\"path\":\"a\\nb\"}", true, "anb"},   {"{\"path\": \"x\"}", true, "x"},
        {"{\"path\":\"open", false, "open"},     {"{\"path\":5}", false, ""},
        {"{\"path\":\"\"}", true, ""},
    };
    for (const auto& s : strings) {
        std::string out;
        EXPECT_EQ(tcp_json_get_string(s.line, "\"path\"", &out), s.ok) << s.line;
        EXPECT_EQ(out, s.value) << s.line;
    }
    std::string hex;
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    tcp_hex_encode(&hex, bytes, 3);
    EXPECT_EQ(hex, "\"00ab7f\"");
    hex.clear();
    tcp_hex_encode(&hex, bytes, 0);
    EXPECT_EQ(hex, "\"\"");
}

TEST(TcpStop, FromAnotherThreadInEveryState) {
    tcptest::Machine m;
    TcpDebugContext ctx;
    ctx.bus = m.bus.get();
    ctx.ppu = m.ppu.get();
    {
        ServerThread s(ctx);  // accepting
        // The time limit catches a stop that only takes effect once a client connects or sends
        // something.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(s.stop());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    }
    {
        ServerThread s(ctx);  // connected, waiting for a line
        Client c(s.port());
        EXPECT_EQ(c.request("ping"), kPong);
        EXPECT_TRUE(s.stop());
        EXPECT_TRUE(c.closed_by_peer());
    }
    {
        // Blocked sending to a client that never reads: screenshots pile up in the socket buffers.
        ServerThread s(ctx);
        Client c(s.port());
        std::string many;
        for (int i = 0; i < 200; ++i) many += "{\"cmd\":\"screenshot\"}\n";
        c.send_raw(many);
        // The pause lets the server fill the socket buffers and block in its send. If it were too
        // short, the test could pass without reaching that state.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(s.stop());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    }
    {
        // Stopped before set-up finished: no connection is ever served.
        TcpDebugServer server;
        tcp_debug_server_init(&server);
        // The stop request must survive until the server is run. The run call is made on this same
        // thread, so if it forgot the request nothing would be left to end it and the test would
        // hang.
        tcp_debug_server_stop(&server);
        EXPECT_TRUE(tcp_debug_server(&server, 0, &ctx));
        tcp_debug_server_destroy(&server);
    }
}

TEST(TcpStop, QuitEndsTheServer) {
    TcpDebugContext ctx;
    ServerThread s(ctx);
    const uint16_t port = s.port();
    {
        Client c(port);
        EXPECT_EQ(c.request("{\"cmd\":\"quit\"}"), "{\"ok\":true,\"bye\":true}");
        EXPECT_TRUE(c.closed_by_peer());
    }
    // Nothing here calls stop, so the join succeeds only if the quit command itself ended the
    // server loop.
    EXPECT_TRUE(s.join());
    Client late(port);
    EXPECT_FALSE(late.connected());
}

TEST(TcpRobustness, ClientsComeAndGo) {
    tcptest::Machine m;
    TcpDebugContext ctx;
    ctx.bus = m.bus.get();
    ctx.ppu = m.ppu.get();
    ServerThread s(ctx);
    {
        Client first(s.port());
        EXPECT_EQ(first.request("ping"), kPong);
    }
    {
        Client second(s.port());
        EXPECT_EQ(second.request("ping"), kPong) << "a second client is served after the first leaves";
        // The fragment must be discarded with its connection; if it carried over, it would be
        // glued to the front of the next client's request.
        second.send_raw("{\"cmd\":\"pi");  // vanishes mid-line
    }
    {
        Client third(s.port());
        // 98,304 bytes become 196,608 hex digits, so the 100-byte read below takes only the start
        // of the reply and the client leaves with the rest outstanding.
        third.send_raw("{\"cmd\":\"read_vram\",\"addr\":0,\"len\":98304}\n");  // vanishes mid-reply
        char part[100];
        ASSERT_GT(::recv(third.fd(), part, sizeof part, 0), 0);
    }
    Client fourth(s.port());
    // The \x02 escape ends before the g because g is not a hex digit; a letter from a to f there
    // would be absorbed into the escape.
    EXPECT_EQ(fourth.request("\x01\x02garbage\xff"), kUnknown);
    // A value that does not parse as a number gets the same reply as an absent one.
    EXPECT_EQ(fourth.request("{\"cmd\":\"read_vram\",\"addr\":\"zz\",\"len\":1}"),
              "{\"ok\":false,\"error\":\"missing addr/len\"}");
    EXPECT_EQ(fourth.request("ping"), kPong);
}

TEST(TcpRobustness, HttpRequestLineClosesTheConnection) {
    TcpDebugContext ctx;
    int saves = 0;
    ctx.state_dir = fs::temp_directory_path().string();
    ctx.savestate_save = [&](const std::string&, std::string*) { return ++saves > 0; };
    ServerThread s(ctx);
    // The first request carries a valid save command on a line of its own after the headers, and
    // the second has a quit command inside its request line. Closing at the request line must
    // prevent both: a save would raise the counter, and a quit would leave the later clients
    // without a server.
    const char* requests[] = {
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n\r\n{\"cmd\":\"savestate_save\",\"path\":\"x\"}\n",
        "GET /?{\"cmd\":\"quit\"} HTTP/1.0\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\n\r\n",
    };
    for (const char* r : requests) {
        Client c(s.port());
        c.send_raw(r);
        EXPECT_TRUE(c.closed_by_peer()) << r;
    }
    EXPECT_EQ(saves, 0);
    Client c(s.port());
    EXPECT_EQ(c.request("ping"), kPong) << "the server still serves";
    // Ending in HTTP/1.1 is not enough to be taken for a request line, so a JSON command
    // containing that text is not rejected.
    EXPECT_FALSE(tcp_is_http_request_line("{\"cmd\":\"ping\"} HTTP/1.1"));
}

TEST(TcpRobustness, ListensOnLoopbackOnly) {
    TcpDebugContext ctx;
    ServerThread s(ctx);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char port_hex[8];
    // The kernel table prints ports as four uppercase hex digits, so port 8080 would be matched as
    // ":1F90".
    std::snprintf(port_hex, sizeof port_hex, ":%04X", unsigned(s.port()));
    int found = 0;
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        // State 0A marks a listening socket, which skips the header row and established
        // connections. The first eight characters of the local field are the address and the rest
        // is the port with its colon.
        if (state == "0A" && local.size() > 8 && local.substr(8) == port_hex) {
            ++found;
            EXPECT_EQ(local.substr(0, 8), "0100007F") << line;  // 127.0.0.1, little-endian hex
        }
    }
    // The count guards against a vacuous pass: with no matching row, the address check in the loop
    // would never run.
    EXPECT_EQ(found, 1);
}

}  // namespace
