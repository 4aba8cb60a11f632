// The TCP transport: connect with a time-out, blocking reads and writes bounded by the
// socket's time-outs, and sends that never raise SIGPIPE.
#include "tcp.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv_socket {

namespace {

// Opens TCP streams and moves their bytes. tcp_connect resolves the host, tries the addresses in
// list order with try_address, and returns a heap qv_stream that holds the socket and the s_tcp
// operations. Callers then read, write and close through those operations, and closing frees the
// stream. The socket is non-blocking only while connecting; afterwards its own time-outs bound the
// waits, and a stream that carries a deadline is polled first. Failures leave their text in the
// stream's error field or, while connecting, in the caller's buffer.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The socket's own time-out (SO_RCVTIMEO or SO_SNDTIMEO) in milliseconds; 0: none.
int64_t socket_timeout_ms(int fd, int option) {
    timeval tv = {};
    socklen_t len = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0) return 0;
    return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// With a deadline, waits until the socket is ready for `events` (false: time is up). One
// wait lasts at most the socket's own time-out, as a receive or send without a deadline
// would: the deadline bounds the whole exchange, the time-out each wait for progress.
bool ready_before_deadline(qv_stream* s, short events, const char* timeout_text) {
    // The deadline is a point on the now_ms clock, not a duration. tcp_connect leaves it 0, so a
    // new stream skips the poll and relies on the socket's time-outs.
    if (!s->deadline) return true;
    const int64_t idle = socket_timeout_ms(s->fd, events == POLLIN ? SO_RCVTIMEO : SO_SNDTIMEO);
    const int64_t start = now_ms();
    for (;;) {
        int64_t now = now_ms();
        int64_t wait = s->deadline - now;
        // The nearer limit wins: 8000 ms to the deadline and an idle limit of 5000 ms give a wait
        // of 5000. Counting from start makes repeated rounds share one allowance.
        if (idle > 0 && start + idle - now < wait) wait = start + idle - now;
        pollfd p = {s->fd, events, 0};
        // A limit already passed counts as time up without calling poll, which would take a
        // negative time-out as endless.
        int rc = wait > 0 ? poll(&p, 1, wait > 30000 ? 30000 : (int)wait) : 0;
        // An error or hang-up also wakes poll; the recv or send that follows then reports it.
        if (rc > 0) return true;
        if (rc < 0 && errno == EINTR) continue;
        // Only a slice ended, not the wait: with 45000 ms to go, the next round polls for the
        // remaining 15000.
        if (rc == 0 && wait > 30000) continue;
        snprintf(s->error, sizeof s->error, "%s", rc < 0 ? strerror(errno) : timeout_text);
        return false;
    }
}

int64_t tcp_read(qv_stream* s, void* buffer, size_t capacity) {
    if (!ready_before_deadline(s, POLLIN, "tempo esgotado esperando dados")) return -1;
    for (;;) {
        ssize_t n = recv(s->fd, buffer, capacity, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // The socket is blocking by now, so EAGAIN means that SO_RCVTIMEO ran out.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            snprintf(s->error, sizeof s->error, "tempo esgotado esperando dados");
        else
            snprintf(s->error, sizeof s->error, "%s", strerror(errno));
        return -1;
    }
}

int64_t tcp_write(qv_stream* s, const void* data, size_t length) {
    if (!ready_before_deadline(s, POLLOUT, "tempo esgotado enviando dados")) return -1;
    for (;;) {
        ssize_t n = send(s->fd, data, length, MSG_NOSIGNAL);
        // May be less than length when the socket buffer is nearly full; write_all loops over the
        // rest.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            snprintf(s->error, sizeof s->error, "tempo esgotado enviando dados");
        else
            snprintf(s->error, sizeof s->error, "%s", strerror(errno));
        return -1;
    }
}

// Frees the stream itself, so the pointer is dead afterwards.
void tcp_close(qv_stream* s) {
    if (s->fd >= 0) close(s->fd);
    free(s);
}

// One address: a non-blocking connect waited for with poll. Returns the socket, or -1 with
// the reason in `why`.
int try_address(const addrinfo* a, int timeout_ms, char* why, size_t why_size) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) return -2;  // the next address, keeping the last failure text
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc == 0) return fd;
    if (errno != EINPROGRESS) {
        snprintf(why, why_size, "%s", strerror(errno));
        close(fd);
        return -1;
    }
    pollfd p = {fd, POLLOUT, 0};
    for (;;) {
        rc = poll(&p, 1, timeout_ms);
        if (rc < 0 && errno == EINTR) continue;
        break;
    }
    if (rc == 1) {
        // A failed connect makes the socket writable too, so only SO_ERROR tells success from
        // refusal.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) return fd;
        snprintf(why, why_size, "%s", strerror(err));
    } else if (rc == 0) {
        snprintf(why, why_size, "tempo esgotado conectando");
    } else {
        snprintf(why, why_size, "%s", strerror(errno));
    }
    close(fd);
    return -1;
}

}  // namespace

// The extern declaration in tcp.h gives this const external linkage; without it the name would be
// local to this file.
const qv_stream_ops s_tcp = {
    .name = "tcp",
    .read = tcp_read,
    .write = tcp_write,
    .close = tcp_close,
};

qv_stream* tcp_connect(const char* host, int32_t port, int32_t timeout_ms, char* error,
                       size_t error_size) {
    // The resolver would quietly wrap a port past 65535 onto another one.
    if (port < 1 || port > 65535) {
        snprintf(error, error_size, "não conectou a %s:%d: porta inválida", host, port);
        return nullptr;
    }
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0) {
        snprintf(error, error_size, "não achei o endereço de '%s' (%s)", host, gai_strerror(rc));
        return nullptr;
    }
    int timeout = timeout_ms > 0 ? timeout_ms : 30000;
    char last[128] = "nenhum endereço respondeu";
    int fd = -1;
    // Each address gets the full time-out, so two silent ones at 5000 ms can take about 10
    // seconds.
    for (const addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        char why[128];
        fd = try_address(a, timeout, why, sizeof why);
        // A -2 leaves why unwritten, so only -1 may be copied.
        if (fd == -1) snprintf(last, sizeof last, "%s", why);
        if (fd < 0) fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0) {
        snprintf(error, error_size, "não conectou a %s:%d: %s", host, port, last);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval tv = {timeout / 1000, (timeout % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    qv_stream* s = (qv_stream*)calloc(1, sizeof(qv_stream));
    if (!s) {
        close(fd);
        snprintf(error, error_size, "sem memória");
        return nullptr;
    }
    s->ops = &s_tcp;
    s->fd = fd;
    return s;
}

bool write_all(qv_stream* s, const void* data, size_t length) {
    const char* p = (const char*)data;
    while (length > 0) {
        int64_t n = s->ops->write(s, p, length);
        // A count of 0 is failure too, or the loop would never end. Bytes sent before a failure
        // stay sent.
        if (n < 1) return false;
        p += n;
        length -= (size_t)n;
    }
    return true;
}

const qv_net_api s_api = {
    .version = QV_NET_API_VERSION,
    .connect = tcp_connect,
    .write_all = write_all,
};

}  // namespace qv_socket
