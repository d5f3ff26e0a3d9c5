// "Motorola NAND": the five table blocks per socket (which device blocks, which pages, markers),
// the bitmap and map bytes on 8- and 16-bit devices, the spare codes against the textbook
// reference, the block selection, the mark descriptor, the geometry and layout refusals, a
// replacement that would reach the tables, and the scheme's memory.
#include <string>
#include <vector>

#include "bbm/replace/BBMgr_Motorola_NAND.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using testkit::FailCallTexts;
using testkit::TranslateAll;
using Bytes = std::vector<u8>;

constexpr size_t kMain = 2048;
constexpr size_t kPageBytes = 2048 + 64;

class MotorolaProbe : public Probe<BBMgr_Motorola_NAND> {
public:
    using Probe::Probe;
    using BBMgr_Motorola_NAND::m_bbm_pages;
    using BBMgr_Motorola_NAND::m_bbt_pages;
};

class BbmMotorola : public ReplaceFixture {
protected:
    // x8-2k or x16 (1024 blocks of 64 pages of 2048 + 64 bytes), the device's image.
    BB_SCHEME_PARAMS device(const char* geometry, u32 badMax = 20)
    {
        BB_SCHEME_PARAMS p = testkit::schemeParams(testkit::geometry(geometry), &host());
        p.img_blocks = p.dev_blocks;
        p.blk_bad_max = badMax;
        return p;
    }
    std::unique_ptr<MotorolaProbe> ready(const BB_SCHEME_PARAMS& p)
    {
        auto m = std::make_unique<MotorolaProbe>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
        return m;
    }
    sim::CallResult<int> initError(BB_SCHEME_PARAMS p)
    {
        MotorolaProbe m(p);
        return init(m);
    }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window.info, kPageBytes); }

    HostWindow m_window{0, 2, 64, kPageBytes};
};

// A table page as the device gets it: the main area, 0xFF spare bytes but the code of each
// 512-byte part from byte 40 (the textbook reference; on 16-bit devices a pair of parts' codes e, f
// as e1 e0 f0 e2 f2 f1), and on page 0 spare byte 1 = 0x00 and the marker in the last 4 bytes.
Bytes tablePage(const Bytes& main, int width, const char* marker)
{
    Bytes page = main;
    page.resize(kPageBytes, 0xFF);
    std::array<u8, 3> c[4];
    for (size_t j = 0; j < 4; ++j)
        c[j] = refcodes::AddressParity3(main.data() + 512 * j, width);
    for (size_t j = 0; j < 4; ++j) {
        if (width == 1) {
            std::copy(c[j].begin(), c[j].end(), page.begin() + static_cast<long>(kMain + 40 + 3 * j));
        } else if (j % 2 == 0) {
            const std::array<u8, 3>& e = c[j];
            const std::array<u8, 3>& f = c[j + 1];
            const Bytes stored = {e[1], e[0], f[0], e[2], f[2], f[1]};
            std::copy(stored.begin(), stored.end(), page.begin() + static_cast<long>(kMain + 40 + 3 * j));
        }
    }
    if (marker != nullptr) {
        page[kMain + 1] = 0x00;
        std::copy(marker, marker + 4, page.end() - 4);
    }
    return page;
}

// An erased main area with these bytes set.
Bytes mainWith(std::vector<std::pair<size_t, u8>> bytes)
{
    Bytes main(kMain, 0xFF);
    for (const auto& b : bytes)
        main[b.first] = b.second;
    return main;
}

