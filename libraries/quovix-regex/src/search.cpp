// Compilation, the search loops, the replacement template and splitting.
//
// Every search after the first starts inside the text with REG_STARTEND, so the matcher
// still sees what comes before: '^' matches only at the very start and word boundaries
// keep their context, as in sed's global substitution.
//
// Texts are UTF-8 and the matcher reads them a character at a time: '.', bracket
// expressions and classes take whole letters ("ç", "語"), and a search loop steps past a
// whole character after an empty match, so every piece handed back is whole UTF-8.
#include <locale.h>
#include <regex.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pattern_limits.h"
#include "qv_regex.h"
#include "ranges.h"
#include "quovix/util/text_buffer.h"
#include "quovix/util/utf8.h"

namespace {

char s_err[200];

constexpr int k_submatches = 32;

// A UTF-8 character type with every other category of the C locale, so ranges such as
// [a-z] stay in code-point order. Made once; null on a system without any UTF-8 locale,
// where the matcher falls back to bytes.
locale_t utf8_locale() {
    static const locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "pt_BR.UTF-8"})
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
        return static_cast<locale_t>(0);
    }();
    return loc;
}

// The C locale: for a pattern and a text of ASCII alone it gives the same answers as the
// UTF-8 one, several times faster.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// The matcher reads the calling thread's locale when it compiles and when it searches: the
// one it needs is set on this thread for the call alone, leaving the process's locale and
// other threads as they are.
struct matching_locale {
    locale_t before = static_cast<locale_t>(0);
    bool bytes;  // the C locale, whose letters are bytes
    explicit matching_locale(bool ascii) : bytes(ascii || !utf8_locale()) {
        locale_t l = bytes ? c_locale() : utf8_locale();
        if (l) before = uselocale(l);
    }
    ~matching_locale() {
        if (before) uselocale(before);
    }
    matching_locale(const matching_locale&) = delete;
    matching_locale& operator=(const matching_locale&) = delete;
};

// The offset just past the character at `at` (a byte that starts no well-formed character
// counts as one, as the matcher reads it).
size_t next_char(const char* text, size_t at, size_t length) {
    size_t n = quovix::util::utf8_valid_length(reinterpret_cast<const unsigned char*>(text) + at,
                                               length - at);
    return at + (n ? n : 1);
}

bool has_multibyte(const char* s) {
    for (; s && *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80) return true;
    return false;
}

// Patterns that test a word boundary (\b, \B, \<, \>) and repeat a piece without bound:
// only these can leave the matcher where it started after a letter (see compiled::search).
// A backslash or a repetition inside brackets is taken too: that only costs such a pattern
// a second search now and then.
bool may_misplace_empty_matches(const char* s) {
    if (!s || !std::strpbrk(s, "*+{")) return false;
    for (const char* p = s; *p; ++p)
        if (*p == '\\' && p[1] && std::strchr("bB<>", *++p)) return true;
    return false;
}

// Appends a letter that the text does not hold: a control byte where one is free, else a
// byte or, in UTF-8, a private-use letter that is. False when there is none.
bool put_absent_letter(const char* text, bool bytes, quovix::util::text_buffer& out) {
    bool seen[256] = {};
    for (const char* p = text; *p; ++p) seen[static_cast<unsigned char>(*p)] = true;
    for (unsigned c = 1; c < 256; ++c)
        if (!seen[c] && (c < 32 || c == 127 || (bytes && c >= 128)))
            return out.put(static_cast<char>(c));
    for (uint32_t cp = 0xE000; !bytes && cp < 0xF900; ++cp) {
        char letter[5] = {};
        size_t n = quovix::util::utf8_encode(cp, letter);
        if (!std::strstr(text, letter)) return out.put(letter, n);
    }
    return false;
}

// Sets s_err to the platform's own text for an error code.
void set_regerror(int rc, const regex_t* re) {
    char msg[160];
    regerror(rc, re, msg, sizeof msg);
    std::snprintf(s_err, sizeof s_err, "%s", msg);
}

