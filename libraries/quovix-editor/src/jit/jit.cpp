// The block JIT: trees of pure reporters compiled into flat programs of numeric nodes,
// variable set and change statements run without runtime blocks, and loops whose body is
// a plain chain of statements run in a tight loop of their own.
//
// Every result equals the interpreted one: each computed node turns a non-finite result
// into 0 as the libraries' evaluations do, a node's value is an integer or a real by its
// own library's bound (the type's pure_limit), comparisons fall back to the same text
// comparison, and the loop drives the loop block's own step function (or does what probes
// show it does), counting the same steps as the machine, so the clock, the 3 s guard and
// the yields come at the same points.
#include "../vm/jit.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "../run/run.h"
#include "../user/user.h"
#include "../vm/vm.h"
#include "ed.h"
#include "lists/lists.h"
#include "quovix/util/compare.h"
#include "quovix/util/utf8.h"
#include "quovix/vars.h"

namespace {

constexpr int32_t k_max_nodes = 256;
constexpr int32_t k_name_size = 64;
constexpr double k_default_limit = 9e15;  // the operators' bound, for types that set none
constexpr double k_two_63 = 9223372036854775808.0;

enum node_kind {
    K_CONST = 0,
    K_VAR = 1,
    K_GENERIC = 2,
    K_CALL = 3,
    K_COMPARE = 4,
    K_AND = 5,
    K_OR = 6,
    K_NOT = 7,
    // List.Length, List.Sum or List.Item (op) of a List.Var with a typed name: a value
    // node, like a generic one, whose last value the node owns.
    K_LIST = 8,
    // Port.In with a typed name: the call frame's input of that name (borrowed).
    K_PORT_IN = 9,
    // A call of a user block (children: its inputs): the call's first output, which the
    // node keeps until its next evaluation as the block's runtime block would.
    K_USER = 10
};

enum list_op { L_LENGTH = 1, L_SUM = 2, L_ITEM = 3 };

struct jit_node {
    int32_t kind;
    int32_t op;
    int32_t children[4];
    int32_t arity;
    qv_pure_fn function;
    double number;
    uint8_t is_number;
    qv_value value;
    qv_block* block;
    qv_vars_ref ref;
    const qv_value* cached;
    uint64_t cached_epoch;
    qv_vars_scope* cached_scope;
    char name[k_name_size];
    double limit;        // integer bound of a computed node's value
    int32_t int_op;      // the call's integer form (I_ADD ...), I_NONE when it has none
    int32_t list_cache;  // the lists library's index cache of a list node
    // A list node's function in the copy of the lists library that List.Var runs from.
    qv_value (*list_whole)(const char* name, int32_t* cache);
    qv_value (*list_item)(const char* name, qv_value position, int32_t* cache);
    const qv_type_block* callee;  // a K_USER node's type
    // Evaluating the node runs other blocks (a generic block or a user block somewhere in
    // it), which may set or delete variables.
    uint8_t acts;
};

// The program's arithmetic in postfix order, evaluated over a stack of numbers without
// recursion: constants, variable reads and calls; any other node is one step that
// evaluates its subtree.
enum op_kind { O_CONST = 0, O_VAR = 1, O_CALL = 2, O_NODE = 3 };

// Integer forms of the operators' arithmetic, for whole operands below 2^53 (where the
// doubles are exact, so both forms agree).
enum int_op { I_NONE = 0, I_ADD, I_SUB, I_MUL, I_DIV, I_MOD };

struct jit_op {
    int32_t kind;
    int32_t arity;
    int32_t node;
    int32_t int_op;
    qv_pure_fn function;
    double number;
    int64_t integer;  // a constant's value when it is whole and below 2^53
    uint8_t is_integer;
};

// The integer path's steps: the postfix steps with a call whose right operand is a constant
// folded into one step, and a division by a constant done by multiplying.
// A variable read followed by a call with a constant right operand, or a call whose right
// operand is a variable, is one step too.
enum int_step_kind {
    S_CONST = 0,
    S_VAR = 1,
    S_CALL = 2,
    S_CALL_K = 3,
    S_VAR_K = 4,
    S_CALL_VAR = 5
};

struct jit_int_step {
    int32_t kind;
    int32_t int_op;
    int32_t node;
    int64_t k;       // a constant, or a folded call's right operand
    uint64_t magic;  // division by k (2 <= k < 2^31): ceil(2^64 / k), else 0
    // A variable step's slot (null: missing), valid while the program's slots are.
    const qv_value* slot;
};

struct jit_program {
    qv_rt* runtime;
    const char* error;  // the runtime's error text (quovix_last_error)
    const qv_vars_epoch_rec* epoch;
    int32_t node_count;
    int32_t root;
    jit_node* nodes;  // follows the header in the same allocation
    int32_t op_count;
    jit_op* ops;  // follows the nodes
    // Every step is a constant, a variable read or a call with an integer form: whole
    // numbers may take the integer path.
    uint8_t integer_path;
    int32_t step_count;
    jit_int_step* steps;  // follows the postfix steps
    double root_limit;
    int64_t root_integer_limit;
    // The variables' epoch and scope the integer steps' slots were found in: one check
    // per evaluation instead of one per variable read.
    uint64_t slots_epoch;
    qv_vars_scope* slots_scope;
};

// What the editor state's entry list holds: statements, loops and list pushes.
enum entry_tag { E_STMT = 1, E_LOOP = 2, E_PUSH = 3, E_BODY = 4 };

// A List.Push with a typed list name, inside a compiled loop.
struct jit_push_entry {
    int32_t tag;
    int32_t cache;  // the lists library's index cache
    void (*push)(const char* name, qv_value value, int32_t* cache);
    char name[k_name_size];
    jit_program* program;  // the item
};

struct jit_stmt_entry {
    int32_t tag;
    int32_t op;
    char name[k_name_size];
    qv_vars_ref ref;
    jit_program* program;
    // The variable's slot as last found, valid while the epoch counter and the current
    // scope are those recorded: re-checked at every statement, so declaring, deleting or
    // switching scopes (anything generic may) is seen at once.
    qv_value* slot;
    uint64_t slot_epoch;
    qv_vars_scope* slot_scope;
    // A change (never a set) by a typed whole number below 2^53: its integer.
    uint8_t by_integer;
    // A set to a computed value on the integer path.
    uint8_t set_integer;
    int64_t by;
};

// One statement of a compiled loop's body.
enum body_kind { B_SKIP = 0, B_JIT = 1, B_GENERIC = 2, B_PUSH = 3 };

struct jit_body_item {
    int32_t kind;
    int32_t index;
    int32_t next;
    uint64_t uid;
    uint32_t flags;  // the type's flags (a pen block ends the slice)
    jit_stmt_entry* stmt;
    jit_push_entry* push;
};

// What the loop's step function is known to do, so the loop can do it without calling it
// (see loop_form).
enum loop_form {
    F_CALL = 0,     // call the step function every time
    F_YIELDS = 1,   // after a body run it yields (Control.RepeatUntil: the test is a call)
    F_COUNTED = 2,  // and then counts down the count it read (Control.Repeat)
    F_FOREVER = 3   // and then runs the body again (Control.Forever)
};

struct jit_loop_entry {
    int32_t tag;
    int32_t count;
    int32_t form;
    // Every statement of the body runs without reaching the machine or the runtime's
    // blocks (no generic node, nothing that counts steps or ends the slice): whole
    // iterations may run between two clock reads with the step count kept aside.
    uint8_t plain_body;
    jit_body_item items[1];  // `count` of them
};

char s_none_mark;
void* const s_jit_none = &s_none_mark;

qv_type_block* s_compiled_type;

bool jit_disabled() {
    const char* v = std::getenv("QUOVIX_NO_JIT");
    return v && v[0] && v[0] != '0';
}

bool is_whole(double x) { return x == std::trunc(x); }

double limit_of(const qv_type_block* t) {
    return t && t->pure_limit > 0 ? t->pure_limit : k_default_limit;
}

qv_value number_value(double x, double limit) {
    if (!std::isfinite(x)) return qv_value_real(0.0);
    if (is_whole(x) && std::fabs(x) < limit) return qv_value_integer(static_cast<int64_t>(x));
    return qv_value_real(x);
}

// ---------------------------------------------------------------- compiling

struct work_area {
    ed_state* ed;
    ed_pool* pool;
    jit_node nodes[k_max_nodes];
    int32_t count;
    bool failed;
};

// A work area for one compilation, freed by the caller; its nodes are not cleared (only the
// first `count` are read).
work_area* work_new(ed_state* ed, ed_pool* pool) {
    auto* w = static_cast<work_area*>(std::malloc(sizeof(work_area)));
    if (!w) return nullptr;
    w->ed = ed;
    w->pool = pool;
    w->count = 0;
    w->failed = false;
    return w;
}

int32_t new_node(work_area* w, int32_t kind) {
    if (w->failed || w->count >= k_max_nodes) {
        w->failed = true;
        return -1;
    }
    jit_node* n = &w->nodes[w->count];
    std::memset(n, 0, sizeof *n);
    n->kind = kind;
    for (int32_t& c : n->children) c = -1;
    return w->count++;
}

// A declaration the compiler can take: a call with a function of at most four of its
// inputs, two-sided comparisons and connectives, a one-sided not.
bool declaration_fits(const qv_type_block* t) {
    switch (t->pure_op) {
    case QV_PURE_CALL: return t->pure_fn && t->pure_arity <= 4 && t->pure_arity <= t->n_in;
    case QV_PURE_LT:
    case QV_PURE_EQ:
    case QV_PURE_GT:
    case QV_PURE_AND:
    case QV_PURE_OR: return t->n_in >= 2;
    case QV_PURE_NOT: return t->n_in >= 1;
    default: return false;
    }
}

int32_t compile_block(work_area* w, int32_t index, int32_t depth);
int32_t compile_port_or_call(work_area* w, int32_t index, const qv_type_block* t, int32_t depth);
void release_nodes(jit_node* nodes, int32_t count);

constexpr int64_t k_two_53 = int64_t{1} << 53;
constexpr int64_t k_integer_operands = 9000000000000000;  // operators divide whole numbers below

bool integer_in_range(int64_t x) { return x > -k_two_53 && x < k_two_53; }

// Division and remainder truncate toward zero, by 0 give 0.
[[gnu::always_inline]] inline bool integer_apply(int32_t op, int64_t a, int64_t b, int64_t* out) {
    switch (op) {
    case I_ADD: *out = a + b; break;
    case I_SUB: *out = a - b; break;
    case I_MUL:
        if (__builtin_mul_overflow(a, b, out)) return false;
        break;
    case I_DIV:
    case I_MOD:
        if (a <= -k_integer_operands || a >= k_integer_operands || b <= -k_integer_operands ||
            b >= k_integer_operands)
            return false;
        if (b == 0) {
            *out = 0;
        } else if (a >= INT32_MIN && a <= INT32_MAX && b > INT32_MIN && b <= INT32_MAX && b != -1) {
            // A 32-bit division costs a fraction of a 64-bit one.
            int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
            *out = op == I_DIV ? x / y : x % y;
        } else {
            *out = op == I_DIV ? a / b : a % b;
        }
        break;
    default: return false;
    }
    return integer_in_range(*out);
}

// The integer form of an operators type, taken only when the type's own function gives
// the same results on a table of probes (so a changed library falls back to its function).
int32_t integer_form(const qv_type_block* t) {
    static const struct {
        const char* name;
        int32_t op;
    } forms[] = {{"Math.Add", I_ADD},
                 {"Math.Sub", I_SUB},
                 {"Math.Mul", I_MUL},
                 {"Math.Div", I_DIV},
                 {"Math.Mod", I_MOD}};
    if (!t->type_name || !t->pure_fn || t->pure_arity != 2) return I_NONE;
    for (const auto& f : forms) {
        if (std::strcmp(t->type_name, f.name) != 0) continue;
        static const int64_t probes[][2] = {
            {7, 2}, {-7, 2}, {7, -2}, {-7, -2},          {6, 3},   {0, 5},
            {5, 0}, {0, 0},  {1, 1},  {123456789, 1000}, {-40, 7}, {99991, -13}};
        for (const auto& pr : probes) {
            double args[4] = {static_cast<double>(pr[0]), static_cast<double>(pr[1]), 0, 0};
            int64_t r;
            if (!integer_apply(f.op, pr[0], pr[1], &r) ||
                t->pure_fn(args) != static_cast<double>(r))
                return I_NONE;
        }
        return f.op;
    }
    return I_NONE;
}

// A typed literal: the text converted by the input's declared kind, as the runtime
// block's input default would hold it.
int32_t compile_literal(work_area* w, const qv_type_block* t, const char* text, int32_t n) {
    int32_t at = new_node(w, K_CONST);
    if (at < 0) return -1;
    jit_node* node = &w->nodes[at];
    if (text[0]) {
        uint32_t kind = static_cast<uint32_t>(n) < t->n_in ? t->in_ports[n].kind : 0;
        node->value = value_from_text(text, kind);
        double x;
        node->is_number = qv_value_to_number(node->value, &x);
        node->number = node->is_number ? x : 0.0;
    } else {
        node->value = qv_value_none();
    }
    return at;
}

int32_t compile_input(work_area* w, int32_t index, const qv_type_block* t, int32_t n,
                      int32_t depth) {
    ed_block* b = &w->pool->blocks[index];
    if (b->input[n] >= 0) return compile_block(w, b->input[n], depth + 1);
    return compile_literal(w, t, b->input_text[n], n);
}

int32_t compile_generic(work_area* w, int32_t index) {
    int32_t at = new_node(w, K_GENERIC);
    if (at < 0) return -1;
    qv_block* r = build_rt(w->ed, w->pool, index);
    if (!r || r->n_outputs == 0) {
        w->failed = true;
        return -1;
    }
    w->nodes[at].block = r;
    return at;
}

bool has_generic(const work_area* w, int32_t at) {
    const jit_node* n = &w->nodes[at];
    if (n->kind == K_GENERIC || n->kind == K_USER) return true;
    for (int32_t c : n->children)
        if (c >= 0 && has_generic(w, c)) return true;
    return false;
}

// A typed-in name as the blocks read it: a text of 1 to 63 bytes, or an integer's decimal
// text. Takes over v.
bool typed_name(qv_value v, char (&name)[k_name_size]) {
    bool named = false;
    if (v.kind == QV_INTEGER) {
        std::snprintf(name, sizeof name, "%lld", static_cast<long long>(v.payload.i));
        named = true;
    } else if (v.kind == QV_TEXT && v.payload.s) {
        size_t n = std::strlen(v.payload.s);
        named = n >= 1 && n < k_name_size;
        if (named) std::memcpy(name, v.payload.s, n + 1);
    }
    qv_value_free(&v);
    return named;
}

// The list's name as List.Var reads its typed input: a text of 1 to 63 bytes, or an
// integer's decimal text. False when the name is plugged in or is neither.
bool list_var_name(work_area* w, int32_t index, char (&name)[k_name_size]) {
    ed_pool* pool = w->pool;
    if (index < 0 || index >= pool->count || !pool->blocks[index].used) return false;
    ed_block* b = &pool->blocks[index];
    qv_type_block* t = blk_type(w->ed, b);
    if (!t || !t->type_name || std::strcmp(t->type_name, "List.Var") != 0 || t->n_in < 1 ||
        b->input[0] >= 0 || !b->input_text[0][0])
        return false;
    return typed_name(value_from_text(b->input_text[0], t->in_ports[0].kind), name);
}

// List.Length, List.Sum and List.Item over a List.Var with a typed name, from the copy of
// the lists library that runs List.Var: a list node; -2 when the block is not one of them
// (generic then).
int32_t compile_list(work_area* w, int32_t index, const qv_type_block* t, int32_t depth) {
    if (!t->type_name || t->n_in < 1 || t->n_out < 1) return -2;
    const ed_lists* lists = lists_of(w->ed);
    if (!lists || !lists->length || !lists->sum || !lists->item || !lists_same_copy(lists, t))
        return -2;
    int32_t op = std::strcmp(t->type_name, "List.Length") == 0 ? L_LENGTH
                 : std::strcmp(t->type_name, "List.Sum") == 0  ? L_SUM
                 : std::strcmp(t->type_name, "List.Item") == 0 ? L_ITEM
                                                               : 0;
    if (!op || (op == L_ITEM && t->n_in < 2)) return -2;
    char name[k_name_size];
    if (!list_var_name(w, w->pool->blocks[index].input[0], name)) return -2;
    int32_t at = new_node(w, K_LIST);
    if (at < 0) return -1;
    w->nodes[at].op = op;
    w->nodes[at].list_cache = -1;
    w->nodes[at].list_whole = op == L_LENGTH ? lists->length : lists->sum;
    w->nodes[at].list_item = lists->item;
    w->nodes[at].value = qv_value_none();
    std::memcpy(w->nodes[at].name, name, sizeof name);
    if (op == L_ITEM) {
        int32_t c = compile_input(w, index, t, 1, depth);
        if (c < 0) return -1;
        // The interpreter reads the list before the position: a position that runs other
        // blocks (which might replace the list) keeps the ordinary block.
        if (has_generic(w, c)) {
            release_nodes(w->nodes + at, w->count - at);
            w->count = at;
            return compile_generic(w, index);
        }
        w->nodes[at].children[0] = c;
        w->nodes[at].arity = 1;
    }
    return at;
}

// A Port.In with a typed name, or a call of a user block with at most four inputs and an
// output; -2 for any other block.
int32_t compile_port_or_call(work_area* w, int32_t index, const qv_type_block* t, int32_t depth) {
    const char* type_name = t->type_name;
    if (!type_name || t->lazy_inputs) return -2;
    ed_block* b = &w->pool->blocks[index];
    if (std::strcmp(type_name, "Port.In") == 0) {
        size_t len = std::strlen(b->input_text[0]);
        if (t->n_in < 1 || t->n_out < 1 || t->in_ports[0].kind != QV_TEXT || b->input[0] >= 0 ||
            len == 0 || len >= 32)
            return -2;
        int32_t at = new_node(w, K_PORT_IN);
        if (at < 0) return -1;
        std::memcpy(w->nodes[at].name, b->input_text[0], len + 1);
        w->nodes[at].op = static_cast<int32_t>(len);
        return at;
    }
    if (std::strncmp(type_name, "User.", 5) != 0 || t->n_in > 4 || t->n_out < 1) return -2;
    int32_t at = new_node(w, K_USER);
    if (at < 0) return -1;
    w->nodes[at].callee = t;
    w->nodes[at].value = qv_value_none();
    w->nodes[at].arity = static_cast<int32_t>(t->n_in);
    for (int32_t i = 0; i < static_cast<int32_t>(t->n_in); ++i) {
        int32_t c = compile_input(w, index, t, i, depth);
        if (c < 0) {
            w->failed = true;
            return -1;
        }
        w->nodes[at].children[i] = c;
    }
    return at;
}

int32_t compile_block(work_area* w, int32_t index, int32_t depth) {
    if (w->failed) return -1;
    ed_pool* pool = w->pool;
    if (index < 0 || index >= pool->count || !pool->blocks[index].used ||
        depth > ED_TREE_DEPTH_MAX) {
        w->failed = true;
        return -1;
    }
    ed_block* b = &pool->blocks[index];
    qv_type_block* t = blk_type(w->ed, b);
    if (!t) {
        w->failed = true;
        return -1;
    }
    if (t->pure_op == QV_PURE_VAR_GET) {
        size_t len = t->n_in >= 1 ? std::strlen(b->input_text[0]) : 0;
        if (t->n_in < 1 || b->input[0] >= 0 || len == 0 || len >= k_name_size)
            return compile_generic(w, index);
        int32_t at = new_node(w, K_VAR);
        if (at < 0) return -1;
        std::memcpy(w->nodes[at].name, b->input_text[0], len + 1);
        w->nodes[at].op = QV_PURE_VAR_GET;
        w->nodes[at].ref.name_const = 1;
        return at;
    }
    if (t->pure_op == 0) {
        int32_t at = compile_port_or_call(w, index, t, depth);
        if (at != -2) return at;
    }
    if (t->pure_op < QV_PURE_CALL || t->pure_op > QV_PURE_NOT || !declaration_fits(t)) {
        int32_t list = compile_list(w, index, t, depth);
        return list == -2 ? compile_generic(w, index) : list;
    }
    int32_t kind = t->pure_op == QV_PURE_CALL  ? K_CALL
                   : t->pure_op <= QV_PURE_GT  ? K_COMPARE
                   : t->pure_op == QV_PURE_AND ? K_AND
                   : t->pure_op == QV_PURE_OR  ? K_OR
                                               : K_NOT;
    int32_t arity = kind == K_CALL ? static_cast<int32_t>(t->pure_arity) : kind == K_NOT ? 1 : 2;
    int32_t at = new_node(w, kind);
    if (at < 0) return -1;
    w->nodes[at].op = static_cast<int32_t>(t->pure_op);
    w->nodes[at].arity = arity;
    w->nodes[at].function = t->pure_fn;
    w->nodes[at].limit = limit_of(t);
    if (kind == K_CALL) w->nodes[at].int_op = integer_form(t);
    for (int32_t i = 0; i < arity; ++i) {
        int32_t c = compile_input(w, index, t, i, depth);
        if (c < 0) {
            w->failed = true;
            return -1;
        }
        w->nodes[at].children[i] = c;  // re-indexed: the array does not move
    }
    return at;
}

void release_nodes(jit_node* nodes, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (nodes[i].kind == K_CONST || nodes[i].kind == K_LIST || nodes[i].kind == K_USER)
            qv_value_free(&nodes[i].value);
}

void emit_ops(jit_program* p, int32_t at) {
    const jit_node* n = &p->nodes[at];
    if (n->kind == K_CALL) {
        for (int32_t i = 0; i < n->arity; ++i) emit_ops(p, n->children[i]);
        p->ops[p->op_count++] = {O_CALL, n->arity, at, n->int_op, n->function, 0.0, 0, 0};
        if (n->int_op == I_NONE) p->integer_path = 0;
        return;
    }
    jit_op& op = p->ops[p->op_count++];
    if (n->kind == K_CONST) {
        op = {O_CONST, 0, at, I_NONE, nullptr, n->number, 0, 0};
        if (n->is_number && is_whole(n->number) && n->number > -9007199254740992.0 &&
            n->number < 9007199254740992.0) {
            op.integer = static_cast<int64_t>(n->number);
            op.is_integer = 1;
        }
    } else if (n->kind == K_VAR) {
        op = {O_VAR, 0, at, I_NONE, nullptr, 0.0, 0, 0};
    } else {
        op = {O_NODE, 0, at, I_NONE, nullptr, 0.0, 0, 0};
        p->integer_path = 0;
    }
}

// The limit as an integer bound for whole numbers below 2^53: |r| < limit exactly when
// |r| < integer_limit.
int64_t integer_limit(double limit) {
    if (!(limit < 9007199254740992.0)) return k_two_53;
    return static_cast<int64_t>(std::ceil(limit));
}

size_t program_bytes(int32_t nodes) {
    return sizeof(jit_program) +
           (sizeof(jit_node) + sizeof(jit_op) + sizeof(jit_int_step)) * static_cast<size_t>(nodes);
}

// The integer steps of a program on the integer path; a constant that is not a whole number
// below 2^53 takes the program off it (it would leave the path at every evaluation).
void emit_int_steps(jit_program* p) {
    p->step_count = 0;
    for (int32_t i = 0; i < p->op_count && p->integer_path; ++i) {
        const jit_op& op = p->ops[i];
        jit_int_step& last = p->steps[p->step_count > 0 ? p->step_count - 1 : 0];
        if (op.kind == O_CONST) {
            if (!op.is_integer) p->integer_path = 0;
            p->steps[p->step_count++] = {S_CONST, I_NONE, op.node, op.integer, 0, nullptr};
        } else if (op.kind == O_VAR) {
            p->steps[p->step_count++] = {S_VAR, I_NONE, op.node, 0, 0, nullptr};
        } else if (p->step_count > 1 && last.kind == S_CONST) {
            // The constant is the call's right operand: the last value pushed.
            last.kind = S_CALL_K;
            last.int_op = op.int_op;
            if ((op.int_op == I_DIV || op.int_op == I_MOD) && last.k >= 2 && last.k < INT32_MAX)
                last.magic = ~uint64_t{0} / static_cast<uint64_t>(last.k) + 1;
            // A variable just before it is the whole left operand.
            jit_int_step& left = p->steps[p->step_count - 2];
            if (left.kind == S_VAR) {
                last.kind = S_VAR_K;
                last.node = left.node;
                left = last;
                --p->step_count;
            }
        } else if (p->step_count > 1 && last.kind == S_VAR) {
            last.kind = S_CALL_VAR;
            last.int_op = op.int_op;
        } else {
            p->steps[p->step_count++] = {S_CALL, op.int_op, op.node, 0, 0, nullptr};
        }
    }
}

// Copies the work area into `memory` (program_bytes of its node count) and lays out the
// postfix steps.
jit_program* finish_into(void* memory, work_area* w, int32_t root) {
    auto* p = static_cast<jit_program*>(memory);
    p->runtime = w->ed->runtime;
    p->error = quovix_last_error(p->runtime);
    p->epoch = qv_vars_epoch();
    p->node_count = w->count;
    p->root = root;
    p->nodes = reinterpret_cast<jit_node*>(p + 1);
    std::memcpy(p->nodes, w->nodes, sizeof(jit_node) * static_cast<size_t>(w->count));
    for (int32_t i = 0; i < w->count; ++i) p->nodes[i].acts = has_generic(w, i);
    p->ops = reinterpret_cast<jit_op*>(p->nodes + w->count);
    p->op_count = 0;
    p->integer_path = p->nodes[root].kind == K_CALL;
    emit_ops(p, root);
    p->steps = reinterpret_cast<jit_int_step*>(p->ops + w->count);
    emit_int_steps(p);
    p->slots_epoch = ~uint64_t{0};  // never a counter's value: found at the first evaluation
    p->slots_scope = nullptr;
    p->root_limit = p->nodes[root].limit;
    p->root_integer_limit = integer_limit(p->root_limit);
    return p;
}

// A program of its own allocation; null when memory runs out (the constants are then
// released).
jit_program* finish(work_area* w, int32_t root) {
    void* memory = std::malloc(program_bytes(w->count));
    if (!memory) {
        release_nodes(w->nodes, w->count);
        return nullptr;
    }
    return finish_into(memory, w, root);
}

void program_free(jit_program* p) {
    if (!p) return;
    release_nodes(p->nodes, p->node_count);
    std::free(p);
}

// ---------------------------------------------------------------- evaluating

[[gnu::always_inline]] inline const qv_value* var_slot(const jit_program* p, jit_node* n) {
    const qv_vars_epoch_rec* e = p->epoch;
    if (n->cached_epoch == e->counter && n->cached_scope == e->scope) [[likely]]
        return n->cached;
    n->cached = qv_vars_get_ref(n->name, &n->ref);
    n->cached_epoch = e->counter;
    n->cached_scope = e->scope;
    return n->cached;
}

qv_value generic_value(const jit_program* p, jit_node* n) {
    rt_mark_dirty(n->block, 0);
    qv_block_eval(n->block, p->runtime);
    return n->block->n_outputs ? n->block->outputs[0] : qv_value_none();
}

double eval_number(const jit_program* p, int32_t at);
qv_value eval_value(const jit_program* p, int32_t at);

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "names are compared as little-endian words");

