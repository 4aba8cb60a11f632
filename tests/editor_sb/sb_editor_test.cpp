// The editor's side of scratchblocks: tabs and stacks written as text, text read into a tab
// all or nothing, user blocks defined by the text, and files opened as new tabs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "edharness.h"
#include "input/input.h"
#include "pointer/pointer.h"
#include "quovix/a11y.h"
#include "quovix/graphics.h"
#include "run/run.h"
#include "sbed/sbed.h"
#include "user/user.h"

void path_commit(ed_state* ed, int32_t purpose, const char* path);

namespace {

struct Harness {
    edh::harness* h = edh::open();
    ed_state* ed = h ? edh::editor(h) : nullptr;
    ~Harness() { edh::close(h); }
    ed_pool* pool() { return &ed->tabs[ed->current_tab].pool; }
    std::string run() {
        edh::flag(h);
        edh::run_until_idle(h, 200, 16);
        return edh::console(h);
    }
    std::string text(int32_t stack = -1) {
        char* t = ed_scratchblocks_export(ed, pool(), stack);
        std::string s = t ? t : "<null>";
        std::free(t);
        return s;
    }
};

// Every link of every used block, as one string: equal strings, equal pools.
std::string links(ed_pool* pool) {
    std::string s;
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        if (!b.used) continue;
        s += std::to_string(i) + b.type_name + ":" + std::to_string(b.parent) + "," +
             std::to_string(b.next);
        for (int k = 0; k < 3; ++k) s += "," + std::to_string(b.mouth[k]);
        for (int k = 0; k < 16; ++k) s += "," + std::to_string(b.input[k]) + b.input_text[k];
        s += ";";
    }
    for (int32_t t = 0; t < pool->tops_count; ++t) s += "T" + std::to_string(pool->tops[t]);
    return s;
}

const char* kTwoStacks = R"({"clear": true, "stacks": [
  {"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun"},
    {"type": "Control.Repeat", "inputs": ["2"], "mouths": [[
      {"type": "IO.Print", "inputs": ["olá", ""]}]]}]},
  {"x": 40, "y": 400, "blocks": [{"type": "IO.Print", "inputs": ["só esta", ""]}]}]})";

TEST(EditorScratchblocks, ExportsTheTabOrOneStack) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_EQ(edh::build(t.h, kTwoStacks), 2);
    std::string all = t.text();
    EXPECT_NE(all.find("olá"), std::string::npos) << all;
    EXPECT_NE(all.find("só esta"), std::string::npos) << all;
    EXPECT_LT(all.find("olá"), all.find("só esta")) << "stacks in order of y";
    int32_t second = t.pool()->tops[1];
    std::string one = t.text(second);
    EXPECT_NE(one.find("só esta"), std::string::npos) << one;
    EXPECT_EQ(one.find("olá"), std::string::npos) << one;
    EXPECT_EQ(t.text(60000), "<null>") << "a stack that is not there";
}

TEST(EditorScratchblocks, ImportedTextRunsAndComesBackTheSame) {
    Harness a;
    ASSERT_TRUE(a.ed);
    ASSERT_EQ(edh::build(a.h, kTwoStacks), 2);
    std::string text = a.text();
    std::string console_a = a.run();

    Harness b;
    ASSERT_TRUE(b.ed);
    ASSERT_GE(edh::build(b.h, R"({"clear": true, "stacks": []})"), 0);
    int32_t tops[4] = {-1, -1, -1, -1};
    char error[200];
    int32_t n = ed_scratchblocks_import(b.ed, b.pool(), text.c_str(), tops, 4, error, 100, 50,
                                        sizeof error);
    ASSERT_EQ(n, 2) << error;
    EXPECT_EQ(b.text(), text);
    EXPECT_EQ(b.run(), console_a);
    EXPECT_EQ(console_a, "olá\nolá\n");
    // The first stack at (x, y), the second 24 below the first one's bottom.
    const ed_block& first = b.pool()->blocks[tops[0]];
    EXPECT_FLOAT_EQ(first.x, 100);
    EXPECT_FLOAT_EQ(first.y, 50);
    float x0, y0, x1, y1;
    stack_bounds(b.pool(), tops[0], &x0, &y0, &x1, &y1);
    EXPECT_FLOAT_EQ(b.pool()->blocks[tops[1]].y, y1 + 24);
    EXPECT_FLOAT_EQ(b.pool()->blocks[tops[1]].x, 100);
}

