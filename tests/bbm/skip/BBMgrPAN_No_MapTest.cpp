// The two PAN schemes, "PAN No Map style" and "PAN No Map Config style": the boot area from the
// page geometry (and the devices without one), the blocks deselected from the reserve on, the
// maps that send each bad block's data to a spare block counted down from the area's top, and
// how each scheme counts bad blocks against its budget.
#include <algorithm>
#include <string>
#include <vector>

#include "bbm/skip/BBMgrPAN_No_Map.h"
#include "bbm/skip/BBMgrPAN_No_Map_Config.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/Geometries.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

namespace {

using namespace bbmtest;
using namespace testkit;

template <class Scheme>
class PanProbe : public Probe<Scheme> {
public:
    using Probe<Scheme>::Probe;
    using Scheme::m_pan;
};

class ConfigProbe : public PanProbe<BBMgrPAN_No_Map_Config> {
public:
    using PanProbe<BBMgrPAN_No_Map_Config>::PanProbe;
    using BBMgrPAN_No_Map_Config::m_boot_bad_allowed;
};

constexpr u32 kNoBlock = 0xFFFFFFFFu;

class BbmPAN : public BbmFixture {
protected:
    BB_SCHEME_PARAMS deviceParams(const char* name = "x8-2k") { return schemeParams(geometry(name), &host()); }

    template <class Probe>
    sim::CallResult<int> init(Probe& m)
    {
        return host().call([&] { return m.Initialize(); });
    }

