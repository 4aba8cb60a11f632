// The flat walk of a statement's runtime blocks against the two walks it stands for
// (rt_mark_dirty, then qv_block_eval): the same evaluations in the same order, with the
// same error seen by each and the same inputs handed to it, and the same flags after.
#include <string>
#include <vector>

#include "runs_fixture.h"

namespace {

std::vector<std::string>* s_log;
uint64_t s_fail_tag;  // the block (by origin) that sets the runtime's error when evaluated

// Logs what the evaluation can see: its tag, whether the error was set, and each input's
// dirty flag and value as the host hands them over; then fails when asked to.
void eval_probe(qv_block* b, qv_rt* rt) {
    std::string line = std::to_string(b->origin) + (quovix_last_error(rt)[0] ? " erro" : " ok");
    for (uint32_t i = 0; i < b->n_inputs; ++i) {
        qv_block* src = b->inputs[i].source;
        line += src && src->dirty ? " sujo" : " limpo";
        line += ":" + std::to_string(qv_block_input_integer(b, rt, i, -1));
    }
    if (s_log) s_log->push_back(line);
    if (b->origin == s_fail_tag) quovix_set_error(rt, "falha %d", static_cast<int>(b->origin));
    qv_block_set_output(b, 0, qv_value_integer(static_cast<int64_t>(b->origin) * 10));
    b->dirty = 0;
}

const qv_port_desc k_two_in[] = {{"a", QV_INTEGER}, {"b", QV_INTEGER}};
const qv_port_desc k_out[] = {{"valor", QV_INTEGER}};
const qv_block_def s_probe_blocks[] = {
    QV_BLOCK("Probe.Op", k_two_in, k_out, eval_probe, "Sonda"),
};
const qv_category s_probe_category = {"Sonda", QV_RGB(1, 2, 3), QV_RGB(1, 2, 3)};

bool probe_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_probe_category, "rt_walk_test.cpp", s_probe_blocks,
                              QV_COUNT_OF(s_probe_blocks));
}

const qv_lib_desc s_probe_lib = {.name = "probe", .version = "1.0.0", .init = probe_init};

// A full tree of probes, `levels` deep, tagged 1, 2, ... in preorder; every block is tracked.
qv_block* probe_tree(qv_rt* rt, int levels, uint64_t* next_tag, std::vector<qv_block*>* all) {
    qv_block* b = qv_block_create(rt, qv_type_block_find(rt, "Probe.Op"));
    if (!b) return nullptr;
    b->origin = (*next_tag)++;
    all->push_back(b);
    for (uint32_t i = 0; i < 2 && levels > 1; ++i)
        qv_block_connect(b, i, probe_tree(rt, levels - 1, next_tag, all), 0);
    return b;
}

}  // namespace

TEST_F(RunsTest, FlatWalkEvaluatesAsMarkingThenEvaluatingDoes) {
    // A run first, so that plain instances are known to the walk and it takes the flat form.
    run_flag(ed);
    slices(100);
    ASSERT_NE(qv_library_register(rt, &s_probe_lib), nullptr);
    struct walk_case {
        const char* what;
        uint64_t fail;     // tag of the failing block, 0 for none
        bool error_first;  // the runtime's error is already set when the walk starts
    };
    const walk_case cases[] = {
        {"no error", 0, false},
        {"a leaf fails", 4, false},
        {"an inner block fails", 2, false},
        {"the last leaf fails", 7, false},
        {"the root fails", 1, false},
        {"an error before the walk", 0, true},
    };
    for (const walk_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> logs[2];
        std::vector<qv_block*> blocks[2];
        qv_block* roots[2];
        for (int way = 0; way < 2; ++way) {
            uint64_t tag = 1;
            roots[way] = probe_tree(rt, 3, &tag, &blocks[way]);
            ASSERT_NE(roots[way], nullptr);
        }
        s_fail_tag = c.fail;
        // Several passes: the flat walk is made at the first and reused after.
        for (int pass = 0; pass < 3; ++pass) {
            for (int way = 0; way < 2; ++way) {
                s_log = &logs[way];
                quovix_clear_error(rt);
                if (c.error_first) quovix_set_error(rt, "antes");
                if (way == 0) {
                    rt_mark_dirty(roots[0], 0);
                    qv_block_eval(roots[0], rt);
                } else {
                    rt_eval_fresh(roots[1], rt, quovix_last_error(rt));
                }
                logs[way].push_back(std::string("erro: ") + quovix_last_error(rt));
                std::string flags = "sujos:";
                for (qv_block* b : blocks[way]) flags += b->dirty ? " 1" : " 0";
                logs[way].push_back(flags);
            }
        }
        s_log = nullptr;
        EXPECT_EQ(logs[1], logs[0]);
        EXPECT_GT(logs[0].size(), 6u);
        quovix_clear_error(rt);
        rt_plans_clear();
        for (int way = 0; way < 2; ++way)
            for (auto it = blocks[way].rbegin(); it != blocks[way].rend(); ++it)
                qv_block_destroy(*it, rt);
    }
    s_fail_tag = 0;
}
