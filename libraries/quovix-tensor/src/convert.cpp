// Conversions between block values and tensors: numbers, texts such as "1, 2; 3, 4",
// nested JSON lists and images become tensors; tensors become nested lists and images;
// shape arguments such as "2,3" become lengths.
#include "tensor_internal.h"
#include "quovix/util/text.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qvt {

namespace {

using quovix::util::is_c_space;

// Numbers are read the same whatever locale the process runs in.
double c_strtod(const char* text, char** end) {
    // Created once, on the first call, and kept for the life of the process. Under a locale with a
    // decimal comma, plain strtod would stop at the point in "1.5"; it remains only as the
    // fallback if newlocale fails.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return c_locale ? strtod_l(text, end, c_locale) : std::strtod(text, end);
}

// Reads numbers row by row into one growing buffer, then shapes them. A semicolon ends a row and
// makes the result two-dimensional: "1, 2; 3, 4" gives 2 by 2 and "1, 2;" gives 1 by 2. Without
// one the result has a single axis, of length 0 for an empty text.
qv_tensor* from_matrix_text(const char* text) {
    size_t cap = 64, n = 0;
    auto* values = static_cast<float*>(mem_alloc(cap * sizeof(float)));
    if (!values) {
        qt_set_error("sem memória");
        return nullptr;
    }
    // cur counts the numbers in the current row, prev is the length of the row before or -1 if
    // there is none, and last is the length of the latest finished row.
    int64_t cur = 0, prev = -1, rows = 0, last = 0;
    bool has_semicolon = false;
    const char* p = text;
    for (;;) {
        char ch = *p;
        // Line breaks separate numbers like spaces (they never end a row), and white space
        // after the last number is harmless: "1 2 3\n" is three numbers.
        if (is_c_space(ch) || ch == ',') {
            ++p;
            continue;
        }
        if (ch == ';' || ch == '\0') {
            if (ch == ';') has_semicolon = true;
            // A semicolon at the very end adds no empty row, so "1;2;" has two rows. An empty row
            // in the middle does count, with length 0, so "1;;2" is refused as uneven.
            if (cur > 0 || ch == ';') {
                if (prev >= 0 && prev != cur) {
                    mem_free(values);
                    qt_set_error("as linhas da matriz têm tamanhos diferentes (%d e %d)",
                                 static_cast<int>(prev), static_cast<int>(cur));
                    return nullptr;
                }
                ++rows;
                last = cur;
                if (ch == ';') {
                    prev = cur;
                    cur = 0;
                }
            }
            if (ch == '\0') break;
            ++p;
            continue;
        }
        char* end;
        double x = c_strtod(p, &end);
        // strtod consumed nothing, so this is not a number. In "1 abc" the 1 is stored first and
        // the error comes at the a.
        if (end == p) {
            mem_free(values);
            qt_set_error("'%s' não é um número nem uma lista de números", text);
            return nullptr;
        }
        if (n == cap) {
            // Growth stops once the capacity has passed the largest tensor allowed, which also
            // bounds the size computed for the next doubling.
            auto* grown = cap > QV_TENSOR_MAX_NUMEL
                              ? nullptr
                              : static_cast<float*>(mem_realloc(values, cap * 2 * sizeof(float)));
            if (!grown) {
                // The old block is still ours when growing fails.
                mem_free(values);
                qt_set_error("sem memória");
                return nullptr;
            }
            values = grown;
            cap *= 2;
        }
        values[n++] = static_cast<float>(x);
        ++cur;
        p = end;
    }
    qv_tensor* t;
    if (has_semicolon) {
        // Checked before the narrowing casts, which would otherwise give a wrong shape.
        if (rows > INT32_MAX || last > INT32_MAX) {
            mem_free(values);
            qt_set_error("tensor grande demais (%zu elementos)", n);
            return nullptr;
        }
        int32_t shape[2] = {static_cast<int32_t>(rows), static_cast<int32_t>(last)};
        t = qt_alloc(2, shape);
    } else {
        if (n > INT32_MAX) {
            mem_free(values);
            qt_set_error("tensor grande demais (%zu elementos)", n);
            return nullptr;
        }
        auto len = static_cast<int32_t>(n);
        t = qt_alloc(1, &len);
    }
    // In the two-dimensional case n equals rows times last, because uneven rows were refused
    // above.
    if (t) std::memcpy(t->data, values, n * sizeof(float));
    mem_free(values);
    return t;
}

qv_tensor* from_text(const char* text) {
    if (!text) text = "";
    while (is_c_space(*text)) ++text;
    // Tried from the strictest form to the loosest: a JSON list, a single number, then rows of
    // numbers. A broken list such as "[1, 2" falls through to from_matrix_text, whose error quotes
    // the text.
    if (*text == '[') {
        if (qv_json_node* node = qv_json_parse(text, nullptr, 0)) {
            qv_tensor* t = from_json(node);
            qv_json_release(node);
            return t;
        }
    }
    double x;
    if (qv_text_to_number(text, &x)) return qt_scalar(static_cast<float>(x));
    return from_matrix_text(text);
}

// A string leaf counts as the number it starts with, and as 0 if it starts with none; other kinds
// fall back to 0 when they have no number.
float json_leaf(const qv_json_node* node) {
    if (node && node->kind == QV_JSON_STRING)
        return static_cast<float>(c_strtod(node->u.string.text, nullptr));
    return static_cast<float>(qv_json_as_number(node, 0));
}

// Walks the list depth first, with pos shared by all levels, so leaves land in storage order. The
// shape came from the first element of each level, so every sublist is compared with it here: [[1,
// 2], [3]] has shape 2 by 2 and fails at the second sublist.
bool fill_json(const qv_json_node* array, const qv_tensor* t, int32_t level, uint64_t* pos) {
    int32_t next = level + 1;
    bool inner = next < t->ndim && next < QV_TENSOR_MAX_DIMS;
    for (uint32_t i = 0; i < array->u.array.length; ++i) {
        const qv_json_node* e = array->u.array.items[i];
        if (inner) {
            if (!e || e->kind != QV_JSON_ARRAY ||
                e->u.array.length != static_cast<uint32_t>(t->shape[next]))
                return false;
            if (!fill_json(e, t, next, pos)) return false;
        } else {
            t->data[(*pos)++] = json_leaf(e);
        }
    }
    return true;
}

qv_tensor* from_image(const qv_image* img) {
    if (!img) {
        qt_set_error("esperava um tensor e veio imagem");
        return nullptr;
    }
    // Pixels are interleaved in the image but stored plane by plane in the tensor: all reds, then
    // all greens, then all blues.
    int32_t shape[3] = {3, img->height, img->width};
    qv_tensor* t = qt_alloc(3, shape);
    if (!t) return nullptr;
    uint64_t plane = static_cast<uint64_t>(img->width) * static_cast<uint64_t>(img->height);
    int32_t ch = img->channels;
    for (uint64_t p = 0; p < plane; ++p) {
        const uint8_t* px = img->data + p * static_cast<uint64_t>(ch);
        for (int c = 0; c < 3; ++c) {
            // A one-channel image repeats its value in the three planes, and a fourth channel is
            // not read. Bytes are scaled to 0 to 1, so 255 becomes 1.0.
            uint8_t v = ch == 1 ? px[0] : px[c];
            t->data[static_cast<uint64_t>(c) * plane + p] = static_cast<float>(v) / 255.0f;
        }
    }
    return t;
}

// Returns null so that callers can pass the refusal straight on.
qv_tensor* refuse(uint32_t kind, qv_payload payload) {
    qv_value v = {kind, payload};
    qt_set_error("esperava um tensor e veio %s", qv_value_type_name(v));
    return nullptr;
}

// Builds the nested lists in the order fill_json reads them, with pos again shared by all levels.
qv_json_node* list_level(const qv_tensor* t, int32_t level, uint64_t* pos) {
    qv_json_node* array = qv_json_array();
    if (!array) return nullptr;
    for (int32_t i = 0; i < t->shape[level]; ++i) {
        qv_json_node* item = level + 1 < t->ndim
                                 ? list_level(t, level + 1, pos)
                                 : qv_json_number(static_cast<double>(t->data[(*pos)++]));
        bool pushed = item && qv_json_array_push(array, item);
        // The array holds its own reference after a push, so ours is dropped whether the push
        // worked or not. On failure, releasing the array discards the part built so far.
        qv_json_release(item);
        if (!pushed) {
            qv_json_release(array);
            return nullptr;
        }
    }
    return array;
}

uint8_t to_byte(float v, float lo, float s) {
    float x = (v - lo) * s;
    if (x < 0.0f) return 0;
    if (x > 255.0f) return 255;
    // Not-a-number fails both comparisons above and must be caught before the conversion to int,
    // which would be undefined. Adding 0.5 rounds to nearest: 127.5 becomes 128, and 255 stays
    // 255.
    if (!(x == x)) return 0;  // not a number
    return static_cast<uint8_t>(static_cast<int>(x + 0.5f));
}

}  // namespace

