// Change watching: inotify on the directories of loaded files, drained without blocking.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "manager.h"

namespace qv::mod {

// Ties file changes on disk to the libraries and codes in the shared manager state through one
// inotify descriptor. qv_api_watch opens that descriptor on first use and records a directory and
// file pair; the kernel watch sits on the directory, so files in the same directory share it.
// qv_api_poll_watch drains pending events into handle_event, which compares their names with the
// loaded paths and sets flags for other code to act on. Nothing is reloaded here.
void close_inotify() {
    manager& m = state();
    if (m.inotify_fd >= 0) close(m.inotify_fd);
    m.inotify_fd = -1;
}

namespace {

// Counts the watches that tie an event to the file at `path`.
int matches(const struct inotify_event* ev, const char* path) {
    manager& m = state();
    char dir[QV_MODULE_PATH_SIZE], file[128];
    if (!path[0] || !split_path(path, dir, sizeof dir, file, sizeof file)) return 0;
    if (std::strcmp(ev->name, file) != 0) return 0;
    int n = 0;
    // inotify gives two spellings of one directory the same descriptor, so the directory text is
    // compared as well and only the spelling used in the path counts.
    for (int w = 0; w < m.n_watches; ++w)
        if (m.watches[w].descriptor == ev->wd && std::strcmp(m.watches[w].directory, dir) == 0) ++n;
    return n;
}

int handle_event(const struct inotify_event* ev) {
    manager& m = state();
    // Tested before the name check below, because an overflow event carries no name and would be
    // dropped there.
    if (ev->mask & IN_Q_OVERFLOW) {
        // Events were lost: every file must be compared with what was loaded.
        m.library_changed = true;
        for (int i = 0; i < m.n_libs; ++i) m.libs[i].touched = m.libs[i].pub.path[0] != '\0';
        return 0;
    }
    if (ev->len == 0 || ev->name[0] == '\0') return 0;
    int total = 0;
    for (int i = 0; i < m.n_libs; ++i) {
        int n = matches(ev, m.libs[i].pub.path);
        if (n > 0) {
            m.library_changed = true;
            m.libs[i].touched = true;
            total += n;
        }
    }
    for (int i = 0; i < m.n_codes; ++i) {
        int n = matches(ev, m.codes[i].pub.path);
        if (n > 0) {
            m.codes[i].pub.changed = 1;
            total += n;
        }
    }
    return total;
}

}  // namespace

}  // namespace qv::mod

using namespace qv::mod;

QV_API bool qv_api_watch(const char* path) {
    manager& m = state();
    if (!path || !*path) return false;
    char dir[QV_MODULE_PATH_SIZE], file[128];
    if (!split_path(path, dir, sizeof dir, file, sizeof file)) return false;
    if (m.inotify_fd < 0) {
        m.inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m.inotify_fd < 0) return false;
    }
    int descriptor = -1;
    for (int w = 0; w < m.n_watches; ++w) {
        if (std::strcmp(m.watches[w].directory, dir) != 0) continue;
        if (std::strcmp(m.watches[w].file, file) == 0) return true;
        descriptor = m.watches[w].descriptor;
    }
    // Checked after the search, so asking again for a recorded pair still succeeds with a full
    // table, and before the kernel call, so no watch is added without an entry.
    if (m.n_watches >= QV_WATCH_MAX) return false;
    if (descriptor < 0) {
        descriptor = inotify_add_watch(m.inotify_fd, dir,
                                       IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
        if (descriptor < 0) return false;
    }
    watch_entry& w = m.watches[m.n_watches++];
    w.descriptor = descriptor;
    utf8_copy(w.file, sizeof w.file, file);
    utf8_copy(w.directory, sizeof w.directory, dir);
    return true;
}

QV_API int qv_api_poll_watch(void) {
    manager& m = state();
    if (m.inotify_fd < 0 || m.n_watches == 0) return 0;
    alignas(struct inotify_event) char buffer[4096];
    int total = 0;
    for (;;) {
        ssize_t n = read(m.inotify_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more is pending
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + at);
            total += handle_event(ev);
            // Records vary in length, since len counts the name with its padding: a 16-byte header
            // with len 16 puts the next record 32 bytes on.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        }
    }
    return total;
}
