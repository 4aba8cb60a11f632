// The machine through whole runs: nesting, the runaway guard, errors ending one thread,
// try blocks, slices, the thread limit and the starter stack's output.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "quovix/util/utf8.h"
#include "runs_fixture.h"
#include "../fixtures/process.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The runs' runtime blocks by id: a freed block's address may be taken again, its id not.
std::unordered_set<uint64_t> tracked_ids(const ed_state* ed) {
    std::unordered_set<uint64_t> ids;
    for (int32_t i = 0; i < ed->tracked_count; ++i) ids.insert(ed->tracked[i]->id);
    return ids;
}

// How many of the blocks named by `ids` are still tracked.
int32_t still_tracked(const ed_state* ed, const std::unordered_set<uint64_t>& ids) {
    int32_t n = 0;
    for (int32_t i = 0; i < ed->tracked_count; ++i) n += ids.count(ed->tracked[i]->id) != 0;
    return n;
}

}  // namespace

TEST_F(RunsTest, StarterStackPrintsTheGoldenText) {
    run_flag(ed);
    slices(100);
    EXPECT_FALSE(ed->running);
    EXPECT_EQ(console(),
              read_file(std::string(QV_SOURCE_DIR) + "/tests/data/editor_runs/starter.txt"));
}

// Every slice redirects standard output into a temporary file and puts it back: many
// slices leave no descriptor behind and print nothing to the real output.
TEST_F(RunsTest, PrintingSlicesLeaveDescriptorsAndOutputAlone) {
    clear_tab();
    int32_t forever = blk("Control.Forever");
    flag_stack(40, {forever});
    mouth(forever, 0, {print("a"), blk("Stage.Line")});

    std::fflush(stdout);
    std::string sink =
        std::string(::testing::TempDir()) + "runs-stdout-" + std::to_string(getpid()) + ".txt";
    int real = dup(STDOUT_FILENO);
    FILE* out = std::fopen(sink.c_str(), "w");
    ASSERT_NE(out, nullptr);
    dup2(fileno(out), STDOUT_FILENO);
    struct stat before_stat {};
    fstat(STDOUT_FILENO, &before_stat);
    int before = qvtest::open_descriptors();

    run_flag(ed);
    for (int i = 0; i < 10000 && ed->running; ++i) vm_frame(ed);
    bool still_running = ed->running;
    std::string shown = console();

    int after = qvtest::open_descriptors();
    struct stat after_stat {};
    fstat(STDOUT_FILENO, &after_stat);
    std::fflush(stdout);
    dup2(real, STDOUT_FILENO);
    close(real);
    std::fclose(out);

    EXPECT_TRUE(still_running);
    EXPECT_EQ(after, before);
    EXPECT_EQ(after_stat.st_ino, before_stat.st_ino);
    EXPECT_EQ(read_file(sink), "");
    std::remove(sink.c_str());
    EXPECT_EQ(shown.substr(shown.size() - 2), "a\n");
}

// 31 nested loops fit in a thread's 64 frames (the stack's chain, then a flow frame and a
// body frame per loop); the 32nd body does not.
TEST_F(RunsTest, NestingDepthLimit) {
    struct Case {
        int depth;
        bool prints;
    } cases[] = {{31, true}, {32, false}};
    for (const Case& c : cases) {
        clear_tab();
        ed->console[0] = '\0';
        int32_t outer = blk("Control.Repeat", "1");
        flag_stack(40, {outer});
        int32_t inner = outer;
        for (int i = 1; i < c.depth; ++i) {
            int32_t r = blk("Control.Repeat", "1");
            mouth(inner, 0, {r});
            inner = r;
        }
        mouth(inner, 0, {print("fundo")});
        run_flag(ed);
        slices(50);
        EXPECT_FALSE(ed->running) << c.depth;
        EXPECT_EQ(count(console(), "fundo\n"), c.prints ? 1 : 0) << c.depth;
        EXPECT_EQ(count(console(), "[ERRO] blocos aninhados demais\n"), c.prints ? 0 : 1)
            << c.depth;
    }
}

