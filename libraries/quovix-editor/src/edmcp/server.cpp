// The editor's MCP server: created with the editor instance, polled once per frame from
// the editor's evaluation, freed with the instance. The 22 tools are registered here in
// the order agents see them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "edmcp.h"
#include "quovix/util/utf8.h"

namespace {

// Schema pieces shared by several tools.
#define TAB_PROP                                                  \
    "\"tab\":{\"description\":\"Aba (nome ou numero); padrao: a " \
    "atual\",\"type\":[\"string\",\"integer\"]}"
// Builds the key by joining literals, so `name` must itself be a literal: UID_PROP("stack") yields
// the property "stack_uid". Like the other property pieces, it neither starts nor ends with a
// comma; whoever uses it writes the commas between.
#define UID_PROP(name)                                       \
    "\"" name "_uid\":{\"description\":\"uid do bloco " name \
    " em list_stacks: recusa se o bloco mudou\",\"type\":\"integer\"}"
// A whole schema, unlike the pieces around it: it goes straight into .input_schema and allows no
// properties.
#define NO_ARGS "{\"type\":\"object\",\"additionalProperties\":false}"
// The quotes in the example are escaped twice, once for C++ and once for JSON. An agent reads
// {"vezes": 10}.
#define INPUTS_PROP                                                             \
    "\"inputs\":{\"description\":\"Valores dos campos: {\\\"vezes\\\": 10} ou " \
    "[10]\",\"type\":[\"object\",\"array\"]}"
// Shared by add_block and move_block, so a change here alters the arguments both advertise. The
// uid properties for "below" and "into" are part of it.
#define PLACE_PROPS                                                                     \
    "\"x\":{\"description\":\"Posicao na area de scripts (padrao: um lugar "            \
    "livre)\",\"type\":\"number\"},"                                                    \
    "\"y\":{\"type\":\"number\"},"                                                      \
    "\"below\":{\"description\":\"Encaixa embaixo deste bloco\",\"type\":\"integer\"}," \
    "\"into\":{\"description\":\"Bloco que recebe: num campo (input) ou numa boca "     \
    "(mouth)\",\"type\":\"integer\"},"                                                  \
    "\"input\":{\"description\":\"Campo do bloco into (nome ou "                        \
    "numero)\",\"type\":[\"string\",\"integer\"]},"                                     \
    "\"mouth\":{\"description\":\"Boca do bloco C into (0 = "                           \
    "primeira)\",\"type\":\"integer\"}," UID_PROP("below") "," UID_PROP("into")
// Always brings "stack_uid" along with "stack", so a tool that takes a stack also offers the check
// by uid. BLOCK_PROP does the same for "block".
#define STACK_PROP(what) \
    "\"stack\":{\"description\":\"" what "\",\"type\":\"integer\"}," UID_PROP("stack")
#define BLOCK_PROP                                                                              \
    "\"block\":{\"description\":\"Id do bloco (list_stacks)\",\"type\":\"integer\"}," UID_PROP( \
        "block")
#define CODE_PROP "\"code\":{\"description\":\"Texto em scratchblocks\",\"type\":\"string\"}"
#define PATH_PROP "\"path\":{\"description\":\"Arquivo do projeto\",\"type\":\"string\"}"
// The text lands unescaped inside a JSON string, so a quote or backslash in it would need escaping
// for JSON as well as for C++.
#define STR_PROP(name, text) "\"" name "\":{\"description\":\"" text "\",\"type\":\"string\"}"

// Short names to keep the table readable. They combine with |, as in R | I; a tool with flags 0
// claims none of the three.
enum { R = QV_MCP_READ_ONLY, D = QV_MCP_DESTRUCTIVE, I = QV_MCP_IDEMPOTENT };

// The server is given the address of each entry, so the table is static and must outlive it.
// Schemas are joined from literals: a missing comma or brace still compiles and shows up only as
// broken JSON, so parse the schema after changing one. Descriptions and k_instructions mention
// tools by name, and a renamed tool has to be changed there too.
const qv_mcp_tool s_tools[] = {
    {.name = "get_editor",
     .title = "Estado do editor",
     .description = "Abas, categorias da paleta e se ha scripts rodando.",
     .input_schema = NO_ARGS,
     .flags = R | I,
     .handler = tool_get_editor},
    {.name = "list_block_types",
     .title = "Tipos de bloco",
     .description = "Tipos de bloco da paleta com rotulo, categoria, formato e campos; filtra por "
                    "categoria ou por parte do nome.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" STR_PROP(
         "category",
         "Categoria da paleta (nome exato)") "," STR_PROP("query",
                                                          "Parte do nome ou do rotulo") "}}",
     .flags = R | I,
     .handler = tool_list_block_types},
    {.name = "list_stacks",
     .title = "Pilhas da aba",
     .description = "Cada pilha da aba com posicao, codigo em scratchblocks e seus blocos com ids, "
                    "uids e relacoes.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" TAB_PROP "}}",
     .flags = R | I,
     .handler = tool_list_stacks},
    {.name = "get_scratchblocks",
     .title = "Pilha em scratchblocks",
     .description = "Uma pilha, ou a aba inteira sem stack, como texto em scratchblocks.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" TAB_PROP
                     "," STACK_PROP("Id de um bloco da pilha; sem ele, a aba inteira") "}}",
     .flags = R | I,
     .handler = tool_get_scratchblocks},
    {.name = "add_scratchblocks",
     .title = "Adicionar pilhas (scratchblocks)",
     .description = "Cria pilhas a partir de texto em scratchblocks, com os rotulos de "
                    "list_block_types.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" CODE_PROP "," TAB_PROP
                     ",\"x\":{\"description\":\"Posicao na area de scripts (padrao: um lugar "
                     "livre)\",\"type\":\"number\"},\"y\":{\"type\":\"number\"}},\"required\":["
                     "\"code\"]}",
     .flags = 0,
     .handler = tool_add_scratchblocks},
    {.name = "replace_stack",
     .title = "Trocar uma pilha",
     .description = "Troca uma pilha, no mesmo lugar, pelo codigo em scratchblocks dado.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" STACK_PROP(
         "Id de um bloco da pilha") "," CODE_PROP "," TAB_PROP
                                    "},\"required\":[\"stack\",\"code\"]}",
     .flags = D,
     .handler = tool_replace_stack},
    {.name = "delete_stack",
     .title = "Apagar uma pilha",
     .description = "Apaga uma pilha inteira.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" STACK_PROP(
         "Id de um bloco da pilha") "," TAB_PROP "},\"required\":[\"stack\"]}",
     .flags = D | I,
     .handler = tool_delete_stack},
    {.name = "move_stack",
     .title = "Mover uma pilha",
     .description = "Move uma pilha para (x, y) na area de scripts.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" STACK_PROP(
         "Id de um bloco da pilha") ",\"x\":{\"type\":\"number\"},\"y\":{\"type\":\"number\"}"
                                    "," TAB_PROP "},\"required\":[\"stack\",\"x\",\"y\"]}",
     .flags = I,
     .handler = tool_move_stack},
    {.name = "add_block",
     .title = "Adicionar um bloco",
     .description = "Cria um bloco, solto ou encaixado (below, into + input ou mouth).",
     .input_schema = "{\"type\":\"object\",\"properties\":{\"type\":{\"description\":\"Tipo do "
                     "bloco (list_block_types)\",\"type\":\"string\"}," INPUTS_PROP "," PLACE_PROPS
                     "," TAB_PROP "},\"required\":[\"type\"]}",
     .flags = 0,
     .handler = tool_add_block},
    {.name = "move_block",
     .title = "Mover um bloco",
     .description = "Move um bloco (com os de baixo, ou sozinho com alone) para um lugar livre "
                    "ou um encaixe.",
     .input_schema =
         "{\"type\":\"object\",\"properties\":{" BLOCK_PROP
         ",\"alone\":{\"description\":\"Move so este bloco; os de baixo ficam\","
         "\"type\":\"boolean\"}," PLACE_PROPS "," TAB_PROP "},\"required\":[\"block\"]}",
     .flags = 0,
     .handler = tool_move_block},
    {.name = "delete_block",
     .title = "Apagar um bloco",
     .description = "Apaga um bloco; os de baixo sobem, ou vao junto com with_below.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" BLOCK_PROP
                     ",\"with_below\":{\"description\":\"Apaga tambem os blocos de baixo\","
                     "\"type\":\"boolean\"}," TAB_PROP "},\"required\":[\"block\"]}",
     .flags = D,
     .handler = tool_delete_block},
    {.name = "set_inputs",
     .title = "Mudar campos de um bloco",
     .description = "Escreve os textos dos campos de um bloco.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" BLOCK_PROP "," INPUTS_PROP "," TAB_PROP
                     "},\"required\":[\"block\",\"inputs\"]}",
     .flags = I,
     .handler = tool_set_inputs},
    {.name = "run",
     .title = "Rodar",
     .description = "Bandeira verde, ou so a pilha de um bloco com stack.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" STACK_PROP(
         "Id de um bloco da pilha a rodar") "," TAB_PROP "}}",
     .flags = 0,
     .handler = tool_run},
    {.name = "stop",
     .title = "Parar",
     .description = "Para todos os scripts.",
     .input_schema = NO_ARGS,
     .flags = I,
     .handler = tool_stop},
    {.name = "get_output",
     .title = "Saida",
     .description = "Console, variaveis e se ha scripts rodando.",
     .input_schema = NO_ARGS,
     .flags = R | I,
     .handler = tool_get_output},
    {.name = "new_tab",
     .title = "Nova aba",
     .description = "Cria uma aba de blocos vazia e a seleciona.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" STR_PROP("name", "Nome da aba") "}}",
     .flags = 0,
     .handler = tool_new_tab},
    {.name = "select_tab",
     .title = "Selecionar aba",
     .description = "Mostra uma aba.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" TAB_PROP "},\"required\":[\"tab\"]}",
     .flags = I,
     .handler = tool_select_tab},
    {.name = "save_project",
     .title = "Salvar projeto",
     .description = "Salva o projeto como JSON, sobrescrevendo o arquivo.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" PATH_PROP "},\"required\":[\"path\"]}",
     .flags = D | I,
     .handler = tool_save_project},
    {.name = "open_project",
     .title = "Abrir projeto",
     .description = "Abre um projeto JSON ou um arquivo .txt em scratchblocks, no lugar do que "
                    "esta aberto.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" PATH_PROP "},\"required\":[\"path\"]}",
     .flags = D,
     .handler = tool_open_project},
    {.name = "ui_tree",
     .title = "Interface (arvore acessivel)",
     .description = "A interface como uma arvore de componentes.",
     .input_schema = "{\"type\":\"object\",\"properties\":{" STR_PROP(
         "within", "Nome de um componente: so a sua subarvore") "}}",
     .flags = R | I,
     .handler = tool_ui_tree},
    {.name = "ui_action",
     .title = "Usar a interface",
     .description = "Age sobre um componente da interface (ativar, menu, editar ou soltar "
                    "sobre outro).",
     .input_schema =
         "{\"type\":\"object\",\"properties\":{" STR_PROP("role", "Papel (ex.: botão, aba, bloco)") "," STR_PROP(
             "name",
             "Nome do componente (ou parte dele)") "," STR_PROP("within",
                                                                "Procura so dentro deste "
                                                                "componente") ",\"action\":{"
                                                                              "\"type\":\"string\","
                                                                              "\"enum\":["
                                                                              "\"activate\","
                                                                              "\"menu\",\"edit\","
                                                                              "\"drop\"]}"
                                                                              "," STR_PROP(
                                                                                  "target_role",
                                                                                  "Papel do alvo "
                                                                                  "de drop") "," STR_PROP("target_name",
                                                                                                          "Nome do alvo de drop") "," STR_PROP("target_within",
                                                                                                                                               "Procura o alvo so dentro deste componente") "},\"required\":[\"name\"]}",
     .flags = 0,
     .handler = tool_ui_action},
    {.name = "ui_type",
     .title = "Digitar",
     .description = "Digita texto no componente com o foco e/ou aperta uma tecla.",
     .input_schema =
         "{\"type\":\"object\",\"properties\":{" STR_PROP("text", "Texto a digitar") "," STR_PROP(
             "key", "enter, escape, backspace, delete ou tab") "}}",
     .flags = 0,
     .handler = tool_ui_type},
};

// Handed to the server when it is created, as general guidance for agents. It names tools from
// s_tools and describes how they fit together, so both must be kept in step.
const char k_instructions[] =
    "Quovix e um editor de programas feitos de blocos graficos. "
    "Leia as pilhas com list_stacks (codigo em scratchblocks + ids dos blocos) e edite com "
    "add_scratchblocks / replace_stack (codigo inteiro) ou add_block / move_block / set_inputs "
    "/ delete_block (bloco a bloco). Os rotulos aceitos estao em list_block_types. Rode com run "
    "e leia o resultado com get_output. Posicoes (x, y) sao da area de scripts; ids valem "
    "dentro de uma aba.";

constexpr long k_default_port = 7811;
// Counts the first port too: from the default the attempts run from 7811 to 7820.
constexpr int k_ports_tried = 10;

// A count and not a flag: if a call were handled inside another, the end of the inner one must not
// make ed_mcp_in_call false while the outer still runs.
int s_in_call = 0;
// Holds the latest refusal until it is taken; an empty string means there is none. It is shared by
// all editors of the process, not kept per ed_state.
char s_refusal[256];

// The first port from QUOVIX_MCP_PORT: 0 when the server must not listen.
long first_port(void) {
    // An unset or empty variable means the default port, which differs from "0": that one turns
    // listening off.
    const char* v = std::getenv("QUOVIX_MCP_PORT");
    if (!v || !v[0]) return k_default_port;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for a new one.
    errno = 0;
    long port = std::strtol(v, nullptr, 10);
    // Covers zero, negative numbers and text that does not start with a number, for which strtol
    // gives 0. These turn listening off without a message, while a port that is too large is
    // reported.
    if (port <= 0) return 0;
    // Checked before it becomes an int: 70000 must not wrap to a port that exists.
    if (errno == ERANGE || port > 65535) {
        // The precision limits how much of the variable is echoed to 40 bytes.
        std::fprintf(stderr, "[quovix] servidor MCP: porta invalida em QUOVIX_MCP_PORT: %.40s\n",
                     v);
        return 0;
    }
    return port;
}

}  // namespace

