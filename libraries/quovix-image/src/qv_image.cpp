// quovix-image: format-independent work on host images: create, measure, read and write
// pixels, fill, copy, crop, scale, load and save through the host's format registry, JSON
// pixel lists, grey and text art. Most failures leave the output as it was, without error.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_imglib.h"
#include "quovix.h"
#include "quovix/util/image_input.h"

namespace qu = quovix::util;

namespace {

// The most pixels a list may describe: FromList and ToList share it, so every list one
// makes the other can take.
constexpr int64_t k_list_max_pixels = 16777216;
// A pixel's entry in a list (its array, item table and four numbers, with the allocator's
// share) takes about this much: the largest lists run to gigabytes.
constexpr int64_t k_list_bytes_per_pixel = 448;

// Memory the process can still take: the machine's available memory, and what is left
// below the address-space limit when one is set. -1 when neither can be read.
int64_t memory_room() {
    int64_t room = -1;
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        long long kb;
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
                room = static_cast<int64_t>(kb) * 1024;
                break;
            }
        }
        std::fclose(f);
    }
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        long long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        int64_t used = static_cast<int64_t>(pages) * sysconf(_SC_PAGESIZE);
        int64_t cap = limit.rlim_cur > static_cast<rlim_t>(INT64_MAX)
                          ? INT64_MAX
                          : static_cast<int64_t>(limit.rlim_cur);
        int64_t left = cap > used ? cap - used : 0;
        if (room < 0 || left < room) room = left;
    }
    return room;
}

using qu::colour_input;
using qu::image_input;
using qu::output_image;
using qu::point_input;

qv_json_node* number_list(const uint8_t* values, int n) {
    qv_json_node* list = qv_json_array();
    for (int k = 0; list && k < n; ++k) {
        qv_json_node* v = qv_json_number(values[k]);
        bool ok = qv_json_array_push(list, v);
        qv_json_release(v);
        if (!ok) {
            qv_json_release(list);
            return nullptr;
        }
    }
    return list;
}

// ------------------------------------------------------------------ blocks

void eval_new(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    double w = qu::side_at_least_one(qv_block_input_number(b, rt, 0, 0));
    double h = qu::side_at_least_one(qv_block_input_number(b, rt, 1, 0));
    uint8_t c[3];
    colour_input(b, rt, 2, c);
    // compared as doubles first: no side past the cap is ever converted to an integer
    if (w > QV_IMAGE_MAX_SIDE || h > QV_IMAGE_MAX_SIDE ||
        !qv_image_size_ok(static_cast<int64_t>(w), static_cast<int64_t>(h), 4)) {
        quovix_set_error(rt, "imagem grande demais (%.0f x %.0f)", w, h);
        return;
    }
    qv_image* img = qv_image_new(static_cast<int32_t>(w), static_cast<int32_t>(h), 4);
    if (!img) {
        quovix_set_error(rt, "sem memoria");
        return;
    }
    output_image(b, qv_imglib_fill(img, c[0], c[1], c[2], 255));
}

// The size of the image at input 0, read as every image library reads it.
void eval_width(qv_block* b, qv_rt* rt) { qu::eval_image_width(b, rt); }
void eval_height(qv_block* b, qv_rt* rt) { qu::eval_image_height(b, rt); }

