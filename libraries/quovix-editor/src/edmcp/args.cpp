// Arguments shared by the tools: tabs, blocks, positions and inputs, each checked whole
// before a tool changes anything; and the names that the reports use for shapes, inputs
// and blocks.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access/access.h"
#include "edmcp.h"
#include "run/run.h"

namespace {

// Positions beyond this many pixels from the origin are refused: floats lose whole pixels
// far out, and nobody can scroll there.
constexpr double k_coord_max = 1e6;

// Maps a missing argument to the JSON null kind, so the readers below treat an absent argument and
// an explicit null alike.
uint32_t kind_of(const qv_json_node* n) { return n ? qv_json_kind(n) : (uint32_t)QV_JSON_NULL; }

// A number as an agent wrote it: whole numbers in integer form, huge ones in %g form.
void number_text(double x, char out[40]) {
    // The size test keeps "%.0f" inside the 40 bytes: below 1e15 there are at most 15 digits and a
    // sign, while 1e300 in that form would take 301. The fraction is dropped, as the readers of
    // tab and block ids drop it, so 12.7 shows as "12".
    if (std::isfinite(x) && std::fabs(x) < 1e15)
        std::snprintf(out, 40, "%.0f", std::trunc(x));
    else
        std::snprintf(out, 40, "%g", x);
}

}  // namespace

// Takes over the caller's reference: `value` is released here and must not be used afterwards. A
// null `value` leaves the key out of the object.
void jset(qv_json_node* object, const char* key, qv_json_node* value) {
    if (!value) return;
    qv_json_object_set(object, key, value);
    qv_json_release(value);
}

// Same ownership as jset: the caller's reference is given up, and a null value adds no element.
void jpush(qv_json_node* array, qv_json_node* value) {
    if (!value) return;
    qv_json_array_push(array, value);
    qv_json_release(value);
}

// ------------------------------------------------------------------------- tabs

int32_t arg_tab(ed_state* ed, qv_mcp_req* req) {
    // Gives a tab index, or -1 with the error already written to the request, so callers just
    // return. The kind of the argument picks the reading: absent or null is the current tab, a
    // number is an index, a string is a name.
    qv_json_node* v = qv_mcp_req_arg(req, "tab");
    uint32_t kind = kind_of(v);
    if (kind == QV_JSON_NULL) {
        if (ed->current_tab >= 0 && ed->current_tab < ed->tab_count) return ed->current_tab;
        qv_mcp_req_error(req, "Nao ha aba atual (veja get_editor)");
        return -1;
    }
    if (kind == QV_JSON_NUMBER) {
        double x = qv_json_as_number(v, -1);
        // The range is tested on the double, before the cast, because converting an out-of-range
        // double to int32_t is undefined. The fraction is dropped first: 1.9 means tab 1.
        double t = std::trunc(x);
        if (std::isfinite(t) && t >= 0 && t < ed->tab_count) return (int32_t)t;
        char shown[40];
        number_text(x, shown);
        qv_mcp_req_error(req, "Aba %s nao existe (ha %d abas; veja get_editor)", shown,
                         ed->tab_count);
        return -1;
    }
    if (kind == QV_JSON_STRING) {
        const char* name = qv_json_as_string(v);
        // The first tab bearing the name wins when several share it; the others are reached by
        // number. A string of digits is compared as a name and is not read as an index.
        for (int32_t t = 0; t < ed->tab_count; ++t)
            if (std::strcmp(ed->tabs[t].name, name) == 0) return t;
        qv_mcp_req_error(req, "Aba \"%s\" nao existe (veja get_editor)", ed_cut<120>(name).text);
        return -1;
    }
    // The remaining JSON kinds (booleans, objects, lists) have no short text to quote, hence the
    // "?".
    qv_mcp_req_error(req, "Aba \"?\" nao existe (veja get_editor)");
    return -1;
}

