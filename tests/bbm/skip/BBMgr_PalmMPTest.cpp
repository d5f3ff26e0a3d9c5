// "Palm MultiPartition": its four settings and their checks, the two reserves deselected and
// committed, the translation within each partition and of the reserve blocks (sockets out of the
// run stopping none), and the budgets of the boot-code and tokens partitions.
#include <algorithm>
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_PalmMP.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/bbm/skip/SkipSchemeKit.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Geometries.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

namespace {

using namespace bbmtest;
using namespace testkit;

class PalmProbe : public Probe<BBMgr_PalmMP> {
public:
    using Probe<BBMgr_PalmMP>::Probe;
    using BBMgr_PalmMP::m_dwBootCodeMaxBB;
    using BBMgr_PalmMP::m_dwOSImagePhyStartBlock;
    using BBMgr_PalmMP::m_dwTokensMaxBB;
    using BBMgr_PalmMP::m_dwTokensPhyStartBlock;
};

// The partition limits as the user sets them.
struct Limits {
    u32 bootMax;
    u32 tokensMax;
    u32 tokensStart;
    u32 osStart;
};

// Boot code 0-15 with a reserve of 4 (12-15), tokens 16-63 with a reserve of 8 (56-63), the OS
// image from 64 on.
constexpr Limits kLimits = {4, 8, 16, 64};
constexpr u32 kBlocks = 1024;

class BbmPalmMP : public BbmFixture {
protected:
    void setLimits(const Limits& l)
    {
        host().setFeature(BBMgr_PalmMP::kBootCodeMaxBBKey, l.bootMax);
        host().setFeature(BBMgr_PalmMP::kTokensMaxBBKey, l.tokensMax);
        host().setFeature(BBMgr_PalmMP::kTokensStartKey, l.tokensStart);
        host().setFeature(BBMgr_PalmMP::kOSImageStartKey, l.osStart);
    }

    // This module's device: 1024 blocks, at most 20 bad.
    BB_SCHEME_PARAMS deviceParams() { return schemeParams(geometry("x16"), &host()); }

    sim::CallResult<int> init(BadBlockMgr& m)
    {
        return host().call([&] { return m.Initialize(); });
    }

    // The event-log lines of the budgets, from `from` on.
    std::vector<std::string> budgetLines(size_t from) const
    {
        std::vector<std::string> out;
        const std::vector<std::string>& log = const_cast<BbmPalmMP*>(this)->host().eventLog();
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].rfind("There are", 0) == 0)
                out.push_back(log[i]);
        return out;
    }
};

// The k-th block at or after `start` that is not bad (k counted from 0).
u32 goodBlockFrom(u32 start, u32 k, const std::vector<u32>& bad)
{
    u32 b = start;
    for (;; ++b) {
        if (std::find(bad.begin(), bad.end(), b) != bad.end())
            continue;
        if (k == 0)
            return b;
        --k;
    }
}

// ---------------------------------------------------------------- settings

TEST_F(BbmPalmMP, EachMissingSettingHasItsOwnText)
{
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {BBMgr_PalmMP::kBootCodeMaxBBKey, "Missed Special Feature 'PMP: BootCode Parition MaxBB'"},
        {BBMgr_PalmMP::kTokensMaxBBKey, "Missed Special Feature 'PMP: Tokens Parition MaxBB'"},
        {BBMgr_PalmMP::kTokensStartKey, "Missed PMP: Tokens Parition Physical Block starts'"},
        {BBMgr_PalmMP::kOSImageStartKey, "Missed PMP: OS Image Parition Physical Block starts'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        setLimits(kLimits);
        host().clearFeature(c.key);
        host().clearFlagLog();
        PalmProbe m(deviceParams());
        const auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_TRUE(host().flagLog().empty());
    }
}

