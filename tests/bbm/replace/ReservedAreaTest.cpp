// The reserved-area core of the replacement-area schemes, on its model "Samsung GBBM2" and on
// the core alone: the layout settings and their order, the seven layout checks in order, the
// counts that would wrap refused, the control blocks selected, the kept blocks and replacements
// per socket, the overflow and list-length rules of each style, and the translation of image
// blocks through the user area.
#include <algorithm>
#include <string>
#include <vector>

#include "bbm/replace/ReservedArea.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Gbbm2 = PcbProbe<BBMgr_GBBM2>;

// 64 blocks: UBA from 2, locked 2-39, unlocked 40-47, RBA 48-63; N = 64 - 18 = 46.
const AreaKeys kKeys = {40, 16, 48, 2};
constexpr u32 kN = 46;

class ReservedAreaModel : public ReplaceFixture {
protected:
    BB_SCHEME_PARAMS small(u32 imgBlocks = 64) { return DeviceParams(&host(), 512, 8, 64, imgBlocks); }

    std::unique_ptr<Gbbm2> ready(const AreaKeys& keys = kKeys)
    {
        auto m = make<BBMgr_GBBM2>(keys, small());
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
};

// ---------------------------------------------------------------- settings

TEST_F(ReservedAreaModel, ReadsItsSettingsInOrderEachOneMandatory)
{
    const std::vector<std::string>& keys = AreaKeyOrder();
    for (size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(keys[k]);
        host().clearErrors();
        auto m = make<BBMgr_GBBM2>(kKeys, small());
        for (size_t j = k; j < keys.size(); ++j)
            host().clearFeature(keys[j]);
        const auto r = init(*m);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, "Missing parameter: " + keys[k]);
    }
}

TEST_F(ReservedAreaModel, PostsTheLayoutAndSizesTheListsFromTheReplacementBlocks)
{
    auto m = ready();
    const std::vector<std::string> expected = {"m_usRBAStartNo=48, m_usRBABlkAmount=16", "m_usUBAStartNo=2",
                                               "m_UnlockedAreaStartBlk=40"};
    EXPECT_EQ(host().eventLog(), expected);
    EXPECT_EQ(m->m_blk_bad_max, 13u);
    EXPECT_EQ(m->rba().m_usUBABlkAmount, kN);
    EXPECT_EQ(m->NumBlocksReadGet(), kN);
    EXPECT_EQ(m->NumBlocksProgGet(), kN + 3);
}

