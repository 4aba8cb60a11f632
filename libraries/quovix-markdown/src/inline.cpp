// The inline converter: images, strong emphasis, emphasis, links and code spans inside a
// block's text, for the HTML and XML writers. Each construct converts its inner text on its
// own, so the output is always balanced.
#include <cstring>

#include "markdown.h"

namespace qv_markdown_doc {

namespace {

// Constructs nest at most this deep; deeper inner text is written as plain text, so a long
// run of delimiters cannot exhaust the stack.
constexpr int k_max_nesting = 64;

// Finds the next occurrence of a delimiter from a position. The answer of the last search
// for each delimiter is kept: reading left to right, most searches are answered from it, so
// a text full of unmatched openers is not scanned again for each one.
struct finder {
    const char* text;
    size_t length;
    struct memo {
        size_t from = SIZE_MAX;
        size_t found = 0;
    } memos[6];

    static int slot(const char* what) {
        switch (what[0]) {
        case ']': return 0;
        case ')': return 1;
        case '`': return 2;
        case '_': return 3;
        default: return what[1] ? 5 : 4;  // "**" or '*'
        }
    }

    // The first position at or after `from` where `what` (one or two bytes) stands, before
    // `end`; SIZE_MAX when none.
    size_t next(const char* what, size_t from, size_t end) {
        memo& m = memos[slot(what)];
        size_t found;
        if (m.from != SIZE_MAX && m.from <= from && from <= m.found) {
            found = m.found;
        } else {
            size_t n = std::strlen(what);
            found = length;
            for (size_t i = from; i + n <= length; ++i) {
                const void* hit = std::memchr(text + i, what[0], length - i);
                if (!hit) break;
                i = static_cast<size_t>(static_cast<const char*>(hit) - text);
                if (i + n <= length && std::memcmp(text + i, what, n) == 0) {
                    found = i;
                    break;
                }
            }
            m.from = from;
            m.found = found;
        }
        return found + std::strlen(what) <= end ? found : SIZE_MAX;
    }
};

struct converter {
    out_text& out;
    inline_mode mode;
    finder find;

    void plain(size_t from, size_t to) {
        const char* s = find.text;
        size_t run = from;
        for (size_t i = from; i < to; ++i) {
            const char* esc = s[i] == '&'   ? "&amp;"
                              : s[i] == '<' ? "&lt;"
                              : s[i] == '>' ? "&gt;"
                                            : nullptr;
            if (!esc) continue;
            out.put(s + run, i - run);
            out.put(esc);
            run = i + 1;
        }
        out.put(s + run, to - run);
    }

    // "[text](url)" starting at i (the '['): the positions of ']' and ')', or false.
    bool bracket_link(size_t i, size_t end, size_t* close, size_t* paren) {
        size_t c = find.next("]", i + 1, end);
        if (c == SIZE_MAX || c + 1 >= end || find.text[c + 1] != '(') return false;
        size_t p = find.next(")", c + 2, end);
        if (p == SIZE_MAX) return false;
        *close = c;
        *paren = p;
        return true;
    }

    void wrap(const char* open, const char* close, size_t from, size_t to, int depth) {
        out.put(open);
        run(from, to, depth + 1);
        out.put(close);
    }

    void run(size_t from, size_t to, int depth) {
        if (depth > k_max_nesting) {
            plain(from, to);
            return;
        }
        const char* s = find.text;
        size_t i = from, text_start = from;
        while (i < to) {
            char c = s[i];
            if (c != '!' && c != '*' && c != '_' && c != '[' && c != '`') {
                ++i;
                continue;
            }
            size_t close, paren, start = i;
            size_t next = SIZE_MAX;  // where reading goes on once a construct is written
            if (c == '!' && i + 1 < to && s[i + 1] == '[' &&
                bracket_link(i + 1, to, &close, &paren)) {
                plain(text_start, start);
                if (mode == INLINE_HTML) {
                    out.put("<img alt=\"");
                    put_escaped(out, s + i + 2, close - i - 2);
                    out.put("\" src=\"");
                    put_escaped(out, s + close + 2, paren - close - 2);
                    out.put("\">");
                } else {
                    out.put("<image src=\"");
                    put_escaped(out, s + close + 2, paren - close - 2);
                    out.put("\" alt=\"");
                    put_escaped(out, s + i + 2, close - i - 2);
                    out.put("\"/>");
                }
                next = paren + 1;
            } else if (c == '*' && i + 1 < to && s[i + 1] == '*' &&
                       (close = find.next("**", i + 2, to)) != SIZE_MAX) {
                plain(text_start, start);
                wrap(mode == INLINE_HTML ? "<strong>" : "<bold>",
                     mode == INLINE_HTML ? "</strong>" : "</bold>", i + 2, close, depth);
                next = close + 2;
            } else if ((c == '*' || c == '_') && i + 2 <= to &&
                       (close = find.next(c == '*' ? "*" : "_", i + 2, to)) != SIZE_MAX) {
                plain(text_start, start);
                wrap(mode == INLINE_HTML ? "<em>" : "<italic>",
                     mode == INLINE_HTML ? "</em>" : "</italic>", i + 1, close, depth);
                next = close + 1;
            } else if (c == '[' && bracket_link(i, to, &close, &paren)) {
                plain(text_start, start);
                out.put(mode == INLINE_HTML ? "<a href=\"" : "<link href=\"");
                put_escaped(out, s + close + 2, paren - close - 2);
                out.put("\">");
                run(i + 1, close, depth + 1);
                out.put(mode == INLINE_HTML ? "</a>" : "</link>");
                next = paren + 1;
            } else if (c == '`' && (close = find.next("`", i + 1, to)) != SIZE_MAX) {
                plain(text_start, start);
                out.put("<code>");
                put_escaped(out, s + i + 1, close - i - 1);
                out.put("</code>");
                next = close + 1;
            }
            if (next == SIZE_MAX) {
                ++i;  // no construct here: the character stays as it is
                continue;
            }
            i = text_start = next;
        }
        plain(text_start, to);
    }
};

}  // namespace

void put_escaped(out_text& out, const char* s, size_t n) {
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        const char* esc = s[i] == '&'   ? "&amp;"
                          : s[i] == '<' ? "&lt;"
                          : s[i] == '>' ? "&gt;"
                          : s[i] == '"' ? "&quot;"
                                        : nullptr;
        if (!esc) continue;
        out.put(s + run, i - run);
        out.put(esc);
        run = i + 1;
    }
    out.put(s + run, n - run);
}

void convert_inline(out_text& out, const char* text, inline_mode mode) {
    size_t n = std::strlen(text);
    converter c{out, mode, finder{text, n, {}}};
    c.run(0, n, 0);
}

}  // namespace qv_markdown_doc
