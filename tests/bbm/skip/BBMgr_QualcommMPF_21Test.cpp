// The counted multiple-partition schemes "Qualcomm Multiple Partition v2.1" and "NComputing L300
// 0.4": the partition count and the keys it reads, the data offset in words, the data blocks
// selected and translated with an offset, the budgets, NC's one-to-one first partition and its
// block-7 rule, the mark descriptors, and the settings refused.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_NC_L300_04.h"
#include "bbm/skip/BBMgr_QualcommMPF_21.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Q21 = QmpProbe<BBMgr_QualcommMPF_21>;
using NC = QmpProbe<BBMgr_NC_L300_04>;
constexpr u32 kNone = 0xFFFFFFFFu;
// Words of one block of this module's device: 64 pages of 1024 + 32 words.
constexpr u32 kBlockWords = 64 * (1024 + 32);

class BbmCountedMPF : public QmpFixture {
protected:
    // "QMP Max Partitions" = count, "QMP Data Offset" = offset words, keys numbered from 0.
    void setTable(const std::vector<PartitionKeys>& parts, u32 count, u32 offsetWords = 0)
    {
        host().setFeature("QMP Max Partitions", count);
        host().setFeature("QMP Data Offset", offsetWords);
        SetPartitionKeys(host(), parts, "QMP", count, 0);
    }

    template <class Scheme>
    sim::CallResult<int> initWith(const std::vector<PartitionKeys>& parts, u32 count, u32 offsetWords = 0,
                                  const char* geometryName = "x16")
    {
        setTable(parts, count, offsetWords);
        host().clearFlagLog();
        Scheme m(deviceParams(geometryName));
        return init(m);
    }

    // The blocks deselected during Initialize, in call order.
    std::vector<u32> deselected()
    {
        std::vector<u32> out;
        for (const sim::BlockFlagSet& f : host().flagLog()) {
            EXPECT_EQ(f.on, 0);
            out.push_back(f.block);
        }
        return out;
    }
};

// The scheme's own event-log lines from position `from` on (the bad-block lists of the power-up
// left out).
std::vector<std::string> SchemeLines(const sim::Host& host, size_t from = 0)
{
    std::vector<std::string> out;
    for (size_t i = from; i < host.eventLog().size(); ++i)
        if (host.eventLog()[i].rfind("Skt", 0) != 0)
            out.push_back(host.eventLog()[i]);
    return out;
}

// An accepted Initialize for an empty text, else error 553 with the text.
void ExpectAnswer(const sim::CallResult<int>& r, const char* text)
{
    if (*text == '\0') {
        EXPECT_TRUE(r.ok);
        return;
    }
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, text);
}

std::vector<u32> Range(u32 first, u32 last)
{
    std::vector<u32> out;
    for (u32 b = first; b <= last; ++b)
        out.push_back(b);
    return out;
}

// ---------------------------------------------------------------- count and keys

TEST_F(BbmCountedMPF, TheCountSaysWhichKeysAreReadNumberedFromZero)
{
    setTable({{0, 99, 90}, {100, 199, 90}}, 2);
    SetPartitionKeys(host(), {{300, 399, 10}}, "QMP", 1, 2);  // a third partition, never read
    Q21 m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    std::set<std::string> partitionKeys;
    for (const std::string& k : host().askedKeys())
        if (k.rfind("QMP Partition ", 0) == 0)
            partitionKeys.insert(k);
    EXPECT_EQ(partitionKeys, (std::set<std::string>{"QMP Partition 0 Start", "QMP Partition 0 End",
                                                    "QMP Partition 0 Length", "QMP Partition 1 Start",
                                                    "QMP Partition 1 End", "QMP Partition 1 Length"}));
    EXPECT_EQ(m.m_qmp.m_part_num, 2u);
    EXPECT_EQ(m.m_qmp.m_part_start[1], 100u);

    host().clearFeature("QMP Partition 1 End");
    Q21 k(deviceParams());
    auto r = init(k);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "Missing parameter: QMP Partition 1 End");
}

