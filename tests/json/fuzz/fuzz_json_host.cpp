// libFuzzer target: the host JSON parser. Any bytes parse or fail with an error text;
// whatever parses is written, and the written text parses back to the same tree, which
// writes the same text again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../json_tree.h"
#include "quovix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char err[128] = "";
    qv_json_node* root =
        qv_json_parse_len(reinterpret_cast<const char*>(data), size, err, sizeof err);
    if (!root) {
        if (!err[0]) std::abort();  // a failure always says why
        return 0;
    }
    char* once = qv_json_stringify(root);
    if (!once) std::abort();
    qv_json_node* again = qv_json_parse(once, err, sizeof err);
    if (!again || !qv_json_test::same_tree(root, again)) std::abort();
    char* twice = qv_json_stringify(again);
    if (!twice || std::strcmp(once, twice) != 0) std::abort();
    qv_json_node* copy = qv_json_clone(root);  // a clone writes the same text
    char* cloned = qv_json_stringify(copy);
    if (!cloned || std::strcmp(once, cloned) != 0) std::abort();
    std::free(cloned);
    std::free(once);
    std::free(twice);
    qv_json_release(copy);
    qv_json_release(again);
    qv_json_release(root);
    return 0;
}
