// The CSV library: the splitter, the JSON reader and writer, files, the blocks of the
// plug-in file and the csv-spectrum corpus.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "csv.h"
#include "doc_test_util.h"
#include "../fixtures/shell.h"

namespace {

using namespace doctest;
using namespace qv_csv_doc;
using table = std::vector<std::vector<std::string>>;

// Splits at commas and copies each field into std::string, so the C table can be freed before the
// caller compares anything. The buffer starts as "?", so a case that expects an empty error also
// shows that csv_split clears the buffer on success.
table split(const std::string& text, std::string* error = nullptr) {
    char err[64] = "?";
    csv_table* t = csv_split(text.c_str(), ',', err, sizeof err);
    table out;
    // A null table ends the loop at once and gives the same empty result as a text without rows.
    for (uint32_t r = 0; t && r < t->count; ++r) {
        out.emplace_back();
        for (uint32_t f = 0; f < t->rows[r].count; ++f) out.back().push_back(t->rows[r].fields[f]);
    }
    csv_table_free(t);
    if (error) *error = err;
    return out;
}

// qv_json_stringify hands over a malloc'd text, which is copied and freed here. A null result
// becomes an empty string.
std::string json_text(const qv_json_node* n) {
    char* s = qv_json_stringify(n);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

TEST(Csv, SplitsRowsAndFieldsWithQuoting) {
    struct Case {
        const char* text;
        table rows;
        const char* error;
    };
    // A line end closes a row and does not open the next, so "a\n" is one row while "a\n\nb" has
    // an empty one in the middle. Inside quotes a line end is plain text: "a,\"b\nc" stays one
    // row, and its unfinished field is kept along with the error. "\r\n" counts as one line end,
    // so "a\r\n\r\n" gives two rows, not four.
    const Case cases[] = {
        {"a,b\nc,\"d,e\"\n", {{"a", "b"}, {"c", "d,e"}}, ""},
        {"\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}, ""},
        {"a\r\nb\rc", {{"a"}, {"b"}, {"c"}}, ""},
        {"a,", {{"a", ""}}, ""},
        {",", {{"", ""}}, ""},
        {"a,\n", {{"a", ""}}, ""},
        {"a,\"b\nc", {{"a", "b\nc"}}, "aspas nao fechadas"},
        {"a\"b,c\"d", {{"ab,cd"}}, ""},
        {"\"a\r\nb\"", {{"a\r\nb"}}, ""},
        {"", {}, ""},
        {"\n", {{""}}, ""},
        {"a\n\nb", {{"a"}, {""}, {"b"}}, ""},
        {"a\n", {{"a"}}, ""},
        {"a\r\n\r\n", {{"a"}, {""}}, ""},
        // A final row of two quotes is one empty field, not nothing.
        {"a\n\"\"", {{"a"}, {""}}, ""},
        {"\"\"", {{""}}, ""},
        {"x\n\"\"\n", {{"x"}, {""}}, ""},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(split(c.text, &err), c.rows) << c.text;
        EXPECT_EQ(err, c.error) << c.text;
    }
    // A null text, with no error buffer either, still gives a table that must be freed; it just
    // has no rows.
    csv_table* t = csv_split(nullptr, ',', nullptr, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 0u);
    csv_table_free(t);
    // Rows and fields past the first growth steps.
    std::string big;
    // Each cell holds r * 100 + f, unique because f stays below 100, so a field lost or moved
    // while the arrays grow would show. The last cell is 299 * 100 + 19 = 29919.
    for (int r = 0; r < 300; ++r) {
        for (int f = 0; f < 20; ++f) {
            if (f) big += ',';
            big += std::to_string(r * 100 + f);
        }
        big += "\n";
    }
    table rows = split(big);
    // The line end after the last row must not add row 301. This is an ASSERT because the next
    // checks index rows[299].
    ASSERT_EQ(rows.size(), 300u);
    EXPECT_EQ(rows[299].size(), 20u);
    EXPECT_EQ(rows[299][19], "29919");
}

TEST(Csv, ReadsIntoJsonWithAndWithoutHeader) {
    char err[64];
    qv_json_node* plain = csv_parse("a,b\n1,2\n", ',', false, err, sizeof err);
    EXPECT_EQ(json_text(plain), R"([["a","b"],["1","2"]])");
    qv_json_release(plain);
    // Cells are matched to the header by position. Ana's row has three cells for two names, so
    // "extra" is dropped; Bia's has one, so idade is present but empty.
    qv_json_node* keyed = csv_parse("nome;idade\nAna;30;extra\nBia\n", ';', true, err, sizeof err);
    EXPECT_EQ(json_text(keyed), R"([{"nome":"Ana","idade":"30"},{"nome":"Bia","idade":""}])");
    qv_json_release(keyed);
    // Without even a header row the result is still an array, not null.
    qv_json_node* empty = csv_parse("", ',', true, err, sizeof err);
    EXPECT_EQ(json_text(empty), "[]");
    qv_json_release(empty);
    qv_json_node* cut = csv_parse("a,\"b", ',', false, err, sizeof err);
    EXPECT_EQ(json_text(cut), R"([["a","b"]])") << "what was read is kept";
    EXPECT_STREQ(err, "aspas nao fechadas");
    qv_json_release(cut);
}

TEST(Csv, WritesJsonBackWithTheSameQuoting) {
    struct Case {
        const char* json;
        const char* csv;
    };
    // With rows given as arrays, an element that is not a string keeps its place as an empty
    // field, so "a" and four others become "a,,,,"; the bare "skip" is no row and writes nothing.
    // With rows given as objects, the first object's keys make the header and later objects are
    // looked up by them: {"b":"2"} has no "a", hence the empty last line. A top value that is not
    // an array gives an empty text.
    const Case cases[] = {
        {R"([["a","b,c"],["say \"hi\"","x\ny"],["\r"]])",
         "a,\"b,c\"\n\"say \"\"hi\"\"\",\"x\ny\"\n\"\r\"\n"},
        {R"([["a",1,null,true,["x"]],"skip",["b"]])", "a,,,,\nb\n"},
        // Only strings are written: numbers give empty fields.
        {R"([{"nome":"Ana","idade":30},{"nome":"Bia","idade":41,"x":"y"}])",
         "nome,idade\nAna,\nBia,\n"},
        {R"([{"a":"1"},{"b":"2"}])", "a\n1\n\n"},
        {R"({"a":"1"})", ""},
        {R"("a")", ""},
        {"[]", ""},
    };
    for (const Case& c : cases) {
        qv_json_node* v = qv_json_parse(c.json, nullptr, 0);
        ASSERT_NE(v, nullptr) << c.json;
        char* s = csv_to_string(v, ',');
        // Even when nothing is written the result is an allocated empty string, never null, and
        // the caller frees it.
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.csv) << c.json;
        std::free(s);
        qv_json_release(v);
    }
    // Reading the written text gives the table back, quotes and line ends included.
    const char* tricky = R"([["a\"b","",",",";"],["\r\n","x"]])";
    qv_json_node* v = qv_json_parse(tricky, nullptr, 0);
    // The table holds a field "," and a field ";", so with either delimiter one of them must be
    // quoted to survive the way back.
    for (char delimiter : {',', ';'}) {
        char* s = csv_to_string(v, delimiter);
        // Read without a header, both rows come back as arrays. The tricky text is already in the
        // compact form that json_text produces, so comparing strings compares tables.
        qv_json_node* back = csv_parse(s, delimiter, false, nullptr, 0);
        EXPECT_EQ(json_text(back), tricky) << delimiter;
        qv_json_release(back);
        std::free(s);
    }
    qv_json_release(v);
}

