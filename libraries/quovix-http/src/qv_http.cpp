// HTTP: fetching texts and background downloads as blocks.
//
// The library never links against the transports: every evaluation that needs the network
// finds "quovix-socket" and "quovix-ssl" by name and takes their published records.
#include <cstdlib>
#include <cstring>

#include "downloads.h"
#include "quovix.h"
#include "quovix/util/block_path.h"

namespace {

using namespace qv_http;

int32_t s_last_status;

// The transports, or false with the block's error set when TCP is missing.
bool find_interfaces(qv_rt* rt, net_interfaces* net) {
    net->socket = qv_net_api_find(rt);
    net->tls = qv_tls_api_find(rt);
    if (net->socket) return true;
    quovix_set_error(rt, "o HTTP precisa da library quovix-socket carregada");
    return false;
}

void fetch(qv_block* b, qv_rt* rt, const char* method, const char* body) {
    net_interfaces net;
    if (!find_interfaces(rt, &net)) return;
    const char* address = qv_block_input_text(b, rt, 0);
    char error[256];
    char* text =
        fetch_text(net, address ? address : "", method, body, &s_last_status, error, k_main_limits);
    if (!text) {
        quovix_set_error(rt, "%s", error);
        return;
    }
    qv_block_set_output(b, 0, qv_value_text(text));
    free(text);
}

void eval_get(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    fetch(b, rt, "GET", nullptr);
}

void eval_post(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* body = qv_block_input_text(b, rt, 1);
    // The address is read again by fetch; the body must outlive it.
    char* copy = strdup(body ? body : "");
    if (!copy) return;
    fetch(b, rt, "POST", copy);
    free(copy);
}

void eval_status(qv_block* b, qv_rt*) {
    b->dirty = 0;
    qv_block_set_output(b, 0, qv_value_integer(s_last_status));
}

// A download's file is resolved as every block that takes a path resolves it, so the
// blocks that ask about it and the ones that read it afterwards mean the same file. Null
// when the result does not fit the buffer; a download's record holds less (1023 bytes).
const char* download_file(const char* file, char (&buffer)[4096]) {
    return quovix::util::resolve_path(file ? file : "", buffer, sizeof buffer);
}

void eval_download(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    net_interfaces net;
    if (!find_interfaces(rt, &net)) return;
    const char* address = qv_block_input_text(b, rt, 0);
    char* url = strdup(address ? address : "");
    const char* file = qv_block_input_text(b, rt, 1);
    if (!url) return;
    char buffer[4096];
    const char* dest = file && file[0] ? download_file(file, buffer) : "";
    if (!file || !file[0]) {
        quovix_set_error(rt, "baixe: falta o arquivo de destino");
    } else if (strlen(url) >= 2048) {
        quovix_set_error(rt, "endereço longo demais (%zu caracteres)", strlen(url));
    } else if (!dest || strlen(dest) >= 1024) {
        quovix_set_error(rt, "nome de arquivo longo demais (%zu caracteres)",
                         strlen(dest ? dest : file));
    } else if (download_start(net, url, dest) == DOWNLOAD_BUSY) {
        quovix_set_error(rt, "'%s' já está sendo baixado", file);
    }
    free(url);
}

// A file that cannot be resolved names no download: "" is never a download's file.
download_status query(qv_block* b, qv_rt* rt) {
    char buffer[4096];
    const char* dest = download_file(qv_block_input_text(b, rt, 0), buffer);
    return download_query(dest ? dest : "");
}

void eval_done(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_block_set_output(b, 0, qv_value_integer(query(b, rt).finished ? 1 : 0));
}

void eval_progress(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    download_status st = query(b, rt);
    double p = 0;
    if (st.known && st.finished && !st.error[0])
        p = 1;
    else if (st.known && st.total > 0)
        p = (double)st.done_bytes / (double)st.total;
    qv_block_set_output(b, 0, qv_value_real(p));
}

void eval_bytes(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_block_set_output(b, 0, qv_value_integer(query(b, rt).done_bytes));
}

void eval_error(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_block_set_output(b, 0, qv_value_text(query(b, rt).error));
}

const qv_port_desc s_address[] = {{"endereço", QV_TEXT}};
const qv_port_desc s_address_body[] = {{"endereço", QV_TEXT}, {"corpo", QV_TEXT}};
const qv_port_desc s_address_file[] = {{"endereço", QV_TEXT}, {"arquivo", QV_TEXT}};
const qv_port_desc s_file[] = {{"arquivo", QV_TEXT}};
const qv_port_desc s_text[] = {{"texto", QV_TEXT}};
const qv_port_desc s_value[] = {{"valor", QV_NONE}};
const qv_port_desc s_finished[] = {{"terminou?", QV_INTEGER}};

const int32_t s_boolean_out[] = {QV_OUT_BOOLEAN};

const qv_block_def s_blocks[] = {
    QV_BLOCK("Http.Get", s_address, s_text, eval_get, "Busca o texto do endereço (GET; até 16 MB)",
             .label = "conteúdo de %1", .defaults = "https://example.com"),
    QV_BLOCK("Http.Post", s_address_body, s_text, eval_post,
             "Envia o corpo (JSON se começar com { ou [) e devolve a resposta",
             .label = "resposta de POST para %1 com %2", .defaults = "https://example.com|{}"),
    QV_BLOCK("Http.Status", nullptr, s_value, eval_status,
             "Status HTTP do último conteúdo/POST (200, 404...)",
             .label = "código da última resposta"),
    QV_BLOCK("Http.Download", s_address_file, nullptr, eval_download,
             "Começa a baixar o endereço para o arquivo (em segundo plano)",
             .label = "baixe %1 para %2", .defaults = "https://example.com|pagina.html"),
    QV_BLOCK("Http.Done", s_file, s_finished, eval_done,
             "Verdadeiro quando o download do arquivo acabou (bem ou mal)",
             .label = "download de %1 terminou?", .defaults = "pagina.html",
             .output_flags = s_boolean_out),
    QV_BLOCK("Http.Progress", s_file, s_value, eval_progress,
             "0 a 1 (0 enquanto o tamanho for desconhecido)",
             .label = "progresso do download de %1", .defaults = "pagina.html"),
    QV_BLOCK("Http.Bytes", s_file, s_value, eval_bytes, "Quantos bytes já chegaram",
             .label = "bytes baixados de %1", .defaults = "pagina.html"),
    QV_BLOCK("Http.Error", s_file, s_text, eval_error, "Mensagem do erro (vazio = deu certo)",
             .label = "erro do download de %1", .defaults = "pagina.html"),
};

const qv_category s_category = {"HTTP", {0.2f, 0.55f, 0.85f, 1}, {0.13f, 0.42f, 0.68f, 1}};

bool http_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_http", s_blocks, QV_COUNT_OF(s_blocks));
}

// The host never calls this while the process runs; threads end with their downloads.
void http_deinit(qv_rt*, qv_library*) { downloads_stop_all(); }

const qv_lib_desc _qv_lib_desc_http = {"quovix-http", "1.0.0", http_init, http_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_http_get_library, _qv_lib_desc_http)
