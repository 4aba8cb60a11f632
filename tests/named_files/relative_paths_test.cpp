// A relative path means one file for every block. With a project opened from a folder that
// is not the working folder (a program started from a launcher, a project kept in
// "Documentos"), each block that takes a path finds the files the others wrote beside the
// project, and writes nothing into the working folder. The blocks that take a path are
// found in the libraries' own block tables, so a new one that no step covers fails here.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quovix.h"
#include "../fixtures/library_runner.h"
#include "../net/net_test_util.h"

namespace {

// Every block library (a source folder with a manifest) whose plug-in file is built: the
// sanitizer tree keeps its plug-ins apart from the manifests.
std::vector<std::string> every_library() {
    std::vector<std::string> names;
    if (DIR* d = opendir(QV_SOURCE_DIR "/libraries")) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            std::string manifest =
                std::string(QV_SOURCE_DIR "/libraries/") + name + "/library.toml";
            if (access(manifest.c_str(), R_OK) == 0 &&
                access(qvtest::plugin_path(name).c_str(), R_OK) == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// Inputs that look like paths and are not: a path inside a document.
const std::set<std::string> k_not_files = {"Xml.Get 1"};

// Whether a type's default text for an input names a file ("dados.tar.gz", "bpe.txt").
bool default_names_a_file(const qv_type_block* t, uint32_t input) {
    if (!t->defaults) return false;
    std::string all = t->defaults, part;
    std::istringstream parts(all);
    for (uint32_t k = 0; k <= input; ++k)
        if (!std::getline(parts, part, '|')) return false;
    static const std::regex file_name(
        "[A-Za-z0-9_-]+(\\.[A-Za-z0-9]+)*\\.(txt|csv|bin|qvt|png|bmp|ppm|svg|tar|gz|ttf|otf|"
        "json|xml|toml|md)");
    return std::regex_match(part, file_name);
}

// The inputs that take a path, as "Type index", from every library's block table: text
// inputs named for a path, the name a files library takes, and inputs whose default text
// is a file name.
std::set<std::string> path_inputs(qv_rt* rt) {
    std::set<std::string> found;
    for (uint32_t l = 0; l < qv_rt_library_count(rt); ++l) {
        qv_library* lib = qv_rt_library_at(rt, l);
        const qv_category* category = qv_library_category(lib);
        bool files = category && category->name && std::strcmp(category->name, "Arquivos") == 0;
        for (uint32_t m = 0; m < lib->n_members; ++m) {
            if (lib->members[m]->kind != QV_KIND_TYPE) continue;
            auto* t = reinterpret_cast<const qv_type_block*>(lib->members[m]);
            for (uint32_t i = 0; i < t->n_in; ++i) {
                std::string port = t->in_ports[i].name ? t->in_ports[i].name : "";
                bool text = t->in_ports[i].kind == QV_TEXT || t->in_ports[i].kind == QV_NONE;
                if (text && (port == "caminho" || port == "arquivo" || port == "pasta" ||
                             (files && port == "nome") || default_names_a_file(t, i)))
                    found.insert(std::string(t->type_name) + " " + std::to_string(i));
            }
        }
    }
    for (const std::string& k : k_not_files) found.erase(k);
    return found;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A 2 x 3 image to save in every format.
qv_value test_image() {
    qv_image* img = qv_image_new(2, 3, 4);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 2; ++x) qv_image_set_pixel(img, x, y, 200, 40 * x, 60 * y, 255);
    qv_value v = qv_value_image(img);
    qv_image_release(img);
    return v;
}

// One evaluation of a block: the input that takes the path, the inputs (texts, or the
// values given), and what the block must give.
struct step {
    const char* type;
    uint32_t path_input;
    std::vector<qv_value> inputs;
    std::function<testing::AssertionResult(const qv_value& out)> expect;
};

struct RelativePaths : testing::Test {
    qvtest::temp_dir dir;
    std::string project, working, previous;
    qv_rt* rt = nullptr;  // destroys the blocks made here

    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        project = dir / "Documentos";
        working = dir / "trabalho";
        ASSERT_EQ(mkdir(project.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(working.c_str(), 0700), 0);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous = cwd;
        ASSERT_EQ(chdir(working.c_str()), 0);
        ASSERT_TRUE(qv_path_set_base(project.c_str()));
        ASSERT_TRUE(quovix_init(&rt, nullptr));
        for (const std::string& name : every_library())
            ASSERT_NE(qv_library_load(rt, qvtest::plugin_path(name).c_str()), nullptr)
                << name << ": " << quovix_last_error(rt);
    }
    void TearDown() override {
        quovix_deinit(&rt);
        qv_path_set_base(nullptr);
        if (!previous.empty()) {
            EXPECT_EQ(chdir(previous.c_str()), 0);
        }
    }

    qv_block* make(const char* type) {
        qv_type_block* t = qv_type_block_find(rt, type);
        return t ? qv_block_create(rt, t) : nullptr;
    }

    // The block evaluated with the inputs; its first output, or none with the error text.
    qv_value run(const char* type, const std::vector<qv_value>& inputs, std::string* error,
                 qv_block* source = nullptr) {
        qv_block* b = make(type);
        if (!b) {
            *error = std::string("tipo não encontrado: ") + type;
            return qv_value_none();
        }
        if (source) qv_block_connect(b, 0, source, 0);
        for (uint32_t i = 0; i < inputs.size(); ++i)
            if (inputs[i].kind != QV_NONE) qv_block_set_default(b, i, inputs[i]);
        quovix_clear_error(rt);
        b->dirty = 1;
        qv_block_eval(b, rt);
        *error = quovix_last_error(rt);
        return b->n_outputs ? b->outputs[0] : qv_value_none();
    }

    std::string in_project(const std::string& name) const { return project + "/" + name; }
};

qv_value text(const char* s) { return qv_value_text(s); }
qv_value number(double x) { return qv_value_real(x); }

testing::AssertionResult gives_text(const qv_value& out, const std::string& expected) {
    char* s = qv_value_to_string(out);
    std::string got = s ? s : "";
    std::free(s);
    if (out.kind == QV_TEXT && got == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "gave '" << got << "', not '" << expected << "'";
}

testing::AssertionResult gives_integer(const qv_value& out, int64_t expected) {
    if (out.kind == QV_INTEGER && out.payload.i == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "gave kind " << out.kind << " value "
                                       << (out.kind == QV_INTEGER ? out.payload.i : -1);
}

testing::AssertionResult gives_kind(const qv_value& out, uint32_t kind) {
    if (out.kind == kind) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "gave kind " << out.kind << ", not " << kind;
}

testing::AssertionResult gives_image(const qv_value& out) {
    qv_image* img = qv_value_as_image(out);
    if (qv_image_width(img) == 2 && qv_image_height(img) == 3) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "gave no 2 x 3 image";
}

TEST_F(RelativePaths, EveryBlockFindsTheFilesTheOthersWroteBesideTheProject) {
    // What the downloads bring: a text and a font, from a peer on 127.0.0.1.
    const std::string csv = "nome;idade\nAna;30\n";
    const std::string font = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_FALSE(font.empty());
    // and an archive of one file, made beside the test with the system's tar.
    std::string packed = dir / "pacote";
    ASSERT_EQ(mkdir(packed.c_str(), 0700), 0);
    { std::ofstream(packed + "/dentro.txt") << "de dentro"; }
    ASSERT_EQ(qvtest::run_command("tar -cf " + qvtest::shell_quote(dir / "pacote.tar") + " -C " +
                                  qvtest::shell_quote(packed) + " dentro.txt")
                  .status,
              0);
    const std::string tar = read_file(dir / "pacote.tar");
    std::map<std::string, std::string> served = {
        {"/dados.csv", csv}, {"/fonte.ttf", font}, {"/p.tar", tar}};
    nettest::scripted_server server(
        [&](int fd) {
            std::string head = nettest::read_head(fd);
            std::string path = head.substr(4, head.find(' ', 4) - 4);
            auto it = served.find(path);
            std::string body = it == served.end() ? "" : it->second;
            nettest::send_text(fd, std::string(it == served.end() ? "HTTP/1.1 404 Nao\r\n"
                                                                  : "HTTP/1.1 200 OK\r\n") +
                                       "Content-Length: " + std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body);
        },
        static_cast<int>(served.size()));

    std::string error;
    qv_block* tensor = make("Tensor.From");
    ASSERT_NE(tensor, nullptr);
    qvtest::eval_block(rt, tensor, {text("1, 2; 3, 4")});

    auto writes = [&](const std::string& name) {
        return [this, name](const qv_value&) -> testing::AssertionResult {
            if (exists(working + "/" + name))
                return testing::AssertionFailure() << name << " went to the working folder";
            if (!exists(in_project(name)))
                return testing::AssertionFailure() << name << " is not beside the project";
            return testing::AssertionSuccess();
        };
    };
    auto downloaded = [&](const std::string& name, const std::string& body) {
        return [this, name, body](const qv_value&) -> testing::AssertionResult {
            std::string e;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            qv_value asked = text(name.c_str());  // the block keeps a copy
            while (run("Http.Done", {asked}, &e).payload.i != 1 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            qv_value_free(&asked);
            if (read_file(in_project(name)) != body)
                return testing::AssertionFailure() << name << " did not arrive beside the project";
            return testing::AssertionSuccess();
        };
    };
    auto any = [](uint32_t kind) {
        return [kind](const qv_value& out) { return gives_kind(out, kind); };
    };
    auto is_text = [](std::string expected) {
        return [expected](const qv_value& out) { return gives_text(out, expected); };
    };
    auto is_integer = [](int64_t expected) {
        return [expected](const qv_value& out) { return gives_integer(out, expected); };
    };
    auto is_image = [](const qv_value& out) { return gives_image(out); };
    auto is_handle = [](const qv_value& out) {
        return out.kind == QV_INTEGER && out.payload.i > 0
                   ? testing::AssertionSuccess()
                   : testing::AssertionFailure() << "gave no handle";
    };
    auto is_whole = [](const qv_value& out) {
        return out.kind == QV_REAL && out.payload.r == 1.0
                   ? testing::AssertionSuccess()
                   : testing::AssertionFailure() << "not finished";
    };
    auto is_list = [](std::string expected) {
        return [expected](const qv_value& out) {
            char* s = qv_value_to_string(out);
            std::string got = s ? s : "";
            std::free(s);
            return got == expected ? testing::AssertionSuccess()
                                   : testing::AssertionFailure() << "gave " << got;
        };
    };
    const qv_value none = qv_value_none();
    auto url = [&](const char* path) { return text(server.url(path).c_str()); };
    const std::string svg = "<svg width='4' height='4'/>";
    const int64_t csv_size = static_cast<int64_t>(csv.size());

    std::vector<step> steps = {
        // Files the blocks write, then read, test and list.
        {"FS.Append", 0, {text("notas.txt"), text("olá")}, writes("notas.txt")},
        {"FS.ReadText", 0, {text("notas.txt")}, is_text("olá")},
        {"FS.Exists", 0, {text("notas.txt")}, is_integer(1)},
        {"FS.IsFile", 0, {text("notas.txt")}, is_integer(1)},
        {"FS.Open", 0, {text("notas.txt")}, is_handle},
        {"Tensor.Bytes", 0, {text("notas.txt"), number(0), text("2")}, any(QV_BLOCK)},
        {"FS.Append", 0, {text("desenho.svg"), text(svg.c_str())}, writes("desenho.svg")},
        {"SVG.Load", 0, {text("desenho.svg")}, any(QV_VECTOR)},
        // Images in every format, and a figure.
        {"PNG.Save", 1, {test_image(), text("a.png")}, writes("a.png")},
        {"PNG.Load", 0, {text("a.png")}, is_image},
        {"BMP.Save", 1, {test_image(), text("a.bmp")}, writes("a.bmp")},
        {"BMP.Load", 0, {text("a.bmp")}, is_image},
        {"PPM.Save", 1, {test_image(), text("a.ppm")}, writes("a.ppm")},
        {"PPM.Load", 0, {text("a.ppm")}, is_image},
        {"Image.Save", 1, {test_image(), text("b.png")}, writes("b.png")},
        {"Image.Load", 0, {text("b.png")}, is_image},
        {"Plot.Save", 0, {text("grafico.png")}, writes("grafico.png")},
        {"Image.Load", 0, {text("grafico.png")}, any(QV_IMAGE)},
        // Tensors, parameters and the tokenizer.
        {"Tensor.Save", 1, {none, text("t.qvt")}, writes("t.qvt")},
        {"Tensor.Load", 0, {text("t.qvt")}, any(QV_BLOCK)},
        {"Tensor.ParamsSave", 0, {text("modelo.qvt")}, writes("modelo.qvt")},
        {"Tensor.ParamsLoad", 0, {text("modelo.qvt")}, any(QV_NONE)},
        {"AI.BpeSave", 0, {text("bpe.txt")}, writes("bpe.txt")},
        {"AI.BpeLoad", 0, {text("bpe.txt")}, any(QV_NONE)},
        // Downloads, and what reads them afterwards.
        {"Http.Download", 1, {url("/dados.csv"), text("dados.csv")}, downloaded("dados.csv", csv)},
        {"Http.Done", 0, {text("dados.csv")}, is_integer(1)},
        {"Http.Error", 0, {text("dados.csv")}, is_text("")},
        {"Http.Bytes", 0, {text("dados.csv")}, is_integer(csv_size)},
        {"Http.Progress", 0, {text("dados.csv")}, is_whole},
        {"FS.ReadText", 0, {text("dados.csv")}, is_text(csv)},
        {"Http.Download", 1, {url("/fonte.ttf"), text("fonte.ttf")}, downloaded("fonte.ttf", font)},
        {"OpenType.Load", 0, {text("fonte.ttf")}, is_handle},
        {"Http.Download", 1, {url("/p.tar"), text("p.tar")}, downloaded("p.tar", tar)},
        // Archives, and the folder one is extracted to.
        {"Archive.List", 0, {text("p.tar")}, is_list(R"(["dentro.txt"])")},
        {"Archive.Extract", 0, {text("p.tar"), text("extraido")}, writes("extraido/dentro.txt")},
        {"FS.IsDir", 0, {text("extraido")}, is_integer(1)},
        {"FS.ListCount", 0, {text("extraido")}, is_integer(1)},
        {"FS.ListItem", 0, {text("extraido"), number(1)}, is_text("dentro.txt")},
        {"FS.ListDir", 0, {text("extraido")}, is_list(R"(["dentro.txt"])")},
    };
    // The second input of Archive.Extract is a path as well: the folder it wrote.
    std::set<std::string> covered = {"Archive.Extract 1"};
    for (step& s : steps) {
        SCOPED_TRACE(std::string(s.type) + " " + std::to_string(s.path_input));
        covered.insert(std::string(s.type) + " " + std::to_string(s.path_input));
        bool saves_tensor = std::strcmp(s.type, "Tensor.Save") == 0;
        qv_value out = run(s.type, s.inputs, &error, saves_tensor ? tensor : nullptr);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(s.expect(out));
    }
    for (step& s : steps)
        for (qv_value& v : s.inputs) qv_value_free(&v);

    // Nothing reached the working folder.
    DIR* d = opendir(working.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> stray;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) stray.push_back(e->d_name);
    closedir(d);
    EXPECT_TRUE(stray.empty()) << stray.size() << " files in the working folder, the first "
                               << (stray.empty() ? "" : stray[0]);

    // And every block that takes a path has a step here.
    for (const std::string& input : path_inputs(rt))
        EXPECT_TRUE(covered.count(input)) << input << " takes a path and has no step here";
}

}  // namespace