// Owns a fresh directory for one test and removes it with its contents at the end of the scope.
struct temp_dir {
    std::string path;
    temp_dir() {
        std::string name = qvtest::temp_root() + "/qv-csv-XXXXXX";
        // mkdtemp replaces the XXXXXX inside name itself, so name holds the real path only after
        // the call. On failure the path stays empty.
        path = mkdtemp(name.data()) ? name : "";
    }
    ~temp_dir() { run_command("rm -rf " + shell_quote(path)); }
    // Counts names that do not begin with a dot, which leaves out "." and "..".
    size_t entries() const {
        size_t n = 0;
        DIR* d = opendir(path.c_str());
        while (dirent* e = d ? readdir(d) : nullptr) n += e->d_name[0] != '.';
        if (d) closedir(d);
        return n;
    }
};

TEST(Csv, FilesAreReadAndWrittenWhole) {
    temp_dir dir;
    std::string path = dir.path + "/dados.csv";
    qv_json_node* v = qv_json_parse(R"([["a","b"],["1","x,y"]])", nullptr, 0);
    ASSERT_TRUE(csv_write_file(v, path.c_str(), ','));
    EXPECT_EQ(read_file(path), "a,b\n1,\"x,y\"\n");
    char err[64];
    // Reading with a header turns the first written row into the keys, and the quoted "x,y" comes
    // back as one value.
    qv_json_node* back = csv_parse_file(path.c_str(), ',', true, err, sizeof err);
    EXPECT_EQ(json_text(back), R"([{"a":"1","b":"x,y"}])");
    qv_json_release(back);

    // Rewriting keeps the file's mode and leaves no temporary file behind.
    chmod(path.c_str(), 0640);
    qv_json_node* other = qv_json_parse(R"([["z"]])", nullptr, 0);
    ASSERT_TRUE(csv_write_file(other, path.c_str(), ','));
    EXPECT_EQ(read_file(path), "z\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only dados.csv may remain after two writes.
    EXPECT_EQ(dir.entries(), 1u);

    // A write that cannot complete reports failure and leaves the old file as it was.
    std::string blocked = dir.path + "/pasta";
    // Two different failures follow: the target is a directory, which a file cannot replace, and
    // then a target whose parent directory does not exist.
    mkdir(blocked.c_str(), 0755);
    EXPECT_FALSE(csv_write_file(v, blocked.c_str(), ','));
    EXPECT_FALSE(csv_write_file(v, (dir.path + "/nao/existe.csv").c_str(), ','));
    // The two entries are dados.csv and pasta.
    EXPECT_EQ(dir.entries(), 2u) << "no temporary file is left behind";
    EXPECT_EQ(read_file(path), "z\n");
    qv_json_release(other);
    qv_json_release(v);

    EXPECT_EQ(csv_parse_file((dir.path + "/nada.csv").c_str(), ',', false, err, sizeof err),
              nullptr);
    // The message joins the library's own prefix with the system's text for the failed open.
    EXPECT_STREQ(err, "nao abriu o arquivo: No such file or directory");
}

TEST(Csv, PluginBlocksCountRowsAndPickFields) {
    plugin_runtime p("csv");
    ASSERT_NE(p.lib, nullptr) << quovix_last_error(p.rt);
    EXPECT_STREQ(qv_library_name(p.lib), "quovix-csv");
    EXPECT_STREQ(qv_library_category(p.lib)->name, "CSV");
    EXPECT_FLOAT_EQ(qv_library_category(p.lib)->color[0], 120 / 255.0f);
    block_runner rows(p, "Csv.Rows"), get(p, "Csv.Get");
    // block_runner::run dereferences its block, so both must exist before any call.
    ASSERT_TRUE(rows.block && get.block);
    const std::string doc = "a,b\nc,\"d,e\"\n";
    EXPECT_EQ(rows.integer({text(doc)}), 2);
    // The open quote swallows the line end, so one row is counted, and the syntax error does not
    // turn the count into 0.
    EXPECT_EQ(rows.integer({text("a,\"b\nc")}), 1);
    EXPECT_EQ(rows.integer({qv_value_integer(5)}), 0) << "only a text value is read";
    struct Case {
        qv_value row, col;
        const char* field;
    };
    // Only an integer value selects a row; the real 1.0 and the text "1" both read as row 0.
    // Indexes outside the table give an empty text. 4294967296 is 2^32, whose low 32 bits are 0
    // and would pick "a"; the low 32 bits of -4294967295 are 1 and would pick "b".
    const Case cases[] = {
        {qv_value_integer(1), qv_value_integer(1), "d,e"},
        {qv_value_integer(0), qv_value_integer(0), "a"},
        {qv_value_real(1.0), qv_value_integer(1), "b"},  // a real reads as row 0
        {qv_value_text("1"), qv_value_integer(0), "a"},
        {qv_value_integer(-1), qv_value_integer(0), ""},
        {qv_value_integer(2), qv_value_integer(0), ""},
        {qv_value_integer(0), qv_value_integer(2), ""},
        {qv_value_integer(4294967296LL), qv_value_integer(0), ""},  // no 32-bit wrap to row 0
        {qv_value_integer(0), qv_value_integer(-4294967295LL), ""},
    };
    // run frees the values it is given, so each case can be evaluated only once.
    for (const Case& c : cases) EXPECT_EQ(get.text({text(doc), c.row, c.col}), c.field);
    // run sets dirty before each evaluation, so a 0 here means that the evaluation cleared it.
    EXPECT_EQ(get.block->dirty, 0);
}

TEST(Csv, QvrunRunsTheBlocksFromTheFile) {
    // In the raw literal "\n" stays a JSON escape, which becomes a line end when the description
    // is read. The one between 2 and 3 lies inside quotes, so Csv.Rows counts 2 rows.
    command_result r = qvrun("csv", R"({"blocks": {
        "n": {"type": "Csv.Rows", "inputs": ["x,y\n1,\"2\n3\"\n"]},
        "g": {"type": "Csv.Get", "inputs": ["x,y\n1,\"2,3\"\n", 1, 1]}},
      "eval": ["n", "g"]})");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "n.0 número inteiro: 2\ng.0 texto: 2,3\n");
}