TEST_F(RunsTest, SliceOverThreeSecondsStopsTheRun) {
    clear_tab();
    int32_t forever = blk("Control.Forever");
    flag_stack(40, {forever});
    mouth(forever, 0, {blk("Variables.Change", "x", "1")});
    tick = 1;  // 12 ms slices: a yielding loop runs on
    run_flag(ed);
    slices(20);
    EXPECT_TRUE(ed->running);
    tick = 3001;
    slices(1);
    EXPECT_FALSE(ed->running);
    EXPECT_NE(console().find("[ERRO] o script ficou 3 s sem pausa (laço infinito?)\n"),
              std::string::npos);
}

TEST_F(RunsTest, FailingThreadEndsWhileAnotherGoesOn) {
    clear_tab();
    int32_t forever = blk("Control.Forever");
    flag_stack(40, {forever});
    flag_stack(200, {blk("Errors.Raise", "falhou")});
    mouth(forever, 0, {print("vivo"), blk("Stage.Line")});
    run_flag(ed);
    slices(5);
    EXPECT_TRUE(ed->running);
    EXPECT_EQ(count(console(), "[ERRO] falhou\n"), 1);
    EXPECT_GE(count(console(), "vivo\n"), 5);
    // The error line comes after what thread 0 printed before it in the same slice.
    EXPECT_EQ(console().find("vivo\n[ERRO] falhou\n"), 0u);
}

// The error is raised inside a repeat inside an if inside the protected body: the try
// block's handler runs and the thread goes on below the try block.
TEST_F(RunsTest, TryCatchesAnErrorRaisedThreeFramesDown) {
    clear_tab();
    int32_t trying = blk("Errors.TryCatch");
    int32_t repeat = blk("Control.Repeat", "1");
    int32_t cond = blk("Control.If");
    arg(cond, 0, blk("Operators.Lt", "1", "2"));
    mouth(trying, 0, {repeat});
    mouth(repeat, 0, {cond});
    mouth(cond, 0, {blk("Errors.Raise", "no fundo"), print("nunca")});
    mouth(trying, 1, {print("pegou", blk("Errors.Caught"))});
    flag_stack(40, {trying, print("depois")});
    run_flag(ed);
    slices(10);
    EXPECT_FALSE(ed->running);
    EXPECT_EQ(console(), "pegou = no fundo\ndepois\n");
}

// From its second pass a loop body of built statements runs without a frame of its own:
// an error raised there still meets the try block around the loop, after the statements
// before it and none after it.
TEST_F(RunsTest, AnErrorInALoopBodyOnALaterPassReachesTheTryAroundIt) {
    clear_tab();
    int32_t trying = blk("Errors.TryCatch");
    int32_t repeat = blk("Control.Repeat", "5");
    int32_t del = blk("Variables.Delete");
    int32_t name = blk("Text.Concat", "v");
    arg(name, 1, blk("Variables.Get", "n"));
    arg(del, 0, name);
    mouth(trying, 0, {repeat});
    mouth(repeat, 0,
          {blk("Variables.Change", "n", "1"), print("passo", blk("Variables.Get", "n")), del,
           print("apagou")});
    mouth(trying, 1, {print("pegou", blk("Errors.Caught"))});
    flag_stack(40, {blk("Variables.Set", "n", "0"), blk("Variables.Set", "v1", "1"),
                    blk("Variables.Set", "v2", "2"), trying, print("depois")});
    run_flag(ed);
    slices(50);
    EXPECT_FALSE(ed->running);
    EXPECT_EQ(console(),
              "passo = 1\napagou\npasso = 2\napagou\npasso = 3\n"
              "pegou = variável 'v3' não existe\ndepois\n");
}

