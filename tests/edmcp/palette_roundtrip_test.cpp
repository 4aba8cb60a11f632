// Every block the palette shows goes out as scratchblocks text and comes back through the MCP
// tools as the same block: add_block with a distinct value in every input, get_scratchblocks,
// add_scratchblocks into an empty tab, and the trees compared input by input. The runtime holds
// the built-in libraries and the plug-in files the program loads on request.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ed.h"
#include "edharness.h"
#include "edmcp/edmcp.h"
#include "json_access.h"
#include "linked.h"
#include "../mcp/strict_json.h"

namespace {

using edmcp_test::at;
using edmcp_test::get;

// The language core and every other built-in library, and the plug-in files.
struct Palette {
    edh::harness* h = nullptr;
    ed_state* ed = nullptr;

    Palette() {
        std::vector<const char*> names;
        for (const auto& lib : qv::k_builtin_libraries)
            if (lib.get) names.push_back(lib.name);
        std::vector<std::string> files;
        std::stringstream list(QV_PALETTE_PLUGINS);
        for (std::string f; std::getline(list, f, ':');)
            if (!f.empty()) files.push_back(f);
        std::vector<const char*> paths;
        for (const std::string& f : files) paths.push_back(f.c_str());
        edh::options o;
        o.libraries = names.data();
        o.library_count = (int)names.size();
        o.paths = paths.data();
        o.path_count = (int)paths.size();
        std::string why;
        h = edh::open(o, &why);
        EXPECT_NE(h, nullptr) << why;
        ed = h ? edh::editor(h) : nullptr;
    }
    ~Palette() { edh::close(h); }

    ed_pool* pool() { return &ed->tabs[ed->current_tab].pool; }

    // One tool call; the result object (owned by the caller), with its text and error flag.
    qv_json_node* call(const char* tool, const std::string& args, std::string* text,
                       bool* is_error) {
        std::string message = edmcp_test::tool_call(tool, args);
        int status = 0;
        char* reply = ed_mcp_handle(ed, message.c_str(), &status);
        qv_json_node* parsed = reply ? qv_json_parse(reply, nullptr, 0) : nullptr;
        std::free(reply);
        qv_json_node* result = get(parsed, "result");
        if (result) qv_json_retain(result);
        qv_json_release(parsed);
        const char* t = qv_json_as_string(get(at(get(result, "content"), 0), "text"));
        *text = t ? t : "";
        *is_error = !result || qv_json_as_bool(get(result, "isError"), false);
        return result;
    }

    // The pool index add_block answers, or -1 with the reason in *why.
    int32_t add(const std::string& args, std::string* why) {
        bool error = false;
        qv_json_node* r = call("add_block", args, why, &error);
        double block =
            error ? -1 : qv_json_as_number(get(get(r, "structuredContent"), "block"), -1);
        qv_json_release(r);
        return (int32_t)block;
    }

    void clear() { ASSERT_GE(edh::build(h, R"({"clear": true, "stacks": []})"), 0); }
};

std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A tree as text: type, each input (its text or the block plugged in), each mouth, what follows.
std::string tree(const ed_pool* pool, int32_t b, int depth = 0) {
    if (b < 0 || b >= pool->count || !pool->blocks[b].used || depth > 64) return "-";
    const ed_block& k = pool->blocks[b];
    std::string s = k.type_name;
    if (std::strcmp(k.type_name, "Literal.Text") == 0) s += "{" + std::string(k.literal) + "}";
    s += "(";
    for (int i = 0; i < ED_MAX_INPUTS; ++i) {
        if (k.input[i] >= 0)
            s += std::to_string(i) + "=" + tree(pool, k.input[i], depth + 1) + " ";
        else if (k.input_text[i][0])
            s += std::to_string(i) + "=" + json_text(k.input_text[i]) + " ";
    }
    s += ")";
    for (int m = 0; m < 3; ++m)
        if (k.mouth[m] >= 0) s += "[" + tree(pool, k.mouth[m], depth + 1) + "]";
    if (k.next >= 0) s += " ; " + tree(pool, k.next, depth + 1);
    return s;
}

// The palette's block types, in palette order, each once.
std::vector<std::string> palette_types(const ed_state* ed) {
    std::vector<std::string> types;
    std::set<std::string> seen;
    for (int32_t i = 0; i < ed->fly_count; ++i) {
        const ed_fly_entry& e = ed->fly_entries[i];
        if (e.kind != 2) continue;
        std::string name = ed->flyout.pool.blocks[e.block].type_name;
        if (seen.insert(name).second) types.push_back(name);
    }
    return types;
}


}  // namespace

