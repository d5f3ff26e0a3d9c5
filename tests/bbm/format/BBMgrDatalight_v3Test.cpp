// "Datalight FlashFX Pro 3.0": the reserved area from the device size and its checks, the
// block-map pages byte by byte (header parity bits, map entries, the 16-bit exchange), where the
// copies and replacements go for each kind of bad block, the translation, the mark descriptor,
// the parity bit and the line/column code against the textbook Hamming code, and the sockets
// the reserved area cannot serve.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bbm/format/BBMgrDatalight_v3.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

class Datalight : public Probe<BBMgrDatalight_v3> {
public:
    using Probe<BBMgrDatalight_v3>::Probe;
    using BBMgrDatalight_v3::m_bmp;
};

// 1024 blocks of 8 pages of 512 + 16 bytes (8-bit): 24 reserved blocks, 1000-1023.
BB_SCHEME_PARAMS Small1024(FlashProgAPI* api) { return DeviceParams(api, 512, 8, 1024, 1024); }
// 1024 blocks of 64 pages of 1024 + 32 words (16-bit): 128 KiB blocks.
BB_SCHEME_PARAMS Wide1024(FlashProgAPI* api)
{
    BB_SCHEME_PARAMS p = DeviceParams(api, 1024, 16, 1024, 1024);
    p.pages_per_blk = 64;
    return p;
}

// The page's sequence bytes for a header of client count / size code / reserved count (parity
// bits already in) and the map entries given (the others free).
Bytes SequencePage(const std::string& headerHex, const std::vector<u32>& map, size_t mainBytes, size_t pageBytes)
{
    Bytes page(pageBytes, 0xFF);
    const Bytes h = HexBytes(headerHex);
    std::copy(h.begin(), h.end(), page.begin());
    for (size_t k = 0; k < map.size(); ++k)
        for (int i = 0; i < 4; ++i)
            page[32 + 4 * k + static_cast<size_t>(i)] = static_cast<u8>(map[k] >> (8 * i));
    (void)mainBytes;
    return page;
}

// The 8-bit 1024-block header: 1000 clients (E8 03 00 80), size code 4096 (00 10: one bit set),
// 24 reserved (18 80), page size 512.
const char* const kHeaderCopy0 =
    "DB C0 95 77 7A 5C F7 2C  E8 03 00 80  00 10  00 00  E8 03 00 80  00 10  00 02  FF FF  18 80  18 80  FF FF";
const char* const kHeaderCopy1 =
    "DB C0 95 77 7A 5C F7 2C  E8 03 00 80  00 10  FF FF  E8 03 00 80  00 10  00 02  FF FF  18 80  18 80  FF FF";

class BbmDatalightV3 : public ReplaceFixture {
protected:
    std::unique_ptr<Datalight> ready(const BB_SCHEME_PARAMS& p)
    {
        m_params = p;
        auto m = std::make_unique<Datalight>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    size_t pageBytes() const { return static_cast<size_t>(m_params.page_size + m_params.spare_sz) * m_params.data_width / 8; }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window, pageBytes()); }
    std::vector<u32> translate(BadBlockMgr& m, u32 img)
    {
        u32 dev[kNumSockets] = {};
        const auto r = host().call([&] { return m.BlockNumTranslate(img, dev); });
        EXPECT_TRUE(r.ok);
        return {dev[0], dev[1], dev[2], dev[3]};
    }
    bool logged(const std::string& line) const
    {
        const auto& log = const_cast<BbmDatalightV3*>(this)->host().eventLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    BB_SCHEME_PARAMS m_params{};
    ImagePageInfo m_window{};
};

// ---------------------------------------------------------------- codes

