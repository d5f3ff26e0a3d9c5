// "Skip PalmOne": the list page of page 15 of image block 0 byte by byte, its CRC against the
// standard CRC-32/BZIP2 (the catalogue model bit by bit, and zlib), the CRC's place per geometry,
// the early-bad rule and its failure reports, the translation, the geometry and memory it needs.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#ifdef NANDALG_TEST_ZLIB
#include <zlib.h>
#endif

#include "bbm/table/BBMgr_Skip_PalmOne.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

// With 16 pages the list page, page 15, is the last of its block.
constexpr u32 kPages = 16;

// An 8-bit device of `blocks` blocks of 16 pages of 2048 + 64 bytes (or the main and spare size given).
BB_SCHEME_PARAMS PalmParams(FlashProgAPI* api, u32 blocks = 64, u32 main = 2048, u32 spare = 64, u8 width = 8)
{
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = blocks;
    p.img_blocks = blocks;
    p.pages_per_blk = kPages;
    p.blk_bad_max = 5;
    // Main and spare sizes count words of data_width bits, not bytes.
    p.page_size = main;
    p.spare_sz = spare;
    p.flash_api = api;
    p.data_width = width;
    return p;
}

// Words to bytes: 1024 + 32 words of 16 bits give 1056 * 16 / 8 = 2112 bytes, the same as 2048 +
// 64 on an 8-bit device.
size_t PageBytes(const BB_SCHEME_PARAMS& p) { return static_cast<size_t>(p.page_size + p.spare_sz) * p.data_width / 8; }

const refcodes::CrcModel& Bzip2()
{
    for (const refcodes::CrcModel& m : refcodes::CrcCatalogue())
        if (std::string(m.name) == "CRC-32/BZIP2")
            return m;
    // ADD_FAILURE does not leave the function, so some model still has to be returned; the test is
    // marked failed already.
    ADD_FAILURE() << "no CRC-32/BZIP2";
    return refcodes::CrcCatalogue().front();
}

// The stored CRC of bytes 0..m-1 from the standard CRC: no zero bytes are appended, so it is the
// CRC-32/BZIP2 of bytes 0..m-5 XORed with bytes m-4..m-1 read big-endian.
u32 ReferenceCrc(const u8* page, size_t m)
{
    // Without zero bytes appended, the last four bytes are never divided through the polynomial;
    // they only end up XORed onto the remainder of those before them. That is why they are handled
    // apart here. m must be at least 4.
    const u32 last = u32(page[m - 4]) << 24 | u32(page[m - 3]) << 16 | u32(page[m - 2]) << 8 | page[m - 1];
    const u32 bzip2 = refcodes::BitwiseCrc(Bzip2(), page, m - 4);
#ifdef NANDALG_TEST_ZLIB
    // CRC-32/BZIP2 is zlib's CRC-32 of the bit-reversed bytes, bit-reversed.
    auto reverse = [](u32 v, int bits) {
        u32 r = 0;
        // Bit b moves to bits - 1 - b, so 0x01 taken as 8 bits becomes 0x80.
        for (int b = 0; b < bits; ++b)
            r |= ((v >> b) & 1u) << (bits - 1 - b);
        return r;
    };
    // A copy, because the reversed bytes must not reach the caller's page, which is compared or
    // completed later.
    Bytes rev(page, page + m - 4);
    for (u8& b : rev)
        b = static_cast<u8>(reverse(b, 8));
    EXPECT_EQ(reverse(u32(crc32(0L, rev.data(), uInt(rev.size()))), 32), bzip2) << "zlib";
#endif
    return bzip2 ^ last;
}