// Text inputs take a distinct text, number inputs a distinct number, boolean inputs a
// boolean block, stack inputs a command; the block must come back with all of them.
TEST(PaletteRoundTrip, EveryPaletteBlockComesBackWithEveryInput) {
    Palette p;
    ASSERT_NE(p.ed, nullptr);
    std::vector<std::string> types = palette_types(p.ed);
    ASSERT_GT(types.size(), 300u) << "the whole palette, plug-ins included";
    std::vector<std::string> lost;
    for (const std::string& name : types) {
        SCOPED_TRACE(name);
        p.clear();
        const qv_type_block* type = qv_type_block_find(p.ed->runtime, name.c_str());
        ASSERT_NE(type, nullptr);
        std::string inputs;
        std::vector<int32_t> plugged;
        for (int32_t k = 0; k < input_count(type); ++k) {
            if (slot_is_stack(type, k) || slot_is_bool(type, k)) {
                plugged.push_back(k);
                continue;
            }
            uint32_t kind = input_kind(type, k);
            std::string value = kind == QV_INTEGER || kind == QV_REAL
                                    ? std::to_string(11 + k)
                                    : "v" + std::to_string(11 + k);
            inputs +=
                (inputs.empty() ? "" : ",") + json_text(std::to_string(k)) + ":" + json_text(value);
        }
        std::string why;
        int32_t block =
            p.add(R"({"type":)" + json_text(name) + R"(,"inputs":{)" + inputs + "}}", &why);
        ASSERT_GE(block, 0) << why;
        for (int32_t k : plugged) {
            const char* inner = slot_is_stack(type, k) ? "IO.Print" : "Input.MouseDown";
            std::string args = R"({"type":")" + std::string(inner) + R"(","into":)" +
                               std::to_string(block) + R"(,"input":)" + std::to_string(k) + "}";
            ASSERT_GE(p.add(args, &why), 0) << why;
        }
        std::string before = tree(p.pool(), block);

        std::string code;
        bool error = false;
        qv_json_release(p.call("get_scratchblocks", "{}", &code, &error));
        ASSERT_FALSE(error) << code;
        p.clear();
        std::string answer;
        qv_json_node* r =
            p.call("add_scratchblocks", R"({"code":)" + json_text(code) + "}", &answer, &error);
        const char* warning = qv_json_as_string(get(get(r, "structuredContent"), "warning"));
        std::string after = p.pool()->tops_count == 1 ? tree(p.pool(), p.pool()->tops[0]) : "";
        bool intact = !error && !warning && after == before;
        if (!intact) {
            lost.push_back(name + "\n  text:  " + code + "  before: " + before +
                           "\n  after: " + after + (warning ? "\n  aviso: " : "") +
                           (warning ? warning : "") + (error ? "\n  " + answer : ""));
        }
        qv_json_release(r);
    }
    std::string report;
    for (const std::string& l : lost) report += l + "\n";
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << types.size() << " lost:\n" << report;
}

