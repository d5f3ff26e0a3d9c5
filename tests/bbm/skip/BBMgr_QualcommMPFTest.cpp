// "Qualcomm Multiple Partition style": the blocks flagged around the partitions' data, each
// socket's map inside each partition, the partitions' budgets for bad blocks, the settings and
// the partition tables refused, the mark descriptor, host memory and destruction.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_QualcommMPF.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Qmp = QmpProbe<BBMgr_QualcommMPF>;
// Has two roles here: in a partition table it marks an unused Start or an open End, and in a
// translation it is the result for an image block that lies in no partition.
constexpr u32 kUnused = 0xFFFFFFFFu;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class BbmQualcommMPF : public QmpFixture {};

// ---------------------------------------------------------------- flags

TEST_F(BbmQualcommMPF, FlagsEveryBlockOutsideThePartitionsDataFromTheLastPartitionDown)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        std::string runs;                  // the flag calls, in order
        std::vector<size_t> commits;       // flag calls made before each of the 16 commits
    };
    // There is one commit for each of the 16 partition entries, used or not. When nothing is
    // flagged, all of them come after zero flag calls.
    const std::vector<size_t> none(16, 0);
    // The entries are worked from the 16th down, and each step flags the blocks in front of its
    // partition and then commits. With two partitions, the step for the unused third one flags 900
    // to 1023 (124 calls), the second's flags 90 to 99 (134 in total), and the first's adds none.
    // In the second row, data fills 10 to 59, so the tail gives 964 calls and blocks 0 to 9 raise
    // it to 974.
    const Case cases[] = {
        {"two partitions from block 0",
         {{0, 99, 90}, {100, 1023, 800}},
         "1023-900:0 99-90:0",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 124, 134, 134}},
        {"one partition above block 0", {{10, 99, 50}}, "1023-60:0 9-0:0",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 964, 974}},
        {"one partition ending with the device's last block", {{0, 1023, 1024}}, "", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFlagLog();
        auto m = make<BBMgr_QualcommMPF>(c.parts);
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ(FlagRuns(host()), c.runs);
        EXPECT_EQ(host().commitPositions(), c.commits);
    }
}

TEST_F(BbmQualcommMPF, SixteenPartitionsFlagTheTailBehindTheLastOneFirst)
{
    // Partition n: blocks 64n .. 64n+63, 60 of them data.
    std::vector<PartitionKeys> parts;
    // Data takes the first 60 blocks of each 64, leaving the last four as reserve. Partition index
    // 15 has its data in 960 to 1019.
    for (u32 n = 0; n < 16; ++n)
        parts.push_back({64 * n, 64 * n + 63, 60});
    auto m = make<BBMgr_QualcommMPF>(parts);
    ASSERT_TRUE(init(*m).ok);
    std::string want = "1023-1020:0";
    std::vector<size_t> commits;
    // With all 16 entries used, no unused step is left to flag the tail. Its four blocks, 1023 to
    // 1020, are flagged before the first commit, together with the gap in front of the last
    // partition.
    size_t calls = 4;
    // Index 15 gives the run 959-956 and the first commit after 4 + 4 = 8 calls. The loop adds 15
    // commits and ends at 64 calls.
    for (u32 n = 15; n >= 1; --n) {
        want += " " + std::to_string(64 * n - 1) + "-" + std::to_string(64 * n - 4) + ":0";
        calls += 4;
        commits.push_back(calls);
    }
    commits.push_back(calls);  // partition 1 starts at block 0: nothing in front of it
    EXPECT_EQ(FlagRuns(host()), want);
    EXPECT_EQ(host().commitPositions(), commits);
    // The gap is the number of blocks flagged in front of a partition, so here it equals the
    // reserve of the partition before it.
    for (u32 n = 0; n < 16; ++n)
        EXPECT_EQ(m->m_qmp.m_part_gap[n], n == 0 ? 0u : 4u) << n;
}

