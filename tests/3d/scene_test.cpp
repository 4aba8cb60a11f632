// The scene model, meshes, textures, colours, matrices and frame building of the 3D library.
#include "d3_test.h"
#include "../fixtures/shell.h"

#include <cmath>
#include <map>
#include <set>
#include <sstream>

using namespace d3test;

namespace {

TEST(Primitives, HaveTheirStatedCountsAndValidIndices) {
    ASSERT_TRUE(d3::primitives_build());
    // Each id is the kind plus 1, so the primitives hold ids 1 to 4 and meshes made by blocks
    // start at 5. Indices come in threes: 1680 of them are 560 triangles.
    struct Case {
        int kind, id, verts, indices;
    } cases[] = {{0, 1, 24, 36}, {1, 2, 315, 1680}, {2, 3, 4, 6}, {3, 4, 102, 288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const qv_3d_mesh* m = d3::primitive(c.kind);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->id, c.id);
        EXPECT_EQ(m->version, 1);
        EXPECT_EQ(m->vert_count, c.verts);
        EXPECT_EQ(m->index_count, c.indices);
        for (int i = 0; i < m->index_count; ++i) ASSERT_LT(m->indices[i], (uint32_t)m->vert_count);
        for (int i = 0; i < m->vert_count; ++i) {
            // A vertex is eight floats: the position in 0 to 2, the normal in 3 to 5, and two more
            // that are not checked here.
            const float* v = m->verts + i * 8;
            EXPECT_NEAR(v[3] * v[3] + v[4] * v[4] + v[5] * v[5], 1.0f, 1e-5f);
        }
        // Counter-clockwise seen from outside: each face normal points away from the centre.
        for (int t = 0; t < m->index_count; t += 3) {
            const float *a = m->verts + m->indices[t] * 8, *b = m->verts + m->indices[t + 1] * 8,
                        *d = m->verts + m->indices[t + 2] * 8;
            float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                  e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
            float area2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
            if (area2 < 1e-12f) continue;  // sphere poles
            // The sum of the three corner normals serves as the outward direction. A triangle
            // wound clockwise has its cross product pointing the other way, which makes this dot
            // product negative.
            float outward = n[0] * (a[3] + b[3] + d[3]) + n[1] * (a[4] + b[4] + d[4]) +
                            n[2] * (a[5] + b[5] + d[5]);
            EXPECT_GT(outward, 0.0f) << "triangle " << t / 3;
        }
    }
}

TEST(Matrices, AgreeWithGluFormulasInNumpy) {
    struct Case {
        float fov, aspect, n, f;
        float eye[3], target[3], up[3];
    } cases[] = {{60, 480.0f / 360, 0.1f, 500, {0, 6, 10}, {0, 0, 0}, {0, 1, 0}},
                 {90, 16.0f / 9, 0.5f, 100, {3, -2, 7}, {1, 1, -4}, {0, 1, 0}},
                 {30, 1, 1, 10, {-5, 2, 0.5f}, {0, 0, 0}, {0.3f, 1, 0.1f}},
                 {170, 0.5f, 0.1f, 500, {0, 10, 0}, {0, 0, 0}, {0, 1, 0}}};  // straight down
    std::ostringstream py;
    // Nine significant digits are enough to carry a float through text unchanged, so the
    // comparison measures the matrices and not the printing.
    py.precision(9);
    py << "import numpy as np\nbad = 0\n"
       << "def persp(fov, a, n, f):\n"
       << "    t = 1.0/np.tan(np.radians(fov)/2)\n"
       << "    return np.array([[t/a,0,0,0],[0,t,0,0],[0,0,(f+n)/(n-f),2*f*n/(n-f)],[0,0,-1,0]])\n"
       << "def look(e, c, u):\n"
       << "    e, c, u = np.array(e), np.array(c), np.array(u)\n"
       << "    f = c - e; f = f/np.linalg.norm(f)\n"
       << "    s = np.cross(f, u)\n"
       << "    if s.dot(s) < 1e-10: s = np.cross(f, [0,0,1])\n"
       << "    s = s/np.linalg.norm(s); v = np.cross(s, f)\n"
       << "    m = np.identity(4); m[0,:3] = s; m[1,:3] = v; m[2,:3] = -f\n"
       << "    return m @ np.array([[1,0,0,-e[0]],[0,1,0,-e[1]],[0,0,1,-e[2]],[0,0,0,1]])\n";
    for (const Case& c : cases) {
        float p[16], l[16];
        d3::mat_perspective(p, c.fov, c.aspect, c.n, c.f);
        d3::mat_look_at(l, c.eye, c.target, c.up);
        // The library stores columns one after another while reshape fills rows, hence the
        // transpose: m[12] lands in row 0, column 3, where the x translation belongs.
        auto list = [&](const float* m) {
            std::ostringstream s;
            s.precision(9);
            s << "np.array([";
            for (int i = 0; i < 16; ++i) s << m[i] << ",";
            s << "]).reshape(4,4).T";
            return s.str();
        };
        // bad keeps the largest difference over the cases, so the script prints a single number.
        // In the straight-down case the view direction is parallel to up and their cross product
        // vanishes; the reference then uses the z axis instead, and the library must agree with
        // that choice.
        py << "d = np.abs(" << list(p) << " - persp(" << c.fov << "," << c.aspect << "," << c.n
           << "," << c.f << ")).max()\nbad = max(bad, d)\n";
        py << "d = np.abs(" << list(l) << " - look([" << c.eye[0] << "," << c.eye[1] << ","
           << c.eye[2] << "],[" << c.target[0] << "," << c.target[1] << "," << c.target[2] << "],["
           << c.up[0] << "," << c.up[1] << "," << c.up[2] << "])).max()\nbad = max(bad, d)\n";
    }
    py << "print('%.3g' % bad)\n";
    qvtest::temp_dir dir;
    std::string path = dir / "d3_matrices.py";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(py.str().c_str(), f);
    // Closing flushes the script to disk, which must happen before Python opens it.
    std::fclose(f);
    int status = -1;
    std::string out = shell("/usr/bin/python3 " + path, &status);
    // A Python that cannot run, or that lacks numpy, fails the test here with its output, before
    // stod tries to read a number from it.
    ASSERT_EQ(status, 0) << out;
    EXPECT_LT(std::stod(out), 1e-5) << out;
}

TEST(Colours, ByNameOrExactlySixHexDigits) {
    // Case and leading spaces do not matter, but the whole text must fit. \"#-12345\" has six
    // characters after the hash that a signed number parser would accept, and \"azulado\" begins
    // with a known name; both must be refused.
    struct Case {
        const char* text;
        bool ok;
        int r, g, b;
    } cases[] = {{"vermelho", true, 0xe0, 0x31, 0x31},
                 {"  Azul", true, 0x1c, 0x7e, 0xd6},
                 {"DOURADO", true, 0xf0, 0xb4, 0x00},
                 {"#87c7fa", true, 135, 199, 250},
                 {"#1234567", false, 0, 0, 0},
                 {"#abc", false, 0, 0, 0},
                 {"#12345g", false, 0, 0, 0},
                 {"#-12345", false, 0, 0, 0},
                 {"", false, 0, 0, 0},
                 {"azulado", false, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from -1, which is no valid component, exposes one that color_of leaves
        // unwritten.
        float rgba[4] = {-1, -1, -1, -1};
        ASSERT_EQ(d3::color_of(c.text, rgba), c.ok);
        if (!c.ok) continue;
        EXPECT_FLOAT_EQ(rgba[0], c.r / 255.0f);
        EXPECT_FLOAT_EQ(rgba[1], c.g / 255.0f);
        EXPECT_FLOAT_EQ(rgba[2], c.b / 255.0f);
        EXPECT_EQ(rgba[3], 1.0f);
    }
}

TEST_F(scene_test, EmptySceneIsTheSkyColourEverywhere) {
    // 8 and 4096 are the smallest and largest sides accepted; 7 and 4097 below lie just outside.
    for (auto [w, h] : {std::pair{480, 360}, std::pair{8, 8}, std::pair{4096, 8}}) {
        image_px im = image(w, h);
        ASSERT_EQ(im.w, w);
        size_t bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = im.at(x, y);
                // Counted instead of checked one by one, so a wrong background gives one failure
                // and not up to 172800 for the first size.
                bad += !(p[0] == 135 && p[1] == 199 && p[2] == 250 && p[3] == 255);
            }
        EXPECT_EQ(bad, 0u);
    }
    std::string e;
    image(7, 100, &e);
    EXPECT_EQ(e, "tamanho da imagem fora de 8..4096");
    image(100, 4097, &e);
    EXPECT_EQ(e, "tamanho da imagem fora de 8..4096");
    qv_block* r = make("3D.Renderer", {});
    EXPECT_EQ(eval(r), "");
    EXPECT_EQ(text_of(r->outputs[0]), "software (CPU)");
}

class mesh_test : public scene_test {
  protected:
    // Builds a right triangle in the z = 0 plane and joins its corners with the given indices.
    // MeshTri is expected to accept any of them without an error; the verdict on bad ones comes
    // from MeshFinish, whose text is returned.
    std::string mesh(const char* name, double a, double b, double c) {
        EXPECT_EQ(run("3D.MeshCreate", {name}), "");
        EXPECT_EQ(run("3D.MeshVertex", {name, 0.0, 0.0, 0.0}), "");
        EXPECT_EQ(run("3D.MeshVertex", {name, 1.0, 0.0, 0.0}), "");
        EXPECT_EQ(run("3D.MeshVertex", {name, 0.0, 1.0, 0.0}), "");
        EXPECT_EQ(run("3D.MeshTri", {name, a, b, c}), "");
        return run("3D.MeshFinish", {name});
    }
};

TEST_F(mesh_test, FinishingChecksIndicesAndComputesNormals) {
    EXPECT_EQ(mesh("m", 1, 2, 3), "");
    d3::object* o = d3::object_find("m");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->mesh.index_count, 3);
    // Element 5 is the z of the first vertex's normal. The edges (1, 0, 0) and (0, 1, 0) have the
    // cross product (0, 0, 1).
    EXPECT_NEAR(o->mesh.verts[5], 1.0f, 1e-6f);  // face normal +z from the winding
    // This also proves that MeshCreate starts over under a used name: had the three earlier
    // vertices been kept, index 4 would name a real one.
    EXPECT_EQ(mesh("m", 1, 2, 4), "a malha 'm' não tem triângulos");
    // Indices far outside 32 bits are range-checked, never wrapped onto a real vertex.
    EXPECT_EQ(mesh("m", 4294967297.0, 2, 3), "a malha 'm' não tem triângulos");
    EXPECT_EQ(mesh("m", -1e300, 2, 3), "a malha 'm' não tem triângulos");
    EXPECT_EQ(mesh("m", 1.9, 2.2, 3.7), "");  // truncated to 1, 2, 3
    EXPECT_EQ(run("3D.MeshFinish", {"nada"}), "não existe a malha 'nada'");
    EXPECT_EQ(run("3D.MeshCreate", {""}), "dê um nome à malha");
    EXPECT_EQ(run("3D.MeshCreate", {"vazia"}), "");
    EXPECT_EQ(run("3D.MeshFinish", {"vazia"}), "a malha 'vazia' não tem vértices");
}

