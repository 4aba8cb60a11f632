// The socket blocks against scripted peers on 127.0.0.1.
#include "net_runtime.h"
#include "net_test_util.h"

using namespace nettest;

namespace {

TEST(SocketBlocks, ConnectSendReceiveAndClose) {
    net_runtime r;
    std::string got;
    scripted_server peer([&got](int fd) {
        char buf[64];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) got.assign(buf, (size_t)n);
        send_text(fd, "abc\r\ndef\n" + std::string(5000, 'L') + "\nresto");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    qv_block* connect = r.make("Socket.Connect");
    qv_block* send_b = r.make("Socket.Send");
    qv_block* line = r.make("Socket.RecvLine");
    qv_block* recv_b = r.make("Socket.Recv");
    qv_block* close_b = r.make("Socket.Close");
    EXPECT_EQ(r.eval(connect, {text("127.0.0.1"), qv_value_integer(peer.port)}), "");
    qv_value conn = connect->outputs[0];
    ASSERT_EQ(conn.kind, (uint32_t)QV_BLOCK);
    EXPECT_EQ(out_text(connect), "conexão tcp aberta");
    EXPECT_EQ(r.eval(send_b, {text("olá\n"), qv_value_clone(conn)}), "");
    struct Step {
        std::string expected;
    } lines[] = {{"abc"}, {"def"}, {std::string(4095, 'L')}, {std::string(905, 'L')}};
    for (const Step& s : lines) {
        EXPECT_EQ(r.eval(line, {qv_value_clone(conn)}), "");
        EXPECT_EQ(out_text(line), s.expected);
    }
    EXPECT_EQ(r.eval(recv_b, {qv_value_clone(conn), qv_value_integer(-5)}), "");
    EXPECT_EQ(out_text(recv_b), "r");  // at most one byte
    EXPECT_EQ(r.eval(recv_b, {qv_value_clone(conn), qv_value_integer(0)}), "");
    EXPECT_EQ(out_text(recv_b), "e");
    // A count past 16777216 reads into a buffer of that size: one of the count itself could
    // never be had, and the block would end without output.
    EXPECT_EQ(r.eval(recv_b, {qv_value_clone(conn), qv_value_integer(int64_t(1) << 50)}), "");
    EXPECT_EQ(out_text(recv_b), "sto");
    EXPECT_EQ(r.eval(line, {qv_value_clone(conn)}), "");  // the peer closed: empty, no error
    EXPECT_EQ(out_text(line), "");
    EXPECT_EQ(got, "olá\n");

    EXPECT_EQ(r.eval(close_b, {qv_value_clone(conn)}), "");
    EXPECT_EQ(r.eval(close_b, {qv_value_clone(conn)}), "");  // twice: silent
    EXPECT_EQ(r.eval(close_b, {text("x")}), "");
    EXPECT_EQ(out_text(connect), "conexão fechada");
    EXPECT_EQ(r.eval(send_b, {text("x"), qv_value_clone(conn)}), "a conexão está fechada");
    EXPECT_EQ(
        r.eval(send_b, {text("x"), qv_value_integer(3)}).rfind("esperava uma conexão e veio ", 0),
        0u);

    // A connection value whose block is gone is refused without being touched.
    qv_block_destroy(connect, r.rt);
    EXPECT_EQ(r.eval(send_b, {text("x"), qv_value_clone(conn)}),
              "esperava uma conexão e veio um bloco que não é conexão");
    EXPECT_EQ(r.eval(close_b, {qv_value_clone(conn)}), "");
    for (qv_block* b : {send_b, line, recv_b, close_b}) qv_block_destroy(b, r.rt);
}

// Connect gives each receive 15 s; a peer that stays silent for longer fails the line with
// the time-out's text. Seen here with the connection's time-out cut to 300 ms.
TEST(SocketBlocks, ASilentPeerFailsAfterTheReceiveTimeOut) {
    net_runtime r;
    std::atomic<bool> stop{false};
    scripted_server peer([&stop](int) {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    qv_block* connect = r.make("Socket.Connect");
    qv_block* line = r.make("Socket.RecvLine");
    ASSERT_EQ(r.eval(connect, {text("127.0.0.1"), qv_value_integer(peer.port)}), "");
    qv_value conn = connect->outputs[0];
    ASSERT_EQ(conn.kind, (uint32_t)QV_BLOCK);
    // The connection block's data starts with its stream.
    qv_stream* stream = *(qv_stream**)conn.payload.block->data;
    ASSERT_NE(stream, nullptr);
    timeval tv = {};
    socklen_t len = sizeof tv;
    ASSERT_EQ(getsockopt(stream->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, 15000);
    tv = {0, 300000};
    ASSERT_EQ(setsockopt(stream->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.eval(line, {qv_value_clone(conn)}),
              "falha ao receber: tempo esgotado esperando dados");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 0.25);
    // Well short of the 15 s it would wait on its own, with room for a busy machine.
    EXPECT_LT(seconds, 10.0);
    stop = true;
    qv_block_destroy(line, r.rt);
    qv_block_destroy(connect, r.rt);
}

TEST(SocketBlocks, ReconnectingKeepsTheSameConnectionBlock) {
    net_runtime r;
    scripted_server peer([](int) {}, 2);
    qv_block* connect = r.make("Socket.Connect");
    r.eval(connect, {text("127.0.0.1"), qv_value_integer(peer.port)});
    qv_block* first = connect->outputs[0].payload.block;
    EXPECT_EQ(r.eval(connect, {text("127.0.0.1"), qv_value_integer(peer.port)}), "");
    EXPECT_EQ(connect->outputs[0].payload.block, first);
    qv_block_destroy(connect, r.rt);
}

TEST(SocketBlocks, FailuresCarryTheirTexts) {
    net_runtime r;
    int port = free_port();  // nothing listens there
    qv_block* connect = r.make("Socket.Connect");
    EXPECT_EQ(r.eval(connect, {text("127.0.0.1"), qv_value_integer(port)}),
              "não conectou a 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    EXPECT_EQ(r.eval(connect, {text("nome.invalid"), qv_value_integer(80)})
                  .rfind("não achei o endereço de 'nome.invalid' (", 0),
              0u);
    for (int64_t bad : {0, -5, 65536, 70000})
        EXPECT_EQ(r.eval(connect, {text("127.0.0.1"), qv_value_integer(bad)}),
                  "não conectou a 127.0.0.1:" + std::to_string(bad) + ": porta inválida");
    qv_block* resolve = r.make("Socket.Resolve");
    EXPECT_EQ(r.eval(resolve, {text("127.0.0.1")}), "");
    EXPECT_EQ(out_text(resolve), "127.0.0.1");
    EXPECT_EQ(r.eval(resolve, {text("::1")}), "");
    EXPECT_EQ(out_text(resolve), "::1");
    qv_block_destroy(connect, r.rt);
    qv_block_destroy(resolve, r.rt);
}

// A port is checked as it was typed, before it is narrowed: one past 32 bits never wraps
// onto the port it would cut to, even where something listens there, and a text that holds
// no number never falls back to the default. The refusal shows the value as it came; in
// range, an integer, a real and a text all connect.
TEST(SocketBlocks, PortsAreCheckedAsTyped) {
    net_runtime r;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 64), 0);  // the kernel takes connections without an accept
    ASSERT_EQ(getsockname(listener, (sockaddr*)&a, &len), 0);
    const int64_t p = ntohs(a.sin_port), wrap = int64_t{1} << 32;
    const std::string wrapped = std::to_string(wrap + p);
    struct Case {
        qv_value port;      // given once, freed by eval
        std::string shown;  // in the refusal; empty: connects
    };
    Case cases[] = {
        {qv_value_integer(wrap + p), wrapped},
        {qv_value_integer(p - wrap), std::to_string(p - wrap)},
        {qv_value_integer(16 * wrap + p), std::to_string(16 * wrap + p)},
        {qv_value_integer(INT64_MAX), "9223372036854775807"},
        {qv_value_integer(INT64_MIN), "-9223372036854775808"},
        {qv_value_real((double)(wrap + p)), wrapped},
        {qv_value_real(1e300), "1e+300"},
        {qv_value_real(-1e300), "-1e+300"},
        {qv_value_real(65535.6), "65535.6"},
        {text(wrapped), wrapped},
        {text("99999999999999999999"), "99999999999999999999"},
        {text(std::to_string(p) + "abc"), std::to_string(p) + "abc"},
        {text("abc"), "abc"},
        {text("inf"), "inf"},
        {text("-inf"), "-inf"},
        {text("nan"), "nan"},
        {text("1e999"), "1e999"},
        {qv_value_integer(p), ""},
        {qv_value_real((double)p), ""},
        {text(std::to_string(p)), ""},
    };
    qv_block* connect = r.make("Socket.Connect");
    for (Case& c : cases) {
        std::string error = r.eval(connect, {text("127.0.0.1"), c.port});
        if (c.shown.empty())
            EXPECT_EQ(error, "") << p;
        else
            EXPECT_EQ(error, "não conectou a 127.0.0.1:" + c.shown + ": porta inválida") << p;
    }
    // An empty port is the default, 80, whether or not something listens there.
    for (const char* empty : {"", " "}) {
        std::string error = r.eval(connect, {text("127.0.0.1"), text(empty)});
        EXPECT_TRUE(error.empty() || error.rfind("não conectou a 127.0.0.1:80: ", 0) == 0) << error;
    }
    qv_block_destroy(connect, r.rt);
    close(listener);
}

}  // namespace
