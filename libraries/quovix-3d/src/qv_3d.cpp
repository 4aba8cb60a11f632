// 3D: the block side of the 3D library. Blocks build the one scene of the process,
// draw it into an image and compile shader stacks; compiled shaders travel between
// blocks as block values of the hidden type "3D._Shader".
#include "d3.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

using d3::object;
using d3::s_scene;

// A "3D._Shader" instance: the shader it holds and the `3D.Shader` block that made it.
struct handle {
    // Counted reference owned by this handle: eval_shader replaces it after a recompile and
    // handle_deinit releases it.
    qv_3d_shader* shader;
    // Back link without ownership. It lets handle_deinit empty the producer's slot, and
    // producer_deinit nulls it when the producer goes first.
    qv_block* producer;
};

// Set at the end of d3_init. While it is null, shader_of accepts no value at all.
qv_type_block* s_value_type;
// Live "3D._Shader" instances: a block value is trusted only when it names one of them.
qv_block** s_live;
// Entries 0 to s_live_count - 1 are in use, in no particular order, because live_remove fills gaps
// from the end.
int32_t s_live_count;
int32_t s_live_cap;
// Incremented before use, so the first shader gets id 1. A reused shader keeps its id, and only a
// real recompile takes a new one.
int32_t s_shader_ids;

// Returns false when memory runs out; the caller must then destroy the block, since an unlisted
// value would never be recognised by shader_of.
bool live_add(qv_block* b) {
    if (s_live_count == s_live_cap) {
        // Capacity goes 0, 16, 32, 64 and so on, so adding stays cheap on average.
        int32_t cap = s_live_cap ? s_live_cap * 2 : 16;
        // The result goes into a temporary because a failed realloc leaves the old array valid,
        // and s_live must keep pointing at it.
        void* p = std::realloc(s_live, (size_t)cap * sizeof(qv_block*));
        if (!p) return false;
        s_live = (qv_block**)p;
        s_live_cap = cap;
    }
    s_live[s_live_count++] = b;
    return true;
}

// Does nothing for a block that is not listed, which happens when eval_shader destroys a value
// that live_add refused.
void live_remove(qv_block* b) {
    for (int32_t i = 0; i < s_live_count; ++i)
        if (s_live[i] == b) {
            // The last entry moves into the gap: removing A from [A, B, C] leaves [C, B].
            s_live[i] = s_live[--s_live_count];
            return;
        }
}

// The shader a block value carries, or null for anything but a live "3D._Shader".
qv_3d_shader* shader_of(qv_value v) {
    // Kind comes first, because payload.block means something only for a QV_BLOCK value.
    if (v.kind != QV_BLOCK || !v.payload.block || !s_value_type) return nullptr;
    for (int32_t i = 0; i < s_live_count; ++i)
        if (s_live[i] == v.payload.block) {
            qv_block* b = v.payload.block;
            if (b->type != s_value_type || !b->data) return nullptr;
            // The result is borrowed. A caller that stores it must take its own reference, as
            // eval_shader_use does.
            return ((handle*)b->data)->shader;
        }
    return nullptr;
}

const char* text_in(qv_block* b, qv_rt* rt, uint32_t i) { return qv_block_input_text(b, rt, i); }
// Inputs arrive as double and are narrowed to float here, so a large finite number can turn into
// infinity; callers that care check for it.
float num_in(qv_block* b, qv_rt* rt, uint32_t i, double fallback) {
    return (float)qv_block_input_number(b, rt, i, fallback);
}
// Reads inputs first, first + 1 and first + 2 into out[0..2], each with fallback 0.
void vec_in(qv_block* b, qv_rt* rt, uint32_t first, float* out) {
    for (uint32_t k = 0; k < 3; ++k) out[k] = num_in(b, rt, first + k, 0);
}

object* object_in(qv_block* b, qv_rt* rt, uint32_t i) {
    return d3::object_get(rt, text_in(b, rt, i));
}

// ------------------------------------------------------- objects and meshes

void eval_scene(qv_block* b, qv_rt*) {
    // The flag is cleared before anything else in each evaluation function, so the early returns
    // on errors leave it cleared too.
    b->dirty = 0;
    d3::scene_reset();
}

// Shared by the four primitive blocks: input 0 is the name and inputs 1 to 3 are the position,
// matching s_TRRR.
void create(qv_block* b, qv_rt* rt, int32_t kind) {
    b->dirty = 0;
    float p[3];
    vec_in(b, rt, 1, p);
    d3::object_create(rt, kind, text_in(b, rt, 0), p);
}

void eval_cube(qv_block* b, qv_rt* rt) { create(b, rt, d3::KIND_CUBE); }
void eval_sphere(qv_block* b, qv_rt* rt) { create(b, rt, d3::KIND_SPHERE); }
void eval_plane(qv_block* b, qv_rt* rt) { create(b, rt, d3::KIND_PLANE); }
void eval_cylinder(qv_block* b, qv_rt* rt) { create(b, rt, d3::KIND_CYLINDER); }

void eval_mesh_create(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    d3::mesh_start(rt, text_in(b, rt, 0));
}

