// User-defined blocks in runs: definition heads, stored bodies that outlive their tab,
// outputs, renaming, recursion and scopes.
#include "dialogs/define.h"
#include "runs_fixture.h"

class UserBlocksTest : public RunsTest {
  protected:
    ed_user_block* make_user(const char* name, std::initializer_list<const char*> inputs) {
        ed_user_block* ub = user_add(ed, name);
        EXPECT_NE(ub, nullptr);
        for (const char* in : inputs) {
            ub->parts[ub->n_parts].kind = ED_PART_VALUE;
            std::snprintf(ub->parts[ub->n_parts].text, 32, "%s", in);
            ++ub->n_parts;
        }
        comp_build_input_names(ub);
        EXPECT_TRUE(comp_make_type(ed, ub));
        return ub;
    }

    // A definition head named `name` with `body` below it.
    int32_t define(const char* name, float y, std::initializer_list<int32_t> body) {
        int32_t head = top(blk("Port.Define", name), y);
        int32_t last = head;
        for (int32_t b : body) {
            EXPECT_TRUE(attach_insert(pool(), last, 0, b));
            last = b;
        }
        return head;
    }

    int32_t port_out(const char* name, int32_t value) {
        int32_t out = blk("Port.Out", name);
        if (value >= 0) arg(out, 1, value);
        return out;
    }

    int32_t call(const char* type_name, const char* a = nullptr, const char* b = nullptr) {
        return blk(type_name, a, b);
    }

    int32_t math(const char* type, int32_t a, int32_t b, const char* ta = nullptr,
                 const char* tb = nullptr) {
        int32_t m = blk(type, ta, tb);
        if (a >= 0) arg(m, 0, a);
        if (b >= 0) arg(m, 1, b);
        return m;
    }
};

TEST_F(UserBlocksTest, DefinitionHeadReporterReturnsItsOutput) {
    clear_tab();
    make_user("soma", {"a", "b"});
    define("soma", 400,
           {port_out("resultado", math("Math.Add", blk("Port.In", "a"), blk("Port.In", "b")))});
    define_sync(ed);
    ASSERT_EQ(user_find(ed, "soma")->n_out, 1);
    flag_stack(40, {print("r", call("User.soma", "2", "40"))});
    run_flag(ed);
    slices(5);
    EXPECT_EQ(console(), "r = 42\n");
}

// fib as a user block calling itself: each call depth gets its own runtime blocks.
TEST_F(UserBlocksTest, RecursiveBlockComputesFibonacci) {
    clear_tab();
    make_user("fib", {"n"});
    int32_t branch = blk("Control.IfElse");
    arg(branch, 0, math("Operators.Lt", blk("Port.In", "n"), -1, nullptr, "2"));
    define("fib", 400, {branch});
    mouth(branch, 0, {port_out("resultado", blk("Port.In", "n"))});
    int32_t left = call("User.fib");
    arg(left, 0, math("Math.Sub", blk("Port.In", "n"), -1, nullptr, "1"));
    int32_t right = call("User.fib");
    arg(right, 0, math("Math.Sub", blk("Port.In", "n"), -1, nullptr, "2"));
    mouth(branch, 1, {port_out("resultado", math("Math.Add", left, right))});
    define_sync(ed);
    flag_stack(40, {print("fib", call("User.fib", "15"))});
    run_flag(ed);
    slices(5);
    EXPECT_EQ(console(), "fib = 610\n");
    EXPECT_EQ(ed->call_depth, 0);
}

TEST_F(UserBlocksTest, UnboundedRecursionStopsWithItsMessage) {
    clear_tab();
    make_user("eco", {});
    define("eco", 400, {call("User.eco")});
    flag_stack(40, {call("User.eco"), print("nunca")});
    run_flag(ed);
    slices(5);
    EXPECT_FALSE(ed->running);
    EXPECT_EQ(console(), "[ERRO] recursão profunda demais em bloco composto\n");
    EXPECT_EQ(ed->call_depth, 0);
}

