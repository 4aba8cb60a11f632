// The template models: the built-in English table, the editor's labels and the custom-block
// definitions of an import, and the matching of a tokenized line against them.
#include "sb_internal.h"

#include "quovix/util/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace qv_sb {
namespace {

struct builtin_row {
    const char* type;
    const char* tpl;
    char shape;
    uint8_t import_only;
};

// Integer division ("Math.Div") is written "div" so that it does not come back as the real
// division "Number.Div"; the rows are tried in this order.
const builtin_row s_builtin[] = {
    {"Events.WhenRun", "when flag clicked", 'h', 0},
    {"Events.WhenRun", "when green flag clicked", 'h', 1},
    {"Control.Repeat", "repeat (%1)", 'c', 0},
    {"Control.RepeatUntil", "repeat until <%1>", 'c', 0},
    {"Control.Forever", "forever", 'e', 0},
    {"Control.If", "if <%1> then", 'c', 0},
    {"Control.IfElse", "if <%1> then", 'C', 0},
    {"Variables.Set", "set [%1 v] to (%2)", 's', 0},
    {"Variables.Change", "change [%1 v] by (%2)", 's', 0},
    {"IO.Print", "say [%1]", 's', 0},
    {"Stage.Clear", "erase all", 's', 0},
    {"Stage.PenSize", "set pen size to (%1)", 's', 0},
    {"Input.ResetTimer", "reset timer", 's', 0},
    {"List.Push", "add [%1] to [%2 v]", 's', 0},
    {"List.DeleteAt", "delete (%1) of [%2 v]", 's', 0},
    {"List.Clear", "delete all of [%1 v]", 's', 0},
    {"List.InsertAt", "insert [%1] at (%2) of [%3 v]", 's', 0},
    {"List.SetAt", "replace item (%1) of [%2 v] with [%3]", 's', 0},
    {"Operators.Lt", "(%1) < (%2)", 'b', 0},
    {"Operators.Eq", "(%1) = (%2)", 'b', 0},
    {"Operators.Gt", "(%1) > (%2)", 'b', 0},
    {"Operators.And", "<%1> and <%2>", 'b', 0},
    {"Operators.Or", "<%1> or <%2>", 'b', 0},
    {"Operators.Not", "not <%1>", 'b', 0},
    {"List.Contains", "[%L1 v] contains [%2]?", 'b', 0},
    {"String.Contains", "[%1] contains [%2]?", 'b', 0},
    {"Input.MouseDown", "mouse down?", 'b', 0},
    {"Input.KeyPressed", "key [%1 v] pressed?", 'b', 0},
    {"Operators.Random", "pick random (%1) to (%2)", 'r', 0},
    {"Math.Add", "(%1) + (%2)", 'r', 0},
    {"Math.Sub", "(%1) - (%2)", 'r', 0},
    {"Math.Mul", "(%1) * (%2)", 'r', 0},
    {"Number.Div", "(%1) / (%2)", 'r', 0},
    {"Math.Div", "(%1) div (%2)", 'r', 0},
    {"Math.Mod", "(%1) mod (%2)", 'r', 0},
    {"Number.Round", "round (%1)", 'r', 0},
    {"Math.Abs", "[abs v] of (%1)", 'r', 0},
    {"Number.Floor", "[floor v] of (%1)", 'r', 0},
    {"Number.Ceil", "[ceiling v] of (%1)", 'r', 0},
    {"Number.Sqrt", "[sqrt v] of (%1)", 'r', 0},
    {"Number.Sin", "[sin v] of (%1)", 'r', 0},
    {"Number.Cos", "[cos v] of (%1)", 'r', 0},
    {"Number.Tan", "[tan v] of (%1)", 'r', 0},
    {"Number.Asin", "[asin v] of (%1)", 'r', 0},
    {"Number.Acos", "[acos v] of (%1)", 'r', 0},
    {"Number.Atan", "[atan v] of (%1)", 'r', 0},
    {"Number.Ln", "[ln v] of (%1)", 'r', 0},
    {"Number.Log10", "[log v] of (%1)", 'r', 0},
    {"Number.Exp", "[e ^ v] of (%1)", 'r', 0},
    {"Text.Concat", "join [%1] [%2]", 'r', 0},
    {"List.Length", "length of [%L1 v]", 'r', 0},
    {"Text.Length", "length of [%1]", 'r', 0},
    {"String.Letter", "letter (%2) of [%1]", 'r', 0},
    {"List.Item", "item (%2) of [%L1 v]", 'r', 0},
    {"List.IndexOf", "item # of [%2] in [%L1 v]", 'r', 0},
    {"List.Var", "[%1 v] :: list", 'r', 0},
    {"Input.MouseX", "mouse x", 'r', 0},
    {"Input.MouseY", "mouse y", 'r', 0},
    {"Input.Timer", "timer", 'r', 0},
};
static_assert(sizeof s_builtin / sizeof s_builtin[0] == 59, "59 built-in templates");

// Read-only aliases: the agent's hint suggests "diga [oi]", so that reads as a print.
const builtin_row s_aliases[] = {
    {"IO.Print", "diga %1", 's', 1},
};

constexpr int kBuiltinCount = static_cast<int>(sizeof s_builtin / sizeof s_builtin[0]);
constexpr int kAliasCount = static_cast<int>(sizeof s_aliases / sizeof s_aliases[0]);

// Input index of a "%n" or "%Ln" text, -1 for a literal.
int input_of(const char* s, bool* list) {
    *list = false;
    if (s[0] != '%') return -1;
    ++s;
    if (*s == 'L') {
        *list = true;
        ++s;
    }
    if (*s < '0' || *s > '9') return -1;
    int v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9' || v > 1000) return -1;
        v = v * 10 + (*s - '0');
    }
    return v - 1;
}

