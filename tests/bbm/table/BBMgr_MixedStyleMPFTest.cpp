// "Mixed style Multiple Partition": the partition settings (styles, budgets, packing), the block
// placement of the four styles with the block 0 / map block exchange, the map pages byte for
// byte with each chunk a codeword of the reference Reed-Solomon decoder, the read-back, the
// sockets failed at power-up, and the refusals at Initialize.
#include <algorithm>
#include <string>
#include <vector>

#include "bbm/table/BBMgr_MixedStyleMPF.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;

class MixedProbe : public Probe<BBMgr_MixedStyleMPF> {
public:
    using Probe::Probe;
    using BBMgr_MixedStyleMPF::m_image_start;
    using BBMgr_MixedStyleMPF::m_maxBB;
    using BBMgr_MixedStyleMPF::m_no_padding;
    using BBMgr_MixedStyleMPF::m_style;
};
using Mode = BadBlockMgr::DATA_MODE_E;

constexpr u32 kPageBytes = 2112;  // x8-2k: 2048 + 64 bytes, four chunks
constexpr u32 kPages = 64;
const char* const kFfParity = "3F 27 56 F5 29 D8 61 D9 9D 14";

// One partition's keys; attribute 0xFFFFFFFF = no Attribute key.
struct Part {
    u32 start;
    u32 end;
    u32 length;
    u32 attribute = 0xFFFFFFFFu;
};

// Attribute of a style with no budget of its own.
constexpr u32 Style(u32 s, bool noPadding = false)
{
    return 0xFFFF0000u | s | (noPadding ? 0x80u : 0u);
}

struct PageAnswer {
    int result = -1;
    Mode mode = Mode::DATA_MODE_GANG;
    u8* buf[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
};

class BbmMixed : public QmpFixture {
protected:
    void setParts(const std::vector<Part>& parts)
    {
        std::vector<PartitionKeys> keys;
        for (const Part& p : parts)
            keys.push_back({p.start, p.end, p.length});
        SetPartitionKeys(host(), keys);
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].attribute != 0xFFFFFFFFu)
                host().setFeature("QMP Partition " + std::to_string(i + 1) + " Attribute", parts[i].attribute);
    }

    std::unique_ptr<MixedProbe> make(const std::vector<Part>& parts, u32 blocks = kBlocks, const char* g = "x8-2k")
    {
        setParts(parts);
        BB_SCHEME_PARAMS p = deviceParams(g);
        p.dev_blocks = blocks;
        p.img_blocks = blocks;
        host().setBlockCount(blocks);
        return std::make_unique<MixedProbe>(p);
    }

    std::unique_ptr<MixedProbe> makeReady(const std::vector<Part>& parts, u32 blocks = kBlocks)
    {
        auto m = make(parts, blocks);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
        host().prepareRun();
        return m;
    }

    // Page `page` of image block blk from a window over that block alone, filled with 0x5A.
    PageAnswer pageData(BadBlockMgr& m, u32 blk, u32 page = 0)
    {
        PageAnswer a;
        window.assign(size_t(kPages) * kPageBytes, 0x5A);
        ImagePageInfo info{};
        info.BufStart = window.data();
        info.BufLast = window.data() + window.size() - 1;
        info.FirstSector = blk;
        info.NumSectors = 1;
        info.BufImageOffset = blk * kPages * kPageBytes;
        const auto r = host().call([&] { return m.PageDataGet(blk, page, a.mode, a.buf, info); });
        a.result = r.ok ? r.result : -1;
        return a;
    }

    DeviceBlocks translate(BadBlockMgr& m, u32 blk)
    {
        DeviceBlocks d{};
        const auto r = host().call([&] { return m.BlockNumTranslate(blk, d.data()); });
        EXPECT_TRUE(r.ok && r.result == 0) << "block " << blk;
        return d;
    }

    std::vector<u8> window;
};

// Whether the chunk's bytes 0-511 and 518-527 are a codeword of the reference decoder.
bool IsMapCodeword(const u8* chunk)
{
    const std::vector<u32> c = refcodes::BbMapCodeword(chunk, chunk + 518);
    return refcodes::Syndromes(refcodes::BbMapField(), c, 1, 8) == std::vector<u32>(8, 0);
}

// The map page the writer must produce over an image page of 0x5A: four chunks of 0xFF entries
// with `cleared` (page byte, value) applied, chunk 0's signature, chunk 1's byte 512 = 0x01; a
// chunk without cleared entries has the all-0xFF parity, the others must be codewords.
void ExpectMapPage(const u8* page, const char* signature, const std::vector<std::pair<u32, u8>>& cleared)
{
    std::vector<u8> want(kPageBytes, 0x5A);
    for (u32 c = 0; c < 4; ++c) {
        std::fill(want.begin() + c * 528, want.begin() + c * 528 + 512, 0xFF);
        const std::vector<u8> ff = HexBytes(kFfParity);
        std::copy(ff.begin(), ff.end(), want.begin() + c * 528 + 518);
    }
    std::copy(signature, signature + 4, want.begin() + 514);
    want[528 + 512] = 0x01;
    for (const auto& [at, value] : cleared) {
        want[at] = value;
        const u32 c = at / 528;
        std::copy(page + c * 528 + 518, page + c * 528 + 528, want.begin() + c * 528 + 518);
    }
    EXPECT_TRUE(BytesAre(page, want));
    for (u32 c = 0; c < 4; ++c)
        EXPECT_TRUE(IsMapCodeword(page + c * 528)) << "chunk " << c;
}

