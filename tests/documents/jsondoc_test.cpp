// The JSON document library: its tokenizer, parser, tree, writer, files and path lookup,
// the blocks of the plug-in file, JSONTestSuite and agreement with jq.
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cstring>
#include <set>

#include "doc_test_util.h"
#include "json_doc.h"
#include "qv_json.h"
#include "../fixtures/shell.h"

namespace {

using namespace doctest;
using namespace qv_json_doc;

// "message line:column" of a failed parse, or "ok".
std::string parse_error(const std::string& text) {
    json_error e;
    json_value* v = parse(text.c_str(), &e);
    // Every text passed through here also checks that validate and parse give the same verdict.
    EXPECT_EQ(v == nullptr, validate(text.c_str()) == false)
        << "validate agrees with parse: " << text;
    // Freed before the test for failure, since value_free takes a null pointer too.
    value_free(v);
    if (v) return "ok";
    return std::string(e.message) + " " + std::to_string(e.line) + ":" + std::to_string(e.column);
}

// Parses and writes a text once, freeing both tree and buffer. A text that does not parse gives a
// marker that no JSON writer would produce, so it stands out in a failed comparison.
std::string written(const std::string& text, bool pretty = false) {
    json_value* v = parse(text.c_str(), nullptr);
    if (!v) return "<no parse>";
    char* s = write(v, pretty);
    std::string out = s;
    std::free(s);
    value_free(v);
    return out;
}

// The default is a visible marker, so a path that finds nothing can be told from one that finds an
// empty string or a container, which both give "".
std::string get(const std::string& text, const std::string& path) {
    return qv_json_get_path(text.c_str(), path.c_str(), "<default>");
}

TEST(JsonDoc, TokensCarryKindsPositionsAndValues) {
    json_error e;
    json_lexemes* t = tokenize("{\"a\": [1, -2.5e1, true,\n  null, \"x\\ty\"]}", &e);
    ASSERT_NE(t, nullptr) << e.message;
    // Fifteen tokens come from the text, and the sixteenth is the closing "fim" token that marks
    // its end.
    ASSERT_EQ(t->count, 16u);
    std::string kinds;
    for (uint64_t i = 0; i < t->count; ++i)
        kinds += std::string(lexeme_kind_name(t->items[i].kind)) + " ";
    EXPECT_EQ(kinds, "{ string : [ numero , numero , true , null , string ] } fim ");
    EXPECT_STREQ(t->items[1].text, "a");
    EXPECT_EQ(t->items[4].is_integer, 1);
    EXPECT_EQ(t->items[4].integer, 1);
    // A fraction or an exponent makes a number real even when its value is whole: -2.5e1 is -25
    // and still not marked as an integer. Both value fields are filled all the same.
    EXPECT_EQ(t->items[6].is_integer, 0);
    EXPECT_EQ(t->items[6].real, -25.0);
    EXPECT_EQ(t->items[6].integer, -25);
    // The length counts the bytes of the source, "-2.5e1", not those of the value.
    EXPECT_EQ(t->items[6].length, 6u);
    // Lines and columns count from 1: null follows a line end and two spaces, hence 2:3.
    EXPECT_EQ(t->items[10].line, 2);
    EXPECT_EQ(t->items[10].column, 3);
    // The C++ literal passes a backslash and a t, so the tab here comes from decoding the JSON
    // escape.
    EXPECT_STREQ(t->items[12].text, "x\ty");
    EXPECT_STREQ(lexeme_kind_name(99), "?");
    lexemes_free(t);
}

TEST(JsonDoc, ReportsTheFirstErrorWithItsPosition) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The position is that of the offending token or, when the text stops early, one past its last
    // byte: "{\"a\":1," has 7 bytes and fails at column 8. A bad escape is reported at its
    // backslash, and a misspelt word at its first letter. A raw line end inside a string counts as
    // a line too, which puts the @ after "a\nb" at 2:5.
    const Case cases[] = {
        {"", "valor esperado 1:1"},
        {" 1 ", "ok"},
        {"[1,]", "valor esperado 1:4"},
        {"{\"a\":1,}", "chave (string) esperada 1:8"},
        {"{\"a\":1,", "chave (string) esperada 1:8"},
        {"{\"a\" 1}", "esperado : 1:6"},
        {"{\"a\":1 \"b\":2}", "esperado , ou } 1:8"},
        {"[1 2]", "esperado , ou ] 1:4"},
        {"[] 3", "conteudo extra apos o valor 1:4"},
        {"\n@", "caractere inesperado 2:1"},
        {"[\x01]", "caractere inesperado 1:2"},
        {"True", "caractere inesperado 1:1"},
        {"tru", "literal invalido 1:1"},
        {"nulls", "literal invalido 1:1"},
        {"+1", "caractere inesperado 1:1"},
        {".5", "caractere inesperado 1:1"},
        {"\"abc", "string nao terminada 1:5"},
        {"\"a\\", "escape incompleto 1:3"},
        {"\"a\\x\"", "escape invalido 1:3"},
        {"\"a\\\n\"", "escape invalido 1:3"},
        {"\"\\u12G4\"", "\\u invalido 1:2"},
        {"\"\\u12", "\\u invalido 1:2"},
        {"[\"a\nb\", @]", "caractere inesperado 2:5"},
        {"[1, 2, -0.5e-1234567890123456789012345678901234567890123456789012345678901234]", "ok"},
        // Lenient by design: raw control bytes in strings and numbers with empty parts.
        {"\"tab\there\nline\"", "ok"},
        {"-", "ok"},
        {"1.", "ok"},
        {"007", "ok"},
        {"1e", "ok"},
        {"-e+", "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
    // Number texts are read up to 1024 bytes.
    EXPECT_EQ(parse_error("[" + std::string(1024, '7') + "]"), "ok");
    // The sign counts towards the limit, so a minus and 1024 digits make 1025 bytes. The error
    // points at the start of the number, column 5.
    EXPECT_EQ(parse_error("[1, -" + std::string(1024, '7') + "]"), "numero longo demais 1:5");
}

TEST(JsonDoc, NestingIsLimited) {
    // Builds n arrays one inside the other, with an optional value in the innermost.
    auto nested = [](int n, const char* inner = "") {
        return std::string(n, '[') + inner + std::string(n, ']');
    };
    EXPECT_EQ(parse_error(nested(256)), "ok");
    // The 257th bracket is the one refused, so the column equals the depth.
    EXPECT_EQ(parse_error(nested(257)), "aninhamento profundo demais 1:257");
    EXPECT_EQ(parse_error(nested(255, "1")), "ok");
    // A plain value takes up a level as well: 255 arrays around a 1 reach the limit of 256, and
    // 256 arrays around it pass it.
    EXPECT_EQ(parse_error(nested(256, "1")), "aninhamento profundo demais 1:257");
    std::string objects;
    for (int i = 0; i < 300; ++i) objects += "{\"k\":";
    // Only the 27 letters of the message are compared, because each object level takes five
    // columns and the position is not the depth here.
    EXPECT_EQ(parse_error(objects + "1" + std::string(300, '}')).substr(0, 27),
              "aninhamento profundo demais");
    // A document far deeper than the stack could hold is refused, not a crash.
    std::string deep(1 << 20, '[');
    EXPECT_FALSE(validate(deep.c_str()));
    EXPECT_EQ(parse(deep.c_str(), nullptr), nullptr);
}

TEST(JsonDoc, NumbersKeepTheirKindAndValue) {
    struct Case {
        const char* text;
        uint32_t type;
        int64_t integer;
        double real;
    };
    // Each number fills both fields, and type says which one is exact. A real's integer field is
    // cut towards zero, so -2.75 gives -2, and it stops at the 64-bit limits: 9223372036854775808
    // is a real whose integer field is INT64_MAX. A real too large for a double becomes DBL_MAX,
    // not infinity, and one too small becomes 0.
    const Case cases[] = {
        {"9223372036854775807", JV_INTEGER, INT64_MAX, 9223372036854775807.0},
        {"-9223372036854775808", JV_INTEGER, INT64_MIN, -9223372036854775808.0},
        // Past 64 bits a number is a real, never a saturated integer.
        {"9223372036854775808", JV_REAL, INT64_MAX, 9223372036854775808.0},
        {"-9223372036854775809", JV_REAL, INT64_MIN, -9223372036854775809.0},
        {"123456789012345678901234567890", JV_REAL, INT64_MAX, 1.2345678901234568e29},
        {"-", JV_INTEGER, 0, 0.0},
        {"007", JV_INTEGER, 7, 7.0},
        {"1.", JV_REAL, 1, 1.0},
        {"1e", JV_REAL, 1, 1.0},
        {"-2.75", JV_REAL, -2, -2.75},
        {"1E+2", JV_REAL, 100, 100.0},
        {"0.1", JV_REAL, 0, 0.1},
        {"1e400", JV_REAL, INT64_MAX, DBL_MAX},
        {"-1e400", JV_REAL, INT64_MIN, -DBL_MAX},
        {"1e-400", JV_REAL, 0, 0.0},
    };
    for (const Case& c : cases) {
        json_value* v = parse(c.text, nullptr);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(v->type, c.type) << c.text;
        EXPECT_EQ(v->integer, c.integer) << c.text;
        // The comparison is exact, so the reader must round 0.1 to the same double as the C++
        // compiler does.
        EXPECT_EQ(v->real, c.real) << c.text;
        value_free(v);
    }
}

// A surrogate pair is combined only when its two halves stand together; a lone half is
// U+FFFD, so two unrelated escapes never merge into one code point.
TEST(JsonDoc, StringEscapesDecodeToUtf8) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    const Case cases[] = {
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
        {R"("\ud800\u0041")",
         "\xEF\xBF\xBD"
         "A"},
        {R"("\ud800\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"("\ude00x")",
         "\xEF\xBF\xBD"
         "x"},
        {R"("\ud800")", "\xEF\xBF\xBD"},
        {R"("\ud800\n")", "\xEF\xBF\xBD\n"},
        {R"("\ud83d\ude00\ude00")", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("\"\/\\\b\f\n\r\t")", "\"/\\\b\f\n\r\t"},
        {R"("a\u0000b")", "a"},  // a zero byte ends the decoded text
        {"\"raw \xC3\xA9\x01\"", "raw \xC3\xA9\x01"},
    };
    for (const Case& c : cases) {
        json_value* v = parse(c.text, nullptr);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_STREQ(v->text, c.decoded) << c.text;
        value_free(v);
    }
}

TEST(JsonDoc, TreeKeepsMemberOrderAndRepeatedKeysInPlace) {
    json_value* v = parse(R"({"k":1,"z":true,"k":2})", nullptr);
    ASSERT_NE(v, nullptr);
    // The repeated k adds no member: it keeps its first place and takes the last value.
    ASSERT_EQ(size_of(v), 2u);
    EXPECT_STREQ(v->keys[0], "k");
    EXPECT_EQ(as_integer(object_get(v, "k"), -1), 2);
    EXPECT_TRUE(as_bool(object_get(v, "z"), false));
    EXPECT_EQ(object_get(v, "none"), nullptr);
    EXPECT_EQ(array_get(v, 0), nullptr) << "an object is not an array";
    value_free(v);
    // Large objects: lookups and repeated keys stay right once the keys are hashed.
    std::string big = "{";
    // One thousand different keys, then k500 a second time with a string in place of its number.
    // The count must stay 1000, the key must stay at index 500, and lookup must find the new
    // value.
    for (int i = 0; i < 1000; ++i)
        big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k500\":\"again\"}";
    v = parse(big.c_str(), nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(size_of(v), 1000u);
    EXPECT_STREQ(v->keys[500], "k500");
    EXPECT_STREQ(as_text(object_get(v, "k500"), "?"), "again");
    EXPECT_EQ(as_integer(object_get(v, "k999"), -1), 999);
    value_free(v);

    // Built by hand: the constructors, readers and ownership rules.
    json_value* o = new_object();
    // The array is handed to o further down, and so are the items to the array. Whatever was taken
    // over is freed with its owner, so only o is freed at the end.
    json_value* a = new_array();
    EXPECT_TRUE(array_append(a, new_integer(3)));
    EXPECT_TRUE(array_append(a, new_real(2.5)));
    // A null text makes an empty string value, not a JSON null, as the written "" below shows.
    EXPECT_TRUE(array_append(a, new_string(nullptr)));
    EXPECT_TRUE(array_append(a, new_bool(true)));
    EXPECT_TRUE(array_append(a, new_null()));
    // o takes over the array itself, so a still points to a live value and can be read until o is
    // freed.
    EXPECT_TRUE(object_put(o, "a", a));
    EXPECT_FALSE(array_append(o, new_integer(1)))
        << "an object takes no elements (the item is freed)";
    // A null key is refused and leaves the object unchanged.
    EXPECT_FALSE(object_put(o, nullptr, new_integer(1)));
    // The readers convert between kinds: 3 reads as 3.0, 2.5 as 2 and true as 1. A null converts
    // to nothing, so the caller's fallback comes back.
    EXPECT_EQ(as_real(array_get(a, 0), 0), 3.0);
    EXPECT_EQ(as_integer(array_get(a, 1), 0), 2);
    EXPECT_STREQ(as_text(array_get(a, 2), "?"), "");
    EXPECT_EQ(as_integer(array_get(a, 3), 0), 1);
    EXPECT_EQ(as_real(array_get(a, 4), -1), -1);
    EXPECT_EQ(array_get(a, 5), nullptr);
    // A plain value has no members or elements, so its size is 0.
    EXPECT_EQ(size_of(array_get(a, 0)), 0u);
    char* s = write(o, false);
    EXPECT_STREQ(s, R"({"a":[3,2.5,"",true,null]})");
    std::free(s);
    value_free(o);
}

TEST(JsonDoc, WritesCompactAndIndentedForms) {
    const std::string doc =
        R"({"a":[1,{"b":null,"c":[]}],"d":{},"e":"q\"\\/\u0001\u00e9\b\f\n\r\t"})";
    EXPECT_EQ(written(doc), R"({"a":[1,{"b":null,"c":[]}],"d":{},"e":"q\"\\/\u0001)"
                            "\xC3\xA9"
                            R"(\b\f\n\r\t"})");
    // Each level adds two spaces and each colon is followed by one. Empty arrays and objects stay
    // on their line, and no line end closes the text.
    EXPECT_EQ(written(doc, true),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": null,\n"
              "      \"c\": []\n"
              "    }\n"
              "  ],\n"
              "  \"d\": {},\n"
              "  \"e\": \"q\\\"\\\\/\\u0001\xC3\xA9\\b\\f\\n\\r\\t\"\n"
              "}");
    // Numbers: integers as they are, reals in the shortest form that reads back the same.
    struct Case {
        const char* in;
        const char* out;
    };
    // The real 2.0 is written as 2, so its kind is not kept when read again, only its value. 1e400
    // was already lowered to DBL_MAX by the parser, and that is the number written.
    const Case cases[] = {
        {"[0.1, 1.5e300, 2.0, -0.0, 1e-7, 123456789.125]",
         "[0.1,1.5e+300,2,-0,1e-07,123456789.125]"},
        {"[9223372036854775808, -12, 1e400]", "[9223372036854775808,-12,1.7976931348623157e+308]"},
        {"[0.30000000000000004, 5e-324]", "[0.30000000000000004,5e-324]"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.in), c.out) << c.in;
    // An infinity has to be built by hand, because the parser turns an overflowing number into
    // DBL_MAX.
    json_value* inf = new_real(1.0 / 0.0);
    char* s = write(inf, false);
    EXPECT_STREQ(s, "null") << "a non-finite number is written as null";
    std::free(s);
    value_free(inf);
    // A null tree is written as the JSON null, in a buffer the caller frees as usual.
    s = write(nullptr, true);
    EXPECT_STREQ(s, "null");
    std::free(s);
    // Whatever parses reads back to the same text once written.
    for (const char* text : {"[1,\"a\\u0000b\",{\"x\":[[]]}]", "{\"\":-0.5e-3}", "\"\\ud800\""}) {
        std::string once = written(text), twice = written(once);
        EXPECT_EQ(once, twice) << text;
    }
}

