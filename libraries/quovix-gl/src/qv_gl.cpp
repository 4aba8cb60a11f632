// The OpenGL renderer: draws the 3D library's frames offscreen with OpenGL 3.3 core through
// EGL without a window, on a rendering thread of its own, and turns block shaders into
// program binaries. libEGL and libOpenGL are opened by name at the first use, so the
// program starts (and falls back to the software renderer) on a machine without them.
#define GL_GLEXT_PROTOTYPES 1
#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include "quovix.h"
#include "quovix/render3d.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ----------------------------------------------------------- entry points

// The prototypes above only name the types; every call goes through these pointers.
// clang-format off
#define QV_EGL_FUNCTIONS(X) \
    X(eglGetProcAddress) X(eglGetDisplay) X(eglInitialize) X(eglTerminate) X(eglBindAPI) \
    X(eglChooseConfig) X(eglCreateContext) X(eglDestroyContext) X(eglMakeCurrent) \
    X(eglReleaseThread)

// Each name in the two lists becomes a member of gl_api and a lookup in load_api, so a function
// added here is declared and loaded together. A name that can't be resolved makes load_api fail,
// so optional extensions stay out of the lists.
#define QV_GL_FUNCTIONS(X) \
    X(glGetString) X(glGetError) X(glGetIntegerv) X(glCreateShader) X(glShaderSource) \
    X(glCompileShader) X(glGetShaderiv) X(glGetShaderInfoLog) X(glDeleteShader) X(glCreateProgram) \
    X(glAttachShader) X(glLinkProgram) X(glGetProgramiv) X(glDeleteProgram) X(glUseProgram) \
    X(glGetUniformLocation) X(glUniform1i) X(glUniform1f) X(glUniform3fv) X(glUniform4fv) X(glUniformMatrix3fv) \
    X(glUniformMatrix4fv) X(glProgramParameteri) X(glProgramBinary) X(glGetProgramBinary) \
    X(glGenTextures) X(glDeleteTextures) X(glBindTexture) X(glActiveTexture) X(glTexImage2D) \
    X(glTexParameteri) X(glPixelStorei) X(glGenFramebuffers) X(glDeleteFramebuffers) \
    X(glBindFramebuffer) X(glGenRenderbuffers) X(glDeleteRenderbuffers) \
    X(glBindRenderbuffer) X(glRenderbufferStorage) X(glFramebufferRenderbuffer) \
    X(glCheckFramebufferStatus) X(glViewport) X(glClearColor) X(glClearDepth) X(glClear) \
    X(glEnable) X(glDisable) X(glDepthFunc) X(glDepthMask) X(glBlendFuncSeparate) \
    X(glGenVertexArrays) X(glDeleteVertexArrays) X(glBindVertexArray) X(glGenBuffers) \
    X(glDeleteBuffers) X(glBindBuffer) X(glBufferData) X(glVertexAttribPointer) \
    X(glEnableVertexAttribArray) X(glDrawElements) X(glReadPixels) X(glFinish)
// clang-format on

#define QV_DECLARE(name) decltype(&::name) name;
struct gl_api {
    QV_EGL_FUNCTIONS(QV_DECLARE)
    QV_GL_FUNCTIONS(QV_DECLARE)
};
#undef QV_DECLARE

gl_api g;
void* s_egl_lib;
void* s_gl_lib;

// libEGL and libOpenGL by name; GL functions the dispatch library lacks come from EGL.
bool load_api() {
    // A non-null pointer means the whole table is filled, because g is assigned only after each
    // lookup has succeeded.
    if (g.eglGetProcAddress) return true;
    s_egl_lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!s_egl_lib) return false;
    // This result is not tested here: with a null handle each GL function is asked of
    // eglGetProcAddress instead.
    s_gl_lib = dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_LOCAL);
    // The table is filled in a local copy, so a lookup that fails halfway leaves g empty and a
    // later call starts over.
    gl_api a;
    std::memset(&a, 0, sizeof a);
    bool ok = true;
