// The highlighter: eight languages, three tokenizers (code, XML, Markdown) and the token
// markup the code tab reads back.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qv_syntax.h"
#include "quovix/util/text_buffer.h"
#include "quovix/util/utf8.h"

namespace {

// Values double as indexes into k_types, so both must stay in the same order. They start at 1
// because word_table uses 0 for an empty slot and find returns 0 for an unknown word.
enum tok { T_KW = 1, T_TYPE, T_STR, T_NUM, T_CMT, T_PRE, T_FN, T_OP, T_PUNC, T_ID };

struct token_type {
    const char* name;
    const char* color;
    const char* open;  // the whole opening tag, written once per token
};

// Adjacent string literals are joined at compile time, so put_token writes an opening tag with a
// single copy.
#define QV_TOK(n, c) \
    { n, c, "<t type=\"" n "\" color=\"" c "\">" }
// Row 0 is a null placeholder that lets a tok value index the table directly; a token must
// therefore never be written with type 0.
const token_type k_types[] = {
    {nullptr, nullptr, nullptr}, QV_TOK("kw", "#c678dd"),  QV_TOK("type", "#e5c07b"),
    QV_TOK("str", "#98c379"),    QV_TOK("num", "#d19a66"), QV_TOK("cmt", "#7f848e"),
    QV_TOK("pre", "#e06c75"),    QV_TOK("fn", "#61afef"),  QV_TOK("op", "#56b6c2"),
    QV_TOK("punc", "#abb2bf"),   QV_TOK("id", "#9cdcfe"),
};
#undef QV_TOK
constexpr const char* k_plain_color = "#d4d4d4";

// The word lists are separated by spaces. Aliases must be lower case, because
// qv_syntax_normalize_lang lowers the name before it compares.
struct syntax_lang {
    const char* name;
    const char* aliases;
    const char* line_comment;
    bool block_comment;
    bool preprocessor;
    bool single_quote;
    const char* keywords;
    const char* types;
    const char* builtins;
};

// Row order matters twice: k_xml, k_markdown and k_texto are positions in this table, and the
// first row whose name or alias matches wins. A new row also needs k_lang_count raised.
const syntax_lang LANGS[] = {
    {"c", "c h cpp cc cxx hpp c++ objc", "//", true, true, true,
     "auto break case const continue default do else enum extern for goto if inline register "
     "restrict return sizeof static struct switch typedef union volatile while _Bool "
     "_Static_assert",
     "char double float int long short signed unsigned void size_t ssize_t int8_t int16_t int32_t "
     "int64_t uint8_t uint16_t uint32_t uint64_t uintptr_t ptrdiff_t bool FILE va_list",
     "printf fprintf sprintf snprintf malloc calloc realloc free memcpy memset strlen strcmp "
     "strcpy "
     "memmove abs fabs sqrt pow sin cos floor ceil fopen fclose fread fwrite fgets fputs remove "
     "rename"},
    {"python", "py python python3", "#", false, false, true,
     "and as assert async await break class continue def del elif else except finally for from "
     "global if import in is lambda nonlocal not or pass raise return try while with yield",
     "int float complex bool str bytes list tuple dict set frozenset object type None True False "
     "self",
     "print len range str int float list dict set tuple sum min max abs open enumerate zip map "
     "filter sorted type isinstance getattr setattr append"},
    {"javascript", "js javascript mjs node", "//", true, false, true,
     "var let const function return if else for while do break continue class new delete typeof "
     "instanceof in of this super extends import export from default try catch finally throw async "
     "await yield switch case null undefined true false",
     "Object Array String Number Boolean Symbol Promise Map Set Date RegExp",
     "console log alert parseInt parseFloat JSON stringify require"},
    {"json", "json", nullptr, false, false, true, "true false null", "", ""},
    {"toml", "toml ini cfg", "#", false, false, true, "true false", "", ""},
    {"xml", "xml html htm svg xhtml", nullptr, true, false, true, "", "", ""},
    {"markdown", "md markdown mkd", nullptr, false, false, true, "", "", ""},
    {"texto", "txt text plain log", nullptr, false, false, false, "", "", ""},
};
constexpr int k_lang_count = 8;
constexpr int k_xml = 5, k_markdown = 6, k_texto = 7;

// Shared by both highlight functions: a failure fills it and a success empties it. An inline call
// with empty text returns null and leaves it as it was, so null alone doesn't mean an error.
char s_err[160];

// ---------------------------------------------------------------- word lists

// One small open-addressing table per language, built on first use: keywords first, so a
// word in two lists takes the earlier one (kw, then type, then fn).
struct word_table {
    // Must be a power of two, as the probes wrap with a mask. It must also stay larger than the
    // word count of a language, because a probe for an unknown word ends at an empty slot.
    static constexpr size_t k_size = 512;
    std::string_view words[k_size];
    // Kind 0 marks a free slot, so the matching entry in words is read only when its kind is set.
    uint8_t kinds[k_size] = {};

