// quovix-ppm: Netpbm colour images. Reads P6 (raw) and P3 (text) files of any maxval into
// 3-channel host images, writes P6 with maxval 255, and registers the "ppm" image format.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_ppm.h"
#include "quovix.h"
#include "quovix/util/image_input.h"

namespace qu = quovix::util;

namespace {

// The one message buffer of loading and saving. qv_ppm_last_error returns this array itself, so a
// caller who wants to keep a reason past the next load or save must copy it.
char s_err[200];

// ------------------------------------------------------------------ reading

// The next header or P3 token, cut to cap - 1 characters. White space separates tokens and
// a '#' where a token would start is a comment to the end of its line. The one white-space
// byte that ends a token is consumed with it: after maxval that is the byte before the raster.
bool next_token(FILE* f, char* out, size_t cap) {
    // The unlocked reads skip the stream's lock on each byte, so no other thread may use f during
    // a load.
    int c = getc_unlocked(f);
    for (;;) {
        while (c != EOF && std::isspace(c)) c = getc_unlocked(f);
        // After a comment c holds its newline, so the loop goes round again: the newline is
        // skipped as white space and a second comment line may follow.
        if (c != '#') break;
        while (c != EOF && c != '\n') c = getc_unlocked(f);
    }
    // Only an end of file before any character fails; a token that the end of file cuts off still
    // counts.
    if (c == EOF) return false;
    size_t n = 0;
    while (c != EOF && !std::isspace(c)) {
        // Characters past the cap are read and dropped, so an overlong token is used up whole and
        // the next call starts at the following one.
        if (n + 1 < cap) out[n++] = static_cast<char>(c);
        c = getc_unlocked(f);
    }
    out[n] = '\0';
    return true;
}

// Sample value to byte: (v x 255 + maxval / 2) / maxval, and 255 for samples above maxval,
// which a wrapping byte would otherwise turn dark.
uint8_t scale_sample(long v, long maxval) {
    if (v <= 0) return 0;
    // Past this test v is below maxval, at most 65534, so v * 255 fits even a 32-bit long.
    if (v >= maxval) return 255;
    // Adding half of maxval rounds to nearest: with maxval 31, sample 3 gives (765 + 15) / 31 =
    // 25, where plain division gives 24.
    return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
}

// Fills a 3-channel image from the stream, which must stand on the first raster byte. False on a
// short read, with the image partly filled; load_file then releases it.
bool read_raw(FILE* f, qv_image* img, long maxval) {
    uint8_t* data = qv_image_data(img);
    size_t n = static_cast<size_t>(qv_image_width(img)) * qv_image_height(img) * 3;
    uint8_t lut[256];
    if (maxval < 256) {
        // One-byte samples are read straight into the image and, unless maxval is 255, converted
        // in place.
        if (std::fread(data, 1, n, f) != n) return false;
        if (maxval == 255) return true;
        // The table covers all 256 byte values, not just those up to maxval, because a file may
        // hold larger samples; these become 255. The division runs once per value instead of once
        // per sample.
        for (int v = 0; v < 256; ++v) lut[v] = scale_sample(v, maxval);
        for (size_t i = 0; i < n; ++i) data[i] = lut[data[i]];
        return true;
    }
    // two bytes per sample, most significant first, read a chunk at a time
    uint8_t chunk[1 << 16];
    size_t done = 0;
    while (done < n) {
        // Counted in samples, not bytes: a chunk holds 32768 of them, so 100000 samples take three
        // full chunks and a last one of 1696.
        size_t want = n - done < sizeof chunk / 2 ? n - done : sizeof chunk / 2;
        // With an item size of 2, fread counts whole samples, so a file ending in the middle of
        // one is a short read.
        if (std::fread(chunk, 2, want, f) != want) return false;
        for (size_t i = 0; i < want; ++i)
            data[done + i] = scale_sample(chunk[2 * i] << 8 | chunk[2 * i + 1], maxval);
        done += want;
    }
    return true;
}

// Reads one token per sample. load_file's size check is only a lower bound for text, so the tokens
// can still run out here, which returns false.
bool read_text(FILE* f, qv_image* img, long maxval) {
    uint8_t* data = qv_image_data(img);
    size_t n = static_cast<size_t>(qv_image_width(img)) * qv_image_height(img) * 3;
    char tok[24];
    for (size_t i = 0; i < n; ++i) {
        if (!next_token(f, tok, sizeof tok)) return false;
        // A token without leading digits reads as 0. A number too large for long saturates in
        // strtol, so scale_sample turns it into 255.
        data[i] = scale_sample(std::strtol(tok, nullptr, 10), maxval);
    }
    return true;
}

// Parses the header, then hands the stream to read_raw or read_text. The caller owns the image
// returned; on null the reason is in s_err. The stream is not closed here.
qv_image* load_file(FILE* f, int64_t file_size) {
    char magic[8], tok[3][24];
    if (!next_token(f, magic, sizeof magic) ||
        (std::strcmp(magic, "P6") != 0 && std::strcmp(magic, "P3") != 0)) {
        qu::format_error(s_err, "formato PPM invalido (esperado P3/P6)");
        return nullptr;
    }
    // Width, height and maxval, in this order. Nothing more may be read after the third token,
    // since for P6 the stream then stands on the raster.
    for (auto& t : tok) {
        if (!next_token(f, t, sizeof t)) {
            qu::format_error(s_err, "cabecalho PPM incompleto");
            return nullptr;
        }
    }
    long width = std::strtol(tok[0], nullptr, 10);
    long height = std::strtol(tok[1], nullptr, 10);
    long maxval = std::strtol(tok[2], nullptr, 10);
    // strtol gives 0 for a token that is no number, so the lower bounds catch that too. 65535 is
    // the most a two-byte sample can hold.
    if (width < 1 || height < 1 || maxval < 1 || maxval > 65535) {
        qu::format_error(s_err, "dimensoes/maxval invalidos");
        return nullptr;
    }
    if (!qv_image_size_ok(width, height, 3)) {
        qu::format_error(s_err, "imagem grande demais (%ld x %ld)", width, height);
        return nullptr;
    }
    // Sizes are within the cap now, so 64 bits hold every product. The bytes the raster
    // needs must be in the file before anything is allocated for it.
    bool raw = magic[1] == '6';
    int64_t samples = static_cast<int64_t>(width) * height * 3;
    // Text needs at least one digit per sample and a separator between neighbours: one pixel such
    // as "1 2 3" has 3 samples and 3 * 2 - 1 = 5 bytes. Raw samples take two bytes from maxval 256
    // on.
    int64_t need = raw ? samples * (maxval < 256 ? 1 : 2) : samples * 2 - 1;
    long at = std::ftell(f);
    if (at < 0 || file_size - at < need) {
        qu::format_error(s_err, "dados truncados");
        return nullptr;
    }
    qv_image* img = qv_image_new(static_cast<int32_t>(width), static_cast<int32_t>(height), 3);
    if (!img) {
        qu::format_error(s_err, "sem memoria");
        return nullptr;
    }
    if (!(raw ? read_raw(f, img, maxval) : read_text(f, img, maxval))) {
        qv_image_release(img);
        qu::format_error(s_err, "dados truncados");
        return nullptr;
    }
    return img;
}

// ------------------------------------------------------------------ blocks

void eval_load(qv_block* b, qv_rt* rt) { qu::eval_load_image(b, rt, qv_ppm_load, s_err); }

// The exported qv_ppm_save also serves the registered format, so both routes write the same bytes.
void eval_save(qv_block* b, qv_rt* rt) { qu::eval_save_image(b, rt, qv_ppm_save, s_err); }

// Both failure paths return without setting an output, and the dirty flag is already cleared by
// then.
void eval_new(qv_block* b, qv_rt* rt) {
    double w = qu::side_at_least_one(qv_block_input_number(b, rt, 0, 0));
    double h = qu::side_at_least_one(qv_block_input_number(b, rt, 1, 0));
    uint8_t colour[3];
    qu::colour_input(b, rt, 2, colour);
    b->dirty = 0;
    // compared as doubles first: no side past the cap is ever converted to an integer
    if (w > QV_IMAGE_MAX_SIDE || h > QV_IMAGE_MAX_SIDE ||
        !qv_image_size_ok(static_cast<int64_t>(w), static_cast<int64_t>(h), 3)) {
        // The sides are still doubles here and may be past any integer type, hence the %.0f.
        quovix_set_error(rt, "imagem grande demais (%.0f x %.0f)", w, h);
        return;
    }
    qv_image* img = qv_image_new(static_cast<int32_t>(w), static_cast<int32_t>(h), 3);
    if (!img) {
        quovix_set_error(rt, "sem memoria");
        return;
    }
    uint8_t* p = qv_image_data(img);
    for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(h); i < n; ++i, p += 3)
        std::memcpy(p, colour, 3);
    qu::output_image(b, img);
}

