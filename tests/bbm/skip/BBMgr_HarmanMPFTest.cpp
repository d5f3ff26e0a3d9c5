// "Harman Multiple Partition style" and its V2 form: the partition skip with the "DUT" budget
// text, the 64-entry mark descriptor whatever the page geometry and the mark offsets it refuses,
// host memory and destruction (both classes); V2's valid page counts of the partitions from the
// fifth on: which keys are read, and the pages trimmed in a partition's last block of data.
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "bbm/skip/BBMgr_HarmanMPF.h"
#include "bbm/skip/BBMgr_HarmanMPF_V2.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

// x16 page and block layout in the host's image.
constexpr u32 kPages = 64;
constexpr size_t kPageBytes = 2 * (1024 + 32);

template <class Scheme>
class BbmHarmanBoth : public QmpFixture {
protected:
    using Harman = QmpProbe<Scheme>;
};

using HarmanClasses = ::testing::Types<BBMgr_HarmanMPF, BBMgr_HarmanMPF_V2>;
TYPED_TEST_SUITE(BbmHarmanBoth, HarmanClasses);

// Inside each partition each socket's image blocks go to its own good blocks; a partition over
// its budget fails the socket with the "DUT" wording, and mapping goes on.
TYPED_TEST(BbmHarmanBoth, PartitionSkipWithTheDutBudgetText)
{
    SetPartitionKeys(this->host(), {{0, 99, 90}, {100, 199, 92}});
    typename TestFixture::Harman m(this->deviceParams());
    ASSERT_TRUE(this->init(m).ok);
    std::vector<u32> over;  // 9 bad blocks in partition 2's 8 spare ones
    for (u32 b = 120; b < 129; ++b)
        over.push_back(b);
    const PerSocket<std::vector<u32>> bad = {{{5, 6, 50}, over, {}, {99}}};
    ASSERT_EQ(SchemePowerUp(m, 1024, bad).readNotify, 0);
    std::vector<std::string> lines;
    for (const std::string& l : this->host().eventLog())
        if (l.rfind("Not enough", 0) == 0)
            lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"Not enough blocks in partition 1 on DUT3 \n"}));
    EXPECT_EQ(FailCallTexts(this->host()), (std::vector<std::string>{"6/0x2/0/1"}));
    const std::vector<DeviceBlocks> got = TranslateAll(m, 1024);
    for (int s = 0; s < kNumSockets; ++s) {
        const std::vector<u32> p1 = GoodBlocksFrom(0, 99, bad[s]);
        const std::vector<u32> p2 = GoodBlocksFrom(100, 199, bad[s]);
        for (u32 img = 0; img < 1024; ++img)
            ASSERT_EQ(got[img][s], img < 100 ? p1[img] : img < 200 ? p2[img - 100] : 0xFFFFFFFFu)
                << "image block " << img << " socket index " << s;
    }
    EXPECT_EQ(got[5][0], 7u);
    EXPECT_EQ(m.NumBlocksProgGet(), 1024u);
}

