// libFuzzer target: the font loader on any file, then every query on what it opened.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../fixtures/shell.h"

#include "qv_opentype.h"
#include "quovix/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = qvtest::temp_root() +
                                    "/qv_fuzz_font_" + std::to_string(getpid()) + ".ttf";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    int32_t h = qv_opentype_load(path.c_str());
    std::remove(path.c_str());  // the loader keeps the bytes it read; no file is left behind
    if (!h) {
        if (!qv_opentype_last_error()[0]) std::abort();
        return 0;
    }
    qv_opentype_units_per_em(h);
    qv_opentype_glyph_count(h);
    double a, d, l;
    qv_opentype_metrics(h, 20, &a, &d, &l);
    qv_opentype_advance(h, "Quovix \xc3\xa9", 24);
    for (const char* c : {"O", "A", "\xe2\x82\xac"}) {
        qv_json_node* o = qv_opentype_outline(h, c, 32);
        if (!o && !qv_opentype_last_error()[0]) std::abort();
        qv_json_release(o);
    }
    qv_image* img = qv_opentype_render(h, "Ag\xc3\xa9", 18, 10, 20, 30);
    if (!img && !qv_opentype_last_error()[0]) std::abort();
    qv_image_release(img);
    qv_opentype_close(h);
    return 0;
}