// The size of the image at input 0, read as every image library reads it.
void eval_width(qv_block* b, qv_rt* rt) { qu::eval_image_width(b, rt); }
void eval_height(qv_block* b, qv_rt* rt) { qu::eval_image_height(b, rt); }

// The block has no output port; its effect is the change made through the image from input 0.
void eval_set_pixel(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_image* img = qu::image_input(b, rt, 0);
    if (!img) {
        quovix_set_error(rt, "imagem invalida");
        return;
    }
    int32_t x, y;
    // point_input is not given the image, so its result says nothing about this image's width and
    // height.
    bool inside = qu::point_input(b, rt, 1, &x, &y);
    uint8_t c[3];
    qu::colour_input(b, rt, 3, c);
    if (inside) qv_image_set_pixel(img, x, y, c[0], c[1], c[2], 255);
}

void eval_get_pixel(qv_block* b, qv_rt* rt) {
    const qv_image* img = qu::image_input(b, rt, 0);
    int32_t x, y;
    // Black is the answer when point_input gives no point.
    uint8_t rgb[3] = {0, 0, 0};
    if (qu::point_input(b, rt, 1, &x, &y))
        qv_image_get_pixel(img, x, y, &rgb[0], &rgb[1], &rgb[2], nullptr);
    qv_json_node* list = qv_json_array();
    for (uint8_t c : rgb) {
        qv_json_node* n = qv_json_number(c);
        qv_json_array_push(list, n);
        qv_json_release(n);
    }
    // The list is released only after the output is set, just as each number is released after its
    // push: this function gives up its own references last.
    qv_block_set_output(b, 0, qv_value_json(list));
    qv_json_release(list);
    b->dirty = 0;
}