#define QV_LOAD_EGL(name)                               \
    a.name = (decltype(a.name))dlsym(s_egl_lib, #name); \
    ok = ok && a.name;
    QV_EGL_FUNCTIONS(QV_LOAD_EGL)
#undef QV_LOAD_EGL
    if (!ok) return false;
#define QV_LOAD_GL(name)                                                    \
    a.name = s_gl_lib ? (decltype(a.name))dlsym(s_gl_lib, #name) : nullptr; \
    if (!a.name) a.name = (decltype(a.name))a.eglGetProcAddress(#name);     \
    ok = ok && a.name;
    QV_GL_FUNCTIONS(QV_LOAD_GL)
#undef QV_LOAD_GL
    if (!ok) return false;
    g = a;
    return true;
}

// ------------------------------------------------------------------ state

struct mesh_entry {
    // A vao of 0 marks an empty slot. The slot index is the mesh id itself, so no id is stored,
    // and the version tells whether the uploaded buffers are still current.
    GLuint vao, vbo, ibo;
    int32_t index_count;
    int32_t version;
};

// Several texture ids share a slot, so a hit needs a non-zero name and both the id and the version
// to match.
struct tex_entry {
    GLuint name;
    int32_t id;
    int32_t version;
};

// These values index both k_uniforms and prog_entry::loc, so the enum and the name list must keep
// the same order. U_COUNT stays last because it sizes both arrays.
enum {
    U_MVP,
    U_MODEL,
    U_NRM,
    U_COLOR,
    U_LIGHT,
    U_AMBIENT,
    U_TIME,
    U_ALBEDO,
    U_NORMALMAP,
    U_FOG,
    U_FOG_END,
    U_HAS_NM,
    U_COUNT
};
const char* const k_uniforms[U_COUNT] = {"u_mvp",       "u_model",   "u_nrm",     "u_color",
                                         "u_light",     "u_ambient", "u_time",    "u_albedo",
                                         "u_normalmap", "u_fog",     "u_fog_end", "u_has_nm"};

// Uniform locations differ from program to program, so each entry carries its own set, filled by
// locate() after the link.
struct prog_entry {
    GLuint program;
    int32_t shader_id;
    GLint loc[U_COUNT];
};

// PROG_SLOTS must stay a power of two, since gpu_program masks the id with PROG_SLOTS - 1. Mesh
// ids index their table directly, which limits them to 1 to 255.
enum { MESH_SLOTS = 256, TEX_SLOTS = 128, PROG_SLOTS = 64 };

// The meeting point of the calling threads and the rendering thread. A caller fills in the job
// fields and sets busy; the rendering thread does the work, stores result and clears busy. The one
// condition variable serves both directions, so each waiter tests its own flags again after
// waking.
struct gl_state {
    pthread_t thread;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // started is 0 with no thread, 1 once a thread has been created that must be joined, and 2
    // when its creation failed. ready and failed give the outcome of setup; at most one of them is
    // set.
    uint8_t started, ready, failed, quit;
    // The job's pointers are borrowed from the caller, which stays blocked in request() until busy
    // falls, so they outlive the work.
    const qv_3d_frame* frame;
    uint8_t* pixels;
    // Also selects the kind of job: non-null asks for a compile, null for a rendered frame.
    const char* glsl;
    int32_t is_vertex;
    void** out_data;
    size_t* out_size;
    uint8_t busy;
    uint8_t result;
    char error[256];
    char device[128];
};

// The static initialisers make the mutex and condition usable before any thread or library
// start-up has run.
gl_state s_gl = {.mutex = PTHREAD_MUTEX_INITIALIZER, .cond = PTHREAD_COND_INITIALIZER};

// Owned by the rendering thread.
struct gl_objects {
    // A context is current on one thread at a time, so these objects are created, used and deleted
    // on the rendering thread alone.
    EGLDisplay display;
    EGLContext context;
    prog_entry builtin;
    // Lighter built-in programs for draws without a normal map: without any texture (the
    // albedo is the white texel) and with the albedo only. llvmpipe runs both sides of a
    // branch, so the full program's unused normal-map path would cost every pixel. A program
    // of 0 draws with the full one.
    prog_entry plain, textured;
    // One-texel textures bound when a draw has no usable albedo or normal map.
    GLuint white, flat;
    GLuint fbo, color_rb, depth_rb;
    // The size the renderbuffers were last allocated for. It starts at zero, so the first real
    // frame allocates them.
    int32_t fb_width, fb_height;
    mesh_entry meshes[MESH_SLOTS];
    tex_entry textures[TEX_SLOTS];
    prog_entry programs[PROG_SLOTS];
    // Holds the frame bottom row first, as OpenGL returns it, before serve_render flips it. It
    // grows to the largest frame seen and is freed in teardown.
    uint8_t* readback;
    size_t readback_cap;
};

gl_objects s_obj;

// Messages without a %s simply leave arg unused. Text longer than the buffer is cut, and each call
// replaces the previous message.
void set_error(const char* fmt, const char* arg = nullptr) {
    std::snprintf(s_gl.error, sizeof s_gl.error, fmt, arg);
}

// ------------------------------------------------------------ GLSL frames

// A normal of zero length (a zero scale, a degenerate face) stays as it is, as in the
// software renderer, instead of becoming NaN. Normal mapping only runs with a normal map,
// and a face whose texture coordinates do not vary (a mesh without UVs) keeps its normal.
// The tangent frame takes the sign of the UV area on screen, so mirrored UVs light the
// same way as the software renderer's per-triangle frame.
const char* const k_frag_head =
    "#version 330 core\n"
    "in vec3 v_pos; in vec3 v_nrm; in vec3 v_local; in vec3 v_nobj; in vec2 v_uv;\n"
    "out vec4 o_color;\n"
    "uniform mat3 u_nrm; uniform vec4 u_color; uniform vec3 u_light; uniform float u_ambient;\n"
    "uniform float u_time; uniform sampler2D u_albedo; uniform sampler2D u_normalmap;\n"
    "uniform vec4 u_fog; uniform float u_fog_end; uniform int u_has_nm;\n"
    "vec3 qv_norm(vec3 v) { float l = length(v); return l > 1e-12 ? v / l : v; }\n"
    "vec3 qv_fog(vec3 c) {\n"
    "    if (u_fog_end <= u_fog.w) return c;\n"
    "    float t = clamp((1.0 / gl_FragCoord.w - u_fog.w) / (u_fog_end - u_fog.w), 0.0, 1.0);\n"
    "    return mix(c, u_fog.rgb, t);\n"
    "}\n"
    "vec3 qv_normal() {\n"
    "    vec3 N = qv_norm(u_nrm * v_nobj);\n"
    "    if (u_has_nm == 0) return N;\n"
    "    vec3 No = qv_norm(v_nobj);\n"
    "    vec3 dp1 = dFdx(v_local), dp2 = dFdy(v_local);\n"
    "    vec2 duv1 = dFdx(v_uv), duv2 = dFdy(v_uv);\n"
    "    float s = sign(duv1.x * duv2.y - duv1.y * duv2.x);\n"
    "    vec3 t = (dp1 * duv2.y - dp2 * duv1.y) * s, b = (dp2 * duv1.x - dp1 * duv2.x) * s;\n"
    "    if (length(t) < 1e-12 || length(b) < 1e-12) return N;\n"
    "    vec3 nm = texture(u_normalmap, v_uv).xyz * 2.0 - 1.0;\n"
    "    return qv_norm(u_nrm * qv_norm(mat3(normalize(t), normalize(b), No) * nm));\n"
    "}\n"
    "float qv_light(vec3 N) { return u_ambient + (1.0 - u_ambient) * max(dot(N, u_light), 0.0); "
    "}\n";

// The light is ambient plus the remaining share times the cosine: ambient 0.2 and cosine 0.5 give
// 0.2 + 0.8 * 0.5 = 0.6. Fog comes after the clamp and uses 1 / gl_FragCoord.w, the clip-space w,
// as depth: with start 10 and end 30, a depth of 20 mixes in half the fog colour. An end at or
// before the start turns fog off.
const char* const k_frag_builtin_main =
    "void main() {\n"
    "    float light = qv_light(qv_normal());\n"
    "    vec3 c = min(u_color.rgb * light * texture(u_albedo, v_uv).rgb, vec3(1.0));\n"
    "    o_color = vec4(qv_fog(c), u_color.a);\n"
    "}\n";

// Gives the same result as the full program with a white albedo and u_has_nm at 0, without
// sampling a texture. A change to the lighting or fog of one built-in main has to be made in all
// three.
const char* const k_frag_plain_main =
    "void main() {\n"
    "    float light = qv_light(qv_norm(u_nrm * v_nobj));\n"
    "    o_color = vec4(qv_fog(min(u_color.rgb * light, vec3(1.0))), u_color.a);\n"
    "}\n";

const char* const k_frag_textured_main =
    "void main() {\n"
    "    float light = qv_light(qv_norm(u_nrm * v_nobj));\n"
    "    vec3 c = min(u_color.rgb * light * texture(u_albedo, v_uv).rgb, vec3(1.0));\n"
    "    o_color = vec4(qv_fog(c), u_color.a);\n"
    "}\n";

// The block's GLSL sits between the head and this main and must define qv_shade with these
// parameters. It receives the light as a number and has to apply it itself; the clamp, the fog and
// the alpha are added here afterwards.
const char* const k_frag_shader_main =
    "void main() {\n"
    "    vec3 N = qv_normal();\n"
    "    float light = qv_light(N);\n"
    "    vec3 tex = texture(u_albedo, v_uv).rgb;\n"
    "    vec3 c = min(qv_shade(v_pos, N, v_local, v_uv, u_color.rgb, tex, light, u_time), "
    "vec3(1.0));\n"
    "    o_color = vec4(qv_fog(c), u_color.a);\n"
    "}\n";

// The attribute locations 0, 1 and 2 are the ones gpu_mesh sets up for position, normal and
// texture coordinates.
const char* const k_vert_head =
    "#version 330 core\n"
    "layout(location = 0) in vec3 a_pos; layout(location = 1) in vec3 a_nrm;\n"
    "layout(location = 2) in vec2 a_uv;\n"
    "out vec3 v_pos; out vec3 v_nrm; out vec3 v_local; out vec3 v_nobj; out vec2 v_uv;\n"
    "uniform mat4 u_mvp; uniform mat4 u_model; uniform mat3 u_nrm; uniform vec4 u_color;\n"
    "uniform vec3 u_light; uniform float u_ambient; uniform float u_time;\n";

// v_pos stays in object space here, unlike in the block shader's main; the built-in fragment mains
// do not read it.
const char* const k_vert_builtin_main =
    "void main() {\n"
    "    v_pos = a_pos; v_nrm = a_nrm; v_local = a_pos; v_nobj = a_nrm; v_uv = a_uv;\n"
    "    gl_Position = u_mvp * vec4(a_pos, 1.0);\n"
    "}\n";

// qv_vert works in object space and its result goes through u_mvp, so it must not return a
// transformed position. The light it gets comes from the mesh normal before displacement, and tex
// is plain white. v_local carries the moved point, so the tangents that qv_normal derives follow
// the displaced surface, while the normal itself stays the mesh's.
const char* const k_vert_shader_main =
    "void main() {\n"
    "    vec3 n = u_nrm * a_nrm; float l = length(n); n = l > 1e-12 ? n / l : n;\n"
    "    float light = u_ambient + (1.0 - u_ambient) * max(dot(n, u_light), 0.0);\n"
    "    vec3 P = qv_vert(a_pos, a_nrm, a_pos, a_uv, u_color.rgb, vec3(1.0), light, u_time);\n"
    "    gl_Position = u_mvp * vec4(P, 1.0);\n"
    "    v_pos = (u_model * vec4(P, 1.0)).xyz; v_nrm = u_nrm * a_nrm; v_local = P;\n"
    "    v_nobj = a_nrm; v_uv = a_uv;\n"
    "}\n";

// Fills the stage a block shader does not provide: the vertices stay where they are.
const char* const k_default_vert =
    "vec3 qv_vert(vec3 P, vec3 N, vec3 L, vec2 UV, vec3 base, vec3 tex, float light, float time) "
    "{ return P; }\n";
// The fragment side for a block shader that only moves vertices: the lit base colour, with the
// albedo texel ignored.
const char* const k_default_frag =
    "vec3 qv_shade(vec3 P, vec3 N, vec3 L, vec2 UV, vec3 base, vec3 tex, float light, float "
    "time) { return base * light; }\n";

// Returns a shader that the caller owns, or 0 with the start of the driver's log in the error
// text. OpenGL joins the three strings in order, so the head must come first: #version has to
// precede all other code.
GLuint compile_stage(GLenum kind, const char* a, const char* b, const char* c) {
    GLuint sh = g.glCreateShader(kind);
    const char* parts[3] = {a, b, c};
    g.glShaderSource(sh, 3, parts, nullptr);
    g.glCompileShader(sh);
    GLint ok = 0;
    g.glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // 200 bytes, so the log and its prefix fit in the 256-byte error buffer.
        char log[200] = "";
        g.glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        set_error("shader: %s", log);
        g.glDeleteShader(sh);
        return 0;
    }
    return sh;
}

// Takes over both shaders: they are gone for the caller whether or not the link succeeds. Returns
// 0 on failure.
GLuint link(GLuint vs, GLuint fs, bool retrievable) {
    GLuint p = g.glCreateProgram();
    g.glAttachShader(p, vs);
    g.glAttachShader(p, fs);
    // The hint only affects links made after it is set, so it has to come before glLinkProgram.
    if (retrievable) g.glProgramParameteri(p, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, 1);
    g.glLinkProgram(p);
    // Deleting an attached shader only marks it; the driver frees it once the program that holds
    // it is deleted.
    g.glDeleteShader(vs);
    g.glDeleteShader(fs);
    GLint ok = 0;
    g.glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        set_error("o programa de shaders não ligou");
        g.glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Builds both stages around one block function: with is_vertex set, glsl supplies qv_vert and the
// fragment side uses the default qv_shade, otherwise the other way round. Returns 0 with the error
// set when a stage or the link fails.
GLuint program_from_glsl(const char* glsl, int32_t is_vertex, bool retrievable) {
    GLuint fs = compile_stage(GL_FRAGMENT_SHADER, k_frag_head, is_vertex ? k_default_frag : glsl,
                              k_frag_shader_main);
    if (!fs) return 0;
    GLuint vs = compile_stage(GL_VERTEX_SHADER, k_vert_head, is_vertex ? glsl : k_default_vert,
                              k_vert_shader_main);
    if (!vs) {
        // link() has not taken the fragment shader yet, so it must be deleted here.
        g.glDeleteShader(fs);
        return 0;
    }
    return link(vs, fs, retrievable);
}

// A uniform that the linked program does not use gets location -1, which the glUniform calls
// ignore. That lets the lighter programs share frame_uniforms and draw_uniforms with the full one.
void locate(prog_entry* e) {
    for (int i = 0; i < U_COUNT; ++i) e->loc[i] = g.glGetUniformLocation(e->program, k_uniforms[i]);
}

// A lighter built-in program; its failure only leaves the full program to draw (no message).
void builtin_variant(prog_entry* e, const char* frag_main) {
    // compile_stage and link write to the shared error text on failure, so the earlier message is
    // saved and put back.
    char keep[sizeof s_gl.error];
    std::memcpy(keep, s_gl.error, sizeof keep);
    e->program = 0;
    GLuint vs = compile_stage(GL_VERTEX_SHADER, k_vert_head, "", k_vert_builtin_main);
    GLuint fs = vs ? compile_stage(GL_FRAGMENT_SHADER, k_frag_head, "", frag_main) : 0;
    // link() consumes both shaders, so only a vertex shader whose partner failed to compile is
    // left to delete.
    if (vs && fs)
        e->program = link(vs, fs, false);
    else if (vs)
        g.glDeleteShader(vs);
    if (e->program) locate(e);
    std::memcpy(s_gl.error, keep, sizeof keep);
}

// ---------------------------------------------------------------- caches

GLuint make_texture(int32_t w, int32_t h, const uint8_t* rgba, GLint filter, GLuint name) {
    // Name 0 creates a texture; any other name gets its image replaced in place. Either way the
    // texture ends up bound to the active unit, replacing what was bound there.
    if (!name) g.glGenTextures(1, &name);
    g.glBindTexture(GL_TEXTURE_2D, name);
    g.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this the
    // texture would be incomplete and sample as black.
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return name;
}

// Any id has a slot (id modulo the cache size); the entry's id says whose texels it holds,
// so ids past the cache size are drawn with their own texels rather than white.
GLuint gpu_tex(const qv_3d_texture* t, GLuint fallback) {
    // Refusing ids of zero or less also keeps the slot index below from going negative.
    if (!t || !t->rgba || t->width <= 0 || t->height <= 0 || t->id <= 0) return fallback;
    // Ids 5 and 133 both land in slot 5, so a frame that alternates between them uploads the
    // texels again at each change.
    tex_entry* e = &s_obj.textures[t->id % TEX_SLOTS];
    if (e->name && e->id == t->id && e->version == t->version) return e->name;
    // Passing the slot's old name reuses its texture object, so nothing has to be deleted when
    // another id or version takes over.
    e->name = make_texture(t->width, t->height, t->rgba, GL_LINEAR, e->name);
    e->id = t->id;
    e->version = t->version;
    return e->name;
}

// Returns the mesh's buffers, uploading them on first use or when the version has changed. An id
// outside the table gives null, and serve_render then skips the draw. The caller must raise the
// version after editing vertices, or the old ones keep being drawn.
mesh_entry* gpu_mesh(const qv_3d_mesh* m) {
    if (m->id < 1 || m->id >= MESH_SLOTS) return nullptr;
    mesh_entry* e = &s_obj.meshes[m->id];
    if (e->vao && e->version == m->version) return e;
    if (e->vao) {
        g.glDeleteVertexArrays(1, &e->vao);
        g.glDeleteBuffers(1, &e->vbo);
        g.glDeleteBuffers(1, &e->ibo);
    }
    g.glGenVertexArrays(1, &e->vao);
    g.glGenBuffers(1, &e->vbo);
    g.glGenBuffers(1, &e->ibo);
    g.glBindVertexArray(e->vao);
    g.glBindBuffer(GL_ARRAY_BUFFER, e->vbo);
    // A vertex is eight floats, 32 bytes: 24 vertices take 768 bytes. The cast comes before the
    // multiplication so that it is done in the wider type.
    g.glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)m->vert_count * 32, m->verts, GL_STATIC_DRAW);
    // The index buffer binding is part of the vertex array's state, so it has to be made while
    // e->vao is bound. Binding the vertex array is then enough at draw time.
    g.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, e->ibo);
    g.glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)m->index_count * 4, m->indices,
                   GL_STATIC_DRAW);
    // Three position floats at byte 0, three normal floats at byte 12 and two texture coordinates
    // at byte 24.
    const int sizes[3] = {3, 3, 2}, offsets[3] = {0, 12, 24};
    for (GLuint a = 0; a < 3; ++a) {
        // Each attribute remembers the buffer bound to GL_ARRAY_BUFFER at this call, so the vbo
        // must still be bound.
        g.glVertexAttribPointer(a, sizes[a], GL_FLOAT, GL_FALSE, 32,
                                (const void*)(uintptr_t)offsets[a]);
        g.glEnableVertexAttribArray(a);
    }
    e->index_count = m->index_count;
    e->version = m->version;
    return e;
}