// `which` selects the list: 0 for positions, 1 for normals, anything else for texture coordinates.
// The lists grow independently, so the order in which vertices, normals and coordinates are pushed
// relative to each other does not matter here.
void mesh_append(qv_block* b, qv_rt* rt, int which) {
    b->dirty = 0;
    object* o = d3::mesh_get(rt, text_in(b, rt, 0));
    if (!o) return;
    float v[3];
    // Three numbers are read for texture coordinates as well, but that push passes a count of 2,
    // so v[2] is not used.
    vec_in(b, rt, 1, v);
    if (which == 0)
        d3::mesh_push(rt, &o->positions, v, 3, 64);
    else if (which == 1)
        d3::mesh_push(rt, &o->normals, v, 3, 64);
    else
        d3::mesh_push(rt, &o->uvs, v, 2, 64);
}

void eval_mesh_vert(qv_block* b, qv_rt* rt) { mesh_append(b, rt, 0); }
void eval_mesh_norm(qv_block* b, qv_rt* rt) { mesh_append(b, rt, 1); }
void eval_mesh_uv(qv_block* b, qv_rt* rt) { mesh_append(b, rt, 2); }

// Indices are truncated; one past the 32-bit range becomes 0, which no vertex has, so
// the triangle is dropped at finishing like any other bad index.
void eval_mesh_tri(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    object* o = d3::mesh_get(rt, text_in(b, rt, 0));
    if (!o) return;
    int32_t idx[3];
    for (uint32_t k = 0; k < 3; ++k) {
        double v = std::trunc(qv_block_input_number(b, rt, 1 + k, 0));
        // The range is tested while the value is still a double, because converting an
        // out-of-range double to int32_t is undefined behaviour. An input of 2.9 becomes 2, and
        // 3e9 becomes 0.
        idx[k] = std::isfinite(v) && v >= INT32_MIN && v <= INT32_MAX ? (int32_t)v : 0;
    }
    d3::mesh_push_tri(rt, o, idx);
}

void eval_mesh_finish(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    if (object* o = d3::mesh_get(rt, text_in(b, rt, 0))) d3::mesh_finish(rt, o);
}

// ------------------------------------------------- textures and materials

void eval_texture(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    d3::texture_load(rt, text_in(b, rt, 0), qv_value_as_image(qv_block_get_input(b, rt, 1)));
}

void eval_material(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* name = text_in(b, rt, 0);
    // An empty name is refused before material_create, as later blocks find a material by its name
    // alone.
    if (!*name) {
        quovix_set_error(rt, "dê um nome ao material");
        return;
    }
    d3::material_create(rt, name);
}

// Looks up the material named by input 0 and reports a missing one itself, so callers just return
// on null without setting a second error.
d3::material* material_in(qv_block* b, qv_rt* rt) {
    const char* name = text_in(b, rt, 0);
    d3::material* m = d3::material_find(name);
    if (!m) quovix_set_error(rt, "não existe o material '%s'", name);
    return m;
}

void eval_material_albedo(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    if (d3::material* m = material_in(b, rt))
        d3::material_set_texture(rt, m, false, text_in(b, rt, 1));
}

void eval_material_normal(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    if (d3::material* m = material_in(b, rt))
        d3::material_set_texture(rt, m, true, text_in(b, rt, 1));
}

void eval_material_color(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    d3::material* m = material_in(b, rt);
    if (!m) return;
    const char* text = text_in(b, rt, 1);
    // color_of gets room for four floats, while only the first three are copied below. The
    // material changes only after the text has been accepted.
    float c[4];
    if (!d3::color_of(text, c)) {
        quovix_set_error(rt, "cor desconhecida '%s'", text);
        return;
    }
    std::memcpy(m->color, c, 3 * sizeof(float));
}

void eval_material_use(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    // The material is resolved before the object, so when it is missing the object lookup does not
    // run and the error about the material stays the reported one.
    d3::material* m = material_in(b, rt);
    if (!m) return;
    // The object stores a pointer to the material, not a copy, so a later colour change through
    // eval_material_color reaches each object that uses it.
    if (object* o = object_in(b, rt, 1)) o->mat = m;
}

// ------------------------------------------ transforms, appearance, queries

void transform(qv_block* b, qv_rt* rt, int which) {
    b->dirty = 0;
    object* o = object_in(b, rt, 0);
    if (!o) return;
    float v[3];
    vec_in(b, rt, 1, v);
    for (int k = 0; k < 3; ++k) {
        switch (which) {
        case 0: o->position[k] = v[k]; break;
        case 1: o->position[k] += v[k]; break;
        case 2: o->rotation[k] = v[k]; break;
        // Wrapping keeps the angle small when a loop turns an object forever, since a growing
        // float would lose precision. 350 + 20 gives 10; fmod keeps the sign, so -350 - 20 gives
        // -10, the same orientation as 350.
        case 3: o->rotation[k] = std::fmod(o->rotation[k] + v[k], 360.0f); break;
        default: o->scale[k] = v[k]; break;
        }
    }
}

