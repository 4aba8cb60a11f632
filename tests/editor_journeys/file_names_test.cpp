// A file name typed where the editor asks for a path, in the file dialog or in the path prompt
// (asked when the dialog's module is not there), is taken as typed, for every purpose the
// dialog serves: a name typed over the selected base keeps the starting name's ending, a name
// typed with an ending or a path of its own is the whole name, a folder typed is entered, and
// a name edited after placing the caret or selecting by keys is the name shown. Played on the
// drawn frame by presses and keys, one character a frame as the window sends it (its key
// press, then its text); what was written or opened is checked on disk and in what the
// editor shows.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "journey.h"
#include "project/project.h"
#include "sbed/sbed.h"

namespace {

using journey::files_under;
using journey::in_folder;
using journey::exists;
using journey::ending_of;
using journey::Learner;
using journey::put;
using journey::slurp;

std::string base_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The typed-name journeys: an editor with a blocks, an image and a code tab, the fixtures a
// purpose opens, and the hands that ask for a path and type it.
class Names {
  public:
    explicit Names(bool file_dialog) : l(file_dialog) {
        work = l.dir + "/w";
        for (const char* d : {"", "/abs", "/pasta", "/pasta/pasta", "/abs/pasta"})
            mkdir((work + d).c_str(), 0700);
        // Templates of what the open purposes read: a project, scratchblocks, pictures.
        templates = l.dir + "/t";
        mkdir(templates.c_str(), 0700);
        EXPECT_TRUE(project_save(l.ed(), (templates + "/p.json").c_str())) << l.ed()->status;
        EXPECT_EQ(edh::build(l.h, R"({"stacks": [{"blocks": [
            {"type": "IO.Print", "inputs": ["oi", ""]}]}]})"),
                  1);
        EXPECT_TRUE(sb_save_file(l.ed(), (templates + "/p.txt").c_str())) << l.ed()->status;
        l.settle(2);
        for (const char* e : {"png", "bmp"})
            EXPECT_EQ(
                std::system(("/usr/bin/convert -size 6x4 xc:red " + templates + "/i." + e).c_str()),
                0);
        l.settle(1);
    }

    // The bytes an open purpose reads from a file of that ending.
    std::string content(int32_t purpose, const std::string& ending) {
        if (purpose == 2) return slurp(templates + (ending == ".txt" ? "/p.txt" : "/p.json"));
        if (ending == ".png" || ending == ".bmp") return slurp(templates + "/i" + ending);
        if (ending == ".svg")
            return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"6\" height=\"4\">"
                   "<rect width=\"6\" height=\"4\" fill=\"blue\"/></svg>\n";
        if (purpose == 11) return "int x;\n";
        return "nao e uma library\n";
    }

    // The names the open purposes start with, in every folder the dialog may be in.
    void seed() {
        std::vector<std::string> dirs;
        for (const char* d : {"", "/abs", "/pasta", "/pasta/pasta", "/abs/pasta"})
            dirs.push_back(work + d);
        for (const std::string& d : dirs) {
            if (!exists(d + "/projeto.json")) put(d + "/projeto.json", content(2, ".json"));
            if (!exists(d + "/imagem.png")) put(d + "/imagem.png", content(7, ".png"));
            if (!exists(d + "/camada.png")) put(d + "/camada.png", content(9, ".png"));
            if (!exists(d + "/camada.svg")) put(d + "/camada.svg", content(10, ".svg"));
            if (!exists(d + "/arquivo.c")) put(d + "/arquivo.c", content(11, ".c"));
        }
    }

    bool asking() { return l.ed()->files.open || l.ed()->prompt_open; }
    int32_t asked_purpose() {
        return l.ed()->files.open ? l.ed()->files.purpose : l.ed()->prompt_kind;
    }
    std::string field() { return l.ed()->files.open ? l.ed()->files.name : l.ed()->prompt; }
    // Where a name typed now lands: the dialog's folder, or the folder of the path the prompt
    // started with (the working folder for a bare name).
    std::string folder() {
        if (l.ed()->files.open) return l.ed()->files.dir;
        size_t slash = prompt_start.rfind('/');
        if (slash == std::string::npos) return work;
        std::string f = prompt_start.substr(0, slash);
        return prompt_start[0] == '/' ? f : work + "/" + f;
    }
    std::string resolve(const std::string& name) {
        return name[0] == '/' ? name : folder() + "/" + name;
    }

    // One character a frame, as the window sends it: a key press, then its text.
    void keys(const std::string& text) { l.keys(text); }

    // The tab of that class made current, made from the new-tab menu when there is none.
    void tab(int32_t cls) {
        for (int32_t t = 0; t < l.ed()->tab_count; ++t)
            if (l.ed()->tabs[t].cls == cls && !l.ed()->tabs[t].definition) {
                if (t != l.ed()->current_tab)
                    l.press_node(l.find(QV_A11Y_TAB, l.ed()->tabs[t].name));
                l.settle(2);
                ASSERT_EQ(l.ed()->current_tab, t) << "tab " << l.ed()->tabs[t].name;
                return;
            }
        const char* item = cls == ED_TAB_IMAGE  ? "Edição de Imagem"
                           : cls == ED_TAB_CODE ? "Editor de Código"
                                                : "Blueprint";
        l.play({{"aperta", "Nova aba"}, {"item", item}});
        l.settle(2);
        ASSERT_EQ(l.ed()->tabs[l.ed()->current_tab].cls, cls);
    }

    void header(const char* name) { l.header(name); }
    void menu_item(const char* name) { l.menu_item(name); }
    // A button of the image tab's file bar or layer list.
    void image_button(const char* name) {
        int32_t b = l.find(QV_A11Y_BUTTON, name, l.find(QV_A11Y_TOOLBAR, "Arquivo"));
        if (b < 0) b = l.find(QV_A11Y_BUTTON, name, l.find(QV_A11Y_LIST, "Camadas"));
        if (b < 0) b = l.find(QV_A11Y_BUTTON, name);
        if (b < 0) qv_a11y_dump(l.tree(), qv_a11y_root(l.tree()), stderr);
        ASSERT_GE(b, 0) << "no " << name << " in the image tab";
        l.press_node(b);
        l.settle(2);
    }
    // Layers deleted down to one, so that the picture has room for one more.
    void one_layer() {
        for (int i = 0;
             i < ED_IMG_LAYERS && l.ed()->tabs[l.ed()->current_tab].image.layer_count > 1; ++i)
            image_button("Excluir camada");
    }
    // A key with Ctrl in the code tab's text, as after a click in it.
    void code_key(int code) {
        const ed_view_rect& v = l.ed()->view_rects[1];
        l.click(v.x + 200, v.y + 160);
        l.key(code, QV_MOD_CTRL);
        l.settle(2);
    }

    Learner l;
    std::string work, templates;
    std::string prompt_start;  // what the path prompt proposed when it opened
};

