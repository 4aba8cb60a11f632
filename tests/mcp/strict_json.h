// Judges reply texts with an outside reader: Python's strict UTF-8 codec (no surrogates,
// no overlong forms) and its json module. Shared by the MCP core and editor tool tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../fixtures/shell.h"

namespace strict_json {

// "" when every text is UTF-8 and one JSON value; otherwise one line per text that is not,
// "<index>: <reason>".
inline std::string problems(const std::vector<std::string>& texts) {
    std::string path = qvtest::temp_root() + "/qv-strict-json-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return "no temporary file";
    FILE* f = fdopen(fd, "w");
    // One text per line in hexadecimal, so that any byte passes unchanged.
    for (const std::string& t : texts) {
        for (unsigned char c : t) std::fprintf(f, "%02x", c);
        std::fputc('\n', f);
    }
    std::fclose(f);
    std::string command =
        "/usr/bin/python3 -c '\n"
        "import json, sys\n"
        "for i, line in enumerate(open(sys.argv[1])):\n"
        "    try:\n"
        "        json.loads(bytes.fromhex(line.strip()).decode(\"utf-8\", \"strict\"))\n"
        "    except Exception as e:\n"
        "        print(\"%d: %s\" % (i, e))\n"
        "print(\"checked\")\n"
        "' ";
    command += path;
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    unlink(path.c_str());
    // The reader must have run to the end: a missing Python is a failure, not a pass.
    const std::string done = "checked\n";
    if (out.size() < done.size() || out.compare(out.size() - done.size(), done.size(), done) != 0)
        return "the checker did not run: " + out;
    return out.substr(0, out.size() - done.size());
}

}  // namespace strict_json
