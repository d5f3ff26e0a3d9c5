// "XSR with ADI solution": its settings (no UBA or OS keys, the boot code's blocks) and checks,
// the numbered partitions read until one is missing, the six kept blocks and the replacements
// from block 8, the boot code placed by skipping, the control pages byte by byte for small pages
// of either width and for large pages (with GetECC in their spare areas), GetECC against its
// known answers and the textbook parities, the sockets it fails, and its memory.
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bbm/replace/BBMgr_ADI_XSR.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using namespace pcbbytes;

class XsrProbe : public Probe<BBMgr_ADI_XSR> {
public:
    using Probe<BBMgr_ADI_XSR>::Probe;
    using BBMgr_ADI_XSR::m_parts;
    using BBMgr_ADI_XSR::m_pcb;
};

// 64 blocks of 8 pages: boot code 4 blocks, locked area 8-19, unlocked 20-47, RBA 48-63; the
// image's 64 blocks: N = 48, control blocks 48-53.
struct XsrKeys {
    u32 unlockedStart = 20;
    u32 rbaSize = 16;
    u32 rbaStart = 48;
    u32 boot = 4;
};
constexpr u32 kN = 48;

// A partition's four keys: ID, Attribute, Start, Length.
using Partition = std::array<u32, 4>;

constexpr const int* kPos8 = kGetEccPos8;
constexpr const int* kPos16 = kGetEccPos16;

Bytes Code(const u8* data, bool wide)
{
    u8 c[3];
    Gbbm2ControlBlocks::GetECC(data, c, wide ? 16 : 8);
    return Bytes(c, c + 3);
}

class BbmXsr : public BbmFixture {
protected:
    void setKeys(const XsrKeys& k)
    {
        host().setFeature("Unlocked area: Start block", k.unlockedStart);
        host().setFeature("RBA area: Number of blocks", k.rbaSize);
        host().setFeature("RBA area: Start block", k.rbaStart);
        host().setFeature("BootCode SizeBlock", k.boot);
        host().setFeature("Partition Table Format start size", 0);
    }
    void setPartitions(const std::vector<Partition>& parts)
    {
        const char* const kinds[4] = {"ID", "Attribute", "Start", "Length"};
        for (size_t i = 0; i < parts.size(); ++i)
            for (int k = 0; k < 4; ++k)
                host().setFeature("Partition " + std::to_string(i + 1) + " " + kinds[k], parts[i][size_t(k)]);
    }
    std::unique_ptr<XsrProbe> make(const BB_SCHEME_PARAMS& p, const XsrKeys& k = XsrKeys())
    {
        m_params = p;
        setKeys(k);
        return std::make_unique<XsrProbe>(p);
    }
    std::unique_ptr<XsrProbe> ready(const BB_SCHEME_PARAMS& p, const XsrKeys& k = XsrKeys())
    {
        auto m = make(p, k);
        const auto r = host().call([&] { return m->Initialize(); });
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        m_image = PatternImage(p);
        m_window = WindowOver(m_image, p, 0, p.img_blocks);
        return m;
    }
    sim::CallResult<int> powerUp(BadBlockMgr& m, const PerSocket<std::vector<u32>>& bad)
    {
        return host().call([&] { return SchemePowerUp(m, m_params.dev_blocks, bad).readNotify; });
    }
    size_t pageBytes() const { return size_t(m_params.page_size + m_params.spare_sz) * m_params.data_width / 8; }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window, pageBytes()); }

    BB_SCHEME_PARAMS m_params{};
    Bytes m_image;
    ImagePageInfo m_window{};
};

BB_SCHEME_PARAMS Small8(FlashProgAPI* api, u32 dev = 64, u32 img = 64) { return DeviceParams(api, 512, 8, dev, img); }

// ---------------------------------------------------------------- settings and checks

