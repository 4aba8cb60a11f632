// The look for finder patterns that decides whether a frame ZBar read nothing from is worth a
// mirrored second scan. It must never say no to a frame ZBar could read, so it is loose on
// shape (ratios within 3/4 of a module, two rows suffice) and strict only where noise differs
// from a printed code: a finder pattern's dark and light modules stand well apart from the
// pixel-to-pixel noise of the frame, and its rhythm repeats on the next row and down the
// column. Every other row is looked at; a row with a pattern brings in its two neighbours.
#include "finder.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kHalfWindow = 24;  // pixels each side of the local mean a pixel is compared with
constexpr int kSlack = 6;        // ratio slack, in eighths of a module
constexpr int kContrast = 6;     // the least dark-light gap of a pattern, in units of noise
constexpr int kBand = 3;         // a pixel changes class only this many noise units past the mean

struct candidate {
    int32_t centre2;  // twice the centre column, so a centre between pixels stays exact
    int32_t width;    // the five runs together
};

struct scan {
    const uint8_t* grey;
    int32_t width, height;
    int noise;
    int32_t* sums;  // width + 1 prefix sums of the row being classed
    uint8_t* cls;   // width classes of that row
};

// The frame's pixel-to-pixel noise: the lower quartile of the steps between neighbours along
// every fourth row. A printed code is flat inside its modules, so its steps are mostly small;
// noise makes them all large.
int frame_noise(const uint8_t* grey, int32_t width, int32_t height) {
    int64_t histogram[256] = {};
    int64_t total = 0;
    for (int32_t y = 0; y < height; y += 4) {
        const uint8_t* row = grey + (size_t)y * width;
        for (int32_t x = 1; x < width; x++) histogram[std::abs(row[x] - row[x - 1])]++;
        total += width - 1;
    }
    int64_t seen = 0;
    for (int v = 0; v < 256; v++) {
        seen += histogram[v];
        if (seen * 4 >= total) return v;
    }
    return 0;
}

// Whether a pair of neighbouring runs spans `units` modules of a pattern `width` pixels wide.
bool spans(int32_t pair, int32_t width, int units) {
    return std::abs(pair * 7 - units * width) * 8 <= kSlack * width;
}

bool finder_rhythm(const int32_t* runs, int32_t width) {
    return width >= 7 && spans(runs[0] + runs[1], width, 2) && spans(runs[1] + runs[2], width, 4) &&
           spans(runs[2] + runs[3], width, 4) && spans(runs[3] + runs[4], width, 2);
}

// Mean of the light runs less the mean of the dark ones (runs 0, 2 and 4 are dark).
int gap(const uint8_t* row, int32_t from, const int32_t* runs) {
    int64_t dark = 0, light = 0;
    int32_t dark_count = 0, light_count = 0, x = from;
    for (int k = 0; k < 5; k++)
        for (int32_t i = 0; i < runs[k]; i++, x++) {
            if (k % 2 == 0) {
                dark += row[x];
                dark_count++;
            } else {
                light += row[x];
                light_count++;
            }
        }
    return (int)(light / light_count - dark / dark_count);
}

enum : uint8_t { kLight = 0, kBetween = 1, kDark = 2 };

// Classes the row's pixels against the mean of their neighbourhood: clearly light, clearly dark,
// or within the noise band of the mean (those keep the class of the pixels before them).
void class_row(const scan& s, const uint8_t* row) {
    const int32_t w = s.width;
    int32_t* sums = s.sums;
    uint8_t* cls = s.cls;
    sums[0] = 0;
    for (int32_t x = 0; x < w; x++) sums[x + 1] = sums[x] + row[x];
    const int32_t band = kBand * s.noise;
    auto put = [&](int32_t x, int32_t a, int32_t b) {
        int32_t n = b - a, diff = row[x] * n - (sums[b] - sums[a]), limit = band * n;
        cls[x] = diff < -limit ? kDark : diff > limit ? kLight : kBetween;
    };
    int32_t lo = w < kHalfWindow ? w : kHalfWindow;
    int32_t hi = w - kHalfWindow - 1 > lo ? w - kHalfWindow - 1 : lo;
    for (int32_t x = 0; x < lo; x++) put(x, 0, x + kHalfWindow + 1 < w ? x + kHalfWindow + 1 : w);
    for (int32_t x = lo; x < hi; x++) put(x, x - kHalfWindow, x + kHalfWindow + 1);
    for (int32_t x = hi; x < w; x++) put(x, x > kHalfWindow ? x - kHalfWindow : 0, w);
    // the first pixel takes the side of the mean it is on, so the row starts in a class
    if (cls[0] == kBetween) {
        int32_t b = w < kHalfWindow + 1 ? w : kHalfWindow + 1;
        cls[0] = row[0] * b < sums[b] ? kDark : kLight;
    }
}

