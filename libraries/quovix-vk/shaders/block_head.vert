#version 450
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_nrm;
layout(location = 2) in vec2 a_uv;
layout(location = 0) out vec3 v_pos;
layout(location = 1) out vec3 v_nrm;
layout(location = 2) out vec3 v_local;
layout(location = 3) out vec2 v_uv;
layout(location = 4) out vec3 v_nobj;
// Per draw: the model matrix, colour and normal matrix (128 bytes, what every device
// takes); per frame, in the uniform: view x projection, light direction and time. The
// normal matrix comes from the frame, where a zero scale gives a zero column, not NaN.
layout(push_constant) uniform PC { mat4 model; vec4 color; vec4 n0; vec4 n1; vec4 n2; } pc;
layout(set = 0, binding = 2) uniform Frame { vec4 fog; vec4 p; mat4 view_proj; vec4 light; } fr;
