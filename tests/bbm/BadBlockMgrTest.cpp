// BadBlockMgr base: derived sizes, Initialize (required-good-block area, spare area, lists), the
// byte-order helpers, mandatory settings, socket numbers, the user-data size check, the defaults
// of every operation a scheme does not define, and the reject-socket helper.
#include <cstring>
#include <string>
#include <vector>

#include "bbm/BBMgr_Skip.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using SkipProbe = Probe<BBMgr_Skip>;

// ---------------------------------------------------------------- geometry

TEST(BbmGeometry, SizesFollowWidthAndPageLayout)
{
    struct Case {
        u8 width;
        u32 page, spare;
        u32 wordSize, mainBytes, spareBytes, fullWords, pageBytes;
    };
    const Case cases[] = {
        {8, 512, 16, 1, 512, 16, 528, 528},
        {16, 1024, 32, 2, 2048, 64, 1056, 2112},
        {16, 2048, 64, 2, 4096, 128, 2112, 4224},
    };
    for (const Case& c : cases) {
        BB_SCHEME_PARAMS p = smallParams(nullptr);
        p.data_width = c.width;
        p.page_size = c.page;
        p.spare_sz = c.spare;
        SkipProbe m(p);
        SCOPED_TRACE(testing::Message() << "width " << int(c.width) << " page " << c.page);
        EXPECT_EQ(m.m_dev_word_size, c.wordSize);
        EXPECT_EQ(m.m_data_width, c.width);
        EXPECT_EQ(m.m_mainarea_sz, c.page);
        EXPECT_EQ(m.m_mainarea_sz_bytes, c.mainBytes);
        EXPECT_EQ(m.m_spare_sz_bytes, c.spareBytes);
        EXPECT_EQ(m.m_fullpage_sz, c.fullWords);
        EXPECT_EQ(m.m_fullpage_sz_bytes, c.pageBytes);
        EXPECT_EQ(m.m_page_sz_bytes, c.pageBytes);
        // Before Initialize only the main area is programmed, and nothing is listed.
        EXPECT_EQ(m.m_prog_spare_area, 0u);
        EXPECT_EQ(m.NumWordsProgPerPageGet(0, 0), c.page);
        EXPECT_FALSE(m.m_initialized);
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(m.m_bad_blk_table[s], nullptr);
    }
}

TEST(BbmGeometry, SocketNumbersCountDownFromFour)
{
    EXPECT_EQ(BadBlockMgr::SocketNumChange(1), 4u);
    EXPECT_EQ(BadBlockMgr::SocketNumChange(2), 3u);
    EXPECT_EQ(BadBlockMgr::SocketNumChange(4), 1u);
}

// ---------------------------------------------------------------- Initialize

using BbmInitialize = BbmFixture;

TEST_F(BbmInitialize, RequiredGoodBlockAreaMustFitTheDevice)
{
    struct Case {
        bool haveStart, haveSize;
        u32 start, size;
        bool ok;
    };
    // 64 device blocks.
    const Case cases[] = {
        {false, false, 0, 0, true},
        {true, false, 60, 0, true},
        {true, true, 10, 54, true},           // ends exactly at the device's end
        {true, true, 10, 55, false},          // one block more
        {true, true, 64, 0, true},
        {true, true, 65, 0, false},
        {true, true, 0xFFFFFFF0u, 0x20, false},  // start + size wraps in 32 bits
        {true, true, 8, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " size " << c.size);
        host().clearFeature("Required good block area: Start block");
        host().clearFeature("Required good block area: Number of blocks");
        if (c.haveStart)
            host().setFeature("Required good block area: Start block", c.start);
        if (c.haveSize)
            host().setFeature("Required good block area: Number of blocks", c.size);
        SkipProbe m(params());
        auto r = host().call([&] { return m.Initialize(); });
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(m.m_initialized, c.ok);
        if (c.ok) {
            EXPECT_EQ(m.m_needed_good_blk_start, c.haveStart ? c.start : 0u);
            EXPECT_EQ(m.m_needed_good_blk_size, c.haveSize ? c.size : 0u);
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, "NeededGoodBlock area exceeds device size.");
            EXPECT_EQ(r.error->file, "BadBlockMgr.cpp");
        }
    }
}

