// JSON nodes, parser and writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "json_tree.h"
#include "quovix.h"

namespace {

// Checks JSON text and JSON nodes mostly by writing trees back and comparing strings. Text enters
// through parse, which pairs the root with the error text; write turns a tree into a std::string,
// and roundtrip chains the two. The node tests count references: storing a node leaves the
// caller's own reference in place, and a getter hands out a further one that must be released. The
// tests of kept nodes release a tree first and only then read the parts taken from it.
struct parsed {
    qv_json_node* root;
    std::string error;
};

// The length is passed along, so the text may hold any byte, NUL included. The buffer starts empty
// and is copied into the result, so error holds a readable string on success too. A non-null root
// belongs to the caller, who has to release it.
parsed parse(const std::string& text) {
    char err[128] = "";
    qv_json_node* n = qv_json_parse_len(text.data(), text.size(), err, sizeof err);
    return {n, err};
}

std::string write(const qv_json_node* n) {
    char* s = qv_json_stringify(n);
    std::string out = s;
    std::free(s);
    return out;
}

std::string roundtrip(const std::string& text) {
    parsed p = parse(text);
    // No JSON text begins with ERR:, so a failed parse cannot pass for an expected output, and the
    // mismatch shows the parser's message.
    if (!p.root) return "ERR:" + p.error;
    std::string out = write(p.root);
    qv_json_release(p.root);
    return out;
}

TEST(JsonParser, AcceptsAndWritesBackCompactly) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The outputs are the writer's one compact form. A repeated key keeps its first position but
    // takes the last value: a=1, b=2, a=3 comes back as a=3, b=2. Whole numbers are printed in
    // full from the stored double, so 12345678901234567890 returns as 12345678901234567168, the
    // nearest value a double can hold. Raw control characters, \v and \f as spaces, and loose
    // numbers such as 007 are accepted on input and normalised on output.
    const Case cases[] = {
        {"[1, 2.5, -0, 1e3]", "[1,2.5,-0,1000]"},
        {" {\"a\" : 1 , \"b\":[true,false,null]} ", "{\"a\":1,\"b\":[true,false,null]}"},
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
        {"\"\\u00e9\\/\\b\\f\\n\\r\\t\"", "\"é/\\u0008\\u000c\\n\\r\\t\""},
        {"\"\\ud83d\\ude00\"", "\"😀\""},      // a surrogate pair is one character
        {"\"\\ud83d\"", "\"\xEF\xBF\xBD\""},  // a lone surrogate becomes U+FFFD
        {"\"\\ude00x\"", "\"\xEF\xBF\xBDx\""},
        {"\"\\ud83d\\u0041\"",
         "\"\xEF\xBF\xBD"
         "A\""},                             // high then non-surrogate: not merged
        {"\"a\\u0000b\"", "\"a\\u0000b\""},  // an escaped NUL is kept
        {"{\"k\\u0000\":1}", "{\"k\\u0000\":1}"},
        {"[007, -.5, 1., 2e]", "[7,-0.5,1,2]"},  // the lenient number spans
        {"[-]", "[0]"},
        {"12345678901234567890", "12345678901234567168"},
        {"0.1", "0.1"},
        {"1e400", "null"},  // out of range: not a finite number
        {"[\"\x01 raw\"]", "[\"\\u0001 raw\"]"},
        {"\v\f[]\r\n", "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(roundtrip(c.in), c.out) << c.in;
}

// Parse, write, parse again: the same tree (a number past the double range reads back as null).
TEST(JsonParser, WrittenTextReadsBackIntoTheSameTree) {
    // Each text aims at something a rewrite could lose: the sign of zero, the smallest and largest
    // doubles, NULs in keys and values, lone surrogates, the place of a repeated key, raw control
    // bytes and nesting.
    const char* docs[] = {
        "[1e400, -1e400, {\"a\": [1e999]}]",
        "[-0, 0, -0.0, 5e-324, 1.7976931348623157e308, 0.1, 123456789012345678901234567890]",
        "{\"k\\u0000\": \"v\\u0000w\", \"\\ud83d\": \"\\ud83d\\ude00\", \"\": \"\"}",
        "{\"a\":1,\"b\":2,\"a\":3,\"c\":{\"a\":[],\"b\":{}}}",
        "[\"\x01\x1f\x7f raw \\\\ \\\" \\/\"]",
        "[[[[[[[[[[[[[[[[[[[[\"deep\"]]]]]]]]]]]]]]]]]]]]",
    };
    for (const char* doc : docs) {
        parsed first = parse(doc);
        ASSERT_NE(first.root, nullptr) << doc << ": " << first.error;
        std::string text = write(first.root);
        parsed again = parse(text);
        // A second parse that fails leaves a null root, for which same_tree answers false, so the
        // failure is reported here together with the text that caused it.
        EXPECT_TRUE(qv_json_test::same_tree(first.root, again.root)) << doc << " -> " << text;
        // Without this guard a null root would be written as "null" and add a misleading second
        // failure. When there is a tree, its text must equal the first one: writing is stable
        // after one pass, even for 1e400, which becomes null and then stays null.
        if (again.root) {
            EXPECT_EQ(write(again.root), text) << doc;
        }
        qv_json_release(first.root);
        qv_json_release(again.root);
    }
}

TEST(JsonParser, ErrorTexts) {
    // The input is a std::string so that rows can be built by repetition, such as 100000 opening
    // brackets.
    struct Case {
        std::string in;
        const char* error;
    };
    const Case cases[] = {
        {"[1,]", "token inesperado"},
        {"{\"a\" 1}", "esperado ':'"},
        {"[1 2]", "esperado ',' ou ']'"},
        {"{\"a\":1 \"b\"}", "esperado ',' ou '}'"},
        {"1 2", "lixo após valor JSON"},
        {"", "fim inesperado"},
        {"   ", "fim inesperado"},
        {".5", "token inesperado"},
        {"{1:2}", "esperado '\"'"},
        {"\"abc\\", "string truncada"},
        {"\"\\u12", "\\u incompleto"},
        {"\"\\u12g4\"", "\\u inválido"},
        {"\"\\x\"", "escape inválido"},
        {"\"abc", "string não terminada"},
        {"[tru]", "token inesperado"},
        {std::string(100000, '['), "JSON aninhado demais (limite de 512 níveis)"},
        {std::string(513, '[') + std::string(513, ']'),
         "JSON aninhado demais (limite de 512 níveis)"},
    };
    for (const Case& c : cases) {
        parsed p = parse(c.in);
        // Only the first 40 characters go into the failure message, which keeps the very long
        // nested inputs out of the log.
        EXPECT_EQ(p.root, nullptr) << c.in.substr(0, 40);
        EXPECT_EQ(p.error, c.error) << c.in.substr(0, 40);
    }
    // The accepted side of the nesting limit: 512 levels parse, while the 513 in the table fail.
    // The output has 512 + 512 = 1024 characters; an ERR: string would have another length.
    EXPECT_EQ(roundtrip(std::string(512, '[') + std::string(512, ']')).size(), 1024u);
    // Eight bytes leave room for seven characters and the terminator, so the message is cut to
    // "texto n". A null text counts as an ordinary failure with a message.
    char err[8] = "x";
    EXPECT_EQ(qv_json_parse(nullptr, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "texto n") << "cut to the buffer";
    // With no error buffer and size 0, the null result alone reports the failure.
    EXPECT_EQ(qv_json_parse("[", nullptr, 0), nullptr);
}

TEST(JsonWriter, NumbersReadBackBitForBit) {
    // The fixed seed repeats the same sequence on each run, so a failing number can be reproduced.
    std::mt19937_64 rng(12345);
    // The default range covers all 64-bit patterns. Used as the bits of a double, they spread over
    // all exponents, where a uniform range of real values would hardly reach the tiny ones.
    std::uniform_int_distribution<uint64_t> bits;
    // Failing texts are gathered in one string, so 100000 trials end in a single comparison that
    // lists the offenders.
    std::string failures;
    auto check = [&](double x) {
        qv_json_node* n = qv_json_number(x);
        std::string text = write(n);
        qv_json_release(n);
        parsed p = parse(text);
        // NAN as the fallback can't be mistaken for success, since check is called with finite
        // values only.
        double back = qv_json_as_number(p.root, NAN);
        qv_json_release(p.root);
        // Comparing bytes tells -0.0 from 0.0, which == would treat as equal. The length is tested
        // before appending, so the list stops growing soon after 400 characters.
        if (std::memcmp(&back, &x, sizeof x) != 0 && failures.size() < 400) failures += text + " ";
    };
    // Values at the edges of number formats: both zeros, subnormals such as 1e-310, the smallest
    // normal double, and whole numbers around the 64-bit integer limits. The literal
    // 9223372036854775807.0 rounds up to 2^63, one past the largest int64_t, while
    // -9223372036854775808.0 still fits.
    for (double x : {0.0, -0.0, 1e308, -1e308, 4.9e-324, 2.2250738585072014e-308, 1e-310, 0.1,
                     0.1 + 0.2, 9007199254740993.0, -9223372036854775808.0, 9223372036854775807.0,
                     1e21, 123456789012345680000.0})
        check(x);
    for (int i = 0; i < 100000; ++i) {
        uint64_t b = bits(rng);
        double x;
        std::memcpy(&x, &b, sizeof x);
        // Infinities and NaN patterns are skipped because they are written as null and cannot read
        // back as numbers; the loop further down checks that form.
        if (std::isfinite(x)) check(x);
    }
    EXPECT_EQ(failures, "");
    for (double x : {NAN, INFINITY, -INFINITY}) {
        qv_json_node* n = qv_json_number(x);
        EXPECT_EQ(write(n), "null");
        qv_json_release(n);
    }
    char buf[32];
    qv_json_format_number(3.0, buf, sizeof buf);
    EXPECT_STREQ(buf, "3") << "whole numbers keep their integer form";
    // This value needs all 17 significant digits. With 16 it would print as 0.3, which is a
    // different double.
    qv_json_format_number(0.30000000000000004, buf, sizeof buf);
    EXPECT_STREQ(buf, "0.30000000000000004");
}

TEST(JsonWriter, EscapesEveryControlCharacter) {
    std::string s;
    // Starts at 1 because qv_json_string is given a C string, which a zero byte would end at once.
    for (int c = 1; c < 0x20; ++c) s += static_cast<char>(c);
    s += "\"\\/é";
    qv_json_node* n = qv_json_string(s.c_str());
    std::string text = write(n);
    // The unsigned type matters: the bytes of é lie above 0x7F and would be negative in a signed
    // char, failing the comparison although they are allowed.
    for (unsigned char c : text) EXPECT_GE(c, 0x20);
    parsed back = parse(text);
    ASSERT_NE(back.root, nullptr);
    EXPECT_STREQ(qv_json_as_string(back.root), s.c_str());
    qv_json_release(back.root);
    qv_json_release(n);
    EXPECT_EQ(write(nullptr), "null");
}

TEST(JsonNodes, ArraysShareReferences) {
    qv_json_node* arr = qv_json_array();
    qv_json_node* a = qv_json_number(1);
    qv_json_node* b = qv_json_string("b");
    EXPECT_TRUE(qv_json_array_push(arr, a));
    // One reference belongs to the creator and one to the array slot.
    EXPECT_EQ(qv_object_refs(&a->header), 2);
    EXPECT_TRUE(qv_json_array_insert(arr, 1, b));   // at the length: appends
    EXPECT_FALSE(qv_json_array_insert(arr, 3, b));  // past the length
    // Inserting at 0 shifts the others and puts b in the array twice, so b now has three
    // references: the test's own and one for each slot.
    EXPECT_TRUE(qv_json_array_insert(arr, 0, b));
    EXPECT_EQ(write(arr), "[\"b\",1,\"b\"]");
    // Replacing a slot gives up the reference to the old node. The array becomes a, a, b, with b
    // down to two references and a up to three.
    EXPECT_TRUE(qv_json_array_set(arr, 0, a));
    EXPECT_FALSE(qv_json_array_set(arr, 3, a));
    EXPECT_TRUE(qv_json_array_remove(arr, 1));
    EXPECT_EQ(write(arr), "[1,\"b\"]");
    qv_json_node* got = qv_json_array_get(arr, 1);
    EXPECT_EQ(got, b);
    // The test's own reference, the one remaining slot and the one just returned by
    // qv_json_array_get make three.
    EXPECT_EQ(qv_object_refs(&b->header), 3);
    qv_json_release(got);
    EXPECT_EQ(qv_json_array_get(arr, 2), nullptr);
    EXPECT_FALSE(qv_json_array_push(arr, nullptr));
    EXPECT_FALSE(qv_json_array_push(b, a)) << "not an array";
    qv_json_array_clear(arr);
    EXPECT_EQ(qv_json_array_length(arr), 0u);
    // Clearing gives back the array's last reference to a. The count also shows that the rejected
    // calls above kept none.
    EXPECT_EQ(qv_object_refs(&a->header), 1);
    qv_json_release(arr);
    qv_json_release(a);
    qv_json_release(b);
}

TEST(JsonNodes, LargeObjectsKeepOrderAndFindEveryKey) {
    qv_json_node* obj = qv_json_object();
    qv_json_node* v = qv_json_null();
    const int n = 5000;
    // A single null node is stored under all 5000 keys. The key text is a temporary that dies at
    // the end of the statement, so the object has to hold its own copy.
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(qv_json_object_set(obj, ("k" + std::to_string(i)).c_str(), v));
    EXPECT_EQ(qv_object_refs(&v->header), n + 1);
    qv_json_node* seven = qv_json_number(7);
    ASSERT_TRUE(qv_json_object_set(obj, "k1234", seven));  // replaced in place
    // Replacing a value adds no entry: the length stays 5000 and the key stays at index 1234.
    EXPECT_EQ(qv_json_object_length(obj), static_cast<uint32_t>(n));
    EXPECT_STREQ(qv_json_object_key_at(obj, 1234), "k1234");
    for (int i = 0; i < n; i += 97) {
        qv_json_node* got = qv_json_object_get(obj, ("k" + std::to_string(i)).c_str());
        ASSERT_NE(got, nullptr) << i;
        EXPECT_EQ(got, i == 1234 ? seven : v);
        qv_json_release(got);
    }
    EXPECT_EQ(qv_json_object_get(obj, "absent"), nullptr);
    EXPECT_EQ(qv_json_object_get(obj, nullptr), nullptr);
    qv_json_node* copy = qv_json_clone(obj);
    EXPECT_EQ(write(copy), write(obj));
    // Equal text shows that the clone lists the same entries in the same order; this lookup of the
    // last key shows that it can also be searched.
    qv_json_node* got = qv_json_object_get(copy, "k4999");
    ASSERT_NE(got, nullptr);
    qv_json_release(got);
    qv_json_release(copy);
    qv_json_release(obj);
    // Releasing the object and its clone must return every reference taken on v, whatever the
    // clone shares, leaving just the test's own.
    EXPECT_EQ(qv_object_refs(&v->header), 1);
    qv_json_release(v);
    qv_json_release(seven);
}

TEST(JsonNodes, ParsedLargeObjectHandlesRepeatedKeys) {
    std::string text = "{";
    // The 300 entries use 100 different keys, three times each. k5 appears with 5, 105 and 205, so
    // it ends as 205 while staying at index 5, where it was first seen.
    for (int i = 0; i < 300; ++i)
        text += "\"k" + std::to_string(i % 100) + "\":" + std::to_string(i) + ",";
    // Turns the comma left after the last entry into the closing brace.
    text.back() = '}';
    parsed p = parse(text);
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(qv_json_object_length(p.root), 100u);
    qv_json_node* k5 = qv_json_object_get(p.root, "k5");
    EXPECT_EQ(qv_json_as_number(k5, -1), 205);
    EXPECT_STREQ(qv_json_object_key_at(p.root, 5), "k5");
    qv_json_release(k5);
    qv_json_release(p.root);
}

// A parsed tree keeps its nodes in blocks of its own; a node taken out of it and kept must
// outlive the root (ASan reports any read of a freed block and any block left behind).
TEST(JsonNodes, NodesKeptFromAReleasedParsedTreeStayValid) {
    std::string big = "{";
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big.back() = '}';
    const std::string doc = "{\"list\":[1,\"t\\u00e9xt\",[true,null]],\"big\":" + big +
                            ",\"name\":\"" + std::string(20000, 'x') +
                            "\",\"obj\":{\"a\":{\"b\":2}}}";
    // Each case is split around the release of the root. Whatever check touches must be held
    // through keep or value, since neither the root nor a local of take is available by then.
    struct kept_case {
        const char* what;
        // Takes what it keeps from the parsed root, before the root's release.
        std::function<void(qv_json_node* root, std::vector<qv_json_node*>& keep, qv_value& value)>
            take;
        // Reads and changes what it kept, after the root's release.
        std::function<void(std::vector<qv_json_node*>& keep, qv_value& value)> check;
    };
    const std::vector<kept_case> cases = {
        {"array_get of an item, then of its item",
         [](qv_json_node* root, auto& keep, auto&) {
             qv_json_node* list = qv_json_object_get(root, "list");
             keep.push_back(qv_json_array_get(list, 1));
             keep.push_back(qv_json_array_get(list, 2));
             // The list gives up its reference before the root does, so the two kept items survive
             // on their own references, without parent or root.
             qv_json_release(list);
         },
         [](auto& keep, auto&) {
             EXPECT_STREQ(qv_json_as_string(keep[0]), "t\xC3\xA9xt");
             EXPECT_EQ(write(keep[1]), "[true,null]");
             qv_json_node* n = qv_json_number(3);
             // The array goes from [true,null] to [true,null,3], and removing index 0 leaves
             // [null,3].
             EXPECT_TRUE(qv_json_array_push(keep[1], n));  // the kept array still grows
             qv_json_release(n);
             EXPECT_TRUE(qv_json_array_remove(keep[1], 0));
             EXPECT_EQ(write(keep[1]), "[null,3]");
         }},
        {"object_get of a large object (hash index) and a long text",
         [](qv_json_node* root, auto& keep, auto&) {
             keep.push_back(qv_json_object_get(root, "big"));
             keep.push_back(qv_json_object_get(root, "name"));
         },
         [](auto& keep, auto&) {
             qv_json_node* k33 = qv_json_object_get(keep[0], "k33");
             EXPECT_EQ(qv_json_as_number(k33, -1), 33);
             qv_json_release(k33);
             qv_json_node* n = qv_json_string("novo");
             // A 41st key goes into an object whose 40 others came from the parser; the old ones
             // keep their places, so k39 is still at index 39.
             EXPECT_TRUE(qv_json_object_set(keep[0], "k40", n));
             qv_json_release(n);
             EXPECT_EQ(qv_json_object_length(keep[0]), 41u);
             EXPECT_STREQ(qv_json_object_key_at(keep[0], 39), "k39");
             EXPECT_EQ(std::strlen(qv_json_as_string(keep[1])), 20000u);
         }},
        {"a value holding a nested object",
         [](qv_json_node* root, auto&, auto& value) {
             qv_json_node* obj = qv_json_object_get(root, "obj");
             qv_json_node* a = qv_json_object_get(obj, "a");
             // The value holds a reference of its own, which is why both nodes can be released
             // right after.
             value = qv_value_json(a);
             qv_json_release(a);
             qv_json_release(obj);
         },
         [](auto&, auto& value) {
             // The clone is freed here and the original by the loop at the end, so each must hold
             // its own reference.
             qv_value copy = qv_value_clone(value);
             EXPECT_EQ(write(qv_value_as_json(copy)), "{\"b\":2}");
             qv_value_free(&copy);
         }},
        {"a clone and a node set into another tree",
         [](qv_json_node* root, auto& keep, auto&) {
             qv_json_node* list = qv_json_object_get(root, "list");
             keep.push_back(qv_json_clone(list));
             qv_json_node* other = qv_json_object();
             EXPECT_TRUE(qv_json_object_set(other, "moved", list));
             keep.push_back(other);
             qv_json_release(list);
         },
         [](auto& keep, auto&) {
             EXPECT_EQ(write(keep[0]), "[1,\"t\xC3\xA9xt\",[true,null]]");
             EXPECT_EQ(write(keep[1]), "{\"moved\":[1,\"t\xC3\xA9xt\",[true,null]]}");
         }},
        {"a node set into another parsed tree, whose root goes first",
         [](qv_json_node* root, auto& keep, auto&) {
             parsed other = parse("{\"x\":[0]}");
             ASSERT_NE(other.root, nullptr);
             qv_json_node* x = qv_json_object_get(other.root, "x");
             qv_json_node* obj = qv_json_object_get(root, "obj");
             // x belongs to the second tree and now holds a node of the first. The second root is
             // released here and the first one after take returns, leaving x to keep parts of both
             // trees alive.
             EXPECT_TRUE(qv_json_array_push(x, obj));
             qv_json_release(obj);
             keep.push_back(x);
             qv_json_release(other.root);
         },
         [](auto& keep, auto&) { EXPECT_EQ(write(keep[0]), "[0,{\"a\":{\"b\":2}}]"); }},
        {"the root kept by a value, its parts read after the caller's release",
         [](qv_json_node* root, auto&, auto& value) { value = qv_value_json(root); },
         [](auto&, auto& value) {
             // The node from qv_value_as_json is only borrowed from the value and is not released;
             // the list obtained from it is.
             qv_json_node* list = qv_json_object_get(qv_value_as_json(value), "list");
             EXPECT_EQ(write(list), "[1,\"t\xC3\xA9xt\",[true,null]]");
             qv_json_release(list);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        parsed p = parse(doc);
        ASSERT_NE(p.root, nullptr) << p.error;
        std::vector<qv_json_node*> keep;
        // Starts as none so that the free at the end of the round also suits the cases that store
        // nothing in it.
        qv_value value = qv_value_none();
        c.take(p.root, keep, value);
        qv_json_release(p.root);
        c.check(keep, value);
        for (qv_json_node* n : keep) qv_json_release(n);
        qv_value_free(&value);
    }
}

TEST(JsonNodes, ReadersAndKinds) {
    qv_json_node* t = qv_json_bool(true);
    qv_json_node* zero = qv_json_number(0);
    qv_json_node* nan = qv_json_number(NAN);
    qv_json_node* s = qv_json_string(nullptr);
    EXPECT_STREQ(qv_json_kind_name(t), "bool");
    EXPECT_STREQ(qv_json_kind_name(nullptr), "null");
    // The fallback is the opposite of the expected answer here and on the next line, so a reader
    // that merely returned it would fail. NaN counts as true and zero as false.
    EXPECT_TRUE(qv_json_as_bool(nan, false));
    EXPECT_FALSE(qv_json_as_bool(zero, true));
    EXPECT_TRUE(qv_json_as_bool(s, true)) << "strings give the fallback";
    EXPECT_EQ(qv_json_as_number(t, -1), 1.0);
    EXPECT_STREQ(qv_json_as_string(s), "");
    EXPECT_EQ(qv_json_as_string(t), nullptr);
    // The value and the test each hold a reference to zero; one goes with qv_value_free, the other
    // in the loop below.
    qv_value v = qv_value_json(zero);
    EXPECT_EQ(qv_value_as_json(v), zero);
    EXPECT_EQ(qv_value_as_json(qv_value_integer(1)), nullptr);
    qv_value_free(&v);
    for (qv_json_node* n : {t, zero, nan, s}) qv_json_release(n);
}

TEST(JsonNodes, ReleasingAVeryDeepTreeDoesNotRecurse) {
    // Built through the API, not the parser, so no depth limit applies.
    qv_json_node* root = qv_json_array();
    qv_json_node* cur = root;
    for (int i = 0; i < 1000000; ++i) {
        qv_json_node* next = qv_json_array();
        qv_json_array_push(cur, next);
        // After this the parent array holds the only reference to next, so cur stays usable for as
        // long as root lives, and releasing root must take down the whole chain.
        qv_json_release(next);
        cur = next;
    }
    int depth = 0;
    // Walks the item pointers directly, taking no references. Each array holding one item counts
    // as a level, and the empty innermost one ends the loop, so a million pushes give a depth of
    // 1000000.
    for (qv_json_node* n = root; qv_json_array_length(n) == 1; n = n->u.array.items[0]) ++depth;
    EXPECT_EQ(depth, 1000000);
    qv_json_release(root);  // recursive destruction would overflow the stack here
}

}  // namespace
