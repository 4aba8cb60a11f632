// The HTTP transport: request handling in memory, then real loopback connections polled
// the way the editor's frame loop polls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mcp.h"

namespace {

using clock_type = std::chrono::steady_clock;

void tool_ping(void*, qv_mcp_req* req) { qv_mcp_req_text(req, "pong"); }

// Answers with as many bytes as its context says, to fill a client's socket buffers.
void tool_big(void* context, qv_mcp_req* req) {
    std::string text(*static_cast<size_t*>(context), 'x');
    qv_mcp_req_text(req, "%s", text.c_str());
}

const qv_mcp_tool s_ping = {.name = "pong", .handler = tool_ping};
const qv_mcp_tool s_big = {.name = "grande", .handler = tool_big};
size_t s_big_size = 16 << 20;

const std::string k_ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";

std::string post(const std::string& body, const std::string& extra_headers = "",
                 const std::string& target = "/mcp") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct answer {
    bool served = false;
    std::string text;
    int status() const { return text.size() > 12 ? std::atoi(text.c_str() + 9) : 0; }
    std::string body() const {
        size_t at = text.find("\r\n\r\n");
        return at == std::string::npos ? "" : text.substr(at + 4);
    }
};

class Http : public ::testing::Test {
  protected:
    void SetUp() override {
        server = qv_mcp_server_new("quovix-teste", "0.1.0", nullptr);
        ASSERT_NE(server, nullptr);
        qv_mcp_server_add_tool(server, &s_ping, nullptr);
        qv_mcp_server_add_tool(server, &s_big, &s_big_size);
    }
    void TearDown() override { qv_mcp_server_free(server); }

    // Serves a whole request held in memory.
    answer serve(const std::string& request) {
        answer a;
        size_t head = request.find("\r\n\r\n");
        EXPECT_NE(head, std::string::npos);
        char* text = nullptr;
        uint64_t length = 0;
        a.served = qv_mcp_http_answer(server, request.c_str(), head, request.size() - head - 4,
                                      &text, &length);
        EXPECT_NE(text, nullptr);
        if (text) a.text.assign(text, length);
        std::free(text);
        return a;
    }

    qv_mcp_server* server = nullptr;
};

}  // namespace

