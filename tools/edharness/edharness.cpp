// The headless editor harness (see edharness.h and tools/edharness.md).
#include "edharness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "../../src/core/linked.h"
#include "ed.h"
#include "quovix/util/utf8.h"
#include "run/run.h"
#include "vm/vm.h"

namespace edh {

// Runs one editor scene without a display, so that code can build block stacks, run them and read
// the result as text. open() sets up the runtime, libraries, input block and scene, and makes the
// harness the editor's clock, which the other calls then share. build() walks a JSON description
// recursively into the current tab's pool and records the named blocks. Runs are stepped through
// slice() and run_until_idle(), while frame() and input_frame() set input outputs, evaluate the
// scene and keep its draw list. The dump functions follow the same links that the builder makes.
struct harness {
    qv_rt* rt = nullptr;
    qv_block* input = nullptr;
    qv_block* scene = nullptr;
    uint32_t now = 0;
    uint32_t tick = 1;
    // Pool indices by the "id" of a description. They pile up over several builds until one with
    // "clear" empties the map, and an id used twice means the later block.
    std::map<std::string, int32_t> ids;
    std::string last_list;
};

namespace {

// The count is taken from the array itself, so a name added here is registered without any other
// change.
const char* const k_language[] = {
    "quovix-events",    "quovix-control",    "quovix-errors", "quovix-input",
    "quovix-operators", "quovix-number",     "quovix-string", "quovix-variables",
    "quovix-vector",    "quovix-appearance", "quovix-pen",
};

// Returns the time before moving it: with a start of 1000 and a tick of 1, successive reads give
// 1000, 1001, 1002. Code that loops until some time has passed therefore gets there by reading
// alone.
uint32_t harness_clock(void* user) {
    harness* h = (harness*)user;
    uint32_t t = h->now;
    h->now += h->tick;
    return t;
}

// Always false, so a caller can store the reason and fail in one statement; a null error drops the
// reason.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// ------------------------------------------------------------------- building

struct builder {
    // The builder borrows all of these pointers. One builder serves every stack of a build() call,
    // so the first error is kept across stacks.
    harness* h;
    ed_state* ed;
    ed_pool* pool;
    std::string* error;
    int depth = 0;

    int32_t chain(const qv_json_node* list);

    // One block object: {"type", "inputs", "mouths", "literal", "id", "x", "y"}.
    int32_t block(const qv_json_node* node) {
        // Checked before depth is raised. A negative result is a failure here whatever its value,
        // unlike in chain(), where -1 is an empty list.
        if (qv_json_kind(node) != QV_JSON_OBJECT) return bad("a block must be an object");
        // Counts nesting, not length: a finished block takes its level back, so a chain of 1000
        // blocks stays at one level, while the 301st block inside another is refused. This bounds
        // the recursion through inputs() and mouths().
        if (++depth > 300) return bad("description nested too deeply");
        qv_json_node* type_node = qv_json_object_get(node, "type");
        const char* type_name = qv_json_as_string(type_node);
        qv_type_block* type = type_name ? qv_type_block_find(ed->runtime, type_name) : nullptr;
        int32_t index = blk_new(pool, type);
        // A type the runtime does not know still gives a block. Its name is copied in by hand
        // because there is no type to take it from.
        if (index >= 0 && !type && type_name) {
            quovix::util::utf8_copy(pool->blocks[index].type_name, ED_TYPE_NAME, type_name);
        }
        // Released only now because type_name points to text read from this node.
        qv_json_release(type_node);
        if (index < 0) return bad("no room for a block");
        if (qv_json_node* id = qv_json_object_get(node, "id")) {
            if (const char* s = qv_json_as_string(id)) h->ids[s] = index;
            qv_json_release(id);
        }
        if (qv_json_node* lit = qv_json_object_get(node, "literal")) {
            if (const char* s = qv_json_as_string(lit))
                quovix::util::utf8_copy(pool->blocks[index].literal, ED_LITERAL_TEXT, s);
            qv_json_release(lit);
        }
        if (!inputs(node, index) || !mouths(node, index)) return -1;
        --depth;
        return index;
    }

