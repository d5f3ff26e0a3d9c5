// "WSP NAND Training": the reserved area derived from the table size, the replacement of bad
// blocks upward from its start, the two table blocks from the device's top down, the table pages
// byte by byte as the device is to hold them (next free block, bit mask, bad-block table, the
// 22-bit code checked against a bit-by-bit reference and the stated vector, the 16-bit byte
// exchange), the layout checks, a socket whose table overflows, and the scheme's memory.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bbm/replace/BBMgr_MTK_WSP.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

class WspProbe : public Probe<BBMgr_MTK_WSP> {
public:
    using Probe<BBMgr_MTK_WSP>::Probe;
};

// 64 blocks of 8 pages, tables of 8 bytes: the reserved area is blocks 54-63 (8 replacements and
// the two table blocks), the image's blocks 0-53 its contents, its blocks 62 and 63 the tables.
constexpr u32 kBbtSize = 8;
constexpr u32 kMaskSize = 8;
constexpr u32 kRbaStart = 54;

// The code of a 256-byte unit, bit by bit: E1 bit i the XOR of the bits whose address
// (8 x byte + bit, bit 0 the least significant) has bit i set, E2 of those with it clear.
std::pair<u16, u16> UnitCode(const u8* unit)
{
    u16 e1 = 0, e2 = 0;
    for (u32 a = 0; a < 2048; ++a) {
        if (((unit[a / 8] >> (a % 8)) & 1) == 0)
            continue;
        for (int i = 0; i < 11; ++i) {
            if ((a >> i) & 1)
                e1 ^= static_cast<u16>(1u << i);
            else
                e2 ^= static_cast<u16>(1u << i);
        }
    }
    return {e1, e2};
}

// The page with the code of its first 2048 main bytes at spare bytes 8-15 of each 16-byte chunk.
Bytes WithCode(Bytes page, size_t mainBytes)
{
    for (size_t k = 0; k < 8; ++k) {
        const auto code = UnitCode(page.data() + 256 * k);
        u8* at = page.data() + mainBytes + 16 * (k / 2) + 8 + 4 * (k % 2);
        at[0] = static_cast<u8>(code.first);
        at[1] = static_cast<u8>(code.first >> 8);
        at[2] = static_cast<u8>(code.second);
        at[3] = static_cast<u8>(code.second >> 8);
    }
    return page;
}

void SwapPairs(Bytes& b)
{
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        std::swap(b[i], b[i + 1]);
}

// What a socket's table blocks hold, as the device stream carries it.
struct Tables {
    u32 nextFree;
    Bytes mask;   // kMaskSize bytes
    Bytes table;  // kBbtSize bytes
};

Tables Empty() { return {kRbaStart, Bytes(kMaskSize, 0xFF), Bytes(kBbtSize, 0xFF)}; }