TEST_F(BbmCountedMPF, CountsOfZeroOrAboveTheDevicesBlocksAreRefused)
{
    struct Case {
        u32 count;
        const char* text;  // empty: accepted
    };
    const Case cases[] = {
        {0, "Image Error: Number of Partitions set to 0."},
        {1025, "QMP Max Partitions: 1025 partitions are more than the device's 1024 blocks"},
        {1024, ""},  // far more than the fixed slots: one partition per block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // One block a partition; NC's first partition ends before its end block.
        std::vector<PartitionKeys> parts;
        for (u32 n = 0; n < c.count && n < 1024; ++n)
            parts.push_back({n, n, 1});
        auto q = initWith<Q21>(parts, c.count);
        if (!parts.empty())
            parts[0].end = 1;
        auto n = initWith<NC>(parts, c.count);
        ExpectAnswer(q, c.text);
        ExpectAnswer(n, c.text);
    }
}

TEST_F(BbmCountedMPF, ATableAboveTheFixedSlotsMapsEveryPartition)
{
    // 40 partitions of 20 blocks, 18 of them data.
    std::vector<PartitionKeys> parts;
    for (u32 n = 0; n < 40; ++n)
        parts.push_back({20 * n, 20 * n + 19, 18});
    setTable(parts, 40);
    Q21 m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    const PerSocket<std::vector<u32>> bad = {{{5}, {}, {781, 782}, {}}};
    ASSERT_EQ(SchemePowerUp(m, kBlocks, bad).readNotify, 0);
    EXPECT_TRUE(host().failReports().empty());
    const auto got = TranslateAll(m, kBlocks);
    for (int s = 0; s < kNumSockets; ++s)
        for (u32 n = 0; n < 40; ++n) {
            const std::vector<u32> want = GoodBlocksFrom(20 * n, 20 * n + 19, bad[s]);
            for (u32 t = 0; t < 18; ++t)
                ASSERT_EQ(got[20 * n + t][s], want[t]) << "partition " << n << " socket index " << s;
        }
    EXPECT_EQ(m.m_qmp.m_part_bad_cnt[2][39], 2u);
}

// ---------------------------------------------------------------- data offset

