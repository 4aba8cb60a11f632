// The one 3D scene of the process: objects, custom meshes, textures, materials, the
// primitive meshes and object bounds.
//
// Mesh and texture ids are what renderer caches key on. Ids are reused once their owner
// goes, so a long session never runs out of them; every (re)build takes its version from
// one process-wide counter, so a reused id never matches a cache entry of older data.
#include "d3.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "quovix/util/utf8.h"

namespace d3 {

// The functions below share this instance without taking a lock. Objects sit by value in one array
// that moves when it grows and closes up on deletion, so an object pointer is good only until the
// next call that may add or delete an object.
scene s_scene;

namespace {

// Opaque RGBA in the 0 to 1 range, about 135, 199, 250 in bytes. scene_reset copies it into the
// scene.
const float k_sky[4] = {0.53f, 0.78f, 0.98f, 1.0f};

// Indexed by object kind 0 to 3, while the ids run one higher, 1 to 4. Custom meshes start at 5,
// so the two ranges never meet.
qv_3d_mesh s_prims[4];
bool s_prims_built;

// Custom-mesh ids 5..255, in use or free; texture ids from a free list past a counter.
bool s_mesh_id_used[256];
int32_t s_version = 1;  // primitives hold version 1
// A stack of returned ids. Only its first s_free_texture_count entries mean anything; the capacity
// doubles as ids come back.
int32_t* s_free_texture_ids;
int32_t s_free_texture_count;
int32_t s_free_texture_cap;
int32_t s_next_texture_id = 1;
int32_t s_live_textures;

// The increment comes before the return, so the first call yields 2 and the restart after
// INT32_MAX yields 2 as well. Version 1 thus stays with the primitives.
int32_t next_version() {
    if (s_version == INT32_MAX) s_version = 1;  // 2^31 rebuilds: caches have long turned over
    return ++s_version;
}

// Takes the lowest free id by a linear scan over 251 slots. 0 means that none is left, and it also
// marks an object whose mesh has never been finished, so it must not be handed out as an id.
int32_t mesh_id_take() {
    for (int32_t id = 5; id < 256; ++id)
        if (!s_mesh_id_used[id]) {
            s_mesh_id_used[id] = true;
            return id;
        }
    return 0;
}

// The range test lets callers pass 0 for a mesh that never got an id, and keeps the primitive ids
// 1 to 4 out of the pool.
void mesh_id_give(int32_t id) {
    if (id >= 5 && id < 256) s_mesh_id_used[id] = false;
}

// The most recently returned id goes out first. With 1, 2 and 3 taken and 2 given back, the next
// two calls return 2 and then 4.
int32_t texture_id_take() {
    ++s_live_textures;
    if (s_free_texture_count > 0) return s_free_texture_ids[--s_free_texture_count];
    return s_next_texture_id++;
}

// The live count drops before the list is touched, so it stays right even when the list cannot
// grow and the id is lost.
void texture_id_give(int32_t id) {
    --s_live_textures;
    if (s_free_texture_count == s_free_texture_cap) {
        int32_t cap = s_free_texture_cap ? s_free_texture_cap * 2 : 16;
        void* p = std::realloc(s_free_texture_ids, (size_t)cap * sizeof(int32_t));
        if (!p) return;  // the id is lost, not reused: harmless
        s_free_texture_ids = (int32_t*)p;
        s_free_texture_cap = cap;
    }
    s_free_texture_ids[s_free_texture_count++] = id;
}

// dst must have room for 48 bytes, the limit handed to utf8_copy for object, texture and material
// names alike.
void copy_name(char* dst, const char* src) { quovix::util::utf8_copy(dst, 48, src); }

template <typename T>
void list_free(build_list<T>* l) {
    // Resetting the whole list after the free clears pointer, count and capacity together, so a
    // second call frees null and the next push starts from the first capacity again.
    std::free(l->data);
    *l = build_list<T>{};
}

// Drops the build lists, the finished mesh and the bounds, but leaves name, kind, transform and
// shader alone. It reads o->kind to decide what it owns, so it has to run before object_defaults
// stores a new kind.
void mesh_clear(object* o) {
    list_free(&o->positions);
    list_free(&o->normals);
    list_free(&o->uvs);
    list_free(&o->tris);
    // Only a custom object owns its vertex and index buffers and holds an id from the pool, so
    // only then are they given back.
    if (o->kind == KIND_CUSTOM) {
        std::free(o->mesh.verts);
        std::free(o->mesh.indices);
        mesh_id_give(o->mesh.id);
    }
    // Zeroing the pointers and the id is what makes a repeated clear harmless: free gets null and
    // mesh_id_give ignores 0.
    std::memset(&o->mesh, 0, sizeof o->mesh);
    std::memset(o->bounds_min, 0, sizeof o->bounds_min);
    std::memset(o->bounds_max, 0, sizeof o->bounds_max);
}

// Sets up a new object and also resets an old one that is reused under the same name. It does not
// touch the position, which each caller writes itself.
void object_defaults(object* o, int32_t kind) {
    o->kind = kind;
    std::memset(o->rotation, 0, sizeof o->rotation);
    for (int i = 0; i < 3; ++i) o->scale[i] = 1.0f, o->color[i] = 0.8f;
    // The plane mesh is one unit wide, so this makes a 10 by 10 floor. Y keeps a scale of 1.
    if (kind == KIND_PLANE) o->scale[0] = o->scale[2] = 10.0f;
    o->opacity = 1.0f;
    o->visible = 1;
    // A reused object may still hold a shader, and its reference must be dropped before the
    // pointer is cleared. On a fresh object the pointer is null, which shader_release accepts.
    shader_release(o->shader);
    o->shader = nullptr;
}

// The object of that name, or a new zero-filled one; null when the scene is full or
// cannot grow (*full tells which).
object* object_take(const char* name, bool* full) {
    // An existing object comes back unchanged with its old mesh and shader, so callers must clear
    // it before giving it a new kind.
    object* o = object_find(name);
    *full = false;
    if (o) return o;
    scene& s = s_scene;
    if (s.count >= MAX_OBJECTS) {
        *full = true;
        return nullptr;
    }
    if (s.count == s.cap) {
        int32_t cap = s.cap ? s.cap * 2 : 64;
        // The result goes to a local first, so on failure the old array and its objects remain
        // usable. On success the array may have moved, and earlier object pointers are then stale.
        void* p = std::realloc(s.objects, (size_t)cap * sizeof(object));
        if (!p) return nullptr;
        s.objects = (object*)p;
        s.cap = cap;
    }
    o = &s.objects[s.count++];
    // The slot may be raw memory from realloc or still hold the bytes of a deleted or moved
    // object. Without the zero fill, mesh_clear would free pointers that belong to someone else.
    std::memset(o, 0, sizeof *o);
    copy_name(o->name, name);
    return o;
}

// Ensures room for need elements without changing the count. first_cap must be above zero, since
// doubling zero would never reach need. On failure the list keeps its old data and capacity.
template <typename T>
bool grow(build_list<T>* l, int32_t need, int32_t first_cap) {
    if (need <= l->cap) return true;
    // The doubling runs in 64 bits so that it cannot overflow. With a capacity of 96 and a need of
    // 97 it becomes 192.
    int64_t cap = l->cap ? (int64_t)l->cap * 2 : first_cap;
    while (cap < need) cap *= 2;
    // At four bytes an element this keeps the buffer below 2 GB, and the result fits the 32-bit
    // capacity.
    if (cap > INT32_MAX / 4) return false;
    void* p = std::realloc(l->data, (size_t)cap * sizeof(T));
    if (!p) return false;
    l->data = (T*)p;
    l->cap = (int32_t)cap;
    return true;
}

// out must not overlap a or b, because each component is written while the inputs are still
// needed.
void vec_cross(float* out, const float* a, const float* b) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Vertex lists under construction for one primitive.
struct mesh_builder {
    // The builder borrows both buffers from the mesh and checks no bounds. prim_alloc must
    // therefore be given the exact counts that the build function will write.
    float* v;
    uint32_t* idx;
    int32_t nv = 0, ni = 0;
    void vert(float px, float py, float pz, float nx, float ny, float nz, float u, float w) {
        // Eight floats a vertex: position, normal, then texture coordinates. Vertex 3 starts at
        // float 24. mesh_finish writes the same layout.
        float* p = v + nv++ * 8;
        p[0] = px, p[1] = py, p[2] = pz, p[3] = nx, p[4] = ny, p[5] = nz, p[6] = u, p[7] = w;
    }
    void tri(uint32_t a, uint32_t b, uint32_t c) { idx[ni++] = a, idx[ni++] = b, idx[ni++] = c; }
};

// Fills in the mesh even when an allocation fails, so the caller must then run primitives_free,
// which releases whichever half succeeded.
bool prim_alloc(qv_3d_mesh* m, int32_t id, int32_t nv, int32_t ni, mesh_builder* b) {
    m->id = id;
    m->version = 1;
    m->verts = (float*)std::malloc((size_t)nv * 8 * sizeof(float));
    m->indices = (uint32_t*)std::malloc((size_t)ni * sizeof(uint32_t));
    m->vert_count = nv;
    m->index_count = ni;
    b->v = m->verts;
    b->idx = m->indices;
    b->nv = b->ni = 0;
    return m->verts && m->indices;
}

// Four vertices a face rather than eight shared corners, because each face needs its own flat
// normal and texture coordinates. That gives 24 vertices and 36 indices.
void build_cube(mesh_builder& b) {
    const float normals[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                 {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        const float* n = normals[f];
        float a[3] = {0, 1, 0};
        // The helper axis must not be parallel to the normal, or the cross product would be zero.
        // Faces looking along Y therefore use X instead of Y.
        if (std::fabs(n[1]) > 0.5f) a[0] = 1, a[1] = 0;
        float u[3], v[3], c[3] = {0.5f * n[0], 0.5f * n[1], 0.5f * n[2]};
        vec_cross(u, n, a);
        // With u = n x a and v = n x u, u x v points back along n, so the corner order below winds
        // counter-clockwise seen from outside. For n = (1,0,0) this gives u = (0,0,1) and v =
        // (0,-1,0).
        vec_cross(v, n, u);
        const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        uint32_t base = (uint32_t)b.nv;
        for (int k = 0; k < 4; ++k) {
            float p[3];
            for (int i = 0; i < 3; ++i) p[i] = c[i] + corners[k][0] * u[i] + corners[k][1] * v[i];
            b.vert(p[0], p[1], p[2], n[0], n[1], n[2], uvs[k][0], uvs[k][1]);
        }
        b.tri(base, base + 1, base + 2);
        b.tri(base, base + 2, base + 3);
    }
}

// A grid of 15 rings from the top pole down, each with 21 points. The last point of a ring repeats
// the first position with u = 1 instead of 0, so the texture closes without a smear. That makes
// 315 vertices.
void build_sphere(mesh_builder& b) {
    for (int i = 0; i <= 14; ++i)
        for (int j = 0; j <= 20; ++j) {
            float t = (float)M_PI * i / 14.0f, p = 2.0f * (float)M_PI * j / 20.0f;
            float n[3] = {std::cos(p) * std::sin(t), std::cos(t), std::sin(p) * std::sin(t)};
            b.vert(0.5f * n[0], 0.5f * n[1], 0.5f * n[2], n[0], n[1], n[2], j / 20.0f,
                   1.0f - i / 14.0f);
        }
    for (uint32_t i = 0; i < 14; ++i)
        for (uint32_t j = 0; j < 20; ++j) {
            // Rings are 21 vertices apart, so k + 21 is the point just below k. Stopping at j = 19
            // keeps k + 1 on the same ring; 14 * 20 cells of two triangles give 1680 indices.
            uint32_t k = 21 * i + j;
            b.tri(k, k + 1, k + 21);
            b.tri(k + 1, k + 22, k + 21);
        }
}

void build_plane(mesh_builder& b) {
    b.vert(-0.5f, 0, -0.5f, 0, 1, 0, 0, 0);
    b.vert(-0.5f, 0, 0.5f, 0, 1, 0, 0, 1);
    b.vert(0.5f, 0, 0.5f, 0, 1, 0, 1, 1);
    b.vert(0.5f, 0, -0.5f, 0, 1, 0, 1, 0);
    // This order winds the square so that its geometric normal is +Y, matching the stored one.
    b.tri(0, 1, 2);
    b.tri(0, 2, 3);
}

void build_cylinder(mesh_builder& b) {
    // The wall stores a bottom and a top vertex for each of 25 angles. The 25th repeats the first
    // position with u = 1 to close the texture.
    for (int j = 0; j <= 24; ++j) {
        float p = 2.0f * (float)M_PI * j / 24.0f, c = std::cos(p), s = std::sin(p);
        b.vert(0.5f * c, -0.5f, 0.5f * s, c, 0, s, j / 24.0f, 0);
        b.vert(0.5f * c, 0.5f, 0.5f * s, c, 0, s, j / 24.0f, 1);
    }
    // k is the bottom vertex of a segment and k + 1 the one above it. The last step, 46, reaches
    // vertex 49, the end of the 50 wall vertices.
    for (uint32_t k = 0; k <= 46; k += 2) {
        b.tri(k, k + 1, k + 2);
        b.tri(k + 1, k + 3, k + 2);
    }
    // The caps get their own rim vertices because their normals point along Y while those of the
    // wall point outwards. Each adds a centre and 25 rim points, so the total is 50 + 2 * 26 = 102
    // vertices.
    for (int cap = 0; cap < 2; ++cap) {
        float y = cap ? 0.5f : -0.5f, ny = cap ? 1.0f : -1.0f;
        uint32_t c = (uint32_t)b.nv;
        b.vert(0, y, 0, 0, ny, 0, 0.5f, 0.5f);
        for (int l = 0; l <= 24; ++l) {
            float p = 2.0f * (float)M_PI * l / 24.0f;
            b.vert(0.5f * std::cos(p), y, 0.5f * std::sin(p), 0, ny, 0, 0.5f + 0.5f * std::cos(p),
                   0.5f + 0.5f * std::sin(p));
        }
        // m and m - 1 are neighbours on the rim, giving 24 triangles a cap. The two caps swap the
        // order so that each faces outwards.
        for (uint32_t m = c + 2; m <= c + 25; ++m) {
            if (cap)
                b.tri(c, m, m - 1);
            else
                b.tri(c, m - 1, m);
        }
    }
}

}  // namespace

// The monotonic clock does not jump when the system time is changed, so only differences between
// two readings mean anything. 5 s and 250,000,000 ns read as 5.25.
double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

namespace {

const struct {
    const char* name;
    uint32_t hex;
} k_colors[] = {{"vermelho", 0xe03131}, {"verde", 0x2f9e44},   {"azul", 0x1c7ed6},
                {"amarelo", 0xfcc419},  {"laranja", 0xf76707}, {"roxo", 0x7048e8},
                {"rosa", 0xe64980},     {"ciano", 0x15aabf},   {"marrom", 0x8b5a2b},
                {"cinza", 0x868e96},    {"branco", 0xf8f9fa},  {"preto", 0x212529},
                {"dourado", 0xf0b400}};

}  // namespace

// A '#' colour is exactly six hexadecimal digits: a longer or partly hexadecimal text
// would otherwise be read as some unrelated colour.
bool color_of(const char* text, float out[4]) {
    // Null, empty and all-blank text return false and leave out untouched. Leading blanks are
    // skipped, trailing ones are not, so a name with a space after it finds no match.
    if (!text) return false;
    while (*text && std::isspace((unsigned char)*text)) ++text;
    if (!*text) return false;
    uint32_t hex = 0;
    bool found = false;
    if (text[0] == '#') {
        // The length and digit checks come first because strtoul alone would stop quietly at a bad
        // digit. "#e03131" passes and gives about 0.878, 0.192, 0.192.
        if (std::strlen(text) != 7) return false;
        for (int i = 1; i < 7; ++i)
            if (!std::isxdigit((unsigned char)text[i])) return false;
        hex = (uint32_t)std::strtoul(text + 1, nullptr, 16);
        found = true;
    } else {
        for (const auto& c : k_colors)
            if (strcasecmp(text, c.name) == 0) {
                hex = c.hex;
                found = true;
                break;
            }
    }
    if (!found) return false;
    out[0] = ((hex >> 16) & 255) / 255.0f;
    out[1] = ((hex >> 8) & 255) / 255.0f;
    out[2] = (hex & 255) / 255.0f;
    out[3] = 1.0f;
    return true;
}

// A linear search with an exact, case-sensitive match. The name must not be null.
object* object_find(const char* name) {
    for (int32_t i = 0; i < s_scene.count; ++i)
        if (std::strcmp(s_scene.objects[i].name, name) == 0) return &s_scene.objects[i];
    return nullptr;
}

object* object_get(qv_rt* rt, const char* name) {
    object* o = object_find(name);
    if (!o) quovix_set_error(rt, "não existe o objeto 3D '%s'", name);
    return o;
}

// A primitive of that name counts as missing too, since it has no build lists to fill.
object* mesh_get(qv_rt* rt, const char* name) {
    object* o = object_find(name);
    if (!o || o->kind != KIND_CUSTOM) {
        quovix_set_error(rt, "não existe a malha '%s'", name);
        return nullptr;
    }
    return o;
}

// Creating an object under an existing name replaces it in place: the slot and name stay, while
// mesh, shader, colour and transform start afresh.
bool object_create(qv_rt* rt, int32_t kind, const char* name, const float* position) {
    if (!*name) {
        quovix_set_error(rt, "dê um nome ao objeto 3D");
        return false;
    }
    bool full;
    object* o = object_take(name, &full);
    if (!o) {
        if (full)
            quovix_set_error(rt, "a cena já tem %d objetos", MAX_OBJECTS);
        else
            quovix_set_error(rt, "sem memória");
        return false;
    }
    // The clear needs the old kind to know whether the buffers and the mesh id are the object's
    // own, so it has to come before object_defaults.
    mesh_clear(o);
    object_defaults(o, kind);
    std::memcpy(o->position, position, 3 * sizeof(float));
    return true;
}

// Opens an empty custom mesh at the origin. The pushes then fill its lists, and mesh_finish turns
// them into a drawable mesh; until then the mesh id is 0 and the bounds are empty.
bool mesh_start(qv_rt* rt, const char* name) {
    if (!*name) {
        quovix_set_error(rt, "dê um nome à malha");
        return false;
    }
    bool full;
    object* o = object_take(name, &full);
    if (!o) {
        quovix_set_error(rt, "a cena já tem objetos demais");
        return false;
    }
    mesh_clear(o);
    object_defaults(o, KIND_CUSTOM);
    std::memset(o->position, 0, sizeof o->position);
    return true;
}

bool mesh_push(qv_rt* rt, build_list<float>* list, const float* values, int32_t n,
               int32_t first_cap) {
    // The subtraction form avoids overflowing the sum. A failed push leaves the list as it was.
    // values must not point into the same list, because growing may move it.
    if (list->count > INT32_MAX - n || !grow(list, list->count + n, first_cap)) {
        quovix_set_error(rt, "sem memória");
        return false;
    }
    std::memcpy(list->data + list->count, values, (size_t)n * sizeof(float));
    list->count += n;
    return true;
}

bool mesh_push_tri(qv_rt* rt, object* o, const int32_t* indices) {
    build_list<int32_t>* l = &o->tris;
    // The three indices are stored as given, counted from 1. mesh_finish checks their range, so a
    // triangle may be pushed before its vertices.
    if (l->count > INT32_MAX - 3 || !grow(l, l->count + 3, 96)) {
        quovix_set_error(rt, "sem memória");
        return false;
    }
    std::memcpy(l->data + l->count, indices, 3 * sizeof(int32_t));
    l->count += 3;
    return true;
}

// Builds the interleaved vertices and zero-based indices from the lists. The lists are kept, so
// more can be pushed and the mesh finished again.
bool mesh_finish(qv_rt* rt, object* o) {
    int32_t nv = o->positions.count / 3;
    if (nv == 0) {
        quovix_set_error(rt, "a malha '%s' não tem vértices", o->name);
        return false;
    }
    int32_t ntri = o->tris.count / 3;
    // The zero fill gives vertices without texture coordinates 0, 0 and gives the normal sums
    // their starting value.
    float* verts = (float*)std::calloc((size_t)nv * 8, sizeof(float));
    // Asking for at least one triangle keeps the size above zero, so a null result can only mean
    // that memory ran out.
    uint32_t* idx = (uint32_t*)std::malloc((size_t)(ntri ? ntri : 1) * 3 * sizeof(uint32_t));
    if (!verts || !idx) {
        std::free(verts);
        std::free(idx);
        quovix_set_error(rt, "sem memória");
        return false;
    }
    const float* pos = o->positions.data;
    const int32_t* t = o->tris.data;
    // Indices count from 1: with three vertices, 1 to 3 are valid. A triangle with one index
    // outside that range is skipped whole, both here and in the index pass.
    auto in_range = [nv](int32_t k) { return k >= 1 && k <= nv; };
    // Given normals count only if they cover the whole mesh. Four vertices with three normals fall
    // back to computed ones.
    bool given = o->normals.count / 3 >= nv;
    for (int32_t i = 0; i < nv; ++i)
        for (int k = 0; k < 3; ++k)
            verts[i * 8 + 3 + k] = given ? o->normals.data[i * 3 + k] : 0.0f;
    if (!given)
        for (int32_t g = 0; g < ntri; ++g) {
            const int32_t* tri = t + g * 3;
            if (!in_range(tri[0]) || !in_range(tri[1]) || !in_range(tri[2])) continue;
            const float *a = pos + (tri[0] - 1) * 3, *b = pos + (tri[1] - 1) * 3,
                        *c = pos + (tri[2] - 1) * 3;
            float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            float n[3];
            // The cross product is left unnormalised, so its length is twice the triangle's area
            // and larger faces pull the shared normal harder. A right triangle with legs of 2
            // weighs four times as much as one with legs of 1.
            vec_cross(n, e1, e2);
            for (int v = 0; v < 3; ++v)
                for (int k = 0; k < 3; ++k) verts[(tri[v] - 1) * 8 + 3 + k] += n[k];
        }
    int32_t nuv = o->uvs.count / 2;
    // Starting inside out lets the first vertex set both ends of the box. Vertices that no
    // triangle uses count as well.
    for (int k = 0; k < 3; ++k) o->bounds_min[k] = 1e30f, o->bounds_max[k] = -1e30f;
    for (int32_t i = 0; i < nv; ++i) {
        float* v = verts + i * 8;
        for (int k = 0; k < 3; ++k) {
            v[k] = pos[i * 3 + k];
            o->bounds_min[k] = std::fmin(o->bounds_min[k], v[k]);
            o->bounds_max[k] = std::fmax(o->bounds_max[k], v[k]);
        }
        float len = std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]);
        // A vertex outside all triangles, or one whose faces cancel out, has no usable direction.
        // It gets +Y, which avoids a division by zero.
        if (len > 1e-6f)
            v[3] /= len, v[4] /= len, v[5] /= len;
        else
            v[3] = 0, v[4] = 1, v[5] = 0;
        if (i < nuv) v[6] = o->uvs.data[i * 2], v[7] = o->uvs.data[i * 2 + 1];
    }
    int32_t ni = 0;
    for (int32_t g = 0; g < ntri; ++g) {
        const int32_t* tri = t + g * 3;
        if (!in_range(tri[0]) || !in_range(tri[1]) || !in_range(tri[2])) continue;
        for (int v = 0; v < 3; ++v) idx[ni++] = (uint32_t)(tri[v] - 1);
    }
    // The old buffers go only once the new ones are ready. Clearing the pointers matters because
    // the id step below can still fail, and mesh_clear would otherwise free them again.
    std::free(o->mesh.verts);
    std::free(o->mesh.indices);
    o->mesh.verts = nullptr;
    o->mesh.indices = nullptr;
    o->mesh.vert_count = o->mesh.index_count = 0;
    // A rebuild keeps its id and only changes version, so repeated finishing does not use up the
    // pool.
    if (o->mesh.id == 0) o->mesh.id = mesh_id_take();
    if (o->mesh.id == 0) {
        std::free(verts);
        std::free(idx);
        quovix_set_error(rt, "malhas demais na cena");
        return false;
    }
    o->mesh.version = next_version();
    o->mesh.verts = verts;
    o->mesh.vert_count = nv;
    o->mesh.indices = idx;
    o->mesh.index_count = ni;
    // The mesh already owns both buffers here, so this failure frees nothing: the object keeps its
    // vertices and bounds with an index count of 0.
    if (ni == 0) {
        quovix_set_error(rt, "a malha '%s' não tem triângulos", o->name);
        return false;
    }
    return true;
}

