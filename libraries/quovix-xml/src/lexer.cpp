// The XML tokenizer: character data, tags with attributes, comments, CDATA, processing
// instructions and declarations, with line and column (in bytes) for its messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xml_doc.h"

namespace qv_xml_doc {

namespace {

// Line and column are counted in 64 bits but go into 32-bit token fields and a %d format, so
// larger values stop at INT32_MAX. The lower end has no check, since both counts start at 1 and
// only grow or restart at 1.
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// Bytes from 128 up are accepted as they come, so a UTF-8 name passes whole without being decoded.
// The parameter is unsigned because with a signed char those bytes would be negative and fail the
// test.
bool is_name_start(unsigned char c) {
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
}

// Digits, '-' and '.' may continue a name but not begin it: "a-1" is a name, "1a" is refused by
// is_name_start.
bool is_name_char(unsigned char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The same four characters that blank() in the parser treats as white space; the two must stay in
// step.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Moves the cursor to `to`, counting lines and columns on the way (full tokenizer only).
template <bool Full>
void advance_to(xml_lexer& lx, const char* to) {
    // The light tokenizer skips this count, so its line and column stay at 1. That is harmless as
    // long as it is started without a message buffer, as validate() does.
    if constexpr (Full) {
        const char* q = lx.p;
        for (;;) {
            const void* nl = std::memchr(q, '\n', static_cast<size_t>(to - q));
            if (!nl) {
                lx.column += to - q;
                break;
            }
            ++lx.line;
            lx.column = 1;
            q = static_cast<const char*>(nl) + 1;
        }
    }
    lx.p = to;
}

// Ends the token as an error and makes the failure stick: lex() then answers XT_ERROR on each
// later call until lexer_start() runs again.
template <bool Full>
void fail(xml_lexer& lx, xml_token& tok, const char* at, const char* message) {
    // Must come before the message is written, because the position printed is that of the cursor
    // once it has reached the offending place.
    advance_to<Full>(lx, at);
    if (!lx.failed && lx.message && lx.message_size)
        std::snprintf(lx.message, lx.message_size, "XML %d:%d: %s", clamp32(lx.line),
                      clamp32(lx.column), message);
    lx.failed = true;
    // Frees whatever the token had gathered so far, so callers have nothing to release after an
    // error. Light tokens own no memory and need no clearing.
    if constexpr (Full) token_clear(tok);
    tok.kind = XT_ERROR;
}

// Takes a length because the source is a slice of the input with no terminator of its own. Returns
// null when memory runs out, and the token owns the copy.
char* copy_span(const char* s, size_t n) {
    char* c = static_cast<char*>(std::malloc(n + 1));
    if (c) {
        std::memcpy(c, s, n);
        c[n] = '\0';
    }
    return c;
}

// A delimited construct ("<!--" ... "-->" and the like): its content and the cursor past
// the closing marker, or an error when the text ends first.
template <bool Full>
void lex_delimited(xml_lexer& lx, xml_token& tok, uint32_t kind, size_t open, const char* close,
                   const char* unterminated) {
    const char* body = lx.p + open;
    const char* end = std::strstr(body, close);
    if (!end) {
        // A null message is how the caller says that a missing closing marker is acceptable.
        if (!unterminated) {  // a processing instruction simply runs to the end of the text
            end = body + std::strlen(body);
            tok.kind = kind;
            tok.raw = body;
            tok.raw_length = static_cast<size_t>(end - body);
            if constexpr (Full) {
                if (!(tok.text = copy_span(body, tok.raw_length)))
                    return fail<Full>(lx, tok, end, "sem memoria");
            }
            advance_to<Full>(lx, end);
            return;
        }
        // The position reported is the end of the text, where the marker was still missing, not
        // the place where the construct opened.
        return fail<Full>(lx, tok, body + std::strlen(body), unterminated);
    }
    tok.kind = kind;
    tok.raw = body;
    tok.raw_length = static_cast<size_t>(end - body);
    if constexpr (Full) {
        if (!(tok.text = copy_span(body, tok.raw_length)))
            return fail<Full>(lx, tok, end, "sem memoria");
    }
    // The content length was taken up to the marker, and the cursor goes past it: for "<!--x-->"
    // the content is "x" and the cursor moves 8 bytes.
    advance_to<Full>(lx, end + std::strlen(close));
}

// Appends one attribute with its value decoded. On false the count is unchanged and both arrays
// are still owned by the token, so the token_clear() in fail() releases everything.
bool push_attribute(xml_token& tok, const char* name, size_t name_length, const char* value,
                    size_t value_length) {
    if (tok.count == tok.capacity) {
        if (tok.capacity > INT32_MAX / 2) return false;  // counts stay within 32 bits
        // Starts at 8 slots and doubles: 8, 16, 32.
        int32_t cap = tok.capacity ? tok.capacity * 2 : 8;
        auto** names = static_cast<char**>(
            std::realloc(tok.attr_names, static_cast<size_t>(cap) * sizeof(char*)));
        if (!names) return false;
        // Each array is stored as soon as it has grown, since realloc may have freed the old
        // block. The capacity changes only after both have grown, so a failure on the second
        // leaves a names array that is merely larger than recorded.
        tok.attr_names = names;
        auto** values = static_cast<char**>(
            std::realloc(tok.attr_values, static_cast<size_t>(cap) * sizeof(char*)));
        if (!values) return false;
        tok.attr_values = values;
        tok.capacity = cap;
    }
    char* n = copy_span(name, name_length);
    // The raw length is enough room, because a decoded reference is never longer than its source:
    // "&lt;" takes 4 bytes and gives 1.
    char* v = static_cast<char*>(std::malloc(value_length + 1));
    if (!n || !v) {
        std::free(n);
        std::free(v);
        return false;
    }
    size_t len = decode_entities(value, value_length, v);
    // Reading v[len] in the cut below stays inside the decoded value, as this branch runs only
    // when the value is longer than the cap. Stepping back over continuation bytes (10xxxxxx)
    // drops a split character whole.
    if (len > k_attr_max) {
        // Kept to the cap, cut at a character boundary.
        len = k_attr_max;
        while (len > 0 && (static_cast<unsigned char>(v[len]) & 0xC0) == 0x80) --len;
    }
    v[len] = '\0';
    tok.attr_names[tok.count] = n;
    tok.attr_values[tok.count] = v;
    ++tok.count;
    return true;
}

// Reads one tag with a local pointer and moves the cursor only at the end or through fail(). It
// relies on the terminating zero: that byte is neither a name character nor white space, so the
// scanning loops stop there.
template <bool Full>
void lex_tag(xml_lexer& lx, xml_token& tok) {
    const char* q = lx.p + 1;
    bool closing = *q == '/';
    if (closing) ++q;
    if (!is_name_start(static_cast<unsigned char>(*q)))
        return fail<Full>(lx, tok, q, "nome esperado");
    // Name start and length point into the input in both modes. The light validator compares tags
    // through them, so the text must outlive the tokens.
    tok.name_start = q;
    while (is_name_char(static_cast<unsigned char>(*q))) ++q;
    tok.name_length = static_cast<size_t>(q - tok.name_start);
    if constexpr (Full) {
        if (!(tok.name = copy_span(tok.name_start, tok.name_length)))
            return fail<Full>(lx, tok, q, "sem memoria");
    }
    if (closing) {
        while (is_space(*q)) ++q;
        if (*q == '>') ++q;  // a missing '>' is forgiven
        tok.kind = XT_END_TAG;
        advance_to<Full>(lx, q);
        return;
    }
    for (;;) {
        while (is_space(*q)) ++q;
        if (*q == '/') {
            ++q;
            if (*q == '>') ++q;
            tok.kind = XT_EMPTY;
            break;
        }
        if (*q == '>') {
            ++q;
            tok.kind = XT_START;
            break;
        }
        if (!*q) return fail<Full>(lx, tok, q, "tag nao terminada");
        if (!is_name_start(static_cast<unsigned char>(*q)))
            return fail<Full>(lx, tok, q, "nome esperado");
        const char* name = q;
        while (is_name_char(static_cast<unsigned char>(*q))) ++q;
        size_t name_length = static_cast<size_t>(q - name);
        while (is_space(*q)) ++q;
        // An attribute without '=' keeps this zero length and is stored with an empty value.
        const char* value = q;
        size_t value_length = 0;
        if (*q == '=') {
            ++q;
            while (is_space(*q)) ++q;
            char delimiter = *q;
            // A zero here means the text ended right after '=', and searching from q + 1 would
            // then read beyond the terminator.
            const char* end = delimiter ? std::strchr(q + 1, delimiter) : nullptr;
            if (!end)
                return fail<Full>(lx, tok, q + std::strlen(q), "string de atributo nao terminada");
            value = q + 1;
            value_length = static_cast<size_t>(end - value);
            q = end + 1;
        }
        if constexpr (Full) {
            if (!push_attribute(tok, name, name_length, value, value_length))
                return fail<Full>(lx, tok, q, "sem memoria");
        }
    }
    advance_to<Full>(lx, q);
}

template <bool Full>
void lex(xml_lexer& lx, xml_token& tok) {
    // Overwrites the token without freeing it, so a full token must go through token_clear()
    // before it is passed in again. End and error tokens hold no memory.
    tok = xml_token{};
    // Taken before the cursor moves, so they mark where the token begins, while an error message
    // gives the place of the failure.
    tok.line = clamp32(lx.line);
    tok.column = clamp32(lx.column);
    if (lx.failed) {
        tok.kind = XT_ERROR;
        return;
    }
    const char* p = lx.p;
    // The cursor does not move at the end, so further calls keep answering XT_END.
    if (!*p) {
        tok.kind = XT_END;
        return;
    }
    if (*p != '<') {
        const char* end = std::strchr(p, '<');
        if (!end) end = p + std::strlen(p);
        tok.kind = XT_TEXT;
        tok.raw = p;
        tok.raw_length = static_cast<size_t>(end - p);
        if constexpr (Full) {
            tok.text = static_cast<char*>(std::malloc(tok.raw_length + 1));
            if (!tok.text) return fail<Full>(lx, tok, p, "sem memoria");
            // Decoding never lengthens the text, so the returned length is at most raw_length and
            // the terminator fits in the extra byte.
            tok.text[decode_entities(p, tok.raw_length, tok.text)] = '\0';
        }
        advance_to<Full>(lx, end);
        return;
    }
    // Comments and CDATA also begin with "<!", so both must be tested before the general
    // declaration branch, which would otherwise take them.
    if (std::strncmp(p, "<!--", 4) == 0)
        return lex_delimited<Full>(lx, tok, XT_COMMENT, 4, "-->", "comentario nao terminado");
    if (std::strncmp(p, "<![CDATA[", 9) == 0)
        return lex_delimited<Full>(lx, tok, XT_CDATA, 9, "]]>", "CDATA nao terminado");
    if (p[1] == '!') {
        // Each '<' inside raises and each '>' lowers the count, so an internal subset with
        // its own markup is skipped whole; the end of the text ends it too. Quoted literals,
        // comments and processing instructions inside are skipped without counting: an
        // entity value such as "&#60;foo>" must not end the declaration early.
        const char* q = p + 2;
        // Starts at 1 for the '<' already passed. In "<!DOCTYPE a [<!ELEMENT a ANY>]>" the inner
        // '<' makes it 2, its '>' brings it back to 1 and the last '>' gives 0.
        int depth = 1;
        while (*q && depth > 0) {
            const char* skip_to = nullptr;
            if (*q == '"' || *q == '\'') {
                const char* close = std::strchr(q + 1, *q);
                skip_to = close ? close + 1 : q + std::strlen(q);
            } else if (std::strncmp(q, "<!--", 4) == 0) {
                const char* close = std::strstr(q + 4, "-->");
                skip_to = close ? close + 3 : q + std::strlen(q);
            } else if (std::strncmp(q, "<?", 2) == 0) {
                const char* close = std::strstr(q + 2, "?>");
                skip_to = close ? close + 2 : q + std::strlen(q);
            }
            if (skip_to) {
                q = skip_to;
                continue;
            }
            if (*q == '<')
                ++depth;
            else if (*q == '>')
                --depth;
            ++q;
        }
        tok.kind = XT_DOCTYPE;
        tok.raw = p + 2;
        // The closing '>' is left out only when it was found. For "<!DOCTYPE a>" q stands 10 bytes
        // past raw, and the length becomes 9, "DOCTYPE a".
        tok.raw_length = static_cast<size_t>(q - tok.raw) - (depth == 0 ? 1 : 0);
        if constexpr (Full) {
            if (!(tok.text = copy_span(tok.raw, tok.raw_length)))
                return fail<Full>(lx, tok, q, "sem memoria");
        }
        advance_to<Full>(lx, q);
        return;
    }
    if (p[1] == '?') return lex_delimited<Full>(lx, tok, XT_PI, 2, "?>", nullptr);
    lex_tag<Full>(lx, tok);
}

// Accepts both cases; -1 marks a character that is no hexadecimal digit, which makes the whole
// reference invalid.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point of a numeric reference's name ("#233", "#xE9"), or 0 when it is not one.
uint32_t numeric_reference(const char* name, size_t n) {
    if (n < 2 || name[0] != '#') return 0;
    bool hex = name[1] == 'x' || name[1] == 'X';
    size_t i = hex ? 2 : 1;
    // Refuses "#x" with no digits after it, which would otherwise fall through the loop.
    if (i >= n) return 0;
    uint32_t cp = 0;
    for (; i < n; ++i) {
        int d = hex ? hex_value(name[i]) : (name[i] >= '0' && name[i] <= '9' ? name[i] - '0' : -1);
        if (d < 0) return 0;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        // Tested after each digit, so the value cannot wrap around however many digits follow: at
        // most 0x10FFFF is multiplied by 16, which fits in 32 bits.
        if (cp > 0x10FFFF) return 0;  // past Unicode: stays literal
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;  // a surrogate is no character: stays literal
    return cp;
}

}  // namespace

const char* token_kind_name(uint32_t kind) {
    // The kind is the index, so these names must stay in the order of the XT_ values, and a new
    // kind needs its entry at the matching place.
    static const char* const names[] = {"fim",     "erro",       "texto", "inicio", "vazio",
                                        "fim-tag", "comentario", "cdata", "pi",     "doctype"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

// Writes at most n bytes and adds no terminator; callers use the returned length to place one.
// Unknown or unfinished references are copied as they stand, so decoding cannot fail.
size_t decode_entities(const char* src, size_t n, char* out) {
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        if (src[i] != '&') {
            out[o++] = src[i++];
            continue;
        }
        // The ';' must come within 15 bytes of the '&', which keeps text full of stray '&' from
        // being scanned to its end each time. A reference padded with more zeros than that stays
        // literal.
        size_t limit = i + 16 < n ? i + 16 : n;
        size_t j = i + 1;
        while (j < limit && src[j] != ';') ++j;
        const char* name = src + i + 1;
        size_t len = j - i - 1;
        char c = 0;
        uint32_t cp = 0;
        if (j < limit) {
            if (len == 2 && std::memcmp(name, "lt", 2) == 0)
                c = '<';
            else if (len == 2 && std::memcmp(name, "gt", 2) == 0)
                c = '>';
            else if (len == 3 && std::memcmp(name, "amp", 3) == 0)
                c = '&';
            else if (len == 4 && std::memcmp(name, "quot", 4) == 0)
                c = '"';
            else if (len == 4 && std::memcmp(name, "apos", 4) == 0)
                c = '\'';
            else
                cp = numeric_reference(name, len);
        }
        if (c) {
            out[o++] = c;
        } else if (cp) {
            if (cp < 0x80) {
                out[o++] = static_cast<char>(cp);
            } else if (cp < 0x800) {
                // Two bytes: U+00E9 gives C3 A9.
                out[o++] = static_cast<char>(0xC0 | (cp >> 6));
                out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                // Three bytes: U+20AC gives E2 82 AC.
                out[o++] = static_cast<char>(0xE0 | (cp >> 12));
                out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                // Four bytes: U+1F600 gives F0 9F 98 80.
                out[o++] = static_cast<char>(0xF0 | (cp >> 18));
                out[o++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
            }
        } else {
            out[o++] = '&';  // not an entity: the '&' stays and the rest is read as text
            ++i;
            continue;
        }
        // Resumes after the ';' without looking at the output again, so "&amp;lt;" becomes "&lt;"
        // and not "<".
        i = j + 1;
    }
    return o;
}

// Only the pointers are kept: text and message buffer must live as long as the lexer is used. A
// null text reads as an empty one, and a null or zero-sized buffer turns messages off.
void lexer_start(xml_lexer& lx, const char* text, char* message, size_t message_size) {
    lx.p = text ? text : "";
    lx.line = 1;
    lx.column = 1;
    lx.message = message;
    lx.message_size = message_size;
    lx.failed = false;
}

// Full tokens own copies that the caller releases with token_clear(); light ones only point into
// the text.
void lex_full(xml_lexer& lx, xml_token& tok) { lex<true>(lx, tok); }
void lex_light(xml_lexer& lx, xml_token& tok) { lex<false>(lx, tok); }

// Leaves the owned pointers null and the counts at zero, so clearing twice does no harm. The kind,
// the position and the slices into the input are left as they were.
void token_clear(xml_token& tok) {
    std::free(tok.name);
    for (int32_t i = 0; i < tok.count; ++i) {
        std::free(tok.attr_names[i]);
        std::free(tok.attr_values[i]);
    }
    std::free(tok.attr_names);
    std::free(tok.attr_values);
    std::free(tok.text);
    tok.name = nullptr;
    tok.attr_names = tok.attr_values = nullptr;
    tok.text = nullptr;
    tok.count = tok.capacity = 0;
}

}  // namespace qv_xml_doc