// The page as the device delivers it to the read-back: one 16-bit item a byte.
std::vector<u16> Words(const u8* page)
{
    return std::vector<u16>(page, page + kPageBytes);
}

// ---------------------------------------------------------------- settings

TEST_F(BbmMixed, StyleBudgetAndPaddingComeFromTheSettingsInTheirOrder)
{
    struct Case {
        const char* what;
        Part part;
        int styleKey;  // -1: none
        int maxBBKey;  // -1: none
        u32 style;
        bool noPadding;
        u32 maxBB;
    };
    const Case cases[] = {
        {"attribute 0x82, budget 5", {0, 99, 90, 0x00050082}, -1, -1, 2, true, 5},
        {"no style keys: skip, the spare blocks", {0, 99, 90}, -1, -1, 1, false, 10},
        {"attribute low byte 0xFF: skip", {0, 99, 90, 0x000300FF}, -1, -1, 1, false, 3},
        {"style 0: end - start", {0, 99, 90, Style(0)}, -1, -1, 0, false, 99},
        {"style 3: end - start - 1", {0, 99, 90, Style(3)}, -1, -1, 3, false, 98},
        {"style 3 of one block: 0", {5, 5, 1, Style(3)}, -1, -1, 3, false, 0},
        {"Style and maxBB keys before the attribute", {0, 99, 90, 0x00050082}, 0, 7, 0, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFeature("QMP Partition 1 Style");
        host().clearFeature("QMP Partition 1 maxBB");
        host().clearFeature("QMP Partition 1 Attribute");
        if (c.styleKey >= 0)
            host().setFeature("QMP Partition 1 Style", static_cast<u32>(c.styleKey));
        if (c.maxBBKey >= 0)
            host().setFeature("QMP Partition 1 maxBB", static_cast<u32>(c.maxBBKey));
        auto m = makeReady({c.part});
        EXPECT_EQ(m->m_style[0], c.style);
        EXPECT_EQ(m->m_no_padding[0], c.noPadding);
        EXPECT_EQ(m->m_maxBB[0], c.maxBB);
    }
}

TEST_F(BbmMixed, APackedPartitionMovesTheLaterImagesDownAndTheirBlocksAreFound)
{
    auto m = makeReady({{0, 99, 50, Style(1, true)}, {100, 199, 100, Style(0)}});
    EXPECT_EQ(m->m_image_start[1], 50u);
    const std::vector<std::string>& log = host().eventLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Partition#0: start = 0x0, end = 0x63, length = 0x32, (datafile start = #0) NO PADDING "
                        "style = 0x1, maxBB = #50 [IN BLOCK]\n"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Partition#1: start = 0x64, end = 0xC7, length = 0x64, (datafile start = #50) style = 0x0, "
                        "maxBB = #99 [IN BLOCK]\n"),
              log.end());
    // Image blocks 50..149 are partition 2's data on device blocks 100..199; the rest is in no
    // partition and not programmed.
    EXPECT_EQ(m->FindPartition(50), 1u);
    EXPECT_EQ(m->FindPartition(149), 1u);
    EXPECT_EQ(m->FindPartition(150), BBMgr_MixedStyleMPF::kNoPartition);
    EXPECT_EQ(translate(*m, 50), (DeviceBlocks{100, 100, 100, 100}));
    EXPECT_EQ(translate(*m, 149), (DeviceBlocks{199, 199, 199, 199}));
    EXPECT_EQ(host().GetBlockFlag(1, 50), 1);
    EXPECT_EQ(host().GetBlockFlag(1, 150), 0);
}

TEST_F(BbmMixed, InitializeDeselectsBlocksOutsideThePartitionsAndSelectsTheMapBlocks)
{
    DebugCapture debug;
    host().setAllBlockFlags(1, 1);
    host().setFeature("QMP Partition 2 Attribute", Style(3));
    auto m = make({{2, 5, 4}, {8, 9, 2, Style(3)}}, 12, "x8-2k");
    host().setAllBlockFlags(1, 1);
    host().clearFlagLog();
    ASSERT_TRUE(init(*m).ok);
    // Each flag committed at once.
    EXPECT_EQ(FlagRuns(host()), "0-1:0 6-7:0 8-9:1 10-11:0");
    EXPECT_EQ(host().commitPositions().size(), 8u);
    const std::string all = debug.all();
    EXPECT_NE(all.find("Found BBMAP block, setting program flag for block #9\n"), std::string::npos);
    EXPECT_NE(all.find("m_BBTablepagesPerBlock = #1, m_BBTablepages = #2\n"), std::string::npos);
    const std::vector<std::string>& log = host().eventLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "BB Mark Location = #49, m_bbmarkmask = 0xFF00\n"), log.end());
    // The map copies are the image's own: it must reach the last of them.
    EXPECT_EQ(m->LayoutImageBlocks().first, 8u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 9u);
    EXPECT_EQ(m->BB_TableGetNumPages(), 2);
}

