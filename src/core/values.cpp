// Values: constructors, conversions and the per-kind operations table.
#include "internal.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "quovix/util/number_text.h"
#include "quovix/util/text.h"

namespace {

using quovix::util::is_c_space;

int print(char* buffer, size_t size, const char* format, ...) QV_PRINTF(3, 4);
// Returns the length of the full text, even when the buffer is too small to hold it. A null buffer
// only measures, and a formatting error counts as length 0.
int print(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, buffer ? size : 0, format, args);
    va_end(args);
    return n < 0 ? 0 : n;
}

// ---- none
int none_text(uint32_t, qv_payload, char* buffer, size_t size) {
    return qv::write_text(buffer, size, "", 0);
}
bool none_truthy(uint32_t, qv_payload) { return false; }

// ---- integer
int int_text(uint32_t, qv_payload p, char* buffer, size_t size) {
    return print(buffer, size, "%lld", static_cast<long long>(p.i));
}
// Integers beyond 2^53 can lose digits here, which is why qv_value_as_integer reads the integer
// payload directly.
bool int_number(uint32_t, qv_payload p, double* out) {
    *out = static_cast<double>(p.i);
    return true;
}
bool int_truthy(uint32_t, qv_payload p) { return p.i != 0; }
bool int_equals(uint32_t, qv_payload a, uint32_t, qv_payload b) { return a.i == b.i; }

// ---- real
int real_text(uint32_t, qv_payload p, char* buffer, size_t size) {
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3, and 2.0
    // prints as 2.
    return print(buffer, size, "%.15g", p.r);
}
bool real_number(uint32_t, qv_payload p, double* out) {
    *out = p.r;
    return true;
}
bool real_truthy(uint32_t, qv_payload p) { return p.r != 0.0; }  // NaN is true
bool real_equals(uint32_t, qv_payload a, uint32_t, qv_payload b) { return a.r == b.r; }

// ---- text
qv_value text_copy(uint32_t, qv_payload p) { return qv_value_text(p.s); }
// Pairs with the strdup in qv_value_text, so the text must come from the C heap.
void text_release(qv_value* v) {
    std::free(v->payload.s);
    v->payload.s = nullptr;
}
int text_text(uint32_t, qv_payload p, char* buffer, size_t size) {
    const char* s = p.s ? p.s : "";
    return qv::write_text(buffer, size, s, std::strlen(s));
}
bool text_number(uint32_t, qv_payload p, double* out) { return qv_text_to_number(p.s, out); }
// Empty text, exactly "0", and "false" or "falso" in any letter case are false. The rest is true,
// including "0.0" and a single space.
bool text_truthy(uint32_t, qv_payload p) {
    const char* s = p.s;
    if (!s || !*s) return false;
    if (s[0] == '0' && s[1] == '\0') return false;
    return strcasecmp(s, "false") != 0 && strcasecmp(s, "falso") != 0;
}
// A null text equals an empty one.
bool text_equals(uint32_t, qv_payload a, uint32_t, qv_payload b) {
    return std::strcmp(a.s ? a.s : "", b.s ? b.s : "") == 0;
}

// ---- block
int block_text(uint32_t, qv_payload p, char* buffer, size_t size) {
    qv_block* b = p.block;
    qv_type_block* t = b ? b->type : nullptr;
    if (t && t->value_text) {
        // Cleared first so that a hook that writes nothing leaves an empty string. With a null
        // buffer the hook gets size 0 and should only report a length.
        if (buffer && size) buffer[0] = '\0';
        return t->value_text(b, buffer, buffer ? size : 0);
    }
    return print(buffer, size, "[bloco %s]", t && t->type_name ? t->type_name : "?");
}
bool ptr_truthy(uint32_t, qv_payload p) { return p.p != nullptr; }
// Compares identity, not content: two separate images with the same pixels are different.
bool ptr_equals(uint32_t, qv_payload a, uint32_t, qv_payload b) { return a.p == b.p; }

