// Http.Get, Http.Post and Http.Status against nginx on 127.0.0.1, judged by curl.
#include <gtest/gtest.h>

#include "net_runtime.h"
#include "net_test_util.h"

using namespace nettest;

namespace {

// Redirect chains /r/N -> /r/N-1 -> ... -> /r/0, which answers "fim".
std::string redirect_locations() {
    // The end of the chain: starting at /r/N takes exactly N redirects to get here.
    std::string s = "    location = /r/0 { return 200 \"fim\"; }\n";
    for (int i = 1; i <= 9; ++i)
        s += "    location = /r/" + std::to_string(i) + " { return 302 /r/" +
             std::to_string(i - 1) + "; }\n";
    // The target is relative, so the client must resolve "c" against /rel/a/b and reach /rel/a/c.
    s += "    location = /rel/a/b { return 302 c; }\n";
    s += "    location = /rel/a/c { return 200 \"relativo\"; }\n";
    s += "    location = /nolocation { return 301; }\n";
    // Answers with what nginx received: method, type and length, separated by single spaces. A
    // header that was not sent leaves its place empty.
    s += "    location = /post { return 200 \"$request_method $content_type $content_length\"; }\n";
    s += "    location = /p303 { return 303 /post; }\n";
    s += "    location = /p307 { return 307 /post; }\n";
    return s;
}

// The nginx server and its files are made once for all the tests, while each test gets a fresh
// runtime, so no block or error text carries over.
class HttpNginx : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new nginx_server(redirect_locations());
        mkdir((server->root + "/chunked").c_str(), 0755);
        write_file(server->root + "/small.txt", pattern(5000, 1));
        write_file(server->root + "/chunked/big.txt", pattern(300000, 2));
        // 16711680 is 16 MB less 64 KB (16777216 - 65536), the largest body accepted. The "over"
        // files hold one byte more.
        write_file(server->root + "/limit.txt", pattern(16711680, 3));
        write_file(server->root + "/over.txt", pattern(16711681, 4));
        write_file(server->root + "/chunked/limit.txt", pattern(16711680, 5));
        write_file(server->root + "/chunked/over.txt", pattern(16711681, 6));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static nginx_server* server;
    net_runtime r;
};
nginx_server* HttpNginx::server = nullptr;

std::string curl(const std::string& url, const std::string& options = "") {
    // The single quotes keep the shell from interpreting characters such as "?" and "&" in the
    // address.
    return run("/usr/bin/curl -s " + options + " '" + url + "'");
}

TEST_F(HttpNginx, BodiesEqualWhatCurlGets) {
    struct Case {
        const char* path;
        size_t size;
    } cases[] = {{"/small.txt", 5000}, {"/chunked/big.txt", 300000}, {"/limit.txt", 16711680}};
    for (const Case& c : cases) {
        fetched f = http_get(r, server->url(c.path));
        EXPECT_EQ(f.error, "") << c.path;
        std::string reference = curl(server->url(c.path));
        // Checks the reference itself first. Otherwise an error page served to both clients would
        // compare equal and pass.
        ASSERT_EQ(reference.size(), c.size) << c.path;
        EXPECT_TRUE(f.text == reference) << c.path << ": " << f.text.size() << " bytes";
    }
    // The chunked case really was chunked.
    std::string head = curl(server->url("/chunked/big.txt"), "-D - -o /dev/null");
    EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
}

// With a declared length and chunked, where the text grows as it arrives.
TEST_F(HttpNginx, BodyOneByteOverTheLimitFails) {
    for (const char* path : {"/over.txt", "/chunked/over.txt"}) {
        fetched f = http_get(r, server->url(path));
        EXPECT_EQ(f.error, "resposta maior que 16 MB (use \"baixe\")") << path;
    }
    // Exactly at the limit, a chunked body still passes. BodiesEqualWhatCurlGets covers the same
    // size with a declared length.
    fetched f = http_get(r, server->url("/chunked/limit.txt"));
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.text.size(), 16711680u);
}

