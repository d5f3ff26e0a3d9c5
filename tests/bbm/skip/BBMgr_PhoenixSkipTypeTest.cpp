// "Mixed style Multiple Partition" (0xCB): the boot and file-system partitions, the image blocks
// selected for programming, each partition's budget of bad blocks and its map, the length setting
// refused beyond the device (named, or the maximum of bad blocks when it sets the length), what it
// prints and posts, host memory and destruction.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_PhoenixSkipType.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/bbm/skip/SkipSchemeKit.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

const char kLength[] = "Phoenix FileSystem Partition Length";

class Phoenix : public Probe<BBMgr_PhoenixSkipType> {
public:
    using Probe<BBMgr_PhoenixSkipType>::Probe;
    using BBMgr_PhoenixSkipType::m_part_bad_found;
    using BBMgr_PhoenixSkipType::m_part_bad_max;
    using BBMgr_PhoenixSkipType::m_part_first;
    using BBMgr_PhoenixSkipType::m_part_img_len;
    using BBMgr_PhoenixSkipType::m_part_last;
};

class BbmPhoenix : public BbmFixture {
protected:
    // This module's device, at most badMax bad blocks (0: the geometry's 20).
    BB_SCHEME_PARAMS deviceParams(u32 badMax = 0, const char* geometryName = "x16")
    {
        BB_SCHEME_PARAMS p = schemeParams(geometry(geometryName), &host());
        if (badMax != 0)
            p.blk_bad_max = badMax;
        return p;
    }
    sim::CallResult<int> init(Phoenix& m)
    {
        return host().call([&] { return m.Initialize(); });
    }
};

// ---------------------------------------------------------------- partitions and flags

TEST_F(BbmPhoenix, ThePartitionsReserveAndTheImageBlocksSelected)
{
    struct Case {
        const char* what;
        u32 badMax;
        int length;  // the setting, -1: absent
        u32 imageBlocks, badMaxFs;
        std::string flags;
    };
    const Case cases[] = {
        {"no setting: the reserve is the maximum", 20, -1, 996, 20, "0-999:1 1000-1023:0"},
        {"length 1000: a reserve of 16", 20, 1000, 1000, 16, "0-1003:1 1004-1023:0"},
        {"length 1016: no reserve", 20, 1016, 1016, 0, "0-1019:1 1020-1023:0"},
        {"length 980 with maximum 40: the reserve of 36 bounds it", 40, 980, 980, 36, "0-983:1 984-1023:0"},
        {"length 980 with maximum 30: the maximum bounds it", 30, 980, 980, 30, "0-983:1 984-1023:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.length < 0)
            host().clearFeature(kLength);
        else
            host().setFeature(kLength, static_cast<u32>(c.length));
        host().clearFlagLog();
        Phoenix m(deviceParams(c.badMax));
        ASSERT_TRUE(init(m).ok);
        EXPECT_EQ(m.m_part_first[0], 0u);
        EXPECT_EQ(m.m_part_first[1], 8u);
        EXPECT_EQ(m.m_part_last[0], 7u);
        EXPECT_EQ(m.m_part_last[1], 1023u);
        EXPECT_EQ(m.m_part_img_len[0], 4u);
        EXPECT_EQ(m.m_part_img_len[1], c.imageBlocks);
        EXPECT_EQ(m.m_part_bad_max[0], 4u);
        EXPECT_EQ(m.m_part_bad_max[1], c.badMaxFs);
        EXPECT_EQ(FlagRuns(host()), c.flags);
        EXPECT_EQ(host().commitPositions(), std::vector<size_t>{1024});
        EXPECT_EQ(m.NumBlocksProgGet(), 1024u);
        EXPECT_EQ(m.NumBlocksReadGet(), 1024u);
    }
}

TEST_F(BbmPhoenix, ALengthBeyondTheDeviceIsRefusedNamingTheSettingThatSetsIt)
{
    struct Case {
        const char* what;
        u32 badMax;
        int length;         // the setting, -1: absent
        const char* error;  // NULL: accepted
        u32 imageBlocks, badMaxFs;
    };
    const Case cases[] = {
        {"length 1017", 20, 1017,
         "Phoenix FileSystem Partition Length: 1017 blocks exceed the 1016 device blocks behind the boot partition", 0,
         0},
        // Without a length the maximum of bad blocks sets it to 1016 - the maximum.
        {"no length, maximum 1017", 1017, -1,
         "BB: max allowed: 1017 bad blocks leave no file-system partition in the 1016 device blocks behind the boot "
         "partition (no \"Phoenix FileSystem Partition Length\" given)",
         0, 0},
        {"no length, maximum 1016: no image blocks behind the boot partition", 1016, -1, nullptr, 0, 1016},
        {"length 1000, maximum 1017: the length rules", 1017, 1000, nullptr, 1000, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.length < 0)
            host().clearFeature(kLength);
        else
            host().setFeature(kLength, static_cast<u32>(c.length));
        host().clearFlagLog();
        Phoenix m(deviceParams(c.badMax));
        auto r = init(m);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
            EXPECT_EQ(m.m_part_img_len[1], c.imageBlocks);
            EXPECT_EQ(m.m_part_bad_max[1], c.badMaxFs);
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.error);
        EXPECT_TRUE(host().flagLog().empty());
    }
}