// The bytes the map writes over the first pages of every map block (style 2 and 3 data, not the
// padding or a style-1 partition) are named as the scheme's own: each chunk's entries (0-511) and
// parity (518-527), chunk 0's signature (514-517) and chunk 1's byte 512; on 16-bit devices at the
// byte-exchanged places (chunk 1's byte 512 is page byte 1041). The bytes behind the last whole
// chunk and the pages behind the map stay the image's. The map page delivered over an image page
// of 0x5A differs from it in exactly the bytes named.
TEST_F(BbmMixed, TheMapsBytesOfEveryMapBlockAreNamedAsTheSchemesOwn)
{
    struct Case {
        const char* geometry;
        u32 blocks;
        u32 pages;      // pages a block
        u32 pageBytes;  // main and spare bytes
        u32 mapPages;
        std::vector<std::pair<u32, u32>> bytes;  // first, count
    };
    const Case cases[] = {
        {"x8-2k", 1024, 64, 2112, 1, {{0, 512}, {514, 527}, {1046, 522}, {1574, 522}, {2102, 10}}},
        {"x16", 1024, 64, 2112, 1, {{0, 512}, {514, 526}, {1041, 1}, {1046, 522}, {1574, 522}, {2102, 10}}},
        {"x8-4k-224",
         1024,
         128,
         4320,
         1,
         {{0, 512}, {514, 527}, {1046, 522}, {1574, 522}, {2102, 522}, {2630, 522}, {3158, 522}, {3686, 522}, {4214, 10}}},
        // 10000 blocks: two map pages a copy.
        {"x8-2k", 10000, 64, 2112, 2, {{0, 512}, {514, 527}, {1046, 522}, {1574, 522}, {2102, 10}}},
    };
    const u32 mapBlocks[] = {12, 13, 20, 21};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.geometry) + " with " + std::to_string(c.blocks) + " blocks");
        auto m = make({{0, 9, 8, Style(1)}, {10, 13, 2, Style(2)}, {20, 21, 2, Style(3)}}, c.blocks, c.geometry);
        const auto r = init(*m);
        ASSERT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
        ASSERT_EQ(m->ReplacedImagePagesCount(), 4 * c.bytes.size());
        for (u32 k = 0; k < 4; ++k)
            for (size_t j = 0; j < c.bytes.size(); ++j) {
                const BadBlockMgr::ImagePages got = m->ReplacedImagePages(static_cast<u32>(k * c.bytes.size() + j));
                EXPECT_EQ(got.block, mapBlocks[k]);
                EXPECT_EQ(got.first, 0u);
                EXPECT_EQ(got.count, c.mapPages);
                EXPECT_EQ(got.byteFirst, c.bytes[j].first) << "range " << j;
                EXPECT_EQ(got.byteCount, c.bytes[j].second) << "range " << j;
            }

        host().prepareRun();
        SchemePowerUp(*m, c.blocks, {{{}, {}, {}, {}}});
        std::vector<u8> named(c.pageBytes, 0);
        for (const auto& [first, count] : c.bytes)
            std::fill(named.begin() + first, named.begin() + first + count, 1);
        for (u32 page = 0; page < c.mapPages; ++page) {
            std::vector<u8> image(size_t(c.pages) * c.pageBytes, 0x5A);
            ImagePageInfo info{};
            info.BufStart = image.data();
            info.BufLast = image.data() + image.size() - 1;
            info.FirstSector = 20;
            info.NumSectors = 1;
            info.BufImageOffset = 20 * c.pages * c.pageBytes;
            Mode mode = Mode::DATA_MODE_GANG;
            u8* buf[kNumSockets] = {};
            ASSERT_TRUE(host().call([&] { return m->PageDataGet(20, page, mode, buf, info); }).ok);
            std::string wrong;
            for (u32 at = 0; at < c.pageBytes; ++at)
                if ((buf[0][at] != 0x5A) != (named[at] != 0))
                    wrong += " " + std::to_string(at);
            EXPECT_EQ(wrong, "") << "page " << page << ": bytes written and named differ";
        }
    }
}

