/* Quovix 3D renderers: the renderer record that "quovix-3d" keeps for its software
 * renderer and that "quovix-gl" and "quovix-vk" publish in their library record's `api`
 * slot, and the records a frame lends to a renderer for the length of one call.
 *
 * Matrices are 4x4 f32, column-major (row r, column c at c*4 + r); clip = proj x view x
 * model x position; depth maps to -1..1. Records belong to the 3D library and are valid
 * only during the call that receives them; renderers never change them. */
#ifndef QUOVIX_RENDER3D_H
#define QUOVIX_RENDER3D_H

#include "core.h"

QV_BEGIN_DECLS

/* A record whose version differs is ignored. */
#define QV_3D_RENDERER_VERSION 8

typedef struct qv_3d_mesh {
    int32_t id;      /* 1..255: 1 cube, 2 sphere, 3 plane, 4 cylinder, then custom meshes */
    int32_t version; /* a renderer caching by id uploads again when it differs */
    float* verts;    /* vert_count x (position xyz, normal xyz, uv) */
    int32_t vert_count;
    uint32_t* indices; /* three per triangle, counter-clockwise seen from outside */
    int32_t index_count;
} qv_3d_mesh;

typedef struct qv_3d_texture {
    int32_t id;
    int32_t version;
    uint8_t* rgba; /* width x height texels R, G, B, A, rows from the top; null: no pixels */
    int32_t width;
    int32_t height;
    char name[48];
    qv_image* image; /* one reference */
    uint8_t* pixels; /* owned; the same buffer as rgba */
    int32_t refs;
} qv_3d_texture;

typedef struct qv_3d_shader_bin {
    char renderer[16];
    void* data; /* malloc'd, owned */
    size_t size;
} qv_3d_shader_bin;

typedef struct qv_3d_shader {
    int32_t id;
    int32_t version;
    int32_t is_vertex; /* 1: function qv_vert; 0: function qv_shade */
    const char* glsl;  /* owned by program */
    qv_3d_shader_bin bins[4];
    int32_t bin_count;
    void* program; /* the compiled program the software renderer runs */
    int32_t refs;
} qv_3d_shader;

typedef struct qv_3d_draw {
    const qv_3d_mesh* mesh;
    float model[16];
    float mvp[16];
    float normal_mat[9];
    float color[4];
    const qv_3d_shader* shader;
    const qv_3d_texture* albedo;
    const qv_3d_texture* normal_map;
} qv_3d_draw;

typedef struct qv_3d_frame {
    int32_t width; /* 8..4096 */
    int32_t height;
    float view[16];
    float proj[16];
    float view_proj[16];
    float clear[4];
    float light_dir[3]; /* unit vector towards the light */
    float ambient;
    float time;
    float fog_color[3];
    float fog_start;
    float fog_end; /* fog only when fog_end > fog_start */
    const qv_3d_draw* draws;
    int32_t draw_count;
    int32_t opaque_count; /* leading draws with alpha >= 0.999; the rest far to near */
} qv_3d_frame;

typedef struct qv_3d_renderer {
    int32_t version;
    const char* name; /* "software", "opengl", "vulkan" */
    bool (*available)(void);
    /* Draws into width x height RGBA pixels; true only when every pixel was written. */
    bool (*render)(const qv_3d_frame* frame, uint8_t* pixels);
    const char* (*device)(void);
    const char* (*error)(void);
    bool (*shaders)(void);
    /* GLSL function text to the renderer's binary (malloc'd); null for the software one. */
    bool (*compile)(const char* glsl, int32_t is_vertex, void** out_data, size_t* out_size,
                    char* err, size_t err_size);
} qv_3d_renderer;

QV_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(qv_3d_mesh) == 40, "qv_3d_mesh");
static_assert(offsetof(qv_3d_texture, name) == 24, "qv_3d_texture.name");
static_assert(offsetof(qv_3d_shader, bins) == 24, "qv_3d_shader.bins");
static_assert(offsetof(qv_3d_draw, color) == 8 + 64 * 2 + 36, "qv_3d_draw.color");
static_assert(offsetof(qv_3d_frame, draws) == 8 + 192 + 16 + 12 + 8 + 12 + 8, "qv_3d_frame");
static_assert(offsetof(qv_3d_renderer, compile) == 56, "qv_3d_renderer.compile");
#endif

#endif