TEST(EditorScratchblocks, AFailedImportChangesNothing) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_EQ(edh::build(t.h, kTwoStacks), 2);
    std::string before = links(t.pool());
    int32_t users = t.ed->user_count;
    char error[200];
    struct {
        const char* text;
        const char* error;
    } cases[] = {{"", nullptr}, {"\n\n   \n", nullptr}, {"end\nend\n", nullptr}};
    for (const auto& c : cases) {
        EXPECT_EQ(
            ed_scratchblocks_import(t.ed, t.pool(), c.text, nullptr, 0, error, 0, 0, sizeof error),
            -1)
            << c.text;
        EXPECT_EQ(links(t.pool()), before) << c.text;
    }
    EXPECT_EQ(
        ed_scratchblocks_import(t.ed, t.pool(), nullptr, nullptr, 0, error, 0, 0, sizeof error),
        -1);

    // A pool too full for the text: refused with the limit, nothing placed, nothing defined.
    ed_pool full{};
    for (int32_t i = 0; i < ED_POOL_MAX - 2; ++i) ASSERT_GE(blk_alloc(&full), 0);
    std::string full_before = links(&full);
    EXPECT_EQ(ed_scratchblocks_import(t.ed, &full, "define novo (a)\nsay [a]\nsay [b]\nsay [c]\n",
                                      nullptr, 0, error, 0, 0, sizeof error),
              -1);
    EXPECT_STREQ(error, "limite de 65536 blocos por aba");
    EXPECT_EQ(links(&full), full_before);
    EXPECT_EQ(t.ed->user_count, users);
    EXPECT_EQ(user_find(t.ed, "novo"), nullptr);
    pool_free(&full);
}

TEST(EditorScratchblocks, ADefinitionCreatesOrReplacesTheUserBlock) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
    char error[200];
    const char* text = "define dobro (n)\nsay (n)\n\nwhen flag clicked\ndobro [5]\n";
    ASSERT_EQ(ed_scratchblocks_import(t.ed, t.pool(), text, nullptr, 0, error, 0, 0, sizeof error),
              2)
        << error;
    ed_user_block* ub = user_find(t.ed, "dobro");
    ASSERT_NE(ub, nullptr);
    EXPECT_EQ(ub->n_in, 1);
    ASSERT_NE(ub->type, nullptr);
    EXPECT_EQ(t.run(), "5\n");

    // The same name again with two parameters replaces the parameters and the type.
    ASSERT_EQ(ed_scratchblocks_import(t.ed, t.pool(), "define dobro (a) <b>\nsay (a)\n", nullptr, 0,
                                      error, 0, 300, sizeof error),
              1)
        << error;
    ub = user_find(t.ed, "dobro");
    ASSERT_NE(ub, nullptr);
    EXPECT_EQ(ub->n_in, 2);
    ASSERT_NE(ub->type, nullptr);
    EXPECT_EQ(ub->type->n_in, 2u);
    EXPECT_TRUE(qv_type_block_input_flags(ub->type, 1) & QV_IN_BOOLEAN);
}

// A variable named like a parameter of the definition around it stays that variable when
// the tab goes through text and back: the program prints the same.
TEST(EditorScratchblocks, AVariableNamedLikeAParameterKeepsItsMeaning) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
    char error[200];
    const char* text =
        "define dobro (n)\nsay (n)\nsay (n :: variables)\n\n"
        "when flag clicked\nset [n v] to [7]\ndobro [5]\n";
    ASSERT_EQ(ed_scratchblocks_import(t.ed, t.pool(), text, nullptr, 0, error, 0, 0, sizeof error),
              2)
        << error;
    ASSERT_EQ(t.run(), "5\n7\n");
    std::string written = t.text();
    ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
    ASSERT_EQ(ed_scratchblocks_import(t.ed, t.pool(), written.c_str(), nullptr, 0, error, 0, 0,
                                      sizeof error),
              2)
        << error;
    EXPECT_STREQ(error, "");
    EXPECT_EQ(t.run(), "5\n7\n") << written;
    EXPECT_EQ(t.text(), written);
}