    // FNV-1a on 32 bits, where the wraparound is part of the hash; the mask keeps the low 9 bits
    // as a slot from 0 to 511. The unsigned cast keeps bytes from 0x80 up from being
    // sign-extended.
    static size_t hash(std::string_view w) {
        uint32_t h = 2166136261u;
        for (char c : w) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h & (k_size - 1);
    }
    // Splits the list at spaces and stores views into it instead of copies, so the list must
    // outlive the table. The LANGS literals do.
    void add_list(const char* list, uint8_t kind) {
        const char* p = list;
        while (*p) {
            while (*p == ' ') ++p;
            const char* b = p;
            while (*p && *p != ' ') ++p;
            // Reached with an empty word when the list ends in spaces; without it an empty string
            // would be entered.
            if (p == b) break;
            std::string_view w(b, static_cast<size_t>(p - b));
            size_t h = hash(w);
            while (kinds[h] && words[h] != w) h = (h + 1) & (k_size - 1);
            // The probe stops at a free slot or at the same word. A word already present keeps its
            // first kind: Python's "int" goes in as a type, and the later builtins list leaves it
            // so.
            if (!kinds[h]) {
                words[h] = w;
                kinds[h] = kind;
            }
        }
    }
    // Follows the same probe path as add_list, so a stored word is met before the first empty
    // slot.
    int find(std::string_view w) const {
        size_t h = hash(w);
        while (kinds[h]) {
            if (words[h] == w) return kinds[h];
            h = (h + 1) & (k_size - 1);
        }
        return 0;
    }
};

// The static is initialised once, on the first call, and builds the tables for every language
// together. They are never freed, so the returned reference stays valid until the process ends.
const word_table& words_of(int lang) {
    static const auto tables = [] {
        auto* t = new word_table[k_lang_count];
        for (int i = 0; i < k_lang_count; ++i) {
            t[i].add_list(LANGS[i].keywords, T_KW);
            t[i].add_list(LANGS[i].types, T_TYPE);
            t[i].add_list(LANGS[i].builtins, T_FN);
        }
        return t;
    }();
    return tables[lang];
}

// Compares pointers, not text: normalize returns the name pointer of the row it matched. Its
// fallback literal need not share an address with the last row's name, and the final return covers
// that case.
int lang_index(const char* name) {
    const char* n = qv_syntax_normalize_lang(name);
    for (int i = 0; i < k_lang_count; ++i)
        if (LANGS[i].name == n) return i;
    return k_texto;
}

// ---------------------------------------------------------------- output

// The markup buffer. Each token makes room for its worst case (every byte written as an
// entity) before it is written, so the text copiers below append without checks.
constexpr size_t k_worst_per_byte = 5;  // "&amp;"
// The longest opening tag, the one for "punc", takes 31 bytes and the closing tag 4, so 35 of the
// 48 are used. Check this sum when a type name or color gets longer.
constexpr size_t k_tag_room = 48;       // an opening tag and "</t>"

// Neither raw overload checks for room: reserve must have succeeded for at least that many bytes
// first.
struct markup : quovix::util::text_buffer {
    markup() : text_buffer(4096) {}
    void raw(const char* s, size_t n) { append_reserved(s, n); }
    void raw(const char* s) { append_reserved(s, std::strlen(s)); }
};

// Bytes that can be copied unchanged in one run. Those from 0x7F up are left out so that put_text
// looks at them singly.
inline bool is_plain(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>';
}

// Length of the valid UTF-8 sequence at s, 0 when invalid or when it is U+FFFE or U+FFFF,
// which XML cannot hold.
size_t utf8_len(const unsigned char* s, size_t left) {
    size_t n = quovix::util::utf8_valid_length(s, left);
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF, so the third byte decides; EF BF BD, which is
    // U+FFFD, still passes.
    return n == 3 && s[0] == 0xEF && s[1] == 0xBF && s[2] >= 0xBE ? 0 : n;
}

// Copies source bytes into the markup so that it stays well-formed XML whatever they are:
// &, < and > become entities; control characters that XML cannot hold become their
// control pictures (U+2400 + code); bytes that are not UTF-8 become U+FFFD.
void put_text(markup& m, const char* s, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        // Copies the longest plain run in one go, so the byte-by-byte choice below is reached just
        // for special bytes.
        size_t run = i;
        while (run < n && is_plain(u[run])) ++run;
        if (run > i) {
            m.raw(s + i, run - i);
            i = run;
            if (i >= n) break;
        }
        unsigned c = u[i];
        if (c == '&')
            m.raw("&amp;", 5);
        else if (c == '<')
            m.raw("&lt;", 4);
        else if (c == '>')
            m.raw("&gt;", 4);
        else if (c == '\t' || c == '\n' || c == '\r' || c == 0x7F)
            m.append_reserved(static_cast<char>(c));
        else if (c < 0x20) {
            // Code 0x01 gives E2 90 81, which is U+2401. Three bytes out for one in stays under
            // k_worst_per_byte.
            const char pic[3] = {'\xE2', '\x90', static_cast<char>(0x80 + c)};
            m.raw(pic, 3);
        } else {
            // A valid sequence is copied whole and skipped by its own length, so its continuation
            // bytes are never judged alone.
            size_t len = utf8_len(u + i, n - i);
            if (len) {
                m.raw(s + i, len);
                i += len;
                continue;
            }
            // Replaces a single byte and moves on by one, so decoding can pick up again at the
            // very next byte.
            m.raw("\xEF\xBF\xBD", 3);
        }
        ++i;
    }
}

