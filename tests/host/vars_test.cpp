// Variable scopes: the hash, lookup order, owned copies and cached references.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../src/core/internal.h"
#include "quovix.h"

namespace {

// Checks the variable store: a global table plus scopes that may have a parent, with names looked
// up from the current scope through its parents to the globals. Values go in as copies the store
// owns. A qv_vars_ref remembers where a name was found; an epoch counter moved by structural
// changes, together with the current scope, decides whether that memory still holds. Variables,
// current scope and counter are shared by the whole process, so the fixture clears the variables
// around a test and frees the scopes it handed out.
struct Vars : ::testing::Test {
    std::vector<qv_vars_scope*> scopes;
    qv_vars_scope* scope(qv_vars_scope* parent = nullptr) {
        scopes.push_back(qv_vars_scope_new(parent));
        return scopes.back();
    }
    void SetUp() override {
        qv_vars_scope_set(nullptr);
        qv_vars_clear();
    }
    void TearDown() override {
        for (qv_vars_scope* s : scopes) qv_vars_scope_free(s);  // freeing twice is ignored
        qv_vars_scope_set(nullptr);
        qv_vars_clear();
    }
};

// Gives -999 for a null pointer or another kind, so one EXPECT_EQ covers a missing variable, a
// wrong kind and a wrong number. A test must not store -999 itself.
int64_t int_of(const qv_value* v) { return v && v->kind == QV_INTEGER ? v->payload.i : -999; }

// The last text has bytes above 0x7F. They have to enter the hash as 0 to 255; sign-extended chars
// would change the upper bits and give another hash.
TEST(VarsHash, Fnv1aVectors) {
    struct Case {
        const char* text;
        uint32_t hash;
    } cases[] = {
        {"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}, {"\xC3\xA9", 0x1e9de8c1u}};
    for (const Case& c : cases) EXPECT_EQ(qv::fnv1a(c.text), c.hash) << c.text;
}

TEST_F(Vars, SetCreatesAGlobalEvenInsideAScope) {
    qv_vars_scope_set(scope());
    qv_vars_set("pontos", qv_value_integer(3));
    EXPECT_EQ(int_of(qv_vars_get("pontos")), 3);
    // With no scope current a local would be out of reach, so finding the value again shows that
    // set created a global.
    qv_vars_scope_set(nullptr);
    EXPECT_EQ(int_of(qv_vars_get("pontos")), 3);
    ASSERT_EQ(qv_vars_global_count(), 1);
    EXPECT_STREQ(qv_vars_global_name(0), "pontos");
    EXPECT_STREQ(qv_vars_global_name(-1), "");
    EXPECT_STREQ(qv_vars_global_name(1), "");
    EXPECT_EQ(qv_vars_global_value(1), nullptr);
    EXPECT_EQ(int_of(qv_vars_global_value(0)), 3);
}

TEST_F(Vars, NullAndEmptyNamesAreIgnored) {
    qv_vars_set(nullptr, qv_value_integer(1));
    qv_vars_set("", qv_value_integer(1));
    qv_vars_declare_local("", qv_value_integer(1));
    qv_vars_declare_global(nullptr, qv_value_integer(1));
    qv_vars_ref ref{};
    qv_vars_set_ref("", qv_value_integer(1), &ref);
    EXPECT_EQ(qv_vars_global_count(), 0);
    EXPECT_EQ(qv_vars_get(nullptr), nullptr);
    EXPECT_EQ(qv_vars_get_ref("", &ref), nullptr);
    EXPECT_FALSE(qv_vars_exists(""));
    EXPECT_FALSE(qv_vars_delete(nullptr));
}

TEST_F(Vars, LookupGoesFromTheCurrentScopeUpToTheGlobals) {
    qv_vars_declare_global("x", qv_value_integer(1));
    qv_vars_declare_global("g", qv_value_integer(7));
    qv_vars_scope* outer = scope();
    // A lookup from inner tries inner, outer and the globals in that order: x stops at outer, g is
    // found in the last.
    qv_vars_scope* inner = scope(outer);
    qv_vars_scope_set(outer);
    qv_vars_declare_local("x", qv_value_integer(2));
    qv_vars_scope_set(inner);
    EXPECT_EQ(int_of(qv_vars_get("x")), 2);  // the parent's local hides the global
    EXPECT_EQ(int_of(qv_vars_get("g")), 7);
    qv_vars_set("x", qv_value_integer(5));  // set writes where the name is found
    // Read from outer, because a new local in inner or a write to the global would leave 2 visible
    // here.
    qv_vars_scope_set(outer);
    EXPECT_EQ(int_of(qv_vars_get("x")), 5);

    // Freeing the parent orphans the child, which then sees the globals again.
    qv_vars_scope_free(outer);
    EXPECT_EQ(qv_vars_scope_current(), nullptr);
    qv_vars_scope_set(inner);
    // outer's x = 5 went with it. The global is still 1, since the set above changed the parent's
    // local.
    EXPECT_EQ(int_of(qv_vars_get("x")), 1);
    qv_vars_declare_local("y", qv_value_integer(4));
    EXPECT_EQ(int_of(qv_vars_get("y")), 4);
    // The epoch record carries the current scope beside the counter. That lets a reference notice
    // a scope change, for which the counter does not move.
    EXPECT_EQ(qv_vars_epoch()->scope, inner);
}

TEST_F(Vars, TablesGrowAndDeleteKeepsOrderAndLookup) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back(std::string("v").append(std::to_string(i)));
    for (int i = 0; i < 1000; ++i) qv_vars_set(names[i].c_str(), qv_value_integer(i));
    ASSERT_EQ(qv_vars_global_count(), 1000);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(int_of(qv_vars_get(names[i].c_str())), i);
    // Removes 0, 3, 6 and so on up to 999, which is 334 names, and leaves 666. The others keep
    // their insertion order, so index 0 is v1, 1 is v2 and 2 is v4.
    for (int i = 0; i < 1000; i += 3) ASSERT_TRUE(qv_vars_delete(names[i].c_str()));
    EXPECT_FALSE(qv_vars_delete("v0"));
    EXPECT_EQ(qv_vars_global_count(), 666);
    EXPECT_STREQ(qv_vars_global_name(0), "v1");
    EXPECT_STREQ(qv_vars_global_name(2), "v4");
    // Deletion moves later entries to lower positions, so the names are looked up again: an index
    // not brought up to date would lose names or still find deleted ones.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(qv_vars_exists(names[i].c_str()), i % 3 != 0) << names[i];
}

TEST_F(Vars, ValuesAreOwnedCopies) {
    char buffer[16] = "ola";
    qv_value text = qv_value_text(buffer);
    qv_vars_set("t", text);
    qv_value_free(&text);
    std::strcpy(buffer, "xyz");
    const qv_value* stored = qv_vars_get("t");
    ASSERT_EQ(stored->kind, static_cast<uint32_t>(QV_TEXT));
    EXPECT_STREQ(stored->payload.s, "ola");
    // The argument points into the slot being replaced. Releasing the old text before copying the
    // new one would read freed memory, so the copy has to come first.
    qv_vars_set("t", *stored);  // storing a variable's own value into it
    EXPECT_STREQ(qv_vars_get("t")->payload.s, "ola");
    qv_vars_set("t", qv_value_integer(2));
    EXPECT_EQ(int_of(qv_vars_get("t")), 2);
    qv_value again = qv_value_text("de novo");
    qv_vars_set("t", again);
    qv_value_free(&again);
    EXPECT_STREQ(qv_vars_get("t")->payload.s, "de novo");
}

TEST_F(Vars, EpochMovesOnStructuralChangesOnly) {
    const qv_vars_epoch_rec* e = qv_vars_epoch();
    // The steps depend on their order: replace needs the a made by add, and free scope ends the
    // life of the scope used before it. The scope is passed as an argument because a lambda with
    // captures cannot become a plain function pointer.
    struct Step {
        const char* what;
        void (*run)(qv_vars_scope*);
        bool moves;
    } steps[] = {
        {"add", [](qv_vars_scope*) { qv_vars_set("a", qv_value_integer(1)); }, true},
        {"replace", [](qv_vars_scope*) { qv_vars_set("a", qv_value_integer(2)); }, false},
        {"scope change", [](qv_vars_scope* s) { qv_vars_scope_set(s); }, false},
        {"local", [](qv_vars_scope*) { qv_vars_declare_local("a", qv_value_integer(3)); }, true},
        {"delete", [](qv_vars_scope*) { qv_vars_delete("a"); }, true},
        {"delete missing", [](qv_vars_scope*) { qv_vars_delete("zz"); }, false},
        {"reset blocks", [](qv_vars_scope*) { qv_vars_reset_blocks(); }, false},
        {"clear", [](qv_vars_scope*) { qv_vars_clear(); }, true},
        {"free scope", [](qv_vars_scope* s) { qv_vars_scope_free(s); }, true},
    };
    qv_vars_scope* s = scope();
    for (const Step& st : steps) {
        uint64_t before = e->counter;
        st.run(s);
        EXPECT_EQ(e->counter != before, st.moves) << st.what;
    }
}

TEST_F(Vars, WarmReferenceFollowsValueChanges) {
    static const char k_name[] = "contador";
    qv_vars_set(k_name, qv_value_integer(0));
    qv_vars_ref ref{};
    // Promises that the name used with this reference stays the same, so the cache may skip
    // comparing the text.
    ref.name_const = 1;
    for (int i = 1; i <= 5; ++i) {
        // Reads 0 and writes 1, and so on up to 5. v points into the store, so its number is taken
        // before the set replaces it.
        const qv_value* v = qv_vars_get_ref(k_name, &ref);
        qv_vars_set_ref(k_name, qv_value_integer(int_of(v) + 1), &ref);
    }
    EXPECT_EQ(int_of(qv_vars_get(k_name)), 5);
    qv_vars_set(k_name, qv_value_integer(40));  // a plain set keeps the cache valid
    uint64_t epoch = ref.epoch;
    EXPECT_EQ(int_of(qv_vars_get_ref(k_name, &ref)), 40);
    // An unchanged epoch means that the reference was not filled again, yet it gave the new 40:
    // the cache remembers a place, not a value.
    EXPECT_EQ(ref.epoch, epoch);
    // A reference without a constant name compares the text, so another name misses.
    qv_vars_set("outro", qv_value_integer(9));
    qv_vars_ref plain{};
    EXPECT_EQ(int_of(qv_vars_get_ref(k_name, &plain)), 40);
    // plain has k_name cached here; using that without comparing names would give 40.
    EXPECT_EQ(int_of(qv_vars_get_ref("outro", &plain)), 9);
    EXPECT_EQ(qv_vars_get_ref("nenhum", &plain), nullptr);
    EXPECT_EQ(plain.table != nullptr, true);  // a failed lookup leaves the cache as it was
    EXPECT_EQ(int_of(qv_vars_get_ref("outro", nullptr)), 9);
}

TEST_F(Vars, SlotRefHandsOutTheStoredValueForWriting) {
    static const char k_name[] = "passo";
    qv_vars_ref ref{};
    ref.name_const = 1;
    // Unlike set, asking for a slot creates nothing: a missing, empty or null name gives null.
    EXPECT_EQ(qv_vars_slot_ref(k_name, &ref), nullptr);
    EXPECT_EQ(qv_vars_slot_ref("", &ref), nullptr);
    EXPECT_EQ(qv_vars_slot_ref(nullptr, nullptr), nullptr);
    qv_vars_set(k_name, qv_value_integer(1));
    qv_value* slot = qv_vars_slot_ref(k_name, &ref);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, qv_vars_get_ref(k_name, &ref));
    EXPECT_EQ(slot, qv_vars_slot_ref(k_name, nullptr));
    *slot = qv_value_integer(33);
    EXPECT_EQ(int_of(qv_vars_get(k_name)), 33);
    // A local of the same name answers once it exists: the slot handed out changes with it.
    qv_vars_scope* s = scope();
    qv_vars_scope_set(s);
    qv_vars_declare_local(k_name, qv_value_integer(4));
    // ref still remembers the global's place. Declaring the local moved the counter, so the lookup
    // is made anew and stops at the local.
    qv_value* local = qv_vars_slot_ref(k_name, &ref);
    ASSERT_NE(local, nullptr);
    EXPECT_NE(local, slot);
    EXPECT_EQ(int_of(local), 4);
}

// Each case makes a cached reference stale in its own way; with name_const set a cache that
// ignored the change would hand back the wrong slot.
TEST_F(Vars, CachedReferencesGoStale) {
    static const char k_a[] = "a";
    static const char k_b[] = "b";
    struct Case {
        const char* what;
        void (*change)(qv_vars_scope* other);
        int64_t expected;  // -999: no variable any more
    } cases[] = {
        {"add hides it", [](qv_vars_scope*) { qv_vars_declare_local(k_b, qv_value_integer(50)); },
         50},
        {"delete moves it", [](qv_vars_scope*) { qv_vars_delete(k_a); }, 20},
        {"clear removes it", [](qv_vars_scope*) { qv_vars_clear(); }, -999},
        {"scope change", [](qv_vars_scope* other) { qv_vars_scope_set(other); }, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv_vars_scope_set(nullptr);
        qv_vars_clear();
        qv_vars_scope* first = scope();
        qv_vars_scope* other = scope();
        qv_vars_scope_set(other);
        qv_vars_declare_local(k_b, qv_value_integer(70));
        qv_vars_scope_set(nullptr);
        // a goes in first, so b is at position 1 and deleting a moves it to 0.
        qv_vars_set(k_a, qv_value_integer(10));
        qv_vars_set(k_b, qv_value_integer(20));
        qv_vars_scope_set(first);
        qv_vars_ref ref{};
        ref.name_const = 1;
        // Fills the cache with the global b while first is current; without this the change below
        // would have nothing to make stale.
        ASSERT_EQ(int_of(qv_vars_get_ref(k_b, &ref)), 20);
        c.change(other);
        EXPECT_EQ(int_of(qv_vars_get_ref(k_b, &ref)), c.expected);
        // set_ref is tried with the reference as get_ref left it. After a clear that lookup failed
        // and the cache is still stale, so the write has to create b anew instead of going to the
        // old place.
        qv_vars_ref set_ref = ref;
        qv_vars_set_ref(k_b, qv_value_integer(99), &set_ref);
        EXPECT_EQ(int_of(qv_vars_get(k_b)), 99);
        qv_vars_scope_set(nullptr);
        qv_vars_scope_free(first);
        qv_vars_scope_free(other);
    }
}

TEST_F(Vars, EpochIsWideEnoughThatAWrappedValueNeverMatches) {
    // Move the counter past 2^32, then give a stale cache the counter's low 32 bits.
    auto* e = const_cast<qv_vars_epoch_rec*>(qv_vars_epoch());
    e->counter = (1ull << 32) + 5;
    static const char k_a[] = "a";
    static const char k_b[] = "b";
    qv_vars_set(k_a, qv_value_integer(1));
    qv_vars_set(k_b, qv_value_integer(2));
    qv_vars_ref ref{};
    ref.name_const = 1;
    ASSERT_EQ(int_of(qv_vars_get_ref(k_b, &ref)), 2);
    qv_vars_delete(k_a);  // b moves to position 0; the cached position 1 is gone
    // Builds an epoch that would match if just 32 bits were compared: a counter of 2^32 + n gives
    // n. Such a match would send the write to position 1, past the one variable left.
    ref.epoch = e->counter & 0xffffffffu;
    qv_vars_set_ref(k_b, qv_value_integer(3), &ref);
    EXPECT_EQ(int_of(qv_vars_get(k_b)), 3);
    EXPECT_EQ(qv_vars_global_count(), 1);
}

TEST_F(Vars, ResetBlocksTurnsBlockValuesIntoZero) {
    // An address with no block behind it. The reset has to go by the value's kind and must not
    // read through the pointer.
    auto* fake = reinterpret_cast<qv_block*>(uintptr_t{0x1000});
    qv_vars_set("bloco", qv_value_block(fake));
    qv_value text = qv_value_text("fica");
    qv_vars_set("texto", text);
    qv_value_free(&text);
    qv_vars_scope* s = scope();
    qv_vars_scope_set(s);
    qv_vars_declare_local("local", qv_value_block(fake));
    // No scope is current during the reset, so the local has to be reached in a scope that is
    // merely alive.
    qv_vars_scope_set(nullptr);
    qv_vars_reset_blocks();
    EXPECT_EQ(int_of(qv_vars_get("bloco")), 0);
    EXPECT_STREQ(qv_vars_get("texto")->payload.s, "fica");
    qv_vars_scope_set(s);
    EXPECT_EQ(int_of(qv_vars_get("local")), 0);
}

// Each stored value is visited once, global or local to a live scope; a freed scope's
// values are gone with it.
TEST_F(Vars, EachValueVisitsGlobalsAndLiveScopes) {
    qv_vars_set("g", qv_value_integer(1));
    qv_vars_scope* live = scope();
    qv_vars_scope* gone = scope();
    qv_vars_scope_set(live);
    qv_vars_declare_local("a", qv_value_integer(2));
    qv_vars_scope_set(gone);
    qv_vars_declare_local("b", qv_value_integer(3));
    qv_vars_scope_set(nullptr);
    qv_vars_scope_free(gone);
    std::vector<int64_t> seen;
    qv_vars_each_value(
        [](const qv_value* v, void* user) {
            static_cast<std::vector<int64_t>*>(user)->push_back(int_of(v));
        },
        &seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), 0);
}

// A run's blocks are gone after its reset: a result that held one of them (Errors.Ok of a
// tensor, a 3D object) must not point at it either, in any variable, at any depth.
TEST_F(Vars, ResetBlocksReachesBlockValuesInsideResults) {
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_type_block* type = qv_type_block_create(rt, "Test.Thing", nullptr, 0, nullptr, 0, nullptr);
    ASSERT_NE(type, nullptr);
    qv_block* thing = qv_block_create(rt, type);
    // This result is held by the variable ok and also inside nested, so the reset meets it more
    // than once and must leave it at 0 when it comes by again.
    qv_result* ok = qv_result_ok(qv_value_block(thing));
    qv_result* fail = qv_result_err(qv_value_block(thing));
    qv_value inner = qv_value_result(ok);
    qv_result* nested = qv_result_ok(inner);  // the constructor takes its own reference
    qv_value_free(&inner);
    qv_result* plain = qv_result_ok(qv_value_integer(7));
    struct Case {
        const char* name;
        qv_result* result;
        const char* text;  // after the reset
    } cases[] = {{"ok", ok, "Ok(0)"},
                 {"fail", fail, "Erro(0)"},
                 {"nested", nested, "Ok(Ok(0))"},
                 {"plain", plain, "Ok(7)"}};
    qv_vars_scope* s = scope();
    for (const Case& c : cases) {
        // Once v is freed and the result released, the copies in the global and the local keep the
        // result alive.
        qv_value v = qv_value_result(c.result);
        qv_vars_set(c.name, v);
        qv_vars_scope_set(s);
        qv_vars_declare_local(c.name, v);
        qv_vars_scope_set(nullptr);
        qv_value_free(&v);
        qv_result_release(c.result);
    }
    // Destroyed before the reset, so the stored pointers already lead nowhere when it runs: the
    // values have to be replaced without looking into the block.
    qv_block_destroy(thing, rt);  // as the run's reset destroys its blocks
    qv_vars_reset_blocks();
    for (qv_vars_scope* current : {static_cast<qv_vars_scope*>(nullptr), s}) {
        qv_vars_scope_set(current);
        for (const Case& c : cases) {
            const qv_value* v = qv_vars_get(c.name);
            ASSERT_NE(v, nullptr) << c.name;
            ASSERT_EQ(v->kind, static_cast<uint32_t>(QV_RESULT)) << c.name;
            char text[64];
            qv_value_to_text(*v, text, sizeof text);
            EXPECT_STREQ(text, c.text) << c.name << (current ? " (local)" : " (global)");
        }
    }
    qv_vars_scope_set(nullptr);
    // The globals go before the runtime is shut down; the locals in s stay until TearDown frees
    // the scope.
    qv_vars_clear();
    quovix_deinit(&rt);
}

}  // namespace
