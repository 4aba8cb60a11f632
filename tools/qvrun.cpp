// qvrun: a headless block runner. Registers libraries, builds blocks from a JSON
// description, evaluates them and prints their outputs and error texts (see qvrun.md).
#include "../src/core/linked.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "quovix/util/utf8.h"
#include "quovix/util/whole_input.h"

namespace {

// Runs a described graph of blocks in one pass: main gathers the text, quote_integer_literals
// prepares it for the JSON parser, load_library makes the block types available, build creates and
// wires the blocks, and evaluate prints what each requested block yields. The runner carries the
// runtime handle and the created blocks between these stages, so libraries must be in place before
// build looks up types, and build must succeed before a step is evaluated. Numbers under an
// input's "int" key take a separate path, through integer_literal and exact_integer, to keep
// digits a double would round. Helpers that return false have already printed the reason, except
// the literal readers, whose caller prints it.
struct runner {
    qv_rt* rt = nullptr;
    // Keeps creation order, which build's second pass and the dirty marking walk through; by_id
    // holds the same pointers for lookups by name.
    std::vector<std::pair<std::string, qv_block*>> blocks;
    std::unordered_map<std::string, qv_block*> by_id;
};

std::string read_all(FILE* f) {
    std::string text;
    char buf[65536];
    // Reads in chunks until fread returns 0, so the size need not be known beforehand and pipes
    // work like files.
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

bool load_library(runner& r, const char* spec) {
    // A slash or ".so" anywhere in the name selects loading from disk: "./x" and "x.so" are paths,
    // while "x" is looked up among the libraries linked into the program.
    bool is_path = std::strchr(spec, '/') || std::strstr(spec, ".so");
    if (is_path) {
        if (qv_library_load(r.rt, spec)) return true;
        std::fprintf(stderr, "qvrun: %s\n", quovix_last_error(r.rt));
        return false;
    }
    qv::library_getter get = qv::find_linked_library(spec);
    if (!get) {
        std::fprintf(stderr, "qvrun: biblioteca '%s' não está ligada ao programa\n", spec);
        return false;
    }
    if (qv_library_register(r.rt, get())) return true;
    std::fprintf(stderr, "qvrun: %s\n", quovix_last_error(r.rt));
    return false;
}

// The JSON reader keeps numbers as doubles, which hold integers exactly only up to 2^53.
// Before parsing, the number of every input's {"int": N} is quoted, so that its digits reach
// integer_literal as they were written. Only that place: the same key elsewhere (inside a
// {"json": ...} literal) stays a number.
std::string quote_integer_literals(const std::string& text) {
    // One open object or array. Arrays keep an empty key, since the key is set only when a colon
    // is met directly inside an object.
    struct level {
        bool object;
        std::string key;  // objects: the key of the current member
    };
    std::vector<level> path;
    // last_string holds the latest string seen, as written and with its escapes; it becomes a key
    // only if a colon follows.
    std::string out, last_string;
    out.reserve(text.size());
    bool after_colon = false;
    // The description, blocks, one block, its inputs (array or object), one literal.
    auto at_int_literal = [&] {
        // For {"blocks":{"a":{"inputs":[{"int":5}]}}} the five levels hold the keys blocks, a,
        // inputs, none and int. Level 3 is not checked because inputs may be an array or an
        // object. An "int" inside a {"json": ...} literal sits at least one level deeper, so the
        // size test leaves it alone.
        return path.size() == 5 && path[0].object && path[0].key == "blocks" && path[1].object &&
               path[2].object && path[2].key == "inputs" && path[4].object && path[4].key == "int";
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // Strings are copied whole, so braces, colons and digits inside them never touch the
            // path. A backslash skips two characters, which keeps an escaped quote from ending the
            // string; it can also carry end past the text when the string is unterminated, hence
            // the clamp below.
            size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            last_string = text.substr(i + 1, std::min(end, text.size()) - i - 1);
            out.append(text, i, end + 1 - i);
            i = end;
            continue;
        }
        if (c == ':' && !path.empty() && path.back().object) {
            path.back().key = last_string;
            after_colon = true;
        } else if (c == '{' || c == '[') {
            path.push_back({c == '{', ""});
        } else if ((c == '}' || c == ']') && !path.empty()) {
            path.pop_back();
        } else if (c == ',' && !path.empty()) {
            // The next member has no key until its own colon is reached.
            path.back().key.clear();
        } else if (after_colon && (c == '-' || (c >= '0' && c <= '9')) && at_int_literal()) {
            // Takes the whole run of number characters, even a malformed one such as 00012, and
            // leaves it to exact_integer to refuse. With 9007199254740993 (2^53 + 1) the digits
            // survive, where a double would give 9007199254740992.
            size_t end = i;
            while (end < text.size() && std::strchr("+-.0123456789eE", text[end])) ++end;
            out += '"';
            out.append(text, i, end - i);
            out += '"';
            // The loop's ++i then lands on the first character after the number.
            i = end - 1;
            after_colon = false;
            continue;
        }
        // Blanks and the colon itself keep the flag, so "int" : 5 is still recognised; any other
        // character means the value has already begun.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ':') after_colon = false;
        out += c;
    }
    return out;
}

// The text of a JSON number (-?(0|[1-9]D*)(.D+)?([eE][+-]?D+)?) as a 64-bit integer, read
// exactly: the fraction is cut towards zero, the exponent moves the point over the digits
// as written. False for any other text ("+1", "00012") and past the 64-bit range, never a
// wrapped number.
bool exact_integer(const char* s, int64_t* out) {
    const char* digits = *s == '-' ? s + 1 : s;
    // The sign is skipped first, so "-012" and "-+5" are refused as well, while "0" and "0.5"
    // pass.
    if (*digits == '+' || (digits[0] == '0' && digits[1] >= '0' && digits[1] <= '9'))
        return false;
    size_t n = std::strlen(s);
    const char* point = std::strchr(s, '.');
    // A point needs a digit on both sides: ".5", "-.5" and "1." are refused.
    if (point && (point == digits || point[1] < '0' || point[1] > '9')) return false;
    return std::strspn(s, "+-0123456789.eE") == n &&
           quovix::util::read_number_whole(s, s + n, false, out) == quovix::util::number_text::ok;
}

// An {"int": N} value, from the digits as written (quote_integer_literals keeps them).
bool integer_literal(const qv_json_node* v, qv_value* out) {
    const char* text = qv_json_as_string(v);
    char buffer[64];
    // A string is the usual case, after quoting or because the description wrote one. A number
    // still arrives if its key was spelled with escapes, which the quoting pass does not decode;
    // it is then formatted back from the double.
    if (!text && qv_json_kind(v) == QV_JSON_NUMBER) {
        qv_json_format_number(qv_json_as_number(v, 0), buffer, sizeof buffer);
        text = buffer;
    }
    int64_t whole = 0;
    if (!text || !exact_integer(text, &whole)) return false;
    *out = qv_value_integer(whole);
    return true;
}

// A literal default: numbers, texts, booleans, null, or a tagged object.
bool literal(const qv_json_node* n, qv_value* out) {
    // On false, out may be left unset, so the caller must neither use nor free it.
    switch (qv_json_kind(n)) {
    case QV_JSON_NULL: *out = qv_value_none(); return true;
    // Booleans become the integers 1 and 0.
    case QV_JSON_BOOL: *out = qv_value_integer(qv_json_as_bool(n, false)); return true;
    case QV_JSON_STRING: *out = qv_value_text(qv_json_as_string(n)); return true;
    case QV_JSON_NUMBER: {
        // Whole numbers become integers and the rest reals: 3.0 gives integer 3, 2.5 stays real.
        // The 9.2e18 limit lies just under 2^63, so the cast cannot overflow; 1e19 stays real.
        // Writing {"real": 3} forces a real.
        double x = qv_json_as_number(n, 0);
        *out = std::fabs(x) < 9.2e18 && x == std::trunc(x)
                   ? qv_value_integer(static_cast<int64_t>(x))
                   : qv_value_real(x);
        return true;
    }
    case QV_JSON_OBJECT: {
        struct tag {
            const char* key;
            int kind;
        };
        // The order decides when an object has several tags: with both "text" and "int", "int"
        // wins. The kind numbers only select the branches below.
        for (tag t : {tag{"int", 1}, tag{"real", 2}, tag{"text", 3}, tag{"json", 6}}) {
            qv_json_node* v = qv_json_object_get(n, t.key);
            if (!v) continue;
            if (t.kind == 1 && !integer_literal(v, out)) {
                qv_json_release(v);
                return false;
            }
            if (t.kind == 2) *out = qv_value_real(qv_json_as_number(v, 0));
            if (t.kind == 3) {
                // A string is used as it is; any other node is turned into its JSON text, in a
                // buffer that is freed here.
                char* s = qv_json_as_string(v) ? nullptr : qv_json_stringify(v);
                *out = qv_value_text(s ? s : qv_json_as_string(v));
                std::free(s);
            }
            if (t.kind == 6) *out = qv_value_json(v);
            qv_json_release(v);
            return true;
        }
        // An object without a known tag is refused, as is a bare array in the default case; both
        // have to be wrapped in {"json": ...}.
        return false;
    }
    default: return false;
    }
}

bool set_input(runner& r, qv_block* b, const char* id, uint32_t index, const qv_json_node* spec) {
    // "from" takes precedence: when it is present, literal tags in the same object are ignored.
    qv_json_node* from = qv_json_object_get(spec, "from");
    if (from) {
        const char* src_id = qv_json_as_string(from);
        qv_json_node* out = qv_json_object_get(spec, "output");
        uint32_t output = static_cast<uint32_t>(qv_json_as_number(out, 0));
        qv_json_release(out);
        // An unknown id ends up as end(), which skips the connect call and gives the same message
        // as a refused connection.
        auto it = src_id ? r.by_id.find(src_id) : r.by_id.end();
        bool ok = it != r.by_id.end() && qv_block_connect(b, index, it->second, output);
        if (!ok)
            std::fprintf(stderr, "qvrun: %s: entrada %u: ligação inválida a '%s'\n", id, index,
                         src_id ? src_id : "?");
        // Released only after the message, because src_id was obtained from this node.
        qv_json_release(from);
        return ok;
    }
    qv_value v;
    if (!literal(spec, &v)) {
        std::fprintf(stderr, "qvrun: %s: entrada %u: valor inválido\n", id, index);
        return false;
    }
    bool ok = qv_block_set_default(b, index, v);
    // Reached only after literal succeeded, so v is always set when it is freed.
    qv_value_free(&v);
    if (!ok) std::fprintf(stderr, "qvrun: %s: entrada %u não existe\n", id, index);
    return ok;
}

// Works in two passes and stops at the first failure. Blocks created before that stay in the
// runner, and main then skips every evaluation.
bool build(runner& r, const qv_json_node* blocks) {
    // Create every block first so connections may point forwards.
    for (uint32_t i = 0; i < qv_json_object_length(blocks); ++i) {
        const char* id = qv_json_object_key_at(blocks, i);
        qv_json_node* spec = qv_json_object_get(blocks, id);
        qv_json_node* type = qv_json_object_get(spec, "type");
        const char* type_name = qv_json_as_string(type);
        qv_type_block* t = qv_type_block_find(r.rt, type_name);
        qv_json_release(type);
        qv_json_release(spec);
        if (!t) {
            std::fprintf(stderr, "qvrun: %s: tipo '%s' não encontrado\n", id,
                         type_name ? type_name : "");
            return false;
        }
        qv_block* b = qv_block_create(r.rt, t);
        if (!b) {
            std::fprintf(stderr, "qvrun: %s: %s\n", id, quovix_last_error(r.rt));
            return false;
        }
        r.blocks.emplace_back(id, b);
        r.by_id[id] = b;
    }
    for (auto& [id, b] : r.blocks) {
        qv_json_node* spec = qv_json_object_get(blocks, id.c_str());
        qv_json_node* inputs = qv_json_object_get(spec, "inputs");
        // Failure ends the loops through ok instead of returning, so inputs and spec are still
        // released.
        bool ok = true;
        // In an array the position is the input index, so inputs are given from 0 without gaps. In
        // an object the key is the index: {"2": ...} sets input 2 and leaves the others untouched.
        if (qv_json_kind(inputs) == QV_JSON_ARRAY) {
            for (uint32_t k = 0; ok && k < qv_json_array_length(inputs); ++k) {
                qv_json_node* in = qv_json_array_get(inputs, k);
                ok = set_input(r, b, id.c_str(), k, in);
                qv_json_release(in);
            }
        } else if (qv_json_kind(inputs) == QV_JSON_OBJECT) {
            for (uint32_t k = 0; ok && k < qv_json_object_length(inputs); ++k) {
                const char* key = qv_json_object_key_at(inputs, k);
                qv_json_node* in = qv_json_object_get(inputs, key);
                ok = set_input(r, b, id.c_str(), static_cast<uint32_t>(std::atoi(key)), in);
                qv_json_release(in);
            }
        }
        qv_json_release(inputs);
        qv_json_release(spec);
        if (!ok) return false;
    }
    return true;
}

void evaluate(runner& r, const char* id) {
    auto it = r.by_id.find(id);
    if (it == r.by_id.end()) {
        // An unknown id is reported among the results on stdout; it does not change the exit
        // status, and later steps still run.
        std::printf("%s: bloco não existe\n", id);
        return;
    }
    // Marks all blocks, not only the requested one, so that those feeding it are recomputed too,
    // even when the same id is listed twice.
    for (auto& [other, b] : r.blocks) b->dirty = 1;  // each step is a fresh pull
    qv_block* b = it->second;
    qv_block_eval(b, r.rt);
    for (uint32_t i = 0; i < b->n_outputs; ++i) {
        char* text = qv_value_to_string(b->outputs[i]);
        std::printf("%s.%u %s: %s\n", id, i, qv_value_type_name(b->outputs[i]), text ? text : "");
        std::free(text);
    }
    // An empty text means no error. Clearing it keeps this step's error from being printed again
    // after the next one.
    if (quovix_last_error(r.rt)[0]) {
        std::printf("erro: %s\n", quovix_last_error(r.rt));
        quovix_clear_error(r.rt);
    }
}

int usage() {
    std::fputs("uso: qvrun [--lib NOME|ARQUIVO.so]... DESCRIÇÃO.json | - | -e TEXTO\n", stderr);
    return 2;
}

}  // namespace