// Empty tokens vanish, which lets callers pass a possibly empty span. When room can't be had the
// token is skipped without a return value; tokenize looks at m.failed at the end. Three ampersands
// reserve 3 * 5 + 48 = 63 bytes and use at most 15 + 35.
inline void put_token(markup& m, int type, const char* s, size_t n) {
    if (!n || !m.reserve(n * k_worst_per_byte + k_tag_room)) return;
    m.raw(k_types[type].open);
    put_text(m, s, n);
    m.raw("</t>", 4);
}

// One character outside any token: a whole UTF-8 sequence when it is one.
size_t put_char(markup& m, const char* s, size_t i, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    size_t len = u[i] >= 0x80 ? utf8_len(u + i, n - i) : 1;
    // An invalid byte counts as one, so the result is always past i, even when reserve fails, and
    // the calling loops can't stall.
    if (!len) len = 1;
    if (m.reserve(len * k_worst_per_byte)) put_text(m, s + i, len);
    return i + len;
}

// Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours '@' and
// '[' become 0x60 and 0x7B, just outside the range.
inline bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_word(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
// The test for zero is needed because strchr also finds the terminating null of its string.
inline bool is_op(unsigned char c) { return c && std::strchr("+-*/%=!<>&|^~?:.", c); }
inline bool is_punc(unsigned char c) { return c && std::strchr("(){}[];,@", c); }

// Index of the next line feed at or after i, or n when there is none. Needs i <= n; with i == n it
// searches zero bytes and returns n.
size_t line_end(const char* s, size_t i, size_t n) {
    const void* nl = std::memchr(s + i, '\n', n - i);
    return nl ? static_cast<size_t>(static_cast<const char*>(nl) - s) : n;
}

// ---------------------------------------------------------------- tokenizers

void code_line(markup& m, int lang, const char* s, size_t n) {
    const syntax_lang& L = LANGS[lang];
    const word_table& W = words_of(lang);
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    size_t lc_len = L.line_comment ? std::strlen(L.line_comment) : 0;
    bool line_start = true;
    size_t i = 0;
    while (i < n) {
        unsigned char c = u[i];
        // Spaces and tabs leave line_start set, so an indented # still opens a preprocessor line.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (m.reserve(1)) m.append_reserved(static_cast<char>(c));
            if (c == '\n')
                line_start = true;
            else if (c == '\r')
                line_start = false;
            ++i;
            continue;
        }
        bool at_start = line_start;
        line_start = false;
        size_t j;
        if (at_start && L.preprocessor && c == '#') {
            j = line_end(s, i, n);
            put_token(m, T_PRE, s + i, j - i);
        } else if (L.block_comment && c == '/' && i + 1 < n && s[i + 1] == '*') {
            j = i + 2;
            while (j + 1 < n && !(s[j] == '*' && s[j + 1] == '/')) ++j;
            j = j + 1 < n ? j + 2 : n;
            put_token(m, T_CMT, s + i, j - i);
        } else if (lc_len && n - i >= lc_len && std::memcmp(s + i, L.line_comment, lc_len) == 0) {
            j = line_end(s, i, n);
            put_token(m, T_CMT, s + i, j - i);
        } else if (c == '"' || (L.single_quote && c == '\'')) {
            j = i + 1;
            while (j < n && s[j] != '\n') {
                if (s[j] == '\\') {
                    // A backslash takes the next character with it, so an escaped quote doesn't
                    // end the string. It never steps over a line feed, which ends an unclosed
                    // string.
                    j += (j + 1 < n && s[j + 1] != '\n') ? 2 : 1;
                } else if (u[j] == c) {
                    ++j;
                    break;
                } else {
                    ++j;
                }
            }
            put_token(m, T_STR, s + i, j - i);
        } else if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(u[i + 1]))) {
            // The scan is loose on purpose of simplicity: letters, digits, underscores and dots
            // all continue it, so 0x1F and 1.5f are single tokens.
            j = i + 1;
            while (j < n && (is_word(u[j]) || s[j] == '.')) ++j;
            put_token(m, T_NUM, s + i, j - i);
        } else if (is_alpha(c) || c == '_') {
            j = i + 1;
            while (j < n && is_word(u[j])) ++j;
            // The table comes first, so "if (" stays a keyword. An unlisted name followed by '('
            // after optional blanks is a function, as in "foo (x)". The look-ahead uses k, leaving
            // those blanks for the main loop.
            int kind = W.find(std::string_view(s + i, j - i));
            if (!kind) {
                size_t k = j;
                while (k < n && (s[k] == ' ' || s[k] == '\t')) ++k;
                kind = k < n && s[k] == '(' ? T_FN : T_ID;
            }
            put_token(m, kind, s + i, j - i);
        } else if (is_op(c)) {
            j = i + 1;
            while (j < n && is_op(u[j])) ++j;
            put_token(m, T_OP, s + i, j - i);
        } else if (is_punc(c)) {
            j = i + 1;
            // Brackets and separators are written singly, unlike operators, where a run such as
            // "->" makes one token.
            put_token(m, T_PUNC, s + i, 1);
        } else {
            j = put_char(m, s, i, n);
        }
        i = j;
    }
}

