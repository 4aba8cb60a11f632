// Projects: the editor's content to a project record and back, and the save, export and
// open actions on files. A save refuses what the record cannot hold instead of writing a
// file that would lose it; an open builds everything aside and replaces the editor only
// once the file has been read and mended.
#include "project/project.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_blueprint.h"
#include "qv_variables.h"
#include "quovix/vars.h"
#include "run/run.h"
#include "sbed/sbed.h"
#include "user/user.h"

namespace {

void copy_text(char* dst, size_t size, const char* src) {
    quovix::util::utf8_copy(dst, size, src ? src : "");
}

// What the record would lose of the editor's content, named in `why`; false when nothing.
bool cannot_keep(ed_state* ed, char* why, size_t size) {
    if (ed->user_count > QV_BP_MAX_USER_BLOCKS) {
        std::snprintf(why, size, "mais de %d blocos definidos", QV_BP_MAX_USER_BLOCKS);
        return true;
    }
    for (int32_t u = 0; u < ed->user_count; ++u) {
        const ed_user_block& ub = ed->users[u];
        int32_t tab = -1;
        bool in_tab = ub.tab >= 0 && ub.tab < ed->tab_count && ed->tabs[ub.tab].definition;
        if (!in_tab && ub.body && define_find(ed, ub.name, &tab) < 0) {
            std::snprintf(why, size, "a definição de %s só existe em aba fechada",
                          ed_cut<48>(ub.name).text);
            return true;
        }
    }
    int n = qv_variables_count();
    if (n > QV_BP_MAX_VARS) {
        std::snprintf(why, size, "mais de %d variáveis", QV_BP_MAX_VARS);
        return true;
    }
    for (int i = 0; i < n; ++i) {
        const char* name = qv_variables_name(i);
        const qv_value* v = qv_variables_value(i);
        if (std::strlen(name) >= sizeof(qv_bp_var{}.name)) {
            std::snprintf(why, size, "nome de variável longo demais: %s", ed_cut<40>(name).text);
            return true;
        }
        if (!v || v->kind == QV_NONE || v->kind == QV_REAL) continue;
        if (v->kind == QV_INTEGER) {
            if (v->payload.i > (int64_t(1) << 53) || v->payload.i < -(int64_t(1) << 53)) {
                std::snprintf(why, size, "inteiro grande demais na variável %s",
                              ed_cut<40>(name).text);
                return true;
            }
            continue;
        }
        if (v->kind == QV_TEXT) continue;
        std::snprintf(why, size, "a variável %s não é número nem texto", ed_cut<40>(name).text);
        return true;
    }
    return false;
}

bool fill_var(qv_bp_var* out, const char* name, const qv_value* v) {
    copy_text(out->name, sizeof out->name, name);
    out->kind = QV_BP_VAR_INTEGER;
    out->num = 0;
    if (!v) return true;
    if (v->kind == QV_INTEGER) {
        out->num = (double)v->payload.i;
    } else if (v->kind == QV_REAL) {
        out->kind = QV_BP_VAR_REAL;
        out->num = v->payload.r;
    } else if (v->kind == QV_TEXT) {
        out->kind = QV_BP_VAR_TEXT;
        return qv_blueprint_var_keep_text(out, v->payload.s);
    }
    return true;
}

// Stops and resets the run and drops every cached type, user block and tab.
void clear_content(ed_state* ed) {
    for (int32_t d = 0; d < ED_DETACHED_TABS; ++d)
        if (ed->dtabs[d].window) attach_tab(ed, d);
    vm_stop(ed);
    run_reset(ed);
    invalidate_types(ed);
    user_free_all(ed);
    for (int32_t u = 0; u < ed->user_count && u < ED_USER_MAX; ++u) ed->users[u] = ed_user_block{};
    ed->user_count = 0;
    for (int32_t t = 0; t < ED_MAX_TABS; ++t) {
        tab_doc_free(ed, &ed->tabs[t]);
        std::memset(&ed->tabs[t], 0, sizeof ed->tabs[t]);
    }
    ed->tab_count = 0;
    ed->current_tab = 0;
    qv_variables_clear();
}

}  // namespace

