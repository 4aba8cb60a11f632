// The editor's label table against the blocks it names, with every library the table
// speaks of registered: marks and defaults only where the type declares inputs, each
// default readable by its input's kind, one label per block, and blocks taken from the
// palette with their defaults doing what their labels say, also after a trip through
// scratchblocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ed.h"
#include "edharness.h"
#include "sbed/sbed.h"

namespace {

// The language core and the linked libraries whose blocks have rows in the table; the
// rest of them are plug-ins only (QV_LABEL_PLUGINS).
const char* const k_libraries[] = {
    "quovix-events", "quovix-control", "quovix-errors",    "quovix-input",  "quovix-operators",
    "quovix-number", "quovix-string",  "quovix-variables", "quovix-vector", "quovix-appearance",
    "quovix-pen",    "quovix-fs",      "quovix-os",        "quovix-ppm",    "quovix-bmp",
    "quovix-png",    "quovix-image",
};

// Every test gets its own harness, opened in SetUp and closed in TearDown, so blocks, lists and
// console text of one test do not reach the next. The helpers work on the tab that is current in
// `ed`: import and run replace its blocks, while blocks and export_tab read them back.
class LabelTable : public ::testing::Test {
  protected:
    edh::harness* h = nullptr;
    ed_state* ed = nullptr;

    // The editor opens with the linked libraries first, and the plug-ins are then loaded into its
    // runtime. Both must be done before a test looks up a type, because an unregistered type has
    // no inputs to check. A failed assertion here keeps the test body from running.
    void SetUp() override {
        edh::options opts;
        opts.libraries = k_libraries;
        opts.library_count = (int)(sizeof k_libraries / sizeof *k_libraries);
        std::string why;
        h = edh::open(opts, &why);
        ASSERT_NE(h, nullptr) << why;
        ed = edh::editor(h);
        std::string paths = QV_LABEL_PLUGINS;
        // The plug-in paths are joined with colons. For "a:b" the first round takes "a" and moves
        // `at` to 2, the second finds no colon, takes "b" up to the end and moves `at` past it,
        // which ends the loop. A colon at the very end adds no empty path.
        for (size_t at = 0; at < paths.size();) {
            size_t end = paths.find(':', at);
            if (end == std::string::npos) end = paths.size();
            std::string path = paths.substr(at, end - at);
            ASSERT_NE(qv_library_load(edh::runtime(h), path.c_str()), nullptr)
                << path << ": " << quovix_last_error(edh::runtime(h));
            at = end + 1;
        }
    }
    void TearDown() override { edh::close(h); }

    // Gives null for a name no loaded library registered, which the tests use to tell such rows
    // apart.
    qv_type_block* type(const char* name) { return qv_type_block_find(ed->runtime, name); }
    // Looked up anew at each call, so it follows the current tab.
    ed_pool* pool() { return &ed->tabs[ed->current_tab].pool; }

    // Takes the stacks as JSON objects without the enclosing list. A build failure comes back as
    // text in place of the console, so the caller's comparison fails and shows the reason.
    std::string run(const std::string& stacks) {
        std::string why;
        if (edh::build(h, ("{\"clear\": true, \"stacks\": [" + stacks + "]}").c_str(), &why) < 0)
            return "build failed: " + why;
        edh::flag(h);
        edh::run_until_idle(h, 400, 16);
        return edh::console(h);
    }

    // Text into the current tab, replacing what it held; the reason when nothing came in.
    std::string import(const std::string& text) {
        // The tab is emptied by a build without stacks first. Without that step blocks() would
        // also list what an earlier case left behind. An empty result means success.
        std::string why;
        if (edh::build(h, R"({"clear": true, "stacks": []})", &why) < 0) return why;
        char error[200] = "";
        int32_t n = ed_scratchblocks_import(ed, pool(), text.c_str(), nullptr, 0, error, 40, 40,
                                            sizeof error);
        // Zero imported blocks count as a failure too, even when the importer wrote no reason, so
        // that a text read as nothing cannot pass.
        return n > 0 ? "" : error[0] ? error : "nothing imported";
    }

    std::string export_tab() {
        // The exported text belongs to the caller and is freed here after it has been copied. A
        // null result becomes a visible word, since a std::string cannot be built from a null
        // pointer.
        char* text = ed_scratchblocks_export(ed, pool(), -1);
        std::string s = text ? text : "<null>";
        std::free(text);
        return s;
    }