TEST_F(BbmXsr, ReadsItsSettingsWithoutUbaOrOsKeysAndPostsTheBootCodeWithTheRba)
{
    const std::vector<std::string> keys = {"Unlocked area: Start block", "RBA area: Number of blocks",
                                           "RBA area: Start block", "BootCode SizeBlock"};
    for (size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(keys[k]);
        auto m = make(Small8(&host()));
        host().clearFeature(keys[k]);
        const auto r = host().call([&] { return m->Initialize(); });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->text, "Missing parameter: " + keys[k]);
        host().clearErrors();
    }
    const size_t from = host().eventLog().size();
    auto m = ready(Small8(&host()));
    // No partition read: the count, and no line of a last partition.
    const std::vector<std::string> expected = {"Partition info number is 0 \n",
                                               "m_usRBAStartNo=48, m_usRBABlkAmount=16 m_dwBootLoaderBlks = 4",
                                               "m_UnlockedAreaStartBlk=20"};
    EXPECT_EQ(std::vector<std::string>(host().eventLog().begin() + long(from), host().eventLog().end()), expected);
    EXPECT_EQ(m->m_blk_bad_max, 10u);
    EXPECT_EQ(m->NumBlocksProgGet(), kN + 6);
    EXPECT_EQ(m->NumBlocksReadGet(), kN + 6);
    EXPECT_EQ(m->LayoutImageBlocks().first, kN);
    EXPECT_EQ(m->LayoutImageBlocks().last, kN + 5);
}