TEST_F(BbmCountedMPF, TheDataOffsetCountsWordsOfWholeBlocks)
{
    struct Case {
        u32 words;
        const char* text;  // empty: accepted
    };
    const Case cases[] = {
        {kBlockWords, ""},
        {kBlockWords + 1, "This algorithm only supports data beginning at a block offset."},
        {kBlockWords - 1, "This algorithm only supports data beginning at a block offset."},
        {1023 * kBlockWords, ""},
        {1024 * kBlockWords, "QMP Data Offset: 69206016 words are 1024 blocks, the device has 1024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        auto q = initWith<Q21>({kUnusedPartition}, 1, c.words);
        auto n = initWith<NC>({kUnusedPartition}, 1, c.words);
        ExpectAnswer(q, c.text);
        ExpectAnswer(n, c.text);
    }
}

TEST_F(BbmCountedMPF, WithAnOffsetTheDataBlocksStaySelectedAndTranslateBack)
{
    setTable({{1, 10, 5}}, 1, kBlockWords);
    host().clearFlagLog();
    Q21 m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    EXPECT_EQ(m.m_qmp.m_data_offset_blks, 1u);
    // Block 0 as the offset block, then the selection pass in ascending order.
    std::vector<u32> want = {0, 0, 1};
    for (u32 b = 7; b < kBlocks; ++b)
        want.push_back(b);
    EXPECT_EQ(deselected(), want);
    EXPECT_EQ(host().commitPositions(), std::vector<size_t>{want.size()});

    ASSERT_EQ(SchemePowerUp(m, kBlocks, {{{}, {3}, {}, {}}}).readNotify, 0);
    const auto got = TranslateAll(m, kBlocks);
    for (u32 img = 2; img <= 6; ++img) {
        EXPECT_EQ(got[img][0], img - 1) << img;
        EXPECT_EQ(got[img][1], img - 1 < 3 ? img - 1 : img) << img;  // device 3 bad: passed over
    }
}

TEST_F(BbmCountedMPF, DataThatWouldLeaveThePartitionWithTheOffsetAreRefused)
{
    struct Case {
        PartitionKeys part;
        u32 offsetBlocks;
        bool q21Accepts;
        bool ncAccepts;  // NC's first partition ends before its end block
    };
    const Case cases[] = {
        {{1, 10, 9}, 1, true, false},
        {{1, 10, 8}, 1, true, true},
        {{1, 10, 10}, 1, false, false},
        {{0, 8, 8}, 0, true, true},
        {{0, 8, 9}, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.part.start << "-" << c.part.end << " length " << c.part.length
                                        << " offset " << c.offsetBlocks);
        auto q = initWith<Q21>({c.part}, 1, c.offsetBlocks * kBlockWords);
        auto n = initWith<NC>({c.part}, 1, c.offsetBlocks * kBlockWords);
        EXPECT_EQ(q.ok, c.q21Accepts);
        EXPECT_EQ(n.ok, c.ncAccepts);
        for (const auto* r : {&q, &n})
            if (!r->ok) {
                ASSERT_TRUE(r->error.has_value());
                EXPECT_EQ(r->error->code, 553u);
                EXPECT_EQ(r->error->text.rfind("QMP Partition 0 Length: ", 0), 0u) << r->error->text;
            }
    }
}

TEST_F(BbmCountedMPF, PartitionsSharingBlocksAreRefused)
{
    struct Case {
        std::vector<PartitionKeys> parts;
        const char* q21;  // empty: accepted
        const char* nc;   // NC's first partition ends before its end block
    };
    const Case cases[] = {
        {{{0, 99, 80}, {50, 149, 50}},
         "QMP Partition 1 Start: partition 1 (blocks 50 to 149) overlaps partition 0 (blocks 0 to 99)",
         "QMP Partition 1 Start: partition 1 (blocks 50 to 149) overlaps partition 0 (blocks 0 to 98)"},
        {{{0, 99, 80}, {99, 149, 50}},
         "QMP Partition 1 Start: partition 1 (blocks 99 to 149) overlaps partition 0 (blocks 0 to 99)", ""},
        {{{0, 99, 80}, {100, 149, 50}}, "", ""},
        {{{200, 299, 10}, kUnusedPartition, {0, 99, 80}, {250, 260, 5}},
         "QMP Partition 3 Start: partition 3 (blocks 250 to 260) overlaps partition 0 (blocks 200 to 299)",
         "QMP Partition 3 Start: partition 3 (blocks 250 to 260) overlaps partition 0 (blocks 200 to 298)"},
        {{{500, 599, 10}, {0, 99, 10}, {300, 399, 10}, {100, 299, 10}}, "", ""},
        {{{10, 20, 5}, {30, 40, 5}, {35, 60, 5}},
         "QMP Partition 2 Start: partition 2 (blocks 35 to 60) overlaps partition 1 (blocks 30 to 40)",
         "QMP Partition 2 Start: partition 2 (blocks 35 to 60) overlaps partition 1 (blocks 30 to 40)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.q21 << " / " << c.nc);
        const u32 count = static_cast<u32>(c.parts.size());
        ExpectAnswer(initWith<Q21>(c.parts, count), c.q21);
        ExpectAnswer(initWith<NC>(c.parts, count), c.nc);
    }
}

TEST_F(BbmCountedMPF, PartitionsNotInUseKeepNoBlockSelected)
{
    // An unused partition with a length: its start taken as -1 would keep blocks 0..18.
    auto q = initWith<Q21>({{30, 39, 5}, {kNone, kNone, 20}}, 2);
    ASSERT_TRUE(q.ok);
    std::vector<u32> want = Range(0, 29);
    for (u32 b = 35; b < kBlocks; ++b)
        want.push_back(b);
    EXPECT_EQ(deselected(), want);
}

// ---------------------------------------------------------------- ends and budgets

TEST_F(BbmCountedMPF, AnEndAtTheDevicesSizeIsRefusedOnlyByQ21)
{
    auto q = initWith<Q21>({{0, 1024, 5}}, 1);
    ASSERT_TRUE(q.error.has_value());
    EXPECT_EQ(q.error->code, 553u);
    EXPECT_EQ(q.error->text, "Partition End Address exceeds device size.");
    auto beyond = initWith<NC>({{0, 1025, 5}}, 1);
    ASSERT_TRUE(beyond.error.has_value());
    EXPECT_EQ(beyond.error->text, "Partition End Address exceeds device size.");

    // NC's first partition up to the last device block: one to one, all of it.
    setTable({{0, 1024, 1000}}, 1);
    NC m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    ASSERT_EQ(SchemePowerUp(m, kBlocks, {{{}, {}, {}, {1023}}}).readNotify, 0);
    const auto got = TranslateAll(m, kBlocks);
    for (u32 b = 0; b < kBlocks; ++b)
        for (int s = 0; s < kNumSockets; ++s)
            ASSERT_EQ(got[b][s], s == 3 && b == 1023 ? kNone : b) << b;
}

TEST_F(BbmCountedMPF, Q21TakesTheBudgetSignedNCUnsigned)
{
    // A partition with an open end has a size of nearly 2^32 blocks: taken as a signed
    // difference the budget is exceeded at once; the map's own check then stops the run.
    setTable({{10, kNone, 5}}, 1);
    Q21 q(deviceParams());
    ASSERT_TRUE(init(q).ok);
    auto r = host().call([&] { return SchemePowerUp(q, kBlocks, {}).readNotify; });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 32u);
    EXPECT_EQ(SchemeLines(host()), std::vector<std::string>{"Not enough blocks in partition 0 on DUT4 \n"});
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x1/0/1"});

    setTable({{0, 9, 5}, {10, kNone, 5}}, 2);
    NC n(deviceParams());
    ASSERT_TRUE(init(n).ok);
    const size_t logged = host().eventLog().size();
    r = host().call([&] { return SchemePowerUp(n, kBlocks, {}).readNotify; });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 32u);
    EXPECT_TRUE(SchemeLines(host(), logged).empty());
}