// Length of the mark ("%n" or "%Ln") at s, 0 when none starts there.
size_t mark_length(const char* s, size_t n) {
    size_t i = s[0] == '%' ? 1 : n;
    if (i < n && s[i] == 'L') ++i;
    size_t digits = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > digits ? i : 0;
}

// Splits the words that hold a mark beside other text ("%2?", "¿%1") into the mark and that
// text, glued, as the block's row reads them: "começa com %2?" is written "[Quo]?" and read
// back from it.
void split_marks(tokens* t) {
    tokens out;
    out.count = 0;
    out.used = 0;
    auto add = [&](const token& like, const char* text, size_t len, uint8_t glued) {
        if (out.count >= kMaxTokens || out.used + len + 1 > sizeof out.buf) return;
        token nt = like;
        nt.glued = glued;
        nt.off = static_cast<uint16_t>(out.used);
        nt.len = static_cast<uint32_t>(len);
        nt.at = nullptr;
        std::memcpy(out.buf + out.used, text, len);
        out.buf[out.used + len] = 0;
        out.used += len + 1;
        out.tok[out.count++] = nt;
    };
    for (int i = 0; i < t->count; ++i) {
        const token& tk = t->tok[i];
        const char* s = t->text(i);
        size_t n = tk.len, piece = 0;
        uint8_t glued = tk.glued;
        for (size_t j = 0; tk.kind == TK_WORD && j < n;) {
            size_t m = mark_length(s + j, n - j);
            if (m == 0 || (j == 0 && m == n)) {
                ++j;
                continue;
            }
            if (j > piece) add(tk, s + piece, j - piece, glued), glued = 1;
            add(tk, s + j, m, glued);
            glued = 1;
            piece = j += m;
        }
        if (piece < n || n == 0) add(tk, s + piece, n - piece, glued);
    }
    *t = out;
}

// Fills m from a template; false when it gives no token or does not tokenize.
bool make_model(model* m, const char* type, const char* tpl, char shape) {
    std::memset(m, 0, sizeof *m);
    m->type = type;
    m->shape = shape;
    m->mouth = -1;
    char copy[512];
    quovix::util::utf8_copy(copy, sizeof copy, tpl);
    size_t n = cut_category(copy, std::strlen(copy), m->category, sizeof m->category);
    if (tokenize(copy, n, &m->t, true) <= 0) return false;
    split_marks(&m->t);
    for (int i = 0; i < m->t.count; ++i) {
        bool list = false;
        m->input[i] = input_of(m->t.text(i), &list);
        m->list[i] = list && m->input[i] >= 0;
    }
    return true;
}

void remove_token(model* m, int i) {
    for (int k = i; k + 1 < m->t.count; ++k) {
        m->t.tok[k] = m->t.tok[k + 1];
        m->input[k] = m->input[k + 1];
        m->list[k] = m->list[k + 1];
    }
    --m->t.count;
}

