// The "None" scheme: every image block on the same device block of every socket, no socket
// rejected, and its mark-offset setting.
#include <string>
#include <vector>

#include "bbm/BBMgr_None.h"
#include "tests/bbm/BbmFixture.h"

namespace {

using namespace bbmtest;
using NoneProbe = Probe<BBMgr_None>;

using BbmNone = BbmFixture;

TEST_F(BbmNone, EveryImageBlockGoesToTheSameDeviceBlock)
{
    struct Case {
        u32 dev, img, prog, read;
    };
    for (const Case& c : {Case{1024, 1000, 1000, 1000}, Case{1000, 1024, 1000, 1024}}) {
        NoneProbe m(params(c.dev, c.img, 20));
        ASSERT_EQ(m.Initialize(), 0);
        m.NewDevicesNotify();
        m.ReportBadBlock(0xF, 0);
        m.ReportBadBlock(0x1, 5);
        EXPECT_EQ(m.NumBlocksProgGet(), c.prog);
        EXPECT_EQ(m.NumBlocksReadGet(), c.read);
        for (u32 blk : {0u, 5u, 6u, c.prog - 1}) {
            u32 dev[4] = {};
            m.BlockNumTranslate(blk, dev);
            for (u32 d : dev)
                EXPECT_EQ(d, blk);
        }
    }
}

TEST_F(BbmNone, NoSocketIsRejectedAndListsKeepTheirLength)
{
    host().setFeature("Required good block area: Start block", 0);
    host().setFeature("Required good block area: Number of blocks", 10);
    NoneProbe m(params(64, 64, 2));
    ASSERT_EQ(m.Initialize(), 0);
    m.NewDevicesNotify();
    for (u32 b : {0u, 3u, 4u, 5u})
        m.ReportBadBlock(0xF, b);
    const size_t log = host().eventLog().size();
    EXPECT_EQ(m.BadBlocksReadNotify(), 0);
    EXPECT_EQ(host().eventLog().size(), log);
    EXPECT_TRUE(host().failReports().empty());
    EXPECT_EQ(m.listed(2), (std::vector<u32>{0, 3, 4}));
}

TEST_F(BbmNone, MarkerOffsetSettingNeedsLargePages)
{
    BB_SCHEME_PARAMS p = params();
    p.page_size = 2048;
    p.spare_sz = 64;
    EXPECT_EQ(NoneProbe(p).GetBadBlockMarkOffset(), 0u);  // setting absent

    host().setFeature("Bad Block Marker Offset", 2);
    EXPECT_EQ(NoneProbe(p).GetBadBlockMarkOffset(), 0u);
    host().setFeature("Bad Block Marker Offset", 1);
    EXPECT_EQ(NoneProbe(p).GetBadBlockMarkOffset(), 48u);

    // Through the registry: the refused setting gives the pool block back.
    p.page_size = 1024;
    p.spare_sz = 32;
    const u32 pool = LM_Phapi::BufPoolCount;
    auto r = host().call([&] { return BBMgr_None::Construct(&p); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Invalid setting for \"BB Marker Offset\"");
    EXPECT_EQ(r.error->file, "BBMgr_None.cpp");
    EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
}

}  // namespace