std::string tmp(const char* name) {
    return std::string(::testing::TempDir()) + "/" + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void click_button(ed_state* ed, int32_t i) {
    float x, y, w;
    sbp_button_pos(ed, i, &x, &y, &w);
    on_lmb_down(ed, x + w / 2, y + 17);
}

TEST(ScratchblocksDialog, PreviewCopiesSavesAndCloses) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_EQ(edh::build(t.h, kTwoStacks), 2);
    std::string text = t.text();
    sbp_open(t.ed);
    ASSERT_TRUE(sbp_is_open(t.ed));
    EXPECT_EQ(t.ed->sbp_text, text);

    // Drawn with the title, the lines and the three buttons; line scrolling is clamped.
    edh::frame(t.h);
    std::string drawn = edh::draw_list(t.h);
    EXPECT_NE(drawn.find("Prévia scratchblocks"), std::string::npos);
    EXPECT_NE(drawn.find("Copiar"), std::string::npos);
    EXPECT_NE(drawn.find("Fechar"), std::string::npos);
    EXPECT_NE(drawn.find("olá"), std::string::npos);
    sbp_scroll(t.ed, -1000);
    edh::frame(t.h);
    EXPECT_EQ(t.ed->sbp_first, 0) << "few lines: nothing to scroll";

    // A long text scrolls three lines a step, down to its last screenful.
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "say [" + std::to_string(i) + "]\n";
    std::free(t.ed->sbp_text);
    t.ed->sbp_text = strdup(lines.c_str());
    sbp_scroll(t.ed, -10);
    EXPECT_EQ(t.ed->sbp_first, 30);
    sbp_scroll(t.ed, 1);
    EXPECT_EQ(t.ed->sbp_first, 27);
    sbp_scroll(t.ed, -1e30f);
    edh::frame(t.h);
    float dh = t.ed->window_h - 80 < 560 ? (float)t.ed->window_h - 80 : 560;
    EXPECT_EQ(t.ed->sbp_first, 100 - (int)((dh - 148) / 19));
    EXPECT_NE(edh::draw_list(t.h).find("say [99]"), std::string::npos);
    EXPECT_NE(edh::draw_list(t.h).find("100 linhas"), std::string::npos);

    // Buttons right-aligned, "Copiar" rightmost, 10 px apart.
    float x0, y0, w0, x1, y1, w1, x2, y2, w2;
    sbp_button_pos(t.ed, 0, &x0, &y0, &w0);
    sbp_button_pos(t.ed, 1, &x1, &y1, &w1);
    sbp_button_pos(t.ed, 2, &x2, &y2, &w2);
    EXPECT_FLOAT_EQ(w0, 130);
    EXPECT_FLOAT_EQ(x1 + w1 + 10, x0);
    EXPECT_FLOAT_EQ(x2 + w2 + 10, x1);

    click_button(t.ed, 0);
    EXPECT_TRUE(sbp_is_open(t.ed));
    char* clip = qv_graphics_get_clipboard();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(std::string(clip), "[scratchblocks]\n" + lines + "[/scratchblocks]\n");
    std::free(clip);
    EXPECT_STREQ(t.ed->status, "Copiado - é só colar no fórum");

    // "Salvar..." closes and asks for a path; committing it writes the text.
    click_button(t.ed, 1);
    EXPECT_FALSE(sbp_is_open(t.ed));
    EXPECT_EQ(t.ed->sbp_text, nullptr);
    std::string path = tmp("script.txt");
    path_commit(t.ed, 13, path.c_str());
    EXPECT_EQ(slurp(path), text) << "the tab's text, whatever the preview showed";
    EXPECT_EQ(std::string(t.ed->status), "Exportado (scratchblocks): " + path);
    // With the file dialog module loaded the path was asked in its dialog: dismiss it.
    if (modal_open(t.ed) == 4) on_key(t.ed, 1, false);
    ASSERT_LT(modal_open(t.ed), 0);

    sbp_open(t.ed);
    on_key(t.ed, 1, false);  // Escape
    EXPECT_FALSE(sbp_is_open(t.ed));
    sbp_open(t.ed);
    click_button(t.ed, 2);
    EXPECT_FALSE(sbp_is_open(t.ed));
    std::remove(path.c_str());
}

