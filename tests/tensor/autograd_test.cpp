// Automatic differentiation: recording, the backward pass's rules, failure without partial
// gradients, long chains, and finite-difference checks of every differentiable operation.
#include "tensor_test_util.h"

#include <chrono>
#include <functional>

namespace {

using tt::tensor_ptr;

// Exercises the tensor library's gradient recording and its backward pass. Most tests build a
// small graph from parameters, run qt_backward on the result and compare the gradients with values
// worked out by hand; others check reference counts, the ownership of contexts and behaviour when
// memory runs out. check_gradients compares the recorded derivatives with numeric ones for a table
// of operations. The switch set by qt_set_grad_enabled and the allocation failure set by
// mem_fail_nth outlast the call that sets them, so each test that changes one puts it back.
TEST(TensorAutograd, BackwardFromAParameterAddsOne) {
    std::mt19937 gen(1);
    tensor_ptr p = tt::param({2, 2}, gen);
    ASSERT_TRUE(qvt::qt_backward(p.get()));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p->grad[i], 1.0f);
    ASSERT_TRUE(qvt::qt_backward(p.get()));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p->grad[i], 2.0f);
}

TEST(TensorAutograd, ParametersAccumulateWhileIntermediatesAreRecomputed) {
    tensor_ptr w = tt::make({3}, {1, 2, 3});
    w->requires_grad = 1;
    tensor_ptr sq(qvt::qt_mul(w.get(), w.get()));  // one tensor feeding both operands
    // With loss = sum(w * w) the gradient is 2w, here 2, 4 and 6. It comes out right only if both
    // operand slots add their share to the same tensor.
    tensor_ptr loss(qvt::qt_sum(sq.get(), -1, 0));
    ASSERT_TRUE(qvt::qt_backward(loss.get()));
    EXPECT_EQ(std::vector<float>(w->grad, w->grad + 3), (std::vector<float>{2, 4, 6}));
    std::vector<float> mid(sq->grad, sq->grad + 3);
    ASSERT_TRUE(qvt::qt_backward(loss.get()));
    EXPECT_EQ(std::vector<float>(w->grad, w->grad + 3), (std::vector<float>{4, 8, 12}));
    // The intermediate gradient must equal that of the first pass. If it were added up as well,
    // the second pass would send doubled values down and w would end at 6, 12 and 18.
    EXPECT_EQ(std::vector<float>(sq->grad, sq->grad + 3), mid);
}

TEST(TensorAutograd, TwoPathsSumTheirContributions) {
    tensor_ptr x = tt::make({2}, {3, -1});
    x->requires_grad = 1;
    tensor_ptr a(qvt::qt_scale(x.get(), 2));
    tensor_ptr b(qvt::qt_unary(x.get(), qvt::UN_EXP));
    tensor_ptr s(qvt::qt_add(a.get(), b.get()));
    tensor_ptr loss(qvt::qt_sum(s.get(), -1, 0));
    ASSERT_TRUE(qvt::qt_backward(loss.get()));
    // The loss is the sum of 2x + exp(x), so each element's gradient is 2 from one path plus
    // exp(x) from the other.
    EXPECT_FLOAT_EQ(x->grad[0], 2 + std::exp(3.0f));
    EXPECT_FLOAT_EQ(x->grad[1], 2 + std::exp(-1.0f));
}

TEST(TensorAutograd, SwitchOffRecordsNothing) {
    std::mt19937 gen(2);
    tensor_ptr p = tt::param({2}, gen);
    qvt::qt_set_grad_enabled(0);
    tensor_ptr y(qvt::qt_scale(p.get(), 2));
    qvt::qt_set_grad_enabled(1);
    EXPECT_EQ(y->requires_grad, 0);
    EXPECT_EQ(y->backward, nullptr);
    EXPECT_EQ(y->nparents, 0);
    EXPECT_FALSE(qvt::qt_backward(y.get()));
    EXPECT_STREQ(qvt::qt_last_error(), "a perda não depende de nenhum parâmetro (nada a derivar)");
    tensor_ptr c = tt::make({2});
    tensor_ptr z(qvt::qt_scale(c.get(), 2));  // no operand requires gradients: a leaf
    EXPECT_EQ(z->requires_grad, 0);
    // Only the test's own reference remains: a result that records nothing must not keep its
    // operands alive.
    EXPECT_EQ(qv_object_refs(&c->header), 1);
}

