// Layers, losses and optimisers against PyTorch (torch_parity.py states the conventions):
// forward within 1e-4, gradients within 1e-5 + 1e-3 relative, twenty optimiser steps
// within 1e-5.
#include "ai_test_util.h"

#include <gtest/gtest-spi.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "../fixtures/shell.h"
#include "../tensor/tensor_close.h"

namespace {

// One entry of a reference file. An empty shape stands for a tensor without axes, and also for an
// entry that was looked up but was not in the file.
struct ref_tensor {
    std::vector<int32_t> shape;
    std::vector<float> values;
};
using ref_case = std::map<std::string, ref_tensor>;

// The exit status the build's run of the reference script left in its folder; -1 without.
int built_status() {
    std::ifstream in(std::string(QV_AI_PARITY_DIR) + "/status");
    int status = -1;
    // A failed numeric read can leave 0 in the variable, which would look like success, so the
    // stream's state decides and not the number.
    return in >> status ? status : -1;
}

// The reference folder: the build's, or else one written once per test program.
std::string reference_dir() {
    // Both are static so that the folder is settled once and later calls reuse it; -1 means not
    // settled yet. The exit handler below also reads dir, which it can do without a capture only
    // because dir is static.
    static std::string dir;
    static int status = -1;
    // Only a finished and successful run by the build is accepted. Any other status, including a
    // missing one, leads to a run of the script here.
    if (status < 0 && built_status() == 0) {
        dir = QV_AI_PARITY_DIR;
        status = 0;
    }
    if (status < 0) {
        std::string tmpl = qvtest::temp_root() + "/qvai-parity-XXXXXX";
        const char* made = mkdtemp(tmpl.data());
        dir = made ? made : "";
        std::string cmd = std::string(QV_PYTHON) + " " + QV_AI_TEST_DIR + "/torch_parity.py " + dir;
        int rc = std::system(cmd.c_str());
        // A script ended by a signal has no exit status of its own and counts as an ordinary
        // failure.
        status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
        // Registered only on the path that made a temporary folder, so the build's own folder is
        // never removed. Registration comes after dir is constructed, so the handler runs before
        // dir is destroyed.
        std::atexit([] {
            std::string rm = "rm -rf '" + dir + "'";
            if (std::system(rm.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", dir.c_str());
        });
    }
    // The answer is a folder, the word "skip" for status 77, or an empty string for any other
    // failure; SetUp tells the three apart before a test loads anything.
    return status == 0 ? dir : (status == 77 ? "skip" : "");
}

// Reads one entry per line: a key, a shape such as 2,3 and then the values, separated by spaces. A
// file that cannot be opened gives an empty case, and a repeated key keeps its last line.
ref_case load(const std::string& name) {
    ref_case c;
    std::string dir = reference_dir();
    std::ifstream in(dir + "/" + name + ".txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key, shape;
        s >> key >> shape;
        ref_tensor t;
        // A dash marks a tensor without axes, whose shape stays empty although it still has a
        // value.
        if (shape != "-") {
            std::istringstream sh(shape);
            std::string part;
            while (std::getline(sh, part, ',')) t.shape.push_back(std::stoi(part));
        }
        double v;
        while (s >> v) t.values.push_back(static_cast<float>(v));
        c[key] = t;
    }
    return c;
}

// The gradient flag is set before the tensor enters an operation, since the backward pass later
// depends on it. The returned pointer owns the tensor, so the caller must keep it until the
// gradients are read.
at::tensor_ptr tensor_of(const ref_tensor& r, bool grad) {
    at::tensor_ptr t = at::make(r.shape, r.values);
    if (t) t->requires_grad = grad;
    return t;
}

// Whether every value lies within atol + rtol * |reference| of its reference. A value that is
// not a number or infinite where the reference is finite fails: its error compares with
// nothing, so it would never count as the worst.
testing::AssertionResult all_close(const std::vector<float>& ours, const ref_tensor& ref,
                                   double atol, double rtol) {
    // A wrong count fails at once, which also keeps the loop below from reading past the shorter
    // list.
    if (ours.size() != ref.values.size())
        return testing::AssertionFailure()
               << ours.size() << " values where the reference has " << ref.values.size();
    // The increment happens only for a value that is off, and its old count is 0 only for the
    // first of these, so first keeps that index while wrong goes on counting.
    size_t wrong = 0, first = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        if (!tt::close(ours[i], ref.values[i], rtol, atol) && wrong++ == 0) first = i;
    if (wrong == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << wrong << " of " << ours.size() << " values off, the first at " << first << ": "
           << ours[first] << " vs " << ref.values[first];
}

// Reports through EXPECT, so a mismatch is recorded and the test goes on to its next comparison.
// The name in what ends up in the failure message.
void expect_close(const char* what, const std::vector<float>& ours, const ref_tensor& ref,
                  double atol, double rtol) {
    EXPECT_TRUE(all_close(ours, ref, atol, rtol)) << what;
}

void expect_forward(const qv_tensor* y, const ref_tensor& ref) {
    // A fatal assertion leaves only this helper and not the test that called it, so a caller that
    // goes on to use y has to check for null itself.
    ASSERT_NE(y, nullptr) << qvt::qt_last_error();
    if (!ref.shape.empty()) {
        EXPECT_EQ(at::shape_of(y), ref.shape);
    }
    // The relative part is 0, so the same absolute error is allowed for large and small outputs.
    expect_close("forward", at::values_of(y), ref, 1e-4, 0);
}

// Call after the backward pass, which fills t->grad. The allowed error grows with the reference:
// for a gradient of 2 it is 0.00001 + 0.002 = 0.00201.
void expect_grad(const char* what, qv_tensor* t, const ref_tensor& ref) {
    ASSERT_NE(t->grad, nullptr) << what;
    expect_close(what, std::vector<float>(t->grad, t->grad + t->numel), ref, 1e-5, 1e-3);
}

// Backward of sum(y * R).
void backward_weighted(qv_tensor* y, const ref_tensor& r) {
    // With these weights the gradient arriving at y is R itself. A plain sum would hide errors:
    // each softmax row adds up to 1 whatever its input, so its gradient would be zero. R needs no
    // gradient of its own.
    at::tensor_ptr rt = tensor_of(r, false);
    at::tensor_ptr prod(qvt::qt_mul(y, rt.get()));
    ASSERT_NE(prod, nullptr);
    at::tensor_ptr s(qvt::qt_sum(prod.get(), -1, 0));
    ASSERT_TRUE(qvt::qt_backward(s.get())) << qvt::qt_last_error();
}

// The comparison itself: every value counts, and one gone non-finite where the reference is
// finite fails above all (a layer turning everything into NaN must not pass).
TEST(ParityCheck, AValueOutsideTheToleranceOrNotFiniteFails) {
    const float nan = std::nanf(""), inf = INFINITY;
    ref_tensor ref{{4}, {1.0f, -2.0f, 0.5f, 0.0f}};
    // The reference ends in 0, where a relative tolerance would allow nothing. With 1e-4 absolute,
    // an error of 0.00005 passes and one of 0.001 fails; the last case has a value too few.
    struct Case {
        std::vector<float> ours;
        bool passes;
    } cases[] = {
        {{1.0f, -2.0f, 0.5f, 0.0f}, true},    {{1.00005f, -2.00005f, 0.5f, -0.00005f}, true},
        {{1.0f, -2.0f, 0.5f, 0.001f}, false}, {{nan, nan, nan, nan}, false},
        {{1.0f, -2.0f, nan, 0.0f}, false},    {{1.0f, inf, 0.5f, 0.0f}, false},
        {{-inf, -inf, -inf, -inf}, false},    {{1.0f, -2.0f, 0.5f}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(static_cast<bool>(all_close(cases[i].ours, ref, 1e-4, 0)), cases[i].passes)
            << "case " << i;
    ref_tensor odd{{2}, {nan, -inf}};  // a reference that is itself not finite
    EXPECT_TRUE(all_close({nan, -inf}, odd, 1e-4, 0));
    EXPECT_FALSE(all_close({0.0f, -inf}, odd, 1e-4, 0));
    // These two check that a mismatch surfaces as a recorded test failure carrying the name it was
    // given, and not only as a false result from the comparison.
    EXPECT_NONFATAL_FAILURE(expect_close("forward", {nan, nan, nan, nan}, ref, 1e-4, 0), "forward");
    EXPECT_NONFATAL_FAILURE(expect_close("gradient", {nan, nan, nan, nan}, ref, 1e-5, 1e-3),
                            "gradient");
}

// Settles the reference folder before each test and moves parameters between a reference case and
// a block. The w entries are put in before the layer runs, and the g_w entries are compared after
// the backward pass.
class Parity : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping or failing here keeps the test body from running, so the bodies can load cases
        // without checking the folder again.
        if (reference_dir() == "skip") GTEST_SKIP() << "python3-torch is missing";
        ASSERT_NE(reference_dir(), "");
    }
    at::runtime r;
    // Parameters w0, w1 ... of the case preloaded as the block's keys 0, 1 ...
    std::vector<qv_tensor*> preload(qv_block* b, const ref_case& c) {
        std::vector<qv_tensor*> params;
        for (int key = 0; key < 8; ++key) {
            auto it = c.find("w" + std::to_string(key));
            // Missing keys are passed over without leaving a gap, so the result is indexed by
            // position: p[0] is the first parameter present, which is key 0 when the case has w0.
            if (it == c.end()) continue;
            const ref_tensor& w = it->second;
            // The parameter is registered under the block and key with the reference's shape. A
            // layer that later asks for the same key finds this tensor, already holding the
            // reference weights.
            qv_tensor* p =
                qvt::qt_param(b, key, static_cast<uint32_t>(w.shape.size()), w.shape.data(), 0, 0);
            EXPECT_NE(p, nullptr);
            if (!p) continue;
            std::copy(w.values.begin(), w.values.end(), p->data);
            params.push_back(p);
        }
        return params;
    }
    // Asks for each parameter again by block and key instead of taking pointers, so it also works
    // for layers that fetch their own. Only parameters with a reference gradient are checked, and
    // the shape must match the one used in preload.
    void check_param_grads(qv_block* b, const ref_case& c) {
        for (int key = 0; key < 8; ++key) {
            auto it = c.find("g_w" + std::to_string(key));
            if (it == c.end()) continue;
            const ref_tensor& w = c.at("w" + std::to_string(key));
            qv_tensor* p =
                qvt::qt_param(b, key, static_cast<uint32_t>(w.shape.size()), w.shape.data(), 0, 0);
            SCOPED_TRACE("w" + std::to_string(key));
            expect_grad("parameter", p, it->second);
        }
    }
};

TEST_F(Parity, ActivationsAndSoftmax) {
    const std::pair<const char*, int> acts[] = {
        {"relu", qvai::ACT_RELU},       {"leaky", qvai::ACT_LEAKY}, {"tanh", qvai::ACT_TANH},
        {"sigmoid", qvai::ACT_SIGMOID}, {"gelu", qvai::ACT_GELU},   {"silu", qvai::ACT_SILU}};
    for (auto [name, kind] : acts) {
        SCOPED_TRACE(name);
        ref_case c = load(std::string("act_") + name);
        at::tensor_ptr x = tensor_of(c["x"], true);
        at::tensor_ptr y(qvai::ai_act(x.get(), kind, 0.2f));
        expect_forward(y.get(), c["y"]);
        backward_weighted(y.get(), c["R"]);
        expect_grad("x", x.get(), c["g_x"]);
    }
    // The two rounds differ in the reference file and in the flag handed to the operation; a
    // swapped flag would show up in the forward comparison.
    for (int causal = 0; causal < 2; ++causal) {
        SCOPED_TRACE(causal);
        ref_case c = load(causal ? "softmax_causal" : "softmax");
        at::tensor_ptr x = tensor_of(c["x"], true);
        at::tensor_ptr y(qvai::ai_softmax(x.get(), causal));
        expect_forward(y.get(), c["y"]);
        backward_weighted(y.get(), c["R"]);
        expect_grad("x", x.get(), c["g_x"]);
    }
}

TEST_F(Parity, Losses) {
    using loss_fn = qv_tensor* (*)(qv_tensor*, qv_tensor*);
    // The cases ending in _one run the same functions as bce and mse on different reference data.
    const std::pair<const char*, loss_fn> losses[] = {{"ce", qvai::ai_cross_entropy},
                                                      {"bce", qvai::ai_bce_logits},
                                                      {"mse", qvai::ai_mse},
                                                      {"bce_one", qvai::ai_bce_logits},
                                                      {"mse_one", qvai::ai_mse}};
    for (auto [name, fn] : losses) {
        SCOPED_TRACE(name);
        ref_case c = load(name);
        at::tensor_ptr x = tensor_of(c["x"], true);
        // The second input is differentiated only where the reference holds a gradient for it;
        // elsewhere it is plain data.
        bool c_grad = c.count("g_c") != 0;
        at::tensor_ptr t = tensor_of(c["c"], c_grad);
        at::tensor_ptr y(fn(x.get(), t.get()));
        expect_forward(y.get(), c["y"]);
        // A loss is already a single value, so the backward pass can start from it without the
        // weighting used for layers.
        ASSERT_TRUE(qvt::qt_backward(y.get()));
        expect_grad("x", x.get(), c["g_x"]);
        if (c_grad) expect_grad("c", t.get(), c["g_c"]);
    }
}

// Each layer through its own operation, with the block's parameters preloaded.
TEST_F(Parity, Layers) {
    struct layer_case {
        const char* name;
        std::function<qv_tensor*(qv_block*, qv_tensor*, const std::vector<qv_tensor*>&)> run;
    };
    // Two kinds of call are mixed here. Operations on plain tensors are handed the preloaded
    // parameters as p, while those that take the block look up the same parameters by key.
    const layer_case cases[] = {
        {"linear", [](qv_block* b, qv_tensor* x, auto&) { return qvai::linear(b, 0, x, 4, true); }},
        {"conv_s1",
         [](qv_block*, qv_tensor* x, auto& p) { return qvai::ai_conv2d(x, p[0], p[1], 1, 1); }},
        {"conv_s2",
         [](qv_block*, qv_tensor* x, auto& p) { return qvai::ai_conv2d(x, p[0], p[1], 2, 1); }},
        {"convt",
         [](qv_block*, qv_tensor* x, auto& p) { return qvai::ai_conv_t2d(x, p[0], p[1], 2, 1); }},
        {"maxpool", [](qv_block*, qv_tensor* x, auto&) { return qvai::ai_maxpool(x, 2, 2); }},
        {"layernorm",
         [](qv_block*, qv_tensor* x, auto& p) { return qvai::ai_layernorm(x, p[0], p[1], 0); }},
        {"rmsnorm",
         [](qv_block*, qv_tensor* x, auto& p) { return qvai::ai_layernorm(x, p[0], nullptr, 1); }},
        {"lstm", [](qv_block* b, qv_tensor* x, auto&) { return qvai::ai_lstm(b, x, 5); }},
        {"attention_0",
         [](qv_block* b, qv_tensor* x, auto&) { return qvai::ai_attention(b, x, 2, false); }},
        {"attention_1",
         [](qv_block* b, qv_tensor* x, auto&) { return qvai::ai_attention(b, x, 2, true); }},
        {"swiglu", [](qv_block* b, qv_tensor* x, auto&) { return qvai::ai_swiglu(b, x, 5); }},
    };
    for (const layer_case& lc : cases) {
        SCOPED_TRACE(lc.name);
        ref_case c = load(lc.name);
        // The block serves only as the holder of the parameters, so its type need not match the
        // layer being tested. Each case gets a new one, because the keys start at 0 every time.
        qv_block* b = r.make("AI.Linear");
        std::vector<qv_tensor*> params = preload(b, c);
        at::tensor_ptr x = tensor_of(c["x"], true);
        at::tensor_ptr y(lc.run(b, x.get(), params));
        expect_forward(y.get(), c["y"]);
        // The null was already reported by expect_forward, which could only leave itself; going on
        // would hand a null to the backward pass.
        if (!y) continue;
        backward_weighted(y.get(), c["R"]);
        expect_grad("x", x.get(), c["g_x"]);
        check_param_grads(b, c);
    }
}

TEST_F(Parity, BatchNormAndEmbedding) {
    for (int training = 1; training >= 0; --training) {
        SCOPED_TRACE(training);
        ref_case c = load(training ? "bn_train" : "bn_eval");
        qv_block* b = r.make("AI.BatchNorm");
        std::vector<qv_tensor*> p = preload(b, c);
        // The running statistics are passed in as tensors and changed in place by the training
        // call, so they are copies of the starting values that can be compared afterwards with rm
        // and rv.
        at::tensor_ptr mean = tensor_of(c["rm0"], false), var = tensor_of(c["rv0"], false);
        at::tensor_ptr x = tensor_of(c["x"], true);
        at::tensor_ptr y(
            qvai::ai_batchnorm(x.get(), p[0], p[1], mean.get(), var.get(), training, 0.1f));
        expect_forward(y.get(), c["y"]);
        if (training) {
            expect_close("running mean", at::values_of(mean.get()), c["rm"], 1e-5, 1e-4);
            expect_close("running variance", at::values_of(var.get()), c["rv"], 1e-5, 1e-4);
        }
        backward_weighted(y.get(), c["R"]);
        expect_grad("x", x.get(), c["g_x"]);
        check_param_grads(b, c);
    }
    ref_case c = load("embedding");
    qv_block* b = r.make("AI.Embedding");
    std::vector<qv_tensor*> p = preload(b, c);
    // Ids only select rows and are not differentiated, so the gradient check below covers the
    // table of weights alone.
    at::tensor_ptr ids = tensor_of(c["ids"], false);
    at::tensor_ptr y(qvai::ai_embedding(ids.get(), p[0]));
    expect_forward(y.get(), c["y"]);
    backward_weighted(y.get(), c["R"]);
    check_param_grads(b, c);
}

// One value per channel in training mode: the running statistics normalise, as PyTorch's
// evaluation mode does, and stay as they were.
TEST_F(Parity, BatchNormOfOneSample) {
    for (const char* name : {"bn_one", "bn_one_4d"}) {
        SCOPED_TRACE(name);
        ref_case c = load(name);
        qv_block* b = r.make("AI.BatchNorm");
        std::vector<qv_tensor*> p = preload(b, c);
        at::tensor_ptr mean = tensor_of(c["rm0"], false), var = tensor_of(c["rv0"], false);
        at::tensor_ptr x = tensor_of(c["x"], true);
        at::tensor_ptr y(qvai::ai_batchnorm(x.get(), p[0], p[1], mean.get(), var.get(), 1, 0.1f));
        expect_forward(y.get(), c["y"]);
        // Compared exactly and not within a tolerance, since even a tiny update of the statistics
        // would be wrong here.
        EXPECT_EQ(at::values_of(mean.get()), c["rm0"].values);
        EXPECT_EQ(at::values_of(var.get()), c["rv0"].values);
        backward_weighted(y.get(), c["R"]);
        expect_grad("x", x.get(), c["g_x"]);
        check_param_grads(b, c);
    }
}

// 20000 draws from one row of logits: every symbol's share within four standard deviations
// of PyTorch's softmax of the logits over the temperature (and over the top two only).
TEST_F(Parity, SampleFrequencies) {
    ref_case c = load("sample");
    const std::vector<float>& logits = c["x"].values;
    const int rows = 20000, v = static_cast<int>(logits.size());
    std::string text;
    // Writes the same row 20000 times as matrix text: commas between values, a semicolon between
    // rows and nothing at the end, so logits 1 and 2 give "1.000000, 2.000000; 1.000000, 2.000000"
    // and so on.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < v; ++j)
            text += std::to_string(logits[j]) + (j + 1 < v ? ", " : i + 1 < rows ? "; " : "");
    const struct {
        const char* temperature;
        const char* top;
        const char* ref;
    } cases[] = {{"1", "0", "p_t1"}, {"0.5", "0", "p_t05"}, {"1", "2", "p_top2"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.ref);
        // Every case starts from the same seed, so the counts repeat from run to run and the
        // statistical limit cannot fail now and then.
        EXPECT_EQ(r.eval(r.make("Tensor.Seed", {"7"})), "");
        qv_block* sample = r.make("AI.Sample", {text, k.temperature, k.top});
        ASSERT_EQ(r.eval(sample), "");
        qv_tensor* y = at::runtime::out(sample);
        ASSERT_NE(y, nullptr);
        ASSERT_EQ(at::shape_of(y), (std::vector<int32_t>{rows}));
        // Symbols count from 1, so the array has one more place than there are symbols and place 0
        // stays empty.
        std::vector<int> count(v + 1, 0);
        for (float s : at::values_of(y)) {
            // Checked before the value is used as an index, which would otherwise reach outside
            // count.
            ASSERT_TRUE(s >= 1 && s <= v && s == std::floor(s)) << s;
            ++count[static_cast<int>(s)];
        }
        for (int j = 0; j < v; ++j) {
            double p = c[k.ref].values[j], share = count[j + 1] / double(rows);
            // For p = 0.25 the limit is 4 * sqrt(0.25 * 0.75 / 20000) + 0.0001, about 0.0123. The
            // added 1e-4 leaves some room where p is 0 or 1 and the deviation vanishes, as for
            // symbols cut by top 2.
            EXPECT_NEAR(share, p, 4 * std::sqrt(p * (1 - p) / rows) + 1e-4) << "symbol " << j + 1;
        }
    }
}

// Twenty steps through the blocks, the gradient set by hand before each.
TEST_F(Parity, OptimiserSteps) {
    for (const char* name : {"adam", "sgd"}) {
        SCOPED_TRACE(name);
        ref_case c = load(std::string("opt_") + name);
        qv_block* layer = r.make("AI.Linear");
        int32_t n = 6;
        qv_tensor* w = qvt::qt_param(layer, 0, 1, &n, 0, 0);
        std::copy(c["w"].values.begin(), c["w"].values.end(), w->data);
        // One block serves all twenty steps of an optimiser. It is not connected to the layer,
        // whose parameter it has to reach by itself.
        qv_block* step = std::string(name) == "adam"
                             ? r.make("AI.Adam", {"", "0.01", "0.9", "0.999"})
                             : r.make("AI.SGD", {"", "0.05", "0.9"});
        for (int i = 0; i < 20; ++i) {
            const std::vector<float>& g = c["g" + std::to_string(i)].values;
            // Writes straight into the parameter's gradient buffer, replacing what the previous
            // step used, so no forward or backward pass takes part and only the update rule is
            // measured.
            std::copy(g.begin(), g.end(), qvt::qt_grad(w));
            EXPECT_EQ(r.eval(step), "");
        }
        // Compared only after the last step, so an error in any step, or in state carried between
        // steps, has had time to add up.
        expect_close("weights", at::values_of(w), c["y"], 1e-5, 0);
        // Releases the weights before the next optimiser is tried, so that it has only its own
        // layer's parameter to update.
        qvt::qt_params_release(layer);
    }
}

}  // namespace
