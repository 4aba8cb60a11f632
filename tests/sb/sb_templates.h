// Stacks that use every writable built-in template once, with every input filled the way
// an import gives it back: texts in square slots, numbers in parenthesis slots, a boolean
// in angle slots, list blocks in list slots and a print in every mouth.
#pragma once

#include "sb_fixture.h"
#include "sb_internal.h"

#include <cstring>
#include <string>

namespace sbt {

inline void fill_inputs(tab& t, int b, const qv_sb::model& m) {
    for (int i = 0; i < m.t.count; ++i) {
        int k = m.input[i];
        if (k < 0) continue;
        const qv_sb::token& tk = m.t.tok[i];
        if (m.list[i]) {
            t.arg(b, k, t.add("List.Var", {"lista " + std::to_string(k)}));
        } else if (tk.kind == qv_sb::TK_ANGLE) {
            t.arg(b, k, t.add("Input.MouseDown"));
        } else if (tk.kind == qv_sb::TK_PAREN) {
            std::snprintf(t[b].in_text[k], 64, "%d", k + 1);
        } else {
            std::snprintf(t[b].in_text[k], 64, "%s%d", tk.dropdown ? "nome " : "texto ", k + 1);
        }
    }
}

// One stack per template: commands and mouths below a hat, reporters in a print, booleans
// in an if. Returns the number of stacks.
inline int build_every_template(tab& t) {
    qv_sb::model_set set{};
    if (!qv_sb::build_models(&set, nullptr, nullptr, 0)) return 0;
    int stacks = 0;
    float y = 0;
    for (int i = 0; i < set.count; ++i) {
        const qv_sb::model& m = set.models[i];
        if (!m.builtin || m.import_only) continue;
        int b = t.add(m.type);
        fill_inputs(t, b, m);
        y += 100;
        ++stacks;
        switch (m.shape) {
        case 'h':
            t[b].y = y;
            qv_blueprint_top_add(&t.t, b);
            t.below(b, t.add("IO.Print", {"depois"}));
            break;
        case 'r': {
            int p = t.top("IO.Print", y);
            t.arg(p, 0, b);
            break;
        }
        case 'b': {
            int p = t.top("Control.If", y);
            t.arg(p, 0, b);
            break;
        }
        default: {
            int h = t.top("Events.WhenRun", y);
            t.below(h, b);
            int mouths = m.shape == 'C' ? 2 : m.shape == 's' ? 0 : 1;
            for (int k = 0; k < mouths; ++k)
                t.mouth(b, k, t.add("IO.Print", {"boca " + std::to_string(k + 1)}));
            if (m.shape != 'e') t.below(b, t.add("IO.Print", {"fim"}));
        }
        }
    }
    qv_sb::free_models(&set);
    return stacks;
}

}  // namespace sbt
