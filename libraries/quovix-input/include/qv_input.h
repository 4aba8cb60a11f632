/* Routines of the input library ("quovix-input"): key names in Portuguese and English. */
#ifndef QV_INPUT_H
#define QV_INPUT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The key code of a name (white space around ignored, ASCII case ignored): letters,
 * digits, f1 to f12, the names of the key table; -1 for "qualquer" or "any"; 0 for a name
 * that is not recognised. */
int qv_input_key_from_name(const char* name);

/* The name of a key code, the empty text for none. Letter, digit and F-key names live in a
 * ring of four buffers: valid until the fourth following call. */
const char* qv_input_key_name(int code);

#ifdef __cplusplus
}
#endif

#endif
