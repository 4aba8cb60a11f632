// A definition tab's body written as scratchblocks text and read back through the MCP tools
// alone: its parameters stay the block's inputs, and the block computes what it computed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "edharness.h"
#include "edmcp/edmcp.h"
#include "agent.h"
#include "json_access.h"

namespace {

using edmcp_test::answer;
using edmcp_test::at;
using edmcp_test::get;
using edmcp_test::json_quoted;
using edmcp_test::text_of;

// The calls a definition's journey makes, each through the MCP tools.
struct Agent : edmcp_test::agent {
    // The answer's text; a failing call fails the test.
    std::string tool(const char* name, const std::string& args) {
        answer a;
        call(name, args, &a);
        EXPECT_FALSE(a.is_error) << name << " " << args << ": " << a.text;
        return a.text;
    }
    void press(const char* role, const char* name) {
        tool("ui_action",
             std::string(R"j({"role": ")j") + role + R"j(", "name": ")j" + name + "\"}");
    }
    void type(const char* text) { tool("ui_type", std::string(R"j({"text": ")j") + text + "\"}"); }

    // An editor without its starter program, and "soma (x) (y)" made through "Nova aba" >
    // "Novo bloco": its definition tab is the current one.
    void soma_tab() {
        ASSERT_GE(edh::build(h, R"({"clear": true, "stacks": []})"), 0);
        press("botão", "Nova aba");
        press("item de menu", "Novo bloco");
        type("soma");
        for (const char* input : {"x", "y"}) {
            press("botão", "Adicionar entrada de número ou texto");
            type(input);
        }
        press("botão", "OK");
        ASSERT_EQ(std::string(ed->tabs[ed->current_tab].name), "soma");
    }

    // "Salvar" on the definition tab's panel: the tab's blocks become the block's body.
    void store(const char* tab) {
        tool("select_tab", std::string(R"j({"tab": ")j") + tab + "\"}");
        press("botão", "Salvar");
    }

    // The id of the first block of that type whose label starts with `label`, in a tab.
    int block(const char* tab, const char* type, const std::string& label = "") {
        answer a;
        call("list_stacks", std::string(R"j({"tab": ")j") + tab + "\"}", &a);
        qv_json_node* stacks = get(a.structured, "stacks");
        for (uint32_t s = 0; s < qv_json_array_length(stacks); ++s) {
            qv_json_node* blocks = get(at(stacks, s), "blocks");
            for (uint32_t b = 0; b < qv_json_array_length(blocks); ++b) {
                qv_json_node* n = at(blocks, b);
                if (text_of(get(n, "type")) == type &&
                    text_of(get(n, "label")).rfind(label, 0) == 0)
                    return (int)qv_json_as_number(get(n, "id"), -1);
            }
        }
        ADD_FAILURE() << "no " << type << " \"" << label << "\" in " << tab << ":\n" << a.text;
        return -1;
    }

    // The green flag, the run to its end, and what the console shows.
    std::string run() {
        tool("run", R"j({"tab": "Código"})j");
        edh::run_until_idle(h, 200, 16);
        answer out;
        call("get_output", "{}", &out);
        return text_of(get(out.structured, "console"));
    }
};

}  // namespace

