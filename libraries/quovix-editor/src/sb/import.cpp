// Reading scratchblocks text into a tab: a first pass collects the custom-block
// definitions, a second builds the stacks.
#include "sb_internal.h"

#include "quovix/util/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace qv_sb {
namespace {

constexpr int kMaxDefinitions = 64;
constexpr int kMaxLevels = 32;
constexpr int kMaxExpressionDepth = 32;
constexpr size_t kInputText = 63;
constexpr size_t kLiteralText = 511;

struct level {
    int block;
    int mouth;  // 0..2 a mouth, ~i the mouth input i
    int last;
};

struct importer {
    model_set set{};
    qv_bp_tab* tab = nullptr;
    char* warning = nullptr;
    size_t warning_size = 0;
    int warnings = 0, shown = 0;  // warnings met, and those the buffer holds
    int line_no = 0;
    const char* line = "";
    size_t line_len = 0;
    const definition* current = nullptr;
    // The definition the tab holds (its block's name and inputs), for the lines outside a
    // "define"; no name when the tab holds none.
    definition around{};
    int expr_depth = 0;
    int* created = nullptr;  // every block made, so a failed import can take them back
    int created_count = 0, created_cap = 0;
    bool failed = false;
};

// Room kept after the warnings shown for the count of those left out.
constexpr size_t kCountRoom = sizeof " (+2147483647 avisos)";

// Every warning is counted. The buffer holds the first one (cut to it when longer) and the
// next ones, in order and whole, joined by "; ", as long as they fit beside the count that
// count_warnings adds for the rest: the user learns of every line changed or skipped.
void warn(importer& im, const char* message) {
    if (!im.warning || !im.warning_size) return;
    if (im.warnings++ > im.shown) return;  // one before did not fit: the later ones are counted
    size_t n = quovix::util::utf8_cut_length(im.line, im.line_len, 120);
    char text[320];  // whole, then cut to the caller's buffer on a character boundary
    std::snprintf(text, sizeof text, "linha %d: %s: %.*s", im.line_no, message, static_cast<int>(n),
                  im.line);
    size_t have = std::strlen(im.warning);
    if (!have) {
        quovix::util::utf8_copy(im.warning, im.warning_size, text);
    } else if (have + 2 + std::strlen(text) + kCountRoom <= im.warning_size) {
        std::snprintf(im.warning + have, im.warning_size - have, "; %s", text);
    } else {
        return;
    }
    ++im.shown;
}

// Ends the warnings with how many were left out ("(+3 avisos)"), cutting the ones shown
// on a character boundary where the count needs their room.
void count_warnings(importer& im) {
    if (!im.warning || im.warnings <= im.shown) return;
    int more = im.warnings - im.shown;
    char count[40];
    std::snprintf(count, sizeof count, " (+%d %s)", more, more == 1 ? "aviso" : "avisos");
    size_t have = std::strlen(im.warning), need = std::strlen(count);
    if (need >= im.warning_size) return;
    if (have + need >= im.warning_size)
        have = quovix::util::utf8_cut_length(im.warning, have, im.warning_size - 1 - need);
    std::snprintf(im.warning + have, im.warning_size - have, "%s", count);
}

qv_bp_block* at(importer& im, int index) { return &im.tab->blocks[index]; }

// Copies a text into a field, cut on a character boundary with a warning when it is longer;
// the warning says to how many characters.
void store(importer& im, char* field, size_t size, const char* text, size_t n) {
    if (n >= size) {
        size_t kept = quovix::util::utf8_cut_length(text, n, size - 1);
        char message[80];
        std::snprintf(message, sizeof message, "texto cortado em %zu caracteres (de %zu)",
                      quovix::util::utf8_count({text, kept}), quovix::util::utf8_count({text, n}));
        warn(im, message);
        n = kept;
    }
    std::memcpy(field, text, n);
    field[n] = 0;
}

int new_block(importer& im, const char* type) {
    if (im.failed) return -1;
    if (im.created_count == im.created_cap) {
        int cap = im.created_cap ? im.created_cap * 2 : 64;
        int* grown = static_cast<int*>(sb_realloc(im.created, sizeof(int) * cap));
        if (!grown) {
            im.failed = true;
            return -1;
        }
        im.created = grown;
        im.created_cap = cap;
    }
    int b = qv_blueprint_alloc_block(im.tab);
    if (b < 0) {
        warn(im, "limite de blocos");
        return -1;
    }
    im.created[im.created_count++] = b;
    quovix::util::utf8_copy(at(im, b)->type, sizeof at(im, b)->type, type);
    return b;
}

// An input text; one longer than the input holds becomes a text literal in that input.
void set_input_text(importer& im, int b, int k, const char* text, size_t n, bool name) {
    if (n <= kInputText || name) {
        store(im, at(im, b)->in_text[k], kInputText + 1, text, n);
        return;
    }
    int lit = new_block(im, "Literal.Text");
    if (lit < 0) return;
    store(im, at(im, lit)->lit, kLiteralText + 1, text, n);
    qv_blueprint_link(im.tab, b, k + 4, lit);
}

int parse_expression(importer& im, const char* text, size_t n, char want);

int build(importer& im, const model& m, const tokens& line) {
    int b = new_block(im, m.type);
    if (b < 0) return -1;
    // A text literal keeps its text in the long literal, as the editor does.
    bool literal = !std::strcmp(m.type, "Literal.Text");
    for (int i = 0; i < line.count; ++i) {
        int k = m.input[i];
        if (k < 0 || k >= kMaxInputs) continue;
        const token& t = line.tok[i];
        const char* text = line.text(i);
        if (m.list[i]) {
            int lv = new_block(im, "List.Var");
            if (lv < 0) continue;
            store(im, at(im, lv)->in_text[0], kInputText + 1, text, t.len);
            qv_blueprint_link(im.tab, b, k + 4, lv);
        } else if (k == 0 && literal &&
                   (t.kind == TK_SQUARE ||
                    (t.kind == TK_PAREN && (!t.len || is_number(text, t.len))))) {
            store(im, at(im, b)->lit, kLiteralText + 1, text, t.len);
        } else if (t.kind == TK_SQUARE) {
            set_input_text(im, b, k, text, t.len, t.dropdown);
        } else if (t.kind == TK_PAREN) {
            if (t.len == 0 || is_number(text, t.len)) {
                set_input_text(im, b, k, text, t.len, false);
            } else {
                int e = parse_expression(im, text, t.len, 'r');
                if (e >= 0) qv_blueprint_link(im.tab, b, k + 4, e);
            }
        } else if (t.kind == TK_ANGLE && t.len > 0) {
            int e = parse_expression(im, text, t.len, 'b');
            if (e >= 0) qv_blueprint_link(im.tab, b, k + 4, e);
        }
    }
    return b;
}

// The definition a line lies in: the "define" above it, else the one the tab holds.
const definition* definition_here(const importer& im) {
    if (im.current) return im.current;
    return im.around.valid ? &im.around : nullptr;
}

// A bare name: a parameter of the definition it lies in, else a variable (in a reporter
// slot). `variable` (a name marked ":: variables") skips the parameters. Where the text has
// no "define" line of its own (the tab holds the definition), a name that is also one of the
// program's variables is said: the text alone does not show which it reads.
int bare_name(importer& im, const char* text, size_t n, char want, bool variable = false) {
    char name[kLineMax + 1];
    size_t len = unescape(text, n, name, sizeof name);
    const definition* d = definition_here(im);
    if (!variable && names_parameter(d, name)) {
        const qv_scratchblocks_ops* ops = im.set.ops;
        if (d == &im.around && ops && ops->names_variable && ops->names_variable(name, ops->user)) {
            char message[200];
            int shown = static_cast<int>(quovix::util::utf8_cut_length(name, len, 40));
            std::snprintf(message, sizeof message,
                          "\"%.*s\" é entrada de \"%s\" e também variável: lido como a "
                          "entrada; para a variável, (%.*s :: variables)",
                          shown, name, d->name, shown, name);
            warn(im, message);
        }
        int b = new_block(im, "Port.In");
        if (b >= 0) store(im, at(im, b)->in_text[0], kInputText + 1, name, len);
        return b;
    }
    if (want != 'r') {
        warn(im, "repórter desconhecido");
        return -1;
    }
    int b = new_block(im, "Variables.Get");
    if (b >= 0) store(im, at(im, b)->in_text[0], kInputText + 1, name, len);
    return b;
}

// A name marked as a parameter, where a definition is around: a parameter block, since the
// text says it is one. One that names none of the definition's inputs is kept as written
// and named in the warnings, so no use turns into something else without a word.
int marked_parameter(importer& im, const definition* d, const char* text, size_t n) {
    char name[kLineMax + 1];
    size_t len = unescape(text, n, name, sizeof name);
    if (!names_parameter(d, name)) {
        char message[200];
        std::snprintf(message, sizeof message, "parâmetro \"%.*s\" não é entrada de \"%s\"",
                      static_cast<int>(quovix::util::utf8_cut_length(name, len, 60)), name,
                      d->name);
        warn(im, message);
    }
    int b = new_block(im, "Port.In");
    if (b >= 0) store(im, at(im, b)->in_text[0], kInputText + 1, name, len);
    return b;
}

// A type the vocabulary knows: the editor answers its shape, or a template names it.
bool known_type(const model_set& set, const char* type) {
    if (set.ops && set.ops->shape && set.ops->shape(type, set.ops->user) >= 0) return true;
    for (int i = 0; i < set.count; ++i)
        if (!std::strcmp(set.models[i].type, type)) return true;
    return false;
}

// The form written for a block without a template: its type name, then its inputs in order
// ("FS.Read [11] [12]"). Null unless the line has that form, names a known type and that
// type's shape is the one wanted ('s' a stack block, 'r' or 'b' a reporter or boolean).
const model* generic_model(importer& im, const tokens& line, char want, model* out) {
    if (line.count < 1 || line.count > kMaxInputs + 1 || line.tok[0].kind != TK_WORD)
        return nullptr;
    const char* type = line.text(0);
    if (!std::strchr(type, '.') || !known_type(im.set, type)) return nullptr;
    for (int i = 1; i < line.count; ++i)
        if (line.tok[i].kind == TK_WORD) return nullptr;
    int shape = shape_of(&im.set, type);
    bool value = shape == QV_SB_REPORTER || shape == QV_SB_BOOLEAN;
    if (value != (want != 's')) return nullptr;
    std::memset(out, 0, sizeof *out);
    out->type = type;
    out->mouth = -1;
    out->input[0] = -1;
    for (int i = 1; i < line.count; ++i) out->input[i] = i - 1;
    return out;
}

int parse_expression(importer& im, const char* text, size_t n, char want) {
    if (im.expr_depth >= kMaxExpressionDepth) {
        warn(im, "aninhamento profundo demais");
        return -1;
    }
    struct depth_guard {
        int& d;
        explicit depth_guard(int& v) : d(++v) {}
        ~depth_guard() { --d; }
    } guard(im.expr_depth);
    char category[24];
    n = cut_category(text, n, category, sizeof category);
    tokens t;
    if (int r = tokenize(text, n, &t); r < 0) {
        warn(im, r == kTooLong ? "texto longo demais" : "parenteses nao fecham");
        return -1;
    }
    bool words = t.count > 0;
    for (int i = 0; i < t.count; ++i) words &= t.tok[i].kind == TK_WORD;
    // Words marked as a variable are its name, whatever block label they also spell.
    if (words && !strcasecmp(category, "variables")) return bare_name(im, text, n, 'r', true);
    // Words marked as a parameter of the definition around are that parameter, whatever
    // block label they also spell.
    if (words && !strcasecmp(category, "custom-arg"))
        if (const definition* d = definition_here(im)) return marked_parameter(im, d, text, n);
    if (const model* m = match(&im.set, &t, want, true)) return build(im, *m, t);
    model generic;
    if (generic_model(im, t, want, &generic)) return build(im, generic, t);
    if (const model* m = match_missing(&im.set, &t, want, true)) return build(im, *m, t);
    if (t.count == 1 && t.tok[0].kind == TK_PAREN) {
        tokens inner;
        int parts = tokenize(t.text(0), t.tok[0].len, &inner);
        if (parts > 1 || (parts == 1 && inner.tok[0].kind != TK_WORD))
            return parse_expression(im, t.text(0), t.tok[0].len, want);
    }
    if (words) return bare_name(im, text, n, want);
    warn(im, "repórter desconhecido");
    return -1;
}

// ------------------------------------------------------------------ definitions

bool define_line(const char* s, size_t n) {
    return starts_with_ci(s, n, "define ") || starts_with_ci(s, n, "defina ");
}

// "senão" in any case of its ASCII letters and of the a with tilde.
bool senao_accented(const char* s, size_t n) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    return n == 6 && starts_with_ci(s, 3, "sen") && u[3] == 0xC3 &&
           (u[4] == 0xA3 || u[4] == 0x83) && (u[5] | 0x20) == 'o';
}

