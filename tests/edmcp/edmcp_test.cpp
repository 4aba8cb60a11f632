// The editor's MCP tools, called as JSON-RPC messages against a headless editor: the tool
// table, the port the server takes, the argument checks and what a failing edit leaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codetab/codetab.h"
#include "edharness.h"
#include "edmcp/edmcp.h"
#include "json_access.h"
#include "user/user.h"
#include "layout/layout.h"
#include "quovix/vars.h"
#include "../mcp/strict_json.h"

namespace {

// Drives a headless editor with JSON-RPC messages and compares what a tool answers with what the
// editor then holds. Each test opens its own Editor, mostly loads a program with edh::build, which
// lets edh::block find blocks by the names in that program, and sends tool calls whose answers
// land in a fresh reply. The call goes straight to ed_mcp_handle and draws no frame, so a test
// that needs the interface tree or a running program must ask the harness for frames or slices
// itself. Refused edits are checked by hashing the tab's pool before and after the call.
struct reply {
    std::string text;
    bool is_error = false;
    std::string structured;  // JSON text, empty when none
    // Holds the one reference that Editor::call takes. Nodes reached from it with get and at are
    // borrowed and last only as long as this reply. Use one reply per call, since a second call
    // overwrites the pointer without releasing it, and pass it by pointer or reference, since a
    // copy would release the same node twice.
    qv_json_node* result = nullptr;
    ~reply() { qv_json_release(result); }
};

using edmcp_test::at;
using edmcp_test::get;
using edmcp_test::text_of;

struct Editor {
    edh::harness* h = nullptr;
    ed_state* ed = nullptr;
    // The default "0" opens no listener, as the port tests show, so most tests take no port and
    // reach the tools by direct calls. The variable must be set before edh::open because the port
    // is chosen while the editor opens, and it stays set in the process until the next Editor
    // overwrites it.
    explicit Editor(const char* port = "0") {
        setenv("QUOVIX_MCP_PORT", port, 1);
        h = edh::open();
        // Null when the harness could not open; hence the ASSERT_NE on ed that each test makes
        // before it touches the editor.
        ed = h ? edh::editor(h) : nullptr;
    }
    ~Editor() { edh::close(h); }

    // A JSON-RPC message handled as the frame's poll handles it; the parsed reply. Every
    // reply's text is kept in `replies`.
    qv_json_node* rpc(const std::string& message) {
        int status = 0;
        char* text = ed_mcp_handle(ed, message.c_str(), &status);
        // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that
        // returns void. A null answer then gives a null node, which the caller has to expect.
        EXPECT_NE(text, nullptr);
        if (text) replies.push_back(text);
        qv_json_node* parsed = text ? qv_json_parse(text, nullptr, 0) : nullptr;
        // The reply's text is the caller's to free. The kept copy and the parsed tree were both
        // made before this point. The returned node belongs to whoever called rpc.
        std::free(text);
        return parsed;
    }

    // Sends one tools call and unpacks its result into `out`. A failed ASSERT leaves only this
    // method, not the test, so the test goes on with a default reply: empty text, no error and a
    // null result.
    void call(const char* tool, const std::string& args, reply* out) {
        std::string message = edmcp_test::tool_call(tool, args);
        qv_json_node* parsed = rpc(message);
        qv_json_node* result = get(parsed, "result");
        ASSERT_NE(result, nullptr) << message;
        // The result is a node inside the parsed message, so it needs its own reference before the
        // message is released; in the other order it would go away with its parent.
        qv_json_retain(result);
        qv_json_release(parsed);
        out->result = result;
        out->text = text_of(get(at(get(result, "content"), 0), "text"));
        // An answer without isError counts as a success.
        out->is_error = qv_json_as_bool(get(result, "isError"), false);
        qv_json_node* s = get(result, "structuredContent");
        if (s) {
            // The structured content is also kept as JSON text, for failure messages. The
            // stringified buffer is copied into the string and then freed.
            char* json = qv_json_stringify(s);
            out->structured = json;
            std::free(json);
        }
    }

    // Looked up again at every call, so after a tool has made or selected a tab this is another
    // tab's pool. A pointer kept from an earlier call still refers to the tab that was current
    // then.
    ed_pool* pool() { return &ed->tabs[ed->current_tab].pool; }

    // The raw text of each answer, in order, so that a test can hand them all to a stricter JSON
    // reader than the one used by rpc.
    std::vector<std::string> replies;
};

// Every link of the current tab's pool, the top-level list and which slots are in use.
uint64_t links_hash(const ed_pool* pool) {
    uint64_t h = 1469598103934665603ull;
    // Folds in a value as eight bytes, lowest first, with a multiplication after each, so the same
    // values in another order give another hash. A link of -1 goes in as eight 0xff bytes and so
    // differs from slot 0, which goes in as eight zero bytes.
    auto mix = [&h](int64_t v) {
        for (int k = 0; k < 8; ++k) {
            h ^= (uint64_t)(v >> (8 * k)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    mix(pool->count);
    for (int32_t i = 0; i < pool->count; ++i) {
        const ed_block& b = pool->blocks[i];
        // The used flag is mixed before the skip: a slot that was freed or taken changes the hash,
        // while whatever an unused slot still contains does not.
        mix(b.used);
        if (!b.used) continue;
        // The uid tells a block from another one that took over the same slot with the same links.
        mix((int64_t)b.uid);
        mix(b.parent);
        mix(b.parent_slot);
        mix(b.next);
        for (int32_t m : b.mouth) mix(m);
        for (int32_t n : b.input) mix(n);
        // Positions are truncated to whole units: a move from 40 to 41 shows, a move from 40.2 to
        // 40.9 does not.
        mix((int64_t)b.x);
        mix((int64_t)b.y);
        // Covers the first two field texts, so an edit refused halfway through its fields is
        // noticed too.
        for (const char* t : {b.input_text[0], b.input_text[1]})
            for (const char* p = t; *p; ++p) mix(*p);
    }
    // The order of the top-level list counts: taking a stack out and putting it back at another
    // place in the list is a change.
    for (int32_t t = 0; t < pool->tops_count; ++t) mix(pool->tops[t]);
    return h;
}

// Two stacks, so edh::build answers 2. The stack at y 300 comes before the one at y 40, which
// makes the listing by height differ from the order of creation. It offers a block with one field
// and one mouth ("rep"), plain stacking blocks, and a reporter ("add"), enough for each kind of
// refused connection.
const char* k_program = R"({"clear": true, "stacks": [{"x": 40, "y": 300, "blocks": [
    {"type": "Events.WhenRun", "id": "hat"},
    {"type": "Control.Repeat", "inputs": ["3"], "id": "rep", "mouths": [[
        {"type": "IO.Print", "inputs": ["oi", ""], "id": "print"}]]},
    {"type": "IO.Print", "inputs": ["fim", ""], "id": "end"}]},
  {"x": 40, "y": 40, "blocks": [{"type": "Math.Add", "inputs": ["1", "2"], "id": "add"}]}]})";

}  // namespace