// Switches between text and the inside of a tag through in_tag. The flag lives for one call, so in
// qv_syntax_highlight every line starts as text.
void xml_line(markup& m, const char* s, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    bool in_tag = false;
    size_t i = 0;
    while (i < n) {
        unsigned char c = u[i];
        size_t j;
        if (in_tag) {
            if (c == '>') {
                put_token(m, T_PUNC, s + i, 1);
                in_tag = false;
                j = i + 1;
            } else if (c == '"' || c == '\'') {
                // Ends at the same quote that opened it, so the other kind may appear inside the
                // value.
                j = i + 1;
                while (j < n && u[j] != c) ++j;
                j = j < n ? j + 1 : n;
                put_token(m, T_STR, s + i, j - i);
            } else if (is_alpha(c) || c == '_') {
                j = i + 1;
                while (j < n && is_word(u[j])) ++j;
                put_token(m, T_ID, s + i, j - i);
            } else if (c == '/' || c == '=') {
                j = i + 1;
                put_token(m, T_OP, s + i, 1);
            } else {
                j = put_char(m, s, i, n);
            }
        } else if (c == '<' && n - i >= 4 && std::memcmp(s + i, "<!--", 4) == 0) {
            // The condition j + 2 < n guarantees three readable bytes for the comparison. This
            // branch must stay ahead of the plain '<' case, which would otherwise take the comment
            // as a tag.
            j = i + 4;
            while (j + 2 < n && std::memcmp(s + j, "-->", 3) != 0) ++j;
            j = j + 2 < n ? j + 3 : n;
            put_token(m, T_CMT, s + i, j - i);
        } else if (c == '<') {
            put_token(m, T_PUNC, s + i, 1);
            j = i + 1;
            if (j < n && s[j] == '/') {
                put_token(m, T_PUNC, s + j, 1);
                ++j;
            }
            size_t k = j;
            while (k < n && (is_word(u[k]) || s[k] == '-' || s[k] == ':')) ++k;
            // The name may be empty, as in "<?xml", and put_token then writes nothing; the '?' is
            // handled inside the tag as plain text.
            put_token(m, T_TYPE, s + j, k - j);
            j = k;
            in_tag = true;
        } else if (c == '&') {
            // Looks for the semicolon within 12 bytes after the ampersand, or fewer near the end.
            // For "&amp;" it is found at offset 4, giving a token of 5 bytes.
            size_t limit = n - i - 1 < 12 ? n - i - 1 : 12;
            const void* semi = std::memchr(s + i + 1, ';', limit);
            if (semi) {
                j = static_cast<size_t>(static_cast<const char*>(semi) - s) + 1;
            } else {
                // Without a semicolon the token is the ampersand and up to 11 more bytes, then any
                // continuation bytes of a character cut at that point.
                j = i + 1 + (limit < 11 ? limit : 11);
                while (j < n && (u[j] & 0xC0) == 0x80) ++j;  // never split a character
            }
            put_token(m, T_NUM, s + i, j - i);
        } else {
            j = put_char(m, s, i, n);
        }
        i = j;
    }
}

