// Starting, stopping and resetting runs, and the capture of standard output into the
// console while the machine runs.
#include "run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../user/user.h"
#include "../views/views.h"
#include "../vm/jit.h"
#include "../vm/vm.h"
#include "ed.h"
#include "quovix/input.h"
#include "quovix/json.h"
#include "quovix/modules.h"
#include "quovix/util/utf8.h"

namespace {

// Everything one slice may print that reaches the console.
constexpr size_t k_capture_max = 16383;
// Bytes of the capture file already moved into the console (cap_drain).
size_t s_cap_taken;

void common_start(ed_state* ed) {
    g_active_ed = ed;
    bool was_running = ed->running;
    // The reset comes first: re-made user-block types must not outlive runtime blocks.
    run_reset(ed);
    if (!was_running) define_sync(ed);
    ed->vm_error = 0;
    ed->vm_error_text[0] = '\0';
    ed->steps = 0;
    ed->call_depth = 0;
    ed->slice_start = vm_now_ms(ed);
    ed->run_pool = &ed->tabs[ed->current_tab].pool;
    ed->run_var_count = qv_vars_global_count();
}

void not_running(ed_state* ed) {
    ed->running = 0;
    ed->thread_count = 0;
    ed->runnable_count = 0;
    ed->run_pool = nullptr;
    palette_rebuild(ed);
}

bool start_thread(ed_state* ed, ed_pool* pool, int32_t top) {
    if (ed->thread_count >= ED_THREADS) return false;
    ed_vm_thread* th = &ed->threads[ed->thread_count++];
    th->frame_count = 0;
    th->scope = qv_vars_scope_new(nullptr);
    vm_push(ed, th, pool, top, 0);
    ed->running = 1;
    return true;
}

// A JSON value that plots as points: an array of at least two arrays of at least two.
uint32_t points_in(qv_value v) {
    qv_json_node* node = qv_value_as_json(v);
    return node && json_is_points(node) ? qv_json_array_length(node) : 0;
}

void bubble_clear(ed_state* ed) {
    if (ed->bubble_json) qv_json_release(ed->bubble_json);
    if (ed->bubble_image) qv_image_release(ed->bubble_image);
    ed->bubble_json = nullptr;
    ed->bubble_image = nullptr;
    ed->bubble_value[0] = '\0';
    ed->bubble_type[0] = '\0';
}

void bubble_fill(ed_state* ed, int32_t root, int32_t shape, qv_value v) {
    bubble_clear(ed);
    ed->bubble_block = root;
    uint32_t points = points_in(v);
    const char* type = points ? "lista de pontos" : qv_value_type_name(v);
    std::snprintf(ed->bubble_type, sizeof ed->bubble_type, "%.47s", type ? type : "");
    if (shape == 5 && (v.kind == QV_INTEGER || v.kind == QV_REAL)) {
        bool truth = v.kind == QV_INTEGER ? v.payload.i != 0 : !(v.payload.r == 0.0);
        std::snprintf(ed->bubble_type, sizeof ed->bubble_type, "booleano");
        std::snprintf(ed->bubble_value, sizeof ed->bubble_value, "%s",
                      truth ? "verdadeiro" : "falso");
    } else if (points) {
        ed->bubble_json = qv_value_as_json(v);
        qv_json_retain(ed->bubble_json);
        std::snprintf(ed->bubble_value, sizeof ed->bubble_value, "%u pontos", points);
    } else if (qv_image* image = qv_value_as_image(v)) {
        ed->bubble_image = image;
        qv_image_retain(image);
        std::snprintf(ed->bubble_value, sizeof ed->bubble_value, "%dx%d", image->width,
                      image->height);
    } else {
        qv_value_to_text(v, ed->bubble_value, sizeof ed->bubble_value);
        if (!ed->bubble_value[0])
            std::snprintf(ed->bubble_value, sizeof ed->bubble_value, "(vazio)");
    }
}

void clear_previews(ed_pool* pool, bool types) {
    for (int32_t i = 0; i < pool->count; ++i) {
        if (!pool->blocks[i].used) continue;
        pool->blocks[i].preview = nullptr;
        if (types) pool->blocks[i].type = nullptr;
    }
}

// Reads with pread: the capture file shares its offset with standard output, which
// must keep writing where it was.
void append_capture(ed_state* ed, size_t upto) {
    if (s_cap_taken >= upto || s_cap_taken >= k_capture_max) return;
    size_t want = upto - s_cap_taken;
    bool limited = want > k_capture_max - s_cap_taken;
    if (limited) want = k_capture_max - s_cap_taken;
    // One byte more than is taken shows whether the limit falls inside a character.
    char buffer[k_capture_max + 2];
    ssize_t got = pread(fileno(ed->cap_file), buffer, want + 1, static_cast<off_t>(s_cap_taken));
    if (got <= 0) return;
    size_t kept = static_cast<size_t>(got) < want ? static_cast<size_t>(got) : want;
    if (limited) kept = quovix::util::utf8_cut_length(buffer, static_cast<size_t>(got), want);
    buffer[kept] = '\0';
    s_cap_taken = limited ? k_capture_max : s_cap_taken + kept;
    // A NUL printed by a block ends the text there; what follows it is dropped.
    stage_append(ed, buffer);
}

}  // namespace