    // The event-log lines of the budgets, from `from` on.
    std::vector<std::string> budgetLines(size_t from)
    {
        std::vector<std::string> out;
        for (size_t i = from; i < host().eventLog().size(); ++i)
            if (host().eventLog()[i].rfind("Too many", 0) == 0)
                out.push_back(host().eventLog()[i]);
        return out;
    }
};

std::vector<u32> range(u32 from, u32 to)
{
    std::vector<u32> v;
    for (u32 b = from; b <= to; ++b)
        v.push_back(b);
    return v;
}

std::vector<u32> plus(std::vector<u32> v, const std::vector<u32>& more)
{
    v.insert(v.end(), more.begin(), more.end());
    std::sort(v.begin(), v.end());
    return v;
}

// Where each image block of a boot area of B blocks with reserve R goes on a socket with these
// bad blocks: the m-th bad block below B - R to the m-th block, counted down from B - 1, that is
// not bad; every other block to itself.
std::vector<u32> expectedMap(u32 boot, u32 reserve, const std::vector<u32>& bad)
{
    std::vector<u32> spare;
    for (u32 b = boot; b-- > boot - reserve;)
        if (std::find(bad.begin(), bad.end(), b) == bad.end())
            spare.push_back(b);
    std::vector<u32> map(boot);
    size_t m = 0;
    for (u32 j = 0; j < boot; ++j) {
        const bool isBad = std::find(bad.begin(), bad.end(), j) != bad.end();
        map[j] = isBad && j < boot - reserve ? spare.at(m++) : j;
    }
    return map;
}

// ---------------------------------------------------------------- geometry

TEST_F(BbmPAN, TheBootAreaFollowsThePageGeometryAndItsReserveOnIsNotProgrammed)
{
    const struct {
        const char* geometry;
        u32 boot;
        u32 reserve;
        const char* runs;
    } cases[] = {
        {"x8-512", 1024, 32, "992-4095:0"},
        {"x8-2k", 512, 32, "480-1023:0"},
        {"x8-4k", 256, 16, "240-1023:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.geometry);
        host().clearFlagLog();
        PanProbe<BBMgrPAN_No_Map> n(deviceParams(c.geometry));
        ASSERT_TRUE(init(n).ok);
        EXPECT_EQ(n.m_pan.m_num_boot_blocks, c.boot);
        EXPECT_EQ(n.m_pan.m_boot_reserve, c.reserve);
        EXPECT_EQ(FlagRuns(host()), c.runs);
        EXPECT_TRUE(host().commitPositions().empty());

        host().clearFlagLog();
        ConfigProbe k(deviceParams(c.geometry));
        ASSERT_TRUE(init(k).ok);
        EXPECT_EQ(k.m_pan.m_num_boot_blocks, c.boot);
        EXPECT_EQ(k.m_boot_bad_allowed, c.reserve);
        EXPECT_EQ(FlagRuns(host()), c.runs);
        EXPECT_TRUE(host().commitPositions().empty());

        for (BadBlockMgr* m : std::vector<BadBlockMgr*>{&n, &k}) {
            EXPECT_EQ(m->NumBlocksProgGet(), c.boot - c.reserve);
            EXPECT_EQ(m->NumBlocksReadGet(), c.boot - c.reserve);
        }
        BB_SCHEME_PARAMS small = deviceParams(c.geometry);
        small.img_blocks = 64;
        PanProbe<BBMgrPAN_No_Map> s(small);
        EXPECT_EQ(s.NumBlocksProgGet(), 64u);
    }
    // The Config scheme's allowance from its setting.
    host().setFeature(BBMgrPAN_No_Map_Config::kBadAllowedKey, 5);
    ConfigProbe k(deviceParams());
    ASSERT_TRUE(init(k).ok);
    EXPECT_EQ(k.m_boot_bad_allowed, 5u);
}

TEST_F(BbmPAN, DevicesWithoutABootAreaAreRefusedWhenBuilt)
{
    BB_SCHEME_PARAMS smaller = deviceParams("x8-512");
    smaller.dev_blocks = 1023;
    BB_SCHEME_PARAMS fits = deviceParams("x8-2k");
    fits.dev_blocks = 512;
    const struct {
        const char* what;
        BB_SCHEME_PARAMS params;
        const char* text;  // NULL: built
    } cases[] = {
        {"this module's device", deviceParams("x16"), "Device with these parameters is not found in table"},
        {"a boot area one block larger than the device", smaller,
         "Boot area of 1024 blocks is larger than the device's 1023 blocks"},
        {"a boot area as large as the device", fits, nullptr},
    };
    for (const auto& c : cases) {
        for (BadBlockMgr::BBSchemeCtor ctor : {BBMgrPAN_No_Map::Construct, BBMgrPAN_No_Map_Config::Construct}) {
            SCOPED_TRACE(c.what);
            BB_SCHEME_PARAMS p = c.params;
            const u32 pool = LM_Phapi::BufPoolCount;
            const auto r = host().call([&] { return ctor(&p); });
            if (c.text == nullptr) {
                ASSERT_TRUE(r.ok);
                SchemePtr built(r.result);
                EXPECT_EQ(built->NumBlocksProgGet(), 480u);
                continue;
            }
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 40u);
            EXPECT_EQ(r.error->text, c.text);
            EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
        }
    }
}

// ---------------------------------------------------------------- maps

void expectMapsFromTheTop(BadBlockMgr& m, const PerSocket<std::vector<u32>>& bad)
{
    const std::vector<DeviceBlocks> got = TranslateAll(m, 512);
    for (int s = 0; s < kNumSockets; ++s) {
        const std::vector<u32> want = expectedMap(512, 32, bad[s]);
        for (u32 j = 0; j < 512; ++j)
            ASSERT_EQ(got[j][s], want[j]) << "image block " << j << " socket index " << s;
    }
}

TEST_F(BbmPAN, EachBadBlocksDataGoesToASpareBlockCountedDownFromTheTop)
{
    const PerSocket<std::vector<u32>> bad = {{
        {5, 7},
        {5, 7, 511},                // the top spare bad: 510 and 509
        {1, 100, 479, 490, 500, 511, 600},  // reserve blocks passed over; blocks beyond the area ignored
        {},
    }};
    u32 dev[4] = {};
    {
        PanProbe<BBMgrPAN_No_Map> n(deviceParams());
        ASSERT_TRUE(init(n).ok);
        ASSERT_EQ(SchemePowerUp(n, 1024, bad).readNotify, 0);
        EXPECT_TRUE(host().failCalls().empty());
        n.BlockNumTranslate(5, dev);
        EXPECT_EQ(dev[0], 511u);
        EXPECT_EQ(dev[1], 510u);
        n.BlockNumTranslate(7, dev);
        EXPECT_EQ(dev[0], 510u);
        EXPECT_EQ(dev[1], 509u);
        expectMapsFromTheTop(n, bad);
    }
    ConfigProbe k(deviceParams());
    ASSERT_TRUE(init(k).ok);
    ASSERT_EQ(SchemePowerUp(k, 1024, bad).readNotify, 0);
    expectMapsFromTheTop(k, bad);

    // No block beyond the boot area.
    const auto r = host().call([&] { return k.BlockNumTranslate(512, dev); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 40u);
}

// ---------------------------------------------------------------- budgets

TEST_F(BbmPAN, NoMapCountsEveryListedBlockAndConfigOnlyThoseInTheBootArea)
{
    const struct {
        const char* what;
        std::vector<u32> bad;  // on socket index 0
        int allowance;         // Config's setting, -1: none
        const char* noMap;     // each scheme's line, NULL: accepted
        const char* config;
    } cases[] = {
        {"32 bad blocks beyond the boot area", range(600, 631), -1, nullptr, nullptr},
        {"33 bad blocks beyond the boot area", range(600, 632), -1, "Too many bad blocks in SKT4 (33 bad blks)",
         nullptr},
        {"the whole reserve bad and one beyond the area", plus(range(480, 511), {700}), -1,
         "Too many bad blocks in SKT4 (33 bad blks)", nullptr},
        {"three in the area against an allowance of 2", {5, 7, 9, 600}, 2, nullptr,
         "Too many bad blocks in Boot Storage Area of SKT4 (3 bad blks)"},
        {"two in the area against an allowance of 2", {5, 7, 600, 700}, 2, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.allowance >= 0)
            host().setFeature(BBMgrPAN_No_Map_Config::kBadAllowedKey, static_cast<u32>(c.allowance));
        else
            host().clearFeature(BBMgrPAN_No_Map_Config::kBadAllowedKey);
        BB_SCHEME_PARAMS p = deviceParams();
        p.blk_bad_max = 40;
        PanProbe<BBMgrPAN_No_Map> n(p);
        ConfigProbe k(p);
        const struct {
            BadBlockMgr* scheme;
            const char* line;
        } schemes[] = {{&n, c.noMap}, {&k, c.config}};
        for (const auto& one : schemes) {
            host().prepareRun();
            ASSERT_TRUE(host().call([&] { return one.scheme->Initialize(); }).ok);
            const size_t logFrom = host().eventLog().size();
            const size_t callsFrom = host().failCalls().size();
            EXPECT_EQ(SchemePowerUp(*one.scheme, 1024, {{c.bad, {}, {}, {}}}).readNotify, 0);
            const std::vector<std::string> calls = FailCallTexts(host());
            const std::vector<std::string> made(calls.begin() + static_cast<long>(callsFrom), calls.end());
            if (one.line == nullptr) {
                EXPECT_EQ(budgetLines(logFrom), std::vector<std::string>{});
                EXPECT_EQ(made, std::vector<std::string>{});
            } else {
                EXPECT_EQ(budgetLines(logFrom), (std::vector<std::string>{one.line}));
                EXPECT_EQ(made, (std::vector<std::string>{"6/0x1/0/1"}));
            }
        }
    }
}

// A socket whose reserve cannot take its bad blocks: a rejected socket gets no map and the others
// go on; one the budget let through stops the run.
TEST_F(BbmPAN, ARejectedSocketGetsNoMapAndAnAcceptedOneBeyondTheReserveStopsTheRun)
{
    const std::vector<u32> over = range(100, 132);  // 33 below 480, one more than the reserve
    const PerSocket<std::vector<u32>> bad = {{over, {5}, {}, {0}}};
    BB_SCHEME_PARAMS p = deviceParams();
    p.blk_bad_max = 40;
    {
        host().prepareRun();
        PanProbe<BBMgrPAN_No_Map> n(p);
        ASSERT_TRUE(init(n).ok);
        const auto r = host().call([&] { return SchemePowerUp(n, 1024, bad).readNotify; });
        ASSERT_TRUE(r.ok) << r.error->text;
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(budgetLines(0), (std::vector<std::string>{"Too many bad blocks in SKT4 (33 bad blks)"}));
        // Index 3 by the base check (block 0 bad), index 0 by the budget.
        EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x8/0/1", "6/0x1/0/1"}));
        const std::vector<DeviceBlocks> got = TranslateAll(n, 480);
        const std::vector<u32> want = expectedMap(512, 32, bad[1]);
        for (u32 j = 0; j < 480; ++j) {
            ASSERT_EQ(got[j][0], kNoBlock) << j;
            ASSERT_EQ(got[j][1], want[j]) << j;
            ASSERT_EQ(got[j][2], j) << j;
            ASSERT_EQ(got[j][3], kNoBlock) << j;
        }
    }
    // An allowance above the reserve lets the socket through, and its map cannot be built.
    host().setFeature(BBMgrPAN_No_Map_Config::kBadAllowedKey, 40);
    host().prepareRun();
    ConfigProbe k(p);
    ASSERT_TRUE(init(k).ok);
    const auto r = host().call([&] { return SchemePowerUp(k, 1024, {{over, {}, {}, {}}}).readNotify; });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_EQ(r.error->text, "Too many bad blocks in Device");
}

TEST_F(BbmPAN, TheLastSocketRejectedIsAnswered)
{
    host().setFeature(BBMgrPAN_No_Map_Config::kBadAllowedKey, 1);
    const struct {
        BadBlockMgr::BBSchemeCtor ctor;
        std::vector<u32> bad;
    } cases[] = {
        {BBMgrPAN_No_Map::Construct, range(600, 632)},
        {BBMgrPAN_No_Map_Config::Construct, {5, 7}},
    };
    for (const auto& c : cases) {
        host().setRunSockets(0x1);
        BB_SCHEME_PARAMS p = deviceParams();
        p.blk_bad_max = 40;
        SchemePtr m(c.ctor(&p));
        ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
        EXPECT_EQ(SchemePowerUp(*m, 1024, {{c.bad, {}, {}, {}}}).readNotify, 1);
        EXPECT_EQ(host().activeSockets(), 0u);
    }
}

}  // namespace
