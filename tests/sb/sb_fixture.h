// Helpers for the scratchblocks tests: tabs built by hand, a structural dump of a tab that
// leaves positions out, and an editor-like vocabulary with Portuguese labels.
#pragma once

#include "scratchblocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Lets a test fill a tab by hand, dump it as text, export it and offer the importer and exporter
// an editor's labels. Blocks are known by index: add and top allocate them, the link helpers join
// them, and the dump functions follow the same links back. vocab passes itself as the user pointer
// of its static callbacks; definitions land in defs and become labels only at the next refresh.
// The allocation counter set by this function is shared by the process, and tests put it back to 0
// when done.
extern "C" void qv_sb_fail_allocation_after(int n);

namespace sbt {

struct tab {
    qv_bp_tab t{};
    tab() = default;
    ~tab() { qv_blueprint_tab_free(&t); }
    // The destructor frees the tab's storage, so a copy would free it twice.
    tab(const tab&) = delete;
    tab& operator=(const tab&) = delete;
    qv_bp_block& operator[](int i) { return t.blocks[i]; }
    int add(const char* type, std::vector<std::string> texts = {}) {
        int b = qv_blueprint_alloc_block(&t);
        std::snprintf(t.blocks[b].type, sizeof t.blocks[b].type, "%s", type);
        // A block has sixteen inputs, so at most sixteen texts fit; each is cut to 63 bytes and a
        // terminator.
        for (size_t k = 0; k < texts.size(); ++k)
            std::snprintf(t.blocks[b].in_text[k], 64, "%s", texts[k].c_str());
        return b;
    }
    int top(const char* type, float y, std::vector<std::string> texts = {}) {
        int b = add(type, texts);
        t.blocks[b].y = y;
        qv_blueprint_top_add(&t, b);
        return b;
    }
    // Link slots are numbered 0 for the block below, 1 to 3 for the mouths and from 4 for the
    // inputs, so mouth(a, 2, b) uses slot 3 and arg(a, 0, b) slot 4.
    void below(int a, int b) { qv_blueprint_link(&t, a, 0, b); }
    void mouth(int a, int m, int b) { qv_blueprint_link(&t, a, m + 1, b); }
    void arg(int a, int k, int b) { qv_blueprint_link(&t, a, k + 4, b); }
};

inline std::string esc(const char* s) {
    std::string o;
    for (; *s; ++s) {
        if (*s == '"' || *s == '\\') o += '\\';
        o += *s;
    }
    return o;
}

// Types, input texts, literals and links of the stacks in y order; positions left out.
inline void dump_block(const qv_bp_tab& t, int i, std::string& o, int depth);
inline void dump_chain(const qv_bp_tab& t, int i, std::string& o, int depth) {
    o += "[";
    // A link out of range ends the chain, and the count ends one that runs in a circle.
    for (int n = 0; i >= 0 && i < t.slot_count && n < 100000; i = t.blocks[i].next, ++n) {
        if (n) o += ", ";
        dump_block(t, i, o, depth);
    }
    o += "]";
}
inline void dump_block(const qv_bp_tab& t, int i, std::string& o, int depth) {
    const qv_bp_block& b = t.blocks[i];
    // Depth grows with each mouth or input entered, so a block that holds itself stops here
    // instead of exhausting the call stack.
    if (depth > 300) {
        o += "...";
        return;
    }
    o += b.type;
    o += "{";
    for (int k = 0; k < 16; ++k) {
        // Inputs are shown with their index, so skipping empty ones loses nothing: "x", "", "z"
        // gives 0:"x" 2:"z".
        if (!b.in_text[k][0] && b.args[k] < 0) continue;
        o += " " + std::to_string(k) + ":";
        if (b.in_text[k][0]) o += "\"" + esc(b.in_text[k]) + "\"";
        if (b.args[k] >= 0) dump_block(t, b.args[k], o, depth + 1);
    }
    if (b.lit[0]) o += " lit:\"" + esc(b.lit) + "\"";
    for (int m = 0; m < 3; ++m) {
        if (b.sub[m] < 0) continue;
        o += " m" + std::to_string(m) + ":";
        dump_chain(t, b.sub[m], o, depth + 1);
    }
    o += "}";
}
inline std::string dump(const qv_bp_tab& t) {
    std::vector<int> tops(t.top, t.top + t.top_count);
    std::stable_sort(tops.begin(), tops.end(),
                     [&](int a, int b) { return t.blocks[a].y < t.blocks[b].y; });
    std::string o;
    for (int i : tops) {
        dump_chain(t, i, o, 0);
        o += "\n";
    }
    return o;
}

inline std::string export_text(const qv_bp_tab& t, const qv_scratchblocks_ops* ops = nullptr) {
    char* s = qv_scratchblocks_export(&t, ops);
    std::string out = s ? s : "<null>";
    std::free(s);
    return out;
}

// An editor-like vocabulary: Portuguese labels with their shapes, slot kinds and
// categories, and the custom blocks an import registers.
struct vocab {
    struct def {
        std::string name;
        std::vector<qv_sb_param> params;
        int reporter;
    };
    std::vector<def> defs;
    std::vector<std::string> user_types, user_labels;
    std::vector<qv_sb_label> labels;
    qv_scratchblocks_ops ops{};