const qv_port_desc s_path[] = {{"caminho", QV_TEXT}};
const qv_port_desc s_image[] = {{"imagem", QV_IMAGE}};
const qv_port_desc s_image_path[] = {{"imagem", QV_IMAGE}, {"caminho", QV_TEXT}};
const qv_port_desc s_new_in[] = {
    {"largura", QV_REAL}, {"altura", QV_REAL}, {"r", QV_REAL}, {"g", QV_REAL}, {"b", QV_REAL}};
const qv_port_desc s_n[] = {{"n", QV_INTEGER}};
// The order of the ports is the index the eval functions use: image 0, point from 1, colour from
// 3.
const qv_port_desc s_set_in[] = {{"imagem", QV_IMAGE}, {"x", QV_INTEGER}, {"y", QV_INTEGER},
                                 {"r", QV_REAL},       {"g", QV_REAL},    {"b", QV_REAL}};
const qv_port_desc s_get_in[] = {{"imagem", QV_IMAGE}, {"x", QV_INTEGER}, {"y", QV_INTEGER}};
const qv_port_desc s_colour[] = {{"cor", QV_JSON}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("PPM.Load", s_path, s_image, eval_load, "Carrega uma imagem PPM (P3 ou P6)"),
    QV_BLOCK("PPM.Save", s_image_path, nullptr, eval_save, "Grava a imagem como PPM (P6)"),
    QV_BLOCK("PPM.New", s_new_in, s_image, eval_new, "Nova imagem RGB preenchida com uma cor"),
    QV_BLOCK("PPM.Width", s_image, s_n, eval_width, "Largura da imagem"),
    QV_BLOCK("PPM.Height", s_image, s_n, eval_height, "Altura da imagem"),
    QV_BLOCK("PPM.SetPixel", s_set_in, nullptr, eval_set_pixel, "Muda a cor de um pixel"),
    QV_BLOCK("PPM.GetPixel", s_get_in, s_colour, eval_get_pixel, "Cor [r, g, b] de um pixel"),
};

