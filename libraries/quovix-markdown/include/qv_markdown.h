/* quovix-markdown: a small, line-oriented subset of Markdown converted to HTML, an XML
 * vocabulary of its own and a laid-out SVG image. Each converter returns a heap text the
 * caller frees, or null with the last error "sem memoria". Every output is well-formed
 * for any input: invalid UTF-8 and control characters read as U+FFFD. */
#ifndef QV_MARKDOWN_H
#define QV_MARKDOWN_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

QV_EXPORT char* qv_markdown_to_html(const char* markdown);
QV_EXPORT char* qv_markdown_to_xml(const char* markdown);
/* A width below 80 becomes 640; a font size below 6 becomes 16. */
QV_EXPORT char* qv_markdown_to_svg_opts(const char* markdown, int32_t width, int32_t font_size);
QV_EXPORT char* qv_markdown_to_svg(const char* markdown);
QV_EXPORT const char* qv_markdown_last_error(void);

QV_EXPORT const qv_lib_desc* qv_markdown_get_library(void);

QV_END_DECLS

#endif
