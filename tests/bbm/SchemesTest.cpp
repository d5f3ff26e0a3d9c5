// The "None" and "Skip Bad Blocks" schemes: block counts, translation per socket, the base
// checks they keep or drop, construction in the buffer pool and destruction.
#include <string>
#include <type_traits>
#include <vector>

#include "bbm/BBMgr_None.h"
#include "bbm/BBMgr_Skip.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/SchemePowerUp.h"

namespace {

using namespace bbmtest;
using NoneProbe = Probe<BBMgr_None>;
using SkipProbe = Probe<BBMgr_Skip>;

// ---------------------------------------------------------------- None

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

// ---------------------------------------------------------------- Skip

class BbmSkip : public BbmFixture {
protected:
    // 16 device blocks, at most 3 bad: 13 image blocks.
    std::unique_ptr<SkipProbe> make(const std::vector<std::vector<u32>>& bad, u32 badMax = 3)
    {
        auto m = std::make_unique<SkipProbe>(params(16, 16, badMax));
        EXPECT_EQ(m->Initialize(), 0);
        m->NewDevicesNotify();
        for (int s = 0; s < 4; ++s)
            for (u32 b : bad[static_cast<size_t>(s)])
                m->ReportBadBlock(static_cast<u16>(1u << s), b);
        return m;
    }
};

TEST_F(BbmSkip, BlockCountsKeepRoomForTheBadBlocks)
{
    struct Case {
        u32 dev, img, badMax, prog;
    };
    for (const Case& c : {Case{1024, 1024, 20, 1004}, Case{1024, 900, 20, 900}, Case{16, 16, 0, 16}}) {
        SkipProbe m(params(c.dev, c.img, c.badMax));
        EXPECT_EQ(m.NumBlocksProgGet(), c.prog);
        EXPECT_EQ(m.NumBlocksReadGet(), c.prog);
    }
}

TEST_F(BbmSkip, EachSocketSkipsItsOwnBadBlocks)
{
    // Lists need not be sorted.
    auto m = make({{2, 3}, {}, {7, 5, 6}, {1, 4}});
    ASSERT_EQ(m->BadBlocksReadNotify(), 0);
    ASSERT_EQ(m->NumBlocksProgGet(), 13u);
    const u32 expect[13][4] = {
        {0, 0, 0, 0},  {1, 1, 1, 2},  {4, 2, 2, 3},  {5, 3, 3, 5},   {6, 4, 4, 6},   {7, 5, 8, 7},   {8, 6, 9, 8},
        {9, 7, 10, 9}, {10, 8, 11, 10}, {11, 9, 12, 11}, {12, 10, 13, 12}, {13, 11, 14, 13}, {14, 12, 15, 14},
    };
    for (u32 blk = 0; blk < 13; ++blk) {
        u32 dev[4] = {};
        ASSERT_TRUE(host().call([&] { return m->BlockNumTranslate(blk, dev); }).ok) << "image block " << blk;
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(dev[s], expect[blk][s]) << "image block " << blk << " socket index " << s;
    }
}

TEST_F(BbmSkip, PowerUpSequenceListsAndPostsEachSocketsBlocks)
{
    SkipProbe m(params(16, 16, 3));
    ASSERT_EQ(m.Initialize(), 0);
    const testkit::SchemePowerUpResult r = testkit::SchemePowerUp(m, 16, {{{3, 2}, {}, {2}, {1, 1}}});
    EXPECT_EQ(r.blocksToMark, 2);
    EXPECT_EQ(r.reportFailed, -1);
    EXPECT_EQ(r.readNotify, 0);
    EXPECT_EQ(r.info[1], 0x8);
    EXPECT_EQ(r.info[2], 0x5);
    EXPECT_EQ(r.info[3], 0x1);
    EXPECT_EQ(m.listed(0), (std::vector<u32>{2, 3}));
    EXPECT_EQ(m.listed(1), (std::vector<u32>{}));
    EXPECT_EQ(m.listed(3), (std::vector<u32>{1}));
    EXPECT_EQ(host().eventLog(), (std::vector<std::string>{"Skt4 bad blocks= < 2> 2, 3,", "Skt3 bad blocks= < 0>",
                                                           "Skt2 bad blocks= < 1> 2,", "Skt1 bad blocks= < 1> 1,"}));
    u32 dev[4] = {};
    ASSERT_EQ(m.BlockNumTranslate(2, dev), 0);
    EXPECT_EQ(dev[0], 4u);
    EXPECT_EQ(dev[1], 2u);
    EXPECT_EQ(dev[2], 3u);
    EXPECT_EQ(dev[3], 3u);
}

TEST_F(BbmSkip, TranslationPastTheDeviceFailsOnEverySocket)
{
    // Socket index 2 has its last block bad: image block 13 would need block 16.
    host().setRunSockets(0x3);
    auto m = make({{}, {}, {3, 9, 15}, {}});
    u32 dev[4] = {};
    ASSERT_TRUE(host().call([&] { return m->BlockNumTranslate(12, dev); }).ok);
    EXPECT_EQ(dev[2], 14u);
    auto r = host().call([&] { return m->BlockNumTranslate(13, dev); });
    ASSERT_TRUE(r.error);  // index 2 is not in the run, the scheme refuses all the same
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_FALSE(r.error->hasText);
    EXPECT_EQ(r.error->file, "BBMgr_Skip.cpp");

    // The base helper refuses it only for sockets in the run.
    ASSERT_TRUE(host().call([&] { return m->BlockNumTranslate_Skip(13, dev, 0); }).ok);
    EXPECT_EQ(dev[2], 16u);
    EXPECT_EQ(dev[0], 13u);
    host().setRunSockets(0x4);
    r = host().call([&] { return m->BlockNumTranslate_Skip(13, dev, 0); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_EQ(r.error->file, "BadBlockMgr.cpp");
}

TEST_F(BbmSkip, TranslationWithAStartBlockCountsOnlyFromThere)
{
    auto m = make({{2, 12}, {2, 3}, {10, 11}, {}}, 3);
    struct Case {
        u32 blk, start;
        u32 dev[4];
    };
    const Case cases[] = {
        {2, 0, {3, 4, 2, 2}},
        {11, 10, {11, 11, 13, 11}},  // blocks below the start are not counted
        {12, 10, {13, 12, 14, 12}},
        {5, 10, {5, 5, 5, 5}},  // image blocks below the start keep their number
    };
    for (const Case& c : cases) {
        u32 viaBase[4] = {};
        u32 viaSkip[4] = {};
        ASSERT_EQ(m->BlockNumTranslate_Skip(c.blk, viaBase, c.start), 0);
        ASSERT_EQ(m->BlockNumTranslate(c.blk, viaSkip, c.start), 0);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(viaBase[s], c.dev[s]) << "block " << c.blk << " start " << c.start << " socket " << s;
            EXPECT_EQ(viaSkip[s], c.dev[s]) << "block " << c.blk << " start " << c.start << " socket " << s;
        }
    }
}

TEST_F(BbmSkip, BaseChecksRejectSockets)
{
    auto m = make({{0}, {}, {1, 2, 3, 4}, {5}});
    EXPECT_EQ(m->BadBlocksReadNotify(), 0);
    ASSERT_EQ(host().failReports().size(), 2u);
    EXPECT_EQ(host().failReports()[0].socket, 0);
    EXPECT_EQ(host().failReports()[1].socket, 2);
    // The capped list still translates inside the device.
    u32 dev[4] = {};
    ASSERT_TRUE(host().call([&] { return m->BlockNumTranslate(12, dev); }).ok);
    EXPECT_EQ(dev[2], 15u);
}

// Subclasses redefine the counts and the translation with a start; the other forms follow.
class ShiftedSkip : public BBMgr_Skip {
public:
    explicit ShiftedSkip(const BB_SCHEME_PARAMS& p)
        : BBMgr_Skip(p.dev_blocks, p.img_blocks, p.pages_per_blk, p.blk_bad_max, p.page_size, p.spare_sz,
                     p.flash_api, p.data_width, 0, 0, 0, 0, 0, 0)
    {
    }
    u32 NumBlocksProgGet() override { return 7; }
    using BBMgr_Skip::BlockNumTranslate;
    int BlockNumTranslate(u32 blk, u32* dev, u32 start) override
    {
        for (int s = 0; s < 4; ++s)
            dev[s] = blk + 100 + start;
        return 0;
    }
};

TEST_F(BbmSkip, CountsAndTranslationGoThroughTheVirtualTable)
{
    ShiftedSkip m(params());
    EXPECT_EQ(m.NumBlocksReadGet(), 7u);
    u32 dev[4] = {};
    BadBlockMgr& base = m;
    base.BlockNumTranslate(3, dev);
    EXPECT_EQ(dev[0], 103u);
    EXPECT_EQ(dev[3], 103u);
}

// ---------------------------------------------------------------- pool and destruction

using BbmLifetime = BbmFixture;

TEST_F(BbmLifetime, DeleteObjRunsTheDestructorsAndReturnsThePoolBlock)
{
    BB_SCHEME_PARAMS p = params();
    const u32 pool = LM_Phapi::BufPoolCount;
    struct Case {
        BadBlockMgr::BBSchemeCtor ctor;
        const char* dtor;
    };
    for (const Case& c : {Case{BBMgr_Skip::Construct, "BBMgr_Skip: dtor\n"}, Case{BBMgr_None::Construct, "BBMgr_None: dtor\n"}}) {
        BadBlockMgr* scheme = c.ctor(&p);
        ASSERT_NE(scheme, nullptr);
        EXPECT_EQ(LM_Phapi::BufPoolCount, pool + 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(scheme), LM_Phapi::BufPoolEntries[pool]);
        ASSERT_EQ(scheme->Initialize(), 0);
        DebugCapture debug;
        scheme->DeleteObj();
        EXPECT_EQ(debug.pieces, (std::vector<std::string>{c.dtor, "BadBlockMgr: dtor\n"}));
        EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
    }
}

TEST_F(BbmLifetime, ExhaustedPoolAnswersNullWithoutHostAndRaisesWithOne)
{
    BB_SCHEME_PARAMS p = params();
    void* filler = LM_Phapi::AlignedBufGet(LM_Phapi::BUF_POOL_SIZE - 64);
    ASSERT_NE(filler, nullptr);

    LM_Phapi::LMRegisterAPI(nullptr);
    DebugCapture debug;
    EXPECT_EQ(BBMgr_Skip::Construct(&p), nullptr);
    EXPECT_EQ(BBMgr_None::Construct(&p), nullptr);
    EXPECT_NE(debug.all().find("Error at LM_Phapi.cpp"), std::string::npos);

    LM_Phapi::LMRegisterAPI(&host());
    auto r = host().call([&] { return BBMgr_Skip::Construct(&p); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 31u);
    LM_Phapi::AlignedBufFree(filler);
}

// Whether a pool new-expression of T from the 14 construction values compiles here.
template <class T, class = void>
struct PoolNewExpression : std::false_type {};
template <class T>
struct PoolNewExpression<T, std::void_t<decltype(new (BadBlockMgr::ALIGNED_BUF_POOL)
                                                     T(0u, 0u, 0u, 0u, 0u, 0u, nullptr, u8{0}, 0u, 0u, 0u, 0u, 0u, 0u))>>
    : std::true_type {};

TEST(BbmLifetimeRules, NoPoolNewExpressionOutsideConstructInPool)
{
    // The pool allocation answers NULL on an exhausted pool without a host, and it may raise:
    // a new-expression would construct the object at NULL. Only ConstructInPool, which checks
    // the answer, reaches it.
    EXPECT_FALSE(PoolNewExpression<BBMgr_Skip>::value);
    EXPECT_FALSE(PoolNewExpression<BBMgr_None>::value);
}

TEST(BbmFootprint, SkipObjectLeavesThePoolToTheAlgorithm)
{
    // The pool also holds the algorithm object and the controller object.
    EXPECT_LE(sizeof(BBMgr_Skip), 256u);
    EXPECT_LE(sizeof(BBMgr_None), 256u);
    EXPECT_EQ(sizeof(BBMgr_Skip), sizeof(BadBlockMgr));
}

}  // namespace
