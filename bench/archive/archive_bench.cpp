// Extraction and listing of a generated .tar.gz (1 GB of text-like files by default; the
// size in MB may be given as the first argument) beside `tar -xzf` and `gzip -dc`. The
// data lives in a temporary folder that is removed at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv_archive.h"
#include "quovix.h"

namespace {

// Packs generated text files with tar, then times four existing-tool and library operations by the
// best of two runs each: plain decompression, extraction, and listing. Everything is written below
// this folder, which main sets once mkdtemp has made it. The steps depend on one another: the
// source tree is needed for the archive and again at the end, when the extracted tree is compared
// with it.
std::string s_root;

// Gives the command's exit code, or -1 when it did not exit normally, so comparing with 0 covers
// both kinds of failure.
int sh(const std::string& command) {
    int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Returns the shortest run in seconds, or -1 as soon as one run fails, even if an earlier one
// succeeded.
template <typename F>
double best_of(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!f()) return -1;
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Text that compresses about as well as source code: words, numbers and line breaks
// drawn from a fixed generator, so every run packs the same bytes.
bool generate(const std::string& dir, int64_t total) {
    static const char* words[] = {"dados", "valor",  "bloco",    "pasta",  "arquivo", "lista",
                                  "texto", "numero", "return",   "if",     "for",     "while",
                                  "int",   "const",  "static",   "void",   "char",    "std::string",
                                  "{",     "}",      "(",        ")",      ";",       "=",
                                  "+",     "->",     "qv_block", "runtime"};
    // The xorshift state must not be zero, since shifts and xors of zero would yield zero forever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string buf;
    int64_t written = 0;
    // Files go round 16 folders, which the first 16 turns create. The last file is cut to what
    // remains, so the sizes add up to exactly total: with 1 MiB asked for, file 0 shrinks from 8
    // MiB to 1 MiB and is the only one.
    for (int i = 0; written < total; ++i) {
        std::string sub = dir + "/d" + std::to_string(i % 16);
        if (i < 16 && sh("mkdir -p " + sub) != 0) return false;
        // Mostly small files, some large ones: 4 KiB .. 8 MiB.
        int64_t size =
            (i % 50 == 0) ? (8 << 20) : 4096 + static_cast<int64_t>(next() % (256 << 10));
        size = std::min(size, total - written);
        buf.clear();
        while (static_cast<int64_t>(buf.size()) < size) {
            // One draw decides three things from different bits: the word, the separator (a line
            // break about once in 11) and whether a number follows (about once in 7). The number
            // has no space after it, so it joins the next word.
            uint64_t r = next();
            buf += words[r % (sizeof words / sizeof *words)];
            buf += (r >> 32) % 11 == 0 ? '\n' : ' ';
            if ((r >> 40) % 7 == 0) buf += std::to_string((r >> 20) % 100000);
        }
        // The last word may run past the wanted size; the excess is cut off.
        buf.resize(static_cast<size_t>(size));
        FILE* f = std::fopen((sub + "/f" + std::to_string(i) + ".txt").c_str(), "wb");
        if (!f || std::fwrite(buf.data(), 1, buf.size(), f) != buf.size() || std::fclose(f) != 0)
            return false;
        written += size;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Counted in units of 2^20 bytes, as the shift below shows. Text that is not a number reads as
    // 0 and is raised to 1.
    int64_t mb = argc > 1 ? std::atoll(argv[1]) : 1000;
    if (mb < 1) mb = 1;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-archive-bench-XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so s_root can only be copied from it
    // afterwards.
    if (!mkdtemp(tmpl.data())) return 1;
    s_root = tmpl;
    std::string src = s_root + "/src", archive = s_root + "/dados.tar.gz";
    std::printf("gerando %lld MB em %s ...\n", static_cast<long long>(mb), s_root.c_str());
    bool ok = sh("mkdir -p " + src) == 0 && generate(src, mb << 20) &&
              sh("/usr/bin/tar -czf " + archive + " -C " + src + " .") == 0;
    if (ok) {
        // Flushes the freshly generated data, so that its writing to disk does not fall into the
        // first timing.
        sh("sync");
        std::string ours_dir = s_root + "/ours", tar_dir = s_root + "/tar";
        auto clear = [&](const std::string& d) { return sh("rm -rf " + d) == 0; };
        double gunzip =
            best_of(2, [&] { return sh("/usr/bin/gzip -dc " + archive + " > /dev/null") == 0; });
        // Removing the previous tree is part of the timed work, both here and in our extraction,
        // so the two carry the same extra cost.
        double tar_x = best_of(2, [&] {
            return clear(tar_dir) && sh("mkdir -p " + tar_dir + " && /usr/bin/tar -xzf " + archive +
                                        " -C " + tar_dir) == 0;
        });
        double tar_t =
            best_of(2, [&] { return sh("/usr/bin/tar -tzf " + archive + " > /dev/null") == 0; });
        int files = 0;
        double ours_x = best_of(2, [&] {
            if (!clear(ours_dir)) return false;
            files = qv_archive_extract(archive.c_str(), ours_dir.c_str());
            return files >= 0;
        });
        double ours_t = best_of(2, [&] {
            qv_json_node* names = qv_archive_list(archive.c_str());
            qv_json_release(names);
            return names != nullptr;
        });
        // The tree of the last extraction is still there, because clearing happens before a run
        // and not after it.
        bool same = sh("/usr/bin/diff -r " + src + " " + ours_dir + " > /dev/null") == 0;
        std::printf(
            "arquivo: %lld MB descompactados, %d arquivos, mesmo conteúdo que a origem: %s\n",
            static_cast<long long>(mb), files, same ? "sim" : "NÃO");
        std::printf("%-28s %8.3f s\n", "gzip -dc > /dev/null", gunzip);
        std::printf("%-28s %8.3f s\n", "tar -xzf", tar_x);
        std::printf("%-28s %8.3f s   (%.2fx o tempo do tar)\n", "quovix extrair", ours_x,
                    ours_x / tar_x);
        std::printf("%-28s %8.3f s\n", "tar -tzf", tar_t);
        std::printf("%-28s %8.3f s   (%.2fx o tempo do tar)\n", "quovix listar", ours_t,
                    ours_t / tar_t);
        if (ours_x < 0) std::printf("falha: %s\n", qv_archive_last_error());
    } else {
        std::printf("falha ao gerar os dados\n");
    }
    // Reached whether or not the data could be generated, so a partly filled folder is removed
    // too.
    sh("rm -rf " + s_root);
    return ok ? 0 : 1;
}