// The program of a block shader: its "opengl" binary when that loads, else its GLSL.
prog_entry* gpu_program(const qv_3d_shader* sh) {
    // The mask makes ids 1 and 65 share slot 1; the stored shader_id tells them apart, and the
    // newcomer evicts the other program.
    prog_entry* e = &s_obj.programs[sh->id & (PROG_SLOTS - 1)];
    if (e->program && e->shader_id == sh->id) return e;
    if (e->program) g.glDeleteProgram(e->program);
    // Clearing the slot first means that a failed build leaves it empty, so the next draw tries
    // again instead of using a deleted program.
    std::memset(e, 0, sizeof *e);
    GLuint p = 0;
    // Looks at no more than four binaries and stops at the first one the driver accepts.
    for (int32_t i = 0; i < sh->bin_count && i < 4 && !p; ++i) {
        const qv_3d_shader_bin* b = &sh->bins[i];
        // The blob is a 4-byte binary format followed by the driver's data, as serve_compile
        // writes it, so 4 bytes or fewer hold no program.
        if (std::strcmp(b->renderer, "opengl") != 0 || b->size <= 4 || !b->data) continue;
        int32_t format;
        // Copied rather than read through a cast, since the blob's alignment is not known.
        std::memcpy(&format, b->data, 4);
        p = g.glCreateProgram();
        g.glProgramBinary(p, (GLenum)format, (const uint8_t*)b->data + 4, (GLsizei)(b->size - 4));
        GLint ok = 0;
        // glProgramBinary reports through the link status. A driver may refuse a binary that
        // another driver or version produced, and the GLSL then takes over.
        g.glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok) {
            g.glDeleteProgram(p);
            p = 0;
        }
    }
    g.glGetError();  // a refused binary is not the frame's error
    if (!p) p = program_from_glsl(sh->glsl, sh->is_vertex, false);
    if (!p) return nullptr;
    e->program = p;
    e->shader_id = sh->id;
    locate(e);
    return e;
}

