// libFuzzer target on the MCP request handler. The first byte picks the road:
//   0: a JSON-RPC message as the standard-streams transport hands it over (no headers);
//   1: three NUL-terminated header values, then the message, as over HTTP;
//   2: a whole HTTP request (head, CR LF CR LF, body) as the HTTP transport serves it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mcp.h"
#include "quovix/util/utf8.h"

namespace {

// Reads its arguments every way the tools do and echoes them.
void tool_reader(void*, qv_mcp_req* req) {
    int64_t index = 0;
    double x = 0;
    qv_mcp_req_index(req, "block", 65536, &index);
    qv_mcp_req_number(req, "x", &x);
    qv_mcp_req_text(req, "%s %g %d %lld", qv_mcp_req_str(req, "text", "?"),
                    qv_mcp_req_num(req, "y", 0), qv_mcp_req_bool(req, "b", false),
                    static_cast<long long>(index));
    if (qv_mcp_req_has(req, "fail"))
        qv_mcp_req_error(req, "falhou: %s", qv_mcp_req_str(req, "fail", ""));
    if (qv_mcp_req_has(req, "echo"))
        qv_mcp_req_structured(req, qv_json_clone(qv_mcp_req_arg(req, "echo")));
}

const qv_mcp_tool s_reader = {
    .name = "ler",
    .title = "Ler",
    .description = "Le os argumentos",
    .input_schema = "{\"type\":\"object\",\"properties\":{\"block\":{\"type\":\"integer\"}}}",
    .flags = QV_MCP_READ_ONLY,
    .handler = tool_reader};

qv_mcp_server* server() {
    static qv_mcp_server* s = [] {
        qv_mcp_server* made = qv_mcp_server_new("fuzz", "1", "instrucoes");
        qv_mcp_server_add_tool(made, &s_reader, nullptr);
        return made;
    }();
    return s;
}

// Takes the next NUL-terminated text; null when the input ends first.
const char* next_text(const uint8_t*& data, size_t& size) {
    auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (!end) return nullptr;
    const char* text = reinterpret_cast<const char*>(data);
    size -= static_cast<size_t>(end - data) + 1;
    data = end + 1;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t road = data[0] % 3;
    ++data, --size;
    int status = 0;
    char* reply = nullptr;
    if (road == 0) {
        reply = qv_mcp_server_handle_len(server(), reinterpret_cast<const char*>(data), size,
                                         nullptr, &status);
    } else if (road == 1) {
        qv_mcp_headers h = {};
        const char** fields[] = {&h.protocol_version, &h.method, &h.name};
        for (const char** f : fields) {
            *f = next_text(data, size);
            if (*f && **f == '\x01') *f = nullptr;  // an absent header
        }
        reply = qv_mcp_server_handle_len(server(), reinterpret_cast<const char*>(data), size, &h,
                                         &status);
    } else {
        const char* text = reinterpret_cast<const char*>(data);
        const void* sep = memmem(text, size, "\r\n\r\n", 4);
        if (!sep) return 0;
        uint64_t head = static_cast<uint64_t>(static_cast<const char*>(sep) - text);
        uint64_t answer_length = 0;
        qv_mcp_http_answer(server(), text, head, size - head - 4, &reply, &answer_length);
        if (reply && std::strlen(reply) > answer_length) std::abort();
    }
    if (status != 0 && (status < 200 || status > 500)) std::abort();
    // Every reply is valid UTF-8, whatever bytes the request held.
    if (reply && quovix::util::utf8_valid_prefix(reply, std::strlen(reply)) != std::strlen(reply))
        std::abort();
    std::free(reply);
    return 0;
}
