// Writing the stacks of a tab as scratchblocks text.
#include "sb_internal.h"

#include "quovix/util/text_buffer.h"
#include "quovix/util/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qv_sb {
namespace {

enum { SLOT_PAREN = TK_PAREN, SLOT_SQUARE = TK_SQUARE, SLOT_ANGLE = TK_ANGLE };

struct writer {
    const qv_bp_tab* tab;
    model_set set;
    char* data = nullptr;
    size_t len = 0, cap = 0;
    bool failed = false;
    uint8_t* seen = nullptr;  // each block is written once, whatever the links say
    // The definition whose body is being written, as its "define" line reads back: a bare
    // name of one of its parameters would read back as that parameter.
    definition def{};
    bool in_def = false;
    // The definition the tab holds (its block's inputs), for the stacks outside a "define".
    definition around{};
};

void put(writer& w, const char* s, size_t n) {
    if (w.failed || n == 0) return;
    if (!quovix::util::grow_text(w.data, w.cap, w.len + n + 1, 256)) {
        w.failed = true;
        return;
    }
    std::memcpy(w.data + w.len, s, n);
    w.len += n;
    w.data[w.len] = 0;
}
void put(writer& w, const char* s) { put(w, s, std::strlen(s)); }

void put_escaped(writer& w, const char* s, bool square, bool edges = false) {
    escape_into([&](const char* p, size_t n) { put(w, p, n); }, s, square, edges);
}

const qv_bp_block* block_at(const writer& w, int index) {
    if (index < 0 || index >= w.tab->slot_count || index >= w.tab->slot_cap) return nullptr;
    const qv_bp_block* b = &w.tab->blocks[index];
    return b->used ? b : nullptr;
}

// A block not yet written, marked as written now.
const qv_bp_block* take(writer& w, int index) {
    const qv_bp_block* b = block_at(w, index);
    if (!b || w.seen[index]) return nullptr;
    w.seen[index] = 1;
    return b;
}

bool is_literal(const qv_bp_block* b) { return !std::strncmp(b->type, "Literal.", 8); }

const char* literal_text(const qv_bp_block* b) {
    return !std::strcmp(b->type, "Literal.Text") && b->lit[0] ? b->lit : b->in_text[0];
}

// The text of input k; a text literal keeps input 0's in its long literal.
const char* input_text(const qv_bp_block* b, int k) {
    if (k >= kMaxInputs) return "";
    return k == 0 && is_literal(b) ? literal_text(b) : b->in_text[k];
}

void put_block(writer& w, int index, int depth, bool in_slot);
const model* model_for(const writer& w, const qv_bp_block* b);

void put_slot(writer& w, const qv_bp_block* b, int k, int kind, bool dropdown, int depth) {
    const char* text = input_text(b, k);
    int arg = k < kMaxInputs ? b->args[k] : -1;
    const qv_bp_block* a = block_at(w, arg);
    if (a && !w.seen[arg]) {
        // A literal the vocabulary has a label for is written as that block, so it comes
        // back as one: as a bare text, "007" would return as the typed number 7.
        if (!is_literal(a) || model_for(w, a)) {
            if (kind == SLOT_ANGLE && !std::strcmp(a->type, "Port.In")) {
                w.seen[arg] = 1;
                put(w, "<");
                put_escaped(w, a->in_text[0], false);
                put(w, " :: custom-arg>");
            } else {
                put_block(w, arg, depth + 1, true);
            }
            return;
        }
        w.seen[arg] = 1;
        text = literal_text(a);
        bool paren = kind == SLOT_PAREN && (!*text || is_number(text));
        put(w, paren ? "(" : "[");
        put_escaped(w, text, !paren);
        put(w, paren ? ")" : "]");
        return;
    }
    if (kind == SLOT_ANGLE) {
        put(w, "<>");
    } else if (dropdown) {
        put(w, kind == SLOT_PAREN ? "(" : "[");
        put_escaped(w, text, false, true);
        put(w, kind == SLOT_PAREN ? " v)" : " v]");
    } else if (kind == SLOT_PAREN && (!*text || is_number(text))) {
        put(w, "(");
        put_escaped(w, text, false);
        put(w, ")");
    } else {
        put(w, "[");
        put_escaped(w, text, true);
        put(w, "]");
    }
}

bool input_used(const writer& w, const qv_bp_block* b, int k) {
    return block_at(w, b->args[k]) || input_text(b, k)[0];
}

// The model a block is written with: the first writable built-in row that fits its inputs,
// else the editor's label.
const model* model_for(const writer& w, const qv_bp_block* b) {
    const model_set& set = w.set;
    for (int i = 0; i < set.count; ++i) {
        const model& m = set.models[i];
        if (!m.builtin || m.import_only || std::strcmp(m.type, b->type)) continue;
        bool ok = true;
        uint32_t mentioned = 0;
        for (int t = 0; t < m.t.count && ok; ++t) {
            int k = m.input[t];
            if (k < 0 || k >= kMaxInputs) continue;
            mentioned |= 1u << k;
            if (m.list[t]) {
                const qv_bp_block* lv = block_at(w, b->args[k]);
                ok = lv && !std::strcmp(lv->type, "List.Var") && !block_at(w, lv->args[0]);
            }
        }
        for (int k = 0; k < kMaxInputs && ok; ++k)
            if (!(mentioned >> k & 1) && k != m.mouth && input_used(w, b, k)) ok = false;
        // A template of one slot is read back only as that slot's own kind of group: a
        // block in it would come back alone.
        if (m.t.count == 1 && m.input[0] >= 0 && m.input[0] < kMaxInputs &&
            block_at(w, b->args[m.input[0]]))
            ok = false;
        if (ok) return &m;
    }
    for (int i = 0; i < set.count; ++i)
        if (!set.models[i].builtin && !set.models[i].import_only &&
            !std::strcmp(set.models[i].type, b->type))
            return &set.models[i];
    return nullptr;
}

void put_category(writer& w, const char* name) {
    put(w, " :: ");
    // The suffix is one word when read back.
    for (const char* s = name; *s; ++s) put(w, *s == ' ' || *s == '\t' ? "-" : s, 1);
}

void put_model(writer& w, const qv_bp_block* b, const model& m, int depth) {
    const qv_scratchblocks_ops* ops = w.set.ops;
    for (int t = 0; t < m.t.count; ++t) {
        const token& tk = m.t.tok[t];
        if (t && !tk.glued) put(w, " ");
        int k = m.input[t];
        if (k < 0 && m.escaped && tk.kind == TK_WORD) {
            // A word of a user block's name or label, as its define line writes it.
            put_escaped(w, m.t.text(t), false, true);
        } else if (k < 0) {
            static const char* open[] = {"", "(", "[", "<"};
            static const char* close[] = {"", ")", "]", ">"};
            put(w, open[tk.kind]);
            put(w, m.t.text(t));
            put(w, tk.kind == TK_SQUARE && tk.dropdown ? " v]" : close[tk.kind]);
        } else if (m.list[t]) {
            const qv_bp_block* lv = k < kMaxInputs ? block_at(w, b->args[k]) : nullptr;
            if (lv) w.seen[b->args[k]] = 1;
            put(w, "[");
            put_escaped(w, lv ? lv->in_text[0] : "", false, true);
            put(w, " v]");
        } else {
            int kind = tk.kind;
            if (kind == TK_WORD) {
                int sk = ops && ops->slot_kind ? ops->slot_kind(b->type, k, ops->user) : 0;
                kind = sk == QV_SB_SLOT_BOOLEAN  ? SLOT_ANGLE
                       : sk == QV_SB_SLOT_NUMBER ? SLOT_PAREN
                                                 : SLOT_SQUARE;
            }
            put_slot(w, b, k, kind, tk.dropdown, depth);
        }
    }
    if (m.builtin) {
        if (m.category[0]) put_category(w, m.category);
        return;
    }
    const char* cat = ops && ops->category ? ops->category(b->type, ops->user) : nullptr;
    put_category(w, cat && *cat ? cat : "extension");
}

// Whether a variable's name written bare reads back as that variable: no number, no label
// of a block or type name, no parameter of the definition around, nothing but words.
bool plain_name(const writer& w, const char* name) {
    if (!*name || is_number(name) || std::strchr(name, '.')) return false;
    writer probe{};
    probe.tab = w.tab;
    put_escaped(probe, name, false, true);
    tokens t;
    bool plain = !probe.failed && probe.data && tokenize(probe.data, probe.len, &t) > 0;
    for (int i = 0; plain && i < t.count; ++i) plain = t.tok[i].kind == TK_WORD;
    if (plain) plain = !match(&w.set, &t, 'r', true);
    const definition* d = w.in_def ? &w.def : w.around.valid ? &w.around : nullptr;
    if (plain) plain = !names_parameter(d, name);
    std::free(probe.data);
    return plain;
}

void put_body(writer& w, const qv_bp_block* b, int depth) {
    const qv_scratchblocks_ops* ops = w.set.ops;
    if (!std::strcmp(b->type, "Variables.Get") && !block_at(w, b->args[0])) {
        // A name that would read back as something else (a number, a block's label) is
        // marked as a variable; a reporter in the name slot takes the generic form below.
        put_escaped(w, b->in_text[0], false, true);
        if (!plain_name(w, b->in_text[0])) put(w, " :: variables");
    } else if (!std::strcmp(b->type, "Port.Define")) {
        size_t start = w.len;
        put(w, "define ");
        const char* label =
            ops && ops->define_label ? ops->define_label(b->in_text[0], ops->user) : nullptr;
        if (label)
            put(w, label);
        else
            put_escaped(w, b->in_text[0], false);
        // The parameters are those the line just written gives when read back.
        w.in_def = false;
        if (!w.failed && w.data) {
            size_t n;
            const char* line = clean_line(w.data + start, w.len - start, &n);
            if (n >= 7) read_definition(&w.def, line + 7, n - 7);
            w.in_def = n >= 7 && w.def.valid;
        }
    } else if (!std::strcmp(b->type, "Port.In")) {
        put_escaped(w, b->in_text[0], false);
        put(w, " :: custom-arg");
    } else if (const model* m = model_for(w, b)) {
        // A literal with a label (a text literal standing alone) is written as that block,
        // so it reads back as one and not as a variable.
        put_model(w, b, *m, depth);
    } else if (is_literal(b)) {
        put_escaped(w, literal_text(b), false);
    } else {
        // Every input up to the last one used, the empty ones as "[]", so each text reads
        // back into its own input.
        int last = -1;
        for (int k = 0; k < kMaxInputs; ++k)
            if (input_used(w, b, k)) last = k;
        put_escaped(w, b->type, false);
        for (int k = 0; k <= last; ++k) {
            put(w, " ");
            put_slot(w, b, k, SLOT_SQUARE, false, depth);
        }
        put(w, " :: extension");
    }
}

// A block in nested form: reporters in parentheses, booleans in angle brackets. In a slot a
// command is bracketed too, so the line around it stays readable.
void put_block(writer& w, int index, int depth, bool in_slot) {
    const qv_bp_block* b = take(w, index);
    if (!b || depth > QV_BP_MAX_NESTING) return;
    int shape = shape_of(&w.set, b->type);
    const char* open = shape == QV_SB_BOOLEAN ? "<" : shape == QV_SB_REPORTER || in_slot ? "(" : "";
    const char* close = *open == '<' ? ">" : *open ? ")" : "";
    put(w, open);
    put_body(w, b, depth);
    put(w, close);
}

void indent(writer& w, int depth) {
    for (int i = 0; i < depth; ++i) put(w, "  ", 2);
}

// The block (b itself or one in its inputs, depth first) whose type has a mouth input, and
// that input; -1 when none.
int find_mouth_input(const writer& w, int index, int* holder, int level) {
    const qv_bp_block* b = block_at(w, index);
    if (!b || level > QV_BP_MAX_NESTING) return -1;
    if (const model* m = mouth_model(&w.set, b->type)) {
        if (m->mouth < kMaxInputs) {
            *holder = index;
            return m->mouth;
        }
    }
    for (int k = 0; k < kMaxInputs; ++k) {
        int got = find_mouth_input(w, b->args[k], holder, level + 1);
        if (got >= 0) return got;
    }
    return -1;
}

void put_chain(writer& w, int index, int depth) {
    if (depth > QV_BP_MAX_NESTING) return;
    while (const qv_bp_block* b = block_at(w, index)) {
        if (w.seen[index]) return;
        indent(w, depth);
        put_block(w, index, depth, false);
        put(w, "\n", 1);
        // A hat line ends the definition around it, as a blank line between stacks does.
        if (std::strcmp(b->type, "Port.Define") && shape_of(&w.set, b->type) == QV_SB_HAT)
            w.in_def = false;
        int holder = -1;
        int mi = find_mouth_input(w, index, &holder, 0);
        if (mi >= 0) {
            put_chain(w, w.tab->blocks[holder].args[mi], depth + 1);
            indent(w, depth);
            put(w, "end\n");
        }
        int shape = shape_of(&w.set, b->type);
        int mouths = shape == QV_SB_TWO_MOUTHS                          ? 2
                     : shape == QV_SB_THREE_MOUTHS                      ? 3
                     : shape == QV_SB_MOUTH || shape == QV_SB_CAP_MOUTH ? 1
                                                                        : 0;
        for (int m = 0; m < mouths; ++m) {
            if (m) {
                indent(w, depth);
                put(w, "else\n");
            }
            put_chain(w, b->sub[m], depth + 1);
        }
        if (mouths) {
            indent(w, depth);
            put(w, "end\n");
        }
        index = b->next;
    }
}

}  // namespace
}  // namespace qv_sb