TEST_F(mesh_test, IdsAreReusedWithEverNewerVersions) {
    std::map<int32_t, int32_t> last_version;
    int32_t newest = 0;
    for (int i = 0; i < 1000; ++i) {  // far past the 251 ids a never-reused counter would allow
        ASSERT_EQ(mesh(i % 2 ? "a" : "b", 1, 2, 3), "") << i;
        const qv_3d_mesh& m = d3::object_find(i % 2 ? "a" : "b")->mesh;
        // Ids below 5 belong to the primitives, which leaves 5 to 255, the 251 ids filled at the
        // end of this test.
        ASSERT_GE(m.id, 5);
        ASSERT_LT(m.id, 256);
        // newest is shared by both names, so versions must rise across the whole scene and not
        // just within one mesh.
        ASSERT_GT(m.version, newest);  // no cache keyed by (id, version) can match older data
        newest = m.version;
        last_version[m.id] = m.version;
    }
    EXPECT_EQ(d3::live_mesh_ids(), 2);
    EXPECT_EQ(run("3D.Delete", {"a"}), "");
    EXPECT_EQ(d3::live_mesh_ids(), 1);
    EXPECT_EQ(run("3D.Scene", {}), "");
    EXPECT_EQ(d3::live_mesh_ids(), 0);
    // 251 meshes at once still fit; the next one is refused with the message.
    for (int i = 0; i < 251; ++i) ASSERT_EQ(mesh(std::to_string(i).c_str(), 1, 2, 3), "") << i;
    EXPECT_EQ(mesh("mais uma", 1, 2, 3), "malhas demais na cena");
}

