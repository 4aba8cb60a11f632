// Confirming the block-definition dialog: a new block's head put in place below the stacks,
// an existing head updated, the definition tab made or reopened from the stored body, a
// rename followed by every call (in every tab and inside other blocks' stored bodies), and
// the user-block limit.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "dialogs/define.h"
#include "runs_fixture.h"

namespace {

// The key code that dlg_key receives for confirming.
constexpr int KEY_ENTER = 2;

// One row of the table: setup leaves the dialog open, the test presses Enter, then check looks at
// the result. Values that check needs from setup pass through locals of the test, captured by
// reference.
struct confirm_case {
    const char* what;
    // Builds the tabs and opens the dialog; returns the expected status text.
    std::function<std::string()> setup;
    // True expects status_ok 1 and a closed dialog; false expects status_ok 0 and a dialog still
    // open.
    bool confirmed;
    std::function<void()> check;
};

}  // namespace

class DefineDialogTest : public RunsTest {
  protected:
    // The index is the distance of the found entry from the start of ed->users. An unknown name
    // gives -1, which dlg_open takes as a request for a new block, so a misspelt name would not
    // edit anything.
    int32_t index_of(const char* name) {
        ed_user_block* ub = user_find(ed, name);
        return ub ? static_cast<int32_t>(ub - ed->users) : -1;
    }
    // Fills the dialog's name field directly instead of typing into it. Call it after dlg_open; a
    // text longer than the field is cut.
    void name(const char* text) { std::snprintf(ed->dlg.name, sizeof ed->dlg.name, "%s", text); }
    // A new block made through the dialog into a definition tab, given `body` there, stored
    // and its tab closed: the block then runs from its stored body alone.
    void stored(const char* block, const std::function<void()>& body) {
        dlg_open(ed, -1);
        name(block);
        ASSERT_TRUE(dlg_confirm(ed));
        // Confirming without in_place leaves the new definition tab current, so body() builds its
        // blocks there.
        int32_t tab = ed->current_tab;
        body();
        ed_user_block* ub = user_find(ed, block);
        ASSERT_NE(ub, nullptr);
        // The body has to be registered while the tab still exists, because closing the tab takes
        // the blocks built in it away.
        comp_register(ed, ub, tab);
        ASSERT_TRUE(tab_close(ed, tab));
        ASSERT_EQ(ub->tab, -1);
        // Back to the first tab, so the setup that called this goes on building there.
        tab_select(ed, 0);
    }
    // Every block of every tab and every stored body whose type name is `type_name`.
    int count_typed(const char* type_name, const qv_type_block* type = nullptr) {
        // With a type given, a block counts only if it also points at that type. This tells a call
        // that was really moved to the renamed block from one where only the name text changed.
        int n = 0;
        auto walk = [&](const ed_pool* pool) {
            for (int32_t i = 0; i < pool->count; ++i)
                if (pool->blocks[i].used && !std::strcmp(pool->blocks[i].type_name, type_name) &&
                    (!type || pool->blocks[i].type == type))
                    ++n;
        };
        for (int32_t t = 0; t < ed->tab_count; ++t) walk(&ed->tabs[t].pool);
        // Users without a stored body are skipped.
        for (int32_t u = 0; u < ed->user_count; ++u)
            if (ed->users[u].body) walk(&ed->users[u].body->pool);
        return n;
    }
    // Adds up the heights along the next links, which end at a negative index, and starts from the
    // top block's y. The heights must already be laid out.
    float chain_bottom(int32_t top) {
        float h = 0;
        for (int32_t i = top; i >= 0; i = pool()->blocks[i].next) h += pool()->blocks[i].h;
        return pool()->blocks[top].y + h;
    }
};

