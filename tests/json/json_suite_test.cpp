// The JSONTestSuite parsing cases: every y_ case parses, every n_ case fails unless the
// parser's documented leniency accepts it, and nothing crashes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "json_tree.h"
#include "quovix.h"

namespace {

// n_ cases the grammar accepts on purpose:
const std::set<std::string> k_accepted_by_design = {
    // Numbers: the span may omit the integer or fraction digits, keep leading zeros and
    // leave an exponent without digits; a lone '-' reads as 0.
    "n_number_-01.json",
    "n_number_-2..json",
    "n_number_0.e1.json",
    "n_number_2.e+3.json",
    "n_number_2.e-3.json",
    "n_number_2.e3.json",
    "n_number_neg_int_starting_with_zero.json",
    "n_number_real_without_fractional_part.json",
    "n_number_with_leading_zero.json",
    "n_number_0.3e+.json",
    "n_number_0.3e.json",
    "n_number_0_capital_E+.json",
    "n_number_0_capital_E.json",
    "n_number_0e+.json",
    "n_number_0e.json",
    "n_number_1.0e+.json",
    "n_number_1.0e-.json",
    "n_number_1.0e.json",
    "n_number_9.e+.json",
    "n_number_neg_real_without_int_part.json",
    "n_array_just_minus.json",
    // Raw bytes inside strings are copied as they are, control characters included.
    "n_string_unescaped_ctrl_char.json",
    "n_string_unescaped_newline.json",
    "n_string_unescaped_tab.json",
    // Vertical tab and form feed count as white space.
    "n_structure_whitespace_formfeed.json",
};

std::string decode_base64(const std::string& in) {
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -8;
    for (char c : in) {
        size_t d = chars.find(c);
        if (d == std::string::npos) break;
        val = (val << 6) + static_cast<int>(d);
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((val >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

TEST(JsonTestSuite, AcceptsValidAndRejectsInvalidDocuments) {
    std::ifstream in(QV_JSON_SUITE_FILE);
    ASSERT_TRUE(in) << "run tests/json/export_suite.mjs (the json_suite_export test)";
    std::string line;
    std::vector<std::string> wrongly_rejected, wrongly_accepted, stale_exceptions, not_round_trip;
    std::set<std::string> seen;
    int cases = 0;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string name = line.substr(0, tab);
        std::string doc = decode_base64(line.substr(tab + 1));
        ++cases;
        seen.insert(name);
        char err[128];
        qv_json_node* root = qv_json_parse_len(doc.data(), doc.size(), err, sizeof err);
        if (root) {
            char* text = qv_json_stringify(root);  // writing any parsed tree must work too
            ASSERT_NE(text, nullptr) << name;
            // and what it writes reads back into the same tree
            qv_json_node* again = qv_json_parse(text, err, sizeof err);
            if (!qv_json_test::same_tree(root, again)) not_round_trip.push_back(name);
            qv_json_release(again);
            free(text);
        }
        qv_json_release(root);
        bool accepted = root != nullptr;
        if (name[0] == 'y' && !accepted) wrongly_rejected.push_back(name + ": " + err);
        if (name[0] == 'n') {
            bool excused = k_accepted_by_design.count(name) > 0;
            if (accepted && !excused) wrongly_accepted.push_back(name);
            if (!accepted && excused) stale_exceptions.push_back(name);
        }
    }
    EXPECT_GT(cases, 300);
    for (const std::string& name : k_accepted_by_design)
        EXPECT_TRUE(seen.count(name)) << "not in the corpus: " << name;
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& x : v) s += x + "\n";
        return s;
    };
    EXPECT_TRUE(wrongly_rejected.empty()) << join(wrongly_rejected);
    EXPECT_TRUE(wrongly_accepted.empty()) << join(wrongly_accepted);
    EXPECT_TRUE(not_round_trip.empty()) << "written text reads back differently:\n"
                                        << join(not_round_trip);
    EXPECT_TRUE(stale_exceptions.empty()) << "rejected although listed as accepted:\n"
                                          << join(stale_exceptions);
}

}  // namespace
