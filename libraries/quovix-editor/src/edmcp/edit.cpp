// The tools that change stacks, tabs and projects. Each checks all of its arguments before
// it changes anything; a placement the pool refuses afterwards (the nesting limit) puts
// back every link exactly as it was found.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "edmcp.h"
#include "layout/layout.h"
#include "project/project.h"
#include "quovix/util/utf8.h"
#include "render/render.h"
#include "sbed/sbed.h"
#include "user/user.h"

namespace {

// The size of the `ids` arrays handed to the importer. More stacks than this may be made, so a
// count it returns must not be used alone as a bound for reading `ids`.
constexpr int32_t k_max_new_stacks = 64;

// ------------------------------------------------------------ saved links

struct link_rec {
    // Holds what a placement may change in a block: its links, nesting level and position. Texts
    // and types are not kept, so this cannot undo a change to those in a block that existed
    // before.
    uint8_t used;
    int32_t parent, parent_slot, next, nest;
    int32_t mouth[ED_MAX_MOUTHS];
    int32_t input[ED_MAX_INPUTS];
    float x, y;
};

// Every link of a pool and its top-level list, to put back after a refused placement.
struct links_saved {
    // Indexed by pool slot, free slots included, so that a restore can tell a block that was there
    // from one that took a free slot since.
    std::vector<link_rec> blocks;
    std::vector<int32_t> tops;
    char status[ED_STATUS_SIZE];
    uint8_t status_ok;
};

// Call this before the first link is changed and before a new block is made: links_restore treats
// a block missing from the save as new and releases it.
void links_save(const ed_state* ed, const ed_pool* pool, links_saved* out) {
    out->blocks.resize((size_t)pool->count);
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        link_rec& r = out->blocks[(size_t)i];
        r.used = b.used;
        r.parent = b.parent;
        r.parent_slot = b.parent_slot;
        r.next = b.next;
        r.nest = b.nest;
        std::memcpy(r.mouth, b.mouth, sizeof r.mouth);
        std::memcpy(r.input, b.input, sizeof r.input);
        r.x = b.x;
        r.y = b.y;
    }
    out->tops.assign(pool->tops, pool->tops + pool->tops_count);
    // A refused link writes its own message on the status line. The line is saved too, because the
    // refusal is answered to the agent and the user's status should read as before.
    std::memcpy(out->status, ed->status, sizeof out->status);
    out->status_ok = ed->status_ok;
}

// Blocks made since the save are released again.
void links_restore(ed_state* ed, ed_pool* pool, const links_saved& saved) {
    // Slots from `known` on did not exist at the save. With 5 slots saved, a new block in slot 5
    // is released by its index, and one that took the free slot 2 is released because its record
    // says unused.
    int32_t known = (int32_t)saved.blocks.size();
    for (int32_t i = 0; i < pool->count; ++i) {
        ed_block& b = pool->blocks[i];
        if (i < known && saved.blocks[(size_t)i].used) {
            const link_rec& r = saved.blocks[(size_t)i];
            b.parent = r.parent;
            b.parent_slot = r.parent_slot;
            b.next = r.next;
            b.nest = r.nest;
            std::memcpy(b.mouth, r.mouth, sizeof r.mouth);
            std::memcpy(b.input, r.input, sizeof r.input);
            b.x = r.x;
            b.y = r.y;
        } else if (b.used) {
            b.used = 0;
            // The links are cut before the slot is released, so it does not go on naming blocks
            // that stay in the pool.
            b.parent = b.parent_slot = b.next = -1;
            for (int32_t& m : b.mouth) m = -1;
            for (int32_t& n : b.input) n = -1;
            blk_release(pool, i);
        }
    }
    // The top-level list is rebuilt through top_add in its saved order, once the blocks have their
    // saved parents again.
    pool->tops_count = 0;
    for (int32_t t : saved.tops) top_add(pool, t);
    std::memcpy(ed->status, saved.status, sizeof ed->status);
    ed->status_ok = saved.status_ok;
}

// ------------------------------------------------------------ placing a block

struct place_args {
    // -1 means not given. When several targets are given, `below` wins over `into`, and `into`
    // over x and y; check_place and do_place must keep the same precedence, or a placement would
    // be checked as one thing and done as another.
    int32_t below = -1, into = -1;
    int32_t mouth = -1;  // checked against the target below
    bool has_mouth = false;
    // Kept as the raw node because a name or number can be resolved only against the target's
    // type, which check_place looks up. It then stores the result in input_index, where do_place
    // reads it.
    const qv_json_node* input = nullptr;
    int32_t input_index = -1;
    float x = 0, y = 0;
    bool has_x = false, has_y = false;
};

