// Notes that reach the user whole: what a toast draws and what its alert reads out is the
// whole message, for the tabs a save leaves unsaved, the tabs a request would drop and the
// libraries an opened project needs; and a block no loaded library provides is drawn with
// room for what is plugged into it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../edmcp/json_access.h"
#include "codetab/codetab.h"
#include "edmcp/edmcp.h"
#include "input_fixture.h"
#include "project/project.h"
#include "quovix/modules.h"
#include "shown_toast.h"
#include "ui/ui.h"

namespace {

std::string scratch(const std::string& name) {
    return std::string(::testing::TempDir()) + std::to_string(getpid()) + "_" + name;
}

// The drawn lines, read in order, are the toast's text; so is what its alert reads out.
void expect_whole(const shown_toast& t) {
    EXPECT_TRUE(reads_as(t.lines, t.text))
        << "drawn in " << t.lines.size() << " lines: " << ::testing::PrintToString(t.lines);
    EXPECT_TRUE(reads_as(t.spoken, t.text)) << "read out: " << ::testing::PrintToString(t.spoken);
    EXPECT_LE(t.alert_name.size(), (size_t)QV_A11Y_NAME_SIZE - 1);
    EXPECT_EQ(t.text.rfind(t.alert_name, 0), 0u) << "the alert's name starts the message";
}

// Two code tabs with unsaved text, each named with 40 bytes.
std::vector<std::string> two_long_tabs(ed_state* ed) {
    std::vector<std::string> names;
    for (const char* stem :
         {"analise_dos_dados_do_experimento_A", "relatorio_final_das_medidas_B"}) {
        std::string name = stem;
        name += std::string(40 - name.size() - 2, '_') + ".c";
        EXPECT_EQ(name.size(), 40u);
        EXPECT_TRUE(tab_new_kind(ed, name.c_str(), false, ED_TAB_CODE));
        EXPECT_TRUE(code_text(ed, "int x;"));
        names.push_back(name);
    }
    return names;
}

// The header's button of that name, pressed where the frame drew it.
void press_button(Input& in, const char* name) {
    const qv_a11y_tree* tree = in.ed()->a11y_tree;
    int32_t node = qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_BUTTON, name, 0);
    ASSERT_GE(node, 0) << name;
    float x, y;
    qv_a11y_center(tree, node, &x, &y);
    in.press(x, y);
    in.release(x, y);
}

}  // namespace

// A save over two code tabs of 40-byte names, into a folder of a long name: the save
// message names both tabs; its toast draws it whole and its alert reads it out whole.
// The same for the warning that "Abrir" would drop both tabs.
TEST(WholeNotes, TheTabsNoteIsDrawnAndReadWhole) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    in.build(R"([{"x": 60, "y": 80, "blocks": [{"type": "IO.Print", "inputs": ["a", "1"]}]}])");
    std::vector<std::string> tabs = two_long_tabs(ed);
    tab_select(ed, 0);
    std::string folder = scratch("pasta_com_um_nome_bem_comprido_para_os_projetos");
    ASSERT_TRUE(mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST);
    std::string path = folder + "/projeto_com_as_duas_abas.json";
    std::string note =
        "as abas '" + tabs[0] + "', '" + tabs[1] + "' têm alterações não salvas nos seus arquivos";

    ASSERT_TRUE(project_save(ed, path.c_str())) << ed->status;
    std::string status = ed->status;
    ASSERT_NE(status.find(note), std::string::npos) << status;
    ASSERT_GE(edh::frame(in.h), 0);
    shown_toast saved = toast_with(in, "Projeto salvo");
    EXPECT_EQ(saved.text, status);
    expect_whole(saved);
    EXPECT_GT(saved.lines.size(), 4u) << "a message longer than four lines";

    ed->toast_count = 0;
    press_button(in, "Abrir");
    ASSERT_GE(edh::frame(in.h), 0);
    shown_toast warned = toast_with(in, "alterações não salvas");
    for (const std::string& tab : tabs) {
        EXPECT_NE(warned.text.find("'" + tab + "'"), std::string::npos) << warned.text;
    }
    EXPECT_GT(warned.text.size(), (size_t)QV_A11Y_NAME_SIZE - 1) << "longer than a name holds";
    expect_whole(warned);
    std::remove(path.c_str());
    rmdir(folder.c_str());
}

