void main() {
    mat3 nmat = mat3(pc.n0.xyz, pc.n1.xyz, pc.n2.xyz);
    vec3 N = qv_norm(nmat * v_nobj);
    vec3 dp1 = dFdx(v_local), dp2 = dFdy(v_local);
    vec2 duv1 = dFdx(v_uv), duv2 = dFdy(v_uv);
    float s = sign(duv1.x * duv2.y - duv1.y * duv2.x);
    vec3 t = (dp1 * duv2.y - dp2 * duv1.y) * s, b = (dp2 * duv1.x - dp1 * duv2.x) * s;
    if (length(t) > 1e-12 && length(b) > 1e-12) {
        vec3 nm = texture(u_normalmap, v_uv).xyz * 2.0 - 1.0;
        N = qv_norm(nmat * qv_norm(mat3(normalize(t), normalize(b), qv_norm(v_nobj)) * nm));
    }
    float light = fr.p.y + (1.0 - fr.p.y) * max(dot(N, fr.light.xyz), 0.0);
    vec3 tex = texture(u_albedo, v_uv).rgb;
    vec3 c = min(qv_shade(v_pos, N, v_local, v_uv, pc.color.rgb, tex, light, fr.light.w), vec3(1.0));
    o_color = vec4(qv_fog(c), pc.color.a);
}