// Reads the placement arguments; false with the error written.
bool read_place(ed_state* ed, qv_mcp_req* req, ed_tab* tab, place_args* pa) {
    // This step only reads. Whether the target suits the block is left to check_place, and the
    // argument readers write their own errors.
    if (arg_block(ed, req, tab, "below", false, &pa->below) < 0) return false;
    if (arg_block(ed, req, tab, "into", false, &pa->into) < 0) return false;
    int found = arg_coord(req, "x", &pa->x);
    if (found < 0) return false;
    pa->has_x = found > 0;
    found = arg_coord(req, "y", &pa->y);
    if (found < 0) return false;
    pa->has_y = found > 0;
    double m = 0;
    found = qv_mcp_req_number(req, "mouth", &m);
    if (found < 0) {
        qv_mcp_req_error(req, "O argumento \"mouth\" deve ser um numero finito");
        return false;
    }
    pa->has_mouth = found > 0;
    if (pa->has_mouth) {
        double t = std::trunc(m);
        // Clamped before the cast so that a huge number cannot overflow int32_t: 1e12 becomes
        // ED_MAX_MOUTHS and -7 becomes -1. check_place then compares the result with the mouths
        // the target has.
        pa->mouth = t < -1 ? -1 : t > ED_MAX_MOUTHS ? ED_MAX_MOUTHS : (int32_t)t;
    }
    qv_json_node* input = qv_mcp_req_arg(req, "input");
    // An explicit null counts as no input given.
    pa->input = input && qv_json_kind(input) != QV_JSON_NULL ? input : nullptr;
    return true;
}

// True when `target` is `self` or inside it. With `alone`, the chain below `self` is cut
// off before the placement, so a block there is not inside.
bool inside(const ed_pool* pool, int32_t self, int32_t target, bool alone) {
    // A block not made yet (-1) has nothing inside it.
    if (self < 0) return false;
    int32_t prev = -1;
    int32_t steps = 0;
    // Climbs from the target through its parents, where the parent of a chained block is the one
    // above it. The step count ends the walk even if the links formed a ring.
    for (int32_t i = target; i >= 0 && i < pool->count && steps++ <= pool->count;
         prev = i, i = pool->blocks[i].parent) {
        if (i != self) continue;
        // `prev` is the block through which the walk reached `self`; parent_slot 0 means that it
        // hangs in the chain below. Take A over B over C, with A moved alone below C: the walk
        // goes C, B, A and arrives from B in slot 0, so C is not inside. From a mouth of A the
        // slot is not 0 and the move is refused. When the target is `self`, `prev` is still -1 and
        // the answer is true.
        return !(alone && prev >= 0 && pool->blocks[prev].parent_slot == 0);
    }
    return false;
}

// Checks a placement of a block of `type` (`self` -1 for one not made yet) without
// changing anything; false with the error written.
bool check_place(ed_state* ed, qv_mcp_req* req, ed_pool* pool, int32_t self,
                 const qv_type_block* type, bool alone, place_args* pa) {
    // Covers the shape rules and self-placement. The nesting limit is not tested here: it shows
    // when do_place links, which is why callers save the links first. On success with an input
    // target, pa->input_index is filled for do_place.
    int32_t shape = shape_of(type);
    bool hat = shape == ED_SHAPE_HAT;
    bool value = shape_is_value(shape);
    // Once `below` is given, this branch decides alone: `into`, `mouth`, `input` and the position
    // are not looked at.
    if (pa->below >= 0) {
        if (inside(pool, self, pa->below, alone)) {
            qv_mcp_req_error(req, "Nao da para encaixar um bloco nele mesmo");
            return false;
        }
        const qv_type_block* bt = blk_type(ed, &pool->blocks[pa->below]);
        // Both sides are tested, because a value can neither hang below a block nor have one
        // hanging below it.
        if (value || shape_is_value(shape_of(bt))) {
            qv_mcp_req_error(req, "Reporteres nao empilham; use into + input");
            return false;
        }
        if (is_cap(bt)) {
            qv_mcp_req_error(req, "Nada encaixa embaixo do bloco %d", pa->below);
            return false;
        }
        if (hat) {
            qv_mcp_req_error(req, "Chapeus so ficam no topo de uma pilha");
            return false;
        }
        return true;
    }
    // With no target the block goes free on the workspace, where each shape is accepted.
    if (pa->into < 0) return true;
    int32_t into = pa->into;
    if (inside(pool, self, into, alone)) {
        qv_mcp_req_error(req, "Nao da para encaixar um bloco nele mesmo");
        return false;
    }
    const qv_type_block* tt = blk_type(ed, &pool->blocks[into]);
    if (pa->has_mouth) {
        // Mouths count from 0, so a block with two takes 0 and 1. A target without mouths refuses
        // each number, and the message then says it has 0.
        int32_t mouths = shape_mouths(shape_of(tt));
        if (pa->mouth < 0 || pa->mouth >= mouths) {
            qv_mcp_req_error(req, "O bloco %d tem %d boca(s)", into, mouths);
            return false;
        }
        if (hat || value) {
            qv_mcp_req_error(req, "Na boca so entram comandos");
            return false;
        }
        return true;
    }
    // With neither `mouth` nor `input` given, pa->input is null and resolves to -1, so the agent
    // gets the list of the target's inputs.
    pa->input_index = resolve_input(tt, pa->input);
    if (pa->input_index < 0) {
        char names[k_input_names];
        input_names(tt, names);
        qv_mcp_req_error(req,
                         "Campo invalido para o bloco %d; campos: %s (ou use mouth para blocos C)",
                         into, names);
        return false;
    }
    // An input that holds a stack follows the rule of a mouth: commands enter, hats and values do
    // not.
    if (slot_is_stack(tt, pa->input_index)) {
        if (hat || value) {
            qv_mcp_req_error(req, "Nesse encaixe so entram comandos");
            return false;
        }
        return true;
    }
    if (!value) {
        qv_mcp_req_error(req, "So reporteres e booleanos entram em campos");
        return false;
    }
    bool wants_bool = slot_is_bool(tt, pa->input_index);
    // Boolean inputs and boolean blocks must match in both directions. The one exception is a
    // reporter for which reads_boolean_input answers true; `self` is -1 there for a block not made
    // yet.
    if (wants_bool && shape != ED_SHAPE_BOOLEAN && !reads_boolean_input(ed, pool, self, into)) {
        qv_mcp_req_error(req, "Esse campo e booleano: so blocos <...> entram");
        return false;
    }
    if (!wants_bool && shape == ED_SHAPE_BOOLEAN) {
        qv_mcp_req_error(req, "Esse campo nao aceita booleanos");
        return false;
    }
    return true;
}

