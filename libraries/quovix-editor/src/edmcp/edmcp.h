// The editor's MCP tools: the table of 22 tools served by the editor's MCP server, their
// argument checks and their reports. Tools run inside the frame's poll, on the main
// thread, against the editor state given as their context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ed.h"
#include "mcp.h"

// ------------------------------------------------------------------ JSON building

// Sets or appends a fresh node and drops the caller's reference to it.
void jset(qv_json_node* object, const char* key, qv_json_node* value);
void jpush(qv_json_node* array, qv_json_node* value);

// ------------------------------------------------------------- arguments (args.cpp)

// The tab named by "tab" (absent or null: the current one); -1 with the error written.
int32_t arg_tab(ed_state* ed, qv_mcp_req* req);
// The same, for tools on stacks and blocks: the tab must have a scripts area.
ed_tab* arg_block_tab(ed_state* ed, qv_mcp_req* req);
// A block argument: 1 with *out set, 0 when absent or null and not required (*out -1),
// -1 with the error written. An optional "<name>_uid" must equal the block's uid.
int arg_block(ed_state* ed, qv_mcp_req* req, ed_tab* tab, const char* name, bool required,
              int32_t* out);
// A position argument: 1 with *out set, 0 when absent or null, -1 with the error written.
int arg_coord(qv_mcp_req* req, const char* name, float* out);

// Shape names of texts and JSON ("comando", "chapeu", "c", "reporter", "booleano",
// "c_tampa", "desconhecido").
const char* shape_name(const qv_type_block* type);
// Room for the input-names list of any type: sixteen names of 120 bytes and their numbers.
constexpr size_t k_input_names = 16 * 128;
// The input-names list: "0=vezes, 1=..." (each name cut to 120 bytes), or "(nenhum)".
void input_names(const qv_type_block* type, char out[k_input_names]);
// The name of input n of a type ("?" when it has none).
const char* input_name(const qv_type_block* type, int32_t n);
// Input n of a type from a key: a JSON number index, an input name, or a string holding
// a whole decimal index; -1 when invalid.
int32_t resolve_input(const qv_type_block* type, const qv_json_node* key);
int32_t resolve_input_text(const qv_type_block* type, const char* key);
// The accessibility label of a block (its label parts with input values), at most size - 1
// bytes; the layout must be current.
void block_label(ed_state* ed, ed_pool* pool, int32_t index, char* out, size_t size);
// The label template of a type (built-in row, the type's own, or its name).
const char* type_template(const qv_type_block* type);

// The scratchblocks text of one stack (stack >= 0) or of the whole tab; heap or null.
char* sb_export(ed_state* ed, ed_tab* tab, int32_t stack);

// The texts of many stacks of a tab, in the order given, with the tab and the vocabulary
// gathered once (empty texts when memory runs out).
std::vector<std::string> stack_texts(ed_state* ed, ed_tab* tab, const std::vector<int32_t>& roots);

// Every editing tool ends with this: the run rebuilds whatever it reaches from now on.
void edits_done(ed_state* ed, ed_tab* tab);

// ---------------------------------------------------------------- reports

// A stack object as list_stacks gives it, and its lines appended to the request's text;
// `text` is the stack's scratchblocks text when known already, else null.
qv_json_node* stack_report(ed_state* ed, ed_tab* tab, int32_t root, const char* text,
                           qv_mcp_req* req);
// The output report of run, stop and get_output.
void output_report(ed_state* ed, qv_mcp_req* req);

// ------------------------------------------------------------------ the tools

void tool_get_editor(void* ed, qv_mcp_req* req);
void tool_list_block_types(void* ed, qv_mcp_req* req);
void tool_list_stacks(void* ed, qv_mcp_req* req);
void tool_get_scratchblocks(void* ed, qv_mcp_req* req);
void tool_add_scratchblocks(void* ed, qv_mcp_req* req);
void tool_replace_stack(void* ed, qv_mcp_req* req);
void tool_delete_stack(void* ed, qv_mcp_req* req);
void tool_move_stack(void* ed, qv_mcp_req* req);
void tool_add_block(void* ed, qv_mcp_req* req);
void tool_move_block(void* ed, qv_mcp_req* req);
void tool_delete_block(void* ed, qv_mcp_req* req);
void tool_set_inputs(void* ed, qv_mcp_req* req);
void tool_run(void* ed, qv_mcp_req* req);
void tool_stop(void* ed, qv_mcp_req* req);
void tool_get_output(void* ed, qv_mcp_req* req);
void tool_new_tab(void* ed, qv_mcp_req* req);
void tool_select_tab(void* ed, qv_mcp_req* req);
void tool_save_project(void* ed, qv_mcp_req* req);
void tool_open_project(void* ed, qv_mcp_req* req);
void tool_ui_tree(void* ed, qv_mcp_req* req);
void tool_ui_action(void* ed, qv_mcp_req* req);
void tool_ui_type(void* ed, qv_mcp_req* req);

// ------------------------------------------------------------------ server

// True while a tool call of this editor's server runs (the frame's poll is inside one).
bool ed_mcp_in_call(void);
// Records the refusal of something an agent may not ask for (loading a library), said by
// the editor while a tool call acts on the interface; the tool answers with it.
void ed_mcp_refuse(const char* text);
// Takes the refusal recorded since the last take into `out`; false when there is none.
bool ed_mcp_take_refusal(char* out, size_t size);
// Handles one JSON-RPC message as the poll would (for tests and the fuzzer): the reply
// (heap, the caller frees it) or null for a notification.
char* ed_mcp_handle(ed_state* ed, const char* message, int* status);