// How a purpose is asked for and what taking a path shows.
struct way {
    int32_t purpose;
    int32_t tab;  // the class of tab it acts on
    std::function<void(Names&)> ask;
    const char* ending;  // its own
    const char* other;   // another it takes
    bool save;
    // Empty when taking `path` is shown done; else what shows instead.
    std::function<std::string(Names&, const std::string&)> took;
};

std::string said(Names& n, const std::string& text) {
    std::string all = n.l.notices();
    return all.find(text) != std::string::npos ? "" : "not said: " + text + "\nsaid: " + all;
}

std::string layers_hold(Names& n, const std::string& path) {
    const img_doc& d = n.l.ed()->tabs[n.l.ed()->current_tab].image;
    for (int32_t i = 0; i < d.layer_count; ++i)
        if (path == d.layers[i].path) return said(n, "'" + base_of(path) + "' como camada");
    return "no layer from " + path + "; said: " + n.l.notices();
}

// No library here reads SVG: the layer is not made, and the file refused is the one typed.
std::string vector_layer(Names& n, const std::string& path) {
    if (ending_of(path) != ".svg") return layers_hold(n, path);
    return said(n, "Nao consegui carregar '" + path + "' (falta a library do formato?)");
}

std::string image_file(Names& n, const std::string& path) {
    std::string shown = n.l.rec(n.l.find(QV_A11Y_TEXT, "Arquivo")).value;
    return shown == path ? "" : "the image tab shows the file " + shown;
}