// The finder-like patterns of row y, into out (room for one per dark run); returns their number.
int32_t row_candidates(const scan& s, int32_t y, candidate* out) {
    const uint8_t* row = s.grey + (size_t)y * s.width;
    class_row(s, row);
    const int least_gap = s.noise * kContrast > 2 ? s.noise * kContrast : 2;
    int32_t runs[5] = {}, starts[5] = {};
    int32_t count = 0, seen = 0, start = 0;
    bool dark = s.cls[0] == kDark;
    while (start < s.width) {
        // the run goes on until a pixel clearly of the other class
        const void* next = memchr(s.cls + start, dark ? kLight : kDark, (size_t)(s.width - start));
        int32_t end = next ? (int32_t)(static_cast<const uint8_t*>(next) - s.cls) : s.width;
        for (int k = 0; k < 4; k++) {
            runs[k] = runs[k + 1];
            starts[k] = starts[k + 1];
        }
        runs[4] = end - start;
        starts[4] = start;
        seen++;
        if (seen >= 5 && dark) {
            int32_t width = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
            if (finder_rhythm(runs, width) && gap(row, starts[0], runs) >= least_gap)
                out[count++] = {2 * starts[2] + runs[2], width};
        }
        start = end;
        dark = !dark;
    }
    return count;
}

bool aligned(const candidate& a, const candidate& b) {
    int32_t shift = 2 * a.width / 7 > 1 ? 2 * a.width / 7 : 1;
    int32_t stretch = a.width / 8 > 1 ? a.width / 8 : 1;
    return std::abs(a.centre2 - b.centre2) <= shift && std::abs(a.width - b.width) <= stretch;
}

// The same rhythm down column x, centred on row y, about as wide as the row's pattern.
bool column_rhythm(const scan& s, int32_t x, int32_t y, int32_t width) {
    if (x < 0 || x >= s.width) return false;
    int32_t top = y > width ? y - width : 0;
    int32_t end = y + width + 1 < s.height ? y + width + 1 : s.height;
    auto at = [&](int32_t i) { return (int32_t)s.grey[(size_t)i * s.width + x]; };
    int64_t sum = 0;
    for (int32_t i = top; i < end; i++) sum += at(i);
    const int64_t n = end - top;
    auto dark = [&](int32_t i) { return at(i) * n < sum; };
    if (!dark(y)) return false;
    int32_t runs[5] = {};
    int32_t i = y;
    for (; i >= top && dark(i); i--) runs[2]++;
    for (; i >= top && !dark(i); i--) runs[1]++;
    for (; i >= top && dark(i); i--) runs[0]++;
    for (i = y + 1; i < end && dark(i); i++) runs[2]++;
    for (; i < end && !dark(i); i++) runs[3]++;
    for (; i < end && dark(i); i++) runs[4]++;
    int32_t total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
    return std::abs(total - width) * 3 <= width && finder_rhythm(runs, total);
}

bool crossed(const scan& s, const candidate& c, int32_t y) {
    return column_rhythm(s, c.centre2 / 2, y, c.width) ||
           ((c.centre2 & 1) && column_rhythm(s, c.centre2 / 2 + 1, y, c.width));
}

// Whether a pattern of row y has a partner on the row beside it, crossed by a column pattern.
bool confirmed(const scan& s, const candidate* row, int32_t n, int32_t y, const candidate* side,
               int32_t side_n, int32_t side_y) {
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < side_n; j++)
            if (aligned(row[i], side[j]) && (crossed(s, row[i], y) || crossed(s, side[j], side_y)))
                return true;
    return false;
}

}  // namespace

bool qr_finder_seen(const uint8_t* grey, int32_t width, int32_t height) {
    if (!grey || width <= 0 || height <= 0) return false;
    const size_t room = (size_t)width / 2 + 2;  // a pattern ends at each dark run at most
    auto* sums = static_cast<int32_t*>(malloc(((size_t)width + 1) * sizeof(int32_t)));
    auto* cls = static_cast<uint8_t*>(malloc((size_t)width));
    auto* found = static_cast<candidate*>(malloc(3 * room * sizeof(candidate)));
    if (!sums || !cls || !found) {
        free(sums);
        free(cls);
        free(found);
        return true;
    }
    scan s{grey, width, height, frame_noise(grey, width, height), sums, cls};
    candidate* here = found;
    candidate* above = found + room;  // row y - 1, kept from the last even row's row below
    candidate* below = found + 2 * room;
    int32_t above_y = -1, above_n = 0;
    bool seen = false;
    for (int32_t y = 0; y < height && !seen; y += 2) {
        int32_t n = row_candidates(s, y, here);
        if (n == 0) continue;
        if (y > 0 && above_y != y - 1) {
            above_n = row_candidates(s, y - 1, above);
            above_y = y - 1;
        }
        if (y > 0 && confirmed(s, here, n, y, above, above_n, y - 1)) seen = true;
        if (!seen && y + 1 < height) {
            int32_t below_n = row_candidates(s, y + 1, below);
            seen = confirmed(s, here, n, y, below, below_n, y + 1);
            candidate* t = above;
            above = below;
            below = t;
            above_y = y + 1;
            above_n = below_n;
        }
    }
    free(sums);
    free(cls);
    free(found);
    return seen;
}