TEST_F(ReservedAreaModel, SelectsTheThreeControlBlocksForProgramAndEraseThenCommitsOnce)
{
    host().clearFlagLog();
    auto m = ready();
    const std::vector<std::pair<int, u32>> expected = {{1, 46}, {0, 46}, {1, 47}, {0, 47}, {1, 48}, {0, 48}};
    std::vector<std::pair<int, u32>> got;
    for (const sim::BlockFlagSet& f : host().flagLog()) {
        EXPECT_EQ(f.on, 1);
        got.emplace_back(f.kind, f.block);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(host().commitPositions(), std::vector<size_t>{6});
}

// ---------------------------------------------------------------- layout checks

TEST_F(ReservedAreaModel, RunsTheSevenChecksInOrder)
{
    struct Case {
        const char* what;
        AreaKeys keys;
        u32 imgBlocks;
        const char* text;  // NULL: accepted
    };
    const Case cases[] = {
        // Each case also breaks a later check, which must not be the one reported.
        {"image beyond the device", {1, 16, 48, 64}, 65, "Image blks exceed device blks"},
        {"UBA start at the RBA's end", {40, 16, 48, 64}, 64, "UBA area exceeds device size."},
        {"RBA past the device", {40, 16, 50, 2}, 64, "RBA area exceeds device size."},
        {"RBA past the device by a wrapping start", {40, 72, 0xFFFFFFF8u, 2}, 64, "RBA area exceeds device size."},
        {"RBA not at the end", {50, 16, 40, 2}, 64, "RBA area is not at the end of the device"},
        {"UBA starting in the RBA", {40, 16, 48, 48}, 64, "UBA start block is in RBA area."},
        {"second partition below the UBA", {1, 16, 48, 2}, 64, "Start of second partition is below UBA start"},
        {"second partition in the RBA", {48, 16, 48, 2}, 64, "Start of second partition overlaps with RBA area"},
        {"empty locked area", {2, 16, 48, 2}, 64, nullptr},
        {"unlocked area of one block", {47, 16, 48, 2}, 64, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFlagLog();
        auto m = make<BBMgr_GBBM2>(c.keys, small(c.imgBlocks));
        const auto r = init(*m);
        if (c.text == nullptr) {
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
            continue;
        }
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(r.error->file, "ReservedArea.cpp");
        EXPECT_TRUE(host().flagLog().empty());
    }
}

TEST_F(ReservedAreaModel, RefusesAnImageThatEndsBeforeTheUserAreaHasABlock)
{
    // 16 RBA blocks + UBA start 2 = 18: a 17-block image would wrap N to about 4 billion.
    host().clearFlagLog();
    auto m = make<BBMgr_GBBM2>(kKeys, small(17));
    const auto r = init(*m);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
    EXPECT_EQ(r.error->text, "Image blks less than UBA start plus RBA blks");
    EXPECT_TRUE(host().flagLog().empty());

    // 18 blocks: an empty user area, the image's first three blocks the control blocks.
    auto fit = make<BBMgr_GBBM2>(kKeys, small(18));
    ASSERT_TRUE(init(*fit).ok);
    EXPECT_EQ(fit->NumBlocksReadGet(), 0u);
    EXPECT_EQ(fit->NumBlocksProgGet(), 3u);
}

TEST_F(ReservedAreaModel, RefusesAnRbaSmallerThanTheControlBlocksBeforeTheListsAreSized)
{
    for (u32 size : {0u, 2u}) {
        SCOPED_TRACE(size);
        AreaKeys keys = kKeys;
        keys.rbaSize = size;
        auto m = make<BBMgr_GBBM2>(keys, small());
        const auto r = init(*m);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, "RBA area is smaller than its control blocks.");
        EXPECT_FALSE(m->m_initialized);
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
    // Three blocks hold the control blocks and nothing else.
    AreaKeys keys = kKeys;
    keys.rbaSize = 3;
    keys.rbaStart = 61;
    auto m = make<BBMgr_GBBM2>(keys, small());
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(m->m_blk_bad_max, 0u);
}

// ---------------------------------------------------------------- assignment

struct AssignCase {
    const char* what;
    u32 unlockedStart;
    std::vector<u32> bad;              // socket index 0's bad blocks
    u32 lpcb, upcb1, upcb2;
    std::vector<u32> replacements;     // per listed block, in list order
};

TEST_F(ReservedAreaModel, KeepsControlBlocksAndAssignsReplacementsPerSocket)
{
    const AssignCase cases[] = {
        {"no bad blocks", 40, {}, 63, 48, 49, {}},
        {"the last two blocks bad", 40, {10, 62, 63}, 61, 48, 49, {60, 62, 63}},
        {"the RBA's first block bad", 40, {41, 48}, 63, 49, 50, {51, 48}},
        {"two locked-area blocks", 40, {20, 30}, 63, 48, 49, {62, 61}},
        {"below the UBA, locked, unlocked and RBA blocks", 40, {1, 5, 41, 45, 50, 61}, 63, 48, 49,
         {62, 60, 51, 52, 50, 61}},
        {"a bad RBA block in the downward path", 40, {3, 4, 62}, 63, 48, 49, {61, 60, 62}},
        {"an empty locked area: everything upward", 2, {5, 41}, 63, 48, 49, {50, 51}},
    };
    for (const AssignCase& c : cases) {
        SCOPED_TRACE(c.what);
        AreaKeys keys = kKeys;
        keys.unlockedStart = c.unlockedStart;
        auto m = ready(keys);
        // Socket 1 loses its top block, so each socket is seen to have its own.
        const auto r = powerUp(*m, 64, Lists(c.bad, {63}));
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(m->m_pcb.FirstLPCB(0), c.lpcb);
        EXPECT_EQ(m->m_pcb.FirstUPCB(0), c.upcb1);
        EXPECT_EQ(m->m_pcb.SecondUPCB(0), c.upcb2);
        std::vector<u32> repl;
        for (u32 i = 0; i < m->m_bad_blk_cnt[0]; ++i)
            repl.push_back(m->m_bad_blk_table[0][i].repl_blk);
        EXPECT_EQ(repl, c.replacements);
        EXPECT_EQ(m->m_pcb.FirstLPCB(1), 62u);
        EXPECT_EQ(m->m_bad_blk_table[1][0].repl_blk, 63u);
        EXPECT_EQ(m->m_pcb.FirstLPCB(2), 63u);
        EXPECT_TRUE(host().failReports().empty());
    }
}

TEST_F(ReservedAreaModel, AssignsAgainAtEveryPowerUpFromThatReadsLists)
{
    auto m = ready();
    ASSERT_TRUE(powerUp(*m, 64, Lists({10, 63})).ok);
    EXPECT_EQ(m->m_pcb.FirstLPCB(0), 62u);
    ASSERT_TRUE(powerUp(*m, 64, Lists({}, {}, {}, {11})).ok);
    EXPECT_EQ(m->m_pcb.FirstLPCB(0), 63u);
    EXPECT_EQ(m->m_bad_blk_table[3][0].repl_blk, 62u);
}

TEST_F(ReservedAreaModel, AListLongerThanTheReplacementBlocksFailsOnlyItsSocket)
{
    auto m = ready();
    // Without the base check (which trims the list first): 14 blocks for 13 replacement blocks.
    m->NewDevicesNotify();
    for (u32 b = 10; b < 24; ++b)
        m->ReportBadBlock(0x1, b);
    m->ReportBadBlock(0x4, 30);
    const auto r = host().call([&] { return m->CalculateReplacementBlks(); });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(host().eventLog().back(), "Reserved block array too small, need:14 blocks on DUT1 \n");
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x1/0/1"});
    EXPECT_EQ(m->m_bad_blk_table[2][0].repl_blk, 62u);

    // The last socket left: the answer says so.
    host().scriptFailAnswers({false});
    EXPECT_EQ(m->CalculateReplacementBlks(), 1);
}

// ---------------------------------------------------------------- translation

TEST_F(ReservedAreaModel, TranslatesImageBlocksThroughTheUserAreaAndItsReplacements)
{
    auto m = ready();
    const PerSocket<std::vector<u32>> bad = Lists({5, 41, 50}, {2, 47}, {}, {3, 62, 63});
    ASSERT_TRUE(powerUp(*m, 64, bad).ok);
    // Replacements, worked out from the lists: locked blocks from the top down past the LPCB,
    // unlocked blocks from above the two UPCBs up, both passing over listed blocks.
    const PerSocket<std::vector<std::pair<u32, u32>>> replaced = {
        {{{5, 62}, {41, 51}}, {{2, 62}, {47, 50}}, {}, {{3, 60}}}};
    const PerSocket<std::array<u32, 3>> control = {{{48, 49, 63}, {48, 49, 63}, {48, 49, 63}, {48, 49, 61}}};
    const std::vector<DeviceBlocks> got = TranslateAll(*m, kN + 3);
    for (u32 img = 0; img < kN + 3; ++img) {
        for (int s = 0; s < kNumSockets; ++s) {
            u32 expect = img + 2;
            for (const auto& r : replaced[s])
                if (r.first == expect)
                    expect = r.second;
            if (img >= kN)
                expect = control[s][img - kN];
            EXPECT_EQ(got[img][s], expect) << "image block " << img << " socket " << s;
        }
    }
    u32 dev[4];
    const auto r = host().call([&] { return m->BlockNumTranslate(kN + 3, dev); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_ADDRESS));
    EXPECT_FALSE(r.error->hasText);
}

// ---------------------------------------------------------------- the core's styles

// A scheme reduced to the base lists and one layout record.
class CoreScheme : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static void* operator new(size_t n) { return ::operator new(n); }
    static void operator delete(void* p) { ::operator delete(p); }
    int BlockNumTranslate(u32, u32*) override { return 0; }
    u32 NumBlocksProgGet() override { return 0; }
    u32 NumBlocksReadGet() override { return 0; }
    u32 repl(int s, u32 i) const { return m_bad_blk_table[s][i].repl_blk; }
    ReservedArea rba;
};

class ReservedAreaCore : public BbmFixture {
protected:
    // 64 blocks, a list allowance of 20 whatever the RBA's size.
    void build(u32 rbaStart, u32 unlockedStart, u32 ubaStart, const PerSocket<std::vector<u32>>& bad)
    {
        m_scheme = std::make_unique<CoreScheme>(params(64, 64, 20), 0);
        ASSERT_EQ(m_scheme->Initialize(), 0);
        ReservedArea& a = m_scheme->rba;
        a.m_usRBAStartNo = rbaStart;
        a.m_usRBABlkAmount = 64 - rbaStart;
        a.m_usUBAStartNo = ubaStart;
        a.m_UnlockedAreaStartBlk = unlockedStart;
        m_scheme->NewDevicesNotify();
        for (u32 b = 0; b < 64; ++b) {
            u16 mask = 0;
            for (int s = 0; s < kNumSockets; ++s)
                if (std::find(bad[s].begin(), bad[s].end(), b) != bad[s].end())
                    mask = static_cast<u16>(mask | 1u << s);
            if (mask)
                m_scheme->ReportBadBlock(mask, b);
        }
    }
    sim::CallResult<int> assign(const ReservedArea::Style& style)
    {
        return host().call([&] { return m_scheme->rba.AssignReplacements(*m_scheme, style); });
    }
    std::unique_ptr<CoreScheme> m_scheme;
};

const ReservedArea::Style kModel = {3, 1, 2, 0, nullptr, false};
const ReservedArea::Style kTwoTopFourBottom = {6, 2, 4, 8, nullptr, true};
const ReservedArea::Style kUpwardOnly = {2, 2, 0, 0, "Bad block Table overflow : %d bad blocks on DUT%d \n", false};

TEST_F(ReservedAreaCore, DirectionsThatMeetEndTheRunWithRbaTableOverflow)
{
    struct Case {
        const char* what;
        u32 rbaStart;
        std::vector<u32> bad;
    };
    const Case cases[] = {
        // LPCB 63, UPCBs 62 and 63: the second UPCB is the LPCB itself.
        {"two RBA blocks, no bad block", 62, {}},
        // LPCB 63, UPCBs 60 and 61, replacements 62 then 61.
        {"two locked blocks for one free block", 60, {10, 11}},
        // UPCBs 60 and 61, upward 62, 63.
        {"two unlocked blocks for one free block", 60, {45, 46}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(c.rbaStart, 40, 2, Lists({}, {}, c.bad));
        const auto r = assign(kModel);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETUP));
        EXPECT_EQ(r.error->text, "RBA table overflow");
        host().clearErrors();
    }
    // One free block for one bad block fits.
    build(60, 40, 2, Lists({}, {}, {10}));
    const auto r = assign(kModel);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(m_scheme->repl(2, 0), 62u);
}

