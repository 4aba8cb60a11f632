// Hostile and broken peers: every one ends with a defined result within the deadline, and
// the request head refuses what it cannot send faithfully.
#include "net_runtime.h"
#include "net_test_util.h"

using namespace nettest;

namespace {

// A failed fetch leaves text empty and a successful one leaves error empty, so tests compare both
// to tell an empty body from a failure.
struct exchange_result {
    std::string text, error;
    double seconds;
};

// The whole exchange with an overall deadline and a limit without progress, as the text
// blocks run it.
exchange_result fetch(net_runtime& r, const std::string& url, int32_t deadline_ms,
                      int32_t idle_ms = 30000) {
    char error[256] = "";
    int32_t status = 0;
    auto start = std::chrono::steady_clock::now();
    char* t = qv_http::fetch_text(r.net(), url.c_str(), "GET", nullptr, &status, error,
                                  {idle_ms, deadline_ms});
    exchange_result out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A null result is what marks failure. The error buffer is read only then, and freeing the
    // null pointer afterwards does nothing.
    out.text = t ? t : "";
    out.error = t ? "" : error;
    free(t);
    return out;
}

// Each reply gets its own single-connection server, which reads the request head, sends the bytes
// as written and closes. In the chunked success, sizes 4 and 5 join "Wiki" and "pedia", and the
// extension ";x=y" is ignored. In the short body, 20 bytes are declared and 10 arrive, so the
// message counts 10 missing.
TEST(HostilePeers, EachEndsWithADefinedResult) {
    struct Case {
        const char* name;
        // The server closes right after these bytes, so a reply with neither a length nor chunks,
        // such as the one ending in "fim", has its body ended by the close.
        std::string reply;
        // In each row exactly one of text and error is non-empty: a body cut short or malformed
        // must not hand back the part that did arrive.
        const char* text;
        const char* error;
    } cases[] = {
        {"chunk size -5",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabc\r\n0\r\n\r\n", "",
         "resposta inválida de 127.0.0.1: tamanho de chunk inválido"},
        {"chunk size zz", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n", "",
         "resposta inválida de 127.0.0.1: tamanho de chunk inválido"},
        {"huge chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nabc", "",
         "resposta inválida de 127.0.0.1: tamanho de chunk inválido"},
        {"chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n",
         "Wikipedia", ""},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nWiki", "",
         "conexão fechou no meio do chunked"},
        {"Content-Length -5", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", "",
         "resposta inválida de 127.0.0.1: Content-Length inválido"},
        {"Content-Length 5x", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nabcde", "",
         "resposta inválida de 127.0.0.1: Content-Length inválido"},
        {"Content-Length too big",
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc", "",
         "resposta inválida de 127.0.0.1: Content-Length inválido"},
        {"Content-Length duplicates disagree",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "",
         "resposta inválida de 127.0.0.1: Content-Length inválido"},
        {"Content-Length duplicates agree",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabcdef", "abc", ""},
        {"extra bytes after the length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n0123456789",
         "01234", ""},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789", "",
         "a conexão fechou faltando 10 bytes"},
        {"10 KB header",
         "HTTP/1.1 200 OK\r\nX-Grande: " + std::string(10240, 'g') +
             "\r\nContent-Length: 2\r\n\r\nok",
         "ok", ""},
        {"10 KB Location",
         "HTTP/1.1 302 Found\r\nLocation: /" + std::string(10240, 'g') + "\r\n\r\n", "",
         "resposta inválida de 127.0.0.1: cabeçalho longo demais"},
        {"103 Early Hints then 200",
         "HTTP/1.1 103 Early Hints\r\nLink: </estilo.css>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal",
         "final", ""},
        {"100 Continue twice then 200",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nfim",
         "fim", ""},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n", "", "resposta inválida de 127.0.0.1"},
        {"closed at once", "", "", "resposta inválida de 127.0.0.1"},
    };
    net_runtime r;
    for (const Case& c : cases) {
        std::string reply = c.reply;
        scripted_server peer([reply](int fd) {
            read_head(fd);
            send_text(fd, reply);
        });
        exchange_result got = fetch(r, peer.url(), 10000);
        EXPECT_EQ(got.error, c.error) << c.name;
        EXPECT_EQ(got.text, c.text) << c.name;
    }
}