void object_delete(const char* name) {
    object* o = object_find(name);
    if (!o) return;
    shader_release(o->shader);
    o->shader = nullptr;
    // The object is still custom or primitive by its kind at this point, so what it owns is
    // released before its slot is overwritten.
    mesh_clear(o);
    int32_t i = (int32_t)(o - s_scene.objects);
    // Closes the gap and keeps the order of the rest. The bytes move along with the pointers in
    // them, so ownership moves too, and the stale last slot falls outside the count.
    std::memmove(o, o + 1, (size_t)(s_scene.count - i - 1) * sizeof(object));
    --s_scene.count;
}

// Gives the axis-aligned box around the rotated and scaled object, found from its centre and half
// sizes instead of eight corners.
void object_bounds(const object* o, float* lo, float* hi) {
    float r[16];
    mat_rotation(r, o->rotation);
    float c[3] = {0, 0, 0}, d[3], s[3];
    for (int k = 0; k < 3; ++k) s[k] = o->scale[k];
    if (o->kind == KIND_CUSTOM) {
        for (int k = 0; k < 3; ++k) {
            // The centre keeps the sign of the scale while the extent below uses its absolute
            // value. Bounds 0 to 2 with a scale of 3 give 0 to 6, and with -3 they give -6 to 0.
            c[k] = (o->bounds_min[k] + o->bounds_max[k]) / 2 * s[k];
            d[k] = (o->bounds_max[k] - o->bounds_min[k]) / 2;
        }
    } else {
        // Primitives are one unit across and centred, so half the absolute scale is the half size.
        // s becomes 1 so that the scale is not applied twice below.
        for (int k = 0; k < 3; ++k) d[k] = std::fabs(s[k]) / 2, s[k] = 1.0f;
        // The plane has no height, so its box gets a thin one of 0.01 each way, whatever its Y
        // scale.
        if (o->kind == KIND_PLANE) d[1] = 0.01f;
    }
    for (int i = 0; i < 3; ++i) {
        float centre = o->position[i], e = 0;
        for (int j = 0; j < 3; ++j) {
            centre += r[j * 4 + i] * c[j];
            // Each local axis adds the absolute share of its half size. A unit cube turned 45
            // degrees about Y reaches 0.5 * (0.707 + 0.707) = 0.707 along X.
            e += std::fabs(r[j * 4 + i] * s[j]) * d[j];
        }
        lo[i] = centre - e;
        hi[i] = centre + e;
    }
}