TEST_F(scene_test, TextureIdsAreReusedAndFailedLoadsReport) {
    qv_image* img = qv_image_new(2, 2, 4);
    ASSERT_NE(img, nullptr);
    qv_image_set_pixel(img, 1, 0, 255, 0, 0, 255);
    std::set<int32_t> ids;
    int32_t newest = 0;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(d3::texture_load(rt, "t", img));
        qv_3d_texture* t = d3::texture_find("t");
        ASSERT_NE(t, nullptr);
        ASSERT_GT(t->version, newest);
        newest = t->version;
        ids.insert(t->id);
        // Byte 4 is the red of the second pixel, the one set above, so the image's contents
        // arrived in the right order.
        EXPECT_EQ(t->rgba[4], 255);
        // The reset gives the texture's id back, so the next load takes the same one and the set
        // ends with a single id. Versions must go on rising across resets.
        d3::scene_reset();
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(d3::live_texture_ids(), 0);
    // One image served 1000 loads and is released once, so texture_load does not take over the
    // caller's reference.
    qv_image_release(img);
    EXPECT_EQ(run("3D.Texture", {"t", 3}),
              "a textura precisa de uma imagem (\"carregue imagem ...\")");
    // Both inputs are wrong here, the name and the image; the name is reported first.
    EXPECT_EQ(run("3D.Texture", {"", 3}), "dê um nome à textura");
    EXPECT_EQ(run("3D.MaterialAlbedo", {"nenhum", "t"}), "não existe o material 'nenhum'");
    EXPECT_EQ(run("3D.Material", {"m"}), "");
    EXPECT_EQ(run("3D.MaterialAlbedo", {"m", "t"}), "não existe a textura 't'");
    EXPECT_EQ(run("3D.MaterialColor", {"m", "#fff"}), "cor desconhecida '#fff'");
}

