// What the editor makes of a block type: its label and defaults, editor shape, slot kinds,
// how a typed literal becomes a value, its palette category and colours, and whether the
// palette offers it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ed.h"
#include "scratchblocks.h"
#include "quovix/util/number_text.h"
#include "quovix/util/utf8.h"
#include "user/user.h"

namespace {

// The type's own label, handed out in one record that the next call overwrites.
ed_spec_row s_own;

bool starts_with(const char* s, const char* prefix) {
    return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A number written whole, as an integer literal is: blanks around, an optional sign, then
// decimal digits, or "0x" and hexadecimal digits; no point, comma or exponent.
bool written_whole(const char* s) {
    while (quovix::util::is_c_space(*s)) ++s;
    if (*s == '+' || *s == '-') ++s;
    const char* digits = "0123456789";
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        digits = "0123456789abcdefABCDEF";
    }
    size_t n = std::strspn(s, digits);
    if (n == 0) return false;
    s += n;
    while (quovix::util::is_c_space(*s)) ++s;
    return *s == '\0';
}

void rgba(const uint8_t c[4], float out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = c[i] / 255.0f;
}

void darken(const float in[4], float k, float out[4]) {
    out[0] = in[0] * k;
    out[1] = in[1] * k;
    out[2] = in[2] * k;
    out[3] = in[3];
}

}  // namespace

namespace {

// Rows of the table by type name, found once: every block asks at every layout, and a
// search of the whole table per block made long stacks slow.
struct spec_memo {
    uint32_t hash;
    int32_t row;  // -1: not in the table
    char name[48];
};
spec_memo s_memo[256];

int32_t spec_row(const char* name) {
    uint32_t h = 2166136261u;
    size_t len = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p, ++len)
        h = (h ^ *p) * 16777619u;
    spec_memo& m = s_memo[h & 255];
    if (len < sizeof m.name && m.name[0] && m.hash == h && std::strcmp(m.name, name) == 0)
        return m.row;
    int32_t row = -1;
    for (int32_t i = 0; i < s_spec_count && row < 0; ++i)
        if (std::strcmp(s_specs[i].type, name) == 0) row = i;
    if (len > 0 && len < sizeof m.name) {
        m.hash = h;
        m.row = row;
        std::memcpy(m.name, name, len + 1);
    }
    return row;
}

}  // namespace

const ed_spec_row* spec_of_type(const qv_type_block* type) {
    if (!type || !type->type_name) return nullptr;
    int32_t row = spec_row(type->type_name);
    if (row >= 0) return &s_specs[row];
    if (!type->label) return nullptr;
    s_own = {type->type_name, type->label, type->defaults};
    return &s_own;
}

int32_t input_count(const qv_type_block* type) {
    if (!type) return 0;
    return type->n_in > ED_MAX_INPUTS ? ED_MAX_INPUTS : (int32_t)type->n_in;
}

uint32_t input_kind(const qv_type_block* type, int32_t n) {
    if (!type || n < 0 || (uint32_t)n >= type->n_in || !type->in_ports) return 0;
    return type->in_ports[n].kind;
}

int32_t shape_of(const qv_type_block* type) {
    if (!type) return ED_SHAPE_COMMAND;
    if (type->flow) {
        int32_t bodies = type->flow->bodies;
        return bodies <= 1 ? ED_SHAPE_C1 : bodies == 2 ? ED_SHAPE_C2 : ED_SHAPE_C3;
    }
    switch (type->shape) {
    case QV_SHAPE_COMMAND: return ED_SHAPE_COMMAND;
    case QV_SHAPE_HAT: return ED_SHAPE_HAT;
    case QV_SHAPE_REPORTER: return ED_SHAPE_REPORTER;
    case QV_SHAPE_BOOLEAN: return ED_SHAPE_BOOLEAN;
    default: break;
    }
    if (type->n_out == 0) return ED_SHAPE_COMMAND;
    if (type->n_out == 1)
        return qv_type_block_output_flags(type, 0) & QV_OUT_BOOLEAN ? ED_SHAPE_BOOLEAN
                                                                    : ED_SHAPE_REPORTER;
    return ED_SHAPE_REPORTER;
}

bool shape_is_value(int32_t shape) {
    return shape == ED_SHAPE_REPORTER || shape == ED_SHAPE_BOOLEAN;
}

int32_t shape_mouths(int32_t shape) {
    return shape == ED_SHAPE_C1 ? 1 : shape == ED_SHAPE_C2 ? 2 : shape == ED_SHAPE_C3 ? 3 : 0;
}