TEST(EditorMcpTools, AreListedInTableOrderWithTheirAnnotations) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    // tools/list is a protocol method and not a tool, so it goes through rpc. The tools array is
    // borrowed from this message, which is therefore released only at the end of the test.
    qv_json_node* list = e.rpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    qv_json_node* tools = get(get(list, "result"), "tools");
    // The expected order. A new tool must be put here at its place in the table, and both the
    // count of 22 and the indices in the annotation cases below must follow.
    const char* names[] = {"get_editor",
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
    // An ASSERT, because the loop below pairs the two lists by index.
    ASSERT_EQ(qv_json_array_length(tools), 22u);
    for (uint32_t i = 0; i < 22; ++i) {
        qv_json_node* tool = at(tools, i);
        EXPECT_EQ(text_of(get(tool, "name")), names[i]);
        qv_json_node* schema = get(tool, "inputSchema");
        EXPECT_EQ(text_of(get(schema, "type")), "object") << names[i];
        // Every required property is described.
        qv_json_node* required = get(schema, "required");
        for (uint32_t r = 0; r < qv_json_array_length(required); ++r)
            EXPECT_NE(get(get(schema, "properties"), qv_json_as_string(at(required, r))), nullptr)
                << names[i];
    }
    // Each index points into the names above: 0 is get_editor, 4 add_scratchblocks, 6
    // delete_stack, 5 replace_stack, 17 save_project and 13 stop.
    struct Case {
        int index;
        bool read_only, destructive, idempotent;
    } cases[] = {{0, true, false, true},  {4, false, false, false}, {6, false, true, true},
                 {5, false, true, false}, {17, false, true, true},  {13, false, false, true}};
    for (const Case& c : cases) {
        qv_json_node* a = get(at(tools, c.index), "annotations");
        // The fallback is the opposite of the expected value, so an absent hint fails instead of
        // passing by default. For get_editor, true is expected and an absent readOnlyHint would
        // read as false.
        EXPECT_EQ(qv_json_as_bool(get(a, "readOnlyHint"), !c.read_only), c.read_only);
        EXPECT_EQ(qv_json_as_bool(get(a, "destructiveHint"), !c.destructive), c.destructive);
        EXPECT_EQ(qv_json_as_bool(get(a, "idempotentHint"), !c.idempotent), c.idempotent);
    }
    qv_json_release(list);
}

TEST(EditorMcpPort, ValuesThatAreNotAPortStartNoListener) {
    // No number, zero, a number above 65535 and a negative one. The server object must exist in
    // each case, since the tools are still called through it; only its port stays 0.
    for (const char* value : {"abc", "0", "70000", "-5"}) {
        Editor e(value);
        ASSERT_NE(e.ed, nullptr);
        ASSERT_NE(e.ed->mcp, nullptr) << value;
        EXPECT_EQ(qv_mcp_server_port(static_cast<qv_mcp_server*>(e.ed->mcp)), 0) << value;
    }
}

TEST(EditorMcpPort, ATakenPortMovesTheServerToTheNextAndSaysSo) {
    // Keeps a port taken for the whole test. It listens, as another running server would, while
    // the editor tries to open on the same port.
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // An ephemeral port whose successor is free too.
    for (int attempt = 0; attempt < 20 && !port; ++attempt) {
        // Port 0 lets the system choose. It must be set again in every round because getsockname
        // has written the previous round's port into the same structure.
        addr.sin_port = 0;
        ASSERT_EQ(bind(busy, (sockaddr*)&addr, sizeof addr), 0);
        ASSERT_EQ(listen(busy, 1), 0);
        // Reads back which port the system chose; the structure still held 0 after the bind.
        getsockname(busy, (sockaddr*)&addr, &len);
        int candidate = ntohs(addr.sin_port);
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in next = addr;
        next.sin_port = htons((uint16_t)(candidate + 1));
        // If the system gave 50000, the probe tries 50001. Port 65535 has no successor and is
        // turned down before the bind, where the sum would wrap to 0. The probe is closed right
        // after, so that the editor can take that port.
        if (candidate < 65535 && bind(probe, (sockaddr*)&next, sizeof next) == 0) port = candidate;
        close(probe);
        // A bound socket cannot be bound a second time, so another round needs a new one.
        if (!port) {
            close(busy);
            busy = socket(AF_INET, SOCK_STREAM, 0);
        }
    }
    ASSERT_NE(port, 0);
    std::string value = std::to_string(port);
    // The capture has to begin before the editor opens, since the address is announced while it
    // starts. The inner block closes the editor before the captured text is read.
    testing::internal::CaptureStderr();
    {
        Editor e(value.c_str());
        ASSERT_NE(e.ed, nullptr);
        EXPECT_EQ(qv_mcp_server_port(static_cast<qv_mcp_server*>(e.ed->mcp)), port + 1);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[quovix] servidor MCP em http://127.0.0.1:" + std::to_string(port + 1) +
                       "/mcp\n"),
              std::string::npos)
        << err;
    // Released only now: had it been closed before the editor opened, the editor would have got
    // the first port and not the next.
    close(busy);
}