// The free spot: x 40, y below every other stack (laid-out bounds) with 40 between.
void free_spot(ed_state* ed, ed_pool* pool, int32_t self, float* x, float* y) {
    // The bounds read below (ly and h) come from layout, so it must run first.
    layout_tab(ed, pool);
    // Starting from 0 gives y 40 on an empty tab; with the lowest block ending at 200 the spot is
    // y 240.
    float bottom = 0;
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        if (!b.used) continue;
        int32_t root = stack_root(pool, i);
        // The stack being placed is already in the pool when do_place asks, and must not push
        // itself down. Callers with nothing to leave out pass -1.
        if (root == self || pool->blocks[root].parent >= 0) continue;
        if (b.ly + b.h > bottom) bottom = b.ly + b.h;
    }
    *x = 40;
    *y = bottom + 40 > 40 ? bottom + 40 : 40;
}

// Places a free top-level block as checked; false when the pool refused the link.
bool do_place(ed_state* ed, ed_pool* pool, int32_t self, const place_args& pa) {
    // Slot numbers share one range: 0 is the chain below a block, 1 + n is mouth n, and 4 + n is
    // stack input n. So mouth 1 is slot 2 and stack input 2 is slot 6.
    if (pa.below >= 0) return attach_insert(pool, pa.below, 0, self);
    if (pa.into >= 0) {
        if (pa.has_mouth) return attach_insert(pool, pa.into, 1 + pa.mouth, self);
        // Reached after check_place, so input_index is already a valid input of the target. A
        // stack input is linked like a chain, a value input as an argument.
        const qv_type_block* tt = blk_type(ed, &pool->blocks[pa.into]);
        if (slot_is_stack(tt, pa.input_index))
            return attach_insert(pool, pa.into, 4 + pa.input_index, self);
        return attach_arg(pool, pa.into, pa.input_index, self);
    }
    float fx = 40, fy = 40;
    // The free spot is worked out only if a coordinate is missing, and fills just that one: with x
    // given and y absent, x is kept and y goes below the other stacks.
    if (!pa.has_x || !pa.has_y) free_spot(ed, pool, self, &fx, &fy);
    pool->blocks[self].x = pa.has_x ? pa.x : fx;
    pool->blocks[self].y = pa.has_y ? pa.y : fy;
    top_add(pool, self);
    return true;
}

// ------------------------------------------------------------ input texts

struct input_write {
    // One checked entry, held back until the whole list has passed, so that an error in the last
    // entry leaves the block's fields untouched.
    int32_t input;
    std::string text;
};