TEST_F(scene_test, BlocksKeepTheSceneAsDescribed) {
    EXPECT_EQ(run("3D.Cube", {"a", 0.0, 0.0, 0.0}), "");
    EXPECT_EQ(run("3D.Cube", {"b", 1.0, 0.0, 0.0}), "");
    // Unit cubes centred at 0 and 1 share the plane x = 0.5, and mere contact counts as touching.
    // An object never touches itself, as the next check expects.
    EXPECT_EQ(number("3D.Touching", {"a", "b"}), 1);
    EXPECT_EQ(number("3D.Touching", {"a", "a"}), 0);
    EXPECT_EQ(run("3D.MoveBy", {"b", 0.01, 0.0, 0.0}), "");
    EXPECT_EQ(number("3D.Touching", {"a", "b"}), 0);
    // The half width of b grows from 0.5 to about 0.707, so its box reaches from 1.01 down to
    // 0.303, past the face of a at 0.5.
    EXPECT_EQ(run("3D.RotateTo", {"b", 0.0, 45.0, 0.0}), "");  // the box grows by the diagonal
    EXPECT_EQ(number("3D.Touching", {"a", "b"}), 1);
    EXPECT_EQ(run("3D.RotateTo", {"a", 0.0, 0.0, 0.0}), "");
    EXPECT_EQ(run("3D.RotateBy", {"a", 350.0, 0.0, 0.0}), "");
    EXPECT_EQ(run("3D.RotateBy", {"a", 350.0, 0.0, 0.0}), "");
    // Two turns of 350 add up to 700, kept as 700 - 360 = 340.
    EXPECT_FLOAT_EQ(d3::object_find("a")->rotation[0], 340.0f);
    EXPECT_NEAR(number("3D.Distance", {"a", "b"}), 1.01, 1e-6);
    EXPECT_EQ(run("3D.Fog", {-5.0, 10.0}), "");
    EXPECT_EQ(d3::s_scene.fog_start, 0.0f);
    EXPECT_EQ(d3::s_scene.fog_end, 10.0f);
    EXPECT_EQ(run("3D.Color", {"a", "#abc"}), "cor desconhecida '#abc' (use um nome ou #rrggbb)");
    EXPECT_EQ(run("3D.Light", {0.0, 0.0, 0.0}), "a direção da luz não pode ser (0, 0, 0)");
    EXPECT_EQ(run("3D.MoveTo", {"fantasma", 0.0, 0.0, 0.0}), "não existe o objeto 3D 'fantasma'");
    EXPECT_EQ(run("3D.Cube", {"", 0.0, 0.0, 0.0}), "dê um nome ao objeto 3D");
    // Deleting a name that does not exist is no error, unlike moving it.
    EXPECT_EQ(run("3D.Delete", {"fantasma"}), "");
    // Still the two cubes: the refused one without a name added nothing.
    EXPECT_EQ(number("3D.Count", {}), 2);
    EXPECT_EQ(run("3D.Scale", {"a", "x", 2.0, 3.0}), "");
    // The text \"x\" given where a number is wanted counts as 0 and raises no error.
    EXPECT_EQ(d3::object_find("a")->scale[0], 0.0f);
    EXPECT_EQ(run("3D.Scene", {}), "");
    EXPECT_EQ(number("3D.Count", {}), 0);
    for (int i = 0; i < 4096; ++i)
        ASSERT_TRUE(d3::object_create(rt, 0, std::to_string(i).c_str(), d3::s_scene.eye));
    EXPECT_EQ(run("3D.Cube", {"mais", 0.0, 0.0, 0.0}), "a cena já tem 4096 objetos");
    // The name \"7\" is already among the 4096, so this replaces an object and fits even in a full
    // scene, while a new name is refused.
    EXPECT_EQ(run("3D.Cube", {"7", 0.0, 0.0, 0.0}), "");
    EXPECT_EQ(run("3D.MeshCreate", {"mais"}), "a cena já tem objetos demais");
}

