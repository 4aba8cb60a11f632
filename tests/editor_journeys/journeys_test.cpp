// First programs of a learner, each made in a new editor through presses, drags and
// keys on the drawn frame, run and compared with what it must print or draw, saved through
// the file dialog, opened in another new editor through the file dialog, and run again.
#include <functional>

#include "journey.h"

namespace {

using journey::Learner;
using journey::step;

// Makes the program, runs it, checks, saves; opens it in a new editor, runs, checks again.
// `between` runs before each run (files a program writes start absent).
void journey_of(const std::vector<step>& steps, const std::function<void(Learner&)>& check,
                const std::function<void(Learner&)>& between = nullptr) {
    // One Learner serves both halves, so the second run works on the project that the first half
    // built and saved. A caller hands over steps and a check, and the check has to hold for both
    // runs without knowing which one it is looking at.
    Learner l;
    l.play(steps);
    // A fatal assertion in a helper leaves that helper but not its caller, so play() can come back
    // with the program half built. Running it then would bury the step that failed under
    // complaints about missing output.
    if (::testing::Test::HasFatalFailure()) return;
    // The default nullptr gives an empty std::function, and calling an empty one throws
    // std::bad_function_call, hence the test before the call.
    if (between) between(l);
    l.run();
    {
        // The inner braces end this trace right after the first check. Without them it would also
        // label failures raised while the project is opened again.
        SCOPED_TRACE("made by hand");
        check(l);
    }
    // The steps are not played a second time. What the second run prints or draws therefore rests
    // on what was saved and read back, so a value lost on the way shows up as a difference between
    // the two checks.
    l.reopen();
    // Called again because the first run has left its traces: a program that appends to a file
    // would otherwise add to the text already there and read back more than it wrote in this run.
    if (between) between(l);
    l.run();
    // This trace lives to the end of the function, so a failure in the last check can be told
    // apart from the same failure in the first run.
    SCOPED_TRACE("opened again in a new editor");
    check(l);
}

// Passes when the given lines stand somewhere in the console as one unbroken run; other output
// before or after them is allowed. Order and line breaks count, so several prints are best given
// in one string. The closing newline matters too: "contador = 10\n" does not match a console
// showing "contador = 100\n". The start is not anchored to the beginning of a line.
void prints(Learner& l, const char* lines) {
    std::string out = l.console();
    // A non-fatal check, so a caller can go on to check something else, such as a monitor, after
    // the console failed to match.
    EXPECT_NE(out.find(lines), std::string::npos) << "the console shows:\n" << out;
}

TEST(Journeys, CounterPrintsTenAndItsMonitorShowsIt) {
    // A "pega" step gives the palette category, the text of the block, where to drop it and a name
    // for later steps. The place is "livre" for an empty spot, "abaixo", "dentro" or "senão" with
    // an earlier name, or a slot written as name.slot. "digita" fills such a slot. A name has to
    // be introduced before a later step uses it, so the order of the steps matters.
    journey_of(
        {
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Variáveis", "mude (x) para", "abaixo hat", "set"},
            {"digita", "set.variável", "contador"},
            {"pega", "Controle", "repita (10) vezes", "abaixo set", "rep"},
            {"pega", "Variáveis", "adicione (1) a", "dentro rep", "add"},
            {"digita", "add.variável", "contador"},
            {"pega", "Aparência", "escreva (", "abaixo rep", "print"},
            {"digita", "print.label", "contador"},
            {"pega", "Variáveis", "(x)", "print.value", "var"},
            {"digita", "var.variável", "contador"},
        },
        [](Learner& l) {
            // The start value, the 10 repeats and the increment of 1 are left as the palette gives
            // them; the steps type just the names. The count goes from 0 by 1 ten times to 10. The
            // print sits below the loop rather than inside it, so it sees the final value.
            prints(l, "contador = 10\n");
            // The monitor is compared whole, unlike the console, so extra characters around the
            // number fail here.
            EXPECT_EQ(l.monitor("contador"), "10");
        });
}

TEST(Journeys, TextsJoinLettersLengthSplitSortedAndAnItem) {
    // Slots are filled from the outside in: the join of the list goes into the print, the sort
    // into the join, the split into the sort. At run time the values travel the other way, from
    // the split text out to the print.
    journey_of(
        {
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Aparência", "escreva (", "abaixo hat", "p1"},
            {"digita", "p1.label", "junte"},
            {"pega", "Operadores", "junte (", "p1.value", "join"},
            {"digita", "join.a", "Olá"},
            {"digita", "join.b", "mundo"},
            {"pega", "Aparência", "escreva (", "abaixo p1", "p2"},
            {"digita", "p2.label", "letra"},
            {"pega", "Texto", "letra (1) de", "p2.value", "letter"},
            {"digita", "letter.n", "3"},
            {"digita", "letter.texto", "Quovix"},
            {"pega", "Aparência", "escreva (", "abaixo p2", "p3"},
            {"digita", "p3.label", "tamanho"},
            {"pega", "Texto", "tamanho do texto", "p3.value", "len"},
            {"digita", "len.texto", "abacaxi"},
            {"pega", "Aparência", "escreva (", "abaixo p3", "p4"},
            {"digita", "p4.label", "ordenadas"},
            {"pega", "Listas", "junte os itens", "p4.value", "items"},
            {"digita", "items.separador", "-"},
            {"pega", "Listas", "ordene", "items.lista", "sort"},
            {"pega", "Texto", "divida (", "sort.lista", "split"},
            {"digita", "split.texto", "pera uva maçã banana"},
            {"digita", "split.separador", " "},
            {"pega", "Aparência", "escreva (", "abaixo p4", "p5"},
            {"digita", "p5.label", "segunda"},
            {"pega", "Listas", "item (1) de", "p5.value", "item"},
            {"digita", "item.n", "2"},
            {"pega", "Texto", "divida (", "item.lista", "split2"},
            {"digita", "split2.texto", "pera uva maçã"},
            {"digita", "split2.separador", " "},
        },
        [](Learner& l) {
            // Joining puts nothing between the two words. Letters and items count from 1: the
            // third letter of "Quovix" is "o", and the second item of pera, uva, maçã is uva.
            // "abacaxi" has 7 letters. The four split words sort to banana, maçã, pera, uva and
            // are then joined with "-". Being one string, the five lines must also come out in the
            // order of the stack.
            prints(l,
                   "junte = Olámundo\nletra = o\ntamanho = 7\nordenadas = banana-maçã-pera-uva\n"
                   "segunda = uva\n");
        });
}

// Four lines, each 30 units longer and higher than the last: x from -d to d at y = d.
TEST(Journeys, PenLinesInARepeatDrawTheirPixels) {
    // The line is drawn before d grows, so the first one uses the starting 20 and the last 110;
    // the 140 reached after the fourth turn is never drawn. The left end is 0 - d, with the first
    // operand of the subtraction left at its 0. Four separate variable blocks are taken because a
    // block fills just one slot.
    journey_of(
        {
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Caneta", "apague tudo", "abaixo hat", "clear"},
            {"pega", "Caneta", "mude o tamanho da caneta", "abaixo clear", "size"},
            {"digita", "size.tamanho", "3"},
            {"pega", "Variáveis", "mude (x) para", "abaixo size", "set"},
            {"digita", "set.variável", "d"},
            {"digita", "set.valor", "20"},
            {"pega", "Controle", "repita (10) vezes", "abaixo set", "rep"},
            {"digita", "rep.vezes", "4"},
            {"pega", "Caneta", "desenhe linha", "dentro rep", "line"},
            {"pega", "Variáveis", "adicione (1) a", "abaixo line", "add"},
            {"digita", "add.valor", "30"},
            {"digita", "add.variável", "d"},
            {"pega", "Operadores", "(0) - (0)", "line.x1", "minus"},
            {"pega", "Variáveis", "(x)", "minus.b", "v1"},
            {"digita", "v1.variável", "d"},
            {"pega", "Variáveis", "(x)", "line.y1", "v2"},
            {"digita", "v2.variável", "d"},
            {"pega", "Variáveis", "(x)", "line.x2", "v3"},
            {"digita", "v3.variável", "d"},
            {"pega", "Variáveis", "(x)", "line.y2", "v4"},
            {"digita", "v4.variável", "d"},
        },
        [](Learner& l) {
            std::vector<Learner::line> want;
            // Gives d = 20, 50, 80 and 110 and stops at 140, the same four values as the program's
            // repeat. These are whole numbers that a float holds exactly, so adding 30 brings in
            // no rounding. The fields follow the slots of the line block, x1, y1, x2, y2, and the
            // final 3 is the pen size typed in the steps.
            for (float d = 20; d < 140; d += 30) want.push_back({-d, d, d, d, 3});
            Learner::pixels got = l.stage_pixels(), expected = Learner::drawn(want);
            size_t differ = 0, inked = 0;
            // The loop runs to the size of the stage's pixels and reads the expected ones at the
            // same index, so both pictures must have the same dimensions.
            for (size_t i = 0; i < got.size(); ++i) {
                // The comparison counts as 1 or 0, which makes the sum the number of pixels that
                // differ.
                differ += got[i] != expected[i];
                inked += expected[i];
            }
            // Guards the comparison below against passing on nothing, since two blank pictures
            // would also differ in 0 pixels. The lines are 40, 100, 160 and 220 units long, 520
            // together, which at a width of 3 covers about 1560 square units.
            EXPECT_GT(inked, 1000u);
            EXPECT_EQ(differ, 0u) << "pixels differing from the four lines";
        });
}

// Numbers typed into the value slots of "escreva" and "mude ... para": a whole number past
// 64 bits and a text that is no number print as typed, a decimal comma and blanks around
// read as the number; the last added to 0 as every block reads it.
TEST(Journeys, TypedValuesPrintAsTypedOrAsTheNumberTheyAre) {
    // The variable's name is never typed: the set block and both readers keep the one they come
    // with, so they meet on the same variable. The second operand of the sum is left at 0 as well.
    journey_of(
        {
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Aparência", "escreva (", "abaixo hat", "p1"},
            {"digita", "p1.label", "grande"},
            {"digita", "p1.value", "12345678901234567890"},
            {"pega", "Aparência", "escreva (", "abaixo p1", "p2"},
            {"digita", "p2.label", "enorme"},
            {"digita", "p2.value", "1e400"},
            {"pega", "Variáveis", "mude (x) para", "abaixo p2", "set"},
            {"digita", "set.valor", " 2,5 "},
            {"pega", "Aparência", "escreva (", "abaixo set", "p3"},
            {"digita", "p3.label", "x"},
            {"pega", "Variáveis", "(x)", "p3.value", "var"},
            {"pega", "Aparência", "escreva (", "abaixo p3", "p4"},
            {"digita", "p4.label", "soma"},
            {"pega", "Operadores", "(0) + (0)", "p4.value", "plus"},
            {"pega", "Variáveis", "(x)", "plus.a", "var2"},
        },
        [](Learner& l) {
            // The first number is above 9223372036854775807, the largest signed 64-bit integer,
            // and has more digits than a double can keep, so a detour through either type would
            // change what is printed. 1e400 is beyond the largest double, about 1.8e308, and would
            // turn into infinity. " 2,5 " loses its blanks and gets a decimal point, and 2.5 + 0
            // stays 2.5.
            prints(l, "grande = 12345678901234567890\nenorme = 1e400\nx = 2.5\nsoma = 2.5\n");
        });
}

// "quadrado de (n)" = n · n, made through "Novo bloco", its input read twice.
TEST(Journeys, AUserBlockSquaresItsInputInsideAnExpression) {
    // The input's block is duplicated before it is used because dragging moves it: n1 goes to one
    // factor and its copy n2 to the other. "Salvar" comes before the return to "Código", where the
    // new block is taken from "Meus Blocos" like any other. Called with 5 it gives 5 * 5 = 25, and
    // the 24 in the other operand makes 49, so the result also shows that the call works as part
    // of a larger expression.
    journey_of(
        {
            {"aperta", "Nova aba"},
            {"item", "Novo bloco"},
            {"escreve", "quadrado de"},
            {"aperta", "Adicionar entrada de número ou texto"},
            {"escreve", "n"},
            {"aperta", "OK"},
            {"nomeia", "n1", "n"},
            {"pega", "Meus Blocos", "devolva (", "livre", "out"},
            {"pega", "Operadores", "(0) * (0)", "out.valor", "times"},
            {"duplica", "n1", "n2"},
            {"arrasta", "n1", "times.a"},
            {"arrasta", "n2", "times.b"},
            {"aperta", "Salvar"},
            {"aba", "Código"},
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Aparência", "escreva (", "abaixo hat", "p"},
            {"digita", "p.label", "área"},
            {"pega", "Operadores", "(0) + (0)", "p.value", "plus"},
            {"digita", "plus.b", "24"},
            {"pega", "Meus Blocos", "quadrado de", "plus.a", "sq"},
            {"digita", "sq.n", "5"},
        },
        [](Learner& l) { prints(l, "área = 49\n"); });
}

// "mdc de (a) e (b) <mostre>": Euclid's steps, each printed while <mostre> holds, the
// block calling itself with (b) and the remainder until b is 0. A parameter is a round
// reporter, so the boolean input is read as <(mostre) = (1)>.
TEST(Journeys, ARecursiveUserBlockWithTwoInputsAndABooleanOne) {
    // Dragging moves a block, so the parameters are copied first: three of a, three of b, two of
    // mostre. The print stands before the test for zero, so the last call prints as well. From 48
    // and 18 the calls are (48, 18), (18, 12), (12, 6) and (6, 0), printing 48, 18, 12, 6; then b
    // is 0 and 6 is returned through all the calls. The flag is compared with 1 again for the
    // inner call, which keeps the printing on all the way down.
    journey_of(
        {
            {"aperta", "Nova aba"},
            {"item", "Novo bloco"},
            {"escreve", "mdc de"},
            {"aperta", "Adicionar entrada de número ou texto"},
            {"escreve", "a"},
            {"aperta", "Adicionar rótulo"},
            {"escreve", "e"},
            {"aperta", "Adicionar entrada de número ou texto"},
            {"escreve", "b"},
            {"aperta", "Adicionar entrada booleana"},
            {"escreve", "mostre"},
            {"aperta", "OK"},
            // Stored once with its "devolva", the block has an output: the palette offers
            // it as a reporter, to be called inside its own body.
            {"pega", "Meus Blocos", "devolva (", "livre", "done"},
            {"aperta", "Salvar"},
            {"nomeia", "pa", "a"},
            {"nomeia", "pb", "b"},
            {"nomeia", "pm", "mostre"},
            {"duplica", "pa", "pa2"},
            {"duplica", "pa2", "pa3"},
            {"duplica", "pb", "pb2"},
            {"duplica", "pb2", "pb3"},
            {"duplica", "pm", "pm2"},
            {"pega", "Controle", "se <> então#1", "livre", "if"},
            {"pega", "Operadores", "() = (50)", "if.condição", "shows"},
            {"digita", "shows.b", "1"},
            {"arrasta", "pm", "shows.a"},
            {"pega", "Aparência", "escreva (", "dentro if", "p"},
            {"digita", "p.label", "passo"},
            {"arrasta", "pa", "p.value"},
            {"pega", "Controle", "se <> então#2", "abaixo if", "ifelse"},
            {"pega", "Operadores", "() = (50)", "ifelse.condição", "zero"},
            {"digita", "zero.b", "0"},
            {"arrasta", "pb", "zero.a"},
            {"arrasta", "done", "dentro ifelse"},
            {"arrasta", "pa2", "done.valor"},
            {"pega", "Meus Blocos", "devolva (", "senão ifelse", "again"},
            {"pega", "Meus Blocos", "mdc de", "again.valor", "call"},
            {"arrasta", "pb2", "call.a"},
            {"pega", "Operadores", "resto de", "call.b", "mod"},
            {"arrasta", "pa3", "mod.a"},
            {"arrasta", "pb3", "mod.b"},
            {"pega", "Operadores", "() = (50)", "call.mostre", "still"},
            {"digita", "still.b", "1"},
            {"arrasta", "pm2", "still.a"},
            {"aperta", "Salvar"},
            {"aba", "Código"},
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Aparência", "escreva (", "abaixo hat", "print"},
            {"digita", "print.label", "mdc"},
            {"pega", "Meus Blocos", "mdc de", "print.value", "top"},
            {"digita", "top.a", "48"},
            {"digita", "top.b", "18"},
            {"pega", "Operadores", "() = (50)", "top.mostre", "yes"},
            {"digita", "yes.a", "1"},
            {"digita", "yes.b", "1"},
        },
        [](Learner& l) { prints(l, "passo = 48\npasso = 18\npasso = 12\npasso = 6\nmdc = 6\n"); });
}

TEST(Journeys, ListsAddInsertDeleteReplaceContainsAndALoop) {
    // The list blocks are reporters, so each change is kept by setting L to the result; without
    // that the next step would start from the old list. The loop takes its count from the size of
    // L, and i starts at 1 because items count from 1. i grows after the print, so item 1 is read
    // first.
    journey_of(
        {
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Variáveis", "mude (x) para", "abaixo hat", "s1"},
            {"digita", "s1.variável", "L"},
            {"pega", "Listas", "lista de (", "s1.valor", "list"},
            {"pega", "Variáveis", "mude (x) para", "abaixo s1", "s2"},
            {"digita", "s2.variável", "L"},
            {"pega", "Listas", "() com (item) no fim", "s2.valor", "add"},
            {"digita", "add.item", "kiwi"},
            {"pega", "Variáveis", "(x)", "add.lista", "l2"},
            {"digita", "l2.variável", "L"},
            {"pega", "Variáveis", "mude (x) para", "abaixo s2", "s3"},
            {"digita", "s3.variável", "L"},
            {"pega", "Listas", "() com (item) na posição", "s3.valor", "ins"},
            {"digita", "ins.item", "limão"},
            {"digita", "ins.n", "2"},
            {"pega", "Variáveis", "(x)", "ins.lista", "l3"},
            {"digita", "l3.variável", "L"},
            {"pega", "Variáveis", "mude (x) para", "abaixo s3", "s4"},
            {"digita", "s4.variável", "L"},
            {"pega", "Listas", "() sem o item", "s4.valor", "del"},
            {"digita", "del.n", "3"},
            {"pega", "Variáveis", "(x)", "del.lista", "l4"},
            {"digita", "l4.variável", "L"},
            {"pega", "Variáveis", "mude (x) para", "abaixo s4", "s5"},
            {"digita", "s5.variável", "L"},
            {"pega", "Listas", "() com o item (1) trocado", "s5.valor", "rep"},
            {"digita", "rep.item", "pera"},
            {"pega", "Variáveis", "(x)", "rep.lista", "l5"},
            {"digita", "l5.variável", "L"},
            {"pega", "Aparência", "escreva (", "abaixo s5", "p1"},
            {"digita", "p1.label", "tem uva"},
            {"pega", "Listas", "() contém o item", "p1.value", "has"},
            {"digita", "has.item", "uva"},
            {"pega", "Variáveis", "(x)", "has.lista", "l6"},
            {"digita", "l6.variável", "L"},
            {"pega", "Variáveis", "mude (x) para", "abaixo p1", "s6"},
            {"digita", "s6.variável", "i"},
            {"digita", "s6.valor", "1"},
            {"pega", "Controle", "repita (10) vezes", "abaixo s6", "loop"},
            {"pega", "Listas", "tamanho da lista", "loop.vezes", "size"},
            {"pega", "Variáveis", "(x)", "size.lista", "l7"},
            {"digita", "l7.variável", "L"},
            {"pega", "Aparência", "escreva (", "dentro loop", "p2"},
            {"digita", "p2.label", "item"},
            {"pega", "Listas", "item (1) de", "p2.value", "at"},
            {"pega", "Variáveis", "(x)", "at.lista", "l8"},
            {"digita", "l8.variável", "L"},
            {"pega", "Variáveis", "(x)", "at.n", "i1"},
            {"digita", "i1.variável", "i"},
            {"pega", "Variáveis", "adicione (1) a", "abaixo p2", "inc"},
            {"digita", "inc.variável", "i"},
        },
        [](Learner& l) {
            // Follows from the order of the changes: kiwi goes to the end, limão enters at 2 and
            // pushes the old second item to 3, where it is deleted, and pera replaces item 1, the
            // position the block comes with. From a starting list of three items ending in uva
            // that leaves pera, limão, uva, kiwi. A true answer to "contém" prints as 1.
            prints(l, "tem uva = 1\nitem = pera\nitem = limão\nitem = uva\nitem = kiwi\n");
        });
}

TEST(Journeys, IfElseRepeatUntilAndANestedMultiplicationTable) {
    // j is set back to 1 inside the outer loop, before the inner repeat; otherwise the second row
    // would go on from j = 4. i grows below the inner loop, once a row, and the outer loop ends
    // when i > 3. It therefore stands at 4 afterwards, which the final test compares against.
    journey_of(
        {
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Variáveis", "mude (x) para", "abaixo hat", "si"},
            {"digita", "si.variável", "i"},
            {"digita", "si.valor", "1"},
            {"pega", "Controle", "repita até que", "abaixo si", "until"},
            {"pega", "Operadores", "() > (50)", "until.condição", "gt"},
            {"digita", "gt.b", "3"},
            {"pega", "Variáveis", "(x)", "gt.a", "vi"},
            {"digita", "vi.variável", "i"},
            {"pega", "Variáveis", "mude (x) para", "dentro until", "sj"},
            {"digita", "sj.variável", "j"},
            {"digita", "sj.valor", "1"},
            {"pega", "Controle", "repita (10) vezes", "abaixo sj", "rep"},
            {"digita", "rep.vezes", "3"},
            {"pega", "Aparência", "escreva (", "dentro rep", "p"},
            {"digita", "p.label", "tabuada"},
            {"pega", "Operadores", "(0) * (0)", "p.value", "times"},
            {"pega", "Variáveis", "(x)", "times.a", "ti"},
            {"digita", "ti.variável", "i"},
            {"pega", "Variáveis", "(x)", "times.b", "tj"},
            {"digita", "tj.variável", "j"},
            {"pega", "Variáveis", "adicione (1) a", "abaixo p", "incj"},
            {"digita", "incj.variável", "j"},
            {"pega", "Variáveis", "adicione (1) a", "abaixo rep", "inci"},
            {"digita", "inci.variável", "i"},
            {"pega", "Controle", "se <> então#2", "abaixo until", "if"},
            {"pega", "Operadores", "() = (50)", "if.condição", "eq"},
            {"digita", "eq.b", "4"},
            {"pega", "Variáveis", "(x)", "eq.a", "ei"},
            {"digita", "ei.variável", "i"},
            {"pega", "Aparência", "escreva (", "dentro if", "yes"},
            {"digita", "yes.label", "fim"},
            {"digita", "yes.value", "sim"},
            {"pega", "Aparência", "escreva (", "senão if", "no"},
            {"digita", "no.label", "fim"},
            {"digita", "no.value", "não"},
        },
        [](Learner& l) {
            // Three rows of three products, i * 1 to i * 3 for i from 1 to 3. The last line comes
            // from the "então" branch and confirms that the outer loop stopped at exactly 4;
            // another value would print "não".
            prints(l,
                   "tabuada = 1\ntabuada = 2\ntabuada = 3\ntabuada = 2\ntabuada = 4\n"
                   "tabuada = 6\ntabuada = 3\ntabuada = 6\ntabuada = 9\nfim = sim\n");
        });
}

TEST(Journeys, AFileWrittenReadBackAndItsLinesPrinted) {
    // The process id in the name keeps test processes running at the same time off each other's
    // file. The string has to outlive journey_of, because the steps take pointers into it and the
    // lambda refers to it.
    std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/notas-" + std::to_string(getpid()) + ".txt";
    // The append block stands above the block that reads the file, so the text exists by the time
    // it is split. Cutting "um;dois;três" at ";" gives three items, and the loop takes its count
    // from the list, so leftover text from an earlier run would change the items.
    journey_of(
        {
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Arquivos", "Append nome", "abaixo hat", "app"},
            {"digita", "app.nome", file.c_str()},
            {"digita", "app.texto", "um;dois;três"},
            {"pega", "Variáveis", "mude (x) para", "abaixo app", "sl"},
            {"digita", "sl.variável", "L"},
            {"pega", "Texto", "divida (", "sl.valor", "split"},
            {"digita", "split.separador", ";"},
            {"pega", "Arquivos", "conteúdo do arquivo", "split.texto", "read"},
            {"digita", "read.caminho", file.c_str()},
            {"pega", "Variáveis", "mude (x) para", "abaixo sl", "si"},
            {"digita", "si.variável", "i"},
            {"digita", "si.valor", "1"},
            {"pega", "Controle", "repita (10) vezes", "abaixo si", "loop"},
            {"pega", "Listas", "tamanho da lista", "loop.vezes", "size"},
            {"pega", "Variáveis", "(x)", "size.lista", "l1"},
            {"digita", "l1.variável", "L"},
            {"pega", "Aparência", "escreva (", "dentro loop", "p"},
            {"digita", "p.label", "linha"},
            {"pega", "Listas", "item (1) de", "p.value", "at"},
            {"pega", "Variáveis", "(x)", "at.lista", "l2"},
            {"digita", "l2.variável", "L"},
            {"pega", "Variáveis", "(x)", "at.n", "vi"},
            {"digita", "vi.variável", "i"},
            {"pega", "Variáveis", "adicione (1) a", "abaixo p", "inc"},
            {"digita", "inc.variável", "i"},
        },
        [](Learner& l) { prints(l, "linha = um\nlinha = dois\nlinha = três\n"); },
        [&](Learner&) { std::remove(file.c_str()); });
    // The hook removes the file before a run, not after, so the one written by the second run is
    // still there. journey_of returns normally even after a fatal failure, so this line is reached
    // then too. The result is ignored, as the file may not exist.
    std::remove(file.c_str());
}

// JSON loaded from "Bibliotecas"; the project opened in a new editor that has not loaded it
// names what is missing, and once the library is loaded there the run prints the value.
TEST(Journeys, AJsonKeyPathWithTheLibraryLoadedFromBibliotecas) {
    // Written out instead of using journey_of, because the second editor needs a step between
    // opening and running, and the notices have to be read before that step.
    Learner l;
    l.offer_json();
    l.start();
    // Kept in a variable because the same presses are played in both editors.
    const std::vector<step> load = {{"aperta", "Bibliotecas"}, {"item", "quovix-json"}};
    l.play(load);
    // Played after the library is loaded, since these steps take a block from the "JSON" category.
    // The key path goes down one name at a time: "pessoa" picks the inner object and "cidade" the
    // value Recife in it.
    l.play({
        {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
        {"pega", "Aparência", "escreva (", "abaixo hat", "p"},
        {"digita", "p.label", "cidade"},
        {"pega", "JSON", "Get texto", "p.value", "get"},
        {"digita", "get.texto", R"({"pessoa": {"nome": "Ana", "cidade": "Recife"}})"},
        {"digita", "get.chave", "pessoa.cidade"},
    });
    // Stops here if either play() failed, for the same reason as in journey_of.
    if (::testing::Test::HasFatalFailure()) return;
    l.run();
    prints(l, "cidade = Recife\n");

    l.reopen();
    // Read before the library is loaded again, so that what it holds comes from opening the
    // project and not from the load.
    std::string said = l.notices();
    // Two things are looked for: the block that cannot be resolved and the library that brings it,
    // so a learner can tell what to load.
    EXPECT_NE(said.find("Json.Get"), std::string::npos) << "the open did not name it:\n" << said;
    EXPECT_NE(said.find("quovix-json"), std::string::npos) << said;
    l.play(load);
    // The project is not opened a second time after the load: the blocks already on the stage have
    // to work once their library arrives.
    l.run();
    // Placed after the run, so it labels just the check that follows.
    SCOPED_TRACE("opened again in a new editor, the library loaded after");
    prints(l, "cidade = Recife\n");
}

TEST(Journeys, ASmallTensorSum) {
    // The typed text replaces the 1, 2; 3, 4 the block comes with. 1 + 2 + 3 + 4.5 is 10.5, while
    // the untouched block would give 10, so the result shows that the typed text was used. In this
    // slot the comma separates items and the point marks decimals, unlike a number slot, where
    // "2,5" reads as 2.5. The sum is still a tensor, hence the word in front of the number.
    journey_of(
        {
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Aparência", "escreva (", "abaixo hat", "p"},
            {"digita", "p.label", "soma"},
            {"pega", "Tensores", "soma de (", "p.value", "sum"},
            {"pega", "Tensores", "tensor de (1, 2; 3, 4)", "sum.a", "t"},
            {"digita", "t.a", "1, 2; 3, 4.5"},
        },
        [](Learner& l) { prints(l, "soma = tensor 10.5\n"); });
}

}  // namespace
