// The byte-pair tokenizer: training, encoding and decoding, and its QVBPE1 file.
#include "ai_test_util.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../fixtures/shell.h"

namespace {

// A directory of its own for each test that needs files, usually made under the shared temporary
// root; tests build paths from path or let write() do it.
struct temp_dir {
    std::string path;
    temp_dir() {
        std::string tmpl = qvtest::temp_root() + "/qvai-bpe-XXXXXX";
        // mkdtemp replaces the X's inside the buffer it is given, so the template has to be a
        // writable string and not a literal.
        const char* made = mkdtemp(tmpl.data());
        path = made ? made : "/tmp";
    }
    ~temp_dir() {
        std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::string file = path + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so a caller can load it straight away. Binary mode keeps the bytes as given.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
};

// Reads the current merges back in order through the index interface. Entry i describes token 256
// + i, since the first 256 tokens are the single bytes.
std::vector<std::pair<int32_t, int32_t>> merges() {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 0; i < qvai::ai_bpe_merge_count(); ++i) {
        int32_t l, r;
        qvai::ai_bpe_merge(i, &l, &r);
        out.emplace_back(l, r);
    }
    return out;
}

// Encodes and decodes with the tokenizer in use at the time. A null from decoding becomes the text
// "<null>", so a comparison fails with a readable message instead of crashing; both buffers belong
// to the caller and go back through free.
std::string round_trip(const std::string& text) {
    size_t n = 0;
    int32_t* ids = qvai::ai_bpe_encode(text.c_str(), &n);
    char* back = qvai::ai_bpe_decode(ids, n);
    std::string out = back ? back : "<null>";
    std::free(ids);
    std::free(back);
    return out;
}

// A file whose merge i joins token 255 + i with itself: token lengths double per line.
std::string doubling(int lines) {
    // The first merge makes token 256 from two bytes, and merge i makes token 256 + i of 2^(i+1)
    // bytes. With 20 lines the last token is 275 and holds 2^20 bytes; with 40 it would hold 2^40.
    std::string text = "QVBPE1\n" + std::to_string(lines) + "\n97 97\n";
    for (int i = 1; i < lines; ++i)
        text += std::to_string(255 + i) + " " + std::to_string(255 + i) + "\n";
    return text;
}

TEST(Bpe, TrainsTheClassicExample) {
    at::runtime r;
    ASSERT_TRUE(qvai::ai_bpe_train("aaabdaaabac", 3));
    // The pair aa is the most frequent and becomes 256, leaving 256 a b d 256 a b a c. There (256,
    // a) and (a, b) both occur twice and the expected order takes (a, b) as 257; then (256, 257)
    // occurs twice and becomes 258.
    EXPECT_EQ(merges(), (std::vector<std::pair<int32_t, int32_t>>{{97, 97}, {97, 98}, {256, 257}}));
    EXPECT_EQ(qvai::ai_bpe_vocab(), 259);
    size_t n = 0;
    int32_t* ids = qvai::ai_bpe_encode("aaabdaaabac", &n);
    // Encoded ids are one above the token numbers: the tokens 258 d 258 a c, with d = 100, a = 97
    // and c = 99, come out as 259, 101, 259, 98, 100.
    EXPECT_EQ(std::vector<int32_t>(ids, ids + n), (std::vector<int32_t>{259, 101, 259, 98, 100}));
    std::free(ids);
    // No pair twice: nothing learnt. A huge count on a short text needs room for L - 1.
    ASSERT_TRUE(qvai::ai_bpe_train("abcd", 100));
    EXPECT_EQ(qvai::ai_bpe_vocab(), 256);
    ASSERT_TRUE(qvai::ai_bpe_train("aaaaaaaa", int64_t(1) << 40));
    // Eight a's become four of token 256, then two of 257. The pair (257, 257) occurs only once,
    // so training stops after two merges.
    EXPECT_EQ(qvai::ai_bpe_vocab(), 258);
}

TEST(Bpe, EveryLicenceComesBack) {
    at::runtime r;
    std::vector<std::string> texts;
    DIR* d = opendir("/usr/share/common-licenses");
    if (!d) GTEST_SKIP() << "no /usr/share/common-licenses";
    while (dirent* e = readdir(d)) {
        std::string path = std::string("/usr/share/common-licenses/") + e->d_name;
        struct stat st;
        // stat follows symbolic links, so a link to a licence counts as a regular file, while the
        // entries for the directory itself and its parent are passed over.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The encoder takes a C string, so the text is cut at its first NUL; without one, find
        // gives npos and substr keeps everything.
        if (!text.empty() && e->d_name[0] != '.') texts.push_back(text.substr(0, text.find('\0')));
    }
    closedir(d);
    ASSERT_GT(texts.size(), 3u);
    // Only the start of one text is used for training, so the other licences test merges on text
    // they were not learnt from. 200 merges could give a vocabulary of at most 456.
    ASSERT_TRUE(qvai::ai_bpe_train(texts[0].substr(0, 20000).c_str(), 200));
    EXPECT_GT(qvai::ai_bpe_vocab(), 400);
    for (const std::string& text : texts) {
        size_t n = 0;
        int32_t* ids = qvai::ai_bpe_encode(text.c_str(), &n);
        EXPECT_LT(n, text.size());
        std::free(ids);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole licences; the first
        // 60 bytes are enough to tell which one it was.
        EXPECT_TRUE(round_trip(text) == text) << text.substr(0, 60);
    }
}

TEST(Bpe, FilesReplaceTheTokenizerOnlyWhenWhole) {
    at::runtime r;
    temp_dir dir;
    ASSERT_TRUE(qvai::ai_bpe_train("aaabdaaabac", 3));
    std::string saved = dir.path + "/bpe.txt";
    ASSERT_TRUE(qvai::ai_bpe_save(saved.c_str()));
    std::ifstream in(saved);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "QVBPE1\n3\n97 97\n97 98\n256 257\n");
    // Each entry pairs a file's content with the start of the message it must cause. In the
    // fourth, token 300 is used when only the 256 bytes exist; in the fifth, two merges are
    // announced and one is given.
    const std::pair<std::string, std::string> bad[] = {
        {"QVBPE2\n0\n", "não é um tokenizador BPE"},
        {"QVBPE1\n-1\n", "não é um tokenizador BPE"},
        {"QVBPE1\n1048577\n", "não é um tokenizador BPE"},
        {"QVBPE1\n1\n300 5\n", "está corrompido (fusão 1)"},
        {"QVBPE1\n2\n97 97\n", "está corrompido (fusão 2)"},
        {doubling(40), "foi recusado: o símbolo"},
    };
    for (auto& [content, message] : bad) {
        std::string file = dir.write("bad.txt", content);
        EXPECT_FALSE(qvai::ai_bpe_load(file.c_str()));
        std::string err = qvt::qt_last_error();
        // rfind with position 0 can match only at the start, so this checks the message's
        // beginning and leaves its remaining words free.
        EXPECT_EQ(err.rfind("'" + file + "' " + message, 0), 0u) << err;
        // The tokenizer loaded before is still the one in use.
        EXPECT_EQ(qvai::ai_bpe_vocab(), 259);
        EXPECT_EQ(round_trip("aaabdaaabac"), "aaabdaaabac");
    }
    // No pair repeats in xyz, so this leaves no merges; the ones compared after the load can only
    // have come from the saved file.
    ASSERT_TRUE(qvai::ai_bpe_train("xyz", 3));
    ASSERT_TRUE(qvai::ai_bpe_load(saved.c_str()));
    EXPECT_EQ(merges(), (std::vector<std::pair<int32_t, int32_t>>{{97, 97}, {97, 98}, {256, 257}}));
    std::string nowhere = dir.path + "/none/bpe.txt";
    EXPECT_FALSE(qvai::ai_bpe_save(nowhere.c_str()));
    EXPECT_EQ(std::string(qvt::qt_last_error()), "não abriu '" + nowhere + "' para gravar");
}