TEST_F(Http, AnswerFormatAndStatuses) {
    answer a = serve(post(k_ping));
    EXPECT_TRUE(a.served);
    std::string body = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}";
    EXPECT_EQ(a.text, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);

    struct Case {
        const char* what;
        std::string request;
        bool served;
        std::string head;  // the answer begins with it
        std::string body;  // exact body ("-" for any)
    } cases[] = {
        {"GET", "GET /mcp HTTP/1.1\r\nHost: x\r\n\r\n", false,
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\nAllow: "
         "POST\r\n\r\n",
         ""},
        {"query ignored", post(k_ping, "", "/mcp?x=1"), true, "HTTP/1.1 200 OK\r\n", "-"},
        {"other path", post(k_ping, "", "/api"), false,
         "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n",
         "{\"error\":\"o endpoint MCP e /mcp\"}"},
        {"no request line", "\r\n\r\n", false, "HTTP/1.1 404 Not Found\r\n", "-"},
        {"notification", post("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}"),
         true, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", ""},
        {"no Content-Length", "POST /mcp HTTP/1.1\r\nHost: x\r\n\r\n", true,
         "HTTP/1.1 400 Bad Request\r\n", "-"},
        {"batch", post("[]"), true, "HTTP/1.1 400 Bad Request\r\n",
         "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32600,\"message\":\"Esperava um objeto "
         "JSON-RPC (lotes nao sao "
         "aceitos)\"}}"},
        {"foreign origin before the path",
         post(k_ping, "Origin: http://evil.example.com\r\n", "/api"), false,
         "HTTP/1.1 403 Forbidden\r\n",
         "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32600,\"message\":\"Origin nao permitido\"}}"},
        {"unknown method with _meta",
         post("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"a/b\",\"params\":{\"_meta\":"
              "{\"io.modelcontextprotocol/protocolVersion\":\"2026-07-28\","
              "\"io.modelcontextprotocol/clientCapabilities\":{}}}}",
              "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: a/b\r\n"),
         true, "HTTP/1.1 404 Not Found\r\n", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer r = serve(c.request);
        EXPECT_EQ(r.served, c.served);
        EXPECT_EQ(r.text.rfind(c.head, 0), 0u) << r.text;
        if (c.body != "-") {
            EXPECT_EQ(r.body(), c.body);
        }
        EXPECT_NE(r.text.find("Content-Length: " + std::to_string(r.body().size()) + "\r\n"),
                  std::string::npos);
    }
}

TEST_F(Http, OriginsFromTheMachineOnly) {
    struct Case {
        const char* origin;  // null: no header
        int status;
    } cases[] = {
        {nullptr, 200},
        {"", 200},
        {"http://localhost", 200},
        {"http://localhost:5173", 200},
        {"http://LocalHost:5173", 200},
        {"https://localhost/app", 200},
        {"http://127.0.0.1:8080", 200},
        {"http://[::1]:3000", 200},
        {"null", 403},  // sandboxed frames and local files
        {"http://evil.example.com", 403},
        {"http://localhostevil.com", 403},
        {"http://localhost.evil.com", 403},
        {"http://127.0.0.1.evil.com", 403},
        {"http://localhost@evil.com", 403},
        {"localhost", 403},
        {"file://", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin ? c.origin : "(none)");
        std::string h = c.origin ? std::string("Origin: ") + c.origin + "\r\n" : "";
        EXPECT_EQ(serve(post(k_ping, h)).status(), c.status);
    }
}

TEST_F(Http, HeaderNamesMatchInAnyCase) {
    std::string body =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/"
        "call\",\"params\":{\"name\":\"pong\",\"_meta\":"
        "{\"io.modelcontextprotocol/protocolVersion\":\"2026-07-28\",\"io.modelcontextprotocol/"
        "clientCapabilities\":{}}}}";
    struct Case {
        std::string headers;
        int status;
    } cases[] = {
        {"mcp-protocol-version: 2026-07-28\r\nmcp-method: tools/call\r\nmcp-name: pong\r\n", 200},
        {"MCP-PROTOCOL-VERSION:2026-07-28  \r\nMCP-METHOD:\ttools/call\r\nMCP-NAME: "
         "=?base64?cG9uZw==?=\r\n",
         200},
        // A header whose name only begins with the wanted one does not count.
        {"MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Names: pong\r\n", 400},
        {"MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Name : pong\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        answer a = serve(post(body, c.headers));
        EXPECT_EQ(a.status(), c.status) << a.text;
    }
}

// ---------------------------------------------------------------- over sockets

namespace {

int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
}

// What the client holds now: its bytes, and whether the server closed the connection.
struct received {
    std::string data;
    bool closed = false;
};

void take(int fd, received& r) {
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            r.data.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) r.closed = true;
        return;
    }
}

// Polls the server like frames do until `done` holds or time runs out; whether it held.
template <class Done>
bool poll_until(qv_mcp_server* s, double seconds, Done done) {
    auto end = clock_type::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (clock_type::now() >= end) return false;
        qv_mcp_server_poll(s);
        usleep(1000);
    }
    return true;
}

// Polls the server like frames do until the client's connection is closed or time runs out.
received poll_until_closed(qv_mcp_server* s, int fd, double seconds) {
    received r;
    auto end = clock_type::now() + std::chrono::duration<double>(seconds);
    while (!r.closed && clock_type::now() < end) {
        qv_mcp_server_poll(s);
        take(fd, r);
        usleep(1000);
    }
    return r;
}

}  // namespace