TEST_F(BbmCountedMPF, OverTheBudgetASocketIsFailedAndMappingGoesOn)
{
    // Partition 0: 20 blocks, 18 data (2 spare).
    for (bool nc : {false, true}) {
        SCOPED_TRACE(nc ? "NC, second partition" : "Q21, first partition");
        host().prepareRun();
        const size_t reports = host().failCalls().size();
        const size_t logged = host().eventLog().size();
        const PartitionKeys part = {100, 119, 18};
        const PerSocket<std::vector<u32>> bad = {{{}, {100, 101}, {100, 105, 119}, {}}};
        int answer = 0;
        std::vector<DeviceBlocks> got;
        if (nc) {
            setTable({{0, 9, 5}, part}, 2);
            NC m(deviceParams());
            ASSERT_TRUE(init(m).ok);
            answer = SchemePowerUp(m, kBlocks, bad).readNotify;
            got = TranslateAll(m, kBlocks);
        } else {
            setTable({part}, 1);
            Q21 m(deviceParams());
            ASSERT_TRUE(init(m).ok);
            answer = SchemePowerUp(m, kBlocks, bad).readNotify;
            got = TranslateAll(m, kBlocks);
        }
        EXPECT_EQ(answer, 0);
        const std::string partition = nc ? "1" : "0";
        EXPECT_EQ(SchemeLines(host(), logged), std::vector<std::string>{"Not enough blocks in partition " + partition + " on DUT2 \n"});
        EXPECT_EQ(std::vector<sim::FailCall>(host().failCalls().begin() + reports, host().failCalls().end()).size(),
                  1u);
        EXPECT_EQ(FailCallTexts(host()).back(), "6/0x4/0/1");
        // The walk ran on every socket.
        EXPECT_EQ(got[100][1], 102u);
        EXPECT_EQ(got[100][2], 101u);
        EXPECT_EQ(got[117][3], 117u);
    }
}

// ---------------------------------------------------------------- NC

TEST_F(BbmCountedMPF, NCsFirstPartitionGoesOneToOneUpToItsEnd)
{
    setTable({{0, 8, 8}}, 1);
    NC m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    // Bad blocks in the first partition: no budget, no report; the block gets no device block.
    ASSERT_EQ(SchemePowerUp(m, kBlocks, {{{}, {3}, {1, 2, 4, 5}, {}}}).readNotify, 0);
    EXPECT_TRUE(host().failCalls().empty());
    const auto got = TranslateAll(m, 10);
    for (u32 b = 0; b < 8; ++b) {
        EXPECT_EQ(got[b][0], b);
        EXPECT_EQ(got[b][1], b == 3 ? kNone : b);
        EXPECT_EQ(got[b][2], b == 1 || b == 2 || b == 4 || b == 5 ? kNone : b);
    }
    for (int s = 0; s < kNumSockets; ++s)
        EXPECT_EQ(got[8][s], kNone);
    // Selected: the data blocks 0..7 alone.
    EXPECT_EQ(deselected(), Range(8, kBlocks - 1));
}

