// Background downloads: one thread per destination, the body written to "<dest>.parte" and
// renamed when complete.
//
// The partial file is locked (flock) for the whole download, so two downloads (two blocks,
// two copies of the library, two programs) never append to one file. Resuming sends the
// first reply's validator in If-Range, so a file that changed on the server is fetched
// whole instead of being spliced onto the old bytes.
//
// The partial file, its validator and the destination are names the user gave: anything
// there but a regular file (a folder, a FIFO, a device) is refused before it is used.
#include "downloads.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quovix/util/regular_file.h"
#include "quovix/util/utf8.h"

namespace qv_http {

namespace {

struct http_download {
    char url[2048];
    char dest[1024];
    net_interfaces net;
    int64_t done_bytes;
    int64_t total;
    uint8_t finished;
    char error[256];
    pthread_t thread;
    uint8_t joined;
    http_download* next;
};

http_download* s_dls;
pthread_mutex_t s_mu = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> s_quit{false};

struct locked {
    locked() { pthread_mutex_lock(&s_mu); }
    ~locked() { pthread_mutex_unlock(&s_mu); }
};

void make_parents(const char* dest) {
    char dir[1024];
    snprintf(dir, sizeof dir, "%s", dest);
    for (char* p = dir + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(dir, 0755);
        *p = '/';
    }
}

bool write_fully(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= (size_t)n;
    }
    return true;
}

// A validator that cannot be read (missing, not a regular file, too long) is none: the
// resumed reply is then taken without If-Range, as before validators were kept.
void read_validator(const char* path, char* out, size_t size) {
    out[0] = 0;
    size_t n = 0;
    char* text = quovix::util::read_regular_file(path, (int64_t)size - 1, &n);
    if (!text) return;
    memcpy(out, text, n + 1);
    free(text);
    out[strcspn(out, "\r\n")] = 0;  // never lets a stored text add a header line
}

// Our own side file: anything else found under its name is left alone.
void remove_validator(const char* path) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
}

void write_validator(const char* path, const char* validator) {
    if (!validator[0]) {
        remove_validator(path);
        return;
    }
    int fd = quovix::util::open_regular_as(path, O_WRONLY | O_CREAT, 0644, nullptr);
    if (fd < 0) return;  // not ours to replace: the resume goes without If-Range
    bool written = ftruncate(fd, 0) == 0 && write_fully(fd, validator, strlen(validator));
    if (close(fd) != 0 || !written)
        remove_validator(path);  // a cut validator would refuse every resume
}

// The exchange with the resume header when there is something to resume. A reply that
// does not continue at our offset (416, a 206 elsewhere, 200) restarts the file from zero,
// except a 416 while `continuing` (the file so far came from ranges of unknown total):
// that one is returned, as the server's word that nothing is left.
// A 206 is taken only where it starts at our offset; without a Range asked for, it must
// also announce the whole file's size, so that copy_body can tell whether all of it came.
http_response* open_body(http_download* d, int fd, const char* validator_path, int64_t* offset,
                         bool continuing, char* error) {
    char validator[256];
    char extra[400];
    struct stat st;
    *offset = fstat(fd, &st) == 0 ? (int64_t)st.st_size : 0;
    read_validator(validator_path, validator, sizeof validator);
    if (*offset > 0) {
        int n = snprintf(extra, sizeof extra, "Range: bytes=%lld-\r\n", (long long)*offset);
        if (validator[0]) snprintf(extra + n, sizeof extra - n, "If-Range: %s\r\n", validator);
    }
    http_response* r = request(d->net, d->url, "GET", nullptr, *offset > 0 ? extra : nullptr, error,
                               k_download_limits);
    if (!r) return nullptr;
    if (continuing && *offset > 0 && r->status == 416) return r;
    bool resumes = *offset > 0 && r->status == 206 && r->range_start == *offset;
    bool fresh_206 = r->status == 206 && *offset == 0 && r->range_start == 0 && r->range_total > 0;
    if (*offset > 0 && (r->status == 416 || (r->status == 206 && !resumes))) {
        response_close(r);
        *offset = 0;
        r = request(d->net, d->url, "GET", nullptr, nullptr, error, k_download_limits);
        if (!r) return nullptr;
        resumes = false;
        fresh_206 = r->status == 206 && r->range_start == 0 && r->range_total > 0;
    }
    if (r->status == 206 && !resumes && !fresh_206) {
        snprintf(error, 256, "resposta inválida de %.100s: Content-Range inesperado", r->host);
        response_close(r);
        return nullptr;
    }
    if (r->status == 206) {
        // The body is the range, whatever framing carries it.
        int64_t length = r->range_end - r->range_start + 1;
        if (r->content_length >= 0 && r->content_length != length) {
            snprintf(error, 256, "resposta inválida de %.100s: Content-Range inválido", r->host);
            response_close(r);
            return nullptr;
        }
        if (!r->chunked && !r->done) r->body_left = length;
    }
    if (r->status < 200 || r->status > 299) return r;
    if (!resumes) {
        *offset = 0;
        if (ftruncate(fd, 0) != 0) {
            snprintf(error, 256, "falha ao gravar o .parte (%s)", strerror(errno));
            response_close(r);
            return nullptr;
        }
        write_validator(validator_path, r->validator);
    }
    lseek(fd, 0, SEEK_END);
    return r;
}

