// "Skip with Partition style" and what the four partition-skip schemes share: the page-valued
// settings, the blocks deselected around the partitions' data, each socket's map inside each
// partition, the partitions' budgets, the partition tables refused, the mark descriptor, host
// memory and destruction.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_SkipMPF.h"
#include "bbm/skip/BBMgr_SkipMPF_No_OMAP.h"
#include "bbm/skip/BBMgr_SkipMPF_OMAP.h"
#include "bbm/skip/BBMgr_SkipMPF_V21.h"
#include "tests/bbm/skip/SmpFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Smp = QmpProbe<BBMgr_SkipMPF>;
constexpr u32 kNone = 0xFFFFFFFFu;

class BbmSkipMPF : public SmpFixture {};

// ---------------------------------------------------------------- settings and flags

TEST_F(BbmSkipMPF, PageValuedSettingsBecomeBlocksAndTheTailIsDeselected)
{
    struct Case {
        const char* what;
        PartitionKeys pages;  // start, end, length in pages
        u32 start, end, length, gap;
        std::string runs;
    };
    const Case cases[] = {
        {"the 64-page example: 5000 pages are 79 blocks", {0, 6399, 5000}, 0, 99, 79, 21, "99-79:0 100-1023:0"},
        {"a start page inside block 1, an end page opening block 100", {100, 6400, 64}, 1, 100, 1, 99,
         "100-2:0 0:0 101-1023:0"},
        {"one page more than a block of data takes two blocks", {0, 6399, 65}, 0, 99, 2, 98, "99-2:0 100-1023:0"},
        {"no data: the whole partition is its tail", {640, 1279, 0}, 10, 19, 0, 10, "19-10:0 0-9:0 20-1023:0"},
        {"data up to the device's last block", {0, 65535, 65536}, 0, 1023, 1024, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFlagLog();
        setSmpNumber(1);
        setSmpPages({c.pages});
        Smp m(deviceParams());
        auto r = init(m);
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        EXPECT_EQ(m.m_qmp.m_part_start[0], c.start);
        EXPECT_EQ(m.m_qmp.m_part_end[0], c.end);
        EXPECT_EQ(m.m_qmp.m_part_length[0], c.length);
        EXPECT_EQ(m.m_qmp.m_part_size[0], c.end - c.start + 1);
        EXPECT_EQ(m.m_qmp.m_part_gap[0], c.gap);
        EXPECT_EQ(FlagRuns(host()), c.runs);
        EXPECT_EQ(host().commitPositions(), std::vector<size_t>{host().flagLog().size()});
    }
}

TEST_F(BbmSkipMPF, TailsFromTheLastPartitionDownThenEveryBlockOutsideInOneCommit)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        std::string runs;
    };
    const Case cases[] = {
        {"two partitions", {{0, 99, 79}, {200, 299, 90}}, "299-290:0 99-79:0 100-199:0 300-1023:0"},
        {"three partitions with room in front and between",
         {{10, 19, 5}, {20, 29, 10}, {500, 1023, 520}},
         "1023-1020:0 19-15:0 0-9:0 30-499:0"},
        {"no partition in use", {}, "0-1023:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setAllBlockFlags(kBlockFlagProgram, 1);
        host().SetBlockFlag(kBlockFlagProgram, 25, 0);  // the host's own choice inside the data
        host().clearFlagLog();
        auto m = makeSmp<BBMgr_SkipMPF>(c.parts);
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ(FlagRuns(host()), c.runs);
        EXPECT_EQ(host().commitPositions(), std::vector<size_t>{host().flagLog().size()});
        for (const sim::BlockFlagSet& f : host().flagLog())
            EXPECT_EQ(f.on, 0) << "block " << f.block;  // data blocks keep the host's selection
        EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 25), 0);
    }
}

TEST_F(BbmSkipMPF, NoPartitionInUseMapsNothing)
{
    auto m = makeSmp<BBMgr_SkipMPF>({});
    ASSERT_TRUE(init(*m).ok);
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {{{5}, {6, 7}, {}, {1000}}}).readNotify, 0);
    for (const DeviceBlocks& d : TranslateAll(*m, kBlocks))
        ASSERT_EQ(d, (DeviceBlocks{kNone, kNone, kNone, kNone}));
    EXPECT_TRUE(host().failReports().empty());
}

