// The runtime-block cache in long runs, driven through the headless harness: loops whose
// bodies hold more blocks than the cache's hash keep their runtime blocks from pass to pass,
// and clearing the cache beside a run frees what it forgot, but not what a variable holds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "edharness.h"
#include "quovix/graphics.h"
#include "quovix/tensor.h"
#include "quovix/vars.h"
#include "run/run.h"
#include "../fixtures/process.h"

namespace {

// A green-flag stack: a forever loop whose body holds `n` timer resets.
std::string forever_of(int n) {
    std::string json = R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"},
        {"type": "Control.Forever", "mouths": [[)";
    for (int i = 0; i < n; ++i) {
        if (i) json += ',';
        json += R"({"type": "Input.ResetTimer"})";
    }
    return json + "]]}]}]}";
}

// A green-flag stack: the blocks of `before` once, then a forever loop around `body` (block
// objects, comma-separated) and a pen line, which ends the slice: one pass a slice.
std::string stack_of(const std::string& before, const std::string& body) {
    return R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"}, )" +
           (before.empty() ? "" : before + ", ") + R"({"type": "Control.Forever", "mouths": [[)" +
           body + R"(, {"type": "Stage.Line"}]]}]}]})";
}

std::string block_of(const std::string& type, const std::string& inputs) {
    return R"({"type": ")" + type + R"(", "inputs": [)" + inputs + "]}";
}

const char* const k_count_pass = R"({"type": "Variables.Change", "inputs": ["x", "1"]})";

// A balanced tree of tensor sums `depth` levels deep: 2^depth - 1 sums of ones.
std::string sum_tree(int depth) {
    if (depth == 0) return R"("1")";
    const std::string half = sum_tree(depth - 1);
    return block_of("Tensor.Add", half + ", " + half);
}

using qvtest::resident_kb;

// The language core with the tensor library and `last` (the socket or the AI library).
edh::harness* open_with_tensors(const char* last) {
    const char* const names[] = {"quovix-events",
                                 "quovix-control",
                                 "quovix-errors",
                                 "quovix-input",
                                 "quovix-operators",
                                 "quovix-number",
                                 "quovix-string",
                                 "quovix-variables",
                                 "quovix-vector",
                                 "quovix-appearance",
                                 "quovix-pen",
                                 "quovix-tensor",
                                 last};
    edh::options o;
    o.libraries = names;
    o.library_count = static_cast<int>(sizeof names / sizeof *names);
    std::string why;
    edh::harness* h = edh::open(o, &why);
    EXPECT_NE(h, nullptr) << why;
    return h;
}

edh::harness* open_with_instances() { return open_with_tensors("quovix-socket"); }

// A TCP listener on the loopback at a port the system picks; closed with the object.
struct loopback_listener {
    int fd = -1;
    int port = 0;
    loopback_listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~loopback_listener() {
        if (fd >= 0) close(fd);
    }
    loopback_listener(const loopback_listener&) = delete;
    loopback_listener& operator=(const loopback_listener&) = delete;

    // What the first connection sends, up to a newline; a generous deadline catches a hang.
    std::string first_line() {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return "(no connection)";
        int peer = accept(fd, nullptr, nullptr);
        std::string line;
        char ch;
        for (pollfd q{peer, POLLIN, 0}; peer >= 0 && poll(&q, 1, 20000) == 1;) {
            if (read(peer, &ch, 1) != 1 || ch == '\n') break;
            line += ch;
        }
        if (peer >= 0) close(peer);
        return line;
    }
};

}  // namespace

// Every pass reaches the same blocks, so after the first pass built them the tracked count
// stays where it is: a body past the hash's 3072 entries once died of the 200000-block
// limit after a few hundred slices, its memory growing with every pass.
TEST(RuntimeCacheThroughTheHarness, LongLoopBodiesKeepTheirRuntimeBlocks) {
    struct row {
        int blocks;
        bool jit;
    };
    for (row r : {row{3200, true}, row{20000, true}, row{3200, false}}) {
        SCOPED_TRACE(std::to_string(r.blocks) + (r.jit ? " blocks" : " blocks, no JIT"));
        qvtest::scoped_env jit_off("QUOVIX_NO_JIT", r.jit ? nullptr : "1");
        edh::harness* h = edh::open();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(edh::build(h, forever_of(r.blocks).c_str()), 1);
        edh::flag(h);
        ed_state* ed = edh::editor(h);
        ASSERT_TRUE(ed->running);
        const int32_t first = ed->tracked_count;
        int slices = 0;
        for (; slices < 3000 && ed->running; ++slices) {
            edh::advance(h, 16);
            edh::slice(h);
        }
        std::printf(
            "%d blocks%s: tracked runtime blocks %d after the first slice, %d after %d "
            "more\n",
            r.blocks, r.jit ? "" : " (no JIT)", first, ed->tracked_count, slices);
        EXPECT_TRUE(ed->running);
        EXPECT_EQ(slices, 3000);
        EXPECT_EQ(edh::console(h).find("[ERRO]"), std::string::npos) << edh::console(h);
        EXPECT_GE(first, r.blocks);
        EXPECT_EQ(ed->tracked_count, first);
        edh::close(h);
    }
}

// Each key press and each pointer release in the scripts area clears the cache, and the
// next slice builds the loop's runtime blocks again. What a clear forgot must not pile up
// beside the run: the blocks that exist stay within the 200000 limit, and since nothing can
// use the forgotten ones any more, they are freed and the run goes on. A loop that keeps
// every pass's values, each in a variable of its own, keeps the blocks that made them: it
// reaches the limit and stops with its message.
TEST(RuntimeCacheThroughTheHarness, CacheClearsBesideALongRunFreeWhatTheyForgot) {
    constexpr int k_body = 20000;
    constexpr int k_clears = 12;  // past the limit if every clear kept its blocks
    const std::string long_body = forever_of(k_body);
    // Each pass sets v1, v2, ... to a sum of 32767 tensor blocks.
    const std::string name =
        block_of("Text.Concat", R"("v", )" + block_of("Variables.Get", R"("x")"));
    const std::string every_pass_held =
        stack_of("", block_of("Variables.Set", name + ", " + sum_tree(15)) + ", " + k_count_pass);
    using clear_fn = void (*)(edh::harness*);
    const clear_fn key_press = [](edh::harness* h) {
        ASSERT_TRUE(edh::input_frame(h, {.key = QV_KEY_ESCAPE}));
    };
    const clear_fn pointer_release = [](edh::harness* h) {
        // An empty spot of the scripts area: the stack stands at its left.
        const ed_view_rect& v = edh::editor(h)->view_rects[1];
        const float x = v.x + v.w - 30, y = v.y + v.h - 30;
        ASSERT_TRUE(edh::input_frame(h, {.x = x, .y = y, .l_down = true}));
        ASSERT_TRUE(edh::input_frame(h, {.x = x, .y = y, .l_up = true}));
    };
    const clear_fn direct_clear = [](edh::harness* h) {
        rt_cache_clear(edh::editor(h));
        edh::advance(h, 16);
        edh::slice(h);
    };
    struct Case {
        const char* name;
        const std::string& script;
        clear_fn clear;
        bool reaches_limit;
    };
    const Case cases[] = {
        {"key press", long_body, key_press, false},
        {"pointer release", long_body, pointer_release, false},
        {"direct clear", long_body, direct_clear, false},
        {"every pass's values held", every_pass_held, direct_clear, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv_vars_clear();
        edh::harness* h = open_with_instances();
        ASSERT_NE(h, nullptr);
        ed_state* ed = edh::editor(h);
        ASSERT_TRUE(edh::input_frame(h, {}));  // lays the views out
        const uint32_t before = qv_rt_block_count(edh::runtime(h));
        ASSERT_EQ(edh::build(h, c.script.c_str()), 1);
        edh::flag(h);
        ASSERT_TRUE(ed->running);
        for (int i = 0; i < 3; ++i) edh::advance(h, 16), edh::slice(h);
        int32_t most = 0;
        uint32_t most_existing = 0;
        for (int i = 0; i < k_clears && ed->running; ++i) {
            ASSERT_NO_FATAL_FAILURE(c.clear(h));
            edh::advance(h, 16);
            edh::slice(h);
            most = std::max(most, ed->tracked_count);
            most_existing = std::max(most_existing, qv_rt_block_count(edh::runtime(h)) - before);
        }
        std::printf("%s: at most %d runtime blocks tracked, %u blocks made by the run\n", c.name,
                    most, most_existing);
        EXPECT_LE(most, ED_RT_LIMIT);
        EXPECT_EQ(ed->rt_live, ed->tracked_count);
        if (c.reaches_limit) {
            EXPECT_FALSE(ed->running);
            EXPECT_NE(edh::console(h).find("[ERRO] limite de blocos em execução atingido"),
                      std::string::npos)
                << edh::console(h);
        } else {
            // Freed, not only uncounted: the forgotten blocks go before the next slice builds
            // the loop's blocks again, so about one pass's blocks exist, and the run goes on.
            EXPECT_LE(most, k_body + 64);
            EXPECT_LE(most_existing, k_body + 64u);
            EXPECT_TRUE(ed->running);
            EXPECT_EQ(edh::console(h).find("[ERRO]"), std::string::npos) << edh::console(h);
        }
        edh::close(h);
        qv_vars_clear();
    }
}

// A variable that holds a tensor or a connection keeps the block that made it across cache
// clears, and nothing more: a loop that makes tensors at every pass, with a clear at every
// slice (a key press does one), keeps the blocks and the memory of about one pass besides
// the pass the variable holds, and the values held go on working.
TEST(RuntimeCacheThroughTheHarness, ClearsBesideALoopKeepOnlyWhatVariablesHold) {
    constexpr int k_settle = 5;  // clears before the memory is measured
    constexpr int k_clears = 100;
    constexpr long k_tensor_kb = 500 * 500 * 4 / 1024;  // one tensor of the loop
    loopback_listener server;
    ASSERT_GT(server.port, 0);
    const std::string sum =
        block_of("Tensor.Add", block_of("Tensor.Full", R"("1", "500,500")") + ", " +
                                   block_of("Tensor.Full", R"("2", "500,500")"));
    const std::string tensor_loop =
        stack_of("", block_of("Variables.Set", R"("t", )" + sum) + ", " + k_count_pass);
    // t grows by one at every pass, as x counts them: a training loop's update.
    const std::string own_value =
        block_of("Tensor.Add", block_of("Variables.Get", R"("t")") + ", " +
                                   block_of("Tensor.Full", R"("1", "500,500")"));
    const std::string update_loop =
        stack_of(block_of("Variables.Set", R"("t", )" + block_of("Tensor.Zeros", R"("500,500")")),
                 block_of("Variables.Set", R"("t", )" + own_value) + ", " + k_count_pass);
    const std::string port = std::to_string(server.port);
    const std::string connect = block_of("Socket.Connect", R"("127.0.0.1", ")" + port + R"(")");
    const std::string held_socket =
        stack_of(block_of("Variables.Set", R"("c", )" + connect), k_count_pass);
    using check_fn = void (*)(edh::harness*, loopback_listener&);
    const check_fn live_tensor = [](edh::harness* h, loopback_listener&) {
        const qv_value* t = qv_vars_get("t");
        ASSERT_NE(t, nullptr);
        const qv_tensor_api* api = qv_tensor_api_find(edh::runtime(h));
        ASSERT_NE(api, nullptr);
        const qv_tensor* x = api->of_value(t->kind, t->payload);
        ASSERT_NE(x, nullptr) << "t holds no live tensor";
        EXPECT_EQ(x->numel, 250000u);
        EXPECT_EQ(x->data[0], 3.0f);
    };
    const check_fn counted_tensor = [](edh::harness* h, loopback_listener&) {
        const qv_value* t = qv_vars_get("t");
        const qv_value* passes = qv_vars_get("x");
        ASSERT_NE(t, nullptr);
        ASSERT_NE(passes, nullptr);
        const qv_tensor* x = qv_tensor_api_find(edh::runtime(h))->of_value(t->kind, t->payload);
        ASSERT_NE(x, nullptr) << "t holds no live tensor";
        EXPECT_EQ(x->data[x->numel - 1], static_cast<float>(qv_value_as_integer(*passes, -1)));
    };
    const check_fn sends = [](edh::harness* h, loopback_listener& server) {
        const qv_value* c = qv_vars_get("c");
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->kind, QV_BLOCK);
        qv_rt* rt = edh::runtime(h);
        qv_block* send = qv_block_create(rt, qv_type_block_find(rt, "Socket.Send"));
        ASSERT_NE(send, nullptr);
        qv_value text = qv_value_text("ping\n");
        qv_block_set_default(send, 0, text);
        qv_value_free(&text);
        qv_block_set_default(send, 1, *c);
        quovix_clear_error(rt);
        qv_block_eval(send, rt);
        EXPECT_STREQ(quovix_last_error(rt), "");
        qv_block_destroy(send, rt);
        EXPECT_EQ(server.first_line(), "ping");
    };
    struct Case {
        const char* name;
        const std::string& script;
        bool jit;
        check_fn check;
    };
    const Case cases[] = {
        {"tensor loop", tensor_loop, true, live_tensor},
        {"tensor loop, no JIT", tensor_loop, false, live_tensor},
        {"update from its own value", update_loop, true, counted_tensor},
        {"update from its own value, no JIT", update_loop, false, counted_tensor},
        {"held socket", held_socket, true, sends},
        {"held socket, no JIT", held_socket, false, sends},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::scoped_env jit("QUOVIX_NO_JIT", c.jit ? nullptr : "1");
        qv_vars_clear();
        edh::harness* h = open_with_instances();
        ASSERT_NE(h, nullptr);
        ed_state* ed = edh::editor(h);
        ASSERT_TRUE(edh::input_frame(h, {}));  // lays the views out
        ASSERT_EQ(edh::build(h, c.script.c_str()), 1);
        edh::flag(h);
        ASSERT_TRUE(ed->running);
        const int32_t first = ed->tracked_count;
        const uint32_t first_blocks = qv_rt_block_count(edh::runtime(h));
        int32_t most = first;
        uint32_t most_blocks = first_blocks;
        long settled_kb = 0;
        for (int i = 0; i < k_settle + k_clears && ed->running; ++i) {
            if (i == k_settle) settled_kb = resident_kb();
            // The key clears the cache, then the frame's slice runs one pass.
            ASSERT_TRUE(edh::input_frame(h, {.key = QV_KEY_ESCAPE}));
            most = std::max(most, ed->tracked_count);
            most_blocks = std::max(most_blocks, qv_rt_block_count(edh::runtime(h)));
        }
        const long grown_kb = resident_kb() - settled_kb;
        std::printf(
            "%s: tracked runtime blocks %d after the first pass, at most %d; blocks %u, "
            "at most %u; resident memory grew %ld KiB\n",
            c.name, first, most, first_blocks, most_blocks, grown_kb);
        EXPECT_TRUE(ed->running);
        EXPECT_EQ(edh::console(h).find("[ERRO]"), std::string::npos) << edh::console(h);
        EXPECT_LE(most, first + 8);
        EXPECT_LE(most_blocks, first_blocks + 16);
#ifndef QV_SANITIZED  // the sanitizer keeps freed memory aside for a while
        EXPECT_LT(grown_kb, 2 * k_tensor_kb);
#endif
        c.check(h, server);
        edh::close(h);
        qv_vars_clear();
    }
}

namespace {

// What runs before each slice beside a run: nothing, a cache clear, or a key press (whose
// frame then runs the slice).
enum class touch { none, clear, key };

const char* touch_name(touch t) {
    return t == touch::none ? "no clears" : t == touch::clear ? "a clear" : "a key press";
}

void pass_with(edh::harness* h, touch t) {
    if (t == touch::key) {
        ASSERT_TRUE(edh::input_frame(h, {.key = QV_KEY_ESCAPE}));
        return;
    }
    if (t == touch::clear) rt_cache_clear(edh::editor(h));
    edh::advance(h, 16);
    edh::slice(h);
}

// The layer's loss on an input of ones against the target 2: (the sum of W, plus b, minus
// 2) squared, from the registry's two parameters.
double loss_of_layer(edh::harness* h) {
    const qv_tensor_api* api = qv_tensor_api_find(edh::runtime(h));
    if (!api || api->param_count() != 2) return -1.0;
    double prediction = -2.0;
    for (int32_t i = 0; i < 2; ++i) {
        const qv_tensor* p = api->param_at(i);
        for (uint64_t k = 0; k < p->numel; ++k) prediction += p->data[k];
    }
    return prediction * prediction;
}

}  // namespace

// A layer's weights and its optimiser's moments belong to the layer's editor block for the
// whole run. A clear, or a key press, before every slice frees the runtime blocks nothing
// holds (a layer whose output no variable keeps among them): the next runtime block of the
// same editor block must find that state again, not make fresh random weights. Every pass
// prints the same sum as a run without clears, and a training loop that keeps nothing in a
// variable follows the same falling loss, compiled and interpreted.
TEST(RuntimeCacheThroughTheHarness, LayerStateOutlivesTheRuntimeBlocksOfItsEditorBlock) {
    constexpr int k_passes = 12;
    const std::string seed = block_of("Tensor.Seed", R"("5")");
    const std::string layer =
        block_of("AI.Linear", block_of("Variables.Get", R"("x")") + R"(, "1")");
    const std::string printed_sum = stack_of(
        seed,
        block_of("Variables.Set", R"("x", )" + block_of("Tensor.Full", R"("1", "1,4")")) + ", " +
            block_of(
                "IO.Print",
                R"("w", )" + block_of("Tensor.Item", block_of("Tensor.Sum", layer) + R"(, "1")")));
    const std::string training = stack_of(
        seed + ", " +
            block_of("Variables.Set", R"("x", )" + block_of("Tensor.Full", R"("1", "1,3")")),
        block_of("Tensor.ZeroGrad", R"("")") + ", " +
            block_of("Tensor.Backward",
                     block_of("AI.MSE", block_of("AI.Linear",
                                                 block_of("Variables.Get", R"("x")") + R"(, "1")") +
                                            ", " + block_of("Tensor.Full", R"("2", "1,1")"))) +
            ", " + block_of("AI.Adam", R"("", "0.05", "0.9", "0.999")"));
    struct Case {
        const char* name;
        const std::string& script;
        bool training;
    };
    const Case cases[] = {{"printed sums", printed_sum, false}, {"training", training, true}};
    for (const Case& c : cases) {
        for (bool jit : {true, false}) {
            // What each pass shows: the printed line, or the loss after the pass's step.
            std::vector<std::string> without_clears;
            int32_t most_without_clears = 0;
            for (touch t : {touch::none, touch::clear, touch::key}) {
                SCOPED_TRACE(std::string(c.name) + ", " + touch_name(t) + (jit ? "" : ", no JIT"));
                qvtest::scoped_env jit_off("QUOVIX_NO_JIT", jit ? nullptr : "1");
                qv_vars_clear();
                edh::harness* h = open_with_tensors("quovix-ai");
                ASSERT_NE(h, nullptr);
                ed_state* ed = edh::editor(h);
                ASSERT_TRUE(edh::input_frame(h, {}));  // lays the views out
                ASSERT_EQ(edh::build(h, c.script.c_str()), 1);
                edh::flag(h);
                ASSERT_TRUE(ed->running);
                std::vector<std::string> shown;
                int32_t most = 0;
                for (int i = 0; i < k_passes && ed->running; ++i) {
                    ASSERT_NO_FATAL_FAILURE(pass_with(h, t));
                    most = std::max(most, ed->tracked_count);
                    if (c.training) shown.push_back(std::to_string(loss_of_layer(h)));
                }
                EXPECT_TRUE(ed->running);
                const std::string console = edh::console(h);
                EXPECT_EQ(console.find("[ERRO]"), std::string::npos) << console;
                if (!c.training) {
                    for (size_t at = 0, end; (end = console.find('\n', at)) != std::string::npos;
                         at = end + 1)
                        shown.push_back(console.substr(at, end - at));
                    ASSERT_GE(shown.size(), static_cast<size_t>(k_passes - 1)) << console;
                    // No training: the same weights print the same sum at every pass.
                    for (const std::string& line : shown) EXPECT_EQ(line, shown[0]);
                } else {
                    ASSERT_EQ(shown.size(), static_cast<size_t>(k_passes));
                    EXPECT_LT(std::stod(shown.back()), std::stod(shown.front()) / 2);
                }
                // What the clears forgot does not pile up: besides the blocks of the pass,
                // at most one pass's blocks are kept for their editor blocks.
                std::printf("%s, %s%s: at most %d runtime blocks tracked\n", c.name, touch_name(t),
                            jit ? "" : ", no JIT", most);
                if (t == touch::none) {
                    without_clears = shown;
                    most_without_clears = most;
                } else {
                    EXPECT_EQ(shown, without_clears);
                    EXPECT_LE(most, 2 * most_without_clears);
                }
                edh::close(h);
                qv_vars_clear();
            }
        }
    }
}

// The shape variable the layer's input is made with: global, a text.
void set_shape(const char* text) {
    qv_value v = qv_value_text(text);
    qv_vars_declare_global("forma", v);
    qv_value_free(&v);
}

// After a clear, the layer's next runtime block fails once before it reaches its weights (its
// input has the wrong rank; the error is caught), then runs: the weights it finds are those
// the layer had, and it prints the sum it printed before, compiled and interpreted, after a
// clear or a key press.
TEST(RuntimeCacheThroughTheHarness, AFailingPassAfterAClearKeepsTheLayersWeights) {
    const std::string conv =
        block_of("AI.Conv", block_of("Variables.Get", R"("x")") + R"(, "2", "3", "1", "1")");
    const std::string script = stack_of(
        block_of("Tensor.Seed", R"("5")"),
        block_of("Variables.Set",
                 R"("x", )" + block_of("Tensor.Full",
                                       R"("1", )" + block_of("Variables.Get", R"("forma")"))) +
            ", " + R"({"type": "Errors.TryCatch", "mouths": [[)" +
            block_of("IO.Print", R"("w", )" + block_of("Tensor.Item",
                                                       block_of("Tensor.Sum", conv) + R"(, "1")")) +
            "], [" + block_of("IO.Print", R"("falhou", "")") + "]]}");
    for (bool jit : {true, false}) {
        for (touch t : {touch::clear, touch::key}) {
            SCOPED_TRACE(std::string(touch_name(t)) + (jit ? "" : ", no JIT"));
            qvtest::scoped_env jit_off("QUOVIX_NO_JIT", jit ? nullptr : "1");
            qv_vars_clear();
            set_shape("1,1,4,4");
            edh::harness* h = open_with_tensors("quovix-ai");
            ASSERT_NE(h, nullptr);
            ed_state* ed = edh::editor(h);
            ASSERT_TRUE(edh::input_frame(h, {}));  // lays the views out
            ASSERT_EQ(edh::build(h, script.c_str()), 1);
            edh::flag(h);
            for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(pass_with(h, touch::none));
            // The failing pass, right after the clear; then two passes with the right rank.
            set_shape("4,4");
            ASSERT_NO_FATAL_FAILURE(pass_with(h, t));
            set_shape("1,1,4,4");
            for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(pass_with(h, touch::none));
            EXPECT_TRUE(ed->running);
            std::vector<std::string> sums;
            const std::string console = edh::console(h);
            for (size_t at = 0, end; (end = console.find('\n', at)) != std::string::npos;
                 at = end + 1)
                if (console.compare(at, 4, "w = ") == 0)
                    sums.push_back(console.substr(at, end - at));
            ASSERT_GE(sums.size(), 5u) << console;
            for (const std::string& line : sums) EXPECT_EQ(line, sums[0]) << console;
            edh::close(h);
            qv_vars_clear();
        }
    }
}

namespace {

// The numbers of the tensor a variable holds; empty when it holds none.
std::vector<float> tensor_in(edh::harness* h, const char* name) {
    const qv_value* v = qv_vars_get(name);
    const qv_tensor_api* api = qv_tensor_api_find(edh::runtime(h));
    const qv_tensor* t = v && api ? api->of_value(v->kind, v->payload) : nullptr;
    return t ? std::vector<float>(t->data, t->data + t->numel) : std::vector<float>{};
}

}  // namespace

// A new run resets the last one, but the variables keep what they held: a tensor and a
// layer's output set by the flag's stack are still there after another stack is clicked,
// and the flag gives the same values again (the layer's weights are new, from the same
// seed). A hundred such rounds keep no more runtime blocks than the first.
TEST(RuntimeCacheThroughTheHarness, ANewRunKeepsTheValuesVariablesHold) {
    const std::string script =
        R"({"clear": true, "stacks": [{"x": 40, "y": 40, "blocks": [{"type": "Events.WhenRun"}, )" +
        block_of("Tensor.Seed", R"("5")") + ", " +
        block_of("Variables.Set", R"("xs", )" + block_of("Tensor.Full", R"("1", "2,3")")) + ", " +
        block_of(
            "Variables.Set",
            R"("y", )" + block_of("AI.Linear", block_of("Variables.Get", R"("xs")") + R"(, "2")")) +
        R"(]}, {"x": 40, "y": 400, "blocks": [{"type": "IO.Print", "id": "oi",
            "inputs": ["oi", ""]}]}]})";
    for (bool jit : {true, false}) {
        SCOPED_TRACE(jit ? "JIT" : "no JIT");
        qvtest::scoped_env jit_off("QUOVIX_NO_JIT", jit ? nullptr : "1");
        qv_vars_clear();
        edh::harness* h = open_with_tensors("quovix-ai");
        ASSERT_NE(h, nullptr);
        ed_state* ed = edh::editor(h);
        ASSERT_TRUE(edh::input_frame(h, {}));  // lays the views out
        ASSERT_EQ(edh::build(h, script.c_str()), 2);
        edh::flag(h);
        edh::run_until_idle(h, 50, 16);
        const std::vector<float> xs = tensor_in(h, "xs"), y = tensor_in(h, "y");
        ASSERT_EQ(xs.size(), 6u);
        ASSERT_EQ(y.size(), 4u);
        int32_t first_tracked = 0;
        uint32_t first_blocks = 0;
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE(round);
            edh::click(h, edh::block(h, "oi"));
            edh::run_until_idle(h, 50, 16);
            ASSERT_EQ(tensor_in(h, "xs"), xs) << "after a click";
            ASSERT_EQ(tensor_in(h, "y"), y) << "after a click";
            edh::flag(h);
            edh::run_until_idle(h, 50, 16);
            ASSERT_EQ(tensor_in(h, "xs"), xs) << "after the flag";
            ASSERT_EQ(tensor_in(h, "y"), y) << "after the flag";
            if (round == 0) {
                first_tracked = ed->tracked_count;
                first_blocks = qv_rt_block_count(edh::runtime(h));
            }
            ASSERT_LE(ed->tracked_count, first_tracked);
            ASSERT_LE(qv_rt_block_count(edh::runtime(h)), first_blocks);
        }
        EXPECT_EQ(edh::console(h).find("[ERRO]"), std::string::npos) << edh::console(h);
        edh::close(h);
        qv_vars_clear();
    }
}
