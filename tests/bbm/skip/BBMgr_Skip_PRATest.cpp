// "Skip Bad Blocks within PrivateArea": the private area's size from the settings bounds the
// image, at most device blocks - maximum bad blocks; the translation runs over the whole device.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_Skip_PRA.h"
#include "tests/bbm/skip/SkipFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

using BbmPrivateArea = SkipFixture;

TEST_F(BbmPrivateArea, TheAreaMayHoldEveryBlockTheBadBlocksLeaveAndNoMore)
{
    // x8-2k: 1024 blocks, at most 20 bad.
    struct Case {
        u32 blocks;
        bool accepted;
    };
    for (const Case& c : {Case{1004, true}, Case{1005, false}, Case{0xFFFFFFFFu, false}}) {
        SCOPED_TRACE(c.blocks);
        host().setFeature("Blocks of Private Area", c.blocks);
        auto m = make<BBMgr_Skip_PRA>("x8-2k", 1024);
        DebugCapture debug;
        auto r = init(*m);
        EXPECT_EQ(r.ok, c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(debug.has("Blocks of Private Area=#1004\n")) << debug.all();
            EXPECT_EQ(m->NumBlocksProgGet(), 1004u);
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, "the value of 'Blocks of Private Area' is over range!");
        }
    }
    host().clearFeature("Blocks of Private Area");
    auto m = make<BBMgr_Skip_PRA>("x8-2k");
    auto r = init(*m);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "Missed Special Feature 'Blocks of Private Area'");
}

TEST_F(BbmPrivateArea, TheImageIsCutToTheAreaAndBadBlocksInsideMoveItBeyond)
{
    host().setFeature("Blocks of Private Area", 40);
    auto m = make<BBMgr_Skip_PRA>("x8-2k", 64);
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(m->NumBlocksProgGet(), 40u);
    EXPECT_EQ(m->NumBlocksReadGet(), 40u);
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {{{3}, {}, {}, {}}}).readNotify, 0);
    EXPECT_EQ(TranslateAll(*m, 40)[39], (DeviceBlocks{40, 39, 39, 39}));
    // An image smaller than the area keeps its size.
    auto small = make<BBMgr_Skip_PRA>("x8-2k", 30);
    ASSERT_TRUE(init(*small).ok);
    EXPECT_EQ(small->NumBlocksProgGet(), 30u);
}

}  // namespace
