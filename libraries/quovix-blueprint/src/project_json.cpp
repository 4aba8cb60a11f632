// The project record as a tree of the host's JSON nodes, both ways.
#include <cstdio>
#include <cstdlib>

#include "bp_text.h"
#include "qv_blueprint.h"
#include "quovix/util/utf8.h"

namespace {

// ---------------------------------------------------------------- writing

// A tree under construction: the first failed allocation marks it failed and every later
// step becomes a no-op, so the builder reads straight through.
struct builder {
    // Nothing clears this flag once it is set. The loops over tabs, blocks and variables test it
    // only to stop early; qv_blueprint_to_json tests it at the end to choose between the tree and
    // null.
    bool failed = false;

    // Takes over `node` (the caller's reference) and stores it under `key`.
    void set(qv_json_node* obj, const char* key, qv_json_node* node) {
        // A null node means its constructor failed, so calls such as B.set(o, "x", flt(b->x)) can
        // be nested without a check of their own.
        if (!node || !qv_json_object_set(obj, key, node)) failed = true;
        // The reference is given up on success as well as on failure: the container holds its own,
        // and a node that could not be stored would otherwise leak.
        qv_json_release(node);
    }
    // Same ownership rule as set: the caller must not use `node` afterwards unless it kept another
    // reference.
    void push(qv_json_node* arr, qv_json_node* node) {
        if (!node || !qv_json_array_push(arr, node)) failed = true;
        qv_json_release(node);
    }
    qv_json_node* array() {
        qv_json_node* a = qv_json_array();
        if (!a) failed = true;
        return a;
    }
    qv_json_node* object() {
        qv_json_node* o = qv_json_object();
        if (!o) failed = true;
        return o;
    }
};

qv_json_node* num(double x) { return qv_json_number(x); }
qv_json_node* flt(float x) { return qv_json_number(bp_float_exact(x)); }

// At most 8 texts are written, the limit read_user_block also applies; a count of 0 or less gives
// an empty array.
qv_json_node* str_array(builder& B, const char (*texts)[32], int count) {
    qv_json_node* a = B.array();
    if (!a) return nullptr;
    for (int i = 0; i < count && i < 8; ++i) B.push(a, qv_json_string(texts[i]));
    return a;
}

// The slot number travels as "i" because tab_json leaves unused slots out: with only slots 0 and 5
// in use the array has two elements, and their positions no longer tell the slots.
qv_json_node* block_json(builder& B, const qv_bp_block* b, int index) {
    qv_json_node* o = B.object();
    if (!o) return nullptr;
    B.set(o, "i", num(index));
    B.set(o, "type", qv_json_string(b->type));
    B.set(o, "x", flt(b->x));
    B.set(o, "y", flt(b->y));
    B.set(o, "parent", num(b->parent));
    // This is the link code qv_blueprint_link stores in a child: 0 for the parent's next, 1 to 3
    // for sub[0] to sub[2], 4 to 19 for args[0] to args[15].
    B.set(o, "prel", num(b->prel));
    B.set(o, "next", num(b->next));
    qv_json_node* sub = B.array();
    // Empty links are written as -1 rather than left out, since the position in the array is what
    // identifies the link. If the array could not be made, the loop is skipped and the set below
    // receives the null.
    for (int k = 0; sub && k < 3; ++k) B.push(sub, num(b->sub[k]));
    B.set(o, "sub", sub);
    qv_json_node* args = B.array();
    for (int k = 0; args && k < 16; ++k) B.push(args, num(b->args[k]));
    B.set(o, "args", args);
    qv_json_node* texts = B.array();
    for (int k = 0; texts && k < 16; ++k) B.push(texts, qv_json_string(b->in_text[k]));
    B.set(o, "in_text", texts);
    B.set(o, "lit", qv_json_string(b->lit));
    return o;
}

// Serves both the project's tabs and the stored bodies, so the two have the same shape in the
// file.
qv_json_node* tab_json(builder& B, const qv_bp_tab* t) {
    qv_json_node* o = B.object();
    if (!o) return nullptr;
    B.set(o, "name", qv_json_string(t->name));
    B.set(o, "composite", qv_json_bool(t->composite != 0));
    B.set(o, "comp_id", num(t->comp_id));
    B.set(o, "color", num(t->color));
    B.set(o, "ws_sx", flt(t->ws_sx));
    B.set(o, "ws_sy", flt(t->ws_sy));
    qv_json_node* blocks = B.array();
    // Callers may write the counts directly, so the smaller of count and capacity bounds the loop:
    // a count of 100 over a capacity of 64 reads 64 slots, not memory past the array.
    int n = t->slot_count < t->slot_cap ? t->slot_count : t->slot_cap;
    for (int s = 0; blocks && s < n && !B.failed; ++s)
        if (t->blocks[s].used) B.push(blocks, block_json(B, &t->blocks[s], s));
    B.set(o, "blocks", blocks);
    qv_json_node* top = B.array();
    int tops = t->top_count < t->top_cap ? t->top_count : t->top_cap;
    for (int i = 0; top && i < tops; ++i) B.push(top, num(t->top[i]));
    B.set(o, "top", top);
    int groups = t->group_count < QV_BP_MAX_GROUPS ? t->group_count : QV_BP_MAX_GROUPS;
    // The member is left out when there are no groups; the reader sees a missing array as one of
    // length 0.
    if (groups > 0) {
        qv_json_node* arr = B.array();
        for (int g = 0; arr && g < groups; ++g) {
            const qv_bp_group* gr = &t->groups[g];
            qv_json_node* go = B.object();
            // Leaving early is enough here: B.object() has already marked the builder failed, and
            // the partial array is still attached below so that it is released with the tree.
            if (!go) break;
            B.set(go, "x", flt(gr->x));
            B.set(go, "y", flt(gr->y));
            B.set(go, "w", flt(gr->w));
            B.set(go, "h", flt(gr->h));
            B.set(go, "color", num(gr->color));
            B.set(go, "title", qv_json_string(gr->title));
            // The group is pushed only once it is filled, because push gives up this function's
            // reference to it.
            B.push(arr, go);
        }
        B.set(o, "groups", arr);
    }
    return o;
}

qv_json_node* user_block_json(builder& B, const qv_bp_user_block* u) {
    qv_json_node* o = B.object();
    if (!o) return nullptr;
    B.set(o, "name", qv_json_string(u->name));
    B.set(o, "color", num(u->color));
    B.set(o, "tab", num(u->tab));
    B.set(o, "inputs", str_array(B, u->inputs, u->input_count));
    B.set(o, "outputs", str_array(B, u->outputs, u->output_count));
    qv_json_node* parts = B.array();
    for (int k = 0; parts && k < u->part_count && k < 16; ++k) {
        qv_json_node* p = B.object();
        if (!p) break;
        B.set(p, "kind", num(u->parts[k].kind));
        B.set(p, "name", qv_json_string(u->parts[k].name));
        B.push(parts, p);
    }
    B.set(o, "parts", parts);
    return o;
}

// A real that is not finite is written as null, which JSON can hold; a real
// variable keeps which one it was in its otherwise unused text, so it reads back the same.
qv_json_node* var_json(builder& B, const qv_bp_var* v) {
    qv_json_node* o = B.object();
    if (!o) return nullptr;
    const char* text = qv_blueprint_var_text(v);
    // The marker is used only when the inline text is empty, so it does not displace a real text.
    // A non-finite value of another kind gets null without a marker and reads back as 0.
    if (v->kind == QV_BP_VAR_REAL && !std::isfinite(v->num) && !v->text[0])
        text = std::isnan(v->num) ? "nan" : v->num > 0 ? "inf" : "-inf";
    B.set(o, "name", qv_json_string(v->name));
    B.set(o, "kind", num(v->kind));
    B.set(o, "num", std::isfinite(v->num) ? num(v->num) : qv_json_null());
    B.set(o, "text", qv_json_string(text));
    return o;
}

// ---------------------------------------------------------------- reading

// Object members are looked up in place; the tree is the caller's and outlives the read.
const qv_json_node* field(const qv_json_node* obj, const char* key) {
    // Null or a node of another kind gives null, which lets lookups be chained, as in
    // field(item(parts, k), "kind"), without checking each step. If a key is repeated, the first
    // member wins.
    if (!obj || obj->kind != QV_JSON_OBJECT) return nullptr;
    for (uint32_t i = 0; i < obj->u.object.count; ++i)
        if (std::strcmp(obj->u.object.keys[i], key) == 0) return obj->u.object.values[i];
    return nullptr;
}

const qv_json_node* item(const qv_json_node* arr, uint32_t i) {
    // An index past the end gives null, so read_block can ask for all 16 args of a shorter array
    // and get the default for the rest.
    if (!arr || arr->kind != QV_JSON_ARRAY || i >= arr->u.array.length) return nullptr;
    return arr->u.array.items[i];
}

uint32_t length(const qv_json_node* arr) {
    return arr && arr->kind == QV_JSON_ARRAY ? arr->u.array.length : 0;
}

// On failure *out is left untouched, so a caller that ignores the result must preset it, as
// read_tab does with composite. Booleans count as 1 and 0, so "composite" may be written as true
// or as a number.
bool number_of(const qv_json_node* n, double* out) {
    if (!n) return false;
    if (n->kind == QV_JSON_NUMBER) {
        *out = n->u.number;
        return true;
    }
    if (n->kind == QV_JSON_BOOL) {
        *out = n->boolean ? 1 : 0;
        return true;
    }
    return false;
}

int32_t get_int(const qv_json_node* n, int32_t fallback) {
    double x;
    return number_of(n, &x) ? bp_to_int(x, fallback) : fallback;
}

float get_float(const qv_json_node* n, float fallback) {
    double x;
    if (!number_of(n, &x)) return fallback;
    return static_cast<float>(x);
}

void get_text(const qv_json_node* n, char* dst, size_t cap) {
    // Anything but a string leaves dst as it was. The record readers therefore start from zeroed
    // memory, where a missing text stays empty.
    if (n && n->kind == QV_JSON_STRING) quovix::util::utf8_copy(dst, cap, n->u.string.text);
}

void read_user_block(const qv_json_node* e, qv_bp_user_block* u) {
    // The counts must start at 0 because the loops below only raise them when an element is
    // present.
    std::memset(u, 0, sizeof *u);
    get_text(field(e, "name"), u->name, sizeof u->name);
    u->color = get_int(field(e, "color"), 0);
    u->tab = get_int(field(e, "tab"), -1);
    const qv_json_node* ins = field(e, "inputs");
    for (uint32_t k = 0; k < length(ins) && k < 8; ++k) {
        get_text(item(ins, k), u->inputs[k], sizeof u->inputs[k]);
        // The count follows the position, not the validity of the text: an element that is not a
        // string still takes its place, with an empty name, so later ports keep their numbers.
        u->input_count = static_cast<int32_t>(k + 1);
    }
    const qv_json_node* outs = field(e, "outputs");
    for (uint32_t k = 0; k < length(outs) && k < 8; ++k) {
        get_text(item(outs, k), u->outputs[k], sizeof u->outputs[k]);
        u->output_count = static_cast<int32_t>(k + 1);
    }
    const qv_json_node* parts = field(e, "parts");
    for (uint32_t k = 0; k < length(parts) && k < 16; ++k) {
        const qv_json_node* p = item(parts, k);
        u->parts[k].kind = get_int(field(p, "kind"), 0);
        get_text(field(p, "name"), u->parts[k].name, sizeof u->parts[k].name);
        u->part_count = static_cast<int32_t>(k + 1);
    }
}

// The slot numbers of a tab whose blocks are few and far apart, renumbered densely in their
// order (links follow), so that a lone block at slot 65535 costs one slot, not 65536.
// Dense tabs keep their numbers.
struct slot_map {
    // The distinct slot numbers of the file in ascending order; the position of a number here is
    // its new slot. The map owns the array, which is why copying is disabled.
    int32_t* ids = nullptr;
    int32_t count = 0;
    // Starts true so that a tab without blocks, or a map that got no memory, passes numbers
    // through unchanged.
    bool dense = true;
    // The last slot the tab will need: the largest number in the file for a dense tab, count - 1
    // for a renumbered one, and -1 when there is no valid block.
    int32_t highest = -1;

