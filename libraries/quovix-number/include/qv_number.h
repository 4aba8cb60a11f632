/* Routines of the number library ("quovix-number") that other code may call. */
#ifndef QV_NUMBER_H
#define QV_NUMBER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* x rounded half away from zero to n decimals, n clamped to 0..12. Numbers too large
 * to have n decimals, and infinities, come back unchanged. */
double qv_number_round_to(double x, int n);

/* Deterministic for every 64-bit n; n <= 1 is not prime. */
bool qv_number_is_prime(int64_t n);

/* decimals >= 0: that many (at most 12) after the point; decimals < 0: up to 10, trailing
 * zeros removed. A text that does not fit the buffer falls back to the shortest "%g" form
 * that reads back to x, and to the empty text when even that does not fit: never a cut
 * number. Nothing is written for a null buffer or size 0. */
void qv_number_format(double x, int decimals, char* buffer, size_t size);

/* The host's text-to-number rule: blanks around, one decimal comma, the whole text, finite. */
bool qv_number_parse(const char* text, double* out);

#ifdef __cplusplus
}
#endif

#endif
