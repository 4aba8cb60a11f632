// The request record of one tool call: argument accessors and the result the tool writes.
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "mcp.h"
#include "quovix/util/text_buffer.h"

namespace {

// A borrowed member of the arguments (the object keeps its own reference).
qv_json_node* member(qv_mcp_req* req, const char* name) {
    if (!req || !name) return nullptr;
    qv_json_node* n = qv_json_object_get(req->args, name);
    // qv_json_object_get hands back a counted reference. Dropping it at once leaves the one held
    // by the arguments, so callers never release the result and must not use it once the arguments
    // are gone.
    qv_json_release(n);
    return n;
}

// strtod in the C locale, whatever the process locale says.
bool read_number(const char* text, double* out) {
    // Created once and kept for the life of the process. The C locale fixes the decimal point, so
    // "1.5" is not cut to 1 under a locale that writes a comma.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    double x = c_locale ? strtod_l(text, &end, c_locale) : std::strtod(text, &end);
    // Only text with no number at its start fails; trailing characters are ignored, so "12px"
    // gives 12.
    if (end == text) return false;
    *out = x;
    return true;
}

// The reply text lives in the request record: the shared growth rule, 256 bytes at first.
bool reserve(qv_mcp_req* req, uint64_t extra) {
    // Keeps the sum below from wrapping. The extra 1 is the terminating NUL, which text_length
    // does not count.
    if (extra > SIZE_MAX - req->text_length - 1) return false;
    return quovix::util::grow_text(req->text, req->text_capacity, req->text_length + extra + 1,
                                   256);
}

// Formats twice, to measure and then to write. With "ab" stored and "cd" added, n is 2, reserve
// asks for 5 bytes and the new text overwrites the old NUL. An empty result, a format error or
// failed growth leaves the reply as it was.
void append(qv_mcp_req* req, const char* format, va_list args) {
    va_list copy;
    // Measuring uses up its va_list, so it gets a copy and args stays fresh for the second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0 || !reserve(req, static_cast<uint64_t>(n))) return;
    std::vsnprintf(req->text + req->text_length, static_cast<size_t>(n) + 1, format, args);
    req->text_length += static_cast<uint64_t>(n);
}

}  // namespace

qv_json_node* qv_mcp_req_args(qv_mcp_req* req) { return req ? req->args : nullptr; }

qv_json_node* qv_mcp_req_arg(qv_mcp_req* req, const char* name) { return member(req, name); }

bool qv_mcp_req_has(qv_mcp_req* req, const char* name) {
    qv_json_node* n = member(req, name);
    return n && qv_json_kind(n) != QV_JSON_NULL;
}

const char* qv_mcp_req_str(qv_mcp_req* req, const char* name, const char* fallback) {
    const char* s = qv_json_as_string(member(req, name));
    return s ? s : fallback;
}

double qv_mcp_req_num(qv_mcp_req* req, const char* name, double fallback) {
    qv_json_node* n = member(req, name);
    if (!n) return fallback;
    if (const char* s = qv_json_as_string(n)) {
        double x;
        return read_number(s, &x) ? x : fallback;
    }
    return qv_json_as_number(n, fallback);
}

bool qv_mcp_req_bool(qv_mcp_req* req, const char* name, bool fallback) {
    qv_json_node* n = member(req, name);
    return n ? qv_json_as_bool(n, fallback) : fallback;
}

int qv_mcp_req_number(qv_mcp_req* req, const char* name, double* out) {
    qv_json_node* n = member(req, name);
    if (!n || qv_json_kind(n) == QV_JSON_NULL) return 0;
    double x;
    if (const char* s = qv_json_as_string(n)) {
        if (!read_number(s, &x)) return -1;
    } else if (qv_json_kind(n) == QV_JSON_NUMBER || qv_json_kind(n) == QV_JSON_BOOL) {
        x = qv_json_as_number(n, 0);
    } else {
        return -1;
    }
    // A number such as 1e999 reads as infinity: no tool can use it.
    if (!std::isfinite(x)) return -1;
    if (out) *out = x;
    return 1;
}

int qv_mcp_req_index(qv_mcp_req* req, const char* name, int64_t count, int64_t* out) {
    double x = 0;
    int found = qv_mcp_req_number(req, name, &x);
    int64_t value = -1;
    int result = found;
    if (found == 1) {
        double t = std::trunc(x);
        // Truncation comes first, so -0.5 counts as index 0. With count 10, 12.7 returns -1 with
        // *out 12, and 3e9 returns -1 with *out 2147483647.
        if (t >= 0 && t < static_cast<double>(count)) {
            value = static_cast<int64_t>(t);
        } else {
            // Clamped before the conversion: a double beyond the integer range has no int64.
            value = t < -2147483648.0  ? INT32_MIN
                    : t > 2147483647.0 ? INT32_MAX
                                       : static_cast<int64_t>(t);
            result = -1;
        }
    }
    if (out && found != 0) *out = value;
    return result;
}

void qv_mcp_req_text(qv_mcp_req* req, const char* format, ...) {
    if (!req || !format) return;
    va_list args;
    va_start(args, format);
    append(req, format, args);
    va_end(args);
}

void qv_mcp_req_error(qv_mcp_req* req, const char* format, ...) {
    if (!req) return;
    req->is_error = 1;
    // Drops text written earlier but keeps the buffer. Arguments must not point into req->text,
    // which is emptied before formatting.
    req->text_length = 0;
    if (req->text) req->text[0] = '\0';
    if (!format) return;
    va_list args;
    va_start(args, format);
    append(req, format, args);
    va_end(args);
}

void qv_mcp_req_structured(qv_mcp_req* req, qv_json_node* json) {
    if (!req) {
        qv_json_release(json);
        return;
    }
    // The record takes over json and holds only the last one set.
    qv_json_release(req->structured);
    req->structured = json;
}

void qv_mcp_req_release(qv_mcp_req* req) {
    if (!req) return;
    std::free(req->text);
    qv_json_release(req->structured);
    // Cleared so that a second release does nothing; args is borrowed and left to its owner.
    req->text = nullptr;
    req->text_length = req->text_capacity = 0;
    req->structured = nullptr;
}