// The result points into ed->tabs. Null means that the error is already written, either by arg_tab
// or here for a tab whose class has no block workspace.
ed_tab* arg_block_tab(ed_state* ed, qv_mcp_req* req) {
    int32_t t = arg_tab(ed, req);
    if (t < 0) return nullptr;
    ed_tab* tab = &ed->tabs[t];
    if (!tab_class(tab)->has_workspace) {
        qv_mcp_req_error(req, "A aba \"%s\" nao e de blocos", tab->name);
        return nullptr;
    }
    return tab;
}

// ------------------------------------------------------------------------ blocks

int arg_block(ed_state* ed, qv_mcp_req* req, ed_tab* tab, const char* name, bool required,
              int32_t* out) {
    (void)ed;
    *out = -1;
    // Returns 1 with the slot in *out, 0 when an optional argument is absent, and -1 with the
    // error written. *out stays -1 in the last two cases, which placements read as "not given".
    qv_json_node* v = qv_mcp_req_arg(req, name);
    uint32_t kind = kind_of(v);
    if (kind == QV_JSON_NULL) {
        if (!required) return 0;
        qv_mcp_req_error(req, "Falta o argumento \"%s\"", name);
        return -1;
    }
    double x = 0;
    // The kind is tested first, so a boolean, an object or a list is refused whatever
    // qv_mcp_req_number would make of it. A string passes if it reads as a number.
    if ((kind != QV_JSON_NUMBER && kind != QV_JSON_STRING) ||
        qv_mcp_req_number(req, name, &x) != 1) {
        qv_mcp_req_error(req, "O argumento \"%s\" deve ser o id de um bloco (um numero)", name);
        return -1;
    }
    double t = std::trunc(x);
    ed_pool* pool = &tab->pool;
    // Written as a negated range so that NaN, which fails each comparison, is refused too, and so
    // that the cast happens only in range. blk_at then refuses a slot whose block was freed.
    if (!(t >= 0 && t < pool->count) || !blk_at(pool, (int32_t)t)) {
        char shown[40];
        number_text(x, shown);
        qv_mcp_req_error(req, "Bloco %s nao existe na aba \"%s\" (veja list_stacks)", shown,
                         tab->name);
        return -1;
    }
    int32_t index = (int32_t)t;
    // Ids are slots, which a deletion frees and a creation takes again: the uid tells an
    // agent's old id from a new block in the same slot.
    char uid_name[64];
    // The companion argument is named after the one being read: "below" is checked against
    // "below_uid", "block" against "block_uid".
    std::snprintf(uid_name, sizeof uid_name, "%s_uid", name);
    if (qv_mcp_req_has(req, uid_name)) {
        double want = 0;
        uint64_t uid = pool->blocks[index].uid;
        // The uid is compared as a double because the reports send it as a JSON number, through
        // the same conversion.
        if (qv_mcp_req_number(req, uid_name, &want) != 1 || want != (double)uid) {
            qv_mcp_req_error(req,
                             "O bloco %d nao e mais o mesmo (uid %llu agora); leia list_stacks de "
                             "novo",
                             index, (unsigned long long)uid);
            return -1;
        }
    }
    *out = index;
    return 1;
}

int arg_coord(qv_mcp_req* req, const char* name, float* out) {
    double x = 0;
    // Returns 1 with *out set, 0 when the argument is absent and -1 with the error written. In the
    // last two cases *out keeps the caller's value.
    int found = qv_mcp_req_number(req, name, &x);
    if (found == 0) return 0;
    if (found < 0) {
        qv_mcp_req_error(req, "O argumento \"%s\" deve ser um numero finito", name);
        return -1;
    }
    // Tested in double, before narrowing to float. The limit itself is accepted: 1000000 passes
    // and 1000001 does not.
    if (std::fabs(x) > k_coord_max) {
        qv_mcp_req_error(req, "O argumento \"%s\" esta fora da area (de -%.0f a %.0f)", name,
                         k_coord_max, k_coord_max);
        return -1;
    }
    *out = (float)x;
    return 1;
}

// ------------------------------------------------------------------------ names

