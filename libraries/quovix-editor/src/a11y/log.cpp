// The logging bridge: one "[a11y] " line per event on a stream (QUOVIX_A11Y=log).
#include <cstdio>

#include "quovix/a11y.h"

namespace {

void log_event(void* user, qv_a11y_tree* tree, const qv_a11y_event_rec* e) {
    auto* stream = static_cast<FILE*>(user);
    if (!stream || !e) return;
    char text[400];
    // Stays null for the kinds that print the event's own text; an announcement has node -1, so
    // there would be nothing to describe.
    const char* format = nullptr;
    switch (e->kind) {
    case QV_A11Y_EV_FOCUS: format = "[a11y] foco: %s\n"; break;
    case QV_A11Y_EV_STATES: format = "[a11y] estado: %s\n"; break;
    case QV_A11Y_EV_VALUE: format = "[a11y] valor: %s\n"; break;
    case QV_A11Y_EV_APPEARED: format = "[a11y] abriu: %s\n"; break;
    case QV_A11Y_EV_NAME: std::fprintf(stream, "[a11y] nome: %s\n", e->text); break;
    case QV_A11Y_EV_ANNOUNCE: std::fprintf(stream, "[a11y] aviso: %s\n", e->text); break;
    // Other kinds write nothing and skip the flush.
    default: return;
    }
    if (format) std::fprintf(stream, format, qv_a11y_describe(tree, e->node, text, sizeof text));
    // Flushed per event, so a line is not left in the buffer if the program dies.
    std::fflush(stream);
}

}  // namespace

// The bridge keeps only the stream pointer: the caller still owns the stream and must keep it open
// while the bridge is installed.
QV_API qv_a11y_bridge* qv_a11y_log_bridge(qv_a11y_bridge* bridge, FILE* stream) {
    if (!bridge) return bridge;
    *bridge = {"texto", log_event, nullptr, stream};
    return bridge;
}
