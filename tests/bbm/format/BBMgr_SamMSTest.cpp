// "Samsung Windows CE style": the forwarding table of each socket (count, entries, the spare areas
// of the full table pages with their Hamming code), the replacements taken downward from below
// the table block, the failure at the maximum, the table block's pages and the shifted image
// pages, the geometries, memory and images it refuses.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bbm/format/BBMgr_SamMS.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/Geometries.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

class SamMS : public Probe<BBMgr_SamMS> {
public:
    explicit SamMS(const BB_SCHEME_PARAMS& p) : Probe<BBMgr_SamMS>(p, BBMgr_SamMS::kMarkOffset) {}
    using BBMgr_SamMS::m_BadCount;
    using BBMgr_SamMS::m_TopBlock;
};

// A 16-bit device of `blocks` blocks of `pages` pages of `words` + `spare` words.
BB_SCHEME_PARAMS Wide(FlashProgAPI* api, u32 blocks, u32 pages, u32 words, u32 spare, u32 badMax, u32 imgBlocks)
{
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = blocks;
    p.img_blocks = imgBlocks;
    p.pages_per_blk = pages;
    p.blk_bad_max = badMax;
    p.page_size = words;
    p.spare_sz = spare;
    p.flash_api = api;
    p.data_width = 16;
    return p;
}

// The small device: 600 blocks of 4 pages of 256 + 8 words (512 + 16 bytes), 20 bad at most:
// table block T = 579; table pages hold entries 0-254, 255-510, 511-766.
BB_SCHEME_PARAMS Small(FlashProgAPI* api, u32 imgBlocks = 8) { return Wide(api, 600, 4, 256, 8, 20, imgBlocks); }
constexpr size_t kSmallPage = 528;

// This module's device with an image of 8 blocks: T = 1003.
BB_SCHEME_PARAMS Module(FlashProgAPI* api)
{
    BB_SCHEME_PARAMS p = schemeParams(geometry("x16"), api);
    p.img_blocks = 8;
    return p;
}
constexpr size_t kModulePage = 2112;

// The make_ecc_512 code of a 512-byte sector by the textbook code: the SmartMedia parities of the
// sector with the bytes of every 32-bit word reversed, not complemented.
std::array<u8, 3> TableCode(const u8* sector)
{
    Bytes reversed(512);
    for (size_t i = 0; i < 512; ++i)
        reversed[i] = sector[(i & ~size_t{3}) | (3 - (i & 3))];
    return refcodes::SmartMedia512(reversed.data(), false);
}

class BbmSamMS : public ReplaceFixture {
protected:
    std::unique_ptr<SamMS> ready(const BB_SCHEME_PARAMS& p)
    {
        m_image = PatternImage(p);
        host().setImage(m_image);
        auto m = std::make_unique<SamMS>(p);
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
    // The page as the scheme hands it to socket s.
    Bytes page(BadBlockMgr& m, u32 blk, u32 p, size_t bytes, int s = 0)
    {
        PageAnswer a = AskPage(m, blk, p, m_window, bytes);
        EXPECT_EQ(a.result, 0);
        return a.bytes[static_cast<size_t>(s)];
    }
    // The spare area of the image's first page with the code of `main` at bytes 8-10.
    Bytes codedSpare(const u8* main, size_t mainBytes, size_t spareBytes)
    {
        Bytes spare(m_image.begin() + static_cast<long>(mainBytes), m_image.begin() + static_cast<long>(mainBytes + spareBytes));
        const auto code = TableCode(main);
        std::copy(code.begin(), code.end(), spare.begin() + 8);
        return spare;
    }

    Bytes m_image;
    ImagePageInfo m_window{};
};

TEST_F(BbmSamMS, NoBadBlockCountsZeroAndLeavesEveryBlockInPlace)
{
    auto m = ready(Module(&host()));
    EXPECT_EQ(m->NumBlocksProgGet(), 8u);
    EXPECT_EQ(m->NumBlocksReadGet(), 8u);
    EXPECT_EQ(m->LayoutImageBlocks().first, 1003u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 1003u);
    ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
    EXPECT_TRUE(host().failCalls().empty());
    for (int s = 0; s < kNumSockets; ++s) {
        EXPECT_EQ(m->m_TopBlock[s], 1023u);
        EXPECT_EQ(m->m_BadCount[s], 0u);
    }
    for (u32 b : {0u, 5u, 1002u, 1004u, 1023u})
        EXPECT_EQ(translate(*m, b), std::vector<u32>(4, b)) << b;
    EXPECT_EQ(translate(*m, 1003), std::vector<u32>(4, 1023));

    // Table page 0: count 0, entries 0-1022 in place (block 1022 fills the page: its spare area
    // is the first page's with the code); table page 1: entry 1023 only, spare area erased.
    Bytes want0(kModulePage, 0xFF);
    want0[0] = want0[1] = 0x00;
    const Bytes spare0 = codedSpare(want0.data(), 2048, 64);
    std::copy(spare0.begin(), spare0.end(), want0.begin() + 2048);
    for (int s = 0; s < kNumSockets; ++s) {
        EXPECT_TRUE(BytesAre(page(*m, 1003, 1, kModulePage, s), want0)) << "socket " << s;
        EXPECT_TRUE(BytesAre(page(*m, 1003, 2, kModulePage, s), Bytes(kModulePage, 0xFF))) << "socket " << s;
    }
}

struct ForwardCase {
    const char* name;
    u32 badMax;
    std::vector<u32> bad;
    u32 top;
    u32 count;
    std::vector<std::pair<u32, u32>> entries;  // block, entry (0xFFFF: in place)
    bool failed;
};

void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.name; }