TEST(JsonDoc, FilesAreReadAndWrittenWhole) {
    std::string dir_name = qvtest::temp_root() + "/qv-json-XXXXXX";
    // mkdtemp puts the real name into dir_name itself, so the paths below can only be built after
    // this call.
    ASSERT_NE(mkdtemp(dir_name.data()), nullptr);
    std::string dir = dir_name, path = dir + "/dados.json";
    json_value* v = parse(R"({"a":[1,2.5]})", nullptr);
    ASSERT_TRUE(write_file(v, path.c_str(), true));
    EXPECT_EQ(read_file(path), "{\n  \"a\": [\n    1,\n    2.5\n  ]\n}");
    json_error e;
    json_value* back = parse_file(path.c_str(), &e);
    ASSERT_NE(back, nullptr) << e.message;
    char* s = write(back, false);
    EXPECT_STREQ(s, R"({"a":[1,2.5]})");
    std::free(s);
    value_free(back);
    // A mode narrower than the usual default shows whether the rewrite carries it over or creates
    // the file afresh.
    chmod(path.c_str(), 0600);
    ASSERT_TRUE(write_file(v, path.c_str(), false));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "rewriting keeps the file's mode";
    EXPECT_FALSE(write_file(v, dir.c_str(), false)) << "a directory cannot be replaced";
    // The compact form from the second write must still be there after the failed one.
    EXPECT_EQ(read_file(path), R"({"a":[1,2.5]})");
    value_free(v);
    std::string missing = dir + "/nada.json";
    EXPECT_EQ(parse_file(missing.c_str(), &e), nullptr);
    EXPECT_EQ(std::string(e.message), "nao abriu " + missing + ": No such file or directory");
    // No text was read, so there is no position and the line is 0. A syntax error in a file that
    // was read gives a real line, as below.
    EXPECT_EQ(e.line, 0);
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before parse_file opens it.
    std::ofstream(dir + "/bad.json") << "[1,\n}";
    EXPECT_EQ(parse_file((dir + "/bad.json").c_str(), &e), nullptr);
    EXPECT_STREQ(e.message, "valor esperado");
    EXPECT_EQ(e.line, 2);
    run_command("rm -rf " + shell_quote(dir));
}

