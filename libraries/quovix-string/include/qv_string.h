/* Routines of the text library ("quovix-string") that other code may call.
 *
 * Texts are UTF-8 and counted in letters (code points): a lead byte announces its
 * length, any other byte is a letter of its own. Every routine returning a text returns
 * a new heap text the caller frees with free(), or null when memory runs out. A null
 * argument counts as the empty text. */
#ifndef QV_STRING_H
#define QV_STRING_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t qv_string_length(const char* text);
char* qv_string_upper(const char* text);
char* qv_string_lower(const char* text);
/* Letters a to b, 1-based and inclusive, clamped to the text; b < a gives "". */
char* qv_string_sub(const char* text, int64_t a, int64_t b);
/* 1-based letter position of the first occurrence, 0 when absent or pattern empty. */
int64_t qv_string_find(const char* text, const char* pattern);
char* qv_string_replace(const char* text, const char* pattern, const char* replacement);
char* qv_string_trim(const char* text);
char* qv_string_reverse(const char* text);
/* Whether number slots read the text as a number ("2,5" included). */
bool qv_string_is_number(const char* text);

#ifdef __cplusplus
}
#endif

#endif
