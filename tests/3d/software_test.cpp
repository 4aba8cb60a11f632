// The software renderer on frames built by hand, pixel by pixel: texture coordinates wrap,
// the depth test is strict, triangles crossing the near plane are clipped, and a triangle
// seen edge-on draws nothing.
#include "d3_test.h"

namespace {

const uint8_t k_clear[3] = {10, 20, 30};

// A frame of the given size with up to four draws of one-quad meshes; with the identity as
// the mvp matrix, positions are clip coordinates (w = 1).
struct frame_on_hand {
    float verts[4][4 * 8];
    uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    qv_3d_mesh meshes[4];
    qv_3d_draw draws[4];
    qv_3d_frame f;
    std::vector<uint8_t> px;
    frame_on_hand(int side = 32) {
        std::memset(&f, 0, sizeof f);
        std::memset(draws, 0, sizeof draws);
        std::memset(meshes, 0, sizeof meshes);
        for (int i = 0; i < 4; ++i) {
            meshes[i] = {.id = 10 + i,
                         .version = 1,
                         .verts = verts[i],
                         .vert_count = 4,
                         .indices = indices,
                         .index_count = 6};
            qv_3d_draw& d = draws[i];
            d3::mat_identity(d.model);
            d3::mat_identity(d.mvp);
            d.normal_mat[0] = d.normal_mat[4] = d.normal_mat[8] = 1;
            d.color[0] = d.color[1] = d.color[2] = d.color[3] = 1;
            d.mesh = &meshes[i];
        }
        f.width = f.height = side;
        for (int k = 0; k < 3; ++k) f.clear[k] = k_clear[k] / 255.0f;
        f.clear[3] = 1;
        f.light_dir[2] = 1;
        f.ambient = 1;  // every pixel is lit fully: colour = texture x base
        f.draws = draws;
        px.assign((size_t)side * side * 4, 0);
    }
    // Mesh i as the quad through four corners (x, y, z each), with one texture coordinate.
    void quad(int i, const float corners[4][3], float u = 0, float v = 0) {
        for (int c = 0; c < 4; ++c) {
            const float vert[8] = {corners[c][0], corners[c][1], corners[c][2], 0, 0, 1, u, v};
            std::memcpy(&verts[i][c * 8], vert, sizeof vert);
        }
    }
    void full_quad(int i, float z, float u = 0, float v = 0) {
        const float c[4][3] = {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}};
        quad(i, c, u, v);
    }
    void draw(int count) {
        f.draw_count = count;
        f.opaque_count = count;
        ASSERT_TRUE(d3::s_software.render(&f, px.data()));
    }
    const uint8_t* at(int x, int y) const { return &px[((size_t)y * f.width + x) * 4]; }
    bool clear_at(int x, int y) const {
        const uint8_t* p = at(x, y);
        return p[0] == k_clear[0] && p[1] == k_clear[1] && p[2] == k_clear[2];
    }
    int drawn() const {
        int n = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) n += !clear_at(x, y);
        return n;
    }
};

// One row of four texels; red 0, 100, 200, 40. At u = 0.25 the sample falls halfway between
// texels 0 and 1 (50), at 0.75 between 2 and 3 (120); coordinates repeat with period 1.
TEST(SoftwareRenderer, TextureCoordinatesRepeat) {
    uint8_t texels[16] = {0, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255, 40, 0, 0, 255};
    qv_3d_texture tex = {};
    tex.id = 1;
    tex.version = 1;
    tex.rgba = texels;
    tex.width = 4;
    tex.height = 1;
    const struct {
        float u;
        uint8_t red;
    } cases[] = {{0.25f, 50}, {1.25f, 50}, {-0.75f, 50}, {0.75f, 120}, {-0.25f, 120}, {2.75f, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.u);
        frame_on_hand h(16);
        h.full_quad(0, 0, c.u, 0.5f);
        h.draws[0].albedo = &tex;
        h.draw(1);
        for (int y : {0, 7, 15})
            for (int x : {0, 8, 15}) {
                EXPECT_EQ(h.at(x, y)[0], c.red) << x << "," << y;
                EXPECT_EQ(h.at(x, y)[1], 0);
                EXPECT_EQ(h.at(x, y)[3], 255);
            }
    }
}