TEST(JsonDoc, PathsWalkObjectsAndArrays) {
    const std::string doc =
        R"({"a":{"b":[10,20,{"c":"x"}]},"n":null,"t":true,"r":0.1,"big":1234567.5,
                                "e":"","arr":[[1,2],[3,[4,5]]],"k.dot":1,"0":"zero"})";
    struct Case {
        const char* path;
        const char* value;
    };
    // On an array a name that is not a number counts as index 0, so "a.b.x" gives 10. Empty parts
    // between dots are skipped, so ".a..b.[0]." finds the same 10. A bracket only indexes arrays,
    // so "a[0]" fails on the object a, while the plain part "0" finds the member named "0". A dot
    // always separates, which puts the key "k.dot" out of reach. A container gives an empty text,
    // and an index too large for any integer type gives the default instead of wrapping.
    const Case cases[] = {
        {"a.b[2].c", "x"},
        {"a.b.1", "20"},
        {"a.b", ""},
        {"", ""},
        {"n", "null"},
        {"t", "true"},
        {"r", "0.1"},
        {"big", "1234567.5"},
        {"e", ""},
        {"arr[1][1][0]", "4"},
        {"arr.1.1.1", "5"},
        {"a.b.x", "10"},
        {".a..b.[0].", "10"},
        {"a.b[3]", "<default>"},
        {"missing", "<default>"},
        {"t.x", "<default>"},
        {"a[0]", "<default>"},
        {"k.dot", "<default>"},
        {"0", "zero"},
        {"a.b[99999999999999999999999]", "<default>"},
    };
    for (const Case& c : cases) EXPECT_EQ(get(doc, c.path), c.value) << c.path;
    EXPECT_EQ(get("[1,", "0"), "<default>") << "a text that does not parse";
    // The right side is a std::string so that the contents are compared and not two pointers.
    EXPECT_EQ(qv_json_get_path(nullptr, nullptr, "d"), std::string("d"));
    // A name longer than 127 bytes is read as two names.
    std::string key(130, 'k');
    // The path of 130 letters splits into 127 and 3, so the document nests a "kkk" under a key of
    // 127 letters to be found by it.
    std::string nested = "{\"" + key.substr(0, 127) + "\":{\"kkk\":7}}";
    EXPECT_EQ(get(nested, key), "7");
    // Long texts are cut at a character boundary: 255 bytes for the function, 511 for the block.
    std::string accents;
    for (int i = 0; i < 400; ++i) accents += "\xC3\xA9";
    std::string r = get("[\"" + accents + "\"]", "0");
    // Each letter takes two bytes, so 255 bytes would end in half a letter. The cut falls back to
    // 127 whole letters, 254 bytes.
    EXPECT_EQ(r.size(), 254u);
    EXPECT_EQ(r, accents.substr(0, 254));
}

