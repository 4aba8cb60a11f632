// Validation of the links a project file brings: the editor walks slots, mouths, inputs
// and the top list by index, so every one of them is checked (and mended) before that.
#include <cstdio>
#include <new>
#include <vector>

#include "qv_blueprint.h"

namespace {

struct tab_links {
    std::vector<int32_t> holder;  // the one slot that holds each block, -1 for none
    std::vector<int8_t> code;     // where in the holder it hangs
};

int32_t* link_at(qv_bp_block* b, int code) {
    if (code == 0) return &b->next;
    if (code <= 3) return &b->sub[code - 1];
    return &b->args[code - 4];
}

int clamp_count(int32_t* count, int32_t max) {
    if (*count < 0) {
        *count = 0;
        return 1;
    }
    if (*count > max) {
        *count = max;
        return 1;
    }
    return 0;
}

// Every link points at a used slot of the tab, and each block has one holder.
int keep_one_holder(qv_bp_tab* t, int n, tab_links& L) {
    int fixes = 0;
    for (int s = 0; s < n; ++s) {
        qv_bp_block* b = &t->blocks[s];
        if (!b->used) continue;
        for (int code = 0; code < 20; ++code) {
            int32_t* link = link_at(b, code);
            int32_t c = *link;
            if (c == -1) continue;
            if (c < 0 || c >= n || c == s || !t->blocks[c].used || L.holder[c] != -1) {
                *link = -1;
                ++fixes;
                continue;
            }
            L.holder[c] = s;
            L.code[c] = static_cast<int8_t>(code);
        }
    }
    return fixes;
}

void detach(qv_bp_tab* t, tab_links& L, int v) {
    *link_at(&t->blocks[L.holder[v]], L.code[v]) = -1;
    L.holder[v] = -1;
}

// With one holder per block the links form chains upwards; a chain that comes back to
// itself is a cycle, broken where it closes.
int break_cycles(qv_bp_tab* t, int n, tab_links& L) {
    int fixes = 0;
    std::vector<int8_t> state(static_cast<size_t>(n), 0);
    std::vector<int> path;
    for (int s = 0; s < n; ++s) {
        if (!t->blocks[s].used || state[s]) continue;
        path.clear();
        int v = s;
        while (v != -1 && state[v] == 0) {
            state[v] = 1;
            path.push_back(v);
            v = L.holder[v];
        }
        if (v != -1 && state[v] == 1) {
            detach(t, L, v);
            ++fixes;
        }
        for (int p : path) state[p] = 2;
    }
    return fixes;
}

// Mouths and inputs nest at most QV_BP_MAX_NESTING levels; a deeper block is set free.
int limit_nesting(qv_bp_tab* t, int n, tab_links& L) {
    int fixes = 0;
    std::vector<int32_t> depth(static_cast<size_t>(n), 0);
    std::vector<int> queue;
    for (int s = 0; s < n; ++s)
        if (t->blocks[s].used && L.holder[s] == -1) queue.push_back(s);
    for (size_t qi = 0; qi < queue.size(); ++qi) {
        int v = queue[qi];
        qv_bp_block* b = &t->blocks[v];
        for (int code = 0; code < 20; ++code) {
            int c = *link_at(b, code);
            if (c < 0) continue;
            depth[c] = depth[v] + (code ? 1 : 0);
            if (depth[c] > QV_BP_MAX_NESTING) {
                detach(t, L, c);
                depth[c] = 0;
                ++fixes;
            }
            queue.push_back(c);
        }
    }
    return fixes;
}

int repair_tab(qv_bp_tab* t, int user_block_count) {
    int fixes = 0;
    if (t->slot_count < 0 || t->slot_count > t->slot_cap || (!t->blocks && t->slot_count)) {
        t->slot_count = t->blocks ? (t->slot_count < 0 ? 0 : t->slot_cap) : 0;
        ++fixes;
    }
    if (t->top_count < 0 || t->top_count > t->top_cap || (!t->top && t->top_count)) {
        t->top_count = t->top ? (t->top_count < 0 ? 0 : t->top_cap) : 0;
        ++fixes;
    }
    fixes += clamp_count(&t->group_count, QV_BP_MAX_GROUPS);
    if (t->comp_id < -1 || t->comp_id >= user_block_count) {
        t->comp_id = -1;
        ++fixes;
    }
    int n = t->slot_count;
    tab_links L;
    L.holder.assign(static_cast<size_t>(n), -1);
    L.code.assign(static_cast<size_t>(n), 0);
    fixes += keep_one_holder(t, n, L);
    fixes += break_cycles(t, n, L);
    fixes += limit_nesting(t, n, L);

    for (int s = 0; s < n; ++s) {
        qv_bp_block* b = &t->blocks[s];
        if (!b->used) continue;
        int32_t parent = L.holder[s], prel = parent == -1 ? -1 : L.code[s];
        if (b->parent != parent || b->prel != prel) {
            b->parent = parent;
            b->prel = prel;
            ++fixes;
        }
    }

    // The top list holds free-standing used blocks once each, and every block that nothing
    // holds, so no block of the file is lost from view.
    std::vector<uint8_t> listed(static_cast<size_t>(n), 0);
    int kept = 0;
    for (int i = 0; i < t->top_count; ++i) {
        int v = t->top[i];
        if (v < 0 || v >= n || !t->blocks[v].used || L.holder[v] != -1 || listed[v]) {
            ++fixes;
            continue;
        }
        listed[v] = 1;
        t->top[kept++] = v;
    }
    t->top_count = kept;
    for (int s = 0; s < n; ++s) {
        if (t->blocks[s].used && L.holder[s] == -1 && !listed[s]) {
            qv_blueprint_top_add(t, s);
            ++fixes;
        }
    }
    return fixes;
}

}  // namespace

