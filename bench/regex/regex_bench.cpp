// The regular-expression functions of the plug-in file on generated Portuguese texts: a
// first match near the start of texts of 10 KB and 1 MB (Test and Find of an accented word,
// of a range of accented letters and of a range too wide to be written out whole), whose
// cost should follow the match and not the text, and Count and Replace of ranges beyond
// ASCII over 100 KB. Other builds of the plug-in named in QV_REGEX_BENCH_BESIDE
// ("label=path", separated by spaces) run the same cases in the same run, each case on every
// build in turn, and the table at the end sets the medians side by side.
//
//   QV_REGEX_BENCH_BESIDE="old=/path/to/libquovix-regex.so" build/bench/regex/regex_bench
//       --benchmark_repetitions=9
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The functions of one build of the plug-in, opened on its own.
struct plugin {
    std::string label;
    void* handle = nullptr;
    bool (*test)(const char*, const char*) = nullptr;
    char* (*find)(const char*, const char*) = nullptr;
    int64_t (*count)(const char*, const char*) = nullptr;
    char* (*replace)(const char*, const char*, const char*) = nullptr;

    plugin(std::string name, const char* path) : label(std::move(name)) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "%s: %s\n", path, dlerror());
            return;
        }
        test = reinterpret_cast<decltype(test)>(dlsym(handle, "qv_regex_test"));
        find = reinterpret_cast<decltype(find)>(dlsym(handle, "qv_regex_find"));
        count = reinterpret_cast<decltype(count)>(dlsym(handle, "qv_regex_count"));
        replace = reinterpret_cast<decltype(replace)>(dlsym(handle, "qv_regex_replace"));
    }
    bool ok() const { return test && find && count && replace; }
};

std::vector<plugin>& plugins() {
    static std::vector<plugin> list;
    return list;
}

// Running text of common words, a fifth of them accented; the first sentence holds "ção"
// and accented letters before an "o" within its first 40 bytes.
std::string portuguese(size_t size) {
    static const char* const words[] = {
        "a",      "de",       "que",     "não",    "é",        "uma",    "para",   "com",
        "mais",   "você",     "também",  "já",     "está",     "só",     "então",  "até",
        "casa",   "tempo",    "dia",     "cidade", "trabalho", "escola", "mundo",  "vida",
        "pessoa", "história", "página",  "número", "água",     "café",   "avó",    "irmã",
        "bem",    "quando",   "muito",   "sobre",  "depois",   "ainda",  "onde",   "outro",
        "livro",  "grande",   "pequeno", "bonito", "rápido",   "fácil",  "último", "próximo"};
    std::string s = "Na estação, a informação chegou cedo. ";
    std::mt19937 rng(11);
    while (s.size() < size) {
        for (int i = 0, n = 4 + static_cast<int>(rng() % 9); i < n; ++i) {
            s += words[rng() % (sizeof words / sizeof *words)];
            s += i + 1 < n ? " " : ". ";
        }
        if (rng() % 7 == 0) s += "\n";
    }
    s.resize(size);
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
    return s;
}

const std::string& text_of(size_t size) {
    static std::map<size_t, std::string> texts;
    auto it = texts.find(size);
    if (it == texts.end()) it = texts.emplace(size, portuguese(size)).first;
    return it->second;
}

enum class call { test, find, count, replace };

const char* const k_call_names[] = {"Test", "Find", "Count", "Replace"};

struct bench_case {
    call what;
    const char* pattern;
    size_t size;
    const char* size_name;
};

const bench_case k_cases[] = {
    {call::test, "ção", 10 * 1024, "10KB"},
    {call::test, "ção", 1024 * 1024, "1MB"},
    {call::find, "ção", 10 * 1024, "10KB"},
    {call::find, "ção", 1024 * 1024, "1MB"},
    {call::test, "[à-ú]+o", 10 * 1024, "10KB"},
    {call::test, "[à-ú]+o", 1024 * 1024, "1MB"},
    {call::find, "[à-ú]+o", 10 * 1024, "10KB"},
    {call::find, "[à-ú]+o", 1024 * 1024, "1MB"},
    {call::test, "[À-\xEF\xBF\xBF]+o", 10 * 1024, "10KB"},
    {call::test, "[À-\xEF\xBF\xBF]+o", 1024 * 1024, "1MB"},
    {call::find, "[À-\xEF\xBF\xBF]+o", 10 * 1024, "10KB"},
    {call::find, "[À-\xEF\xBF\xBF]+o", 1024 * 1024, "1MB"},
    {call::count, "[à-ú]", 100 * 1024, "100KB"},
    {call::count, "[A-Za-zÀ-ÿ]+", 100 * 1024, "100KB"},
    {call::count, "[À-ɏ]+", 100 * 1024, "100KB"},
    {call::count, "[À-\xEF\xBF\xBF]+", 100 * 1024, "100KB"},
    {call::replace, "[à-ú]", 100 * 1024, "100KB"},
    {call::replace, "[A-Za-zÀ-ÿ]+", 100 * 1024, "100KB"},
    {call::replace, "[À-\xEF\xBF\xBF]+", 100 * 1024, "100KB"},
};