TEST(JsonDoc, PluginBlocksReadPathsAndCheckText) {
    plugin_runtime p("json");
    ASSERT_NE(p.lib, nullptr) << quovix_last_error(p.rt);
    EXPECT_STREQ(qv_library_name(p.lib), "quovix-json");
    EXPECT_STREQ(qv_library_category(p.lib)->name, "JSON");
    EXPECT_FLOAT_EQ(qv_library_category(p.lib)->color[1], 173 / 255.0f);
    block_runner get_block(p, "Json.Get"), valid(p, "Json.Valid");
    ASSERT_TRUE(get_block.block && valid.block);
    EXPECT_EQ(get_block.text({text(R"({"a":{"b":[10,20,{"c":"x"}]}})"), text("a.b[2].c")}), "x");
    EXPECT_EQ(get_block.text({text("[0.1]"), text("0")}), "0.1");
    EXPECT_EQ(get_block.text({text("[1,"), text("0")}), "");
    EXPECT_EQ(get_block.text({text("[5]"), qv_value_integer(0)}), "") << "a path must be text";
    EXPECT_EQ(get_block.text({text("{\"k\":1,\"k\":2}"), text("k")}), "2");
    std::string accents;
    for (int i = 0; i < 400; ++i) accents += "\xC3\xA9";
    // The same cut with the block's limit: 511 bytes hold 255 whole letters, which is 510 bytes.
    EXPECT_EQ(get_block.text({text("[\"" + accents + "\"]"), text("0")}), accents.substr(0, 510));
    EXPECT_EQ(valid.integer({text(" 1 ")}), 1);
    EXPECT_EQ(valid.integer({text("")}), 0);
    EXPECT_EQ(valid.integer({text("[1,]")}), 0);
    EXPECT_EQ(valid.integer({qv_value_integer(1)}), 0) << "only a text value is read";
    // The block keeps the parser's limit: 256 nested arrays are valid and 257 are not.
    EXPECT_EQ(valid.integer({text(std::string(256, '[') + std::string(256, ']'))}), 1);
    EXPECT_EQ(valid.integer({text(std::string(257, '[') + std::string(257, ']'))}), 0);
    // Bad text and values of the wrong kind give 0 or an empty text as their answer and leave no
    // error in the runtime.
    EXPECT_STREQ(quovix_last_error(p.rt), "");
    EXPECT_EQ(get_block.block->dirty, 0);
    EXPECT_EQ(valid.block->dirty, 0);
}

