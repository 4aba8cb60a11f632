// HTTPS against openssl s_server and scripted TLS peers, with a CA the test makes and
// places in QUOVIX_APPDIR; the system's trust store is pointed at empty places.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "certs.h"
#include "net_runtime.h"
#include "net_test_util.h"

using namespace nettest;

namespace {

// Runs HTTPS fetches through net_runtime and checks the error or body that comes back. The fixture
// makes one certificate authority and a set of server certificates for the whole suite, then sets
// the environment before each test so that only the bundle in the application folder can vouch for
// a server. A test starts its peer either as an openssl s_server process, through serve, or as a
// thread whose handler drives OpenSSL directly, as tls_peer does. It then calls http_get with a
// URL naming localhost or 127.0.0.1. Variables have to be set before the net_runtime is built, and
// a peer's context has to outlive its server thread.
class Tls : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new std::string(make_temp_dir("tls"));
        mkdir((*dir + "/app").c_str(), 0755);
        mkdir((*dir + "/app/certs").c_str(), 0755);
        mkdir((*dir + "/empty").c_str(), 0755);
        mkdir((*dir + "/www").c_str(), 0755);
        write_file(*dir + "/www/index.txt", "olá por TLS\n");
        ca = new key_and_cert;
        make_cert(*ca, "Quovix Test CA", nullptr, -1, 30, nullptr);
        write_pem(*ca, *dir + "/app/certs/ca-bundle.crt", "");
        struct spec {
            const char* name;
            const char* cn;
            const char* san;
            long from, to;
            bool own_ca;
        } specs[] = {
            {"good", "localhost", "DNS:localhost", -1, 30, true},
            {"expired", "localhost", "DNS:localhost", -20, -10, true},
            {"wrongname", "outro.example", "DNS:outro.example", -1, 30, true},
            {"untrusted", "localhost", "DNS:localhost", -1, 30, false},
            {"ip", "127.0.0.1", "IP:127.0.0.1", -1, 30, true},
        };
        // This second authority is never written to the bundle, so a certificate it signs leads to
        // an issuer the client cannot find. It stays alive for the whole loop because make_cert is
        // handed its address.
        key_and_cert stranger;
        make_cert(stranger, "Stranger CA", nullptr, -1, 30, nullptr);
        // Each row differs from "good" in one respect: the validity window, the name or the
        // signer. In "expired" both ends of the window are negative, -20 to -10, so it closed
        // before now; the others run from -1 to 30, which includes the present.
        for (const spec& s : specs) {
            key_and_cert kc;
            make_cert(kc, s.cn, s.san, s.from, s.to, s.own_ca ? ca : &stranger);
            write_pem(kc, *dir + "/" + s.name + ".pem", *dir + "/" + s.name + ".key");
        }
    }
    static void TearDownTestSuite() {
        delete ca;
        delete dir;
    }
    // Runs before each test and overwrites existing values, which also undoes a test's own change
    // to QUOVIX_APPDIR. none.pem is never created and the empty folder stays empty, so OpenSSL's
    // default locations add no authority that could change a result.
    void SetUp() override {
        setenv("QUOVIX_APPDIR", (*dir + "/app").c_str(), 1);
        setenv("SSL_CERT_FILE", (*dir + "/empty/none.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", (*dir + "/empty").c_str(), 1);
    }
    void TearDown() override { unsetenv("QUOVIX_APPDIR"); }

    // openssl s_server with the named certificate; its port.
    int serve(child_process& proc, const char* name) {
        int port = free_port();
        // With -WWW, s_server answers a GET with a file found relative to its working directory.
        // That is why the www folder is passed to start, and why /index.txt returns the text
        // written in SetUpTestSuite.
        proc.start({"/usr/bin/openssl", "s_server", "-quiet", "-accept",
                    "127.0.0.1:" + std::to_string(port), "-cert", *dir + "/" + name + ".pem",
                    "-key", *dir + "/" + name + ".key", "-WWW"},
                   *dir + "/www");
        // Without this wait the first fetch could arrive before the server listens and fail with a
        // connection error instead of the TLS result under test.
        wait_for_port(port);
        return port;
    }

    // Valid from SetUpTestSuite to TearDownTestSuite. The tests share the folder and only read the
    // certificates in it, so their order does not matter.
    static std::string* dir;
    static key_and_cert* ca;
};
std::string* Tls::dir = nullptr;
key_and_cert* Tls::ca = nullptr;