    // Text and numbers are stored as the input's own text, an object becomes a nested block and an
    // array a nested chain. Other kinds, such as null, leave the input untouched, so a description
    // can skip a position. Entries from ED_MAX_INPUTS on are ignored.
    bool inputs(const qv_json_node* node, int32_t index) {
        qv_json_node* list = qv_json_object_get(node, "inputs");
        bool ok = true;
        for (uint32_t k = 0; list && ok && k < qv_json_array_length(list) && k < ED_MAX_INPUTS;
             ++k) {
            qv_json_node* in = qv_json_array_get(list, k);
            uint32_t kind = qv_json_kind(in);
            if (kind == QV_JSON_STRING) {
                quovix::util::utf8_copy(pool->blocks[index].input_text[k], ED_INPUT_TEXT,
                                        qv_json_as_string(in));
            } else if (kind == QV_JSON_NUMBER) {
                qv_json_format_number(qv_json_as_number(in, 0), pool->blocks[index].input_text[k],
                                      ED_INPUT_TEXT);
            } else if (kind == QV_JSON_OBJECT) {
                int32_t r = block(in);
                // Link slots share one numbering: 0 is next, mouths start at 1 and inputs at 4.
                // Input 0 is thus slot 4 and input 2 slot 6.
                ok = r >= 0 && link(index, (int32_t)k + 4, r);
            } else if (kind == QV_JSON_ARRAY) {
                int32_t head = chain(in);
                // An empty array gives -1, which passes with nothing to link; only -2 stops the
                // loop.
                ok = head >= -1 && (head < 0 || link(index, (int32_t)k + 4, head));
            }
            qv_json_release(in);
        }
        qv_json_release(list);
        return ok;
    }

    bool mouths(const qv_json_node* node, int32_t index) {
        qv_json_node* list = qv_json_object_get(node, "mouths");
        bool ok = true;
        for (uint32_t m = 0; list && ok && m < qv_json_array_length(list) && m < ED_MAX_MOUTHS;
             ++m) {
            qv_json_node* body = qv_json_array_get(list, m);
            int32_t head = chain(body);
            // Mouth 0 is slot 1, since slot 0 is the next link. An empty body is accepted and
            // leaves the mouth open.
            ok = head >= -1 && (head < 0 || link(index, (int32_t)m + 1, head));
            qv_json_release(body);
        }
        qv_json_release(list);
        return ok;
    }

    // The pool decides whether a link is allowed. A refusal puts the editor's status text into the
    // reason.
    bool link(int32_t parent, int32_t slot, int32_t child) {
        if (blk_link(pool, parent, slot, child)) return true;
        bad("link refused: " + std::string(ed->status));
        return false;
    }