TEST_F(BbmQualcommMPF, DataBlocksKeepTheHostsSelection)
{
    // Block 5 lies inside partition 1's data (0 to 89) and is deselected by the host beforehand.
    // Initialize may only switch blocks off; if it also switched data blocks on, this choice would
    // be lost.
    host().SetBlockFlag(kBlockFlagProgram, 5, 0);
    host().clearFlagLog();
    auto m = make<BBMgr_QualcommMPF>({{0, 99, 90}, {100, 1023, 800}});
    ASSERT_TRUE(init(*m).ok);
    for (const sim::BlockFlagSet& f : host().flagLog())
        EXPECT_EQ(f.on, 0) << "block " << f.block;
    EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 5), 0);
    EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 6), 1);
    EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 95), 0);
}

// ---------------------------------------------------------------- maps

TEST_F(BbmQualcommMPF, EachSocketSkipsItsOwnBadBlocksInsideEachPartition)
{
    // Partitions 0-99 (90 data) and 100-899 (700 data); 900-1023 lie in no partition.
    auto m = make<BBMgr_QualcommMPF>({{0, 99, 90}, {100, 899, 700}});
    ASSERT_TRUE(init(*m).ok);
    const PerSocket<std::vector<u32>> bad = {{
        {5, 6, 50},  // inside partition 1
        {50, 95},    // partition 1 only: partition 2 is not shifted
        {150},       // partition 2
        {},
    }};
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 0);
    EXPECT_TRUE(host().failReports().empty());

    const std::vector<DeviceBlocks> got = TranslateAll(*m, kBlocks);
    // The expected list of a partition starts at its first block, so its shift never carries over.
    // It also has entries for the reserve positions: on socket index 0, image blocks 97 to 99 run
    // on to 100 to 102, inside the next partition's range. Those image blocks are deselected for
    // programming.
    for (int s = 0; s < kNumSockets; ++s) {
        const std::vector<u32> p1 = GoodBlocksFrom(0, 99, bad[s]);
        const std::vector<u32> p2 = GoodBlocksFrom(100, 899, bad[s]);
        for (u32 img = 0; img < kBlocks; ++img) {
            const u32 want = img <= 99 ? p1[img] : img <= 899 ? p2[img - 100] : kUnused;
            ASSERT_EQ(got[img][s], want) << "image block " << img << " socket index " << s;
        }
    }
    // The example in numbers: 0-4 stay, 5 goes to 7, 6-47 to 8-49, 48 onward to 51 onward.
    EXPECT_EQ(got[4][0], 4u);
    EXPECT_EQ(got[5][0], 7u);
    EXPECT_EQ(got[47][0], 49u);
    EXPECT_EQ(got[48][0], 51u);
    EXPECT_EQ(got[100][1], 100u);
    EXPECT_EQ(got[150][2], 151u);
    // Rows are socket indexes, columns are partitions. Block 95 on socket index 1 counts although
    // it lies in the reserve part of partition 1: a bad reserve block is one less to fall back on.
    const u32 counts[4][2] = {{3, 0}, {2, 0}, {0, 1}, {0, 0}};
    for (int s = 0; s < kNumSockets; ++s)
        for (int n = 0; n < 2; ++n)
            EXPECT_EQ(m->m_qmp.m_part_bad_cnt[s][n], counts[s][n]) << "socket index " << s << " partition " << n;
}

TEST_F(BbmQualcommMPF, MapsAreRebuiltAtEachPowerUp)
{
    auto m = make<BBMgr_QualcommMPF>({{0, 99, 90}});
    ASSERT_TRUE(init(*m).ok);
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {{{7}, {}, {}, {}}}).readNotify, 0);
    EXPECT_EQ(TranslateAll(*m, 8)[7][0], 8u);
    // The second power-up has no bad blocks, so both the map and the count must start afresh. A
    // count that was added to would still show 1 and would use up the budget over repeated
    // power-ups.
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {{{}, {}, {}, {}}}).readNotify, 0);
    EXPECT_EQ(TranslateAll(*m, 8)[7][0], 7u);
    EXPECT_EQ(m->m_qmp.m_part_bad_cnt[0][0], 0u);
}

// ---------------------------------------------------------------- budgets