// ---------------------------------------------------------------- maps and budgets

TEST_F(BbmPhoenix, EachPartitionsImageBlocksGoToItsGoodBlocks)
{
    // Socket index 0: bad blocks 1 and 2; index 1: bad block 8; index 2: both and more.
    const PerSocket<std::vector<u32>> bad = {{{1, 2}, {8}, {1, 2, 8, 9, 500}, {}}};
    Phoenix m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    ASSERT_EQ(SchemePowerUp(m, 1024, bad).readNotify, 0);
    EXPECT_TRUE(host().failReports().empty());
    const std::vector<DeviceBlocks> got = TranslateAll(m, 1000);
    for (int s = 0; s < kNumSockets; ++s) {
        const std::vector<u32> boot = GoodBlocksFrom(0, 3, bad[s]);
        const std::vector<u32> fs = GoodBlocksFrom(8, 8 + 996 - 1, bad[s]);
        for (u32 k = 0; k < 1000; ++k)
            ASSERT_EQ(got[k][s], k < 4 ? boot[k] : fs[k - 4]) << "image block " << k << " socket index " << s;
    }
    EXPECT_EQ((std::vector<u32>{got[0][0], got[1][0], got[2][0], got[3][0]}), (std::vector<u32>{0, 3, 4, 5}));
    EXPECT_EQ(got[4][0], 8u);
    EXPECT_EQ(got[4][1], 9u);
    EXPECT_EQ(got[5][1], 10u);
    EXPECT_EQ(m.m_part_bad_found[2][0], 2u);
    EXPECT_EQ(m.m_part_bad_found[2][1], 3u);
}