// Writes the body after `offset`; a 206 reply's body only up to the end of its range.
// True when the range came whole but the reply left the file's size unknown ("*"): only
// the server can then say whether more follows, so the caller asks again from the end.
bool copy_body(http_download* d, http_response* r, int fd, int64_t offset, char* error) {
    const bool range = r->status == 206;
    const int64_t length = range ? r->range_end - r->range_start + 1 : -1;
    {
        locked hold;
        d->done_bytes = offset;
        if (range)
            d->total = r->range_total;  // the range's Content-Length is not the file's size
        else
            d->total = r->content_length < 0 ? -1 : offset + r->content_length;
    }
    static const size_t k_piece = 65536;
    char* piece = (char*)malloc(k_piece);
    if (!piece) {
        snprintf(error, 256, "sem memória");
        return false;
    }
    bool stopped = false;
    int64_t arrived = 0;
    for (;;) {
        if (s_quit.load(std::memory_order_relaxed)) {
            stopped = true;
            break;
        }
        int64_t n = read_body(r, piece, k_piece);
        if (n < 0) {
            snprintf(error, 256, "%s", r->error);
            break;
        }
        if (n == 0) break;
        // A chunked body may run past its range: what lies beyond is not the file's.
        bool beyond = range && n > length - arrived;
        if (beyond) n = length - arrived;
        if (n > 0 && !write_fully(fd, piece, (size_t)n)) {
            snprintf(error, 256, "disco cheio? (%s)", strerror(errno));
            break;
        }
        arrived += n;
        {
            locked hold;
            d->done_bytes += n;
        }
        if (beyond) {
            snprintf(error, 256, "o servidor mandou mais que os %lld bytes de %lld a %lld",
                     (long long)length, (long long)r->range_start, (long long)r->range_end);
            break;
        }
    }
    free(piece);
    if (stopped && !error[0])
        snprintf(error, 256, "interrompido (o .parte fica: baixar de novo continua)");
    if (!range || error[0]) return false;
    // What came is kept in the partial file, which the next download resumes from.
    if (arrived != length)
        snprintf(error, 256, "o servidor mandou %lld bytes em vez de %lld", (long long)arrived,
                 (long long)length);
    else if (r->range_total >= 0 && r->range_end + 1 != r->range_total)
        snprintf(error, 256,
                 "o servidor mandou só os bytes %lld a %lld de %lld (o .parte fica: baixar de "
                 "novo continua)",
                 (long long)r->range_start, (long long)r->range_end, (long long)r->range_total);
    return !error[0] && r->range_total < 0;
}

