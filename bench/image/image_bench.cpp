// Image libraries beside their peers on one 4096 x 4096 picture: PNG load and save beside
// pngtopam and pnmtopng, PPM load beside ppmtoppm, BMP load beside bmptopnm, and bilinear
// Image.Scale beside Pillow (/usr/bin/python3). Each figure is the best of a few runs; the
// peers run as processes writing to /dev/null (or a file, for pnmtopng), so their times
// include starting the program. Times are processor time (user and system, of this process
// or of the finished child), so that other work on the machine does not blur the ratios;
// wall-clock time, which adds our fsync of saved files, is printed beside.
// Usage: image_bench [side] [runs] [folder]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quovix.h"
#include "qv_bmp.h"
#include "qv_imglib.h"
#include "qv_png.h"
#include "qv_ppm.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct timing {
    double cpu = 1e30, wall = 1e30;
};

double cpu_seconds(int who) {
    rusage u;
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Best of runs by processor time; cpu -1 when a run fails.
template <typename F>
timing best_of(int runs, int who, F&& f) {
    timing best;
    for (int i = 0; i < runs; ++i) {
        double c0 = cpu_seconds(who);
        auto t0 = clock_type::now();
        if (!f()) return {-1, -1};
        best.wall =
            std::min(best.wall, std::chrono::duration<double>(clock_type::now() - t0).count());
        best.cpu = std::min(best.cpu, cpu_seconds(who) - c0);
    }
    return best;
}

// A shell command's time, best of runs; -1 when it fails or the program is missing.
timing command_time(int runs, const std::string& program, const std::string& command) {
    if (access(program.c_str(), X_OK) != 0) return {-1, -1};
    return best_of(runs, RUSAGE_CHILDREN, [&] { return std::system(command.c_str()) == 0; });
}

// Photo-like content: smooth gradients, soft noise and a varying alpha, so that neither
// PNG writer meets a trivially compressible picture.
qv_image* picture(int side) {
    qv_image* img = qv_image_new(side, side, 4);
    uint8_t* p = qv_image_data(img);
    uint32_t seed = 1;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x, p += 4) {
            seed = seed * 1664525u + 1013904223u;
            int n = static_cast<int>(seed >> 29);
            p[0] = static_cast<uint8_t>((x * 255 / side + n) & 255);
            p[1] = static_cast<uint8_t>((y * 255 / side + n) & 255);
            p[2] = static_cast<uint8_t>(((x + y) * 127 / side + 2 * n) & 255);
            p[3] = static_cast<uint8_t>(192 + ((x ^ y) & 63));
        }
    return img;
}