TEST_F(BbmMixed, QueryStyleAndDisturbCheckFollowTheUsedStyles)
{
    struct Case {
        std::vector<u32> styles;
        int query;
        int disturb;
    };
    const Case cases[] = {
        {{1}, BBMARK_DEFAULT, 0}, {{0, 1}, BBMARK_DEFAULT, 1}, {{1, 2}, BBMARK_TABLE, 0}, {{3}, BBMARK_TABLE, 1}};
    for (const Case& c : cases) {
        std::vector<Part> parts;
        for (size_t i = 0; i < c.styles.size(); ++i)
            parts.push_back({u32(100 * i), u32(100 * i + 99), 90, Style(c.styles[i])});
        auto m = makeReady(parts);
        EXPECT_EQ(m->BB_QueryStyle(), c.query);
        EXPECT_EQ(m->BBMDisturbBlankCheck(), c.disturb);
    }
}

// ---------------------------------------------------------------- placement

TEST_F(BbmMixed, EachStylePlacesItsBlocksOverTheSocketsBadBlocks)
{
    auto m = makeReady({{0, 9, 8, Style(1)}, {10, 19, 10, Style(0)}, {20, 29, 6, Style(2)}, {30, 39, 10, Style(3)}});
    SchemePowerUp(*m, kBlocks, {{{1}, {29}, {12, 33}, {}}});
    // Style 1 from the start up, style 2 from the end down, styles 0 and 3 one to one.
    EXPECT_EQ(translate(*m, 1), (DeviceBlocks{2, 1, 1, 1}));
    EXPECT_EQ(translate(*m, 12), (DeviceBlocks{12, 12, 12, 12}));
    EXPECT_EQ(translate(*m, 29), (DeviceBlocks{29, 28, 29, 29}));
    EXPECT_EQ(translate(*m, 24), (DeviceBlocks{24, 23, 24, 24}));
    EXPECT_EQ(translate(*m, 33), (DeviceBlocks{33, 33, 33, 33}));
    // The style-2 spare blocks are in no partition.
    EXPECT_EQ(m->FindPartition(23), BBMgr_MixedStyleMPF::kNoPartition);
}

TEST_F(BbmMixed, AStyleZeroPageOfABadBlockIsNotProgrammedOnThatSocket)
{
    auto m = makeReady({{0, 9, 8, Style(1)}, {10, 19, 10, Style(0)}});
    SchemePowerUp(*m, kBlocks, {{{}, {}, {12}, {}}});
    const PageAnswer a = pageData(*m, 12, 3);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
    EXPECT_EQ(a.buf[2], nullptr);
    for (int s : {0, 1, 3})
        EXPECT_EQ(a.buf[s], window.data() + 3 * kPageBytes) << "socket index " << s;
    EXPECT_EQ(pageData(*m, 13, 3).mode, Mode::DATA_MODE_GANG);
    EXPECT_EQ(pageData(*m, 2, 3).mode, Mode::DATA_MODE_GANG);
}

TEST_F(BbmMixed, ABlockInNoPartitionIsAnAddressErrorForPagesAndHasNoDeviceBlock)
{
    auto m = makeReady({{0, 9, 8, Style(1)}, {20, 29, 6, Style(2)}});
    SchemePowerUp(*m, kBlocks, {{{}, {8}, {}, {}}});
    const PageAnswer a = pageData(*m, 9);
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(lastError().code, 40u);
    // The read, which asks no block selection, reaches the deselected blocks: past a partition's
    // data, below a style-2 partition's data, between and behind the partitions.
    for (u32 b : {8u, 9u, 12u, 21u, 500u})
        EXPECT_EQ(translate(*m, b), (DeviceBlocks{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu})) << b;
}

TEST_F(BbmMixed, WhileProgrammingOrErasingBlockZeroAndTheMapBlockExchangePlaces)
{
    auto m = makeReady({{0, 9, 10, Style(1)}, {10, 13, 4, Style(3)}});
    SchemePowerUp(*m, kBlocks, {});
    // The image: every page's first byte is its block number.
    std::vector<u8> image(size_t(14) * kPages * kPageBytes, 0xEE);
    for (u32 b = 0; b < 14; ++b)
        for (u32 p = 0; p < kPages; ++p)
            image[(size_t(b) * kPages + p) * kPageBytes] = u8(b);
    host().setImage(image);
    struct Case {
        int op;
        bool exchanged;
    };
    for (const Case& c : {Case{3, true}, Case{10, true}, Case{5, false}, Case{6, false}}) {
        SCOPED_TRACE(c.op);
        host().setCurrentOp(c.op);
        EXPECT_EQ(translate(*m, 0), c.exchanged ? (DeviceBlocks{13, 13, 13, 13}) : (DeviceBlocks{0, 0, 0, 0}));
        EXPECT_EQ(translate(*m, 13), c.exchanged ? (DeviceBlocks{0, 0, 0, 0}) : (DeviceBlocks{13, 13, 13, 13}));
        const PageAnswer a = pageData(*m, 0, 5);
        ASSERT_EQ(a.result, 0);
        if (c.exchanged) {
            // Block 13's page 5 (no map page), the same for every socket.
            EXPECT_EQ(a.buf[0][0], 13);
            EXPECT_EQ(a.buf[3], a.buf[0]);
            // Asked for block 13's page 0: block 0's image page, no map.
            EXPECT_EQ(pageData(*m, 13, 0).buf[1][0], 0);
            // Asked for block 0's page 0: block 13's map.
            const PageAnswer map = pageData(*m, 0, 0);
            EXPECT_EQ(map.mode, Mode::DATA_MODE_PER_DUT);
            EXPECT_TRUE(BytesAre(map.buf[0] + 514, HexBytes("31 74 62 42")));
        } else {
            EXPECT_EQ(a.buf[0], window.data() + 5 * kPageBytes);
        }
    }
}