TEST_F(DefineDialogTest, ConfirmPaths) {
    // Written by a case's setup and read by its check. The lambdas hold references to these, so
    // they must outlive the table.
    int32_t tabs_before = 0, users_before = 0, head_before = -1;
    float head_y = 0;
    const confirm_case cases[] = {
        {"new block in place: its head below the lowest stack, scrolled into view",
         [&] {
             int32_t tall = flag_stack(40, {print("um"), print("dois")});
             int32_t low = stack(900, {print("tres")});
             // Gives the blocks their heights; without it chain_bottom would add up sizes not yet
             // computed.
             layout_tab(ed, pool());
             // The new head belongs 48 below whichever stack reaches lowest, not below the one
             // added last.
             head_y = std::max(chain_bottom(tall), chain_bottom(low)) + 48;
             tabs_before = ed->tab_count;
             dlg_open(ed, -1);
             ed->dlg.in_place = 1;
             name("girar");
             return std::string("Bloco \"girar\" criado: monte o corpo embaixo do \"defina\"");
         },
         true,
         [&] {
             int32_t tab = -1;
             int32_t head = define_find(ed, "girar", &tab);
             ASSERT_GE(head, 0);
             EXPECT_EQ(tab, 0);
             EXPECT_EQ(ed->tab_count, tabs_before);
             EXPECT_FLOAT_EQ(pool()->blocks[head].x, 40);
             EXPECT_FLOAT_EQ(pool()->blocks[head].y, head_y);
             EXPECT_FLOAT_EQ(ed->tabs[0].scroll_x, 0);
             // The view scrolls so that the head sits 60 below the top edge.
             EXPECT_FLOAT_EQ(ed->tabs[0].scroll_y, head_y - 60);
             ed_user_block* ub = user_find(ed, "girar");
             ASSERT_NE(ub, nullptr);
             // A block defined in place has no definition tab of its own.
             EXPECT_EQ(ub->tab, -1);
             ASSERT_NE(ub->type, nullptr);
             EXPECT_STREQ(ub->type->type_name, "User.girar");
         }},
        {"new block whose head is already placed: no second head, outputs from under it",
         [&] {
             // The head stands in the tab before the dialog opens, under the very name that will
             // be confirmed. Its Port.Out must become the block's output although no output is
             // added in the dialog.
             head_before = stack(300, {blk("Port.Define", "medir"), blk("Port.Out", "altura")});
             dlg_open(ed, -1);
             ed->dlg.in_place = 1;
             name("medir");
             return std::string("Bloco \"medir\" criado: monte o corpo embaixo do \"defina\"");
         },
         true,
         [&] {
             EXPECT_EQ(define_find(ed, "medir", nullptr), head_before);
             int heads = 0;
             // Heads are looked for among the stack tops, so a second Port.Define placed as its
             // own stack would raise the count to 2.
             for (int32_t t = 0; t < pool()->tops_count; ++t)
                 heads += !std::strcmp(pool()->blocks[pool()->tops[t]].type_name, "Port.Define");
             EXPECT_EQ(heads, 1);
             ed_user_block* ub = user_find(ed, "medir");
             ASSERT_NE(ub, nullptr);
             ASSERT_EQ(ub->n_out, 1);
             EXPECT_STREQ(ub->out_names[0], "altura");
         }},
        {"existing block with a head, renamed: the head and the calls in every tab follow",
         [&] {
             ed_user_block* ub = user_add(ed, "girar");
             comp_make_type(ed, ub);
             head_before = stack(300, {blk("Port.Define", "girar"), print("corpo")});
             flag_stack(40, {blk("User.girar")});
             // The setups use EXPECT because they return a string, and gtest's ASSERT macros only
             // compile in functions that return void.
             EXPECT_TRUE(tab_new_kind(ed, nullptr, false, ED_TAB_BLOCKS));
             top(blk("User.girar"), 40);
             tab_select(ed, 0);
             dlg_open(ed, index_of("girar"));
             dlg_add_part(ed, ED_PART_VALUE, "graus");
             name("virar");
             return std::string("Bloco \"virar\" atualizado");
         },
         true,
         [&] {
             EXPECT_EQ(user_find(ed, "girar"), nullptr);
             ed_user_block* ub = user_find(ed, "virar");
             ASSERT_NE(ub, nullptr);
             EXPECT_EQ(define_find(ed, "virar", nullptr), head_before);
             // The body under the head is kept.
             int32_t body = pool()->blocks[head_before].next;
             ASSERT_GE(body, 0);
             EXPECT_STREQ(pool()->blocks[body].type_name, "IO.Print");
             ASSERT_EQ(ub->n_in, 1);
             EXPECT_STREQ(ub->in_names[0], "graus");
             EXPECT_EQ(count_typed("User.girar"), 0);
             // One call is in the flag stack of the first tab, the other in the second tab; both
             // must point at the renamed block's type.
             EXPECT_EQ(count_typed("User.virar", ub->type), 2);
             // Running proves that the call still reaches the body under the head after the
             // rename.
             run_flag(ed);
             slices(5);
             EXPECT_EQ(console(), "corpo\n");
         }},
        {"new block without in_place: a definition tab named after it, with its inputs",
         [&] {
             tabs_before = ed->tab_count;
             dlg_open(ed, -1);
             dlg_add_part(ed, ED_PART_VALUE, "a");
             dlg_add_part(ed, ED_PART_BOOL, "b");
             name("somar");
             return std::string("Bloco \"somar\" salvo em Meus Blocos");
         },
         true,
         [&] {
             ASSERT_EQ(ed->tab_count, tabs_before + 1);
             const ed_tab& tab = ed->tabs[ed->current_tab];
             EXPECT_STREQ(tab.name, "somar");
             EXPECT_TRUE(tab.definition);
             // The link runs both ways: the tab holds the block's index, and the block holds the
             // tab's index.
             EXPECT_EQ(tab.user_block, index_of("somar"));
             EXPECT_STREQ(ed->def_name, "somar");
             ed_user_block* ub = user_find(ed, "somar");
             ASSERT_NE(ub, nullptr);
             EXPECT_EQ(ub->tab, ed->current_tab);
             EXPECT_NE(ub->body, nullptr);
             // Joins the port names in pool order, so the check covers the order of the inputs as
             // well as their names.
             std::string ins;
             for (int32_t i = 0; i < pool()->count; ++i)
                 if (pool()->blocks[i].used && !std::strcmp(pool()->blocks[i].type_name, "Port.In"))
                     ins += std::string(pool()->blocks[i].input_text[0]) + ";";
             EXPECT_EQ(ins, "a;b;");
         }},
        {"block whose definition tab was closed: a new tab from its stored body",
         [&] {
             stored("eco", [&] { stack(200, {print("ecoou")}); });
             tabs_before = ed->tab_count;
             dlg_open(ed, index_of("eco"));
             return std::string("Bloco \"eco\" salvo em Meus Blocos");
         },
         true,
         [&] {
             ASSERT_EQ(ed->tab_count, tabs_before + 1);
             EXPECT_EQ(user_find(ed, "eco")->tab, ed->current_tab);
             EXPECT_STREQ(ed->tabs[ed->current_tab].name, "eco");
             EXPECT_EQ(count_typed("IO.Print"), 2);  // the stored body's and the tab's copy
         }},
        {"renamed while its definition tab is open: the tab keeps the new name",
         [&] {
             dlg_open(ed, -1);
             name("pintar");
             // Confirmed here and not closed, so the definition tab is still open when the second
             // dialog renames the block.
             EXPECT_TRUE(dlg_confirm(ed));
             tab_select(ed, 0);
             top(blk("User.pintar"), 40);
             dlg_open(ed, index_of("pintar"));
             name("colorir");
             return std::string("Bloco \"colorir\" salvo em Meus Blocos");
         },
         true,
         [&] {
             EXPECT_EQ(user_find(ed, "pintar"), nullptr);
             ed_user_block* ub = user_find(ed, "colorir");
             ASSERT_NE(ub, nullptr);
             // The new name has to reach three places: the open tab, the stored body and the call
             // placed in the first tab.
             EXPECT_STREQ(ed->tabs[ub->tab].name, "colorir");
             EXPECT_STREQ(ub->body->name, "colorir");
             EXPECT_EQ(count_typed("User.colorir", ub->type), 1);
         }},
        {"renamed block called inside another block's stored body: the call follows",
         [&] {
             stored("somar", [&] { stack(200, {print("somou")}); });
             stored("usar", [&] { stack(200, {blk("User.somar")}); });
             // The flag stack calls only usar, so the run in the check reaches the renamed block
             // through usar's stored body.
             flag_stack(40, {blk("User.usar")});
             top(blk("User.somar"), 300);
             EXPECT_TRUE(tab_new_kind(ed, nullptr, false, ED_TAB_BLOCKS));
             top(blk("User.somar"), 40);
             tab_select(ed, 0);
             dlg_open(ed, index_of("somar"));
             name("adicionar");
             return std::string("Bloco \"adicionar\" salvo em Meus Blocos");
         },
         true,
         [&] {
             ed_user_block* ub = user_find(ed, "adicionar");
             ASSERT_NE(ub, nullptr);
             EXPECT_EQ(count_typed("User.somar"), 0);
             // The loose call of tab 0, the one of tab 2 and the one in usar's body (the new
             // definition tab holds no call).
             EXPECT_EQ(count_typed("User.adicionar"), 3);
             // Confirming made the new definition tab current, and the flag stack is in the first
             // tab.
             tab_select(ed, 0);
             run_flag(ed);
             slices(5);
             EXPECT_EQ(console(), "somou\n");
         }},
        {"the 8192nd user block exists: refused, the dialog stays open",
         [&] {
             // Only the count is raised to the limit; no blocks are created behind it.
             ed->user_count = ED_USER_MAX;
             users_before = ed->user_count;
             dlg_open(ed, -1);
             ed->dlg.in_place = 1;
             name("mais um");
             return std::string("Limite de blocos compostos atingido.");
         },
         false,
         [&] {
             EXPECT_TRUE(ed->dlg.open);
             EXPECT_EQ(ed->user_count, users_before);
             EXPECT_LT(define_find(ed, "mais um", nullptr), 0);
             // Puts the count back to zero, so that what follows does not go through entries that
             // were never filled in.
             ed->user_count = 0;
         }},
    };
    for (const confirm_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh editor for each case. gtest has already called SetUp once and calls TearDown
        // after the test, so this order keeps the calls paired.
        TearDown();
        SetUp();
        clear_tab();  // the starter stack
        std::string message = c.setup();
        // Enter goes through dlg_key, so the key handling is tested together with the
        // confirmation.
        dlg_key(ed, KEY_ENTER, false);
        EXPECT_STREQ(ed->status, message.c_str());
        EXPECT_EQ(ed->status_ok, c.confirmed ? 1 : 0);
        EXPECT_EQ(ed->dlg.open, c.confirmed ? 0 : 1);
        // A failed ASSERT inside a check leaves only that lambda, and the remaining cases still
        // run.
        c.check();
    }
}