// Each bad argument gets its own text as a tool error, and leaves every link as it was.
TEST(EditorMcpTools, BadArgumentsAnswerTheirTextAndChangeNothing) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    ASSERT_EQ(edh::build(e.h, k_program), 2);
    layout_tab(e.ed, e.pool());
    // These ids are also the blocks' slots in the pool. They stay valid through all the cases
    // because no case is allowed to change anything.
    int32_t rep = edh::block(e.h, "rep"), print = edh::block(e.h, "print");
    int32_t add = edh::block(e.h, "add");
    std::string r = std::to_string(rep), p = std::to_string(print), a = std::to_string(add);
    // The answer to an outdated block_uid quotes the uid the block has now, so the expected text
    // needs the real one.
    std::string uid = std::to_string(e.pool()->blocks[rep].uid);
    // The whole text is compared, wording and accents included. The cases cover ids and tabs that
    // do not exist, absent arguments, numbers that are not finite or out of range, and connections
    // whose shapes do not fit. The last one depends on no frame having been drawn: after a frame,
    // the same arguments get a complaint about the role instead, as the interface test shows.
    struct Case {
        const char* tool;
        std::string args;
        std::string text;
    } cases[] = {
        {"set_inputs", R"({"block": -1, "inputs": {"vezes": 1}})",
         "Bloco -1 nao existe na aba \"Código\" (veja list_stacks)"},
        {"set_inputs", R"({"block": "nan", "inputs": {"vezes": 1}})",
         "O argumento \"block\" deve ser o id de um bloco (um numero)"},
        {"move_block", R"({"block": 1e300})",
         "Bloco 1e+300 nao existe na aba \"Código\" (veja list_stacks)"},
        {"delete_block", R"({"block": 65535})",
         "Bloco 65535 nao existe na aba \"Código\" (veja list_stacks)"},
        {"delete_stack", R"({"tab": -1, "stack": 0})",
         "Aba -1 nao existe (ha 1 abas; veja get_editor)"},
        {"delete_stack", R"({"tab": 9, "stack": 0})",
         "Aba 9 nao existe (ha 1 abas; veja get_editor)"},
        {"delete_stack", R"({"tab": "Outra", "stack": 0})",
         "Aba \"Outra\" nao existe (veja get_editor)"},
        {"delete_stack", "{}", "Falta o argumento \"stack\""},
        {"add_scratchblocks", "{}", "Falta o argumento \"code\" (texto em scratchblocks)"},
        {"save_project", "{}", "Falta \"path\" (arquivo .json)"},
        {"open_project", R"({"path": ""})", "Falta \"path\" (arquivo .json)"},
        {"delete_block", R"({"block": )" + r + R"(, "block_uid": 99999999})",
         "O bloco " + r + " nao e mais o mesmo (uid " + uid + " agora); leia list_stacks de novo"},
        {"move_block", R"({"block": )" + p + R"(, "x": 1e300, "y": 0})",
         "O argumento \"x\" esta fora da area (de -1000000 a 1000000)"},
        {"move_block", R"({"block": )" + p + R"(, "x": "nan", "y": 0})",
         "O argumento \"x\" deve ser um numero finito"},
        {"move_block", R"({"block": )" + p + R"(, "into": )" + r + R"(, "mouth": "inf"})",
         "O argumento \"mouth\" deve ser um numero finito"},
        {"move_block", R"({"block": )" + p + R"(, "into": )" + r + R"(, "mouth": 1})",
         "O bloco " + r + " tem 1 boca(s)"},
        {"move_block", R"({"block": )" + r + R"(, "below": )" + p + "}",
         "Nao da para encaixar um bloco nele mesmo"},
        {"move_block", R"({"block": )" + p + R"(, "below": )" + a + "}",
         "Reporteres nao empilham; use into + input"},
        {"move_block", R"({"block": )" + p + R"(, "into": )" + a + R"(, "input": "z"})",
         "Campo invalido para o bloco " + a + "; campos: 0=a, 1=b (ou use mouth para blocos C)"},
        {"move_block", R"({"block": )" + p + R"(, "into": )" + a + R"(, "input": "a"})",
         "So reporteres e booleanos entram em campos"},
        {"add_block", R"({"type": "IO.Print", "below": )" + a + "}",
         "Reporteres nao empilham; use into + input"},
        {"add_block", R"({"type": "Nada.Disso"})",
         "Tipo de bloco \"Nada.Disso\" nao existe (veja list_block_types)"},
        {"add_block", R"({"type": "Operators.Lt", "into": )" + a + R"(, "input": 0})",
         "Esse campo nao aceita booleanos"},
        {"add_block", R"({"type": "IO.Print", "inputs": {"label": "x", "nada": 1}})",
         "Campo desconhecido para IO.Print; campos: 0=label, 1=value"},
        {"set_inputs", R"({"block": )" + r + R"(, "inputs": {"vezes": 10, "nada": 1}})",
         "Campo desconhecido para Control.Repeat; campos: 0=vezes"},
        {"set_inputs", R"({"block": )" + r + "}", "Falta \"inputs\", como {\"vezes\": 10}"},
        {"move_stack", R"({"stack": )" + a + R"(, "x": 5})", "Faltam x e y"},
        {"select_tab", "{}", "Falta \"tab\" (nome ou numero)"},
        {"ui_action", R"({"role": "janela", "name": "x"})", "A arvore acessivel esta desligada"},
    };
    for (const Case& c : cases) {
        // Taken afresh for each case, so a failure points at the call that changed something and
        // not at the ones after it.
        uint64_t before = links_hash(e.pool());
        reply out;
        e.call(c.tool, c.args, &out);
        EXPECT_TRUE(out.is_error) << c.tool << " " << c.args;
        EXPECT_EQ(out.text, c.text) << c.tool << " " << c.args;
        // The pool is looked up again here, so a refused call that switched to another tab would
        // also be likely to show as a change.
        EXPECT_EQ(links_hash(e.pool()), before) << c.tool << " " << c.args;
    }
    // set_inputs checked every key first: "vezes" kept its text.
    EXPECT_STREQ(e.pool()->blocks[rep].input_text[0], "3");
}

// A run that was going on sees the tab selected only after its stack was checked.
TEST(EditorMcpTools, RunChecksItsStackBeforeSelectingATab) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    reply made;
    e.call("new_tab", R"({"name": "Segunda"})", &made);
    ASSERT_FALSE(made.is_error) << made.text;
    EXPECT_EQ(made.text, "Aba 1 \"Segunda\" criada e selecionada");
    reply out;
    // Tab 0 exists and stack 4000 does not. If the tab were selected before the stack was looked
    // up, the failed call would leave tab 0 current instead of tab 1.
    e.call("run", R"({"tab": 0, "stack": 4000})", &out);
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(e.ed->current_tab, 1);
}

// The nesting limit refuses a move deep into a tree, and every link goes back, the block
// that was below the moved one included.
TEST(EditorMcpTools, AMoveThePoolRefusesRestoresTheExactLinks) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    ASSERT_EQ(edh::build(e.h, R"({"clear": true, "stacks": [{"x": 40, "y": 40, "blocks": [
        {"type": "Control.Repeat", "id": "outer", "mouths": [[{"type": "Control.Repeat"}]]},
        {"type": "IO.Print", "id": "after"}]}]})"),
              1);
    ed_pool* pool = e.pool();
    qv_type_block* repeat = qv_type_block_find(e.ed->runtime, "Control.Repeat");
    // The deep tree is made directly with blk_new and blk_link, not through the tools, to bring it
    // exactly to the limit.
    int32_t deepest = blk_new(pool, repeat);
    pool->blocks[deepest].x = pool->blocks[deepest].y = 600;
    top_add(pool, deepest);
    // Starts at 1 because the root is already the first level. The loop leaves ED_TREE_DEPTH_MAX
    // blocks nested in one another, each link still accepted, so anything put into the innermost
    // one goes past the limit.
    for (int32_t level = 1; level < ED_TREE_DEPTH_MAX; ++level) {
        int32_t inner = blk_new(pool, repeat);
        ASSERT_TRUE(blk_link(pool, deepest, 1, inner)) << level;
        deepest = inner;
    }
    int32_t outer = edh::block(e.h, "outer");
    // The closing brace is left off so that each round can add its own ending.
    std::string args = R"({"block": )" + std::to_string(outer) + R"(, "into": )" +
                       std::to_string(deepest) + R"(, "mouth": 0)";
    // With "alone" the block is to be moved without the one below it, and without "alone" they go
    // together. Each way undoes different links when refused, so both must bring back the same
    // hash.
    for (const char* alone : {"", R"(, "alone": true)"}) {
        uint64_t before = links_hash(pool);
        reply out;
        e.call("move_block", args + alone + "}", &out);
        EXPECT_TRUE(out.is_error) << alone;
        EXPECT_EQ(out.text, "Encaixe recusado: blocos aninhados demais (maximo 256 niveis)");
        EXPECT_EQ(links_hash(pool), before) << alone;
        // Checks by name what the hash covers as a whole: "after" is still directly below "outer".
        EXPECT_EQ(pool->blocks[outer].next, edh::block(e.h, "after"));
    }
}