bool is_cap(const qv_type_block* type) { return type && type->flow && type->flow->cap; }

bool slot_is_bool(const qv_type_block* type, int32_t n) {
    return type && n >= 0 && (qv_type_block_input_flags(type, (uint32_t)n) & QV_IN_BOOLEAN);
}

bool slot_is_stack(const qv_type_block* type, int32_t n) {
    return type && n >= 0 && (qv_type_block_input_flags(type, (uint32_t)n) & QV_IN_STACK_CODE);
}

const char* body_label(const qv_type_block* type, int32_t k) {
    if (!type || !type->flow || k < 0 || k > 1 || !type->flow->labels[k]) return "";
    return type->flow->labels[k];
}

qv_value value_from_text(const char* text, uint32_t kind) {
    if (!text) text = "";
    int64_t i = 0;
    double r = 0;
    switch (kind) {
    case 0:
        // The number the runtime reads in the text, as every block reads one: a whole number
        // gives an integer, from its digits exactly; any other a real. A text that is no
        // number there ("inf", "1e400", "12abc"), or a whole number past the 64-bit range,
        // stays as typed, so that the block shows what was typed.
        if (!text[0]) return qv_value_integer(0);
        if (written_whole(text))
            return quovix::util::read_number_whole(text, text + std::strlen(text), false, &i) ==
                           quovix::util::number_text::ok
                       ? qv_value_integer(i)
                       : qv_value_text(text);
        return qv_text_to_number(text, &r) ? qv_value_real(r) : qv_value_text(text);
    case 1: {
        // A number as number slots read it, from its digits exactly; past the 64-bit range
        // the nearest end. Else the base-10 integer prefix ("12abc" is 12).
        switch (quovix::util::read_number_whole(text, text + std::strlen(text), true, &i)) {
        case quovix::util::number_text::ok: return qv_value_integer(i);
        case quovix::util::number_text::out_of_range:
            return qv_value_integer(text[std::strspn(text, " \t\n\v\f\r")] == '-' ? INT64_MIN
                                                                                  : INT64_MAX);
        default: break;
        }
        return qv_value_integer(std::strtoll(text, nullptr, 10));
    }
    case 2: {
        // Else the number at the start of the text ("3.25x" is 3.25); one that is not finite
        // ("inf", "nan", "1e400") is no number, as the runtime reads it: 0.
        if (qv_text_to_number(text, &r)) return qv_value_real(r);
        r = std::strtod(text, nullptr);
        return qv_value_real(std::isfinite(r) ? r : 0);
    }
    case 3: return qv_value_text(text);
    case QV_JSON: {
        // Typed JSON ("[[255,0,0]]") is the value; any other text gives none.
        qv_json_node* node = qv_json_parse(text, nullptr, 0);
        qv_value v = node ? qv_value_json(node) : qv_value_none();
        qv_json_release(node);
        return v;
    }
    default: return qv_value_none();
    }
}

int32_t cat_of_type(const ed_state* ed, const qv_type_block* type) {
    if (!ed || !type || !type->type_name) return -1;
    const char* name = type->type_name;
    if (starts_with(name, "User.") || starts_with(name, "Port.")) return ed->cat_user;
    const qv_library* owner = type->base.owner;
    for (int32_t c = 0; owner && c < ed->cat_count; ++c)
        if (ed->cats[c].library == owner) return c;
    const char* dot = std::strchr(name, '.');
    size_t len = dot ? (size_t)(dot - name) : std::strlen(name);
    if (len > 31) len = 31;
    for (int32_t c = 0; c < ed->cat_count; ++c) {
        const char* prefix = ed->cats[c].prefix;
        if (prefix[0] && std::strlen(prefix) == len && std::strncmp(prefix, name, len) == 0)
            return c;
    }
    return -1;
}

int32_t cat_of(const ed_state* ed, const char* type_name) {
    if (!ed || !type_name) return -1;
    return cat_of_type(ed, qv_type_block_find(ed->runtime, type_name));
}

