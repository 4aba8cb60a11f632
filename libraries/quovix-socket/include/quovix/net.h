/* Quovix stream transports: the byte stream every transport returns, and the TCP
 * transport record that "quovix-socket" publishes in its library record's `api` pointer.
 * Consumers never link against the socket library: they find the record by library name
 * at the moment of use (qv_net_api_find). */
#ifndef QUOVIX_NET_H
#define QUOVIX_NET_H

#include "quovix/core.h"

QV_BEGIN_DECLS

#define QV_NET_API_VERSION 1

typedef struct qv_stream qv_stream;

/* One static table per transport ("tcp", "tls"). */
typedef struct qv_stream_ops {
    const char* name;
    /* Bytes read (> 0), 0 when the peer closed, -1 with `error` set. */
    int64_t (*read)(qv_stream* stream, void* buffer, size_t capacity);
    /* Bytes written (possibly fewer than asked), -1 with `error` set. Never raises SIGPIPE. */
    int64_t (*write)(qv_stream* stream, const void* data, size_t length);
    /* Releases the connection and frees the record. */
    void (*close)(qv_stream* stream);
} qv_stream_ops;

/* Heap record, zero-filled when made, freed by its own close. A TLS stream carries a copy
 * of its inner TCP stream's descriptor, so callers may set socket time-outs on `fd`. */
struct qv_stream {
    const qv_stream_ops* ops;
    int32_t fd;
    void* tls;
    char error[160];
    /* CLOCK_MONOTONIC milliseconds after which every read and write of a TCP stream fails
     * ("tempo esgotado ..."); 0: only the socket time-outs. Either way each read or write
     * waits for progress at most the socket's time-out. Set on a TCP stream before it is
     * wrapped, it bounds the whole TLS handshake as well. */
    int64_t deadline;
};

typedef struct qv_net_api {
    int32_t version;
    /* NULL on failure with the reason in `error` (cut to error_size). timeout_ms <= 0: 30 s. */
    qv_stream* (*connect)(const char* host, int32_t port, int32_t timeout_ms, char* error,
                          size_t error_size);
    bool (*write_all)(qv_stream* stream, const void* data, size_t length);
} qv_net_api;

/* The published record of "quovix-socket", or null when the library is absent, has not
 * published it, or publishes another version. */
static inline const qv_net_api* qv_net_api_find(qv_rt* rt) {
    qv_library* lib = qv_rt_find_library(rt, "quovix-socket");
    const qv_net_api* api = lib ? (const qv_net_api*)lib->api : NULL;
    return api && api->version == QV_NET_API_VERSION ? api : NULL;
}

QV_END_DECLS

QV_STATIC_ASSERT(offsetof(qv_stream, fd) == 8, "qv_stream.fd");
QV_STATIC_ASSERT(offsetof(qv_stream, tls) == 16, "qv_stream.tls");
QV_STATIC_ASSERT(offsetof(qv_stream, error) == 24, "qv_stream.error");
QV_STATIC_ASSERT(offsetof(qv_stream, deadline) == 184, "qv_stream.deadline");
QV_STATIC_ASSERT(offsetof(qv_net_api, connect) == 8, "qv_net_api.connect");

#endif
