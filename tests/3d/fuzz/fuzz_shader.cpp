// libFuzzer target: the shader-block compiler on any JSON text. An accepted stack runs on
// the software renderer's input record; a refused one always says why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "d3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    qv_json_node* json = qv_json_parse(text.c_str(), nullptr, 0);
    char err[200] = "?";
    d3::program* p = d3::shader_compile(json, err, sizeof err);
    if (p) {
        if (err[0] || !d3::shader_glsl(p)[0]) std::abort();
        const float in[19] = {1,     2,    3,    0,    1, 0, 0.5f, 0.5f, 0.5f, 0.25f,
                              0.75f, 0.8f, 0.2f, 0.1f, 1, 1, 1,    0.6f, 3};
        float out[3];
        if (d3::shader_stage(p) == 1) {
            d3::shader_run(p, in, out);
            for (float v : out)
                if (!(v >= 0.0f && v <= 1.0f) && v == v) std::abort();
        } else {
            d3::shader_run_vertex(p, in, out);
        }
        d3::shader_free(p);
    } else if (!err[0]) {
        std::abort();
    }
    qv_json_release(json);
    return 0;
}