// csv-spectrum: every CSV with a header row against the records of its JSON.
TEST(Csv, ReadsTheCsvSpectrumCorpus) {
    const std::string root = std::string(QV_NODE_MODULES) + "/csv-spectrum";
    ASSERT_TRUE(file_exists(root + "/package.json")) << "npm csv-spectrum (scripts/setup.sh)";
    plugin_runtime p("csv");
    ASSERT_NE(p.lib, nullptr);
    block_runner rows(p, "Csv.Rows"), get(p, "Csv.Get");
    DIR* d = opendir((root + "/csvs").c_str());
    ASSERT_NE(d, nullptr);
    int pairs = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The length test must come first: size() - 4 is unsigned and would wrap on a shorter
        // name.
        if (name.size() < 5 || name.substr(name.size() - 4) != ".csv") continue;
        std::string stem = name.substr(0, name.size() - 4);
        std::string csv = read_file(root + "/csvs/" + name);
        std::string json = read_file(root + "/json/" + stem + ".json");
        qv_json_node* expected = qv_json_parse(json.c_str(), nullptr, 0);
        ASSERT_NE(expected, nullptr) << stem;
        // location_coordinates.json holds one record as an object, not an array.
        if (qv_json_kind(expected) == QV_JSON_OBJECT) {
            qv_json_node* a = qv_json_array();
            qv_json_array_push(a, expected);
            // The array holds the record after the push, so this reference is released and
            // expected then names the array alone.
            qv_json_release(expected);
            expected = a;
        }
        uint32_t records = qv_json_array_length(expected);
        // The header is a row of the CSV but not a record of the JSON, hence the one extra.
        EXPECT_EQ(rows.integer({text(csv)}), records + 1) << stem;
        qv_json_node* first = qv_json_array_get(expected, 0);
        // Row 0 must give the keys of the first record, in the same order.
        for (uint32_t c = 0; c < qv_json_object_length(first); ++c)
            EXPECT_EQ(get.text({text(csv), qv_value_integer(0), qv_value_integer(c)}),
                      qv_json_object_key_at(first, c))
                << stem;
        for (uint32_t r = 0; r < records; ++r) {
            qv_json_node* rec = qv_json_array_get(expected, r);
            for (uint32_t c = 0; c < qv_json_object_length(rec); ++c) {
                const char* key = qv_json_object_key_at(rec, c);
                if (stem == "location_coordinates") {
                    // The package's own mistake: this JSON gives another phone number than its CSV.
                    if (std::strcmp(key, "Contact Phone Number") == 0) continue;
                    // Bare quotes inside an unquoted field: the splitter reads a quote anywhere
                    // in a field as the start of a quoted part (a"b,c"d is the field ab,cd), so
                    // this cell reads without its two quote characters.
                    if (std::strcmp(key, "Location Coordinates") == 0) {
                        // The literal is cut after each \xBD because a hex escape takes in every
                        // hex digit that follows: "\xBD36" would be read as one escape. The three
                        // bytes are U+FFFD in UTF-8.
                        EXPECT_EQ(get.text({text(csv), qv_value_integer(1), qv_value_integer(c)}),
                                  "37\xEF\xBF\xBD"
                                  "36'37.8N 121\xEF\xBF\xBD"
                                  "2'17.9W");
                        continue;
                    }
                }
                qv_json_node* want = qv_json_object_get(rec, key);
                // Record r stands in CSV row r + 1, below the header.
                EXPECT_EQ(get.text({text(csv), qv_value_integer(r + 1), qv_value_integer(c)}),
                          qv_json_as_string(want))
                    << stem << " record " << r << " " << key;
                // want is released only now because the string compared above belongs to it.
                qv_json_release(want);
            }
            qv_json_release(rec);
        }
        qv_json_release(first);
        qv_json_release(expected);
        ++pairs;
    }
    closedir(d);
    // An empty directory would pass the loop without a single check, so a minimum number of pairs
    // is required.
    EXPECT_GE(pairs, 12) << "the corpus was read";
}

}  // namespace
