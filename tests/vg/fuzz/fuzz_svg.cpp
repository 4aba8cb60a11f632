// libFuzzer target: the SVG reader and renderer on any text. A failure always says why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qv_svg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    int32_t w = 0, h = 0;
    qv_vector_data* d = qv_svg_parse(text.c_str(), &w, &h);
    if (!d && !qv_svg_last_error()[0]) std::abort();
    qv_vector_data_release(d);
    qv_image* img = qv_svg_render(text.c_str(), 48, 40);
    if (!img && !qv_svg_last_error()[0]) std::abort();
    qv_image_release(img);
    return 0;
}
