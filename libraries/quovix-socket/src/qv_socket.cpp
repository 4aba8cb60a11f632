// Socket: TCP connections as blocks, and the TCP transport published for other libraries.
//
// A connection travels between blocks as a block value pointing at a hidden
// `Socket._Conexao` instance. Such values are borrowed pointers, so every use checks them
// against the set of live connection blocks before touching one.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quovix.h"
#include "quovix/util/utf8.h"
#include "tcp.h"

namespace {

using qv_socket::s_api;

struct socket_conn {
    qv_stream* stream;
    qv_block* producer;
};

std::vector<qv_block*> s_live;  // every `Socket._Conexao` instance of this library copy
qv_type_block* s_conn_type;

bool is_live(const qv_block* b) {
    return std::find(s_live.begin(), s_live.end(), b) != s_live.end();
}

// The connection of input `index`, or null with the block's error set.
socket_conn* connection_arg(qv_block* b, qv_rt* rt, uint32_t index) {
    qv_value v = qv_block_get_input(b, rt, index);
    if (v.kind == QV_BLOCK && !is_live(v.payload.block)) {
        // Not ours, or a connection block already destroyed: never dereferenced.
        quovix_set_error(rt, "esperava uma conexão e veio %s", "um bloco que não é conexão");
        return nullptr;
    }
    if (v.kind != QV_BLOCK) {
        quovix_set_error(rt, "esperava uma conexão e veio %s", qv_value_type_name(v));
        return nullptr;
    }
    socket_conn* c = (socket_conn*)v.payload.block->data;
    if (!c->stream) {
        quovix_set_error(rt, "a conexão está fechada");
        return nullptr;
    }
    return c;
}

// Nothing, or a text of nothing but spaces: the port left to its default.
bool blank(const char* text) { return text[std::strspn(text, " \t\n\v\f\r")] == '\0'; }

// The port as typed, checked before it is narrowed: a number past 32 bits must not wrap
// onto a valid port, and a text that holds no number ("7920abc", "inf") must not fall back
// to port 80. Only an empty input means the default. False with the block's error naming
// the value as it came.
bool port_arg(qv_block* b, qv_rt* rt, const char* host, int32_t* port) {
    qv_value v = qv_block_get_input(b, rt, 1);
    const char* typed = qv_block_input_text(b, rt, 1);
    bool unread = !qv_value_to_number(v, nullptr) && !blank(typed);
    int64_t n = qv_value_as_integer(v, 80);
    if (!unread && n >= 1 && n <= 65535) {
        *port = (int32_t)n;
        return true;
    }
    if (v.kind == QV_INTEGER) {
        quovix_set_error(rt, "não conectou a %s:%lld: porta inválida", host, (long long)n);
    } else {
        // a real or a text shows its own digits: the saturated integer would not be them
        int shown = (int)quovix::util::utf8_cut_length(typed, std::strlen(typed), 64);
        quovix_set_error(rt, "não conectou a %s:%.*s: porta inválida", host, shown, typed);
    }
    return false;
}

void eval_connect(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* host = qv_block_input_text(b, rt, 0);
    if (!host) host = "";
    int32_t port = 0;
    if (!port_arg(b, rt, host, &port)) return;
    char error[192];
    qv_stream* s = qv_socket::tcp_connect(host, port, 15000, error, sizeof error);
    if (!s) {
        quovix_set_error(rt, "%s", error);
        return;
    }
    qv_block** mine = (qv_block**)b->data;
    if (!*mine) {
        qv_block* conn = s_conn_type ? qv_block_create(rt, s_conn_type) : nullptr;
        if (!conn) {
            s->ops->close(s);
            return;
        }
        *mine = conn;
        ((socket_conn*)conn->data)->producer = b;
        s_live.push_back(conn);
    }
    socket_conn* c = (socket_conn*)(*mine)->data;
    if (c->stream) c->stream->ops->close(c->stream);
    c->stream = s;
    qv_block_set_output(b, 0, qv_value_block(*mine));
}

void eval_send(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* text = qv_block_input_text(b, rt, 0);
    socket_conn* c = connection_arg(b, rt, 1);
    if (!c || !text) return;
    if (!qv_socket::write_all(c->stream, text, strlen(text)))
        quovix_set_error(rt, "falha ao enviar: %s", c->stream->error);
}

// One byte per read, so nothing after the line is taken from the stream.
void eval_recv_line(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    socket_conn* c = connection_arg(b, rt, 0);
    if (!c) return;
    char line[4096];
    size_t n = 0;
    while (n < sizeof line - 1) {
        char ch;
        int64_t r = c->stream->ops->read(c->stream, &ch, 1);
        if (r == 0) break;
        if (r < 0) {
            if (n > 0) break;
            quovix_set_error(rt, "falha ao receber: %s", c->stream->error);
            return;
        }
        if (ch == '\n') break;
        if (ch != '\r') line[n++] = ch;
    }
    line[n] = 0;
    qv_block_set_output(b, 0, qv_value_text(line));
}

void eval_recv(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    socket_conn* c = connection_arg(b, rt, 0);
    if (!c) return;
    int64_t count = qv_block_input_integer(b, rt, 1, 1024);
    count = std::clamp<int64_t>(count, 1, 16777216);
    char* buffer = (char*)malloc((size_t)count + 1);
    if (!buffer) return;
    int64_t r = c->stream->ops->read(c->stream, buffer, (size_t)count);
    if (r < 0) {
        quovix_set_error(rt, "falha ao receber: %s", c->stream->error);
        r = 0;
    }
    buffer[r] = 0;
    qv_block_set_output(b, 0, qv_value_text(buffer));
    free(buffer);
}

void eval_close(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    qv_value v = qv_block_get_input(b, rt, 0);
    if (v.kind != QV_BLOCK || !is_live(v.payload.block)) return;
    socket_conn* c = (socket_conn*)v.payload.block->data;
    if (!c->stream) return;
    c->stream->ops->close(c->stream);
    c->stream = nullptr;
}

void eval_resolve(qv_block* b, qv_rt* rt) {
    b->dirty = 0;
    const char* host = qv_block_input_text(b, rt, 0);
    if (!host) host = "";
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0) {
        quovix_set_error(rt, "não achei o endereço de '%s' (%s)", host, gai_strerror(rc));
        return;
    }
    char text[INET6_ADDRSTRLEN] = "";
    if (list->ai_family == AF_INET)
        inet_ntop(AF_INET, &((sockaddr_in*)list->ai_addr)->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &((sockaddr_in6*)list->ai_addr)->sin6_addr, text, sizeof text);
    freeaddrinfo(list);
    qv_block_set_output(b, 0, qv_value_text(text));
}

