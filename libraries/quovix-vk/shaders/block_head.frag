#version 450
layout(location = 0) in vec3 v_pos;
layout(location = 1) in vec3 v_nrm;
layout(location = 2) in vec3 v_local;
layout(location = 3) in vec2 v_uv;
layout(location = 4) in vec3 v_nobj;
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 0) uniform sampler2D u_albedo;
layout(set = 0, binding = 1) uniform sampler2D u_normalmap;
layout(set = 0, binding = 2) uniform Frame { vec4 fog; vec4 p; mat4 view_proj; vec4 light; } fr;
// Per draw: the model matrix, colour and normal matrix (128 bytes, what every device
// takes); per frame, in the uniform: view x projection, light direction and time. The
// normal matrix comes from the frame, where a zero scale gives a zero column, not NaN.
layout(push_constant) uniform PC { mat4 model; vec4 color; vec4 n0; vec4 n1; vec4 n2; } pc;
vec3 qv_norm(vec3 v) { float l = length(v); return l > 1e-12 ? v / l : v; }
vec3 qv_fog(vec3 c) {
    if (fr.p.x <= fr.fog.w) return c;
    float t = clamp((1.0 / gl_FragCoord.w - fr.fog.w) / (fr.p.x - fr.fog.w), 0.0, 1.0);
    return mix(c, fr.fog.rgb, t);
}
