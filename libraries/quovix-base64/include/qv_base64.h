/* quovix-base64: Base64 with the standard alphabet and '=' padding. The SVG library links
 * against this library to unpack embedded images. Results are heap buffers the caller frees. */
#ifndef QV_BASE64_H
#define QV_BASE64_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

/* NUL-terminated text of 4 * ceil(length / 3) characters; null with "sem memoria". */
QV_EXPORT char* qv_base64_encode(const void* bytes, size_t length);
/* The bytes of text up to its NUL (null encodes as the empty text). */
QV_EXPORT char* qv_base64_encode_str(const char* text);
/* The decoded bytes followed by one zero byte, their count in *length (set to 0 first; may
 * be null); null with the last error set when the text is not Base64. Tab, line feed,
 * carriage return and space are skipped. */
QV_EXPORT unsigned char* qv_base64_decode(const char* text, size_t* length);
QV_EXPORT char* qv_base64_decode_str(const char* text, size_t* length);
/* The reason of the last failure, empty after a success. */
QV_EXPORT const char* qv_base64_last_error(void);

QV_EXPORT const qv_lib_desc* qv_base64_get_library(void);

QV_END_DECLS

#endif
