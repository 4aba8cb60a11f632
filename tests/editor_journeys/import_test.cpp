// Text brought in by a learner's hands ("Colar scratchblocks", a ".txt" opened through the
// file dialog) that defines a block the learner already made: what it changed is said.
#include <fstream>

#include "journey.h"

namespace {

using journey::Learner;
using journey::step;

// "dif (a) (b)" printing (a) - (b), made in its own tab and called from "Código" with 10 and
// 3: the program prints "dif = 7".
const std::vector<step>& dif_by_hand() {
    static const std::vector<step> steps = journey::joined({
        journey::dif_tab(),
        {
            {"pega", "Aparência", "escreva (", "livre", "p"},
            {"digita", "p.label", "dif"},
            {"pega", "Operadores", "(0) - (0)", "p.value", "minus"},
            {"arrasta", "pa", "minus.a"},
            {"arrasta", "pb", "minus.b"},
            {"aperta", "Salvar"},
            {"aba", "Código"},
            {"pega", "Eventos", "quando a bandeira", "livre", "hat"},
            {"pega", "Meus Blocos", "dif", "abaixo hat", "call"},
            {"digita", "call.a", "10"},
            {"digita", "call.b", "3"},
        },
    });
    return steps;
}

// The two ways a learner brings text in: copied from a page and pasted through the header's
// "Exportar" menu, or saved as a ".txt" and opened through "Abrir".
void bring_in(Learner& l, const char* how, const std::string& text) {
    if (std::string(how) == "colar") {
        qv_graphics_set_clipboard(text.c_str());
        l.play({{"aperta", "Exportar"}, {"item", "Colar scratchblocks"}});
    } else {
        std::string path = l.dir + "/forum.txt";
        std::ofstream(path) << text;
        // Opening asks first while work is unsaved: "Abrir" is pressed once more.
        l.play({{"aperta", "Abrir"}});
        ASSERT_FALSE(l.ed()->files.open) << "nothing unsaved was named before opening";
        l.open(path);
    }
    l.settle(2);
}

TEST(ImportJourneys, ADefinitionOfABlockTheLearnerMadeNamesItAndTheUsesLeftBehind) {
    for (const char* how : {"abrir", "colar"}) {
        SCOPED_TRACE(how);
        Learner l;
        l.play(dif_by_hand());
        if (::testing::Test::HasFatalFailure()) return;
        l.run();
        ASSERT_NE(l.console().find("dif = 7\n"), std::string::npos) << l.console();

        // A block of another name is only added: nothing of the learner's is redefined.
        bring_in(l, how, "define dobro (n)\nescreva [dobro] ((n) * (2))\n");
        EXPECT_EQ(l.notices().find("redefinido"), std::string::npos) << l.notices();

        // "dif" again, from the forum, with other inputs: the learner's body still reads
        // (a) and (b), which are no longer inputs of "dif".
        bring_in(l, how, "define dif (p) (q)\nescreva [dif] ((q) - (p))\n");
        std::string said = l.notices();
        EXPECT_NE(said.find("redefinido pela importação: \"dif\""), std::string::npos) << said;
        EXPECT_NE(said.find("parâmetros que não são entradas de \"dif\": \"a\", \"b\""),
                  std::string::npos)
            << said;
    }
}

}  // namespace
