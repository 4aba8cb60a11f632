// quovix-bmp: Windows bitmaps. Reads uncompressed 24- and 32-bit files (and 32-bit ones
// whose colour masks say BGRA or BGRX) into 4-channel host images, writes 24-bit files,
// and registers the "bmp" image format.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_bmp.h"
#include "quovix.h"
#include "quovix/util/image_input.h"

namespace qu = quovix::util;

namespace {

char s_err[200];

constexpr uint32_t k_header = 54;  // file header (14) and the 40-byte information header

uint32_t u32_at(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Bytes per stored row: bits per pixel x width / 8, raised to a multiple of 4.
int64_t row_size(int64_t bpp, int64_t width) { return (bpp * width / 8 + 3) & ~int64_t{3}; }

// ------------------------------------------------------------------ reading

// Colour masks of a compression 3 file: red, green and blue follow the 40-byte header
// (inside the larger headers they sit at the same place), alpha only in headers of 56
// bytes and more. Only the byte layouts of uncompressed pixels are taken. *alpha_used is
// false for BGRX, whose fourth byte is padding.
bool masks_supported(FILE* f, uint32_t header_size, bool* alpha_used) {
    uint8_t m[16] = {};
    size_t want = header_size >= 56 ? 16 : 12;
    if (std::fread(m, 1, want, f) != want) return false;
    if (u32_at(m) != 0x00FF0000u || u32_at(m + 4) != 0x0000FF00u || u32_at(m + 8) != 0x000000FFu)
        return false;
    uint32_t alpha = u32_at(m + 12);
    *alpha_used = alpha == 0xFF000000u;
    return alpha == 0 || *alpha_used;
}

qv_image* load_file(FILE* f, int64_t file_size) {
    uint8_t h[k_header];
    if (std::fread(h, 1, sizeof h, f) != sizeof h || h[0] != 'B' || h[1] != 'M') {
        qu::format_error(s_err, "nao e um BMP");
        return nullptr;
    }
    uint32_t offset = u32_at(h + 10), header_size = u32_at(h + 14);
    int64_t width = static_cast<int32_t>(u32_at(h + 18));
    int64_t height = static_cast<int32_t>(u32_at(h + 22));
    unsigned bpp = u16_at(h + 28), compression = u32_at(h + 30);
    if (width <= 0 || height == 0 || header_size < 40) {
        qu::format_error(s_err, "cabecalho BMP nao suportado");
        return nullptr;
    }
    if (bpp != 24 && bpp != 32) {
        qu::format_error(s_err, "somente BMP 24/32 bits (bpp=%u)", bpp);
        return nullptr;
    }
    if (compression != 0 && !(compression == 3 && bpp == 32)) {
        qu::format_error(s_err, "compressao BMP nao suportada (%u)", compression);
        return nullptr;
    }
    bool alpha_used = bpp == 32;
    if (compression == 3 && !masks_supported(f, header_size, &alpha_used)) {
        qu::format_error(s_err, "mascaras de cor BMP nao suportadas (so BGRA/BGRX)");
        return nullptr;
    }
    bool top_first = height < 0;
    int64_t rows = top_first ? -height : height;  // 64 bits: -INT_MIN does not fit in 32
    if (!qv_image_size_ok(width, rows, 4)) {
        qu::format_error(s_err, "imagem grande demais (%lld x %lld)", static_cast<long long>(width),
                         static_cast<long long>(rows));
        return nullptr;
    }
    int64_t stride = row_size(bpp, width);
    if (offset > file_size || file_size - offset < stride * rows) {
        qu::format_error(s_err, "dados truncados");
        return nullptr;
    }
    qv_image* img = qv_image_new(static_cast<int32_t>(width), static_cast<int32_t>(rows), 4);
    auto* row = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(stride)));
    if (!img || !row) {
        qv_image_release(img);
        std::free(row);
        qu::format_error(s_err, "sem memoria");
        return nullptr;
    }
    bool ok = std::fseek(f, offset, SEEK_SET) == 0;
    uint8_t any_alpha = 0;
    size_t step = bpp / 8;
    for (int64_t n = 0; ok && n < rows; ++n) {
        if (std::fread(row, 1, static_cast<size_t>(stride), f) != static_cast<size_t>(stride)) {
            ok = false;
            break;
        }
        int64_t y = top_first ? n : rows - 1 - n;
        uint8_t* dst = qv_image_data(img) + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        const uint8_t* src = row;
        for (int64_t x = 0; x < width; ++x, src += step, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = alpha_used ? src[3] : 255;
            if (alpha_used) any_alpha |= src[3];
        }
    }
    std::free(row);
    if (!ok) {
        qv_image_release(img);
        qu::format_error(s_err, "dados truncados");
        return nullptr;
    }
    // Many writers leave the fourth byte 0 as padding: an alpha that is 0 everywhere would
    // make the picture vanish, so it is taken as opaque.
    if (alpha_used && !any_alpha) {
        uint8_t* p = qv_image_data(img);
        for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(rows); i < n; ++i)
            p[4 * i + 3] = 255;
    }
    return img;
}