void block_cols(const ed_state* ed, const qv_type_block* type, float fill[4], float border[4]) {
    static const float grey[4] = {170 / 255.f, 170 / 255.f, 170 / 255.f, 1};
    if (!type || !type->type_name) {
        std::memcpy(fill, grey, sizeof grey);
        darken(grey, 0.75f, border);
        return;
    }
    const char* name = type->type_name;
    if (starts_with(name, "User.")) {
        int32_t c = 0;
        if (ed)
            if (const ed_user_block* ub = user_find((ed_state*)ed, name + 5))
                c = ub->color >= 0 && ub->color < 8 ? ub->color : 0;
        rgba(s_user_colors[c], fill);
        darken(fill, 0.8f, border);
        return;
    }
    int32_t c = cat_of_type(ed, type);
    if (c >= 0) {
        std::memcpy(fill, ed->cats[c].fill, 4 * sizeof(float));
        std::memcpy(border, ed->cats[c].border, 4 * sizeof(float));
        if (std::strcmp(name, "Port.In") == 0) {
            darken(fill, 0.82f, fill);
            darken(border, 0.82f, border);
        }
        return;
    }
    static const uint8_t green[4] = {15, 189, 140, 255}, dark[4] = {11, 142, 105, 255};
    rgba(green, fill);
    rgba(dark, border);
}

bool tab_has_define(const ed_pool* pool) {
    for (int32_t t = 0; pool && t < pool->tops_count; ++t) {
        int32_t i = pool->tops[t];
        if (i >= 0 && i < pool->count && pool->blocks[i].used &&
            std::strcmp(pool->blocks[i].type_name, "Port.Define") == 0)
            return true;
    }
    return false;
}

bool type_hidden(const ed_state* ed, const qv_type_block* type) {
    if (!type || !type->type_name) return true;
    const char* name = type->type_name;
    if (name[0] == '_' || std::strstr(name, "._") || (type->flags & QV_TYPE_HIDDEN)) return true;
    if (!starts_with(name, "Port.")) return false;
    const ed_tab* tab = ed && ed->current_tab >= 0 && ed->current_tab < ed->tab_count
                            ? &ed->tabs[ed->current_tab]
                            : nullptr;
    bool definition = tab && tab->definition;
    if (std::strcmp(name, "Port.In") == 0) return !definition;
    return !(definition || (tab && tab_has_define(&tab->pool)));
}

void user_label(const ed_user_block* ub, char* out, size_t size, bool named, bool escaped) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!ub) return;
    size_t used = 0;
    // What does not fit is left out on a character boundary; ED_USER_LABEL bytes hold every
    // label a block can have.
    auto put = [&](const char* sep, const char* text) {
        for (const char* piece : {sep, text}) {
            size_t n = quovix::util::utf8_cut_length(piece, std::strlen(piece), size - 1 - used);
            std::memcpy(out + used, piece, n);
            used += n;
        }
        out[used] = 0;
    };
    // Each text escaped as the notation reads it back whole, brackets and all.
    char escaped_text[4 * sizeof ub->name];
    auto text_of = [&](const char* text) {
        if (!named && !escaped) return text;
        qv_scratchblocks_escape(text, escaped_text, sizeof escaped_text);
        return static_cast<const char*>(escaped_text);
    };
    bool has_name = false;
    for (int32_t p = 0; p < ub->n_parts && p < ED_USER_PARTS; ++p)
        if (ub->parts[p].kind == ED_PART_NAME) has_name = true;
    if (!has_name) put("", text_of(ub->name));
    int32_t input = 0;
    for (int32_t p = 0; p < ub->n_parts && p < ED_USER_PARTS; ++p) {
        const ed_part& part = ub->parts[p];
        const char* sep = used > 0 ? " " : "";
        char item[sizeof escaped_text + 8];
        if (part.kind == ED_PART_NAME) {
            put(sep, text_of(ub->name));
        } else if (part.kind == ED_PART_LABEL) {
            put(sep, text_of(part.text));
        } else if (named) {
            const char* text = text_of(part.text[0] ? part.text : "entrada");
            std::snprintf(item, sizeof item, part.kind == ED_PART_BOOL ? "<%s>" : "(%s)", text);
            put(sep, item);
        } else {
            std::snprintf(item, sizeof item, "%%%d", ++input);
            put(sep, item);
        }
    }
}

void collect_labels(const ed_pool* pool, const char* type_name, char out[8][32], int32_t* count,
                    const char* format) {
    *count = 0;
    for (int32_t i = 0; pool && i < pool->count && *count < 8; ++i) {
        const ed_block& b = pool->blocks[i];
        if (!b.used || std::strcmp(b.type_name, type_name) != 0) continue;
        char label[32];
        if (b.input_text[0][0])
            quovix::util::utf8_copy(label, sizeof label, b.input_text[0]);
        else
            std::snprintf(label, sizeof label, format, *count);
        bool seen = false;
        for (int32_t k = 0; k < *count; ++k)
            if (std::strcmp(out[k], label) == 0) seen = true;
        if (!seen) std::memcpy(out[(*count)++], label, sizeof label);
    }
}