void eval_move_to(qv_block* b, qv_rt* rt) { transform(b, rt, 0); }
void eval_move_by(qv_block* b, qv_rt* rt) { transform(b, rt, 1); }
void eval_rot_to(qv_block* b, qv_rt* rt) { transform(b, rt, 2); }
void eval_rot_by(qv_block* b, qv_rt* rt) { transform(b, rt, 3); }
void eval_scale(qv_block* b, qv_rt* rt) { transform(b, rt, 4); }

void eval_color(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    object* o = object_in(b, rt, 0);
    if (!o) return;
    const char* text = text_in(b, rt, 1);
    float c[4];
    if (!d3::color_of(text, c)) {
        quovix_set_error(rt, "cor desconhecida '%s' (use um nome ou #rrggbb)", text);
        return;
    }
    // Only red, green and blue are taken. Opacity is a separate field set by eval_opacity, so
    // changing the colour does not alter it.
    std::memcpy(o->color, c, 3 * sizeof(float));
}

void eval_opacity(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    object* o = object_in(b, rt, 0);
    if (!o) return;
    float a = num_in(b, rt, 1, 1);
    // Clamps to 0..1: -0.5 gives 0 and 1.5 gives 1. NaN fails both comparisons and would be stored
    // as it is, hence the extra test that follows.
    o->opacity = a < 0 ? 0 : (a > 1 ? 1 : a);  // NaN reads as 1 below
    if (std::isnan(a)) o->opacity = 1;
}

// Visibility affects more than drawing: eval_touching reports no contact when either object is
// hidden. The object itself stays in the scene and keeps its transform.
void set_visible(qv_block* b, qv_rt* rt, uint8_t flag) {
    b->dirty = 0;
    if (object* o = object_in(b, rt, 0)) o->visible = flag;
}

void eval_show(qv_block* b, qv_rt* rt) { set_visible(b, rt, 1); }
void eval_hide(qv_block* b, qv_rt* rt) { set_visible(b, rt, 0); }

void eval_delete(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    d3::object_delete(text_in(b, rt, 0));
}

// `k` is the axis, 0 to 2. When the object is not found, the output is not set in this evaluation.
void coordinate(qv_block* b, qv_rt* rt, int k) {
    b->dirty = 0;
    if (object* o = object_in(b, rt, 0)) qv_block_set_output(b, 0, qv_value_real(o->position[k]));
}

void eval_x(qv_block* b, qv_rt* rt) { coordinate(b, rt, 0); }
void eval_y(qv_block* b, qv_rt* rt) { coordinate(b, rt, 1); }
void eval_z(qv_block* b, qv_rt* rt) { coordinate(b, rt, 2); }

void eval_exists(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    // Uses object_find rather than object_get: it takes no runtime, so asking for an unknown name
    // yields 0 instead of going through the lookup that can report an error.
    qv_block_set_output(b, 0, qv_value_integer(d3::object_find(text_in(b, rt, 0)) ? 1 : 0));
}

void eval_touching(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    object* a = object_in(b, rt, 0);
    if (!a) return;
    // the second lookup may not move the first: lookups never grow the array
    object* o = object_in(b, rt, 1);
    if (!o) return;
    bool touch = false;
    // An object does not touch itself, and hidden objects touch nothing; in both cases the output
    // is still set, to 0.
    if (a != o && a->visible && o->visible) {
        float alo[3], ahi[3], blo[3], bhi[3];
        d3::object_bounds(a, alo, ahi);
        d3::object_bounds(o, blo, bhi);
        touch = true;
        // Two boxes overlap only if their intervals overlap on all three axes. The comparisons
        // include equality, so intervals 0..1 and 1..2 count as touching, while 0..1 and 1.1..2 on
        // a single axis are enough to give false.
        for (int k = 0; k < 3; ++k) touch = touch && ahi[k] >= blo[k] && bhi[k] >= alo[k];
    }
    qv_block_set_output(b, 0, qv_value_integer(touch ? 1 : 0));
}

// Measures between the two positions, ignoring size, rotation and visibility. Offsets of 3, 4 and
// 0 give 5.
void eval_distance(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    object* a = object_in(b, rt, 0);
    if (!a) return;
    object* o = object_in(b, rt, 1);
    if (!o) return;
    // The squares are summed in double, so distant objects do not overflow the float range.
    double d2 = 0;
    for (int k = 0; k < 3; ++k)
        d2 += (double)(a->position[k] - o->position[k]) * (a->position[k] - o->position[k]);
    qv_block_set_output(b, 0, qv_value_real(std::sqrt(d2)));
}

// ------------------------------------------- camera, light and environment

void eval_camera(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    vec_in(b, rt, 0, s_scene.eye);
    vec_in(b, rt, 3, s_scene.target);
}

// NaN passes through unchanged because both comparisons are false, so eval_fov and eval_ambient
// test for it themselves.
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void eval_fov(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    float v = num_in(b, rt, 0, 60);
    // The limits keep the angle away from 0 and 180 degrees, where the tangent in mat_perspective
    // would reach zero or blow up. An input of 200 becomes 170.
    s_scene.fov = std::isnan(v) ? 60.0f : clampf(v, 5, 170);
}

