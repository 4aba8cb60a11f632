// Every operation against numpy over a table of shapes (broadcasting, negative axes,
// size-1 and empty axes): same shapes, numbers within 1e-6 relative.
#include "tensor_test_util.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using tt::tensor_ptr;

// Picks how input() draws element values. POSITIVE stays in 0.25 to 4, so divisors, logarithms,
// roots and fractional powers remain in their domain. DYADIC yields eighths from -1 to 1, which
// floats add and multiply exactly at these sizes, so cancellation cannot break a relative
// tolerance. ROWS makes the second input an index tensor, and RANDOM takes the default branch.
enum fill { RANDOM, POSITIVE, DYADIC, ROWS };

// One table row, used twice: run_case() dispatches on op, and the same name goes into the JSON
// that the Python script reads. There is one shape per input tensor. args holds axes, flags and
// factors alike as doubles, and the defaults let short rows leave out args and kind.
struct np_case {
    const char* op;
    std::vector<std::vector<int32_t>> shapes;
    std::vector<double> args = {};
    fill kind = RANDOM;
};

// The position in this table ties things together: result i is compared with expected tensor i.
// The inputs also come from one generator in table order, so adding a row in the middle changes
// the random numbers of the rows after it.
std::vector<np_case> cases() {
    std::vector<np_case> out;
    const std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> pairs = {
        {{2, 3}, {2, 3}},
        {{2, 3}, {3}},
        {{2, 1}, {1, 3}},
        {{2, 3}, {}},
        {{}, {}},
        {{4, 1, 3}, {2, 1}},
        {{1}, {5}},
        {{5, 1, 1, 2}, {3, 1}},
        {{0}, {1}},
        {{2, 0}, {2, 1}},
        {{0, 3}, {3}},
        {{1, 0}, {3, 1}},
        {{3}, {2, 1, 1, 3}},
        {{1, 1, 1, 1, 1, 7}, {7, 1}},
    };
    // Only division needs POSITIVE: a divisor of at least 0.25 rules out infinities and huge
    // quotients.
    for (const char* op : {"add", "sub", "mul", "div"})
        for (const auto& p : pairs)
            out.push_back(
                {op, {p.first, p.second}, {}, std::string(op) == "div" ? POSITIVE : RANDOM});
    // {} is a tensor without axes, holding one number, while {0} has one axis and no numbers, so
    // both boundary cases run through each operation below.
    const std::vector<std::vector<int32_t>> unary = {{}, {0}, {7}, {2, 3, 4}, {1, 5, 1}};
    for (const auto& s : unary) {
        out.push_back({"scale", {s}, {-2.5}});
        out.push_back({"pow", {s}, {1.7}, POSITIVE});
        out.push_back({"pow", {s}, {-2}, POSITIVE});
        out.push_back({"exp", {s}});
        out.push_back({"log", {s}, {}, POSITIVE});
        out.push_back({"sqrt", {s}, {}, POSITIVE});
        out.push_back({"abs", {s}});
        out.push_back({"flatten", {s}});
    }
    out.push_back({"reshape", {{2, 3}}, {3, -1}});
    // 24 numbers over the known axes 4 * 1 * 3 leave 2 for the -1, giving [4, 1, 2, 3].
    out.push_back({"reshape", {{2, 3, 4}}, {4, 1, -1, 3}});
    // The sizes are spelled out because a -1 cannot be deduced when there are no numbers to share
    // out.
    out.push_back({"reshape", {{2, 0}}, {0, 5, 7}});
    // Empty args mean a target shape with no axes, not a missing argument.
    out.push_back({"reshape", {{1}}, {}});
    out.push_back({"reshape", {{}}, {1, 1}});
    out.push_back({"transpose", {{2, 3}}, {-1, -2}});
    out.push_back({"transpose", {{2, 3, 4}}, {0, 2}});
    out.push_back({"transpose", {{2, 3, 4, 5}}, {1, -1}});
    // Swapping an axis with itself must leave shape and order alone.
    out.push_back({"transpose", {{2, 1, 3}}, {1, 1}});
    out.push_back({"transpose", {{2, 0, 3}}, {0, 1}});
    // Arguments are axis, start and an exclusive stop. On an axis of 5, start -3 counts from the
    // end to 2 and stop 99 is cut to 5, so three numbers remain.
    out.push_back({"slice", {{5}}, {0, -3, 99}});
    out.push_back({"slice", {{3, 5, 2}}, {1, 1, 4}});
    out.push_back({"slice", {{3, 5, 2}}, {-1, 1, 2}});
    out.push_back({"slice", {{4, 0}}, {0, 2, 3}});
    out.push_back({"concat", {{2, 3}, {2, 4}}, {1}});
    out.push_back({"concat", {{2, 3}, {1, 3}}, {0}});
    // With three axes -2 is axis 1, the only one where the shapes differ: 3 + 1 gives [2, 4, 2].
    out.push_back({"concat", {{2, 3, 2}, {2, 1, 2}}, {-2}});
    out.push_back({"concat", {{2, 0}, {2, 3}}, {-1}});
    out.push_back({"flip", {{5}}, {0}});
    out.push_back({"flip", {{2, 3, 4}}, {-2}});
    out.push_back({"flip", {{2, 1}}, {1}});
    const std::vector<std::vector<int32_t>> reduced = {{},     {0},       {6},         {2, 3},
                                                       {2, 0}, {3, 1, 4}, {2, 3, 4, 5}};
    for (const char* op : {"sum", "mean"})
        for (const auto& s : reduced) {
            // For sum and mean, axis -1 reduces the whole tensor and does not mean the last axis.
            // The second argument says whether reduced axes are kept with size 1.
            out.push_back({op, {s}, {-1, 0}, DYADIC});
            out.push_back({op, {s}, {-1, 1}, DYADIC});
            // A shape without axes adds nothing here, so only the two whole-tensor rows above
            // cover it.
            for (int32_t ax = 0; ax < static_cast<int32_t>(s.size()); ++ax) {
                out.push_back({op, {s}, {double(ax), 0}, DYADIC});
                out.push_back({op, {s}, {double(ax), 1}, DYADIC});
            }
        }
    // Long axes of positive numbers, where a float running sum drifts far from the exact one:
    // along the last axis, along the first, and in the middle with kept axes.
    for (const char* op : {"sum", "mean"}) {
        // Values average about 2.125, so each total nears 850000, where neighbouring floats are
        // 0.0625 apart and every plain float addition could lose up to half of that.
        out.push_back({op, {{2, 400000}}, {1, 0}, POSITIVE});
        out.push_back({op, {{400000, 3}}, {0, 0}, POSITIVE});
        out.push_back({op, {{3, 200000, 2}}, {1, 1}, POSITIVE});
    }
    out.push_back({"max", {{2, 3}}, {-1, 0}});
    out.push_back({"max", {{2, 3, 4}}, {0, 1}});
    out.push_back({"max", {{2, 3, 4}}, {-2, 0}});
    out.push_back({"max", {{1, 4}}, {0, 0}});
    out.push_back({"max", {{0, 4}}, {1, 0}});
    out.push_back({"argmax", {{2, 3}}, {1}});
    out.push_back({"argmax", {{2, 3, 4}}, {-3}});
    out.push_back({"argmax", {{5, 1}}, {1}});
    out.push_back({"argmax", {{3, 4}}, {0}, DYADIC});  // ties keep the first
    out.push_back({"gather", {{3, 2}, {3}}, {}, ROWS});
    out.push_back({"gather", {{4, 2, 3}, {2, 2}}, {}, ROWS});
    // No indices at all: the modulo in input() is never reached, and the result has no rows.
    out.push_back({"gather", {{5}, {0}}, {}, ROWS});
    // 0.25 is 2/8, a value DYADIC can really produce, so the equality test has a chance of
    // matching.
    out.push_back({"where", {{3, 4}}, {0.25}, DYADIC});
    out.push_back({"where", {{0}}, {0}});
    // Products of eighths are multiples of 1/64, and the longest inner axis in these rows is 33,
    // so each sum is exact in float whatever order the additions take.
    out.push_back({"matmul", {{2, 3}, {3, 4}}, {}, DYADIC});
    out.push_back({"matmul", {{2, 3, 4}, {4, 5}}, {}, DYADIC});
    out.push_back({"matmul", {{4, 5}, {2, 5, 6}}, {}, DYADIC});
    out.push_back({"matmul", {{2, 2, 3, 4}, {2, 2, 4, 1}}, {}, DYADIC});
    out.push_back({"matmul", {{1, 1}, {1, 1}}, {}, DYADIC});
    // An inner axis of 0 still gives a [3, 2] result, whose elements are sums of nothing.
    out.push_back({"matmul", {{3, 0}, {0, 2}}, {}, DYADIC});
    out.push_back({"matmul", {{0, 2, 3}, {3, 2}}, {}, DYADIC});
    out.push_back({"matmul", {{40, 33}, {33, 70}}, {}, DYADIC});
    return out;
}

