// Edge cases of the AI blocks that no reference run covers: greedy and tied sampling, one-hot
// rows, random flips, tied accuracy, and the causality of the LSTM and of causal attention.
#include "ai_test_util.h"

#include <cmath>

namespace {

std::vector<float> out_values(qv_block* b) {
    qv_tensor* y = at::runtime::out(b);
    return y ? at::values_of(y) : std::vector<float>{};
}

struct sample_case {
    const char* what;
    const char* logits;
    const char* temperature;
    const char* top;
    std::vector<float> symbols;  // the output, one per row
};

// Temperature 0 is the first largest value (ignoring top); top 1 is the largest too.
TEST(AiEdges, SampleGreedyAndTopOne) {
    const sample_case cases[] = {
        {"greedy", "1, 5, 2; 0, -1, 3", "0", "0", {2, 3}},
        {"greedy, first of ties", "4, 1, 4; 2, 2, 2", "0", "0", {1, 1}},
        {"greedy ignores top", "1, 5, 2", "0", "3", {2}},
        {"negative temperature is greedy", "1, 5, 2", "-1", "1", {2}},
        {"top 1, one largest", "0.5, 3, -2; 9, 1, 8", "1", "1", {2, 1}},
        {"no axes: one symbol", "7", "1", "0", {1}},
        {"no axes, greedy", "7", "0", "0", {1}},
        {"one column", "1; 2; 3", "1", "0", {1, 1, 1}},
        {"no columns", ";;", "1", "0", {}},
    };
    at::runtime r;
    for (const sample_case& c : cases) {
        SCOPED_TRACE(c.what);
        qv_block* b = r.make("AI.Sample", {c.logits, c.temperature, c.top});
        ASSERT_EQ(r.eval(b), "");
        EXPECT_EQ(out_values(b), c.symbols);
    }
}

// A top at or past the vocabulary cuts nothing: the same seed draws the same symbols as top 0.
// With top 1 and tied largest values, every tied value stays a candidate, about evenly.
TEST(AiEdges, SampleTopAtOrPastTheVocabularyAndTies) {
    at::runtime r;
    std::string rows;
    for (int i = 0; i < 4000; ++i) rows += std::string(i ? "; " : "") + "0.3, 2, -1, 2";
    auto draw = [&](const char* temperature, const char* top) {
        EXPECT_EQ(r.eval(r.make("Tensor.Seed", {"11"})), "");
        qv_block* b = r.make("AI.Sample", {rows, temperature, top});
        EXPECT_EQ(r.eval(b), "");
        return out_values(b);
    };
    std::vector<float> free_draws = draw("1", "0");
    ASSERT_EQ(free_draws.size(), 4000u);
    for (const char* top : {"4", "5", "1000"}) {
        SCOPED_TRACE(top);
        EXPECT_EQ(draw("1", top), free_draws);
    }
    for (const char* top : {"1", "2"}) {
        SCOPED_TRACE(top);
        std::vector<int> count(5, 0);
        for (float s : draw("1", top)) ++count[static_cast<int>(s)];
        EXPECT_EQ(count[1] + count[3], 0);
        EXPECT_NEAR(count[2] / 4000.0, 0.5, 0.04);
        EXPECT_NEAR(count[4] / 4000.0, 0.5, 0.04);
    }
}

TEST(AiEdges, OneHotRows) {
    const struct {
        const char* classes;
        const char* count;
        std::vector<int32_t> shape;
        std::vector<float> rows;
    } cases[] = {
        {"1, 0, 3", "3", {3, 3}, {1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"2.4, 0.5, 3.5", "3", {3, 3}, {0, 1, 0, 1, 0, 0, 0, 0, 0}},  // rounded: 2, 1, 4
        {"-1, 4, 2", "3", {3, 3}, {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"1, 2; 2, 1", "2", {4, 2}, {1, 0, 0, 1, 0, 1, 1, 0}},  // any shape, read flat
        {"7", "0", {1, 0}, {}},
    };
    at::runtime r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classes);
        qv_block* b = r.make("AI.OneHot", {c.classes, c.count});
        ASSERT_EQ(r.eval(b), "");
        qv_tensor* y = at::runtime::out(b);
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(at::shape_of(y), c.shape);
        if (!c.rows.empty()) {
            EXPECT_EQ(at::values_of(y), c.rows);
        }
        EXPECT_EQ(y->requires_grad, 0);
    }
}

// Ties predict the first of the equal largest logits; classes are rounded.
TEST(AiEdges, AccuracyTies) {
    const struct {
        const char* logits;
        const char* classes;
        double accuracy;
    } cases[] = {
        {"1, 3, 3; 2, 2, 2; 0, 5, 1", "2, 1, 2", 1.0},
        {"1, 3, 3; 2, 2, 2; 0, 5, 1", "3, 2, 2", 1.0 / 3},
        {"1, 3, 3; 2, 2, 2; 0, 5, 1", "2.4, 0.6, 1.6", 1.0},
        {"5, 5", "2", 0.0},
        {"4", "1", 1.0},  // no axes: one row of one class
    };
    at::runtime r;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.logits) + " / " + c.classes);
        qv_block* b = r.make("AI.Accuracy", {c.logits, c.classes});
        ASSERT_EQ(r.eval(b), "");
        ASSERT_EQ(b->outputs[0].kind, QV_REAL);
        EXPECT_DOUBLE_EQ(b->outputs[0].payload.r, c.accuracy);
    }
}

