// The code tab: buffer editing, highlighting into spans, drawing, input and files.
#include "codetab/codetab.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "input/input.h"
#include "project/project.h"
#include "quovix/graphics.h"
#include "quovix/meta.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/regular_file.h"
#include "render/render.h"
#include "ui/ui.h"

// The highlighter is linked into the program; a build without it shows plain text.
extern "C" {
// A weak function that nothing defines has a null address, so the code tests the pointer before
// calling. qv_syntax_language_name is called only after qv_syntax_language_count exists and has
// answered more than zero.
__attribute__((weak)) char* qv_syntax_highlight(const char* text, const char* language);
__attribute__((weak)) const char* qv_syntax_normalize_lang(const char* name);
__attribute__((weak)) int qv_syntax_language_count(void);
__attribute__((weak)) const char* qv_syntax_language_name(int index);
}

namespace {

// The text begins k_bar + k_tool = 70 below the top of the view, and render_code_tab also writes
// that sum as the literal 70 in its heights, so a change here has to be made there too.
constexpr float k_bar = 40, k_tool = 30, k_gutter = 46, k_line = 18, k_text_x = 54;
constexpr qv_ed_col COL_CODE_BG = {40 / 255.f, 44 / 255.f, 52 / 255.f, 1};
constexpr qv_ed_col COL_CODE_BAR = {33 / 255.f, 37 / 255.f, 43 / 255.f, 1};
constexpr qv_ed_col COL_CODE_GUTTER = {33 / 255.f, 37 / 255.f, 43 / 255.f, 1};
constexpr qv_ed_col COL_TIP_BORDER = {69 / 255.f, 69 / 255.f, 69 / 255.f, 1};
constexpr qv_ed_col COL_CODE_TEXT = {212 / 255.f, 212 / 255.f, 212 / 255.f, 1};
constexpr qv_ed_col COL_CODE_CURLINE = {51 / 255.f, 57 / 255.f, 67 / 255.f, 1};
constexpr qv_ed_col COL_CODE_FOCUS = {62 / 255.f, 74 / 255.f, 53 / 255.f, 1};
constexpr qv_ed_col COL_CODE_SEL = {38 / 255.f, 79 / 255.f, 120 / 255.f, 1};
constexpr qv_ed_col COL_TIP_LINK = {74 / 255.f, 158 / 255.f, 255 / 255.f, 1};
constexpr qv_ed_col k_white = {1, 1, 1, 1};
constexpr qv_ed_col k_hover = {1, 1, 1, 0.08f};

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9, the second byte of "é", masks to 0x80,
// while its lead byte 0xC3 masks to 0xC0.
bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// A carriage return that ends a line (before its line feed, or at the end of the text) is
// part of the line break, drawn as nothing: the caret never stands after it on its line.
bool ending_cr(const ed_code_doc* doc, int32_t i) {
    // The lower bound lets callers pass the index before a position without testing for the start
    // of the text: -1 answers false.
    return i >= 0 && i < doc->length && doc->text[i] == '\r' &&
           (i + 1 == doc->length || doc->text[i + 1] == '\n');
}

// One character left or right; a "\r\n" line break is one step, so the caret never falls
// between its two bytes.
int32_t prev_char(const ed_code_doc* doc, int32_t pos) {
    if (pos <= 0) return 0;
    // In "a\r\n" the step back from 3 lands on 1, not on 2, which would put the caret between the
    // two bytes.
    if (pos >= 2 && doc->text[pos - 1] == '\n' && doc->text[pos - 2] == '\r') return pos - 2;
    // One byte is taken first, then the continuation bytes are walked over until a lead byte or
    // the start is reached.
    --pos;
    while (pos > 0 && is_cont((unsigned char)doc->text[pos])) --pos;
    return pos;
}

int32_t next_char(const ed_code_doc* doc, int32_t pos) {
    if (pos >= doc->length) return doc->length;
    if (doc->text[pos] == '\r' && pos + 1 < doc->length && doc->text[pos + 1] == '\n')
        return pos + 2;
    ++pos;
    while (pos < doc->length && is_cont((unsigned char)doc->text[pos])) ++pos;
    return pos;
}

// Where the text of the line starting at `start` ends: before its line break, the
// carriage return of a "\r\n" included.
int32_t line_text_end(const ed_code_doc* doc, int32_t start) {
    int32_t end = start;
    while (end < doc->length && doc->text[end] != '\n') ++end;
    // The `end > start` test keeps an empty line from looking at a byte of the line before it. For
    // "ab\r\ncd" from 0, the scan stops at 3, the byte at 2 is an ending carriage return, and the
    // answer is 2.
    return end > start && ending_cr(doc, end - 1) ? end - 1 : end;
}

// The line break Enter inserts: "\r\n" where the caret's line (the one before it, on a
// last line without one) ends with it, so a file keeps its own line ends.
bool crlf_at(const ed_code_doc* doc, int32_t pos) {
    int32_t end = pos;
    while (end < doc->length && doc->text[end] != '\n') ++end;
    // With no line feed ahead, the break before this line decides. For "a\r\nb" with pos 4, start
    // becomes 3 and end 2, and the byte at 1 is '\r'. In a text of one line end becomes -1, which
    // answers false.
    if (end == doc->length) {
        int32_t start = pos;
        while (start > 0 && doc->text[start - 1] != '\n') --start;
        end = start - 1;
    }
    return end > 0 && doc->text[end - 1] == '\r';
}

// Capacity able to hold `need` bytes and the terminator, by the tab's growth rule.
bool grow(ed_code_doc* doc, int64_t need) {
    // The comparison is strict because one byte beyond `need` is kept for the terminator: 4095
    // bytes fit in a capacity of 4096, 4096 bytes do not.
    if (need < doc->capacity) return true;
    int64_t cap = doc->capacity;
    if (cap == 0) cap = need <= 4095 ? 4096 : 8192;
    while (cap <= need) cap *= 2;
    // Sizes are kept as int32_t. The sum is done in 64 bits so that the doubling can pass the
    // limit and be refused here instead of wrapping.
    if (cap > INT32_MAX) return false;
    // The result goes to a local first: when realloc fails the old buffer still belongs to the
    // document, with its text and capacity unchanged. A null doc->text makes this the first
    // allocation.
    auto* text = static_cast<char*>(std::realloc(doc->text, (size_t)cap));
    if (!text) return false;
    doc->text = text;
    doc->capacity = (int32_t)cap;
    return true;
}

// An anchor outside the text stands for no selection. It is moved onto the caret, so that callers
// can compare the two and use them as offsets.
void fix_anchor(ed_code_doc* doc) {
    if (doc->anchor < 0 || doc->anchor > doc->length) doc->anchor = doc->caret;
}

int32_t line_start(const ed_code_doc* doc, int32_t pos) {
    while (pos > 0 && doc->text[pos - 1] != '\n') --pos;
    return pos;
}

int32_t line_count(const ed_code_doc* doc) {
    // Lines are one more than the line feeds: an empty text has one line, and "a\n" has two, the
    // second empty.
    int32_t n = 1;
    for (int32_t i = 0; i < doc->length; ++i) n += doc->text[i] == '\n';
    return n;
}

int32_t line_offset(const ed_code_doc* doc, int32_t line) {
    int32_t pos = 0;
    for (int32_t l = 0; l < line && pos < doc->length; ++pos)
        if (doc->text[pos] == '\n') ++l;
    return pos;
}

// Bytes from 0x80 up count as word bytes, so a word with accented letters is selected whole and no
// UTF-8 sequence is split.
bool is_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

qv_ed_col parse_colour(const char* text) {
    if (text[0] != '#') return COL_CODE_TEXT;
    // The digits are read as one number, red in the high byte: "#d4d4d4" gives 212 in each
    // channel, the same colour as COL_CODE_TEXT.
    unsigned long v = std::strtoul(text + 1, nullptr, 16);
    return {((v >> 16) & 255) / 255.f, ((v >> 8) & 255) / 255.f, (v & 255) / 255.f, 1};
}

// Takes ownership of `text`, which is freed here if the array cannot grow, so the caller has
// nothing to release in either case. A null `text`, from a failed allocation in decode_entities,
// adds no span.
bool add_span(ed_code_doc* doc, int32_t* cap, int32_t line, const char* color, char* text) {
    if (!text) return false;
    if (doc->span_count == *cap) {
        // The capacity lives in the caller's variable, not in the document; it must start at zero
        // together with a null span array. It grows 128, 256, 512 and so on.
        int32_t next = *cap ? *cap * 2 : 128;
        auto* spans = static_cast<ed_code_span*>(
            std::realloc(doc->spans, sizeof(ed_code_span) * (size_t)next));
        if (!spans) {
            std::free(text);
            return false;
        }
        doc->spans = spans;
        *cap = next;
    }
    ed_code_span& s = doc->spans[doc->span_count++];
    s.line = line < 0 ? 0 : line;
    s.text = text;
    quovix::util::utf8_copy(s.color, sizeof s.color, color);
    return true;
}

ed_view_rect area(const ed_state* ed) { return ed->view_rects[1]; }

// The first `what` in [from, to), or null. Searches stop at the end of the tag or text they
// belong to: one that ran on through the markup would make a long text quadratic.
const char* find_in(const char* from, const char* to, std::string_view what) {
    size_t at = std::string_view(from, (size_t)(to - from)).find(what);
    return at == std::string_view::npos ? nullptr : from + at;
}

// Whether byte i of the text is shown as a mark (see code_shown).
bool shown_as_mark(const char* text, int32_t length, int32_t i) {
    unsigned char c = (unsigned char)text[i];
    // A carriage return is shown as ^M only in the middle of a line; before a line feed or at the
    // end of the text it belongs to the break and has no mark.
    if (c == '\r') return i + 1 < length && text[i + 1] != '\n';
    return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
}

// Lets code_rehighlight skip the copy of the whole text in the common case where nothing in it
// needs a mark.
bool has_marks(const ed_code_doc* doc) {
    for (int32_t i = 0; i < doc->length; ++i)
        if (shown_as_mark(doc->text, doc->length, i)) return true;
    return false;
}

float span_w(const ed_code_doc* doc, int32_t from, int32_t to) {
    if (to <= from || !ed_widgets_bound()) return 0;
    // Up to 1023 bytes are measured, and each may turn into a two-byte mark, hence twice that plus
    // the terminator. The marks are measured as they are drawn, which keeps the caret and
    // selection in line with the spans.
    char shown[2 * 1023 + 1];
    code_shown(doc->text, doc->length, from, to - from < 1023 ? to : from + 1023, shown,
               sizeof shown);
    return qv_ed_w.text_width(shown, 13);
}

// Draws one span's text from x in pieces a draw command holds whole, up to `right`: what
// lies past the view's edge is neither measured nor drawn. Answers where the text ended.
float draw_span(qv_renderable* list, const char* text, float x, float y, float right,
                qv_ed_col colour) {
    size_t left = std::strlen(text);
    while (left > 0 && x < right && !list_crowded(list)) {
        size_t n = quovix::util::utf8_cut_length(text, left, QV_DRAW_TEXT_MAX);
        // Without this fallback a piece with no character boundary would have length zero, and the
        // loop would not advance.
        if (n == 0) n = left < QV_DRAW_TEXT_MAX ? left : QV_DRAW_TEXT_MAX;  // no boundary in it
        char piece[QV_DRAW_TEXT_MAX + 1];
        std::memcpy(piece, text, n);
        piece[n] = 0;
        qv_ed_w.text_c(list, piece, x, y, colour, 13);
        // The next piece starts where this one ends, and the final x goes back to the caller,
        // which places the line's next span there.
        x += qv_ed_w.text_width(piece, 13);
        text += n;
        left -= n;
    }
    return x;
}

// Sets path, tab name and language together. The name is what follows the last slash, so "src/a.c"
// gives "a.c"; the whole path goes to the language lookup, and no answer leaves the language
// empty.
void set_source(ed_tab* tab, const char* path) {
    quovix::util::utf8_copy(tab->code.path, sizeof tab->code.path, path);
    const char* slash = std::strrchr(path, '/');
    quovix::util::utf8_copy(tab->name, sizeof tab->name, slash ? slash + 1 : path);
    const char* lang = qv_syntax_normalize_lang ? qv_syntax_normalize_lang(path) : nullptr;
    quovix::util::utf8_copy(tab->code.language, sizeof tab->code.language, lang ? lang : "");
}

// The input, drawing and path functions go through this, so they do nothing to a tab of another
// class; null means the current tab is not a code tab or there is none.
ed_tab* code_tab(ed_state* ed) {
    ed_tab* tab = cur_tab(ed);
    return tab && tab->cls == ED_TAB_CODE ? tab : nullptr;
}

void ask_save(ed_state* ed, ed_tab* tab) {
    start_path(ed, 12, tab->code.path[0] ? tab->code.path : "arquivo.c");
}

// Deleting first leaves the caret at the start of the removed range, which is where the insertion
// goes. With no selection this is a plain insertion at the caret.
void replace_sel(ed_code_doc* doc, const char* text, int32_t n) {
    code_del_sel(doc);
    code_insert(doc, text, n);
}

}  // namespace

