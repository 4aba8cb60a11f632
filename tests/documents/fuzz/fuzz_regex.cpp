// libFuzzer target: the regular-expression library's search loops, replacement and
// splitting. The input's first line is the pattern (no back-references or counted
// repetitions, whose cost in the platform's matcher is not this library's), the rest the
// text. Replacing every match by itself ($0) gives the text back; the pieces of a split
// appear in the text in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv_regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    input = input.c_str();
    size_t nl = input.find('\n');
    std::string pattern = input.substr(0, nl),
                text = nl == std::string::npos ? "" : input.substr(nl + 1);
    if (pattern.size() > 48 || text.size() > 512) return 0;
    if (pattern.find('\\') != std::string::npos) return 0;
    char* same = qv_regex_replace(text.c_str(), pattern.c_str(), "$0");
    if (!same) {
        if (!qv_regex_last_error()[0]) std::abort();
        return 0;
    }
    if (text != same) std::abort();
    std::free(same);
    char* swapped = qv_regex_replace(text.c_str(), pattern.c_str(), "<$1$$$9>");
    std::free(swapped);
    int64_t n = 0;
    char** pieces = qv_regex_split(text.c_str(), pattern.c_str(), &n);
    if (!pieces || n < 1) std::abort();
    size_t at = 0;
    for (int64_t i = 0; i < n; ++i) {
        size_t found = text.find(pieces[i], at);
        if (found == std::string::npos) std::abort();
        at = found + std::strlen(pieces[i]);
    }
    if (pieces[n]) std::abort();
    qv_regex_free_list(pieces);
    int64_t count = qv_regex_count(text.c_str(), pattern.c_str());
    if (count < 0 || count > static_cast<int64_t>(text.size())) std::abort();
    qv_regex_match(text.c_str(), pattern.c_str());
    std::free(qv_regex_find(text.c_str(), pattern.c_str()));
    std::free(qv_regex_group(text.c_str(), pattern.c_str(), 1));
    return 0;
}
