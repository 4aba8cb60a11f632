#version 450
// The built-in fragment stage: Lambert light with an ambient floor, albedo texture, normal
// map (only when the draw has one: n0.w is 1), linear fog on view depth. Normals of zero
// length stay as they are (a zero scale gives ambient light, never NaN); a face whose UVs do
// not vary keeps its own normal. k_mode, fixed per pipeline, leaves out the work a draw does
// not need (llvmpipe runs both sides of a branch): 0 no texture at all (the albedo is the
// white texel), 1 the albedo only, 2 albedo and normal map.
layout(constant_id = 0) const int k_mode = 2;
layout(location = 0) in vec3 v_local;
layout(location = 1) in vec3 v_nobj;
layout(location = 2) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 0) uniform sampler2D u_albedo;
layout(set = 0, binding = 1) uniform sampler2D u_normalmap;
layout(set = 0, binding = 2) uniform Frame {
    vec4 fog;
    vec4 p;
    mat4 view_proj;
    vec4 light;
} fr;
layout(push_constant) uniform PC {
    mat4 mvp;
    vec4 n0;
    vec4 n1;
    vec4 n2;
    vec4 color;
} pc;
vec3 qv_norm(vec3 v) { float l = length(v); return l > 1e-12 ? v / l : v; }
void main() {
    mat3 nmat = mat3(pc.n0.xyz, pc.n1.xyz, pc.n2.xyz);
    vec3 L = fr.light.xyz;
    vec3 N = qv_norm(nmat * v_nobj);
    // The condition holds for the whole draw, so the derivatives inside are defined.
    if (k_mode == 2 && pc.n0.w > 0.5) {
        vec3 dp1 = dFdx(v_local), dp2 = dFdy(v_local);
        vec2 duv1 = dFdx(v_uv), duv2 = dFdy(v_uv);
        float s = sign(duv1.x * duv2.y - duv1.y * duv2.x);
        vec3 t = (dp1 * duv2.y - dp2 * duv1.y) * s, b = (dp2 * duv1.x - dp1 * duv2.x) * s;
        if (length(t) > 1e-12 && length(b) > 1e-12) {
            vec3 nm = texture(u_normalmap, v_uv).xyz * 2.0 - 1.0;
            N = qv_norm(nmat * qv_norm(mat3(normalize(t), normalize(b), qv_norm(v_nobj)) * nm));
        }
    }
    float light = fr.p.y + (1.0 - fr.p.y) * max(dot(N, L), 0.0);
    vec3 albedo = k_mode == 0 ? vec3(1.0) : texture(u_albedo, v_uv).rgb;
    vec3 c = min(pc.color.rgb * light * albedo, vec3(1.0));
    if (fr.p.x > fr.fog.w) {
        float f = clamp((1.0 / gl_FragCoord.w - fr.fog.w) / (fr.p.x - fr.fog.w), 0.0, 1.0);
        c = mix(c, fr.fog.rgb, f);
    }
    o_color = vec4(c, pc.color.a);
}
