/* Quovix TLS transport: the record that "quovix-ssl" publishes in its library record's
 * `api` pointer. It turns a connected TCP stream (quovix/net.h) into a verified TLS client
 * stream of the same shape. */
#ifndef QUOVIX_TLS_H
#define QUOVIX_TLS_H

#include "quovix/net.h"

QV_BEGIN_DECLS

#define QV_TLS_API_VERSION 1

typedef struct qv_tls_api {
    int32_t version;
    /* Takes over `tcp`: on NULL it has been closed and `error` holds the reason. */
    qv_stream* (*wrap)(qv_stream* tcp, const char* host, char* error, size_t error_size);
    const char* (*version_text)(void);
} qv_tls_api;

static inline const qv_tls_api* qv_tls_api_find(qv_rt* rt) {
    qv_library* lib = qv_rt_find_library(rt, "quovix-ssl");
    const qv_tls_api* api = lib ? (const qv_tls_api*)lib->api : NULL;
    return api && api->version == QV_TLS_API_VERSION ? api : NULL;
}

QV_END_DECLS

QV_STATIC_ASSERT(offsetof(qv_tls_api, wrap) == 8, "qv_tls_api.wrap");

#endif