// `size` bytes of two names (with the terminator), both in arrays of at least 32 bytes:
// up to 8 in one masked load each.
inline bool same_name(const char* a, const char* b, size_t size) {
    if (size <= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        const uint64_t mask = size == 8 ? ~uint64_t{0} : (uint64_t{1} << (size * 8)) - 1;
        return ((x ^ y) & mask) == 0;  // little-endian: the first bytes are the low ones
    }
    return std::memcmp(a, b, size) == 0;
}

// qv_value_clone, without the call for the values that own nothing.
inline qv_value clone_value(qv_value v) { return v.kind <= QV_REAL ? v : qv_value_clone(v); }

// A Port.In inside a call names no input of the block: an error, as the interpreted block
// raises it; none is read in its place.
[[gnu::noinline, gnu::cold]] const qv_value* port_missing(const jit_node* n,
                                                          const ed_user_block* ub) {
    const ed_state* ed = g_active_ed;
    if (ed && !quovix_last_error(ed->runtime)[0])
        quovix_set_error(ed->runtime, "parâmetro '%s' não é entrada de '%s'", n->name, ub->name);
    return nullptr;
}

// Port.In's value: the input of that name of the innermost call, none outside a call.
[[gnu::always_inline]] inline const qv_value* port_value(const jit_node* n) {
    const ed_state* ed = g_active_ed;
    if (!ed || ed->call_depth <= 0 || ed->call_depth > ED_CALL_MAX) return nullptr;
    const ed_call_frame* f = &ed->calls[ed->call_depth - 1];
    const ed_user_block* ub = f->ub;
    if (!ub) return nullptr;
    // The names are arrays of 32 bytes and n->op is the length of this one (below 32):
    // equal with the terminator, equal texts.
    const size_t size = static_cast<size_t>(n->op) + 1;
    for (int32_t i = 0; i < ub->n_in && i < ED_USER_PORTS; ++i)
        if (same_name(ub->in_names[i], n->name, size)) return &f->in[i];
    return port_missing(n, ub);
}