    explicit slot_map(const qv_json_node* blocks) {
        uint32_t n = length(blocks);
        ids = n ? static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n)) : nullptr;
        for (uint32_t k = 0; k < n; ++k) {
            int32_t i = get_int(field(item(blocks, k), "i"), -1);
            // read_block applies the same range test, so a number left out here is not looked up
            // there as a block's own slot.
            if (i < 0 || i > QV_BP_MAX_SLOT) continue;
            // Tracked even without the ids array, so the tab can still be sized in one step when
            // the map has no memory.
            if (i > highest) highest = i;
            if (ids) ids[count++] = i;
        }
        if (!ids) return;  // no memory for the map: the numbers are kept
        // Sorting keeps the blocks in their original order after renumbering and is what the
        // binary search in operator() relies on.
        std::qsort(
            ids, static_cast<size_t>(count), sizeof(int32_t), [](const void* a, const void* b) {
                int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
                return (x > y) - (x < y);
            });
        // Repeated numbers are squeezed out in place, so 3, 3, 7 becomes 3, 7 and the new slots
        // have no gaps.
        int32_t unique = 0;
        for (int32_t k = 0; k < count; ++k)
            if (unique == 0 || ids[unique - 1] != ids[k]) ids[unique++] = ids[k];
        count = unique;
        // The allowance is twice the number of blocks plus 64. One block may sit at slot 65 and
        // keep it, since 65 < 66; at 66 it is renumbered to 0. With 100 blocks, numbers up to 263
        // are kept.
        dense = highest < 2 * count + 64;
        if (!dense) highest = count - 1;
    }
    ~slot_map() { std::free(ids); }
    slot_map(const slot_map&) = delete;
    slot_map& operator=(const slot_map&) = delete;

    // The slot a number of the file stands for; -1 for a number no block of the tab has.
    int32_t operator()(int32_t v) const {
        // A dense tab passes back even a number that no block has. Negative values, the mark of no
        // link, go through in either case.
        if (dense || v < 0) return v;
        // Finds the first id not below v. With ids 3, 7, 65535, looking for 7 narrows to lo = 1
        // and returns slot 1; looking for 8 stops at 65535, which differs, and gives -1.
        int32_t lo = 0, hi = count;
        while (lo < hi) {
            int32_t mid = lo + (hi - lo) / 2;
            if (ids[mid] < v)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < count && ids[lo] == v ? lo : -1;
    }
};

