// A vocabulary for the notation read from the runtime's registered block types.
#include "sb_internal.h"

#include "quovix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quovix/util/utf8.h"

// Turns the runtime's block types into the ops record the notation reads. The constructor walks
// the types twice, first to size one buffer for the completed labels, then to write them and the
// pairs that point into it. The callbacks get the vocabulary back as `user` and look types up in
// the runtime when asked. Type names and unchanged labels stay pointers into the types, so the
// runtime and its types must outlive the vocabulary, and the vocabulary the ops handed out.
struct qv_sb_vocab {
    qv_rt* rt;
    qv_sb_label* labels;
    char* texts;  // the labels with the inputs they do not mark
    qv_scratchblocks_ops ops;
};

namespace {

qv_type_block* find(void* user, const char* type) {
    return qv_rt_find_type(static_cast<qv_sb_vocab*>(user)->rt, type);
}

// The number of bodies decides before the declared shape, and that before the guess from event and
// outputs: a type with two bodies is an if-else whatever its `shape` says.
int vocab_shape(const char* type, void* user) {
    const qv_type_block* t = find(user, type);
    if (!t) return -1;
    if (t->flow) {
        if (t->flow->bodies >= 3) return QV_SB_THREE_MOUTHS;
        if (t->flow->bodies == 2) return QV_SB_TWO_MOUTHS;
        if (t->flow->bodies == 1) return t->flow->cap ? QV_SB_CAP_MOUTH : QV_SB_MOUTH;
    }
    switch (t->shape) {
    case QV_SHAPE_COMMAND: return QV_SB_COMMAND;
    case QV_SHAPE_HAT: return QV_SB_HAT;
    case QV_SHAPE_REPORTER: return QV_SB_REPORTER;
    case QV_SHAPE_BOOLEAN: return QV_SB_BOOLEAN;
    default: break;
    }
    if (t->event && t->event[0]) return QV_SB_HAT;  // started by an event: a hat
    if (t->n_out == 0) return QV_SB_COMMAND;
    // Only a lone boolean output makes a boolean; with two outputs the block is a reporter even
    // when the first is boolean.
    if (t->n_out == 1 && (qv_type_block_output_flags(t, 0) & QV_OUT_BOOLEAN)) return QV_SB_BOOLEAN;
    return QV_SB_REPORTER;
}

int vocab_slot_kind(const char* type, int input, void* user) {
    const qv_type_block* t = find(user, type);
    if (!t || input < 0 || static_cast<uint32_t>(input) >= t->n_in) return 0;
    int32_t flags = qv_type_block_input_flags(t, static_cast<uint32_t>(input));
    if (flags & QV_IN_STACK_CODE) return QV_SB_SLOT_STACK;
    if (flags & QV_IN_BOOLEAN) return QV_SB_SLOT_BOOLEAN;
    uint32_t kind = t->in_ports ? t->in_ports[input].kind : static_cast<uint32_t>(QV_NONE);
    return kind == QV_INTEGER || kind == QV_REAL ? static_cast<int>(QV_SB_SLOT_NUMBER) : 0;
}

const char* vocab_category(const char* type, void* user) {
    qv_rt* rt = static_cast<qv_sb_vocab*>(user)->rt;
    for (uint32_t i = 0; i < qv_rt_library_count(rt); ++i) {
        qv_library* lib = qv_rt_library_at(rt, i);
        // The first library that holds the type decides: when it has no category the answer is
        // null, and later libraries are not tried.
        if (!lib || !qv_library_find(lib, type)) continue;
        const qv_category* c = qv_library_category(lib);
        return c ? c->name : nullptr;
    }
    return nullptr;
}

// Appends text to out while it has room; counts every byte.
void add(char* out, size_t size, size_t* len, const char* text, size_t n) {
    // With size 8, 5 bytes counted and 6 to add, 3 are copied and the count becomes 11. No
    // terminator is written, and with size 0 `out` is not touched.
    if (*len < size) std::memcpy(out + *len, text, *len + n < size ? n : size - *len);
    *len += n;
}

}  // namespace

