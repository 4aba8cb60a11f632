// Reading the editor's MCP replies in tests: borrowed members and items (the parent keeps
// them) and a string's text.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace edmcp_test