// Shared by count_free and the test below, which sets it to zero before its first link.
int s_ctx_frees;
void count_free(void* p) {
    ++s_ctx_frees;
    std::free(p);
}
void no_backward(qv_tensor*) {}

// qt_link takes over the context in each of the four calls, whether or not it records a node. The
// counter follows this: one context is freed at once, one on relinking, one while recording is
// off, and the last together with the tensor.
TEST(TensorAutograd, LinkHandsOverTheContext) {
    std::mt19937 gen(3);
    tensor_ptr p = tt::param({2}, gen), q = tt::param({2}, gen), c = tt::make({2});
    tensor_ptr out = tt::make({2});
    s_ctx_frees = 0;
    qv_tensor* only_const[1] = {c.get()};
    qvt::qt_link(out.get(), no_backward, only_const, 1, std::malloc(8), count_free);
    EXPECT_EQ(s_ctx_frees, 1);  // nothing to record: freed at once
    EXPECT_EQ(out->requires_grad, 0);

    // A null entry in the parent list is accepted, and only the real parent gains a reference.
    qv_tensor* first[2] = {p.get(), nullptr};
    qvt::qt_link(out.get(), no_backward, first, 2, std::malloc(8), count_free);
    // Non-zero values are put in here so that the checks after the next link can show that a new
    // node starts with both cleared.
    out->op_a = 5;
    out->op_k = 2;
    EXPECT_EQ(out->requires_grad, 1);
    EXPECT_EQ(qv_object_refs(&p->header), 2);
    // A second node on the same result releases the first one's parents and context.
    qv_tensor* second[2] = {q.get(), p.get()};
    qvt::qt_link(out.get(), no_backward, second, 2, std::malloc(8), count_free);
    EXPECT_EQ(s_ctx_frees, 2);
    // The count for p stays at 2 because the old node gave up its reference and the new one took
    // another; one of the two belongs to the test itself.
    EXPECT_EQ(qv_object_refs(&p->header), 2);
    EXPECT_EQ(qv_object_refs(&q->header), 2);
    EXPECT_EQ(out->op_a, 0);
    EXPECT_EQ(out->op_k, 0.0f);
    EXPECT_EQ(out->parents[0], q.get());
    qvt::qt_set_grad_enabled(0);
    qvt::qt_link(out.get(), no_backward, second, 2, std::malloc(8), count_free);
    qvt::qt_set_grad_enabled(1);
    // The context passed while recording is off is freed at once. One context is still attached to
    // out, and the reset below frees it.
    EXPECT_EQ(s_ctx_frees, 3);
    out.reset();
    EXPECT_EQ(s_ctx_frees, 4);
    EXPECT_EQ(qv_object_refs(&p->header), 1);
}

// A backward pass that runs out of memory at any point leaves every gradient as it was.
TEST(TensorAutograd, OutOfMemoryLeavesGradientsUnchanged) {
    std::mt19937 gen(4);
    tensor_ptr w = tt::param({3, 4}, gen), x = tt::random({5, 3}, gen);
    tensor_ptr h(qvt::qt_matmul(x.get(), w.get()));
    tensor_ptr e(qvt::qt_unary(h.get(), qvt::UN_ABS));
    tensor_ptr loss(qvt::qt_mean(e.get(), -1, 0));
    // This first pass leaves a filled gradient, so the failing passes below have real values that
    // they could damage.
    ASSERT_TRUE(qvt::qt_backward(loss.get()));
    std::vector<float> before(w->grad, w->grad + w->numel);
    bool succeeded = false;
    // Each round lets a later allocation fail, until n lies beyond the last one the pass makes and
    // it succeeds. The limit of 40 must stay above that number, or the final check fails.
    for (int n = 0; n < 40 && !succeeded; ++n) {
        qvt::mem_fail_nth(n);
        succeeded = qvt::qt_backward(loss.get());
        qvt::mem_fail_nth(-1);
        std::vector<float> now(w->grad, w->grad + w->numel);
        if (!succeeded) {
            EXPECT_STREQ(qvt::qt_last_error(), "sem memória no backward");
            EXPECT_EQ(now, before) << "failure at allocation " << n;
        } else {
            // Only the first pass and the one that succeeded may have added anything, so the total
            // is exactly twice the saved gradient.
            for (size_t i = 0; i < now.size(); ++i) EXPECT_FLOAT_EQ(now[i], 2 * before[i]);
        }
    }
    EXPECT_TRUE(succeeded);
}