TEST_F(scene_test, GpuRendererIsChosenByLibraryNameAndFallsBackToSoftware) {
    g_fake = fake_renderer{};
    ASSERT_NE(qv_library_register(rt, &k_fake_desc), nullptr);
    EXPECT_EQ(run("3D.Cube", {"o1", 0.0, 0.0, 0.0}), "");
    EXPECT_EQ(run("3D.Cube", {"t", 0.0, 0.0, -3.0}), "");
    EXPECT_EQ(run("3D.Cube", {"o2", 0.0, 0.0, 0.0}), "");
    EXPECT_EQ(run("3D.Opacity", {"t", 0.5}), "");
    image_px im = image(16, 16);
    EXPECT_EQ(g_fake.renders, 1);
    EXPECT_EQ(im.at(0, 0)[0], 7);  // the stand-in drew it
    EXPECT_EQ(g_fake.opaque_count, 2);
    // The translucent cube was created between the two opaque ones, so this order comes from the
    // frame builder, which puts opaque draws first and reports their number in opaque_count.
    EXPECT_EQ(g_fake.alphas, (std::vector<float>{1, 1, 0.5f}));
    qv_block* r = make("3D.Renderer", {});
    eval(r);
    EXPECT_EQ(text_of(r->outputs[0]), "vulkan (placa de teste)");

    g_fake.render_ok = false;  // a failed render is drawn again in software, no error
    im = image(16, 16);
    // The count rises although the render failed: the renderer was tried, and only then did the
    // software one draw the sky seen in the next check.
    EXPECT_EQ(g_fake.renders, 2);
    EXPECT_EQ(im.at(0, 0)[0], 135);
    eval(r);
    EXPECT_EQ(text_of(r->outputs[0]), "software (CPU)");

    g_fake.render_ok = true;
    EXPECT_EQ(run("3D.Use", {"Software"}), "");
    image(16, 16);
    EXPECT_EQ(g_fake.renders, 2);
    EXPECT_EQ(run("3D.Use", {"opengl"}), "");  // no OpenGL library: software
    image(16, 16);
    EXPECT_EQ(g_fake.renders, 2);
    // Matches the library \"quovix-vk\" without its prefix and regardless of case.
    EXPECT_EQ(run("3D.Use", {"VK"}), "");
    g_fake.available = false;
    image(16, 16);
    EXPECT_EQ(g_fake.renders, 2);
    // The choice outlives the time when the renderer was unavailable: it is used again on the next
    // image without another 3D.Use.
    g_fake.available = true;
    image(16, 16);
    EXPECT_EQ(g_fake.renders, 3);
    EXPECT_EQ(run("3D.Use", {"automático"}), "");
    EXPECT_EQ(d3::s_scene.choice[0], 0);
}

