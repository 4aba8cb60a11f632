// The tools that operate the interface through the accessibility tree of the previous
// frame: read it, act on a component, type text and press keys. Actions go through the
// editor's perform callback and show in the next frame.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "access/access.h"
#include "edmcp.h"
#include "quovix/util/utf8.h"
#include "input/input.h"

namespace {

constexpr uint32_t k_last_role = 23;

qv_a11y_tree* live_tree(ed_state* ed) {
    qv_a11y_tree* tree = ed->a11y_on ? ed->a11y_tree : nullptr;
    return qv_a11y_count(tree) > 0 ? tree : nullptr;
}

// The subtree of `start`: nodes are in document order, each subtree a run of deeper ones.
int32_t scope_end(const qv_a11y_tree* tree, int32_t start) {
    int32_t count = qv_a11y_count(tree);
    int32_t top = qv_a11y_node(tree, start)->depth;
    int32_t i = start + 1;
    while (i < count && qv_a11y_node(tree, i)->depth > top) ++i;
    return i;
}

// Every node after the root named exactly so, outermost only: the open dialogs and menus
// first, the one in front leading, then the rest in the order shown. A name may be borne by
// a dialog or menu and the button that opened it, or by a tab and its panel.
std::vector<int32_t> named(const qv_a11y_tree* tree, const char* name) {
    std::vector<int32_t> layers, rest;
    for (int32_t i = qv_a11y_count(tree) - 1; i > 0; --i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        if (std::strcmp(n->name, name) != 0) continue;
        if (n->role == QV_A11Y_DIALOG || n->role == QV_A11Y_MENU)
            layers.push_back(i);
        else
            rest.push_back(i);
    }
    std::reverse(rest.begin(), rest.end());
    std::vector<int32_t> out;
    auto apart = [&](int32_t i, size_t upto) {
        for (size_t k = 0; k < upto; ++k)
            if (ax_within(tree, out[k], i) || ax_within(tree, i, out[k])) return false;
        return true;
    };
    for (int32_t i : layers)
        if (apart(i, out.size())) out.push_back(i);
    // The rest are in order: one inside the last kept lies before that one's subtree ends.
    size_t open = out.size();
    int32_t end = 0;
    for (int32_t i : rest)
        if (i >= end && apart(i, open)) {
            out.push_back(i);
            end = scope_end(tree, i);
        }
    return out;
}

// Finds a component from "<prefix>role", "<prefix>name" and "<prefix>within"; -1 with the
// error written. What a user sees in front is found first: a match inside the open dialog or
// menu before one elsewhere. One lying behind a modal dialog or menu is never taken, as a
// press there would land on the dialog; with nothing else found, the error says so.
int32_t find_component(qv_a11y_tree* tree, qv_mcp_req* req, const char* prefix) {
    char key[32];
    std::snprintf(key, sizeof key, "%srole", prefix);
    const char* role_text = qv_mcp_req_str(req, key, nullptr);
    std::snprintf(key, sizeof key, "%sname", prefix);
    const char* name = qv_mcp_req_str(req, key, nullptr);
    std::snprintf(key, sizeof key, "%swithin", prefix);
    const char* within = qv_mcp_req_str(req, key, nullptr);
    uint32_t role = 0;
    if (role_text) {
        for (uint32_t r = 1; r <= k_last_role && !role; ++r)
            if (std::strcmp(qv_a11y_role_name(r), role_text) == 0) role = r;
        if (!role) {
            qv_mcp_req_error(req, "Papel \"%s\" desconhecido (ex.: botão, aba, bloco)",
                             ed_cut<60>(role_text).text);
            return -1;
        }
    }
    std::vector<int32_t> scopes{0};
    if (within) {
        scopes = named(tree, within);
        if (scopes.empty()) {
            qv_mcp_req_error(req, "Nao achei \"%s\" na interface (veja ui_tree)",
                             ed_cut<120>(within).text);
            return -1;
        }
    }
    int32_t layer = ax_front(tree, false), wall = ax_front(tree, true), hidden = -1;
    // An exact name before a part of one; in each, the open dialog or menu before the rest.
    for (int pass = 0; pass < 4; ++pass) {
        bool exact = pass < 2, in_layer = pass % 2 == 0;
        // The control of that very name lies behind: a part of another name is not it.
        if ((!exact && (!name || hidden >= 0)) || (in_layer && layer < 0)) continue;
        for (int32_t start : scopes) {
            int32_t end = scope_end(tree, start);
            for (int32_t i = start; i < end; ++i) {
                const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
                if (role && n->role != role) continue;
                if (name && !(exact ? std::strcmp(n->name, name) == 0
                                    : std::strstr(n->name, name) != nullptr))
                    continue;
                if (layer >= 0 && ax_within(tree, layer, i) != in_layer) continue;
                if (!ax_behind(tree, wall, i)) return i;
                if (hidden < 0) hidden = i;
            }
        }
    }
    if (hidden >= 0) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, hidden);
        const qv_a11y_node_rec* w = qv_a11y_node(tree, wall);
        qv_mcp_req_error(req, "%s \"%s\" está atrás do %s '%s'", qv_a11y_role_name(n->role),
                         ed_cut<120>(n->name).text, w->role == QV_A11Y_MENU ? "menu" : "diálogo",
                         ed_cut<120>(w->name).text);
        return -1;
    }
    qv_mcp_req_error(req, "Nao achei %s \"%s\" na interface (veja ui_tree)",
                     role_text ? ed_cut<60>(role_text).text : "componente",
                     ed_cut<120>(name ? name : "").text);
    return -1;
}