bool report_line(const char* s, size_t n) {
    return starts_with_ci(s, n, "devolva") || starts_with_ci(s, n, "report");
}

// Calls fn(line, length, line number) for every line, whatever its length.
template <typename F>
void each_line(const char* text, F fn) {
    int no = 0;
    for (const char* s = text;;) {
        const char* e = std::strchr(s, '\n');
        size_t n = e ? static_cast<size_t>(e - s) : std::strlen(s);
        fn(s, n, ++no);
        if (!e) break;
        s = e + 1;
    }
}

// ------------------------------------------------------------------ stacks

struct builder {
    importer& im;
    definition* defs;
    int def_count;
    int next_def = 0;
    float y = 40;
    int stacks = 0;
    level lv[kMaxLevels] = {{-1, 0, -1}};
    int depth = 0;
    int skipped_levels = 0;  // mouths deeper than the levels kept: their "end" lines

    void start_stack(int b) {
        qv_bp_block* p = at(im, b);
        p->x = 40;
        p->y = y;
        y += 120;
        int before = im.tab->top_count;
        qv_blueprint_top_add(im.tab, b);
        if (im.tab->top_count != before + 1) im.failed = true;
        ++stacks;
        depth = 0;
        skipped_levels = 0;
        lv[0] = {-1, 0, b};
    }

