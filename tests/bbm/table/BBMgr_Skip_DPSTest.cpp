// "Skip with DPS": the skip translation with the record blocks placed top-down, the record patched
// per socket (the fields, the entry rule, the chunk codes against the textbook SmartMedia code),
// the mark descriptor, the geometry and the memory the scheme takes.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bbm/table/BBMgr_Skip_DPS.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

constexpr u32 kPageBytes = 2112;
constexpr u32 kPages = 4;
constexpr u32 kDevBlocks = 64;
constexpr u32 kImgBlocks = 16;  // P = 16: data blocks 0..11, record blocks 12..15

BB_SCHEME_PARAMS DpsParams(FlashProgAPI* api, u32 imgBlocks = kImgBlocks)
{
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = kDevBlocks;
    p.img_blocks = imgBlocks;
    p.pages_per_blk = kPages;
    p.blk_bad_max = 5;
    p.page_size = 2048;
    p.spare_sz = 64;
    p.flash_api = api;
    p.data_width = 8;
    return p;
}

void Put32(Bytes& page, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        page[at + static_cast<size_t>(i)] = static_cast<u8>(v >> (8 * i));
}

// Page bytes of the entries' block fields: 104 + 48k, 16 bytes further from entry 9 on.
size_t EntryBlockAt(u32 k) { return 104 + 48 * k + (k >= 9 ? 16 : 0); }

// The textbook complemented SmartMedia code of each chunk's 512 data bytes, rotated right by two
// bits, stored low byte first at chunk bytes 518..520.
void PutChunkCodes(Bytes& page)
{
    for (size_t c = 0; c < 4; ++c) {
        const auto t = refcodes::SmartMedia512(page.data() + 528 * c, true);
        u32 v = u32(t[0]) | u32(t[1]) << 8 | u32(t[2]) << 16;
        v = ((v >> 2) | (v << 22)) & 0xFFFFFF;
        page[528 * c + 518] = static_cast<u8>(v);
        page[528 * c + 519] = static_cast<u8>(v >> 8);
        page[528 * c + 520] = static_cast<u8>(v >> 16);
    }
}

class BbmSkipDps : public ReplaceFixture {
protected:
    std::unique_ptr<Probe<BBMgr_Skip_DPS>> ready(const BB_SCHEME_PARAMS& p)
    {
        auto m = std::make_unique<Probe<BBMgr_Skip_DPS>>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    std::vector<DeviceBlocks> translated(BadBlockMgr& m, u32 blocks)
    {
        std::vector<DeviceBlocks> out;
        EXPECT_TRUE(host().call([&] { out = TranslateAll(m, blocks); }).ok);
        return out;
    }
};

TEST_F(BbmSkipDps, DataBlocksSkipUpAndTheRecordBlocksGoTopDown)
{
    auto m = ready(DpsParams(&host()));
    EXPECT_EQ(m->NumBlocksProgGet(), 16u);
    EXPECT_EQ(m->NumBlocksReadGet(), 12u);  // the record blocks are not read back
    // The image must reach the record blocks.
    EXPECT_EQ(m->LayoutImageBlocks().first, 12u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 15u);
    ASSERT_TRUE(powerUp(*m, kDevBlocks, Lists({}, {2, 62, 63}, {5, 61}, {1, 3})).ok);
    const auto t = translated(*m, 16);
    struct Case {
        u32 img;
        DeviceBlocks dev;
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0}},       {1, {1, 1, 1, 2}},       {2, {2, 3, 2, 4}},       {3, {3, 4, 3, 5}},
        {5, {5, 6, 6, 7}},       {11, {11, 12, 12, 13}},
        // The last two blocks bad: the last image block on D - 3, the fourth-last on D - 6.
        {12, {60, 58, 59, 60}},  {13, {61, 59, 60, 61}}, {14, {62, 60, 62, 62}}, {15, {63, 61, 63, 63}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t[c.img], c.dev) << "image block " << c.img;
    u32 dev[4];
    const auto past = host().call([&] { return m->BlockNumTranslate(16, dev); });
    ASSERT_TRUE(past.error.has_value());
    EXPECT_EQ(past.error->code, 40u);
    EXPECT_FALSE(past.error->hasText);
}

// The image's record page: signature, field 52, a stale count at 68, the entries' blocks.
Bytes RecordPage(u32 field52, const std::array<u32, 16>& e)
{
    Bytes page(kPageBytes);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<u8>(i * 13 + 7);
    const u8 sig[4] = {0xB1, 0xB1, 0x0D, 0x40};
    std::copy(sig, sig + 4, page.begin());
    Put32(page, 52, field52);
    Put32(page, 68, 0xDEADBEEF);
    for (u32 k = 0; k < 16; ++k)
        Put32(page, EntryBlockAt(k), e[k]);
    return page;
}