void eval_get_pixel(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    uint8_t rgba[4] = {0, 0, 0, 0};
    int32_t x, y;
    if (point_input(b, rt, 1, &x, &y))
        qv_image_get_pixel(image_input(b, rt, 0), x, y, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
    qv_json_node* list = number_list(rgba, 4);
    if (!list) return;
    qv_block_set_output(b, 0, qv_value_json(list));
    qv_json_release(list);
}

void eval_set_pixel(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_image* img = image_input(b, rt, 0);
    int32_t x, y;
    uint8_t c[3];
    colour_input(b, rt, 3, c);
    if (img && point_input(b, rt, 1, &x, &y)) qv_image_set_pixel(img, x, y, c[0], c[1], c[2], 255);
}

void eval_fill(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    uint8_t c[3];
    colour_input(b, rt, 1, c);
    qv_imglib_fill(image_input(b, rt, 0), c[0], c[1], c[2], 255);
}

void eval_clone(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_image* img = qv_image_clone(image_input(b, rt, 0));
    if (img) output_image(b, img);
}

void eval_crop(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    int32_t x, y, w, h;
    qv_image* img = image_input(b, rt, 0);
    if (!point_input(b, rt, 1, &x, &y) || !point_input(b, rt, 3, &w, &h)) return;
    qv_image* out = qv_imglib_crop(img, x, y, w, h);
    if (out) output_image(b, out);
}

void eval_scale(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    int32_t w, h;
    qv_image* img = image_input(b, rt, 0);
    if (!point_input(b, rt, 1, &w, &h)) return;
    qv_image* out = qv_imglib_scale(img, w, h, true);
    if (out) output_image(b, out);
}

// The image is also kept in the host's store under the file's name, for the stage and
// the blocks that find images by name.
void eval_load(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* path = qv_block_input_text(b, rt, 0);
    char buffer[1100];
    const char* resolved = qu::resolve_path(path, buffer, sizeof buffer);
    if (!resolved) {
        quovix_set_error(rt, "caminho longo demais: '%s'", path);
        return;
    }
    // The file is tried here first: the format's loader keeps its reason to itself, and a
    // folder, a FIFO or a file that does not open is no question of format.
    const char* why = nullptr;
    if (!qu::check_regular(resolved, &why)) {
        quovix_set_error(rt, "nao abriu '%s': %s", resolved, why);
        return;
    }
    qv_image* img = qv_image_load(resolved);
    if (!img) {
        // The file opens: the format is in doubt only when no loaded library reads it.
        quovix_set_error(
            rt, "nao carregou '%s' (%s)", resolved,
            qv_image_can_load(resolved) ? "arquivo invalido para o formato" : "formato?");
        return;
    }
    const char* slash = std::strrchr(resolved, '/');
    qv_image_store_put(slash ? slash + 1 : resolved, img);
    output_image(b, img);
}

// Resolved here, as Image.Load does, whatever the saver of the format does with it.
void eval_save(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const qv_image* img = image_input(b, rt, 0);
    const char* path = qv_block_input_text(b, rt, 1);
    char buffer[1100];
    const char* resolved = nullptr;
    if (!img) {
        quovix_set_error(rt, "nao gravou '%s' (a entrada nao e uma imagem)", path);
    } else if (!qv_image_can_save(path)) {
        quovix_set_error(rt, "nao gravou '%s' (formato?)", path);
    } else if (!(resolved = qu::resolve_block_path(rt, path, buffer, sizeof buffer))) {
        return;
    } else {
        errno = 0;
        if (!qv_image_save(img, resolved))
            quovix_set_error(rt, "nao gravou '%s' (%s)", path,
                             errno ? std::strerror(errno) : "o formato recusou a imagem");
    }
}

void eval_to_list(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const qv_image* img = image_input(b, rt, 0);
    int32_t w = qv_image_width(img), h = qv_image_height(img);
    const int64_t count = static_cast<int64_t>(w) * h;
    if (count > k_list_max_pixels) {
        quovix_set_error(rt, "imagem grande demais para virar lista");
        return;
    }
    // Checked before the first entry: the system would rather end the process than refuse
    // one allocation of a list this size. Small lists (the usual ones, often in a loop)
    // skip reading the system's figures.
    const int64_t bytes = count * k_list_bytes_per_pixel;
    const int64_t room = bytes > (int64_t(64) << 20) ? memory_room() : -1;
    if (room >= 0 && bytes > room) {
        quovix_set_error(rt, "sem memoria");
        return;
    }
    qv_json_node* list = qv_json_array();
    bool ok = list != nullptr;
    for (int32_t y = 0; ok && y < h; ++y) {
        for (int32_t x = 0; ok && x < w; ++x) {
            uint8_t rgba[4];
            qv_image_get_pixel(img, x, y, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
            qv_json_node* px = number_list(rgba, 4);
            ok = px && qv_json_array_push(list, px);
            qv_json_release(px);
        }
    }
    if (!ok) {
        qv_json_release(list);
        quovix_set_error(rt, "sem memoria");
        return;
    }
    qv_block_set_output(b, 0, qv_value_json(list));
    qv_json_release(list);
}

// A number, or a text read with strtod; clamped and rounded as a colour input.
uint8_t component(const qv_json_node* v) {
    if (qv_json_kind(v) == QV_JSON_STRING)
        return qu::colour_byte(std::strtod(qv_json_as_string(v), nullptr));
    return qu::colour_byte(qv_json_as_number(v, 0));
}

void eval_from_list(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    // truncated; a width too large to convert stays too large, and the size check refuses it
    double wd = qv_block_input_number(b, rt, 0, 0);
    int64_t width = !(wd >= 1)  ? 0
                    : wd < 1e15 ? static_cast<int64_t>(wd)
                                : int64_t{1000000000000000};
    qv_value in = qv_block_get_input(b, rt, 1);
    qv_json_node* list = nullptr;
    if (in.kind == QV_JSON) {
        list = qv_value_as_json(in);
        qv_json_retain(list);
    } else if (in.kind == QV_TEXT) {
        list = qv_json_parse(in.payload.s ? in.payload.s : "", nullptr, 0);
    }
    uint32_t n = qv_json_array_length(list);
    if (qv_json_kind(list) != QV_JSON_ARRAY || width <= 0 || n == 0) {
        qv_json_release(list);
        quovix_set_error(rt, "precisa de largura > 0 e de uma lista de pixels");
        return;
    }
    int64_t height = (n + width - 1) / width;
    if (width * height > k_list_max_pixels || !qv_image_size_ok(width, height, 4)) {
        qv_json_release(list);
        quovix_set_error(rt, "imagem grande demais (%lld x %lld)", static_cast<long long>(width),
                         static_cast<long long>(height));
        return;
    }
    qv_image* img = qv_image_new(static_cast<int32_t>(width), static_cast<int32_t>(height), 4);
    if (!img) {
        qv_json_release(list);
        quovix_set_error(rt, "sem memoria");
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        qv_json_node* e = qv_json_array_get(list, i);
        uint8_t c[4] = {0, 0, 0, 255};
        if (qv_json_kind(e) == QV_JSON_ARRAY) {
            uint32_t m = qv_json_array_length(e);
            for (uint32_t k = 0; k < 4 && k < m; ++k) {
                qv_json_node* v = qv_json_array_get(e, k);
                c[k] = component(v);
                qv_json_release(v);
            }
        } else {
            c[0] = c[1] = c[2] = component(e);
        }
        qv_json_release(e);
        qv_image_set_pixel(img, static_cast<int32_t>(i % width), static_cast<int32_t>(i / width),
                           c[0], c[1], c[2], c[3]);
    }
    qv_json_release(list);
    output_image(b, img);
}

void eval_gray(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_image* img = qv_image_clone(image_input(b, rt, 0));
    if (!img) return;
    int32_t w = qv_image_width(img), h = qv_image_height(img);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t r, g, bl, a;
            qv_image_get_pixel(img, x, y, &r, &g, &bl, &a);
            uint8_t v = qu::colour_byte(0.299 * r + 0.587 * g + 0.114 * bl);
            qv_image_set_pixel(img, x, y, v, v, v, a);
        }
    }
    output_image(b, img);
}

