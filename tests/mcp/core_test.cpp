// The JSON-RPC core: replies, statuses, version negotiation, per-request metadata checks,
// the tool registry and the request record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mcp.h"
#include "strict_json.h"

namespace {

// The reply of one message: status, raw text ("" for none) and its parsed form.
struct reply {
    int status = 0;
    bool none = true;
    std::string text;
    // Owned by this record: handle stores the tree here and the destructor releases it. It stays
    // null when there was no reply or the reply did not parse, so tests assert it before reading
    // members.
    qv_json_node* json = nullptr;

    reply() = default;
    // A copy would hold the same json pointer without a reference of its own, and both destructors
    // would release it.
    reply(const reply&) = delete;
    reply& operator=(const reply&) = delete;
    ~reply() { qv_json_release(json); }

    // A member by dotted path ("error.code", "result.tools.0.name").
    const qv_json_node* at(const std::string& path) const {
        // Walks one key per turn from the root. For "result.tools.0.name" it takes "result", then
        // "tools", then element 0 of the array, then "name". A step that finds nothing sets n to
        // null and ends the walk, so a missing parent and a missing leaf both give null.
        const qv_json_node* n = json;
        size_t start = 0;
        while (n && start <= path.size()) {
            size_t dot = path.find('.', start);
            std::string key =
                path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            // The kind of the current node, not the look of the key, decides how the key is read.
            // In an array it goes through atoi, so a key without digits would mean element 0; in
            // an object "0" is an ordinary member name.
            qv_json_node* next =
                qv_json_kind(n) == QV_JSON_ARRAY
                    ? qv_json_array_get(n, static_cast<uint32_t>(std::atoi(key.c_str())))
                    : qv_json_object_get(n, key.c_str());
            // Dropping the reference at once makes the result a borrowed pointer. It is valid
            // while this reply lives, and callers must not release it.
            qv_json_release(next);  // the tree keeps its own reference
            n = next;
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        return n;
    }
    std::string str(const std::string& path) const {
        // The marker stands in for a null string, so a missing member can be told from one that is
        // present but empty. The result is built from a C string and therefore ends at the first
        // NUL in the value.
        const char* s = qv_json_as_string(at(path));
        return s ? s : "<none>";
    }
    // NAN compares unequal to everything, itself included, so EXPECT_EQ on a missing number fails
    // whatever value was expected.
    double num(const std::string& path) const { return qv_json_as_number(at(path), NAN); }
    bool has(const std::string& path) const { return at(path) != nullptr; }
};

// Sends one message and fills r with the outcome. Pass a fresh reply for each call: r.json is
// overwritten without releasing a tree left from an earlier one.
void handle(qv_mcp_server* s, const std::string& message, const qv_mcp_headers* headers, reply& r) {
    // No test expects -1, so a call that left the status unwritten would show up in the status
    // check.
    r.status = -1;
    // The length goes along with the pointer, so a NUL byte inside the message reaches the parser
    // and does not end the text early.
    char* text = qv_mcp_server_handle_len(s, message.data(), message.size(), headers, &r.status);
    r.none = text == nullptr;
    r.text = text ? text : "";
    // The reply text is a heap block that belongs to the caller. It is copied into r.text first,
    // so everything after this line reads the copy.
    std::free(text);
    if (!r.none) r.json = qv_json_parse(r.text.c_str(), nullptr, 0);
}

// Checks the shape of the sequences: a lead byte gives the length and that many continuation bytes
// must follow. Overlong forms and encoded surrogates have a valid shape and pass here.
bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
        // 4. For 0xC3, 0xC3 >> 5 is 6, so two bytes. A stray continuation byte such as 0x80, or
        // 0xFF, matches none and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The second half catches a sequence cut off by the end of the string, and keeps the loop
        // below from reading past it.
        if (!n || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// ---------------------------------------------------------------- test tools

void tool_text_and_structured(void*, qv_mcp_req* req) {
    qv_mcp_req_text(req, "ola %s", qv_mcp_req_str(req, "quem", "mundo"));
    qv_json_node* o = qv_json_object();
    qv_json_node* v = qv_json_number(7);
    qv_json_object_set(o, "sete", v);
    // The object holds its own reference to the value after the set, so the one from the
    // constructor has to be dropped here or the node would leak.
    qv_json_release(v);
    // The request takes over the reference to o, which is why the tool does not release it.
    qv_mcp_req_structured(req, o);
}

// Writes no text, which makes the server fill the text item from the structured content.
void tool_structured_only(void*, qv_mcp_req* req) {
    qv_json_node* o = qv_json_object();
    qv_json_node* v = qv_json_string("b");
    qv_json_object_set(o, "a", v);
    qv_json_release(v);
    qv_mcp_req_structured(req, o);
}

// The error must discard the text written before it, so "isto some" may not appear in the reply.
void tool_text_then_error(void*, qv_mcp_req* req) {
    qv_mcp_req_text(req, "isto some");
    qv_mcp_req_error(req, "deu errado: %d", 42);
}

// Leaves the request record untouched. The reply must still hold one text item, with an empty
// text.
void tool_nothing(void*, qv_mcp_req*) {}

// Writes the text its context points to, so tests can tell registrations apart.
void tool_context(void* context, qv_mcp_req* req) {
    // The context goes in as an argument to "%s" and not as the format, so a percent sign in it
    // would be copied as it is.
    qv_mcp_req_text(req, "%s", static_cast<const char*>(context));
}

// Hands the arguments it got back as structured content.
void tool_args(void*, qv_mcp_req* req) {
    // The request gives up the reference it is handed as structured content, while the arguments
    // are still held by their own owner. The clone gives the result a reference that can be
    // released separately.
    qv_mcp_req_structured(req, qv_json_clone(qv_mcp_req_args(req)));
}

// The only test tool with every field filled in. Its two flags must turn into readOnlyHint and
// idempotentHint, while the other two hints come out false.
const qv_mcp_tool s_eco = {
    .name = "eco",
    .title = "Eco",
    .description = "Diz ola",
    .input_schema = "{\"type\":\"object\",\"properties\":{\"quem\":{\"type\":\"string\"}}}",
    .flags = QV_MCP_READ_ONLY | QV_MCP_IDEMPOTENT,
    .handler = tool_text_and_structured};
// Fields left out of the initializer are null, so this tool has no title and no description. Its
// schema text is not JSON, and tools/list must put a plain object schema in its place.
const qv_mcp_tool s_struct = {.name = "estrutura",
                              .input_schema = "nao e json",
                              .flags = QV_MCP_DESTRUCTIVE,
                              .handler = tool_structured_only};
const qv_mcp_tool s_fail = {
    .name = "falha", .description = "Falha", .handler = tool_text_then_error};
// Here the schema does parse, but to an array. It must be replaced just like one that does not
// parse.
const qv_mcp_tool s_nothing = {
    .name = "nada", .description = "", .input_schema = "[1,2]", .handler = tool_nothing};
const qv_mcp_tool s_dup = {.name = "dup", .description = "primeira", .handler = tool_context};
const qv_mcp_tool s_args = {.name = "args", .handler = tool_args};

// Each test gets a new server holding the same seven registrations, so nothing a test does to its
// server reaches the next one.
class Core : public ::testing::Test {
  protected:
    void SetUp() override {
        server = qv_mcp_server_new("quovix-teste", "0.1.0", "Use as ferramentas.");
        ASSERT_NE(server, nullptr);
        // The order here fixes the indices the tools/list test uses: eco 0, estrutura 1, falha 2,
        // nada 3, then the two dup entries 4 and 5, and args 6. Put new tools at the end or adjust
        // those paths.
        for (const qv_mcp_tool* t : {&s_eco, &s_struct, &s_fail, &s_nothing})
            ASSERT_TRUE(qv_mcp_server_add_tool(server, t, nullptr));
        // The server keeps the context pointer and gives it to the handler at call time, so the
        // text must outlive the server; a literal does. The cast only satisfies the void*
        // parameter, since tool_context just reads.
        ASSERT_TRUE(qv_mcp_server_add_tool(server, &s_dup, const_cast<char*>("primeiro")));
        ASSERT_TRUE(qv_mcp_server_add_tool(server, &s_dup, const_cast<char*>("segundo")));
        ASSERT_TRUE(qv_mcp_server_add_tool(server, &s_args, nullptr));
    }
    void TearDown() override { qv_mcp_server_free(server); }
    qv_mcp_server* server = nullptr;
};

// A member without outer braces, meant to be pasted into a params object. It has both fields the
// per-request mode requires, the protocol version and the client capabilities.
const std::string k_meta =
    "\"_meta\":{\"io.modelcontextprotocol/protocolVersion\":\"2026-07-28\","
    "\"io.modelcontextprotocol/clientCapabilities\":{}}";

}  // namespace

// Text that is JSON but no object gives -32600, and text that is not JSON gives -32700. In both
// cases the reply has no id, even when one can be seen in the message, as inside the batch.
TEST_F(Core, ErrorsBeforeTheIdAreAnsweredWithoutId) {
    // The last case has a NUL between two members. Its length of 25 is written out because a
    // std::string made from the bare literal would stop after the first 8 characters.
    struct Case {
        std::string message;
        int status;
        std::string exact;  // whole reply, when the text is fixed
        int code;
    } cases[] = {
        {"[]", 400,
         "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32600,\"message\":\"Esperava um objeto "
         "JSON-RPC "
         "(lotes nao sao aceitos)\"}}",
         -32600},
        {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", 400, "", -32600},
        {"42", 400, "", -32600},
        {"{\"jsonrpc\":", 400, "", -32700},
        {"", 400, "", -32700},
        {"{} x", 400, "", -32700},
        {std::string("{\"id\":1,\0\"method\":\"ping\"}", 25), 400, "", -32700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        reply r;
        handle(server, c.message, nullptr, r);
        EXPECT_EQ(r.status, c.status);
        ASSERT_NE(r.json, nullptr) << r.text;
        EXPECT_EQ(r.num("error.code"), c.code);
        EXPECT_FALSE(r.has("id"));
        EXPECT_NE(r.str("error.message"), "");
        // An empty exact text means that only the status, the code and a non-empty message are
        // checked for this case.
        if (!c.exact.empty()) {
            EXPECT_EQ(r.text, c.exact);
        }
    }
}

TEST_F(Core, ParseErrorCarriesTheParserTextAndDeepNestingIsAnError) {
    reply r;
    // 4194304 open brackets are 4 MiB of nesting. The parser has to give up at some depth and
    // report it; one that recursed for each bracket without a limit would run out of stack and
    // take the test process down.
    handle(server, std::string(4194304, '['), nullptr, r);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.num("error.code"), -32700);
    EXPECT_NE(r.str("error.message").find("aninhado"), std::string::npos) << r.text;

    reply null_text;
    int status = 0;
    // A null message through the variant without a length must be answered as a parse error, like
    // the empty text, and must not be dereferenced.
    char* text = qv_mcp_server_handle(server, nullptr, nullptr, &status);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(status, 400);
    EXPECT_NE(std::string(text).find("-32700"), std::string::npos);
    std::free(text);
}

// A missing id and a null id both make the message a notification. That is decided before the
// method is looked at: a failing tool call and a message with no method at all are still answered
// with silence and 202.
TEST_F(Core, NotificationsGetNoReplyAndStatus202) {
    for (const char* m :
         {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}",
          "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}",
          "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"falha\"}}",
          "{\"jsonrpc\":\"2.0\"}"}) {
        SCOPED_TRACE(m);
        reply r;
        handle(server, m, nullptr, r);
        EXPECT_TRUE(r.none);
        EXPECT_EQ(r.status, 202);
    }
}

// The id is what separates these from the notifications above: with one present, a missing or
// non-string method is an error. The id was already read, so it is echoed.
TEST_F(Core, RequestWithoutMethodIsInvalid) {
    for (const char* m :
         {"{\"jsonrpc\":\"2.0\",\"id\":3}", "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":5}"}) {
        reply r;
        handle(server, m, nullptr, r);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.text,
                  "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32600,\"message\":\"Pedido "
                  "sem method\"}}");
    }
}

// A version the server knows for initialize is echoed; anything else gets 2025-11-25. That
// includes 2026-07-28, which belongs to the per-request mode and is not negotiated here, and a
// number in place of a string.
TEST_F(Core, InitializeNegotiatesTheVersion) {
    struct Case {
        // Being raw JSON, a string needs its own quotes, which also lets a case pass the bare
        // number 20250618.
        const char* asked;  // JSON text of params.protocolVersion, null: absent
        const char* answer;
    } cases[] = {
        {"\"2025-06-18\"", "2025-06-18"}, {"\"2025-03-26\"", "2025-03-26"},
        {"\"2024-11-05\"", "2024-11-05"}, {"\"2025-11-25\"", "2025-11-25"},
        {"\"2026-07-28\"", "2025-11-25"}, {"\"1.0\"", "2025-11-25"},
        {"20250618", "2025-11-25"},       {nullptr, "2025-11-25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked ? c.asked : "(absent)");
        std::string params = c.asked ? std::string("{\"protocolVersion\":") + c.asked + "}" : "{}";
        reply r;
        handle(server,
               "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"method\":\"initialize\",\"params\":" + params +
                   "}",
               nullptr, r);
        EXPECT_EQ(r.status, 200);
        // Comparing the whole text also fixes the order of the members and the quotes around the
        // string id, which a check by path would not see.
        EXPECT_EQ(
            r.text,
            std::string("{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"result\":{\"protocolVersion\":\"") +
                c.answer +
                "\",\"capabilities\":{\"tools\":{\"listChanged\":false}},\"serverInfo\":"
                "{\"name\":\"quovix-teste\",\"version\":\"0.1.0\"},\"instructions\":"
                "\"Use as ferramentas.\"}}");
    }
}

TEST_F(Core, InitializeSkipsThePerRequestChecks) {
    // The fields are the version, method and name headers, in that order. Here the method header
    // does not match and _meta lacks the capabilities; either would be refused for another method
    // carrying this version.
    qv_mcp_headers h = {"2026-07-28", "outro", nullptr};
    reply r;
    handle(server,
           "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"_meta\":"
           "{\"io.modelcontextprotocol/protocolVersion\":\"2025-06-18\"}}}",
           &h, r);
    EXPECT_EQ(r.status, 200);
    // The version inside _meta takes no part in the negotiation. params.protocolVersion is absent,
    // so the default comes back and not 2025-06-18.
    EXPECT_EQ(r.str("result.protocolVersion"), "2025-11-25");
}

TEST_F(Core, PingAndDiscoverCarryTheResultHead) {
    reply ping;
    handle(server, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}", nullptr, ping);
    EXPECT_EQ(ping.status, 200);
    // Outside the per-request mode ping's result is empty: no member at all.
    EXPECT_EQ(ping.text, "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}");
    // The same ping with _meta enters the per-request mode, and its result gains resultType and
    // the server info under _meta.
    reply ping_meta;
    handle(server, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\",\"params\":{" + k_meta + "}}",
           nullptr, ping_meta);
    EXPECT_EQ(ping_meta.text,
              "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"resultType\":\"complete\",\"_meta\":"
              "{\"io.modelcontextprotocol/"
              "serverInfo\":{\"name\":\"quovix-teste\",\"version\":\"0.1.0\"}}}}");

    // Unlike ping, server/discover carries the result head without any _meta in the request. Its
    // version list holds 2026-07-28 as well as the four that initialize accepts.
    reply d;
    handle(server, "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"server/discover\"}", nullptr, d);
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(
        d.text,
        "{\"jsonrpc\":\"2.0\",\"id\":8,\"result\":{\"resultType\":\"complete\",\"_meta\":"
        "{\"io.modelcontextprotocol/"
        "serverInfo\":{\"name\":\"quovix-teste\",\"version\":\"0.1.0\"}},"
        "\"supportedVersions\":[\"2026-07-28\",\"2025-11-25\",\"2025-06-18\",\"2025-03-26\","
        "\"2024-11-05\"],\"capabilities\":{\"tools\":{\"listChanged\":false}},\"instructions\":"
        "\"Use as ferramentas.\",\"ttlMs\":60000,\"cacheScope\":\"private\"}}");
}

// Name and version fall back to defaults, but instructions have none: the member must be left out
// of both replies, not sent empty.
TEST(CoreDefaults, NullArgumentsGiveDefaultsAndNoInstructions) {
    qv_mcp_server* s = qv_mcp_server_new(nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    reply r;
    handle(s, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}", nullptr, r);
    EXPECT_EQ(r.str("result.serverInfo.name"), "quovix");
    EXPECT_EQ(r.str("result.serverInfo.version"), "1.0.0");
    EXPECT_FALSE(r.has("result.instructions"));
    reply d;
    handle(s, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"server/discover\"}", nullptr, d);
    EXPECT_FALSE(d.has("result.instructions"));
    EXPECT_EQ(qv_mcp_server_tool_count(s), 0);
    qv_mcp_server_free(s);
}

TEST_F(Core, ToolsListDescribesEveryToolInOrder) {
    reply r;
    handle(server, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}", nullptr, r);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.str("result.resultType"), "complete");
    EXPECT_EQ(r.num("result.ttlMs"), 60000);
    EXPECT_EQ(r.str("result.cacheScope"), "private");
    // Seven counts dup twice: the list shows every registration, although a call reaches only the
    // last one of a name.
    ASSERT_EQ(qv_json_array_length(r.at("result.tools")), 7u);
    // The first tool whole, members in order.
    char* first = qv_json_stringify(r.at("result.tools.0"));
    // The exact text ties the flags to the hints: read only and idempotent are true, destructive
    // and open world are false, and all four are written out.
    EXPECT_STREQ(
        first,
        "{\"name\":\"eco\",\"title\":\"Eco\",\"description\":\"Diz ola\",\"inputSchema\":{\"type\":"
        "\"object\",\"properties\":{\"quem\":{\"type\":\"string\"}}},\"annotations\":{"
        "\"readOnlyHint\":true,\"destructiveHint\":false,\"idempotentHint\":true,"
        "\"openWorldHint\":false}}");
    std::free(first);
    // No title, no description, a schema that does not parse, or one that is no object.
    EXPECT_FALSE(r.has("result.tools.1.title"));
    EXPECT_EQ(r.str("result.tools.1.description"), "");
    char* schema = qv_json_stringify(r.at("result.tools.1.inputSchema"));
    EXPECT_STREQ(schema, "{\"type\":\"object\"}");
    std::free(schema);
    // The fallback is the opposite of the expected value, so a missing hint fails the check.
    EXPECT_EQ(qv_json_as_bool(r.at("result.tools.1.annotations.destructiveHint"), false), true);
    EXPECT_EQ(r.str("result.tools.3.inputSchema.type"), "object");
    EXPECT_EQ(r.str("result.tools.4.name"), "dup");
    EXPECT_EQ(r.str("result.tools.5.name"), "dup");
}

// Covers how a finished request record becomes a result. A tool that reports an error still gives
// status 200 and a result with isError set; JSON-RPC errors are kept for calls that reach no tool.
TEST_F(Core, ToolsCallBuildsContentFromTextAndStructuredResults) {
    struct Case {
        const char* params;
        std::string text;
        const char* structured;  // JSON text, null: absent
        bool is_error;
    } cases[] = {
        {"{\"name\":\"eco\",\"arguments\":{\"quem\":\"ana\"}}", "ola ana", "{\"sete\":7}", false},
        // Only structured content: the text item holds its JSON text.
        {"{\"name\":\"estrutura\"}", "{\"a\":\"b\"}", "{\"a\":\"b\"}", false},
        // Text then an error: only the error text remains.
        {"{\"name\":\"falha\"}", "deu errado: 42", nullptr, true},
        {"{\"name\":\"nada\"}", "", nullptr, false},
        // The last registration of a name wins.
        {"{\"name\":\"dup\"}", "segundo", nullptr, false},
        // Arguments that are no object become an empty object.
        {"{\"name\":\"args\",\"arguments\":[1,2]}", "{}", "{}", false},
        {"{\"name\":\"args\",\"arguments\":{\"x\":[true]}}", "{\"x\":[true]}", "{\"x\":[true]}",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        reply r;
        handle(server,
               std::string("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":") +
                   c.params + "}",
               nullptr, r);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.num("id"), 5);
        EXPECT_EQ(r.str("result.resultType"), "complete");
        // The content holds one item whatever the tool wrote, even for nada, which wrote nothing.
        EXPECT_EQ(qv_json_array_length(r.at("result.content")), 1u);
        EXPECT_EQ(r.str("result.content.0.type"), "text");
        EXPECT_EQ(r.str("result.content.0.text"), c.text);
        if (c.structured) {
            char* s = qv_json_stringify(r.at("result.structuredContent"));
            EXPECT_STREQ(s, c.structured);
            std::free(s);
        } else {
            EXPECT_FALSE(r.has("result.structuredContent"));
        }
        // Checking the kind makes sure isError is present as a boolean on success too, and not
        // merely left out when false.
        EXPECT_EQ(qv_json_kind(r.at("result.isError")), static_cast<uint32_t>(QV_JSON_BOOL));
        // The fallback is the negated expectation, so a value that cannot be read as a boolean
        // never passes by accident.
        EXPECT_EQ(qv_json_as_bool(r.at("result.isError"), !c.is_error), c.is_error);
    }
}

// An unknown tool is a -32602 error with status 200. An unknown method is -32601, and there the
// mode decides the status: 200 in the normal mode, 404 once _meta puts the request in the
// per-request mode.
TEST_F(Core, UnknownToolAndMethodErrors) {
    struct Case {
        std::string message;
        int status;
        int code;
        // A std::string because one expected text holds a NUL. Its length of 30 is the 25 bytes of
        // "Ferramenta desconhecida: " plus "eco", the NUL and "x".
        std::string text;
    } cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"xyz\"}}",
         200, -32602, "Ferramenta desconhecida: xyz"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":3}}", 200,
         -32602, "Ferramenta desconhecida: (sem nome)"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\"}", 200, -32602,
         "Ferramenta desconhecida: (sem nome)"},
        // A name with a NUL inside is not the tool whose name is its first part.
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/"
         "call\",\"params\":{\"name\":\"eco\\u0000x\"}}",
         200, -32602, std::string("Ferramenta desconhecida: eco\0x", 30)},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"resources/list\"}", 200, -32601,
         "Metodo desconhecido: resources/list"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"resources/list\",\"params\":{" + k_meta + "}}",
         404, -32601, "Metodo desconhecido: resources/list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        reply r;
        handle(server, c.message, nullptr, r);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.num("id"), 1);
        EXPECT_EQ(r.num("error.code"), c.code);
        // Read through the node's own pointer and length, since str() would end at the NUL and
        // miss the final x.
        const qv_json_node* m = r.at("error.message");
        ASSERT_EQ(qv_json_kind(m), static_cast<uint32_t>(QV_JSON_STRING));
        EXPECT_EQ(std::string(m->u.string.text, m->u.string.length), c.text);
    }
}