void eval_light(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    float v[3];
    for (uint32_t k = 0; k < 3; ++k) v[k] = num_in(b, rt, k, 0);
    float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Written as a negated >= so that NaN is rejected too. Components around 1e20 overflow when
    // squared in float and are caught by isfinite. On any of these the previous direction stays in
    // place.
    if (!(len2 >= 1e-12f) || !std::isfinite(len2)) {
        quovix_set_error(rt, "a direção da luz não pode ser (0, 0, 0)");
        return;
    }
    float len = std::sqrt(len2);
    // Stored with length 1, so only the direction of the input counts: (0, 2, 0) becomes (0, 1,
    // 0).
    for (int k = 0; k < 3; ++k) s_scene.light_dir[k] = v[k] / len;
}

void eval_ambient(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    float v = num_in(b, rt, 0, 0.35);
    s_scene.ambient = std::isnan(v) ? 0.35f : clampf(v, 0, 1);
}

void eval_sky(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* text = text_in(b, rt, 0);
    // Here color_of writes straight into the scene, so s_scene.sky must have room for everything
    // it stores; objects and materials go through a temporary instead.
    if (!d3::color_of(text, s_scene.sky)) quovix_set_error(rt, "cor desconhecida '%s'", text);
}

void eval_fog(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    float start = num_in(b, rt, 0, 20);
    // A negative start becomes 0, while the end distance is stored as given. Nothing here requires
    // the end to lie beyond the start.
    s_scene.fog_start = start < 0 ? 0 : start;
    s_scene.fog_end = num_in(b, rt, 1, 60);
}

// ------------------------------------------------- images and renderers

void eval_image(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    int64_t w = qv_block_input_integer(b, rt, 0, 480), h = qv_block_input_integer(b, rt, 1, 360);
    // The range is checked before narrowing from 64 bits, otherwise a width of 4294967297 would
    // wrap to 1. A side below 0 or above 100000 becomes 0, and frame_image receives that 0.
    int32_t wi = w < 0 || w > 100000 ? 0 : (int32_t)w, hi = h < 0 || h > 100000 ? 0 : (int32_t)h;
    if (qv_image* image = d3::frame_image(rt, wi, hi)) {
        qv_block_set_output(b, 0, qv_value_image(image));
        // The reference obtained from frame_image is given back only after the output has been
        // set. Without this release each drawn frame would leave a reference behind.
        qv_image_release(image);
    }
}

void eval_use(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* t = text_in(b, rt, 0);
    // Text that matches none of the names below, such as the block's default "automático", leaves
    // the choice empty. Case is ignored, and "vk" and "gl" are stored under their long names, so
    // other code has to compare with just three.
    const char* choice = "";
    if (!strcasecmp(t, "vulkan") || !strcasecmp(t, "vk"))
        choice = "vulkan";
    else if (!strcasecmp(t, "opengl") || !strcasecmp(t, "gl"))
        choice = "opengl";
    else if (!strcasecmp(t, "software"))
        choice = "software";
    std::snprintf(s_scene.choice, sizeof s_scene.choice, "%s", choice);
}

void eval_renderer(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    // An empty description means that none has been recorded yet. A renderer is then picked for
    // the same kind of frame as the last one, with or without shaders, and described; later calls
    // reuse the stored text.
    if (!s_scene.description[0])
        d3::renderer_describe(d3::renderer_for(rt, d3::last_frame_had_shaders()));
    qv_block_set_output(b, 0, qv_value_text(s_scene.description));
}

void eval_count(qv_block* b, qv_rt*) {
    b->dirty = 0;
    qv_block_set_output(b, 0, qv_value_integer(s_scene.count));
}

// ------------------------------------------------------------- shaders

void handle_deinit(qv_block* block, qv_rt*) {
    live_remove(block);
    handle* h = (handle*)block->data;
    if (!h) return;
    d3::shader_release(h->shader);
    h->shader = nullptr;
    // The producer's data is a single qv_block* slot. It is cleared only while it still names this
    // block, so a slot that is already empty or refilled is not disturbed.
    if (h->producer && h->producer->data && *(qv_block**)h->producer->data == block)
        *(qv_block**)h->producer->data = nullptr;
    h->producer = nullptr;
}

// The counterpart of handle_deinit for a producer that goes first. It owns the value in its slot
// and destroys it; copies left in variables are then refused by shader_of, because the block has
// left the live list.
void producer_deinit(qv_block* block, qv_rt* rt) {
    qv_block** slot = (qv_block**)block->data;
    if (!slot || !*slot) return;
    qv_block* value = *slot;
    *slot = nullptr;
    // Both links are cut before the destruction, so handle_deinit does not reach back into the
    // block that is being torn down.
    if (value->data) ((handle*)value->data)->producer = nullptr;
    qv_block_destroy(value, rt);
}