extern "C" QV_EXPORT int qv_blueprint_repair(qv_bp_project* project, char* message, size_t size) {
    if (!project) return 0;
    int fixes = 0;
    try {
        fixes += clamp_count(&project->tab_count, QV_BP_MAX_TABS);
        fixes += clamp_count(&project->user_block_count, QV_BP_MAX_USER_BLOCKS);
        fixes += clamp_count(&project->var_count, QV_BP_MAX_VARS);
        int32_t more_cap = project->more_user_blocks ? project->more_user_block_cap : 0;
        fixes += clamp_count(&project->more_user_block_count, more_cap);
        if (project->user_block_count < QV_BP_MAX_USER_BLOCKS && project->more_user_block_count) {
            project->more_user_block_count = 0;
            ++fixes;
        }
        fixes += clamp_count(&project->list_count, project->lists ? project->list_cap : 0);
        fixes += clamp_count(&project->body_count, project->bodies ? project->body_cap : 0);
        int users = qv_blueprint_user_block_count(project);
        for (int i = 0; i < users; ++i) {
            qv_bp_user_block* u = qv_blueprint_user_block(project, i);
            fixes += clamp_count(&u->input_count, 8);
            fixes += clamp_count(&u->output_count, 8);
            fixes += clamp_count(&u->part_count, 16);
            if (u->tab < -1 || u->tab >= project->tab_count) {
                u->tab = -1;
                ++fixes;
            }
        }
        for (int i = 0; i < project->tab_count; ++i) fixes += repair_tab(&project->tabs[i], users);
        // A stored definition belongs to one existing user block; others are dropped.
        int kept = 0;
        for (int i = 0; i < project->body_count; ++i) {
            qv_bp_tab* b = &project->bodies[i];
            bool taken = false;
            for (int k = 0; k < kept && !taken; ++k)
                taken = project->bodies[k].comp_id == b->comp_id;
            if (b->comp_id < 0 || b->comp_id >= users || taken) {
                qv_blueprint_tab_free(b);
                ++fixes;
                continue;
            }
            fixes += repair_tab(b, users);
            if (kept != i) project->bodies[kept] = *b;
            ++kept;
        }
        project->body_count = kept;
        // A list without an array of items holds none.
        for (int i = 0; i < project->list_count; ++i) {
            qv_bp_list* l = &project->lists[i];
            l->name[sizeof l->name - 1] = '\0';
            if (qv_json_kind(l->items) != QV_JSON_ARRAY) {
                qv_json_release(l->items);
                l->items = qv_json_array();
                if (!l->items) throw std::bad_alloc();
                ++fixes;
            }
        }
    } catch (const std::bad_alloc&) {
        if (message && size) std::snprintf(message, size, "sem memoria");
        return -1;
    }
    if (fixes && message && size)
        std::snprintf(message, size, "projeto reparado: %d ligacoes invalidas descartadas", fixes);
    return fixes;
}