// True from the moment ed_mcp_poll or ed_mcp_handle enters the server until it returns, so code
// reached from a tool can tell that an agent set it going.
bool ed_mcp_in_call(void) { return s_in_call > 0; }

// Leaves a reason for the tool that is running to pick up. A second refusal replaces the first.
// Null or empty text becomes "?", since an empty buffer would read as no refusal at all.
void ed_mcp_refuse(const char* text) {
    quovix::util::utf8_copy(s_refusal, sizeof s_refusal, text && text[0] ? text : "?");
}

// Reading also clears, so a refusal is reported once. The interface tools call it with a null
// `out` before acting, to drop anything left over, and again afterwards to learn whether their own
// action was refused. The result is true even when there was no room to copy the text.
bool ed_mcp_take_refusal(char* out, size_t size) {
    bool refused = s_refusal[0] != 0;
    if (refused && out && size) quovix::util::utf8_copy(out, size, s_refusal);
    s_refusal[0] = 0;
    return refused;
}

// Creates the server, registers the tools and then looks for a port. Failing to listen does not
// undo the rest: ed->mcp stays set, and ed_mcp_handle can still pass messages to it. If the server
// cannot be created, ed->mcp is left as it was.
void ed_mcp_start(ed_state* ed) {
    qv_mcp_server* server = qv_mcp_server_new("quovix-editor", "1.0.0", k_instructions);
    if (!server) return;
    // Done before listening, so a client that connects finds the full list. `ed` becomes the
    // context that the handlers cast back.
    for (const qv_mcp_tool& tool : s_tools) qv_mcp_server_add_tool(server, &tool, ed);
    ed->mcp = server;
    long first = first_port();
    // The port is 0 when listening was turned off or the variable was invalid; the server stays
    // usable through ed_mcp_handle.
    if (first <= 0) return;
    // Moves on to the next port when one cannot be opened, for example because another editor
    // holds it. The second condition keeps the range valid: starting from 65530 it makes six
    // attempts, up to 65535. `port` stays a long until it is known to fit.
    for (long port = first; port < first + k_ports_tried && port <= 65535; ++port) {
        if (!qv_mcp_server_listen(server, (int)port)) continue;
        // Prints the port in use, which may not be the one asked for; this line is where a user
        // finds the address to give to an agent.
        std::fprintf(stderr, "[quovix] servidor MCP em http://127.0.0.1:%d/mcp\n",
                     qv_mcp_server_port(server));
        return;
    }
    std::fprintf(stderr, "[quovix] servidor MCP: nenhuma porta livre a partir de %ld\n", first);
}

