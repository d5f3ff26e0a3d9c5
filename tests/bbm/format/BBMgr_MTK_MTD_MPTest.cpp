// "MTK_MTD_MP" (0xD5): partitions placed from their physical starts with the skip running from
// each start, a partition without a physical start still advancing the data start, the blocks
// outside every partition deselected, the settings and images refused, and the sockets whose
// partition data would run into the next partition or past the device.
#include <string>
#include <vector>

#include "bbm/format/BBMgr_MTK_MTD_MP.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

// The small device: 64 blocks of 4 pages of 12 + 4 bytes, at most 5 bad; 48 main bytes a block.
constexpr u32 kBlockMain = 48;
constexpr size_t kPageBytes = 16;

struct Part {
    u32 number;
    long startBlock;  // -1: no "Physical Start"
    long dataBlocks;  // -1: no "Data Size"
};

class BbmMtd : public ReplaceFixture {
protected:
    void SetUp() override
    {
        ReplaceFixture::SetUp();
        host().setBlockCount(64);
    }
    void setParts(const std::vector<Part>& parts)
    {
        for (const Part& p : parts) {
            const std::string n = std::to_string(p.number);
            if (p.startBlock >= 0)
                host().setFeature("Partition " + n + " Physical Start", static_cast<u32>(p.startBlock) * kBlockMain);
            if (p.dataBlocks >= 0)
                host().setFeature("Partition " + n + " Data Size", static_cast<u32>(p.dataBlocks) * kBlockMain);
        }
    }
    // An image of `blocks` blocks, erased but for image blocks `withData`.
    void setImage(u32 blocks, const std::vector<u32>& withData)
    {
        std::vector<u8> image(static_cast<size_t>(blocks) * 4 * kPageBytes, 0xFF);
        for (u32 b : withData)
            image[static_cast<size_t>(b) * 4 * kPageBytes + 5] = 0x12;
        host().setImage(image);
    }
    std::unique_ptr<Probe<BBMgr_MTK_MTD_MP>> ready(u32 imgBlocks = 64)
    {
        auto m = std::make_unique<Probe<BBMgr_MTK_MTD_MP>>(params(64, imgBlocks, 5));
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    // Image block img on each socket; a raised error gives {-1}.
    std::vector<long> translate(BadBlockMgr& m, u32 img)
    {
        u32 dev[kNumSockets] = {};
        const auto r = host().call([&] { return m.BlockNumTranslate(img, dev); });
        if (!r.ok || r.result != 0)
            return {-1};
        return {dev[0], dev[1], dev[2], dev[3]};
    }
};

// Partition 0 at block 0 with 4 blocks of data, partition 1 at block 10 with 2.
const std::vector<Part> kTwoParts = {{0, 0, 4}, {1, 10, 2}};

TEST_F(BbmMtd, PartitionsGoToTheirPhysicalStartsSkippingBadBlocksFromEachStart)
{
    setParts(kTwoParts);
    setImage(64, {0, 1, 2, 3, 4, 5});
    auto m = ready();
    EXPECT_EQ(m->NumBlocksProgGet(), 64u);
    EXPECT_EQ(m->NumBlocksReadGet(), 64u);
    // Socket 0: block 2 bad; socket 1: block 10 bad; socket 2: blocks 1 and 3; socket 3: none.
    ASSERT_TRUE(powerUp(*m, 64, Lists({2}, {10}, {1, 3}, {})).ok);
    EXPECT_TRUE(host().failCalls().empty());
    const std::vector<std::vector<long>> want = {
        {0, 0, 0, 0},
        {1, 1, 2, 1},
        {3, 2, 4, 2},
        {4, 3, 5, 3},
        // A bad block of partition 0 does not move partition 1 off its start.
        {10, 11, 10, 10},
        {11, 12, 11, 11},
    };
    for (u32 b = 0; b < want.size(); ++b)
        EXPECT_EQ(translate(*m, b), want[b]) << "image block " << b;
    EXPECT_TRUE(host().eventLog().end() !=
                std::find(host().eventLog().begin(), host().eventLog().end(),
                          "Partition #1: PhyStartBlock#10, DataStartBlock#4, DataBlocks#2\n"));
}

TEST_F(BbmMtd, BlocksOutsideThePartitionsAreDeselectedAndRaiseErrorFortyWhenTranslated)
{
    setParts(kTwoParts);
    setImage(64, {0, 1, 2, 3, 4, 5});
    auto m = ready();
    EXPECT_EQ(FlagRuns(host()), "6-63:0");
    EXPECT_EQ(host().commitCount(), 1u);
    const std::vector<std::string>& log = host().eventLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"Partition #0: PhyStartBlock#0, DataStartBlock#0, DataBlocks#4\n",
                                        "Partition #1: PhyStartBlock#10, DataStartBlock#4, DataBlocks#2\n",
                                        "Please note data blocks should be continuously allocated, NO padding data!!!!\n",
                                        "Please note FW >= 5.35.00 required!!!!\n"}));
    ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
    DebugCapture debug;
    EXPECT_EQ(translate(*m, 6), std::vector<long>{-1});
    EXPECT_EQ(lastError().code, 40u);
    EXPECT_FALSE(lastError().hasText);
    EXPECT_TRUE(debug.has("blk = #6, doesn't belongs to any partition!\n"));
}

