// The importer: texts read into tabs, their warnings, and what a failed import leaves.
#include <gtest/gtest.h>

#include "sb_fixture.h"

#include <string>

namespace {

using sbt::tab;

struct import_case {
    const char* name;
    std::string text;
    int stacks;
    const char* dump;     // the stacks, as sbt::dump writes them
    const char* warning;  // the whole warning text
    bool with_vocab = false;
};

const std::string s_deep_mouths = [] {
    std::string s = "when flag clicked\n";
    for (int i = 0; i < 31; ++i) s += "forever\n";
    s += "repeat (2)\nsay [a]\nend\n";
    for (int i = 0; i < 31; ++i) s += "end\n";
    return s;
}();

const std::string s_deep_dump = [] {
    std::string s = "[Events.WhenRun{}, ";
    for (int i = 0; i < 31; ++i) s += "Control.Forever{ m0:[";
    s += "Control.Repeat{ 0:\"2\"}, IO.Print{ 0:\"a\"}";
    for (int i = 0; i < 31; ++i) s += "]}";
    return s + "]\n";
}();

const import_case s_import_cases[] = {
    {"a hat, a repeat holding a print, and a print below the repeat",
     "when flag clicked\nrepeat (10)\nsay [oi]\nend\nsay [tchau]\n", 1,
     "[Events.WhenRun{}, Control.Repeat{ 0:\"10\" m0:[IO.Print{ 0:\"oi\"}]}, "
     "IO.Print{ 0:\"tchau\"}]\n",
     ""},
    {"if, else, a block, end gives an if-else with one block in each mouth",
     "if <mouse down?> then\nsay [a]\nelse\nsay [b]\nend\n", 1,
     "[Control.IfElse{ 0:Input.MouseDown{} m0:[IO.Print{ 0:\"a\"}] m1:[IO.Print{ 0:\"b\"}]}]\n",
     ""},
    {"stacks split by an empty line; a lone reporter stands by itself",
     "say [a]\n\nsay [b]\n(mouse x)\nsay [c]\n", 4,
     "[IO.Print{ 0:\"a\"}]\n[IO.Print{ 0:\"b\"}]\n[Input.MouseX{}]\n[IO.Print{ 0:\"c\"}]\n", ""},
    {"a definition's parameter read as a bare word", "define dobro (n)\nsay (n)\n", 1,
     "[Port.Define{ 0:\"dobro\"}, IO.Print{ 0:Port.In{ 0:\"n\"}}]\n", ""},
    {"Portuguese structure words", "DEFINA conta (a)\nrepeat (a)\nsay [x]\nFim\nsay [y]\n", 1,
     "[Port.Define{ 0:\"conta\"}, Control.Repeat{ 0:Port.In{ 0:\"a\"} m0:[IO.Print{ 0:\"x\"}]}, "
     "IO.Print{ 0:\"y\"}]\n",
     ""},
    {"a bare word becomes a variable; in angle brackets it warns and the block stays",
     "say (placar)\nif <placar> then\nend\n", 1,
     "[IO.Print{ 0:Variables.Get{ 0:\"placar\"}}, Control.If{}]\n",
     "linha 2: repórter desconhecido: if <placar> then"},
    {"an unclosed square bracket creates nothing for its line", "say [a]\nsay [b\nsay [c]\n", 1,
     "[IO.Print{ 0:\"a\"}, IO.Print{ 0:\"c\"}]\n", "linha 2: parenteses nao fecham: say [b"},
    {"only tags and comments", "[scratchblocks]\n// nada\n[/scratchblocks]\n", 0, "", ""},
    {"a mouth past the nesting limit stays in its chain", s_deep_mouths, 1, s_deep_dump.c_str(),
     "linha 33: aninhamento profundo demais: repeat (2)"},
    {"every warning is kept, in order", "foo\nsay [a]\nsay <x y>\n", 1,
     "[IO.Print{ 0:\"a\"}, IO.Print{}]\n",
     "linha 1: bloco desconhecido: foo; linha 3: repórter desconhecido: say <x y>"},
    {"warnings past the buffer are counted",
     "foo0\nfoo1\nfoo2\nfoo3\nfoo4\nfoo5\nfoo6\nfoo7\nfoo8\nfoo9\n", 0, "",
     "linha 1: bloco desconhecido: foo0; linha 2: bloco desconhecido: foo1; "
     "linha 3: bloco desconhecido: foo2; linha 4: bloco desconhecido: foo3; "
     "linha 5: bloco desconhecido: foo4; linha 6: bloco desconhecido: foo5 (+4 avisos)"},
    {"integer and real division come back as themselves", "((7) / (2))\n\n((7) div (2))\n", 2,
     "[Number.Div{ 0:\"7\" 1:\"2\"}]\n[Math.Div{ 0:\"7\" 1:\"2\"}]\n", ""},
    {"texts ending in v stay texts; a dropdown loses its v",
     "say [abc \\v]\nsay [\\v]\nset [x v] to (1)\n", 1,
     "[IO.Print{ 0:\"abc v\"}, IO.Print{ 0:\"v\"}, Variables.Set{ 0:\"x\" 1:\"1\"}]\n", ""},
    {"else where no block has a second mouth warns and orphans nothing",
     "repeat (2)\nsay [a]\nelse\nsay [b]\nend\nsay [c]\n", 1,
     "[Control.Repeat{ 0:\"2\" m0:[IO.Print{ 0:\"a\"}, IO.Print{ 0:\"b\"}]}, "
     "IO.Print{ 0:\"c\"}]\n",
     "linha 3: senão fora de um bloco de duas bocas: else"},
    {"else at the top level warns", "say [a]\nsenão\nsay [b]\n", 1,
     "[IO.Print{ 0:\"a\"}, IO.Print{ 0:\"b\"}]\n",
     "linha 2: senão fora de um bloco de duas bocas: senão"},
    {"a second else on an if-else warns", "if <> then\nelse\nsay [a]\nSENAO\nsay [b]\nend\n", 1,
     "[Control.IfElse{ m1:[IO.Print{ 0:\"a\"}, IO.Print{ 0:\"b\"}]}]\n",
     "linha 4: senão fora de um bloco de duas bocas: SENAO"},
    {"three mouths keep the third", "tente\nsay [1]\nelse\nsay [2]\nsenão\nsay [3]\nfim\n", 1,
     "[Errors.Try{ m0:[IO.Print{ 0:\"1\"}] m1:[IO.Print{ 0:\"2\"}] m2:[IO.Print{ 0:\"3\"}]}]\n", "",
     true},
    {"invalid define lines do not shift the names of later definitions",
     "define (x)\nsay [a]\n\ndefine\n\ndefine bom (y)\nsay (y)\n", 2,
     "[IO.Print{ 0:\"a\"}]\n[Port.Define{ 0:\"bom\"}, IO.Print{ 0:Port.In{ 0:\"y\"}}]\n",
     "linha 1: define inválido: define (x); linha 4: bloco desconhecido: define"},
    {"a double colon inside a name is no category suffix",
     "say (a::b)\nsay (c :: list)\nsay [x] :: looks\n", 1,
     "[IO.Print{ 0:Variables.Get{ 0:\"a::b\"}}, IO.Print{ 0:Variables.Get{ 0:\"c\"}}, "
     "IO.Print{ 0:\"x\"}]\n",
     ""},
    {"escaped names and texts are resolved",
     "set [a\\[1\\] v] to (1)\nsay (minha\\(var\\) \\\\ x)\nsay [\\(oi\\)]\n", 1,
     "[Variables.Set{ 0:\"a[1]\" 1:\"1\"}, IO.Print{ 0:Variables.Get{ 0:\"minha(var) \\\\ x\"}}, "
     "IO.Print{ 0:\"(oi)\"}]\n",
     ""},
    {"the Portuguese print reads as IO.Print", "diga [oi]\n", 1, "[IO.Print{ 0:\"oi\"}]\n", ""},
    {"Portuguese labels and category suffixes",
     "quando a tecla [espaço] for pressionada :: Eventos\nespere (2) segundos :: Controle\n"
     "say (maior entre (1) e ((2) + (3)) :: Operadores)\n",
     1,
     "[Events.WhenKey{ 0:\"espaço\"}, Control.Wait{ 0:\"2\"}, IO.Print{ 0:Math.Max{ 0:\"1\" "
     "1:Math.Add{ 0:\"2\" 1:\"3\"}}}]\n",
     "", true},
    {"an input that takes a stack opens a mouth",
     "say (código da pilha)\nsay [dentro]\nend\nsay [fora]\n", 1,
     "[IO.Print{ 0:Control.StackCode{ 0:IO.Print{ 0:\"dentro\"}}}, IO.Print{ 0:\"fora\"}]\n", "",
     true},
    {"a forever lets nothing attach below it", "forever\nend\nsay [a]\n", 2,
     "[Control.Forever{}]\n[IO.Print{ 0:\"a\"}]\n", ""},
    {"a hat starts a new stack even inside a mouth", "repeat (1)\nwhen flag clicked\nsay [a]\n", 2,
     "[Control.Repeat{ 0:\"1\"}]\n[Events.WhenRun{}, IO.Print{ 0:\"a\"}]\n", ""},
    {"lists and list names",
     "add [x] to [coisas v]\nsay ([coisas v] :: list)\nsay (length of [coisas v])\n"
     "say (length of [coisas])\n",
     1,
     "[List.Push{ 0:\"x\" 1:\"coisas\"}, IO.Print{ 0:List.Var{ 0:\"coisas\"}}, "
     "IO.Print{ 0:List.Length{ 0:List.Var{ 0:\"coisas\"}}}, "
     "IO.Print{ 0:Text.Length{ 0:\"coisas\"}}]\n",
     ""},
    {"loose matching opens parenthesis groups", "say (pick random (1) to (10))\n((((1) + (2))))\n",
     2, "[IO.Print{ 0:Operators.Random{ 0:\"1\" 1:\"10\"}}]\n[Math.Add{ 0:\"1\" 1:\"2\"}]\n", ""},
    {"a report line makes the definition a reporter",
     "define média (a) (b)\nreport (((a) + (b)) / (2))\n\nsay (média (1) (3))\n", 2,
     "[Port.Define{ 0:\"média\"}]\n[IO.Print{ 0:User.média{ 0:\"1\" 1:\"3\"}}]\n",
     "linha 2: bloco desconhecido: report (((a) + (b)) / (2))"},
    // A file saved with a UTF-8 byte-order mark: one leading mark is no part of the text.
    {"a byte-order mark before the hat keeps the hat",
     "\xEF\xBB\xBFwhen flag clicked\nsay [a]\n", 1, "[Events.WhenRun{}, IO.Print{ 0:\"a\"}]\n",
     ""},
    {"a byte-order mark before a definition keeps the definition",
     "\xEF\xBB\xBF"
     "define dobro (n)\nsay (n)\n",
     1, "[Port.Define{ 0:\"dobro\"}, IO.Print{ 0:Port.In{ 0:\"n\"}}]\n", ""},
    {"a byte-order mark alone", "\xEF\xBB\xBF", 0, "", ""},
    {"a byte-order mark past the start stays in the text",
     "\xEF\xBB\xBFsay [\xEF\xBB\xBFoi]\n\xEF\xBB\xBFsay [b]\n", 1,
     "[IO.Print{ 0:\"\xEF\xBB\xBFoi\"}]\n",
     "linha 2: bloco desconhecido: \xEF\xBB\xBFsay [b]"},
};

TEST(ScratchblocksImport, ReadsTheTableCases) {
    for (const import_case& c : s_import_cases) {
        tab t;
        sbt::vocab v;
        char warning[256] = "stale";
        int n = qv_scratchblocks_import(c.text.c_str(), &t.t, c.with_vocab ? &v.ops : nullptr,
                                        warning, sizeof warning);
        EXPECT_EQ(n, c.stacks) << c.name;
        EXPECT_EQ(sbt::dump(t.t), c.dump) << c.name;
        EXPECT_STREQ(warning, c.warning) << c.name;
    }
}

TEST(ScratchblocksImport, PlacesStacksDownTheTab) {
    tab t;
    ASSERT_EQ(qv_scratchblocks_import("say [a]\n\nsay [b]\n", &t.t, nullptr, nullptr, 0), 2);
    ASSERT_EQ(t.t.top_count, 2);
    EXPECT_EQ(t[t.t.top[0]].x, 40.0f);
    EXPECT_EQ(t[t.t.top[0]].y, 40.0f);
    EXPECT_EQ(t[t.t.top[1]].x, 40.0f);
    EXPECT_EQ(t[t.t.top[1]].y, 160.0f);
}

TEST(ScratchblocksImport, RegistersDefinitionsWithTheirParameters) {
    tab t;
    sbt::vocab v;
    const char* text =
        "define dobro (n)\nsay (n)\n\ndefine ande (passos) passos se <ok>\ndevolva (1)\n";
    ASSERT_EQ(qv_scratchblocks_import(text, &t.t, &v.ops, nullptr, 0), 2);
    ASSERT_EQ(v.defs.size(), 2u);
    EXPECT_EQ(v.defs[0].name, "dobro");
    ASSERT_EQ(v.defs[0].params.size(), 1u);
    EXPECT_EQ(v.defs[0].params[0].kind, 0);
    EXPECT_STREQ(v.defs[0].params[0].name, "n");
    EXPECT_EQ(v.defs[0].reporter, 0);
    EXPECT_EQ(v.defs[1].name, "ande");
    ASSERT_EQ(v.defs[1].params.size(), 4u);
    EXPECT_EQ(v.defs[1].params[1].kind, 2);
    EXPECT_STREQ(v.defs[1].params[1].name, "passos");
    EXPECT_EQ(v.defs[1].params[3].kind, 1);
    EXPECT_EQ(v.defs[1].reporter, 1);
}

// A "define" line whose first token is a group: the name is the first run of words and keeps
// its place among the parameters; a line with no word defines nothing and still takes its
// record, so the definitions after it keep their names. Each text's calls read as the block.
TEST(ScratchblocksImport, ANameAfterInputsKeepsItsPlaceAmongTheParameters) {
    struct name_case {
        const char* text;
        const char* params;  // kind:name of each parameter registered, in order
        const char* dump;
        const char* warning;
    };
    const name_case cases[] = {
        {"define (a) mede <ok> vezes (c)\nsay (a)\n\n(1) mede <> vezes (2)\n",
         "mede: 0:a 3: 1:ok 2:vezes 0:c",
         "[Port.Define{ 0:\"mede\"}, IO.Print{ 0:Port.In{ 0:\"a\"}}]\n"
         "[User.mede{ 0:\"1\" 2:\"2\"}]\n",
         ""},
        {"define (x) <ok> (y) produto\nsay (y)\n\n(3) <> (4) produto\n", "produto: 0:x 1:ok 0:y 3:",
         "[Port.Define{ 0:\"produto\"}, IO.Print{ 0:Port.In{ 0:\"y\"}}]\n"
         "[User.produto{ 0:\"3\" 2:\"4\"}]\n",
         ""},
        {"define (x) <y>\nsay [a]\n\ndefine (a) mede\nsay (a)\n", "mede: 0:a 3:",
         "[IO.Print{ 0:\"a\"}]\n[Port.Define{ 0:\"mede\"}, IO.Print{ 0:Port.In{ 0:\"a\"}}]\n",
         "linha 1: define inválido: define (x) <y>"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.text);
        tab t;
        sbt::vocab v;
        char warning[256];
        EXPECT_EQ(qv_scratchblocks_import(c.text, &t.t, &v.ops, warning, sizeof warning), 2);
        std::string params;
        for (const auto& d : v.defs) {
            params += d.name + ":";
            for (const qv_sb_param& p : d.params)
                params += " " + std::to_string(p.kind) + ":" + p.name;
        }
        EXPECT_EQ(params, c.params);
        EXPECT_EQ(sbt::dump(t.t), c.dump);
        EXPECT_STREQ(warning, c.warning);
        // Written back with the block known, as the editor writes it, the text reads the same.
        v.refresh();
        char* out = qv_scratchblocks_export(&t.t, &v.ops);
        ASSERT_NE(out, nullptr);
        tab back;
        EXPECT_EQ(qv_scratchblocks_import(out, &back.t, &v.ops, warning, sizeof warning), 2);
        EXPECT_EQ(sbt::dump(back.t), c.dump) << out;
        EXPECT_STREQ(warning, "") << out;
        std::free(out);
    }
}

// A user block of any name (brackets, a comma, "<" and ">", "//", backslash, "::", accents),
// the name first, last or among its inputs: its definition and its calls, one with a
// reporter plugged in, written with the block known, as the editor writes them, read back
// into a vocabulary that does not know it (a new editor) and into one that does, without a
// warning and the same. Each call is written as the define line spells the name.
TEST(ScratchblocksImport, ACallOfAUserBlockReadsBackWhateverItsName) {
    struct name_case {
        const char* name;
        std::vector<qv_sb_param> params;
        const char* call;  // the call line's start, as written
    };
    const qv_sb_param a{0, "a"}, b{0, "b"}, ok{1, "ok"}, here{QV_SB_PARAM_NAME, ""};
    const std::vector<name_case> cases = {
        {"olá, mundo", {a, b}, "olá, mundo [7]"},
        {"área (m²)", {a, b, here}, "[8] ((1) + (2)) área \\(m²\\)"},
        {"converte (graus) (C)", {a, here, b}, "[7] converte \\(graus\\) \\(C\\)"},
        {"menor<que", {a, b}, "menor\\<que [7]"},
        {"a > b, c < d", {a, ok, b}, "a \\> b, c \\< d [7] <>"},
        {"caminho a//b", {a, b}, "caminho a\\//b [7]"},
        {"dir\\arq ::x", {a, b, here}, "[8] ((1) + (2)) dir\\\\arq \\::x"},
        {"ação", {a, {2, "(vezes)"}, b}, "ação [7] \\(vezes\\)"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        sbt::vocab v;
        v.defs.push_back({c.name, c.params, 0});
        v.defs.push_back({"usa", {{0, "x"}}, 0});
        v.refresh();
        const std::string type = std::string("User.") + c.name;
        tab t;
        int head = t.top("Port.Define", 0, {c.name});
        t.below(head, t.add("IO.Print", {"corpo"}));
        // A call in another block's body.
        int other = t.top("Port.Define", 100, {"usa"});
        t.below(other, t.add(type.c_str(), {"3"}));
        int hat = t.top("Events.WhenRun", 200);
        int first = t.add(type.c_str(), {"7"});
        int second = t.add(type.c_str(), {"8"});
        int plus = t.add("Math.Add", {"1", "2"});
        t.arg(second, 1, plus);
        t.below(hat, first);
        t.below(first, second);
        const std::string built = sbt::dump(t.t);
        const std::string text = sbt::export_text(t.t, &v.ops);
        EXPECT_NE(text.find("\n" + std::string(c.call)), std::string::npos) << text;

        sbt::vocab fresh;
        tab back;
        char warning[256];
        EXPECT_EQ(qv_scratchblocks_import(text.c_str(), &back.t, &fresh.ops, warning,
                                          sizeof warning),
                  3);
        EXPECT_STREQ(warning, "") << text;
        EXPECT_EQ(sbt::dump(back.t), built) << text;
        ASSERT_EQ(fresh.defs.size(), 2u);
        EXPECT_EQ(fresh.defs[0].name, c.name);
        ASSERT_EQ(fresh.defs[0].params.size(), c.params.size());
        for (size_t i = 0; i < c.params.size(); ++i) {
            EXPECT_EQ(fresh.defs[0].params[i].kind, c.params[i].kind);
            EXPECT_STREQ(fresh.defs[0].params[i].name, c.params[i].name);
        }
        // The calls alone (another tab of the program) read through the block the editor
        // knows.
        tab calls;
        int hat2 = calls.top("Events.WhenRun", 0);
        int call = calls.add(type.c_str(), {"7"});
        calls.below(hat2, call);
        calls.arg(call, 1, calls.add("Math.Add", {"1", "2"}));
        const std::string alone = sbt::export_text(calls.t, &v.ops);
        tab again;
        EXPECT_EQ(qv_scratchblocks_import(alone.c_str(), &again.t, &v.ops, warning,
                                          sizeof warning),
                  1);
        EXPECT_STREQ(warning, "") << alone;
        EXPECT_EQ(sbt::dump(again.t), sbt::dump(calls.t)) << alone;
    }
}

// Calls written before they were escaped (the name's brackets as blanks, its commas apart)
// still read as the block, from the definition in the text or from the editor's own block;
// the form written now is tried first, so such a call never reads as another block.
TEST(ScratchblocksImport, CallsOfOlderTextsReadAsTheirBlock) {
    const char* text =
        "define olá, mundo (a)\nsay (a)\n\n"
        "define área \\(m²\\) (a) (b)\nsay (b)\n\n"
        "define olá , mundo (a)\nsay [outro]\n\n"
        "when flag clicked\n"
        "olá , mundo [1] :: custom\n"
        "olá, mundo [2] :: custom\n"
        "área m² (7) (8) :: custom\n";
    const char* calls =
        "[User.olá , mundo{ 0:\"1\"}, User.olá, mundo{ 0:\"2\"}, "
        "User.área (m²){ 0:\"7\" 1:\"8\"}]\n";
    sbt::vocab v;
    tab t;
    char warning[256];
    EXPECT_EQ(qv_scratchblocks_import(text, &t.t, &v.ops, warning, sizeof warning), 4);
    EXPECT_STREQ(warning, "");
    std::string all = sbt::dump(t.t);
    EXPECT_EQ(all.substr(all.rfind("[Events.WhenRun")), "[Events.WhenRun{}, " + std::string(calls + 1))
        << all;
    // The editor knows the blocks now: the calls alone read as before.
    v.refresh();
    tab known;
    const char* lines = "olá , mundo [1] :: custom\nolá, mundo [2] :: custom\n"
                        "área m² (7) (8) :: custom\n";
    EXPECT_EQ(qv_scratchblocks_import(lines, &known.t, &v.ops, warning, sizeof warning), 1);
    EXPECT_STREQ(warning, "");
    EXPECT_EQ(sbt::dump(known.t), calls);
}

// A "define" line of more than sixteen parts: a block holds sixteen, so the name keeps its
// place as the last kept after the inputs before it, and the parts left out are said.
TEST(ScratchblocksImport, ADefineLineOfMoreThanSixteenPartsSaysWhatWasLeftOut) {
    auto groups = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "(p" + std::to_string(i) + ") ";
        return s;
    };
    struct parts_case {
        std::string line;
        const char* warning;  // "" when nothing is left out
        int params;
        int name_at;  // index of the name's place among the parameters, -1 when first
    } cases[] = {
        {"define " + groups(15) + "nome", "", 16, 15},
        {"define " + groups(16) + "nome", "linha 1: um bloco tem até 16 partes: 1 ficou de fora",
         16, 15},
        {"define " + groups(18) + "nome (x)",
         "linha 1: um bloco tem até 16 partes: 4 ficaram de fora", 16, 15},
        {"define nome " + groups(16), "", 16, -1},
        {"define nome " + groups(17), "linha 1: um bloco tem até 16 partes: 1 ficou de fora", 16,
         -1},
    };
    for (const parts_case& c : cases) {
        SCOPED_TRACE(c.line);
        sbt::vocab v;
        tab t;
        char warning[256];
        EXPECT_EQ(qv_scratchblocks_import(c.line.c_str(), &t.t, &v.ops, warning, sizeof warning),
                  1);
        EXPECT_EQ(std::string(warning).rfind(c.warning, 0), 0u) << warning;
        if (!c.warning[0]) EXPECT_STREQ(warning, "");
        ASSERT_EQ(v.defs.size(), 1u);
        EXPECT_EQ(v.defs[0].name, "nome");
        ASSERT_EQ((int)v.defs[0].params.size(), c.params);
        int name_at = -1;
        for (int i = 0; i < c.params; ++i)
            if (v.defs[0].params[i].kind == QV_SB_PARAM_NAME) name_at = i;
        EXPECT_EQ(name_at, c.name_at);
        EXPECT_STREQ(v.defs[0].params[0].name, "p0");
    }
}

// A tab that holds a block's definition (its name and inputs handed over): outside a
// "define", a name of one of those inputs, marked as a parameter or bare, is that input, as
// under the block's "define" line. A marked one that is none of them stays the parameter the
// text says and is named; inside a "define", that definition's inputs are the ones. A bare
// name of no input stays a variable; one that is both an input and one of the program's
// variables reads as the input and is named.
TEST(ScratchblocksImport, MarkedParametersAreTheInputsOfTheDefinitionAround) {
    const qv_sb_param inputs[] = {{0, "x"}, {2, "mais"}, {1, "ok"}};
    // The program's variables: x and w.
    auto variable = [](const char* name, void*) {
        return !std::strcmp(name, "x") || !std::strcmp(name, "w") ? 1 : 0;
    };
    struct {
        const char* text;
        bool around;
        const char* dump;
        const char* warning;
    } cases[] = {
        {"say ((x :: custom-arg) + (1))\nif <ok :: custom-arg> then\nend\n", true,
         "[IO.Print{ 0:Math.Add{ 0:Port.In{ 0:\"x\"} 1:\"1\"}}, Control.If{ 0:Port.In{ "
         "0:\"ok\"}}]\n",
         ""},
        {"say (z :: custom-arg)\nsay (mais :: custom-arg)\n", true,
         "[IO.Print{ 0:Port.In{ 0:\"z\"}}, IO.Print{ 0:Port.In{ 0:\"mais\"}}]\n",
         "linha 1: parâmetro \"z\" não é entrada de \"soma\": say (z :: custom-arg); "
         "linha 2: parâmetro \"mais\" não é entrada de \"soma\": say (mais :: custom-arg)"},
        {"say ((x) + (w))\nif <ok> then\nend\n", true,
         "[IO.Print{ 0:Math.Add{ 0:Port.In{ 0:\"x\"} 1:Variables.Get{ 0:\"w\"}}}, Control.If{ "
         "0:Port.In{ 0:\"ok\"}}]\n",
         "linha 1: \"x\" é entrada de \"soma\" e também variável: lido como a entrada; para a "
         "variável, (x :: variables): say ((x) + (w))"},
        {"say ((x :: variables) + (mais))\n", true,
         "[IO.Print{ 0:Math.Add{ 0:Variables.Get{ 0:\"x\"} 1:Variables.Get{ 0:\"mais\"}}}]\n", ""},
        {"define outro (w)\nsay ((x) + (w))\n", true,
         "[Port.Define{ 0:\"outro\"}, IO.Print{ 0:Math.Add{ 0:Variables.Get{ 0:\"x\"} 1:Port.In{ "
         "0:\"w\"}}}]\n",
         ""},
        {"say (x)\n", false, "[IO.Print{ 0:Variables.Get{ 0:\"x\"}}]\n", ""},
        {"define outro (a)\nsay (x :: custom-arg)\n", true,
         "[Port.Define{ 0:\"outro\"}, IO.Print{ 0:Port.In{ 0:\"x\"}}]\n",
         "linha 2: parâmetro \"x\" não é entrada de \"outro\": say (x :: custom-arg)"},
        {"say (x :: custom-arg)\n", false, "[IO.Print{ 0:Variables.Get{ 0:\"x\"}}]\n", ""},
    };
    for (const auto& c : cases) {
        tab t;
        qv_scratchblocks_ops ops{};
        if (c.around) {
            ops.around_name = "soma";
            ops.around_params = inputs;
            ops.around_param_count = 3;
        }
        ops.names_variable = variable;
        char warning[256] = "stale";
        EXPECT_EQ(qv_scratchblocks_import(c.text, &t.t, &ops, warning, sizeof warning), 1)
            << c.text;
        EXPECT_EQ(sbt::dump(t.t), c.dump) << c.text;
        EXPECT_STREQ(warning, c.warning) << c.text;
    }
}


TEST(ScratchblocksImport, LongTextsBecomeLiteralsOrAreCutWithAWarning) {
    std::string mid(300, 'x');
    std::string huge;
    for (int i = 0; i < 300; ++i) huge += "é";  // 600 bytes
    tab t;
    char warning[256];
    ASSERT_EQ(qv_scratchblocks_import(("say [" + mid + "]\n").c_str(), &t.t, nullptr, warning,
                                      sizeof warning),
              1);
    EXPECT_STREQ(warning, "");
    EXPECT_EQ(sbt::dump(t.t), "[IO.Print{ 0:Literal.Text{ lit:\"" + mid + "\"}}]\n");
    tab u;
    ASSERT_EQ(qv_scratchblocks_import(("say [" + huge + "]\n").c_str(), &u.t, nullptr, warning,
                                      sizeof warning),
              1);
    EXPECT_EQ(
        std::string(warning).rfind("linha 1: texto cortado em 255 caracteres (de 300): say [é", 0),
        0u)
        << warning;
    const qv_bp_block& lit = u[u[u.t.top[0]].args[0]];
    EXPECT_EQ(std::string(lit.lit), huge.substr(0, 510));  // 255 whole characters
    // A variable name is cut too, on a character boundary.
    std::string name;
    for (int i = 0; i < 40; ++i) name += "ç";
    tab w;
    ASSERT_EQ(qv_scratchblocks_import(("say (" + name + ")\n").c_str(), &w.t, nullptr, warning,
                                      sizeof warning),
              1);
    EXPECT_EQ(std::string(warning).rfind("linha 1: texto cortado em 31 caracteres (de 40)", 0), 0u)
        << warning;
    EXPECT_EQ(std::string(w[w[w.t.top[0]].args[0]].in_text[0]), name.substr(0, 62));
}

// A line of any length is read (its nested groups are never copied); a text in brackets
// longer than the reader holds skips its line with a warning.
TEST(ScratchblocksImport, LongLinesAreReadAndOverlongTextsSkipped) {
    std::string nested = "(" + std::string(3000, ' ') + "(x) + (1)" + std::string(3000, ' ') + ")";
    std::string text = "say [a]\nsay " + nested + "\nsay [" + std::string(1100, 'b') + "]\nsay [" +
                       std::string(2100, 'c') + "]\nsay [d]\n";
    tab t;
    char warning[256];
    ASSERT_EQ(qv_scratchblocks_import(text.c_str(), &t.t, nullptr, warning, sizeof warning), 1);
    EXPECT_EQ(sbt::dump(t.t),
              "[IO.Print{ 0:\"a\"}, IO.Print{ 0:Math.Add{ 0:Variables.Get{ "
              "0:\"x\"} 1:\"1\"}}, IO.Print{ 0:Literal.Text{ lit:\"" +
                  std::string(511, 'b') + "\"}}, IO.Print{ 0:\"d\"}]\n");
    EXPECT_EQ(std::string(warning).rfind("linha 3: texto cortado em 511 caracteres (de 1100): say [bbb", 0), 0u) << warning;
    tab u;
    std::string overlong = "say [" + std::string(2100, 'c') + "]\n";
    ASSERT_EQ(qv_scratchblocks_import(overlong.c_str(), &u.t, nullptr, warning, sizeof warning), 0);
    EXPECT_EQ(std::string(warning).rfind("linha 1: texto longo demais: say [ccc", 0), 0u)
        << warning;
}

TEST(ScratchblocksImport, DeepNestingEndsWithAWarning) {
    struct {
        std::string text;
        const char* warning;
    } cases[] = {
        {std::string(1023, '('), "parenteses nao fecham"},
        {std::string(1023, '<'), "parenteses nao fecham"},
        {"say " + std::string(200, '(') + "x" + std::string(200, ')'),
         "aninhamento profundo demais"},
        {"if " +
             [] {
                 std::string s;
                 for (int i = 0; i < 150; ++i) s += "<not ";
                 return s + "<mouse down?>" + std::string(150, '>');
             }() +
             " then",
         "aninhamento profundo demais"},
        {"say " + std::string(200, '<') + "x" + std::string(200, '>'), "repórter desconhecido"},
    };
    for (auto& c : cases) {
        tab t;
        char warning[256];
        int n = qv_scratchblocks_import(c.text.c_str(), &t.t, nullptr, warning, sizeof warning);
        EXPECT_GE(n, 0);
        EXPECT_NE(std::string(warning).find(c.warning), std::string::npos) << warning;
    }
}

TEST(ScratchblocksImport, ASmallWarningBufferIsCutOnACharacterBoundary) {
    tab t;
    char warning[14];  // "linha 1: rep" and the first byte of "ó" would fit
    qv_scratchblocks_import("say <x>\n", &t.t, nullptr, warning, sizeof warning);
    EXPECT_STREQ(warning, "linha 1: rep");
    // The count of the warnings left out takes its room from those shown.
    char small[64];
    qv_scratchblocks_import("say <x>\nfoo\n", &t.t, nullptr, small, sizeof small);
    EXPECT_STREQ(small, "linha 1: repórter desconhecido: say <x> (+1 aviso)");
    qv_scratchblocks_import("say <x>\nfoo\n", &t.t, nullptr, warning, sizeof warning);
    EXPECT_STREQ(warning, "li (+1 aviso)");
}

TEST(ScratchblocksImport, NullArgumentsFail) {
    tab t;
    char warning[16] = "x";
    EXPECT_EQ(qv_scratchblocks_import(nullptr, &t.t, nullptr, warning, sizeof warning), -1);
    EXPECT_EQ(qv_scratchblocks_import("say [a]", nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(qv_scratchblocks_import("", &t.t, nullptr, warning, sizeof warning), 0);
    EXPECT_STREQ(warning, "");
}

// Every allocation of an import made to fail in turn: the import then returns -1, leaves
// the tab exactly as it was and registers no definition.
TEST(ScratchblocksImport, AFailedImportChangesNothing) {
    std::string text = "define f (a)\nsay (a)\n\nwhen flag clicked\n";
    for (int i = 0; i < 200; ++i) text += "say [x]\n";
    int failures = 0;
    for (int k = 1; k < 20; ++k) {
        tab t;
        t.top("IO.Print", 0, {"antes"});
        std::string before = sbt::dump(t.t);
        int slots = t.t.slot_count, tops = t.t.top_count;
        sbt::vocab v;
        qv_sb_fail_allocation_after(k);
        char warning[64];
        int n = qv_scratchblocks_import(text.c_str(), &t.t, &v.ops, warning, sizeof warning);
        qv_sb_fail_allocation_after(0);
        if (n >= 0) {
            EXPECT_EQ(n, 2);
            EXPECT_EQ(v.defs.size(), 1u);
            continue;
        }
        ++failures;
        EXPECT_EQ(sbt::dump(t.t), before) << k;
        EXPECT_EQ(t.t.slot_count, slots);
        EXPECT_EQ(t.t.top_count, tops);
        EXPECT_TRUE(v.defs.empty()) << k;
        EXPECT_STREQ(warning, "memória insuficiente");
        // the tab still takes a later import
        EXPECT_EQ(qv_scratchblocks_import("say [b]", &t.t, nullptr, nullptr, 0), 1);
    }
    EXPECT_GE(failures, 3);
}

TEST(ScratchblocksImport, AFullTabWarns) {
    tab t;
    for (int i = 0; i < 65536; ++i) ASSERT_GE(qv_blueprint_alloc_block(&t.t), 0);
    char warning[128];
    EXPECT_EQ(qv_scratchblocks_import("say [a]\n", &t.t, nullptr, warning, sizeof warning), 0);
    EXPECT_STREQ(warning, "linha 1: limite de blocos: say [a]");
}

// A block typed with fewer inputs than its label has, as a user writes it from a label that
// does not show them all: the inputs left out at the end stay empty. A whole match always
// wins; else the label that leaves out the fewest inputs, whatever its place in the table.
// A line must spell a word of the label and give an input: a bare word stays a variable.
TEST(ScratchblocksImport, InputsLeftOutAtTheEndStayEmpty) {
    static const qv_sb_label labels[] = {
        {"IO.Print", "escreva %1 %2"},
        {"IO.PrintInt", "escreva o número %1"},
        {"Stage.Text", "escreva %1 no palco em x %2 y %3"},
        // two labels that differ only by their last inputs, the longer one first
        {"Pulo.Tres", "pule %1 %2 %3"},
        {"Pulo.Dois", "pule %1 %2"},
        {"Variables.Set", "mude %1 para %2"},
        {"Conta.Soma", "soma %1 %2"},
        {"Input.Gyro", "giro %1"},
    };
    qv_scratchblocks_ops ops{};
    ops.labels = labels;
    ops.label_count = static_cast<int32_t>(sizeof labels / sizeof labels[0]);
    ops.shape = [](const char* type, void*) {
        std::string t = type;
        return t == "Conta.Soma" || t == "Input.Gyro" ? QV_SB_REPORTER : -1;
    };
    struct Case {
        const char* text;
        const char* dump;
        const char* warning;
    } cases[] = {
        {"escreva [oi]", "[IO.Print{ 0:\"oi\"}]\n", ""},
        {"escreva [oi] []", "[IO.Print{ 0:\"oi\"}]\n", ""},
        {"escreva [oi] [!]", "[IO.Print{ 0:\"oi\" 1:\"!\"}]\n", ""},
        {"escreva o número (42)", "[IO.PrintInt{ 0:\"42\"}]\n", ""},
        {"escreva [oi] no palco em x (1) y", "[Stage.Text{ 0:\"oi\" 1:\"1\"}]\n", ""},
        // only inputs at the end may be left out: a word of the label may not
        {"escreva [oi] no palco em x (1)", "",
         "linha 1: bloco desconhecido: escreva [oi] no palco em x (1)"},
        {"pule [a]", "[Pulo.Dois{ 0:\"a\"}]\n", ""},
        {"pule [a] [b]", "[Pulo.Dois{ 0:\"a\" 1:\"b\"}]\n", ""},
        {"pule [a] [b] [c]", "[Pulo.Tres{ 0:\"a\" 1:\"b\" 2:\"c\"}]\n", ""},
        {"mude [x] para", "[Variables.Set{ 0:\"x\"}]\n", ""},
        {"escreva (soma (1))", "[IO.Print{ 0:Conta.Soma{ 0:\"1\"}}]\n", ""},
        {"escreva ((soma (1)))", "[IO.Print{ 0:Conta.Soma{ 0:\"1\"}}]\n", ""},
        {"escreva (giro)", "[IO.Print{ 0:Variables.Get{ 0:\"giro\"}}]\n", ""},
        {"escreva", "", "linha 1: bloco desconhecido: escreva"},
        {"escreva o número", "", "linha 1: bloco desconhecido: escreva o número"},
        {"escreva [a] [b] [c]", "", "linha 1: bloco desconhecido: escreva [a] [b] [c]"},
        {"[oi] [a]", "", "linha 1: bloco desconhecido: [oi] [a]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        tab t;
        char warning[256] = "stale";
        int n = qv_scratchblocks_import(c.text, &t.t, &ops, warning, sizeof warning);
        EXPECT_EQ(n, c.dump[0] ? 1 : 0);
        EXPECT_EQ(sbt::dump(t.t), c.dump);
        EXPECT_STREQ(warning, c.warning);
    }
}

}  // namespace