TEST(EditorMcpTools, BlocksAreInsertedMovedAloneAndGivenTexts) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    ASSERT_EQ(edh::build(e.h, R"({"clear": true, "stacks": [{"x": 40, "y": 40, "blocks": [
        {"type": "IO.Print", "id": "one"}, {"type": "IO.Print", "id": "two"},
        {"type": "IO.Print", "id": "three"}]}]})"),
              1);
    ed_pool* pool = e.pool();
    int32_t one = edh::block(e.h, "one"), two = edh::block(e.h, "two");
    int32_t three = edh::block(e.h, "three");
    // Below a block that has one below it: in between.
    reply added;
    e.call("add_block",
           R"({"type": "IO.Print", "inputs": ["novo"], "below": )" + std::to_string(one) + "}",
           &added);
    ASSERT_FALSE(added.is_error) << added.text;
    // The new block's id comes from the structured answer; -1 stands for an answer that lacks it.
    int32_t fresh =
        (int32_t)qv_json_as_number(get(get(added.result, "structuredContent"), "block"), -1);
    EXPECT_EQ(pool->blocks[one].next, fresh);
    EXPECT_EQ(pool->blocks[fresh].next, two);
    EXPECT_STREQ(pool->blocks[fresh].input_text[0], "novo");
    // Alone: the blocks around it close up; it goes to the free spot.
    reply moved;
    e.call("move_block", R"({"block": )" + std::to_string(two) + R"(, "alone": true})", &moved);
    ASSERT_FALSE(moved.is_error) << moved.text;
    // With "two" taken out, the block inserted earlier links straight to "three". In these links
    // -1 means no block.
    EXPECT_EQ(pool->blocks[fresh].next, three);
    EXPECT_EQ(pool->blocks[two].parent, -1);
    EXPECT_EQ(pool->blocks[two].next, -1);
    // The free spot lies lower than the stack's own y of 40, so the detached block does not land
    // on top of it.
    EXPECT_GT(pool->blocks[two].y, 40.f);
    EXPECT_EQ(pool->tops_count, 2);
    // By position, by a key that is an index, and a text cut at a character boundary.
    struct Case {
        std::string inputs;
        const char* label;
        const char* value;
    } cases[] = {{R"(["5"])", "5", ""},
                 {R"({"1": true})", "5", "true"},
                 {R"({"label": 10, "value": null})", "10", "null"}};
    // The rows run in order on the same block and build on each other. The first sets only the
    // label; the second writes field 1 and must leave the label "5" alone; the third names both
    // fields. Numbers, booleans and null are stored as their JSON text: 10 becomes "10", true
    // becomes "true" and null becomes "null".
    for (const Case& c : cases) {
        reply out;
        e.call("set_inputs",
               R"({"block": )" + std::to_string(three) + R"(, "inputs": )" + c.inputs + "}", &out);
        ASSERT_FALSE(out.is_error) << out.text;
        EXPECT_STREQ(pool->blocks[three].input_text[0], c.label) << c.inputs;
        EXPECT_STREQ(pool->blocks[three].input_text[1], c.value) << c.inputs;
        EXPECT_EQ(out.text.find("Atualizado o bloco " + std::to_string(three)), 0u) << out.text;
    }
    std::string accented;
    for (int i = 0; i < 40; ++i) accented += "é";  // 80 bytes
    reply cut;
    e.call("set_inputs",
           R"({"block": )" + std::to_string(three) + R"(, "inputs": {"label": ")" + accented +
               R"("}})",
           &cut);
    ASSERT_FALSE(cut.is_error);
    // The field keeps 63 bytes and each "é" takes two, so 31 characters fit in 62 bytes. The 63rd
    // byte would hold half a character and is left unused.
    EXPECT_EQ(std::string(pool->blocks[three].input_text[0]), accented.substr(0, 62));
    EXPECT_NE(cut.text.find("Aviso: o texto do campo label foi cortado em 31 caracteres (de 40; o "
                            "campo guarda 63 bytes)."),
              std::string::npos)
        << cut.text;
}

// Every tool that writes a value into a field says when it did not fit: how many characters
// were kept of how many given. A value that fits is written whole without a word.
TEST(EditorMcpTools, ValuesLongerThanTheirFieldAreCutWithAWord) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    ASSERT_EQ(edh::build(e.h, R"({"clear": true, "stacks": [
        {"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "id": "p"}]},
        {"x": 400, "y": 40, "blocks": [{"type": "Literal.Text", "id": "t"}]}]})"),
              2);
    std::string p = std::to_string(edh::block(e.h, "p"));
    std::string t = std::to_string(edh::block(e.h, "t"));
    // 2412 one-byte characters, longer than either kind of field, so cuts of this text fall
    // exactly on the byte limit.
    std::string long_ascii(2412, 'a'), accented;
    for (int i = 0; i < 300; ++i) accented += "é";  // 600 bytes
    // Exactly as long as the field has room for, the longest value that must be stored without a
    // warning.
    std::string fits(63, 'b');
    // The value is a reference, so the strings above must outlive the table. The one-byte text is
    // cut to the full 63 or 511 bytes; the two-byte text stops one byte short, at 62 or 510, which
    // is 31 or 255 characters. The note counts characters, while kept_bytes counts bytes.
    struct Case {
        const char* tool;
        std::string args;  // before the value
        const std::string& value;
        size_t kept_bytes;
        const char* note;  // null: no note
    } cases[] = {
        {"add_block", R"({"type": "IO.Print", "inputs": {"label": ")", long_ascii, 63,
         "o texto do campo label foi cortado em 63 caracteres (de 2412; o campo guarda 63 bytes)"},
        {"set_inputs", R"({"block": )" + p + R"(, "inputs": {"value": ")", accented, 62,
         "o texto do campo value foi cortado em 31 caracteres (de 300; o campo guarda 63 bytes)"},
        {"set_inputs", R"({"block": )" + t + R"(, "inputs": [")", accented, 510,
         "foi cortado em 255 caracteres (de 300; o campo guarda 511 bytes)"},
        {"add_block", R"({"type": "Literal.Text", "inputs": [")", long_ascii, 511,
         "foi cortado em 511 caracteres (de 2412; o campo guarda 511 bytes)"},
        {"set_inputs", R"({"block": )" + p + R"(, "inputs": {"label": ")", fits, 63, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        // The args stop just after the quote that opens the value, so the ending depends on what
        // is still open. Args ending in [" are in an array and need "]} while the others are in an
        // object and need "}}.
        bool array = c.args.back() == '"' && c.args[c.args.size() - 2] == '[';
        reply out;
        e.call(c.tool, c.args + c.value + (array ? "\"]}" : "\"}}"), &out);
        ASSERT_FALSE(out.is_error) << out.text;
        int32_t block =
            (int32_t)qv_json_as_number(get(get(out.result, "structuredContent"), "block"), -1);
        ed_block& b = e.pool()->blocks[block];
        // Finds where the value should have been stored from the key in the args: "label" is the
        // first field, "value" the second, and a case with neither key wrote to the text block's
        // literal.
        std::string field = c.args.find("label") != std::string::npos   ? b.input_text[0]
                            : c.args.find("value") != std::string::npos ? b.input_text[1]
                                                                        : b.literal;
        EXPECT_EQ(field, c.value.substr(0, c.kept_bytes));
        // The note is searched for from the warning onwards, so the same words in the block's own
        // description would not count.
        size_t at = out.text.find("\nAviso: ");
        if (!c.note) {
            EXPECT_EQ(at, std::string::npos) << out.text;
            continue;
        }
        EXPECT_NE(at, std::string::npos) << out.text;
        EXPECT_NE(out.text.find(c.note, at), std::string::npos) << out.text;
    }
    // Stacks written as scratchblocks text: a text too long even for a text block.
    reply sb;
    e.call("add_scratchblocks", R"({"code": "say [)" + std::string(600, 'c') + R"(]"})", &sb);
    ASSERT_FALSE(sb.is_error) << sb.text;
    EXPECT_NE(sb.text.find("Aviso: linha 1: texto cortado em 511 caracteres (de 600)"),
              std::string::npos)
        << sb.text.substr(0, 300);
}

