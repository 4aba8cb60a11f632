// The tar archive library: round trips through GNU tar, extraction that stays in its
// folder, damaged and hostile archives, Go's archive/tar test data against bsdtar, and
// the blocks through the plug-in file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "bounded_call.h"
#include "library_runner.h"
#include "qv_archive.h"
#include "tar.h"

using namespace qvtest;

namespace {

// Tests the archive library by packing or crafting tar files, calling its list and extract
// functions, and comparing the results with what other tools report or with what is on disk.
// Errors come back as a null list or -1 plus a last-error text, which listed() turns into a
// one-element list so that names and failures are checked the same way. The ArchiveCrafted fixture
// generates its archives anew for each test and resets the global limits that one test lowers. The
// closing test repeats the basic calls through the plug-in's blocks.
const char* k_python = "/usr/bin/python3";
const char* k_tar = "/usr/bin/tar";
const char* k_bsdtar = "/usr/bin/bsdtar";

// A final newline adds no empty element, and empty text gives an empty vector, so command output
// compares directly with a list of names.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> listed(const char* archive) {
    std::vector<std::string> names;
    qv_json_node* list = qv_archive_list(archive);
    // A failure becomes one marked string, so a test expecting names shows the library's message
    // in its mismatch.
    if (!list) return {"<erro: " + std::string(qv_archive_last_error()) + ">"};
    for (uint32_t i = 0; i < qv_json_array_length(list); ++i) {
        qv_json_node* item = qv_json_array_get(list, i);  // a reference of our own
        names.push_back(qv_json_as_string(item));
        qv_json_release(item);
    }
    // The list is ours to release as well, separately from the item references released in the
    // loop.
    qv_json_release(list);
    return names;
}

std::string error_text() { return qv_archive_last_error(); }

// The regular-file names Python's tarfile reads from an archive, one per line.
std::vector<std::string> tarfile_names(const std::string& archive) {
    return lines(run_command(std::string(k_python) +
                             " -c 'import sys, tarfile\n"
                             "for m in tarfile.open(sys.argv[1]):\n"
                             "    m.isreg() and print(m.name)' " +
                             shell_quote(archive))
                     .out);
}

// ArchiveCrafted archives, written once per test by make_archives.py.
struct ArchiveCrafted : testing::Test {
    temp_dir dir;
    // An absolute path inside the temporary folder, handed to the script as an entry name; a test
    // can then check that nothing was created there.
    std::string abs_name;
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        abs_name = dir / "absoluto";
        auto r = run_command(std::string(k_python) + " " + QV_SOURCE_DIR +
                             "/tests/archive/make_archives.py " + shell_quote(dir.path) + " " +
                             shell_quote(abs_name));
        ASSERT_EQ(r.status, 0);
        // The limits are process-wide and the caps test leaves its own values behind, so each test
        // starts again from 32 GiB and a million entries. The shift is done in 64 bits because 32
        // << 30 does not fit in an int.
        qv_tar::g_limits = {int64_t{32} << 30, 1000000};
    }
    std::string path(const char* name) { return dir / name; }
};

