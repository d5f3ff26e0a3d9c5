// "Samsung GBBM2_UPCB": the location setting, read and verify over the control blocks, the
// small-page spare values on both widths, the large pages of 1024 and 2048 words with the two
// UPCB headers naming each other, the LPCB's first page from the image's last device block, the
// pages fetched from outside the host's window into the scheme's own buffer. Its memory is
// tested with "Samsung GBBM2"'s.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/bbm/replace/ReplaceFixture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
// The scheme with its control-block record and its location open.
class Upcb : public PcbProbe<BBMgr_GBBM2_UPCB> {
public:
    using PcbProbe<BBMgr_GBBM2_UPCB>::PcbProbe;
    using BBMgr_GBBM2_UPCB::m_LPCB_Location;
};
using namespace pcbbytes;

// 64 blocks of 8 pages: UBA from 2, locked 2-39, unlocked 40-47, RBA 48-63; N = 46. A socket
// without bad blocks: UPCBs 48 and 49, LPCB 63.
const AreaKeys kKeys = {40, 16, 48, 2};
constexpr u32 kN = 46;

class BbmGbbm2Upcb : public ReplaceFixture {
protected:
    std::unique_ptr<Upcb> ready(const BB_SCHEME_PARAMS& p, u32 location = 0)
    {
        m_params = p;
        AreaKeys keys = kKeys;
        keys.location = location;
        SetAreaKeys(host(), keys);
        auto m = std::make_unique<Upcb>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        m_image = PatternImage(p);
        host().setImage(m_image);
        m_window = WindowOver(m_image, p, 0, p.img_blocks);
        return m;
    }
    size_t pageBytes() const { return static_cast<size_t>(m_params.page_size + m_params.spare_sz) * m_params.data_width / 8; }
    size_t mainBytes() const { return static_cast<size_t>(m_params.page_size) * m_params.data_width / 8; }
    size_t blockBytes() const { return pageBytes() * m_params.pages_per_blk; }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window, pageBytes()); }
    Bytes imagePage(u32 blk, u32 page) const
    {
        const size_t at = (static_cast<size_t>(blk) * m_params.pages_per_blk + page) * pageBytes();
        return Bytes(m_image.begin() + static_cast<long>(at), m_image.begin() + static_cast<long>(at + pageBytes()));
    }
    void expectEach(const PageAnswer& a, const Bytes& expected, const char* what)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
        for (int s = 0; s < kNumSockets; ++s)
            EXPECT_EQ(a.bytes[s], expected) << "socket " << s;
    }

    BB_SCHEME_PARAMS m_params{};
    Bytes m_image;
    ImagePageInfo m_window{};
};

// ---------------------------------------------------------------- the image the layout needs

// The control blocks are the layout's own; with locations 1 and 2 the LPCB's first page comes
// from page 0 of the image's last device block, so the image must reach that block, and that
// page, past N + 3, is the scheme's data. Its other pages are not.
TEST_F(BbmGbbm2Upcb, TheImageMustReachTheControlBlocksAndWithLocationsOneAndTwoTheLastBlock)
{
    for (u32 location : {0u, 1u, 2u}) {
        SCOPED_TRACE(location);
        auto m = ready(DeviceParams(&host(), 512, 8), location);
        const BadBlockMgr::ImageBlockSpan span = m->LayoutImageBlocks();
        EXPECT_EQ(span.first, kN);
        EXPECT_EQ(span.last, location == 0 ? kN + 2 : 63u);
        EXPECT_EQ(m->ReadsImagePageOutside(63, 0), location != 0);
        for (u32 page : {1u, 7u})
            EXPECT_FALSE(m->ReadsImagePageOutside(63, page)) << page;
        EXPECT_FALSE(m->ReadsImagePageOutside(62, 0));
        m.reset();
    }
}

// ---------------------------------------------------------------- settings

