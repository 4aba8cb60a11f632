// The tools that read the editor (tabs, block types, stacks, scratchblocks text, output)
// and the ones that start and stop runs.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "edmcp.h"
#include "layout/layout.h"
#include "quovix/meta.h"
#include "qv_variables.h"
#include "project/project.h"
#include "qv_blueprint.h"
#include "run/run.h"
#include "sb/scratchblocks.h"
#include "sbed/sbed.h"
#include "user/user.h"

namespace {

// Turns the parent link into the words of the report. parent_slot 0 is the place below, 1 to
// ED_MAX_MOUTHS are mouths, and inputs start at 4: slot 2 reads "boca 1", slot 5 names input 1.
// The result is either a literal or `out`, so callers must use the returned pointer, and keep
// `out` alive as long as they do.
const char* relation_of(ed_state* ed, ed_pool* pool, const ed_block* b, char out[160]) {
    if (b->parent < 0) return "topo";
    if (b->parent_slot == 0) return "abaixo";
    if (b->parent_slot >= 1 && b->parent_slot <= ED_MAX_MOUTHS) {
        std::snprintf(out, 160, "boca %d", b->parent_slot - 1);
        return out;
    }
    const qv_type_block* type = blk_type(ed, blk_at(pool, b->parent));
    // The temporary holding the cut name lives to the end of this statement, long enough for
    // snprintf to copy it into `out`.
    std::snprintf(out, 160, "campo %s", ed_cut<120>(input_name(type, b->parent_slot - 4)).text);
    return out;
}

// Builds the structured twin of the line walk_chain prints. Label and relation come in ready made,
// so the text and the JSON of one block cannot differ. The new node goes to the caller, which has
// to attach it.
qv_json_node* block_object(ed_state* ed, ed_pool* pool, int32_t index, const char* label,
                           const char* relation) {
    ed_block* b = &pool->blocks[index];
    const qv_type_block* type = blk_type(ed, b);
    qv_json_node* o = qv_json_object();
    jset(o, "id", qv_json_number(index));
    // A double holds whole numbers exactly up to 2^53, so a uid within that range survives the
    // trip.
    jset(o, "uid", qv_json_number((double)b->uid));
    jset(o, "type", qv_json_string(b->type_name));
    jset(o, "label", qv_json_string(label));
    jset(o, "shape", qv_json_string(shape_name(type)));
    jset(o, "parent", qv_json_number(b->parent));
    jset(o, "relation", qv_json_string(relation));
    qv_json_node* inputs = qv_json_object();
    int32_t n = input_count(type);
    for (int32_t k = 0; k < n; ++k) {
        const char* name = input_name(type, k);
        char key[16];
        // Nameless inputs all read "?", which as a key could not tell two of them apart. The index
        // can: input 1 goes under "1".
        if (std::strcmp(name, "?") == 0) {
            std::snprintf(key, sizeof key, "%d", k);
            name = key;
        }
        // The JSON type tells the two cases apart: a number is the index of the block plugged in,
        // a string is the content of the slot itself. A plugged block 12 gives 12, a typed 12
        // gives "12".
        if (b->input[k] >= 0)
            jset(inputs, name, qv_json_number(b->input[k]));
        else
            jset(inputs, name, qv_json_string(slot_src(b, k)));
    }
    jset(o, "inputs", inputs);
    return o;
}

// One chain: each block, then what is plugged into its inputs and its mouths one level
// deeper, then the next block, whatever the shape of this one: every block of the stack is
// listed. Depth is bounded by the pool.
void walk_chain(ed_state* ed, ed_pool* pool, int32_t head, int32_t depth, qv_json_node* blocks,
                qv_mcp_req* req) {
    // Counted per call: it ends a chain whose next links form a loop after pool->count blocks,
    // where the walk would otherwise not finish.
    int32_t steps = 0;
    for (int32_t i = head; blk_at(pool, i) && steps++ < pool->count; i = pool->blocks[i].next) {
        char label[128], rel[160];
        block_label(ed, pool, i, label, sizeof label);
        const ed_block* b = &pool->blocks[i];
        const char* relation = relation_of(ed, pool, b, rel);
        // The width argument pads an empty string, so depth 3 indents the line by six spaces.
        qv_mcp_req_text(req, "%*s[%d] %s  (%s, %s)\n", 2 * depth, "", i, label, b->type_name,
                        relation);
        jpush(blocks, block_object(ed, pool, i, label, relation));
        // Goes through all ED_MAX_INPUTS slots, not just the input_count of the type, so a block
        // plugged beyond what the type declares is listed as well.
        for (int32_t k = 0; k < ED_MAX_INPUTS; ++k)
            if (pool->blocks[i].input[k] >= 0)
                walk_chain(ed, pool, pool->blocks[i].input[k], depth + 1, blocks, req);
        for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m)
            if (pool->blocks[i].mouth[m] >= 0)
                walk_chain(ed, pool, pool->blocks[i].mouth[m], depth + 1, blocks, req);
    }
}

