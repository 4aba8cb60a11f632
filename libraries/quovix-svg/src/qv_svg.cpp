// The quovix-svg block library and the "svg" image format.
#include <cmath>
#include <cstdlib>
#include <string>

#include "qv_vg.h"
#include "quovix/util/image_input.h"
#include "svg_internal.h"

namespace {

// The whole file into `text`, refusing what is not a regular file and what passes the one
// size limit. False with the last error set; a file that cannot be opened is said as
// "<not_opened> '<path>'" with the reason.
bool read_svg_file(const char* path, const char* not_opened, std::string& text) {
    int64_t size = 0;
    const char* why = nullptr;
    FILE* f = path && *path ? quovix::util::open_regular_file(path, &size, &why) : nullptr;
    if (!f) {
        svg_set_error("%s '%s'%s%s", not_opened, path ? path : "", why ? ": " : "",
                      why ? why : "");
        return false;
    }
    // The reported size is only a first guess (files under /proc report 0, and a file may
    // grow meanwhile): the text is read to its end, within the cap.
    text.clear();
    char chunk[65536];
    size_t n = 0;
    while (size <= QV_SVG_MAX_FILE && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
        if (text.size() > QV_SVG_MAX_FILE) size = static_cast<int64_t>(text.size());
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (size > QV_SVG_MAX_FILE || text.empty()) {
        svg_set_error("tamanho invalido (%ld bytes)", static_cast<long>(size));
        return false;
    }
    if (failed) {
        svg_set_error("arquivo invalido");
        return false;
    }
    return true;
}

// Sized by the file's own svg element: 512 where it gives none, at most 4096 a side.
qv_image* svg_load(const char* path) {
    std::string text;
    if (!read_svg_file(path, "nao consegui abrir", text)) return nullptr;
    int32_t w = 0, h = 0;
    qv_vector_data* d = qv_svg_parse(text.c_str(), &w, &h);
    if (!d) return nullptr;
    qv_vector_data_release(d);
    w = w <= 0 ? 512 : (w > 4096 ? 4096 : w);
    h = h <= 0 ? 512 : (h > 4096 ? 4096 : h);
    qv_image* img = qv_svg_render(text.c_str(), w, h);
    if (!img) svg_set_error("nao consegui rasterizar '%s'", path);
    return img;
}

// The drawing of a text, or a value without one and the reason in the runtime's error.
void output_drawing(qv_block* b, qv_rt* rt, qv_vector_data* d) {
    if (!d) quovix_set_error(rt, "%s", qv_svg_last_error());
    qv_block_set_output(b, 0, qv_value_vector(d));
    qv_vector_data_release(d);
    b->dirty = 0;
}

void eval_parse(qv_block* b, qv_rt* rt) {
    output_drawing(b, rt, qv_svg_parse(qv_block_input_text(b, rt, 0), nullptr, nullptr));
}

int32_t side(qv_block* b, qv_rt* rt, uint32_t i) {
    double v = std::trunc(qv_block_input_number(b, rt, i, 0));
    return v >= 1 && v <= QV_IMAGE_MAX_SIDE ? static_cast<int32_t>(v) : 0;
}

void eval_render(qv_block* b, qv_rt* rt) {
    qv_image* img = qv_svg_render(qv_block_input_text(b, rt, 0), side(b, rt, 1), side(b, rt, 2));
    if (img) {
        qv_block_set_output(b, 0, qv_value_image(img));
        qv_image_release(img);
    } else {
        quovix_set_error(rt, "%s", qv_svg_last_error());
    }
    b->dirty = 0;
}

void eval_load(qv_block* b, qv_rt* rt) {
    char buffer[1100];
    const char* path =
        quovix::util::resolve_block_path(rt, qv_block_input_text(b, rt, 0), buffer, sizeof buffer);
    std::string text;
    if (!path) {
        b->dirty = 0;
        return;
    }
    if (!read_svg_file(path, "nao abriu", text)) {
        quovix_set_error(rt, "%s", qv_svg_last_error());
        b->dirty = 0;
        return;
    }
    output_drawing(b, rt, qv_svg_parse(text.c_str(), nullptr, nullptr));
}

const qv_port_desc s_text_in[] = {{"svg", QV_TEXT}};
const qv_port_desc s_render_in[] = {
    {"svg", QV_TEXT}, {"largura", QV_INTEGER}, {"altura", QV_INTEGER}};
const qv_port_desc s_path_in[] = {{"caminho", QV_TEXT}};
const qv_port_desc s_drawing_out[] = {{"vetor", QV_VECTOR}};
const qv_port_desc s_image_out[] = {{"imagem", QV_IMAGE}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("SVG.Parse", s_text_in, s_drawing_out, eval_parse, nullptr),
    QV_BLOCK("SVG.Render", s_render_in, s_image_out, eval_render, nullptr),
    QV_BLOCK("SVG.Load", s_path_in, s_drawing_out, eval_load, nullptr),
};

const qv_category k_category = {"SVG", QV_RGB(255, 213, 79), QV_RGB(255, 160, 0)};

bool svg_init(qv_rt* rt, qv_library* library) {
    qv_library_set_category(library, &k_category);
    if (!qv_image_register_format("svg", svg_load, nullptr)) return false;
    return qv_register_blocks(rt, library, &k_category, "src/qv_svg.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc k_desc = {.name = "quovix-svg", .version = "1.0.0", .init = svg_init};

}  // namespace

QV_LIBRARY_EXPORTS(qv_svg_get_library, k_desc)