TEST_F(BbmGbbm2Upcb, ReadsTheLocationAfterTheOsKeysAndPostsWhatItMeans)
{
    struct Case {
        u32 value;
        const char* line;
        u32 location;
    };
    const Case cases[] = {
        {0, "m_LPCB_Location=0, Next block after UPCB#2", 0},
        {1, "m_LPCB_Location=1, Last block of device image", 1},
        {2, "m_LPCB_Location=2, Last block of device image (DLL handle)", 2},
        {5, "Error: m_LPCB_Location = 5 is larger than 2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const size_t before = host().eventLog().size();
        auto m = ready(DeviceParams(&host(), 512, 8), c.value);
        const std::vector<std::string> lines(host().eventLog().begin() + static_cast<long>(before), host().eventLog().end());
        const std::vector<std::string> expected = {"m_usRBAStartNo=48, m_usRBABlkAmount=16", "m_usUBAStartNo=2", c.line,
                                                   "m_UnlockedAreaStartBlk=40"};
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(m->m_LPCB_Location, c.location);
    }
    // Mandatory, and read after "OS: Number of blocks".
    for (const char* cleared : {"LPCB location in image file", "OS: Number of blocks"}) {
        auto m = make<BBMgr_GBBM2_UPCB>(kKeys, DeviceParams(&host(), 512, 8));
        host().clearFeature("LPCB location in image file");
        host().clearFeature(cleared);
        const auto r = init(*m);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->text, std::string("Missing parameter: ") + cleared);
    }
}

TEST_F(BbmGbbm2Upcb, ReadAndVerifyCoverTheControlBlocksSoNoBlockIsSelected)
{
    host().clearFlagLog();
    auto m = ready(DeviceParams(&host(), 512, 8));
    EXPECT_EQ(m->NumBlocksReadGet(), kN + 3);
    EXPECT_EQ(m->NumBlocksProgGet(), kN + 3);
    EXPECT_TRUE(host().flagLog().empty());
    EXPECT_EQ(host().commitPositions(), std::vector<size_t>{0});
}

// ---------------------------------------------------------------- small pages