TEST(JsonDoc, QvrunRunsTheBlocksFromTheFile) {
    // The raw literal keeps the backslashes, so qvrun reads them as JSON escapes and each block
    // receives a JSON text of its own. The trailing comma in the second one makes it invalid.
    command_result r = qvrun("json", R"({"blocks": {
        "g": {"type": "Json.Get", "inputs": ["{\"a\":[1,{\"b\":\"ok\"}]}", "a[1].b"]},
        "v": {"type": "Json.Valid", "inputs": ["{\"a\":1,}"]}},
      "eval": ["g", "v"]})");
    // An invalid document is an answer of Json.Valid, not a failure of the run, so the status is
    // still 0.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "g.0 texto: ok\nv.0 número inteiro: 0\n");
}

// Json.Get against jq -r on the same document and path (jq reads a.b[2] as .["a"]["b"][2]).
TEST(JsonDoc, PathsAgreeWithJq) {
    ASSERT_TRUE(file_exists(QV_JQ)) << "jq is needed";
    const std::string doc = R"({
      "store": {"book": [
        {"title": "Dom Casmurro", "price": 8.95, "year": 1899, "tags": ["romance", "clássico"]},
        {"title": "Iracema \u2014 \"lenda\"", "price": 12.5, "year": 1865, "isbn": null},
        {"title": "S\u00e3o Bernardo", "price": 1e2, "year": -3, "ok": false}],
        "open": true, "rate": 0.1, "ratio": 3.3333333333333335, "tiny": 1.5e-7, "huge": 1e300,
        "neg": -0.5, "zero": 0, "big": 9007199254740991, "exp": 2.5E+3, "esc": "a\tb\u00e9\ud83d\ude00"},
      "matrix": [[1, 2, 3], [4, 5, [6, 7]]], "": "empty key", "x y": "space"})";
    // Every path ends at a plain value. For an array or object jq would print its JSON, while
    // Json.Get gives an empty text, so the two could not be compared there.
    const char* paths[] = {
        "store.book[0].title", "store.book[0].price", "store.book[0].year", "store.book[0].tags[1]",
        "store.book[1].title", "store.book[1].price", "store.book[1].isbn", "store.book[2].title",
        "store.book[2].price", "store.book[2].year",  "store.book[2].ok",   "store.open",
        "store.rate",          "store.ratio",         "store.tiny",         "store.huge",
        "store.neg",           "store.zero",          "store.big",          "store.exp",
        "store.esc",           "matrix[1][2][0]",     "matrix[0][2]",       "x y"};
    plugin_runtime p("json");
    ASSERT_NE(p.lib, nullptr);
    block_runner get_block(p, "Json.Get");
    for (const char* path : paths) {
        std::string jq_path;  // a.b[2] becomes .["a"]["b"][2]
        // Turns one path into jq's form piece by piece: "store.book[0].title" becomes
        // ["store"]["book"][0]["title"], and the leading dot is added when the command is built.
        for (const char* s = path; *s;) {
            if (*s == '.') {
                ++s;
            } else if (*s == '[') {
                const char* e = std::strchr(s, ']');
                // An index is copied with both its brackets, which every path in the list closes.
                jq_path += std::string(s, static_cast<size_t>(e - s) + 1);
                s = e + 1;
            } else {
                // A name runs to the next dot or bracket. Putting it in quotes lets jq take names
                // such as "x y".
                size_t n = std::strcspn(s, ".[");
                jq_path += "[\"" + std::string(s, n) + "\"]";
                s += n;
            }
        }
        // With -j jq prints strings without quotes and adds no line end, so its output can be
        // compared byte for byte. The document goes in through standard input.
        command_result ref =
            run_command(std::string(QV_JQ) + " -j " + shell_quote("." + jq_path), &doc);
        ASSERT_EQ(ref.status, 0) << path;
        EXPECT_EQ(get_block.text({text(doc), text(path)}), ref.out) << path;
    }
}

