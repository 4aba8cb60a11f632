// Hostile inputs: every block of every language library, and every flow step, fed with
// extreme numbers, non-finite reals, broken UTF-8, huge texts and deep or wide JSON.
// Run under the sanitizer build, a report or a crash fails it.
#include "lang_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

namespace {

// Nests without recursion: each pass pushes a new array into the innermost one and steps down into
// it. `deep_list(300)` therefore gives 301 arrays inside one another, the last one empty.
qv_value deep_list(int depth) {
    qv_json_node* root = qv_json_array();
    qv_json_node* at = root;
    for (int i = 0; i < depth; ++i) {
        qv_json_node* inner = qv_json_array();
        qv_json_array_push(at, inner);
        // `at` moves on to this node after its release, so the walk relies on the parent array
        // keeping it alive.
        qv_json_release(inner);
        at = inner;
    }
    qv_value v = qv_value_json(root);
    qv_json_release(root);
    return v;
}

qv_value wide_list(int n) {
    qv_json_node* root = qv_json_array();
    for (int i = 0; i < n; ++i) {
        // Mixes kinds in one list: i = 0 and 3 give the text, i = 1 gives 0.5 and i = 2 gives 1.
        qv_json_node* x = i % 3 ? qv_json_number(i * 0.5) : qv_json_string("é");
        qv_json_array_push(root, x);
        qv_json_release(x);
    }
    qv_value v = qv_value_json(root);
    qv_json_release(root);
    return v;
}

std::vector<qv_value> hostile_values() {
    std::string accents;
    for (int i = 0; i < 50000; ++i) accents += "é";
    // The caller must free each value. Both 9.3e18 reals lie just outside the int64 range (about
    // 9.22e18), so a conversion to integer has to be guarded, and 4.9e-324 is the smallest
    // positive double. The byte strings are cut or invalid UTF-8.
    std::vector<qv_value> v = {
        qv_value_none(),
        qv_value_integer(INT64_MIN),
        qv_value_integer(INT64_MAX),
        qv_value_integer(-1),
        qv_value_real(1e300),
        qv_value_real(-1e300),
        qv_value_real(9.3e18),
        qv_value_real(-9.3e18),
        qv_value_real(INFINITY),
        qv_value_real(-INFINITY),
        qv_value_real(NAN),
        qv_value_real(-0.0),
        qv_value_real(4.9e-324),
        qv_value_text(""),
        qv_value_text("\xff\xfe\xc3"),
        qv_value_text("\xf0\x9f"),
        qv_value_text(accents.c_str()),
        qv_value_text("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["),
        qv_value_text("1e999, -1e999, 0x, ,,,"),
        qv_value_text("último"),
        deep_list(300),
        wide_list(20000),
    };
    qv_result* err = qv_result_err_text("falhou");
    v.push_back(qv_value_result(err));
    qv_result_release(err);
    qv_image* img = qv_image_new(2, 2, 4);
    v.push_back(qv_value_image(img));
    qv_image_release(img);
    return v;
}

// Only libraries listed here are covered by the next test, so a new one has to be added by hand.
const qv_lib_desc* (*const k_all[])() = {
    qv_events_get_library,     qv_control_get_library,   qv_errors_get_library,
    qv_input_get_library,      qv_operators_get_library, qv_number_get_library,
    qv_string_get_library,     qv_variables_get_library, qv_vector_get_library,
    qv_appearance_get_library, qv_pen_get_library,
};

struct quiet_stdout {
    int saved = dup(1);
    quiet_stdout() {
        // Text already buffered must go out before descriptor 1 is switched, or it would end up in
        // /dev/null.
        std::fflush(stdout);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~quiet_stdout() {
        // Flushed while descriptor 1 still points at /dev/null, otherwise the blocks' buffered
        // output would appear on the restored stdout.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

TEST(HostileInputs, EveryBlockEvaluatesEveryExtremeValueInEveryInput) {
    lang::runtime r({});
    std::vector<qv_type_block*> types;
    for (auto get : k_all) {
        qv_library* lib = qv_library_register(r.rt, get());
        ASSERT_NE(lib, nullptr);
        for (uint32_t i = 0; i < lib->n_members; ++i)
            types.push_back(qv_block_as_type(lib->members[i]));
    }
    std::vector<qv_value> values = hostile_values();
    quiet_stdout quiet;
    for (qv_type_block* t : types) {
        SCOPED_TRACE(t->type_name);
        qv_block* b = qv_block_create(r.rt, t);
        ASSERT_NE(b, nullptr);
        for (size_t k = 0; k < values.size(); ++k) {
            // The value in each input alone, then in every input at once.
            for (uint32_t at = 0; at <= t->n_in; ++at) {
                // With two inputs the rounds are (value, none), (none, value) and, at `at` == 2,
                // (value, value). Unused inputs are set back to none so nothing stays from the
                // round before.
                for (uint32_t i = 0; i < t->n_in; ++i) {
                    qv_value none = qv_value_none();
                    qv_block_set_default(b, i, at == t->n_in || at == i ? values[k] : none);
                }
                // The returned error text is ignored: a block may reject the value, but its
                // outputs must still be valid and printable.
                lang::eval(r.rt, b);
                for (uint32_t o = 0; o < b->n_outputs; ++o) {
                    ASSERT_LT(b->outputs[o].kind, static_cast<uint32_t>(QV_KIND_COUNT));
                    char* text = qv_value_to_string(b->outputs[o]);
                    ASSERT_NE(text, nullptr);
                    std::free(text);
                }
                ASSERT_EQ(b->dirty, 0);
                if (t->n_in == 0) break;
            }
        }
    }
    for (qv_value& v : values) qv_value_free(&v);
    // Neither call takes a runtime, so destroying `r` is not relied on to undo what the blocks did
    // to variables and stage.
    qv_vars_clear();
    qv_stage_reset();
}

qv_value s_arg;  // what every flow argument reads in the next test

TEST(HostileInputs, FlowStepsTakeExtremeArguments) {
    lang::runtime r({qv_control_get_library(), qv_errors_get_library()});
    std::vector<qv_value> values = hostile_values();
    const char* flows[] = {"Control.Repeat", "Control.RepeatUntil", "Control.Forever", "Control.If",
                           "Control.IfElse", "Errors.TryCatch",     "Errors.Try"};
    std::string long_message(1000, 'm');
    for (const char* name : flows) {
        const qv_flow_desc* d = qv_type_block_find(r.rt, name)->flow;
        for (const qv_value& v : values) {
            // A plain copy that is never freed: the payload still belongs to `values`. The lambda
            // below captures nothing and so reads it from this global, handing out a clone each
            // time.
            s_arg = v;
            qv_flow_state s{};
            s.rt = r.rt;
            s.arg = [](qv_flow_state*, uint32_t) { return qv_value_clone(s_arg); };
            // Bounded, because a step such as Control.Forever need not ever answer QV_FLOW_DONE.
            for (int i = 0; i < 8; ++i) {
                int32_t k = d->next(&s);
                // On passes 1, 4 and 7 a flow with an error handler is given a failure, and the
                // handler's answer replaces the one from `next`.
                if (d->error && i % 3 == 1) k = d->error(&s, long_message.c_str());
                ASSERT_TRUE(k == QV_FLOW_DONE || k == QV_FLOW_YIELD || (k >= 0 && k < d->bodies))
                    << name;
                // The 1000-character message may be cut to fit, but must end with its terminator
                // inside the buffer.
                ASSERT_LT(std::strlen(s.saved_caught), sizeof s.saved_caught);
                ASSERT_LT(std::strlen(s.pending_error), sizeof s.pending_error);
                if (k == QV_FLOW_DONE) break;
            }
            quovix_clear_error(r.rt);
        }
    }
    for (qv_value& v : values) qv_value_free(&v);
}

}  // namespace