// Runtime blocks count against the run's limit once per block and call depth: a body of
// 7000 blocks calling itself reaches 200000 of them before the depth limit, one of 6000
// reaches the depth limit first (32 depths, 192000 blocks).
TEST_F(UserBlocksTest, RuntimeBlockLimitComesBeforeTheDepthLimitForALongBody) {
    no_jit interpreted;  // each change statement then has a runtime block
    struct row {
        int body;
        const char* error;
    };
    for (row r : {row{7000, "[ERRO] limite de blocos em execução atingido\n"},
                  row{6000, "[ERRO] recursão profunda demais em bloco composto\n"}}) {
        SCOPED_TRACE(r.body);
        run_reset(ed);
        clear_tab();
        if (!user_find(ed, "eco")) make_user("eco", {});
        int32_t last = top(blk("Port.Define", "eco"), 400);
        for (int i = 0; i < r.body; ++i) {
            int32_t b = blk("Variables.Change", "x", "1");
            ASSERT_TRUE(attach_insert(pool(), last, 0, b));
            last = b;
        }
        ASSERT_TRUE(attach_insert(pool(), last, 0, call("User.eco")));
        flag_stack(40, {call("User.eco"), print("nunca")});
        run_flag(ed);
        slices(5);
        EXPECT_FALSE(ed->running);
        EXPECT_EQ(console(), r.error);
        EXPECT_EQ(ed->call_depth, 0);
    }
}

// The body sees its own variables and the globals, not the caller's locals.
TEST_F(UserBlocksTest, BodyRunsInAScopeOfItsOwn) {
    clear_tab();
    make_user("ver", {});
    define("ver", 400,
           {port_out("resultado", math("Math.Add", blk("Variables.Get", "segredo"),
                                       blk("Variables.Get", "g")))});
    define_sync(ed);
    flag_stack(40, {blk("Variables.DeclareLocal", "segredo", "5"), blk("Variables.Set", "g", "7"),
                    print("v", call("User.ver"))});
    run_flag(ed);
    slices(5);
    EXPECT_EQ(console(), "v = 7\n");
}

TEST_F(UserBlocksTest, TwoUserBlocksNeverShareAName) {
    ed_user_block* a = user_add(ed, "par");
    ASSERT_NE(a, nullptr);
    int32_t count = ed->user_count;
    EXPECT_EQ(user_add(ed, "par"), nullptr);
    EXPECT_EQ(ed->user_count, count);
    EXPECT_EQ(ed->status_ok, 0);
    ed_user_block* b = user_add(ed, "impar");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(user_rename(ed, b, "par"));
    EXPECT_STREQ(b->name, "impar");
    EXPECT_TRUE(user_rename(ed, b, "primo"));
    EXPECT_NE(qv_type_block_find(rt, "User.primo"), nullptr);
    EXPECT_EQ(qv_type_block_find(rt, "User.impar"), nullptr);
}

// A definition tab stored, run, given a second output, renamed and closed: the stored
// body keeps blocks of its own and still runs.
TEST_F(UserBlocksTest, StoredBodyOutlivesItsDefinitionTab) {
    clear_tab();
    ASSERT_TRUE(tab_new_kind(ed, "dobro", true, ED_TAB_BLOCKS));
    const int32_t def_tab = ed->current_tab;
    int32_t n = blk("Port.In", "n");
    ed_user_block* ub = user_add(ed, "dobro");
    ASSERT_NE(ub, nullptr);
    ub->parts[0] = {ED_PART_VALUE, "n"};
    ub->n_parts = 1;
    comp_build_input_names(ub);
    // The body: resultado = n * 2 (the tab's one Port.In block is plugged into it).
    int32_t mul = math("Math.Mul", n, -1, nullptr, "2");
    stack(200, {port_out("resultado", mul)});
    comp_register(ed, ub, def_tab);
    ASSERT_EQ(ub->n_out, 1);
    ASSERT_NE(ub->body, nullptr);

    tab_select(ed, 0);
    int32_t use = call("User.dobro", "21");
    flag_stack(40, {print("d", use)});
    run_flag(ed);
    slices(5);
    EXPECT_EQ(console(), "d = 42\n");

    // A second output.
    tab_select(ed, def_tab);
    stack(300, {port_out("metade", -1)});
    std::snprintf(pool()->blocks[pool()->tops[pool()->tops_count - 1]].input_text[1], ED_INPUT_TEXT,
                  "7");
    comp_register(ed, ub, def_tab);
    EXPECT_EQ(ub->n_out, 2);
    tab_select(ed, 0);
    run_flag(ed);
    slices(5);
    EXPECT_EQ(console(), "d = 42\n");

    // Renamed: the calling block follows the new name, as the definition dialog does.
    ASSERT_TRUE(user_rename(ed, ub, "duplo"));
    std::snprintf(pool()->blocks[use].type_name, ED_TYPE_NAME, "User.duplo");
    pool()->blocks[use].type = nullptr;
    ASSERT_TRUE(tab_close(ed, def_tab));
    EXPECT_EQ(ub->tab, -1);
    tab_select(ed, 0);
    run_flag(ed);
    slices(5);
    EXPECT_EQ(console(), "d = 42\n");
}