TEST(Ordering, TranslucentDrawsSortFarToNearKeepingTies) {
    // Objects T1, T2, O: O first, then T2 before T1 at equal distance.
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    ASSERT_NE(qv_library_register(rt, qv_3d_get_library()), nullptr);
    g_fake = fake_renderer{};
    ASSERT_NE(qv_library_register(rt, &k_fake_desc), nullptr);
    const float p[3] = {0, 0, 0};
    ASSERT_TRUE(d3::object_create(rt, 0, "T1", p));
    ASSERT_TRUE(d3::object_create(rt, 1, "T2", p));
    ASSERT_TRUE(d3::object_create(rt, 3, "O", p));
    d3::object_find("T1")->opacity = 0.5f;
    d3::object_find("T2")->opacity = 0.4f;
    qv_image* im = d3::frame_image(rt, 8, 8);
    ASSERT_NE(im, nullptr);
    qv_image_release(im);
    EXPECT_EQ(g_fake.opaque_count, 1);
    // Mesh ids are the kind plus 1, so 4, 2, 1 reads as O, T2, T1. The three share one position,
    // so distance cannot order the translucent pair and the later-created T2 comes first.
    EXPECT_EQ(g_fake.mesh_ids, (std::vector<int32_t>{4, 2, 1}));
    quovix_deinit(&rt);
}

}  // namespace

namespace {

// The plug-in files load on their own and draw, beside the linked copies.
TEST(PluginFiles, LoadRegisterAndDraw) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    for (const char* name : {"quovix-3d", "quovix-shader"}) {
        std::string path = std::string(QV_PLUGIN_ROOT) + "/" + name + "/build/lib" + name + ".so";
        qv_library* lib = qv_library_load(rt, path.c_str());
        ASSERT_NE(lib, nullptr) << path << ": " << quovix_last_error(rt);
        EXPECT_STREQ(qv_library_name(lib), name);
    }
    qv_library* d3lib = qv_rt_find_library(rt, "quovix-3d");
    ASSERT_NE(d3lib, nullptr);
    const qv_3d_renderer* r = (const qv_3d_renderer*)d3lib->api;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->version, QV_3D_RENDERER_VERSION);
    EXPECT_STREQ(r->name, "software");
    EXPECT_EQ(r->compile, nullptr);
    EXPECT_NE(r, &d3::s_software);  // the file's own renderer, not the linked copy's
    qv_block* b = qv_block_create(rt, qv_type_block_find(rt, "3D.Image"));
    ASSERT_NE(b, nullptr);
    qv_value w = qv_value_integer(8);
    // One value serves as both width and height, giving the smallest image allowed, 8 by 8.
    qv_block_set_default(b, 0, w);
    qv_block_set_default(b, 1, w);
    qv_block_eval(b, rt);
    EXPECT_STREQ(quovix_last_error(rt), "");
    qv_image* im = qv_value_as_image(b->outputs[0]);
    ASSERT_NE(im, nullptr);
    // The first byte is the red of the sky, so the loaded file really drew. The image is reached
    // through the block's output and has to be read before the runtime is closed.
    EXPECT_EQ(qv_image_data(im)[0], 135);
    quovix_deinit(&rt);
}

}  // namespace
