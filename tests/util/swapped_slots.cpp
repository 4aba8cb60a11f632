// Compiled by the test "function_tables_refuse_swapped_slots", never built into a program:
// two slots of a function table written in the wrong order must not compile.
#include "quovix/graphics.h"

namespace {

bool init() { return true; }
void nothing() {}

}  // namespace

extern const qv_backend swapped = {
    .name = "trocado", .init = init, .poll = nothing, .shutdown = nothing};