TEST(HostilePeers, EndlessHeaderLinesHitTheCap) {
    net_runtime r;
    scripted_server peer([](int fd) {
        read_head(fd);
        send_text(fd, "HTTP/1.1 200 OK\r\n");
        std::string line = "X-Mais: " + std::string(100, 'm') + "\r\n";
        // Each line is 110 bytes, so the peer offers up to 11 MB and never the empty line that
        // ends the headers. Once the client gives up and closes, send fails, and MSG_NOSIGNAL
        // turns that into a return value instead of a signal that would kill the test.
        for (int i = 0; i < 100000; ++i)
            if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) break;
    });
    exchange_result got = fetch(r, peer.url(), 10000);
    EXPECT_EQ(got.error, "resposta inválida de 127.0.0.1: cabeçalhos grandes demais");
    EXPECT_LT(got.seconds, 9.0) << "within the exchange's 10 s, the cap ended it";
}

// A peer that trickles a byte at a time never trips a receive time-out; the overall
// deadline ends the exchange. Scaled down: a byte every 200 ms against a 1.5 s deadline
// stands for a byte every 29 s against the blocks' 10 minutes.
TEST(HostilePeers, TrickleEndsAtTheDeadline) {
    struct Case {
        const char* name;
        // Sent at once, to bring the client to the stage under test before the trickle starts. The
        // TLS one is built with an explicit length of 5 because its last byte is zero, which would
        // otherwise end the string early.
        std::string prefix;
        const char* scheme;
    } cases[] = {
        {"in the status line", "", "http"},
        {"in the headers", "HTTP/1.1 200 OK\r\n", "http"},
        {"in the body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "http"},
        // A TLS record header announcing 16 KB of handshake, then a byte at a time.
        {"in the TLS handshake", std::string("\x16\x03\x03\x40\x00", 5), "https"},
    };
    net_runtime r;
    for (const Case& c : cases) {
        std::string prefix = c.prefix;
        // Declared before the peer so that it is destroyed after it: the peer's destructor joins
        // the thread that still reads this flag.
        std::atomic<bool> stop{false};
        bool tls = std::string(c.scheme) == "https";
        scripted_server peer([prefix, tls, &stop](int fd) {
            // Over https the client opens with a TLS handshake, not a request head, so waiting
            // here for an empty line would block the script.
            if (!tls) read_head(fd);
            send_text(fd, prefix);
            // 50 bytes at 200 ms each make 10 s of trickle, far past the 1.5 s deadline, and too
            // few bytes to complete the declared 1000-byte body.
            for (int i = 0; i < 50 && !stop; ++i) {
                if (send(fd, "x", 1, MSG_NOSIGNAL) < 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(peer.port) + "/";
        // The limit without progress keeps its 30 s default, so the 1.5 s deadline is the one that
        // can end this exchange.
        exchange_result got = fetch(r, url, 1500);
        // Ends the trickle early, so that joining the peer's thread waits for about one pause and
        // not for the rest of the 10 s.
        stop = true;
        EXPECT_EQ(got.error, "tempo esgotado: o servidor demorou demais para responder") << c.name;
        // Slightly under the 1.5 s deadline. An exchange that failed at once for another reason
        // would fall below it.
        EXPECT_GT(got.seconds, 1.3) << c.name;
        // Before the peer's 10 s of trickle end, with room for a busy machine.
        EXPECT_LT(got.seconds, 8.0) << c.name;
    }
}

// The blocks' limits scaled down twentyfold: a body that keeps arriving outlasts the time
// allowed without progress twice over and still completes; a peer that then stops for
// longer than that fails after it, long before the overall limit. The peer's pauses between
// pieces stay a thirtieth of that time, so that a loaded machine waking its thread late
// still keeps the body moving.
TEST(HostilePeers, OnlyTheTimeWithoutProgressEndsASlowBody) {
    using clock = std::chrono::steady_clock;
    const int32_t idle = qv_http::k_main_limits.idle_ms / 20;
    const int32_t overall = qv_http::k_main_limits.overall_ms / 20;
    // The pieces take about twice idle and the silence lasts three times idle. With ten times idle
    // available overall, the overall limit cannot be what ends either case.
    ASSERT_GE(overall, 10 * idle);
    // With an idle of 1500 ms, for example, the gap is 50 ms and there are 60 pieces, so the body
    // is on its way for about 2950 ms.
    const int gap_ms = idle / 30, pieces = 2 * idle / gap_ms;
    struct Case {
        const char* name;
        int silence_ms;  // after the pieces, before the last byte
        const char* error;
    } cases[] = {
        {"steady trickle", 0, ""},
        {"silence past the limit", 3 * idle, "tempo esgotado esperando dados"},
    };
    net_runtime r;
    for (const Case& c : cases) {
        const std::string piece(400, 'p');
        const int silence = c.silence_ms;
        std::atomic<bool> stop{false};
        // Steady-clock ticks at which the last piece had been sent, or 0 before that. The peer's
        // thread writes it and the test reads it, so it is kept as a plain count that fits an
        // atomic.
        std::atomic<clock::rep> silent_since{0};
        scripted_server peer([&, silence](int fd) {
            read_head(fd);
            // The declared length is one more than all the pieces together. The client therefore
            // still waits for the final "!" after the last piece, and the silence falls inside the
            // body.
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: " +
                              std::to_string(pieces * piece.size() + 1) + "\r\n\r\n");
            for (int i = 0; i < pieces && !stop; ++i) {
                send_text(fd, piece);
                // No pause follows the last piece, which leaves pieces - 1 gaps. The expected
                // trickle time further down counts the same number.
                if (i + 1 < pieces) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
            }
            silent_since = clock::now().time_since_epoch().count();
            // Sleeps in steps of 10 ms so that stop cuts the silence short once the client has its
            // result. Without that, the join would wait for all of it.
            for (int t = 0; t < silence && !stop; t += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            send_text(fd, "!");
        });
        exchange_result got = fetch(r, peer.url(), overall, idle);
        // Taken before the checks and before the peer is joined, so the measured silence holds
        // only the client's own waiting.
        const auto end = clock::now();
        stop = true;
        EXPECT_EQ(got.error, c.error) << c.name;
        const double trickle = (pieces - 1) * gap_ms / 1000.0;
        // The body cannot complete, nor the silence begin, before all the gaps have passed. An
        // exchange ended by the idle limit during the trickle would fall short of this.
        EXPECT_GT(got.seconds, trickle * 0.9) << c.name;
        if (c.error[0]) {
            // Still 0 would mean the exchange ended before the last piece went out, and the
            // silence computed next would be meaningless.
            ASSERT_NE(silent_since.load(), 0) << c.name;
            const double silent = std::chrono::duration<double>(
                                      end - clock::time_point(clock::duration(silent_since.load())))
                                      .count();
            // The client counts from the last data it received, the test from the last data sent.
            // Half the limit leaves room for that difference.
            EXPECT_GT(silent, 0.5 * idle / 1000.0) << c.name;
            // Half the overall limit is at least five times idle, so a failure below it came from
            // the missing progress and not from the deadline.
            EXPECT_LT(silent, overall / 2 / 1000.0) << c.name;
        } else {
            // Compared as a plain condition, so that a mismatch does not print two whole bodies.
            EXPECT_TRUE(got.text == std::string(pieces * piece.size(), 'p') + "!") << c.name;
        }
    }
}

// With no declared length, an orderly close is the only sign that the body is complete. A reset
// must not pass for one, or "metade" would be returned as the whole text.
TEST(HostilePeers, AResetDuringABodyDelimitedByClosingIsAnError) {
    net_runtime r;
    scripted_server peer([](int fd) {
        read_head(fd);
        send_text(fd, "HTTP/1.0 200 OK\r\n\r\nmetade");
        linger l = {1, 0};  // close with RST
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    });
    exchange_result got = fetch(r, peer.url(), 10000);
    EXPECT_EQ(got.error, "Connection reset by peer");
}

// The peer reads the head and goes away during an 8 MB body: the send fails with a
// message and no SIGPIPE ends the test process.
TEST(HostilePeers, PeerClosingDuringALargePostFailsWithoutSigpipe) {
    net_runtime r;
    scripted_server peer([](int fd) {
        read_head(fd);
        // A linger time of zero makes the server's close reset the connection at once, while most
        // of the body is still unsent.
        linger l = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    });
    qv_block* post = r.make("Http.Post");
    std::string error = r.eval(post, {text(peer.url()), text(std::string(8 << 20, 'x'))});
    // Only the prefix is compared, because a send on a connection that was reset can fail as a
    // broken pipe or as a reset.
    EXPECT_EQ(error.rfind("falha ao enviar o pedido: ", 0), 0u) << error;
    qv_block_destroy(post, r.rt);
}

TEST(RequestHead, RefusesWhatItCannotSendFaithfully) {
    struct Case {
        std::string address;
        std::string error;
    } cases[] = {
        {"ftp://x/", "endereço sem http:// ou https://: ftp://x/"},
        {"http://exemplo.com/a b",
         "endereço com espaço ou caractere de controle: http://exemplo.com/a b"},
        {"http://exemplo.com/\r\nX-Injetado: 1",
         "endereço com espaço ou caractere de controle: "
         "http://exemplo.com/\r\nX-Injetado: 1"},
        {"http://exemplo.com:0/", "porta inválida em http://exemplo.com:0/"},
        {"http://exemplo.com:65536/", "porta inválida em http://exemplo.com:65536/"},
        {"http://exemplo.com:80x/", "porta inválida em http://exemplo.com:80x/"},
        {"http://exemplo.com:/", "porta inválida em http://exemplo.com:/"},
        {"http:///caminho", "endereço sem nome de computador"},
        {"http://" + std::string(256, 'h') + "/", "endereço sem nome de computador"},
        {"http://exemplo.com/" + std::string(2047, 'p'), "caminho longo demais (2048 caracteres)"},
        {"http://exemplo.com/" + std::string(4400, 'p'), "endereço longo demais (4419 caracteres)"},
    };
    net_runtime r;
    for (const Case& c : cases) {
        exchange_result got = fetch(r, c.address, 10000);
        EXPECT_EQ(got.error, c.error) << c.address.substr(0, 60);
    }
}

TEST(RequestHead, SendsHostWithPortSchemeCaseAndPathRules) {
    struct Case {
        std::string address_tail;  // after http://127.0.0.1:PORT
        // An empty path becomes "/", a query with no path gets "/" in front, and the fragment is
        // not sent.
        std::string request_line;
    } cases[] = {
        {"", "GET / HTTP/1.1"},
        {"?q=1#frag", "GET /?q=1 HTTP/1.1"},
        {"/a/b?c=d#e", "GET /a/b?c=d HTTP/1.1"},
    };
    net_runtime r;
    for (const Case& c : cases) {
        std::string head, port;
        {
            scripted_server peer([&head](int fd) {
                head = read_head(fd);
                send_text(fd, "HTTP/1.1 204 No Content\r\n\r\n");
            });
            port = std::to_string(peer.port);
            // The upper-case scheme has to be accepted too. The 204 reply has no body, so success
            // here is an empty text with no error.
            EXPECT_EQ(fetch(r, "HTTP://127.0.0.1:" + port + c.address_tail, 10000).error, "");
        }  // the peer's thread is joined: `head` is complete
        // Searching backwards from position 0 can match only at the start, so this also requires
        // Host to be the line right after the request line.
        EXPECT_EQ(head.rfind(c.request_line + "\r\nHost: 127.0.0.1:" + port + "\r\n", 0), 0u)
            << head;
    }
}

}  // namespace