// A project that needs five libraries not loaded: the open names every one to load on the
// status line, in its toast and alert and in the MCP answer; a block of such a library
// with a reporter plugged into it is drawn with its label clear of that reporter.
TEST(WholeNotes, AProjectNeedingFiveLibrariesNamesEveryOne) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    qv_libman_scan(QV_SOURCE_DIR "/libraries", 3);  // where the library search looks
    in.build(R"([{"x": 60, "y": 80, "blocks": [
        {"type": "Csv.Rows", "id": "rows",
         "inputs": [{"type": "Variables.Get", "inputs": ["tabela_de_entrada"], "id": "plugged"}]},
        {"type": "Json.Get", "inputs": ["{}", "a"]},
        {"type": "Xml.Get", "inputs": ["<a/>", "a"]},
        {"type": "Regex.Match", "inputs": ["a", "a"]},
        {"type": "Markdown.ToHtml", "inputs": ["# a"]}]}])");
    std::string path = scratch("cinco_bibliotecas.json");
    ASSERT_TRUE(project_save(ed, path.c_str())) << ed->status;
    ed->status[0] = 0;
    const char* libraries[] = {"quovix-csv", "quovix-json", "quovix-xml", "quovix-regex",
                               "quovix-markdown"};

    std::string answer = edmcp_test::mcp_answer(ed, "open_project", "{\"path\": \"" + path + "\"}");
    std::string status = ed->status;
    ASSERT_GE(edh::frame(in.h), 0);
    shown_toast opened = toast_with(in, "Projeto aberto");
    for (const char* library : libraries) {
        SCOPED_TRACE(library);
        EXPECT_NE(status.find(library), std::string::npos) << status;
        EXPECT_NE(answer.find(library), std::string::npos) << answer;
    }
    size_t load = status.find("(carregue ");
    ASSERT_NE(load, std::string::npos) << status;
    EXPECT_EQ(status.find(" e mais ", load), std::string::npos) << "no library left to guess";
    for (const char* type : {"Csv.Rows", "Json.Get", "Xml.Get", "Regex.Match", "Markdown.ToHtml"})
        EXPECT_NE(answer.find(type), std::string::npos) << "the MCP answer is whole: " << answer;
    EXPECT_EQ(opened.text, status);
    // What is drawn and read out is the whole message, also where a long folder made the
    // status line shorten it.
    opened.text = project_open_message();
    expect_whole(opened);

    // The placeholder of Csv.Rows, as drawn: its label, then the reporter beside it.
    ed_pool* pool = in.pool();
    int32_t rows = -1;
    for (int32_t i = 0; i < pool->count; ++i)
        if (pool->blocks[i].used && std::strcmp(pool->blocks[i].type_name, "Csv.Rows") == 0)
            rows = i;
    ASSERT_GE(rows, 0);
    const ed_block& holder = pool->blocks[rows];
    ASSERT_GE(holder.input[0], 0) << "the reporter stays plugged";
    const ed_block& plugged = pool->blocks[holder.input[0]];
    float px0, py0, px1, py1;
    in.to_window(plugged.lx, plugged.ly, &px0, &py0);
    in.to_window(plugged.lx + plugged.w, plugged.ly + plugged.h, &px1, &py1);
    float hx0, hy0, hx1, hy1;
    in.to_window(holder.lx, holder.ly, &hx0, &hy0);
    in.to_window(holder.lx + holder.w, holder.ly + holder.h, &hx1, &hy1);
    EXPECT_LE(px1, hx1 + 0.5f) << "the placeholder holds its reporter";
    bool label = false;
    std::istringstream lines(edh::draw_list(in.h));
    for (std::string line; std::getline(lines, line);) {
        unsigned kind;
        float x, y, w, h, size;
        int used = 0;
        if (std::sscanf(line.c_str(), "%u %f %f %f %f%n", &kind, &x, &y, &w, &h, &used) < 5 ||
            kind != QV_DRAW_TEXT || line.substr((size_t)used + 1) != "Csv.Rows")
            continue;
        if (x < hx0 || x > hx1 || y < hy0 || y > hy1) continue;
        label = true;
        size = 12 * (in.tab()->zoom > 0 ? in.tab()->zoom : 1);
        float right = x + qv_ed_w.text_width("Csv.Rows", 12) * size / 12;
        EXPECT_TRUE(right <= px0 || x >= px1 || y + size / 2 <= py0 || y - size / 2 >= py1)
            << "the label (" << x << " to " << right << ") under the reporter (" << px0 << " to "
            << px1 << ")";
    }
    EXPECT_TRUE(label) << "the placeholder's label is drawn";
    std::remove(path.c_str());
}

