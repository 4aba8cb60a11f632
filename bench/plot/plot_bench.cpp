// Figures of 100 000 points: ours rendered into an image, gnuplot's pngcairo terminal on the
// same data written as a text file. gnuplot draws every figure of a case in one process,
// so its start-up is spread over them; its times include writing the PNG.
//     build/bench/plot/plot_bench [figures per case]
#include "plot_internal.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int k_points = 100000;

struct data_set {
    const char* name;
    int kind;  // PLOT_LINE or PLOT_SCATTER
    const char* gnuplot_style;
    double target;  // our time at most this share of gnuplot's
    std::vector<float> xs, ys;
};

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ours_ms(const data_set& d, int figures) {
    double best = 1e300;
    for (int f = 0; f < figures; ++f) {
        double t0 = now_ms();
        qv_plot_figure(480, 320);
        qvplot::add_series(d.kind, d.xs.data(), d.ys.data(), k_points, "", "");
        char error[256];
        qv_image* image = qvplot::render(qvplot::figure(), error, sizeof error);
        double t = now_ms() - t0;
        if (!image) {
            std::fprintf(stderr, "%s: %s\n", d.name, error);
            std::exit(1);
        }
        qv_image_release(image);
        best = std::min(best, t);
    }
    return best;
}

// Mean time per figure of gnuplot drawing `figures` PNGs of the data in one run; -1 when
// gnuplot is missing.
double gnuplot_ms(const data_set& d, int figures, const std::string& dir) {
    std::string data = dir + "/" + d.name + ".dat";
    FILE* f = std::fopen(data.c_str(), "w");
    for (int i = 0; i < k_points; ++i) std::fprintf(f, "%.9g %.9g\n", d.xs[i], d.ys[i]);
    std::fclose(f);
    std::string script = dir + "/" + d.name + ".gp";
    f = std::fopen(script.c_str(), "w");
    std::fprintf(f, "set terminal pngcairo size 480,320\nunset key\n");
    for (int i = 0; i < figures; ++i)
        std::fprintf(f, "set output '%s/%s_%d.png'\nplot '%s' %s\n", dir.c_str(), d.name, i,
                     data.c_str(), d.gnuplot_style);
    std::fclose(f);
    double t0 = now_ms();
    int rc = std::system(("/usr/bin/gnuplot '" + script + "' 2>/dev/null").c_str());
    double t = now_ms() - t0;
    return rc == 0 ? t / figures : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int figures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::mt19937 gen(42);
    std::normal_distribution<float> step(0, 1);
    std::uniform_real_distribution<float> unit(0, 1);
    data_set sets[] = {
        {"random_walk_lines", PLOT_LINE, "with lines", 0.5, {}, {}},
        {"scatter", PLOT_SCATTER, "with points pt 7 ps 0.5", 0.2, {}, {}},
        {"uniform_lines", PLOT_LINE, "with lines", 0, {}, {}},
    };
    float y = 0;
    for (int i = 0; i < k_points; ++i) {
        y += step(gen);
        sets[0].xs.push_back(static_cast<float>(i + 1));
        sets[0].ys.push_back(y);
        sets[1].xs.push_back(unit(gen));
        sets[1].ys.push_back(unit(gen));
        sets[2].xs.push_back(unit(gen));
        sets[2].ys.push_back(unit(gen));
    }
    char dir[] = "/tmp/quovix-plot-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::printf("%-20s %12s %14s %8s  %s\n", "figure (100000 pts)", "quovix ms", "gnuplot ms",
                "ratio", "target");
    bool met = true;
    for (const data_set& d : sets) {
        double ours = ours_ms(d, figures);
        // gnuplot needs about a minute for the uniform lines: one figure of those is enough
        double theirs = gnuplot_ms(d, d.target > 0 ? figures : 1, dir);
        char target[64];
        bool ok;
        if (d.target > 0) {
            std::snprintf(target, sizeof target, "at most %.2f of gnuplot", d.target);
            ok = theirs > 0 && ours <= d.target * theirs;
        } else {
            std::snprintf(target, sizeof target, "under 1000 ms");
            ok = ours < 1000;
        }
        met &= ok;
        if (theirs > 0)
            std::printf("%-20s %12.2f %14.2f %8.3f  %s %s\n", d.name, ours, theirs, ours / theirs,
                        target, ok ? "(met)" : "(NOT met)");
        else
            std::printf("%-20s %12.2f %14s %8s  %s %s\n", d.name, ours, "no gnuplot", "-", target,
                        ok ? "(met)" : "(NOT met)");
    }
    std::system((std::string("rm -rf '") + dir + "'").c_str());
    std::printf("quovix: best of %d renders; gnuplot: mean of %d PNGs in one run\n", figures,
                figures);
    return met ? 0 : 2;
}