// Text art: one character per cell of the ramp, darkest last; cells are twice as tall as
// wide, as text characters are.
void eval_to_text(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    static const char k_ramp[] = " .:-=+*#%@";
    const qv_image* img = image_input(b, rt, 0);
    int32_t w = qv_image_width(img), h = qv_image_height(img);
    if (w <= 0 || h <= 0) {
        qv_block_set_output(b, 0, qv_value_text(""));
        return;
    }
    double cd = qv_block_input_number(b, rt, 1, 0);
    int32_t cols = cd >= 1 && cd <= w ? static_cast<int32_t>(cd) : w;
    if (cols > 400) cols = 400;
    double cw = static_cast<double>(w) / cols, chh = 2 * cw;
    int64_t rows = static_cast<int64_t>(std::ceil(h / chh));
    if (rows < 1) rows = 1;
    size_t size = static_cast<size_t>(rows) * (static_cast<size_t>(cols) + 1) + 1;
    char* text = static_cast<char*>(std::malloc(size));
    if (!text) return;
    size_t len = 0;
    for (int64_t r = 1; r <= rows; ++r) {
        int32_t y0 = static_cast<int32_t>((r - 1) * chh), y1 = static_cast<int32_t>(r * chh);
        if (y1 <= y0) y1 = y0 + 1;
        if (y1 > h) y1 = h;
        size_t line = len;
        for (int32_t c = 1; c <= cols; ++c) {
            int32_t x0 = static_cast<int32_t>((c - 1) * cw), x1 = static_cast<int32_t>(c * cw);
            if (x1 <= x0) x1 = x0 + 1;
            if (x1 > w) x1 = w;
            double sum = 0;
            int64_t count = 0;
            for (int32_t y = y0; y < y1; ++y) {
                for (int32_t x = x0; x < x1; ++x) {
                    uint8_t pr, pg, pb, pa;
                    if (!qv_image_get_pixel(img, x, y, &pr, &pg, &pb, &pa)) continue;
                    double luma = 0.299 * pr + 0.587 * pg + 0.114 * pb;
                    double d = luma > 255 ? 0 : luma < 0 ? 255 : std::round(255 - luma);
                    sum += 255 - pa / 255.0 * d;
                    ++count;
                }
            }
            char ch = ' ';
            if (count > 0) {
                int k = static_cast<int>((255 - sum / count) / 256 * 10);
                ch = k_ramp[k < 0 ? 0 : k > 9 ? 9 : k];
            }
            text[len++] = ch;
        }
        while (len > line && text[len - 1] == ' ') --len;
        text[len++] = '\n';
    }
    text[len] = '\0';
    qv_block_set_output(b, 0, qv_value_text(text));
    std::free(text);
}