TEST_F(BbmQualcommMPF, APartitionOverItsBudgetFailsTheSocketAndMappingGoesOn)
{
    // Partition 1 has 10 spare blocks, partition 2 has 8.
    auto bads = [](std::initializer_list<std::pair<u32, u32>> runs) {
        std::vector<u32> v;
        for (const auto& r : runs)
            for (u32 i = 0; i < r.second; ++i)
                v.push_back(r.first + i);
        return v;
    };
    struct Case {
        const char* what;
        PerSocket<std::vector<u32>> bad;
        std::vector<std::string> lines;  // budget lines of the event log
        std::vector<std::string> calls;  // failure calls
    };
    // The budget is the partition's size less its data length, 100 - 90 = 10 and 100 - 92 = 8, and
    // using it up exactly still passes. The messages number partitions from 0 and sockets down
    // from 4, so socket index 3 is SKT 1. A socket over in both partitions is reported twice,
    // since the check doesn't stop at the first.
    const Case cases[] = {
        {"both budgets exactly", {{{}, bads({{10, 10}, {150, 8}}), {}, {}}}, {}, {}},
        {"one more in partition 1 on socket index 1",
         {{{}, bads({{10, 11}}), {}, {}}},
         {"Not enough blocks in partition 0 on SKT 3 \n"},
         {"6/0x2/0/1"}},
        {"one more in partition 2 on socket index 0",
         {{bads({{120, 9}}), {}, {}, {}}},
         {"Not enough blocks in partition 1 on SKT 4 \n"},
         {"6/0x1/0/1"}},
        {"over in both partitions on socket index 3: one failure each",
         {{{}, {}, {}, bads({{10, 11}, {190, 9}})}},
         {"Not enough blocks in partition 0 on SKT 1 \n", "Not enough blocks in partition 1 on SKT 1 \n"},
         {"6/0x8/0/1", "6/0x8/0/1"}},
        {"bad blocks below a partition count only where they lie",
         {{bads({{10, 10}}), {}, {}, {}}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().prepareRun();
        auto m = make<BBMgr_QualcommMPF>({{0, 99, 90}, {100, 199, 92}});
        ASSERT_TRUE(init(*m).ok);
        const size_t logFrom = host().eventLog().size();
        const size_t callsFrom = host().failCalls().size();
        ASSERT_EQ(SchemePowerUp(*m, kBlocks, c.bad).readNotify, 0);
        std::vector<std::string> lines;
        // rfind with position 0 tests only whether the line begins with the text, which leaves
        // other entries of the event log out of the comparison.
        for (size_t i = logFrom; i < host().eventLog().size(); ++i)
            if (host().eventLog()[i].rfind("Not enough", 0) == 0)
                lines.push_back(host().eventLog()[i]);
        EXPECT_EQ(lines, c.lines);
        const std::vector<std::string> calls = FailCallTexts(host());
        // Only the calls added by this power-up are compared; the start position was taken after
        // initialization.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(callsFrom), calls.end()), c.calls);
        // Every socket's maps are built, the failing socket's too.
        const std::vector<DeviceBlocks> got = TranslateAll(*m, 200);
        for (int s = 0; s < kNumSockets; ++s) {
            const std::vector<u32> p1 = GoodBlocksFrom(0, 99, c.bad[s]);
            const std::vector<u32> p2 = GoodBlocksFrom(100, 199, c.bad[s]);
            for (u32 img = 0; img < 200; ++img)
                ASSERT_EQ(got[img][s], img < 100 ? p1[img] : p2[img - 100])
                    << "image block " << img << " socket index " << s;
        }
    }
}

TEST_F(BbmQualcommMPF, AFailureThatLeavesNoSocketIsAnswered)
{
    // Blocks 10 to 20 are eleven bad blocks, one more than partition 1's budget of ten, so socket
    // index 0 fails in each case.
    std::vector<u32> bad;
    for (u32 b = 10; b < 21; ++b)
        bad.push_back(b);
    struct Case {
        const char* what;
        u8 run;
        std::vector<bool> script;
        int answer;
    };
    // The answer is 1 when a failure leaves no socket to go on with, whether the run held just
    // this one or the host says so with others still set. Otherwise it is 0 and the power-up
    // continues.
    const Case cases[] = {
        {"the last socket of the run fails", 0x1, {}, 1},
        {"the host answers that none is left", 0xF, {false}, 1},
        {"sockets are left", 0xF, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setRunSockets(c.run);
        host().scriptFailAnswers(c.script);
        auto m = make<BBMgr_QualcommMPF>({{0, 99, 90}});
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{bad, {}, {}, {}}}).readNotify, c.answer);
    }
}

// ---------------------------------------------------------------- settings