// A block's label as the notation reads it: brackets become spaces and commas words.
void convert_label(const char* label, char* conv, size_t size) {
    size_t o = 0;
    for (const char* s = label; *s && o + 4 < size; ++s) {
        if (*s == '(' || *s == ')') {
            conv[o++] = ' ';
        } else if (*s == ',') {
            conv[o++] = ' ';
            conv[o++] = ',';
            conv[o++] = ' ';
        } else {
            conv[o++] = *s;
        }
    }
    o = quovix::util::utf8_cut_length(conv, o, o);
    conv[o] = 0;
}

// An editor label: converted, unless it is a user block's call, escaped as its define line;
// inputs that take a stack leave the tokens, the first of them becoming the mouth.
bool make_label_model(model* m, const qv_scratchblocks_ops* ops, const qv_sb_label& row) {
    if (!row.type || !row.label) return false;
    char conv[512];
    if (row.escaped)
        quovix::util::utf8_copy(conv, sizeof conv, row.label);
    else
        convert_label(row.label, conv, sizeof conv);
    // Variables and literals are reporters unless the editor says otherwise, as everywhere.
    int code = ops->shape ? ops->shape(row.type, ops->user) : -1;
    if (code < 0 &&
        (!std::strcmp(row.type, "Variables.Get") || !std::strncmp(row.type, "Literal.", 8)))
        code = QV_SB_REPORTER;
    char letter = code >= 1 && code <= 7 ? shape_letter(code) : 's';
    if (!make_model(m, row.type, conv, letter)) return false;
    m->escaped = row.escaped != 0;
    if (ops->slot_kind) {
        for (int i = 0; i < m->t.count;) {
            int k = m->input[i];
            if (k >= 0 && ops->slot_kind(row.type, k, ops->user) == QV_SB_SLOT_STACK) {
                if (m->mouth < 0) m->mouth = k;
                remove_token(m, i);
            } else {
                ++i;
            }
        }
    }
    if (m->t.count == 0) return false;
    if (m->t.count == 1 && m->input[0] >= 0) return false;
    return true;
}

// Whether two models read the same lines (the same tokens standing for the same inputs).
bool same_tokens(const model& a, const model& b) {
    if (a.t.count != b.t.count) return false;
    for (int i = 0; i < a.t.count; ++i)
        if (a.t.tok[i].kind != b.t.tok[i].kind || a.input[i] != b.input[i] ||
            a.t.tok[i].len != b.t.tok[i].len || std::strcmp(a.t.text(i), b.t.text(i)))
            return false;
    return true;
}

// The form a user block's call was written in before calls were escaped (the label's texts
// as they stand, converted as a block's label is), kept for reading older texts: "olá ,
// mundo [x]" for "olá, mundo". False when it reads as the escaped form does, or not at all.
bool make_legacy_model(model* m, const qv_scratchblocks_ops* ops, const model& escaped,
                       const char* label) {
    char plain[512];
    unescape(label, std::strlen(label), plain, sizeof plain);
    bool made;
    if (ops) {
        made = make_label_model(m, ops, qv_sb_label{escaped.type, plain, 0});
    } else {
        char conv[512];
        convert_label(plain, conv, sizeof conv);
        made = make_model(m, escaped.type, conv, escaped.shape);
    }
    if (!made || same_tokens(*m, escaped)) return false;
    m->shape = escaped.shape;
    m->import_only = 1;
    return true;
}

bool same_text(const tokens& a, int i, const tokens& b, int j) {
    return a.tok[i].len == b.tok[j].len && strncasecmp(a.text(i), b.text(j), a.tok[i].len) == 0;
}

// Whether the line's tokens fit the model's first ones.
bool fits_start(const model& m, const tokens& line) {
    if (line.count > m.t.count) return false;
    for (int i = 0; i < line.count; ++i) {
        const token& mt = m.t.tok[i];
        const token& lt = line.tok[i];
        if (m.input[i] < 0) {
            if ((mt.kind == TK_WORD) != (lt.kind == TK_WORD)) return false;
            if (!same_text(m.t, i, line, i)) return false;
        } else {
            if (lt.kind == TK_WORD) return false;
            if (m.t.count == 1 && (mt.kind != lt.kind || mt.dropdown != lt.dropdown)) return false;
            if (m.list[i] && (lt.kind != TK_SQUARE || !lt.dropdown)) return false;
        }
    }
    return true;
}

bool fits(const model& m, const tokens& line) {
    return m.t.count == line.count && fits_start(m, line);
}