TEST(DatalightCodes, DclEccGenerateReferenceVectorsAndTheTextbookCode)
{
    const Bytes zeros(512, 0x00), ones(512, 0xFF);
    Bytes single(512, 0x00);
    single[0] = 0x01;
    EXPECT_EQ(BBMgrDatalight_v3::DclEccGenerate(zeros.data(), 512), 0xFFFFFFFFu);
    EXPECT_EQ(BBMgrDatalight_v3::DclEccGenerate(ones.data(), 512), 0xFFFFFFFFu);
    EXPECT_EQ(BBMgrDatalight_v3::DclEccGenerate(single.data(), 512), 0xAAAAAAAAu);

    // Bits 0-5 are the complemented textbook column parities, bits 6-23 its complemented line
    // parities; above them the pairs of index bits 9-12 (empty "set" groups): even member the
    // complemented parity of the whole sector, odd member 1.
    std::mt19937 gen(76);
    for (int round = 0; round < 50; ++round) {
        Bytes data(512);
        for (u8& b : data)
            b = static_cast<u8>(gen());
        const auto ref = refcodes::SmartMedia512(data.data(), true);
        const u32 v = u32(ref[0]) | u32(ref[1]) << 8 | u32(ref[2]) << 16;
        int total = 0;
        for (u8 b : data)
            total ^= __builtin_popcount(b) & 1;
        u32 want = (v >> 18) & 0x3F;
        want |= (v & 0x3FFFF) << 6;
        for (int k = 9; k <= 12; ++k)
            want |= u32(total ^ 1) << (6 + 2 * k) | 1u << (7 + 2 * k);
        ASSERT_EQ(BBMgrDatalight_v3::DclEccGenerate(data.data(), 512), want) << "round " << round;
    }
}

TEST_F(BbmDatalightV3, InsertParityBitSetsOddParityAndRefusesBitsOutsideTheField)
{
    Datalight m(Small1024(&host()));
    struct Case {
        u32 value;
        int mode, bit;
        u32 want;
    };
    const Case wide[] = {
        {1000, 1, 31, 0x800003E8},        // six ones: the bit makes them odd
        {0x800003E9, 1, 31, 0x000003E9},  // seven ones without bit 31
        {17, 1, 15, 0x8011},              // two ones
        {7, 0, 3, 0xF},                   // even parity: three ones get the bit
        {6, 0, 3, 0x6},
    };
    for (const Case& c : wide) {
        u32 v = c.value;
        ASSERT_TRUE(host().call([&] { m.InsertParityBit(v, c.mode, c.bit); }).ok);
        EXPECT_EQ(v, c.want) << c.value << " bit " << c.bit;
    }
    u16 narrow = 24;  // two ones
    ASSERT_TRUE(host().call([&] { m.InsertParityBit(narrow, 1, 15); }).ok);
    EXPECT_EQ(narrow, 0x8018);

    u32 v = 1;
    u16 n = 1;
    for (const auto& r : {host().call([&] { m.InsertParityBit(v, 1, 32); }), host().call([&] { m.InsertParityBit(n, 1, 16); }),
                          host().call([&] { m.InsertParityBit(v, 1, -1); })}) {
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "parity bit location invalid");
    }
}

TEST(DatalightCodes, BlockSizeCodeIsTheLogarithmFrom32KiBTo2MiBAndTheSizeOtherwise)
{
    const std::pair<u64, u32> cases[] = {{32768, 15}, {65536, 16}, {131072, 17}, {262144, 18}, {524288, 19},
                                         {1048576, 20}, {2097152, 21}, {16384, 16384}, {4096, 4096}, {98304, 98304}};
    for (const auto& c : cases)
        EXPECT_EQ(DatalightBmpPage::BlockSizeCode(c.first), c.second) << c.first;
}

// ---------------------------------------------------------------- layout

