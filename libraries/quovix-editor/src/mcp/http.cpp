// The HTTP/1.1 transport: POST /mcp on 127.0.0.1, one request per connection, polled once
// per frame. Nothing here waits: reads stop at the request's own limits, and an answer the
// client is slow to take is carried across polls until its deadline.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mcp.h"
#include "quovix/util/utf8.h"

namespace {

constexpr uint64_t k_head_max = 65536;
constexpr uint64_t k_body_max = 4194304;
constexpr uint64_t k_read_room = 4097;  // free bytes before each read
constexpr uint64_t k_first_capacity = 8192;
constexpr int32_t k_request_ms = 5000;  // from accept to a complete request
constexpr int32_t k_answer_ms = 5000;   // for the client to take the answer
constexpr int32_t k_drain_ms = 1000;    // for the client to close after the answer
constexpr uint64_t k_drain_step = 262144;
// The system's largest listening queue: with only 16 places, clients that keep
// reconnecting fill it between two frames, and every other client's attempt is dropped and
// retried by the system only seconds later. Queued, it waits its turn for a slot instead.
constexpr int k_backlog = SOMAXCONN;
constexpr int k_accepts_per_poll = 64;
// The least rate at which a request must arrive while others wait for a slot. Each byte
// pays for a moment at this rate, and a connection may run ahead by at most k_ahead_us, so
// bytes sent at once and then withheld buy no more than that. A new connection has
// k_grace_us to send its first bytes.
constexpr int64_t k_least_rate = 16384;  // bytes per second
constexpr int64_t k_ahead_us = 500000;
constexpr int64_t k_grace_us = 50000;

const char* const k_origin_refused =
    "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32600,\"message\":\"Origin nao permitido\"}}";
const char* const k_wrong_path = "{\"error\":\"o endpoint MCP e /mcp\"}";

enum : uint8_t { phase_reading, phase_writing, phase_draining };

int32_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

// Milliseconds between two truncated clock readings, right across the 32-bit wrap.
int32_t since(int32_t now, int32_t then) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

void close_conn(qv_mcp_server* s, int32_t i) {
    qv_mcp_conn& c = s->conns[i];
    if (c.socket >= 0) close(c.socket);
    std::free(c.buffer);
    std::free(c.answer);
    s->conns[i] = s->conns[--s->conn_count];
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Error";
    }
}

bool make_answer(int status, const char* body, const char* extra, char** answer, uint64_t* length) {
    size_t body_length = body ? std::strlen(body) : 0;
    char head[256];
    int n = std::snprintf(head, sizeof head,
                          "HTTP/1.1 %d %s\r\n%sContent-Length: %zu\r\nConnection: close\r\n%s\r\n",
                          status, reason(status), body ? "Content-Type: application/json\r\n" : "",
                          body_length, extra ? extra : "");
    if (n <= 0 || static_cast<size_t>(n) >= sizeof head) return false;
    auto* out = static_cast<char*>(std::malloc(static_cast<size_t>(n) + body_length + 1));
    if (!out) return false;
    std::memcpy(out, head, static_cast<size_t>(n));
    if (body_length) std::memcpy(out + n, body, body_length);
    out[n + body_length] = '\0';
    *answer = out;
    *length = static_cast<uint64_t>(n) + body_length;
    return true;
}

// Cuts to at most size - 1 bytes without splitting a character.
void copy_value(char* dst, size_t size, std::string_view v) {
    size_t n = quovix::util::utf8_cut_length(v.data(), v.size(), size - 1);
    std::memcpy(dst, v.data(), n);
    dst[n] = '\0';
}

