// What the scratchblocks exporter and importer share: lexical rules, the tokenizer, the
// template models and the matcher.
#pragma once

#include "scratchblocks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qv_sb {

constexpr int kMaxTokens = 40;
// Room for the texts a tokenized line copies (words and square groups, escapes resolved),
// and the longest template. A line itself may be longer: its parenthesis and angle groups
// stay where they are in the line's text, so whatever the exporter writes reads back.
constexpr size_t kLineMax = 1023;
constexpr size_t kTokenText = 2048;  // sixteen full inputs and the words of a label
constexpr int kMaxInputs = 16;

enum { TK_WORD = 0, TK_PAREN = 1, TK_SQUARE = 2, TK_ANGLE = 3 };

// Token texts live in the owning record's buffer, NUL-terminated, by offset, so records can
// be copied; or, for the groups of a line, in the line's own text (`at`, not terminated),
// which outlives the tokens. Square tokens and words hold their text with escapes
// resolved; parenthesis and angle tokens keep their inner text as written, since it is
// parsed again.
struct token {
    int32_t kind;
    uint8_t dropdown;
    uint8_t glued;  // no blank before it: a template's "[%2]?" is written back that way
    uint16_t off;
    uint32_t len;
    const char* at;
};

struct tokens {
    int count;
    size_t used;
    token tok[kMaxTokens];
    char buf[kTokenText + kMaxTokens + 8];
    const char* text(int i) const { return tok[i].at ? tok[i].at : buf + tok[i].off; }
};

// Ends of groups opening at text[i] (the index of the closing character), or -1 when the
// group does not close before n.
long square_end(const char* text, size_t n, size_t i);
long paren_end(const char* text, size_t n, size_t i);
long angle_end(const char* text, size_t n, size_t i);

// Length of the text without a trailing " :: word" category suffix (spaces before it
// removed); the category goes to `category` when given. A "::" inside a group, escaped or
// not preceded by a blank is part of the text.
size_t cut_category(const char* text, size_t n, char* category, size_t category_size);

// Removes a "//" comment outside groups, leading blanks and trailing blanks, CR and LF.
// Returns the start and sets the length.
const char* clean_line(const char* text, size_t n, size_t* out_len);

// Tokenizes up to kMaxTokens tokens (the rest of the line is ignored). Parenthesis and
// angle groups point into `text`, which must outlive the tokens, unless `copy` (a
// template, copied whole). -1 when a group does not close, or when the copied texts do not
// fit the tokens' buffer (kTooLong).
constexpr int kTooLong = -2;
int tokenize(const char* text, size_t n, tokens* out, bool copy = false);

// Text with backslash escapes resolved, into out (size bytes, cut on a character
// boundary); returns the length written.
size_t unescape(const char* text, size_t n, char* out, size_t size);

// The one escaper of every text the notation writes (a define line's texts, the words of a
// user block's call, slots): the notation's bracket characters and backslash, "::" and "//"
// (so a name never reads as a category suffix or a comment), in a square slot a final "v"
// after a space (so a text is never read as a dropdown), and control characters, which would
// end the line or be trimmed away ("\n", "\r", "\t", else "\x" and two hex digits). With
// `edges`, blanks at either end too, for a name the reader would otherwise trim (" x" is not
// "x"). Each piece goes to put(text, length).
template <class Put>
void escape_into(Put put, const char* s, bool square, bool edges) {
    size_t n = std::strlen(s);
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (edges && c == ' ' && (i == 0 || i + 1 == n)) {
            put("\\ ", 2);
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char esc[5];
            if (c == '\n' || c == '\r' || c == '\t')
                std::snprintf(esc, sizeof esc, "\\%c", c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
            else
                std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(c));
            put(esc, std::strlen(esc));
            continue;
        }
        bool esc = std::strchr("[]()<>\\", c) != nullptr;
        esc |= (c == ':' || c == '/') && i + 1 < n && s[i + 1] == c;
        esc |= square && c == 'v' && i + 1 == n && (n == 1 || s[n - 2] == ' ');
        if (esc) put("\\", 1);
        put(&c, 1);
    }
}

struct model {
    const char* type;
    char shape;
    uint8_t builtin;
    uint8_t import_only;
    int32_t input[kMaxTokens];
    uint8_t list[kMaxTokens];
    int32_t mouth;
    // Its words are texts of a name, written through escape_into: a user block's call, spelt
    // as its "define" line spells it.
    uint8_t escaped;
    char category[24];
    tokens t;
};

constexpr int kMaxParams = 16;  // the parts of a user block's row

struct definition {
    char type[64];
    char name[48];
    char label[512];
    uint8_t reporter;
    qv_sb_param params[kMaxParams];
    int32_t param_count;
    uint8_t valid;
    uint8_t cut;  // the name or a parameter name did not fit
    int32_t dropped;  // parts past the sixteen a block holds, left out
};

// Reads the text of a "define" line after its keyword into a definition record; the record
// stays invalid (no name) when the text is empty or starts with a group.
void read_definition(definition* d, const char* text, size_t n);
// Whether a bare name reads back as a parameter of the definition (an input, not a label
// word). d may be null.
bool names_parameter(const definition* d, const char* name);
// The definition the ops say the tab holds (around_name and its inputs), into d; false,
// with d invalid, when the tab holds none.
bool around_definition(const qv_scratchblocks_ops* ops, definition* d);

struct model_set {
    model* models;
    int count;
    int mouths;  // models with a mouth input (none without the editor's labels)
    const qv_scratchblocks_ops* ops;
};

// Builds the models: the built-in rows, the ops' labels, then the definitions (may be null).
// False when memory runs out.
bool build_models(model_set* set, const qv_scratchblocks_ops* ops, const definition* defs,
                  int def_count);
void free_models(model_set* set);

// Shape code of a type (QV_SB_*).
int shape_of(const model_set* set, const char* type);
char shape_letter(int code);
int shape_code(char letter);

// The first model matching the tokens for the wanted shape ('s', 'r' or 'b'); with `loose`,
// parenthesis tokens holding several tokens are opened once when nothing matched, and the
// tokens are replaced by the opened ones on success. Null when none matches.
const model* match(const model_set* set, tokens* line, char want, bool loose);
// When nothing matches whole: the model a line fits with inputs left out at its end (a
// label's last inputs, which a user typing the block may omit; they stay empty), the one
// that leaves out the fewest (the first of those), for the same shapes as `match`. A line
// must spell at least one word of the label and give at least one input. Null when none.
const model* match_missing(const model_set* set, tokens* line, char want, bool loose);

// A model of the type with a mouth input, or null.
const model* mouth_model(const model_set* set, const char* type);

// A decimal number as the notation writes it in parentheses (trailing spaces allowed).
bool is_number(const char* text, size_t n);
bool is_number(const char* text);
bool starts_with_ci(const char* text, size_t n, const char* word);

// Allocation used for everything an import or export keeps, so tests can make it fail.
void* sb_malloc(size_t size);
void* sb_realloc(void* p, size_t size);

}  // namespace qv_sb

// Test hook: the n-th allocation from now on fails (0: none fails).
extern "C" void qv_sb_fail_allocation_after(int n);