TEST_F(Core, LongAndInvalidNamesAreCutOnCharacterBoundaries) {
    std::string long_name;
    // Two bytes each, so the name is 300 bytes long.
    for (int i = 0; i < 150; ++i) long_name += "\xC3\xA9";  // é
    reply r;
    handle(server, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + long_name + "\"}", nullptr, r);
    std::string m = r.str("error.message");
    // The name is cut to 120 bytes, which is 60 whole characters here.
    EXPECT_EQ(m, "Metodo desconhecido: " + long_name.substr(0, 120));

    // A header value of raw bytes that are no UTF-8, long enough to be cut.
    qv_mcp_headers h = {"2026-07-28", nullptr, nullptr};
    std::string bad(300, '\xFF');
    // The header record holds only a pointer, so bad has to stay alive and unchanged until the
    // call returns.
    h.method = bad.c_str();
    reply r2;
    handle(server, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{" + k_meta + "}}",
           &h, r2);
    EXPECT_EQ(r2.num("error.code"), -32020);
    std::string m2 = r2.str("error.message");
    // Each bad byte grows to the three bytes of U+FFFD, so the cut must allow for the replaced
    // text and not just for the raw length, and it may not split a replacement.
    EXPECT_LE(m2.size(), 199u);
    EXPECT_TRUE(valid_utf8(m2));
    // rfind with position 0 can match only at the start, so this is a test for a prefix. The rest
    // of the message depends on where the cut falls.
    EXPECT_EQ(m2.rfind("Header mismatch: Mcp-Method '\xEF\xBF\xBD", 0), 0u) << m2;
}

