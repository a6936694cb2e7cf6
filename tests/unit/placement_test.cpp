#include <gtest/gtest.h>

#include "placement.h"

namespace
{
struct OffsetCase
{
    int client;
    int icon;
    int offset;
};

// (client - icon + 1) / 2, truncated toward zero.
const OffsetCase kOffsetCases[] = {
    { 32, 32, 0 },    // exact fit
    { 100, 32, 34 },  // 69 / 2
    { 101, 32, 35 },  // 70 / 2
    { 33, 32, 1 },
    { 0, 32, -15 },   // -31 / 2 truncates to -15, not -16
    { 1, 32, -15 },   // -30 / 2
    { 16, 32, -7 },   // -15 / 2
    { 0, 0, 0 },
};

TEST(CentredIconOffset, MatchesTheFormulaOverTable)
{
    for (const OffsetCase& c : kOffsetCases)
        EXPECT_EQ(c.offset, CentredIconOffset(c.client, c.icon))
            << "client " << c.client << ", icon " << c.icon;
}

static_assert(CentredIconOffset(64, 32) == 16, "usable in constant expressions");
} // namespace
