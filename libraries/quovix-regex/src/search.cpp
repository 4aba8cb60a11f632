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
    explicit matching_locale(bool ascii) {
        locale_t l = ascii || !utf8_locale() ? c_locale() : utf8_locale();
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

// A pattern compiled for searches in one text (null: none), in the locale they need.
struct compiled {
    matching_locale locale;  // first made, last gone: around regcomp, regexec and regfree
    regex_t re;
    bool ok = false;
    compiled(const char* pattern, const char* text)
        : locale(!has_multibyte(pattern) && !has_multibyte(text)) {
        s_err[0] = '\0';
        if (!qv_regex_limits::pattern_within_limits(pattern ? pattern : "")) {
            std::snprintf(s_err, sizeof s_err, "padrao complexo demais");
            return;
        }
        const char* source = pattern ? pattern : "";
        quovix::util::text_buffer spelled(64);
        if (utf8_locale() && has_multibyte(source)) {
            if (!qv_regex_ranges::spell_out_ranges(source, spelled)) {
                std::snprintf(s_err, sizeof s_err, "sem memoria");
                return;
            }
            source = spelled.text();
        }
        int rc = regcomp(&re, source, REG_EXTENDED);
        if (rc != 0) {
            char msg[160];
            regerror(rc, &re, msg, sizeof msg);
            std::snprintf(s_err, sizeof s_err, "%s", msg);
            return;
        }
        ok = true;
    }
    ~compiled() {
        if (ok) regfree(&re);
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

    // Searches text[from, length); offsets in m are from the start of the text.
    bool search(const char* text, size_t from, size_t length, regmatch_t* m, size_t nm) const {
        m[0].rm_so = static_cast<regoff_t>(from);
        m[0].rm_eo = static_cast<regoff_t>(length);
        return regexec(&re, text, nm, m, REG_STARTEND) == 0;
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

}  // namespace

QV_EXTERN_C QV_EXPORT const char* qv_regex_last_error(void) { return s_err; }

QV_EXTERN_C QV_EXPORT bool qv_regex_test(const char* text, const char* pattern) {
    compiled c(pattern, text);
    if (!c.ok) return false;
    const char* t = text ? text : "";
    size_t n;
    regmatch_t m[1];
    return compiled::measure(t, &n) && c.search(t, 0, n, m, 1);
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
    return compiled::measure(t, &n) && c.search(t, 0, n, m, 1) && m[0].rm_so == 0 &&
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
    if (!compiled::measure(t, &length) || !c.search(t, 0, length, m, k_submatches) ||
        m[n].rm_so < 0)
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
    while (pos < n && c.search(t, pos, n, m, 1)) {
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
        if (!c.search(t, pos, n, m, k_submatches)) {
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
    while (ok && pos < n && c.search(t, pos, n, m, 1)) {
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