// ------------------------------------------------------------- requests

bool resize(int32_t w, int32_t h) {
    // The storage is kept while the size stays the same, so only a change of size pays for a new
    // allocation.
    if (w == s_obj.fb_width && h == s_obj.fb_height) return true;
    g.glBindRenderbuffer(GL_RENDERBUFFER, s_obj.color_rb);
    g.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    g.glBindRenderbuffer(GL_RENDERBUFFER, s_obj.depth_rb);
    g.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    g.glBindFramebuffer(GL_FRAMEBUFFER, s_obj.fbo);
    g.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                s_obj.color_rb);
    g.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                s_obj.depth_rb);
    if (g.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        set_error("framebuffer incompleto");
        return false;
    }
    // Recorded only after the completeness check, so a failed size is tried again by the next
    // frame instead of being taken as allocated.
    s_obj.fb_width = w;
    s_obj.fb_height = h;
    return true;
}

// The glUniform calls act on the program in use, so e->program must be current before this and
// draw_uniforms.
void frame_uniforms(const prog_entry* e, const qv_3d_frame* f) {
    // The shader reads the fog start from the fourth component, next to the colour.
    const float fog[4] = {f->fog_color[0], f->fog_color[1], f->fog_color[2], f->fog_start};
    g.glUniform3fv(e->loc[U_LIGHT], 1, f->light_dir);
    g.glUniform1f(e->loc[U_AMBIENT], f->ambient);
    g.glUniform1f(e->loc[U_TIME], f->time);
    g.glUniform4fv(e->loc[U_FOG], 1, fog);
    g.glUniform1f(e->loc[U_FOG_END], f->fog_end);
    // Samplers take texture unit numbers: albedo on unit 0 and normal map on unit 1, matching the
    // glActiveTexture calls in serve_render.
    g.glUniform1i(e->loc[U_ALBEDO], 0);
    g.glUniform1i(e->loc[U_NORMALMAP], 1);
}