using namespace qv_sb;

char* qv_scratchblocks_export(const qv_bp_tab* tab, const qv_scratchblocks_ops* ops) {
    if (!tab) return nullptr;
    writer w;
    w.tab = tab;
    int count = tab->slot_count < tab->slot_cap ? tab->slot_count : tab->slot_cap;
    if (count < 0 || (count > 0 && !tab->blocks)) count = 0;
    if (!build_models(&w.set, ops, nullptr, 0)) return nullptr;
    around_definition(ops, &w.around);
    w.seen = static_cast<uint8_t*>(sb_malloc(static_cast<size_t>(count) + 1));
    if (!w.seen) {
        free_models(&w.set);
        return nullptr;
    }
    std::memset(w.seen, 0, static_cast<size_t>(count) + 1);
    std::vector<int> tops;
    for (int i = 0; tab->top && i < tab->top_count; ++i)
        if (block_at(w, tab->top[i])) tops.push_back(tab->top[i]);
    // A y that is not a number sorts last, so the order stays a strict one.
    auto key = [&](int i) {
        float y = tab->blocks[i].y;
        return std::isnan(y) ? HUGE_VALF : y;
    };
    std::stable_sort(tops.begin(), tops.end(), [&](int a, int b) { return key(a) < key(b); });
    if (!quovix::util::grow_text(w.data, w.cap, 1, 256))
        w.failed = true;
    else
        w.data[0] = 0;
    bool first = true;
    for (int top : tops) {
        if (w.seen[top]) continue;
        if (!first) put(w, "\n", 1);
        first = false;
        w.in_def = false;
        put_chain(w, top, 0);
    }
    std::free(w.seen);
    free_models(&w.set);
    if (w.failed) {
        std::free(w.data);
        return nullptr;
    }
    return w.data;
}