// ------------------------------------------------------------------------ buffer

size_t code_shown(const char* text, int32_t length, int32_t from, int32_t to, char* out,
                  size_t cap) {
    if (cap == 0) return 0;
    size_t n = 0;
    for (int32_t i = from < 0 ? 0 : from; text && i < to && i < length; ++i) {
        unsigned char c = (unsigned char)text[i];
        bool mark = shown_as_mark(text, length, i);
        // The >= keeps a byte for the terminator: with cap 4 and n 2, a mark would need bytes 2
        // and 3 and leave no room for the zero, so the copy stops.
        if (n + (mark ? 2 : 1) >= cap) break;  // a mark is never cut in half
        if (mark) {
            out[n++] = '^';
            // Adding '@' (64) gives the usual caret notation: byte 1 becomes ^A and a NUL becomes
            // ^@. 0x7F has its own form, ^?.
            out[n++] = c == 0x7F ? '?' : (char)(c + '@');
        } else {
            out[n++] = (char)c;
        }
    }
    out[n] = 0;
    return n;
}

// Inserts at the caret and leaves any selected text in place, so callers that replace a selection
// go through replace_sel. `bytes` must not point into doc->text, which grow may move before the
// copy. If grow fails the document is unchanged.
void code_insert(ed_code_doc* doc, const char* bytes, int32_t n) {
    if (!bytes || n <= 0 || !grow(doc, (int64_t)doc->length + n)) return;
    if (doc->caret < 0 || doc->caret > doc->length) doc->caret = doc->length;
    std::memmove(doc->text + doc->caret + n, doc->text + doc->caret,
                 (size_t)(doc->length - doc->caret));
    std::memcpy(doc->text + doc->caret, bytes, (size_t)n);
    doc->length += n;
    doc->text[doc->length] = 0;
    doc->caret += n;
    doc->anchor = doc->caret;
    doc->changed = 1;
    doc->unsaved = 1;
}

