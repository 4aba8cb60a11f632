// The editor's MCP server: a JSON-RPC 2.0 core with a registry of tools, an HTTP/1.1
// transport on the loopback interface polled once per frame, and a standard-streams
// transport. Everything runs on the caller's thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "quovix.h"

// One tool call: the handler reads its arguments and writes its text and structured result.
typedef struct qv_mcp_req {
    qv_json_node* args; /* borrowed object */
    char* text;
    uint64_t text_length;
    uint64_t text_capacity;
    uint8_t is_error;
    qv_json_node* structured; /* owned by the record */
} qv_mcp_req;

enum { QV_MCP_READ_ONLY = 1, QV_MCP_DESTRUCTIVE = 2, QV_MCP_IDEMPOTENT = 4 };

// Static data of the registering code, referred to by pointer.
typedef struct qv_mcp_tool {
    const char* name;
    const char* title;
    const char* description;
    const char* input_schema; /* JSON text */
    uint32_t flags;
    void (*handler)(void* context, qv_mcp_req* req);
} qv_mcp_tool;

// Header values of an HTTP request, each null when the header was absent.
typedef struct qv_mcp_headers {
    const char* protocol_version; /* MCP-Protocol-Version */
    const char* method;           /* Mcp-Method */
    const char* name;             /* Mcp-Name */
} qv_mcp_headers;

// One HTTP connection: read without blocking until the request is complete, then
// answered without blocking across as many polls as the client needs to take it.
typedef struct qv_mcp_conn {
    int32_t socket;
    char* buffer;
    uint64_t length;
    uint64_t capacity;
    int32_t accept_time; /* monotonic milliseconds, truncated to 32 bits */
    uint8_t phase;       /* reading, writing, draining */
    uint64_t scanned;    /* bytes already searched for the end of the head */
    uint64_t head;       /* head length once its end is found, else 0 */
    uint64_t total;      /* head, separator and body once known, else 0 */
    char* answer;
    uint64_t answer_length;
    uint64_t answer_sent;
    int32_t phase_time; /* start of the writing or draining phase */
    uint64_t drained;
    uint8_t fresh;   /* accepted in this poll: not to be pushed out before its first read */
    int64_t paid_us; /* microseconds after the accept up to which its bytes keep it on time */
} qv_mcp_conn;

#define QV_MCP_MAX_CONN 16

typedef struct qv_mcp_tool_entry {
    const qv_mcp_tool* tool;
    void* context;
} qv_mcp_tool_entry;

typedef struct qv_mcp_server {
    char* name;
    char* version;
    char* instructions;
    qv_mcp_tool_entry* tools;
    int32_t tool_count;
    int32_t tool_capacity;
    int32_t listen_socket; /* -1 when not listening */
    int32_t port;
    qv_mcp_conn conns[QV_MCP_MAX_CONN];
    int32_t conn_count;
} qv_mcp_server;

// Core (server.cpp).
qv_mcp_server* qv_mcp_server_new(const char* name, const char* version, const char* instructions);
void qv_mcp_server_free(qv_mcp_server* server);
bool qv_mcp_server_add_tool(qv_mcp_server* server, const qv_mcp_tool* tool, void* context);
int32_t qv_mcp_server_tool_count(const qv_mcp_server* server);
// The reply text (heap, the caller frees it), or null for a notification; *status gets
// the HTTP status a transport should answer with.
char* qv_mcp_server_handle(qv_mcp_server* server, const char* text, const qv_mcp_headers* headers,
                           int* status);
// The same for a message of known length, which may hold NUL bytes.
char* qv_mcp_server_handle_len(qv_mcp_server* server, const char* text, size_t length,
                               const qv_mcp_headers* headers, int* status);

// Tool side (request.cpp); all accept a null request.
qv_json_node* qv_mcp_req_args(qv_mcp_req* req);
qv_json_node* qv_mcp_req_arg(qv_mcp_req* req, const char* name);
bool qv_mcp_req_has(qv_mcp_req* req, const char* name);
const char* qv_mcp_req_str(qv_mcp_req* req, const char* name, const char* fallback);
double qv_mcp_req_num(qv_mcp_req* req, const char* name, double fallback);
bool qv_mcp_req_bool(qv_mcp_req* req, const char* name, bool fallback);
// Checked forms for arguments a tool must trust: 1 with *out set when the member is a
// finite number (a JSON number, or a string strtod reads), 0 when it is absent or null,
// -1 when it is anything else.
int qv_mcp_req_number(qv_mcp_req* req, const char* name, double* out);
// An index below `count`, truncated toward zero: 1 with *out in 0..count-1, 0 when absent
// or null, -1 when not a finite number or out of range. On -1, *out holds the value
// truncated and clamped to the 32-bit range (-1 when not a number), safe to print.
int qv_mcp_req_index(qv_mcp_req* req, const char* name, int64_t count, int64_t* out);
void qv_mcp_req_text(qv_mcp_req* req, const char* format, ...) QV_PRINTF(2, 3);
void qv_mcp_req_error(qv_mcp_req* req, const char* format, ...) QV_PRINTF(2, 3);
void qv_mcp_req_structured(qv_mcp_req* req, qv_json_node* json);
void qv_mcp_req_release(qv_mcp_req* req);

// HTTP transport (http.cpp).
bool qv_mcp_server_listen(qv_mcp_server* server, int port);
int qv_mcp_server_port(const qv_mcp_server* server);
int qv_mcp_server_poll(qv_mcp_server* server);
void qv_mcp_http_close(qv_mcp_server* server);

// Serves one complete HTTP request held in memory (head of head_length bytes, the
// CR LF CR LF separator, then the body) and writes the whole answer into *answer (heap).
// Returns true when the body went to the core.
bool qv_mcp_http_answer(qv_mcp_server* server, const char* request, uint64_t head_length,
                        uint64_t body_length, char** answer, uint64_t* answer_length);

// Standard-streams transport (stdio.cpp): one message per line until the end of input.
int qv_mcp_server_serve_stdio(qv_mcp_server* server, FILE* in, FILE* out);
