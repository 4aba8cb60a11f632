/* Quovix host API: block documentation rows. */
#ifndef QUOVIX_META_H
#define QUOVIX_META_H

#include "core.h"

QV_BEGIN_DECLS

/* All four texts are the library's static data, kept by pointer. */
typedef struct qv_meta {
    const char* type_name;
    const char* function;
    const char* source;
    const char* description;
} qv_meta;

QV_API void qv_meta_declare(const char* type_name, const char* function, const char* source,
                            const char* description);
QV_API const qv_meta* qv_meta_find(const char* type_name);
QV_API uint32_t qv_meta_count(void);
QV_API const qv_meta* qv_meta_at(uint32_t index);
QV_API void qv_meta_clear(void);

QV_END_DECLS

#endif