TEST_F(Http, ListensOnLoopbackAndReportsThePort) {
    EXPECT_EQ(qv_mcp_server_port(server), 0);
    EXPECT_EQ(qv_mcp_server_poll(server), 0);
    ASSERT_TRUE(qv_mcp_server_listen(server, 0));
    int port = qv_mcp_server_port(server);
    EXPECT_GT(port, 0);
    qv_mcp_server* other = qv_mcp_server_new(nullptr, nullptr, nullptr);
    EXPECT_FALSE(qv_mcp_server_listen(other, port));  // taken
    EXPECT_EQ(qv_mcp_server_port(other), 0);
    EXPECT_FALSE(qv_mcp_server_listen(other, 70000));
    qv_mcp_server_free(other);
    EXPECT_EQ(qv_mcp_server_port(nullptr), 0);
    EXPECT_FALSE(qv_mcp_server_listen(nullptr, 0));
    qv_mcp_http_close(server);
    EXPECT_EQ(qv_mcp_server_port(server), 0);
    EXPECT_LT(connect_to(port), 0);
}

TEST_F(Http, RequestArrivingInPiecesIsServedOnce) {
    ASSERT_TRUE(qv_mcp_server_listen(server, 0));
    int fd = connect_to(qv_mcp_server_port(server));
    ASSERT_GE(fd, 0);
    std::string request = post(k_ping);
    int served = 0;
    for (size_t i = 0; i < request.size(); i += 7) {
        send_all(fd, request.substr(i, 7));
        usleep(500);
        served += qv_mcp_server_poll(server);
    }
    received r = poll_until_closed(server, fd, 3);
    served += qv_mcp_server_poll(server);
    EXPECT_EQ(served, 1);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.data.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.data;
    EXPECT_NE(r.data.find("\"id\":1"), std::string::npos);
    close(fd);
}

TEST_F(Http, BodyIsReadOnlyToItsDeclaredLength) {
    ASSERT_TRUE(qv_mcp_server_listen(server, 0));
    int fd = connect_to(qv_mcp_server_port(server));
    // Two bytes of body declared; what follows is never part of the message.
    send_all(fd, "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]{\"jsonrpc\":\"2.0\"}");
    received r = poll_until_closed(server, fd, 3);
    EXPECT_NE(r.data.find("lotes nao sao aceitos"), std::string::npos) << r.data;
    close(fd);
}

