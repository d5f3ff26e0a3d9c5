// The per-socket page buffers: host memory, erased, one buffer per socket, given back on a new
// allocation and at the end.
#include "bbm/SocketPageBuffers.h"

#include "tests/bbm/BbmFixture.h"

namespace {

using BbmHelpers = BbmFixture;

TEST_F(BbmHelpers, PageBuffersAreErasedPerSocketAndGoBack)
{
    {
        SocketPageBuffers bufs;
        ASSERT_TRUE(bufs.Allocate(&host(), 40, "no memory"));
        EXPECT_EQ(host().outstandingAllocs(), 4u);
        for (int s = 0; s < kNumSockets; ++s) {
            ASSERT_NE(bufs[s], nullptr);
            for (u32 i = 0; i < 40; ++i)
                ASSERT_EQ(bufs[s][i], 0xFF);
            for (int t = 0; t < s; ++t)
                EXPECT_NE(bufs[s], bufs[t]);
        }
        bufs[2][7] = 0;
        ASSERT_TRUE(bufs.Allocate(&host(), 8, "no memory"));  // the old ones go back first
        EXPECT_EQ(host().outstandingAllocs(), 4u);
        EXPECT_EQ(bufs[2][7], 0xFF);
    }
    EXPECT_EQ(host().outstandingAllocs(), 0u);

    SocketPageBuffers bufs;
    host().failAllocs(2);
    auto r = host().call([&] { return bufs.Allocate(&host(), 16, "no memory for the table pages"); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "no memory for the table pages");
    EXPECT_TRUE(bufs.empty());
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
