// The HTTP/1.1 exchange shared by the text blocks and the download threads: one request
// on a new connection, redirects followed, the body read through its framing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quovix/tls.h"
#include "quovix/util/utf8.h"

namespace qv_http {

// At most 200 bytes of a text for a message, cut on a character boundary.
struct shown {
    char text[201];
    explicit shown(const char* s) { quovix::util::utf8_copy(text, sizeof text, s); }
};

struct net_interfaces {
    const qv_net_api* socket;
    const qv_tls_api* tls;
};

struct http_response {
    qv_stream* stream;
    int32_t status;
    int64_t content_length;  // -1: no Content-Length header
    uint8_t chunked;
    char location[2048];
    char buffer[65536];
    uint64_t pos, end;
    int64_t chunk_left;
    int64_t body_left;  // -1: until the connection closes
    uint8_t done;
    char error[256];
    // Beyond the shared fields: what messages and deadlines need.
    char host[256];
    int64_t deadline;       // monotonic milliseconds of the overall limit; 0: none
    uint32_t header_bytes;  // status and header lines read so far, 1xx replies included
    char validator[256];    // strong ETag, else Last-Modified (empty when neither)
    int64_t range_start;    // first byte of a 206 reply's Content-Range; -1 when none
    int64_t range_end;      // its last byte; -1 when none
    int64_t range_total;    // the whole file's size; -1 when none or unknown ("*")
};

// What an exchange may take: `idle_ms` without a byte moving (the connect, and each receive
// and send through the socket's time-outs) and `overall_ms` for the whole of it, connecting
// and the body included (0: no overall limit).
struct exchange_limits {
    int32_t idle_ms;
    int32_t overall_ms;
};
// The text blocks: 30 s without progress; at most 10 minutes in all, which a body of their
// 16 MB fills at under 30 KB/s, so only a peer that keeps the editor waiting meets it.
const exchange_limits k_main_limits = {30000, 600000};
// Download threads hold no one up: only the time without progress.
const exchange_limits k_download_limits = {30000, 0};
// Status and header lines of one response, 1xx replies included.
const uint32_t k_header_cap = 65536;

// The response positioned at the start of its body, or null with `error` (256 bytes) set.
http_response* request(const net_interfaces& net, const char* address, const char* method,
                       const char* body, const char* extra_header, char* error,
                       const exchange_limits& limits);
// Bytes copied (> 0), 0 at the end of the body, -1 with the response's error set.
int64_t read_body(http_response* r, void* destination, size_t capacity);
void response_close(http_response* r);

// The whole body as a NUL-terminated heap text (up to 16711680 bytes), or null with
// `error` set. `status` receives the final status once a response arrived.
char* fetch_text(const net_interfaces& net, const char* address, const char* method,
                 const char* body, int32_t* status, char* error, const exchange_limits& limits);

int64_t monotonic_ms();

}  // namespace qv_http