    // A block with its typed texts and, in parentheses, the blocks plugged into it.
    std::string block_text(int32_t i) {
        // Calls itself for each plugged block, so nesting shows as nested parentheses. A print
        // with "i" typed and a list item plugged in becomes "IO.Print [i] (List.Item ...)".
        const ed_block& b = pool()->blocks[i];
        std::string s = b.type_name;
        for (int k = 0; k < ED_MAX_INPUTS; ++k) {
            // Zero is a valid block index, so an empty input is a negative one. A plugged block
            // hides the text typed beneath it, and an input with neither leaves no trace in the
            // result.
            if (b.input[k] >= 0)
                s += " (" + block_text(b.input[k]) + ")";
            else if (b.input_text[k][0])
                s += std::string(" [") + b.input_text[k] + "]";
        }
        return s;
    }

    // The tab's stacks, a block a line.
    std::string blocks() {
        // Follows the top list and then each `next` link. Mouths are not entered, so a case
        // compared through this text should use blocks whose content is all in chains and inputs.
        std::string s;
        for (int32_t t = 0; t < pool()->tops_count; ++t)
            for (int32_t i = pool()->tops[t]; i >= 0; i = pool()->blocks[i].next)
                s += block_text(i) + "\n";
        return s;
    }
};

// A row's label with each mark written as its input's declared name in brackets, and the
// inputs no mark names after it, as the block shows them.
std::string named_label(const ed_spec_row& row, const qv_type_block* t) {
    std::string out;
    // Remembers which inputs a mark has named, so that the second loop adds just the others.
    bool placed[ED_MAX_INPUTS] = {};
    for (const char* p = row.label; *p; ++p) {
        // "%1" gives 0, the index of the first input. A percent sign at the end of the label reads
        // the closing zero byte, which gives a negative number, so the sign is copied as plain
        // text.
        int k = p[1] - '1';
        if (*p == '%' && k >= 0 && k < input_count(t)) {
            out += std::string("[") + t->in_ports[k].name + "]";
            placed[k] = true;
            ++p;
        } else {
            out += *p;
        }
    }
    // Inputs that hold a stack are left out, since they are not shown as a field in the label.
    // That is why Errors.TryCatch reads as "tente" alone.
    for (int k = 0; k < input_count(t); ++k)
        if (!placed[k] && !slot_is_stack(t, k))
            out += std::string(" [") + t->in_ports[k].name + "]";
    return out;
}

// A label as the notation reads it: marks stand for any input, brackets and spaces only
// separate words, commas are words of their own, letters compare without case.
std::string reading_of(const char* label) {
    // Two passes: the first puts spaces around marks and commas and turns parentheses into spaces,
    // the second squeezes each run of spaces into one. "Item (%1) de %2" ends as "item % de %".
    std::string spaced;
    for (const char* p = label; *p; ++p) {
        // The digit is dropped, so two labels with the same words and their marks in another order
        // read the same and count as a clash.
        if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
            spaced += " % ";
            ++p;
        } else if (*p == '(' || *p == ')') {
            spaced += ' ';
        } else if (*p == ',') {
            spaced += " , ";
        } else {
            // Only the ASCII letters are lowered. The bytes of accented letters pass unchanged, so
            // labels that differ in the case of an accented letter stay different.
            spaced += (char)(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
        }
    }
    std::string out;
    for (size_t i = 0; i < spaced.size(); ++i) {
        // Drops leading spaces and every space after another one; a last single space is removed
        // after the loop.
        if (spaced[i] == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += spaced[i];
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Splits a row's defaults at the bars, one piece per input in input order. "|50" gives an empty
// piece and "50", a null pointer gives no pieces, and an empty string gives one empty piece.
std::vector<std::string> pieces_of(const char* defaults) {
    std::vector<std::string> out;
    if (!defaults) return out;
    for (const char* p = defaults;; ++p) {
        const char* bar = std::strchr(p, '|');
        out.emplace_back(p, bar ? (size_t)(bar - p) : std::strlen(p));
        if (!bar) break;
        // The loop's own step then moves past the bar to the start of the next piece.
        p = bar;
    }
    return out;
}

TEST_F(LabelTable, EveryRowFollowsItsTypesDeclaredInputs) {
    std::string unregistered;
    for (int32_t i = 0; i < s_spec_count; ++i) {
        const ed_spec_row& row = s_specs[i];
        const qv_type_block* t = type(row.type);
        if (!t) {
            // Names are gathered rather than failed one by one. The comparison at the end then
            // fails both when another row loses its type and when the expected one becomes
            // registered.
            unregistered += std::string(unregistered.empty() ? "" : " ") + row.type;
            continue;
        }
        const int n = input_count(t);
        // Each percent sign in a label has to be a mark. On a block with two inputs "%2" passes,
        // while "%3", "%0" or a percent sign used as text fails.
        for (const char* p = row.label; (p = std::strchr(p, '%')) != nullptr; ++p)
            EXPECT_TRUE(p[1] >= '1' && p[1] - '0' <= n)
                << row.type << ": mark %" << p[1] << " past its " << n << " inputs";
        std::vector<std::string> pieces = pieces_of(row.defaults);
        EXPECT_LE((int)pieces.size(), n) << row.type << ": defaults past its inputs";
        // The second condition keeps the index inside the declared inputs, because the expectation
        // above reports surplus pieces without ending the test.
        for (int k = 0; k < (int)pieces.size() && k < n; ++k) {
            const std::string& text = pieces[k];
            // An empty piece means the input starts without a default, so there is nothing to
            // read.
            if (text.empty()) continue;
            const uint32_t kind = input_kind(t, k);
            const std::string where = std::string(row.type) + " input " + std::to_string(k + 1) +
                                      " (" + t->in_ports[k].name + ") \"" + text + "\"";
            qv_value v = value_from_text(text.c_str(), kind);
            // The text is read twice, once as the input's kind and once as a plain number, and
            // both must agree. For an integer input the plain number is rounded first: a default
            // of 2.5 would have to arrive as 3.
            if (kind == QV_INTEGER || kind == QV_REAL) {
                double want = 0, got = 0;
                EXPECT_TRUE(qv_text_to_number(text.c_str(), &want)) << where << ": no number";
                EXPECT_TRUE(qv_value_to_number(v, &got)) << where;
                EXPECT_DOUBLE_EQ(got, kind == QV_INTEGER ? std::round(want) : want) << where;
            } else if (kind == QV_JSON) {
                // Text that is no valid JSON shows by its value having another kind.
                EXPECT_EQ(v.kind, (uint32_t)QV_JSON) << where << ": not read as JSON";
            } else if (kind != QV_NONE && kind != QV_TEXT) {
                // Untyped and text inputs take any text. For the remaining kinds a typed default
                // could not become a value, so having one at all is the error.
                ADD_FAILURE() << where << ": no typed text is a value of kind " << kind;
            }
            qv_value_free(&v);
        }
    }
    EXPECT_EQ(unregistered, "Stage.ImageByNumber") << "rows this test cannot check";
}

TEST_F(LabelTable, RowsShowEachInputUnderItsOwnNameWithItsOwnDefault) {
    struct Case {
        const char* type;
        const char* label;
        const char* defaults;  // name=text of every input a new block fills
    } cases[] = {
        {"List.Push", "adicione [item] à lista [nome]", "item=item nome=L"},
        {"List.DeleteAt", "apague o item [n] da lista [nome]", "n=1 nome=L"},
        {"List.Insert", "[lista] com [item] na posição [n]", "item=item n=1"},
        {"List.InsertAt", "insira [item] na posição [n] da lista [nome]", "item=item n=1 nome=L"},
        {"List.SetAt", "troque o item [n] da lista [nome] por [item]", "n=1 nome=L item=item"},
        {"Image.Scale", "[imagem] redimensionada para largura [largura] altura [altura]",
         "largura=128 altura=128"},
        {"VG.New", "novo vetor", ""},
        {"VG.Render", "imagem do vetor [vetor] largura [largura] altura [altura] escala [escala]",
         "largura=200 altura=200 escala=1"},
        {"FS.ListItem", "item [numero] da pasta [pasta]", "numero=1"},
        {"List.Item", "item [n] de [lista]", "n=1"},
        {"String.Find", "posição de [trecho] no texto [texto]", "texto=Quovix trecho=vix"},
        {"List.IndexOf", "posição de [item] em [lista]", "item=item"},
        {"Image.SetPixel", "pinte o pixel x [x] y [y] da imagem [imagem] com r [r] g [g] b [b]",
         "x=0 y=0 r=255 g=0 b=0"},
        {"PPM.SetPixel", "pinte o pixel x [x] y [y] de [imagem] com r [r] g [g] b [b]",
         "x=0 y=0 r=255 g=0 b=0"},
        {"Errors.TryCatch", "tente", ""},
        {"Errors.Try", "tente e finalize", ""},
    };
    // The label is checked against the table row, the defaults against a block really made from
    // the type, so this also covers the way from the row into the block.
    for (const auto& c : cases) {
        qv_type_block* t = type(c.type);
        ASSERT_NE(t, nullptr) << c.type;
        const ed_spec_row* row = spec_of_type(t);
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_EQ(named_label(*row, t), c.label) << c.type;
        int32_t b = blk_new(pool(), t);
        ASSERT_GE(b, 0);
        std::string defaults;
        // The defaults are listed in input order, not in the order of the label. String.Find shows
        // [trecho] first, yet its text is "texto=Quovix trecho=vix".
        for (int k = 0; k < input_count(t); ++k) {
            const char* text = pool()->blocks[b].input_text[k];
            // Inputs without a default are skipped, so FS.ListItem lists just "numero=1" although
            // its label also shows [pasta].
            if (!text[0]) continue;
            defaults += std::string(defaults.empty() ? "" : " ") + t->in_ports[k].name + "=" + text;
        }
        EXPECT_EQ(defaults, c.defaults) << c.type;
    }
}

TEST_F(LabelTable, EveryVisibleBlockHasALabelOfItsOwn) {
    // The labels the notation reads (the table's rows, then the labels of registered types
    // the table has no row for), by how it reads them.
    std::map<std::string, std::string> seen;
    // Unregistered types, hidden types and types without a label are passed over, as they cannot
    // clash in what a user writes.
    auto add = [&](const char* type_name, const char* label) {
        const qv_type_block* t = type(type_name);
        if (!t || (t->flags & QV_TYPE_HIDDEN) || !label) return;
        // An else line turns an if into an if-else on the way in, so these two share words.
        if (std::strcmp(type_name, "Control.IfElse") == 0) return;
        // An insert under a taken key leaves the earlier entry in place, so `at` still names the
        // type that came first and the message can show both.
        auto [at, fresh] = seen.emplace(reading_of(label), type_name);
        EXPECT_TRUE(fresh) << type_name << " reads as " << at->second << ": \"" << label << "\"";
    };
    for (int32_t i = 0; i < s_spec_count; ++i) add(s_specs[i].type, s_specs[i].label);
    for (uint32_t i = 0; i < qv_rt_type_count(ed->runtime); ++i) {
        // The label pointers are compared, not the characters. They are the same when the row
        // found for the type carries the type's own label, which marks the types the table has no
        // row for. The others were added by the first loop.
        const qv_type_block* t = qv_rt_type_at(ed->runtime, i);
        if (t && t->type_name && t->label && spec_of_type(t)->label == t->label)
            add(t->type_name, t->label);
    }
    // Guards against passing with little to compare, which would happen if libraries failed to
    // register their types.
    EXPECT_GT(seen.size(), 200u);
}

// From the palette as it stands: every input holds its default and nothing else.
TEST_F(LabelTable, PaletteDefaultsDoWhatTheLabelsSay) {
// Joins string literals at compile time into the JSON of one print block, with the label as its
// first input and the given block as its second. Both arguments must therefore be literals.
#define PRINT(label, block) R"({"type": "IO.Print", "inputs": [")" label R"(", )" block "]}"
    // The list blocks name no inputs, so their defaults drive them. Clear, push and insert at 1
    // give two items, setting item 1 to "item" changes nothing visible, and deleting item 1 leaves
    // one. List.Insert then yields a list of two again.
    std::string console = run(R"({"blocks": [{"type": "Events.WhenRun"},
        {"type": "List.Clear"}, {"type": "List.Push"}, {"type": "List.InsertAt"},
        {"type": "List.SetAt"}, )" PRINT("L", R"({"type": "List.Var"})") R"(,
        {"type": "List.DeleteAt"}, )" PRINT("L", R"({"type": "List.Var"})") R"(,
        )" PRINT("lista", R"({"type": "List.Insert", "inputs": [{"type": "List.Var"}]})") R"(,
        )" PRINT("escala", R"({"type": "Image.Width", "inputs": [
            {"type": "Image.Scale", "inputs": [{"type": "Image.New"}]}]})") R"(,
        )" PRINT("altura", R"({"type": "Image.Height", "inputs": [
            {"type": "Image.Scale", "inputs": [{"type": "Image.New"}]}]})") R"(,
        )" PRINT("pixels",
                 R"({"type": "Image.Width", "inputs": [{"type": "Image.FromList"}]})") R"(,
        )" PRINT("código",
                 R"({"type": "Control.Code", "inputs": [{"type": "Image.FromList"}]})") R"(,
        )" PRINT("vetor", R"({"type": "Image.Width", "inputs": [
            {"type": "VG.Render", "inputs": [{"type": "VG.New"}]}]})") R"(,
        )" PRINT("arredonde", R"({"type": "Number.Round"})") R"(,
        )" PRINT("piso", R"({"type": "Number.Floor"})") R"(,
        )" PRINT("teto", R"({"type": "Number.Ceil"})") R"(,
        )" PRINT("casas", R"({"type": "Number.RoundTo"})") R"(,
        )" PRINT("seno", R"({"type": "Number.Asin"})") R"(,
        )" PRINT("cosseno", R"({"type": "Number.Acos"})") R"(,
        )" PRINT("formate", R"({"type": "Number.Format"})") R"(,
        )" PRINT("número", R"({"type": "Number.From"})") R"(]})");
