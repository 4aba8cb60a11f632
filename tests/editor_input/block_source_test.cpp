// "Ver código-fonte" on every block type of every library, built-in and loadable: the code
// tab opens a file of the block's own library at its function's definition, from a working
// folder outside the checkout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/core/linked.h"
#include "ed.h"
#include "edharness.h"
#include "every_library.h"
#include "menu/menu.h"
#include "qv_environ.h"
#include "quovix/meta.h"
#include "quovix/modules.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t k_source_row = 21;  // "Ver código-fonte"

// The definition line of `function`: the name followed by '(' at the line's own level (not
// a call inside an expression or a body).
bool defines(const std::string& line, const std::string& function) {
    size_t at = line.find(function + "(");
    if (at == std::string::npos) at = line.find(function + " (");
    if (at == std::string::npos || line.empty() || line[0] == ' ' || line[0] == '\t') return false;
    std::string before = line.substr(0, at);
    return before.find_first_of("({=") == std::string::npos &&
           before.find("return") == std::string::npos;
}

}  // namespace

TEST(BlockSource, EveryBlockTypeOpensItsOwnLibrarysFileAtItsFunction) {
    everything all;
    ASSERT_NE(all.h, nullptr);
    std::vector<std::string> missing = all.load_plugins();
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    ed_state* ed = edh::editor(all.h);
    qv_rt* rt = edh::runtime(all.h);

    // The root folder: outside the checkout wherever it lies (its temporary folder may be
    // inside it), and nothing is written there.
    fs::path here = fs::current_path();
    fs::current_path("/");
    const fs::path checkout = fs::canonical(QV_SOURCE_DIR "/libraries");

    std::map<std::string, int> rows;  // block types tried per library
    std::vector<std::string> faults;
    for (uint32_t l = 0; l < qv_rt_library_count(rt); ++l) {
        qv_library* lib = qv_rt_library_at(rt, l);
        std::string name = qv_library_name(lib) ? qv_library_name(lib) : "";
        for (uint32_t i = 0; i < lib->n_members; ++i) {
            const qv_type_block* t = qv_block_as_type(lib->members[i]);
            if (!t || !t->type_name || (t->flags & QV_TYPE_HIDDEN)) continue;
            const qv_meta* meta = qv_meta_find(t->type_name);
            if (!meta || !meta->source || !meta->source[0]) continue;
            std::string type = t->type_name, fault = name + " " + type + ": ";
            ++rows[name];
            std::string json = R"({"clear": true, "stacks": [{"x": 60, "y": 80, "blocks": [)"
                               R"({"type": ")" +
                               type + R"(", "id": "b"}]}]})";
            std::string why;
            if (edh::build(all.h, json.c_str(), &why) < 1) {
                faults.push_back(fault + "not built: " + why);
                continue;
            }
            ed_tab* tab = &ed->tabs[ed->current_tab];
            layout_tab(ed, &tab->pool);
            edh::input_frame(all.h, {.x = 2, .y = 2});
            const ed_block& b = tab->pool.blocks[edh::block(all.h, "b")];
            const ed_view_rect& v = ed->view_rects[1];
            float z = tab->zoom > 0 ? tab->zoom : 1;
            float x = v.x + (b.lx + 4 - tab->scroll_x) * z;
            float y = v.y + 40 + (b.ly + b.top + b.row_h / 2 - tab->scroll_y) * z;
            edh::input_frame(all.h, {.x = x, .y = y, .r_down = true});
            int32_t row = -1;
            for (int32_t r = 0; ed->menu_open && r < ed->menu_count; ++r)
                if (ed->menu_items[r] == k_source_row) row = r;
            if (row < 0) {
                faults.push_back(fault + "no \"Ver código-fonte\" row");
                edh::input_frame(all.h, {.x = 2, .y = 2, .key = 1});
                continue;
            }
            float mx, my;
            ctx_pos(ed, &mx, &my);
            edh::input_frame(all.h, {.x = mx + 100, .y = my + 8 + 40 * row + 20, .l_down = true});
            edh::input_frame(all.h, {.x = mx + 100, .y = my + 8 + 40 * row + 20, .l_up = true});
            ed_tab* code = &ed->tabs[ed->current_tab];
            if (code->cls != ED_TAB_CODE) {
                faults.push_back(fault + "no code tab: " + ed->status);
                continue;
            }
            std::string path = code->code.path;
            std::error_code error;
            fs::path file = fs::canonical(path, error);
            fs::path own = checkout / name;
            std::string text =
                code->code.text ? std::string(code->code.text, code->code.length) : "";
            int32_t line = code->code.target_line;
            std::istringstream lines(text);
            std::string at;
            for (int32_t n = 0; n < line && std::getline(lines, at); ++n) {}
            if (error || file.string().rfind(own.string() + "/", 0) != 0)
                faults.push_back(fault + "opened " + path + ", not a file of " + own.string());
            else if (line < 1 || !defines(at, meta->function))
                faults.push_back(fault + path + ":" + std::to_string(line) + " is not " +
                                 meta->function + ": " + at);
            // Back to the blocks for the next type; the code tab goes (nothing was typed in it).
            tab_close(ed, ed->current_tab);
            tab_select(ed, 0);
        }
    }
    fs::current_path(here);
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n"
                                << ::testing::PrintToString(faults);
    // The libraries whose declared sources name no file as written, and one whose source
    // path another library's folder also holds, were among those tried.
    for (const char* name :
         {"quovix-tensor", "quovix-ai", "quovix-socket", "quovix-ssl", "quovix-http", "quovix-3d",
          "quovix-shader", "quovix-opentype", "quovix-variables"})
        EXPECT_GT(rows[name], 0) << name;
}