TEST(TensorAutograd, MillionStepChainIsDifferentiatedAndFreedWithoutRecursion) {
    tensor_ptr x = tt::make({2}, {1, 2});
    x->requires_grad = 1;
    tensor_ptr one(qvt::qt_scalar(1.0f));
    qv_tensor* y = x.get();
    // The loop releases y after every step, and the first y is x, which x's own pointer still
    // holds. This extra reference balances that first release.
    qvt::qt_retain(y);
    const int steps = 1000000;
    for (int i = 0; i < steps; ++i) {
        // Even steps multiply by 1 and odd steps add 1, so a million steps add 500000 and the
        // value 1 becomes 500001, which a float holds exactly. Each step has a derivative of 1, so
        // the gradient reaching x is 1 however long the chain is.
        qv_tensor* next = i % 2 ? qvt::qt_add(y, one.get()) : qvt::qt_scale(y, 1.0f);
        ASSERT_NE(next, nullptr);
        qvt::qt_release(y);  // only the chain keeps the earlier steps alive
        y = next;
    }
    EXPECT_EQ(y->data[0], 1.0f + steps / 2);
    tensor_ptr loss(qvt::qt_sum(y, -1, 0));
    qvt::qt_release(y);
    ASSERT_TRUE(qvt::qt_backward(loss.get()));
    EXPECT_EQ(x->grad[0], 1.0f);
    EXPECT_EQ(x->grad[1], 1.0f);
    loss.reset();  // frees a million nodes
    // Both counts must be back to 1. Half of the nodes held one as a parent, so one node left
    // behind could show here.
    EXPECT_EQ(qv_object_refs(&x->header), 1);
    EXPECT_EQ(qv_object_refs(&one->header), 1);
}

TEST(TensorAutograd, DetachCopiesWithoutANode) {
    std::mt19937 gen(5);
    tensor_ptr p = tt::param({2, 3}, gen);
    tensor_ptr y(qvt::qt_scale(p.get(), 2));
    tensor_ptr d(qvt::qt_detach(y.get()));
    EXPECT_EQ(tt::values_of(d.get()), tt::values_of(y.get()));
    EXPECT_EQ(tt::shape_of(d.get()), tt::shape_of(y.get()));
    EXPECT_EQ(d->requires_grad, 0);
    EXPECT_EQ(d->backward, nullptr);
    // A separate buffer means that later writes to one tensor do not show in the other.
    EXPECT_NE(d->data, y->data);
}

// ------------------------------------------------------------------ finite differences

using op_fn = std::function<qv_tensor*(const std::vector<qv_tensor*>&)>;

struct grad_case {
    const char* name;
    // One inner list for each input, and an empty list stands for a scalar.
    std::vector<std::vector<int32_t>> shapes;
    op_fn op;
    float lo = -1, hi = 1;  // input range, away from kinks where needed
};

// sum(w * op(inputs)) in double from the op's result, for a fixed weight tensor w.
double weighted(const op_fn& op, const std::vector<qv_tensor*>& in, const std::vector<float>& w) {
    tensor_ptr y(op(in));
    // If the operation fails, NaN is carried into the numeric derivative and no comparison with it
    // holds, so the check fails instead of passing on a made-up number.
    if (!y) return NAN;
    double s = 0;
    for (uint64_t i = 0; i < y->numel; ++i) s += static_cast<double>(w[i]) * y->data[i];
    return s;
}