TEST_F(BbmSkipMPF, OnlyTheNumberedPartitionsAreReadAndTheKeysAreTheLiteralTexts)
{
    setSmp({{0, 99, 50}, {100, 199, 50}});
    host().setFeature("SMP Partition 3 Start", 0);  // set, but beyond the number
    Smp m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    const std::set<std::string>& asked = host().askedKeys();
    for (const char* key : {"SMP Partition Number", "SMP Partition 1 Start", "SMP Partition 2 End",
                            "SMP Partition 2 Length"})
        EXPECT_EQ(asked.count(key), 1u) << key;
    EXPECT_EQ(asked.count("SMP Partition 3 Start"), 0u);
    EXPECT_STREQ(m.m_qmp.m_part_num_key, "SMP Partition Number");
    EXPECT_STREQ(m.m_qmp.m_part_start_key[0], "SMP Partition 1 Start");
    EXPECT_STREQ(m.m_qmp.m_part_end_key[13], "SMP Partition 14 End");
    EXPECT_STREQ(m.m_qmp.m_part_length_key[27], "SMP Partition 28 Length");
    EXPECT_EQ(m.m_qmp.m_part_num, 2u);
}

TEST_F(BbmSkipMPF, TwentyEightPartitionsAreHeld)
{
    // Partition n: blocks 36n .. 36n+35, 30 of them data.
    std::vector<PartitionKeys> parts;
    for (u32 n = 0; n < 28; ++n)
        parts.push_back({36 * n, 36 * n + 35, 30});
    auto m = makeSmp<BBMgr_SkipMPF>(parts);
    ASSERT_TRUE(init(*m).ok);
    std::string want;
    for (u32 n = 28; n-- > 0;)
        want += std::to_string(36 * n + 35) + "-" + std::to_string(36 * n + 30) + ":0 ";
    want += "1008-1023:0";
    EXPECT_EQ(FlagRuns(host()), want);
    // A bad block in the last partition moves only that partition's blocks.
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {{{975}, {}, {}, {}}}).readNotify, 0);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, kBlocks);
    EXPECT_EQ(got[974][0], 974u);
    EXPECT_EQ(got[975][0], 976u);
    EXPECT_EQ(got[1007][0], 1008u);  // the reserve's last image block lands behind the partition
    EXPECT_EQ(got[1008][0], kNone);
    EXPECT_EQ(m->m_qmp.m_part_bad_cnt[0][27], 1u);
}

// ---------------------------------------------------------------- maps and budgets

TEST_F(BbmSkipMPF, EachSocketSkipsItsOwnBadBlocksInsideEachPartition)
{
    auto m = makeSmp<BBMgr_SkipMPF>({{0, 99, 90}, {100, 899, 700}});
    ASSERT_TRUE(init(*m).ok);
    const PerSocket<std::vector<u32>> bad = {{{5, 6, 50}, {50, 95}, {150}, {}}};
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 0);
    EXPECT_TRUE(host().failReports().empty());
    expectGoodBlockMaps(*m, {{0, 99}, {100, 899}}, bad);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, kBlocks);
    // Bad blocks 5, 6 and 50: 0-4 stay, 5 goes to 7, 6-47 to 8-49, 48 onward to 51 onward.
    EXPECT_EQ(got[4][0], 4u);
    EXPECT_EQ(got[5][0], 7u);
    EXPECT_EQ(got[6][0], 8u);
    EXPECT_EQ(got[47][0], 49u);
    EXPECT_EQ(got[48][0], 51u);
    EXPECT_EQ(got[5][3], 5u);
    EXPECT_EQ(m->m_qmp.m_part_bad_cnt[0][0], 3u);
    EXPECT_EQ(m->m_qmp.m_part_bad_cnt[2][1], 1u);
}

