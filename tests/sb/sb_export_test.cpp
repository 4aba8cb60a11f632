// The exporter: stacks of hand-built tabs written as text.
#include <gtest/gtest.h>

#include "sb_fixture.h"

namespace {

using sbt::tab;

// Exports hand-built tabs and compares the whole text, so indentation, the empty line between
// stacks and the last newline are all checked. Each table row pairs a function that fills a new
// tab with the text expected from it; the loop in WritesTheTableCases runs them and passes the
// vocabulary's ops only where the row asks for them. The other tests cover what a row cannot hold:
// a null tab, damaged links and a failing allocation.
struct export_case {
    const char* name;
    void (*build)(tab&);
    const char* text;
    // Rows that leave this out get false and are exported without ops, from the built-in templates
    // or the generic form alone.
    bool with_vocab;
};

const export_case s_export_cases[] = {
    {"hat, repeat and a print inside it",
     [](tab& t) {
         int h = t.top("Events.WhenRun", 40);
         int r = t.add("Control.Repeat", {"10"});
         t.below(h, r);
         t.mouth(r, 0, t.add("IO.Print", {"oi"}));
     },
     "when flag clicked\nrepeat (10)\n  say [oi]\nend\n"},
    {"if-else writes else between its mouths",
     [](tab& t) {
         int i = t.top("Control.IfElse", 40);
         t.arg(i, 0, t.add("Input.MouseDown"));
         t.mouth(i, 0, t.add("IO.Print", {"a"}));
         t.mouth(i, 1, t.add("IO.Print", {"b"}));
     },
     "if <mouse down?> then\n  say [a]\nelse\n  say [b]\nend\n"},
    {"an addition plugged into a print, and standing alone",
     [](tab& t) {
         int p = t.top("IO.Print", 40);
         int a = t.add("Math.Add", {"3"});
         t.arg(a, 1, t.add("Input.MouseX"));
         t.arg(p, 0, a);
         int b = t.top("Math.Add", 200, {"3"});
         t.arg(b, 1, t.add("Input.Timer"));
     },
     "say ((3) + (mouse x))\n\n((3) + (timer))\n"},
    {"brackets and backslashes in a text are escaped",
     [](tab& t) { t.top("IO.Print", 40, {"f(x) [a] <b> \\"}); },
     "say [f\\(x\\) \\[a\\] \\<b\\> \\\\]\n"},
    {"numbers with spaces stay in parentheses, a digit and a letter do not",
     [](tab& t) {
         t.top("Control.Repeat", 40, {" 5 "});
         t.top("Control.Repeat", 80, {"5a"});
     },
     "repeat ( 5 )\nend\n\nrepeat [5a]\nend\n"},
    {"a type without a model is written as its name and its inputs in order",
     [](tab& t) {
         t.top("Foo.Bar", 40, {"x", "", "z"});
     },
     "Foo.Bar [x] [] [z] :: extension\n"},
    {"a repeat with an input its template lacks goes through the editor's label",
     [](tab& t) {
         t.top("Control.Repeat", 40, {"3", "extra"});
     },
     "repita (3) vezes :: Controle\nend\n", true},
    {"stacks at the same y keep their top-level order",
     [](tab& t) {
         t.top("IO.Print", 50, {"b"});
         t.top("IO.Print", 50, {"a"});
         t.top("IO.Print", 10, {"c"});
     },
     "say [c]\n\nsay [b]\n\nsay [a]\n"},
    {"integer and real division are written differently",
     [](tab& t) {
         t.top("Number.Div", 10, {"7", "2"});
         t.top("Math.Div", 20, {"7", "2"});
     },
     "((7) / (2))\n\n((7) div (2))\n"},
    {"a text ending in v keeps its v escaped",
     [](tab& t) {
         t.top("IO.Print", 10, {"abc v"});
         t.top("IO.Print", 20, {"v"});
         // A dropdown adds a v of its own, so the variable x v is written [x v v] and a reader
         // that drops the last v gets the name back.
         t.top("Variables.Set", 30, {"x v", "1"});
     },
     "say [abc \\v]\n\nsay [\\v]\n\nset [x v v] to (1)\n"},
    {"names with double colons and slashes cannot read as suffixes or comments",
     [](tab& t) {
         int p = t.top("IO.Print", 10);
         t.arg(p, 0, t.add("Variables.Get", {"a :: b//c"}));
     },
     "say (a \\:: b\\//c)\n"},
    {"three mouths are written with two else lines",
     [](tab& t) {
         // Errors.Try takes the vocabulary's label, while the prints keep say although the
         // vocabulary offers "diga %1": a built-in template that fits goes first.
         int b = t.top("Errors.Try", 10);
         t.mouth(b, 0, t.add("IO.Print", {"1"}));
         t.mouth(b, 1, t.add("IO.Print", {"2"}));
         t.mouth(b, 2, t.add("IO.Print", {"3"}));
     },
     "tente :: Controle\n  say [1]\nelse\n  say [2]\nelse\n  say [3]\nend\n", true},
    {"an input that takes a stack is written as a mouth",
     [](tab& t) {
         int p = t.top("IO.Print", 10);
         int c = t.add("Control.StackCode");
         t.arg(p, 0, c);
         // The slot kind is a stack, so %1 disappears from the label and the plugged block is
         // written under the print's line, closed by end.
         t.arg(c, 0, t.add("IO.Print", {"dentro"}));
     },
     "say (código da pilha :: Controle)\n  say [dentro]\nend\n", true},
    {"lists, literals, parameters and definitions",
     [](tab& t) {
         int d = t.top("Port.Define", 10, {"f"});
         int s = t.add("List.Push", {"", "l"});
         t.below(d, s);
         int lit = t.add("Literal.Text");
         std::snprintf(t[lit].lit, 512, "%s", "um texto longo");
         t.arg(s, 0, lit);
         int i = t.add("Control.If");
         t.below(s, i);
         t.arg(i, 0, t.add("Port.In", {"p"}));
     },
     "define f\nadd [um texto longo] to [l v]\nif <p :: custom-arg> then\nend\n"},
    {"a list template needs a list block, else the generic form is used",
     [](tab& t) {
         int p = t.top("IO.Print", 10);
         // A plain text in this slot would make length of [l], which the importer reads as the
         // length of a text; the plugged List.Var is what gives [l v].
         t.arg(p, 0, t.add("List.Length", {"l"}));
         int q = t.top("IO.Print", 20);
         int n = t.add("List.Length");
         t.arg(q, 0, n);
         t.arg(n, 0, t.add("List.Var", {"l"}));
     },
     "say (List.Length [l] :: extension)\n\nsay (length of [l v])\n"},
    {"empty slots",
     [](tab& t) {
         t.top("Control.If", 10);
         t.top("Variables.Set", 20);
     },
     "if <> then\nend\n\nset [ v] to ()\n"},
};

TEST(ScratchblocksExport, WritesTheTableCases) {
    for (const export_case& c : s_export_cases) {
        tab t;
        c.build(t);
        sbt::vocab v;
        EXPECT_EQ(sbt::export_text(t.t, c.with_vocab ? &v.ops : nullptr), c.text) << c.name;
    }
}

TEST(ScratchblocksExport, NullTabAndEmptyTab) {
    EXPECT_EQ(qv_scratchblocks_export(nullptr, nullptr), nullptr);
    tab t;
    // An empty tab gives an empty text and not null, which export_text would show as <null>.
    EXPECT_EQ(sbt::export_text(t.t), "");
}

TEST(ScratchblocksExport, BrokenLinksAndCyclesAreWrittenOnce) {
    tab t;
    int a = t.top("IO.Print", 10, {"a"});
    int b = t.add("IO.Print", {"b"});
    t.below(a, b);
    // Links are written straight into the fields. The walk back to a ends the stack, the input
    // past the last slot is skipped, and the forever inside itself leaves an empty mouth.
    t[b].next = a;        // a cycle
    t[a].args[3] = 9999;  // out of range
    int r = t.top("Control.Forever", 20);
    t[r].sub[0] = r;  // holds itself
    EXPECT_EQ(sbt::export_text(t.t), "say [a]\nsay [b]\n\nforever\nend\n");
}

TEST(ScratchblocksExport, FailsWhenMemoryRunsOut) {
    tab t;
    t.top("IO.Print", 10, {"a"});
    // Armed after the tab is built so that the failure falls in the export; the setting is global
    // and goes back to 0 before later tests run.
    qv_sb_fail_allocation_after(1);
    EXPECT_EQ(qv_scratchblocks_export(&t.t, nullptr), nullptr);
    qv_sb_fail_allocation_after(0);
}

}  // namespace
