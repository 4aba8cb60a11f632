// The project file formats: the table of formats and the text writers of JSON (saved and
// read back), XML and CSV (exported only).
#include <cstdio>
#include <strings.h>

#include "bp_text.h"
#include "qv_blueprint.h"

namespace {

// Digits are produced lowest first, so they are filled in backwards from the end of the buffer and
// sent out as one piece. The 24 bytes are enough: the longest value, the lowest 64-bit integer,
// takes 19 digits and a sign.
void put_int(text_out& out, long long v) {
    char buf[24];
    char* p = buf + sizeof buf;
    // The magnitude is taken in unsigned arithmetic because negating the lowest long long would
    // overflow; 0 - v wraps to the right magnitude there as well.
    unsigned long long u =
        v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    // The body runs once even for zero, which gives "0" instead of an empty text.
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) *--p = '-';
    out.put(p, static_cast<size_t>(buf + sizeof buf - p));
}

// ------------------------------------------------------------------- JSON

// Texts get the five short escapes, \u00XX for the other control bytes (raw ones would
// make the file unreadable to strict readers) and U+FFFD for bytes that are not UTF-8.
void put_json_string(text_out& out, const char* s, size_t n) {
    out.put('"');
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        // Plain ASCII goes out in whole runs, so ordinary text costs one append instead of one per
        // character. The run stops at each byte that needs a decision below.
        size_t run = i;
        while (run < n && u[run] >= 0x20 && u[run] < 0x80 && u[run] != '"' && u[run] != '\\') ++run;
        if (run > i) {
            out.put(s + i, run - i);
            i = run;
            if (i >= n) break;
        }
        unsigned c = u[i];
        if (c >= 0x80) {
            // A valid sequence is copied unchanged. Where no valid one starts, a single byte is
            // replaced and skipped, so decoding resumes at the very next byte and a good character
            // after a bad byte survives.
            size_t len = quovix::util::utf8_valid_length(u + i, n - i);
            if (len)
                out.put(s + i, len);
            else
                out.put(k_replacement, 3);
            i += len ? len : 1;
            continue;
        }
        switch (c) {
        case '\t': out.put("\\t", 2); break;
        case '\n': out.put("\\n", 2); break;
        case '\r': out.put("\\r", 2); break;
        case '"': out.put("\\\"", 2); break;
        case '\\': out.put("\\\\", 2); break;
        default: {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out.put(esc, 6);
        }
        }
        ++i;
    }
    out.put('"');
}

// The JSON text is written straight from the record, in the layout and key order of the
// tree that qv_blueprint_to_json builds (a project file has millions of values, and a
// node for each would cost more than the writing itself).
struct json_emitter {
    text_out& out;
    bool pretty;
    // Counts the open containers and gives the indentation. It is also the index into first, so
    // open() and close() must be paired.
    int level = 0;
    // Tells, per level, whether the next item needs no comma before it. open() sets the entry for
    // its new level, so the initial values of deeper levels do not matter. The deepest path here
    // is root, tabs, tab, blocks, block, args: level 6. New nesting must keep the level under 16.
    bool first[16] = {true};

