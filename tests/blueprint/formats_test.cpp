// Project files: JSON written and read back, XML and CSV exports, judged by outside readers.
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "bp_test_util.h"

using bp_test::project_ptr;
using bp_test::text_ptr;

namespace {

const std::string k_fixture = std::string(QV_SOURCE_DIR) + "/tests/data/blueprint/projeto.json";

// The serialized text belongs to the caller; text_ptr frees it once str() has made the copy that
// is returned.
std::string save_text(const qv_bp_project* p, int format, int pretty = 1) {
    text_ptr t(qv_blueprint_serialize(p, format, pretty));
    return t.str();
}

// The caller owns the result. A message does not mean failure: a project that was repaired while
// reading comes back non-null with a message, so tests check the two separately.
qv_bp_project* parse(const std::string& text, std::string* error = nullptr) {
    char buf[256] = "";
    qv_bp_project* p = qv_blueprint_parse(text.c_str(), QV_BP_JSON, buf, sizeof buf);
    if (error) *error = buf;
    return p;
}

TEST(BlueprintFiles, FixtureRoundTripsByteForByte) {
    // Starting from "x" makes the later check for an empty string prove that a successful load
    // clears the message.
    char err[160] = "x";
    project_ptr p(qv_blueprint_load_file(k_fixture.c_str(), err, sizeof err));
    ASSERT_TRUE(p) << err;
    EXPECT_STREQ(err, "");
    std::string dir = bp_test::temp_dir();
    std::string out = dir + "/saida.json";
    ASSERT_TRUE(qv_blueprint_save_file(p.get(), out.c_str(), QV_BP_JSON, 1));
    // This holds only while the fixture is laid out just as the pretty writer does it. A change to
    // key order, indentation or number form needs the fixture rewritten as well.
    EXPECT_EQ(bp_test::read_file(out), bp_test::read_file(k_fixture));
    EXPECT_EQ(bp_test::run("/usr/bin/python3 -m json.tool " + out + " > /dev/null"), 0);
    // the compact form reads back to the same record
    project_ptr again(parse(save_text(p.get(), QV_BP_JSON, 0)));
    ASSERT_TRUE(again);
    EXPECT_EQ(save_text(again.get(), QV_BP_JSON), bp_test::read_file(k_fixture));
    bp_test::run("rm -rf " + dir);
}

TEST(BlueprintFiles, RecordReadsBackWithEveryField) {
    project_ptr p(bp_test::sample_project());
    project_ptr q(parse(save_text(p.get(), QV_BP_JSON)));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->cur_tab, 1);
    ASSERT_EQ(q->tab_count, 2);
    const qv_bp_tab& a = p->tabs[0];
    const qv_bp_tab& b = q->tabs[0];
    EXPECT_STREQ(b.name, "Principal");
    EXPECT_EQ(b.ws_sx, a.ws_sx);
    EXPECT_EQ(b.ws_sy, a.ws_sy);
    EXPECT_EQ(b.color, 3);
    // The count is the highest used slot plus one, 5 + 1, so the empty slot 4 is counted and must
    // come back unused.
    ASSERT_EQ(b.slot_count, 6);
    for (int s = 0; s < 6; ++s) {
        const qv_bp_block& x = a.blocks[s];
        const qv_bp_block& y = b.blocks[s];
        EXPECT_EQ(y.used, x.used) << s;
        EXPECT_STREQ(y.type, x.type);
        EXPECT_EQ(y.x, x.x);
        EXPECT_EQ(y.y, x.y);
        EXPECT_EQ(y.parent, x.parent);
        EXPECT_EQ(y.prel, x.prel);
        EXPECT_EQ(y.next, x.next);
        EXPECT_EQ(0, std::memcmp(y.sub, x.sub, sizeof x.sub));
        EXPECT_EQ(0, std::memcmp(y.args, x.args, sizeof x.args));
        // Whole arrays are compared, including the bytes after each terminating NUL, so the reader
        // must leave the unused tail of every text as it was in the fresh record.
        EXPECT_EQ(0, std::memcmp(y.in_text, x.in_text, sizeof x.in_text)) << s;
        EXPECT_STREQ(y.lit, x.lit);
    }
    ASSERT_EQ(b.top_count, 2);
    EXPECT_EQ(b.top[1], 5);
    ASSERT_EQ(b.group_count, 1);
    EXPECT_EQ(b.groups[0].w, 300.5f);
    EXPECT_STREQ(b.groups[0].title, "Grupo, um");
    EXPECT_EQ(q->tabs[1].composite, 1);
    EXPECT_EQ(q->tabs[1].comp_id, 0);
    // The sample adds this tab with an empty name; a nameless tab is called after its position,
    // here the second.
    EXPECT_STREQ(q->tabs[1].name, "Codigo 2");
    ASSERT_EQ(q->user_block_count, 1);
    // The comparison covers the whole struct, so unused names, text tails and any padding must
    // match as well as the filled fields.
    EXPECT_EQ(0, std::memcmp(&q->user_blocks[0], &p->user_blocks[0], sizeof(qv_bp_user_block)));
    ASSERT_EQ(q->var_count, p->var_count);
    EXPECT_EQ(q->variables[2].kind, QV_BP_VAR_TEXT);
    EXPECT_STREQ(q->variables[2].text, "007");
}

