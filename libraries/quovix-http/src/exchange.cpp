// One HTTP/1.1 exchange: address parsing, the request head, the status and header lines,
// redirects and the body framing (length, chunks or the connection's end).
//
// Everything that comes from the peer is checked before it is trusted: sizes are digits
// within range, header sections and lines are capped, and a main-thread exchange has an
// overall deadline, so no server can hold the editor or make us copy past a buffer.
#include "exchange.h"

#include <strings.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv_http {

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

namespace {

const char* const k_deadline_text = "tempo esgotado: o servidor demorou demais para responder";
const size_t k_address_size = 4400;
const size_t k_line_size = 4096;

struct address_parts {
    bool tls;
    char host[256];
    int32_t port;
    char path[2048];
};

bool parse_address(const char* address, address_parts* p, char* error) {
    size_t n = strlen(address);
    if (n >= k_address_size) {
        snprintf(error, 256, "endereço longo demais (%zu caracteres)", n);
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)address[i];
        if (c <= ' ' || c == 0x7f) {
            snprintf(error, 256, "endereço com espaço ou caractere de controle: %s",
                     shown(address).text);
            return false;
        }
    }
    const char* rest;
    if (strncasecmp(address, "https://", 8) == 0) {
        p->tls = true, p->port = 443, rest = address + 8;
    } else if (strncasecmp(address, "http://", 7) == 0) {
        p->tls = false, p->port = 80, rest = address + 7;
    } else {
        snprintf(error, 256, "endereço sem http:// ou https://: %s", shown(address).text);
        return false;
    }
    size_t host_len = strcspn(rest, ":/?#");
    if (host_len == 0 || host_len > 255) {
        snprintf(error, 256, "endereço sem nome de computador");
        return false;
    }
    memcpy(p->host, rest, host_len);
    p->host[host_len] = 0;
    rest += host_len;
    if (*rest == ':') {
        ++rest;
        size_t digits = strspn(rest, "0123456789");
        long port = digits > 0 && digits <= 5 ? strtol(rest, nullptr, 10) : 0;
        rest += digits;
        if (port < 1 || port > 65535 || (*rest && !strchr("/?#", *rest))) {
            snprintf(error, 256, "porta inválida em %s", shown(address).text);
            return false;
        }
        p->port = (int32_t)port;
    }
    size_t path_len = strcspn(rest, "#");
    const char* prefix = *rest == '?' ? "/" : "";
    if (*rest != '/' && *rest != '?') path_len = 0, prefix = "/";
    if (strlen(prefix) + path_len > sizeof p->path - 1) {
        snprintf(error, 256, "caminho longo demais (%zu caracteres)", strlen(prefix) + path_len);
        return false;
    }
    snprintf(p->path, sizeof p->path, "%s%.*s", prefix, (int)path_len, rest);
    return true;
}

// The streams themselves stop at the deadline (set on the TCP stream); this only gives the
// exchange's own text once it has passed.
bool arm(http_response* r) {
    if (!r->deadline || monotonic_ms() < r->deadline) return true;
    snprintf(r->error, sizeof r->error, "%s", k_deadline_text);
    return false;
}

bool past_deadline(const http_response* r) { return r->deadline && monotonic_ms() >= r->deadline; }

int64_t stream_read(http_response* r, void* destination, size_t capacity) {
    if (!arm(r)) return -1;
    int64_t n = r->stream->ops->read(r->stream, destination, capacity);
    if (n < 0) {
        if (past_deadline(r))
            snprintf(r->error, sizeof r->error, "%s", k_deadline_text);
        else
            snprintf(r->error, sizeof r->error, "%s", r->stream->error);
    }
    return n;
}

bool refill(http_response* r) {
    int64_t n = stream_read(r, r->buffer, sizeof r->buffer);
    if (n <= 0) return false;
    r->pos = 0;
    r->end = (uint64_t)n;
    return true;
}

void invalid(http_response* r, const char* why) {
    snprintf(r->error, sizeof r->error, "resposta inválida de %.100s: %s", r->host, why);
}

enum line_result { LINE_OK, LINE_LONG, LINE_END };

