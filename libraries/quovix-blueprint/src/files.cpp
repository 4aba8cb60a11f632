// Project files on disk: saving replaces the file only once the new text is safely
// written; loading reads the whole file and parses it as JSON.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bp_text.h"
#include "qv_blueprint.h"
#include "quovix/util/atomic_file.h"

extern "C" {

QV_EXPORT bool qv_blueprint_save_file(const qv_bp_project* project, const char* path, int format,
                                      int pretty) {
    if (!project || !path || !*path) return false;
    char* text = qv_blueprint_serialize(project, format, pretty);
    if (!text) return false;
    bool ok = quovix::util::write_file_atomic(path, text, std::strlen(text), ".quovix-salvar-") ==
              quovix::util::write_status::ok;
    std::free(text);
    return ok;
}

QV_EXPORT qv_bp_project* qv_blueprint_load_file(const char* path, char* error, size_t size) {
    if (error && size) error[0] = '\0';
    int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        bp_message(error, size, "nao abriu %s", path ? path : "(nulo)");
        return nullptr;
    }
    if (st.st_size > QV_BP_FILE_MAX) {
        ::close(fd);
        bp_message(error, size, "arquivo grande demais");
        return nullptr;
    }
    size_t want = static_cast<size_t>(st.st_size);
    char* text = static_cast<char*>(std::malloc(want + 1));
    if (!text) {
        ::close(fd);
        return nullptr;
    }
    size_t got = 0;
    bool failed = false;
    while (got < want) {
        ssize_t n = ::read(fd, text + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed) {
        std::free(text);
        bp_message(error, size, "nao abriu %s", path);
        return nullptr;
    }
    text[got] = '\0';  // a NUL byte inside the file ends the text there
    qv_bp_project* p = qv_blueprint_parse(text, QV_BP_JSON, error, size);
    std::free(text);
    return p;
}

}  // extern "C"