// A statement's tree evaluated pass after pass by the interpreter: an input's error keeps
// the blocks above it from running while the inputs after it still run, as their values
// show.
TEST_F(RunsTest, AnInputsErrorSkipsTheBlocksAboveButNotTheInputsAfterIt) {
    setenv("QUOVIX_NO_JIT", "1", 1);
    clear_tab();
    int32_t unwrap = blk("Errors.Unwrap");
    arg(unwrap, 0, blk("Errors.Err", "ruim"));
    int32_t count = blk("Variables.Get", "n");
    int32_t sum = blk("Math.Add");
    arg(sum, 0, unwrap);
    arg(sum, 1, count);
    int32_t trying = blk("Errors.TryCatch");
    mouth(trying, 0, {print("soma", sum)});
    mouth(trying, 1, {print("pegou", blk("Errors.Caught"))});
    int32_t repeat = blk("Control.Repeat", "3");
    mouth(repeat, 0, {blk("Variables.Change", "n", "1"), trying});
    flag_stack(40, {blk("Variables.Set", "n", "0"), repeat});
    run_flag(ed);
    slices(20);
    unsetenv("QUOVIX_NO_JIT");
    EXPECT_FALSE(ed->running);
    EXPECT_EQ(console(), "pegou = ruim\npegou = ruim\npegou = ruim\n");
    auto* read = static_cast<qv_block*>(pool()->blocks[count].preview);
    auto* added = static_cast<qv_block*>(pool()->blocks[sum].preview);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(read->outputs[0].kind, static_cast<uint32_t>(QV_INTEGER));
    EXPECT_EQ(read->outputs[0].payload.i, 3);
    EXPECT_EQ(added->outputs[0].kind, static_cast<uint32_t>(QV_NONE));
    EXPECT_TRUE(added->dirty);
}

TEST_F(RunsTest, GreenFlagStartsStacksInHeightOrderAndRefusesPastThirtyTwo) {
    clear_tab();
    flag_stack(300, {print("segundo")});
    flag_stack(100, {print("primeiro")});
    run_flag(ed);
    slices(5);
    EXPECT_EQ(console(), "primeiro\nsegundo\n");

    clear_tab();
    for (int i = 0; i < 34; ++i) flag_stack(10.0f * i, {print("pilha")});
    run_flag(ed);
    EXPECT_EQ(
        count(console(), "[AVISO] no máximo 32 scripts rodam juntos; 2 não foram iniciados\n"), 1);
    slices(5);
    EXPECT_EQ(count(console(), "pilha\n"), 32);
}

TEST_F(RunsTest, GreenFlagWithoutAHatSaysSo) {
    clear_tab();
    stack(40, {print("solto")});
    run_flag(ed);
    EXPECT_FALSE(ed->running);
    EXPECT_EQ(console(), "Nenhum script começa com \"quando a bandeira for clicado\".\n");
}

TEST_F(RunsTest, ClickingAReporterFillsTheBubble) {
    clear_tab();
    struct Case {
        const char* type;
        const char* a;
        const char* b;
        const char* value;
        const char* kind;
    } cases[] = {{"Math.Add", "2", "3", "5", nullptr},
                 {"Operators.Lt", "1", "2", "verdadeiro", "booleano"},
                 {"Operators.Gt", "1", "2", "falso", "booleano"}};
    for (const Case& c : cases) {
        int32_t r = top(blk(c.type, c.a, c.b), 40);
        run_click(ed, r);
        EXPECT_FALSE(ed->running);
        EXPECT_EQ(ed->bubble_block, r);
        EXPECT_STREQ(ed->bubble_value, c.value) << c.type;
        if (c.kind) {
            EXPECT_STREQ(ed->bubble_type, c.kind) << c.type;
        }
    }
}

