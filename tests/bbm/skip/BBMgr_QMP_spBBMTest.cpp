// "QMP with Special BB Mark": the four mark settings (defaults, values ignored out of range) and
// their event-log lines, the pages, expected values and masks the scheme names for the
// page-check scan, the result accumulated per block and handed back, and one power-up on the
// simulated devices in which marks written in the main area make the per-block array.
#include <array>
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_QMP_spBBM.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/NandAlgFixture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

class SpProbe : public QmpProbe<BBMgr_QMP_spBBM> {
public:
    using QmpProbe<BBMgr_QMP_spBBM>::QmpProbe;
    using BBMgr_QMP_spBBM::m_mark_bytes;
    using BBMgr_QMP_spBBM::m_mark_page;
    using BBMgr_QMP_spBBM::m_mark_pages;
    using BBMgr_QMP_spBBM::m_mark_pos;
};

class BbmQmpSpBBM : public QmpFixture {
protected:
    // Built on the device with one partition, the given mark settings set (others absent).
    std::unique_ptr<SpProbe> made(const std::vector<std::pair<const char*, u32>>& settings,
                                  const char* geometryName = "x16")
    {
        for (const char* key : kKeys)
            host().clearFeature(key);
        for (const auto& kv : settings)
            host().setFeature(kv.first, kv.second);
        SetPartitionKeys(host(), {{0, 99, 90}});
        return std::make_unique<SpProbe>(deviceParams(geometryName));
    }
    // The items of one page (main and spare area) of the device.
    static u32 items(const char* geometryName)
    {
        const BB_SCHEME_PARAMS p = testkit::schemeParams(testkit::geometry(geometryName), nullptr);
        return p.page_size + p.spare_sz;
    }

    static constexpr const char* kKeys[4] = {"BBM location Page within Block", "BBM location Pages",
                                             "BBM location in Main Area", "BBM bytes in Main Area"};
};

// ---------------------------------------------------------------- settings