// What get_scratchblocks writes for blocks whose values the notation once lost, and that the
// text reads back through add_scratchblocks as the same block.
TEST(PaletteRoundTrip, MarksBesidePunctuationUnmarkedInputsAndLineBreaksAreWritten) {
    Palette p;
    ASSERT_NE(p.ed, nullptr);
    struct Case {
        const char* type;
        const char* inputs;  // JSON, as add_block takes them
        const char* text;    // what get_scratchblocks answers
    } cases[] = {
        {"String.StartsWith", R"(["Quovix", "Quo"])",
         "<[Quovix] começa com [Quo]? :: operators>\n"},
        {"String.EndsWith", R"(["Quovix", "vix"])", "<[Quovix] termina com [vix]? :: operators>\n"},
        {"List.Contains", R"(["lista", "item"])", "<[lista] contém o item [item]? :: list>\n"},
        {"OS.Is", R"(["linux"])", "<o sistema é [linux]? :: extension>\n"},
        {"3D.Exists", R"(["jogador"])", "<existe o objeto [jogador]? :: extension>\n"},
        {"Image.New", R"(["11", "12", "13", "14", "15"])",
         "(nova imagem de (11) por (12) r (13) g (14) b (15) :: extension)\n"},
        {"PPM.New", R"(["11", "12", "13", "14", "15"])",
         "(nova imagem PPM de (11) por (12) r (13) g (14) b (15) :: extension)\n"},
        {"Image.ToText", R"(["img", "40"])", "(texto da imagem [img] colunas (40) :: extension)\n"},
        {"FS.Read", R"(["", "12"])", "(FS.Read [] [12] :: extension)\n"},
        {"FS.Open", "[]", "(FS.Open :: extension)\n"},
        {"FS.Close", R"(["3"])", "FS.Close [3] :: extension\n"},
        {"Literal.Text", R"(["olá"])", "(texto [olá] :: operators)\n"},
        {"Literal.Text", "[]", "(texto [] :: operators)\n"},
        {"IO.Print", R"(["multi", "linha1\nlinha2"])",
         "escreva [multi] [linha1\\nlinha2] :: looks\n"},
        {"IO.Print", R"(["tab\tcr\r\u0001", ""])", "say [tab\\tcr\\r\\x01]\n"},
        {"List.From", R"(["a\n, b"])", "(lista de [a\\n, b] :: list)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.inputs);
        p.clear();
        std::string why;
        int32_t block =
            p.add(std::string(R"({"type":")") + c.type + R"(","inputs":)" + c.inputs + "}", &why);
        ASSERT_GE(block, 0) << why;
        std::string before = tree(p.pool(), block);
        std::string code;
        bool error = false;
        qv_json_release(p.call("get_scratchblocks", "{}", &code, &error));
        EXPECT_EQ(code, c.text);
        p.clear();
        std::string answer;
        qv_json_node* r =
            p.call("add_scratchblocks", R"({"code":)" + json_text(code) + "}", &answer, &error);
        EXPECT_FALSE(error) << answer;
        EXPECT_EQ(get(get(r, "structuredContent"), "warning"), nullptr) << answer;
        qv_json_release(r);
        ASSERT_EQ(p.pool()->tops_count, 1);
        EXPECT_EQ(tree(p.pool(), p.pool()->tops[0]), before);
    }
}

// Texts written by hand with the labels list_block_types gives: a mark's punctuation right
// after its slot, and a label without the inputs it does not mark (those stay empty).
TEST(PaletteRoundTrip, HandWrittenLabelsAreRead) {
    Palette p;
    ASSERT_NE(p.ed, nullptr);
    struct Case {
        const char* code;
        const char* tree;
    } cases[] = {
        {"<[Quovix] começa com [Quo]?>", R"(String.StartsWith(0="Quovix" 1="Quo" ))"},
        {"(nova imagem de (11) por (12))", R"(Image.New(0="11" 1="12" ))"},
        {"(nova imagem de (11) por (12) r (13) g (14) b (15))",
         R"(Image.New(0="11" 1="12" 2="13" 3="14" 4="15" ))"},
        {"(FS.Open [a.txt])", R"(FS.Open(0="a.txt" ))"},
        {"FS.Write [3] [linha\\nnova]", R"(FS.Write(0="3" 1="linha\u000anova" ))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        p.clear();
        std::string answer;
        bool error = false;
        qv_json_node* r =
            p.call("add_scratchblocks", R"({"code":)" + json_text(c.code) + "}", &answer, &error);
        EXPECT_FALSE(error) << answer;
        EXPECT_EQ(get(get(r, "structuredContent"), "warning"), nullptr) << answer;
        qv_json_release(r);
        ASSERT_EQ(p.pool()->tops_count, 1);
        EXPECT_EQ(tree(p.pool(), p.pool()->tops[0]), c.tree);
    }
}

namespace {

// Variable names a program may well use: every label of a reporter without inputs (in a
// Portuguese program they are everyday words: "tempo", "pi", "usuário"), numbers, blanks
// around, and the notation's own "::" and "//".
std::vector<std::string> awkward_names(const ed_state* ed, const std::vector<std::string>& types) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& name : types) {
        const qv_type_block* type = qv_type_block_find(ed->runtime, name.c_str());
        int32_t shape = shape_of(type);
        const ed_spec_row* spec = spec_of_type(type);
        if ((shape != ED_SHAPE_REPORTER && shape != ED_SHAPE_BOOLEAN) || input_count(type) > 0 ||
            !spec || !spec->label || !spec->label[0] || std::strlen(spec->label) > 63)
            continue;
        if (seen.insert(spec->label).second) names.push_back(spec->label);
    }
    for (const char* n : {"2,5", "12", " x ", "a :: b", "c // d", "e::f//g"}) names.push_back(n);
    return names;
}

std::string literal_block(const char* text) {
    return std::string(R"({"type":"Literal.Text","literal":)") + json_text(text) + "}";
}

std::string variable_block(const std::string& name) {
    return R"({"type":"Variables.Get","inputs":[)" + json_text(name) + "]}";
}

// The trees of the current tab's stacks, in the order of their tops' heights.
std::vector<std::string> trees_by_y(const ed_pool* pool) {
    std::vector<int32_t> tops(pool->tops, pool->tops + pool->tops_count);
    std::stable_sort(tops.begin(), tops.end(), [pool](int32_t a, int32_t b) {
        return pool->blocks[a].y < pool->blocks[b].y;
    });
    std::vector<std::string> out;
    for (int32_t t : tops) out.push_back(tree(pool, t));
    return out;
}

}  // namespace

// Every palette block with a text block ("007", "01310") or a variable reporter (names from
// the table) plugged into each input that takes a value, all in one tab: one text for the
// whole palette, read back into an empty tab, every stack compared.
TEST(PaletteRoundTrip, TextBlocksAndVariablesInEveryInputComeBack) {
    Palette p;
    ASSERT_NE(p.ed, nullptr);
    std::vector<std::string> types = palette_types(p.ed);
    std::vector<std::string> names = awkward_names(p.ed, types);
    ASSERT_GT(names.size(), 20u);
    std::string stacks;
    size_t plugged = 0, next_name = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        const qv_type_block* type = qv_type_block_find(p.ed->runtime, types[i].c_str());
        std::string inputs;
        for (int32_t k = 0; k < input_count(type) && types[i] != "Literal.Text"; ++k) {
            std::string in;
            if (slot_is_stack(type, k)) {
                in = R"([{"type":"IO.Print"}])";
            } else if (slot_is_bool(type, k)) {
                in = R"({"type":"Input.MouseDown"})";
            } else if (plugged++ % 3 == 0) {
                in = literal_block(plugged % 2 ? "007" : "01310");
            } else {
                in = variable_block(names[next_name++ % names.size()]);
            }
            inputs += (k ? "," : "") + in;
        }
        stacks += std::string(i ? "," : "") + R"({"x":40,"y":)" + std::to_string(40 + 100 * i) +
                  R"(,"blocks":[{"type":)" + json_text(types[i]) + R"(,"inputs":[)" + inputs +
                  "]}]}";
    }
    ASSERT_GE(next_name, names.size()) << "every name is used at least once";
    std::string why;
    ASSERT_EQ(edh::build(p.h, (R"({"clear": true, "stacks": [)" + stacks + "]}").c_str(), &why),
              (int)types.size())
        << why;
    std::vector<std::string> before = trees_by_y(p.pool());

    std::string code, answer;
    bool error = false;
    qv_json_release(p.call("get_scratchblocks", "{}", &code, &error));
    ASSERT_FALSE(error) << code;
    p.clear();
    qv_json_node* r =
        p.call("add_scratchblocks", R"({"code":)" + json_text(code) + "}", &answer, &error);
    const char* warning = qv_json_as_string(get(get(r, "structuredContent"), "warning"));
    EXPECT_FALSE(error) << answer;
    EXPECT_EQ(warning, nullptr) << warning;
    qv_json_release(r);
    std::vector<std::string> after = trees_by_y(p.pool());
    ASSERT_EQ(after.size(), before.size());
    std::string lost;
    for (size_t i = 0; i < before.size(); ++i)
        if (after[i] != before[i])
            lost += "  before: " + before[i] + "\n  after:  " + after[i] + "\n";
    EXPECT_TRUE(lost.empty()) << lost;
}