void read_block(qv_bp_tab* t, const qv_json_node* e, int version, const slot_map& m) {
    int32_t index = get_int(field(e, "i"), -1);
    qv_bp_block* b =
        index >= 0 && index <= QV_BP_MAX_SLOT ? qv_blueprint_tab_slot(t, m(index)) : nullptr;
    if (!b) return;  // a slot that cannot be had is skipped
    // qv_blueprint_tab_slot has set a slot not yet in use to empty texts and -1 links. A second
    // element with the same "i" gets the slot still in use: its numbers replace the first one's,
    // but a text it lacks stays.
    b->used = 1;
    get_text(field(e, "type"), b->type, sizeof b->type);
    b->x = get_float(field(e, "x"), 0);
    b->y = get_float(field(e, "y"), 0);
    // Every slot number, here and in next, sub, args and top, must go through the same map, or
    // links would point at the old numbering.
    b->parent = m(get_int(field(e, "parent"), -1));
    // A link code, not a slot number, so it bypasses the map. In a version 1 file codes 3 and up
    // move by one to make room for the third mouth: 3, then the first argument, becomes 4, which
    // is args[0] today; 1 and 2 stay.
    b->prel = get_int(field(e, "prel"), -1);
    // Files before version 2 had two mouths; a place at the integer limit is invalid anyway.
    if (version < 2 && b->prel > 2 && b->prel < INT32_MAX) b->prel += 1;
    b->next = m(get_int(field(e, "next"), -1));
    const qv_json_node* sub = field(e, "sub");
    // An older file with two entries gives null for the third, which becomes -1.
    for (uint32_t k = 0; k < 3; ++k) {
        const qv_json_node* n = item(sub, k);
        // Only a true number is taken as a link; get_int would also read the boolean true as slot
        // 1.
        b->sub[k] = n && n->kind == QV_JSON_NUMBER ? m(bp_to_int(n->u.number, -1)) : -1;
    }
    const qv_json_node* args = field(e, "args");
    for (uint32_t k = 0; k < 16; ++k) {
        const qv_json_node* n = item(args, k);
        b->args[k] = n && n->kind == QV_JSON_NUMBER ? m(bp_to_int(n->u.number, -1)) : -1;
    }
    const qv_json_node* texts = field(e, "in_text");
    for (uint32_t k = 0; k < 16; ++k) get_text(item(texts, k), b->in_text[k], sizeof b->in_text[k]);
    get_text(field(e, "lit"), b->lit, sizeof b->lit);
}

