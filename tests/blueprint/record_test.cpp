// The project record's operations and invariants.
#include <cmath>
#include <cstring>

#include "bp_test_util.h"

using bp_test::project_ptr;

namespace {

// None is written as -1 because 0 is a valid slot index; a slot that was merely zeroed would seem
// to link to block 0.
void expect_initialised_unused(const qv_bp_block& b) {
    EXPECT_EQ(b.used, 0);
    EXPECT_EQ(b.type[0], '\0');
    EXPECT_EQ(b.parent, -1);
    EXPECT_EQ(b.prel, -1);
    EXPECT_EQ(b.next, -1);
    for (int s : b.sub) EXPECT_EQ(s, -1);
    for (int a : b.args) EXPECT_EQ(a, -1);
}

TEST(BlueprintRecord, NewProjectIsEmptyWithNoneReferences) {
    project_ptr p(qv_blueprint_new());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tab_count, 0);
    EXPECT_EQ(p->user_block_count, 0);
    EXPECT_EQ(p->var_count, 0);
    // The loops cover the whole arrays, not just the counted entries, so a tab or user block added
    // later starts without a reference.
    for (const auto& t : p->tabs) EXPECT_EQ(t.comp_id, -1);
    for (const auto& u : p->user_blocks) EXPECT_EQ(u.tab, -1);
    qv_blueprint_add_tab(p.get(), "a", 0);
    qv_blueprint_alloc_block(qv_blueprint_tab(p.get(), 0));
    // Clearing also releases the tab's block array and brings back the -1 references, leaving the
    // record as a new one.
    qv_blueprint_clear(p.get());
    EXPECT_EQ(p->tab_count, 0);
    EXPECT_EQ(p->tabs[0].blocks, nullptr);
    EXPECT_EQ(p->tabs[0].comp_id, -1);
}

// Capacity starts at 64 and doubles until it exceeds the index, and the count becomes index + 1.
// Index 100 gives 64, then 128, and a count of 101; index 65535 is the last one allowed.
TEST(BlueprintRecord, TabSlotGrowsByTheCapacityRule) {
    struct Case {
        int index;
        int cap;
        int count;
    };
    const Case cases[] = {{0, 64, 1},      {63, 64, 64},    {64, 128, 65},
                          {100, 128, 101}, {128, 256, 129}, {65535, 65536, 65536}};
    for (const Case& c : cases) {
        // A zeroed tab is a valid empty tab, so these tests need no project around it.
        qv_bp_tab tab{};
        qv_bp_block* b = qv_blueprint_tab_slot(&tab, c.index);
        ASSERT_NE(b, nullptr) << c.index;
        EXPECT_EQ(tab.slot_cap, c.cap) << c.index;
        EXPECT_EQ(tab.slot_count, c.count) << c.index;
        // The slots skipped on the way to the index have to be initialised too, not only the one
        // asked for.
        for (int i = 0; i < tab.slot_count; ++i) expect_initialised_unused(tab.blocks[i]);
        qv_blueprint_tab_free(&tab);
    }
    qv_bp_tab tab{};
    qv_blueprint_tab_slot(&tab, 10);
    qv_blueprint_tab_slot(&tab, 200);  // doubled from 64 until it exceeds 200
    EXPECT_EQ(tab.slot_cap, 256);
    qv_blueprint_tab_free(&tab);
}

TEST(BlueprintRecord, SlotsAreInitialisedWhenTheCountReachesThem) {
    qv_bp_tab tab{};
    ASSERT_NE(qv_blueprint_tab_slot(&tab, 2), nullptr);
    // garbage where the array has room but the count has not come yet
    std::memset(&tab.blocks[3], 0x5a, sizeof(qv_bp_block) * 40);
    tab.blocks[1].used = 1;
    tab.blocks[1].next = 2;
    // The count goes from 3 to 21 within the capacity of 64, so nothing is reallocated. The slots
    // must therefore be initialised as the count passes them, not when memory is obtained.
    ASSERT_NE(qv_blueprint_tab_slot(&tab, 20), nullptr);
    EXPECT_EQ(tab.slot_count, 21);
    for (int i = 3; i <= 20; ++i) expect_initialised_unused(tab.blocks[i]);
    EXPECT_EQ(tab.blocks[1].used, 1);  // slots below the count keep what they hold
    EXPECT_EQ(tab.blocks[1].next, 2);
    // Slot 21 still holds the garbage, which covered slots 3 to 42. With the hint at the count,
    // the allocation has to extend the tab into it and reset it.
    tab.free_hint = 21;
    ASSERT_EQ(qv_blueprint_alloc_block(&tab), 21);
    const qv_bp_block& taken = tab.blocks[21];
    EXPECT_EQ(taken.used, 1);
    EXPECT_EQ(taken.type[0], '\0');
    EXPECT_EQ(taken.lit[0], '\0');
    EXPECT_EQ(taken.parent, -1);
    EXPECT_EQ(taken.next, -1);
    for (int a : taken.args) EXPECT_EQ(a, -1);
    qv_blueprint_tab_free(&tab);
}