    int shape(int b) { return shape_of(&im.set, at(im, b)->type); }

    // The block (b or one in its inputs, depth first) whose type has a mouth input.
    int mouth_input(int b, int* holder, int nesting) {
        if (b < 0 || nesting > QV_BP_MAX_NESTING) return -1;
        const model* m = mouth_model(&im.set, at(im, b)->type);
        if (m && m->mouth < kMaxInputs) {
            *holder = b;
            return m->mouth;
        }
        for (int k = 0; k < kMaxInputs; ++k) {
            int got = mouth_input(at(im, b)->args[k], holder, nesting + 1);
            if (got >= 0) return got;
        }
        return -1;
    }

    void place(int b, bool standalone) {
        int s = shape(b);
        level& L = lv[depth];
        bool started = false;
        if (standalone || s == QV_SB_HAT) {
            start_stack(b);
            started = true;
            if (s == QV_SB_HAT) im.current = nullptr;
            if (standalone) {
                // Nothing attaches below it, but the lines of its mouth input follow it.
                lv[0].last = -1;
                open_level(b, s);
                return;
            }
        } else if (L.last >= 0) {
            if (shape(L.last) == QV_SB_CAP_MOUTH) {
                start_stack(b);
                started = true;
            } else {
                qv_blueprint_link(im.tab, L.last, 0, b);
            }
        } else if (depth > 0) {
            int slot = L.mouth >= 0 ? L.mouth + 1 : ~L.mouth + 4;
            qv_blueprint_link(im.tab, L.block, slot, b);
        } else {
            start_stack(b);
            started = true;
        }
        if (!started) lv[depth].last = b;
        open_level(b, s);
    }