// Returns the full length of the text, as snprintf does. With a null buffer the size is taken as
// 0, so a caller can measure first and then fill. The text is built in a 256-byte local and cut
// there if longer.
int handle_text(qv_block* block, char* buffer, size_t size) {
    const handle* h = block ? (const handle*)block->data : nullptr;
    char text[256];
    if (!h || !h->shader) {
        std::snprintf(text, sizeof text, "shader vazio");
    } else if (h->shader->bin_count == 0) {
        std::snprintf(text, sizeof text, "shader compilado");
    } else {
        int n = std::snprintf(text, sizeof text, "shader compilado (");
        // snprintf returns the length it wanted, so n can pass the end of `text`. Testing it
        // before each append keeps `sizeof text - n` from wrapping around to a huge size. Two
        // binaries read as "shader compilado (a: 10 bytes, b: 20 bytes)".
        for (int32_t i = 0; i < h->shader->bin_count && n < (int)sizeof text; ++i)
            n += std::snprintf(text + n, sizeof text - n, "%s%s: %zu bytes", i ? ", " : "",
                               h->shader->bins[i].renderer, h->shader->bins[i].size);
        if (n < (int)sizeof text) std::snprintf(text + n, sizeof text - n, ")");
    }
    return std::snprintf(buffer, buffer ? size : 0, "%s", text);
}

// The same value block is handed out on every evaluation; while the GLSL stays the same
// the shader (and its id, which GPU caches key on) stays too, so a stack compiled in a
// forever loop does not relink every frame.
void eval_shader(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_value in = qv_block_get_input(b, rt, 0);
    // An input of another kind is passed on as null, so that shader_compile supplies the message
    // for it as well.
    const qv_json_node* json = in.kind == QV_JSON ? qv_value_as_json(in) : nullptr;
    char err[200];
    d3::program* p = d3::shader_compile(json, err, sizeof err);
    // On a compile error the slot is left alone: the value from the last successful evaluation
    // keeps its shader, and objects painted with it keep theirs.
    if (!p) {
        quovix_set_error(rt, "shader: %s", err);
        return;
    }
    qv_block** slot = (qv_block**)b->data;
    // Null on the first evaluation, and again after the value block has been destroyed, since
    // handle_deinit empties the slot.
    handle* held = slot && *slot ? (handle*)(*slot)->data : nullptr;
    int32_t is_vertex = d3::shader_stage(p) == 2;
    // The stage is compared besides the source, because the same GLSL text compiled for the other
    // stage is a different shader.
    if (held && held->shader && held->shader->is_vertex == is_vertex &&
        std::strcmp(held->shader->glsl, d3::shader_glsl(p)) == 0) {
        // The fresh program was needed only for the comparison; the held shader has its own.
        d3::shader_free(p);
        qv_block_set_output(b, 0, qv_value_block(*slot));
        return;
    }
    qv_3d_shader* s = (qv_3d_shader*)std::calloc(1, sizeof(qv_3d_shader));
    if (!s) {
        d3::shader_free(p);
        quovix_set_error(rt, "sem memória");
        return;
    }
    s->id = ++s_shader_ids;
    s->version = 1;
    s->is_vertex = is_vertex;
    s->glsl = d3::shader_glsl(p);
    // From here on the shader owns the program, so the failure paths below call shader_release on
    // the shader instead of shader_free on the program.
    s->program = p;
    // This first reference is the local one. It passes to the handle at the end, or is released
    // when no value block can be made.
    s->refs = 1;
    d3::request_binaries(rt, s);
    if (!slot) {
        d3::shader_release(s);
        return;
    }
    // The value block is created once and then refilled, so a variable that holds it sees the
    // newest shader without being assigned again.
    if (!*slot) {
        qv_block* value = qv_block_create(rt, s_value_type);
        // live_add runs last, once the block and its data are known to exist. If any step fails,
        // the slot stays empty and the next evaluation tries again.
        if (!value || !value->data || !live_add(value)) {
            if (value) qv_block_destroy(value, rt);
            d3::shader_release(s);
            return;
        }
        ((handle*)value->data)->producer = b;
        *slot = value;
    }
    handle* h = (handle*)(*slot)->data;
    // Gives up only the handle's reference to the old shader. Objects that use it hold their own,
    // so they go on with the old one until "3D.ShaderUse" runs again.
    d3::shader_release(h->shader);
    h->shader = s;
    qv_block_set_output(b, 0, qv_value_block(*slot));
}

void eval_shader_use(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    object* o = object_in(b, rt, 1);
    if (!o) return;
    qv_value in = qv_block_get_input(b, rt, 0);
    if (qv_3d_shader* s = shader_of(in)) {
        // Retain comes before release because the object may already use this very shader; the
        // other order could drop its last reference and free it before it is stored.
        d3::shader_retain(s);
        d3::shader_release(o->shader);
        o->shader = s;
        return;
    }
    // A block value that is not a live shader is never read: it may point at freed memory.
    const char* t = in.kind == QV_BLOCK ? "?" : text_in(b, rt, 0);
    // Empty text or "nenhum" takes the shader off the object. A dead block value was given "?"
    // above, so it falls through to the error instead of silently removing the shader.
    if (!*t || !strcasecmp(t, "nenhum")) {
        d3::shader_release(o->shader);
        o->shader = nullptr;
        return;
    }
    quovix_set_error(rt,
                     "encaixe um shader compilado (\"compile o shader\" ou uma variável com ele)");
}

void eval_shader_glsl(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    // Reads whatever shader the value holds now, so after a recompile the text is that of the new
    // source.
    qv_3d_shader* s = shader_of(qv_block_get_input(b, rt, 0));
    if (!s) {
        quovix_set_error(rt, "encaixe um shader compilado");
        return;
    }
    qv_block_set_output(b, 0, qv_value_text(s->glsl));
}