int qv_scratchblocks_export_each(const qv_bp_tab* tab, const qv_scratchblocks_ops* ops,
                                 const int* tops, int count,
                                 void (*each)(void* user, int top, const char* text), void* user) {
    if (!tab || !each || count < 0 || (count > 0 && !tops)) return 0;
    writer w;
    w.tab = tab;
    int slots = tab->slot_count < tab->slot_cap ? tab->slot_count : tab->slot_cap;
    if (slots < 0 || (slots > 0 && !tab->blocks)) slots = 0;
    if (!build_models(&w.set, ops, nullptr, 0)) return 0;
    around_definition(ops, &w.around);
    w.seen = static_cast<uint8_t*>(sb_malloc(static_cast<size_t>(slots) + 1));
    if (!w.seen || !quovix::util::grow_text(w.data, w.cap, 1, 256)) {
        std::free(w.seen);
        free_models(&w.set);
        return 0;
    }
    std::memset(w.seen, 0, static_cast<size_t>(slots) + 1);
    for (int i = 0; i < count && !w.failed; ++i) {
        w.len = 0;
        w.data[0] = 0;
        w.in_def = false;
        if (block_at(w, tops[i]) && !w.seen[tops[i]]) put_chain(w, tops[i], 0);
        if (!w.failed) each(user, tops[i], w.data);
    }
    int ok = w.failed ? 0 : 1;
    std::free(w.data);
    std::free(w.seen);
    free_models(&w.set);
    return ok;
}

size_t qv_scratchblocks_escape(const char* text, char* out, size_t size) {
    size_t len = 0, kept = 0;
    auto put = [&](const char* p, size_t n) {
        if (out && kept == len && len + n < size) {
            std::memcpy(out + len, p, n);
            kept += n;
        }
        len += n;
    };
    qv_sb::escape_into(put, text ? text : "", false, true);
    if (out && size) {
        kept = quovix::util::utf8_cut_length(out, kept, kept);
        out[kept] = 0;
    }
    return len;
}