// The scratchblocks tools name every line they changed or skipped, in their text and in
// their structured answer; past the room of the answer, the first ones and how many more.
TEST(EditorMcpTools, ScratchblocksAnswersNameEveryWarning) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    const std::string quoted = "say [" + std::string(115, 'c');  // the line, cut to 120
    const std::string three =
        "linha 2: bloco desconhecido: zorp; linha 3: texto cortado em 511 "
        "caracteres (de 600): " +
        quoted + "; linha 4: parenteses nao fecham: say (a";
    // The doubled backslash puts the JSON escape \n into the message, not a raw line break, which
    // a JSON string may not contain.
    const std::string code =
        "when flag clicked\\nzorp\\nsay [" + std::string(600, 'c') + "]\\nsay (a\\n";
    reply added;
    e.call("add_scratchblocks", R"({"code": ")" + code + R"("})", &added);
    ASSERT_FALSE(added.is_error) << added.text;
    EXPECT_NE(added.text.find(". Aviso: " + three + "\n"), std::string::npos) << added.text;
    qv_json_node* answer = get(added.result, "structuredContent");
    EXPECT_EQ(text_of(get(answer, "warning")), three);
    // The id of the stack just made, which the replace_stack call below needs.
    int32_t root = (int32_t)qv_json_as_number(get(at(get(answer, "stacks"), 0), "id"), -1);
    ASSERT_GE(root, 0) << added.structured;

    // As many bad lines as the answer cannot hold whole: every one is named or counted.
    std::string many = "when flag clicked\\n";
    for (int i = 0; i < 300; ++i) many += "zorp " + std::to_string(i) + "\\n";
    reply replaced;
    e.call("replace_stack",
           R"({"stack": )" + std::to_string(root) + R"(, "code": ")" + many + R"("})", &replaced);
    ASSERT_FALSE(replaced.is_error) << replaced.text;
    std::string warning = text_of(get(get(replaced.result, "structuredContent"), "warning"));
    EXPECT_NE(replaced.text.find(". Aviso: " + warning + "\n"), std::string::npos);
    // Counts the warnings named in full, from the first on, and stops at the first that is not
    // found. What the count reaches must agree with the number of warnings the answer says it left
    // out.
    int shown = 0;
    for (int i = 0; i < 300; ++i) {
        std::string entry =
            "linha " + std::to_string(i + 2) + ": bloco desconhecido: zorp " + std::to_string(i);
        size_t at = warning.find(entry);
        if (at == std::string::npos) break;
        // The first entry opens the text, and each later one follows directly after "; ", so
        // nothing else can stand between them.
        EXPECT_EQ(at, shown ? warning.find("; " + entry) + 2 : 0u) << entry;
        ++shown;
    }
    int more = 0;
    // Searched from the end, because the count of warnings left out closes the text.
    size_t count = warning.rfind(" (+");
    ASSERT_NE(count, std::string::npos) << warning.substr(0, 200);
    ASSERT_EQ(std::sscanf(warning.c_str() + count, " (+%d avisos)", &more), 1);
    // Rebuilding the tail from the number read shows that nothing follows it.
    EXPECT_EQ(warning.substr(count), " (+" + std::to_string(more) + " avisos)");
    // If 120 were named, the tail would have to say 180: no warning may be dropped without being
    // counted.
    EXPECT_EQ(shown + more, 300);
    // Keeps an answer that names next to nothing and merely counts the rest from passing.
    EXPECT_GE(shown, 50);
}

// A save through the tools answers what the status line says: a success that names the
// value stored as text and the tab whose typed code is not in its file.
TEST(EditorMcpTools, SaveProjectAnswersWhatWasStoredOtherwise) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    // This is 2^53 + 1, the first positive whole number that a double cannot hold. The save has to
    // store it as text, and the answer names the variable for it.
    qv_vars_declare_global("grande", qv_value_integer(9007199254740993));
    // A code tab without a file; the text typed into it next is the unsaved change that the answer
    // must mention.
    ASSERT_TRUE(tab_new_kind(e.ed, "Código 2", false, ED_TAB_CODE));
    code_text(e.ed, "int x;");
    // The process id keeps test processes running at the same time from writing to the same file.
    std::string path =
        std::string(::testing::TempDir()) + "/" + std::to_string(getpid()) + "_mcp.json";
    reply out;
    e.call("save_project", R"({"path": ")" + path + R"("})", &out);
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text, "Projeto salvo: " + path +
                            "; salvas como texto: grande; a aba 'Código 2' tem alterações não "
                            "salvas no seu arquivo");
    // Global variables are declared without an editor, so this one is removed by hand before
    // another test in the process can see it.
    qv_vars_delete("grande");
    std::remove(path.c_str());
}

TEST(EditorMcpTools, ListStacksOrdersByHeightAndNamesRelationsAndUids) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    ASSERT_EQ(edh::build(e.h, k_program), 2);
    int32_t rep = edh::block(e.h, "rep"), add = edh::block(e.h, "add");
    reply plugged;
    // Plugging "add" into the repeat's count takes it off the top level: the program now has one
    // stack, at y 300.
    e.call("move_block",
           R"({"block": )" + std::to_string(add) + R"(, "into": )" + std::to_string(rep) +
               R"(, "input": "vezes"})",
           &plugged);
    ASSERT_FALSE(plugged.is_error) << plugged.text;
    reply free_one;
    // Made last but placed at y 20, so it comes first only if the list goes by height and not by
    // creation.
    e.call("add_block", R"({"type": "IO.Print", "x": 10, "y": 20})", &free_one);
    ASSERT_FALSE(free_one.is_error) << free_one.text;
    reply out;
    e.call("list_stacks", "{}", &out);
    ASSERT_FALSE(out.is_error) << out.text;
    qv_json_node* stacks = get(get(out.result, "structuredContent"), "stacks");
    ASSERT_EQ(qv_json_array_length(stacks), 2u);
    EXPECT_EQ(qv_json_as_number(get(at(stacks, 0), "y"), 0), 20);
    EXPECT_EQ(qv_json_as_number(get(at(stacks, 1), "y"), 0), 300);
    qv_json_node* blocks = get(at(stacks, 1), "blocks");
    bool found_add = false, found_rep = false;
    for (uint32_t i = 0; i < qv_json_array_length(blocks); ++i) {
        qv_json_node* b = at(blocks, i);
        int32_t id = (int32_t)qv_json_as_number(get(b, "id"), -1);
        // Each listed uid is compared with the pool's, since agents send it back as block_uid to
        // show which block they meant.
        EXPECT_EQ(qv_json_as_number(get(b, "uid"), 0), (double)e.pool()->blocks[id].uid);
        if (id == add) {
            found_add = true;
            EXPECT_EQ(text_of(get(b, "relation")), "campo vezes");
            EXPECT_EQ(text_of(get(b, "shape")), "reporter");
        }
        if (id == rep) {
            found_rep = true;
            // A field with a block plugged into it reports that block's id, not the text "3" that
            // it showed before.
            EXPECT_EQ(qv_json_as_number(get(get(b, "inputs"), "vezes"), -1), add);
            EXPECT_EQ(text_of(get(b, "shape")), "c");
        }
    }
    // The checks inside the loop run only for blocks that were listed; without this line, a list
    // lacking either block would pass.
    EXPECT_TRUE(found_add && found_rep);
    EXPECT_NE(out.text.find("Aba 0 \"Código\": 2 pilha(s)\n\n"), std::string::npos);
    // A block's line gives its id, its label with the field values filled in, its type and how it
    // hangs on its parent.
    EXPECT_NE(out.text.find("  [" + std::to_string(add) + "] (1) + (2)  (Math.Add, campo vezes)"),
              std::string::npos)
        << out.text;
}