// Client bytes come back in ids, keys, tool texts, structured content and error messages, and each
// of those routes has a case. The rule is one U+FFFD for each bad byte: the surrogate ED A0 80
// gives three, and the unfinished E2 82 gives two, not one for the whole fragment.
TEST_F(Core, EveryReplyIsUtf8WhateverBytesTheClientSent) {
    const std::string fffd = "\xEF\xBF\xBD";
    // The messages join raw literals with ordinary ones because a raw literal would keep \xFF as
    // four characters and not turn it into a byte.
    struct Case {
        const char* what;
        std::string message;
        const char* path;      // a member of the reply that held bad bytes
        // Empty when only the presence of the path is checked. In the case with an object as id
        // the bad byte sits in the key and the value is the number 1, so there is no text to
        // compare.
        std::string expected;  // its text once read back
    } cases[] = {
        {"string id of bytes that are no UTF-8",
         R"({"jsonrpc":"2.0","id":")"
         "\xFF\xFF"
         R"(","method":"ping"})",
         "id", fffd + fffd},
        {"id holding an encoded surrogate",
         R"({"jsonrpc":"2.0","id":"a)"
         "\xED\xA0\x80"
         R"(","method":"tools/list"})",
         "id", "a" + fffd + fffd + fffd},
        {"overlong id answered with an error",
         R"({"jsonrpc":"2.0","id":")"
         "\xC0\xAF"
         R"(","method":"nada/disso"})",
         "id", fffd + fffd},
        {"initialize echoes the id too",
         R"({"jsonrpc":"2.0","id":")"
         "\xF5\x80\x80\x80"
         R"(","method":"initialize"})",
         "id", fffd + fffd + fffd + fffd},
        {"object id with a bad key",
         R"({"jsonrpc":"2.0","id":{")"
         "k\xFF"
         R"(":1},"method":"ping"})",
         "id.k"
         "\xEF\xBF\xBD",
         ""},
        {"tool text built from an argument",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"eco","arguments":{"quem":")"
         "\xED\xA0\x80\xFF"
         R"("}}})",
         "result.content.0.text", "ola " + fffd + fffd + fffd + fffd},
        {"structured content echoing arguments",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"args","arguments":{"v":")"
         "x\xE2\x82"
         R"("}}})",
         "result.structuredContent.v", "x" + fffd + fffd},
        {"unknown tool name",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")"
         "\xFE"
         R"("}})",
         "error.message", "Ferramenta desconhecida: " + fffd},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reply r;
        handle(server, c.message, nullptr, r);
        ASSERT_FALSE(r.none);
        ASSERT_NE(r.json, nullptr) << r.text;
        EXPECT_TRUE(r.has(c.path)) << r.text;
        if (!c.expected.empty()) {
            EXPECT_EQ(r.str(c.path), c.expected);
        }
        texts.push_back(r.text);
    }
    // The parser used by handle accepts bytes that are no UTF-8, as these messages show, so
    // reading a reply back with it proves little. The raw texts therefore go through the strict
    // checker as well, where an empty answer means no problem.
    EXPECT_EQ(strict_json::problems(texts), "");
}

