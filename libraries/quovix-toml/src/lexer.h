// The TOML lexer: one token at a time, so memory follows the tree, not the token count.
#pragma once

#include <string>

#include "reader.h"

namespace qv_toml_reader {

struct token {
    int32_t kind = TOK_EOF;
    size_t start = 0;    // offset of the token's text
    size_t length = 0;   // bytes of the token's text as written
    std::string string;  // decoded text of a string token
    int64_t integer = 0;
    double number = 0;
    bool boolean = false;
    int32_t line = 1;
    int32_t column = 1;
};

struct lexer {
    const char* text = nullptr;
    size_t length = 0;
    size_t pos = 0;
    int32_t line = 1;
    int32_t column = 1;
    toml_error* error = nullptr;
};

void lexer_init(lexer& lx, const char* text, size_t length, toml_error* error);
// Reads the next token; on a lexing error the token is TOK_ERROR and the error record is
// filled with the message and the lexer's position.
void lexer_next(lexer& lx, token& out);

}  // namespace qv_toml_reader
