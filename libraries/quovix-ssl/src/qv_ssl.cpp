// SSL: TLS client streams over the TCP streams of quovix-socket, verified against the
// system's trust store and the application's bundle, published for other libraries.
//
// OpenSSL talks to the socket through a BIO of our own that calls the inner TCP stream's
// operations, so every TLS write is a send with MSG_NOSIGNAL: a peer that went away never
// kills the process with SIGPIPE.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quovix.h"
#include "quovix/tls.h"
#include "quovix/util/regular_file.h"

namespace {

struct tls_part {
    SSL* ssl;
    qv_stream* inner;
};

SSL_CTX* s_ctx;
BIO_METHOD* s_bio_method;

const size_t k_max_io = 1073741824;  // one OpenSSL call takes an int count
// The largest certificate bundle read; the system's own is a few hundred kilobytes.
const int64_t k_max_bundle = 64ll << 20;

// "prefix: OpenSSL's earliest queued error", or the prefix alone.
void openssl_error(const char* prefix, char* out, size_t size) {
    unsigned long e = ERR_get_error();
    char text[200] = "";
    if (e) ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    if (text[0])
        snprintf(out, size, "%s: %s", prefix, text);
    else
        snprintf(out, size, "%s", prefix);
}

int bio_write(BIO* bio, const char* data, int length) {
    qv_stream* inner = (qv_stream*)BIO_get_data(bio);
    BIO_clear_retry_flags(bio);
    int64_t n = inner->ops->write(inner, data, (size_t)length);
    return n < 0 ? -1 : (int)n;
}

int bio_read(BIO* bio, char* buffer, int capacity) {
    qv_stream* inner = (qv_stream*)BIO_get_data(bio);
    BIO_clear_retry_flags(bio);
    int64_t n = inner->ops->read(inner, buffer, (size_t)capacity);
    return n < 0 ? -1 : (int)n;
}

long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// The failure of a read or write: the inner stream's own text when the socket failed
// (time-out, reset), "a conexão TLS caiu" when the peer vanished without close_notify.
void stream_failure(qv_stream* s, SSL* ssl, int rc, const char* prefix) {
    tls_part* part = (tls_part*)s->tls;
    int kind = SSL_get_error(ssl, rc);
    unsigned long e = ERR_peek_error();
    if (part->inner->error[0]) {
        snprintf(s->error, sizeof s->error, "%s: %.120s", prefix, part->inner->error);
        ERR_clear_error();
    } else if ((kind == SSL_ERROR_SYSCALL && e == 0) ||
               (kind == SSL_ERROR_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        snprintf(s->error, sizeof s->error, "a conexão TLS caiu");
        ERR_clear_error();
    } else {
        openssl_error(prefix, s->error, sizeof s->error);
    }
}

int64_t tls_read(qv_stream* s, void* buffer, size_t capacity) {
    tls_part* part = (tls_part*)s->tls;
    part->inner->error[0] = 0;
    int rc = SSL_read(part->ssl, buffer, (int)(capacity < k_max_io ? capacity : k_max_io));
    if (rc > 0) return rc;
    if (SSL_get_error(part->ssl, rc) == SSL_ERROR_ZERO_RETURN) return 0;
    stream_failure(s, part->ssl, rc, "falha ao ler (TLS)");
    return -1;
}

int64_t tls_write(qv_stream* s, const void* data, size_t length) {
    tls_part* part = (tls_part*)s->tls;
    part->inner->error[0] = 0;
    int rc = SSL_write(part->ssl, data, (int)(length < k_max_io ? length : k_max_io));
    if (rc > 0) return rc;
    stream_failure(s, part->ssl, rc, "falha ao escrever (TLS)");
    return -1;
}

void tls_close(qv_stream* s) {
    tls_part* part = (tls_part*)s->tls;
    if (part) {
        SSL_shutdown(part->ssl);
        SSL_free(part->ssl);
        part->inner->ops->close(part->inner);
        free(part);
    }
    ERR_clear_error();
    free(s);
}

const qv_stream_ops s_tls = {
    .name = "tls",
    .read = tls_read,
    .write = tls_write,
    .close = tls_close,
};

// Host names are checked as names and sent for name indication; an address written as
// an IP literal is checked against the certificate's IP entries and sends no name.
bool set_peer_identity(SSL* ssl, const char* host) {
    unsigned char raw[16];
    if (inet_pton(AF_INET, host, raw) == 1 || inet_pton(AF_INET6, host, raw) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
    return SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
}

qv_stream* tls_wrap(qv_stream* tcp, const char* host, char* error, size_t error_size) {
    if (!s_ctx || !s_bio_method) {
        snprintf(error, error_size, "TLS não inicializado");
        tcp->ops->close(tcp);
        return nullptr;
    }
    // OpenSSL would skip the host check altogether for an empty name.
    if (!host || !host[0]) {
        snprintf(error, error_size, "TLS precisa do nome do computador");
        tcp->ops->close(tcp);
        return nullptr;
    }
    SSL* ssl = SSL_new(s_ctx);
    if (!ssl) {
        openssl_error("SSL_new", error, error_size);
        tcp->ops->close(tcp);
        return nullptr;
    }
    BIO* bio = BIO_new(s_bio_method);
    if (!bio || !set_peer_identity(ssl, host)) {
        if (bio) BIO_free(bio);
        openssl_error("SSL_new", error, error_size);
        SSL_free(ssl);
        tcp->ops->close(tcp);
        return nullptr;
    }
    BIO_set_data(bio, tcp);
    SSL_set_bio(ssl, bio, bio);
    tcp->error[0] = 0;
    if (SSL_connect(ssl) != 1) {
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            snprintf(error, error_size, "certificado de %s recusado: %s", host,
                     X509_verify_cert_error_string(verify));
            ERR_clear_error();
        } else if (tcp->error[0]) {
            snprintf(error, error_size, "aperto de mão TLS falhou: %s", tcp->error);
            ERR_clear_error();
        } else {
            openssl_error("aperto de mão TLS falhou", error, error_size);
        }
        SSL_free(ssl);
        tcp->ops->close(tcp);
        return nullptr;
    }
    qv_stream* s = (qv_stream*)calloc(1, sizeof(qv_stream));
    tls_part* part = (tls_part*)calloc(1, sizeof(tls_part));
    if (!s || !part) {
        free(s);
        free(part);
        SSL_free(ssl);
        tcp->ops->close(tcp);
        snprintf(error, error_size, "sem memória");
        return nullptr;
    }
    part->ssl = ssl;
    part->inner = tcp;
    s->ops = &s_tls;
    s->fd = tcp->fd;
    s->tls = part;
    return s;
}

const char* version_text() { return OpenSSL_version(OPENSSL_VERSION); }

const qv_tls_api s_api = {
    .version = QV_TLS_API_VERSION,
    .wrap = tls_wrap,
    .version_text = version_text,
};

// Adds the certificates of a PEM bundle to the context's store. The file is read through
// the one reader of named files, so a FIFO, a folder or a device named by the environment
// or planted in the bundle's place is skipped instead of blocking the library's start.
void add_bundle(SSL_CTX* ctx, const char* path) {
    size_t size = 0;
    char* data = quovix::util::read_regular_file(path, k_max_bundle, &size);
    if (!data) return;
    BIO* in = BIO_new_mem_buf(data, static_cast<int>(size));
    STACK_OF(X509_INFO)* infos = in ? PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr) : nullptr;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509) X509_STORE_add_cert(store, info->x509);
        if (info->crl) X509_STORE_add_crl(store, info->crl);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(in);
    std::free(data);
}