TEST_F(BbmDatalightV3, ReservedAreaIsTheTop24Of1024BlocksAndTheCopiesAreImageBlocks1000And1001)
{
    host().setBlockCount(1024);
    host().clearFlagLog();
    auto m = ready(Small1024(&host()));
    EXPECT_EQ(m->m_blk_bad_max, 24u);
    EXPECT_EQ(m->m_bmp.m_rba.m_usRBAStartNo, 1000u);
    EXPECT_EQ(m->m_bmp.m_bmp_img_blk, 1000u);
    EXPECT_EQ(m->NumBlocksProgGet(), 1002u);
    EXPECT_EQ(m->NumBlocksReadGet(), 1000u);
    EXPECT_EQ(m->LayoutImageBlocks().first, 1000u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 1001u);
    // Both blocks are the scheme's in every byte: no image data may lie there.
    EXPECT_EQ(m->ReplacedImageBlocks().first, 1000u);
    EXPECT_EQ(m->ReplacedImageBlocks().last, 1001u);
    EXPECT_EQ(m->ReplacedImagePagesCount(), 0u);
    // Program flags of the two copies only, then one commit.
    const auto& flags = host().flagLog();
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[0].kind, 1);
    EXPECT_EQ(flags[0].block, 1000u);
    EXPECT_EQ(flags[1].kind, 1);
    EXPECT_EQ(flags[1].block, 1001u);
    ASSERT_EQ(host().commitPositions().size(), 1u);
    EXPECT_EQ(host().commitPositions()[0], 2u);
    EXPECT_TRUE(logged("Max user data size = 4224000 bytes"));  // 528 x 8 pages x 1000 blocks
    // The spare area goes with the copies even where the image's pages have none.
    EXPECT_EQ(m->NumWordsProgPerPageGet(999, 0), 528u);
    EXPECT_EQ(m->NumWordsProgPerPageGet(1000, 3), 528u);
    EXPECT_EQ(m->NumWordsReadPerPageGet(1000, 0), 528u);

    // 2048 and 4096 blocks reserve 48 and 96.
    for (const auto& c : {std::pair<u32, u32>{2048, 48}, {4096, 96}}) {
        Datalight big(DeviceParams(&host(), 2048, 8, c.first, c.first));
        ASSERT_TRUE(init(big).ok);
        EXPECT_EQ(big.m_blk_bad_max, c.second);
        EXPECT_EQ(big.NumBlocksProgGet(), c.first - c.second + 2);
    }
}

