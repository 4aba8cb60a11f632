// Part payloads: a long text crosses as "QV1|id|n|total|bytes" codes, each part at most
// QV_QR_PART_BYTES bytes of the text and starting on a character start.
#include <cstdio>
#include <cstring>

#include "qr.h"

namespace {

bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// End of the part that starts at start: 220 bytes on, moved back while the next part
// would begin inside a character. A run of continuation bytes that long (not UTF-8) leaves
// no character start to move to: the cut then stays at 220 bytes, so cutting always advances.
size_t part_end(const char* text, size_t length, size_t start) {
    if (length - start <= QV_QR_PART_BYTES) return length;
    size_t end = start + QV_QR_PART_BYTES;
    while (end > start && is_continuation((unsigned char)text[end])) end--;
    return end > start ? end : start + QV_QR_PART_BYTES;
}

bool valid_id(const char* id) {
    size_t n = 0;
    for (; id[n]; n++) {
        char c = id[n];
        if (n >= 7 || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return n > 0;
}

// A decimal number of 1 to 9 digits followed by '|'; advances *at past the '|'.
bool read_number(const uint8_t* p, size_t length, size_t* at, int32_t* out) {
    int64_t value = 0;
    size_t digits = 0;
    while (*at < length && p[*at] >= '0' && p[*at] <= '9') {
        if (++digits > 9) return false;
        value = value * 10 + (p[*at] - '0');
        (*at)++;
    }
    if (digits == 0 || *at >= length || p[*at] != '|') return false;
    (*at)++;
    *out = (int32_t)value;
    return true;
}

}  // namespace

int32_t qv_qr_part_count(const char* text, size_t length) {
    if (!text || length == 0) return 0;
    int32_t count = 0;
    for (size_t start = 0; start < length; start = part_end(text, length, start))
        if (++count > QV_QR_MAX_PARTS) return -1;
    return count;
}

bool qv_qr_part_span(const char* text, size_t length, int32_t index, size_t* start, size_t* count) {
    if (!text || index < 0 || index >= QV_QR_MAX_PARTS) return false;
    size_t at = 0;
    for (int32_t i = 0; i < index && at < length; i++) at = part_end(text, length, at);
    if (at >= length) return false;
    *start = at;
    *count = part_end(text, length, at) - at;
    return true;
}

int32_t qv_qr_part_payload(const char* id, int32_t number, int32_t total, const char* bytes,
                           size_t count, char* out, size_t capacity) {
    if (!id || !valid_id(id) || total < 1 || total > QV_QR_MAX_PARTS || number < 1 ||
        number > total || (!bytes && count > 0) || !out || count > (size_t)INT32_MAX / 2)
        return -1;
    char head[32];
    int n = snprintf(head, sizeof head, "QV1|%s|%d|%d|", id, number, total);
    if (n <= 0 || (size_t)n + count > capacity) return -1;
    memcpy(out, head, (size_t)n);
    if (count) memcpy(out + n, bytes, count);
    return (int32_t)(n + count);
}

bool qv_qr_part_parse(const uint8_t* payload, size_t length, qv_qr_part* part) {
    if (!payload || !part || length < 8 || memcmp(payload, "QV1|", 4) != 0) return false;
    size_t at = 4, id_length = 0;
    char id[8];
    while (at < length && payload[at] != '|') {
        char c = (char)payload[at];
        if (id_length >= 7 || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        id[id_length++] = c;
        at++;
    }
    if (id_length == 0 || at >= length) return false;
    at++;
    int32_t number = 0, total = 0;
    if (!read_number(payload, length, &at, &number)) return false;
    if (!read_number(payload, length, &at, &total)) return false;
    if (total < 1 || total > QV_QR_MAX_PARTS || number < 1 || number > total) return false;
    memcpy(part->id, id, id_length);
    part->id[id_length] = '\0';
    part->number = number;
    part->total = total;
    part->bytes = payload + at;
    part->count = length - at;
    return true;
}