// Two opaque quads at the same depth: the test passes only for strictly nearer pixels, so the
// first drawn stays; a nearer one drawn after replaces it, a farther one does not.
TEST(SoftwareRenderer, DepthTieKeepsTheFirstDrawn) {
    const struct {
        float second_z;
        uint8_t red, blue;
    } cases[] = {{0.25f, 255, 0}, {0.2499f, 0, 255}, {0.26f, 255, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second_z);
        frame_on_hand h(16);
        h.full_quad(0, 0.25f);
        h.full_quad(1, c.second_z);
        h.draws[0].color[1] = h.draws[0].color[2] = 0;  // red
        h.draws[1].color[0] = h.draws[1].color[1] = 0;  // blue
        h.draw(2);
        for (int y = 0; y < 16; y += 5)
            for (int x = 0; x < 16; x += 5) {
                EXPECT_EQ(h.at(x, y)[0], c.red) << x << "," << y;
                EXPECT_EQ(h.at(x, y)[2], c.blue) << x << "," << y;
            }
    }
}

// A floor at y = -1 from behind the camera (z = +1) to z = -5, seen through a 90-degree
// perspective with the near plane at 1: only the part beyond the near plane is drawn, a
// trapezoid from the bottom edge up to 0.6 of the height, and nothing above it (unclipped,
// the vertex behind the camera would throw the floor over the top of the image).
TEST(SoftwareRenderer, NearPlaneClipsWhatLiesBehind) {
    const int side = 40;
    frame_on_hand h(side);
    const float floor_quad[4][3] = {{-1, -1, 1}, {1, -1, 1}, {1, -1, -5}, {-1, -1, -5}};
    h.quad(0, floor_quad);
    d3::mat_perspective(h.draws[0].mvp, 90, 1, 1, 10);
    h.draw(1);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            bool inside = y >= 25 && std::abs(x - side / 2 + 0.5) < 3;
            if (y < 23) {
                EXPECT_TRUE(h.clear_at(x, y)) << x << "," << y;
            } else if (inside) {
                EXPECT_FALSE(h.clear_at(x, y)) << x << "," << y;
            }
        }
    // The bottom row is the near edge: x = ±1 at the near plane spans the whole width.
    EXPECT_FALSE(h.clear_at(1, side - 1));
    EXPECT_FALSE(h.clear_at(side - 2, side - 1));
    // At 0.6 of the height the far edge spans x = ±0.2: 16..24 of 40.
    EXPECT_TRUE(h.clear_at(12, 25));
    EXPECT_TRUE(h.clear_at(27, 25));
    // Entirely behind the camera: nothing at all.
    const float behind[4][3] = {{-1, -1, 2}, {1, -1, 2}, {1, 1, 3}, {-1, 1, 3}};
    h.quad(0, behind);
    h.draw(1);
    EXPECT_EQ(h.drawn(), 0);
}

// A triangle pair large in 3D but seen exactly edge-on has no screen area: nothing is drawn,
// however far it reaches in depth. A sliver just off edge-on still draws.
TEST(SoftwareRenderer, EdgeOnTriangleDrawsNothing) {
    frame_on_hand h(32);
    const float edge_on[4][3] = {{-1, -1, -0.9f}, {1, 1, 0.9f}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}};
    h.quad(0, edge_on);
    h.draw(1);
    EXPECT_EQ(h.drawn(), 0);
    const float sliver[4][3] = {{-1, -1, -0.9f}, {1, 1, 0.9f}, {1, 0.8f, 0.5f}, {0, 0, 0}};
    h.quad(0, sliver);
    h.draw(1);
    EXPECT_GT(h.drawn(), 0);
}

}  // namespace
