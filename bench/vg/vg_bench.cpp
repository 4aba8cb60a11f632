// Renders the generated fill-only SVG corpus at 1024 x 1024 with the SVG library and with
// rsvg-convert (one process per file, as a user runs it; its start-up cost is printed
// too), and times parsing a 4 MiB path.
//
// usage: vg_bench [COUNT]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv_svg.h"
#include "quovix.h"

namespace {

// Seconds on a clock that never steps back; only the difference between two calls has a meaning.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 200;
    const char* rsvg = "/usr/bin/rsvg-convert";
    // The process id keeps the folders of simultaneous runs apart.
    std::string dir = "/tmp/qv_vg_bench_" + std::to_string(getpid());
    std::string gen = "/usr/bin/python3 " QV_SOURCE_DIR "/tests/vg/make_svg_corpus.py " + dir +
                      " " + std::to_string(count);
    if (std::system(gen.c_str()) != 0) return 1;
    std::vector<std::string> files, texts;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/corpus_%03d.svg", i);
        files.push_back(dir + name);
        // Texts are read before the clock starts, so our figure has no file reading in it, while
        // each rsvg-convert run reads its SVG and writes a PNG.
        texts.push_back(read_file(files.back()));
    }
    qv_rt* rt = nullptr;
    quovix_init(&rt, nullptr);

    double t0 = now();
    for (const std::string& t : texts) {
        qv_image* img = qv_svg_render(t.c_str(), 1024, 1024);
        if (!img) std::fprintf(stderr, "failed: %s\n", qv_svg_last_error());
        // Released within the timed pass, so finished pictures do not pile up over the corpus.
        qv_image_release(img);
    }
    double ours = now() - t0;

    // Both stay at -1, and are printed so, when rsvg-convert is not executable here.
    double theirs = -1, startup = -1;
    if (access(rsvg, X_OK) == 0) {
        t0 = now();
        for (const std::string& f : files) {
            std::string cmd = std::string(rsvg) + " -w 1024 -h 1024 -o " + dir + "/out.png " + f;
            if (std::system(cmd.c_str()) != 0) return 1;
        }
        theirs = now() - t0;
        std::string empty = dir + "/empty.svg";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the first process opens it.
        std::ofstream(empty) << "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>";
        t0 = now();
        for (int i = 0; i < count; ++i)
            std::system((std::string(rsvg) + " -o " + dir + "/out.png " + empty).c_str());
        // The total of count runs, not one, so it can be subtracted directly from theirs.
        startup = now() - t0;
    }
    std::printf(
        "render %d files at 1024x1024: quovix-svg %.3f s, rsvg-convert %.3f s "
        "(of which %.3f s process start-up on an empty file)\n",
        count, ours, theirs, startup);

    // A path of about 4 MiB whose points stay under the path cap.
    std::string path = "<svg width='1000' height='1000'><path fill='red' d='M0 0";
    char seg[64];
    // Stopping 64 bytes short leaves room for the last 17-byte segment and the closing tags, so
    // the text stays under 4194304 bytes.
    for (int i = 0; path.size() < 4194304 - 64; ++i) {
        // For i = 1 this appends " L037.125 091.500". The remainders keep x below 997 and y below
        // 991, inside the 1000 x 1000 drawing, and as both moduli are prime no point repeats
        // within this length.
        std::snprintf(seg, sizeof seg, " L%07.3f %07.3f", (i * 37 % 997) + 0.125,
                      (i * 91 % 991) + 0.5);
        path += seg;
    }
    path += "'/></svg>";
    t0 = now();
    qv_vector_data* d = qv_svg_parse(path.c_str(), nullptr, nullptr);
    double parse = now() - t0;
    std::printf("parse a %.2f MiB path: quovix-svg %.3f s (%s)\n", path.size() / 1048576.0, parse,
                d ? "drawing" : qv_svg_last_error());
    // The drawing is released before the runtime is shut down.
    qv_vector_data_release(d);
    std::system(("rm -rf " + dir).c_str());
    quovix_deinit(&rt);
    return 0;
}
