// "Samsung GBBM2": the control pages byte by byte as the device is to hold them (headers, maps,
// the spare values with their Hamming code checked against the textbook code), the small- and
// large-page answers of every control page, the 16-bit byte exchange under job value 8, the page
// sizes it does not serve, a socket whose bad blocks overflow a map, and the scheme's memory.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Gbbm2 = PcbProbe<BBMgr_GBBM2>;
using namespace pcbbytes;

// 64 blocks of 8 pages: UBA from 2, locked 2-39, unlocked 40-47, RBA 48-63; N = 46. A socket
// without bad blocks: UPCBs 48 and 49, LPCB 63.
const AreaKeys kKeys = {40, 16, 48, 2};
constexpr u32 kN = 46;

// Large pages of this device: 2048 main bytes, 64 spare bytes.
Bytes LargeOver(Bytes page, const Bytes& main) { return pcbbytes::LargeOver(std::move(page), main, LargeChunk(), 2048); }
Bytes LargeMap(const Bytes& main) { return pcbbytes::LargeMap(main, LargeChunk(), 2048, 2112); }

class BbmGbbm2 : public ReplaceFixture {
protected:
    std::unique_ptr<Gbbm2> ready(const BB_SCHEME_PARAMS& p, const AreaKeys& keys = kKeys)
    {
        m_params = p;
        auto m = make<BBMgr_GBBM2>(keys, p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        m_image = PatternImage(p);
        m_window = WindowOver(m_image, p, 0, p.img_blocks);
        return m;
    }
    size_t pageBytes() const { return static_cast<size_t>(m_params.page_size + m_params.spare_sz) * m_params.data_width / 8; }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window, pageBytes()); }
    Bytes imagePage(u32 blk, u32 page) const
    {
        const size_t at = (static_cast<size_t>(blk) * m_params.pages_per_blk + page) * pageBytes();
        return Bytes(m_image.begin() + static_cast<long>(at), m_image.begin() + static_cast<long>(at + pageBytes()));
    }
    // Each socket's answer is its own buffer, and holds these bytes.
    void expectPerSocket(const PageAnswer& a, const PerSocket<Bytes>& expected, const char* what)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
        for (int s = 0; s < kNumSockets; ++s)
            EXPECT_EQ(a.bytes[s], expected[s]) << "socket " << s;
    }
    void expectBlank(const PageAnswer& a, BadBlockMgr::DATA_MODE_E mode, const char* what)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, mode);
        EXPECT_TRUE(a.shared);
        EXPECT_EQ(a.bytes[0], Bytes(pageBytes(), 0xFF));
    }
    void expectImagePage(const PageAnswer& a, u32 blk, u32 page, const char* what)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_TRUE(a.shared);
        EXPECT_EQ(a.pointers[0], m_window.BufStart + (static_cast<size_t>(blk) * m_params.pages_per_blk + page) * pageBytes());
    }
    static PerSocket<Bytes> All(const Bytes& b) { return {{b, b, b, b}}; }

    BB_SCHEME_PARAMS m_params{};
    Bytes m_image;
    ImagePageInfo m_window{};
};

// ---------------------------------------------------------------- small pages

// The control blocks are the layout's own: the host walks only what its image covers, so the
// image must reach logical block N + 2.
TEST_F(BbmGbbm2, TheControlBlocksAreTheImageBlocksTheLayoutNeeds)
{
    auto m = ready(DeviceParams(&host(), 512, 8));
    const BadBlockMgr::ImageBlockSpan span = m->LayoutImageBlocks();
    EXPECT_EQ(span.first, kN);
    EXPECT_EQ(span.last, kN + 2);
    EXPECT_FALSE(m->ReadsImagePageOutside(63, 0));
}

