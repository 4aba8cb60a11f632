// The shader-block compiler, the GLSL it writes (checked by glslangValidator inside both
// GPU frames), the `3D.Shader` blocks and the shader palette library.
#include "d3_test.h"

#include "quovix/util/glsl3d.h"
#include "../fixtures/shell.h"

#include <cmath>
#include <fstream>
#include <map>

using namespace d3test;

namespace {

// Holds one compile result and frees the program when the test leaves its scope, also through a
// failed ASSERT. A refused shader leaves p null, so shader_free is called with null there. Pass it
// by pointer, as compile() does: a copy would free the same program twice.
struct compiled {
    d3::program* p = nullptr;
    std::string error;
    ~compiled() { d3::shader_free(p); }
};

// Parses the block stack, compiles it and copies the message out. It returns void because
// ASSERT_TRUE needs that, and a failed parse leaves only this helper: the caller goes on with p
// still null. Use a fresh compiled for each call, since out->p is overwritten without freeing what
// it held.
void compile(const std::string& json, compiled* out) {
    // Starts with a text no case expects, so a refusal that writes no message shows up as "x"
    // instead of passing for an empty one.
    char err[200] = "x";
    // An empty string stands for an input with nothing plugged in: the compiler gets a null node,
    // which is not the same case as the empty list "[]".
    qv_json_node* n = json.empty() ? nullptr : qv_json_parse(json.c_str(), err, sizeof err);
    ASSERT_TRUE(json.empty() || n) << json << ": " << err;
    out->p = d3::shader_compile(n, err, sizeof err);
    out->error = err;
    // The tree goes away here, before any test reads the program, so a program must not keep
    // pointers into the JSON.
    qv_json_release(n);
}

// A whole stack with a single pixel block. The expression is pasted in as raw JSON, so a number is
// written bare (0.5), while a colour or text brings its own quotes ("\"azul\"").
std::string pixel(const std::string& expr) {
    return "[{\"type\":\"Shader.Pixel\",\"inputs\":[" + expr + "]}]";
}

// One block without the list brackets around it, so calls can nest as inputs of each other. For
// example, blk("Math.Add", "1,2") gives {"type":"Math.Add","inputs":[1,2]}, and leaving the inputs
// out gives an empty list.
std::string blk(const char* type, const std::string& inputs = "") {
    return std::string("{\"type\":\"") + type + "\",\"inputs\":[" + inputs + "]}";
}

// Each case is a stack that must be refused with exactly this message, so rewording a message
// means changing it here too. The two cases that mix stages show that the first output block
// decides the stage: the later one is the one reported.
TEST(ShaderCompiler, RefusesWhatCannotRunOrCompile) {
    struct Case {
        std::string json, error;
    } cases[] = {
        {"", "encaixe uma pilha de blocos de shader"},
        {"[]",
         "o shader está vazio (use \"cor do pixel = ...\" ou \"mude a posição do vértice para "
         "...\")"},
        {"[" + blk("Variables.Set", "\"x\",1") + "]",
         "o shader está vazio (use \"cor do pixel = ...\" ou \"mude a posição do vértice para "
         "...\")"},
        {"[" + blk("Shader.Vertex", "0,0,0") + "," + blk("Shader.Pixel", "1") + "]",
         "\"cor do pixel\" não vale num shader de vértice"},
        {"[" + blk("Shader.Pixel", "1") + "," + blk("Shader.Vertex", "0,0,0") + "]",
         "\"mude a posição do vértice\" não vale num shader de fragmento"},
        {"[" + blk("Variables.Set", "\"x\",1") + "," + blk("Variables.Set", "\"x\",\"azul\"") +
             "," + blk("Shader.Pixel", "1") + "]",
         "a variável \"x\" guarda um número e recebeu uma cor"},
        {pixel("true"), "o bloco \"\" não pode ser usado num shader"},
        {pixel(blk("Shader.Red", blk("Operators.Lt", "1,2"))),
         "\"vermelho de\" recebe uma cor ou um número, não uma condição"},
        {pixel(blk("Shader.Gray", blk("Operators.Not", blk("Operators.Eq", "1,1")))),
         "\"brilho de\" recebe uma cor ou um número, não uma condição"},
        {pixel("1e999"), "o número \"inf\" não cabe num shader"},
        {pixel("\"nan\""), "o número \"nan\" não cabe num shader"},
        {pixel("\"1e39\""), "o número \"1e39\" não cabe num shader"},  // finite double, not a float
        {pixel(blk("Variables.Get")), "uma variável sem nome foi lida no shader"},
        {pixel(blk("Variables.Get", "\"y\"")),
         "a variável \"y\" é usada antes de receber um valor no shader"},
        {pixel(blk("Math.Add", blk("Operators.Lt", "1,2") + ",1")),
         "uma condição não entra numa conta"},
        {pixel(blk("Operators.Lt", "\"azul\",1")),
         "só dá para comparar números (use \"vermelho de\", \"brilho de\"...)"},
        {pixel(blk("Shader.Color", "\"#abc\"")),
         "cor desconhecida \"#abc\" (use um nome ou #rrggbb)"},
        {pixel("\"xyz\""), "\"xyz\" não é número nem cor"},
        {"[" + blk("Control.Forever") + "]",
         "o comando \"Control.Forever\" não pode ser usado num shader"},
        {"[" + blk("Control.If", "1") + "]", "o \"se\" do shader precisa de uma condição"},
        {"[" + blk("Variables.Set", "\"\",1") + "]", "\"mude\" sem nome de variável no shader"},
        {"[" + blk("Shader.Vertex", "\"azul\",0,0") + "]",
         "\"mude a posição do vértice\" recebe três números"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        compiled r;
        compile(c.json, &r);
        // A refusal has two signs that must agree: no program, and the reason in the error text.
        EXPECT_EQ(r.p, nullptr);
        EXPECT_EQ(r.error, c.error);
    }
    // 33 variables, nesting and size limits.
    std::string many = "[";
    // Names v0 to v32 are 33 different variables, one more than the limit of 32. The pixel block
    // added after them makes the stack complete, so the count is the only reason left to refuse
    // it.
    for (int i = 0; i < 33; ++i)
        many += blk("Variables.Set", "\"v" + std::to_string(i) + "\",1") + ",";
    compiled r;
    compile(many + blk("Shader.Pixel", "1") + "]", &r);
    EXPECT_EQ(r.error, "o shader tem variáveis demais (máximo 32)");
    std::string deep = "1";
    // Each turn wraps the expression in one more block, so the number 1 ends up 70 levels down,
    // past the 64 allowed.
    for (int i = 0; i < 70; ++i) deep = blk("Number.Sqrt", deep);
    compiled d;
    compile(pixel(deep), &d);
    EXPECT_EQ(d.error, "o shader encaixa blocos fundo demais (máximo 64 níveis)");
    std::string ifs = blk("Shader.Pixel", "1");
    // The same limit for statements: 70 "if" blocks, each inside the mouth of the next. The
    // conditions are valid comparisons, so that only the depth can be at fault, and the message is
    // the same as for expressions.
    for (int i = 0; i < 70; ++i)
        ifs = "{\"type\":\"Control.If\",\"inputs\":[" + blk("Operators.Lt", "1,2") +
              "],\"mouths\":[[" + ifs + "]]}";
    compiled di;
    compile("[" + ifs + "]", &di);
    EXPECT_EQ(di.error, "o shader encaixa blocos fundo demais (máximo 64 níveis)");
}

// Compiles each expression as the colour of a pixel and looks for the one statement it should
// become. A plain number is spread over the three channels with vec3(), and each number is written
// with a point or an exponent, because GLSL would read bare digits as an integer.
TEST(ShaderCompiler, WritesNumbersAndOperatorsAsGlsl) {
    struct Case {
        // The statement without its indent and line end. The colour "azul" appears here as 28/255,
        // 126/255 and 214/255, which print as 0.109804, 0.494118 and 0.839216.
        std::string expr, glsl;
    } cases[] = {
        {"2", "pix = vec3(2.0);"},
        {"0.5", "pix = vec3(0.5);"},
        {"1e-7", "pix = vec3(1e-07);"},
        {"3000000", "pix = vec3(3e+06);"},
        {"123456.7", "pix = vec3(123457.0);"},  // would otherwise read as a GLSL integer
        {blk("Math.Add", "\"azul\",0.1"), "pix = (vec3(0.109804, 0.494118, 0.839216) + 0.1);"},
        {blk("Math.Min", "\"azul\",0.1"),
         "pix = min(vec3(0.109804, 0.494118, 0.839216), vec3(0.1));"},
        {blk("Shader.Red", "0.4"), "pix = vec3(0.4);"},
        {blk("Shader.Green", blk("Shader.PixelColor")), "pix = vec3((pix).y);"},
        {blk("Number.Round", blk("Shader.Time")), "pix = vec3(floor(time + 0.5));"},
        {blk("Number.Ln", blk("Shader.U")), "pix = vec3(log(max(UV.x, 1e-30)));"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        compiled r;
        compile(pixel(c.expr), &r);
        ASSERT_NE(r.p, nullptr) << r.error;
        // The four spaces and the line end are part of the search, so the statement has to fill
        // its whole line; a longer one that merely contains the expected text does not pass.
        EXPECT_NE(std::string(d3::shader_glsl(r.p)).find("    " + c.glsl + "\n"), std::string::npos)
            << d3::shader_glsl(r.p);
    }
    compiled iff;
    compile("[{\"type\":\"Control.If\",\"inputs\":[" + blk("Operators.Gt", blk("Shader.X") + ",0") +
                "],\"mouths\":[[]]}," + blk("Shader.Pixel", "1") + "]",
            &iff);
    ASSERT_NE(iff.p, nullptr) << iff.error;
    // An "if" with nothing in its mouth still has to open and close its braces, or the pixel
    // statement after it would become its body.
    EXPECT_NE(std::string(d3::shader_glsl(iff.p)).find("    if (P.x > 0.0) {\n    }\n"),
              std::string::npos);
}

// input: P, N, L, UV, base, tex, light, time
void run(const std::string& expr, const float* in, float* out) {
    // The program lives only for this call. If the compile fails, the ASSERT returns before out is
    // written, which is why the caller fills out with values no case expects.
    compiled r;
    compile(pixel(expr), &r);
    ASSERT_NE(r.p, nullptr) << r.error;
    d3::shader_run(r.p, in, out);
}

// Runs the compiled program on the CPU and compares the colour with values worked out by hand. The
// cases fix rules that are easy to change by accident: sine takes degrees (30 gives 0.5), a
// remainder by zero is 0, and a remainder takes the sign of the divisor: -1 mod 0.75 is -1 + 2 x
// 0.75 = 0.5.
TEST(ShaderCompiler, EvaluatesLikeTheGlsl) {
    // In the order given above run(): P = (1, 2, 3), N = (0, 1, 0), L = (0.5, 0.25, 0), UV =
    // (0.75, 0.5), base = (0.2, 0.4, 0.6), tex = (1, 1, 1), light = 0.5, time = 10. The pixel
    // colour is base x tex x light, here (0.1, 0.2, 0.3).
    const float in[19] = {1,    2,    3,    0,    1, 0, 0.5f, 0.25f, 0, 0.75f,
                          0.5f, 0.2f, 0.4f, 0.6f, 1, 1, 1,    0.5f,  10};
    struct Case {
        std::string expr;
        float r, g, b;
    } cases[] = {
        {blk("Shader.Red", "\"vermelho\""), 224 / 255.0f, 224 / 255.0f, 224 / 255.0f},
        {blk("Math.Mod", "5,0"), 0, 0, 0},
        {blk("Math.Mod", "-1,0.75"), 0.5f, 0.5f, 0.5f},
        {blk("Shader.PixelColor"), 0.1f, 0.2f, 0.3f},
        {blk("Shader.Mix", "\"preto\",\"branco\",0.5"), 0.5f * (0x21 + 0xf8) / 255,
         0.5f * (0x25 + 0xf9) / 255, 0.5f * (0x29 + 0xfa) / 255},
        {blk("Number.Clamp", blk("Shader.Y") + ",0,0.3"), 0.3f, 0.3f, 0.3f},
        {blk("Math.Div", blk("Shader.Time") + ",40"), 0.25f, 0.25f, 0.25f},
        {blk("Shader.Rgb", blk("Shader.V") + ",0,1"), 0.5f, 0, 1},
        {blk("Number.Sin", "30"), 0.5f, 0.5f, 0.5f},
        {blk("Math.Mul", blk("Shader.ObjectColor") + ",2"), 0.4f, 0.8f, 1},  // clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        // No expected channel is negative, so a channel the program leaves unwritten fails the
        // comparison.
        float out[3] = {-1, -1, -1};
        run(c.expr, in, out);
        EXPECT_NEAR(out[0], c.r, 1e-5f);
        EXPECT_NEAR(out[1], c.g, 1e-5f);
        EXPECT_NEAR(out[2], c.b, 1e-5f);
    }
    // Variables: names of 32 bytes and more are cut the same way for set and get.
    std::string name = "\"" + std::string(40, 'n') + "\"";
    // The program sets 0.25, adds 0.5 and reads 0.75 back. If the set and the get cut the 40-byte
    // name differently, the get would name a variable that never received a value, and the compile
    // would be refused.
    compiled v;
    compile("[" + blk("Variables.Set", name + ",0.25") + "," +
                blk("Variables.Change", name + ",0.5") + "," +
                blk("Shader.Pixel", blk("Variables.Get", name)) + "]",
            &v);
    ASSERT_NE(v.p, nullptr) << v.error;
    float out[3];
    d3::shader_run(v.p, in, out);
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    // Short-circuit: "or" with a true left side does not need its right side.
    compiled cond;
    // X is 1 in the input, so the left side holds, while 1 < 0 on the right does not. The first
    // mouth paints 1 and the second 0, so the red channel tells which one ran.
    compile("[{\"type\":\"Control.IfElse\",\"inputs\":[" +
                blk("Operators.Or", blk("Operators.Gt", blk("Shader.X") + ",0") + "," +
                                        blk("Operators.Lt", "1,0")) +
                "],\"mouths\":[[" + blk("Shader.Pixel", "1") + "],[" + blk("Shader.Pixel", "0") +
                "]]}]",
            &cond);
    ASSERT_NE(cond.p, nullptr) << cond.error;
    d3::shader_run(cond.p, in, out);
    EXPECT_EQ(out[0], 1.0f);
}

// Every accepted shader compiles in the OpenGL 3.3 and Vulkan 4.50 frames.
TEST(ShaderCompiler, AcceptedGlslPassesGlslangInBothGpuFrames) {
    const char* validator = "/usr/bin/glslangValidator";
    // A machine without the validator fails this test instead of skipping it, so the check cannot
    // drop out unnoticed.
    ASSERT_EQ(access(validator, X_OK), 0) << "glslang-tools is in scripts/packages.txt";
    const std::string vx = blk("Shader.VX"), vy = blk("Shader.VY"), vz = blk("Shader.VZ");
    // Stacks chosen for the kinds they mix. GLSL has no pow(vec3, float) and no mod(float, vec3),
    // for example, so the compiler must bring both sides to one kind before it writes the call.
    std::vector<std::string> stacks = {
        pixel("\"azul\""),
        pixel("0.5"),
        pixel("123456.7"),
        pixel(blk("Shader.Mix", blk("Shader.Texture") + "," + blk("Shader.PixelColor") + "," +
                                    blk("Shader.Light"))),
        pixel(blk("Math.Min", "\"azul\",0.1")),
        pixel(blk("Number.Pow", blk("Shader.ObjectColor") + ",2")),
        pixel(blk("Math.Mod", "0.3," + blk("Shader.Color", "\"#102030\""))),
        pixel(blk("Shader.Gray", blk("Shader.Rgb", blk("Shader.NX") + "," + blk("Shader.NY") + "," +
                                                       blk("Shader.NZ")))),
        pixel(blk("Number.Clamp", "\"vermelho\",0.2,0.8")),
        pixel(blk("Number.Tan", blk("Math.Abs", blk("Shader.Z")))),
        "[" + blk("Variables.Set", "\"c\",\"verde\"") + "," + blk("Variables.Set", "\"k\",0") +
            "," + "{\"type\":\"Control.IfElse\",\"inputs\":[" +
            blk("Operators.And",
                blk("Operators.Lt", blk("Shader.U") + ",0.5") + "," +
                    blk("Operators.Not", blk("Operators.Eq", blk("Shader.V") + ",1"))) +
            "],\"mouths\":[[" + blk("Variables.Change", "\"c\",\"#101010\"") + "],[" +
            blk("Variables.Set", "\"k\"," + blk("Number.Exp", blk("Shader.Time"))) + "]]}," +
            blk("Shader.Pixel", blk("Math.Mul", blk("Variables.Get", "\"c\"") + "," +
                                                    blk("Variables.Get", "\"k\""))) +
            "]",
        "[" +
            blk("Shader.Vertex",
                vx + "," + blk("Math.Add", vy + "," + blk("Number.Sin", blk("Shader.Time"))) + "," +
                    vz) +
            "]",
        // vertex code reading "cor do pixel"
        "[" +
            blk("Shader.Vertex",
                vx + "," + blk("Math.Add", vy + "," + blk("Shader.Red", blk("Shader.PixelColor"))) +
                    "," + blk("Number.Floor", vz)) +
            "]",
    };
    // The texts are written first; the validator then reads all the OpenGL ones in one start
    // (it names each file before its errors), and each Vulkan one in a start of its own, as
    // SPIR-V output links the texts it is given.
    qvtest::temp_dir folder;
    std::string dir = folder.path + "/";
    // Counts over all the stacks, not within one, so the four files of each stack never overwrite
    // those of another.
    int n = 0;
    std::map<std::string, std::string> written;  // path: text
    // Entry 0 is the shared OpenGL start and grows by one path per text; the Vulkan commands are
    // added behind it. It is reached by index because push_back may move the strings.
    std::vector<std::string> commands = {validator};
    for (const std::string& s : stacks) {
        SCOPED_TRACE(s);
        compiled r;
        compile(s, &r);
        ASSERT_NE(r.p, nullptr) << r.error;
        // Stage 2 is a vertex shader. Its function goes into the two vertex frames and the
        // fragment frames get null, or the other way round, so frames without a user function are
        // checked as well.
        bool vertex = d3::shader_stage(r.p) == 2;
        const char* fn = d3::shader_glsl(r.p);
        namespace u = quovix::util;
        struct text {
            std::string body;
            // Used as the file extension too: glslangValidator picks the shader stage from .vert
            // or .frag.
            const char* stage;
            bool vulkan;
        } texts[] = {{u::glsl3d_gl_vertex(vertex ? fn : nullptr), "vert", false},
                     {u::glsl3d_gl_fragment(vertex ? nullptr : fn), "frag", false},
                     {u::glsl3d_vk_vertex(vertex ? fn : nullptr), "vert", true},
                     {u::glsl3d_vk_fragment(vertex ? nullptr : fn), "frag", true}};
        for (const text& t : texts) {
            std::string path = dir + "d3_shader_" + std::to_string(n++) + "." + t.stage;
            // The unnamed stream is closed at the end of this statement, so the file is complete
            // on disk before a validator opens it.
            std::ofstream(path) << t.body;
            written[path] = t.body;
            // With -V the validator applies the Vulkan rules and produces SPIR-V, which is thrown
            // away; only the exit status and the messages matter.
            if (t.vulkan)
                commands.push_back(std::string(validator) + " -V -o /dev/null " + path);
            else
                commands[0] += " " + path;
        }
    }
    for (const std::string& cmd : commands) {
        int status = -1;
        std::string out = shell(cmd + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        // One failing start may cover many files, so the source is shown for those whose path the
        // output mentions.
        for (const auto& [path, body] : written)
            if (status != 0 && out.find(path) != std::string::npos)
                ADD_FAILURE() << path << ":\n" << body;
    }
}

// Follows one shader value through its life: compiled, evaluated again unchanged, given a new
// text, put on an object, and outlived by that object when the block that made it is destroyed.
TEST_F(scene_test, ShaderBlockKeepsItsIdAndChecksValues) {
    // The fake renderer is global, so its counters are reset before the compiles are counted
    // below.
    g_fake = fake_renderer{};
    ASSERT_NE(qv_library_register(rt, &k_fake_desc), nullptr);
    const char* red = "json:[{\"type\":\"Shader.Pixel\",\"inputs\":[\"vermelho\"]}]";
    qv_block* sh = make("3D.Shader", {red});
    ASSERT_EQ(eval(sh), "");
    ASSERT_EQ(sh->outputs[0].kind, (uint32_t)QV_BLOCK);
    qv_block* value = sh->outputs[0].payload.block;
    // The value block's data is a slot that holds the shader pointer. The slot is read again after
    // each compile, because the block stays the same while the shader in it may be replaced.
    qv_3d_shader* first = *(qv_3d_shader**)value->data;
    EXPECT_EQ(first->bin_count, 1);  // the stand-in GPU renderer made its binary
    EXPECT_EQ(std::string(first->bins[0].renderer), "vulkan");
    EXPECT_EQ(text_of(sh->outputs[0]).find("shader compilado (vulkan: "), 0u)
        << text_of(sh->outputs[0]);
    int32_t id = first->id;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(eval(sh), "");  // same GLSL: same shader, no recompiles
    EXPECT_EQ((*(qv_3d_shader**)value->data)->id, id);
    EXPECT_EQ(sh->outputs[0].payload.block, value);
    // Six evaluations of the same text have led to a single GPU compile.
    EXPECT_EQ(g_fake.compiles, 1);
    // Under the software renderer no GPU binary is made; a new text gives a new id.
    ASSERT_EQ(run("3D.Use", {"software"}), "");
    qv_value blue = qv_value_none();
    {
        arg a("json:[{\"type\":\"Shader.Pixel\",\"inputs\":[\"azul\"]}]");
        blue = a.v;
    }
    qv_block_set_default(sh, 0, blue);
    qv_value_free(&blue);
    ASSERT_EQ(eval(sh), "");
    qv_3d_shader* second = *(qv_3d_shader**)value->data;
    EXPECT_NE(second->id, id);
    EXPECT_EQ(second->bin_count, 0);
    EXPECT_EQ(g_fake.compiles, 1);
    EXPECT_EQ(text_of(sh->outputs[0]), "shader compilado");
    // GLSL of the value; then the producer goes and the old value is refused, not read.
    qv_block* glsl = make("3D.ShaderGlsl", {});
    ASSERT_TRUE(qv_block_connect(glsl, 0, sh, 0));
    ASSERT_EQ(eval(glsl), "");
    EXPECT_NE(text_of(glsl->outputs[0]).find("vec3 qv_shade("), std::string::npos);
    qv_block_disconnect(glsl, 0);
    ASSERT_EQ(run("3D.Cube", {"c", 0.0, 0.0, 0.0}), "");
    qv_block* use = make("3D.ShaderUse", {"", "c"});
    // The value is handed over directly, with no connection to the block that made it, as happens
    // when it is kept in a variable.
    qv_block_set_default(use, 0, qv_value_block(value));
    ASSERT_EQ(eval(use), "");
    qv_3d_shader* held = d3::object_find("c")->shader;
    EXPECT_EQ(held, second);
    qv_block_destroy(sh, rt);  // destroys the value block too; the object keeps its shader
    EXPECT_EQ(eval(use),
              "encaixe um shader compilado (\"compile o shader\" ou uma variável com ele)");
    qv_block_set_default(glsl, 0, qv_value_block(value));
    EXPECT_EQ(eval(glsl), "encaixe um shader compilado");
    EXPECT_EQ(d3::object_find("c")->shader, held);
    // With the producer and its value block gone, the cube's own reference is the only one left
    // and is what keeps the shader alive.
    EXPECT_EQ(held->refs, 1);
    image_px im = image(32, 32);
    // 0xd6 is 214, the blue channel of "azul" (0.839216 x 255).
    EXPECT_EQ(im.at(16, 16)[2], 0xd6);  // still painted blue by the shader
    qv_block* bad = make("3D.Shader", {"json:[]"});
    EXPECT_EQ(eval(bad),
              "shader: o shader está vazio (use \"cor do pixel = ...\" ou \"mude a posição do "
              "vértice para ...\")");
    qv_block* none = make("3D.Shader", {"texto"});
    EXPECT_EQ(eval(none), "shader: encaixe uma pilha de blocos de shader");
}

TEST_F(scene_test, ShaderPaletteBlocksRefuseToRunOutside) {
    EXPECT_EQ(run("Shader.Pixel", {1}),
              "o bloco \"cor do pixel = %1\" só funciona dentro de \"compile o shader\"");
    EXPECT_EQ(run("Shader.Gray", {}),
              "o bloco \"brilho de %1\" só funciona dentro de \"compile o shader\"");
    qv_library* lib = qv_rt_find_library(rt, "quovix-shader");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->api, nullptr);
    // These counts, here and for the 3D library below, change with each block added to or removed
    // from a library.
    EXPECT_EQ(qv_library_block_count(lib), 25u);
    for (uint32_t i = 0; i < qv_library_block_count(lib); ++i) {
        qv_type_block* t = qv_block_as_type(lib->members[i]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->flags & QV_TYPE_HIDDEN, 0u);
    }
    qv_library* d3lib = qv_rt_find_library(rt, "quovix-3d");
    ASSERT_NE(d3lib, nullptr);
    EXPECT_EQ(d3lib->api, &d3::s_software);
    EXPECT_EQ(qv_library_block_count(d3lib), 47u);
}

}  // namespace