TEST_F(BbmCountedMPF, NCsFirstPartitionWithAnOffsetAndItsStartChecked)
{
    setTable({{2, 12, 5}}, 1, 2 * kBlockWords);
    NC m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    ASSERT_EQ(SchemePowerUp(m, kBlocks, {{{}, {3}, {}, {}}}).readNotify, 0);
    const auto got = TranslateAll(m, 16);
    // Image block b holds device block b - 2; data image blocks 4..8.
    for (u32 b = 4; b <= 8; ++b) {
        EXPECT_EQ(got[b][0], b - 2);
        EXPECT_EQ(got[b][1], b == 5 ? kNone : b - 2);
    }

    struct Case {
        PartitionKeys part;
        const char* text;
    };
    const Case cases[] = {
        {{1024, 1024, 0}, "QMP Partition 0 Start: start 1024 does not lie in the device's 1024 blocks up to the "
                          "partition's end 1024"},
        {{9, 8, 0}, "QMP Partition 0 Start: start 9 does not lie in the device's 1024 blocks up to the partition's "
                    "end 8"},
        {{0xFFFFFFFE, 8, 0}, "QMP Partition 0 Start: start 4294967294 does not lie in the device's 1024 blocks up "
                             "to the partition's end 8"},
        {{0, kNone, 0}, "QMP Partition 0 End: the first partition needs an end block (at most 1024)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = initWith<NC>({c.part}, 1);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
}

TEST_F(BbmCountedMPF, NCsBlock7IsCheckedOncePerPartitionFromTheSecondOn)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        u32 count;
        size_t lines;
    };
    const Case cases[] = {
        {"three partitions", {{0, 9, 8}, {10, 99, 80}, {100, 199, 90}}, 3, 2},
        {"one partition", {{0, 9, 8}}, 1, 0},
        {"a second partition not in use", {{0, 9, 8}, kUnusedPartition, {100, 199, 90}}, 3, 1},
        {"first partition not in use", {kUnusedPartition, {10, 99, 80}}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().prepareRun();
        const size_t reports = host().failCalls().size();
        const size_t logged = host().eventLog().size();
        setTable(c.parts, c.count);
        NC m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        ASSERT_EQ(SchemePowerUp(m, kBlocks, {{{7}, {8}, {}, {}}}).readNotify, 0);
        EXPECT_EQ(SchemeLines(host(), logged), std::vector<std::string>(c.lines, "Block#7 is bad on DUT4 \n"));
        const std::vector<std::string> calls = FailCallTexts(host());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + reports, calls.end()),
                  std::vector<std::string>(c.lines, "6/0x1/0/1"));
    }
    // Q21 has no such rule.
    setTable({{0, 9, 8}, {10, 99, 80}, {100, 199, 90}}, 3);
    Q21 q(deviceParams());
    ASSERT_TRUE(init(q).ok);
    const size_t reports = host().failCalls().size();
    ASSERT_EQ(SchemePowerUp(q, kBlocks, {{{7}, {}, {}, {}}}).readNotify, 0);
    EXPECT_EQ(host().failCalls().size(), reports);
}

