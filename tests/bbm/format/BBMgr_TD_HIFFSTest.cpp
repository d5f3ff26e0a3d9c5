// "MTK_MTD_MP" in its HIFFS form (0xD6): the reserved area at the device's top, the two map
// blocks per socket and their map sectors (bytes written out here, the sum computed here), the
// replacements taken from the top down, the map pages handed per socket, the maximum the sector
// holds, the images and memory it refuses.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "bbm/format/BBMgr_TD_HIFFS.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

// This module's device: 1024 blocks of 64 pages of 2048 + 64 bytes, at most 20 bad.
constexpr size_t kPage = 2112;
constexpr size_t kBlock = 64 * kPage;

class Hiffs : public Probe<BBMgr_TD_HIFFS> {
public:
    using Probe<BBMgr_TD_HIFFS>::Probe;
    using BBMgr_TD_HIFFS::m_Map_PhyBlk_1;
    using BBMgr_TD_HIFFS::m_Map_PhyBlk_2;
    using BBMgr_TD_HIFFS::m_MapImgBlk1;
    using BBMgr_TD_HIFFS::m_MapImgBlk2;
    using BBMgr_TD_HIFFS::m_RbaStart;
};

// A map sector page: the header with the copy number, entries FF FF FF 00 for the `reserved`
// entries of the area and FF FF FF FF behind them, the named entries' bytes, zeros at 492-507,
// the sum of the 127 words at 508; the rest of the page erased.
Bytes SectorPage(u32 copy, u32 reserved, const std::map<u32, std::array<u8, 4>>& entries)
{
    Bytes page(kPage, 0xFF);
    const u8 head[12] = {0x0E, 0xC7, 0xB3, 0x5D, static_cast<u8>(copy), 0, 0, 0, 0, 0, 0, 0};
    std::copy(head, head + 12, page.begin());
    for (u32 k = 0; k < reserved; ++k)
        page[12 + 4 * k + 3] = 0x00;
    for (const auto& e : entries)
        std::copy(e.second.begin(), e.second.end(), page.begin() + 12 + 4 * e.first);
    std::fill(page.begin() + 492, page.begin() + 508, 0x00);
    u32 sum = 0;
    for (size_t at = 0; at < 508; at += 4)
        sum += static_cast<u32>(page[at]) | static_cast<u32>(page[at + 1]) << 8 | static_cast<u32>(page[at + 2]) << 16 |
               static_cast<u32>(page[at + 3]) << 24;
    for (int i = 0; i < 4; ++i)
        page[508 + static_cast<size_t>(i)] = static_cast<u8>(sum >> (8 * i));
    return page;
}

constexpr std::array<u8, 4> kMap = {0xFC, 0xFF, 0xFF, 0x00};
constexpr std::array<u8, 4> kBad = {0xF9, 0xFF, 0xFF, 0x00};
std::array<u8, 4> Replaces(u32 b) { return {static_cast<u8>(b), static_cast<u8>(b >> 8), static_cast<u8>(b >> 16), 0x00}; }