class BbmSkipPalmOne : public ReplaceFixture {
protected:
    // Builds and initializes a scheme. A refusal marks the test failed but still returns the
    // scheme, so tests that expect a refusal build their own instead.
    std::unique_ptr<Probe<BBMgr_Skip_PalmOne>> ready(const BB_SCHEME_PARAMS& p)
    {
        auto m = std::make_unique<Probe<BBMgr_Skip_PalmOne>>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    // The answer to page 15 of block 0.
    PageAnswer tablePage(BadBlockMgr& m, const BB_SCHEME_PARAMS& p)
    {
        // The window covers only block 0 and ends with this method, so callers use the answer's
        // result, mode and bytes, not its pointers.
        HostWindow w(0, 1, kPages, PageBytes(p));
        return AskPage(m, 0, BBMgr_Skip_PalmOne::kTablePage, w.info, PageBytes(p));
    }
};

TEST_F(BbmSkipPalmOne, ListPageWithoutBadBlocksOn2048BytePages)
{
    const BB_SCHEME_PARAMS p = PalmParams(&host());
    auto m = ready(p);
    ASSERT_TRUE(powerUp(*m, p.dev_blocks, Lists({})).ok);
    const PageAnswer a = tablePage(*m, p);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
    // The page starts erased; only 12 bytes at the front and the four CRC bytes differ from 0xFF.
    // With no bad blocks the closing four bytes follow straight after the count of 0.
    Bytes want(2112, 0xFF);
    const Bytes head = HexBytes("CE FA AD BA 00 00 00 00 AF DE FE CA");
    std::copy(head.begin(), head.end(), want.begin());
    // Spare byte 0 (the mark) erased, the CRC in spare bytes 1..4.
    const Bytes crc = HexBytes("A0 25 62 C5");
    std::copy(crc.begin(), crc.end(), want.begin() + 2049);
    for (int s = 0; s < kNumSockets; ++s)
        EXPECT_TRUE(BytesAre(a.bytes[static_cast<size_t>(s)], want)) << "socket index " << s;
    // Ties the literal bytes to the independent calculation: A0 25 62 C5 read low byte first is
    // 0xC56225A0. Should both the scheme and ReferenceCrc change alike, the literal still catches
    // it.
    EXPECT_EQ(ReferenceCrc(want.data(), 2048), 0xC56225A0u);
}

TEST_F(BbmSkipPalmOne, EachSocketListsItsBadBlocksLowByteFirst)
{
    // 1024 blocks allow numbers above 255, so the second byte of an entry is tested too: 0x203
    // must appear as 03 02 00 00.
    const BB_SCHEME_PARAMS p = PalmParams(&host(), 1024);
    auto m = ready(p);
    ASSERT_TRUE(powerUp(*m, p.dev_blocks, Lists({1, 0x203}, {}, {0x3FF}, {5, 6, 7, 0x100, 0x1FE})).ok);
    const PageAnswer a = tablePage(*m, p);
    ASSERT_EQ(a.result, 0);
    // A list takes 12 + 4n bytes: the opening four, the count, n numbers and the closing four.
    // Five bad blocks make 32.
    const char* const lists[] = {
        "CE FA AD BA 02 00 00 00 01 00 00 00 03 02 00 00 AF DE FE CA",
        "CE FA AD BA 00 00 00 00 AF DE FE CA",
        "CE FA AD BA 01 00 00 00 FF 03 00 00 AF DE FE CA",
        "CE FA AD BA 05 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00 00 01 00 00 FE 01 00 00 AF DE FE CA",
    };
    for (int s = 0; s < kNumSockets; ++s) {
        SCOPED_TRACE("socket index " + std::to_string(s));
        const Bytes& got = a.bytes[static_cast<size_t>(s)];
        Bytes want(2112, 0xFF);
        const Bytes list = HexBytes(lists[s]);
        std::copy(list.begin(), list.end(), want.begin());
        // Computed over the main area only, after the list is in place; the list is part of what
        // the CRC protects.
        const u32 crc = ReferenceCrc(want.data(), 2048);
        for (int i = 0; i < 4; ++i)
            want[2049 + static_cast<size_t>(i)] = static_cast<u8>(crc >> (8 * i));
        EXPECT_TRUE(BytesAre(got, want));
    }
}

TEST_F(BbmSkipPalmOne, TheCrcLiesAfterTheMarkOn2048WordPagesAndAtTheMainAreasWordBoundaryOtherwise)
{
    // The place depends on the main size in words: 2048 puts the CRC at byte 2049, any other size
    // here at the byte whose number equals that size.
    struct Case {
        const char* what;
        BB_SCHEME_PARAMS p;
        size_t range;  // bytes the CRC covers: the main-area words used as a byte count
        size_t at;
    };
    const Case cases[] = {
        {"8-bit 2048 + 64", PalmParams(&host(), 64, 2048, 64), 2048, 2049},
        {"8-bit 512 + 16", PalmParams(&host(), 64, 512, 16), 512, 512},
        {"8-bit 4096 + 128", PalmParams(&host(), 64, 4096, 128), 4096, 4096},
        // 16-bit: 1024 words counted as 1024 bytes, the first half of the main area.
        {"16-bit 1024 + 32 words", PalmParams(&host(), 64, 1024, 32, 16), 1024, 1024},
        {"16-bit 2048 + 64 words", PalmParams(&host(), 64, 2048, 64, 16), 2048, 2049},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready(c.p);
        ASSERT_TRUE(powerUp(*m, c.p.dev_blocks, Lists({3, 9})).ok);
        const PageAnswer a = tablePage(*m, c.p);
        ASSERT_EQ(a.result, 0);
        const Bytes& got = a.bytes[0];
        Bytes want(PageBytes(c.p), 0xFF);
        const Bytes list = HexBytes("CE FA AD BA 02 00 00 00 03 00 00 00 09 00 00 00 AF DE FE CA");
        std::copy(list.begin(), list.end(), want.begin());
        const u32 crc = ReferenceCrc(want.data(), c.range);
        // The CRC's bytes lie at or behind the end of the range it covers, so writing them does
        // not change the value.
        for (size_t i = 0; i < 4; ++i)
            want[c.at + i] = static_cast<u8>(crc >> (8 * i));
        EXPECT_TRUE(BytesAre(got, want));
    }
}

TEST_F(BbmSkipPalmOne, MoreThanTwoEarlyBadBlocksFailTheSocketOnceForEachBeyondTheSecond)
{
    struct Case {
        const char* what;
        std::vector<u32> bad;  // socket index 1 (shown as Skt3)
        size_t early;          // "Too many early bad blocks" messages and reports
        bool block0;           // the base's "Block 0 is bad" too
    };
    // Blocks 0 to 3 count as early and 4 and up do not, as the last case shows. Two are allowed:
    // blocks 0 to 3 are four, so two reports, plus the base's own for block 0, three in all.
    const Case cases[] = {
        {"blocks 1 and 3", {1, 3, 8}, 0, false},
        {"blocks 1, 2 and 3", {1, 2, 3}, 1, false},
        {"blocks 0 to 3", {0, 1, 2, 3}, 2, true},
        {"two early, more above", {2, 3, 4, 5}, 0, false},
    };
    host().setRunSockets(0xF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().prepareRun();
        // The host's log and reports are judged from these marks on, so that entries from the
        // cases before are not counted again.
        const size_t logFrom = host().eventLog().size();
        const size_t callsFrom = host().failCalls().size();
        const BB_SCHEME_PARAMS p = PalmParams(&host());
        auto m = ready(p);
        // Socket index 2 has exactly two early bad blocks and must not be reported; the comparison
        // below allows only reports for bit 0x2. As other sockets stay in the run, power-up
        // answers 0.
        const auto r = powerUp(*m, p.dev_blocks, Lists({}, c.bad, {1, 2}));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.result, 0);
        const std::vector<std::string> log(host().eventLog().begin() + static_cast<long>(logFrom),
                                           host().eventLog().end());
        EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), "Too many early bad blocks on Skt3")), c.early);
        EXPECT_EQ(std::count(log.begin(), log.end(), "Block 0 is bad on Skt3"), c.block0 ? 1 : 0);
        const std::vector<std::string> calls = FailCallTexts(host());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(callsFrom), calls.end()),
                  std::vector<std::string>(c.early + (c.block0 ? 1 : 0), "6/0x2/0/1"));
    }
}