TEST_F(BbmInitialize, SpareAreaSettingIsAnnouncedAndSpareAreaAlwaysProgrammed)
{
    const std::pair<u32, const char*> names[] = {{0, "unused"},    {1, "enabled"},          {2, "ecc"},
                                                 {3, "ecc linux"}, {4, "update ecc field"}, {5, "ecc imx31"},
                                                 {7, "unkonw option"}};
    for (const auto& n : names) {
        host().setFeature("Spare area", n.first);
        SkipProbe m(params());
        const size_t before = host().eventLog().size();
        DebugCapture debug;
        ASSERT_EQ(m.Initialize(), 0);
        ASSERT_EQ(host().eventLog().size(), before + 1);
        EXPECT_EQ(host().eventLog().back(), std::string("Spare Area settings = ") + n.second);
        EXPECT_TRUE(debug.has("Please note spare area will normally programmed even set as DISABLED unless BBM has "
                              "other handling\n"));
        EXPECT_EQ(m.NumWordsProgPerPageGet(3, 1), 16u);
    }

    host().clearFeature("Spare area");
    SkipProbe m(params());
    DebugCapture debug;
    const size_t before = host().eventLog().size();
    ASSERT_EQ(m.Initialize(), 0);
    EXPECT_EQ(host().eventLog().size(), before);
    EXPECT_EQ(m.m_prog_spare_area, 1u);
    EXPECT_EQ(m.NumWordsProgPerPageGet(0, 0), 16u);
    EXPECT_EQ(m.NumWordsReadPerPageGet(0, 0), 16u);
    EXPECT_EQ(debug.all(), "BadBlockMgr: _BB_DEBUG defined, parameterchecks are enabled\n");
}

TEST_F(BbmInitialize, ListsHoldOneEntryMoreThanAllowed)
{
    // Maximum 0: each list still has room for the one block that shows the excess.
    SkipProbe m(params(64, 64, 0));
    ASSERT_EQ(m.Initialize(), 0);
    m.NewDevicesNotify();
    for (u32 b : {7u, 9u, 11u})
        m.ReportBadBlock(0xF, b);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(m.listed(s), std::vector<u32>{7});
        EXPECT_EQ(m.m_bad_blk_found[s], 3u);
    }
    EXPECT_EQ(m.m_post_info_cnt, 0u);
}