// A tree with names past the 100 and 155-byte header fields, and one with spaces and
// accents, packed by GNU tar in each format that can hold it, plain and gzip-compressed.
TEST(ArchiveRoundTrip, GnuTarArchivesExtractEqualAndListLikeTarfile) {
    temp_dir dir;
    std::string src = dir / "origem";
    // With the leading "./" this folder's path is 2 + 90 + 1 + 120 = 213 bytes, and the long file
    // below it reaches 358, more than the 100 and 155-byte fields hold together.
    std::string deep = src + "/" + std::string(90, 'd') + "/" + std::string(120, 'e');
    // The empty folder "vazia" is there for diff -r, which would report it if extraction left it
    // out.
    ASSERT_EQ(
        run_command("mkdir -p " + shell_quote(deep) + " " + shell_quote(src + "/vazia")).status, 0);
    // The bodies cover edge cases too: 70000 bytes fill 136 blocks of 512 and part of another,
    // which needs padding, and the explicit length 4 keeps the body that begins with a zero byte
    // from becoming empty. The name of 99 letters becomes 101 bytes with "./", just past the name
    // field.
    std::map<std::string, std::string> files = {
        {src + "/curto.txt", "curto"},
        {src + "/com espaço e ação.txt", "acentos"},
        {deep + "/" + std::string(140, 'f') + ".txt", std::string(70000, 'x')},
        {src + "/" + std::string(99, 'g'), "cem"},
        {src + "/binario.bin", std::string("\0\1\2\3", 4)},
    };
    for (auto& [name, body] : files) std::ofstream(name, std::ios::binary) << body;
    struct Case {
        const char* format;
        const char* flags;
        bool long_names;
    } cases[] = {{"posix", "-czf", true}, {"posix", "-cf", true},   {"gnu", "-czf", true},
                 {"gnu", "-cf", true},    {"ustar", "-czf", false}, {"v7", "-cf", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.flags);
        // Compressed archives also get a plain ".tar" ending, so the file name gives no hint that
        // the content is gzip.
        std::string archive = dir / (std::string(c.format) + c.flags + ".tar");
        // The ustar and v7 cases pack just two short names, since those formats cannot hold the
        // long paths.
        std::string members = c.long_names ? "." : "./curto.txt ./binario.bin";
        ASSERT_EQ(run_command(std::string(k_tar) + " --format=" + c.format + " " + c.flags + " " +
                              shell_quote(archive) + " -C " + shell_quote(src) + " " + members)
                      .status,
                  0);
        // One output folder per case, so files left by an earlier case cannot make a later
        // comparison pass.
        std::string out = dir / (std::string("saida-") + c.format + c.flags);
        int files_extracted = qv_archive_extract(archive.c_str(), out.c_str());
        ASSERT_GE(files_extracted, 0) << error_text();
        if (c.long_names) {
            // The result counts regular files; the folders extracted with them do not add to it.
            EXPECT_EQ(files_extracted, static_cast<int>(files.size()));
            auto diff = run_command("/usr/bin/diff -r " + shell_quote(src) + " " +
                                    shell_quote(out) + " 2>&1");
            EXPECT_EQ(diff.status, 0) << diff.out;
        } else {
            EXPECT_EQ(files_extracted, 2);
            auto diff = run_command("/usr/bin/diff " + shell_quote(src + "/binario.bin") + " " +
                                    shell_quote(out + "/binario.bin"));
            EXPECT_EQ(diff.status, 0);
        }
        // Both sides keep archive order, so this checks the order of the names as well as their
        // spelling.
        EXPECT_EQ(listed(archive.c_str()), tarfile_names(archive));
    }
}