qv_3d_texture* texture_find(const char* name) {
    for (int32_t i = 0; i < s_scene.texture_count; ++i)
        if (std::strcmp(s_scene.textures[i]->name, name) == 0) return s_scene.textures[i];
    return nullptr;
}

void texture_release(qv_3d_texture* t) {
    // The scene list holds one reference and each material slot another. The image, texels and id
    // go only with the last one.
    if (!t || --t->refs > 0) return;
    qv_image_release(t->image);
    std::free(t->pixels);
    texture_id_give(t->id);
    std::free(t);
}

// A texture whose texels cannot be allocated fails the block: an empty texture would
// otherwise draw white while the block reported success.
bool texture_load(qv_rt* rt, const char* name, qv_image* image) {
    if (!*name) {
        quovix_set_error(rt, "dê um nome à textura");
        return false;
    }
    if (!image) {
        quovix_set_error(rt, "a textura precisa de uma imagem (\"carregue imagem ...\")");
        return false;
    }
    scene& s = s_scene;
    // Loading under an existing name refills the same texture, so materials that point to it show
    // the new image without being touched.
    qv_3d_texture* t = texture_find(name);
    if (!t) {
        // The list grows before the texture and its id are made, so a failure here leaves nothing
        // to undo.
        if (s.texture_count == s.texture_cap) {
            int32_t cap = s.texture_cap ? s.texture_cap * 2 : 8;
            void* p = std::realloc(s.textures, (size_t)cap * sizeof(void*));
            if (!p) {
                quovix_set_error(rt, "sem memória");
                return false;
            }
            s.textures = (qv_3d_texture**)p;
            s.texture_cap = cap;
        }
        t = (qv_3d_texture*)std::calloc(1, sizeof *t);
        if (!t) {
            quovix_set_error(rt, "sem memória");
            return false;
        }
        t->refs = 1;
        t->id = texture_id_take();
        copy_name(t->name, name);
        s.textures[s.texture_count++] = t;
    }
    qv_image_release(t->image);
    t->image = nullptr;
    std::free(t->pixels);
    // Both pointers share one buffer and only pixels is ever freed. They are cleared together so
    // that neither outlives it.
    t->pixels = t->rgba = nullptr;
    t->width = t->height = 0;
    int32_t w = qv_image_width(image), h = qv_image_height(image);
    // Each side counts as at least 1, so an image without pixels still asks for 4 bytes and null
    // means only that memory ran out.
    uint8_t* px = (uint8_t*)std::malloc((size_t)(w > 0 ? w : 1) * (size_t)(h > 0 ? h : 1) * 4);
    if (!px) {
        // The old texels are already gone, so the version changes on failure too. Otherwise a
        // renderer would go on using its cached copy.
        t->version = next_version();
        quovix_set_error(rt, "sem memória");
        return false;
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Rows are packed with four bytes a texel: in an image 4 wide, x = 1 and y = 2 start
            // at byte 36. A pixel that cannot be read becomes transparent black.
            uint8_t* p = px + ((size_t)y * w + x) * 4;
            if (!qv_image_get_pixel(image, x, y, p, p + 1, p + 2, p + 3))
                p[0] = p[1] = p[2] = p[3] = 0;
        }
    qv_image_retain(image);
    t->image = image;
    t->version = next_version();
    t->pixels = t->rgba = px;
    t->width = w;
    t->height = h;
    return true;
}

