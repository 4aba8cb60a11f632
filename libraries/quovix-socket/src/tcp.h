// The TCP transport of the socket library, also compiled into its tests.
#pragma once

#include "quovix/net.h"

namespace qv_socket {

extern const qv_stream_ops s_tcp;
extern const qv_net_api s_api;

qv_stream* tcp_connect(const char* host, int32_t port, int32_t timeout_ms, char* error,
                       size_t error_size);
bool write_all(qv_stream* stream, const void* data, size_t length);

}  // namespace qv_socket