void cap_begin(ed_state* ed) {
    if (ed->cap_file) return;  // already capturing
    std::fflush(stdout);
    ed->cap_saved_fd = -1;
    ed->cap_file = std::tmpfile();
    if (!ed->cap_file) return;  // no capture: the run prints to the real output
    int saved = dup(STDOUT_FILENO);
    if (saved < 0) {
        std::fclose(ed->cap_file);
        ed->cap_file = nullptr;
        return;
    }
    if (dup2(fileno(ed->cap_file), STDOUT_FILENO) < 0) {
        close(saved);
        std::fclose(ed->cap_file);
        ed->cap_file = nullptr;
        return;
    }
    ed->cap_saved_fd = saved;
    s_cap_taken = 0;
}

void cap_drain(ed_state* ed) {
    if (!ed->cap_file || ed->cap_saved_fd < 0) return;
    std::fflush(stdout);
    off_t end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (end > 0) append_capture(ed, static_cast<size_t>(end));
}

void cap_end(ed_state* ed) {
    qv_rt* rt = ed->runtime;
    if (ed->cap_file && ed->cap_saved_fd >= 0) {
        std::fflush(stdout);
        off_t end = lseek(STDOUT_FILENO, 0, SEEK_END);
        dup2(ed->cap_saved_fd, STDOUT_FILENO);
        close(ed->cap_saved_fd);
        ed->cap_saved_fd = -1;
        if (end > 0) append_capture(ed, static_cast<size_t>(end));
    }
    if (ed->cap_file) std::fclose(ed->cap_file);
    ed->cap_file = nullptr;
    ed->cap_saved_fd = -1;
    if (quovix_last_error(rt)[0]) {
        // The line is cut to 511 bytes, on a character boundary and keeping its line break.
        char text[512 - 10], line[512];
        quovix::util::utf8_copy(text, sizeof text, quovix_last_error(rt));
        std::snprintf(line, sizeof line, "[AVISO] %s\n", text);
        quovix_clear_error(rt);
        stage_append(ed, line);
    }
    if (ed->vm_error_text[0]) {
        char line[200];
        std::snprintf(line, sizeof line, "[ERRO] %s\n", ed->vm_error_text);
        ed->vm_error_text[0] = '\0';
        stage_append(ed, line);
    }
}

namespace {

void reset_run(ed_state* ed, bool keep_held) {
    for (int32_t i = 0; i < ed->thread_count && i < ED_THREADS; ++i) {
        if (ed->threads[i].scope) qv_vars_scope_free(ed->threads[i].scope);
        ed->threads[i].scope = nullptr;
        ed->threads[i].frame_count = 0;
    }
    qv_vars_scope_set(nullptr);
    // Locals left in the user blocks' scopes go with the run (a new call makes its scope);
    // not under a call, whose scope is current.
    for (int32_t d = 0; ed->call_depth == 0 && d < ED_CALL_MAX; ++d) {
        if (ed->call_scopes[d]) qv_vars_scope_free(ed->call_scopes[d]);
        ed->call_scopes[d] = nullptr;
    }
    ++ed->rt_generation;
    ed->thread_count = 0;
    ed->runnable_count = 0;
    ed->running = 0;
    std::memset(ed->rt_hash, 0, sizeof ed->rt_hash);
    ed->rt_used = 0;
    rt_overflow_clear(ed);
    rt_retired_clear(ed);
    jit_reset(ed);
    rt_plans_clear();
    rt_destroy_tracked(ed, keep_held);
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t)
        clear_previews(&ed->tabs[t].pool, false);
}

}  // namespace

void run_reset(ed_state* ed) { reset_run(ed, true); }

