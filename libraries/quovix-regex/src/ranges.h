// Ranges of bracket expressions between letters of more than one byte.
#pragma once

#include <cstddef>

#include "quovix/util/text_buffer.h"

namespace qv_regex_ranges {

// The platform's matcher orders a range by the collation of the locale, and the UTF-8
// character type it matches in has none beyond bytes, so it refuses a range such as "[À-ú]"
// that a letter of more than one byte ends. A bracket expression only ever stands for one
// letter of the text searched, so such a range is written as the letters of that text that
// lie in it by code point, whatever its width: its ASCII part stays a range, and its last
// letter is kept so that no bracket is left empty. The pattern written holds for that text
// alone. Other ranges and the rest of the pattern are copied as they are.
enum class outcome { written, out_of_memory, backwards, too_many };

// Letters written in all: the matcher compares a letter with them one by one.
constexpr size_t k_max_listed = size_t{1} << 18;

outcome write_ranges(const char* pattern, const char* text, quovix::util::text_buffer& out);

}  // namespace qv_regex_ranges