void code_erase(ed_code_doc* doc, int32_t from, int32_t to) {
    if (from < 0) from = 0;
    if (to > doc->length) to = doc->length;
    if (from >= to) return;
    std::memmove(doc->text + from, doc->text + to, (size_t)(doc->length - to));
    doc->length -= to - from;
    doc->text[doc->length] = 0;
    // A caret past the range moves back by its length, and one inside it lands on the start: after
    // erasing 2 to 6, a caret at 8 goes to 4, and one at 4 would give 0 and is raised to 2.
    if (doc->caret > from) {
        doc->caret -= to - from;
        if (doc->caret < from) doc->caret = from;
    }
    doc->anchor = doc->caret;
    doc->changed = 1;
    doc->unsaved = 1;
}

// Answers true only when text was removed. Backspace and Delete rely on that to decide whether a
// single character still has to go.
bool code_del_sel(ed_code_doc* doc) {
    if (doc->anchor < 0 || doc->anchor > doc->length) {
        doc->anchor = doc->caret;
        return false;
    }
    if (doc->anchor == doc->caret) return false;
    int32_t a = doc->anchor < doc->caret ? doc->anchor : doc->caret;
    int32_t b = doc->anchor < doc->caret ? doc->caret : doc->anchor;
    code_erase(doc, a, b);
    doc->caret = doc->anchor = a;
    return true;
}

void code_copy(ed_code_doc* doc, bool cut) {
    fix_anchor(doc);
    if (doc->anchor == doc->caret) return;
    int32_t a = doc->anchor < doc->caret ? doc->anchor : doc->caret;
    int32_t b = doc->anchor < doc->caret ? doc->caret : doc->anchor;
    auto* piece = static_cast<char*>(std::malloc((size_t)(b - a) + 1));
    // Returning here also skips the cut, so a selection that could not be copied is not deleted.
    if (!piece) return;
    std::memcpy(piece, doc->text + a, (size_t)(b - a));
    piece[b - a] = 0;
    qv_graphics_set_clipboard(piece);
    std::free(piece);
    if (cut) code_del_sel(doc);
}

void code_paste(ed_code_doc* doc) {
    char* text = qv_graphics_get_clipboard();
    // An empty clipboard leaves the selection alone. The string handed over by the clipboard call
    // is freed here in either case.
    if (text && text[0]) replace_sel(doc, text, (int32_t)std::strlen(text));
    std::free(text);
}

void code_set_text(ed_code_doc* doc, const char* bytes, int32_t n) {
    if (n < 0) n = 0;
    // Runs even for n = 0: a document without a buffer gets its first 4096 bytes, so the
    // terminator below has somewhere to go.
    if (!grow(doc, n)) return;
    if (n) std::memcpy(doc->text, bytes, (size_t)n);
    doc->length = n;
    doc->text[n] = 0;
    // Caret and anchor are clamped, not reset, so they keep their byte offsets when the new text
    // is long enough.
    if (doc->caret > n) doc->caret = n;
    if (doc->anchor > n) doc->anchor = n;
    doc->changed = 1;
    doc->unsaved = 1;
}