TYPED_TEST(BbmHarmanBoth, DescriptorHas64EntriesOnEveryPageGeometry)
{
    struct Case {
        const char* geometry;
        u32 valid, offset, masks;
        std::vector<std::pair<size_t, u16>> marks;  // entries other than SKIP before entry 63
    };
    const u16 W = BBMARK_WORD_ANY, B = BBMARK_LOBYTE_ANY, H = BBMARK_HIBYTE_ANY;
    const Case cases[] = {
        {"x16", 0, 0, 0, {{0, W}}},
        {"x16", 1, 2, 2, {{0, H}, {2, H}}},
        {"x16", 1, 31, 0, {{0, W}, {31, W}}},
        {"x8-2k", 1, 9, 0, {{0, B}, {9, B}}},
        // 16 spare bytes: the descriptor still ends at entry 63, and the last spare byte is a
        // possible position.
        {"x8-512", 0, 0, 0, {{0, B}, {5, B}}},
        {"x8-512", 1, 15, 0, {{0, B}, {5, B}, {15, B}}},
        // 128 spare bytes: the end entry at 63 all the same.
        {"x8-4k", 1, 62, 0, {{0, B}, {62, B}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.geometry << " valid " << c.valid << " offset " << c.offset);
        this->host().setFeature("Special BB Mark Valid", c.valid);
        this->host().setFeature("Bad Block Marker Offset", c.offset);
        this->host().setFeature("Bad Block Mark Masks", c.masks);
        SetPartitionKeys(this->host(), {{0, 99, 90}});
        typename TestFixture::Harman m(this->deviceParams(c.geometry));
        ASSERT_TRUE(this->init(m).ok);
        EXPECT_EQ(m.HasSpecialBBmark(), 1);
        const u16* d = m.GetSpecialBBmark();
        ASSERT_NE(d, nullptr);
        std::vector<u16> want(64, BBMARK_SKIP);
        want[63] = BBMARK_END;
        for (const auto& e : c.marks)
            want[e.first] = e.second;
        EXPECT_EQ(std::vector<u16>(d, d + 64), want);
    }
}

// An offset past the spare area, or on the end entry, would put the mark outside the page or
// overwrite the end: refused before the maps are taken.
TYPED_TEST(BbmHarmanBoth, MarkerOffsetOutsideTheSpareAreaOrTheDescriptorIsRefused)
{
    struct Case {
        const char* geometry;
        u8 width;
        u32 offset;
        const char* text;
    };
    const Case cases[] = {
        {"x16", 16, 32, "Bad Block Marker Offset 32 lies outside the spare area: positions 0 to 31 are possible"},
        {"x8-512", 8, 16, "Bad Block Marker Offset 16 lies outside the spare area: positions 0 to 15 are possible"},
        {"x8-4k", 8, 63, "Bad Block Marker Offset 63 lies outside the spare area: positions 0 to 62 are possible"},
        {"x8-4k", 8, 1000, "Bad Block Marker Offset 1000 lies outside the spare area: positions 0 to 62 are possible"},
        {"x16", 32, 0, "device data width specified niether 16 nor 8!?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        this->host().setFeature("Special BB Mark Valid", 1);
        this->host().setFeature("Bad Block Marker Offset", c.offset);
        BB_SCHEME_PARAMS p = this->deviceParams(c.geometry);
        p.data_width = c.width;
        SetPartitionKeys(this->host(), {{0, 99, 90}});
        typename TestFixture::Harman m(p);
        auto r = this->init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
}

TYPED_TEST(BbmHarmanBoth, PartitionTablesThatLoseDataAreRefused)
{
    const struct {
        std::vector<PartitionKeys> parts;
        const char* text;
    } cases[] = {
        {{{0, 99, 90}, {300, 299, 10}}, "QMP Partition 2 Start: start 300 lies beyond the partition's end 299"},
        {{{0, 99, 90}, {50, 199, 10}},
         "QMP Partition 2 Start: partition 2 starts at block 50, before the end of partition 1's data (block 89); "
         "the partitions must be in ascending order"},
        {{kUnusedPartition, {100, 199, 50}},
         "QMP Partition 2 Start: partition 2 is used but partition 1 is not; the used partitions must be numbered "
         "from 1 without holes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SetPartitionKeys(this->host(), c.parts);
        this->host().clearFlagLog();
        typename TestFixture::Harman m(this->deviceParams());
        auto r = this->init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_TRUE(this->host().flagLog().empty());
    }
}

TYPED_TEST(BbmHarmanBoth, NoHostMemoryForAMapOrTheDescriptorIsRefused)
{
    for (u32 granted : {0u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << granted << " allocations granted");
        SetPartitionKeys(this->host(), {{0, 99, 90}});
        typename TestFixture::Harman m(this->deviceParams());
        this->host().failAllocs(granted);
        auto r = this->init(m);
        this->host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    }
}

TYPED_TEST(BbmHarmanBoth, DestructionGivesBackMapsAndDescriptorAndNamesEachClass)
{
    const bool v2 = std::is_same<TypeParam, BBMgr_HarmanMPF_V2>::value;
    BB_SCHEME_PARAMS p = this->deviceParams();
    SetPartitionKeys(this->host(), {{0, 99, 90}});
    BadBlockMgr* scheme = TypeParam::Construct(&p);
    ASSERT_NE(scheme, nullptr);
    ASSERT_TRUE(this->host().call([&] { return scheme->Initialize(); }).ok);
    EXPECT_EQ(this->host().outstandingAllocs(), 5u);
    DebugCapture debug;
    scheme->DeleteObj();
    EXPECT_EQ(this->host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(),
              (std::vector<std::string>{v2 ? "BBMgr_HarmanMPF_V2: dtor\n" : "BBMgr_HarmanMPF: dtor\n",
                                        "BBMgr_Qualcomm: dtor\n", "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

// ---------------------------------------------------------------- V2: valid page counts

class V2Probe : public QmpProbe<BBMgr_HarmanMPF_V2> {
public:
    using QmpProbe<BBMgr_HarmanMPF_V2>::QmpProbe;
    using BBMgr_HarmanMPF_V2::m_used_part_cnt;
    using BBMgr_HarmanMPF_V2::m_valid_page_cnt;
};

// Partitions 1 to `used` of 50 blocks each from block 0, 40 of them data; the rest not used.
std::vector<PartitionKeys> firstPartitions(u32 used)
{
    std::vector<PartitionKeys> parts;
    for (u32 n = 0; n < used; ++n)
        parts.push_back({50 * n, 50 * n + 49, 40});
    return parts;
}

std::string countKey(u32 partition) { return "QMP Partition " + std::to_string(partition) + " validpagecnt"; }

struct KeysCase {
    const char* what;
    u32 used;
    std::vector<u32> read;  // partitions whose count key is asked for
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.what; }

class BbmHarmanV2Keys : public QmpFixture, public ::testing::WithParamInterface<KeysCase> {};

// Only the used partitions from the fifth on have a count; partition 1 unused means none is
// used. Each test case runs on a host of its own, so that the keys asked are the case's.
TEST_P(BbmHarmanV2Keys, OnlyTheUsedPartitionsFromTheFifthOnReadACount)
{
    const KeysCase& c = GetParam();
    SetPartitionKeys(host(), firstPartitions(c.used));
    for (u32 n = 1; n <= 16; ++n)
        host().setFeature(countKey(n), 100 * n);
    V2Probe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    std::set<u32> asked;
    for (u32 n = 0; n <= 20; ++n)
        if (host().askedKeys().count(countKey(n)) != 0)
            asked.insert(n);
    EXPECT_EQ(asked, std::set<u32>(c.read.begin(), c.read.end()));
    EXPECT_EQ(m.m_used_part_cnt, c.used);
    for (u32 n : c.read)
        EXPECT_EQ(m.m_valid_page_cnt[n - 1], 100 * n);
}

INSTANTIATE_TEST_SUITE_P(Tables, BbmHarmanV2Keys,
                         ::testing::Values(KeysCase{"no partition used", 0, {}},
                                           KeysCase{"partitions 1 to 4", 4, {}},
                                           KeysCase{"partitions 1 to 6", 6, {5, 6}},
                                           KeysCase{"all 16", 16, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}),
                         [](const ::testing::TestParamInfo<KeysCase>& i) { return "Used" + std::to_string(i.param.used); });

class BbmHarmanV2 : public QmpFixture {};

TEST_F(BbmHarmanV2, AMissingCountIsNamedPartitionFiveFirst)
{
    const struct {
        std::vector<u32> set;  // partitions whose count is set
        const char* text;
    } cases[] = {
        {{}, "Missing parameter: QMP Partition 5 validpagecnt"},
        {{6}, "Missing parameter: QMP Partition 5 validpagecnt"},
        {{5}, "Missing parameter: QMP Partition 6 validpagecnt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (u32 n = 1; n <= 16; ++n)
            host().clearFeature(countKey(n));
        for (u32 n : c.set)
            host().setFeature(countKey(n), 1);
        SetPartitionKeys(host(), firstPartitions(6));
        host().clearFlagLog();
        V2Probe m(deviceParams());
        auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        // Read before any block is flagged.
        EXPECT_TRUE(host().flagLog().empty());
    }
}

// Partitions 1 to 5 and 7 leave a hole at 6: partition 7's data would never be programmed, so
// the table is refused rather than partition 7 silently left out.
TEST_F(BbmHarmanV2, AHoleInTheNumberingIsRefused)
{
    std::vector<PartitionKeys> parts = firstPartitions(5);
    parts.push_back(kUnusedPartition);
    parts.push_back({300, 349, 40});
    SetPartitionKeys(host(), parts);
    host().setFeature(countKey(5), 1);
    V2Probe m(deviceParams());
    auto r = init(m);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "QMP Partition 7 Start: partition 7 is used but partition 6 is not; the used partitions "
                             "must be numbered from 1 without holes");
}

// The host's window over image blocks first .. first + count - 1.
struct Window : HostWindow {
    Window(u32 first, u32 count) : HostWindow(first, count, kPages, kPageBytes) {}
};

// Partitions 1-4 of 100 blocks, partition 5 = blocks 400-419 with 10 of data (last data block
// 409), partition 6 = 420-1023 with 500 of data. Pages of a block are whole unless trimmed.
TEST_F(BbmHarmanV2, PagesBehindTheCountInThePartitionsLastDataBlockAreNotWritten)
{
    const struct {
        const char* what;
        u32 count;           // partition 5's valid pages
        u32 firstTrimmed;    // first page of block 409 with no data (64: none)
    } cases[] = {
        {"600 pages: block 409 holds pages 0 to 24", 600, 25},
        {"9 blocks and one page: pages 0 and 1", 577, 2},
        {"exactly 9 blocks: page 0 is still written", 576, 1},
        {"one page short of 9 blocks wraps: nothing trimmed", 575, 64},
        {"all 10 blocks: nothing trimmed", 640, 64},
        {"beyond the partition's data: nothing trimmed", 5000, 64},
    };
    Window w(389, 32);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetPartitionKeys(host(), {{0, 99, 90}, {100, 199, 90}, {200, 299, 90}, {300, 399, 90}, {400, 419, 10},
                                  {420, 1023, 500}});
        host().setFeature(countKey(4), 1);  // not a key of this scheme: partition 4 is never trimmed
        host().setFeature(countKey(5), c.count);
        host().setFeature(countKey(6), 500 * kPages);
        V2Probe m(deviceParams());
        ASSERT_TRUE(init(m).ok);
        for (u32 blk : {389u, 400u, 408u, 409u, 410u, 419u, 420u}) {
            for (u32 page = 0; page < kPages; ++page) {
                BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
                u8* bufs[kNumSockets] = {w.bytes.data(), w.bytes.data(), w.bytes.data(), w.bytes.data()};
                ASSERT_EQ(m.PageDataGet(blk, page, mode, bufs, w.info), 0);
                EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
                u8* const want = blk == 409 && page >= c.firstTrimmed ? nullptr : w.at(blk, page);
                for (int s = 0; s < kNumSockets; ++s)
                    ASSERT_EQ(bufs[s], want) << "block " << blk << " page " << page << " socket index " << s;
                // Reading back is never trimmed.
                u8* read = nullptr;
                ASSERT_EQ(m.PageDataGetRead(blk, page, read, w.info), 0);
                ASSERT_EQ(read, w.at(blk, page)) << "read-back of block " << blk << " page " << page;
            }
        }
    }
}

TEST_F(BbmHarmanV2, OnlyPagesOutsideTheTrimAreRangeChecked)
{
    SetPartitionKeys(host(), {{0, 99, 90}, {100, 199, 90}, {200, 299, 90}, {300, 399, 90}, {400, 419, 10}});
    host().setFeature(countKey(5), 600);
    V2Probe m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    Window elsewhere(0, 1);  // the host's window does not hold block 409
    Window whole(389, 32);
    BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
    u8* bufs[kNumSockets] = {};
    // A trimmed page needs no data, so the window is not looked at.
    EXPECT_EQ(m.PageDataGet(409, 30, mode, bufs, elsewhere.info), 0);
    EXPECT_EQ(bufs[0], nullptr);
    for (u32 page : {24u, 64u}) {
        SCOPED_TRACE(page);
        // Page 24 is written but not in the window; page 64 lies beyond the block.
        ImagePageInfo& info = page == 64 ? whole.info : elsewhere.info;
        auto r = host().call([&] { return m.PageDataGet(409, page, mode, bufs, info); });
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 40u);
        EXPECT_FALSE(r.error->hasText);
    }
}

}  // namespace