qv_tensor* from_json(const qv_json_node* node) {
    if (!node || node->kind != QV_JSON_ARRAY) return qt_scalar(json_leaf(node));
    int32_t shape[QV_TENSOR_MAX_DIMS];
    uint32_t ndim = 0;
    const qv_json_node* level = node;
    // Takes the shape from the first element at each level: [[1, 2, 3], [4, 5, 6]] gives 2, then
    // 3. An empty list ends the descent, so [] has shape 0 and [[], []] has shape 2 by 0.
    for (;;) {
        if (ndim == QV_TENSOR_MAX_DIMS) {
            qt_set_error("lista com níveis demais para um tensor");
            return nullptr;
        }
        if (level->u.array.length > INT32_MAX) {
            qt_set_error("tensor grande demais (%zu elementos)",
                         static_cast<size_t>(level->u.array.length));
            return nullptr;
        }
        shape[ndim++] = static_cast<int32_t>(level->u.array.length);
        if (level->u.array.length == 0) break;
        const qv_json_node* first = level->u.array.items[0];
        if (!first || first->kind != QV_JSON_ARRAY) break;
        level = first;
    }
    qv_tensor* t = qt_alloc(ndim, shape);
    if (!t) return nullptr;
    uint64_t pos = 0;
    if (!fill_json(node, t, 0, &pos)) {
        qt_release(t);
        qt_set_error("a lista não é retangular (sublistas de tamanhos diferentes)");
        return nullptr;
    }
    return t;
}