material* material_find(const char* name) {
    for (int32_t i = 0; i < s_scene.material_count; ++i)
        if (std::strcmp(s_scene.materials[i]->name, name) == 0) return s_scene.materials[i];
    return nullptr;
}

material* material_create(qv_rt* rt, const char* name) {
    material* m = material_find(name);
    // An existing material is returned as it is, with its colour and textures kept.
    if (m) return m;
    scene& s = s_scene;
    if (s.material_count == s.material_cap) {
        int32_t cap = s.material_cap ? s.material_cap * 2 : 8;
        void* p = std::realloc(s.materials, (size_t)cap * sizeof(void*));
        if (!p) {
            quovix_set_error(rt, "sem memória");
            return nullptr;
        }
        s.materials = (material**)p;
        s.material_cap = cap;
    }
    m = (material*)std::calloc(1, sizeof *m);
    if (!m) {
        quovix_set_error(rt, "sem memória");
        return nullptr;
    }
    copy_name(m->name, name);
    // White leaves a texture unchanged where the two are multiplied; the zero fill gives both
    // texture slots null.
    m->color[0] = m->color[1] = m->color[2] = 1.0f;
    s.materials[s.material_count++] = m;
    return m;
}

bool material_set_texture(qv_rt* rt, material* m, bool normal_map, const char* texture) {
    qv_3d_texture* t = texture_find(texture);
    if (!t) {
        quovix_set_error(rt, "não existe a textura '%s'", texture);
        return false;
    }
    // The new reference is counted before the old one is released. Setting the texture a slot
    // already holds could otherwise free it in between.
    ++t->refs;
    qv_3d_texture** slot = normal_map ? &m->normal_map : &m->albedo;
    texture_release(*slot);
    *slot = t;
    return true;
}

