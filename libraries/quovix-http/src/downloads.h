// Background downloads into "<destino>.parte", resumed with Range requests. Free of the
// host API, so its tests can run it under ThreadSanitizer on its own.
#pragma once

#include "exchange.h"

namespace qv_http {

enum download_start_result { DOWNLOAD_STARTED, DOWNLOAD_BUSY, DOWNLOAD_NO_MEMORY };

// Starts (or restarts, once finished) the download of `url` into `dest`.
download_start_result download_start(const net_interfaces& net, const char* url, const char* dest);

struct download_status {
    bool known;  // a download of this destination was started
    bool finished;
    int64_t done_bytes;
    int64_t total;  // -1 while unknown
    char error[256];
};
download_status download_query(const char* dest);

// Asks every running download to stop and joins them all.
void downloads_stop_all();

}  // namespace qv_http