TEST_F(BbmInitialize, ListAllocationFailureIsASettingError)
{
    // Maximum + 1 must not wrap to an empty list; a list this long cannot be had.
    SkipProbe m(params(64, 64, 0xFFFFFFFFu));
    auto r = host().call([&] { return m.Initialize(); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Not enough memory for the bad block lists");
    EXPECT_FALSE(m.m_initialized);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(m.m_bad_blk_table[s], nullptr);
    EXPECT_FALSE(host().call([&] { return m.ReportBadBlock(1, 3); }).ok);
}

TEST_F(BbmInitialize, ListsMadeAfterARaisedMaximumStayWithinTheirSize)
{
    SkipProbe m(params(64, 64, 1));
    ASSERT_EQ(m.Initialize(), 0);
    // A scheme raising the maximum after Initialize gets no more entries than were made.
    m.m_blk_bad_max = 10;
    for (u32 b = 1; b <= 6; ++b)
        m.ReportBadBlock(0x1, b);
    EXPECT_EQ(m.listed(0), (std::vector<u32>{1, 2}));
    EXPECT_EQ(m.m_bad_blk_found[0], 6u);
    m.NewDevicesNotify();
    EXPECT_TRUE(m.listed(0).empty());
}

// ---------------------------------------------------------------- byte order

using BbmByteOrder = BbmFixture;

TEST_F(BbmByteOrder, SwapEndianExchangesPairsAndGroups)
{
    BB_SCHEME_PARAMS p = params();
    p.data_width = 16;
    p.page_size = 2;
    p.spare_sz = 1;  // 6 bytes a page
    SkipProbe m(p);
    const std::vector<u8> src = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    struct Case {
        u8 width;
        u32 count;
        std::vector<u8> expect;
    };
    const Case cases[] = {
        {16, 8, {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07}},
        {32, 8, {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05}},
        {8, 8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
        {0, 4, {0x02, 0x01, 0x04, 0x03, 0x05, 0x06, 0x07, 0x08}},  // device width: 16
        {16, 0, {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x07, 0x08}},  // one page: 6 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << int(c.width) << " count " << c.count);
        std::vector<u8> in = src;
        std::vector<u8> out(src.size(), 0xEE);
        ASSERT_EQ(m.BBMgr_SwapEndian(in.data(), c.count, out.data(), c.width), 0);
        const u32 n = c.count ? c.count : 6;
        EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + n), std::vector<u8>(c.expect.begin(), c.expect.begin() + n));
        EXPECT_EQ(in, src);
        // In place (dst NULL) gives the same bytes and leaves the rest alone.
        ASSERT_EQ(m.BBMgr_SwapEndian(in.data(), c.count, nullptr, c.width), 0);
        EXPECT_EQ(in, c.expect);
    }
}

TEST_F(BbmByteOrder, SwapEndianRefusesBadParameters)
{
    SkipProbe m(params());
    u8 buf[8] = {};
    struct Case {
        u8* src;
        u8* dst;
        u32 count;
        u8 width;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, nullptr, 4, 16, "wrong parameters 1\n"},
        {nullptr, buf, 4, 16, "wrong parameters 1\n"},  // no source at all
        {buf, nullptr, 7, 16, "wrong parameters A\n"},
        {buf, nullptr, 6, 32, "wrong parameters A\n"},
        {buf, nullptr, 8, 24, "wrong parameters 2\n"},
    };
    for (const Case& c : cases) {
        auto r = host().call([&] { return m.BBMgr_SwapEndian(c.src, c.count, c.dst, c.width); });
        ASSERT_TRUE(r.error) << c.text;
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
}

TEST_F(BbmByteOrder, FlexmemcpyTurnsItemsIntoDeviceBytes)
{
    const std::vector<u16> items = {0x00A5, 0x005A, 0x1234, 0xABCD};
    {
        SkipProbe m8(params());  // 8-bit device: 12 + 4 items a page
        std::vector<u8> out(4, 0xEE);
        ASSERT_EQ(m8.BBTable_Flexmemcpy(out.data(), items.data(), 2, 0), 0);
        EXPECT_EQ(out, (std::vector<u8>{0xA5, 0x5A, 0xEE, 0xEE}));
        ASSERT_EQ(m8.BBTable_Flexmemcpy(out.data(), items.data(), 4, 8), 0);
        EXPECT_EQ(out, (std::vector<u8>{0xA5, 0x5A, 0x34, 0xCD}));
        std::vector<u16> page(16);
        for (u16 i = 0; i < 16; ++i)
            page[i] = static_cast<u16>(0x0100 | i);
        std::vector<u8> bytes(17, 0xEE);
        ASSERT_EQ(m8.BBTable_Flexmemcpy(bytes.data(), page.data(), 0, 0), 0);  // a whole page
        for (u8 i = 0; i < 16; ++i)
            EXPECT_EQ(bytes[i], i);
        EXPECT_EQ(bytes[16], 0xEE);
    }
    BB_SCHEME_PARAMS p = params();
    p.data_width = 16;
    SkipProbe m16(p);
    std::vector<u8> out(8, 0xEE);
    ASSERT_EQ(m16.BBTable_Flexmemcpy(out.data(), items.data(), 4, 0), 0);
    EXPECT_EQ(out, (std::vector<u8>{0x00, 0xA5, 0x00, 0x5A, 0x12, 0x34, 0xAB, 0xCD}));

    for (u8 width : {u8(12), u8(32)}) {
        auto r = host().call([&] { return m16.BBTable_Flexmemcpy(out.data(), items.data(), 4, width); });
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "BBTable_Flexmemcpy Error\n");
    }
}

// ---------------------------------------------------------------- settings

using BbmSettings = BbmFixture;

