// quovix-archive: extracts and lists tar archives, plain or gzip-compressed.
//
// zlib's gz functions inflate gzip data and read other files as they are; the tar format
// is read by the walker (tar.cpp) and extraction is extract.cpp's. The archive is opened
// only when it is a regular file, so a FIFO named as an archive never blocks.
#include "qv_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "extract.h"
#include "quovix.h"
#include "quovix/util/block_path.h"
#include "quovix/util/regular_file.h"
#include "tar.h"

namespace {

char s_err[256];

// Drops a last character that a cut message left incomplete.
void trim_incomplete_utf8(char* s) {
    size_t n = std::strlen(s);
    if (n == 0) return;
    size_t start = n - 1;
    while (start > 0 && n - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    unsigned lead = static_cast<unsigned char>(s[start]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (n - start < need) s[start] = '\0';
}

struct gz_input {
    gzFile file = nullptr;
    char error[128] = "";
};

int64_t gz_read(void* ctx, void* buffer, size_t n) {
    gz_input& in = *static_cast<gz_input*>(ctx);
    unsigned want = n > (1u << 30) ? 1u << 30 : static_cast<unsigned>(n);
    int got = gzread(in.file, buffer, want);
    int code = Z_OK;
    const char* text = gzerror(in.file, &code);
    // A cut stream reads as a short read followed by the end; zlib then holds Z_BUF_ERROR.
    if (got < 0 || (got == 0 && code != Z_OK && code != Z_STREAM_END)) {
        if (code == Z_BUF_ERROR)
            std::snprintf(in.error, sizeof in.error, "gzip cortado");
        else
            std::snprintf(in.error, sizeof in.error, "gzip inválido (%s)", text ? text : "?");
        return -1;
    }
    return got;
}

const char* gz_error(void* ctx) { return static_cast<gz_input*>(ctx)->error; }

// Opens a regular file for the walker; false with s_err set.
bool open_archive(const char* path, gz_input& in) {
    const char* why = "";
    int fd = quovix::util::open_regular(path, nullptr, &why);
    struct stat st;
    if (fd < 0 && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        std::snprintf(s_err, sizeof s_err, "'%s' %s", path, why);
        return false;
    }
    if (fd < 0) {
        std::snprintf(s_err, sizeof s_err, "não abriu '%s': %s", path, why);
        return false;
    }
    in.file = gzdopen(fd, "rb");
    if (!in.file) {
        close(fd);
        std::snprintf(s_err, sizeof s_err, "não abriu '%s'", path);
        return false;
    }
    gzbuffer(in.file, 131072);
    return true;
}

bool list_entry(const qv_tar::entry& e, qv_tar::walker& w, void* ctx) {
    if (e.what != qv_tar::kind::file && e.what != qv_tar::kind::sparse) return true;
    // The array takes its own reference.
    qv_json_node* s = qv_json_string(e.name);
    bool pushed = s && qv_json_array_push(static_cast<qv_json_node*>(ctx), s);
    qv_json_release(s);
    if (!pushed) {
        qv_tar::set_error(w, "'%s': sem memória", qv_tar::archive_name(w));
        return false;
    }
    return true;
}

}  // namespace

QV_ARCHIVE_API int qv_archive_extract(const char* archive, const char* folder) {
    if (!archive) archive = "";
    if (!folder) folder = "";
    s_err[0] = '\0';
    gz_input in;
    if (!open_archive(archive, in)) return -1;
    qv_tar::source src = {gz_read, gz_error, &in};
    int64_t files = qv_archive::extract(src, archive, folder, s_err, sizeof s_err);
    gzclose(in.file);
    trim_incomplete_utf8(s_err);
    if (files < 0) return -1;
    return files > INT_MAX ? INT_MAX : static_cast<int>(files);
}

QV_ARCHIVE_API qv_json_node* qv_archive_list(const char* archive) {
    if (!archive) archive = "";
    s_err[0] = '\0';
    gz_input in;
    if (!open_archive(archive, in)) return nullptr;
    qv_json_node* names = qv_json_array();
    qv_tar::source src = {gz_read, gz_error, &in};
    int64_t files = -1;
    if (names)
        files = qv_tar::walk(src, archive, list_entry, names, s_err, sizeof s_err);
    else
        std::snprintf(s_err, sizeof s_err, "'%s': sem memória", archive);
    gzclose(in.file);
    trim_incomplete_utf8(s_err);
    if (files < 0) {
        qv_json_release(names);
        return nullptr;
    }
    return names;
}

QV_ARCHIVE_API const char* qv_archive_last_error(void) { return s_err; }

namespace {

// The blocks take relative names from the project's folder, as every block that takes a
// path does; the exported functions take paths as given.
const char* input_path(qv_block* b, qv_rt* rt, uint32_t index, char (&buffer)[4096]) {
    return quovix::util::resolve_block_path(rt, qv_block_input_text(b, rt, index), buffer,
                                            sizeof buffer);
}

void eval_extract(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    char archive[4096], folder[4096];
    if (!input_path(b, rt, 0, archive) || !input_path(b, rt, 1, folder)) return;
    if (qv_archive_extract(archive, folder) < 0) quovix_set_error(rt, "%s", s_err);
}

void eval_list(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    char archive[4096];
    if (!input_path(b, rt, 0, archive)) return;
    qv_json_node* names = qv_archive_list(archive);
    if (!names) {
        quovix_set_error(rt, "%s", s_err);
        return;
    }
    qv_block_set_output(b, 0, qv_value_json(names));
    qv_json_release(names);
}

const qv_port_desc s_extract_in[] = {{"arquivo", QV_TEXT}, {"pasta", QV_TEXT}};
const qv_port_desc s_list_in[] = {{"arquivo", QV_TEXT}};
const qv_port_desc s_list_out[] = {{"lista", QV_JSON}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Archive.Extract", s_extract_in, nullptr, eval_extract,
             "Extrai um .tar ou .tar.gz (nada sai da pasta)", .label = "extraia %1 para a pasta %2",
             .defaults = "dados.tar.gz|dados"),
    QV_BLOCK("Archive.List", s_list_in, s_list_out, eval_list,
             "Lista os arquivos de um .tar ou .tar.gz", .label = "arquivos dentro de %1",
             .defaults = "dados.tar.gz"),
};

const qv_category s_category = {
    "Arquivos compactados", {0.62f, 0.45f, 0.25f, 1.0f}, {0.48f, 0.34f, 0.17f, 1.0f}};

bool archive_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_archive.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc s_desc = {"quovix-archive", "1.0.0", archive_init, nullptr};

}  // namespace

QV_LIBRARY_EXPORTS(qv_archive_get_library, s_desc)