class BbmWsp : public ReplaceFixture {
protected:
    void SetUp() override
    {
        ReplaceFixture::SetUp();
        host().setFeature("Bad Block Table Size", kBbtSize);
        host().setFeature("Bit Mask Table Size", kMaskSize);
    }
    std::unique_ptr<WspProbe> ready(const BB_SCHEME_PARAMS& p)
    {
        m_params = p;
        auto m = std::make_unique<WspProbe>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        m_image = PatternImage(p);
        m_window = WindowOver(m_image, p, 0, p.img_blocks);
        return m;
    }
    size_t pageBytes() const { return static_cast<size_t>(m_params.page_size + m_params.spare_sz) * m_params.data_width / 8; }
    size_t mainBytes() const { return static_cast<size_t>(m_params.page_size) * m_params.data_width / 8; }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window, pageBytes()); }
    Bytes imagePage(u32 blk, u32 page) const
    {
        const size_t at = (static_cast<size_t>(blk) * m_params.pages_per_blk + page) * pageBytes();
        return Bytes(m_image.begin() + static_cast<long>(at), m_image.begin() + static_cast<long>(at + pageBytes()));
    }
    // The image page of logical block blk patched as the scheme must: the field in the device's
    // byte stream (16-bit words exchanged around it), the code on pages of more than 512 words.
    Bytes patched(u32 blk, u32 page, const Tables& t) const
    {
        Bytes b = imagePage(blk, page);
        const bool wide = m_params.data_width == 16;
        if (wide)
            SwapPairs(b);
        if (page == 0) {
            b[12] = static_cast<u8>(t.nextFree);
            b[13] = static_cast<u8>(t.nextFree >> 8);
        } else if (page == 3) {
            std::copy(t.mask.begin(), t.mask.end(), b.begin());
        } else {
            std::copy(t.table.begin(), t.table.end(), b.begin());
        }
        if (m_params.page_size > 512)
            b = WithCode(std::move(b), mainBytes());
        if (wide)
            SwapPairs(b);
        return b;
    }
    // Both table blocks of every socket as t says; the pages without a table the shared image's.
    void expectTables(BadBlockMgr& m, const PerSocket<Tables>& t)
    {
        for (u32 blk : {62u, 63u}) {
            for (u32 page = 0; page < 8; ++page) {
                SCOPED_TRACE("block " + std::to_string(blk) + " page " + std::to_string(page));
                const PageAnswer a = ask(m, blk, page);
                ASSERT_EQ(a.result, 0);
                if (page == 0 || page == 3 || page == 4) {
                    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
                    for (int s = 0; s < kNumSockets; ++s)
                        EXPECT_EQ(a.bytes[s], patched(blk, page, t[s])) << "socket " << s;
                } else {
                    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
                    EXPECT_TRUE(a.shared);
                    EXPECT_EQ(a.bytes[0], imagePage(blk, page));
                }
            }
        }
    }
    std::vector<u32> translate(BadBlockMgr& m, u32 img)
    {
        u32 dev[kNumSockets] = {};
        EXPECT_EQ(m.BlockNumTranslate(img, dev), 0) << img;
        return std::vector<u32>(dev, dev + kNumSockets);
    }

    BB_SCHEME_PARAMS m_params{};
    Bytes m_image;
    ImagePageInfo m_window{};
};

struct PageKind {
    const char* name;
    u32 words;
    u8 width;
};
const PageKind kPageKinds[] = {{"512 x8 (no code)", 512, 8}, {"2048 x8", 2048, 8}, {"1024 x16", 1024, 16}};

// ---------------------------------------------------------------- layout