// The texts of a frame's draw list joined by blanks, as the wrapped lines of a toast read.
std::string drawn_words(const std::string& list) {
    std::string words;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        unsigned kind = 0;
        float x, y, w, h;
        int at = 0;
        if (std::sscanf(line.c_str(), "%u %f %f %f %f %n", &kind, &x, &y, &w, &h, &at) < 5 ||
            kind != QV_DRAW_TEXT)
            continue;
        words += (words.empty() ? "" : " ") + line.substr(static_cast<size_t>(at));
    }
    return words;
}

// The accessible alert of the frame whose name starts with `start`, or null.
const qv_a11y_node_rec* alert(ed_state* ed, const std::string& start) {
    for (int32_t i = 0; i < qv_a11y_count(ed->a11y_tree); ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(ed->a11y_tree, i);
        if (n->role == QV_A11Y_ALERT && std::string(n->name).rfind(start, 0) == 0) return n;
    }
    return nullptr;
}

// What an alert reads out: its name, then the texts inside it, rejoined where the message
// was broken at a space.
std::string read_out(ed_state* ed, const qv_a11y_node_rec* n, const std::string& message) {
    std::string spoken = n->name;
    for (int32_t c = n->first_child; c >= 0; c = qv_a11y_node(ed->a11y_tree, c)->next_sibling) {
        const qv_a11y_node_rec* part = qv_a11y_node(ed->a11y_tree, c);
        if (part->role != QV_A11Y_TEXT) continue;
        if (spoken.size() < message.size() && message[spoken.size()] == ' ') spoken += " ";
        spoken += part->name;
    }
    return spoken;
}

// Every line an import changed or skipped is named where the user reads it: the status
// line, the toast drawn from it and its accessible alert. More than the line holds: the
// first ones whole, then how many more.
TEST(ScratchblocksDialog, EveryImportWarningReachesTheUser) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_TRUE(t.ed->a11y_on);
    qv_graphics_set_clipboard("when flag clicked\nzorp\nsay [oi]\nsay (a\nsay <x y>\n");
    sb_paste(t.ed);
    const std::string three =
        "Importado com avisos: linha 2: bloco desconhecido: zorp; linha 4: parenteses nao "
        "fecham: say (a; linha 5: repórter desconhecido: say <x y>";
    EXPECT_EQ(t.ed->status, three);
    edh::frame(t.h);
    EXPECT_NE(drawn_words(edh::draw_list(t.h)).find(three), std::string::npos)
        << edh::draw_list(t.h);
    {
        const qv_a11y_node_rec* n = alert(t.ed, "Importado com avisos: linha 2: ");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(read_out(t.ed, n, three), three);
    }

    // Thirty bad lines: those that fit whole, and the count of the rest.
    std::string many = "when flag clicked\n";
    for (int i = 0; i < 30; ++i) many += "zorp " + std::to_string(i) + "\n";
    qv_graphics_set_clipboard(many.c_str());
    sb_paste(t.ed);
    std::string status = t.ed->status;
    EXPECT_EQ(
        status.rfind("Importado com avisos: linha 2: bloco desconhecido: zorp 0; linha 3: ", 0), 0u)
        << status;
    int shown = 0;
    for (size_t at = status.find("linha "); at != std::string::npos;
         at = status.find("linha ", at + 1))
        ++shown;
    int more = 0;
    size_t count = status.rfind(" (+");
    ASSERT_NE(count, std::string::npos) << status;
    ASSERT_EQ(std::sscanf(status.c_str() + count, " (+%d avisos)", &more), 1) << status;
    EXPECT_EQ(status.substr(count), " (+" + std::to_string(more) + " avisos)");
    EXPECT_EQ(shown + more, 30) << status;
    EXPECT_GE(shown, 2) << status;
    edh::frame(t.h);
    std::string words = drawn_words(edh::draw_list(t.h));
    EXPECT_NE(words.find(status.substr(count + 1)), std::string::npos) << words;
    {
        const qv_a11y_node_rec* n =
            alert(t.ed, "Importado com avisos: linha 2: bloco desconhecido: zorp 0");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(read_out(t.ed, n, status), status);
    }
}