void draw_uniforms(const prog_entry* e, const qv_3d_draw* d) {
    // GL_FALSE means no transposing, so the matrices must arrive in column-major order.
    g.glUniformMatrix4fv(e->loc[U_MVP], 1, GL_FALSE, d->mvp);
    g.glUniformMatrix4fv(e->loc[U_MODEL], 1, GL_FALSE, d->model);
    g.glUniformMatrix3fv(e->loc[U_NRM], 1, GL_FALSE, d->normal_mat);
    g.glUniform4fv(e->loc[U_COLOR], 1, d->color);
    // Must agree with the mapped test in serve_render, which picks the program: a lighter program
    // has no normal-map path.
    bool nm = d->normal_map && d->normal_map->rgba && d->normal_map->width > 0;
    g.glUniform1i(e->loc[U_HAS_NM], nm ? 1 : 0);
}

// Draws one frame into the framebuffer object and copies it to pixels, which must hold width *
// height * 4 bytes, top row first. Returns false with the error set on failure.
bool serve_render(const qv_3d_frame* f, uint8_t* pixels) {
    if (!resize(f->width, f->height)) return false;
    g.glBindFramebuffer(GL_FRAMEBUFFER, s_obj.fbo);
    g.glViewport(0, 0, f->width, f->height);
    g.glClearColor(f->clear[0], f->clear[1], f->clear[2], 1.0f);
    g.glClearDepth(1.0);
    g.glEnable(GL_DEPTH_TEST);
    g.glDepthFunc(GL_LESS);
    // Has to come before glClear, because the depth mask also blocks clearing the depth buffer.
    g.glDepthMask(GL_TRUE);
    g.glDisable(GL_BLEND);
    g.glDisable(GL_CULL_FACE);
    g.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const prog_entry* builtin = &s_obj.builtin;
    // A variant that did not build has program 0, and the full program takes its place.
    const prog_entry* plain = s_obj.plain.program ? &s_obj.plain : builtin;
    const prog_entry* textured = s_obj.textured.program ? &s_obj.textured : builtin;
    const prog_entry* const programs[3] = {plain, textured, builtin};
    // Uniform values stay with their program, so the frame's values are sent once to each built-in
    // program here, and its draws then send only their own.
    for (const prog_entry* e : programs) {
        g.glUseProgram(e->program);
        frame_uniforms(e, f);
    }
    // The loop ends on the full program, so that is the one current when the draws begin.
    GLuint in_use = builtin->program;
    // Colour is mixed by source alpha: 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5. The alpha
    // factors keep the alpha already in the framebuffer. Nothing is blended until GL_BLEND is
    // enabled below.
    g.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    bool ok = true;
    for (int32_t i = 0; i < f->draw_count && ok; ++i) {
        const qv_3d_draw* d = &f->draws[i];
        // By index, before a draw can be skipped: a skipped first translucent draw must not
        // leave the ones after it opaque.
        if (i == f->opaque_count) {
            // Translucent draws still test against the opaque depth but do not write their own, so
            // they do not hide each other. This relies on the frame listing its opaque draws
            // first.
            g.glEnable(GL_BLEND);
            g.glDepthMask(GL_FALSE);
        }
        mesh_entry* m = gpu_mesh(d->mesh);
        if (!m) continue;
        g.glActiveTexture(GL_TEXTURE1);
        g.glBindTexture(GL_TEXTURE_2D, gpu_tex(d->normal_map, s_obj.flat));
        // Unit 0 must be active before the albedo lookup: an upload inside gpu_tex binds to the
        // active unit and would otherwise replace the normal map on unit 1.
        g.glActiveTexture(GL_TEXTURE0);
        GLuint albedo = gpu_tex(d->albedo, s_obj.white);
        g.glBindTexture(GL_TEXTURE_2D, albedo);
        // The lightest program that draws the same pixels: the white texel multiplies by one.
        bool mapped = d->normal_map && d->normal_map->rgba && d->normal_map->width > 0;
        // A normal map calls for the full program, and no usable albedo for the plain one.
        // Comparing with the white texture covers both a missing albedo and one that gpu_tex
        // rejected.
        const prog_entry* e = mapped ? builtin : albedo == s_obj.white ? plain : textured;
        if (d->shader) {
            e = gpu_program(d->shader);
            // A block shader that cannot be built fails the whole frame, keeping its message,
            // rather than being drawn with a built-in program.
            if (!e) {
                ok = false;
                break;
            }
            g.glUseProgram(e->program);
            // The program may have just been built or last used in an earlier frame, so the
            // frame's values are sent for each draw with a block shader.
            frame_uniforms(e, f);
            in_use = e->program;
        } else if (e->program != in_use) {
            g.glUseProgram(e->program);
            in_use = e->program;
        }
        draw_uniforms(e, d);
        g.glBindVertexArray(m->vao);
        // The null pointer is offset 0 in the index buffer recorded in the vertex array.
        g.glDrawElements(GL_TRIANGLES, m->index_count, GL_UNSIGNED_INT, nullptr);
        // A block shader's program may be replaced by the next draw's: never reused as is.
        if (d->shader) in_use = 0;
    }
    g.glDisable(GL_BLEND);
    g.glDepthMask(GL_TRUE);
    g.glBindVertexArray(0);
    if (!ok) return false;
    // Computed in size_t: 1920 x 1080 gives rows of 7680 bytes and 8294400 bytes in all.
    size_t row = (size_t)f->width * 4, need = row * f->height;
    if (need > s_obj.readback_cap) {
        void* p = std::realloc(s_obj.readback, need);
        // A failed realloc leaves the old buffer valid, so the pointer and its capacity are
        // changed only on success.
        if (!p) {
            set_error("sem memória");
            return false;
        }
        s_obj.readback = (uint8_t*)p;
        s_obj.readback_cap = need;
    }
    g.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads from the framebuffer bound at the start and waits until the draws have finished.
    g.glReadPixels(0, 0, f->width, f->height, GL_RGBA, GL_UNSIGNED_BYTE, s_obj.readback);
    // OpenGL puts the bottom row first, so the rows are copied in reverse: with a height of 4,
    // output row 0 comes from row 3.
    for (int32_t y = 0; y < f->height; ++y)
        std::memcpy(pixels + row * y, s_obj.readback + row * (f->height - 1 - y), row);
    // OpenGL holds an error until it is read, so this also reports one left pending by an earlier
    // call. pixels has already been written by then.
    GLenum err = g.glGetError();
    if (err != GL_NO_ERROR) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%x", err);
        set_error("erro do OpenGL %s", code);
        return false;
    }
    return true;
}