// /r/7 needs eight requests, the last of which gets the text. /r/8 fails on its eighth redirect,
// although /r/0 would have answered the next request.
TEST_F(HttpNginx, SevenRedirectsAreFollowedAndEightAreTooMany) {
    fetched seven = http_get(r, server->url("/r/7"));
    EXPECT_EQ(seven.error, "");
    EXPECT_EQ(seven.text, "fim");
    fetched eight = http_get(r, server->url("/r/8"));
    EXPECT_EQ(eight.error, "redirecionamentos demais");
    fetched relative = http_get(r, server->url("/rel/a/b"));
    EXPECT_EQ(relative.text, "relativo");
}

TEST_F(HttpNginx, StatusAndHeadersSent) {
    fetched missing = http_get(r, server->url("/nothing-here"));
    EXPECT_EQ(missing.error, "");  // a 404 is an answer, not a failure
    EXPECT_NE(missing.text.find("404"), std::string::npos);
    qv_block* status = r.make("Http.Status");
    // This block takes no inputs and still reports the 404, although http_get has already
    // destroyed the block that made the request. The status therefore outlives that block.
    r.eval(status, {});
    EXPECT_EQ(status->outputs[0].payload.i, 404);
    qv_block_destroy(status, r.rt);

    fetched nolocation = http_get(r, server->url("/nolocation"));
    EXPECT_EQ(nolocation.error, "");
    // A 301 without a Location has nowhere to lead, so its own page comes back as the answer.
    EXPECT_NE(nolocation.text.find("301"), std::string::npos);

    // Host carries the port that is not the scheme's default; the user agent is ours.
    http_get(r, server->url("/small.txt?x=1#frag"));
    // The fields follow the log format in nginx_server: address, Host, Range, If-Range, status and
    // user agent. The dashes show that neither range header was sent, and the missing "#frag" that
    // the fragment stayed behind.
    std::string line =
        "/small.txt?x=1|127.0.0.1:" + std::to_string(server->port) + "|-|-|200|Quovix/1.0";
    std::string log = server->log_with(line);
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST_F(HttpNginx, PostSendsItsBodyWithTypeAndLength) {
    qv_block* post = r.make("Http.Post");
    EXPECT_EQ(r.eval(post, {text(server->url("/post")), text("{\"a\":1}")}), "");
    // The type follows the content: the 7 bytes of JSON go as application/json. The next body is
    // plain text, and its length counts bytes, so "olá" is 4 in UTF-8.
    EXPECT_EQ(out_text(post), "POST application/json 7");
    EXPECT_EQ(r.eval(post, {text(server->url("/post")), text("olá")}), "");
    EXPECT_EQ(out_text(post), "POST text/plain; charset=utf-8 4");
    // 303 continues with a GET without body; 307 repeats the POST with its body.
    EXPECT_EQ(r.eval(post, {text(server->url("/p303")), text("{\"a\":1}")}), "");
    // The two spaces at the end enclose an empty type and an empty length: neither header survives
    // the change to GET.
    EXPECT_EQ(out_text(post), "GET  ");
    EXPECT_EQ(r.eval(post, {text(server->url("/p307")), text("{\"a\":1}")}), "");
    EXPECT_EQ(out_text(post), "POST application/json 7");
    qv_block_destroy(post, r.rt);
}

TEST(HttpLibraries, HttpsNeedsTheTlsLibraryAndHttpTheSocketOne) {
    scripted_server peer([](int fd) {
        read_head(fd);
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    net_runtime no_ssl(false);
    EXPECT_EQ(http_get(no_ssl, peer.url()).text, "ok");
    EXPECT_EQ(http_get(no_ssl, "https://127.0.0.1:1/").error,
              "https:// precisa da library quovix-ssl carregada");

    // net_runtime loads the socket library in every case, so this part builds a bare runtime with
    // the HTTP library alone.
    qv_rt* rt = nullptr;
    ASSERT_TRUE(quovix_init(&rt, nullptr));
    qv_library_load(rt, plugin_path("quovix-http").c_str());
    qv_block* get = qv_block_create(rt, qv_type_block_find(rt, "Http.Get"));
    qv_block_eval(get, rt);
    EXPECT_STREQ(quovix_last_error(rt), "o HTTP precisa da library quovix-socket carregada");
    qv_block_destroy(get, rt);
    quovix_deinit(&rt);
}

}  // namespace