// Each case pairs a certificate with the host put in the URL, so one certificate can pass under
// one name and fail under another. The words after "recusado: " are OpenSSL's own verification
// messages; a library release that rewords them changes the expected text here.
TEST_F(Tls, CertificatesAreVerifiedAgainstTheApplicationBundle) {
    struct Case {
        const char* cert;
        const char* host;
        const char* text;   // expected body
        const char* error;  // or expected error
    } cases[] = {
        {"good", "localhost", "olá por TLS\n", ""},
        {"ip", "127.0.0.1", "olá por TLS\n", ""},
        {"expired", "localhost", "", "certificado de localhost recusado: certificate has expired"},
        {"wrongname", "localhost", "", "certificado de localhost recusado: hostname mismatch"},
        {"untrusted", "localhost", "",
         "certificado de localhost recusado: unable to get local issuer certificate"},
        // An IP literal is checked as an address: a name-only certificate does not cover it.
        {"good", "127.0.0.1", "", "certificado de 127.0.0.1 recusado: IP address mismatch"},
        {"ip", "localhost", "", "certificado de localhost recusado: hostname mismatch"},
    };
    // One runtime serves all the cases, so a certificate accepted early must not make a later one
    // pass: "good" is accepted for localhost first and must still be refused for 127.0.0.1.
    net_runtime r;
    for (const Case& c : cases) {
        child_process proc;
        int port = serve(proc, c.cert);
        fetched f = http_get(
            r, "https://" + std::string(c.host) + ":" + std::to_string(port) + "/index.txt");
        EXPECT_EQ(f.error, c.error) << c.cert << " " << c.host;
        // A refused connection has no body to compare, so the text is checked only where no error
        // is expected.
        if (!c.error[0]) {
            EXPECT_EQ(f.text, c.text) << c.cert;
        }
    }
}

// Uses the same certificate and host as the accepted case above and changes only the application
// folder, which shows that the trust comes from the bundle.
TEST_F(Tls, WithoutTheBundleTheServerIsNotTrusted) {
    setenv("QUOVIX_APPDIR", (*dir + "/empty").c_str(), 1);
    net_runtime r;
    child_process proc;
    int port = serve(proc, "good");
    fetched f = http_get(r, "https://localhost:" + std::to_string(port) + "/index.txt");
    EXPECT_EQ(f.error, "certificado de localhost recusado: unable to get local issuer certificate");
}

// Run in a copy of this program by EmptyAppDirUsesTheBundleBesideTheProgram: fetches
// QV_TLS_CHILD_URL with an empty QUOVIX_APPDIR and expects the error QV_TLS_CHILD_ERROR.
TEST(TlsChild, FetchesWithTheBundleBesideItsProgram) {
    // Both values arrive through the environment because the test runs in another process. Null
    // means that the variable is unset and the test skips itself, as in an ordinary run of the
    // whole program; an empty expected error is a real value and means that the fetch must
    // succeed.
    const char* url = getenv("QV_TLS_CHILD_URL");
    const char* expected = getenv("QV_TLS_CHILD_ERROR");
    if (!url || !expected) GTEST_SKIP() << "run by Tls.EmptyAppDirUsesTheBundleBesideTheProgram";
    // Set to empty rather than removed, because a variable that is present but empty is the case
    // being tested.
    setenv("QUOVIX_APPDIR", "", 1);
    net_runtime r;
    fetched f = http_get(r, url);
    EXPECT_EQ(f.error, expected);
    if (!expected[0]) {
        EXPECT_EQ(f.text, "olá por TLS\n");
    }
}

// An empty QUOVIX_APPDIR means the bundle beside the program. The program here is a copy
// of this one in a temporary folder, so no trusted bundle is ever written into the build
// tree (where a crash would leave it for later runs).
TEST_F(Tls, EmptyAppDirUsesTheBundleBesideTheProgram) {
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // readlink writes no terminator. The call above leaves one byte of the buffer free, so this
    // index stays in range even for a path that fills the rest.
    exe[n] = 0;
    std::string bin = make_temp_dir("tls-bin");
    std::string copy = bin + "/net_tests";
    std::error_code ec;
    std::filesystem::copy_file(exe, copy, ec);
    ASSERT_FALSE(ec) << ec.message();
    chmod(copy.c_str(), 0755);
    child_process proc;
    int port = serve(proc, "good");
    std::string url = "https://localhost:" + std::to_string(port) + "/index.txt";
    // Runs the copy once with the expected error in its environment, which the child inherits
    // together with the SSL_CERT_FILE and SSL_CERT_DIR set in SetUp. The two QV_TLS_CHILD
    // variables are removed afterwards so that TlsChild still skips itself in this process.
    auto run_copy = [&](const std::string& error) {
        setenv("QV_TLS_CHILD_URL", url.c_str(), 1);
        setenv("QV_TLS_CHILD_ERROR", error.c_str(), 1);
        int status = 0;
        std::string out = run(
            copy + " --gtest_filter=TlsChild.FetchesWithTheBundleBesideItsProgram 2>&1", &status);
        unsetenv("QV_TLS_CHILD_URL");
        unsetenv("QV_TLS_CHILD_ERROR");
        EXPECT_EQ(status, 0) << out;
        // The exit status alone proves little: a skipped test, or a filter that matches nothing,
        // also ends with 0. Only a test that really ran and passed prints this line.
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    };
    // The first run has to fail and the second to succeed with the same copy, server and URL. The
    // bundle written between them is the only difference, so it must be what the copy found.
    run_copy("certificado de localhost recusado: unable to get local issuer certificate");
    mkdir((bin + "/certs").c_str(), 0755);
    write_file(bin + "/certs/ca-bundle.crt", read_file(*dir + "/app/certs/ca-bundle.crt"));
    run_copy("");
}