// Turns a block function into a program binary. On success *out_data is a malloc'd buffer that
// passes to the caller; on failure it stays null and the size stays 0.
bool serve_compile(const char* glsl, int32_t is_vertex, void** out_data, size_t* out_size) {
    *out_data = nullptr;
    *out_size = 0;
    GLint formats = 0;
    // A driver may support no binary formats at all, and then there would be nothing to return
    // even after a good link.
    g.glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (formats < 1) {
        set_error("o driver não devolve binários de programa");
        return false;
    }
    GLuint p = program_from_glsl(glsl, is_vertex, true);
    if (!p) return false;
    GLint length = 0;
    g.glGetProgramiv(p, GL_PROGRAM_BINARY_LENGTH, &length);
    // Four extra bytes in front hold the format that gpu_program needs to load the binary again.
    uint8_t* buf = length > 0 ? (uint8_t*)std::malloc((size_t)length + 4) : nullptr;
    GLsizei written = 0;
    GLenum format = 0;
    if (buf) g.glGetProgramBinary(p, length, &written, &format, buf + 4);
    // The binary has been copied by now, so deleting the program before the checks covers success
    // and failure alike.
    g.glDeleteProgram(p);
    if (!buf || written <= 0) {
        std::free(buf);
        set_error("o driver não devolveu o binário");
        return false;
    }
    int32_t f32 = (int32_t)format;
    std::memcpy(buf, &f32, 4);
    *out_data = buf;
    *out_size = (size_t)written + 4;
    return true;
}

// ------------------------------------------------------ set-up, teardown

