// libFuzzer target: the TOML reader. Any bytes parse or fail with a message and a place;
// whatever parses, written back as TOML, reads again into the same tree, and the lookups
// the library manager uses answer without harm.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../toml_roundtrip.h"

using namespace qv_toml_reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    toml_error error{};
    toml_value* root = toml_parse(reinterpret_cast<const char*>(data), size, &error);
    if (!root) {
        if (error.ok || !error.message[0]) std::abort();  // a failure always says why
        return 0;
    }
    char buffer[256];
    for (const char* path : {"", "a", "a.b", "package.name", "a.0", "x.y.z"})
        toml_value_text(toml_path_get(root, path), buffer, sizeof buffer);
    // The written form nests every table inline, which the nesting limit bounds.
    if (qv_toml_test::depth(root) < k_max_nesting - 1) {
        std::string text = qv_toml_test::write_document(root);
        toml_error again_error{};
        toml_value* again = toml_parse(text.data(), text.size(), &again_error);
        if (!again || !qv_toml_test::same_tree(root, again)) std::abort();
        toml_free(again);
    }
    toml_free(root);
    return 0;
}
