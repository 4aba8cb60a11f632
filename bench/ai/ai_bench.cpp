// Training steps per second (forward, cross-entropy, backward, Adam) of three models built
// from the AI library's operations, printed beside PyTorch's best of 1, 4 and 8 threads on
// the same shapes.
#include "ai_internal.h"
#include "tensor_internal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Measures how many full training steps per second this library reaches. Main registers the tensor
// and AI libraries, collects the PyTorch figures, then runs each case in turn: a fresh owner
// block, one random batch, and a forward function handed to rate(), which repeats the step on that
// same batch. The forward functions return a tensor the caller must release and name their
// parameters by owner and number. A null tensor means failure and travels down the chain until
// rate() stops the program.
extern "C" const qv_lib_desc* qv_tensor_get_library(void);
extern "C" const qv_lib_desc* qv_ai_get_library(void);

namespace {

// Least time to measure one model, in seconds; the PyTorch command gets the same number as its
// argument.
constexpr double k_seconds = 1.5;

struct model {
    qv_block* owner;
    std::function<qv_tensor*(qv_tensor*)> forward;
};

// Notes an intermediate result for release at the end of the forward pass. Null is passed through
// but not stored, so the release loops need no check.
qv_tensor* chain(qv_tensor* t, std::vector<qv_tensor*>& keep) {
    if (t) keep.push_back(t);
    return t;
}

// Runs three untimed steps first, so one-time costs stay out of the figure. The clock is read
// after each whole step, so the loop overshoots and the division uses the real elapsed time: steps
// of 0.4 s end at 1.6 s with n = 4, giving 2.5 steps/s.
double rate(const model& m, qv_tensor* x, qv_tensor* y) {
    auto step = [&] {
        qvt::qt_params_zero_grad("");
        qv_tensor* logits = m.forward(x);
        qv_tensor* loss = logits ? qvai::ai_cross_entropy(logits, y) : nullptr;
        if (!loss || !qvt::qt_backward(loss)) {
            std::fprintf(stderr, "step failed: %s\n", qvt::qt_last_error());
            std::exit(1);
        }
        const char* message = nullptr;
        qvai::ai_adam_step("", 1e-3f, 0.9f, 0.999f, &message);
        // Drops the reference that forward retained for its caller, along with the loss; without
        // this each step would leave its tensors behind.
        qvt::qt_release(loss);
        qvt::qt_release(logits);
    };
    for (int i = 0; i < 3; ++i) step();
    int n = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < k_seconds) {
        step();
        ++n;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return n / elapsed;
}

// Layer i takes the number 2 * i, and ReLU follows every layer but the last. For {2, 64, 64, 3}
// the layers are numbered 2, 4 and 6, with ReLU after the first two. sizes[0] is never read here;
// it only documents the input width.
qv_tensor* mlp_forward(qv_block* owner, qv_tensor* x, const std::vector<int32_t>& sizes) {
    std::vector<qv_tensor*> keep;
    qv_tensor* h = x;
    for (size_t i = 1; i < sizes.size() && h; ++i) {
        h = chain(qvai::linear(owner, static_cast<int32_t>(2 * i), h, sizes[i], true), keep);
        if (h && i + 1 < sizes.size()) h = chain(qvai::ai_act(h, qvai::ACT_RELU, 0), keep);
    }
    // The result is itself in keep, so it needs a reference of its own before the loop releases
    // everything there.
    if (h) qvt::qt_retain(h);
    for (qv_tensor* t : keep) qvt::qt_release(t);
    return h;
}

qv_tensor* cnn_forward(qv_block* owner, qv_tensor* x) {
    std::vector<qv_tensor*> keep;
    // Weight shapes are output channels, input channels, then the 3 x 3 kernel; the 16 outputs of
    // the first must match the 16 inputs of the second.
    int32_t w1s[4] = {16, 3, 3, 3}, b1s[1] = {16}, w2s[4] = {32, 16, 3, 3}, b2s[1] = {32};
    qv_tensor* w1 = qvt::qt_param(owner, 100, 4, w1s, 3, 0.19f);
    qv_tensor* b1 = qvt::qt_param(owner, 101, 1, b1s, 0, 0);
    qv_tensor* w2 = qvt::qt_param(owner, 102, 4, w2s, 3, 0.083f);
    qv_tensor* b2 = qvt::qt_param(owner, 103, 1, b2s, 0, 0);
    qv_tensor* h = chain(qvai::ai_conv2d(x, w1, b1, 1, 1), keep);
    h = h ? chain(qvai::ai_act(h, qvai::ACT_RELU, 0), keep) : nullptr;
    h = h ? chain(qvai::ai_maxpool(h, 2, 2), keep) : nullptr;
    h = h ? chain(qvai::ai_conv2d(h, w2, b2, 1, 1), keep) : nullptr;
    h = h ? chain(qvai::ai_act(h, qvai::ACT_RELU, 0), keep) : nullptr;
    h = h ? chain(qvai::ai_maxpool(h, 2, 2), keep) : nullptr;
    // The convolutions keep the image size and each pooling halves it, 32 to 16 to 8, leaving 32
    // channels of 8 x 8, or 2048 values per sample. Another input size would need another number
    // here.
    int32_t flat[2] = {x->shape[0], 32 * 8 * 8};
    h = h ? chain(qvt::qt_reshape(h, 2, flat), keep) : nullptr;
    h = h ? chain(qvai::linear(owner, 0, h, 10, true), keep) : nullptr;
    if (h) qvt::qt_retain(h);
    for (qv_tensor* t : keep) qvt::qt_release(t);
    return h;
}

qv_tensor* random_tensor(std::vector<int32_t> shape) {
    qv_tensor* t = qvt::qt_alloc(static_cast<uint32_t>(shape.size()), shape.data());
    for (uint64_t i = 0; i < t->numel; ++i) t->data[i] = qvt::qt_randn();
    return t;
}

// Class labels count from 1: with 3 classes the values are 1, 2 and 3, never 0.
qv_tensor* random_classes(int32_t n, int32_t classes) {
    qv_tensor* t = qvt::qt_alloc(1, &n);
    for (int32_t i = 0; i < n; ++i)
        t->data[i] = static_cast<float>(1 + (qvt::rng_step() % classes));
    return t;
}

// Maps a model name to its rates at 1, 4 and 8 threads. The map stays empty when QV_PYTHON is not
// defined or the command cannot start, and reading stops at the first line that is not a name and
// three numbers.
std::map<std::string, std::vector<double>> torch_rates() {
    std::map<std::string, std::vector<double>> out;
#ifdef QV_PYTHON
    std::string cmd =
        std::string(QV_PYTHON) + " " + QV_TORCH_PEER + " " + std::to_string(k_seconds);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char name[64];
    double a, b, c;
    while (std::fscanf(p, "%63s %lf %lf %lf", name, &a, &b, &c) == 4) out[name] = {a, b, c};
    pclose(p);
#endif
    return out;
}

}  // namespace