TEST_F(BbmPalmMP, LimitsThatDoNotFitThePartitionsAreRefusedBeforeAnyFlag)
{
    const std::string order =
        "ERROR: 'PMP: OS Image Parition Physical Block starts' (%u) must lie above 'PMP: Tokens Parition Physical "
        "Block starts' (%u) and not beyond the device's 1024 blocks";
    auto orderText = [&](u32 os, u32 tokens) {
        char text[256];
        std::snprintf(text, sizeof text, order.c_str(), os, tokens);
        return std::string(text);
    };
    auto reservesText = [](u32 boot, u32 tokens, u32 max) {
        return "ERROR: 'PMP: BootCode Parition MaxBB' (" + std::to_string(boot) + ") + 'PMP: Tokens Parition MaxBB' (" +
               std::to_string(tokens) + ") must be below the maximum of bad blocks (" + std::to_string(max) + ")";
    };
    const struct {
        const char* what;
        Limits limits;
        std::string text;  // empty: accepted
        u32 badMax = 64;   // room for the reserves of every case but the last ones
    } cases[] = {
        {"boot-code reserve larger than its partition", {17, 8, 16, 64},
         "ERROR: m_dwBootCodeMaxBB>m_dwTokensPhyStartBlock"},
        {"the whole boot-code partition a reserve", {16, 8, 16, 64}, ""},
        {"tokens reserve as large as its partition", {4, 48, 16, 64},
         "ERROR: m_dwTokensMaxBB>=m_dwOSImagePhyStartBlock-m_dwTokensPhyStartBlock"},
        {"tokens reserve one block short of its partition", {4, 47, 16, 64}, ""},
        // Unordered or beyond the device: the tokens partition's size would wrap.
        {"OS image before the tokens", {4, 8, 64, 16}, orderText(16, 64)},
        {"OS image at the tokens start", {4, 8, 16, 16}, orderText(16, 16)},
        {"OS image beyond the device", {4, 8, 16, 1025}, orderText(1025, 16)},
        {"OS image partition empty at the device's end", {4, 8, 16, 1024}, ""},
        // Both reserves together as large as the maximum of bad blocks: the programmed blocks
        // would reach the device's end, above every block a reserve block could go to.
        {"reserves as many as the maximum", {12, 8, 16, 64}, reservesText(12, 8, 20), 20},
        {"reserves more than the maximum", {16, 47, 16, 64}, reservesText(16, 47, 20), 20},
        {"reserves one short of the maximum", {12, 7, 16, 64}, "", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setLimits(c.limits);
        host().clearFlagLog();
        BB_SCHEME_PARAMS p = deviceParams();
        p.blk_bad_max = c.badMax;
        PalmProbe m(p);
        const auto r = init(m);
        if (c.text.empty()) {
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_TRUE(host().flagLog().empty());
        EXPECT_TRUE(host().commitPositions().empty());
    }
}

TEST_F(BbmPalmMP, ReservesAreNotProgrammedAndTheFlagsAreCommitted)
{
    setLimits(kLimits);
    DebugCapture debug;
    {
        PalmProbe m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        EXPECT_EQ(FlagRuns(host()), "12-15:0 56-63:0");
        EXPECT_EQ(host().commitPositions(), (std::vector<size_t>{12}));
        EXPECT_EQ(m.m_dwBootCodeMaxBB, 4u);
        EXPECT_EQ(m.m_dwTokensMaxBB, 8u);
        EXPECT_EQ(m.m_dwTokensPhyStartBlock, 16u);
        EXPECT_EQ(m.m_dwOSImagePhyStartBlock, 64u);
        // 1024 - 20 + 4 + 8.
        EXPECT_EQ(m.NumBlocksProgGet(), 1016u);
        EXPECT_EQ(m.NumBlocksReadGet(), 1016u);
    }
    std::vector<std::string> pieces = debug.pieces();
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                [](const std::string& p) { return p.rfind("BadBlockMgr", 0) == 0; }),
                 pieces.end());
    EXPECT_EQ(pieces, (std::vector<std::string>{"BBMgr_PalmMP: contruct\n", "BBMgr_PalmMP::Initialize ()\n",
                                                "BCPMAXBB=#4, TPMAXBB=#8,TPBS=#16,OPBS=#64\n",
                                                "BBMgr_PalmMP: dtor\n"}));

    // A small image is all programmed.
    BB_SCHEME_PARAMS p = deviceParams();
    p.img_blocks = 64;
    PalmProbe small(p);
    ASSERT_TRUE(init(small).ok);
    EXPECT_EQ(small.NumBlocksProgGet(), 64u);
}

// ---------------------------------------------------------------- translation

