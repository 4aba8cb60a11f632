// A runtime with the socket, TLS and HTTP plug-in files loaded, and block helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "../fixtures/library_runner.h"
#include "exchange.h"
#include "quovix.h"

namespace nettest {

using qvtest::plugin_path;

// Owns the runtime from construction to destruction. Copying is deleted because two copies would
// shut down the same runtime twice. Blocks made from it are destroyed by the tests while it is
// still alive.
struct net_runtime {
    qv_rt* rt = nullptr;

    explicit net_runtime(bool with_ssl = true) {
        if (!quovix_init(&rt, nullptr)) return;
        qv_library_load(rt, plugin_path("quovix-socket").c_str());
        if (with_ssl) qv_library_load(rt, plugin_path("quovix-ssl").c_str());
        qv_library_load(rt, plugin_path("quovix-http").c_str());
    }
    ~net_runtime() { quovix_deinit(&rt); }
    net_runtime(const net_runtime&) = delete;
    net_runtime& operator=(const net_runtime&) = delete;

    qv_http::net_interfaces net() const { return {qv_net_api_find(rt), qv_tls_api_find(rt)}; }

    qv_block* make(const char* type) { return qv_block_create(rt, qv_type_block_find(rt, type)); }

    // Evaluates `b` with the given input defaults; the runtime's error text afterwards.
    std::string eval(qv_block* b, std::initializer_list<qv_value> inputs) {
        uint32_t i = 0;
        // Inputs fill the block's slots in order from 0. Each value is freed once it has been set,
        // so a caller that wants to keep one passes a clone.
        for (qv_value v : inputs) {
            qv_block_set_default(b, i++, v);
            qv_value_free(&v);
        }
        // Clears what an earlier evaluation left, so the text returned belongs to this one. An
        // empty string means it succeeded.
        quovix_clear_error(rt);
        b->dirty = 1;
        qv_block_eval(b, rt);
        const char* e = quovix_last_error(rt);
        return e ? e : "";
    }
};

inline std::string out_text(qv_block* b, uint32_t i = 0) {
    // The string belongs to the caller and is freed here. A null result reads as empty text.
    char* s = qv_value_to_string(b->outputs[i]);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

inline qv_value text(const std::string& s) { return qv_value_text(s.c_str()); }

// Http.Get of `url`: {text, error}.
struct fetched {
    std::string text, error;
};
inline fetched http_get(net_runtime& r, const std::string& url) {
    qv_block* b = r.make("Http.Get");
    fetched f;
    f.error = r.eval(b, {text(url)});
    // Read before the block is destroyed, since the text comes from the block's output.
    f.text = out_text(b);
    qv_block_destroy(b, r.rt);
    return f;
}

}  // namespace nettest