TEST_F(BbmSkipMPF, APartitionOverItsReserveFailsTheSocketOncePerPartition)
{
    // Partition 1 has a reserve of 10 blocks, partition 2 of 8.
    auto run = [](u32 first, u32 count) {
        std::vector<u32> v;
        for (u32 i = 0; i < count; ++i)
            v.push_back(first + i);
        return v;
    };
    auto join = [](std::vector<u32> a, const std::vector<u32>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        PerSocket<std::vector<u32>> bad;
        std::vector<std::string> lines;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"both reserves used up exactly", {{{}, join(run(10, 10), run(150, 8)), {}, {}}}, {}, {}},
        {"one more in partition 1 on socket index 0",
         {{run(10, 11), {}, {}, {}}},
         {"Not enough blocks in partition 0 on DUT4 \n"},
         {"6/0x1/0/1"}},
        {"over in both partitions on socket index 3",
         {{{}, {}, {}, join(run(10, 11), run(190, 9))}},
         {"Not enough blocks in partition 0 on DUT1 \n", "Not enough blocks in partition 1 on DUT1 \n"},
         {"6/0x8/0/1", "6/0x8/0/1"}},
        {"bad blocks outside every partition cost nothing", {{{}, run(300, 15), {}, {}}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().prepareRun();
        auto m = makeSmp<BBMgr_SkipMPF>({{0, 99, 90}, {100, 199, 92}});
        ASSERT_TRUE(init(*m).ok);
        const BudgetRun r = powerUpCounting(*m, c.bad);
        EXPECT_EQ(r.readNotify, 0);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.calls, c.calls);
        // Every socket's maps are built, the failing socket's too.
        expectGoodBlockMaps(*m, {{0, 99}, {100, 199}}, c.bad, 200);
    }
}

// ---------------------------------------------------------------- tables refused, all four schemes

struct SchemeCase {
    const char* name;
    BadBlockMgr::BBSchemeCtor ctor;
    u32 slots;
    // The refusal of "SMP Partition Number" 0; NULL: accepted.
    const char* noPartitionText;
};
const char kBootAreaNeeded[] = "SMP Partition Number: 0 partitions; partition 1 holds the boot area and must be set";
const char kPartitionNeeded[] =
    "SMP Partition Number: 0 partitions; image blocks are placed only inside partitions, so partition 1 must be set";
const SchemeCase kSchemes[] = {
    {"Skip with Partition style", &BBMgr_SkipMPF::Construct, 28, nullptr},
    {"with boot area", &BBMgr_SkipMPF_OMAP::Construct, 16, kBootAreaNeeded},
    {"without boot area", &BBMgr_SkipMPF_No_OMAP::Construct, 16, kPartitionNeeded},
    {"Skip with Partition V21 style", &BBMgr_SkipMPF_V21::Construct, 28, nullptr},
};

class BbmSkipPartitionFamily : public SmpFixture {
protected:
    // Initialize of the scheme built as the registry builds it; the scheme is destroyed after.
    sim::CallResult<int> initScheme(const SchemeCase& sc)
    {
        BB_SCHEME_PARAMS p = deviceParams();
        SchemePtr scheme(sc.ctor(&p));
        return host().call([&] { return scheme->Initialize(); });
    }
    void SetUp() override
    {
        SmpFixture::SetUp();
        host().setImage(std::vector<u8>(geometry("x16").blockBytes(), 0x3C));
    }
};

