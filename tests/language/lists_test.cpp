// The lists library: conversion of any value to a list, the functional blocks, named
// lists with their per-block cache, and lists that would contain themselves.
#include "lang_test.h"
#include "qv_vector.h"

namespace {

// Named lists are process-wide: each test uses names of its own.

std::string list_text(const char* text) {
    // Calls the conversion directly, with no runtime or block. The list that comes back belongs to
    // this function, which turns it into compact JSON text and releases it; a null `text` is
    // allowed through.
    qv_payload p{};
    p.s = const_cast<char*>(text);
    qv_json_node* list = qv_vector_from_value(QV_TEXT, p);
    char* s = qv_json_stringify(list);
    std::string out = s ? s : "";
    std::free(s);
    qv_json_release(list);
    return out;
}

TEST(Lists, AnyValueReadsAsAList) {
    struct row {
        const char* text;
        const char* list;
    };
    // A text that parses as a JSON array is taken whole. Anything else is split at commas, each
    // part is trimmed, and parts that read as finite numbers become numbers. An empty part between
    // commas is kept, but a last comma adds no item: "a,,b" has three items, "a," has one, and ","
    // has one empty text. The unclosed "[1, 2" falls back to splitting and gives "[1" and 2, and a
    // JSON object in a text stays a text.
    for (const row& c :
         {row{"[1, 2, 3]", "[1,2,3]"}, row{"1, x , 3", "[1,\"x\",3]"},
          row{"a,,b", "[\"a\",\"\",\"b\"]"}, row{"a,", "[\"a\"]"}, row{"[1, 2", "[\"[1\",2]"},
          row{"   ", "[]"}, row{"", "[]"}, row{"  [\"a\", [1]]  ", "[\"a\",[1]]"},
          row{"{\"a\": 1}", "[\"{\\\"a\\\": 1}\"]"}, row{"1e3, -2.5, 0x10", "[1000,-2.5,16]"},
          row{"inf, nan", "[\"inf\",\"nan\"]"}, row{",", "[\"\"]"}, row{"a, ", "[\"a\"]"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(list_text(c.text), c.list);
    }
    EXPECT_EQ(list_text(nullptr), "[]");
    lang::runtime r({qv_vector_get_library()});
    // Here the values arrive with a kind of their own. A JSON object gives its member values
    // without the names, JSON null and none give an empty list, and a single number or text
    // becomes a list of one.
    lang::check(r.rt, {
                          {"List.From", {"j:{\"a\":1,\"b\":[2]}"}, QV_JSON, "[1,[2]]"},
                          {"List.From", {"j:null"}, QV_JSON, "[]"},
                          {"List.From", {"j:\"x\""}, QV_JSON, "[\"x\"]"},
                          {"List.From", {"i:7"}, QV_JSON, "[7]"},
                          {"List.From", {"r:2.5"}, QV_JSON, "[2.5]"},
                          {"List.From", {"n"}, QV_JSON, "[]"},
                          {"List.Length", {"t:a,b,c"}, QV_INTEGER, "3"},
                      });
}

TEST(Lists, FunctionalBlocksMakeNewLists) {
    lang::runtime r({qv_vector_get_library()});
    // Positions start at 1. List.Insert pulls a position outside the list to the nearest end,
    // while List.Remove and List.Replace leave the list as it was and List.Item answers an empty
    // text. List.Of skips empty texts and none. Searching ignores letter case and compares across
    // kinds, so the text "5" matches the real 5.0. Sorting puts numbers before texts, and a text
    // that reads as a number counts as one: "10" comes after 9 but before "b". A sum skips items
    // that are not numbers and stays an integer when the total is whole.
    lang::check(
        r.rt,
        {
            {"List.Empty", {}, QV_JSON, "[]"},
            {"List.Of", {"i:1", "t:", "t:x"}, QV_JSON, "[1,\"x\"]"},
            {"List.Of", {"n", "j:[1]", "r:0.5"}, QV_JSON, "[[1],0.5]"},
            {"List.Range", {"i:5", "i:1"}, QV_JSON, "[5,4,3,2,1]"},
            {"List.Range", {"i:-1", "i:1"}, QV_JSON, "[-1,0,1]"},
            {"List.Range", {"i:3", "i:3"}, QV_JSON, "[3]"},
            {"List.Add", {"t:1,2", "t:z"}, QV_JSON, "[1,2,\"z\"]"},
            {"List.Add", {"j:[1]", "j:[2]"}, QV_JSON, "[1,[2]]"},
            {"List.Insert", {"t:a,b", "t:x", "i:1"}, QV_JSON, "[\"x\",\"a\",\"b\"]"},
            {"List.Insert", {"t:a,b", "t:x", "i:99"}, QV_JSON, "[\"a\",\"b\",\"x\"]"},
            {"List.Insert", {"t:a,b", "t:x", "i:-5"}, QV_JSON, "[\"x\",\"a\",\"b\"]"},
            {"List.Remove", {"t:a,b,c", "i:2"}, QV_JSON, "[\"a\",\"c\"]"},
            {"List.Remove", {"t:a,b,c", "i:4"}, QV_JSON, "[\"a\",\"b\",\"c\"]"},
            {"List.Replace", {"t:a,b,c", "i:3", "i:9"}, QV_JSON, "[\"a\",\"b\",9]"},
            {"List.Replace", {"t:a,b,c", "i:0", "i:9"}, QV_JSON, "[\"a\",\"b\",\"c\"]"},
            {"List.Item", {"t:a,b,c", "i:0"}, QV_TEXT, ""},
            {"List.Item", {"t:a,b,c", "i:4"}, QV_TEXT, ""},
            {"List.Item", {"j:[2.0]", "i:1"}, QV_INTEGER, "2"},
            {"List.Item", {"j:[2.5]", "i:1"}, QV_REAL, "2.5"},
            {"List.Item", {"j:[1e15]", "i:1"}, QV_REAL, "1e+15"},
            {"List.Item", {"j:[true]", "i:1"}, QV_INTEGER, "1"},
            {"List.Item", {"j:[null]", "i:1"}, QV_TEXT, ""},
            {"List.Item", {"j:[[1,2]]", "i:1"}, QV_JSON, "[1,2]"},
            {"List.Length", {"j:[]"}, QV_INTEGER, "0"},
            {"List.IndexOf", {"j:[\"x\", 5.0]", "i:5"}, QV_INTEGER, "2"},
            {"List.IndexOf", {"j:[\"ABC\"]", "t:abc"}, QV_INTEGER, "1"},
            {"List.IndexOf", {"j:[\"5\"]", "r:5.0"}, QV_INTEGER, "1"},
            {"List.IndexOf", {"j:[[1,2]]", "t:[1,2]"}, QV_INTEGER, "1"},
            {"List.IndexOf", {"j:[1]", "t:x"}, QV_INTEGER, "0"},
            {"List.Contains", {"t:a,b", "t:B"}, QV_INTEGER, "1"},
            {"List.Contains", {"t:a,b", "t:c"}, QV_INTEGER, "0"},
            {"List.Slice", {"t:a,b,c,d", "i:2", "i:3"}, QV_JSON, "[\"b\",\"c\"]"},
            {"List.Slice", {"t:a,b,c,d", "i:-3", "i:99"}, QV_JSON, "[\"a\",\"b\",\"c\",\"d\"]"},
            {"List.Slice", {"t:a,b,c,d", "i:3", "i:2"}, QV_JSON, "[]"},
            {"List.Reverse", {"t:1,2,3"}, QV_JSON, "[3,2,1]"},
            {"List.Sort", {"t:b, 10, A, 9"}, QV_JSON, "[9,10,\"A\",\"b\"]"},
            {"List.Sort", {"j:[2, 10]"}, QV_JSON, "[2,10]"},
            {"List.Sort", {"j:[\"10\", 9, [1], \"b\"]"}, QV_JSON, "[9,\"10\",[1],\"b\"]"},
            {"List.Join", {"j:[\"a\",\"b\",[1]]", "t:;"}, QV_TEXT, "a;b;[1]"},
            {"List.Join", {"j:[]", "t:;"}, QV_TEXT, ""},
            {"List.Join", {"j:[1, 2.5, true, null]", "t:"}, QV_TEXT, "12.5truenull"},
            {"List.Sum", {"t:1, 2.5, x"}, QV_REAL, "3.5"},
            {"List.Sum", {"j:[1, 2]"}, QV_INTEGER, "3"},
            {"List.Sum", {"j:[]"}, QV_INTEGER, "0"},
            {"List.Sum", {"j:[\" 4 \", [5]]"}, QV_INTEGER, "4"},
            // Items read as number slots read texts.
            {"List.Sum", {"j:[\"2,5\", 1, \"inf\"]"}, QV_REAL, "3.5"},
            {"List.Sum", {"j:[\" -,5 \", \"0x10\"]"}, QV_REAL, "15.5"},
        });
    // The range is cut off at 100000 items: from 0 to 200000 it ends at 99999, without running on
    // to the end asked for.
    lang::result many = lang::run(r.rt, "List.Range", {"i:0", "i:200000"});
    EXPECT_EQ(many.text.substr(0, 8), "[0,1,2,3");
    EXPECT_EQ(many.text.substr(many.text.size() - 7), ",99999]");
    // The distance between these two ends does not fit in an int64, so the count must be worked
    // out without overflowing. Only the kind is checked, since what matters is that the block ends
    // and gives a list.
    lang::result extremes =
        lang::run(r.rt, "List.Range", {"i:9223372036854775807", "i:-9223372036854775808"});
    EXPECT_EQ(extremes.kind, static_cast<uint32_t>(QV_JSON));
}

TEST(Lists, FunctionalBlocksLeaveTheirInputAlone) {
    lang::runtime r({qv_vector_get_library()});
    // One source feeds both blocks in turn, so a block that sorted or reversed the shared array in
    // place would change the source's output as well.
    qv_block* source = lang::make(r.rt, "List.From", {"j:[3, 1, 2]"});
    for (const char* type : {"List.Sort", "List.Reverse"}) {
        qv_block* b = lang::make(r.rt, type, {"n"});
        ASSERT_TRUE(qv_block_connect(b, 0, source, 0));
        // Marked dirty so that evaluating `b` also runs the source, which has not been evaluated
        // on its own.
        source->dirty = 1;
        lang::eval(r.rt, b);
        EXPECT_EQ(lang::text_of(source->outputs[0]), "[3,1,2]") << type;
    }
}

// Runs a block of `type` with these inputs (a block made once per call).
void step(qv_rt* rt, const char* type, const std::vector<std::string>& inputs) {
    EXPECT_EQ(lang::eval(rt, lang::make(rt, type, inputs)), "");
}

// The List.Var block stays with the runtime after the call, and its output keeps holding the
// list's array. Tests that need pushes to be packed again use `named_now` instead. A name with no
// list reads as "[]".
std::string named(qv_rt* rt, const std::string& name) {
    return lang::run(rt, "List.Var", {"t:" + name}).text;
}

TEST(Lists, NamedListsGrowStepByStep) {
    lang::runtime r({qv_vector_get_library()});
    step(r.rt, "List.Push", {"i:1", "t:fila"});
    step(r.rt, "List.Push", {"t:dois", "t:fila"});
    step(r.rt, "List.Push", {"j:[3]", "t:fila"});
    EXPECT_EQ(named(r.rt, "fila"), "[1,\"dois\",[3]]");
    // "último" means the last position. The later steps write it as "LAST" and "Ultimo", so case,
    // accent and language do not matter.
    step(r.rt, "List.DeleteAt", {"t:último", "t:fila"});
    EXPECT_EQ(named(r.rt, "fila"), "[1,\"dois\"]");
    // Position 0 is outside the list: nothing is deleted and no error is raised, which `step`
    // checks.
    step(r.rt, "List.DeleteAt", {"i:0", "t:fila"});
    EXPECT_EQ(named(r.rt, "fila"), "[1,\"dois\"]");
    // For an insertion the last position means after the last item, so "fim" is appended. For
    // List.SetAt below the same word means the last item itself, which "FIM" replaces.
    step(r.rt, "List.InsertAt", {"t:fim", "t:LAST", "t:fila"});
    step(r.rt, "List.InsertAt", {"t:início", "i:1", "t:fila"});
    // Unlike List.Insert, which moves 99 to the end, this statement drops an item whose position
    // is past the end.
    step(r.rt, "List.InsertAt", {"t:nunca", "i:9", "t:fila"});
    EXPECT_EQ(named(r.rt, "fila"), "[\"início\",1,\"dois\",\"fim\"]");
    // The inputs come in another order than for List.InsertAt: position, list name, value here,
    // but value, position, list name there.
    step(r.rt, "List.SetAt", {"t:Ultimo", "t:fila", "t:FIM"});
    step(r.rt, "List.SetAt", {"i:2", "t:fila", "r:1.5"});
    step(r.rt, "List.SetAt", {"i:5", "t:fila", "t:nunca"});
    EXPECT_EQ(named(r.rt, "fila"), "[\"início\",1.5,\"dois\",\"FIM\"]");
    step(r.rt, "List.Clear", {"t:fila"});
    EXPECT_EQ(named(r.rt, "fila"), "[]");
    step(r.rt, "List.DeleteAt", {"t:last", "t:fila"});  // nothing to delete
    EXPECT_EQ(named(r.rt, "fila"), "[]");

    // The integer 7 and the text 7 name one list; other kinds and long names none.
    step(r.rt, "List.Push", {"t:x", "t:7"});
    EXPECT_EQ(lang::run(r.rt, "List.Var", {"i:7"}).text, "[\"x\"]");
    // None of these three pushes has a usable name: a real number, an empty text and a text of 64
    // bytes. Each does nothing and raises no error.
    step(r.rt, "List.Push", {"t:x", "r:7"});
    step(r.rt, "List.Push", {"t:x", "t:"});
    step(r.rt, "List.Push", {"t:x", "t:" + std::string(64, 'n')});
    EXPECT_EQ(named(r.rt, std::string(64, 'n')), "[]");
    EXPECT_EQ(lang::run(r.rt, "List.Var", {"r:7"}).text, "[]");
    // If the 64-byte name had been cut to 63 bytes and not refused, the pushed "x" would show up
    // here.
    EXPECT_EQ(named(r.rt, std::string(63, 'n')), "[]");
    EXPECT_EQ(named(r.rt, "Fila"), "[]");  // names are case-sensitive
}

// Reading a named list hands out the array itself, so later pushes show in every output that holds
// it. Assigning takes a copy, which parts the two lists from then on.
TEST(Lists, VarSharesTheArrayAndAssignCopiesIt) {
    lang::runtime r({qv_vector_get_library()});
    step(r.rt, "List.Push", {"i:1", "t:va"});
    qv_block* var1 = lang::make(r.rt, "List.Var", {"t:va"});
    qv_block* var2 = lang::make(r.rt, "List.Var", {"t:va"});
    lang::eval(r.rt, var1);
    lang::eval(r.rt, var2);
    // Compares node pointers, not contents: two equal copies would fail here.
    EXPECT_EQ(qv_value_as_json(var1->outputs[0]), qv_value_as_json(var2->outputs[0]));
    step(r.rt, "List.Push", {"i:2", "t:va"});
    EXPECT_EQ(lang::text_of(var1->outputs[0]), "[1,2]");  // an earlier output sees the push

    qv_block* assign = lang::make(r.rt, "List.Assign", {"t:vb", "n"});
    // Input 1 takes its items from `var1`, so "vb" is assigned from the very array "va" is using,
    // the case where a missing copy would show.
    ASSERT_TRUE(qv_block_connect(assign, 1, var1, 0));
    var1->dirty = 1;
    lang::eval(r.rt, assign);
    // Each list now gets an item of its own. If they shared one array, both would read [1,2,3,9].
    step(r.rt, "List.Push", {"i:3", "t:va"});
    step(r.rt, "List.Push", {"i:9", "t:vb"});
    EXPECT_EQ(named(r.rt, "va"), "[1,2,3]");
    EXPECT_EQ(named(r.rt, "vb"), "[1,2,9]");
    // Assigning replaces the old items and converts the value as any list input does, so the text
    // is split at the comma.
    step(r.rt, "List.Assign", {"t:vb", "t:x, y"});
    EXPECT_EQ(named(r.rt, "vb"), "[\"x\",\"y\"]");
}

TEST(Lists, ABlockKeepsFindingItsListThroughItsCache) {
    lang::runtime r({qv_vector_get_library()});
    // One block is evaluated many times here, unlike in `step`, so the list position it stored on
    // an earlier run is used again on the later ones.
    qv_block* push = lang::make(r.rt, "List.Push", {"n", "t:laço"});
    for (int i = 0; i < 1000; ++i) {
        qv_value v = qv_value_integer(i);
        qv_block_set_default(push, 0, v);
        ASSERT_EQ(lang::eval(r.rt, push), "");
    }
    ASSERT_NE(push->data, nullptr);
    // The block's `data` holds an int32 that says where its list was found. A value of 0 or more
    // means that the list has been located.
    int32_t cached = *static_cast<int32_t*>(push->data);
    EXPECT_GE(cached, 0);
    // Renaming the block's input moves it to another list; the cache follows.
    qv_value other = qv_value_text("outra");
    qv_block_set_default(push, 1, other);
    qv_value_free(&other);
    // Input 0 still holds 999 from the last loop pass, so that is the one item the new list
    // receives.
    lang::eval(r.rt, push);
    EXPECT_NE(*static_cast<int32_t*>(push->data), cached);
    EXPECT_EQ(named(r.rt, "outra"), "[999]");
    // Confirms that all 1000 pushes reached the first list and that the push after the renaming
    // did not.
    qv_block* length = lang::make(r.rt, "List.Length", {"n"});
    qv_block* var = lang::make(r.rt, "List.Var", {"t:laço"});
    ASSERT_TRUE(qv_block_connect(length, 0, var, 0));
    var->dirty = 1;
    lang::eval(r.rt, length);
    EXPECT_EQ(lang::text_of(length->outputs[0]), "1000");
}

TEST(Lists, AListPushedIntoItselfIsCopiedSoNoListContainsItself) {
    lang::runtime r({qv_vector_get_library()});
    step(r.rt, "List.Push", {"i:1", "t:eu"});
    // In the first round [1] becomes [1,[1]] by the push, then [[1,[1]],1,[1]] by the insertion at
    // 1, and then its first item is replaced by a copy of that whole list. Further rounds repeat
    // this on lists that are already nested.
    for (int round = 0; round < 3; ++round) {
        qv_block* var = lang::make(r.rt, "List.Var", {"t:eu"});
        for (const char* type : {"List.Push", "List.InsertAt", "List.SetAt"}) {
            // The list name sits at a different input in each type, and "n" marks the input that
            // the connection below fills.
            std::vector<std::string> inputs = std::string(type) == "List.Push"
                                                  ? std::vector<std::string>{"n", "t:eu"}
                                              : std::string(type) == "List.InsertAt"
                                                  ? std::vector<std::string>{"n", "i:1", "t:eu"}
                                                  : std::vector<std::string>{"i:1", "t:eu", "n"};
            qv_block* b = lang::make(r.rt, type, inputs);
            uint32_t item = std::string(type) == "List.SetAt" ? 2 : 0;
            ASSERT_TRUE(qv_block_connect(b, item, var, 0));
            // Makes the read happen again, so each statement receives the list as the previous one
            // left it.
            var->dirty = 1;
            EXPECT_EQ(lang::eval(r.rt, b), "");
        }
    }
    // Joining ends, and the list's text is finite JSON.
    qv_block* join = lang::make(r.rt, "List.Join", {"n", "t:,"});
    qv_block* var = lang::make(r.rt, "List.Var", {"t:eu"});
    ASSERT_TRUE(qv_block_connect(join, 0, var, 0));
    var->dirty = 1;
    EXPECT_EQ(lang::eval(r.rt, join), "");
    std::string joined = lang::text_of(join->outputs[0]);
    EXPECT_FALSE(joined.empty());
    char err[64] = "";
    // Parsing the text back shows that it is complete, well-formed JSON, which a list holding
    // itself could not produce.
    qv_json_node* back = qv_json_parse(named(r.rt, "eu").c_str(), err, sizeof err);
    EXPECT_NE(back, nullptr) << err;
    qv_json_release(back);

    // Through another list too: a holds b; pushing a into b copies a.
    step(r.rt, "List.Push", {"i:1", "t:sb"});
    qv_block* var_b = lang::make(r.rt, "List.Var", {"t:sb"});
    qv_block* push_b_into_a = lang::make(r.rt, "List.Push", {"n", "t:sa"});
    ASSERT_TRUE(qv_block_connect(push_b_into_a, 0, var_b, 0));
    var_b->dirty = 1;
    // There is no cycle yet, so "sa" holds the array of "sb" itself and not a copy. That makes the
    // next push the dangerous one.
    lang::eval(r.rt, push_b_into_a);
    qv_block* var_a = lang::make(r.rt, "List.Var", {"t:sa"});
    qv_block* push_a_into_b = lang::make(r.rt, "List.Push", {"n", "t:sb"});
    ASSERT_TRUE(qv_block_connect(push_a_into_b, 0, var_a, 0));
    var_a->dirty = 1;
    lang::eval(r.rt, push_a_into_b);
    // "sa" was [[1]] when it was copied into "sb", which became [1,[[1]]]. As "sa" still shares
    // that array, it shows the new item too and reads [[1,[[1]]]]. With a copy in the first push
    // it would have stayed [[1]].
    EXPECT_EQ(named(r.rt, "sa"), "[[1,[[1]]]]");
    EXPECT_EQ(named(r.rt, "sb"), "[1,[[1]]]");
}

// The named list's text, through a List.Var that goes at once: no output keeps holding the
// array, so later compiled pushes pack again.
std::string named_now(qv_rt* rt, const std::string& name) {
    qv_block* var = lang::make(rt, "List.Var", {"t:" + name});
    EXPECT_EQ(lang::eval(rt, var), "");
    // The text is copied out before the block is destroyed, because the output it comes from goes
    // with the block.
    std::string out = lang::text_of(var->outputs[0]);
    qv_block_destroy(var, rt);
    return out;
}

// Numbers pushed by compiled code wait packed until something reads the list: every block
// and every compiled read sees the same list as when each push made its node. "pk" takes
// the compiled pushes, "nd" the same values through List.Push.
TEST(Lists, CompiledPushesReadLikePushedNodes) {
    lang::runtime r({qv_vector_get_library()});
    // Starts at -1, meaning that the list has not been looked up yet. Each push passes the same
    // variable, so later ones can use the position found before.
    int32_t cache = -1;
    auto push_both = [&](const std::vector<std::string>& values) {
        for (const std::string& v : values) {
            qv_value value = lang::literal(v);
            // The push does not take over the value, so it is freed here afterwards, which matters
            // for the texts among the values.
            qv_vector_named_push("pk", value, &cache);
            qv_value_free(&value);
            qv_block* b = lang::make(r.rt, "List.Push", {v, "t:nd"});
            EXPECT_EQ(lang::eval(r.rt, b), "");
            qv_block_destroy(b, r.rt);  // no output holds the array: the next push packs
        }
    };
    // A reader over List.Var of each list; the blocks go at once, so later pushes pack.
    auto read = [&](const char* name, const char* type, std::vector<std::string> inputs) {
        // Input 0 is filled with none only to keep the other inputs in their places, since the
        // connection below supplies the list.
        inputs.insert(inputs.begin(), "n");
        qv_block* reader = lang::make(r.rt, type, inputs);
        qv_block* var = lang::make(r.rt, "List.Var", {std::string("t:") + name});
        EXPECT_TRUE(qv_block_connect(reader, 0, var, 0));
        EXPECT_EQ(lang::eval(r.rt, reader), "");
        std::string out = reader->n_outputs ? lang::text_of(reader->outputs[0]) : "";
        // The kind is added to the text so that an integer and a real that print alike still count
        // as different.
        out += "/" + std::to_string(reader->n_outputs ? reader->outputs[0].kind : 0);
        // The reader goes before the variable block it is connected to, so no block is left with
        // an input from a destroyed one.
        qv_block_destroy(reader, r.rt);
        qv_block_destroy(var, r.rt);
        return out;
    };
    struct reader {
        const char* type;
        std::vector<std::string> inputs;
    };
    // Position 0 is before the list and 99 stays past its end in every round: the lists have grown
    // to only 88 items when it is last read.
    const std::vector<reader> readers = {
        {"List.Length", {}},       {"List.Sum", {}},
        {"List.Item", {"i:1"}},    {"List.Item", {"i:3"}},
        {"List.Item", {"i:0"}},    {"List.Item", {"i:99"}},
        {"List.IndexOf", {"i:7"}}, {"List.Contains", {"r:0.25"}},
        {"List.Join", {"t:;"}},    {"List.Sort", {}},
        {"List.Reverse", {}},      {"List.Slice", {"i:2", "i:4"}},
        {"List.Add", {"i:5"}},     {"List.Insert", {"t:x", "i:2"}},
        {"List.Remove", {"i:1"}},  {"List.Replace", {"i:2", "i:0"}},
        {"List.From", {}},         {"List.IndexOf", {"t:abc"}},
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so packing integers as
    // reals would change it. The lists are not cleared between rounds, so later values join the
    // earlier ones.
    const std::vector<std::vector<std::string>> rounds = {
        {"i:7", "r:0.25", "i:-3"},
        {"r:1e300", "i:9007199254740993", "r:-0.5"},
        {"t:abc", "i:4"},  // a text between numbers keeps its place
        {"r:nan", "r:inf", "i:2"},
    };
    for (const auto& values : rounds) {
        push_both(values);
        EXPECT_EQ(named_now(r.rt, "pk"), named_now(r.rt, "nd"));
        // Pushed a second time because the comparison just made has read the lists, and the
        // readers should meet numbers that are still packed.
        push_both(values);
        for (const reader& k : readers) {
            // Each reader may turn the packed numbers into nodes, so one more number is pushed
            // before the next reader to leave something packed for it.
            push_both({"i:11"});
            SCOPED_TRACE(k.type);
            EXPECT_EQ(read("pk", k.type, k.inputs), read("nd", k.type, k.inputs));
        }
        // Compiled reads of packed numbers, against the same reads of nodes.
        push_both({"i:12", "r:1.5"});
        // Each list needs its own cache variable, because the position stored for one name would
        // be wrong for the other.
        int32_t a = -1, b = -1;
        qv_value pl = qv_vector_named_length("pk", &a), nl = qv_vector_named_length("nd", &b);
        EXPECT_EQ(lang::text_of(pl), lang::text_of(nl));
        qv_value ps = qv_vector_named_sum("pk", &a), ns = qv_vector_named_sum("nd", &b);
        EXPECT_EQ(lang::text_of(ps), lang::text_of(ns));
        // Equal texts are not enough: a whole sum could print the same as an integer and as a
        // real.
        EXPECT_EQ(ps.kind, ns.kind);
        int64_t length = pl.payload.i;
        // Tries both sides of each end: -1, 0 and `length` + 1 are outside the list, while 1 and
        // `length` are its first and last items.
        for (int64_t i :
             {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{5}, length - 1, length, length + 1}) {
            qv_value pi = qv_vector_named_item("pk", qv_value_integer(i), &a);
            qv_value ni = qv_vector_named_item("nd", qv_value_integer(i), &b);
            EXPECT_EQ(lang::text_of(pi), lang::text_of(ni)) << i;
            EXPECT_EQ(pi.kind, ni.kind) << i;
            qv_value_free(&pi);
            qv_value_free(&ni);
        }
    }
    // The statement blocks on a list with numbers still packed.
    struct change {
        const char* type;
        std::vector<std::string> inputs;  // "@" is the list's name
    };
    // The changes run one after another on the same two lists, so each starts from what the one
    // before it left behind.
    for (const change& c : std::vector<change>{{"List.DeleteAt", {"t:last", "@"}},
                                               {"List.DeleteAt", {"i:2", "@"}},
                                               {"List.InsertAt", {"i:8", "i:3", "@"}},
                                               {"List.InsertAt", {"t:z", "t:ultimo", "@"}},
                                               {"List.SetAt", {"i:1", "@", "t:um"}},
                                               {"List.Push", {"j:[1,2]", "@"}},
                                               {"List.Assign", {"@", "t:1, 2"}},
                                               {"List.Clear", {"@"}}}) {
        // Pushed anew before each change, as the comparison at the end of the previous pass has
        // read both lists.
        push_both({"i:21", "r:2.5", "i:22"});
        for (const char* name : {"pk", "nd"}) {
            std::vector<std::string> inputs = c.inputs;
            for (std::string& in : inputs)
                if (in == "@") in = std::string("t:") + name;
            qv_block* b = lang::make(r.rt, c.type, inputs);
            EXPECT_EQ(lang::eval(r.rt, b), "");
            qv_block_destroy(b, r.rt);
        }
        EXPECT_EQ(named_now(r.rt, "pk"), named_now(r.rt, "nd")) << c.type;
    }
    // The last change cleared both lists, so these two numbers must be the whole content. Anything
    // more would be packed numbers that the clearing missed.
    push_both({"i:31", "i:32"});
    EXPECT_EQ(named_now(r.rt, "pk"), "[31,32]");
    EXPECT_EQ(named_now(r.rt, "nd"), "[31,32]");
}

// What a project saves and opens: numbers still packed are in the array handed out, and
// clearing or restoring leaves none behind to reappear after the restored items.
TEST(Lists, SavingAndRestoringSeeEveryPackedPush) {
    lang::runtime r({qv_vector_get_library()});
    // Earlier tests leave named lists behind in the process, and the count below must be exactly
    // 1.
    qv_vector_named_clear_all();
    int32_t cache = -1;
    for (int i = 1; i <= 3; ++i) qv_vector_named_push("salva", qv_value_integer(i), &cache);
    ASSERT_EQ(qv_vector_named_count(), 1);
    const char* name = nullptr;
    // The array still belongs to the table and is not released here; only the text made from it is
    // freed.
    char* text = qv_json_stringify(qv_vector_named_at(0, &name));
    EXPECT_STREQ(name, "salva");
    EXPECT_STREQ(text, "[1,2,3]");
    std::free(text);

    cache = -1;
    qv_vector_named_push("salva", qv_value_integer(4), &cache);
    // Restoring an empty list while 4 may still be packed is the telling case: if the packed
    // number outlived the restore, the list would read [4].
    qv_json_node* items = qv_json_array();
    ASSERT_TRUE(qv_vector_named_restore("salva", items));
    qv_json_release(items);
    EXPECT_EQ(named_now(r.rt, "salva"), "[]");

    cache = -1;
    qv_vector_named_push("salva", qv_value_integer(5), &cache);
    qv_vector_named_clear_all();
    // Clearing removed the list that the stored position referred to, so the next push has to look
    // its own up by name.
    cache = -1;
    qv_vector_named_push("outra", qv_value_integer(6), &cache);
    // The 5 was pushed just before the clearing. It must turn up neither in this new list, which
    // may take the old one's place in the table, nor under its former name.
    EXPECT_EQ(named_now(r.rt, "outra"), "[6]");
    EXPECT_EQ(named_now(r.rt, "salva"), "[]");
    qv_vector_named_clear_all();
}

// An output or a value still holding the array sees each compiled push at once.
TEST(Lists, AHeldListSeesCompiledPushes) {
    lang::runtime r({qv_vector_get_library()});
    int32_t cache = -1;
    qv_vector_named_push("visto", qv_value_integer(1), &cache);
    qv_block* var = lang::make(r.rt, "List.Var", {"t:visto"});
    // From here on the block's output holds the array, and `var` is not evaluated again: each
    // later text shows what the held array itself contains.
    lang::eval(r.rt, var);
    EXPECT_EQ(lang::text_of(var->outputs[0]), "[1]");
    // A real, a text and an integer follow one another, so the order has to hold across numbers
    // that could be packed and a text that could not.
    qv_vector_named_push("visto", qv_value_real(2.5), &cache);
    qv_value text = qv_value_text("tres");
    qv_vector_named_push("visto", text, &cache);
    qv_value_free(&text);
    qv_vector_named_push("visto", qv_value_integer(4), &cache);
    EXPECT_EQ(lang::text_of(var->outputs[0]), "[1,2.5,\"tres\",4]");
    // The clone takes over as holder when the block goes, so the next push must still reach this
    // array at once.
    qv_value held = qv_value_clone(var->outputs[0]);
    qv_block_destroy(var, r.rt);
    qv_vector_named_push("visto", qv_value_integer(5), &cache);
    EXPECT_EQ(lang::text_of(held), "[1,2.5,\"tres\",4,5]");
    qv_value_free(&held);
    // Nothing outside the table holds the array any more, so this number may be packed again, and
    // it must still come after the five earlier items.
    qv_vector_named_push("visto", qv_value_integer(6), &cache);
    EXPECT_EQ(named_now(r.rt, "visto"), "[1,2.5,\"tres\",4,5,6]");
}

// Statement blocks whose inputs name new lists, so that the table grows and moves while
// they run, still reach their own list.
TEST(Lists, StatementBlocksSurviveTheTableGrowingUnderThem) {
    lang::runtime r({qv_vector_get_library()});
    struct statement {
        const char* type;
        std::vector<std::string> inputs;
        uint32_t item;  // the input the new list goes into
    };
    const std::vector<statement> statements = {
        {"List.Push", {"n", "t:cresce"}, 0},         {"List.InsertAt", {"n", "i:1", "t:cresce"}, 0},
        {"List.SetAt", {"i:1", "t:cresce", "n"}, 2}, {"List.DeleteAt", {"n", "t:cresce"}, 0},
        {"List.Assign", {"t:cresce", "n"}, 1},
    };
    // The five statements take turns, 60 times each, and every pass uses a list name not seen
    // before, so the table has to grow repeatedly.
    for (int k = 0; k < 300; ++k) {
        const statement& st = statements[static_cast<size_t>(k) % statements.size()];
        qv_block* b = lang::make(r.rt, st.type, st.inputs);
        qv_block* fresh = lang::make(r.rt, "List.Var", {"t:nova" + std::to_string(k)});
        // `fresh` is not evaluated beforehand. It runs while `b` is being evaluated, so the new
        // list can appear after `b` has begun its work, and a pointer into the table taken before
        // that could be stale.
        ASSERT_TRUE(qv_block_connect(b, st.item, fresh, 0));
        EXPECT_EQ(lang::eval(r.rt, b), "") << k;
    }
    // The last statement assigned the (empty) new list.
    EXPECT_EQ(named_now(r.rt, "cresce"), "[]");
    // The push shows that the name still leads to a working list after all the growth, and that it
    // holds nothing but this item.
    step(r.rt, "List.Push", {"i:1", "t:cresce"});
    EXPECT_EQ(named_now(r.rt, "cresce"), "[1]");
}

}  // namespace
