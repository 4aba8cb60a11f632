// A workspace replaced while the pointer or the keyboard still holds something in it (a
// project opened, a scratchblocks text imported into a new tab, the tab closed): what was
// held ends as a cancelled drag ends, and nothing acts on the blocks or groups that took
// its place.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "pointer/pointer.h"
#include "project/project.h"
#include "sbed/sbed.h"

namespace {

const char* const k_stack =
    R"([{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun", "id": "hat"},
    {"type": "IO.Print", "id": "a"}, {"type": "IO.Print", "id": "b"},
    {"type": "IO.Print", "id": "c"}]}])";

struct block_pos {
    bool used;
    int32_t parent, next;
    float x, y, lx, ly;
};

std::vector<block_pos> positions(const ed_pool* pool) {
    std::vector<block_pos> out;
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        out.push_back({b.used != 0, b.parent, b.next, b.x, b.y, b.lx, b.ly});
    }
    return out;
}

struct replacement {
    const char* name;
    // Replaces the workspace; `project` is a file saved from it before anything was held.
    std::function<bool(Input&, const std::string& project)> replace;
    bool old_tab_kept;
};

const replacement k_cases[] = {
    {"projeto aberto",
     [](Input& in, const std::string& project) { return project_load(in.ed(), project.c_str()); },
     false},
    {"scratchblocks importado",
     [](Input& in, const std::string&) {
         return sb_import_text_(in.ed(),
                                "when flag clicked\nsay [um]\nsay [dois]\nsay [três]\n"
                                "say [quatro]\n",
                                "outro.sb");
     },
     true},
    {"aba fechada",
     [](Input& in, const std::string&) {
         return sb_import_text_(in.ed(), "when flag clicked\nsay [um]\nsay [dois]\n", "x.sb") &&
                tab_close(in.ed(), 0);
     },
     false},
};

// A workspace of one stack in a group, saved as a project file; the pointer at rest.
std::string setup(Input& in) {
    in.build(k_stack);
    ed_tab* first = in.tab();
    first->group_count = 1;
    first->groups[0] = {20, 20, 400, 300, 1, "grupo"};
    std::string project =
        std::string(::testing::TempDir()) + "replaced-" + std::to_string(getpid()) + ".json";
    EXPECT_TRUE(project_save(in.ed(), project.c_str()));
    in.move(0, 0);
    return project;
}

}  // namespace

TEST(ReplacedWorkspace, EndsTheDragAndTheGroupTitleEditHeldInIt) {
    for (const replacement& c : k_cases) {
        SCOPED_TRACE(c.name);
        Input in;
        ed_state* ed = in.ed();
        std::string project = setup(in);
        int32_t b = in.id("b");
        float x, y;
        in.to_window(in.blk("b").lx + 3, in.blk("b").ly + 3, &x, &y);
        in.press(x, y);
        in.move(x + 40, y + 30, true);
        ASSERT_EQ(ed->drag_mode, ED_DRAG_STACK);
        ASSERT_EQ(ed->drag_block, b);
        ed->group_edit = 0;  // the group's title being typed

        bool replaced = c.replace(in, project);
        std::remove(project.c_str());
        ASSERT_TRUE(replaced);
        EXPECT_EQ(ed->drag_mode, ED_DRAG_IDLE);
        EXPECT_EQ(ed->drag_block, -1);
        EXPECT_EQ(ed->group_edit, -1);
        if (c.old_tab_kept) {  // the stack stays where it was let go, no longer dragged
            const ed_pool* old = &ed->tabs[0].pool;
            for (int32_t i = 0; i < old->count; ++i) EXPECT_FALSE(old->blocks[i].dragging) << i;
        }
        ed_tab* now = in.tab();
        std::string title = now->group_count > 0 ? now->groups[0].title : "";
        layout_tab(ed, in.pool());
        std::vector<block_pos> before = positions(in.pool());
        // The hand goes on moving, lets go and types, as it would have.
        in.move(x + 200, y + 150, true);
        in.move(x + 260, y + 200, true);
        in.release(x + 260, y + 200);
        in.type("x");
        std::vector<block_pos> after = positions(in.pool());
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(after[i].used, before[i].used);
            EXPECT_EQ(after[i].parent, before[i].parent);
            EXPECT_EQ(after[i].next, before[i].next);
            EXPECT_EQ(after[i].x, before[i].x);
            EXPECT_EQ(after[i].y, before[i].y);
            EXPECT_EQ(after[i].lx, before[i].lx);
            EXPECT_EQ(after[i].ly, before[i].ly);
        }
        for (int32_t i = 0; i < in.pool()->count; ++i)
            EXPECT_FALSE(in.pool()->blocks[i].dragging) << i;
        if (now->group_count > 0) {
            EXPECT_EQ(std::string(now->groups[0].title), title);
        }
    }
}

TEST(ReplacedWorkspace, ClosesTheContextMenuAndTheTooltipShownInIt) {
    for (const replacement& c : k_cases) {
        for (bool menu : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (menu ? ", menu" : ", tooltip"));
            Input in;
            ed_state* ed = in.ed();
            std::string project = setup(in);
            float x, y;
            if (menu) {
                in.to_window(380, 300, &x, &y);  // inside the group, below the stack
                in.frame({.x = x, .y = y, .r_down = true});
                ASSERT_TRUE(ed->menu_open);
                ASSERT_EQ(ed->menu_group, 0);
            } else {  // Alt held over a block whose type has documentation
                char saved[1024];
                ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
                ASSERT_EQ(chdir(QV_SOURCE_DIR), 0);  // where the documentation is found
                in.to_window(in.blk("a").lx + 4, in.blk("a").ly + 4, &x, &y);
                in.move(x, y);
                in.frame({.x = x, .y = y, .mods = 4});
                ASSERT_EQ(chdir(saved), 0);
                ASSERT_TRUE(ed->tip.shown);
            }
            bool replaced = c.replace(in, project);
            std::remove(project.c_str());
            ASSERT_TRUE(replaced);
            // The menu's rows would act on group 0 of the workspace now shown; the tooltip
            // describes a block it no longer shows.
            EXPECT_FALSE(ed->menu_open);
            EXPECT_EQ(ed->menu_group, -1);
            EXPECT_FALSE(ed->tip.shown);
        }
    }
}
