// "Block 0 Only": only image block 0 is selected for programming at each Initialize, the last
// device block keeps the host's selection, and the image keeps no room for bad blocks.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_Block0OnlyType.h"
#include "tests/bbm/skip/SkipFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

using BbmBlock0Only = SkipFixture;

TEST_F(BbmBlock0Only, BlockZeroIsSelectedAndEveryOtherButTheLastDeselected)
{
    DebugCapture debug;
    auto m = make<BBMgr_Block0OnlyType>("x16", 1024);
    EXPECT_TRUE(debug.has("BBMgr_Block0OnlyType: construct\n"));
    host().SetBlockFlag(kBlockFlagProgram, 1023, 0);  // the host's own selection of the last block
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        host().clearFlagLog();
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ(FlagRuns(host()), "0:1 1-1022:0");
        EXPECT_EQ(host().commitPositions(), std::vector<size_t>{1023});
        EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 1023), 0);
    }
    EXPECT_EQ(m->NumBlocksProgGet(), 1024u);
    EXPECT_EQ(m->NumBlocksReadGet(), 1024u);
    auto smaller = make<BBMgr_Block0OnlyType>("x16", 64);
    EXPECT_EQ(smaller->NumBlocksProgGet(), 64u);
}

}  // namespace