TEST(BlueprintRecord, TabSlotRefusesIndexesOutOfRange) {
    qv_bp_tab tab{};
    EXPECT_EQ(qv_blueprint_tab_slot(&tab, 65536), nullptr);
    EXPECT_EQ(qv_blueprint_tab_slot(&tab, -1), nullptr);
    EXPECT_EQ(qv_blueprint_tab_slot(nullptr, 0), nullptr);
    // A refused index leaves the tab as it was, with nothing allocated.
    EXPECT_EQ(tab.slot_cap, 0);
    EXPECT_EQ(tab.slot_count, 0);
    EXPECT_EQ(tab.blocks, nullptr);
}

TEST(BlueprintRecord, AskingForAnUnusedSlotClearsItAndNormalisesArgs) {
    qv_bp_tab tab{};
    qv_bp_block* b = qv_blueprint_tab_slot(&tab, 3);
    // The slot is filled in while used is still 0, so the next request treats its contents as
    // stale and resets them.
    std::snprintf(b->type, sizeof b->type, "Stale");
    b->next = 9;
    b = qv_blueprint_tab_slot(&tab, 3);
    expect_initialised_unused(*b);
    // Once the slot is used, asking for it keeps its contents and only turns negative args into
    // -1: -7 becomes -1 and 4 stays.
    b->used = 1;
    b->args[2] = -7;
    b->args[3] = 4;
    b = qv_blueprint_tab_slot(&tab, 3);
    EXPECT_EQ(b->args[2], -1);
    EXPECT_EQ(b->args[3], 4);
    qv_blueprint_tab_free(&tab);
}

TEST(BlueprintRecord, AllocBlockSearchesForwardFromTheHint) {
    qv_bp_tab tab{};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(qv_blueprint_alloc_block(&tab), i);
    EXPECT_EQ(tab.free_hint, 5);
    // Freeing a slot by hand does not move the hint back. The search starts at 5 and never looks
    // at slot 2.
    tab.blocks[2].used = 0;
    EXPECT_EQ(qv_blueprint_alloc_block(&tab), 5);
    EXPECT_TRUE(tab.blocks[5].used);
    // slots below the count but at or after the hint are reused
    qv_blueprint_tab_slot(&tab, 9);
    // The count is now 10 with slots 6 to 9 unused, and the hint stands just after block 5, so 6
    // is taken without extending the tab.
    EXPECT_EQ(qv_blueprint_alloc_block(&tab), 6);
    qv_blueprint_tab_free(&tab);
    // Freeing the tab also resets the hint, so the same tab can be filled again from slot 0.
    EXPECT_EQ(qv_blueprint_alloc_block(&tab), 0);
    qv_blueprint_tab_free(&tab);
    EXPECT_EQ(qv_blueprint_alloc_block(nullptr), -1);
}

TEST(BlueprintRecord, AllocBlockStopsAtTheLastSlot) {
    qv_bp_tab tab{};
    ASSERT_NE(qv_blueprint_tab_slot(&tab, 65535), nullptr);
    // Every slot is unused here, yet the allocation fails: the search does not wrap round to the
    // slots before the hint, and no slot can be added after 65535.
    tab.free_hint = 65536;
    EXPECT_EQ(qv_blueprint_alloc_block(&tab), -1);
    qv_blueprint_tab_free(&tab);
}

TEST(BlueprintRecord, TopAddMovesAnExistingEntryToTheEnd) {
    qv_bp_tab tab{};
    for (int i : {4, 7, 9}) qv_blueprint_top_add(&tab, i);
    // Adding 4 again removes the old entry, closes the gap and appends it, so the count stays 3
    // and no block is listed twice.
    qv_blueprint_top_add(&tab, 4);
    ASSERT_EQ(tab.top_count, 3);
    EXPECT_EQ(tab.top[0], 7);
    EXPECT_EQ(tab.top[1], 9);
    EXPECT_EQ(tab.top[2], 4);
    EXPECT_EQ(tab.top_cap, 32);
    // Forty more entries make 43, which doubles the capacity from 32 to 64. The last one, 139,
    // lands at index 42.
    for (int i = 100; i < 140; ++i) qv_blueprint_top_add(&tab, i);
    EXPECT_EQ(tab.top_count, 43);
    EXPECT_EQ(tab.top_cap, 64);
    EXPECT_EQ(tab.top[42], 139);
    qv_blueprint_tab_free(&tab);
    EXPECT_EQ(tab.top, nullptr);
    EXPECT_EQ(tab.top_count, 0);
}