// Empties the scene for a new run but keeps the arrays and their capacity. The camera, light and
// sky return to their defaults.
void scene_reset() {
    scene& s = s_scene;
    for (int32_t i = 0; i < s.count; ++i) {
        shader_release(s.objects[i].shader);
        s.objects[i].shader = nullptr;
        mesh_clear(&s.objects[i]);
    }
    s.count = 0;
    // This drops the scene's own references; textures used by a material live on until the loop
    // below releases its slots.
    for (int32_t i = 0; i < s.texture_count; ++i) texture_release(s.textures[i]);
    s.texture_count = 0;
    for (int32_t i = 0; i < s.material_count; ++i) {
        texture_release(s.materials[i]->albedo);
        texture_release(s.materials[i]->normal_map);
        std::free(s.materials[i]);
    }
    s.material_count = 0;
    const float eye[3] = {0, 6, 10};
    std::memcpy(s.eye, eye, sizeof eye);
    std::memset(s.target, 0, sizeof s.target);
    s.fov = 60.0f;
    // The direction is scaled to length 1: the square root of 1.52 is about 1.233, which gives
    // roughly 0.324, 0.811, 0.487.
    float l[3] = {0.4f, 1.0f, 0.6f}, len = std::sqrt(0.16f + 1.0f + 0.36f);
    for (int k = 0; k < 3; ++k) s.light_dir[k] = l[k] / len;
    s.ambient = 0.35f;
    std::memcpy(s.sky, k_sky, sizeof k_sky);
    s.fog_start = s.fog_end = 0.0f;
    s.start_time = now_seconds();
}