// How many inputs a line leaves out at its end, as a user types a block from a label that
// does not show them all ("escreva [oi]" for "escreva %1 %2"): the model's tokens past the
// line's all stand for inputs, and the line spells at least one word of the label and gives
// at least one input (bare words stay a variable's name). 0 when the line is not so.
int missing_inputs(const model& m, const tokens& line) {
    if (line.count >= m.t.count) return 0;
    for (int i = line.count; i < m.t.count; ++i)
        if (m.input[i] < 0) return 0;
    bool word = false, input = false;
    for (int i = 0; i < line.count; ++i) (m.input[i] < 0 ? word : input) = true;
    if (!word || !input || !fits_start(m, line)) return 0;
    return m.t.count - line.count;
}

bool stack_shape(char s) { return std::strchr("hcCesT", s) != nullptr; }

const model* scan(const model_set* set, const tokens& line, char want) {
    if (want == 's') {
        for (int i = 0; i < set->count; ++i)
            if (stack_shape(set->models[i].shape) && fits(set->models[i], line))
                return &set->models[i];
        return nullptr;
    }
    for (int i = 0; i < set->count; ++i)
        if (set->models[i].shape == want && fits(set->models[i], line)) return &set->models[i];
    for (int i = 0; i < set->count; ++i) {
        char s = set->models[i].shape;
        if ((s == 'r' || s == 'b') && fits(set->models[i], line)) return &set->models[i];
    }
    return nullptr;
}

// Among the models of the shapes `accept` takes, the one a line leaves the fewest inputs
// out of (the first of those in order), or null.
template <typename Accept>
const model* fewest_missing(const model_set* set, const tokens& line, Accept accept) {
    const model* best = nullptr;
    int fewest = 0;
    for (int i = 0; i < set->count; ++i) {
        const model& m = set->models[i];
        if (!accept(m.shape)) continue;
        int missing = missing_inputs(m, line);
        if (missing > 0 && (!best || missing < fewest)) best = &m, fewest = missing;
    }
    return best;
}

const model* scan_missing(const model_set* set, const tokens& line, char want) {
    if (want == 's') return fewest_missing(set, line, stack_shape);
    if (const model* m = fewest_missing(set, line, [want](char s) { return s == want; })) return m;
    return fewest_missing(set, line, [](char s) { return s == 'r' || s == 'b'; });
}

// The tokens with every parenthesis token that holds several tokens opened, one level deep;
// false when none does.
bool open_groups(const tokens& line, tokens* out) {
    tokens inner;
    out->count = 0;
    out->used = 0;
    bool changed = false;
    for (int i = 0; i < line.count && out->count < kMaxTokens; ++i) {
        const token& t = line.tok[i];
        int parts = t.kind == TK_PAREN ? tokenize(line.text(i), t.len, &inner) : 0;
        const tokens& src = parts > 1 ? inner : line;
        int from = parts > 1 ? 0 : i, to = parts > 1 ? parts : i + 1;
        changed |= parts > 1;
        for (int k = from; k < to && out->count < kMaxTokens; ++k) {
            token nt = src.tok[k];
            nt.glued = 0;
            // Groups stay in the line's text; copied texts move to the new buffer.
            if (!nt.at) {
                if (out->used + nt.len + 1u > sizeof out->buf) break;
                nt.off = static_cast<uint16_t>(out->used);
                std::memcpy(out->buf + out->used, src.text(k), nt.len + 1u);
                out->used += nt.len + 1u;
            }
            out->tok[out->count++] = nt;
        }
    }
    return changed;
}

}  // namespace

char shape_letter(int code) {
    static const char letters[] = "shcCerbT";
    return code >= 0 && code <= 7 ? letters[code] : 's';
}

int shape_code(char letter) {
    const char* p = std::strchr("shcCerbT", letter);
    return p && letter ? static_cast<int>(p - "shcCerbT") : 0;
}

