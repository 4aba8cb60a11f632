// The tree as text: role names, paths, one-line descriptions and the indented dump.
#include <cstdio>
#include <cstring>

#include "quovix/a11y.h"
#include "text.h"

namespace {

const char* const s_roles[] = {
    "",
    "aplicação",
    "área",
    "barra de ferramentas",
    "botão",
    "caixa de seleção",
    "opção",
    "campo de texto",
    "texto",
    "lista",
    "item",
    "lista de abas",
    "aba",
    "painel",
    "menu",
    "item de menu",
    "diálogo",
    "grupo",
    "tela de desenho",
    "aviso",
    "bloco",
    "encaixe",
    "divisória",
    "dica",
};

struct named_state {
    uint32_t bit;
    const char* name;
};

const named_state s_states[] = {
    {QV_A11Y_SELECTED, "selecionado"}, {QV_A11Y_CHECKED, "marcado"},  {QV_A11Y_OPEN, "aberto"},
    {QV_A11Y_DISABLED, "desativado"},  {QV_A11Y_EDITING, "editando"}, {QV_A11Y_RUNNING, "rodando"},
};

// Appends to a fixed buffer; the first piece that does not fit is cut on a character
// boundary and ends the text.
struct text_out {
    char* buf;
    size_t size;
    size_t len = 0;
    bool full = false;

    void put(const char* s) {
        if (full) return;
        size_t n = std::strlen(s);
        if (len + n + 1 > size) {
            full = true;
            n = size - 1 - len;
            while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        }
        std::memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
};

// The bit the editor sets on a component outside the part of its area shown.
constexpr uint32_t k_offscreen = 1024;

const char* label_of(const qv_a11y_node_rec& n) {
    return n.name[0] ? n.name : qv_a11y_role_name(n.role);
}

}  // namespace

QV_API const char* qv_a11y_role_name(uint32_t role) {
    return role < sizeof s_roles / sizeof s_roles[0] ? s_roles[role] : "";
}

QV_API char* qv_a11y_path(const qv_a11y_tree* tree, int32_t node, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    buffer[0] = '\0';
    if (!qv_a11y_node(tree, node)) return buffer;
    int32_t chain[QV_A11Y_MAX_OPEN];
    int n = 0;
    // Parents always come before their children, so the walk ends.
    for (int32_t i = node; n < QV_A11Y_MAX_OPEN && i >= 0 && i < tree->count;
         i = tree->nodes[i].parent) {
        if (tree->nodes[i].parent < 0) break;  // the root is left out
        chain[n++] = i;
    }
    text_out out{buffer, size};
    for (int k = n - 1; k >= 0; --k) {
        if (k != n - 1) out.put(" > ");
        out.put(label_of(tree->nodes[chain[k]]));
    }
    return buffer;
}

QV_API char* qv_a11y_describe(const qv_a11y_tree* tree, int32_t node, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    buffer[0] = '\0';
    const qv_a11y_node_rec* n = qv_a11y_node(tree, node);
    if (!n) return buffer;
    text_out out{buffer, size};
    if (n->name[0]) {
        out.put(n->name);
        out.put(", ");
    }
    out.put(qv_a11y_role_name(n->role));
    if (n->value[0]) {
        out.put(", ");
        out.put(n->value);
    }
    for (const named_state& s : s_states) {
        if (!(n->states & s.bit)) continue;
        out.put(", ");
        out.put(s.name);
    }
    if (n->description[0]) {
        out.put(". ");
        out.put(n->description);
    }
    return buffer;
}

QV_API void qv_a11y_dump(const qv_a11y_tree* tree, int32_t start, FILE* stream) {
    if (!tree || !stream || tree->count == 0) return;
    if (start < 0) start = 0;
    if (start >= tree->count) return;
    int32_t top = tree->nodes[start].depth;
    char text[400];
    for (int32_t i = start; i < tree->count; ++i) {
        const qv_a11y_node_rec& n = tree->nodes[i];
        if (i != start && n.depth <= top) break;
        qv_a11y_describe(tree, i, text, sizeof text);
        // The off-screen mark is the owner's and names no state, yet a reader of the dump
        // must know that the component is not where its rectangle says until brought to view.
        std::fprintf(stream, "%*s%s%s  [%.0f,%.0f %.0fx%.0f]\n", 2 * (n.depth - top), "", text,
                     (n.states & k_offscreen) ? " (fora da tela)" : "", n.x, n.y, n.w, n.h);
    }
}