int conn_text(qv_block* b, char* buffer, size_t size) {
    socket_conn* c = (socket_conn*)b->data;
    if (c && c->stream) return snprintf(buffer, size, "conexão %s aberta", c->stream->ops->name);
    return snprintf(buffer, size, "conexão fechada");
}

void conn_deinit(qv_block* b, qv_rt*) {
    socket_conn* c = (socket_conn*)b->data;
    s_live.erase(std::remove(s_live.begin(), s_live.end(), b), s_live.end());
    if (!c) return;
    if (c->stream) c->stream->ops->close(c->stream);
    c->stream = nullptr;
    if (c->producer && *(qv_block**)c->producer->data == b)
        *(qv_block**)c->producer->data = nullptr;
}

void connect_deinit(qv_block* b, qv_rt* rt) {
    qv_block** mine = (qv_block**)b->data;
    if (!mine || !*mine) return;
    qv_block* conn = *mine;
    *mine = nullptr;
    ((socket_conn*)conn->data)->producer = nullptr;
    qv_block_destroy(conn, rt);
}

const qv_port_desc s_host[] = {{"host", QV_TEXT}};
const qv_port_desc s_host_port[] = {{"host", QV_TEXT}, {"porta", QV_INTEGER}};
const qv_port_desc s_conn_out[] = {{"conexão", QV_BLOCK}};
const qv_port_desc s_text_conn[] = {{"texto", QV_TEXT}, {"conexão", QV_NONE}};
const qv_port_desc s_conn_in[] = {{"conexão", QV_NONE}};
const qv_port_desc s_conn_bytes[] = {{"conexão", QV_NONE}, {"bytes", QV_INTEGER}};
const qv_port_desc s_text_out[] = {{"texto", QV_TEXT}};

const qv_block_def s_blocks[] = {
    QV_BLOCK_AS("Socket._Conexao", nullptr, nullptr, nullptr, nullptr, nullptr,
                .flags = QV_TYPE_HIDDEN, .value_text = conn_text, .data_size = sizeof(socket_conn),
                .deinit = conn_deinit),
    QV_BLOCK("Socket.Connect", s_host_port, s_conn_out, eval_connect, "Abre uma conexão TCP",
             .label = "conecte a %1 porta %2", .defaults = "example.com|80",
             .data_size = sizeof(qv_block*), .deinit = connect_deinit),
    QV_BLOCK("Socket.Send", s_text_conn, nullptr, eval_send, "Envia o texto pela conexão",
             .label = "envie %1 por %2", .defaults = "olá\\n|"),
    QV_BLOCK("Socket.RecvLine", s_conn_in, s_text_out, eval_recv_line,
             "Lê até o fim da linha (espera até 15 s)", .label = "receba uma linha de %1",
             .defaults = ""),
    QV_BLOCK("Socket.Recv", s_conn_bytes, s_text_out, eval_recv, "Lê o que chegar (até N bytes)",
             .label = "receba até %2 bytes de %1", .defaults = "|1024"),
    QV_BLOCK("Socket.Close", s_conn_in, nullptr, eval_close, "Fecha a conexão", .label = "feche %1",
             .defaults = ""),
    QV_BLOCK("Socket.Resolve", s_host, s_text_out, eval_resolve,
             "IP do computador com esse nome (DNS)", .label = "endereço de %1",
             .defaults = "example.com"),
};

const qv_category s_category = {"Socket", {0.2f, 0.6f, 0.62f, 1}, {0.13f, 0.45f, 0.47f, 1}};

bool socket_init(qv_rt* rt, qv_library* lib) {
    lib->api = &s_api;
    if (!qv_register_blocks(rt, lib, &s_category, "src/qv_socket", s_blocks, QV_COUNT_OF(s_blocks)))
        return false;
    s_conn_type = qv_block_as_type(qv_library_find(lib, "Socket._Conexao"));
    return s_conn_type != nullptr;
}

void socket_deinit(qv_rt*, qv_library* lib) { lib->api = nullptr; }

const qv_lib_desc _qv_lib_desc_socket = {"quovix-socket", "1.0.0", socket_init, socket_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_socket_get_library, _qv_lib_desc_socket)