bool build_models(model_set* set, const qv_scratchblocks_ops* ops, const definition* defs,
                  int def_count) {
    set->ops = ops;
    set->count = 0;
    set->mouths = 0;
    int labels = ops && ops->labels && ops->label_count > 0 ? ops->label_count : 0;
    int escaped = 0;
    for (int i = 0; i < labels; ++i) escaped += ops->labels[i].escaped != 0;
    // Each user block's call, from the editor or from a definition, may have its older form.
    size_t cap = static_cast<size_t>(kBuiltinCount + kAliasCount + labels + escaped) +
                 2 * static_cast<size_t>(def_count);
    set->models = static_cast<model*>(sb_malloc(cap * sizeof(model)));
    if (!set->models) return false;
    for (const builtin_row* rows : {s_builtin, s_aliases}) {
        int n = rows == s_builtin ? kBuiltinCount : kAliasCount;
        for (int i = 0; i < n; ++i) {
            model* m = &set->models[set->count];
            if (!make_model(m, rows[i].type, rows[i].tpl, rows[i].shape)) continue;
            m->builtin = 1;
            m->import_only = rows[i].import_only;
            ++set->count;
        }
    }
    int first_label = set->count;
    for (int i = 0; i < labels; ++i) {
        if (!make_label_model(&set->models[set->count], ops, ops->labels[i])) continue;
        set->mouths += set->models[set->count].mouth >= 0;
        ++set->count;
    }
    int first_def = set->count;
    for (int i = 0; i < def_count; ++i) {
        if (!defs[i].valid) continue;
        model* m = &set->models[set->count];
        if (!make_model(m, defs[i].type, defs[i].label, defs[i].reporter ? 'r' : 's')) continue;
        m->escaped = 1;
        ++set->count;
    }
    // The older forms come after every current one, so that none takes a line the current
    // form of another block reads.
    int current = set->count;
    for (int i = first_label, row = 0; i < current; ++i) {
        const model& m = set->models[i];
        if (!m.escaped) continue;
        const char* label = nullptr;
        if (i < first_def) {
            while (row < labels && !(ops->labels[row].escaped && ops->labels[row].type == m.type))
                ++row;
            if (row < labels) label = ops->labels[row++].label;
        } else {
            for (int d = 0; d < def_count && !label; ++d)
                if (defs[d].type == m.type) label = defs[d].label;
        }
        if (label && make_legacy_model(&set->models[set->count], i < first_def ? ops : nullptr,
                                       m, label))
            ++set->count;
    }
    return true;
}

void free_models(model_set* set) {
    std::free(set->models);
    set->models = nullptr;
    set->count = 0;
}

int shape_of(const model_set* set, const char* type) {
    const qv_scratchblocks_ops* ops = set->ops;
    if (ops && ops->shape) {
        int code = ops->shape(type, ops->user);
        if (code >= 0) return code;
    }
    if (!std::strcmp(type, "Variables.Get") || !std::strncmp(type, "Literal.", 8) ||
        !std::strcmp(type, "Port.In"))
        return QV_SB_REPORTER;
    for (int i = 0; i < set->count; ++i)
        if (!std::strcmp(set->models[i].type, type)) return shape_code(set->models[i].shape);
    return QV_SB_COMMAND;
}

const model* mouth_model(const model_set* set, const char* type) {
    if (set->mouths == 0) return nullptr;
    for (int i = 0; i < set->count; ++i)
        if (set->models[i].mouth >= 0 && !std::strcmp(set->models[i].type, type))
            return &set->models[i];
    return nullptr;
}

namespace {

// The model `scan_line` finds for the line; when loose and none, the one it finds with every
// parenthesis token holding several tokens opened, one level deep (the line then takes the
// opened tokens).
template <typename Scan>
const model* match_by(tokens* line, bool loose, Scan scan_line) {
    const model* m = scan_line(*line);
    if (m || !loose) return m;
    tokens out;
    if (open_groups(*line, &out)) m = scan_line(out);
    if (m) *line = out;
    return m;
}

}  // namespace

const model* match(const model_set* set, tokens* line, char want, bool loose) {
    return match_by(line, loose, [&](const tokens& t) { return scan(set, t, want); });
}

const model* match_missing(const model_set* set, tokens* line, char want, bool loose) {
    return match_by(line, loose, [&](const tokens& t) { return scan_missing(set, t, want); });
}

// ------------------------------------------------------------------ definitions

static void append(char* field, size_t size, const char* text, bool* cut) {
    size_t have = std::strlen(field), n = std::strlen(text);
    if (have + n >= size) {
        *cut = true;
        n = quovix::util::utf8_cut_length(text, n, size - 1 - have);
    }
    std::memcpy(field + have, text, n);
    field[have + n] = 0;
}

