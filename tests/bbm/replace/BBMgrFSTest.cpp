// "File System style": the map in page 0 of block 0 byte by byte on 8- and 16-bit devices and
// in both byte orders, the replacements from the RBA start upward, the layout checks and the
// user-data room, block 0 as the required good block, sockets whose replacements or map do not
// fit, and the scheme's memory.
#include <string>
#include <vector>

#include "bbm/replace/BBMgrFS.h"
#include "include/AlgorithmTypes.h"
#include "tests/bbm/replace/ReplaceFixture.h"

namespace {

using namespace bbmtest;
using testkit::FailCallTexts;
using testkit::TranslateAll;
using Bytes = std::vector<u8>;

constexpr u32 kPages = 64;
constexpr size_t kPageBytes = 2048 + 64;

class BbmFs : public ReplaceFixture {
protected:
    void SetUp() override
    {
        ReplaceFixture::SetUp();
        for (size_t i = 0; i < m_window.bytes.size(); ++i)
            m_window.bytes[i] = static_cast<u8>((i * 11 + i / 499) ^ 0x3C);
        host().setParamText(18, "135168");
    }

    // x8-2k or x16 (1024 blocks of 64 pages of 2048 + 64 bytes), the device's image, 20 bad
    // blocks at most.
    BB_SCHEME_PARAMS device(const char* geometry, u32 badMax = 20)
    {
        BB_SCHEME_PARAMS p = testkit::schemeParams(testkit::geometry(geometry), &host());
        p.img_blocks = p.dev_blocks;
        p.blk_bad_max = badMax;
        return p;
    }
    SchemePtr ready(BB_SCHEME_PARAMS p)
    {
        SchemePtr m(BBMgrFS::Construct(&p));
        const auto r = init(*m);
        EXPECT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
        return m;
    }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window.info, kPageBytes); }
    // Page 0 of block 0 as a socket with these map bytes (from byte 8 on) gets it: the image's
    // first 8 bytes, the map, 0xFF to the page's end.
    Bytes page0(const Bytes& entries)
    {
        const u8* image = m_window.at(0, 0);
        Bytes page(image, image + 8);
        page.insert(page.end(), entries.begin(), entries.end());
        page.resize(kPageBytes, 0xFF);
        return page;
    }

    HostWindow m_window{0, 2, kPages, kPageBytes};
};

