// Loading a shared-library file from a private copy: the one way the program maps a file it
// was named (library and code modules, the runtime's own loader, graphics backends).
#pragma once

#include <string>

namespace qv::mod {

// Opens the file at `path` once, refusing a FIFO, a folder or a device at once and naming a
// file built for another architecture, copies it into a folder of its own where code can be
// mapped (the temporary folder, or another place when that one is mounted noexec), checks
// the copy and loads it with RTLD_NODELETE added to `mode`, then removes copy and folder:
// neither a build tool rewriting the path, nor anyone writing the temporary folder, nor a
// later unload can pull code from under the program, and no descriptor stays open. A name
// without '/' is first looked for where the dynamic loader would. Null with the reason in
// *why: "<path>: <reason>" or the loader's message.
void* open_private_copy(const char* path, int mode, std::string* why);

// Removes the private folders left in every place by the user's processes that ended while
// loading (a crash, a kill): folders named exactly as the program names them, holding nothing
// but the one copy it writes there; any other folder stays whole. Done once at a process's
// first load.
void clean_dead_private_copies();
// The same in one place.
void clean_dead_private_copies(const std::string& place);

}  // namespace qv::mod