const qv_category s_category = {"PPM", QV_RGB(255, 167, 38), QV_RGB(245, 124, 0)};

// The format is registered only once the blocks are; if they fail, "ppm" stays unregistered.
bool ppm_init(qv_rt* rt, qv_library* lib) {
    if (!qv_register_blocks(rt, lib, &s_category, "src/qv_ppm.cpp", s_blocks,
                            QV_COUNT_OF(s_blocks)))
        return false;
    qv_image_register_format("ppm", qv_ppm_load, qv_ppm_save);
    return true;
}

const qv_lib_desc _qv_lib_desc_ppm = {"quovix-ppm", "1.0.0", ppm_init, nullptr};

}  // namespace

// ------------------------------------------------------------------ exported

QV_EXTERN_C qv_image* qv_ppm_load(const char* path) {
    return qu::load_image_file(s_err, path, load_file);
}

// Builds the whole file in memory first, so running out of memory is found before anything is
// written.
QV_EXTERN_C bool qv_ppm_save(const qv_image* image, const char* path) {
    char buffer[1100];
    const char* target = qu::image_save_target(s_err, image, path, buffer, sizeof buffer);
    if (!target) return false;
    int32_t w = qv_image_width(image), h = qv_image_height(image), ch = qv_image_channels(image);
    char head[40];
    // Two ten-digit sides make 29 characters, so head is never cut and head_len is the true
    // length. A 2 x 2 image has 11 header bytes and 12 of pixels.
    int head_len = std::snprintf(head, sizeof head, "P6\n%d %d\n255\n", w, h);
    size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    size_t len = static_cast<size_t>(head_len) + pixels * 3;
    auto* out = static_cast<uint8_t*>(std::malloc(len));
    if (!out) {
        qu::format_error(s_err, "sem memoria");
        return false;
    }
    std::memcpy(out, head, static_cast<size_t>(head_len));
    // red, green and blue as qv_image_get_pixel reports them: grey spread, alpha dropped
    const uint8_t* src = qv_image_data_const(image);
    uint8_t* dst = out + head_len;
    // Three-channel pixels already have the file's layout.
    if (ch == 3) {
        std::memcpy(dst, src, pixels * 3);
    } else {
        for (size_t i = 0; i < pixels; ++i, src += ch, dst += 3) {
            dst[0] = src[0];
            // A single channel is repeated for all three colours; otherwise the step of ch passes
            // over the alpha.
            dst[1] = src[ch == 1 ? 0 : 1];
            dst[2] = src[ch == 1 ? 0 : 2];
        }
    }
    bool ok = qu::save_image_file(s_err, target, out, len, ".quovix-ppm-");
    std::free(out);
    return ok;
}

QV_EXTERN_C const char* qv_ppm_last_error(void) { return s_err; }

QV_LIBRARY_EXPORTS(qv_ppm_get_library, _qv_lib_desc_ppm)