struct key_row {
    const char* name;
    int32_t code;
};

const key_row s_keys[] = {
    {"enter", 2}, {"escape", 1}, {"backspace", 3}, {"delete", 4}, {"tab", 5},
};

}  // namespace

void tool_ui_tree(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    qv_a11y_tree* tree = live_tree(ed);
    if (!tree) {
        qv_mcp_req_error(req, "A arvore acessivel esta desligada");
        return;
    }
    std::vector<int32_t> starts{0};
    const char* within = qv_mcp_req_str(req, "within", nullptr);
    if (within) {
        starts = named(tree, within);
        if (starts.empty()) {
            qv_mcp_req_error(req, "Nao achei \"%s\" na interface", ed_cut<120>(within).text);
            return;
        }
    }
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    if (!stream) {
        qv_mcp_req_error(req, "sem memoria");
        return;
    }
    // Each component of that name: the open menu and the button that opened it, a tab and
    // its panel.
    for (int32_t start : starts) qv_a11y_dump(tree, start, stream);
    std::fclose(stream);
    qv_mcp_req_text(req, "%s", text ? text : "");
    std::free(text);
}

void tool_ui_action(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    qv_a11y_tree* tree = live_tree(ed);
    if (!tree) {
        qv_mcp_req_error(req, "A arvore acessivel esta desligada");
        return;
    }
    int32_t node = find_component(tree, req, "");
    if (node < 0) return;
    const char* action = qv_mcp_req_str(req, "action", "activate");
    char description[300];
    qv_a11y_describe(tree, node, description, sizeof description);
    ed_mcp_take_refusal(nullptr, 0);
    int done;
    if (std::strcmp(action, "drop") == 0) {
        int32_t target = find_component(tree, req, "target_");
        if (target < 0) return;
        done = qv_a11y_drop(tree, node, target);
    } else {
        uint32_t bits = std::strcmp(action, "menu") == 0   ? QV_A11Y_MENU_ACTION
                        : std::strcmp(action, "edit") == 0 ? QV_A11Y_EDIT
                                                           : QV_A11Y_ACTIVATE;
        done = qv_a11y_do_action(tree, node, bits);
    }
    // The editor refused (a control that is off, one it cannot bring into view) or the
    // window refused what the action set going: the agent hears why.
    char refusal[256];
    bool refused = ed_mcp_take_refusal(refusal, sizeof refusal);
    if (!done && !refused) {
        qv_mcp_req_error(req, "\"%s\" nao aceita a acao %s", description, ed_cut<40>(action).text);
        return;
    }
    if (refused) {
        qv_mcp_req_error(req, "%s", refusal);
        return;
    }
    qv_mcp_req_text(req, "Feito: %s em \"%s\". A interface muda no proximo quadro (ui_tree).",
                    ed_cut<40>(action).text, description);
}

void tool_ui_type(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    const char* text = qv_mcp_req_str(req, "text", nullptr);
    const char* key = qv_mcp_req_str(req, "key", nullptr);
    int32_t code = -1;
    for (const key_row& row : s_keys)
        if (key && std::strcmp(row.name, key) == 0) code = row.code;
    // Text goes to the field with the focus; a key to it or to the open dialog or menu. With
    // neither nothing takes them, and saying they were typed would be false.
    if (qv_a11y_tree* tree = live_tree(ed); tree && !(key && code < 0)) {
        int32_t focus = qv_a11y_focus(tree);
        bool focused = focus >= 0 && !ax_behind(tree, ax_front(tree, true), focus);
        if (!focused && ((text && text[0]) || ax_front(tree, false) < 0)) {
            qv_mcp_req_error(req,
                             "Nenhum campo tem o foco: nada foi digitado (abra um campo "
                             "com ui_action e a acao edit)");
            return;
        }
    }
    ed_mcp_take_refusal(nullptr, 0);
    if (text && text[0]) ed_type_text(ed, quovix::util::utf8_valid(text).c_str());
    if (key) {
        if (code < 0) {
            qv_mcp_req_error(req,
                             "Tecla \"%s\" desconhecida (enter, escape, backspace, delete, tab)",
                             ed_cut<40>(key).text);
            return;
        }
        ed_press_key(ed, code);
    }
    // A key that commits a library path typed into a prompt is refused by the window.
    char refusal[256];
    if (ed_mcp_take_refusal(refusal, sizeof refusal)) {
        qv_mcp_req_error(req, "%s", refusal);
        return;
    }
    qv_mcp_req_text(req, "Digitado no componente com o foco.");
}