TEST_F(BbmMtd, APartitionWithoutAPhysicalStartIsUnusedButAdvancesTheDataStart)
{
    // Partition 1's two blocks (image blocks 4 and 5) are erased in the image.
    setParts({{0, 0, 4}, {1, -1, 2}, {2, 20, 3}});
    setImage(64, {0, 1, 2, 3, 6, 7, 8});
    auto m = ready();
    EXPECT_FALSE(m->IsPartitionUsed(1));
    EXPECT_TRUE(m->IsPartitionUsed(2));
    EXPECT_EQ(FlagRuns(host()), "4-5:0 9-63:0");
    ASSERT_TRUE(powerUp(*m, 64, Lists({}, {21}, {}, {})).ok);
    EXPECT_EQ(translate(*m, 4), std::vector<long>{-1});
    EXPECT_EQ(translate(*m, 6), (std::vector<long>{20, 20, 20, 20}));
    EXPECT_EQ(translate(*m, 8), (std::vector<long>{22, 23, 22, 22}));
    EXPECT_TRUE(host().eventLog().end() !=
                std::find(host().eventLog().begin(), host().eventLog().end(),
                          "Partition #2: PhyStartBlock#20, DataStartBlock#6, DataBlocks#3\n"));
}

TEST_F(BbmMtd, NoPartitionMeansNoBlockIsProgrammed)
{
    setImage(4, {});
    auto m = ready(4);
    EXPECT_EQ(m->NumBlocksProgGet(), 4u);
    EXPECT_EQ(FlagRuns(host()), "0-3:0");
}