TEST_F(BbmSkipPalmOne, FailingTheLastSocketForEarlyBadBlocksIsAnswered)
{
    host().setRunSockets(0x5);  // socket indexes 0 and 2
    const BB_SCHEME_PARAMS p = PalmParams(&host());
    auto m = ready(p);
    // Socket index 0 leaves for block 0; socket index 2 for its early bad blocks, the last one.
    const auto r = powerUp(*m, p.dev_blocks, Lists({0, 1}, {}, {1, 2, 3}));
    ASSERT_TRUE(r.ok);
    // 1 tells the caller that no socket is left in the run.
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(host().activeSockets(), 0);
    // With a socket left the answer stays 0.
    host().prepareRun();
    auto again = ready(p);
    const auto left = powerUp(*again, p.dev_blocks, Lists({}, {}, {1, 2, 3}));
    ASSERT_TRUE(left.ok);
    EXPECT_EQ(left.result, 0);
}

TEST_F(BbmSkipPalmOne, SkipTranslationFromBlock0AndOtherPagesAreTheImages)
{
    const BB_SCHEME_PARAMS p = PalmParams(&host(), 64);
    auto m = ready(p);
    // 59 blocks are what a device with all five allowed bad blocks can still hold: image block 58
    // then lands on 58 + 5 = 63, the last one.
    EXPECT_EQ(m->NumBlocksProgGet(), 59u);  // 64 - 5
    EXPECT_EQ(m->NumBlocksReadGet(), 59u);
    // The image must reach block 0, whose page 15 the list replaces.
    EXPECT_EQ(m->LayoutImageBlocks().first, 0u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 0u);
    EXPECT_EQ(m->ReplacedImagePages().block, 0u);
    EXPECT_EQ(m->ReplacedImagePages().first, 15u);
    EXPECT_EQ(m->ReplacedImagePages().count, 1u);
    ASSERT_TRUE(powerUp(*m, p.dev_blocks, Lists({}, {1, 2}, {5}, {60, 61, 62, 63})).ok);
    u32 dev[4];
    ASSERT_EQ(m->BlockNumTranslate(0, dev), 0);
    EXPECT_EQ(DeviceBlocks({dev[0], dev[1], dev[2], dev[3]}), (DeviceBlocks{0, 0, 0, 0}));
    ASSERT_EQ(m->BlockNumTranslate(5, dev), 0);
    // Block 5 passes two bad blocks on socket index 1 and becomes 7; on index 2 it is bad itself
    // and becomes 6; bad blocks above it, as on index 3, do not move it.
    EXPECT_EQ(DeviceBlocks({dev[0], dev[1], dev[2], dev[3]}), (DeviceBlocks{5, 7, 6, 5}));
    const auto past = host().call([&] { return m->BlockNumTranslate(62, dev); });  // socket index 1: 64
    ASSERT_TRUE(past.error.has_value());
    EXPECT_EQ(past.error->code, 40u);
    EXPECT_FALSE(past.error->hasText);

    HostWindow w(0, 2, kPages, 2112);
    // The page next to the list page, the first page, and page 15 of another block: both block and
    // page number have to match before the list replaces anything.
    for (const auto& bp : {std::pair<u32, u32>{0, 14}, {0, 0}, {1, 15}}) {
        const PageAnswer a = AskPage(*m, bp.first, bp.second, w.info, 2112);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_TRUE(a.shared);
        EXPECT_EQ(a.pointers[0], w.at(bp.first, bp.second));
    }
}