// ---- objects (vector drawing, JSON, image, result)
qv_value object_copy(uint32_t kind, qv_payload p) {
    qv_object_retain(static_cast<qv_object*>(p.p));
    qv_value v{kind, {}};
    v.payload = p;
    return v;
}
void object_release(qv_value* v) {
    qv_object_release(static_cast<qv_object*>(v->payload.p));
    v->payload.p = nullptr;
}

int vector_text(uint32_t, qv_payload p, char* buffer, size_t size) {
    return print(buffer, size, "[desenho com %u comandos]", p.vector ? p.vector->count : 0u);
}
bool vector_truthy(uint32_t, qv_payload p) { return p.vector && p.vector->count > 0; }

int json_text(uint32_t, qv_payload p, char* buffer, size_t size) {
    const qv_json_node* n = p.json;
    if (!n) return qv::write_text(buffer, size, "", 0);
    // A string node gives its bare text, without the quotes and escapes of JSON; other kinds are
    // serialised.
    if (n->kind == QV_JSON_STRING)
        return qv::write_text(buffer, size, n->u.string.text, std::strlen(n->u.string.text));
    char* text = qv_json_stringify(n);
    if (!text) return qv::write_text(buffer, size, "", 0);
    int len = qv::write_text(buffer, size, text, std::strlen(text));
    std::free(text);
    return len;
}
// A boolean counts as 1 or 0 and a string goes through the same parser as plain text. Null, arrays
// and objects have no number.
bool json_number(uint32_t, qv_payload p, double* out) {
    const qv_json_node* n = p.json;
    if (!n) return false;
    switch (n->kind) {
    case QV_JSON_NUMBER: *out = n->u.number; return true;
    case QV_JSON_BOOL: *out = n->boolean ? 1.0 : 0.0; return true;
    case QV_JSON_STRING: return qv_text_to_number(n->u.string.text, out);
    default: return false;
    }
}
bool json_truthy(uint32_t, qv_payload p) {
    const qv_json_node* n = p.json;
    if (!n) return false;
    switch (n->kind) {
    case QV_JSON_BOOL: return n->boolean;
    case QV_JSON_NUMBER: return n->u.number != 0.0;
    // Only the length counts, so the JSON strings "0" and "false" are true here, unlike the same
    // words in text_truthy.
    case QV_JSON_STRING: return n->u.string.length > 0;
    case QV_JSON_ARRAY: return n->u.array.length > 0;
    case QV_JSON_OBJECT: return n->u.object.count > 0;
    default: return false;
    }
}
// The same node is equal at once; otherwise the serialised texts are compared. If either cannot be
// serialised, the values count as different.
bool json_equals(uint32_t, qv_payload a, uint32_t, qv_payload b) {
    if (a.json == b.json) return true;
    if (!a.json || !b.json) return false;
    char* ta = qv_json_stringify(a.json);
    char* tb = qv_json_stringify(b.json);
    bool same = ta && tb && std::strcmp(ta, tb) == 0;
    std::free(ta);
    std::free(tb);
    return same;
}
const char* json_type_name(uint32_t, qv_payload p) {
    switch (qv_json_kind(p.json)) {
    case QV_JSON_ARRAY: return "lista";
    case QV_JSON_OBJECT: return "objeto JSON";
    default: return "JSON";
    }
}

int image_text(uint32_t, qv_payload p, char* buffer, size_t size) {
    return print(buffer, size, "[imagem %dx%d]", qv_image_width(p.image), qv_image_height(p.image));
}

