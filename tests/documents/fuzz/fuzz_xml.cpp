// libFuzzer target: the XML library's tokenizer, entity decoder, parser, validator, writer and
// path lookup. The validator agrees with the parser; a parsed tree written out parses again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv_xml.h"
#include "xml_doc.h"

using namespace qv_xml_doc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string decoded(size + 1, '\0');
    if (decode_entities(text.data(), size, decoded.data()) > size) std::abort();  // never grows
    char msg[160];
    qv_json_node* root = parse(text.c_str(), msg, sizeof msg);
    if ((root != nullptr) != validate(text.c_str())) std::abort();
    if (!root) return 0;
    for (bool declaration : {false, true}) {
        char* once = write(root, declaration);
        qv_json_node* again = parse(once, msg, sizeof msg);
        if (!again) std::abort();
        char* twice = write(again, declaration);
        if (std::strcmp(once, twice) != 0) std::abort();
        std::free(once);
        std::free(twice);
        qv_json_release(again);
    }
    char out[512];
    for (const char* path : {"", "a", "a/@b", "/x", "a/b/c", "@id"})
        path_lookup(root, path, out, sizeof out);
    qv_json_release(root);
    qv_xml_get_path(text.c_str(), "a/b", "");
    return 0;
}