    void open_level(int b, int s) {
        int holder = -1;
        int mi = mouth_input(b, &holder, 0);
        bool mouths = s == QV_SB_MOUTH || s == QV_SB_TWO_MOUTHS || s == QV_SB_CAP_MOUTH ||
                      s == QV_SB_THREE_MOUTHS;
        if (mi < 0 && !mouths) return;
        if (depth + 1 >= kMaxLevels) {
            warn(im, "aninhamento profundo demais");
            ++skipped_levels;
            return;
        }
        lv[++depth] = mi >= 0 ? level{holder, ~mi, -1} : level{b, 0, -1};
    }

    void close_level() {
        if (skipped_levels > 0)
            --skipped_levels;
        else if (depth > 0)
            --depth;
    }

    // "else": the next mouth of a block that has one; elsewhere a warning, so no block
    // lands where the text did not put it.
    void next_mouth() {
        if (skipped_levels > 0) return;
        level& L = lv[depth];
        if (depth > 0 && L.mouth >= 0) {
            qv_bp_block* p = at(im, L.block);
            int s = shape(L.block);
            bool to_else = L.mouth == 0 && !std::strcmp(p->type, "Control.If");
            if (to_else) std::snprintf(p->type, sizeof p->type, "%s", "Control.IfElse");
            int mouths = s == QV_SB_TWO_MOUTHS ? 2 : s == QV_SB_THREE_MOUTHS ? 3 : 1;
            if (to_else || L.mouth + 1 < mouths) {
                ++L.mouth;
                L.last = -1;
                return;
            }
        }
        warn(im, "senão fora de um bloco de duas bocas");
    }