TEST(EditorMcpTools, RunThenGetOutputReadsTheConsole) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    ASSERT_EQ(edh::build(e.h, k_program), 2);
    reply started;
    e.call("run", "{}", &started);
    ASSERT_FALSE(started.is_error) << started.text;
    EXPECT_EQ(started.text.find("Iniciado."), 0u);
    // The call to run draws no frames, so the harness has to carry the program to its end before
    // the output is read.
    edh::run_until_idle(e.h, 100, 16);
    reply out;
    e.call("get_output", "{}", &out);
    EXPECT_EQ(text_of(get(get(out.result, "structuredContent"), "console")), edh::console(e.h));
    EXPECT_NE(out.text.find("Rodando: nao\nSaida:\n"), std::string::npos);
    // Comparing the two consoles would also hold if both were empty; finding the printed "oi"
    // rules that out.
    EXPECT_NE(edh::console(e.h).find("oi"), std::string::npos);
    reply stopped;
    // The program has already ended, so this also shows that stopping an idle editor gets a normal
    // answer.
    e.call("stop", "{}", &stopped);
    EXPECT_EQ(stopped.text.find("Parado.\nRodando: nao"), 0u);
}

TEST(EditorMcpTools, InterfaceToolsReadTheTreeOfTheLastFrame) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    // The interface tools read what the last frame drew, so one frame must come first.
    edh::frame(e.h);
    reply tree;
    e.call("ui_tree", "{}", &tree);
    ASSERT_FALSE(tree.is_error) << tree.text;
    EXPECT_EQ(tree.text.find("Quovix, "), 0u) << tree.text;
    // Each text names the part that failed: a role that does not exist, a container that was not
    // found, or a known role with no element of that name.
    struct Case {
        std::string args;
        std::string text;
    } cases[] = {
        {R"({"role": "janela", "name": "x"})",
         "Papel \"janela\" desconhecido (ex.: botão, aba, bloco)"},
        {R"({"within": "Nada aqui", "name": "x"})",
         "Nao achei \"Nada aqui\" na interface (veja ui_tree)"},
        {R"({"role": "botão", "name": "Nenhum botao assim"})",
         "Nao achei botão \"Nenhum botao assim\" na interface (veja ui_tree)"},
    };
    for (const Case& c : cases) {
        reply out;
        e.call("ui_action", c.args, &out);
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, c.text);
    }
    reply typed;
    // The text is acceptable and the key is not; the whole call must answer as an error that lists
    // the keys it knows.
    e.call("ui_type", R"({"text": "abc", "key": "f5"})", &typed);
    EXPECT_TRUE(typed.is_error);
    EXPECT_EQ(typed.text, "Tecla \"f5\" desconhecida (enter, escape, backspace, delete, tab)");
}

namespace {

// A tool made for the test that confirms a library path from inside a tool call, the state in
// which the refusal applies. It answers with the editor's status text, so the test can read the
// outcome there.
void commit_library(void* context, qv_mcp_req* req) {
    ed_state* ed = static_cast<ed_state*>(context);
    path_commit(ed, 1, "/tmp/nao-existe/libnada.so");
    qv_mcp_req_text(req, "%s", ed->status);
}

// Static, so the pointer given to the server stays valid for as long as any editor lives.
const qv_mcp_tool s_commit_tool = {.name = "commit_library", .handler = commit_library};

}  // namespace

// An agent that reaches the file dialog cannot load code into the program.
TEST(EditorMcpTools, LibraryPathsAreRefusedDuringAToolCall) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    // Registered on this editor's own server, so the call below goes through ed_mcp_handle like
    // any built-in tool.
    ASSERT_TRUE(
        qv_mcp_server_add_tool(static_cast<qv_mcp_server*>(e.ed->mcp), &s_commit_tool, e.ed));
    reply out;
    e.call("commit_library", "{}", &out);
    // The text must be the refusal itself. The file does not exist either, so a failed attempt to
    // load it would also be an error, but with other words.
    EXPECT_EQ(out.text, "Carregar library pelo MCP nao e permitido: /tmp/nao-existe/libnada.so");
    // The mark that a tool is running must be down again after the call; otherwise the refusal
    // would outlast it.
    EXPECT_FALSE(ed_mcp_in_call());
}

// list_stacks writes every stack's text in one pass of the notation; each equals the text
// that get_scratchblocks writes for that stack alone.
TEST(EditorMcpTools, ListStacksTextsEqualEachStackWrittenAlone) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    ASSERT_EQ(edh::build(e.h, k_program), 2);
    reply added;
    // Adds a third stack written as text to the two built from JSON, so both origins are compared.
    // The string is raw, so its \n reaches the JSON parser as an escape.
    e.call("add_scratchblocks", R"({"code": "quando a bandeira for clicado\ndiga [oi]"})", &added);
    ASSERT_FALSE(added.is_error) << added.text;
    reply out;
    e.call("list_stacks", "{}", &out);
    qv_json_node* stacks = get(get(out.result, "structuredContent"), "stacks");
    ASSERT_EQ(qv_json_array_length(stacks), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        qv_json_node* s = at(stacks, i);
        std::string text = text_of(get(s, "scratchblocks"));
        EXPECT_FALSE(text.empty());
        reply alone;
        int id = (int)qv_json_as_number(get(s, "id"), -1);
        e.call("get_scratchblocks", R"({"stack": )" + std::to_string(id) + "}", &alone);
        EXPECT_EQ(alone.text, text);
    }
}

// Blocks an agent frees while a loop runs are never reached again by the run: the runtime
// blocks it built for them are forgotten with the edit (the sanitizer build checks the rest).
TEST(EditorMcpTools, EditsDuringARunReachNoStaleRuntimeBlock) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    ASSERT_EQ(edh::build(e.h, R"({"clear": true, "stacks": [{"x": 40, "y": 40, "blocks": [
        {"type": "Events.WhenRun"},
        {"type": "Control.Forever", "id": "loop", "mouths": [[
            {"type": "IO.Print", "inputs": ["velho", ""], "id": "print"},
            {"type": "Stage.Line", "inputs": ["0", "0", "1", "1"]}]]}]}]})"),
              1);
    std::string loop = std::to_string(edh::block(e.h, "loop"));
    std::string print = std::to_string(edh::block(e.h, "print"));
    edh::flag(e.h);
    // A few slices let the endless loop run, so the edits below hit a program that has already
    // used these blocks.
    for (int i = 0; i < 3; ++i) edh::slice(e.h);
    ASSERT_TRUE(e.ed->running);
    for (int round = 0; round < 3; ++round) {
        reply gone;
        e.call("delete_block", R"({"block": )" + print + "}", &gone);
        ASSERT_FALSE(gone.is_error) << gone.text;
        reply made;
        e.call("add_block",
               R"({"type": "IO.Print", "inputs": ["novo"], "into": )" + loop + R"(, "mouth": 0})",
               &made);
        ASSERT_FALSE(made.is_error) << made.text;
        // The next round must delete the block added in this one, so its id replaces the old one.
        print = std::to_string(
            (int)qv_json_as_number(get(get(made.result, "structuredContent"), "block"), -1));
        for (int i = 0; i < 3; ++i) edh::slice(e.h);
    }
    EXPECT_TRUE(e.ed->running);
    std::string console = edh::console(e.h);
    // Must be checked before the comparison below: if "novo" were never printed, rfind would give
    // npos, the greatest value, and the comparison would hold anyway.
    EXPECT_NE(console.rfind("novo"), std::string::npos);
    // The last "novo" comes after the last "velho", so the deleted print did not run again once
    // the new one had started.
    EXPECT_GT(console.rfind("novo"), console.rfind("velho"));
    edh::stop(e.h);
}

