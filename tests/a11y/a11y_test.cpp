// The accessibility tree: ids, frame comparison and events, text limits, search, paths,
// descriptions, the dump, actions and the logging bridge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quovix/a11y.h"

namespace {

// The id formula written out on its own, to judge the tree's ids.
uint32_t fnv(uint32_t h, const void* data, size_t n) {
    // Unsigned bytes matter: with a signed char, UTF-8 bytes from 0x80 up would be sign-extended
    // and change the upper bits of the hash.
    auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        // FNV-1a mixes the byte in before it multiplies; the other order is a different hash. The
        // product wraps at 32 bits, which is well defined for unsigned integers.
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Hashes a text from the usual FNV start value, so an empty text hashes to that value and not to
// zero.
uint32_t hash_text(const std::string& s) { return fnv(0x811c9dc5u, s.data(), s.size()); }

// Chains a node's id from its parent's id, then role, key and rank. Two nodes with equal names in
// different parents therefore get different ids, and a changed id would change those of all nodes
// below it.
uint32_t expected_id(uint32_t parent_id, uint32_t role, uint32_t key, uint32_t rank) {
    uint32_t h = parent_id;
    for (uint32_t v : {role, key, rank}) {
        // The bytes are taken out by shifts, lowest first, so the result does not depend on the
        // byte order of the machine.
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
        h = fnv(h, b, 4);
    }
    // Zero is kept free, as events that belong to no node carry id 0; a hash that comes out as 0
    // becomes 1.
    return h ? h : 1;
}

// Earlier siblings with the same role and key, counted by walking, as the formula says.
uint32_t walk_rank(const qv_a11y_tree* t, int32_t node) {
    // The node needs a parent, so this cannot be asked of the root. The walk stops at the node
    // itself, which must be in its parent's chain of children.
    const qv_a11y_node_rec* n = qv_a11y_node(t, node);
    uint32_t rank = 0;
    for (int32_t c = qv_a11y_node(t, n->parent)->first_child; c != node;
         c = qv_a11y_node(t, c)->next_sibling) {
        const qv_a11y_node_rec* s = qv_a11y_node(t, c);
        // Adds 1 only when both role and key agree, so a text "OK" does not raise the rank of a
        // button "OK".
        rank += s->role == n->role && s->key_hash == n->key_hash;
    }
    return rank;
}

// Owns one tree for the length of a test and frees it on each way out, including a failed ASSERT.
// It must not be copied, or the tree would be freed twice.
struct tree_guard {
    qv_a11y_tree* t = qv_a11y_tree_new();
    ~tree_guard() { qv_a11y_tree_free(t); }
};

// An event copied out of the tree with its text as a string, so that tests can compare it by
// value. The id is not kept; the one test that needs it reads the record itself.
struct event_view {
    uint32_t kind;
    int32_t node;
    std::string text;
    int32_t old_states;
};

// Copies the tree's current events in order. Tests call it after qv_a11y_end, which is where the
// frame has been compared with the one before.
std::vector<event_view> events(const qv_a11y_tree* t) {
    std::vector<event_view> out;
    for (int32_t i = 0; i < qv_a11y_event_count(t); ++i) {
        const qv_a11y_event_rec* e = qv_a11y_event(t, i);
        out.push_back({e->kind, e->node, e->text, e->old_states});
    }
    return out;
}

// A dump or log written to memory.
struct memory_stream {
    // The order of the members matters: open_memstream receives the addresses of data and size, so
    // both must be initialised before f. Declared after it, their initialisers would overwrite
    // what the stream had stored.
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    std::string text() {
        // The buffer pointer and the size are brought up to date only by a flush or a close, so
        // they must not be read before this.
        std::fflush(f);
        return std::string(data, size);
    }
    ~memory_stream() {
        // The stream uses the buffer until it is closed, and closing does not free it; hence first
        // the close, then the free.
        std::fclose(f);
        std::free(data);
    }
};

}  // namespace

// Builds the same small window twice and checks each id against the formula above. The two "OK"
// buttons differ only in rank (0 and 1), while the "OK" text has another role and starts again at
// rank 0.
TEST(A11yIds, FollowTheFormulaAndKeepAcrossFrames) {
    tree_guard g;
    std::vector<uint32_t> first;
    for (int frame = 0; frame < 2; ++frame) {
        qv_a11y_begin(g.t, "Quovix", 800, 600);
        int32_t bar = qv_a11y_push(g.t, QV_A11Y_TOOLBAR, "Barra", 0, 0, 800, 40);
        int32_t ok1 = qv_a11y_add(g.t, QV_A11Y_BUTTON, "OK", 0, 0, 40, 20);
        int32_t cancel = qv_a11y_add(g.t, QV_A11Y_BUTTON, "Cancelar", 50, 0, 40, 20);
        int32_t ok2 = qv_a11y_add(g.t, QV_A11Y_BUTTON, "OK", 100, 0, 40, 20);
        int32_t ok_text = qv_a11y_add(g.t, QV_A11Y_TEXT, "OK", 150, 0, 40, 20);
        qv_a11y_pop(g.t);
        qv_a11y_end(g.t);

        // The root has no parent, so the chain starts from the FNV start value instead of a
        // parent's id.
        uint32_t root = expected_id(0x811c9dc5u, QV_A11Y_APPLICATION, hash_text("Quovix"), 0);
        uint32_t bar_id = expected_id(root, QV_A11Y_TOOLBAR, hash_text("Barra"), 0);
        std::vector<uint32_t> ids = {root,
                                     bar_id,
                                     expected_id(bar_id, QV_A11Y_BUTTON, hash_text("OK"), 0),
                                     expected_id(bar_id, QV_A11Y_BUTTON, hash_text("Cancelar"), 0),
                                     expected_id(bar_id, QV_A11Y_BUTTON, hash_text("OK"), 1),
                                     expected_id(bar_id, QV_A11Y_TEXT, hash_text("OK"), 0)};
        std::vector<int32_t> nodes = {0, bar, ok1, cancel, ok2, ok_text};
        for (size_t i = 0; i < nodes.size(); ++i)
            EXPECT_EQ(qv_a11y_node(g.t, nodes[i])->id, ids[i]) << i;
        EXPECT_NE(qv_a11y_node(g.t, ok1)->id, qv_a11y_node(g.t, ok2)->id);
        EXPECT_EQ(qv_a11y_by_id(g.t, ids[4]), ok2);
        if (frame == 0)
            first = ids;
        else
            EXPECT_EQ(ids, first);
        // The first frame has nothing to be compared with and the second is identical, so neither
        // makes an event.
        EXPECT_TRUE(events(g.t).empty());
    }
    EXPECT_EQ(qv_a11y_by_id(g.t, 12345), -1);
}

// Adds 3000 children to one list and compares each id, right after it is set, with the rank found
// by walking. The tree counts ranks in a table instead, and this test holds the two ways together
// while keys change in between.
TEST(A11yIds, ManySiblingsAndLateKeysMatchTheWalkedFormula) {
    tree_guard g;
    qv_a11y_begin(g.t, "Quovix", 100, 100);
    int32_t list = qv_a11y_push(g.t, QV_A11Y_LIST, "Lista", 0, 0, 10, 10);
    uint32_t list_id = qv_a11y_node(g.t, list)->id;
    // Reads the role and key the node has now, so the same check serves before and after a key
    // change.
    auto id_ok = [&](int32_t i) {
        const qv_a11y_node_rec* n = qv_a11y_node(g.t, i);
        return n->id == expected_id(list_id, n->role, n->key_hash, walk_rank(g.t, i));
    };
    const char* names[] = {"a", "b", "a", "c"};
    int mismatches = 0;
    for (int i = 0; i < 3000; ++i) {
        // Four names with "a" twice and a second role at each seventh child give many ranks above
        // zero as well as mixed role and key pairs.
        int32_t n =
            qv_a11y_add(g.t, i % 7 == 0 ? QV_A11Y_ITEM : QV_A11Y_BUTTON, names[i % 4], 0, 0, 1, 1);
        mismatches += !id_ok(n);
        if (i % 11 == 5) {  // a key given to the last child: its rank comes from the table
            qv_a11y_set_key(g.t, n, i % 2 ? "chave" : "b");
            mismatches += !id_ok(n);
        }
        if (i % 500 == 499) {  // a key given to a child with later siblings: walked
            // The first child is node 2, after the root and the list, so at i = 499 this is node
            // 251 with 250 siblings behind it.
            int32_t middle = n - 250;
            qv_a11y_set_key(g.t, middle, "chave");
            EXPECT_EQ(qv_a11y_node(g.t, middle)->key_hash, hash_text("chave"));
            mismatches += !id_ok(middle);
        }
        if (i == 1000) {  // the first child, kept out of the table, changes its key
            int32_t first = qv_a11y_node(g.t, list)->first_child;
            qv_a11y_set_key(g.t, first, "b");
            mismatches += !id_ok(first);
        }
    }
    // Counted and checked once, so a broken formula gives one failure instead of thousands.
    EXPECT_EQ(mismatches, 0);
    qv_a11y_end(g.t);
}

// Children's ids are chained from their parent's id, so giving the panel a new id once it has a
// child would leave the child's id out of step. The key itself is stored all the same.
TEST(A11yIds, SetKeyRecomputesOnlyWithoutChildren) {
    tree_guard g;
    qv_a11y_begin(g.t, "Quovix", 100, 100);
    int32_t panel = qv_a11y_push(g.t, QV_A11Y_PANEL, "Painel", 0, 0, 10, 10);
    qv_a11y_add(g.t, QV_A11Y_BUTTON, "x", 0, 0, 1, 1);
    uint32_t before = qv_a11y_node(g.t, panel)->id;
    qv_a11y_set_key(g.t, panel, "painel-1");
    EXPECT_EQ(qv_a11y_node(g.t, panel)->id, before);  // it has a child: id kept
    EXPECT_EQ(qv_a11y_node(g.t, panel)->key_hash, hash_text("painel-1"));
    qv_a11y_pop(g.t);
    int32_t leaf = qv_a11y_add(g.t, QV_A11Y_BUTTON, "Nome", 0, 0, 1, 1);
    qv_a11y_set_key(g.t, leaf, nullptr);  // a null key does nothing
    EXPECT_EQ(qv_a11y_node(g.t, leaf)->key_hash, hash_text("Nome"));
    qv_a11y_set_name(g.t, leaf, "Outro nome");
    EXPECT_EQ(qv_a11y_node(g.t, leaf)->key_hash, hash_text("Nome"));  // renaming keeps the key
    qv_a11y_set_key(g.t, leaf, "k");
    // The rank is 0 because the only earlier sibling, the panel, has another role and key.
    EXPECT_EQ(qv_a11y_node(g.t, leaf)->id,
              expected_id(qv_a11y_node(g.t, 0)->id, QV_A11Y_BUTTON, hash_text("k"), 0));
}

// Without an explicit key the name serves as the key, so renaming "Antes" to "Depois" makes a node
// with a new id instead of a renamed one. That new node is reported only for dialogs, menus and
// alerts; with a key the id stays and the change comes as a name event.
TEST(A11yEvents, NameChangeKeepsTheIdOnlyWithAKey) {
    struct Case {
        const char* what;
        uint32_t role;
        bool keyed;
        std::vector<uint32_t> kinds;  // events of the second frame
        std::string text;
    } cases[] = {
        {"keyed button", QV_A11Y_BUTTON, true, {QV_A11Y_EV_NAME}, "Depois"},
        {"button without key", QV_A11Y_BUTTON, false, {}, ""},
        {"dialog without key", QV_A11Y_DIALOG, false, {QV_A11Y_EV_APPEARED}, "Depois"},
        {"menu without key", QV_A11Y_MENU, false, {QV_A11Y_EV_APPEARED}, "Depois"},
        {"alert without key", QV_A11Y_ALERT, false, {QV_A11Y_EV_APPEARED}, "Depois"},
        {"keyed dialog", QV_A11Y_DIALOG, true, {QV_A11Y_EV_NAME}, "Depois"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree_guard g;
        uint32_t ids[2];
        for (int frame = 0; frame < 2; ++frame) {
            qv_a11y_begin(g.t, "Quovix", 100, 100);
            int32_t n = qv_a11y_add(g.t, c.role, frame ? "Depois" : "Antes", 0, 0, 1, 1);
            if (c.keyed) qv_a11y_set_key(g.t, n, "componente");
            ids[frame] = qv_a11y_node(g.t, n)->id;
            qv_a11y_end(g.t);
        }
        EXPECT_EQ(ids[0] == ids[1], c.keyed);
        auto ev = events(g.t);
        // Must stop the test on a mismatch, as the loop below indexes the expected kinds by the
        // number of events.
        ASSERT_EQ(ev.size(), c.kinds.size());
        for (size_t i = 0; i < ev.size(); ++i) {
            EXPECT_EQ(ev[i].kind, c.kinds[i]);
            EXPECT_EQ(ev[i].text, c.text);
            EXPECT_EQ(ev[i].node, 1);
        }
    }
}

// Each case shows one button in two frames that differ only in its state bits. Changes in 1, 32,
// 128 or 1024 pass silently, while 2, 4, 8, 16, 64 and 512 each make one event, both when set and
// when cleared.
TEST(A11yEvents, OnlyNamedStateBitsMakeStatesEvents) {
    struct Case {
        uint32_t before, after;
        bool event;
    } cases[] = {
        {0, 1, false},    {0, 32, false},
        {0, 128, false},  {0, 1024, false},
        {1024, 0, false}, {0, 2, true},
        {2, 0, true},     {0, 4, true},
        {0, 8, true},     {0, 16, true},
        {0, 64, true},    {0, 512, true},
        {1 | 2, 1, true}, {2 | 32, 2 | 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
        tree_guard g;
        for (uint32_t bits : {c.before, c.after}) {
            qv_a11y_begin(g.t, "Quovix", 100, 100);
            int32_t n = qv_a11y_add(g.t, QV_A11Y_BUTTON, "B", 0, 0, 1, 1);
            qv_a11y_set_states(g.t, n, bits);
            qv_a11y_end(g.t);
        }
        int states_events = 0;
        for (const event_view& e : events(g.t)) {
            // Other kinds may come along with a bit change and are not judged here.
            if (e.kind != QV_A11Y_EV_STATES) continue;
            ++states_events;
            // The event carries the whole earlier mask, silent bits included: for 1|2 going to 1
            // it is 3, not just the bit that changed.
            EXPECT_EQ(e.old_states, static_cast<int32_t>(c.before));
            EXPECT_EQ(e.node, 1);
        }
        EXPECT_EQ(states_events, c.event ? 1 : 0);
    }
}

// A frame is compared only with the one directly before it. The dialog counts as new in the fourth
// frame because the third did not have it, although the first two did.
TEST(A11yEvents, DialogAppearsOnceAndNotInTheFirstFrame) {
    tree_guard g;
    // Frames: which contain the dialog, and whether an appeared event is expected.
    struct Frame {
        bool dialog;
        bool appeared;
    } frames[] = {{true, false}, {true, false}, {false, false}, {true, true}, {true, false}};
    for (const Frame& f : frames) {
        qv_a11y_begin(g.t, "Quovix", 100, 100);
        if (f.dialog) {
            qv_a11y_push(g.t, QV_A11Y_DIALOG, "Salvar projeto", 10, 10, 50, 50);
            // A button that appears together with its dialog makes no event of its own, so the
            // count below stays at one.
            qv_a11y_add(g.t, QV_A11Y_BUTTON, "OK", 10, 10, 5, 5);
            qv_a11y_pop(g.t);
        }
        qv_a11y_end(g.t);
        auto ev = events(g.t);
        ASSERT_EQ(ev.size(), f.appeared ? 1u : 0u);
        if (f.appeared) {
            EXPECT_EQ(ev[0].kind, static_cast<uint32_t>(QV_A11Y_EV_APPEARED));
            EXPECT_EQ(ev[0].text, "Salvar projeto");
        }
    }
}

// One tree runs through all the frames, so each row is judged against the row before it and their
// order matters. Focus moving from field 1 to field 2 gives one focus event and then a state event
// for each field.
TEST(A11yEvents, FocusAndValueChanges) {
    tree_guard g;
    struct Frame {
        int focused;  // which of the two fields, -1 none
        const char* value;
        std::vector<uint32_t> kinds;
    } frames[] = {
        {0, "a", {}},  // first frame: no comparison
        {0, "a", {}},  // unchanged
        {1, "a", {QV_A11Y_EV_FOCUS, QV_A11Y_EV_STATES, QV_A11Y_EV_STATES}},
        {1, "ab", {QV_A11Y_EV_VALUE}},
        {-1, "ab", {QV_A11Y_EV_STATES}},  // focus lost: no focus event
        {0, "ab", {QV_A11Y_EV_FOCUS, QV_A11Y_EV_STATES}},
    };
    for (const Frame& f : frames) {
        qv_a11y_begin(g.t, "Quovix", 100, 100);
        for (int i = 0; i < 2; ++i) {
            int32_t n = qv_a11y_add(g.t, QV_A11Y_TEXT_FIELD, i ? "Campo 2" : "Campo 1", 0, 0, 1, 1);
            // Only the second field follows the table, so a value event can come from that field
            // alone.
            qv_a11y_set_value(g.t, n, i ? f.value : "fixo");
            // The editing bit marks the focused field, so focus moves change named states.
            if (f.focused == i) qv_a11y_set_states(g.t, n, QV_A11Y_FOCUSED | QV_A11Y_EDITING | 32);
        }
        // The focus is known while the frame is still being built. The fields are nodes 1 and 2,
        // after the root.
        EXPECT_EQ(qv_a11y_focus(g.t), f.focused < 0 ? -1 : f.focused + 1);
        qv_a11y_end(g.t);
        auto ev = events(g.t);
        std::vector<uint32_t> kinds;
        for (auto& e : ev) kinds.push_back(e.kind);
        // Compares order as well as kinds: the focus event comes ahead of the events of single
        // nodes.
        EXPECT_EQ(kinds, f.kinds);
        for (auto& e : ev) {
            if (e.kind == QV_A11Y_EV_VALUE) {
                EXPECT_EQ(e.text, "ab");
            }
        }
    }
    // Clearing the focus bit of the focused node clears the tree's focus.
    qv_a11y_begin(g.t, "Quovix", 100, 100);
    int32_t n = qv_a11y_add(g.t, QV_A11Y_BUTTON, "B", 0, 0, 1, 1);
    qv_a11y_add_states(g.t, n, QV_A11Y_FOCUSED);
    EXPECT_EQ(qv_a11y_focus(g.t), n);
    // set_states replaces the whole mask, unlike add_states above, so leaving the focus bit out
    // takes the focus away.
    qv_a11y_set_states(g.t, n, QV_A11Y_SELECTED);
    EXPECT_EQ(qv_a11y_focus(g.t), -1);
}

// The second frame changes one value and asks for eleven announcements. The empty and the null one
// are ignored and the ninth real one is dropped, which leaves 1 + 8 = 9 events.
TEST(A11yEvents, AnnouncementsFollowNodeEventsAtMostEight) {
    tree_guard g;
    for (int frame = 0; frame < 2; ++frame) {
        qv_a11y_begin(g.t, "Quovix", 100, 100);
        int32_t n = qv_a11y_add(g.t, QV_A11Y_TEXT, "Saida", 0, 0, 1, 1);
        qv_a11y_set_value(g.t, n, frame ? "novo" : "velho");
        if (frame) {
            qv_a11y_announce(g.t, "");
            qv_a11y_announce(g.t, nullptr);
            for (int i = 1; i <= 9; ++i)
                qv_a11y_announce(g.t, ("aviso " + std::to_string(i)).c_str());
        }
        qv_a11y_end(g.t);
    }
    auto ev = events(g.t);
    ASSERT_EQ(ev.size(), 9u);
    EXPECT_EQ(ev[0].kind, static_cast<uint32_t>(QV_A11Y_EV_VALUE));
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(ev[i].kind, static_cast<uint32_t>(QV_A11Y_EV_ANNOUNCE));
        EXPECT_EQ(ev[i].node, -1);
        // An announcement belongs to no node, so it has node -1 and id 0.
        EXPECT_EQ(qv_a11y_event(g.t, i)->id, 0u);
        EXPECT_EQ(ev[i].text, "aviso " + std::to_string(i));
    }
    // A new frame starts without announcements.
    qv_a11y_begin(g.t, "Quovix", 100, 100);
    qv_a11y_end(g.t);
    for (auto& e : events(g.t)) EXPECT_NE(e.kind, static_cast<uint32_t>(QV_A11Y_EV_ANNOUNCE));
}

// Texts are stored up to a byte limit and cut back to the last whole UTF-8 character: 127 bytes
// for names and values, 191 for descriptions and announcements. A hundred two-byte characters give
// 126 and 190, and sixty four-byte ones give 124 and 188.
TEST(A11yTexts, CutOnCharacterBoundaries) {
    const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", emoji = "\xF0\x9F\x98\x80";
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* what;
        std::string text;
        // The rows list these four by position, in this order. They count bytes, not characters.
        size_t name, description, value, announcement;  // stored lengths
    } cases[] = {
        {"130 bytes, a three-byte character at 126", std::string(126, 'a') + euro + "b", 126, 130,
         126, 130},
        {"127 bytes", std::string(127, 'a'), 127, 127, 127, 127},
        {"128 bytes", std::string(128, 'a'), 127, 128, 127, 128},
        {"two-byte characters", repeat(e_acute, 100), 126, 190, 126, 190},
        {"four-byte characters", repeat(emoji, 60), 124, 188, 124, 188},
        {"one long character at the start", emoji + std::string(200, 'x'), 127, 191, 127, 191},
        {"empty", "", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree_guard g;
        qv_a11y_begin(g.t, "Quovix", 1, 1);
        int32_t n = qv_a11y_add(g.t, QV_A11Y_TEXT, c.text.c_str(), 0, 0, 1, 1);
        qv_a11y_set_description(g.t, n, c.text.c_str());
        qv_a11y_set_value(g.t, n, c.text.c_str());
        qv_a11y_announce(g.t, c.text.c_str());
        qv_a11y_end(g.t);
        const qv_a11y_node_rec* r = qv_a11y_node(g.t, n);
        EXPECT_EQ(std::string(r->name), c.text.substr(0, c.name));
        // The key comes from the name after the cut, so two long names that differ only beyond the
        // limit get the same key.
        EXPECT_EQ(r->key_hash, hash_text(c.text.substr(0, c.name)));  // hash of the stored name
        EXPECT_EQ(std::string(r->description), c.text.substr(0, c.description));
        EXPECT_EQ(std::string(r->value), c.text.substr(0, c.value));
        // An empty announcement makes no event, so there is none to read. In the other rows it is
        // the only event, as a first frame has no comparison.
        if (c.announcement) {
            ASSERT_EQ(qv_a11y_event_count(g.t), 1);
            EXPECT_EQ(std::string(qv_a11y_event(g.t, 0)->text), c.text.substr(0, c.announcement));
        }
    }
    tree_guard g;
    qv_a11y_begin(g.t, nullptr, 1, 1);
    int32_t n = qv_a11y_add(g.t, QV_A11Y_TEXT, nullptr, 0, 0, 1, 1);
    qv_a11y_set_value(g.t, n, "v");
    // A null value clears the earlier "v" instead of leaving it, just as null names are stored as
    // empty texts.
    qv_a11y_set_value(g.t, n, nullptr);
    EXPECT_STREQ(qv_a11y_node(g.t, 0)->name, "");
    EXPECT_STREQ(qv_a11y_node(g.t, n)->name, "");
    EXPECT_STREQ(qv_a11y_node(g.t, n)->value, "");
}

namespace {

// Quovix
//   Barra (toolbar): Salvar, Abrir
//   Dialogo (dialog): Salvar, grupo: Salvar como, Salvar
//   Salvar tudo (button)
void build_search_tree(qv_a11y_tree* t) {
    qv_a11y_begin(t, "Salvar", 100, 100);  // the root's name matches, and must never be found
    qv_a11y_push(t, QV_A11Y_TOOLBAR, "Barra", 0, 0, 1, 1);  // 1
    qv_a11y_add(t, QV_A11Y_BUTTON, "Salvar", 0, 0, 1, 1);   // 2
    qv_a11y_add(t, QV_A11Y_BUTTON, "Abrir", 0, 0, 1, 1);    // 3
    qv_a11y_pop(t);
    qv_a11y_push(t, QV_A11Y_DIALOG, "Dialogo", 0, 0, 1, 1);        // 4
    qv_a11y_add(t, QV_A11Y_BUTTON, "Salvar", 0, 0, 1, 1);          // 5
    qv_a11y_push(t, QV_A11Y_GROUP, "", 0, 0, 1, 1);                // 6
    qv_a11y_add(t, QV_A11Y_MENU_ITEM, "Salvar como", 0, 0, 1, 1);  // 7
    qv_a11y_add(t, QV_A11Y_TEXT, "Salvar", 0, 0, 1, 1);            // 8
    qv_a11y_pop(t);
    qv_a11y_pop(t);
    qv_a11y_add(t, QV_A11Y_BUTTON, "Salvar tudo", 0, 0, 1, 1);  // 9
    qv_a11y_end(t);
}

}  // namespace

// Searches go in building order and count matches from 0. Start -1 means the whole tree, any other
// start means the nodes below it but not the start itself; role 0 and a null name match anything.
TEST(A11ySearch, FindAndFindPartTable) {
    tree_guard g;
    build_search_tree(g.t);
    struct Case {
        // True looks for the name as a part of the node's name. "Salvar" as a part matches nodes
        // 2, 5, 7, 8 and 9, so nth 2 is node 7 and nth 5 finds nothing; as a whole name it matches
        // only 2, 5 and 8.
        bool part;
        int32_t start;
        uint32_t role;
        const char* name;
        int32_t nth;
        int32_t found;
    } cases[] = {
        {false, -1, 0, "Salvar", 0, 2},
        {false, -1, 0, "Salvar", 1, 5},
        {false, -1, 0, "Salvar", 2, 8},
        {false, -1, 0, "Salvar", 3, -1},
        {false, 0, QV_A11Y_BUTTON, "Salvar", 1, 5},
        {false, -1, QV_A11Y_TEXT, "Salvar", 0, 8},
        {false, 4, 0, "Salvar", 0, 5},
        {false, 4, 0, "Salvar", 2, -1},
        {false, 1, 0, "Abrir", 0, 3},
        {false, 1, 0, "Salvar tudo", 0, -1},  // outside the subtree
        {false, 6, 0, nullptr, 1, 8},
        {false, -1, QV_A11Y_DIALOG, nullptr, 0, 4},
        {false, -1, 0, "salvar", 0, -1},
        {false, -1, 0, "Salvar", -1, -1},
        {false, 9, 0, nullptr, 0, -1},
        {false, 10, 0, nullptr, 0, -1},
        {false, 99, 0, "Salvar", 0, -1},
        {true, -1, 0, "Salvar", 2, 7},
        {true, -1, 0, "Salvar", 4, 9},
        {true, -1, 0, "Salvar", 5, -1},
        {true, -1, 0, "como", 0, 7},
        {true, -1, QV_A11Y_BUTTON, "tudo", 0, 9},
        {true, 4, 0, "", 0, 5},
    };
    for (const Case& c : cases) {
        // A null name is a valid search but must not be turned into a std::string, so the trace
        // replaces it.
        SCOPED_TRACE(std::string(c.part ? "part " : "exact ") + (c.name ? c.name : "(null)") +
                     " start " + std::to_string(c.start) + " nth " + std::to_string(c.nth));
        int32_t got = c.part ? qv_a11y_find_part(g.t, c.start, c.role, c.name, c.nth)
                             : qv_a11y_find(g.t, c.start, c.role, c.name, c.nth);
        EXPECT_EQ(got, c.found);
    }
    tree_guard empty;
    // No frame was ever begun on this tree, so it has no nodes and not even a root.
    EXPECT_EQ(qv_a11y_find(empty.t, -1, 0, nullptr, 0), -1);
    EXPECT_EQ(qv_a11y_root(empty.t), -1);
}

// Fills the stack of open parents to its limit. Pushes beyond it still add their nodes but do not
// become parents, and the tree counts them so that the caller's pops stay in pairs with the
// pushes.
TEST(A11yTree, PushesBeyondTheLimitAreCounted) {
    tree_guard g;
    qv_a11y_begin(g.t, "Quovix", 100, 100);
    std::vector<int32_t> opened = {0};
    // Starts at 1 because the root takes the first of the open places.
    for (int i = 1; i < QV_A11Y_MAX_OPEN; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "g%d", i);
        opened.push_back(qv_a11y_push(g.t, QV_A11Y_GROUP, name, 0, 0, 1, 1));
        ASSERT_EQ(qv_a11y_current(g.t), opened.back());
    }
    int32_t deepest = opened.back();  // the 64th open parent
    int32_t extra1 = qv_a11y_push(g.t, QV_A11Y_GROUP, "extra 1", 0, 0, 1, 1);
    int32_t extra2 = qv_a11y_push(g.t, QV_A11Y_GROUP, "extra 2", 0, 0, 1, 1);
    EXPECT_EQ(qv_a11y_node(g.t, extra1)->parent, deepest);
    EXPECT_EQ(qv_a11y_node(g.t, extra2)->parent, deepest);
    // The root has depth 0 and the deepest open parent MAX_OPEN - 1, so a child of that parent
    // lies exactly at MAX_OPEN.
    EXPECT_EQ(qv_a11y_node(g.t, extra2)->depth, QV_A11Y_MAX_OPEN);
    EXPECT_EQ(qv_a11y_current(g.t), deepest);
    // The pops of the two extra pushes close nothing; the next closes the 64th.
    qv_a11y_pop(g.t);
    qv_a11y_pop(g.t);
    EXPECT_EQ(qv_a11y_current(g.t), deepest);
    int32_t leaf = qv_a11y_add(g.t, QV_A11Y_BUTTON, "folha", 0, 0, 1, 1);
    EXPECT_EQ(qv_a11y_node(g.t, leaf)->parent, deepest);
    qv_a11y_pop(g.t);
    // The first pop not used up by an extra push closes the deepest parent and goes back to the
    // one above it.
    EXPECT_EQ(qv_a11y_current(g.t), opened[opened.size() - 2]);
    int32_t sibling = qv_a11y_add(g.t, QV_A11Y_BUTTON, "irmao", 0, 0, 1, 1);
    EXPECT_EQ(qv_a11y_node(g.t, sibling)->parent, opened[opened.size() - 2]);
    // The root is never closed.
    for (int i = 0; i < 100; ++i) qv_a11y_pop(g.t);
    EXPECT_EQ(qv_a11y_current(g.t), 0);
    // A new frame starts with nothing counted.
    qv_a11y_begin(g.t, "Quovix", 100, 100);
    int32_t p = qv_a11y_push(g.t, QV_A11Y_PANEL, "p", 0, 0, 1, 1);
    EXPECT_EQ(qv_a11y_current(g.t), p);
    qv_a11y_pop(g.t);
    EXPECT_EQ(qv_a11y_current(g.t), 0);
}

TEST(A11yTree, LinksCountsRectanglesAndGrowth) {
    tree_guard g;
    qv_a11y_begin(g.t, "Quovix", 640, 480);
    const qv_a11y_node_rec* root = qv_a11y_node(g.t, 0);
    EXPECT_EQ(root->role, static_cast<uint32_t>(QV_A11Y_APPLICATION));
    EXPECT_EQ(root->w, 640);
    EXPECT_EQ(root->parent, -1);
    for (int i = 0; i < 10000; ++i)
        qv_a11y_add(g.t, QV_A11Y_ITEM, "item", static_cast<float>(i), 2, 4, 6);
    EXPECT_EQ(qv_a11y_count(g.t), 10001);
    // 10001 nodes do not fit in 8192 places, so the array has grown to the next power of two.
    EXPECT_EQ(g.t->capacity, 16384u);
    // Fetched again because the array has grown since the first call and may have moved; the old
    // pointer must not be used.
    root = qv_a11y_node(g.t, 0);
    EXPECT_EQ(root->child_count, 10000);
    EXPECT_EQ(root->first_child, 1);
    EXPECT_EQ(root->last_child, 10000);
    EXPECT_EQ(qv_a11y_node(g.t, 1)->next_sibling, 2);
    EXPECT_EQ(qv_a11y_node(g.t, 10000)->next_sibling, -1);
    EXPECT_EQ(qv_a11y_node(g.t, 10000)->first_child, -1);
    float x, y;
    qv_a11y_point(g.t, 3, &x, &y);
    // Node 3 is the item added with i = 2: x 2, width 4, y 2, height 6, so its middle is (2 + 2, 2
    // + 3) = (4, 5). That is the point a node has until one is set.
    EXPECT_EQ(x, 4.0f);
    EXPECT_EQ(y, 5.0f);
    qv_a11y_set_point(g.t, 3, 9, 8);
    qv_a11y_point(g.t, 3, &x, &y);
    EXPECT_EQ(x, 9.0f);
    qv_a11y_center(g.t, 3, &x, &y);
    // The centre still comes from the rectangle; setting a point does not move it.
    EXPECT_EQ(x, 4.0f);
    // An index outside the tree writes zeros, so the values of the call before do not linger.
    qv_a11y_center(g.t, 99999, &x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    qv_a11y_end(g.t);
    EXPECT_EQ(g.t->seen_capacity, 32768);
    // A smaller frame keeps the node array and shrinks the previous-frame table.
    qv_a11y_begin(g.t, "Quovix", 640, 480);
    qv_a11y_end(g.t);
    EXPECT_EQ(g.t->capacity, 16384u);
    // The last frame held only the root, so the table falls back from 32768 to 64 places.
    EXPECT_EQ(g.t->seen_capacity, 64);
}

// Scales around the given origin (100, 100) by 2, from node b onwards. The x of b goes from 110 to
// 100 + 10 x 2 = 120, its width from 10 to 20, and its point from 112 to 124.
TEST(A11yTree, ScaleFromMapsRectanglesAndPoints) {
    tree_guard g;
    qv_a11y_begin(g.t, "Quovix", 100, 100);
    int32_t a = qv_a11y_add(g.t, QV_A11Y_BLOCK, "a", 10, 20, 30, 40);
    int32_t b = qv_a11y_add(g.t, QV_A11Y_BLOCK, "b", 110, 120, 10, 10);
    qv_a11y_set_point(g.t, b, 112, 122);
    qv_a11y_scale_from(g.t, b, 100, 100, 2);
    // Taken after the last add, since adding a node may move the array these pointers look into.
    const qv_a11y_node_rec* na = qv_a11y_node(g.t, a);
    const qv_a11y_node_rec* nb = qv_a11y_node(g.t, b);
    EXPECT_EQ(na->x, 10);  // before the first index: untouched
    EXPECT_EQ(nb->x, 120);
    EXPECT_EQ(nb->y, 140);
    EXPECT_EQ(nb->w, 20);
    EXPECT_EQ(nb->h, 20);
    EXPECT_EQ(nb->px, 124);
    EXPECT_EQ(nb->py, 144);
    qv_a11y_scale_from(g.t, -1, 0, 0, 5);  // ignored
    EXPECT_EQ(na->x, 10);
}

TEST(A11yText, PathDescribeAndDump) {
    tree_guard g;
    qv_a11y_begin(g.t, "Quovix", 800, 600);
    // The fraction here and in the button's x below are rounded in the dump: 40.4 is printed as 40
    // and 10.6 as 11.
    int32_t pane = qv_a11y_push(g.t, QV_A11Y_PANEL, "Paleta", 0, 40.4f, 200, 560);
    int32_t unnamed = qv_a11y_push(g.t, QV_A11Y_LIST, "", 0, 40, 200, 100);
    int32_t item = qv_a11y_add(g.t, QV_A11Y_BUTTON, "Salvar", 10.6f, 50, 80, 20);
    qv_a11y_set_value(g.t, item, "3 itens");
    // Selected, open and running are spoken in the description; the focus and the bit 32 are not,
    // so neither shows in the texts expected below.
    qv_a11y_set_states(g.t, item,
                       QV_A11Y_FOCUSED | QV_A11Y_SELECTED | QV_A11Y_OPEN | QV_A11Y_RUNNING | 32);
    qv_a11y_set_description(g.t, item, "Salva o projeto");
    qv_a11y_pop(g.t);
    qv_a11y_pop(g.t);
    int32_t plain = qv_a11y_add(g.t, 99, "", 0, 0, 1, 1);  // unknown role, no name

    char buf[256];
    // The root is left out of paths, and a node without a name is given by the name of its role.
    EXPECT_STREQ(qv_a11y_path(g.t, item, buf, sizeof buf), "Paleta > lista > Salvar");
    EXPECT_STREQ(qv_a11y_path(g.t, pane, buf, sizeof buf), "Paleta");
    EXPECT_STREQ(qv_a11y_path(g.t, 0, buf, sizeof buf), "");
    EXPECT_STREQ(qv_a11y_path(g.t, 500, buf, sizeof buf), "");
    EXPECT_STREQ(qv_a11y_describe(g.t, item, buf, sizeof buf),
                 "Salvar, botão, 3 itens, selecionado, aberto, rodando. Salva o projeto");
    EXPECT_STREQ(qv_a11y_describe(g.t, unnamed, buf, sizeof buf), "lista");
    EXPECT_STREQ(qv_a11y_describe(g.t, plain, buf, sizeof buf), "");
    EXPECT_STREQ(qv_a11y_describe(g.t, -3, buf, sizeof buf), "");
    // Cut at the buffer size without splitting "ã".
    char small[12];
    // "Salvar, bot" is 11 bytes, and the end mark fills the twelfth.
    EXPECT_STREQ(qv_a11y_describe(g.t, item, small, sizeof small), "Salvar, bot");
    char tiny[13];
    // There is room for one byte more here, but "ã" takes two, so the text ends at the same place.
    EXPECT_STREQ(qv_a11y_describe(g.t, item, tiny, sizeof tiny), "Salvar, bot");
    char path_small[10];
    // Nine bytes and the end mark: the cut may fall right after a separator.
    EXPECT_STREQ(qv_a11y_path(g.t, item, path_small, sizeof path_small), "Paleta > ");
    EXPECT_EQ(qv_a11y_describe(g.t, item, nullptr, 0), nullptr);

    memory_stream all, sub;
    // -1 dumps from the root. Each level is indented by two spaces, and a node with nothing to say
    // still gets its line with the rectangle.
    qv_a11y_dump(g.t, -1, all.f);
    EXPECT_EQ(all.text(),
              "Quovix, aplicação  [0,0 800x600]\n"
              "  Paleta, painel  [0,40 200x560]\n"
              "    lista  [0,40 200x100]\n"
              "      Salvar, botão, 3 itens, selecionado, aberto, rodando. Salva o projeto  [11,50 "
              "80x20]\n"
              "    [0,0 1x1]\n");
    // Dumping from a node starts its indent at zero, whatever its depth in the tree.
    qv_a11y_dump(g.t, unnamed, sub.f);
    EXPECT_EQ(
        sub.text(),
        "lista  [0,40 200x100]\n"
        "  Salvar, botão, 3 itens, selecionado, aberto, rodando. Salva o projeto  [11,50 80x20]\n");
    for (uint32_t role = 0; role < 25; ++role) {
        const char* name = qv_a11y_role_name(role);
        ASSERT_NE(name, nullptr);
        // Roles 1 to 23 have names. Role 0 and numbers above 23 give an empty text, never null, so
        // callers can print the answer directly.
        EXPECT_EQ(name[0] == '\0', role == 0 || role > 23) << role;
    }
    EXPECT_STREQ(qv_a11y_role_name(QV_A11Y_TAB_LIST), "lista de abas");
    EXPECT_STREQ(qv_a11y_role_name(QV_A11Y_TOOLTIP), "dica");
}

namespace {

// What the callback saw last and what it shall answer. Node starts at -2, which is neither an
// index nor the -1 used for "none", so a callback that never ran can be told apart.
struct perform_log {
    int calls = 0;
    int32_t node = -2;
    qv_a11y_action action = {};
    int answer = 1;
};

// Copies the action instead of keeping the pointer, so the test can look at it after the call has
// returned.
int record_perform(void* context, qv_a11y_tree*, int32_t node, const qv_a11y_action* a) {
    auto* log = static_cast<perform_log*>(context);
    ++log->calls;
    log->node = node;
    log->action = *a;
    return log->answer;
}

}  // namespace

// The tree checks the allowed actions before it calls out. A drop needs both a node that can be
// dragged and a target that accepts drops; if either is missing, the answer is 0 and the callback
// is not reached.
TEST(A11yActions, PerformIsCalledOnlyForAllowedActions) {
    tree_guard g;
    qv_a11y_begin(g.t, "Quovix", 100, 100);
    int32_t drag = qv_a11y_add(g.t, QV_A11Y_BLOCK, "bloco", 0, 0, 1, 1);
    qv_a11y_set_actions(g.t, drag, QV_A11Y_DRAG);
    int32_t button = qv_a11y_add(g.t, QV_A11Y_BUTTON, "ok", 0, 0, 1, 1);
    qv_a11y_set_actions(g.t, button, QV_A11Y_ACTIVATE | QV_A11Y_MENU_ACTION);
    int32_t target = qv_a11y_add(g.t, QV_A11Y_SLOT, "alvo", 0, 0, 1, 1);
    qv_a11y_set_actions(g.t, target, QV_A11Y_DROP_TARGET);

    perform_log log;
    EXPECT_EQ(qv_a11y_do_action(g.t, button, QV_A11Y_ACTIVATE), 0);  // no callback yet
    qv_a11y_set_perform(g.t, record_perform, &log);
    struct Case {
        const char* what;
        int kind;  // 0 do_action, 1 drop, 2 drop_at
        int32_t node, target;
        uint32_t action;
        int result;
    } cases[] = {
        {"draggable node asked to activate", 0, drag, -1, QV_A11Y_ACTIVATE, 0},
        {"activate", 0, button, -1, QV_A11Y_ACTIVATE, 7},
        {"menu", 0, button, -1, QV_A11Y_MENU_ACTION, 7},
        {"edit not allowed", 0, button, -1, QV_A11Y_EDIT, 0},
        {"invalid node", 0, 40, -1, QV_A11Y_ACTIVATE, 0},
        {"drop", 1, drag, target, 0, 7},
        {"drop at a point", 2, drag, target, 0, 7},
        {"drop of a node that cannot be dragged", 1, button, target, 0, 0},
        {"drop onto no target", 1, drag, button, 0, 0},
        {"drop onto an invalid target", 2, drag, 77, 0, 0},
    };
    // A value other than 0 and 1 shows that the callback's own answer is passed on, not just
    // turned into yes or no.
    log.answer = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int before = log.calls;
        int got = c.kind == 0   ? qv_a11y_do_action(g.t, c.node, c.action)
                  : c.kind == 1 ? qv_a11y_drop(g.t, c.node, c.target)
                                : qv_a11y_drop_at(g.t, c.node, c.target, 3.5f, -2);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(log.calls - before, c.result ? 1 : 0);
        if (!c.result) continue;
        EXPECT_EQ(log.node, c.node);
        if (c.kind == 0) {
            EXPECT_EQ(log.action.action, c.action);
            EXPECT_EQ(log.action.target, -1);
            EXPECT_EQ(log.action.has_point, 0);
        } else {
            // A drop reaches the callback as a drag of the moved node, with the receiving node in
            // target. Only drop_at sets has_point; a plain drop leaves both coordinates at zero.
            EXPECT_EQ(log.action.action, static_cast<uint32_t>(QV_A11Y_DRAG));
            EXPECT_EQ(log.action.target, c.target);
            EXPECT_EQ(log.action.has_point, c.kind == 2 ? 1 : 0);
            EXPECT_EQ(log.action.x, c.kind == 2 ? 3.5f : 0.0f);
            EXPECT_EQ(log.action.y, c.kind == 2 ? -2.0f : 0.0f);
        }
    }
}

namespace {

struct bridge_log {
    std::vector<std::string> calls;
};

void on_frame(void* user, qv_a11y_tree*) {
    static_cast<bridge_log*>(user)->calls.push_back("frame");
}
void on_event(void* user, qv_a11y_tree*, const qv_a11y_event_rec* e) {
    static_cast<bridge_log*>(user)->calls.push_back("event " + std::to_string(e->kind));
}

}  // namespace

// A bridge hears of the finished frame first and then of each event in order. The three trees of
// calls add up as 3, then 4, and stay at 4 once the bridge is taken away.
TEST(A11yBridge, FrameThenEventsAndRemoval) {
    tree_guard g;
    bridge_log log;
    qv_a11y_bridge b = {.name = "teste", .on_event = on_event, .on_frame = on_frame, .user = &log};
    qv_a11y_set_bridge(g.t, &b);
    qv_a11y_begin(g.t, "Quovix", 1, 1);
    qv_a11y_announce(g.t, "um");
    qv_a11y_announce(g.t, "dois");
    qv_a11y_end(g.t);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"frame", "event 5", "event 5"}));
    // on_frame is left null, so this bridge adds just one entry for its single announcement.
    qv_a11y_bridge only_events = {.name = "so eventos", .on_event = on_event, .user = &log};
    qv_a11y_set_bridge(g.t, &only_events);
    qv_a11y_begin(g.t, "Quovix", 1, 1);
    qv_a11y_announce(g.t, "tres");
    qv_a11y_end(g.t);
    EXPECT_EQ(log.calls.size(), 4u);
    qv_a11y_set_bridge(g.t, nullptr);
    qv_a11y_begin(g.t, "Quovix", 1, 1);
    qv_a11y_announce(g.t, "quatro");
    qv_a11y_end(g.t);
    EXPECT_EQ(log.calls.size(), 4u);
}

