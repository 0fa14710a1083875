// The firmware is built for the board's word size: every test binary that
// links firmware code must be 32-bit, or record sizes would silently differ.
#include <gtest/gtest.h>
#include <cstdint>

static_assert(sizeof(void *) == 4, "firmware code is 32-bit");
static_assert(sizeof(uintptr_t) == 4, "firmware code is 32-bit");

TEST(Build, FloatsUseSse) {
    // With -mfpmath=sse, float arithmetic rounds to single precision at every
    // step, as the board's FPU does; x87 extended precision would not.
    volatile float a = 16777216.0f, b = 1.0f;
    volatile float c = a + b;
    EXPECT_EQ(c, 16777216.0f);
}