// With out/a a link to a folder outside, nothing lands outside out/, and a link already
// at a leaf name is not followed. The refusals are reported, not passed over.
TEST_F(ArchiveCrafted, ExtractionNeverWritesOutsideItsFolder) {
    // The output folder sits two levels down so that names climbing with ".." would land in "sub"
    // or in the temporary folder, both checked below.
    std::string out = dir / "sub/out";
    std::string victim = dir / "vitima";
    ASSERT_EQ(run_command("mkdir -p " + shell_quote(out) + " " + shell_quote(victim)).status, 0);
    ASSERT_EQ(symlink(victim.c_str(), (out + "/a").c_str()), 0);
    // The target does not exist, so following the link would create it and the listing of the
    // victim folder would no longer be empty.
    std::string leaf_target = victim + "/alvo";
    ASSERT_EQ(symlink(leaf_target.c_str(), (out + "/folha").c_str()), 0);

    EXPECT_EQ(qv_archive_extract(path("escape.tar").c_str(), out.c_str()), -1);
    // Five entries are refused here and three in the second run below; the two that make the
    // difference are a/x and folha, blocked here by the two links.
    EXPECT_NE(error_text().find("5 entrada(s) não extraída(s)"), std::string::npos) << error_text();
    EXPECT_EQ(run_command("ls -A " + shell_quote(victim)).out, "");
    EXPECT_EQ(run_command("ls -A " + shell_quote(dir / "sub")).out, "out\n");
    EXPECT_EQ(access(abs_name.c_str(), F_OK), -1);
    EXPECT_EQ(access((dir / "x").c_str(), F_OK), -1);
    struct stat st;
    // lstat looks at the link itself. It must still be a link, neither followed nor replaced by a
    // file.
    ASSERT_EQ(lstat((out + "/folha").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // Without the links in the way, only the names that stay inside are written.
    std::string clean = dir / "limpa";
    // Still -1, because some entries are refused even in a fresh folder, yet the acceptable ones
    // are written: a failed extraction can leave files behind.
    EXPECT_EQ(qv_archive_extract(path("escape.tar").c_str(), clean.c_str()), -1);
    EXPECT_NE(error_text().find("3 entrada(s)"), std::string::npos) << error_text();
    EXPECT_EQ(run_command("cd " + shell_quote(clean) + " && find . -type f | sort").out,
              "./a/x\n./folha\n");
}

TEST_F(ArchiveCrafted, FoldersLinksAndListsFollowTheEntryTypes) {
    std::string out = dir / "saida";
    // Two files are counted although three folders are created along with them.
    EXPECT_EQ(qv_archive_extract(path("edges.tar").c_str(), out.c_str()), 2) << error_text();
    EXPECT_EQ(run_command("cd " + shell_quote(out) + " && find . | sort").out,
              ".\n./a\n./a/b\n./a/b/c.txt\n./d\n./d/f.txt\n");
    // The listing leaves out folders and follows archive order, hence d before a, unlike the
    // sorted output of find.
    EXPECT_EQ(listed(path("edges.tar").c_str()),
              (std::vector<std::string>{"d/f.txt", "a/b/c.txt"}));
}

TEST_F(ArchiveCrafted, HardLinksAreReportedNotDropped) {
    std::string out = dir / "saida";
    EXPECT_EQ(qv_archive_extract(path("hardlink.tar").c_str(), out.c_str()), -1);
    EXPECT_NE(error_text().find("'copia.txt': vínculo físico"), std::string::npos) << error_text();
    // The ordinary file in the same archive is still extracted, although the call as a whole
    // reports failure.
    EXPECT_EQ(run_command("cat " + shell_quote(out + "/original.txt")).out, "dados");
}

// GNU tar stores a sparse file condensed; writing it so would corrupt it.
TEST(ArchiveSparse, SparseMembersAreReportedNotWrittenCondensed) {
    temp_dir dir;
    std::string file = dir / "esparso.bin";
    // The file has an 8 MiB hole followed by three bytes, 8388611 in all, so tar has something to
    // condense.
    ASSERT_EQ(run_command("/usr/bin/truncate -s 8M " + shell_quote(file) + " && printf fim >> " +
                          shell_quote(file))
                  .status,
              0);
    // GNU tar marks sparse members differently in the two formats, with an entry type of its own
    // in one and pax records in the other, so both ways of recognising them are needed.
    for (const char* format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        std::string archive = dir / (std::string(format) + ".tar");
        ASSERT_EQ(
            run_command(std::string(k_tar) + " --sparse --format=" + format + " -cf " +
                        shell_quote(archive) + " -C " + shell_quote(dir.path) + " esparso.bin")
                .status,
            0);
        std::string out = dir / (std::string("saida-") + format);
        EXPECT_EQ(qv_archive_extract(archive.c_str(), out.c_str()), -1);
        EXPECT_NE(error_text().find("arquivo esparso"), std::string::npos) << error_text();
        EXPECT_EQ(access((out + "/esparso.bin").c_str(), F_OK), -1);
        // Only extraction refuses the member; the listing still names it, as tarfile does.
        EXPECT_EQ(listed(archive.c_str()), tarfile_names(archive));
    }
}

TEST_F(ArchiveCrafted, HeaderFieldsAreReadOrRefused) {
    struct Case {
        const char* archive;
        std::vector<std::string> names;  // empty: refused with the message below
        // A part of the expected error text, or null when the archive must list without error.
        const char* message;
    } cases[] = {
        {"base256.tar", {"b256.txt"}, nullptr},
        {"pax_records.tar", {"certo.txt"}, nullptr},
        {"no_end_marker.tar", {"bom.txt"}, nullptr},
        {"many.tar", {}, nullptr},
        {"negative.tar", {}, "tamanho inválido"},
        {"absurd_entry.tar", {}, "tamanho inválido"},
        {"pax_huge_size.tar", {}, "cabeçalho pax inválido"},
        {"pax_bad_length.tar", {}, "cabeçalho pax inválido"},
        {"name_too_long.tar", {}, "nome longo demais"},
        {"bad_checksum.tar", {}, "cabeçalho corrompido"},
        {"cut_data.tar", {}, "cortado em 'a.txt'"},
        {"cut_header.tar", {}, "cortado"},
        {"cut_at_header.tar.gz", {}, "gzip cortado"},
        {"flipped.tar.gz", {}, "gzip inválido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        std::vector<std::string> got = listed(path(c.archive).c_str());
        if (c.message) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_NE(got[0].find(c.message), std::string::npos) << got[0];
            // Extraction must refuse with the same message as the listing, so a header check
            // cannot hold for one of them alone.
            EXPECT_EQ(qv_archive_extract(path(c.archive).c_str(), (dir / "x").c_str()), -1);
            EXPECT_NE(error_text().find(c.message), std::string::npos) << error_text();
        } else if (std::string(c.archive) == "many.tar") {
            // For this archive the number of names is checked instead of a table of 300.
            EXPECT_EQ(got.size(), 300u);
        } else {
            EXPECT_EQ(got, c.names);
        }
    }
    EXPECT_EQ(listed(path("good.tar.gz").c_str()), (std::vector<std::string>{"bom.txt", "b.txt"}));

    // An empty file and a text file are not archives.
    std::ofstream(path("vazio.tar"));
    // 600 bytes are more than one 512-byte header block, so this file fails on its content,
    // whereas the empty one has no header to read and gets the message that also mentions a cut.
    std::ofstream(path("texto.tar")) << std::string(600, 'z');
    EXPECT_EQ(listed(path("vazio.tar").c_str())[0],
              "<erro: '" + path("vazio.tar") + "' não é um tar (ou está cortado)>");
    EXPECT_EQ(listed(path("texto.tar").c_str())[0],
              "<erro: '" + path("texto.tar") + "' não é um tar>");
}

// A gzip bomb ends at the cap on uncompressed bytes; a flood of entries at the entry cap.
TEST_F(ArchiveCrafted, CapsEndRunawayArchivesWithAMessage) {
    // The byte cap drops to 16 MiB while the entry cap stays high, so the byte cap is the one that
    // ends the extraction.
    qv_tar::g_limits = {int64_t{16} << 20, 1000000};
    EXPECT_EQ(qv_archive_extract(path("bomb.tar.gz").c_str(), (dir / "bomba").c_str()), -1);
    EXPECT_NE(error_text().find("passa do limite de 16 MB descompactados"), std::string::npos)
        << error_text();
    // The file that ran into the cap must not remain in part.
    EXPECT_EQ(access((dir / "bomba/zeros.bin").c_str(), F_OK), -1);
    // Now the entry cap is the low one: 300 entries against 100.
    qv_tar::g_limits = {int64_t{32} << 30, 100};
    EXPECT_EQ(listed(path("many.tar").c_str())[0],
              "<erro: '" + path("many.tar") + "' tem mais de 100 entradas>");
    // Under the normal limits the same archive extracts its one file, which shows that the refusal
    // above came from the cap and not from damage.
    qv_tar::g_limits = {int64_t{32} << 30, 1000000};
    EXPECT_EQ(qv_archive_extract(path("bomb.tar.gz").c_str(), (dir / "bomba").c_str()), 1)
        << error_text();
}

// Free space is checked before a file is written: a 1 PiB entry stops at once.
TEST_F(ArchiveCrafted, AFileLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
    EXPECT_EQ(qv_archive_extract(path("huge_entry.tar").c_str(), (dir / "cheio").c_str()), -1);
    EXPECT_EQ(error_text(), "sem espaço livre para 'enorme.bin' (1125899906842624 bytes)");
    EXPECT_EQ(access((dir / "cheio/enorme.bin").c_str(), F_OK), -1);
    // Listing writes nothing and so needs no free space; it goes on to look for the data and finds
    // the archive ends too early.
    EXPECT_EQ(listed(path("huge_entry.tar").c_str())[0],
              "<erro: '" + path("huge_entry.tar") + "' cortado em 'enorme.bin'>");
}

TEST_F(ArchiveCrafted, AFifoOrAMissingFileIsRefusedAtOnce) {
    std::string fifo = dir / "fila.tar";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> names;
    // Opening a FIFO for reading normally waits for a writer, so the call runs under a time bound;
    // a hang then fails the test instead of stopping the suite.
    EXPECT_TRUE(returns_within([&] { names = listed(fifo.c_str()); }, {fifo}));
    EXPECT_EQ(names, std::vector<std::string>{"<erro: '" + fifo + "' não é um arquivo comum>"});
    EXPECT_EQ(qv_archive_extract((dir / "nada.tar").c_str(), (dir / "o").c_str()), -1);
    EXPECT_EQ(error_text(), "não abriu '" + (dir / "nada.tar") + "': No such file or directory");
}

// bsdtar prints names with unprintable bytes as \ooo and a backslash as "\\".
std::string unescape_bsdtar(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An octal escape needs a digit and three characters after the backslash: "\303\247" turns
        // into the bytes 195 and 167, the UTF-8 form of "ç".
        if (s[i] == '\\' && i + 3 < s.size() + 0 &&
            std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
            // Skips the three digits; the loop's own step moves past the backslash position.
            i += 3;
        } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else {
            // Ordinary characters, and a backslash that starts neither form, are kept as they are.
            out += s[i];
        }
    }
    return out;
}

// Every archive of Go's test data lists without a crash; where bsdtar reads one, our
// listing is bsdtar's regular files (its -tv lines beginning with '-').
TEST(ArchiveGoTestdata, ListsLikeBsdtar) {
    // Known differences: members this library does not count as files, on purpose.
    //   hdr-only.tar  "hardlink" (its second copy)  a hard link ('1') that carries data:
    //                 bsdtar lists it as a regular file; here hard links are never files.
    // Hard links without data ('h' in bsdtar) and sparse members (listed under their real
    // names) agree with bsdtar.
    const std::map<std::string, std::vector<std::string>> not_files_here = {
        {"hdr-only.tar", {"hardlink"}},
    };
    auto found = run_command(std::string("ls ") + QV_GO_TAR_TESTDATA + "/*.tar");
    std::vector<std::string> archives = lines(found.out);
    // Without this check a missing data folder would leave the loop with nothing to compare.
    ASSERT_GT(archives.size(), 30u) << "golang-1.19-src is not installed";
    int compared = 0;
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        // Listed before the bsdtar check, so archives that bsdtar rejects still go through our
        // reader.
        std::vector<std::string> ours = listed(archive.c_str());
        auto names =
            run_command(std::string(k_bsdtar) + " -tf " + shell_quote(archive) + " 2>/dev/null");
        if (names.status != 0) continue;
        auto verbose =
            run_command(std::string(k_bsdtar) + " -tvf " + shell_quote(archive) + " 2>/dev/null");
        std::vector<std::string> all = lines(names.out), types = lines(verbose.out), files;
        // Names come from one bsdtar run and types from another, paired by position, so the line
        // counts must match before indexing.
        ASSERT_EQ(all.size(), types.size());
        for (size_t i = 0; i < all.size(); ++i)
            if (!types[i].empty() && types[i][0] == '-') files.push_back(unescape_bsdtar(all[i]));
        // The table is keyed by the bare file name, so the folder part is cut off first.
        auto known = not_files_here.find(archive.substr(archive.rfind('/') + 1));
        if (known != not_files_here.end())
            for (const std::string& name : known->second)
                files.erase(std::remove(files.begin(), files.end(), name), files.end());
        EXPECT_EQ(ours, files);
        ++compared;
    }
    // Archives that bsdtar cannot read are skipped, so this keeps the test from passing with
    // hardly any comparisons made.
    EXPECT_GT(compared, 25);
}