TEST_F(BbmSkipPartitionFamily, SettingsErrorsStopInitializeBeforeAnyBlockIsFlagged)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;  // blocks
        u32 number;                        // "SMP Partition Number"
        const char* cleared;               // key removed, or NULL
        const char* text;                  // NULL: the count refused (text per scheme)
    };
    const u32 big = 29;
    const Case cases[] = {
        {"the number missing", {{0, 99, 50}}, 1, "SMP Partition Number", "Missing parameter: SMP Partition Number"},
        {"a key of the last numbered partition missing", {{0, 99, 50}, {100, 199, 50}}, 2, "SMP Partition 2 End",
         "Missing parameter: SMP Partition 2 End"},
        {"more partitions than the scheme holds", {{0, 99, 50}}, big, nullptr, nullptr},
        {"an end page in the block behind the device", {{0, 99, 50}, {100, 1024, 50}}, 2, nullptr,
         "Partition End Address exceeds device size."},
        {"a length beyond its partition", {{0, 99, 50}, {100, 199, 101}}, 2, nullptr,
         "SMP Partition 2 Length: length 101 exceeds the partition's 100 blocks (100 to 199)"},
        {"a start beyond its end, without data", {{0, 99, 50}, {300, 298, 0}}, 2, nullptr,
         "SMP Partition 2 Start: start 300 lies beyond the partition's end 298"},
        {"partitions out of order", {{500, 599, 99}, {0, 99, 50}}, 2, nullptr,
         "SMP Partition 2 Start: partition 2 starts at block 0, before the end of partition 1's data (block 598); "
         "the partitions must be in ascending order"},
        {"a partition starting on the previous one's reserve", {{0, 99, 99}, {99, 199, 10}}, 2, nullptr,
         "SMP Partition 2 Start: partition 2 (blocks 99 to 199) overlaps partition 1 (blocks 0 to 99)"},
        {"overlapping later partitions", {{0, 99, 50}, {200, 299, 50}, {250, 399, 50}}, 3, nullptr,
         "SMP Partition 3 Start: partition 3 (blocks 250 to 399) overlaps partition 2 (blocks 200 to 299)"},
    };
    for (const SchemeCase& sc : kSchemes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << sc.name << ": " << c.what);
            setSmp(c.parts);
            setSmpNumber(c.number);
            if (c.cleared != nullptr)
                host().clearFeature(c.cleared);
            host().clearFlagLog();
            auto r = initScheme(sc);
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            const std::string text =
                c.text != nullptr ? c.text
                                  : "SMP Partition Number: 29 partitions are more than the " +
                                        std::to_string(sc.slots) + " this scheme holds";
            EXPECT_EQ(r.error->text, text);
            EXPECT_TRUE(host().flagLog().empty());
            EXPECT_TRUE(host().commitPositions().empty());
        }
    }
}

TEST_F(BbmSkipPartitionFamily, EveryHeldPartitionCanBeUsedAndNoneOnlyWhereTheSchemeFlagsTheRest)
{
    for (const SchemeCase& sc : kSchemes) {
        SCOPED_TRACE(sc.name);
        // As many partitions of 16 blocks as the scheme holds.
        std::vector<PartitionKeys> parts;
        for (u32 n = 0; n < sc.slots; ++n)
            parts.push_back({16 * n, 16 * n + 15, 10});
        setSmp(parts);
        auto r = initScheme(sc);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");

        setSmpNumber(0);
        host().clearFlagLog();
        r = initScheme(sc);
        if (sc.noPartitionText != nullptr) {
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, sc.noPartitionText);
            EXPECT_TRUE(host().flagLog().empty());
        } else {
            // Every block lies in no partition: the image's data there are refused, an erased
            // image passes.
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 41u);
            EXPECT_EQ(r.error->text, "Image block 0 holds data but lies in no partition");
            EXPECT_TRUE(host().flagLog().empty());
            host().setImage(std::vector<u8>(geometry("x16").blockBytes(), 0xFF));
            r = initScheme(sc);
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
            host().setImage(std::vector<u8>(geometry("x16").blockBytes(), 0x3C));
        }
    }
}

