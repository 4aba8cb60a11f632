// The limits a pattern must keep before the platform's compiler sees it.
#pragma once

namespace qv_regex_limits {

// The platform's compiler recurses once per nested group, copies a repeated piece once per
// repetition and links every piece that may match nothing to all such pieces after it. So
// "((((...a...))))" overflows its stack, "a++++++++++++++++++++++++" takes its memory and
// "(a?){1,9999}" its time. The nesting is bounded and the size and the work of the
// expanded pattern are estimated; stacked repetitions ("a+*", "a{2}+"), which POSIX leaves
// undefined, are refused too. False: the pattern is refused.
bool pattern_within_limits(const char* pattern);

}  // namespace qv_regex_limits