TEST_F(BbmQualcommMPF, SettingsErrorsStopInitializeWithTheirTexts)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        const char* cleared;  // key removed after the table is written, or NULL
        const char* text;
    };
    // The keys of all 16 partitions are required, even for unused ones, and an End is checked
    // against the device although its Start is unused. The ascending order is judged by the data:
    // 50 blocks from 500 end at 549. An open End hides the partition's size, so the data is
    // measured against the device instead: 1000 + 30 is more than 1024.
    const Case cases[] = {
        {"the first key missing", {{0, 99, 90}}, "QMP Partition 1 Start", "Missing parameter: QMP Partition 1 Start"},
        {"an End missing", {{0, 99, 90}}, "QMP Partition 1 End", "Missing parameter: QMP Partition 1 End"},
        {"a later Length missing", {{0, 99, 90}}, "QMP Partition 16 Length",
         "Missing parameter: QMP Partition 16 Length"},
        {"an end at the device's size", {{0, 1024, 90}}, nullptr, "Partition End Address exceeds device size."},
        {"an end of an unused partition", {{0, 99, 90}, {kUnused, 5000, 0}}, nullptr,
         "Partition End Address exceeds device size."},
        // Partition tables that would lose or overwrite data.
        {"a hole in the numbering", {kUnusedPartition, {100, 199, 50}}, nullptr,
         "QMP Partition 2 Start: partition 2 is used but partition 1 is not; the used partitions must be numbered "
         "from 1 without holes"},
        {"a start beyond the end", {{0, 99, 90}, {300, 299, 10}}, nullptr,
         "QMP Partition 2 Start: start 300 lies beyond the partition's end 299"},
        {"a length beyond the partition", {{0, 99, 101}}, nullptr,
         "QMP Partition 1 Length: length 101 exceeds the partition's 100 blocks (0 to 99)"},
        {"overlapping partitions", {{0, 99, 90}, {200, 299, 50}, {250, 399, 50}}, nullptr,
         "QMP Partition 3 Start: partition 3 (blocks 250 to 399) overlaps partition 2 (blocks 200 to 299)"},
        {"partitions out of order", {{500, 599, 50}, {0, 99, 50}}, nullptr,
         "QMP Partition 2 Start: partition 2 starts at block 0, before the end of partition 1's data (block "
         "549); the partitions must be in ascending order"},
        {"data past the device behind an open end", {{1000, kUnused, 30}}, nullptr,
         "QMP Partition 1 Length: the data of partition 1 (30 blocks from block 1000) runs past the device's "
         "1024 blocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole table is written first and one key removed afterwards. The other way round,
        // the table would write the key back.
        SetPartitionKeys(host(), c.parts);
        if (c.cleared != nullptr)
            host().clearFeature(c.cleared);
        host().clearFlagLog();
        Qmp m(deviceParams());
        auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        // Refused before any block is flagged.
        EXPECT_TRUE(host().flagLog().empty());
        EXPECT_EQ(host().commitPositions().size(), 0u);
    }
}

TEST_F(BbmQualcommMPF, AnOpenEndIsRefusedWhenTheBlocksAreMapped)
{
    // Initialize accepts an open End, as 90 blocks from block 0 fit the device. Building the maps
    // needs a real last block, so the first power-up stops at the assertion.
    auto m = make<BBMgr_QualcommMPF>({{0, kUnused, 90}});
    ASSERT_TRUE(init(*m).ok);
    auto r = host().call([&] { return SchemePowerUp(*m, kBlocks, {}).readNotify; });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 32u);
    EXPECT_EQ(r.error->text, "assert failed: endPart<m_dev_blocks");
}

