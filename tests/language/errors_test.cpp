// The errors library: try blocks driven the way the virtual machine drives flow blocks
// (errors offered to the enclosing frames, innermost first), and result values.
#include "lang_test.h"

#include <deque>

namespace {

// A stack of blocks: flow blocks own their bodies (mouths); every other node is a block
// evaluated with literal inputs.
struct node {
    std::string type;
    std::vector<std::string> inputs;
    // Indexed by the body number that a flow's next or error function answers. Errors.TryCatch has
    // the protected body at 0 and the catch body at 1; Errors.Try adds the final body at 2.
    std::vector<std::vector<node>> bodies;
};

struct frame {
    qv_flow_state state{};  // first: the argument callback finds the frame from it
    // Set for a frame that steps a flow block, null for one that walks a chain; the run loop uses
    // it to tell the two kinds apart.
    const node* flow = nullptr;
    const std::vector<node>* chain = nullptr;
    // The next block of the chain to run. It moves on before that block runs, so a chain that
    // regains control continues after the flow block it started.
    size_t index = 0;
};

// A synchronous run of a chain as the machine runs it. Logs what the marker blocks saw:
// "caught:<text>" for "Errors.Caught", "mark:<text>" for "Literal.Text". Answers the error
// that no frame caught ("" when none).
struct machine {
    qv_rt* rt;
    std::vector<std::string> log;

    // Each turn of the loop does one thing: hand a pending error to the frames, ask the top flow
    // for its next step, or run one block of the top chain. Frames only point into the program, so
    // the nodes passed in must outlive the call.
    std::string run(const std::vector<node>& chain) {
        std::deque<frame> frames;  // stable addresses for the flow states
        frames.push_back(frame{});
        frames.back().chain = &chain;
        // The guard bounds the number of turns, so a program that never ends comes back as
        // "<guard>" and fails the comparison where it would otherwise hang the test.
        for (int guard = 0; !frames.empty() && guard < 10000; ++guard) {
            // Checked at the start of a turn, before anything else runs. An error left by a block,
            // or by a flow that raises one inside its next function, therefore stops the program
            // before the following block.
            if (quovix_last_error(rt)[0]) {
                // The text is copied before the clear, because the pointer belongs to the runtime.
                // The error is cleared before the frames are asked, so the next turn sees only an
                // error raised since then.
                std::string message = cut(quovix_last_error(rt), 199);
                quovix_clear_error(rt);
                bool handled = false;
                // Goes from the innermost frame outward, dropping each one that does not take the
                // error. Chain frames have no descriptor and are always dropped, which is why the
                // blocks after a raise in the same chain never run.
                while (!frames.empty() && !handled) {
                    frame& f = frames.back();
                    const qv_flow_desc* d =
                        f.flow ? qv_type_block_find(rt, f.flow->type.c_str())->flow : nullptr;
                    // A flow is asked even while one of its later bodies is running. Errors.Try
                    // uses this: it answers 1 for an error in the protected body, then 2 for an
                    // error in the catch body, so the final body still runs. An answer of -1
                    // passes the error on.
                    int32_t k = d && d->error ? d->error(&f.state, message.c_str()) : -1;
                    if (k >= 0 && k < d->bodies) {
                        // The flow's frame stays below the body just pushed. Once that body is
                        // finished, next is called on the same state, which lets the flow continue
                        // or restore what it saved.
                        push_chain(frames, &f.flow->bodies[static_cast<size_t>(k)]);
                        handled = true;
                    } else {
                        frames.pop_back();
                    }
                }
                // Every frame has been dropped by now, so the rest of the program is abandoned and
                // the message becomes the result.
                if (!handled) return message;
                continue;
            }
            frame& top = frames.back();
            if (top.flow) {
                const qv_flow_desc* d = qv_type_block_find(rt, top.flow->type.c_str())->flow;
                int32_t k = d->next(&top.state);
                if (k == QV_FLOW_YIELD) continue;  // synchronous: ask again at once
                if (k >= 0 && k < d->bodies)
                    push_chain(frames, &top.flow->bodies[static_cast<size_t>(k)]);
                else
                    frames.pop_back();
                continue;
            }
            // The chain is finished. Dropping it hands control to the flow that started it, or
            // ends the run when it was the outermost chain.
            if (top.index >= top.chain->size()) {
                frames.pop_back();
                continue;
            }
            const node& n = (*top.chain)[top.index++];
            qv_type_block* t = qv_type_block_find(rt, n.type.c_str());
            if (t->flow) {
                // The block's own frame goes on top but is not stepped yet; its first next call
                // comes on the following turn. The reference n stays valid because it points into
                // the program, not into frames.
                frames.push_back(frame{});
                frames.back().flow = &n;
                frames.back().state.rt = rt;
                frames.back().state.arg = [](qv_flow_state* s, uint32_t i) {
                    // The state is the frame's first member, so its address is also the frame's,
                    // and from there the inputs of the flow block are found.
                    const node* fn = reinterpret_cast<frame*>(s)->flow;
                    return i < fn->inputs.size() ? lang::literal(fn->inputs[i]) : qv_value_none();
                };
                continue;
            }
            // A block is made anew for each visit, so a body repeated by a loop evaluates a new
            // block in each round.
            qv_block* b = lang::make(rt, n.type.c_str(), n.inputs);
            b->dirty = 1;
            qv_block_eval(b, rt);
            // Logs the output after evaluation. What Errors.Caught shows depends on the moment:
            // inside a catch body it is that body's error, and after the try it is the restored
            // earlier text.
            if (n.type == "Errors.Caught") log.push_back("caught:" + lang::text_of(b->outputs[0]));
            if (n.type == "Literal.Text") log.push_back("mark:" + lang::text_of(b->outputs[0]));
        }
        // Frames left over at this point mean that the guard ran out.
        return frames.empty() ? "" : "<guard>";
    }