// Top-level stacks by the y of their top block; equal heights keep the tab's order.
std::vector<int32_t> stacks_by_y(const ed_pool* pool) {
    // Sorts a copy; the order of the tops in the pool stays as it was. Tops at y 200, 50 and 50
    // come out as second, third, first.
    std::vector<int32_t> order(pool->tops, pool->tops + pool->tops_count);
    std::stable_sort(order.begin(), order.end(), [pool](int32_t a, int32_t b) {
        return pool->blocks[a].y < pool->blocks[b].y;
    });
    return order;
}

// The tab must point into ed->tabs, as the subtraction has no meaning for a copy held elsewhere.
int32_t tab_index(const ed_state* ed, const ed_tab* tab) { return (int32_t)(tab - ed->tabs); }

}  // namespace

// A negative `stack` asks for the whole tab. The text may be null, and the caller releases it with
// free.
char* sb_export(ed_state* ed, ed_tab* tab, int32_t stack) {
    return ed_scratchblocks_export(ed, &tab->pool, stack);
}

// Exports many stacks from a single conversion of the tab, where sb_export would be called once
// per stack. texts[i] belongs to roots[i]. The result has the size of `roots` even when memory
// runs out, with empty strings, so callers may index it without a check.
std::vector<std::string> stack_texts(ed_state* ed, ed_tab* tab, const std::vector<int32_t>& roots) {
    std::vector<std::string> texts(roots.size());
    auto* form = static_cast<qv_bp_tab*>(std::calloc(1, sizeof(qv_bp_tab)));
    if (!form) return texts;
    tab_to_bp(tab, form);
    qv_scratchblocks_ops ops;
    qv_sb_label* labels = nullptr;
    sb_context(&ops, ed, &labels);
    // Works on the ops that sb_context has just set up, so it has to come second.
    sb_context_around(&ops, ed, &tab->pool);
    struct sink {
        std::vector<std::string>* texts;
        size_t next;
    } out{&texts, 0};
    // The cast below reads the int32_t ids as int, which holds only while both have the same size.
    static_assert(sizeof(int) == sizeof(int32_t), "stack ids pass as int");
    // A lambda without captures can serve as a plain function pointer, so its state travels
    // through `user`. Texts are stored in order of arrival and the id is ignored: this counts on
    // one call per root, in the order of `roots`. The assignment copies the text into the string.
    qv_scratchblocks_export_each(
        form, &ops, reinterpret_cast<const int*>(roots.data()), (int)roots.size(),
        [](void* user, int, const char* text) {
            auto* o = static_cast<sink*>(user);
            (*o->texts)[o->next++] = text;
        },
        &out);
    // The labels were set up together with the ops, so they stay allocated until the export is
    // over.
    std::free(labels);
    // Releases what the form holds; the struct itself came from calloc and is freed after it.
    qv_blueprint_tab_free(form);
    std::free(form);
    return texts;
}

