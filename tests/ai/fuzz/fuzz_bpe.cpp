// libFuzzer: any QVBPE1 file loads or is refused without harm; a loaded tokenizer gives
// back what it encodes and saves a file that loads to the same merges.
#include "ai_internal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../fixtures/shell.h"

namespace {

const std::string& path() {
    static const std::string p = qvtest::temp_root() +
                                 "/qv-fuzz-bpe-" + std::to_string(getpid()) + ".txt";
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    qvai::ai_bpe_reset();
    if (!qvai::ai_bpe_load(path().c_str())) {
        if (qvai::ai_bpe_vocab() != 256) std::abort();  // a refused file changes nothing
        std::remove(path().c_str());
        return 0;
    }
    const char* text = "aaabdaaabac, the quick brown fox";
    size_t n = 0;
    int32_t* ids = qvai::ai_bpe_encode(text, &n);
    char* back = qvai::ai_bpe_decode(ids, n);
    if (!back || std::strcmp(back, text) != 0) std::abort();
    std::free(ids);
    std::free(back);
    int32_t count = qvai::ai_bpe_merge_count();
    if (!qvai::ai_bpe_save(path().c_str())) std::abort();
    qvai::ai_bpe_reset();
    if (!qvai::ai_bpe_load(path().c_str()) || qvai::ai_bpe_merge_count() != count) std::abort();
    qvai::ai_bpe_reset();
    std::remove(path().c_str());  // no file is left behind in the temporary folder
    return 0;
}