// A user block's call, as its runtime block would evaluate it: the inputs in order, each
// kept apart (an input's call may reuse the frame the call fills), then the call.
[[gnu::noinline]] qv_value user_value(const jit_program* p, jit_node* n) {
    qv_value in[4];
    const bool clean = p->error[0] == '\0';
    for (int32_t i = 0; i < n->arity; ++i) in[i] = clone_value(eval_value(p, n->children[i]));
    if (clean && p->error[0] != '\0') [[unlikely]] {
        // An input raised an error: the block is not evaluated and keeps its last output.
        for (int32_t i = 0; i < n->arity; ++i) qv_value_free(&in[i]);
        return n->value;
    }
    qv_value out[ED_USER_PORTS];
    if (user_call(g_active_ed, n->callee, in, n->arity, out)) {
        qv_value_free(&n->value);
        n->value = out[0];
        for (int32_t i = 1; i < ED_USER_PORTS; ++i)
            if (out[i].kind > QV_REAL) qv_value_free(&out[i]);
    }
    return n->value;
}

// The list node's value, kept by the node until its next evaluation.
qv_value list_value(const jit_program* p, jit_node* n) {
    qv_value v;
    if (n->op != L_ITEM) {
        v = n->list_whole(n->name, &n->list_cache);
    } else {
        qv_value position = eval_value(p, n->children[0]);
        v = n->list_item(n->name, position, &n->list_cache);
    }
    qv_value_free(&n->value);
    n->value = v;
    return v;
}

// A typed whole number or a call's whole input below 2^53, read without evaluating
// anything; false for any other node or value.
inline bool int_operand(const jit_program* p, int32_t at, int64_t* out) {
    const jit_node* c = &p->nodes[at];
    if (c->kind == K_CONST) {
        if (!c->is_number || !is_whole(c->number) || !(std::fabs(c->number) < 9007199254740992.0))
            return false;
        *out = static_cast<int64_t>(c->number);
        return true;
    }
    if (c->kind != K_PORT_IN) return false;
    const qv_value* v = port_value(c);
    if (!v || v->kind != QV_INTEGER || !integer_in_range(v->payload.i)) return false;
    *out = v->payload.i;
    return true;
}

// A node's value as the interpreted block's input would see it; borrowed, or a number.
qv_value eval_value(const jit_program* p, int32_t at) {
    jit_node* n = &p->nodes[at];
    switch (n->kind) {
    case K_CONST: return n->value;
    case K_VAR: {
        const qv_value* v = var_slot(p, n);
        return v ? *v : qv_value_integer(0);
    }
    case K_GENERIC: return generic_value(p, n);
    case K_LIST: return list_value(p, n);
    case K_PORT_IN: {
        const qv_value* v = port_value(n);
        return v ? *v : qv_value_none();
    }
    case K_USER: return user_value(p, n);
    default: {
        int64_t a, b, r;
        if (n->kind == K_CALL && n->int_op != I_NONE && n->arity == 2 &&
            int_operand(p, n->children[0], &a) && int_operand(p, n->children[1], &b) &&
            integer_apply(n->int_op, a, b, &r)) {
            // The call's integer form on whole operands (a call's input, a typed number):
            // what number_value gives for the double result.
            qv_value v;
            const double x = static_cast<double>(r);
            if (std::fabs(x) < n->limit) {
                v.kind = QV_INTEGER;
                v.payload.i = r;
            } else {
                v.kind = QV_REAL;
                v.payload.r = x;
            }
            return v;
        }
        return number_value(eval_number(p, at), n->limit);
    }
    }
}