// A saved picture is in the format its ending names.
std::string image_format(const std::string& path) {
    std::string head = slurp(path).substr(0, 4), ending = ending_of(path);
    bool right = ending == ".png"   ? head.rfind("\x89PNG", 0) == 0
                 : ending == ".bmp" ? head.rfind("BM", 0) == 0
                                    : head.rfind("P6", 0) == 0 || head.rfind("P3", 0) == 0;
    return right ? "" : path + " is not in the format of its ending";
}

std::string code_file(Names& n, const std::string& path) {
    const ed_tab& t = n.l.ed()->tabs[n.l.ed()->current_tab];
    if (path != t.code.path) return "the code tab shows the file " + std::string(t.code.path);
    if (base_of(path) != t.name) return "the code tab is named " + std::string(t.name);
    // Highlighted as its ending says.
    std::string language = t.code.language, ending = ending_of(path);
    if ((ending == ".py") != (language == "python") || (ending == ".c") != (language == "c"))
        return path + " is highlighted as " + language;
    return "";
}

std::vector<way> ways() {
    return {
        {1, ED_TAB_BLOCKS, [](Names& n) { n.header("Carregar library..."); }, ".so", ".bin", false,
         [](Names& n, const std::string& p) { return said(n, p); }},
        {2, ED_TAB_BLOCKS, [](Names& n) { n.header("Abrir"); }, ".json", ".txt", false,
         [](Names& n, const std::string& p) {
             return ending_of(p) == ".txt" ? said(n, "script(s) de " + base_of(p))
                                           : said(n, "Projeto aberto: " + p);
         }},
        {3, ED_TAB_BLOCKS, [](Names& n) { n.header("Salvar"); }, ".json", ".txt", true,
         [](Names& n, const std::string& p) { return said(n, "Projeto salvo: " + p); }},
        {4, ED_TAB_BLOCKS,
         [](Names& n) {
             n.header("Exportar");
             n.menu_item("Exportar JSON");
         },
         ".json", ".dat", true, [](Names& n, const std::string& p) { return said(n, p); }},
        {5, ED_TAB_BLOCKS,
         [](Names& n) {
             n.header("Exportar");
             n.menu_item("Exportar XML");
         },
         ".xml", ".dat", true, [](Names& n, const std::string& p) { return said(n, p); }},
        {6, ED_TAB_BLOCKS,
         [](Names& n) {
             n.header("Exportar");
             n.menu_item("Exportar CSV");
         },
         ".csv", ".tsv", true, [](Names& n, const std::string& p) { return said(n, p); }},
        {7, ED_TAB_IMAGE, [](Names& n) { n.image_button("Abrir"); }, ".png", ".bmp", false,
         image_file},
        {8, ED_TAB_IMAGE, [](Names& n) { n.image_button("Salvar"); }, ".png", ".bmp", true,
         [](Names& n, const std::string& p) {
             std::string why = image_format(p);
             return why.empty() ? image_file(n, p) : why;
         }},
        {9, ED_TAB_IMAGE,
         [](Names& n) {
             n.one_layer();
             n.image_button("Nova camada raster");
         },
         ".png", ".bmp", false, layers_hold},
        {10, ED_TAB_IMAGE,
         [](Names& n) {
             n.one_layer();
             n.image_button("Nova camada vetorial");
         },
         ".svg", ".png", false, vector_layer},
        {11, ED_TAB_CODE, [](Names& n) { n.code_key(QV_KEY_A + ('o' - 'a')); }, ".c", ".py", false,
         code_file},
        {12, ED_TAB_CODE, [](Names& n) { n.code_key(QV_KEY_A + ('s' - 'a')); }, ".c", ".py", true,
         [](Names& n, const std::string& p) {
             std::string why = said(n, "Salvo: " + p);
             return why.empty() ? code_file(n, p) : why;
         }},
        {13, ED_TAB_BLOCKS,
         [](Names& n) {
             n.header("Exportar");
             n.menu_item("Exportar scratchblocks");
             EXPECT_TRUE(n.l.button("Salvar...")) << "no Salvar... in the export";
             n.l.settle(2);
         },
         ".txt", ".sb", true,
         [](Names& n, const std::string& p) { return said(n, "Exportado (scratchblocks): " + p); }},
    };
}