#undef PRINT
    // The lines follow the order of the prints above. The "código" line shows the defaults
    // Image.FromList was given, a 2 and two colours, which explains the width of 2 in the "pixels"
    // line.
    EXPECT_EQ(console,
              "L = [\"item\",\"item\"]\n"
              "L = [\"item\"]\n"
              "lista = [\"item\",\"item\"]\n"
              "escala = 128\n"
              "altura = 128\n"
              "pixels = 2\n"
              "código = {\"type\":\"Image.FromList\",\"inputs\":[2,[[255,0,0],[0,0,255]]]}\n"
              "vetor = 200\n"
              "arredonde = 3\n"
              "piso = 2\n"
              "teto = 3\n"
              "casas = 3.14\n"
              "seno = 30\n"
              "cosseno = 60\n"
              "formate = 3.14\n"
              "número = 3.5\n");
}

// Text an automation client or a user writes with the labels, read into blocks, run, and
// written out and read again to the same blocks.
TEST_F(LabelTable, LabelsReadBackAsTheBlocksTheyName) {
    // The blocks are listed by input order while the text follows the label, so "posição de [b] no
    // texto [abc]" becomes String.Find [abc] [b]. A null console means the case is read and
    // written but not run.
    struct Case {
        const char* text;
        const char* blocks;   // what the text becomes, a block a line
        const char* console;  // what it prints, when it is run
        const char* written;  // part of the text it is written as
    } cases[] = {
        {"when flag clicked\nescreva [i] (item (1) de (lista de [a, b]))\n",
         "Events.WhenRun\nIO.Print [i] (List.Item (List.From [a, b]) [1])\n", "i = a\n",
         "item (1) de (lista de [a, b]"},
        {"when flag clicked\nescreva [p] (posição de [b] em (lista de [a, b]))\n",
         "Events.WhenRun\nIO.Print [p] (List.IndexOf (List.From [a, b]) [b])\n", "p = 2\n",
         "posição de [b] em (lista de [a, b]"},
        {"when flag clicked\nescreva [t] (posição de [b] no texto [abc])\n",
         "Events.WhenRun\nIO.Print [t] (String.Find [abc] [b])\n", "t = 2\n",
         "posição de [b] no texto [abc]"},
        {"when flag clicked\nadicione (dobro) à lista [coisas]\nescreva [c] (lista [coisas])\n",
         "Events.WhenRun\nList.Push (Variables.Get [dobro]) [coisas]\n"
         "IO.Print [c] (List.Var [coisas])\n",
         nullptr, "[coisas"},
        {"when flag clicked\nescreva [r] (arredonde (2,5))\nescreva [s] (arco seno de (0,5))\n",
         "Events.WhenRun\nIO.Print [r] (Number.Round [2,5])\n"
         "IO.Print [s] (Number.Asin [0,5])\n",
         "r = 3\ns = 30\n", "(2,5)"},
        {"when flag clicked\nescreva [f] (formate (3,14159) com (2) casas)\n",
         "Events.WhenRun\nIO.Print [f] (Number.Format [3,14159] [2])\n", "f = 3.14\n",
         "formate (3,14159) com (2) casas"},
    };
    // Each case goes from text to blocks, optionally through a run, back to text and to blocks
    // again. Decimal commas stay as typed in the blocks, "2,5", and are read as numbers when the
    // script runs.
    for (const auto& c : cases) {
        ASSERT_EQ(import(c.text), "") << c.text;
        EXPECT_EQ(blocks(), c.blocks) << c.text;
        if (c.console) {
            edh::flag(h);
            edh::run_until_idle(h, 400, 16);
            EXPECT_EQ(edh::console(h), c.console) << c.text;
        }
        std::string written = export_tab();
        EXPECT_NE(written.find(c.written), std::string::npos) << written;
        ASSERT_EQ(import(written), "") << written;
        EXPECT_EQ(blocks(), c.blocks) << written;
        // Writing the blocks that were read back must give the same text, so a second trip changes
        // nothing more.
        EXPECT_EQ(export_tab(), written);
    }
}

}  // namespace
