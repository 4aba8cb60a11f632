// The Base64 library: RFC 4648 vectors, agreement with coreutils' base64 on random buffers,
// strict decoding, and the blocks of the plug-in file.
#include <dlfcn.h>

#include <cstring>
#include <random>

#include "doc_test_util.h"
#include "qv_base64.h"

namespace {

using namespace doctest;

// The length is passed on its own, so zero bytes inside the data are encoded too. The C string is
// copied and freed here, and a null result turns into "<null>", which no expected encoding equals.
std::string encode(const std::string& bytes) {
    char* s = qv_base64_encode(bytes.data(), bytes.size());
    std::string out = s ? s : "<null>";
    std::free(s);
    return out;
}

// The decoded bytes, or "<error: reason>".
std::string decode(const char* text) {
    // Starting from 99 lets the check below tell a length written as 0 from one never written.
    size_t n = 99;
    unsigned char* b = qv_base64_decode(text, &n);
    if (!b) {
        EXPECT_EQ(n, 0u) << "the length is set to 0 first";
        return std::string("<error: ") + qv_base64_last_error() + ">";
    }
    // The extra byte is not counted in n. The copy below still uses n, because the decoded data
    // may hold zero bytes of its own.
    EXPECT_EQ(b[n], 0) << "the bytes are followed by a zero byte";
    std::string out(reinterpret_cast<char*>(b), n);
    std::free(b);
    // A success must clear the reason left by an earlier failure, as the error belongs to the last
    // call.
    EXPECT_STREQ(qv_base64_last_error(), "");
    return out;
}

TEST(Base64, MatchesTheRfc4648Vectors) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    // Together the vectors cover the three endings: a last group with no padding, one '=' or two.
    // The _str form finds the length by itself and must agree with the sized one.
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.bytes), c.text);
        EXPECT_EQ(decode(c.text), c.bytes) << c.text;
        char* s = qv_base64_encode_str(c.bytes);
        EXPECT_STREQ(s, c.text);
        std::free(s);
    }
    // Null is encoded like the empty text, and the result is still an allocated string that the
    // caller frees.
    char* s = qv_base64_encode_str(nullptr);
    EXPECT_STREQ(s, "");
    std::free(s);
}

TEST(Base64, AgreesWithCoreutilsOnRandomBuffers) {
    ASSERT_TRUE(file_exists(QV_BASE64)) << "coreutils' base64 is needed";
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(4648);
    // The sizes include each remainder of a division by 3, which decides the padding. 57 bytes
    // encode to exactly 76 characters, one full line of base64's output, and 58 is the first size
    // that wraps.
    for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 58u, 59u, 255u, 1000u, 4097u, 65536u}) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        // -w0 turns off the line breaks, since qv_base64_encode writes none and the two texts are
        // compared whole.
        command_result ref = run_command(std::string(QV_BASE64) + " -w0", &bytes);
        ASSERT_EQ(ref.status, 0);
        EXPECT_EQ(encode(bytes), ref.out) << size << " bytes";
        EXPECT_EQ(decode(ref.out.c_str()), bytes) << size << " bytes";
        // base64's own line-wrapped form (76 characters a line) decodes to the same bytes.
        command_result wrapped = run_command(std::string(QV_BASE64), &bytes);
        EXPECT_EQ(decode(wrapped.out.c_str()), bytes) << size << " bytes, wrapped";
    }
}