TEST_F(BbmSettings, MandatorySettingNamesTheMissingKeyAtTheCallersPlace)
{
    SkipProbe m(params());
    host().setFeature("Partition 1 Start", 17);
    u32 v = 0;
    EXPECT_TRUE(m.SFValueGetPrivate("Partition 1 Start", &v, 123, "Caller.cpp"));
    EXPECT_EQ(v, 17u);

    v = 5;
    auto r = host().call([&] { return m.SFValueGetPrivate("Partition 2 Start", &v, 456, "Caller.cpp"); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Missing parameter: Partition 2 Start");
    EXPECT_EQ(r.error->line, 456);
    EXPECT_EQ(r.error->file, "Caller.cpp");
    EXPECT_EQ(v, 5u);

    // A key longer than the message buffer is cut, not written past it.
    const std::string longKey(150, 'k');
    r = host().call([&] { return m.SFValueGetPrivate(longKey.c_str(), &v, 1, "Caller.cpp"); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "Missing parameter: " + std::string(99 - 19, 'k'));
}

// ---------------------------------------------------------------- user-data size

using BbmUserDataSize = BbmFixture;

TEST_F(BbmUserDataSize, ImageSizeIsCheckedAgainstTheRoom)
{
    struct Case {
        const char* size;
        u32 devAvail, dieImgStart, dieImgEnd, dieAvailStart, dieAvailEnd, maxBytes;
        const char* text;  // nullptr: passes
    };
    const Case cases[] = {
        {"1000", 0, 0, 0, 0, 0, 1000, nullptr},
        {"1001", 0, 0, 0, 0, 0, 1000,
         "User data image size exceeds maximum available size (1001 bytes provided, 1000 bytes max)"},
        // Sizes above 2^31 print unsigned.
        {"3000000000", 0, 0, 0, 0, 0, 4000000000u, nullptr},
        {"4000000000", 0, 0, 0, 0, 0, 3000000000u,
         "User data image size exceeds maximum available size (4000000000 bytes provided, 3000000000 bytes max)"},
        {"6000", 5000, 0, 0, 0, 0, 9000,
         "Whole user data image size exceeds whole maximum available size on the devic (6000 bytes provided, 5000 "
         "bytes max)"},
        {"4000", 5000, 100, 3100, 100, 2100, 9000,
         "User data image size for the Die exceeds maximum available size on the Die (3000 bytes provided, 2000 "
         "bytes max)"},
        {"4000", 5000, 100, 1100, 100, 2100, 1500,
         "User data image size exceeds maximum available size on the Die for the requirement of the BadBlockScheme "
         "(2000 bytes provided, 1500 bytes max)"},
        // With a device-wide size maxBytes limits the die's room, not the image.
        {"4000", 5000, 100, 1100, 100, 2100, 2000, nullptr},
        {" 42 ", 0, 0, 0, 0, 0, 42, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        BB_SCHEME_PARAMS p = params();
        p.dev_avail_size = c.devAvail;
        p.die_img_start = c.dieImgStart;
        p.die_img_end = c.dieImgEnd;
        p.die_avail_start = c.dieAvailStart;
        p.die_avail_end = c.dieAvailEnd;
        SkipProbe m(p);
        host().setParamText(18, c.size);
        auto r = host().call([&] { return m.UserDataSizeCheck(c.maxBytes); });
        if (c.text == nullptr) {
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.result, std::stoul(c.size));
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, 41u);
            EXPECT_EQ(r.error->text, c.text);
        }
    }
}

TEST_F(BbmUserDataSize, MissingOrNonNumericSizeIsASettingError)
{
    SkipProbe m(params());
    // Not set at all: the host answers an empty text.
    for (const char* text : {static_cast<const char*>(nullptr), "", "12ab", "-5", "abc", "99999999999"}) {
        SCOPED_TRACE(text ? text : "(not set)");
        if (text != nullptr)
            host().setParamText(18, text);
        auto r = host().call([&] { return m.UserDataSizeCheck(0xFFFFFFFFu); });
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "Job parameter 18 (user data image size) is missing or not a number");
    }
}

// ---------------------------------------------------------------- base defaults

// The smallest scheme: only what every scheme must define.
class Minimal : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    int BlockNumTranslate(u32 blk, u32* dev) override
    {
        for (int s = 0; s < kNumSockets; ++s)
            dev[s] = blk;
        return 0;
    }
    u32 NumBlocksProgGet() override { return m_img_blocks; }
    u32 NumBlocksReadGet() override { return m_img_blocks; }
    using BadBlockMgr::RejectSocket;
};