// Replaces the text only after the file has been read and the buffer has grown, so a failure
// leaves the old text in place and a reason in `why`. Caret, anchor, first line and the unsaved
// flag are left for the caller to set.
bool code_read_file(ed_code_doc* doc, const char* path, const char** why) {
    const char* dummy;
    if (!why) why = &dummy;
    size_t got = 0;
    char* data = quovix::util::read_regular_file(path, CODE_FILE_CAP, &got, why);
    if (!data) return false;
    if (!grow(doc, (int64_t)got)) {
        std::free(data);
        *why = "sem memoria";
        return false;
    }
    std::memcpy(doc->text, data, got);
    std::free(data);
    doc->length = (int32_t)got;
    doc->text[got] = 0;
    doc->changed = 1;
    return true;
}

int32_t code_line_len(const char* text, int32_t length, int32_t n) {
    if (!text || n < 0) return 0;
    int32_t pos = 0;
    for (int32_t l = 0; l < n; ++pos) {
        if (pos >= length) return 0;
        if (text[pos] == '\n') ++l;
    }
    int32_t end = pos;
    while (end < length && text[end] != '\n') ++end;
    return end - pos;
}

void code_select_word(ed_code_doc* doc, int32_t pos) {
    if (pos < 0) pos = 0;
    if (pos > doc->length) pos = doc->length;
    // The word may lie on either side of pos: in "foo+bar" at 3, the scan back finds "foo"
    // although '+' follows, and "foo" is selected.
    int32_t start = pos, end = pos;
    while (start > 0 && is_word((unsigned char)doc->text[start - 1])) --start;
    while (end < doc->length && is_word((unsigned char)doc->text[end])) ++end;
    // With no word byte on either side, the character after pos is selected instead: in "a + b" at
    // 2 that is "+". At a line break the selection stays empty.
    if (start == pos && end == pos && pos < doc->length && doc->text[pos] != '\n' &&
        !ending_cr(doc, pos))
        end = next_char(doc, pos);
    doc->anchor = start;
    doc->caret = end;
}

char* decode_entities(const char* bytes, int32_t n) {
    // An entity becomes a single byte, so the output cannot be longer than the input. The caller
    // owns the result.
    auto* out = static_cast<char*>(std::malloc((size_t)(n < 0 ? 0 : n) + 1));
    if (!out) return nullptr;
    static const struct {
        const char* name;
        char c;
    } k_entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    int32_t o = 0;
    for (int32_t i = 0; i < n;) {
        bool done = false;
        if (bytes[i] == '&')
            for (const auto& e : k_entities) {
                int32_t len = (int32_t)std::strlen(e.name);
                // The scan resumes after a decoded entity and does not read its result again, so
                // "&amp;lt;" becomes "&lt;" and not "<". An '&' that starts no listed entity is
                // copied as it is.
                if (i + len <= n && std::memcmp(bytes + i, e.name, (size_t)len) == 0) {
                    out[o++] = e.c;
                    i += len;
                    done = true;
                    break;
                }
            }
        if (!done) out[o++] = bytes[i++];
    }
    out[o] = 0;
    return out;
}

void code_rehighlight(ed_code_doc* doc) {
    for (int32_t i = 0; i < doc->span_count; ++i) std::free(doc->spans[i].text);
    std::free(doc->spans);
    doc->spans = nullptr;
    doc->span_count = 0;
    std::free(doc->markup);
    doc->markup = nullptr;
    // Cleared before the early returns below, so a highlight that fails is not tried again on each
    // draw, only after the next change.
    doc->changed = 0;
    if (!doc->text || !qv_syntax_highlight) return;
    // The highlighter reads a C string: marks stand for the control characters (a NUL would
    // end the text there), so the spans hold the text as it is drawn and measured.
    char* shown = nullptr;
    if (has_marks(doc)) {
        // Worst case: each byte turns into a two-byte mark, plus the terminator.
        size_t cap = 2 * (size_t)doc->length + 1;
        shown = static_cast<char*>(std::malloc(cap));
        if (!shown) return;
        code_shown(doc->text, doc->length, 0, doc->length, shown, cap);
    }
    // The returned string is kept by the document and released with free at the start of the next
    // highlight.
    doc->markup = qv_syntax_highlight(shown ? shown : doc->text, doc->language);
    std::free(shown);
    if (!doc->markup) return;
    const char* m = doc->markup;
    const char* end = m + std::strlen(m);
    // The first line tag raises the line from -1 to 0. `cap` starts at 0 to agree with the span
    // array, which was just freed and set to null.
    int32_t line = -1, cap = 0;
    const char* plain = nullptr;  // start of a plain run inside a line
    // Turns the plain run gathered so far into a span of the default colour. Trailing line-break
    // bytes are cut, since a span holds text of one line, and text met before the first line tag
    // is dropped.
    auto flush = [&](const char* upto) {
        if (plain && line >= 0 && upto > plain) {
            int32_t n = (int32_t)(upto - plain);
            while (n > 0 && (plain[n - 1] == '\n' || plain[n - 1] == '\r')) --n;
            if (n > 0) add_span(doc, &cap, line, "#d4d4d4", decode_entities(plain, n));
        }
        plain = nullptr;
    };
    const char* p = m;
    while (p < end) {
        if (*p != '<') {
            if (!plain) plain = p;
            ++p;
            continue;
        }
        if (std::strncmp(p, "<line>", 6) == 0) {
            // Pending text is flushed before the line number moves on; the other order would put
            // it on the next line.
            flush(p);
            ++line;
            p += 6;
        } else if (std::strncmp(p, "</line>", 7) == 0) {
            flush(p);
            p += 7;
        } else if (std::strncmp(p, "</code>", 7) == 0) {
            flush(p);
            return;
        } else if (std::strncmp(p, "<code", 5) == 0) {
            const char* gt = std::strchr(p, '>');
            if (!gt) return;
            p = gt + 1;
        } else if (std::strncmp(p, "</t>", 4) == 0) {
            p += 4;
        } else if (std::strncmp(p, "<t ", 3) == 0) {
            flush(p);
            const char* gt = std::strchr(p, '>');
            if (!gt) return;
            // Used when the tag has no readable colour. The copy below stops at 11 characters,
            // which leaves room for the terminator.
            char colour[12] = "#d4d4d4";
            if (const char* attr = find_in(p, gt, "color=\"")) {
                attr += 7;
                if (const char* q = find_in(attr, gt, "\"")) {
                    size_t n = (size_t)(q - attr) < 11 ? (size_t)(q - attr) : 11;
                    std::memcpy(colour, attr, n);
                    colour[n] = 0;
                }
            }
            // Whatever lies between the opening tag and the next closing one is the span's text;
            // tags inside it are not interpreted.
            const char* close = find_in(gt + 1, end, "</t>");
            if (!close) return;
            add_span(doc, &cap, line, colour, decode_entities(gt + 1, (int32_t)(close - gt - 1)));
            p = close + 4;
        } else {
            if (!plain) plain = p;
            ++p;
        }
    }
    // Reached when the markup ends without a closing code tag; the last plain run would otherwise
    // be lost.
    flush(end);
}