TEST_F(BbmSkipPalmOne, RefusedGeometriesAndMissingMemory)
{
    struct Case {
        const char* what;
        BB_SCHEME_PARAMS p;
        u32 failAfter;  // host allocations that succeed before one fails; ~0u: none fails
        std::string text;
    };
    BB_SCHEME_PARAMS eight = PalmParams(&host());
    // Such a block ends at page 7, so there is no page 15 for the list.
    eight.pages_per_blk = 8;
    // 126 entries need 12 + 504 bytes, beyond the 512 the CRC covers.
    BB_SCHEME_PARAMS crowded = PalmParams(&host(), 4096, 512, 16);
    crowded.blk_bad_max = 126;
    BB_SCHEME_PARAMS fits = crowded;
    // 12 + 4 * 125 = 512 bytes fill the range exactly, and the end of the test expects this to be
    // accepted.
    fits.blk_bad_max = 125;
    const Case cases[] = {
        {"8 pages a block", eight, ~0u,
         "Skip PalmOne needs 16 pages a block and a list page of 32 bytes for 5 bad blocks, not 8 pages of 2048 "
         "main words"},
        {"126 bad blocks on 512-byte pages", crowded, ~0u,
         "Skip PalmOne needs 16 pages a block and a list page of 516 bytes for 126 bad blocks, not 16 pages of 512 "
         "main words"},
        {"a table page", PalmParams(&host()), 2, "No Enough memory allocated\n"},
        {"a list", PalmParams(&host()), 6, "No Enough memory allocated\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The four table pages are allocated first and the four lists after them, so letting 2
        // succeed fails a table page and letting 6 succeed fails a list.
        if (c.failAfter != ~0u)
            host().failAllocs(c.failAfter);
        {
            // The inner scope destroys the scheme before the allocations are counted, which shows
            // that a half-finished Initialize is cleaned up by the destructor at the latest.
            Probe<BBMgr_Skip_PalmOne> m(c.p);
            const auto r = init(m);
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, c.text);
        }
        host().clearAllocFailures();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
    auto m = ready(fits);
    ASSERT_TRUE(m->m_initialized);
}

TEST_F(BbmSkipPalmOne, DestructorNamesTheClassAndReturnsTheMemory)
{
    BB_SCHEME_PARAMS p = PalmParams(&host());
    BadBlockMgr* m = BBMgr_Skip_PalmOne::Construct(&p);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
    EXPECT_EQ(host().outstandingAllocs(), 8u);  // four table pages, four lists
    // Placed after Initialize, so only the destructors' texts are caught. There are two, as this
    // class stands directly on BadBlockMgr.
    DebugCapture debug;
    m->DeleteObj();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_Skip_PalmOne: dtor\n", "BadBlockMgr: dtor\n"}));
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
