// libFuzzer target: the JSON document library's tokenizer, parser, validator, writer and
// path lookup. The validator agrees with the parser; whatever parses is written, and the
// written text reads back to a text that writes the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json_doc.h"
#include "qv_json.h"

using namespace qv_json_doc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data),
                     size);  // ends at a NUL, as blocks read it
    json_error e;
    json_value* root = parse(text.c_str(), &e);
    if ((root != nullptr) != validate(text.c_str())) std::abort();
    if (!root) {
        if (e.ok || !e.message[0]) std::abort();  // a failure always says why
        return 0;
    }
    for (bool pretty : {false, true}) {
        char* once = write(root, pretty);
        json_value* again = parse(once, nullptr);
        if (!again) std::abort();
        char* twice = write(again, pretty);
        json_value* third = parse(twice, nullptr);
        char* thrice = third ? write(third, pretty) : nullptr;
        if (!thrice || std::strcmp(twice, thrice) != 0) std::abort();
        std::free(once);
        std::free(twice);
        std::free(thrice);
        value_free(again);
        value_free(third);
    }
    char out[512];
    for (const char* path : {"", "0", "a", "a.b[1]", "[0][0]", "x.0.y"})
        scalar_text(path_find(root, path), out, sizeof out);
    value_free(root);
    qv_json_get_path(text.c_str(), "0.a", "");
    return 0;
}