// Calls the transport tables directly, below the URL handling. The plain connection must succeed
// first, so that the null result can only come from wrap.
TEST_F(Tls, WrapRefusesAnEmptyHostName) {
    net_runtime r;
    child_process proc;
    int port = serve(proc, "good");
    char error[256];
    qv_stream* tcp = r.net().socket->connect("127.0.0.1", port, 5000, error, sizeof error);
    ASSERT_NE(tcp, nullptr) << error;
    EXPECT_EQ(r.net().tls->wrap(tcp, "", error, sizeof error), nullptr);
    EXPECT_STREQ(error, "TLS precisa do nome do computador");
}

TEST_F(Tls, VersionBlockReportsOpenSsl) {
    net_runtime r;
    qv_block* b = r.make("SSL.Version");
    r.eval(b, {});
    // The expected text is asked of the OpenSSL library in use at run time, so the test holds for
    // whichever version is installed.
    EXPECT_EQ(out_text(b), OpenSSL_version(OPENSSL_VERSION));
    qv_block_destroy(b, r.rt);
}

// A TLS peer in a thread: handshake with the "good" certificate, then `script`.
struct tls_peer {
    // Owned by the peer and used by the server's handler, so it is freed only after the server is
    // gone.
    SSL_CTX* ctx;
    std::unique_ptr<scripted_server> server;
    tls_peer(const std::string& dir, std::function<void(SSL*)> script) {
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx, (dir + "/good.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, (dir + "/good.key").c_str(), SSL_FILETYPE_PEM);
        // The handler captures this local copy of the pointer and a copy of script, so it does not
        // depend on the address of the tls_peer object.
        SSL_CTX* c = ctx;
        server = std::make_unique<scripted_server>([c, script](int fd) {
            SSL* ssl = SSL_new(c);
            SSL_set_fd(ssl, fd);
            // The script runs only after a completed handshake. If the client refuses the
            // certificate, the handler just cleans up.
            if (SSL_accept(ssl) == 1) script(ssl);
            // SSL_free sends no close_notify, so a script that returns without SSL_shutdown leaves
            // the client with a truncated connection. The descriptor stays open here too, since
            // SSL_set_fd does not give it to the SSL object.
            SSL_free(ssl);
            ERR_clear_error();
        });
    }
    ~tls_peer() {
        server.reset();
        SSL_CTX_free(ctx);
    }
    std::string url() const { return "https://localhost:" + std::to_string(server->port) + "/"; }
};

// Reads one byte at a time so that nothing after the blank line is consumed; a request body is
// left for the script to read. If the peer closes or fails first, the part read so far is
// returned.
std::string ssl_read_head(SSL* ssl) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1) head += c;
    return head;
}

// Both replies lack a Content-Length, so the body lasts until the connection closes. TLS's
// close_notify is then the only sign that tells a complete body from one cut short.
TEST_F(Tls, ACloseWithoutCloseNotifyIsAnErrorAndACleanCloseEndsTheBody) {
    net_runtime r;
    {
        tls_peer peer(*dir, [](SSL* ssl) {
            ssl_read_head(ssl);
            const char reply[] = "HTTP/1.0 200 OK\r\n\r\nmetade";
            SSL_write(ssl, reply, sizeof reply - 1);
            // no SSL_shutdown: the connection just drops
        });
        fetched f = http_get(r, peer.url());
        EXPECT_EQ(f.error, "a conexão TLS caiu") << f.text;
    }
    {
        tls_peer peer(*dir, [](SSL* ssl) {
            ssl_read_head(ssl);
            const char reply[] = "HTTP/1.0 200 OK\r\n\r\ninteiro";
            SSL_write(ssl, reply, sizeof reply - 1);
            SSL_shutdown(ssl);
        });
        fetched f = http_get(r, peer.url());
        EXPECT_EQ(f.error, "");
        EXPECT_EQ(f.text, "inteiro");
    }
}