// Checks for a block marker at the start of a line, then treats what follows as inline text.
// line_start is cleared before the marker is read, so at most one marker is taken per line.
void markdown_line(markup& m, const char* s, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    bool line_start = true;
    size_t i = 0;
    while (i < n) {
        unsigned char c = u[i];
        size_t j;
        if (c == '\n') {
            if (m.reserve(1)) m.append_reserved('\n');
            line_start = true;
            ++i;
            continue;
        }
        if (line_start) {
            line_start = false;
            if (c == '#') {
                j = i;
                while (j < n && s[j] == '#') ++j;
                put_token(m, T_KW, s + i, j - i);
                // The rest of the heading becomes one token with no inline markup inside it.
                // Position e is the line feed or n, so the loop picks up there.
                size_t e = line_end(s, j, n);
                put_token(m, T_TYPE, s + j, e - j);
                i = e;
                continue;
            }
            if (is_digit(c) || c == '.' || c == ')') {
                j = i;
                while (j < n && (is_digit(u[j]) || s[j] == '.' || s[j] == ')')) ++j;
                put_token(m, T_OP, s + i, j - i);
                i = j;
                continue;
            }
            // Takes a run of the same character and the spaces after it, so "- item" gives the
            // token "- " and then plain text.
            if (c == '-' || c == '>' || c == '*' || c == '+') {
                j = i;
                while (j < n && u[j] == c) ++j;
                while (j < n && s[j] == ' ') ++j;
                put_token(m, T_OP, s + i, j - i);
                i = j;
                continue;
            }
            if (c == ' ' || (c && std::strchr("!\"$%&'()", c))) {
                i = put_char(m, s, i, n);
                continue;
            }
        }
        size_t e = line_end(s, i, n);
        if (c == '`') {
            // Both the closing backquote and the fallback stay within this line. The length can't
            // go below zero, since c is not a line feed and so e > i.
            const void* close = std::memchr(s + i + 1, '`', e - i - 1);
            j = close ? static_cast<size_t>(static_cast<const char*>(close) - s) + 1 : e;
            put_token(m, T_STR, s + i, j - i);
        } else if (c == '*' || c == '_') {
            j = i + 1;
            while (j < n && (s[j] == '*' || s[j] == '_')) ++j;
            put_token(m, T_OP, s + i, j - i);
        } else if (c == '[') {
            // Counts nested brackets: "[a[b]c]" goes through depths 1, 2, 1, 0 and is one token of
            // 7 bytes. An unclosed bracket runs to the end of the line.
            int depth = 0;
            j = i;
            while (j < e) {
                if (s[j] == '[')
                    ++depth;
                else if (s[j] == ']' && --depth == 0) {
                    ++j;
                    break;
                }
                ++j;
            }
            put_token(m, T_FN, s + i, j - i);
        } else {
            j = put_char(m, s, i, n);
        }
        i = j;
    }
}

// Languages without their own tokenizer share code_line, "texto" included, so numbers and
// double-quoted strings are marked there too. The tokenizers report no errors themselves; the one
// check of m.failed stands for the whole span.
bool tokenize(markup& m, int lang, const char* s, size_t n) {
    if (lang == k_xml)
        xml_line(m, s, n);
    else if (lang == k_markdown)
        markdown_line(m, s, n);
    else
        code_line(m, lang, s, n);
    return !m.failed;
}

