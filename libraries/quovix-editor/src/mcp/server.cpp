// The JSON-RPC 2.0 core: one message in, one reply out, with the protocol version rules,
// the per-request metadata checks and the tool registry.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mcp.h"
#include "quovix/util/utf8.h"

namespace {

// Versions advertised by server/discover. initialize accepts all of them except k_per_request, so
// a new entry here is negotiable at once.
const char* const s_versions[] = {"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26",
                                  "2024-11-05"};
// The version whose requests each carry their own metadata instead of relying on an earlier
// initialize.
const char* const k_per_request = "2026-07-28";
// What initialize answers when the client asks for no version or for one it cannot have.
const char* const k_default_version = "2025-11-25";
constexpr size_t k_message_max = 199;
// Short enough that a fixed prefix and a name fit in k_message_max: "Ferramenta desconhecida: " is
// 25 bytes, and 25 + 120 = 145.
constexpr size_t k_name_max = 120;

// ---------------------------------------------------------------- texts

// Cuts to at most `max` bytes without splitting a character.
std::string cut(std::string s, size_t max) {
    s.resize(quovix::util::utf8_cut_length(s.data(), s.size(), max));
    return s;
}

std::string name_for_message(std::string_view s) {
    // Repair comes before the cut, because replacing a bad byte with U+FFFD can lengthen the text;
    // the other order could exceed the limit.
    return cut(quovix::util::utf8_valid(s), k_name_max);
}

// ---------------------------------------------------------------- JSON pieces

// Sets a member and drops the caller's reference; a node that could not be made is left out.
void put(qv_json_node* object, const char* key, qv_json_node* value) {
    if (!value) return;
    qv_json_object_set(object, key, value);
    qv_json_release(value);
}

// Same ownership rule as put: the array keeps its own reference and the caller's is gone
// afterwards, so item must not be used again.
void push(qv_json_node* array, qv_json_node* item) {
    if (!item) return;
    qv_json_array_push(array, item);
    qv_json_release(item);
}

// A borrowed member (the parsed message keeps its own reference).
qv_json_node* member(const qv_json_node* object, const char* key) {
    // handle chains these lookups without checking each step, so a missing params simply yields no
    // _meta and no version. The result is valid only while the parsed message lives.
    qv_json_node* n = qv_json_object_get(object, key);
    qv_json_release(n);
    return n;
}

// The view keeps the stored length, so a string holding a NUL is compared whole. Anything but a
// string gives an empty view. It borrows the node's bytes.
std::string_view string_of(const qv_json_node* n) {
    if (qv_json_kind(n) != QV_JSON_STRING) return {};
    return {n->u.string.text, n->u.string.length};
}

bool is_string(const qv_json_node* n) { return qv_json_kind(n) == QV_JSON_STRING; }

qv_json_node* capabilities() {
    qv_json_node* tools = qv_json_object();
    // Tells clients that no notification will announce tools registered later; they have to list
    // again.
    put(tools, "listChanged", qv_json_bool(false));
    qv_json_node* caps = qv_json_object();
    put(caps, "tools", tools);
    return caps;
}

qv_json_node* server_info(const qv_mcp_server* s) {
    qv_json_node* info = qv_json_object();
    put(info, "name", qv_json_string(s->name));
    put(info, "version", qv_json_string(s->version));
    return info;
}

qv_json_node* versions() {
    qv_json_node* list = qv_json_array();
    for (const char* v : s_versions) push(list, qv_json_string(v));
    return list;
}

// Every result but initialize's starts with this head.
qv_json_node* result_head(const qv_mcp_server* s) {
    qv_json_node* result = qv_json_object();
    put(result, "resultType", qv_json_string("complete"));
    qv_json_node* meta = qv_json_object();
    put(meta, "io.modelcontextprotocol/serverInfo", server_info(s));
    put(result, "_meta", meta);
    return result;
}

// The reply's JSON text. Strings from the client (the id, names, arguments a tool echoes)
// and from the editor's own state are written byte for byte, and a reply must be UTF-8
// to be JSON at all: what is not well-formed becomes U+FFFD. Those bytes are never JSON
// syntax, so the text stays well-formed.
char* text_of(qv_json_node* reply) {
    // Takes over the reply, which is released whether or not the text could be made. The result is
    // a heap string for the caller to free.
    char* text = qv_json_stringify(reply);
    qv_json_release(reply);
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    if (quovix::util::utf8_valid_prefix(text, length) == length) return text;
    std::string valid = quovix::util::utf8_valid(std::string_view(text, length));
    std::free(text);
    return strdup(valid.c_str());
}

char* result_reply(qv_json_node* id, qv_json_node* result) {
    qv_json_node* reply = qv_json_object();
    if (!reply) {
        qv_json_release(result);
        return nullptr;
    }
    put(reply, "jsonrpc", qv_json_string("2.0"));
    // Set directly and not through put: id is borrowed from the parsed message, and put would
    // release a reference this function does not own. The result, in contrast, is owned and goes
    // through put.
    if (id) qv_json_object_set(reply, "id", id);
    put(reply, "result", result);
    return text_of(reply);
}

// id null: the error came before the id was read and the member is left out. Takes `data`.
char* error_reply(qv_json_node* id, int code, const std::string& message, qv_json_node* data) {
    // The limit applies to the whole message, including any client text in it, and is enforced
    // here so that callers can pass messages of any length.
    std::string text = cut(quovix::util::utf8_valid(message), k_message_max);
    qv_json_node* error = qv_json_object();
    put(error, "code", qv_json_number(code));
    put(error, "message", qv_json_string_len(text.data(), text.size()));
    put(error, "data", data);
    qv_json_node* reply = qv_json_object();
    if (!reply) {
        qv_json_release(error);
        return nullptr;
    }
    put(reply, "jsonrpc", qv_json_string("2.0"));
    if (id) qv_json_object_set(reply, "id", id);
    put(reply, "error", error);
    return text_of(reply);
}

// ---------------------------------------------------------------- methods

qv_json_node* initialize_result(const qv_mcp_server* s, const qv_json_node* params) {
    // Version negotiation: a known older version is echoed, so "2025-06-18" gets "2025-06-18". A
    // missing or unknown one gets "2025-11-25", and so does "2026-07-28", which is not negotiated
    // through initialize.
    const char* asked = qv_json_as_string(member(params, "protocolVersion"));
    const char* answer = k_default_version;
    for (const char* v : s_versions)
        if (asked && std::strcmp(v, k_per_request) != 0 && std::strcmp(asked, v) == 0) answer = v;
    qv_json_node* result = qv_json_object();
    put(result, "protocolVersion", qv_json_string(answer));
    put(result, "capabilities", capabilities());
    put(result, "serverInfo", server_info(s));
    // qv_mcp_server_new never leaves instructions null, so the first byte can be read directly; an
    // empty text leaves the member out.
    if (s->instructions[0]) put(result, "instructions", qv_json_string(s->instructions));
    return result;
}

qv_json_node* discover_result(const qv_mcp_server* s) {
    qv_json_node* result = result_head(s);
    put(result, "supportedVersions", versions());
    put(result, "capabilities", capabilities());
    if (s->instructions[0]) put(result, "instructions", qv_json_string(s->instructions));
    // 60000 ms is one minute. tools/list sends the same pair of cache members.
    put(result, "ttlMs", qv_json_number(60000));
    put(result, "cacheScope", qv_json_string("private"));
    return result;
}

qv_json_node* tool_object(const qv_mcp_tool* t) {
    qv_json_node* o = qv_json_object();
    put(o, "name", qv_json_string(t->name));
    if (t->title) put(o, "title", qv_json_string(t->title));
    put(o, "description", qv_json_string(t->description ? t->description : ""));
    // The schema is kept as text and parsed for every listing. Text that does not parse, or is not
    // an object, is replaced by {"type":"object"}, so the tool is still listed.
    qv_json_node* schema = t->input_schema ? qv_json_parse(t->input_schema, nullptr, 0) : nullptr;
    if (qv_json_kind(schema) != QV_JSON_OBJECT) {  // clients require an object schema
        qv_json_release(schema);
        schema = qv_json_object();
        put(schema, "type", qv_json_string("object"));
    }
    put(o, "inputSchema", schema);
    qv_json_node* notes = qv_json_object();
    // All hints are written even when false: in the protocol an absent destructiveHint or
    // openWorldHint counts as true.
    put(notes, "readOnlyHint", qv_json_bool(t->flags & QV_MCP_READ_ONLY));
    put(notes, "destructiveHint", qv_json_bool(t->flags & QV_MCP_DESTRUCTIVE));
    put(notes, "idempotentHint", qv_json_bool(t->flags & QV_MCP_IDEMPOTENT));
    put(notes, "openWorldHint", qv_json_bool(false));
    put(o, "annotations", notes);
    return o;
}

qv_json_node* list_result(const qv_mcp_server* s) {
    qv_json_node* result = result_head(s);
    qv_json_node* tools = qv_json_array();
    for (int32_t i = 0; i < s->tool_count; ++i) push(tools, tool_object(s->tools[i].tool));
    put(result, "tools", tools);
    put(result, "ttlMs", qv_json_number(60000));
    put(result, "cacheScope", qv_json_string("private"));
    return result;
}

// The last registered tool of that name wins.
const qv_mcp_tool_entry* find_tool(const qv_mcp_server* s, std::string_view name) {
    // Scanning backwards makes a later registration shadow an earlier one. The returned pointer is
    // into the tools array, which qv_mcp_server_add_tool may move, so it must not be kept across a
    // registration.
    for (int32_t i = s->tool_count - 1; i >= 0; --i)
        if (name == s->tools[i].tool->name) return &s->tools[i];
    return nullptr;
}

// Runs the tool on the caller's thread and wraps what it left in the request record. A tool that
// fails still produces a normal result with isError set, not a JSON-RPC error.
qv_json_node* call_result(const qv_mcp_server* s, const qv_mcp_tool_entry* entry,
                          const qv_json_node* params) {
    qv_json_node* args = qv_json_object_get(params, "arguments");
    // Missing or non-object arguments become an empty object, so the handler's accessors find
    // every argument absent instead of the call being refused.
    if (qv_json_kind(args) != QV_JSON_OBJECT) {
        qv_json_release(args);
        args = qv_json_object();
    }
    qv_mcp_req req = {};
    req.args = args;
    entry->tool->handler(entry->context, &req);
    // This reference was taken by qv_json_object_get or by creating the empty object, so it is
    // dropped here. Handlers must not keep argument nodes or strings beyond their own return.
    qv_json_release(args);

    qv_json_node* text;
    // The content item prefers the text the tool wrote, then the JSON text of its structured
    // result, then an empty string, so clients that read only content still see the structured
    // data.
    if (req.text_length > 0) {
        text = qv_json_string_len(req.text, req.text_length);
    } else if (req.structured) {
        char* json = qv_json_stringify(req.structured);
        text = json ? qv_json_string(json) : nullptr;
        std::free(json);
    } else {
        text = qv_json_string("");
    }
    qv_json_node* item = qv_json_object();
    put(item, "type", qv_json_string("text"));
    put(item, "text", text);
    qv_json_node* content = qv_json_array();
    push(content, item);

    qv_json_node* result = result_head(s);
    put(result, "content", content);
    put(result, "structuredContent", req.structured);  // the reply takes the tool's content
    put(result, "isError", qv_json_bool(req.is_error));
    // put has already dropped the record's reference; without this line qv_mcp_req_release would
    // drop it a second time.
    req.structured = nullptr;
    qv_mcp_req_release(&req);
    return result;
}

// Gives for example "Header mismatch: Mcp-Method 'ping' != 'tools/list'", with the header's value
// first and the body's second.
std::string mismatch(const char* header, std::string_view got, std::string_view want) {
    std::string m = "Header mismatch: ";
    m += header;
    m += " '";
    m += got;
    m += "' != '";
    m += want;
    m += "'";
    return m;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The Mcp-Name header, "=?base64?...?=" decoded; decoding stops at '=' or a foreign character.
std::string header_name(const char* value) {
    std::string_view v = value;
    // The 9-byte prefix and 2-byte suffix need at least 11 bytes. Without the length test
    // "=?base64?=" (10 bytes) would match both by sharing a '?', and the size given to substr
    // below would wrap. A value without the wrapping is returned as it is.
    if (v.size() < 11 || v.substr(0, 9) != "=?base64?" || v.substr(v.size() - 2) != "?=")
        return std::string(v);
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : v.substr(9, v.size() - 11)) {
        int d = base64_value(c);
        if (d < 0) break;
        // Each character adds 6 bits and every full 8 are written out. For "cGk=", 28 and 6 make
        // 1798 with 12 bits: 1798 >> 4 is 112, 'p', and 6 stays in 4 bits. Then 36 makes 420 with
        // 10 bits: 420 >> 2 is 105, 'i'. The '=' ends the loop.
        acc = (acc << 6) | static_cast<uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
            // Keeps only the bits not yet written, so acc stays small however long the value is.
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

// Owns the parsed message for the length of one call.
struct parsed {
    qv_json_node* node;
    ~parsed() { qv_json_release(node); }
};

// Checks run from the outside in: JSON, object, id, method, then the version mode with its
// metadata and headers, and only then the dispatch. *status is written only where it differs from
// the caller's initial value.
char* handle(qv_mcp_server* s, const char* text, size_t length, const qv_mcp_headers* headers,
             int* status) {
    char parse_error[200] = "";
    parsed msg{qv_json_parse_len(text, length, parse_error, sizeof parse_error)};
    if (!msg.node) {
        *status = 400;
        return error_reply(nullptr, -32700, parse_error[0] ? parse_error : "JSON invalido",
                           nullptr);
    }
    if (qv_json_kind(msg.node) != QV_JSON_OBJECT) {
        *status = 400;
        return error_reply(nullptr, -32600, "Esperava um objeto JSON-RPC (lotes nao sao aceitos)",
                           nullptr);
    }
    // Decided before the method is looked at, so a message without an id is never dispatched: a
    // tools/call sent that way does not run its tool.
    qv_json_node* id = member(msg.node, "id");
    if (!id || qv_json_kind(id) == QV_JSON_NULL) {
        *status = 202;  // a notification: no reply
        return nullptr;
    }
    const qv_json_node* method_node = member(msg.node, "method");
    if (!is_string(method_node)) {
        *status = 400;
        return error_reply(id, -32600, "Pedido sem method", nullptr);
    }
    std::string_view method = string_of(method_node);
    const qv_json_node* params = member(msg.node, "params");
    const qv_json_node* meta = member(params, "_meta");
    const qv_json_node* meta_version_node = member(meta, "io.modelcontextprotocol/protocolVersion");
    const char* meta_version = qv_json_as_string(meta_version_node);

    // Answered before the version checks, because this is how clients of the earlier versions open
    // a session; metadata and headers do not matter here.
    if (method == "initialize") return result_reply(id, initialize_result(s, params));

    const char* header_version = headers ? headers->protocol_version : nullptr;
    // A version string in _meta selects the per-request mode whatever its value; a header does so
    // only when it equals k_per_request. A header of "2025-06-18" alone therefore skips the whole
    // block below.
    bool per_request =
        meta_version || (header_version && std::strcmp(header_version, k_per_request) == 0);
    if (per_request) {
        // The body's version takes precedence over the header's. Any value but k_per_request is
        // refused, and the error data lists that one version as supported, since the older ones
        // are not used in this mode.
        const char* in_force = meta_version ? meta_version : header_version;
        if (std::strcmp(in_force, k_per_request) != 0) {
            *status = 400;
            qv_json_node* data = qv_json_object();
            qv_json_node* supported = qv_json_array();
            push(supported, qv_json_string(k_per_request));
            put(data, "supported", supported);
            put(data, "requested", qv_json_string(in_force));
            return error_reply(id, -32022, "Unsupported protocol version", data);
        }
        const qv_json_node* caps = member(meta, "io.modelcontextprotocol/clientCapabilities");
        // Reached with meta_version null when only the header chose this mode; the header does not
        // replace the _meta fields.
        if (!meta_version || !caps || qv_json_kind(caps) == QV_JSON_NULL) {
            *status = 400;
            return error_reply(id, -32602,
                               "Faltam campos obrigatorios em _meta (protocolVersion e "
                               "clientCapabilities)",
                               nullptr);
        }
        // The headers must repeat what the body says. A caller that passes no header record skips
        // the comparison, while a record with an absent header is compared as an empty value and
        // so fails on version or method.
        if (headers) {
            std::string_view got = headers->protocol_version ? headers->protocol_version : "";
            std::string_view want = string_of(meta_version_node);
            std::string problem;
            // Only the first mismatch is reported; the next branch reuses got for the method
            // header.
            if (got != want) {
                problem = mismatch("MCP-Protocol-Version", got, want);
            } else if ((got = headers->method ? headers->method : "") != method) {
                problem = mismatch("Mcp-Method", got, method);
            } else if (method == "tools/call") {
                std::string name = headers->name ? header_name(headers->name) : "";
                std::string_view wanted = string_of(member(params, "name"));
                // The null test matters when the body has no tool name either: both sides would be
                // empty and compare equal.
                if (!headers->name || name != wanted) problem = mismatch("Mcp-Name", name, wanted);
            }
            if (!problem.empty()) {
                *status = 400;
                return error_reply(id, -32020, problem, nullptr);
            }
        }
    }

    if (method == "server/discover") return result_reply(id, discover_result(s));
    // Clients of the earlier versions take ping's result as an empty result and refuse any
    // member in it (the official conformance suite does), so only the per-request mode gets
    // the result head there.
    if (method == "ping") return result_reply(id, per_request ? result_head(s) : qv_json_object());
    if (method == "tools/list") return result_reply(id, list_result(s));
    if (method == "tools/call") {
        const qv_json_node* name = member(params, "name");
        const qv_mcp_tool_entry* entry = is_string(name) ? find_tool(s, string_of(name)) : nullptr;
        // An unknown or missing tool name is a JSON-RPC error, but the HTTP status stays as it
        // was.
        if (!entry) {
            std::string shown = is_string(name) ? name_for_message(string_of(name)) : "(sem nome)";
            return error_reply(id, -32602, "Ferramenta desconhecida: " + shown, nullptr);
        }
        return result_reply(id, call_result(s, entry, params));
    }
    // Only the per-request mode answers an unknown method with 404; for other clients the error is
    // in the body alone.
    if (meta_version) *status = 404;
    return error_reply(id, -32601, "Metodo desconhecido: " + name_for_message(method), nullptr);
}

// The server keeps its own copies, so the caller's strings may go away after qv_mcp_server_new.
char* copy_or(const char* text, const char* fallback) { return strdup(text ? text : fallback); }

}  // namespace

qv_mcp_server* qv_mcp_server_new(const char* name, const char* version, const char* instructions) {
    auto* s = static_cast<qv_mcp_server*>(std::calloc(1, sizeof(qv_mcp_server)));
    if (!s) return nullptr;
    // calloc leaves 0 here, which is a valid descriptor. It must be -1 before the failure path
    // below, where qv_mcp_server_free calls qv_mcp_http_close.
    s->listen_socket = -1;
    s->name = copy_or(name, "quovix");
    s->version = copy_or(version, "1.0.0");
    s->instructions = copy_or(instructions, "");
    if (!s->name || !s->version || !s->instructions) {
        // Works on a half-built server: members that could not be copied are null, and free
        // ignores null.
        qv_mcp_server_free(s);
        return nullptr;
    }
    return s;
}

void qv_mcp_server_free(qv_mcp_server* server) {
    if (!server) return;
    // Runs first, while the server record still exists. The tool descriptions and contexts belong
    // to whoever registered them and are not freed.
    qv_mcp_http_close(server);
    std::free(server->tools);
    std::free(server->name);
    std::free(server->version);
    std::free(server->instructions);
    std::free(server);
}

bool qv_mcp_server_add_tool(qv_mcp_server* server, const qv_mcp_tool* tool, void* context) {
    // find_tool and call_result use the name and handler unchecked, so both are required here;
    // title, description and schema may be null.
    if (!server || !tool || !tool->name || !tool->handler) return false;
    if (server->tool_count == server->tool_capacity) {
        // Capacity goes 16, 32, 64 and so on.
        int32_t cap = server->tool_capacity ? server->tool_capacity * 2 : 16;
        auto* grown = static_cast<qv_mcp_tool_entry*>(
            std::realloc(server->tools, sizeof(qv_mcp_tool_entry) * static_cast<size_t>(cap)));
        // On failure the old array is still in place and the tools registered so far keep working.
        if (!grown) return false;
        server->tools = grown;
        server->tool_capacity = cap;
    }
    // Only the pointers are stored, so the tool and its context must outlive the server or at
    // least its last use.
    server->tools[server->tool_count++] = {tool, context};
    return true;
}

int32_t qv_mcp_server_tool_count(const qv_mcp_server* server) {
    return server ? server->tool_count : 0;
}

char* qv_mcp_server_handle_len(qv_mcp_server* server, const char* text, size_t length,
                               const qv_mcp_headers* headers, int* status) {
    // handle starts from 200 and changes it only for a notification or for certain errors.
    int code = 200;
    char* reply = nullptr;
    if (!server)
        code = 500;
    else
        reply = handle(server, text, length, headers, &code);
    // A reply that could not be written (no memory) must not pass for a notification.
    if (!reply && code != 202) code = 500;
    if (status) *status = code;
    return reply;
}

char* qv_mcp_server_handle(qv_mcp_server* server, const char* text, const qv_mcp_headers* headers,
                           int* status) {
    // Measures up to the first NUL; a null text is passed on with length 0.
    return qv_mcp_server_handle_len(server, text, text ? std::strlen(text) : 0, headers, status);
}