TEST_F(BbmGbbm2, EmptyMapsAndHeadersOnAnEightBitSmallPageDevice)
{
    auto m = ready(DeviceParams(&host(), 512, 8));
    ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);

    const Bytes unlockedHeader = WithSmallSpare(HeaderMain("ULOCKPCH", 49, 512), 16, {0x80, 0x01, 0x00});
    const Bytes lockedHeader = WithSmallSpare(HeaderMain("LOCKPCHD", 63, 512), 16, {0xF8, 0x01, 0x00});
    const Bytes unlockedMap = WithSmallSpare(MapMain({}, 512), 16, {0x82, 0x01, 0x00});
    const Bytes lockedMap = WithSmallSpare(MapMain({}, 512), 16, {});
    for (u32 page = 0; page < 8; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const PageAnswer u1 = ask(*m, kN, page), u2 = ask(*m, kN + 1, page), l = ask(*m, kN + 2, page);
        if (page < 2) {
            expectPerSocket(u1, All(unlockedHeader), "UPCB #1");
            expectPerSocket(l, All(lockedHeader), "LPCB");
        } else if (page < 4) {
            expectBlank(u1, BadBlockMgr::DATA_MODE_PER_DUT, "UPCB #1");
            expectImagePage(l, kN + 2, page, "LPCB");
        } else {
            expectPerSocket(u1, All(unlockedMap), "UPCB #1");
            expectPerSocket(l, All(lockedMap), "LPCB");
        }
        expectBlank(u2, BadBlockMgr::DATA_MODE_PER_DUT, "UPCB #2");
    }
    // The spare values as the device carries them, byte by byte: the locked map has no address,
    // its FE at byte 0 and its code at bytes 3 to 5.
    const Bytes lockedSpare(lockedMap.begin() + 512, lockedMap.end());
    const Bytes code = HammingReference(MapMain({}, 512).data());
    EXPECT_EQ(lockedSpare, (Bytes{0xFE, 0xFF, 0xFF, static_cast<u8>(~code[0]), static_cast<u8>(~code[1]),
                                  static_cast<u8>(~code[2]), 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(unlockedHeader.begin() + 512, unlockedHeader.begin() + 518),
              (Bytes{0x80, 0x01, 0x00, 0xFE, 0xFF, 0xFF}));
}

TEST_F(BbmGbbm2, MapsListEachSocketsReplacedBlocksInListOrderAndNoBadRbaBlock)
{
    auto m = ready(DeviceParams(&host(), 512, 8));
    // Socket 0: locked 5 and 30 from the top down (62, 61), unlocked 41 and 45 from above the
    // UPCBs up (50, 51), 53 (the RBA start + 5) replaced by itself and in neither map.
    // Socket 2: its LPCB moves to 62, its UPCBs to 49 and 50.
    ASSERT_TRUE(powerUp(*m, 64, Lists({5, 30, 41, 45, 53}, {}, {10, 48, 63})).ok);

    const PageAnswer header = ask(*m, kN, 0), locked = ask(*m, kN + 2, 0);
    const PageAnswer umap = ask(*m, kN, 4), lmap = ask(*m, kN + 2, 4);
    ASSERT_EQ(umap.result, 0);
    EXPECT_EQ(umap.bytes[0], WithSmallSpare(MapMain({{41, 2}, {45, 3}}, 512), 16, {0x82, 0x01, 0x00}));
    EXPECT_EQ(lmap.bytes[0], WithSmallSpare(MapMain({{5, 14}, {30, 13}}, 512), 16, {}));
    EXPECT_EQ(umap.bytes[1], WithSmallSpare(MapMain({}, 512), 16, {0x82, 0x01, 0x00}));
    EXPECT_EQ(lmap.bytes[2], WithSmallSpare(MapMain({{10, 13}}, 512), 16, {}));
    // The addresses stay those of the RBA start and the device's last block.
    EXPECT_EQ(header.bytes[2], WithSmallSpare(HeaderMain("ULOCKPCH", 50, 512), 16, {0x80, 0x01, 0x00}));
    EXPECT_EQ(locked.bytes[2], WithSmallSpare(HeaderMain("LOCKPCHD", 62, 512), 16, {0xF8, 0x01, 0x00}));
}

TEST_F(BbmGbbm2, BlockNumbersAboveSixteenBitsAreWrittenAsTheirLowBits)
{
    // 70000 blocks, the RBA the last 1000, everything an unlocked area: 65540 goes to 69002.
    auto m = ready(DeviceParams(&host(), 512, 8, 70000, 1000), {0, 1000, 69000, 0});
    ASSERT_TRUE(powerUp(*m, 70000, Lists({65540})).ok);
    EXPECT_EQ(m->m_pcb.m_ubmp_page[0][4], 0x04);
    EXPECT_EQ(m->m_pcb.m_ubmp_page[0][5], 0x00);
    EXPECT_EQ(m->m_pcb.m_ubmp_page[0][6], 0x02);
    EXPECT_EQ(Bytes(m->m_pcb.m_ulock_hdr_page[0], m->m_pcb.m_ulock_hdr_page[0] + 528),
              WithSmallSpare(HeaderMain("ULOCKPCH", 69001, 512), 16, {0x40, 0x6C, 0x08}));
    EXPECT_EQ(Bytes(m->m_pcb.m_lock_hdr_page[0] + 10, m->m_pcb.m_lock_hdr_page[0] + 12), (Bytes{0x6F, 0x11}));
}

TEST_F(BbmGbbm2, SixteenBitSmallPagesKeepAnErasedSpareAndExchangeBytePairsUnderJobValueZero)
{
    for (int value : {1, 0}) {
        SCOPED_TRACE("job value 8 = " + std::to_string(value));
        host().setParamValue(8, value);
        auto m = ready(DeviceParams(&host(), 512, 16));
        ASSERT_TRUE(powerUp(*m, 64, Lists({41})).ok);
        Bytes header = WithBlankSpare(HeaderMain("ULOCKPCH", 49, 1024), 32);
        Bytes map = WithBlankSpare(MapMain({{41, 2}}, 1024), 32);
        if (value == 0) {
            header = Swapped(header);
            map = Swapped(map);
            EXPECT_EQ(std::string(header.begin(), header.begin() + 8), "LUCOPKHC");
        }
        expectPerSocket(ask(*m, kN, 0), All(header), "header");
        EXPECT_EQ(ask(*m, kN, 5).bytes[0], map);
        m.reset();
    }
}

// ---------------------------------------------------------------- large pages

TEST_F(BbmGbbm2, LargePagesComposeHeadersAndMapsIntoSectorsAndChunks)
{
    auto m = ready(DeviceParams(&host(), 1024, 16));
    ASSERT_TRUE(powerUp(*m, 64, Lists({5, 41})).ok);
    const Bytes uh = HeaderMain("ULOCKPCH", 49, 2048), lh = HeaderMain("LOCKPCHD", 63, 2048);
    const Bytes um = MapMain({{41, 2}}, 2048), lm = MapMain({{5, 14}}, 2048);
    const Bytes emptyMap = MapMain({}, 2048);

    PerSocket<Bytes> unlockedMaps = All(LargeMap(emptyMap)), lockedMaps = All(LargeMap(emptyMap));
    unlockedMaps[0] = LargeMap(um);
    lockedMaps[0] = LargeMap(lm);
    expectPerSocket(ask(*m, kN, 0), All(LargeOver(Bytes(2112, 0xFF), uh)), "UPCB #1 page 0");
    expectPerSocket(ask(*m, kN, 1), unlockedMaps, "UPCB #1 page 1");
    expectPerSocket(ask(*m, kN + 2, 0), All(LargeOver(imagePage(kN + 2, 0), lh)), "LPCB page 0");
    expectPerSocket(ask(*m, kN + 2, 1), lockedMaps, "LPCB page 1");
    for (u32 page = 2; page < 8; ++page) {
        expectBlank(ask(*m, kN, page), BadBlockMgr::DATA_MODE_PER_DUT, "UPCB #1 later page");
        expectBlank(ask(*m, kN + 2, page), BadBlockMgr::DATA_MODE_PER_DUT, "LPCB later page");
    }
    for (u32 page = 0; page < 8; ++page)
        expectBlank(ask(*m, kN + 1, page), BadBlockMgr::DATA_MODE_PER_DUT, "UPCB #2");
    // Image pages come from the image.
    expectImagePage(ask(*m, kN - 1, 7), kN - 1, 7, "last image block");
}

TEST_F(BbmGbbm2, LargeMapSectorsTwoAndThreeRepeatTheMapHeadAsTheDeviceStoresIt)
{
    host().setParamValue(8, 0);
    auto m = ready(DeviceParams(&host(), 1024, 16));
    ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
    const PageAnswer map = ask(*m, kN, 1);
    ASSERT_EQ(map.result, 0);
    const Bytes swappedHead = {0xFC, 0xFE, 0x00, 0x01};
    for (size_t sector = 0; sector < 4; ++sector)
        EXPECT_EQ(Bytes(map.bytes[0].begin() + static_cast<long>(sector * 512),
                        map.bytes[0].begin() + static_cast<long>(sector * 512 + 4)),
                  swappedHead)
            << "sector " << sector;
    // The spare chunks are exchanged too: FE moves to byte 4.
    EXPECT_EQ(map.bytes[0][2048 + 4], 0xFE);
    EXPECT_EQ(map.bytes[0][2048 + 5], 0xFF);
    const PageAnswer locked = ask(*m, kN + 2, 0);
    ASSERT_EQ(locked.result, 0);
    EXPECT_EQ(std::string(locked.bytes[1].begin(), locked.bytes[1].begin() + 8), "OLKCCPDH");
}

TEST_F(BbmGbbm2, PageSizesItDoesNotServeEndTheRun)
{
    struct Case {
        const char* what;
        u32 words;
        u8 width;
        bool atPowerUp;  // the control pages cannot be built; else only their requests fail
        const char* text;
        const char* debug;
    };
    const Case cases[] = {
        {"2048 words", 2048, 8, false, "Under development.", nullptr},
        {"256 words", 256, 8, true, "Under development.", nullptr},
        {"4096 words", 4096, 8, true, "Not defined spare area.", "m_page_size = 4096\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready(DeviceParams(&host(), c.words, c.width));
        DebugCapture debug;
        auto r = powerUp(*m, 64, Lists({}));
        if (!c.atPowerUp) {
            ASSERT_TRUE(r.ok);
            const auto page = host().call([&] { return ask(*m, kN, 0).result; });
            ASSERT_FALSE(page.ok);
            r = page;
        }
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETUP));
        EXPECT_EQ(r.error->text, c.text);
        if (c.debug != nullptr) {
            EXPECT_NE(debug.all().find(c.debug), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------- sockets, ranges, memory

TEST_F(BbmGbbm2, MoreBadBlocksThanAMapHoldsFailOnlyThatSocket)
{
    // 256 blocks, the RBA the last 131 (128 replacement blocks), no locked area: the map holds 127
    // of a socket's 128 bad blocks.
    // 124 of them in the user area (blocks 1 to 124), 4 in the RBA (251 to 254).
    std::vector<u32> bad;
    for (u32 b = 1; b <= 124; ++b)
        bad.push_back(b);
    for (u32 b = 251; b <= 254; ++b)
        bad.push_back(b);
    auto m = ready(DeviceParams(&host(), 512, 8, 256, 256), {0, 131, 125, 0});
    const auto r = powerUp(*m, 256, Lists(bad, {7}));
    ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(host().eventLog().back(), "Map table is too small for 128 blocks on DUT1 \n");
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x1/0/1"});
    EXPECT_EQ(m->m_bad_blk_table[0][123].repl_blk, 250u);
    // The other sockets' pages are built.
    EXPECT_EQ(Bytes(m->m_pcb.m_ubmp_page[1], m->m_pcb.m_ubmp_page[1] + 8), (Bytes{0xFE, 0xFC, 0x01, 0x00, 7, 0, 2, 0}));
    EXPECT_EQ(m->m_pcb.m_ubmp_page[0][0], 0xFF);

    host().scriptFailAnswers({false});
    EXPECT_EQ(powerUp(*m, 256, Lists(bad)).result, 1);
}

TEST_F(BbmGbbm2, RequestsOutsideTheControlBlocksRaiseError40)
{
    auto m = ready(DeviceParams(&host(), 512, 8));
    ASSERT_TRUE(powerUp(*m, 64, Lists({})).ok);
    for (const std::pair<u32, u32>& bp : {std::pair<u32, u32>{kN + 3, 0}, {kN + 2, 8}, {0, 8}}) {
        const auto r = host().call([&] { return ask(*m, bp.first, bp.second).result; });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_ADDRESS));
        EXPECT_FALSE(r.error->hasText);
    }
}

TEST_F(BbmGbbm2, ControlBlocksAlwaysCarryTheirSpareAreaReadsOnlyWhenTheSpareIsProgrammed)
{
    auto m = ready(DeviceParams(&host(), 512, 8));
    EXPECT_EQ(m->NumWordsProgPerPageGet(0, 0), 528u);
    m->m_prog_spare_area = 0;
    EXPECT_EQ(m->NumWordsProgPerPageGet(kN - 1, 0), 512u);
    EXPECT_EQ(m->NumWordsProgPerPageGet(kN, 0), 528u);
    EXPECT_EQ(m->NumWordsReadPerPageGet(kN, 0), 512u);
}

// Both GBBM 2.0 schemes: twenty control pages and the blank page (and the fetch page of
// "Samsung GBBM2_UPCB"), each allocation checked, everything given back by the destructor.
TEST_F(BbmGbbm2, EveryAllocationIsCheckedAndEverythingGoesBack)
{
    struct Case {
        BadBlockMgr::BBSchemeCtor ctor;
        u32 allocations;
        const char* dtor;
    };
    const Case cases[] = {{BBMgr_GBBM2::Construct, 21, "BBMgr_GBBM2: dtor\n"},
                          {BBMgr_GBBM2_UPCB::Construct, 22, "BBMgr_GBBM2_UPCB: dtor\n"}};
    SetAreaKeys(host(), kKeys);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dtor);
        BB_SCHEME_PARAMS p = DeviceParams(&host(), 512, 8);
        for (u32 k = 0; k < c.allocations; ++k) {
            SCOPED_TRACE(k);
            host().failAllocs(k, 1);
            SchemePtr m(c.ctor(&p));
            const auto r = init(*m);
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
            EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
            m.reset();
            EXPECT_EQ(host().outstandingAllocs(), 0u);
            host().clearAllocFailures();
        }
        DebugCapture debug;
        SchemePtr built(c.ctor(&p));
        ASSERT_TRUE(init(*built).ok);
        EXPECT_EQ(host().outstandingAllocs(), c.allocations);
        debug.clear();
        built.reset();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        EXPECT_EQ(debug.pieces(), (std::vector<std::string>{c.dtor, "BadBlockMgr: dtor\n"}));
    }
}

}  // namespace
