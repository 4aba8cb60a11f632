// The HTTP/1.1 exchange shared by the text blocks and the download threads: one request
// on a new connection, redirects followed, the body read through its framing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quovix/tls.h"

namespace qv_http {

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
    int64_t deadline;       // monotonic milliseconds; 0: none
    uint32_t header_bytes;  // status and header lines read so far, 1xx replies included
    char validator[256];    // strong ETag, else Last-Modified (empty when neither)
    int64_t range_start;    // first byte of a 206 reply's Content-Range; -1 when none
    int64_t range_end;      // its last byte; -1 when none
    int64_t range_total;    // the whole file's size; -1 when none or unknown ("*")
};

// The overall time a main-thread exchange may take, connecting included.
const int32_t k_main_deadline_ms = 30000;
// Status and header lines of one response, 1xx replies included.
const uint32_t k_header_cap = 65536;

// The response positioned at the start of its body, or null with `error` (256 bytes) set.
// `deadline_ms` > 0 bounds the whole exchange, the body included; 0 leaves only the
// socket time-outs.
http_response* request(const net_interfaces& net, const char* address, const char* method,
                       const char* body, const char* extra_header, char* error,
                       int32_t deadline_ms);
// Bytes copied (> 0), 0 at the end of the body, -1 with the response's error set.
int64_t read_body(http_response* r, void* destination, size_t capacity);
void response_close(http_response* r);

// The whole body as a NUL-terminated heap text (up to 16711680 bytes), or null with
// `error` set. `status` receives the final status once a response arrived.
char* fetch_text(const net_interfaces& net, const char* address, const char* method,
                 const char* body, int32_t* status, char* error, int32_t deadline_ms);

int64_t monotonic_ms();

}  // namespace qv_http
