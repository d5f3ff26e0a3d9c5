// "Skip_MX31": the maps (data skipped up, the gap unmapped, the last four blocks top-down), the
// host's block selection, the boot pages copied from the image into the scheme's own workspace
// and patched per socket (fields, entries, chunk codes against the textbook codes), the checks
// of the record at Initialize, the mark offset setting and the memory the scheme takes.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bbm/table/BBMgr_Skip_MX31.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

constexpr u32 kPageBytes = 2112;
constexpr u32 kPages = 16;
constexpr u32 kDevBlocks = 32;
constexpr u32 kBadMax = 6;  // data blocks 0..21, gap 22..27, boot blocks 28..31
constexpr size_t kBlockBytes = static_cast<size_t>(kPages) * kPageBytes;

BB_SCHEME_PARAMS Mx31Params(FlashProgAPI* api)
{
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = kDevBlocks;
    p.img_blocks = kDevBlocks;
    p.pages_per_blk = kPages;
    p.blk_bad_max = kBadMax;
    p.page_size = 2048;
    p.spare_sz = 64;
    p.flash_api = api;
    p.data_width = 8;
    return p;
}

void Put32(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<u8>(v >> (8 * i));
}

// Entry k's kind at page byte 100 + 48k, its block 4 further; 16 more from entry 9 on.
size_t KindAt(u32 k) { return 100 + 48 * k + (k >= 9 ? 16 : 0); }
size_t BlockAt(u32 k) { return KindAt(k) + 4; }

struct Entry {
    u32 k, kind, block;
};
// Entries in use; all others have kind FF 00 00 00.
const Entry kEntries[] = {{0, 1, 3}, {1, 2, 29}, {3, 1, 26}, {9, 5, 22}, {15, 0, 31}};

// The image: each byte a pattern of its position, the record in page 0 of block 28.
Bytes Mx31Image(u32 blocks = kDevBlocks)
{
    Bytes img(kBlockBytes * blocks);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = static_cast<u8>((i * 7 + i / 251) ^ 0x5A);
    if (blocks <= 28)
        return img;
    u8* const rec = img.data() + kBlockBytes * 28;
    const u8 sig[4] = {0xB1, 0xB1, 0x0D, 0x40};
    std::copy(sig, sig + 4, rec);
    for (u32 k = 0; k < 16; ++k) {
        Put32(rec + KindAt(k), 0xFF);
        Put32(rec + BlockAt(k), 7);
    }
    for (const Entry& e : kEntries) {
        Put32(rec + KindAt(e.k), e.kind);
        Put32(rec + BlockAt(e.k), e.block);
    }
    return img;
}

// The textbook codes of every chunk of a page: the complemented 512-byte SmartMedia code rotated
// right by two bits at chunk bytes 518..520, the 10-bit code of spare bytes 0..2 at 521..522.
void PutChunkCodes(u8* page)
{
    for (size_t c = 0; c < 4; ++c) {
        u8* const chunk = page + 528 * c;
        const auto t = refcodes::SmartMedia512(chunk, true);
        u32 v = u32(t[0]) | u32(t[1]) << 8 | u32(t[2]) << 16;
        v = ((v >> 2) | (v << 22)) & 0xFFFFFF;
        chunk[518] = static_cast<u8>(v);
        chunk[519] = static_cast<u8>(v >> 8);
        chunk[520] = static_cast<u8>(v >> 16);
        // Address bit 4 is the word index, bits 0..3 the position in the little-endian word.
        const auto p = refcodes::AddressParities(chunk + 512, 3, 5);
        u32 w = u32(p[4][0]) | u32(p[4][1]) << 1;
        for (int n = 0; n < 4; ++n)
            w |= u32(p[size_t(n)][0]) << (2 + 2 * n) | u32(p[size_t(n)][1]) << (3 + 2 * n);
        w = ~w & 0x3FF;
        chunk[521] = static_cast<u8>(w);
        chunk[522] = static_cast<u8>(w >> 8);
    }
}

