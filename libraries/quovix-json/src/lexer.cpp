// The tokenizer: one pass over the text, recording line and column (in bytes) of every
// token and stopping at the first error.
#include "lexer.h"

#include <locale.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quovix/util/text_buffer.h"

namespace qv_json_doc {

namespace {

// Positions are counted in 64 bits but reported in 32. A line or column past INT32_MAX is reported
// as INT32_MAX instead of wrapping to a negative number. Only the upper side is tested, since both
// counters start at 1 and never go below it.
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// Records an error at the lexer's current position and returns false, so a caller can fail and
// return in one statement. The first error wins: ok drops to 0 here and later calls leave the
// record alone. A null error, as validate passes, records nothing. Call this while lx.line and
// lx.column still point at the fault.
bool fail(lexer& lx, const char* message) {
    json_error* e = lx.error;
    if (e && e->ok) {
        e->ok = 0;
        std::snprintf(e->message, sizeof e->message, "%s", message);
        e->line = clamp32(lx.line);
        e->column = clamp32(lx.column);
    }
    return false;
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs four hex digits in a row and leaves out untouched when one is missing. For 00e9, v goes 0,
// 0, 14, 233.
bool hex4(const char* p, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_digit(static_cast<unsigned char>(p[i]));
        if (d < 0) return false;  // a NUL is not a digit, so this never reads past the text
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// Needs room for four bytes and a code point no higher than 0x10FFFF; no terminator is written.
// The first byte carries the high bits and each later one six more: 0xE9 is below 0x800, so it
// gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
size_t utf8_encode(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Reads from the opening quote to just past the closing one. Line and column move along with p, so
// an error is reported at the very backslash at fault, or at the end of the text. Without decode
// the same checks run, but tok.text ends up null.
bool lex_string(lexer& lx, json_lexeme& tok, bool decode) {
    quovix::util::text_buffer buf(32);  // the decoded text: 32 bytes at first, doubling
    const char* p = lx.p + 1;
    lx.column += 1;
    bool ok = true;
    if (decode) ok = buf.put("", 0);
    for (;;) {
        // A run of plain bytes, copied at once. Raw control characters and bytes above 127
        // are kept as they are; a line feed counts a line.
        const char* run = p;
        while (*p && *p != '"' && *p != '\\' && *p != '\n') ++p;
        if (p > run) {
            lx.column += p - run;
            // A failed put only clears ok and the scan goes on. Memory failure is reported once
            // the closing quote is reached, so a syntax error later in the string is reported in
            // its place.
            if (decode) ok = ok && buf.put(run, static_cast<size_t>(p - run));
        }
        char c = *p;
        if (c == '\n') {
            if (decode) ok = ok && buf.put("\n", 1);
            ++lx.line;
            lx.column = 1;
            ++p;
            continue;
        }
        if (c == '"') {
            ++p;
            lx.column += 1;
            break;
        }
        if (c == '\0') {
            lx.p = p;
            return fail(lx, "string nao terminada");
        }
        // A backslash.
        char e = p[1];
        char out[8];
        size_t n = 1;
        switch (e) {
        case '"': out[0] = '"'; break;
        case '/': out[0] = '/'; break;
        case '\\': out[0] = '\\'; break;
        case 'b': out[0] = '\b'; break;
        case 'f': out[0] = '\f'; break;
        case 'n': out[0] = '\n'; break;
        case 'r': out[0] = '\r'; break;
        case 't': out[0] = '\t'; break;
        // Handled after the switch, because it spans six characters, or twelve for a surrogate
        // pair.
        case 'u': break;
        // The text ends right after the backslash; stepping on by two would pass the NUL that
        // stops the scan.
        case '\0': lx.p = p; return fail(lx, "escape incompleto");
        default: lx.p = p; return fail(lx, "escape invalido");
        }
        if (e != 'u') {
            p += 2;
            lx.column += 2;
        } else {
            uint32_t cp, lo;
            if (!hex4(p + 2, &cp)) {
                lx.p = p;
                return fail(lx, "\\u invalido");
            }
            p += 6;
            lx.column += 6;
            // A surrogate pair is combined only when a low half follows; any lone half
            // becomes U+FFFD, so two unrelated escapes never merge into one code point.
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // p is already past the first escape. The tests run left to right, so each
                // character is read only if the one before it was not the end of the text. When
                // the second escape is not a low half, p stays put and the next round reads that
                // escape by itself.
                if (p[0] == '\\' && p[1] == 'u' && hex4(p + 2, &lo) && lo >= 0xDC00 &&
                    lo <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    p += 6;
                    lx.column += 6;
                } else {
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            n = utf8_encode(cp, out);  // \u0000 writes a zero byte, which ends the text
        }
        if (decode) ok = ok && buf.put(out, n);
    }
    lx.p = p;
    if (!ok) return fail(lx, "sem memoria");
    tok.kind = LX_STRING;
    // The token takes over the buffer here, and lexemes_free later frees it.
    tok.text = decode ? buf.release() : nullptr;
    return true;
}

// Longer number texts are refused. Valid JSON such as -0.000...0001 with 80 digits must
// still read, so the limit sits well above any number a document really holds.
constexpr uint64_t k_max_number = 1024;

// Created on the first call and kept for the life of the process. Passing it to strtod_l makes the
// dot the decimal point whatever locale the host program has set.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Any part may be empty: "-" is the integer 0, "1." and "1e" the real 1. Without decode
// only the form is checked (the validator needs no values).
bool lex_number(lexer& lx, json_lexeme& tok, bool decode) {
    const char* s = lx.p;
    const char* p = s;
    bool negative = *p == '-';
    if (negative) ++p;
    const char* int_digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    const char* int_end = p;
    // A part that is absent keeps null pointers; one that is present but has no digits has its
    // start equal to its end. The rebuilding below depends on telling these apart from a part with
    // digits.
    const char* frac = nullptr;
    const char* frac_end = nullptr;
    const char* exp = nullptr;
    const char* exp_end = nullptr;
    char exp_sign = '+';
    if (*p == '.') {
        frac = ++p;
        while (*p >= '0' && *p <= '9') ++p;
        frac_end = p;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') exp_sign = *p++;
        exp = p;
        while (*p >= '0' && *p <= '9') ++p;
        exp_end = p;
    }
    uint64_t length = static_cast<uint64_t>(p - s);
    // Tested before lx.p and the column move, so the error points at the number's first character.
    // It also bounds the copies into buf below.
    if (length > k_max_number) return fail(lx, "numero longo demais");
    lx.p = p;
    lx.column += static_cast<int64_t>(length);
    tok.kind = LX_NUMBER;
    if (!decode) return true;
    if (!frac && !exp) {
        int64_t v = 0;
        // Starts at the minus sign when there is one, so -9223372036854775808 is read exactly;
        // negating afterwards would fail, as its positive twin does not fit in 64 bits.
        auto r = std::from_chars(negative ? int_digits - 1 : int_digits, int_end, v);
        // For a lone minus from_chars reports an error and leaves v at 0, so the empty-digits test
        // is what lets it through as the integer 0.
        if (int_digits == int_end || r.ec == std::errc()) {
            tok.is_integer = 1;
            tok.integer = v;
            tok.real = static_cast<double>(v);
            return true;
        }
        // Too large for 64 bits: a real, never a saturated integer.
    }
    // The rebuilt text can be at most three bytes longer than the source: a 0 for missing integer
    // digits, an exponent sign the source left out, and the final NUL.
    char buf[k_max_number + 8];
    char* o = buf;
    if (negative) *o++ = '-';
    if (int_digits == int_end) *o++ = '0';
    std::memcpy(o, int_digits, static_cast<size_t>(int_end - int_digits));
    o += int_end - int_digits;
    // A fraction or exponent without digits is dropped whole, so strtod_l gets a complete number:
    // 1.e5 is rebuilt as 1e+5, and -.5 as -0.5.
    if (frac && frac_end > frac) {
        *o++ = '.';
        std::memcpy(o, frac, static_cast<size_t>(frac_end - frac));
        o += frac_end - frac;
    }
    if (exp && exp_end > exp) {
        *o++ = 'e';
        *o++ = exp_sign;
        std::memcpy(o, exp, static_cast<size_t>(exp_end - exp));
        o += exp_end - exp;
    }
    *o = '\0';
    double x = strtod_l(buf, nullptr, c_locale());
    // Past the largest double reads as the largest double, as jq does, so every number
    // in a document has a finite value to write back.
    if (x > DBL_MAX) x = DBL_MAX;
    if (x < -DBL_MAX) x = -DBL_MAX;
    tok.is_integer = 0;
    tok.real = x;
    // As a double, 9223372036854775807.0 rounds up to 2^63, which no longer fits, hence >= and not
    // >. Casting a double outside the int64_t range is undefined. So 1e30 gives INT64_MAX, while
    // 2.9 is cut to 2.
    tok.integer = x >= 9223372036854775807.0    ? INT64_MAX
                  : x <= -9223372036854775808.0 ? INT64_MIN
                                                : static_cast<int64_t>(x);
    return true;
}

// Takes the whole run of lowercase letters before comparing, so nullx is refused here and not read
// as null followed by x. lx moves only after a match, which leaves the error at the first letter.
bool lex_literal(lexer& lx, json_lexeme& tok) {
    const char* s = lx.p;
    const char* p = s;
    while (*p >= 'a' && *p <= 'z') ++p;
    size_t n = static_cast<size_t>(p - s);
    if (n == 4 && std::memcmp(s, "true", 4) == 0)
        tok.kind = LX_TRUE;
    else if (n == 5 && std::memcmp(s, "false", 5) == 0)
        tok.kind = LX_FALSE;
    else if (n == 4 && std::memcmp(s, "null", 4) == 0)
        tok.kind = LX_NULL;
    else
        return fail(lx, "literal invalido");
    lx.p = p;
    lx.column += static_cast<int64_t>(n);
    return true;
}

}  // namespace

// The table is indexed by the token kind, so its order must follow the values of the LX_
// constants. A kind past its end gives "?".
const char* lexeme_kind_name(uint32_t kind) {
    static const char* const names[] = {"fim", "erro",   "{",      "}",    "[",     "]",   ":",
                                        ",",   "string", "numero", "true", "false", "null"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

// Null text is read as empty text. The lexer only borrows text and error, so both must outlive it.
// The error is not reset here: it must arrive with ok set, or fail will write nothing into it.
void lexer_start(lexer& lx, const char* text, json_error* error) {
    lx.p = text ? text : "";
    lx.line = 1;
    lx.column = 1;
    lx.error = error;
}

// Skips whitespace, notes where the token starts and then chooses by its first byte. Strings,
// numbers and literals advance lx themselves; the one-character tokens are stepped over at the
// end.
bool lex_next(lexer& lx, json_lexeme& tok, bool decode) {
    for (;;) {
        char c = *lx.p;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++lx.p;
            ++lx.column;
        } else if (c == '\n') {
            ++lx.p;
            ++lx.line;
            lx.column = 1;
        } else {
            break;
        }
    }
    // tokenize passes a slot of realloc memory, whose content is undefined. Clearing it first
    // gives every token a null text unless lex_string sets one, which lexemes_free relies on.
    tok = json_lexeme{};
    tok.start = lx.p;
    tok.line = clamp32(lx.line);
    tok.column = clamp32(lx.column);
    unsigned char c = static_cast<unsigned char>(*lx.p);
    bool ok = true;
    switch (c) {
    // The NUL is not stepped over, so a further call gives LX_END again.
    case '\0': tok.kind = LX_END; return true;
    case '{': tok.kind = LX_LBRACE; break;
    case '}': tok.kind = LX_RBRACE; break;
    case '[': tok.kind = LX_LBRACKET; break;
    case ']': tok.kind = LX_RBRACKET; break;
    case ':': tok.kind = LX_COLON; break;
    case ',': tok.kind = LX_COMMA; break;
    case '"': ok = lex_string(lx, tok, decode); break;
    default:
        if (c == '-' || (c >= '0' && c <= '9'))
            ok = lex_number(lx, tok, decode);
        else if (c >= 'a' && c <= 'z')
            ok = lex_literal(lx, tok);
        else
            return fail(lx, "caractere inesperado");
        break;
    }
    if (!ok) {
        tok.kind = LX_ERROR;
        return false;
    }
    // Requires the punctuation kinds to be one unbroken run of values from LX_LBRACE to LX_COMMA,
    // with no other kind among them.
    if (tok.kind >= LX_LBRACE && tok.kind <= LX_COMMA) {
        ++lx.p;
        ++lx.column;
    }
    // Counts source bytes: for a string this includes the quotes and the escapes as written, so it
    // can differ from the length of text.
    tok.length = static_cast<uint64_t>(lx.p - tok.start);
    return true;
}

// Gives an array whose last token is LX_END; the parser counts on that token to stop. On failure
// the result is null with the error filled, otherwise the caller frees it with lexemes_free.
json_lexemes* tokenize(const char* text, json_error* error) {
    json_error local;
    if (!error) error = &local;
    // ok must be set before any token is read, because fail writes only into a record that is
    // still ok.
    error->ok = 1;
    error->message[0] = '\0';
    error->line = 0;
    error->column = 0;
    lexer lx;
    lexer_start(lx, text, error);
    json_lexemes* t = static_cast<json_lexemes*>(std::calloc(1, sizeof(json_lexemes)));
    if (!t) {
        fail(lx, "sem memoria");
        return nullptr;
    }
    for (;;) {
        if (t->count == t->capacity) {
            uint64_t cap = t->capacity ? t->capacity * 2 : 64;
            auto* grown =
                static_cast<json_lexeme*>(std::realloc(t->items, cap * sizeof(json_lexeme)));
            if (!grown) {
                fail(lx, "sem memoria");
                lexemes_free(t);
                return nullptr;
            }
            t->items = grown;
            t->capacity = cap;
        }
        // The slot is counted only after lex_next succeeds, so a failed token is never visited by
        // lexemes_free. The reference must not be kept across rounds, since realloc may move the
        // array.
        json_lexeme& tok = t->items[t->count];
        if (!lex_next(lx, tok, true)) {
            lexemes_free(t);
            return nullptr;
        }
        ++t->count;
        if (tok.kind == LX_END) return t;
    }
}

// Only counted tokens are visited, and free accepts the null text of tokens that are not strings.
// A tree built from the tokens stays valid, as its nodes hold copies.
void lexemes_free(json_lexemes* tokens) {
    if (!tokens) return;
    for (uint64_t i = 0; i < tokens->count; ++i) std::free(tokens->items[i].text);
    std::free(tokens->items);
    std::free(tokens);
}

}  // namespace qv_json_doc