void read_tab_fields(qv_bp_tab* t, const qv_json_node* e, int version);

void read_tab(qv_bp_project* p, const qv_json_node* e, int version) {
    const qv_json_node* name = field(e, "name");
    // The fallback covers a missing name only. An empty string is passed on, and
    // qv_blueprint_add_tab then numbers the tab, for example "Codigo 3" for the third.
    const char* text = name && name->kind == QV_JSON_STRING ? name->u.string.text : "Codigo";
    double composite = 0;
    number_of(field(e, "composite"), &composite);
    int index = qv_blueprint_add_tab(p, text, composite != 0);
    if (index < 0) return;
    read_tab_fields(&p->tabs[index], e, version);
}

// What a tab holds besides its name and kind: a project tab's or a stored definition's.
void read_tab_fields(qv_bp_tab* t, const qv_json_node* e, int version) {
    // The empty name tells the two callers apart: qv_blueprint_add_tab fills one in, while
    // qv_blueprint_add_body hands out a zeroed tab.
    if (!t->name[0]) {  // a stored definition: named here, kind as written
        get_text(field(e, "name"), t->name, sizeof t->name);
        double composite = 0;
        number_of(field(e, "composite"), &composite);
        t->composite = composite != 0;
    }
    t->comp_id = get_int(field(e, "comp_id"), -1);
    t->color = get_int(field(e, "color"), 0);
    t->ws_sx = get_float(field(e, "ws_sx"), 0);
    t->ws_sy = get_float(field(e, "ws_sy"), 0);
    const qv_json_node* blocks = field(e, "blocks");
    // the slots are sized once for the highest index instead of doubling step by step
    slot_map m(blocks);
    // Asking for the highest slot makes the one allocation: 200 gives a capacity of 256. The count
    // then returns to 0 while the capacity stays, so it rises again as blocks are read. If the
    // request fails, each block still tries on its own.
    if (m.highest >= 0 && qv_blueprint_tab_slot(t, m.highest)) t->slot_count = 0;
    for (uint32_t k = 0; k < length(blocks); ++k) read_block(t, item(blocks, k), version, m);
    const qv_json_node* top = field(e, "top");
    for (uint32_t k = 0; k < length(top); ++k) {
        int32_t v = m(get_int(item(top, k), 0));
        // Adding an index already in the list moves it to the end, so 4, 9, 4 in the file becomes
        // 9, 4.
        qv_blueprint_top_add(t, v);
        // qv_blueprint_top_add reports nothing, but a successful call leaves v as the last entry;
        // any other ending means the list could not grow.
        if (t->top_count == 0 || t->top[t->top_count - 1] != v) break;  // out of memory
    }
    const qv_json_node* groups = field(e, "groups");
    for (uint32_t k = 0; k < length(groups) && k < QV_BP_MAX_GROUPS; ++k) {
        const qv_json_node* g = item(groups, k);
        qv_bp_group* gr = &t->groups[k];
        gr->x = get_float(field(g, "x"), 0);
        gr->y = get_float(field(g, "y"), 0);
        gr->w = get_float(field(g, "w"), 300);
        gr->h = get_float(field(g, "h"), 200);
        gr->color = get_int(field(g, "color"), 0);
        get_text(field(g, "title"), gr->title, sizeof gr->title);
        t->group_count = static_cast<int32_t>(k + 1);
    }
}