void row(const char* what, timing ours, const char* peer, timing theirs, double limit) {
    if (theirs.cpu <= 0) {
        std::printf("%-24s %7.3f s (wall %.3f)  %-9s (not available)\n", what, ours.cpu, ours.wall,
                    peer);
        return;
    }
    double ratio = ours.cpu / theirs.cpu;
    std::printf(
        "%-24s %7.3f s (wall %.3f)  %-9s %7.3f s (wall %.3f)  ratio %.2f (at most %.1f: %s)\n",
        what, ours.cpu, ours.wall, peer, theirs.cpu, theirs.wall, ratio, limit,
        ratio <= limit ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    int side = argc > 1 ? std::atoi(argv[1]) : 4096;
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string dir = argc > 3 ? argv[3] : "/tmp";
    std::string png = dir + "/qv-bench.png", ppm = dir + "/qv-bench.ppm",
                bmp = dir + "/qv-bench.bmp", alpha = dir + "/qv-bench-alpha.pgm",
                out = dir + "/qv-bench-out.png";
    qv_image* img = picture(side);
    if (!img) return 1;
    // files for the loaders and the netpbm PNG writer: colours as PPM, alpha as PGM
    if (!qv_ppm_save(img, ppm.c_str()) || !qv_bmp_save(img, bmp.c_str())) return 1;
    {
        FILE* f = std::fopen(alpha.c_str(), "wb");
        std::fprintf(f, "P5\n%d %d\n255\n", side, side);
        const uint8_t* p = qv_image_data_const(img);
        for (size_t i = 0; i < static_cast<size_t>(side) * side; ++i) std::fputc(p[4 * i + 3], f);
        std::fclose(f);
    }
    std::printf("image_bench: %d x %d RGBA, best of %d\n", side, side, runs);

    timing save_png = best_of(runs, RUSAGE_SELF, [&] { return qv_png_save(img, png.c_str()); });
    timing pnmtopng = command_time(runs, "/usr/bin/pnmtopng",
                                   "/usr/bin/pnmtopng -alpha=" + alpha + " " + ppm + " > " + out);
    row("PNG save (qv_png_save)", save_png, "pnmtopng", pnmtopng, 1.3);

    auto load = [](qv_image* (*fn)(const char*), const std::string& path) {
        qv_image* i = fn(path.c_str());
        qv_image_release(i);
        return i != nullptr;
    };
    timing load_png = best_of(runs, RUSAGE_SELF, [&] { return load(qv_png_load, png); });
    timing pngtopam = command_time(runs, "/usr/bin/pngtopam",
                                   "/usr/bin/pngtopam -alphapam " + png + " > /dev/null");
    row("PNG load (qv_png_load)", load_png, "pngtopam", pngtopam, 1.2);

    timing load_ppm = best_of(runs, RUSAGE_SELF, [&] { return load(qv_ppm_load, ppm); });
    timing ppmtoppm =
        command_time(runs, "/usr/bin/ppmtoppm", "/usr/bin/ppmtoppm < " + ppm + " > /dev/null");
    row("PPM load (qv_ppm_load)", load_ppm, "ppmtoppm", ppmtoppm, 3.0);

    timing load_bmp = best_of(runs, RUSAGE_SELF, [&] { return load(qv_bmp_load, bmp); });
    timing bmptopnm =
        command_time(runs, "/usr/bin/bmptopnm", "/usr/bin/bmptopnm " + bmp + " > /dev/null 2>&1");
    row("BMP load (qv_bmp_load)", load_bmp, "bmptopnm", bmptopnm, 2.0);

    // Scaling: output pixels per second, ours and Pillow's bilinear resize of the same RGBA
    // picture (half-size source, upscaled to side x side, and side x side down to a half).
    struct scale_case {
        int from, to;
    };
    for (scale_case c : {scale_case{side / 2, side}, scale_case{side, side / 2}}) {
        qv_image* src = qv_imglib_scale(img, c.from, c.from, false);
        timing t = best_of(runs, RUSAGE_SELF, [&] {
            qv_image* s = qv_imglib_scale(src, c.to, c.to, true);
            qv_image_release(s);
            return s != nullptr;
        });
        double ours = static_cast<double>(c.to) * c.to / t.cpu / 1e6;
        std::string py =
            "/usr/bin/python3 -c \"import time; from PIL import Image; "
            "im = Image.frombytes('RGBA', (" +
            std::to_string(c.from) + ", " + std::to_string(c.from) + "), bytes(" +
            std::to_string(c.from) + " * " + std::to_string(c.from) +
            " * 4)); best = 1e9\n"
            "for _ in range(" +
            std::to_string(runs) +
            "):\n"
            "    t0 = time.process_time(); im.resize((" +
            std::to_string(c.to) + ", " + std::to_string(c.to) +
            "), Image.BILINEAR); best = min(best, time.process_time() - t0)\n"
            "print(best)\"";
        FILE* p = popen(py.c_str(), "r");
        double pil_t = -1;
        if (!p || std::fscanf(p, "%lf", &pil_t) != 1) pil_t = -1;
        if (p) pclose(p);
        char what[64];
        std::snprintf(what, sizeof what, "Image.Scale %d -> %d", c.from, c.to);
        if (pil_t <= 0) {
            std::printf("%-28s %9.1f Mpx/s Pillow (not available)\n", what, ours);
        } else {
            double theirs = static_cast<double>(c.to) * c.to / pil_t / 1e6;
            std::printf(
                "%-28s %9.1f Mpx/s Pillow       %9.1f Mpx/s ratio %.2f (at least 0.5: %s)\n", what,
                ours, theirs, ours / theirs, ours / theirs >= 0.5 ? "ok" : "UNDER");
        }
        qv_image_release(src);
    }
    for (const std::string& f : {png, ppm, bmp, alpha, out}) std::remove(f.c_str());
    qv_image_release(img);
    return 0;
}