// Two frames are logged. The first writes nothing, as there is no earlier frame; the second
// changes a value, a keyed name, a state and the focus, opens a menu and makes an announcement.
TEST(A11yBridge, LogWritesOneLinePerEvent) {
    tree_guard g;
    memory_stream out;
    qv_a11y_bridge b;
    // The bridge is uninitialised before this call, which fills it and gives the same pointer
    // back.
    ASSERT_EQ(qv_a11y_log_bridge(&b, out.f), &b);
    EXPECT_STREQ(b.name, "texto");
    EXPECT_EQ(b.on_frame, nullptr);
    qv_a11y_set_bridge(g.t, &b);
    for (int frame = 0; frame < 2; ++frame) {
        qv_a11y_begin(g.t, "Quovix", 100, 100);
        int32_t field = qv_a11y_add(g.t, QV_A11Y_TEXT_FIELD, "Nome", 0, 0, 1, 1);
        qv_a11y_set_value(g.t, field, frame ? "Ana" : "");
        int32_t keyed = qv_a11y_add(g.t, QV_A11Y_TAB, frame ? "Aba 2" : "Aba 1", 0, 0, 1, 1);
        // Without this key the new name would make a new id, and the tab would give no name line.
        qv_a11y_set_key(g.t, keyed, "aba");
        int32_t check = qv_a11y_add(g.t, QV_A11Y_CHECKBOX, "Grade", 0, 0, 1, 1);
        if (frame) {
            qv_a11y_set_states(g.t, check, QV_A11Y_CHECKED | QV_A11Y_FOCUSED);
            qv_a11y_add(g.t, QV_A11Y_MENU, "Menu do bloco", 0, 0, 1, 1);
            qv_a11y_announce(g.t, "Projeto salvo");
        }
        qv_a11y_end(g.t);
    }
    // The lines come in a fixed order: the focus, then the nodes in the order they were added,
    // then the announcements.
    EXPECT_EQ(out.text(),
              "[a11y] foco: Grade, caixa de seleção, marcado\n"
              "[a11y] valor: Nome, campo de texto, Ana\n"
              "[a11y] nome: Aba 2\n"
              "[a11y] estado: Grade, caixa de seleção, marcado\n"
              "[a11y] abriu: Menu do bloco, menu\n"
              "[a11y] aviso: Projeto salvo\n");
}