// Each sample is, as a whole, either an exact copy or mirrored along its width (every channel
// and row), by one uniform draw per sample in order: below 0.5 mirrors.
TEST(AiEdges, RandFlipPerSample) {
    at::runtime r;
    const int n = 64, ch = 2, h = 3, w = 4;
    std::vector<float> xs(n * ch * h * w);
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<float>(i);
    at::tensor_ptr x = at::make({n, ch, h, w}, xs);
    x->requires_grad = 1;
    qvt::qt_seed(5);
    std::vector<bool> mirrored;
    for (int i = 0; i < n; ++i) mirrored.push_back(qvt::qt_randu() < 0.5f);
    qvt::qt_seed(5);
    qv_block* flip = r.connect(r.make("AI.RandFlip"), 0, r.source(x.get()));
    ASSERT_EQ(r.eval(flip), "");
    qv_tensor* y = at::runtime::out(flip);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(at::shape_of(y), at::shape_of(x.get()));
    EXPECT_EQ(y->requires_grad, 0);  // no node is recorded
    int flips = 0;
    for (int s = 0; s < n; ++s) {
        flips += mirrored[s];
        for (int row = 0; row < ch * h; ++row)
            for (int c = 0; c < w; ++c) {
                size_t at = (static_cast<size_t>(s) * ch * h + row) * w;
                ASSERT_EQ(y->data[at + c], x->data[at + (mirrored[s] ? w - 1 - c : c)])
                    << "sample " << s;
            }
    }
    EXPECT_GT(flips, 16);
    EXPECT_LT(flips, 48);
    EXPECT_EQ(r.eval(r.connect(r.make("AI.RandFlip"), 0, r.make("Tensor.Zeros", {"2,3,4"}))),
              "espelhe aleatoriamente precisa de [lote, canais, altura, largura]");
}

// Changing the input at time t and later never changes an output before t; for the layers
// that may look ahead (attention without the causal flag), it does.
TEST(AiEdges, CausalLayersNeverLookAhead) {
    const struct {
        const char* what;
        bool causal;
        qv_tensor* (*run)(qv_block*, qv_tensor*);
    } cases[] = {
        {"LSTM", true, [](qv_block* b, qv_tensor* x) { return qvai::ai_lstm(b, x, 5); }},
        {"causal attention", true,
         [](qv_block* b, qv_tensor* x) { return qvai::ai_attention(b, x, 2, true); }},
        {"attention", false,
         [](qv_block* b, qv_tensor* x) { return qvai::ai_attention(b, x, 2, false); }},
    };
    const int batch = 2, steps = 5, dim = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        at::runtime r;
        qv_block* layer = r.make("AI.Linear");
        qvt::qt_seed(3);
        std::vector<float> xs(batch * steps * dim);
        for (float& v : xs) v = qvt::qt_randu() * 2 - 1;
        at::tensor_ptr x = at::make({batch, steps, dim}, xs);
        at::tensor_ptr base(c.run(layer, x.get()));
        ASSERT_NE(base, nullptr) << qvt::qt_last_error();
        int out_dim = base->shape[2];
        for (int t = 0; t < steps; ++t) {
            SCOPED_TRACE(t);
            std::vector<float> changed = xs;
            for (int b = 0; b < batch; ++b)
                for (int u = t; u < steps; ++u)
                    for (int d = 0; d < dim; ++d) changed[(b * steps + u) * dim + d] += 0.75f;
            at::tensor_ptr x2 = at::make({batch, steps, dim}, changed);
            at::tensor_ptr y(c.run(layer, x2.get()));
            ASSERT_NE(y, nullptr);
            bool earlier_moved = false, later_moved = false;
            for (int b = 0; b < batch; ++b)
                for (int u = 0; u < steps; ++u)
                    for (int d = 0; d < out_dim; ++d) {
                        size_t i = (b * steps + u) * out_dim + d;
                        bool moved = y->data[i] != base->data[i];
                        (u < t ? earlier_moved : later_moved) |= moved;
                    }
            EXPECT_TRUE(later_moved);
            if (t > 0) {
                EXPECT_EQ(earlier_moved, !c.causal);
            }
        }
    }
}

}  // namespace