// Positions are floats and variables doubles: both come back bit for bit, non-finite
// values included, and the file stays valid JSON.
TEST(BlueprintFiles, NumbersKeepTheirExactValue) {
    // The values sit at the edges of double: 5e-324 is the smallest positive one, -0.0 has only
    // its sign to lose, and 9007199254740993 is 2^53 + 1, which is already rounded to
    // 9007199254740992 when compiled.
    const double reals[] = {0.1,  1.0 / 3, 123.456789, 1e300,     -0.0, 5e-324, 9007199254740993.0,
                            1e21, -2.5e-8, INFINITY,   -INFINITY, NAN};
    // The same edges for float: 16777217 is 2^24 + 1 and is stored as 16777216, 3.4e38 is close to
    // the largest value and 1.17549435e-38 is the smallest normal one.
    const float floats[] = {0.1f, 1e-7f, 16777217.0f, 123.456789f, -0.0f, 3.4e38f, 1.17549435e-38f};
    project_ptr p(qv_blueprint_new());
    qv_bp_tab* tab = qv_blueprint_tab(p.get(), qv_blueprint_add_tab(p.get(), "t", 0));
    int i = 0;
    for (float f : floats) {
        qv_bp_block* b = bp_test::put_block(tab, i++, "X");
        b->x = f;
        b->y = -f;
        // i was already advanced by put_block's argument, so i - 1 is the slot just filled.
        qv_blueprint_top_add(tab, i - 1);
    }
    tab->ws_sx = 0.3f;
    for (double r : reals) {
        // The record is filled directly rather than through qv_blueprint_var_set_text, so the
        // exact bits and the real kind are stored without a text being interpreted first.
        qv_bp_var* v = &p->variables[p->var_count++];
        std::snprintf(v->name, sizeof v->name, "v%d", p->var_count);
        v->kind = QV_BP_VAR_REAL;
        v->num = r;
    }
    std::string dir = bp_test::temp_dir();
    std::string path = dir + "/n.json";
    ASSERT_TRUE(qv_blueprint_save_file(p.get(), path.c_str(), QV_BP_JSON, 1));
    EXPECT_EQ(bp_test::run("/usr/bin/python3 -m json.tool " + path + " > /dev/null"), 0);
    char err[160];
    project_ptr q(qv_blueprint_load_file(path.c_str(), err, sizeof err));
    ASSERT_TRUE(q) << err;
    for (int k = 0; k < i; ++k) {
        // Comparing bytes tells -0.0 from 0.0, which == treats as equal.
        EXPECT_EQ(std::memcmp(&q->tabs[0].blocks[k].x, &floats[k], sizeof(float)), 0) << floats[k];
        EXPECT_EQ(q->tabs[0].blocks[k].y, -floats[k]);
    }
    EXPECT_EQ(q->tabs[0].ws_sx, 0.3f);
    ASSERT_EQ(q->var_count, p->var_count);
    for (int k = 0; k < p->var_count; ++k) {
        double want = reals[k], got = q->variables[k].num;
        // NaN is unequal even to itself and has many bit patterns, so only its being NaN is
        // required.
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << want;
        EXPECT_EQ(q->variables[k].kind, QV_BP_VAR_REAL);
        EXPECT_STREQ(q->variables[k].text, "");
    }
    // the text shows shortest forms, not six significant digits
    std::string text = bp_test::read_file(path);
    // x is a float, and 0.1f widened to double would print as 0.10000000149011612. The writer must
    // therefore look for the shortest digits that give back the same float, not the same double.
    EXPECT_NE(text.find("\"x\": 0.1,"), std::string::npos);
    EXPECT_NE(text.find("\"num\": 123.456789,"), std::string::npos);
    EXPECT_NE(text.find("\"num\": 0.1,"), std::string::npos);
    bp_test::run("rm -rf " + dir);
}

TEST(BlueprintFiles, NullNumbersReadAsSafeValues) {
    // What null means depends on the kind. Kind 0 reads as 0; kind 2 also gets 0 and keeps "inf"
    // as plain text; kind 1 reads as NaN unless its text names an infinity, which then moves into
    // num and leaves the text empty.
    project_ptr p(parse(R"({"format": "quovix-project", "variables": [
        {"name": "i", "kind": 0, "num": null}, {"name": "t", "kind": 2, "num": null, "text": "inf"},
        {"name": "r", "kind": 1, "num": null}, {"name": "m", "kind": 1, "num": null, "text": "-inf"}]})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->variables[0].num, 0);
    EXPECT_EQ(p->variables[1].num, 0);
    EXPECT_STREQ(p->variables[1].text, "inf");
    EXPECT_TRUE(std::isnan(p->variables[2].num));
    EXPECT_EQ(p->variables[3].num, -INFINITY);
    EXPECT_STREQ(p->variables[3].text, "");
}

