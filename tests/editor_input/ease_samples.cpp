// Prints, as JSON for ease_check.js, 101 samples of each easing curve the editor draws with
// and of a smooth value stepped along the frame clock over its 260 ms.
#include <cstdio>

#include "ed.h"
#include "input/input.h"
#include "layout/layout.h"

namespace {

struct curve {
    float x1, y1, x2, y2;
};

// The smooth values of scrolling and zoom, blocks popping in and the fading ghosts.
const curve k_curves[] = {{0.2f, 0, 0, 1}, {0.05f, 0.7f, 0.1f, 1}, {0.3f, 0, 0.8f, 0.15f}};

ed_state s_ed;

}  // namespace

int main() {
    std::printf("{\"curves\": [");
    for (size_t c = 0; c < sizeof k_curves / sizeof k_curves[0]; ++c) {
        const curve& k = k_curves[c];
        std::printf("%s{\"points\": [%g, %g, %g, %g], \"t\": [], \"v\": [", c ? ", " : "", k.x1,
                    k.y1, k.x2, k.y2);
        for (int i = 0; i <= 100; ++i)
            std::printf("%s%.9g", i ? ", " : "", bezier_ease(k.x1, k.y1, k.x2, k.y2, i / 100.0f));
        std::printf("]}");
    }
    // A smooth value from 0 to 1 started at 1000 ms, read at whole milliseconds.
    std::printf("], \"smooth\": {\"ms\": [");
    for (int i = 0; i <= 100; ++i) std::printf("%s%d", i ? ", " : "", (int)(i * 2.6 + 0.5));
    std::printf("], \"v\": [");
    for (int i = 0; i <= 100; ++i) {
        ed_smooth s = {1, 0, 1, 1000};
        float out = -1;
        s_ed.frame_ms = 1000 + (uint32_t)(i * 2.6 + 0.5);
        sa_step(&s_ed, &s, &out);
        std::printf("%s%.9g", i ? ", " : "", out);
    }
    std::printf("]}}\n");
    return 0;
}