const qv_port_desc s_new_in[] = {
    {"largura", QV_REAL}, {"altura", QV_REAL}, {"r", QV_REAL}, {"g", QV_REAL}, {"b", QV_REAL}};
const qv_port_desc s_image[] = {{"imagem", QV_IMAGE}};
const qv_port_desc s_n[] = {{"n", QV_INTEGER}};
const qv_port_desc s_get_in[] = {{"imagem", QV_IMAGE}, {"x", QV_INTEGER}, {"y", QV_INTEGER}};
const qv_port_desc s_colour[] = {{"cor", QV_JSON}};
const qv_port_desc s_set_in[] = {{"imagem", QV_IMAGE}, {"x", QV_INTEGER}, {"y", QV_INTEGER},
                                 {"r", QV_REAL},       {"g", QV_REAL},    {"b", QV_REAL}};
const qv_port_desc s_fill_in[] = {
    {"imagem", QV_IMAGE}, {"r", QV_REAL}, {"g", QV_REAL}, {"b", QV_REAL}};
const qv_port_desc s_crop_in[] = {{"imagem", QV_IMAGE},
                                  {"x", QV_INTEGER},
                                  {"y", QV_INTEGER},
                                  {"largura", QV_INTEGER},
                                  {"altura", QV_INTEGER}};
const qv_port_desc s_scale_in[] = {
    {"imagem", QV_IMAGE}, {"largura", QV_INTEGER}, {"altura", QV_INTEGER}};
