// Ranges of bracket expressions between letters of more than one byte.
#pragma once

#include <cstddef>

#include "quovix/util/text_buffer.h"

namespace qv_regex_ranges {

// The platform's matcher orders a range by the collation of the locale, and the UTF-8
// character type it matches in has none beyond bytes, so it refuses a range such as "[À-ú]"
// that a letter of more than one byte ends. Such a range is written out: its ASCII part
// stays a range, and its letters beyond ASCII are written one by one. While the letters of
// all such ranges together stay within k_max_spelled, every letter of each range is written,
// whatever the text holds, so the text is never read here. Beyond that, since a bracket
// expression only ever stands for one letter of the text searched, each range is written as
// the letters of that text that lie in it by code point, whatever its width, and its last
// letter is kept so that no bracket is left empty; that pattern holds for that text alone.
// Other ranges and the rest of the pattern are copied as they are.
enum class outcome { written, out_of_memory, backwards, too_many };

// Letters of the ranges written out whole: the matcher compares a letter with them one by
// one, and the pattern is compiled again for every call.
constexpr size_t k_max_spelled = 1024;

// Letters written in all when they are the text's: the matcher compares a letter with them
// one by one.
constexpr size_t k_max_listed = size_t{1} << 18;

// Writes the pattern into out, its ranges from the letters of the first `length` bytes of
// text (SIZE_MAX: all of it) when it takes them.
outcome write_ranges(const char* pattern, const char* text, size_t length,
                     quovix::util::text_buffer& out);

// What write_ranges takes from the text for a pattern: nothing, the letters in its ranges,
// or those letters in a number that some text could take past k_max_listed.
enum class text_use { none, letters, letters_unbounded };
text_use text_use_of(const char* pattern);

}  // namespace qv_regex_ranges