bool computed(const jit_node* n) { return n->kind >= K_CALL && n->kind <= K_NOT; }

int compare_nodes(const jit_program* p, int32_t a, int32_t b) {
    const jit_node* na = &p->nodes[a];
    const jit_node* nb = &p->nodes[b];
    if ((computed(na) || (na->kind == K_CONST && na->is_number)) &&
        (computed(nb) || (nb->kind == K_CONST && nb->is_number))) {
        double x = eval_number(p, a), y = eval_number(p, b);
        return (x > y) - (x < y);
    }
    // A call's number input against a typed number: compared as compare_values would (a
    // number against a value that reads as one), without evaluating either.
    if (na->kind == K_PORT_IN && nb->kind == K_CONST && nb->is_number) {
        const qv_value* v = port_value(na);
        if (v && (v->kind == QV_INTEGER || v->kind == QV_REAL)) {
            double x = v->kind == QV_INTEGER ? static_cast<double>(v->payload.i) : v->payload.r;
            return (x > nb->number) - (x < nb->number);
        }
    }
    // Both sides are evaluated first, in order, as the interpreted block reads its inputs.
    // The left value is borrowed (from a variable, a call's input or a block's output): when
    // the right side runs other blocks, which may set or delete that variable, it is read
    // from a copy, as the interpreted block reads the copy its input block made.
    qv_value va = eval_value(p, a);
    const bool owned = nb->acts && va.kind > QV_REAL;
    if (owned) va = qv_value_clone(va);
    qv_value vb = eval_value(p, b);
    int r;
    if (va.kind <= QV_REAL && vb.kind <= QV_REAL && va.kind != QV_NONE && vb.kind != QV_NONE) {
        // Two numbers compare numerically, as compare_values would.
        double x = va.kind == QV_INTEGER ? static_cast<double>(va.payload.i) : va.payload.r;
        double y = vb.kind == QV_INTEGER ? static_cast<double>(vb.payload.i) : vb.payload.r;
        r = (x > y) - (x < y);
    } else {
        r = quovix::util::compare_values(va, vb);
    }
    if (owned) qv_value_free(&va);
    return r;
}

bool eval_truth(const jit_program* p, int32_t at) {
    const jit_node* n = &p->nodes[at];
    if (!computed(n)) return qv_value_truthy(eval_value(p, at));
    return eval_number(p, at) != 0.0;
}

double eval_number(const jit_program* p, int32_t at) {
    jit_node* n = &p->nodes[at];
    switch (n->kind) {
    case K_CONST: return n->number;
    case K_VAR: {
        const qv_value* v = var_slot(p, n);
        if (!v) return 0.0;
        if (v->kind == QV_INTEGER) return static_cast<double>(v->payload.i);
        if (v->kind == QV_REAL) return v->payload.r;
        return qv_value_as_number(*v, 0.0);
    }
    case K_GENERIC: return qv_value_as_number(generic_value(p, n), 0.0);
    case K_LIST: return qv_value_as_number(list_value(p, n), 0.0);
    case K_PORT_IN: {
        const qv_value* v = port_value(n);
        if (v && v->kind == QV_INTEGER) return static_cast<double>(v->payload.i);
        if (v && v->kind == QV_REAL) return v->payload.r;
        return v ? qv_value_as_number(*v, 0.0) : qv_value_as_number(qv_value_none(), 0.0);
    }
    case K_USER: return qv_value_as_number(user_value(p, n), 0.0);
    case K_CALL: {
        double args[4] = {0.0, 0.0, 0.0, 0.0};
        for (int32_t i = 0; i < n->arity; ++i) args[i] = eval_number(p, n->children[i]);
        double r = n->function(args);
        // The evaluation of every pure type gives the real 0 for these.
        return std::isfinite(r) ? r : 0.0;
    }
    case K_COMPARE: {
        int c = compare_nodes(p, n->children[0], n->children[1]);
        bool r = n->op == QV_PURE_LT ? c < 0 : n->op == QV_PURE_EQ ? c == 0 : c > 0;
        return r ? 1.0 : 0.0;
    }
    case K_AND: {
        bool x = eval_truth(p, n->children[0]);
        bool y = eval_truth(p, n->children[1]);
        return x && y ? 1.0 : 0.0;
    }
    case K_OR: {
        bool x = eval_truth(p, n->children[0]);
        bool y = eval_truth(p, n->children[1]);
        return x || y ? 1.0 : 0.0;
    }
    default: return eval_truth(p, n->children[0]) ? 0.0 : 1.0;
    }
}

// The root's number, through the postfix steps.
double program_number(const jit_program* p) {
    double stack[k_max_nodes];
    int32_t sp = 0;
    const jit_op* op = p->ops;
    for (const jit_op* end = op + p->op_count; op < end; ++op) {
        switch (op->kind) {
        case O_CONST: stack[sp++] = op->number; break;
        case O_VAR: {
            const qv_value* v = var_slot(p, &p->nodes[op->node]);
            double x = 0.0;
            if (v) {
                if (v->kind == QV_INTEGER)
                    x = static_cast<double>(v->payload.i);
                else if (v->kind == QV_REAL)
                    x = v->payload.r;
                else
                    x = qv_value_as_number(*v, 0.0);
            }
            stack[sp++] = x;
            break;
        }
        case O_CALL: {
            sp -= op->arity;
            double r = op->function(stack + sp);
            stack[sp++] = std::isfinite(r) ? r : 0.0;
            break;
        }
        default: stack[sp++] = eval_number(p, op->node);
        }
    }
    return stack[0];
}

// a / k and a % k truncated toward zero, for 2 <= k < 2^31 with its magic and |a| < 2^32:
// the high half of |a| * ceil(2^64 / k) is |a| / k exactly there.
inline void divide_by_constant(int32_t op, int64_t a, int64_t k, uint64_t magic, int64_t* out) {
    uint64_t u = static_cast<uint64_t>(a < 0 ? -a : a);
    auto q = static_cast<int64_t>(
        static_cast<uint64_t>((static_cast<unsigned __int128>(u) * magic) >> 64));
    if (a < 0) q = -q;
    *out = op == I_DIV ? q : a - q * k;
}

// Finds the integer steps' variables again after a declaration, a deletion or a scope
// switch.
[[gnu::noinline]] void find_step_slots(const jit_program* p) {
    // Taken before the lookups: should one of them move the epoch, the next evaluation
    // looks again.
    const uint64_t epoch = p->epoch->counter;
    qv_vars_scope* const scope = p->epoch->scope;
    for (int32_t i = 0; i < p->step_count; ++i) {
        jit_int_step& s = p->steps[i];
        if (s.kind == S_VAR || s.kind == S_VAR_K || s.kind == S_CALL_VAR)
            s.slot = var_slot(p, &p->nodes[s.node]);
    }
    auto* q = const_cast<jit_program*>(p);
    q->slots_epoch = epoch;
    q->slots_scope = scope;
}

// A variable on the integer path: 0 when missing; false when it is not an integer below
// 2^53.
[[gnu::always_inline]] inline bool integer_var(const jit_int_step* s, int64_t* out) {
    const qv_value* v = s->slot;
    if (!v) {
        *out = 0;
        return true;
    }
    if (v->kind != QV_INTEGER || !integer_in_range(v->payload.i)) [[unlikely]]
        return false;
    *out = v->payload.i;
    return true;
}

// x op k for a folded call.
[[gnu::always_inline]] inline bool integer_apply_k(const jit_int_step* s, int64_t x, int64_t* out) {
    if (s->magic && x > -(int64_t{1} << 32) && x < (int64_t{1} << 32)) {
        divide_by_constant(s->int_op, x, s->k, s->magic, out);
        return true;
    }
    if (s->int_op == I_ADD) {
        *out = x + s->k;  // both below 2^53: no overflow
        return integer_in_range(*out);
    }
    return integer_apply(s->int_op, x, s->k, out);
}

// The root's number on the integer path: false when a variable or a result is not a whole
// number below 2^53 (the caller then evaluates the doubles; reading variables twice changes
// nothing). The top of the stack stays in `top`.
[[gnu::noinline]] bool program_integer(const jit_program* p, int64_t* out) {
    // Nothing on the integer path declares or switches variables: the slots found here
    // hold for the whole evaluation.
    if (p->slots_epoch != p->epoch->counter || p->slots_scope != p->epoch->scope) [[unlikely]]
        find_step_slots(p);
    int64_t stack[k_max_nodes];
    int32_t sp = 0;
    int64_t top = 0;
    int64_t x;
    const jit_int_step* s = p->steps;
    const jit_int_step* const end = s + p->step_count;
    // Each step goes to the next from its own jump, so each has a prediction of its own.
    static const void* const kinds[] = {&&on_const,  &&on_var,   &&on_call,
                                        &&on_call_k, &&on_var_k, &&on_call_var};
#define QV_NEXT_STEP               \
    do {                           \
        if (++s == end) goto done; \
        goto* kinds[s->kind];      \
    } while (0)
    if (s == end) goto done;
    goto* kinds[s->kind];
on_const:
    stack[sp++] = top;
    top = s->k;
    QV_NEXT_STEP;
on_var:
    stack[sp++] = top;
    if (!integer_var(s, &top)) [[unlikely]]
        return false;
    QV_NEXT_STEP;
on_call_k:
    if (!integer_apply_k(s, top, &top)) [[unlikely]]
        return false;
    QV_NEXT_STEP;
on_var_k:
    stack[sp++] = top;
    if (!integer_var(s, &x) || !integer_apply_k(s, x, &top)) [[unlikely]]
        return false;
    QV_NEXT_STEP;
on_call_var:
    if (!integer_var(s, &x) || !integer_apply(s->int_op, top, x, &top)) [[unlikely]]
        return false;
    QV_NEXT_STEP;
on_call : {
    int64_t a = stack[--sp];
    if (!integer_apply(s->int_op, a, top, &top)) [[unlikely]]
        return false;
    QV_NEXT_STEP;
}
#undef QV_NEXT_STEP
done:
    *out = top;
    return true;
}

qv_value integer_or_real(int64_t r, int64_t limit) {
    if (r < limit && r > -limit) {
        qv_value v;
        v.kind = QV_INTEGER;
        v.payload.i = r;
        return v;
    }
    return qv_value_real(static_cast<double>(r));
}