// Maps a table row to the library call. The inputs stay with the caller, which also takes over the
// returned tensor. A null means either that the operation failed or that the name has no branch
// here, and the test stops on both. A new operation therefore needs a row in cases(), a branch
// here and a counterpart in the Python script.
qv_tensor* run_case(const np_case& c, const std::vector<qv_tensor*>& x) {
    // Truncates to an integer, which suits axes, bounds and flags. scale, pow and where read
    // args[0] directly, since -2.5 would turn into -2 here.
    auto arg = [&](size_t i) { return static_cast<int32_t>(c.args[i]); };
    std::string op = c.op;
    if (op == "add") return qvt::qt_add(x[0], x[1]);
    if (op == "sub") return qvt::qt_sub(x[0], x[1]);
    if (op == "mul") return qvt::qt_mul(x[0], x[1]);
    if (op == "div") return qvt::qt_div(x[0], x[1]);
    if (op == "scale") return qvt::qt_scale(x[0], static_cast<float>(c.args[0]));
    if (op == "pow") return qvt::qt_powk(x[0], static_cast<float>(c.args[0]));
    if (op == "exp") return qvt::qt_unary(x[0], qvt::UN_EXP);
    if (op == "log") return qvt::qt_unary(x[0], qvt::UN_LOG);
    if (op == "sqrt") return qvt::qt_unary(x[0], qvt::UN_SQRT);
    if (op == "abs") return qvt::qt_unary(x[0], qvt::UN_ABS);
    if (op == "flatten") return qvt::qt_flatten(x[0]);
    if (op == "reshape") {
        std::vector<int32_t> s;
        for (double v : c.args) s.push_back(static_cast<int32_t>(v));
        return qvt::qt_reshape(x[0], static_cast<uint32_t>(s.size()), s.data());
    }
    if (op == "transpose") return qvt::qt_transpose(x[0], arg(0), arg(1));
    if (op == "slice") return qvt::qt_slice(x[0], arg(0), arg(1), arg(2));
    if (op == "concat") return qvt::qt_concat(x[0], x[1], arg(0));
    if (op == "flip") return qvt::qt_flip(x[0], arg(0));
    if (op == "sum") return qvt::qt_sum(x[0], arg(0), static_cast<uint8_t>(arg(1)));
    if (op == "mean") return qvt::qt_mean(x[0], arg(0), static_cast<uint8_t>(arg(1)));
    if (op == "max") return qvt::qt_max(x[0], arg(0), static_cast<uint8_t>(arg(1)));
    if (op == "argmax") return qvt::qt_argmax(x[0], arg(0));
    if (op == "gather") return qvt::qt_gather(x[0], x[1]);
    if (op == "where") return qvt::qt_where_eq(x[0], static_cast<float>(c.args[0]));
    if (op == "matmul") return qvt::qt_matmul(x[0], x[1]);
    return nullptr;
}