void run_reset_all(ed_state* ed) {
    reset_run(ed, false);
    rt_forget_lost(ed);
}

void invalidate_types(ed_state* ed) {
    // A value a variable holds depends on its own type only: the blocks of a type that goes
    // are let go by whoever makes it go (rt_release_types).
    reset_run(ed, true);
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t)
        clear_previews(&ed->tabs[t].pool, true);
    for (int32_t u = 0; u < ed->user_count && u < ED_USER_MAX; ++u)
        if (ed->users[u].body) clear_previews(&ed->users[u].body->pool, true);
    clear_previews(&ed->flyout.pool, true);
}

namespace {

std::vector<ed_state*> s_watching;

bool of_library(const qv_type_block* type, const void* library) {
    return type->base.owner == static_cast<const qv_library*>(library);
}

void library_going(qv_library* library, void*) {
    for (ed_state* ed : s_watching) {
        invalidate_types(ed);
        rt_release_types(ed, of_library, library);
    }
}

}  // namespace

// One watcher serves every editor; other watchers (a plug-in's) stand beside it. It is never
// taken out: a plug-in that fills the table in between would keep the next editor out.
bool run_hear_unloads() {
    if (qv_api_watch_unloads(library_going, nullptr)) return true;
    std::fprintf(stderr,
                 "quovix-editor: o editor não será avisado das libraries descarregadas: %s\n",
                 qv_api_last_error());
    return false;
}

bool run_watch_unloads(ed_state* ed, bool on) {
    auto at = std::find(s_watching.begin(), s_watching.end(), ed);
    if (on && at == s_watching.end()) s_watching.push_back(ed);
    if (!on && at != s_watching.end()) s_watching.erase(at);
    return !on || run_hear_unloads();
}

void run_flag(ed_state* ed) {
    common_start(ed);
    ed->console[0] = '\0';
    qv_input_timer_reset();
    ed_pool* pool = ed->run_pool;
    int32_t n = pool->tops_count;
    int32_t* order =
        n ? static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(n))) : nullptr;
    if (n && !order) n = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Insertion sort by y keeps the list's order among equal heights.
        int32_t top = pool->tops[i], j = i;
        while (j > 0 && pool->blocks[order[j - 1]].y > pool->blocks[top].y) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = top;
    }
    int32_t matching = 0, refused = 0;
    for (int32_t i = 0; i < n; ++i) {
        qv_type_block* t = blk_type(ed, &pool->blocks[order[i]]);
        if (!t || !t->event || std::strcmp(t->event, "bandeira") != 0) continue;
        ++matching;
        if (!start_thread(ed, pool, order[i])) ++refused;
    }
    std::free(order);
    if (refused) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "[AVISO] no máximo %d scripts rodam juntos; %d não foram iniciados\n",
                      ED_THREADS, refused);
        stage_append(ed, line);
    }
    if (matching == 0) {
        not_running(ed);
        stage_append(ed, "Nenhum script começa com \"quando a bandeira for clicado\".\n");
        return;
    }
    vm_frame(ed);
}

void run_click(ed_state* ed, int32_t index) {
    ed_pool* pool = &ed->tabs[ed->current_tab].pool;
    if (index < 0 || index >= pool->count || !pool->blocks[index].used) return;
    int32_t root = stack_root(pool, index);
    qv_type_block* rt_type = blk_type(ed, &pool->blocks[root]);
    int32_t shape = shape_of(rt_type);
    common_start(ed);
    if (shape != 4 && shape != 5) {
        start_thread(ed, pool, root);
        vm_frame(ed);
        return;
    }
    cap_begin(ed);
    ++g_vm_entries;
    qv_value v = eval_reporter(ed, pool, root);
    cap_end(ed);
    bubble_fill(ed, root, shape, v);
    qv_value_free(&v);
    not_running(ed);
}

void vm_stop(ed_state* ed) {
    bool was_running = ed->running;
    run_reset(ed);
    if (was_running) not_running(ed);
}

void run_free(ed_state* ed) {
    for (int32_t d = 0; d < ED_CALL_MAX; ++d) {
        std::free(ed->call_threads[d]);
        ed->call_threads[d] = nullptr;
        if (ed->call_scopes[d]) qv_vars_scope_free(ed->call_scopes[d]);
        ed->call_scopes[d] = nullptr;
    }
    rt_overflow_clear(ed);
    rt_retired_clear(ed);
    std::free(ed->tracked);
    ed->tracked = nullptr;
    ed->tracked_count = ed->tracked_capacity = 0;
    jit_free(ed);
}
