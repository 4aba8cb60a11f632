// Ten first programs of a learner, each made in a new editor through presses, drags and
// keys on the drawn frame, run and compared with what it must print or draw, saved through
// the file dialog, opened in another new editor through the file dialog, and run again.
#include "journey.h"

namespace {

using journey::Learner;
using journey::step;

// Makes the program, runs it, checks, saves; opens it in a new editor, runs, checks again.
template <class Check>
void journey_of(const std::vector<step>& steps, Check check) {
    Learner l;
    l.play(steps);
    if (::testing::Test::HasFatalFailure()) return;
    l.run();
    {
        SCOPED_TRACE("made by hand");
        check(l);
    }
    std::string path = l.dir + "/projeto.json";
    l.save(path);
    l.start();
    l.open(path);
    l.run();
    SCOPED_TRACE("opened again in a new editor");
    check(l);
}

TEST(Journeys, CounterPrintsTenAndItsMonitorShowsIt) {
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
            EXPECT_NE(l.console().find("contador = 10\n"), std::string::npos) << l.console();
            EXPECT_EQ(l.monitor("contador"), "10");
        });
}

}  // namespace