// Builds input number which of a case. Only ROWS looks at which and at first, the shape of input
// 0, because valid indices depend on its row count.
tensor_ptr input(const std::vector<int32_t>& shape, fill kind, size_t which, std::mt19937& gen,
                 const std::vector<int32_t>& first) {
    tensor_ptr t = tt::make(shape);
    for (uint64_t i = 0; i < t->numel; ++i) {
        switch (kind) {
        case POSITIVE: t->data[i] = std::uniform_real_distribution<float>(0.25f, 4)(gen); break;
        case DYADIC:
            // The remainder 0..16 is unsigned, so it becomes an int before 8 is taken away. A
            // remainder of 2 gives -6, hence -0.75.
            t->data[i] = static_cast<float>(static_cast<int>(gen() % 17) - 8) / 8.0f;
            break;
        // Row numbers count from 1: with 3 rows the remainder 0..2 becomes 1..3. The first input
        // needs at least one row whenever the index tensor has elements.
        case ROWS:
            // the index tensor of a gather: whole row numbers of the first input
            t->data[i] = which == 1 ? static_cast<float>(gen() % uint32_t(first[0]) + 1)
                                    : std::uniform_real_distribution<float>(-1, 1)(gen);
            break;
        default: t->data[i] = std::uniform_real_distribution<float>(-2, 2)(gen); break;
        }
    }
    return t;
}