class BbmSkipMx31 : public ReplaceFixture {
protected:
    void SetUp() override
    {
        ReplaceFixture::SetUp();
        host().setImage(Mx31Image());
    }
    std::unique_ptr<Probe<BBMgr_Skip_MX31>> ready()
    {
        auto m = std::make_unique<Probe<BBMgr_Skip_MX31>>(Mx31Params(&host()));
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    sim::CallResult<int> initError(BB_SCHEME_PARAMS p)
    {
        Probe<BBMgr_Skip_MX31> m(p);
        return init(m);
    }
};

const PerSocket<std::vector<u32>> kBad = Lists({}, {2, 31}, {5, 25, 29}, {1});

TEST_F(BbmSkipMx31, MapsSkipTheDataLeaveTheGapUnmappedAndPutTheBootBlocksTopDown)
{
    host().clearFlagLog();
    auto m = ready();
    EXPECT_EQ(m->NumBlocksProgGet(), 32u);
    EXPECT_EQ(m->NumBlocksReadGet(), 32u);
    EXPECT_EQ(FlagRuns(host()), "0-21:1 22-27:0 28-31:1");
    ASSERT_EQ(host().commitPositions().size(), 1u);
    EXPECT_EQ(host().commitPositions()[0], 32u);
    EXPECT_EQ(m->LayoutImageBlocks().first, 28u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 31u);

    ASSERT_TRUE(powerUp(*m, kDevBlocks, kBad).ok);
    std::vector<DeviceBlocks> t;
    ASSERT_TRUE(host().call([&] { t = TranslateAll(*m, kDevBlocks); }).ok);
    constexpr u32 X = 0xFFFFFFFFu;
    const std::pair<u32, DeviceBlocks> cases[] = {
        {0, {0, 0, 0, 0}},     {3, {3, 4, 3, 4}},     {21, {21, 22, 22, 22}}, {22, {22, 23, 23, 23}},
        {25, {25, 26, 27, 26}}, {26, {X, X, X, X}},    {27, {X, X, X, X}},
        {28, {28, 27, 27, 28}}, {29, {29, 28, 28, 29}}, {30, {30, 29, 30, 30}}, {31, {31, 30, 31, 31}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t[c.first], c.second) << "image block " << c.first;
    u32 dev[4];
    const auto past = host().call([&] { return m->BlockNumTranslate(32, dev); });
    ASSERT_TRUE(past.error.has_value());
    EXPECT_EQ(past.error->code, 40u);
}

TEST_F(BbmSkipMx31, BootPagesArePatchedPerSocketAndReplicatedIntoTheLastFourBlocks)
{
    // The scheme keeps its copies in memory of its own: the host's staging buffer stays as it is.
    std::fill_n(host().stagingBuffer(), host().stagingBytes(), u8{0x3C});
    auto m = ready();
    // Two power-ups: the copies start again from the image's pages each time.
    ASSERT_TRUE(powerUp(*m, kDevBlocks, Lists({7}, {9}, {}, {3, 4})).ok);
    ASSERT_TRUE(powerUp(*m, kDevBlocks, kBad).ok);

    const Bytes image = Mx31Image();
    ImagePageInfo window = WindowOver(host().image(), Mx31Params(&host()), 0, kDevBlocks);
    // Socket by socket: field 52 (device block of image block 22), the count, the entries' blocks.
    const std::array<u32, 4> field52 = {22, 23, 23, 23};
    const std::array<u32, 4> counts = {0, 2, 3, 1};
    const std::array<std::array<u32, 5>, 4> entryBlocks = {{
        {3, 29, 0xFFFFFFFF, 22, 31},
        {4, 28, 0xFFFFFFFF, 23, 30},
        {3, 28, 0xFFFFFFFF, 23, 31},
        {4, 29, 0xFFFFFFFF, 23, 31},
    }};
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket index " + std::to_string(s));
        Bytes want(image.begin() + static_cast<long>(kBlockBytes * 28),
                   image.begin() + static_cast<long>(kBlockBytes * 28 + 8 * kPageBytes));
        Put32(want.data() + 52, field52[s]);
        Put32(want.data() + 68, counts[s]);
        for (size_t e = 0; e < 5; ++e)
            Put32(want.data() + BlockAt(kEntries[e].k), entryBlocks[s][e]);
        for (size_t p = 0; p < 3; ++p)
            PutChunkCodes(want.data() + p * kPageBytes);
        for (u32 b = 28; b < 32; ++b)
            for (u32 p = 0; p < 8; ++p) {
                const PageAnswer a = AskPage(*m, b, p, window, kPageBytes);
                ASSERT_EQ(a.result, 0);
                EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
                const Bytes page(want.begin() + static_cast<long>(p * kPageBytes),
                                 want.begin() + static_cast<long>((p + 1) * kPageBytes));
                EXPECT_TRUE(a.bytes[static_cast<size_t>(s)] == page) << "block " << b << " page " << p;
                const u8* at = a.pointers[s];
                EXPECT_FALSE(at >= host().stagingBuffer() && at < host().stagingBuffer() + host().stagingBytes());
            }
    }
    // Page 8 of the boot blocks and the data blocks' pages: the image's, for all sockets.
    for (const auto& bp : {std::pair<u32, u32>{29, 8}, {28, 15}, {27, 0}, {0, 3}}) {
        const PageAnswer a = AskPage(*m, bp.first, bp.second, window, kPageBytes);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_TRUE(a.shared);
        EXPECT_EQ(a.pointers[0], host().image().data() + kBlockBytes * bp.first + kPageBytes * bp.second);
    }
    EXPECT_TRUE(std::all_of(host().stagingBuffer(), host().stagingBuffer() + host().stagingBytes(),
                            [](u8 b) { return b == 0x3C; }));
}

TEST_F(BbmSkipMx31, RecordIsCheckedAtInitialize)
{
    struct Case {
        const char* what;
        Bytes image;
        u32 code;
        std::string text;  // empty: no text
    };
    Bytes badSig = Mx31Image();
    badSig[kBlockBytes * 28 + 2] = 0x0C;
    Bytes beyond = Mx31Image();
    Put32(beyond.data() + kBlockBytes * 28 + BlockAt(9), 32);
    Bytes unusedBeyond = Mx31Image();
    Put32(unusedBeyond.data() + kBlockBytes * 28 + BlockAt(5), 0xFFFFFFFF);  // kind 0xFF: not looked at
    const Case cases[] = {
        {"signature", badSig, 40, ""},
        {"entry beyond the device", beyond, 553, "Skip_MX31: DPS entry 9 names block 32, beyond the device's 32 blocks"},
        // The image ends before the boot pages.
        {"short image", Mx31Image(28), 552, "ImageBufGet Failed"},
        {"unused entry", unusedBeyond, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setImage(c.image);
        const auto r = initError(Mx31Params(&host()));
        if (c.code == 0) {
            EXPECT_TRUE(r.ok);
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, c.code);
        EXPECT_EQ(r.error->hasText, !c.text.empty());
        if (!c.text.empty()) {
            EXPECT_EQ(r.error->text, c.text);
        }
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
}

TEST_F(BbmSkipMx31, MarkOffsetSettingAndRefusedGeometries)
{
    const std::pair<u32, u32> marks[] = {{1, 48}, {2, 0}, {0, 0}};
    for (const auto& c : marks) {
        host().setFeature("Bad Block Marker Offset", c.first);
        Probe<BBMgr_Skip_MX31> m(Mx31Params(&host()));
        EXPECT_EQ(m.GetBadBlockMarkOffset(), c.second) << "setting " << c.first;
    }
    // 1 on a device whose main area is not 2048 words.
    BB_SCHEME_PARAMS wide = Mx31Params(&host());
    wide.page_size = 1024;
    wide.spare_sz = 32;
    wide.data_width = 16;
    host().setFeature("Bad Block Marker Offset", 1);
    const auto r = host().call([&] { Probe<BBMgr_Skip_MX31> m(wide); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Invalid setting for \"BB Marker Offset\"");
    host().setFeature("Bad Block Marker Offset", 0);
    // The 16-bit device with 2048 + 64-byte pages runs.
    EXPECT_TRUE(initError(wide).ok);

    BB_SCHEME_PARAMS small = Mx31Params(&host());
    small.page_size = 512;
    small.spare_sz = 16;
    BB_SCHEME_PARAMS fewPages = Mx31Params(&host());
    fewPages.pages_per_blk = 4;
    BB_SCHEME_PARAMS fewBlocks = Mx31Params(&host());
    fewBlocks.blk_bad_max = 28;
    for (const BB_SCHEME_PARAMS& p : {small, fewPages, fewBlocks}) {
        const auto e = initError(p);
        ASSERT_TRUE(e.error.has_value());
        EXPECT_EQ(e.error->code, 553u);
        EXPECT_EQ(e.error->text.rfind("Skip_MX31 needs pages of 2048 + 64 bytes, at least 8 pages a block", 0), 0u)
            << e.error->text;
    }
}

TEST_F(BbmSkipMx31, MemoryIsCheckedAndReturned)
{
    // Four maps, then the workspace: each of them missing is error 553.
    for (u32 after : {0u, 3u, 4u}) {
        host().failAllocs(after);
        const auto r = initError(Mx31Params(&host()));
        ASSERT_TRUE(r.error.has_value()) << after;
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
        host().clearAllocFailures();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
    BB_SCHEME_PARAMS p = Mx31Params(&host());
    BadBlockMgr* m = BBMgr_Skip_MX31::Construct(&p);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
    EXPECT_EQ(host().outstandingAllocs(), 5u);
    EXPECT_EQ(host().outstandingBytes(), 4u * 32 * 4 + 5u * 0x4200);
    DebugCapture debug;
    m->DeleteObj();
    EXPECT_EQ(debug.pieces(),
              (std::vector<std::string>{"BBMgr_Skip_MX31: dtor\n", "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
