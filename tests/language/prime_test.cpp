// Primality against coreutils factor: every n up to a million and random n below 9e15.
#include "lang_test.h"
#include "qv_number.h"
#include "../fixtures/shell.h"

#include <fstream>
#include <random>
#include <sstream>

namespace {

// Runs factor on the numbers in `path` and checks qv_number_is_prime against each line
// ("n: p1 p2 ..."; prime when the only factor is n itself). Returns the primes seen.
int64_t compare_with_factor(const std::string& path, int64_t expected_lines) {
    int status = -1;
    std::string out = lang::shell("factor < " + path, &status);
    EXPECT_EQ(status, 0);
    std::istringstream lines(out);
    std::string line;
    int64_t seen = 0, primes = 0;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            ADD_FAILURE() << "factor: " << line;
            continue;
        }
        int64_t n = std::strtoll(line.c_str(), nullptr, 10);
        // Prime when factor lists n alone: "n: n".
        bool prime = n > 1 && line.size() == 2 * colon + 2 &&
                     line.compare(colon + 2, colon, line, 0, colon) == 0;
        ++seen;
        primes += prime;
        if (qv_number_is_prime(n) != prime) ADD_FAILURE() << line;
    }
    EXPECT_EQ(seen, expected_lines);
    return primes;
}

TEST(Primes, AgreeWithFactorUpToAMillion) {
    qvtest::temp_dir dir;
    std::string path = dir / "primes_small.txt";
    {
        std::ofstream f(path);
        for (int n = 1; n <= 1000000; ++n) f << n << '\n';
    }
    EXPECT_EQ(compare_with_factor(path, 1000000), 78498);  // pi(10^6)
}

TEST(Primes, AgreeWithFactorForRandomNumbersBelow9e15) {
    std::mt19937_64 gen(7);
    std::uniform_int_distribution<int64_t> below(2, 8999999999999999);
    qvtest::temp_dir dir;
    std::string path = dir / "primes_large.txt";
    {
        std::ofstream f(path);
        for (int i = 0; i < 10000; ++i) f << below(gen) << '\n';
        // Strong pseudoprimes to the small bases, Carmichael numbers, squares and
        // products of two primes near the top of the range.
        for (int64_t n : {3215031751LL, 2152302898747LL, 3474749660383LL, 341550071728321LL, 561LL,
                          1105LL, 41041LL, 825265LL, 321197185LL, 5394826801LL,
                          94868981LL * 94868983LL, 8999999999999971LL, 9007199254740881LL - 118,
                          4503599627370449LL, 4503599627370449LL * 2 - 1})
            f << n << '\n';
    }
    EXPECT_GT(compare_with_factor(path, 10015), 100);
}

}  // namespace