void read_var(const qv_json_node* e, qv_bp_var* v) {
    // The place must be fresh: this wipes long_text without freeing it. That holds because
    // read_project visits each variable of a new project once.
    std::memset(v, 0, sizeof *v);
    get_text(field(e, "name"), v->name, sizeof v->name);
    v->kind = get_int(field(e, "kind"), QV_BP_VAR_TEXT);
    const qv_json_node* t = field(e, "text");
    // The text has to be stored before "num" is read, because a null number is interpreted through
    // v->text below.
    if (t && t->kind == QV_JSON_STRING) qv_blueprint_var_keep_text(v, t->u.string.text);
    const qv_json_node* n = field(e, "num");
    double x = 0;
    if (number_of(n, &x)) {
        v->num = x;
    } else if (n && n->kind == QV_JSON_NULL && v->kind == QV_BP_VAR_REAL) {
        // null stands for a real that is not finite, and the text says which; integers
        // and texts keep the default 0, which every reader can convert
        const char* t = v->text;
        // Any text other than the two infinities gives NaN. Only the three markers are cleared
        // afterwards, so a variable whose text was "abc" keeps it.
        v->num = !std::strcmp(t, "inf") ? INFINITY : !std::strcmp(t, "-inf") ? -INFINITY : NAN;
        if (!std::strcmp(t, "inf") || !std::strcmp(t, "-inf") || !std::strcmp(t, "nan"))
            v->text[0] = '\0';
    }
}