// A program that keeps texts and uses variables with those names prints the same after a
// round trip through the notation.
TEST(PaletteRoundTrip, ProgramsPrintTheSameAfterARoundTrip) {
    Palette p;
    ASSERT_NE(p.ed, nullptr);
    std::vector<std::string> names = awkward_names(p.ed, palette_types(p.ed));
    std::string blocks = R"({"type":"Events.WhenRun"})";
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = json_text(names[i]);
        blocks += R"(,{"type":"Variables.Set","inputs":[)" + name + "," +
                  literal_block(i % 2 ? "007" : "01310") + "]}";
        blocks +=
            R"(,{"type":"IO.Print","inputs":[)" + name + "," + variable_block(names[i]) + "]}";
    }
    std::string program = R"({"clear": true, "stacks": [{"blocks": [)" + blocks + "]}]}";
    auto run = [&] {
        qv_vars_clear();
        edh::flag(p.h);
        edh::run_until_idle(p.h, 1000, 16);
        return edh::console(p.h);
    };
    std::string why;
    ASSERT_EQ(edh::build(p.h, program.c_str(), &why), 1) << why;
    std::string printed = run();
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_NE(printed.find(names[i] + " = " + (i % 2 ? "007\n" : "01310\n")), std::string::npos)
            << printed;
    EXPECT_EQ(printed.find("[ERRO]"), std::string::npos) << printed;

    std::string code, answer;
    bool error = false;
    qv_json_release(p.call("get_scratchblocks", "{}", &code, &error));
    ASSERT_FALSE(error) << code;
    p.clear();
    qv_json_release(
        p.call("add_scratchblocks", R"({"code":)" + json_text(code) + "}", &answer, &error));
    ASSERT_FALSE(error) << answer;
    EXPECT_EQ(run(), printed) << code;
    qv_vars_clear();
}
