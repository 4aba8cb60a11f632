// Every place of the program that reads a file the user names, handed a FIFO, a folder and
// /dev/zero: each refuses at once (within a second, never waiting for a writer) and says
// why, and the editor's content stays as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "../fixtures/bounded_call.h"
#include "codetab/codetab.h"
#include "edharness.h"
#include "project/project.h"
#include "quovix/graphics.h"
#include "quovix/meta.h"
#include "qv_blueprint.h"

// Crosses a table of entry points with the special files in k_special_files, one test pass for
// each pair. Each pass opens a fresh editor, makes the special file in a folder of its own and
// runs the entry under a time limit. The entry's lambda turns whatever its reader returns, prints
// or leaves on the status line into one common answer, and the test checks that answer against the
// reason expected for the special file. The tab count taken before the call shows whether the
// refusal touched the editor.
void path_commit(ed_state* ed, int32_t purpose, const char* path);

namespace {

using qvtest::k_special_files;
using qvtest::special_file;

// Members are initialised in the order declared, so h must stay first: ed and rt are taken from
// it, and both stay null when the harness fails to open.
struct Probe {
    edh::harness* h = edh::open();
    ed_state* ed = h ? edh::editor(h) : nullptr;
    qv_rt* rt = h ? edh::runtime(h) : nullptr;
    ~Probe() { edh::close(h); }
};

// What one entry point answered: whether it refused, and the text that says why (empty
// where the entry point has no text of its own).
struct Answer {
    // False by default, so an entry that gives up early or never assigns its answer fails the test
    // instead of passing as a refusal.
    bool refused = false;
    std::string why;
};

struct Entry {
    const char* name;
    const char* file;  // the name the special file gets, as this entry point expects it
    std::function<Answer(Probe&, const std::string& path)> call;
};

// A refusal needs both signs: the call returned false and the status line is marked as a failure.
Answer status_after(Probe& p, bool done) { return {!done && !p.ed->status_ok, p.ed->status}; }

const Entry s_entries[] = {
    {"qv_library_load", "libsonda.so",
     [](Probe& p, const std::string& path) {
         bool loaded = qv_library_load(p.rt, path.c_str()) != nullptr;
         return Answer{!loaded, quovix_last_error(p.rt)};
     }},
    {"qv_api_load_named (QUOVIX_LIBS)", "libquovix-sonda.so",
     [](Probe&, const std::string& path) {
         // This loader takes a library name, not a path, so the file's folder becomes the search
         // folder: ".../1_0/libquovix-sonda.so" gives ".../1_0".
         std::string dir = path.substr(0, path.rfind('/'));
         setenv("QUOVIX_LIBS", dir.c_str(), 1);
         int index = qv_api_load_named("quovix-sonda");
         unsetenv("QUOVIX_LIBS");
         return Answer{index < 0, qv_api_last_error()};
     }},
    {"qv_graphics_load_backend", "backend.so",
     [](Probe&, const std::string& path) {
         // The reason is read from stderr, so the capture must start before the call and be
         // collected after it, whether or not the load succeeded.
         testing::internal::CaptureStderr();
         bool loaded = qv_graphics_load_backend(path.c_str());
         return Answer{!loaded, testing::internal::GetCapturedStderr()};
     }},
    {"qv_meta (source file)", "fonte.cpp",
     [](Probe&, const std::string& path) {
         qv_meta_declare("Sonda.Fonte", "sonda", path.c_str(), nullptr);
         const qv_meta* row = qv_meta_find("Sonda.Fonte");
         char buffer[256];
         bool found = qv_meta_resolve_file(path.c_str(), buffer, sizeof buffer);
         // Either reader getting something counts as read: a line number of 0 or more, or at least
         // one line copied.
         bool read = qv_meta_line(row) >= 0 || qv_meta_read_lines(row, 1, 3, buffer, 256) > 0;
         qv_meta_declare("Sonda.Fonte", nullptr, "", nullptr);  // the row keeps the pointer
         return Answer{!found && !read, ""};
     }},
    {"qv_blueprint_load_file", "projeto.json",
     [](Probe&, const std::string& path) {
         char error[512];
         qv_bp_project* project = qv_blueprint_load_file(path.c_str(), error, sizeof error);
         qv_blueprint_free(project);
         return Answer{project == nullptr, error};
     }},
    {"open a project (path kind 2)", "projeto.json",
     [](Probe& p, const std::string& path) {
         return status_after(p, project_load(p.ed, path.c_str()));
     }},
    {"open scratchblocks text (path kind 2)", "programa.txt",
     [](Probe& p, const std::string& path) {
         return status_after(p, project_load(p.ed, path.c_str()));
     }},
    {"open a code file (path kind 11)", "codigo.c",
     [](Probe& p, const std::string& path) {
         const char* why = "";
         ed_code_doc doc{};
         bool read = code_read_file(&doc, path.c_str(), &why);
         std::free(doc.text);
         EXPECT_FALSE(read);
         // An answer left at its defaults counts as not refused, so failing to make the tab fails
         // the test.
         if (!tab_new_kind(p.ed, "c", false, ED_TAB_CODE)) return Answer{};
         path_commit(p.ed, 11, path.c_str());
         // The tab must not have taken the refused file as its own path.
         bool kept = std::strcmp(p.ed->tabs[p.ed->current_tab].code.path, path.c_str()) != 0;
         return Answer{kept && !p.ed->status_ok && !read, p.ed->status};
     }},
    {"load a library file (path kind 1)", "libquovix-solta.so",
     [](Probe& p, const std::string& path) {
         // path_commit returns nothing, so the outcome is read from the status line.
         path_commit(p.ed, 1, path.c_str());
         return Answer{!p.ed->status_ok, p.ed->status};
     }},
};

TEST(NamedFiles, EveryReaderRefusesAFifoAFolderAndADeviceAtOnceWithTheReason) {
    std::string root = std::string(::testing::TempDir()) + "/nomeados_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    for (const Entry& e : s_entries) {
        for (const special_file& s : k_special_files) {
            SCOPED_TRACE(std::string(e.name) + " / " + s.kind);
            Probe p;
            ASSERT_NE(p.ed, nullptr);
            int32_t tabs = p.ed->tab_count;
            // Entry and file indexes name the folder, so the third entry with the first special
            // file uses "2_0". Both loops must bind by reference, as the subtraction needs
            // addresses inside the arrays.
            std::string dir = root + "/" + std::to_string(&e - s_entries) + "_" +
                              std::to_string(&s - k_special_files);
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
            std::string path = dir + "/" + e.file;
            ASSERT_TRUE(make_special(s, path));
            Answer a;
            EXPECT_TRUE(qvtest::returns_within([&] { a = e.call(p, path); }, {path}))
                << "the reader waited";
            EXPECT_TRUE(a.refused) << a.why;
            // The source file entry always gives an empty reason, so only its refusal is checked.
            if (std::strcmp(e.file, "fonte.cpp") != 0)
                EXPECT_NE(a.why.find(s.reason), std::string::npos) << a.why;
            // The code file entry opens a tab itself before the call, so its count differs even
            // when the file is refused.
            if (std::strcmp(e.file, "codigo.c") != 0)
                EXPECT_EQ(p.ed->tab_count, tabs) << "the editor's content stays";
        }
    }
    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