// Collects six bits per character and puts out a byte whenever eight are ready. bits starts at -8
// and reaches 0 or more when a byte is complete: for "TWE=" it goes -2, then 4, which gives 'M'
// and leaves -4, then 2, which gives 'a'.
std::string decode_base64(const std::string& in) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -8;
    for (char c : in) {
        size_t d = chars.find(c);
        // The first character outside the alphabet ends the decoding, which covers the "="
        // padding.
        if (d == std::string::npos) break;
        val = (val << 6) + static_cast<int>(d);
        bits += 6;
        if (bits >= 0) {
            // The shift drops the bits that belong to the next byte, and the mask drops those
            // already written.
            out += static_cast<char>((val >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// n_ cases that the library's grammar accepts on purpose:
const std::set<std::string> k_accepted_by_design = {
    // Numbers: any part may be empty and leading zeros stay ("-" alone is 0, "1." and "1e"
    // are 1).
    "n_array_just_minus.json",
    "n_number_-01.json",
    "n_number_-2..json",
    "n_number_0.3e+.json",
    "n_number_0.3e.json",
    "n_number_0.e1.json",
    "n_number_0_capital_E+.json",
    "n_number_0_capital_E.json",
    "n_number_0e+.json",
    "n_number_0e.json",
    "n_number_1.0e+.json",
    "n_number_1.0e-.json",
    "n_number_1.0e.json",
    "n_number_2.e+3.json",
    "n_number_2.e-3.json",
    "n_number_2.e3.json",
    "n_number_9.e+.json",
    "n_number_neg_int_starting_with_zero.json",
    "n_number_neg_real_without_int_part.json",
    "n_number_real_without_fractional_part.json",
    "n_number_with_leading_zero.json",
    // Raw bytes in strings, control characters included, are copied as they are.
    "n_string_unescaped_newline.json",
    "n_string_unescaped_tab.json",
    // The block reads a text, which ends at its first zero byte: "123" and a NUL is 123.
    "n_multidigit_number_then_00.json",
};

TEST(JsonDoc, JsonTestSuiteCases) {
    // Each line of the file is a case name, a tab and the document in Base64, which keeps line
    // ends, tabs and zero bytes from breaking the line format.
    std::ifstream in(QV_JSON_SUITE_TSV);
    ASSERT_TRUE(in) << "run the jsondoc_suite_export test (tests/json/export_suite.mjs)";
    plugin_runtime p("json");
    ASSERT_NE(p.lib, nullptr);
    block_runner valid(p, "Json.Valid"), get_block(p, "Json.Get");
    std::vector<std::string> wrongly_rejected, wrongly_accepted, stale;
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string name = line.substr(0, tab), doc = decode_base64(line.substr(tab + 1));
        ++cases;
        // The block reads a text: a document with a NUL byte ends there.
        int64_t ok = valid.integer({text(doc)});
        ASSERT_TRUE(ok == 0 || ok == 1) << name;
        get_block.text({text(doc), text("0")});  // nothing crashes on any case
        json_error e;
        // Passed as a C string, the document ends at the same zero byte as the block's text, so
        // both judge the same bytes.
        json_value* tree = parse(doc.c_str(), &e);
        EXPECT_EQ(tree != nullptr, ok == 1) << name << ": the block and the parser agree";
        if (tree) {
            std::string once = written(doc.c_str());
            EXPECT_EQ(written(once), once) << name << ": what is written reads back the same";
        }
        value_free(tree);
        // y_ cases must be accepted and n_ cases refused unless listed above. A name with any
        // other first letter has no fixed verdict here and only goes through the checks already
        // made in this loop.
        if (name[0] == 'y' && ok != 1) wrongly_rejected.push_back(name + ": " + e.message);
        if (name[0] == 'n') {
            bool excused = k_accepted_by_design.count(name) > 0;
            if (ok == 1 && !excused) wrongly_accepted.push_back(name);
            // A listed case that is refused after all is reported too, so the list has to follow
            // the grammar in both directions.
            if (ok == 0 && excused) stale.push_back(name);
        }
    }
    EXPECT_GT(cases, 300) << "the suite was read";
    // Puts each name on its own line. The cases are gathered in lists and checked after the loop,
    // so one run shows every wrong verdict.
    auto joined = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& x : v) s += "\n  " + x;
        return s;
    };
    EXPECT_TRUE(wrongly_rejected.empty()) << "y_ cases rejected:" << joined(wrongly_rejected);
    EXPECT_TRUE(wrongly_accepted.empty()) << "n_ cases accepted:" << joined(wrongly_accepted);
    EXPECT_TRUE(stale.empty()) << "listed as accepted but rejected:" << joined(stale);
}

}  // namespace