// One line without its CR and LF. Bytes past the capacity are dropped up to the line feed
// (LINE_LONG). `counted` lines add to the header section's size, which is capped.
line_result read_line(http_response* r, char* out, size_t capacity, bool counted) {
    size_t n = 0;
    bool long_line = false;
    for (;;) {
        if (r->pos == r->end && !refill(r)) {
            out[n] = 0;
            return LINE_END;
        }
        char c = r->buffer[r->pos++];
        if (counted && ++r->header_bytes > k_header_cap) {
            invalid(r, "cabeçalhos grandes demais");
            out[n] = 0;
            return LINE_END;
        }
        if (c == '\n') break;
        if (c == '\r') continue;
        if (n < capacity - 1)
            out[n++] = c;
        else
            long_line = true;
    }
    out[n] = 0;
    return long_line ? LINE_LONG : LINE_OK;
}

// Digits only, at most 18 of them (below 2^63).
bool parse_length(const char* value, int64_t* out) {
    size_t digits = strspn(value, "0123456789");
    if (digits == 0 || digits > 18 || value[digits]) return false;
    *out = strtoll(value, nullptr, 10);
    return true;
}

// Hexadecimal digits (at most 15, below 2^60), then blanks, then the end or an extension.
bool parse_chunk_size(const char* line, int64_t* out) {
    size_t digits = strspn(line, "0123456789abcdefABCDEF");
    if (digits == 0 || digits > 15) return false;
    const char* p = line + digits;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p && *p != ';') return false;
    *out = strtoll(line, nullptr, 16);
    return true;
}

// "bytes <first>-<last>/<total or *>" with last >= first and a total past last, or
// "bytes */<total>" (a 416's size of the whole file: the total alone). Anything else leaves
// the range unknown (first byte -1), which a 206 reply cannot be read with.
void parse_content_range(const char* value, http_response* r) {
    r->range_start = r->range_end = r->range_total = -1;
    if (strncasecmp(value, "bytes ", 6) != 0) return;
    const char* p = value + 6;
    auto number = [&p](int64_t* out) {
        size_t digits = strspn(p, "0123456789");
        if (digits == 0 || digits > 18) return false;
        *out = strtoll(p, nullptr, 10);
        p += digits;
        return true;
    };
    int64_t first, last, total = -1;
    if (p[0] == '*' && p[1] == '/') {
        p += 2;
        if (number(&total) && !*p) r->range_total = total;
        return;
    }
    if (!number(&first) || *p++ != '-' || !number(&last) || *p++ != '/' || last < first) return;
    if (*p == '*')
        ++p;
    else if (!number(&total) || total <= last)
        return;
    if (*p) return;
    r->range_start = first, r->range_end = last, r->range_total = total;
}

bool header_is(const char* name, const char* wanted) { return strcasecmp(name, wanted) == 0; }

// The headers of one response, up to the empty line. False with the error set when the
// section is refused.
bool read_headers(http_response* r) {
    char line[k_line_size];
    bool have_length = false;
    for (;;) {
        line_result lr = read_line(r, line, sizeof line, true);
        if (lr == LINE_END) return r->error[0] == 0;  // a peer that closed ends the headers
        if (!line[0]) return true;
        char* colon = strchr(line, ':');
        if (!colon) continue;
        *colon = 0;
        const char* name = line;
        char* value = colon + 1;
        value += strspn(value, " \t");
        size_t len = strlen(value);
        while (len > 0 && (value[len - 1] == ' ' || value[len - 1] == '\t')) value[--len] = 0;
        bool used = header_is(name, "content-length") || header_is(name, "transfer-encoding") ||
                    header_is(name, "location") || header_is(name, "content-range") ||
                    header_is(name, "etag") || header_is(name, "last-modified");
        if (!used) continue;
        if (lr == LINE_LONG) {
            invalid(r, "cabeçalho longo demais");
            return false;
        }
        if (header_is(name, "content-length")) {
            int64_t n;
            if (!parse_length(value, &n) || (have_length && n != r->content_length)) {
                invalid(r, "Content-Length inválido");
                return false;
            }
            r->content_length = n;
            have_length = true;
        } else if (header_is(name, "transfer-encoding")) {
            if (strstr(value, "chunked")) r->chunked = 1;
        } else if (header_is(name, "location")) {
            if (len >= sizeof r->location) {
                invalid(r, "Location longo demais");
                return false;
            }
            memcpy(r->location, value, len + 1);
        } else if (header_is(name, "content-range")) {
            parse_content_range(value, r);
        } else if (header_is(name, "etag")) {
            if (strncmp(value, "W/", 2) != 0 && len < sizeof r->validator)
                memcpy(r->validator, value, len + 1);
        } else if (!r->validator[0] && len < sizeof r->validator) {
            memcpy(r->validator, value, len + 1);  // Last-Modified, when no strong ETag came
        }
    }
}