// Runs the whole table in the library first, then starts Python once for all cases. The script
// gets the operations as JSON and the inputs as one flat tensor file, and writes one expected
// tensor per case in the same order.
TEST(TensorNumpy, EveryOperationMatchesNumpy) {
    tt::temp_dir dir;
    // The fixed seed repeats the same engine sequence on each run, so a failing case number can be
    // reproduced.
    std::mt19937 gen(2024);
    std::vector<np_case> all = cases();
    // These own the tensors until the end of the test; the raw pointers gathered below only borrow
    // them.
    std::vector<tensor_ptr> inputs, ours;
    std::ostringstream json;
    json << "[";
    for (size_t i = 0; i < all.size(); ++i) {
        const np_case& c = all[i];
        std::vector<qv_tensor*> raw;
        for (size_t k = 0; k < c.shapes.size(); ++k) {
            inputs.push_back(input(c.shapes[k], c.kind, k, gen, c.shapes[0]));
            raw.push_back(inputs.back().get());
        }
        ours.emplace_back(run_case(c, raw));
        ASSERT_NE(ours.back(), nullptr) << c.op << " case " << i << ": " << qvt::qt_last_error();
        // The input count is what lets a reader split the flat tensor file back into cases; shapes
        // travel with the tensors.
        json << (i ? "," : "") << "{\"op\":\"" << c.op << "\",\"inputs\":" << c.shapes.size()
             << ",\"args\":[";
        for (size_t k = 0; k < c.args.size(); ++k) json << (k ? "," : "") << c.args[k];
        json << "]}";
    }
    json << "]";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the file.
    std::ofstream(dir.file("cases.json")) << json.str();
    std::vector<qv_tensor*> raw_inputs;
    for (auto& t : inputs) raw_inputs.push_back(t.get());
    ASSERT_TRUE(tt::save_all(dir.file("inputs.qvt"), raw_inputs)) << qvt::qt_last_error();

    int status;
    std::string out = tt::run_python("numpy_reference.py " + dir.file("cases.json") + " " +
                                         dir.file("inputs.qvt") + " " + dir.file("expected.qvt"),
                                     &status);
    // Must come before the check for 0, or a machine without numpy would fail instead of skipping.
    // By now each operation has at least run and returned a tensor.
    if (status == 77) GTEST_SKIP() << "python3-numpy is not installed";
    ASSERT_EQ(status, 0) << out;
    std::vector<tensor_ptr> expected = tt::load_all(dir.file("expected.qvt"));
    // Guards the indexing of expected in the loop below.
    ASSERT_EQ(expected.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(testing::Message() << all[i].op << " case " << i);
        // Equal shapes also mean equal element counts, so the loop can index both tensors by k.
        ASSERT_EQ(tt::shape_of(ours[i].get()), tt::shape_of(expected[i].get()));
        for (uint64_t k = 0; k < ours[i]->numel; ++k)
            ASSERT_TRUE(tt::close(ours[i]->data[k], expected[i]->data[k]))
                << "element " << k << ": ours " << ours[i]->data[k] << " numpy "
                << expected[i]->data[k];
    }
}

