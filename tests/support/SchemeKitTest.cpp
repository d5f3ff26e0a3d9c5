// The scheme kit's readable forms and the partition keys it writes.
#include <gtest/gtest.h>

#include "tests/support/SchemeKit.h"

namespace {

using namespace testkit;

TEST(SchemeKit, FlagRunsFollowTheCallOrder)
{
    sim::Host host;
    for (u32 b = 1023; b >= 1020; --b)
        host.SetBlockFlag(1, b, 0);
    host.SetBlockFlag(1, 9, 0);
    for (u32 b = 3; b <= 5; ++b)
        host.SetBlockFlag(1, b, 1);
    host.SetBlockFlag(1, 6, 0);  // same direction, other value: a new run
    host.SetBlockFlag(0, 7, 0);
    EXPECT_EQ(FlagRuns(host), "1023-1020:0 9:0 3-5:1 6:0 7:0(kind 0)");
}

TEST(SchemeKit, PartitionKeysFillTheWholeTable)
{
    sim::Host host;
    SetPartitionKeys(host, {{0, 99, 90}, kUnusedPartition, {200, 299, 50}});
    u32 v = 0;
    ASSERT_TRUE(host.SFValueGet("QMP Partition 1 End", &v));
    EXPECT_EQ(v, 99u);
    ASSERT_TRUE(host.SFValueGet("QMP Partition 2 Start", &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    ASSERT_TRUE(host.SFValueGet("QMP Partition 3 Length", &v));
    EXPECT_EQ(v, 50u);
    ASSERT_TRUE(host.SFValueGet("QMP Partition 16 Start", &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_FALSE(host.SFValueGet("QMP Partition 17 Start", &v));

    SetPartitionKeys(host, {{1, 10, 5}}, "QMP", 2, 0);  // numbered from 0
    ASSERT_TRUE(host.SFValueGet("QMP Partition 0 Start", &v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(host.SFValueGet("QMP Partition 1 Start", &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
}

}  // namespace
