// The GLSL frames the GPU renderers wrap around a compiled block shader: the OpenGL 3.3
// core program and the Vulkan 4.50 program. The shader compiler's function (qv_shade for
// fragment shaders, qv_vert for vertex shaders) goes between a frame's head and its main;
// the stage the shader does not fill gets the default function. Header-only, shared by the
// 3D library's tests and the renderer libraries (which never link each other).
#pragma once

#include <string>

namespace quovix::util {

// Stands in for the vertex function when a caller passes null: it returns the object-space
// position unchanged, so the mesh keeps its shape. Both the OpenGL and the Vulkan vertex stage
// insert this text, so it refers to no uniform and takes everything as arguments; its eight
// parameters must stay in step with the call in each main.
inline const char* glsl3d_default_vert() {
    return "vec3 qv_vert(vec3 P, vec3 N, vec3 L, vec2 UV, vec3 base, vec3 tex, float light, float "
           "time) "
           "{ return P; }\n";
}

// Flat lit colour for a null fragment function: base 0.8 under light 0.5 gives 0.4, and the
// sampled texel in tex is ignored. It is inserted in both fragment stages, so the signature must
// match both calls.
inline const char* glsl3d_default_shade() {
    return "vec3 qv_shade(vec3 P, vec3 N, vec3 L, vec2 UV, vec3 base, vec3 tex, float light, float "
           "time) "
           "{ return base * light; }\n";
}

// OpenGL 3.3 core, vertex stage of the block-shader program.
inline std::string glsl3d_gl_vertex(const char* fn) {
    // These outputs carry no location, so OpenGL links them to the fragment stage by name and
    // type; rename one here and the input there must follow.
    std::string s =
        "#version 330 core\n"
        "layout(location = 0) in vec3 a_pos;\n"
        "layout(location = 1) in vec3 a_nrm;\n"
        "layout(location = 2) in vec2 a_uv;\n"
        "uniform mat4 u_mvp;\nuniform mat4 u_model;\nuniform mat3 u_nrm;\nuniform vec4 u_color;\n"
        "uniform vec3 u_light;\nuniform float u_ambient;\nuniform float u_time;\n"
        "out vec3 v_pos;\nout vec3 v_nrm;\nout vec3 v_local;\nout vec3 v_nobj;\nout vec2 v_uv;\n";
    // Only null selects the default. An empty string would leave main calling a function that is
    // never defined, and the shader would not compile.
    s += fn ? fn : glsl3d_default_vert();
    // Light runs from the ambient level up to 1: with ambient 0.2 and a dot of 0.5 it is 0.2 + 0.8
    // * 0.5 = 0.6, and a face turned away keeps 0.2. The texture argument is white because nothing
    // is sampled in this stage. v_local carries the position after qv_vert moved it, while the
    // normal stays the mesh's own.
    s += "void main() {\n"
         "    vec3 n = normalize(u_nrm * a_nrm);\n"
         "    float light = u_ambient + (1.0 - u_ambient) * max(dot(n, u_light), 0.0);\n"
         "    vec3 P = qv_vert(a_pos, a_nrm, a_pos, a_uv, u_color.rgb, vec3(1.0), light, u_time);\n"
         "    gl_Position = u_mvp * vec4(P, 1.0);\n"
         "    v_pos = (u_model * vec4(P, 1.0)).xyz;\n"
         "    v_nrm = u_nrm * a_nrm;\n"
         "    v_local = P;\n"
         "    v_nobj = a_nrm;\n"
         "    v_uv = a_uv;\n"
         "}\n";
    return s;
}

// OpenGL 3.3 core, fragment stage of the block-shader program (normal mapping and fog).
inline std::string glsl3d_gl_fragment(const char* fn) {
    // Fog starts at u_fog.w and is full at u_fog_end; an end not past the start turns it off,
    // which also keeps the division from zero. 1.0 / gl_FragCoord.w gives back the clip-space w:
    // with start 10, end 30 and w 20, half the fog colour is mixed in.
    std::string s =
        "#version 330 core\n"
        "in vec3 v_pos;\nin vec3 v_nrm;\nin vec3 v_local;\nin vec3 v_nobj;\nin vec2 v_uv;\n"
        "uniform mat3 u_nrm;\nuniform vec4 u_color;\nuniform vec3 u_light;\nuniform float "
        "u_ambient;\n"
        "uniform float u_time;\nuniform sampler2D u_albedo;\nuniform sampler2D u_normalmap;\n"
        "uniform vec4 u_fog;\nuniform float u_fog_end;\n"
        "out vec4 o_color;\n"
        "vec3 qv_fog(vec3 c) {\n"
        "    if (u_fog_end <= u_fog.w) return c;\n"
        "    float t = clamp((1.0 / gl_FragCoord.w - u_fog.w) / (u_fog_end - u_fog.w), 0.0, 1.0);\n"
        "    return mix(c, u_fog.rgb, t);\n"
        "}\n";
    s += fn ? fn : glsl3d_default_shade();
    // The mesh has no tangents, so they are solved from how position and UV change between
    // neighbouring pixels. The frame is in object space, hence u_nrm comes last. A normal-map
    // texel of (0.5, 0.5, 1) decodes to (0, 0, 1) and leaves the mesh normal as it was. Here
    // qv_shade gets the position after u_model as P and the object-space one as L. Colour is
    // capped at 1 before the fog, so an overbright surface fades like a white one.
    s += "void main() {\n"
         "    vec3 No = normalize(v_nobj);\n"
         "    vec3 dp1 = dFdx(v_local);\n    vec3 dp2 = dFdy(v_local);\n"
         "    vec2 duv1 = dFdx(v_uv);\n    vec2 duv2 = dFdy(v_uv);\n"
         "    vec3 T = normalize(dp1 * duv2.y - dp2 * duv1.y);\n"
         "    vec3 B = normalize(dp2 * duv1.x - dp1 * duv2.x);\n"
         "    vec3 nm = texture(u_normalmap, v_uv).xyz * 2.0 - 1.0;\n"
         "    vec3 N = normalize(u_nrm * normalize(mat3(T, B, No) * nm));\n"
         "    float light = u_ambient + (1.0 - u_ambient) * max(dot(N, u_light), 0.0);\n"
         "    vec3 tex = texture(u_albedo, v_uv).rgb;\n"
         "    vec3 c = qv_shade(v_pos, N, v_local, v_uv, u_color.rgb, tex, light, u_time);\n"
         "    o_color = vec4(qv_fog(min(c, vec3(1.0))), u_color.a);\n"
         "}\n";
    return s;
}

// Both Vulkan stages start with this text so that their block layouts cannot drift apart. Spare
// components carry scalars: light.w is the time, fog.w the fog start, p.x the fog end and p.y the
// ambient level. The renderer must fill the blocks in this member order.
inline const char* glsl3d_vk_head() {
    return "#version 450\n"
           "layout(push_constant) uniform PC { mat4 mvp; mat4 model; vec4 color; vec4 light; } "
           "pc;\n"
           "layout(set = 0, binding = 2) uniform Frame { vec4 fog; vec4 p; } fr;\n";
}

// Vulkan GLSL 4.50, vertex stage (depth moved from -1..1 to 0..1).
inline std::string glsl3d_vk_vertex(const char* fn) {
    std::string s = glsl3d_vk_head();
    // Vulkan matches stages by location number, so these must equal the fragment inputs: v_uv is 3
    // and v_nobj is 4.
    s += "layout(location = 0) in vec3 a_pos;\n"
         "layout(location = 1) in vec3 a_nrm;\n"
         "layout(location = 2) in vec2 a_uv;\n"
         "layout(location = 0) out vec3 v_pos;\n"
         "layout(location = 1) out vec3 v_nrm;\n"
         "layout(location = 2) out vec3 v_local;\n"
         "layout(location = 3) out vec2 v_uv;\n"
         "layout(location = 4) out vec3 v_nobj;\n";
    s += fn ? fn : glsl3d_default_vert();
    // No normal matrix is passed in, so it is derived from the model matrix; the inverse transpose
    // keeps normals perpendicular under uneven scaling. Depth is remapped before the divide by w,
    // which is why p.w is added and not 1: with w = 2, z = -2 becomes 0 and z = 2 stays 2, giving
    // depths 0 and 1.
    s += "void main() {\n"
         "    mat3 nmat = transpose(inverse(mat3(pc.model)));\n"
         "    vec3 n = normalize(nmat * a_nrm);\n"
         "    float light = fr.p.y + (1.0 - fr.p.y) * max(dot(n, pc.light.xyz), 0.0);\n"
         "    vec3 P = qv_vert(a_pos, a_nrm, a_pos, a_uv, pc.color.rgb, vec3(1.0), light, "
         "pc.light.w);\n"
         "    vec4 p = pc.mvp * vec4(P, 1.0);\n"
         "    p.z = (p.z + p.w) * 0.5;\n"
         "    gl_Position = p;\n"
         "    v_pos = (pc.model * vec4(P, 1.0)).xyz;\n"
         "    v_nrm = nmat * a_nrm;\n"
         "    v_local = P;\n"
         "    v_uv = a_uv;\n"
         "    v_nobj = a_nrm;\n"
         "}\n";
    return s;
}

// Vulkan GLSL 4.50, fragment stage (tangents negated: the viewport is flipped).
inline std::string glsl3d_vk_fragment(const char* fn) {
    std::string s = glsl3d_vk_head();
    // The samplers take bindings 0 and 1 of the set whose binding 2 is the head's Frame block.
    s += "layout(location = 0) in vec3 v_pos;\n"
         "layout(location = 1) in vec3 v_nrm;\n"
         "layout(location = 2) in vec3 v_local;\n"
         "layout(location = 3) in vec2 v_uv;\n"
         "layout(location = 4) in vec3 v_nobj;\n"
         "layout(set = 0, binding = 0) uniform sampler2D u_albedo;\n"
         "layout(set = 0, binding = 1) uniform sampler2D u_normalmap;\n"
         "layout(location = 0) out vec4 o_color;\n"
         "vec3 qv_fog(vec3 c) {\n"
         "    if (fr.p.x <= fr.fog.w) return c;\n"
         "    float t = clamp((1.0 / gl_FragCoord.w - fr.fog.w) / (fr.p.x - fr.fog.w), 0.0, 1.0);\n"
         "    return mix(c, fr.fog.rgb, t);\n"
         "}\n";
    s += fn ? fn : glsl3d_default_shade();
    // Each product in T and B holds exactly one dFdy, whose sign turns with the flipped viewport,
    // so one negation per vector restores it. No comes from the mesh and not from derivatives, so
    // it keeps its sign.
    s += "void main() {\n"
         "    mat3 nmat = transpose(inverse(mat3(pc.model)));\n"
         "    vec3 No = normalize(v_nobj);\n"
         "    vec3 T = -normalize(dFdx(v_local) * dFdy(v_uv).y - dFdy(v_local) * dFdx(v_uv).y);\n"
         "    vec3 B = -normalize(dFdy(v_local) * dFdx(v_uv).x - dFdx(v_local) * dFdy(v_uv).x);\n"
         "    vec3 nm = texture(u_normalmap, v_uv).xyz * 2.0 - 1.0;\n"
         "    vec3 N = normalize(nmat * normalize(mat3(T, B, No) * nm));\n"
         "    float light = fr.p.y + (1.0 - fr.p.y) * max(dot(N, pc.light.xyz), 0.0);\n"
         "    vec3 tex = texture(u_albedo, v_uv).rgb;\n"
         "    vec3 c = qv_shade(v_pos, N, v_local, v_uv, pc.color.rgb, tex, light, pc.light.w);\n"
         "    o_color = vec4(qv_fog(min(c, vec3(1.0))), pc.color.a);\n"
         "}\n";
    return s;
}

}  // namespace quovix::util
