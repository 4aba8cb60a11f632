// The editor's machine on loops of blocks, with the JIT and without it (QUOVIX_NO_JIT=1,
// every block through its runtime block), beside lua5.4 (global and local variables) and
// python3 running the same loops in the same run. Our figure is the thread CPU time spent
// inside vm_frame (and run_flag, which runs the first slice), called back to back until the
// run ends.
//
//     build/bench/editor/editor_bench
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ed.h"
#include "quovix.h"
#include "quovix/editor.h"
#include "run/run.h"
#include "user/user.h"
#include "vm/vm.h"

extern "C" {
const qv_lib_desc* qv_events_get_library(void);
const qv_lib_desc* qv_control_get_library(void);
const qv_lib_desc* qv_errors_get_library(void);
const qv_lib_desc* qv_operators_get_library(void);
const qv_lib_desc* qv_variables_get_library(void);
const qv_lib_desc* qv_appearance_get_library(void);
const qv_lib_desc* qv_vector_get_library(void);
const qv_lib_desc* qv_pen_get_library(void);
}

namespace {

qv_rt* s_rt;
ed_state* s_ed;

double thread_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

ed_pool* pool() { return &s_ed->tabs[s_ed->current_tab].pool; }

int32_t blk(const char* type, const char* t0 = nullptr, const char* t1 = nullptr) {
    int32_t b = blk_new(pool(), qv_type_block_find(s_rt, type));
    if (b < 0) {
        std::fprintf(stderr, "editor_bench: no block %s\n", type);
        std::exit(1);
    }
    if (t0) std::snprintf(pool()->blocks[b].input_text[0], ED_INPUT_TEXT, "%s", t0);
    if (t1) std::snprintf(pool()->blocks[b].input_text[1], ED_INPUT_TEXT, "%s", t1);
    return b;
}

int32_t with(int32_t b, int32_t n, int32_t reporter) {
    attach_arg(pool(), b, n, reporter);
    return b;
}

void chain(int32_t parent, int32_t slot, std::initializer_list<int32_t> blocks) {
    for (int32_t b : blocks) {
        attach_insert(pool(), parent, slot, b);
        parent = b;
        slot = 0;
    }
}

void clear_tab() {
    vm_stop(s_ed);
    while (pool()->tops_count > 0) free_tree(s_ed, pool(), pool()->tops[0]);
}

int32_t flag_stack(float y) {
    int32_t hat = blk("Events.WhenRun");
    pool()->blocks[hat].x = 40;
    pool()->blocks[hat].y = y;
    top_add(pool(), hat);
    return hat;
}

// CPU milliseconds of the whole run.
double run_ms() {
    double start = thread_ms();
    run_flag(s_ed);
    while (s_ed->running) vm_frame(s_ed);
    return thread_ms() - start;
}

// Milliseconds one peer needs for a script, or -1 when it cannot run here.
double peer_ms(const char* command) {
    FILE* p = popen(command, "r");
    if (!p) return -1;
    double ms = -1;
    if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
    pclose(p);
    return ms;
}

double lua(const char* body) {
    std::string cmd = "/usr/bin/lua5.4 -e '";
    cmd += "local t0 = os.clock() ";
    cmd += body;
    cmd += " io.write((os.clock() - t0) * 1000)' 2>/dev/null";
    return peer_ms(cmd.c_str());
}

double python(const char* body) {
    std::string cmd = "/usr/bin/python3 -c '";
    cmd += "import time\nt0 = time.process_time()\n";
    cmd += body;
    cmd += "\nprint((time.process_time() - t0) * 1000)' 2>/dev/null";
    return peer_ms(cmd.c_str());
}

void jit_on(bool on) {
    if (on)
        unsetenv("QUOVIX_NO_JIT");
    else
        setenv("QUOVIX_NO_JIT", "1", 1);
}

// One loop in both modes, alternating, three runs each: the fastest of each mode (the
// first run of a loop also pays for growing what later runs reuse, such as the list).
struct modes {
    double jit, plain;
};

modes both(double (*loop)()) {
    modes best = {1e300, 1e300};
    for (int i = 0; i < 3; ++i) {
        jit_on(false);
        double p = loop();
        jit_on(true);
        double j = loop();
        if (p < best.plain) best.plain = p;
        if (j < best.jit) best.jit = j;
    }
    return best;
}

void row(const char* name, modes ours, double l, double l_local, double py) {
    std::printf("%-48s %8.1f %8.1f %7.1fx %8.1f %8.1f %8.1f %7.2fx\n", name, ours.jit, ours.plain,
                ours.jit > 0 ? ours.plain / ours.jit : 0.0, l, l_local, py,
                l > 0 ? ours.jit / l : 0.0);
}

double loop_change() {
    clear_tab();
    int32_t repeat = blk("Control.Repeat", "1000000");
    chain(flag_stack(40), 0, {blk("Variables.Set", "x", "0"), repeat});
    chain(repeat, 1, {blk("Variables.Change", "x", "1")});
    return run_ms();
}

double loop_expression() {
    clear_tab();
    int32_t repeat = blk("Control.Repeat", "1000000");
    chain(flag_stack(40), 0,
          {blk("Variables.Set", "x", "5"), blk("Variables.Set", "y", "0"), repeat});
    int32_t times = with(blk("Math.Mul", nullptr, "2"), 0, blk("Variables.Get", "x"));
    int32_t sum = with(with(blk("Math.Add"), 0, blk("Variables.Get", "y")), 1, times);
    int32_t mod = with(blk("Math.Mod", nullptr, "7"), 0, sum);
    chain(repeat, 1, {with(blk("Variables.Set", "y"), 1, mod)});
    return run_ms();
}

double loop_list() {
    // The list left by the previous run (the other mode's, as the modes alternate) is
    // emptied first, untimed: each run then pays for its own items only.
    clear_tab();
    chain(flag_stack(40), 0, {blk("List.Clear", "L")});
    run_ms();
    clear_tab();
    int32_t fill = blk("Control.Repeat", "100000");
    int32_t total =
        with(blk("Variables.Set", "s"), 1, with(blk("List.Sum"), 0, blk("List.Var", "L")));
    chain(flag_stack(40), 0, {blk("List.Clear", "L"), blk("Variables.Set", "i", "0"), fill, total});
    chain(fill, 1,
          {blk("Variables.Change", "i", "1"),
           with(blk("List.Push", nullptr, "L"), 0, blk("Variables.Get", "i"))});
    double ms = run_ms();
    const qv_value* s = qv_vars_get("s");
    if (!s || qv_value_as_number(*s, 0) != 5000050000.0)
        std::fprintf(stderr, "editor_bench: wrong list sum\n");
    return ms;
}

// fib 18 as a user block calling itself, `times` times in one run (8361 calls each), as
// lua5.4 runs it 100 times in one script.
double fib_calls_per_second_once(int times) {
    clear_tab();
    ed_user_block* ub = user_find(s_ed, "fib");
    if (!ub) {
        ub = user_add(s_ed, "fib");
        ub->parts[0] = {ED_PART_VALUE, "n"};
        ub->n_parts = 1;
        comp_build_input_names(ub);
        comp_make_type(s_ed, ub);
    }
    int32_t head = blk("Port.Define", "fib");
    pool()->blocks[head].x = 400;
    top_add(pool(), head);
    int32_t branch = with(blk("Control.IfElse"), 0,
                          with(blk("Operators.Lt", nullptr, "2"), 0, blk("Port.In", "n")));
    chain(head, 0, {branch});
    chain(branch, 1, {with(blk("Port.Out", "resultado"), 1, blk("Port.In", "n"))});
    int32_t left =
        with(blk("User.fib"), 0, with(blk("Math.Sub", nullptr, "1"), 0, blk("Port.In", "n")));
    int32_t right =
        with(blk("User.fib"), 0, with(blk("Math.Sub", nullptr, "2"), 0, blk("Port.In", "n")));
    chain(branch, 2,
          {with(blk("Port.Out", "resultado"), 1, with(with(blk("Math.Add"), 0, left), 1, right))});
    int32_t call = blk("User.fib", "18");
    int32_t repeat = blk("Control.Repeat", std::to_string(times).c_str());
    chain(flag_stack(40), 0, {repeat});
    chain(repeat, 1, {with(blk("Variables.Set", "f"), 1, call)});
    double ms = run_ms();
    const qv_value* f = qv_vars_get("f");
    if (!f || qv_value_as_number(*f, 0) != 2584.0)
        std::fprintf(stderr, "editor_bench: wrong fib\n");
    return 8361.0 * times / (ms / 1000.0);
}

// The fastest of three runs, as for the loops.
double fib_calls_per_second(int times) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        double calls = fib_calls_per_second_once(times);
        if (calls > best) best = calls;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument names the one loop to run (1 to 3, 4 the user-block calls), without the
    // peers: for profiling.
    int only = argc > 1 ? std::atoi(argv[1]) : 0;
    // QUOVIX_NO_JIT=1 in the environment runs everything without the JIT.
    const char* no_jit = std::getenv("QUOVIX_NO_JIT");
    bool jit_allowed = !(no_jit && no_jit[0] && no_jit[0] != '0');
    setenv("QUOVIX_A11Y", "0", 1);
    // No MCP listener unless asked for, and a settings file of this process: two runs on one
    // machine must not meet.
    setenv("QUOVIX_MCP_PORT", "0", 0);
    std::string settings =
        "/tmp/quovix-editor-bench-settings-" + std::to_string(getpid()) + ".csv";
    setenv("QUOVIX_SETTINGS", settings.c_str(), 1);
    if (!quovix_init(&s_rt, nullptr)) return 1;
    for (auto get : {qv_events_get_library, qv_control_get_library, qv_errors_get_library,
                     qv_operators_get_library, qv_variables_get_library, qv_appearance_get_library,
                     qv_vector_get_library, qv_pen_get_library})
        qv_library_register(s_rt, get());
    qv_library_register(s_rt, qv_editor_get_library());
    qv_block* scene = qv_block_create(s_rt, qv_type_block_find(s_rt, "Editor.Scene"));
    s_ed = ed_of_scene(scene);
    if (!s_ed) return 1;