// Tool calls run with the editor as the active one and with the appear animation on, so
// blocks an agent creates pop in like those of an import.
void ed_mcp_poll(ed_state* ed) {
    if (!ed || !ed->mcp) return;
    // Kept to be put back at the end: with several editors in one process, polling this one must
    // not change which is active for the code that follows.
    ed_state* active = g_active_ed;
    g_active_ed = ed;
    ed->appear = 1;
    // Starts again at each poll, so the blocks made during one poll are counted from zero.
    ed->appear_counter = 0;
    ++s_in_call;
    // The handlers run inside this call, on the thread that polls, so they see the active editor
    // and the animation state set above.
    qv_mcp_server_poll(static_cast<qv_mcp_server*>(ed->mcp));
    --s_in_call;
    // The animation is switched off again here, so it applies to what is created during the poll
    // and not to later edits by the user.
    ed->appear = 0;
    g_active_ed = active;
}

// Passes one message to the server directly, with no port involved, and returns its reply. Null
// comes back at once, with `status` untouched, when there is no editor or no server. Unlike
// ed_mcp_poll it does not turn on the appear animation.
char* ed_mcp_handle(ed_state* ed, const char* message, int* status) {
    if (!ed || !ed->mcp) return nullptr;
    ed_state* active = g_active_ed;
    // Set and restored as in ed_mcp_poll, because the same handlers may run and depend on the
    // active editor.
    g_active_ed = ed;
    ++s_in_call;
    char* reply =
        qv_mcp_server_handle(static_cast<qv_mcp_server*>(ed->mcp), message, nullptr, status);
    --s_in_call;
    g_active_ed = active;
    return reply;
}

// Frees the server together with the editor instance. It must not run from inside a tool call, as
// the server would be freed while still handling it.
void ed_mcp_stop(ed_state* ed) {
    if (!ed) return;
    qv_mcp_server_free(static_cast<qv_mcp_server*>(ed->mcp));
    // With the pointer cleared, a later ed_mcp_poll or ed_mcp_handle returns early and does not
    // touch the freed server.
    ed->mcp = nullptr;
}

// Lends the server of the editor behind `scene`; ed_mcp_stop still frees it, so the pointer must
// not be kept beyond that. Null means that the scene has no editor or that its server was not
// created.
struct qv_mcp_server* qv_editor_mcp_server(qv_block* scene) {
    ed_state* ed = ed_of_scene(scene);
    return ed ? static_cast<qv_mcp_server*>(ed->mcp) : nullptr;
}
