// The exported interface the library manager reads manifests through, and "Toml.Get".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qv_toml.h"
#include "quovix.h"
#include "../fixtures/shell.h"

namespace {

// Checks the exported TOML calls against real files on disk and runs the "Toml.Get" block in a
// live runtime. The file tests write their text to a temp_file and look values up by dotted path,
// through an opened document or in one call on the file name. The TomlGetBlock fixture builds a
// fresh runtime and block for each test, and its get() passes a text and a key through the two
// inputs and reads output 0. The last test sends the same numbers down all three routes.
struct temp_file {
    std::string path;
    explicit temp_file(const std::string& text) {
        // mkstemp overwrites the six X characters in place, so the name must be a writable string
        // and holds the real path afterwards.
        std::string name = qvtest::temp_root() + "/qv-toml-XXXXXX";
        int fd = mkstemp(name.data());
        if (fd >= 0) {
            if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                path.clear();
            close(fd);
        }
        path = name;
    }
    ~temp_file() { std::remove(path.c_str()); }
};

TEST(TomlInterface, ReadsAManifest) {
    temp_file f(
        "[library]\nname = \"quovix-x\"\nversion = \"1.2.0\"\ncolor = [10, 20, 30]\n"
        "big = [5000000000, 'x', 7]\nratio = 2.5\n[build]\nshared = \"build/libquovix-x.so\"\n");
    qv_toml_doc* doc = qv_toml_open(f.path.c_str());
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(qv_toml_str(doc, "library.name", "?"), "quovix-x");
    EXPECT_STREQ(qv_toml_str(doc, "library.missing", "def"), "def");
    EXPECT_STREQ(qv_toml_str(doc, "library.color", "def"), "")
        << "an array reads as the empty text";
    // A numeric path part indexes an array from 0, so color.1 is the second element.
    EXPECT_STREQ(qv_toml_str(doc, "library.color.1", "def"), "20");
    EXPECT_STREQ(qv_toml_str(doc, "library.ratio", ""), "2.5");
    EXPECT_EQ(qv_toml_int(doc, "library.ratio", -1), -1) << "a float is not converted";
    EXPECT_EQ(qv_toml_int(doc, "library.color.2", -1), 30);

    int32_t c[4];
    // Four slots for three elements: the return counts the elements read, and the spare slot c[3]
    // is filled with the default 255.
    EXPECT_EQ(qv_toml_int_array(doc, "library.color", c, 4, 255), 3);
    EXPECT_EQ(c[0], 10);
    EXPECT_EQ(c[2], 30);
    EXPECT_EQ(c[3], 255);
    // With two slots for three elements the count stops at the capacity.
    EXPECT_EQ(qv_toml_int_array(doc, "library.big", c, 2, -7), 2);
    // 5000000000 needs more than 32 bits; the cast keeps the low 32, 5000000000 - 4294967296 =
    // 705032704, and the call must agree.
    EXPECT_EQ(c[0], static_cast<int32_t>(5000000000LL));
    EXPECT_EQ(c[1], -7) << "an element that is no integer takes the default";
    // A value that is no array counts 0 elements, yet the slots still take the default.
    EXPECT_EQ(qv_toml_int_array(doc, "library.name", c, 4, 1), 0);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(qv_toml_int_array(doc, "library.color", c, 0, 1), 0);
    qv_toml_close(doc);
    qv_toml_close(nullptr);
}

TEST(TomlInterface, RefusesWhatItCannotRead) {
    temp_file broken("a = [1,\n");
    EXPECT_EQ(qv_toml_open(broken.path.c_str()), nullptr);
    EXPECT_EQ(qv_toml_open("/nonexistent/library.toml"), nullptr);
    EXPECT_EQ(qv_toml_open("/tmp"), nullptr);
    EXPECT_EQ(qv_toml_open(nullptr), nullptr);
    // A null document answers like one where nothing is found, so callers get their default
    // without testing the open first.
    EXPECT_STREQ(qv_toml_str(nullptr, "a", "def"), "def");
    EXPECT_EQ(qv_toml_int(nullptr, "a", 9), 9);
    EXPECT_STREQ(qv_toml_file_get(broken.path.c_str(), "a", "def"), "def");
}

TEST(TomlInterface, FileGetUsesItsOwnBuffer) {
    temp_file f("a = 'one'\nb = 'two'\n");
    qv_toml_doc* doc = qv_toml_open(f.path.c_str());
    ASSERT_NE(doc, nullptr);
    const char* s = qv_toml_str(doc, "a", "");
    const char* g = qv_toml_file_get(f.path.c_str(), "b", "");
    // s was fetched before the file lookup and is compared after it, so a buffer shared by the two
    // calls would show "two" here.
    EXPECT_STREQ(s, "one");
    EXPECT_STREQ(g, "two");
    EXPECT_STREQ(qv_toml_file_get(f.path.c_str(), "zz", "def"), "def");
    qv_toml_close(doc);
}

TEST(TomlInterface, LongValuesAreCutToTheBuffer) {
    temp_file f("a = '" + std::string(1000, 'x') + "'\n");
    // 255 characters and the closing NUL make a 256-byte buffer.
    EXPECT_EQ(std::string(qv_toml_file_get(f.path.c_str(), "a", "")).size(), 255u);
}

class TomlGetBlock : public testing::Test {
  protected:
    qv_rt* rt = nullptr;
    qv_block* block = nullptr;
    void SetUp() override {
        ASSERT_TRUE(quovix_init(&rt, nullptr));
        // The library has to be registered before its block type can be found by name below.
        qv_library* lib = qv_library_register(rt, qv_toml_get_library());
        ASSERT_NE(lib, nullptr);
        EXPECT_STREQ(qv_library_category(lib)->name, "TOML");
        qv_type_block* type = qv_type_block_find(rt, "Toml.Get");
        ASSERT_NE(type, nullptr);
        block = qv_block_create(rt, type);
        ASSERT_NE(block, nullptr);
    }
    void TearDown() override { quovix_deinit(&rt); }
    std::string get(const char* text, const char* key) {
        qv_value t = qv_value_text(text), k = qv_value_text(key);
        qv_block_set_default(block, 0, t);
        qv_block_set_default(block, 1, k);
        qv_value_free(&t);
        qv_value_free(&k);
        // One block serves several get() calls in a test, so it is marked dirty by hand before
        // each evaluation.
        block->dirty = 1;
        qv_block_eval(block, rt);
        // Larger than the 511 characters the long-value test expects, so that cut cannot come from
        // this buffer.
        char out[1024] = "";
        qv_value_to_text(block->outputs[0], out, sizeof out);
        EXPECT_EQ(block->outputs[0].kind, static_cast<uint32_t>(QV_TEXT));
        return out;
    }
};

TEST_F(TomlGetBlock, OutputsTheValueAtTheKeyAsText) {
    EXPECT_EQ(get("[a]\nb = 42", "a.b"), "42");
    EXPECT_EQ(get("v = 1979-05-27T07:32:00Z", "v"), "1979-05-27T07:32:00Z");
    EXPECT_EQ(get("v = [1, 2]", "v"), "");
    EXPECT_EQ(get("v = 1", "w"), "") << "a key that finds nothing";
    EXPECT_EQ(get("v = = 1", "v"), "") << "a text that does not parse";
    EXPECT_EQ(get(("v = '" + std::string(2000, 'y') + "'").c_str(), "v").size(), 511u);
    EXPECT_STREQ(quovix_last_error(rt), "") << "parse errors are not reported";
}

// Every path that gives a TOML number as text gives one that reads back to the same number:
// reals of 1 to 17 significant digits from the tiniest to the largest, and integers whole.
TEST_F(TomlGetBlock, NumbersAsTextReadBackToTheSameNumber) {
    struct Case {
        std::string key, written, shown;  // shown: the exact text, where it is fixed
    };
    // These hold the smallest subnormal, the smallest normal and the largest double.
    // 9007199254740993 is 2^53 + 1, which no double can hold, so its text is right only if the
    // integer never passes through one.
    std::vector<Case> cases = {
        {"preco", "12345.67", "12345.67"},
        {"lat", "-23.550520", "-23.55052"},
        {"pi", "3.14159265", "3.14159265"},
        {"terco", "0.3333333333333333", "0.3333333333333333"},
        {"soma", "0.30000000000000004", "0.30000000000000004"},
        {"menor", "5e-324", ""},
        {"normal", "2.2250738585072014e-308", ""},
        {"maior", "1.7976931348623157e308", ""},
        {"inteiro", "9007199254740993", "9007199254740993"},
        {"negativo", "-9223372036854775808", "-9223372036854775808"},
        {"inteiro_real", "1e15", "1000000000000000"},
        {"mil", "1000.0", "1000"},
    };
    // The fixed seed gives the same texts on each run.
    std::mt19937_64 gen(80);
    // 17 significant digits are enough to tell any two doubles apart. The mantissa stays below 10,
    // so exponent 307 cannot overflow, while -320 lands among the subnormals.
    for (int digits = 1; digits <= 17; ++digits)
        for (int exponent : {-320, -300, -30, -5, 0, 1, 5, 15, 30, 300, 307}) {
            std::string text = gen() % 2 ? "-" : "";
            text += static_cast<char>('1' + gen() % 9);
            if (digits > 1) text += '.';
            for (int k = 1; k < digits; ++k) text += static_cast<char>('0' + gen() % 10);
            text += "e" + std::to_string(exponent);
            // The running size makes each key unique (r12 comes first); a repeated key would
            // replace the earlier value.
            cases.push_back({"r" + std::to_string(cases.size()), text, ""});
        }
    std::string doc_text;
    for (const Case& c : cases) doc_text += c.key + " = " + c.written + "\n";
    temp_file f(doc_text);
    qv_toml_doc* doc = qv_toml_open(f.path.c_str());
    ASSERT_NE(doc, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.written);
        double expected = std::strtod(c.written.c_str(), nullptr);
        // Each result is copied into a std::string at once, before the next call can reuse a
        // buffer.
        std::string texts[] = {get(doc_text.c_str(), c.key.c_str()),
                               qv_toml_str(doc, c.key.c_str(), "?"),
                               qv_toml_file_get(f.path.c_str(), c.key.c_str(), "?")};
        for (const std::string& shown : texts) {
            char* end = nullptr;
            double back = std::strtod(shown.c_str(), &end);
            EXPECT_TRUE(!shown.empty() && *end == '\0') << shown;
            // Comparing bytes lets no rounding slip through, not even in the last bit.
            EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0) << shown;
            // The read-back alone would miss a rounded 2^53 + 1, since strtod rounds both texts to
            // the same double; the exact text catches it.
            if (!c.shown.empty()) {
                EXPECT_EQ(shown, c.shown);
            }
        }
    }
    qv_toml_close(doc);
}

}  // namespace