// Reads "inputs" for a block of `type` (`block` -1 for one not made yet) into writes,
// checking every entry before any is written; false with the error written.
bool read_inputs(qv_mcp_req* req, ed_pool* pool, int32_t block, const qv_type_block* type,
                 const qv_json_node* inputs, std::vector<input_write>* out) {
    uint32_t kind = inputs ? qv_json_kind(inputs) : (uint32_t)QV_JSON_NULL;
    // An absent or null "inputs" is not an error: there is simply nothing to write.
    if (kind == QV_JSON_NULL) return true;
    if (kind != QV_JSON_OBJECT && kind != QV_JSON_ARRAY) {
        qv_mcp_req_error(req, "\"inputs\" deve ser um objeto ou uma lista, como {\"vezes\": 10}");
        return false;
    }
    bool array = kind == QV_JSON_ARRAY;
    uint32_t n = array ? qv_json_array_length(inputs) : qv_json_object_length(inputs);
    for (uint32_t e = 0; e < n; ++e) {
        int32_t index;
        qv_json_node* value;
        if (array) {
            // In a list the position is the input: [10, "oi"] fills inputs 0 and 1. An entry past
            // the last input gets -1 and is refused below, just as an unknown key is.
            index = e < (uint32_t)input_count(type) ? (int32_t)e : -1;
            value = qv_json_array_get(inputs, e);
        } else {
            const char* key = qv_json_object_key_at(inputs, e);
            // A key may be the input's name or its number in digits. Two keys may therefore name
            // the same input; both are kept in order, and the later one overwrites the earlier.
            index = resolve_input_text(type, key);
            value = qv_json_object_get(inputs, key);
        }
        if (index < 0) {
            // The value fetched for this entry is owned here and must be released on each way out
            // of the loop body. `inputs` itself is not released.
            qv_json_release(value);
            char names[k_input_names];
            input_names(type, names);
            qv_mcp_req_error(req, "Campo desconhecido para %s; campos: %s",
                             type ? type->type_name : "?", names);
            return false;
        }
        // The text of an input is not written while a reporter sits in it. This applies to
        // existing blocks; one not made yet (-1) has no inputs to look at.
        if (block >= 0 && pool->blocks[block].input[index] >= 0) {
            qv_json_release(value);
            qv_mcp_req_error(req,
                             "O campo %d do bloco %d tem um reporter encaixado (bloco %d); mova ou "
                             "apague o reporter antes",
                             index, block, pool->blocks[block].input[index]);
            return false;
        }
        // A field keeps only valid UTF-8: bad bytes become U+FFFD here, once.
        input_write w{index, ""};
        if (value && qv_json_kind(value) == QV_JSON_STRING) {
            w.text = quovix::util::utf8_valid(qv_json_as_string(value));
        } else {
            // Anything but a string is written in its JSON form: 10 becomes "10" and true becomes
            // "true". The text from qv_json_stringify is freed here, and a null one becomes an
            // empty field.
            char* json = qv_json_stringify(value);
            w.text = quovix::util::utf8_valid(json ? json : "");
            std::free(json);
        }
        qv_json_release(value);
        out->push_back(std::move(w));
    }
    return true;
}

// Writes the texts; each too long for its field is cut on a character boundary, and the
// answer says which, in characters, as the client counts them.
void write_inputs(ed_state* ed, ed_pool* pool, int32_t block,
                  const std::vector<input_write>& writes, std::string* notes) {
    // The pointer holds through the loop because no block is created in it.
    ed_block* b = &pool->blocks[block];
    const qv_type_block* type = blk_type(ed, b);
    for (const input_write& w : writes) {
        // An input with no text place of its own is passed over without a note.
        char* slot = slot_src(b, w.input);
        if (!slot) continue;
        // The text lives either in the block's literal or in one of its input texts, and the two
        // have different sizes, so the limit depends on which one slot_src returned.
        size_t size = slot == b->literal ? sizeof b->literal : ED_INPUT_TEXT;
        quovix::util::utf8_copy(slot, size, w.text.c_str());
        // The cut is found by reading the field back, since utf8_copy may stop short of the limit
        // to keep a character whole. Ten two-byte letters count as 10 in the note, not 20; one
        // byte of the size goes to the terminator.
        size_t kept = std::strlen(slot);
        if (kept < w.text.size()) {
            char note[240];
            std::snprintf(note, sizeof note,
                          "Aviso: o texto do campo %s foi cortado em %zu caracteres (de %zu; o "
                          "campo guarda %zu bytes).\n",
                          ed_cut<60>(input_name(type, w.input)).text,
                          quovix::util::utf8_count({slot, kept}), quovix::util::utf8_count(w.text),
                          size - 1);
            *notes += note;
        }
    }
}

// ------------------------------------------------------------ reports

