// The tokenizer's one-token step, shared by tokenize and the one-pass validator.
#pragma once

#include "json_doc.h"

namespace qv_json_doc {

struct lexer {
    const char* p;
    int64_t line;
    int64_t column;
    json_error* error;
};

void lexer_start(lexer& lx, const char* text, json_error* error);
// Reads the next token into tok (LX_END at the end of the text). With decode, a string's
// decoded text is allocated into tok.text; without, strings are only checked. False on the
// first failure, with the error filled.
bool lex_next(lexer& lx, json_lexeme& tok, bool decode);

}  // namespace qv_json_doc