// Output added under a definition head between two runs re-makes the type at the next start.
TEST_F(UserBlocksTest, OutputAddedUnderAHeadReachesTheNextRun) {
    clear_tab();
    make_user("um", {});
    int32_t head = define("um", 400, {});
    flag_stack(40, {print("u", call("User.um"))});
    run_flag(ed);
    slices(5);
    EXPECT_EQ(console(), "u\n");
    EXPECT_TRUE(attach_insert(pool(), head, 0, port_out("resultado", -1)));
    std::snprintf(pool()->blocks[pool()->blocks[head].next].input_text[1], ED_INPUT_TEXT, "1");
    // The print block was built against the old type; the new start re-types it.
    run_flag(ed);
    slices(5);
    EXPECT_EQ(console(), "u = 1\n");
}

// "Salvar" on a definition tab's panel: refused without a name, then a new user block under
// the typed name (its inputs from the tab's Port.In blocks), then stored again into it.
TEST_F(UserBlocksTest, PanelSaveStoresTheDefinitionTabUnderTheTypedName) {
    ASSERT_TRUE(tab_new_kind(ed, nullptr, true, ED_TAB_BLOCKS));
    int32_t count = ed->user_count;
    ed->def_name[0] = '\0';
    EXPECT_FALSE(comp_panel_save(ed));
    EXPECT_STREQ(ed->status, "Digite um nome para o bloco antes de salvar.");
    EXPECT_EQ(ed->user_count, count);

    int32_t mul = math("Math.Mul", blk("Port.In", "lado"), -1, nullptr, "4");
    stack(200, {port_out("perímetro", mul)});
    std::snprintf(ed->def_name, sizeof ed->def_name, "quadrado");
    ASSERT_TRUE(comp_panel_save(ed));
    EXPECT_STREQ(ed->status, "Bloco \"quadrado\" salvo em Meus Blocos");
    EXPECT_EQ(ed->status_ok, 1);
    ed_user_block* ub = user_find(ed, "quadrado");
    ASSERT_NE(ub, nullptr);
    EXPECT_STREQ(ed->tabs[ed->current_tab].name, "quadrado");
    EXPECT_EQ(ub->n_in, 1);
    EXPECT_STREQ(ub->in_names[0], "lado");
    EXPECT_EQ(ub->n_out, 1);
    EXPECT_STREQ(ub->out_names[0], "perímetro");

    // Its input is a part of its label row: the dialog shows it and its OK keeps it.
    ASSERT_EQ(ub->n_parts, 1);
    EXPECT_EQ(ub->parts[0].kind, ED_PART_VALUE);
    EXPECT_STREQ(ub->parts[0].text, "lado");
    dlg_open(ed, static_cast<int32_t>(ub - ed->users));
    ASSERT_TRUE(dlg_confirm(ed));
    ASSERT_EQ(ub->n_in, 1);
    EXPECT_STREQ(ub->in_names[0], "lado");

    // Saved again: the same block, no second one.
    ASSERT_TRUE(comp_panel_save(ed));
    EXPECT_EQ(ed->user_count, count + 1);

    tab_select(ed, 0);
    clear_tab();
    flag_stack(40, {print("p", call("User.quadrado", "5"))});
    run_flag(ed);
    slices(5);
    EXPECT_EQ(console(), "p = 20\n");
}