// The blocks pass the library's message to the runtime's error.
TEST(ArchiveBlocks, ExtractAndListThroughThePlugIn) {
    library_runtime lr("quovix-archive");
    ASSERT_NE(lr.lib, nullptr);
    temp_dir dir;
    std::string src = dir / "src";
    ASSERT_EQ(run_command("mkdir -p " + shell_quote(src + "/d") + " && printf um > " +
                          shell_quote(src + "/d/f.txt") + " && " + k_tar + " -czf " +
                          shell_quote(dir / "a.tar.gz") + " -C " + shell_quote(src) + " d")
                  .status,
              0);
    block_runner list(lr, "Archive.List");
    // The block gives the list as JSON text, and the folder "d" packed with the file is not in it.
    EXPECT_EQ(list.text({text(dir / "a.tar.gz")}), R"(["d/f.txt"])");
    block_runner extract(lr, "Archive.Extract");
    extract.run({text(dir / "a.tar.gz"), text(dir / "out")});
    // Empty after a success, so the message checked next belongs to the failing run.
    EXPECT_EQ(extract.error(), "");
    EXPECT_EQ(run_command("cat " + shell_quote(dir / "out/d/f.txt")).out, "um");
    extract.run({text(dir / "nao.tar.gz"), text(dir / "out")});
    EXPECT_EQ(extract.error(), "não abriu '" + (dir / "nao.tar.gz") + "': No such file or directory");
    list.run({text(dir / "nao.tar.gz")});
    EXPECT_EQ(list.error(), "não abriu '" + (dir / "nao.tar.gz") + "': No such file or directory");

    qv_type_block* type = qv_type_block_find(lr.rt, "Archive.Extract");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->label, "extraia %1 para a pasta %2");
    // The defaults are one string with "|" between the two inputs, in the order of %1 and %2:
    // archive first, then folder.
    EXPECT_STREQ(type->defaults, "dados.tar.gz|dados");
}

}  // namespace