TEST_F(BbmSkipDps, RecordIsPatchedPerSocketWithTheAscendingRunForwardAndE15Backward)
{
    struct Case {
        const char* what;
        u32 field52;
        std::array<u32, 16> image;
        // Socket index 1 (bad blocks 2, 10, 50): the values written.
        u32 want52;
        std::array<u32, 16> want;
    };
    const Case cases[] = {
        // E0..E14 strictly ascending: all fifteen translated, E14 too.
        {"whole run", 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 40},
         13, {1, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 39}},
        // E3 <= E2 ends the run: E3..E14 as the image has them.
        {"run of three", 0, {3, 5, 9, 9, 20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 7, 60},
         0, {4, 6, 11, 9, 20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 7, 60}},
        // E1 <= E0: only E0. E15 below the highest bad blocks: one down for each at or above it.
        {"run of one", 49, {12, 12, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 10},
         52, {14, 12, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready(DpsParams(&host()));
        ASSERT_TRUE(powerUp(*m, kDevBlocks, Lists({}, {2, 10, 50})).ok);
        HostWindow w(0, kImgBlocks, kPages, kPageBytes);
        const Bytes image = RecordPage(c.field52, c.image);
        for (u32 b = 12; b < 16; ++b)
            std::copy(image.begin(), image.end(), w.at(b, 0));
        for (u32 b = 12; b < 16; ++b) {
            const PageAnswer a = AskPage(*m, b, 0, w.info, kPageBytes);
            ASSERT_EQ(a.result, 0);
            EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
            // Without bad blocks: the image's record but for the count 0 and the chunk codes.
            Bytes clean = image;
            Put32(clean, 68, 0);
            PutChunkCodes(clean);
            EXPECT_TRUE(a.bytes[0] == clean) << "block " << b;
            Bytes want = image;
            Put32(want, 52, c.want52);
            Put32(want, 68, 3);
            for (u32 k = 0; k < 16; ++k)
                Put32(want, EntryBlockAt(k), c.want[k]);
            PutChunkCodes(want);
            EXPECT_TRUE(a.bytes[1] == want) << "block " << b;
            for (u32 k = 0; k < 16; ++k)
                EXPECT_EQ(a.bytes[1][EntryBlockAt(k)], want[EntryBlockAt(k)]) << "entry " << k;
        }
        // Other pages of the record blocks and the data blocks: the image's, for all sockets.
        for (const auto& bp : {std::pair<u32, u32>{12, 1}, {15, 3}, {11, 0}, {0, 0}}) {
            const PageAnswer a = AskPage(*m, bp.first, bp.second, w.info, kPageBytes);
            EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
            EXPECT_TRUE(a.shared);
            EXPECT_EQ(a.pointers[0], w.at(bp.first, bp.second));
        }
    }
}

TEST_F(BbmSkipDps, MarkDescriptorIsTheLowByteOfSpareBytes0And53)
{
    auto m = ready(DpsParams(&host()));
    EXPECT_EQ(m->HasSpecialBBmark(), 1);
    const BBMarkDescriptor* d = m->GetSpecialBBmark();
    ASSERT_NE(d, nullptr);
    std::vector<u16> want(56, 0);
    want[0] = want[53] = 3;
    want[54] = 15;
    EXPECT_EQ(std::vector<u16>(d, d + 56), want);
}

TEST_F(BbmSkipDps, RefusedGeometriesAndMissingMemory)
{
    struct Case {
        const char* what;
        BB_SCHEME_PARAMS p;
        u32 failAfter;  // host allocations that succeed before one fails; ~0u: none fails
        std::string text;
    };
    BB_SCHEME_PARAMS wide = DpsParams(&host());
    wide.page_size = 1024;
    wide.spare_sz = 32;
    wide.data_width = 16;
    BB_SCHEME_PARAMS small = DpsParams(&host());
    small.page_size = 512;
    small.spare_sz = 16;
    const Case cases[] = {
        {"16-bit", wide, ~0u, "device data width specified niether 16 nor 8!?"},
        {"small pages", small, ~0u,
         "Skip with DPS needs 8-bit devices with pages of 2048 + 64 bytes, not 8-bit with 512 + 16 bytes"},
        {"three blocks", DpsParams(&host(), 3), ~0u,
         "Skip with DPS needs at least 4 image blocks to program (the boot record blocks), not 3"},
        {"no descriptor memory", DpsParams(&host()), 0, "No Enough memory allocated\n"},
        {"no page memory", DpsParams(&host()), 2, "Allocation of DPS Failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.failAfter != ~0u)
            host().failAllocs(c.failAfter);
        {
            Probe<BBMgr_Skip_DPS> m(c.p);
            const auto r = init(m);
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, c.text);
        }
        host().clearAllocFailures();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
}

TEST_F(BbmSkipDps, DestructorNamesTheClassAndReturnsTheMemory)
{
    BB_SCHEME_PARAMS p = DpsParams(&host());
    BadBlockMgr* m = BBMgr_Skip_DPS::Construct(&p);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
    EXPECT_EQ(host().outstandingAllocs(), 5u);  // the descriptor and four record pages
    DebugCapture debug;
    m->DeleteObj();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_Skip_DPS: dtor\n", "BadBlockMgr: dtor\n"}));
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