TEST_F(BbmMixed, AnExchangedPageTheHostCannotGiveWholeIsAnError)
{
    auto m = makeReady({{0, 9, 10, Style(1)}, {10, 13, 4, Style(3)}});
    SchemePowerUp(*m, kBlocks, {});
    // The image ends inside block 13.
    host().setImage(std::vector<u8>(size_t(13) * kPages * kPageBytes + 100, 0x11));
    host().setCurrentOp(3);
    EXPECT_EQ(pageData(*m, 0, 0).result, -1);
    EXPECT_EQ(lastError().code, 552u);
    EXPECT_EQ(lastError().text, "ImageBufGet Failed");
}

TEST_F(BbmMixed, WithoutBlockZeroInAPartitionNothingIsExchanged)
{
    auto m = makeReady({{4, 9, 6, Style(1)}, {10, 13, 4, Style(3)}});
    SchemePowerUp(*m, kBlocks, {});
    host().setCurrentOp(3);
    EXPECT_EQ(translate(*m, 13), (DeviceBlocks{13, 13, 13, 13}));
    const PageAnswer a = pageData(*m, 13, 5);
    EXPECT_EQ(a.buf[0], window.data() + 5 * kPageBytes);
}

// ---------------------------------------------------------------- the map pages

TEST_F(BbmMixed, TheMapCopyOfTheDevicesLastBlockIsSignedBbt0WhereverItLands)
{
    auto m = makeReady({{0, 999, 990, Style(1)}, {1000, 1023, 4, Style(2)}});
    SchemePowerUp(*m, kBlocks, {{{}, {1023}, {5}, {}}});
    EXPECT_EQ(translate(*m, 1023), (DeviceBlocks{1023, 1022, 1023, 1023}));
    const PageAnswer a = pageData(*m, 1023);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
    // Block 1023: chunk 0 byte 255, bits 6-7; block 5: byte 1, bits 2-3.
    ExpectMapPage(a.buf[0], "Bbt0", {});
    ExpectMapPage(a.buf[1], "Bbt0", {{255, 0x3F}});
    ExpectMapPage(a.buf[2], "Bbt0", {{1, 0xF3}});
    // The copy below it is a mirror; pages behind the map page are the image's.
    ExpectMapPage(pageData(*m, 1022).buf[3], "1tbB", {});
    EXPECT_EQ(pageData(*m, 1023, 1).mode, Mode::DATA_MODE_GANG);
}

TEST_F(BbmMixed, AMapOfAnExactMultipleOfThePagesEntriesTakesNoFurtherImagePage)
{
    // 8192 blocks fill page 0's four chunks exactly: page 1 stays the image's.
    auto m = makeReady({{0, 99, 90, Style(1)}, {100, 109, 10, Style(3)}}, 8192);
    SchemePowerUp(*m, 8192, {{{8191}, {}, {}, {}}});
    const PageAnswer a = pageData(*m, 100, 0);
    ASSERT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
    // Block 8191: chunk 3, entry 2047, byte 511, bits 6-7.
    ExpectMapPage(a.buf[0], "1tbB", {{3 * 528 + 511, 0x3F}});
    const PageAnswer next = pageData(*m, 100, 1);
    EXPECT_EQ(next.mode, Mode::DATA_MODE_GANG);
    EXPECT_EQ(next.buf[0], window.data() + kPageBytes);
    EXPECT_EQ(m->BB_TableGetNumPages(), 10);
}

