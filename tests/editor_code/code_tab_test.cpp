// The code tab: buffer editing by whole characters, highlighting shown as the file holds it,
// refused files, saving that reports every failure, and the source link of a block.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codetab/codetab.h"
#include "edharness.h"
#include "quovix/graphics.h"
#include "../fixtures/shell.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CodeTab : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        h = edh::open({}, &why);
        ASSERT_NE(h, nullptr) << why;
        ed = edh::editor(h);
        ASSERT_TRUE(tab_new_kind(ed, "t.c", false, ED_TAB_CODE));
        doc = &cur_tab(ed)->code;
        std::string tmpl = qvtest::temp_root() + "/qv_code_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (h) edh::close(h);
        std::string cmd = "rm -rf '" + dir + "'";
        if (!dir.empty()) (void)std::system(cmd.c_str());
    }
    void set(const char* text, int32_t caret) {
        code_set_text(doc, text, (int32_t)std::strlen(text));
        doc->caret = doc->anchor = caret;
    }
    std::string text() const {
        return doc->text ? std::string(doc->text, (size_t)doc->length) : "";
    }
    void key(int32_t k, bool ctrl = false) { code_key(ed, k, ctrl); }
    std::string line_spans(int32_t line) {
        code_rehighlight(doc);
        std::string out;
        for (int32_t i = 0; i < doc->span_count; ++i)
            if (doc->spans[i].line == line) out += doc->spans[i].text;
        return out;
    }

    edh::harness* h = nullptr;
    ed_state* ed = nullptr;
    ed_code_doc* doc = nullptr;
    std::string dir;
};

TEST_F(CodeTab, GrowsByTheCapacityRule) {
    code_insert(doc, "a", 1);
    EXPECT_EQ(doc->capacity, 4096);
    ed_code_doc big{};
    std::string five(5000, 'x');
    code_insert(&big, five.data(), (int32_t)five.size());
    EXPECT_EQ(big.capacity, 8192);
    EXPECT_EQ(big.length, 5000);
    EXPECT_EQ(big.caret, 5000);
    std::free(big.text);
}

TEST_F(CodeTab, EditingKeys) {
    struct Case {
        const char* text;
        int32_t caret;
        int32_t key;
        const char* after;
        int32_t caret_after;
    } cases[] = {
        {"    x", 5, QV_KEY_ENTER, "    x\n    ", 10},
        {"\t\tx", 3, QV_KEY_ENTER, "\t\tx\n  ", 6},
        {"a\xc3\xa9", 3, QV_KEY_BACKSPACE, "a", 1},
        {"\xc3\xa9z", 0, QV_KEY_DELETE, "z", 0},
        {"ab", 1, QV_KEY_TAB, "a    b", 5},
        {"", 0, QV_KEY_BACKSPACE, "", 0},
    };
    for (const Case& c : cases) {
        set(c.text, c.caret);
        key(c.key);
        EXPECT_EQ(text(), c.after) << c.text;
        EXPECT_EQ(doc->caret, c.caret_after) << c.text;
    }
}

TEST_F(CodeTab, CaretMovesByWholeCharacters) {
    // "a", "é" (2 bytes), "€" (3 bytes), then a second line with "ç"
    set("a\xc3\xa9\xe2\x82\xac\n\xc3\xa7x", 0);
    const int32_t rights[] = {1, 3, 6, 7, 9, 10, 10};
    for (int32_t expected : rights) {
        key(QV_KEY_RIGHT);
        EXPECT_EQ(doc->caret, expected);
    }
    const int32_t lefts[] = {9, 7, 6, 3, 1, 0, 0};
    for (int32_t expected : lefts) {
        key(QV_KEY_LEFT);
        EXPECT_EQ(doc->caret, expected);
    }
    // Down from byte column 3 (inside nothing on line 0, past "ç" on line 1): the caret never
    // lands inside a character
    doc->caret = doc->anchor = 3;
    key(QV_KEY_DOWN);
    EXPECT_EQ(doc->caret, 10);
    doc->caret = doc->anchor = 9;  // after "ç", column 2
    key(QV_KEY_UP);
    EXPECT_EQ(doc->caret, 1);  // column 2 falls inside "é": back to its start
    key(QV_KEY_UP);
    EXPECT_EQ(doc->caret, 1);  // first line: stays
    doc->caret = doc->anchor = 10;
    key(QV_KEY_DOWN);
    EXPECT_EQ(doc->caret, 10);  // last line: stays
}

TEST_F(CodeTab, SelectionKeysAndWords) {
    set("foo_1 + bar\n\nx", 2);
    code_select_word(doc, 2);
    EXPECT_EQ(doc->anchor, 0);
    EXPECT_EQ(doc->caret, 5);
    code_select_word(doc, 6);
    EXPECT_EQ(doc->anchor, 6);
    EXPECT_EQ(doc->caret, 7);
    code_select_word(doc, 12);  // a line break with no word beside it selects nothing
    EXPECT_EQ(doc->anchor, 12);
    EXPECT_EQ(doc->caret, 12);
    key(QV_KEY_A, true);
    EXPECT_EQ(doc->anchor, 0);
    EXPECT_EQ(doc->caret, doc->length);
    code_text(ed, "\xc3\xa9");
    EXPECT_EQ(text(), "\xc3\xa9");
}

