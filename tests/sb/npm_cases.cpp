// Prints, as JSON, texts the exporter writes with the structure the tab gave them: every
// built-in template's stack alone and all of them in one text (shapes and nesting), and
// stacks written through editor labels or the generic form (script and block counts).
#include "sb_templates.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds two tabs, exports each through qv_scratchblocks_export and prints one JSON array of
// records, each pairing a text with what its blocks say about it. main writes the brackets and
// emit the records, with one first flag passed by reference through both calls so that commas fall
// between them. The expected shapes and counts come from the block links, followed by chain,
// opaque_mouths and chain_length, not from the text. Those walks stop only at a negative index, so
// the tabs must hold no cycles.
std::string json_text(const std::string& s) {
    std::string o = "\"";
    // Bytes are read as unsigned so that those of an accented letter, 0x80 and up, do not compare
    // below 0x20; they pass through as UTF-8.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            o += '\\', o += static_cast<char>(c);
        else if (c == '\n')
            o += "\\n";
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else
            o += static_cast<char>(c);
    }
    return o + "\"";
}

const char* shape_name(int code) {
    switch (code) {
    case QV_SB_HAT: return "hat";
    case QV_SB_REPORTER: return "reporter";
    case QV_SB_BOOLEAN: return "boolean";
    case QV_SB_MOUTH:
    case QV_SB_TWO_MOUTHS:
    case QV_SB_CAP_MOUTH:
    case QV_SB_THREE_MOUTHS: return "c";
    default: return "stack";
    }
}

std::string chain(const qv_sb::model_set& set, const qv_bp_tab& t, int i) {
    std::string o = "[";
    for (bool first = true; i >= 0; i = t.blocks[i].next, first = false) {
        const qv_bp_block& b = t.blocks[i];
        // A definition is given the hat shape here, before the models are asked. The std::string
        // makes this a comparison of characters; b.type alone would compare addresses.
        int code = std::string(b.type) == "Port.Define" ? QV_SB_HAT : qv_sb::shape_of(&set, b.type);
        o += first ? "" : ",";
        o += "{\"shape\":\"" + std::string(shape_name(code)) + "\",\"mouths\":[";
        bool firstm = true;
        for (int m = 0; m < 3; ++m) {
            // An empty mouth leaves no entry, so an if-else with only its second mouth filled
            // gives a list of one chain. That is why the comma follows firstm and not m.
            if (b.sub[m] < 0) continue;
            o += firstm ? "" : ",";
            firstm = false;
            o += chain(set, t, b.sub[m]);
        }
        o += "]}";
    }
    return o + "]";
}

bool builtin_type(const qv_sb::model_set& set, const char* type) {
    for (int i = 0; i < set.count; ++i)
        if (set.models[i].builtin && !std::strcmp(set.models[i].type, type)) return true;
    return false;
}

// Whether the chain holds a block with mouths that the npm parser cannot know as such (its
// C shapes are those of its own Scratch blocks): it then reads the mouths' lines, "else"
// and "end" as blocks of the outer script.
bool opaque_mouths(const qv_sb::model_set& set, const qv_bp_tab& t, int i) {
    for (; i >= 0; i = t.blocks[i].next) {
        const qv_bp_block& b = t.blocks[i];
        int code = qv_sb::shape_of(&set, b.type);
        bool mouths = code == QV_SB_MOUTH || code == QV_SB_TWO_MOUTHS || code == QV_SB_CAP_MOUTH ||
                      code == QV_SB_THREE_MOUTHS;
        if (mouths && !builtin_type(set, b.type)) return true;
        if (qv_sb::mouth_model(&set, b.type)) return true;
        // A plugged-in block can open a mouth on the line of the block that holds it, as
        // Control.StackCode does inside a print.
        for (int k = 0; k < 16; ++k)
            if (b.args[k] >= 0 && qv_sb::mouth_model(&set, t.blocks[b.args[k]].type)) return true;
        for (int m = 0; m < 3; ++m)
            if (b.sub[m] >= 0 && opaque_mouths(set, t, b.sub[m])) return true;
    }
    return false;
}

int chain_length(const qv_bp_tab& t, int i) {
    int n = 0;
    // Blocks in mouths and inputs are not counted: the Errors.Try stack built in main gives 5,
    // though its mouths hold three more prints.
    for (; i >= 0; i = t.blocks[i].next) ++n;
    return n;
}

// The whole tab, then each stack alone (the top-level list holding only that stack).
void emit(const qv_bp_tab& tab, const qv_scratchblocks_ops* ops, bool structure, bool& first) {
    qv_sb::model_set set{};
    qv_sb::build_models(&set, ops, nullptr, 0);
    // Pass -1 takes the whole tab, so a tab with four stacks gives five records.
    for (int one = -1; one < tab.top_count; ++one) {
        // The copy borrows the tab's storage. For a single stack its top pointer moves to that
        // entry, and the block indexes stay valid because the blocks are shared.
        qv_bp_tab view = tab;
        if (one >= 0) {
            view.top = tab.top + one;
            view.top_count = 1;
        }
        char* text = qv_scratchblocks_export(&view, ops);
        std::string scripts = "[", counts = "[";
        bool opaque = false;
        for (int k = 0; k < view.top_count; ++k) {
            opaque |= opaque_mouths(set, view, view.top[k]);
            scripts += (k ? "," : "") + chain(set, view, view.top[k]);
            counts += (k ? "," : "") + std::to_string(chain_length(view, view.top[k]));
        }
        std::printf(
            "%s{\"text\":%s,\"structure\":%s,\"opaque\":%s,\"scripts\":%s,"
            "\"counts\":%s}\n",
            first ? "" : ",", json_text(text ? text : "").c_str(), structure ? "true" : "false",
            opaque ? "true" : "false", (scripts + "]").c_str(), (counts + "]").c_str());
        first = false;
        std::free(text);
    }
    qv_sb::free_models(&set);
}

}  // namespace

int main() {
    bool first = true;
    std::printf("[\n");
    {
        sbt::tab t;
        sbt::build_every_template(t);
        emit(t.t, nullptr, true, first);
    }
    {
        sbt::vocab v;
        v.defs.push_back({"dobro", {{0, "n"}, {1, "ok"}}, 0});
        v.refresh();
        sbt::tab t;
        int d = t.top("Port.Define", 10, {"dobro"});
        int p = t.add("IO.Print");
        t.below(d, p);
        t.arg(p, 0, t.add("Port.In", {"n"}));
        int h = t.top("Events.WhenKey", 20, {"espaço"});
        int w = t.add("Control.Wait", {"2"});
        t.below(h, w);
        int u = t.add("User.dobro", {"3"});
        t.below(w, u);
        int e = t.add("Errors.Try");
        t.below(u, e);
        for (int m = 0; m < 3; ++m) t.mouth(e, m, t.add("IO.Print", {"x"}));
        int m = t.add("Math.Max", {"1"});
        t.arg(m, 1, t.add("Math.Add", {"2", "3"}));
        int q = t.add("IO.Print");
        t.arg(q, 0, m);
        t.below(e, q);
        // The vocabulary has no label for Foo.Bar or Foo.Baz, so they go out in the generic form.
        t.top("Foo.Bar", 30, {"a", "b"});
        int g = t.top("Errors.TryCatch", 40);
        t.mouth(g, 0, t.add("Control.Stop"));
        t.mouth(g, 1, t.add("Foo.Baz"));
        emit(t.t, &v.ops, false, first);
    }
    std::printf("]\n");
    return 0;
}