// Compares each recorded gradient with a central difference of the same loss. The loss weights the
// elements of the result with random factors, because with equal weights an operation that sent
// gradients to the wrong positions, such as a transpose or a flip, could still look right.
void check_gradients(const grad_case& c) {
    SCOPED_TRACE(c.name);
    std::mt19937 gen(42);
    std::vector<tensor_ptr> inputs;
    std::vector<qv_tensor*> raw;
    for (const auto& s : c.shapes) {
        inputs.push_back(tt::param(s, gen, c.lo, c.hi));
        raw.push_back(inputs.back().get());
    }
    tensor_ptr y(c.op(raw));
    ASSERT_NE(y, nullptr) << qvt::qt_last_error();
    ASSERT_TRUE(y->requires_grad);
    tensor_ptr w = tt::random(tt::shape_of(y.get()), gen);
    tensor_ptr prod(qvt::qt_mul(y.get(), w.get()));
    tensor_ptr loss(qvt::qt_sum(prod.get(), -1, 0));
    ASSERT_TRUE(qvt::qt_backward(loss.get())) << qvt::qt_last_error();
    std::vector<float> weights = tt::values_of(w.get());
    // The probes below run the operation twice for each input element and need only its values, so
    // no graph is recorded. The ASSERTs come before this line, since one that returned early after
    // it would leave recording off for later tests.
    qvt::qt_set_grad_enabled(0);
    for (size_t k = 0; k < inputs.size(); ++k) {
        qv_tensor* x = inputs[k].get();
        for (uint64_t i = 0; i < x->numel; ++i) {
            float keep = x->data[i];
            const float eps = 1e-2f;
            // raw points at the same tensors as inputs, so changing the data in place is what the
            // next evaluation sees. The saved value is put back before the next element, so only
            // one differs at a time.
            x->data[i] = keep + eps;
            double up = weighted(c.op, raw, weights);
            x->data[i] = keep - eps;
            double down = weighted(c.op, raw, weights);
            x->data[i] = keep;
            double numeric = (up - down) / (2.0 * eps);
            // The tolerance is 0.002 for derivatives up to 1 in size and relative beyond that: a
            // derivative of 50 may be off by 0.1. This leaves room for float rounding and for the
            // error of a step of 0.01.
            EXPECT_NEAR(x->grad[i], numeric, 2e-3 * std::max(1.0, std::fabs(numeric)))
                << "input " << k << " element " << i;
        }
    }
    qvt::qt_set_grad_enabled(1);
}

TEST(TensorAutograd, GradientsMatchFiniteDifferences) {
    auto bin = [](int code) {
        // The code is captured by value, because the returned function is called after bin has
        // ended.
        return [code](const std::vector<qv_tensor*>& in) {
            return qvt::qt_binary(in[0], in[1], code);
        };
    };
    auto reduce = [](bool mean, int32_t ax, uint8_t keep) {
        return [=](const std::vector<qv_tensor*>& in) {
            return mean ? qvt::qt_mean(in[0], ax, keep) : qvt::qt_sum(in[0], ax, keep);
        };
    };
    // The shapes are chosen to force broadcasting: with {2, 3} and {3} each element of the second
    // input is used twice, so its gradient must be summed over both rows. Ranges are given where
    // the default of -1 to 1 would meet a kink or leave the domain, as for div, log, sqrt and abs,
    // and they stay clear of zero by more than the probing step.
    std::vector<grad_case> cases = {
        {"add same", {{2, 3}, {2, 3}}, bin(qvt::OP_ADD)},
        {"add row", {{2, 3}, {3}}, bin(qvt::OP_ADD)},
        {"sub scalar", {{2, 3}, {}}, bin(qvt::OP_SUB)},
        {"sub column", {{4, 1}, {4, 3}}, bin(qvt::OP_SUB)},
        {"mul outer", {{2, 1}, {1, 3}}, bin(qvt::OP_MUL)},
        {"mul 3d", {{2, 1, 4}, {3, 1}}, bin(qvt::OP_MUL)},
        {"mul same tensor",
         {{5}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_mul(in[0], in[0]); }},
        {"div", {{2, 3}, {3}}, bin(qvt::OP_DIV), 0.5f, 2.0f},
        {"scale",
         {{3, 2}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_scale(in[0], -1.5f); }},
        {"pow",
         {{6}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_powk(in[0], 2.5f); },
         0.5f,
         2.0f},
        {"exp",
         {{2, 2}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_unary(in[0], qvt::UN_EXP); }},
        {"log",
         {{2, 2}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_unary(in[0], qvt::UN_LOG); },
         0.5f,
         2.0f},
        {"sqrt",
         {{4}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_unary(in[0], qvt::UN_SQRT); },
         0.5f,
         2.0f},
        {"abs",
         {{4}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_unary(in[0], qvt::UN_ABS); },
         0.1f,
         1.0f},
        {"reshape",
         {{2, 6}},
         [](const std::vector<qv_tensor*>& in) {
             // The -1 is worked out from the element count: 12 elements over 3 * 2 gives 2.
             int32_t s[3] = {3, -1, 2};
             return qvt::qt_reshape(in[0], 3, s);
         }},
        {"flatten",
         {{2, 3, 2}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_flatten(in[0]); }},
        {"transpose",
         {{2, 3, 4}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_transpose(in[0], -1, 0); }},
        {"slice",
         {{3, 5}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_slice(in[0], 1, 1, 4); }},
        {"concat",
         {{2, 3}, {2, 2}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_concat(in[0], in[1], -1); }},
        {"flip",
         {{3, 4}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_flip(in[0], 0); }},
        {"sum all", {{2, 3}}, reduce(false, -1, 0)},
        {"sum all keep", {{2, 3}}, reduce(false, -1, 1)},
        {"sum axis", {{2, 3, 2}}, reduce(false, 1, 0)},
        {"mean all", {{3, 2}}, reduce(true, -1, 0)},
        {"mean axis keep", {{3, 4}}, reduce(true, 0, 1)},
        {"max",
         {{3, 4}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_max(in[0], -1, 0); }},
        {"gather",
         {{4, 3}},
         [](const std::vector<qv_tensor*>& in) {
             // The test's reference to idx ends when this function returns, before the backward
             // pass runs, so the node must hold whatever it still needs. The repeated row must
             // receive both contributions.
             tensor_ptr idx = tt::make({2, 2}, {3, 1, 3, 4});  // row 3 twice
             return qvt::qt_gather(in[0], idx.get());
         }},
        {"matmul",
         {{3, 4}, {4, 2}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_matmul(in[0], in[1]); }},
        {"matmul shared weight",
         {{2, 3, 4}, {4, 5}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_matmul(in[0], in[1]); }},
        {"matmul shared input",
         {{3, 4}, {2, 4, 2}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_matmul(in[0], in[1]); }},
        {"matmul batched",
         {{2, 2, 3, 2}, {2, 2, 2, 3}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_matmul(in[0], in[1]); }},
        {"matmul with itself",
         {{4, 4}},
         [](const std::vector<qv_tensor*>& in) { return qvt::qt_matmul(in[0], in[0]); }},
    };
    for (const grad_case& c : cases) check_gradients(c);
}