TEST_F(BbmSkipPartitionFamily, DataInABlockOfNoPartitionTheHostSelectedIsRefusedBeforeAnyFlag)
{
    // The schemes that deselect every block outside the partitions.
    const SchemeCase* const dataOnly[] = {&kSchemes[0], &kSchemes[3]};
    const u32 B = static_cast<u32>(geometry("x16").blockBytes());
    struct Poke {
        u32 block, at;
        u8 value;
    };
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;  // blocks
        u32 imageBlocks;
        std::vector<Poke> pokes;           // bytes written into the erased blocks outside the data
        std::vector<u32> hostDeselected;   // blocks the host does not program
        const char* text;                  // NULL: accepted
    };
    const Case cases[] = {
        {"the last spare byte of the block in front of partition 1", {{2, 31, 10}}, 12, {{1, B - 1, 0x00}}, {},
         "Image block 1 holds data but lies in no partition"},
        {"one bit of the image's first byte", {{2, 31, 10}}, 12, {{0, 0, 0xFE}, {1, 7, 0x00}}, {},
         "Image block 0 holds data but lies in no partition"},
        {"between two partitions", {{0, 9, 10}, {20, 29, 10}}, 30, {{15, 100, 0x00}}, {},
         "Image block 15 holds data but lies in no partition"},
        {"behind the last partition", {{0, 9, 10}}, 12, {{11, 5, 0x12}}, {},
         "Image block 11 holds data but lies in no partition"},
        {"an erased gap in front of partition 1", {{2, 31, 10}}, 12, {}, {}, nullptr},
        {"an erased gap between partitions, the image ending inside it", {{0, 9, 10}, {40, 49, 0}}, 25, {}, {},
         nullptr},
        {"data in a block the host does not program", {{2, 31, 10}}, 12, {{0, 0, 0x00}}, {0}, nullptr},
        {"the reserve behind a partition's data", {{0, 15, 8}, {16, 31, 16}}, 32, {{9, 0, 0x00}}, {},
         "Image block 9 holds data behind the data of partition 1"},
        {"the last spare byte of the last partition's reserve", {{0, 15, 16}, {16, 31, 8}}, 32, {{31, B - 1, 0x00}},
         {}, "Image block 31 holds data behind the data of partition 2"},
        {"data in a reserve block the host does not program", {{0, 15, 8}}, 12, {{9, 0, 0x00}}, {9}, nullptr},
    };
    for (const SchemeCase* sc : dataOnly) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << sc->name << ": " << c.what);
            // The partitions' data blocks hold data, every other block only 0xFF but the pokes.
            std::vector<u8> image(static_cast<size_t>(c.imageBlocks) * B, 0xFF);
            for (const PartitionKeys& p : c.parts)
                for (u32 b = p.start; b < p.start + p.length && b < c.imageBlocks; ++b)
                    std::fill(image.begin() + static_cast<long>(b) * B, image.begin() + static_cast<long>(b + 1) * B,
                              0x3C);
            for (const Poke& k : c.pokes)
                image[static_cast<size_t>(k.block) * B + k.at] = k.value;
            host().setImage(image);
            host().setAllBlockFlags(kBlockFlagProgram, 1);
            for (u32 b : c.hostDeselected)
                host().SetBlockFlag(kBlockFlagProgram, b, 0);
            host().clearFlagLog();
            setSmp(c.parts);
            auto r = initScheme(*sc);
            EXPECT_EQ(host().outstandingAllocs(), 0u);
            if (c.text != nullptr) {
                ASSERT_TRUE(r.error.has_value());
                EXPECT_EQ(r.error->code, 41u);
                EXPECT_EQ(r.error->text, c.text);
                EXPECT_TRUE(host().flagLog().empty());
                EXPECT_TRUE(host().commitPositions().empty());
                continue;
            }
            ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
            // Nothing outside the partitions stays selected.
            for (u32 b = 0; b < kBlocks; ++b) {
                bool inside = false;
                for (const PartitionKeys& p : c.parts)
                    inside = inside || (b >= p.start && b <= p.end);
                if (!inside) {
                    ASSERT_EQ(host().GetBlockFlag(kBlockFlagProgram, b), 0) << "block " << b;
                }
            }
        }
    }
}

// The schemes with and without a boot area deselect the reserves of partitions 2 on: data in a
// selected one is refused before any flag; partition 1's reserve keeps the host's selection.
TEST_F(BbmSkipPartitionFamily, DataInTheReserveOfAPartitionFromTheSecondOnIsRefusedBeforeAnyFlag)
{
    const u32 B = static_cast<u32>(geometry("x16").blockBytes());
    const struct {
        const SchemeCase* scheme;
        u32 block;         // the one block of data besides the partitions' data
        const char* text;  // NULL: accepted
    } cases[] = {
        {&kSchemes[1], 13, "Image block 13 holds data behind the data of partition 2"},
        {&kSchemes[2], 15, "Image block 15 holds data behind the data of partition 2"},
        {&kSchemes[2], 5, nullptr},  // partition 1's reserve: not deselected by the scheme
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scheme->name << ", block " << c.block);
        // Partition 1: blocks 0-7 (5 of data, the boot area's copies with the boot area); partition
        // 2: blocks 8-15 with 4 of data.
        std::vector<u8> image(16 * static_cast<size_t>(B), 0xFF);
        std::fill(image.begin(), image.begin() + 5 * static_cast<long>(B), 0x3C);
        std::fill(image.begin() + 8 * static_cast<long>(B), image.begin() + 12 * static_cast<long>(B), 0x3C);
        image[static_cast<size_t>(c.block) * B + 100] = 0x00;
        host().setImage(image);
        host().setAllBlockFlags(kBlockFlagProgram, 1);
        host().clearFlagLog();
        setSmp({{0, 7, 5}, {8, 15, 4}});
        auto r = initScheme(*c.scheme);
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        if (c.text == nullptr) {
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 41u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_TRUE(host().flagLog().empty());
    }
}