// A pattern compiled for searches in one text (null: none), in the locale they need. The
// pattern may be rewritten for that text (see ranges.h), or for its first `read` bytes, so
// it serves no other.
struct compiled {
    matching_locale locale;  // first made, last gone: around regcomp, regexec and regfree
    regex_t re;
    bool ok = false;
    const char* text;
    quovix::util::text_buffer source{64};
    // The same pattern behind a prefix that matches nothing; compiled at its first use.
    regex_t guarded;
    enum { unknown, ready, unusable } guard = unusable;

    compiled(const char* pattern, const char* text_in, size_t read = SIZE_MAX)
        : locale(!has_multibyte(pattern) && !has_multibyte(text_in)), text(text_in ? text_in : "") {
        s_err[0] = '\0';
        if (!pattern) pattern = "";
        if (!qv_regex_limits::pattern_within_limits(pattern)) {
            std::snprintf(s_err, sizeof s_err, "padrao complexo demais");
            return;
        }
        using qv_regex_ranges::outcome;
        outcome written = outcome::written;
        if (utf8_locale() && has_multibyte(pattern))
            written = qv_regex_ranges::write_ranges(pattern, text, read, source);
        else
            source.put(pattern);
        if (written == outcome::backwards) {
            set_regerror(REG_ERANGE, nullptr);
            return;
        }
        if (written == outcome::too_many) {
            std::snprintf(s_err, sizeof s_err, "padrao complexo demais");
            return;
        }
        if (written == outcome::out_of_memory || source.failed) {
            std::snprintf(s_err, sizeof s_err, "sem memoria");
            return;
        }
        int rc = regcomp(&re, source.text(), REG_EXTENDED);
        if (rc != 0) {
            set_regerror(rc, &re);
            return;
        }
        ok = true;
        if (may_misplace_empty_matches(pattern)) guard = unknown;
    }
    ~compiled() {
        if (ok) regfree(&re);
        if (guard == ready) regfree(&guarded);
    }
    compiled(const compiled&) = delete;
    compiled& operator=(const compiled&) = delete;

    // The text's length, or false with the error set when the matcher's offsets (int)
    // cannot reach its end.
    static bool measure(const char* text, size_t* length) {
        *length = std::strlen(text);
        if (*length <= static_cast<size_t>(INT_MAX)) return true;
        std::snprintf(s_err, sizeof s_err, "texto grande demais");
        return false;
    }

    static bool search_in(const regex_t* r, const char* text, size_t from, size_t length,
                          regmatch_t* m, size_t nm, int flags) {
        m[0].rm_so = static_cast<regoff_t>(from);
        m[0].rm_eo = static_cast<regoff_t>(length);
        return regexec(r, text, nm, m, REG_STARTEND | flags) == 0;
    }

    // Searches text[from, length); offsets in m are from the start of the text.
    //
    // The matcher skips ahead over letters that leave it as it started, and when the
    // pattern had already matched the empty text where that attempt began, it reports the
    // empty match after the letters skipped: "\w*\B" searched in "você" from the "ê" answers
    // an empty match inside the "ê", not before it. Only a pattern that tests word
    // boundaries can match the empty text inside a text, only one that repeats a piece can
    // come back to where it started, and only an empty match past the search's start can be
    // so misplaced: such a one is searched again behind an optional letter that the text
    // lacks, which matches nothing but keeps the matcher from skipping. Not every search is
    // made so, since skipping keeps a failing search linear over long runs of letters.
    // REG_NOTEOL in flags: the text goes on past length.
    bool search(size_t from, size_t length, regmatch_t* m, size_t nm, int flags = 0) {
        if (!search_in(&re, text, from, length, m, nm, flags)) return false;
        if (m[0].rm_so == m[0].rm_eo && static_cast<size_t>(m[0].rm_so) > from && guard_ready())
            return search_in(&guarded, text, from, length, m, nm, flags);
        return true;
    }

    bool guard_ready() {
        if (guard == unknown) {
            guard = unusable;
            // A pattern that opens with a repetition does not compile; no other one changes
            // meaning behind the prefix.
            quovix::util::text_buffer prefixed(64);
            if (put_absent_letter(text, locale.bytes, prefixed) && prefixed.put('?') &&
                prefixed.put(source.text()) &&
                regcomp(&guarded, prefixed.text(), REG_EXTENDED) == 0)
                guard = ready;
        }
        return guard == ready;
    }
};