std::string case_name(const bench_case& c) {
    return std::string(k_call_names[static_cast<int>(c.what)]) + "/" + c.pattern + "/" +
           c.size_name;
}

// One call; false when the build refuses the pattern.
bool run_once(const plugin& p, const bench_case& c, const std::string& text) {
    switch (c.what) {
    case call::test: return p.test(text.c_str(), c.pattern);
    case call::find: {
        char* found = p.find(text.c_str(), c.pattern);
        bool ok = found && *found;
        std::free(found);
        return ok;
    }
    case call::count: return p.count(text.c_str(), c.pattern) > 0;
    case call::replace: {
        char* out = p.replace(text.c_str(), c.pattern, "<$0>");
        bool ok = out != nullptr;
        std::free(out);
        return ok;
    }
    }
    return false;
}

void bm_case(benchmark::State& state, const plugin* p, const bench_case* c) {
    const std::string& text = text_of(c->size);
    if (!run_once(*p, *c, text)) {
        state.SkipWithError("no match or refused");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run_once(*p, *c, text));
}

// Keeps the median of every case (or its only run), and the cases refused, beside printing
// as usual.
struct median_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> medians;  // microseconds
    std::map<std::string, bool> refused;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string& name = r.run_name.function_name;
            if (r.error_occurred)
                refused[name] = true;
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration && !medians.count(name))
                medians[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_table(const median_reporter& rep) {
    std::printf("\nmedian, microseconds per call (1MB/10KB: the 1 MB call over the 10 KB one)\n");
    std::printf("%-30s", "case");
    for (const plugin& p : plugins()) std::printf(" %14s", p.label.c_str());
    std::printf("\n");
    // -1: refused (or no match), -2: not run.
    auto cell = [&](const plugin& p, const std::string& name) {
        std::string key = name + "/" + p.label;
        auto it = rep.medians.find(key);
        return it != rep.medians.end() ? it->second : rep.refused.count(key) ? -1.0 : -2.0;
    };
    for (const bench_case& c : k_cases) {
        std::printf("%-30s", case_name(c).c_str());
        for (const plugin& p : plugins()) {
            double us = cell(p, case_name(c));
            if (us < 0)
                std::printf(" %14s", us == -1 ? "refused" : "");
            else
                std::printf(" %14.3f", us);
        }
        std::printf("\n");
        if (c.size == 1024 * 1024) {
            bench_case small = c;
            small.size_name = "10KB";
            std::printf("%-30s",
                        ("  1MB/10KB " + std::string(k_call_names[static_cast<int>(c.what)]) + " " +
                         c.pattern)
                            .c_str());
            for (const plugin& p : plugins()) {
                double big = cell(p, case_name(c)), little = cell(p, case_name(small));
                if (big < 0 || little <= 0)
                    std::printf(" %14s", "-");
                else
                    std::printf(" %13.1fx", big / little);
            }
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    plugins().emplace_back("this", QV_PLUGIN_ROOT "/quovix-regex/build/libquovix-regex.so");
    if (const char* beside = std::getenv("QV_REGEX_BENCH_BESIDE")) {
        std::istringstream list(beside);
        for (std::string item; list >> item;) {
            size_t eq = item.find('=');
            std::string label = eq == std::string::npos ? "beside" : item.substr(0, eq);
            plugins().emplace_back(label, item.c_str() + (eq == std::string::npos ? 0 : eq + 1));
        }
    }
    for (const plugin& p : plugins())
        if (!p.ok()) return 1;
    // Each case on every build in turn, so a busy spell of the machine falls on both alike.
    for (const bench_case& c : k_cases)
        for (const plugin& p : plugins())
            benchmark::RegisterBenchmark((case_name(c) + "/" + p.label).c_str(), bm_case, &p, &c)
                ->Unit(benchmark::kMicrosecond);
    median_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    print_table(rep);
    benchmark::Shutdown();
    return 0;
}