qv_tensor* qt_from_value(uint32_t kind, qv_payload payload) {
    switch (kind) {
    // A float holds whole numbers exactly only up to 2^24, so 16777217 becomes 16777216.
    case QV_INTEGER: return qt_scalar(static_cast<float>(payload.i));
    case QV_REAL: return qt_scalar(static_cast<float>(payload.r));
    case QV_TEXT: return from_text(payload.s);
    case QV_BLOCK: {
        qv_tensor* t = of_value(kind, payload);
        if (!t) return refuse(kind, payload);
        // Retained so that the caller owns a reference here just as it does for a newly made
        // tensor, and can release either in the same way.
        qt_retain(t);
        return t;
    }
    case QV_JSON: {
        // A list is converted element by element; any other JSON value is accepted only if it
        // reads as a number.
        if (payload.json && payload.json->kind == QV_JSON_ARRAY) return from_json(payload.json);
        double x;
        if (qv_value_to_number(qv_value{kind, payload}, &x))
            return qt_scalar(static_cast<float>(x));
        return refuse(kind, payload);
    }
    case QV_IMAGE: return from_image(payload.image);
    default: return refuse(kind, payload);
    }
}

qv_tensor* qt_arg(qv_block* block, qv_rt* rt, uint32_t input) {
    qv_value v = qv_block_get_input(block, rt, input);
    return qt_from_value(v.kind, v.payload);
}

bool shape_arg(qv_block* block, qv_rt* rt, uint32_t input, uint32_t* ndim, int32_t* lengths) {
    qv_value v = qv_block_get_input(block, rt, input);
    // A tensor on the input lends its own shape, not its contents.
    if (const qv_tensor* t = of_value(v.kind, v.payload)) {
        *ndim = static_cast<uint32_t>(t->ndim);
        std::memcpy(lengths, t->shape, sizeof(int32_t) * static_cast<size_t>(t->ndim));
        return true;
    }
    const char* text = qv_block_input_text(block, rt, input);
    uint32_t n = 0;
    for (const char* p = text; *p;) {
        // Anything but digits and minus signs is a separator, so "2,3", "2x3" and "[2, 3]" all
        // give 2 and 3. A text without numbers gives no axes at all.
        if (!(*p >= '0' && *p <= '9') && *p != '-') {
            ++p;
            continue;
        }
        char* end;
        long x = std::strtol(p, &end, 10);
        if (end == p) {  // a '-' without a number after it
            ++p;
            continue;
        }
        if (n == QV_TENSOR_MAX_DIMS) {
            quovix_set_error(rt, "forma com eixos demais (máximo %d)", QV_TENSOR_MAX_DIMS);
            return false;
        }
        // -1 is let through for eval_reshape, which hands the lengths on to the engine.
        if (x < -1) {
            quovix_set_error(rt, "forma com tamanho negativo");
            return false;
        }
        if (x > INT32_MAX) {
            quovix_set_error(rt, "tensor grande demais (%zu elementos)", static_cast<size_t>(x));
            return false;
        }
        lengths[n++] = static_cast<int32_t>(x);
        p = end;
    }
    *ndim = n;
    return true;
}