TEST_F(BbmQmpSpBBM, MarkSettingsTheirDefaultsAndTheEventLogLines)
{
    struct Case {
        const char* what;
        const char* geometry;
        std::vector<std::pair<const char*, u32>> settings;
        std::array<u32, 4> marks;  // first page, pages, position, bytes
        const char* location;      // the two numbers of the event-log lines
        const char* pages;
    };
    const Case cases[] = {
        {"none, 16-bit", "x16", {}, {0, 2, 0, 2}, "#0(byte or word, depends on device, 0 based), takes #2", "#0 to #1"},
        {"none, 8-bit", "x8-2k", {}, {0, 2, 0, 1}, "#0(byte or word, depends on device, 0 based), takes #1", "#0 to #1"},
        {"all four in range", "x16",
         {{kKeys[0], 60}, {kKeys[1], 4}, {kKeys[2], 1023}, {kKeys[3], 2}},
         {60, 4, 1023, 2}, "#1023(byte or word, depends on device, 0 based), takes #2", "#60 to #63"},
        {"no mark pages", "x16", {{kKeys[1], 0}}, {0, 0, 0, 2}, "#0(byte or word, depends on device, 0 based), takes #2",
         "#0 to #-1"},
        {"no mark bytes", "x16", {{kKeys[3], 0}}, {0, 2, 0, 0}, "#0(byte or word, depends on device, 0 based), takes #0",
         "#0 to #1"},
        // Out of range: ignored, the default stays; each check uses the values taken before.
        {"first page at the pages per block", "x16", {{kKeys[0], 64}}, {0, 2, 0, 2},
         "#0(byte or word, depends on device, 0 based), takes #2", "#0 to #1"},
        {"more pages than the block has behind the first", "x16", {{kKeys[0], 60}, {kKeys[1], 5}}, {60, 2, 0, 2},
         "#0(byte or word, depends on device, 0 based), takes #2", "#60 to #61"},
        {"position at the main area's end", "x16", {{kKeys[2], 1024}}, {0, 2, 0, 2},
         "#0(byte or word, depends on device, 0 based), takes #2", "#0 to #1"},
        {"more bytes than the main area holds behind the position", "x16", {{kKeys[2], 1023}, {kKeys[3], 3}},
         {0, 2, 1023, 2}, "#1023(byte or word, depends on device, 0 based), takes #2", "#0 to #1"},
        {"8-bit: bytes up to the main area's end", "x8-2k", {{kKeys[2], 2040}, {kKeys[3], 8}}, {0, 2, 2040, 8},
         "#2040(byte or word, depends on device, 0 based), takes #8", "#0 to #1"},
        {"8-bit: one byte more", "x8-2k", {{kKeys[2], 2040}, {kKeys[3], 9}}, {0, 2, 2040, 1},
         "#2040(byte or word, depends on device, 0 based), takes #1", "#0 to #1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = made(c.settings, c.geometry);
        const size_t logFrom = host().eventLog().size();
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ((std::array<u32, 4>{m->m_mark_page, m->m_mark_pages, m->m_mark_pos, m->m_mark_bytes}), c.marks);
        EXPECT_EQ(m->BB_MarkGetNumPages(7), static_cast<int>(c.marks[1]));
        const std::vector<std::string> log(host().eventLog().begin() + static_cast<long>(logFrom),
                                           host().eventLog().end());
        const std::vector<std::string> want = {
            "If use the BBM specified BBM detection, then:\n",
            std::string("BB location in Main Area: ") + c.location + " bytes\n",
            std::string("In page ") + c.pages + ", (0 based) of each block\n",
            "----------------------------------------------\n",
        };
        EXPECT_EQ(log, want);
    }
}

TEST_F(BbmQmpSpBBM, AnswersThePageCheckStyleAndKeepsThePartitionScheme)
{
    DebugCapture debug;
    auto m = made({});
    EXPECT_EQ(debug.pieces(), std::vector<std::string>{"BBMgr_QMP_spBBM construct\n"});
    ASSERT_TRUE(init(*m).ok);
    EXPECT_TRUE(debug.has("BBMgr_QMP_spBBM Initialize()\n"));
    EXPECT_EQ(m->BB_QueryStyle(), BBMARK_PAGECHECK);
    EXPECT_EQ(m->HasSpecialBBmark(), 1);
    ASSERT_NE(m->GetSpecialBBmark(), nullptr);
    EXPECT_EQ(m->GetSpecialBBmark()[63], BBMARK_END);
    // The partition's blocks map around a socket's bad blocks as the partition scheme's do.
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {{{5}, {}, {}, {}}}).readNotify, 0);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, 101);
    EXPECT_EQ(got[4][0], 4u);
    EXPECT_EQ(got[5][0], 6u);
    EXPECT_EQ(got[5][1], 5u);
    EXPECT_EQ(got[100][0], 0xFFFFFFFFu);
}

// ---------------------------------------------------------------- page-check arrays