// The typed forms. Each is given the field as it starts; it types, and answers the path the
// purpose must take (empty: the form does not apply to that start).
struct form {
    const char* name;
    std::function<std::string(Names&, const way&, const std::string& tag)> play;
};

// The field's starting name with the caret placed by a press right after its base.
void press_after_base(Names& n, const std::string& start) {
    const ed_text_edit& te = n.l.ed()->te;
    std::string before = start.substr(0, start.size() - ending_of(start).size());
    float x = te.field_x + qv_ed_w.text_width(before.c_str(), te.text_size);
    n.l.click(x, te.field_y);
    n.l.settle(2);
}

// Enter, and the frames it takes to act.
void enter(Names& n) {
    n.l.key(QV_KEY_ENTER);
    n.l.settle(2);
}

std::vector<form> forms() {
    return {
        {"a bare name over the base",
         [](Names& n, const way&, const std::string& tag) {
             std::string start = n.field();
             n.keys(tag);
             return n.resolve(tag + ending_of(start));
         }},
        {"the name with the purpose's ending",
         [](Names& n, const way& w, const std::string& tag) {
             n.keys(tag + w.ending);
             return n.resolve(tag + w.ending);
         }},
        {"the name with another ending",
         [](Names& n, const way& w, const std::string& tag) {
             n.keys(tag + w.other);
             return n.resolve(tag + w.other);
         }},
        {"an absolute path",
         [](Names& n, const way& w, const std::string& tag) {
             std::string path = n.work + "/abs/" + tag + w.ending;
             n.keys(path);
             return path;
         }},
        {"an existing folder's path, then a name in it",
         [](Names& n, const way& w, const std::string& tag) {
             std::string folder = n.work + "/pasta";
             n.keys(folder);
             enter(n);
             EXPECT_TRUE(n.asking()) << "the folder was taken as a file";
             if (n.l.ed()->files.open) {
                 EXPECT_EQ(std::string(n.l.ed()->files.dir), folder) << "not entered";
                 EXPECT_EQ(std::string(n.l.rec(n.l.find(QV_A11Y_TOOLBAR, "Caminho")).value), folder)
                     << "the dialog does not show the folder entered";
             } else {
                 EXPECT_EQ(n.field(), folder + "/") << "the prompt did not go into the folder";
             }
             n.keys(tag + w.ending);
             return folder + "/" + tag + w.ending;
         }},
        {"an existing folder's name over the base, then a name in it",
         [](Names& n, const way& w, const std::string& tag) {
             std::string folder = n.resolve("pasta");
             n.keys("pasta");
             enter(n);
             EXPECT_TRUE(n.asking()) << "the folder was taken as a file";
             if (n.l.ed()->files.open)
                 EXPECT_EQ(std::string(n.l.ed()->files.dir), folder) << "not entered";
             else
                 EXPECT_EQ(n.field(), folder + "/") << "the prompt did not go into the folder";
             n.keys(tag + w.ending);
             return folder + "/" + tag + w.ending;
         }},
        {"the caret placed by a press after the base, an ending typed there",
         [](Names& n, const way& w, const std::string&) {
             std::string start = n.field();
             std::string ending = ending_of(start);
             if (ending.empty()) return std::string();
             press_after_base(n, start);
             std::string typed = ".v" + std::to_string(w.purpose);
             n.keys(typed);
             return n.resolve(start.substr(0, start.size() - ending.size()) + typed + ending);
         }},
        {"Ctrl+A, then the whole name",
         [](Names& n, const way& w, const std::string& tag) {
             n.l.key(QV_KEY_A, QV_MOD_CTRL);
             n.keys(tag + w.ending);
             return n.resolve(tag + w.ending);
         }},
        {"Ctrl+A, then a bare name: a save gives it the purpose's ending",
         [](Names& n, const way& w, const std::string& tag) {
             // as the dialog gives its filter's first ending; a code file has none to give
             if (!w.save || w.purpose == 12) return std::string();
             n.l.key(QV_KEY_A, QV_MOD_CTRL);
             n.keys(tag);
             return n.resolve(tag + w.ending);
         }},
        {"Shift+End, then a name with another ending",
         [](Names& n, const way& w, const std::string& tag) {
             n.l.key(QV_KEY_END, QV_MOD_SHIFT);
             n.keys(tag + w.other);
             return n.resolve(tag + w.other);
         }},
    };
}