    // Call it before each array element; key() calls it for object members. It writes the
    // separator ahead of the item, not after it, so no trailing comma has to be taken back at the
    // end of a container.
    void item() {
        if (!first[level]) out.put(',');
        first[level] = false;
        if (pretty) {
            out.put('\n');
            out.indent(level);
        }
    }
    // The name goes out without escaping, so it must be a plain literal with no quotes,
    // backslashes or control characters. Exactly one value has to follow.
    void key(const char* k) {
        item();
        out.put('"');
        out.put(k);
        out.put(pretty ? "\": " : "\":", pretty ? 3 : 2);
    }
    void open(char c) {
        out.put(c);
        first[++level] = true;
    }
    void close(char c) {
        // The flag is read at the level being closed and the level drops before the indentation,
        // so the bracket lines up with the line that opened it. An empty container stays on one
        // line as [] or {}.
        bool empty = first[level--];
        if (pretty && !empty) {
            out.put('\n');
            out.indent(level);
        }
        out.put(c);
    }
    void num(double x) { bp_put_number(out, x); }
    // Goes through the shortest decimal of the float, so a position of 0.1f is written as 0.1 and
    // not with the extra digits of its widened value.
    void flt(float x) { bp_put_number(out, bp_float_exact(x)); }
    void str(const char* s) { put_json_string(out, s, std::strlen(s)); }
    // Integer fields pass through here too: a double holds each 32-bit integer exactly, and
    // bp_put_number writes whole numbers without a fraction.
    void field(const char* k, double x) {
        key(k);
        num(x);
    }
    void field_f(const char* k, float x) {
        key(k);
        flt(x);
    }
    void field_s(const char* k, const char* s) {
        key(k);
        str(s);
    }
    // A count of zero or less writes an empty array, so callers may pass a count they have only
    // limited from above.
    void ints(const char* k, const int32_t* v, int n) {
        key(k);
        open('[');
        for (int i = 0; i < n; ++i) {
            item();
            num(v[i]);
        }
        close(']');
    }
};

// The row width N is deduced from the array, so the same code steps correctly through text tables
// of different widths, such as a block's in_text and a user block's inputs.
template <size_t N>
void json_texts(json_emitter& J, const char* k, const char (*texts)[N], int n) {
    J.key(k);
    J.open('[');
    for (int i = 0; i < n; ++i) {
        J.item();
        J.str(texts[i]);
    }
    J.close(']');
}

// The index is the slot number, not the position in the written array. Free slots are skipped, so
// with slots 0 and 2 in use the file holds two blocks with "i" 0 and 2. The links in next, parent,
// sub and args are slot numbers and depend on it.
void json_block(json_emitter& J, const qv_bp_block* b, int index) {
    J.item();
    J.open('{');
    J.field("i", index);
    J.field_s("type", b->type);
    J.field_f("x", b->x);
    J.field_f("y", b->y);
    J.field("parent", b->parent);
    J.field("prel", b->prel);
    J.field("next", b->next);
    J.ints("sub", b->sub, 3);
    J.ints("args", b->args, 16);
    json_texts(J, "in_text", b->in_text, 16);
    J.field_s("lit", b->lit);
    J.close('}');
}

// Also writes the entries of "bodies", which have the same structure as tabs; a new key here
// appears in both places.
void json_tab(json_emitter& J, const qv_bp_tab* t) {
    J.item();
    J.open('{');
    J.field_s("name", t->name);
    J.key("composite");
    J.out.put(t->composite ? "true" : "false");
    J.field("comp_id", t->comp_id);
    J.field("color", t->color);
    J.field_f("ws_sx", t->ws_sx);
    J.field_f("ws_sy", t->ws_sy);
    J.key("blocks");
    J.open('[');
    // The lower of count and capacity bounds the walk, so a count larger than the allocation does
    // not read past it. A negative count writes no blocks.
    int n = t->slot_count < t->slot_cap ? t->slot_count : t->slot_cap;
    // Once a growth has failed, further appends do nothing and the result will be null, so the
    // loop stops early.
    for (int s = 0; s < n && !J.out.failed; ++s)
        if (t->blocks[s].used) json_block(J, &t->blocks[s], s);
    J.close(']');
    J.ints("top", t->top, t->top_count < t->top_cap ? t->top_count : t->top_cap);
    int groups = t->group_count < QV_BP_MAX_GROUPS ? t->group_count : QV_BP_MAX_GROUPS;
    // The key is left out when there are no groups, so a tab without them has no empty array in
    // its text.
    if (groups > 0) {
        J.key("groups");
        J.open('[');
        for (int g = 0; g < groups; ++g) {
            const qv_bp_group* gr = &t->groups[g];
            J.item();
            J.open('{');
            J.field_f("x", gr->x);
            J.field_f("y", gr->y);
            J.field_f("w", gr->w);
            J.field_f("h", gr->h);
            J.field("color", gr->color);
            J.field_s("title", gr->title);
            J.close('}');
        }
        J.close(']');
    }
    J.close('}');
}

