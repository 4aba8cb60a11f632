// QVT1 files: the byte layout, round trips, every kind of damaged file, atomic saves, and
// parameter files loaded all or nothing.
#include "tensor_test_util.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using tt::tensor_ptr;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller loads it. Old content is replaced.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The values' bytes in the machine's own order, one after another without padding. The explicit
// template argument fixes the width of each field.
template <class T>
std::string bytes_of(std::initializer_list<T> values) {
    std::string out;
    for (T v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

// The count starts at -1 so that the 0 checked below must have been written by qt_load itself. The
// error text is returned as a copy, which later calls cannot change.
std::string failed_load(const std::string& path) {
    int32_t count = -1;
    qv_tensor** list = qvt::qt_load(path.c_str(), &count);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    return qvt::qt_last_error();
}

TEST(TensorFile, LayoutOfSmallFiles) {
    tt::temp_dir dir;
    tensor_ptr s(qvt::qt_scalar(1.5f));
    ASSERT_TRUE(tt::save_all(dir.file("s.qvt"), {s.get()}));
    // Magic, one tensor, zero axes, then the value: a scalar has no lengths but still one number,
    // 16 bytes in all.
    EXPECT_EQ(read_file(dir.file("s.qvt")),
              "QVT1" + bytes_of<uint32_t>({1, 0}) + bytes_of<float>({1.5f}));
    tensor_ptr e = tt::make({2, 0});
    ASSERT_TRUE(tt::save_all(dir.file("e.qvt"), {e.get()}));
    // Two lengths whose product is 0, so the record ends right after them with no numbers.
    EXPECT_EQ(read_file(dir.file("e.qvt")),
              "QVT1" + bytes_of<uint32_t>({1, 2}) + bytes_of<int32_t>({2, 0}));
    ASSERT_TRUE(tt::save_all(dir.file("none.qvt"), {}));
    EXPECT_EQ(read_file(dir.file("none.qvt")), "QVT1" + bytes_of<uint32_t>({0}));
    int32_t count = -1;
    // A file with no tensors is a success, told from a failure by a list that is not null. The
    // caller still has to free that list.
    qv_tensor** list = qvt::qt_load(dir.file("none.qvt").c_str(), &count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 0);
    qvt::mem_free(list);
}

TEST(TensorFile, RoundTrip) {
    tt::temp_dir dir;
    std::mt19937 gen(1);
    std::vector<tensor_ptr> tensors;
    for (auto shape :
         std::vector<std::vector<int32_t>>{{}, {2, 0}, {0}, {3}, {2, 3, 4}, {1, 2, 1, 2, 1, 2}})
        tensors.push_back(tt::random(shape, gen));
    // NaN never equals itself, so the numbers are compared by their bytes further down and not as
    // floats.
    tensors[3]->data[0] = NAN;
    tensors[3]->data[1] = -INFINITY;
    std::vector<qv_tensor*> raw;
    for (auto& t : tensors) raw.push_back(t.get());
    ASSERT_TRUE(tt::save_all(dir.file("all.qvt"), raw));
    std::vector<tensor_ptr> back = tt::load_all(dir.file("all.qvt"));
    ASSERT_EQ(back.size(), tensors.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(tt::shape_of(back[i].get()), tt::shape_of(tensors[i].get()));
        EXPECT_EQ(std::memcmp(back[i]->data, tensors[i]->data, tensors[i]->numel * sizeof(float)),
                  0);
        // The flag is not part of the record, so loaded tensors start with it off.
        EXPECT_EQ(back[i]->requires_grad, 0);
    }
    // Bytes after the last record are ignored.
    std::string bytes = read_file(dir.file("all.qvt")) + "resto";
    write_file(dir.file("tail.qvt"), bytes);
    EXPECT_EQ(tt::load_all(dir.file("tail.qvt")).size(), tensors.size());
}

// A file cut at any offset is refused with the format's texts, leaving nothing behind.
TEST(TensorFile, CutAtEveryOffset) {
    tt::temp_dir dir;
    std::mt19937 gen(2);
    // The mix puts cuts inside lengths, inside numbers, and around a record that has lengths but
    // no numbers.
    tensor_ptr a = tt::random({2, 3}, gen), b = tt::make({4, 0}), c(qvt::qt_scalar(7)),
               d = tt::random({5}, gen);
    std::string path = dir.file("whole.qvt");
    ASSERT_TRUE(tt::save_all(path, {a.get(), b.get(), c.get(), d.get()}));
    std::string whole = read_file(path);
    std::string cut = dir.file("cut.qvt");
    for (size_t n = 0; n < whole.size(); ++n) {
        write_file(cut, whole.substr(0, n));
        // The magic and the count take 8 bytes. Below that the file cannot be recognised at all;
        // from 8 on it is a tensor file whose records are missing or incomplete.
        std::string want = n < 8 ? "'" + cut + "' não é um arquivo de tensores (.qvt)"
                                 : "'" + cut + "' está cortado ou corrompido";
        ASSERT_EQ(failed_load(cut), want) << "cut at " << n;
    }
}

TEST(TensorFile, DamagedHeadersAndRecords) {
    tt::temp_dir dir;
    const std::string p = dir.file("bad.qvt");
    const std::string not_qvt = "'" + p + "' não é um arquivo de tensores (.qvt)";
    const std::string corrupt = "'" + p + "' está cortado ou corrompido";
    // The error is a reference to one of the two strings above, which must outlive the table.
    struct Case {
        const char* what;
        std::string bytes;
        const std::string& error;
    };
    // 1048577 is 2^20 + 1. The third file declares 1000 tensors in 12 bytes. 65536 * 65537 is
    // 4295032832, past the limit on numbers, while 65536 * 32768 is exactly 2^31, which the limit
    // allows, so only the missing bytes can refuse that one.
    const Case cases[] = {
        {"other magic", "QVT2" + bytes_of<uint32_t>({0}), not_qvt},
        {"count past the limit", "QVT1" + bytes_of<uint32_t>({1048577}), not_qvt},
        {"count the file cannot hold", "QVT1" + bytes_of<uint32_t>({1000, 0}), corrupt},
        {"seven axes",
         "QVT1" + bytes_of<uint32_t>({1, 7}) + bytes_of<int32_t>({1, 1, 1, 1, 1, 1, 1}) +
             bytes_of<float>({1}),
         corrupt},
        {"negative length", "QVT1" + bytes_of<uint32_t>({1, 1}) + bytes_of<int32_t>({-1}), corrupt},
        {"more than 2^31 numbers",
         "QVT1" + bytes_of<uint32_t>({1, 2}) + bytes_of<int32_t>({65536, 65537}), corrupt},
        // 20 bytes asking for 2^31 floats: refused before any memory is asked for.
        {"gigabytes promised",
         "QVT1" + bytes_of<uint32_t>({1, 2}) + bytes_of<int32_t>({65536, 32768}), corrupt},
    };
    for (const Case& c : cases) {
        write_file(p, c.bytes);
        // Read before and after the load, so that a damaged header cannot make the loader ask for
        // the size it claims.
        qvt::mem_largest_request(true);
        EXPECT_EQ(failed_load(p), c.error) << c.what;
        EXPECT_LT(qvt::mem_largest_request(false), 4096u) << c.what;
    }
    EXPECT_EQ(failed_load(dir.file("missing.qvt")),
              "não abriu '" + dir.file("missing.qvt") + "': No such file or directory");
    EXPECT_EQ(failed_load(dir.path), "não abriu '" + dir.path + "': é uma pasta");
}

// Out of memory at any allocation of a load: failure, no leak (checked by the sanitizer build).
TEST(TensorFile, LoadSurvivesEveryAllocationFailure) {
    tt::temp_dir dir;
    std::mt19937 gen(3);
    tensor_ptr a = tt::random({3, 3}, gen), b = tt::random({2}, gen);
    ASSERT_TRUE(tt::save_all(dir.file("f.qvt"), {a.get(), b.get()}));
    bool loaded = false;
    // Moves the failing allocation one step further each time, until a load gets through without
    // reaching it. The bound of 20 only keeps a loader that never succeeds from looping forever.
    for (int n = 0; n < 20 && !loaded; ++n) {
        qvt::mem_fail_nth(n);
        int32_t count;
        qv_tensor** list = qvt::qt_load(dir.file("f.qvt").c_str(), &count);
        // Switched off before the checks, so that a failure not yet used up cannot hit anything
        // after the load.
        qvt::mem_fail_nth(-1);
        if (!list) {
            EXPECT_NE(std::string(qvt::qt_last_error()).find("sem memória"), std::string::npos);
            continue;
        }
        loaded = true;
        EXPECT_EQ(count, 2);
        // The tensors and the list that holds them are owned separately: each tensor is released
        // first, then the list is freed.
        for (int32_t i = 0; i < count; ++i) qvt::qt_release(list[i]);
        qvt::mem_free(list);
    }
    EXPECT_TRUE(loaded);
}

TEST(TensorFile, SaveCreatesParentDirectories) {
    tt::temp_dir dir;
    tensor_ptr t = tt::make({2}, {1, 2});
    // Neither a nor a/b exists yet, so the save has to create both levels.
    std::string nested = dir.file("a/b/c.qvt");
    ASSERT_TRUE(tt::save_all(nested, {t.get()})) << qvt::qt_last_error();
    EXPECT_EQ(tt::load_all(nested).size(), 1u);
    // A parent that is a file cannot become a directory.
    write_file(dir.file("plain"), "x");
    std::string blocked = dir.file("plain/t.qvt");
    EXPECT_FALSE(tt::save_all(blocked, {t.get()}));
    EXPECT_EQ(std::string(qvt::qt_last_error()), "não abriu '" + blocked + "' para gravar");
}

// A failed write leaves the old file whole and no temporary file beside it.
TEST(TensorFile, FailedSaveKeepsTheOldFile) {
    tt::temp_dir dir;
    std::string path = dir.file("model.qvt");
    tensor_ptr small = tt::make({2}, {1, 2});
    ASSERT_TRUE(tt::save_all(path, {small.get()}));
    std::string before = read_file(path);
    // A mode that a new file would not get under the usual umask of 022, so the check at the end
    // can tell kept permissions from default ones.
    chmod(path.c_str(), 0640);

    // 100000 floats take 400000 bytes, far more than the limit set below.
    tensor_ptr big = tt::make({100000});
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft one
    // back afterwards.
    struct rlimit limit = old_limit;
    limit.rlim_cur = 4096;  // the file system refuses the rest of the write
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignoring it turns
    // the event into an ordinary write error.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    bool saved = tt::save_all(path, {big.get()});
    // Restored before any check, because the limit covers every file the process writes, the
    // test's own output included.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(std::string(qvt::qt_last_error()), "falha ao gravar '" + path + "'");
    EXPECT_EQ(read_file(path), before);
    std::vector<std::string> entries;
    if (DIR* d = opendir(dir.path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                entries.push_back(e->d_name);  // the temporary file's name starts with a dot
        closedir(d);
    }
    EXPECT_EQ(entries, std::vector<std::string>{"model.qvt"});
    // A successful save keeps the file's permissions.
    ASSERT_TRUE(tt::save_all(path, {big.get()}));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
