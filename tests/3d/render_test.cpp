// The software renderer: coverage against analytic areas, blending, fog, block shaders,
// hostile scenes and the frame's work budget.
#include "d3_test.h"

#include <ctime>
#include <cmath>

using namespace d3test;

namespace {

// Draws small scenes through the 3D blocks and compares pixels with values worked out by hand. The
// blocks act on one global scene, so the run calls in a test build on each other: an object must
// exist before it is coloured, scaled or given a shader, and image then draws what has been set
// up. render_test adds a camera, a light and upright walls arranged so that a lit wall keeps its
// plain palette colour, which lets blending and fog be predicted by simple mixing. The last tests
// measure processor time as well as results.
const uint8_t k_sky[3] = {135, 199, 250};

// Processor time of this thread: a loaded machine stretches wall time, not this.
double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// An exact match: a pixel that is even slightly blended or fogged counts as covered. Alpha is
// ignored.
bool is_sky(const uint8_t* p) { return p[0] == k_sky[0] && p[1] == k_sky[1] && p[2] == k_sky[2]; }

TEST_F(scene_test, SphereCoversItsAnalyticProjectedArea) {
    for (double radius : {1.0, 0.5, 2.0}) {
        SCOPED_TRACE(radius);
        ASSERT_EQ(run("3D.Scene", {}), "");
        ASSERT_EQ(run("3D.Sphere", {"s", 0.0, 0.0, 0.0}), "");
        // The sphere has radius 0.5 at scale 1, so a scale of twice the wanted radius gives that
        // radius.
        ASSERT_EQ(run("3D.Scale", {"s", 2 * radius, 2 * radius, 2 * radius}), "");
        image_px im = image(480, 360);
        size_t covered = 0;
        for (int y = 0; y < im.h; ++y)
            for (int x = 0; x < im.w; ++x) covered += !is_sky(im.at(x, y));
        // The default camera looks at the centre from (0, 6, 10): the silhouette is a circle
        // of angular radius asin(r/d); the image plane spans tan(30 degrees) over 180 rows.
        double d = std::sqrt(136.0), alpha = std::asin(radius / d);
        // For radius 1, tan(alpha) is 1/sqrt(135) = 0.0861; divided by tan(30 degrees) = 0.5774
        // and multiplied by 180 it gives 26.8 pixels, an area of about 2262. The 3 percent
        // tolerance then allows some 68 pixels for the jagged edge and the flat facets.
        double px = std::tan(alpha) / std::tan(M_PI / 6) * 180.0;
        double area = M_PI * px * px;
        EXPECT_NEAR(covered / area, 1.0, 0.03) << covered << " of " << area;
    }
}

class render_test : public scene_test {
  protected:
    void camera_on_z(double z) {
        EXPECT_EQ(run("3D.Camera", {0.0, 0.0, z, 0.0, 0.0, 0.0}), "");
        // The light points along the axis that the walls face, so they are lit head-on and the
        // expected values need no shading factor.
        EXPECT_EQ(run("3D.Light", {0.0, 0.0, 1.0}), "");
    }
    // A plane standing up, facing +z, at depth z.
    void wall(const char* name, double z, const char* colour) {
        EXPECT_EQ(run("3D.Plane", {name, 0.0, 0.0, z}), "");
        // A plane lies flat until turned; 90 degrees about x swings its normal from +y to +z,
        // towards the camera.
        EXPECT_EQ(run("3D.RotateTo", {name, 90.0, 0.0, 0.0}), "");
        EXPECT_EQ(run("3D.Color", {name, colour}), "");
    }
    // Average colour of a square of pixels around the centre.
    void centre_average(const image_px& im, int half, double* out) {
        out[0] = out[1] = out[2] = 0;
        int n = 0;
        // With half = 20 in a 480 by 360 image this covers x 220 to 259 and y 160 to 199, 1600
        // pixels. half must be at least 1, or the division below is by zero.
        for (int y = im.h / 2 - half; y < im.h / 2 + half; ++y)
            for (int x = im.w / 2 - half; x < im.w / 2 + half; ++x, ++n)
                for (int k = 0; k < 3; ++k) out[k] += im.at(x, y)[k];
        for (int k = 0; k < 3; ++k) out[k] /= n;
    }
};

TEST_F(render_test, RedCubeBehindHalfBlueWallBlends) {
    camera_on_z(5);
    EXPECT_EQ(run("3D.Cube", {"c", 0.0, 0.0, 0.0}), "");
    EXPECT_EQ(run("3D.Color", {"c", "vermelho"}), "");
    wall("w", 1, "azul");
    EXPECT_EQ(run("3D.Opacity", {"w", 0.5}), "");
    image_px im = image(480, 360);
    double avg[3];
    centre_average(im, 20, avg);
    const double red[3] = {0xe0, 0x31, 0x31}, blue[3] = {0x1c, 0x7e, 0xd6};
    // Red should be 224 * 0.5 + 28 * 0.5 = 126. The wall's two triangles both draw its diagonal,
    // where a second blend gives 77; about 40 such pixels in 1600 lower the average by some 1.2,
    // which the tolerance of 2 absorbs.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(avg[k], red[k] * 0.5 + blue[k] * 0.5, 2.0) << k;
    // Outside the cube the wall blends with the sky.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(im.at(5, 5)[k], k_sky[k] * 0.5 + blue[k] * 0.5, 1.0) << k;
}

TEST_F(render_test, FogFollowsViewDepth) {
    EXPECT_EQ(run("3D.Fog", {10.0, 20.0}), "");
    const double blue[3] = {0x1c, 0x7e, 0xd6};
    // t is (depth - 10) / (20 - 10) held between 0 and 1: depth 15 gives 0.5, 25 would give 1.5
    // and becomes 1, 8 would give -0.2 and becomes 0. The wall stays at z = 0, so the camera's z
    // is the view depth at the centre pixel.
    struct Case {
        double depth, t;
    } cases[] = {{15, 0.5}, {25, 1.0}, {8, 0.0}};
    wall("w", 0, "azul");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        camera_on_z(c.depth);
        image_px im = image(64, 48);
        const uint8_t* p = im.at(32, 24);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], blue[k] + (k_sky[k] - blue[k]) * c.t, 1.0) << k;
    }
}

