// quovix-png: PNG files through libpng's simplified API (png_image). All decoding and
// encoding is libpng's: every colour type, bit depth, interlacing and gamma. Pixels cross
// as 8-bit RGBA (PNG_FORMAT_RGBA), and the library registers the "png" image format.
//
// What libpng does is kept as it is: gamma is applied, so a file whose gAMA differs from
// sRGB is converted to sRGB; and some damaged files still load (a file cut after its image
// data, one without IEND, a palette shorter than the indices it is given), as libpng
// accepts them. A file cut inside its image data, a bad CRC or a bad zlib stream fail.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_png.h"
#include "quovix.h"
#include "quovix/util/image_input.h"

namespace qu = quovix::util;

namespace {

char s_err[200];

// ------------------------------------------------------------------ blocks

void eval_load(qv_block* b, qv_rt* rt) { qu::eval_load_image(b, rt, qv_png_load, s_err); }

void eval_save(qv_block* b, qv_rt* rt) { qu::eval_save_image(b, rt, qv_png_save, s_err); }

const qv_port_desc s_path[] = {{"caminho", QV_TEXT}};
const qv_port_desc s_image[] = {{"imagem", QV_IMAGE}};
const qv_port_desc s_image_path[] = {{"imagem", QV_IMAGE}, {"caminho", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("PNG.Load", s_path, s_image, eval_load, "Carrega uma imagem PNG"),
    QV_BLOCK("PNG.Save", s_image_path, nullptr, eval_save, "Grava a imagem como PNG (RGBA)"),
};

const qv_category s_category = {"PNG", QV_RGB(0, 172, 193), QV_RGB(0, 131, 143)};

bool png_init(qv_rt* rt, qv_library* lib) {
    if (!qv_register_blocks(rt, lib, &s_category, "src/qv_png.cpp", s_blocks,
                            QV_COUNT_OF(s_blocks)))
        return false;
    qv_image_register_format("png", qv_png_load, qv_png_save);
    return true;
}

const qv_lib_desc _qv_lib_desc_png = {"quovix-png", "1.0.0", png_init, nullptr};

qv_image* read_png(FILE* f) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&png, f)) {
        qu::format_error(s_err, "libpng: %s", png.message);
        png_image_free(&png);
        return nullptr;
    }
    // The header alone may ask for any size: the cap is checked before the pixels exist.
    if (!qv_image_size_ok(png.width, png.height, 4)) {
        qu::format_error(s_err, "imagem grande demais (%u x %u)", png.width, png.height);
        png_image_free(&png);
        return nullptr;
    }
    // libpng takes 16-bit samples without gAMA, sRGB or iCCP for linear light and would
    // brighten them on the way to 8 bits; such files are almost always sRGB like 8-bit ones.
    png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    png.format = PNG_FORMAT_RGBA;
    qv_image* img =
        qv_image_new(static_cast<int32_t>(png.width), static_cast<int32_t>(png.height), 4);
    if (!img) {
        qu::format_error(s_err, "sem memoria");
        png_image_free(&png);
        return nullptr;
    }
    // decoded straight into the host image: its rows are packed RGBA, as libpng writes them
    if (!png_image_finish_read(&png, nullptr, qv_image_data(img), 0, nullptr)) {
        qu::format_error(s_err, "libpng: %s", png.message);
        png_image_free(&png);
        qv_image_release(img);
        return nullptr;
    }
    png_image_free(&png);
    return img;
}

// The PNG file in memory, so that it reaches the disk through the atomic writer.
bool encode_png(const qv_image* image, char** out, size_t* len) {
    int32_t w = qv_image_width(image), h = qv_image_height(image), ch = qv_image_channels(image);
    const uint8_t* rgba = qv_image_data_const(image);
    uint8_t* wide = nullptr;
    if (ch != 4) {  // widened as qv_image_get_pixel reports the pixels
        size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        wide = static_cast<uint8_t*>(std::malloc(n * 4));
        if (!wide) {
            qu::format_error(s_err, "sem memoria");
            return false;
        }
        const uint8_t* src = rgba;
        for (size_t i = 0; i < n; ++i, src += ch) {
            wide[4 * i] = src[0];
            wide[4 * i + 1] = src[ch == 1 ? 0 : 1];
            wide[4 * i + 2] = src[ch == 1 ? 0 : 2];
            wide[4 * i + 3] = 255;
        }
        rgba = wide;
    }
    FILE* mem = open_memstream(out, len);
    if (!mem) {
        std::free(wide);
        qu::format_error(s_err, "sem memoria");
        return false;
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(w);
    png.height = static_cast<png_uint_32>(h);
    png.format = PNG_FORMAT_RGBA;
    bool ok = png_image_write_to_stdio(&png, mem, 0, rgba, 0, nullptr) != 0;
    if (!ok) qu::format_error(s_err, "libpng: %s", png.message);
    png_image_free(&png);
    if (std::fclose(mem) != 0 && ok) {
        qu::format_error(s_err, "sem memoria");
        ok = false;
    }
    std::free(wide);
    if (!ok) {
        std::free(*out);
        *out = nullptr;
    }
    return ok;
}

}  // namespace

// ------------------------------------------------------------------ exported

QV_EXTERN_C qv_image* qv_png_load(const char* path) {
    return qu::load_image_file(s_err, path, [](FILE* f, int64_t) { return read_png(f); });
}

QV_EXTERN_C bool qv_png_save(const qv_image* image, const char* path) {
    char buffer[1100];
    const char* resolved = qu::image_save_target(s_err, image, path, buffer, sizeof buffer);
    if (!resolved) return false;
    char* data = nullptr;
    size_t len = 0;
    if (!encode_png(image, &data, &len)) return false;
    bool ok = qu::save_image_file(s_err, resolved, data, len, ".quovix-png-");
    std::free(data);
    return ok;
}

QV_EXTERN_C const char* qv_png_last_error(void) { return s_err; }

QV_LIBRARY_EXPORTS(qv_png_get_library, _qv_lib_desc_png)
