// The animation clock and the one touch ripple of the last pressed button.
#include <algorithm>
#include <cmath>

#include "quovix/draw.h"
#include "quovix/widgets.h"

namespace {

constexpr double k_grow_ms = 300;      // the circle reaches full size
constexpr double k_min_hold_ms = 150;  // a release counts from this long after the press
constexpr double k_fade_ms = 220;
constexpr double k_strength = 0.12;

double s_clock = 0;  // milliseconds, set by anim_now

struct ripple_state {
    bool active;
    bool pressed;
    float cx, cy;
    double pressed_at, released_at;
};
ripple_state s_ripple = {};

// Alpha factor of the ripple now; 0 once its fade is complete (it then goes idle).
double strength() {
    if (s_ripple.pressed) return k_strength;
    double from = std::max(s_ripple.released_at, s_ripple.pressed_at + k_min_hold_ms);
    double fade = (s_clock - from) / k_fade_ms;
    if (fade >= 1) {
        s_ripple.active = false;
        return 0;
    }
    return fade > 0 ? k_strength * (1 - fade) : k_strength;
}

// Horizontal extent of a rounded rectangle at height m, as an inset from both sides.
double corner_inset(double m, double y, double h, double rc) {
    double dd = 0;
    if (m < y + rc)
        dd = (y + rc) - m;
    else if (m > y + h - rc)
        dd = m - (y + h - rc);
    return dd > 0 ? rc - std::sqrt(std::max(rc * rc - dd * dd, 0.0)) : 0;
}

}  // namespace

QV_WIDGET void qv_ew_anim_now(double ms) { s_clock = ms; }

QV_WIDGET void qv_ew_ripple_down(float x, float y) { s_ripple = {true, true, x, y, s_clock, 0}; }

QV_WIDGET void qv_ew_ripple_up(void) {
    if (!s_ripple.pressed) return;
    s_ripple.pressed = false;
    s_ripple.released_at = s_clock;
}

QV_WIDGET void qv_ew_ripple(qv_renderable* list, float x, float y, float w, float h, float radius,
                            qv_ed_col c) {
    if (!list || !s_ripple.active || !qv_ew_in_rect(s_ripple.cx, s_ripple.cy, x, y, w, h)) return;
    double t = std::clamp((s_clock - s_ripple.pressed_at) / k_grow_ms, 0.0, 1.0);
    double k = strength();
    if (k <= 0) return;
    const double cx = s_ripple.cx, cy = s_ripple.cy;
    double far_x = std::max(cx - x, double(x) + w - cx);
    double far_y = std::max(cy - y, double(y) + h - cy);
    double e = 1 - t;
    // Starts at a fifth of the full size and eases out.
    double big_r = ((1 - e * e * e * e) * 0.8 + 0.2) * std::hypot(far_x, far_y);
    double rc = std::max(0.0, std::min({double(w) / 2, double(radius), double(h) / 2}));
    double sh = h > 80 ? 2 : 1;
    float alpha = float(c.a * k);
    // Only the strips the circle reaches, and no more than the list can take: a huge
    // rectangle still draws in bounded time.
    int64_t first = int64_t(std::max(0.0, std::floor((cy - big_r - y) / sh) - 1));
    for (int64_t i = first; list->count < QV_DRAW_MAX_COMMANDS; ++i) {
        double ty = y + double(i) * sh;
        if (!(ty < double(y) + h) || ty - sh > cy + big_r) break;
        double m = ty + sh / 2, d = m - cy;
        if (std::fabs(d) >= big_r) continue;
        double half = std::sqrt(big_r * big_r - d * d);
        double inset = corner_inset(m, y, h, rc);
        double left = std::max(cx - half, x + inset);
        double right = std::min(cx + half, double(x) + w - inset);
        if (right > left)
            qv_draw_fill_rect(list, float(left), float(ty), float(right - left), float(sh), c.r,
                              c.g, c.b, alpha);
    }
}
