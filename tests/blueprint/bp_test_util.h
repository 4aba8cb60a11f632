// Helpers of the project-file tests: temporary folders, whole files and outside judges.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "qv_blueprint.h"
#include "../fixtures/shell.h"

namespace bp_test {

// mkdtemp overwrites the six X characters in place, hence the writable buffer. Its result points
// into tmpl, so it is copied into the returned string before tmpl goes away. A failure gives an
// empty string.
inline std::string temp_dir() {
    std::string tmpl = qvtest::temp_root() + "/qv-bp-XXXXXX";
    const char* d = mkdtemp(tmpl.data());
    return d ? d : "";
}

// Binary mode keeps line ends as stored, which the byte-for-byte comparisons need. A file that
// does not open reads as an empty string.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces earlier contents. The string is written by its length, so NUL bytes inside it reach the
// file too.
inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Runs a shell command; its exit status.
inline int run(const std::string& command) {
    // std::system returns a wait status, not an exit code. A command ended by a signal gives -1,
    // so it can't be taken for a success of 0.
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Standard output of a shell command.
inline std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Each object frees its project at the end of its scope, so one project belongs in one
// project_ptr; elsewhere pass get() or a pointer to the holder.
struct project_ptr {
    qv_bp_project* p;
    explicit project_ptr(qv_bp_project* project) : p(project) {}
    ~project_ptr() { qv_blueprint_free(p); }
    qv_bp_project* operator->() const { return p; }
    qv_bp_project* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Releases with std::free, so it only fits texts from the malloc family. A null text is allowed
// and reads as empty.
struct text_ptr {
    char* s;
    explicit text_ptr(char* text) : s(text) {}
    ~text_ptr() { std::free(s); }
    std::string str() const { return s ? s : ""; }
};

// A used slot at `index` with the given type.
inline qv_bp_block* put_block(qv_bp_tab* tab, int index, const char* type) {
    qv_bp_block* b = qv_blueprint_tab_slot(tab, index);
    b->used = 1;
    std::snprintf(b->type, sizeof b->type, "%s", type);
    return b;
}

// A project with every kind of content: two tabs (one a definition tab), linked stacks
// with mouths and inputs, groups, user blocks, and variables of every kind.
inline qv_bp_project* sample_project() {
    qv_bp_project* p = qv_blueprint_new();
    p->cur_tab = 1;
    int t0 = qv_blueprint_add_tab(p, "Principal", 0);
    qv_bp_tab* tab = qv_blueprint_tab(p, t0);
    tab->ws_sx = 12.5f;
    tab->ws_sy = -0.1f;
    tab->color = 3;
    qv_bp_block* hat = put_block(tab, 0, "Events.WhenRun");
    hat->x = 40;
    hat->y = 30.25f;
    put_block(tab, 1, "Control.Repeat");
    std::snprintf(tab->blocks[1].in_text[0], 64, "007");
    put_block(tab, 2, "Appearance.Say");
    std::snprintf(tab->blocks[2].in_text[0], 64, "ol\xC3\xA1, \"mundo\"\t\\ fim");
    put_block(tab, 3, "Operators.Add");
    std::snprintf(tab->blocks[3].in_text[1], 64, "1,5");
    // Slot 4 is skipped on purpose: the tab then has six slots but five blocks, and writers and
    // readers must cope with the gap.
    put_block(tab, 5, "Literal.Text");
    std::snprintf(tab->blocks[5].lit, 512, "linha 1\nlinha 2\r\n<tag a=\"b\">&amp;</tag>\x01");
    tab->blocks[5].x = 0.1f;
    tab->blocks[5].y = 1e-7f;
    // The third argument says where the child hangs: 0 is next, 1 to 3 are the mouths, 4 and up
    // the inputs. So block 2 lands in sub[0] of block 1, and block 3 in args[0] of block 2.
    qv_blueprint_link(tab, 0, 0, 1);
    qv_blueprint_link(tab, 1, 1, 2);
    qv_blueprint_link(tab, 2, 4, 3);
    qv_blueprint_top_add(tab, 0);
    qv_blueprint_top_add(tab, 5);
    tab->group_count = 1;
    tab->groups[0] = {10, 20, 300.5f, 200, 2, "Grupo, um"};

    int t1 = qv_blueprint_add_tab(p, "", 1);
    qv_bp_tab* def = qv_blueprint_tab(p, t1);
    // The definition tab and its user block point at each other: comp_id 0 names user_blocks[0],
    // whose tab field below names tab 1.
    def->comp_id = 0;
    put_block(def, 0, "Port.Define");
    std::snprintf(def->blocks[0].in_text[0], 64, "dobro");
    qv_blueprint_top_add(def, 0);

    p->user_block_count = 1;
    qv_bp_user_block* u = &p->user_blocks[0];
    std::snprintf(u->name, sizeof u->name, "dobro");
    u->input_count = 1;
    std::snprintf(u->inputs[0], 32, "n");
    u->output_count = 1;
    std::snprintf(u->outputs[0], 32, "resultado");
    u->part_count = 2;
    u->parts[0] = {3, "dobro de"};
    u->parts[1] = {0, "n"};
    u->color = 5;
    u->tab = 1;

    qv_blueprint_var_set_text(p, "contador", "42");
    qv_blueprint_var_set_text(p, "pi", "3.141592653589793");
    qv_blueprint_var_set_text(p, "codigo", "007x");
    // Kind and text are set by hand so that "007" is held as text; read as a number it would lose
    // its zeros.
    p->variables[2].kind = QV_BP_VAR_TEXT;
    std::snprintf(p->variables[2].text, 128, "007");
    qv_blueprint_var_set_text(p, "infinito", "inf");
    qv_blueprint_var_set_text(p, "grande", "1e300");
    return p;
}

}  // namespace bp_test

namespace bp_test {

// Runs a script for /usr/bin/python3 (given as text) with arguments; its exit status.
inline int python(const std::string& dir, const std::string& script, const std::string& args) {
    // The script is written into the test's own folder and goes away with it. A failed Python
    // assert ends the script with a nonzero status, so callers expect 0.
    std::string path = dir + "/judge.py";
    write_file(path, script);
    return run("/usr/bin/python3 " + path + " " + args);
}

}  // namespace bp_test