// Exit status: 0 when the steps were run, even if some printed errors; 1 when the runtime or a
// library fails; 2 for bad usage, an unreadable file or an invalid description or block.
int main(int argc, char** argv) {
    // A reader that goes away (a closed pipe or socket) must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    runner r;
    std::vector<std::string> libs;
    std::string text;
    bool have_text = false;
    for (int i = 1; i < argc; ++i) {
        // A trailing --lib or -e without its value fails the i + 1 test and falls through to
        // usage. If several descriptions are given, the last one replaces the others.
        if (std::strcmp(argv[i], "--lib") == 0 && i + 1 < argc) {
            libs.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "-e") == 0 && i + 1 < argc) {
            text = argv[++i];
            have_text = true;
        } else if (std::strcmp(argv[i], "-") == 0) {
            text = read_all(stdin);
            have_text = true;
        } else if (argv[i][0] != '-') {
            FILE* f = std::fopen(argv[i], "rb");
            if (!f) {
                std::fprintf(stderr, "qvrun: não abriu %s\n", argv[i]);
                return 2;
            }
            text = read_all(f);
            std::fclose(f);
            have_text = true;
        } else {
            return usage();
        }
    }
    if (!have_text) return usage();
    // A description saved with a UTF-8 byte-order mark reads as without it.
    text.erase(0, quovix::util::utf8_bom_length(text.data(), text.size()));
    char err[128] = "";
    text = quote_integer_literals(text);
    qv_json_node* desc = qv_json_parse_len(text.data(), text.size(), err, sizeof err);
    if (!desc) {
        std::fprintf(stderr, "qvrun: descrição inválida: %s\n", err);
        return 2;
    }
    if (!quovix_init(&r.rt, nullptr)) return 1;
    int status = 0;
    qv_json_node* listed = qv_json_object_get(desc, "libraries");
    for (uint32_t i = 0; i < qv_json_array_length(listed); ++i) {
        qv_json_node* n = qv_json_array_get(listed, i);
        // Added after the --lib entries, so command-line libraries are loaded first.
        if (qv_json_as_string(n)) libs.emplace_back(qv_json_as_string(n));
        qv_json_release(n);
    }
    qv_json_release(listed);
    // A failure does not stop the loop, so every library that cannot be loaded is reported before
    // the build is skipped.
    for (const std::string& lib : libs)
        if (!load_library(r, lib.c_str())) status = 1;
    qv_json_node* blocks = qv_json_object_get(desc, "blocks");
    if (status == 0 && !build(r, blocks)) status = 2;
    qv_json_release(blocks);
    qv_json_node* steps = qv_json_object_get(desc, "eval");
    for (uint32_t i = 0; status == 0 && i < qv_json_array_length(steps); ++i) {
        qv_json_node* n = qv_json_array_get(steps, i);
        if (qv_json_as_string(n)) evaluate(r, qv_json_as_string(n));
        qv_json_release(n);
    }
    qv_json_release(steps);
    qv_json_release(desc);
    // Pushes the buffered results out before the runtime is torn down.
    std::fflush(stdout);
    quovix_deinit(&r.rt);
    return status;
}
