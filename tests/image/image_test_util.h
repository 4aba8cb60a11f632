// Helpers of the image library tests: a runtime with the four libraries registered from
// their linked copies, blocks evaluated in-process, files, images and outside programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "../fixtures/library_runner.h"
#include "../fixtures/processor_time.h"
#include "quovix.h"
#include "qv_bmp.h"
#include "qv_imglib.h"
#include "qv_png.h"
#include "qv_ppm.h"

extern "C" {
const qv_lib_desc* qv_ppm_get_library(void);
const qv_lib_desc* qv_bmp_get_library(void);
const qv_lib_desc* qv_png_get_library(void);
const qv_lib_desc* qv_imglib_get_library(void);
}

namespace imgtest {

using qvtest::command_result;
using qvtest::plugin_path;

// A runtime with the PPM, BMP, PNG and image libraries registered (their formats too).
struct runtime {
    qv_rt* rt = nullptr;
    runtime() {
        if (!quovix_init(&rt, nullptr)) return;
        for (auto get :
             {qv_ppm_get_library, qv_bmp_get_library, qv_png_get_library, qv_imglib_get_library})
            qv_library_register(rt, get());
    }
    ~runtime() {
        qv_image_store_clear();
        qv_path_set_base(nullptr);
        quovix_deinit(&rt);
    }
    runtime(const runtime&) = delete;
    runtime& operator=(const runtime&) = delete;
};

// One block evaluated with its inputs given as defaults (the values are taken over).
struct block {
    qv_rt* rt;
    qv_block* b;
    block(runtime& r, const char* type)
        : rt(r.rt), b(qv_block_create(r.rt, qv_type_block_find(r.rt, type))) {}
    const qv_value& run(std::initializer_list<qv_value> inputs) {
        return qvtest::eval_block(rt, b, inputs);
    }
    std::string error() const { return quovix_last_error(rt); }
};

inline qv_value num(double x) { return qv_value_real(x); }
inline qv_value text(const std::string& s) { return qv_value_text(s.c_str()); }
inline qv_value img(qv_image* i) { return qv_value_image(i); }

// JSON of a value as text ("" when it is not JSON).
inline std::string json_text(const qv_value& v) {
    qv_json_node* n = qv_value_as_json(v);
    if (!n) return "";
    char* s = qv_json_stringify(n);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

// A fresh folder for one test, removed with its files when the test program ends.
inline std::string temp_dir() {
    std::string tmpl = testing::TempDir() + "qv-img-XXXXXX";
    char* d = mkdtemp(tmpl.data());
    if (!d) return std::string("/tmp");
    qvtest::s_temp_dirs.paths.push_back(d);
    return d;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command; its standard output and exit status.
inline command_result run(const std::string& command) { return qvtest::run_command(command); }

inline bool have(const char* program) { return access(program, X_OK) == 0; }
inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// An image of the given channels from its bytes, row-major from the top.
inline qv_image* image_of(int w, int h, int ch, const std::vector<uint8_t>& bytes) {
    qv_image* i = qv_image_new(w, h, ch);
    if (i && bytes.size() == static_cast<size_t>(w) * h * ch)
        std::copy(bytes.begin(), bytes.end(), qv_image_data(i));
    return i;
}

inline std::vector<uint8_t> pixels(const qv_image* i) {
    const uint8_t* d = qv_image_data_const(i);
    if (!d) return {};
    return {d,
            d + static_cast<size_t>(qv_image_width(i)) * qv_image_height(i) * qv_image_channels(i)};
}

// An RGBA image as a netpbm PAM file (RGB_ALPHA, maxval 255), as pamchannel writes one.
inline std::string pam_of(const qv_image* i) {
    std::string head = "P7\nWIDTH " + std::to_string(qv_image_width(i)) + "\nHEIGHT " +
                       std::to_string(qv_image_height(i)) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> p = pixels(i);
    return head + std::string(p.begin(), p.end());
}

// A deterministic test picture: smooth gradients with some noise, and a varying alpha.
inline qv_image* test_picture(int w, int h, int ch) {
    qv_image* i = qv_image_new(w, h, ch);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            int noise = static_cast<int>(seed >> 28);
            uint8_t r = static_cast<uint8_t>((x * 255 / (w > 1 ? w - 1 : 1) + noise) & 255);
            uint8_t g = static_cast<uint8_t>((y * 255 / (h > 1 ? h - 1 : 1)) ^ (noise << 2));
            uint8_t b = static_cast<uint8_t>((x + y) * 7);
            uint8_t a = static_cast<uint8_t>(255 - ((x * y) & 127));
            qv_image_set_pixel(i, x, y, r, g, b, a);
        }
    }
    return i;
}

}  // namespace imgtest
