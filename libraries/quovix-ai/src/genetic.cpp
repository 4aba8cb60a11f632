// A real-coded genetic algorithm on [individuals, genes] tensors: random populations,
// elitism with tournaments, uniform crossover and normal mutation, and the best row.
#include "ai_internal.h"

#include <cstring>

namespace qvai {

namespace {

// Draws three rows with replacement and returns the one with the highest score; on a tie the
// earlier draw stays. There must be at least one score.
int64_t tournament(const qv_tensor* scores) {
    int64_t n = static_cast<int64_t>(scores->numel);
    auto draw = [n] {
        auto c = static_cast<int64_t>(A->randu() * static_cast<float>(n));
        // The float product can round up to n itself, so the clamp keeps the index on a real row.
        // With n = 4, a draw of 0.6 gives 2.4 and so row 2.
        return c > n - 1 ? n - 1 : c;
    };
    int64_t best = draw();
    for (int k = 0; k < 2; ++k) {
        int64_t c = draw();
        if (scores->data[c] > scores->data[best]) best = c;
    }
    return best;
}

// Ties go to the lowest index: {1, 3, 3} gives 1. Empty scores would still give 0, so both callers
// refuse zero individuals first.
int64_t first_best(const qv_tensor* scores) {
    int64_t best = 0;
    for (uint64_t i = 1; i < scores->numel; ++i)
        if (scores->data[i] > scores->data[best]) best = static_cast<int64_t>(i);
    return best;
}

}  // namespace

qv_tensor* ai_ga_pop(int64_t n, int64_t genes) {
    int64_t wide[2] = {n, genes};
    // The sizes are checked in 64 bits, before the casts below could cut them.
    if (!checked_numel(2, wide, "população")) return nullptr;
    int32_t shape[2] = {static_cast<int32_t>(n), static_cast<int32_t>(genes)};
    qv_tensor* y = A->alloc(2, shape);
    for (uint64_t i = 0; y && i < y->numel; ++i) y->data[i] = 2.0f * A->randu() - 1.0f;
    return y;
}

qv_tensor* ai_ga_next(qv_tensor* pop, qv_tensor* scores, float sigma) {
    const char* msg =
        "nova geração: a população é [indivíduos, genes] e as notas uma por indivíduo";
    if (pop->ndim != 2 || scores->numel != static_cast<uint64_t>(pop->shape[0]))
        return fail("%s", msg);
    int64_t n = pop->shape[0], g = pop->shape[1];
    // No individual means no elite and no score to read: the block's own message.
    if (n == 0) return fail("%s", msg);
    qv_tensor* y = A->alloc_like(pop);
    if (!y) return nullptr;
    if (n == 1) {
        std::memcpy(y->data, pop->data, static_cast<size_t>(g) * sizeof(float));
        return y;
    }
    // Row 0 is the best individual copied without mutation, so its genes survive the generation.
    int64_t elite = first_best(scores);
    std::memcpy(y->data, pop->data + elite * g, static_cast<size_t>(g) * sizeof(float));
    for (int64_t i = 1; i < n; ++i) {
        // Both tournaments can pick the same row; the child is then that row plus mutation.
        int64_t a = tournament(scores), b = tournament(scores);
        for (int64_t j = 0; j < g; ++j) {
            float u = A->randu();
            float gene = u < 0.5f ? pop->data[a * g + j] : pop->data[b * g + j];
            y->data[i * g + j] = gene + A->randn() * sigma;
        }
    }
    return y;
}

qv_tensor* ai_ga_best(qv_tensor* pop, qv_tensor* scores) {
    // The axis count is tested first because shape[0] is read next.
    if (pop->ndim != 2 || scores->numel != static_cast<uint64_t>(pop->shape[0]) ||
        pop->shape[0] == 0)
        return fail("melhor: a população é [indivíduos, genes] e as notas uma por indivíduo");
    int32_t g = pop->shape[1];
    qv_tensor* y = A->alloc(1, &g);
    if (y)
        std::memcpy(y->data, pop->data + first_best(scores) * g,
                    static_cast<size_t>(g) * sizeof(float));
    return y;
}

}  // namespace qvai