TEST(EditorMcpTools, EditorStateAndBlockTypesAreListed) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    reply state;
    e.call("get_editor", "{}", &state);
    EXPECT_EQ(state.text.find("Abas:\n  0. Código (Blocos)  <- atual\nCategorias: "), 0u)
        << state.text;
    EXPECT_NE(state.text.find("\nRodando: nao\n"), std::string::npos);
    // "repita" is in the label of Control.Repeat, not in its name.
    reply found;
    e.call("list_block_types", R"({"query": "repita"})", &found);
    ASSERT_FALSE(found.is_error);
    qv_json_node* types = get(get(found.result, "structuredContent"), "types");
    bool repeat = false;
    for (uint32_t i = 0; i < qv_json_array_length(types); ++i) {
        qv_json_node* t = at(types, i);
        // The search may match other types too; only Control.Repeat is looked at, and the flag
        // checked after the loop shows that it was there.
        if (text_of(get(t, "type")) != "Control.Repeat") continue;
        repeat = true;
        EXPECT_EQ(text_of(get(t, "label")), "repita %1 vezes");
        EXPECT_EQ(text_of(get(t, "shape")), "c");
        EXPECT_EQ(text_of(get(at(get(t, "inputs"), 0), "kind")), "numero");
    }
    EXPECT_TRUE(repeat);
    reply none;
    e.call("list_block_types", R"({"category": "Nada"})", &none);
    EXPECT_EQ(none.text,
              "Nenhum tipo de bloco com esses filtros (veja as categorias em get_editor).");
}

// A user block is listed by its own label while its definition exists; once the stack
// defining it is deleted it is no longer offered, though its type lives on.
TEST(EditorMcpTools, AUserBlockIsListedByItsNameWhileItsDefinitionExists) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    const char* definition = R"({"clear": true, "stacks": [{"blocks": [
        {"type": "Port.Define", "inputs": ["dobro"]},
        {"type": "IO.Print", "inputs": ["dois", ""]}]}]})";
    std::string error;
    ASSERT_EQ(edh::build(e.h, definition, &error), 1) << error;
    // Gives the runtime a type for the definition at once; this test draws no frames and so calls
    // it directly.
    define_sync(e.ed);
    ASSERT_NE(qv_type_block_find(e.ed->runtime, "User.dobro"), nullptr);
    reply defined;
    e.call("list_block_types", R"({"query": "dobro"})", &defined);
    EXPECT_EQ(defined.text.rfind("Meus Blocos | User.dobro | dobro | ", 0), 0u) << defined.text;
    qv_json_node* types = get(get(defined.result, "structuredContent"), "types");
    ASSERT_EQ(qv_json_array_length(types), 1u) << defined.structured;
    EXPECT_EQ(text_of(get(at(types, 0), "label")), "dobro");

    ASSERT_EQ(edh::build(e.h, R"({"clear": true, "stacks": []})", &error), 0) << error;
    // The type is still in the runtime, so its absence from the list below must come from the
    // definition being gone and not from the type being removed.
    ASSERT_NE(qv_type_block_find(e.ed->runtime, "User.dobro"), nullptr);
    reply gone;
    e.call("list_block_types", R"({"query": "dobro"})", &gone);
    EXPECT_EQ(gone.text,
              "Nenhum tipo de bloco com esses filtros (veja as categorias em get_editor).");
}

// A variable's text is cut to 127 bytes on a character boundary in both forms of the report.
// A value of 300 characters (350 bytes: 50 of them accented) is answered whole, in the text
// and in the structured result.
TEST(EditorMcpTools, OutputReportGivesLongVariablesWhole) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    // Variables are global to the process, so those left by earlier tests are cleared before the
    // report is read.
    qv_vars_clear();
    std::string accented;
    // Every sixth character is accented, from the first on: 50 of two bytes and 250 of one make
    // 350 bytes.
    for (int i = 0; i < 300; ++i) accented += i % 6 ? "a" : "é";
    // The value comes from a plugged Literal.Text, which has room for 511 bytes; the 350 bytes
    // would not fit a field of 63.
    std::string program = R"({"clear": true, "stacks": [{"blocks": [{"type": "Events.WhenRun"},
        {"type": "Variables.Set", "inputs": ["texto", {"type": "Literal.Text", "literal": ")" +
                          accented + R"("}]}]}]})";
    ASSERT_EQ(edh::build(e.h, program.c_str()), 1);
    edh::flag(e.h);
    edh::run_until_idle(e.h, 100, 16);
    reply out;
    e.call("get_output", "{}", &out);
    std::string value =
        text_of(get(get(get(out.result, "structuredContent"), "variables"), "texto"));
    ASSERT_EQ(accented.size(), 350u);
    EXPECT_EQ(value, accented);
    EXPECT_NE(out.text.find("Variaveis:\n  texto = " + accented + "\n"), std::string::npos)
        << out.text;
    qv_vars_clear();
}

// The stacks an answer reports carry their whole scratchblocks text, in the text and in the
// structured result, for add_scratchblocks, list_stacks and replace_stack: a stack of
// about 2 KB of text (a cut at 511 bytes would drop most of it). And one call that makes 530
// stacks says 530, and how many it lists.
TEST(EditorMcpTools, AnswersCarryWholeStacksAndTrueCounts) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    ASSERT_EQ(edh::build(e.h, R"({"clear": true, "stacks": []})"), 0);
    // The hat and 50 lines of about 46 bytes each come to some 2300 bytes, comfortably over the
    // 2000 that whole_in asks for.
    std::string code = "quando a bandeira for clicado\\n";
    for (int i = 0; i < 50; ++i)
        code += "diga [a linha numero " + std::to_string(i) + " de uma pilha comprida]\\n";
    // Requires the first stack's structured text to be long and to appear unbroken in the text
    // answer. Failures print the size or the beginning only, as the texts are large. A failed
    // ASSERT leaves the lambda, not the test.
    auto whole_in = [](const reply& r, const char* what) {
        qv_json_node* stacks = get(get(r.result, "structuredContent"), "stacks");
        ASSERT_GE(qv_json_array_length(stacks), 1u) << what << ": " << r.text.substr(0, 300);
        std::string text = text_of(get(at(stacks, 0), "scratchblocks"));
        EXPECT_GT(text.size(), 2000u) << what;
        EXPECT_NE(r.text.find(text), std::string::npos)
            << what << ": the text answer holds " << r.text.size() << " bytes";
    };
    reply added;
    e.call("add_scratchblocks", R"({"code": ")" + code + R"("})", &added);
    ASSERT_FALSE(added.is_error) << added.text;
    whole_in(added, "add_scratchblocks");
    EXPECT_EQ(added.text.rfind("1 pilha(s) na aba", 0), 0u) << added.text.substr(0, 200);
    reply listed;
    e.call("list_stacks", "{}", &listed);
    whole_in(listed, "list_stacks");
    int32_t root = (int32_t)qv_json_as_number(
        get(at(get(get(added.result, "structuredContent"), "stacks"), 0), "id"), -1);
    reply replaced;
    e.call("replace_stack",
           R"({"stack": )" + std::to_string(root) + R"(, "code": ")" + code + R"("})", &replaced);
    ASSERT_FALSE(replaced.is_error) << replaced.text;
    whole_in(replaced, "replace_stack");

    std::string many;
    // The blank line after each pair of lines ends a stack, so this makes 530 stacks of two blocks
    // and not one long stack.
    for (int i = 0; i < 530; ++i)
        many += "quando a bandeira for clicado\\ndiga [" + std::to_string(i) + "]\\n\\n";
    ASSERT_EQ(edh::build(e.h, R"({"clear": true, "stacks": []})"), 0);
    reply lots;
    e.call("add_scratchblocks", R"({"code": ")" + many + R"("})", &lots);
    ASSERT_FALSE(lots.is_error) << lots.text.substr(0, 300);
    // The pool itself is counted first, so the numbers in the answers are compared with what was
    // really made.
    EXPECT_EQ(e.pool()->tops_count, 530);
    EXPECT_EQ(lots.text.rfind("530 pilha(s) na aba", 0), 0u) << lots.text.substr(0, 300);
    // Only the first line is searched, because the stacks listed after it could contain the same
    // words.
    size_t head = lots.text.find('\n');
    EXPECT_NE(lots.text.substr(0, head).find("64 primeiras"), std::string::npos)
        << "says how many it lists: " << lots.text.substr(0, head);
    qv_json_node* answer = get(lots.result, "structuredContent");
    // "count" is how many stacks were made and "listed" how many the answer carries; the second
    // must equal the length of the array, whatever the limit is.
    EXPECT_EQ(qv_json_as_number(get(answer, "count"), -1), 530);
    EXPECT_EQ(qv_json_as_number(get(answer, "listed"), -1),
              (double)qv_json_array_length(get(answer, "stacks")));
    reply counted;
    e.call("list_stacks", "{}", &counted);
    EXPECT_NE(counted.text.find(": 530 pilha(s)"), std::string::npos)
        << counted.text.substr(0, 200);
}

