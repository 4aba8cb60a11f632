// The standard-streams transport: one message per line in, one reply per line out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mcp.h"

namespace {

// Feeds whole byte strings through the server's standard-streams loop and checks the reply count
// and the exact bytes written. serve() builds its own server for each input and joins it to two
// in-memory streams, so no case sees state left by another. The tests compare the result with
// k_ping_reply or a literal JSON line; the last one calls the loop directly with null arguments.
struct served {
    int replies;
    std::string out;
};

served serve(const std::string& input) {
    qv_mcp_server* s = qv_mcp_server_new("quovix-teste", "0.1.0", nullptr);
    // The explicit size lets NUL bytes through, and mode r only reads, so casting away const
    // changes nothing in input.
    FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    served r;
    r.replies = qv_mcp_server_serve_stdio(s, in, out);
    // Closing the memory stream settles data and size, so it must come before the copy into r.out;
    // the buffer is then ours to free.
    std::fclose(out);
    std::fclose(in);
    r.out.assign(data, size);
    std::free(data);
    qv_mcp_server_free(s);
    return r;
}

const std::string k_ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
const std::string k_ping_reply = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";

}  // namespace

TEST(Stdio, OneReplyLinePerRequestLine) {
    const std::string batch =
        "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32600,\"message\":\"Esperava um objeto JSON-RPC "
        "(lotes nao sao "
        "aceitos)\"}}\n";
    struct Case {
        const char* what;
        std::string input;
        int replies;
        std::string out;
    } cases[] = {
        {"CR LF alone", "\r\n", 0, ""},
        {"empty input", "", 0, ""},
        {"two requests", k_ping + "\n" + k_ping + "\r\n", 2, k_ping_reply + k_ping_reply},
        {"last line without LF", k_ping, 1, k_ping_reply},
        {"blank lines skipped", "\n\n\r\r\n" + k_ping + "\n\n", 1, k_ping_reply},
        {"notification writes nothing",
         "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" + k_ping, 1,
         k_ping_reply},
        {"batch", "[]\n", 1, batch},
        {"NUL inside a line is not the end of the message", std::string("[]\0 junk\n", 9), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        served r = serve(c.input);
        EXPECT_EQ(r.replies, c.replies);
        // An empty out with a nonzero reply count, as in the NUL case, asks only for the code
        // -32700 somewhere in the reply.
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        } else if (c.replies) {
            EXPECT_NE(r.out.find("-32700"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(Stdio, OverlongLineIsAnsweredAndSkipped) {
    // 4194305 spaces are one byte over the limit. The ping after them must still be answered,
    // which makes two replies.
    std::string input = std::string(4194305, ' ') + "\n" + k_ping + "\n";
    served r = serve(input);
    EXPECT_EQ(r.replies, 2);
    EXPECT_EQ(r.out,
              "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"Mensagem grande "
              "demais (limite de "
              "4194304 bytes)\"}}\n" +
                  k_ping_reply);
    // A line of exactly the limit is still read.
    served fits = serve(std::string(4194304 - k_ping.size(), ' ') + k_ping + "\n");
    // The line feed is not counted: padding and k_ping together come to exactly 4194304 bytes
    // before it.
    EXPECT_EQ(fits.out, k_ping_reply);
}

TEST(Stdio, NullArgumentsServeNothing) {
    EXPECT_EQ(qv_mcp_server_serve_stdio(nullptr, stdin, stdout), 0);
    qv_mcp_server* s = qv_mcp_server_new(nullptr, nullptr, nullptr);
    EXPECT_EQ(qv_mcp_server_serve_stdio(s, nullptr, stdout), 0);
    qv_mcp_server_free(s);
}