TEST_F(BbmPalmMP, BlocksSkipWithinTheirPartitionAndReserveBlocksGoToTheHighestGoodBlock)
{
    setLimits(kLimits);
    host().prepareRun();
    // A bad block in each partition, one at each partition's start, and the top blocks bad on
    // some sockets.
    const PerSocket<std::vector<u32>> bad = {{{3, 1023}, {17}, {16, 40, 64, 70, 1022}, {}}};
    PalmProbe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    SchemePowerUp(m, kBlocks, bad);
    ASSERT_TRUE(host().failCalls().empty()) << FailCallTexts(host()).front();

    u32 dev[4] = {};
    m.BlockNumTranslate(20, dev);
    EXPECT_EQ(dev[1], 21u);  // bad 17: image block 20 one block on
    EXPECT_EQ(dev[0], 20u);

    for (u32 img = 0; img < m.NumBlocksProgGet(); ++img) {
        ASSERT_EQ(m.BlockNumTranslate(img, dev), 0);
        const bool reserve = (img >= 12 && img < 16) || (img >= 56 && img < 64);
        for (int s = 0; s < kNumSockets; ++s) {
            const u32 start = img < 16 ? 0 : img < 64 ? 16 : 64;
            const u32 want = reserve ? 1021 : goodBlockFrom(start, img - start, bad[s]);
            ASSERT_EQ(dev[s], want) << "image block " << img << " socket index " << s;
        }
    }
    // Nothing below the tokens partition moves for a bad block in it.
    m.BlockNumTranslate(11, dev);
    EXPECT_EQ(dev[1], 11u);
    EXPECT_EQ(dev[2], 11u);
}