TEST_F(BbmPhoenix, APartitionOverItsBudgetFailsTheSocketAndItsMapIsBuilt)
{
    struct Case {
        const char* what;
        u32 badMax;
        int length;
        PerSocket<std::vector<u32>> bad;
        std::vector<std::string> lines;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"four bad boot blocks", 20, -1, {{{}, {1, 3, 5, 7}, {}, {}}}, {}, {}},
        {"a fifth bad boot block", 20, -1, {{{}, {1, 3, 5, 6, 7}, {}, {}}},
         {"Not enough blocks in partition 0 on skt 3 \n"}, {"6/0x2/0/1"}},
        {"16 bad in a reserve of 16", 20, 1000, {{Blocks(100, 16), {}, {}, {}}}, {}, {}},
        {"17 bad in a reserve of 16", 20, 1000, {{Blocks(100, 17), {}, {}, {}}},
         {"Not enough blocks in partition 1 on skt 4 \n"}, {"6/0x1/0/1"}},
        {"36 bad in a reserve of 36", 40, 980, {{{}, {}, {}, Blocks(900, 36)}}, {}, {}},
        {"37 bad in a reserve of 36 under a maximum of 40", 40, 980, {{{}, {}, {}, Blocks(900, 37)}},
         {"Not enough blocks in partition 1 on skt 1 \n"}, {"6/0x8/0/1"}},
        {"both partitions over", 40, 1000, {{{}, {}, Join(Blocks(1, 5), Blocks(20, 17)), {}}},
         {"Not enough blocks in partition 0 on skt 2 \n", "Not enough blocks in partition 1 on skt 2 \n"},
         {"6/0x4/0/1", "6/0x4/0/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().prepareRun();
        if (c.length < 0)
            host().clearFeature(kLength);
        else
            host().setFeature(kLength, static_cast<u32>(c.length));
        Phoenix m(deviceParams(c.badMax));
        ASSERT_TRUE(init(m).ok);
        const size_t logFrom = host().eventLog().size();
        const size_t callFrom = host().failCalls().size();
        ASSERT_EQ(SchemePowerUp(m, 1024, c.bad).readNotify, 0);
        EXPECT_EQ(SchemeMessagesFrom(host(), logFrom), c.lines);
        EXPECT_EQ(FailCallsFrom(host(), callFrom), c.calls);
        // Every socket's map is built, a failing socket's too.
        const u32 imageBlocks = 4 + m.m_part_img_len[1];
        const std::vector<DeviceBlocks> got = TranslateAll(m, imageBlocks);
        for (int s = 0; s < kNumSockets; ++s) {
            const std::vector<u32> boot = GoodBlocksFrom(0, 3, c.bad[s]);
            const std::vector<u32> fs = GoodBlocksFrom(8, 8 + imageBlocks - 5, c.bad[s]);
            for (u32 k = 0; k < imageBlocks; ++k)
                ASSERT_EQ(got[k][s], k < 4 ? boot[k] : fs[k - 4]) << "image block " << k << " socket index " << s;
        }
    }
}

TEST_F(BbmPhoenix, AFailureThatLeavesNoSocketIsAnswered)
{
    host().setRunSockets(0x2);
    Phoenix m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    EXPECT_EQ(SchemePowerUp(m, 1024, {{{}, {1, 2, 3, 4, 5}, {}, {}}}).readNotify, 1);
}

// ---------------------------------------------------------------- prints, memory, destruction

TEST_F(BbmPhoenix, PrintsItsConstructionAndBuildTimeAndWarnsOnSixteenBitDevices)
{
    for (const char* g : {"x16", "x8-2k"}) {
        SCOPED_TRACE(g);
        DebugCapture debug;
        Phoenix m(deviceParams(0, g));
        const size_t logFrom = host().eventLog().size();
        ASSERT_TRUE(init(m).ok);
        const std::vector<std::string> pieces = debug.pieces();
        ASSERT_GE(pieces.size(), 2u);
        EXPECT_EQ(pieces[0], "BBMgr_PhoenixSkipType: construct\n");
        const std::string head = "*******StdNand was built at ", tail = "*******************\n";
        ASSERT_EQ(pieces[1].size(), head.size() + 8 + tail.size()) << pieces[1];  // hh:mm:ss
        EXPECT_EQ(pieces[1].substr(0, head.size()), head);
        EXPECT_EQ(pieces[1].substr(head.size() + 8), tail);
        const std::vector<std::string> warning = {
            "Warning: Mixed style for 16bit device has not been implemented yet. Only support remapping function "
            "under 16bit mode.\n"};
        EXPECT_EQ(SchemeMessagesFrom(host(), logFrom), std::string(g) == "x16" ? warning : std::vector<std::string>{});
    }
}

TEST_F(BbmPhoenix, NoHostMemoryForAMapIsRefused)
{
    for (u32 granted : {0u, 3u}) {
        SCOPED_TRACE(testing::Message() << granted << " allocations granted");
        Phoenix m(deviceParams());
        host().failAllocs(granted);
        auto r = init(m);
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    }
}

TEST_F(BbmPhoenix, DestructionGivesTheMapsBackAndNamesEachClass)
{
    const size_t before = host().outstandingAllocs();
    BB_SCHEME_PARAMS p = deviceParams();
    SchemePtr m(BBMgr_PhoenixSkipType::Construct(&p));
    ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
    EXPECT_EQ(host().outstandingAllocs(), before + 4);
    DebugCapture debug;
    m.reset();
    EXPECT_EQ(host().outstandingAllocs(), before);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_PhoenixSkipType: dtor\n", "BBMgr_Skip: dtor\n",
                                                        "BadBlockMgr: dtor\n"}));
}

}  // namespace
