// The headless half of the real-window project check. "make OUT.json CONSOLE" builds a
// project with a user block with an output, a group, a real (0.1 + 0.2), a text "007", a
// 300-byte text, a list variable and a named list, presses F5, writes the console, saves the
// project twice (the second save must give the same bytes). "resave IN.json OUT.json
// CONSOLE" opens a project, presses F5, writes the console and saves it again. Each prints
// the status lines and exits non-zero on any failure.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "edharness.h"
#include "project/project.h"
#include "qv_variables.h"
#include "qv_vector.h"
#include "quovix/vars.h"
#include "user/user.h"

void path_commit(ed_state* ed, int32_t purpose, const char* path);

namespace {

// Each print sits in a loop of one turn with Stage.Clear, which ends the slice at the loop's
// turn: every line is the console's last line for a frame of its own, so a window's
// accessibility log reports each of them (the first slice, run by F5 itself, prints
// nothing: a second one follows in the same frame). The pushes in a loop are compiled:
// they must reach the list the blocks read. "r - 0.3" is 5.55112e-17 only when 0.1 + 0.2 was
// kept to the last bit.
const char* kProgram = R"({"clear": true, "stacks": [
    {"blocks": [{"type": "Port.Define", "inputs": ["dobro"]},
        {"type": "Port.Out", "inputs": ["r", {"type": "Math.Mul",
            "inputs": [{"type": "Port.In", "inputs": ["n"]}, "2"]}]}]},
    {"x": 400, "blocks": [{"type": "Events.WhenRun"},
        {"type": "Control.Repeat", "inputs": ["1"], "mouths": [[{"type": "Stage.Clear"}]]},
        {"type": "Control.Repeat", "inputs": ["1"], "mouths": [[
            {"type": "IO.Print", "inputs": ["r - 0.3", {"type": "Math.Sub",
                "inputs": [{"type": "Variables.Get", "inputs": ["r"]}, "0.3"]}]},
            {"type": "Stage.Clear"}]]},
        {"type": "Control.Repeat", "inputs": ["1"], "mouths": [[
            {"type": "IO.Print", "inputs": ["s", {"type": "Variables.Get", "inputs": ["s"]}]},
            {"type": "Stage.Clear"}]]},
        {"type": "Control.Repeat", "inputs": ["1"], "mouths": [[
            {"type": "IO.Print", "inputs": ["d", {"type": "User.dobro", "inputs": ["21"]}]},
            {"type": "Stage.Clear"}]]},
        {"type": "Control.Repeat", "inputs": ["1"], "mouths": [[
            {"type": "IO.Print", "inputs": ["l", {"type": "Variables.Get", "inputs": ["l"]}]},
            {"type": "Stage.Clear"}]]},
        {"type": "Control.Repeat", "inputs": ["1"], "mouths": [[
            {"type": "IO.Print", "inputs": ["n", {"type": "List.Var", "inputs": ["nomes"]}]},
            {"type": "Stage.Clear"}]]},
        {"type": "Control.Repeat", "inputs": ["1"], "mouths": [[
            {"type": "IO.Print", "inputs": ["t", {"type": "String.Length",
                "inputs": [{"type": "Variables.Get", "inputs": ["t"]}]}]},
            {"type": "Stage.Clear"}]]},
        {"type": "List.Clear", "inputs": ["pilha"]},
        {"type": "Control.Repeat", "inputs": ["3"], "mouths": [[
            {"type": "List.Push", "inputs": ["7", "pilha"]}]]},
        {"type": "Control.Repeat", "inputs": ["1"], "mouths": [[
            {"type": "IO.Print", "inputs": ["p", {"type": "List.Var", "inputs": ["pilha"]}]},
            {"type": "Stage.Clear"}]]},
        {"type": "IO.Print", "inputs": ["fim", "ok"]}]}]})";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool make_values(ed_state* ed) {
    ed_user_block* ub = user_add(ed, "dobro");
    if (!ub) return false;
    ub->parts[0].kind = ED_PART_VALUE;
    std::snprintf(ub->parts[0].text, 32, "n");
    ub->n_parts = 1;
    comp_build_input_names(ub);
    if (!comp_make_type(ed, ub)) return false;
    ed_tab& tab = ed->tabs[ed->current_tab];
    tab.group_count = 1;
    tab.groups[0] = ed_group{10, 20, 300, 200, 3, "grupo"};
    qv_value r = qv_value_real(0.1 + 0.2);
    qv_vars_declare_global("r", r);
    qv_value s = qv_value_text("007");
    qv_vars_declare_global("s", s);
    qv_value_free(&s);
    qv_value t = qv_value_text((std::string(299, 'x') + "y").c_str());
    qv_vars_declare_global("t", t);
    qv_value_free(&t);
    qv_json_node* items = qv_json_parse(R"([0.30000000000000004, "007", [1, 2]])", nullptr, 0);
    if (!items) return false;
    qv_value l = qv_value_json(items);
    qv_vars_declare_global("l", l);
    qv_value_free(&l);
    bool ok = qv_vector_named_restore("nomes", items);
    qv_json_release(items);
    return ok;
}

// F5, then slices until the run ends; the console is written to `path`.
bool run_to(edh::harness* h, const char* path) {
    edh::frame(h, 17);
    edh::run_until_idle(h, 500, 16);
    std::ofstream(path, std::ios::binary) << edh::console(h);
    return true;
}

bool commit(ed_state* ed, int32_t kind, const char* path) {
    path_commit(ed, kind, path);
    std::printf("%s\n", ed->status);
    return ed->status_ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool make = argc == 4 && std::strcmp(argv[1], "make") == 0;
    bool resave = argc == 5 && std::strcmp(argv[1], "resave") == 0;
    if (!make && !resave) {
        std::fprintf(stderr,
                     "uso: %s make SAIDA.json CONSOLE | resave ENTRADA.json SAIDA.json "
                     "CONSOLE\n",
                     argv[0]);
        return 2;
    }
    std::string why;
    edh::harness* h = edh::open({}, &why);
    if (!h) {
        std::fprintf(stderr, "harness: %s\n", why.c_str());
        return 1;
    }
    ed_state* ed = edh::editor(h);
    bool ok = true;
    if (make) {
        ok = make_values(ed) && edh::build(h, kProgram, &why) == 2;
        if (!ok) std::fprintf(stderr, "montagem: %s\n", why.c_str());
        ok = ok && run_to(h, argv[3]) && commit(ed, 3, argv[2]);
        std::string first = slurp(argv[2]);
        ok = ok && commit(ed, 3, argv[2]);
        if (ok && slurp(argv[2]) != first) {
            std::fprintf(stderr, "o segundo salvamento difere do primeiro\n");
            ok = false;
        }
    } else {
        ok = commit(ed, 2, argv[2]) && run_to(h, argv[4]) && commit(ed, 3, argv[3]);
    }
    edh::close(h);
    return ok ? 0 : 1;
}