TEST_F(BbmMixed, ALargerMapNumbersItsSecondPageOnAndIsReadBackAsWritten)
{
    // 10000 blocks: two map pages a copy; page 1's chunk 0 holds blocks 8192 on.
    auto m = makeReady({{0, 99, 90, Style(1)}, {100, 101, 2, Style(3)}}, 10000);
    ASSERT_EQ(m->BB_TableGetNumPages(), 4);
    SchemePowerUp(*m, 10000, {{{9000, 3}, {}, {}, {8192}}});
    const PageAnswer p0 = pageData(*m, 100, 0);
    ExpectMapPage(p0.buf[0], "1tbB", {{0, 0x3F}});
    std::vector<u16> pages[2][kNumSockets];
    for (int s = 0; s < kNumSockets; ++s)
        pages[0][s] = Words(p0.buf[s]);
    const PageAnswer p1 = pageData(*m, 100, 1);
    // Block 9000 = 8192 + 808: chunk 0 byte 202, bits 0-1; block 8192: byte 0.
    ExpectMapPage(p1.buf[0], "1tbB", {{202, 0xFC}});
    ExpectMapPage(p1.buf[3], "1tbB", {{0, 0xFC}});
    for (int s = 0; s < kNumSockets; ++s)
        pages[1][s] = Words(p1.buf[s]);

    // Read back from the copies at blocks 100 and 101, page by page.
    ASSERT_EQ(m->BB_InitialHandleBBMark(), 1);
    for (int n = 0; n < 4; ++n) {
        int blk = -1, page = -1;
        ASSERT_EQ(m->BB_TableQueryPage(n, blk, page), 1);
        EXPECT_EQ(blk, 100 + n / 2);
        EXPECT_EQ(page, n % 2);
        u16* words[kNumSockets];
        for (int s = 0; s < kNumSockets; ++s)
            words[s] = pages[page][s].data();
        EXPECT_EQ(m->BB_TableAnalyzeResult(n, words), 1);
    }
    std::vector<u8> info(10000, 0);
    ASSERT_EQ(m->BB_GetBadBlockInfo(info.data()), 1);
    EXPECT_EQ(info[3], 0x1);
    EXPECT_EQ(info[9000], 0x1);
    EXPECT_EQ(info[8192], 0x8);
    EXPECT_EQ(std::count(info.begin(), info.end(), 0), 10000 - 3);
}

// ---------------------------------------------------------------- read-back

TEST_F(BbmMixed, TheReadBackTakesOnlyIntactSignedPagesAndCountsAnyClearedBit)
{
    auto m = makeReady({{0, 99, 90, Style(1)}, {1020, 1023, 4, Style(2)}});
    SchemePowerUp(*m, kBlocks, {{{7}, {}, {}, {}}});
    const std::vector<u16> good = Words(pageData(*m, 1023).buf[0]);
    int blk = -1, page = -1;
    ASSERT_EQ(m->BB_TableQueryPage(0, blk, page), 1);
    EXPECT_EQ(blk, 1020);
    ASSERT_EQ(m->BB_TableQueryPage(3, blk, page), 1);
    EXPECT_EQ(blk, 1023);
    EXPECT_EQ(m->BB_TableQueryPage(4, blk, page), 0);

    // An entry of 01 (block 9: byte 2, bits 2-3) with its parity made anew by the test's encoder.
    std::vector<u16> oneBit = good;
    oneBit[2] = 0xF7;
    {
        const std::vector<u8> data(oneBit.begin(), oneBit.begin() + 512);
        const std::vector<u8> parity = refcodes::BbMapParity(data.data());
        std::copy(parity.begin(), parity.end(), oneBit.begin() + 518);
    }
    std::vector<u16> badSignature = good;
    badSignature[514] = 'X';
    std::vector<u16> badParity = good;
    badParity[520] ^= 0x01;
    std::vector<u16> badData = good;
    badData[100] = 0x00;

    struct Case {
        const char* what;
        const std::vector<u16>* page;
        int answer;
        std::vector<u32> bad;
        const char* debugLine;
    };
    const Case cases[] = {
        {"intact", &good, 1, {7}, nullptr},
        {"01 counts bad", &oneBit, 1, {7, 9}, nullptr},
        {"signature", &badSignature, 0, {}, "BBMgr_MixedStyleMPF::BB_TableAnalyzeResult signature check error\n"},
        {"parity", &badParity, 0, {}, "BBMgr_MixedStyleMPF::BB_TableAnalyzeResult ECC check error\n"},
        {"data", &badData, 0, {}, "BBMgr_MixedStyleMPF::BB_TableAnalyzeResult ECC check error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DebugCapture debug;
        ASSERT_EQ(m->BB_InitialHandleBBMark(), 1);
        std::vector<u16> copies[kNumSockets] = {*c.page, *c.page, *c.page, *c.page};
        u16* words[kNumSockets] = {copies[0].data(), copies[1].data(), copies[2].data(), copies[3].data()};
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(m->BB_TableAnalyzeResult(n, words), 1);
        EXPECT_EQ(m->BB_TableAnalyzeResult(4, words), 0);
        std::vector<u8> info(kBlocks, 0xAA);
        ASSERT_EQ(m->BB_GetBadBlockInfo(info.data()), c.answer);
        if (c.answer == 1) {
            for (u32 b = 0; b < kBlocks; ++b)
                EXPECT_EQ(info[b], std::find(c.bad.begin(), c.bad.end(), b) != c.bad.end() ? 0xF : 0) << b;
        }
        if (c.debugLine != nullptr) {
            EXPECT_NE(debug.all().find(c.debugLine), std::string::npos);
        }
    }
    EXPECT_EQ(m->BB_GetBadBlockInfo(nullptr), 0);
}

TEST_F(BbmMixed, EveryMapPageMustBeReadIntactOnEverySocketInTheRun)
{
    auto m = makeReady({{0, 99, 90, Style(1)}, {100, 101, 2, Style(3)}}, 10000);
    SchemePowerUp(*m, 10000, {});
    std::vector<u16> p0 = Words(pageData(*m, 100, 0).buf[0]);
    std::vector<u16> p1 = Words(pageData(*m, 100, 1).buf[0]);
    std::vector<u16> broken = p0;
    broken[0] = 0x00;
    auto readAll = [&](const std::vector<u16>& first, u8 runMask) {
        host().setRunSockets(runMask);
        host().prepareRun();
        m->BB_InitialHandleBBMark();
        for (int n = 0; n < 4; ++n) {
            std::vector<u16> copy = n % 2 == 0 ? first : p1;
            u16* words[kNumSockets] = {copy.data(), copy.data(), copy.data(), copy.data()};
            m->BB_TableAnalyzeResult(n, words);
        }
        std::vector<u8> info(10000, 0);
        return m->BB_GetBadBlockInfo(info.data());
    };
    EXPECT_EQ(readAll(p0, 0xF), 1);
    // Page 1 intact in both copies, page 0 in neither: the map is not known.
    EXPECT_EQ(readAll(broken, 0xF), 0);
    // A socket out of the run is not asked for.
    {
        m->BB_InitialHandleBBMark();
        host().setRunSockets(0xF);
        host().prepareRun();
        for (int n = 0; n < 4; ++n) {
            std::vector<u16> good = n % 2 == 0 ? p0 : p1;
            std::vector<u16> bad = n % 2 == 0 ? broken : p1;
            u16* words[kNumSockets] = {good.data(), good.data(), bad.data(), good.data()};
            m->BB_TableAnalyzeResult(n, words);
        }
        std::vector<u8> info(10000, 0);
        EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 0);
        host().setRunSockets(0xB);
        host().prepareRun();
        EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 1);
    }
}