int32_t code_pos_at(ed_state* ed, ed_code_doc* doc, float px, float py) {
    if (doc->changed) code_rehighlight(doc);
    if (!doc->text) return 0;
    ed_view_rect r = area(ed);
    int32_t row = (int32_t)std::floor((py - (r.y + k_bar + k_tool)) / k_line);
    int32_t line = doc->first_line + row, lines = line_count(doc);
    if (line < 0) line = 0;
    if (line > lines - 1) line = lines - 1;
    int32_t start = line_offset(doc, line);
    int32_t end = line_text_end(doc, start);
    float x = r.x + k_text_x;
    for (int32_t pos = start; pos < end;) {
        int32_t next = next_char(doc, pos);
        float w = span_w(doc, pos, next);
        // The middle of a character decides which side the caret takes: for one 8 wide starting at
        // 100, a press at 104 lands before it and one at 105 after it.
        if (x + w / 2 >= px) return pos;
        x += w;
        pos = next;
    }
    return end;
}

// The inverse of code_pos_at: gives the left edge of the character at pos and the vertical middle
// of its line. It answers false, with x and y untouched, when the line is outside the rows on
// view.
bool code_pos_xy(const ed_state* ed, const ed_code_doc* doc, int32_t pos, float* x, float* y) {
    if (!doc->text || pos < 0 || pos > doc->length) return false;
    ed_view_rect r = area(ed);
    int32_t line = 0, start = 0;
    for (int32_t i = 0; i < pos; ++i)
        if (doc->text[i] == '\n') ++line, start = i + 1;
    int32_t shown = (int32_t)((r.h - k_bar - k_tool) / k_line);
    if (line < doc->first_line || line >= doc->first_line + shown) return false;
    *x = r.x + k_text_x + span_w(doc, start, pos);
    *y = r.y + k_bar + k_tool + (float)(line - doc->first_line) * k_line + k_line / 2;
    return true;
}

ed_code_doc* code_doc_shown(ed_state* ed) {
    ed_tab* tab = code_tab(ed);
    if (!tab || !ed->view_rects[1].shown || modal_open(ed) >= 0) return nullptr;
    return &tab->code;
}

bool code_in_text(const ed_state* ed, float px, float py) {
    ed_view_rect r = area(ed);
    // The area starts at the gutter's right edge, 46, while the text starts at 54, so the narrow
    // strip between them counts as text.
    return px >= r.x + k_gutter && px < r.x + r.w && py >= r.y + k_bar + k_tool && py < r.y + r.h;
}

void code_scroll_to(ed_state* ed, ed_code_doc* doc, int32_t line) {
    int32_t v = (int32_t)((area(ed).h - 52) / k_line);
    if (v < 1) v = 1;
    int32_t l = line - 1;
    if (l < doc->first_line) doc->first_line = l;
    if (l >= doc->first_line + v - 2) doc->first_line = line - v + 2;
    if (doc->first_line < 0) doc->first_line = 0;
}

// ------------------------------------------------------------------------ files

void open_code_at(ed_state* ed, const char* source, int32_t line) {
    char path[1200];
    if (!source || !qv_meta_resolve_file(source, path, sizeof path)) {
        ed_status(ed, false, "Nao encontrei o arquivo-fonte: %.200s", source ? source : "");
        return;
    }
    // A file already open is shown in its existing tab, with its edits kept, rather than read
    // again. A line below 1 leaves that tab's scroll position as it was.
    for (int32_t i = 0; i < ed->tab_count; ++i) {
        ed_tab* tab = &ed->tabs[i];
        if (tab->cls != ED_TAB_CODE || std::strcmp(tab->code.path, path) != 0) continue;
        tab_select(ed, i);
        if (line >= 1) {
            tab->code.target_line = line;
            code_scroll_to(ed, &tab->code, line);
        }
        return;
    }
    if (ed->tab_count >= ED_MAX_TABS) {
        ed_status(ed, false, "Limite de %d abas atingido", ED_MAX_TABS);
        return;
    }
    if (!tab_new_kind(ed, "", false, ED_TAB_CODE)) return;
    ed_tab* tab = cur_tab(ed);
    set_source(tab, path);
    const char* why = "";
    if (!code_read_file(&tab->code, path, &why))
        ed_status(ed, false, "Nao consegui abrir %s (%s)", ed_cut_mid<120>(path).text, why);
    // code_read_file leaves these fields alone, so they are set here. When the read failed the tab
    // stays open under the file's name, and the status line gives the reason.
    tab->code.caret = tab->code.anchor = tab->code.first_line = 0;
    tab->code.changed = 1;
    tab->code.unsaved = 0;
    tab->code.target_line = line >= 1 ? line : -1;
    if (line >= 1) code_scroll_to(ed, &tab->code, line);
}

