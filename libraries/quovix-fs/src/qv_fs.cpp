// quovix-fs: files and folders for scripts.
//
// Ordinary failures (a missing file, a folder that cannot be read) give neutral results:
// handle 0, the empty text, position -1, false, count 0. What would otherwise hang the
// editor or lose data silently is an error with a message: a name that is not a regular
// file (a FIFO would block), a read past the size cap, a read the system failed (its text
// would pass for the whole file), a path too long for its buffer, a write through a handle
// opened for reading, an append that did not reach the disk.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quovix.h"
#include "quovix/util/block_path.h"
#include "quovix/util/regular_file.h"

namespace {

constexpr int k_slots = 64;
constexpr size_t k_path_size = 1100;
// One read hands at most this much to a block: a text value lives in memory whole.
constexpr int64_t k_read_cap = 64ll << 20;

struct file_slot {
    FILE* file;
    bool writable;  // FS.Open opens for reading only; writes through it are refused
};

file_slot s_files[k_slots];

// Resolves name against the project's folder, as every block that takes a path does; a
// result that does not fit is refused with the block's error.
bool resolve_path(qv_rt* rt, const char* name, char (&path)[k_path_size]) {
    return quovix::util::resolve_block_path(rt, name, path, sizeof path) != nullptr;
}

enum { k_no_open = -1, k_not_regular = -2 };

// The error for a name that is not a regular file (a FIFO or a device would hold the
// editor), with the reason the opener gave: "é uma pasta", "não é um arquivo comum".
int not_regular(qv_rt* rt, const char* path, const char* why) {
    quovix_set_error(rt, "'%.300s' %s", path, why);
    return k_not_regular;
}

// Opens path with the access flags through the one opener of named files. A name that is
// there but is not a regular file sets the error (k_not_regular); a missing or unreadable
// file does not (k_no_open), and leaves the reason in *why when asked.
int open_named(qv_rt* rt, const char* path, int flags, const char** why_not = nullptr) {
    const char* why = "";
    int fd = quovix::util::open_regular_as(path, flags, 0666, nullptr, &why);
    struct stat st;
    if (fd < 0 && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(rt, path, why);
    if (why_not) *why_not = why;
    return fd < 0 ? k_no_open : fd;
}

int open_for_reading(qv_rt* rt, const char* path) { return open_named(rt, path, O_RDONLY); }

// Appending creates the file.
int open_for_append(qv_rt* rt, const char* path, const char** why) {
    return open_named(rt, path, O_WRONLY | O_APPEND | O_CREAT, why);
}

// A number input read as is: an integer directly, a real truncated toward zero (clamped
// to the 64-bit range, NaN as 0), any other kind 0.
int64_t raw_integer(qv_value v) {
    if (v.kind == QV_INTEGER) return v.payload.i;
    if (v.kind != QV_REAL || std::isnan(v.payload.r)) return 0;
    if (v.payload.r >= 9.2e18) return INT64_MAX;
    if (v.payload.r <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v.payload.r);
}

file_slot* slot_of(qv_block* b, qv_rt* rt) {
    int64_t handle = raw_integer(qv_block_get_input(b, rt, 0));
    if (handle < 1 || handle > k_slots || !s_files[handle - 1].file) return nullptr;
    return &s_files[handle - 1];
}

// Reads up to limit bytes, to the end of the file when it has fewer, into a new
// NUL-terminated buffer; *got is what arrived. The buffer grows with what arrives: the size
// a file reports is no guide (files under /proc report 0, and a file may grow meanwhile).
// Null, with the reason in *why, when a read fails or memory runs out: what arrived before
// is no whole file, and must not read as one.
char* read_bytes(int fd, FILE* file, int64_t limit, int64_t* got, const char** why) {
    int64_t room = limit < 4096 ? limit : 4096;
    char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(room) + 1));
    *got = 0;
    *why = "memória insuficiente";
    if (!buf) return nullptr;
    if (file) std::clearerr(file);  // an error seen by an earlier read is not this one's
    for (;;) {
        int64_t n;
        if (file) {
            n = static_cast<int64_t>(
                std::fread(buf + *got, 1, static_cast<size_t>(room - *got), file));
            if (std::ferror(file)) n = -1;
        } else {
            n = quovix::util::read_up_to(fd, buf + *got, room - *got);
        }
        if (n < 0) {
            *why = std::strerror(errno);
            std::free(buf);
            return nullptr;
        }
        *got += n;
        if (*got < room || room == limit) break;  // short only at the end
        int64_t more = room > limit / 2 ? limit : room * 2;
        auto* grown = static_cast<char*>(std::realloc(buf, static_cast<size_t>(more) + 1));
        if (!grown) {
            std::free(buf);
            return nullptr;
        }
        buf = grown;
        room = more;
    }
    buf[*got] = '\0';
    return buf;
}

