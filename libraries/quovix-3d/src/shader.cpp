// The shader-block compiler: a stack of Shader.* blocks (with variables, if, arithmetic
// and comparisons of the language libraries), given as JSON, becomes an expression tree
// that the software renderer evaluates per vertex or per pixel, and the text of one GLSL
// function (qv_shade or qv_vert) that the GPU renderers wrap into their shaders.
//
// Whatever this accepts must also compile as GLSL: literals are finite, channels are
// taken only of colours, every name the function reads is declared, and the stack is
// bounded in depth and size, since it comes from a project file.
#include "d3.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quovix/util/utf8.h"

namespace d3 {

// T_NUMBER must stay 0: checks such as type_at(x) || type_at(y) rely on it to reject colours and
// conditions in one go. A colour is any three-component value, vertex positions included.
enum { T_NUMBER = 0, T_COLOR = 1, T_COND = 2, T_STMT = -1 };
// MAX_DEPTH bounds the recursion of the compiler and, through the shape of the tree, that of the
// generator and evaluator as well. MAX_VARS sizes the arrays in program and run_ctx.
enum { MAX_VARS = 32, MAX_DEPTH = 64, MAX_NODES = 8192 };

// One tree node. op selects the case in both emit and eval: 0 to 11 are sources and the
// three-number constructor, 12 to 33 calculate, 34 to 39 give conditions and 40 to 43 are
// statements. Children are indices, with -1 for none.
struct node {
    int32_t op;
    int32_t type;
    int32_t a, b, c;
    int32_t var;
    float value[3];
    // Links the statements of one list in running order. Expression nodes keep -1.
    int32_t next;
};

// Owns the node array and the GLSL text, both released by shader_free. root is the first
// statement, or -1 for an empty stack. stage is 0 until a pixel statement makes it 1 or a vertex
// statement makes it 2.
struct program {
    node* nodes;
    int32_t count;
    int32_t cap;
    int32_t root;
    int32_t stage;
    char var_names[MAX_VARS][32];
    int32_t var_types[MAX_VARS];
    int32_t var_count;
    char* glsl;
};

namespace {

// State of one compilation. Once failed is set the functions return -1 up the chain, so a
// half-built tree never gets as far as GLSL.
struct compiler {
    program* p;
    char* err;
    size_t err_size;
    bool failed;
};

void fail(compiler& c, const char* format, ...) QV_PRINTF(2, 3);
void fail(compiler& c, const char* format, ...) {
    // Only the first error is kept, since later ones would merely follow from it. The failure is
    // recorded even when the caller gave no buffer for the text.
    if (c.failed) return;
    c.failed = true;
    if (!c.err || !c.err_size) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    quovix::util::utf8_copy(c.err, c.err_size, text);
}

// Appends a node and returns its index, or -1 after reporting a failure. The array may move here,
// so callers hold indices and must not keep a node reference across another add.
int32_t add(compiler& c, int32_t op, int32_t type, int32_t a = -1, int32_t b = -1, int32_t x = -1) {
    program* p = c.p;
    if (p->count >= MAX_NODES) {
        fail(c, "o shader tem blocos demais (máximo %d)", MAX_NODES);
        return -1;
    }
    if (p->count == p->cap) {
        int32_t cap = p->cap ? p->cap * 2 : 64;
        void* m = std::realloc(p->nodes, (size_t)cap * sizeof(node));
        if (!m) {
            fail(c, "sem memória");
            return -1;
        }
        p->nodes = (node*)m;
        p->cap = cap;
    }
    node* n = &p->nodes[p->count];
    *n = node{op, type, a, b, x, -1, {0, 0, 0}, -1};
    return p->count++;
}

// A number is stored in all three components. eval works on three floats throughout, so a number
// can then meet a colour without a special case.
int32_t constant(compiler& c, int32_t type, float r, float g, float b) {
    int32_t i = add(c, 0, type);
    if (i >= 0) {
        node& n = c.p->nodes[i];
        n.value[0] = r, n.value[1] = g, n.value[2] = b;
    }
    return i;
}

// The component, 0 to 2, travels in value[0], where emit turns it into .x, .y or .z and eval into
// an index.
int32_t component_op(compiler& c, int32_t op, int32_t type, int32_t k, int32_t a = -1) {
    int32_t i = add(c, op, type, a);
    if (i >= 0) c.p->nodes[i].value[0] = (float)k;
    return i;
}

// Returns an empty string, not null, for anything without a text type, so the result can go
// straight to strcmp and into error messages.
const char* type_of(const qv_json_node* block) {
    if (!block || block->kind != QV_JSON_OBJECT) return "";
    for (uint32_t i = 0; i < block->u.object.count; ++i)
        if (std::strcmp(block->u.object.keys[i], "type") == 0) {
            const qv_json_node* v = block->u.object.values[i];
            return v && v->kind == QV_JSON_STRING ? v->u.string.text : "";
        }
    return "";
}

// Reads one element of an array member. Null stands for a missing block, key or element alike, and
// expr reads a null input as 0.
const qv_json_node* member(const qv_json_node* block, const char* key, uint32_t index) {
    if (!block || block->kind != QV_JSON_OBJECT) return nullptr;
    for (uint32_t i = 0; i < block->u.object.count; ++i)
        if (std::strcmp(block->u.object.keys[i], key) == 0) {
            const qv_json_node* a = block->u.object.values[i];
            if (!a || a->kind != QV_JSON_ARRAY || index >= a->u.array.length) return nullptr;
            return a->u.array.items[index];
        }
    return nullptr;
}

// Input k (1-based) of a block, or null.
const qv_json_node* input(const qv_json_node* block, uint32_t k) {
    return member(block, "inputs", k - 1);
}

// i must be a real node, so callers test for a negative index first.
int32_t type_at(const compiler& c, int32_t i) { return c.p->nodes[i].type; }

// Variable names are cut the same way wherever they are read, so set and get agree.
void var_name(const qv_json_node* j, char* out) {
    quovix::util::utf8_copy(out, 32, j && j->kind == QV_JSON_STRING ? j->u.string.text : "");
}

// The index found here is the slot in var_names and var_types and in the run-time vars, and also
// the number in the GLSL name.
int32_t var_find(const program* p, const char* name) {
    for (int32_t i = 0; i < p->var_count; ++i)
        if (std::strcmp(p->var_names[i], name) == 0) return i;
    return -1;
}

const char* type_words(int32_t t) { return t == T_COLOR ? "uma cor" : "um número"; }

int32_t expr(compiler& c, const qv_json_node* j, int depth);
int32_t list(compiler& c, const qv_json_node* arr, int depth);

bool finite_literal(compiler& c, double v, const char* text) {
    // The value must be finite as a float as well: 1e39 is a fine double but becomes infinity as a
    // float, and infinity has no GLSL literal.
    if (std::isfinite(v) && std::isfinite((float)v)) return true;
    fail(c, "o número \"%s\" não cabe num shader", text);
    return false;
}

struct arith {
    const char* type;
    int32_t op;
    int32_t arity;
};

// The op numbers are also offsets into the string tables of emit: 12 to 15 infix, 16 to 19 two
// arguments, 22 to 31 one argument. An entry with a new op needs a case in both emit and eval.
const arith k_arith[] = {{"Math.Add", 12, 2},    {"Math.Sub", 13, 2},     {"Math.Mul", 14, 2},
                         {"Math.Div", 15, 2},    {"Number.Div", 15, 2},   {"Math.Mod", 16, 2},
                         {"Math.Min", 17, 2},    {"Math.Max", 18, 2},     {"Number.Pow", 19, 2},
                         {"Math.Abs", 22, 1},    {"Number.Sqrt", 23, 1},  {"Number.Floor", 24, 1},
                         {"Number.Ceil", 25, 1}, {"Number.Round", 26, 1}, {"Number.Sin", 27, 1},
                         {"Number.Cos", 28, 1},  {"Number.Tan", 29, 1},   {"Number.Exp", 30, 1},
                         {"Number.Ln", 31, 1}};

// Blocks without inputs. k picks the component where several blocks share an op, as X, Y and Z do
// with op 6.
const struct {
    const char* type;
    int32_t op, type_out, k;
} k_leaves[] = {{"Shader.PixelColor", 2, T_COLOR, 0}, {"Shader.ObjectColor", 3, T_COLOR, 0},
                {"Shader.Light", 4, T_NUMBER, 0},     {"Shader.Time", 5, T_NUMBER, 0},
                {"Shader.Texture", 10, T_COLOR, 0},   {"Shader.X", 6, T_NUMBER, 0},
                {"Shader.Y", 6, T_NUMBER, 1},         {"Shader.Z", 6, T_NUMBER, 2},
                {"Shader.NX", 7, T_NUMBER, 0},        {"Shader.NY", 7, T_NUMBER, 1},
                {"Shader.NZ", 7, T_NUMBER, 2},        {"Shader.VX", 8, T_NUMBER, 0},
                {"Shader.VY", 8, T_NUMBER, 1},        {"Shader.VZ", 8, T_NUMBER, 2},
                {"Shader.U", 9, T_NUMBER, 0},         {"Shader.V", 9, T_NUMBER, 1}};

int32_t block_expr(compiler& c, const qv_json_node* j, const char* t, int depth) {
    for (const auto& l : k_leaves)
        if (std::strcmp(t, l.type) == 0) return component_op(c, l.op, l.type_out, l.k);
    // Each nested input goes one level deeper, which is what lets expr stop at MAX_DEPTH.
    auto sub = [&](uint32_t k) { return expr(c, input(j, k), depth + 1); };
    if (std::strcmp(t, "Shader.Rgb") == 0) {
        // Evaluation stops at the first failed input: -1 in x passes on to y and z, so the single
        // test of z covers all three.
        int32_t x = sub(1), y = x < 0 ? -1 : sub(2), z = y < 0 ? -1 : sub(3);
        if (z < 0) return -1;
        // Nonzero means a colour or a condition, and neither may fill one channel.
        if (type_at(c, x) || type_at(c, y) || type_at(c, z)) {
            fail(c, "\"cor r g b\" recebe três números");
            return -1;
        }
        return add(c, 11, T_COLOR, x, y, z);
    }
    if (std::strcmp(t, "Shader.Color") == 0) {
        const qv_json_node* in = input(j, 1);
        const char* text = in && in->kind == QV_JSON_STRING ? in->u.string.text : "";
        float rgba[4];
        if (!color_of(text, rgba)) {
            fail(c, "cor desconhecida \"%s\" (use um nome ou #rrggbb)", text);
            return -1;
        }
        // The alpha from color_of is dropped, since shader colours have three components.
        return constant(c, T_COLOR, rgba[0], rgba[1], rgba[2]);
    }
    if (std::strcmp(t, "Shader.Mix") == 0) {
        int32_t x = sub(1), y = x < 0 ? -1 : sub(2), z = y < 0 ? -1 : sub(3);
        if (z < 0) return -1;
        if (type_at(c, z) != T_NUMBER) {
            fail(c, "\"misture ... por\" recebe um número (0 a 1)");
            return -1;
        }
        if (type_at(c, x) == T_COND || type_at(c, y) == T_COND) {
            fail(c, "uma condição não entra numa conta");
            return -1;
        }
        // One colour among the two ends makes the result a colour. emit then widens the other end,
        // because GLSL's mix needs both of the same type.
        int32_t type = type_at(c, x) == T_COLOR || type_at(c, y) == T_COLOR ? T_COLOR : T_NUMBER;
        return add(c, 20, type, x, y, z);
    }
    const char* channels[] = {"Shader.Red", "Shader.Green", "Shader.Blue", "Shader.Gray"};
    const char* labels[] = {"vermelho de", "verde de", "azul de", "brilho de"};
    for (int k = 0; k < 4; ++k)
        if (std::strcmp(t, channels[k]) == 0) {
            int32_t x = sub(1);
            if (x < 0) return -1;
            // The GLSL would take a channel of a boolean, which does not compile.
            if (type_at(c, x) == T_COND) {
                fail(c, "\"%s\" recebe uma cor ou um número, não uma condição", labels[k]);
                return -1;
            }
            // A number counts as a grey whose channels are all equal, so each channel is the
            // number itself. It also has to be handled here because GLSL cannot take .x of a float
            // expression built this way on every version.
            if (type_at(c, x) == T_NUMBER) return x;
            return k < 3 ? component_op(c, 32, T_NUMBER, k, x) : add(c, 33, T_NUMBER, x);
        }
    for (const arith& a : k_arith)
        if (std::strcmp(t, a.type) == 0) {
            int32_t x = sub(1), y = a.arity == 2 && x >= 0 ? sub(2) : -1;
            // A negative y is normal for one-input blocks, so it counts as a failure only when two
            // were expected.
            if (x < 0 || (a.arity == 2 && y < 0)) return -1;
            if (type_at(c, x) == T_COND || (y >= 0 && type_at(c, y) == T_COND)) {
                fail(c, "uma condição não entra numa conta");
                return -1;
            }
            int32_t type = type_at(c, x);
            // A colour on either side makes the result a colour: 2 * colour scales all three
            // channels.
            if (y >= 0 && type_at(c, y) == T_COLOR) type = T_COLOR;
            return add(c, a.op, type, x, y);
        }
    if (std::strcmp(t, "Number.Pi") == 0)
        return constant(c, T_NUMBER, 3.1415927f, 3.1415927f, 3.1415927f);
    if (std::strcmp(t, "Number.Clamp") == 0) {
        int32_t x = sub(1), y = x < 0 ? -1 : sub(2), z = y < 0 ? -1 : sub(3);
        if (z < 0) return -1;
        // The limits must be numbers, but the value may be a colour, which is then limited channel
        // by channel.
        if (type_at(c, y) != T_NUMBER || type_at(c, z) != T_NUMBER) {
            fail(c, "os limites de \"limite\" são números");
            return -1;
        }
        if (type_at(c, x) == T_COND) {
            fail(c, "uma condição não entra numa conta");
            return -1;
        }
        return add(c, 21, type_at(c, x), x, y, z);
    }
    const char* compares[] = {"Operators.Lt", "Operators.Eq", "Operators.Gt"};
    for (int k = 0; k < 3; ++k)
        if (std::strcmp(t, compares[k]) == 0) {
            int32_t x = sub(1), y = x < 0 ? -1 : sub(2);
            if (y < 0) return -1;
            // GLSL's comparison operators must yield a single bool here, which two colours would
            // not give, so the user has to pick a channel first.
            if (type_at(c, x) != T_NUMBER || type_at(c, y) != T_NUMBER) {
                fail(c, "só dá para comparar números (use \"vermelho de\", \"brilho de\"...)");
                return -1;
            }
            return add(c, 34 + k, T_COND, x, y);
        }
    bool is_not = std::strcmp(t, "Operators.Not") == 0;
    if (std::strcmp(t, "Operators.And") == 0 || std::strcmp(t, "Operators.Or") == 0 || is_not) {
        int32_t x = sub(1), y = is_not || x < 0 ? -1 : sub(2);
        if (x < 0 || (!is_not && y < 0)) return -1;
        if (type_at(c, x) != T_COND || (!is_not && type_at(c, y) != T_COND)) {
            fail(c, "\"e\", \"ou\" e \"não\" juntam condições");
            return -1;
        }
        // "Operators." is ten characters long, so t[10] is the A of And or the O of Or.
        return add(c, is_not ? 39 : (t[10] == 'A' ? 37 : 38), T_COND, x, y);
    }
    if (std::strcmp(t, "Variables.Get") == 0) {
        const qv_json_node* in = input(j, 1);
        if (!in || in->kind != QV_JSON_STRING || !in->u.string.text[0]) {
            fail(c, "uma variável sem nome foi lida no shader");
            return -1;
        }
        char name[32];
        var_name(in, name);
        int32_t v = var_find(c.p, name);
        // A name exists only once an assignment to it has been compiled, and that follows the
        // order of the stack. A variable set further down is therefore unknown here.
        if (v < 0) {
            fail(c, "a variável \"%s\" é usada antes de receber um valor no shader", name);
            return -1;
        }
        // The node takes the type fixed by the first assignment, and var holds the slot.
        int32_t i = add(c, 1, c.p->var_types[v]);
        if (i >= 0) c.p->nodes[i].var = v;
        return i;
    }
    fail(c, "o bloco \"%s\" não pode ser usado num shader", t);
    return -1;
}

// Turns any JSON input into a node: null, a literal, or a block passed on to block_expr. It
// returns -1 on failure, and immediately if an error is already recorded.
int32_t expr(compiler& c, const qv_json_node* j, int depth) {
    if (c.failed) return -1;
    if (depth > MAX_DEPTH) {
        fail(c, "o shader encaixa blocos fundo demais (máximo %d níveis)", MAX_DEPTH);
        return -1;
    }
    // An input left open counts as the number 0.
    if (!j || j->kind == QV_JSON_NULL) return constant(c, T_NUMBER, 0, 0, 0);
    if (j->kind == QV_JSON_NUMBER) {
        char text[40];
        std::snprintf(text, sizeof text, "%g", j->u.number);
        if (!finite_literal(c, j->u.number, text)) return -1;
        float v = (float)j->u.number;
        return constant(c, T_NUMBER, v, v, v);
    }
    if (j->kind == QV_JSON_STRING) {
        const char* s = j->u.string.text;
        char* end = nullptr;
        double v = *s ? std::strtod(s, &end) : 0.0;
        // The whole text must be a number: "2.5" passes, "2px" does not. Text is tried as a number
        // first and as a colour second. An empty string is neither and fails, unlike a missing
        // input.
        if (*s && end && *end == 0) {
            // strtod also accepts words such as "inf" and "nan" and returns infinity for 1e400;
            // the finite check refuses them all.
            if (!finite_literal(c, v, s)) return -1;
            return constant(c, T_NUMBER, (float)v, (float)v, (float)v);
        }
        float rgba[4];
        if (color_of(s, rgba)) return constant(c, T_COLOR, rgba[0], rgba[1], rgba[2]);
        fail(c, "\"%s\" não é número nem cor", s);
        return -1;
    }
    if (j->kind != QV_JSON_OBJECT) {
        fail(c, "o bloco \"%s\" não pode ser usado num shader", "");
        return -1;
    }
    return block_expr(c, j, type_of(j), depth);
}

// Compiles both set and change. The first set of a name declares the variable and fixes its type
// for the whole shader, even when it stands inside an if.
int32_t assignment(compiler& c, const qv_json_node* j, bool change, int depth) {
    char name[32];
    var_name(input(j, 1), name);
    if (!name[0]) {
        fail(c, "\"mude\" sem nome de variável no shader");
        return -1;
    }
    // The value is compiled before the name is declared, so a first assignment that reads its own
    // variable is refused.
    int32_t x = expr(c, input(j, 2), depth + 1);
    if (x < 0) return -1;
    if (type_at(c, x) == T_COND) {
        fail(c, "uma variável do shader guarda número ou cor, não condição");
        return -1;
    }
    program* p = c.p;
    int32_t v = var_find(p, name);
    if (change) {
        if (v < 0) {
            fail(c, "a variável \"%s\" é usada antes de receber um valor no shader", name);
            return -1;
        }
        if (p->var_types[v] != type_at(c, x)) {
            fail(c, "a variável \"%s\" guarda %s e recebeu %s", name, type_words(p->var_types[v]),
                 type_words(type_at(c, x)));
            return -1;
        }
        // A change is rewritten as a plain assignment: changing v by 2 becomes v = v + 2, with a
        // read node and an addition node added in front. The code below then handles both forms.
        int32_t get = add(c, 1, p->var_types[v]);
        if (get < 0) return -1;
        p->nodes[get].var = v;
        x = add(c, 12, p->var_types[v], get, x);
        if (x < 0) return -1;
    }
    if (v < 0) {
        if (p->var_count >= MAX_VARS) {
            fail(c, "o shader tem variáveis demais (máximo %d)", MAX_VARS);
            return -1;
        }
        v = p->var_count++;
        // Both arrays are 32 bytes, so the copy brings the terminator along.
        std::memcpy(p->var_names[v], name, sizeof name);
        p->var_types[v] = type_at(c, x);
    } else if (p->var_types[v] != type_at(c, x)) {
        fail(c, "a variável \"%s\" guarda %s e recebeu %s", name, type_words(p->var_types[v]),
             type_words(type_at(c, x)));
        return -1;
    }
    int32_t s = add(c, 42, T_STMT, x);
    if (s >= 0) p->nodes[s].var = v;
    return s;
}

// Compiles one block of a stack. The first pixel or vertex statement fixes the stage, and one of
// the other kind then fails, because a program becomes a single GLSL function.
int32_t statement(compiler& c, const qv_json_node* j, int depth) {
    const char* t = type_of(j);
    program* p = c.p;
    if (std::strcmp(t, "Shader.Pixel") == 0) {
        if (p->stage == 2) {
            fail(c, "\"cor do pixel\" não vale num shader de vértice");
            return -1;
        }
        // Set before the input is compiled, and also for statements inside an if, so a shader
        // whose only output is conditional still has a stage.
        p->stage = 1;
        int32_t x = expr(c, input(j, 1), depth + 1);
        if (x < 0) return -1;
        if (type_at(c, x) == T_COND) {
            fail(c, "\"cor do pixel =\" recebe uma cor ou um número");
            return -1;
        }
        return add(c, 40, T_STMT, x);
    }
    if (std::strcmp(t, "Shader.Vertex") == 0) {
        if (p->stage == 1) {
            fail(c, "\"mude a posição do vértice\" não vale num shader de fragmento");
            return -1;
        }
        p->stage = 2;
        int32_t x = expr(c, input(j, 1), depth + 1);
        int32_t y = x < 0 ? -1 : expr(c, input(j, 2), depth + 1);
        int32_t z = y < 0 ? -1 : expr(c, input(j, 3), depth + 1);
        if (z < 0) return -1;
        if (type_at(c, x) || type_at(c, y) || type_at(c, z)) {
            fail(c, "\"mude a posição do vértice\" recebe três números");
            return -1;
        }
        // The three numbers are joined by the same constructor that builds colours, so the
        // position is stored as a T_COLOR.
        int32_t v = add(c, 11, T_COLOR, x, y, z);
        return v < 0 ? -1 : add(c, 41, T_STMT, v);
    }
    if (std::strcmp(t, "Variables.Set") == 0) return assignment(c, j, false, depth);
    if (std::strcmp(t, "Variables.Change") == 0) return assignment(c, j, true, depth);
    if (std::strcmp(t, "Control.If") == 0 || std::strcmp(t, "Control.IfElse") == 0) {
        int32_t x = expr(c, input(j, 1), depth + 1);
        if (x < 0) return -1;
        if (type_at(c, x) != T_COND) {
            fail(c, "o \"se\" do shader precisa de uma condição");
            return -1;
        }
        int32_t then_list = list(c, member(j, "mouths", 0), depth + 1);
        // An empty mouth returns -1 just as a failure does, so the flag has to decide, not the
        // index.
        if (c.failed) return -1;
        const qv_json_node* second = member(j, "mouths", 1);
        int32_t else_list = list(c, second, depth + 1);
        if (c.failed) return -1;
        int32_t s = add(c, 43, T_STMT, x, then_list, else_list);
        // Remembers whether an else mouth was there at all, because else_list is -1 for both an
        // empty and an absent one.
        if (s >= 0) p->nodes[s].value[0] = second ? 1.0f : 0.0f;
        return s;
    }
    fail(c, "o comando \"%s\" não pode ser usado num shader", t);
    return -1;
}

// Compiles a stack into a chain through next and returns its first node. -1 means an empty or
// missing list, or a failure, and callers tell them apart by c.failed.
int32_t list(compiler& c, const qv_json_node* arr, int depth) {
    if (!arr || arr->kind != QV_JSON_ARRAY) return -1;
    if (depth > MAX_DEPTH) {
        fail(c, "o shader encaixa blocos fundo demais (máximo %d níveis)", MAX_DEPTH);
        return -1;
    }
    int32_t head = -1, tail = -1;
    for (uint32_t i = 0; i < arr->u.array.length && !c.failed; ++i) {
        int32_t s = statement(c, arr->u.array.items[i], depth);
        if (s < 0) break;
        if (tail < 0)
            head = s;
        else
            c.p->nodes[tail].next = s;
        tail = s;
    }
    return head;
}

// ------------------------------------------------------------- GLSL text

struct text_out {
    // A growing string with no destructor: whoever finishes it must take data over or free it, as
    // generate does.
    char* data = nullptr;
    size_t len = 0, cap = 0;
    bool failed = false;
    void put(const char* s) {
        size_t n = std::strlen(s);
        // A failed allocation is sticky. Later pieces are dropped, so emit needs no checks and
        // generate tests the flag once at the end.
        if (failed) return;
        if (len + n + 1 > cap) {
            // Starts at 1024 bytes and doubles until the text and its terminator fit. With 1000
            // bytes stored, a piece of 100 needs 1101 and takes it to 2048.
            size_t want = cap ? cap : 1024;
            while (want < len + n + 1) want *= 2;
            void* p = std::realloc(data, want);
            if (!p) {
                failed = true;
                return;
            }
            data = (char*)p;
            cap = want;
        }
        // n + 1 includes the terminator, so data is a complete string after each put.
        std::memcpy(data + len, s, n + 1);
        len += n;
    }
    void putf(const char* format, ...) QV_PRINTF(2, 3) {
        // Longer text would be cut at 511 characters. The formats used here insert only numbers,
        // indices and single letters, which stay far below that.
        char piece[512];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(piece, sizeof piece, format, ap);
        va_end(ap);
        put(piece);
    }
};

// "%.6g", with ".0" wherever the text would otherwise read as a GLSL integer.
void number(text_out& o, float v) {
    char s[48];
    std::snprintf(s, sizeof s, "%.6g", v);
    // 3 becomes "3.0", while "0.25" and "1e+10" already read as floats and stay as they are.
    if (!std::strpbrk(s, ".e")) std::strcat(s, ".0");
    o.put(s);
}

void emit(const program* p, int32_t i, text_out& o);

// Some GLSL functions need matching types: min(float, vec3) and pow(vec3, float) do not exist.
// With a colour beside it, 0.5 is therefore written vec3(0.5).
void emit_wide(const program* p, int32_t i, bool widen, text_out& o) {
    if (widen && p->nodes[i].type == T_NUMBER) {
        o.put("vec3(");
        emit(p, i, o);
        o.put(")");
    } else {
        emit(p, i, o);
    }
}

// "(a op b)": the arithmetic and comparison operators.
void emit_infix(const program* p, int32_t a, const char* op, int32_t b, text_out& o) {
    // The outer brackets keep the order of the tree, so no operator precedence has to be worked
    // out. GLSL mixes float and vec3 in plain arithmetic, which is why nothing is widened here.
    o.put("(");
    emit(p, a, o);
    o.put(op);
    emit(p, b, o);
    o.put(")");
}

// "fn(a, b, c)" for the three-argument constructors and functions.
void emit_call3(const program* p, const char* fn, int32_t a, int32_t b, int32_t c, text_out& o) {
    o.put(fn);
    emit(p, a, o);
    o.put(", ");
    emit(p, b, o);
    o.put(", ");
    emit(p, c, o);
    o.put(")");
}

// Writes one expression as GLSL text. It is the counterpart of eval: a change to the meaning of an
// op has to be made in both, or the GPU and software pictures drift apart.
void emit(const program* p, int32_t i, text_out& o) {
    const node& n = p->nodes[i];
    const char xyz[] = "xyz";
    int k = (int)n.value[0];
    if (k < 0 || k > 2) k = 0;
    bool wide = n.type == T_COLOR;
    static const char* infix[] = {" + ", " - ", " * ", " / "};
    static const char* fn2[] = {"mod(", "min(", "max(", "pow("};
    // Paired with close1 by op - 22. Number.Sqrt, op 23, takes entry 1 of each and becomes
    // sqrt(max(a, 0.0)); Number.Round, op 26, becomes floor(a + 0.5).
    static const char* fn1[] = {"abs(",   "sqrt(max(",    "floor(",       "ceil(",
                                "floor(", "sin(radians(", "cos(radians(", "tan(radians(",
                                "exp(",   "log(max("};
    static const char* close1[] = {")",  ", 0.0))", ")",  ")", " + 0.5)",
                                   "))", "))",      "))", ")", ", 1e-30))"};
    // Indexed by op - 34, in the order less, equal, greater, and, or.
    static const char* cmp[] = {" < ", " == ", " > ", " && ", " || "};
    switch (n.op) {
    case 0:
        if (n.type == T_COLOR)
            o.putf("vec3(%.6g, %.6g, %.6g)", n.value[0], n.value[1], n.value[2]);
        else
            number(o, n.value[0]);
        break;
    // Variables are named by slot, l0 and upwards, so the user's own names never reach the GLSL,
    // where they might be invalid or clash with a keyword.
    case 1: o.putf("l%d", n.var); break;
    case 2: o.put("pix"); break;
    case 3: o.put("base"); break;
    case 4: o.put("light"); break;
    case 5: o.put("time"); break;
    case 6: o.putf("P.%c", xyz[k]); break;
    case 7: o.putf("N.%c", xyz[k]); break;
    case 8: o.putf("L.%c", xyz[k]); break;
    case 9: o.putf("UV.%c", xyz[k]); break;
    case 10: o.put("tex"); break;
    case 11: emit_call3(p, "vec3(", n.a, n.b, n.c, o); break;
    case 12:
    case 13:
    case 14:
    case 15: emit_infix(p, n.a, infix[n.op - 12], n.b, o); break;
    case 16:
    case 17:
    case 18:
    case 19:
        o.put(fn2[n.op - 16]);
        emit_wide(p, n.a, wide, o);
        o.put(", ");
        emit_wide(p, n.b, wide, o);
        o.put(")");
        break;
    case 20:
        o.put("mix(");
        emit_wide(p, n.a, wide, o);
        o.put(", ");
        emit_wide(p, n.b, wide, o);
        o.put(", ");
        emit(p, n.c, o);
        o.put(")");
        break;
    case 21: emit_call3(p, "clamp(", n.a, n.b, n.c, o); break;
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
        o.put(fn1[n.op - 22]);
        emit(p, n.a, o);
        o.put(close1[n.op - 22]);
        break;
    case 32:
        o.put("(");
        emit(p, n.a, o);
        // Colours use .x, .y and .z for red, green and blue, which GLSL treats as the same
        // components.
        o.putf(").%c", xyz[k]);
        break;
    case 33:
        o.put("dot(");
        emit(p, n.a, o);
        // The weights add up to 1, so white gives 1. eval uses the same three.
        o.put(", vec3(0.299, 0.587, 0.114))");
        break;
    case 34:
    case 35:
    case 36:
    case 37:
    case 38: emit_infix(p, n.a, cmp[n.op - 34], n.b, o); break;
    case 39:
        o.put("(!");
        emit(p, n.a, o);
        o.put(")");
        break;
    default: break;
    }
}

void indent(text_out& o, int level) {
    for (int i = 0; i < level; ++i) o.put("    ");
}

// Walks the chain of one list and calls itself for the mouths of an if. An index of -1 writes
// nothing, which gives an empty body.
void emit_list(const program* p, int32_t i, int level, text_out& o) {
    for (; i >= 0; i = p->nodes[i].next) {
        const node& n = p->nodes[i];
        indent(o, level);
        switch (n.op) {
        case 40:
            o.put("pix = ");
            // A number assigned to the pixel becomes a grey, for example pix = vec3(0.5). Without
            // the widening GLSL would refuse a float for a vec3.
            emit_wide(p, n.a, true, o);
            o.put(";\n");
            break;
        case 41:
            o.put("vpos = ");
            emit_wide(p, n.a, true, o);
            o.put(";\n");
            break;
        case 42:
            o.putf("l%d = ", n.var);
            emit(p, n.a, o);
            o.put(";\n");
            break;
        case 43:
            // No brackets are added because every condition op writes its own, as in if (l0 <
            // 0.5).
            o.put("if ");
            emit(p, n.a, o);
            o.put(" {\n");
            emit_list(p, n.b, level + 1, o);
            indent(o, level);
            o.put("}");
            if (n.value[0] != 0.0f) {
                o.put(" else {\n");
                emit_list(p, n.c, level + 1, o);
                indent(o, level);
                o.put("}");
            }
            o.put("\n");
            break;
        default: break;
        }
    }
}

const char* k_params =
    "(vec3 P, vec3 N, vec3 L, vec2 UV, vec3 base, vec3 tex, float light, float time) {\n";

// Writes the whole function: signature, output variable, locals, statements and return. The stage
// is 1 or 2 by now, since shader_compile refuses 0 beforehand.
bool generate(program* p) {
    text_out o;
    bool vertex = p->stage == 2;
    o.put(vertex ? "vec3 qv_vert" : "vec3 qv_shade");
    o.put(k_params);
    o.put(vertex ? "    vec3 vpos = P;\n" : "    vec3 pix = base * light;\n");
    if (vertex)  // "cor do pixel" read in vertex code needs its declaration too
        for (int32_t i = 0; i < p->count; ++i)
            if (p->nodes[i].op == 2) {
                o.put("    vec3 pix = base * light;\n");
                break;
            }
    // All variables are declared at the top with zero, even those first set inside an if, so they
    // stay in scope for code after the block. run_start zeroes vars to match.
    for (int32_t i = 0; i < p->var_count; ++i)
        o.putf(
            p->var_types[i] == T_COLOR ? "    vec3 l%d = vec3(0.0);\n" : "    float l%d = 0.0;\n",
            i);
    emit_list(p, p->root, 1, o);
    o.put(vertex ? "    return vpos;\n}\n" : "    return clamp(pix, 0.0, 1.0);\n}\n");
    if (o.failed) {
        std::free(o.data);
        return false;
    }
    // The program takes over the buffer, and shader_free releases it.
    p->glsl = o.data;
    return true;
}

// ------------------------------------------------------------- evaluation

struct run_ctx {
    // State of a single run. The program itself is only read, so each call keeps its own pixel,
    // position and variables here.
    const program* p;
    const float* in;
    float pix[3];
    float vpos[3];
    float vars[MAX_VARS][3];
};

inline bool truthy(const float* v) { return v[0] != 0.0f; }  // NaN counts as true

// Evaluates one node into three floats. Numbers and conditions fill all three with the same value,
// and true is 1.
void eval(run_ctx& r, int32_t i, float* out) {
    const node& n = r.p->nodes[i];
    const float* in = r.in;
    int k = (int)n.value[0];
    float x[3], y[3], z[3];
    auto set3 = [out](float v) { out[0] = out[1] = out[2] = v; };
    switch (n.op) {
    case 0: std::memcpy(out, n.value, 3 * sizeof(float)); return;
    case 1: std::memcpy(out, r.vars[n.var], 3 * sizeof(float)); return;
    case 2: std::memcpy(out, r.pix, 3 * sizeof(float)); return;
    case 3: std::memcpy(out, in + 11, 3 * sizeof(float)); return;
    case 4: set3(in[17]); return;
    case 5: set3(in[18]); return;
    // The indices fix the layout of the input: P at 0, N at 3, L at 6, UV at 9, base at 11, tex at
    // 14, light at 17 and time at 18. Callers must supply all 19 floats.
    case 6: set3(in[0 + k]); return;
    case 7: set3(in[3 + k]); return;
    case 8: set3(in[6 + k]); return;
    case 9: set3(in[9 + (k & 1)]); return;
    case 10: std::memcpy(out, in + 14, 3 * sizeof(float)); return;
    case 37:
        eval(r, n.a, x);
        // And and or return early when the left side settles the result, so the right side is not
        // evaluated.
        if (!truthy(x)) return set3(0);
        eval(r, n.b, y);
        return set3(truthy(y) ? 1 : 0);
    case 38:
        eval(r, n.a, x);
        if (truthy(x)) return set3(1);
        eval(r, n.b, y);
        return set3(truthy(y) ? 1 : 0);
    default: break;
    }
    if (n.a >= 0) eval(r, n.a, x);
    if (n.b >= 0) eval(r, n.b, y);
    if (n.c >= 0) eval(r, n.c, z);
    // The children are already in locals and out is written last, so pix = pix * 0.5 reads the old
    // pixel even though out is r.pix itself.
    for (int j = 0; j < 3; ++j) {
        float a = x[j], b = n.b >= 0 ? y[j] : 0.0f;
        float v = 0.0f;
        switch (n.op) {
        // Component j comes from the j-th child, of which only the first value counts because each
        // is a number.
        case 11: v = j == 0 ? x[0] : (j == 1 ? y[0] : z[0]); break;
        case 12: v = a + b; break;
        case 13: v = a - b; break;
        case 14: v = a * b; break;
        case 15: v = a / b; break;
        // The floored form follows the sign of the divisor, as GLSL's mod does: -1 mod 3 gives -1
        // - 3 * (-1) = 2. A zero divisor gives 0 here.
        case 16: v = b == 0.0f ? 0.0f : a - b * std::floor(a / b); break;
        case 17: v = std::fmin(a, b); break;
        case 18: v = std::fmax(a, b); break;
        case 19: v = std::pow(a, b); break;
        // The amount is not limited to 0..1. From 2 to 4 by 0.25 gives 2.5, and by 1.5 gives 5.
        case 20: v = a + (b - a) * z[0]; break;
        case 21: v = std::fmin(z[0], std::fmax(y[0], a)); break;
        case 22: v = std::fabs(a); break;
        case 23: v = std::sqrt(std::fmax(a, 0.0f)); break;
        case 24: v = std::floor(a); break;
        case 25: v = std::ceil(a); break;
        // Halves round upwards, so 2.5 gives 3 and -2.5 gives -2, the same as the GLSL text.
        case 26: v = std::floor(a + 0.5f); break;
        // Angles are in degrees; the factor is pi / 180.
        case 27: v = std::sin(a * 0.017453292f); break;
        case 28: v = std::cos(a * 0.017453292f); break;
        case 29: v = std::tan(a * 0.017453292f); break;
        case 30: v = std::exp(a); break;
        case 31: v = std::log(std::fmax(a, 1e-30f)); break;
        case 32: v = x[k < 0 || k > 2 ? 0 : k]; break;
        case 33: v = 0.299f * x[0] + 0.587f * x[1] + 0.114f * x[2]; break;
        case 34: v = x[0] < y[0] ? 1.0f : 0.0f; break;
        case 35: v = x[0] == y[0] ? 1.0f : 0.0f; break;
        case 36: v = x[0] > y[0] ? 1.0f : 0.0f; break;
        case 39: v = truthy(x) ? 0.0f : 1.0f; break;
        default: break;
        }
        out[j] = v;
    }
}

// Runs a chain of statements in order. An index of -1 does nothing, so empty mouths and a missing
// else need no test.
void exec(run_ctx& r, int32_t i) {
    float v[3];
    for (; i >= 0; i = r.p->nodes[i].next) {
        const node& n = r.p->nodes[i];
        switch (n.op) {
        case 40: eval(r, n.a, r.pix); break;
        case 41: eval(r, n.a, r.vpos); break;
        case 42: eval(r, n.a, r.vars[n.var]); break;
        case 43:
            eval(r, n.a, v);
            exec(r, truthy(v) ? n.b : n.c);
            break;
        default: break;
        }
    }
}

void run_start(run_ctx& r, const program* p, const float* in) {
    r.p = p;
    r.in = in;
    // Starting values match the generated code: the pixel is base times light and the position is
    // P. A shader whose assignment sits in an if that is not taken returns these.
    for (int k = 0; k < 3; ++k) r.pix[k] = in[11 + k] * in[17], r.vpos[k] = in[k];
    std::memset(r.vars, 0, sizeof r.vars);
}

}  // namespace

// Compiles JSON into a program that the caller must release with shader_free. On failure it
// returns null with the first error in err, which is emptied at the start and may be null.
program* shader_compile(const qv_json_node* json, char* err, size_t err_size) {
    if (err && err_size) err[0] = 0;
    compiler c{nullptr, err, err_size, false};
    c.p = (program*)std::calloc(1, sizeof(program));
    if (!c.p) {
        fail(c, "sem memória");
        return nullptr;
    }
    // The zero fill would make this node 0, a real node, so an empty root has to be set to -1.
    c.p->root = -1;
    if (json && json->kind == QV_JSON_ARRAY)
        c.p->root = list(c, json, 1);
    else
        fail(c, "encaixe uma pilha de blocos de shader");
    // A stack that only sets variables, or holds nothing, has no output and is refused here,
    // before any GLSL is written.
    if (!c.failed && c.p->stage == 0)
        fail(c,
             "o shader está vazio (use \"cor do pixel = ...\" ou \"mude a posição do vértice para "
             "...\")");
    // Running out of memory for the text is the only way generate fails, hence the fixed message.
    if (!c.failed && !generate(c.p)) fail(c, "sem memória");
    if (c.failed) {
        shader_free(c.p);
        return nullptr;
    }
    return c.p;
}

void shader_free(program* p) {
    // Accepts null and half-built programs, since shader_compile also uses it to clean up after an
    // error.
    if (!p) return;
    std::free(p->nodes);
    std::free(p->glsl);
    std::free(p);
}

const char* shader_glsl(const program* p) { return p && p->glsl ? p->glsl : ""; }
int32_t shader_stage(const program* p) { return p ? p->stage : 0; }
// The number of nodes, counting both mouths of an if. It is therefore an upper bound on the nodes
// one run evaluates.
int64_t shader_cost(const program* p) { return p ? p->count : 0; }

// p must not be null here, unlike in the getters above. The result is meant for a pixel program;
// one of the vertex stage would give only the starting pixel.
void shader_run(const program* p, const float* input, float* out) {
    run_ctx r;
    run_start(r, p, input);
    exec(r, p->root);
    // Limits the colour as the GLSL return does. A NaN channel becomes 0, because fmax returns the
    // other argument.
    for (int k = 0; k < 3; ++k) out[k] = std::fmin(std::fmax(r.pix[k], 0.0f), 1.0f);
}

void shader_run_vertex(const program* p, const float* input, float* out) {
    run_ctx r;
    run_start(r, p, input);
    exec(r, p->root);
    // Positions are not limited to 0..1 the way colours are.
    std::memcpy(out, r.vpos, sizeof r.vpos);
}

void shader_retain(qv_3d_shader* s) {
    // Null is accepted, so an object without a shader needs no test before copying or dropping its
    // pointer.
    if (s) ++s->refs;
}

void shader_release(qv_3d_shader* s) {
    // Every holder counts once, and the compiled program and the stored binaries go with the last
    // reference.
    if (!s || --s->refs > 0) return;
    shader_free((program*)s->program);
    // The second test keeps the loop within four entries even if bin_count is larger.
    for (int32_t i = 0; i < s->bin_count && i < 4; ++i) std::free(s->bins[i].data);
    std::free(s);
}

}  // namespace d3