// ------------------------------------------------------------------ table

const qv_port_desc s_T[] = {{"a", QV_TEXT}};
const qv_port_desc s_TRRR[] = {{"a", QV_TEXT}, {"b", QV_REAL}, {"c", QV_REAL}, {"d", QV_REAL}};
const qv_port_desc s_TRR[] = {{"a", QV_TEXT}, {"b", QV_REAL}, {"c", QV_REAL}};
const qv_port_desc s_TIII[] = {
    {"a", QV_TEXT}, {"b", QV_INTEGER}, {"c", QV_INTEGER}, {"d", QV_INTEGER}};
const qv_port_desc s_TM[] = {{"a", QV_TEXT}, {"b", QV_IMAGE}};
const qv_port_desc s_TT[] = {{"a", QV_TEXT}, {"b", QV_TEXT}};
const qv_port_desc s_TR[] = {{"a", QV_TEXT}, {"b", QV_REAL}};
const qv_port_desc s_R[] = {{"a", QV_REAL}};
const qv_port_desc s_RR[] = {{"a", QV_REAL}, {"b", QV_REAL}};
const qv_port_desc s_RRR[] = {{"a", QV_REAL}, {"b", QV_REAL}, {"c", QV_REAL}};
const qv_port_desc s_R6[] = {{"a", QV_REAL}, {"b", QV_REAL}, {"c", QV_REAL},
                             {"d", QV_REAL}, {"e", QV_REAL}, {"f", QV_REAL}};
const qv_port_desc s_II[] = {{"a", QV_INTEGER}, {"b", QV_INTEGER}};
const qv_port_desc s_J[] = {{"a", QV_JSON}};
// QV_NONE is used for shader inputs because eval_shader_use has to tell a block value from plain
// text, which a text port would not express.
const qv_port_desc s_A[] = {{"a", QV_NONE}};
const qv_port_desc s_AT[] = {{"a", QV_NONE}, {"b", QV_TEXT}};

const qv_port_desc s_image[] = {{"imagem", QV_IMAGE}};
const qv_port_desc s_real[] = {{"valor", QV_REAL}};
const qv_port_desc s_bool[] = {{"sim?", QV_INTEGER}};
const qv_port_desc s_text[] = {{"texto", QV_TEXT}};
const qv_port_desc s_int[] = {{"valor", QV_INTEGER}};
const qv_port_desc s_shader[] = {{"shader", QV_BLOCK}};

// One flag for the single input of "3D.Shader". It marks a socket that takes a stack of blocks as
// code, which eval_shader receives as JSON.
const int32_t s_stack_in[] = {QV_IN_STACK_CODE};

