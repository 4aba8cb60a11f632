// The standard-streams transport: one JSON-RPC message per line in, one reply per line out.
#include <cstdlib>
#include <string>

#include "mcp.h"

namespace {

// Lines are held in memory whole; a longer one is skipped to its end and answered with an
// error, so a client cannot make the server take unbounded memory.
constexpr size_t k_line_max = 4194304;
const char* const k_too_long =
    "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":"
    "\"Mensagem grande demais (limite de 4194304 bytes)\"}}";

bool write_line(FILE* out, const char* text) {
    std::fputs(text, out);
    std::fputc('\n', out);
    std::fflush(out);
    return !std::ferror(out);
}

}  // namespace

int qv_mcp_server_serve_stdio(qv_mcp_server* server, FILE* in, FILE* out) {
    if (!server || !in || !out) return 0;
    int replies = 0;
    std::string line;
    bool too_long = false;
    for (;;) {
        int c = std::getc(in);
        if (c != EOF && c != '\n') {
            if (too_long) continue;
            if (line.size() >= k_line_max) {
                too_long = true;
                std::string().swap(line);
                continue;
            }
            line.push_back(static_cast<char>(c));
            continue;
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        const char* reply_text = nullptr;
        char* reply = nullptr;
        if (too_long) {
            reply_text = k_too_long;
        } else if (!line.empty()) {
            reply = qv_mcp_server_handle_len(server, line.data(), line.size(), nullptr, nullptr);
            reply_text = reply;
        }
        bool written = !reply_text || write_line(out, reply_text);
        if (reply_text && written) ++replies;
        std::free(reply);
        line.clear();
        too_long = false;
        if (c == EOF || !written) break;
    }
    return replies;
}
