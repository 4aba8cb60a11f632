// Links read from a project file are checked before anyone walks them.
#include "bp_test_util.h"

using bp_test::project_ptr;

namespace {

// Wraps the given block and top lists in a project with one tab and one user block. The buffer
// starts empty, so a message the parser does not touch reads as "". The caller owns the returned
// record.
qv_bp_project* parse_tab(const std::string& blocks, const std::string& top, std::string* msg) {
    std::string text = R"({"format": "quovix-project", "version": 2, "user_blocks": [{"name": "u"}],
        "tabs": [{"name": "t", "blocks": [)" +
                       blocks + R"(], "top": [)" + top + "]}]}";
    char buf[160] = "";
    qv_bp_project* p = qv_blueprint_parse(text.c_str(), QV_BP_JSON, buf, sizeof buf);
    *msg = buf;
    return p;
}

// Every used block is reachable from the top list exactly once, through links that point
// at used slots, and each block's parent and prel name the link that holds it.
void expect_sound(const qv_bp_tab* t) {
    std::vector<int> seen(static_cast<size_t>(t->slot_count), 0);
    std::vector<std::pair<int, int>> stack;
    for (int i = 0; i < t->top_count; ++i) {
        int v = t->top[i];
        ASSERT_TRUE(v >= 0 && v < t->slot_count && t->blocks[v].used);
        EXPECT_EQ(t->blocks[v].parent, -1);
        stack.push_back({v, 0});
    }
    while (!stack.empty()) {
        // Both values are copied out before pop_back destroys the element they come from.
        const int v = stack.back().first, depth = stack.back().second;
        stack.pop_back();
        // The first visit compares 0 and leaves 1 behind. A second visit fails fatally and leaves
        // the function, so a cycle cannot keep the walk going.
        ASSERT_EQ(seen[v]++, 0) << "block " << v << " reached twice";
        EXPECT_LE(depth, QV_BP_MAX_NESTING);
        const qv_bp_block& b = t->blocks[v];
        // An ASSERT inside the lambda returns only from the lambda. A bad child is reported and
        // not pushed, and the walk goes on with the others.
        auto visit = [&](int c, int code) {
            if (c == -1) return;
            ASSERT_TRUE(c >= 0 && c < t->slot_count && t->blocks[c].used) << v << "->" << c;
            EXPECT_EQ(t->blocks[c].parent, v);
            EXPECT_EQ(t->blocks[c].prel, code);
            // Following next stays at the same depth, while a sub or args link goes one level
            // deeper.
            stack.push_back({c, depth + (code ? 1 : 0)});
        };
        visit(b.next, 0);
        // The link codes run on without a gap: 0 is next, 1 to 3 are sub[0] to sub[2], and 4 to 19
        // are args[0] to args[15].
        for (int k = 0; k < 3; ++k) visit(b.sub[k], k + 1);
        for (int k = 0; k < 16; ++k) visit(b.args[k], k + 4);
    }
    // Blocks that form a ring apart from the top list are never pushed, so only this pass over the
    // slots finds them.
    for (int s = 0; s < t->slot_count; ++s)
        if (t->blocks[s].used) {
            EXPECT_EQ(seen[s], 1) << "block " << s << " lost";
        }
}

TEST(BlueprintLinks, BadLinksAreMendedWithAMessage) {
    struct Case {
        const char* what;
        std::string blocks;
        std::string top;
    };
    // In "cycle" each block has a holder and the top list is empty, so the repair has to cut a
    // link and also give the tab a top block. In "cycle below a top block", block 1 is held by
    // both 0 and 2.
    const Case cases[] = {
        {"out of range", R"({"i": 0, "next": 99}, {"i": 1, "args": [-5, 70000]})", "0, 1"},
        {"to an unused slot", R"({"i": 0, "sub": [3]}, {"i": 4})", "0, 4"},
        {"to itself", R"({"i": 0, "next": 0})", "0"},
        {"held twice", R"({"i": 0, "next": 2}, {"i": 1, "sub": [2]}, {"i": 2})", "0, 1"},
        {"cycle", R"({"i": 0, "next": 1}, {"i": 1, "next": 2}, {"i": 2, "next": 0})", ""},
        {"cycle below a top block",
         R"({"i": 0, "next": 1}, {"i": 1, "next": 2}, {"i": 2, "next": 1})", "0"},
        {"wrong parent", R"({"i": 0, "next": 1}, {"i": 1, "parent": 5, "prel": 7})", "0"},
        {"held block in top", R"({"i": 0, "next": 1}, {"i": 1, "parent": 0, "prel": 0})", "0, 1"},
        {"top out of range and repeated", R"({"i": 0})", "0, 0, -1, 12"},
        {"orphan not in top", R"({"i": 0}, {"i": 3})", "0"},
    };
    for (const Case& c : cases) {
        std::string msg;
        project_ptr p(parse_tab(c.blocks, c.top, &msg));
        ASSERT_TRUE(p) << c.what;
        // rfind with position 0 can match only at the start, so it returns 0 when the message
        // begins with the prefix and npos otherwise.
        EXPECT_EQ(msg.rfind("projeto reparado: ", 0), 0u) << c.what << ": " << msg;
        expect_sound(&p->tabs[0]);
    }
}

TEST(BlueprintLinks, SoundProjectsReadWithoutRepairs) {
    std::string msg;
    // Block 3 sits in args[1] of block 1, so its prel is 4 + 1 = 5; block 2 sits in sub[0] and has
    // prel 1. Slots 4 and 5 are gaps, which need no repair.
    project_ptr p(parse_tab(
        R"({"i": 0, "next": 1}, {"i": 1, "parent": 0, "prel": 0, "sub": [2], "args": [-1, 3]},
                               {"i": 2, "parent": 1, "prel": 1}, {"i": 3, "parent": 1, "prel": 5}, {"i": 6})",
        "6, 0", &msg));
    ASSERT_TRUE(p);
    EXPECT_EQ(msg, "");
    // The order of the top list is kept as read, not sorted by index.
    EXPECT_EQ(p->tabs[0].top[0], 6);
    EXPECT_EQ(qv_blueprint_repair(p.get(), nullptr, 0), 0);
    project_ptr s(bp_test::sample_project());
    EXPECT_EQ(qv_blueprint_repair(s.get(), nullptr, 0), 0);
}

TEST(BlueprintLinks, FirstHolderKeepsADoublyHeldBlock) {
    std::string msg;
    project_ptr p(
        parse_tab(R"({"i": 0, "next": 2}, {"i": 1, "sub": [2]}, {"i": 2})", "0, 1", &msg));
    ASSERT_TRUE(p);
    // Slot 0 is the first to claim block 2, so its link stays and the later one from block 1
    // becomes -1. The parent is filled in to match, although the file gave none.
    EXPECT_EQ(p->tabs[0].blocks[0].next, 2);
    EXPECT_EQ(p->tabs[0].blocks[1].sub[0], -1);
    EXPECT_EQ(p->tabs[0].blocks[2].parent, 0);
}

TEST(BlueprintLinks, DeepNestingIsCut) {
    std::string blocks;
    // Each block holds the next one in sub[0], so the chain goes 40 blocks past the nesting limit.
    const int n = QV_BP_MAX_NESTING + 40;
    for (int i = 0; i < n; ++i) {
        if (i) blocks += ",";
        blocks += "{\"i\": " + std::to_string(i) + ", \"sub\": [" +
                  std::to_string(i + 1 < n ? i + 1 : -1) + "]}";
    }
    std::string msg;
    project_ptr p(parse_tab(blocks, "0", &msg));
    ASSERT_TRUE(p);
    EXPECT_NE(msg, "");
    expect_sound(&p->tabs[0]);
    EXPECT_EQ(p->tabs[0].top_count, 2);  // the deepest part stands on its own
    // a long stack of blocks one below the other is no nesting at all
    blocks.clear();
    // These blocks are joined by next alone and carry the right parent and prel, with -1 for both
    // on block 0. No depth builds up, so the message must stay empty.
    for (int i = 0; i < 5000; ++i) {
        if (i) blocks += ",";
        blocks += "{\"i\": " + std::to_string(i) +
                  ", \"next\": " + std::to_string(i + 1 < 5000 ? i + 1 : -1) +
                  ", \"parent\": " + std::to_string(i - 1) + ", \"prel\": " + (i ? "0" : "-1") +
                  "}";
    }
    project_ptr q(parse_tab(blocks, "0", &msg));
    ASSERT_TRUE(q);
    EXPECT_EQ(msg, "");
}

TEST(BlueprintLinks, TabAndUserBlockReferencesStayInRange) {
    const char* text = R"({"format": "quovix-project", "tabs": [{"comp_id": 3}, {"comp_id": 0}],
        "user_blocks": [{"tab": 9}, {"tab": 1}]})";
    char msg[160];
    project_ptr p(qv_blueprint_parse(text, QV_BP_JSON, msg, sizeof msg));
    ASSERT_TRUE(p);
    // With two user blocks and two tabs, comp_id 3 and tab 9 point past the end and become -1,
    // while 0 and 1 are in range and stay.
    EXPECT_EQ(p->tabs[0].comp_id, -1);
    EXPECT_EQ(p->tabs[1].comp_id, 0);
    EXPECT_EQ(p->user_blocks[0].tab, -1);
    EXPECT_EQ(p->user_blocks[1].tab, 1);
    EXPECT_STRNE(msg, "");
}

TEST(BlueprintLinks, RepairMendsARecordBuiltByACaller) {
    project_ptr p(qv_blueprint_new());
    qv_bp_tab* t = qv_blueprint_tab(p.get(), qv_blueprint_add_tab(p.get(), "t", 0));
    // The three blocks are used but none is in the top list. Links 0 to 1 and 1 to 0 then form a
    // ring, and block 2 is an orphan.
    for (int i = 0; i < 3; ++i) qv_blueprint_alloc_block(t);
    t->blocks[0].next = 1;
    t->blocks[1].next = 0;
    // This count lies beyond the user block array, so the repair has to bring it down to the
    // limit.
    p->user_block_count = 99;
    char msg[80];
    EXPECT_GT(qv_blueprint_repair(p.get(), msg, sizeof msg), 0);
    EXPECT_EQ(p->user_block_count, QV_BP_MAX_USER_BLOCKS);
    expect_sound(t);
    EXPECT_EQ(qv_blueprint_repair(nullptr, msg, sizeof msg), 0);
}

}  // namespace