const char* shape_name(const qv_type_block* type) {
    if (!type) return "desconhecido";
    // The cap test comes before the shape, so a cap is reported as such whatever its shape;
    // check_place refuses to put a block below one.
    if (is_cap(type)) return "c_tampa";
    switch (shape_of(type)) {
    case ED_SHAPE_HAT: return "chapeu";
    // The C shapes share one name although their mouth counts differ.
    case ED_SHAPE_C1:
    case ED_SHAPE_C2:
    case ED_SHAPE_C3: return "c";
    case ED_SHAPE_REPORTER: return "reporter";
    case ED_SHAPE_BOOLEAN: return "booleano";
    default: return "comando";
    }
}

const char* input_name(const qv_type_block* type, int32_t n) {
    // "?" stands for an input that is out of range or has no name. resolve_input_text depends on
    // this marker to keep such inputs from matching by name.
    if (!type || n < 0 || (uint32_t)n >= type->n_in || !type->in_ports) return "?";
    const char* name = type->in_ports[n].name;
    return name && name[0] ? name : "?";
}

void input_names(const qv_type_block* type, char out[k_input_names]) {
    int32_t n = input_count(type);
    if (n <= 0) {
        std::strcpy(out, "(nenhum)");
        return;
    }
    // Builds entries such as "0=vezes, 1=nome" in a string of free length, then cuts the whole at
    // the end on a character boundary to fit `out`.
    std::string list;
    char entry[160];
    for (int32_t i = 0; i < n; ++i) {
        std::snprintf(entry, sizeof entry, "%s%d=%s", i ? ", " : "", i,
                      ed_cut<120>(input_name(type, i)).text);
        list += entry;
    }
    quovix::util::utf8_copy(out, k_input_names, list.c_str());
}

int32_t resolve_input_text(const qv_type_block* type, const char* key) {
    int32_t n = input_count(type);
    if (!key) return -1;
    // Names are tried before numbers, so an input that is itself named "1" wins over index 1. The
    // key "?" is excluded because input_name gives it for nameless inputs.
    for (int32_t i = 0; i < n; ++i)
        if (std::strcmp(input_name(type, i), key) == 0 && std::strcmp(key, "?") != 0) return i;
    // Without this test an empty key would pass the digit loop below, and atoi would turn it into
    // index 0.
    if (!key[0]) return -1;
    for (const char* p = key; *p; ++p)
        if (*p < '0' || *p > '9') return -1;
    // Four digits at most keep atoi far from overflow; longer keys are refused, leading zeros
    // included.
    if (std::strlen(key) > 4) return -1;
    int32_t index = std::atoi(key);
    return index < n ? index : -1;
}

int32_t resolve_input(const qv_type_block* type, const qv_json_node* key) {
    uint32_t kind = kind_of(key);
    if (kind == QV_JSON_STRING) return resolve_input_text(type, qv_json_as_string(key));
    if (kind != QV_JSON_NUMBER) return -1;
    double x = qv_json_as_number(key, -1);
    // Unlike tab and block ids, a fraction is refused here rather than dropped: 1.5 gives -1, not
    // input 1.
    if (!std::isfinite(x) || x != std::trunc(x)) return -1;
    return x >= 0 && x < input_count(type) ? (int32_t)x : -1;
}

void block_label(ed_state* ed, ed_pool* pool, int32_t index, char* out, size_t size) {
    ax_block_label(ed, pool, index, out, size, 0);
}

const char* type_template(const qv_type_block* type) {
    // The label of the type's spec row comes first, then the type's own name, then an empty text,
    // so the result is never null.
    const ed_spec_row* row = spec_of_type(type);
    if (row && row->label) return row->label;
    return type && type->type_name ? type->type_name : "";
}

// ------------------------------------------------------------------------ edits

void edits_done(ed_state* ed, ed_tab* tab) {
    layout_tab(ed, &tab->pool);
    // An edit may free or move any block a run reaches: the whole cache goes, not only the
    // part that typing into a field would change.
    uint8_t editing = ed->slot_editing;
    // The flag is cleared just around the call and put back after it, so an edit by an agent does
    // not end the typing state the user is in.
    ed->slot_editing = 0;
    rt_cache_clear(ed);
    ed->slot_editing = editing;
}
