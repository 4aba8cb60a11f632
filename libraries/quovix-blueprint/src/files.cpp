// Project files on disk: saving replaces the file only once the new text is safely
// written; loading reads the whole file and parses it as JSON.
#include <cerrno>
#include <cstring>

#include "bp_text.h"
#include "qv_blueprint.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/regular_file.h"

extern "C" {

// A failure leaves its reason in errno, for the caller's message.
QV_EXPORT bool qv_blueprint_save_file(const qv_bp_project* project, const char* path, int format,
                                      int pretty) {
    if (!project || !path || !*path) {
        errno = EINVAL;
        return false;
    }
    char* text = qv_blueprint_serialize(project, format, pretty);
    if (!text) {
        errno = ENOMEM;
        return false;
    }
    bool ok = quovix::util::write_file_atomic(path, text, std::strlen(text), ".quovix-salvar-") ==
              quovix::util::write_status::ok;
    int reason = errno;
    std::free(text);
    errno = reason;
    return ok;
}

QV_EXPORT qv_bp_project* qv_blueprint_load_file(const char* path, char* error, size_t size) {
    if (error && size) error[0] = '\0';
    size_t length = 0;
    const char* why = nullptr;
    // Only a regular file is read: a FIFO would hold the editor until a writer came.
    char* text = quovix::util::read_regular_file(path, QV_BP_FILE_MAX, &length, &why);
    if (!text) {
        if (std::strcmp(why, "arquivo grande demais") == 0)
            bp_message(error, size, "arquivo grande demais");
        else
            bp_message(error, size, "nao abriu %s: %s", path ? path : "(nulo)", why);
        return nullptr;
    }
    // The text ends at its first NUL byte, as a C text does.
    qv_bp_project* p = qv_blueprint_parse(text, QV_BP_JSON, error, size);
    std::free(text);
    return p;
}

}  // extern "C"