    static int shape(const char* type, void*) {
        static const std::map<std::string, int> shapes = {
            {"Errors.Try", QV_SB_THREE_MOUTHS}, {"Errors.TryCatch", QV_SB_TWO_MOUTHS},
            {"Math.Max", QV_SB_REPORTER},       {"Control.StackCode", QV_SB_REPORTER},
            {"Control.Wait", QV_SB_COMMAND},    {"Events.WhenKey", QV_SB_HAT},
            {"Control.Stop", QV_SB_COMMAND}};
        auto it = shapes.find(type);
        return it == shapes.end() ? -1 : it->second;
    }
    static int slot_kind(const char* type, int input, void* user) {
        std::string t = type;
        for (const def& d : static_cast<vocab*>(user)->defs) {
            if (t != "User." + d.name) continue;
            // Inputs are numbered over the value parameters alone, kinds 0 and 1; words and the
            // name's marker take no number. With (a) name <ok> vezes (c), input 1 is ok and input
            // 2 is c.
            int k = 0;
            for (const qv_sb_param& p : d.params)
                if (p.kind <= 1 && k++ == input) return p.kind == 1 ? QV_SB_SLOT_BOOLEAN : 0;
        }
        if (t == "Control.StackCode") return QV_SB_SLOT_STACK;
        if (t == "Math.Max" || t == "Control.Wait" || t == "Control.Repeat")
            return QV_SB_SLOT_NUMBER;
        if (t == "Logic.Both") return QV_SB_SLOT_BOOLEAN;
        return input < 0 ? 0 : 0;
    }
    static const char* category(const char* type, void*) {
        std::string t = type;
        if (t.rfind("Math.", 0) == 0) return "Operadores";
        if (t.rfind("User.", 0) == 0) return "Meus Blocos";
        return t.rfind("Control.", 0) == 0 || t.rfind("Errors.", 0) == 0 ? "Controle" : nullptr;
    }
    static void define(const char* name, const qv_sb_param* params, int32_t count, int reporter,
                       void* user) {
        auto* v = static_cast<vocab*>(user);
        // Only defs grows here. The label table stays as it is, so the import that is running
        // keeps reading a stable array.
        v->defs.push_back({name, std::vector<qv_sb_param>(params, params + count), reporter});
    }
    static const char* define_label(const char* name, void* user) {
        auto* v = static_cast<vocab*>(user);
        for (size_t i = 0; i < v->user_types.size(); ++i)
            if (v->user_types[i] == std::string("User.") + name) return v->user_labels[i].c_str();
        return nullptr;
    }

    vocab() {
        // Up to 64 user blocks can be added without moving the strings, which keeps pointers
        // returned by define_label valid.
        user_types.reserve(64);
        user_labels.reserve(64);
        refresh();
    }
    // Makes the registered definitions known as labels, as the editor's user blocks are.
    void refresh() {
        labels = {{"IO.Print", "diga %1"},
                  {"Math.Max", "maior entre %1 e %2"},
                  {"Control.Wait", "espere %1 segundos"},
                  {"Control.Repeat", "repita %1 vezes"},
                  {"Control.StackCode", "código da pilha %1"},
                  {"Errors.Try", "tente"},
                  {"Errors.TryCatch", "tente capturar"},
                  {"Events.WhenKey", "quando a tecla %1 for pressionada"},
                  {"Logic.Both", "ambos %1 %2"},
                  {"Control.Stop", "pare"}};
        // Texts escaped as the editor escapes its user blocks' calls and define lines.
        auto esc = [](const std::string& text) {
            // The first call only measures. The extra byte holds the terminator, which pop_back
            // then removes: a//b needs 5 characters, a\//b, in a buffer of 6.
            std::string out(qv_scratchblocks_escape(text.c_str(), nullptr, 0) + 1, '\0');
            qv_scratchblocks_escape(text.c_str(), out.data(), out.size());
            out.pop_back();
            return out;
        };
        for (const def& d : defs) {
            // The name stands first unless a parameter marks where it stands.
            bool moved = false;
            for (const qv_sb_param& p : d.params) moved |= p.kind == QV_SB_PARAM_NAME;
            const std::string name = esc(d.name);
            // Two spellings are built: label numbers the inputs for matching, as in "%1 mede %2
            // vezes %3", and proto names them for the define line, "(a) mede <ok> vezes (c)". When
            // a parameter marks the name's place, both start with a blank, erased afterwards.
            std::string label = moved ? "" : name;
            int n = 0;
            for (const qv_sb_param& p : d.params)
                label += p.kind == QV_SB_PARAM_NAME ? " " + name
                         : p.kind == 2              ? " " + esc(p.name)
                                                    : " %" + std::to_string(++n);
            if (moved) label.erase(0, 1);
            bool known = false;
            for (const std::string& t : user_types) known |= t == "User." + d.name;
            if (!known) {
                user_types.push_back("User." + d.name);
                std::string proto = moved ? "" : name;
                for (const qv_sb_param& p : d.params)
                    proto += p.kind == QV_SB_PARAM_NAME ? " " + name
                             : p.kind == 2              ? " " + esc(p.name)
                             : p.kind == 1              ? " <" + esc(p.name) + ">"
                                                        : " (" + esc(p.name) + ")";
                if (moved) proto.erase(0, 1);
                user_labels.push_back(proto);
                user_labels_text.push_back(label);
            }
        }
        // The pointers are taken after the lists have stopped growing, since a push could move the
        // strings they point into.
        for (size_t i = 0; i < user_types.size(); ++i)
            labels.push_back({user_types[i].c_str(), user_labels_text[i].c_str(), 1});
        // Set last, because labels.data() can change while labels grows; it also stores this, so a
        // copied vocab would still point at the first one.
        ops = {labels.data(), static_cast<int32_t>(labels.size()),
               shape,         slot_kind,
               category,      this,
               define,        define_label};
    }
    std::vector<std::string> user_labels_text = std::vector<std::string>();
};

}  // namespace sbt