TEST(BlueprintRecord, LinkSetsBothEndsAndMinusOneClearsOnlyTheParent) {
    qv_bp_tab tab{};
    for (int i = 0; i < 8; ++i) qv_blueprint_alloc_block(&tab);
    // Code 5 means args[5 - 4], so the child goes into args[1] and records the same code as its
    // prel.
    qv_blueprint_link(&tab, 3, 5, 7);
    EXPECT_EQ(tab.blocks[3].args[1], 7);
    EXPECT_EQ(tab.blocks[7].parent, 3);
    EXPECT_EQ(tab.blocks[7].prel, 5);
    // With -1 there is no child to update, and the former child is not looked up. Block 7 goes on
    // naming block 3 until something else rewrites its parent and prel.
    qv_blueprint_link(&tab, 3, 5, -1);
    EXPECT_EQ(tab.blocks[3].args[1], -1);
    EXPECT_EQ(tab.blocks[7].parent, 3);
    EXPECT_EQ(tab.blocks[7].prel, 5);
    struct Case {
        int code;
        const int32_t* field;
    };
    // The reference and the field pointers below point into the tab's block array. They stay valid
    // because linking to slot 2 does not grow it.
    const qv_bp_block& p = tab.blocks[1];
    // The codes are the ones at the edges of each range: 1 and 3 for sub[0] and sub[2], 4 and 19
    // for args[0] and args[15].
    const Case cases[] = {
        {0, &p.next}, {1, &p.sub[0]}, {3, &p.sub[2]}, {4, &p.args[0]}, {19, &p.args[15]}};
    for (const Case& c : cases) {
        qv_blueprint_link(&tab, 1, c.code, 2);
        EXPECT_EQ(*c.field, 2) << c.code;
        EXPECT_EQ(tab.blocks[2].prel, c.code);
    }
    qv_blueprint_link(&tab, 8, 0, 1);  // parent beyond the slot count: nothing happens
    EXPECT_EQ(tab.blocks[1].parent, -1);
    qv_blueprint_tab_free(&tab);
}

// Linking a child beyond the capacity grows the tab, which moves the parent's slot.
TEST(BlueprintRecord, LinkToAChildThatGrowsTheTabKeepsTheParentLink) {
    qv_bp_tab tab{};
    qv_blueprint_alloc_block(&tab);
    // Index 5000 takes the capacity from 64 to 8192 in one call. A pointer to the parent taken
    // before the growth must not be written through afterwards.
    qv_blueprint_link(&tab, 0, 2, 5000);
    EXPECT_EQ(tab.blocks[0].sub[1], 5000);
    EXPECT_EQ(tab.blocks[5000].parent, 0);
    EXPECT_EQ(tab.blocks[5000].prel, 2);
    qv_blueprint_link(&tab, 0, 0, 70000);  // a child that cannot exist leaves no dangling link
    EXPECT_EQ(tab.blocks[0].next, -1);
    qv_blueprint_tab_free(&tab);
}

TEST(BlueprintRecord, AddTabNamesAndLimits) {
    project_ptr p(qv_blueprint_new());
    EXPECT_EQ(qv_blueprint_add_tab(p.get(), "Um", 0), 0);
    // A null or empty name gets a default built from the tab's position counted from one, so index
    // 1 becomes "Codigo 2".
    EXPECT_EQ(qv_blueprint_add_tab(p.get(), nullptr, 1), 1);
    EXPECT_EQ(qv_blueprint_add_tab(p.get(), "", 0), 2);
    EXPECT_STREQ(p->tabs[1].name, "Codigo 2");
    EXPECT_STREQ(p->tabs[2].name, "Codigo 3");
    EXPECT_EQ(p->tabs[1].composite, 1);
    EXPECT_EQ(p->tabs[1].comp_id, -1);
    // a long name is cut without splitting a character: 23 two-byte letters fill 46 bytes
    std::string accents;
    for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(qv_blueprint_add_tab(p.get(), accents.c_str(), 0), 3);
    // A 47th byte would be the first half of the 24th letter, so the cut falls back to 46.
    EXPECT_EQ(std::string(p->tabs[3].name), accents.substr(0, 46));
    while (p->tab_count < 8) qv_blueprint_add_tab(p.get(), "x", 0);
    // Eight tabs are the limit, so valid indexes run from 0 to 7 and the ninth tab is refused with
    // -1.
    EXPECT_EQ(qv_blueprint_add_tab(p.get(), "nona", 0), -1);
    EXPECT_EQ(qv_blueprint_add_tab(nullptr, "x", 0), -1);
    EXPECT_EQ(qv_blueprint_tab(p.get(), 8), nullptr);
    EXPECT_EQ(qv_blueprint_tab(p.get(), -1), nullptr);
    EXPECT_EQ(qv_blueprint_tab(p.get(), 7), &p->tabs[7]);
}