void report_block(ed_state* ed, ed_tab* tab, int32_t block, const char* verb, qv_mcp_req* req) {
    ed_pool* pool = &tab->pool;
    // Laid out before the label and the code are read, so both describe the tab after the edit.
    layout_tab(ed, pool);
    char label[128];
    block_label(ed, pool, block, label, sizeof label);
    // The stack is looked up after the placement, so a block moved into another stack is reported
    // with that stack's top block and code.
    int32_t root = stack_root(pool, block);
    // The exported text is owned here and freed after it is formatted; a null one is shown as
    // empty.
    char* code = sb_export(ed, tab, root);
    qv_mcp_req_text(req, "%s bloco %d \"%s\" na pilha %d:\n%s", verb, block, label, root,
                    code ? code : "");
    std::free(code);
    qv_json_node* o = qv_json_object();
    jset(o, "block", qv_json_number(block));
    // The agent can send this back as "block_uid" to make sure that the slot still holds the same
    // block.
    jset(o, "uid", qv_json_number((double)pool->blocks[block].uid));
    jset(o, "stack", qv_json_number(root));
    jset(o, "label", qv_json_string(label));
    qv_mcp_req_structured(req, o);
}

// The stacks an import made: the true count, and the first k_max_new_stacks of them listed
// whole (the rest are in list_stacks).
void report_stacks(ed_state* ed, ed_tab* tab, const int32_t* ids, int32_t made, const char* warning,
                   qv_mcp_req* req) {
    layout_tab(ed, &tab->pool);
    std::vector<int32_t> roots;
    // `made` is the true count and may exceed what `ids` holds, so both limits are needed: with 70
    // made, 64 are read and listed while the count still says 70.
    for (int32_t i = 0; i < made && i < k_max_new_stacks; ++i)
        if (blk_at(&tab->pool, ids[i])) roots.push_back(ids[i]);
    char listed[160] = "";
    if ((int32_t)roots.size() < made)
        std::snprintf(listed, sizeof listed,
                      " (listadas aqui as %d primeiras; todas em list_stacks)", (int)roots.size());
    qv_mcp_req_text(req, "%d pilha(s) na aba \"%s\"%s%s%s\n\n", made, tab->name, listed,
                    warning[0] ? ". Aviso: " : "", warning);
    qv_json_node* stacks = qv_json_array();
    // The texts of all the listed stacks are made in one call; texts[i] belongs to roots[i].
    std::vector<std::string> texts = stack_texts(ed, tab, roots);
    for (size_t i = 0; i < roots.size(); ++i)
        jpush(stacks, stack_report(ed, tab, roots[i], texts[i].c_str(), req));
    qv_json_node* o = qv_json_object();
    jset(o, "count", qv_json_number(made));
    jset(o, "listed", qv_json_number((double)roots.size()));
    jset(o, "stacks", stacks);
    if (warning[0]) jset(o, "warning", qv_json_string(warning));
    qv_mcp_req_structured(req, o);
}

// A non-empty "code", made valid UTF-8 (U+FFFD for bad bytes) before it becomes blocks;
// false with the error written.
bool arg_code(qv_mcp_req* req, std::string* out) {
    const char* code = qv_mcp_req_str(req, "code", nullptr);
    if (!code || !code[0]) {
        qv_mcp_req_error(req, "Falta o argumento \"code\" (texto em scratchblocks)");
        return false;
    }
    *out = quovix::util::utf8_valid(code);
    return true;
}

const char* arg_path(qv_mcp_req* req) {
    const char* path = qv_mcp_req_str(req, "path", nullptr);
    // Any non-empty path passes, whatever its extension, although the message speaks of .json:
    // tool_open_project also takes scratchblocks text.
    if (!path || !path[0]) {
        qv_mcp_req_error(req, "Falta \"path\" (arquivo .json)");
        return nullptr;
    }
    return path;
}

// The stack of a "stack" argument: its top block, or -1 with the error written.
int32_t arg_stack(ed_state* ed, qv_mcp_req* req, ed_tab* tab) {
    // The id of any block in the stack will do, not just that of its top block. As the argument is
    // required, arg_block cannot answer 0 here.
    int32_t block = -1;
    if (arg_block(ed, req, tab, "stack", true, &block) < 0) return -1;
    return stack_root(&tab->pool, block);
}

// Room for the warnings of many lines: the agent is told of each line changed or skipped.
constexpr size_t k_warning_size = 4096;

int32_t import_code(ed_state* ed, ed_tab* tab, const char* code, float x, float y, int32_t* ids,
                    char (&warning)[k_warning_size]) {
    // Emptied first, so callers can test warning[0] even when the import writes nothing. Taking
    // the array by reference keeps sizeof at its full 4096 bytes, where a pointer would give its
    // own size.
    warning[0] = 0;
    return ed_scratchblocks_import(ed, &tab->pool, code, ids, k_max_new_stacks, warning, x, y,
                                   sizeof warning);
}

}  // namespace

// ------------------------------------------------------------------------ tools