// Calls made without a tree must do nothing and give a neutral answer: -1 for an index, 0 for a
// count or a result, null for a record.
TEST(A11yNull, EveryFunctionAcceptsANullTree) {
    qv_a11y_set_perform(nullptr, record_perform, nullptr);
    qv_a11y_set_bridge(nullptr, nullptr);
    qv_a11y_begin(nullptr, "x", 1, 1);
    EXPECT_EQ(qv_a11y_push(nullptr, 1, "x", 0, 0, 1, 1), -1);
    EXPECT_EQ(qv_a11y_add(nullptr, 1, "x", 0, 0, 1, 1), -1);
    qv_a11y_pop(nullptr);
    EXPECT_EQ(qv_a11y_current(nullptr), -1);
    qv_a11y_set_states(nullptr, 0, 1);
    qv_a11y_add_states(nullptr, 0, 1);
    qv_a11y_set_actions(nullptr, 0, 1);
    qv_a11y_set_name(nullptr, 0, "x");
    qv_a11y_set_description(nullptr, 0, "x");
    qv_a11y_set_value(nullptr, 0, "x");
    qv_a11y_set_key(nullptr, 0, "x");
    qv_a11y_set_point(nullptr, 0, 1, 1);
    qv_a11y_scale_from(nullptr, 0, 0, 0, 2);
    qv_a11y_announce(nullptr, "x");
    EXPECT_EQ(qv_a11y_stretch_begin(nullptr, 1), 0);
    qv_a11y_stretch_end(nullptr);
    qv_a11y_end(nullptr);
    EXPECT_EQ(qv_a11y_count(nullptr), 0);
    EXPECT_EQ(qv_a11y_node(nullptr, 0), nullptr);
    EXPECT_EQ(qv_a11y_root(nullptr), -1);
    EXPECT_EQ(qv_a11y_focus(nullptr), -1);
    EXPECT_EQ(qv_a11y_by_id(nullptr, 1), -1);
    EXPECT_EQ(qv_a11y_event_count(nullptr), 0);
    EXPECT_EQ(qv_a11y_event(nullptr, 0), nullptr);
    EXPECT_EQ(qv_a11y_find(nullptr, -1, 0, nullptr, 0), -1);
    EXPECT_EQ(qv_a11y_find_part(nullptr, -1, 0, "x", 0), -1);
    // Set to 5 so that a call which leaves the outputs alone is noticed; they must come back as
    // zero.
    float x = 5, y = 5;
    qv_a11y_center(nullptr, 0, &x, &y);
    EXPECT_EQ(x + y, 0.0f);
    x = y = 5;
    qv_a11y_point(nullptr, 0, &x, &y);
    EXPECT_EQ(x + y, 0.0f);
    char buf[8] = "lixo";
    EXPECT_STREQ(qv_a11y_path(nullptr, 0, buf, sizeof buf), "");
    // Filled again because the path call has just emptied the buffer, and describe has to empty it
    // by itself.
    std::strcpy(buf, "lixo");
    EXPECT_STREQ(qv_a11y_describe(nullptr, 0, buf, sizeof buf), "");
    qv_a11y_dump(nullptr, 0, stderr);
    EXPECT_EQ(qv_a11y_do_action(nullptr, 0, 1), 0);
    EXPECT_EQ(qv_a11y_drop(nullptr, 0, 1), 0);
    EXPECT_EQ(qv_a11y_drop_at(nullptr, 0, 1, 0, 0), 0);
    EXPECT_EQ(qv_a11y_log_bridge(nullptr, stderr), nullptr);
    qv_a11y_tree_free(nullptr);

    // Out-of-range indices on a real tree are ignored the same way.
    tree_guard g;
    qv_a11y_begin(g.t, "Quovix", 1, 1);
    qv_a11y_set_name(g.t, 5, "x");
    qv_a11y_set_states(g.t, -1, 1);
    EXPECT_EQ(qv_a11y_focus(g.t), -1);
    EXPECT_EQ(qv_a11y_node(g.t, 1), nullptr);
    EXPECT_EQ(qv_a11y_event(g.t, 0), nullptr);
}