// ------------------------------------------------------------------ blocks

void eval_load(qv_block* b, qv_rt* rt) { qu::eval_load_image(b, rt, qv_bmp_load, s_err); }

void eval_save(qv_block* b, qv_rt* rt) { qu::eval_save_image(b, rt, qv_bmp_save, s_err); }

const qv_port_desc s_path[] = {{"caminho", QV_TEXT}};
const qv_port_desc s_image[] = {{"imagem", QV_IMAGE}};
const qv_port_desc s_image_path[] = {{"imagem", QV_IMAGE}, {"caminho", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("BMP.Load", s_path, s_image, eval_load, "Carrega um bitmap BMP de 24 ou 32 bits"),
    QV_BLOCK("BMP.Save", s_image_path, nullptr, eval_save, "Grava a imagem como BMP de 24 bits"),
};

const qv_category s_category = {"BMP", QV_RGB(126, 87, 194), QV_RGB(81, 45, 168)};

bool bmp_init(qv_rt* rt, qv_library* lib) {
    if (!qv_register_blocks(rt, lib, &s_category, "src/qv_bmp.cpp", s_blocks,
                            QV_COUNT_OF(s_blocks)))
        return false;
    qv_image_register_format("bmp", qv_bmp_load, qv_bmp_save);
    return true;
}

const qv_lib_desc _qv_lib_desc_bmp = {"quovix-bmp", "1.0.0", bmp_init, nullptr};

}  // namespace

// ------------------------------------------------------------------ exported

QV_EXTERN_C qv_image* qv_bmp_load(const char* path) {
    return qu::load_image_file(s_err, path, load_file);
}

QV_EXTERN_C bool qv_bmp_save(const qv_image* image, const char* path) {
    char buffer[1100];
    const char* target = qu::image_save_target(s_err, image, path, buffer, sizeof buffer);
    if (!target) return false;
    int32_t w = qv_image_width(image), h = qv_image_height(image), ch = qv_image_channels(image);
    size_t stride = static_cast<size_t>(row_size(24, w));
    size_t len = k_header + stride * static_cast<size_t>(h);
    auto* out = static_cast<uint8_t*>(std::calloc(len, 1));
    if (!out) {
        qu::format_error(s_err, "sem memoria");
        return false;
    }
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out + 2, static_cast<uint32_t>(len));
    put_u32(out + 10, k_header);
    put_u32(out + 14, 40);
    put_u32(out + 18, static_cast<uint32_t>(w));
    put_u32(out + 22, static_cast<uint32_t>(h));
    put_u16(out + 26, 1);
    put_u16(out + 28, 24);
    put_u32(out + 34, static_cast<uint32_t>(stride * static_cast<size_t>(h)));
    put_u32(out + 38, 2835);
    put_u32(out + 42, 2835);
    // rows from the bottom of the image up, blue, green, red; the padding stays zero
    const uint8_t* data = qv_image_data_const(image);
    for (int32_t n = 0; n < h; ++n) {
        const uint8_t* src = data + static_cast<size_t>(h - 1 - n) * static_cast<size_t>(w) * ch;
        uint8_t* dst = out + k_header + static_cast<size_t>(n) * stride;
        for (int32_t x = 0; x < w; ++x, src += ch, dst += 3) {
            dst[0] = src[ch == 1 ? 0 : 2];
            dst[1] = src[ch == 1 ? 0 : 1];
            dst[2] = src[0];
        }
    }
    bool ok = qu::save_image_file(s_err, target, out, len, ".quovix-bmp-");
    std::free(out);
    return ok;
}

QV_EXTERN_C const char* qv_bmp_last_error(void) { return s_err; }

QV_LIBRARY_EXPORTS(qv_bmp_get_library, _qv_lib_desc_bmp)