void tool_add_scratchblocks(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    ed_tab* tab = arg_block_tab(ed, req);
    if (!tab) return;
    std::string code;
    float x = 0, y = 0;
    if (!arg_code(req, &code)) return;
    // The three-way result is kept for the defaults below: 0 means absent, to be filled in, while
    // a negative value means that the error is already written.
    int has_x = arg_coord(req, "x", &x);
    if (has_x < 0) return;
    int has_y = arg_coord(req, "y", &y);
    if (has_y < 0) return;
    if (!has_x || !has_y) {
        float fx, fy;
        // No stack is left out of the search (-1), since the new ones do not exist yet.
        free_spot(ed, &tab->pool, -1, &fx, &fy);
        if (!has_x) x = fx;
        if (!has_y) y = fy;
    }
    int32_t ids[k_max_new_stacks];
    char warning[k_warning_size];
    int32_t n = import_code(ed, tab, code.c_str(), x, y, ids, warning);
    if (n <= 0) {
        qv_mcp_req_error(req,
                         "Nenhuma pilha reconhecida%s%s. Use a notacao do forum do Scratch, com os "
                         "rotulos de list_block_types (ex.: \"quando a bandeira for clicado\" / "
                         "\"diga [oi]\").",
                         warning[0] ? ": " : "", warning);
        return;
    }
    // Layout and the run cache are brought up to date before the report reads the new stacks.
    edits_done(ed, tab);
    report_stacks(ed, tab, ids, n, warning, req);
}

void tool_replace_stack(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    ed_tab* tab = arg_block_tab(ed, req);
    if (!tab) return;
    int32_t root = arg_stack(ed, req, tab);
    if (root < 0) return;
    std::string code;
    if (!arg_code(req, &code)) return;
    int32_t ids[k_max_new_stacks];
    char warning[k_warning_size];
    // The new code goes where the old stack stood, so its position is read while that stack still
    // exists.
    float x = tab->pool.blocks[root].x, y = tab->pool.blocks[root].y;
    // The import comes before the deletion: if no stack comes out of the code, the old one is
    // still whole. Both exist for a moment, so the pool needs room for the two together.
    int32_t n = import_code(ed, tab, code.c_str(), x, y, ids, warning);
    if (n <= 0) {
        qv_mcp_req_error(req,
                         "O codigo novo nao virou nenhuma pilha%s%s; a pilha %d ficou como "
                         "estava",
                         warning[0] ? ": " : "", warning, root);
        return;
    }
    // Must come before free_tree, while the blocks of the stack still exist.
    ghost_if_shown(ed, &tab->pool, root, true, false);
    free_tree(ed, &tab->pool, root);
    edits_done(ed, tab);
    report_stacks(ed, tab, ids, n, warning, req);
}

void tool_delete_stack(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    ed_tab* tab = arg_block_tab(ed, req);
    if (!tab) return;
    int32_t root = arg_stack(ed, req, tab);
    if (root < 0) return;
    // The label is read into a local buffer before the stack is freed, because the answer below
    // names it afterwards. Layout runs first so that the label reflects the tab as it is.
    layout_tab(ed, &tab->pool);
    char label[128];
    block_label(ed, &tab->pool, root, label, sizeof label);
    ghost_if_shown(ed, &tab->pool, root, true, false);
    free_tree(ed, &tab->pool, root);
    edits_done(ed, tab);
    qv_mcp_req_text(req, "Pilha %d (\"%s\") apagada", root, label);
}

void tool_move_stack(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    ed_tab* tab = arg_block_tab(ed, req);
    if (!tab) return;
    int32_t root = arg_stack(ed, req, tab);
    if (root < 0) return;
    // Both coordinates are required here, unlike when adding: a move has no default spot for a
    // missing one.
    if (!qv_mcp_req_has(req, "x") || !qv_mcp_req_has(req, "y")) {
        qv_mcp_req_error(req, "Faltam x e y");
        return;
    }
    float x = 0, y = 0;
    if (arg_coord(req, "x", &x) < 0 || arg_coord(req, "y", &y) < 0) return;
    ed_block* b = &tab->pool.blocks[root];
    // Only the top block's position is written; the layout in edits_done places the rest of the
    // stack from it.
    b->x = x;
    b->y = y;
    top_add(&tab->pool, root);
    edits_done(ed, tab);
    qv_mcp_req_text(req, "Pilha %d em (%.0f, %.0f)", root, x, y);
}