// In each label %1 stands for input 0, %2 for input 1 and so on. `defaults` lists the starting
// values in the same order, separated by '|', so "|chão" leaves the first one empty. data_size
// must match what the functions cast `data` to: a handle for "3D._Shader" and one qv_block* for
// "3D.Shader".
const qv_block_def s_blocks[] = {
    QV_BLOCK("3D._Shader", nullptr, nullptr, nullptr, nullptr, .flags = QV_TYPE_HIDDEN,
             .value_text = handle_text, .data_size = sizeof(handle), .deinit = handle_deinit),
    QV_BLOCK("3D.Scene", nullptr, nullptr, eval_scene,
             "Apaga os objetos e volta câmera, luz e céu ao padrão", .label = "nova cena 3D"),
    QV_BLOCK("3D.Cube", s_TRRR, nullptr, eval_cube,
             "Cubo de lado 1 com esse nome (troca se já existir)",
             .label = "crie cubo %1 em x %2 y %3 z %4", .defaults = "jogador|0|0.5|0"),
    QV_BLOCK("3D.Sphere", s_TRRR, nullptr, eval_sphere, "Esfera de diâmetro 1",
             .label = "crie esfera %1 em x %2 y %3 z %4", .defaults = "bola|0|0.5|0"),
    QV_BLOCK("3D.Plane", s_TRRR, nullptr, eval_plane, "Plano deitado de 10 por 10",
             .label = "crie plano %1 em x %2 y %3 z %4", .defaults = "chão|0|0|0"),
    QV_BLOCK("3D.Cylinder", s_TRRR, nullptr, eval_cylinder, "Cilindro em pé, diâmetro 1 e altura 1",
             .label = "crie cilindro %1 em x %2 y %3 z %4", .defaults = "moeda|0|0.5|0"),
    QV_BLOCK("3D.MeshCreate", s_T, nullptr, eval_mesh_create,
             "Começa uma malha personalizada (os vértices e triângulos vêm nos blocos seguintes)",
             .label = "crie a malha %1", .defaults = "minha malha"),
    QV_BLOCK(
        "3D.MeshVertex", s_TRRR, nullptr, eval_mesh_vert, "Empilha um vértice (posição) na malha",
        .label = "na malha %1 adicione o vértice x %2 y %3 z %4", .defaults = "minha malha|0|0|0"),
    QV_BLOCK("3D.MeshNormal", s_TRRR, nullptr, eval_mesh_norm,
             "Empilha a normal de um vértice (sem nenhuma, a malha calcula das faces)",
             .label = "na malha %1 adicione a normal x %2 y %3 z %4",
             .defaults = "minha malha|0|1|0"),
    QV_BLOCK("3D.MeshUV", s_TRR, nullptr, eval_mesh_uv,
             "Empilha a coordenada de textura (0 a 1) de um vértice",
             .label = "na malha %1 adicione a texcoord u %2 v %3", .defaults = "minha malha|0|0"),
    QV_BLOCK("3D.MeshTri", s_TIII, nullptr, eval_mesh_tri,
             "Um triângulo pelos números dos vértices (1 = o primeiro)",
             .label = "na malha %1 adicione o triângulo %2 %3 %4", .defaults = "minha malha|1|2|3"),
    QV_BLOCK("3D.MeshFinish", s_T, nullptr, eval_mesh_finish,
             "Monta a malha (com as normais que faltam) e a deixa pronta para desenhar",
             .label = "finalize a malha %1", .defaults = "minha malha"),
    QV_BLOCK("3D.Texture", s_TM, nullptr, eval_texture,
             "Guarda uma textura com esse nome a partir de uma imagem",
             .label = "crie a textura %1 da imagem %2", .defaults = "telha|"),
    QV_BLOCK("3D.Material", s_T, nullptr, eval_material, "Começa um material (cor + texturas)",
             .label = "crie o material %1", .defaults = "meu material"),
    QV_BLOCK("3D.MaterialAlbedo", s_TT, nullptr, eval_material_albedo,
             "A textura que dá a cor do material",
             .label = "no material %1 use a textura %2 como albedo",
             .defaults = "meu material|telha"),
    QV_BLOCK("3D.MaterialNormal", s_TT, nullptr, eval_material_normal,
             "A textura de relevo (normal map) do material",
             .label = "no material %1 use a textura %2 como normal",
             .defaults = "meu material|relevo"),
    QV_BLOCK("3D.MaterialColor", s_TT, nullptr, eval_material_color,
             "A cor que multiplica a textura (padrão branco)",
             .label = "no material %1 use a cor %2", .defaults = "meu material|branco"),
    QV_BLOCK("3D.MaterialUse", s_TT, nullptr, eval_material_use,
             "O objeto passa a usar o material (textura e cor)",
             .label = "use o material %1 no objeto %2", .defaults = "meu material|jogador"),
    QV_BLOCK("3D.MoveTo", s_TRRR, nullptr, eval_move_to, "Põe o objeto nessa posição",
             .label = "mova %1 para x %2 y %3 z %4", .defaults = "jogador|0|0.5|0"),
    QV_BLOCK("3D.MoveBy", s_TRRR, nullptr, eval_move_by, "Soma à posição do objeto",
             .label = "mova %1 por x %2 y %3 z %4", .defaults = "jogador|0|0|0.1"),
    QV_BLOCK("3D.RotateTo", s_TRRR, nullptr, eval_rot_to, "Rotação nos eixos x, y e z (em graus)",
             .label = "gire %1 para x %2 y %3 z %4 graus", .defaults = "jogador|0|45|0"),
    QV_BLOCK("3D.RotateBy", s_TRRR, nullptr, eval_rot_by, "Soma à rotação do objeto",
             .label = "gire %1 por x %2 y %3 z %4 graus", .defaults = "jogador|0|5|0"),
    QV_BLOCK("3D.Scale", s_TRRR, nullptr, eval_scale, "Escala do objeto em cada eixo",
             .label = "mude o tamanho de %1 para x %2 y %3 z %4", .defaults = "chão|20|1|20"),
    QV_BLOCK("3D.Color", s_TT, nullptr, eval_color,
             "Cor por nome (vermelho, azul, dourado...) ou #rrggbb",
             .label = "mude a cor de %1 para %2", .defaults = "jogador|vermelho"),
    QV_BLOCK("3D.Opacity", s_TR, nullptr, eval_opacity,
             "0 = invisível, 1 = sólido (água, vidro, fantasmas)",
             .label = "mude a opacidade de %1 para %2", .defaults = "água|0.6"),
    QV_BLOCK("3D.Show", s_T, nullptr, eval_show, "Volta a desenhar o objeto",
             .label = "mostre o objeto %1", .defaults = "jogador"),
    QV_BLOCK("3D.Hide", s_T, nullptr, eval_hide, "Deixa de desenhar o objeto (e ele não encosta)",
             .label = "esconda o objeto %1", .defaults = "jogador"),
    QV_BLOCK("3D.Delete", s_T, nullptr, eval_delete, "Tira o objeto da cena",
             .label = "apague o objeto %1", .defaults = "jogador"),
    QV_BLOCK("3D.X", s_T, s_real, eval_x, "Posição x", .label = "x do objeto %1",
             .defaults = "jogador"),
    QV_BLOCK("3D.Y", s_T, s_real, eval_y, "Posição y", .label = "y do objeto %1",
             .defaults = "jogador"),
    QV_BLOCK("3D.Z", s_T, s_real, eval_z, "Posição z", .label = "z do objeto %1",
             .defaults = "jogador"),
    QV_BLOCK("3D.Exists", s_T, s_bool, eval_exists, "Verdadeiro se há um objeto com esse nome",
             .label = "existe o objeto %1?", .defaults = "jogador"),
    QV_BLOCK("3D.Touching", s_TT, s_bool, eval_touching, "As caixas dos dois objetos se cruzam?",
             .label = "objeto %1 encosta em %2", .defaults = "jogador|moeda"),
    QV_BLOCK("3D.Distance", s_TT, s_real, eval_distance, "Distância entre os centros",
             .label = "distância entre %1 e %2", .defaults = "jogador|moeda"),
    QV_BLOCK("3D.Camera", s_R6, nullptr, eval_camera,
             "Posição da câmera e o ponto para onde ela olha",
             .label = "câmera em x %1 y %2 z %3 olhando para x %4 y %5 z %6",
             .defaults = "0|6|10|0|0|0"),
    QV_BLOCK("3D.Fov", s_R, nullptr, eval_fov, "Ângulo vertical que a câmera enxerga",
             .label = "campo de visão da câmera %1 graus", .defaults = "60"),
    QV_BLOCK("3D.Light", s_RRR, nullptr, eval_light, "Direção de onde vem a luz do sol",
             .label = "luz vindo de x %1 y %2 z %3", .defaults = "0.4|1|0.6"),
    QV_BLOCK("3D.Ambient", s_R, nullptr, eval_ambient, "Claridade das partes na sombra (0 a 1)",
             .label = "luz ambiente %1", .defaults = "0.35"),
    QV_BLOCK("3D.Sky", s_T, nullptr, eval_sky, "Cor do fundo", .label = "cor do céu %1",
             .defaults = "#87c7fa"),
    QV_BLOCK("3D.Fog", s_RR, nullptr, eval_fog,
             "Longe da câmera tudo some na cor do céu: começa na 1a distância e cobre tudo na 2a "
             "(0 e 0 = sem névoa)",
             .label = "névoa de %1 até %2", .defaults = "20|60"),
    QV_BLOCK("3D.Image", s_II, s_image, eval_image,
             "Desenha a cena numa imagem (use com \"desenhe\")",
             .label = "imagem da cena de %1 por %2", .defaults = "480|360"),
    QV_BLOCK("3D.Use", s_T, nullptr, eval_use, "vulkan, opengl, software ou automático",
             .label = "use o renderizador %1", .defaults = "automático"),
    QV_BLOCK("3D.Renderer", nullptr, s_text, eval_renderer,
             "Quem desenhou o último quadro (e em qual placa)", .label = "renderizador da cena"),
    QV_BLOCK("3D.Count", nullptr, s_int, eval_count, "Quantos objetos a cena tem",
             .label = "número de objetos 3D"),
    QV_BLOCK("3D.Shader", s_J, s_shader, eval_shader,
             "Compila a pilha de blocos de Shader encaixada (não a executa) e devolve o shader "
             "compilado, com o "
             "binário de cada renderizador",
             .label = "compile o shader %1", .input_flags = s_stack_in,
             .data_size = sizeof(qv_block*), .deinit = producer_deinit),
    QV_BLOCK("3D.ShaderUse", s_AT, nullptr, eval_shader_use,
             "O objeto passa a ser pintado pelo shader (vazio ou \"nenhum\" volta ao normal)",
             .label = "use o shader %1 no objeto %2", .defaults = "|chão"),
    QV_BLOCK("3D.ShaderGlsl", s_A, s_text, eval_shader_glsl,
             "O código GLSL que o shader virou (para ver ou estudar)",
             .label = "GLSL do shader %1"),
};