    void define() {
        int i = next_def++;
        if (i >= def_count || !defs[i].valid) {
            warn(im, "define inválido");
            return;
        }
        if (defs[i].cut) warn(im, "nome cortado");
        if (defs[i].dropped > 0) {
            char message[80];
            std::snprintf(message, sizeof message, "um bloco tem até %d partes: %d %s de fora",
                          kMaxParams, defs[i].dropped, defs[i].dropped == 1 ? "ficou" : "ficaram");
            warn(im, message);
        }
        int b = new_block(im, "Port.Define");
        if (b < 0) return;
        std::snprintf(at(im, b)->in_text[0], kInputText + 1, "%s", defs[i].name);
        start_stack(b);
        im.current = &defs[i];
    }

    void block_line(const char* s, size_t n) {
        int b = -1;
        bool standalone = false;
        if (n > 1 && (s[0] == '(' || s[0] == '<')) {
            long e = s[0] == '(' ? paren_end(s, n, 0) : angle_end(s, n, 0);
            if (e == static_cast<long>(n) - 1) {
                standalone = true;
                const char* inner = s + 1;
                size_t len = n - 2;
                while (len && (*inner == ' ' || *inner == '\t')) ++inner, --len;
                while (len && (inner[len - 1] == ' ' || inner[len - 1] == '\t')) --len;
                b = parse_expression(im, inner, len, s[0] == '(' ? 'r' : 'b');
            }
        }
        if (!standalone) {
            tokens t;
            if (int r = tokenize(s, cut_category(s, n, nullptr, 0), &t); r < 0) {
                warn(im, r == kTooLong ? "texto longo demais" : "parenteses nao fecham");
                return;
            }
            model generic;
            const model* m = match(&im.set, &t, 's', true);
            if (!m) m = generic_model(im, t, 's', &generic);
            if (!m) m = match_missing(&im.set, &t, 's', true);
            if (!m) {
                warn(im, "bloco desconhecido");
                return;
            }
            b = build(im, *m, t);
        }
        if (b >= 0) place(b, standalone);
    }