TEST(BlueprintFiles, NonFinitePositionsStillMakeAReadableFile) {
    project_ptr p(qv_blueprint_new());
    qv_bp_tab* tab = qv_blueprint_tab(p.get(), qv_blueprint_add_tab(p.get(), "t", 0));
    bp_test::put_block(tab, 0, "X")->x = INFINITY;
    tab->ws_sy = NAN;
    std::string text = save_text(p.get(), QV_BP_JSON);
    // JSON has no infinity, and a position has no text beside it to carry one as a variable does.
    // The value is written as null and so comes back as 0, not as infinity.
    EXPECT_NE(text.find("\"x\": null"), std::string::npos);
    project_ptr q(parse(text));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->tabs[0].blocks[0].x, 0);
}

// JSON texts: the five short escapes, \u00XX for other control bytes, U+FFFD for bytes
// that are not UTF-8; python's json module reads back exactly what was stored.
TEST(BlueprintFiles, JsonTextsAreEscapedForAnyByte) {
    project_ptr p(qv_blueprint_new());
    qv_bp_tab* tab = qv_blueprint_tab(p.get(), qv_blueprint_add_tab(p.get(), "t", 0));
    qv_bp_block* b = bp_test::put_block(tab, 0, "X");
    std::string all;
    // Starts at 1 because a NUL would end the C string in the record.
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    // One character each of two, three and four UTF-8 bytes; these must pass through unescaped or
    // escaped, but unchanged. With the 127 bytes before them the text is 136 bytes long.
    all += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::snprintf(b->lit, sizeof b->lit, "%s", all.c_str());
    // 0xFF can't occur in UTF-8 and 0xC3 lacks its second byte, so each becomes one U+FFFD. The
    // literal is split because a hex escape takes every hex digit after it, and "\xFFb" would
    // swallow the b.
    std::snprintf(b->in_text[0], 64,
                  "a\xFF"
                  "b\xC3");  // not UTF-8
    qv_blueprint_top_add(tab, 0);
    std::string dir = bp_test::temp_dir();
    std::string path = dir + "/e.json";
    ASSERT_TRUE(qv_blueprint_save_file(p.get(), path.c_str(), QV_BP_JSON, 1));
    std::string text = bp_test::read_file(path);
    EXPECT_NE(text.find("\\u0001\\u0002"), std::string::npos);
    EXPECT_NE(text.find("\\t\\n\\u000b\\u000c\\r"), std::string::npos);
    EXPECT_NE(text.find("!\\\"#"), std::string::npos);
    EXPECT_NE(text.find("[\\\\]"), std::string::npos);
    // The expected text goes through a file as raw bytes, so the judge compares decoded characters
    // and no second escaping can hide a mistake.
    bp_test::write_file(dir + "/want.txt", all);
    const char* judge = R"(
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
b = d["tabs"][0]["blocks"][0]
want = open(sys.argv[2], "rb").read().decode("utf-8")
sys.exit(0 if b["lit"] == want and b["in_text"][0] == "a\ufffdb\ufffd" else 1)
)";
    EXPECT_EQ(bp_test::python(dir, judge, path + " " + dir + "/want.txt"), 0);
    project_ptr q(parse(text));
    ASSERT_TRUE(q);
    // The project's own reader must undo the escapes as well, since a writer and a judge that
    // agree say nothing about loading.
    EXPECT_EQ(std::string(q->tabs[0].blocks[0].lit), all);
    bp_test::run("rm -rf " + dir);
}

TEST(BlueprintFiles, XmlExportIsWellFormedForAnyText) {
    project_ptr p(bp_test::sample_project());
    qv_bp_tab* tab = &p->tabs[0];
    std::string all;
    // All byte values except NUL. In rising order no byte from 128 up is followed by what UTF-8
    // requires, so the upper half tests invalid input and the lower half markup and control bytes.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::snprintf(tab->blocks[3].lit, 512, "%s", all.c_str());
    // The type is written as an attribute, where an XML parser turns a raw newline or tab into a
    // space. The judge expects both back, so the writer has to use character references for them.
    std::snprintf(tab->blocks[3].type, 64, "A<b>&\"c\"\nd\te");
    std::snprintf(tab->name, 48, "]]> <!-- x");
    // XML 1.0 forbids both characters, even as references. The three bytes of U+FFFE count as one
    // character, so the judge expects two U+FFFD before " fim", not four.
    std::snprintf(p->variables[0].text, 128, "\xEF\xBF\xBE\x01 fim");  // U+FFFE and a control byte
    std::string dir = bp_test::temp_dir();
    std::string path = dir + "/p.xml";
    ASSERT_TRUE(qv_blueprint_save_file(p.get(), path.c_str(), QV_BP_XML, 1));
    EXPECT_EQ(bp_test::run("xmllint --noout " + path), 0);
    // The judge checks meaning rather than layout. Slot numbers jump from 3 to 5 because unused
    // slots are left out, an empty link is written as -1, the text variable shows num 0 and
    // infinity is spelled INF.
    const char* judge = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "quovix" and root.get("format") == "quovix-project" and root.get("version") == "2"
tabs = root.find("tabs").findall("tab")
assert [t.get("name") for t in tabs] == ["]]> <!-- x", "Codigo 2"], [t.get("name") for t in tabs]
blocks = tabs[0].find("blocks").findall("block")
assert [b.get("i") for b in blocks] == ["0", "1", "2", "3", "5"]
assert blocks[3].get("type") == 'A<b>&"c"\nd\te', repr(blocks[3].get("type"))
assert blocks[1].find("in_text").findall("s")[0].text == "007"
assert [i.text for i in blocks[1].find("sub")] == ["2", "-1", "-1"]
assert len(blocks[0].find("args")) == 16
assert blocks[4].get("x") == "0.1" and blocks[4].get("y") == "1e-07"
assert [i.text for i in tabs[0].find("top")] == ["0", "5"]
ub = root.find("user_blocks").find("user_block")
assert ub.get("name") == "dobro" and [s.text for s in ub.find("inputs")] == ["n"]
assert [(p.get("kind"), p.get("name")) for p in ub.find("parts")] == [("3", "dobro de"), ("0", "n")]
vars = root.find("variables").findall("var")
assert [v.get("num") for v in vars] == ["42", "3.141592653589793", "0", "INF", "1e+300"]
assert vars[0].get("text") == "\ufffd\ufffd fim"
)";
    EXPECT_EQ(bp_test::python(dir, judge, path), 0);
    // an empty project still has its three sections
    project_ptr empty(qv_blueprint_new());
    EXPECT_EQ(save_text(empty.get(), QV_BP_XML),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quovix format=\"quovix-project\" "
              "version=\"2\">\n"
              "  <tabs>\n  </tabs>\n  <user_blocks>\n  </user_blocks>\n  <variables>\n  "
              "</variables>\n</quovix>\n");
    bp_test::run("rm -rf " + dir);
}

