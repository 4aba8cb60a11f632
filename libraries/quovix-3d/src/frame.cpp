// Frame building and renderer choice: the scene becomes a qv_3d_frame with one draw per
// visible object, handed to the GPU renderer of "quovix-vk" or "quovix-gl" when one is
// usable, else (and whenever that one fails) to the software renderer.
#include "d3.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace d3 {

namespace {

// One draw array is reused from frame to frame: frame_image fills its first entries from the
// scene's objects, order_draws sorts them in place, and the frame given to a renderer points
// straight into it. Its contents hold only until the next frame_image or frame_free. s_draw_cap
// counts allocated entries, not used ones.
qv_3d_draw* s_draws;
int32_t s_draw_cap;
bool s_last_shaders;

// The api pointer is cast to a renderer table, so its version is compared before other members are
// used; a mismatch counts as no renderer.
const qv_3d_renderer* renderer_of(qv_rt* rt, const char* library) {
    qv_library* lib = qv_rt_find_library(rt, library);
    if (!lib || !lib->api) return nullptr;
    const qv_3d_renderer* r = (const qv_3d_renderer*)lib->api;
    return r->version == QV_3D_RENDERER_VERSION ? r : nullptr;
}

// Optional entries are checked for null before they are called. A renderer that works but cannot
// run shaders is refused only when the frame needs them.
const qv_3d_renderer* usable(qv_rt* rt, const char* library, bool need_shaders) {
    const qv_3d_renderer* r = renderer_of(rt, library);
    if (!r || !r->available || !r->render || !r->available()) return nullptr;
    if (need_shaders && (!r->shaders || !r->shaders())) return nullptr;
    return r;
}

bool grow_draws(int32_t n) {
    if (n <= s_draw_cap) return true;
    // Capacity doubles from 16, so 40 objects give 64 entries.
    int32_t cap = s_draw_cap ? s_draw_cap : 16;
    while (cap < n) cap *= 2;
    void* p = std::realloc(s_draws, (size_t)cap * sizeof(qv_3d_draw));
    // A failed realloc leaves the old block allocated, so s_draws and s_draw_cap still agree.
    if (!p) return false;
    s_draws = (qv_3d_draw*)p;
    s_draw_cap = cap;
    return true;
}

void fill_draw(qv_3d_draw* d, const object* o, const float* view_proj) {
    float r[16], t[16];
    mat_rotation(r, o->rotation);
    // model = T x R x S
    std::memcpy(t, r, sizeof r);
    // Matrices are stored by columns: scaling column c by scale[c] gives R x S, and the
    // translation then goes in elements 12 to 14.
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) t[c * 4 + k] = r[c * 4 + k] * o->scale[c];
    t[12] = o->position[0], t[13] = o->position[1], t[14] = o->position[2];
    std::memcpy(d->model, t, sizeof t);
    mat_mul(d->mvp, view_proj, d->model);
    for (int c = 0; c < 3; ++c) {
        float s = o->scale[c];
        // Normals need the inverse transpose of R x S, which is R with each column divided by its
        // scale: a scale of 2 multiplies the column by 0.5. A scale near zero gives a zero column
        // instead of a division by zero.
        float inv = std::fabs(s) > 1e-6f ? 1.0f / s : 0.0f;
        for (int k = 0; k < 3; ++k) d->normal_mat[c * 3 + k] = r[c * 4 + k] * inv;
    }
    d->mesh = o->kind == KIND_CUSTOM ? &o->mesh : primitive(o->kind);
    for (int k = 0; k < 3; ++k) d->color[k] = o->color[k];
    d->color[3] = o->opacity;
    d->shader = o->shader;
    d->albedo = d->normal_map = nullptr;
    if (o->mat) {
        d->albedo = o->mat->albedo;
        d->normal_map = o->mat->normal_map;
        for (int k = 0; k < 3; ++k) d->color[k] *= o->mat->color[k];
    }
}

// Squared distance from the eye to the object's origin; the order is the same as with the root.
float dist2(const qv_3d_draw* d, const float* eye) {
    float x = d->model[12] - eye[0], y = d->model[13] - eye[1], z = d->model[14] - eye[2];
    return x * x + y * y + z * z;
}

// Opaque draws first in object order; translucent ones far to near, stable on ties.
int32_t order_draws(qv_3d_draw* draws, int32_t n, const float* eye) {
    // Opacity from 0.999 up counts as opaque. Each opaque draw is swapped into the next front
    // slot, which keeps the opaque ones in scene order.
    int32_t opaque = 0;
    for (int32_t i = 0; i < n; ++i)
        if (draws[i].color[3] >= 0.999f) {
            qv_3d_draw t = draws[i];
            draws[i] = draws[opaque];
            draws[opaque++] = t;
        }
    // Insertion sort of the translucent tail, farthest first so that nearer surfaces blend over
    // those behind: squared distances 4, 25, 9 become 25, 9, 4.
    for (int32_t i = opaque + 1; i < n; ++i) {
        qv_3d_draw t = draws[i];
        float d = dist2(&t, eye);
        int32_t j = i;
        while (j > opaque && d > dist2(&draws[j - 1], eye)) {
            draws[j] = draws[j - 1];
            --j;
        }
        draws[j] = t;
    }
    return opaque;
}

}  // namespace

