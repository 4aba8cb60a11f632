// libFuzzer target: the regular-expression library's search loops, replacement and
// splitting. The input's first line is the pattern (no back-references, whose cost in the
// platform's matcher is not this library's; other escapes, such as the word boundaries, are
// taken), the rest the text. Replacing every match by itself ($0) gives the text back; the
// pieces of a split appear in the text in order; from a text and a pattern of whole UTF-8,
// every text handed back is whole UTF-8, so every match of a search started again inside
// the text, empty or not, starts and ends between letters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv_regex.h"
#include "quovix/util/utf8.h"

namespace {

bool whole(const char* s) {
    size_t n = std::strlen(s);
    return quovix::util::utf8_valid_prefix(s, n) == n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    input = input.c_str();
    size_t nl = input.find('\n');
    std::string pattern = input.substr(0, nl),
                text = nl == std::string::npos ? "" : input.substr(nl + 1);
    if (pattern.size() > 48 || text.size() > 512) return 0;
    for (size_t at = pattern.find('\\'); at != std::string::npos; at = pattern.find('\\', at + 2))
        if (at + 1 < pattern.size() && pattern[at + 1] >= '0' && pattern[at + 1] <= '9') return 0;
    char* same = qv_regex_replace(text.c_str(), pattern.c_str(), "$0");
    if (!same) {
        if (!qv_regex_last_error()[0]) std::abort();
        return 0;
    }
    if (text != same) std::abort();
    std::free(same);
    bool utf8 = whole(text.c_str()) && whole(pattern.c_str());
    char* swapped = qv_regex_replace(text.c_str(), pattern.c_str(), "<$1$$$9>");
    if (swapped && utf8 && !whole(swapped)) std::abort();
    std::free(swapped);
    int64_t n = 0;
    char** pieces = qv_regex_split(text.c_str(), pattern.c_str(), &n);
    if (!pieces || n < 1) std::abort();
    size_t at = 0;
    for (int64_t i = 0; i < n; ++i) {
        size_t found = text.find(pieces[i], at);
        if (found == std::string::npos) std::abort();
        at = found + std::strlen(pieces[i]);
        if (utf8 && !whole(pieces[i])) std::abort();
    }
    if (pieces[n]) std::abort();
    qv_regex_free_list(pieces);
    int64_t count = qv_regex_count(text.c_str(), pattern.c_str());
    if (count < 0 || count > static_cast<int64_t>(text.size())) std::abort();
    qv_regex_match(text.c_str(), pattern.c_str());
    for (char* found : {qv_regex_find(text.c_str(), pattern.c_str()),
                        qv_regex_group(text.c_str(), pattern.c_str(), 1)}) {
        if (found && utf8 && !whole(found)) std::abort();
        std::free(found);
    }
    return 0;
}