    // Keeps the first reason, which is the innermost one, as failures are reported again on the
    // way out. Relies on build() having cleared the string. The -2 suits both block() and chain().
    int32_t bad(const std::string& why) {
        if (error && error->empty()) *error = why;
        return -2;
    }
};

// A chain: an array of blocks linked through next; -1 for an empty array, -2 on failure.
int32_t builder::chain(const qv_json_node* list) {
    if (qv_json_kind(list) != QV_JSON_ARRAY) return bad("a chain must be an array");
    int32_t head = -1, prev = -1;
    for (uint32_t i = 0; i < qv_json_array_length(list); ++i) {
        qv_json_node* item = qv_json_array_get(list, i);
        int32_t b = block(item);
        // Released before the result is checked, so the early returns below do not leak the item.
        qv_json_release(item);
        if (b < 0) return -2;
        // Slot 0 joins the block to the one before it; the first block has no predecessor and
        // becomes the head.
        if (prev >= 0 && !link(prev, 0, b)) return -2;
        if (head < 0) head = b;
        prev = b;
    }
    return head;
}

// ------------------------------------------------------------------- dumping

void dump_chain(std::string& out, ed_pool* pool, int32_t head, int level, const char* tag);

// Writes the block's own line first, then its inputs and mouths one level deeper, each through
// dump_chain(), as an input may hold a whole chain.
void dump_block(std::string& out, ed_pool* pool, int32_t i, int level, const char* tag) {
    const ed_block& b = pool->blocks[i];
    // Appended whole: a line is never cut, so no character is split.
    out.append((size_t)level * 2, ' ');
    out += tag;
    out += "#" + std::to_string(i) + " " + b.type_name;
    for (int k = 0; k < ED_MAX_INPUTS; ++k) {
        // Text is shown only where no block sits in the input, and empty text is left out. Input 1
        // holding 5 is written as [1]="5".
        if (b.input[k] >= 0 || !b.input_text[k][0]) continue;
        out += " [" + std::to_string(k) + "]=\"" + b.input_text[k] + "\"";
    }
    out += "\n";
    for (int k = 0; k < ED_MAX_INPUTS; ++k)
        if (b.input[k] >= 0) {
            char t[16];
            std::snprintf(t, sizeof t, "in%d: ", k);
            dump_chain(out, pool, b.input[k], level + 1, t);
        }
    for (int m = 0; m < ED_MAX_MOUTHS; ++m)
        if (b.mouth[m] >= 0) {
            char t[16];
            std::snprintf(t, sizeof t, "mouth%d: ", m);
            dump_chain(out, pool, b.mouth[m], level + 1, t);
        }
}

void dump_chain(std::string& out, ed_pool* pool, int32_t head, int level, const char* tag) {
    int steps = 0;
    // The step count stops a chain whose next links form a loop: no more than pool->count blocks
    // are written. blk_at() ends the walk at an index that is no block.
    for (int32_t i = head; blk_at(pool, i) && steps++ < pool->count; i = pool->blocks[i].next) {
        dump_block(out, pool, i, level, tag);
        // Only the first block of a chain carries the tag, such as "mouth0: "; those below it
        // follow by indentation.
        tag = "";
    }
}

}  // namespace

harness* open(const options& opts, std::string* error) {
    harness* h = new harness;
    h->now = opts.start_ms;
    h->tick = opts.tick_ms;
    if (!quovix_init(&h->rt, nullptr)) {
        fail(error, "quovix_init failed");
        // Plain delete, not close(): there is no scene or runtime to take down yet.
        delete h;
        return nullptr;
    }
    // Headless whatever the environment: a display must not change what a test sees.
    qv_graphics_set_backend(qv_graphics_null_backend());
    // Tests reach the MCP server in-process; many harnesses at once must not race for the
    // editor's ports unless a test asks for one.
    setenv("QUOVIX_MCP_PORT", "0", 0);
    for (int i = 0; i < opts.path_count; ++i) qv_editor_preload(opts.paths[i]);
    qv_api_init(h->rt);
    const char* const* names = opts.libraries ? opts.libraries : k_language;
    int count = opts.libraries ? opts.library_count : (int)(sizeof k_language / sizeof *k_language);
    for (int i = 0; i < count; ++i) {
        qv::library_getter get = qv::find_linked_library(names[i]);
        // A library that is not linked in or is refused fails the whole open, unlike the graphics
        // library below.
        if (!get || !qv_library_register(h->rt, get())) {
            fail(error, std::string("library not registered: ") + names[i]);
            // close() copes with a harness that is only partly built, since it tests the scene and
            // the runtime separately.
            close(h);
            return nullptr;
        }
    }
    qv::library_getter graphics = qv::find_linked_library("quovix-graphics");
    if (graphics) qv_library_register(h->rt, graphics());
    qv_library_register(h->rt, qv_editor_get_library());
    qv_type_block* in_type = qv_type_block_find(h->rt, "Graphics.Input");
    qv_type_block* scene_type = qv_type_block_find(h->rt, "Editor.Scene");
    // The input block is optional. Without it frame() evaluates the scene alone and input_frame()
    // returns false.
    h->input = in_type ? qv_block_create(h->rt, in_type) : nullptr;
    h->scene = scene_type ? qv_block_create(h->rt, scene_type) : nullptr;
    if (!h->scene) {
        fail(error, std::string("Editor.Scene not created: ") + quovix_last_error(h->rt));
        close(h);
        return nullptr;
    }
    // Connects the input block to the scene's input 0, so outputs written to the block are what
    // the scene reads.
    if (h->input) qv_block_set_default(h->scene, 0, qv_value_block(h->input));
    ed_state* ed = editor(h);
    // The clock keeps a bare pointer to the harness, so the harness must outlive the editor;
    // close() deletes it last.
    ed->clock = harness_clock;
    ed->clock_user = h;
    return h;
}

void close(harness* h) {
    if (!h) return;
    // The editor goes first, as in the program: its run's blocks are all still alive.
    if (h->scene) qv_block_destroy(h->scene, h->rt);
    if (h->rt) quovix_deinit(&h->rt);
    delete h;
}

qv_rt* runtime(harness* h) { return h->rt; }
ed_state* editor(harness* h) { return ed_of_scene(h->scene); }
qv_block* scene(harness* h) { return h->scene; }
qv_block* input(harness* h) { return h->input; }

int build(harness* h, const char* json, std::string* error) {
    if (error) error->clear();
    char why[256] = "";
    qv_json_node* root = qv_json_parse(json, why, sizeof why);
    // The comma turns the failure into -1; returning the false of fail() would read as 0 stacks
    // built.
    if (!root) return fail(error, std::string("description: ") + why), -1;
    ed_state* ed = editor(h);
    g_active_ed = ed;
    ed_tab* tab = cur_tab(ed);
    builder b{h, ed, &tab->pool, error};
    if (qv_json_node* clear = qv_json_object_get(root, "clear")) {
        if (qv_json_as_bool(clear, false)) {
            // The run is reset before the blocks it may be working on are freed.
            run_reset(ed);
            while (tab->pool.tops_count > 0) free_tree(ed, &tab->pool, tab->pool.tops[0]);
            // The old indices name freed blocks, and new blocks may take the same places.
            h->ids.clear();
        }
        qv_json_release(clear);
    }
    qv_json_node* stacks = qv_json_object_get(root, "stacks");
    int built = 0;
    for (uint32_t s = 0; stacks && s < qv_json_array_length(stacks); ++s) {
        qv_json_node* stack = qv_json_array_get(stacks, s);
        qv_json_node* blocks = qv_json_object_get(stack, "blocks");
        qv_json_node* x = qv_json_object_get(stack, "x");
        qv_json_node* y = qv_json_object_get(stack, "y");
        // A stack without "blocks" counts as a failure (-2), while an empty array gives -1 and is
        // passed over without being counted.
        int32_t head = blocks ? b.chain(blocks) : -2;
        if (head >= 0) {
            tab->pool.blocks[head].x = (float)qv_json_as_number(x, 40);
            // Without a position stacks are spread downwards: the first at y 40, the second at
            // 240, the third at 440. Skipped empty stacks use up a place too.
            tab->pool.blocks[head].y = (float)qv_json_as_number(y, 40 + 200.0 * s);
            top_add(&tab->pool, head);
            ++built;
        }
        qv_json_release(x);
        qv_json_release(y);
        qv_json_release(blocks);
        qv_json_release(stack);
        // Tested after the releases, so breaking off leaves no node of this stack behind.
        if (head < -1) {
            built = -1;
            if (error && error->empty()) *error = "bad stack";
            break;
        }
    }
    qv_json_release(stacks);
    qv_json_release(root);
    return built;
}

int32_t block(harness* h, const char* id) {
    auto it = h->ids.find(id);
    return it == h->ids.end() ? -1 : it->second;
}

uint32_t now(harness* h) { return h->now; }
void set_now(harness* h, uint32_t ms) { h->now = ms; }
void advance(harness* h, uint32_t ms) { h->now += ms; }
void set_tick(harness* h, uint32_t ms) { h->tick = ms; }

void flag(harness* h) { run_flag(editor(h)); }
void click(harness* h, int32_t index) { run_click(editor(h), index); }
void stop(harness* h) { vm_stop(editor(h)); }

bool slice(harness* h) {
    ed_state* ed = editor(h);
    if (!ed->running) return false;
    vm_frame(ed);
    return true;
}

// A result below max means that the run ended; a result equal to max leaves it open, so check
// running as well.
int run_until_idle(harness* h, int max, uint32_t ms) {
    int n = 0;
    while (n < max && editor(h)->running) {
        advance(h, ms);
        slice(h);
        ++n;
    }
    return n;
}

// The frame's draw list, one command a line, for draw_list.
static void keep_list(harness* h, const qv_renderable* list) {
    h->last_list.clear();
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        char line[256];
        std::snprintf(line, sizeof line, "%u %.1f %.1f %.1f %.1f%s%s\n", c.kind, c.x, c.y, c.w, c.h,
                      c.kind == QV_DRAW_TEXT ? " " : "", c.kind == QV_DRAW_TEXT ? c.text : "");
        h->last_list += line;
    }
}