void tool_add_block(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    ed_tab* tab = arg_block_tab(ed, req);
    if (!tab) return;
    ed_pool* pool = &tab->pool;
    const char* name = qv_mcp_req_str(req, "type", nullptr);
    if (!name) {
        qv_mcp_req_error(req, "Falta o argumento \"type\"");
        return;
    }
    qv_type_block* type = qv_type_block_find(ed->runtime, name);
    if (!type) {
        qv_mcp_req_error(req, "Tipo de bloco \"%s\" nao existe (veja list_block_types)",
                         ed_cut<120>(name).text);
        return;
    }
    std::vector<input_write> writes;
    // The inputs and the placement are checked against the type alone, with -1 for the block, so a
    // refused request never creates one.
    if (!read_inputs(req, pool, -1, type, qv_mcp_req_arg(req, "inputs"), &writes)) return;
    place_args pa;
    if (!read_place(ed, req, tab, &pa) || !check_place(ed, req, pool, -1, type, false, &pa)) return;
    links_saved saved;
    // Taken before blk_new, so that a refused placement releases the new block together with its
    // texts.
    links_save(ed, pool, &saved);
    int32_t block = blk_new(pool, type);
    // Nothing was linked yet, so there is nothing to put back.
    if (block < 0) {
        qv_mcp_req_error(req, "A aba esta cheia (%d blocos)", ED_POOL_MAX);
        return;
    }
    // do_place expects a free top-level block, so the new one starts as a stack of its own.
    top_add(pool, block);
    std::string notes;
    write_inputs(ed, pool, block, writes, &notes);
    // Shapes and targets were settled by check_place; what can still fail is the nesting limit,
    // hence the fixed message.
    if (!do_place(ed, pool, block, pa)) {
        links_restore(ed, pool, saved);
        qv_mcp_req_error(req, "Encaixe recusado: blocos aninhados demais (maximo %d niveis)",
                         ED_TREE_DEPTH_MAX);
        return;
    }
    edits_done(ed, tab);
    report_block(ed, tab, block, "Criado o", req);
    if (!notes.empty()) qv_mcp_req_text(req, "\n%s", notes.c_str());
}

void tool_move_block(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    ed_tab* tab = arg_block_tab(ed, req);
    if (!tab) return;
    ed_pool* pool = &tab->pool;
    int32_t b = -1;
    if (arg_block(ed, req, tab, "block", true, &b) < 0) return;
    bool alone = qv_mcp_req_bool(req, "alone", false);
    const qv_type_block* type = blk_type(ed, &pool->blocks[b]);
    int32_t below = pool->blocks[b].next;
    // `alone` is dropped for values and for a block with nothing below it; the move then takes the
    // ordinary path. The corrected flag is also what check_place must see, since it decides
    // whether the chain below counts as inside the block.
    alone = alone && !shape_is_value(shape_of(type)) && blk_at(pool, below);
    place_args pa;
    if (!read_place(ed, req, tab, &pa) || !check_place(ed, req, pool, b, type, alone, &pa)) return;
    links_saved saved;
    links_save(ed, pool, &saved);
    int32_t parent = pool->blocks[b].parent;
    bool placed = true;
    if (alone) {
        // The block below takes this one's place; this one leaves alone.
        int32_t slot = pool->blocks[b].parent_slot;
        // The link between the two is cut by hand on both sides, so `below` is a free block before
        // it is linked elsewhere.
        pool->blocks[b].next = -1;
        pool->blocks[below].parent = -1;
        pool->blocks[below].parent_slot = -1;
        if (parent >= 0) {
            // In a stack A, b, C this makes A, C and leaves b free. The agent may then ask for b
            // below C, which gives A, C, b. The same step serves when b heads a mouth, as `slot`
            // says where it hung.
            placed = blk_link(pool, parent, slot, below);
            detach(pool, b);
        } else {
            // When b was the top of its stack, the rest takes over its position and becomes a
            // stack of its own, so it stays in place on the workspace.
            pool->blocks[below].x = pool->blocks[b].x;
            pool->blocks[below].y = pool->blocks[b].y;
            top_add(pool, below);
        }
    } else if (parent >= 0) {
        // The chain below b stays linked to it and moves along.
        detach(pool, b);
    }
    // When the gap could not be closed, do_place is not tried. Either refusal puts back the links
    // saved before the first cut, including those changed by hand.
    if (!placed || !do_place(ed, pool, b, pa)) {
        links_restore(ed, pool, saved);
        qv_mcp_req_error(req, "Encaixe recusado: blocos aninhados demais (maximo %d niveis)",
                         ED_TREE_DEPTH_MAX);
        return;
    }
    edits_done(ed, tab);
    report_block(ed, tab, b, "Movido o", req);
}

void tool_delete_block(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    ed_tab* tab = arg_block_tab(ed, req);
    if (!tab) return;
    ed_pool* pool = &tab->pool;
    int32_t b = -1;
    if (arg_block(ed, req, tab, "block", true, &b) < 0) return;
    // The label is copied before the deletion, as the answer names a block that is gone by then.
    layout_tab(ed, pool);
    char label[128];
    block_label(ed, pool, b, label, sizeof label);
    if (qv_mcp_req_bool(req, "with_below", false)) {
        ghost_if_shown(ed, &tab->pool, b, true, false);
        // Detached before it is freed, so the parent does not keep a link to freed blocks. A block
        // at the top of its stack has no parent to leave.
        if (pool->blocks[b].parent >= 0) detach(pool, b);
        free_tree(ed, pool, b);
    } else {
        // Without "with_below" the chain under the block is not meant to go with it, so the
        // removal is left to delete_heal instead of free_tree.
        delete_heal(ed, pool, b);
    }
    edits_done(ed, tab);
    qv_mcp_req_text(req, "Bloco %d (\"%s\") apagado", b, label);
}