// A block deleted during a run and a new one made in the same slot: the new block runs,
// never the runtime block built for the old one.
TEST_F(RunsTest, ReusedSlotRunsTheNewBlock) {
    clear_tab();
    int32_t forever = blk("Control.Forever");
    flag_stack(40, {forever});
    int32_t old = print("velho");
    mouth(forever, 0, {old, blk("Stage.Line")});
    run_flag(ed);
    slices(3);
    ASSERT_TRUE(ed->running);
    delete_heal(ed, pool(), old);
    int32_t fresh = print("novo");
    ASSERT_EQ(fresh, old);
    mouth(forever, 0, {fresh});
    ed->console[0] = '\0';
    slices(3);
    EXPECT_TRUE(ed->running);
    EXPECT_EQ(count(console(), "velho"), 0);
    EXPECT_GE(count(console(), "novo\n"), 2);
}

// Cache clears while a loop runs: the run goes on and the edited values take effect.
TEST_F(RunsTest, CacheClearsKeepALoopAlive) {
    clear_tab();
    int32_t forever = blk("Control.Forever");
    flag_stack(40, {forever});
    int32_t shown = print("x", blk("Variables.Get", "x"));
    int32_t change = blk("Variables.Change", "x", "1");
    mouth(forever, 0, {change, shown, blk("Stage.Line")});
    run_flag(ed);
    for (int i = 0; i < 2000 && ed->running; ++i) {
        rt_cache_clear(ed);
        vm_frame(ed);
    }
    EXPECT_TRUE(ed->running);
    // Forgetting only the edited block keeps the tracked count from growing with edits.
    int32_t tracked = ed->tracked_count;
    std::snprintf(pool()->blocks[change].input_text[1], ED_INPUT_TEXT, "1000");
    for (int i = 0; i < 2000 && ed->running; ++i) {
        rt_cache_forget(ed, pool(), change);
        vm_frame(ed);
    }
    EXPECT_TRUE(ed->running);
    EXPECT_LE(ed->tracked_count - tracked, 2001);
    const qv_value* x = qv_vars_get("x");
    ASSERT_NE(x, nullptr);
    EXPECT_GT(x->payload.i, 1000000);
}

TEST_F(RunsTest, StopEndsTheRunAndResetForgetsItsBlocks) {
    clear_tab();
    int32_t forever = blk("Control.Forever");
    flag_stack(40, {forever});
    mouth(forever, 0, {print("a"), blk("Stage.Line")});
    run_flag(ed);
    ASSERT_TRUE(ed->running);
    EXPECT_GT(ed->tracked_count, 0);
    vm_stop(ed);
    EXPECT_FALSE(ed->running);
    EXPECT_EQ(ed->thread_count, 0);
    EXPECT_EQ(ed->tracked_count, 0);
    for (int32_t i = 0; i < pool()->count; ++i) EXPECT_EQ(pool()->blocks[i].preview, nullptr);
}

// More than a slice's 16383 bytes of output: the console gets what fits, cut between
// characters, and the older part gives way to the marker.
TEST_F(RunsTest, LongOutputIsCutBetweenCharacters) {
    clear_tab();
    int32_t text = blk("Literal.Text");
    std::string accents;
    for (int i = 0; i < 255; ++i) accents += "\xC3\xA7";  // 510 bytes of "ç", then one more
    accents += "a";  // so that the slice's limit falls inside a character
    std::snprintf(pool()->blocks[text].literal, ED_LITERAL_TEXT, "%s", accents.c_str());
    int32_t repeat = blk("Control.Repeat", "40");
    flag_stack(40, {repeat});
    mouth(repeat, 0, {print("t", text)});
    run_flag(ed);
    slices(3);
    std::string got = console();
    EXPECT_EQ(got.rfind("[...]\n", 0), 0u);
    for (size_t i = 6; i < got.size();) {
        size_t n = quovix::util::utf8_valid_length(
            reinterpret_cast<const unsigned char*>(got.data()) + i, got.size() - i);
        ASSERT_GT(n, 0u) << "invalid UTF-8 at " << i;
        i += n;
    }
    EXPECT_LE(got.size(), 8192u + 12);
}