int result_text(uint32_t, qv_payload p, char* buffer, size_t size) {
    const qv_result* r = p.result;
    if (!r) return qv::write_text(buffer, size, "", 0);
    // The held value is cut at 255 bytes. A nested result comes back through this function, with
    // another buffer on the stack for each level.
    char held[256];
    qv_value_to_text(r->value, held, sizeof held);
    // The cut may fall inside a multibyte character, so an unfinished tail is dropped to keep the
    // text valid UTF-8.
    held[qv::utf8_trim_incomplete(held, std::strlen(held))] = '\0';
    return print(buffer, size, "%s(%s)", r->tag == QV_RESULT_OK ? "Ok" : "Erro", held);
}
bool result_truthy(uint32_t, qv_payload p) { return p.result && p.result->tag == QV_RESULT_OK; }
// Tags must match, but the held values follow the looser qv_value_equals: an Ok holding integer 1
// equals an Ok holding text "1".
bool result_equals(uint32_t, qv_payload a, uint32_t, qv_payload b) {
    if (a.result == b.result) return true;
    if (!a.result || !b.result || a.result->tag != b.result->tag) return false;
    return qv_value_equals(a.result->value, b.result->value);
}
const char* result_type_name(uint32_t, qv_payload p) {
    return p.result && p.result->tag == QV_RESULT_ERR ? "resultado (erro)" : "resultado (ok)";
}

// Indexed by kind, so the entries must stay in the numeric order of the kinds. No copy or release
// means the payload owns nothing, no to_number means no numeric reading, and no equals sends
// qv_value_equals on to numbers and text. to_text is called without a check, so every entry needs
// one.
const qv_value_ops s_ops[QV_KIND_COUNT] = {
    {.kind = QV_NONE, .name = "nada", .to_text = none_text, .truthy = none_truthy},
    {.kind = QV_INTEGER,
     .name = "número inteiro",
     .to_text = int_text,
     .to_number = int_number,
     .truthy = int_truthy,
     .equals = int_equals},
    {.kind = QV_REAL,
     .name = "número real",
     .to_text = real_text,
     .to_number = real_number,
     .truthy = real_truthy,
     .equals = real_equals},
    {.kind = QV_TEXT,
     .name = "texto",
     .copy = text_copy,
     .release = text_release,
     .to_text = text_text,
     .to_number = text_number,
     .truthy = text_truthy,
     .equals = text_equals},
    {.kind = QV_BLOCK,
     .name = "bloco",
     .to_text = block_text,
     .truthy = ptr_truthy,
     .equals = ptr_equals},
    {.kind = QV_VECTOR,
     .name = "desenho vetorial",
     .copy = object_copy,
     .release = object_release,
     .to_text = vector_text,
     .truthy = vector_truthy,
     .equals = ptr_equals},
    {.kind = QV_JSON,
     .name = "JSON",
     .copy = object_copy,
     .release = object_release,
     .to_text = json_text,
     .to_number = json_number,
     .truthy = json_truthy,
     .equals = json_equals,
     .type_name = json_type_name},
    {.kind = QV_IMAGE,
     .name = "imagem",
     .copy = object_copy,
     .release = object_release,
     .to_text = image_text,
     .truthy = ptr_truthy,
     .equals = ptr_equals},
    {.kind = QV_RESULT,
     .name = "resultado",
     .copy = object_copy,
     .release = object_release,
     .to_text = result_text,
     .truthy = result_truthy,
     .equals = result_equals,
     .type_name = result_type_name},
};

// Created on first use and kept for the life of the process. Parsing with it keeps '.' as the
// decimal mark whatever locale the program has set.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

}  // namespace

QV_API qv_value qv_value_none(void) { return qv_value{QV_NONE, {}}; }

QV_API qv_value qv_value_integer(int64_t n) {
    qv_value v{QV_INTEGER, {}};
    v.payload.i = n;
    return v;
}

QV_API qv_value qv_value_real(double x) {
    qv_value v{QV_REAL, {}};
    v.payload.r = x;
    return v;
}

// Picks the kind from the value: 3.0 becomes integer 3, 3.5 stays real, and 1e15 stays real
// because the bounds are exclusive. NaN and infinities become real 0.
QV_API qv_value qv_value_number(double x) {
    if (!std::isfinite(x)) return qv_value_real(0.0);
    if (x > -1e15 && x < 1e15 && x == std::trunc(x))
        return qv_value_integer(static_cast<int64_t>(x));
    return qv_value_real(x);
}