// Unlike input_frame(), this does not move the clock by a frame. When nothing is drawn, the text
// of the earlier draw list stays.
int frame(harness* h, int key) {
    if (h->input) {
        qv_block_eval(h->input, h->rt);
        // Set after the evaluation, so that the key replaces whatever the block itself put out.
        qv_block_set_output(h->input, 10, qv_value_integer(key));
    }
    h->scene->dirty = 1;
    qv_block_eval(h->scene, h->rt);
    qv_renderable* list = nullptr;
    if (!h->scene->type->on_draw || !h->scene->type->on_draw(h->scene, h->rt, &list) || !list)
        return -1;
    keep_list(h, list);
    int n = (int)list->count;
    qv_renderable_release(list);
    return n;
}

int32_t flyout_entry(const ed_state* ed, const char* type_name) {
    for (int32_t i = 0; i < ed->fly_count; ++i) {
        const ed_fly_entry& e = ed->fly_entries[i];
        if (e.kind != 2) continue;
        // The entry's block is an index into the flyout's own pool, not into the tab's.
        if (!type_name || !std::strcmp(ed->flyout.pool.blocks[e.block].type_name, type_name))
            return i;
    }
    return -1;
}

// The points 3,4 and 5,6 with a count of 2 become [[3,4],[5,6]]. The array made here is not
// released: its reference goes out with the returned value.
qv_value touch_list(const float* xy, int count) {
    qv_json_node* touches = qv_json_array();
    for (int i = 0; i < count; ++i) {
        qv_json_node* point = qv_json_array();
        // Storing retains: each node made here is released after it is stored.
        for (float c : {xy[2 * i], xy[2 * i + 1]}) {
            qv_json_node* n = qv_json_number(c);
            qv_json_array_push(point, n);
            qv_json_release(n);
        }
        qv_json_array_push(touches, point);
        qv_json_release(point);
    }
    qv_value v = {QV_JSON, {}};
    v.payload.json = touches;
    return v;
}