TEST(ScratchblocksDialog, PasteAndOpenMakeANewTab) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_EQ(edh::build(t.h, kTwoStacks), 2);
    std::string text = t.text();
    int32_t tabs = t.ed->tab_count;

    qv_graphics_set_clipboard("isto não é\n\nend\n");
    sb_paste(t.ed);
    EXPECT_STREQ(t.ed->status, "Nenhum script em Colado");
    EXPECT_EQ(t.ed->tab_count, tabs);
    qv_graphics_set_clipboard("");
    sb_paste(t.ed);
    EXPECT_STREQ(t.ed->status, "A área de transferência está vazia");

    qv_graphics_set_clipboard(text.c_str());
    sb_paste(t.ed);
    ASSERT_EQ(t.ed->tab_count, tabs + 1);
    EXPECT_STREQ(cur_tab(t.ed)->name, "Colado");
    EXPECT_STREQ(t.ed->status, "Importado: 2 script(s) de Colado");
    EXPECT_EQ(t.text(), text);
    EXPECT_NE(t.pool()->blocks[t.pool()->tops[0]].appear_start, 0u) << "blocks pop in";

    // A ".SB" file opened as a project becomes a tab named after the file.
    std::string path = tmp("prog.SB");
    std::ofstream(path) << "when flag clicked\nsay [de arquivo]\n";
    path_commit(t.ed, 2, path.c_str());
    ASSERT_EQ(t.ed->tab_count, tabs + 2);
    EXPECT_EQ(std::string(cur_tab(t.ed)->name), path.substr(path.rfind('/') + 1));
    EXPECT_EQ(t.run(), "de arquivo\n");
    std::remove(path.c_str());

    // Not a regular file, or too large: refused with the reason, no tab.
    std::string fifo = tmp("fifo.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string dir = tmp("dir.sb");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string big = tmp("big.scratchblocks");
    {
        std::ofstream out(big);
        std::string line(1023, 'x');
        for (int i = 0; i <= SB_FILE_MAX / 1024; ++i) out << line << "\n";
    }
    for (const std::string& bad : {fifo, dir, big, tmp("missing.txt")}) {
        path_commit(t.ed, 2, bad.c_str());
        EXPECT_EQ(t.ed->tab_count, tabs + 2) << bad;
        EXPECT_EQ(std::string(t.ed->status).rfind("Não consegui ler " + bad, 0), 0u)
            << t.ed->status;
    }
    std::remove(fifo.c_str());
    std::remove(big.c_str());
    rmdir(dir.c_str());

    // No room for a tab: refused, and the text's definitions are not kept either.
    while (t.ed->tab_count < ED_MAX_TABS) ASSERT_TRUE(tab_new_kind(t.ed, "x", false, 0));
    qv_graphics_set_clipboard("define sem aba\nsay [a]\n");
    sb_paste(t.ed);
    EXPECT_STREQ(t.ed->status, "Limite de abas atingido");
    EXPECT_EQ(user_find(t.ed, "sem aba"), nullptr);
}

