/* Routines of the variables library ("quovix-variables") that the editor calls to list,
 * save, load and reset the global variables. Each forwards to the host's tables. */
#ifndef QV_VARIABLES_H
#define QV_VARIABLES_H

#include "quovix/core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Global variables in insertion order. */
int qv_variables_count(void);
/* The empty text when i is out of range. */
const char* qv_variables_name(int i);
/* Borrowed; null when i is out of range. */
const qv_value* qv_variables_value(int i);
/* Every variable holding a block reference becomes the integer 0 (runtime blocks die
 * with the run). */
void qv_variables_reset_blocks(void);
void qv_variables_clear(void);
/* Declares a global from text: an integer when the whole text is a decimal integer that
 * fits 64 bits, a real when it is a finite decimal number, else the text itself. A null
 * or empty name does nothing; a null text counts as empty. */
void qv_variables_set_text(const char* name, const char* text);

#ifdef __cplusplus
}
#endif

#endif