TEST(BlueprintFiles, CsvExportHasOneRowPerUsedSlot) {
    project_ptr p(bp_test::sample_project());
    // Comma, quote, bare newline and CRLF in one field: the writer must quote the field, double
    // the inner quotes and leave both kinds of line end as they are. The judge opens the file with
    // newline="" so Python doesn't convert them.
    std::snprintf(p->tabs[0].blocks[0].in_text[0], 64, "a,\"b\"\nc\r\nd");
    std::snprintf(p->tabs[1].name, 48, "Aba, dois");
    std::string dir = bp_test::temp_dir();
    std::string path = dir + "/p.csv";
    ASSERT_TRUE(qv_blueprint_save_file(p.get(), path.c_str(), QV_BP_CSV, 1));
    // The last column comes from in_text[0] alone. So Operators.Add has an empty cell although its
    // second input holds "1,5", and Literal.Text has one although lit is filled.
    const char* judge = R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
assert rows[0] == ["aba", "tipo", "x", "y", "texto"], rows[0]
want = [
    ["Principal", "Events.WhenRun", "40", "30.25", 'a,"b"\nc\r\nd'],
    ["Principal", "Control.Repeat", "0", "0", "007"],
    ["Principal", "Appearance.Say", "0", "0", 'ol\u00e1, "mundo"\t\\ fim'],
    ["Principal", "Operators.Add", "0", "0", ""],
    ["Principal", "Literal.Text", "0.1", "1e-07", ""],
    ["Aba, dois", "Port.Define", "0", "0", "dobro"],
]
assert rows[1:] == want, rows[1:]
)";
    EXPECT_EQ(bp_test::python(dir, judge, path), 0);
    project_ptr empty(qv_blueprint_new());
    qv_blueprint_add_tab(empty.get(), "vazia", 0);
    // Without a used slot not even the header row is written, so a tab alone doesn't make the
    // output non-empty.
    EXPECT_EQ(save_text(empty.get(), QV_BP_CSV), "");
    bp_test::run("rm -rf " + dir);
}

TEST(BlueprintFiles, ReaderAppliesDefaultsAndLimits) {
    // Each entry breaks or omits something: a slot number past the limit, a block without a type,
    // a string among links, nine tabs where eight fit, and groups, variables and user blocks with
    // fields missing. None of it may make the load fail.
    std::string text = R"({"format": "quovix-project", "tabs": [
        {"blocks": [{"i": 10, "type": "A", "prel": 3}, {"i": 70000, "type": "B"}, {"i": 2, "prel": 2, "sub": [1, "x"]}]},
        {"name": ""}, {"name": "t3"}, {"name": "t4"}, {"name": "t5"}, {"name": "t6"}, {"name": "t7"},
        {"name": "t8", "composite": 1, "groups": [{}]}, {"name": "t9"}],
      "variables": [{"name": "a"}], "user_blocks": [{"inputs": ["x", 5], "parts": [{"kind": 1}]}]})";
    std::string msg;
    project_ptr p(parse(text, &msg));
    ASSERT_TRUE(p) << msg;
    EXPECT_EQ(p->tab_count, 8);
    EXPECT_STREQ(p->tabs[0].name, "Codigo");
    EXPECT_STREQ(p->tabs[1].name, "Codigo 2");
    // The highest accepted slot is 10, giving 11 slots. Block 70000 is dropped and must not
    // stretch the array.
    EXPECT_EQ(p->tabs[0].slot_count, 11);
    // Slot 2 is passed over because the text does have an entry for it, though without a type; the
    // other slots below 10 were never named and must be unused.
    for (int s = 0; s < 10; ++s)
        if (s != 2) {
            EXPECT_EQ(p->tabs[0].blocks[s].used, 0);
        }
    EXPECT_STREQ(p->tabs[0].blocks[10].type, "A");
    EXPECT_EQ(p->tabs[7].composite, 1);
    // An empty group object gets the default size of 300 by 200, not a size of zero.
    EXPECT_EQ(p->tabs[7].groups[0].w, 300);
    EXPECT_EQ(p->tabs[7].groups[0].h, 200);
    EXPECT_EQ(p->var_count, 1);
    EXPECT_EQ(p->variables[0].kind, QV_BP_VAR_TEXT);
    // The number 5 is no name, but it still takes its place in the list as an empty string, so
    // later inputs would keep their positions.
    EXPECT_EQ(p->user_blocks[0].input_count, 2);
    EXPECT_STREQ(p->user_blocks[0].inputs[1], "");
    EXPECT_EQ(p->user_blocks[0].tab, -1);
    EXPECT_EQ(p->user_blocks[0].parts[0].kind, 1);
    EXPECT_EQ(p->cur_tab, 0);
}

