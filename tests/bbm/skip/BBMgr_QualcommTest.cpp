// "Qualcomm MSM6100 style": "Skip Bad Blocks" under its own number, and what a scheme built on it
// gets: the skip counts and translations, the read count through its own program count, and the
// destructor chain.
#include <string>
#include <vector>

#include "bbm/BBMgr_Skip.h"
#include "bbm/skip/BBMgr_Qualcomm.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Geometries.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

namespace {

using namespace bbmtest;
using namespace testkit;

class BbmQualcomm : public BbmFixture {};

TEST_F(BbmQualcomm, ProgramsExactlyAsSkipBadBlocks)
{
    const PerSocket<std::vector<u32>> bad = {{{5, 6}, {}, {1, 2, 3, 1000}, {1019}}};
    BB_SCHEME_PARAMS p = schemeParams(geometry("x16"), &host());
    p.img_blocks = 1004;
    Probe<BBMgr_Skip> skip(p);
    Probe<BBMgr_Qualcomm> qualcomm(p);
    for (BadBlockMgr* m : std::vector<BadBlockMgr*>{&skip, &qualcomm}) {
        ASSERT_EQ(m->Initialize(), 0);
        ASSERT_EQ(SchemePowerUp(*m, p.dev_blocks, bad).readNotify, 0);
    }
    EXPECT_EQ(qualcomm.NumBlocksProgGet(), skip.NumBlocksProgGet());
    EXPECT_EQ(qualcomm.NumBlocksReadGet(), skip.NumBlocksReadGet());
    const u32 blocks = qualcomm.NumBlocksProgGet();
    EXPECT_EQ(blocks, 1004u);
    EXPECT_EQ(TranslateAll(qualcomm, blocks), TranslateAll(skip, blocks));
    // Past the device on a socket with the most bad blocks: error 40, as Skip.
    u32 dev[4] = {};
    auto r = host().call([&] { return qualcomm.BlockNumTranslate(1020, dev); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_EQ(qualcomm.HasSpecialBBmark(), 0);
}

// A scheme built on it, as the file-system and table schemes are.
class BuiltOnQualcomm : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static void* operator new(size_t n) { return ::operator new(n); }
    static void operator delete(void* p) { ::operator delete(p); }

    u32 NumBlocksProgGet() override { return 77; }
    ~BuiltOnQualcomm() override { dbgprintf("BuiltOnQualcomm: dtor\n"); }
};

TEST_F(BbmQualcomm, ASchemeBuiltOnItGetsTheSkipServices)
{
    BB_SCHEME_PARAMS p = schemeParams(geometry("x16"), &host());
    auto m = std::make_unique<BuiltOnQualcomm>(p, 0);
    ASSERT_EQ(m->Initialize(), 0);
    ASSERT_EQ(SchemePowerUp(*m, p.dev_blocks, {{{4}, {}, {}, {}}}).readNotify, 0);
    // The read count is the scheme's own program count.
    EXPECT_EQ(m->NumBlocksReadGet(), 77u);
    // The translation with a start: blocks below it keep their number.
    u32 dev[4] = {};
    ASSERT_EQ(m->BlockNumTranslate(3, dev, 2), 0);
    EXPECT_EQ(std::vector<u32>(dev, dev + 4), (std::vector<u32>{3, 3, 3, 3}));
    ASSERT_EQ(m->BlockNumTranslate(4, dev, 2), 0);
    EXPECT_EQ(std::vector<u32>(dev, dev + 4), (std::vector<u32>{5, 4, 4, 4}));
    ASSERT_EQ(m->BlockNumTranslate(4, dev), 0);
    EXPECT_EQ(std::vector<u32>(dev, dev + 4), (std::vector<u32>{5, 4, 4, 4}));
    // New image data changes nothing.
    m->NewImageDataNotify();
    ASSERT_EQ(m->BlockNumTranslate(4, dev), 0);
    EXPECT_EQ(dev[0], 5u);
    DebugCapture debug;
    m.reset();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BuiltOnQualcomm: dtor\n", "BBMgr_Qualcomm: dtor\n",
                                                        "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