// Builds a new project from the tree; links are then checked and mended (the message,
// when anything was mended, goes into the buffer).
qv_bp_project* read_project(const qv_json_node* root, char* message, size_t size) {
    if (!root) return nullptr;
    qv_bp_project* p = qv_blueprint_new();
    if (!p) return nullptr;
    // A file without a version counts as 1, so read_block shifts its link codes.
    int version = get_int(field(root, "version"), 1);
    // User blocks must come before the bodies: qv_blueprint_add_body refuses a comp_id that is not
    // below the current number of user blocks.
    const qv_json_node* users = field(root, "user_blocks");
    for (uint32_t k = 0; k < length(users); ++k) {
        qv_bp_user_block* u = qv_blueprint_add_user_block(p);
        // At the limit or without memory the remaining definitions are dropped and the project
        // keeps those already read.
        if (!u) break;
        read_user_block(item(users, k), u);
    }
    const qv_json_node* tabs = field(root, "tabs");
    for (uint32_t k = 0; k < length(tabs) && k < QV_BP_MAX_TABS; ++k)
        read_tab(p, item(tabs, k), version);
    const qv_json_node* vars = field(root, "variables");
    for (uint32_t k = 0; k < length(vars) && k < QV_BP_MAX_VARS; ++k) {
        read_var(item(vars, k), &p->variables[k]);
        p->var_count = static_cast<int32_t>(k + 1);
    }
    const qv_json_node* lists = field(root, "lists");
    for (uint32_t k = 0; k < length(lists); ++k) {
        const qv_json_node* e = item(lists, k);
        const qv_json_node* name = field(e, "name");
        const qv_json_node* items = field(e, "items");
        // a list whose name or items cannot be read is skipped; a repeated name keeps the first
        if (!name || name->kind != QV_JSON_STRING || qv_json_kind(items) != QV_JSON_ARRAY) continue;
        // a copy of its own: the list outlives the tree it was read from
        qv_json_node* copy = qv_json_clone(items);
        // Also refuses an empty name or one too long for the record, and the list is then skipped.
        qv_blueprint_add_list(p, name->u.string.text, copy);
        // qv_blueprint_add_list retains what it accepts, so this leaves the project as the sole
        // holder; after a refusal it releases the copy.
        qv_json_release(copy);
    }
    const qv_json_node* bodies = field(root, "bodies");
    for (uint32_t k = 0; k < length(bodies); ++k) {
        const qv_json_node* e = item(bodies, k);
        // Null when the comp_id is out of range or already has a body, so the first body for a
        // user block wins. The pointer is good only until the next call, which may move the array.
        qv_bp_tab* t = qv_blueprint_add_body(p, get_int(field(e, "comp_id"), -1));
        if (t) read_tab_fields(t, e, version);
    }
    p->cur_tab = get_int(field(root, "cur_tab"), 0);
    // Runs last because a link may refer to something read after it. A negative result discards
    // the whole project.
    if (qv_blueprint_repair(p, message, size) < 0) {
        qv_blueprint_free(p);
        return nullptr;
    }
    return p;
}

}  // namespace

