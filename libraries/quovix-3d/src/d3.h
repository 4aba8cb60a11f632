// The 3D library's internals shared by its files: the scene, meshes and textures
// (scene.cpp), matrices (math.cpp), frame building (frame.cpp), the software renderer
// (software.cpp) and the shader-block compiler (shader.cpp).
#pragma once

#include "quovix.h"
#include "quovix/json.h"
#include "quovix/render3d.h"

#include <cstddef>
#include <cstdint>

namespace d3 {

// ------------------------------------------------------------------ math

void mat_identity(float* m);
void mat_mul(float* out, const float* a, const float* b);
void mat_perspective(float* m, float fovy_degrees, float aspect, float near_z, float far_z);
void mat_look_at(float* m, const float* eye, const float* target, const float* up);
// R = Ry x Rx x Rz for rotation angles in degrees, as a 4x4 matrix.
void mat_rotation(float* m, const float* degrees);

// ----------------------------------------------------------------- scene

template <typename T>
struct build_list {
    T* data;
    int32_t count;
    int32_t cap;
};

struct material {
    char name[48];
    qv_3d_texture* albedo;
    qv_3d_texture* normal_map;
    float color[3];
};

enum { KIND_CUBE = 0, KIND_SPHERE = 1, KIND_PLANE = 2, KIND_CYLINDER = 3, KIND_CUSTOM = 5 };

struct object {
    char name[48];
    int32_t kind;
    float position[3];
    float rotation[3];
    float scale[3];
    float color[3];
    float opacity;
    uint8_t visible;
    qv_3d_shader* shader;
    material* mat;
    build_list<float> positions;
    build_list<float> normals;
    build_list<float> uvs;
    build_list<int32_t> tris;
    qv_3d_mesh mesh;
    float bounds_min[3];
    float bounds_max[3];
};

enum { MAX_OBJECTS = 4096 };

struct scene {
    object* objects;
    int32_t count;
    int32_t cap;
    float eye[3];
    float target[3];
    float fov;
    float light_dir[3];
    float ambient;
    float sky[4];
    float fog_start;
    float fog_end;
    char choice[16];
    char description[64];
    double start_time;
    material** materials;
    int32_t material_count;
    int32_t material_cap;
    qv_3d_texture** textures;
    int32_t texture_count;
    int32_t texture_cap;
};

extern scene s_scene;

double now_seconds();
// Colour by name or "#rrggbb" (exactly six hexadecimal digits); alpha 1.
bool color_of(const char* text, float out[4]);

object* object_find(const char* name);
object* object_get(qv_rt* rt, const char* name);  // with "não existe o objeto 3D '%s'"
object* mesh_get(qv_rt* rt, const char* name);    // kind custom, else "não existe a malha '%s'"
bool object_create(qv_rt* rt, int32_t kind, const char* name, const float* position);
bool mesh_start(qv_rt* rt, const char* name);
bool mesh_push(qv_rt* rt, build_list<float>* list, const float* values, int32_t n,
               int32_t first_cap);
bool mesh_push_tri(qv_rt* rt, object* o, const int32_t* indices);
bool mesh_finish(qv_rt* rt, object* o);
void object_delete(const char* name);
void object_bounds(const object* o, float* lo, float* hi);

bool texture_load(qv_rt* rt, const char* name, qv_image* image);
qv_3d_texture* texture_find(const char* name);
void texture_release(qv_3d_texture* t);
material* material_find(const char* name);
material* material_create(qv_rt* rt, const char* name);
bool material_set_texture(qv_rt* rt, material* m, bool normal_map, const char* texture);

void scene_reset();
void scene_free();  // deinit: objects, primitives, draws
bool primitives_build();
void primitives_free();
const qv_3d_mesh* primitive(int32_t kind);
int32_t live_mesh_ids();     // custom-mesh ids in use
int32_t live_texture_ids();  // texture ids in use

// ------------------------------------------------------------- shaders

struct program;

program* shader_compile(const qv_json_node* json, char* err, size_t err_size);
void shader_free(program* p);
const char* shader_glsl(const program* p);
int32_t shader_stage(const program* p);
int64_t shader_cost(const program* p);  // nodes, the work of one run
// Input record: P, N, L (3 each), UV (2), base, tex (3 each), light, time.
void shader_run(const program* p, const float* input, float* out);
void shader_run_vertex(const program* p, const float* input, float* out);

void shader_retain(qv_3d_shader* s);
void shader_release(qv_3d_shader* s);

// --------------------------------------------------------------- frames

extern const qv_3d_renderer s_software;
void software_free();
// Frame building for `3D.Image`: a new image (the caller's) or null with the error set.
qv_image* frame_image(qv_rt* rt, int32_t width, int32_t height);
const qv_3d_renderer* renderer_for(qv_rt* rt, bool need_shaders);
void renderer_describe(const qv_3d_renderer* r);
bool last_frame_had_shaders();
void request_binaries(qv_rt* rt, qv_3d_shader* s);
void frame_free();

}  // namespace d3