// Owns a copy of the text. Null input, or a failed strdup, leaves a null payload, which the text
// operations read as empty or as not a number.
QV_API qv_value qv_value_text(const char* text) {
    qv_value v{QV_TEXT, {}};
    v.payload.s = text ? strdup(text) : nullptr;
    return v;
}

// Borrows the block: this kind has no copy or release, so the value does not keep the block alive.
QV_API qv_value qv_value_block(qv_block* block) {
    qv_value v{QV_BLOCK, {}};
    v.payload.block = block;
    return v;
}

QV_API const qv_value_ops* qv_value_class(uint32_t kind) {
    // An unknown kind falls back to the first entry, so callers always get a table.
    return &s_ops[kind < QV_KIND_COUNT ? kind : 0u];
}

// Numbers own nothing: the paths every block evaluation takes skip the value classes.
QV_API qv_value qv_value_clone(qv_value value) {
    // This shortcut needs the kinds up to QV_REAL to own nothing; a kind with owned data must be
    // numbered above it.
    if (value.kind <= QV_REAL) return value;
    const qv_value_ops* ops = qv_value_class(value.kind);
    return ops->copy ? ops->copy(value.kind, value.payload) : value;
}

QV_API void qv_value_free(qv_value* value) {
    if (!value) return;
    if (value->kind <= QV_REAL) {
        value->kind = QV_NONE;
        value->payload.bits = 0;
        return;
    }
    const qv_value_ops* ops = qv_value_class(value->kind);
    if (ops->release) ops->release(value);
    // Resetting to none makes a second call on the same variable release nothing.
    value->kind = QV_NONE;
    value->payload.bits = 0;
}

QV_API int qv_value_to_text(qv_value value, char* buffer, size_t size) {
    // The buffer holds a valid empty string even if the operation writes nothing. A null buffer
    // becomes size 0, which only measures.
    if (buffer && size) buffer[0] = '\0';
    if (!buffer) size = 0;
    return qv_value_class(value.kind)->to_text(value.kind, value.payload, buffer, size);
}

// The caller owns the result and releases it with std::free; null means memory ran out.
QV_API char* qv_value_to_string(qv_value value) {
    // Most texts are short: try a stack buffer before measuring.
    char small[128];
    int len = qv_value_to_text(value, small, sizeof small);
    if (len < 0) len = 0;
    auto* out = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (!out) return nullptr;
    // A length of 127 still fits with its terminator, so the stack text is copied. From 128 on the
    // text was cut, and the value is rendered again into the exact-size block.
    if (static_cast<size_t>(len) < sizeof small)
        std::memcpy(out, small, static_cast<size_t>(len) + 1);
    else
        qv_value_to_text(value, out, static_cast<size_t>(len) + 1);
    return out;
}

// out may be null to ask only whether a number exists, and it is left untouched on failure. The
// operations write through their pointer unchecked, so they get the local x.
QV_API bool qv_value_to_number(qv_value value, double* out) {
    if (value.kind == QV_INTEGER || value.kind == QV_REAL) {
        if (out)
            *out =
                value.kind == QV_INTEGER ? static_cast<double>(value.payload.i) : value.payload.r;
        return true;
    }
    const qv_value_ops* ops = qv_value_class(value.kind);
    double x;
    if (!ops->to_number || !ops->to_number(value.kind, value.payload, &x)) return false;
    if (out) *out = x;
    return true;
}

QV_API double qv_value_as_number(qv_value value, double fallback) {
    if (value.kind == QV_INTEGER) return static_cast<double>(value.payload.i);
    // A stored NaN is returned as it is; the fallback covers only values without a number.
    if (value.kind == QV_REAL) return value.payload.r;
    double x;
    return qv_value_to_number(value, &x) ? x : fallback;
}

