// libFuzzer: any settings file imports without harm, and the table it gives comes back
// unchanged from its own export.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../fixtures/shell.h"
#include <unistd.h>
#include <utility>
#include <vector>

#include "qv_environ.h"

namespace {

std::vector<std::pair<std::string, std::string>> table() {
    std::vector<std::pair<std::string, std::string>> t;
    for (int i = 0; i < qv_environ_count(); ++i)
        t.emplace_back(qv_environ_key(i), qv_environ_value_at(i));
    return t;
}

const std::string& scratch() {
    static const std::string path = qvtest::temp_root() +
                                    "/qv-fuzz-settings-" + std::to_string(getpid()) + ".csv";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(scratch().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    qv_environ_reset();
    if (!qv_environ_import_csv(scratch().c_str())) std::abort();
    auto first = table();
    if (!qv_environ_export_csv_meta(scratch().c_str(), "arquivo_config", "x")) std::abort();
    qv_environ_reset();
    if (!qv_environ_import_csv(scratch().c_str())) std::abort();
    if (table() != first) std::abort();
    for (const auto& entry : first) unsetenv(entry.first.c_str());
    qv_environ_reset();
    std::remove(scratch().c_str());  // no file is left behind in the temporary folder
    return 0;
}