// "soma (x) (y)" prints x + y from its definition tab. Its body, read with get_scratchblocks
// and written back with replace_stack or add_scratchblocks, still reads the block's inputs:
// "soma (100) (20)" prints 120, not the sum of the global variables x and y. A name marked
// as a parameter that is none of the block's inputs is named in the answer; so is a
// definition of the same block brought in elsewhere, with the uses it leaves behind.
TEST(DefinitionTabText, ABodyReadAndWrittenBackKeepsReadingTheInputs) {
    Agent a;
    ASSERT_NE(a.ed, nullptr);
    ASSERT_NO_FATAL_FAILURE(a.soma_tab());

    // The body made block by block: the inputs' parameter blocks plugged into a sum.
    int print = -1;
    {
        answer made;
        a.call("add_block", R"j({"tab": "soma", "type": "IO.Print", "inputs": ["soma"]})j", &made);
        ASSERT_FALSE(made.is_error) << made.text;
        print = (int)qv_json_as_number(get(made.structured, "block"), -1);
    }
    a.tool("add_block", R"j({"tab": "soma", "type": "Math.Add", "into": )j" +
                            std::to_string(print) + R"j(, "input": 1})j");
    int add = a.block("soma", "Math.Add");
    a.tool("move_block", R"j({"tab": "soma", "block": )j" +
                             std::to_string(a.block("soma", "Port.In", "x")) + R"j(, "into": )j" +
                             std::to_string(add) + R"j(, "input": 0})j");
    a.tool("move_block", R"j({"tab": "soma", "block": )j" +
                             std::to_string(a.block("soma", "Port.In", "y")) + R"j(, "into": )j" +
                             std::to_string(add) + R"j(, "input": 1})j");
    a.store("soma");
    a.tool(
        "add_scratchblocks",
        R"j({"tab": "Código", "code": "when flag clicked\nset [x v] to [1]\nset [y v] to [2]\nsoma (100) (20)"})j");
    ASSERT_EQ(a.run(), "soma = 120\n") << a.tool("get_scratchblocks", R"j({"tab": "soma"})j");

    const std::string body =
        a.tool("get_scratchblocks", R"j({"tab": "soma", "stack": )j" + std::to_string(print) + "}");
    ASSERT_NE(body.find(":: custom-arg"), std::string::npos) << body;

    // Each text goes where another body stood, so each "Salvar" shows in what the call prints.
    {
        SCOPED_TRACE("replace_stack");
        a.tool("replace_stack", R"j({"tab": "soma", "stack": )j" + std::to_string(print) +
                                    R"j(, "code": "escreva [outra] (0)"})j");
        a.store("soma");
        ASSERT_EQ(a.run(), "outra = 0\n");
        std::string said = a.tool("replace_stack", R"j({"tab": "soma", "stack": )j" +
                                                       std::to_string(a.block("soma", "IO.Print")) +
                                                       R"j(, "code": )j" + json_quoted(body) + "}");
        EXPECT_EQ(said.find("Aviso"), std::string::npos) << said;
        a.store("soma");
        EXPECT_EQ(a.run(), "soma = 120\n") << body;
        print = a.block("soma", "IO.Print");
        EXPECT_EQ(a.tool("get_scratchblocks",
                         R"j({"tab": "soma", "stack": )j" + std::to_string(print) + "}"),
                  body);
    }
    {
        SCOPED_TRACE("add_scratchblocks");
        a.tool("delete_stack", R"j({"tab": "soma", "stack": )j" + std::to_string(print) + "}");
        a.store("soma");
        ASSERT_EQ(a.run(), "");
        std::string said =
            a.tool("add_scratchblocks", R"j({"tab": "soma", "code": )j" + json_quoted(body) + "}");
        EXPECT_EQ(said.find("Aviso"), std::string::npos) << said;
        a.store("soma");
        EXPECT_EQ(a.run(), "soma = 120\n") << body;
    }
    {
        SCOPED_TRACE("a name that is no input");
        std::string said = a.tool("add_scratchblocks",
                                  R"j({"tab": "soma", "code": "escreva ((z :: custom-arg))"})j");
        EXPECT_NE(said.find("parâmetro \"z\" não é entrada de \"soma\""), std::string::npos)
            << said;
    }
    {
        SCOPED_TRACE("a definition of the same name brought in elsewhere");
        std::string said = a.tool(
            "add_scratchblocks",
            R"j({"tab": "Código", "code": "define soma (p)\nescreva ((p :: custom-arg))"})j");
        EXPECT_NE(said.find("redefinido pela importação: \"soma\""), std::string::npos) << said;
        size_t uses = said.find("parâmetros que não são entradas de \"soma\": ");
        ASSERT_NE(uses, std::string::npos) << said;
        for (const char* name : {"\"x\"", "\"y\""})
            EXPECT_NE(said.find(name, uses), std::string::npos) << said;
    }
}

// The body of "soma (x) (y)" written into its definition tab as text without the parameter
// mark, by add_scratchblocks or replace_stack, reads the block's inputs as the same text
// under a "define soma (x) (y)" line does, though the program has variables x and y: the
// answer names each name that is both. A name that is no input, w, stays the variable.
TEST(DefinitionTabText, ABodyWithoutMarkersReadsTheInputsItNames) {
    const char* unmarked = "escreva [soma] (((x) + (y)) + (w))";
    const char* marked = "escreva [soma] (((x :: custom-arg) + (y :: custom-arg)) + (w))";
    struct Case {
        const char* tool;
        const char* body;
        bool both;  // the answer names x and y as inputs and variables
    } cases[] = {
        {"add_scratchblocks", unmarked, true},
        {"replace_stack", unmarked, true},
        {"add_scratchblocks", marked, false},
        {"replace_stack", marked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + ": " + c.body);
        Agent a;
        ASSERT_NE(a.ed, nullptr);
        ASSERT_NO_FATAL_FAILURE(a.soma_tab());
        a.tool("add_scratchblocks",
               R"j({"tab": "Código", "code": "when flag clicked\nset [x v] to [1]\n)j"
               R"j(set [y v] to [2]\nset [w v] to [1000]\nsoma (100) (20)"})j");

        std::string said;
        if (std::string(c.tool) == "add_scratchblocks") {
            said = a.tool("add_scratchblocks",
                          R"j({"tab": "soma", "code": )j" + json_quoted(c.body) + "}");
        } else {
            a.tool("add_scratchblocks", R"j({"tab": "soma", "code": "escreva [outra] (0)"})j");
            said = a.tool("replace_stack", R"j({"tab": "soma", "stack": )j" +
                                               std::to_string(a.block("soma", "IO.Print")) +
                                               R"j(, "code": )j" + json_quoted(c.body) + "}");
        }
        for (const char* name : {"x", "y"}) {
            const std::string both =
                std::string("\"") + name + "\" é entrada de \"soma\" e também variável";
            EXPECT_EQ(said.find(both) != std::string::npos, c.both) << said;
        }
        EXPECT_EQ(said.find("\"w\" é entrada"), std::string::npos) << said;
        a.store("soma");
        EXPECT_EQ(a.run(), "soma = 1120\n") << a.tool("get_scratchblocks", R"j({"tab": "soma"})j");
    }
}