TEST_F(BbmQualcommMPF, ValidTablesAreAccepted)
{
    // A length may be 0 or fill the whole partition, which then has no block to spare. In the
    // second table, the data of the last partition ends exactly with the device: 2 + 1022 = 1024.
    const std::vector<std::vector<PartitionKeys>> tables = {
        {{0, 99, 90}, {100, 1023, 800}},
        {{0, 0, 1}, {1, 1, 0}, {2, 1023, 1022}},      // single blocks, a partition without data
        {{5, 9, 5}, {20, 29, 0}, {1023, 1023, 1}},    // gaps between partitions, the last block
        {{0, 99, 0}, {100, 199, 0}},                  // nothing but reserves
    };
    for (const auto& t : tables) {
        SetPartitionKeys(host(), t);
        Qmp m(deviceParams());
        auto r = init(m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
    }
}

// ---------------------------------------------------------------- mark descriptor

TEST_F(BbmQualcommMPF, DescriptorFollowsWidthPageSizeAndTheMarkSettings)
{
    struct Case {
        const char* what;
        const char* geometry;  // NULL: a 16-bit device with 256-word pages and 8 spare words
        u32 valid, offset, masks;
        size_t entries;
        std::vector<std::pair<size_t, u16>> marks;  // entries other than SKIP before the end
    };
    // Position 0 is checked in all rows, and small pages add position 5. The offset and masks take
    // effect only with Valid set. On 16-bit devices, masks 2 and 1 narrow all checked positions to
    // the high or low byte, while 0 and 3 keep the whole word; 8-bit devices use the low byte
    // whatever the masks are.
    const Case cases[] = {
        {"16-bit, no extra position", "x16", 0, 0, 0, 64, {{0, BBMARK_WORD_ANY}}},
        {"16-bit, offset and masks without Valid", "x16", 0, 2, 2, 64, {{0, BBMARK_WORD_ANY}}},
        {"16-bit, offset 2, high bytes", "x16", 1, 2, 2, 64, {{0, BBMARK_HIBYTE_ANY}, {2, BBMARK_HIBYTE_ANY}}},
        {"16-bit, offset 2, low bytes", "x16", 1, 2, 1, 64, {{0, BBMARK_LOBYTE_ANY}, {2, BBMARK_LOBYTE_ANY}}},
        {"16-bit, offset 7, whole words", "x16", 1, 7, 3, 64, {{0, BBMARK_WORD_ANY}, {7, BBMARK_WORD_ANY}}},
        {"16-bit, last spare word", "x16", 1, 31, 0, 64, {{0, BBMARK_WORD_ANY}, {31, BBMARK_WORD_ANY}}},
        {"16-bit small page", nullptr, 0, 0, 0, 16, {{0, BBMARK_WORD_ANY}, {5, BBMARK_WORD_ANY}}},
        {"16-bit small page, offset 3, low bytes", nullptr, 1, 3, 1, 16,
         {{0, BBMARK_LOBYTE_ANY}, {3, BBMARK_LOBYTE_ANY}, {5, BBMARK_LOBYTE_ANY}}},
        {"8-bit 2048-byte page", "x8-2k", 0, 0, 0, 64, {{0, BBMARK_LOBYTE_ANY}}},
        {"8-bit 2048-byte page, masks unused", "x8-2k", 1, 9, 2, 64, {{0, BBMARK_LOBYTE_ANY}, {9, BBMARK_LOBYTE_ANY}}},
        {"8-bit 512-byte page", "x8-512", 0, 0, 0, 16, {{0, BBMARK_LOBYTE_ANY}, {5, BBMARK_LOBYTE_ANY}}},
        {"8-bit 512-byte page, offset 14", "x8-512", 1, 14, 0, 16,
         {{0, BBMARK_LOBYTE_ANY}, {5, BBMARK_LOBYTE_ANY}, {14, BBMARK_LOBYTE_ANY}}},
        {"8-bit 4096-byte page", "x8-4k", 0, 0, 0, 128, {{0, BBMARK_LOBYTE_ANY}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three settings are written for each row, zeros included, so that no value of the row
        // before stays in force.
        host().setFeature("Special BB Mark Valid", c.valid);
        host().setFeature("Bad Block Marker Offset", c.offset);
        host().setFeature("Bad Block Mark Masks", c.masks);
        BB_SCHEME_PARAMS p = deviceParams(c.geometry != nullptr ? c.geometry : "x16");
        if (c.geometry == nullptr) {
            p.page_size = 256;
            p.spare_sz = 8;
        }
        // The table is sized from the device, since the geometries differ. One partition over all
        // blocks with 20 in reserve is valid for each of them.
        SetPartitionKeys(host(), {{0, p.dev_blocks - 1, p.dev_blocks - 20}});
        Qmp m(p);
        ASSERT_TRUE(init(m).ok);
        EXPECT_EQ(m.HasSpecialBBmark(), 1);
        const u16* d = m.GetSpecialBBmark();
        ASSERT_NE(d, nullptr);
        // The expected descriptor is filled with SKIP, closed with END in its last entry, and then
        // given its marks. The marks can't overwrite END, because an offset that falls on it is
        // refused.
        std::vector<u16> want(c.entries, BBMARK_SKIP);
        want.back() = BBMARK_END;
        for (const auto& e : c.marks)
            want[e.first] = e.second;
        EXPECT_EQ(std::vector<u16>(d, d + c.entries), want);
    }
}

TEST_F(BbmQualcommMPF, DescriptorRefusesAnOffsetOutsideTheSpareAreaAndOtherWidths)
{
    struct Case {
        const char* what;
        const char* geometry;
        u8 width;
        u32 offset;
        const char* text;
    };
    // The highest offset follows from two limits. The 16-bit device has 32 spare words, so 31 is
    // the last position, well before the end entry. The 8-bit small page has a 16-entry descriptor
    // whose entry 15 is END, which leaves 14.
    const Case cases[] = {
        {"16-bit: offset at the spare area's end", "x16", 16, 32,
         "Bad Block Marker Offset 32 lies outside the spare area: positions 0 to 31 are possible"},
        {"8-bit: offset on the end entry", "x8-512", 8, 15,
         "Bad Block Marker Offset 15 lies outside the spare area: positions 0 to 14 are possible"},
        {"a 32-bit device", "x16", 32, 0, "device data width specified niether 16 nor 8!?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setFeature("Special BB Mark Valid", 1);
        host().setFeature("Bad Block Marker Offset", c.offset);
        BB_SCHEME_PARAMS p = deviceParams(c.geometry);
        // Overrides the geometry's width, which is how a 32-bit device is formed from the 16-bit
        // one.
        p.data_width = c.width;
        SetPartitionKeys(host(), {{0, 99, 90}});
        Qmp m(p);
        auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
}

// ---------------------------------------------------------------- memory and destruction

TEST_F(BbmQualcommMPF, NoHostMemoryForAMapOrTheDescriptorIsRefused)
{
    // Four maps, then the descriptor.
    for (u32 taken : {0u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << taken << " allocations granted");
        auto m = make<BBMgr_QualcommMPF>({{0, 99, 90}});
        // Set after the object is made, so that the count covers only what Initialize allocates.
        host().failAllocs(taken);
        auto r = init(*m);
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    }
}

TEST_F(BbmQualcommMPF, DestructionGivesBackMapsAndDescriptorAndNamesEachClass)
{
    const size_t before = host().outstandingAllocs();
    BB_SCHEME_PARAMS p = deviceParams();
    SetPartitionKeys(host(), {{0, 99, 90}});
    // The scheme is held as a plain base pointer and released with DeleteObj, the schemes' own way
    // of destroying themselves. The pointer must not be used after that call.
    BadBlockMgr* scheme = BBMgr_QualcommMPF::Construct(&p);
    ASSERT_NE(scheme, nullptr);
    ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
    // The five allocations are the four socket maps and the mark descriptor.
    EXPECT_EQ(host().outstandingAllocs(), before + 5);
    DebugCapture debug;
    scheme->DeleteObj();
    EXPECT_EQ(host().outstandingAllocs(), before);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_QualcommMPF: dtor\n", "BBMgr_Qualcomm: dtor\n",
                                                        "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

TEST_F(BbmQualcommMPF, EveryDeviceBlockIsAnImageBlock)
{
    auto m = make<BBMgr_QualcommMPF>({{0, 99, 90}});
    ASSERT_TRUE(init(*m).ok);
    // Both counts are the full device although only 90 blocks hold data. Blocks outside the data
    // are kept from programming by their flags, not by a shorter image, so image block numbers
    // reach up to the device's last block.
    EXPECT_EQ(m->NumBlocksProgGet(), kBlocks);
    EXPECT_EQ(m->NumBlocksReadGet(), kBlocks);
    // The index counts from 0, while the setting keys count from 1: index 0 is "QMP Partition 1".
    EXPECT_EQ(m->IsPartitionUsed(0), 1);
    EXPECT_EQ(m->IsPartitionUsed(1), 0);
}

}  // namespace
