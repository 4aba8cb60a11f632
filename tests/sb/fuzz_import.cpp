// libFuzzer: any text imported into a tab that already holds a stack, then the tab written
// back and imported again. The first byte chooses between no vocabulary and a small
// editor-like one (labels with a stack input, three mouths, boolean and number slots, custom
// blocks). Nothing may crash, leak or read out of bounds.
#include "scratchblocks.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const qv_sb_label s_labels[] = {
    {"IO.Print", "diga %1"},
    {"Control.StackCode", "código da pilha %1"},
    {"Errors.Try", "tente"},
    {"Math.Max", "maior entre %1 e %2"},
    {"Logic.Both", "ambos %1 (%2), %3"},
    {"Bad.Label", "%1"},
    {"Bad.Open", "abre [%1"},
};

int shape(const char* type, void*) {
    if (!std::strcmp(type, "Errors.Try")) return QV_SB_THREE_MOUTHS;
    if (!std::strcmp(type, "Control.StackCode") || !std::strcmp(type, "Math.Max"))
        return QV_SB_REPORTER;
    if (!std::strcmp(type, "Logic.Both")) return QV_SB_BOOLEAN;
    return -1;
}

int slot_kind(const char* type, int input, void*) {
    if (!std::strcmp(type, "Control.StackCode")) return QV_SB_SLOT_STACK;
    if (!std::strcmp(type, "Logic.Both")) return input == 2 ? QV_SB_SLOT_STACK : QV_SB_SLOT_BOOLEAN;
    return QV_SB_SLOT_NUMBER;
}

const char* category(const char* type, void*) { return type[0] == 'M' ? "Operadores x" : nullptr; }

void define(const char*, const qv_sb_param*, int32_t, int, void*) {}

const char* define_label(const char* name, void*) { return name[0] == 'a' ? "a (b) <c>" : nullptr; }

const qv_scratchblocks_ops s_ops = {
    s_labels,    sizeof s_labels / sizeof s_labels[0], shape, slot_kind, category, nullptr, define,
    define_label};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qv_scratchblocks_ops* ops = data[0] & 1 ? &s_ops : nullptr;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    qv_bp_tab tab{};
    int first = qv_blueprint_alloc_block(&tab);
    std::strcpy(tab.blocks[first].type, "IO.Print");
    qv_blueprint_top_add(&tab, first);
    char warning[200];
    int n = qv_scratchblocks_import(text.c_str(), &tab, ops, warning, sizeof warning);
    if (n < 0 || std::strlen(warning) >= sizeof warning) std::abort();
    if (char* out = qv_scratchblocks_export(&tab, ops)) {
        qv_bp_tab again{};
        qv_scratchblocks_import(out, &again, ops, warning, sizeof warning);
        std::free(out);
        qv_blueprint_tab_free(&again);
    }
    qv_blueprint_tab_free(&tab);
    return 0;
}
