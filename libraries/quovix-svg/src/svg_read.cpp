// The SVG subset reader: a tag scanner, not an XML parser. It walks the text from one '<'
// to the next '>', recognises nine element names, reads their attributes by name and draws
// each element through the vector-drawing library right after reading it.
//
// Outside text is read defensively: numbers are checked (NaN, infinity and magnitudes past
// 1e15 are refused), colours are clamped, attribute values are read whole, a path's points
// are capped with a message, and numbers after Z/z end the path data.
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "qv_base64.h"
#include "qv_vg.h"
#include "quovix/util/image_input.h"
#include "svg_internal.h"

namespace {

char s_error[200];

constexpr double k_max_number = 1e15;
constexpr int k_max_images = 16;

struct svg_image {
    double x, y, width, height;
    qv_image* image;
};

struct svg_named_color {
    const char* name;
    uint8_t r, g, b;
};

const svg_named_color s_colors[] = {
    {"black", 0, 0, 0},      {"white", 255, 255, 255},  {"red", 255, 0, 0},
    {"green", 0, 128, 0},    {"lime", 0, 255, 0},       {"blue", 0, 0, 255},
    {"yellow", 255, 255, 0}, {"cyan", 0, 255, 255},     {"magenta", 255, 0, 255},
    {"gray", 128, 128, 128}, {"grey", 128, 128, 128},   {"orange", 255, 165, 0},
    {"purple", 128, 0, 128}, {"pink", 255, 192, 203},   {"brown", 165, 42, 42},
    {"navy", 0, 0, 128},     {"teal", 0, 128, 128},     {"silver", 192, 192, 192},
    {"gold", 255, 215, 0},   {"violet", 238, 130, 238}, {"indigo", 75, 0, 130},
};

struct rgb {
    float r = 0, g = 0, b = 0;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One element's text, from its '<' up to (not including) its '>'.
struct element {
    const char* begin;
    const char* end;
};

// The value of attribute `name`: the name at the element's start or after white space or
// '<', then '=' and a quoted value, which runs whole to its closing quote (or the element's
// end). Other places where the name stands are passed over.
bool attribute(const element& e, const char* name, std::string_view& out) {
    size_t n = std::strlen(name);
    for (const char* p = e.begin; p + n <= e.end; ++p) {
        if (p != e.begin && !is_space(p[-1]) && p[-1] != '<') continue;
        if (std::memcmp(p, name, n) != 0) continue;
        const char* q = p + n;
        while (q < e.end && is_space(*q)) ++q;
        if (q >= e.end || *q != '=') continue;
        ++q;
        while (q < e.end && is_space(*q)) ++q;
        if (q >= e.end || (*q != '"' && *q != '\'')) continue;
        char quote = *q++;
        const char* v = q;
        while (q < e.end && *q != quote) ++q;
        out = std::string_view(v, static_cast<size_t>(q - v));
        return true;
    }
    return false;
}

// A decimal number at p (sign, digits, fraction, exponent), read in the C locale. False,
// leaving p, for no number, a value out of double's range or past k_max_number.
bool read_number(const char*& p, const char* end, double& out) {
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    const char* start = q;
    bool digits = false;
    while (q < end && is_digit(*q)) ++q, digits = true;
    if (q < end && *q == '.') {
        ++q;
        while (q < end && is_digit(*q)) ++q, digits = true;
    }
    if (!digits) return false;
    if (q < end && (*q == 'e' || *q == 'E')) {
        const char* e = q + 1;
        if (e < end && (*e == '+' || *e == '-')) ++e;
        if (e < end && is_digit(*e)) {
            q = e;
            while (q < end && is_digit(*q)) ++q;
        }
    }
    double v = 0;
    auto r = std::from_chars(start, q, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != q || !(std::fabs(v) <= k_max_number)) return false;
    out = negative ? -v : v;
    p = q;
    return true;
}

// A numeric attribute; `fallback` when absent or not a number within range.
double number_attribute(const element& e, const char* name, double fallback) {
    std::string_view v;
    if (!attribute(e, name, v)) return fallback;
    const char* p = v.data();
    const char* end = p + v.size();
    while (p < end && is_space(*p)) ++p;
    double out;
    return read_number(p, end, out) ? out : fallback;
}

int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A component of rgb(): an integer, whose digits saturate and which is clamped to 0..255,
// or a percentage (a fraction allowed), clamped to 0..100 % and scaled to 255, rounded.
bool read_component(const char*& p, const char* end, int& out) {
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || !is_digit(*p)) return false;
    int64_t v = 0;
    while (p < end && is_digit(*p)) v = std::min<int64_t>(v * 10 + (*p++ - '0'), 1000000);
    const char* q = p;
    double fraction = 0;
    if (q < end && *q == '.')
        for (double scale = 0.1; ++q < end && is_digit(*q); scale /= 10)
            fraction += (*q - '0') * scale;
    if (q < end && *q == '%') {
        double percent = negative ? 0 : std::min(static_cast<double>(v) + fraction, 100.0);
        out = static_cast<int>(std::lround(percent * 255 / 100));
        p = q + 1;
        return true;
    }
    out = negative ? 0 : static_cast<int>(std::min<int64_t>(v, 255));
    return true;
}

// A paint value: #rgb, #rrggbb, rgb(r, g, b) (integers or percentages) or a colour name.
// False for no paint.
bool paint(std::string_view v, rgb& out) {
    if (v.empty() || v == "none" || v == "transparent") return false;
    if (v[0] == '#') {
        size_t n = v.size() - 1;
        int d[6];
        size_t need = n >= 6 ? 6 : (n >= 3 ? 3 : 0);
        if (!need) return false;
        for (size_t i = 0; i < need; ++i)
            if ((d[i] = hex_digit(v[1 + i])) < 0) return false;
        if (need == 6)
            out = {(d[0] * 16 + d[1]) / 255.0f, (d[2] * 16 + d[3]) / 255.0f,
                   (d[4] * 16 + d[5]) / 255.0f};
        else
            out = {d[0] * 17 / 255.0f, d[1] * 17 / 255.0f, d[2] * 17 / 255.0f};
        return true;
    }
    if (v.substr(0, 4) == "rgb(") {
        int c[3] = {0, 0, 0};
        const char* p = v.data() + 4;
        const char* end = v.data() + v.size();
        for (int i = 0; i < 3; ++i) {  // like "%d , %d , %d": what is missing stays 0
            if (i > 0) {
                while (p < end && is_space(*p)) ++p;
                if (p >= end || *p != ',') break;
                ++p;
            }
            if (!read_component(p, end, c[i])) break;
        }
        out = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
        return true;
    }
    for (const svg_named_color& n : s_colors)
        if (v == n.name) {
            out = {n.r / 255.0f, n.g / 255.0f, n.b / 255.0f};
            return true;
        }
    return false;
}

bool paint_attribute(const element& e, const char* name, rgb& out) {
    std::string_view v;
    return attribute(e, name, v) && paint(v, out);
}

float f32(double v) { return static_cast<float>(v); }  // v is within k_max_number

struct reader {
    qv_vector_data* d;
    std::vector<svg_image>* images;  // null: embedded images are ignored
    int32_t width = 0, height = 0;
    std::vector<double> pts;
    std::vector<double> sides;  // a path's stroked sides, four numbers each
    int defs = 0;               // open <defs> elements: what stands in them is not drawn
};

// The drawing library refused a shape: its text becomes ours.
bool drew(bool ok) {
    if (!ok) svg_set_error("%s", qv_vg_last_error());
    return ok;
}

bool add_point(reader& R, double x, double y) {
    if (R.pts.size() / 2 >= static_cast<size_t>(QV_VG_MAX_POINTS)) {
        svg_set_error("caminho com pontos demais (limite %d)", QV_VG_MAX_POINTS);
        return false;
    }
    R.pts.push_back(x);
    R.pts.push_back(y);
    return true;
}

bool line(reader& R, double x1, double y1, double x2, double y2, const rgb& c, double w) {
    return drew(qv_vg_line(R.d, f32(x1), f32(y1), f32(x2), f32(y2), c.r, c.g, c.b, 1, f32(w)));
}

bool polygon(reader& R, const rgb& c) {
    return drew(qv_vg_polygon(R.d, R.pts.data(), static_cast<int32_t>(R.pts.size() / 2), true, c.r,
                              c.g, c.b, 1));
}

// The svg element's size, read from the leading digits (saturating).
int32_t leading_integer(const element& e, const char* name) {
    std::string_view v;
    if (!attribute(e, name, v)) return 0;
    int64_t n = 0;
    for (size_t i = 0; i < v.size() && is_digit(v[i]); ++i)
        n = std::min<int64_t>(n * 10 + (v[i] - '0'), INT32_MAX);
    return static_cast<int32_t>(n);
}

bool draw_rect(reader& R, const element& e) {
    double x = number_attribute(e, "x", 0), y = number_attribute(e, "y", 0);
    double w = number_attribute(e, "width", 0), h = number_attribute(e, "height", 0);
    rgb c;
    if (paint_attribute(e, "fill", c) &&
        !drew(qv_vg_rect(R.d, f32(x), f32(y), f32(w), f32(h), c.r, c.g, c.b, 1)))
        return false;
    if (!paint_attribute(e, "stroke", c)) return true;
    double sw = number_attribute(e, "stroke-width", 1);
    return line(R, x, y, x + w, y, c, sw) && line(R, x + w, y, x + w, y + h, c, sw) &&
           line(R, x + w, y + h, x, y + h, c, sw) && line(R, x, y + h, x, y, c, sw);
}

bool draw_circle(reader& R, const element& e) {
    rgb c;
    if (!paint_attribute(e, "fill", c)) return true;
    return drew(qv_vg_circle(R.d, f32(number_attribute(e, "cx", 0)),
                             f32(number_attribute(e, "cy", 0)), f32(number_attribute(e, "r", 0)),
                             c.r, c.g, c.b, 1));
}

bool draw_ellipse(reader& R, const element& e) {
    rgb c;
    double cx = number_attribute(e, "cx", 0), cy = number_attribute(e, "cy", 0);
    double rx = number_attribute(e, "rx", 0), ry = number_attribute(e, "ry", 0);
    if (!paint_attribute(e, "fill", c) || !(rx > 0 && ry > 0)) return true;
    R.pts.clear();
    for (int k = 0; k < 40; ++k) {
        double t = k * 2 * M_PI / 40;
        add_point(R, cx + rx * std::cos(t), cy + ry * std::sin(t));
    }
    return polygon(R, c);
}

// Black unless a stroke attribute is given; a stroke that is no paint ("none") draws nothing.
bool draw_line(reader& R, const element& e) {
    rgb c;
    std::string_view v;
    if (attribute(e, "stroke", v) && !paint(v, c)) return true;
    return line(R, number_attribute(e, "x1", 0), number_attribute(e, "y1", 0),
                number_attribute(e, "x2", 0), number_attribute(e, "y2", 0), c,
                number_attribute(e, "stroke-width", 1));
}

bool draw_poly(reader& R, const element& e, bool closed) {
    std::string_view v;
    if (!attribute(e, "points", v)) return true;
    R.pts.clear();
    const char* p = v.data();
    const char* end = p + v.size();
    for (;;) {
        double xy[2];
        bool ok = true;
        for (double& n : xy) {
            while (p < end && (is_space(*p) || *p == ',')) ++p;
            if (p >= end || !(is_digit(*p) || *p == '+' || *p == '-' || *p == '.') ||
                !read_number(p, end, n)) {
                ok = false;
                break;
            }
        }
        if (!ok) break;
        if (!add_point(R, xy[0], xy[1])) return false;
    }
    rgb c;
    size_t n = R.pts.size() / 2;
    if (n > 2 && paint_attribute(e, "fill", c) && !polygon(R, c)) return false;
    if (n < 2 || !paint_attribute(e, "stroke", c)) return true;
    double sw = number_attribute(e, "stroke-width", 1);
    const std::vector<double>& pts = R.pts;
    for (size_t k = 0; k + 1 < n; ++k)
        if (!line(R, pts[2 * k], pts[2 * k + 1], pts[2 * k + 2], pts[2 * k + 3], c, sw))
            return false;
    // A polygon is closed by definition: its last side runs back to the first point. Two
    // points have no side left to close.
    if (closed && n > 2) return line(R, pts[2 * n - 2], pts[2 * n - 1], pts[0], pts[1], c, sw);
    return true;
}

// n numbers, each after any run of white space and commas.
bool path_numbers(const char*& p, const char* end, double* out, int n) {
    for (int i = 0; i < n; ++i) {
        while (p < end && (is_space(*p) || *p == ',')) ++p;
        if (!read_number(p, end, out[i])) return false;
    }
    return true;
}

// A stroked side of a path, kept until the path's fills are in so the outline lies on top
// of them. More sides than the drawing can hold commands for fail here, as they would there.
bool add_side(reader& R, double x1, double y1, double x2, double y2) {
    if (R.sides.size() / 4 >= QV_VG_MAX_COMMANDS / 5) {
        svg_set_error("desenho com comandos demais (limite %u)", QV_VG_MAX_COMMANDS);
        return false;
    }
    R.sides.insert(R.sides.end(), {x1, y1, x2, y2});
    return true;
}

bool stroke_sides(reader& R, const rgb& c, double w) {
    const std::vector<double>& s = R.sides;
    for (size_t k = 0; k + 3 < s.size(); k += 4)
        if (!line(R, s[k], s[k + 1], s[k + 2], s[k + 3], c, w)) return false;
    return true;
}

// Path data in one pass. Curves only shape the fill; straight sides are stroked one by one,
// over the fill, the closing side of each Z among them.
bool draw_path(reader& R, const element& e) {
    std::string_view d;
    if (!attribute(e, "d", d)) return true;
    rgb fc, sc;
    bool fill = paint_attribute(e, "fill", fc);
    bool stroke = paint_attribute(e, "stroke", sc);
    double sw = number_attribute(e, "stroke-width", 1);
    const char* p = d.data();
    const char* end = p + d.size();
    double cx = 0, cy = 0, sx = 0, sy = 0;
    char cmd = 0;
    bool moved = false;
    R.pts.clear();
    R.sides.clear();
    // After Z the current point is where the closed subpath began, and a line or curve that
    // follows starts a subpath there: its first side runs from that point and its fill holds
    // it. An M starts a subpath of its own instead, and before any M there is no subpath.
    auto go_on = [&] { return !moved || !R.pts.empty() || add_point(R, cx, cy); };
    auto line_to = [&](double x, double y) {
        if (!go_on()) return false;
        if (stroke && !R.pts.empty() && !add_side(R, R.pts[R.pts.size() - 2], R.pts.back(), x, y))
            return false;
        cx = x;
        cy = y;
        return add_point(R, x, y);
    };
    for (;;) {
        while (p < end && (is_space(*p) || *p == ',')) ++p;
        if (p >= end) break;
        if (is_alpha(*p))
            cmd = *p++;
        else if (!cmd || cmd == 'Z' || cmd == 'z')
            break;  // numbers after Z end the data
        bool rel = cmd >= 'a';
        double ox = rel ? cx : 0, oy = rel ? cy : 0;
        double v[6];
        bool ok = true, read = true;
        switch (cmd) {
        case 'M':
        case 'm':
            if (!(read = path_numbers(p, end, v, 2))) break;
            cx = ox + v[0];
            cy = oy + v[1];
            sx = cx;
            sy = cy;
            moved = true;
            ok = add_point(R, cx, cy);
            cmd = rel ? 'l' : 'L';
            break;
        case 'L':
        case 'l':
            if ((read = path_numbers(p, end, v, 2))) ok = line_to(ox + v[0], oy + v[1]);
            break;
        case 'H':
        case 'h':
            if ((read = path_numbers(p, end, v, 1))) ok = line_to(ox + v[0], cy);
            break;
        case 'V':
        case 'v':
            if ((read = path_numbers(p, end, v, 1))) ok = line_to(cx, oy + v[0]);
            break;
        case 'C':
        case 'c':
            if (!(read = path_numbers(p, end, v, 6))) break;
            ok = go_on();
            for (int k = 1; k <= 16 && ok; ++k) {
                double t = k / 16.0, u = 1 - t;
                double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, w = t * t * t;
                ok = add_point(R, a * cx + b * (ox + v[0]) + c * (ox + v[2]) + w * (ox + v[4]),
                               a * cy + b * (oy + v[1]) + c * (oy + v[3]) + w * (oy + v[5]));
            }
            cx = ox + v[4];
            cy = oy + v[5];
            break;
        case 'Q':
        case 'q':
            if (!(read = path_numbers(p, end, v, 4))) break;
            ok = go_on();
            for (int k = 1; k <= 12 && ok; ++k) {
                double t = k / 12.0, u = 1 - t;
                ok = add_point(R, u * u * cx + 2 * u * t * (ox + v[0]) + t * t * (ox + v[2]),
                               u * u * cy + 2 * u * t * (oy + v[1]) + t * t * (oy + v[3]));
            }
            cx = ox + v[2];
            cy = oy + v[3];
            break;
        case 'Z':
        case 'z':
            // The closing side runs from the current point back to where the subpath began.
            if (stroke && moved && !R.pts.empty() && (cx != sx || cy != sy))
                ok = add_side(R, cx, cy, sx, sy);
            if (ok && fill && moved && R.pts.size() / 2 > 2) ok = polygon(R, fc);
            R.pts.clear();
            cx = sx;
            cy = sy;
            break;
        default: read = false;  // arcs and the other commands end the path data
        }
        if (!ok) return false;
        if (!read) break;
    }
    if (fill && R.pts.size() / 2 > 2 && !polygon(R, fc)) return false;
    return stroke_sides(R, sc, sw);
}

// A decimal header number of a PPM (after white space and '#' comments), saturating.
bool ppm_number(const uint8_t*& p, const uint8_t* end, int64_t& out) {
    for (;;) {
        while (p < end && is_space(static_cast<char>(*p))) ++p;
        if (p < end && *p == '#') {
            while (p < end && *p != '\n') ++p;
            continue;
        }
        break;
    }
    if (p >= end || !is_digit(static_cast<char>(*p))) return false;
    out = 0;
    while (p < end && is_digit(static_cast<char>(*p)))
        out = std::min<int64_t>(out * 10 + (*p++ - '0'), INT32_MAX);
    return true;
}

// A P6 or P3 image from the bytes. Its size is checked against the image caps and against
// the bytes present (each sample needs at least one) before anything is allocated.
qv_image* decode_ppm(const uint8_t* data, size_t size) {
    if (size < 3 || data[0] != 'P' || (data[1] != '6' && data[1] != '3')) return nullptr;
    bool binary = data[1] == '6';
    const uint8_t* p = data + 2;
    const uint8_t* end = data + size;
    int64_t w, h, maxval;
    if (!ppm_number(p, end, w) || !ppm_number(p, end, h) || !ppm_number(p, end, maxval))
        return nullptr;
    if (w <= 0 || h <= 0 || !qv_image_size_ok(w, h, 3)) return nullptr;
    // Exactly one white-space byte ends a binary header: the next byte is a pixel's, even
    // when it is white space too. Text samples skip white space themselves.
    if (binary) {
        if (p >= end || !is_space(static_cast<char>(*p))) return nullptr;
        ++p;
    }
    int64_t samples = w * h * 3;
    if (samples > end - p) return nullptr;
    qv_image* img = qv_image_new(static_cast<int32_t>(w), static_cast<int32_t>(h), 3);
    if (!img) return nullptr;
    uint8_t* out = qv_image_data(img);
    for (int64_t i = 0; i < samples && p < end; ++i) {
        if (binary) {
            out[i] = *p++;
            continue;
        }
        while (p < end && is_space(static_cast<char>(*p))) ++p;
        int64_t v = 0;
        if (p >= end || !is_digit(static_cast<char>(*p))) break;
        while (p < end && is_digit(static_cast<char>(*p))) v = (v * 10 + (*p++ - '0')) & 0xffff;
        out[i] = static_cast<uint8_t>(v & 0xff);
    }
    return img;
}

void collect_image(reader& R, const element& e) {
    if (!R.images || R.images->size() >= k_max_images) return;
    std::string_view ref;
    if (!attribute(e, "href", ref) && !attribute(e, "xlink:href", ref)) return;
    size_t at = ref.find("base64,");
    if (at == std::string_view::npos) return;
    std::string text(ref.substr(at + 7));
    size_t n = 0;
    unsigned char* bytes = qv_base64_decode(text.c_str(), &n);
    if (!bytes) return;
    qv_image* img = decode_ppm(bytes, n);
    std::free(bytes);
    if (!img) return;
    R.images->push_back({number_attribute(e, "x", 0), number_attribute(e, "y", 0),
                         number_attribute(e, "width", qv_image_width(img)),
                         number_attribute(e, "height", qv_image_height(img)), img});
}

bool draw_element(reader& R, const element& e) {
    const char* p = e.begin + 1;
    const char* q = p;
    while (q < e.end && !is_space(*q) && *q != '/') ++q;
    std::string_view name(p, std::min<size_t>(static_cast<size_t>(q - p), 23));
    if (name == "defs") {
        if (e.end[-1] != '/') ++R.defs;
        return true;
    }
    if (R.defs > 0) return true;
    if (name == "svg") {
        R.width = leading_integer(e, "width");
        R.height = leading_integer(e, "height");
        return true;
    }
    if (name == "rect") return draw_rect(R, e);
    if (name == "circle") return draw_circle(R, e);
    if (name == "ellipse") return draw_ellipse(R, e);
    if (name == "line") return draw_line(R, e);
    if (name == "polyline" || name == "polygon") return draw_poly(R, e, name == "polygon");
    if (name == "path") return draw_path(R, e);
    if (name == "image") collect_image(R, e);
    return true;
}

void release_images(std::vector<svg_image>& images) {
    for (svg_image& i : images) qv_image_release(i.image);
    images.clear();
}

// Shared by the parse, load and render paths.
qv_vector_data* svg_parse_internal(const char* text, int32_t* width, int32_t* height,
                                   std::vector<svg_image>* images) {
    s_error[0] = '\0';
    if (width) *width = 0;
    if (height) *height = 0;
    reader R{qv_vg_new(), images};
    if (!R.d) {
        svg_set_error("sem memoria");
        return nullptr;
    }
    const char* p = text ? text : "";
    const char* end = p + std::strlen(p);
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
        if (end - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {  // a comment hides its elements
            const char* close = std::strstr(p + 4, "-->");
            if (!close) break;
            p = close + 3;
            continue;
        }
        if (p + 1 < end && (p[1] == '!' || p[1] == '/' || p[1] == '?')) {
            if (p[1] == '/' && R.defs > 0 && end - p >= 7 && std::memcmp(p + 2, "defs", 4) == 0 &&
                (p[6] == '>' || is_space(p[6])))
                --R.defs;
            ++p;
            continue;
        }
        const char* gt =
            static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
        if (!gt) break;
        if (!draw_element(R, {p, gt})) {
            qv_vector_data_release(R.d);
            if (images) release_images(*images);
            return nullptr;
        }
        p = gt + 1;
    }
    if (width) *width = R.width;
    if (height) *height = R.height;
    return R.d;
}

// Nearest-neighbour copy over the image, opaque source pixels only, clipped in double.
void draw_image(qv_image* dst, const svg_image& si, float scale) {
    double dw = std::trunc(si.width * scale), dh = std::trunc(si.height * scale);
    if (!(dw >= 1 && dh >= 1)) return;
    double ox = std::trunc(si.x * scale), oy = std::trunc(si.y * scale);
    int32_t W = qv_image_width(dst), H = qv_image_height(dst);
    double j0 = std::max(0.0, -ox), j1 = std::min(dw, W - ox);
    double i0 = std::max(0.0, -oy), i1 = std::min(dh, H - oy);
    if (!(j0 < j1 && i0 < i1)) return;
    int32_t sw = qv_image_width(si.image), sh = qv_image_height(si.image);
    const uint8_t* src = qv_image_data_const(si.image);
    uint8_t* out = qv_image_data(dst);
    for (double i = i0; i < i1; ++i) {
        int64_t sy = std::min<int64_t>(static_cast<int64_t>(i * sh / dh), sh - 1);
        for (double j = j0; j < j1; ++j) {
            int64_t sx = std::min<int64_t>(static_cast<int64_t>(j * sw / dw), sw - 1);
            const uint8_t* s = src + (sy * sw + sx) * 3;
            uint8_t* d =
                out + (static_cast<int64_t>(oy + i) * W + static_cast<int64_t>(ox + j)) * 4;
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
    }
}

}  // namespace

void svg_set_error(const char* format, ...) {
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    quovix::util::utf8_copy(s_error, sizeof s_error, text);
}

QV_EXTERN_C QV_EXPORT const char* qv_svg_last_error(void) { return s_error; }

QV_EXTERN_C QV_EXPORT qv_vector_data* qv_svg_parse(const char* text, int32_t* width,
                                                   int32_t* height) {
    return svg_parse_internal(text, width, height, nullptr);
}

QV_EXTERN_C QV_EXPORT qv_image* qv_svg_render(const char* text, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        svg_set_error("tamanho invalido (%dx%d)", width, height);
        return nullptr;
    }
    std::vector<svg_image> images;
    int32_t w = 0, h = 0;
    qv_vector_data* d = svg_parse_internal(text, &w, &h, &images);
    if (!d) return nullptr;
    float scale = 1;
    if (w >= 1 && h >= 1)
        scale = std::min(static_cast<float>(width) / w, static_cast<float>(height) / h);
    qv_image* img = qv_vg_render(d, width, height, scale);
    if (!img) svg_set_error("%s", qv_vg_last_error());
    for (const svg_image& si : images)
        if (img) draw_image(img, si, scale);
    release_images(images);
    qv_vector_data_release(d);
    return img;
}