// Before version 2 blocks had two mouths, so input codes were one lower: a version-1 child
// of input 0 says prel 3 and agrees with its holder only once raised to 4.
TEST(BlueprintFiles, VersionOneFilesGainTheThirdMouth) {
    // version and holder are pieces of JSON pasted into the text below; repaired says whether the
    // reader is expected to leave a message.
    struct Case {
        const char* version;
        const char* holder;
        int prel;
        bool repaired;
    };
    // A missing version counts as 1. There, prel 3 becomes 4 silently and matches args[0], while
    // mouth code 2 for sub[1] stays 2. In version 2 nothing is raised, so prel 3 disagrees with
    // args[0] and is mended to 4 with a message.
    const Case cases[] = {
        {"", "\"args\": [1]", 3, false},
        {"\"version\": 1,", "\"args\": [1]", 3, false},
        {"\"version\": 1,", "\"sub\": [-1, 1]", 2, false},
        {"\"version\": 2,", "\"args\": [1]", 3, true},
        {"\"version\": 2,", "\"args\": [1]", 4, false},
    };
    for (const Case& c : cases) {
        char text[512];
        std::snprintf(text, sizeof text,
                      R"({"format": "quovix-project", %s "tabs": [{"blocks": [
                      {"i": 0, %s}, {"i": 1, "parent": 0, "prel": %d}], "top": [0]}]})",
                      c.version, c.holder, c.prel);
        std::string msg;
        project_ptr p(parse(text, &msg));
        ASSERT_TRUE(p);
        EXPECT_EQ(!msg.empty(), c.repaired) << c.version << c.prel << msg;
        EXPECT_EQ(p->tabs[0].blocks[1].parent, 0);
        // The holder text begins with a quote, so its second character tells "args" from "sub".
        // The final code is 4 for args[0] and 2 for sub[1], whether it was right, raised or
        // repaired.
        EXPECT_EQ(p->tabs[0].blocks[1].prel, c.holder[1] == 'a' ? 4 : 2);
    }
}

TEST(BlueprintFiles, ParseRefusesWhatIsNoProject) {
    struct Case {
        std::string text;
        int format;
        const char* message;
    };
    // A format without a reader is refused by its id, with its name in the message. An id outside
    // the table shows as "?", unlike qv_blueprint_format_name, which answers "json" for an unknown
    // id.
    const Case cases[] = {
        {R"({"version": 2, "tabs": []})", QV_BP_JSON, "formato de projeto desconhecido"},
        {R"({"format": "outro"})", QV_BP_JSON, "formato de projeto desconhecido"},
        {R"({"format": 1})", QV_BP_JSON, "formato de projeto desconhecido"},
        {R"([1, 2])", QV_BP_JSON, "formato de projeto desconhecido"},
        {"<quovix/>", QV_BP_XML, "o formato xml so exporta"},
        {"a,b", QV_BP_CSV, "o formato csv so exporta"},
        {"{}", 9, "o formato ? so exporta"},
    };
    for (const Case& c : cases) {
        char err[64] = "";
        EXPECT_EQ(qv_blueprint_parse(c.text.c_str(), c.format, err, sizeof err), nullptr) << c.text;
        EXPECT_STREQ(err, c.message);
    }
    char err[64] = "";
    EXPECT_EQ(qv_blueprint_parse("{\"format\": ", QV_BP_JSON, err, sizeof err), nullptr);
    EXPECT_STRNE(err, "");  // the JSON parser's own message
    // The message is optional: a null buffer of size 0 must be accepted. The next case passes a
    // real buffer with size 0, which must stay untouched, without even a terminating NUL.
    EXPECT_EQ(qv_blueprint_parse("{", QV_BP_JSON, nullptr, 0), nullptr);
    char tiny[4] = "abc";
    EXPECT_EQ(qv_blueprint_parse("[]", QV_BP_JSON, tiny, 0), nullptr);
    EXPECT_STREQ(tiny, "abc");
}

