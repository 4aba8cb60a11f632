// The text library: letters counted as code points, Latin-1 case mapping, splitting and
// letter codes; the exported routines as other code calls them.
#include "lang_test.h"
#include "qv_string.h"

namespace {

// Runs the text blocks over tables of block type, input literals, expected kind and expected text,
// then calls the exported C routines directly. Each table test builds its own runtime with just
// the text library and hands the whole table to lang::check. Inputs need not have the type a slot
// wants: a number given as text is measured by its digits, and yes or no answers come back as the
// integers 1 and 0.
TEST(Text, LettersCountAsCodePoints) {
    lang::runtime r({qv_string_get_library()});
    // "ação" has 4 letters in 6 bytes, so a byte count would show at once. Positions start at 1
    // and both ends of Sub are included: 2 to 3 gives "çã". Sub pulls ends outside the text back
    // to it, while Letter gives an empty text there. A text that is no number counts as 0, which
    // means the first letter as a start and nothing as an end. Find answers 0 for no match and
    // also for an empty search text.
    lang::check(r.rt, {
                          {"String.Length", {"t:ação"}, QV_INTEGER, "4"},
                          {"String.Length", {"t:😀a"}, QV_INTEGER, "2"},
                          {"String.Length", {"i:1234"}, QV_INTEGER, "4"},
                          {"String.Sub", {"t:ação", "i:2", "i:3"}, QV_TEXT, "çã"},
                          {"String.Sub", {"t:ação", "i:0", "i:1"}, QV_TEXT, "a"},
                          {"String.Sub", {"t:ação", "i:3", "i:99"}, QV_TEXT, "ão"},
                          {"String.Sub", {"t:ação", "i:3", "i:2"}, QV_TEXT, ""},
                          {"String.Sub", {"t:ação", "r:1.9", "r:2.9"}, QV_TEXT, "aç"},  // truncated
                          {"String.Sub",
                           {"t:ação", "r:-1e300", "r:1e300"},
                           QV_TEXT,
                           "ação"},  // saturated, not wrapped
                          {"String.Sub", {"t:ação", "t:x", "i:2"}, QV_TEXT, "aç"},
                          {"String.Sub", {"t:ação", "i:1", "t:x"}, QV_TEXT, ""},
                          {"String.Letter", {"t:ação", "i:2"}, QV_TEXT, "ç"},
                          {"String.Letter", {"t:ação", "i:0"}, QV_TEXT, ""},
                          {"String.Letter", {"t:ação", "i:5"}, QV_TEXT, ""},
                          {"String.Find", {"t:ação", "t:ã"}, QV_INTEGER, "3"},
                          {"String.Find", {"t:ação", "t:"}, QV_INTEGER, "0"},
                          {"String.Find", {"t:ação", "t:x"}, QV_INTEGER, "0"},
                          {"String.Find", {"t:abcabc", "t:ca"}, QV_INTEGER, "3"},
                          {"String.Reverse", {"t:ação"}, QV_TEXT, "oãça"},
                          {"String.Reverse", {"t:a😀b"}, QV_TEXT, "b😀a"},
                      });
}

TEST(Text, CaseMappingCoversAsciiAndLatin1Only) {
    lang::runtime r({qv_string_get_library()});
    // Each letter maps to one letter or stays: "ß" has no single Latin-1 capital, and the capital
    // of "ÿ" lies outside Latin-1. "÷" and "×" sit among the accented letters in code order, so
    // shifting a whole range by 32 would damage them. Contains ignores case while StartsWith does
    // not, and an empty search text counts as present in both, unlike in Find.
    lang::check(r.rt, {
                          {"String.Upper", {"t:ação"}, QV_TEXT, "AÇÃO"},
                          {"String.Upper", {"t:straße"}, QV_TEXT, "STRAßE"},
                          {"String.Upper", {"t:÷ÿ"}, QV_TEXT, "÷ÿ"},
                          {"String.Upper", {"t:ωé"}, QV_TEXT, "ωÉ"},
                          {"String.Lower", {"t:ÉÀ"}, QV_TEXT, "éà"},
                          {"String.Lower", {"t:×ABC"}, QV_TEXT, "×abc"},
                          {"String.Contains", {"t:Ação", "t:ÇÃ"}, QV_INTEGER, "1"},
                          {"String.Contains", {"t:Ação", "t:"}, QV_INTEGER, "1"},
                          {"String.Contains", {"t:Ação", "t:x"}, QV_INTEGER, "0"},
                          {"String.StartsWith", {"t:ação", "t:aç"}, QV_INTEGER, "1"},
                          {"String.StartsWith", {"t:ação", "t:Aç"}, QV_INTEGER, "0"},
                          {"String.StartsWith", {"t:a", "t:"}, QV_INTEGER, "1"},
                          {"String.EndsWith", {"t:ação", "t:ão"}, QV_INTEGER, "1"},
                          {"String.EndsWith", {"t:o", "t:ão"}, QV_INTEGER, "0"},
                          {"String.EndsWith", {"t:", "t:"}, QV_INTEGER, "1"},
                      });
}

TEST(Text, ReplaceTrimRepeatAndTests) {
    lang::runtime r({qv_string_get_library()});
    // Two copies would take 1200000 bytes, over the limit of 1048576, so Repeat must stop after
    // the first whole copy.
    std::string big(600000, 'x');
    // Replace goes on after the text it has just inserted and never searches it again: "aaaa" with
    // "aa" to "a" gives "aa", not "a". Repeat truncates its count, so 2.9 means 2, and an empty
    // text must come back empty even for a count of 1e300, where the size limit alone would never
    // end a loop. IsNumber allows outer spaces and one decimal comma, but not two.
    lang::check(r.rt,
                {
                    {"String.Replace", {"t:aaa", "t:a", "t:bb"}, QV_TEXT, "bbbbbb"},
                    {"String.Replace", {"t:aaaa", "t:aa", "t:a"}, QV_TEXT, "aa"},  // no overlap
                    {"String.Replace", {"t:abc", "t:", "t:x"}, QV_TEXT, "abc"},
                    {"String.Replace", {"t:ação", "t:ç", "t:"}, QV_TEXT, "aão"},
                    {"String.Trim", {"t: \t\n ab c \r\v\f"}, QV_TEXT, "ab c"},
                    {"String.Trim", {"t:   "}, QV_TEXT, ""},
                    {"String.Repeat", {"t:ab", "i:3"}, QV_TEXT, "ababab"},
                    {"String.Repeat", {"t:ab", "i:-1"}, QV_TEXT, ""},
                    {"String.Repeat", {"t:ab", "r:2.9"}, QV_TEXT, "abab"},
                    {"String.Repeat", {"t:" + big, "i:2"}, QV_TEXT, big},  // at most 1 MiB
                    {"String.Repeat", {"t:", "r:1e300"}, QV_TEXT, ""},
                    {"String.IsNumber", {"t: 12 "}, QV_INTEGER, "1"},
                    // As number slots read texts: a decimal comma, hexadecimal digits.
                    {"String.IsNumber", {"t:3,5"}, QV_INTEGER, "1"},
                    {"String.IsNumber", {"t:-,5"}, QV_INTEGER, "1"},
                    {"String.IsNumber", {"t:0x1F"}, QV_INTEGER, "1"},
                    {"String.IsNumber", {"t:1,5,3"}, QV_INTEGER, "0"},
                    {"String.IsNumber", {"t:inf"}, QV_INTEGER, "0"},
                    {"String.IsNumber", {"t:1e3"}, QV_INTEGER, "1"},
                    {"String.IsNumber", {"t:   "}, QV_INTEGER, "0"},
                    {"String.IsNumber", {"t:12a"}, QV_INTEGER, "0"},
                    {"String.IsEmpty", {"t: \t "}, QV_INTEGER, "1"},
                    {"String.IsEmpty", {"t: x "}, QV_INTEGER, "0"},
                    {"String.From", {"j:[1,\"a\"]"}, QV_TEXT, "[1,\"a\"]"},
                    {"String.From", {"r:2.5"}, QV_TEXT, "2.5"},
                    {"String.From", {"n"}, QV_TEXT, ""},
                });
    lang::result huge = lang::run(r.rt, "String.Repeat", {"t:abc", "r:1e300"});
    // Integer division comes first: 1048576 / 3 is 349525 whole copies, or 1048575 bytes. The
    // limit never cuts a copy in the middle.
    EXPECT_EQ(huge.text.size(), 1048576u / 3 * 3);
}

TEST(Text, SplitKeepsEmptyPiecesAndSplitsLetters) {
    lang::runtime r({qv_string_get_library()});
    // Separators at the ends count, so ",a," with two commas gives three pieces, yet an empty text
    // gives an empty list and not one empty piece. Matches are taken from the left: in "b---c" the
    // first two dashes split and the third stays with "c".
    lang::check(r.rt, {
                          {"String.Split", {"t:a,,b", "t:,"}, QV_JSON, "[\"a\",\"\",\"b\"]"},
                          {"String.Split", {"t:,a,", "t:,"}, QV_JSON, "[\"\",\"a\",\"\"]"},
                          {"String.Split", {"t:ação", "t:"}, QV_JSON, "[\"a\",\"ç\",\"ã\",\"o\"]"},
                          {"String.Split", {"t:", "t:,"}, QV_JSON, "[]"},
                          {"String.Split", {"t:a--b---c", "t:--"}, QV_JSON, "[\"a\",\"b\",\"-c\"]"},
                          {"String.Split", {"t:abc", "t:;"}, QV_JSON, "[\"abc\"]"},
                      });
}

TEST(Text, LetterCodesBothWays) {
    lang::runtime r({qv_string_get_library()});
    // Code answers with the value of the first byte when that byte does not start a complete
    // letter, so "\xC3" gives 195. FromCode accepts up to 1114111 (0x10FFFF), the last code point;
    // 55296 (0xD800) is the first surrogate and gives an empty text, as does 0, which would end a
    // C string.
    lang::check(
        r.rt, {
                  {"String.Code", {"t:A"}, QV_INTEGER, "65"},
                  {"String.Code", {"t:ã"}, QV_INTEGER, "227"},
                  {"String.Code", {"t:😀"}, QV_INTEGER, "128512"},
                  {"String.Code", {"t:"}, QV_INTEGER, "0"},
                  {"String.Code", {"t:\x80x"}, QV_INTEGER, "128"},  // a stray continuation byte
                  {"String.Code", {"t:\xC3x"}, QV_INTEGER, "195"},  // the announced byte is missing
                  {"String.Code", {"t:\xC3"}, QV_INTEGER, "195"},   // cut short by the end
                  {"String.Code", {"t:\xFF"}, QV_INTEGER, "255"},
                  {"String.FromCode", {"i:65"}, QV_TEXT, "A"},
                  {"String.FromCode", {"i:227"}, QV_TEXT, "ã"},
                  {"String.FromCode", {"i:8364"}, QV_TEXT, "€"},
                  {"String.FromCode", {"i:128512"}, QV_TEXT, "😀"},
                  {"String.FromCode", {"i:1114111"}, QV_TEXT, "\xF4\x8F\xBF\xBF"},
                  {"String.FromCode", {"i:1114112"}, QV_TEXT, ""},
                  {"String.FromCode", {"i:55296"}, QV_TEXT, ""},
                  {"String.FromCode", {"i:0"}, QV_TEXT, ""},
                  {"String.FromCode", {"i:-65"}, QV_TEXT, ""},
                  {"String.FromCode", {"r:65.9"}, QV_TEXT, "A"},
                  {"String.FromCode", {"r:1e300"}, QV_TEXT, ""},
              });
}

TEST(Text, RoutinesAcceptNullAndBrokenUtf8) {
    // Owns a string returned by a routine. The temporary lives until the end of the full
    // expression, so the memory is released after the comparison has read p. A copy of the struct
    // would free the same pointer twice.
    struct freed {
        char* p;
        ~freed() { std::free(p); }
    };
    EXPECT_EQ(qv_string_length(nullptr), 0);
    EXPECT_STREQ(freed{qv_string_upper(nullptr)}.p, "");
    // A null search text behaves like an empty one and changes nothing, while a null replacement
    // deletes the matches.
    EXPECT_STREQ(freed{qv_string_replace("abc", nullptr, "x")}.p, "abc");
    EXPECT_STREQ(freed{qv_string_replace("abc", "b", nullptr)}.p, "ac");
    EXPECT_EQ(qv_string_find(nullptr, "a"), 0);
    EXPECT_FALSE(qv_string_is_number(nullptr));
    // A lead byte at the end announces more than is there: the letter ends with the text.
    EXPECT_EQ(qv_string_length("ab\xF0"), 3);
    EXPECT_EQ(qv_string_length("\xE2\x82"), 1);
    // The unfinished letter moves as a unit with its bytes in order. The expected text is split in
    // two because "\x82a" would be read as one hexadecimal escape.
    EXPECT_STREQ(freed{qv_string_reverse("a\xE2\x82")}.p,
                 "\xE2\x82"
                 "a");
    // F0 announces four bytes and two are present; they form letter 1, and the end 5 is pulled
    // back to it.
    EXPECT_STREQ(freed{qv_string_sub("\xF0\x9F", 1, 5)}.p, "\xF0\x9F");
    // A match that begins inside a letter is reported at that letter.
    EXPECT_EQ(qv_string_find("a\xC3\xA7", "\xA7"), 2);
}

}  // namespace
