// A headless editor driven through its MCP tools as the frame's poll calls them, with a
// frame drawn after every call so that what the next call reads (the interface tree, the
// output) is what the screen shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "edharness.h"
#include "json_access.h"

namespace edmcp_test {

// One tool's answer: its text, whether it is an error, and its structured content (owned).
struct answer {
    std::string text;
    bool is_error = true;
    qv_json_node* structured = nullptr;
    ~answer() { qv_json_release(structured); }
};

struct agent {
    edh::harness* h = nullptr;
    ed_state* ed = nullptr;
    agent() {
        setenv("QUOVIX_MCP_PORT", "0", 1);
        h = edh::open();
        ed = h ? edh::editor(h) : nullptr;
        if (h) edh::frame(h);
    }
    ~agent() { edh::close(h); }
    agent(const agent&) = delete;
    agent& operator=(const agent&) = delete;

    void call(const char* tool, const std::string& args, answer* out) {
        std::string message = tool_call(tool, args);
        int status = 0;
        char* text = ed_mcp_handle(ed, message.c_str(), &status);
        ASSERT_NE(text, nullptr) << message;
        qv_json_node* parsed = qv_json_parse(text, nullptr, 0);
        std::free(text);
        qv_json_node* result = get(parsed, "result");
        ASSERT_NE(result, nullptr) << message;
        out->text = text_of(get(at(get(result, "content"), 0), "text"));
        out->is_error = qv_json_as_bool(get(result, "isError"), false);
        out->structured = get(result, "structuredContent");
        qv_json_retain(out->structured);
        qv_json_release(parsed);
        edh::frame(h);
    }
};

}  // namespace edmcp_test