TEST_F(BbmDatalightV3, LayoutsItCannotHoldAreRefusedAtInitialize)
{
    struct Case {
        const char* what;
        BB_SCHEME_PARAMS p;
        const char* text;
    };
    BB_SCHEME_PARAMS tooLarge = Small1024(&host());
    tooLarge.img_blocks = 1025;
    // An image smaller than the reserved area would wrap the copies' image block.
    BB_SCHEME_PARAMS tooSmall = Small1024(&host());
    tooSmall.img_blocks = 20;
    // 64-byte pages have 8 map entries for 24 reserved blocks: the map would be indexed past.
    BB_SCHEME_PARAMS smallMap = Small1024(&host());
    smallMap.page_size = 64;
    const Case cases[] = {
        {"image beyond the device", tooLarge, "Image blks exceed device blks"},
        {"image within the reserved area", tooSmall, "Image blks less than UBA start plus RBA blks"},
        {"map smaller than the reserved area", smallMap, "Reserved area exceeds the block map."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Datalight m(c.p);
        const auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
}

// ---------------------------------------------------------------- pages and placement

TEST_F(BbmDatalightV3, WithoutBadBlocksTheCopiesTakeTheTopTwoBlocks)
{
    auto m = ready(Small1024(&host()));
    ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
    EXPECT_EQ(translate(*m, 1000), (std::vector<u32>{1022, 1022, 1022, 1022}));
    EXPECT_EQ(translate(*m, 1001), (std::vector<u32>{1023, 1023, 1023, 1023}));
    EXPECT_EQ(translate(*m, 999), (std::vector<u32>{999, 999, 999, 999}));

    const PageAnswer copy0 = ask(*m, 1000, 0), copy1 = ask(*m, 1001, 0);
    const std::vector<u32> map = {0x7FFFFFFF, 0x7FFFFFFF};
    for (int s = 0; s < kNumSockets; ++s) {
        EXPECT_EQ(copy0.bytes[s], SequencePage(kHeaderCopy0, map, 512, 528)) << s;
        EXPECT_EQ(copy1.bytes[s], SequencePage(kHeaderCopy1, map, 512, 528)) << s;
    }
    EXPECT_EQ(copy0.mode, BadBlockMgr::DATA_MODE_PER_DUT);
    EXPECT_NE(copy0.pointers[0], copy0.pointers[1]);
    // Every other page of the copies is erased, spare included, one page for all sockets.
    for (u32 page = 1; page < 8; ++page) {
        const PageAnswer a = ask(*m, 1001, page);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_TRUE(a.shared);
        EXPECT_EQ(a.bytes[0], Bytes(528, 0xFF)) << page;
    }
}

TEST_F(BbmDatalightV3, CopiesAndReplacementsPerKindOfBadBlock)
{
    struct Case {
        const char* what;
        std::vector<u32> bad;      // socket index 0; the others have none
        u32 copy0;                 // device block of copy 0
        std::vector<u32> map;      // the map's first entries
        std::vector<std::pair<u32, u32>> replaced;  // data block -> replacement
    };
    const u32 C = 0x7FFFFFFF, B = 0x7FFFFFFE, R = 0x80000000, F = 0xFFFFFFFF;
    const Case cases[] = {
        {"last block bad", {1023}, 1021, {B, C, C, F}, {}},
        {"data blocks 5 and 9", {5, 9}, 1022, {C, C, R + 5, R + 9, F}, {{5, 1021}, {9, 1020}}},
        // No pair at 1023/1022: the copies go to 1021/1020 and block 7 takes the top block.
        {"second block bad", {7, 1022}, 1020, {R + 7, B, C, C, F}, {{7, 1023}}},
        {"bad reserved blocks skipped by replacements", {3, 4, 1020, 1021}, 1022,
         {C, C, B, B, R + 3, R + 4, F}, {{3, 1019}, {4, 1018}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready(Small1024(&host()));
        ASSERT_TRUE(powerUp(*m, 1024, Lists(c.bad)).ok);
        EXPECT_EQ(translate(*m, 1000), (std::vector<u32>{c.copy0, 1022, 1022, 1022}));
        EXPECT_EQ(translate(*m, 1001), (std::vector<u32>{c.copy0 + 1, 1023, 1023, 1023}));
        for (const auto& r : c.replaced)
            EXPECT_EQ(translate(*m, r.first), (std::vector<u32>{r.second, r.first, r.first, r.first})) << r.first;
        const PageAnswer copy0 = ask(*m, 1000, 0);
        EXPECT_EQ(copy0.bytes[0], SequencePage(kHeaderCopy0, c.map, 512, 528));
        EXPECT_EQ(copy0.bytes[1], SequencePage(kHeaderCopy0, {C, C}, 512, 528));
    }
    // The bad reserved block is posted with the socket index and its map index.
    EXPECT_TRUE(logged("RBA area bad blocks - Skt:0 Index:0"));
    EXPECT_TRUE(logged("RBA area bad blocks - Skt:0 Index:3"));
}

TEST_F(BbmDatalightV3, SixteenBitPagesHoldEveryWordExchangedAndTheMarkDescriptor)
{
    auto m = ready(Wide1024(&host()));
    ASSERT_TRUE(powerUp(*m, 1024, Lists({}, {12})).ok);
    // Block size 2048 x 64 = 128 KiB: code 17 with its parity bit (0x8011), page size 2048.
    const Bytes header = HexBytes(
        "C0 DB 77 95 5C 7A 2C F7  03 E8 80 00  80 11  00 00  03 E8 80 00  80 11  08 00  FF FF  80 18  80 18  FF FF"
        "FF FF 7F FF  FF FF 7F FF  00 0C 80 00  FF FF FF FF");
    const PageAnswer copy0 = ask(*m, 1000, 0);
    ASSERT_EQ(copy0.bytes[1].size(), 2112u);
    EXPECT_EQ(Bytes(copy0.bytes[1].begin(), copy0.bytes[1].begin() + static_cast<long>(header.size())), header);
    EXPECT_EQ(Bytes(copy0.bytes[1].begin() + 48, copy0.bytes[1].end()), Bytes(2112 - 48, 0xFF));
    EXPECT_EQ(translate(*m, 12), (std::vector<u32>{12, 1021, 12, 12}));

    ASSERT_EQ(m->HasSpecialBBmark(), 1);
    const BBMarkDescriptor* d = m->GetSpecialBBmark();
    ASSERT_NE(d, nullptr);
    // Entries 3-5 and 7-8 are set too: the mark check walks them.
    EXPECT_EQ(std::vector<u16>(d, d + 9), (std::vector<u16>{3, 0, 3, 0, 0, 0, 15, 0, 0}));

    Datalight narrow(Small1024(&host()));
    ASSERT_TRUE(init(narrow).ok);
    EXPECT_EQ(narrow.HasSpecialBBmark(), 0);
    EXPECT_EQ(narrow.GetSpecialBBmark(), nullptr);
}

// ---------------------------------------------------------------- sockets the area cannot serve

TEST_F(BbmDatalightV3, ASocketTheReservedAreaCannotServeIsFailedWithoutAMapAndTheOthersGoOn)
{
    // 23 data-area bad blocks: more than the 22 replacement blocks (24 less the two copies).
    std::vector<u32> many;
    for (u32 b = 100; b < 123; ++b)
        many.push_back(b);
    // Every other reserved block bad from 1022 down to 1002: no two adjacent free blocks left
    // for the copies.
    std::vector<u32> comb;
    for (u32 b = 1002; b <= 1022; b += 2)
        comb.push_back(b);
    struct Case {
        const char* what;
        std::vector<u32> bad;
        std::string line;
    };
    const Case cases[] = {
        {"too many bad blocks", many, "Reserved block array too small, need:23 blocks on DUT2 \n"},
        {"no place for the copies", comb, "No two adjacent free blocks for the block map on DUT2 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready(Small1024(&host()));
        const size_t calls = host().failCalls().size();
        const auto r = powerUp(*m, 1024, Lists({5}, c.bad));
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(logged(c.line));
        ASSERT_EQ(host().failCalls().size(), calls + 1);
        EXPECT_EQ(host().failCalls().back().socketMask, 0x2);
        EXPECT_EQ(host().failCalls().back().address, 0u);
        EXPECT_EQ(host().failCalls().back().data, 1u);
        // No page for the failed socket; the others have theirs.
        const PageAnswer copy0 = ask(*m, 1000, 0);
        EXPECT_TRUE(copy0.bytes[1].empty());
        EXPECT_EQ(copy0.bytes[0], SequencePage(kHeaderCopy0, {0x7FFFFFFF, 0x7FFFFFFF, 0x80000005}, 512, 528));
        EXPECT_EQ(translate(*m, 5)[0], 1021u);
    }
}

TEST_F(BbmDatalightV3, PowerUpAnswersOneWhenTheFailedSocketWasTheLast)
{
    std::vector<u32> many;
    for (u32 b = 100; b < 123; ++b)
        many.push_back(b);
    host().setRunSockets(0x1);
    auto m = ready(Small1024(&host()));
    const auto r = powerUp(*m, 1024, Lists(many));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 1);
}

TEST_F(BbmDatalightV3, RequestsOutsideTheLayout)
{
    auto m = ready(Small1024(&host()));
    ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
    u32 dev[kNumSockets] = {};
    const auto t = host().call([&] { return m->BlockNumTranslate(1002, dev); });
    ASSERT_TRUE(t.error.has_value());
    EXPECT_EQ(t.error->code, 40u);
    BadBlockMgr::DATA_MODE_E mode;
    u8* buf[kNumSockets] = {};
    const auto p = host().call([&] { return m->PageDataGet(1002, 0, mode, buf, m_window); });
    ASSERT_TRUE(p.error.has_value());
    EXPECT_EQ(p.error->code, 32u);
    EXPECT_EQ(p.error->text, "assert failed: bmp_copy<2 && bmp_copy>=0");
}

TEST_F(BbmDatalightV3, EveryBufferIsCheckedAndGivenBack)
{
    // The lists (four), two page copies per socket, the blank page, the descriptor, then the map
    // at power-up: each missing one stops the run with error 553.
    for (u32 after = 0; after < 11; ++after) {
        SCOPED_TRACE("allocation " + std::to_string(after));
        const size_t before = host().outstandingAllocs();
        {
            Datalight m(Wide1024(&host()));
            host().failAllocs(after, 1);
            auto r = init(m);
            if (r.ok)
                r = powerUp(m, 1024, Lists({}));
            host().clearAllocFailures();
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, after == 10 ? "Malloc is not successful." : BadBlockMgr::kNoMemoryText);
        }
        EXPECT_EQ(host().outstandingAllocs(), before);
    }
}

TEST_F(BbmDatalightV3, DestructorAnnouncesItselfThenTheBase)
{
    DebugCapture capture;
    { Datalight m(Small1024(&host())); }
    EXPECT_EQ(capture.pieces(), (std::vector<std::string>{"BBMgrDatalight_v3: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