TEST_F(BbmSkipPartitionFamily, ABudgetFailureThatLeavesNoSocketIsAnswered)
{
    // Partition 1 of 100 blocks with 11 bad: more than any scheme's reserve there.
    std::vector<u32> bad;
    for (u32 b = 10; b < 21; ++b)
        bad.push_back(b);
    struct Case {
        const char* what;
        u8 run;
        std::vector<bool> script;
        int answer;
    };
    const Case cases[] = {
        {"the last socket of the run fails", 0x1, {}, 1},
        {"the host answers that none is left", 0xF, {false}, 1},
        {"sockets are left", 0xF, {}, 0},
    };
    for (const SchemeCase& sc : kSchemes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << sc.name << ": " << c.what);
            host().setRunSockets(c.run);
            host().scriptFailAnswers(c.script);
            setSmp({{0, 99, 90}});
            BB_SCHEME_PARAMS p = deviceParams();
            SchemePtr scheme(sc.ctor(&p));
            ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
            const BudgetRun r = powerUpCounting(*scheme, {{bad, {}, {}, {}}});
            EXPECT_EQ(r.readNotify, c.answer);
            EXPECT_EQ(r.lines, std::vector<std::string>{"Not enough blocks in partition 0 on DUT4 \n"});
        }
    }
}