// The system's trust store, as OpenSSL's default paths give it (the environment's
// SSL_CERT_FILE and SSL_CERT_DIR first), with the bundle file read as above.
void load_system_store(SSL_CTX* ctx) {
    const char* file = getenv(X509_get_default_cert_file_env());
    add_bundle(ctx, file ? file : X509_get_default_cert_file());
    const char* dir = getenv(X509_get_default_cert_dir_env());
    SSL_CTX_load_verify_dir(ctx, dir ? dir : X509_get_default_cert_dir());
}

// "certs/ca-bundle.crt" under QUOVIX_APPDIR, else beside the program.
void load_app_bundle(SSL_CTX* ctx) {
    char path[1024];
    const char* appdir = getenv("QUOVIX_APPDIR");
    if (appdir && appdir[0]) {
        int n = snprintf(path, sizeof path, "%s/certs/ca-bundle.crt", appdir);
        if (n < 0 || (size_t)n >= sizeof path) return;
    } else {
        const char* suffix = "/certs/ca-bundle.crt";
        ssize_t n = readlink("/proc/self/exe", path, 1023);
        if (n <= 0) return;
        path[n] = 0;
        char* slash = strrchr(path, '/');
        if (!slash || (size_t)(slash - path) + strlen(suffix) >= sizeof path) return;
        strcpy(slash, suffix);
    }
    add_bundle(ctx, path);
}

void eval_version(qv_block* b, qv_rt*) {
    qv_block_set_output(b, 0, qv_value_text(version_text()));
    b->dirty = 0;
}

const qv_port_desc s_version_out[] = {{"versão", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK("SSL.Version", nullptr, s_version_out, eval_version, "Versão da biblioteca de TLS",
             .label = "versão do SSL"),
};

const qv_category s_category = {"SSL", {0.4f, 0.55f, 0.3f, 1}, {0.29f, 0.42f, 0.21f, 1}};

bool ssl_init(qv_rt* rt, qv_library* lib) {
    qv_library_set_category(lib, &s_category);
    OPENSSL_init_ssl(0, nullptr);
    if (!s_bio_method) {
        s_bio_method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qv_stream");
        if (!s_bio_method) return false;
        BIO_meth_set_write(s_bio_method, bio_write);
        BIO_meth_set_read(s_bio_method, bio_read);
        BIO_meth_set_ctrl(s_bio_method, bio_ctrl);
        BIO_meth_set_create(s_bio_method, bio_create);
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return false;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    load_system_store(ctx);
    load_app_bundle(ctx);
    ERR_clear_error();
    if (s_ctx) SSL_CTX_free(s_ctx);
    s_ctx = ctx;
    lib->api = &s_api;
    return qv_register_blocks(rt, lib, &s_category, "src/qv_ssl", s_blocks, QV_COUNT_OF(s_blocks));
}

// The BIO method stays: streams of other threads may still be closing through it.
void ssl_deinit(qv_rt*, qv_library* lib) {
    lib->api = nullptr;
    if (s_ctx) SSL_CTX_free(s_ctx);
    s_ctx = nullptr;
}

const qv_lib_desc _qv_lib_desc_ssl = {"quovix-ssl", "1.0.0", ssl_init, ssl_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_ssl_get_library, _qv_lib_desc_ssl)
