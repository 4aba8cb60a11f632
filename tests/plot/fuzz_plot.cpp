// libFuzzer target: the number reader, the colour rule, a histogram and the renderer fed
// with texts from outside. Lines of the input: y values, x values, colour, title and
// labels, axis limits; the first byte picks the figure's size and the series kind.
#include "plot_internal.h"
#include "quovix/util/utf8.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t mode = data[0];
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= input.size(); ++i)
        if (i == input.size() || input[i] == '\n') {
            lines.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    while (lines.size() < 5) lines.emplace_back();

    qv_plot_figure(64 + (mode & 7) * 40, 64 + (mode >> 3 & 7) * 30);
    qvplot::float_array ys, xs;
    qv_value yv = qv_value_text(lines[0].c_str()), xv = qv_value_text(lines[1].c_str());
    if (!qvplot::numbers_from_value(nullptr, yv, ys) ||
        !qvplot::numbers_from_value(nullptr, xv, xs))
        std::abort();  // only running out of memory fails, and these texts are small
    qv_value_free(&yv);
    qv_value_free(&xv);
    int kind = mode >> 6 & 3;
    if (kind == 3) {
        float counts[1000];
        double lo, width;
        int bins = 1 + static_cast<int>(xs.count % 1000);
        if (qvplot::histogram(ys.data, ys.count, bins, counts, &lo, &width)) {
            double total = 0;
            for (int i = 0; i < bins; ++i) total += counts[i];
            if (total > ys.count || !std::isfinite(lo) || !(width > 0)) std::abort();
            qvplot::add_series(PLOT_BAR, nullptr, counts, bins, lines[2].c_str(), "");
        }
    } else {
        const float* x = xs.count == ys.count ? xs.data : nullptr;
        plot_series* s =
            qvplot::add_series(kind, x, ys.data, ys.count, lines[2].c_str(), lines[3].c_str());
        if (!s || s->color > 0xffffff) std::abort();
    }
    plot_figure& fig = qvplot::figure();
    quovix::util::utf8_copy(fig.title, sizeof fig.title, lines[3].c_str());
    quovix::util::utf8_copy(fig.ylabel, sizeof fig.ylabel, lines[3].c_str());
    qvplot::float_array lim;
    qv_value lv = qv_value_text(lines[4].c_str());
    qvplot::numbers_from_value(nullptr, lv, lim);
    qv_value_free(&lv);
    if (lim.count >= 2) {
        fig.xmin = fig.ymin = lim.data[0];
        fig.xmax = fig.ymax = lim.data[1];
        fig.xlim_set = fig.ylim_set = fig.xmax > fig.xmin && std::isfinite(fig.xmax - fig.xmin);
    }
    fig.legend = fig.grid = 1;
    char error[256];
    qv_image* image = qvplot::render(fig, error, sizeof error);
    qv_image_release(image);
    qvplot::float_array_free(ys);
    qvplot::float_array_free(xs);
    qvplot::float_array_free(lim);
    return 0;
}
