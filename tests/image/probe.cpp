// A process for the checks that need limits of their own (prlimit --as, --fsize):
//   image_probe load FILE        loads through the format registry
//   image_probe tolist SIDE      Image.ToList of a SIDE x SIDE image
//   image_probe save SRC DST     loads SRC and saves it as DST
// Prints "ok ..." and ends with 0, or the failure's text and ends with 1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "quovix.h"
#include "qv_bmp.h"
#include "qv_png.h"
#include "qv_ppm.h"

extern "C" {
const qv_lib_desc* qv_ppm_get_library(void);
const qv_lib_desc* qv_bmp_get_library(void);
const qv_lib_desc* qv_png_get_library(void);
const qv_lib_desc* qv_imglib_get_library(void);
}

namespace {

// The last error of the library whose format the path names.
const char* format_error(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (dot && std::strcmp(dot, ".png") == 0) return qv_png_last_error();
    if (dot && std::strcmp(dot, ".bmp") == 0) return qv_bmp_last_error();
    return qv_ppm_last_error();
}

int fail(const char* text) {
    std::printf("%s\n", text);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit then makes write() fail with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    qv_rt* rt = nullptr;
    if (argc < 3 || !quovix_init(&rt, nullptr)) return 2;
    for (auto get :
         {qv_ppm_get_library, qv_bmp_get_library, qv_png_get_library, qv_imglib_get_library})
        qv_library_register(rt, get());
    int status = 0;
    if (std::strcmp(argv[1], "load") == 0 || std::strcmp(argv[1], "save") == 0) {
        qv_image* img = qv_image_load(argv[2]);
        if (!img) {
            status = fail(format_error(argv[2]));
        } else if (argc > 3 && !qv_image_save(img, argv[3])) {
            status = fail(format_error(argv[3]));
        } else {
            std::printf("ok %dx%d\n", qv_image_width(img), qv_image_height(img));
        }
        qv_image_release(img);
    } else if (std::strcmp(argv[1], "tolist") == 0) {
        int side = std::atoi(argv[2]);
        qv_image* img = qv_image_new(side, side, 4);
        qv_block* b = qv_block_create(rt, qv_type_block_find(rt, "Image.ToList"));
        qv_value v = qv_value_image(img);
        qv_block_set_default(b, 0, v);
        qv_value_free(&v);
        qv_image_release(img);
        qv_block_eval(b, rt);
        if (quovix_last_error(rt)[0])
            status = fail(quovix_last_error(rt));
        else
            std::printf("ok %u\n", qv_json_array_length(qv_value_as_json(b->outputs[0])));
    } else {
        status = 2;
    }
    quovix_deinit(&rt);
    return status;
}
