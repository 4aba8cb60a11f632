// The highlighter's tokens and markup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <glob.h>
#include <sstream>
#include <string>
#include <vector>

#include "qv_syntax.h"
#include "../fixtures/shell.h"

namespace {

// Compares the highlighter's output with exact expected markup, then has independent readers judge
// it. The small helpers turn the library's allocated strings into std::string and build the
// expected token tags, and the table tests run short snippets of each kind of language through
// them. The judged tests go further: judge() highlights whole files, decode_lines() strips the
// markup again, and the result must equal the source as shown() and split_lines() prepare it. The
// collected markup is finally parsed by xmllint as one document.
std::string highlight(const std::string& text, const char* lang) {
    char* m = qv_syntax_highlight(text.c_str(), lang);
    std::string s = m ? m : "<null>";
    std::free(m);
    return s;
}

std::string inline_markup(const std::string& text, const char* lang) {
    char* m = qv_syntax_highlight_inline(text.c_str(), lang);
    // A null result becomes a visible "<null>", because building a std::string from a null pointer
    // is undefined; freeing null afterwards does nothing.
    std::string s = m ? m : "<null>";
    std::free(m);
    return s;
}

// The markup of one token.
std::string T(const char* type, const std::string& text) {
    // The colour comes from the library itself, so tests using this helper check only that a token
    // has the right type. The colour values are pinned separately in TypeColours.
    return std::string("<t type=\"") + type + "\" color=\"" + qv_syntax_type_color(type) + "\">" +
           text + "</t>";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SyntaxLanguages, NamesAliasesAndFileNamesNormalise) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The cases cover language names, aliases and file names, in any letter case. With "a.b.mjs"
    // the last extension decides, and in "dir.v2/Makefile" the dot belongs to a directory, so the
    // name has no known extension. The long run of c's must not be shortened into the extension
    // "c". Whatever is not recognised, null and empty included, gives "texto".
    const Case cases[] = {
        {"main.C", "c"},
        {"README.MD", "markdown"},
        {"HTML", "xml"},
        {"Makefile", "texto"},
        {"arquivo.", "texto"},
        {nullptr, "texto"},
        {"", "texto"},
        {"c++", "c"},
        {"x.hpp", "c"},
        {"py", "python"},
        {"a.b.mjs", "javascript"},
        {"cfg", "toml"},
        {"config.INI", "toml"},
        {"svg", "xml"},
        {"log", "texto"},
        {"json", "json"},
        {"python", "python"},
        {"texto", "texto"},
        {"dir.v2/Makefile", "texto"},
        {"a.cccccccccccccccccccccccccccccccccccccc", "texto"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(qv_syntax_normalize_lang(c.in), c.out) << (c.in ? c.in : "(null)");
    const char* names[] = {"c", "python", "javascript", "json", "toml", "xml", "markdown", "texto"};
    ASSERT_EQ(qv_syntax_language_count(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(qv_syntax_language_name(i), names[i]);
    // An index just past the end or below zero falls back to "texto" and not to null, so callers
    // can use the result as a string without checking it.
    EXPECT_STREQ(qv_syntax_language_name(8), "texto");
    EXPECT_STREQ(qv_syntax_language_name(-1), "texto");
}

TEST(SyntaxLanguages, TypeColours) {
    struct Case {
        const char* type;
        const char* color;
    };
    // Type names are case-sensitive: "KW" gets the same default colour as null, although "kw" has
    // its own.
    const Case cases[] = {{"kw", "#c678dd"},  {"type", "#e5c07b"}, {"str", "#98c379"},
                          {"num", "#d19a66"}, {"cmt", "#7f848e"},  {"pre", "#e06c75"},
                          {"fn", "#61afef"},  {"op", "#56b6c2"},   {"punc", "#abb2bf"},
                          {"id", "#9cdcfe"},  {"KW", "#d4d4d4"},   {nullptr, "#d4d4d4"}};
    for (const Case& c : cases) EXPECT_STREQ(qv_syntax_type_color(c.type), c.color);
}

TEST(SyntaxMarkup, WrapsEveryLine) {
    EXPECT_EQ(highlight("", "texto"), "<code lang=\"texto\">\n<line></line>\n</code>");
    // A trailing newline opens one more, empty line, so "a\n" gives two line elements.
    // split_lines() below counts lines in the same way.
    EXPECT_EQ(highlight("a\n", "txt"),
              "<code lang=\"texto\">\n<line>" + T("id", "a") + "</line>\n<line></line>\n</code>");
    EXPECT_EQ(highlight("1\n\n2", "nada"), "<code lang=\"texto\">\n<line>" + T("num", "1") +
                                               "</line>\n<line></line>\n<line>" + T("num", "2") +
                                               "</line>\n</code>");
    char* none = qv_syntax_highlight(nullptr, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "<code lang=\"texto\">\n<line></line>\n</code>");
    std::free(none);
    // Null text counts as empty text, not as a failure, so no error message may be left behind.
    EXPECT_STREQ(qv_syntax_last_error(), "");
    // The inline form differs from the full one here: with nothing to mark up it returns null,
    // where qv_syntax_highlight still returns a wrapper with one empty line.
    EXPECT_EQ(qv_syntax_highlight_inline("", "c"), nullptr);
    EXPECT_EQ(qv_syntax_highlight_inline(nullptr, "c"), nullptr);
    EXPECT_EQ(inline_markup("a\nb", "texto"), T("id", "a") + " " + T("id", "b"));
}

TEST(SyntaxMarkup, CodeTokens) {
    struct Case {
        const char* lang;
        std::string text;
        std::string markup;
    };
    // Each case is a single line, and the loop adds the wrapper around its markup. Several cases
    // come in pairs that show where a rule stops: '#' starts a directive after leading blanks but
    // stays plain text after other code, and "//" is a comment in C but an operator in Python. A
    // name followed by '(' becomes a function even with a space between them, as in "printf (s)".
    // Blanks, and characters a language gives no meaning, stay outside the tags.
    const Case cases[] = {
        {"py", "x = 1;", T("id", "x") + " " + T("op", "=") + " " + T("num", "1") + T("punc", ";")},
        {"c", "#include <stdio.h>", T("pre", "#include &lt;stdio.h&gt;")},
        {"c", "  # define X 1", "  " + T("pre", "# define X 1")},
        {"c", "a # b", T("id", "a") + " # " + T("id", "b")},
        {"c", "return (int)sizeof x;",
         T("kw", "return") + " " + T("punc", "(") + T("type", "int") + T("punc", ")") +
             T("kw", "sizeof") + " " + T("id", "x") + T("punc", ";")},
        {"c", "printf (s) + f(1)",
         T("fn", "printf") + " " + T("punc", "(") + T("id", "s") + T("punc", ")") + " " +
             T("op", "+") + " " + T("fn", "f") + T("punc", "(") + T("num", "1") + T("punc", ")")},
        {"c", "a /* x */ b // y",
         T("id", "a") + " " + T("cmt", "/* x */") + " " + T("id", "b") + " " + T("cmt", "// y")},
        {"c", "s = \"a\\\"b\" 'c'",
         T("id", "s") + " " + T("op", "=") + " " + T("str", "\"a\\\"b\"") + " " + T("str", "'c'")},
        {"c", "\"open", T("str", "\"open")},
        {"c", "x<<=0x1Fu.5 .5 a.b",
         T("id", "x") + T("op", "&lt;&lt;=") + T("num", "0x1Fu.5") + " " + T("num", ".5") + " " +
             T("id", "a") + T("op", ".") + T("id", "b")},
        {"c", "{a[1];@}",
         T("punc", "{") + T("id", "a") + T("punc", "[") + T("num", "1") + T("punc", "]") +
             T("punc", ";") + T("punc", "@") + T("punc", "}")},
        {"python", "def f(self): # c",
         T("kw", "def") + " " + T("fn", "f") + T("punc", "(") + T("type", "self") + T("punc", ")") +
             T("op", ":") + " " + T("cmt", "# c")},
        {"python", "str(x) print(x) 'it'",
         T("type", "str") + T("punc", "(") + T("id", "x") + T("punc", ")") + " " +
             T("fn", "print") + T("punc", "(") + T("id", "x") + T("punc", ")") + " " +
             T("str", "'it'")},
        {"python", "a // b", T("id", "a") + " " + T("op", "//") + " " + T("id", "b")},
        {"js", "const m = new Map(); console.log",
         T("kw", "const") + " " + T("id", "m") + " " + T("op", "=") + " " + T("kw", "new") + " " +
             T("type", "Map") + T("punc", "(") + T("punc", ")") + T("punc", ";") + " " +
             T("fn", "console") + T("op", ".") + T("fn", "log")},
        {"json", "{\"a\": [true, null]}",
         T("punc", "{") + T("str", "\"a\"") + T("op", ":") + " " + T("punc", "[") +
             T("kw", "true") + T("punc", ",") + " " + T("kw", "null") + T("punc", "]") +
             T("punc", "}")},
        {"toml", "a = false # c",
         T("id", "a") + " " + T("op", "=") + " " + T("kw", "false") + " " + T("cmt", "# c")},
        {"texto", "Ola mundo(2) + 'x'",
         T("id", "Ola") + " " + T("fn", "mundo") + T("punc", "(") + T("num", "2") + T("punc", ")") +
             " " + T("op", "+") + " '" + T("id", "x") + "'"},
        {"texto", "a\tb\r", T("id", "a") + "\t" + T("id", "b") + "\r"},
    };
    // The expected wrapper carries the normalised name, so a case given as "py" must come out as
    // lang="python".
    for (const Case& c : cases)
        EXPECT_EQ(highlight(c.text, c.lang), std::string("<code lang=\"") +
                                                 qv_syntax_normalize_lang(c.lang) + "\">\n<line>" +
                                                 c.markup + "</line>\n</code>")
            << c.lang << ": " << c.text;
}

TEST(SyntaxMarkup, LinesAreTokenisedApart) {
    EXPECT_EQ(highlight("a /* b\nc */ d", "c"), "<code lang=\"c\">\n<line>" + T("id", "a") + " " +
                                                    T("cmt", "/* b") + "</line>\n<line>" +
                                                    T("id", "c") + " " + T("op", "*/") + " " +
                                                    T("id", "d") + "</line>\n</code>");
    // For the same reason the closing quote on the second line starts a new, unterminated string
    // of its own.
    EXPECT_EQ(highlight("\"a\nb\"", "c"), "<code lang=\"c\">\n<line>" + T("str", "\"a") +
                                              "</line>\n<line>" + T("id", "b") + T("str", "\"") +
                                              "</line>\n</code>");
}

TEST(SyntaxMarkup, XmlTokens) {
    struct Case {
        std::string text;
        std::string markup;
    };
    // Text between tags stays bare and is only escaped, while the parts of a tag get tokens. A '>'
    // inside a quoted attribute value does not end the tag. An entity with no semicolon takes at
    // most 11 bytes after the '&': "&abcdefghijklmnop" is cut after the k, and "lmnop" follows as
    // plain text.
    const Case cases[] = {
        {"<a href=\"x\">", T("punc", "&lt;") + T("type", "a") + " " + T("id", "href") +
                               T("op", "=") + T("str", "\"x\"") + T("punc", "&gt;")},
        {"</b:c-d>", T("punc", "&lt;") + T("punc", "/") + T("type", "b:c-d") + T("punc", "&gt;")},
        {"<br/>", T("punc", "&lt;") + T("type", "br") + T("op", "/") + T("punc", "&gt;")},
        {"<!-- c -->x", T("cmt", "&lt;!-- c --&gt;") + "x"},
        {"<!-- aberto", T("cmt", "&lt;!-- aberto")},
        {"a &amp; b", "a " + T("num", "&amp;amp;") + " b"},
        {"&abcdefghijklmnop", T("num", "&amp;abcdefghijk") + "lmnop"},
        {"&x", T("num", "&amp;x")},
        {"<a b='1 > 2'>", T("punc", "&lt;") + T("type", "a") + " " + T("id", "b") + T("op", "=") +
                              T("str", "'1 &gt; 2'") + T("punc", "&gt;")},
        {"x > y", "x &gt; y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(highlight(c.text, "xml"),
                  "<code lang=\"xml\">\n<line>" + c.markup + "</line>\n</code>")
            << c.text;
    // an entity cut after 11 bytes never splits a character
    EXPECT_EQ(
        highlight("&abcdefghij\xC3\xA9z", "xml"),
        "<code lang=\"xml\">\n<line>" + T("num", "&amp;abcdefghij\xC3\xA9") + "z</line>\n</code>");
}

TEST(SyntaxMarkup, MarkdownTokens) {
    struct Case {
        std::string text;
        std::string markup;
    };
    // The markers at the start of a line differ in what they take in: "- " and "> " include the
    // space, "12." leaves it outside, and after "##" the space belongs to the title token.
    // Brackets nest, so "[a [b]]" is one token, and an unclosed bracket or backquote runs to the
    // end of the line.
    const Case cases[] = {
        {"## Titulo", T("kw", "##") + T("type", " Titulo")},
        {"- item", T("op", "- ") + "item"},
        {"12. um", T("op", "12.") + " um"},
        {"> cita", T("op", "&gt; ") + "cita"},
        {"**forte** e `c<d>` [a [b]](u)", T("op", "**") + "forte" + T("op", "**") + " e " +
                                              T("str", "`c&lt;d&gt;`") + " " + T("fn", "[a [b]]") +
                                              "(u)"},
        {"a < b & c", "a &lt; b &amp; c"},
        {"(x) [aberto", "(x) " + T("fn", "[aberto")},
        {"`sem fim", T("str", "`sem fim")},
        {"\"q\" *", "\"q\" " + T("op", "*")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(highlight(c.text, "md"),
                  "<code lang=\"markdown\">\n<line>" + c.markup + "</line>\n</code>")
            << c.text;
}

// The first literal is split after \x0c because a hex escape takes in every hex digit that
// follows, and the letter a is one; joined, it would name a different character.
TEST(SyntaxMarkup, ControlAndInvalidBytesKeepTheMarkupWellFormed) {
    // a form feed becomes its control picture, a stray byte U+FFFD; valid UTF-8 stays
    EXPECT_EQ(highlight("\x0c"
                        "a \xFF\xC3\xA9",
                        "c"),
              "<code lang=\"c\">\n<line>\xE2\x90\x8C" + T("id", "a") +
                  " \xEF\xBF\xBD\xC3\xA9</line>\n</code>");
    // The bytes E2 82 begin a three-byte character that the quote cuts short. Each of the two
    // becomes its own U+FFFD, and the quote still closes the string.
    EXPECT_EQ(highlight("\"\x01\xE2\x82\"", "c"),
              "<code lang=\"c\">\n<line>" + T("str", "\"\xE2\x90\x81\xEF\xBF\xBD\xEF\xBF\xBD\"") +
                  "</line>\n</code>");
}

// ------------------------------------------------------------ outside judges

// Reads the markup back as the code tab does: tags dropped, entities decoded, line by line.
std::vector<std::string> decode_lines(const std::string& m) {
    std::vector<std::string> lines;
    // Starts the search behind the opening code tag. If that tag is not found, the search below
    // also fails and the result has no lines.
    size_t p = m.find(">\n");
    while ((p = m.find("<line>", p)) != std::string::npos) {
        size_t end = m.find("</line>", p);
        // The 6 is the length of "<line>", so raw holds just what stands between the line tags.
        std::string raw = m.substr(p + 6, end - p - 6), out;
        for (size_t i = 0; i < raw.size();) {
            if (raw.compare(i, 3, "<t ") == 0)
                i = raw.find('>', i) + 1;
            else if (raw.compare(i, 4, "</t>") == 0)
                i += 4;
            else if (raw.compare(i, 5, "&amp;") == 0) {
                // Each entity is decoded once, and the index then moves past it. The markup
                // "&amp;lt;" therefore gives the text "&lt;" and not "<", which is what a source
                // containing "&lt;" needs.
                out += '&';
                i += 5;
            } else if (raw.compare(i, 4, "&lt;") == 0) {
                out += '<';
                i += 4;
            } else if (raw.compare(i, 4, "&gt;") == 0) {
                out += '>';
                i += 4;
            } else
                out += raw[i++];
        }
        lines.push_back(out);
        p = end;
    }
    return lines;
}

// The text the markup shows for a source: XML cannot carry control characters or bytes
// that are not UTF-8, so those appear as control pictures and U+FFFD.
std::string shown(const std::string& src) {
    std::string out;
    for (size_t i = 0; i < src.size();) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        // Tab, newline and carriage return are the only characters below 0x20 that XML 1.0 allows,
        // so they pass unchanged.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            out += "\xE2\x90";
            // The control pictures start at U+2400, whose UTF-8 form is E2 90 80, so adding the
            // code to the last byte selects the picture: a form feed, 0x0C, gives E2 90 8C.
            out += static_cast<char>(0x80 + c);
            ++i;
        } else if (c < 0x80) {
            out += src[i++];
        } else {
            // The lead byte gives the length of the sequence. Zero marks a byte that cannot start
            // one: a continuation byte, or C0 and C1, which could only begin overlong forms.
            size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            bool ok = n && i + n <= src.size();
            for (size_t k = 1; ok && k < n; ++k)
                ok = (static_cast<unsigned char>(src[i + k]) & 0xC0) == 0x80;
            if (ok) {
                out.append(src, i, n);
                i += n;
            } else {
                out += "\xEF\xBF\xBD";
                // Only one byte is skipped, so the bytes after a broken lead are judged again on
                // their own. A cut-off E2 82 gives two replacement characters, as the highlighter
                // does.
                ++i;
            }
        }
    }
    return out;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> lines;
    size_t p = 0;
    for (;;) {
        size_t nl = s.find('\n', p);
        // The rest of the text after the last newline is always added, even when it is empty. An
        // empty source gives one empty line and "a\n" gives "a" and "", matching the line elements
        // in the markup.
        lines.push_back(s.substr(p, nl == std::string::npos ? std::string::npos : nl - p));
        if (nl == std::string::npos) break;
        p = nl + 1;
    }
    return lines;
}

// Each source is highlighted, its markup read back line by line, and all of them checked
// by xmllint as one document.
void judge(const std::vector<std::string>& paths, const char* lang) {
    // A document may have only one root element, so the markup of all the sources is gathered
    // under this one and a single xmllint run covers them.
    std::string doc = "<todos>\n";
    for (const std::string& path : paths) {
        std::string src = read_file(path);
        // Without a language the path itself is passed, and its extension decides. The text goes
        // in as a C string, so the sources must hold no NUL byte: the highlighter would stop there
        // while shown() reads on.
        char* m = qv_syntax_highlight(src.c_str(), lang ? lang : path.c_str());
        ASSERT_NE(m, nullptr) << path;
        std::string markup = m;
        std::free(m);
        std::vector<std::string> got = decode_lines(markup), want = split_lines(shown(src));
        // The counts must match before the loop, which uses the same index for both vectors.
        ASSERT_EQ(got.size(), want.size()) << path;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << path << " line " << i + 1;
        doc += markup + "\n";
    }
    doc += "</todos>\n";
    std::string tmpl = qvtest::temp_root() + "/qv-syntax-XXXXXX";
    // mkstemp writes the chosen name over the X's in tmpl, so the string must be writable and is
    // used as the path from here on.
    int fd = mkstemp(tmpl.data());
    ASSERT_GE(fd, 0);
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint opens it.
    std::ofstream(tmpl, std::ios::binary) << doc;
    EXPECT_EQ(std::system((std::string("xmllint --noout ") + tmpl).c_str()), 0);
    std::remove(tmpl.c_str());
}

TEST(SyntaxJudged, EverySystemHeaderGivesWellFormedMarkup) {
    glob_t g;
    ASSERT_EQ(glob("/usr/include/*.h", 0, nullptr, &g), 0);
    // The paths are copied into strings first, because globfree releases the ones that glob
    // returned.
    std::vector<std::string> paths(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    globfree(&g);
    // Guards against a pass that proves nothing on a machine with hardly any headers installed.
    ASSERT_GT(paths.size(), 50u);
    judge(paths, nullptr);
}

TEST(SyntaxJudged, MarkdownClosingCodeTagsStayText) {
    std::string path = std::string(QV_SOURCE_DIR) + "/tests/data/syntax/amostra.md";
    judge({path}, nullptr);
    // the same file read as every other language is still well-formed
    for (const char* lang : {"c", "python", "javascript", "json", "toml", "xml", "texto"})
        judge({path}, lang);
    std::string m = highlight(read_file(path), "md");
    EXPECT_NE(m.find("fecha: &lt;/code&gt;"), std::string::npos);
    // find returns the first match. If that one starts 7 characters, the length of "</code>",
    // before the end, there is no earlier one, and those in the source were escaped.
    EXPECT_EQ(m.find("</code>"), m.size() - 7);  // only the wrapper closes the code element
}

}  // namespace