// Two things switch a request to the per-request mode: a protocol version in _meta, or the version
// header 2026-07-28. Then an unsupported version is refused with -32022, missing fields with
// -32602 and, over HTTP only, headers that disagree with the body with -32020.
TEST_F(Core, PerRequestMetadataChecks) {
    const std::string caps_only = "\"_meta\":{\"io.modelcontextprotocol/clientCapabilities\":{}}";
    const std::string no_caps =
        "\"_meta\":{\"io.modelcontextprotocol/protocolVersion\":\"2026-07-28\"}";
    const std::string old_meta =
        "\"_meta\":{\"io.modelcontextprotocol/protocolVersion\":\"2025-06-18\","
        "\"io.modelcontextprotocol/clientCapabilities\":{}}";
    // Builds a request whose params are the given members, pasted between braces; an empty string
    // gives an empty object. The id is 9 throughout, which the error checks below rely on.
    auto msg = [](const std::string& method, const std::string& params) {
        return "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"" + method + "\",\"params\":{" + params +
               "}}";
    };
    const std::string call_eco = "\"name\":\"eco\"," + k_meta;
    struct Case {
        const char* what;
        std::string message;
        // False passes a null pointer, which means standard streams and skips the header checks.
        // True with three null fields is different: that is HTTP with the headers absent, and it
        // fails as a mismatch against ''.
        bool http;  // a headers record is given
        qv_mcp_headers headers;
        int status;
        int code;  // 0: a result
        std::string error;
    } cases[] = {
        {"ok over HTTP",
         msg("tools/list", k_meta),
         true,
         {"2026-07-28", "tools/list", nullptr},
         200,
         0,
         ""},
        {"ok over standard streams", msg("tools/list", k_meta), false, {}, 200, 0, ""},
        {"older version in _meta",
         msg("tools/list", old_meta),
         false,
         {},
         400,
         -32022,
         "Unsupported protocol version"},
        {"older version in _meta over HTTP",
         msg("tools/list", old_meta),
         true,
         {"2025-06-18", "tools/list", nullptr},
         400,
         -32022,
         "Unsupported protocol version"},
        {"header version alone",
         msg("tools/list", ""),
         true,
         {"2026-07-28", "tools/list", nullptr},
         400,
         -32602,
         "Faltam campos obrigatorios em _meta (protocolVersion e clientCapabilities)"},
        {"no capabilities",
         msg("tools/list", no_caps),
         false,
         {},
         400,
         -32602,
         "Faltam campos obrigatorios em _meta (protocolVersion e clientCapabilities)"},
        {"capabilities without version",
         msg("tools/list", caps_only),
         true,
         {"2026-07-28", "tools/list", nullptr},
         400,
         -32602,
         "Faltam campos obrigatorios em _meta (protocolVersion e clientCapabilities)"},
        {"version header differs",
         msg("tools/list", k_meta),
         true,
         {"2025-11-25", "tools/list", nullptr},
         400,
         -32020,
         "Header mismatch: MCP-Protocol-Version '2025-11-25' != '2026-07-28'"},
        {"no headers at all over HTTP",
         msg("tools/list", k_meta),
         true,
         {nullptr, nullptr, nullptr},
         400,
         -32020,
         "Header mismatch: MCP-Protocol-Version '' != '2026-07-28'"},
        {"method header differs",
         msg("tools/list", k_meta),
         true,
         {"2026-07-28", "ping", nullptr},
         400,
         -32020,
         "Header mismatch: Mcp-Method 'ping' != 'tools/list'"},
        {"method header absent",
         msg("ping", k_meta),
         true,
         {"2026-07-28", nullptr, nullptr},
         400,
         -32020,
         "Header mismatch: Mcp-Method '' != 'ping'"},
        {"name header plain",
         msg("tools/call", call_eco),
         true,
         {"2026-07-28", "tools/call", "eco"},
         200,
         0,
         ""},
        {"name header in base64",
         msg("tools/call", call_eco),
         true,
         {"2026-07-28", "tools/call", "=?base64?ZWNv?="},
         200,
         0,
         ""},
        {"base64 stops at a foreign character",
         msg("tools/call", call_eco),
         true,
         {"2026-07-28", "tools/call", "=?base64?ZWNv!x?="},
         200,
         0,
         ""},
        {"base64 of another name",
         msg("tools/call", call_eco),
         true,
         {"2026-07-28", "tools/call", "=?base64?ZWNvcw==?="},
         400,
         -32020,
         "Header mismatch: Mcp-Name 'ecos' != 'eco'"},
        {"empty base64",
         msg("tools/call", call_eco),
         true,
         {"2026-07-28", "tools/call",
          "=?base64?"
          "?="},
         400,
         -32020,
         "Header mismatch: Mcp-Name '' != 'eco'"},
        {"too short for base64",
         msg("tools/call", call_eco),
         true,
         {"2026-07-28", "tools/call", "=?base64?="},
         400,
         -32020,
         "Header mismatch: Mcp-Name '=?base64?=' != 'eco'"},
        {"name header differs",
         msg("tools/call", call_eco),
         true,
         {"2026-07-28", "tools/call", "outra"},
         400,
         -32020,
         "Header mismatch: Mcp-Name 'outra' != 'eco'"},
        {"name header absent",
         msg("tools/call", call_eco),
         true,
         {"2026-07-28", "tools/call", nullptr},
         400,
         -32020,
         "Header mismatch: Mcp-Name '' != 'eco'"},
        {"name header without a name",
         msg("tools/call", k_meta),
         true,
         {"2026-07-28", "tools/call", "eco"},
         400,
         -32020,
         "Header mismatch: Mcp-Name 'eco' != ''"},
        {"name header not checked over standard streams",
         msg("tools/call", call_eco),
         false,
         {},
         200,
         0,
         ""},
        {"older header version without _meta is the normal mode",
         msg("tools/list", ""),
         true,
         {"2025-11-25", nullptr, nullptr},
         200,
         0,
         ""},
        {"unknown method in the per-request mode",
         msg("x/y", k_meta),
         true,
         {"2026-07-28", "x/y", nullptr},
         404,
         -32601,
         "Metodo desconhecido: x/y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reply r;
        handle(server, c.message, c.http ? &c.headers : nullptr, r);
        EXPECT_EQ(r.status, c.status);
        ASSERT_NE(r.json, nullptr);
        // A reply holds either a result or an error, so a success is also checked for the absence
        // of an error.
        if (c.code == 0) {
            EXPECT_TRUE(r.has("result")) << r.text;
            EXPECT_FALSE(r.has("error"));
        } else {
            EXPECT_EQ(r.num("error.code"), c.code) << r.text;
            EXPECT_EQ(r.str("error.message"), c.error);
            // These refusals come after the id was read, so unlike the earliest errors they must
            // carry it.
            EXPECT_EQ(r.num("id"), 9);
        }
    }
}

// The data lists only 2026-07-28, the one version valid in this mode, although server/discover
// names more. This request also lacks the capabilities, which shows that the version is judged
// before the missing fields.
TEST_F(Core, UnsupportedVersionNamesTheSupportedOne) {
    reply r;
    handle(server,
           "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"params\":{\"_meta\":"
           "{\"io.modelcontextprotocol/protocolVersion\":\"2025-06-18\"}}}",
           nullptr, r);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.text,
              "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32022,\"message\":\"Unsupported "
              "protocol "
              "version\",\"data\":{\"supported\":[\"2026-07-28\"],\"requested\":\"2025-06-18\"}}}");
}