TEST_F(BbmGbbm2Upcb, SmallPagesCarryTheirSpareValuesOnBothWidths)
{
    struct Case {
        const char* what;
        u8 width;
        int jobValue;
    };
    const Case cases[] = {{"8-bit", 8, 0}, {"16-bit", 16, 1}, {"16-bit exchanged", 16, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setParamValue(8, c.jobValue);
        auto m = ready(DeviceParams(&host(), 512, c.width));
        ASSERT_TRUE(powerUp(*m, 64, Lists({5, 41})).ok);
        const size_t main = c.width == 8 ? 512 : 1024, spare = c.width == 8 ? 16 : 32;
        // The code is taken over the page as generated, before its bytes are exchanged.
        const auto stored = [&](Bytes b) { return c.width == 16 && c.jobValue == 0 ? Swapped(b) : b; };
        const PageAnswer header = ask(*m, kN, 1), map = ask(*m, kN, 4), lheader = ask(*m, kN + 2, 0),
                         lmap = ask(*m, kN + 2, 7);
        ASSERT_EQ(header.result, 0);
        EXPECT_EQ(header.bytes[0], stored(WithSmallSpare(HeaderMain("ULOCKPCH", 49, main), spare, {0x80, 0x01, 0x00})));
        EXPECT_EQ(map.bytes[0], stored(WithSmallSpare(MapMain({{41, 2}}, main), spare, {0x82, 0x01, 0x00})));
        EXPECT_EQ(lheader.bytes[0], stored(WithSmallSpare(HeaderMain("LOCKPCHD", 63, main), spare, {0xF8, 0x01, 0x00})));
        EXPECT_EQ(lmap.bytes[0], stored(WithSmallSpare(MapMain({{5, 14}}, main), spare, {})));
        // UPCB #2 stays blank on small pages; the LPCB's pages 2 and 3 are the image's.
        const PageAnswer second = ask(*m, kN + 1, 0), gap = ask(*m, kN + 2, 3);
        EXPECT_EQ(second.bytes[0], Bytes(pageBytes(), 0xFF));
        EXPECT_EQ(gap.mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_EQ(gap.bytes[0], imagePage(kN + 2, 3));
        m.reset();
    }
}

// ---------------------------------------------------------------- large pages

TEST_F(BbmGbbm2Upcb, LargePagesCarryHeadersThatNameEachOther)
{
    struct Case {
        const char* what;
        u32 words;
        u8 width;
        int jobValue;
        bool exchanged;
    };
    const Case cases[] = {
        {"x16, 1024 words", 1024, 16, 1, false},
        {"x16, 1024 words, exchanged", 1024, 16, 0, true},
        // An 8-bit device has no 16-bit words to exchange.
        {"x8, 2048 words", 2048, 8, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setParamValue(8, c.jobValue);
        auto m = ready(DeviceParams(&host(), c.words, c.width));
        ASSERT_TRUE(powerUp(*m, 64, Lists({5, 41})).ok);
        const size_t main = mainBytes(), page = pageBytes();
        const auto stored = [&](Bytes b) { return c.exchanged ? Swapped(b) : b; };
        const Bytes chunk = stored(LargeChunk());
        const Bytes first = stored(HeaderMain("ULOCKPCH", 49, main));   // UPCB #1 names UPCB #2
        const Bytes second = stored(HeaderMain("ULOCKPCH", 48, main));  // and UPCB #2 names UPCB #1
        const Bytes locked = stored(HeaderMain("LOCKPCHD", 63, main));
        const Bytes umap = stored(MapMain({{41, 2}}, main)), lmap = stored(MapMain({{5, 14}}, main));

        PageAnswer a = ask(*m, kN, 0);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.bytes[0], LargeOver(imagePage(kN, 0), first, chunk, main));
        a = ask(*m, kN + 1, 0);
        EXPECT_EQ(a.bytes[0], LargeOver(imagePage(kN + 1, 0), second, chunk, main));
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
        EXPECT_EQ(ask(*m, kN, 1).bytes[0], LargeMap(umap, chunk, main, page));
        EXPECT_EQ(ask(*m, kN + 1, 1).bytes[0], LargeMap(umap, chunk, main, page));
        EXPECT_EQ(ask(*m, kN + 2, 0).bytes[0], LargeOver(imagePage(kN + 2, 0), locked, chunk, main));
        EXPECT_EQ(ask(*m, kN + 2, 1).bytes[0], LargeMap(lmap, chunk, main, page));
        for (u32 d = 0; d < 3; ++d) {
            const PageAnswer later = ask(*m, kN + d, 2 + d);
            EXPECT_EQ(later.mode, BadBlockMgr::DATA_MODE_GANG);
            EXPECT_TRUE(later.shared);
            EXPECT_EQ(later.bytes[0], Bytes(page, 0xFF));
        }
        m.reset();
    }
}

TEST_F(BbmGbbm2Upcb, TheLpcbsFirstPageComesFromWhereTheLocationSays)
{
    // 0 and an invalid value: the image's block after UPCB #2; 1 and 2: the image's last device block.
    for (const std::pair<u32, u32>& c : {std::pair<u32, u32>{0, kN + 2}, {5, kN + 2}, {1, 63}, {2, 63}}) {
        SCOPED_TRACE(c.first);
        auto m = ready(DeviceParams(&host(), 1024, 16), c.first);
        ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
        expectEach(ask(*m, kN + 2, 0), LargeOver(imagePage(c.second, 0), HeaderMain("LOCKPCHD", 63, 2048), LargeChunk(), 2048),
                   "LPCB page 0");
        m.reset();
    }
}

// ---------------------------------------------------------------- pages outside the window

// A window over some blocks of the image, in the middle of a larger arena filled with a
// sentinel: anything the scheme writes outside the window shows in the arena.
struct Arena {
    Arena(const Bytes& image, size_t blockBytes, u32 first, u32 blocks)
        : bytes(image.size() * 2 + blocks * blockBytes, 0xA5)
    {
        const size_t at = image.size() / 2;
        std::memcpy(&bytes[at], &image[first * blockBytes], blocks * blockBytes);
        info.BufStart = &bytes[at];
        info.BufLast = info.BufStart + blocks * blockBytes - 1;
        info.BufImageOffset = static_cast<u32>(first * blockBytes);
        info.FirstSector = first;
        info.NumSectors = blocks;
        windowFirst = at;
        windowEnd = at + blocks * blockBytes;
    }
    // Every arena byte outside the window still holds the sentinel.
    bool untouched() const
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            if ((i < windowFirst || i >= windowEnd) && bytes[i] != 0xA5)
                return false;
        return true;
    }
    bool inside(const u8* p) const { return p >= bytes.data() && p < bytes.data() + bytes.size(); }
    Bytes bytes;
    ImagePageInfo info{};
    size_t windowFirst = 0, windowEnd = 0;
};

TEST_F(BbmGbbm2Upcb, PagesOutsideTheWindowAreFetchedIntoTheSchemesOwnBufferNeverBesideTheWindow)
{
    for (bool pointing : {false, true}) {
        SCOPED_TRACE(pointing ? "host points at its copy" : "host copies");
        auto m = ready(DeviceParams(&host(), 512, 8), 1);
        host().setImageBufPointsToOwnCopy(pointing);
        ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
        // The window of the control blocks: block 63's pages lie far behind it.
        Arena arena(m_image, blockBytes(), kN, 3);
        for (u32 page : {0u, 7u}) {
            BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
            u8* buf[4] = {nullptr, nullptr, nullptr, nullptr};
            ASSERT_TRUE(host().call([&] { return m->PageDataGetExtra(63, page, mode, buf, arena.info); }).ok);
            EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
            EXPECT_EQ(Bytes(buf[0], buf[0] + pageBytes()), imagePage(63, page));
            EXPECT_FALSE(arena.inside(buf[0]));
            EXPECT_TRUE(buf[0] == buf[1] && buf[1] == buf[2] && buf[2] == buf[3]);

            // A read of the LPCB at location 1 lands at its logical block, in the window.
            u8* read = nullptr;
            ASSERT_TRUE(host().call([&] { return m->PageDataGetRead(kN + 2, page, read, arena.info); }).ok);
            EXPECT_EQ(read, arena.info.BufStart + 2 * blockBytes() + page * pageBytes());
        }
        EXPECT_TRUE(arena.untouched());
        // Inside the window the page is used where it lies.
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
        u8* buf[4] = {nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(m->PageDataGetExtra(kN + 1, 2, mode, buf, arena.info), 0);
        EXPECT_EQ(buf[0], arena.info.BufStart + blockBytes() + 2 * pageBytes());
        m.reset();
        host().setImageBufPointsToOwnCopy(false);
    }
}

// The host's read window holds the LPCB's logical block, not the device's last one: reads stay
// there with every location.
TEST_F(BbmGbbm2Upcb, ReadsOfTheLpcbStayAtItsLogicalBlockWithEveryLocation)
{
    for (u32 location : {0u, 1u, 2u}) {
        SCOPED_TRACE(location);
        auto m = ready(DeviceParams(&host(), 512, 8), location);
        ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
        u8* read = nullptr;
        ASSERT_EQ(m->PageDataGetRead(kN + 2, 3, read, m_window), 0);
        EXPECT_EQ(read, m_window.BufStart + (static_cast<size_t>(kN + 2) * 8 + 3) * pageBytes());
        ASSERT_EQ(m->PageDataGetRead(kN, 3, read, m_window), 0);
        EXPECT_EQ(read, m_window.BufStart + (static_cast<size_t>(kN) * 8 + 3) * pageBytes());
        m.reset();
    }
}

TEST_F(BbmGbbm2Upcb, APageTheImageOrTheHostCannotGiveRaisesError40)
{
    auto m = ready(DeviceParams(&host(), 512, 8), 1);
    ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
    Arena arena(m_image, blockBytes(), kN, 3);
    // Past the image, past the block, and a host image that ends before block 63.
    host().setImage(Bytes(m_image.begin(), m_image.begin() + static_cast<long>(60 * blockBytes())));
    for (const std::pair<u32, u32>& bp : {std::pair<u32, u32>{64, 0}, {62, 8}, {63, 0}}) {
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
        u8* buf[4] = {nullptr, nullptr, nullptr, nullptr};
        const auto r = host().call([&] { return m->PageDataGetExtra(bp.first, bp.second, mode, buf, arena.info); });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_ADDRESS));
        EXPECT_FALSE(r.error->hasText);
    }
    EXPECT_TRUE(arena.untouched());
}

}  // namespace
