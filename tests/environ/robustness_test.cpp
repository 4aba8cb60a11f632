// Settings files of any content import without harm, and any table comes back from its
// own export unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "qv_environ.h"
#include "../fixtures/shell.h"

namespace {

// Runs 200 random tables and then 200 random files from one generator with a fixed seed, so a
// failing round recurs on a rerun. Each table goes through set, export, reset and import, and is
// then compared by position, so order counts too. The store is shared by the whole process and a
// reset leaves the environment alone, hence the reset in each round and the unsetting of names
// after it.
TEST(SettingsRobustness, AnyTableRoundTripsThroughItsFile) {
    std::mt19937 rng(99);
    const std::string alphabet = "#,\"\r\n ab=\t\xc3\xa9;chave,valor";
    std::string dir = qvtest::temp_root() + "/qv-env-rand-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string path = std::string(dir) + "/s.csv";
    for (int round = 0; round < 200; ++round) {
        qv_environ_reset();
        std::vector<std::pair<std::string, std::string>> want;
        int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            // The alphabet has no digits, so QV_R1 with a suffix can never equal QV_R11; the names
            // stay distinct and the import must give back n entries.
            std::string name = "QV_R" + std::to_string(i), value;
            size_t extra = rng() % 6;
            for (size_t k = 0; k < extra; ++k) name += alphabet[rng() % alphabet.size()];
            // A leading #, quote or line break must not be taken for a comment, a quoted field or
            // a blank line.
            if (rng() % 3 == 0) name.insert(name.begin(), alphabet[rng() % alphabet.size()]);
            size_t len = rng() % 40;
            for (size_t k = 0; k < len; ++k) value += alphabet[rng() % alphabet.size()];
            qv_environ_set(name.c_str(), value.c_str());
            want.emplace_back(name, value);
        }
        ASSERT_TRUE(qv_environ_export_csv_meta(path.c_str(), "meta", "x\ny"))
            << qv_environ_last_error();
        qv_environ_reset();
        ASSERT_TRUE(qv_environ_import_csv(path.c_str()));
        ASSERT_EQ(qv_environ_count(), n) << round;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(want[i].first, qv_environ_key(i)) << round;
            ASSERT_EQ(want[i].second, qv_environ_value_at(i)) << round;
        }
        for (const auto& [k, v] : want) unsetenv(k.c_str());
    }
    // random bytes import without crashing
    for (int round = 0; round < 200; ++round) {
        std::string junk;
        size_t len = rng() % 300;
        for (size_t k = 0; k < len; ++k) junk += static_cast<char>(rng() % 256);
        std::ofstream(path, std::ios::binary) << junk;
        qv_environ_reset();
        EXPECT_TRUE(qv_environ_import_csv(path.c_str()));
        for (int i = 0; i < qv_environ_count(); ++i) unsetenv(qv_environ_key(i));
    }
    qv_environ_reset();
    std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