qv_json_node* qt_to_list(qv_rt* rt, const qv_tensor* t) {
    if (t->numel > 1000000) {
        quovix_set_error(rt, "tensor grande demais para virar lista (%zu números)",
                         static_cast<size_t>(t->numel));
        return nullptr;
    }
    uint64_t pos = 0;
    // A tensor without axes has one element and becomes a bare number, as list_level needs at
    // least one axis.
    qv_json_node* node =
        t->ndim == 0 ? qv_json_number(static_cast<double>(t->data[0])) : list_level(t, 0, &pos);
    if (!node) quovix_set_error(rt, "sem memória");
    return node;
}

qv_image* qt_to_image(qv_rt* rt, const qv_tensor* t, float lo, float hi, int64_t columns) {
    int64_t n = 1, c = 1, h, w;
    if (t->ndim == 2) {
        h = t->shape[0];
        w = t->shape[1];
    } else if (t->ndim == 3 || t->ndim == 4) {
        // Skips the batch axis when there is one, so the same three reads serve both layouts.
        int32_t off = t->ndim - 3;
        if (t->ndim == 4) n = t->shape[0];
        c = t->shape[off];
        h = t->shape[off + 1];
        w = t->shape[off + 2];
        if (c != 1 && c != 3) {
            quovix_set_error(rt, "imagem com %d canais (use 1 ou 3)", static_cast<int>(c));
            return nullptr;
        }
    } else {
        quovix_set_error(rt, "imagem precisa de um tensor [A,L], [C,A,L] ou [lote,C,A,L]");
        return nullptr;
    }
    int64_t cols = n ? 1 : 0, rows = n ? 1 : 0;  // an empty batch gives a 1 by 1 image
    if (t->ndim == 4 && n > 0) {
        // A column count outside 1 to n is replaced by the rounded-up square root: 10 images give
        // 4 columns, and (10 + 3) / 4 = 3 rows.
        cols = columns;
        if (cols < 1 || cols > n)
            cols = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(n))));
        rows = (n + cols - 1) / cols;
    }
    // Images in a batch are one pixel apart, with no border outside: 3 columns of width 28 make 3
    // * 28 + 2 = 86.
    int64_t gap = n > 1 ? 1 : 0;
    int64_t width = cols * w + (cols - 1) * gap, height = rows * h + (rows - 1) * gap;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // The 64-bit sizes are tested before they are narrowed for qv_image_new.
    if (!qv_image_size_ok(width, height, 4)) {
        quovix_set_error(rt, "imagem grande demais (%lldx%lld)", static_cast<long long>(width),
                         static_cast<long long>(height));
        return nullptr;
    }
    qv_image* img = qv_image_new(static_cast<int32_t>(width), static_cast<int32_t>(height), 4);
    if (!img) {
        quovix_set_error(rt, "sem memória");
        return nullptr;
    }
    // Equal bounds would divide by zero, so the scale is then 255 as for a range of 1. With hi
    // below lo the scale is negative and the picture comes out inverted.
    float s = hi == lo ? 255.0f : 255.0f / (hi - lo);
    uint64_t plane = static_cast<uint64_t>(h) * static_cast<uint64_t>(w);
    for (int64_t i = 0; i < n; ++i) {
        // The grid fills row by row: with 4 columns of 28 by 28 images, image 5 is in column 1 of
        // row 1 and starts at pixel (29, 29).
        int64_t x0 = (i % cols) * (w + gap), y0 = (i / cols) * (h + gap);
        const float* base = t->data + static_cast<uint64_t>(i) * static_cast<uint64_t>(c) * plane;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                uint64_t at = static_cast<uint64_t>(y * w + x);
                // With one channel the same byte is used for red, green and blue, giving grey;
                // with three, each colour is read one plane further on.
                uint8_t r = to_byte(base[at], lo, s);
                uint8_t g = c == 3 ? to_byte(base[plane + at], lo, s) : r;
                uint8_t b = c == 3 ? to_byte(base[2 * plane + at], lo, s) : r;
                uint8_t* px = img->data + ((y0 + y) * width + (x0 + x)) * 4;
                px[0] = r;
                px[1] = g;
                px[2] = b;
                px[3] = 255;
            }
    }
    return img;
}

}  // namespace qvt