TEST_F(BbmXsr, RunsItsChecksInOrderAndRefusesLayoutsThatWouldMisplaceTheControlBlocks)
{
    struct Case {
        const char* what;
        XsrKeys keys;
        u32 imgBlocks;
        const char* text;  // NULL: accepted
    };
    const Case cases[] = {
        {"image beyond the device", {20, 16, 48, 4}, 65, "Image blks exceed device blks"},
        {"RBA past the device", {20, 16, 50, 4}, 64, "RBA area exceeds device size."},
        {"second partition inside the boot area", {7, 16, 48, 4}, 64, "Start of second partition is below UBA start"},
        {"second partition in the RBA", {48, 16, 48, 4}, 64, "Start of second partition overlaps with RBA area"},
        // N = image - RBA would wrap to about 4 billion.
        {"image shorter than the RBA", {20, 16, 48, 4}, 10, "Image blks less than RBA blks"},
        // Pages would be served for image blocks 44-49, the translation go to the RBA start's.
        {"RBA ending before the image", {20, 16, 48, 4}, 60, "RBA area does not end at the image's end"},
        {"boot code over the boot area", {20, 16, 48, 8}, 64, "bootloader block size overlaps with XSR area"},
        {"RBA smaller than the control blocks", {20, 5, 59, 4}, 64, "RBA area is smaller than its control blocks."},
        {"empty locked area", {8, 16, 48, 7}, 64, nullptr},
        {"RBA ending with the image, not the device", {20, 16, 40, 0}, 56, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFlagLog();
        host().clearErrors();
        auto m = make(Small8(&host(), 64, c.imgBlocks), c.keys);
        const auto r = host().call([&] { return m->Initialize(); });
        if (c.text == nullptr) {
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
            continue;
        }
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_TRUE(host().flagLog().empty());
    }
}

TEST_F(BbmXsr, ProgramsOnlyTheBootCodeTheAreasAndTheControlBlocks)
{
    host().clearFlagLog();
    auto m = ready(Small8(&host()));
    std::vector<std::pair<u32, int>> expected;
    for (u32 b = 4; b < 8; ++b)
        expected.emplace_back(b, 0);
    for (u32 b = 48; b < 54; ++b)
        expected.emplace_back(b, 1);
    for (u32 b = 54; b < 64; ++b)
        expected.emplace_back(b, 0);
    std::vector<std::pair<u32, int>> got;
    for (const sim::BlockFlagSet& f : host().flagLog()) {
        EXPECT_EQ(f.kind, 1);
        got.emplace_back(f.block, f.on);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(host().commitPositions(), std::vector<size_t>{expected.size()});
}

// ---------------------------------------------------------------- partitions

TEST_F(BbmXsr, ReadsPartitionsUntilAKeyIsMissingAndWritesThemToThePartitionPage)
{
    struct Case {
        const char* what;
        std::vector<Partition> keys;  // all four keys of each
        bool fourthIdOnly;            // and partition 4's ID alone
        u32 inBytes;                  // "Partition Table Format start size"
        std::vector<Partition> page;
        std::vector<std::string> log;
    };
    // A block's main area: 8 pages of 512 bytes.
    const u32 blk = 4096;
    const std::vector<Partition> three = {{1, 0x10, 0, 8}, {2, 0x20, 8, 12}, {0xABCD, 0x1234, 20, 28}};
    std::vector<Partition> all;
    for (u32 i = 0; i < 31; ++i)
        all.push_back({i, 0, i, 1});
    const Case cases[] = {
        {"none", {}, false, 0, {}, {"Partition info number is 0 \n"}},
        {"three, the fourth without its Attribute", three, true, 0, three,
         {"Partition info number is 3 \n",
          "Last partition info = 3, ID = ABCD, Attribute = 1234, Start =   14, m_Length =   1C, \n"}},
        {"byte counts, cut to whole blocks", {{7, 1, 2 * blk, blk - 1}, {8, 1, 3 * blk + 5, 2 * blk}}, false, 1,
         {{7, 1, 2, 0}, {8, 1, 3, 2}}, {"Partition info number is 2 \n",
                                        "Last partition info = 2, ID =    8, Attribute =    1, Start = 3005, m_Length = 2000, \n"}},
        {"all 31", all, false, 0, all, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long from = long(host().eventLog().size());
        setPartitions(c.keys);
        if (c.fourthIdOnly)
            host().setFeature("Partition 4 ID", 99);
        auto m = make(Small8(&host()));
        host().setFeature("Partition Table Format start size", c.inBytes);
        DebugCapture debug;
        const auto r = host().call([&] { return m->Initialize(); });
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        EXPECT_EQ(m->m_parts.m_partition_num, c.page.size());
        EXPECT_NE(debug.all().find("m_partition_num = " + std::to_string(c.page.size()) + "\n"), std::string::npos);
        if (c.fourthIdOnly) {
            EXPECT_EQ(m->m_parts.m_ID[3], 99u);
        }
        const auto& all = host().eventLog();
        std::vector<std::string> log(all.begin() + from, all.begin() + from + long(c.log.size()));
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(all[size_t(from) + c.log.size()].rfind("m_usRBAStartNo=", 0), 0u);

        m_image = PatternImage(m_params);
        m_window = WindowOver(m_image, m_params, 0, 64);
        ASSERT_TRUE(powerUp(*m, Lists({})).ok);
        // LPCB #1 pages 2 and 3, its spare left erased.
        const Bytes expected = WithBlankSpare(PartInfoMain(c.page, 512), 16);
        for (u32 page : {2u, 3u}) {
            const PageAnswer a = ask(*m, kN + 4, page);
            ASSERT_EQ(a.result, 0);
            EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
            EXPECT_EQ(a.bytes[3], expected);
        }
        for (size_t i = 0; i < 31; ++i)
            for (const char* k : {"ID", "Attribute", "Start", "Length"})
                host().clearFeature("Partition " + std::to_string(i + 1) + " " + k);
        m.reset();
    }
}

TEST_F(BbmXsr, ThePartitionFormatIsAskedOnlyAtPowerUpAndOnlyForAPartition)
{
    // Without partitions it is never asked.
    host().clearFeature("Partition Table Format start size");
    auto none = make(Small8(&host()));
    host().clearFeature("Partition Table Format start size");
    ASSERT_TRUE(host().call([&] { return none->Initialize(); }).ok);
    EXPECT_TRUE(powerUp(*none, Lists({})).ok);

    // With one, initialize passes and the power-up raises its absence.
    setPartitions({{1, 0, 8, 12}});
    auto one = make(Small8(&host()));
    host().clearFeature("Partition Table Format start size");
    ASSERT_TRUE(host().call([&] { return one->Initialize(); }).ok);
    const auto r = powerUp(*one, Lists({}));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
    EXPECT_EQ(r.error->text, "Missing parameter: Partition Table Format start size");
}

// ---------------------------------------------------------------- blocks

TEST_F(BbmXsr, KeepsSixBlocksPerSocketAndReplacesOnlyFromBlockEight)
{
    auto m = ready(Small8(&host()));
    // Socket 0: 5 in the boot area (no replacement), 12 locked (downward below LPCB #2), 30
    // unlocked (upward above UPCB #2), 49 and 63 in the RBA (themselves).
    // Socket 1: 1 and 3 in the boot area.
    DebugCapture debug;
    const PerSocket<std::vector<u32>> bad = Lists({5, 12, 30, 49, 63}, {1, 3});
    const auto r = powerUp(*m, bad);
    ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
    EXPECT_EQ(r.result, 0);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, kN + 6);
    // Control blocks in RBA order: two RBA blocks, UPCB #1 and #2, LPCB #1 and #2.
    const DeviceBlocks control0[6] = {{48, 48, 48, 48}, {50, 49, 49, 49}, {51, 50, 50, 50},
                                      {52, 51, 51, 51}, {62, 63, 63, 63}, {61, 62, 62, 62}};
    for (u32 d = 0; d < 6; ++d)
        EXPECT_EQ(got[kN + d], control0[d]) << "control block " << d;
    EXPECT_EQ(got[12][0], 60u);
    EXPECT_EQ(got[30][0], 53u);
    EXPECT_EQ(got[12][1], 12u);
    // The boot code skips bad blocks: socket 1's image blocks 0-3 on 0, 2, 4, 5.
    for (u32 img = 0; img < 4; ++img) {
        EXPECT_EQ(got[img][0], img);
        EXPECT_EQ(got[img][1], (std::array<u32, 4>{0, 2, 4, 5})[img]);
    }
    EXPECT_EQ(m->m_bad_blk_table[0][0].repl_blk, 0u);
    EXPECT_NE(debug.all().find(" m_first_UPCB_blk[0] = 51 m_first_LPCB_blk[0] = 62\n"), std::string::npos);

    // The maps: 30 in the unlocked one, 12 in the locked one, 5 and the RBA blocks in neither; the
    // headers name UPCB #2 and LPCB #2.
    EXPECT_EQ(ask(*m, kN + 2, 4).bytes[0], WithSmallSpare(MapMain({{30, 5}}, 512), 16, {0x82, 0x01, 0x00}));
    EXPECT_EQ(ask(*m, kN + 4, 4).bytes[0], WithSmallSpare(MapMain({{12, 12}}, 512), 16, {}));
    EXPECT_EQ(ask(*m, kN + 2, 0).bytes[0], WithSmallSpare(HeaderMain("ULOCKPCH", 52, 512), 16, {0x80, 0x01, 0x00}));
    EXPECT_EQ(ask(*m, kN + 4, 1).bytes[0], WithSmallSpare(HeaderMain("LOCKPCHD", 61, 512), 16, {0xF8, 0x01, 0x00}));
}

TEST_F(BbmXsr, TheBootAreaAllowsAsManyBadBlocksAsItHasBlocksBeyondTheBootCode)
{
    XsrKeys keys;
    keys.boot = 6;
    auto m = ready(Small8(&host()), keys);
    // Two bad blocks among 1-7 leave six good ones for the boot code's six blocks.
    ASSERT_EQ(powerUp(*m, Lists({2, 6})).result, 0);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, 6);
    const u32 expected[6] = {0, 1, 3, 4, 5, 7};
    for (u32 img = 0; img < 6; ++img)
        EXPECT_EQ(got[img][0], expected[img]);
    EXPECT_TRUE(host().failReports().empty());

    // Three fail the socket; the message counts them (socket index 1 is DUT3).
    ASSERT_EQ(powerUp(*m, Lists({}, {1, 4, 7})).result, 0);
    EXPECT_EQ(host().eventLog().back(),
              "There are too many bad blocks in BootLoader Area on the device need:3 blocks of padding on DUT3 \n");
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x2/0/1"});
    // The last socket left: the power-up answers 1.
    host().scriptFailAnswers({false});
    EXPECT_EQ(powerUp(*m, Lists({1, 2, 3, 4, 5})).result, 1);
}

TEST_F(BbmXsr, MoreBadBlocksThanAMapHoldsFailOnlyThatSocket)
{
    // 256 blocks, the RBA the last 134 (128 replacement blocks), the unlocked area from 8.
    std::vector<u32> bad = {9, 10, 11, 12};
    for (u32 b = 130; b < 254; ++b)
        bad.push_back(b);
    ASSERT_EQ(bad.size(), 128u);
    auto m = ready(Small8(&host(), 256, 256), {8, 134, 122, 4});
    const auto r = powerUp(*m, Lists(bad, {9}));
    ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(host().eventLog().back(), "Map table is too small for 128 blocks on DUT1 \n");
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x1/0/1"});
    EXPECT_EQ(Bytes(m->m_pcb.m_ubmp_page[1], m->m_pcb.m_ubmp_page[1] + 8), (Bytes{0xFE, 0xFC, 0x01, 0x00, 9, 0, 4, 0}));
    host().scriptFailAnswers({false});
    EXPECT_EQ(powerUp(*m, Lists(bad)).result, 1);
}

// ---------------------------------------------------------------- control pages

TEST_F(BbmXsr, EightBitSmallPagesServeEveryControlPage)
{
    setPartitions({{1, 2, 8, 12}});
    auto m = ready(Small8(&host()));
    ASSERT_TRUE(powerUp(*m, Lists({})).ok);
    const Bytes uh = WithSmallSpare(HeaderMain("ULOCKPCH", 51, 512), 16, {0x80, 0x01, 0x00});
    const Bytes lh = WithSmallSpare(HeaderMain("LOCKPCHD", 62, 512), 16, {0xF8, 0x01, 0x00});
    const Bytes um = WithSmallSpare(MapMain({}, 512), 16, {0x82, 0x01, 0x00});
    const Bytes lm = WithSmallSpare(MapMain({}, 512), 16, {});
    const Bytes pi = WithBlankSpare(PartInfoMain({{1, 2, 8, 12}}, 512), 16);
    const Bytes blank(528, 0xFF);
    for (u32 page = 0; page < 8; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        for (u32 d = 0; d < 6; ++d) {
            const PageAnswer a = ask(*m, kN + d, page);
            ASSERT_EQ(a.result, 0);
            const bool oneBuffer = d < 2;
            EXPECT_EQ(a.mode, oneBuffer ? BadBlockMgr::DATA_MODE_GANG : BadBlockMgr::DATA_MODE_PER_DUT) << d;
            const Bytes& expected = d == 2   ? (page < 2 ? uh : page < 4 ? blank : um)
                                    : d == 4 ? (page < 2 ? lh : page < 4 ? pi : lm)
                                             : blank;
            for (int s = 0; s < kNumSockets; ++s)
                EXPECT_EQ(a.bytes[s], expected) << "control block " << d << " socket " << s;
        }
    }
}

TEST_F(BbmXsr, SixteenBitSmallPagesRepeatTheirFirstHalfAndMarkBothSpareHalves)
{
    for (int value : {1, 0}) {
        SCOPED_TRACE("job value 8 = " + std::to_string(value));
        host().setParamValue(8, value);
        auto m = ready(DeviceParams(&host(), 512, 16));
        ASSERT_TRUE(powerUp(*m, Lists({30})).ok);
        // The page as built (1024 main bytes, FE at spare bytes 5 and 21), exchanged when asked,
        // then its first 512 bytes again in the second 512.
        const auto page = [value](const Bytes& main) {
            Bytes b = WithBlankSpare(main, 32);
            b[1024 + 5] = 0xFE;
            b[1024 + 21] = 0xFE;
            if (value == 0)
                b = Swapped(b);
            std::memcpy(&b[512], &b[0], 512);
            return b;
        };
        const Bytes uh = page(HeaderMain("ULOCKPCH", 51, 1024)), um = page(MapMain({{30, 4}}, 1024));
        const Bytes lh = page(HeaderMain("LOCKPCHD", 62, 1024)), pi = page(PartInfoMain({}, 1024));
        const Bytes lm = page(MapMain({}, 1024));
        const std::vector<std::pair<u32, Bytes>> upcb = {{0, uh}, {1, Bytes(1056, 0xFF)}, {2, um}, {3, um}};
        const std::vector<std::pair<u32, Bytes>> lpcb = {{0, lh}, {1, pi}, {2, lm}, {3, lm}};
        for (const auto& e : upcb)
            EXPECT_EQ(ask(*m, kN + 2, e.first).bytes[0], e.second) << "UPCB #1 page " << e.first;
        for (const auto& e : lpcb)
            EXPECT_EQ(ask(*m, kN + 4, e.first).bytes[2], e.second) << "LPCB #1 page " << e.first;
        if (value == 0) {
            EXPECT_EQ(std::string(uh.begin(), uh.begin() + 8), "LUCOPKHC");
        }
        for (u32 d : {2u, 4u}) {
            const PageAnswer later = ask(*m, kN + d, 4);
            EXPECT_EQ(later.mode, BadBlockMgr::DATA_MODE_GANG);
            EXPECT_TRUE(later.shared);
            EXPECT_EQ(later.bytes[0], Bytes(1056, 0xFF));
        }
        m.reset();
    }
}

TEST_F(BbmXsr, LargePagesPairTheHeaderWithThePartitionPageAndTheMapWithTheEmptyMap)
{
    setPartitions({{5, 6, 7, 8}});
    auto m = ready(DeviceParams(&host(), 1024, 16));
    ASSERT_TRUE(powerUp(*m, Lists({12, 30})).ok);
    const Bytes uh = HeaderMain("ULOCKPCH", 51, 2048), lh = HeaderMain("LOCKPCHD", 62, 2048);
    const Bytes um = MapMain({{30, 4}}, 2048), lm = MapMain({{12, 13}}, 2048), em = MapMain({}, 2048);
    const Bytes pi = PartInfoMain({{5, 6, 7, 8}}, 2048), blank(2048, 0xFF);
    // Sectors 0 and 1 one page's first 512 bytes and chunks 0 and 1 its spare chunk, sectors 2
    // and 3 and chunks 2 and 3 another's (a blank one: all 0xFF).
    const auto pair = [](const Bytes& a, const Bytes& b, bool bBlank) {
        return LargePair(a, LargeEccChunk(a, true), b, bBlank ? Bytes(16, 0xFF) : LargeEccChunk(b, true));
    };
    EXPECT_EQ(ask(*m, kN + 2, 0).bytes[1], pair(uh, blank, true));
    EXPECT_EQ(ask(*m, kN + 2, 1).bytes[0], pair(um, em, false));
    EXPECT_EQ(ask(*m, kN + 4, 0).bytes[0], pair(lh, pi, false));
    EXPECT_EQ(ask(*m, kN + 4, 1).bytes[0], pair(lm, em, false));
    EXPECT_EQ(ask(*m, kN + 4, 1).bytes[3], pair(MapMain({}, 2048), em, false));
    for (u32 d = 0; d < 6; ++d) {
        const PageAnswer later = ask(*m, kN + d, 2);
        EXPECT_EQ(later.mode, d < 2 ? BadBlockMgr::DATA_MODE_GANG : BadBlockMgr::DATA_MODE_PER_DUT) << d;
        EXPECT_EQ(later.bytes[0], Bytes(2112, 0xFF)) << d;
    }
    // Image pages come from the image.
    const PageAnswer image = ask(*m, kN - 1, 7);
    EXPECT_EQ(image.mode, BadBlockMgr::DATA_MODE_GANG);
    EXPECT_EQ(image.pointers[0], m_window.BufStart + (size_t(kN - 1) * 8 + 7) * 2112);
}

TEST_F(BbmXsr, PageSizesWithoutControlPagesAndRequestsOutsideTheBlocksRaise)
{
    struct Case {
        u32 words;
        const char* text;
    };
    for (const Case& c : {Case{256, "Under development."}, Case{4096, "Not defined spare area."}}) {
        SCOPED_TRACE(c.words);
        auto m = ready(DeviceParams(&host(), c.words, 8));
        const auto r = powerUp(*m, Lists({}));
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETUP));
        EXPECT_EQ(r.error->text, c.text);
        host().clearErrors();
    }
    auto m = ready(Small8(&host()));
    ASSERT_TRUE(powerUp(*m, Lists({})).ok);
    for (const std::pair<u32, u32>& bp : {std::pair<u32, u32>{kN + 6, 0}, {kN, 8}}) {
        const auto r = host().call([&] { return ask(*m, bp.first, bp.second).result; });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_ADDRESS));
        EXPECT_FALSE(r.error->hasText);
    }
    u32 dev[4];
    const auto r = host().call([&] { return m->BlockNumTranslate(kN + 6, dev); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_ADDRESS));
}

