// What the image libraries share (they never link each other): colour components and
// coordinates taken from block inputs, image files opened for reading, paths resolved
// through the host's path base, files saved through the atomic writer, and the blocks
// every image format has. Header-only; not part of the host API.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quovix/core.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/block_path.h"
#include "quovix/util/regular_file.h"
#include "quovix/util/utf8.h"

namespace quovix::util {

// A colour component from a number input: NaN and anything below 0 give 0, above 255 gives
// 255, else the value plus 0.5 truncated. Compared as a double, so no conversion overflows.
inline uint8_t colour_byte(double v) {
    if (!(v > 0)) return 0;
    if (v > 255) return 255;
    return static_cast<uint8_t>(v + 0.5);
}

// A coordinate from a number input, truncated toward zero. False for NaN and for values
// outside the 32-bit range, which lie outside every image.
inline bool coordinate(double v, int32_t* out) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// An image side from a number input: truncated, raised to 1 when below 1 (NaN too), and
// kept as a double so that a side past the cap is still seen as one.
inline double side_at_least_one(double v) {
    if (!(v >= 1)) return 1;
    return v < 4294967296.0 ? static_cast<double>(static_cast<int64_t>(v)) : v;
}

// Formats a library's last-error text into its fixed field, cut on a character boundary.
template <size_t N>
__attribute__((format(printf, 2, 3))) inline void format_error(char (&field)[N], const char* format,
                                                               ...) {
    char text[1400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    utf8_copy(field, N, text);
}

// The loader of a format library: clears err, resolves path through the host's path base,
// opens it as a regular file and hands it, with its size in bytes, to read(FILE*, int64_t),
// which returns the image or null with err set. Null with err set when the path is null,
// too long or does not open.
template <size_t N, typename Read>
qv_image* load_image_file(char (&err)[N], const char* path, Read read) {
    err[0] = '\0';
    if (!path) {
        format_error(err, "caminho nulo");
        return nullptr;
    }
    char buffer[1100];
    const char* target = resolve_path(path, buffer, sizeof buffer);
    if (!target) {
        format_error(err, "caminho longo demais: '%s'", path);
        return nullptr;
    }
    int64_t size = 0;
    const char* why = nullptr;
    FILE* f = open_regular_file(target, &size, &why);
    if (!f) {
        format_error(err, "nao abriu '%s': %s", target, why);
        return nullptr;
    }
    qv_image* img = read(f, size);
    std::fclose(f);
    return img;
}

// What a format library's saver checks before encoding: clears err, then an image and a
// path, the path resolved into buffer (of size bytes), and at least one pixel. The path to
// write to, or null with err set.
template <size_t N>
const char* image_save_target(char (&err)[N], const qv_image* image, const char* path, char* buffer,
                              size_t size) {
    err[0] = '\0';
    if (!image || !path) {
        format_error(err, "imagem/caminho nulo");
        return nullptr;
    }
    const char* target = resolve_path(path, buffer, size);
    if (!target) {
        format_error(err, "caminho longo demais: '%s'", path);
        return nullptr;
    }
    if (qv_image_width(image) < 1 || qv_image_height(image) < 1) {
        format_error(err, "imagem vazia");
        return nullptr;
    }
    return target;
}

// An encoded image file written through the atomic writer; false with err set.
template <size_t N>
bool save_image_file(char (&err)[N], const char* path, const void* data, size_t len,
                     const char* temp_prefix) {
    auto status = write_file_atomic(path, static_cast<const char*>(data), len, temp_prefix);
    if (status == write_status::no_open) format_error(err, "nao criou '%s'", path);
    if (status == write_status::failed) format_error(err, "erro ao gravar");
    return status == write_status::ok;
}

// ------------------------------------------------------------------ blocks

inline qv_image* image_input(qv_block* b, qv_rt* rt, uint32_t index) {
    return qv_value_as_image(qv_block_get_input(b, rt, index));
}

// Sets output 0 to the image and drops the caller's reference.
inline void output_image(qv_block* b, qv_image* img) {
    qv_block_set_output(b, 0, qv_value_image(img));
    qv_image_release(img);
}

// Three colour components from the inputs starting at first.
inline void colour_input(qv_block* b, qv_rt* rt, uint32_t first, uint8_t out[3]) {
    for (uint32_t k = 0; k < 3; ++k)
        out[k] = colour_byte(qv_block_input_number(b, rt, first + k, 0));
}

// Both coordinates, or false when either lies outside the 32-bit range (or is NaN).
inline bool point_input(qv_block* b, qv_rt* rt, uint32_t first, int32_t* x, int32_t* y) {
    return coordinate(qv_block_input_number(b, rt, first, 0), x) &&
           coordinate(qv_block_input_number(b, rt, first + 1, 0), y);
}

// The Width and Height blocks: 0 for a value that is not an image.
inline void eval_image_width(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_integer(qv_image_width(image_input(b, rt, 0))));
    b->dirty = 0;
}

inline void eval_image_height(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_integer(qv_image_height(image_input(b, rt, 0))));
    b->dirty = 0;
}

// The Load block of a format library: the image the loader gives for input 0, else the
// loader's error text.
inline void eval_load_image(qv_block* b, qv_rt* rt, qv_image* (*load)(const char*),
                            const char* err) {
    qv_image* img = load(qv_block_input_text(b, rt, 0));
    if (img)
        output_image(b, img);
    else
        quovix_set_error(rt, "%s", err);
    b->dirty = 0;
}

// The Save block of a format library. A value that is not an image is reported as a
// missing image, not with the text of some earlier load or save.
template <size_t N>
void eval_save_image(qv_block* b, qv_rt* rt, bool (*save)(const qv_image*, const char*),
                     char (&err)[N]) {
    const qv_image* img = image_input(b, rt, 0);
    if (!img) format_error(err, "imagem/caminho nulo");
    if (!img || !save(img, qv_block_input_text(b, rt, 1))) quovix_set_error(rt, "%s", err);
    b->dirty = 0;
}

}  // namespace quovix::util