// A block pasted as a user types it from the palette's label, without the inputs the label
// leaves to the end: it reads, those inputs stay empty, and it runs.
TEST(ScratchblocksDialog, APastedBlockWithoutItsLastInputsRuns) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
    qv_graphics_set_clipboard("quando a bandeira for clicado\nescreva [oi]\n");
    sb_paste(t.ed);
    EXPECT_STREQ(t.ed->status, "Importado: 1 script(s) de Colado");
    EXPECT_EQ(t.run(), "oi\n");
}

// A pasted definition of more inputs than a block holds, or of more parts than its row
// holds, before its name: the block keeps the inputs it can hold with its name after them,
// and the status says what was left out.
TEST(ScratchblocksDialog, ADefinitionOfMoreInputsThanABlockHoldsSaysWhatItLeftOut) {
    auto groups = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "(p" + std::to_string(i) + ") ";
        return s;
    };
    struct Case {
        int before;                        // inputs before the name
        std::vector<std::string> notes;  // in the status, in order
    } cases[] = {
        {8, {}},
        {10, {"\"nome\": um bloco tem até 8 entradas: 2 ficaram de fora"}},
        {16,
         {"\"nome\": um bloco tem até 8 entradas: 7 ficaram de fora",
          "linha 1: um bloco tem até 16 partes: 1 ficou de fora"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Harness t;
        ASSERT_TRUE(t.ed);
        ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
        qv_graphics_set_clipboard(("define " + groups(c.before) + "nome\nsay (p0)\n").c_str());
        sb_paste(t.ed);
        const std::string status = t.ed->status;
        size_t at = 0;
        for (const std::string& note : c.notes) {
            at = status.find(note, at);
            EXPECT_NE(at, std::string::npos) << status;
        }
        if (c.notes.empty()) EXPECT_EQ(status, "Importado: 1 script(s) de Colado");
        const ed_user_block* ub = user_find(t.ed, "nome");
        ASSERT_NE(ub, nullptr);
        EXPECT_EQ(ub->n_in, ED_USER_PORTS);
        ASSERT_EQ(ub->n_parts, ED_USER_PORTS + 1);
        EXPECT_EQ(ub->parts[ED_USER_PORTS].kind, ED_PART_NAME) << "the name after the inputs";
        EXPECT_STREQ(ub->in_names[ED_USER_PORTS - 1], "p7");
    }
}

}  // namespace

namespace {

// Blocks imported again into the tab that holds them: each message names which of the two
// heads of each block runs. When the note cannot hold what runs after the first head goes,
// it leaves that out, never which runs.
TEST(EditorScratchblocks, ARedefinitionSaysWhichHeadRuns) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
    const std::string tab = t.ed->tabs[t.ed->current_tab].name;
    const std::string a(40, 'a'), b(40, 'b');
    const std::string text = "define " + a + " (n)\nsay (n)\n\ndefine " + b + " (n)\nsay (n)\n";
    // As much room as the status line leaves a paste's warnings.
    char error[ED_STATUS_SIZE - sizeof "Importado com avisos: " + 1];
    ASSERT_EQ(ed_scratchblocks_import(t.ed, t.pool(), text.c_str(), nullptr, 0, error, 0, 0,
                                      sizeof error),
              2)
        << error;
    EXPECT_STREQ(error, "");
    struct Case {
        std::string text;
        std::string said;
    } cases[] = {
        {"define " + a + " (n)\nsay (n)\n", "redefinido pela importação: \"" + a +
                                                "\" (roda o primeiro \"defina\" posto na aba \"" +
                                                tab + "\"; apague-o para rodar o outro)"},
        {text, "redefinidos pela importação: \"" + a +
                   "\" (roda o primeiro \"defina\" posto na aba \"" + tab + "\"), \"" + b +
                   "\" (roda o primeiro \"defina\" posto na aba \"" + tab + "\")"},
    };
    for (const Case& c : cases) {
        ASSERT_GT(ed_scratchblocks_import(t.ed, t.pool(), c.text.c_str(), nullptr, 0, error, 0, 300,
                                          sizeof error),
                  0)
            << error;
        EXPECT_EQ(error, c.said);
    }
}

}  // namespace
