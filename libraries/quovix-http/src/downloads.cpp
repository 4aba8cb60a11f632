// Background downloads: one thread per destination, the body written to "<dest>.parte" and
// renamed when complete.
//
// The partial file is locked (flock) for the whole download, so two downloads (two blocks,
// two copies of the library, two programs) never append to one file. Resuming sends the
// first reply's validator in If-Range, so a file that changed on the server is fetched
// whole instead of being spliced onto the old bytes.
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

void read_validator(const char* path, char* out, size_t size) {
    out[0] = 0;
    FILE* f = fopen(path, "rb");
    if (!f) return;
    size_t n = fread(out, 1, size - 1, f);
    fclose(f);
    out[n] = 0;
    out[strcspn(out, "\r\n")] = 0;  // never lets a stored text add a header line
}

void write_validator(const char* path, const char* validator) {
    if (!validator[0]) {
        unlink(path);
        return;
    }
    FILE* f = fopen(path, "wb");
    if (!f) return;
    fputs(validator, f);
    fclose(f);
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

// The exchange with the resume header when there is something to resume. A reply that
// does not continue at our offset (416, a 206 elsewhere, 200) restarts the file from zero.
// A 206 is taken only where it starts at our offset; without a Range asked for, it must
// also announce the whole file's size, so that copy_body can tell whether all of it came.
http_response* open_body(http_download* d, int fd, const char* validator_path, int64_t* offset,
                         char* error) {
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

void copy_body(http_download* d, http_response* r, int fd, int64_t offset, char* error) {
    const bool range = r->status == 206;
    {
        locked hold;
        d->done_bytes = offset;
        if (range && r->range_total > 0)
            d->total = r->range_total;
        else
            d->total = r->content_length < 0 ? -1 : offset + r->content_length;
    }
    static const size_t k_piece = 65536;
    char* piece = (char*)malloc(k_piece);
    if (!piece) {
        snprintf(error, 256, "sem memória");
        return;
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
        if (!write_fully(fd, piece, (size_t)n)) {
            snprintf(error, 256, "disco cheio? (%s)", strerror(errno));
            break;
        }
        arrived += n;
        locked hold;
        d->done_bytes += n;
    }
    free(piece);
    if (stopped && !error[0])
        snprintf(error, 256, "interrompido (o .parte fica: baixar de novo continua)");
    if (!range || error[0]) return;
    // What came is kept in the partial file, which the next download resumes from.
    const int64_t length = r->range_end - r->range_start + 1;
    if (arrived != length)
        snprintf(error, 256, "o servidor mandou %lld bytes em vez de %lld", (long long)arrived,
                 (long long)length);
    else if (r->range_total >= 0 && r->range_end + 1 != r->range_total)
        snprintf(error, 256,
                 "o servidor mandou só os bytes %lld a %lld de %lld (o .parte fica: baixar de "
                 "novo continua)",
                 (long long)r->range_start, (long long)r->range_end, (long long)r->range_total);
}

void* download_thread(void* arg) {
    http_download* d = (http_download*)arg;
    char error[256] = "";
    char partial[1100], validator_path[1120];
    snprintf(partial, sizeof partial, "%s.parte", d->dest);
    snprintf(validator_path, sizeof validator_path, "%s.validador", partial);
    make_parents(d->dest);
    int fd = open(partial, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        snprintf(error, sizeof error, "não abriu '%.200s' para gravar", partial);
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        snprintf(error, sizeof error, "'%.200s' já está sendo baixado", d->dest);
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        int64_t offset = 0;
        http_response* r = open_body(d, fd, validator_path, &offset, error);
        if (r && (r->status < 200 || r->status > 299))
            snprintf(error, sizeof error, "o servidor respondeu %d", r->status);
        else if (r)
            copy_body(d, r, fd, offset, error);
        if (r && !error[0]) {
            if (rename(partial, d->dest) != 0)
                snprintf(error, sizeof error, "não renomeou para '%.200s'", d->dest);
            else
                unlink(validator_path);
        }
        struct stat st;
        if (error[0] && fstat(fd, &st) == 0 && st.st_size == 0) {
            unlink(partial);  // nothing arrived: leave no empty partial file behind
            unlink(validator_path);
        }
        if (close(fd) != 0 && !error[0])
            snprintf(error, sizeof error, "falha ao gravar '%.200s'", partial);
        response_close(r);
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
