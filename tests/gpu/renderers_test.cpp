// The GPU renderers draw the software renderer's scenes: each GPU image is compared with the
// software one by ImageMagick's compare; the clear colour must be exact and no pixel may be
// black on the GPU where it is not in software. Fallbacks run in child processes, since a
// driver hidden by the environment has to be hidden before the first use.
#include "d3_test.h"

#include <cmath>
#include <functional>
#include <dlfcn.h>
#include <unistd.h>

#ifdef QV_HAVE_VK
#include <vulkan/vulkan.h>

#include "device_choice.h"
#include "../fixtures/shell.h"
#endif

extern "C" {
const qv_lib_desc* qv_gl_get_library(void);
#ifdef QV_HAVE_VK
const qv_lib_desc* qv_vk_get_library(void);
void qv_vk_test_wait_limits(uint64_t fence_ns, bool idle_fails);
#endif
}

using namespace d3test;

namespace {

const uint8_t k_sky[3] = {135, 199, 250};

// Under CI (CI=true) the packages give llvmpipe and lavapipe: a renderer without a device
// there fails the test instead of skipping it, so a CI run cannot pass without having drawn.
bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

#define SKIP_WITHOUT_DEVICE(why)                                    \
    do {                                                            \
        if (under_ci()) FAIL() << "CI=true and no device: " << why; \
        GTEST_SKIP() << why;                                        \
    } while (0)

std::string self_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

class gpu_test : public scene_test {
  public:
    using scene_test::run;
    std::string dir;
    void SetUp() override {
        scene_test::SetUp();
        ASSERT_NE(qv_library_register(rt, qv_gl_get_library()), nullptr) << quovix_last_error(rt);
#ifdef QV_HAVE_VK
        ASSERT_NE(qv_library_register(rt, qv_vk_get_library()), nullptr) << quovix_last_error(rt);
#endif
        std::string tmpl = qvtest::temp_root() + "/qv_gpu_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        scene_test::TearDown();
        shell("rm -rf '" + dir + "'");
    }
    const qv_3d_renderer* renderer(const char* library) {
        qv_library* lib = qv_rt_find_library(rt, library);
        return lib ? (const qv_3d_renderer*)lib->api : nullptr;
    }
    std::string described() {
        qv_block* b = make("3D.Renderer", {});
        EXPECT_EQ(eval(b), "");
        std::string s = text_of(b->outputs[0]);
        qv_block_destroy(b, rt);
        return s;
    }
    image_px image_on(const char* choice, int w, int h, std::string* used = nullptr) {
        EXPECT_EQ(run("3D.Use", {choice}), "");
        image_px im = image(w, h);
        if (used) *used = described();
        return im;
    }
    std::string write_ppm(const image_px& im, const std::string& name) {
        std::string path = dir + "/" + name + ".ppm";
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f) return path;
        std::fprintf(f, "P6\n%d %d\n255\n", im.w, im.h);
        for (size_t i = 0; i < (size_t)im.w * im.h; ++i) std::fwrite(&im.rgba[i * 4], 1, 3, f);
        std::fclose(f);
        return path;
    }
    // Pixels differing by more than 2 % per ImageMagick's compare.
    long differing(const image_px& a, const image_px& b, const std::string& name) {
        std::string pa = write_ppm(a, name + "_sw"), pb = write_ppm(b, name + "_gpu");
        std::string out =
            shell("/usr/bin/compare -metric AE -fuzz 2% '" + pa + "' '" + pb + "' null: 2>&1");
        return std::atol(out.c_str());
    }
    // The GPU image against the software one.
    void expect_close(const image_px& sw, const image_px& gpu, const std::string& name,
                      double max_share = 0.005) {
        ASSERT_EQ(sw.w, gpu.w);
        ASSERT_EQ(sw.h, gpu.h);
        long n = differing(sw, gpu, name);
        EXPECT_LE(n, (long)(max_share * sw.w * sw.h)) << name << ": " << n << " pixels differ";
        long clear_wrong = 0, black_wrong = 0;
        for (int y = 0; y < sw.h; ++y)
            for (int x = 0; x < sw.w; ++x) {
                const uint8_t *s = sw.at(x, y), *g = gpu.at(x, y);
                bool sky = s[0] == k_sky[0] && s[1] == k_sky[1] && s[2] == k_sky[2];
                bool sky_gpu = g[0] == k_sky[0] && g[1] == k_sky[1] && g[2] == k_sky[2];
                // Silhouette edges may differ by a pixel; the open sky must be exact.
                if (sky && !sky_gpu && x > 0 && y > 0 && x < sw.w - 1 && y < sw.h - 1) {
                    bool open = true;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const uint8_t* q = sw.at(x + dx, y + dy);
                            open = open && q[0] == k_sky[0] && q[1] == k_sky[1] && q[2] == k_sky[2];
                        }
                    clear_wrong += open;
                }
                bool black_sw = s[0] < 4 && s[1] < 4 && s[2] < 4;
                bool black_gpu = g[0] < 4 && g[1] < 4 && g[2] < 4;
                black_wrong += black_gpu && !black_sw;
                EXPECT_EQ(g[3], 255);
            }
        EXPECT_EQ(clear_wrong, 0) << name;
        EXPECT_EQ(black_wrong, 0) << name;
    }

    void camera_on_z(double z) {
        EXPECT_EQ(run("3D.Camera", {0.0, 0.0, z, 0.0, 0.0, 0.0}), "");
        EXPECT_EQ(run("3D.Light", {0.3, 0.5, 1.0}), "");
    }
    void wall(const char* name, double x, double z, const char* colour) {
        EXPECT_EQ(run("3D.Plane", {name, x, 0.0, z}), "");
        EXPECT_EQ(run("3D.RotateTo", {name, 90.0, 0.0, 0.0}), "");
        EXPECT_EQ(run("3D.Color", {name, colour}), "");
    }
    // A texture of w x h texels from a function of (x, y).
    void texture(const char* name, int w, int h,
                 const std::function<void(int, int, uint8_t*)>& texel) {
        qv_image* img = qv_image_new(w, h, 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t p[4] = {0, 0, 0, 255};
                texel(x, y, p);
                qv_image_set_pixel(img, x, y, p[0], p[1], p[2], p[3]);
            }
        ASSERT_TRUE(d3::texture_load(rt, name, img));
        qv_image_release(img);
    }
    void material(const char* name, const char* albedo, const char* normal_map) {
        ASSERT_NE(d3::material_create(rt, name), nullptr);
        if (albedo) {
            ASSERT_TRUE(d3::material_set_texture(rt, d3::material_find(name), false, albedo));
        }
        if (normal_map) {
            ASSERT_TRUE(d3::material_set_texture(rt, d3::material_find(name), true, normal_map));
        }
    }
    void use_shader(const char* object, const char* stack) {
        qv_block* sh = make("3D.Shader", {stack});
        ASSERT_EQ(eval(sh), "");
        qv_block* use = make("3D.ShaderUse", {"", object});
        ASSERT_TRUE(qv_block_connect(use, 0, sh, 0));
        ASSERT_EQ(eval(use), "");
        shaders.push_back(sh);
        shaders.push_back(use);
    }
    std::vector<qv_block*> shaders;
};