// Status line and headers; interim 1xx replies are read and skipped.
bool read_response_head(http_response* r) {
    char line[k_line_size];
    for (;;) {
        int status = 0;
        if (read_line(r, line, sizeof line, true) == LINE_END ||
            sscanf(line, "HTTP/%*d.%*d %d", &status) != 1 || status < 100 || status > 999) {
            // The deadline's and the header cap's own texts stand as they are.
            if (past_deadline(r)) snprintf(r->error, sizeof r->error, "%s", k_deadline_text);
            if (past_deadline(r) || strncmp(r->error, "resposta inválida", 18) == 0) return false;
            shown why(r->error);
            snprintf(r->error, sizeof r->error, "resposta inválida de %.100s%s%.120s", r->host,
                     why.text[0] ? ": " : "", why.text);
            return false;
        }
        r->status = status;
        r->content_length = -1;
        r->chunked = 0;
        r->location[0] = 0;
        r->validator[0] = 0;
        r->range_start = r->range_end = r->range_total = -1;
        if (!read_headers(r)) return false;
        if (status >= 200) return true;
    }
}

// The address a redirect leads to, or false when it would not fit.
bool redirect_target(const address_parts& p, const char* location, char* next) {
    const char* scheme = p.tls ? "https" : "http";
    int n;
    if (strncasecmp(location, "http://", 7) == 0 || strncasecmp(location, "https://", 8) == 0) {
        n = snprintf(next, k_address_size, "%s", location);
    } else if (strncmp(location, "//", 2) == 0) {
        n = snprintf(next, k_address_size, "%s:%s", scheme, location);
    } else if (location[0] == '/') {
        n = snprintf(next, k_address_size, "%s://%s:%d%s", scheme, p.host, p.port, location);
    } else {
        const char* slash = strrchr(p.path, '/');
        int dir = slash ? (int)(slash - p.path) + 1 : 0;
        n = snprintf(next, k_address_size, "%s://%s:%d%.*s%s", scheme, p.host, p.port, dir, p.path,
                     location);
    }
    return n >= 0 && (size_t)n < k_address_size;
}