// Writes one stack to the text answer and returns its JSON for the caller to attach. With a null
// `text` it exports the stack itself; tool_list_stacks passes texts already made by stack_texts.
// `root` indexes the pool unchecked, so it must be a valid block.
qv_json_node* stack_report(ed_state* ed, ed_tab* tab, int32_t root, const char* text,
                           qv_mcp_req* req) {
    ed_pool* pool = &tab->pool;
    // Declared outside the branch because `text` points into it until the end of the function.
    std::string own;
    if (!text) {
        char* code = sb_export(ed, tab, root);
        own = code ? code : "";
        std::free(code);
        text = own.c_str();
    }
    const ed_block* b = &pool->blocks[root];
    qv_mcp_req_text(req, "== pilha %d em (%.0f, %.0f)\n%s\n", root, b->x, b->y, text);
    qv_json_node* o = qv_json_object();
    jset(o, "id", qv_json_number(root));
    jset(o, "uid", qv_json_number((double)b->uid));
    jset(o, "x", qv_json_number(b->x));
    jset(o, "y", qv_json_number(b->y));
    jset(o, "scratchblocks", qv_json_string(text));
    qv_json_node* blocks = qv_json_array();
    walk_chain(ed, pool, root, 0, blocks, req);
    jset(o, "blocks", blocks);
    qv_mcp_req_text(req, "\n");
    return o;
}

// Bytes of a variable's value the text answer gives; the structured result holds it whole.
constexpr size_t k_value_text = 4096;

// Common ending of run, stop and get_output. It appends to the text already written, so their own
// messages come first, and it hands over the structured result.
void output_report(ed_state* ed, qv_mcp_req* req) {
    qv_mcp_req_text(req, "Rodando: %s\nSaida:\n%s\n", ed->running ? "sim" : "nao",
                    ed->console[0] ? ed->console : "(vazia)");
    qv_json_node* o = qv_json_object();
    jset(o, "running", qv_json_bool(ed->running));
    jset(o, "console", qv_json_string(ed->console));
    qv_json_node* vars = qv_json_object();
    int n = qv_variables_count();
    if (n > 0) qv_mcp_req_text(req, "Variaveis:\n");
    for (int i = 0; i < n; ++i) {
        const qv_value* v = qv_variables_value(i);
        char* text = v ? qv_value_to_string(*v) : nullptr;
        // Makes a copy in valid UTF-8, as JSON requires, so the C string can be freed at once. A
        // missing value or text becomes an empty string.
        std::string value = quovix::util::utf8_valid(text ? text : "");
        std::free(text);
        const char* name = qv_variables_name(i);
        // The text gives a long value's start and says where the whole is.
        if (value.size() > k_value_text) {
            // Cutting at 4096 itself could split a multi-byte character, so utf8_cut_length picks
            // the length. A value of 5000 bytes shows its start and the figure 5000; one of
            // exactly 4096 is printed whole.
            std::string start = value.substr(
                0, quovix::util::utf8_cut_length(value.c_str(), value.size(), k_value_text));
            qv_mcp_req_text(req,
                            "  %s = %s… (%zu bytes; inteiro em \"variables\" do resultado "
                            "estruturado)\n",
                            name, start.c_str(), value.size());
        } else {
            qv_mcp_req_text(req, "  %s = %s\n", name, value.c_str());
        }
        jset(vars, name, qv_json_string(value.c_str()));
    }
    jset(o, "variables", vars);
    qv_mcp_req_structured(req, o);
}

// ------------------------------------------------------------------------ tools