TEST(TensorAutograd, MaxSendsTheGradientToTheFirstMaximumOnly) {
    tensor_ptr x = tt::make({3}, {1, 3, 3});
    x->requires_grad = 1;
    tensor_ptr m(qvt::qt_max(x.get(), 0, 0));
    EXPECT_EQ(m->data[0], 3.0f);
    ASSERT_TRUE(qvt::qt_backward(m.get()));
    EXPECT_EQ(std::vector<float>(x->grad, x->grad + 3), (std::vector<float>{0, 1, 0}));
}

TEST(TensorAutograd, SharedWeightGradientIsTheSumOverTheBatch) {
    std::mt19937 gen(8);
    tensor_ptr a = tt::random({3, 2, 4}, gen), w = tt::param({4, 5}, gen);
    tensor_ptr y(qvt::qt_matmul(a.get(), w.get()));
    ASSERT_TRUE(qvt::qt_backward(y.get()));  // dC is all ones
    for (int k = 0; k < 4; ++k)
        for (int n = 0; n < 5; ++n) {
            // The result's gradient is all ones, so the gradient of w[k][n] is the sum of
            // a[b][m][k] over all b and m, and is the same for every n. The flat index treats the
            // batch as 6 rows of 4: b = 2, m = 1, k = 3 gives 23, the last element.
            double want = 0;
            for (int b = 0; b < 3; ++b)
                for (int m = 0; m < 2; ++m) want += a->data[(b * 2 + m) * 4 + k];
            EXPECT_NEAR(w->grad[k * 5 + n], want, 1e-5);
        }
}

TEST(TensorAutograd, DivisionByZeroPropagatesInfinitiesWithoutFailing) {
    tensor_ptr a = tt::make({2}, {1, -1}), b = tt::make({2}, {0, 0});
    a->requires_grad = b->requires_grad = 1;
    tensor_ptr y(qvt::qt_div(a.get(), b.get()));
    EXPECT_TRUE(std::isinf(y->data[0]) && y->data[0] > 0);
    EXPECT_TRUE(std::isinf(y->data[1]) && y->data[1] < 0);
    ASSERT_TRUE(qvt::qt_backward(y.get()));
    // The derivative of a / b with respect to a is 1 / b, which is infinite here; the pass must
    // hand it on and still report success.
    EXPECT_TRUE(std::isinf(a->grad[0]));
    tensor_ptr z = tt::make({2}, {0, 4});
    z->requires_grad = 1;
    tensor_ptr r(qvt::qt_unary(z.get(), qvt::UN_SQRT));
    ASSERT_TRUE(qvt::qt_backward(r.get()));
    EXPECT_EQ(z->grad[0], 0.0f);  // dy * 0 at the root of 0
    // The derivative of the square root is 0.5 / sqrt(z), which gives 0.5 / 2 = 0.25 at 4.
    EXPECT_EQ(z->grad[1], 0.25f);
}

}  // namespace