void open_block_source(ed_state* ed, const qv_meta* meta) {
    if (!meta || !meta->source || !meta->source[0]) return;
    char path[1200];
    if (!qv_meta_row_file(meta, path, sizeof path)) {
        ed_status(ed, false, "Nao encontrei o arquivo-fonte: %.200s", meta->source);
        return;
    }
    // open_code_at takes a line below 1 as no line at all; the floor of 1 makes a block's source
    // open with a highlighted line even when its own line number is missing.
    open_code_at(ed, path, std::max(1, qv_meta_line(meta)));
}

void code_open_path(ed_state* ed, const char* path) {
    ed_tab* tab = code_tab(ed);
    if (!tab) return;
    const char* why = "";
    // the file is checked before the tab takes its name, so a refused one changes nothing
    ed_code_doc probe{};
    if (!code_read_file(&probe, path, &why)) {
        ed_status(ed, false, "Nao consegui abrir %s (%s)", ed_cut_mid<120>(path).text, why);
        return;
    }
    set_source(tab, path);
    std::free(tab->code.text);
    // The buffer passes from the probe to the tab, so the probe must not be freed after this
    // point. The old text was released just before.
    tab->code.text = probe.text;
    tab->code.length = probe.length;
    tab->code.capacity = probe.capacity;
    tab->code.caret = tab->code.anchor = tab->code.first_line = 0;
    tab->code.target_line = -1;
    tab->code.changed = 1;
    tab->code.unsaved = 0;
}

bool code_save_path(ed_state* ed, const char* path) {
    ed_tab* tab = code_tab(ed);
    if (!tab) return false;
    const ed_code_doc& doc = tab->code;
    auto st = quovix::util::write_file_atomic(path, doc.text ? doc.text : "", (size_t)doc.length,
                                              ".codigo-");
    if (st != quovix::util::write_status::ok) {
        file_failure(ed, "Falha ao salvar: %s (%s)", ed_cut_mid<120>(path).text,
                     quovix::util::write_failure_reason(errno));
        return false;
    }
    // The tab now shows that file: it takes its name, and the next Ctrl+S proposes it. A
    // language the user chose stays when the file's name names none.
    char language[sizeof tab->code.language];
    // Copied aside because set_source overwrites the language with the one found from the new
    // path.
    quovix::util::utf8_copy(language, sizeof language, tab->code.language);
    set_source(tab, path);
    // "texto" counts as no language here, as an empty result does, so either one gives way to the
    // language the tab had.
    if (language[0] && (!tab->code.language[0] || std::strcmp(tab->code.language, "texto") == 0))
        quovix::util::utf8_copy(tab->code.language, sizeof tab->code.language, language);
    tab->code.unsaved = 0;
    ed_status(ed, true, "Salvo: %s", ed_cut<200>(path).text);
    return true;
}

// ------------------------------------------------------------------------ input

bool code_tab_click(ed_state* ed, float px, float py) {
    ed->slot_editing = 0;
    ed_tab* tab = code_tab(ed);
    if (!tab) return true;
    ed_code_doc* doc = &tab->code;
    ed_view_rect r = area(ed);
    // Presses above the text belong to the tool strip and do not move the caret or touch the
    // selection.
    if (py < r.y + k_bar + k_tool) {
        if (!ed_widgets_bound()) return true;
        // The same formula places the language chip in render_code_tab; the two must change
        // together or presses will miss the chip.
        float cx = r.x + r.w - qv_ed_w.text_width(doc->language, 11) - 26;
        if (px >= cx) {
            int n = qv_syntax_language_count ? qv_syntax_language_count() : 0;
            if (n <= 0) return true;
            int next = 0;
            // Finds the current language and takes the one after it, wrapping from the last to the
            // first. A language not in the list leaves `next` at 0.
            for (int i = 0; i < n; ++i)
                if (std::strcmp(qv_syntax_language_name(i), doc->language) == 0) next = (i + 1) % n;
            quovix::util::utf8_copy(doc->language, sizeof doc->language,
                                    qv_syntax_language_name(next));
            doc->changed = 1;
        } else if (px >= cx - 62) {
            ask_save(ed, tab);
        }
        return true;
    }
    int32_t p = code_pos_at(ed, doc, px, py);
    float dx = px - ed->code_click_x, dy = py - ed->code_click_y;
    uint32_t now = ed->click_ms;
    doc->target_line = -1;
    // A second press within 400 ms and less than 6 pixels away, horizontal and vertical distance
    // added, selects the word under it.
    if (ed->code_click_ms && now - ed->code_click_ms <= 400 && std::fabs(dx) + std::fabs(dy) < 6) {
        doc->caret = p;
        code_select_word(doc, p);
        // Forgetting the press makes a third quick one start a new count instead of selecting the
        // word again.
        ed->code_click_ms = 0;
        doc->drag_select = 0;
        return true;
    }
    // Zero means there is no earlier press to compare with, so a press at time 0 is stored as 1.
    ed->code_click_ms = now ? now : 1;
    ed->code_click_x = px;
    ed->code_click_y = py;
    doc->caret = p;
    // With shift held the anchor stays where it was, so the press extends the selection up to the
    // new caret.
    if (!ed->shift_held) doc->anchor = p;
    // A touch press places the caret but starts no drag selection, so code_motion answers false
    // for it.
    doc->drag_select = ed->touch_press ? 0 : 1;
    return true;
}

bool code_motion(ed_state* ed, float px, float py) {
    ed_tab* tab = code_tab(ed);
    if (!tab || !tab->code.drag_select) return false;
    // Only the caret follows the pointer. The anchor keeps the place set by the press, and the
    // text between the two is the selection.
    tab->code.caret = code_pos_at(ed, &tab->code, px, py);
    return true;
}

bool code_release(ed_state* ed, float, float) {
    ed_tab* tab = code_tab(ed);
    if (!tab) return false;
    tab->code.drag_select = 0;
    return true;
}