extern "C" {

// The caller owns the returned tree and must release it. Null means no project or a failed
// allocation; a partial tree is not handed out.
QV_EXPORT qv_json_node* qv_blueprint_to_json(const qv_bp_project* project) {
    if (!project) return nullptr;
    builder B;
    qv_json_node* root = B.object();
    if (!root) return nullptr;
    B.set(root, "format", qv_json_string("quovix-project"));
    // Version 2 tells the reader to take the link codes as they stand, with three mouths.
    B.set(root, "version", num(2));
    B.set(root, "cur_tab", num(project->cur_tab));
    qv_json_node* tabs = B.array();
    for (int i = 0; tabs && i < project->tab_count && i < QV_BP_MAX_TABS && !B.failed; ++i)
        B.push(tabs, tab_json(B, &project->tabs[i]));
    B.set(root, "tabs", tabs);
    qv_json_node* users = B.array();
    // qv_blueprint_user_block takes a non-const project; the record is only read through this
    // pointer.
    auto* p = const_cast<qv_bp_project*>(project);
    // The index runs over the fixed array and then the overflow array, which
    // qv_blueprint_user_block hides from the caller.
    for (int i = 0; users && i < qv_blueprint_user_block_count(p) && !B.failed; ++i)
        B.push(users, user_block_json(B, qv_blueprint_user_block(p, i)));
    B.set(root, "user_blocks", users);
    qv_json_node* vars = B.array();
    for (int i = 0; vars && i < project->var_count && i < QV_BP_MAX_VARS && !B.failed; ++i)
        B.push(vars, var_json(B, &project->variables[i]));
    B.set(root, "variables", vars);
    if (project->list_count > 0 && project->lists) {
        qv_json_node* lists = B.array();
        for (int i = 0; lists && i < project->list_count && !B.failed; ++i) {
            qv_json_node* o = B.object();
            if (!o) break;
            B.set(o, "name", qv_json_string(project->lists[i].name));
            qv_json_node* items = project->lists[i].items;
            // The items are shared with the project, not copied. The extra reference is the one
            // B.set gives up; without it the project would lose its own.
            qv_json_retain(items);
            B.set(o, "items", items);
            B.push(lists, o);
        }
        B.set(root, "lists", lists);
    }
    if (project->body_count > 0 && project->bodies) {
        qv_json_node* bodies = B.array();
        // Each body carries its user block in "comp_id", which is how read_project assigns it
        // again.
        for (int i = 0; bodies && i < project->body_count && !B.failed; ++i)
            B.push(bodies, tab_json(B, &project->bodies[i]));
        B.set(root, "bodies", bodies);
    }
    if (B.failed) {
        qv_json_release(root);
        return nullptr;
    }
    return root;
}

// The tree remains the caller's. Unlike qv_blueprint_parse, this does not check the "format"
// member, and any message about mended links is dropped.
QV_EXPORT qv_bp_project* qv_blueprint_from_json(const qv_json_node* root) {
    return read_project(root, nullptr, 0);
}

QV_EXPORT qv_bp_project* qv_blueprint_parse(const char* text, int format, char* error,
                                            size_t size) {
    // Emptied first so that old text is not mistaken for a result. The buffer may also hold a
    // repair message after a successful read, so success is told by the returned pointer, not by
    // an empty buffer.
    if (error && size) error[0] = '\0';
    if (format != QV_BP_JSON) {
        // The lookup may find no such format, in which case the message shows "?".
        const bp_format* f = qv_blueprint_format(format);
        if (error && size) std::snprintf(error, size, "o formato %s so exporta", f ? f->name : "?");
        return nullptr;
    }
    // A byte-order mark some editors write is no JSON token.
    text = text ? quovix::util::utf8_skip_bom(text) : "";
    qv_json_node* root = qv_json_parse(text, error, size);
    if (!root) return nullptr;
    const qv_json_node* fmt = field(root, "format");
    if (!fmt || fmt->kind != QV_JSON_STRING ||
        std::strcmp(fmt->u.string.text, "quovix-project") != 0) {
        if (error && size) std::snprintf(error, size, "formato de projeto desconhecido");
        qv_json_release(root);
        return nullptr;
    }
    qv_bp_project* p = read_project(root, error, size);
    // Texts were copied and lists cloned while reading, so the project holds nothing of the tree
    // and it can go whether or not the read succeeded.
    qv_json_release(root);
    return p;
}

}  // extern "C"