void teardown() {
    // Also runs after a setup that stopped halfway: the fields start at zero, so whatever was not
    // created is skipped. The GL objects go first, because deleting them needs the context to be
    // current.
    if (s_obj.context) {
        for (mesh_entry& e : s_obj.meshes)
            if (e.vao) {
                g.glDeleteVertexArrays(1, &e.vao);
                g.glDeleteBuffers(1, &e.vbo);
                g.glDeleteBuffers(1, &e.ibo);
            }
        for (tex_entry& e : s_obj.textures)
            if (e.name) g.glDeleteTextures(1, &e.name);
        for (prog_entry& e : s_obj.programs)
            if (e.program) g.glDeleteProgram(e.program);
        if (s_obj.white) g.glDeleteTextures(1, &s_obj.white);
        if (s_obj.flat) g.glDeleteTextures(1, &s_obj.flat);
        if (s_obj.builtin.program) g.glDeleteProgram(s_obj.builtin.program);
        if (s_obj.plain.program) g.glDeleteProgram(s_obj.plain.program);
        if (s_obj.textured.program) g.glDeleteProgram(s_obj.textured.program);
        if (s_obj.fbo) g.glDeleteFramebuffers(1, &s_obj.fbo);
        if (s_obj.color_rb) g.glDeleteRenderbuffers(1, &s_obj.color_rb);
        if (s_obj.depth_rb) g.glDeleteRenderbuffers(1, &s_obj.depth_rb);
        // A context that is still current would only be marked for destruction, so it is released
        // first.
        g.eglMakeCurrent(s_obj.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        g.eglDestroyContext(s_obj.display, s_obj.context);
    }
    // The display stays initialised: it is the process's, a later start takes it again, and
    // terminating it unloads Mesa's driver, whose deliberate leaks could then no longer be told
    // apart from ours.
    if (s_obj.display) g.eglReleaseThread();
    std::free(s_obj.readback);
    // Back to the empty state, so a later setup does not find stale names, sizes or cache entries.
    std::memset(&s_obj, 0, sizeof s_obj);
}

// Runs on the rendering thread. It returns at the first step that fails and leaves the clean-up to
// teardown(), which thread_main calls in that case.
bool setup() {
    if (!load_api()) {
        set_error("o EGL não iniciou");
        return false;
    }
    EGLDisplay dpy = EGL_NO_DISPLAY;
    // Looked up apart from the function lists because it is an extension: its absence leads to the
    // default display instead of failing the load.
    auto get_platform =
        (PFNEGLGETPLATFORMDISPLAYEXTPROC)g.eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (get_platform) {
        // Mesa's surfaceless platform needs no window system. When it is missing or does not
        // initialise, the default display is tried next.
        dpy = get_platform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (dpy != EGL_NO_DISPLAY && !g.eglInitialize(dpy, nullptr, nullptr)) dpy = EGL_NO_DISPLAY;
    }
    if (dpy == EGL_NO_DISPLAY) {
        dpy = g.eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (dpy != EGL_NO_DISPLAY && !g.eglInitialize(dpy, nullptr, nullptr)) dpy = EGL_NO_DISPLAY;
    }
    if (dpy == EGL_NO_DISPLAY) {
        set_error("o EGL não iniciou");
        return false;
    }
    // Stored before the remaining steps, so that teardown releases EGL's per-thread state even if
    // one of them fails.
    s_obj.display = dpy;
    // EGL starts each thread on OpenGL ES, so without this call eglCreateContext would not make a
    // desktop OpenGL context.
    if (!g.eglBindAPI(EGL_OPENGL_API)) {
        set_error("o EGL não oferece OpenGL");
        return false;
    }
    // A surface type of 0 accepts configurations without window support; the default would demand
    // it.
    const EGLint config_attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0,
                                   EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    // Finding no configuration is not fatal here: the context is still requested with a null one,
    // and that call decides.
    if (!g.eglChooseConfig(dpy, config_attrs, &config, 1, &n) || n < 1) config = nullptr;
    const EGLint context_attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                    3,
                                    EGL_CONTEXT_MINOR_VERSION,
                                    3,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                    EGL_NONE};
    s_obj.context = g.eglCreateContext(dpy, config, EGL_NO_CONTEXT, context_attrs);
    if (s_obj.context == EGL_NO_CONTEXT) {
        s_obj.context = nullptr;
        set_error("não criou um contexto OpenGL 3.3");
        return false;
    }
    // No surface is attached, so there is no default framebuffer to draw to; rendering goes to
    // s_obj.fbo.
    if (!g.eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, s_obj.context)) {
        set_error("contexto sem janela recusado");
        return false;
    }
    const char* renderer = (const char*)g.glGetString(GL_RENDERER);
    // Copied because the driver's string belongs to the context, while gl_device may be called
    // after it is gone.
    std::snprintf(s_gl.device, sizeof s_gl.device, "%s", renderer ? renderer : "");
    GLuint vs = compile_stage(GL_VERTEX_SHADER, k_vert_head, "", k_vert_builtin_main);
    if (!vs) return false;
    GLuint fs = compile_stage(GL_FRAGMENT_SHADER, k_frag_head, "", k_frag_builtin_main);
    if (!fs) {
        g.glDeleteShader(vs);
        return false;
    }
    s_obj.builtin.program = link(vs, fs, false);
    if (!s_obj.builtin.program) return false;
    locate(&s_obj.builtin);
    // Only the full program is required; these two may be missing and setup still succeeds.
    builtin_variant(&s_obj.plain, k_frag_plain_main);
    builtin_variant(&s_obj.textured, k_frag_textured_main);
    // The flat texel decodes through xyz * 2 - 1 to about (0.004, 0.004, 1), a normal pointing
    // straight out of the surface.
    const uint8_t white[4] = {255, 255, 255, 255}, flat[4] = {128, 128, 255, 255};
    s_obj.white = make_texture(1, 1, white, GL_NEAREST, 0);
    s_obj.flat = make_texture(1, 1, flat, GL_NEAREST, 0);
    // Only names are made here; the storage and the attachments wait for resize(), when the frame
    // size is known.
    g.glGenFramebuffers(1, &s_obj.fbo);
    g.glGenRenderbuffers(1, &s_obj.color_rb);
    g.glGenRenderbuffers(1, &s_obj.depth_rb);
    return true;
}