// Every purpose of the program's own table, each form typed where it asks for the path: the
// file written is the one typed, and only it; the file opened is the one typed.
void every_purpose_takes_the_name_as_typed(bool file_dialog) {
    Names n(file_dialog);
    if (::testing::Test::HasFatalFailure()) return;
    in_folder here(n.work);
    int32_t count = 0;
    const ed_path_purpose* table = ed_path_purposes(&count);
    ASSERT_GT(count, 0);
    std::vector<way> rows = ways();
    std::vector<form> kinds = forms();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t purpose = table[i].purpose;
        SCOPED_TRACE("purpose " + std::to_string(purpose));
        const way* w = nullptr;
        for (const way& r : rows)
            if (r.purpose == purpose) w = &r;
        if (!w) {
            ADD_FAILURE() << "a purpose without a row";
            continue;
        }
        for (size_t f = 0; f < kinds.size(); ++f) {
            SCOPED_TRACE(kinds[f].name);
            std::string tag = "t" + std::to_string(purpose) + (char)('a' + f);
            n.seed();
            n.tab(w->tab);
            if (::testing::Test::HasFatalFailure()) return;
            // Work an open would drop is asked about first; asked again, it goes ahead.
            w->ask(n);
            if (!n.asking()) w->ask(n);
            ASSERT_TRUE(n.asking()) << "nothing asks for the path";
            ASSERT_EQ(n.asked_purpose(), purpose);
            // The starting name, its base selected (not its folder, not its ending): what is
            // typed first replaces it.
            const std::string start = n.field();
            n.prompt_start = n.l.ed()->files.open ? "" : start;
            const ed_text_edit& te = n.l.ed()->te;
            if (!start.empty()) {
                size_t slash = start.rfind('/');
                EXPECT_EQ(te.anchor, slash == std::string::npos ? 0 : (int32_t)slash + 1) << start;
                EXPECT_EQ(te.caret, (int32_t)(start.size() - ending_of(start).size())) << start;
            }
            std::set<std::string> before;
            files_under(n.work, &before);
            // An open finds the file its typed name names, and only that one.
            std::string expected;
            std::function<std::string(Names&, const way&, const std::string&)> play = kinds[f].play;
            if (!w->save) {
                // The fixture is made once the form says which: typed first, then made.
                std::string opened = play(n, *w, tag);
                if (opened.empty()) {
                    n.l.key(QV_KEY_ESCAPE);
                    continue;
                }
                expected = opened;
                put(expected, n.content(purpose, ending_of(expected)));
                before.insert(expected);
            } else {
                expected = play(n, *w, tag);
                if (expected.empty()) {
                    n.l.key(QV_KEY_ESCAPE);
                    continue;
                }
            }
            enter(n);
            if (n.l.ed()->files.open && n.l.ed()->files.confirm) {
                ADD_FAILURE() << "asked to replace a file: " << n.l.ed()->files.name;
                n.l.key(QV_KEY_ESCAPE);
            }
            EXPECT_FALSE(n.asking()) << "still asking, the field holding \"" << n.field()
                                     << "\": " << n.l.ed()->files.message << "\n"
                                     << n.l.notices();
            if (n.asking()) {
                n.l.key(QV_KEY_ESCAPE);
                n.l.settle(2);
                continue;
            }
            std::set<std::string> after;
            files_under(n.work, &after);
            std::set<std::string> made;
            for (const std::string& p : after)
                if (!before.count(p)) made.insert(p);
            if (w->save) {
                EXPECT_TRUE(exists(expected)) << expected << " not written; " << n.l.notices();
                EXPECT_EQ(made, (std::set<std::string>{expected})) << "files written";
            } else {
                EXPECT_TRUE(made.empty()) << "an open wrote " << *made.begin();
            }
            std::string why = w->took(n, expected);
            EXPECT_EQ(why, "") << "typed for " << expected;
        }
    }
}

TEST(TypedFileNames, EveryPurposeOfTheFileDialogTakesTheNameAsTyped) {
    every_purpose_takes_the_name_as_typed(true);
}

TEST(TypedFileNames, EveryPurposeOfThePathPromptTakesTheNameAsTyped) {
    every_purpose_takes_the_name_as_typed(false);
}

}  // namespace
