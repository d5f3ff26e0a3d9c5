// "Skip with Partition V21 style": the special range laid out on pairs of device blocks, the
// range refused with an odd number of blocks, ranges that give no pairs, and the partitions whose
// pairs push data behind their end.
#include <set>
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_SkipMPF_V21.h"
#include "tests/bbm/skip/SmpFixture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using V21 = QmpProbe<BBMgr_SkipMPF_V21>;
constexpr u32 kNone = 0xFFFFFFFFu;

// The device block of each image block of partition [start, end] on a socket with these bad
// blocks: outside [first, last] the next good block; inside it, two image blocks at a time on
// the next two device blocks that are both good.
std::vector<u32> PairedBlocks(u32 start, u32 end, u32 first, u32 last, const std::vector<u32>& badList)
{
    const std::set<u32> bad(badList.begin(), badList.end());
    std::vector<u32> out;
    u32 p = start;
    for (u32 img = start; img <= end;) {
        if (img >= first && img < last) {
            while (bad.count(p) != 0 || bad.count(p + 1) != 0)
                p += 2;
            out.push_back(p);
            out.push_back(p + 1);
            p += 2;
            img += 2;
        } else {
            while (bad.count(p) != 0)
                ++p;
            out.push_back(p++);
            ++img;
        }
    }
    return out;
}

class BbmSkipMPF_V21 : public SmpFixture {
protected:
    void setRange(u32 first, u32 last)
    {
        host().setFeature("SWP: Special Range Start Block", first);
        host().setFeature("SWP: Special Range End Block", last);
    }
};

TEST_F(BbmSkipMPF_V21, TheSpecialRangeGoesToPairsOfGoodBlocks)
{
    struct Case {
        const char* what;
        std::vector<u32> bad;                        // socket index 0
        std::vector<std::pair<u32, u32>> examples;  // image block -> device block
    };
    const Case cases[] = {
        {"bad 101: the pair moves", {101}, {{99, 99}, {100, 102}, {101, 103}, {198, 200}, {199, 201}, {200, 202}}},
        {"the first block of a pair bad", {100}, {{99, 99}, {100, 102}, {101, 103}, {200, 202}}},
        {"both blocks of a pair bad, a later bad block still skipped",
         {102, 103, 500},
         {{101, 101}, {102, 104}, {103, 105}, {199, 201}, {200, 202}, {497, 499}, {498, 501}}},
        {"bad blocks just in front of the range", {98, 99}, {{97, 97}, {98, 100}, {99, 101}, {100, 102}, {101, 103}}},
        {"the range's last pair moves twice", {199, 200}, {{197, 197}, {198, 202}, {199, 203}, {200, 204}}},
        {"no bad block", {}, {{100, 100}, {199, 199}, {1023, 1023}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRange(100, 199);
        auto m = makeSmp<BBMgr_SkipMPF_V21>({{0, 1023, 1000}});
        ASSERT_TRUE(init(*m).ok);
        const PerSocket<std::vector<u32>> bad = {{c.bad, {}, {}, {}}};
        ASSERT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 0);
        EXPECT_TRUE(host().failReports().empty());
        const std::vector<DeviceBlocks> got = TranslateAll(*m, kBlocks);
        for (const auto& e : c.examples)
            EXPECT_EQ(got[e.first][0], e.second) << "image block " << e.first;
        for (int s = 0; s < kNumSockets; ++s) {
            const std::vector<u32> want = PairedBlocks(0, 1023, 100, 199, bad[s]);
            for (u32 img = 0; img < kBlocks; ++img)
                ASSERT_EQ(got[img][s], want[img]) << "image block " << img << " socket index " << s;
        }
    }
}

TEST_F(BbmSkipMPF_V21, AnOddRangeIsRefusedBeforeAnyPartitionKeyIsRead)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, u32>> keys;
    };
    const Case cases[] = {
        {"100 to 198", {{"SWP: Special Range Start Block", 100}, {"SWP: Special Range End Block", 198}}},
        {"a start of 100 with the default end", {{"SWP: Special Range Start Block", 100}}},
        {"an end of 601 with the default start", {{"SWP: Special Range End Block", 601}}},
    };
    // Every case is refused before a partition key is read: the host is never asked for one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFeature("SWP: Special Range Start Block");
        host().clearFeature("SWP: Special Range End Block");
        for (const auto& k : c.keys)
            host().setFeature(k.first, k.second);
        setSmp({{0, 1023, 1000}});
        V21 m(deviceParams());
        auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "The special Range must have even number of blocks!");
        for (const std::string& key : host().askedKeys())
            EXPECT_NE(key.rfind("SMP Partition", 0), 0u) << key;
        EXPECT_TRUE(host().flagLog().empty());
    }
    // An even range reads them.
    setRange(100, 199);
    V21 m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    EXPECT_EQ(host().askedKeys().count("SMP Partition 1 Length"), 1u);
}