void json_user_block(json_emitter& J, const qv_bp_user_block* u) {
    // Keeps the counts within the fixed arrays of the record: 8 inputs, 8 outputs and 16 parts. A
    // count of -1 is taken as 0 and one of 20 parts as 16.
    auto clamp = [](int v, int max) { return v < 0 ? 0 : v > max ? max : v; };
    J.item();
    J.open('{');
    J.field_s("name", u->name);
    J.field("color", u->color);
    J.field("tab", u->tab);
    json_texts(J, "inputs", u->inputs, clamp(u->input_count, 8));
    json_texts(J, "outputs", u->outputs, clamp(u->output_count, 8));
    J.key("parts");
    J.open('[');
    for (int k = 0; k < clamp(u->part_count, 16); ++k) {
        J.item();
        J.open('{');
        J.field("kind", u->parts[k].kind);
        J.field_s("name", u->parts[k].name);
        J.close('}');
    }
    J.close(']');
    J.close('}');
}

// A real that is not finite is written null; a real variable keeps which one it was in
// its otherwise unused text (the same rule as qv_blueprint_to_json).
void json_var(json_emitter& J, const qv_bp_var* v) {
    const char* text = qv_blueprint_var_text(v);
    // The word is filled in only when the variable's own text is empty, so text already there is
    // kept. Negative infinity with no text becomes "num": null with "text": "-inf", from which a
    // reader can tell it apart from NaN.
    if (v->kind == QV_BP_VAR_REAL && !std::isfinite(v->num) && !v->text[0])
        text = std::isnan(v->num) ? "nan" : v->num > 0 ? "inf" : "-inf";
    J.item();
    J.open('{');
    J.field_s("name", v->name);
    J.field("kind", v->kind);
    J.field("num", v->num);
    J.field_s("text", text);
    J.close('}');
}

// A list's items on one line, whatever `pretty` says; containers deeper than
// QV_BP_MAX_LIST_DEPTH are written as null (the editor refuses to save such lists).
void put_node(text_out& out, const qv_json_node* n, int depth) {
    switch (qv_json_kind(n)) {
    case QV_JSON_BOOL: out.put(n->boolean ? "true" : "false"); return;
    case QV_JSON_NUMBER: bp_put_number(out, n->u.number); return;
    // The stored length is used instead of strlen, so a string with a NUL inside it is written
    // whole.
    case QV_JSON_STRING: put_json_string(out, n->u.string.text, n->u.string.length); return;
    case QV_JSON_ARRAY:
    case QV_JSON_OBJECT: break;
    default: out.put("null"); return;
    }
    // The outermost container has depth 0, so depths 0 to QV_BP_MAX_LIST_DEPTH - 1 are written.
    // Scalars have already returned above and are not subject to the limit. This also bounds the
    // recursion.
    if (depth >= QV_BP_MAX_LIST_DEPTH) {
        out.put("null");
        return;
    }
    bool array = n->kind == QV_JSON_ARRAY;
    uint32_t count = array ? n->u.array.length : n->u.object.count;
    out.put(array ? '[' : '{');
    for (uint32_t i = 0; i < count && !out.failed; ++i) {
        if (i) out.put(',');
        if (array) {
            put_node(out, n->u.array.items[i], depth + 1);
        } else {
            const char* k = n->u.object.keys[i];
            put_json_string(out, k, std::strlen(k));
            out.put(':');
            put_node(out, n->u.object.values[i], depth + 1);
        }
    }
    out.put(array ? ']' : '}');
}

void json_list(json_emitter& J, const qv_bp_list* l) {
    J.item();
    J.open('{');
    J.field_s("name", l->name);
    J.key("items");
    // Writes to the buffer directly, past the emitter. That is sound because put_node closes what
    // it opens itself, so the level and comma state of J stay right for the close() that follows.
    put_node(J.out, l->items, 0);
    J.close('}');
}

