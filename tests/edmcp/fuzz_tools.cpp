// libFuzzer on the editor's tools: the first byte picks one of the 22 tools, the rest is
// its arguments as JSON text (or, when that does not parse, the same text given as every
// common argument). One headless editor serves every input; after each one the run stops
// and the editor goes back to one tab holding a small program. Paths are kept inside a
// temporary folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "edharness.h"
#include "edmcp/edmcp.h"
#include "run/run.h"
#include "quovix/util/utf8.h"
#include "../fixtures/shell.h"

namespace {

const char* const k_tools[] = {"get_editor",
                               "list_block_types",
                               "list_stacks",
                               "get_scratchblocks",
                               "add_scratchblocks",
                               "replace_stack",
                               "delete_stack",
                               "move_stack",
                               "add_block",
                               "move_block",
                               "delete_block",
                               "set_inputs",
                               "run",
                               "stop",
                               "get_output",
                               "new_tab",
                               "select_tab",
                               "save_project",
                               "open_project",
                               "ui_tree",
                               "ui_action",
                               "ui_type"};

const char k_program[] = R"({"clear": true, "stacks": [{"x": 40, "y": 40, "blocks": [
    {"type": "Events.WhenRun"},
    {"type": "Control.Repeat", "inputs": ["2"], "mouths": [[
        {"type": "IO.Print", "inputs": ["oi", ""]},
        {"type": "Control.If", "inputs": [{"type": "Operators.Lt", "inputs": ["1", "2"]}]}]]},
    {"type": "IO.Print", "inputs": [{"type": "Math.Add", "inputs": ["1", "2"]}, ""]}]},
  {"x": 300, "y": 40, "blocks": [{"type": "Text.Length", "inputs": ["abc"]}]}]})";

edh::harness* s_h;
std::string s_dir;

void reset(ed_state* ed) {
    vm_stop(ed);
    while (ed->tab_count > 1) tab_close(ed, ed->tab_count - 1);
    tab_select(ed, 0);
    if (ed->tabs[0].cls != ED_TAB_BLOCKS) ed->tabs[0].cls = ED_TAB_BLOCKS;
    edh::build(s_h, k_program);
}

// A path argument is replaced by a file of the temporary folder.
void keep_paths_inside(qv_json_node* args, uint8_t pick) {
    if (qv_json_kind(args) != QV_JSON_OBJECT) return;
    qv_json_node* path = qv_json_object_get(args, "path");
    if (!path) return;
    qv_json_release(path);
    std::string file = s_dir + (pick & 1 ? "/p.txt" : "/p.json");
    qv_json_node* text = qv_json_string(file.c_str());
    qv_json_object_set(args, "path", text);
    qv_json_release(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Removed at exit with everything the tools saved in it.
    static qvtest::temp_dir dir;
    if (dir.path.empty()) std::abort();
    s_dir = dir.path;
    s_h = edh::open();
    if (!s_h) std::abort();
    reset(edh::editor(s_h));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    ed_state* ed = edh::editor(s_h);
    const char* tool = k_tools[data[0] % 22];
    qv_json_node* args =
        qv_json_parse_len(reinterpret_cast<const char*>(data + 1), size - 1, nullptr, 0);
    if (!args) {
        args = qv_json_object();
        qv_json_node* text = qv_json_string_len(reinterpret_cast<const char*>(data + 1), size - 1);
        for (const char* key : {"block", "stack", "tab", "x", "inputs", "code", "name", "type",
                                "input", "into", "below", "mouth", "key", "text"})
            qv_json_object_set(args, key, text);
        qv_json_release(text);
    }
    keep_paths_inside(args, data[0] >> 5);
    qv_json_node* message = qv_json_object();
    qv_json_node* params = qv_json_object();
    auto set = [](qv_json_node* o, const char* k, qv_json_node* v) {
        qv_json_object_set(o, k, v);
        qv_json_release(v);
    };
    set(message, "jsonrpc", qv_json_string("2.0"));
    set(message, "id", qv_json_number(1));
    set(message, "method", qv_json_string("tools/call"));
    set(params, "name", qv_json_string(tool));
    set(params, "arguments", args);
    set(message, "params", params);
    char* text = qv_json_stringify(message);
    qv_json_release(message);
    int status = 0;
    char* reply = text ? ed_mcp_handle(ed, text, &status) : nullptr;
    // Every tool call answers with a result, never a protocol error.
    if (text && (!reply || !std::strstr(reply, "\"result\""))) std::abort();
    // Every reply is valid UTF-8, whatever bytes the arguments or the editor's state held.
    if (reply && quovix::util::utf8_valid_prefix(reply, std::strlen(reply)) != std::strlen(reply))
        std::abort();
    std::free(reply);
    std::free(text);
    reset(ed);
    return 0;
}