TEST(BlueprintFiles, FormatTableAndPaths) {
    struct Case {
        const char* path;
        int id;
    };
    // The ending is matched without regard to case and only within the last path component, so the
    // dot in "pasta.json/arquivo" doesn't count. A name that is nothing but the ending does match.
    const Case cases[] = {{"a.json", 0}, {"A.XML", 1},     {"dir/x.Csv", 2},
                          {"x.txt", -1}, {"semponto", -1}, {"pasta.json/arquivo", -1},
                          {nullptr, -1}, {".json", 0}};
    for (const Case& c : cases) {
        const bp_format* f = qv_blueprint_format_for_path(c.path);
        EXPECT_EQ(f ? f->id : -1, c.id) << (c.path ? c.path : "(null)");
    }
    EXPECT_STREQ(qv_blueprint_format_name(1), "xml");
    EXPECT_STREQ(qv_blueprint_format_name(7), "json");
    // Looking up an unknown id gives null here, while the name lookup above falls back to "json";
    // callers of this one must check the result.
    EXPECT_EQ(qv_blueprint_format(3), nullptr);
    EXPECT_NE(qv_blueprint_format(0)->reader, nullptr);
    EXPECT_EQ(qv_blueprint_format(2)->reader, nullptr);
    // an unknown id writes JSON
    project_ptr p(qv_blueprint_new());
    EXPECT_EQ(save_text(p.get(), 7), save_text(p.get(), QV_BP_JSON));
    EXPECT_EQ(save_text(p.get(), QV_BP_JSON),
              "{\n  \"format\": \"quovix-project\",\n  \"version\": 2,\n  \"cur_tab\": 0,\n  "
              "\"tabs\": [],\n"
              "  \"user_blocks\": [],\n  \"variables\": []\n}\n");
    EXPECT_EQ(save_text(p.get(), QV_BP_JSON, 0),
              "{\"format\":\"quovix-project\",\"version\":2,\"cur_tab\":0,\"tabs\":[],\"user_"
              "blocks\":[],\"variables\":[]}\n");
}

TEST(BlueprintFiles, ToJsonTreeMatchesTheRecord) {
    project_ptr p(bp_test::sample_project());
    qv_json_node* root = qv_blueprint_to_json(p.get());
    ASSERT_NE(root, nullptr);
    // The six keys are format, version, cur_tab, tabs, user_blocks and variables. The sample has
    // no lists or stored definitions, so no keys appear for them.
    EXPECT_EQ(qv_json_object_length(root), 6u);
    EXPECT_STREQ(qv_json_object_key_at(root, 3), "tabs");
    project_ptr q(qv_blueprint_from_json(root));
    // The tree is released before q is used, so the project must not keep pointers into it.
    qv_json_release(root);
    ASSERT_TRUE(q);
    EXPECT_EQ(save_text(q.get(), QV_BP_JSON), save_text(p.get(), QV_BP_JSON));
    EXPECT_EQ(qv_blueprint_to_json(nullptr), nullptr);
    EXPECT_EQ(qv_blueprint_from_json(nullptr), nullptr);
}

TEST(BlueprintFiles, LoadReportsWhatItCouldNotRead) {
    std::string dir = bp_test::temp_dir();
    char err[160];
    EXPECT_EQ(qv_blueprint_load_file((dir + "/nada.json").c_str(), err, sizeof err), nullptr);
    // The end of the message is the system's own text for the error, so this expects it in
    // English.
    EXPECT_EQ(std::string(err), "nao abriu " + dir + "/nada.json: No such file or directory");
    EXPECT_EQ(qv_blueprint_load_file(dir.c_str(), err, sizeof err), nullptr);
    // A folder gets its own message, rather than being read as an empty or broken file.
    EXPECT_EQ(std::string(err), "nao abriu " + dir + ": é uma pasta");
    // opening an XML export as a project fails with the JSON parser's message
    project_ptr p(bp_test::sample_project());
    std::string xml = dir + "/projeto.xml";
    ASSERT_TRUE(qv_blueprint_save_file(p.get(), xml.c_str(), QV_BP_XML, 1));
    EXPECT_EQ(qv_blueprint_load_file(xml.c_str(), err, sizeof err), nullptr);
    EXPECT_STRNE(err, "");
    // The word "formato" would mean that the file had been taken for XML by its name and refused
    // as export-only. The loader treats the contents as JSON whatever the ending is.
    EXPECT_EQ(std::string(err).find("formato"), std::string::npos);
    // the size limit: one byte over is refused before anything is read
    std::string big = dir + "/grande.json";
    // The comma expression first creates the empty file, then truncate extends it without writing
    // any data. 1LL makes the sum a long long, so adding one to the limit can't overflow an int.
    ASSERT_EQ(truncate((bp_test::write_file(big, ""), big.c_str()), QV_BP_FILE_MAX + 1LL), 0);
    EXPECT_EQ(qv_blueprint_load_file(big.c_str(), err, sizeof err), nullptr);
    EXPECT_STREQ(err, "arquivo grande demais");
    bp_test::run("rm -rf " + dir);
}

TEST(BlueprintFiles, AFileAtTheSizeLimitIsRead) {
    std::string dir = bp_test::temp_dir();
    std::string path = dir + "/limite.json";
    std::string head = R"({"format": "quovix-project", "tabs": [{"name": "grande"}]})";
    // The JSON and its spaces come first and truncate then fills the file up with NUL bytes to
    // exactly the limit. With the test above, this fixes the limit as inclusive.
    bp_test::write_file(path, head + std::string(1024, ' '));
    ASSERT_EQ(truncate(path.c_str(), QV_BP_FILE_MAX),
              0);  // the rest reads as NUL bytes, ending the text
    char err[160];
    project_ptr p(qv_blueprint_load_file(path.c_str(), err, sizeof err));
    ASSERT_TRUE(p) << err;
    EXPECT_STREQ(p->tabs[0].name, "grande");
    bp_test::run("rm -rf " + dir);
}