// Returns null so that callers can fail in one statement. The message goes into the static buffer
// and needs no allocation.
char* out_of_memory() {
    std::strcpy(s_err, "sem memoria");
    return nullptr;
}

}  // namespace

extern "C" {

// Accepts a language name, an alias or a file name. "main.CPP" is cut to the part after the last
// dot, lowered to "cpp" and found in the "c" row. The result is static text that the caller must
// not free.
QV_EXPORT const char* qv_syntax_normalize_lang(const char* name) {
    if (!name || !*name) return "texto";
    const char* part = name;
    const char* dot = std::strrchr(name, '.');
    // A name that ends in a dot has no extension, so the whole name is compared instead.
    if (dot && dot[1]) part = dot + 1;
    // Holds 31 characters and a null; anything longer is cut before the comparison.
    char lower[32];
    size_t k = 0;
    for (; part[k] && k < sizeof lower - 1; ++k)
        lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(part[k])));
    lower[k] = '\0';
    std::string_view want(lower, k);
    for (const syntax_lang& L : LANGS) {
        if (want == L.name) return L.name;
        const char* p = L.aliases;
        while (*p) {
            const char* b = p;
            while (*p && *p != ' ') ++p;
            // Compares whole aliases, so "c" can't match the start of "cc".
            if (want == std::string_view(b, static_cast<size_t>(p - b))) return L.name;
            while (*p == ' ') ++p;
        }
    }
    return "texto";
}

QV_EXPORT int qv_syntax_language_count(void) { return k_lang_count; }

QV_EXPORT const char* qv_syntax_language_name(int index) {
    return index >= 0 && index < k_lang_count ? LANGS[index].name : "texto";
}

// The loop starts at T_KW because row 0 has a null name that strcmp can't take. A null or unknown
// name gets the plain color.
QV_EXPORT const char* qv_syntax_type_color(const char* type_name) {
    if (type_name)
        for (int t = T_KW; t <= T_ID; ++t)
            if (std::strcmp(k_types[t].name, type_name) == 0) return k_types[t].color;
    return k_plain_color;
}

QV_EXPORT const char* qv_syntax_last_error(void) { return s_err; }

// Null text counts as empty and still gives one empty line element. The markup buffer is local
// until release hands over the result.
QV_EXPORT char* qv_syntax_highlight(const char* text, const char* language) {
    if (!text) text = "";
    int lang = lang_index(language);
    size_t n = std::strlen(text);
    markup m;
    // Room for the header, at most 25 bytes, plus a first estimate for the text. Tokens reserve
    // their own space as they are written.
    if (!m.reserve(n + 64)) return out_of_memory();
    m.raw("<code lang=\"");
    m.raw(LANGS[lang].name);
    m.raw("\">\n");
    // lines are tokenized one by one: nothing carries over from one line to the next
    size_t i = 0;
    for (;;) {
        size_t e = line_end(text, i, n);
        if (!m.reserve(8)) return out_of_memory();
        m.raw("<line>", 6);
        if (!tokenize(m, lang, text + i, e - i) || !m.reserve(8)) return out_of_memory();
        m.raw("</line>\n", 8);
        // Tested after the line is written, so a text ending in a line feed gets a final empty
        // line: "a\n" gives two line elements.
        if (e >= n) break;
        i = e + 1;
    }
    if (!m.reserve(8)) return out_of_memory();
    m.raw("</code>", 7);
    char* result = m.release();
    if (!result) return out_of_memory();
    s_err[0] = '\0';
    return result;
}

// Writes tokens without the code and line elements around them.
QV_EXPORT char* qv_syntax_highlight_inline(const char* text, const char* language) {
    if (!text || !*text) return nullptr;
    int lang = lang_index(language);
    size_t n = std::strlen(text);
    char* line = static_cast<char*>(std::malloc(n + 1));
    if (!line) return out_of_memory();
    // Runs through k == n to copy the terminating null as well. With no line feeds left, a line
    // comment reaches to the end of the text.
    for (size_t k = 0; k <= n; ++k) line[k] = text[k] == '\n' ? ' ' : text[k];
    markup m;
    bool ok = tokenize(m, lang, line, n);
    // The copy can go before the result is released, because the markup holds its own bytes.
    std::free(line);
    char* result = ok ? m.release() : nullptr;
    if (!result) return out_of_memory();
    s_err[0] = '\0';
    return result;
}

}  // extern "C"