bool input_frame(harness* h, const frame_input& in) {
    qv_block* block = h->input;
    if (!block) return false;
    qv_block_eval(block, h->rt);
    // Refuses the block before any output is written, so a frame is never half given.
    if (block->n_outputs < 29u) return false;
    auto real = [&](uint32_t n, double v) { qv_block_set_output(block, n, qv_value_real(v)); };
    auto integer = [&](uint32_t n, int64_t v) {
        qv_block_set_output(block, n, qv_value_integer(v));
    };
    real(0, in.x);
    real(1, in.y);
    // The frame of the press counts as held too, even when the caller sets only l_down.
    integer(2, in.l_held || in.l_down);
    integer(4, in.l_down);
    integer(5, in.l_up);
    integer(6, in.r_down);
    real(8, in.wheel_x);
    real(9, in.wheel_y);
    integer(10, in.key);
    integer(11, in.mods);
    // Written even without text, so that the text of the frame before is not typed again. The
    // dropped file below works the same way.
    qv_block_set_output(block, 13, qv_value_text(in.text ? in.text : ""));
    integer(14, in.close);
    integer(15, in.win_w);
    qv_block_set_output(block, 17, qv_value_text(in.dropped ? in.dropped : ""));
    integer(16, in.win_h);
    integer(18, in.mods);
    integer(25, 1);
    // The main window at the desktop's origin: the desktop pointer, which the editor reads
    // while a view or tab has a window of its own, is the window's pointer in screen pixels.
    const ed_state* ed = editor(h);
    // A scale below 1, such as one not yet set, counts as 1. With a scale of 1.5, x 100 becomes
    // 150 on the desktop.
    float scale = ed && ed->desktop_scale >= 1 ? ed->desktop_scale : 1;
    integer(23, 0);
    integer(24, 0);
    real(26, in.x * scale);
    real(27, in.y * scale);
    if (block->n_outputs >= 30u) integer(29, in.press_ms);
    const float finger[2] = {in.x, in.y};
    // Without a touch the output is set to none, which lifts the finger of an earlier frame.
    qv_block_set_output(block, 20, in.touch ? touch_list(finger, 1) : qv_value_none());
    h->scene->dirty = 1;
    qv_block_eval(h->scene, h->rt);
    qv_renderable* list = nullptr;
    if (h->scene->type->on_draw && h->scene->type->on_draw(h->scene, h->rt, &list) && list) {
        keep_list(h, list);
        qv_renderable_release(list);
    }
    // Moved after the drawing, so the whole frame starts from the time the caller set.
    advance(h, 16);
    return true;
}