// Why the destination cannot be replaced by the finished file (null when it can): only a
// regular file, or nothing yet, is overwritten.
const char* unusable_destination(const char* dest) {
    struct stat st;
    if (stat(dest, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
    return S_ISDIR(st.st_mode) ? "é uma pasta" : "não é um arquivo comum";
}

// Follow-ups of ranges of unknown size: each must bring a fair piece of the file. A real
// server sends its ranges whole and only the last one short; one that sends a few bytes
// at a time would otherwise be asked again without end, the partial file growing meanwhile.
constexpr int64_t k_least_piece = 65536;
constexpr int k_short_pieces = 8;

// The body, asked for again from the new end while each reply leaves the size unknown,
// until the server says the file is whole: a 416 whose size (when it gives one) is ours,
// or a reply that reaches a known end. After k_short_pieces replies of less than
// k_least_piece bytes it stops with an error, keeping what came. True when the file is
// complete.
bool fetch_into(http_download* d, int fd, const char* validator_path, char* error) {
    int short_pieces = 0;
    for (bool continuing = false;; continuing = true) {
        int64_t offset = 0;
        http_response* r = open_body(d, fd, validator_path, &offset, continuing, error);
        if (!r) return false;
        bool more = false;
        if (continuing && offset > 0 && r->status == 416) {
            if (r->range_total >= 0 && r->range_total != offset)
                snprintf(error, 256,
                         "o servidor diz que o arquivo tem %lld bytes, mas já chegaram %lld (o "
                         ".parte fica)",
                         (long long)r->range_total, (long long)offset);
        } else if (r->status < 200 || r->status > 299) {
            snprintf(error, 256, "o servidor respondeu %d", r->status);
        } else {
            more = copy_body(d, r, fd, offset, error);
            if (more && r->range_end - r->range_start + 1 < k_least_piece &&
                ++short_pieces == k_short_pieces)
                snprintf(error, 256,
                         "o servidor mandou %d pedaços de menos de %lld bytes sem dizer o "
                         "tamanho do arquivo (o .parte fica)",
                         short_pieces, (long long)k_least_piece);
        }
        response_close(r);
        if (error[0]) return false;
        if (!more) return true;
    }
}

void* download_thread(void* arg) {
    http_download* d = (http_download*)arg;
    char error[256] = "";
    char partial[1100], validator_path[1120];
    snprintf(partial, sizeof partial, "%s.parte", d->dest);
    snprintf(validator_path, sizeof validator_path, "%s.validador", partial);
    const char* why = unusable_destination(d->dest);
    int fd = -1;
    if (why) {
        snprintf(error, sizeof error, "não grava em '%s': %s", shown(d->dest).text, why);
    } else {
        make_parents(d->dest);
        fd = quovix::util::open_regular_as(partial, O_RDWR | O_CREAT, 0644, nullptr, &why);
        if (fd < 0)
            snprintf(error, sizeof error, "não abriu '%s' para gravar: %s", shown(partial).text,
                     why);
    }
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        snprintf(error, sizeof error, "'%s' já está sendo baixado", shown(d->dest).text);
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        if (fetch_into(d, fd, validator_path, error)) {
            why = unusable_destination(d->dest);  // it may have become one meanwhile
            if (why)
                snprintf(error, sizeof error, "não grava em '%s': %s", shown(d->dest).text, why);
            else if (rename(partial, d->dest) != 0)
                snprintf(error, sizeof error, "não renomeou para '%s'", shown(d->dest).text);
            else
                remove_validator(validator_path);
        }
        struct stat st;
        if (error[0] && fstat(fd, &st) == 0 && st.st_size == 0) {
            unlink(partial);  // nothing arrived: leave no empty partial file behind
            remove_validator(validator_path);
        }
        if (close(fd) != 0 && !error[0])
            snprintf(error, sizeof error, "falha ao gravar '%s'", shown(partial).text);
    }
    locked hold;
    snprintf(d->error, sizeof d->error, "%s", error);
    d->finished = 1;
    return nullptr;
}

http_download* find(const char* dest) {
    for (http_download* d = s_dls; d; d = d->next)
        if (strcmp(d->dest, dest) == 0) return d;
    return nullptr;
}

}  // namespace

download_start_result download_start(const net_interfaces& net, const char* url, const char* dest) {
    locked hold;
    http_download* d = find(dest);
    if (d && !d->finished) return DOWNLOAD_BUSY;
    if (d && !d->joined) {
        pthread_join(d->thread, nullptr);  // already finished: returns at once
        d->joined = 1;
    }
    if (!d) {
        d = (http_download*)calloc(1, sizeof(http_download));
        if (!d) return DOWNLOAD_NO_MEMORY;
        d->next = s_dls;
        s_dls = d;
    }
    snprintf(d->url, sizeof d->url, "%s", url);
    snprintf(d->dest, sizeof d->dest, "%s", dest);
    d->net = net;
    d->finished = 0;
    d->error[0] = 0;
    d->joined = 0;
    d->done_bytes = 0;
    d->total = -1;
    s_quit.store(false);
    if (pthread_create(&d->thread, nullptr, download_thread, d) != 0) {
        d->finished = 1;
        d->joined = 1;
        snprintf(d->error, sizeof d->error, "não criou a thread do download");
    }
    return DOWNLOAD_STARTED;
}

download_status download_query(const char* dest) {
    download_status st = {};
    st.finished = true;
    locked hold;
    http_download* d = find(dest);
    if (!d) return st;
    st.known = true;
    st.finished = d->finished;
    st.done_bytes = d->done_bytes;
    st.total = d->total;
    if (d->finished) snprintf(st.error, sizeof st.error, "%s", d->error);
    return st;
}

void downloads_stop_all() {
    s_quit.store(true);
    http_download* list;
    {
        locked hold;
        list = s_dls;
        s_dls = nullptr;
    }
    while (list) {
        http_download* next = list->next;
        if (!list->joined) pthread_join(list->thread, nullptr);
        free(list);
        list = next;
    }
}

}  // namespace qv_http