struct scene_case {
    const char* name;
    std::function<void(gpu_test*)> build;
    int width = 160, height = 120;
};

void bumps(int x, int y, uint8_t* p) {
    float a = std::sin(x * 0.8f) * 0.6f;
    p[0] = (uint8_t)(128 + 127 * a);
    p[1] = 128;
    p[2] = (uint8_t)(255 * std::sqrt(1 - a * a));
    (void)y;
}

// The scenes every renderer draws. Where the renderers may differ by design, the share of
// differing pixels allowed is noted on the scene.
const scene_case k_scenes[] = {
    {"translucency",
     [](gpu_test* t) {
         t->camera_on_z(5);
         EXPECT_EQ(t->run("3D.Cube", {"c", 0.0, 0.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.Color", {"c", "vermelho"}), "");
         t->wall("w", 0.5, 1, "azul");
         EXPECT_EQ(t->run("3D.Opacity", {"w", 0.5}), "");
     }},
    {"fog",
     [](gpu_test* t) {
         EXPECT_EQ(t->run("3D.Plane", {"chão", 0.0, -1.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.Scale", {"chão", 4.0, 1.0, 4.0}), "");
         EXPECT_EQ(t->run("3D.Sphere", {"s", 0.0, 0.0, -6.0}), "");
         EXPECT_EQ(t->run("3D.Fog", {5.0, 25.0}), "");
     }},
    {"texture",
     [](gpu_test* t) {
         t->camera_on_z(3);
         t->texture("xadrez", 8, 8, [](int x, int y, uint8_t* p) {
             p[0] = p[1] = p[2] = ((x + y) & 1) ? 230 : 40;
         });
         t->material("m", "xadrez", nullptr);
         t->wall("w", 0, 0, "branco");
         EXPECT_EQ(t->run("3D.MaterialUse", {"m", "w"}), "");
     }},
    {"two textures",
     [](gpu_test* t) {
         t->camera_on_z(6);
         t->texture("a", 4, 4, [](int x, int, uint8_t* p) { p[0] = x < 2 ? 220 : 60; });
         t->texture("b", 4, 4, [](int, int y, uint8_t* p) { p[2] = y < 2 ? 220 : 60; });
         t->material("ma", "a", nullptr);
         t->material("mb", "b", nullptr);
         EXPECT_EQ(t->run("3D.Cube", {"ca", -1.2, 0.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.Cube", {"cb", 1.2, 0.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.RotateTo", {"ca", 20.0, 30.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.RotateTo", {"cb", 20.0, 30.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.MaterialUse", {"ma", "ca"}), "");
         EXPECT_EQ(t->run("3D.MaterialUse", {"mb", "cb"}), "");
     }},
    {"normal map",
     [](gpu_test* t) {
         t->camera_on_z(3);
         t->texture("relevo", 16, 16, bumps);
         t->material("m", nullptr, "relevo");
         t->wall("w", 0, 0, "branco");
         EXPECT_EQ(t->run("3D.MaterialUse", {"m", "w"}), "");
         EXPECT_EQ(t->run("3D.Sphere", {"s", 0.0, 0.0, 1.0}), "");
         EXPECT_EQ(t->run("3D.MaterialUse", {"m", "s"}), "");
     }},
    {"mesh without uv",
     [](gpu_test* t) {
         // With a normal map and no texture coordinates no tangent frame exists: the face
         // keeps its own normal instead of lighting with NaN.
         t->camera_on_z(4);
         t->texture("relevo", 16, 16, bumps);
         t->material("m", nullptr, "relevo");
         EXPECT_EQ(t->run("3D.MeshCreate", {"tri"}), "");
         EXPECT_EQ(t->run("3D.MeshVertex", {"tri", -1.5, -1.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.MeshVertex", {"tri", 1.5, -1.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.MeshVertex", {"tri", 0.0, 1.5, 0.0}), "");
         EXPECT_EQ(t->run("3D.MeshTri", {"tri", 1, 2, 3}), "");
         EXPECT_EQ(t->run("3D.MeshFinish", {"tri"}), "");
         EXPECT_EQ(t->run("3D.MaterialUse", {"m", "tri"}), "");
     }},
    {"zero scale",
     [](gpu_test* t) {
         t->camera_on_z(5);
         EXPECT_EQ(t->run("3D.Plane", {"p", 0.0, 0.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.RotateTo", {"p", 60.0, 20.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.Scale", {"p", 0.3, 0.0, 0.3}), "");
         EXPECT_EQ(t->run("3D.Cube", {"c", 0.0, 0.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.Scale", {"c", 1.0, 0.0, 1.0}), "");
         EXPECT_EQ(t->run("3D.RotateTo", {"c", 30.0, 0.0, 0.0}), "");
     }},
    {"fragment shader",
     [](gpu_test* t) {
         t->camera_on_z(5);
         t->wall("w", 0, 0, "branco");
         t->use_shader("w",
                       "json:[{\"type\":\"Shader.Pixel\",\"inputs\":[{\"type\":\"Shader.Mix\","
                       "\"inputs\":[\"vermelho\",\"azul\",{\"type\":\"Shader.U\"}]}]}]");
     }},
    {"vertex shader",
     [](gpu_test* t) {
         t->camera_on_z(5);
         t->wall("w", 0, 0, "verde");
         t->use_shader("w",
                       "json:[{\"type\":\"Shader.Vertex\",\"inputs\":[{\"type\":\"Shader.VX\"},"
                       "{\"type\":\"Math.Add\",\"inputs\":[{\"type\":\"Shader.VY\"},0.5]},"
                       "{\"type\":\"Shader.VZ\"}]}]");
     }},
    {"resize",
     [](gpu_test* t) {
         EXPECT_EQ(t->run("3D.Cube", {"c", 0.0, 0.0, 0.0}), "");
         EXPECT_EQ(t->run("3D.RotateTo", {"c", 10.0, 40.0, 0.0}), "");
     },
     97, 61},
    {"200 textures",
     [](gpu_test* t) {
         // More textures than a GPU cache has slots: each shows its own colour.
         EXPECT_EQ(t->run("3D.Camera", {0.0, 0.0, 24.0, 0.0, 0.0, 0.0}), "");
         for (int i = 0; i < 200; ++i) {
             std::string n = "t" + std::to_string(i), c = "c" + std::to_string(i);
             t->texture(n.c_str(), 2, 2, [i](int, int, uint8_t* p) {
                 p[0] = (uint8_t)(40 + i % 7 * 30);
                 p[1] = (uint8_t)(40 + i / 7 % 7 * 30);
                 p[2] = (uint8_t)(40 + i / 49 * 40);
             });
             t->material(c.c_str(), n.c_str(), nullptr);
             EXPECT_EQ(
                 t->run("3D.Cube", {c.c_str(), (i % 20 - 9.5) * 1.1, (i / 20 - 4.5) * 1.1, 0.0}),
                 "");
             EXPECT_EQ(t->run("3D.MaterialUse", {c.c_str(), c.c_str()}), "");
         }
     },
     320, 240},
};

class gpu_scenes : public gpu_test, public testing::WithParamInterface<std::tuple<int, int>> {};

const char* const k_choices[2] = {"opengl", "vulkan"};
#ifdef QV_HAVE_VK
const int k_renderer_count = 2;
#else
const int k_renderer_count = 1;
#endif

TEST_P(gpu_scenes, MatchSoftware) {
    const scene_case& sc = k_scenes[std::get<0>(GetParam())];
    const char* choice = k_choices[std::get<1>(GetParam())];
    const qv_3d_renderer* r = renderer(choice[0] == 'o' ? "quovix-gl" : "quovix-vk");
    if (!r || !r->available())
        SKIP_WITHOUT_DEVICE(choice << " unavailable: " << (r ? r->error() : ""));
    sc.build(this);
    image_px sw = image_on("software", sc.width, sc.height);
    std::string used;
    image_px gpu = image_on(choice, sc.width, sc.height, &used);
    // The build's shaderc carrier lets Vulkan draw block shaders. Without any loadable
    // shaderc (Debian 12's libshaderc.so.1 alone cannot be opened by a program) a frame that
    // needs them, with Vulkan chosen, is drawn in software.
#ifdef QV_HAVE_SHADERC_CARRIER
    ASSERT_TRUE(shaders.empty() || r->shaders()) << choice << " offers no block shaders";
#endif
    if (!shaders.empty() && !r->shaders()) {
        EXPECT_EQ(used, "software (CPU)");
        EXPECT_EQ(sw.rgba, gpu.rgba);
        for (qv_block* b : shaders) qv_block_destroy(b, rt);
        return;
    }
    ASSERT_EQ(used.rfind(std::string(choice) + " (", 0), 0u) << used << " " << r->error();
    std::string name = sc.name;
    for (char& c : name)
        if (c == ' ') c = '_';
    expect_close(sw, gpu, name + "_" + choice);
    if (std::string(sc.name) == "resize") {  // then a second size, and back
        expect_close(image_on("software", 64, 80), image_on(choice, 64, 80), name + "_b");
        expect_close(sw, image_on(choice, sc.width, sc.height), name + "_c");
    }
    for (qv_block* b : shaders) qv_block_destroy(b, rt);
}

INSTANTIATE_TEST_SUITE_P(Table, gpu_scenes,
                         testing::Combine(testing::Range(0, (int)(sizeof k_scenes /
                                                                  sizeof k_scenes[0])),
                                          testing::Range(0, k_renderer_count)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             std::string n = k_scenes[std::get<0>(info.param)].name;
                             std::string out;
                             for (char c : n) out += std::isalnum((unsigned char)c) ? c : '_';
                             return out + "_" + k_choices[std::get<1>(info.param)];
                         });

// The device the renderer names is the one the system tools report.
TEST_F(gpu_test, RendererNamesTheDevice) {
    const qv_3d_renderer* gl = renderer("quovix-gl");
    ASSERT_NE(gl, nullptr);
    EXPECT_STREQ(gl->device(), "?");
    if (!gl->available()) SKIP_WITHOUT_DEVICE(gl->error());
    EXPECT_EQ(run("3D.Cube", {"c", 0.0, 0.0, 0.0}), "");
    image_on("opengl", 32, 32);
    std::string d = described();
    EXPECT_EQ(d, std::string("opengl (") + gl->device() + ")");
    // eglinfo names the surfaceless driver, Mesa's software one here: llvmpipe draws.
    std::string egl = shell("eglinfo -B 2>/dev/null");
    if (egl.find("EGL driver name: swrast") != std::string::npos) {
        EXPECT_EQ(d.rfind("opengl (llvmpipe", 0), 0u) << d;
    }
#ifdef QV_HAVE_VK
    // Vulkan names the device vulkaninfo reports.
    const qv_3d_renderer* vk = renderer("quovix-vk");
    ASSERT_NE(vk, nullptr);
    if (!vk->available()) return;
    image_on("vulkan", 32, 32);
    EXPECT_EQ(described(), std::string("vulkan (") + vk->device() + ")");
    std::string info = shell("vulkaninfo --summary 2>/dev/null");
    if (info.find("deviceName") != std::string::npos) {
        EXPECT_NE(info.find(std::string("deviceName         = ") + vk->device()), std::string::npos)
            << info;
    }
#endif
}

// A shader whose program cannot build makes the frame fall back to software.
TEST_F(gpu_test, BrokenShaderFallsBackToSoftware) {
    const qv_3d_renderer* gl = renderer("quovix-gl");
    if (!gl->available()) SKIP_WITHOUT_DEVICE(gl->error());
    void* data = nullptr;
    size_t size = 0;
    char err[200] = "";
    EXPECT_FALSE(gl->compile("vec3 qv_shade(", 0, &data, &size, err, sizeof err));
    EXPECT_EQ(std::string(err).rfind("shader: ", 0), 0u) << err;
    EXPECT_EQ(data, nullptr);
    ASSERT_TRUE(gl->compile(
        "vec3 qv_shade(vec3 P, vec3 N, vec3 L, vec2 UV, vec3 base, vec3 tex, float light, "
        "float time) { return vec3(1.0, 0.0, 0.0); }\n",
        0, &data, &size, err, sizeof err))
        << err;
    EXPECT_GT(size, 4u);
    std::free(data);
}

// Children run with the drivers hidden; the parent reads what they print.
TEST_F(gpu_test, FallbackChild) {
    const char* mode = std::getenv("QV_GPU_CHILD");
    if (!mode) GTEST_SKIP() << "run by HiddenDriversFallBack";
    EXPECT_EQ(run("3D.Cube", {"c", 0.0, 0.0, 0.0}), "");
    image_px im = image(32, 32);
    EXPECT_EQ(im.w, 32);
    std::printf("\nDESCRIPTION=%s\n", described().c_str());
    for (const char* lib : {"quovix-gl", "quovix-vk"})
        if (const qv_3d_renderer* r = renderer(lib))
            std::printf("\nERROR %s=%s\n", r->name, r->error());
}

TEST(gpu_fallback, HiddenDriversFallBack) {
    std::string exe = self_exe();
    std::string out = shell(
        "QV_GPU_CHILD=1 __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json "
        "VK_ICD_FILENAMES=/nonexistent.json VK_DRIVER_FILES=/nonexistent.json '" +
        exe + "' --gtest_filter=gpu_test.FallbackChild 2>&1");
    EXPECT_NE(out.find("DESCRIPTION=software (CPU)"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR opengl=o EGL não iniciou"), std::string::npos) << out;
#ifdef QV_HAVE_VK
    EXPECT_NE(out.find("ERROR vulkan=vkCreateInstance (há driver Vulkan?) (VkResult"),
              std::string::npos)
        << out;
#endif
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Without libEGL and libvulkan on the library path at all the program still starts.
TEST(gpu_fallback, StartsWithoutTheLibraries) {
    std::string exe = self_exe();
    int status = -1;
    std::string list = shell("ldd '" + exe + "' 2>&1", &status);
    EXPECT_EQ(list.find("libEGL"), std::string::npos) << list;
    EXPECT_EQ(list.find("libOpenGL"), std::string::npos) << list;
    EXPECT_EQ(list.find("libvulkan"), std::string::npos) << list;
    std::string quovix = std::string(QV_BINARY_DIR) + "/quovix";
    if (access(quovix.c_str(), X_OK) == 0) {
        list = shell("ldd '" + quovix + "' 2>&1");
        EXPECT_EQ(list.find("libEGL"), std::string::npos) << list;
        EXPECT_EQ(list.find("libvulkan"), std::string::npos) << list;
    }
}

}  // namespace

namespace {

// The four vertices (position, normal, uv) of a rectangle facing the camera, from x0 to x1
// across the full height, at depth z.
void quad(float out[4 * 8], float x0, float x1, float z) {
    const float corners[4][2] = {{x0, -1}, {x1, -1}, {x1, 1}, {x0, 1}};
    for (int v = 0; v < 4; ++v) {
        const float vert[8] = {corners[v][0], corners[v][1], z, 0, 0, 1, 0, 0};
        std::memcpy(&out[v * 8], vert, sizeof vert);
    }
}

// Frames built by hand, straight to the OpenGL renderer: clip space = object space.
struct hand_frame {
    float verts[2][4 * 8];
    uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    qv_3d_mesh meshes[2];
    qv_3d_draw draws[3];
    qv_3d_frame f;
    hand_frame() {
        std::memset(&f, 0, sizeof f);
        std::memset(draws, 0, sizeof draws);
        for (int q = 0; q < 2; ++q) {  // left and right halves of the image
            float x0 = q ? 0.0f : -1.0f;
            quad(verts[q], x0, x0 + 1, 0);
            meshes[q] = {.id = 250 - q,
                         .version = 1,
                         .verts = verts[q],
                         .vert_count = 4,
                         .indices = indices,
                         .index_count = 6};
        }
        for (int i = 0; i < 3; ++i) {
            qv_3d_draw& d = draws[i];
            d3::mat_identity(d.model);
            d3::mat_identity(d.mvp);
            d.normal_mat[0] = d.normal_mat[4] = d.normal_mat[8] = 1;
            d.color[0] = d.color[1] = d.color[2] = d.color[3] = 1;
            d.mesh = &meshes[i % 2];
        }
        f.width = f.height = 16;
        d3::mat_identity(f.view);
        d3::mat_identity(f.proj);
        d3::mat_identity(f.view_proj);
        f.clear[3] = 1;
        f.light_dir[2] = 1;
        f.ambient = 1;
        f.draws = draws;
        f.draw_count = 2;
        f.opaque_count = 2;
    }
};

std::string shade_with(const char* colour) {
    return std::string(
               "vec3 qv_shade(vec3 P, vec3 N, vec3 L, vec2 UV, vec3 base, vec3 tex, "
               "float light, float time) { return ") +
           colour + "; }\n";
}

TEST(gl_frames, CollidingShaderIdsEachDrawTheirOwnAndBadMeshesAreSkipped) {
    const qv_lib_desc* desc = qv_gl_get_library();
    qv_library lib;
    std::memset(&lib, 0, sizeof lib);
    ASSERT_TRUE(desc->init(nullptr, &lib));
    const qv_3d_renderer* r = (const qv_3d_renderer*)lib.api;
    if (!r->available()) {
        desc->deinit(nullptr, &lib);
        SKIP_WITHOUT_DEVICE(r->error());
    }
    // Ids 200003 and 200067 share a program slot; the 3D library's own ids stay far below.
    std::string red = shade_with("vec3(1.0, 0.0, 0.0)"), blue = shade_with("vec3(0.0, 0.0, 1.0)");
    qv_3d_shader a = {.id = 200003, .version = 1, .is_vertex = 0, .glsl = red.c_str()};
    qv_3d_shader b = {.id = 200067, .version = 1, .is_vertex = 0, .glsl = blue.c_str()};
    hand_frame h;
    h.draws[0].shader = &a;
    h.draws[1].shader = &b;
    std::vector<uint8_t> px(16 * 16 * 4);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(r->render(&h.f, px.data())) << r->error();
        const uint8_t* left = &px[(8 * 16 + 4) * 4];
        const uint8_t* right = &px[(8 * 16 + 12) * 4];
        EXPECT_EQ(left[0], 255);
        EXPECT_EQ(left[2], 0);
        EXPECT_EQ(right[0], 0);
        EXPECT_EQ(right[2], 255);
    }
    // A mesh id out of range is not drawn; the rest of the frame is.
    qv_3d_mesh bad = h.meshes[1];
    bad.id = 256;
    h.draws[1].mesh = &bad;
    h.draws[1].shader = nullptr;
    ASSERT_TRUE(r->render(&h.f, px.data())) << r->error();
    EXPECT_EQ(px[(8 * 16 + 4) * 4], 255);
    EXPECT_EQ(px[(8 * 16 + 12) * 4], 0);  // the black clear colour
    // A shader whose GLSL does not build fails the frame (the 3D library then uses software).
    std::string broken = "vec3 qv_shade(";
    qv_3d_shader c = {.id = 200005, .version = 1, .is_vertex = 0, .glsl = broken.c_str()};
    h.draws[0].shader = &c;
    EXPECT_FALSE(r->render(&h.f, px.data()));
    EXPECT_EQ(std::string(r->error()).rfind("shader: ", 0), 0u) << r->error();
    desc->deinit(nullptr, &lib);
}

// The first translucent draw (index = opaque count) has a mesh the renderer skips: blending
// still starts there, so the translucent draw after it is blended, not drawn opaque.
TEST(gl_frames, SkippedFirstTranslucentDrawStillStartsBlending) {
    const qv_lib_desc* desc = qv_gl_get_library();
    qv_library lib;
    std::memset(&lib, 0, sizeof lib);
    ASSERT_TRUE(desc->init(nullptr, &lib));
    const qv_3d_renderer* r = (const qv_3d_renderer*)lib.api;
    if (!r->available()) {
        desc->deinit(nullptr, &lib);
        SKIP_WITHOUT_DEVICE(r->error());
    }
    hand_frame h;
    float wall_verts[4 * 8], front_verts[4 * 8];
    quad(wall_verts, -1, 1, 0.9f);
    quad(front_verts, -1, 1, 0.5f);
    qv_3d_mesh wall = {.id = 240,
                       .version = 1,
                       .verts = wall_verts,
                       .vert_count = 4,
                       .indices = h.indices,
                       .index_count = 6};
    qv_3d_mesh bad = wall, front = wall;
    bad.id = 256;
    front.id = 241;
    front.verts = front_verts;
    h.draws[0].mesh = &wall;  // opaque white
    h.draws[1].mesh = &bad;   // translucent, skipped
    h.draws[1].color[3] = 0.5f;
    h.draws[2].mesh = &front;  // translucent red over the wall
    h.draws[2].color[1] = h.draws[2].color[2] = 0;
    h.draws[2].color[3] = 0.5f;
    h.f.draw_count = 3;
    h.f.opaque_count = 1;
    std::vector<uint8_t> px(16 * 16 * 4);
    ASSERT_TRUE(r->render(&h.f, px.data())) << r->error();
    const uint8_t* c = &px[(8 * 16 + 8) * 4];
    EXPECT_EQ(c[0], 255);
    EXPECT_NEAR(c[1], 128, 1);
    EXPECT_NEAR(c[2], 128, 1);
    EXPECT_EQ(c[3], 255);
    desc->deinit(nullptr, &lib);
}

// Both renderers through hand-built frames: a translucent block-shader draw blends and
// leaves depth alone, like software; shader ids that share a cache slot each draw with their
// own program or pipeline.
struct shader_frame_case {
    const char* library;
    const qv_lib_desc* (*get)();
};

std::string read_file(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// SPIR-V of a fragment function in the Vulkan renderer's frame, made by glslc (so the test
// needs no shaderc library).
std::string vulkan_binary(const std::string& fn, const std::string& dir) {
    std::string shaders = std::string(QV_SOURCE_DIR) + "/libraries/quovix-vk/shaders/";
    std::string text =
        read_file(shaders + "block_head.frag") + fn + read_file(shaders + "block_main.frag");
    std::string src = dir + "/f.frag", spv = dir + "/f.spv";
    FILE* f = std::fopen(src.c_str(), "wb");
    if (!f) return "";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    int status = -1;
    std::string out =
        shell("/usr/bin/glslc --target-env=vulkan1.0 '" + src + "' -o '" + spv + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return read_file(spv);
}

class shader_frames : public testing::TestWithParam<int> {};

TEST_P(shader_frames, TranslucentShaderDrawsBlendAndCollidingIdsKeepTheirOwn) {
    const qv_lib_desc* desc = GetParam() == 0 ? qv_gl_get_library() :
#ifdef QV_HAVE_VK
                                              qv_vk_get_library();
#else
                                              nullptr;
#endif
    if (!desc) SKIP_WITHOUT_DEVICE("no Vulkan library");
    qv_library lib;
    std::memset(&lib, 0, sizeof lib);
    ASSERT_TRUE(desc->init(nullptr, &lib));
    const qv_3d_renderer* r = (const qv_3d_renderer*)lib.api;
    if (!r->available()) {
        desc->deinit(nullptr, &lib);
        SKIP_WITHOUT_DEVICE(r->error());
    }
    std::string tmpl = qvtest::temp_root() + "/qv_gpu_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    std::string dir = tmpl;
    std::string red = shade_with("vec3(1.0, 0.0, 0.0)"), blue = shade_with("vec3(0.0, 0.0, 1.0)");
    qv_3d_shader a = {.id = 100003, .version = 1, .is_vertex = 0, .glsl = red.c_str()};
    qv_3d_shader b = {.id = 100067, .version = 1, .is_vertex = 0, .glsl = blue.c_str()};
    std::string bin_a, bin_b;
    if (std::strcmp(r->name, "vulkan") == 0) {
        bin_a = vulkan_binary(red, dir);
        bin_b = vulkan_binary(blue, dir);
        ASSERT_FALSE(bin_a.empty());
        a.bins[0] = {.renderer = "vulkan", .data = bin_a.data(), .size = bin_a.size()};
        b.bins[0] = {.renderer = "vulkan", .data = bin_b.data(), .size = bin_b.size()};
        a.bin_count = b.bin_count = 1;
    }
    hand_frame h;
    std::vector<uint8_t> px(16 * 16 * 4);
    auto at = [&](int x, int y) { return &px[(y * 16 + x) * 4]; };
    // Colliding ids (the same slot), both opaque, on the two halves, for two frames.
    h.draws[0].shader = &a;
    h.draws[1].shader = &b;
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(r->render(&h.f, px.data())) << r->error();
        EXPECT_EQ(at(4, 8)[0], 255);
        EXPECT_EQ(at(4, 8)[2], 0);
        EXPECT_EQ(at(12, 8)[0], 0);
        EXPECT_EQ(at(12, 8)[2], 255);
    }
    // White opaque wall far back; a translucent blue shader draw in front; then a translucent
    // red built-in draw between them, drawn last: blue must not hide it through depth.
    float wall_verts[4 * 8], front_verts[4 * 8], mid_verts[4 * 8];
    quad(wall_verts, -1, 1, 0.9f);
    quad(front_verts, -1, 0, 0.0f);  // the left half
    quad(mid_verts, -1, 0, 0.5f);
    qv_3d_mesh wall = {.id = 240,
                       .version = 1,
                       .verts = wall_verts,
                       .vert_count = 4,
                       .indices = h.indices,
                       .index_count = 6};
    qv_3d_mesh front = wall, mid = wall;
    front.id = 241, front.verts = front_verts;
    mid.id = 242, mid.verts = mid_verts;
    h.draws[0].mesh = &wall;
    h.draws[0].shader = nullptr;
    h.draws[1].mesh = &front;
    h.draws[1].shader = &b;
    h.draws[1].color[3] = 0.5f;
    h.draws[2].mesh = &mid;
    h.draws[2].shader = nullptr;
    h.draws[2].color[1] = h.draws[2].color[2] = 0;
    h.draws[2].color[3] = 0.5f;
    h.f.draw_count = 3;
    h.f.opaque_count = 1;
    ASSERT_TRUE(r->render(&h.f, px.data())) << r->error();
    // white, then half blue (128, 128, 255), then half red over that.
    EXPECT_NEAR(at(4, 8)[0], 191, 2);
    EXPECT_NEAR(at(4, 8)[1], 64, 2);
    EXPECT_NEAR(at(4, 8)[2], 128, 2);
    EXPECT_EQ(at(4, 8)[3], 255);
    EXPECT_EQ(at(12, 8)[0], 255);  // the wall alone
    EXPECT_EQ(at(12, 8)[2], 255);
    // Vulkan stays up, as in the program (the host never tears a library down): destroying
    // the instance unloads the driver, whose own leaks LeakSanitizer could then no longer
    // attribute to it.
    if (std::strcmp(r->name, "opengl") == 0) desc->deinit(nullptr, &lib);
    shell("rm -rf '" + dir + "'");
}

INSTANTIATE_TEST_SUITE_P(Renderers, shader_frames, testing::Range(0, k_renderer_count),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(k_choices[info.param]);
                         });

#ifdef QV_HAVE_VK
// True when the system's own shaderc opens without help (not on Debian 12). Asked in a fresh
// process: once the carrier is loaded, its libshaderc.so.1 answers by name.
bool system_shaderc_opens() {
    for (const char* n : {"libshaderc_shared.so.1", "libshaderc.so.1"})
        if (void* h = dlopen(n, RTLD_NOW | RTLD_LOCAL)) {
            dlclose(h);
            return true;
        }
    return false;
}

// Block shaders compile through the carrier the build makes, found by the library search.
TEST(vk_shaderc, CompilesThroughTheCarrier) {
    qv_library lib;
    std::memset(&lib, 0, sizeof lib);
    const qv_lib_desc* desc = qv_vk_get_library();
    ASSERT_TRUE(desc->init(nullptr, &lib));
    const qv_3d_renderer* r = (const qv_3d_renderer*)lib.api;
    void* data = nullptr;
    size_t size = 0;
    char err[300] = "";
#ifdef QV_HAVE_SHADERC_CARRIER
    ASSERT_TRUE(r->compile(shade_with("base * tex").c_str(), 0, &data, &size, err, sizeof err))
        << err;
    ASSERT_GE(size, 20u);
    EXPECT_EQ(size % 4, 0u);
    EXPECT_EQ(((const uint32_t*)data)[0], 0x07230203u);  // the SPIR-V magic word
    std::free(data);
    ASSERT_TRUE(
        r->compile("vec3 qv_vert(vec3 P, vec3 N, vec3 L, vec2 UV, vec3 base, vec3 tex, "
                   "float light, float time) { return P * 2.0; }\n",
                   1, &data, &size, err, sizeof err))
        << err;
    std::free(data);
    // A mistake in the block code comes back as shaderc's message.
    EXPECT_FALSE(r->compile("vec3 qv_shade(", 0, &data, &size, err, sizeof err));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(std::string(err).rfind("shaderc: ", 0), 0u) << err;
    // Vulkan stays up afterwards, as in the shader frames above (LeakSanitizer and Mesa).
    if (r->available()) {
        EXPECT_TRUE(r->shaders());
        return;
    }
#else
    GTEST_SKIP() << "no carrier in this build: " << err;
#endif
    desc->deinit(nullptr, &lib);
}

// A child, run from / with the library search variables unset, finds no carrier.
TEST_F(gpu_test, ShadercChild) {
    const char* mode = std::getenv("QV_GPU_CHILD");
    if (!mode || std::string(mode) != "shaderc") GTEST_SKIP() << "run by WithoutShadercSaysWhy";
    if (system_shaderc_opens()) {
        std::printf("\nSYSTEM SHADERC\n");
        return;
    }
    const qv_3d_renderer* r = renderer("quovix-vk");
    ASSERT_NE(r, nullptr);
    void* data = nullptr;
    size_t size = 0;
    char err[300] = "";
    EXPECT_FALSE(r->compile(shade_with("base").c_str(), 0, &data, &size, err, sizeof err));
    std::printf("\nCOMPILE=%s\n", err);
    std::printf("\nSHADERS=%d AVAILABLE=%d\n", (int)r->shaders(), (int)r->available());
    // A frame with a block shader, Vulkan chosen: drawn in software.
    camera_on_z(5);
    wall("w", 0, 0, "branco");
    use_shader("w", "json:[{\"type\":\"Shader.Pixel\",\"inputs\":[\"vermelho\"]}]");
    image_px sw = image_on("software", 40, 30);
    std::string used;
    image_px vk = image_on("vulkan", 40, 30, &used);
    std::printf("\nDESCRIPTION=%s SAME=%d\n", used.c_str(), (int)(sw.rgba == vk.rgba));
    for (qv_block* b : shaders) qv_block_destroy(b, rt);
}

TEST(vk_shaderc, WithoutShadercSaysWhy) {
    std::string out = shell("cd / && env -u QUOVIX_LIBS QV_GPU_CHILD=shaderc '" + self_exe() +
                            "' --gtest_filter=gpu_test.ShadercChild 2>&1");
    if (out.find("SYSTEM SHADERC") != std::string::npos)
        GTEST_SKIP() << "the system's shaderc opens by itself";
    EXPECT_NE(out.find("COMPILE=sem a libshaderc: shaders feitos com blocos não rodam no Vulkan\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("SHADERS=0"), std::string::npos) << out;
    if (out.find("AVAILABLE=1") != std::string::npos) {
        EXPECT_NE(out.find("DESCRIPTION=software (CPU) SAME=1"), std::string::npos) << out;
    }
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// The device choice over made-up devices: Vulkan 1.0 and devices without a graphics queue
// are never chosen; discrete before integrated before virtual before the rest; a fragment of
// a name in QUOVIX_VK_DEVICE, in any letter case and anywhere in the name, wins; the first of
// equals wins.
TEST(vk_device_choice, Table) {
    const uint32_t v10 = VK_API_VERSION_1_0, v11 = VK_API_VERSION_1_1, v13 = VK_API_VERSION_1_3;
    const int32_t discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
                  integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
                  virt = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
    const vk_device_facts uhd = {v13, integrated, 0, "Intel(R) UHD Graphics 630"},
                          rtx = {v13, discrete, 0, "NVIDIA GeForce RTX 3060"},
                          old_rtx = {v10, discrete, 0, "NVIDIA GeForce GTX 660"},
                          no_queue = {v13, discrete, -1, "Compute Only"},
                          llvmpipe = {v11, cpu, 0, "llvmpipe (LLVM 15.0.6, 256 bits)"},
                          vgpu = {v11, virt, 2, "Virtio-GPU Venus"};
    const struct {
        const char* what;
        std::vector<vk_device_facts> devices;
        const char* wanted;
        int32_t chosen;
    } cases[] = {
        {"discrete over integrated", {uhd, rtx}, nullptr, 1},
        {"discrete first", {rtx, uhd}, nullptr, 0},
        {"1.0 refused", {old_rtx, uhd}, nullptr, 1},
        {"only 1.0", {old_rtx}, nullptr, -1},
        {"none", {}, nullptr, -1},
        {"no graphics queue", {no_queue, llvmpipe}, nullptr, 1},
        {"virtual over cpu", {llvmpipe, vgpu}, nullptr, 1},
        {"cpu alone", {llvmpipe}, nullptr, 0},
        {"first of equals", {rtx, rtx}, nullptr, 0},
        {"fragment in another case", {rtx, uhd}, "uhd GRAPHICS", 1},
        {"fragment at the end", {rtx, llvmpipe}, "256 BITS)", 1},
        {"fragment longer than the name", {rtx, uhd}, "Intel(R) UHD Graphics 630 Plus", 0},
        {"empty fragment", {uhd, rtx}, "", 1},
        {"fragment of no device", {uhd, rtx}, "radeon", 1},
        {"fragment never picks 1.0", {old_rtx, uhd}, "gtx", 1},
        {"fragment on both: first", {uhd, rtx}, "n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qv_vk_choose_device(c.devices.data(), (uint32_t)c.devices.size(), c.wanted),
                  c.chosen);
    }
}

// A fence that times out (a limit of 0 ns through the test seam): the frame fails, the device
// is waited for before anything is freed, and the next frame draws, with a texture replaced in
// between. When even the idle wait fails the renderer is lost for good and frees nothing.
// Run in a child under the validation layer, which names any object destroyed while in use.
TEST(vk_timeout, Child) {
    const char* mode = std::getenv("QV_GPU_CHILD");
    if (!mode || std::string(mode) != "timeout")
        GTEST_SKIP() << "run by TimedOutFenceFreesNothingInUse";
    qv_library lib;
    std::memset(&lib, 0, sizeof lib);
    const qv_lib_desc* desc = qv_vk_get_library();
    ASSERT_TRUE(desc->init(nullptr, &lib));
    const qv_3d_renderer* r = (const qv_3d_renderer*)lib.api;
    if (!r->available()) {
        std::printf("\nUNAVAILABLE\n");
        return;
    }
    const int side = 1024;
    hand_frame h;
    h.f.width = h.f.height = side;
    std::vector<uint8_t> texels(4 * 4 * 4, 0);
    auto paint = [&](uint8_t r8, uint8_t b8) {
        for (size_t i = 0; i < texels.size(); i += 4)
            texels[i] = r8, texels[i + 1] = 0, texels[i + 2] = b8, texels[i + 3] = 255;
    };
    paint(255, 0);
    qv_3d_texture tex = {.id = 7, .version = 1, .rgba = texels.data(), .width = 4, .height = 4};
    h.draws[0].albedo = &tex;
    std::vector<uint8_t> px((size_t)side * side * 4);
    auto left = [&]() { return &px[((size_t)side / 2 * side + side / 4) * 4]; };
    ASSERT_TRUE(r->render(&h.f, px.data())) << r->error();
    EXPECT_EQ(left()[0], 255);
    EXPECT_EQ(left()[2], 0);
    // The slot's texture is replaced in a frame whose waits time out.
    paint(0, 255);
    tex.version = 2;
    qv_vk_test_wait_limits(0, false);
    bool timed_out = false;
    for (int attempt = 0; attempt < 10 && !timed_out; ++attempt)
        timed_out = !r->render(&h.f, px.data());
    std::printf("\nTIMED OUT=%d ERROR=%s\n", (int)timed_out, r->error());
    qv_vk_test_wait_limits(5000000000ull, false);
    EXPECT_TRUE(r->available());
    ASSERT_TRUE(r->render(&h.f, px.data())) << r->error();
    EXPECT_EQ(left()[0], 0);
    EXPECT_EQ(left()[2], 255);
    // The idle wait fails too: the renderer stops for good and keeps every object.
    qv_vk_test_wait_limits(0, true);
    bool lost = false;
    for (int attempt = 0; attempt < 10 && !lost; ++attempt) lost = !r->render(&h.f, px.data());
    qv_vk_test_wait_limits(5000000000ull, false);
    std::printf("\nLOST=%d AVAILABLE=%d ERROR=%s\n", (int)lost, (int)r->available(), r->error());
    EXPECT_FALSE(r->render(&h.f, px.data()));
    desc->deinit(nullptr, &lib);
}

TEST(vk_timeout, TimedOutFenceFreesNothingInUse) {
    bool layer =
        access("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json", R_OK) == 0;
    std::string out =
        shell(std::string(layer ? "QUOVIX_VK_VALIDATION=1 " : "") + "QV_GPU_CHILD=timeout '" +
              self_exe() + "' --gtest_filter=vk_timeout.Child 2>&1");
    if (out.find("UNAVAILABLE") != std::string::npos) SKIP_WITHOUT_DEVICE("no Vulkan device");
    EXPECT_NE(out.find("TIMED OUT=1 ERROR=vkWaitForFences (VkResult 2)"), std::string::npos) << out;
    EXPECT_NE(out.find("LOST=1 AVAILABLE=0 ERROR=vkWaitForFences (VkResult 2)"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// The Khronos layer, asked for with QUOVIX_VK_VALIDATION, reports nothing over the Vulkan
// scenes; "0" asks for no layer at all.
TEST(vk_validation, LayerOnlyWhenAskedAndSilentOverTheTable) {
    if (access("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json", R_OK) != 0)
        GTEST_SKIP() << "no validation layer installed";
    std::string exe = self_exe();
    const std::string inserted = "Insert instance layer \"VK_LAYER_KHRONOS_validation\"";
    std::string off = shell("QUOVIX_VK_VALIDATION=0 VK_LOADER_DEBUG=layer '" + exe +
                            "' --gtest_filter='*translucency_vulkan' 2>&1");
    EXPECT_EQ(off.find(inserted), std::string::npos) << off;
    std::string on = shell("QUOVIX_VK_VALIDATION=1 VK_LOADER_DEBUG=layer '" + exe +
                           "' --gtest_filter='*translucency_vulkan' 2>&1");
    EXPECT_NE(on.find(inserted), std::string::npos) << on;
    std::string table =
        shell("QUOVIX_VK_VALIDATION=1 '" + exe + "' --gtest_filter='*vulkan*' 2>&1");
    EXPECT_EQ(table.find("Validation Error"), std::string::npos) << table;
    EXPECT_EQ(table.find("Validation Warning"), std::string::npos) << table;
    EXPECT_EQ(table.find("FAILED"), std::string::npos) << table;
    EXPECT_NE(table.find("[  PASSED  ]"), std::string::npos) << table;
}
#endif

}  // namespace