TEST(CoreRegistry, RefusesIncompleteToolsAndGrowsPastSixteen) {
    qv_mcp_server* s = qv_mcp_server_new(nullptr, nullptr, nullptr);
    const qv_mcp_tool no_name = {.handler = tool_nothing};
    const qv_mcp_tool no_handler = {.name = "x"};
    // A null server, a null tool, a tool without a name and one without a handler are each
    // refused, and the count below shows that none of them was stored.
    EXPECT_FALSE(qv_mcp_server_add_tool(nullptr, &s_eco, nullptr));
    EXPECT_FALSE(qv_mcp_server_add_tool(s, nullptr, nullptr));
    EXPECT_FALSE(qv_mcp_server_add_tool(s, &no_name, nullptr));
    EXPECT_FALSE(qv_mcp_server_add_tool(s, &no_handler, nullptr));
    EXPECT_EQ(qv_mcp_server_tool_count(s), 0);
    // Sized up front because the server keeps pointers into these strings. Growing the vector
    // inside the loop could move them and leave the contexts already registered dangling.
    std::vector<std::string> texts(40);
    for (int i = 0; i < 40; ++i) {
        texts[i] = "chamada " + std::to_string(i);
        ASSERT_TRUE(qv_mcp_server_add_tool(s, &s_dup, texts[i].data()));
    }
    EXPECT_EQ(qv_mcp_server_tool_count(s), 40);
    EXPECT_EQ(qv_mcp_server_tool_count(nullptr), 0);
    reply r;
    handle(s,
           "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"dup\"}}",
           nullptr, r);
    // Forty registrations share one name, so the answer shows both that the last one wins and that
    // its context survived the growth of the registry.
    EXPECT_EQ(r.str("result.content.0.text"), "chamada 39");
    qv_mcp_server_free(s);
}

