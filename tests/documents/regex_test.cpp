// The regular-expression library: its functions, agreement with sed -E on global
// replacement, errors of bad patterns, and the blocks of the plug-in file.
#include <cstring>

#include "doc_test_util.h"
#include "qv_regex.h"

namespace {

using namespace doctest;

std::string owned(char* s) {
    std::string out = s ? s : "<null>";
    std::free(s);
    return out;
}

std::vector<std::string> split(const char* text, const char* pattern) {
    int64_t n = -1;
    char** pieces = qv_regex_split(text, pattern, &n);
    std::vector<std::string> out;
    if (!pieces) return {"<null>"};
    for (int64_t i = 0; i < n; ++i) out.push_back(pieces[i]);
    EXPECT_EQ(pieces[n], nullptr);
    qv_regex_free_list(pieces);
    return out;
}

TEST(Regex, TestsMatchesAndFinds) {
    EXPECT_TRUE(qv_regex_test("abc", "b"));
    EXPECT_FALSE(qv_regex_match("abc", "b")) << "a match covers the whole text";
    EXPECT_TRUE(qv_regex_match("abc", "a|abc")) << "the wrapper groups the alternation";
    EXPECT_TRUE(qv_regex_match("", "x*"));
    EXPECT_TRUE(qv_regex_match("aa", "(a)\\1")) << "back-references keep their group numbers";
    EXPECT_FALSE(qv_regex_match("ab", "(a)\\1"));
    EXPECT_TRUE(qv_regex_match("weeknights", "(wee|week)(knights|night)"));
    EXPECT_TRUE(qv_regex_test(nullptr, ""));
    EXPECT_TRUE(qv_regex_test("a\nb", "a.b")) << "newlines are not special";
    EXPECT_FALSE(qv_regex_test("ABC", "abc")) << "case-sensitive";
    EXPECT_EQ(owned(qv_regex_find("x12y345", "[0-9]+")), "12");
    EXPECT_EQ(owned(qv_regex_find("abc", "z")), "<null>");
    EXPECT_EQ(owned(qv_regex_group("2024-01-15", "([0-9]+)-([0-9]+)", 2)), "01");
    EXPECT_EQ(owned(qv_regex_group("ab", "(a)|(b)", 2)), "<null>")
        << "a group that did not take part";
    EXPECT_EQ(owned(qv_regex_group("ab", "(a)(b)", 0)), "ab");
    for (int n : {32, -1, 1000}) {
        EXPECT_EQ(owned(qv_regex_group("ab", "(a)(b)", n)), "<null>");
        EXPECT_STREQ(qv_regex_last_error(), "grupo fora do intervalo");
    }
    EXPECT_EQ(qv_regex_group_count(nullptr, "(a)(b(c))"), 3);
    EXPECT_EQ(qv_regex_group_count("ignored", "abc"), 0);
}

TEST(Regex, CountsMatches) {
    struct Case {
        const char* text;
        const char* pattern;
        int64_t count;
    };
    const Case cases[] = {
        {"a1b2c3", "[0-9]", 3}, {"bcd", "a*$", 1}, {"aaa", "a", 3},   {"aaa", "^a", 1},
        {"abc", "x*", 3},       {"", "x*", 0},     {"aaaa", "aa", 2}, {"ab ab", "\\<a", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv_regex_count(c.text, c.pattern), c.count) << c.pattern << " in " << c.text;
}

TEST(Regex, ReplacesWithTheTemplate) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* with;
        const char* result;
    };
    const Case cases[] = {
        {"a1b22", "[0-9]+", "<$0>", "a<1>b<22>"},
        {"ab", "(a)(b)", "$2$1", "ba"},
        {"ab", "(a)(b)", "$$", "$"},
        {"ab", "b", "x$", "ax$"},
        {"ab", "b", "$x", "a$x"},
        {"ab", "(x)?b", "[$1]", "a[]"},
        {"ab", "x*", "T", "TaTb"},  // the end of the text is never searched on its own
        {"", "x*", "T", ""},
        {"aaa", "^a", "X", "Xaa"},  // only the first search stands at the start of the text
        {"aab", "a|\\<b", "X", "XXb"},
        {"abc", "z", "T", "abc"},
        {"abc", "b", nullptr, "ac"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(owned(qv_regex_replace(c.text, c.pattern, c.with)), c.result)
            << c.pattern << " in " << c.text;
}

// Patterns that cannot match the empty text, where the search loops of sed and of the
// library agree by construction (sed also searches the end of the text and skips an empty
// match right after a match).
TEST(Regex, ReplaceAgreesWithSedOnNonAnchoredPatterns) {
    ASSERT_TRUE(file_exists(QV_SED)) << "sed is needed";
    struct Case {
        const char* text;
        const char* pattern;
        const char* with;
    };
    const Case cases[] = {
        {"a1b22c333", "[0-9]+", "<$0>"},
        {"hello world", "o", "0"},
        {"foo bar baz", "(ba)(r|z)", "$2$1"},
        {"aaa", "a", "bb"},
        {"x.y.z", "\\.", "-"},
        {"aab", "a|\\<b", "X"},
        {"the cat sat on the mat", "[a-z]+at", "[$0]"},
        {"caf\xC3\xA9 \xC3\xA9t\xC3\xA9", "\xC3\xA9", "e"},
        {"a,b;;c", "[,;]+", " "},
        {"2024-01-15", "([0-9]+)-([0-9]+)-([0-9]+)", "$3/$2/$1"},
        {"aaaaa", "aa", "b"},
        {"abcabc", "b|c", ""},
        {"tab\there and\tthere", "[[:space:]]", "_"},
        {"CamelCaseWord", "([A-Z])", "_$1"},
        {"$5 & 10%", "[0-9]+", "#"},
        {"x and x", "x", "a&b"},
        {"price: 10", "([0-9])", "$$$1"},
        {"aXbXc", "X", "\\"},
        {"one  two   three", " +", " "},
        {"(a)(b)", "\\(([a-z])\\)", "$1"},
        {"abababab", "(ab){2}", "<$1>"},
        {"word1 word2", "[[:alpha:]]+([0-9])", "$1"},
    };
    for (const Case& c : cases) {
        // The template in sed's words: $n is \n, $0 is &, a literal & or \ is escaped.
        std::string sed_with;
        for (const char* p = c.with; *p; ++p) {
            if (*p == '$' && p[1] == '$')
                sed_with += '$', ++p;
            else if (*p == '$' && p[1] == '0')
                sed_with += '&', ++p;
            else if (*p == '$' && p[1] >= '1' && p[1] <= '9')
                sed_with += std::string("\\") + p[1], ++p;
            else if (*p == '&' || *p == '\\')
                sed_with += std::string("\\") + *p;
            else
                sed_with += *p;
        }
        std::string script = std::string("s\x01") + c.pattern + "\x01" + sed_with + "\x01g";
        std::string input = c.text;
        command_result ref = run_command(
            "LC_ALL=C " + std::string(QV_SED) + " -E -z " + shell_quote(script), &input);
        ASSERT_EQ(ref.status, 0) << c.pattern;
        EXPECT_EQ(owned(qv_regex_replace(c.text, c.pattern, c.with)), ref.out)
            << c.pattern << " in " << c.text;
    }
}

TEST(Regex, SplitsAroundMatches) {
    using pieces = std::vector<std::string>;
    struct Case {
        const char* text;
        const char* pattern;
        pieces result;
    };
    const Case cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {"abc", "x*", {"", "a", "", "b", "", "c", ""}},
        {"a,", ",", {"a", ""}},
        {"", ",", {""}},
        {"abc", "$", {"abc"}},
        {"one  two", " +", {"one", "two"}},
        {"a1b", "^a", {"", "1b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split(c.text, c.pattern), c.result) << c.pattern << " in " << c.text;
}

// A pattern that does not compile gives the failure result of each function and leaves its
// message in the library's error text; the next good pattern clears it.
TEST(Regex, BadPatternsReportTheirError) {
    for (const char* bad : {"(", "a)|(b", "[z-a]", "a{2,1}", "\\"}) {
        EXPECT_FALSE(qv_regex_test("a", bad)) << bad;
        EXPECT_STRNE(qv_regex_last_error(), "") << bad;
        EXPECT_FALSE(qv_regex_match("a", bad)) << bad;
        EXPECT_STRNE(qv_regex_last_error(), "") << bad << ": not read as a wrapped pattern";
        EXPECT_EQ(owned(qv_regex_find("a", bad)), "<null>");
        EXPECT_EQ(qv_regex_count("a", bad), -1);
        EXPECT_EQ(qv_regex_group_count("a", bad), -1);
        EXPECT_EQ(owned(qv_regex_replace("a", bad, "x")), "<null>");
        int64_t n = 5;
        EXPECT_EQ(qv_regex_split("a", bad, &n), nullptr);
        EXPECT_EQ(n, 0);
        EXPECT_STRNE(qv_regex_last_error(), "");
    }
    EXPECT_TRUE(qv_regex_test("a", "a"));
    EXPECT_STREQ(qv_regex_last_error(), "");
}

// Patterns whose compilation would overflow the stack (deep groups) or take the memory or
// the time (stacked repetitions, huge or nested counts, repeated pieces that may match
// nothing) are refused with the library's error text.
TEST(Regex, RefusesPatternsTooComplexToCompile) {
    std::string optional_run;
    for (int i = 0; i < 4000; ++i) optional_run += "a?";
    const std::string refused[] = {
        "a" + std::string(40, '+'),
        "a++",
        "a+?",
        "x{2}*",
        "x{1000}{1000}",
        std::string(100000, '(') + "a" + std::string(100000, ')'),
        std::string(257, '(') + "a" + std::string(257, ')'),
        "((a{1,99}){1,99}){1,99}",
        "(a?){1,999}",
        "(a*b*){1,500}",
        "2{,26466}",
        "[a-z]{1,5000}",
        "(ab|c){1,3000}",
        optional_run,
    };
    for (const std::string& p : refused) {
        EXPECT_EQ(qv_regex_count("aaa", p.c_str()), -1) << p.substr(0, 40);
        EXPECT_STREQ(qv_regex_last_error(), "padrao complexo demais");
        EXPECT_FALSE(qv_regex_match("a", p.c_str()));
    }
    // Nesting, counts and optional pieces within the limits compile and match as usual.
    EXPECT_TRUE(qv_regex_match("a", (std::string(256, '(') + "a" + std::string(256, ')')).c_str()));
    EXPECT_TRUE(qv_regex_match("aaaa", "(a{1,99}){1,99}"));
    EXPECT_TRUE(qv_regex_match(std::string(30000, 'x').c_str(), "x{30000}"));
    EXPECT_TRUE(qv_regex_match("abc", "[a-z]{1,1000}"));
    EXPECT_TRUE(qv_regex_match("22", "2{,9}"));
    EXPECT_TRUE(qv_regex_match("ab", "(a?){1,99}b"));
    EXPECT_TRUE(qv_regex_match("aaa", optional_run.substr(0, 1000).c_str()));
    EXPECT_TRUE(qv_regex_match("xx", "x{2}"));
    EXPECT_TRUE(qv_regex_match("a+", "a[+]"));
    EXPECT_EQ(qv_regex_count("[]a]] [[:alpha:]]", "[]a]]"), 2) << "a bracket may open with ']'";
    EXPECT_EQ(qv_regex_count("a(b)", "[(]"), 1) << "a '(' in brackets opens no group";
}

TEST(Regex, PluginBlocksSetNoRuntimeError) {
    plugin_runtime p("regex");
    ASSERT_NE(p.lib, nullptr) << quovix_last_error(p.rt);
    EXPECT_STREQ(qv_library_name(p.lib), "quovix-regex");
    EXPECT_EQ(qv_library_block_count(p.lib), 8u);
    EXPECT_STREQ(qv_library_category(p.lib)->name, "Regex");
    EXPECT_FLOAT_EQ(qv_library_category(p.lib)->dark[0], 38 / 255.0f);
    block_runner test(p, "Regex.Test"), match(p, "Regex.Match"), find(p, "Regex.Find"),
        group(p, "Regex.Group"), count(p, "Regex.Count"), groups(p, "Regex.Groups"),
        replace(p, "Regex.Replace"), split_block(p, "Regex.Split");
    EXPECT_EQ(test.integer({text("abc"), text("b")}), 1);
    EXPECT_EQ(match.integer({text("abc"), text("b")}), 0);
    EXPECT_EQ(match.integer({text("abc"), text("a)|(b")}), 0);
    EXPECT_EQ(find.text({text("x12y"), text("[0-9]+")}), "12");
    EXPECT_EQ(group.text({text("ab"), text("(a)(b)"), qv_value_real(2.9)}), "b") << "truncated";
    EXPECT_EQ(group.text({text("ab"), text("(a)(b)"), qv_value_real(4294967297.0)}), "")
        << "out of the 32-bit range";
    EXPECT_EQ(group.text({text("ab"), text("(a)(b)"), qv_value_integer(32)}), "");
    EXPECT_EQ(count.integer({text("a1b2"), text("(")}), -1);
    EXPECT_EQ(groups.integer({text("(a)(b(c))")}), 3);
    EXPECT_EQ(replace.text({text("a1b22"), text("[0-9]+"), text("<$0>")}), "a<1>b<22>");
    EXPECT_EQ(replace.text({text("a"), text("("), text("x")}), "");
    const qv_value& list = split_block.run({text("a,b,,c"), text(",")});
    ASSERT_EQ(list.kind, QV_JSON);
    EXPECT_EQ(split_block.text({text("a,b,,c"), text(",")}), R"(["a","b","","c"])");
    EXPECT_EQ(split_block.text({text("a"), text("(")}), "[]");
    EXPECT_STREQ(quovix_last_error(p.rt), "");
    for (qv_block* b : {test.block, replace.block, split_block.block}) EXPECT_EQ(b->dirty, 0);

    // The documentation rows name functions that the named source file defines.
    std::string source =
        read_file(std::string(QV_SOURCE_DIR) + "/libraries/quovix-regex/src/qv_regex.cpp");
    struct Row {
        const char* type;
        const char* fn;
        const char* text;
    };
    const Row rows[] = {
        {"Regex.Test", "eval_test", "Verdadeiro se o padrao ocorre no texto"},
        {"Regex.Match", "eval_match", "Verdadeiro se o padrao casa o texto inteiro"},
        {"Regex.Find", "eval_find", "Primeiro trecho do texto que casa o padrao"},
        {"Regex.Group", "eval_group", "Conteudo do grupo N do primeiro casamento"},
        {"Regex.Count", "eval_count", "Quantas vezes o padrao ocorre no texto"},
        {"Regex.Groups", "eval_groups", "Numero de grupos do padrao"},
        {"Regex.Replace", "eval_replace", "Substitui as ocorrencias ($1..$9 como retorno)"},
        {"Regex.Split", "eval_split", "Divide o texto pelo padrao (lista JSON)"},
    };
    for (const Row& r : rows) {
        const qv_meta* m = qv_meta_find(r.type);
        ASSERT_NE(m, nullptr) << r.type;
        EXPECT_STREQ(m->function, r.fn);
        EXPECT_STREQ(m->source, "src/qv_regex.cpp");
        EXPECT_STREQ(m->description, r.text);
        EXPECT_NE(source.find(std::string("void ") + r.fn + "("), std::string::npos) << r.fn;
    }
}

TEST(Regex, QvrunRunsTheBlocksFromTheFile) {
    command_result r = qvrun("regex", R"({"blocks": {
        "r": {"type": "Regex.Replace", "inputs": ["aaa", "^a", "X"]},
        "s": {"type": "Regex.Split", "inputs": ["a1b2c", "[0-9]"]},
        "m": {"type": "Regex.Match", "inputs": ["abc", "a|abc"]}},
      "eval": ["r", "s", "m"]})");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "r.0 texto: Xaa\ns.0 lista: [\"a\",\"b\",\"c\"]\nm.0 número inteiro: 1\n");
}

}  // namespace