void tab_to_bp(const ed_tab* tab, qv_bp_tab* out) {
    out->comp_id = tab->user_block;
    out->color = tab->color;
    out->ws_sx = tab->scroll_x;
    out->ws_sy = tab->scroll_y;
    out->top_count = 0;
    const ed_pool& pool = tab->pool;
    for (int32_t i = 0; i < pool.tops_count; ++i) qv_blueprint_top_add(out, pool.tops[i]);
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
    for (int32_t i = 0; i < pool.count; ++i) {
        const ed_block& b = pool.blocks[i];
        if (!b.used) continue;
        qv_bp_block* s = qv_blueprint_tab_slot(out, i);
        if (!s) break;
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
}

qv_bp_project* ed_to_blueprint(ed_state* ed) {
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
    for (int32_t u = 0; u < ed->user_count && u < QV_BP_MAX_USER_BLOCKS; ++u) {
        const ed_user_block& src = ed->users[u];
        qv_bp_user_block& dst = p->user_blocks[p->user_block_count++];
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
    int n = qv_variables_count();
    for (int i = 0; i < n && p->var_count < QV_BP_MAX_VARS; ++i)
        if (!fill_var(&p->variables[p->var_count++], qv_variables_name(i), qv_variables_value(i))) {
            qv_blueprint_free(p);
            return nullptr;
        }
    return p;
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
        copy_text(b.type_name, sizeof b.type_name, s.type);
        b.type = b.type_name[0] ? qv_type_block_find(ed->runtime, b.type_name) : nullptr;
        b.x = s.x;
        b.y = s.y;
        b.parent = remap(s.parent);
        b.parent_slot = s.prel;
        b.next = remap(s.next);
        for (int k = 0; k < 3; ++k) b.mouth[k] = remap(s.sub[k]);
        for (int k = 0; k < 16; ++k) {
            b.input[k] = remap(s.args[k]);
            copy_text(b.input_text[k], sizeof b.input_text[k], s.in_text[k]);
        }
        copy_text(b.literal, sizeof b.literal, s.lit);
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

bool project_save(ed_state* ed, const char* path) {
    char why[160];
    if (cannot_keep(ed, why, sizeof why)) {
        ed_status(ed, false, "Falha ao salvar: %s (%s)", ed_cut<200>(path).text, why);
        return false;
    }
    qv_bp_project* p = ed_to_blueprint(ed);
    bool ok = p && qv_blueprint_save_file(p, path, QV_BP_JSON, 1);
    qv_blueprint_free(p);
    if (ok)
        ed_status(ed, true, "Projeto salvo: %s", ed_cut<200>(path).text);
    else
        ed_status(ed, false, "Falha ao salvar: %s", ed_cut<200>(path).text);
    return ok;
}

bool project_export(ed_state* ed, const char* path, int32_t format) {
    const char* name = qv_blueprint_format_name(format);
    char why[160];
    if (cannot_keep(ed, why, sizeof why)) {
        ed_status(ed, false, "Falha ao exportar %s: %s (%s)", name, ed_cut<200>(path).text, why);
        return false;
    }
    qv_bp_project* p = ed_to_blueprint(ed);
    bool ok = p && qv_blueprint_save_file(p, path, format, 1);
    qv_blueprint_free(p);
    if (ok)
        ed_status(ed, true, "Exportado %s: %s", name, ed_cut<200>(path).text);
    else
        ed_status(ed, false, "Falha ao exportar %s: %s", name, ed_cut<200>(path).text);
    return ok;
}

bool project_load(ed_state* ed, const char* path) {
    if (!path || !path[0]) return false;
    if (sb_is_text_path(path)) return sb_open_file(ed, path);
    char error[160] = "";
    qv_bp_project* p = qv_blueprint_load_file(path, error, sizeof error);
    if (!p) {
        ed_status(ed, false, "Falha ao abrir: %s", ed_cut<200>(error[0] ? error : path).text);
        return false;
    }
    // Relative paths inside the project now resolve beside it; only a file that opened
    // moves the base.
    const char* slash = std::strrchr(path, '/');
    if (slash && slash != path && std::strlen(path) < 1024) {
        char dir[1024];
        std::snprintf(dir, sizeof dir, "%.*s", (int)(slash - path), path);
        qv_path_set_base(dir);
    }
    clear_content(ed);
    for (int32_t u = 0; u < p->user_block_count && u < ED_USER_MAX; ++u) {
        const qv_bp_user_block& src = p->user_blocks[u];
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
        }
    }
    for (int32_t i = 0; i < p->var_count; ++i) {
        const qv_bp_var& v = p->variables[i];
        qv_value value;
        if (v.kind == QV_BP_VAR_REAL)
            value = qv_value_real(v.num);
        else if (v.kind == QV_BP_VAR_TEXT)
            value = qv_value_text(qv_blueprint_var_text(&v));
        else
            value = qv_value_integer(std::isfinite(v.num) ? (int64_t)v.num : 0);
        if (v.name[0]) qv_vars_declare_global(v.name, value);
        qv_value_free(&value);
    }
    int32_t cur = p->cur_tab >= 0 && p->cur_tab < ed->tab_count ? p->cur_tab : 0;
    qv_blueprint_free(p);
    palette_rebuild(ed);
    if (ed->tab_count > 0) tab_select(ed, cur);
    ed->console[0] = 0;
    ed_status(ed, true, "Projeto aberto: %s", ed_cut<200>(path).text);
    return true;
}