TEST_F(BbmSkipPartitionFamily, BlockCountsMarkDescriptorsAndDestruction)
{
    struct Expect {
        int special;
        size_t allocs;  // four maps, and the descriptor
        const char* dtor;
    };
    const Expect expect[] = {
        {1, 5, "BBMgr_SkipMPF: dtor\n"},
        {0, 4, "BBMgr_SkipMPF_OMAP: dtor\n"},
        {0, 4, "BBMgr_SkipMPF_No_OMAP: dtor\n"},
        {1, 5, "BBMgr_SkipMPF_V21: dtor\n"},
    };
    for (size_t k = 0; k < std::size(kSchemes); ++k) {
        SCOPED_TRACE(kSchemes[k].name);
        setSmp({{0, 99, 90}});
        BB_SCHEME_PARAMS p = deviceParams();
        BadBlockMgr* scheme = kSchemes[k].ctor(&p);
        ASSERT_NE(scheme, nullptr);
        ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
        EXPECT_EQ(scheme->NumBlocksProgGet(), kBlocks);
        EXPECT_EQ(scheme->NumBlocksReadGet(), kBlocks);
        EXPECT_EQ(scheme->HasSpecialBBmark(), expect[k].special);
        EXPECT_EQ(scheme->GetSpecialBBmark() != nullptr, expect[k].special == 1);
        EXPECT_EQ(host().outstandingAllocs(), expect[k].allocs);
        DebugCapture debug;
        scheme->DeleteObj();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        EXPECT_EQ(debug.pieces(),
                  (std::vector<std::string>{expect[k].dtor, "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
    }
}

TEST_F(BbmSkipPartitionFamily, NoHostMemoryForAMapOrTheDescriptorIsRefused)
{
    for (const SchemeCase& sc : kSchemes) {
        const bool descriptor = sc.ctor == &BBMgr_SkipMPF::Construct || sc.ctor == &BBMgr_SkipMPF_V21::Construct;
        std::vector<u32> grants = {0u, 3u};
        if (descriptor)
            grants.push_back(4u);
        for (u32 granted : grants) {
            SCOPED_TRACE(testing::Message() << sc.name << ": " << granted << " allocations granted");
            setSmp({{0, 99, 90}});
            host().failAllocs(granted);
            auto r = initScheme(sc);
            host().clearAllocFailures();
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
        }
    }
}

// ---------------------------------------------------------------- mark descriptor

TEST_F(BbmSkipMPF, DescriptorHasSixtyFourEntriesWithTheMarkSettings)
{
    struct Case {
        const char* what;
        const char* geometry;  // NULL: a 16-bit device with 256-word pages and 8 spare words
        u32 valid, offset, masks;
        std::vector<std::pair<size_t, u16>> marks;  // entries other than SKIP before the end
    };
    const u16 W = BBMARK_WORD_ANY, L = BBMARK_LOBYTE_ANY, H = BBMARK_HIBYTE_ANY;
    const Case cases[] = {
        {"16-bit, no extra position", "x16", 0, 2, 1, {{0, W}}},
        {"16-bit, offset 2, low bytes", "x16", 1, 2, 1, {{0, L}, {2, L}}},
        {"16-bit, offset 2, high bytes", "x16", 1, 2, 2, {{0, H}, {2, H}}},
        {"16-bit, offset 31, whole words", "x16", 1, 31, 7, {{0, W}, {31, W}}},
        {"16-bit small page", nullptr, 0, 0, 0, {{0, W}, {5, W}}},
        {"16-bit small page, offset 3, low bytes", nullptr, 1, 3, 1, {{0, L}, {3, L}, {5, L}}},
        {"8-bit 512-byte page, offset 2, masks unused", "x8-512", 1, 2, 1, {{0, L}, {2, L}, {5, L}}},
        {"8-bit 2048-byte page", "x8-2k", 1, 9, 2, {{0, L}, {9, L}}},
        {"8-bit 4096-byte page, offset 62: the last before the end", "x8-4k", 1, 62, 0, {{0, L}, {62, L}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setFeature("Special BB Mark Valid", c.valid);
        host().setFeature("Bad Block Marker Offset", c.offset);
        host().setFeature("Bad Block Mark Masks", c.masks);
        BB_SCHEME_PARAMS p = deviceParams(c.geometry != nullptr ? c.geometry : "x16");
        if (c.geometry == nullptr) {
            p.page_size = 256;
            p.spare_sz = 8;
        }
        setSmp({{0, 99, 90}}, p.pages_per_blk);
        Smp m(p);
        auto r = init(m);
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        const u16* d = m.GetSpecialBBmark();
        ASSERT_NE(d, nullptr);
        std::vector<u16> want(64, BBMARK_SKIP);
        want[63] = BBMARK_END;
        for (const auto& e : c.marks)
            want[e.first] = e.second;
        EXPECT_EQ(std::vector<u16>(d, d + 64), want);
    }
}

TEST_F(BbmSkipMPF, DescriptorRefusesAnOffsetOutsideItOrTheSpareAreaAndOtherWidths)
{
    struct Case {
        const char* what;
        const char* geometry;
        u8 width;
        u32 offset;
        const char* text;
    };
    const Case cases[] = {
        {"offset 63, the end entry", "x8-4k", 8, 63,
         "Bad Block Marker Offset 63 lies outside the spare area: positions 0 to 62 are possible"},
        {"an offset far outside", "x8-4k", 8, 1000,
         "Bad Block Marker Offset 1000 lies outside the spare area: positions 0 to 62 are possible"},
        {"past the spare words of a 16-bit page", "x16", 16, 32,
         "Bad Block Marker Offset 32 lies outside the spare area: positions 0 to 31 are possible"},
        {"past the spare bytes of a 512-byte page", "x8-512", 8, 16,
         "Bad Block Marker Offset 16 lies outside the spare area: positions 0 to 15 are possible"},
        {"a 32-bit device", "x16", 32, 0, "device data width specified niether 16 nor 8!?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setFeature("Special BB Mark Valid", 1);
        host().setFeature("Bad Block Marker Offset", c.offset);
        BB_SCHEME_PARAMS p = deviceParams(c.geometry);
        p.data_width = c.width;
        setSmp({{0, 99, 90}}, p.pages_per_blk);
        Smp m(p);
        auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(host().outstandingAllocs(), 5u);  // maps and descriptor taken; the destructor frees them
    }
}

}  // namespace
