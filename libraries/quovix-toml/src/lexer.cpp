// The TOML lexer: newlines, punctuation, strings with their escapes, numbers, date-times
// and bare words, one token per call.
#include "lexer.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <limits>
#include <locale.h>

#include "quovix/util/utf8.h"

namespace qv_toml_reader {

namespace {

// Turns TOML text into tokens, one per lexer_next call. lexer_init points the state at the
// caller's text; lexer_next skips blanks and comments, notes where the token starts and picks a
// reader by its first byte. Readers look ahead with at and local indexes, and move lx.pos through
// advance, advance_to and skip_newline, which keep line and column in step. What starts like a
// number may turn out to be a bare key, so read_number can hand over to read_bare. Errors go
// through fail, which keeps the first one.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_bare(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }

// Gives NUL past the end, so a lookahead such as at(lx, i + 2) needs no bounds check of its own:
// NUL matches no digit, quote or punctuation.
char at(const lexer& lx, size_t i) { return i < lx.length ? lx.text[i] : '\0'; }

// Moves one byte on, counting columns in characters (continuation bytes do not count).
void advance(lexer& lx) {
    if (lx.pos >= lx.length) return;
    auto c = static_cast<unsigned char>(lx.text[lx.pos++]);
    if (c == '\n') {
        ++lx.line;
        lx.column = 1;
    } else if ((c & 0xC0) != 0x80) {
        ++lx.column;
    }
}

// end must not lie past lx.length: advance stops moving there and this loop would never finish.
// Callers pass ends they have already matched against the text.
void advance_to(lexer& lx, size_t end) {
    while (lx.pos < end) advance(lx);
}

// Records where the lexer stands now, not where the token began, so an unterminated string is
// reported at the end of the text. The token becomes TOK_ERROR each time, but the record is
// written only while ok is still set.
void fail(lexer& lx, token& t, const char* message) {
    t.kind = TOK_ERROR;
    if (lx.error && lx.error->ok) {
        lx.error->ok = 0;
        std::snprintf(lx.error->message, sizeof lx.error->message, "%s", message);
        lx.error->line = lx.line;
        lx.error->column = lx.column;
    }
}

// Bytes of a well-formed UTF-8 character at `i` (no overlong forms, surrogates or code
// points past U+10FFFF), or 0 when the bytes there are not one.
size_t utf8_char_length(const lexer& lx, size_t i) {
    if (i >= lx.length) return 1;  // past the end reads as a NUL byte
    return quovix::util::utf8_valid_length(reinterpret_cast<const unsigned char*>(lx.text) + i,
                                           lx.length - i);
}

// Copies one character of a string's content; malformed UTF-8 becomes U+FFFD, so every
// decoded text is valid UTF-8.
void take_char(lexer& lx, std::string& out) {
    size_t n = utf8_char_length(lx, lx.pos);
    // Drops a single byte of a malformed sequence, so read_string keeps moving and decoding
    // resumes at the very next byte.
    if (n == 0) {
        out += "\xEF\xBF\xBD";
        advance(lx);
        return;
    }
    out.append(lx.text + lx.pos, n);
    advance_to(lx, lx.pos + n);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool at_newline(const lexer& lx, size_t i) { return at(lx, i) == '\n' || at(lx, i) == '\r'; }

// Skips one line break (LF, CR LF or a lone CR).
void skip_newline(lexer& lx) {
    if (at(lx, lx.pos) != '\r') {
        advance(lx);
        return;
    }
    // The CR is stepped over by hand because advance would count it as a column. The line goes up
    // once, after the optional LF, so CR LF is one break.
    ++lx.pos;
    if (lx.pos < lx.length && lx.text[lx.pos] == '\n') ++lx.pos;
    ++lx.line;
    lx.column = 1;
}

// After a backslash of a basic string: decodes the escape into `out`.
bool read_escape(lexer& lx, token& t, std::string& out, bool multiline) {
    advance(lx);  // the backslash
    char c = at(lx, lx.pos);
    if (lx.pos >= lx.length) {
        fail(lx, t, "string nao terminada");
        return false;
    }
    switch (c) {
    case 'b':
        out += '\b';
        advance(lx);
        return true;
    case 't':
        out += '\t';
        advance(lx);
        return true;
    case 'n':
        out += '\n';
        advance(lx);
        return true;
    case 'f':
        out += '\f';
        advance(lx);
        return true;
    case 'r':
        out += '\r';
        advance(lx);
        return true;
    case '"':
        out += '"';
        advance(lx);
        return true;
    case '\\':
        out += '\\';
        advance(lx);
        return true;
    case 'u':
    case 'U': {
        int digits = c == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (int i = 1; i <= digits; ++i) {
            int h = hex_value(at(lx, lx.pos + i));
            if (h < 0 || lx.pos + i >= lx.length) {
                fail(lx, t, "escape unicode invalido");
                return false;
            }
            cp = cp * 16 + static_cast<uint32_t>(h);
        }
        // Surrogates and code points past U+10FFFF have no UTF-8 form.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            fail(lx, t, "escape unicode invalido");
            return false;
        }
        quovix::util::utf8_append(out, cp);
        advance_to(lx, lx.pos + 1 + digits);
        return true;
    }
    default: break;
    }
    // Looks ahead with i before moving, since blanks after the backslash are allowed only when a
    // line break follows them: backslash, space, x is an error.
    if (multiline && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
        // A backslash ending a line removes the break and the white space after it.
        size_t i = lx.pos;
        while (at(lx, i) == ' ' || at(lx, i) == '\t') ++i;
        if (i < lx.length && at_newline(lx, i)) {
            // Takes empty lines and the next line's indentation too. If the text ends here the
            // result is still true, and read_string then reports the missing quote.
            while (lx.pos < lx.length) {
                char w = at(lx, lx.pos);
                if (w == ' ' || w == '\t')
                    advance(lx);
                else if (w == '\n' || w == '\r')
                    skip_newline(lx);
                else
                    break;
            }
            return true;
        }
    }
    fail(lx, t, "escape invalido");
    return false;
}

void read_string(lexer& lx, token& t) {
    const char quote = at(lx, lx.pos);
    const bool literal = quote == '\'';
    // The empty string "" has a second quote but no third, so it is not multiline: one quote is
    // skipped and the next one closes it.
    const bool multiline = at(lx, lx.pos + 1) == quote && at(lx, lx.pos + 2) == quote;
    std::string& out = t.string;
    advance_to(lx, lx.pos + (multiline ? 3 : 1));
    if (multiline && at_newline(lx, lx.pos)) skip_newline(lx);
    for (;;) {
        if (lx.pos >= lx.length) {
            fail(lx, t, "string nao terminada");
            return;
        }
        char c = at(lx, lx.pos);
        if (c == quote) {
            if (!multiline) {
                advance(lx);
                break;
            }
            size_t run = 0;
            while (at(lx, lx.pos + run) == quote && lx.pos + run < lx.length) ++run;
            // A run of 4 keeps 1 quote as text and a run of 5 keeps 2. With 8, 2 are kept and 5
            // consumed, which leaves 3 for the next token.
            if (run >= 3) {
                // Up to two quotes right before the closing three belong to the text.
                size_t kept = run - 3 > 2 ? 2 : run - 3;
                out.append(kept, quote);
                advance_to(lx, lx.pos + kept + 3);
                break;
            }
            out.append(run, quote);
            advance_to(lx, lx.pos + run);
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (!multiline) {
                fail(lx, t, "quebra de linha em string");
                return;
            }
            if (c == '\r' && at(lx, lx.pos + 1) == '\n') {
                out += "\r\n";
                advance(lx);
                advance(lx);
            } else {
                out += c;
                skip_newline(lx);
            }
            continue;
        }
        if (c == '\\' && !literal) {
            if (!read_escape(lx, t, out, multiline)) return;
            continue;
        }
        take_char(lx, out);
    }
    t.kind = TOK_STRING;
}

size_t digits_at(const lexer& lx, size_t i, size_t n) {
    size_t k = 0;
    while (k < n && is_digit(at(lx, i + k)) && i + k < lx.length) ++k;
    return k;
}

// Length of a date (YYYY-MM-DD, with an optional time) or a time (HH:MM:SS) at `i`; 0 when
// neither starts there.
size_t datetime_length(const lexer& lx, size_t i) {
    // Gives the length of HH:MM with optional seconds and fraction, or 0. Seconds may be missing
    // only after a date; alone, 10:30 is no time.
    auto time_at = [&](size_t j, bool need_seconds) -> size_t {
        if (digits_at(lx, j, 2) != 2 || at(lx, j + 2) != ':' || digits_at(lx, j + 3, 2) != 2)
            return 0;
        size_t k = j + 5;
        if (at(lx, k) == ':' && digits_at(lx, k + 1, 2) == 2) {
            k += 3;
            if (at(lx, k) == '.' && is_digit(at(lx, k + 1))) {
                ++k;
                while (is_digit(at(lx, k)) && k < lx.length) ++k;
            }
        } else if (need_seconds) {
            return 0;
        }
        return k - j;
    };
    if (digits_at(lx, i, 4) == 4 && at(lx, i + 4) == '-' && digits_at(lx, i + 5, 2) == 2 &&
        at(lx, i + 7) == '-' && digits_at(lx, i + 8, 2) == 2) {
        size_t k = i + 10;
        char sep = at(lx, k);
        // A space joins date and time only if a digit follows, so a date before a comment ends
        // after 10 bytes. 2024-05-01T10:30:00.5Z adds 1 for the T, 10 for the time and 1 for the
        // Z: 22.
        if ((sep == 'T' || sep == 't' || sep == ' ') && is_digit(at(lx, k + 1))) {
            size_t tl = time_at(k + 1, false);
            if (tl > 0) {
                k += 1 + tl;
                char z = at(lx, k);
                if (z == 'Z' || z == 'z') {
                    ++k;
                } else if ((z == '+' || z == '-') && digits_at(lx, k + 1, 2) == 2 &&
                           at(lx, k + 3) == ':' && digits_at(lx, k + 4, 2) == 2) {
                    k += 6;
                }
            }
        }
        return k - i;
    }
    return time_at(i, true);
}

bool starts_with(const lexer& lx, size_t i, const char* word) {
    size_t n = std::strlen(word);
    return i + n <= lx.length && std::memcmp(lx.text + i, word, n) == 0;
}

// Built once, on first use. With it strtod_l takes the point as the decimal mark whatever locale
// the program has set.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Converts a float written without underscores and without a leading '+'.
double to_double(const std::string& s) {
    double value = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars leaves value untouched when the result is out of range, so strtod_l decides:
    // 1e999 becomes infinity and 1e-999 becomes 0.
    if (r.ec == std::errc::result_out_of_range) return strtod_l(s.c_str(), nullptr, c_locale());
    return value;
}

// Reads an unsigned magnitude in a base, saturating; false when a digit is not of the base.
bool to_magnitude(const std::string& digits, int base, uint64_t* out) {
    if (digits.empty()) return false;
    uint64_t v = 0;
    bool saturated = false;
    for (char c : digits) {
        int d = hex_value(c);
        if (d < 0 || d >= base) return false;
        // Tests before multiplying, because uint64_t would wrap. In base 10 with v =
        // 1844674407370955161, a 5 gives exactly the maximum, while a 6 lowers the limit to
        // 1844674407370955160 and saturates. The loop goes on afterwards so that later bad digits
        // are still rejected.
        if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                    static_cast<uint64_t>(base))
            saturated = true;
        else
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    *out = saturated ? std::numeric_limits<uint64_t>::max() : v;
    return true;
}

// A magnitude of 9223372036854775808 is one past max: negative, it becomes the minimum, its exact
// value; positive, it is cut to max. Smaller ones can be negated without overflow.
int64_t saturate(uint64_t magnitude, bool negative) {
    constexpr uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative)
        return magnitude > max ? std::numeric_limits<int64_t>::min()
                               : -static_cast<int64_t>(magnitude);
    return magnitude > max ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

// start must be where the lexer stands. The whole word is compared, so true1 stays a bare word.
// The span is set for booleans and floats too, because parse_key uses the written text when such a
// word is a key.
void read_bare(lexer& lx, token& t, size_t start) {
    size_t end = start;
    while (end < lx.length && is_bare(lx.text[end])) ++end;
    advance_to(lx, end);
    t.start = start;
    t.length = end - start;
    std::string_view word(lx.text + start, t.length);
    if (word == "true" || word == "false") {
        t.kind = TOK_BOOL;
        t.boolean = word == "true";
    } else if (word == "inf" || word == "nan") {
        t.kind = TOK_FLOAT;
        t.number = word == "inf" ? std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::quiet_NaN();
    } else {
        t.kind = TOK_BARE;
    }
}

// Only local indexes move while the number is examined; lx.pos stays on the first byte, so the
// text can still be read again as a bare key.
void read_number(lexer& lx, token& t) {
    const size_t start = lx.pos;
    // Dates are tried first, as the '-' after the year would otherwise make 2024-01-01 a bare key.
    if (size_t n = datetime_length(lx, start)) {
        if (!is_bare(at(lx, start + n))) {
            advance_to(lx, start + n);
            t.kind = TOK_DATETIME;
            t.start = start;
            t.length = n;
            return;
        }
        read_bare(lx, t, start);  // 2024-01-01abc: a key, not a date
        return;
    }
    size_t i = start;
    bool negative = false;
    if (at(lx, i) == '+' || at(lx, i) == '-') negative = at(lx, i++) == '-';
    // Settles the end of a number; false means the token has become a bare key and the caller must
    // leave it alone. 1.2abc is read again from its start and stops at the point, so the tokens
    // are 1, the dot and 2abc. A '+' cannot begin a bare key, so a number with one ends at end
    // regardless.
    auto finish = [&](size_t end) {
        if (end < lx.length && is_bare(lx.text[end])) {
            // Digits followed by letters or '-' (1abc, 1234-5678) make a bare key.
            if (is_bare(lx.text[start])) {
                read_bare(lx, t, start);
                return false;
            }
        }
        advance_to(lx, end);
        t.start = start;
        t.length = end - start;
        return true;
    };
    // Needs a sign: plain inf and nan start with a letter and go to read_bare. finish turns
    // -infinite into a key.
    if ((starts_with(lx, i, "inf") || starts_with(lx, i, "nan")) && i > start) {
        if (!finish(i + 3)) return;
        t.kind = TOK_FLOAT;
        t.number = at(lx, i) == 'i' ? std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::quiet_NaN();
        if (negative) t.number = -t.number;
        return;
    }
    if (at(lx, i) == '0' &&
        (at(lx, i + 1) == 'x' || at(lx, i + 1) == 'o' || at(lx, i + 1) == 'b')) {
        int base = at(lx, i + 1) == 'x' ? 16 : at(lx, i + 1) == 'o' ? 8 : 2;
        size_t end = i + 2;
        std::string digits;
        // Takes all letters and digits, not just those of the base, so that to_magnitude judges
        // the whole word: 0x1F gives 31 and 0b12 is an error.
        while (end < lx.length &&
               (is_alpha(lx.text[end]) || is_digit(lx.text[end]) || lx.text[end] == '_')) {
            if (lx.text[end] != '_') digits += lx.text[end];
            ++end;
        }
        uint64_t magnitude = 0;
        if (!to_magnitude(digits, base, &magnitude)) {
            fail(lx, t, "numero invalido");
            return;
        }
        if (!finish(end)) return;
        t.kind = TOK_INTEGER;
        t.integer = saturate(magnitude, negative);
        return;
    }
    std::string clean;
    size_t end = i;
    size_t digit_count = 0;
    // Gathers digits without underscores: 1_000 becomes 1000 in clean, with a digit_count of 4.
    auto take_digits = [&]() {
        while (end < lx.length && (is_digit(lx.text[end]) || lx.text[end] == '_')) {
            if (lx.text[end] != '_') {
                clean += lx.text[end];
                ++digit_count;
            }
            ++end;
        }
    };
    if (negative) clean += '-';
    take_digits();
    bool is_float = false;
    if (at(lx, end) == '.' && end < lx.length && digit_count > 0) {
        is_float = true;
        clean += '.';
        ++end;
        take_digits();
    }
    if ((at(lx, end) == 'e' || at(lx, end) == 'E') && digit_count > 0) {
        size_t save_end = end;
        // Kept so the attempt can be undone: 1e5 gains a digit and becomes a float, while 1ex goes
        // back to the e and finish makes it a bare key.
        std::string save_clean = clean;
        clean += 'e';
        ++end;
        if (at(lx, end) == '+' || at(lx, end) == '-') clean += lx.text[end++];
        size_t before = digit_count;
        take_digits();
        if (digit_count == before) {
            // "1e" or "1ex": not an exponent; what follows decides below.
            end = save_end;
            clean = save_clean;
        } else {
            is_float = true;
        }
    }
    if (digit_count == 0) {
        if (at(lx, start) == '-') {
            read_bare(lx, t, start);  // "-" and "-key" are bare keys
            return;
        }
        fail(lx, t, "numero invalido");
        return;
    }
    // Has to come before kind and value are set, or a bare key would be overwritten as a number.
    if (!finish(end)) return;
    if (is_float) {
        if (clean.back() == '.') clean.pop_back();  // a float may end in a point
        t.kind = TOK_FLOAT;
        t.number = to_double(clean);
        return;
    }
    uint64_t magnitude = 0;
    // clean holds at least one digit and only digits after the sign, so this cannot fail and its
    // result needs no check.
    to_magnitude(negative ? clean.substr(1) : clean, 10, &magnitude);
    t.kind = TOK_INTEGER;
    t.integer = saturate(magnitude, negative);
}

}  // namespace

// The text is not copied and must stay allocated while lexer_next is in use. error may be null;
// then only the token kind tells of a failure.
void lexer_init(lexer& lx, const char* text, size_t length, toml_error* error) {
    lx.text = text;
    lx.length = length;
    // A byte-order mark that some editors write is no character of the document.
    lx.pos = quovix::util::utf8_bom_length(text, length);
    lx.line = 1;
    lx.column = 1;
    lx.error = error;
}

void lexer_next(lexer& lx, token& t) {
    t.string.clear();
    t.integer = 0;
    t.number = 0;
    t.boolean = false;
    for (;;) {
        char c = at(lx, lx.pos);
        if (lx.pos < lx.length && (c == ' ' || c == '\t')) {
            advance(lx);
        } else if (lx.pos < lx.length && c == '#') {
            // Stops before the line break, since the parser needs the newline token that ends a
            // statement.
            while (lx.pos < lx.length && at(lx, lx.pos) != '\n' && at(lx, lx.pos) != '\r')
                advance(lx);
        } else {
            break;
        }
    }
    t.line = lx.line;
    t.column = lx.column;
    t.start = lx.pos;
    t.length = 0;
    // Nothing moves here, so further calls give TOK_EOF again.
    if (lx.pos >= lx.length) {
        t.kind = TOK_EOF;
        return;
    }
    char c = lx.text[lx.pos];
    switch (c) {
    case '\n':
    case '\r':
        skip_newline(lx);
        t.kind = TOK_NEWLINE;
        t.length = lx.pos - t.start;
        return;
    // [[ has no token of its own; the parser tells it from [ [ by looking at the neighbouring
    // byte.
    case '[': t.kind = TOK_LBRACKET; break;
    case ']': t.kind = TOK_RBRACKET; break;
    case '{': t.kind = TOK_LBRACE; break;
    case '}': t.kind = TOK_RBRACE; break;
    case '=': t.kind = TOK_EQUALS; break;
    case ',': t.kind = TOK_COMMA; break;
    case '.': t.kind = TOK_DOT; break;
    case '"':
    case '\'':
        read_string(lx, t);
        t.length = lx.pos - t.start;
        return;
    default:
        if (is_digit(c) || c == '+' || c == '-') {
            read_number(lx, t);
        } else if (is_alpha(c) || c == '_') {
            read_bare(lx, t, lx.pos);
        } else {
            fail(lx, t, "caractere inesperado");
        }
        return;
    }
    advance(lx);
    t.length = 1;
}

}  // namespace qv_toml_reader