bool code_tab_scroll(ed_state* ed, float, float, float, float dy) {
    ed_tab* tab = code_tab(ed);
    if (!tab) return true;
    // One unit of dy moves three lines, a positive one towards the start. Only the lower limit is
    // applied here; render_code_tab brings first_line back when it has passed the last line.
    tab->code.first_line -= 3 * (int32_t)dy;
    if (tab->code.first_line < 0) tab->code.first_line = 0;
    return true;
}

bool code_text(ed_state* ed, const char* text) {
    ed_tab* tab = code_tab(ed);
    if (!tab || !text) return false;
    ed->te.bar_shown = 0;
    replace_sel(&tab->code, text, (int32_t)std::strlen(text));
    return true;
}

bool code_key(ed_state* ed, int32_t key, bool ctrl) {
    ed_tab* tab = code_tab(ed);
    if (!tab) return false;
    ed_code_doc* doc = &tab->code;
    // The cases below index the text with the caret, so it is brought into range before anything
    // else.
    if (doc->caret < 0 || doc->caret > doc->length) doc->caret = doc->length;
    if (key == QV_KEY_ESCAPE) {
        doc->target_line = -1;
        doc->anchor = doc->caret;
        if (ed->bubble_json) qv_json_release(ed->bubble_json);
        if (ed->bubble_image) qv_image_release(ed->bubble_image);
        // Cleared after the release so that a second Escape does not release the same objects
        // again.
        ed->bubble_json = nullptr;
        ed->bubble_image = nullptr;
        ed->bubble_block = -1;
        return true;
    }
    if (ctrl) {
        switch (key) {
        case QV_KEY_A:
            doc->anchor = 0;
            doc->caret = doc->length;
            return true;
        // An offset from QV_KEY_A names a letter by its place in the alphabet: 2 is C, 14 is O, 18
        // is S, 21 is V and 23 is X.
        case QV_KEY_A + 2: code_copy(doc, false); return true;
        case QV_KEY_A + 23: code_copy(doc, true); return true;
        case QV_KEY_A + 21: code_paste(doc); return true;
        case QV_KEY_A + 14:
            // The file opened replaces the tab's text: the dialog asks first when unsaved.
            start_path(ed, 11, "arquivo.c");
            return true;
        case QV_KEY_A + 18: ask_save(ed, tab); return true;
        default: return false;
        }
    }
    ed->te.bar_shown = 0;
    fix_anchor(doc);
    bool sel = doc->anchor != doc->caret;
    // Without a selection lo and hi both equal the caret. Left and Right use them to jump to an
    // end of the selection instead of moving by one character.
    int32_t lo = sel && doc->anchor < doc->caret ? doc->anchor : doc->caret;
    int32_t hi = sel && doc->anchor > doc->caret ? doc->anchor : doc->caret;
    int32_t caret = doc->caret;
    switch (key) {
    case QV_KEY_ENTER: {
        // Deleted first so that the line start and the indentation are taken from the line as it
        // stands after the removal.
        code_del_sel(doc);
        int32_t start = line_start(doc, doc->caret);
        // Holds the line break and the new indentation. The loop stops at 256 bytes, break
        // included, and writes one space for each leading space or tab.
        char indent[258];
        int32_t n = 0;
        if (crlf_at(doc, doc->caret)) indent[n++] = '\r';
        indent[n++] = '\n';
        for (int32_t i = start;
             i < doc->length && n < 256 && (doc->text[i] == ' ' || doc->text[i] == '\t'); ++i)
            indent[n++] = ' ';
        code_insert(doc, indent, n);
        return true;
    }
    case QV_KEY_BACKSPACE:
        if (!code_del_sel(doc) && doc->caret > 0)
            code_erase(doc, prev_char(doc, doc->caret), doc->caret);
        return true;
    case QV_KEY_DELETE:
        if (!code_del_sel(doc) && doc->caret < doc->length)
            code_erase(doc, doc->caret, next_char(doc, doc->caret));
        return true;
    case QV_KEY_TAB: replace_sel(doc, "    ", 4); return true;
    case QV_KEY_LEFT: caret = sel && !ed->shift_held ? lo : prev_char(doc, caret); break;
    case QV_KEY_RIGHT: caret = sel && !ed->shift_held ? hi : next_char(doc, caret); break;
    case QV_KEY_UP:
    case QV_KEY_DOWN: {
        // The column is counted in bytes from the line start, not in pixels or characters.
        int32_t start = line_start(doc, caret), column = caret - start;
        int32_t other;
        if (key == QV_KEY_UP) {
            // On the first line the caret stays where it is, but the code after the switch still
            // runs, so without shift the selection collapses. Down on the last line does the same.
            if (start == 0) break;
            other = line_start(doc, start - 1);
        } else {
            int32_t end = start;
            while (end < doc->length && doc->text[end] != '\n') ++end;
            if (end >= doc->length) break;
            other = end + 1;
        }
        // The length leaves out a carriage return before the line feed, so the caret cannot land
        // after it on a shorter line.
        int32_t len = line_text_end(doc, other) - other;
        caret = other + (column < len ? column : len);
        // the byte column may fall inside a character of the other line
        while (caret > other && is_cont((unsigned char)doc->text[caret])) --caret;
        break;
    }
    case QV_KEY_HOME: caret = line_start(doc, caret); break;
    case QV_KEY_END: caret = line_text_end(doc, line_start(doc, caret)); break;
    default: return false;
    }
    // The movement keys meet here: the caret moves, the anchor follows unless shift is held, and
    // the highlight of the target line goes away. The editing keys return earlier.
    doc->caret = caret;
    if (!ed->shift_held) doc->anchor = caret;
    doc->target_line = -1;
    return true;
}

// ------------------------------------------------------------------------ drawing

bool code_tab_icon(qv_renderable* list, float x, float y) {
    if (!ed_widgets_bound()) return false;
    qv_ed_w.icon(list, 0xE86F, false, x + 21, y, 20, COL_TEXT_DIM);
    return true;
}

