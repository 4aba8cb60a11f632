// A small MCP host for the transport tests: two tools, "eco" and "somar".
//
//   mcp_test_host [--port N] [--seconds S] [--big-text BYTES]
//       listens on 127.0.0.1 (port 0: a free one), prints the port on a line of its own and
//       polls like the editor's frame loop until standard input ends or S seconds pass.
//   mcp_test_host --stdio
//       serves JSON-RPC lines on standard input and output until the input ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "mcp.h"

namespace {

void tool_eco(void*, qv_mcp_req* req) {
    const char* text = qv_mcp_req_str(req, "texto", nullptr);
    if (!text) return qv_mcp_req_error(req, "Falta o argumento \"texto\"");
    qv_mcp_req_text(req, "%s", text);
    qv_json_node* out = qv_json_object();
    qv_json_node* copy = qv_json_string(text);
    qv_json_object_set(out, "texto", copy);
    qv_json_release(copy);
    qv_mcp_req_structured(req, out);
}

void tool_somar(void*, qv_mcp_req* req) {
    double a = 0, b = 0;
    if (qv_mcp_req_number(req, "a", &a) != 1 || qv_mcp_req_number(req, "b", &b) != 1)
        return qv_mcp_req_error(req, "Os argumentos \"a\" e \"b\" devem ser numeros");
    qv_json_node* out = qv_json_object();
    qv_json_node* sum = qv_json_number(a + b);
    qv_json_object_set(out, "soma", sum);
    qv_json_release(sum);
    qv_mcp_req_structured(req, out);
}

// Answers with a text of the size given on the command line, to test slow readers.
uint64_t s_big_text = 0;

void tool_grande(void*, qv_mcp_req* req) {
    std::string text(s_big_text, 'x');
    qv_mcp_req_text(req, "%s", text.c_str());
}

const qv_mcp_tool s_tools[] = {
    {.name = "eco",
     .title = "Eco",
     .description = "Devolve o texto recebido",
     .input_schema = "{\"type\":\"object\",\"properties\":{\"texto\":{\"type\":\"string\"}},"
                     "\"required\":[\"texto\"]}",
     .flags = QV_MCP_READ_ONLY | QV_MCP_IDEMPOTENT,
     .handler = tool_eco},
    {.name = "somar",
     .description = "Soma dois numeros",
     .input_schema = "{\"type\":\"object\",\"properties\":{\"a\":{\"type\":\"number\"},\"b\":{"
                     "\"type\":\"number\"}},"
                     "\"required\":[\"a\",\"b\"]}",
     .flags = QV_MCP_IDEMPOTENT,
     .handler = tool_somar},
};

const qv_mcp_tool s_big_tool = {.name = "grande",
                                .description = "Devolve um texto grande",
                                .flags = QV_MCP_READ_ONLY,
                                .handler = tool_grande};

bool input_ended() {
    pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char scrap[256];
    return read(0, scrap, sizeof scrap) <= 0;
}

double seconds_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    int port = 0;
    double seconds = 300;
    bool stdio = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--stdio"))
            stdio = true;
        else if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--big-text") && i + 1 < argc)
            s_big_text = std::strtoull(argv[++i], nullptr, 10);
    }
    qv_mcp_server* server = qv_mcp_server_new("quovix-teste", "0.1.0", "Servidor de teste");
    if (!server) return 1;
    for (const qv_mcp_tool& t : s_tools) qv_mcp_server_add_tool(server, &t, nullptr);
    if (s_big_text) qv_mcp_server_add_tool(server, &s_big_tool, nullptr);

    if (stdio) {
        qv_mcp_server_serve_stdio(server, stdin, stdout);
        qv_mcp_server_free(server);
        return 0;
    }
    if (!qv_mcp_server_listen(server, port)) {
        std::fprintf(stderr, "mcp_test_host: porta %d indisponivel\n", port);
        qv_mcp_server_free(server);
        return 1;
    }
    std::printf("%d\n", qv_mcp_server_port(server));
    std::fflush(stdout);
    double end = seconds_now() + seconds;
    // One poll per "frame"; frames are short so that the tests run quickly.
    while (seconds_now() < end && !input_ended()) {
        qv_mcp_server_poll(server);
        usleep(1000);
    }
    qv_mcp_server_free(server);
    return 0;
}