struct RefusedCase {
    const char* name;
    std::vector<Part> parts;
    std::vector<std::pair<std::string, u32>> bytes;  // settings in bytes, set after the parts
    std::string text;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class BbmMtdRefused : public BbmMtd, public testing::WithParamInterface<RefusedCase> {};

// Each layout would lose or misplace data (or index past the device) on the partitions' own form.
TEST_P(BbmMtdRefused, LayoutsThatLoseOrOverwriteDataAreRefusedAtInitialize)
{
    const RefusedCase& c = GetParam();
    setParts(c.parts);
    for (const auto& kv : c.bytes)
        host().setFeature(kv.first, kv.second);
    setImage(8, {});
    Probe<BBMgr_MTK_MTD_MP> m(params(64, 64, 5));
    const auto r = init(m);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, c.text);
    EXPECT_TRUE(host().flagLog().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BbmMtdRefused,
    testing::Values(
        // 100 bytes: two whole blocks and a part one, which would shift every later partition.
        RefusedCase{"DataSizeInsideABlock", {{0, 0, -1}}, {{"Partition 0 Data Size", 100}},
                    "Partition 0 Data Size is not a whole number of blocks of 48 bytes"},
        RefusedCase{"StartInsideABlock", {{3, -1, 2}}, {{"Partition 3 Physical Start", 49}},
                    "Partition 3 Physical Start is not a whole number of blocks of 48 bytes"},
        RefusedCase{"StartBeyondTheDevice", {{0, 64, 1}}, {},
                    "Partition 0 Physical Start (block 64) lies beyond the device's 64 blocks"},
        RefusedCase{"DataIntoTheNextPartition", {{0, 0, 5}, {1, 4, 2}}, {},
                    "Partition 0: 5 blocks of data from block 0 reach beyond block 3"},
        RefusedCase{"DataIntoAnEarlierNumberedPartition", {{0, 30, 2}, {1, 10, 21}}, {},
                    "Partition 1: 21 blocks of data from block 10 reach beyond block 29"},
        RefusedCase{"DataPastTheDevice", {{31, 60, 5}}, {},
                    "Partition 31: 5 blocks of data from block 60 reach beyond block 63"},
        RefusedCase{"TwoPartitionsOnOneStart", {{0, 8, 1}, {1, 8, 1}}, {}, "Partitions 0 and 1 both start at block 8"}),
    [](const testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST_F(BbmMtd, APartitionWithoutDataMayShareItsStartAndBoundsTheOneBelow)
{
    // Partition 1 holds no data at block 8; partition 0's 8 blocks end just in front of it.
    setParts({{0, 0, 8}, {1, 8, 0}, {2, 8, 3}});
    setImage(11, {});
    auto m = ready(11);
    ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
    EXPECT_EQ(translate(*m, 8), (std::vector<long>{8, 8, 8, 8}));
}

TEST_F(BbmMtd, AnImageWithDataOutsideEveryPartitionIsRefused)
{
    setParts(kTwoParts);
    setImage(8, {0, 7});
    Probe<BBMgr_MTK_MTD_MP> m(params(64, 64, 5));
    const auto r = init(m);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 41u);
    EXPECT_EQ(r.error->text, "Image block 7 holds data but lies in no partition");
}

TEST_F(BbmMtd, DataOfAPartitionWithoutAPhysicalStartIsRefused)
{
    // Its blocks are never programmed: data there would be lost while the job passed.
    setParts({{0, 0, 4}, {1, -1, 2}, {2, 20, 3}});
    setImage(64, {0, 5, 6});
    Probe<BBMgr_MTK_MTD_MP> m(params(64, 64, 5));
    const auto r = init(m);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 41u);
    EXPECT_EQ(r.error->text, "Image block 5 holds data of partition 1, which has no physical start");
}

TEST_F(BbmMtd, TheScratchPageIsTakenFromTheHostAndChecked)
{
    setParts(kTwoParts);
    setImage(8, {});
    host().failAllocs(0);
    Probe<BBMgr_MTK_MTD_MP> m(params(64, 64, 5));
    const auto r = init(m);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

struct RoomCase {
    const char* name;
    PerSocket<std::vector<u32>> bad;
    std::vector<std::string> failed;  // DUTFailReport calls
    int answer;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class BbmMtdRoom : public BbmMtd, public testing::WithParamInterface<RoomCase> {};

// Partition 0 (4 blocks of data) has blocks 0-5 before partition 1 at block 6; partition 1
// (2 blocks) has 6-63.
TEST_P(BbmMtdRoom, ASocketWhosePartitionDataRunIntoTheNextPartitionIsFailed)
{
    const RoomCase& c = GetParam();
    setParts({{0, 0, 4}, {1, 6, 2}});
    setImage(6, {});
    auto m = ready();
    const auto r = powerUp(*m, 64, c.bad);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, c.answer);
    EXPECT_EQ(FailCallTexts(host()), c.failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BbmMtdRoom,
    testing::Values(RoomCase{"TwoBadFit", Lists({1, 3}, {4, 5}, {}, {2}), {}, 0},
                    // Socket index 2: data on 0, 4, 5, 6: its last block is partition 1's first.
                    RoomCase{"ThreeBadRunIntoPartitionOne", Lists({1, 3}, {}, {1, 2, 3}, {}), {"6/0x4/0/1"}, 0},
                    RoomCase{"EverySocketFailedAnswersOne", Lists({1, 2, 3}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}),
                             {"6/0x1/0/1", "6/0x2/0/1", "6/0x4/0/1", "6/0x8/0/1"}, 1}),
    [](const testing::TestParamInfo<RoomCase>& i) { return std::string(i.param.name); });

TEST_F(BbmMtd, TheFailedSocketsTextAndASocketPastTheDeviceStopsNoOther)
{
    // Partition 0 at block 60 with 4 blocks: socket index 3's block 61 is bad, so its last data
    // block would lie past the device.
    setParts({{0, 60, 4}});
    setImage(4, {});
    auto m = ready(4);
    ASSERT_TRUE(powerUp(*m, 64, Lists({}, {}, {}, {61})).ok);
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x8/0/1"});
    EXPECT_EQ(host().eventLog().back(), "Not enough blocks in partition 0 on DUT1 \n");
    EXPECT_EQ(translate(*m, 3), (std::vector<long>{63, 63, 63, 64}));
}

}  // namespace
