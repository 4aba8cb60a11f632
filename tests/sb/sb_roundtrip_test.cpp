// Round trips: text through a tab and back, and tabs through text and back.
#include <gtest/gtest.h>

#include "sb_templates.h"

#include "quovix.h"

#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>

extern "C" {
const qv_lib_desc* qv_events_get_library(void);
const qv_lib_desc* qv_control_get_library(void);
const qv_lib_desc* qv_errors_get_library(void);
const qv_lib_desc* qv_operators_get_library(void);
}

namespace {

using sbt::tab;

std::vector<std::string> corpus_files() {
    std::vector<std::string> files;
    if (DIR* d = opendir(QV_SB_DATA)) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 3 && n.substr(n.size() - 3) == ".sb") files.push_back(n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Canonical texts (what the exporter writes) come back unchanged through a tab. The
// definitions of a text are made known to the vocabulary as the editor makes its user
// blocks known, before the text is written again.
TEST(ScratchblocksRoundTrip, CanonicalTextsComeBackUnchanged) {
    std::vector<std::string> files = corpus_files();
    ASSERT_GE(files.size(), 4u);
    for (const std::string& name : files) {
        std::string text = read(std::string(QV_SB_DATA) + "/" + name);
        tab t;
        sbt::vocab v;
        char warning[256];
        int n = qv_scratchblocks_import(text.c_str(), &t.t, &v.ops, warning, sizeof warning);
        EXPECT_GT(n, 0) << name;
        EXPECT_STREQ(warning, "") << name;
        v.refresh();
        EXPECT_EQ(sbt::export_text(t.t, &v.ops), text) << name;
    }
}

// Tabs come back through text: same types, links, input texts and literals.
TEST(ScratchblocksRoundTrip, EveryTemplateComesBackThroughText) {
    tab t;
    int stacks = sbt::build_every_template(t);
    EXPECT_EQ(stacks, 58);  // 59 rows, one of them read-only
    std::string text = sbt::export_text(t.t);
    tab back;
    char warning[256];
    EXPECT_EQ(qv_scratchblocks_import(text.c_str(), &back.t, nullptr, warning, sizeof warning),
              stacks)
        << text;
    EXPECT_STREQ(warning, "");
    EXPECT_EQ(sbt::dump(back.t), sbt::dump(t.t)) << text;
}

TEST(ScratchblocksRoundTrip, HandBuiltTabsComeBack) {
    tab t;
    // hostile names and texts
    int h = t.top("Events.WhenRun", 10);
    int s = t.add("Variables.Set", {"a[1] (b) \\c", ""});
    t.below(h, s);
    t.arg(s, 1, t.add("Variables.Get", {"minha variável :: x"}));
    int p = t.add("IO.Print", {"termina em v"});
    t.below(s, p);
    int q = t.add("IO.Print", {"f(x) < g [y] // não é comentário"});
    t.below(p, q);
    int lit = t.add("Literal.Text");
    std::string long_text(400, 'z');
    std::snprintf(t[lit].lit, 512, "%s", long_text.c_str());
    int r = t.add("IO.Print");
    t.arg(r, 0, lit);
    t.below(q, r);
    int d = t.add("Number.Div", {"", "3"});
    t.arg(d, 0, t.add("Math.Div", {"7", "2"}));
    int u = t.add("IO.Print");
    t.arg(u, 0, d);
    t.below(r, u);
    // a definition with its parameter, and a three-mouth block through the vocabulary
    int def = t.top("Port.Define", 20, {"dobro"});
    int e = t.add("Errors.Try");
    t.below(def, e);
    for (int m = 0; m < 3; ++m) {
        int x = t.add("IO.Print");
        t.arg(x, 0, t.add("Port.In", {"n"}));
        t.mouth(e, m, x);
    }
    sbt::vocab v;
    v.defs.push_back({"dobro", {{0, "n"}}, 0});
    v.refresh();
    std::string text = sbt::export_text(t.t, &v.ops);
    tab back;
    char warning[256];
    EXPECT_EQ(qv_scratchblocks_import(text.c_str(), &back.t, &v.ops, warning, sizeof warning), 2);
    EXPECT_STREQ(warning, "") << text;
    EXPECT_EQ(sbt::dump(back.t), sbt::dump(t.t)) << text;
}

// A tab through text and back: written as `want` (null: not checked), read back without a
// warning into the same stacks.
void round_trip(const tab& t, const qv_scratchblocks_ops* ops, const char* want) {
    std::string text = sbt::export_text(t.t, ops);
    if (want) EXPECT_EQ(text, want);
    tab back;
    char warning[256];
    EXPECT_GT(qv_scratchblocks_import(text.c_str(), &back.t, ops, warning, sizeof warning), 0);
    EXPECT_STREQ(warning, "") << text;
    EXPECT_EQ(sbt::dump(back.t), sbt::dump(t.t)) << text;
}

// A vocabulary with a mark beside punctuation on both sides, a text literal's label, and
// types the editor knows without a label (their shapes answered, no template).
struct small_vocab {
    static int shape(const char* type, void*) {
        static const std::map<std::string, int> shapes = {
            {"String.StartsWith", QV_SB_BOOLEAN}, {"Text.Ask", QV_SB_REPORTER},
            {"FS.Read", QV_SB_REPORTER},          {"FS.Open", QV_SB_REPORTER},
            {"FS.Close", QV_SB_COMMAND},          {"IO.Print", QV_SB_COMMAND}};
        auto it = shapes.find(type);
        return it == shapes.end() ? -1 : it->second;
    }
    static int slot_kind(const char* type, int, void*) {
        return std::string(type) == "FS.Read" ? QV_SB_SLOT_NUMBER : 0;
    }
    qv_sb_label labels[4] = {{"String.StartsWith", "%1 começa com %2?"},
                             {"Text.Ask", "¿%1 o %2!"},
                             {"Literal.Text", "texto %1"},
                             {"IO.Print", "escreva %1 %2"}};
    qv_scratchblocks_ops ops{labels, 4, shape, slot_kind, nullptr, nullptr, nullptr, nullptr};
};

// Values the notation once lost are written so that they read back: a mark followed or led
// by punctuation, a type without a template (each input in its place), a text literal
// standing alone, and texts holding line breaks and other control characters.
TEST(ScratchblocksRoundTrip, ValuesOnceLostComeBack) {
    struct Case {
        const char* name;
        void (*build)(tab&);
        const char* text;
    } cases[] = {
        {"marks beside punctuation",
         [](tab& t) {
             t.top("String.StartsWith", 10, {"Quovix", "Quo"});
             int p = t.top("IO.Print", 20, {"", "x"});
             t.arg(p, 0, t.add("Text.Ask", {"a", "b"}));
         },
         "<[Quovix] começa com [Quo]? :: extension>\n\n"
         "escreva (¿[a] o [b]! :: extension) [x] :: extension\n"},
        {"types without a template",
         [](tab& t) {
             t.top("FS.Read", 10, {"", "12"});
             t.top("FS.Open", 20);
             int c = t.top("FS.Close", 30);
             t.arg(c, 1, t.add("FS.Open", {"a.txt"}));
         },
         "(FS.Read [] [12] :: extension)\n\n(FS.Open :: extension)\n\n"
         "FS.Close [] (FS.Open [a.txt] :: extension) :: extension\n"},
        {"text literals standing alone",
         [](tab& t) {
             int a = t.top("Literal.Text", 10);
             std::snprintf(t[a].lit, sizeof t[a].lit, "%s", std::string(300, 'z').c_str());
             t.top("Literal.Text", 20);
         },
         "(texto [z...] :: extension)\n\n(texto [] :: extension)\n"},
        {"line breaks and control characters",
         [](tab& t) {
             t.top("IO.Print", 10, {"linha1\nlinha2\r\n"});
             t.top("IO.Print", 20, {"\ttab\x01\x7f", "fim\t"});
             int s = t.top("Variables.Set", 30, {"a\nb"});
             t.arg(s, 1, t.add("Variables.Get", {"c\nd"}));
         },
         "say [linha1\\nlinha2\\r\\n]\n\nescreva [\\ttab\\x01\\x7f] [fim\\t] :: extension\n\n"
         "set [a\\nb v] to (c\\nd)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        small_vocab v;
        tab t;
        c.build(t);
        std::string want = c.text;
        size_t dots = want.find("z...");
        if (dots != std::string::npos) want.replace(dots, 4, std::string(300, 'z'));
        round_trip(t, &v.ops, want.c_str());
    }
}

// A vocabulary where everyday words are also block labels (a shader's "tempo", "pi"), with
// labels for text literals and list reporters, as the editor's.
struct naming_vocab {
    static int shape(const char* type, void*) {
        static const std::map<std::string, int> shapes = {
            {"Literal.Text", QV_SB_REPORTER}, {"Variables.Get", QV_SB_REPORTER},
            {"List.Var", QV_SB_REPORTER},     {"Shader.Time", QV_SB_REPORTER},
            {"Number.Pi", QV_SB_REPORTER},    {"IO.Print", QV_SB_COMMAND},
            {"Variables.Set", QV_SB_COMMAND}, {"List.Push", QV_SB_COMMAND}};
        auto it = shapes.find(type);
        return it == shapes.end() ? -1 : it->second;
    }
    qv_sb_label labels[5] = {{"Literal.Text", "texto %1"},
                             {"List.Var", "lista %1"},
                             {"Shader.Time", "tempo"},
                             {"Number.Pi", "pi"},
                             {"IO.Print", "escreva %1 %2"}};
    qv_scratchblocks_ops ops{labels, 5, shape, nullptr, nullptr, nullptr, nullptr, nullptr};
};

// What a program reads back as it was: a text block plugged into an input stays a text
// block ("007" is not the number 7), a variable named like a reporter, a number or with
// blanks around stays that variable, a reporter in a name slot stays there, and lines
// longer than any the reader once took are read.
TEST(ScratchblocksRoundTrip, PluggedTextsAndVariablesComeBackAsThemselves) {
    struct Case {
        const char* name;
        void (*build)(tab&);
        const char* text;  // what is written; null: not checked
    } cases[] = {
        {"text blocks in inputs",
         [](tab& t) {
             int s = t.top("Variables.Set", 10, {"cep"});
             int lit = t.add("Literal.Text");
             std::snprintf(t[lit].lit, sizeof t[lit].lit, "%s", "01310");
             t.arg(s, 1, lit);
             int p = t.top("IO.Print", 20);
             int a = t.add("Literal.Text");
             std::snprintf(t[a].lit, sizeof t[a].lit, "%s", "007");
             t.arg(p, 0, a);
             int b = t.add("Literal.Text");
             std::snprintf(t[b].lit, sizeof t[b].lit, "%s", "1e3");
             t.arg(p, 1, b);
         },
         "set [cep v] to (texto [01310] :: extension)\n\n"
         "escreva (texto [007] :: extension) (texto [1e3] :: extension) :: extension\n"},
        {"variables named like reporters and numbers",
         [](tab& t) {
             const char* names[] = {"tempo", "pi", "timer", "mouse x", "12", "2,5", "x.y"};
             float y = 10;
             for (const char* n : names) {
                 int p = t.top("IO.Print", y += 10);
                 t.arg(p, 0, t.add("Variables.Get", {n}));
             }
             t.top("Variables.Get", y += 10, {"tempo"});
         },
         "say (tempo :: variables)\n\nsay (pi :: variables)\n\nsay (timer :: variables)\n\n"
         "say (mouse x :: variables)\n\nsay (12 :: variables)\n\nsay (2,5 :: variables)\n\n"
         "say (x.y :: variables)\n\n(tempo :: variables)\n"},
        {"names with blanks around, \"::\" and \"//\"",
         [](tab& t) {
             int s = t.top("Variables.Set", 10, {" x "});
             t.arg(s, 1, t.add("Variables.Get", {" x "}));
             int p = t.top("List.Push", 20, {"a :: b"});
             int l = t.add("List.Var", {" l "});
             t.arg(p, 1, l);
             int q = t.top("IO.Print", 30);
             t.arg(q, 0, t.add("Variables.Get", {"a // b :: c"}));
         },
         "set [\\ x\\  v] to (\\ x\\ )\n\nadd [a \\:: b] to ([\\ l\\  v] :: list)\n\n"
         "say (a \\// b \\:: c)\n"},
        {"reporters in name slots",
         [](tab& t) {
             int p = t.top("IO.Print", 10);
             int v = t.add("Variables.Get");
             t.arg(p, 0, v);
             t.arg(v, 0, t.add("Variables.Get", {"qual"}));
             int q = t.top("IO.Print", 20);
             int l = t.add("List.Var");
             t.arg(q, 0, l);
             t.arg(l, 0, t.add("Number.Pi"));
         },
         "say (Variables.Get (qual) :: extension)\n\nsay (lista (pi :: extension) :: extension)\n"},
        {"lines longer than a thousand bytes",
         [](tab& t) {
             int p = t.top("IO.Print", 10);
             int a = t.add("Literal.Text");
             std::snprintf(t[a].lit, sizeof t[a].lit, "%s", std::string(505, '(').c_str());
             t.arg(p, 0, a);
             int q = t.top("IO.Print", 20);
             int b = t.add("Literal.Text");
             std::snprintf(t[b].lit, sizeof t[b].lit, "%s", std::string(300, '\x01').c_str());
             t.arg(q, 0, b);
             int c = t.add("Literal.Text");
             std::snprintf(t[c].lit, sizeof t[c].lit, "%s", std::string(200, ')').c_str());
             t.arg(q, 1, c);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        naming_vocab v;
        tab t;
        c.build(t);
        round_trip(t, &v.ops, c.text);
    }
}

// A stack printing each {type, name} reporter, one print a line, under the definition of
// that name (none: a stack of its own).
void printing(tab& t, const char* define, float y,
              std::vector<std::pair<const char*, const char*>> reporters) {
    int last = define ? t.top("Port.Define", y, {define}) : -1;
    for (const auto& [type, name] : reporters) {
        int p = last < 0 ? t.top("IO.Print", y) : t.add("IO.Print");
        if (last >= 0) t.below(last, p);
        t.arg(p, 0, t.add(type, {name}));
        last = p;
    }
}

// Inside a definition's body a bare name reads back as its parameter: a variable or a list
// named like one keeps its kind, and a parameter named like a block label stays the
// parameter. Each body sees only its own parameters, never a label word's.
TEST(ScratchblocksRoundTrip, NamesLikeParametersKeepTheirKind) {
    struct Case {
        const char* name;
        void (*build)(tab&);
        const char* text;  // what is written; null: not checked
        bool in_f_tab = false;
    } cases[] = {
        {"a variable named like a value parameter",
         [](tab& t) {
             printing(t, "f", 10, {{"Variables.Get", "x"}, {"Port.In", "x"}});
         },
         "define f (x) <ok> vezes\nsay (x :: variables)\nsay (x :: custom-arg)\n"},
        {"a variable named like a boolean parameter, in a mouth",
         [](tab& t) {
             int d = t.top("Port.Define", 10, {"f"});
             int c = t.add("Control.If");
             t.below(d, c);
             t.arg(c, 0, t.add("Variables.Get", {"ok"}));
             int r = t.add("Control.Repeat", {"2"});
             t.mouth(c, 0, r);
             int p = t.add("Variables.Set", {"y"});
             t.mouth(r, 0, p);
             t.arg(p, 1, t.add("Variables.Get", {"x"}));
         },
         nullptr},
        {"lists named like parameters",
         [](tab& t) {
             int d = t.top("Port.Define", 10, {"f"});
             int a = t.add("List.Push", {"1"});
             t.below(d, a);
             t.arg(a, 1, t.add("List.Var", {"x"}));
             int p = t.add("IO.Print");
             t.below(a, p);
             t.arg(p, 0, t.add("List.Var", {"ok"}));
         },
         nullptr},
        {"other definitions' parameters, label words and names outside stay bare",
         [](tab& t) {
             printing(t, "f", 10, {{"Variables.Get", "vezes"}, {"Variables.Get", "y"}});
             printing(t, "g", 20, {{"Variables.Get", "x"}, {"Variables.Get", "y"}});
             printing(t, nullptr, 30, {{"Variables.Get", "y"}});
         },
         "define f (x) <ok> vezes\nsay (vezes)\nsay (y)\n\n"
         "define g (y)\nsay (x)\nsay (y :: variables)\n\nsay (y)\n"},
        {"a parameter named like a block label",
         [](tab& t) {
             printing(t, "h", 10, {{"Port.In", "timer"}, {"Variables.Get", "timer"}});
         },
         "define h (timer)\nsay (timer :: custom-arg)\nsay (timer :: variables)\n"},
        // The tab holds the definition of f: its stacks are f's body without a "define" line.
        {"a variable named like an input of the definition the tab holds",
         [](tab& t) {
             printing(t, nullptr, 10, {{"Variables.Get", "x"}, {"Port.In", "x"}});
             printing(t, nullptr, 20, {{"Variables.Get", "ok"}, {"Variables.Get", "y"}});
         },
         "say (x :: variables)\nsay (x :: custom-arg)\n\nsay (ok :: variables)\nsay (y)\n", true},
    };
    const qv_sb_param f_inputs[] = {{0, "x"}, {1, "ok"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sbt::vocab v;
        v.defs.push_back({"f", {{0, "x"}, {1, "ok"}, {2, "vezes"}}, 0});
        v.defs.push_back({"g", {{0, "y"}}, 0});
        v.defs.push_back({"h", {{0, "timer"}}, 0});
        v.refresh();
        if (c.in_f_tab) {
            v.ops.around_name = "f";
            v.ops.around_params = f_inputs;
            v.ops.around_param_count = 2;
        }
        tab t;
        c.build(t);
        round_trip(t, &v.ops, c.text);
    }
}

// Texts written before text blocks and variables were marked read as they always did: a
// bare name in parentheses is the block whose label it is, a number is a typed value.
TEST(ScratchblocksImport, OlderTextsReadAsBefore) {
    struct Case {
        const char* text;
        const char* dump;
    } cases[] = {
        {"say (tempo)", "[IO.Print{ 0:Shader.Time{}}]\n"},
        {"say (timer)", "[IO.Print{ 0:Input.Timer{}}]\n"},
        {"say (minha)", "[IO.Print{ 0:Variables.Get{ 0:\"minha\"}}]\n"},
        {"set [cep v] to (01310)", "[Variables.Set{ 0:\"cep\" 1:\"01310\"}]\n"},
        {"say (12)", "[IO.Print{ 0:\"12\"}]\n"},
        {"say [007]", "[IO.Print{ 0:\"007\"}]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        naming_vocab v;
        tab t;
        char warning[256];
        EXPECT_EQ(qv_scratchblocks_import(c.text, &t.t, &v.ops, warning, sizeof warning), 1);
        EXPECT_STREQ(warning, "");
        EXPECT_EQ(sbt::dump(t.t), c.dump);
    }
}

// Hand-written text: the mark's punctuation after a slot, and the escapes of control
// characters; any other escaped letter stays that letter.
TEST(ScratchblocksImport, ReadsPunctuationAfterSlotsAndControlEscapes) {
    small_vocab v;
    tab t;
    char warning[256];
    const char* text =
        "if <[Quovix] começa com [Quo]?> then\n"
        "  say [a\\nb\\tc\\x1fd]\n"
        "end\n"
        "say [\\x \\x41 \\x00 \\q]\n";
    EXPECT_EQ(qv_scratchblocks_import(text, &t.t, &v.ops, warning, sizeof warning), 1);
    EXPECT_STREQ(warning, "");
    EXPECT_EQ(sbt::dump(t.t),
              "[Control.If{ 0:String.StartsWith{ 0:\"Quovix\" 1:\"Quo\"} "
              "m0:[IO.Print{ 0:\"a\nb\tc\x1f"
              "d\"}]}, IO.Print{ 0:\"x x41 x00 q\"}]\n");
}

// The vocabulary read from the runtime: the libraries' labels, shapes from flow
// descriptors, slot kinds from input flags, categories from the libraries.
TEST(ScratchblocksVocabulary, ComesFromTheRegisteredTypes) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    for (const qv_lib_desc* d : {qv_events_get_library(), qv_control_get_library(),
                                 qv_errors_get_library(), qv_operators_get_library()})
        ASSERT_NE(qv_library_register(rt, d), nullptr);
    // the editor shows the try with a label of its own; the library gives none
    qv_type_block_set_label(qv_rt_find_type(rt, "Errors.Try"), "tente", nullptr);
    qv_sb_vocab* vocab = qv_scratchblocks_vocab_new(rt);
    ASSERT_NE(vocab, nullptr);
    const qv_scratchblocks_ops* ops = qv_scratchblocks_vocab_ops(vocab);
    EXPECT_GE(ops->label_count, 2);
    EXPECT_EQ(ops->shape("Control.Forever", ops->user), QV_SB_CAP_MOUTH);
    EXPECT_EQ(ops->shape("Control.IfElse", ops->user), QV_SB_TWO_MOUTHS);
    EXPECT_EQ(ops->shape("Events.WhenRun", ops->user), QV_SB_HAT);
    EXPECT_EQ(ops->shape("Operators.Lt", ops->user), QV_SB_BOOLEAN);
    EXPECT_EQ(ops->shape("Math.Add", ops->user), QV_SB_REPORTER);
    EXPECT_EQ(ops->shape("Nada.Disso", ops->user), -1);
    EXPECT_EQ(ops->slot_kind("Control.If", 0, ops->user), QV_SB_SLOT_BOOLEAN);
    EXPECT_EQ(ops->slot_kind("Math.Add", 0, ops->user), QV_SB_SLOT_NUMBER);
    EXPECT_STREQ(ops->category("Control.Repeat", ops->user), "Controle");

    // A three-mouth try from the errors library keeps its mouths through text.
    tab t;
    int b = t.top("Errors.Try", 10);
    for (int m = 0; m < 3; ++m) t.mouth(b, m, t.add("IO.Print", {std::to_string(m)}));
    // and the stack-code block of the control library writes its input as a mouth
    int w = t.top("IO.Print", 20);
    int c = t.add("Control.StackCode");
    t.arg(w, 0, c);
    t.arg(c, 0, t.add("Control.Forever"));
    std::string text = sbt::export_text(t.t, ops);
    tab back;
    char warning[256];
    EXPECT_EQ(qv_scratchblocks_import(text.c_str(), &back.t, ops, warning, sizeof warning), 2);
    EXPECT_STREQ(warning, "") << text;
    EXPECT_EQ(sbt::dump(back.t), sbt::dump(t.t)) << text;
    qv_scratchblocks_vocab_free(vocab);
    quovix_deinit(&rt);
}

// A label that leaves inputs unmarked gets them appended, as the block shows them, so their
// values are written and read back.
TEST(ScratchblocksVocabulary, LabelsCarryTheInputsTheyDoNotMark) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    ASSERT_NE(qv_library_register(rt, qv_operators_get_library()), nullptr);
    qv_type_block* max = qv_rt_find_type(rt, "Math.Max");
    ASSERT_NE(max, nullptr);
    ASSERT_GE(max->n_in, 2u);
    qv_type_block_set_label(max, "maior %2", nullptr);
    qv_sb_vocab* vocab = qv_scratchblocks_vocab_new(rt);
    ASSERT_NE(vocab, nullptr);
    const qv_scratchblocks_ops* ops = qv_scratchblocks_vocab_ops(vocab);
    // The label with the input appended is written; the label as given still reads.
    std::vector<std::string> labels;
    for (int i = 0; i < ops->label_count; ++i)
        if (std::string(ops->labels[i].type) == "Math.Max") labels.push_back(ops->labels[i].label);
    const char* first = max->in_ports[0].name;
    std::string full =
        std::string("maior %2") + (first && *first ? " " + std::string(first) : "") + " %1";
    EXPECT_EQ(labels, (std::vector<std::string>{full, "maior %2"}));
    tab t;
    t.top("Math.Max", 10, {"3", "4"});
    std::string text = sbt::export_text(t.t, ops);
    tab back;
    char warning[256];
    EXPECT_EQ(qv_scratchblocks_import(text.c_str(), &back.t, ops, warning, sizeof warning), 1);
    EXPECT_STREQ(warning, "") << text;
    EXPECT_EQ(sbt::dump(back.t), sbt::dump(t.t)) << text;
    tab short_form;
    EXPECT_EQ(
        qv_scratchblocks_import("say (maior (4))", &short_form.t, ops, warning, sizeof warning), 1);
    EXPECT_EQ(sbt::dump(short_form.t), "[IO.Print{ 0:Math.Max{ 1:\"4\"}}]\n") << warning;
    qv_scratchblocks_vocab_free(vocab);
    quovix_deinit(&rt);
}

}  // namespace
