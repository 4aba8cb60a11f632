// libFuzzer: any text imported into a tab that already holds a stack, then the tab written
// back and imported again. Nothing may crash, leak or read out of bounds.
#include "scratchblocks.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    qv_bp_tab tab{};
    int first = qv_blueprint_alloc_block(&tab);
    std::strcpy(tab.blocks[first].type, "IO.Print");
    qv_blueprint_top_add(&tab, first);
    char warning[200];
    int n = qv_scratchblocks_import(text.c_str(), &tab, nullptr, warning, sizeof warning);
    if (n < 0 || std::strlen(warning) >= sizeof warning) std::abort();
    if (char* out = qv_scratchblocks_export(&tab, nullptr)) {
        qv_bp_tab again{};
        qv_scratchblocks_import(out, &again, nullptr, warning, sizeof warning);
        std::free(out);
        qv_blueprint_tab_free(&again);
    }
    qv_blueprint_tab_free(&tab);
    return 0;
}