int main() {
    qv_rt* rt = nullptr;
    quovix_init(&rt, nullptr);
    qv_library* tensor = qv_library_register(rt, qv_tensor_get_library());
    qv_library* ai = qv_library_register(rt, qv_ai_get_library());
    if (!tensor || !ai || !qvai::ai_begin(rt)) {
        std::fprintf(stderr, "the libraries did not register\n");
        return 1;
    }
    qvt::qt_seed(1);
    qv_type_block* type = qv_block_as_type(qv_library_find(ai, "AI.Linear"));
    std::printf("processor threads in the pool: %d\n", qvt::pool_workers() + 1);
    // Read to the end before any model of ours runs, so the two sides do not compete for the
    // processor.
    std::map<std::string, std::vector<double>> peer = torch_rates();
    struct bench_case {
        const char* name;
        std::vector<int32_t> input;
        int32_t classes;
        std::function<qv_tensor*(qv_block*, qv_tensor*)> forward;
        double target;
    };
    const bench_case cases[] = {
        {"mlp_2_64_64_3",
         {256, 2},
         3,
         [](qv_block* o, qv_tensor* x) {
             return mlp_forward(o, x, {2, 64, 64, 3});
         },
         2.0},
        {"mlp_784_256_10",
         {128, 784},
         10,
         [](qv_block* o, qv_tensor* x) {
             return mlp_forward(o, x, {784, 256, 10});
         },
         1.0},
        {"cnn_3_16_32", {64, 3, 32, 32}, 10, cnn_forward, 0.7},
    };
    std::printf("%-16s %12s %12s %10s %10s %10s %8s %8s\n", "model", "ours step/s", "torch best",
                "torch 1t", "torch 4t", "torch 8t", "ratio", "target");
    for (const bench_case& c : cases) {
        qv_block* owner = qv_block_create(rt, type);
        qv_tensor* x = random_tensor(c.input);
        qv_tensor* y = random_classes(c.input[0], c.classes);
        model m = {owner, [&](qv_tensor* in) { return c.forward(owner, in); }};
        double ours = rate(m, x, y);
        // A model the peer did not report gets zeros, which also makes its printed ratio 0 instead
        // of dividing by zero.
        std::vector<double> t = peer.count(c.name) ? peer[c.name] : std::vector<double>{0, 0, 0};
        double best = std::max(t[0], std::max(t[1], t[2]));
        std::printf("%-16s %12.1f %12.1f %10.1f %10.1f %10.1f %8.2f %8.2f\n", c.name, ours, best,
                    t[0], t[1], t[2], best > 0 ? ours / best : 0.0, c.target);
        // Parameters belong to the owner block, so they go before it does, and the next case
        // starts with a new owner.
        qvt::qt_params_release(owner);
        qv_block_destroy(owner, rt);
        qvt::qt_release(x);
        qvt::qt_release(y);
    }
    quovix_deinit(&rt);
    return 0;
}