// A project that needs every library the library search knows and the program has not
// loaded (more than a dozen): the MCP answer names each one; the status line names them as
// far as it holds and says how many more; its toast draws and its alert reads every one.
TEST(WholeNotes, MoreLibrariesThanTheStatusHoldsAreAllInTheAnswer) {
    Input in;
    in.move(0, 0);
    ed_state* ed = in.ed();
    qv_libman_scan(QV_SOURCE_DIR "/libraries", 3);
    std::vector<std::string> libraries;
    std::string blocks;
    for (int i = 0; i < qv_libman_count(); ++i) {
        const qv_manifest* m = qv_libman_entry(i);
        std::string name = m ? m->name : "";
        if (!m || !m->shared_library[0] || name.rfind("quovix-", 0) != 0 ||
            qv_rt_find_library(edh::runtime(in.h), m->name))
            continue;
        libraries.push_back(name);
        blocks += std::string(blocks.empty() ? "" : ", ") + R"({"type": ")" + name.substr(7) +
                  R"(.Bloco"})";
    }
    ASSERT_GT(libraries.size(), 10u);
    in.build((R"([{"x": 60, "y": 80, "blocks": [)" + blocks + "]}]").c_str());
    std::string path = scratch("todas_as_bibliotecas.json");
    ASSERT_TRUE(project_save(ed, path.c_str())) << ed->status;
    ed->status[0] = 0;

    std::string answer = edmcp_test::mcp_answer(ed, "open_project", "{\"path\": \"" + path + "\"}");
    std::string status = ed->status;
    ASSERT_GE(edh::frame(in.h), 0);
    size_t named = 0;
    for (const std::string& library : libraries) {
        EXPECT_NE(answer.find(library), std::string::npos) << library << ": " << answer;
        named += status.find(library) != std::string::npos;
    }
    ASSERT_LT(named, libraries.size()) << "the status line cannot hold them all: " << status;
    EXPECT_NE(
        status.find(" e mais " + std::to_string(libraries.size() - named) + " em Bibliotecas"),
        std::string::npos)
        << status;
    EXPECT_LT(status.size(), (size_t)ED_STATUS_SIZE);
    // The toast draws and its alert reads out the whole message, every library named.
    shown_toast opened = toast_with(in, "Projeto aberto");
    std::string drawn, spoken;
    for (const std::string& line : opened.lines) drawn += line + " ";
    for (const std::string& piece : opened.spoken) spoken += piece + " ";
    EXPECT_TRUE(reads_as(opened.spoken, project_open_message())) << spoken;
    for (const std::string& library : libraries) {
        EXPECT_NE(drawn.find(library), std::string::npos) << library << " not drawn: " << drawn;
        EXPECT_NE(spoken.find(library), std::string::npos) << library << " not read: " << spoken;
    }
    EXPECT_EQ(spoken.find(" e mais "), std::string::npos) << spoken;
    std::remove(path.c_str());
}