TEST_F(render_test, TexturesRepeatAndTranslucencyNeverHides) {
    camera_on_z(3);
    qv_image* img = qv_image_new(4, 1, 4);  // white, white, black, black
    for (int x = 0; x < 4; ++x)
        qv_image_set_pixel(img, x, 0, x < 2 ? 255 : 0, x < 2 ? 255 : 0, x < 2 ? 255 : 0, 255);
    ASSERT_TRUE(d3::texture_load(rt, "xadrez", img));
    // The texture is still sampled by the render below, so it must not depend on the caller's
    // reference to the image.
    qv_image_release(img);
    d3::material* m = d3::material_create(rt, "m");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(d3::material_set_texture(rt, m, false, "xadrez"));
    wall("w", 0, "branco");
    EXPECT_EQ(run("3D.Scale", {"w", 3.0, 1.0, 3.0}), "");
    EXPECT_EQ(run("3D.MaterialUse", {"m", "w"}), "");
    image_px im = image(64, 64);
    int white = 0, dark = 0;
    for (int x = 0; x < 64; ++x) {
        const uint8_t* p = im.at(x, 32);
        // Only clear whites and blacks are counted; values from 30 to 200, such as a mix at a
        // stripe's edge, go to neither side.
        white += p[0] > 200;
        dark += p[0] < 30;
    }
    EXPECT_GT(white, 10);
    EXPECT_GT(dark, 10);
    // Two translucent walls: both show, the farther drawn first.
    EXPECT_EQ(run("3D.Scene", {}), "");
    camera_on_z(5);
    wall("far", -1, "vermelho");
    wall("near", 1, "azul");
    EXPECT_EQ(run("3D.Opacity", {"far", 0.5}), "");
    EXPECT_EQ(run("3D.Opacity", {"near", 0.5}), "");
    im = image(32, 32);
    const uint8_t* p = im.at(10, 16);  // off the diagonal, which both triangles of a wall draw
    // Sky under the red wall gives 179.5, and the blue wall over that gives 103.75. Drawn in the
    // opposite order the result would be 152.75, and with the far wall hidden 81.5, so the
    // tolerance of 1 tells the three apart.
    double r = (k_sky[0] * 0.5 + 0xe0 * 0.5) * 0.5 + 0x1c * 0.5;
    EXPECT_NEAR(p[0], r, 1.0);
}