    void line(const char* raw, size_t raw_len, int no) {
        if (im.failed) return;
        im.line_no = no;
        size_t n;
        const char* s = clean_line(raw, raw_len, &n);
        im.line = s;
        im.line_len = n;
        if (starts_with_ci(s, n, "[scratchblocks]") || starts_with_ci(s, n, "[/scratchblocks]"))
            return;
        if (n == 0) {
            if (depth == 0 && skipped_levels == 0) {
                lv[0].last = -1;
                im.current = nullptr;
            }
            return;
        }
        if (define_line(s, n)) return define();
        auto alone = [&](const char* w) { return std::strlen(w) == n && starts_with_ci(s, n, w); };
        if (alone("end") || alone("fim")) return close_level();
        if (alone("else") || alone("senao") || senao_accented(s, n)) return next_mouth();
        block_line(s, n);
    }
};

void roll_back(importer& im, int slot_count, int free_hint, int top_count) {
    for (int i = 0; i < im.created_count; ++i) {
        qv_bp_block* b = at(im, im.created[i]);
        std::memset(b, 0, sizeof *b);
    }
    im.tab->slot_count = slot_count;
    im.tab->free_hint = free_hint;
    im.tab->top_count = top_count;
}

}  // namespace
}  // namespace qv_sb

using namespace qv_sb;

int qv_scratchblocks_import(const char* text, qv_bp_tab* tab, const qv_scratchblocks_ops* ops,
                            char* warning, size_t warning_size) {
    if (warning && warning_size) warning[0] = 0;
    if (!text || !tab) return -1;
    // A file saved with a byte-order mark would otherwise lose its first line.
    text = quovix::util::utf8_skip_bom(text);
    auto out_of_memory = [&] {
        if (warning && warning_size)
            std::snprintf(warning, warning_size, "%s", "memória insuficiente");
        return -1;
    };
    definition* defs = static_cast<definition*>(sb_malloc(sizeof(definition) * kMaxDefinitions));
    if (!defs) return out_of_memory();
    int def_count = 0;
    each_line(text, [&](const char* raw, size_t raw_len, int) {
        size_t n;
        const char* s = clean_line(raw, raw_len, &n);
        if (define_line(s, n)) {
            if (def_count < kMaxDefinitions) read_definition(&defs[def_count++], s + 7, n - 7);
        } else if (report_line(s, n) && def_count > 0) {
            defs[def_count - 1].reporter = 1;
        }
    });
    importer im;
    im.tab = tab;
    im.warning = warning;
    im.warning_size = warning_size;
    around_definition(ops, &im.around);
    if (!build_models(&im.set, ops, defs, def_count)) {
        std::free(defs);
        return out_of_memory();
    }
    int slot_count = tab->slot_count, free_hint = tab->free_hint, top_count = tab->top_count;
    builder bl{im, defs, def_count};
    each_line(text, [&](const char* raw, size_t n, int no) { bl.line(raw, n, no); });
    count_warnings(im);
    int result = bl.stacks;
    if (im.failed) {
        roll_back(im, slot_count, free_hint, top_count);
        if (warning && warning_size)
            std::snprintf(warning, warning_size, "%s", "memória insuficiente");
        result = -1;
    } else if (ops && ops->register_definition) {
        for (int i = 0; i < def_count; ++i)
            if (defs[i].valid)
                ops->register_definition(defs[i].name, defs[i].params, defs[i].param_count,
                                         defs[i].reporter, ops->user);
    }
    std::free(im.created);
    free_models(&im.set);
    std::free(defs);
    return result;
}
