#version 450
// The built-in vertex stage: clip = mvp x position, depth from -1..1 to Vulkan's 0..1.
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_nrm;
layout(location = 2) in vec2 a_uv;
layout(location = 0) out vec3 v_local;
layout(location = 1) out vec3 v_nobj;
layout(location = 2) out vec2 v_uv;
layout(push_constant) uniform PC {
    mat4 mvp;
    vec4 n0;
    vec4 n1;
    vec4 n2;
    vec4 color;
} pc;
void main() {
    vec4 p = pc.mvp * vec4(a_pos, 1.0);
    p.z = (p.z + p.w) * 0.5;
    gl_Position = p;
    v_local = a_pos;
    v_nobj = a_nrm;
    v_uv = a_uv;
}