// 1024 blocks, 20 at most bad: the RBA is 1004..1023. Bad 7 takes 1004, bad 1005 (in the RBA)
// takes 1006, the next good block behind it.
TEST_F(BbmFs, PageZeroCarriesEachSocketsPairsInItsByteOrder)
{
    struct Case {
        const char* geometry;
        int jobValue8;
        Bytes entries;
    };
    const Case cases[] = {
        {"x8-2k", 1, {0x07, 0x00, 0xEC, 0x03, 0xED, 0x03, 0xEE, 0x03}},
        // Job value 8 is a 16-bit device's question only.
        {"x8-2k", 0, {0x07, 0x00, 0xEC, 0x03, 0xED, 0x03, 0xEE, 0x03}},
        {"x16", 1, {0x07, 0x00, 0xEC, 0x03, 0xED, 0x03, 0xEE, 0x03}},
        {"x16", 0, {0x00, 0x07, 0x03, 0xEC, 0x03, 0xED, 0x03, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.geometry << " job value 8 = " << c.jobValue8);
        host().setParamValue(8, c.jobValue8);
        SchemePtr m = ready(device(c.geometry));
        EXPECT_EQ(m->NumBlocksProgGet(), 1004u);
        EXPECT_EQ(m->NumBlocksReadGet(), 1004u);
        ASSERT_EQ(powerUp(*m, 1024, Lists({}, {7, 1005})).result, 0);

        const PageAnswer a = ask(*m, 0, 0);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
        EXPECT_EQ(a.bytes[1], page0(c.entries));
        for (int s : {0, 2, 3})
            EXPECT_EQ(a.bytes[s], page0({})) << "socket " << s;

        const auto dev = TranslateAll(*m, m->NumBlocksProgGet());
        for (u32 b = 0; b < dev.size(); ++b) {
            ASSERT_EQ(dev[b][1], b == 7 ? 1004u : b) << "image block " << b;
            ASSERT_EQ(dev[b][0], b);
        }
    }
}

// Every other page is the image's, one buffer; the map's page is rebuilt at each power-up.
TEST_F(BbmFs, OtherPagesAreTheImagesAndTheMapFollowsEachPowerUp)
{
    SchemePtr m = ready(device("x8-2k"));
    ASSERT_EQ(powerUp(*m, 1024, Lists({5, 9})).result, 0);
    for (const auto& bp : std::vector<std::pair<u32, u32>>{{0, 1}, {0, 63}, {1, 0}}) {
        const PageAnswer a = ask(*m, bp.first, bp.second);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_TRUE(a.shared);
        EXPECT_EQ(a.pointers[0], m_window.at(bp.first, bp.second));
    }
    EXPECT_EQ(ask(*m, 0, 0).bytes[0], page0({0x05, 0x00, 0xEC, 0x03, 0x09, 0x00, 0xED, 0x03}));
    ASSERT_EQ(powerUp(*m, 1024, Lists({1010})).result, 0);
    EXPECT_EQ(ask(*m, 0, 0).bytes[0], page0({0xF2, 0x03, 0xEC, 0x03}));
}

TEST_F(BbmFs, InitializePostsTheAreaAndMakesBlockZeroTheRequiredGoodBlock)
{
    host().setFeature("Required good block area: Start block", 100);
    host().setFeature("Required good block area: Number of blocks", 5);
    BB_SCHEME_PARAMS p = device("x8-2k");
    Probe<BBMgrFS> m(p);
    const auto r = init(m);
    ASSERT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
    EXPECT_EQ(m.m_needed_good_blk_start, 0u);
    EXPECT_EQ(m.m_needed_good_blk_size, 1u);
    const std::vector<std::string>& log = host().eventLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "No image page get.\n");
    const std::vector<std::string> tail(log.end() - 3, log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"m_usRBAStartNo=1004, m_usRBABlkAmount=20", "m_usUBAStartNo=0",
                                              "Max user data size = 135708672 bytes"}));
    const BadBlockMgr::ImageBlockSpan span = m.LayoutImageBlocks();
    EXPECT_EQ(span.first, 0u);
    EXPECT_EQ(span.last, 0u);
}

// The layout checks in their order, and the user-data image against the room below the RBA
// (2112 bytes x 64 pages x 1004 blocks on x8-2k).
TEST_F(BbmFs, LayoutChecksAndUserDataRoom)
{
    struct Case {
        const char* what;
        u32 devBlocks, imgBlocks, badMax;
        const char* size;
        u32 code;
        const char* text;
    };
    const Case cases[] = {
        {"image larger than the device", 1024, 1025, 20, "1", 553, "Image blks exceed device blks"},
        {"no blocks", 0, 0, 0, "1", 553, "UBA area exceeds device size."},
        {"RBA larger than the device", 1024, 1024, 1025, "1", 553, "RBA area exceeds device size."},
        {"RBA is the whole device", 1024, 1024, 1024, "1", 553, "UBA start block is in RBA area."},
        {"room exactly", 1024, 1024, 20, "135708672", 0, nullptr},
        {"one byte more", 1024, 1024, 20, "135708673", 41,
         "User data image size exceeds maximum available size (135708673 bytes provided, 135708672 bytes max)"},
        // 2112 x 64 x 65516 bytes lie beyond 32 bits: the room is not cut to its low 32 bits.
        {"room beyond 32 bits", 65536, 65536, 20, "2000000000", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearErrors();
        host().setParamText(18, c.size);
        BB_SCHEME_PARAMS p = device("x8-2k", c.badMax);
        p.dev_blocks = c.devBlocks;
        p.img_blocks = c.imgBlocks;
        SchemePtr m(BBMgrFS::Construct(&p));
        const auto r = init(*m);
        if (c.text == nullptr) {
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        } else {
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, c.code);
            EXPECT_EQ(r.error->text, c.text);
        }
    }
}