QV_API int64_t qv_value_as_integer(qv_value value, int64_t fallback) {
    if (value.kind == QV_INTEGER) return value.payload.i;
    double x;
    if (!qv_value_to_number(value, &x) || std::isnan(x)) return fallback;
    // A text's digits are read exactly: a double holds integers only up to 2^53.
    int64_t whole = 0;
    // For example, "9007199254740993" is 2^53 + 1, which a double would turn into ...992. Text
    // this reader does not accept falls through to the rounded double.
    if (value.kind == QV_TEXT && value.payload.s &&
        quovix::util::read_number_whole(value.payload.s,
                                        value.payload.s + std::strlen(value.payload.s), true,
                                        &whole) == quovix::util::number_text::ok)
        return whole;
    // The limits lie just inside the int64 range, about 9.223e18, because casting a double outside
    // it is undefined. Larger values saturate.
    if (x >= 9.2e18) return INT64_MAX;
    if (x <= -9.2e18) return INT64_MIN;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int64_t>(std::round(x));
}

QV_API bool qv_value_truthy(qv_value value) {
    const qv_value_ops* ops = qv_value_class(value.kind);
    return ops->truthy && ops->truthy(value.kind, value.payload);
}

QV_API bool qv_value_equals(qv_value a, qv_value b) {
    // Values of one kind use their own rule, so the texts "1" and "1.0" differ.
    if (a.kind == b.kind && a.kind < QV_KIND_COUNT && s_ops[a.kind].equals)
        return s_ops[a.kind].equals(a.kind, a.payload, b.kind, b.payload);
    double x, y;
    // Mixed kinds compare as numbers when both have one: integer 1 equals text "1,0". Otherwise
    // their texts decide, so none equals an empty text.
    if (qv_value_to_number(a, &x) && qv_value_to_number(b, &y)) return x == y;
    char* ta = qv_value_to_string(a);
    char* tb = qv_value_to_string(b);
    bool same = ta && tb && std::strcmp(ta, tb) == 0;
    std::free(ta);
    std::free(tb);
    return same;
}

QV_API const char* qv_value_type_name(qv_value value) {
    const qv_value_ops* ops = qv_value_class(value.kind);
    return ops->type_name ? ops->type_name(value.kind, value.payload) : ops->name;
}

// Accepts a whole number text with blanks around it, and writes out only on success.
QV_API bool qv_text_to_number(const char* text, double* out) {
    if (!text) return false;
    const char* begin = text;
    while (is_c_space(*begin)) ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && is_c_space(end[-1])) --end;
    size_t len = static_cast<size_t>(end - begin);
    // 127 characters plus the terminator fill buf exactly; blank or longer text is refused.
    if (len < 1 || len > 127) return false;

    char buf[128];
    std::memcpy(buf, begin, len);
    buf[len] = '\0';
    char* comma = std::strchr(buf, ',');
    // A single comma is the decimal mark, so "3,14" is read as 3.14. "1,2,3" and "1.234,5" are
    // refused rather than guessed at.
    if (comma) {
        if (std::strchr(comma + 1, ',') || std::strchr(buf, '.')) return false;
        *comma = '.';
    }
    double x;
    // Fast path for plain decimals; strtod in the C locale covers '+' and hexadecimal.
    const char* digits = buf[0] == '+' && buf[1] != '-' && buf[1] != '+' ? buf + 1 : buf;
    auto [ptr, ec] = std::from_chars(digits, buf + len, x);
    // For "0x10" from_chars stops after the 0, and strtod_l then reads 16. Both must consume the
    // whole text, so "12abc" fails.
    if (ec != std::errc() || ptr != buf + len) {
        char* stop = nullptr;
        x = strtod_l(buf, &stop, c_locale());
        if (stop != buf + len) return false;
    }
    // Refuses "inf" and "nan", which the parsers accept, and overflow such as "1e999", which
    // strtod_l turns into infinity.
    if (!std::isfinite(x)) return false;
    if (out) *out = x;
    return true;
}
