// The code tab: buffer editing by whole characters, highlighting shown as the file holds it,
// refused files, saving that reports every failure, and the source link of a block.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "codetab/codetab.h"
#include "edharness.h"
#include "quovix/graphics.h"
#include "render/render.h"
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

// A tab saved under a path shows that file from then on: its name, its path and the next Ctrl+S.
TEST_F(CodeTab, ASavedBufferTakesTheNameOfItsFile) {
    struct Row {
        const char* file;
        const char* chosen_language;  // picked on the chip before saving
        const char* language;         // after the save
    } rows[] = {{"notas.py", "c", "python"}, {"leia-me", "python", "python"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        ASSERT_TRUE(tab_new_kind(ed, "Código 2", false, ED_TAB_CODE));
        doc = &cur_tab(ed)->code;
        std::snprintf(doc->language, sizeof doc->language, "%s", row.chosen_language);
        set("x = 1\n", 0);
        std::string path = dir + "/" + row.file;
        ASSERT_TRUE(code_save_path(ed, path.c_str()));
        EXPECT_STREQ(cur_tab(ed)->name, row.file);
        EXPECT_EQ(std::string(doc->path), path);
        EXPECT_STREQ(doc->language, row.language);
        ed->prompt_open = 0;
        key(QV_KEY_A + 18, true);  // Ctrl+S
        EXPECT_EQ(ed->prompt_open, 1);
        EXPECT_EQ(std::string(ed->prompt), path);
        // a failed save leaves the tab on the file it shows
        EXPECT_FALSE(code_save_path(ed, "/dev/full"));
        EXPECT_STREQ(cur_tab(ed)->name, row.file);
        EXPECT_EQ(std::string(doc->path), path);
    }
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

// ------------------------------------------------------------------ the whole window

// One command of the harness's last frame, read back from its text form.
struct drawn {
    int kind = 0;
    float x = 0, y = 0, w = 0, h = 0;
    std::string text;
};

std::vector<drawn> commands(edh::harness* h) {
    std::vector<drawn> out;
    std::istringstream in(edh::draw_list(h));
    for (std::string line; std::getline(in, line);) {
        drawn d;
        int used = 0;
        const char* format = "%d %f %f %f %f%n";
        if (std::sscanf(line.c_str(), format, &d.kind, &d.x, &d.y, &d.w, &d.h, &used) < 5) continue;
        if (d.kind == QV_DRAW_TEXT && (size_t)used < line.size()) d.text = line.substr(used + 1);
        out.push_back(d);
    }
    return out;
}

bool has_text(const std::vector<drawn>& list, const std::string& piece) {
    for (const drawn& d : list)
        if (d.kind == QV_DRAW_TEXT && d.text.find(piece) != std::string::npos) return true;
    return false;
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A caret at the end of a line stands before the line's break, "\r\n" included: End, Shift+End,
// a click past the end and Left from the next line's start all put it there, typing there
// keeps the file's line ends, and the caret is drawn right after the line's visible text.
TEST_F(CodeTab, TheLineEndIsBeforeTheLineBreak) {
    struct Case {
        const char* name;
        const char* text;
        int32_t line;
        int32_t end;        // where the line's text ends
        const char* typed;  // the text after "Z" is typed there
    } cases[] = {
        {"LF", "ab\ncd\n", 0, 2, "abZ\ncd\n"},
        {"CRLF", "2;\r\nx\r\n", 0, 2, "2;Z\r\nx\r\n"},
        {"a lone CR", "a\rb\nc", 0, 3, "a\rbZ\nc"},
        {"last line without a line break", "ab\r\ncd", 1, 6, "ab\r\ncdZ"},
        {"last line ending in CR", "ab\ncd\r", 1, 5, "ab\ncdZ\r"},
    };
    edh::frame(h);
    const ed_view_rect& v = ed->view_rects[1];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t start = 0;
        for (int32_t l = 0; l < c.line; ++l)
            start = (int32_t)(std::strchr(c.text + start, '\n') - c.text) + 1;
        set(c.text, start);
        key(QV_KEY_END);
        EXPECT_EQ(doc->caret, c.end) << "End";
        EXPECT_EQ(doc->anchor, c.end);

        set(c.text, start);
        ed->shift_held = 1;
        key(QV_KEY_END);
        ed->shift_held = 0;
        EXPECT_EQ(doc->caret, c.end) << "Shift+End";
        EXPECT_EQ(doc->anchor, start);

        set(c.text, 0);
        ed->code_click_ms = 0;
        code_tab_click(ed, v.x + v.w - 8, v.y + 70 + 18.f * (float)c.line + 9);
        code_release(ed, 0, 0);
        EXPECT_EQ(doc->caret, c.end) << "a click past the end";

        const char* next = std::strchr(c.text + start, '\n');
        if (next) {
            set(c.text, (int32_t)(next - c.text) + 1);
            key(QV_KEY_LEFT);
            EXPECT_EQ(doc->caret, c.end) << "Left from the next line";
            key(QV_KEY_RIGHT);
            EXPECT_EQ(doc->caret, (int32_t)(next - c.text) + 1) << "Right over the line break";
        }

        set(c.text, start);
        key(QV_KEY_END);
        edh::frame(h);
        // The caret: 1.6 wide, right after the visible text of its line.
        char shown[64];  // as drawn: a lone CR is a mark
        code_shown(c.text, (int32_t)std::strlen(c.text), start, c.end, shown, sizeof shown);
        float want = v.x + 54 + qv_ed_w.text_width(shown, 13);
        bool caret_drawn = false;
        for (const drawn& d : commands(h))
            if (d.kind != QV_DRAW_TEXT && std::fabs(d.w - 1.6f) < 0.01f &&
                std::fabs(d.h - 14) < 0.01f)
                caret_drawn = std::fabs(d.x - want) < 0.15f;
        EXPECT_TRUE(caret_drawn) << "the caret is drawn after the text";
        code_text(ed, "Z");
        EXPECT_EQ(text(), c.typed) << "typing";
    }
    // Enter in a "\r\n" file breaks lines with "\r\n"; Backspace and Delete take a whole break.
    set("ab\r\ncd", 1);
    key(QV_KEY_ENTER);
    EXPECT_EQ(text(), "a\r\nb\r\ncd");
    set("ab\r\ncd", 4);
    key(QV_KEY_BACKSPACE);
    EXPECT_EQ(text(), "abcd");
    set("ab\r\ncd", 2);
    key(QV_KEY_DELETE);
    EXPECT_EQ(text(), "abcd");
    set("ab\ncd", 1);
    key(QV_KEY_ENTER);
    EXPECT_EQ(text(), "a\nb\ncd");
    // A double click on a line break's carriage return selects nothing.
    set("a \r\ncd", 0);
    code_select_word(doc, 2);
    EXPECT_EQ(doc->anchor, 2);
    EXPECT_EQ(doc->caret, 2);
}

// The editor with both its widgets and its file dialog, a code tab current: the modules are
// found through a folder of this test's own that links to both.
class CodeWindow : public CodeTab {
  protected:
    void SetUp() override {
        std::string tmpl = qvtest::temp_root() + "/qv_code_mods_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        mods = tmpl;
        ASSERT_EQ(symlink(QV_WIDGETS_MODULE, (mods + "/libquovix-editor-widgets.so").c_str()), 0);
        ASSERT_EQ(symlink(QV_FILES_MODULE, (mods + "/libquovix-editor-files.so").c_str()), 0);
        const char* before = std::getenv("QUOVIX_ED_MODULES");
        had_before = before != nullptr;
        if (before) saved = before;
        setenv("QUOVIX_ED_MODULES", mods.c_str(), 1);
        CodeTab::SetUp();
        ASSERT_TRUE(ed_files_bound());
        std::strcpy(doc->language, "c");
    }
    void TearDown() override {
        CodeTab::TearDown();
        if (had_before)
            setenv("QUOVIX_ED_MODULES", saved.c_str(), 1);
        else
            unsetenv("QUOVIX_ED_MODULES");
        std::string cmd = "rm -rf '" + mods + "'";
        if (!mods.empty()) (void)std::system(cmd.c_str());
    }
    // Shows `text` from its first line with the caret at its start, and draws one frame.
    std::vector<drawn> show(const std::string& text) {
        code_set_text(doc, text.data(), (int32_t)text.size());
        doc->caret = doc->anchor = doc->first_line = 0;
        int n = edh::frame(h);
        EXPECT_GT(n, 0);
        EXPECT_LT(n, QV_DRAW_MAX_COMMANDS) << "the frame's list filled up";
        return commands(h);
    }
    // The texts drawn on row `row` of the code area: from the text's left edge, each piece
    // starting where the one before it ended.
    std::vector<drawn> row_texts(const std::vector<drawn>& list, int32_t row) {
        const ed_view_rect& v = ed->view_rects[1];
        float top = v.y + 70 + 18.f * (float)row, end = v.x + 54;
        std::vector<drawn> out;
        for (const drawn& d : list) {
            if (d.kind != QV_DRAW_TEXT || d.y <= top || d.y >= top + 18) continue;
            if (std::fabs(d.x - end) > 0.15f) continue;  // positions are written to 0.1
            out.push_back(d);
            end = d.x + qv_ed_w.text_width(d.text.c_str(), 13);
        }
        return out;
    }
    // The window's chrome and the other views are there.
    void expect_whole_window(const std::vector<drawn>& list, const char* what) {
        EXPECT_TRUE(has_text(list, "Quovix")) << what << ": the header";
        EXPECT_TRUE(has_text(list, "Bibliotecas")) << what << ": the header's buttons";
        EXPECT_TRUE(has_text(list, cur_tab(ed)->name)) << what << ": the tab bar";
        EXPECT_TRUE(has_text(list, "Palco")) << what << ": the stage";
        EXPECT_TRUE(has_text(list, "Clique na bandeira verde")) << what << ": the output";
    }

    std::string mods, saved;
    bool had_before = false;
};

// A first line of a thousand coloured pieces: the header, the tab bar, the other views and
// the next line are drawn, and Ctrl+O shows the file dialog it opens.
TEST_F(CodeWindow, ALongColouredLineLeavesTheWindowAndItsDialogsDrawn) {
    std::string file = dir + "/longa.c";
    std::ofstream(file) << repeat("int x = 0; ", 1000) << "\nint segunda = 2;\n";
    code_open_path(ed, file.c_str());
    ASSERT_EQ(doc->length, 11000 + 18);
    ASSERT_GT(edh::frame(h), 0);
    std::vector<drawn> list = commands(h);
    expect_whole_window(list, "file open");
    EXPECT_TRUE(has_text(row_texts(list, 1), "segunda")) << "line 2";

    code_key(ed, QV_KEY_A + 14, true);  // Ctrl+O
    ASSERT_TRUE(ed->files.open);
    int n = edh::frame(h);
    EXPECT_LT(n, QV_DRAW_MAX_COMMANDS);
    list = commands(h);
    EXPECT_TRUE(has_text(list, "Abrir código")) << "the file dialog's title";
    EXPECT_TRUE(has_text(list, "longa.c")) << "the dialog's listing";
    EXPECT_TRUE(has_text(list, "Quovix"));
}

// Lines of every shape draw what the view shows of them, cut to what a command holds, and
// the frame stays within its list: nothing past the view's right edge, the visible part of
// a long token drawn to that edge, the rest of the window drawn too.
TEST_F(CodeWindow, LinesOfEveryShapeDrawOnlyWhatIsVisible) {
    std::string token(100000, 'a');
    struct Case {
        const char* what;
        std::string line;
        int lines;
    } cases[] = {
        {"many short tokens", repeat("int x = 0; ", 1000), 1},
        {"single-character tokens", repeat("a+", 6000), 1},
        {"one long token", "char* s = \"" + token + "\";", 1},
        {"long lines of short tokens", repeat("int x = 0; ", 1000), 60},
        {"long lines of one long token", "s = \"" + std::string(20000, 'b') + "\";", 60},
        {"long lines of single characters", repeat("a+", 3000), 60},
    };
    const ed_view_rect& v = ed->view_rects[1];
    for (const Case& c : cases) {
        std::string text;
        for (int i = 0; i < c.lines; ++i) text += c.line + "\n";
        text += "fim();\n";
        std::vector<drawn> list = show(text);
        expect_whole_window(list, c.what);
        int32_t rows = (int32_t)((v.h - 70) / 18);
        for (int32_t row = 0; row < rows && row < c.lines; ++row) {
            std::vector<drawn> pieces = row_texts(list, row);
            ASSERT_FALSE(pieces.empty()) << c.what << " row " << row;
            const drawn& last = pieces.back();
            EXPECT_LT(last.x, v.x + v.w) << c.what << " row " << row << ": drawn past the edge";
            EXPECT_GE(last.x + qv_ed_w.text_width(last.text.c_str(), 13), v.x + v.w)
                << c.what << " row " << row << ": the line stops short";
        }
        if (c.lines < rows) {
            EXPECT_TRUE(has_text(row_texts(list, c.lines), "fim")) << c.what;
        }
    }
}

// A NUL and the other control characters a line holds are drawn as marks, the rest of the
// line and the lines after it are drawn, and the caret's place counts the marks.
TEST_F(CodeWindow, ControlCharactersAreShownAndNothingAfterThemHides) {
    const std::string text = std::string("\n") + '\0' +
                             "nul\nfim\na\x01"
                             "b\x7f\x1b[0m\r\nc\rd\r\n";
    std::vector<drawn> list = show(text);
    auto row = [&](int32_t r) {
        std::string out;
        for (const drawn& d : row_texts(list, r)) out += d.text;
        return out;
    };
    EXPECT_EQ(row(1), "^@nul");
    EXPECT_EQ(row(2), "fim");
    EXPECT_EQ(row(3), "a^Ab^?^[[0m") << "the carriage return ending the line is not marked";
    EXPECT_EQ(row(4), "c^Md");

    // End on the line "fim" puts the caret right after the drawn text; the same on the line
    // with the NUL, whose mark counts.
    const ed_view_rect& v = ed->view_rects[1];
    for (int32_t line : {1, 2}) {
        doc->caret = doc->anchor = line == 1 ? 1 : 6;
        code_key(ed, QV_KEY_END, false);
        float x, y;
        ASSERT_TRUE(code_pos_xy(ed, doc, doc->caret, &x, &y));
        EXPECT_NEAR(x, v.x + 54 + qv_ed_w.text_width(row(line).c_str(), 13), 0.01) << line;
        // and a click there finds the same place back
        EXPECT_EQ(code_pos_at(ed, doc, x + 1, y), doc->caret) << line;
    }
    EXPECT_EQ(text.size(), (size_t)doc->length) << "the bytes are kept";
    EXPECT_EQ(std::string(doc->text, (size_t)doc->length), text);

    // Shown the same way to a screen reader: the caret's line, mark and all.
    doc->caret = doc->anchor = 2;
    ed->a11y_on = 1;
    edh::frame(h);
    const qv_a11y_tree* tree = ed->a11y_tree;
    ASSERT_NE(tree, nullptr);
    int32_t node = qv_a11y_find(tree, qv_a11y_root(tree), QV_A11Y_TEXT_FIELD, "Código", 0);
    ASSERT_GE(node, 0);
    EXPECT_STREQ(qv_a11y_node(tree, node)->value, "^@nul");
}

}  // namespace
