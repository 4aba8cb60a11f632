// Calling the editor's MCP tools in tests and reading their replies: borrowed members and
// items (the parent keeps them) and a string's text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "edmcp/edmcp.h"
#include "quovix/json.h"

namespace edmcp_test {

inline qv_json_node* get(const qv_json_node* o, const char* key) {
    qv_json_node* n = qv_json_object_get(o, key);
    qv_json_release(n);  // the parent keeps it
    return n;
}

inline qv_json_node* at(const qv_json_node* a, uint32_t i) {
    qv_json_node* n = qv_json_array_get(a, i);
    qv_json_release(n);
    return n;
}

// The JSON-RPC request calling one MCP tool with its arguments (a JSON object's text), as a
// client sends it.
inline std::string tool_call(const char* tool, const std::string& args) {
    return std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)") +
           R"("params":{"name":")" + tool + R"(","arguments":)" + args + "}}";
}

inline std::string text_of(const qv_json_node* n) {
    const char* s = qv_json_as_string(n);
    return s ? s : "";
}

// A string as a JSON text, quoted, for the arguments of a tool call.
inline std::string json_quoted(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        if (c == '\n')
            o += "\\n";
        else
            o += c;
    }
    return o + "\"";
}

// The editor's reply to a JSON-RPC message, handled as the frame's poll handles it, parsed
// (the caller releases it); null when there is none.
inline qv_json_node* reply_to(ed_state* ed, const std::string& message) {
    int status = 0;
    char* reply = ed_mcp_handle(ed, message.c_str(), &status);
    qv_json_node* parsed = reply ? qv_json_parse(reply, nullptr, 0) : nullptr;
    std::free(reply);
    return parsed;
}

// The text of an MCP tool's answer, called as a client calls it.
inline std::string mcp_answer(ed_state* ed, const char* tool, const std::string& args) {
    qv_json_node* parsed = reply_to(ed, tool_call(tool, args));
    std::string text = text_of(get(at(get(get(parsed, "result"), "content"), 0), "text"));
    qv_json_release(parsed);
    return text;
}

}  // namespace edmcp_test
