// Projects: the editor's content to a project record and back, and the save, export and
// open actions on files. A save refuses what the record cannot hold instead of writing a
// file that would lose it, except a run's values: those are stored in a form the record
// holds and the status line names them. An open builds everything aside and replaces the
// editor only once the file has been read and mended.
#include "project/project.h"

#include <cerrno>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "lists/lists.h"
#include "menu/menu.h"
#include "qv_blueprint.h"
#include "qv_variables.h"
#include "quovix/graphics.h"
#include "quovix/modules.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/regular_file.h"
#include "quovix/util/utf8.h"
#include "quovix/vars.h"
#include "pointer/pointer.h"
#include "run/run.h"
#include "sbed/sbed.h"
#include "user/user.h"

namespace {

// The last open's message whole, for the MCP answer: the status line holds 255 bytes.
std::string s_open_message;

// Each editor's project file, absolute, once it was opened from or saved to one. Kept beside
// the editor's record, whose layout the modules share.
std::map<const ed_state*, std::string> s_places;

// The file just opened or written is the project: relative names resolve beside it, and
// the next "Salvar" and "Abrir" propose it. A bare name is the working folder's file, as
// the loader and the writer took it.
void take_place(const ed_state* ed, const char* path) {
    std::string place = path;
    if (place[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return;
        place = std::string(std::strcmp(cwd, "/") ? cwd : "") + "/" + place;
    }
    s_places[ed] = place;
    size_t slash = place.rfind('/');
    qv_path_set_base(slash == 0 ? "/" : place.substr(0, slash).c_str());
}

// The named lists of the lists library copy whose blocks run, when it has every function a
// project needs.
const ed_lists* saved_lists(ed_state* ed) {
    const ed_lists* lists = lists_of(ed);
    return lists && lists->count && lists->at && lists->clear_all && lists->restore ? lists
                                                                                    : nullptr;
}

// Whether a JSON value can be written and read back as it is: containers nested at most
// QV_BP_MAX_LIST_DEPTH deep (the reader has a nesting limit) and only finite numbers.
bool json_keepable(const qv_json_node* n, int depth) {
    switch (qv_json_kind(n)) {
    case QV_JSON_NUMBER: return std::isfinite(n->u.number);
    case QV_JSON_ARRAY:
        if (depth >= QV_BP_MAX_LIST_DEPTH) return false;
        for (uint32_t i = 0; i < n->u.array.length; ++i)
            if (!json_keepable(n->u.array.items[i], depth + 1)) return false;
        return true;
    case QV_JSON_OBJECT:
        if (depth >= QV_BP_MAX_LIST_DEPTH) return false;
        for (uint32_t i = 0; i < n->u.object.count; ++i)
            if (!json_keepable(n->u.object.values[i], depth + 1)) return false;
        return true;
    default: return true;
    }
}

// The value as the record can write it and read it back: a number that is not finite
// becomes its text ("inf", "-inf", "nan") and a container nested deeper than the reader
// takes becomes its JSON text; `changed` is set when anything did. A new reference (the
// value itself when it is kept as it is), or null when memory runs out.
qv_json_node* json_storable(qv_json_node* n, int depth, bool* changed) {
    if (!n || json_keepable(n, depth)) {
        if (n) qv_json_retain(n);
        return n;
    }
    *changed = true;
    uint32_t kind = qv_json_kind(n);
    if (kind == QV_JSON_NUMBER) {
        double x = n->u.number;
        return qv_json_string(std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf");
    }
    if (depth >= QV_BP_MAX_LIST_DEPTH) {
        char* text = qv_json_stringify(n);
        qv_json_node* node = text ? qv_json_string(text) : nullptr;
        std::free(text);
        return node;
    }
    bool array = kind == QV_JSON_ARRAY;
    qv_json_node* out = array ? qv_json_array() : qv_json_object();
    uint32_t count = array ? n->u.array.length : n->u.object.count;
    for (uint32_t i = 0; out && i < count; ++i) {
        qv_json_node* item = array ? n->u.array.items[i] : n->u.object.values[i];
        qv_json_node* kept = json_storable(item, depth + 1, changed);
        bool added = kept && (array ? qv_json_array_push(out, kept)
                                    : qv_json_object_set(out, n->u.object.keys[i], kept));
        qv_json_release(kept);
        if (!added) {
            qv_json_release(out);
            out = nullptr;
        }
    }
    return out;
}

// The user block's stored definition when no open tab and no definition stack holds it,
// so that only the project file can keep it; else null.
const ed_tab* body_only(ed_state* ed, const ed_user_block& ub) {
    int32_t tab = -1;
    bool in_tab = ub.tab >= 0 && ub.tab < ed->tab_count && ed->tabs[ub.tab].definition;
    if (in_tab || !ub.body || define_find(ed, ub.name, &tab) >= 0) return nullptr;
    return ub.body;
}

void copy_text(char* dst, size_t size, const char* src) {
    quovix::util::utf8_copy(dst, size, src ? src : "");
}

// What the record would lose of the editor's content, named in `why`; false when nothing.
bool cannot_keep(ed_state* ed, char* why, size_t size) {
    if (ed->user_count > QV_BP_MAX_ALL_USER_BLOCKS) {
        std::snprintf(why, size, "mais de %d blocos definidos", QV_BP_MAX_ALL_USER_BLOCKS);
        return true;
    }
    return false;
}

// How a run's value went into the record.
enum class kept { whole, as_text, partly_text, left_out };

// Fills a project variable in a form the record writes and reads back; `ok` turns false
// when memory runs out. An integer beyond what a double holds exactly keeps its digits as
// text; a value of a kind the record has no place for is left out.
kept fill_var(qv_bp_var* out, const char* name, const qv_value* v, bool* ok) {
    // A name a run made longer than the record holds: cut, it would reopen as another
    // variable, so it is left out (and named) instead of refusing the whole save.
    if (std::strlen(name) >= sizeof out->name) return kept::left_out;
    copy_text(out->name, sizeof out->name, name);
    out->kind = QV_BP_VAR_INTEGER;
    out->num = 0;
    if (!v || v->kind == QV_NONE) return kept::whole;
    if (v->kind == QV_INTEGER) {
        int64_t i = v->payload.i;
        if (i <= (int64_t(1) << 53) && i >= -(int64_t(1) << 53)) {
            out->num = (double)i;
            return kept::whole;
        }
        char digits[24];
        std::snprintf(digits, sizeof digits, "%" PRId64, i);
        out->kind = QV_BP_VAR_TEXT;
        *ok = qv_blueprint_var_keep_text(out, digits);
        return kept::as_text;
    }
    if (v->kind == QV_REAL) {  // the writer keeps a number that is not finite itself
        out->kind = QV_BP_VAR_REAL;
        out->num = v->payload.r;
        return kept::whole;
    }
    if (v->kind == QV_TEXT) {
        out->kind = QV_BP_VAR_TEXT;
        *ok = qv_blueprint_var_keep_text(out, v->payload.s);
        return kept::whole;
    }
    if (v->kind != QV_JSON) return kept::left_out;
    out->kind = QV_BP_VAR_JSON;
    bool changed = false;
    qv_json_node* node = json_storable(v->payload.json, 0, &changed);
    char* json = node ? qv_json_stringify(node) : nullptr;
    *ok = json && qv_blueprint_var_keep_text(out, json);
    std::free(json);
    qv_json_release(node);
    return changed ? kept::partly_text : kept::whole;
}

void note_kept(project_notes* notes, kept how, const std::string& name) {
    if (!notes || how == kept::whole) return;
    std::vector<std::string>& list = how == kept::as_text       ? notes->as_text
                                     : how == kept::partly_text ? notes->partly_text
                                                                : notes->left_out;
    list.push_back(name);
}

// A variable's value as the project holds it (the caller frees it).
qv_value var_value(const qv_bp_var& v) {
    if (v.kind == QV_BP_VAR_REAL) return qv_value_real(v.num);
    if (v.kind == QV_BP_VAR_TEXT) return qv_value_text(qv_blueprint_var_text(&v));
    if (v.kind == QV_BP_VAR_JSON) {
        const char* text = qv_blueprint_var_text(&v);
        qv_json_node* node = qv_json_parse(text, nullptr, 0);
        if (!node) return qv_value_text(text);  // not JSON after all: kept as its text
        qv_value value = qv_value_json(node);
        qv_json_release(node);
        return value;
    }
    return qv_value_integer(std::isfinite(v.num) ? (int64_t)v.num : 0);
}

void copy_user_block(const ed_user_block& src, qv_bp_user_block& dst) {
    copy_text(dst.name, sizeof dst.name, src.name);
    dst.input_count = src.n_in;
    dst.output_count = src.n_out;
    for (int32_t k = 0; k < src.n_in && k < 8; ++k)
        copy_text(dst.inputs[k], sizeof dst.inputs[k], src.in_names[k]);
    for (int32_t k = 0; k < src.n_out && k < 8; ++k)
        copy_text(dst.outputs[k], sizeof dst.outputs[k], src.out_names[k]);
    dst.part_count = src.n_parts;
    for (int32_t k = 0; k < src.n_parts && k < 16; ++k) {
        dst.parts[k].kind = src.parts[k].kind;
        copy_text(dst.parts[k].name, sizeof dst.parts[k].name, src.parts[k].text);
    }
    dst.color = src.color;
    dst.tab = src.tab;
}

// The outputs a definition head holds now, which its type follows only from the next sync.
void head_outputs(ed_state* ed, const ed_user_block& src, qv_bp_user_block& dst) {
    int32_t tab = -1;
    int32_t head = define_find(ed, src.name, &tab);
    if (head < 0 || tab < 0) return;
    char names[8][32] = {};
    int32_t n = 0;
    ed_pool* pool = &ed->tabs[tab].pool;
    define_outputs(pool, pool->blocks[head].next, names, &n);
    dst.output_count = n;
    for (int32_t k = 0; k < n && k < 8; ++k)
        copy_text(dst.outputs[k], sizeof dst.outputs[k], names[k]);
}

// A stored definition rebuilt from the project: a block tab of its own, outside the tabs.
ed_tab* body_from_bp(ed_state* ed, const qv_bp_tab& src, int32_t user_block) {
    auto* body = static_cast<ed_tab*>(std::calloc(1, sizeof(ed_tab)));
    if (!body) return nullptr;
    copy_text(body->name, sizeof body->name, src.name);
    body->definition = src.composite ? 1 : 0;
    body->user_block = user_block;
    body->color = src.color >= 0 && src.color < 8 ? src.color : 0;
    body->scroll_x = std::isfinite(src.ws_sx) ? src.ws_sx : 0;
    body->scroll_y = std::isfinite(src.ws_sy) ? src.ws_sy : 0;
    body->zoom = 1;
    body->cls = ED_TAB_BLOCKS;
    body->code.target_line = -1;
    body->image.current = -1;
    if (!bp_tab_load(ed, &src, &body->pool)) {
        body_free(ed, body);
        return nullptr;
    }
    return body;
}

// Stops and resets the run and drops every cached type, user block and tab.
void clear_content(ed_state* ed) {
    for (int32_t d = 0; d < ED_DETACHED_TABS; ++d)
        if (ed->dtabs[d].window) attach_tab(ed, d);
    vm_stop(ed);
    run_reset_all(ed);
    invalidate_types(ed);
    user_free_all(ed);
    for (int32_t u = 0; u < ed->user_count && u < ED_USER_MAX; ++u) ed->users[u] = ed_user_block{};
    ed->user_count = 0;
    pointer_forget(ed);  // nothing may keep pointing into the blocks that go
    for (int32_t t = 0; t < ED_MAX_TABS; ++t) {
        tab_doc_free(ed, &ed->tabs[t]);
        std::memset(&ed->tabs[t], 0, sizeof ed->tabs[t]);
        ed->tab_uids[t] = 0;
    }
    ed->tab_count = 0;
    ed->current_tab = 0;
    qv_variables_clear();
    if (const ed_lists* api = saved_lists(ed)) api->clear_all();
}

}  // namespace

void file_failure(ed_state* ed, const char* format, ...) {
    char text[ED_STATUS_SIZE + 512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ed_status(ed, false, "%s", text);
    const qv_backend* backend = qv_graphics_backend();
    if (ed->frames == 0 || !backend || backend == qv_graphics_null_backend())
        std::fprintf(stderr, "quovix-editor: %s\n", text);
}

bool pool_to_bp(const ed_pool* pool, qv_bp_tab* out) {
    for (int32_t i = 0; i < pool->tops_count; ++i) qv_blueprint_top_add(out, pool->tops[i]);
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        if (!b.used) continue;
        qv_bp_block* s = qv_blueprint_tab_slot(out, i);
        if (!s) return false;
        s->used = 1;
        copy_text(s->type, sizeof s->type, b.type_name);
        s->x = b.x;
        s->y = b.y;
        s->parent = b.parent;
        s->prel = b.parent_slot;
        s->next = b.next;
        for (int k = 0; k < 3; ++k) s->sub[k] = b.mouth[k];
        for (int k = 0; k < 16; ++k) {
            s->args[k] = b.input[k];
            copy_text(s->in_text[k], sizeof s->in_text[k], b.input_text[k]);
        }
        copy_text(s->lit, sizeof s->lit, b.literal);
    }
    return true;
}

void tab_to_bp(const ed_tab* tab, qv_bp_tab* out) {
    out->comp_id = tab->user_block;
    out->color = tab->color;
    out->ws_sx = tab->scroll_x;
    out->ws_sy = tab->scroll_y;
    out->top_count = 0;
    out->group_count = tab->group_count < QV_BP_MAX_GROUPS ? tab->group_count : QV_BP_MAX_GROUPS;
    for (int32_t g = 0; g < out->group_count; ++g) {
        const ed_group& src = tab->groups[g];
        qv_bp_group& dst = out->groups[g];
        dst.x = src.x;
        dst.y = src.y;
        dst.w = src.w;
        dst.h = src.h;
        dst.color = src.color;
        copy_text(dst.title, sizeof dst.title, src.title);
    }
    pool_to_bp(&tab->pool, out);
}

qv_bp_project* ed_to_blueprint(ed_state* ed, project_notes* notes) {
    // A definition may have gained or lost a "devolva" since its type was made: the types,
    // and the calls' shapes with them, follow their definitions before they are written. A
    // run keeps its types (remaking one stops it); the record still says what each head holds.
    if (!ed->running) define_sync(ed);
    qv_bp_project* p = qv_blueprint_new();
    if (!p) return nullptr;
    p->cur_tab = ed->current_tab;
    for (int32_t t = 0; t < ed->tab_count; ++t) {
        const ed_tab& tab = ed->tabs[t];
        int index = qv_blueprint_add_tab(p, tab.name, tab.definition);
        qv_bp_tab* out = index < 0 ? nullptr : qv_blueprint_tab(p, index);
        if (!out) break;
        tab_to_bp(&tab, out);
    }
    bool ok = true;
    for (int32_t u = 0; u < ed->user_count && ok; ++u) {
        qv_bp_user_block* dst = qv_blueprint_add_user_block(p);
        ok = dst != nullptr;
        if (!ok) break;
        copy_user_block(ed->users[u], *dst);
        head_outputs(ed, ed->users[u], *dst);
    }
    // Definitions that only the user block still holds (their tab was closed).
    for (int32_t u = 0; u < ed->user_count && ok; ++u) {
        const ed_tab* body = body_only(ed, ed->users[u]);
        if (!body) continue;
        qv_bp_tab* out = qv_blueprint_add_body(p, u);
        ok = out != nullptr;
        if (!ok) break;
        copy_text(out->name, sizeof out->name, body->name);
        out->composite = body->definition ? 1 : 0;
        tab_to_bp(body, out);
        out->comp_id = u;
    }
    int n = qv_variables_count();
    // Variables and lists a run made past what the record holds are left out and named, as
    // a value it cannot hold is: the user's blocks are saved all the same.
    for (int i = 0; i < n && ok; ++i) {
        const char* name = qv_variables_name(i);
        if (p->var_count >= QV_BP_MAX_VARS) {
            note_kept(notes, kept::left_out, name);
            continue;
        }
        qv_bp_var* var = &p->variables[p->var_count];
        kept how = fill_var(var, name, qv_variables_value(i), &ok);
        note_kept(notes, how, name);
        if (how == kept::left_out)
            *var = qv_bp_var{};
        else
            ++p->var_count;
    }
    const ed_lists* api = saved_lists(ed);
    int32_t lists = api ? api->count() : 0;
    for (int32_t i = 0; i < lists && ok; ++i) {
        const char* name = "";
        bool changed = false;
        qv_json_node* held = api->at(i, &name);
        if (i >= QV_BP_MAX_LISTS) {
            note_kept(notes, kept::left_out, std::string("lista ") + name);
            continue;
        }
        qv_json_node* items = json_storable(held, 0, &changed);
        ok = qv_blueprint_add_list(p, name, items);
        qv_json_release(items);
        if (changed) note_kept(notes, kept::partly_text, std::string("lista ") + name);
    }
    if (!ok) {
        qv_blueprint_free(p);
        return nullptr;
    }
    return p;
}

void bp_block_to_ed(ed_block* b, const qv_bp_block& s, const int32_t* map, int32_t cap) {
    auto remap = [&](int32_t link) { return link >= 0 && link < cap ? map[link] : -1; };
    copy_text(b->type_name, sizeof b->type_name, s.type);
    b->parent = remap(s.parent);
    b->parent_slot = s.prel;
    b->next = remap(s.next);
    for (int k = 0; k < 3; ++k) b->mouth[k] = remap(s.sub[k]);
    for (int k = 0; k < 16; ++k) {
        b->input[k] = remap(s.args[k]);
        copy_text(b->input_text[k], sizeof b->input_text[k], s.in_text[k]);
    }
    copy_text(b->literal, sizeof b->literal, s.lit);
}

bool bp_tab_load(ed_state* ed, const qv_bp_tab* tab, ed_pool* pool) {
    pool_free(pool);
    // Used slots are numbered densely in slot order, so a lone slot 65535 costs one block.
    int32_t cap = tab->slot_count > 0 ? tab->slot_count : 0;
    int32_t* map = cap ? (int32_t*)std::malloc(sizeof(int32_t) * (size_t)cap) : nullptr;
    if (cap && !map) return false;
    int32_t used = 0;
    for (int32_t i = 0; i < cap; ++i) map[i] = tab->blocks[i].used ? used++ : -1;
    if (used > ED_POOL_MAX) used = ED_POOL_MAX;
    auto remap = [&](int32_t link) { return link >= 0 && link < cap ? map[link] : -1; };
    bool ok = true;
    for (int32_t i = 0; i < cap; ++i) {
        int32_t d = map[i];
        if (d < 0) continue;
        if (!blk_reserve(pool, d)) {
            ok = false;
            break;
        }
        const qv_bp_block& s = tab->blocks[i];
        ed_block& b = pool->blocks[d];
        b.used = 1;
        b.uid = blk_next_uid();
        bp_block_to_ed(&b, s, map, cap);
        b.type = b.type_name[0] ? qv_type_block_find(ed->runtime, b.type_name) : nullptr;
        b.x = s.x;
        b.y = s.y;
    }
    if (ok)
        for (int32_t i = 0; i < tab->top_count; ++i) {
            int32_t d = remap(tab->top[i]);
            if (d >= 0 && d < pool->count && pool->blocks[d].used) top_add(pool, d);
        }
    std::free(map);
    pool_renest(pool);
    return ok;
}

namespace {

// A name cut to at most `width` bytes in its middle: names a run made alike up to their
// last characters ("..._numero1", "..._numero2") stay told apart.
std::string cut_name(const std::string& name, size_t width) {
    if (name.size() <= width) return name;
    char field[64];
    quovix::util::utf8_copy_middle(field, width + 1 < sizeof field ? width + 1 : sizeof field,
                                   name.c_str());
    return field;
}

// "a, b e mais 3": the first name always, more while the list stays within `width` bytes;
// each name cut to `cut` bytes.
std::string name_list(const std::vector<std::string>& names, const char* quote, size_t width,
                      size_t cut = 40) {
    std::string out;
    size_t shown = 0;
    for (const std::string& full : names) {
        std::string name = cut_name(full, cut);
        if (shown && out.size() + name.size() > width) break;
        out += (shown++ ? ", " : "") + (quote + name + quote);
    }
    if (shown < names.size()) out += " e mais " + std::to_string(names.size() - shown);
    return out;
}

// The values stored otherwise, each group named by its list or, in `counts` form, by how
// many it holds.
std::string value_notes(const project_notes& notes, size_t width, size_t cut, bool counts) {
    struct group {
        const char* what;
        const std::vector<std::string>& names;
    } groups[] = {{"; salvas como texto: ", notes.as_text},
                  {"; com partes como texto: ", notes.partly_text},
                  {"; deixadas de fora: ", notes.left_out}};
    std::string out;
    for (const group& g : groups) {
        if (g.names.empty()) continue;
        out += g.what;
        out += counts ? std::to_string(g.names.size()) + (g.names.size() > 1 ? " nomes" : " nome")
                      : name_list(g.names, "", width, cut);
    }
    return out;
}

// What the record holds otherwise than the editor does, for the status line of a save that
// succeeded, within `room` bytes: empty when nothing. The note on tabs with unsaved changes
// is always whole; the names of values are shortened, then counted, to make room for it.
std::string saved_notes(ed_state* ed, const project_notes& notes, size_t room) {
    std::vector<std::string> tabs;
    for (int32_t t = 0; t < ed->tab_count; ++t)
        if (tab_unsaved(ed->tabs[t])) tabs.push_back(ed->tabs[t].name);
    std::string tab_note;
    if (tabs.size() == 1)
        tab_note = "; a aba '" + tabs[0] + "' tem alterações não salvas no seu arquivo";
    else if (tabs.size() > 1)
        tab_note = "; as abas " + name_list(tabs, "'", 120, 48) +
                   " têm alterações não salvas nos seus arquivos";
    size_t left = room > tab_note.size() ? room - tab_note.size() : 0;
    static const struct {
        size_t width, cut;
    } k_forms[] = {{60, 40}, {0, 40}, {0, 24}, {0, 16}, {0, 11}};
    for (const auto& form : k_forms) {
        std::string values = value_notes(notes, form.width, form.cut, false);
        if (values.size() <= left) return values + tab_note;
    }
    return value_notes(notes, 0, 0, true) + tab_note;
}

// Writes the project in `format`; the status line says how it went, led by `done` (with
// the path) or `failed`.
bool write_project(ed_state* ed, const char* path, int32_t format, const char* done,
                   const char* failed) {
    char why[160];
    if (cannot_keep(ed, why, sizeof why)) {
        file_failure(ed, "%s: %s (%s)", failed, ed_cut_mid<120>(path).text, why);
        return false;
    }
    project_notes notes;
    qv_bp_project* p = ed_to_blueprint(ed, &notes);
    bool ok = p && qv_blueprint_save_file(p, path, format, 1);
    const char* reason = p ? quovix::util::write_failure_reason(errno) : "memória insuficiente";
    qv_blueprint_free(p);
    if (!ok) {
        file_failure(ed, "%s: %s (%s)", failed, ed_cut_mid<120>(path).text, reason);
        return false;
    }
    // The notes come first on a full line: the path is cut in its middle to make room for
    // them, down to 24 bytes, its file name kept.
    constexpr size_t k_path_least = 24;
    size_t room = ED_STATUS_SIZE - 1 - std::strlen(done) - 2;
    std::string more = saved_notes(ed, notes, room - k_path_least);
    room = more.size() + k_path_least < room ? room - more.size() : k_path_least;
    char shown[201];
    quovix::util::utf8_copy_middle(shown, room < sizeof shown ? room + 1 : sizeof shown, path);
    ed_status(ed, true, "%s: %s%s", done, shown, more.c_str());
    return true;
}

}  // namespace

namespace {

// The distinct names of the block types that the content uses and no loaded library
// provides, in the order met: tabs, then the stored definitions.
std::vector<std::string> missing_types(ed_state* ed) {
    std::vector<std::string> names;
    auto scan = [&](ed_pool* pool) {
        for (int32_t i = 0; i < pool->count; ++i) {
            ed_block* b = &pool->blocks[i];
            if (!b->used || !b->type_name[0] || blk_type(ed, b)) continue;
            bool known = false;
            for (const std::string& n : names) known = known || n == b->type_name;
            if (!known) names.push_back(b->type_name);
        }
    };
    for (int32_t t = 0; t < ed->tab_count; ++t) scan(&ed->tabs[t].pool);
    for (int32_t u = 0; u < ed->user_count; ++u)
        if (ed->users[u].body) scan(&ed->users[u].body->pool);
    return names;
}

// The library files the library search knows for the types, each once, in the order met.
std::vector<std::string> libraries_for(const std::vector<std::string>& types) {
    std::vector<std::string> libraries;
    for (const std::string& type : types) {
        char library[64];
        if (!library_for_type(type.c_str(), library, sizeof library)) continue;
        bool known = false;
        for (const std::string& l : libraries) known = known || l == library;
        if (!known) libraries.push_back(library);
    }
    return libraries;
}

// "Json.Get, Csv.Rows (carregue quovix-json, quovix-csv em Bibliotecas)": the types within
// `width` bytes, and the library files the library search knows for them within
// `library_width` (every one by default: they are what the user must load).
std::string missing_note(const std::vector<std::string>& types, size_t width,
                         size_t library_width = SIZE_MAX) {
    std::vector<std::string> libraries = libraries_for(types);
    std::string out = name_list(types, "", width, 40);
    if (!libraries.empty())
        out += " (carregue " + name_list(libraries, "", library_width, 40) + " em Bibliotecas)";
    return out;
}

// The open of a project that uses blocks no loaded library provides, within `room` bytes:
// every library to load is named, the types and the path giving way first; only when even
// then the line cannot hold them do the last libraries become "e mais N". With SIZE_MAX,
// the whole message.
std::string missing_open_message(const char* path, const std::vector<std::string>& types,
                                 size_t room) {
    const char* lead = "; usa blocos de libraries não carregadas: ";
    auto message = [&](size_t path_width, const std::string& note) {
        std::string shown = path;
        if (shown.size() > path_width) {
            char cut[256];
            quovix::util::utf8_copy_middle(cut, std::min(path_width + 1, sizeof cut), path);
            shown = cut;
        }
        return "Projeto aberto: " + shown + lead + note;
    };
    if (room == SIZE_MAX) return message(SIZE_MAX, missing_note(types, SIZE_MAX));
    static const struct { size_t path, types; } k_forms[] = {{60, 60}, {60, 0}, {24, 0}};
    for (const auto& form : k_forms) {
        std::string text = message(form.path, missing_note(types, form.types));
        if (text.size() <= room) return text;
    }
    for (size_t left = room;; left = left > 16 ? left - 16 : 0) {
        std::string text = message(24, missing_note(types, 0, left));
        if (text.size() <= room || left == 0) return text;
    }
}

}  // namespace

bool library_for_type(const char* type, char* out, size_t size) {
    const char* dot = type ? std::strchr(type, '.') : nullptr;
    if (!dot || dot == type || dot - type > 40 || size == 0) return false;
    // A library's types carry its name after the "quovix-" of its file: Json.Get is of
    // quovix-json.
    char wanted[48] = "quovix-";
    size_t n = std::strlen(wanted);
    for (const char* c = type; c < dot; ++c) wanted[n++] = (char)std::tolower((unsigned char)*c);
    wanted[n] = 0;
    for (int i = 0, count = qv_libman_count(); i < count; ++i) {
        const qv_manifest* m = qv_libman_entry(i);
        if (m && m->shared_library[0] && std::strcmp(m->name, wanted) == 0) {
            quovix::util::utf8_copy(out, size, m->name);
            return true;
        }
    }
    return false;
}

std::string missing_type_note(const char* type) { return missing_note({type ? type : ""}, 120); }

bool project_save(ed_state* ed, const char* path) {
    if (!write_project(ed, path, QV_BP_JSON, "Projeto salvo", "Falha ao salvar")) return false;
    take_place(ed, path);
    blocks_mark_saved(ed);
    return true;
}

bool project_export(ed_state* ed, const char* path, int32_t format) {
    char done[40], failed[48];
    const char* name = qv_blueprint_format_name(format);
    std::snprintf(done, sizeof done, "Exportado %s", name);
    std::snprintf(failed, sizeof failed, "Falha ao exportar %s", name);
    return write_project(ed, path, format, done, failed);
}

const std::string& project_open_message() { return s_open_message; }

const char* project_proposed(const ed_state* ed, const char* otherwise) {
    auto it = s_places.find(ed);
    // The path prompt holds what the dialog may be given; a longer path is not cut into
    // another file's.
    if (it == s_places.end() || it->second.size() >= sizeof ed->prompt) return otherwise;
    return it->second.c_str();
}

void project_forget(const ed_state* ed) {
    // Relative names of the next editor resolve in the working folder, as a new project's.
    if (s_places.erase(ed)) qv_path_set_base(nullptr);
}

bool project_file_holds_project(const char* path) {
    int fd = quovix::util::open_regular(path, nullptr);
    if (fd < 0) return false;
    // Only the first byte that is not blank decides; blanks before it are read past.
    char head[4096];
    bool first = true, json = false;
    for (;;) {
        int64_t got = quovix::util::read_up_to(fd, head, sizeof head - 1);
        if (got <= 0) break;
        head[got] = 0;
        const char* s = first ? quovix::util::utf8_skip_bom(head) : head;
        first = false;
        while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
        if (s < head + got) {
            json = *s == '{';
            break;
        }
    }
    ::close(fd);
    return json;
}

bool project_imports_text(const char* path) {
    return sb_is_text_path(path) && !project_file_holds_project(path);
}

bool project_load(ed_state* ed, const char* path) {
    s_open_message.clear();
    if (!path || !path[0]) return false;
    if (project_imports_text(path)) return sb_open_file(ed, path);
    char error[512] = "";  // room for the path and the reason after it
    qv_bp_project* p = qv_blueprint_load_file(path, error, sizeof error);
    if (!p) {
        file_failure(ed, "Falha ao abrir: %s", ed_cut<200>(error[0] ? error : path).text);
        return false;
    }
    // Only a file that opened moves the project's place.
    take_place(ed, path);
    clear_content(ed);
    int32_t users = qv_blueprint_user_block_count(p);
    for (int32_t u = 0; u < users && u < ED_USER_MAX; ++u) {
        const qv_bp_user_block& src = *qv_blueprint_user_block(p, u);
        ed_user_block& dst = ed->users[ed->user_count++];
        dst = ed_user_block{};
        copy_text(dst.name, sizeof dst.name, src.name);
        dst.n_in = src.input_count < 0 ? 0 : src.input_count > 8 ? 8 : src.input_count;
        dst.n_out = src.output_count < 0 ? 0 : src.output_count > 8 ? 8 : src.output_count;
        for (int32_t k = 0; k < dst.n_in; ++k)
            copy_text(dst.in_names[k], sizeof dst.in_names[k], src.inputs[k]);
        for (int32_t k = 0; k < dst.n_out; ++k)
            copy_text(dst.out_names[k], sizeof dst.out_names[k], src.outputs[k]);
        dst.n_parts = src.part_count < 0 ? 0 : src.part_count > 16 ? 16 : src.part_count;
        for (int32_t k = 0; k < dst.n_parts; ++k) {
            dst.parts[k].kind = src.parts[k].kind;
            copy_text(dst.parts[k].text, sizeof dst.parts[k].text, src.parts[k].name);
        }
        dst.color = src.color >= 0 && src.color < 8 ? src.color : 0;
        dst.tab = -1;
    }
    for (int32_t t = 0; t < p->tab_count && t < ED_MAX_TABS; ++t) {
        const qv_bp_tab& src = p->tabs[t];
        ed_tab& dst = ed->tabs[ed->tab_count++];
        std::memset(&dst, 0, sizeof dst);
        copy_text(dst.name, sizeof dst.name, src.name);
        dst.definition = src.composite ? 1 : 0;
        dst.user_block = src.comp_id >= 0 && src.comp_id < ed->user_count ? src.comp_id : -1;
        dst.color = src.color >= 0 && src.color < 8 ? src.color : 0;
        dst.scroll_x = std::isfinite(src.ws_sx) ? src.ws_sx : 0;
        dst.scroll_y = std::isfinite(src.ws_sy) ? src.ws_sy : 0;
        dst.code.target_line = -1;
        dst.image.current = -1;
        dst.image.zoom = 1;
        bp_tab_load(ed, &src, &dst.pool);
        dst.group_count = src.group_count < 0           ? 0
                          : src.group_count > ED_GROUPS ? ED_GROUPS
                                                        : src.group_count;
        for (int32_t g = 0; g < dst.group_count; ++g) {
            const qv_bp_group& gs = src.groups[g];
            ed_group& gd = dst.groups[g];
            gd.x = gs.x;
            gd.y = gs.y;
            gd.w = gs.w;
            gd.h = gs.h;
            gd.color = gs.color >= 0 && gs.color < 8 ? gs.color : 0;
            copy_text(gd.title, sizeof gd.title, gs.title);
        }
    }
    for (int32_t u = 0; u < ed->user_count; ++u) {
        ed_user_block* ub = &ed->users[u];
        int32_t bound = -1;
        for (int32_t t = 0; t < ed->tab_count && bound < 0; ++t)
            if (ed->tabs[t].definition && ed->tabs[t].user_block == u) bound = t;
        if (bound >= 0) {
            comp_register(ed, ub, bound);
            continue;
        }
        int32_t tab = -1;
        int32_t head = define_find(ed, ub->name, &tab);
        if (head >= 0 && tab >= 0) {
            ub->tab = -1;
            ub->n_out = 0;
            define_outputs(&ed->tabs[tab].pool, head, ub->out_names, &ub->n_out);
            comp_make_type(ed, ub);
            continue;
        }
        // A definition whose tab was closed comes back as the stored copy it was.
        for (int32_t b = 0; b < p->body_count; ++b) {
            if (p->bodies[b].comp_id != u) continue;
            ub->body = body_from_bp(ed, p->bodies[b], u);
            ub->tab = -1;
            if (ub->body) comp_make_type(ed, ub);
            break;
        }
    }
    for (int32_t i = 0; i < p->var_count; ++i) {
        const qv_bp_var& v = p->variables[i];
        qv_value value = var_value(v);
        if (v.name[0]) qv_vars_declare_global(v.name, value);
        qv_value_free(&value);
    }
    if (const ed_lists* api = saved_lists(ed))
        for (int32_t i = 0; i < p->list_count; ++i)
            api->restore(p->lists[i].name, p->lists[i].items);
    // Calls saved beside a definition that has since changed shape stand where they can.
    reshape_all(ed);
    int32_t cur = p->cur_tab >= 0 && p->cur_tab < ed->tab_count ? p->cur_tab : 0;
    qv_blueprint_free(p);
    palette_rebuild(ed);
    if (ed->tab_count > 0) tab_select(ed, cur);
    ed->console[0] = 0;
    // Blocks of a library not loaded stay as they were saved and come back whole once it is
    // loaded; until then the open names them and where to find them.
    std::vector<std::string> missing = missing_types(ed);
    blocks_mark_saved(ed);
    if (missing.empty()) {
        ed_status(ed, true, "Projeto aberto: %s", ed_cut<200>(path).text);
        s_open_message = ed->status;
        return true;
    }
    s_open_message = missing_open_message(path, missing, SIZE_MAX);
    ed_status(ed, false, "%s", missing_open_message(path, missing, ED_STATUS_SIZE - 1).c_str());
    toast_whole(ed, ed->status, s_open_message.c_str());  // the toast names every library
    return true;
}
