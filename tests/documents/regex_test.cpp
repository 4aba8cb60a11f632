// The regular-expression library: its functions, agreement with sed -E on global
// replacement, errors of bad patterns, and the blocks of the plug-in file.
#include <locale.h>

#include <cstring>
#include <sstream>
#include <utility>

#include "doc_test_util.h"
#include "qv_regex.h"
#include "quovix/util/utf8.h"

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
// match right after a match). sed reads UTF-8 letters as the library does.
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
        {"maçã", "[çã]", "c"},
        {"ação e reação", "[[:alpha:]]+", "<$0>"},
        {"pé, 語 и ж", ".", "[$0]"},
        {"Ação", "[[:upper:]]", "_"},
        {"São Paulo", "[^a-z ]", "?"},
        {"ção", "(.)(.)", "$2$1"},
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
            "LC_ALL=C.UTF-8 " + std::string(QV_SED) + " -E -z " + shell_quote(script), &input);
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

// Capital letters stand for themselves in the ASCII run of a case and for a letter of more
// than one byte in the other: Portuguese letters, Cyrillic, a CJK ideograph and a letter of
// four bytes. No capital appears in a class name, so patterns keep their meaning.
const std::pair<char, const char*> s_letters[] = {
    {'C', "ç"}, {'A', "ã"}, {'E', "é"}, {'K', "ж"}, {'Y', "語"}, {'W', "\xF0\x90\x90\x80"},
};

std::string widened(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        const char* letter = nullptr;
        for (const auto& [from, to] : s_letters)
            if (c == from) letter = to;
        out += letter ? std::string(letter) : std::string(1, c);
    }
    return out;
}

bool valid_utf8(const std::string& s) {
    return quovix::util::utf8_valid_prefix(s.data(), s.size()) == s.size();
}

// Each block on each case, as written in ASCII and with the capitals widened: the matcher
// takes letters whole, so both give the same answer, letter for letter, and every text a
// block hands back is whole UTF-8. Empty matches (x*, the empty pattern) step over a whole
// letter. The calling thread's locale is C, then UTF-8, and stays as it was.
TEST(Regex, EveryBlockTakesWholeLettersAsItTakesAscii) {
    plugin_runtime p("regex");
    ASSERT_NE(p.lib, nullptr) << quovix_last_error(p.rt);
    struct Case {
        const char* block;
        const char* text;
        const char* pattern;
        const char* extra;  // the template, or the group number
        const char* result;
    };
    const Case cases[] = {
        {"Regex.Test", "mAe", "[C]", "", "0"},
        {"Regex.Test", "mAe", "[A]", "", "1"},
        {"Regex.Test", "CAo", "^C.o$", "", "1"},
        {"Regex.Test", "CAo", "^C...$", "", "0"},
        {"Regex.Match", "pE", "p.$", "", "1"},
        {"Regex.Match", "CAo", "...", "", "1"},
        {"Regex.Match", "CAo", "....", "", "0"},
        {"Regex.Match", "YKW", "[[:alpha:]]{3}", "", "1"},
        {"Regex.Match", "CCA", "C{2}A", "", "1"},
        {"Regex.Find", "CAo", ".", "", "C"},
        {"Regex.Find", "aCAo e", "[[:alpha:]]+", "", "aCAo"},
        {"Regex.Find", "xYKWx", "[^x]+", "", "YKW"},
        {"Regex.Find", "xWYWx", "[WY]+", "", "WYW"},
        {"Regex.Find", "mAe", "[^m]", "", "A"},
        {"Regex.Find", "CAo", "x*", "", ""},
        {"Regex.Group", "KAY-E", "(.)(.)(.)-(.)", "2", "A"},
        {"Regex.Group", "pE", "p(.)", "1", "E"},
        {"Regex.Group", "CA", "(x*)(.)", "2", "C"},
        {"Regex.Count", "CAo", ".", "", "3"},
        {"Regex.Count", "CAo", "x*", "", "3"},
        {"Regex.Count", "CAo", "", "", "3"},
        {"Regex.Count", "YWY", "Y", "", "2"},
        {"Regex.Count", "WaKa", "[^a]", "", "2"},
        {"Regex.Replace", "maCA", "[CA]", "c", "macc"},
        {"Regex.Replace", "CAo", "x*", "-", "-C-A-o"},
        {"Regex.Replace", "CAo", "", "-", "-C-A-o"},
        {"Regex.Replace", "CAo", "(.)(.)", "$2$1", "ACo"},
        {"Regex.Replace", "YKW", ".", "<$0>", "<Y><K><W>"},
        {"Regex.Replace", "aEb", "[^ab]", "$$", "a$b"},
        {"Regex.Split", "CA", "x*", "", R"(["","C","","A",""])"},
        {"Regex.Split", "aCbCc", "C", "", R"(["a","b","c"])"},
        {"Regex.Split", "YxW", "[^Y]*", "", R"(["","Y","",""])"},
        {"Regex.Split", "KAEY", "", "", R"(["","K","","A","","E","","Y",""])"},
    };
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ASSERT_TRUE(c_locale && utf8) << "the C.UTF-8 locale is needed";
    for (locale_t thread_locale : {c_locale, utf8}) {
        locale_t before = uselocale(thread_locale);
        for (const Case& c : cases) {
            block_runner b(p, c.block);
            for (bool wide : {false, true}) {
                std::string t = wide ? widened(c.text) : c.text;
                std::string pat = wide ? widened(c.pattern) : c.pattern;
                std::string out;
                if (std::strcmp(c.block, "Regex.Group") == 0)
                    out = b.text({text(t), text(pat), qv_value_real(std::atof(c.extra))});
                else if (std::strcmp(c.block, "Regex.Replace") == 0)
                    out = b.text({text(t), text(pat), text(wide ? widened(c.extra) : c.extra)});
                else
                    out = b.text({text(t), text(pat)});
                std::string expect = wide ? widened(c.result) : c.result;
                EXPECT_EQ(out, expect) << c.block << " of " << pat << " in " << t;
                EXPECT_TRUE(valid_utf8(out)) << c.block << " of " << pat << " in " << t;
            }
        }
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), thread_locale) << "the thread's own";
        uselocale(before);
    }
    freelocale(c_locale);
    freelocale(utf8);
    EXPECT_STREQ(quovix_last_error(p.rt), "");
}

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

