// The curves library: sampled point lists, step and index clamping, and its blocks.
#include <cmath>
#include <string>

#include "qv_curves.h"
#include "quovix.h"
#include "vg_util.h"

namespace {

using namespace vgtest;

// A null string from the stringifier becomes "<null>", so a list that could not be made fails a
// comparison with a readable text instead of crashing it. The string is on the heap and is freed
// here once copied.
std::string json_text(const qv_json_node* n) {
    char* s = qv_json_stringify(n);
    std::string out = s ? s : "<null>";
    std::free(s);
    return out;
}

// Owns one node and releases it at the end of the scope, also when an ASSERT leaves the test
// early. It is built in place and not copied, since two holders of one node would release it
// twice.
struct list_ptr {
    qv_json_node* n;
    explicit list_ptr(qv_json_node* node) : n(node) {}
    ~list_ptr() { qv_json_release(n); }
};

TEST(Curves, SampledListsTable) {
    struct Case {
        qv_json_node* list;
        const char* text;
    };
    // The first row asks for 0 steps and gets 1, hence two points. The middle points are worked by
    // hand at t = 0.5: the quadratic gives y = 0.5 * 10 = 5, the cubic x = (3 * 8 + 8) / 8 = 4 and
    // y = (3 * 8 + 3 * 8) / 8 = 6. The arc has no text because its sines and cosines are not
    // exact; it is measured with a tolerance after the loop.
    const Case cases[] = {
        {qv_curves_line(0, 0, 0, 10, 0), "[[0,0],[10,0]]"},
        {qv_curves_line(2, 0, 0, 10, 4), "[[0,0],[5,2],[10,4]]"},
        {qv_curves_quadratic(2, 0, 0, 5, 10, 10, 0), "[[0,0],[5,5],[10,0]]"},
        {qv_curves_bezier(2, 0, 0, 0, 8, 8, 8, 8, 0), "[[0,0],[4,6],[8,0]]"},
        {qv_curves_arc(2, 0, 0, 2, 0, 180), nullptr},
    };
    for (const Case& c : cases) {
        list_ptr l(c.list);
        if (c.text) EXPECT_EQ(json_text(l.n), c.text);
    }
    list_ptr arc(qv_curves_arc(2, 0, 0, 2, 0, 180));
    double x, y;
    // Two steps over 180 degrees put point 1 at 90 degrees, so a radius of 2 lands on (0, 2).
    ASSERT_TRUE(qv_curves_point(arc.n, 1, &x, &y));
    EXPECT_NEAR(x, 0, 1e-12);
    EXPECT_NEAR(y, 2, 1e-12);  // angles turn from +x toward +y
    list_ptr circle(qv_curves_circle(4, 3, 4, 5));
    // Four steps make five points, the last one repeating the first at (3 + 5, 4).
    ASSERT_EQ(qv_curves_count(circle.n), 5);
    ASSERT_TRUE(qv_curves_point(circle.n, 4, &x, &y));
    EXPECT_NEAR(x, 8, 1e-9);
    EXPECT_NEAR(y, 4, 1e-9);
    // Steps stop at 100000, and a list has one point more than it has steps.
    list_ptr many(qv_curves_line(1000000, 0, 0, 1, 1));
    EXPECT_EQ(qv_curves_count(many.n), 100001);
    list_ptr negative(qv_curves_line(-5, 0, 0, 1, 1));
    EXPECT_EQ(qv_curves_count(negative.n), 2);
}

TEST(Curves, PointsThatDoNotExistReadNothing) {
    // One good pair, then three ways to be no point: an array too short, a pair of non-numbers and
    // a bare number. Only the pair of non-numbers still counts as a point.
    qv_json_node* l = qv_json_parse("[[1,2],[5],[\"a\",true],3]", nullptr, 0);
    double x = 7, y = 7;
    EXPECT_FALSE(qv_curves_point(l, -1, &x, &y));
    EXPECT_FALSE(qv_curves_point(l, 4, &x, &y));
    EXPECT_FALSE(qv_curves_point(l, 1, &x, &y));  // a one-item array
    EXPECT_FALSE(qv_curves_point(l, 3, &x, &y));
    // The refused reads above left the caller's 7 in place.
    EXPECT_EQ(x, 7);
    EXPECT_TRUE(qv_curves_point(l, 2, &x, nullptr));
    EXPECT_EQ(x, 0);  // not numbers read 0
    EXPECT_EQ(qv_curves_count(nullptr), 0);
    EXPECT_FALSE(qv_curves_point(nullptr, 0, &x, &y));
    qv_json_release(l);
}

// "passos" and "indice" come from the raw value, clamped in double before they become
// integers, so 1e300, -1e300, NaN and integers past 32 bits all stay in range.
TEST(CurvesBlocks, StepsAndIndicesAreClampedInDouble) {
    runtime r({"quovix-curves"});
    qv_block* line = r.make("Curves.Line");
    qv_block* count = r.make("Curves.Count");
    qv_block* px = r.make("Curves.PointX");
    qv_block* py = r.make("Curves.PointY");
    ASSERT_TRUE(line && count && px && py);
    qv_block_set_default(line, 2, qv_value_integer(10));
    qv_block_set_default(line, 3, qv_value_integer(20));
    qv_block_connect(count, 0, line, 0);
    struct Case {
        qv_value steps;
        int64_t points;
    };
    const Case cases[] = {
        {qv_value_integer(4), 5},
        {qv_value_real(3.9), 4},
        {qv_value_real(1e300), 100001},
        {qv_value_real(-1e300), 2},
        {qv_value_real(NAN), 2},
        {qv_value_integer(4294967297LL), 100001},  // not truncated to 32 bits (it would be 1)
        {qv_value_text("12"), 2},
        {qv_value_none(), 2},
    };
    // Taken by value because the table is const and freeing needs a value it may change. Row and
    // copy share the same payload, so it is freed once and the row is not used again.
    for (Case c : cases) {
        qv_block_set_default(line, 4, c.steps);
        qv_value_free(&c.steps);
        // Set by hand so that the count does not read the list sampled for the previous case.
        line->dirty = 1;
        const qv_value& n = r.run(count, {});
        EXPECT_EQ(n.payload.i, c.points);
    }
    // Two steps toward (10, 20) give the points (0, 0), (5, 10) and (10, 20), which the index
    // table below reads.
    qv_block_set_default(line, 4, qv_value_integer(2));
    line->dirty = 1;
    qv_block_connect(px, 0, line, 0);
    qv_block_connect(py, 0, line, 0);
    struct Index {
        qv_value index;
        double x, y;
    };
    // An index of 2.7 drops its fraction and reads point 2. 4294967297 would wrap to 1 in 32 bits
    // and read (5, 10), so the expected 0 shows that it does not.
    const Index indices[] = {
        {qv_value_integer(1), 5, 10}, {qv_value_real(2.7), 10, 20},
        {qv_value_integer(-1), 0, 0}, {qv_value_integer(3), 0, 0},
        {qv_value_real(1e300), 0, 0}, {qv_value_integer(4294967297LL), 0, 0},
        {qv_value_text("1"), 0, 0},
    };
    for (Index c : indices) {
        qv_block_set_default(px, 1, c.index);
        qv_block_set_default(py, 1, c.index);
        qv_value_free(&c.index);
        EXPECT_EQ(r.run(px, {}).payload.r, c.x);
        EXPECT_EQ(r.run(py, {}).payload.r, c.y);
    }
    qv_block* lone = r.make("Curves.PointX");
    EXPECT_EQ(r.run(lone, {qv_value_text("x"), qv_value_integer(0)}).payload.r, 0);
}

}  // namespace