const qv_port_desc s_path[] = {{"caminho", QV_TEXT}};
const qv_port_desc s_image_path[] = {{"imagem", QV_IMAGE}, {"caminho", QV_TEXT}};
const qv_port_desc s_pixels[] = {{"pixels", QV_JSON}};
const qv_port_desc s_from_in[] = {{"largura", QV_INTEGER}, {"pixels", QV_JSON}};
const qv_port_desc s_text_in[] = {{"imagem", QV_IMAGE}, {"colunas", QV_INTEGER}};
const qv_port_desc s_text[] = {{"texto", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Image.New", s_new_in, s_image, eval_new, "Nova imagem RGBA preenchida com uma cor"),
    QV_BLOCK("Image.Width", s_image, s_n, eval_width, "Largura da imagem"),
    QV_BLOCK("Image.Height", s_image, s_n, eval_height, "Altura da imagem"),
    QV_BLOCK("Image.GetPixel", s_get_in, s_colour, eval_get_pixel, "Cor [r, g, b, a] de um pixel"),
    QV_BLOCK("Image.SetPixel", s_set_in, nullptr, eval_set_pixel, "Muda a cor de um pixel"),
    QV_BLOCK("Image.Fill", s_fill_in, nullptr, eval_fill, "Preenche a imagem com uma cor"),
    QV_BLOCK("Image.Clone", s_image, s_image, eval_clone, "Copia da imagem"),
    QV_BLOCK("Image.Crop", s_crop_in, s_image, eval_crop, "Recorta um retangulo da imagem"),
    QV_BLOCK("Image.Scale", s_scale_in, s_image, eval_scale, "Redimensiona (bilinear)"),
    QV_BLOCK("Image.Load", s_path, s_image, eval_load, "Carrega uma imagem pelo formato do nome"),
    QV_BLOCK("Image.Save", s_image_path, nullptr, eval_save, "Grava a imagem pelo formato do nome"),
    QV_BLOCK("Image.ToList", s_image, s_pixels, eval_to_list, "Lista de pixels [r, g, b, a]"),
    QV_BLOCK("Image.FromList", s_from_in, s_image, eval_from_list, "Imagem a partir de uma lista"),
    QV_BLOCK("Image.Gray", s_image, s_image, eval_gray, "Imagem em tons de cinza"),
    QV_BLOCK("Image.ToText", s_text_in, s_text, eval_to_text, "Desenho da imagem em caracteres"),
};

const qv_category s_category = {"Imagem", QV_RGB(63, 81, 181), QV_RGB(40, 53, 147)};

bool imglib_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_image.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc _qv_lib_desc_imglib = {"quovix-image", "1.0.0", imglib_init, nullptr};

// One axis of bilinear scaling: the two clamped source indices and the weight of the second.
struct tap {
    int32_t i0, i1;
    double f;
};

void taps(tap* out, int32_t n, int32_t src) {
    for (int32_t i = 0; i < n; ++i) {
        double s = (i + 0.5) * src / n - 0.5;
        double lo = std::floor(s);
        int64_t i0 = static_cast<int64_t>(lo), i1 = i0 + 1;
        out[i].f = s - lo;
        out[i].i0 = static_cast<int32_t>(i0 < 0 ? 0 : i0 > src - 1 ? src - 1 : i0);
        out[i].i1 = static_cast<int32_t>(i1 < 0 ? 0 : i1 > src - 1 ? src - 1 : i1);
    }
}

}  // namespace

// ------------------------------------------------------------------ exported

QV_EXTERN_C qv_image* qv_imglib_fill(qv_image* image, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (!image) return nullptr;
    int32_t w = qv_image_width(image), h = qv_image_height(image), ch = qv_image_channels(image);
    // the pixel as qv_image_set_pixel would store it, copied everywhere
    qv_image* one = qv_image_new(1, 1, ch);
    if (!one) return image;
    qv_image_set_pixel(one, 0, 0, r, g, b, a);
    uint8_t px[4];
    std::memcpy(px, qv_image_data(one), static_cast<size_t>(ch));
    qv_image_release(one);
    uint8_t* p = qv_image_data(image);
    for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(h); i < n; ++i, p += ch)
        std::memcpy(p, px, static_cast<size_t>(ch));
    return image;
}