// Whether the stream has a byte left, which stays unread.
bool more_to_read(FILE* file) {
    int c = std::fgetc(file);
    if (c == EOF) return false;
    std::ungetc(c, file);
    return true;
}

// A text cut at the cap drops a last character that the cut left incomplete.
void output_bytes(qv_block* b, char* buf, int64_t got, bool capped) {
    if (capped && got > 0) {
        int64_t start = got - 1;
        while (start > 0 && got - start < 4 &&
               (static_cast<unsigned char>(buf[start]) & 0xC0) == 0x80)
            --start;
        unsigned lead = static_cast<unsigned char>(buf[start]);
        int64_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (got - start < need) buf[start] = '\0';
    }
    qv_block_set_output(b, 0, qv_value_text(buf));
    std::free(buf);
}

void eval_open(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    int free_slot = -1;
    for (int i = 0; i < k_slots && free_slot < 0; ++i)
        if (!s_files[i].file) free_slot = i;
    const char* name = qv_block_input_text(b, rt, 0);
    char path[k_path_size];
    int64_t handle = 0;
    if (free_slot >= 0 && name[0] && resolve_path(rt, name, path)) {
        int fd = open_for_reading(rt, path);
        FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
        if (f) {
            s_files[free_slot] = {f, false};
            handle = free_slot + 1;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    qv_block_set_output(b, 0, qv_value_integer(handle));
}

// bytes below 1, or at least what is left, reads the rest of the file.
void eval_read(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    file_slot* slot = slot_of(b, rt);
    int64_t count = raw_integer(qv_block_get_input(b, rt, 1));
    if (!slot) {
        qv_block_set_output(b, 0, qv_value_text(""));
        return;
    }
    int64_t limit = count < 1 || count > k_read_cap ? k_read_cap : count;
    int64_t got;
    const char* why;
    char* buf = read_bytes(-1, slot->file, limit, &got, &why);
    if (!buf) {
        qv_block_set_output(b, 0, qv_value_text(""));
        quovix_set_error(rt, "falha ao ler o arquivo: %s", why);
        return;
    }
    bool capped =
        limit == k_read_cap && got == k_read_cap && count != k_read_cap && more_to_read(slot->file);
    output_bytes(b, buf, got, capped);
    if (capped)
        quovix_set_error(rt, "leitura maior que o limite de %lld MB: lidos só os primeiros",
                         static_cast<long long>(k_read_cap >> 20));
}

void eval_readtext(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* name = qv_block_input_text(b, rt, 0);
    char path[k_path_size];
    int fd = name[0] && resolve_path(rt, name, path) ? open_for_reading(rt, path) : -1;
    if (fd < 0) {
        qv_block_set_output(b, 0, qv_value_text(""));
        return;
    }
    int64_t got;
    const char* why;
    char* buf = read_bytes(fd, nullptr, k_read_cap + 1, &got, &why);  // one past tells more
    close(fd);
    if (!buf) {
        qv_block_set_output(b, 0, qv_value_text(""));
        quovix_set_error(rt, "não leu '%.300s': %s", path, why);
        return;
    }
    bool capped = got > k_read_cap;
    if (capped) buf[got = k_read_cap] = '\0';
    output_bytes(b, buf, got, capped);
    if (capped)
        quovix_set_error(rt, "'%.300s' tem mais de %lld MB: lidos só os primeiros", path,
                         static_cast<long long>(k_read_cap >> 20));
}

void eval_write(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    file_slot* slot = slot_of(b, rt);
    if (!slot) return;
    if (!slot->writable) {
        quovix_set_error(rt, "arquivo aberto só para leitura");
        return;
    }
    const char* text = qv_block_input_text(b, rt, 1);
    size_t n = std::strlen(text);
    if (std::fwrite(text, 1, n, slot->file) != n)
        quovix_set_error(rt, "falha ao gravar no arquivo");
}

// A text that did not reach the file is an error: the script must not go on as if saved.
void eval_append(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* name = qv_block_input_text(b, rt, 0);
    char path[k_path_size];
    if (!name[0] || !resolve_path(rt, name, path)) return;
    const char* text = qv_block_input_text(b, rt, 1);
    const char* why = "";
    int fd = open_for_append(rt, path, &why);
    if (fd == k_no_open) quovix_set_error(rt, "não abriu '%.300s' para gravar: %s", path, why);
    if (fd < 0) return;
    size_t left = std::strlen(text);
    bool ok = true;
    while (ok && left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            text += n;
            left -= static_cast<size_t>(n);
        }
    }
    if (close(fd) != 0) ok = false;
    if (!ok) quovix_set_error(rt, "não gravou em '%.300s'", path);
}

void eval_tell(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    file_slot* slot = slot_of(b, rt);
    int64_t pos = slot ? ftello(slot->file) : -1;
    qv_block_set_output(b, 0, qv_value_integer(pos));
}

void eval_close(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    file_slot* slot = slot_of(b, rt);
    if (!slot) return;
    std::fclose(slot->file);
    *slot = {nullptr, false};
}

// A folder's entry names but "." and "..", sorted ignoring case. Running out of memory
// ends the list with the names collected so far. The empty name is the project's folder
// (the working folder while no project is open).
struct name_list {
    char** names = nullptr;
    size_t count = 0;

    name_list(qv_rt* rt, const char* folder) {
        char path[k_path_size];
        if (!resolve_path(rt, folder, path)) return;
        DIR* dir = opendir(path[0] ? path : ".");
        if (!dir) return;
        size_t cap = 0;
        while (dirent* e = readdir(dir)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            if (count == cap) {
                size_t grown = cap ? cap * 2 : 32;
                void* more = std::realloc(names, grown * sizeof *names);
                if (!more) break;
                names = static_cast<char**>(more);
                cap = grown;
            }
            char* copy = strdup(e->d_name);
            if (!copy) break;
            names[count++] = copy;
        }
        closedir(dir);
        if (count > 1)
            std::qsort(names, count, sizeof *names, [](const void* a, const void* b) {
                return strcasecmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
            });
    }
    ~name_list() {
        for (size_t i = 0; i < count; ++i) std::free(names[i]);
        std::free(names);
    }
    name_list(const name_list&) = delete;
    name_list& operator=(const name_list&) = delete;
};

void eval_listdir(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    name_list list(rt, qv_block_input_text(b, rt, 0));
    qv_json_node* array = qv_json_array();
    for (size_t i = 0; array && i < list.count; ++i) {
        qv_json_node* s = qv_json_string(list.names[i]);  // the array takes its own reference
        bool pushed = s && qv_json_array_push(array, s);
        qv_json_release(s);
        if (!pushed) break;
    }
    qv_block_set_output(b, 0, qv_value_json(array));
    qv_json_release(array);
}

void eval_listcount(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    name_list list(rt, qv_block_input_text(b, rt, 0));
    qv_block_set_output(b, 0, qv_value_integer(static_cast<int64_t>(list.count)));
}

void eval_listitem(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    name_list list(rt, qv_block_input_text(b, rt, 0));
    int64_t index = raw_integer(qv_block_get_input(b, rt, 1));
    bool in_range = index >= 1 && static_cast<uint64_t>(index) <= list.count;
    qv_block_set_output(b, 0, qv_value_text(in_range ? list.names[index - 1] : ""));
}

// Links are followed.
bool stat_mode(qv_block* b, qv_rt* rt, mode_t* mode) {
    const char* name = qv_block_input_text(b, rt, 0);
    char path[k_path_size];
    struct stat st;
    if (!name[0] || !resolve_path(rt, name, path) || stat(path, &st) != 0) return false;
    *mode = st.st_mode;
    return true;
}

void eval_isfile(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    mode_t mode;
    qv_block_set_output(b, 0, qv_value_integer(stat_mode(b, rt, &mode) && S_ISREG(mode)));
}

void eval_isdir(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    mode_t mode;
    qv_block_set_output(b, 0, qv_value_integer(stat_mode(b, rt, &mode) && S_ISDIR(mode)));
}

void eval_exists(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    mode_t mode;
    qv_block_set_output(b, 0, qv_value_integer(stat_mode(b, rt, &mode)));
}

const qv_port_desc s_name_in[] = {{"nome", QV_TEXT}};
const qv_port_desc s_path_in[] = {{"caminho", QV_TEXT}};
const qv_port_desc s_folder_in[] = {{"pasta", QV_TEXT}};
const qv_port_desc s_handle_in[] = {{"arquivo", QV_INTEGER}};
const qv_port_desc s_read_in[] = {{"arquivo", QV_INTEGER}, {"bytes", QV_INTEGER}};
const qv_port_desc s_write_in[] = {{"arquivo", QV_INTEGER}, {"texto", QV_TEXT}};
const qv_port_desc s_append_in[] = {{"nome", QV_TEXT}, {"texto", QV_TEXT}};
const qv_port_desc s_item_in[] = {{"pasta", QV_TEXT}, {"numero", QV_INTEGER}};
const qv_port_desc s_handle_out[] = {{"handle", QV_INTEGER}};
const qv_port_desc s_text_out[] = {{"texto", QV_TEXT}};
const qv_port_desc s_position_out[] = {{"posicao", QV_INTEGER}};
const qv_port_desc s_list_out[] = {{"lista", QV_JSON}};
const qv_port_desc s_count_out[] = {{"quantidade", QV_INTEGER}};
const qv_port_desc s_item_out[] = {{"nome", QV_TEXT}};
const qv_port_desc s_isfile_out[] = {{"é arquivo?", QV_INTEGER}};
const qv_port_desc s_isdir_out[] = {{"é pasta?", QV_INTEGER}};
const qv_port_desc s_exists_out[] = {{"existe?", QV_INTEGER}};

// Rows without a description get no documentation row.
const qv_block_def s_blocks[] = {
    QV_BLOCK("FS.Open", s_name_in, s_handle_out, eval_open, nullptr),
    QV_BLOCK("FS.Read", s_read_in, s_text_out, eval_read, nullptr),
    QV_BLOCK("FS.ReadText", s_path_in, s_text_out, eval_readtext,
             "Le o arquivo inteiro de uma vez e devolve o texto (vazio se nao abrir)"),
    QV_BLOCK("FS.Write", s_write_in, nullptr, eval_write, nullptr),
    QV_BLOCK("FS.Append", s_append_in, nullptr, eval_append, nullptr),
    QV_BLOCK("FS.Tell", s_handle_in, s_position_out, eval_tell, nullptr),
    QV_BLOCK("FS.Close", s_handle_in, nullptr, eval_close, nullptr),
    QV_BLOCK("FS.ListDir", s_folder_in, s_list_out, eval_listdir,
             "Lista com os nomes dos itens da pasta (ordem alfabetica)"),
    QV_BLOCK("FS.ListCount", s_folder_in, s_count_out, eval_listcount,
             "Quantos itens (arquivos e pastas) a pasta tem"),
    QV_BLOCK("FS.ListItem", s_item_in, s_item_out, eval_listitem,
             "Nome do item N da pasta (1 = primeiro, ordem alfabetica)"),
    QV_BLOCK("FS.IsFile", s_path_in, s_isfile_out, eval_isfile,
             "Verdadeiro se o caminho for um arquivo"),
    QV_BLOCK("FS.IsDir", s_path_in, s_isdir_out, eval_isdir,
             "Verdadeiro se o caminho for uma pasta"),
    QV_BLOCK("FS.Exists", s_path_in, s_exists_out, eval_exists,
             "Verdadeiro se o caminho existir (arquivo ou pasta)"),
};

const qv_category s_category = {"Arquivos", QV_RGB(0, 188, 212), QV_RGB(0, 151, 167)};

bool fs_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_fs.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

void fs_deinit(qv_rt*, qv_library*) {
    for (file_slot& slot : s_files) {
        if (slot.file) std::fclose(slot.file);
        slot = {nullptr, false};
    }
}

const qv_lib_desc s_desc = {"quovix-fs", "1.0.0", fs_init, fs_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_fs_get_library, s_desc)