class BbmSamMSForward : public BbmSamMS, public testing::WithParamInterface<ForwardCase> {};

TEST_P(BbmSamMSForward, BadBlocksForwardDownwardFromBelowTheTableBlock)
{
    const ForwardCase& c = GetParam();
    BB_SCHEME_PARAMS p = Module(&host());
    p.blk_bad_max = c.badMax;
    host().setFeature("BB: max allowed", c.badMax);
    auto m = ready(p);
    ASSERT_TRUE(powerUp(*m, 1024, Lists(c.bad)).ok);
    EXPECT_EQ(m->m_TopBlock[0], c.top);
    EXPECT_EQ(m->m_BadCount[0], c.count);
    const u32 T = 1024 - c.badMax - 1;
    EXPECT_EQ(translate(*m, T)[0], c.top);
    // Entry j at word 1 + j of table page 0 or, on table page 1, at word j - 1023.
    const Bytes p0 = page(*m, T, 1, kModulePage);
    const Bytes p1 = page(*m, T, 2, kModulePage);
    EXPECT_EQ(p0[0], c.count);
    EXPECT_EQ(p0[1], 0x00);
    for (const auto& e : c.entries) {
        const u8* at = e.first < 1023 ? &p0[2 + 2 * e.first] : &p1[2 * (e.first - 1023)];
        EXPECT_EQ(at[0], e.second & 0xFF) << "block " << e.first;
        EXPECT_EQ(at[1], e.second >> 8) << "block " << e.first;
        if (e.second != 0xFFFF) {
            EXPECT_EQ(translate(*m, e.first)[0], e.second) << "block " << e.first;
        }
    }
    EXPECT_EQ(FailCallTexts(host()), c.failed ? std::vector<std::string>{"6/0x1/0/1"} : std::vector<std::string>{});
    EXPECT_EQ(std::count(host().eventLog().begin(), host().eventLog().end(),
                         std::string("Number of bad blocks exceeds maximum on dut4")),
              c.failed ? 1 : 0);
    for (size_t s = 1; s < kNumSockets; ++s)
        EXPECT_EQ(translate(*m, 5)[s], 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BbmSamMSForward,
    testing::Values(
        // The last two bad: the count starts at 2, block 5 goes to 1020 and the count becomes 3;
        // the reserve's bad blocks are met again, counted again and forwarded as well.
        ForwardCase{"LastTwoBad", 20, {1022, 1023, 5}, 1021, 5, {{5, 1020}, {4, 0xFFFF}, {1022, 1019}, {1023, 1018}}, false},
        // A bad candidate is passed over and counted.
        ForwardCase{"BadCandidate", 20, {1023, 1021, 7}, 1022, 5, {{7, 1020}, {1021, 1019}, {1023, 1018}}, false},
        // The count reaching the maximum fails the socket (at or above, not above).
        ForwardCase{"CountAtMaximum", 3, {5, 6, 7}, 1023, 3, {{5, 1022}, {6, 1021}, {7, 1020}}, true},
        ForwardCase{"CountBelowMaximum", 4, {5, 6, 7}, 1023, 3, {{5, 1022}, {6, 1021}, {7, 1020}}, false}),
    [](const testing::TestParamInfo<ForwardCase>& i) { return std::string(i.param.name); });

TEST_F(BbmSamMS, TooManyBadBlocksAtTheTopLeaveTheTableErasedAndTheLastSocketAnswersOne)
{
    BB_SCHEME_PARAMS p = Module(&host());
    p.blk_bad_max = 2;
    host().setFeature("BB: max allowed", 2);
    auto m = ready(p);
    // T = 1021: 1023 and 1022 bad reach the maximum on every socket.
    const auto r = powerUp(*m, 1024, Lists({1022, 1023}, {1022, 1023}, {1022, 1023}, {1022, 1023}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x1/0/1", "6/0x2/0/1", "6/0x4/0/1", "6/0x8/0/1"}));
    EXPECT_TRUE(BytesAre(page(*m, 1021, 1, kModulePage), Bytes(kModulePage, 0xFF)));
}

TEST_F(BbmSamMS, EntriesSkipTheSpareAreasAndFullPagesCarryTheCode)
{
    auto m = ready(Small(&host()));
    // Socket index 1: 254 (the last entry of table page 0) and 255 (the first of page 1) bad:
    // replacements 598 = 0x256 and 597 = 0x255.
    ASSERT_TRUE(powerUp(*m, 600, Lists({}, {254, 255})).ok);
    Bytes want0(kSmallPage, 0xFF), want1(kSmallPage, 0xFF);
    want0[0] = 0x02;
    want0[1] = 0x00;
    want0[510] = 0x56;
    want0[511] = 0x02;
    want1[0] = 0x55;
    want1[1] = 0x02;
    const Bytes s0 = codedSpare(want0.data(), 512, 16);
    const Bytes s1 = codedSpare(want1.data(), 512, 16);
    std::copy(s0.begin(), s0.end(), want0.begin() + 512);
    std::copy(s1.begin(), s1.end(), want1.begin() + 512);
    EXPECT_TRUE(BytesAre(page(*m, 579, 1, kSmallPage, 1), want0));
    EXPECT_TRUE(BytesAre(page(*m, 579, 2, kSmallPage, 1), want1));
    // Page 2 (entries 511-599) is not full: its spare area stays erased.
    const Bytes p2 = page(*m, 579, 3, kSmallPage, 1);
    EXPECT_TRUE(BytesAre(Bytes(p2.begin() + 512, p2.end()), Bytes(16, 0xFF)));
    EXPECT_EQ(translate(*m, 254), (std::vector<u32>{254, 598, 254, 254}));
    EXPECT_EQ(translate(*m, 255), (std::vector<u32>{255, 597, 255, 255}));
    // Entry positions as the table layout gives them (word 1 + j + q x 8, q = (j + 1) / 256).
    std::vector<u16> table(3 * kSmallPage / 2);
    for (const auto& e : std::vector<std::pair<u32, size_t>>{{0, 1}, {254, 255}, {255, 264}, {510, 519}, {511, 528}, {599, 616}})
        EXPECT_EQ(m->GetPointerToBlockInBBFI(table.data(), e.first) - table.data(), static_cast<long>(e.second)) << e.first;
}

TEST_F(BbmSamMS, ImagePagesMoveDownByOnePageAndTheTableBlockTakesTheFirstPage)
{
    auto m = ready(Small(&host(), 8));
    ASSERT_TRUE(powerUp(*m, 600, Lists({})).ok);
    const auto image = [&](u32 blk, u32 p) {
        const size_t at = (static_cast<size_t>(blk) * 4 + p) * kSmallPage;
        return Bytes(m_image.begin() + static_cast<long>(at), m_image.begin() + static_cast<long>(at + kSmallPage));
    };
    // A window over blocks 2-4.
    m_window = WindowOver(m_image, Small(&host(), 8), 2, 3);
    EXPECT_EQ(page(*m, 3, 0, kSmallPage), image(3, 1));
    EXPECT_EQ(page(*m, 3, 2, kSmallPage), image(3, 3));
    EXPECT_EQ(page(*m, 3, 3, kSmallPage), image(4, 0));
    // The window's last block takes the next block's first page from the host.
    EXPECT_EQ(page(*m, 4, 3, kSmallPage), image(5, 0));
    // The image's last block: the next page lies beyond the image and is handed out erased,
    // whatever the host holds behind it.
    Bytes longer = m_image;
    longer.resize(m_image.size() + 4 * kSmallPage, 0x3C);
    host().setImage(longer);
    m_window = WindowOver(m_image, Small(&host(), 8), 6, 2);
    EXPECT_TRUE(BytesAre(page(*m, 7, 3, kSmallPage), Bytes(kSmallPage, 0xFF)));
    // Page 0 of the table block: the image's first page on every socket.
    PageAnswer a = AskPage(*m, 579, 0, m_window, kSmallPage);
    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
    for (const Bytes& b : a.bytes)
        EXPECT_EQ(b, image(0, 0));
}

TEST_F(BbmSamMS, TheFirstPageIsCopiedWhereverTheHostLeavesIt)
{
    host().setImageBufPointsToOwnCopy(true);
    BB_SCHEME_PARAMS p = Small(&host());
    {
        auto m = ready(p);
        ASSERT_TRUE(powerUp(*m, 600, Lists({})).ok);
        const Bytes first(m_image.begin(), m_image.begin() + kSmallPage);
        EXPECT_EQ(page(*m, 579, 0, kSmallPage), first);
    }
    // Only the scheme's own buffers went back to the host.
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

TEST_F(BbmSamMS, GeometriesImagesAndMemoryItCannotServeAreRefused)
{
    struct Case {
        const char* name;
        BB_SCHEME_PARAMS p;
        u32 code;
        const char* text;
    };
    BB_SCHEME_PARAMS narrow = Small(&host());
    narrow.data_width = 8;
    const std::vector<Case> cases = {
        {"8-bit device", narrow, 553, "Samsung Windows CE style needs 16-bit devices"},
        // 3 table pages of 128 words: 383 entries for 600 blocks.
        {"table too small", Wide(&host(), 600, 4, 128, 8, 20, 8), 553,
         "The bad block table has room for 383 blocks, not the 600 of the device"},
        {"one page per block", Wide(&host(), 600, 1, 256, 8, 20, 8), 553,
         "The bad block table has room for 0 blocks, not the 600 of the device"},
        {"spare too short", Wide(&host(), 600, 4, 256, 5, 20, 8), 553,
         "Samsung Windows CE style needs pages of 512 main and 11 spare bytes at least"},
        {"no block for the table", Wide(&host(), 600, 4, 256, 8, 599, 8), 553,
         "The maximum of bad blocks leaves no block for the bad block table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host().setImage(PatternImage(Small(&host())));
        host().setFeature("BB: max allowed", c.p.blk_bad_max);
        SamMS m(c.p);
        const auto r = init(m);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, c.code);
        EXPECT_EQ(r.error->text, c.text);
    }
    host().setFeature("BB: max allowed", 20);

    {
        SCOPED_TRACE("no image");
        host().setImage({});
        SamMS m(Small(&host()));
        const auto r = init(m);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 552u);
    }
    {
        // Image block 579 reaches the image: page 1 of it holds data the table would replace.
        SCOPED_TRACE("data in the table block");
        BB_SCHEME_PARAMS p = Small(&host(), 580);
        Bytes image(static_cast<size_t>(580) * 4 * kSmallPage, 0xFF);
        image[0] = 0x11;
        image[(579 * 4 + 2) * kSmallPage + 7] = 0x00;
        host().setImage(image);
        SamMS m(p);
        const auto r = init(m);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 41u);
        EXPECT_EQ(r.error->text, "Image block 579 page 2 holds data, but the block carries the bad block table");
        // Erased there, the image passes.
        image[(579 * 4 + 2) * kSmallPage + 7] = 0xFF;
        host().setImage(image);
        SamMS ok(p);
        EXPECT_TRUE(init(ok).ok);
    }
    // Each of the seven buffers (first page, next page, spare copy, four tables) checked.
    for (u32 k = 0; k < 7; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        host().setImage(PatternImage(Small(&host())));
        host().failAllocs(k);
        SamMS m(Small(&host()));
        const auto r = init(m);
        host().clearAllocFailures();
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, BadBlockMgr::kNoMemoryText);
    }
}

}  // namespace