const qv_category s_category = {"3D", {0.36f, 0.42f, 0.86f, 1.0f}, {0.25f, 0.30f, 0.66f, 1.0f}};

// The order matters: primitives and scene are ready before the blocks are registered, and the
// shader type can be looked up only once registration has succeeded. A false return means the
// library did not start.
bool d3_init(qv_rt* rt, qv_library* lib) {
    qv_library_set_category(lib, &s_category);
    if (!d3::primitives_build()) return false;
    d3::scene_reset();
    lib->api = &d3::s_software;
    if (!qv_register_blocks(rt, lib, &s_category, "src/qv_3d", s_blocks, QV_COUNT_OF(s_blocks)))
        return false;
    // Shader values are recognised by this type's pointer, never by its name.
    s_value_type = qv_block_as_type(qv_library_find(lib, "3D._Shader"));
    // Without the hidden type no shader value could be created or recognised, so a failed lookup
    // fails the whole start.
    return s_value_type != nullptr;
}

// Accepts a null library. The api pointer is withdrawn before the scene is freed, so the library
// no longer offers the renderer during teardown.
void d3_deinit(qv_rt*, qv_library* lib) {
    if (lib) lib->api = nullptr;
    d3::scene_free();
}

const qv_lib_desc _qv_lib_desc_3d = {
    .name = "quovix-3d", .version = "1.0.0", .init = d3_init, .deinit = d3_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_3d_get_library, _qv_lib_desc_3d)