TEST(BlueprintRecord, VariableFromTextChoosesItsKind) {
    struct Case {
        const char* text;
        int kind;
        double num;
        const char* stored;
    };
    // A number must use up the whole text. A leading blank is accepted, so " 7" is an integer, but
    // "12 " stays text. Only plain decimal digits make an integer: "0x10" and "1e3" become reals,
    // as does a value too large for the integer type.
    const Case cases[] = {
        {"12", QV_BP_VAR_INTEGER, 12, ""},
        {" 7", QV_BP_VAR_INTEGER, 7, ""},
        {"-3", QV_BP_VAR_INTEGER, -3, ""},
        {"1.5", QV_BP_VAR_REAL, 1.5, ""},
        {"0x10", QV_BP_VAR_REAL, 16, ""},
        {"1e3", QV_BP_VAR_REAL, 1000, ""},
        {"99999999999999999999", QV_BP_VAR_REAL, 1e20, ""},
        {"12 ", QV_BP_VAR_TEXT, 0, "12 "},
        {"", QV_BP_VAR_TEXT, 0, ""},
        {"1,5", QV_BP_VAR_TEXT, 0, "1,5"},
        {"abc", QV_BP_VAR_TEXT, 0, "abc"},
        {"-", QV_BP_VAR_TEXT, 0, "-"},
    };
    for (const Case& c : cases) {
        project_ptr p(qv_blueprint_new());
        qv_blueprint_var_set_text(p.get(), "v", c.text);
        ASSERT_EQ(p->var_count, 1) << c.text;
        EXPECT_EQ(p->variables[0].kind, c.kind) << c.text;
        EXPECT_EQ(p->variables[0].num, c.num) << c.text;
        EXPECT_STREQ(p->variables[0].text, c.stored) << c.text;
    }
    project_ptr p(qv_blueprint_new());
    qv_blueprint_var_set_text(p.get(), "x", "inf");
    EXPECT_EQ(p->variables[0].kind, QV_BP_VAR_REAL);
    EXPECT_TRUE(std::isinf(p->variables[0].num));
    qv_blueprint_var_set_text(p.get(), "x", "texto");  // a text keeps the former number
    EXPECT_EQ(p->var_count, 1);
    EXPECT_EQ(p->variables[0].kind, QV_BP_VAR_TEXT);
    EXPECT_TRUE(std::isinf(p->variables[0].num));
    // A null or empty name is ignored, so no nameless variable is added.
    qv_blueprint_var_set_text(p.get(), "", "1");
    qv_blueprint_var_set_text(p.get(), nullptr, "1");
    EXPECT_EQ(p->var_count, 1);
}

TEST(BlueprintRecord, VariableNamesAndTextsAreCutAtCharacterBoundaries) {
    project_ptr p(qv_blueprint_new());
    std::string long_name(70, 'n');
    std::string text;
    for (int i = 0; i < 100; ++i) text += "\xE2\x82\xAC";  // three-byte euro signs
    qv_blueprint_var_set_text(p.get(), long_name.c_str(), text.c_str());
    EXPECT_EQ(std::string(p->variables[0].name), long_name.substr(0, 63));
    // 126 bytes are 42 euro signs of three bytes each; a 43rd would need 129.
    EXPECT_EQ(std::string(p->variables[0].text), text.substr(0, 126));
    // The lookup has to cut the name to the same 63 bytes before comparing. Comparing all 70 would
    // miss the stored name and add a second variable.
    qv_blueprint_var_set_text(p.get(), long_name.c_str(), "5");  // found again by its long name
    EXPECT_EQ(p->var_count, 1);
    EXPECT_EQ(p->variables[0].kind, QV_BP_VAR_INTEGER);
}

TEST(BlueprintRecord, VariablesStopAtTheLimit) {
    project_ptr p(qv_blueprint_new());
    char name[32];
    // The last three names find the table full and are dropped without disturbing it, while a name
    // already stored can still be given a new value.
    for (int i = 0; i < QV_BP_MAX_VARS + 3; ++i) {
        std::snprintf(name, sizeof name, "v%d", i);
        qv_blueprint_var_set_text(p.get(), name, "1");
    }
    EXPECT_EQ(p->var_count, QV_BP_MAX_VARS);
    qv_blueprint_var_set_text(p.get(), "v5", "2");
    EXPECT_EQ(p->variables[5].num, 2);
}

}  // namespace