    static void push_chain(std::deque<frame>& frames, const std::vector<node>* chain) {
        frames.push_back(frame{});
        frames.back().chain = chain;
    }

    // At most `max` bytes, at a UTF-8 character boundary.
    static std::string cut(const char* text, size_t max) {
        size_t n = std::strlen(text);
        // text[n] is the first byte that would be dropped. While it is a continuation byte (binary
        // 10xxxxxx), the cut lies inside a letter and moves back. For a long run of é, two bytes
        // each, a limit of 199 lands on a second byte and gives 198.
        if (n > max) {
            n = max;
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        }
        return std::string(text, n);
    }
};

node raise(const std::string& text) { return {"Errors.Raise", {"t:" + text}, {}}; }
node caught() { return {"Errors.Caught", {}, {}}; }
node mark(const std::string& text) { return {"Literal.Text", {"t:" + text}, {}}; }
// The order of the bodies matters: the protected one must be number 0 and the handler number 1, as
// the flow answers them.
node try_catch(std::vector<node> body, std::vector<node> handler) {
    return {"Errors.TryCatch", {}, {std::move(body), std::move(handler)}};
}
// Same order as try_catch, with the final body as number 2.
node try_finally(std::vector<node> body, std::vector<node> handler, std::vector<node> last) {
    return {"Errors.Try", {}, {std::move(body), std::move(handler), std::move(last)}};
}

// log lists everything the marker blocks should record, in order, so an extra entry fails as well
// as a missing one. uncaught is what run should return, empty when the program ends normally.
struct try_case {
    const char* what;
    std::vector<node> program;
    std::vector<std::string> log;
    std::string uncaught;
};

TEST(ErrorsFlow, TryBlocksCatchRestoreAndRaiseAgainAsTheMachineDrivesThem) {
    // The text "nunca" marks blocks that must not run. As an example, take the try whose catch
    // body fails: x starts body 1, y raised there starts body 2, which logs mark:final, and then
    // the flow raises y again. No frame takes it, so run returns "y" and the mark after the try is
    // not reached.
    const std::vector<try_case> cases = {
        {"the catch body sees the message; the caught text is restored afterwards",
         {try_catch({raise("x"), mark("nunca")}, {caught()}), caught(), mark("depois")},
         {"caught:x", "caught:antes", "mark:depois"},
         ""},
        {"nested catches see their own messages, innermost first",
         {try_catch({raise("externo")}, {try_catch({raise("interno")}, {caught()}), caught()}),
          caught()},
         {"caught:interno", "caught:externo", "caught:antes"},
         ""},
        {"a protected body that succeeds skips the catch body",
         {try_catch({mark("ok")}, {mark("nunca")}), mark("fim")},
         {"mark:ok", "mark:fim"},
         ""},
        {"an error inside the catch body goes outward with the caught text restored",
         {try_catch({try_catch({raise("a")}, {raise("b")})}, {caught()}), caught()},
         {"caught:b", "caught:antes"},
         ""},
        {"an error of the catch body escapes a lone try-catch",
         {try_catch({raise("a")}, {caught(), raise("b")}), mark("nunca")},
         {"caught:a"},
         "b"},
        {"try: the final body runs after a success, the catch body does not",
         {try_finally({mark("corpo")}, {mark("nunca")}, {mark("final")}), mark("fim")},
         {"mark:corpo", "mark:final", "mark:fim"},
         ""},
        {"try: the final body runs after a caught error",
         {try_finally({raise("x")}, {caught()}, {caught(), mark("final")}), mark("fim")},
         {"caught:x", "caught:antes", "mark:final", "mark:fim"},
         ""},
        {"try: an error of the catch body is raised again after the final body",
         {try_finally({raise("x")}, {raise("y")}, {mark("final")}), mark("nunca")},
         {"mark:final"},
         "y"},
        {"try: an error of the catch body reaches an enclosing catch after the final body",
         {try_catch({try_finally({raise("x")}, {raise("y")}, {mark("final")})}, {caught()})},
         {"mark:final", "caught:y"},
         ""},
        {"try: an error in the final body goes outward directly, dropping a pending one",
         {try_catch({try_finally({raise("x")}, {raise("y")}, {raise("z")})}, {caught()})},
         {"caught:z"},
         ""},
        {"an empty raise raises erro", {try_catch({raise("")}, {caught()})}, {"caught:erro"}, ""},
        {"loops inside a try keep running until the error",
         {try_catch({{"Control.Repeat", {"i:3"}, {{mark("volta")}}}, raise("fim")}, {caught()})},
         {"mark:volta", "mark:volta", "mark:volta", "caught:fim"},
         ""},
    };
    for (const try_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new runtime for each case, so no error or caught text carries over from the one
        // before.
        lang::runtime r(
            {qv_errors_get_library(), qv_operators_get_library(), qv_control_get_library()});
        // A known caught text set beforehand. A later "caught:antes" proves that the try block put
        // it back after showing its own message.
        quovix_set_caught_error(r.rt, "antes");
        machine m{r.rt, {}};
        EXPECT_EQ(m.run(c.program), c.uncaught);
        EXPECT_EQ(m.log, c.log);
    }
}

TEST(ErrorsFlow, LongMessagesAreCutAtCharacterBoundaries) {
    lang::runtime r({qv_errors_get_library()});
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "é";
    quovix_set_caught_error(r.rt, accents.c_str());  // saved, then restored intact
    machine m{r.rt, {}};
    EXPECT_EQ(m.run({try_catch({raise(accents)}, {caught()}), caught()}), "");
    // Must stop the test when the count is wrong, because the entries are indexed right below.
    ASSERT_EQ(m.log.size(), 2u);
    // Skips the seven characters of "caught:" and leaves just the message.
    std::string inner = m.log[0].substr(7);
    EXPECT_EQ(inner, accents.substr(0, 198));  // 199 bytes would split a letter
    std::string after = m.log[1].substr(7);
    EXPECT_EQ(after, accents.substr(0, 198));  // the saved text holds 199 bytes at most

    qv_block* raise_block = lang::make(r.rt, "Errors.Raise", {"t:" + accents});
    // The raised error itself may be longer than the 199 bytes that the machine hands to a flow.
    // Here 254 bytes remain, 127 whole letters.
    EXPECT_EQ(lang::eval(r.rt, raise_block), accents.substr(0, 254));
}

// Input 0 starts unset and takes its value from output 0 of the source block; the literals in rest
// fill the inputs from 1 on. The connection is needed for result values, which the tests obtain
// from another block.
qv_block* connected(qv_rt* rt, const char* type, qv_block* source,
                    std::vector<std::string> rest = {}) {
    std::vector<std::string> inputs = {"n"};
    inputs.insert(inputs.end(), rest.begin(), rest.end());
    qv_block* b = lang::make(rt, type, inputs);
    EXPECT_TRUE(qv_block_connect(b, 0, source, 0));
    return b;
}

TEST(ErrorsResults, MakeTestAndOpenResults) {
    lang::runtime r({qv_errors_get_library(), qv_number_get_library()});
    // Besides making results, these rows feed plain values to the blocks that open them. A plain
    // value is neither ok nor an error: IsOk and IsErr both answer 0, even for the text "Ok(5)".
    // Unwrap and UnwrapOr pass it through, and Message gives an empty text.
    lang::check(r.rt, {
                          {"Errors.Ok", {"i:5"}, QV_RESULT, "Ok(5)"},
                          {"Errors.Ok", {"n"}, QV_RESULT, "Ok()"},
                          {"Errors.Err", {"t:falhou"}, QV_RESULT, "Erro(falhou)"},
                          {"Errors.IsOk", {"t:Ok(5)"}, QV_INTEGER, "0"},
                          {"Errors.IsErr", {"i:0"}, QV_INTEGER, "0"},
                          {"Errors.UnwrapOr", {"i:7", "i:9"}, QV_INTEGER, "7"},
                          {"Errors.Unwrap", {"t:x"}, QV_TEXT, "x"},
                          {"Errors.Message", {"t:x"}, QV_TEXT, ""},
                          {"Errors.Raise", {"t:parou"}, QV_NONE, "", "parou"},
                          {"Errors.Raise", {"n"}, QV_NONE, "", "erro"},
                      });
    qv_block* ok = lang::make(r.rt, "Errors.Ok", {"r:2.5"});
    qv_block* err = lang::make(r.rt, "Errors.Err", {"t:ruim"});
    // An error result with an empty message is still an error; opening it with Errors.Unwrap
    // raises "erro", the same text that an empty raise gives.
    qv_block* empty_err = lang::make(r.rt, "Errors.Err", {"t:"});
    // error is what evaluating the block should report, and text is its output afterwards.
    // Unwrapping an error result gives both a message and an empty output.
    struct open_case {
        const char* type;
        qv_block* source;
        std::string text;
        std::string error;
    };
    for (const open_case& c :
         {open_case{"Errors.IsOk", ok, "1", ""}, open_case{"Errors.IsOk", err, "0", ""},
          open_case{"Errors.IsErr", err, "1", ""}, open_case{"Errors.UnwrapOr", ok, "2.5", ""},
          open_case{"Errors.UnwrapOr", err, "padrão", ""},
          open_case{"Errors.Unwrap", ok, "2.5", ""}, open_case{"Errors.Unwrap", err, "", "ruim"},
          open_case{"Errors.Unwrap", empty_err, "", "erro"},
          open_case{"Errors.Message", err, "ruim", ""}, open_case{"Errors.Message", ok, "", ""}}) {
        SCOPED_TRACE(c.type);
        // Only Errors.UnwrapOr takes a second input, the fallback, which is used for an error
        // result and ignored for an ok one.
        bool two_inputs = std::string(c.type) == "Errors.UnwrapOr";
        qv_block* b = connected(
            r.rt, c.type, c.source,
            two_inputs ? std::vector<std::string>{"t:padrão"} : std::vector<std::string>{});
        EXPECT_EQ(lang::eval(r.rt, b), c.error);
        EXPECT_EQ(lang::text_of(b->outputs[0]), c.text);
    }
}

TEST(ErrorsResults, AttemptTurnsAFailureIntoAnErrorResultAndKeepsTheScriptsError) {
    lang::runtime r({qv_errors_get_library(), qv_number_get_library()});
    qv_block* failing = lang::make(r.rt, "Number.FromBase", {"t:12z", "i:10"});
    qv_block* attempt = connected(r.rt, "Errors.Attempt", failing);
    // Stands for an error that the script already had. The source block fails during the
    // evaluation below, and its message must end up in the result while this one stays in place.
    quovix_set_error(r.rt, "anterior");
    // Both blocks are marked, because evaluating the attempt is also what has to run the failing
    // block behind it.
    attempt->dirty = failing->dirty = 1;
    qv_block_eval(attempt, r.rt);
    EXPECT_STREQ(quovix_last_error(r.rt), "anterior");
    EXPECT_EQ(lang::text_of(attempt->outputs[0]), "Erro('12z' não é um número na base 10)");
    EXPECT_TRUE(qv_value_is_err(attempt->outputs[0]));
    // Removes the earlier error so that the evaluations below, which expect none, start without
    // it.
    quovix_clear_error(r.rt);

    // 101 in base 2 is 5, hence the "Ok(5)" below.
    qv_block* fine = lang::make(r.rt, "Number.FromBase", {"t:101", "i:2"});
    qv_block* attempt_ok = connected(r.rt, "Errors.Attempt", fine);
    EXPECT_EQ(lang::eval(r.rt, attempt_ok), "");
    EXPECT_EQ(lang::text_of(attempt_ok->outputs[0]), "Ok(5)");
    EXPECT_TRUE(qv_value_is_ok(attempt_ok->outputs[0]));
    // The wrapped value keeps its own kind: an integer stays an integer and is not turned into the
    // text that the result displays.
    EXPECT_EQ(qv_value_as_result(attempt_ok->outputs[0])->value.kind,
              static_cast<uint32_t>(QV_INTEGER));

    // Nothing plugged in: an ok result holding nothing.
    qv_block* bare = lang::make(r.rt, "Errors.Attempt", {});
    EXPECT_EQ(lang::eval(r.rt, bare), "");
    EXPECT_EQ(lang::text_of(bare->outputs[0]), "Ok()");
}

}  // namespace
