// editor_image_bench: a brush stroke along the right edge of a 4096-wide canvas. Every 3 x 3
// block there reaches past the last column, where the canvas may not grow; the stroke must
// stay fast and keep its undo snapshot. Prints our time beside ImageMagick's for the same
// line (its figure includes making its canvas).
#include <chrono>
#include <cstdio>
#include <string>

#include "harness.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    qv_rt* rt = nullptr;
    if (!edh::bind_image(QV_IMAGE_MODULE) || !quovix_init(&rt, nullptr) ||
        !qv_library_load(rt, QV_PPM_PLUGIN)) {
        const char* why = dlerror();
        std::fprintf(stderr, "cannot load the image module or the PPM library: %s\n",
                     why ? why : "");
        return 1;
    }
    const char* file = "/tmp/qv_editor_image_bench.ppm";
    qv_image* white = qv_image_new(4096, 4096, 3);
    std::memset(qv_image_data(white), 255, 4096u * 4096u * 3u);
    qv_image_save(white, file);
    qv_image_release(white);

    edh::editor e;
    qv_ed_img.load_file(e.ed, file, -1);
    img_doc& d = e.doc();
    if (d.canvas_w != 4096) return 1;
    d.zoom = 0.1f;
    qv_ed_img.click(e.ed, 27, 80 + 50 + 22);  // brush
    float ox = 54 + (1016 - 409.6f) / 2, oy = 74 + (592 - 409.6f) / 2, x = ox + 409.55f;
    auto t0 = std::chrono::steady_clock::now();
    qv_ed_img.click(e.ed, x, oy + 0.05f);
    for (int py = 10; py < 4096; py += 10) qv_ed_img.drag(e.ed, x, oy + py * 0.1f + 0.05f);
    qv_ed_img.release(e.ed, x, oy + 409.55f);
    double ours = seconds_since(t0);
    uint8_t r, g, b, a;
    qv_image_get_pixel(d.layers[0].image, 4095, 2000, &r, &g, &b, &a);
    bool kept = d.undo_count == 1 && d.canvas_w == 4096 && d.canvas_h == 4096 && r == 230;

    t0 = std::chrono::steady_clock::now();
    int rc = std::system(
        "/usr/bin/convert -size 4096x4096 xc:white -fill none -stroke red "
        "-strokewidth 3 -draw 'line 4095,0 4095,4095' null:");
    double theirs = seconds_since(t0);
    std::printf("edge stroke 4096x4096: quovix %.3f s (undo kept: %s)   ImageMagick %.3f s%s\n",
                ours, kept ? "yes" : "NO", theirs, rc == 0 ? "" : " (failed)");
    std::remove(file);
    quovix_deinit(&rt);
    return kept && ours < 1.0 ? 0 : 1;
}