// The compiled block's result, as the root type's own evaluation would output it.
[[gnu::always_inline]] inline qv_value root_value(const jit_program* p) {
    int64_t r;
    if (p->integer_path && program_integer(p, &r)) [[likely]]
        return integer_or_real(r, p->root_integer_limit);
    return number_value(program_number(p), p->root_limit);
}

// ---------------------------------------------------------------- Editor.Compiled

void eval_compiled(qv_block* b, qv_rt*) {
    auto* p = static_cast<jit_program*>(b->data);
    qv_block_set_output(b, 0, p ? root_value(p) : qv_value_integer(0));
    b->dirty = 0;
}

void deinit_compiled(qv_block* b, qv_rt*) {
    auto* p = static_cast<jit_program*>(b->data);
    if (p) release_nodes(p->nodes, p->node_count);
}

const qv_port_desc s_compiled_out[] = {{"valor", QV_NONE}};

// ---------------------------------------------------------------- entries

void entries_add(ed_state* ed, void* entry) {
    if (ed->jit_count == ed->jit_capacity) {
        int32_t cap = ed->jit_capacity ? ed->jit_capacity * 2 : 64;
        auto* grown = static_cast<void**>(
            std::realloc(ed->jit_stmts, sizeof(void*) * static_cast<size_t>(cap)));
        if (!grown) return;
        ed->jit_stmts = grown;
        ed->jit_capacity = cap;
    }
    ed->jit_stmts[ed->jit_count++] = entry;
}

bool entry_valid(const ed_state* ed, const ed_blk_cache& c, const ed_pool* pool,
                 const ed_block* b) {
    return c.ptr && c.generation == ed->rt_generation && c.pool == pool && c.uid == b->uid &&
           c.depth == ed->call_depth;
}

void entry_record(ed_state* ed, ed_blk_cache& c, ed_pool* pool, const ed_block* b, void* ptr) {
    c.ptr = ptr;
    c.pool = pool;
    c.uid = b->uid;
    c.depth = ed->call_depth;
    c.generation = ed->rt_generation;
}

// Input n of the block compiled into a program of its own; null when it does not compile or
// when `keep` refuses the root node it compiled to.
jit_program* input_program(ed_state* ed, ed_pool* pool, int32_t index, const qv_type_block* t,
                           int32_t n, bool (*keep)(const jit_node*) = nullptr) {
    work_area* w = work_new(ed, pool);
    if (!w) return nullptr;
    int32_t root = compile_input(w, index, t, n, 0);
    jit_program* p = nullptr;
    if (w->failed || root < 0 || (keep && !keep(&w->nodes[root])))
        release_nodes(w->nodes, w->count);
    else
        p = finish(w, root);
    std::free(w);
    return p;
}

// The statement entry of a set or change block (built when the cache is stale), or
// s_jit_none.
void* stmt_entry(ed_state* ed, ed_pool* pool, int32_t index, qv_type_block* t) {
    ed_block* b = &pool->blocks[index];
    if (entry_valid(ed, b->jit_cache, pool, b)) [[likely]]
        return b->jit_cache.ptr;
    void* result = s_jit_none;
    size_t len = std::strlen(b->input_text[0]);
    if (!jit_disabled() && t->n_in >= 2 && b->input[0] < 0 && len > 0 && len < k_name_size &&
        ed->rt_live < ED_RT_LIMIT) {
        if (jit_program* p = input_program(ed, pool, index, t, 1)) {
            auto* e = static_cast<jit_stmt_entry*>(std::calloc(1, sizeof(jit_stmt_entry)));
            if (e) {
                e->tag = E_STMT;
                e->op = static_cast<int32_t>(t->pure_op);
                std::memcpy(e->name, b->input_text[0], len + 1);
                e->ref.name_const = 1;
                e->program = p;
                const jit_node* root = &p->nodes[p->root];
                if (e->op == QV_PURE_VAR_CHANGE && root->kind == K_CONST && root->is_number &&
                    is_whole(root->number) && root->number > -9007199254740992.0 &&
                    root->number < 9007199254740992.0) {
                    e->by_integer = 1;
                    e->by = static_cast<int64_t>(root->number);
                }
                e->set_integer = e->op == QV_PURE_VAR_SET && computed(root) && p->integer_path;
                entries_add(ed, e);
                if (ed->jit_count > 0 && ed->jit_stmts[ed->jit_count - 1] == e) {
                    result = e;
                } else {
                    program_free(p);
                    std::free(e);
                }
            } else {
                program_free(p);
            }
        }
    }
    entry_record(ed, b->jit_cache, pool, b, result);
    return result;
}

// The variable's current slot, or null when it does not exist.
qv_value* stmt_slot(jit_stmt_entry* e) {
    const qv_vars_epoch_rec* epoch = e->program->epoch;
    if (e->slot_epoch == epoch->counter && e->slot_scope == epoch->scope) [[likely]]
        return e->slot;
    // The host hands the slot out for reading; numbers are written into it in place below,
    // as its own fast path does.
    e->slot = const_cast<qv_value*>(qv_vars_get_ref(e->name, &e->ref));
    e->slot_epoch = epoch->counter;
    e->slot_scope = epoch->scope;
    return e->slot;
}

bool is_number_kind(uint32_t kind) { return kind == QV_INTEGER || kind == QV_REAL; }

// A number into the variable: in place when the slot holds a number, else through the host
// (which copies the value in and creates a global when the name is found nowhere).
void store_number(jit_stmt_entry* e, qv_value* slot, qv_value v) {
    if (slot && is_number_kind(slot->kind)) [[likely]] {
        *slot = v;
        return;
    }
    qv_vars_set_ref(e->name, v, &e->ref);
}

qv_value integer(int64_t i) {
    qv_value v;
    v.kind = QV_INTEGER;
    v.payload.i = i;
    return v;
}

// A change by a typed whole number of an integer variable, where the sum stays below 2^53;
// false for anything else (stmt_run then does it all).
[[gnu::always_inline]] inline bool stmt_change_integer(jit_stmt_entry* e) {
    if (!e->by_integer) return false;
    qv_value* slot = stmt_slot(e);
    // Both below 2^53: the sum cannot overflow.
    if (!slot || slot->kind != QV_INTEGER || !integer_in_range(slot->payload.i)) return false;
    int64_t sum = slot->payload.i + e->by;
    if (!integer_in_range(sum)) return false;
    slot->payload.i = sum;
    return true;
}

// A set to a computed value whose integer path holds; false for anything else (stmt_run
// then does it all, reading the variables again, which changes nothing).
[[gnu::always_inline]] inline bool stmt_set_integer(jit_stmt_entry* e) {
    int64_t r;
    if (!e->set_integer || !program_integer(e->program, &r)) return false;
    store_number(e, stmt_slot(e), integer_or_real(r, e->program->root_integer_limit));
    return true;
}

// An error raised while the statement's value was evaluated: as with the block, whose
// own evaluation does not run when evaluating its inputs raised one, nothing is stored.
[[gnu::always_inline]] inline bool raised(const jit_program* p, bool clean_before) {
    return clean_before && p->error[0] != '\0';
}

void stmt_run(jit_stmt_entry* e) {
    const jit_program* p = e->program;
    const jit_node* root = &p->nodes[p->root];
    const bool clean = p->error[0] == '\0';
    if (e->op == QV_PURE_VAR_SET) {
        if (computed(root)) {
            qv_value v = root_value(p);
            if (raised(p, clean)) [[unlikely]]
                return;
            store_number(e, stmt_slot(e), v);
        } else if (root->kind == K_VAR) {
            // The value may be the target's own: stored from a copy.
            qv_value v = qv_value_clone(eval_value(p, p->root));
            qv_vars_set_ref(e->name, v, &e->ref);
            qv_value_free(&v);
        } else {
            qv_value v = eval_value(p, p->root);
            if (raised(p, clean)) [[unlikely]]
                return;
            if (is_number_kind(v.kind))
                store_number(e, stmt_slot(e), v);
            else
                qv_vars_set_ref(e->name, v, &e->ref);
        }
        return;
    }
    if (stmt_change_integer(e)) [[likely]]
        return;
    double d;
    int64_t whole;
    if (root->kind == K_CONST)
        d = root->number;
    else if (p->integer_path && program_integer(p, &whole))
        d = static_cast<double>(whole);
    else
        d = program_number(p);
    if (raised(p, clean)) [[unlikely]]
        return;
    qv_value* current = stmt_slot(e);
    // Whole numbers of fewer than 54 bits add exactly as integers, as they do as doubles.
    // Both are checked below 2^53 before adding, so the sum cannot overflow.
    if (current && current->kind == QV_INTEGER && integer_in_range(current->payload.i) &&
        is_whole(d) && d > -9007199254740992.0 && d < 9007199254740992.0) {
        int64_t sum = current->payload.i + static_cast<int64_t>(d);
        if (integer_in_range(sum)) [[likely]] {
            current->payload.i = sum;
            return;
        }
    }
    double c = 0.0;
    if (current) {
        if (current->kind == QV_INTEGER)
            c = static_cast<double>(current->payload.i);
        else if (current->kind == QV_REAL)
            c = current->payload.r;
        else
            c = qv_value_as_number(*current, 0.0);
    }
    double sum = c + d;
    // Two whole numbers add exactly below 2^53 and stay whole above, so the integer is the
    // sum itself; a sum that leaves the 64-bit integers stays a real.
    if ((current && !is_whole(c)) || !is_whole(d) || !(std::fabs(sum) < k_two_63))
        store_number(e, current, qv_value_real(sum));
    else
        store_number(e, current, integer(static_cast<int64_t>(std::round(sum))));
}

// A push entry for a List.Push whose list name is typed (as the block would read it: a
// text of 1 to 63 bytes, or an integer's decimal text) and whose item compiles; else null.
jit_push_entry* push_entry(ed_state* ed, ed_pool* pool, int32_t index, qv_type_block* t) {
    if (!t->type_name || std::strcmp(t->type_name, "List.Push") != 0 || t->n_in < 2 ||
        qv_type_block_input_flags(t, 0) || qv_type_block_input_flags(t, 1))
        return nullptr;
    const ed_lists* lists = lists_of(ed);
    if (!lists || !lists->push || !lists_same_copy(lists, t)) return nullptr;
    ed_block* b = &pool->blocks[index];
    if (b->input[1] >= 0 || !b->input_text[1][0]) return nullptr;
    char name[k_name_size];
    if (!typed_name(value_from_text(b->input_text[1], t->in_ports[1].kind), name)) return nullptr;
    jit_program* p = input_program(ed, pool, index, t, 0);
    auto* e = p ? static_cast<jit_push_entry*>(std::calloc(1, sizeof(jit_push_entry))) : nullptr;
    if (!e) {
        program_free(p);
        return nullptr;
    }
    e->tag = E_PUSH;
    e->cache = -1;
    e->push = lists->push;
    std::memcpy(e->name, name, sizeof name);
    e->program = p;
    entries_add(ed, e);
    if (ed->jit_count > 0 && ed->jit_stmts[ed->jit_count - 1] == e) return e;
    program_free(p);
    std::free(e);
    return nullptr;
}