namespace {

// One frame of a small window: a panel whose first children are a stretch (two lists of
// items, one item focused, one named after the frame's label), then a sibling "Lista" like
// the first list. `key` 0 builds without a stretch; `before` adds a node ahead of the panel,
// `early` one inside it ahead of the stretch. Answers what stretch_begin said.
struct frame_shape {
    uint64_t key = 0;
    const char* label = "b";
    // `unclosed` leaves the second list open when the stretch ends, which makes the stretch unfit
    // for use in the next frame.
    bool before = false, early = false, unclosed = false;
};

// Builds the frame the way an owner of a stretch has to: ask first, skip the nodes if they were
// taken over from the last frame, and otherwise build them and close the stretch. stretch_end is
// called only after a begin that answered 0.
int build_frame(qv_a11y_tree* t, const frame_shape& f) {
    qv_a11y_begin(t, "Quovix", 800, 600);
    if (f.before) qv_a11y_add(t, QV_A11Y_BUTTON, "Antes", 0, 0, 10, 10);
    qv_a11y_push(t, QV_A11Y_PANEL, "Código", 0, 40, 800, 560);
    if (f.early) qv_a11y_add(t, QV_A11Y_TEXT, "Cedo", 0, 40, 10, 10);
    int taken = f.key ? qv_a11y_stretch_begin(t, f.key) : 0;
    if (!taken) {
        for (int list = 0; list < 2; ++list) {
            qv_a11y_push(t, QV_A11Y_LIST, "Lista", 10, 50 + 100.0f * list, 200, 90);
            for (int i = 0; i < 3; ++i) {
                int32_t n = qv_a11y_add(t, QV_A11Y_BLOCK, i == 1 ? f.label : "a", 12,
                                        52 + 100.0f * list + 20 * i, 100, 18);
                // The key keeps the id when the label changes, so a new label is seen as a rename.
                if (i == 1) qv_a11y_set_key(t, n, "meio");
                if (list == 1 && i == 2) qv_a11y_set_states(t, n, QV_A11Y_FOCUSED);
            }
            if (!(f.unclosed && list == 1)) qv_a11y_pop(t);
        }
        if (f.key) qv_a11y_stretch_end(t);
        // Closes the list left open above, after the stretch has ended, so that the nodes below
        // still go into the panel.
        if (f.unclosed) qv_a11y_pop(t);
    }
    // Same role and name as the two lists in the stretch, so its rank is 2. It comes out right
    // only if lists taken over are counted just like lists that were built.
    qv_a11y_add(t, QV_A11Y_LIST, "Lista", 300, 50, 100, 20);
    qv_a11y_pop(t);
    qv_a11y_end(t);
    return taken;
}

// The fields in which a tree with a stretch must equal one built whole: ids, links, role, states,
// name and position. The defaulted comparison is exact, floats included; a field not copied here
// is not compared.
struct node_view {
    uint32_t id;
    int32_t parent, first_child, last_child, next_sibling, child_count, depth;
    uint32_t role, states;
    std::string name;
    float x, y;
    bool operator==(const node_view&) const = default;
};

std::vector<node_view> nodes_of(const qv_a11y_tree* t) {
    std::vector<node_view> out;
    for (int32_t i = 0; i < qv_a11y_count(t); ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(t, i);
        out.push_back({n->id, n->parent, n->first_child, n->last_child, n->next_sibling,
                       n->child_count, n->depth, n->role, n->states, n->name, n->x, n->y});
    }
    return out;
}

}  // namespace