TEST(EditorMcpTools, ScratchblocksOfAnEmptyTabAndOfATabWithoutStacks) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    reply made;
    e.call("new_tab", R"({"name": "Vazia"})", &made);
    ASSERT_FALSE(made.is_error) << made.text;
    reply empty;
    e.call("get_scratchblocks", R"({"tab": "Vazia"})", &empty);
    // An empty block tab is a normal answer with a placeholder text; a tab that cannot have
    // blocks, below, is an error.
    EXPECT_FALSE(empty.is_error);
    EXPECT_EQ(empty.text, "(aba vazia)");
    ASSERT_TRUE(tab_new_kind(e.ed, "Desenho", false, ED_TAB_IMAGE));
    reply image;
    // Addressed by number: the starting tab is 0, "Vazia" is 1 and the image tab is 2.
    e.call("get_scratchblocks", R"({"tab": 2})", &image);
    EXPECT_TRUE(image.is_error);
    EXPECT_EQ(image.text, "A aba \"Desenho\" nao e de blocos");
}

// Bytes that are no UTF-8 (an encoded surrogate, overlong forms, bytes that never occur)
// become U+FFFD before they reach a block, a tab or a reply: every reply is UTF-8 and JSON
// to a strict reader.
TEST(EditorMcpTools, BytesThatAreNoUtf8BecomeReplacementCharacters) {
    Editor e;
    ASSERT_NE(e.ed, nullptr);
    const std::string fffd = "\xEF\xBF\xBD";
    // The raw string is interrupted for the bytes because escapes such as \xFF are not read inside
    // one. Each of the two bad bytes becomes its own replacement character, and the echoed id
    // shows both.
    qv_json_node* pong = e.rpc(R"({"jsonrpc":"2.0","id":")"
                               "\xFF\xFF"
                               R"(","method":"ping"})");
    EXPECT_EQ(text_of(get(pong, "id")), fffd + fffd);
    qv_json_release(pong);

    reply added;
    e.call("add_scratchblocks",
           R"({"code": "say [)"
           "\xED\xA0\x80\xFF"
           R"(]"})",
           &added);
    ASSERT_FALSE(added.is_error) << added.text;
    qv_json_node* stack = at(get(get(added.result, "structuredContent"), "stacks"), 0);
    int32_t say = (int32_t)qv_json_as_number(get(at(get(stack, "blocks"), 0), "id"), -1);
    ASSERT_NE(blk_at(e.pool(), say), nullptr);
    // One replacement for each bad byte: three for the encoded surrogate and one for the lone
    // 0xFF. At three bytes each they take 12, well within the field.
    const std::string stored = fffd + fffd + fffd + fffd;
    EXPECT_EQ(std::string(e.pool()->blocks[say].input_text[0]), stored);
    reply read;
    e.call("get_scratchblocks", R"({"stack": )" + std::to_string(say) + "}", &read);
    EXPECT_NE(read.text.find("[" + stored + "]"), std::string::npos) << read.text;

    // The order matters. The rows that use `say` end with replace_stack, which removes that block,
    // and new_tab then makes another tab current for the rows after it. Each bad byte counts once,
    // so "a" with two of them shows two replacements. An object given as an input is stored as its
    // JSON text. The last two rows fail because nothing has that name, and their messages must
    // quote the repaired text.
    struct Case {
        const char* tool;
        std::string args;
        bool is_error;
        std::string shown;  // in the answer's text
    } cases[] = {
        {"set_inputs",
         R"({"block": )" + std::to_string(say) +
             R"(, "inputs": [")"
             "a\xC0\xAF"
             R"("]})",
         false, "a" + fffd + fffd},
        {"set_inputs",
         R"({"block": )" + std::to_string(say) +
             R"(, "inputs": [{"k)"
             "\xF8"
             R"(": 1}]})",
         false, "{\"k" + fffd + "\":1}"},
        {"add_block",
         R"({"type": "IO.Print", "inputs": [")"
         "\xE0\x80\xAF"
         R"("]})",
         false, fffd + fffd + fffd},
        {"replace_stack",
         R"({"stack": )" + std::to_string(say) +
             R"(, "code": "say [b)"
             "\xF4\x90\x80\x80"
             R"(]"})",
         false, "b" + fffd + fffd + fffd + fffd},
        {"new_tab",
         R"({"name": "aba)"
         "\xFE"
         R"("})",
         false, "aba" + fffd},
        {"select_tab",
         R"({"tab": ")"
         "\xFF"
         R"(x"})",
         true, fffd + "x"},
        {"add_block",
         R"({"type": "IO.)"
         "\xC1\xBF"
         R"("})",
         true, "IO." + fffd + fffd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + (" " + c.args));
        reply out;
        e.call(c.tool, c.args, &out);
        EXPECT_EQ(out.is_error, c.is_error) << out.text;
        EXPECT_NE(out.text.find(c.shown), std::string::npos) << out.text;
    }
    // The new tab's name was repaired before it was stored, and the failed select_tab left that
    // tab current.
    EXPECT_EQ(std::string(e.ed->tabs[e.ed->current_tab].name), "aba" + fffd);
    reply back;
    // Goes back to the first tab, so that the pool checked below is the one the edits wrote to.
    e.call("select_tab", R"({"tab": 0})", &back);
    EXPECT_FALSE(back.is_error) << back.text;
    reply listed;
    e.call("list_stacks", "{}", &listed);
    // Every field now holds UTF-8 that the store keeps as it came.
    for (int32_t i = 0; i < e.pool()->count; ++i) {
        const ed_block* b = blk_at(e.pool(), i);
        if (!b) continue;
        for (const char* t : b->input_text) {
            size_t n = std::strlen(t);
            // The valid prefix must reach the end of the text: no field holds a bad byte or a
            // character cut in half.
            EXPECT_EQ(quovix::util::utf8_valid_prefix(t, n), n) << i;
        }
    }
    // One reply for each case and five others: the ping, the added stack, its reading, the return
    // to tab 0 and the list. This makes sure the strict check below has all of them to read.
    ASSERT_GE(e.replies.size(), std::size(cases) + 5);
    EXPECT_EQ(strict_json::problems(e.replies), "");
}