// Arguments count axes from 0 but messages count from 1. Axis 2 is reported as 3, and -3 on two
// axes becomes -1 and is reported as 0.
TEST(TensorNumpy, ShapeErrors) {
    struct Case {
        std::function<qv_tensor*()> op;
        const char* error;
    };
    // The lambdas capture these by reference and run later in the loop, so they must outlive the
    // table.
    tensor_ptr a23 = tt::make({2, 3}), a2 = tt::make({2}), a5 = tt::make({5}), s = tt::make({});
    // With two rows both indices in idx are out of range, and the message names the first, 0. The
    // 2.5 rounds to row 3, which is also missing.
    tensor_ptr idx = tt::make({2}, {0, 4}), half = tt::make({1}, {2.5f});
    const Case cases[] = {
        {[&] { return qvt::qt_add(a23.get(), a2.get()); },
         "formas [2, 3] e [2] não combinam (eixo 2)"},
        {[&] {
             int32_t s2[2] = {-1, -1};
             return qvt::qt_reshape(a23.get(), 2, s2);
         },
         "só um eixo pode ser -1 na forma"},
        {[&] {
             int32_t s2[2] = {4, -1};
             return qvt::qt_reshape(a23.get(), 2, s2);
         },
         "não dá para deduzir o eixo -1 (6 números)"},
        {[&] {
             int32_t s1[1] = {7};
             return qvt::qt_reshape(a23.get(), 1, s1);
         },
         "a forma nova tem 7 números e o tensor [2, 3] tem 6"},
        {[&] {
             // The sizes multiply to 6, matching the tensor, so the number of axes is the only
             // thing left to refuse.
             int32_t s7[7] = {1, 1, 1, 1, 1, 1, 6};
             return qvt::qt_reshape(a23.get(), 7, s7);
         },
         "forma com 7 eixos"},
        {[&] {
             tensor_ptr z = tt::make({0, 3});
             return qvt::qt_flatten(z.get());
         },
         "não dá para deduzir o eixo -1 (0 números)"},
        {[&] { return qvt::qt_transpose(a23.get(), 2, 0); },
         "eixo 3 não existe num tensor de 2 eixos"},
        {[&] { return qvt::qt_transpose(a23.get(), -3, 0); },
         "eixo 0 não existe num tensor de 2 eixos"},
        {[&] { return qvt::qt_slice(a5.get(), 0, 4, 4); },
         "fatia vazia (de 5 até 4 num eixo de 5)"},
        {[&] { return qvt::qt_concat(a23.get(), a2.get(), 0); },
         "não dá para juntar [2, 3] e [2] no eixo 1 (os outros eixos têm de ser iguais)"},
        {[&] { return qvt::qt_sum(a23.get(), 2, 0); }, "eixo 3 não existe num tensor de 2 eixos"},
        {[&] { return qvt::qt_max(s.get(), 0, 0); }, "eixo 1 não existe num tensor de 0 eixos"},
        {[&] { return qvt::qt_gather(s.get(), idx.get()); },
         "\"linhas de\" precisa de um tensor com eixos"},
        {[&] { return qvt::qt_gather(a23.get(), idx.get()); }, "linha 0 não existe (há 2)"},
        {[&] { return qvt::qt_gather(a23.get(), half.get()); }, "linha 3 não existe (há 2)"},
        {[&] { return qvt::qt_flip(s.get(), -1); }, "eixo 0 não existe num tensor de 0 eixos"},
    };
    for (const Case& c : cases) {
        qv_tensor* t = c.op();
        EXPECT_EQ(t, nullptr) << c.error;
        // Frees the tensor if a call unexpectedly succeeds. It runs before the message is
        // compared, so releasing must leave the last error in place.
        qvt::qt_release(t);
        EXPECT_STREQ(qvt::qt_last_error(), c.error);
    }
}