// The replaced text: 64 bytes at first, then doubling.
struct out_text : quovix::util::text_buffer {
    out_text() : text_buffer(64) {}
};

char* copy_span(const char* s, regoff_t so, regoff_t eo) {
    return strndup(s + so, static_cast<size_t>(eo - so));
}

void expand_template(out_text& out, const char* tpl, const char* text, const regmatch_t* m) {
    for (const char* p = tpl; *p; ++p) {
        if (*p == '$' && p[1] == '$') {
            out.put("$", 1);
            ++p;
        } else if (*p == '$' && p[1] >= '0' && p[1] <= '9') {
            const regmatch_t& g = m[p[1] - '0'];
            if (g.rm_so >= 0) out.put(text + g.rm_so, static_cast<size_t>(g.rm_eo - g.rm_so));
            ++p;
        } else {
            out.put(p, 1);
        }
    }
}

struct piece_list {
    char** items = nullptr;
    int64_t count = 0;
    int64_t capacity = 0;
    bool push(const char* s, size_t n) {
        if (count + 1 >= capacity) {
            int64_t cap = capacity ? capacity * 2 : 8;
            char** grown =
                static_cast<char**>(std::realloc(items, static_cast<size_t>(cap) * sizeof(char*)));
            if (!grown) return false;
            items = grown;
            capacity = cap;
        }
        char* copy = strndup(s, n);
        if (!copy) return false;
        items[count++] = copy;
        items[count] = nullptr;
        return true;
    }
};

// Whether a pattern whose ranges are written from the text's letters (see ranges.h) matches
// in the text, reading it in growing windows from the start, so that the cost follows the
// first match: the pattern written from the letters of a window holds for the window, and a
// match that ends before the window's end is one in the whole text whatever follows (one
// that reaches it may have taken the end for the text's). No answer (false) when no window
// shows such a match, or when the whole text could refuse the pattern where a window did
// not; the whole text then gives it.
bool test_in_windows(const char* text, const char* pattern) {
    constexpr size_t k_first_window = 16 * 1024;
    if (!utf8_locale() || !has_multibyte(pattern) ||
        qv_regex_ranges::text_use_of(pattern) != qv_regex_ranges::text_use::letters)
        return false;
    size_t n = strnlen(text, static_cast<size_t>(INT_MAX) + 1);
    if (n > static_cast<size_t>(INT_MAX)) return false;
    // Each window four times the last, so a text without a match is read a third more.
    for (size_t w = k_first_window; w < n / 2; w *= 4) {
        while ((static_cast<unsigned char>(text[w]) & 0xC0) == 0x80) ++w;  // a whole letter
        compiled c(pattern, text, w);
        regmatch_t m[1];
        if (!c.ok) return false;
        if (c.search(0, w, m, 1, REG_NOTEOL) && static_cast<size_t>(m[0].rm_eo) < w) return true;
    }
    return false;
}

}  // namespace

QV_EXTERN_C QV_EXPORT const char* qv_regex_last_error(void) { return s_err; }

QV_EXTERN_C QV_EXPORT bool qv_regex_test(const char* text, const char* pattern) {
    if (text && pattern && test_in_windows(text, pattern)) return true;
    compiled c(pattern, text);
    if (!c.ok) return false;
    const char* t = text ? text : "";
    size_t n;
    regmatch_t m[1];
    return compiled::measure(t, &n) && c.search(0, n, m, 1);
}

// The whole text matches when the leftmost-longest match POSIX guarantees spans all of it.
// Wrapping the pattern in "^(...)$" instead would let a broken pattern such as "a)|(b"
// compile into an answer, and would renumber the groups that back-references name.
QV_EXTERN_C QV_EXPORT bool qv_regex_match(const char* text, const char* pattern) {
    compiled c(pattern, text);
    if (!c.ok) return false;
    const char* t = text ? text : "";
    size_t n;
    regmatch_t m[1];
    return compiled::measure(t, &n) && c.search(0, n, m, 1) && m[0].rm_so == 0 &&
           static_cast<size_t>(m[0].rm_eo) == n;
}

QV_EXTERN_C QV_EXPORT char* qv_regex_find(const char* text, const char* pattern) {
    return qv_regex_group(text, pattern, 0);
}