http_response* open_exchange(const net_interfaces& net, const address_parts& p, const char* method,
                             const char* body, const char* extra, int32_t idle_ms, int64_t deadline,
                             char* error) {
    if (p.tls && !net.tls) {
        snprintf(error, 256, "https:// precisa da library quovix-ssl carregada");
        return nullptr;
    }
    int32_t timeout = idle_ms > 0 ? idle_ms : 30000;
    if (deadline) {
        int64_t left = deadline - monotonic_ms();
        if (left <= 0) {
            snprintf(error, 256, "%s", k_deadline_text);
            return nullptr;
        }
        if (left < timeout) timeout = (int32_t)left;
    }
    qv_stream* s = net.socket->connect(p.host, p.port, timeout, error, 256);
    // The socket's own time-out (set by connect) bounds each wait without progress; the
    // deadline bounds the whole exchange, the TLS handshake included.
    if (s) s->deadline = deadline;
    if (s && p.tls) s = net.tls->wrap(s, p.host, error, 256);
    if (!s && deadline && monotonic_ms() >= deadline) snprintf(error, 256, "%s", k_deadline_text);
    if (!s) return nullptr;

    char head[4096];
    char host_field[300];
    if (p.port == (p.tls ? 443 : 80))
        snprintf(host_field, sizeof host_field, "%s", p.host);
    else
        snprintf(host_field, sizeof host_field, "%s:%d", p.host, p.port);
    int n = snprintf(head, sizeof head,
                     "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: Quovix/1.0\r\nAccept: */*\r\n"
                     "Accept-Encoding: identity\r\nConnection: close\r\n",
                     method, p.path, host_field);
    size_t body_len = body ? strlen(body) : 0;
    if (body && n >= 0 && (size_t)n < sizeof head) {
        const char* type =
            body[0] == '{' || body[0] == '[' ? "application/json" : "text/plain; charset=utf-8";
        n += snprintf(head + n, sizeof head - n, "Content-Type: %s\r\nContent-Length: %zu\r\n",
                      type, body_len);
    }
    if (extra && n >= 0 && (size_t)n < sizeof head)
        n += snprintf(head + n, sizeof head - n, "%s", extra);
    if (n >= 0 && (size_t)n < sizeof head) n += snprintf(head + n, sizeof head - n, "\r\n");
    if (n < 0 || (size_t)n >= sizeof head) {
        s->ops->close(s);
        snprintf(error, 256, "pedido longo demais para %.100s", p.host);
        return nullptr;
    }

    http_response* r = (http_response*)calloc(1, sizeof(http_response));
    if (!r) {
        s->ops->close(s);
        snprintf(error, 256, "sem memória");
        return nullptr;
    }
    r->stream = s;
    r->deadline = deadline;
    r->content_length = -1;
    r->range_start = r->range_end = r->range_total = -1;
    snprintf(r->host, sizeof r->host, "%s", p.host);
    if (!arm(r) || !net.socket->write_all(s, head, (size_t)n) ||
        (body_len && !net.socket->write_all(s, body, body_len))) {
        snprintf(error, 256, "falha ao enviar o pedido: %s",
                 past_deadline(r) || r->error[0] ? k_deadline_text : s->error);
        response_close(r);
        return nullptr;
    }
    if (!read_response_head(r)) {
        snprintf(error, 256, "%s", r->error);
        response_close(r);
        return nullptr;
    }
    return r;
}

}  // namespace

http_response* request(const net_interfaces& net, const char* address, const char* method,
                       const char* body, const char* extra_header, char* error,
                       const exchange_limits& limits) {
    char current[k_address_size];
    size_t n = strlen(address);
    if (n >= sizeof current) {
        snprintf(error, 256, "endereço longo demais (%zu caracteres)", n);
        return nullptr;
    }
    memcpy(current, address, n + 1);
    int64_t deadline = limits.overall_ms > 0 ? monotonic_ms() + limits.overall_ms : 0;
    for (int budget = 8;;) {
        address_parts p;
        if (!parse_address(current, &p, error)) return nullptr;
        http_response* r =
            open_exchange(net, p, method, body, extra_header, limits.idle_ms, deadline, error);
        if (!r) return nullptr;
        r->body_left = r->chunked ? -1 : r->content_length;
        r->chunk_left = 0;
        if (strcmp(method, "HEAD") == 0) {
            r->done = 1;
        } else if (r->status == 204 || r->status == 304) {
            r->done = 1;
            return r;
        }
        int s = r->status;
        bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
        if (!redirect || !r->location[0]) return r;
        char next[k_address_size];
        bool fits = redirect_target(p, r->location, next);
        response_close(r);
        if (!fits) {
            snprintf(error, 256, "redirecionamento para um endereço longo demais");
            return nullptr;
        }
        if (s == 303) method = "GET", body = nullptr;
        if (--budget == 0) {
            snprintf(error, 256, "redirecionamentos demais");
            return nullptr;
        }
        memcpy(current, next, sizeof current);
    }
}