// Expected values are written by hand, so these rules are checked even where numpy is not
// installed.
TEST(TensorNumpy, DocumentedExamples) {
    tensor_ptr x = tt::make({3, 2}, {1, 2, 3, 4, 5, 6});
    tensor_ptr idx = tt::make({3}, {3, 1, 3});
    tensor_ptr g(qvt::qt_gather(x.get(), idx.get()));
    EXPECT_EQ(tt::values_of(g.get()), (std::vector<float>{5, 6, 1, 2, 5, 6}));
    tensor_ptr half = tt::make({1}, {2.5f});  // halves round away from zero: row 3
    tensor_ptr g2(qvt::qt_gather(x.get(), half.get()));
    EXPECT_EQ(tt::values_of(g2.get()), (std::vector<float>{5, 6}));
    tensor_ptr z = tt::make({3}, {0, 1, 0});
    tensor_ptr w(qvt::qt_where_eq(z.get(), 0));
    // Matching positions are returned counting from 1: the zeros at offsets 0 and 2 become 1 and
    // 3.
    EXPECT_EQ(tt::values_of(w.get()), (std::vector<float>{1, 3}));
    tensor_ptr none(qvt::qt_where_eq(z.get(), 7));
    // No match is a valid empty result, not an error.
    EXPECT_EQ(tt::shape_of(none.get()), std::vector<int32_t>{0});
    tensor_ptr nan = tt::make({2}, {NAN, 1});
    tensor_ptr wn(qvt::qt_where_eq(nan.get(), NAN));
    // Not-a-number equals nothing, itself included, so searching for it finds no position.
    EXPECT_EQ(wn->numel, 0u);
    tensor_ptr m = tt::make({3}, {NAN, 5, 7});  // a leading not-a-number stays the maximum
    tensor_ptr mx(qvt::qt_max(m.get(), 0, 0));
    EXPECT_TRUE(std::isnan(mx->data[0]));
    tensor_ptr am(qvt::qt_argmax(m.get(), 0));
    // The position agrees with the maximum above: the leading not-a-number wins, at 1.
    EXPECT_EQ(am->data[0], 1.0f);
    tensor_ptr empty = tt::make({2, 0});
    tensor_ptr me(qvt::qt_mean(empty.get(), 1, 0));
    EXPECT_EQ(tt::values_of(me.get()), (std::vector<float>{0, 0}));
    EXPECT_EQ(me->op_k, 1.0f);
    tensor_ptr am0(qvt::qt_argmax(empty.get(), 1));
    // Unlike the maximum below, argmax accepts an empty axis and answers 1 for each of the two
    // rows.
    EXPECT_EQ(tt::values_of(am0.get()), (std::vector<float>{1, 1}));
    EXPECT_EQ(qvt::qt_max(empty.get(), 1, 0), nullptr);  // no maximum of nothing
    EXPECT_STREQ(qvt::qt_last_error(), "máximo de um eixo vazio (eixo 2)");
}

// A long axis of one repeated value sums as exactly as the same numbers summed whole: a float
// running sum stops growing long before a million tenths (it gave 100958 for 100000).
TEST(TensorNumpy, LongAxesSumAsExactlyAsTheWhole) {
    // The float nearest to 0.1 is slightly above it. Expected sums multiply this stored value in
    // double, so its own error is not blamed on the summing.
    const float tenth = 0.1f;
    struct Case {
        std::vector<int32_t> shape;
        int32_t axis;
    } cases[] = {{{1000000}, 0},    {{1, 1000000}, 1},   {{1000000, 1}, 0},
                 {{2, 500000}, 1},  {{500000, 2}, 0},    {{4, 250000, 3}, 1},
                 {{1000, 1000}, 0}, {{3, 3, 400000}, 2}, {{1100000, 5}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shape.size() << " axes, axis " << c.axis);
        tensor_ptr x = tt::make(c.shape);
        std::fill(x->data, x->data + x->numel, tenth);
        // Held as double so that len * tenth below is rounded to float just once.
        double len = c.shape[static_cast<size_t>(c.axis)];
        tensor_ptr whole(qvt::qt_sum(x.get(), -1, 0));
        tensor_ptr along(qvt::qt_sum(x.get(), c.axis, 0));
        tensor_ptr mean(qvt::qt_mean(x.get(), c.axis, 0));
        ASSERT_TRUE(whole && along && mean) << qvt::qt_last_error();
        EXPECT_TRUE(tt::close(whole->data[0], static_cast<float>(double(x->numel) * tenth)));
        // One sum per position outside the axis: [4, 250000, 3] along axis 1 gives 3000000 /
        // 250000 = 12.
        ASSERT_EQ(along->numel, static_cast<uint64_t>(double(x->numel) / len));
        double total = 0;
        for (uint64_t k = 0; k < along->numel; ++k) {
            ASSERT_TRUE(tt::close(along->data[k], static_cast<float>(len * tenth)))
                << "sum " << k << ": " << along->data[k];
            ASSERT_TRUE(tt::close(mean->data[k], tenth)) << "mean " << k << ": " << mean->data[k];
            total += along->data[k];
        }
        // Adding the partial sums in double must lead back to the whole sum, which ties the two
        // reduction forms together: five columns of about 110000 make 550000.
        EXPECT_TRUE(tt::close(static_cast<float>(total), whole->data[0]))
            << total << " vs " << whole->data[0];
    }
}

}  // namespace
