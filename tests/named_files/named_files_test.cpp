// Every reader of a file the user names is handed a FIFO, a folder, /dev/zero and a Unix
// socket. Each must refuse at once with its error text, saying why: a FIFO opened for reading waits for a
// writer that never comes, /dev/zero streams without end, and a folder reads as nothing,
// which a reader must not take for an empty file. Each case runs in a child process with
// a deadline, so a reader that blocks fails its case instead of hanging the suite.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "csv.h"
#include "json_doc.h"
#include "quovix.h"
#include "reader.h"
#include "xml_doc.h"
#include "../fixtures/library_runner.h"
#include "../fixtures/process.h"

namespace {

// ------------------------------------------------------------------ the readers

// A block evaluated with its inputs as texts; "%p" stands for the path handed over and
// "%d" for an empty folder. The block's error text, or why it could not be made.
struct block_call {
    std::vector<const char*> libraries;  // plug-ins loaded first, in order
    const char* type;
    std::vector<const char*> inputs;
};

// A reader called directly: its error text, or "" when it accepted the file.
using direct_call = std::string (*)(const char* path);

std::string read_toml(const char* path) {
    qv_toml_reader::toml_error error = {1, "", 0, 0};
    qv_toml_reader::toml_value* doc = qv_toml_reader::toml_parse_file(path, &error);
    qv_toml_reader::toml_free(doc);
    return doc ? "" : error.message;
}

std::string read_json(const char* path) {
    qv_json_doc::json_error error = {};
    qv_json_doc::json_value* doc = qv_json_doc::parse_file(path, &error);
    qv_json_doc::value_free(doc);
    return doc ? "" : error.message;
}

std::string read_xml(const char* path) {
    char message[256] = "";
    qv_json_node* doc = qv_xml_doc::parse_file(path, message, sizeof message);
    qv_json_release(doc);
    return doc ? "" : message;
}

std::string read_csv(const char* path) {
    char message[256] = "";
    qv_json_node* doc = qv_csv_doc::csv_parse_file(path, ',', true, message, sizeof message);
    qv_json_release(doc);
    return doc ? "" : message;
}

struct reader_case {
    const char* name;
    block_call block;  // used when direct is null
    direct_call direct;
};

const reader_case k_readers[] = {
    {"Tensor.Load", {{"quovix-tensor"}, "Tensor.Load", {"%p"}}, nullptr},
    {"Tensor.ParamsLoad", {{"quovix-tensor"}, "Tensor.ParamsLoad", {"%p"}}, nullptr},
    {"Tensor.Bytes", {{"quovix-tensor"}, "Tensor.Bytes", {"%p", "0", "10"}}, nullptr},
    {"AI.BpeLoad", {{"quovix-tensor", "quovix-ai"}, "AI.BpeLoad", {"%p"}}, nullptr},
    {"OpenType.Load", {{"quovix-opentype"}, "OpenType.Load", {"%p"}}, nullptr},
    {"PNG.Load", {{"quovix-png"}, "PNG.Load", {"%p"}}, nullptr},
    {"BMP.Load", {{"quovix-bmp"}, "BMP.Load", {"%p"}}, nullptr},
    {"PPM.Load", {{"quovix-ppm"}, "PPM.Load", {"%p"}}, nullptr},
    {"Image.Load", {{"quovix-png", "quovix-image"}, "Image.Load", {"%p"}}, nullptr},
    {"SVG.Load", {{"quovix-svg"}, "SVG.Load", {"%p"}}, nullptr},
    {"FS.Open", {{"quovix-fs"}, "FS.Open", {"%p"}}, nullptr},
    {"FS.ReadText", {{"quovix-fs"}, "FS.ReadText", {"%p"}}, nullptr},
    {"Archive.List", {{"quovix-archive"}, "Archive.List", {"%p"}}, nullptr},
    {"Archive.Extract", {{"quovix-archive"}, "Archive.Extract", {"%p", "%d"}}, nullptr},
    {"TOML file", {}, read_toml},
    {"JSON file", {}, read_json},
    {"XML file", {}, read_xml},
    {"CSV file", {}, read_csv},
};

// ------------------------------------------------------------------ the child

struct outcome {
    bool ready = false;     // the child got as far as the call
    bool finished = false;  // and the call returned before the deadline
    std::string text;       // what the child reported
};

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Reads what fd brings until it closes or the deadline passes; false on the deadline.
bool read_until(int fd, std::string& out, std::chrono::steady_clock::time_point deadline,
                size_t enough = SIZE_MAX) {
    char buf[4096];
    while (out.size() < enough) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = read(fd, buf, out.size() + sizeof buf > enough ? enough - out.size() : sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Runs `work` in a child: it prepares what it needs (loading plug-ins may take a while),
// writes one byte, then makes the call being timed and writes its report. The call must
// report within `limit`; a child still busy then is killed.
template <typename Work>
outcome in_child(Work work, std::chrono::milliseconds limit) {
    outcome o;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return o;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        write_all(pipe_fds[1], work([&] { write_all(pipe_fds[1], "R"); }));
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string got;
    auto start = std::chrono::steady_clock::now();
    o.ready = read_until(pipe_fds[0], got, start + std::chrono::seconds(120), 1) && got == "R";
    if (o.ready) {
        std::string report;
        o.finished = read_until(pipe_fds[0], report, std::chrono::steady_clock::now() + limit);
        o.text = report;
    } else {
        o.text = got;
    }
    if (!o.finished) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pipe_fds[0]);
    return o;
}

std::string replaced(std::string text, const std::string& path, const std::string& folder) {
    if (text == "%p") return path;
    if (text == "%d") return folder;
    return text;
}

// In the child: the block made in a runtime of its own, then evaluated once timed.
std::string run_block(const block_call& call, const std::string& path, const std::string& folder,
                      const std::function<void()>& ready) {
    qv_rt* rt = nullptr;
    if (!quovix_init(&rt, nullptr)) return "runtime não iniciou";
    for (const char* name : call.libraries)
        if (!qv_library_load(rt, qvtest::plugin_path(name).c_str()))
            return std::string("não carregou ") + name + ": " + quovix_last_error(rt);
    qv_type_block* type = qv_type_block_find(rt, call.type);
    qv_block* block = type ? qv_block_create(rt, type) : nullptr;
    if (!block) return std::string("tipo não encontrado: ") + call.type;
    for (size_t i = 0; i < call.inputs.size(); ++i) {
        qv_value v = qv_value_text(replaced(call.inputs[i], path, folder).c_str());
        qv_block_set_default(block, static_cast<uint32_t>(i), v);
        qv_value_free(&v);
    }
    ready();
    qvtest::eval_block(rt, block, {});
    return quovix_last_error(rt);
}

// ------------------------------------------------------------------ the cases

// Long enough for a loaded machine, short enough to end a reader that waits on a FIFO.
constexpr std::chrono::seconds k_deadline{20};

struct named_files : ::testing::Test {
    qvtest::temp_dir dir;
    struct kind {
        const char* what;
        std::string path;
        const char* reason;  // what every reader's message must say
    };
    std::vector<kind> kinds;

    // Named as images, so that the loaders that pick a format by the name reach the file.
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
        ASSERT_EQ(mkdir((dir / "pasta.png").c_str(), 0700), 0);
        ASSERT_EQ(symlink("/dev/zero", (dir / "zero.png").c_str()), 0);
        ASSERT_EQ(mkdir((dir / "destino").c_str(), 0700), 0);
        // A Unix socket: opening it fails with ENXIO, which the system words as a missing
        // device.
        std::string socket_path = dir / "socket.png";
        ASSERT_TRUE(qvtest::make_unix_socket(socket_path)) << socket_path;
        kinds = {{"FIFO", dir / "fifo.png", "não é um arquivo comum"},
                 {"pasta", dir / "pasta.png", "é uma pasta"},
                 {"/dev/zero", dir / "zero.png", "não é um arquivo comum"},
                 {"socket", socket_path, "não é um arquivo comum"}};
    }
};

// The deadline catches a reader that blocks (a FIFO waits for ever), not a slow machine.
TEST_F(named_files, EveryReaderRefusesWhatIsNotARegularFileSayingWhy) {
    for (const reader_case& c : k_readers) {
        for (const kind& k : kinds) {
            SCOPED_TRACE(std::string(c.name) + " com " + k.what);
            std::string folder = dir / "destino";
            outcome o = in_child(
                [&](const std::function<void()>& ready) {
                    if (!c.direct) return run_block(c.block, k.path, folder, ready);
                    ready();
                    return c.direct(k.path.c_str());
                },
                k_deadline);
            ASSERT_TRUE(o.ready) << o.text;
            EXPECT_TRUE(o.finished) << "não voltou";
            if (o.finished) EXPECT_NE(o.text.find(k.reason), std::string::npos) << o.text;
        }
    }
}

// The TLS library reads certificate bundles at its start: the one beside the program (or
// under QUOVIX_APPDIR) and the one the environment names. Either being a FIFO, a folder or
// a device is skipped, and the library starts at once.
TEST_F(named_files, TlsStartsPastBundlesThatAreNotRegularFiles) {
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.what);
        std::string app = dir / (std::string("app-") + std::to_string(&k - kinds.data()));
        ASSERT_EQ(mkdir(app.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((app + "/certs").c_str(), 0700), 0);
        ASSERT_EQ(symlink(k.path.c_str(), (app + "/certs/ca-bundle.crt").c_str()), 0);
        outcome o = in_child(
            [&](const std::function<void()>& ready) -> std::string {
                setenv("QUOVIX_APPDIR", app.c_str(), 1);
                setenv("SSL_CERT_FILE", k.path.c_str(), 1);
                qv_rt* rt = nullptr;
                if (!quovix_init(&rt, nullptr)) return "runtime não iniciou";
                ready();
                if (!qv_library_load(rt, qvtest::plugin_path("quovix-ssl").c_str()))
                    return std::string("não carregou: ") + quovix_last_error(rt);
                return "carregou";
            },
            k_deadline);
        ASSERT_TRUE(o.ready) << o.text;
        EXPECT_TRUE(o.finished) << "não voltou";
        EXPECT_EQ(o.text, "carregou");
    }
}

// A plot saved onto a folder, or onto a FIFO nobody reads, is refused at once, never
// reported as saved.
TEST_F(named_files, PlotRefusesAFolderOrAFifoAsItsFile) {
    for (const char* name : {"pasta.png", "fifo.png"}) {
        SCOPED_TRACE(name);
        std::string target = dir / name;
        outcome o = in_child(
            [&](const std::function<void()>& ready) {
                return run_block({{"quovix-png", "quovix-plot"}, "Plot.Save", {"%p"}}, target,
                                 "", ready);
            },
            k_deadline);
        ASSERT_TRUE(o.ready) << o.text;
        EXPECT_TRUE(o.finished);
        EXPECT_NE(o.text.find(std::string(name) == "pasta.png" ? "é uma pasta"
                                                                : "não é um arquivo comum"),
                  std::string::npos)
            << o.text;
    }
}

}  // namespace