int64_t read_body(http_response* r, void* destination, size_t capacity) {
    if (r->done) return 0;
    char* out = (char*)destination;
    if (!r->chunked) {
        if (r->body_left == 0) {
            r->done = 1;
            return 0;
        }
        size_t want = capacity;
        if (r->body_left > 0 && (uint64_t)r->body_left < want) want = (size_t)r->body_left;
        int64_t got;
        if (r->pos < r->end) {
            got = (int64_t)(r->end - r->pos < want ? r->end - r->pos : want);
            memcpy(out, r->buffer + r->pos, (size_t)got);
            r->pos += (uint64_t)got;
        } else {
            // Large reads go straight to the caller: one copy less for big bodies.
            got = want >= 16384 ? stream_read(r, out, want) : (refill(r) ? 0 : -1);
            if (got == 0 && r->pos < r->end) return read_body(r, destination, capacity);
            if (got <= 0) {
                if (r->error[0]) return -1;
                if (r->body_left > 0) {
                    snprintf(r->error, sizeof r->error, "a conexão fechou faltando %lld bytes",
                             (long long)r->body_left);
                    return -1;
                }
                r->done = 1;
                return 0;
            }
        }
        if (r->body_left > 0) r->body_left -= got;
        return got;
    }
    if (r->chunk_left == 0) {
        char line[128];
        line_result lr = read_line(r, line, sizeof line, false);
        if (lr != LINE_END && !line[0]) lr = read_line(r, line, sizeof line, false);
        if (lr == LINE_END) {
            if (!r->error[0])
                snprintf(r->error, sizeof r->error, "conexão fechou no meio do chunked");
            return -1;
        }
        int64_t size;
        if (lr == LINE_LONG || !parse_chunk_size(line, &size)) {
            invalid(r, "tamanho de chunk inválido");
            return -1;
        }
        if (size == 0) {
            r->done = 1;
            return 0;
        }
        r->chunk_left = size;
    }
    size_t want = capacity;
    if ((uint64_t)r->chunk_left < want) want = (size_t)r->chunk_left;
    int64_t got;
    if (r->pos < r->end) {
        got = (int64_t)(r->end - r->pos < want ? r->end - r->pos : want);
        memcpy(out, r->buffer + r->pos, (size_t)got);
        r->pos += (uint64_t)got;
    } else if (want >= 16384) {
        got = stream_read(r, out, want);
    } else {
        got = refill(r) ? 0 : -1;
        if (got == 0) return read_body(r, destination, capacity);
    }
    if (got <= 0) {
        if (!r->error[0]) snprintf(r->error, sizeof r->error, "conexão fechou no meio do chunked");
        return -1;
    }
    r->chunk_left -= got;
    return got;
}

void response_close(http_response* r) {
    if (!r) return;
    if (r->stream) r->stream->ops->close(r->stream);
    free(r);
}

// The text grows by doubling from 64 KiB to 16 MiB, always keeping 64 KiB free before a
// read, so at most 16 MiB - 64 KiB (16711680 bytes) fit. A declared length sizes the buffer at
// once; one past the limit fails before anything is read.
char* fetch_text(const net_interfaces& net, const char* address, const char* method,
                 const char* body, int32_t* status, char* error, const exchange_limits& limits) {
    const size_t k_max_text = 16711680;
    const char* too_big = "resposta maior que 16 MB (use \"baixe\")";
    http_response* r = request(net, address, method, body, nullptr, error, limits);
    if (!r) return nullptr;
    *status = r->status;
    if (!r->done && !r->chunked && r->content_length > (int64_t)k_max_text) {
        snprintf(error, 256, "%s", too_big);
        response_close(r);
        return nullptr;
    }
    size_t size = 65536, used = 0;
    if (!r->done && !r->chunked && r->content_length >= 0)
        while (size < (size_t)r->content_length + 65536) size *= 2;
    char* text = (char*)malloc(size);
    if (!text) {
        response_close(r);
        snprintf(error, 256, "sem memória");
        return nullptr;
    }
    for (;;) {
        if (size - used < 65536) {
            char* bigger = size >= 16777216 ? nullptr : (char*)realloc(text, size * 2);
            if (!bigger) {
                snprintf(error, 256, "%s", size >= 16777216 ? too_big : "sem memória");
                free(text);
                response_close(r);
                return nullptr;
            }
            text = bigger;
            size *= 2;
        }
        int64_t n = read_body(r, text + used, size - 1 - used);
        if (n == 0) break;
        if (n < 0) {
            snprintf(error, 256, "%s", r->error);
            free(text);
            response_close(r);
            return nullptr;
        }
        used += (size_t)n;
    }
    text[used] = 0;
    response_close(r);
    return text;
}

}  // namespace qv_http
