/* quovix-regex: POSIX extended regular expressions for scripts. A null text or pattern
 * counts as the empty text; results are heap texts the caller frees. A pattern that does not
 * compile gives the failure result and its message in qv_regex_last_error. */
#ifndef QV_REGEX_H
#define QV_REGEX_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

QV_EXPORT const char* qv_regex_last_error(void);
/* The pattern occurs somewhere in the text. */
QV_EXPORT bool qv_regex_test(const char* text, const char* pattern);
/* The pattern matches the whole text. */
QV_EXPORT bool qv_regex_match(const char* text, const char* pattern);
/* The first match, or null. */
QV_EXPORT char* qv_regex_find(const char* text, const char* pattern);
/* Group n (0 the whole match, at most 31) of the first match, or null. */
QV_EXPORT char* qv_regex_group(const char* text, const char* pattern, int n);
/* The pattern's number of groups, -1 for a bad pattern. */
QV_EXPORT int qv_regex_group_count(const char* text, const char* pattern);
/* The number of matches, -1 for a bad pattern. */
QV_EXPORT int64_t qv_regex_count(const char* text, const char* pattern);
/* Every match replaced by the template ($0..$9 the groups, $$ a dollar); null for a bad
 * pattern. Only the first search may match '^'. */
QV_EXPORT char* qv_regex_replace(const char* text, const char* pattern, const char* templ);
/* The pieces between matches as a null-terminated array, their number in *count; null for
 * a bad pattern. Free it with qv_regex_free_list. */
QV_EXPORT char** qv_regex_split(const char* text, const char* pattern, int64_t* count);
QV_EXPORT void qv_regex_free_list(char** list);

QV_EXPORT const qv_lib_desc* qv_regex_get_library(void);

QV_END_DECLS

#endif
