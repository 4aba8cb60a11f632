// build/edharness: the editor harness from the shell. Builds the stacks of a description
// (a file, or "-" for standard input) into the editor's tab, presses the green flag, runs
// the slices and prints the console (and, with --dump, the tab's stacks).
//
//   edharness [--slices N] [--ms M] [--dump] DESCRIPTION.json
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <fstream>
#include <string>

#include "edharness.h"

int main(int argc, char** argv) {
    int slices = 1000;
    uint32_t ms = 16;
    bool dump = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--slices") == 0 && i + 1 < argc)
            slices = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--ms") == 0 && i + 1 < argc)
            ms = (uint32_t)std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--dump") == 0)
            dump = true;
        else
            file = argv[i];
    }
    if (!file) {
        std::fputs("usage: edharness [--slices N] [--ms M] [--dump] DESCRIPTION.json\n", stderr);
        return 2;
    }
    std::string text;
    if (std::strcmp(file, "-") == 0) {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(file);
        if (!in) {
            std::fprintf(stderr, "edharness: cannot read %s\n", file);
            return 2;
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string why;
    edh::harness* h = edh::open({}, &why);
    if (!h) {
        std::fprintf(stderr, "edharness: %s\n", why.c_str());
        return 1;
    }
    if (edh::build(h, text.c_str(), &why) < 0) {
        std::fprintf(stderr, "edharness: %s\n", why.c_str());
        edh::close(h);
        return 2;
    }
    edh::flag(h);
    edh::run_until_idle(h, slices, ms);
    std::fputs(edh::console(h).c_str(), stdout);
    if (dump) std::fputs(edh::dump(h).c_str(), stdout);
    edh::close(h);
    return 0;
}