TEST_F(BbmQmpSpBBM, MarkPagesExpectErasedDataAndCompareOnlyTheMarksItems)
{
    struct Case {
        const char* what;
        const char* geometry;
        std::vector<std::pair<const char*, u32>> settings;
        int n;
        int page;
        std::vector<std::pair<u32, u16>> compared;  // mask items other than 0xFFFF
    };
    const Case cases[] = {
        {"16-bit, no settings: word 0 whole", "x16", {}, 0, 0, {{0, 0x0000}}},
        {"16-bit, second mark page", "x16", {{kKeys[0], 5}}, 1, 6, {{0, 0x0000}}},
        {"16-bit, 3 bytes at word 10: word 11 in its low byte", "x16", {{kKeys[2], 10}, {kKeys[3], 3}}, 0, 0,
         {{10, 0x0000}, {11, 0xFF00}}},
        {"16-bit, 4 bytes at word 10", "x16", {{kKeys[2], 10}, {kKeys[3], 4}}, 1, 1, {{10, 0x0000}, {11, 0x0000}}},
        {"16-bit, 1 byte at the last word", "x16", {{kKeys[2], 1023}, {kKeys[3], 1}}, 0, 0, {{1023, 0xFF00}}},
        {"16-bit, no mark bytes", "x16", {{kKeys[3], 0}}, 0, 0, {}},
        {"8-bit, no settings: byte 0", "x8-2k", {}, 0, 0, {{0, 0xFF00}}},
        {"8-bit, 4 bytes at byte 3", "x8-2k", {{kKeys[2], 3}, {kKeys[3], 4}}, 1, 1,
         {{3, 0xFF00}, {4, 0xFF00}, {5, 0xFF00}, {6, 0xFF00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = made(c.settings, c.geometry);
        ASSERT_TRUE(init(*m).ok);
        const u32 n = items(c.geometry);
        // Filled beforehand so that every item the scheme leaves shows.
        std::vector<u16> expect(n, 0x1234);
        std::vector<u16> mask(n, 0x1234);
        int page = -7;
        EXPECT_EQ(m->BB_MarkQueryPage(c.n, 3, page, expect.data(), mask.data()), 1);
        EXPECT_EQ(page, c.page);
        EXPECT_EQ(expect, std::vector<u16>(n, 0xFFFF));
        std::vector<u16> wantMask(n, 0xFFFF);
        for (const auto& item : c.compared)
            wantMask[item.first] = item.second;
        EXPECT_EQ(mask, wantMask);
    }
}

TEST_F(BbmQmpSpBBM, ResultsOfTheMarksItemsAccumulatePerBlockAndAreHandedBack)
{
    // 16-bit, 3 bytes at word 10: items 10 and 11 count.
    auto m = made({{kKeys[2], 10}, {kKeys[3], 3}});
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(m->BB_InitialHandleBBMark(), 1);
    std::vector<u16> data(items("x16"), 0);
    // Block 7: sockets 0 and 2 in page 0, socket 1 in page 1; items outside the mark differ on
    // socket 3, which does not count.
    data[10] = 0x0001;
    data[11] = 0x0004;
    data[9] = 0x0008;
    data[12] = 0x0008;
    data[1024] = 0x0008;
    EXPECT_EQ(m->BB_MarkAnalyzePageResult(0, 7, data.data()), 0x05);
    std::fill(data.begin(), data.end(), 0);
    data[11] = 0x0002;
    EXPECT_EQ(m->BB_MarkAnalyzePageResult(1, 7, data.data()), 0x02);
    // Only the four sockets: a result item's upper bits never stop the scan.
    data[10] = 0xFF10;
    EXPECT_EQ(m->BB_MarkAnalyzePageResult(0, 9, data.data()), 0x02);

    std::vector<u8> info(kBlocks, 0xEE);
    EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 1);
    std::vector<u8> want(kBlocks, 0);
    want[7] = 0x07;
    want[9] = 0x02;
    EXPECT_EQ(info, want);

    // The next scan starts from a cleared table.
    EXPECT_EQ(m->BB_InitialHandleBBMark(), 1);
    EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 1);
    EXPECT_EQ(info, std::vector<u8>(kBlocks, 0));
}

TEST_F(BbmQmpSpBBM, EightBitResultsOrEveryMarkByteAndNoMarkBytesFindNothing)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, u32>> settings;
        int bits;
    };
    const Case cases[] = {
        {"4 bytes at byte 3: bytes 3 and 6", {{kKeys[2], 3}, {kKeys[3], 4}}, 0x09},
        {"no mark bytes", {{kKeys[2], 3}, {kKeys[3], 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = made(c.settings, "x8-2k");
        ASSERT_TRUE(init(*m).ok);
        std::vector<u16> data(items("x8-2k"), 0);
        data[2] = 0x0002;
        data[3] = 0x0001;
        data[6] = 0x0008;
        data[7] = 0x0004;
        EXPECT_EQ(m->BB_MarkAnalyzePageResult(0, 1, data.data()), c.bits);
    }
}

TEST_F(BbmQmpSpBBM, AnotherWordSizeIsRefusedAtTheMarkPage)
{
    auto m = made({});
    ASSERT_TRUE(init(*m).ok);
    m->m_dev_word_size = 4;
    std::vector<u16> expect(items("x16")), mask(items("x16")), data(items("x16"));
    int page = 0;
    for (int call = 0; call < 2; ++call) {
        auto r = host().call([&] {
            return call == 0 ? m->BB_MarkQueryPage(0, 0, page, expect.data(), mask.data())
                             : m->BB_MarkAnalyzePageResult(0, 0, data.data());
        });
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "DEVICE WIDTH not supported!\n");
    }
}

TEST_F(BbmQmpSpBBM, DestructionReleasesTheTable)
{
    BB_SCHEME_PARAMS p = deviceParams();
    SetPartitionKeys(host(), {{0, 99, 90}});
    BadBlockMgr* scheme = BBMgr_QMP_spBBM::Construct(&p);
    ASSERT_NE(scheme, nullptr);
    ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
    // A second Initialize keeps the table it has.
    ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
    DebugCapture debug;
    scheme->DeleteObj();
    ASSERT_FALSE(debug.pieces().empty());
    EXPECT_EQ(debug.pieces().front(), "BBMgr_QMP_spBBM Destruct()\n");
}

// ---------------------------------------------------------------- a power-up on the devices

// The algorithm on the small test device (x16, 8 blocks of 4 pages, 1024 + 32 words) with the
// scheme selected and "bad block detection" on.
class BbmQmpSpBBMScan : public NandAlgFixture {
protected:
    void SetUp() override
    {
        NandAlgFixture::SetUp();
        host().setFeature("Bad block handling type", 0xDB);
        host().setFeature("bad block detection", 1);
        SetPartitionKeys(host(), {{0, 7, 6}});
        // Pages 1 and 2 of each block, 3 bytes at word 10: word 10 whole, word 11's low byte.
        host().setFeature("BBM location Page within Block", 1);
        host().setFeature("BBM location Pages", 2);
        host().setFeature("BBM location in Main Area", 10);
        host().setFeature("BBM bytes in Main Area", 3);
    }
    // Every item erased but item `item` of the page, which holds value.
    std::vector<u16> pageWith(u32 item, u16 value) const
    {
        std::vector<u16> v(alg->m_PageWords, 0xFFFF);
        v.at(item) = value;
        return v;
    }
};

TEST_F(BbmQmpSpBBMScan, MarksInTheMainAreaOfTheMarkPagesMakeThePerBlockArray)
{
    ready();
    ASSERT_NE(alg, nullptr);
    // Marks that count: block 2 on socket 0 (page 1, word 10) and socket 2 (page 2, word 11's
    // low byte); block 3 on socket 3 (page 2, word 10's high byte).
    device(0)->setPage(2, 1, pageWith(10, 0x0000));
    device(2)->setPage(2, 2, pageWith(11, 0xFF00));
    device(3)->setPage(3, 2, pageWith(10, 0x7FFF));
    // Marks that do not: word 11's high byte, a word behind the mark, a page before and a page
    // behind the mark pages, and a factory mark in the spare area.
    device(1)->setPage(3, 1, pageWith(11, 0x00FF));
    device(0)->setPage(5, 1, pageWith(12, 0x0000));
    device(1)->setPage(4, 0, pageWith(10, 0x0000));
    device(2)->setPage(6, 3, pageWith(10, 0x0000));
    device(1)->setFactoryBad(7, 0x0000, {0, 1, 2});

    ASSERT_TRUE(host().call([&] { alg->PowerUp(); }).ok);
    EXPECT_TRUE(debug.has("m_bb_mgr_p->BB_GetBadBlockInfo(BadBlockInfo_p) return TRUE\n"));
    EXPECT_EQ(std::vector<u8>(alg->m_PrimaryBadBlockInfo_p, alg->m_PrimaryBadBlockInfo_p + 8),
              (std::vector<u8>{0, 0, 0x05, 0x08, 0, 0, 0, 0}));
    // The array's bad blocks are the ones the partition's maps step over. Image block 7 lies
    // behind the partition's data (flagged, not programmed); on a socket with a bad block its
    // entry runs past the device.
    const std::array<std::array<u32, 4>, 8> want = {{
        {0, 0, 0, 0},
        {1, 1, 1, 1},
        {3, 2, 3, 2},
        {4, 3, 4, 4},
        {5, 4, 5, 5},
        {6, 5, 6, 6},
        {7, 6, 7, 7},
        {8, 7, 8, 8},
    }};
    for (u32 img = 0; img < 8; ++img) {
        u32 dev[4] = {};
        alg->m_bb_mgr_p->BlockNumTranslate(img, dev);
        EXPECT_EQ((std::array<u32, 4>{dev[0], dev[1], dev[2], dev[3]}), want[img]) << "image block " << img;
    }
    EXPECT_TRUE(host().failReports().empty());
}

}  // namespace