// Returns heap text that the caller releases with std::free, or null when memory ran out at any
// point. The tabs, user blocks and variables are always present as arrays, even when empty.
char* write_json(const qv_bp_project* p, int pretty) {
    text_out out;
    // Counting the used blocks first gives a size estimate, so the buffer seldom has to double and
    // copy itself while a large project is written.
    size_t used = 0;
    for (int i = 0; i < p->tab_count && i < QV_BP_MAX_TABS; ++i)
        for (int s = 0; s < p->tabs[i].slot_count && s < p->tabs[i].slot_cap; ++s)
            used += p->tabs[i].blocks[s].used;
    // The per-block figures are estimates, not limits; the buffer still grows if they fall short.
    // With 1000 used blocks and pretty output it asks for 1000 * 1024 + 65536 = 1089536 bytes.
    out.reserve(used * (pretty ? 1024 : 400) + 65536);
    json_emitter J{out, pretty != 0};
    J.open('{');
    J.field_s("format", "quovix-project");
    J.field("version", 2);
    J.field("cur_tab", p->cur_tab);
    J.key("tabs");
    J.open('[');
    for (int i = 0; i < p->tab_count && i < QV_BP_MAX_TABS; ++i) json_tab(J, &p->tabs[i]);
    J.close(']');
    J.key("user_blocks");
    J.open('[');
    // The accessor takes a non-const project, hence the cast; the block it returns is only read
    // here.
    auto* q = const_cast<qv_bp_project*>(p);
    for (int i = 0; i < qv_blueprint_user_block_count(p); ++i)
        json_user_block(J, qv_blueprint_user_block(q, i));
    J.close(']');
    J.key("variables");
    J.open('[');
    for (int i = 0; i < p->var_count && i < QV_BP_MAX_VARS; ++i) json_var(J, &p->variables[i]);
    J.close(']');
    // Written only when present, so projects without them keep their old text.
    if (p->list_count > 0 && p->lists) {
        J.key("lists");
        J.open('[');
        for (int i = 0; i < p->list_count && !out.failed; ++i) json_list(J, &p->lists[i]);
        J.close(']');
    }
    // Like the lists, written only when there are some, so the key is absent from projects that
    // store no definitions.
    if (p->body_count > 0 && p->bodies) {
        J.key("bodies");
        J.open('[');
        for (int i = 0; i < p->body_count && !out.failed; ++i) json_tab(J, &p->bodies[i]);
        J.close(']');
    }
    J.close('}');
    out.put('\n');
    return out.release();
}

// Adapts the parser to the reader column of s_formats, which passes no format id.
qv_bp_project* read_json(const char* text, char* error, size_t size) {
    return qv_blueprint_parse(text, QV_BP_JSON, error, size);
}

// -------------------------------------------------------------------- XML

// XML 1.0 can hold neither most control characters nor bytes that are not UTF-8, not even
// as references: those become U+FFFD. In attributes, tab and line breaks are written as
// references so a reader's attribute normalisation does not turn them into spaces.
void put_xml_text(text_out& out, const char* s, bool attribute) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    size_t n = std::strlen(s);
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && u[run] >= 0x20 && u[run] < 0x80 && u[run] != '"' && u[run] != '&' &&
               u[run] != '<' && u[run] != '>')
            ++run;
        if (run > i) {
            out.put(s + i, run - i);
            i = run;
            if (i >= n) break;
        }
        unsigned c = u[i];
        if (c >= 0x80) {
            size_t len = quovix::util::utf8_valid_length(u + i, n - i);
            // U+FFFE and U+FFFF are not XML characters either
            bool nonchar = len == 3 && c == 0xEF && u[i + 1] == 0xBF && u[i + 2] >= 0xBE;
            if (len && !nonchar)
                out.put(s + i, len);
            else
                out.put(k_replacement, 3);
            // The skip follows the decoded length even when the character was replaced: EF BF BE
            // moves on three bytes and leaves one U+FFFD, while a stray byte moves on one.
            i += len ? len : 1;
            continue;
        }
        switch (c) {
        case '"': out.put("&quot;"); break;
        case '&': out.put("&amp;"); break;
        case '<': out.put("&lt;"); break;
        case '>': out.put("&gt;"); break;
        case '\t': attribute ? out.put("&#9;") : out.put('\t'); break;
        case '\n': attribute ? out.put("&#10;") : out.put('\n'); break;
        // Written as a reference in element content too, because an XML parser turns a raw
        // carriage return into a line feed everywhere.
        case '\r': out.put("&#13;"); break;
        default: out.put(k_replacement, 3);
        }
        ++i;
    }
}