TEST_F(BbmPalmMP, ReserveBlocksNeedAGoodBlockAboveTheProgrammedCount)
{
    // 1016 blocks are programmed: the highest block good on all sockets must lie at 1016 or above.
    const struct {
        const char* what;
        u32 topBad;  // blocks 1023 down to 1024 - topBad are bad, spread over the sockets
        bool refused;
    } cases[] = {
        {"seven top blocks bad", 7, false},
        {"eight top blocks bad", 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setLimits(kLimits);
        PalmProbe m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        PerSocket<std::vector<u32>> bad;
        for (u32 k = 0; k < c.topBad; ++k)
            bad[k % 4].push_back(kBlocks - 1 - k);
        SchemePowerUp(m, kBlocks, bad);
        u32 dev[4] = {};
        const auto r = host().call([&] { return m.BlockNumTranslate(60, dev); });
        if (!c.refused) {
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(dev[0], 1016u);
            EXPECT_EQ(dev[3], 1016u);
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "Too many BadBlocks ERROR: Please use another chip to load!");
    }
}

TEST_F(BbmPalmMP, TheOSImageOverrunningTheDeviceIsAnAddressError)
{
    setLimits(kLimits);
    PalmProbe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    std::vector<u32> many;
    for (u32 b = 900; b < 910; ++b)
        many.push_back(b);
    SchemePowerUp(m, kBlocks, {{{}, {}, many, {}}});
    u32 dev[4] = {};
    ASSERT_TRUE(host().call([&] { return m.BlockNumTranslate(1013, dev); }).ok);
    EXPECT_EQ(dev[2], 1023u);
    const auto r = host().call([&] { return m.BlockNumTranslate(1014, dev); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_FALSE(r.error->hasText);
}

TEST_F(BbmPalmMP, ReservesOneShortOfTheMaximumReadOnACleanDevice)
{
    // 12 + 7 reserve blocks with at most 20 bad: 1023 blocks programmed, block 1023 above them.
    setLimits({12, 7, 16, 64});
    PalmProbe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    ASSERT_EQ(m.NumBlocksReadGet(), 1023u);
    SchemePowerUp(m, kBlocks, {});
    u32 dev[4] = {};
    for (u32 img : {4u, 15u, 57u, 63u}) {
        const auto r = host().call([&] { return m.BlockNumTranslate(img, dev); });
        ASSERT_TRUE(r.ok) << "image block " << img << ": " << (r.error ? r.error->text : "");
        EXPECT_EQ(dev[0], 1023u);
    }
}

TEST_F(BbmPalmMP, ASocketOutOfTheRunStopsNoTranslation)
{
    setLimits(kLimits);
    host().setRunSockets(0xF);
    PalmProbe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    // Socket index 1: tokens over budget, and the eight top blocks bad (the highest block good
    // on it is 1015, below the 1016 programmed). Index 2: boot code over budget, and ten bad
    // blocks in the OS image, which push its last image block past the device.
    const std::vector<u32> tokensAndTop = Join(Blocks(20, 9), Blocks(1016, 8));
    const std::vector<u32> bootAndOS = Join(Blocks(1, 5), Blocks(900, 10));
    ASSERT_EQ(SchemePowerUp(m, kBlocks, {{{}, tokensAndTop, bootAndOS, {}}}).readNotify, 0);
    ASSERT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x2/0/1", "6/0x4/0/1"}));

    // Both are out of the run: the reserve block goes to the top block, good on the sockets in
    // the run, and the OS image's last block keeps the dropped socket's number past the device.
    u32 dev[4] = {};
    auto r = host().call([&] { return m.BlockNumTranslate(60, dev); });
    ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
    EXPECT_EQ(dev[0], 1023u);
    EXPECT_EQ(dev[3], 1023u);
    r = host().call([&] { return m.BlockNumTranslate(1015, dev); });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(dev[0], 1015u);
    EXPECT_EQ(dev[2], 1025u);
    EXPECT_EQ(dev[3], 1015u);

    // Back in the run, each stops the translation.
    host().prepareRun();
    r = host().call([&] { return m.BlockNumTranslate(60, dev); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Too many BadBlocks ERROR: Please use another chip to load!");
    r = host().call([&] { return m.BlockNumTranslate(1015, dev); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_FALSE(r.error->hasText);
    EXPECT_EQ(r.error->file, "BBMgr_PalmMP.cpp");
}

// ---------------------------------------------------------------- budgets

TEST_F(BbmPalmMP, BudgetsCountEachPartitionAndTheInclusiveLimits)
{
    auto range = [](u32 from, u32 to) {
        std::vector<u32> v;
        for (u32 b = from; b <= to; ++b)
            v.push_back(b);
        return v;
    };
    auto plus = [](std::vector<u32> v, std::vector<u32> more) {
        v.insert(v.end(), more.begin(), more.end());
        std::sort(v.begin(), v.end());
        return v;
    };
    const struct {
        const char* what;
        std::vector<u32> bad;  // on socket index 0
        const char* line;      // NULL: accepted
    } cases[] = {
        {"boot-code reserve full", range(1, 4), nullptr},
        {"boot-code one over", range(1, 5), "There are too many bad blocks#5 in bootcode partition on DUT4 \n"},
        {"boot-code full, the tokens start bad as well", plus(range(1, 4), {16}),
         "There are too many bad blocks#5 in bootcode partition on DUT4 \n"},
        {"boot-code three, the tokens start bad", plus(range(1, 3), {16}), nullptr},
        {"tokens reserve full", range(20, 27), nullptr},
        // Nine in the tokens partition, counting its first block: more than its reserve holds.
        {"tokens start and eight more", plus({16}, range(20, 27)),
         "There are too many bad blocks#9 in tokens partition on DUT4 \n"},
        // The OS image's first block counts against the tokens budget as well.
        {"eight tokens and the OS start", plus(range(20, 27), {64}),
         "There are too many bad blocks#9 in tokens partition on DUT4 \n"},
        {"eight tokens and an OS block", plus(range(20, 27), {65}), nullptr},
        {"both over: one message", plus(range(1, 5), range(20, 28)),
         "There are too many bad blocks#5 in bootcode partition on DUT4 \n"},
    };
    setLimits(kLimits);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host().prepareRun();
        PalmProbe m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        const size_t logFrom = host().eventLog().size();
        const size_t callsFrom = host().failCalls().size();
        EXPECT_EQ(SchemePowerUp(m, kBlocks, {{c.bad, {}, {}, {}}}).readNotify, 0);
        const std::vector<std::string> calls = FailCallTexts(host());
        const std::vector<std::string> made(calls.begin() + static_cast<long>(callsFrom), calls.end());
        if (c.line == nullptr) {
            EXPECT_TRUE(budgetLines(logFrom).empty()) << budgetLines(logFrom).front();
            EXPECT_TRUE(made.empty());
        } else {
            EXPECT_EQ(budgetLines(logFrom), (std::vector<std::string>{c.line}));
            EXPECT_EQ(made, (std::vector<std::string>{"6/0x1/0/1"}));
        }
    }
}

TEST_F(BbmPalmMP, TheBaseChecksComeFirstAndTheLastRejectionIsAnswered)
{
    setLimits(kLimits);
    host().setRunSockets(0x1);
    {
        PalmProbe m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        // Block 0 bad: the base rejects the only socket and its budgets are not looked at.
        EXPECT_EQ(SchemePowerUp(m, kBlocks, {{{0, 1, 2, 3, 4, 5}, {}, {}, {}}}).readNotify, 1);
        EXPECT_TRUE(budgetLines(0).empty());
        EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x1/0/1"}));
    }
    host().setRunSockets(0x1);
    PalmProbe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    EXPECT_EQ(SchemePowerUp(m, kBlocks, {{{1, 2, 3, 4, 5}, {}, {}, {}}}).readNotify, 1);
    EXPECT_EQ(budgetLines(0), (std::vector<std::string>{"There are too many bad blocks#5 in bootcode partition on DUT4 \n"}));
}

}  // namespace