// Keys typed into one block's input during a run forget only that block: the loop goes on
// with the new text, the other statements keep their runtime blocks, and the forgotten
// ones are freed, not kept one per key.
TEST_F(RunsTest, TypingIntoABlockDuringARunRebuildsOnlyIt) {
    no_jit interpreted;  // the compiled statements build no runtime blocks
    clear_tab();
    int32_t forever = blk("Control.Forever");
    flag_stack(40, {forever});
    int32_t change = blk("Variables.Change", "x", "1");
    mouth(forever, 0,
          {blk("Variables.Set", "y", "2"), blk("Variables.Set", "z", "3"), change,
           blk("Stage.Line")});
    run_flag(ed);
    slices(2);
    int32_t built = ed->tracked_count;
    const std::unordered_set<uint64_t> first = tracked_ids(ed);
    ed->slot_editing = 1;
    ed->slot_block = change;
    ed->slot_input = 1;
    for (int i = 0; i < 100; ++i) {
        std::snprintf(pool()->blocks[change].input_text[1], ED_INPUT_TEXT, "%d", i % 2 ? 10 : 1000);
        rt_cache_clear(ed);
        vm_frame(ed);
    }
    EXPECT_TRUE(ed->running);
    EXPECT_EQ(ed->tracked_count, built);
    EXPECT_EQ(ed->rt_live, built);
    EXPECT_EQ(still_tracked(ed, first), built - 1);
    const qv_value* x = qv_vars_get("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->payload.i, 3 + 50 * 10 + 50 * 1000);  // three passes before the typing
}

// Forgetting blocks takes their entries out of the open-addressed hash without breaking the
// probe runs of the others: with the blocks' own cache entries out of the way, every block
// not forgotten is still found there and only the forgotten ones are built again.
TEST_F(RunsTest, ForgettingSomeBlocksKeepsTheOthersInTheHash) {
    no_jit interpreted;
    std::vector<int32_t> body;
    ASSERT_NO_FATAL_FAILURE(forever_of_changes(3000, &body));
    run_flag(ed);
    ASSERT_TRUE(ed->running);
    ASSERT_EQ(ed->rt_used, 3001);
    int32_t before = ed->tracked_count;
    const std::unordered_set<uint64_t> first = tracked_ids(ed);
    int forgotten = 0;
    for (size_t i = 0; i < body.size(); i += 3, ++forgotten) rt_cache_forget(ed, pool(), body[i]);
    EXPECT_EQ(ed->rt_used, 3001 - forgotten);
    ++ed->rt_generation;  // the hash alone answers now
    vm_frame(ed);
    // The forgotten blocks were freed and built again; the others were found.
    EXPECT_EQ(ed->tracked_count, before);
    EXPECT_EQ(still_tracked(ed, first), before - forgotten);
    EXPECT_EQ(ed->rt_used, 3001);
}

// Past the hash's 3072 entries the blocks are still kept by block and depth: forgetting one
// of them rebuilds it alone, and the others are found again even with their own cache
// entries out of the way. The forgotten block counts until the next slice frees it.
TEST_F(RunsTest, BlocksPastTheHashFillAreKeptAndForgottenOneByOne) {
    no_jit interpreted;
    std::vector<int32_t> body;
    ASSERT_NO_FATAL_FAILURE(forever_of_changes(3200, &body));
    run_flag(ed);
    ASSERT_TRUE(ed->running);
    ASSERT_EQ(ed->rt_used, ED_RT_HASH_FILL);
    const int32_t built = ed->tracked_count;
    const std::unordered_set<uint64_t> first = tracked_ids(ed);
    EXPECT_EQ(ed->rt_live, built);
    rt_cache_forget(ed, pool(), body[3150]);
    EXPECT_EQ(ed->rt_live, built);
    ++ed->rt_generation;  // the hash and what lies past it alone answer now
    vm_frame(ed);
    EXPECT_TRUE(ed->running);
    EXPECT_EQ(ed->tracked_count, built);
    EXPECT_EQ(ed->rt_live, built);
    EXPECT_EQ(still_tracked(ed, first), built - 1);
}