// The peer reads a little of an 8 MB body and goes away: the send fails with a message
// and no SIGPIPE ends the test process.
TEST_F(Tls, PeerClosingDuringALargePostFailsWithoutSigpipe) {
    net_runtime r;
    tls_peer peer(*dir, [](SSL* ssl) {
        ssl_read_head(ssl);
        char buf[4096];
        SSL_read(ssl, buf, sizeof buf);
    });
    qv_block* post = r.make("Http.Post");
    auto start = std::chrono::steady_clock::now();
    // 8 << 20 is 8,388,608 bytes, while the peer takes at most 4096 of the body, so the client
    // still has data to send when the connection goes away.
    std::string error = r.eval(post, {text(peer.url()), text(std::string(8 << 20, 'x'))});
    // rfind with position 0 matches only at the start of the string. The detail after this prefix
    // is left open, and the message is printed if the check fails.
    EXPECT_EQ(error.rfind("falha ao enviar o pedido: falha ao escrever (TLS)", 0), 0u) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    qv_block_destroy(post, r.rt);
}

// A server that offers nothing newer than TLS 1.1 is refused in the handshake, although it
// does speak TLS 1.1 to a client that allows it.
TEST_F(Tls, AServerOfferingOnlyTls11IsRefused) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_security_level(ctx, 0);  // TLS 1.1 needs SHA-1, below the default level
    SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0"), 1);
    SSL_CTX_use_certificate_file(ctx, (*dir + "/good.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, (*dir + "/good.key").c_str(), SSL_FILETYPE_PEM);
    // Gets one entry for each handshake the server completes. Two clients connect but only the
    // first may succeed, so exactly one entry is expected at the end.
    std::vector<int> versions;
    {
        scripted_server server(
            [ctx, &versions](int fd) {
                SSL* ssl = SSL_new(ctx);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) == 1) versions.push_back(SSL_version(ssl));
                SSL_free(ssl);
                ERR_clear_error();
            },
            2);
        // A client of the test's own that allows TLS 1.1: the server speaks it.
        SSL_CTX* old = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_security_level(old, 0);
        SSL_CTX_set_min_proto_version(old, TLS1_1_VERSION);
        SSL_CTX_set_cipher_list(old, "DEFAULT:@SECLEVEL=0");
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)server.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof a), 0);
        SSL* ssl = SSL_new(old);
        SSL_set_fd(ssl, fd);
        // Shows that the server really works over TLS 1.1, so the refusal further down is the
        // client's doing. This client verifies no certificate, which is OpenSSL's default for a
        // client context, and therefore needs no bundle.
        EXPECT_EQ(SSL_connect(ssl), 1);
        EXPECT_EQ(SSL_version(ssl), TLS1_1_VERSION);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        close(fd);
        SSL_CTX_free(old);
        // Empties this thread's OpenSSL error queue so that nothing left by the test's own client
        // is still there when http_get runs.
        ERR_clear_error();

        net_runtime r;
        fetched f = http_get(r, "https://localhost:" + std::to_string(server.port) + "/");
        EXPECT_EQ(f.error.rfind("aperto de mão TLS falhou: ", 0), 0u) << f.error;
        EXPECT_NE(f.error.find("protocol version"), std::string::npos) << f.error;
    }
    // Read after the server's scope has ended, since the handler appends to this vector.
    EXPECT_EQ(versions, std::vector<int>{TLS1_1_VERSION});
    SSL_CTX_free(ctx);
}

// The host name of the address goes to the server as the name indication; an IP literal
// sends none.
TEST_F(Tls, TheHostNameIsSentAsTheServerName) {
    struct Case {
        const char* host;
        const char* cert;
        const char* sent;  // "": no name indication
    } cases[] = {{"localhost", "good", "localhost"}, {"127.0.0.1", "ip", ""}};
    net_runtime r;
    for (const Case& c : cases) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx, (*dir + "/" + c.cert + ".pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, (*dir + "/" + c.cert + ".key").c_str(), SSL_FILETYPE_PEM);
        // Starts as a text neither case expects. A handshake that never happened therefore cannot
        // pass for the second case, where the empty string means that no name was sent.
        std::string sent = "(nenhum aperto de mão)";
        {
            scripted_server server([ctx, &sent](int fd) {
                SSL* ssl = SSL_new(ctx);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) == 1) {
                    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                    // SSL_get_servername returns null when the client gave no name; that becomes
                    // "" to match the table.
                    sent = name ? name : "";
                    ssl_read_head(ssl);
                    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                    SSL_write(ssl, reply, sizeof reply - 1);
                    SSL_shutdown(ssl);
                }
                SSL_free(ssl);
                ERR_clear_error();
            });
            fetched f = http_get(
                r, "https://" + std::string(c.host) + ":" + std::to_string(server.port) + "/");
            EXPECT_EQ(f.error, "") << c.host;
            EXPECT_EQ(f.text, "ok") << c.host;
        }
        EXPECT_EQ(sent, c.sent) << c.host;
        SSL_CTX_free(ctx);
    }
}

}  // namespace