// Only the value is escaped; the name must already be a valid XML name. The same holds for the
// tags given to int_list and text_list.
void attr(text_out& out, const char* name, const char* value) {
    out.put(' ');
    out.put(name);
    out.put("=\"", 2);
    put_xml_text(out, value, true);
    out.put('"');
}

void attr_int(text_out& out, const char* name, long long v) {
    out.put(' ');
    out.put(name);
    out.put("=\"", 2);
    put_int(out, v);
    out.put('"');
}

// Non-finite values are spelled NaN, INF or -INF here, unlike in the JSON writer, where they
// become null.
void attr_num(text_out& out, const char* name, double v) {
    out.put(' ');
    out.put(name);
    out.put("=\"", 2);
    bp_put_export_number(out, v);
    out.put('"');
}

// The whole list stays on one line, because only the start of the element is indented. An empty
// list still writes its opening and closing tags.
void int_list(text_out& out, int level, const char* tag, const int32_t* v, int n) {
    out.indent(level);
    out.put('<');
    out.put(tag);
    out.put('>');
    for (int i = 0; i < n; ++i) {
        out.put("<i>", 3);
        put_int(out, v[i]);
        out.put("</i>", 4);
    }
    out.put("</", 2);
    out.put(tag);
    out.put(">\n", 2);
}

template <size_t N>
void text_list(text_out& out, int level, const char* tag, const char (*texts)[N], int n) {
    out.indent(level);
    out.put('<');
    out.put(tag);
    out.put('>');
    for (int i = 0; i < n; ++i) {
        out.put("<s>", 3);
        put_xml_text(out, texts[i], false);
        out.put("</s>", 4);
    }
    out.put("</", 2);
    out.put(tag);
    out.put(">\n", 2);
}

// The indentation is counted by hand: 4 is the depth below quovix, tabs, tab and blocks. Moving
// the element means changing the levels here and in its children. As in JSON, "i" is the slot
// number that the links refer to.
void xml_block(text_out& out, const qv_bp_block* b, int index) {
    out.indent(4);
    out.put("<block");
    attr_int(out, "i", index);
    attr(out, "type", b->type);
    attr_num(out, "x", bp_float_exact(b->x));
    attr_num(out, "y", bp_float_exact(b->y));
    attr_int(out, "parent", b->parent);
    attr_int(out, "prel", b->prel);
    attr_int(out, "next", b->next);
    out.put(">\n", 2);
    int_list(out, 5, "sub", b->sub, 3);
    int_list(out, 5, "args", b->args, 16);
    text_list(out, 5, "in_text", b->in_text, 16);
    out.indent(5);
    // The literal is element content, not an attribute, so its tabs and line feeds stay raw and
    // readable.
    out.put("<lit>");
    put_xml_text(out, b->lit, false);
    out.put("</lit>\n");
    out.indent(4);
    out.put("</block>\n");
}

// Used for both tabs and bodies, which sit at the same depth, so the fixed indentation suits
// either parent.
void xml_tab(text_out& out, const qv_bp_tab* t) {
    out.indent(2);
    out.put("<tab");
    attr(out, "name", t->name);
    attr(out, "composite", t->composite ? "true" : "false");
    attr_int(out, "comp_id", t->comp_id);
    attr_int(out, "color", t->color);
    attr_num(out, "ws_sx", bp_float_exact(t->ws_sx));
    attr_num(out, "ws_sy", bp_float_exact(t->ws_sy));
    out.put(">\n", 2);
    int_list(out, 3, "top", t->top, t->top_count > 0 ? t->top_count : 0);
    out.indent(3);
    out.put("<blocks>\n");
    int n = t->slot_count < t->slot_cap ? t->slot_count : t->slot_cap;
    for (int s = 0; s < n && !out.failed; ++s)
        if (t->blocks[s].used) xml_block(out, &t->blocks[s], s);
    out.indent(3);
    out.put("</blocks>\n");
    out.indent(2);
    out.put("</tab>\n");
}