// A project saved by an editor that writes a UTF-8 byte-order mark first reads as without
// it, from text and from a file; only one leading mark is no text.
TEST(BlueprintFiles, OneLeadingByteOrderMarkIsSkipped) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string project = R"({"format": "quovix-project", "tabs": [{"name": "aba"}]})";
    struct Case {
        std::string text;
        const char* tab;      // the first tab's name when read
        const char* message;  // else the message, "" for the JSON parser's own
    };
    // White space may follow the mark but not come before it. A second mark, a mark with nothing
    // after it and two of its three bytes all reach the JSON parser as bad input and fail there.
    const Case cases[] = {
        {bom + project, "aba", nullptr},
        {bom + "\n  " + project, "aba", nullptr},
        {project, "aba", nullptr},
        {bom + R"({"format": "outro"})", nullptr, "formato de projeto desconhecido"},
        {bom + bom + project, nullptr, ""},
        {" " + bom + project, nullptr, ""},
        {bom, nullptr, ""},
        {"\xEF\xBB" + project, nullptr, ""},
    };
    std::string dir = bp_test::temp_dir();
    std::string path = dir + "/marca.json";
    for (const Case& c : cases) {
        bp_test::write_file(path, c.text);
        // Both buffers start as "x", so the empty message expected on success must have been
        // written by the call itself, for text and file alike.
        char text_err[160] = "x", file_err[160] = "x";
        project_ptr from_text(qv_blueprint_parse(c.text.c_str(), QV_BP_JSON, text_err,
                                                 sizeof text_err));
        project_ptr from_file(qv_blueprint_load_file(path.c_str(), file_err, sizeof file_err));
        // The loop goes over pointers because each project_ptr frees its project; both ways of
        // reading must give the same result.
        for (const project_ptr* p : {&from_text, &from_file}) {
            if (c.tab) {
                ASSERT_TRUE(*p) << c.text << ": " << text_err << " / " << file_err;
                ASSERT_GE((*p)->tab_count, 1);
                EXPECT_STREQ((*p)->tabs[0].name, c.tab);
            } else {
                EXPECT_FALSE(*p) << c.text;
            }
        }
        for (const char* err : {text_err, file_err}) {
            if (!c.message) {
                EXPECT_STREQ(err, "") << c.text;
            } else if (c.message[0]) {
                EXPECT_STREQ(err, c.message) << c.text;
            } else {
                EXPECT_STRNE(err, "") << c.text;
                EXPECT_EQ(std::string(err).find("formato"), std::string::npos) << err;
            }
        }
    }
    bp_test::run("rm -rf " + dir);
}

}  // namespace

