// A GoogleTest program that the runner's tests put in a kit, for the
// results that GoogleTest itself writes: a test that passes, one that
// fails, two that skip, with a reason and without, and one disabled. Not
// a test of anything: no test run registers it.
#include <gtest/gtest.h>

TEST(Sample, Passes)
{
    EXPECT_EQ(2, 1 + 1);
}

TEST(Sample, Fails)
{
    EXPECT_EQ(3, 1 + 1) << "fails <on purpose> & says so";
}

TEST(Sample, SkipsSayingWhy)
{
    GTEST_SKIP() << "needs a real \"Windows\" & more";
}

TEST(Sample, SkipsSilently)
{
    GTEST_SKIP();
}

TEST(Sample, DISABLED_IsDisabled)
{
}