TEST(Base64, DecodingSkipsOnlyTabLineFeedReturnAndSpace) {
    EXPECT_EQ(decode("YW\nJj"), "abc");
    EXPECT_EQ(decode(" Y W J j \r\n\t"), "abc");
    EXPECT_EQ(decode("YWI="), "ab");
    EXPECT_EQ(decode("YQ==\n"), "a");
    // Blanks are skipped between the padding signs as well as between letters.
    EXPECT_EQ(decode("YQ = =\n"), "a");
    struct Case {
        const char* text;
        const char* error;
    };
    // The error quotes a whole character, not a byte: C3 A9 is shown as one letter. E9 would open
    // a three-byte sequence, but the J after it cannot continue one, so the replacement character
    // is shown and the message stays valid UTF-8.
    const Case cases[] = {
        {"YW-j", "<error: caractere invalido '-'>"},  // the URL-safe alphabet is not Base64
        {"YW_j", "<error: caractere invalido '_'>"},
        {"YW\vJj", "<error: caractere invalido '\v'>"},
        {"YW\fJj", "<error: caractere invalido '\f'>"},
        {"YW\xC3\xA9Jj", "<error: caractere invalido '\xC3\xA9'>"},  // shown as the character
        {"YW\xE9Jj", "<error: caractere invalido '\xEF\xBF\xBD'>"},  // a stray byte as U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.error) << c.text;
    // Null is an error when decoding, unlike the empty text, which decodes to no bytes.
    EXPECT_EQ(decode(nullptr), "<error: entrada nula>");
}

// A cut text or padding in the wrong place is an error, never a shorter success.
TEST(Base64, RefusesTruncatedGroupsAndMisplacedPadding) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The first reason means the text ended inside a group of four, as "Zg=" does with its second
    // '=' absent. The second covers padding in the first two places of a group, padding followed
    // by a letter, and anything after a padded group. In the last case the line feed is skipped,
    // yet the extra '=' is still refused.
    const Case cases[] = {
        {"YWJ", "<error: grupo final incompleto>"},
        {"YWJjY", "<error: grupo final incompleto>"},
        {"YWJjYW", "<error: grupo final incompleto>"},
        {"YWJjYWJ", "<error: grupo final incompleto>"},
        {"Zg=", "<error: grupo final incompleto>"},
        {"=YWJ", "<error: '=' fora do lugar>"},
        {"Y=WJ", "<error: '=' fora do lugar>"},
        {"YW=j", "<error: '=' fora do lugar>"},
        {"====", "<error: '=' fora do lugar>"},
        {"YQ==YWJj", "<error: '=' fora do lugar>"},
        {"YWI=YWJj", "<error: '=' fora do lugar>"},
        {"YQ==\n=", "<error: '=' fora do lugar>"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.error) << c.text;
    // The error of a failure is gone after the next success.
    EXPECT_EQ(decode("YWJj"), "abc");
}

TEST(Base64, PluginBlocksEncodeAndDecodeText) {
    plugin_runtime p("base64");
    ASSERT_NE(p.lib, nullptr) << quovix_last_error(p.rt);
    EXPECT_STREQ(qv_library_name(p.lib), "quovix-base64");
    EXPECT_EQ(qv_library_block_count(p.lib), 2u);
    const qv_category* cat = qv_library_category(p.lib);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(cat->name, "Base64");
    EXPECT_FLOAT_EQ(cat->color[1], 150 / 255.0f);
    EXPECT_FLOAT_EQ(cat->dark[2], 107 / 255.0f);
    block_runner enc(p, "Base64.Encode"), dec(p, "Base64.Decode");
    ASSERT_TRUE(enc.block && dec.block);
    EXPECT_EQ(enc.text({text("abc")}), "YWJj");
    EXPECT_EQ(enc.text({text("")}), "");
    // The integer becomes the text "12" first, and those two characters are encoded.
    EXPECT_EQ(enc.text({qv_value_integer(12)}), "MTI=") << "the input's text form";
    EXPECT_EQ(dec.text({text("w6k=")}), "\xC3\xA9");
    // A bad text gives an empty output, so a graph cannot tell it from the decoding of an empty
    // text.
    EXPECT_EQ(dec.text({text("YWJ")}), "");
    EXPECT_STREQ(quovix_last_error(p.rt), "") << "a failure sets no runtime error";
    // "YQBi" holds the bytes 'a', 0 and 'b'. Block outputs are C strings, so what follows the zero
    // is lost, while qv_base64_decode reports all the bytes through its length.
    EXPECT_EQ(dec.text({text("YQBi")}), "a") << "the text ends at the first zero byte";
    EXPECT_EQ(dec.block->dirty, 0);

    // The functions the SVG library links against are exported by the plug-in file (loaded
    // from a private copy, found through its category record).
    Dl_info file{};
    // The category record lies inside the loaded plug-in, so its address leads to the path of the
    // copy in use.
    ASSERT_NE(dladdr(cat, &file), 0);
    // RTLD_NOLOAD returns a handle only if that file is already loaded, so the symbols below come
    // from the running copy and not from a fresh one. The handle counts as one more reference,
    // which dlclose gives back.
    void* h = dlopen(file.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto plugin_decode =
        reinterpret_cast<unsigned char* (*)(const char*, size_t*)>(dlsym(h, "qv_base64_decode"));
    auto plugin_error = reinterpret_cast<const char* (*)()>(dlsym(h, "qv_base64_last_error"));
    ASSERT_TRUE(plugin_decode && plugin_error);
    for (const char* name : {"qv_base64_encode", "qv_base64_encode_str", "qv_base64_decode_str",
                             "qv_base64_get_library", "quovix_get_library"})
        EXPECT_NE(dlsym(h, name), nullptr) << name;
    size_t n = 0;
    // Both functions come from the same handle, so the reason read next is the one this decode
    // stored.
    EXPECT_EQ(plugin_decode("YW=j", &n), nullptr);
    EXPECT_STREQ(plugin_error(), "'=' fora do lugar");
    dlclose(h);
}

TEST(Base64, QvrunRunsTheBlocksFromTheFile) {
    command_result r = qvrun("base64", R"({"blocks": {
        "e": {"type": "Base64.Encode", "inputs": ["Olá"]},
        "d": {"type": "Base64.Decode", "inputs": [{"from": "e"}]},
        "bad": {"type": "Base64.Decode", "inputs": ["YWJ"]}},
      "eval": ["e", "d", "bad"]})");
    EXPECT_EQ(r.status, 0) << r.out;
    // "Olá" is four bytes in UTF-8 (4F 6C C3 A1), hence the two padding signs, and d restores it
    // from the output of e. The bad text prints as an empty output and leaves the exit status at
    // 0, so the status does not reveal a failed decode.
    EXPECT_EQ(r.out, "e.0 texto: T2zDoQ==\nd.0 texto: Olá\nbad.0 texto: \n");
}

}  // namespace