// ---------------------------------------------------------------- power-up failures

TEST_F(BbmMixed, TooManyBadBlocksInAPartitionFailTheSocket)
{
    auto m = makeReady({{0, 9, 8, Style(1)}, {10, 19, 10, 0x00010000u}});
    const auto r = SchemePowerUp(*m, kBlocks, {{{}, {1, 2}, {11, 12}, {11}}});
    EXPECT_EQ(r.readNotify, 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"7/0x4/0/1"}));
    const std::vector<std::string>& log = host().eventLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "There are too many bad blocks(2) in partition#1 on DUT2, only #1 BB allowed\n"),
              log.end());
}

TEST_F(BbmMixed, ABudgetAboveTheSpareBlocksFailsTheSocketWhoseDataWouldLeaveThePartition)
{
    // Budgets of 5 with 2 spare blocks: three bad blocks push the skip partition's last block to
    // block 10 and the top-down partition's first below block 10, into the other's blocks.
    struct Case {
        std::vector<Part> parts;
        std::vector<u32> bad;
        const char* text;
    };
    const Case cases[] = {
        {{{0, 9, 8, 0x00050001u}, {10, 19, 10, Style(0)}},
         {1, 2, 3},
         "There are too many bad blocks(3) in partition#0 on DUT0, only #2 BB allowed\n"},
        {{{0, 9, 10, Style(0)}, {10, 19, 8, 0x00050002u}},
         {17, 18, 19},
         "There are too many bad blocks(3) in partition#1 on DUT0, only #2 BB allowed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        host().clearFeature("QMP Partition 2 Attribute");
        auto m = makeReady(c.parts);
        const size_t before = host().failCalls().size();
        SchemePowerUp(*m, kBlocks, {{c.bad, {}, {}, {}}});
        const std::vector<std::string> fails = FailCallTexts(host());
        EXPECT_EQ(std::vector<std::string>(fails.begin() + long(before), fails.end()),
                  (std::vector<std::string>{"6/0x1/0/1"}));
        const std::vector<std::string>& log = host().eventLog();
        EXPECT_NE(std::find(log.begin(), log.end(), c.text), log.end());
    }
}

TEST_F(BbmMixed, FailingTheLastSocketIsAnswered)
{
    auto m = makeReady({{0, 9, 8, Style(1)}});
    host().scriptFailAnswers({false});
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{{1, 2, 3}, {}, {}, {}}}).readNotify, 1);
}

// ---------------------------------------------------------------- refusals