    if (only) {
        // A second argument repeats the loop, for profiling its steady state.
        int times = argc > 2 ? std::atoi(argv[2]) : 1;
        for (int i = 0; i < (times > 0 ? times : 1); ++i) {
            if (only == 4) {
                std::printf("fib 18: %.0f calls per second\n", fib_calls_per_second_once(10));
                continue;
            }
            double ms = only == 1 ? loop_change() : only == 2 ? loop_expression() : loop_list();
            std::printf("loop %d: %.1f ms\n", only, ms);
        }
        qv_block_destroy(scene, s_rt);
        quovix_deinit(&s_rt);
        std::remove(settings.c_str());
        return 0;
    }
    std::printf("%-48s %8s %8s %8s %8s %8s %8s %8s\n", "loop (CPU ms)", "JIT", "no JIT", "speedup",
                "lua glob", "lua loc", "python3", "JIT/lua");
    auto mode = [&](double (*loop)()) {
        if (jit_allowed) return both(loop);
        double p = loop();
        return modes{p, p};
    };
    row("repeat 1000000 {change x by 1}", mode(loop_change),
        lua("x = 0 for i = 1, 1000000 do x = x + 1 end"),
        lua("local x = 0 for i = 1, 1000000 do x = x + 1 end"),
        python("x = 0\nfor i in range(1000000):\n    x = x + 1"));
    row("repeat 1000000 {set y to ((y + (x * 2)) mod 7)}", mode(loop_expression),
        lua("x = 5 y = 0 for i = 1, 1000000 do y = (y + (x * 2)) % 7 end"),
        lua("local x = 5 local y = 0 for i = 1, 1000000 do y = (y + (x * 2)) % 7 end"),
        python("x = 5\ny = 0\nfor i in range(1000000):\n    y = (y + (x * 2)) % 7"));
    row("add i to L 100000 times, then sum L", mode(loop_list),
        lua("L = {} i = 0 for k = 1, 100000 do i = i + 1 L[#L + 1] = i end "
            "s = 0 for k = 1, #L do s = s + L[k] end"),
        lua("local L = {} local i = 0 for k = 1, 100000 do i = i + 1 L[#L + 1] = i end "
            "local s = 0 for k = 1, #L do s = s + L[k] end"),
        python("L = []\ni = 0\nfor k in range(100000):\n    i = i + 1\n    L.append(i)\n"
               "s = 0\nfor v in L:\n    s = s + v"));
    double once = fib_calls_per_second(1);
    double ours = fib_calls_per_second(10);
    double lua_ms =
        lua("function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end "
            "for r = 1, 100 do fib(18) end");
    double lua_calls = lua_ms > 0 ? 836100.0 / (lua_ms / 1000.0) : 0.0;
    std::printf("%-48s %8s %8s %8s\n", "fib 18 user block (calls per second)", "ours", "lua",
                "ours/lua");
    std::printf("%-48s %8.0f %8.0f %8.3f\n", "  one run of fib 18 (with its start and end)", once,
                lua_calls, lua_calls > 0 ? once / lua_calls : 0.0);
    std::printf("%-48s %8.0f %8.0f %8.3f\n", "  one run of repeat 10 {fib 18}", ours, lua_calls,
                lua_calls > 0 ? ours / lua_calls : 0.0);
    qv_block_destroy(scene, s_rt);
    quovix_deinit(&s_rt);
    std::remove(settings.c_str());
    return 0;
}
