// The toml-test corpus: every valid document must read into the tree its JSON describes,
// every invalid one must be refused, except the reader's documented deviations below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "quovix.h"
#include "reader.h"
#include "toml_roundtrip.h"

namespace fs = std::filesystem;
using namespace qv_toml_reader;

namespace {

// Invalid documents the reader accepts on purpose. Each line says which documented
// difference from the TOML standard lets it through.
const std::set<std::string> k_accepted_invalid = {
    // A key may be defined again (the last definition wins), a table header repeated, and a table,
    // inline or not, reopened by a header or a dotted key.
    "invalid/array/extending-table.toml",
    "invalid/array/tables-1.toml",
    "invalid/inline-table/add.toml",
    "invalid/inline-table/duplicate-key.toml",
    "invalid/inline-table/overwrite.toml",
    "invalid/key/duplicate-keys.toml",
    "invalid/key/duplicate.toml",
    "invalid/table/append-with-dotted-keys-1.toml",
    "invalid/table/append-with-dotted-keys-2.toml",
    "invalid/table/duplicate-key-dotted-table.toml",
    "invalid/table/duplicate-key-dotted-table2.toml",
    "invalid/table/duplicate.toml",
    // Date-times are kept as text as written: their fields are not range-checked.
    "invalid/datetime/hour-over.toml",
    "invalid/datetime/mday-over.toml",
    "invalid/datetime/mday-under.toml",
    "invalid/datetime/minute-over.toml",
    "invalid/datetime/month-over.toml",
    "invalid/datetime/month-under.toml",
    "invalid/datetime/no-secs.toml",
    "invalid/datetime/second-over.toml",
    // Integers may have leading zeros and a float may end in a point (1. and 1.e2).
    "invalid/float/exp-point-2.toml",
    "invalid/float/leading-zero-neg.toml",
    "invalid/float/leading-zero-plus.toml",
    "invalid/float/leading-zero.toml",
    "invalid/float/trailing-point-min.toml",
    "invalid/float/trailing-point-plus.toml",
    "invalid/float/trailing-point.toml",
    "invalid/integer/leading-zero-1.toml",
    "invalid/integer/leading-zero-2.toml",
    "invalid/integer/leading-zero-3.toml",
    "invalid/integer/leading-zero-sign-1.toml",
    "invalid/integer/leading-zero-sign-2.toml",
    "invalid/integer/leading-zero-sign-3.toml",
    // Underscores in numbers are dropped wherever they stand; a sign may precede a 0x, 0o or 0b
    // prefix.
    "invalid/float/exp-double-us.toml",
    "invalid/float/exp-leading-us.toml",
    "invalid/float/exp-trailing-us.toml",
    "invalid/float/trailing-us-exp.toml",
    "invalid/float/trailing-us.toml",
    "invalid/float/us-after-point.toml",
    "invalid/float/us-before-point.toml",
    "invalid/integer/double-us.toml",
    "invalid/integer/negative-bin.toml",
    "invalid/integer/negative-hex.toml",
    "invalid/integer/positive-bin.toml",
    "invalid/integer/positive-hex.toml",
    "invalid/integer/trailing-us-bin.toml",
    "invalid/integer/trailing-us-hex.toml",
    "invalid/integer/trailing-us-oct.toml",
    "invalid/integer/trailing-us.toml",
    "invalid/integer/us-after-bin.toml",
    "invalid/integer/us-after-hex.toml",
    "invalid/integer/us-after-oct.toml",
    // Strings and comments may hold control characters; a carriage return alone is a line break.
    "invalid/control/bare-cr.toml",
    "invalid/control/comment-cr.toml",
    "invalid/control/comment-del.toml",
    "invalid/control/comment-lf.toml",
    "invalid/control/comment-us.toml",
    "invalid/control/multi-del.toml",
    "invalid/control/multi-lf.toml",
    "invalid/control/multi-us.toml",
    "invalid/control/rawmulti-del.toml",
    "invalid/control/rawmulti-lf.toml",
    "invalid/control/rawmulti-us.toml",
    "invalid/control/rawstring-del.toml",
    "invalid/control/rawstring-lf.toml",
    "invalid/control/rawstring-us.toml",
    "invalid/control/string-bs.toml",
    "invalid/control/string-del.toml",
    "invalid/control/string-lf.toml",
    "invalid/control/string-us.toml",
    // A NUL byte ends the text (a UTF-16 file therefore reads as empty).
    "invalid/control/bare-null.toml",
    "invalid/control/comment-null.toml",
    "invalid/encoding/utf16.toml",
    // Malformed UTF-8 in a comment is skipped and in a string becomes U+FFFD.
    "invalid/encoding/bad-utf8-in-comment.toml",
    "invalid/encoding/bad-utf8-in-string.toml",
    // Any string may be a key part, multi-line ones too.
    "invalid/key/multiline.toml",
    // A trailing comma is allowed in an inline table.
    "invalid/inline-table/trailing-comma.toml",
};

// Valid documents the reader refuses: only the escapes b, t, n, f, r, quote, backslash, u and
// U are read, so the newer \e fails with "escape invalido".
const std::set<std::string> k_refused_valid = {
    "valid/string/escape-esc.toml",
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The date-time's text as written, with the separator and Z written as the corpus does.
std::string normalised_datetime(std::string text) {
    if (text.size() > 10 && text[4] == '-' && (text[10] == 't' || text[10] == ' ')) text[10] = 'T';
    for (char& c : text)
        if (c == 'z') c = 'Z';
    // The corpus pads fractions of a second (.6 as .6000): compare them without trailing zeros.
    size_t point = text.find('.', 5);
    if (point != std::string::npos) {
        size_t end = point + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        size_t last = end;
        while (last > point + 1 && text[last - 1] == '0') --last;
        text.erase(last == point + 1 ? point : last, end - (last == point + 1 ? point : last));
    }
    return text;
}

std::string datetime_type(const std::string& text) {
    bool has_date = text.size() >= 10 && text[4] == '-';
    bool has_time = text.find(':') != std::string::npos;
    if (has_date && !has_time) return "date-local";
    if (!has_date) return "time-local";
    std::string tail = text.substr(19);
    bool offset = !tail.empty() && (tail.back() == 'Z' || tail.back() == 'z' ||
                                    tail.find_first_of("+-") != std::string::npos);
    return offset ? "datetime" : "datetime-local";
}

bool same_float(double ours, const std::string& expected) {
    std::string e = expected;
    if (!e.empty() && e[0] == '+') e.erase(0, 1);
    if (e == "nan" || e == "-nan") return std::isnan(ours);
    if (e == "inf") return ours == INFINITY;
    if (e == "-inf") return ours == -INFINITY;
    double value = 0;
    if (!qv_text_to_number(e.c_str(), &value)) value = std::strtod(e.c_str(), nullptr);
    return ours == value;
}

// Compares a reader node with the corpus's JSON form; the first difference goes to `why`.
bool matches(const toml_value* v, const qv_json_node* j, const std::string& where,
             std::string* why) {
    auto differ = [&](const std::string& what) {
        *why = where + ": " + what;
        return false;
    };
    if (v->kind == TOML_TABLE) {
        if (qv_json_kind(j) != QV_JSON_OBJECT) return differ("table where the JSON has no object");
        if (qv_json_object_length(j) != toml_table_count(v)) return differ("key count differs");
        for (const toml_entry* e = toml_table_first(v); e; e = e->next) {
            qv_json_node* child = qv_json_object_get(j, e->key);
            if (!child) return differ(std::string("unexpected key ") + e->key);
            bool ok = matches(e->value, child, where + "." + e->key, why);
            qv_json_release(child);
            if (!ok) return false;
        }
        return true;
    }
    if (v->kind == TOML_ARRAY) {
        if (qv_json_kind(j) != QV_JSON_ARRAY) return differ("array where the JSON has none");
        if (qv_json_array_length(j) != toml_array_length(v)) return differ("array length differs");
        for (uint32_t i = 0; i < toml_array_length(v); ++i) {
            qv_json_node* child = qv_json_array_get(j, i);
            bool ok =
                matches(toml_array_at(v, i), child, where + "[" + std::to_string(i) + "]", why);
            qv_json_release(child);
            if (!ok) return false;
        }
        return true;
    }
    qv_json_node* type_node = qv_json_object_get(j, "type");
    qv_json_node* value_node = qv_json_object_get(j, "value");
    std::string type = type_node ? qv_json_as_string(type_node) : "";
    std::string value = value_node ? qv_json_as_string(value_node) : "";
    qv_json_release(type_node);
    qv_json_release(value_node);
    switch (v->kind) {
    case TOML_STRING:
        if (type != "string" || value != v->u.text)
            return differ("string " + std::string(v->u.text));
        return true;
    case TOML_INTEGER:
        if (type != "integer" || std::to_string(v->u.integer) != value)
            return differ("integer " + std::to_string(v->u.integer));
        return true;
    case TOML_FLOAT:
        if (type != "float" || !same_float(v->u.number, value))
            return differ("float " + std::to_string(v->u.number));
        return true;
    case TOML_BOOLEAN:
        if (type != "bool" || value != (v->u.boolean ? "true" : "false")) return differ("bool");
        return true;
    case TOML_DATETIME:
        if (type != datetime_type(v->u.text) ||
            normalised_datetime(v->u.text) != normalised_datetime(value))
            return differ("date-time " + std::string(v->u.text));
        return true;
    }
    return differ("unknown node kind");
}

std::vector<fs::path> corpus_files(const char* group) {
    std::vector<fs::path> files;
    fs::path root = fs::path(QV_TOML_TEST_CORPUS) / group;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".toml") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string corpus_name(const fs::path& p) {
    return fs::relative(p, QV_TOML_TEST_CORPUS).generic_string();
}

TEST(TomlCorpus, ValidDocumentsReadIntoTheirExpectedTrees) {
    auto files = corpus_files("valid");
    ASSERT_GE(files.size(), 50u)
        << "toml-test corpus missing: install golang-github-burntsushi-toml-dev";
    for (const auto& path : files) {
        std::string text = slurp(path);
        toml_error error;
        toml_value* root = toml_parse(text.data(), text.size(), &error);
        if (k_refused_valid.count(corpus_name(path))) {
            EXPECT_EQ(root, nullptr) << corpus_name(path) << " reads now: drop it from the list";
            toml_free(root);
            continue;
        }
        ASSERT_NE(root, nullptr) << corpus_name(path) << ": " << error.message << " at "
                                 << error.line << ":" << error.column;
        fs::path expected_path = path;
        expected_path.replace_extension(".json");
        std::string expected_text = slurp(expected_path);
        char jerr[256] = "";
        qv_json_node* expected = qv_json_parse(expected_text.c_str(), jerr, sizeof jerr);
        ASSERT_NE(expected, nullptr) << corpus_name(expected_path) << ": " << jerr;
        std::string why;
        EXPECT_TRUE(matches(root, expected, corpus_name(path), &why)) << why;
        qv_json_release(expected);
        toml_free(root);
    }
}

// The reader has no writer: each valid document, and each invalid one it accepts, is written
// back as TOML by the tests' writer and must read again into the same tree.
TEST(TomlCorpus, DocumentsWrittenBackReadIntoTheSameTree) {
    auto files = corpus_files("valid");
    auto invalid = corpus_files("invalid");
    files.insert(files.end(), invalid.begin(), invalid.end());
    ASSERT_GE(files.size(), 100u)
        << "toml-test corpus missing: install golang-github-burntsushi-toml-dev";
    int checked = 0;
    for (const auto& path : files) {
        std::string text = slurp(path);
        toml_error error;
        toml_value* root = toml_parse(text.data(), text.size(), &error);
        if (!root) continue;
        std::string written = qv_toml_test::write_document(root);
        toml_error again_error;
        toml_value* again = toml_parse(written.data(), written.size(), &again_error);
        EXPECT_NE(again, nullptr) << corpus_name(path) << ": " << again_error.message << "\n"
                                  << written;
        if (again) {
            EXPECT_TRUE(qv_toml_test::same_tree(root, again)) << corpus_name(path) << "\n"
                                                              << written;
        }
        ++checked;
        toml_free(again);
        toml_free(root);
    }
    EXPECT_GE(checked, 50);
}

TEST(TomlCorpus, InvalidDocumentsAreRefusedBarTheDocumentedDeviations) {
    auto files = corpus_files("invalid");
    ASSERT_GE(files.size(), 50u)
        << "toml-test corpus missing: install golang-github-burntsushi-toml-dev";
    std::set<std::string> accepted;
    for (const auto& path : files) {
        std::string text = slurp(path);
        toml_error error;
        toml_value* root = toml_parse(text.data(), text.size(), &error);
        std::string name = corpus_name(path);
        if (root) {
            accepted.insert(name);
            EXPECT_TRUE(k_accepted_invalid.count(name)) << name << " was accepted";
        } else {
            EXPECT_FALSE(error.ok) << name;
            EXPECT_NE(error.message[0], '\0') << name;
            EXPECT_FALSE(k_accepted_invalid.count(name))
                << name << " is refused now: drop it from the list";
        }
        toml_free(root);
    }
    EXPECT_FALSE(accepted.empty());
}

}  // namespace