void scene_free() {
    scene& s = s_scene;
    for (int32_t i = 0; i < s.count; ++i) {
        shader_release(s.objects[i].shader);
        s.objects[i].shader = nullptr;
        mesh_clear(&s.objects[i]);
    }
    std::free(s.objects);
    s.objects = nullptr;
    s.count = s.cap = 0;
    frame_free();
    software_free();
    primitives_free();
}

// Runs once and then returns at once until primitives_free. It is all or nothing: a failed
// allocation frees those already made, so a later call can try again.
bool primitives_build() {
    if (s_prims_built) return true;
    mesh_builder b;
    bool ok = prim_alloc(&s_prims[0], 1, 24, 36, &b);
    if (ok) build_cube(b);
    // Each ok && skips the remaining allocations after a failure. The counts must match the build
    // functions exactly, for example 15 * 21 = 315 sphere vertices.
    ok = ok && prim_alloc(&s_prims[1], 2, 315, 1680, &b);
    if (ok) build_sphere(b);
    ok = ok && prim_alloc(&s_prims[2], 3, 4, 6, &b);
    if (ok) build_plane(b);
    ok = ok && prim_alloc(&s_prims[3], 4, 102, 288, &b);
    if (ok) build_cylinder(b);
    if (!ok) {
        primitives_free();
        return false;
    }
    s_prims_built = true;
    return true;
}

void primitives_free() {
    for (qv_3d_mesh& m : s_prims) {
        std::free(m.verts);
        std::free(m.indices);
        // Zeroing makes this fit for a half-built set and for repeated calls, because free then
        // gets null.
        std::memset(&m, 0, sizeof m);
    }
    s_prims_built = false;
}

const qv_3d_mesh* primitive(int32_t kind) {
    // Null for a kind outside 0 to 3. For the others the mesh is empty until primitives_build has
    // succeeded.
    return kind >= 0 && kind < 4 ? &s_prims[kind] : nullptr;
}

int32_t live_mesh_ids() {
    int32_t n = 0;
    for (bool used : s_mesh_id_used) n += used;
    return n;
}

int32_t live_texture_ids() { return s_live_textures; }

}  // namespace d3
