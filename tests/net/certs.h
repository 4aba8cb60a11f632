// Certificates made by the tests: a CA of their own and server certificates with a chosen
// name or IP address and validity, written as PEM files.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

namespace nettest {

struct key_and_cert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~key_and_cert() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// `san` like "DNS:localhost" or "IP:127.0.0.1"; validity in days from now (negative: past).
// Signed by `ca`, or self-signed when `ca` is null (then a CA certificate).
inline void make_cert(key_and_cert& out, const char* common_name, const char* san, long from_days,
                      long to_days, const key_and_cert* ca) {
    out.key = EVP_RSA_gen(2048);
    out.cert = X509_new();
    X509_set_version(out.cert, 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(out.cert), from_days * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), to_days * 86400L);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)common_name, -1, -1,
                               0);
    X509* issuer = ca ? ca->cert : out.cert;
    X509_set_issuer_name(out.cert, X509_get_subject_name(issuer));
    if (!ca) {
        add_ext(out.cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(out.cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(out.cert, issuer, NID_basic_constraints, "CA:FALSE");
        if (san) add_ext(out.cert, issuer, NID_subject_alt_name, san);
    }
    add_ext(out.cert, issuer, NID_subject_key_identifier, "hash");
    X509_sign(out.cert, ca ? ca->key : out.key, EVP_sha256());
}

inline void write_pem(const key_and_cert& kc, const std::string& cert_path,
                      const std::string& key_path) {
    FILE* f = fopen(cert_path.c_str(), "wb");
    PEM_write_X509(f, kc.cert);
    fclose(f);
    if (key_path.empty()) return;
    f = fopen(key_path.c_str(), "wb");
    PEM_write_PrivateKey(f, kc.key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
}

}  // namespace nettest
