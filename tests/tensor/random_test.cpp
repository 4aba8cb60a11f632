// The seeded generator against an independent python reference of the published
// algorithms, and its documented edge cases.
#include "tensor_test_util.h"

#include <cstring>

namespace {

// Owns the parsed reference document and releases it on every way out of the test, failed
// assertions included.
struct reference {
    qv_json_node* root = nullptr;
    ~reference() { qv_json_release(root); }
    // The list and each element come back as references of their own, so both are released here
    // once read.
    std::vector<double> numbers(const char* key) const {
        std::vector<double> out;
        qv_json_node* list = qv_json_object_get(root, key);
        for (uint32_t i = 0; i < qv_json_array_length(list); ++i) {
            qv_json_node* x = qv_json_array_get(list, i);
            out.push_back(qv_json_as_number(x, -1));
            qv_json_release(x);
        }
        qv_json_release(list);
        return out;
    }
};

TEST(TensorRandom, StreamsMatchTheIndependentReference) {
    for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        int status;
        // The script's output doubles as the failure message, so a script error can be read in the
        // test log.
        std::string json = tt::run_python("random_reference.py " + std::to_string(seed), &status);
        ASSERT_EQ(status, 0) << json;
        reference ref;
        char err[128] = "";
        ref.root = qv_json_parse(json.c_str(), err, sizeof err);
        ASSERT_NE(ref.root, nullptr) << err;

        qvt::qt_seed(seed);
        std::vector<double> state = ref.numbers("state");
        ASSERT_EQ(state.size(), 4u);
        // A double holds every 32-bit integer exactly, so going through JSON numbers loses
        // nothing.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(qvt::s_rng[i], static_cast<uint32_t>(state[i]));
        for (double want : ref.numbers("steps"))
            ASSERT_EQ(qvt::rng_step(), static_cast<uint32_t>(want));

        // The steps above moved the state on, so the stream starts again here. Uniforms, normals
        // and the permutation then draw from it in this order without reseeding, and changing the
        // order would break the match.
        qvt::qt_seed(seed);
        // Seeding does not clear a stored spare normal, so it has to be dropped by hand or the
        // first normal would come from an older stream.
        qvt::s_has_spare = 0;
        for (double want : ref.numbers("uniform"))
            ASSERT_EQ(qvt::qt_randu(), static_cast<float>(want));
        // The normals use logf; the reference rounds a double logarithm, which may differ
        // from it in the last bit.
        for (double want : ref.numbers("normal"))
            ASSERT_NEAR(qvt::qt_randn(), want, 4e-7 * std::max(1.0, std::fabs(want)));
        tt::tensor_ptr perm(qvt::qt_permutation(50));
        ASSERT_NE(perm, nullptr);
        std::vector<double> want = ref.numbers("permutation");
        ASSERT_EQ(perm->numel, want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(perm->data[i], static_cast<float>(want[i]));
    }
}

TEST(TensorRandom, SeedingFollowsSplitMix64) {
    // The state words after seed 1 are SplitMix64's mixes of 1 + (i + 2) * golden, made odd.
    qvt::qt_seed(1);
    uint32_t first = qvt::s_rng[0];
    // The value for word 0, where i + 2 is 2. The lines below repeat the mixing in 64 bits, and
    // the check keeps the low 32 with the last bit set.
    uint64_t z = 1 + 2 * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    EXPECT_EQ(first, static_cast<uint32_t>(z) | 1u);
    qvt::qt_seed(0);
    // An odd word is never zero, so no seed can leave the state all zero.
    for (uint32_t w : qvt::s_rng) EXPECT_EQ(w & 1u, 1u);
}

TEST(TensorRandom, UniformStaysBelowOne) {
    qvt::qt_seed(3);
    float hi = 0;
    for (int i = 0; i < 200000; ++i) {
        float u = qvt::qt_randu();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        hi = std::max(hi, u);
    }
    // About 200 of the 200000 draws should land above this, so a range that stops short would
    // show.
    EXPECT_GT(hi, 0.999f);
    // The largest possible draw, all 24 bits set, is 1 - 2^-24 and not 1.
    qvt::s_rng[0] = 0xFFFFFFFFu;
    qvt::s_rng[3] = 0;
    // 16777216 is 2^24, so the expected value is the largest float below 1; rounding up would give
    // 1 itself.
    EXPECT_EQ(qvt::qt_randu(), 1.0f - 1.0f / 16777216.0f);
}

TEST(TensorRandom, NormalsComeInPolarPairsAndTheSpareSurvivesReseeding) {
    // Without this a spare left by an earlier test would be returned as the first number.
    qvt::s_has_spare = 0;
    qvt::qt_seed(11);
    float first = qvt::qt_randn();
    // Taken between the two calls, so an unchanged state proves that the second number cost no
    // draw.
    uint32_t state_after_pair[4];
    std::memcpy(state_after_pair, qvt::s_rng, sizeof state_after_pair);
    float second = qvt::qt_randn();  // the stored spare: no generator step
    EXPECT_EQ(std::memcmp(state_after_pair, qvt::s_rng, sizeof state_after_pair), 0);
    EXPECT_NE(first, second);

    // Both numbers of the pair were used up, so this call makes a new pair from seed 11 and leaves
    // its second half waiting.
    qvt::qt_seed(11);
    EXPECT_EQ(qvt::qt_randn(), first);
    qvt::qt_seed(99);  // a pending spare is still returned after reseeding
    EXPECT_EQ(qvt::qt_randn(), second);
}

TEST(TensorRandom, NormalsHaveUnitSpread) {
    qvt::s_has_spare = 0;
    qvt::qt_seed(5);
    double sum = 0, sq = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        double x = qvt::qt_randn();
        sum += x;
        sq += x * x;
    }
    // With 200000 draws the mean's standard error is about 0.0022 and that of the mean square
    // about 0.0032, so both bounds leave more than four of them. The fixed seed makes the outcome
    // repeatable.
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(sq / n, 1.0, 0.02);
}

TEST(TensorRandom, Permutations) {
    qvt::qt_seed(2);
    tt::tensor_ptr empty(qvt::qt_permutation(0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(tt::shape_of(empty.get()), std::vector<int32_t>{0});
    tt::tensor_ptr one(qvt::qt_permutation(1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(tt::values_of(one.get()), std::vector<float>{1});
    EXPECT_EQ(qvt::qt_permutation(-3), nullptr);
    EXPECT_STREQ(qvt::qt_last_error(), "permutação de -3");
    tt::tensor_ptr p(qvt::qt_permutation(1000));
    std::vector<float> v = tt::values_of(p.get());
    // After sorting, position i must hold i + 1: the numbers count from 1, and a repeated or
    // missing one would shift the rest.
    std::sort(v.begin(), v.end());
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(v[static_cast<size_t>(i)], static_cast<float>(i + 1));
}

TEST(TensorRandom, FirstDrawSeedsLazily) {
    // The flag and the words are both cleared, so only seeding inside the draw can make the state
    // nonzero again.
    qvt::s_rng_seeded = 0;
    std::memset(qvt::s_rng, 0, sizeof qvt::s_rng);
    qvt::qt_randu();
    EXPECT_EQ(qvt::s_rng_seeded, 1);
    EXPECT_TRUE(qvt::s_rng[0] | qvt::s_rng[1] | qvt::s_rng[2] | qvt::s_rng[3]);
}

}  // namespace