// Compares frames that take the stretch over with a tree that never used one. Ids, links,
// positions and focus must be the same, so nobody reading the tree can tell how it was made.
TEST(A11yStretches, TakenAgainTheyMatchATreeBuiltWhole) {
    tree_guard whole;
    build_frame(whole.t, {});
    const std::vector<node_view> expected = nodes_of(whole.t);
    const int32_t expected_focus = qv_a11y_focus(whole.t);
    // Without a focused node the focus checks below would compare -1 with -1 and prove nothing.
    ASSERT_GE(expected_focus, 0);

    tree_guard g;
    // The first frame has no earlier one to take from, so it must build.
    EXPECT_EQ(build_frame(g.t, {.key = 7}), 0);
    // Repeated so that the second and third turn take the stretch from a frame that had itself
    // taken it over.
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(build_frame(g.t, {.key = 7}), 1) << frame;
        EXPECT_EQ(nodes_of(g.t), expected) << frame;
        EXPECT_EQ(qv_a11y_focus(g.t), expected_focus);
        EXPECT_TRUE(events(g.t).empty());
    }
    // The sibling after the stretch ranks after the two lists inside it.
    const qv_a11y_node_rec* last = qv_a11y_node(g.t, qv_a11y_count(g.t) - 1);
    EXPECT_EQ(walk_rank(g.t, qv_a11y_count(g.t) - 1), 2u);
    EXPECT_EQ(last->id, expected.back().id);
}

