// Events: the green-flag hat that starts scripts. The machine finds it by its event name.
#include "quovix.h"

namespace {

void eval_when_run(qv_block* b, qv_rt*) { b->dirty = 0; }

const qv_block_def s_blocks[] = {
    QV_BLOCK("Events.WhenRun", nullptr, nullptr, eval_when_run, nullptr, .event = "bandeira"),
};

const qv_category s_category = {"Eventos", QV_RGB(255, 191, 0), QV_RGB(204, 153, 0)};

bool events_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_events.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

void events_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc _qv_lib_desc_events = {
    .name = "quovix-events", .version = "1.0.0", .init = events_init, .deinit = events_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_events_get_library, _qv_lib_desc_events)