// An empty choice tries Vulkan, then OpenGL; a named one tries only itself. Both end at the
// software renderer, so the result is never null.
const qv_3d_renderer* renderer_for(qv_rt* rt, bool need_shaders) {
    const char* c = s_scene.choice;
    const qv_3d_renderer* r = nullptr;
    if (std::strcmp(c, "software") == 0) return &s_software;
    if (std::strcmp(c, "vulkan") == 0 || !*c) r = usable(rt, "quovix-vk", need_shaders);
    if (!r && (std::strcmp(c, "opengl") == 0 || !*c)) r = usable(rt, "quovix-gl", need_shaders);
    return r ? r : &s_software;
}

void renderer_describe(const qv_3d_renderer* r) {
    const char* dev = r->device ? r->device() : "?";
    std::snprintf(s_scene.description, sizeof s_scene.description, "%s (%s)", r->name,
                  dev ? dev : "?");
}

bool last_frame_had_shaders() { return s_last_shaders; }

qv_image* frame_image(qv_rt* rt, int32_t width, int32_t height) {
    if (width < 8 || width > 4096 || height < 8 || height > 4096) {
        quovix_set_error(rt, "tamanho da imagem fora de 8..4096");
        return nullptr;
    }
    if (!primitives_build()) {
        quovix_set_error(rt, "sem memória");
        return nullptr;
    }
    scene& s = s_scene;
    qv_3d_frame f;
    std::memset(&f, 0, sizeof f);
    f.width = width;
    f.height = height;
    const float up[3] = {0, 1, 0};
    mat_look_at(f.view, s.eye, s.target, up);
    mat_perspective(f.proj, s.fov, (float)width / (float)height, 0.1f, 500.0f);
    mat_mul(f.view_proj, f.proj, f.view);
    // Fog takes the sky colour, so fogged objects fade into the background.
    for (int k = 0; k < 3; ++k)
        f.clear[k] = f.fog_color[k] = s.sky[k], f.light_dir[k] = s.light_dir[k];
    f.clear[3] = 1.0f;
    f.ambient = s.ambient;
    // Subtracting in double before narrowing keeps the precision a float would lose on a large
    // clock value.
    f.time = (float)(now_seconds() - s.start_time);
    f.fog_start = s.fog_start;
    f.fog_end = s.fog_end;
    // Room for every object, visible or not, lets the loop below write without a bounds check.
    if (!grow_draws(s.count)) {
        quovix_set_error(rt, "sem memória");
        return nullptr;
    }
    int32_t n = 0;
    bool shaders = false;
    for (int32_t i = 0; i < s.count; ++i) {
        const object* o = &s.objects[i];
        if (!o->visible) continue;
        if (o->kind == KIND_CUSTOM && o->mesh.index_count == 0) continue;
        fill_draw(&s_draws[n], o, f.view_proj);
        shaders = shaders || o->shader;
        ++n;
    }
    f.draws = s_draws;
    f.draw_count = n;
    f.opaque_count = order_draws(s_draws, n, s.eye);
    qv_image* image = qv_image_new(width, height, 4);
    if (!image) {
        quovix_set_error(rt, "sem memória");
        return nullptr;
    }
    s_last_shaders = shaders;
    const qv_3d_renderer* r = renderer_for(rt, shaders);
    uint8_t* pixels = qv_image_data(image);
    bool ok = r->render(&f, pixels);
    // A GPU failure is retried in software with the same frame and pixel buffer.
    if (!ok && r != &s_software) {
        r = &s_software;
        ok = r->render(&f, pixels);
    }
    if (!ok) {  // no half-drawn image is handed out as a success
        const char* e = s_software.error();
        quovix_set_error(rt, "%s", *e ? e : "sem memória");
        qv_image_release(image);
        return nullptr;
    }
    // Runs after any fallback, so the description names the renderer that really drew the image.
    renderer_describe(r);
    return image;
}

void request_binaries(qv_rt* rt, qv_3d_shader* sh) {
    // The software renderer runs the program itself: no GPU binary is worth making then.
    if (std::strcmp(s_scene.choice, "software") == 0) return;
    const char* libs[2] = {"quovix-vk", "quovix-gl"};
    for (const char* lib : libs) {
        if (sh->bin_count >= 4) break;
        const qv_3d_renderer* r = renderer_of(rt, lib);
        if (!r || !r->compile || !r->available || !r->available()) continue;
        if (!r->shaders || !r->shaders()) continue;
        void* data = nullptr;
        size_t size = 0;
        char err[200] = "";
        // A failed compile only skips this library; its error text is dropped and the next one is
        // still tried.
        if (!r->compile(sh->glsl, sh->is_vertex, &data, &size, err, sizeof err)) continue;
        qv_3d_shader_bin* b = &sh->bins[sh->bin_count++];
        std::snprintf(b->renderer, sizeof b->renderer, "%s", r->name);
        // The bin keeps the renderer's buffer itself, not a copy.
        b->data = data;
        b->size = size;
    }
}

void frame_free() {
    std::free(s_draws);
    s_draws = nullptr;
    // Zeroed with the pointer, so a later grow_draws allocates afresh.
    s_draw_cap = 0;
}

}  // namespace d3