// Only the first byte is looked at, which is enough: any byte from 0x80 up belongs to a character
// outside ASCII and gives QV_KEY_OTHER. "A" gives QV_KEY_A with Shift, "!" gives QV_KEY_OTHER with
// Shift.
int key_of(const char* character, int* mods) {
    *mods = 0;
    unsigned char c = (unsigned char)character[0];
    if (c >= 'A' && c <= 'Z') *mods = QV_MOD_SHIFT;
    if (c >= 'a' && c <= 'z') return QV_KEY_A + (c - 'a');
    if (c >= 'A' && c <= 'Z') return QV_KEY_A + (c - 'A');
    // Kept apart from 1 to 9, so the code for 0 need not come right before the code for 1.
    if (c == '0') return QV_KEY_0;
    if (c >= '1' && c <= '9') return QV_KEY_1 + (c - '1');
    if (c == ' ') return QV_KEY_SPACE;
    if (c < 0x20 || c == 0x7F) return 0;
    if (c < 0x80 && std::strchr("~!@#$%^&*()_+{}|:\"<>?", c)) *mods = QV_MOD_SHIFT;
    return QV_KEY_OTHER;  // signs, and letters beyond a to z
}

// The copy of the input is changed, not the caller's. Its other fields repeat in every frame, so a
// set l_down would press once per character.
bool type_frames(harness* h, frame_input in, const char* text) {
    in.key = in.mods = 0;
    in.text = nullptr;
    if (!text || !text[0]) return input_frame(h, in);
    for (size_t i = 0; text && text[i];) {
        // Takes in the UTF-8 continuation bytes (10xxxxxx), so a character is never split: "é" is
        // the bytes C3 A9 and goes out as one frame with n = 2.
        size_t n = 1;
        while (text[i + n] && ((unsigned char)text[i + n] & 0xC0) == 0x80) ++n;
        std::string one(text + i, n);
        in.key = key_of(one.c_str(), &in.mods);
        in.text = one.c_str();
        if (!input_frame(h, in)) return false;
        i += n;
    }
    return true;
}

std::string console(harness* h) { return editor(h)->console; }

// The first line gives the tab, the run state and any error; each stack follows with its position
// and its blocks, starting at indent level 1.
std::string dump(harness* h) {
    ed_state* ed = editor(h);
    ed_tab* tab = cur_tab(ed);
    std::string out;
    out += "tab " + std::to_string(ed->current_tab) + "/" + std::to_string(ed->tab_count) + " \"" +
           tab->name + "\" running=" + std::to_string(ed->running) +
           " threads=" + std::to_string(ed->thread_count) + " error=\"" + ed->vm_error_text +
           "\"\n";
    for (int32_t t = 0; t < tab->pool.tops_count; ++t) {
        int32_t i = tab->pool.tops[t];
        char pos[64];
        std::snprintf(pos, sizeof pos, "stack at (%g, %g)\n", tab->pool.blocks[i].x,
                      tab->pool.blocks[i].y);
        out += pos;
        dump_chain(out, &tab->pool, i, 1, "");
    }
    return out;
}

std::string draw_list(harness* h) { return h->last_list; }

}  // namespace edh