// The child of the next test: before any test runs, load the doubling file and exit with
// whether this process's own peak memory (VmHWM) stayed under 200 MB.
const bool s_doubling_child = [] {
    if (!std::getenv("QV_AI_DOUBLING_CHILD")) return false;
    std::string tmpl = qvtest::temp_root() + "/qvai-doubling-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) std::_Exit(2);
    std::string text = doubling(40);
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    // A file that was not fully written must not pass as a refusal, so the load counts only after
    // a complete write.
    bool refused = written && !qvai::ai_bpe_load(tmpl.c_str());
    unlink(tmpl.c_str());
    std::ifstream status("/proc/self/status");
    std::string line;
    // Stays -1 if the status file has no VmHWM line, which the exit condition treats as a failure.
    long peak_kb = -1;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::atol(line.c_str() + 6);
    std::fprintf(stderr, "doubling file: refused %d, peak %ld KB\n", refused, peak_kb);
    std::_Exit(refused && peak_kb > 0 && peak_kb < 200 * 1024 ? 0 : 1);
}();

// The peak memory of a process never goes down, so earlier tests in this one would spoil the
// measurement. A fresh copy of the program measures only its own start and the load.
TEST(Bpe, DoublingFileRefusedInLittleMemory) {
    char arg0[] = "ai_tests", env0[] = "QV_AI_DOUBLING_CHILD=1";
    char* argv[] = {arg0, nullptr};
    // The child receives this one variable and none of the parent's environment. It leaves during
    // static initialisation, so it needs no test arguments either.
    char* envp[] = {env0, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to read, and fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Bpe, DecodingIsCappedAndFailsLoudly) {
    at::runtime r;
    temp_dir dir;
    // Twenty doublings make a token of exactly the largest length a token may have.
    ASSERT_TRUE(qvai::ai_bpe_load(dir.write("big.txt", doubling(20)).c_str()));
    // The last of the twenty merges makes token 256 + 19, and its id is one higher: 276.
    int32_t big = 256 + 19 + 1;
    // Each id stands for 2^20 bytes, so 1025 of them ask for 1 GiB and 1 MiB of text.
    std::vector<int32_t> ids(1025, big);
    EXPECT_EQ(qvai::ai_bpe_decode(ids.data(), ids.size()), nullptr);
    EXPECT_NE(std::string(qvt::qt_last_error()).find("grande demais"), std::string::npos);
    // Through the block: an error, never an empty text that looks like a result.
    at::tensor_ptr t = at::make({1025});
    for (uint64_t i = 0; i < t->numel; ++i) t->data[i] = static_cast<float>(big);
    qv_block* dec = r.connect(r.make("AI.BpeDecode"), 0, r.source(t.get()));
    EXPECT_NE(r.eval(dec), "");
    EXPECT_EQ(dec->outputs[0].kind, QV_NONE);
    // Ids 0 and past the vocabulary are skipped.
    std::vector<int32_t> some = {0, 98, 99, 100000, -5};
    // Ids 98 and 99 are the bytes 97 and 98, the letters a and b; the other three add nothing to
    // the text.
    char* text = qvai::ai_bpe_decode(some.data(), some.size());
    EXPECT_STREQ(text, "ab");
    std::free(text);
}

TEST(Bpe, Blocks) {
    at::runtime r;
    temp_dir dir;
    qv_block* train = r.make("AI.BpeTrain", {"aaabdaaabac", "3"});
    qv_block* vocab = r.make("AI.BpeVocab");
    qv_block* enc = r.make("AI.BpeEncode", {"aaabdaaabac"});
    qv_block* dec = r.connect(r.make("AI.BpeDecode"), 0, enc);
    // The blocks share one tokenizer without being connected to each other, so the training has to
    // be evaluated before the vocabulary and the decoder.
    EXPECT_EQ(r.eval(train), "");
    EXPECT_EQ(r.eval(vocab), "");
    EXPECT_EQ(vocab->outputs[0].payload.i, 259);
    EXPECT_EQ(r.eval(dec), "");
    EXPECT_STREQ(dec->outputs[0].payload.s, "aaabdaaabac");
    qv_block* empty = r.make("AI.BpeEncode", {""});
    qv_value none = qv_value_text("");
    qv_block_set_default(empty, 0, none);
    qv_value_free(&none);
    EXPECT_EQ(r.eval(empty), "");
    EXPECT_EQ(at::shape_of(at::runtime::out(empty)), (std::vector<int32_t>{0}));
    std::string file = dir.path + "/t.txt";
    EXPECT_EQ(r.eval(r.make("AI.BpeSave", {file})), "");
    // The only pair in zz occurs once, so nothing is learnt and the saved merges are replaced by
    // none. The 259 read below therefore proves that the load worked.
    EXPECT_EQ(r.eval(r.make("AI.BpeTrain", {"zz", "1"})), "");
    EXPECT_EQ(r.eval(r.make("AI.BpeLoad", {file})), "");
    EXPECT_EQ(r.eval(vocab), "");
    EXPECT_EQ(vocab->outputs[0].payload.i, 259);
    EXPECT_NE(r.eval(r.make("AI.BpeLoad", {dir.path + "/none.txt"})), "");
}

}  // namespace
