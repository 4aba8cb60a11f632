// Ranges of bracket expressions between letters of more than one byte.
#pragma once

#include "quovix/util/text_buffer.h"

namespace qv_regex_ranges {

// The platform's matcher orders a range by the collation of the locale, and the UTF-8
// character type it matches in has none beyond bytes, so it refuses a range such as "[À-ú]"
// that a letter of more than one byte ends. Such a range is written out in out, letter by
// letter in code-point order (its ASCII part stays a range), up to k_max_listed letters in
// all; wider ones, and the rest of the pattern, are copied as they are. False: out of memory.
constexpr unsigned k_max_listed = 1024;
bool spell_out_ranges(const char* pattern, quovix::util::text_buffer& out);

}  // namespace qv_regex_ranges