void tool_get_editor(void* context, qv_mcp_req* req) {
    // The context is the editor that ed_mcp_start gave when registering the tool; the other
    // handlers here cast it back the same way.
    ed_state* ed = static_cast<ed_state*>(context);
    qv_mcp_req_text(req, "Abas:\n");
    qv_json_node* o = qv_json_object();
    qv_json_node* tabs = qv_json_array();
    for (int32_t t = 0; t < ed->tab_count; ++t) {
        const ed_tab* tab = &ed->tabs[t];
        const ed_tab_class* cls = tab_class(tab);
        bool current = t == ed->current_tab;
        qv_mcp_req_text(req, "  %d. %s (%s%s)%s\n", t, tab->name, cls->name,
                        cls->has_workspace ? "" : ", sem pilhas", current ? "  <- atual" : "");
        qv_json_node* e = qv_json_object();
        jset(e, "index", qv_json_number(t));
        jset(e, "name", qv_json_string(tab->name));
        jset(e, "kind", qv_json_string(cls->name));
        // A tab class without a workspace reports 0 stacks, whatever its pool holds.
        jset(e, "stacks", qv_json_number(cls->has_workspace ? tab->pool.tops_count : 0));
        jset(e, "current", qv_json_bool(current));
        jpush(tabs, e);
    }
    qv_mcp_req_text(req, "Categorias:");
    qv_json_node* cats = qv_json_array();
    for (int32_t c = 0; c < ed->cat_count; ++c) {
        qv_mcp_req_text(req, "%s%s", c ? ", " : " ", ed->cats[c].name);
        jpush(cats, qv_json_string(ed->cats[c].name));
    }
    qv_mcp_req_text(req, "\nRodando: %s\n", ed->running ? "sim" : "nao");
    jset(o, "tabs", tabs);
    jset(o, "current_tab", qv_json_number(ed->current_tab));
    jset(o, "categories", cats);
    jset(o, "running", qv_json_bool(ed->running));
    qv_mcp_req_structured(req, o);
}

void tool_list_block_types(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    // A filter that was not given stays null and lets everything through; with both given, a type
    // must pass both.
    const char* category = qv_mcp_req_str(req, "category", nullptr);
    const char* query = qv_mcp_req_str(req, "query", nullptr);
    qv_json_node* types = qv_json_array();
    int32_t listed = 0;
    uint32_t count = qv_rt_type_count(ed->runtime);
    for (uint32_t i = 0; i < count; ++i) {
        const qv_type_block* type = qv_rt_type_at(ed->runtime, i);
        if (!type || !type->type_name || !type->type_name[0]) continue;
        if (type->flags & QV_TYPE_HIDDEN) continue;
        int32_t cat = cat_of_type(ed, type);
        // Keeps the index into ed->cats within bounds; a type without a listed category is left
        // out.
        if (cat < 0 || cat >= ed->cat_count) continue;
        const char* cat_name = ed->cats[cat].name;
        const char* label = type_template(type);
        // Has to live as long as `label`, which points here for a user block.
        char user_text[ED_USER_LABEL];
        if (std::strncmp(type->type_name, "User.", 5) == 0) {
            // A user block is offered under its own label while it has a definition to
            // run; its type outlives the definition only for the blocks that still use it.
            const ed_user_block* ub = user_of_type(ed, type);
            if (!user_defined(ed, ub)) continue;
            user_label(ub, user_text, sizeof user_text, false);
            label = user_text;
        }
        if (category && std::strcmp(category, cat_name) != 0) continue;
        // Runs after the label of a user block has been put in place, so a query finds it by the
        // words shown. The match is by part and respects case.
        if (query && !std::strstr(type->type_name, query) && !std::strstr(label, query)) continue;
        const qv_meta* meta = qv_meta_find(type->type_name);
        const char* doc =
            meta && meta->description && meta->description[0] ? meta->description : nullptr;
        char names[k_input_names];
        input_names(type, names);
        qv_mcp_req_text(req, "%s | %s | %s | %s | campos: %s%s%s\n", cat_name, type->type_name,
                        label, shape_name(type), names, doc ? " | " : "", doc ? doc : "");
        qv_json_node* o = qv_json_object();
        jset(o, "type", qv_json_string(type->type_name));
        jset(o, "label", qv_json_string(label));
        jset(o, "category", qv_json_string(cat_name));
        jset(o, "shape", qv_json_string(shape_name(type)));
        qv_json_node* inputs = qv_json_array();
        // The boolean test comes first and wins over the numeric kinds 1 and 2; whatever remains
        // is reported as text.
        for (int32_t k = 0; k < input_count(type); ++k) {
            qv_json_node* in = qv_json_object();
            uint32_t kind = input_kind(type, k);
            jset(in, "name", qv_json_string(input_name(type, k)));
            jset(in, "kind",
                 qv_json_string(slot_is_bool(type, k)    ? "booleano"
                                : kind == 1 || kind == 2 ? "numero"
                                                         : "texto"));
            jpush(inputs, in);
        }
        jset(o, "inputs", inputs);
        if (doc) jset(o, "description", qv_json_string(doc));
        jpush(types, o);
        ++listed;
    }
    // Only the text answer explains an empty result; the structured one still carries an empty
    // "types" array.
    if (listed == 0)
        qv_mcp_req_text(req,
                        "Nenhum tipo de bloco com esses filtros (veja as categorias em "
                        "get_editor).");
    qv_json_node* o = qv_json_object();
    jset(o, "types", types);
    qv_mcp_req_structured(req, o);
}