TEST_F(Http, LimitsAnswer413AtOnce) {
    ASSERT_TRUE(qv_mcp_server_listen(server, 0));
    int port = qv_mcp_server_port(server);
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        // Declared too large: answered before any of the body is sent.
        {"Content-Length 4194305", "POST /mcp HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n"},
        {"Content-Length beyond 64 bits",
         "POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
        {"negative Content-Length", "POST /mcp HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"head of 65537 bytes", "POST /mcp HTTP/1.1\r\nX: " + std::string(65537 - 23, 'a')},
        {"head of 65537 bytes then its end",
         "POST /mcp HTTP/1.1\r\nX: " + std::string(65537 - 23, 'a') + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        send_all(fd, c.data);
        received r = poll_until_closed(server, fd, 3);
        EXPECT_EQ(r.data.rfind("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n", 0), 0u)
            << r.data.substr(0, 80);
        EXPECT_TRUE(r.closed);
        close(fd);
    }
    // A head of exactly 65536 bytes is still read.
    int fd = connect_to(port);
    std::string head = "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\nX: ";
    head += std::string(65536 - head.size(), 'a');
    send_all(fd, head + "\r\n\r\n[]");
    received r = poll_until_closed(server, fd, 3);
    EXPECT_EQ(r.data.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << r.data.substr(0, 80);
    close(fd);
}

TEST_F(Http, BufferStaysWithinTheRequestSize) {
    ASSERT_TRUE(qv_mcp_server_listen(server, 0));
    int fd = connect_to(qv_mcp_server_port(server));
    std::string head = "POST /mcp HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n";
    send_all(fd, head + std::string(1 << 20, ' '));
    for (int i = 0; i < 50; ++i) {
        qv_mcp_server_poll(server);
        usleep(1000);
    }
    ASSERT_EQ(server->conn_count, 1);
    EXPECT_EQ(server->conns[0].length, head.size() + (1u << 20));
    EXPECT_LE(server->conns[0].capacity, head.size() + 4194304 + 1);
    close(fd);
}

namespace {

int count_closed(const std::vector<int>& fds) {
    int closed = 0;
    for (int fd : fds) {
        received r;
        take(fd, r);
        closed += r.closed;
    }
    return closed;
}

}  // namespace

TEST_F(Http, ASeventeenthConnectionPushesOutTheOneFurthestBehind) {
    ASSERT_TRUE(qv_mcp_server_listen(server, 0));
    int port = qv_mcp_server_port(server);

    // Seventeen arrive together: sixteen take the slots, the last waits, since none of the
    // sixteen has been read in the poll that accepted them; then it takes one idle
    // connection's slot, and nobody else's.
    std::vector<int> together;
    for (int i = 0; i < 17; ++i) {
        together.push_back(connect_to(port));
        ASSERT_GE(together.back(), 0);
    }
    ASSERT_TRUE(poll_until(server, 5, [&] { return server->conn_count == 16; }));
    EXPECT_EQ(count_closed(together), 0);
    ASSERT_TRUE(poll_until(server, 5, [&] { return count_closed(together) == 1; }));
    poll_until(server, 0.1, [] { return false; });
    EXPECT_EQ(server->conn_count, 16);
    EXPECT_EQ(count_closed(together), 1);  // no one else since
    for (int fd : together) close(fd);
    ASSERT_TRUE(poll_until(server, 5, [&] { return server->conn_count == 0; }));

    // The oldest has sent the start of a request; fifteen others come later and send
    // nothing. The oldest then sends a large part of its body, and is on time again. The
    // newest pushes out the first of those that sent nothing, not the oldest, which was
    // further behind before its last piece.
    int oldest = connect_to(port);
    ASSERT_GE(oldest, 0);
    const std::string part(30000, ' ');
    send_all(oldest, "POST /mcp HTTP/1.1\r\nContent-Length: 30010\r\n\r\n[");
    ASSERT_TRUE(poll_until(server, 5,
                           [&] { return server->conn_count == 1 && server->conns[0].length > 0; }));
    std::vector<int> later;
    for (int i = 0; i < 15; ++i) {
        later.push_back(connect_to(port));
        ASSERT_GE(later.back(), 0);
        if (i == 0) {  // it is the first accepted, the others a poll later
            ASSERT_TRUE(poll_until(server, 5, [&] { return server->conn_count == 2; }));
        }
    }
    ASSERT_TRUE(poll_until(server, 5, [&] { return server->conn_count == 16; }));
    EXPECT_EQ(count_closed(later) + count_closed({oldest}), 0);
    send_all(oldest, part);
    int newest = connect_to(port);
    ASSERT_GE(newest, 0);
    received first_later;
    ASSERT_TRUE(poll_until(server, 5, [&] {
        take(later[0], first_later);
        return first_later.closed;
    }));
    EXPECT_EQ(first_later.data, "");  // dropped without an answer
    EXPECT_EQ(server->conn_count, 16);
    EXPECT_EQ(count_closed(later), 1);  // that one only
    EXPECT_EQ(count_closed({oldest}), 0);
    send_all(oldest, "]        ");  // the rest of its body
    received r = poll_until_closed(server, oldest, 3);
    EXPECT_EQ(r.data.rfind("HTTP/1.1 ", 0), 0u) << "the oldest was dropped";
    send_all(newest, post(k_ping));
    r = poll_until_closed(server, newest, 3);
    EXPECT_EQ(r.data.rfind("HTTP/1.1 200 OK", 0), 0u);
    close(oldest);
    close(newest);
    for (int fd : later) close(fd);
}

TEST_F(Http, ClientThatStopsSendingIsDroppedAfterFiveSeconds) {
    ASSERT_TRUE(qv_mcp_server_listen(server, 0));
    int fd = connect_to(qv_mcp_server_port(server));
    send_all(fd, "POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\n[");
    auto start = clock_type::now();
    received r = poll_until_closed(server, fd, 8);
    double waited = std::chrono::duration<double>(clock_type::now() - start).count();
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.data, "");  // dropped without an answer
    EXPECT_GT(waited, 4.9);
    EXPECT_LT(waited, 6.5);
    close(fd);
}

TEST_F(Http, ClientThatStopsReadingCannotHoldThePoll) {
    ASSERT_TRUE(qv_mcp_server_listen(server, 0));
    int port = qv_mcp_server_port(server);
    int slow = connect_to(port);
    int small = 4096;
    setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    send_all(slow, post("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/"
                        "call\",\"params\":{\"name\":\"grande\"}}"));

    // The slow client never reads its 16 MiB answer; every poll still returns at once and
    // other clients are served meanwhile. The loop waits for both within a generous bound.
    double longest = 0;
    bool other_served = false;
    int other = -1;
    received other_r;
    auto start = clock_type::now();
    while (std::chrono::duration<double>(clock_type::now() - start).count() < 120) {
        auto t0 = clock_type::now();
        int served = qv_mcp_server_poll(server);
        // Polls that ran a tool take the tool's time; the others must not wait for anyone.
        if (served == 0)
            longest =
                std::max(longest, std::chrono::duration<double>(clock_type::now() - t0).count());
        double since = std::chrono::duration<double>(clock_type::now() - start).count();
        if (other < 0 && since > 0.5) {
            other = connect_to(port);
            send_all(other, post(k_ping));
        }
        if (other >= 0 && !other_served) {
            take(other, other_r);
            other_served = other_r.closed && other_r.data.rfind("HTTP/1.1 200 OK", 0) == 0;
        }
        if (server->conn_count == 0 && other_served) break;
        usleep(2000);
    }
    double total = std::chrono::duration<double>(clock_type::now() - start).count();
    EXPECT_TRUE(other_served);
    // A poll that waited for the client would wait for it to read, or for the answer's 5 s
    // to run out; a loaded machine delays a poll by far less than that.
    EXPECT_LT(longest, 2.5) << "a poll waited for the client";
    EXPECT_EQ(server->conn_count, 0);  // the stalled answer was abandoned
    EXPECT_GT(total, 4.5);
    close(slow);
    if (other >= 0) close(other);
}

namespace {

// How a holder holds its slot without ever completing a request: it sends nothing, 30 bytes
// of a head, 60 KB of a head at once, or one byte of a head every 10 ms.
enum class hold { idle, half_head, big_half_head, trickle };

// Connections that hold slots without ever completing a request; when the server closes
// one, it connects again at once if `reconnect` is set.
class holders {
  public:
    holders(int port, int count, hold how, bool reconnect)
        : port_(port), how_(how), reconnect_(reconnect), conns_(static_cast<size_t>(count)) {
        head_ = "POST /mcp HTTP/1.1\r\nContent-Le";
        if (how_ != hold::half_head) {
            head_ = "POST /mcp HTTP/1.1\r\nX-Pad: ";
            head_.append(60000 - head_.size(), 'x');
        }
        thread_ = std::thread([this] { run(); });
    }
    ~holders() {
        stop_ = true;
        thread_.join();
        for (const conn& c : conns_)
            if (c.fd >= 0) close(c.fd);
    }
    int connected() const { return connected_.load(); }

  private:
    struct conn {
        int fd = -1;
        bool up = false;
        size_t sent = 0;  // of the head
        size_t due = 0;   // of the head, what it should have sent by now
    };

    void open_one(conn& c) {
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        c.up = false;
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            now_up(c);
        else if (errno != EINPROGRESS)
            drop(c);
    }
    void now_up(conn& c) {
        c.up = true;
        ++connected_;
        c.sent = 0;
        c.due = how_ == hold::idle ? 0 : how_ == hold::trickle ? 1 : head_.size();
        send_due(c);
    }
    void send_due(conn& c) {
        while (c.sent < c.due) {
            ssize_t n = send(c.fd, head_.data() + c.sent, c.due - c.sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            c.sent += static_cast<size_t>(n);
        }
    }
    void drop(conn& c) {
        close(c.fd);
        c.fd = -1;
        if (reconnect_ && !stop_) open_one(c);
    }
    void run() {
        for (conn& c : conns_) open_one(c);
        std::vector<pollfd> polled;
        std::vector<conn*> of;
        auto next_trickle = clock_type::now();
        while (!stop_) {
            if (how_ == hold::trickle && clock_type::now() >= next_trickle) {
                next_trickle += std::chrono::milliseconds(10);
                for (conn& c : conns_)
                    if (c.fd >= 0 && c.up && c.due < head_.size()) ++c.due;
            }
            polled.clear();
            of.clear();
            for (conn& c : conns_) {
                if (c.fd < 0) continue;
                if (c.up) send_due(c);
                short want = c.up ? POLLIN : POLLOUT;
                if (c.up && c.sent < c.due) want |= POLLOUT;
                polled.push_back({c.fd, want, 0});
                of.push_back(&c);
            }
            if (::poll(polled.data(), polled.size(), 5) <= 0) continue;
            for (size_t i = 0; i < polled.size(); ++i) {
                conn& c = *of[i];
                short ev = polled[i].revents;
                if (!ev) continue;
                if (!c.up) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error || (ev & (POLLERR | POLLHUP)))
                        drop(c);
                    else
                        now_up(c);
                    continue;
                }
                if (!(ev & (POLLIN | POLLERR | POLLHUP))) continue;
                char scrap[4096];
                ssize_t n = recv(c.fd, scrap, sizeof scrap, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) drop(c);
            }
        }
    }

    int port_;
    hold how_;
    bool reconnect_;
    std::string head_;
    std::vector<conn> conns_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connected_{0};
    std::thread thread_;
};

// Sends one tools/list whose body is padded to `size` bytes, in `pieces` even pieces over
// `spread` seconds, and waits for the whole answer; all within `limit` seconds. The answer
// as far as it came.
std::string timed_tools_list(int port, size_t size, int pieces, double spread, double limit,
                             double* took) {
    auto start = clock_type::now();
    auto left_ms = [&] {
        double spent = std::chrono::duration<double>(clock_type::now() - start).count();
        return static_cast<int>((limit - spent) * 1000);
    };
    std::string body =
        "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/list\",\"params\":{\"pad\":\"";
    const std::string end = "\"}}";
    body.append(size > body.size() + end.size() ? size - body.size() - end.size() : 0, 'x');
    const std::string request = post(body + end);
    std::string answer;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Sends all of [data, data + n) as the socket takes it.
    auto send_fully = [&](const char* data, size_t n) {
        while (n > 0) {
            ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
            if (k > 0) {
                data += k;
                n -= static_cast<size_t>(k);
                continue;
            }
            if (k < 0 && errno == EINTR) continue;
            pollfd p = {fd, POLLOUT, 0};
            if (k >= 0 || errno != EAGAIN || left_ms() <= 0 || ::poll(&p, 1, left_ms()) != 1)
                return false;
        }
        return true;
    };
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!up && errno == EINPROGRESS) {
        pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        up = ::poll(&p, 1, std::max(left_ms(), 0)) == 1 &&
             getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    for (int i = 0; up && i < pieces; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(spread * i / pieces));
        size_t from = request.size() * i / pieces, to = request.size() * (i + 1) / pieces;
        up = send_fully(request.data() + from, to - from);
    }
    if (up) {
        for (int wait = left_ms(); wait > 0; wait = left_ms()) {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, wait) != 1) break;
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    *took = std::chrono::duration<double>(clock_type::now() - start).count();
    close(fd);
    return answer;
}

}  // namespace