TEST_F(CodeTab, HighlightingShowsMarkupCharactersAsTheyAre) {
    const char* src = "if (a < b && c > d) { s = \"</code>\"; }\nx = '&amp;';\n";
    std::strcpy(doc->language, "c");
    set(src, 0);
    EXPECT_EQ(line_spans(0), "if (a < b && c > d) { s = \"</code>\"; }");
    EXPECT_EQ(line_spans(1), "x = '&amp;';");
    std::strcpy(doc->language, "");
    EXPECT_EQ(line_spans(0), "if (a < b && c > d) { s = \"</code>\"; }");
}

TEST_F(CodeTab, DecodesEntities) {
    const char* in = "&lt;&gt;&amp;&quot;&#39; & &x;";
    char* out = decode_entities(in, (int32_t)std::strlen(in));
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "<>&\"' & &x;");
    std::free(out);
}

TEST_F(CodeTab, RefusesFilesItCannotShow) {
    std::string fifo = dir + "/fifo", big = dir + "/big.c", ok = dir + "/ok.c";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(truncate((std::ofstream(big).close(), big.c_str()), CODE_FILE_CAP + 1), 0);
    std::ofstream(ok) << "int x;\n";
    set("keep", 0);
    for (const std::string& path : {fifo, big, dir, dir + "/missing.c"}) {
        code_open_path(ed, path.c_str());  // a FIFO without a writer must not block
        EXPECT_EQ(ed->status_ok, 0) << path;
        EXPECT_NE(std::string(ed->status).find("Nao consegui abrir"), std::string::npos) << path;
        EXPECT_EQ(text(), "keep") << path;
    }
    code_open_path(ed, ok.c_str());
    EXPECT_EQ(text(), "int x;\n");
    EXPECT_STREQ(doc->path, ok.c_str());
    EXPECT_STREQ(cur_tab(ed)->name, "ok.c");
    EXPECT_STREQ(doc->language, "c");
}

TEST_F(CodeTab, SaveReportsEveryFailure) {
    std::string path = dir + "/out.c";
    set("int main(void) { return 0; }\n", 0);
    EXPECT_TRUE(code_save_path(ed, path.c_str()));
    EXPECT_EQ(std::string(ed->status), "Salvo: " + path);
    EXPECT_EQ(slurp(path), text());

    EXPECT_FALSE(code_save_path(ed, "/dev/full"));
    EXPECT_EQ(ed->status_ok, 0);
    EXPECT_EQ(std::string(ed->status), "Falha ao salvar: /dev/full (No space left on device)");

    // a file size limit below the text: the save fails and the old file stays whole
    std::string before = slurp(path);
    std::string large(1 << 20, 'y');
    code_set_text(doc, large.data(), (int32_t)large.size());
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = code_save_path(ed, path.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(std::string(ed->status), "Falha ao salvar: " + path + " (File too large)");
    EXPECT_EQ(slurp(path), before);
}

TEST_F(CodeTab, SourceLinkOpensTheFileOnceAtTheLine) {
    std::string src = dir + "/impl.c";
    std::ofstream(src) << "a\nb\nc\nd\n";
    int32_t tabs = ed->tab_count;
    open_code_at(ed, src.c_str(), 3);
    ASSERT_EQ(ed->tab_count, tabs + 1);
    ed_tab* tab = cur_tab(ed);
    EXPECT_EQ(tab->cls, ED_TAB_CODE);
    EXPECT_STREQ(tab->code.path, src.c_str());
    EXPECT_EQ(tab->code.target_line, 3);
    EXPECT_EQ(std::string(tab->code.text), "a\nb\nc\nd\n");
    tab_select(ed, 0);
    open_code_at(ed, src.c_str(), 4);
    EXPECT_EQ(ed->tab_count, tabs + 1);
    EXPECT_EQ(cur_tab(ed), tab);
    EXPECT_EQ(tab->code.target_line, 4);
    open_code_at(ed, (dir + "/none.c").c_str(), 1);
    EXPECT_NE(std::string(ed->status).find("Nao encontrei o arquivo-fonte"), std::string::npos);
}

TEST_F(CodeTab, DrawsTheTextThroughTheTabClass) {
    std::strcpy(doc->language, "c");
    set("int a = 1 < 2;\n", 0);
    ASSERT_TRUE(tab_class(cur_tab(ed))->render != nullptr);
    ASSERT_TRUE(ed_widgets_bound());
    edh::frame(h);
    std::string list = edh::draw_list(h);
    EXPECT_NE(list.find("<"), std::string::npos) << list;
    EXPECT_EQ(list.find("&lt;"), std::string::npos) << list;
}

}  // namespace