TEST(BbmDefaults, EveryOperationASchemeDoesNotDefineAnswersTheBaseDefault)
{
    BB_SCHEME_PARAMS p = smallParams(nullptr);
    Minimal m(p, 3);
    int counts[4] = {};
    u32* lists[4] = {};
    int pages = 0;
    u8 page[16] = {};
    int blk = 0, pg = 0;
    u16 w[4] = {};
    u16* data[4] = {w, w, w, w};
    u32 dev[4] = {};
    u32 value = 0;
    struct Row {
        const char* op;
        long long got, want;
    };
    const Row rows[] = {
        {"NumWordsProgPerPageGet", m.NumWordsProgPerPageGet(0, 0), 12},
        {"NumWordsReadPerPageGet", m.NumWordsReadPerPageGet(0, 0), 12},
        {"ReportBackBadBlock", m.ReportBackBadBlock(page), 0},
        {"GetBadBlockMarkOffset", m.GetBadBlockMarkOffset(), 3},
        {"GetBlocksToMarkBad", m.GetBlocksToMarkBad(counts, lists, page, &pages), 2},
        {"FillBadBlocksWithZeros", m.FillBadBlocksWithZeros(), 0},
        {"EraseBadBlockBeforeFillWithZeros", m.EraseBadBlockBeforeFillWithZeros(), 0},
        {"HasSpecialBBmark", m.HasSpecialBBmark(), 0},
        {"GetSpecialBBmark", m.GetSpecialBBmark() != nullptr, 0},
        {"GetNumBlocksPreProg", m.GetNumBlocksPreProg(), 0},
        {"GetPreProgBlock", m.GetPreProgBlock(0, dev), -1},
        {"BBMDisturbBlankCheck", m.BBMDisturbBlankCheck(), 0},
        {"BB_QueryStyle", m.BB_QueryStyle(), BBMARK_DEFAULT},
        {"BB_InitialHandleBBMark", m.BB_InitialHandleBBMark(), 1},
        {"BB_MarkQueryPage", m.BB_MarkQueryPage(0, 0, pg, w, w), 0},
        {"BB_MarkAnalyzePageResult", m.BB_MarkAnalyzePageResult(0, 0, w), 0xFF00},
        {"BB_MarkGetNumPages", m.BB_MarkGetNumPages(0), 0},
        {"BB_TableQueryPage", m.BB_TableQueryPage(0, blk, pg), 0},
        {"BB_TableAnalyzeResult", m.BB_TableAnalyzeResult(0, data), 0},
        {"BB_TableGetNumPages", m.BB_TableGetNumPages(), 0},
        {"BB_GetBadBlockInfo", m.BB_GetBadBlockInfo(page), 0},
        {"GetPIValue", m.GetPIValue(&value, 0), 0},
        {"QueryExpOnChipECCState", m.QueryExpOnChipECCState(0), 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.got, r.want) << r.op;
    // The operations with out-arguments leave them alone.
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(lists[0], nullptr);
    EXPECT_EQ(dev[0], 0u);
}

// ---------------------------------------------------------------- reject-socket helper

using BbmHelpers = BbmFixture;

TEST_F(BbmHelpers, RejectSocketLogsFailsTheSocketAndTellsWhenNoneIsLeft)
{
    Minimal m(params(), 0);
    host().setRunSockets(0x3);
    EXPECT_EQ(m.RejectSocket(1, "first"), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 1);
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::READ);
    EXPECT_EQ(host().failReports()[0].address, 0u);
    EXPECT_EQ(m.RejectSocket(0, "last"), 1);
    EXPECT_EQ(host().eventLog(), (std::vector<std::string>{"first", "last"}));
}

}  // namespace
