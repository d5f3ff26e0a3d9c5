// "Skip HCC EFFS": the list page of the last page of image block 0 byte by byte, its CRC against a
// generic bit-serial CRC of the same parameters and its bit-position code against the closed
// form, the pages built at every power-up, the inherited skip, the geometry and memory it needs.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bbm/table/BBMgr_Skip_HCC_EFFS.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

// Puts together the expected list page from hand-written bytes and two reference checks, and
// compares it with what the scheme hands out per socket. ready builds and initialises the manager,
// powerUp gives it the bad block lists, and lastPage or AskPage then asks for a page. The first
// test ties the references in WithChecks to literal bytes; later ones rely on them for other
// lists. The remaining tests cover the pages left to the image, the skipping of bad blocks, and
// the error 553 of refused geometries and failed allocations, after which no memory may be
// outstanding.
constexpr u32 kPages = 64;

// Main and spare sizes are in units of the device's data width, not in bytes. The image is as
// large as the device, so the blocks to program are limited by the allowed bad blocks.
BB_SCHEME_PARAMS HccParams(FlashProgAPI* api, u32 main = 2048, u32 spare = 64, u8 width = 8, u32 blocks = 1024)
{
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = blocks;
    p.img_blocks = blocks;
    p.pages_per_blk = kPages;
    p.blk_bad_max = 20;
    p.page_size = main;
    p.spare_sz = spare;
    p.flash_api = api;
    p.data_width = width;
    return p;
}

// 1024 + 32 units at width 16 give 1056 * 16 / 8 = 2112 bytes, the same as 2048 + 64 at width 8.
size_t PageBytes(const BB_SCHEME_PARAMS& p) { return static_cast<size_t>(p.page_size + p.spare_sz) * p.data_width / 8; }

// The reflected CRC-32 of polynomial x^32 + x^16 + x^12 + x^5 + 1 whose register starts at 1 (its
// unreflected initial value 0x80000000), no final XOR, bit by bit.
const refcodes::CrcModel kHccCrc = {"HCC", 32, 0x00011021, 0x80000000, true, true, 0, 0};

// The page with its two checks filled in by the references.
Bytes WithChecks(Bytes page)
{
    // The CRC covers bytes 8 to 2047, that is the count, the list and the FF filling behind it,
    // and is stored low byte first at 4 to 7. The signature and the CRC field stay outside it.
    const u32 crc = refcodes::BitwiseCrc(kHccCrc, page.data() + 8, 2040);
    for (size_t i = 0; i < 4; ++i)
        page[4 + i] = static_cast<u8>(crc >> (8 * i));
    // The code runs over all 2048 main bytes, the CRC among them, so the CRC has to be in place
    // first. It is stored at 2052 to 2055, outside the range it covers.
    const u32 code = refcodes::BitPositionXor(page.data(), 2048);
    for (size_t i = 0; i < 4; ++i)
        page[2052 + i] = static_cast<u8>(code >> (8 * i));
    return page;
}