QV_EXTERN_C QV_EXPORT char* qv_regex_group(const char* text, const char* pattern, int n) {
    if (n < 0 || n >= k_submatches) {
        std::snprintf(s_err, sizeof s_err, "grupo fora do intervalo");
        return nullptr;
    }
    compiled c(pattern, text);
    if (!c.ok) return nullptr;
    const char* t = text ? text : "";
    size_t length;
    regmatch_t m[k_submatches];
    if (!compiled::measure(t, &length) || !c.search(0, length, m, k_submatches) || m[n].rm_so < 0)
        return nullptr;
    return copy_span(t, m[n].rm_so, m[n].rm_eo);
}

QV_EXTERN_C QV_EXPORT int qv_regex_group_count(const char*, const char* pattern) {
    compiled c(pattern, nullptr);
    return c.ok ? static_cast<int>(c.re.re_nsub) : -1;
}

QV_EXTERN_C QV_EXPORT int64_t qv_regex_count(const char* text, const char* pattern) {
    compiled c(pattern, text);
    if (!c.ok) return -1;
    const char* t = text ? text : "";
    size_t n, pos = 0;
    if (!compiled::measure(t, &n)) return -1;
    int64_t count = 0;
    regmatch_t m[1];
    while (pos < n && c.search(pos, n, m, 1)) {
        ++count;
        size_t so = static_cast<size_t>(m[0].rm_so), eo = static_cast<size_t>(m[0].rm_eo);
        pos = eo > so ? eo : next_char(t, so, n);
    }
    return count;
}

QV_EXTERN_C QV_EXPORT char* qv_regex_replace(const char* text, const char* pattern,
                                             const char* templ) {
    compiled c(pattern, text);
    if (!c.ok) return nullptr;
    const char* t = text ? text : "";
    const char* tpl = templ ? templ : "";
    size_t n, pos = 0;
    if (!compiled::measure(t, &n)) return nullptr;
    out_text out;
    regmatch_t m[k_submatches];
    while (pos < n) {
        if (!c.search(pos, n, m, k_submatches)) {
            out.put(t + pos, n - pos);
            break;
        }
        size_t so = static_cast<size_t>(m[0].rm_so), eo = static_cast<size_t>(m[0].rm_eo);
        out.put(t + pos, so - pos);
        expand_template(out, tpl, t, m);
        if (eo > so) {
            pos = eo;
        } else {
            // An empty match: the character there is kept and the search moves past it; the
            // end of the text is never searched on its own.
            if (so >= n) break;
            pos = next_char(t, so, n);
            out.put(t + so, pos - so);
        }
    }
    return out.release();
}

QV_EXTERN_C QV_EXPORT char** qv_regex_split(const char* text, const char* pattern, int64_t* count) {
    if (count) *count = 0;
    compiled c(pattern, text);
    if (!c.ok) return nullptr;
    piece_list list;
    const char* t = text ? text : "";
    size_t n, pos = 0;
    if (!compiled::measure(t, &n)) return nullptr;
    bool ok = true, tail = true;
    regmatch_t m[1];
    while (ok && pos < n && c.search(pos, n, m, 1)) {
        size_t so = static_cast<size_t>(m[0].rm_so), eo = static_cast<size_t>(m[0].rm_eo);
        ok = list.push(t + pos, so - pos);
        if (eo > so) {
            pos = eo;
        } else if (so < n) {
            size_t next = next_char(t, so, n);
            ok = ok && list.push(t + so, next - so);
            pos = next;
        } else {
            tail = false;  // an empty match at the end ends the split without a final piece
            break;
        }
    }
    if (ok && tail) list.push(t + pos, n - pos);
    if (!list.items) {
        // Out of memory before the first piece: an empty list still ends with its null.
        list.items = static_cast<char**>(std::calloc(1, sizeof(char*)));
        if (!list.items) return nullptr;
    }
    if (count) *count = list.count;
    return list.items;
}

QV_EXTERN_C QV_EXPORT void qv_regex_free_list(char** list) {
    if (!list) return;
    for (char** p = list; *p; ++p) std::free(*p);
    std::free(list);
}