TEST_F(BbmWsp, TheReservedAreaFollowsFromTheTableSizeAndOnlyTheTableBlocksAreSelected)
{
    DebugCapture debug;
    auto m = ready(DeviceParams(&host(), 2048, 8));
    const std::vector<std::string> lines = debug.pieces();
    for (const char* line : {"BBMgr_MTK_WSP::ctor\n", "m_usBBTSize = 8\n", "m_usBitMaskSize = 8\n"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_EQ(m->m_blk_bad_max, kBbtSize);
    EXPECT_EQ(m->NumBlocksProgGet(), 64u);
    EXPECT_EQ(m->NumBlocksReadGet(), 64u);
    EXPECT_EQ(m->NumWordsProgPerPageGet(10, 0), 2048u + 64u);
    EXPECT_EQ(m->NumWordsReadPerPageGet(63, 0), 2048u + 64u);
    // Program flags: the replacement blocks 54-61 off, the table blocks on, one commit after.
    std::vector<std::pair<u32, int>> flags;
    for (const auto& f : host().flagLog()) {
        EXPECT_EQ(f.kind, 1);
        flags.emplace_back(f.block, f.on);
    }
    std::vector<std::pair<u32, int>> expected;
    for (u32 b = 54; b < 62; ++b)
        expected.emplace_back(b, 0);
    expected.emplace_back(62, 1);
    expected.emplace_back(63, 1);
    EXPECT_EQ(flags, expected);
    ASSERT_EQ(host().commitPositions().size(), 1u);
    EXPECT_EQ(host().commitPositions()[0], expected.size());
    // The tables go into the image's last two blocks: the image must reach them.
    EXPECT_EQ(m->LayoutImageBlocks().first, 62u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 63u);
}

// Settings and geometries refused at Initialize with error 553, before any block is selected.
// The first two are the shared layout checks; the others guard the tables' buffers and pages.
TEST_F(BbmWsp, LayoutsTheTablesCannotHoldAreRefused)
{
    struct Case {
        const char* text;
        u32 words, width, devBlocks, imgBlocks, bbt, mask;
    };
    const Case cases[] = {
        {"Image blks exceed device blks", 2048, 8, 64, 65, kBbtSize, kMaskSize},
        {"RBA area exceeds device size.", 2048, 8, 64, 64, 63, kMaskSize},
        {"UBA start block is in RBA area.", 2048, 8, 64, 64, 62, kMaskSize},
        // A size whose reserved area wraps past 32 bits.
        {"RBA area exceeds device size.", 2048, 8, 64, 64, 0xFFFFFFFFu, kMaskSize},
        // An image shorter than the reserved area would wrap the image block count.
        {"Image blks less than UBA start plus RBA blks", 2048, 8, 64, 5, kBbtSize, kMaskSize},
        // A mask of 48 bits, blocks 48-53 below the reserved area beyond it.
        {"Bit Mask Table Size does not cover the blocks below the RBA area", 2048, 8, 64, 64, kBbtSize, 6},
        // A mask longer than the 528-byte page it is patched into.
        {"Bit Mask Table Size exceeds a page", 512, 8, 64, 64, kBbtSize, 600},
        // 1100 bytes in 256-byte pieces take pages 4-8 of an 8-page block.
        {"Bad Block Table Size exceeds the pages of a table block", 512, 8, 2048, 2048, 1100, 256},
        // The code covers 2048 main bytes and spare bytes up to 63.
        {"Table page code needs 2048 main and 64 spare bytes per page", 1024, 8, 64, 64, kBbtSize, kMaskSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " bbt " + std::to_string(c.bbt) + " mask " + std::to_string(c.mask));
        host().setFeature("Bad Block Table Size", c.bbt);
        host().setFeature("Bit Mask Table Size", c.mask);
        host().clearFlagLog();
        WspProbe m(DeviceParams(&host(), c.words, static_cast<u8>(c.width), c.devBlocks, c.imgBlocks));
        const auto r = init(m);
        ASSERT_FALSE(r.ok);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_TRUE(host().flagLog().empty());
    }
}

TEST_F(BbmWsp, BothTableSizesAreMandatory)
{
    for (const char* key : {"Bad Block Table Size", "Bit Mask Table Size"}) {
        SCOPED_TRACE(key);
        host().clearFeature(key);
        WspProbe m(DeviceParams(&host(), 2048, 8));
        const auto r = init(m);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, std::string("Missing parameter: ") + key);
        host().setFeature(key, 8);
    }
}

// ---------------------------------------------------------------- tables

TEST_F(BbmWsp, WithoutBadBlocksTheTablesAreBlankAndTheNextFreeBlockIsTheAreaStart)
{
    for (const PageKind& k : kPageKinds) {
        SCOPED_TRACE(k.name);
        auto m = ready(DeviceParams(&host(), k.words, k.width));
        ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
        expectTables(*m, {{Empty(), Empty(), Empty(), Empty()}});
        EXPECT_EQ(translate(*m, 63), (std::vector<u32>{63, 63, 63, 63}));
        EXPECT_EQ(translate(*m, 62), (std::vector<u32>{62, 62, 62, 62}));
        EXPECT_EQ(translate(*m, 53), (std::vector<u32>{53, 53, 53, 53}));
    }
    // The fields as the device carries them, written out: next free block 54 = 36 00 at bytes
    // 12-13 of the stream; on 16-bit devices the buffer holds each word's bytes exchanged.
    auto m = ready(DeviceParams(&host(), 1024, 16));
    ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
    const PageAnswer a = ask(*m, 63, 0);
    EXPECT_EQ(a.bytes[0][12], 0x00);
    EXPECT_EQ(a.bytes[0][13], 0x36);
    auto small = ready(DeviceParams(&host(), 512, 8));
    ASSERT_TRUE(powerUp(*small, 64, Lists({})).ok);
    const PageAnswer b = ask(*small, 62, 0);
    EXPECT_EQ(Bytes(b.bytes[2].begin() + 12, b.bytes[2].begin() + 14), HexBytes("36 00"));
    // Small pages get no code: the image's spare is kept.
    const Bytes image = imagePage(62, 0);
    EXPECT_EQ(Bytes(b.bytes[2].begin() + 512, b.bytes[2].end()), Bytes(image.begin() + 512, image.end()));
}

// Socket 1: bad 5 and 17 -> 54 and 55. Socket 2: a bad reserved block (54) is no candidate and
// in no table. Socket 3: the top block bad, the tables move down to 62 and 61. Socket 4: the
// blocks below the top bad, the second table block is 60.
TEST_F(BbmWsp, BadBlocksAreReplacedUpwardAndListedInBothTables)
{
    for (const PageKind& k : kPageKinds) {
        SCOPED_TRACE(k.name);
        auto m = ready(DeviceParams(&host(), k.words, k.width));
        const auto r = powerUp(*m, 64, Lists({5, 17}, {5, 54}, {63}, {20, 61, 62}));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(host().failReports().empty());

        EXPECT_EQ(translate(*m, 5), (std::vector<u32>{54, 55, 5, 5}));
        EXPECT_EQ(translate(*m, 17), (std::vector<u32>{55, 17, 17, 17}));
        EXPECT_EQ(translate(*m, 20), (std::vector<u32>{20, 20, 20, 54}));
        EXPECT_EQ(translate(*m, 63), (std::vector<u32>{63, 63, 62, 63}));
        EXPECT_EQ(translate(*m, 62), (std::vector<u32>{62, 62, 61, 60}));

        const Tables s1 = {56, HexBytes("DF FF FD FF FF FF FF FF"), HexBytes("05 00 11 00 FF FF FF FF")};
        const Tables s2 = {56, HexBytes("DF FF FF FF FF FF FF FF"), HexBytes("05 00 FF FF FF FF FF FF")};
        const Tables s4 = {55, HexBytes("FF FF EF FF FF FF FF FF"), HexBytes("14 00 FF FF FF FF FF FF")};
        expectTables(*m, {{s1, s2, Empty(), s4}});

        // The tables are rebuilt at every bad-block read.
        ASSERT_TRUE(powerUp(*m, 64, Lists({}, {}, {}, {9})).ok);
        const Tables again = {55, HexBytes("FF FD FF FF FF FF FF FF"), HexBytes("09 00 FF FF FF FF FF FF")};
        expectTables(*m, {{Empty(), Empty(), Empty(), again}});
    }
}

// The code of one 256-byte unit per 16-bit pair, at bytes 8-15 of each spare chunk; the stated
// vector (bit 1 of byte 0 alone: E1 = 1, E2 = 0x7FE) and random data against the bit-by-bit
// reference; every other spare byte kept.
TEST_F(BbmWsp, TheTablePageCodeMatchesTheBitByBitReference)
{
    Bytes main(2048, 0x00), spare(64, 0xA5);
    main[0] = 0x02;
    BBMgr_MTK_WSP::UpdateECCLargeBlk(main.data(), spare.data());
    Bytes expected(64, 0xA5);
    const Bytes unit0 = HexBytes("01 00 FE 07"), zero = HexBytes("00 00 00 00");
    for (size_t k = 0; k < 8; ++k)
        std::copy(k == 0 ? unit0.begin() : zero.begin(), k == 0 ? unit0.end() : zero.end(),
                  expected.begin() + static_cast<long>(16 * (k / 2) + 8 + 4 * (k % 2)));
    EXPECT_EQ(spare, expected);

    std::mt19937 rng(94);
    for (int round = 0; round < 4; ++round) {
        Bytes page(2112);
        for (u8& b : page)
            b = static_cast<u8>(rng());
        Bytes got = page;
        BBMgr_MTK_WSP::UpdateECCLargeBlk(got.data(), got.data() + 2048);
        EXPECT_EQ(got, WithCode(page, 2048)) << "round " << round;
    }
}

// ---------------------------------------------------------------- blocks it does not serve

// The replacement blocks are deselected and have no image data: asking for them is an address
// error, as for any block beyond the device.
TEST_F(BbmWsp, ReservedBlocksHaveNoTranslationAndNoPages)
{
    auto m = ready(DeviceParams(&host(), 2048, 8));
    ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
    for (u32 blk : {54u, 61u, 64u}) {
        SCOPED_TRACE(blk);
        u32 dev[kNumSockets] = {};
        const auto t = host().call([&] { return m->BlockNumTranslate(blk, dev); });
        ASSERT_FALSE(t.ok);
        EXPECT_EQ(t.error->code, 40u);
        const auto p = host().call([&] { return ask(*m, blk, 0).result; });
        ASSERT_FALSE(p.ok);
        EXPECT_EQ(p.error->code, 40u);
    }
    const auto past = host().call([&] { return ask(*m, 63, 8).result; });
    ASSERT_FALSE(past.ok);
    EXPECT_EQ(past.error->code, 40u);
}

// ---------------------------------------------------------------- failing sockets

// Five bad blocks below the area need ten table bytes of eight: that socket fails with the
// overflow line, the others keep their tables; a socket with more bad blocks than replacements
// fails too. When the host answers that no socket is left, so does the scheme.
TEST_F(BbmWsp, ASocketWhoseTableOverflowsFailsAlone)
{
    auto m = ready(DeviceParams(&host(), 2048, 8));
    const auto r = powerUp(*m, 64, Lists({5}, {}, {1, 2, 3, 4, 5}, {}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(host().failCalls().size(), 1u);
    EXPECT_EQ(host().failCalls()[0].op, AlgorithmTypes::READ);
    EXPECT_EQ(host().failCalls()[0].socketMask, 0x4);
    EXPECT_EQ(host().failCalls()[0].address, 0u);
    EXPECT_EQ(host().failCalls()[0].data, 1);
    const auto& log = host().eventLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "Bad block Table overflow : 5 bad blocks on DUT3 \n"), log.end());
    const Tables s1 = {55, HexBytes("DF FF FF FF FF FF FF FF"), HexBytes("05 00 FF FF FF FF FF FF")};
    const PageAnswer a = ask(*m, 63, 4);
    EXPECT_EQ(a.bytes[0], patched(63, 4, s1));
    EXPECT_EQ(a.bytes[1], patched(63, 4, Empty()));

    // Nine bad blocks, one more than the area replaces.
    auto many = ready(DeviceParams(&host(), 2048, 8));
    const size_t before = host().failCalls().size();
    const auto r2 = powerUp(*many, 64, Lists({}, {1, 2, 3, 4, 55, 56, 57, 58, 59}));
    ASSERT_TRUE(r2.ok);
    ASSERT_GT(host().failCalls().size(), before);
    for (size_t i = before; i < host().failCalls().size(); ++i)
        EXPECT_EQ(host().failCalls()[i].socketMask, 0x2);
    EXPECT_EQ(ask(*many, 63, 0).bytes[0], patched(63, 0, Empty()));

    auto last = ready(DeviceParams(&host(), 2048, 8));
    host().scriptFailAnswers({false});
    const auto r3 = powerUp(*last, 64, Lists({1, 2, 3, 4, 5}));
    ASSERT_TRUE(r3.ok);
    EXPECT_EQ(r3.result, 1);
}

// ---------------------------------------------------------------- memory

TEST_F(BbmWsp, EachBufferTheHostCannotGiveEndsInitializeAndNothingIsKept)
{
    for (u32 after = 0; after < 12; ++after) {
        SCOPED_TRACE(after);
        {
            WspProbe m(DeviceParams(&host(), 2048, 8));
            host().failAllocs(after);
            const auto r = init(m);
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, BadBlockMgr::kNoMemoryText);
            host().clearAllocFailures();
        }
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
    {
        WspProbe m(DeviceParams(&host(), 2048, 8));
        ASSERT_TRUE(init(m).ok);
        EXPECT_EQ(host().outstandingAllocs(), 12u);
    }
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

TEST_F(BbmWsp, TheDestructorNamesTheClassThenTheBase)
{
    BB_SCHEME_PARAMS p = DeviceParams(&host(), 2048, 8);
    BadBlockMgr* scheme = BBMgr_MTK_WSP::Construct(&p);
    ASSERT_NE(scheme, nullptr);
    ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
    DebugCapture debug;
    scheme->DeleteObj();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_MTK_WSP: dtor\n", "BadBlockMgr: dtor\n"}));
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
