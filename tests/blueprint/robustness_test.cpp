// Damaged project files never crash the reader, and whatever it accepts is safe to walk.
#include <random>

#include "bp_test_util.h"

using bp_test::project_ptr;

namespace {

// Checks that indexes stay in range and point at used slots; it does not count holders. Its
// ASSERTs return only from this function, so a caller that loops has to look at HasFatalFailure
// itself.
void expect_walkable(const qv_bp_project* p) {
    ASSERT_GE(p->tab_count, 0);
    ASSERT_LE(p->tab_count, QV_BP_MAX_TABS);
    for (int i = 0; i < p->tab_count; ++i) {
        const qv_bp_tab* t = &p->tabs[i];
        ASSERT_LE(t->slot_count, t->slot_cap);
        for (int k = 0; k < t->top_count; ++k) {
            int v = t->top[k];
            ASSERT_TRUE(v >= 0 && v < t->slot_count && t->blocks[v].used);
        }
        for (int s = 0; s < t->slot_count; ++s) {
            const qv_bp_block& b = t->blocks[s];
            if (!b.used) continue;
            auto ok = [&](int c) {
                return c == -1 || (c >= 0 && c < t->slot_count && t->blocks[c].used);
            };
            ASSERT_TRUE(ok(b.next) && ok(b.parent));
            for (int c : b.sub) ASSERT_TRUE(ok(c));
            for (int c : b.args) ASSERT_TRUE(ok(c));
        }
        // comp_id indexes the user blocks, with -1 for none, so it has to stay below their count.
        ASSERT_TRUE(t->comp_id >= -1 && t->comp_id < p->user_block_count);
    }
}

TEST(BlueprintRobustness, MutatedFilesAreRefusedOrSafe) {
    std::string base =
        bp_test::read_file(std::string(QV_SOURCE_DIR) + "/tests/data/blueprint/projeto.json");
    ASSERT_FALSE(base.empty());
    // The fixed seed gives the same edits on every run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    const char pieces[] = "{}[],:\"-0123456789eE.\\ntruefalsenull";
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // The remainder needs a text that is not empty, which the refill with '{' at the end
            // of each edit ensures.
            size_t at = rng() % text.size();
            switch (rng() % 4) {
            // The - 1 leaves out the array's terminating NUL, which would cut the text short when
            // it is read through c_str().
            case 0: text[at] = pieces[rng() % (sizeof pieces - 1)]; break;
            // The count may run past the end; erase then stops at the last character.
            case 1: text.erase(at, 1 + rng() % 20); break;
            case 2: text.insert(at, 1, pieces[rng() % (sizeof pieces - 1)]); break;
            // Gives a byte from 1 to 255, never 0, for the same reason. Many results are not valid
            // UTF-8.
            default: text[at] = static_cast<char>(1 + rng() % 255);
            }
            if (text.empty()) text.push_back('{');
        }
        char err[160];
        project_ptr p(qv_blueprint_parse(text.c_str(), QV_BP_JSON, err, sizeof err));
        if (!p) continue;
        ++accepted;
        expect_walkable(p.get());
        // Writing the record as XML makes a second pass over it, through code that did not read
        // it.
        char* again = qv_blueprint_serialize(p.get(), QV_BP_XML, 1);
        ASSERT_NE(again, nullptr);
        std::free(again);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(accepted, 100);  // the mutations also reach the record reader, not only the parser
}

TEST(BlueprintRobustness, HostileNumbersAndShapes) {
    // These texts are valid JSON with values of the wrong type or size, and each must be accepted
    // rather than refused. Converting a double such as 1e300 to int is undefined in C++, so the
    // range has to be checked before the conversion. In the last text, adding one to 2147483647
    // would overflow a 32-bit int.
    const char* texts[] = {
        R"({"format": "quovix-project", "cur_tab": 1e300, "tabs": [{"comp_id": -1e300, "color": "x",
           "blocks": [{"i": 1e300}, {"i": -0.5, "x": 1e300, "next": 1e20, "sub": {}, "args": "x", "in_text": [1, null]}],
           "top": [1e300, -1e300, "a", null], "groups": [1, 2]}]})",
        R"({"format": "quovix-project", "tabs": {"a": 1}, "user_blocks": 5, "variables": [1, [], {"num": "1"}]})",
        R"({"format": "quovix-project", "tabs": [1, "a", [], null], "user_blocks": [{"inputs": {}, "parts": [1, [], {"kind": 1e99}]}]})",
        // A file before version 2 moves link places past the mouths up by one: not past the
        // integers.
        R"({"format": "quovix-project", "version": 1, "tabs": [{"blocks": [{"i": 0, "next": 1},
           {"i": 1, "parent": 0, "prel": 1e60}, {"i": 2, "parent": 0, "prel": 2147483647}]}]})",
    };
    for (const char* t : texts) {
        char err[160];
        project_ptr p(qv_blueprint_parse(t, QV_BP_JSON, err, sizeof err));
        ASSERT_TRUE(p) << err;
        expect_walkable(p.get());
    }
    // nesting deeper than the JSON parser's limit is an error, not a crash
    std::string deep = R"({"format": "quovix-project", "tabs": )" + std::string(100000, '[');
    char err[160];
    EXPECT_EQ(qv_blueprint_parse(deep.c_str(), QV_BP_JSON, err, sizeof err), nullptr);
}

}  // namespace
