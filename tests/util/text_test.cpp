// The shared character tests, judged by the C library.
#include <gtest/gtest.h>

#include <locale.h>

#include <cctype>

#include "quovix/util/text.h"

namespace {

// Whatever locale the process runs in, white space is what the C locale calls white space.
TEST(TextHelpers, SpacesAreTheCLocaleSpaces) {
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(c_locale, nullptr);
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(quovix::util::is_c_space(static_cast<char>(c)), isspace_l(c, c_locale) != 0) << c;
    freelocale(c_locale);
}

}  // namespace