// Appends a text of the line to the label escaped as the line writes it, so that the label's
// words tokenize as the line's did and a call of the block, written the same way, matches.
static void append_escaped(char* field, size_t size, const char* text, bool* cut) {
    char escaped[512];
    size_t len = 0;
    bool over = false;
    escape_into(
        [&](const char* p, size_t n) {
            if (over || len + n >= sizeof escaped) {
                over = true;
                return;
            }
            std::memcpy(escaped + len, p, n);
            len += n;
        },
        text, false, true);
    if (over) {
        *cut = true;
        len = quovix::util::utf8_cut_length(escaped, len, len);
    }
    escaped[len] = 0;
    append(field, size, escaped, cut);
}

void read_definition(definition* d, const char* text, size_t n) {
    std::memset(d, 0, sizeof *d);
    n = cut_category(text, n, nullptr, 0);
    tokens t;
    if (tokenize(text, n, &t) <= 0) return;
    // The name is the first run of words; a block whose name stands after some of its
    // inputs has them before it, and keeps the name's place as a parameter of its own.
    int first = 0;
    while (first < t.count && t.tok[first].kind != TK_WORD) ++first;
    if (first == t.count) return;
    bool cut = false;
    int end = first;
    for (; end < t.count && t.tok[end].kind == TK_WORD; ++end) {
        if (end > first) append(d->name, sizeof d->name, " ", &cut);
        append(d->name, sizeof d->name, t.text(end), &cut);
    }
    std::snprintf(d->type, sizeof d->type, "User.%s", d->name);
    // The label's words escaped, each as a call writes it.
    auto append_name = [&] {
        for (int w = first; w < end; ++w) {
            if (w > first || d->label[0]) append(d->label, sizeof d->label, " ", &cut);
            append_escaped(d->label, sizeof d->label, t.text(w), &cut);
        }
    };
    if (first == 0) append_name();
    // A block holds sixteen parts: past them, the name keeps its place as the last one kept
    // after the inputs before it, and what is left out is counted.
    int parts = (first ? first + 1 : 0) + (t.count - end);
    int before = first < kMaxParams ? first : kMaxParams - 1;
    int inputs = 0;
    for (int i = first ? 0 : end; i < t.count && d->param_count < kMaxParams; ++i) {
        if (i < first && i >= before) {
            i = first - 1;
            continue;
        }
        qv_sb_param& p = d->params[d->param_count++];
        char name[kLineMax + 1];
        const token& tk = t.tok[i];
        if (i == first) {
            p.kind = QV_SB_PARAM_NAME;
            append_name();
            i = end - 1;
            continue;
        }
        if (tk.kind == TK_WORD) {
            p.kind = 2;
            std::snprintf(name, sizeof name, "%s", t.text(i));
            append(d->label, sizeof d->label, " ", &cut);
            append_escaped(d->label, sizeof d->label, name, &cut);
        } else {
            p.kind = tk.kind == TK_ANGLE ? 1 : 0;
            if (tk.kind == TK_SQUARE)
                std::snprintf(name, sizeof name, "%s", t.text(i));
            else
                unescape(t.text(i), tk.len, name, sizeof name);
            char mark[16];
            std::snprintf(mark, sizeof mark, " %%%d", ++inputs);
            append(d->label, sizeof d->label, mark, &cut);
        }
        p.name[0] = 0;
        append(p.name, sizeof p.name, name, &cut);
    }
    // A label that starts with an input has no leading blank.
    if (first && d->label[0] == ' ') std::memmove(d->label, d->label + 1, std::strlen(d->label));
    d->dropped = parts - d->param_count;
    d->cut = cut;
    d->valid = 1;
}

bool names_parameter(const definition* d, const char* name) {
    for (int i = 0; d && i < d->param_count; ++i)
        if (d->params[i].kind <= 1 && !std::strcmp(d->params[i].name, name)) return true;
    return false;
}

bool around_definition(const qv_scratchblocks_ops* ops, definition* d) {
    std::memset(d, 0, sizeof *d);
    if (!ops || !ops->around_name || !ops->around_name[0] || ops->around_param_count < 0 ||
        (!ops->around_params && ops->around_param_count > 0))
        return false;
    quovix::util::utf8_copy(d->name, sizeof d->name, ops->around_name);
    for (int i = 0; i < ops->around_param_count && d->param_count < kMaxParams; ++i)
        if (ops->around_params[i].kind <= 1) d->params[d->param_count++] = ops->around_params[i];
    d->valid = 1;
    return true;
}

}  // namespace qv_sb