class BbmSkipHccEffs : public ReplaceFixture {
protected:
    std::unique_ptr<Probe<BBMgr_Skip_HCC_EFFS>> ready(const BB_SCHEME_PARAMS& p)
    {
        auto m = std::make_unique<Probe<BBMgr_Skip_HCC_EFFS>>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    PageAnswer lastPage(BadBlockMgr& m, const BB_SCHEME_PARAMS& p)
    {
        // One block is enough for the window, as only the last page of block 0 is asked for.
        HostWindow w(0, 1, p.pages_per_blk, PageBytes(p));
        return AskPage(m, 0, p.pages_per_blk - 1, w.info, PageBytes(p));
    }
};

TEST_F(BbmSkipHccEffs, ListPageWithoutBadBlocks)
{
    const BB_SCHEME_PARAMS p = HccParams(&host());
    auto m = ready(p);
    ASSERT_TRUE(powerUp(*m, p.dev_blocks, Lists({})).ok);
    const PageAnswer a = lastPage(*m, p);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
    Bytes want(2112, 0xFF);
    // Four signature bytes, the CRC, then the count 0 in two bytes. With no entries, bytes 10 to
    // 2047 stay FF.
    const Bytes head = HexBytes("42 23 1A BB 7C 8C 68 81 00 00");
    std::copy(head.begin(), head.end(), want.begin());
    // Bytes 2048 to 2051 stay FF, the code is at 2052, and the four fixed bytes at 2056 end at
    // 2059, which is why a page needs at least 2060 bytes.
    const Bytes spare = HexBytes("FF FF FF FF D9 FF 26 00 53 74 98 78");
    std::copy(spare.begin(), spare.end(), want.begin() + 2048);
    EXPECT_TRUE(BytesAre(a.bytes[0], want));
    // The references give the same checks.
    EXPECT_TRUE(BytesAre(WithChecks(want), want));
}

TEST_F(BbmSkipHccEffs, EachSocketsPageListsItsBadBlocksOnEveryGeometryWith2048MainBytes)
{
    struct Case {
        const char* what;
        BB_SCHEME_PARAMS p;
    };
    // All three have 2048 main bytes, so one set of expected lists serves them. The 16-bit device
    // gets the same byte order as the 8-bit ones, with no swapping in pairs.
    const Case cases[] = {
        {"8-bit 2048 + 64", HccParams(&host())},
        {"16-bit 1024 + 32 words", HccParams(&host(), 1024, 32, 16)},
        {"8-bit 2048 + 12 (2060 bytes)", HccParams(&host(), 2048, 12)},
    };
    // Bytes 4 to 7 are zero placeholders that WithChecks overwrites. The count and the block
    // numbers have 16 bits, low byte first: 0x102 is 02 01 and 0x3FF is FF 03.
    const char* const lists[] = {
        "42 23 1A BB 00 00 00 00 02 00 05 00 02 01",
        "42 23 1A BB 00 00 00 00 00 00",
        "42 23 1A BB 00 00 00 00 01 00 FF 03",
        "42 23 1A BB 00 00 00 00 04 00 01 00 02 00 03 00 00 02",
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready(c.p);
        ASSERT_TRUE(powerUp(*m, c.p.dev_blocks, Lists({5, 0x102}, {}, {0x3FF}, {1, 2, 3, 0x200})).ok);
        const PageAnswer a = lastPage(*m, c.p);
        ASSERT_EQ(a.result, 0);
        for (int s = 0; s < kNumSockets; ++s) {
            Bytes want(PageBytes(c.p), 0xFF);
            const Bytes list = HexBytes(lists[s]);
            std::copy(list.begin(), list.end(), want.begin());
            const Bytes tag = HexBytes("53 74 98 78");
            std::copy(tag.begin(), tag.end(), want.begin() + 2056);
            EXPECT_TRUE(BytesAre(a.bytes[static_cast<size_t>(s)], WithChecks(want))) << "socket index " << s;
        }
    }
}

TEST_F(BbmSkipHccEffs, PagesAreBuiltAtEveryPowerUpWhateverTheBaseChecksSay)
{
    const BB_SCHEME_PARAMS p = HccParams(&host());
    auto m = ready(p);
    host().setRunSockets(0x1);
    // Block 0 bad: the base fails the only socket, and its page is still built.
    const auto r = powerUp(*m, p.dev_blocks, Lists({0, 7}));
    // Failing the only socket of the run is an answer, 1, and not a raised error, so ok stays
    // true.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 1);
    // Byte 8 is the low byte of the count: blocks 0 and 7 are both listed.
    EXPECT_EQ(lastPage(*m, p).bytes[0][8], 2);
    // The next power-up's lists replace them.
    host().prepareRun();
    ASSERT_TRUE(powerUp(*m, p.dev_blocks, Lists({9})).ok);
    // The list {0, 7} took bytes 10 to 13, while {9} takes 10 and 11 only. Bytes 12 and 13 must be
    // FF again; a page written over the old one without refilling would keep 07 00 there.
    Bytes want(2112, 0xFF);
    const Bytes list = HexBytes("42 23 1A BB 00 00 00 00 01 00 09 00");
    std::copy(list.begin(), list.end(), want.begin());
    const Bytes tag = HexBytes("53 74 98 78");
    std::copy(tag.begin(), tag.end(), want.begin() + 2056);
    EXPECT_TRUE(BytesAre(lastPage(*m, p).bytes[0], WithChecks(want)));
}

TEST_F(BbmSkipHccEffs, TheLastPageOfBlock0OnlyAndTheInheritedSkip)
{
    BB_SCHEME_PARAMS p = HccParams(&host(), 2048, 64, 8, 64);
    // 64 blocks less the 5 allowed bad ones leave the 59 expected below.
    p.blk_bad_max = 5;
    auto m = ready(p);
    EXPECT_EQ(m->NumBlocksProgGet(), 59u);
    EXPECT_EQ(m->NumBlocksReadGet(), 59u);
    EXPECT_EQ(m->LayoutImageBlocks().first, 0u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 0u);
    EXPECT_EQ(m->ReplacedImagePages().block, 0u);
    EXPECT_EQ(m->ReplacedImagePages().first, 63u);
    EXPECT_EQ(m->ReplacedImagePages().count, 1u);
    ASSERT_TRUE(powerUp(*m, p.dev_blocks, Lists({2}, {}, {1, 3})).ok);
    u32 dev[4];
    ASSERT_EQ(m->BlockNumTranslate(2, dev), 0);
    // On socket index 2 blocks 1 and 3 are bad, so image blocks 0, 1 and 2 go to 0, 2 and 4. On
    // socket index 3 nothing is bad and block 2 stays.
    EXPECT_EQ(DeviceBlocks({dev[0], dev[1], dev[2], dev[3]}), (DeviceBlocks{3, 2, 4, 2}));
    // The window has two blocks so that page 63 of block 1 can be asked for: it shows that the
    // page number alone does not select the list.
    HostWindow w(0, 2, kPages, 2112);
    // Pages 0..62 of block 0 and page 63 of block 1: the image's, for all sockets.
    for (const auto& bp : {std::pair<u32, u32>{0, 0}, {0, 62}, {1, 63}}) {
        const PageAnswer a = AskPage(*m, bp.first, bp.second, w.info, 2112);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_TRUE(a.shared);
        EXPECT_EQ(a.pointers[0], w.at(bp.first, bp.second));
    }
    const PageAnswer table = AskPage(*m, 0, 63, w.info, 2112);
    EXPECT_EQ(table.mode, BadBlockMgr::DATA_MODE_PER_DUT);
    EXPECT_FALSE(table.shared);
    EXPECT_TRUE(BytesAre(table.bytes[2].data(), HexBytes("42 23 1A BB")));
}

TEST_F(BbmSkipHccEffs, RefusedGeometriesAndMissingMemory)
{
    struct Case {
        const char* what;
        BB_SCHEME_PARAMS p;
        u32 failAfter;  // host allocations that succeed before one fails; ~0u: none fails
        std::string text;
    };
    // 1019 entries take 10 + 2 * 1019 = 2048 bytes, exactly the main area. One more would run into
    // the spare bytes.
    BB_SCHEME_PARAMS crowded = HccParams(&host());
    crowded.blk_bad_max = 1020;  // 10 + 2040 bytes
    const Case cases[] = {
        {"512 + 16", HccParams(&host(), 512, 16), ~0u,
         "Skip HCC EFFS needs pages of 2048 main bytes and at least 2060 bytes in all, and at most 1019 bad blocks, "
         "not 512 + 16 bytes and 20 bad blocks"},
        {"4096 + 128", HccParams(&host(), 4096, 128), ~0u,
         "Skip HCC EFFS needs pages of 2048 main bytes and at least 2060 bytes in all, and at most 1019 bad blocks, "
         "not 4096 + 128 bytes and 20 bad blocks"},
        {"2048 + 8", HccParams(&host(), 2048, 8), ~0u,
         "Skip HCC EFFS needs pages of 2048 main bytes and at least 2060 bytes in all, and at most 1019 bad blocks, "
         "not 2048 + 8 bytes and 20 bad blocks"},
        {"1020 bad blocks", crowded, ~0u,
         "Skip HCC EFFS needs pages of 2048 main bytes and at least 2060 bytes in all, and at most 1019 bad blocks, "
         "not 2048 + 64 bytes and 1020 bad blocks"},
        {"the first page", HccParams(&host()), 0, "No Enough memory allocated\n"},
        {"the last page", HccParams(&host()), 3, "No Enough memory allocated\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count is set before the manager exists. With 0 the first of the four pages fails;
        // with 3 the last one does, and the three already taken must be given back.
        if (c.failAfter != ~0u)
            host().failAllocs(c.failAfter);
        {
            // The inner block ends the manager's life before the outstanding allocations are
            // counted, so memory that only the destructor returns is not reported as lost.
            Probe<BBMgr_Skip_HCC_EFFS> m(c.p);
            const auto r = init(m);
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, c.text);
        }
        host().clearAllocFailures();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
}

TEST_F(BbmSkipHccEffs, DestructorNamesTheClassTreeAndReturnsTheMemory)
{
    BB_SCHEME_PARAMS p = HccParams(&host());
    BadBlockMgr* m = BBMgr_Skip_HCC_EFFS::Construct(&p);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
    // One list page per socket; the inherited skip adds no host allocation of its own.
    EXPECT_EQ(host().outstandingAllocs(), 4u);
    DebugCapture debug;
    // DeleteObj destroys the object that Construct made, so m must not be used afterwards. The
    // capture is opened just before it and sees the destructors run from the derived class down to
    // the base.
    m->DeleteObj();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_Skip_HCC_EFFS: dtor\n", "BBMgr_Skip: dtor\n",
                                                        "BadBlockMgr: dtor\n"}));
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
