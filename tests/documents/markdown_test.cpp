// The Markdown library: the block parser, the inline converter, the three writers, the
// blocks of the plug-in file, well-formed output for every CommonMark example and for
// arbitrary bytes (xmllint), and agreement with cmark on the subset the library reads.
#include <unistd.h>

#include <cstring>
#include <random>
#include <algorithm>
#include <map>
#include <set>

#include "doc_test_util.h"
#include "qv_markdown.h"
#include "../fixtures/shell.h"

namespace {

using namespace doctest;

// Takes ownership of a string returned by the library: copies it, then frees it, so a call site
// can't leak or reuse the pointer. A null result becomes "<null>", which makes a failed conversion
// show as a text mismatch instead of a crash.
std::string owned(char* s) {
    std::string out = s ? s : "<null>";
    std::free(s);
    return out;
}

// These wrappers pass c_str(), so the converter sees the text up to the first NUL byte and nothing
// after it.
std::string html(const std::string& md) { return owned(qv_markdown_to_html(md.c_str())); }
std::string xml(const std::string& md) { return owned(qv_markdown_to_xml(md.c_str())); }
// The defaults have to match what qv_markdown_to_svg uses by itself; LaysOutTheSvgImage compares
// the two.
std::string svg(const std::string& md, int w = 640, int f = 16) {
    return owned(qv_markdown_to_svg_opts(md.c_str(), w, f));
}

TEST(Markdown, ParsesLineOrientedBlocks) {
    struct Case {
        const char* md;
        const char* html;
    };
    // Many rows sit just either side of a rule: "#" plus a space is a heading while "#" plus a tab
    // or a letter is text, six hashes are the limit, and "- - -" is a rule while "-" alone is an
    // empty item. In HTML a change from bullet to number closes one list and opens another.
    const Case cases[] = {
        {"", ""},
        {"## Title", "<h2>Title</h2>\n"},
        {"#  spaced #", "<h1>spaced #</h1>\n"},
        {"####### seven", "<p>####### seven</p>\n"},
        {"#\ttab", "<p>#\ttab</p>\n"},
        {"#hash", "<p>#hash</p>\n"},
        {"#", "<h1></h1>\n"},
        {"one\ntwo  \n   three\n\nfour", "<p>one two three</p>\n<p>four</p>\n"},
        {"* a\n* b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        {"- a\n1. b", "<ul>\n<li>a</li>\n</ul>\n<ol>\n<li>b</li>\n</ol>\n"},
        {"+ a\ntext", "<ul>\n<li>a</li>\n</ul>\n<p>text</p>\n"},
        {"1.a", "<p>1.a</p>\n"},
        {"1. a", "<ol>\n<li>a</li>\n</ol>\n"},
        {"1)", "<ol>\n<li></li>\n</ol>\n"},
        {"1.\ta", "<p>1.\ta</p>\n"},
        {"-", "<ul>\n<li></li>\n</ul>\n"},
        {"---", "<hr>\n"},
        {"- - -", "<hr>\n"},
        {"_\t_ _", "<hr>\n"},
        {"**", "<p>**</p>\n"},
        {"*-*", "<p><em>-</em></p>\n"},
        {"> quoted *text*\n> again",
         "<blockquote>quoted <em>text</em></blockquote>\n<blockquote>again</blockquote>\n"},
        {"```python\nx < 1\n  indented  \n```",
         "<pre><code class=\"language-python\">x &lt; 1\n  indented\n</code></pre>\n"},
        {"```\n```", "<pre><code></code></pre>\n"},
        {"para\n```js\ncode", "<p>para</p>\n<pre><code>code\n</code></pre>\n"},
        {"``` a\"b\n```", "<pre><code class=\"language-a&quot;b\"></code></pre>\n"},
        {"text\r\nmore\r\n", "<p>text more</p>\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(html(c.md), c.html) << c.md;
    // A lone NUL ends the C string at once, so this is the empty document again.
    EXPECT_EQ(html(std::string(1, '\0')), "");
    // Null input must give an allocated empty string, not a null pointer, which owned() would turn
    // into "<null>".
    EXPECT_EQ(owned(qv_markdown_to_html(nullptr)), "");
}

TEST(Markdown, ConvertsInlineConstructs) {
    struct Case {
        const char* md;
        const char* html;
        const char* xml;
    };
    // Each input is one line that forms one paragraph, so the columns hold just the inline part
    // and the loop adds the wrapper. Delimiters without a partner, as in "a*b" or "[y](z", must
    // come out as the characters typed.
    const Case cases[] = {
        {"a*b", "a*b", "a*b"},
        {"**word", "**word", "**word"},
        {"_x_ and *y*", "<em>x</em> and <em>y</em>", "<italic>x</italic> and <italic>y</italic>"},
        {"**b** *i*", "<strong>b</strong> <em>i</em>", "<bold>b</bold> <italic>i</italic>"},
        {"**a *b* c**", "<strong>a <em>b</em> c</strong>", "<bold>a <italic>b</italic> c</bold>"},
        {"`a<b` & \"q\"", "<code>a&lt;b</code> &amp; \"q\"", "<code>a&lt;b</code> &amp; \"q\""},
        {"`open", "`open", "`open"},
        {"[l *x*](http://a?b&c)", "<a href=\"http://a?b&amp;c\">l <em>x</em></a>",
         "<link href=\"http://a?b&amp;c\">l <italic>x</italic></link>"},
        {"![alt \"t\"](p.png)", "<img alt=\"alt &quot;t&quot;\" src=\"p.png\">",
         "<image src=\"p.png\" alt=\"alt &quot;t&quot;\"/>"},
        {"! [x] [y](z", "! [x] [y](z", "! [x] [y](z"},
        {"<b>", "&lt;b&gt;", "&lt;b&gt;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(html(c.md), std::string("<p>") + c.html + "</p>\n") << c.md;
        EXPECT_EQ(xml(c.md),
                  std::string("<markdown>\n<paragraph>") + c.xml + "</paragraph>\n</markdown>")
            << c.md;
    }
}

TEST(Markdown, WritesTheXmlVocabulary) {
    EXPECT_EQ(xml(""), "<markdown>\n</markdown>");
    // The XML writer groups items differently from the HTML one: "- a", "1. b" and, past a blank
    // line, "2. c" land in a single list, marked ordered="false" although two of the items are
    // numbered.
    EXPECT_EQ(xml("## T\n- a\n1. b\n\n2. c\n> q\n---\n```py\nx\n```\np"),
              "<markdown>\n"
              "<heading level=\"2\">T</heading>\n"
              "<list ordered=\"false\">\n<item>a</item>\n<item>b</item>\n<item>c</item>\n</list>\n"
              "<quote>q</quote>\n"
              "<rule/>\n"
              "<code lang=\"py\">x\n</code>\n"
              "<paragraph>p</paragraph>\n"
              "</markdown>");
}

TEST(Markdown, LaysOutTheSvgImage) {
    EXPECT_EQ(svg(""),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"48\" viewBox=\"0 0 "
              "640 48\">\n"
              "  <rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
              "</svg>");
    // Inline markup is flattened to plain text here, so "Title *x*" is drawn as "Title x". A
    // numbered item gets the same circle as a bullet and keeps its "3." in the text, and a code
    // block is one text element with the line breaks inside it.
    EXPECT_EQ(svg("## Title *x*\n3. item `c`\n---\n> q & a\n```\nl1\nl2\n```\n###### six"),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"216\" viewBox=\"0 "
              "0 640 216\">\n"
              "  <rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
              "  <text x=\"16\" y=\"42\" font-family=\"sans-serif\" font-size=\"36\" "
              "font-weight=\"bold\" fill=\"#111111\">Title x</text>\n"
              "  <circle cx=\"28\" cy=\"81\" r=\"4\" fill=\"#555555\"/>\n"
              "  <text x=\"42\" y=\"86\" font-family=\"sans-serif\" font-size=\"16\" "
              "fill=\"#111111\">3. item c</text>\n"
              "  <line x1=\"16\" y1=\"102\" x2=\"624\" y2=\"102\" stroke=\"#cccccc\" "
              "stroke-width=\"1\"/>\n"
              "  <text x=\"30\" y=\"122\" font-family=\"sans-serif\" font-size=\"16\" "
              "font-style=\"italic\" fill=\"#666666\">q &amp; a</text>\n"
              "  <text x=\"30\" y=\"146\" font-family=\"monospace\" font-size=\"16\" "
              "fill=\"#333333\">l1\nl2\n</text>\n"
              "  <text x=\"16\" y=\"172\" font-family=\"sans-serif\" font-size=\"20\" "
              "font-weight=\"bold\" fill=\"#111111\">six</text>\n"
              "</svg>");
    // A width below 80 is 640 and a font size below 6 is 16.
    EXPECT_EQ(svg("x", 50, 5), svg("x", 640, 16));
    // 80 and 6 are themselves within the limits. If both fell back to the defaults, the two images
    // would be equal.
    EXPECT_NE(svg("x", 80, 6), svg("x", 640, 16));
    EXPECT_EQ(owned(qv_markdown_to_svg("x")), svg("x"));
    // Sizes far past any screen neither overflow nor break the layout.
    std::string huge = svg("# a\n- b\n---", 2147483647, 2147483647);
    // The largest int must be written as given. A sum that wrapped round would give a negative
    // number, so the next check looks for an attribute value that starts with a minus sign.
    EXPECT_NE(huge.find("width=\"2147483647\""), std::string::npos);
    EXPECT_EQ(huge.find("=\"-"), std::string::npos) << "no negative coordinate";
}

// Invalid UTF-8 and the control characters XML does not allow read as U+FFFD.
TEST(Markdown, CleansTextThatXmlCannotHold) {
    // The literals are split because a hex escape takes in all the hex digits after it: "\x01b"
    // would be one escape, not a control byte and a "b". Here \xC3 is a lead byte with no
    // continuation, \x7F is allowed and stays, and EF BF BE encodes U+FFFE, which XML forbids.
    EXPECT_EQ(html("a\x01"
                   "b\xFF"
                   "c\xC3"
                   "\x7F\xEF\xBF\xBE\tok"),
              "<p>a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD"
              "\x7F\xEF\xBF\xBD\tok</p>\n");
    // Each byte of a bad sequence gets its own replacement: three for the surrogate ED A0 80, four
    // for F4 90 80 80, which lies above U+10FFFF, and two for the overlong C0 AF.
    EXPECT_EQ(html("\xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF"),
              "<p>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
              "\xEF\xBF\xBD\xEF\xBF\xBD</p>\n");
    // Valid sequences of two, three and four bytes must pass through unchanged.
    EXPECT_EQ(html("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
              "<p>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</p>\n");
}

// One file per output in a fresh directory, checked by xmllint in one run.
struct xmllint_batch {
    std::string dir;
    xmllint_batch() {
        // mkdtemp replaces the six X's in place, so it needs the writable buffer of a named
        // string; afterwards name holds the real path.
        std::string name = qvtest::temp_root() + "/qv-md-XXXXXX";
        dir = mkdtemp(name.data()) ? name : "/tmp";
    }
    ~xmllint_batch() { run_command("rm -rf " + shell_quote(dir)); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // check() can read it. Binary mode keeps carriage returns and invalid bytes as they are.
    void add(const std::string& name, const std::string& content) {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }
    // xmllint's complaints about the XML and SVG files, then the HTML ones (empty: none).
    std::string check() {
        // --noout drops the parsed document and 2>&1 brings in the error stream, so what is
        // captured is the complaints. Add at least one set of outputs first: a POSIX shell passes
        // on a pattern with no match as a literal file name, and xmllint would complain about
        // that.
        std::string xml_run = run_command(std::string(QV_XMLLINT) + " --noout " + dir + "/*.xml " +
                                          dir + "/*.svg 2>&1")
                                  .out;
        // HTML needs its own run because --html switches the parser; void elements such as <hr>
        // and <img> have no end tag and would fail as XML.
        std::string html_run =
            run_command(std::string(QV_XMLLINT) + " --html --noout " + dir + "/*.html 2>&1").out;
        return xml_run + html_run;
    }
    // Writes the three conversions of one document. The stem has to be unique within the batch, or
    // a later document overwrites an earlier one unchecked. The HTML writer returns a fragment, so
    // it is wrapped in a full page before it is parsed.
    void add_outputs(const std::string& stem, const std::string& md) {
        add(stem + ".xml", xml(md));
        add(stem + ".svg", svg(md));
        add(stem + ".html", "<!DOCTYPE html>\n<html><head><title>t</title></head><body>\n" +
                                html(md) + "</body></html>\n");
    }
};

TEST(Markdown, OutputIsWellFormedForArbitraryBytes) {
    ASSERT_TRUE(file_exists(QV_XMLLINT)) << "xmllint (libxml2-utils) is needed";
    xmllint_batch batch;
    // The seed is fixed and the standard defines the output of mt19937, so a failure comes back
    // with the same documents on the next run.
    std::mt19937 rng(109);
    // Markdown delimiters, characters that need escaping and raw bytes. Bytes are drawn one at a
    // time, so \xC3 and \xA9 often appear apart as invalid UTF-8.
    const char alphabet[] = "*_`[]()!#>-+.1 \n\t&<>\"'x\xC3\xA9\x01\xFF\x80\x0B\r";
    for (int i = 0; i < 300; ++i) {
        std::string md(rng() % 200, ' ');
        // The "- 1" leaves out the literal's closing NUL, which would cut the document short at
        // c_str().
        for (char& c : md) c = alphabet[rng() % (sizeof alphabet - 1)];
        std::string stem = "r";
        batch.add_outputs(stem += std::to_string(i), md);
    }
    // Deeply nested delimiters are written as text past the nesting limit, not a crash.
    std::string deep;
    // 50000 rounds of five characters make 250000 characters of openers with no closer, which
    // would exhaust the stack if each one cost a level of recursion.
    for (int i = 0; i < 50000; ++i) deep += "**[*_";
    batch.add_outputs("deep", deep);
    std::string stars(100000, '*');
    batch.add_outputs("stars", stars);
    // An empty string means that neither xmllint run complained, about the random documents or the
    // two deep ones.
    EXPECT_EQ(batch.check(), "");
}

// One example of the spec: its place in the file counted from 1, the heading it stands under, the
// input and the expected HTML.
struct example {
    int number;
    std::string section, markdown, html;
};

// Replaces in one pass from left to right. The position moves past the inserted text, so a
// replacement that contains the searched text is not replaced again. The searched text must not be
// empty: find would match at every position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// The examples of the CommonMark spec (npm commonmark-spec), with "→" read as a tab.
std::vector<example> commonmark_examples() {
    // If the file can't be opened, the first getline fails and the result is empty; callers assert
    // a minimum count so that this doesn't pass as success.
    std::ifstream in(std::string(QV_NODE_MODULES) + "/commonmark-spec/spec.txt");
    // Examples are delimited by 32 backticks, so the shorter code fences inside them don't end
    // them.
    const std::string fence(32, '`');
    std::vector<example> out;
    std::string line, section;
    int state = 0;  // 0 prose, 1 markdown, 2 html
    while (std::getline(in, line)) {
        if (state == 0 && line == fence + " example") {
            // The number is the size before the push plus one, so the first example is 1. The
            // section is the last heading read in the prose.
            out.push_back({static_cast<int>(out.size()) + 1, section, "", ""});
            state = 1;
        } else if (state == 1 && line == ".") {
            state = 2;
        } else if (state == 2 && line == fence) {
            state = 0;
        } else if (state == 1) {
            // getline drops the newline, so it is put back; a non-empty example therefore ends
            // with one. The three bytes are the UTF-8 form of the arrow.
            out.back().markdown += replace_all(line, "\xE2\x86\x92", "\t") + "\n";
        } else if (state == 2) {
            out.back().html += replace_all(line, "\xE2\x86\x92", "\t") + "\n";
        } else if (line.rfind("## ", 0) == 0 || line.rfind("# ", 0) == 0) {
            // Reached in state 0 alone, because the branches above take each line of states 1 and
            // 2. A "# " line inside an example's Markdown therefore doesn't change the section.
            section = line.substr(line.find(' ') + 1);
        }
    }
    return out;
}

TEST(Markdown, OutputIsWellFormedForEveryCommonMarkExample) {
    ASSERT_TRUE(file_exists(QV_XMLLINT)) << "xmllint (libxml2-utils) is needed";
    std::vector<example> examples = commonmark_examples();
    // Guards against a missing or misread spec file, with which the loop below would check little
    // or nothing and still pass.
    ASSERT_GT(examples.size(), 600u) << "npm commonmark-spec (scripts/setup.sh)";
    xmllint_batch batch;
    for (const example& e : examples) {
        std::string stem = "e";
        batch.add_outputs(stem += std::to_string(e.number), e.markdown);
    }
    EXPECT_EQ(batch.check(), "");
}

// Whitespace runs become one space and vanish between tags; void elements lose their
// " /"; attributes are sorted; "&quot;" in text is a plain quote.
std::string normalise(const std::string& h) {
    // Leading white space is dropped because nothing is added while the result is empty. Text
    // inside <pre> is squeezed as well, so differences in the indentation of code are not seen by
    // tests that compare through this function.
    std::string s;
    for (size_t i = 0; i < h.size(); ++i) {
        char c = h[i];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            if (!s.empty() && s.back() != ' ') s += ' ';
            continue;
        }
        s += c;
    }
    // Has to follow the squeeze above, which has turned a line break between tags into the single
    // space matched here. It also removes a space between two inline elements, on both sides of
    // the comparison alike.
    s = replace_all(s, "> <", "><");
    s = replace_all(s, " />", ">");
    s = replace_all(s, "&quot;", "\"");
    // The library writes a quote line's text straight inside blockquote.
    s = replace_all(s, "<blockquote><p>", "<blockquote>");
    // Relies on the white space between tags being gone. cmark's
    // "<blockquote>\n<p>x</p>\n</blockquote>" is by now "<blockquote><p>x</p></blockquote>" and
    // ends up as "<blockquote>x</blockquote>".
    s = replace_all(s, "</p></blockquote>", "</blockquote>");
    if (!s.empty() && s.front() == ' ') s.erase(0, 1);
    // The newline that ends the output has become one trailing space.
    if (!s.empty() && s.back() == ' ') s.pop_back();
    // Sort the attributes of each tag: <img src="a" alt="b"> and <img alt="b" src="a"> agree.
    std::string out;
    // Copies the text before each tag unchanged, then rebuilds the tag from its name and its
    // sorted attributes. The index moves past the closing ">" each time.
    for (size_t i = 0; i < s.size();) {
        size_t lt = s.find('<', i);
        if (lt == std::string::npos) {
            out += s.substr(i);
            break;
        }
        out += s.substr(i, lt - i);
        size_t gt = s.find('>', lt);
        if (gt == std::string::npos) gt = s.size() - 1;
        std::string tag = s.substr(lt + 1, gt - lt - 1);
        std::vector<std::string> parts;
        size_t sp = tag.find(' ');
        // With no space in the tag, sp is npos and the name is the whole tag, closing tags
        // included.
        std::string name = tag.substr(0, sp);
        while (sp != std::string::npos) {
            // sp is the space before an attribute, and q1 and q2 are the quotes round its value.
            // For img src="a" alt="b", sp is 3, q1 is 8 and q2 is 10, so seven characters from
            // index 4 give src="a", and sp moves to 11, the next space.
            size_t q1 = tag.find('"', sp),
                   q2 = q1 == std::string::npos ? q1 : tag.find('"', q1 + 1);
            // An attribute without a pair of quotes can't be split this way, so the rest of the
            // tag is kept as one part.
            if (q2 == std::string::npos) {
                parts.push_back(tag.substr(sp + 1));
                break;
            }
            parts.push_back(tag.substr(sp + 1, q2 - sp));
            sp = q2 + 1 < tag.size() ? q2 + 1 : std::string::npos;
        }
        std::sort(parts.begin(), parts.end());
        out += "<" + name;
        for (const std::string& p : parts) out += " " + p;
        out += ">";
        i = gt + 1;
    }
    return out;
}

// The subset the library reads as CommonMark does: the examples made only of its
// constructs, written the way it reads them. cmark reads more (nesting, laziness, loose
// lists, delimiter runs); an example outside the subset is not compared.

bool is_space_or_edge(const std::string& t, size_t i) { return i >= t.size() || t[i] == ' '; }

// What may come after a closing delimiter: the end of the text, a space or one of these marks. A
// letter may not, so "*a*b" has no close at its second star.
bool is_closing_follower(const std::string& t, size_t i) {
    return i >= t.size() || std::strchr(" .,;:!?)", t[i]) != nullptr;
}

// Inline text: emphasis delimiters open at the start of a word and close at its end, the
// same kind never nests and '*' holds no other '*'; code spans use one backtick and hold
// no delimiters; links and images are plain "[text](url)" with a simple URL.
bool inline_in_subset(const std::string& t) {
    // Escapes, entities, autolinks and raw HTML all need one of these characters, so the text is
    // refused at the first one.
    if (t.find_first_of("\\&<>") != std::string::npos) return false;
    if (t.find("\xC2\xA0") != std::string::npos)
        return false;  // a no-break space is white space to cmark
    if (t.find("__") != std::string::npos || t.find("***") != std::string::npos) return false;
    // A stack of the delimiters still open, innermost last.
    std::vector<std::string> open;
    int brackets = 0;
    for (size_t i = 0; i < t.size();) {
        char c = t[i];
        if (c == '`') {
            size_t close = t.find('`', i + 1);
            // Refuses an unclosed span and two backticks in a row, which would be an empty span
            // here but a longer delimiter to cmark.
            if (close == std::string::npos || close == i + 1) return false;
            std::string code = t.substr(i + 1, close - i - 1);
            if (code.front() == ' ' || code.back() == ' ' ||
                code.find_first_of("[]") != std::string::npos)
                return false;
            // Outside emphasis a span may hold delimiters, as in `x_y`; inside it they are
            // refused, because they could be taken for the closing one.
            if (!open.empty() && code.find_first_of("*_") != std::string::npos) return false;
            i = close + 1;
            continue;
        }
        if (c == '[' || (c == '!' && i + 1 < t.size() && t[i + 1] == '[')) {
            // b is the index of the "[", one further on for an image. In "![a](u)" b is 1, close
            // is 3 and paren is 6, which gives the label "a" and the URL "u".
            size_t b = c == '!' ? i + 1 : i;
            size_t close = t.find(']', b + 1);
            if (close == std::string::npos || close + 1 >= t.size() || t[close + 1] != '(')
                return false;
            size_t paren = t.find(')', close + 2);
            if (paren == std::string::npos) return false;
            std::string label = t.substr(b + 1, close - b - 1),
                        url = t.substr(close + 2, paren - close - 2);
            if (label.find('[') != std::string::npos) return false;
            if (!open.empty() && label.find_first_of("*_") != std::string::npos) return false;
            // The allowed characters include no space and no quote, so a link with a title is
            // refused here. The first ")" has already ended the URL, so it can't hold one either.
            for (char u : url)
                if (!isalnum(static_cast<unsigned char>(u)) && !std::strchr("/:.?=#~%-", u))
                    return false;
            if (c == '!') {
                // An image's label becomes the alt attribute, which is plain text, so no markup is
                // accepted in it.
                if (label.find_first_of("*_`") != std::string::npos) return false;
                i = paren + 1;
                continue;
            }
            // The label is checked with a stack of its own, so emphasis has to open and close
            // within it and can't cross the bracket.
            if (!inline_in_subset(label)) return false;
            ++brackets;
            i = paren + 1;
            continue;
        }
        // Plain text at this point: a "[" that starts a link has been consumed together with its
        // "]" and parentheses.
        if (c == ']' || c == '(' || c == ')') {
            ++i;
            continue;
        }
        if (c == '*' || c == '_') {
            std::string d =
                c == '*' && i + 1 < t.size() && t[i + 1] == '*' ? "**" : std::string(1, c);
            // In "*a*" the first star opens, being at the start with a letter after it, and the
            // second closes, having a letter before it and the end after it. In "a*b" the star can
            // do neither and the text is refused.
            bool can_open = (i == 0 || t[i - 1] == ' ') && !is_space_or_edge(t, i + d.size());
            bool can_close = i > 0 && t[i - 1] != ' ' && is_closing_follower(t, i + d.size());
            // Closing is tried first and must match the innermost open delimiter, so crossed pairs
            // such as "**a *b** c*" are refused.
            if (can_close && !open.empty() && open.back() == d) {
                open.pop_back();
            } else if (can_open) {
                // "**a *b* c**" passes, since the open "**" is neither the same delimiter nor a
                // single star. "*a **b** c*" is refused, because nothing may open inside a single
                // star.
                for (const std::string& o : open)
                    if (o == d || o == "*") return false;
                open.push_back(d);
            } else {
                return false;
            }
            i += d.size();
            continue;
        }
        ++i;
    }
    // A delimiter left open at the end refuses the text.
    return open.empty() && brackets >= 0;
}

enum line_kind { L_BLANK, L_PARA, L_HEADING, L_RULE, L_QUOTE, L_BULLET, L_ORDERED, L_FENCE };

// Classifies one line by its first characters; the order of the tests matters. The empty line goes
// first because later tests read l[0], and the rule goes before the bullet because "- - -" fits
// both. A line with leading spaces falls through to L_PARA unless it matches nothing earlier, and
// in_subset refuses it.
line_kind kind_of(const std::string& l) {
    if (l.empty()) return L_BLANK;
    if (l.rfind("```", 0) == 0) return L_FENCE;
    size_t h = l.find_first_not_of('#');
    // h is the number of hashes, so "#hash" fails for want of a space and seven hashes fail the
    // limit.
    if (h >= 1 && h <= 6 && (h == l.size() || l[h] == ' ')) return L_HEADING;
    // The line may hold just its first character and spaces, with at least three of that
    // character: "* * *" is a rule, while "* *" has two and goes on to be a bullet.
    if (std::strchr("*-_", l[0]) &&
        l.find_first_not_of(std::string(1, l[0]) + " ") == std::string::npos &&
        std::count(l.begin(), l.end(), l[0]) >= 3)
        return L_RULE;
    if (l[0] == '>') return L_QUOTE;
    if (std::strchr("*+-", l[0]) && (l.size() == 1 || l[1] == ' ')) return L_BULLET;
    // d is the length of the number. In "12) x" it is 2, the ")" is at 2 and the space at 3. A
    // line of digits alone gives npos and is a paragraph.
    size_t d = l.find_first_not_of("0123456789");
    if (d > 0 && d != std::string::npos && (l[d] == '.' || l[d] == ')') &&
        (d + 1 == l.size() || l[d + 1] == ' '))
        return L_ORDERED;
    return L_PARA;
}

// The text after a list marker, a quote marker or a heading's hashes.
std::string content_of(const std::string& l, line_kind k) {
    // k must be the kind that kind_of gave for this line, since the marker is assumed to be there.
    // For "12) x" the ")" is at 2, so the search for text starts at 3 and returns "x". A marker
    // with nothing after it gives an empty string.
    size_t at = 0;
    if (k == L_QUOTE) at = 1;
    if (k == L_BULLET) at = 1;
    if (k == L_ORDERED) at = l.find_first_of(".)") + 1;
    if (k == L_HEADING) at = l.find_first_not_of('#');
    size_t text = l.find_first_not_of(' ', at);
    return text == std::string::npos ? "" : l.substr(text);
}

// Tells whether both converters should read the document alike. It walks the lines, remembers the
// kind of the previous one and returns false at the first construct that cmark would read
// differently. Two spaces before a newline are a hard break to cmark, but the library joins the
// lines with one space.
bool in_subset(const std::string& md) {
    if (md.find('\t') != std::string::npos || md.find("  \n") != std::string::npos) return false;
    std::vector<std::string> lines;
    for (size_t at = 0; at < md.size();) {
        size_t nl = md.find('\n', at);
        // Without a final newline nl is npos, and substr cuts the oversized length to the rest of
        // the text. A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
        lines.push_back(md.substr(at, nl - at));
        at = nl == std::string::npos ? md.size() : nl + 1;
    }
    line_kind prev = L_BLANK;
    std::string prev_marker;
    // Lines of a paragraph are collected and checked together, because emphasis or a code span may
    // open on one line and close on the next.
    std::string paragraph;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        line_kind k = kind_of(l);
        if (k == L_FENCE) {
            // Exactly three backticks and at most one word of language, closed by three.
            std::string info = l.substr(3);
            if (info.find_first_of("` ~") != std::string::npos || info.size() > 31) return false;
            size_t j = i + 1;
            while (j < lines.size() && lines[j].rfind("```", 0) != 0) ++j;
            // Refuses a block that isn't closed, or whose closing line has anything besides the
            // three backticks.
            if (j == lines.size() || lines[j] != "```") return false;
            // Jumps to the closing line, and the loop's increment passes it, so the code inside is
            // not classified as Markdown.
            i = j;
            prev = L_FENCE;
            continue;
        }
        if (k != L_BLANK && l[0] == ' ') return false;  // indentation means something to cmark
        if (k != L_PARA && !paragraph.empty()) {
            if (!inline_in_subset(paragraph)) return false;
            paragraph.clear();
        }
        switch (k) {
        case L_BLANK: break;
        case L_PARA:
            if (l.find_first_not_of("=") == std::string::npos) return false;  // setext underline
            if (prev == L_QUOTE || prev == L_BULLET || prev == L_ORDERED)
                return false;  // lazy line
            // A tilde fence or a link reference definition; to cmark neither is paragraph text.
            if (l.rfind("~~~", 0) == 0 || (l[0] == '[' && l.find("]:") != std::string::npos))
                return false;
            paragraph += (paragraph.empty() ? "" : " ") + l;
            break;
        case L_HEADING: {
            std::string text = content_of(l, k);
            if (!text.empty() && text.back() == '#') return false;  // a closing sequence
            if (!inline_in_subset(text)) return false;
            break;
        }
        case L_RULE:
            // Under a paragraph just the dash form is ambiguous; "***" and "___" are rules to
            // both.
            if (prev == L_PARA && l[0] == '-') return false;  // a setext heading to cmark
            break;
        case L_QUOTE:
        case L_BULLET:
        case L_ORDERED: {
            std::string text = content_of(l, k);
            if (k != L_QUOTE && (prev == L_PARA || prev == L_QUOTE)) return false;  // interrupting
            if (k == L_QUOTE && prev == L_QUOTE) return false;  // one quote of several lines
            std::string marker = k == L_BULLET    ? l.substr(0, 1)
                                 : k == L_ORDERED ? l.substr(l.find_first_of(".)"), 1)
                                                  : "";
            // True for items on adjacent lines of the same kind. A blank line between them sets
            // prev to L_BLANK, and the looseness check further down deals with that case.
            bool same_run = (prev == L_BULLET || prev == L_ORDERED) && prev == k;
            if (same_run && marker != prev_marker)
                return false;  // another bullet starts another list
            if ((prev == L_BULLET || prev == L_ORDERED) && k != prev && k != L_QUOTE) return false;
            // cmark writes a start attribute when a list begins with a number other than 1, while
            // the library's list tag has none. Later items of the run may have any number.
            if (k == L_ORDERED && !same_run && std::stol(l.substr(0, l.find_first_of(".)"))) != 1)
                return false;
            // Blank line between items of a list makes it loose.
            if ((k == L_BULLET || k == L_ORDERED) && i >= 2 && lines[i - 1].empty() &&
                kind_of(lines[i - 2]) == k)
                return false;
            if (!text.empty() && kind_of(text) != L_PARA) return false;  // a block inside
            // The marker must be followed by exactly one space or by nothing, so ">a" and ">  a"
            // are both refused.
            if (k == L_QUOTE && l.size() > 1 && (l[1] != ' ' || (l.size() > 2 && l[2] == ' ')))
                return false;
            if (!inline_in_subset(text)) return false;
            prev_marker = marker;
            break;
        }
        // Not reached, since fences are handled above the switch with continue; it completes the
        // enum's cases.
        case L_FENCE: break;
        }
        prev = k;
    }
    // A paragraph that runs to the end of the document has no later line to trigger its check, so
    // that happens here.
    return paragraph.empty() || inline_in_subset(paragraph);
}

// Names are compared exactly with the headings commonmark_examples() reads from the spec. A
// renamed heading would silently drop its examples from the comparison.
const std::set<std::string> k_subset_sections = {"Thematic breaks",
                                                 "ATX headings",
                                                 "Fenced code blocks",
                                                 "Paragraphs",
                                                 "Blank lines",
                                                 "Block quotes",
                                                 "List items",
                                                 "Lists",
                                                 "Code spans",
                                                 "Emphasis and strong emphasis",
                                                 "Links",
                                                 "Images",
                                                 "Soft line breaks",
                                                 "Textual content"};

// Examples of the subset where the line-oriented reading differs from CommonMark on purpose.
const std::map<int, const char*> k_differs_by_design = {};

TEST(Markdown, AgreesWithCmarkOnTheSubset) {
    ASSERT_TRUE(file_exists(QV_CMARK)) << "cmark is needed";
    std::vector<example> examples = commonmark_examples();
    ASSERT_GT(examples.size(), 600u) << "npm commonmark-spec (scripts/setup.sh)";
    std::vector<std::string> differ;
    int compared = 0;
    for (const example& e : examples) {
        // Both filters apply: the section must be listed and the text itself must pass in_subset.
        if (!k_subset_sections.count(e.section) || !in_subset(e.markdown)) continue;
        ++compared;
        // cmark reads standard input when it is given no file name.
        command_result ref = run_command(QV_CMARK, &e.markdown);
        ASSERT_EQ(ref.status, 0);
        std::string ours = normalise(html(e.markdown)), theirs = normalise(ref.out);
        bool excused = k_differs_by_design.count(e.number) > 0;
        // Differences are gathered rather than asserted at once, so one run reports them all.
        // Newlines in the Markdown are shown as "\n" to keep each input on one line.
        if (ours != theirs && !excused)
            differ.push_back(std::to_string(e.number) + " (" + e.section +
                             "): " + replace_all(e.markdown, "\n", "\\n") +
                             "\n      ours:  " + ours + "\n      cmark: " + theirs);
        // Keeps the exception list honest: an entry whose example has come to agree fails the test
        // until it is removed.
        if (ours == theirs && excused)
            differ.push_back(std::to_string(e.number) + " is listed but agrees");
    }
    // If in_subset became too strict, few examples would be compared and the test would pass
    // without proving much.
    EXPECT_GT(compared, 50) << "the subset holds examples";
    std::string list;
    for (const std::string& d : differ) list += "\n  " + d;
    EXPECT_TRUE(differ.empty()) << differ.size() << " of " << compared
                                << " examples differ:" << list;
}

// Documents written the way the library reads them convert as cmark converts them.
TEST(Markdown, AgreesWithCmarkOnDocumentsOfTheSubset) {
    ASSERT_TRUE(file_exists(QV_CMARK)) << "cmark is needed";
    // Every entry has to pass in_subset, which is asserted before the comparison, so a new
    // document must keep to its rules. In "c\xC3\xB3\x64igo" the "d" is written as an escape
    // because it is a hex digit and would otherwise join the one before it.
    const char* documents[] = {
        "# Quovix\n\nA *block* editor with **libraries** and `code`.\n\n## Lists\n\n- one\n"
        "- two with [a link](http://example.com/x)\n- three\n\n1. first\n2. second\n\n---\n\n"
        "```python\ndef f(x):\n    return x * 2\n```\n\n> A quote line.\n\nEnd "
        "![logo](img/logo.png) here.\n",
        "Plain paragraph\nspanning two lines.\n\n***\n\n### Small heading\n\n* star item\n* "
        "another _one_\n",
        "Text with \"quotes\" and 'apostrophes', commas, and (parentheses).\n\n1) a\n2) b\n",
        "**Bold *and italic* inside**\n\n_under_ score and `x_y`\n",
        "```\nno language\n  keeps indentation\n\n```\n\n#### Four\n",
        "# Ol\xC3\xA1, mundo\n\nAcentua\xC3\xA7\xC3\xA3o *\xC3\xAAnfase* e c\xC3\xB3\x64igo "
        "`\xC3\xA7`.\n",
        "- a\n- b\n\n1. c\n\n- d\n",
        "Links: [one](a.html), [*two*](b.html#x) and ![img](c.png).\n\n> **Note:** quoted "
        "`code`.\n",
        "###### Six\n\n- - -\n\nFinal *line*.\n",
    };
    for (const char* md : documents) {
        ASSERT_TRUE(in_subset(md)) << md;
        std::string input = md;
        command_result ref = run_command(QV_CMARK, &input);
        ASSERT_EQ(ref.status, 0);
        // Both sides go through normalise, so attribute order, the form of void elements and the
        // paragraph inside a quote don't count as differences.
        EXPECT_EQ(normalise(html(md)), normalise(ref.out)) << md;
    }
}

TEST(Markdown, PluginBlocksConvertAndDocumentThemselves) {
    plugin_runtime p("markdown");
    ASSERT_NE(p.lib, nullptr) << quovix_last_error(p.rt);
    EXPECT_STREQ(qv_library_name(p.lib), "quovix-markdown");
    EXPECT_STREQ(qv_library_category(p.lib)->name, "Markdown");
    EXPECT_FLOAT_EQ(qv_library_category(p.lib)->color[2], 139 / 255.0f);
    block_runner to_html(p, "Markdown.ToHtml"), to_xml(p, "Markdown.ToXml"),
        to_svg(p, "Markdown.ToSvg");
    EXPECT_EQ(to_html.text({text("# a *b*")}), "<h1>a <em>b</em></h1>\n");
    EXPECT_EQ(to_xml.text({text("# a")}),
              "<markdown>\n<heading level=\"1\">a</heading>\n</markdown>");
    EXPECT_EQ(to_svg.text({text("")}), svg(""));
    // An integer on the input is converted to text before it is read as Markdown, so 7 becomes a
    // paragraph.
    EXPECT_EQ(to_html.text({qv_value_integer(7)}), "<p>7</p>\n") << "the input's text form";
    EXPECT_STREQ(quovix_last_error(p.rt), "");
    EXPECT_EQ(to_svg.block->dirty, 0);
    // The library's source is read so that the function name in each block's metadata can be
    // looked up in the code itself.
    std::string source =
        read_file(std::string(QV_SOURCE_DIR) + "/libraries/quovix-markdown/src/qv_markdown.cpp");
    struct Row {
        const char* type;
        const char* fn;
        const char* text;
    };
    const Row rows[] = {{"Markdown.ToHtml", "eval_html", "Converte Markdown para HTML"},
                        {"Markdown.ToXml", "eval_xml", "Converte Markdown para XML"},
                        {"Markdown.ToSvg", "eval_svg", "Converte Markdown para uma imagem SVG"}};
    for (const Row& r : rows) {
        const qv_meta* m = qv_meta_find(r.type);
        ASSERT_NE(m, nullptr) << r.type;
        EXPECT_STREQ(m->function, r.fn);
        EXPECT_STREQ(m->source, "src/qv_markdown.cpp");
        EXPECT_STREQ(m->description, r.text);
        // Fails when an evaluation function is renamed in the source but not in the metadata, or
        // the other way round.
        EXPECT_NE(source.find(std::string("void ") + r.fn + "("), std::string::npos) << r.fn;
    }
}

// Runs two blocks from a JSON program through the command-line runner; the results are printed in
// the order of the "eval" list.
TEST(Markdown, QvrunRunsTheBlocksFromTheFile) {
    command_result r = qvrun("markdown", R"({"blocks": {
        "h": {"type": "Markdown.ToHtml", "inputs": ["**x**"]},
        "x": {"type": "Markdown.ToXml", "inputs": ["---"]}},
      "eval": ["h", "x"]})");
    EXPECT_EQ(r.status, 0) << r.out;
    // The HTML value ends with its own newline and the runner adds another, which leaves a blank
    // line after "h". The XML value has no final newline, so "x" is followed by one.
    EXPECT_EQ(
        r.out,
        "h.0 texto: <p><strong>x</strong></p>\n\nx.0 texto: <markdown>\n<rule/>\n</markdown>\n");
}

}  // namespace