// 1024 blocks, 20 at most bad, no bad blocks: R = 999, the tables at logical 999..1003 on the
// device's top blocks, one bitmap page and two map pages each, the other pages blank.
TEST_F(BbmMotorola, WithoutBadBlocksTheTablesTakeTheTopFiveBlocks)
{
    auto m = ready(device("x8-2k"));
    EXPECT_EQ(m->m_bbt_pages, 1u);
    EXPECT_EQ(m->m_bbm_pages, 2u);
    EXPECT_EQ(m->NumBlocksProgGet(), 1004u);
    EXPECT_EQ(m->NumBlocksReadGet(), 1004u);
    EXPECT_EQ(m->LayoutImageBlocks().first, 999u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 1003u);
    EXPECT_EQ(m->ReplacedImageBlocks().first, 999u);
    EXPECT_EQ(m->ReplacedImageBlocks().last, 1003u);
    host().clearFlagLog();
    ASSERT_EQ(powerUp(*m, 1024, Lists({})).result, 0);
    // The tables' logical blocks programmed; the reserved blocks behind them erased, not programmed.
    const std::vector<sim::BlockFlagSet>& flags = host().flagLog();
    ASSERT_EQ(flags.size(), 5u + 2 * 20);
    for (u32 k = 0; k < 5; ++k) {
        EXPECT_EQ(flags[k].kind, 1);
        EXPECT_EQ(flags[k].block, 999 + k);
        EXPECT_EQ(flags[k].on, 1);
    }
    for (u32 b = 1004; b < 1024; ++b) {
        const sim::BlockFlagSet& erase = flags[5 + 2 * (b - 1004)];
        const sim::BlockFlagSet& program = flags[6 + 2 * (b - 1004)];
        EXPECT_TRUE(erase.kind == 0 && erase.block == b && erase.on == 1) << b;
        EXPECT_TRUE(program.kind == 1 && program.block == b && program.on == 0) << b;
    }
    EXPECT_EQ(host().commitPositions().size(), 1u);

    const auto dev = TranslateAll(*m, 1004);
    const u32 tops[5] = {1023, 1022, 1021, 1020, 1019};
    for (u32 k = 0; k < 5; ++k)
        for (int s = 0; s < kNumSockets; ++s)
            EXPECT_EQ(dev[999 + k][s], tops[k]) << "logical " << 999 + k;
    EXPECT_EQ(dev[998][0], 998u);

    const Bytes erased(kMain, 0xFF);
    const Bytes blank(kPageBytes, 0xFF);
    struct Case {
        u32 blk;
        const char* marker;
        u32 pages;
    };
    for (const Case& c : {Case{999, "fN0i", 1}, Case{1000, "bB0t", 1}, Case{1001, "t1Bb", 1}, Case{1002, "bB0m", 2},
                          Case{1003, "m1Bb", 2}}) {
        SCOPED_TRACE(c.blk);
        for (u32 page = 0; page < 4; ++page) {
            const PageAnswer a = ask(*m, c.blk, page);
            ASSERT_EQ(a.result, 0);
            EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
            const Bytes expected = page >= c.pages ? blank : tablePage(erased, 1, page == 0 ? c.marker : nullptr);
            for (int s = 0; s < kNumSockets; ++s)
                EXPECT_EQ(a.bytes[s], expected) << "page " << page << " socket " << s;
        }
    }
    // Blocks below the tables are the image's pages.
    const PageAnswer a = ask(*m, 1, 5);
    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
    EXPECT_EQ(a.pointers[0], m_window.at(1, 5));
}