void tool_set_inputs(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    ed_tab* tab = arg_block_tab(ed, req);
    if (!tab) return;
    ed_pool* pool = &tab->pool;
    int32_t b = -1;
    if (arg_block(ed, req, tab, "block", true, &b) < 0) return;
    if (!qv_mcp_req_has(req, "inputs")) {
        qv_mcp_req_error(req, "Falta \"inputs\", como {\"vezes\": 10}");
        return;
    }
    std::vector<input_write> writes;
    const qv_type_block* type = blk_type(ed, &pool->blocks[b]);
    // The block's index is passed, so an input holding a reporter is refused. Writing starts once
    // the whole list has passed, and inputs not named keep their text.
    if (!read_inputs(req, pool, b, type, qv_mcp_req_arg(req, "inputs"), &writes)) return;
    std::string notes;
    write_inputs(ed, pool, b, writes, &notes);
    edits_done(ed, tab);
    report_block(ed, tab, b, "Atualizado o", req);
    if (!notes.empty()) qv_mcp_req_text(req, "\n%s", notes.c_str());
}

void tool_new_tab(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    qv_json_node* given = qv_mcp_req_arg(req, "name");
    // The name is optional, but a value of another kind is refused rather than ignored, so the
    // agent does not get a tab named otherwise than it asked.
    if (given && qv_json_kind(given) != QV_JSON_NULL && qv_json_kind(given) != QV_JSON_STRING) {
        qv_mcp_req_error(req, "O argumento \"name\" deve ser um texto");
        return;
    }
    std::string valid = quovix::util::utf8_valid(qv_mcp_req_str(req, "name", ""));
    const char* name = valid.c_str();
    if (!tab_new_kind(ed, name, false, ED_TAB_BLOCKS)) {
        // tab_new_kind reports through the status line, which is passed on as the answer.
        qv_mcp_req_error(req, "%s", ed->status);
        return;
    }
    const ed_tab* tab = cur_tab(ed);
    qv_mcp_req_text(req, "Aba %d \"%s\" criada e selecionada", ed->current_tab, tab->name);
    // A stored name shorter than the one asked for means that it was cut; the note gives the
    // length kept, in bytes.
    if (std::strlen(tab->name) < std::strlen(name))
        qv_mcp_req_text(req, " (nome cortado em %zu bytes)", std::strlen(tab->name));
}

void tool_select_tab(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    // Required here, because arg_tab would take an absent "tab" as the current one and the call
    // would select what is already selected.
    if (!qv_mcp_req_has(req, "tab")) {
        qv_mcp_req_error(req, "Falta \"tab\" (nome ou numero)");
        return;
    }
    int32_t t = arg_tab(ed, req);
    if (t < 0) return;
    tab_select(ed, t);
    qv_mcp_req_text(req, "Aba %d \"%s\" selecionada", t, ed->tabs[t].name);
}

void tool_save_project(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    const char* path = arg_path(req);
    if (!path) return;
    // project_save leaves its message on the status line in both outcomes; the result only decides
    // whether it is sent as text or as an error.
    if (project_save(ed, path))
        qv_mcp_req_text(req, "%s", ed->status);
    else
        qv_mcp_req_error(req, "%s", ed->status);
}

void tool_open_project(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    const char* path = arg_path(req);
    if (!path) return;
    // An agent's open is not asked again, but the answer (and the status) names what went.
    // Scratchblocks text goes into a new tab beside the others: nothing goes.
    std::string dropped = project_imports_text(path) ? "" : drop_note(ed, ED_DROP_OPEN_PROJECT, -1);
    // The note on what gets dropped was gathered above, before the load, because afterwards the
    // project it describes is no longer open.
    if (project_load(ed, path)) {
        if (ed_tab* tab = cur_tab(ed)) edits_done(ed, tab);
        // The message kept by the project code is preferred when there is one, since the status
        // line holds at most 255 bytes and may have cut it.
        const std::string& whole = project_open_message();
        std::string said = (whole.empty() ? std::string(ed->status) : whole) + dropped;
        if (!dropped.empty()) {
            // The joined text is built apart because ed_status writes into the very buffer it
            // would be reading. Passing it through "%s" keeps a percent sign in a path from being
            // taken as a format.
            std::string status = ed->status + dropped;
            ed_status(ed, ed->status_ok, "%s", status.c_str());
        }
        qv_mcp_req_text(req, "%s", said.c_str());
    } else {
        qv_mcp_req_error(req, "%s", ed->status);
    }
}