TEST_F(Http, ConnectionsHoldingUnfinishedRequestsCannotLockOthersOut) {
    ASSERT_TRUE(qv_mcp_server_listen(server, 0));
    int port = qv_mcp_server_port(server);
    // The server is polled as the editor's frames poll it, 60 times a second.
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        while (!stop) {
            qv_mcp_server_poll(server);
            usleep(16000);
        }
    });
    struct Case {
        const char* what;
        int count;
        hold how;
        bool reconnect;
        int smalls;     // small requests first, each answered in time
        size_t size;    // of the request's body sent three times; 0: as small as it comes
        int pieces;     // in which it is sent,
        double spread;  // evenly over these seconds
    } cases[] = {
        {"no other connection", 0, hold::idle, false, 0, 0, 1, 0},
        {"every slot idle", QV_MCP_MAX_CONN, hold::idle, false, 0, 0, 1, 0},
        {"every slot holding half a head", QV_MCP_MAX_CONN, hold::half_head, false, 0, 0, 1, 0},
        {"200 half heads reconnecting", 200, hold::half_head, true, 0, 0, 1, 0},
        {"200 idle connections reconnecting", 200, hold::idle, true, 0, 0, 1, 0},
        // An honest request that takes its time keeps its slot however often the others
        // are pushed out.
        {"20 half heads reconnecting, 3.9 MB sent over 3 s", 20, hold::half_head, true, 0, 3900000,
         100, 3},
        {"20 half heads reconnecting, 20 KB in 10 pieces over 0.5 s", 20, hold::half_head, true, 0,
         20000, 10, 0.5},
        // Neither a byte now and then nor a large piece at once and then nothing keeps a
        // slot from those who send their requests.
        {"32 one-byte tricklers reconnecting", 32, hold::trickle, true, 5, 20000, 10, 0.5},
        {"100 one-byte tricklers reconnecting", 100, hold::trickle, true, 5, 20000, 10, 0.5},
        {"20 holders of 60 KB of a head reconnecting", 20, hold::big_half_head, true, 5, 20000, 10,
         0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        holders held(port, c.count, c.how, c.reconnect);
        // The holders are in, well within the time limit of a request; those that reconnect
        // have been pushed out and come back, on average, once each, so that those who wait
        // in the listening queue (or for the system to retry an attempt it refused) and those
        // who reconnect at once are all at work. Then a request now and then, each of them
        // answered in time.
        int want = c.reconnect ? 2 * c.count : std::min(c.count, QV_MCP_MAX_CONN);
        auto until = clock_type::now() + std::chrono::seconds(15);
        while (held.connected() < want && clock_type::now() < until) usleep(10000);
        ASSERT_GE(held.connected(), want);
        for (int attempt = 0; attempt < c.smalls + 3; ++attempt) {
            SCOPED_TRACE(attempt);
            bool small = attempt < c.smalls;
            size_t size = small ? 0 : c.size;
            int pieces = small ? 1 : c.pieces;
            double spread = small ? 0 : c.spread;
            double took = 0, limit = spread + 2.0;
            std::string answer = timed_tools_list(port, size, pieces, spread, limit, &took);
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 80);
            EXPECT_NE(answer.find("\"id\":7"), std::string::npos);
            EXPECT_NE(answer.find("\"tools\":["), std::string::npos);
            EXPECT_LT(took, limit);
            usleep(small ? 100000 : 300000);
        }
    }
    stop = true;
    frames.join();
}