TEST_F(BbmSkipMPF_V21, ARangeNotWhollyInsideOnePartitionGivesNoPairs)
{
    struct Case {
        const char* what;
        bool rangeSet;
        u32 first, last;
    };
    const Case cases[] = {
        {"a range crossing the partitions' boundary", true, 100, 199},
        {"the default range, behind this device", false, 0, 0},
        {"a range beginning in front of the second partition", true, 140, 259},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFeature("SWP: Special Range Start Block");
        host().clearFeature("SWP: Special Range End Block");
        if (c.rangeSet)
            setRange(c.first, c.last);
        auto m = makeSmp<BBMgr_SkipMPF_V21>({{0, 149, 140}, {150, 1023, 800}});
        ASSERT_TRUE(init(*m).ok);
        const PerSocket<std::vector<u32>> bad = {{{101}, {150, 160}, {}, {600}}};
        ASSERT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 0);
        expectGoodBlockMaps(*m, {{0, 149}, {150, 1023}}, bad);
    }
    // The same range wholly inside the second partition does give pairs there.
    setRange(200, 299);
    auto m = makeSmp<BBMgr_SkipMPF_V21>({{0, 149, 140}, {150, 1023, 800}});
    ASSERT_TRUE(init(*m).ok);
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {{{201}, {}, {}, {}}}).readNotify, 0);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, kBlocks);
    EXPECT_EQ(got[199][0], 199u);
    EXPECT_EQ(got[200][0], 202u);
    EXPECT_EQ(got[201][0], 203u);
    EXPECT_EQ(got[300][0], 302u);
    EXPECT_EQ(got[149][0], 149u);
}

TEST_F(BbmSkipMPF_V21, PairsThatPushDataBehindThePartitionFailTheSocket)
{
    // Partition 1: blocks 0-99, 96 of data, a reserve of 4 blocks; all of it in pairs.
    struct Case {
        const char* what;
        PerSocket<std::vector<u32>> bad;
        std::vector<std::string> lines;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"four bad blocks in four pairs lose eight blocks",
         {{{1, 3, 5, 7}, {}, {}, {}}},
         {"Not enough blocks in partition 0 on DUT4 \n"},
         {"6/0x1/0/1"}},
        {"four bad blocks in two pairs lose four: the data end on the partition's last block",
         {{{}, {2, 3, 4, 5}, {}, {}}},
         {},
         {}},
        {"five bad blocks: over the reserve, failed once",
         {{{}, {}, {1, 3, 5, 7, 9}, {}}},
         {"Not enough blocks in partition 0 on DUT2 \n"},
         {"6/0x4/0/1"}},
        {"bad blocks of partition 2, outside the range, are passed singly",
         {{{}, {}, {}, {101, 103, 105}}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().prepareRun();
        setRange(0, 99);
        auto m = makeSmp<BBMgr_SkipMPF_V21>({{0, 99, 96}, {100, 199, 90}});
        ASSERT_TRUE(init(*m).ok);
        const BudgetRun r = powerUpCounting(*m, c.bad);
        EXPECT_EQ(r.readNotify, 0);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.calls, c.calls);
        const std::vector<DeviceBlocks> got = TranslateAll(*m, 200);
        for (int s = 0; s < kNumSockets; ++s) {
            const std::vector<u32> p1 = PairedBlocks(0, 99, 0, 99, c.bad[s]);
            for (u32 img = 0; img < 100; ++img)
                ASSERT_EQ(got[img][s], p1[img]) << "image block " << img << " socket index " << s;
        }
    }
    // The failure is answered when it leaves no socket.
    host().setRunSockets(0x1);
    auto m = makeSmp<BBMgr_SkipMPF_V21>({{0, 99, 96}});
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(powerUpCounting(*m, {{{1, 3, 5, 7}, {}, {}, {}}}).readNotify, 1);
}

TEST_F(BbmSkipMPF_V21, FlagsAndDescriptorAreThoseOfSkipWithPartitionStyle)
{
    setRange(100, 199);
    host().setFeature("Special BB Mark Valid", 1);
    host().setFeature("Bad Block Marker Offset", 2);
    host().setFeature("Bad Block Mark Masks", 1);
    auto m = makeSmp<BBMgr_SkipMPF_V21>({{0, 99, 79}, {200, 299, 90}});
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(FlagRuns(host()), "299-290:0 99-79:0 100-199:0 300-1023:0");
    EXPECT_EQ(host().commitPositions(), std::vector<size_t>{host().flagLog().size()});
    EXPECT_EQ(m->HasSpecialBBmark(), 1);
    std::vector<u16> want(64, BBMARK_SKIP);
    want[0] = want[2] = BBMARK_LOBYTE_ANY;
    want[63] = BBMARK_END;
    ASSERT_NE(m->GetSpecialBBmark(), nullptr);
    EXPECT_EQ(std::vector<u16>(m->GetSpecialBBmark(), m->GetSpecialBBmark() + 64), want);
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {}).readNotify, 0);
    EXPECT_EQ(TranslateAll(*m, kBlocks)[150][0], kNone);
}

}  // namespace