// ---------------------------------------------------------------- request record

namespace {

// A request record used without a server, for testing the accessors directly. The arguments are
// released here separately from qv_mcp_req_release, which drops the text and structured content
// the record gathered.
struct args_req {
    qv_mcp_req req = {};
    explicit args_req(const char* json) { req.args = qv_json_parse(json, nullptr, 0); }
    ~args_req() {
        qv_json_release(req.args);
        qv_mcp_req_release(&req);
    }
};

}  // namespace

// Covers which conversions the accessors make and when they fall back to the default that was
// passed in.
TEST(Request, AccessorsReadMembersWithDefaults) {
    args_req a(
        "{\"s\":\"texto\",\"n\":2.5,\"ns\":\" 12.5abc\",\"bad\":\"abc\",\"b\":true,\"z\":null,"
        "\"o\":{},\"hex\":\"0x10\"}");
    qv_mcp_req* r = &a.req;
    EXPECT_EQ(qv_mcp_req_args(r), r->args);
    EXPECT_NE(qv_mcp_req_arg(r, "o"), nullptr);
    EXPECT_EQ(qv_mcp_req_arg(r, "falta"), nullptr);
    EXPECT_TRUE(qv_mcp_req_has(r, "s"));
    // A member that is null counts as absent, the same as one that is not there.
    EXPECT_FALSE(qv_mcp_req_has(r, "z"));
    EXPECT_FALSE(qv_mcp_req_has(r, "falta"));
    EXPECT_STREQ(qv_mcp_req_str(r, "s", "d"), "texto");
    // A number is not turned into text; the default comes back.
    EXPECT_STREQ(qv_mcp_req_str(r, "n", "d"), "d");
    EXPECT_EQ(qv_mcp_req_num(r, "n", -1), 2.5);
    // A string is read as a number from its start: the leading space is skipped and reading stops
    // at the "a", giving 12.5. A string with no number at its start, such as "abc", gives the
    // default.
    EXPECT_EQ(qv_mcp_req_num(r, "ns", -1), 12.5);
    EXPECT_EQ(qv_mcp_req_num(r, "hex", -1), 16);
    EXPECT_EQ(qv_mcp_req_num(r, "bad", -1), -1);
    EXPECT_EQ(qv_mcp_req_num(r, "b", -1), 1);
    EXPECT_EQ(qv_mcp_req_num(r, "o", -1), -1);
    EXPECT_EQ(qv_mcp_req_num(r, "falta", -1), -1);
    EXPECT_TRUE(qv_mcp_req_bool(r, "b", false));
    EXPECT_TRUE(qv_mcp_req_bool(r, "n", false));
    EXPECT_TRUE(qv_mcp_req_bool(r, "falta", true));
    // A non-empty string is not taken as true.
    EXPECT_FALSE(qv_mcp_req_bool(r, "s", false));

    // With a null request each accessor acts as if the member were missing, so no caller has to
    // check first.
    EXPECT_EQ(qv_mcp_req_args(nullptr), nullptr);
    EXPECT_FALSE(qv_mcp_req_has(nullptr, "s"));
    EXPECT_STREQ(qv_mcp_req_str(nullptr, "s", "d"), "d");
    EXPECT_EQ(qv_mcp_req_num(nullptr, "n", 3), 3);
    EXPECT_FALSE(qv_mcp_req_bool(nullptr, "b", false));
}

