// libFuzzer target: the HTTP response parser (status line, 1xx replies, headers,
// redirects, length-delimited and chunked bodies) fed from memory through a fake transport.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "exchange.h"

namespace {

// The input of the current run. The bytes are borrowed from the fuzzer and shared by each stream,
// so both are set before the request starts.
const uint8_t* s_data;
size_t s_size;

struct memory_stream {
    // Has to stay the first member: mem_read casts the qv_stream pointer back to memory_stream,
    // and mem_close frees that same pointer.
    qv_stream base;
    // Never passes s_size, so the subtraction in mem_read cannot wrap. It starts at 0, so a
    // further connection, as after a redirect, replays the input from its first byte.
    size_t pos;
};

int64_t mem_read(qv_stream* s, void* buffer, size_t capacity) {
    memory_stream* m = (memory_stream*)s;
    size_t left = s_size - m->pos;
    size_t n = left < capacity ? left : capacity;
    if (n > 997) n = 997;  // short reads, so lines and chunks cross refills
    memcpy(buffer, s_data + m->pos, n);
    m->pos += n;
    return (int64_t)n;
}

int64_t mem_write(qv_stream*, const void*, size_t length) { return (int64_t)length; }
void mem_close(qv_stream* s) { free(s); }

const qv_stream_ops s_memory = {
    .name = "memória", .read = mem_read, .write = mem_write, .close = mem_close};

qv_stream* mem_connect(const char*, int32_t, int32_t, char*, size_t) {
    memory_stream* m = (memory_stream*)calloc(1, sizeof(memory_stream));
    m->base.ops = &s_memory;
    m->base.fd = -1;
    return &m->base;
}

bool mem_write_all(qv_stream*, const void*, size_t) { return true; }

const qv_net_api s_api = {.version = 1, .connect = mem_connect, .write_all = mem_write_all};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    s_data = data;
    s_size = size;
    qv_http::net_interfaces net = {&s_api, nullptr};
    char error[256];
    qv_http::http_response* r =
        qv_http::request(net, "http://exemplo/a/b", "GET", nullptr, nullptr, error, {0, 0});
    if (!r) return 0;
    static char body[8192];
    // Bounds the work one input can cause. A body that ends or fails leaves the loop earlier, with
    // 0 or a negative count.
    for (int i = 0; i < 10000; ++i) {
        int64_t n = qv_http::read_body(r, body, sizeof body);
        if (n <= 0) break;
    }
    qv_http::response_close(r);
    return 0;
}