// Life of the rendering thread: set up, announce the outcome, serve jobs one at a time until quit,
// then tear down on the same thread, where the context is current.
void* thread_main(void*) {
    bool ok = setup();
    pthread_mutex_lock(&s_gl.mutex);
    if (!ok) {
        s_gl.ready = 0;
        s_gl.failed = 1;
        pthread_cond_broadcast(&s_gl.cond);
        pthread_mutex_unlock(&s_gl.mutex);
        // The waiting callers have already been released, so they do not wait for the clean-up.
        // The thread still has to be joined by gl_deinit.
        teardown();
        return nullptr;
    }
    s_gl.ready = 1;
    pthread_cond_broadcast(&s_gl.cond);
    for (;;) {
        while (!s_gl.busy && !s_gl.quit) pthread_cond_wait(&s_gl.cond, &s_gl.mutex);
        // quit is tested before any job is taken, so it wins when both flags are set.
        if (s_gl.quit) break;
        // The job is copied out under the lock and served without it, so gl_available can still
        // take the mutex during a long frame.
        const qv_3d_frame* frame = s_gl.frame;
        uint8_t* pixels = s_gl.pixels;
        const char* glsl = s_gl.glsl;
        int32_t is_vertex = s_gl.is_vertex;
        void** out_data = s_gl.out_data;
        size_t* out_size = s_gl.out_size;
        pthread_mutex_unlock(&s_gl.mutex);
        bool result =
            glsl ? serve_compile(glsl, is_vertex, out_data, out_size) : serve_render(frame, pixels);
        pthread_mutex_lock(&s_gl.mutex);
        // busy falls and result is stored under the same lock, so a woken caller sees them
        // together.
        s_gl.busy = 0;
        s_gl.result = result;
        pthread_cond_broadcast(&s_gl.cond);
    }
    pthread_mutex_unlock(&s_gl.mutex);
    teardown();
    return nullptr;
}

// The first call starts the rendering thread and waits for its setup; later calls return the
// remembered answer. A failure also sticks until gl_deinit resets the flags.
bool gl_available() {
    pthread_mutex_lock(&s_gl.mutex);
    if (!s_gl.started) {
        // Set while the mutex is held, so two callers arriving together start one thread.
        s_gl.started = 1;
        if (pthread_create(&s_gl.thread, nullptr, thread_main, nullptr) != 0) {
            s_gl.started = 2;  // no thread to join
            s_gl.failed = 1;
            set_error("sem thread");
        }
    }
    while (!s_gl.ready && !s_gl.failed) pthread_cond_wait(&s_gl.cond, &s_gl.mutex);
    bool ok = s_gl.ready;
    pthread_mutex_unlock(&s_gl.mutex);
    return ok;
}

// Hands one job to the rendering thread and blocks until it is done. gl_available must have
// returned true first, or there would be no thread to clear busy.
bool request(const qv_3d_frame* f, uint8_t* pixels, const char* glsl, int32_t is_vertex,
             void** out_data, size_t* out_size) {
    pthread_mutex_lock(&s_gl.mutex);
    s_gl.frame = f;
    s_gl.pixels = pixels;
    s_gl.glsl = glsl;
    s_gl.is_vertex = is_vertex;
    s_gl.out_data = out_data;
    s_gl.out_size = out_size;
    s_gl.busy = 1;
    pthread_cond_broadcast(&s_gl.cond);
    while (s_gl.busy) pthread_cond_wait(&s_gl.cond, &s_gl.mutex);
    bool result = s_gl.result;
    pthread_mutex_unlock(&s_gl.mutex);
    return result;
}

bool gl_render(const qv_3d_frame* f, uint8_t* pixels) {
    if (!gl_available()) return false;
    return request(f, pixels, nullptr, 0, nullptr, nullptr);
}

bool gl_compile(const char* glsl, int32_t is_vertex, void** out_data, size_t* out_size, char* err,
                size_t err_size) {
    *out_data = nullptr;
    *out_size = 0;
    // A null glsl must be stopped here, since request() would pass it on as a render job with a
    // null frame.
    if (!glsl || !gl_available() ||
        !request(nullptr, nullptr, glsl, is_vertex, out_data, out_size)) {
        // err is optional; the message is cut to err_size.
        if (err && err_size) std::snprintf(err, err_size, "%s", s_gl.error);
        return false;
    }
    return true;
}

// The name is empty until setup has read it from the driver, and "?" stands in for it.
const char* gl_device() { return s_gl.device[0] ? s_gl.device : "?"; }
// Points at the shared buffer, so the text changes with the next failure; a caller that needs it
// longer has to copy it.
const char* gl_error() { return s_gl.error; }
bool gl_shaders() { return true; }

const qv_3d_renderer s_renderer = {.version = QV_3D_RENDERER_VERSION,
                                   .name = "opengl",
                                   .available = gl_available,
                                   .render = gl_render,
                                   .device = gl_device,
                                   .error = gl_error,
                                   .shaders = gl_shaders,
                                   .compile = gl_compile};

// Only publishes the function table. The thread, EGL and the context wait for the first
// gl_available.
bool gl_init(qv_rt*, qv_library* lib) {
    lib->api = &s_renderer;
    return true;
}

// Stops the rendering thread and returns the flags to their initial values, so the renderer can be
// started again. The libraries and function pointers stay loaded, and the next load_api returns at
// once.
void gl_deinit(qv_rt*, qv_library* lib) {
    lib->api = nullptr;
    pthread_mutex_lock(&s_gl.mutex);
    uint8_t started = s_gl.started;
    s_gl.quit = 1;
    pthread_cond_broadcast(&s_gl.cond);
    pthread_mutex_unlock(&s_gl.mutex);
    // Joined only when a thread was really created. The flags are reset after the join, because
    // the thread still has to see quit.
    if (started == 1) pthread_join(s_gl.thread, nullptr);
    s_gl.started = s_gl.ready = s_gl.failed = s_gl.quit = 0;
}

const qv_lib_desc _qv_lib_desc_gl = {
    .name = "quovix-gl", .version = "1.0.0", .init = gl_init, .deinit = gl_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_gl_get_library, _qv_lib_desc_gl)
