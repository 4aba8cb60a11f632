/*
 * Brings a runtime up without a configuration and down again, which must null the caller's
 * pointer.
 */
#include <gtest/gtest.h>
#include "quovix.h"
TEST(Smoke, InitDeinit) { qv_rt* rt = nullptr; ASSERT_TRUE(quovix_init(&rt, nullptr)); quovix_deinit(&rt); EXPECT_EQ(rt, nullptr); }
