/* quovix-xml: the XML library's exported lookup. */
#ifndef QV_XML_H
#define QV_XML_H

#include "quovix/plugin.h"

QV_BEGIN_DECLS

/* Parses text and returns the text or attribute at a slash-separated path below the root
 * element ("a/b", "a/@id"), in a 512-byte buffer of the library that the next call
 * overwrites; the default when the text does not parse or the path leads nowhere. */
QV_EXPORT const char* qv_xml_get_path(const char* text, const char* path, const char* fallback);

QV_EXPORT const qv_lib_desc* qv_xml_get_library(void);

QV_END_DECLS

#endif