void tool_list_stacks(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    ed_tab* tab = arg_block_tab(ed, req);
    if (!tab) return;
    // Laid out before the stacks are sorted and their positions reported.
    layout_tab(ed, &tab->pool);
    std::vector<int32_t> order = stacks_by_y(&tab->pool);
    qv_mcp_req_text(req, "Aba %d \"%s\": %d pilha(s)\n\n", tab_index(ed, tab), tab->name,
                    (int32_t)order.size());
    qv_json_node* stacks = qv_json_array();
    // Made from the same `order` as the loop below, so one index serves both vectors.
    std::vector<std::string> texts = stack_texts(ed, tab, order);
    for (size_t i = 0; i < order.size(); ++i)
        jpush(stacks, stack_report(ed, tab, order[i], texts[i].c_str(), req));
    qv_json_node* o = qv_json_object();
    jset(o, "tab", qv_json_number(tab_index(ed, tab)));
    jset(o, "stacks", stacks);
    qv_mcp_req_structured(req, o);
}

void tool_get_scratchblocks(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    ed_tab* tab = arg_block_tab(ed, req);
    int32_t block = -1;
    // Two different negatives meet here: a negative return ends the call, while `block` left at -1
    // means that no stack was named and the whole tab is wanted.
    if (!tab || arg_block(ed, req, tab, "stack", false, &block) < 0) return;
    layout_tab(ed, &tab->pool);
    // Any block of the stack may be named; stack_root climbs to its top.
    char* code = sb_export(ed, tab, block >= 0 ? stack_root(&tab->pool, block) : -1);
    qv_mcp_req_text(req, "%s", code && code[0] ? code : "(aba vazia)");
    std::free(code);
}

void tool_run(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    int32_t block = -1;
    int32_t t = -1;
    // With "stack" the tab must be one with blocks and the block must be found; without it any tab
    // that arg_tab accepts will do.
    if (qv_mcp_req_has(req, "stack")) {
        ed_tab* tab = arg_block_tab(ed, req);
        if (!tab || arg_block(ed, req, tab, "stack", true, &block) < 0) return;
        t = tab_index(ed, tab);
    } else {
        t = arg_tab(ed, req);
        if (t < 0) return;
    }
    // Checked whole before anything changes: only now is the tab shown.
    if (t != ed->current_tab) tab_select(ed, t);
    // run_click gets a block index but no tab, and indices hold within one tab, so the tab has to
    // be selected before this.
    if (block >= 0)
        run_click(ed, block);
    else
        run_flag(ed);
    qv_mcp_req_text(req,
                    "Iniciado. Os scripts rodam a cada quadro do editor: chame get_output "
                    "para ver a saida (e stop para parar um \"sempre\").\n");
    output_report(ed, req);
}

void tool_stop(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    // Stops first, so that the report below shows the state after the stop.
    vm_stop(ed);
    qv_mcp_req_text(req, "Parado.\n");
    output_report(ed, req);
}

void tool_get_output(void* context, qv_mcp_req* req) {
    output_report(static_cast<ed_state*>(context), req);
}