TEST_F(ReservedAreaCore, TwoTopAndFourBottomBlocksWithALockedAreaFromBlockEight)
{
    build(48, 40, 8, Lists({3, 12, 44, 49, 62}));
    DebugCapture debug;
    const auto r = assign(kTwoTopFourBottom);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 0);
    const ReservedArea& a = m_scheme->rba;
    EXPECT_EQ(a.m_top_blk[0][0], 63u);
    EXPECT_EQ(a.m_top_blk[1][0], 61u);
    EXPECT_EQ((std::vector<u32>{a.m_bottom_blk[0][0], a.m_bottom_blk[1][0], a.m_bottom_blk[2][0], a.m_bottom_blk[3][0]}),
              (std::vector<u32>{48, 50, 51, 52}));
    // Block 3 lies below the locked area and keeps no replacement; the RBA blocks keep themselves.
    EXPECT_EQ((std::vector<u32>{m_scheme->repl(0, 0), m_scheme->repl(0, 1), m_scheme->repl(0, 2), m_scheme->repl(0, 3),
                                m_scheme->repl(0, 4)}),
              (std::vector<u32>{0, 60, 53, 49, 62}));
    const std::vector<std::string> expected = {
        " m_first_UPCB_blk[0] = 51 m_first_LPCB_blk[0] = 63\n", " m_first_UPCB_blk[1] = 50 m_first_LPCB_blk[1] = 63\n",
        " m_first_UPCB_blk[2] = 50 m_first_LPCB_blk[2] = 63\n", " m_first_UPCB_blk[3] = 50 m_first_LPCB_blk[3] = 63\n"};
    EXPECT_EQ(debug.pieces(), expected);
}

TEST_F(ReservedAreaCore, UpwardOnlyReplacementFailsOnlyTheSocketThatRunsOut)
{
    // Upward from the RBA start for every block below it; the two top blocks kept.
    build(48, 0, 0, Lists({5, 17}));
    ASSERT_TRUE(assign(kUpwardOnly).ok);
    EXPECT_EQ(m_scheme->repl(0, 0), 48u);
    EXPECT_EQ(m_scheme->repl(0, 1), 49u);
    EXPECT_EQ(m_scheme->rba.m_top_blk[1][0], 62u);

    // Four RBA blocks, two of them kept: three bad blocks reach the second kept block.
    build(60, 0, 0, Lists({}, {5, 17, 20}, {}, {7}));
    const auto r = assign(kUpwardOnly);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(host().errors().empty());
    EXPECT_EQ(host().eventLog().back(), "Bad block Table overflow : 3 bad blocks on DUT2 \n");
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x2/0/1"});
    EXPECT_EQ(m_scheme->repl(3, 0), 60u);

    host().scriptFailAnswers({false});
    EXPECT_EQ(assign(kUpwardOnly).result, 1);
}

}  // namespace