void xml_user_block(text_out& out, const qv_bp_user_block* u) {
    auto clamp = [](int v, int max) { return v < 0 ? 0 : v > max ? max : v; };
    out.indent(2);
    out.put("<user_block");
    attr(out, "name", u->name);
    attr_int(out, "color", u->color);
    attr_int(out, "tab", u->tab);
    out.put(">\n", 2);
    text_list(out, 3, "inputs", u->inputs, clamp(u->input_count, 8));
    text_list(out, 3, "outputs", u->outputs, clamp(u->output_count, 8));
    out.indent(3);
    out.put("<parts>\n");
    for (int k = 0; k < clamp(u->part_count, 16); ++k) {
        out.indent(4);
        out.put("<part");
        attr_int(out, "kind", u->parts[k].kind);
        attr(out, "name", u->parts[k].name);
        out.put("/>\n");
    }
    out.indent(3);
    out.put("</parts>\n");
    out.indent(2);
    out.put("</user_block>\n");
}

// The unnamed parameter is the pretty flag. It is there to match the writer column of s_formats;
// this layout is always indented.
char* write_xml(const qv_bp_project* p, int) {
    text_out out;
    out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out.put("<quovix format=\"quovix-project\" version=\"2\">\n");
    out.put("  <tabs>\n");
    for (int i = 0; i < p->tab_count && i < QV_BP_MAX_TABS; ++i) xml_tab(out, &p->tabs[i]);
    out.put("  </tabs>\n");
    out.put("  <user_blocks>\n");
    auto* q = const_cast<qv_bp_project*>(p);
    for (int i = 0; i < qv_blueprint_user_block_count(p); ++i)
        xml_user_block(out, qv_blueprint_user_block(q, i));
    out.put("  </user_blocks>\n");
    out.put("  <variables>\n");
    for (int i = 0; i < p->var_count && i < QV_BP_MAX_VARS; ++i) {
        const qv_bp_var* v = &p->variables[i];
        out.indent(2);
        out.put("<var");
        attr(out, "name", v->name);
        attr_int(out, "kind", v->kind);
        attr_num(out, "num", v->num);
        attr(out, "text", qv_blueprint_var_text(v));
        out.put("/>\n");
    }
    out.put("  </variables>\n");
    if (p->list_count > 0 && p->lists) {
        out.put("  <lists>\n");
        for (int i = 0; i < p->list_count && !out.failed; ++i) {
            // Each list is first written as JSON into a buffer of its own, because the result must
            // then be escaped as an attribute value. The list ["a"] ends up as
            // items="[&quot;a&quot;]", and an XML reader gets the JSON text back after unescaping.
            text_out items;
            put_node(items, p->lists[i].items, 0);
            char* json = items.release();
            out.indent(2);
            out.put("<list");
            attr(out, "name", p->lists[i].name);
            attr(out, "items", json ? json : "[]");
            out.put("/>\n");
            // release() handed the text over to this loop, and attr() has already copied it into
            // the output, so it is freed on each turn.
            std::free(json);
        }
        out.put("  </lists>\n");
    }
    if (p->body_count > 0 && p->bodies) {
        out.put("  <bodies>\n");
        for (int i = 0; i < p->body_count && !out.failed; ++i) xml_tab(out, &p->bodies[i]);
        out.put("  </bodies>\n");
    }
    out.put("</quovix>\n");
    return out.release();
}

// -------------------------------------------------------------------- CSV