// The base checks reject a bad block 0 first; the scheme reports the socket again for its map
// (data 0) and builds the map all the same.
TEST_F(BbmFs, BadBlockZeroFailsItsSocket)
{
    SchemePtr m = ready(device("x8-2k"));
    ASSERT_EQ(powerUp(*m, 1024, Lists({}, {}, {0, 3})).result, 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x4/0/1", "6/0x4/0/0"}));
    const std::vector<std::string>& log = host().eventLog();
    EXPECT_EQ(log.back(), "Block 0 for map table is bad on DUT3.");
    EXPECT_EQ(ask(*m, 0, 0).bytes[2], page0({0x00, 0x00, 0xEC, 0x03, 0x03, 0x00, 0xED, 0x03}));
}

// Every listed block takes a good RBA block, those inside the RBA too: a socket whose good RBA
// blocks run out is failed (its last replacement would lie behind the device's end); the others
// go on, and the last socket's failure is answered.
TEST_F(BbmFs, ReplacementsRunningPastTheDevicesEndFailTheSocket)
{
    // Three RBA blocks 1021..1023: 5 takes 1021, 6 takes 1023, 1022 has none left.
    SchemePtr m = ready(device("x8-2k", 3));
    ASSERT_EQ(powerUp(*m, 1024, Lists({5}, {5, 6, 1022})).result, 0);
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x2/0/1"});
    EXPECT_EQ(host().eventLog().back(), "Reserved block array too small, too many bad blocks, need:3 blocks on DUT2 \n");
    const auto dev = TranslateAll(*m, 6);
    EXPECT_EQ(dev[5][0], 1021u);

    host().scriptFailAnswers({false});
    EXPECT_EQ(powerUp(*m, 1024, Lists({}, {}, {}, {1021, 1022, 7})).result, 1);
}

// A page holds (page bytes - 8) / 4 entries: a socket with more bad blocks is failed rather
// than its entries written behind the page.
TEST_F(BbmFs, ASocketWhoseMapDoesNotFitThePageIsFailed)
{
    // 12 + 4 bytes a page: two entries.
    BB_SCHEME_PARAMS p = smallParams(&host(), 64, 64, 5);
    host().setParamText(18, "1");
    SchemePtr m(BBMgrFS::Construct(&p));
    ASSERT_TRUE(init(*m).ok);
    ASSERT_EQ(powerUp(*m, 64, Lists({3, 4}, {3, 4, 5})).result, 0);
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x2/0/1"});
    EXPECT_EQ(host().eventLog().back(), "FS map page too small for 3 bad blocks on DUT2 \n");
}

// Blocks from the RBA start on are no image blocks: error 40, not a block behind the device.
TEST_F(BbmFs, TranslationStopsAtTheRba)
{
    SchemePtr m = ready(device("x8-2k"));
    ASSERT_EQ(powerUp(*m, 1024, Lists({})).result, 0);
    u32 dev[kNumSockets] = {};
    const auto r = host().call([&] { return m->BlockNumTranslate(1004, dev); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 40u);
    ASSERT_EQ(host().call([&] { return m->BlockNumTranslate(1003, dev); }).result, 0);
    EXPECT_EQ(dev[0], 1003u);
}

// The buffers are taken socket by socket, the map before page 0, each failure with its own text;
// everything taken goes back with the scheme.
TEST_F(BbmFs, MemoryFailuresNameTheBufferAndEverythingGoesBack)
{
    struct Case {
        u32 after;
        const char* text;
    };
    for (const Case& c : {Case{0, "Allocation of FS map Failed."}, Case{1, "Allocation of FS map page 0 Failed."},
                          Case{2, "Allocation of FS map Failed."}, Case{7, "Allocation of FS map page 0 Failed."}}) {
        SCOPED_TRACE(c.after);
        host().clearErrors();
        host().failAllocs(c.after);
        BB_SCHEME_PARAMS p = device("x8-2k");
        SchemePtr m(BBMgrFS::Construct(&p));
        const auto r = init(*m);
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        m.reset();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
}

}  // namespace