// The result has three values: 1 for a usable index, 0 for an absent or null argument, -1 for one
// that is present but refused. Callers can thus apply a default only when nothing was given.
TEST(Request, IndexArgumentsRefuseNegativeNonFiniteAndOutOfRange) {
    args_req a(
        "{\"ok\":3.9,\"zero\":0,\"neg\":-1,\"negfrac\":-0.5,\"big\":1e300,\"inf\":1e999,\"ninf\":-"
        "1e999,"
        "\"snan\":\"nan\",\"sinf\":\"inf\",\"s\":\"4\",\"last\":9,\"end\":10,\"t\":\"x\",\"o\":[1],"
        "\"z\":null}");
    struct Case {
        const char* name;
        int result;
        // Refusals write a value too: 10 for "end", which equals the limit and is just out of
        // range, INT32_MAX for 1e300, which is capped, and -1 for what is negative, not finite or
        // no number. 1e999 overflows a double to infinity.
        int64_t value;  // checked when the result is not 0
    } cases[] = {
        {"ok", 1, 3},     {"zero", 1, 0},    {"s", 1, 4},
        {"last", 1, 9},   {"negfrac", 1, 0},  // -0.5 truncates to 0, a valid index
        {"neg", -1, -1},  {"end", -1, 10},   {"big", -1, INT32_MAX},
        {"inf", -1, -1},  {"ninf", -1, -1},  {"snan", -1, -1},
        {"sinf", -1, -1}, {"t", -1, -1},     {"o", -1, -1},
        {"z", 0, 0},      {"falta", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker that no case produces: when the result is 0 the output must be left as it was.
        int64_t v = 12345;
        EXPECT_EQ(qv_mcp_req_index(&a.req, c.name, 10, &v), c.result);
        EXPECT_EQ(v, c.result != 0 ? c.value : 12345);
    }
    double x = 0;
    // The number accessor uses the same three results but does not truncate: infinity is refused,
    // while 3.9 stays 3.9.
    EXPECT_EQ(qv_mcp_req_number(&a.req, "inf", &x), -1);
    EXPECT_EQ(qv_mcp_req_number(&a.req, "ok", &x), 1);
    EXPECT_EQ(x, 3.9);
    EXPECT_EQ(qv_mcp_req_number(nullptr, "ok", &x), 0);
    EXPECT_EQ(qv_mcp_req_index(nullptr, "ok", 10, nullptr), 0);
}

TEST(Request, TextGrowsAndErrorReplacesIt) {
    qv_mcp_req r = {};
    std::string expected;
    // Each line is 10 bytes, so 200 of them make 2000 and force the buffer to grow several times
    // past its first 256.
    for (int i = 0; i < 200; ++i) {
        qv_mcp_req_text(&r, "linha %03d\n", i);
        char line[16];
        std::snprintf(line, sizeof line, "linha %03d\n", i);
        expected += line;
    }
    ASSERT_NE(r.text, nullptr);
    EXPECT_EQ(std::string(r.text, r.text_length), expected);
    // A power of two has a single bit set, so and-ing it with itself minus one gives 0, as 2048 &
    // 2047 does. Zero would pass as well, which the next check rules out.
    EXPECT_EQ(r.text_capacity & (r.text_capacity - 1), 0u);  // 256 doubled
    EXPECT_GE(r.text_capacity, 256u);
    // The error discards all 2000 bytes gathered so far. Text written afterwards is appended to
    // the error text, and the error flag stays set.
    qv_mcp_req_error(&r, "erro %s", "x");
    qv_mcp_req_text(&r, " e mais");
    EXPECT_EQ(std::string(r.text, r.text_length), "erro x e mais");
    EXPECT_EQ(r.is_error, 1);

    qv_json_node* a = qv_json_object();
    qv_json_node* b = qv_json_array();
    // A second reference for the test itself, because the request takes over one. Without it, a
    // would be freed when b replaces it and its count could not be read.
    qv_json_retain(a);
    qv_mcp_req_structured(&r, a);
    EXPECT_EQ(qv_object_refs(&a->header), 2);
    qv_mcp_req_structured(&r, b);  // releases the earlier content
    EXPECT_EQ(qv_object_refs(&a->header), 1);
    EXPECT_EQ(r.structured, b);
    qv_json_release(a);
    // Frees the text and the structured content b, which the test must not release itself.
    qv_mcp_req_release(&r);

    qv_json_node* lost = qv_json_object();
    qv_json_retain(lost);
    qv_mcp_req_structured(nullptr, lost);  // a null request releases what it was given
    EXPECT_EQ(qv_object_refs(&lost->header), 1);
    qv_json_release(lost);
    // Both calls must simply return when there is no request to write to.
    qv_mcp_req_text(nullptr, "x");
    qv_mcp_req_error(nullptr, "x");
}