QV_EXTERN_C qv_image* qv_imglib_crop(const qv_image* image, int32_t x, int32_t y, int32_t w,
                                     int32_t h) {
    if (!image || w <= 0 || h <= 0) return nullptr;
    int32_t sw = qv_image_width(image), sh = qv_image_height(image), ch = qv_image_channels(image);
    qv_image* out = qv_image_new(w, h, ch);
    if (!out) return nullptr;
    // the columns of the source that fall inside, in 64 bits so x + w cannot overflow
    int64_t i0 = x < 0 ? -static_cast<int64_t>(x) : 0;
    int64_t i1 = static_cast<int64_t>(sw) - x < w ? static_cast<int64_t>(sw) - x : w;
    for (int64_t j = 0; j < h && i1 > i0; ++j) {
        int64_t sy = y + j;
        if (sy < 0 || sy >= sh) continue;
        const uint8_t* src = qv_image_data_const(image) + (sy * sw + x + i0) * ch;
        uint8_t* dst = qv_image_data(out) + (j * w + i0) * ch;
        std::memcpy(dst, src, static_cast<size_t>((i1 - i0) * ch));
    }
    return out;
}

QV_EXTERN_C qv_image* qv_imglib_scale(const qv_image* image, int32_t w, int32_t h, bool bilinear) {
    if (!image || w <= 0 || h <= 0) return nullptr;
    int32_t sw = qv_image_width(image), sh = qv_image_height(image), ch = qv_image_channels(image);
    if (sw <= 0 || sh <= 0) return nullptr;
    qv_image* out = qv_image_new(w, h, ch);
    if (!out) return nullptr;
    const uint8_t* src = qv_image_data_const(image);
    uint8_t* dst = qv_image_data(out);
    if (!bilinear) {
        for (int64_t j = 0; j < h; ++j) {
            const uint8_t* row = src + j * sh / h * sw * ch;
            for (int64_t i = 0; i < w; ++i, dst += ch) std::memcpy(dst, row + i * sw / w * ch, ch);
        }
        return out;
    }
    tap* xs = static_cast<tap*>(std::malloc(sizeof(tap) * (static_cast<size_t>(w) + h)));
    if (!xs) {
        qv_image_release(out);
        return nullptr;
    }
    tap* ys = xs + w;
    taps(xs, w, sw);
    taps(ys, h, sh);
    // Every channel is interpolated alone: the grey of a grey image and the alpha of an
    // opaque one come out as set_pixel would store them from the four components.
    for (int32_t j = 0; j < h; ++j) {
        double fy = ys[j].f;
        const uint8_t* r0 = src + static_cast<size_t>(ys[j].i0) * sw * ch;
        const uint8_t* r1 = src + static_cast<size_t>(ys[j].i1) * sw * ch;
        for (int32_t i = 0; i < w; ++i, dst += ch) {
            const tap& t = xs[i];
            double w00 = (1 - t.f) * (1 - fy), w10 = t.f * (1 - fy);
            double w01 = (1 - t.f) * fy, w11 = t.f * fy;
            double sum = w00 + w10 + w01 + w11;
            const uint8_t *p00 = r0 + t.i0 * ch, *p10 = r0 + t.i1 * ch;
            const uint8_t *p01 = r1 + t.i0 * ch, *p11 = r1 + t.i1 * ch;
            for (int32_t k = 0; k < ch; ++k) {
                double v = (p00[k] * w00 + p10[k] * w10 + p01[k] * w01 + p11[k] * w11) / sum;
                // truncated, after a margin far below one level for the rounding of the
                // weights, so that equal neighbours give back their own value
                dst[k] = static_cast<uint8_t>(v + 1e-9);
            }
        }
    }
    std::free(xs);
    return out;
}

QV_LIBRARY_EXPORTS(qv_imglib_get_library, _qv_lib_desc_imglib)