void csv_field(text_out& out, const char* s) {
    // The whole field is searched first, since the opening quote has to come before any of its
    // content. Quotes are used only when a comma, quote or line break is present.
    bool quote = std::strpbrk(s, ",\"\r\n") != nullptr;
    if (quote) out.put('"');
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    size_t n = std::strlen(s);
    for (size_t i = 0; i < n;) {
        if (u[i] >= 0x80) {
            size_t len = quovix::util::utf8_valid_length(u + i, n - i);
            if (len)
                out.put(s + i, len);
            else
                out.put(k_replacement, 3);
            i += len ? len : 1;
            continue;
        }
        // A quote inside the field is doubled, as CSV readers expect: a"b is written as "a""b".
        // Having a quote also means that the field is enclosed.
        if (u[i] == '"') out.put('"');
        out.put(s[i]);
        ++i;
    }
    if (quote) out.put('"');
}

// One row per used block across all tabs, with the first input text as the last column. Links,
// lists and variables are not part of this export. The pretty flag has no effect.
char* write_csv(const qv_bp_project* p, int) {
    text_out out;
    bool header = false;
    for (int i = 0; i < p->tab_count && i < QV_BP_MAX_TABS; ++i) {
        const qv_bp_tab* t = &p->tabs[i];
        int n = t->slot_count < t->slot_cap ? t->slot_count : t->slot_cap;
        for (int s = 0; s < n && !out.failed; ++s) {
            const qv_bp_block* b = &t->blocks[s];
            if (!b->used) continue;
            // The header waits for the first used block, so a project without any produces no
            // header line. The column names must keep the order of the fields written below.
            if (!header) {
                out.put("aba,tipo,x,y,texto\n");
                header = true;
            }
            csv_field(out, t->name);
            out.put(',');
            csv_field(out, b->type);
            out.put(',');
            bp_put_export_number(out, bp_float_exact(b->x));
            out.put(',');
            bp_put_export_number(out, bp_float_exact(b->y));
            out.put(',');
            csv_field(out, b->in_text[0]);
            out.put('\n');
        }
    }
    return out.release();
}

// The lookups search by id or extension, so the order of rows is free. A null reader marks a
// format that can be exported but not read back. A new format needs its row here and also a place
// in the id check in qv_blueprint_serialize, or it would be written as JSON.
const bp_format s_formats[] = {
    {QV_BP_JSON, "json", ".json", write_json, read_json},
    {QV_BP_XML, "xml", ".xml", write_xml, nullptr},
    {QV_BP_CSV, "csv", ".csv", write_csv, nullptr},
};

}  // namespace

extern "C" {

// The returned entry is static and must not be freed. An unknown id gives null.
QV_EXPORT const bp_format* qv_blueprint_format(int id) {
    for (const bp_format& f : s_formats)
        if (f.id == id) return &f;
    return nullptr;
}

// Falls back to "json" for unknown ids, in step with qv_blueprint_serialize, which writes JSON for
// them.
QV_EXPORT const char* qv_blueprint_format_name(int id) {
    const bp_format* f = qv_blueprint_format(id);
    return f ? f->name : "json";
}

// Only the text from the last dot on is compared, ignoring case: "a.JSON" is JSON, while
// "a.json.bak" matches nothing. A dot in a folder name alone, as in "v1.json/plan", gives
// ".json/plan" and null.
QV_EXPORT const bp_format* qv_blueprint_format_for_path(const char* path) {
    if (!path) return nullptr;
    const char* dot = std::strrchr(path, '.');
    if (!dot) return nullptr;
    for (const bp_format& f : s_formats)
        if (strcasecmp(dot, f.extension) == 0) return &f;
    return nullptr;
}

// The caller owns the text and releases it with std::free. A null project gives an empty heap
// text, which can be freed the same way, so qv_blueprint_save_file can treat null as lack of
// memory.
QV_EXPORT char* qv_blueprint_serialize(const qv_bp_project* project, int format, int pretty) {
    if (!project) return static_cast<char*>(std::calloc(1, 1));
    const bp_format* f =
        qv_blueprint_format(format == QV_BP_XML || format == QV_BP_CSV ? format : QV_BP_JSON);
    return f->writer(project, pretty);
}

}  // extern "C"