void push_run(jit_push_entry* e) {
    const jit_program* p = e->program;
    jit_node* root = &p->nodes[p->root];
    qv_value v;
    if (root->kind == K_VAR) [[likely]] {
        const qv_value* slot = var_slot(p, root);
        v = slot ? *slot : qv_value_integer(0);
    } else {
        const bool clean = p->error[0] == '\0';
        v = computed(root) ? root_value(p) : eval_value(p, p->root);
        if (raised(p, clean)) [[unlikely]]
            return;
    }
    e->push(e->name, v, &e->cache);
}

bool plain_program(const jit_program* p) {
    for (int32_t i = 0; i < p->node_count; ++i)
        if (p->nodes[i].kind == K_GENERIC || p->nodes[i].kind == K_USER) return false;
    return true;
}

// The phases of the control library's loops: started, about to test, body ran.
enum { PHASE_START = 0, PHASE_TEST = 1, PHASE_BODY_RAN = 2 };

qv_value probe_arg(qv_flow_state* state, uint32_t) {
    state->saved_caught[0] = 1;  // marks the probe as failed: the step read an input
    return qv_value_none();
}

// One call of the step function on a probe state: whether it answered `k` and left the
// phase and counter given, without reading an input.
bool probe_answers(const qv_flow_desc* flow, qv_rt* rt, int32_t phase, int64_t counter, int32_t k,
                   int32_t phase_after, int64_t counter_after) {
    qv_flow_state s{};
    s.phase = phase;
    s.counter = counter;
    s.rt = rt;
    s.arg = probe_arg;
    int32_t answer = flow->next(&s);
    return answer == k && s.phase == phase_after && s.counter == counter_after &&
           !s.saved_caught[0];
}

// How much of the loop's step function the loop may do itself: only what the function is
// seen to do on probes once the loop has started (the start reads the inputs and stays a
// call), so a changed control library falls back to calling it.
int32_t loop_form(qv_rt* rt, const qv_type_block* t) {
    const qv_flow_desc* flow = t->flow;
    if (!flow || !flow->next || flow->bodies < 1) return F_CALL;
    if (!probe_answers(flow, rt, PHASE_BODY_RAN, 5, QV_FLOW_YIELD, PHASE_TEST, 5)) return F_CALL;
    if (std::strcmp(t->type_name, "Control.Repeat") == 0) {
        bool counted =
            probe_answers(flow, rt, PHASE_TEST, 5, 0, PHASE_BODY_RAN, 4) &&
            probe_answers(flow, rt, PHASE_TEST, 1, 0, PHASE_BODY_RAN, 0) &&
            probe_answers(flow, rt, PHASE_TEST, INT64_MAX, 0, PHASE_BODY_RAN, INT64_MAX - 1) &&
            probe_answers(flow, rt, PHASE_TEST, 0, QV_FLOW_DONE, PHASE_TEST, 0) &&
            probe_answers(flow, rt, PHASE_TEST, -3, QV_FLOW_DONE, PHASE_TEST, 0);
        return counted ? F_COUNTED : F_YIELDS;
    }
    if (std::strcmp(t->type_name, "Control.Forever") == 0)
        return probe_answers(flow, rt, PHASE_TEST, 7, 0, PHASE_BODY_RAN, 7) ? F_FOREVER : F_YIELDS;
    return F_YIELDS;
}

bool is_loop_type(const qv_type_block* t) {
    const char* n = t->type_name;
    return n &&
           (std::strcmp(n, "Control.Repeat") == 0 || std::strcmp(n, "Control.RepeatUntil") == 0 ||
            std::strcmp(n, "Control.Forever") == 0);
}

// The body still holds the blocks the entry was built from, in the same order: a block
// deleted and its slot taken by another, or the chain edited, without a cache clear in
// between, must not run the old statements.
bool body_unchanged(const ed_pool* pool, const ed_block* loop, const jit_loop_entry* e) {
    if (loop->mouth[0] != e->items[0].index) return false;
    for (int32_t i = 0; i < e->count; ++i) {
        const jit_body_item& item = e->items[i];
        const ed_block* b = &pool->blocks[item.index];
        if (!b->used || b->uid != item.uid || b->next != item.next) return false;
    }
    return true;
}

// The loop entry of a loop block: its body's statements, when none drives a body of its
// own; else s_jit_none.
void* loop_entry(ed_state* ed, ed_pool* pool, int32_t index, qv_type_block* t) {
    ed_block* b = &pool->blocks[index];
    if (entry_valid(ed, b->jit_cache, pool, b)) [[likely]] {
        void* cached = b->jit_cache.ptr;
        if (cached == s_jit_none ||
            body_unchanged(pool, b, static_cast<const jit_loop_entry*>(cached)))
            return cached;
    }
    void* result = s_jit_none;
    if (!jit_disabled() && is_loop_type(t)) {
        int32_t count = 0;
        bool fits = true;
        for (int32_t i = b->mouth[0], guard = 0; i >= 0 && i < pool->count;
             i = pool->blocks[i].next, ++guard) {
            if (!pool->blocks[i].used || guard >= ED_POOL_MAX) break;
            qv_type_block* st = blk_type(ed, &pool->blocks[i]);
            if (st && st->flow) fits = false;
            ++count;
        }
        auto* e = fits && count > 0
                      ? static_cast<jit_loop_entry*>(
                            std::calloc(1, sizeof(jit_loop_entry) +
                                               sizeof(jit_body_item) * static_cast<size_t>(count)))
                      : nullptr;
        if (e) {
            e->tag = E_LOOP;
            int32_t n = 0;
            for (int32_t i = b->mouth[0]; n < count; i = pool->blocks[i].next) {
                jit_body_item& item = e->items[n++];
                item.index = i;
                item.next = pool->blocks[i].next;
                item.uid = pool->blocks[i].uid;
                qv_type_block* st = blk_type(ed, &pool->blocks[i]);
                item.kind = B_SKIP;
                if (!st) continue;
                item.flags = st->flags;
                if (st->pure_op == QV_PURE_VAR_SET || st->pure_op == QV_PURE_VAR_CHANGE) {
                    void* s = stmt_entry(ed, pool, i, st);
                    if (s != s_jit_none) {
                        item.kind = B_JIT;
                        item.stmt = static_cast<jit_stmt_entry*>(s);
                        continue;
                    }
                }
                int32_t shape = shape_of(st);
                if (shape == 1 || shape == 4 || shape == 5) continue;
                item.kind = B_GENERIC;
                if (!jit_disabled()) {
                    if (jit_push_entry* push = push_entry(ed, pool, i, st)) {
                        item.kind = B_PUSH;
                        item.push = push;
                    }
                }
            }
            e->count = count;
            e->form = loop_form(ed->runtime, t);
            e->plain_body = 1;
            for (int32_t n = 0; n < count; ++n) {
                const jit_body_item& item = e->items[n];
                bool plain = item.kind == B_SKIP ||
                             (item.kind == B_JIT && plain_program(item.stmt->program)) ||
                             (item.kind == B_PUSH && plain_program(item.push->program));
                if (!plain) e->plain_body = 0;
            }
            entries_add(ed, e);
            if (ed->jit_count > 0 && ed->jit_stmts[ed->jit_count - 1] == e)
                result = e;
            else
                std::free(e);
        }
    }
    entry_record(ed, b->jit_cache, pool, b, result);
    return result;
}

}  // namespace

bool jit_register(qv_rt* rt, qv_library* library) {
    qv_type_block* t =
        qv_type_block_create(rt, "Editor.Compiled", nullptr, 0, s_compiled_out, 1, eval_compiled);
    if (!t) return false;
    qv_type_block_set_flags(t, QV_TYPE_HIDDEN);
    qv_type_block_set_instance_hooks(t, 0, nullptr, deinit_compiled);
    if (!qv_library_add(library, &t->base)) return false;
    s_compiled_type = t;
    return true;
}

qv_block* jit_build(ed_state* ed, ed_pool* pool, int32_t index) {
    if (jit_disabled() || !pool || index < 0 || index >= pool->count) return nullptr;
    qv_type_block* t = blk_type(ed, &pool->blocks[index]);
    if (!t || !declaration_fits(t) || ed->rt_live >= ED_RT_LIMIT) return nullptr;
    qv_type_block* compiled = qv_type_block_find(ed->runtime, "Editor.Compiled");
    if (!compiled) return nullptr;
    s_compiled_type = compiled;
    work_area* w = work_new(ed, pool);
    if (!w) return nullptr;
    int32_t root = compile_block(w, index, 0);
    if (w->failed || root < 0 || !computed(&w->nodes[root])) {
        release_nodes(w->nodes, w->count);
        std::free(w);
        return nullptr;
    }
    qv_block* r = qv_block_create(ed->runtime, compiled);
    // The host frees the instance's data with the block; the deinit releases the constants.
    void* memory = r ? qv_alloc(ed->runtime, program_bytes(w->count)) : nullptr;
    if (!memory) {
        release_nodes(w->nodes, w->count);
        std::free(w);
        if (r) qv_block_destroy(r, ed->runtime);
        return nullptr;
    }
    r->data = finish_into(memory, w, root);
    std::free(w);
    r->origin = static_cast<uintptr_t>(pool->blocks[index].uid);
    run_track(ed, r);
    return r;
}

bool jit_is_compiled(const qv_block* block) {
    return block && s_compiled_type && block->type == s_compiled_type;
}

qv_value jit_block_value(qv_block* block) {
    auto* p = static_cast<jit_program*>(block->data);
    return p ? root_value(p) : qv_value_none();
}

bool jit_stmt(ed_state* ed, ed_pool* pool, int32_t index, qv_type_block* type) {
    void* e = stmt_entry(ed, pool, index, type);
    if (e == s_jit_none) return false;
    stmt_run(static_cast<jit_stmt_entry*>(e));
    return true;
}

namespace {

// One statement of a plain body (loop_entry).
[[gnu::always_inline]] inline void run_plain_item(const jit_body_item& item) {
    if (item.kind == B_JIT) {
        jit_stmt_entry* st = item.stmt;
        if (!stmt_change_integer(st) && !stmt_set_integer(st)) stmt_run(st);
    } else if (item.kind == B_PUSH) {
        push_run(item.push);
    }
}

// Whole iterations of a counted or forever loop with a plain body, from a body that has
// just run, while they fit before the step that reads the clock: the steps, the yield the
// machine would go on from at once (the caller checked it may: nothing in a plain body
// changes that), the count and the body, with nothing else in between. True when the
// loop ended (its frame popped); false when the next iteration is left to the caller (the
// clock is due, or a statement set an error, with the steps counted up to it).
bool run_iterations(ed_state* ed, ed_vm_thread* th, ed_vm_frame* f, const jit_loop_entry* e,
                    const char* error) {
    uint64_t steps = ed->steps;
    // The step that makes the count a multiple of 1024 reads the clock: the last free one
    // is just before it.
    const uint64_t last_free = steps | 1023u;
    const uint64_t per = static_cast<uint64_t>(e->count) + 2;
    int64_t counter = f->flow.counter;
    const bool counted = e->form == F_COUNTED;
    const jit_body_item* items = e->items;
    const int32_t count = e->count;
    bool ended = false;
    while (steps + per < last_free + 1) {
        // The yield, then the test.
        steps += 2;
        if (counted) {
            if (counter < 1) {
                counter = 0;
                f->flow.phase = PHASE_TEST;
                --th->frame_count;
                ended = true;
                break;
            }
            --counter;
        }
        int32_t i = 0;
        for (; i < count; ++i) {
            ++steps;
            run_plain_item(items[i]);
            if (error[0]) [[unlikely]]
                break;
        }
        if (i < count) [[unlikely]]
            break;
    }
    ed->steps = steps;
    f->flow.counter = counter;
    return ended;
}

}  // namespace