// Varies one thing at a time in the second frame. A node ahead of the panel moves it from index 1
// to 2, and a child ahead of the stretch means it no longer starts the panel; both force a rebuild
// although the key is the same.
TEST(A11yStretches, RebuiltWhenTheyCannotBeTakenAsTheyWere) {
    struct row {
        const char* what;
        frame_shape second;
        int taken;
    };
    const row rows[] = {
        {"same key", {.key = 7}, 1},
        {"another key", {.key = 8}, 0},
        {"a node more ahead of the parent", {.key = 7, .before = true}, 0},
        {"the parent has a child already", {.key = 7, .early = true}, 0},
    };
    for (const row& r : rows) {
        tree_guard g;
        build_frame(g.t, {.key = 7});
        EXPECT_EQ(build_frame(g.t, r.second), r.taken) << r.what;
        tree_guard whole;
        // The same shape without a key is the reference, so the tree must be right whether the
        // stretch was taken or rebuilt.
        frame_shape plain = r.second;
        plain.key = 0;
        build_frame(whole.t, plain);
        EXPECT_EQ(nodes_of(g.t), nodes_of(whole.t)) << r.what;
    }
    // A stretch that left a node open is not kept for the next frame.
    tree_guard g;
    build_frame(g.t, {.key = 7, .unclosed = true});
    EXPECT_EQ(build_frame(g.t, {.key = 7}), 0);
    // The rebuild just before closed all its nodes, so its stretch can be taken again.
    EXPECT_EQ(build_frame(g.t, {.key = 7}), 1);
}

// Events must not get lost behind a stretch: a frame that took its nodes over still has to serve
// as the earlier frame for the next comparison.
TEST(A11yStretches, ChangesAfterAFrameTakenAgainStillMakeEvents) {
    tree_guard g;
    build_frame(g.t, {.key = 7, .label = "b"});
    ASSERT_EQ(build_frame(g.t, {.key = 7, .label = "b"}), 1);
    // What the nodes show changed, so did the owner's key: built again and compared with
    // the frame that took them, the two keyed nodes renamed give one event each.
    ASSERT_EQ(build_frame(g.t, {.key = 9, .label = "c"}), 0);
    int renamed = 0;
    for (const event_view& e : events(g.t)) {
        EXPECT_EQ(e.kind, (uint32_t)QV_A11Y_EV_NAME);
        // The label belongs to the middle item of each of the two lists, so "b" becoming "c"
        // counts twice.
        renamed += e.text == "c";
    }
    EXPECT_EQ(renamed, 2);
}