class BbmHiffs : public ReplaceFixture {
protected:
    void SetUp() override
    {
        ReplaceFixture::SetUp();
        host().setBlockCount(1024);
    }
    BB_SCHEME_PARAMS module(u32 badMax = 20, u32 imgBlocks = 1024)
    {
        BB_SCHEME_PARAMS p = schemeParams(geometry("x16"), &host());
        p.blk_bad_max = badMax;
        p.img_blocks = imgBlocks;
        return p;
    }
    // An image of 8 blocks with a pattern; every image block behind it reads erased.
    std::unique_ptr<Hiffs> ready(const BB_SCHEME_PARAMS& p)
    {
        Bytes image(8 * kBlock);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<u8>(i * 13 + i / 2111);
        host().setImage(image);
        auto m = std::make_unique<Hiffs>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    std::vector<u32> translate(BadBlockMgr& m, u32 img)
    {
        u32 dev[kNumSockets] = {};
        m.BlockNumTranslate(img, dev);
        return {dev[0], dev[1], dev[2], dev[3]};
    }
    PageAnswer page(BadBlockMgr& m, u32 blk, u32 p)
    {
        m_window.resize(kBlock, 0x5A);
        ImagePageInfo info{};
        info.BufStart = m_window.data();
        info.BufLast = m_window.data() + m_window.size() - 1;
        info.BufImageOffset = static_cast<u32>(blk * kBlock);
        info.FirstSector = blk;
        info.NumSectors = 1;
        return AskPage(m, blk, p, info, kPage);
    }
    Bytes m_window;
};

TEST_F(BbmHiffs, WithoutBadBlocksTheMapSectorsGoToTheReservedAreasFirstTwoBlocks)
{
    auto m = ready(module());
    EXPECT_EQ(m->m_RbaStart, 1002u);
    EXPECT_EQ(m->m_MapImgBlk1, 1003u);
    EXPECT_EQ(m->m_MapImgBlk2, 1002u);
    EXPECT_EQ(m->NumBlocksProgGet(), 1024u);
    EXPECT_EQ(m->NumBlocksReadGet(), 1024u);
    EXPECT_EQ(m->LayoutImageBlocks().first, 1002u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 1003u);
    EXPECT_EQ(host().eventLog().back(), "The two sectors(#1003, #1002) of sector table are reserved as 'BBM map blocks' "
                                        "and there should be empty in your data file\n");
    // The reserved area's other image blocks would land on replacement blocks: not programmed.
    EXPECT_EQ(FlagRuns(host()), "1004-1023:0 1003-1002:1");

    DebugCapture debug;
    ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
    EXPECT_TRUE(debug.has("m_Map_PhyBlk_1[dut 0 ~ 3] = 0x3EB, 0x3EB, 0x3EB, 0x3EB\n"));
    EXPECT_TRUE(debug.has("m_Map_PhyBlk_2[dut 0 ~ 3] = 0x3EA, 0x3EA, 0x3EA, 0x3EA\n"));
    EXPECT_EQ(translate(*m, 1003), std::vector<u32>(4, 1003));
    EXPECT_EQ(translate(*m, 1002), std::vector<u32>(4, 1002));
    EXPECT_EQ(translate(*m, 7), std::vector<u32>(4, 7));

    // Copy 0 in block 1003, copy 1 in block 1002: entries 0 and 1 the map blocks, 2-21 free.
    const PageAnswer copy0 = page(*m, 1003, 0);
    const PageAnswer copy1 = page(*m, 1002, 0);
    ASSERT_EQ(copy0.result, 0);
    EXPECT_EQ(copy0.mode, BadBlockMgr::DATA_MODE_PER_DUT);
    const Bytes want0 = SectorPage(0, 22, {{0, kMap}, {1, kMap}});
    const Bytes want1 = SectorPage(1, 22, {{0, kMap}, {1, kMap}});
    for (int s = 0; s < kNumSockets; ++s) {
        EXPECT_TRUE(BytesAre(copy0.bytes[static_cast<size_t>(s)], want0)) << "socket " << s;
        EXPECT_TRUE(BytesAre(copy1.bytes[static_cast<size_t>(s)], want1)) << "socket " << s;
    }
    // The copies differ in byte 4 and in the sum, by one.
    EXPECT_EQ(want1[508], static_cast<u8>(want0[508] + 1));
    // The map blocks' other pages and other blocks' pages come from the image.
    const PageAnswer other = page(*m, 1003, 1);
    EXPECT_EQ(other.mode, BadBlockMgr::DATA_MODE_GANG);
    EXPECT_EQ(other.pointers[0], m_window.data() + kPage);
}

TEST_F(BbmHiffs, BadBlocksGetReplacementsFromTheTopAndTheirEntriesPerSocket)
{
    auto m = ready(module());
    // Socket 0: 100 and 1023 (the top block bad, so 100 goes to 1022); socket 1: 1002, which moves
    // the map blocks up by one; socket 2: 5 and 6 below, 1022 bad; socket 3: none.
    ASSERT_TRUE(powerUp(*m, 1024, Lists({100, 1023}, {1002, 300}, {5, 6, 1022}, {})).ok);
    EXPECT_TRUE(host().failCalls().empty());
    EXPECT_EQ(translate(*m, 100), (std::vector<u32>{1022, 100, 100, 100}));
    EXPECT_EQ(translate(*m, 1023), (std::vector<u32>{1023, 1023, 1023, 1023}));
    EXPECT_EQ(translate(*m, 300), (std::vector<u32>{300, 1023, 300, 300}));
    EXPECT_EQ(translate(*m, 5), (std::vector<u32>{5, 5, 1023, 5}));
    EXPECT_EQ(translate(*m, 6), (std::vector<u32>{6, 6, 1021, 6}));
    EXPECT_EQ(translate(*m, 1003), (std::vector<u32>{1003, 1004, 1003, 1003}));
    EXPECT_EQ(translate(*m, 1002), (std::vector<u32>{1002, 1003, 1002, 1002}));

    const std::vector<std::map<u32, std::array<u8, 4>>> entries = {
        {{0, kMap}, {1, kMap}, {20, Replaces(100)}, {21, kBad}},
        {{0, kBad}, {1, kMap}, {2, kMap}, {21, Replaces(300)}},
        {{0, kMap}, {1, kMap}, {19, Replaces(6)}, {20, kBad}, {21, Replaces(5)}},
        {{0, kMap}, {1, kMap}},
    };
    const PageAnswer copy0 = page(*m, 1003, 0);
    const PageAnswer copy1 = page(*m, 1002, 0);
    for (size_t s = 0; s < kNumSockets; ++s) {
        EXPECT_TRUE(BytesAre(copy0.bytes[s], SectorPage(0, 22, entries[s]))) << "socket " << s;
        EXPECT_TRUE(BytesAre(copy1.bytes[s], SectorPage(1, 22, entries[s]))) << "socket " << s;
    }
}

TEST_F(BbmHiffs, ABadBlockListedOutOfOrderGetsAReplacementNotGivenBefore)
{
    auto m = ready(module());
    // 5, then the top block, then 6: the walk from the previous replacement would give 6 the
    // block 5 has.
    m->NewDevicesNotify();
    m->ReportBadBlock(0x1, 5);
    m->ReportBadBlock(0x1, 1023);
    m->ReportBadBlock(0x1, 6);
    ASSERT_EQ(m->BadBlocksReadNotify(), 0);
    EXPECT_EQ(translate(*m, 5)[0], 1022u);
    EXPECT_EQ(translate(*m, 6)[0], 1021u);
    EXPECT_TRUE(BytesAre(page(*m, 1002, 0).bytes[0],
                         SectorPage(1, 22, {{0, kMap}, {1, kMap}, {19, Replaces(6)}, {20, Replaces(5)}, {21, kBad}})));
}

TEST_F(BbmHiffs, TheFullReservedAreaOfTheLargestMaximum)
{
    // 118 bad blocks at most: 120 entries, the last in the sector's last entry; all 118 used.
    auto m = ready(module(118));
    std::vector<u32> bad;
    for (u32 b = 1; b <= 118; ++b)
        bad.push_back(b);
    ASSERT_TRUE(powerUp(*m, 1024, Lists(bad)).ok);
    EXPECT_TRUE(host().failCalls().empty());
    std::map<u32, std::array<u8, 4>> entries = {{0, kMap}, {1, kMap}};
    for (u32 i = 0; i < 118; ++i)
        entries[119 - i] = Replaces(1 + i);
    EXPECT_TRUE(BytesAre(page(*m, 905, 0).bytes[0], SectorPage(0, 120, entries)));
    EXPECT_EQ(translate(*m, 118)[0], 906u);
}

struct MaxCase {
    u32 badMax;
    bool refused;
};

void PrintTo(const MaxCase& c, std::ostream* os) { *os << "maximum " << c.badMax; }

class BbmHiffsMax : public BbmHiffs, public testing::WithParamInterface<MaxCase> {};

// The area's maximum + 2 entries must fit the sector's 120: at 119 and 120 the last entries would
// fall into the zeroed bytes behind them, and those replacements would go unrecorded.
TEST_P(BbmHiffsMax, AMaximumTheSectorCannotHoldIsRefused)
{
    Hiffs m(module(GetParam().badMax));
    host().setImage(Bytes(kBlock, 0xFF));
    const auto r = init(m);
    EXPECT_EQ(r.ok, !GetParam().refused);
    if (!GetParam().refused)
        return;
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Too many bad block allowed");
    EXPECT_EQ(host().eventLog().back(), "ERROR: ONLY 120 bad blocks at maximum supported!, but currently m_blk_bad_max = #" +
                                            std::to_string(GetParam().badMax) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, BbmHiffsMax,
                         testing::Values(MaxCase{118, false}, MaxCase{119, true}, MaxCase{120, true}, MaxCase{121, true}),
                         [](const testing::TestParamInfo<MaxCase>& i) { return "Max" + std::to_string(i.param.badMax); });

struct RefusedCase {
    const char* name;
    u32 devBlocks;
    u32 imgBlocks;
    std::vector<std::pair<u32, u32>> data;  // image block, page holding a byte other than 0xFF
    u32 code;
    std::string text;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class BbmHiffsRefused : public BbmHiffs, public testing::WithParamInterface<RefusedCase> {};

TEST_P(BbmHiffsRefused, ImagesWhoseDataWouldBeLostOrThatLeaveNoMapBlocksAreRefused)
{
    const RefusedCase& c = GetParam();
    Bytes image(static_cast<size_t>(c.imgBlocks) * kBlock, 0xFF);
    for (const auto& d : c.data)
        image.at(d.first * kBlock + d.second * kPage + 100) = 0x00;
    host().setImage(image);
    BB_SCHEME_PARAMS p = module(20, c.imgBlocks);
    p.dev_blocks = c.devBlocks;
    Hiffs m(p);
    const auto r = init(m);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, c.code);
    EXPECT_EQ(r.error->text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BbmHiffsRefused,
    testing::Values(
        // 21 image blocks: the map blocks would lie at image blocks 0 and -1.
        RefusedCase{"ImageBelowTheMapBlocks", 1024, 21, {}, 553,
                    "The map blocks lie 22 blocks below the image's end, but the image has 21 blocks"},
        RefusedCase{"MapPageWithData", 1024, 24, {{3, 0}}, 41, "Image block 3 page 0 holds data, but the page carries the bad block map"},
        RefusedCase{"SecondMapPageWithData", 1024, 24, {{2, 0}}, 41,
                    "Image block 2 page 0 holds data, but the page carries the bad block map"},
        // A 64-block device and a 51-block image: the reserved area 42-63, the map image blocks 30
        // and 29.
        RefusedCase{"ReservedAreaBlockWithData", 64, 51, {{50, 63}}, 41,
                    "Image block 50 holds data, but the block lies in the reserved area"}),
    [](const testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST_F(BbmHiffs, TheMapBlocksOtherPagesMayHoldData)
{
    // A 24-block image: map image blocks 3 and 2 below the device's reserved area.
    Bytes image(24 * kBlock, 0xFF);
    image[3 * kBlock + kPage + 7] = 0x00;
    host().setImage(image);
    Hiffs m(module(20, 24));
    ASSERT_TRUE(init(m).ok);
    EXPECT_EQ(m.m_MapImgBlk1, 3u);
    EXPECT_EQ(m.m_MapImgBlk2, 2u);
    EXPECT_EQ(m.m_RbaStart, 1002u);
    EXPECT_EQ(FlagRuns(host()), "3-2:1");
}

TEST_F(BbmHiffs, SmallPagesAreRefused)
{
    BB_SCHEME_PARAMS p = params(64, 64, 5);
    host().setImage(Bytes(64, 0xFF));
    Hiffs m(p);
    const auto r = init(m);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "TD_HIFFS needs pages of 512 main bytes at least");
}

class BbmHiffsMemory : public BbmHiffs, public testing::WithParamInterface<u32> {};

// The host's memory in order: the four copy-1 pages, the four copy-0 pages, the scratch page.
TEST_P(BbmHiffsMemory, EachBufferIsCheckedAndNothingIsLeftBehind)
{
    host().setImage(Bytes(kBlock, 0xFF));
    host().failAllocs(GetParam());
    {
        Hiffs m(module());
        const auto r = init(m);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    }
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_TRUE(host().memErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(Allocations, BbmHiffsMemory, testing::Values(0u, 3u, 4u, 7u, 8u));

}  // namespace
