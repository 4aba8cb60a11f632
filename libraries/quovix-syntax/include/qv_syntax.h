/* The syntax highlighter: the functions the program's code tab calls directly. The program
 * links the library in; this header is not the host API. */
#ifndef QV_SYNTAX_H
#define QV_SYNTAX_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

/* Markup of the whole text, one <line> per line; heap text the caller frees, or null with
 * "sem memoria". Every character copied is escaped (&, <, >), so the markup is well-formed. */
QV_EXPORT char* qv_syntax_highlight(const char* text, const char* language);
/* Tokens only, the text as one line (line breaks read as spaces); null for an empty text. */
QV_EXPORT char* qv_syntax_highlight_inline(const char* text, const char* language);
QV_EXPORT const char* qv_syntax_normalize_lang(const char* name);
QV_EXPORT int qv_syntax_language_count(void);
QV_EXPORT const char* qv_syntax_language_name(int index);
QV_EXPORT const char* qv_syntax_type_color(const char* type_name);
QV_EXPORT const char* qv_syntax_last_error(void);
QV_EXPORT const qv_lib_desc* qv_syntax_get_library(void);

QV_END_DECLS

#endif