std::string unhex(const std::string& s) {
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

struct text_and_pattern {
    const char* text;
    const char* pattern;
};

// Each block on each text and pattern, beside the answer of Python's re module run through
// the blocks' own search loops (regex_reference.py); every text a block hands back is whole
// UTF-8 and no pattern is refused.
void expect_every_block_agrees_with_python(const std::vector<text_and_pattern>& cases) {
    plugin_runtime p("regex");
    ASSERT_NE(p.lib, nullptr) << quovix_last_error(p.rt);
    struct Run {
        const char* block;
        const char* extra;  // the template, or the group number
    };
    const Run runs[] = {
        {"Regex.Test", ""},           {"Regex.Match", ""}, {"Regex.Find", ""},
        {"Regex.Group", "1"},         {"Regex.Count", ""}, {"Regex.Groups", ""},
        {"Regex.Replace", "<$0|$1>"}, {"Regex.Split", ""},
    };
    std::string questions;
    std::vector<std::string> answers, asked;
    for (const text_and_pattern& c : cases) {
        for (const Run& r : runs) {
            block_runner b(p, r.block);
            std::string out;
            if (std::strcmp(r.block, "Regex.Group") == 0)
                out = b.text({text(c.text), text(c.pattern), qv_value_real(std::atof(r.extra))});
            else if (std::strcmp(r.block, "Regex.Replace") == 0)
                out = b.text({text(c.text), text(c.pattern), text(r.extra)});
            else if (std::strcmp(r.block, "Regex.Groups") == 0)
                out = b.text({text(c.pattern)});
            else
                out = b.text({text(c.text), text(c.pattern)});
            EXPECT_STREQ(quovix_last_error(p.rt), "") << r.block << " of " << c.pattern;
            EXPECT_TRUE(valid_utf8(out)) << r.block << " of " << c.pattern << " in " << c.text;
            answers.push_back(out);
            asked.push_back(std::string(r.block) + " of " + c.pattern + " in " + c.text);
            questions += std::string(r.block) + "\t" + hex(c.text) + "\t" + hex(c.pattern) + "\t" +
                         hex(r.extra) + "\n";
        }
    }
    command_result ref = run_command(
        "/usr/bin/python3 " + std::string(QV_SOURCE_DIR) + "/tests/documents/regex_reference.py",
        &questions);
    ASSERT_EQ(ref.status, 0) << ref.out;
    std::istringstream lines(ref.out);
    std::string line;
    for (size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << asked[i];
        EXPECT_EQ(answers[i], unhex(line)) << asked[i];
    }
}

// Ranges with ends of more than one byte are taken by code point at any width: CJK
// ideographs, Hangul syllables, emoji of four bytes, the Latin letters of a name pattern
// whose classes add up to thousands, and a range to the last code point.
TEST(Regex, RangesOfAnyWidthAgreeWithPythonInEveryBlock) {
    expect_every_block_agrees_with_python({
        {"中文文本", "[一-龥]+"},
        {"中文文本 和 한국어 텍스트 x", "[一-龥]+"},
        {"中文文本 和 한국어 텍스트 x", "([가-힣])[가-힣]*"},
        {"中文文本 和 한국어 텍스트 x", "[^一-龥 ]+"},
        {"ok 😀🙏 fim 🚀!", "[😀-🙏]+"},
        {"ok 😀🙏 fim 🚀!", "([😀-🙏])([^😀-🙏]*)"},
        {"Ana Maria José", "^([A-ZÀ-ž][a-zà-ž]+) ([A-ZÀ-ž][a-zà-ž]+) ([A-ZÀ-ž][a-zà-ž]+)"},
        {"Conceição e Ñandú, Łódź", "([A-ZÀ-ž])[a-zà-ž]+"},
        {"mãe, жёлтый, 語 😀 ok", "[a-\xF4\x8F\xBF\xBF]+"},
        {"αβγ ωψ abc", "[α-ω]{2}"},
    });
}

// After a search starts again inside the text, an empty match stands before a letter, never
// inside it: words ending in letters of two, three and four bytes under the patterns whose
// empty matches the platform's matcher once placed a byte too far.
TEST(Regex, EmptyMatchesNeverSplitALetter) {
    std::vector<text_and_pattern> cases;
    for (const char* word :
         {"você", "você fiz café", "语言", "жёлтый ёж", "cc", "ok 𐐀𐐀 ok", "\x01\x02 você"})
        for (const char* pattern :
             {"\\w*\\B", ".*\\B", "\\S*\\B", "[[:alpha:]]*\\B", "(\\w)*\\B", "\\B"})
            cases.push_back({word, pattern});
    expect_every_block_agrees_with_python(cases);
}

// Classes and ranges hold letters beyond ASCII: a range is ordered by code point, also
// between letters of more than one byte, and [a-z] keeps to ASCII.
TEST(Regex, ClassesAndRangesHoldLettersBeyondAscii) {
    struct Case {
        const char* text;
        const char* pattern;
        int64_t count;
    };
    const Case cases[] = {
        {"é É ç Ç ж 語", "[[:alpha:]]", 6},
        {"é É ç Ç ж 語", "[[:lower:]]", 3},
        {"é É ç Ç ж 語", "[[:upper:]]", 2},
        {"é É ç Ç ж 語", "[a-z]", 0},
        {"José Conceição", "[A-Za-zÀ-ú]+", 2},
        {"José Conceição", "[^A-Za-zÀ-ú]", 1},
        {"ação", "[à-ú]", 2},
        {"ação", "[b-ã]", 2},
        {"ação", "[a-b]", 1},
        {"жёлтый", "[а-яё]", 6},
        {"αβγ abc", "[α-ω]", 3},
        {"x-é-y", "[é-]", 3},
        {"]é", "[]-é]", 2},
        {"a-ã", "[[.-.]à-ä]", 2},
        {"語 中文 한국어", "[一-龥]", 3},
        {"語 中文 한국어", "[一-龥]+", 2},
        {"語 中文 한국어", "[^一-龥]+", 2},
        {"語 中文 한국어", "[가-힣]+", 1},
        {"😀🙏 🚀", "[😀-🙏]", 2},
        {"ação 語 😀", "[a-\xF4\x8F\xBF\xBF]+", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qv_regex_count(c.text, c.pattern), c.count) << c.pattern << " in " << c.text;
        EXPECT_STREQ(qv_regex_last_error(), "") << c.pattern;
    }
    // A range of any width is taken whatever the text holds, and the budget of the letters
    // once written out is gone: the classes of a name pattern add up to thousands.
    const char* name = "^([A-ZÀ-ž][a-zà-ž]+) ([A-ZÀ-ž][a-zà-ž]+) ([A-ZÀ-ž][a-zà-ž]+)";
    EXPECT_EQ(owned(qv_regex_group("Ana Maria José", name, 3)), "José");
    EXPECT_EQ(qv_regex_group_count(nullptr, name), 3);
    EXPECT_EQ(qv_regex_group_count(nullptr, "([一-龥])([\xF0\x90\x80\x80-\xF4\x8F\xBF\xBF])"), 2);
}

// A range that runs backwards is refused with the platform's own message for one, also when
// a letter of more than one byte ends it.
TEST(Regex, BackwardsRangesAreRefusedWithTheirMessage) {
    ASSERT_EQ(qv_regex_count("a", "[z-a]"), -1);
    const std::string message = qv_regex_last_error();
    ASSERT_NE(message, "");
    for (const char* bad : {"[ú-à]", "[é-a]", "[語-一]", "x[a-z語-一]"}) {
        EXPECT_EQ(qv_regex_count("ã", bad), -1) << bad;
        EXPECT_EQ(qv_regex_last_error(), message) << bad;
    }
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

// The blocks through the plug-in file: good patterns leave the runtime's error alone, and
// a refused pattern or group number gives the block's failure result with its reason there.
TEST(Regex, PluginBlocksAnswerAndReportRefusals) {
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
    EXPECT_EQ(find.text({text("x12y"), text("[0-9]+")}), "12");
    EXPECT_EQ(find.text({text("x12y"), text("z")}), "") << "no match is no error";
    EXPECT_EQ(group.text({text("ab"), text("(a)(b)"), qv_value_real(2.9)}), "b") << "truncated";
    EXPECT_EQ(groups.integer({text("(a)(b(c))")}), 3);
    EXPECT_EQ(replace.text({text("a1b22"), text("[0-9]+"), text("<$0>")}), "a<1>b<22>");
    const qv_value& list = split_block.run({text("a,b,,c"), text(",")});
    ASSERT_EQ(list.kind, QV_JSON);
    EXPECT_EQ(split_block.text({text("a,b,,c"), text(",")}), R"(["a","b","","c"])");
    EXPECT_STREQ(quovix_last_error(p.rt), "");
    for (qv_block* b : {test.block, replace.block, split_block.block}) EXPECT_EQ(b->dirty, 0);

    ASSERT_EQ(qv_regex_count("a", "("), -1);
    const std::string unmatched = qv_regex_last_error();
    ASSERT_EQ(qv_regex_count("a", "[z-a]"), -1);
    const std::string backwards = qv_regex_last_error();
    struct Refusal {
        block_runner& block;
        std::initializer_list<qv_value> inputs;
        const char* result;
        std::string message;
    };
    const Refusal refusals[] = {
        {test, {text("a"), text("(")}, "0", unmatched},
        {match, {text("abc"), text("a)|(b")}, "0", ""},
        {find, {text("ã"), text("[ú-à]")}, "", backwards},
        {group,
         {text("ab"), text("(a)(b)"), qv_value_real(4294967297.0)},
         "",
         "grupo fora do intervalo"},
        {group, {text("ab"), text("(a)(b)"), qv_value_integer(32)}, "", "grupo fora do intervalo"},
        {count, {text("a1b2"), text("(")}, "-1", unmatched},
        {count, {text("語"), text("[語-一]")}, "-1", backwards},
        {groups, {text("x{2}*")}, "-1", "padrao complexo demais"},
        {replace, {text("a"), text("("), text("x")}, "", unmatched},
        {split_block, {text("a"), text("(")}, "[]", unmatched},
    };
    for (const Refusal& r : refusals) {
        quovix_clear_error(p.rt);
        EXPECT_EQ(r.block.text(r.inputs), r.result) << r.message;
        if (r.message.empty())
            EXPECT_STRNE(quovix_last_error(p.rt), "") << "a)|(b is no wrapped pattern";
        else
            EXPECT_EQ(quovix_last_error(p.rt), r.message);
    }
    quovix_clear_error(p.rt);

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

// A pattern refused in a run is shown with its reason where the user reads errors.
TEST(Regex, QvrunShowsWhyAPatternIsRefused) {
    ASSERT_EQ(qv_regex_count("a", "[z-a]"), -1);
    const std::string backwards = qv_regex_last_error();
    command_result r = qvrun("regex", R"({"blocks": {
        "c": {"type": "Regex.Count", "inputs": ["ação", "[ú-à]"]}},
      "eval": ["c"]})");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "c.0 número inteiro: -1\nerro: " + backwards + "\n");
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