TEST_F(render_test, BlockShadersPaintAndMoveObjects) {
    camera_on_z(5);
    wall("w", 0, "branco");
    qv_block* sh =
        make("3D.Shader", {"json:[{\"type\":\"Shader.Pixel\",\"inputs\":[\"vermelho\"]}]"});
    // Evaluated on its own first, so a compile error appears here and not in the block that uses
    // the shader.
    ASSERT_EQ(eval(sh), "");
    qv_block* use = make("3D.ShaderUse", {"", "w"});
    ASSERT_TRUE(qv_block_connect(use, 0, sh, 0));
    ASSERT_EQ(eval(use), "");
    image_px im = image(32, 32);
    EXPECT_EQ(im.at(16, 16)[0], 0xe0);
    EXPECT_EQ(im.at(16, 16)[1], 0x31);
    // A vertex shader lifting every vertex by 100 takes the wall out of sight.
    qv_block* up =
        make("3D.Shader", {"json:[{\"type\":\"Shader.Vertex\",\"inputs\":[{\"type\":\"Shader.VX\"},"
                           "{\"type\":\"Math.Add\",\"inputs\":[{\"type\":\"Shader.VY\"},100]},"
                           "{\"type\":\"Shader.VZ\"}]}]"});
    ASSERT_EQ(eval(up), "");
    qv_block_disconnect(use, 0);
    ASSERT_TRUE(qv_block_connect(use, 0, up, 0));
    ASSERT_EQ(eval(use), "");
    im = image(32, 32);
    EXPECT_TRUE(is_sky(im.at(16, 16)));
    // "Nenhum" takes the shader off again.
    qv_block_disconnect(use, 0);
    qv_value none = qv_value_text("Nenhum");
    qv_block_set_default(use, 0, none);
    qv_value_free(&none);
    ASSERT_EQ(eval(use), "");
    EXPECT_EQ(d3::object_find("w")->shader, nullptr);
}

TEST_F(render_test, FrameWorkBudgetEndsWithAMessage) {
    camera_on_z(2);
    wall("w", 0, "branco");
    // The stack is small enough to compile but costly to run: about 2000 steps for each of up to
    // 1024 * 1024 pixels is some two billion steps, so the limit has to act while the frame is
    // being drawn.
    std::string stack = "json:[{\"type\":\"Variables.Set\",\"inputs\":[\"x\",0]}";
    for (int i = 0; i < 2000; ++i) stack += ",{\"type\":\"Variables.Change\",\"inputs\":[\"x\",1]}";
    stack +=
        ",{\"type\":\"Shader.Pixel\",\"inputs\":[{\"type\":\"Variables.Get\",\"inputs\":[\"x\"]}]}"
        "]";
    qv_block* sh = make("3D.Shader", {stack.c_str()});
    ASSERT_EQ(eval(sh), "");
    qv_block* use = make("3D.ShaderUse", {"", "w"});
    ASSERT_TRUE(qv_block_connect(use, 0, sh, 0));
    ASSERT_EQ(eval(use), "");
    double start = cpu_seconds();
    std::string e;
    image_px im = image(1024, 1024, &e);
    EXPECT_EQ(e, "o quadro 3D passou do limite de trabalho (objetos ou shaders demais)");
    EXPECT_EQ(im.w, 0);  // no half-drawn image given as a result
    EXPECT_LT(cpu_seconds() - start, 30.0);
}