namespace {

// Past 64 user blocks, named lists and stored definitions: written, read back the same, and
// a file without them still reads; bad entries are dropped or mended.
TEST(BlueprintFiles, MoreUserBlocksListsAndBodiesReadBack) {
    project_ptr p(qv_blueprint_new());
    for (int i = 0; i < 70; ++i) {
        qv_bp_user_block* u = qv_blueprint_add_user_block(p.get());
        ASSERT_NE(u, nullptr) << i;
        std::snprintf(u->name, sizeof u->name, "b%d", i);
        EXPECT_EQ(u->tab, -1);
    }
    // The record's own count stops at the size of its fixed array, 64, while the function counts
    // all 70. Code that needs every block must go through qv_blueprint_user_block and its count,
    // as user_blocks[69] lies outside the array.
    EXPECT_EQ(p->user_block_count, QV_BP_MAX_USER_BLOCKS);
    EXPECT_EQ(qv_blueprint_user_block_count(p.get()), 70);
    qv_json_node* items = qv_json_parse(R"([0.1, "007", [true, null], {"k": -0.0}])", nullptr, 0);
    ASSERT_NE(items, nullptr);
    EXPECT_TRUE(qv_blueprint_add_list(p.get(), "nomes", items));
    EXPECT_FALSE(qv_blueprint_add_list(p.get(), "nomes", items)) << "a name is listed once";
    EXPECT_FALSE(qv_blueprint_add_list(p.get(), "", items));
    // The list is still written out further down, so the project must have its own hold on the
    // items by now.
    qv_json_release(items);
    // Block 68 lies past the fixed array, so this also shows that definitions can belong to the
    // later blocks. Indexes run from 0 to 69, which is why 70 is refused below.
    qv_bp_tab* body = qv_blueprint_add_body(p.get(), 68);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(qv_blueprint_add_body(p.get(), 68), nullptr) << "one body a block";
    EXPECT_EQ(qv_blueprint_add_body(p.get(), 70), nullptr) << "no such block";
    std::snprintf(body->name, sizeof body->name, "b68");
    int head = qv_blueprint_alloc_block(body);
    int arg = qv_blueprint_alloc_block(body);
    std::snprintf(body->blocks[head].type, 64, "Port.Out");
    std::snprintf(body->blocks[arg].type, 64, "Port.In");
    // Code 5 is the second input: inputs start at 4, so the link lands in args[1], checked after
    // reading back.
    qv_blueprint_link(body, head, 5, arg);
    qv_blueprint_top_add(body, head);

    std::string text = save_text(p.get(), QV_BP_JSON);
    // Items are kept on one line even in the pretty form. The string "007" stays a string, and
    // -0.0 is written as -0, keeping its sign.
    EXPECT_NE(text.find(R"("items": [0.1,"007",[true,null],{"k":-0}])"), std::string::npos);
    std::string error;
    project_ptr q(parse(text, &error));
    ASSERT_TRUE(q) << error;
    EXPECT_EQ(error, "");
    ASSERT_EQ(qv_blueprint_user_block_count(q.get()), 70);
    EXPECT_STREQ(qv_blueprint_user_block(q.get(), 69)->name, "b69");
    ASSERT_EQ(q->list_count, 1);
    EXPECT_STREQ(q->lists[0].name, "nomes");
    ASSERT_EQ(q->body_count, 1);
    EXPECT_EQ(q->bodies[0].comp_id, 68);
    EXPECT_STREQ(q->bodies[0].blocks[head].type, "Port.Out");
    EXPECT_EQ(q->bodies[0].blocks[head].args[1], arg);
    // Writing what was read must give the same text again, which also covers the fields not
    // checked one by one above.
    EXPECT_EQ(save_text(q.get(), QV_BP_JSON), text);
    EXPECT_EQ(save_text(q.get(), QV_BP_JSON, 0), save_text(p.get(), QV_BP_JSON, 0));
    // the tree form carries them too
    qv_json_node* root = qv_blueprint_to_json(q.get());
    project_ptr r(qv_blueprint_from_json(root));
    qv_json_release(root);
    ASSERT_TRUE(r);
    EXPECT_EQ(save_text(r.get(), QV_BP_JSON), text);
    std::string xml = save_text(q.get(), QV_BP_XML);
    EXPECT_NE(xml.find("<list name=\"nomes\""), std::string::npos);
    EXPECT_NE(xml.find("<bodies>"), std::string::npos);

    // Bodies of no block or of a block already given one, lists without items: dropped.
    const char* bad = R"({"format": "quovix-project", "version": 2,
        "user_blocks": [{"name": "a"}],
        "lists": [{"name": "x", "items": 3}, {"items": []}, {"name": "y", "items": [1]}],
        "bodies": [{"comp_id": 5}, {"comp_id": -1}, {"comp_id": 0, "name": "a"},
                   {"comp_id": 0, "name": "de novo"}]})";
    // Dropping entries doesn't fail the load. List "x" has no array, the second list no name, and
    // comp_id 5 and -1 match none of the blocks; of the two definitions for block 0 the first one
    // stays.
    project_ptr m(parse(bad, &error));
    ASSERT_TRUE(m) << error;
    ASSERT_EQ(m->list_count, 1);
    EXPECT_STREQ(m->lists[0].name, "y");
    ASSERT_EQ(m->body_count, 1);
    EXPECT_STREQ(m->bodies[0].name, "a");
}

}  // namespace

namespace {

// Blocks far apart are read densely in their order, links following, so a lone high slot
// costs one slot; in every tab and stored definition of the file alike.
TEST(BlueprintFiles, FarApartSlotsAreReadDensely) {
    // The higher block comes first in the text to show that order follows the slot numbers: 40000
    // becomes 0 and 65535 becomes 1. Links, parents and top entries are translated the same way,
    // and 70000, which names no block, becomes -1.
    std::string text = R"({"format": "quovix-project", "version": 2,
        "user_blocks": [{"name": "a"}],
        "tabs": [{"blocks": [{"i": 65535, "type": "B", "parent": 40000, "prel": 0},
                             {"i": 40000, "type": "A", "next": 65535, "args": [70000]}],
                  "top": [40000]}],
        "bodies": [{"comp_id": 0, "name": "a", "blocks": [{"i": 65000, "type": "C"}],
                    "top": [65000]}]})";
    std::string error;
    project_ptr p(parse(text, &error));
    ASSERT_TRUE(p) << error;
    const qv_bp_tab& t = p->tabs[0];
    // The bound is on allocated slots, not used ones, so reserving room for 65536 slots and then
    // packing them would fail here.
    EXPECT_LE(t.slot_cap, 64);
    ASSERT_EQ(t.slot_count, 2);
    EXPECT_STREQ(t.blocks[0].type, "A");
    EXPECT_EQ(t.blocks[0].next, 1);
    EXPECT_EQ(t.blocks[0].args[0], -1) << "a link to no block";
    EXPECT_STREQ(t.blocks[1].type, "B");
    EXPECT_EQ(t.blocks[1].parent, 0);
    ASSERT_EQ(t.top_count, 1);
    EXPECT_EQ(t.top[0], 0);
    ASSERT_EQ(p->body_count, 1);
    // Stored definitions are packed by the same rule, each with its own numbering: block 65000
    // becomes slot 0 here, regardless of the tabs.
    EXPECT_LE(p->bodies[0].slot_cap, 64);
    EXPECT_STREQ(p->bodies[0].blocks[0].type, "C");
}

}  // namespace
