void main() {
    mat3 nmat = mat3(pc.n0.xyz, pc.n1.xyz, pc.n2.xyz);
    vec3 n = nmat * a_nrm;
    float l = length(n);
    n = l > 1e-12 ? n / l : n;
    float light = fr.p.y + (1.0 - fr.p.y) * max(dot(n, fr.light.xyz), 0.0);
    vec3 P = qv_vert(a_pos, a_nrm, a_pos, a_uv, pc.color.rgb, vec3(1.0), light, fr.light.w);
    vec4 p = fr.view_proj * (pc.model * vec4(P, 1.0));
    p.z = (p.z + p.w) * 0.5;
    gl_Position = p;
    v_pos = (pc.model * vec4(P, 1.0)).xyz;
    v_nrm = nmat * a_nrm;
    v_local = P;
    v_uv = a_uv;
    v_nobj = a_nrm;
}
