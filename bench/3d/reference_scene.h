// The reference scene the 3D benchmarks draw: a textured plane (the 10 x 10 that "crie
// plano" makes), 100 spheres on it, 10 translucent cubes and fog. The renderer choice is the
// caller's.
#ifndef QV_BENCH_REFERENCE_SCENE_H
#define QV_BENCH_REFERENCE_SCENE_H

#include <string>

#include "d3.h"

inline void build_reference_scene(qv_rt* rt) {
    d3::scene_reset();
    const float zero[3] = {0, 0, 0};
    d3::object_create(rt, d3::KIND_PLANE, "chão", zero);
    qv_image* img = qv_image_new(64, 64, 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t v = ((x / 8 + y / 8) % 2) ? 230 : 90;
            qv_image_set_pixel(img, x, y, v, v, v, 255);
        }
    d3::texture_load(rt, "xadrez", img);
    qv_image_release(img);
    d3::material* m = d3::material_create(rt, "piso");
    d3::material_set_texture(rt, m, false, "xadrez");
    d3::object_find("chão")->mat = m;
    for (int i = 0; i < 100; ++i) {
        float p[3] = {(float)(i % 10) - 4.5f, 0.5f, (float)(i / 10) - 4.5f};
        std::string name = "bola" + std::to_string(i);
        d3::object_create(rt, d3::KIND_SPHERE, name.c_str(), p);
        d3::object_find(name.c_str())->color[0] = (i % 7) / 7.0f;
    }
    for (int i = 0; i < 10; ++i) {
        float p[3] = {(float)i - 4.5f, 1.5f, 2.0f};
        std::string name = "vidro" + std::to_string(i);
        d3::object_create(rt, d3::KIND_CUBE, name.c_str(), p);
        d3::object_find(name.c_str())->opacity = 0.5f;
    }
    d3::s_scene.fog_start = 8;
    d3::s_scene.fog_end = 30;
}

#endif