int32_t jit_loop(ed_state* ed, ed_vm_thread* th, ed_vm_frame* f, qv_type_block* t,
                 bool synchronous) {
    // The machine would push a frame for the body: with no room for it, it fails there.
    if (th->frame_count >= ED_FRAMES) return JIT_LOOP_NONE;
    ed_pool* pool = f->pool;
    void* found = loop_entry(ed, pool, f->index, t);
    if (found == s_jit_none) return JIT_LOOP_NONE;
    auto* e = static_cast<jit_loop_entry*>(found);
    qv_rt* rt = ed->runtime;
    const char* error = quovix_last_error(rt);
    const qv_flow_desc* flow = t->flow;
    const int32_t frames = th->frame_count;
    const int32_t generation = ed->rt_generation;
    const bool fused = e->plain_body && (e->form == F_COUNTED || e->form == F_FOREVER);
    for (;;) {
        // The machine's own checks at the top of its loop. An error leaves the flow frame
        // on top: the statement frame the machine would hold is popped by the unwinding
        // without effect, so the error meets the same handlers.
        if (ed->vm_error) return JIT_LOOP_FAIL;
        if (error[0]) [[unlikely]]
            return JIT_LOOP_GO_ON;
        if (fused && f->flow.phase == PHASE_BODY_RAN && vm_goes_on(ed, synchronous)) {
            if (run_iterations(ed, th, f, e, error)) return JIT_LOOP_GO_ON;
            if (error[0]) [[unlikely]]
                return JIT_LOOP_GO_ON;
        }
        if (!step(ed)) return JIT_LOOP_FAIL;
        int32_t k;
        if (e->form != F_CALL && f->flow.phase == PHASE_BODY_RAN) {
            f->flow.phase = PHASE_TEST;  // the step function's own answer (loop_form)
            k = QV_FLOW_YIELD;
        } else {
            k = flow->next(&f->flow);
        }
        if (k == QV_FLOW_YIELD) {
            if (vm_goes_on(ed, synchronous)) continue;
            return JIT_LOOP_YIELD;
        }
        if (k != 0) {
            --th->frame_count;
            return JIT_LOOP_GO_ON;
        }
        for (int32_t i = 0; i < e->count; ++i) {
            const jit_body_item& item = e->items[i];
            if (ed->vm_error) return JIT_LOOP_FAIL;
            if (error[0]) [[unlikely]]
                return JIT_LOOP_GO_ON;
            if (!step(ed)) return JIT_LOOP_FAIL;
            if (item.kind == B_JIT) {
                jit_stmt_entry* st = item.stmt;
                if (!stmt_change_integer(st) && !stmt_set_integer(st)) stmt_run(st);
            } else if (item.kind == B_PUSH) {
                push_run(item.push);
            } else if (item.kind == B_GENERIC) {
                if (qv_block* r = get_rt(ed, pool, item.index)) qv_block_eval(r, rt);
                if (item.flags & QV_TYPE_ENDS_SLICE) ed->end_slice = 1;
                // A block that stopped or reset the run took this frame and the entry
                // with it: the machine looks at the thread again.
                if (th->frame_count != frames || ed->rt_generation != generation) [[unlikely]]
                    return JIT_LOOP_GO_ON;
            }
        }
    }
}

// ---------------------------------------------------------------- user-block bodies
//
// A body made only of if and if-else blocks (their tests compiled), Port.Out blocks (their
// values compiled) and blocks the machine skips runs here without frames or runtime
// blocks, doing what run_chain's thread would at the same points: the checks of the
// machine's loop before every step, the mouth the flow block's step function opens for its
// compiled test (as the probes found it), and an error ending the body with its text set again.