TEST_F(BbmCountedMPF, EveryReportsAnswerIsPassedOn)
{
    // Only socket index 0 in the run: its rejection leaves no socket.
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        PerSocket<std::vector<u32>> bad;
    };
    const Case cases[] = {
        {"block 7", {{0, 9, 8}, {10, 99, 80}}, {{{7}, {}, {}, {}}}},
        {"budget", {{0, 9, 8}, {10, 19, 9}}, {{{11, 12}, {}, {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setRunSockets(0x1);
        setTable(c.parts, 2);
        NC m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        EXPECT_EQ(SchemePowerUp(m, kBlocks, c.bad).readNotify, 1);
    }
    host().setRunSockets(0x1);
    setTable({{10, 19, 9}}, 1);
    Q21 q(deviceParams());
    ASSERT_TRUE(init(q).ok);
    EXPECT_EQ(SchemePowerUp(q, kBlocks, {{{11, 12}, {}, {}, {}}}).readNotify, 1);
}

TEST_F(BbmCountedMPF, NCsWalkAlsoStepsOverBadBlocksBelowTheStart)
{
    // Offset 2: partition 1's image blocks from 20 go to the device blocks from 18; its data
    // begin at image block 22.
    const std::vector<PartitionKeys> parts = {{0, 10, 5}, {20, 99, 50}};
    const PerSocket<std::vector<u32>> bad = {{{18}, {}, {}, {}}};
    setTable(parts, 2, 2 * kBlockWords);
    NC n(deviceParams());
    ASSERT_TRUE(init(n).ok);
    ASSERT_EQ(SchemePowerUp(n, kBlocks, bad).readNotify, 0);
    const auto gotN = TranslateAll(n, kBlocks);
    Q21 q(deviceParams());
    ASSERT_TRUE(init(q).ok);
    ASSERT_EQ(SchemePowerUp(q, kBlocks, bad).readNotify, 0);
    const auto gotQ = TranslateAll(q, kBlocks);
    for (u32 t = 0; t < 50; ++t) {
        EXPECT_EQ(gotN[22 + t][0], 21 + t) << t;
        EXPECT_EQ(gotQ[22 + t][0], 20 + t) << t;
        EXPECT_EQ(gotN[22 + t][1], 20 + t) << t;
    }
}

TEST_F(BbmCountedMPF, NCsPartitionStartingInsideTheOffsetStepsOverEveryListedBlock)
{
    // Offset 10, partition 1 {5, 100, 40}: its image blocks from 10 go to the device blocks from
    // 0 on, so its data (image blocks 15-54) lie on the sockets' good blocks from device block 5
    // on, counting the bad blocks below the start as well.
    setTable({kUnusedPartition, {5, 100, 40}}, 2, 10 * kBlockWords);
    NC m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    const PerSocket<std::vector<u32>> bad = {{{20}, {2, 20, 21, 60}, {}, {3, 4}}};
    ASSERT_EQ(SchemePowerUp(m, kBlocks, bad).readNotify, 0);
    const auto got = TranslateAll(m, kBlocks);
    EXPECT_EQ(got[30][0], 21u);  // image block 30 over bad block 20
    for (int s = 0; s < kNumSockets; ++s) {
        const std::vector<u32> good = GoodBlocksFrom(0, 100, bad[s]);
        for (u32 t = 0; t < 40; ++t) {
            EXPECT_EQ(got[15 + t][s], good[5 + t]) << "socket index " << s << " image block " << 15 + t;
            EXPECT_EQ(std::count(bad[s].begin(), bad[s].end(), got[15 + t][s]), 0);
        }
    }
}

TEST_F(BbmCountedMPF, NCsDataPushedBehindTheEndByBlocksBelowTheStartFailTheSocket)
{
    // Offset 2: partition 1 {20, 29, 6} walks from device block 18. Socket index 0: 18 and 19
    // below the start, 21-24 inside (4 bad = its 4 spare blocks): the last data block would land
    // on device block 31, behind the partition. Socket index 1: the same inside, none below.
    setTable({{0, 10, 5}, {20, 29, 6}}, 2, 2 * kBlockWords);
    NC m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    const PerSocket<std::vector<u32>> bad = {{{18, 19, 21, 22, 23, 24}, {21, 22, 23, 24}, {}, {}}};
    ASSERT_EQ(SchemePowerUp(m, kBlocks, bad).readNotify, 0);
    EXPECT_EQ(SchemeLines(host()), std::vector<std::string>{"Not enough blocks in partition 1 on DUT4 \n"});
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x1/0/1"});
    const auto got = TranslateAll(m, kBlocks);
    // Socket index 1: data image blocks 22-27 on 20, 25-29.
    EXPECT_EQ(got[22][1], 20u);
    EXPECT_EQ(got[23][1], 25u);
    EXPECT_EQ(got[27][1], 29u);
}

TEST_F(BbmCountedMPF, NCsFirstPartitionBelowTheOffsetHasNoDeviceBlock)
{
    // Offset 2, partition 0 {0, 10, 5}: image blocks 0 and 1 lie before the data's start.
    setTable({{0, 10, 5}}, 1, 2 * kBlockWords);
    NC m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    ASSERT_EQ(SchemePowerUp(m, kBlocks, {}).readNotify, 0);
    const auto got = TranslateAll(m, 12);
    for (int s = 0; s < kNumSockets; ++s) {
        EXPECT_EQ(got[0][s], kNone);
        EXPECT_EQ(got[1][s], kNone);
        for (u32 b = 2; b < 10; ++b)
            EXPECT_EQ(got[b][s], b - 2);
        EXPECT_EQ(got[10][s], kNone);
    }
}

// ---------------------------------------------------------------- descriptor

TEST_F(BbmCountedMPF, TheMarkPositionCountsBytesForQ21AndWordsForNC)
{
    struct Case {
        const char* geometry;
        bool nc;
        int position;  // -1: not set
        std::vector<u32> marks;
        BBMarkDescriptor code;
    };
    const Case cases[] = {
        {"x16", false, 4, {0, 2}, BBMARK_WORD_ANY},  {"x16", true, 4, {0, 4}, BBMARK_WORD_ANY},
        {"x16", false, -1, {0}, BBMARK_WORD_ANY},    {"x16", false, 63, {0, 31}, BBMARK_WORD_ANY},
        {"x16", true, 31, {0, 31}, BBMARK_WORD_ANY}, {"x8-512", false, -1, {5}, BBMARK_LOBYTE_ANY},
        {"x8-512", true, 2, {2, 5}, BBMARK_LOBYTE_ANY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.geometry << (c.nc ? " NC" : " Q21") << " position " << c.position);
        if (c.position < 0)
            host().clearFeature("BB Mark position");
        else
            host().setFeature("BB Mark position", static_cast<u32>(c.position));
        setTable({{0, 99, 90}}, 1);
        BBMarkDescriptor* d = nullptr;
        std::vector<BBMarkDescriptor> entries;
        auto check = [&](BadBlockMgr& m) {
            ASSERT_TRUE(init(m).ok);
            EXPECT_EQ(m.HasSpecialBBmark(), 1);
            d = m.GetSpecialBBmark();
            ASSERT_NE(d, nullptr);
            entries.assign(d, d + 64);
        };
        if (c.nc) {
            NC m(deviceParams(c.geometry));
            check(m);
        } else {
            Q21 m(deviceParams(c.geometry));
            check(m);
        }
        ASSERT_EQ(entries.size(), 64u);
        for (u32 k = 0; k < 64; ++k) {
            const bool mark = std::find(c.marks.begin(), c.marks.end(), k) != c.marks.end();
            const BBMarkDescriptor want = k == 63 ? BBMarkDescriptor{BBMARK_END} : mark ? c.code : BBMarkDescriptor{BBMARK_SKIP};
            EXPECT_EQ(entries[k], want) << k;
        }
    }
    host().clearFeature("BB Mark position");
}

TEST_F(BbmCountedMPF, AMarkPositionOutsideTheSpareAreaIsRefused)
{
    struct Case {
        const char* geometry;
        bool nc;
        u32 position;
        const char* text;
    };
    const Case cases[] = {
        {"x16", false, 64, "BB Mark position 64 lies outside the spare area: bytes 0 to 63 are possible"},
        {"x16", true, 32, "BB Mark position 32 lies outside the spare area: words 0 to 31 are possible"},
        {"x16", true, 200, "BB Mark position 200 lies outside the spare area: words 0 to 31 are possible"},
        {"x8-512", false, 16, "BB Mark position 16 lies outside the spare area: bytes 0 to 15 are possible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        host().setFeature("BB Mark position", c.position);
        auto r = c.nc ? initWith<NC>({{0, 99, 90}}, 1, 0, c.geometry) : initWith<Q21>({{0, 99, 90}}, 1, 0, c.geometry);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
    host().clearFeature("BB Mark position");
}

// ---------------------------------------------------------------- memory and destruction

TEST_F(BbmCountedMPF, NoHostMemoryForAMapOrTheDescriptorIsRefused)
{
    for (u32 taken : {0u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << taken << " allocations granted");
        setTable({{0, 99, 90}}, 1);
        NC m(deviceParams());
        host().failAllocs(taken);
        auto r = init(m);
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
    }
}

TEST_F(BbmCountedMPF, DestructionGivesEverythingBackAndNamesEachClass)
{
    for (bool nc : {false, true}) {
        const size_t before = host().outstandingAllocs();
        BB_SCHEME_PARAMS p = deviceParams();
        setTable({{0, 99, 90}, {100, 199, 90}}, 2);
        BadBlockMgr* scheme = nc ? BBMgr_NC_L300_04::Construct(&p) : BBMgr_QualcommMPF_21::Construct(&p);
        ASSERT_NE(scheme, nullptr);
        ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
        EXPECT_EQ(host().outstandingAllocs(), before + 5);
        DebugCapture debug;
        scheme->DeleteObj();
        EXPECT_EQ(host().outstandingAllocs(), before);
        EXPECT_EQ(debug.pieces(),
                  (std::vector<std::string>{nc ? "BBMgr_NC_L300_04: dtor\n" : "BBMgr_QualcommMPF_21: dtor\n",
                                            "BBMgr_Qualcomm: dtor\n", "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
    }
}

}  // namespace
