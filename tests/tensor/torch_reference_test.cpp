// Small graphs differentiated by our backward pass and by PyTorch's autograd: the same
// loss and the same gradients.
#include "tensor_test_util.h"

#include <functional>
#include <map>

namespace {

using tt::tensor_ptr;

// Builds a graph from its inputs, keeping every intermediate alive until the pass is done.
struct graph {
    std::vector<tensor_ptr> keep;
    // Takes ownership of t and hands back the same pointer on loan, so calls can nest as
    // g(op(g(op(x)))). A null is reported with the engine's last error but does not stop the
    // build: it is passed on to the next operation.
    qv_tensor* operator()(qv_tensor* t) {
        EXPECT_NE(t, nullptr) << qvt::qt_last_error();
        keep.emplace_back(t);
        return t;
    }
};

using builder = std::function<qv_tensor*(graph&, const std::vector<qv_tensor*>&)>;

struct torch_case {
    const char* name;
    std::vector<std::vector<int32_t>> shapes;
    // Read at the index of each shape, so it needs one entry per shape. It also fixes the layout
    // of the reference file, where only inputs marked true have a gradient.
    std::vector<bool> takes_grad;
    builder build;
    // May be shorter than shapes: a missing entry counts as false. True draws the input from [0.5,
    // 2) instead of [-1, 1), which keeps a divisor away from zero.
    std::vector<bool> positive = {};
};

std::vector<torch_case> cases() {
    // The builders capture this by value because they run after cases() has returned.
    auto scalar = [](graph& g, float x) { return g(qvt::qt_scalar(x)); };
    return {
        {"mlp",
         {{4, 3}, {3, 5}, {5}, {5, 2}, {4, 2}},
         {true, true, true, true, false},
         [](graph& g, const std::vector<qv_tensor*>& in) {
             // 4x3 times 3x5 gives 4x5, and the bias of 5 is broadcast over the four rows, so its
             // gradient sums four contributions.
             qv_tensor* h = g(qvt::qt_unary(g(qvt::qt_add(g(qvt::qt_matmul(in[0], in[1])), in[2])),
                                            qvt::UN_ABS));
             qv_tensor* d = g(qvt::qt_sub(g(qvt::qt_matmul(h, in[3])), in[4]));
             return g(qvt::qt_mean(g(qvt::qt_powk(d, 2)), -1, 0));
         }},
        {"broadcast",
         {{2, 3, 4}, {4}, {3, 1}, {1}},
         {true, true, true, true},
         [](graph& g, const std::vector<qv_tensor*>& in) {
             // Each smaller operand is stretched to 2x3x4, so its gradient must be summed back to
             // its own shape: an element of in[1] feeds 6 results, one of in[2] feeds 8, and in[3]
             // feeds all 24.
             qv_tensor* y =
                 g(qvt::qt_div(g(qvt::qt_add(g(qvt::qt_mul(in[0], in[1])), in[2])), in[3]));
             return g(qvt::qt_sum(y, -1, 0));
         },
         {false, false, false, true}},
        {"shapes",
         {{2, 3, 4}},
         {true},
         [scalar](graph& g, const std::vector<qv_tensor*>& in) {
             int32_t s[2] = {3, 8};
             qv_tensor* t = g(qvt::qt_transpose(g(qvt::qt_reshape(in[0], 2, s)), 0, 1));
             // The sliced rows reach c twice, directly and through the flip, so the gradients of
             // both paths must add up.
             qv_tensor* c =
                 g(qvt::qt_concat(g(qvt::qt_slice(t, 0, 2, 6)), g(qvt::qt_flip(t, -1)), 0));
             // Adding 1 keeps the root's argument at 1 or more, so its derivative stays finite
             // where c is 0.
             qv_tensor* r =
                 g(qvt::qt_unary(g(qvt::qt_add(g(qvt::qt_mul(c, c)), scalar(g, 1))), qvt::UN_SQRT));
             return g(qvt::qt_sum(r, -1, 0));
         }},
        {"reductions",
         {{3, 4}},
         {true},
         [](graph& g, const std::vector<qv_tensor*>& in) {
             // Log-sum-exp by row: taking off the maximum keeps every exponent at 0 or below, and
             // m is added back after the log. A row of all ones in four columns gives log(4) + 1.
             // The reduced axis is kept so that m broadcasts against the 3x4 input.
             qv_tensor* m = g(qvt::qt_max(in[0], 1, 1));
             qv_tensor* e = g(qvt::qt_unary(g(qvt::qt_sub(in[0], m)), qvt::UN_EXP));
             qv_tensor* lse =
                 g(qvt::qt_add(g(qvt::qt_unary(g(qvt::qt_sum(e, 1, 1)), qvt::UN_LOG)), m));
             qv_tensor* mu = g(qvt::qt_mean(in[0], 0, 0));
             return g(qvt::qt_add(g(qvt::qt_mean(lse, -1, 0)),
                                  g(qvt::qt_sum(g(qvt::qt_mul(mu, mu)), -1, 0))));
         }},
        {"gather",
         {{5, 3}, {2, 3}},
         {true, false},
         [scalar](graph& g, const std::vector<qv_tensor*>& in) {
             qv_tensor* r = g(qvt::qt_gather(in[0], in[1]));
             qv_tensor* l =
                 g(qvt::qt_unary(g(qvt::qt_add(g(qvt::qt_mul(r, r)), scalar(g, 1))), qvt::UN_LOG));
             return g(qvt::qt_sum(g(qvt::qt_scale(l, 0.5f)), -1, 0));
         }},
        {"batched",
         {{2, 3, 4}, {4, 5}, {2, 5, 3}},
         {true, true, true},
         [](graph& g, const std::vector<qv_tensor*>& in) {
             // The 4x5 matrix serves both batches, so its gradient sums over them; the result is
             // 2x3x3.
             qv_tensor* z = g(qvt::qt_matmul(g(qvt::qt_matmul(in[0], in[1])), in[2]));
             return g(qvt::qt_sum(g(qvt::qt_scale(g(qvt::qt_powk(z, 2)), 0.1f)), -1, 0));
         }},
    };
}

TEST(TensorTorch, GraphsMatchPyTorchAutograd) {
    // Declared before the runs and used until the last reference is loaded, since its destructor
    // deletes the files.
    tt::temp_dir dir;
    // One stream feeds all cases in order, so adding or reshaping a case changes the inputs of
    // those after it.
    std::mt19937 gen(77);
    // Every graph is built and differentiated first, then PyTorch reads them all in one start.
    struct built {
        std::vector<tensor_ptr> inputs;
        // Declared after inputs, so the intermediates are released before the tensors they were
        // built from.
        graph g;
        // Borrowed: the graph's keep list owns it.
        qv_tensor* loss = nullptr;
    };
    const std::vector<torch_case> all = cases();
    std::vector<built> runs(all.size());
    std::string args = "torch_reference.py";
    for (size_t n = 0; n < all.size(); ++n) {
        const torch_case& c = all[n];
        SCOPED_TRACE(c.name);
        std::vector<tensor_ptr>& inputs = runs[n].inputs;
        std::vector<qv_tensor*> raw;
        for (size_t i = 0; i < c.shapes.size(); ++i) {
            bool positive = i < c.positive.size() && c.positive[i];
            inputs.push_back(
                tt::random(c.shapes[i], gen, positive ? 0.5f : -1.0f, positive ? 2.0f : 1.0f));
            // Indices replace the random draws here: k runs from 0 to 5, giving rows 5, 2, 5 and
            // 2, 5, 2.
            if (std::string(c.name) == "gather" && i == 1)
                for (uint64_t k = 0; k < inputs[i]->numel; ++k)
                    inputs[i]->data[k] = float(k % 2 ? 2 : 5);
            inputs[i]->requires_grad = c.takes_grad[i];
            raw.push_back(inputs[i].get());
        }
        qv_tensor* loss = runs[n].loss = c.build(runs[n].g, raw);
        ASSERT_NE(loss, nullptr);
        ASSERT_TRUE(qvt::qt_backward(loss)) << qvt::qt_last_error();
        std::string in = dir.file(std::string(c.name) + ".in.qvt");
        ASSERT_TRUE(tt::save_all(in, raw));
        // The script takes three arguments per case: name, input file, output file.
        args += std::string(" ") + c.name + " " + in + " " + dir.file(std::string(c.name) + ".out.qvt");
    }
    int status;
    std::string out = tt::run_python(args, &status);
    // The skip comes after every backward pass, so failures in building or differentiating still
    // show without PyTorch.
    if (status == 77) GTEST_SKIP() << "python3-torch is not installed";
    ASSERT_EQ(status, 0) << out;
    for (size_t n = 0; n < all.size(); ++n) {
        const torch_case& c = all[n];
        SCOPED_TRACE(c.name);
        const std::vector<tensor_ptr>& inputs = runs[n].inputs;
        qv_tensor* loss = runs[n].loss;
        std::vector<tensor_ptr> ref = tt::load_all(dir.file(std::string(c.name) + ".out.qvt"));
        ASSERT_GE(ref.size(), 1u);
        EXPECT_TRUE(tt::close(loss->data[0], ref[0]->data[0], 1e-5))
            << loss->data[0] << " vs " << ref[0]->data[0];
        // ref[0] is the loss; gradients follow in input order without gaps for inputs that take
        // none, so r advances separately from i.
        size_t r = 1;
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (!c.takes_grad[i]) continue;
            ASSERT_LT(r, ref.size());
            ASSERT_EQ(ref[r]->numel, inputs[i]->numel);
            // The tolerance grows with the reference: a gradient of 2 may differ by 0.00021, one
            // of 0 by 0.00001.
            for (uint64_t k = 0; k < inputs[i]->numel; ++k)
                EXPECT_NEAR(inputs[i]->grad[k], ref[r]->data[k],
                            1e-5 + 1e-4 * std::fabs(ref[r]->data[k]))
                    << "input " << i << " element " << k;
            ++r;
        }
    }
}

}  // namespace