// With two inputs, the second port named "speed", "move %1" becomes "move %1 speed %2": the label
// sets bit 0 of `marked`, so only the second input is appended.
size_t qv_scratchblocks_full_label(const qv_type_block* t, const char* label, char* out,
                                   size_t size) {
    if (!label) label = "";
    size_t len = 0;
    add(out, size, &len, label, std::strlen(label));
    uint32_t marked = 0;
    for (const char* p = label; *p; ++p) {
        if (*p != '%') continue;
        const char* d = p[1] == 'L' ? p + 2 : p + 1;
        int k = 0;
        // Stops once k passes sixteen, so a long run of digits cannot overflow: "%9999" ends at 99
        // and marks nothing.
        for (; *d >= '0' && *d <= '9' && k <= qv_sb::kMaxInputs; ++d) k = k * 10 + (*d - '0');
        if (k >= 1 && k <= qv_sb::kMaxInputs) marked |= 1u << (k - 1);
    }
    uint32_t n_in = t ? t->n_in : 0;
    for (uint32_t k = 0; k < n_in && k < static_cast<uint32_t>(qv_sb::kMaxInputs); ++k) {
        if (marked >> k & 1) continue;
        bool stack = qv_type_block_input_flags(t, k) & QV_IN_STACK_CODE;
        const char* name = t->in_ports && !stack ? t->in_ports[k].name : nullptr;
        if (name && *name) add(out, size, &len, " ", 1);
        // A name is plain words on the row: brackets and marks in it would read as slots.
        for (const char* c = name; c && *c; ++c)
            add(out, size, &len, std::strchr("[]()<>\\%", *c) ? " " : c, 1);
        char mark[8];
        int m = std::snprintf(mark, sizeof mark, " %%%u", k + 1);
        add(out, size, &len, mark, static_cast<size_t>(m));
    }
    if (size > 0) {
        // Text that fills the buffer gives up its last byte to the terminator; the cut below then
        // drops a character left split.
        size_t n = len < size ? len : size - 1;
        n = quovix::util::utf8_cut_length(out, n, n);
        out[n] = 0;
    }
    return len;
}

qv_sb_vocab* qv_scratchblocks_vocab_new(qv_rt* rt) {
    if (!rt) return nullptr;
    auto* v = static_cast<qv_sb_vocab*>(std::calloc(1, sizeof(qv_sb_vocab)));
    if (!v) return nullptr;
    v->rt = rt;
    uint32_t n = qv_rt_type_count(rt);
    // A label that leaves inputs unmarked comes twice: with them appended, then as it is.
    v->labels = static_cast<qv_sb_label*>(std::calloc(n ? 2 * n : 1, sizeof(qv_sb_label)));
    if (!v->labels) {
        std::free(v);
        return nullptr;
    }
    auto listed = [](const qv_type_block* t) {
        return t && t->label && t->label[0] && t->type_name && !(t->flags & QV_TYPE_HIDDEN);
    };
    // Starts at 1 so malloc is not asked for zero bytes, where a null answer would pass for a
    // failure.
    size_t room = 1;
    for (uint32_t i = 0; i < n; ++i) {
        const qv_type_block* t = qv_rt_type_at(rt, i);
        if (listed(t)) room += qv_scratchblocks_full_label(t, t->label, nullptr, 0) + 1;
    }
    v->texts = static_cast<char*>(std::malloc(room));
    if (!v->texts) {
        qv_scratchblocks_vocab_free(v);
        return nullptr;
    }
    int count = 0;
    size_t used = 0;
    // Must take the same types in the same order as the sizing pass, or a label would not find the
    // room measured for it.
    for (uint32_t i = 0; i < n; ++i) {
        const qv_type_block* t = qv_rt_type_at(rt, i);
        if (!listed(t)) continue;
        char* text = v->texts + used;
        size_t len = qv_scratchblocks_full_label(t, t->label, text, room - used);
        used += len + 1;
        v->labels[count++] = {t->type_name, text};
        // The full label only appends to the type's own, so a different length is enough to show
        // that inputs were added.
        if (len != std::strlen(t->label)) v->labels[count++] = {t->type_name, t->label};
    }
    v->ops = {.labels = v->labels,
              .label_count = count,
              .shape = vocab_shape,
              .slot_kind = vocab_slot_kind,
              .category = vocab_category,
              .user = v,
              .register_definition = nullptr,
              .define_label = nullptr};
    return v;
}

const qv_scratchblocks_ops* qv_scratchblocks_vocab_ops(const qv_sb_vocab* vocab) {
    return vocab ? &vocab->ops : nullptr;
}

void qv_scratchblocks_vocab_free(qv_sb_vocab* vocab) {
    if (!vocab) return;
    std::free(vocab->labels);
    std::free(vocab->texts);
    std::free(vocab);
}