namespace {

enum body_stmt_kind { U_SKIP = 0, U_OUT = 1, U_FLOW = 2 };

struct body_stmt {
    int32_t kind;
    // A flow block whose step function the probes found to be a plain test: the mouth it
    // opens for a true and for a false test (-1: none), each followed by done.
    uint8_t plain_test;
    int32_t on_true, on_false;
    int32_t index;
    uint64_t uid;
    int32_t next;  // the links the entry was built from
    int32_t mouth[ED_MAX_MOUTHS];
    int32_t begin[ED_MAX_MOUTHS], end[ED_MAX_MOUTHS];  // each mouth's statements
    const qv_flow_desc* flow;
    jit_program* program;  // the flow block's test, or Port.Out's value
    char name[32];         // Port.Out's output
    size_t name_size;      // its length with the terminator
};

struct jit_body_entry {
    int32_t tag;  // E_BODY
    const ed_state* ed;
    ed_pool* pool;
    int32_t first;
    uint64_t uid;
    int32_t depth;
    int32_t generation;
    uint8_t compiled;  // 0: the machine runs this body
    uint32_t checked;  // the g_vm_entries its blocks were last found unchanged in
    int32_t top_end;   // the outer chain is [0, top_end)
    int32_t count;
    body_stmt stmts[1];  // `count` of them
};

constexpr int32_t k_body_nesting = 8;  // far below the machine's frames

// Bodies by first block and call depth; the entries themselves are on the editor's list.
std::unordered_map<const ed_state*, std::unordered_map<uint64_t, jit_body_entry*>> s_bodies;
// The last body run at each depth, looked at before the table.
jit_body_entry* s_body_at[ED_CALL_MAX + 1];

uint64_t body_key(uint64_t uid, int32_t depth) { return uid << 6 | static_cast<uint64_t>(depth); }

// A value the machine would read from the block's input: a compiled result, a call, a
// call's input or a typed text (`empty_ok`: an empty one, read as none).
jit_program* compile_body_value(ed_state* ed, ed_pool* pool, int32_t index, const qv_type_block* t,
                                int32_t n, bool empty_ok) {
    const ed_block* b = &pool->blocks[index];
    if (b->input[n] < 0 && !b->input_text[n][0] && !empty_ok) return nullptr;
    return input_program(ed, pool, index, t, n, [](const jit_node* root) {
        return computed(root) || root->kind == K_PORT_IN || root->kind == K_USER ||
               root->kind == K_CONST;
    });
}

bool s_probe_truth;
int32_t s_probe_reads;

qv_value probe_truth_arg(qv_flow_state*, uint32_t n) {
    ++s_probe_reads;
    return n == 0 ? qv_value_integer(s_probe_truth ? 1 : 0) : qv_value_none();
}

bool probe_done(const qv_flow_desc* flow, int32_t k) {
    return k != QV_FLOW_YIELD && (k < 0 || k >= flow->bodies || k >= ED_MAX_MOUTHS);
}

// The mouth the step function opens for a test of this truth, reading its input once, or
// -1 when it is done at once; -3 when it does anything else (then it is always called).
int32_t probe_test(const qv_flow_desc* flow, qv_rt* rt, bool truth) {
    qv_flow_state st;
    std::memset(&st, 0, sizeof st);
    st.rt = rt;
    st.arg = probe_truth_arg;
    s_probe_truth = truth;
    s_probe_reads = 0;
    const int32_t k = flow->next(&st);
    if (s_probe_reads != 1 || k == QV_FLOW_YIELD) return -3;
    if (probe_done(flow, k)) return -1;
    // After its mouth ran: done, without reading anything.
    if (!probe_done(flow, flow->next(&st)) || s_probe_reads != 1) return -3;
    return k;
}

// The statements of the chain from `first`, placed at the end of `out`, their mouths after
// them; false when a statement is not one the body runner takes.
bool compile_body_chain(ed_state* ed, ed_pool* pool, int32_t first, int32_t nesting,
                        std::vector<body_stmt>& out, int32_t* begin, int32_t* end) {
    std::vector<int32_t> chain;
    for (int32_t i = first, guard = 0; i >= 0; i = pool->blocks[i].next, ++guard) {
        if (i >= pool->count || !pool->blocks[i].used || guard >= ED_POOL_MAX) return false;
        chain.push_back(i);
    }
    *begin = static_cast<int32_t>(out.size());
    *end = *begin + static_cast<int32_t>(chain.size());
    out.resize(static_cast<size_t>(*end));
    for (size_t c = 0; c < chain.size(); ++c) {
        const int32_t i = chain[c];
        ed_block* b = &pool->blocks[i];
        body_stmt st{};
        st.index = i;
        st.uid = b->uid;
        st.next = b->next;
        for (int32_t k = 0; k < ED_MAX_MOUTHS; ++k) {
            st.mouth[k] = b->mouth[k];
            st.begin[k] = st.end[k] = 0;
        }
        qv_type_block* t = blk_type(ed, b);
        const char* name = t ? t->type_name : nullptr;
        if (!t) {
            st.kind = U_SKIP;
        } else if (t->flow) {
            const qv_flow_desc* flow = t->flow;
            if (!name ||
                (std::strcmp(name, "Control.If") != 0 && std::strcmp(name, "Control.IfElse") != 0))
                return false;
            if (flow->error || !flow->next || flow->bodies > ED_MAX_MOUTHS || t->n_in != 1 ||
                nesting >= k_body_nesting)
                return false;
            if (qv_type_block_input_flags(t, 0) & (QV_IN_BLOCK_CODE | QV_IN_STACK_CODE))
                return false;
            st.kind = U_FLOW;
            st.flow = flow;
            st.on_true = probe_test(flow, ed->runtime, true);
            st.on_false = probe_test(flow, ed->runtime, false);
            st.plain_test = st.on_true >= -1 && st.on_false >= -1;
            if (!st.plain_test) return false;
            st.program = compile_body_value(ed, pool, i, t, 0, true);
            if (!st.program) return false;
            out[static_cast<size_t>(*begin) + c] = st;  // owns the program from here
            for (int32_t k = 0; k < flow->bodies; ++k) {
                int32_t mb = 0, me = 0;
                if (!compile_body_chain(ed, pool, b->mouth[k], nesting + 1, out, &mb, &me))
                    return false;
                out[static_cast<size_t>(*begin) + c].begin[k] = mb;
                out[static_cast<size_t>(*begin) + c].end[k] = me;
            }
            continue;
        } else if (t->pure_op == QV_PURE_VAR_SET || t->pure_op == QV_PURE_VAR_CHANGE) {
            return false;
        } else if (int32_t shape = shape_of(t); shape == 1 || shape == 4 || shape == 5) {
            st.kind = U_SKIP;
        } else if (name && std::strcmp(name, "Port.Out") == 0 && t->n_in >= 2 && !t->lazy_inputs &&
                   t->in_ports[0].kind == QV_TEXT && b->input[0] < 0 && b->input_text[0][0] &&
                   std::strlen(b->input_text[0]) < sizeof st.name &&
                   !(t->flags & QV_TYPE_ENDS_SLICE)) {
            st.kind = U_OUT;
            st.name_size = std::strlen(b->input_text[0]) + 1;
            std::memcpy(st.name, b->input_text[0], st.name_size);
            st.program = compile_body_value(ed, pool, i, t, 1, false);
            if (!st.program) return false;
        } else {
            return false;
        }
        out[static_cast<size_t>(*begin) + c] = st;
    }
    return true;
}

void body_free(jit_body_entry* e) {
    for (int32_t i = 0; i < e->count; ++i) program_free(e->stmts[i].program);
    std::free(e);
}

jit_body_entry* body_build(ed_state* ed, ed_pool* pool, int32_t first) {
    if (jit_disabled()) return nullptr;  // nothing of the JIT's is made with it off
    std::vector<body_stmt> stmts;
    int32_t begin = 0, top_end = 0;
    bool ok = ed->rt_live < ED_RT_LIMIT &&
              compile_body_chain(ed, pool, first, 0, stmts, &begin, &top_end);
    if (!ok) {
        for (body_stmt& st : stmts) program_free(st.program);
        stmts.clear();
    }
    size_t n = stmts.size();
    auto* e = static_cast<jit_body_entry*>(
        std::calloc(1, sizeof(jit_body_entry) + sizeof(body_stmt) * (n ? n - 1 : 0)));
    if (!e) {
        for (body_stmt& st : stmts) program_free(st.program);
        return nullptr;
    }
    e->tag = E_BODY;
    e->ed = ed;
    e->pool = pool;
    e->first = first;
    e->uid = pool->blocks[first].uid;
    e->depth = ed->call_depth;
    e->generation = ed->rt_generation;
    e->compiled = ok;
    e->top_end = top_end;
    e->count = static_cast<int32_t>(n);
    if (n) std::memcpy(e->stmts, stmts.data(), sizeof(body_stmt) * n);
    entries_add(ed, e);
    if (ed->jit_count == 0 || ed->jit_stmts[ed->jit_count - 1] != e) {
        body_free(e);
        return nullptr;
    }
    s_bodies[ed][body_key(e->uid, e->depth)] = e;
    return e;
}

// The pool still holds what the entry was built from (links and uids).
bool body_unchanged(const ed_pool* pool, const jit_body_entry* e) {
    for (int32_t i = 0; i < e->count; ++i) {
        const body_stmt& st = e->stmts[i];
        if (st.index >= pool->count) return false;
        const ed_block* b = &pool->blocks[st.index];
        if (!b->used || b->uid != st.uid || b->next != st.next) return false;
        for (int32_t k = 0; k < ED_MAX_MOUTHS; ++k)
            if (b->mouth[k] != st.mouth[k]) return false;
    }
    return true;
}

jit_body_entry* body_entry(ed_state* ed, ed_pool* pool, int32_t first) {
    const int32_t depth = ed->call_depth;
    const uint64_t uid = pool->blocks[first].uid;
    jit_body_entry* e = s_body_at[depth];
    if (!e || e->ed != ed || e->pool != pool || e->first != first || e->uid != uid ||
        e->generation != ed->rt_generation) {
        e = nullptr;
        auto found = s_bodies.find(ed);
        if (found != s_bodies.end()) {
            auto it = found->second.find(body_key(uid, depth));
            if (it != found->second.end()) e = it->second;
        }
        if (e && (e->pool != pool || e->first != first || e->generation != ed->rt_generation))
            e = nullptr;
        if (!e) e = body_build(ed, pool, first);
        if (!e) return nullptr;
        s_body_at[depth] = e;
    }
    if (!e->compiled) return nullptr;
    // Blocks are edited only between two entries into the run: checked once per entry.
    if (e->checked != g_vm_entries) {
        if (!body_unchanged(pool, e)) [[unlikely]] {
            // Edited without a cache clear: built again from what the pool holds now.
            e = body_build(ed, pool, first);
            s_body_at[depth] = e;
            if (!e || !e->compiled) return nullptr;
        }
        e->checked = g_vm_entries;
    }
    return e;
}

// The machine's checks before each of its steps: false when the thread would end there
// (an error no frame of a body like these handles is set again for the caller).
bool body_checks(ed_state* ed, const char* error) {
    if (ed->vm_error) return false;
    if (error[0]) [[unlikely]] {
        char text[200];
        quovix::util::utf8_copy(text, sizeof text, error);
        quovix_clear_error(ed->runtime);
        quovix_set_error(ed->runtime, "%s", text);
        return false;
    }
    return true;
}

// A program's value as the machine's reading of the block's input would give it; owned.
[[gnu::always_inline]] inline qv_value body_value(const jit_program* p) {
    const jit_node* root = &p->nodes[p->root];
    if (computed(root)) return root_value(p);
    return clone_value(eval_value(p, p->root));
}

// qv_value_truthy, without the call for numbers and none.
inline bool truthy(qv_value v) {
    if (v.kind == QV_INTEGER) return v.payload.i != 0;
    if (v.kind == QV_REAL) return v.payload.r != 0.0;
    return v.kind != QV_NONE && qv_value_truthy(v);
}

void body_out(ed_state* ed, const body_stmt& st) {
    qv_value v = body_value(st.program);
    if (st.program->error[0] != '\0') [[unlikely]] {
        // Raised while its value was evaluated (the machine's checks left the error clear
        // before the statement): the block is not evaluated.
        qv_value_free(&v);
        return;
    }
    ed_call_frame* f = &ed->calls[ed->call_depth - 1];
    const ed_user_block* ub = f->ub;
    for (int32_t i = 0; ub && i < ub->n_out && i < ED_USER_PORTS; ++i) {
        if (!same_name(ub->out_names[i], st.name, st.name_size)) continue;
        qv_value_free(&f->out[i]);
        f->out[i] = v;
        return;
    }
    qv_value_free(&v);
}

bool body_chain(ed_state* ed, const jit_body_entry* e, int32_t begin, int32_t end,
                const char* error);

[[gnu::always_inline]] inline bool body_flow_run(ed_state* ed, const jit_body_entry* e,
                                                 const body_stmt& st, const char* error) {
    // The step function's two answers, as the probes found them.
    if (!body_checks(ed, error) || !step(ed)) return false;
    qv_value test = body_value(st.program);
    const int32_t k = truthy(test) ? st.on_true : st.on_false;
    if (test.kind > QV_REAL) qv_value_free(&test);
    if (k < 0) return true;
    if (!body_chain(ed, e, st.begin[k], st.end[k], error)) return false;
    return body_checks(ed, error) && step(ed);
}

bool body_chain(ed_state* ed, const jit_body_entry* e, int32_t begin, int32_t end,
                const char* error) {
    for (int32_t i = begin; i < end; ++i) {
        const body_stmt& st = e->stmts[i];
        if (!body_checks(ed, error) || !step(ed)) return false;
        if (st.kind == U_OUT)
            body_out(ed, st);
        else if (st.kind == U_FLOW && !body_flow_run(ed, e, st, error))
            return false;
    }
    return true;
}

}  // namespace

int32_t jit_bodies_compiled(const ed_state* ed) {
    int32_t n = 0;
    for (int32_t i = 0; i < ed->jit_count; ++i) {
        auto* e = static_cast<const jit_body_entry*>(ed->jit_stmts[i]);
        if (e->tag == E_BODY && e->compiled) ++n;
    }
    return n;
}

bool jit_body(ed_state* ed, ed_pool* pool, int32_t first) {
    if (g_vm_jit_off || !ed || !pool || first < 0 || first >= pool->count ||
        !pool->blocks[first].used || ed->call_depth < 1 || ed->call_depth > ED_CALL_MAX)
        return false;
    const jit_body_entry* e = body_entry(ed, pool, first);
    if (!e) return false;
    const char* error = quovix_last_error(ed->runtime);
    // The outer chain's frame is popped after one more pass of the checks.
    if (body_chain(ed, e, 0, e->top_end, error)) body_checks(ed, error);
    return true;
}

namespace {

void program_blocks(const jit_program* p, std::vector<qv_block*>* out) {
    if (!p) return;
    for (int32_t i = 0; i < p->node_count; ++i)
        if (p->nodes[i].kind == K_GENERIC && p->nodes[i].block) out->push_back(p->nodes[i].block);
}

}  // namespace

void jit_held_blocks(const ed_state* ed, std::vector<qv_block*>* out) {
    for (int32_t i = 0; i < ed->jit_count; ++i) {
        void* entry = ed->jit_stmts[i];
        // A loop entry's statements are entries of their own.
        switch (*static_cast<int32_t*>(entry)) {
        case E_STMT: program_blocks(static_cast<jit_stmt_entry*>(entry)->program, out); break;
        case E_PUSH: program_blocks(static_cast<jit_push_entry*>(entry)->program, out); break;
        case E_BODY: {
            const auto* e = static_cast<jit_body_entry*>(entry);
            for (int32_t k = 0; k < e->count; ++k) program_blocks(e->stmts[k].program, out);
            break;
        }
        default: break;
        }
    }
}

void jit_compiled_blocks(const qv_block* block, std::vector<qv_block*>* out) {
    if (jit_is_compiled(block)) program_blocks(static_cast<const jit_program*>(block->data), out);
}

void jit_reset(ed_state* ed) {
    // The entries of this editor are freed below: forgotten first.
    for (jit_body_entry*& e : s_body_at)
        if (e && e->ed == ed) e = nullptr;
    if (!s_bodies.empty()) s_bodies.erase(ed);
    for (int32_t i = 0; i < ed->jit_count; ++i) {
        void* entry = ed->jit_stmts[i];
        int32_t tag = *static_cast<int32_t*>(entry);
        if (tag == E_STMT) program_free(static_cast<jit_stmt_entry*>(entry)->program);
        if (tag == E_PUSH) program_free(static_cast<jit_push_entry*>(entry)->program);
        if (tag == E_BODY) {
            body_free(static_cast<jit_body_entry*>(entry));
            continue;
        }
        std::free(entry);
    }
    ed->jit_count = 0;
    // The next compile looks the lists library up again: a reload may follow.
    lists_forget();
}

void jit_free(ed_state* ed) {
    jit_reset(ed);
    std::free(ed->jit_stmts);
    ed->jit_stmts = nullptr;
    ed->jit_capacity = 0;
}