TEST_F(BbmMixed, InitializeRefusals)
{
    host().setBlockCount(kBlocks);
    struct Case {
        const char* what;
        std::vector<Part> parts;
        u32 failAfter;  // host allocations before one fails (0: none fails)
        const char* geometry;
        u32 code;
        const char* text;
    };
    const Case cases[] = {
        {"end beyond the device", {{0, 1025, 90}}, 0, "x8-2k", 553, "Partition End Address exceeds device size."},
        {"first page buffer", {{0, 99, 90}}, 1, "x8-2k", 553, "No Enough memory allocated\n"},
        {"scratch page", {{0, 99, 90}}, 5, "x8-2k", 553, "No Enough memory allocated\n"},
        {"bad-block array", {{0, 99, 90}}, 6, "x8-2k", 32, "assert failed: m_BadBlockInfo_p"},
        {"map chunks on small pages", {{0, 9, 5, Style(3)}}, 0, "small", 553, nullptr},
        {"more data than blocks",
         {{0, 9, 11, Style(2)}},
         0,
         "x8-2k",
         553,
         "QMP Partition 1 Length: 11 blocks of data do not fit in blocks 0 to 9"},
        {"partitions sharing blocks",
         {{0, 9, 8}, {9, 19, 8}},
         0,
         "x8-2k",
         553,
         "QMP Partition 2 Start: blocks 9 to 19 overlap partition 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setParts(c.parts);
        BB_SCHEME_PARAMS p = std::string(c.geometry) == "small" ? params(64, 64) : deviceParams(c.geometry);
        MixedProbe m(p);
        if (c.failAfter != 0)
            host().failAllocs(c.failAfter - 1);
        const auto r = init(m);
        host().clearAllocFailures();
        ASSERT_FALSE(r.ok && r.result == 0);
        EXPECT_EQ(lastError().code, c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(lastError().text, c.text);
        }
    }
    // An end equal to the device's block count passes; so do small pages without map partitions.
    setParts({{0, 1024, 90}});
    MixedProbe atEnd(deviceParams("x8-2k"));
    EXPECT_TRUE(init(atEnd).ok);
    setParts({{0, 9, 5, Style(1)}});
    MixedProbe small(params(64, 64));
    EXPECT_TRUE(init(small).ok);
}

TEST_F(BbmMixed, AnImageWithDataOutsideEveryPartitionIsRefusedAtInitialize)
{
    constexpr u32 kImageBlocks = 12;
    struct Case {
        const char* what;
        std::vector<Part> parts;
        std::vector<u32> withData;   // image blocks with one byte 0x12 in their last page
        std::vector<u32> hostOff;    // blocks the host does not select
        const char* text;            // nullptr: accepted
    };
    const Case cases[] = {
        {"no partition at all", {}, {0}, {}, "Image block 0 holds data but lies in no partition"},
        {"in front of the partitions",
         {{2, 5, 4, Style(1)}},
         {2, 1},
         {},
         "Image block 1 holds data but lies in no partition"},
        {"between two partitions",
         {{0, 3, 4, Style(1)}, {6, 9, 4, Style(0)}},
         {0, 4},
         {},
         "Image block 4 holds data but lies in no partition"},
        {"behind a packed partition's data",
         {{0, 9, 8, Style(1, true)}},
         {7, 8},
         {},
         "Image block 8 holds data but lies in no partition"},
        // A partition's padding is not programmed and not looked at.
        {"in a partition's padding behind its data", {{0, 9, 8, Style(1)}}, {7, 9}, {}, nullptr},
        {"in a style-2 partition's padding", {{0, 1, 2, Style(1)}, {2, 9, 6, Style(2)}}, {2, 3}, {}, nullptr},
        {"data in the partitions only", {{0, 3, 4, Style(1)}, {6, 9, 4, Style(3)}}, {0, 3, 6, 9}, {}, nullptr},
        {"data where the host selects nothing", {{2, 5, 4, Style(1)}}, {0, 1, 11}, {0, 1, 11}, nullptr},
        {"an erased image", {}, {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image(size_t(kImageBlocks) * kPages * kPageBytes, 0xFF);
        for (u32 b : c.withData)
            image[(size_t(b) * kPages + kPages - 1) * kPageBytes + 2047] = 0x12;
        host().setImage(image);
        auto m = make(c.parts, kImageBlocks);
        host().setAllBlockFlags(1, 1);
        for (u32 b : c.hostOff)
            host().SetBlockFlag(1, b, 0);
        const auto r = init(*m);
        if (c.text == nullptr) {
            EXPECT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
            for (u32 b = 0; b < kImageBlocks; ++b) {
                if (m->FindPartition(b) == BBMgr_MixedStyleMPF::kNoPartition) {
                    EXPECT_EQ(host().GetBlockFlag(1, b), 0) << b;
                }
            }
            continue;
        }
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, 41u);
        EXPECT_EQ(r.error->text, c.text);
    }
}

TEST_F(BbmMixed, DestructionGivesEveryBufferBackAndNamesTheClassTree)
{
    const size_t before = host().outstandingAllocs();
    {
        auto m = makeReady({{0, 9, 8, Style(3)}});
        EXPECT_EQ(host().outstandingAllocs(), before + 6);
        DebugCapture debug;
        m.reset();
        EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_MixedStyleMPF: dtor\n", "BadBlockMgr: dtor\n"}));
    }
    EXPECT_EQ(host().outstandingAllocs(), before);
}

}  // namespace
