// The TOML reader: values, tables, lookups by dotted path and its error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "reader.h"

using namespace qv_toml_reader;

namespace {

// Parses TOML texts held in memory and checks the tree, the lookups into it and the errors. Each
// test builds a doc, whose constructor parses the text and keeps the root beside the error; a null
// root means the text was refused and the error says why. at() follows a dotted path from the
// root, and text_of() renders a value as text. The doc owns the tree and frees it on leaving
// scope, so pointers taken from at() must not outlive it.
struct doc {
    toml_value* root = nullptr;
    toml_error error{};
    explicit doc(const std::string& text) { root = toml_parse(text.data(), text.size(), &error); }
    ~doc() { toml_free(root); }
    toml_value* at(const char* path) const { return toml_path_get(root, path); }
};

// The 256-byte buffer leaves room for 255 bytes and the NUL; the test of cuts at character
// boundaries counts on that size.
std::string text_of(const toml_value* v) {
    char buffer[256];
    toml_value_text(v, buffer, sizeof buffer);
    return buffer;
}

TEST(TomlReader, ScalarsReadAsTheirKinds) {
    // Integers beyond 64 bits clamp to the nearest limit, and leading zeros are accepted. Extra
    // quotes before a closing triple belong to the text: '''x'''' gives x', and five double quotes
    // after q leave two. A newline right after the opening triple is dropped, a backslash at a
    // line end swallows the break and the indentation, and a byte that is not UTF-8 becomes
    // U+FFFD.
    struct Case {
        const char* text;
        int32_t kind;
        const char* as_text;
    } cases[] = {
        {"v = 0x1F", TOML_INTEGER, "31"},
        {"v = 0o17", TOML_INTEGER, "15"},
        {"v = 0b101", TOML_INTEGER, "5"},
        {"v = 1_000", TOML_INTEGER, "1000"},
        {"v = +5", TOML_INTEGER, "5"},
        {"v = -17", TOML_INTEGER, "-17"},
        {"v = 007", TOML_INTEGER, "7"},
        {"v = 99999999999999999999", TOML_INTEGER, "9223372036854775807"},
        {"v = -99999999999999999999", TOML_INTEGER, "-9223372036854775808"},
        {"v = 1e3", TOML_FLOAT, "1000"},
        {"v = 1.", TOML_FLOAT, "1"},
        {"v = -0.5", TOML_FLOAT, "-0.5"},
        {"v = 6.626e-34", TOML_FLOAT, "6.626e-34"},
        {"v = true", TOML_BOOLEAN, "true"},
        {"v = false", TOML_BOOLEAN, "false"},
        {"v = 1979-05-27T07:32:00Z", TOML_DATETIME, "1979-05-27T07:32:00Z"},
        {"v = 1979-05-27 07:32:00.999-07:00", TOML_DATETIME, "1979-05-27 07:32:00.999-07:00"},
        {"v = 1979-05-27", TOML_DATETIME, "1979-05-27"},
        {"v = 07:32:00", TOML_DATETIME, "07:32:00"},
        {"v = 'C:\\dir'", TOML_STRING, "C:\\dir"},
        {"v = \"a\\u00e9\"", TOML_STRING, "a\xC3\xA9"},
        {"v = \"\\U0001F600\"", TOML_STRING, "\xF0\x9F\x98\x80"},
        {"v = \"tab\\there\"", TOML_STRING, "tab\there"},
        {"v = \"\"\"\nline\"\"\"", TOML_STRING, "line"},
        {"v = \"\"\"a \\\n   b\"\"\"", TOML_STRING, "a b"},
        {"v = '''x''''", TOML_STRING, "x'"},
        {"v = \"\"\"q\"\"\"\"\"", TOML_STRING, "q\"\""},
        {"v = \"bad\xFF\"", TOML_STRING, "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        doc d(c.text);
        ASSERT_NE(d.root, nullptr) << c.text << ": " << d.error.message;
        toml_value* v = d.at("v");
        ASSERT_NE(v, nullptr) << c.text;
        // The text alone cannot tell 1e3 from 1_000, as both read "1000"; the kind does.
        EXPECT_EQ(v->kind, c.kind) << c.text;
        EXPECT_EQ(text_of(v), c.as_text) << c.text;
    }
}

TEST(TomlReader, InfinityAndNotANumber) {
    doc d("a = -inf\nb = nan\nc = +inf\nd = inf");
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(d.at("a")->u.number, -INFINITY);
    // NaN compares unequal even to itself, so equality cannot be used here.
    EXPECT_TRUE(std::isnan(d.at("b")->u.number));
    EXPECT_EQ(d.at("c")->u.number, INFINITY);
    EXPECT_EQ(d.at("d")->u.number, INFINITY);
}

TEST(TomlReader, FloatsConvertOverTheirWholeLength) {
    // Far more than 127 characters: a cut would read 0 instead of the value.
    std::string digits = "0." + std::string(200, '0') + "1";
    doc d("v = " + digits);
    ASSERT_NE(d.root, nullptr);
    // The 1 is the 201st decimal, hence 1e-201.
    EXPECT_DOUBLE_EQ(d.at("v")->u.number, 1e-201);
}

TEST(TomlReader, KeyDefinedAgainKeepsItsPlaceWithTheNewValue) {
    doc d("a = 1\nb = 0\na = 2");
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(toml_table_count(d.root), 2u);
    // Entries are walked in the order their keys first appeared. Setting a again changes its entry
    // in place, so it still comes before b but holds 2.
    const toml_entry* first = toml_table_first(d.root);
    EXPECT_STREQ(first->key, "a");
    EXPECT_EQ(first->value->u.integer, 2);
}

TEST(TomlReader, RepeatedHeaderReturnsToTheSameTable) {
    doc d("[x]\na = 1\n[y]\n[x]\nb = 2");
    ASSERT_NE(d.root, nullptr);
    // The second [x] opens no new table: the root holds x and y, and x gathers both a and b.
    EXPECT_EQ(toml_table_count(d.root), 2u);
    EXPECT_EQ(toml_table_count(d.at("x")), 2u);
    EXPECT_EQ(d.at("x.b")->u.integer, 2);
}

TEST(TomlReader, ArraysOfTablesAndHeadersBelowThem) {
    doc d(
        "[[fruit]]\nname = 'apple'\n[fruit.physical]\ncolor = 'red'\n"
        "[[fruit]]\nname = 'banana'\n[[fruit.variety]]\nname = 'plantain'");
    ASSERT_NE(d.root, nullptr) << d.error.message;
    EXPECT_EQ(toml_array_length(d.at("fruit")), 2u);
    // A header below an array of tables goes into the element opened last. [fruit.physical]
    // follows apple, so it lands in element 0, while the variety comes after banana and lands in
    // element 1.
    EXPECT_EQ(text_of(d.at("fruit.0.physical.color")), "red");
    EXPECT_EQ(text_of(d.at("fruit.1.variety.0.name")), "plantain");
}

TEST(TomlReader, DottedKeysAndInlineTables) {
    // The bare 1.2 on the left of = is a dotted key, table 1 with key 2, and not a float. Trailing
    // commas are accepted in the array and in the inline table.
    doc d("a.b.c = 1\nt = { x.y = 2, z = [1, 2,], }\n1.2 = 'dotted'\n\"q.k\" = 3");
    ASSERT_NE(d.root, nullptr) << d.error.message;
    EXPECT_EQ(d.at("a.b.c")->u.integer, 1);
    EXPECT_EQ(d.at("t.x.y")->u.integer, 2);
    EXPECT_EQ(d.at("t.z.1")->u.integer, 2);
    EXPECT_EQ(text_of(d.at("1.2")), "dotted");
    EXPECT_EQ(d.at("q.k"), nullptr) << "a key holding '.' cannot be reached by path";
    // The direct lookup takes the key whole, where a path would be split at the dot into q and k.
    EXPECT_EQ(toml_table_get(d.root, "q.k")->u.integer, 3);
}

TEST(TomlReader, BareKeysMayStartWithDigitsOrDashes) {
    // As values, true and 2001-01-01 would be a boolean and a date; left of = they must stay plain
    // key text.
    doc d("1234-5678 = 1\n-key = 2\n1abc = 3\ntrue = 4\n2001-01-01 = 5");
    ASSERT_NE(d.root, nullptr) << d.error.message;
    EXPECT_EQ(d.at("1234-5678")->u.integer, 1);
    EXPECT_EQ(d.at("-key")->u.integer, 2);
    EXPECT_EQ(d.at("1abc")->u.integer, 3);
    EXPECT_EQ(d.at("true")->u.integer, 4);
    EXPECT_EQ(d.at("2001-01-01")->u.integer, 5);
}

TEST(TomlReader, LookupByPath) {
    doc d("deps = [10, 20]\n[t]\nk = 'v'");
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(d.at("deps.1")->u.integer, 20);
    // Two elements have indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(d.at("deps.2"), nullptr);
    EXPECT_EQ(d.at("deps.x"), nullptr);
    EXPECT_EQ(d.at("deps.-1"), nullptr);
    // A string has nothing below it, so a path that goes on past one finds nothing.
    EXPECT_EQ(d.at("t.k.more"), nullptr);
    EXPECT_EQ(d.at(""), d.root);
    EXPECT_EQ(d.at("missing"), nullptr);
}

TEST(TomlReader, EmptyTextIsAnEmptyRootTable) {
    for (const char* text : {"", "\n\n", "# only a comment", "\xEF\xBB\xBF"}) {
        doc d(text);
        ASSERT_NE(d.root, nullptr) << text;
        EXPECT_EQ(d.root->kind, TOML_TABLE);
        EXPECT_EQ(toml_table_count(d.root), 0u);
        // The root has a position even when no key was read, also after a lone byte order mark.
        EXPECT_EQ(d.root->line, 1);
        EXPECT_EQ(d.root->column, 1);
    }
}

TEST(TomlReader, TextsEndAtANulByte) {
    // The length is given because a plain literal would end at the NUL: 5 + 1 + 5 = 11 bytes. The
    // parser gets all 11 and must still stop before b.
    std::string text("a = 1\0b = 2", 11);
    doc d(text);
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(toml_table_count(d.root), 1u);
}

TEST(TomlReader, ErrorsNameTheFaultAndItsPlace) {
    // D800 is half of a surrogate pair and 00110000 lies past the last code point, 10FFFF. The key
    // from a to q has 17 parts, one above the limit. A value missing at a line end is reported on
    // that line, not on the next one where the 1 stands.
    struct Case {
        const char* text;
        const char* message;
        int line;
    } cases[] = {
        {"a = @", "caractere inesperado", 1},
        {"a = \"open", "string nao terminada", 1},
        {"a = \"x\ny\"", "quebra de linha em string", 1},
        {"a = \"\\x\"", "escape invalido", 1},
        {"a = \"\\u12G4\"", "escape unicode invalido", 1},
        {"a = \"\\uD800\"", "escape unicode invalido", 1},
        {"a = \"\\U00110000\"", "escape unicode invalido", 1},
        {"= 1", "chave esperada", 1},
        {"a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q = 1", "chaves demais", 1},
        {"a 1", "esperado =", 1},
        {"a =\n1", "valor esperado", 1},
        {"a = [1 2]", "esperado , ou ]", 1},
        {"a = {x = 1 y = 2}", "esperado , ou }", 1},
        {"[a", "esperado ]", 1},
        {"[[a]", "esperado ]]", 1},
        {"x = 1\n[x]", "tabela invalida", 2},
        {"x = 1\n[[x]]", "array de tabelas invalido", 2},
        {"a = 1 b = 2", "esperado quebra de linha", 1},
        {"a = 0xZZ", "numero invalido", 1},
        {"x = 1\nx.y = 2", "tabela invalida", 2},
        {"x = 1\n[x.y]", "tabela invalida", 2},
    };
    for (const auto& c : cases) {
        doc d(c.text);
        EXPECT_EQ(d.root, nullptr) << c.text;
        EXPECT_EQ(d.error.ok, 0) << c.text;
        EXPECT_STREQ(d.error.message, c.message) << c.text;
        EXPECT_EQ(d.error.line, c.line) << c.text;
    }
}

TEST(TomlReader, SixteenKeyPartsAreAccepted) {
    // From a to p is exactly 16 parts, the longest key accepted; one more gives "chaves demais" in
    // the table above.
    doc d("a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p = 1");
    ASSERT_NE(d.root, nullptr) << d.error.message;
    EXPECT_EQ(d.at("a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p")->u.integer, 1);
}

TEST(TomlReader, DeepNestingIsRefusedWithItsErrorText) {
    // Arrays and inline tables are both tried, since each must count towards the nesting limit.
    // Without it, a parser that recurses per level could run out of stack at 100000.
    for (const char* open : {"[", "{a="}) {
        std::string text = "v = ";
        for (int i = 0; i < 100000; ++i) text += open;
        doc d(text);
        EXPECT_EQ(d.root, nullptr);
        EXPECT_STREQ(d.error.message, "aninhamento profundo demais");
    }
    // 200 closed levels must still parse, which keeps the limit from being set too low.
    std::string ok = "v = " + std::string(200, '[') + std::string(200, ']');
    doc d(ok);
    EXPECT_NE(d.root, nullptr) << d.error.message;
}

TEST(TomlReader, LargeTablesStayFast) {
    // A quadratic key lookup would take minutes here.
    std::string text;
    // Each new key has to be checked against those before it; scanning them all would take about
    // 20 billion comparisons for 200000 keys.
    for (int i = 0; i < 200000; ++i)
        text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    doc d(text);
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(toml_table_count(d.root), 200000u);
    EXPECT_EQ(d.at("k199999")->u.integer, 199999);
    EXPECT_EQ(toml_table_first(d.root)->value->u.integer, 0);
}

TEST(TomlReader, AccessorsFallBackForOtherKinds) {
    doc d("i = 3\nf = 2.5\ns = 'x'\nb = true\na = [1]");
    ASSERT_NE(d.root, nullptr);
    // The conversion goes one way: a float asked for as an integer gives the fallback instead of
    // 2, while an integer asked for as a float widens to 3.0.
    EXPECT_EQ(toml_as_integer(d.at("f"), -1), -1);
    EXPECT_EQ(toml_as_float(d.at("i"), 0), 3.0);
    EXPECT_STREQ(toml_as_text(d.at("i"), "fb"), "fb");
    EXPECT_TRUE(toml_as_bool(d.at("b"), false));
    EXPECT_EQ(text_of(d.at("a")), "");
}

TEST(TomlReader, TextFormsAreCutAtCharacterBoundaries) {
    std::string value(300, 'a');
    // The two bytes of the letter sit at 254 and 255. A plain cut at 255 bytes would keep the
    // first and lose the second, so the text must stop at 254.
    value[254] = '\xC3';  // "é" across the 255-byte limit
    value[255] = '\xA9';
    doc d("v = '" + value + "'");
    ASSERT_NE(d.root, nullptr);
    std::string text = text_of(d.at("v"));
    EXPECT_EQ(text.size(), 254u);
}

TEST(TomlReader, DumpWritesTheTreeIndented) {
    doc d("a = 1\n[t]\ns = 'x'\nl = [true, 12345.67, -inf]");
    ASSERT_NE(d.root, nullptr);
    // toml_dump prints to standard output, so the capture has to start before the call.
    testing::internal::CaptureStdout();
    toml_dump(d.root);
    std::string out = testing::internal::GetCapturedStdout();
    // Each table level indents by two spaces. An array puts its brackets on lines of their own,
    // level with its key, and its elements one step deeper.
    EXPECT_EQ(out,
              "a = 1\nt = \n  s = \"x\"\n  l = \n  [\n    true\n    12345.67\n    -inf\n  ]\n");
}

}  // namespace