TEST_F(render_test, HostileSceneEndsCleanly) {
    double start = cpu_seconds();
    const float nan = std::nanf("");
    EXPECT_EQ(run("3D.Cube", {"nan", 0.0, 0.0, 0.0}), "");
    d3::object* o = d3::object_find("nan");
    // Written straight into the object, so the renderer meets NaN whatever the blocks do with such
    // inputs.
    o->position[0] = nan;
    o->rotation[1] = nan;
    o->opacity = nan;
    EXPECT_EQ(run("3D.Sphere", {"longe", 1e30, -1e30, 1e30}), "");
    EXPECT_EQ(run("3D.Scale", {"longe", 1e30, 1e30, 1e30}), "");
    EXPECT_EQ(run("3D.Cylinder", {"achatado", 0.0, 0.0, 0.0}), "");
    EXPECT_EQ(run("3D.Scale", {"achatado", 0.0, 1e-30, 0.0}), "");
    // A plane a billion wide crossing the near plane right at the camera.
    EXPECT_EQ(run("3D.Camera", {0.0, 0.02, 0.0, 0.0, 0.0, -1.0}), "");
    EXPECT_EQ(run("3D.Plane", {"chão", 0.0, 0.0, 0.0}), "");
    EXPECT_EQ(run("3D.Scale", {"chão", 1e9, 1.0, 1e9}), "");
    EXPECT_EQ(run("3D.Opacity", {"chão", 0.5}), "");
    // Bad indices next to good ones.
    EXPECT_EQ(run("3D.MeshCreate", {"ruim"}), "");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run("3D.MeshVertex", {"ruim", (double)i, 1e30 * i, nan}), "");
    // Indices count from 1 and there are three vertices, so 0, -5 and 99 all miss, as do the huge
    // values on the next line. Bad triangles are dropped one by one, and only 1, 2, 3 leaves its
    // three indices.
    EXPECT_EQ(run("3D.MeshTri", {"ruim", 0, -5, 99}), "");
    EXPECT_EQ(run("3D.MeshTri", {"ruim", 2147483647.0, 3e9, -3e9}), "");
    EXPECT_EQ(run("3D.MeshTri", {"ruim", 1, 2, 3}), "");
    EXPECT_EQ(run("3D.MeshFinish", {"ruim"}), "");
    EXPECT_EQ(d3::object_find("ruim")->mesh.index_count, 3);
    // 1000 re-created meshes.
    for (int i = 0; i < 1000; ++i) {
        // Seven names in rotation, so from the eighth round on each creation replaces an existing
        // mesh.
        std::string name = "m" + std::to_string(i % 7);
        ASSERT_EQ(run("3D.MeshCreate", {name.c_str()}), "");
        for (int k = 0; k < 3; ++k)
            run("3D.MeshVertex", {name.c_str(), (double)k, (double)(k == 2), 0.0});
        run("3D.MeshTri", {name.c_str(), 1, 2, 3});
        ASSERT_EQ(run("3D.MeshFinish", {name.c_str()}), "") << i;
    }
    // A 65 536-node shader, flat and nested: refused with messages, quickly.
    std::string flat = "json:[";
    // Each of the 32768 blocks holds one literal, which makes the 65536 nodes. The nested text
    // further down is short but 200 levels deep, so it meets the depth limit instead of the count
    // limit.
    for (int i = 0; i < 32768; ++i)
        flat += i ? ",{\"type\":\"Shader.Pixel\",\"inputs\":[1]}"
                  : "{\"type\":\"Shader.Pixel\",\"inputs\":[1]}";
    flat += "]";
    qv_block* sh = make("3D.Shader", {flat.c_str()});
    EXPECT_EQ(eval(sh), "shader: o shader tem blocos demais (máximo 8192)");
    std::string deep = "json:[{\"type\":\"Shader.Pixel\",\"inputs\":[";
    for (int i = 0; i < 200; ++i) deep += "{\"type\":\"Math.Abs\",\"inputs\":[";
    deep += "1";
    for (int i = 0; i < 200; ++i) deep += "]}";
    deep += "]}]";
    qv_block* sh2 = make("3D.Shader", {deep.c_str()});
    EXPECT_EQ(eval(sh2), "shader: o shader encaixa blocos fundo demais (máximo 64 níveis)");
    std::string e;
    // 4096 is the largest size allowed. The empty error text means that this scene, huge plane
    // included, stays within the frame's work limit.
    image_px im = image(4096, 4096, &e);
    EXPECT_EQ(e, "");
    EXPECT_EQ(im.w, 4096);
    im = image(480, 360, &e);
    EXPECT_EQ(e, "");
    EXPECT_LT(cpu_seconds() - start, 60.0);
}

}  // namespace