// Six page buffers per socket, the empty map, the blank page and the partition table: each
// allocation checked, everything given back by the destructor.
TEST_F(BbmXsr, EveryAllocationIsCheckedAndEverythingGoesBack)
{
    setKeys(XsrKeys());
    BB_SCHEME_PARAMS p = Small8(&host());
    constexpr u32 kAllocations = 27;
    for (u32 k = 0; k < kAllocations; ++k) {
        SCOPED_TRACE(k);
        host().failAllocs(k, 1);
        SchemePtr m(BBMgr_ADI_XSR::Construct(&p));
        const auto r = host().call([&] { return m->Initialize(); });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
        m.reset();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        host().clearAllocFailures();
    }
    DebugCapture debug;
    SchemePtr built(BBMgr_ADI_XSR::Construct(&p));
    ASSERT_TRUE(host().call([&] { return built->Initialize(); }).ok);
    EXPECT_EQ(host().outstandingAllocs(), kAllocations);
    debug.clear();
    built.reset();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_ADI_XSR: dtor\n", "BadBlockMgr: dtor\n"}));
}

// ---------------------------------------------------------------- GetECC

TEST(XsrGetEcc, ReproducesItsKnownAnswersAndTheTextbookParities)
{
    struct Case {
        const char* what;
        u8 byte0;
        bool wide;
        Bytes code;
    };
    const Case cases[] = {
        {"zeros, 8-bit", 0x00, false, {0xFF, 0xFF, 0xFF}}, {"zeros, 16-bit", 0x00, true, {0xFF, 0xFF, 0xFF}},
        {"01, 8-bit", 0x01, false, {0xAA, 0xAA, 0xAA}},    {"01, 16-bit", 0x01, true, {0xAA, 0xAA, 0xAA}},
        {"02, 8-bit", 0x02, false, {0xAA, 0x6A, 0xAA}},    {"02, 16-bit", 0x02, true, {0xAA, 0x9A, 0xAA}},
    };
    for (const Case& c : cases) {
        Bytes d(512, 0);
        d[0] = c.byte0;
        EXPECT_EQ(Code(d.data(), c.wide), c.code) << c.what;
    }
    std::mt19937 rng(1103);
    for (int round = 0; round < 16; ++round) {
        Bytes d(512);
        for (u8& b : d)
            b = u8(rng());
        for (bool wide : {false, true})
            EXPECT_EQ(Code(d.data(), wide), GetEccReference(d.data(), wide));
        // On 8-bit devices each code bit is one bit of the textbook SmartMedia code: P0/P1 of
        // address bit j are its line parities LP(2(j-3)), LP(2(j-3)+1), or for j < 3 its column
        // parities CP(2j), CP(2j+1); both stored complemented.
        const std::array<u8, 3> sm = refcodes::SmartMedia512(d.data(), true);
        const u32 smBits = u32(sm[0]) | u32(sm[1]) << 8 | u32(sm[2]) << 16;
        const Bytes g = Code(d.data(), false);
        const u32 v = u32(g[0]) << 16 | u32(g[1]) << 8 | g[2];
        for (int j = 0; j < 12; ++j)
            for (int bit = 0; bit < 2; ++bit) {
                const int smIndex = j < 3 ? 18 + 2 * j + bit : 2 * (j - 3) + bit;
                EXPECT_EQ((v >> (kPos8[j] - 1 + bit)) & 1, (smBits >> smIndex) & 1) << "address bit " << j;
            }
    }
}

TEST(XsrGetEcc, LocatesASingleFlippedBitOnEitherWidth)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 64; ++round) {
        const bool wide = round % 2 != 0;
        Bytes d(512);
        for (u8& b : d)
            b = u8(rng());
        const Bytes before = Code(d.data(), wide);
        const u32 address = u32(rng() % 4096);
        d[address / 8] ^= u8(1u << (address % 8));
        const Bytes after = Code(d.data(), wide);
        const u32 x = (u32(before[0] ^ after[0]) << 16) | (u32(before[1] ^ after[1]) << 8) | u32(before[2] ^ after[2]);
        // Each pair changes in exactly one member: the P1 members spell the address.
        const int* pos = wide ? kPos16 : kPos8;
        u32 located = 0;
        for (int j = 0; j < 12; ++j) {
            const u32 p1 = (x >> pos[j]) & 1, p0 = (x >> (pos[j] - 1)) & 1;
            EXPECT_NE(p1, p0) << "address bit " << j;
            located |= p1 << j;
        }
        EXPECT_EQ(located, address);
    }
}

}  // namespace