// Bad 10 takes 999 (entry 0), bad 12 the second good block from R, 1001 (entry 2, 1000 is bad);
// 1000 lies in the reserved area and has no entry. The bitmap clears two bits a bad block: 8-bit
// byte 2 = CF (10), byte 3 = FC (12), byte 250 = FC (1000); on 16-bit devices bus word 1 holds
// blocks 8..15, blocks 8..11 in its low half (the second byte), and word 125 blocks 1000..1007.
TEST_F(BbmMotorola, TheBitmapAndMapNameEachSocketsBadBlocks)
{
    struct Case {
        const char* geometry;
        int width;
        Bytes bitmap;  // bytes 0..3 and 250..251
        Bytes map;     // bytes 20..25 (entries 10..12)
    };
    const Case cases[] = {
        {"x8-2k", 1, {0xFF, 0xFF, 0xCF, 0xFC, 0xFC, 0xFF}, {0x00, 0x00, 0xFF, 0xFF, 0x02, 0x00}},
        {"x16", 2, {0xFF, 0xFF, 0xFC, 0xCF, 0xFF, 0xFC}, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        auto m = ready(device(c.geometry));
        ASSERT_EQ(powerUp(*m, 1024, Lists({}, {}, {10, 12, 1000})).result, 0);
        Bytes bitmap = mainWith({});
        std::copy(c.bitmap.begin(), c.bitmap.begin() + 4, bitmap.begin());
        std::copy(c.bitmap.begin() + 4, c.bitmap.end(), bitmap.begin() + 250);
        Bytes map = mainWith({});
        std::copy(c.map.begin(), c.map.end(), map.begin() + 20);
        for (u32 blk : {999u, 1000u, 1001u}) {
            const char* marker = blk == 999 ? "fN0i" : blk == 1000 ? "bB0t" : "t1Bb";
            const PageAnswer a = ask(*m, blk, 0);
            EXPECT_EQ(a.bytes[2], tablePage(bitmap, c.width, marker)) << blk;
            EXPECT_EQ(a.bytes[0], tablePage(mainWith({}), c.width, marker)) << blk;
        }
        EXPECT_EQ(ask(*m, 1002, 0).bytes[2], tablePage(map, c.width, "bB0m"));
        EXPECT_EQ(ask(*m, 1003, 0).bytes[2], tablePage(map, c.width, "m1Bb"));
        const auto dev = TranslateAll(*m, 1004);
        EXPECT_EQ(dev[10][2], 999u);
        EXPECT_EQ(dev[12][2], 1001u);
        EXPECT_EQ(dev[11][2], 11u);
        EXPECT_EQ(dev[10][0], 10u);
    }
}

// A bad block among the top ones moves the tables down past it; the replacements skip the bad
// reserved blocks.
TEST_F(BbmMotorola, BadTopBlocksAndBadReservedBlocksArePassedOver)
{
    auto m = ready(device("x8-2k"));
    ASSERT_EQ(powerUp(*m, 1024, Lists({3, 999, 1000, 1022})).result, 0);
    const auto dev = TranslateAll(*m, 1004);
    EXPECT_EQ(dev[3][0], 1001u);
    const u32 tops[5] = {1023, 1021, 1020, 1019, 1018};
    for (u32 k = 0; k < 5; ++k)
        EXPECT_EQ(dev[999 + k][0], tops[k]) << k;
    // Entry 3: 1001 - 999 = 2.
    EXPECT_EQ(ask(*m, 1003, 0).bytes[0], tablePage(mainWith({{6, 0x02}, {7, 0x00}}), 1, "m1Bb"));
}

TEST_F(BbmMotorola, HammingCodeOfThePartsVectors)
{
    auto m = ready(device("x8-2k"));
    Bytes data(512, 0);
    u8 code[3];
    data[0] = 0x01;
    m->ECC_Hamming_3BYTE(data.data(), code, 1);
    EXPECT_EQ(Bytes(code, code + 3), (Bytes{0xFF, 0x00, 0x0F}));
    data[0] = 0;
    data[2] = 0x01;
    m->ECC_Hamming_3BYTE(data.data(), code, 1);
    EXPECT_EQ(Bytes(code, code + 3), (Bytes{0xEF, 0x10, 0x0F}));
    data[2] = 0;
    m->ECC_Hamming_3BYTE(data.data(), code, 2);
    EXPECT_EQ(Bytes(code, code + 3), (Bytes{0x00, 0x00, 0x00}));
}

// The descriptor: the device's mark word (8-bit: low byte, entry 5 too on 512-byte pages; 16-bit:
// whole word) and, with "Special BB Mark Valid", the offset's entry; entry 63 ends it.
TEST_F(BbmMotorola, TheMarkDescriptorFollowsTheMarkSettings)
{
    struct Case {
        const char* geometry;
        u32 valid, offset, masks;
        std::vector<std::pair<u32, u16>> entries;
    };
    const Case cases[] = {
        {"x8-2k", 0, 10, 0, {{0, 3}}},
        {"x8-2k", 1, 10, 0, {{0, 3}, {10, 3}}},
        {"x16", 0, 10, 0, {{0, 1}}},
        {"x16", 1, 10, 0, {{0, 1}, {10, 1}}},
        {"x16", 1, 10, 1, {{0, 3}, {10, 3}}},
        {"x16", 1, 10, 2, {{0, 5}, {10, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.geometry << " valid " << c.valid << " masks " << c.masks);
        host().setFeature("Special BB Mark Valid", c.valid);
        host().setFeature("Bad Block Marker Offset", c.offset);
        host().setFeature("Bad Block Mark Masks", c.masks);
        auto m = ready(device(c.geometry));
        EXPECT_EQ(m->HasSpecialBBmark(), 1);
        const BBMarkDescriptor* d = m->GetSpecialBBmark();
        ASSERT_NE(d, nullptr);
        std::vector<u16> expected(64, 0);
        expected[63] = 15;
        for (const auto& e : c.entries)
            expected[e.first] = e.second;
        EXPECT_EQ(std::vector<u16>(d, d + 64), expected);
    }
}

// What the tables cannot be built for is refused at initialize.
TEST_F(BbmMotorola, GeometriesAndLayoutsTheTablesDoNotFitAreRefused)
{
    struct Case {
        const char* what;
        const char* geometry;
        u32 imgBlocks;  // 0: the device's
        u32 badMax;
        u32 pagesPerBlock;  // 0: the device's
        const char* text;
    };
    const Case cases[] = {
        // One part's code from spare byte 40 and the marker need 47 spare bytes.
        {"a 16-byte spare area", "x8-512", 0, 20, 0,
         "Motorola NAND tables need a spare area of 47 bytes on pages of 512 main bytes, not 16"},
        {"an image larger than the device", "x8-2k", 1025, 20, 0, "Image blks exceed device blks"},
        // Logical blocks between the tables and the reserved area would have no device block.
        {"an image smaller than the device", "x8-2k", 1000, 20, 0, "Image blks less than device blks"},
        {"a reserved area larger than the device", "x8-2k", 0, 1020, 0, "RBA area exceeds device size."},
        // Two map pages in a block of one page.
        {"a map longer than a block", "x8-2k", 0, 20, 1, "BBM table is larger than one block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BB_SCHEME_PARAMS p = device(c.geometry, c.badMax);
        if (c.imgBlocks != 0)
            p.img_blocks = c.imgBlocks;
        if (c.pagesPerBlock != 0)
            p.pages_per_blk = c.pagesPerBlock;
        const auto r = initError(p);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
    // A marker offset the descriptor cannot hold (entry 63 ends it).
    host().setFeature("Special BB Mark Valid", 1);
    host().setFeature("Bad Block Marker Offset", 63);
    const auto r = initError(device("x8-2k"));
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "Bad Block Marker Offset 63 lies outside the spare area: positions 0 to 62 are possible");
}

// Pages of 512 main bytes and a device of 1000 blocks: 2000 map bytes need four pages (the
// count of whole pages alone gives three), so block 900's entry lies on page 3.
TEST_F(BbmMotorola, TheMapHasAPageForEveryBlocksEntry)
{
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = p.img_blocks = 1000;
    p.pages_per_blk = 32;
    p.blk_bad_max = 20;
    p.page_size = 512;
    p.spare_sz = 64;
    p.flash_api = &host();
    p.data_width = 8;
    auto m = ready(p);
    EXPECT_EQ(m->m_bbm_pages, 4u);
    ASSERT_EQ(powerUp(*m, 1000, Lists({900})).result, 0);
    HostWindow window{0, 1, 32, 576};
    // R = 975: block 900 takes 975, entry 0 at byte 2 x (900 - 768) of page 3.
    const PageAnswer a = AskPage(*m, 979, 3, window.info, 576);
    ASSERT_EQ(a.result, 0);
    Bytes expected(576, 0xFF);
    expected[264] = expected[265] = 0x00;
    const auto code = refcodes::AddressParity3(expected.data(), 1);
    std::copy(code.begin(), code.end(), expected.begin() + 512 + 40);
    EXPECT_EQ(a.bytes[0], expected);
    EXPECT_EQ(AskPage(*m, 979, 4, window.info, 576).bytes[0], Bytes(576, 0xFF));
}

// Listed in another order than ascending, a block below R counts the entries before it and its
// replacement would be the lowest table block: the socket is failed instead, the others go on,
// and the last socket's failure is answered.
TEST_F(BbmMotorola, AReplacementReachingTheTablesFailsTheSocket)
{
    // Two bad blocks at most: R = 1017, the tables on 1019..1023.
    auto m = ready(device("x8-2k", 2));
    const auto r = host().call([&] {
        m->NewDevicesNotify();
        m->ReportBadBlock(0x2, 1017);
        m->ReportBadBlock(0x3, 5);
        return m->BadBlocksReadNotify();
    });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x2/0/1"});
    EXPECT_EQ(host().eventLog().back(), "Replacement of block 5 reaches the table blocks on DUT2 \n");
    const auto dev = TranslateAll(*m, 1022);
    EXPECT_EQ(dev[5][0], 1017u);
    EXPECT_EQ(dev[1017][0], 1023u);

    host().scriptFailAnswers({false});
    const auto last = host().call([&] {
        m->NewDevicesNotify();
        m->ReportBadBlock(0x1, 1017);
        m->ReportBadBlock(0x1, 5);
        return m->BadBlocksReadNotify();
    });
    EXPECT_EQ(last.result, 1);
}

// With every socket rejected by the base checks nothing is selected, but the flags are committed.
TEST_F(BbmMotorola, NoTablesWhenNoSocketIsLeftAndTheFlagsAreCommitted)
{
    auto m = ready(device("x8-2k"));
    host().clearFlagLog();
    host().scriptFailAnswers({true, true, true, false});
    EXPECT_EQ(powerUp(*m, 1024, Lists({0}, {0}, {0}, {0})).result, 1);
    EXPECT_TRUE(host().flagLog().empty());
    EXPECT_EQ(host().commitPositions().size(), 1u);
}

// The descriptor's memory is checked and given back with the scheme.
TEST_F(BbmMotorola, TheDescriptorsMemoryIsCheckedAndGivenBack)
{
    host().failAllocs(0);
    const auto r = initError(device("x8-2k"));
    host().clearAllocFailures();
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "No Enough memory allocated\n");

    BB_SCHEME_PARAMS p = device("x16");
    {
        SchemePtr m(BBMgr_Motorola_NAND::Construct(&p));
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ(host().outstandingAllocs(), 1u);
    }
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