// The first line of the head "Name: value" with the name in any case; the request line
// takes part in the search.
bool find_header(std::string_view head, const char* name, char* dst, size_t size) {
    size_t name_length = std::strlen(name);
    while (!head.empty()) {
        size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
        if (line.size() <= name_length || line[name_length] != ':' ||
            strncasecmp(line.data(), name, name_length) != 0)
            continue;
        std::string_view v = line.substr(name_length + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.remove_suffix(1);
        copy_value(dst, size, v);
        return true;
    }
    return false;
}

// A page in a browser may only reach the tools from the machine itself. "null" (sandboxed
// frames, local files) names no host and is refused like any foreign origin.
bool origin_allowed(std::string_view head) {
    char origin[256];
    if (!find_header(head, "Origin", origin, sizeof origin) || !origin[0]) return true;
    const char* host = std::strstr(origin, "://");
    if (!host) return false;
    host += 3;
    for (const char* local : {"localhost", "127.0.0.1", "[::1]"}) {
        size_t n = std::strlen(local);
        if (strncasecmp(host, local, n) == 0 &&
            (host[n] == '\0' || host[n] == '/' || host[n] == ':'))
            return true;
    }
    return false;
}

// The request is complete in the buffer: queue its answer and start writing it.
void start_answer(qv_mcp_conn& c, char* answer, uint64_t length, int32_t now) {
    std::free(c.buffer);  // the request is no longer needed
    c.buffer = nullptr;
    c.length = c.capacity = 0;
    c.answer = answer;
    c.answer_length = length;
    c.answer_sent = 0;
    c.phase = phase_writing;
    c.phase_time = now;
}

void answer_status(qv_mcp_conn& c, int status, int32_t now) {
    char* answer = nullptr;
    uint64_t length = 0;
    if (make_answer(status, nullptr, nullptr, &answer, &length))
        start_answer(c, answer, length, now);
    else
        c.phase = phase_draining, c.phase_time = now;
}

enum step { step_keep, step_close };

// Sends what the socket takes now. Once all is sent the write side is shut, so the client
// sees the end, and the connection drains until the client closes.
step write_some(qv_mcp_conn& c, int32_t now) {
    while (c.answer_sent < c.answer_length) {
        ssize_t n =
            send(c.socket, c.answer + c.answer_sent, c.answer_length - c.answer_sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.answer_sent += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return since(now, c.phase_time) > k_answer_ms ? step_close : step_keep;
        return step_close;
    }
    std::free(c.answer);
    c.answer = nullptr;
    shutdown(c.socket, SHUT_WR);
    c.phase = phase_draining;
    c.phase_time = now;
    return step_keep;
}

// Reads and drops what the client still sends, so that closing does not reset the
// connection before the client has read the answer. Bounded per poll and in time.
step drain(qv_mcp_conn& c, int32_t now) {
    char scrap[16384];
    uint64_t taken = 0;
    while (taken < k_drain_step) {
        ssize_t n = recv(c.socket, scrap, sizeof scrap, 0);
        if (n == 0) return step_close;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return step_close;
            break;
        }
        taken += static_cast<uint64_t>(n);
    }
    c.drained += taken;
    if (c.drained > k_body_max || since(now, c.phase_time) > k_drain_ms) return step_close;
    return step_keep;
}

// Looks for the end of the head in the newly read bytes; once found, the request's full
// size is known and nothing past it is ever read.
bool scan_head(qv_mcp_conn& c, int32_t now) {
    uint64_t from = c.scanned > 3 ? c.scanned - 3 : 0;
    c.scanned = c.length;
    const char* sep =
        static_cast<const char*>(memmem(c.buffer + from, c.length - from, "\r\n\r\n", 4));
    if (!sep) {
        // Past the limit, unless the last bytes begin a separator that would end a head
        // of at most k_head_max bytes.
        uint64_t partial = 0;
        for (uint64_t k = 3; k > 0 && !partial; --k)
            if (c.length >= k && std::memcmp(c.buffer + c.length - k, "\r\n\r\n", k) == 0)
                partial = k;
        if (c.length - partial > k_head_max) {
            answer_status(c, 413, now);
            return false;
        }
        return true;
    }
    c.head = static_cast<uint64_t>(sep - c.buffer);
    uint64_t body = 0;
    char value[32];
    if (find_header(std::string_view(c.buffer, c.head), "Content-Length", value, sizeof value)) {
        errno = 0;
        unsigned long long n = std::strtoull(value, nullptr, 10);
        if (n > k_body_max || errno == ERANGE) {
            answer_status(c, 413, now);
            return false;
        }
        body = n;
    }
    c.total = c.head + 4 + body;
    return true;
}

bool grow(qv_mcp_conn& c, uint64_t room) {
    uint64_t cap = c.capacity ? c.capacity * 2 : k_first_capacity;
    while (cap - c.length < room) cap *= 2;
    uint64_t limit = (c.total ? c.total : k_head_max + 4) + 1;
    cap = std::min(cap, std::max(limit, c.length + room));
    auto* grown = static_cast<char*>(std::realloc(c.buffer, cap));
    if (!grown) return false;
    c.buffer = grown;
    c.capacity = cap;
    return true;
}

int64_t age_us(const qv_mcp_conn& c, int32_t now) {
    return static_cast<int64_t>(since(now, c.accept_time)) * 1000;
}

// Bytes that arrived keep the connection on time for as long as they take at the least
// rate; a connection already behind pays its debt first.
void pay(qv_mcp_conn& c, uint64_t bytes, int32_t now) {
    int64_t bought = static_cast<int64_t>(std::min<uint64_t>(bytes, k_body_max + k_head_max)) *
                     1000000 / k_least_rate;
    c.paid_us = std::min(c.paid_us + bought, age_us(c, now) + k_ahead_us);
}

// How far the connection is behind the least rate, in microseconds; 0 or less: on time.
int64_t lag_us(const qv_mcp_conn& c, int32_t now) { return age_us(c, now) - c.paid_us; }

// Reads what the socket holds, never past the request's limits. True when the peer closed
// or failed.
bool read_some(qv_mcp_conn& c, int32_t now) {
    while (c.phase == phase_reading) {
        uint64_t limit = c.total ? c.total : k_head_max + 4;
        if (c.length >= limit) return false;
        uint64_t room = std::min(k_read_room, limit - c.length + 1);
        if (c.capacity - c.length < room && !grow(c, room)) return true;
        uint64_t want = std::min(c.capacity - c.length - 1, limit - c.length);
        ssize_t n = recv(c.socket, c.buffer + c.length, want, 0);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        c.length += static_cast<uint64_t>(n);
        pay(c, static_cast<uint64_t>(n), now);
        c.buffer[c.length] = '\0';
        if (!c.total) scan_head(c, now);
    }
    return false;
}

// One slot's turn in a poll; counts a request handed to the core in *served.
step visit(qv_mcp_server* s, qv_mcp_conn& c, int32_t now, int* served) {
    if (c.phase == phase_reading) {
        bool ended = read_some(c, now);
        if (c.phase == phase_reading) {
            if (c.total && c.length >= c.total) {
                char* answer = nullptr;
                uint64_t length = 0;
                if (qv_mcp_http_answer(s, c.buffer, c.head, c.total - c.head - 4, &answer, &length))
                    ++*served;
                if (!answer) return step_close;
                start_answer(c, answer, length, now);
            } else if (ended) {
                return step_close;
            } else {
                return since(now, c.accept_time) > k_request_ms ? step_close : step_keep;
            }
        }
    }
    if (c.phase == phase_writing && write_some(c, now) == step_close) return step_close;
    if (c.phase == phase_draining) return drain(c, now);
    return step_keep;
}

bool connection_pending(int listen_socket) {
    pollfd p = {listen_socket, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Frees a slot for a waiting connection. A client that opens connections and never ends
// its requests would otherwise hold every slot, reconnecting as each one times out. Counting
// bytes or recent bytes cannot tell it from an honest client: one byte now and then, or a
// large piece at once and then nothing, is cheap to send. So a request must keep arriving
// at a least rate, and the slot goes to the connection furthest behind it; one that keeps
// up is never pushed out, and the waiting connection then waits for a later poll. The
// chosen one gets one last read first: a request completed since the last poll is served,
// and one that caught up stays. Connections accepted in this poll are not read yet and
// stay. False when no slot can be freed in this poll.
bool make_room(qv_mcp_server* s, int32_t now, int* served) {
    while (s->conn_count >= QV_MCP_MAX_CONN) {
        int32_t worst = -1;
        int64_t worst_lag = 0;
        for (int32_t i = 0; i < s->conn_count; ++i) {
            const qv_mcp_conn& c = s->conns[i];
            if (c.phase != phase_reading || c.fresh) continue;
            int64_t lag = lag_us(c, now);
            if (lag > worst_lag) worst = i, worst_lag = lag;
        }
        if (worst < 0) return false;
        qv_mcp_conn& c = s->conns[worst];
        if (visit(s, c, now, served) == step_close)
            close_conn(s, worst);
        else if (c.phase == phase_reading && lag_us(c, now) > 0)
            close_conn(s, worst);
    }
    return true;
}

}  // namespace

bool qv_mcp_http_answer(qv_mcp_server* server, const char* request, uint64_t head_length,
                        uint64_t body_length, char** answer, uint64_t* answer_length) {
    *answer = nullptr;
    *answer_length = 0;
    std::string_view head(request, head_length);
    char line[256];
    copy_value(line, sizeof line, head.substr(0, head.find('\n')));
    char method[8] = "", path[128] = "";
    std::sscanf(line, "%7s %127s", method, path);
    if (char* query = std::strchr(path, '?')) *query = '\0';

    if (!origin_allowed(head)) {
        make_answer(403, k_origin_refused, nullptr, answer, answer_length);
        return false;
    }
    if (std::strcmp(path, "/mcp") != 0) {
        make_answer(404, k_wrong_path, nullptr, answer, answer_length);
        return false;
    }
    if (std::strcmp(method, "POST") != 0) {
        make_answer(405, nullptr, "Allow: POST\r\n", answer, answer_length);
        return false;
    }

    char version[64], mcp_method[128], mcp_name[512];
    qv_mcp_headers headers = {
        find_header(head, "MCP-Protocol-Version", version, sizeof version) ? version : nullptr,
        find_header(head, "Mcp-Method", mcp_method, sizeof mcp_method) ? mcp_method : nullptr,
        find_header(head, "Mcp-Name", mcp_name, sizeof mcp_name) ? mcp_name : nullptr,
    };
    int status = 200;
    char* reply =
        qv_mcp_server_handle_len(server, request + head_length + 4, body_length, &headers, &status);
    make_answer(status, reply, nullptr, answer, answer_length);
    std::free(reply);
    return true;
}

bool qv_mcp_server_listen(qv_mcp_server* server, int port) {
    if (!server) return false;
    qv_mcp_http_close(server);
    if (port < 0 || port > 65535) return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, k_backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        close(fd);
        return false;
    }
    server->listen_socket = fd;
    server->port = ntohs(addr.sin_port);
    return true;
}

int qv_mcp_server_port(const qv_mcp_server* server) {
    return server && server->listen_socket >= 0 ? server->port : 0;
}

int qv_mcp_server_poll(qv_mcp_server* server) {
    if (!server || server->listen_socket < 0) return 0;
    int32_t now = now_ms();
    int served = 0;
    // With every slot taken, a waiting connection is accepted only when a slot can be
    // freed; otherwise it stays queued for a later poll.
    for (int k = 0; k < k_accepts_per_poll; ++k) {
        bool full = server->conn_count >= QV_MCP_MAX_CONN;
        if (full &&
            (!connection_pending(server->listen_socket) || !make_room(server, now, &served)))
            break;
        int fd = accept4(server->listen_socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        qv_mcp_conn& c = server->conns[server->conn_count++];
        c = {};
        c.socket = fd;
        c.accept_time = now;
        c.paid_us = k_grace_us;
        c.fresh = 1;
    }
    now = now_ms();
    for (int32_t i = server->conn_count - 1; i >= 0; --i) {
        server->conns[i].fresh = 0;
        if (visit(server, server->conns[i], now, &served) == step_close) close_conn(server, i);
    }
    return served;
}

void qv_mcp_http_close(qv_mcp_server* server) {
    if (!server) return;
    while (server->conn_count > 0) close_conn(server, server->conn_count - 1);
    if (server->listen_socket >= 0) close(server->listen_socket);
    server->listen_socket = -1;
    server->port = 0;
}