void render_code_tab(ed_state* ed, qv_renderable* list) {
    ed_tab* tab = code_tab(ed);
    if (!tab || !ed_widgets_bound()) return;
    ed_code_doc* doc = &tab->code;
    ed_view_rect r = area(ed);
    float x = r.x, y = r.y, w = r.w, h = r.h;
    qv_ed_w.fill_rect(list, x, y + k_bar, w, h - k_bar, COL_CODE_BG);
    qv_ed_w.fill_rect(list, x, y + k_bar, w, k_tool, COL_CODE_BAR);
    qv_ed_w.fill_rect(list, x, y + k_bar + k_tool, w, 1, COL_TIP_BORDER);
    qv_ed_w.icon(list, 0xE873, false, x + 19, y + 55, 18, COL_TEXT_DIM);
    const char* title = doc->path[0] ? doc->path : tab->name[0] ? tab->name : "sem titulo";
    qv_ed_w.text_c(list, title, x + 34, y + 55, COL_CODE_TEXT, 12);
    float cx = x + w - qv_ed_w.text_width(doc->language, 11) - 26;
    float chip_w = qv_ed_w.text_width(doc->language, 11) + 16;
    qv_ed_w.fill_rrect(list, cx, y + 44, chip_w, 22, 8, COL_TIP_BORDER);
    if (qv_ed_w.in_rect(ed->pointer_x, ed->pointer_y, cx, y + 44, chip_w, 30))
        qv_ed_w.fill_rrect(list, cx, y + 44, chip_w, 22, 8, k_hover);
    qv_ed_w.ripple(list, cx, y + 44, chip_w, 22, 8, k_white);
    qv_ed_w.text_f(list, doc->language, QV_FONT_MEDIUM, cx + 8, y + 55, COL_TIP_LINK, 11);
    if (qv_ed_w.in_rect(ed->pointer_x, ed->pointer_y, cx - 68, y + 44, 58, 30))
        qv_ed_w.fill_rrect(list, cx - 68, y + 44, 58, 22, 11, k_hover);
    qv_ed_w.ripple(list, cx - 68, y + 44, 58, 22, 11, k_white);
    qv_ed_w.icon(list, 0xE161, false, cx - 58, y + 55, 14, COL_CODE_TEXT);
    qv_ed_w.text_f(list, "Salvar", QV_FONT_MEDIUM, cx - 48, y + 55, COL_CODE_TEXT, 11);
    // Done before the spans are read below, so an edit made since the last draw already shows in
    // this one.
    if (doc->changed) code_rehighlight(doc);
    int32_t lines = doc->text ? line_count(doc) : 1;
    // An edit or a scroll may have left first_line past the end of the text; the last line is then
    // the first one drawn.
    if (doc->first_line > lines - 1) doc->first_line = lines - 1;
    if (doc->first_line < 0) doc->first_line = 0;
    float top = y + k_bar + k_tool;
    qv_ed_w.fill_rect(list, x, top, k_gutter, h - 70, COL_CODE_GUTTER);
    qv_ed_w.fill_rect(list, x + 45, top, 1, h - 70, COL_TIP_BORDER);
    clip_set(ed, list, x, top, w, h - 70);
    int32_t visible = (int32_t)((h - 70) / k_line);
    if (visible < 1) visible = 1;
    fix_anchor(doc);
    int32_t lo = doc->anchor < doc->caret ? doc->anchor : doc->caret;
    int32_t hi = doc->anchor < doc->caret ? doc->caret : doc->anchor;
    int32_t start = doc->text ? line_offset(doc, doc->first_line) : 0;
    // Spans are stored in line order, so one index moves forward through them during the whole
    // loop; here it skips those above the view.
    int32_t span = 0;
    while (span < doc->span_count && doc->spans[span].line < doc->first_line) ++span;
    for (int32_t line = doc->first_line; line < lines && line < doc->first_line + visible; ++line) {
        float ty = top + k_line * (float)(line - doc->first_line);
        int32_t len = doc->text ? code_line_len(doc->text, doc->length, line) : 0;
        int32_t end = start + len;
        bool caret_line = doc->caret >= start && doc->caret <= end;
        if (caret_line) qv_ed_w.fill_rect(list, x, ty, w, k_line, COL_CODE_CURLINE);
        // target_line counts from 1 and is -1 when no line is highlighted, which no value of line
        // + 1 can match.
        if (doc->target_line == line + 1) qv_ed_w.fill_rect(list, x, ty, w, k_line, COL_CODE_FOCUS);
        int32_t text_end = doc->text ? line_text_end(doc, start) : start;
        if (lo < hi && lo <= end && hi >= start) {
            int32_t a = lo > start ? lo : start, b = hi < text_end ? hi : text_end;
            float sx = x + k_text_x + span_w(doc, start, a);
            // The extra 6 pixels show that the line break is selected too. For "ab\r\n" with 0 to
            // 4 selected, a is 0 and b is 2, and the strip reaches 6 past the "b"; an empty line
            // inside a selection shows just that strip.
            float sw = span_w(doc, a, b) + (hi > text_end ? 6 : 0);
            qv_ed_w.fill_rect(list, sx, ty + 1, sw, 16, COL_CODE_SEL);
        }
        char number[16];
        std::snprintf(number, sizeof number, "%d", line + 1);
        qv_ed_w.text_c(list, number, x + 38 - qv_ed_w.text_width(number, 11), ty + 9, COL_TEXT_DIM,
                       11);
        float sx = x + k_text_x;
        for (; span < doc->span_count && doc->spans[span].line == line; ++span) {
            const ed_code_span& s = doc->spans[span];
            if (sx < x + w) sx = draw_span(list, s.text, sx, ty + 9, x + w, parse_colour(s.color));
        }
        while (span < doc->span_count && doc->spans[span].line <= line) ++span;
        // The caret is drawn when nothing is selected and no block is being dragged.
        if (caret_line && lo == hi && ed->drag_block < 0)
            qv_ed_w.fill_rect(list, x + k_text_x + span_w(doc, start, doc->caret), ty + 2, 1.6f, 14,
                              k_white);
        // `end` is at the line feed, since code_line_len counts a carriage return, so one more
        // byte is the start of the next line.
        start = end + 1;
    }
    clip_clear(ed, list);
}
