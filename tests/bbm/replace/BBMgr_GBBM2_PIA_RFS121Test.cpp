// "Samsung GBBM2.2 For PIA File": its settings and checks, the partitions probed until the first
// one missing and their entry count, starts and lengths given in bytes, the control blocks
// selected as the image numbers them, the six kept blocks with the locked header naming LPCB #1,
// the five control pages byte by byte on small pages of either width and on large pages (the
// scheme's 4-byte code in each kind page's spare, the composed pages adding none, map head
// sectors), one-sector maps of 127 entries, the sockets it fails, GetECC against its known
// answers and the textbook code, and its memory.
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bbm/replace/BBMgr_GBBM2_PIA_RFS121.h"
#include "tests/bbm/replace/PiaBytes.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using namespace pcbbytes;

class PiaProbe : public Probe<BBMgr_GBBM2_PIA_RFS121> {
public:
    using Probe<BBMgr_GBBM2_PIA_RFS121>::Probe;
    using BBMgr_GBBM2_PIA_RFS121::m_gbbm;
};

// 64 blocks of 8 pages: locked area 0-19, unlocked 20-47, RBA 48-63; the image's 64 blocks:
// N = 48, control blocks 48-53.
struct Keys {
    u32 unlockedStart = 20;
    u32 rbaSize = 16;
    u32 rbaStart = 48;
    u32 ubaStart = 0;
};
constexpr u32 kN = 48;

using Partition = std::array<u32, 4>;

class BbmPia : public BbmFixture {
protected:
    void setKeys(const Keys& k)
    {
        host().setFeature("Unlocked area: Start block", k.unlockedStart);
        host().setFeature("RBA area: Number of blocks", k.rbaSize);
        host().setFeature("RBA area: Start block", k.rbaStart);
        host().setFeature("UBA area: Start block", k.ubaStart);
        host().setFeature("Partition Table Format start size", 0);
    }
    void setPartitions(const std::vector<Partition>& parts)
    {
        for (size_t i = 0; i < 31; ++i)
            for (const char* k : {"ID", "Attribute", "Start", "Length"})
                host().clearFeature("Partition " + std::to_string(i + 1) + " " + k);
        const char* const kinds[4] = {"ID", "Attribute", "Start", "Length"};
        for (size_t i = 0; i < parts.size(); ++i)
            for (int k = 0; k < 4; ++k)
                host().setFeature("Partition " + std::to_string(i + 1) + " " + kinds[k], parts[i][size_t(k)]);
    }
    std::unique_ptr<PiaProbe> make(const BB_SCHEME_PARAMS& p, const Keys& k = Keys())
    {
        m_params = p;
        setKeys(k);
        return std::make_unique<PiaProbe>(p);
    }
    std::unique_ptr<PiaProbe> ready(const BB_SCHEME_PARAMS& p, const Keys& k = Keys(), bool image = true)
    {
        auto m = make(p, k);
        const auto r = host().call([&] { return m->Initialize(); });
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        m_image.clear();
        if (image)
            m_image = PatternImage(p);
        m_window = image ? WindowOver(m_image, p, 0, p.img_blocks) : ImagePageInfo{};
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

// Small-page spare addresses: A1 = 48 x 8 = 0x180, A1 + 2, A2 = 63 x 8 = 0x1F8.
const std::vector<u8> kA1 = {0x80, 0x01, 0x00}, kA1Map = {0x82, 0x01, 0x00}, kA2 = {0xF8, 0x01, 0x00};

Bytes Code(const u8* data)
{
    u8 c[4];
    BBMgr_GBBM2_PIA_RFS121::GetECC(data, c);
    return Bytes(c, c + 4);
}

// ---------------------------------------------------------------- settings and checks

TEST_F(BbmPia, ReadsItsSettingsInOrderAndReadsTheControlBlocksBack)
{
    const std::vector<std::string> keys = {"Unlocked area: Start block", "RBA area: Number of blocks",
                                           "RBA area: Start block", "UBA area: Start block"};
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        auto m = make(Small8(&host()));
        host().clearFeature(key);
        const auto r = host().call([&] { return m->Initialize(); });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, "Missing parameter: " + key);
        host().clearErrors();
    }
    const size_t from = host().eventLog().size();
    auto m = ready(Small8(&host()));
    const std::vector<std::string> expected = {"Partition info number is 0 \n", "m_usRBAStartNo=48, m_usRBABlkAmount=16",
                                               "m_usUBAStartNo=0", "m_UnlockedAreaStartBlk=20"};
    EXPECT_EQ(std::vector<std::string>(host().eventLog().begin() + long(from), host().eventLog().end()), expected);
    // No EPIA, OS or partition-count keys.
    for (const auto& asked : host().askedSettings()) {
        EXPECT_EQ(asked.first.rfind("OS:", 0), std::string::npos) << asked.first;
        EXPECT_EQ(asked.first.rfind("EPIA", 0), std::string::npos) << asked.first;
        EXPECT_NE(asked.first, "NumOfPartEntry");
    }
    EXPECT_EQ(m->m_blk_bad_max, 10u);
    EXPECT_EQ(m->NumBlocksProgGet(), kN + 6);
    EXPECT_EQ(m->NumBlocksReadGet(), kN + 6);
    // The image must reach the last control block.
    EXPECT_EQ(m->LayoutImageBlocks().first, kN);
    EXPECT_EQ(m->LayoutImageBlocks().last, kN + 5);
    EXPECT_EQ(m->NumWordsProgPerPageGet(kN, 0), 528u);
    EXPECT_EQ(m->NumWordsReadPerPageGet(kN, 0), m->NumWordsProgPerPageGet(kN - 1, 0));
}

TEST_F(BbmPia, RunsTheLayoutChecksAndRefusesAnRbaSmallerThanItsControlBlocks)
{
    struct Case {
        const char* what;
        Keys keys;
        u32 imgBlocks;
        const char* text;
    };
    const Case cases[] = {
        // m_blk_bad_max would wrap below zero before any check.
        {"RBA smaller than the control blocks", {20, 5, 59, 0}, 64, "RBA area is smaller than its control blocks."},
        {"image beyond the device", {}, 65, "Image blks exceed device blks"},
        {"RBA short of the end", {20, 15, 48, 0}, 64, "RBA area is not at the end of the device"},
        {"second partition in the RBA", {48, 16, 48, 0}, 64, "Start of second partition overlaps with RBA area"},
        {"image short of the RBA", {20, 16, 48, 0}, 10, "Image blks less than UBA start plus RBA blks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFlagLog();
        host().clearErrors();
        auto m = make(Small8(&host(), 64, c.imgBlocks), c.keys);
        const auto r = host().call([&] { return m->Initialize(); });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_TRUE(host().flagLog().empty());
    }
}

// The control blocks are logical blocks N .. N + 5, which the RBA's first blocks are only in the
// standard layout (UBA from block 0, the image as long as the device).
TEST_F(BbmPia, SelectsTheControlBlocksAsTheImageNumbersThem)
{
    struct Case {
        const char* what;
        Keys keys;
        u32 imgBlocks;
        u32 first;  // N
    };
    const Case cases[] = {
        {"standard layout", {}, 64, 48},
        {"UBA from block 2", {20, 16, 48, 2}, 64, 46},
        {"image of 60 blocks", {}, 60, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFlagLog();
        auto m = ready(Small8(&host(), 64, c.imgBlocks), c.keys, false);
        std::vector<std::tuple<int, u32, int>> expected, got;
        for (u32 b = c.first; b < c.first + 6; ++b) {
            expected.emplace_back(1, b, 1);
            expected.emplace_back(0, b, 1);
        }
        for (const sim::BlockFlagSet& f : host().flagLog())
            got.emplace_back(f.kind, f.block, f.on);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(host().commitPositions(), std::vector<size_t>{expected.size()});
        EXPECT_EQ(m->NumBlocksReadGet(), c.first + 6);
    }
}

// ---------------------------------------------------------------- partitions

// Partitions are probed until the first one whose key is not found, without an error to the
// host; the page's count is 1 + those with a nonzero start and length, never more than were
// read.
TEST_F(BbmPia, ProbesThePartitionsUntilOneIsMissingAndCountsTheirEntries)
{
    struct Case {
        const char* what;
        std::vector<Partition> keys;  // all four keys of each
        bool nextIdOnly;              // and the next partition's ID alone
        size_t entries;               // of the partitions, from the first
        std::vector<std::string> log;
    };
    std::vector<Partition> all;
    for (u32 i = 0; i < 31; ++i)
        all.push_back({i + 1, 0x100 + i, 8 + i, 1});
    const Case cases[] = {
        {"none", {}, false, 0, {"Partition info number is 0 \n"}},
        {"three from block 0, the fourth without its Attribute",
         {{1, 0x10, 0, 8}, {2, 0x20, 8, 12}, {0xABCD, 0x1234, 20, 28}},
         true,
         3,
         {"Partition info number is 3 \n",
          "Last partition info = 3, ID = ABCD, Attribute = 1234, Start =   14, m_Length =   1C, \n"}},
        // Only partition 4 is placed: 1 + 1 entries, the first two partitions.
        {"a start or a length of 0 adds none",
         {{1, 0, 0, 8}, {2, 0, 8, 0}, {3, 0, 0, 5}, {4, 0, 10, 6}},
         false,
         2,
         {"Partition info number is 4 \n", "Last partition info = 4, ID =    4, Attribute =    0, Start =    A, m_Length =    6, \n"}},
        // 1 + 2 would be one entry more than there are partitions.
        {"a first partition not at block 0",
         {{1, 0, 4, 8}, {2, 0, 12, 8}},
         false,
         2,
         {"Partition info number is 2 \n", "Last partition info = 2, ID =    2, Attribute =    0, Start =    C, m_Length =    8, \n"}},
        // 1 + 31 would overrun the 31 entries.
        {"all 31 placed", all, false, 31, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long from = long(host().eventLog().size());
        setPartitions(c.keys);
        if (c.nextIdOnly)
            host().setFeature("Partition " + std::to_string(c.keys.size() + 1) + " ID", 99);
        auto m = make(Small8(&host()));
        DebugCapture debug;
        const auto r = host().call([&] { return m->Initialize(); });
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        EXPECT_TRUE(host().errors().empty());
        EXPECT_EQ(m->m_gbbm.m_parts.m_partition_num, c.entries);
        EXPECT_NE(debug.all().find("m_partition_num = " + std::to_string(c.entries) + "\n"), std::string::npos);
        const auto& log = host().eventLog();
        EXPECT_EQ(std::vector<std::string>(log.begin() + from, log.begin() + from + long(c.log.size())), c.log);
        EXPECT_EQ(log[size_t(from) + c.log.size()].rfind("m_usRBAStartNo=", 0), 0u);

        m_image = PatternImage(m_params);
        m_window = WindowOver(m_image, m_params, 0, 64);
        ASSERT_TRUE(powerUp(*m, Lists({})).ok);
        // LPCB #1 pages 2 and 3, the spare erased.
        const std::vector<Partition> page(c.keys.begin(), c.keys.begin() + long(c.entries));
        const Bytes expected = WithBlankSpare(PartInfo22Main(page, 512), 16);
        for (u32 p : {2u, 3u})
            EXPECT_EQ(ask(*m, kN + 4, p).bytes[1], expected);
        host().clearFeature("Partition " + std::to_string(c.keys.size() + 1) + " ID");
        m.reset();
    }
}

// "Partition Table Format start size" nonzero: starts and lengths are bytes, cut to whole blocks
// of 64 pages of 2048 main bytes (131072 bytes); the key is asked at each power-up.
TEST_F(BbmPia, PartitionBytesBecomeWholeBlocksUnderTheFormatKey)
{
    const u32 blk = 131072;
    setPartitions({{7, 1, 0, 3 * blk}, {8, 1, 2 * blk, blk - 1}});
    BB_SCHEME_PARAMS p = DeviceParams(&host(), 2048, 8);
    p.pages_per_blk = 64;
    auto m = ready(p, Keys(), false);
    host().setFeature("Partition Table Format start size", 1);
    ASSERT_TRUE(powerUp(*m, Lists({})).ok);
    // LPCB #1 page 0: the locked header in S0, S1, the partition page in S2, S3.
    const Bytes pi = PartInfo22Main({{7, 1, 0, 3}, {8, 1, 2, 0}}, 2048);
    const Bytes got = ask(*m, kN + 4, 0).bytes[2];
    EXPECT_EQ(Bytes(got.begin() + 1024, got.begin() + 1536), Bytes(pi.begin(), pi.begin() + 512));

    host().clearFeature("Partition Table Format start size");
    const auto r = powerUp(*m, Lists({}));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
    EXPECT_EQ(r.error->text, "Missing parameter: Partition Table Format start size");
}

// ---------------------------------------------------------------- blocks

TEST_F(BbmPia, KeepsSixBlocksPerSocketAndTheLockedHeaderNamesTheFirstLpcb)
{
    auto m = ready(Small8(&host()));
    // Socket 0: 12 locked, 30 unlocked, 49 and 63 in the RBA; socket 1 none.
    const auto r = powerUp(*m, Lists({12, 30, 49, 63}));
    ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
    EXPECT_EQ(r.result, 0);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, kN + 6);
    const DeviceBlocks control[6] = {{48, 48, 48, 48}, {50, 49, 49, 49}, {51, 50, 50, 50},
                                     {52, 51, 51, 51}, {62, 63, 63, 63}, {61, 62, 62, 62}};
    for (u32 d = 0; d < 6; ++d)
        EXPECT_EQ(got[kN + d], control[d]) << "control block " << d;
    EXPECT_EQ(got[12][0], 60u);
    EXPECT_EQ(got[30][0], 53u);
    // The unlocked header names UPCB #2, the locked header LPCB #1 (its own block).
    EXPECT_EQ(ask(*m, kN + 2, 0).bytes[0], WithSmallSpare(HeaderMain("ULOCKPCH", 52, 512), 16, kA1));
    EXPECT_EQ(ask(*m, kN + 4, 1).bytes[0], WithSmallSpare(HeaderMain("LOCKPCHD", 62, 512), 16, kA2));
    EXPECT_EQ(ask(*m, kN + 4, 0).bytes[1], WithSmallSpare(HeaderMain("LOCKPCHD", 63, 512), 16, kA2));
    EXPECT_EQ(ask(*m, kN + 2, 4).bytes[0], WithSmallSpare(MapMain({{30, 5}}, 512), 16, kA1Map));
    EXPECT_EQ(ask(*m, kN + 4, 4).bytes[0], WithSmallSpare(MapMain({{12, 12}}, 512), 16, {}));
}

// ---------------------------------------------------------------- control pages

TEST_F(BbmPia, EightBitSmallPagesServeHeadersPartitionsAndMaps)
{
    setPartitions({{1, 2, 0, 12}});
    auto m = ready(Small8(&host()));
    ASSERT_TRUE(powerUp(*m, Lists({})).ok);
    const Bytes uh = WithSmallSpare(HeaderMain("ULOCKPCH", 51, 512), 16, kA1);
    const Bytes lh = WithSmallSpare(HeaderMain("LOCKPCHD", 63, 512), 16, kA2);
    const Bytes um = WithSmallSpare(MapMain({}, 512), 16, kA1Map);
    const Bytes lm = WithSmallSpare(MapMain({}, 512), 16, {});
    const Bytes pi = WithBlankSpare(PartInfo22Main({{1, 2, 0, 12}}, 512), 16);
    const Bytes blank(528, 0xFF);
    for (u32 page = 0; page < 8; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        for (u32 d = 0; d < 6; ++d) {
            const PageAnswer a = ask(*m, kN + d, page);
            ASSERT_EQ(a.result, 0);
            EXPECT_EQ(a.mode, d < 2 ? BadBlockMgr::DATA_MODE_GANG : BadBlockMgr::DATA_MODE_PER_DUT) << d;
            const Bytes& expected = d == 2   ? (page < 2 ? uh : page < 4 ? blank : um)
                                    : d == 4 ? (page < 2 ? lh : page < 4 ? pi : lm)
                                             : blank;
            for (int s = 0; s < kNumSockets; ++s)
                EXPECT_EQ(a.bytes[s], expected) << "control block " << d << " socket " << s;
        }
    }
    const PageAnswer image = ask(*m, kN - 1, 7);
    EXPECT_EQ(image.mode, BadBlockMgr::DATA_MODE_GANG);
    EXPECT_EQ(image.pointers[0], m_window.BufStart + (size_t(kN - 1) * 8 + 7) * 528);
}

TEST_F(BbmPia, SixteenBitSmallPagesRepeatTheirFirstHalfAndExchangeBytesWhenAsked)
{
    for (int value : {1, 0}) {
        SCOPED_TRACE("job value 8 = " + std::to_string(value));
        host().setParamValue(8, value);
        auto m = ready(DeviceParams(&host(), 512, 16));
        ASSERT_TRUE(powerUp(*m, Lists({30})).ok);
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
        const Bytes lh = page(HeaderMain("LOCKPCHD", 63, 1024)), pi = page(PartInfo22Main({}, 1024));
        const Bytes lm = page(MapMain({}, 1024)), blank(1056, 0xFF);
        const std::vector<std::pair<u32, Bytes>> upcb = {{0, uh}, {1, blank}, {2, um}, {3, um}};
        const std::vector<std::pair<u32, Bytes>> lpcb = {{0, lh}, {1, pi}, {2, lm}, {3, lm}};
        for (const auto& e : upcb)
            EXPECT_EQ(ask(*m, kN + 2, e.first).bytes[0], e.second) << "UPCB #1 page " << e.first;
        for (const auto& e : lpcb)
            EXPECT_EQ(ask(*m, kN + 4, e.first).bytes[2], e.second) << "LPCB #1 page " << e.first;
        for (u32 d : {2u, 4u}) {
            const PageAnswer later = ask(*m, kN + d, 4);
            EXPECT_EQ(later.mode, BadBlockMgr::DATA_MODE_GANG);
            EXPECT_EQ(later.bytes[0], blank);
        }
        m.reset();
    }
    host().setParamValue(8, 1);
}

// 1024 words x16 and 2048 words x8 (2048 main bytes each): every chunk is its kind page's first
// 16 spare bytes with the scheme's 4-byte code of that page's first sector, nothing recomputed
// when composed; map pages carry the map's head in S2 and S3; UPCB #2 stays erased on both.
TEST_F(BbmPia, LargePagesCopyEachKindPagesCodeAndLeaveTheSecondUpcbErased)
{
    for (u32 words : {1024u, 2048u}) {
        SCOPED_TRACE(words);
        const bool wide = words == 1024;
        setPartitions({{5, 6, 0, 8}});
        auto m = ready(DeviceParams(&host(), words, wide ? 16 : 8));
        // Socket 0: 12 locked, 30 unlocked; socket 3 none.
        ASSERT_TRUE(powerUp(*m, Lists({12, 30})).ok);
        const size_t bytes = pageBytes();
        const Bytes uh = HeaderMain("ULOCKPCH", 51, 2048), lh = HeaderMain("LOCKPCHD", 63, 2048);
        const Bytes pi = PartInfo22Main({{5, 6, 0, 8}}, 2048);
        const Bytes um = MapMain({{30, 4}}, 2048), lm = MapMain({{12, 13}}, 2048);
        const Bytes cuh = PiaChunk(uh), clh = PiaChunk(lh), cpi = PiaChunk(pi), cum = PiaChunk(um), clm = PiaChunk(lm);
        const Bytes uhead = HeadSector(um), lhead = HeadSector(lm);
        EXPECT_EQ(ask(*m, kN + 2, 0).bytes[0],
                  PiaLargePage({uh.data(), uh.data(), nullptr, nullptr}, {&cuh, &cuh, nullptr, nullptr}, 2048, bytes));
        // The head sectors' chunks carry the code of the whole map sector, as the format has it.
        EXPECT_EQ(ask(*m, kN + 2, 1).bytes[0],
                  PiaLargePage({um.data(), um.data(), uhead.data(), uhead.data()}, {&cum, &cum, &cum, &cum}, 2048, bytes));
        EXPECT_EQ(ask(*m, kN + 4, 0).bytes[0],
                  PiaLargePage({lh.data(), lh.data(), pi.data(), pi.data()}, {&clh, &clh, &cpi, &cpi}, 2048, bytes));
        EXPECT_EQ(ask(*m, kN + 4, 1).bytes[0],
                  PiaLargePage({lm.data(), lm.data(), lhead.data(), lhead.data()}, {&clm, &clm, &clm, &clm}, 2048, bytes));
        // No bad blocks: page 1 of UPCB #1 is four identical sectors FE FC 01 00, then 0xFF.
        const Bytes empty = ask(*m, kN + 2, 1).bytes[3];
        const Bytes head = HeadSector(MapMain({}, 512));
        for (size_t k = 0; k < 4; ++k)
            EXPECT_EQ(Bytes(empty.begin() + long(k * 512), empty.begin() + long(k * 512 + 512)), head) << k;
        const Bytes blank(bytes, 0xFF);
        for (u32 d = 0; d < 6; ++d)
            for (u32 page = 0; page < 8; ++page) {
                if ((d == 2 || d == 4) && page < 2)
                    continue;
                const PageAnswer later = ask(*m, kN + d, page);
                EXPECT_EQ(later.mode, d < 2 ? BadBlockMgr::DATA_MODE_GANG : BadBlockMgr::DATA_MODE_PER_DUT) << d;
                EXPECT_EQ(later.bytes[0], blank) << d << "/" << page;
            }
        m.reset();
    }
}

// One sector a map: more than 127 listed bad blocks fail the socket on large pages too (GBBM 2.2
// allows 254 there).
TEST_F(BbmPia, MoreThan127ListedBadBlocksFailTheSocketOnEveryPageSize)
{
    for (u32 words : {512u, 1024u}) {
        SCOPED_TRACE(words);
        // 512 blocks: unlocked area 8-249, the RBA 250-511 (256 replacement blocks).
        auto m = ready(DeviceParams(&host(), words, 16, 512, 512), {8, 262, 250, 0}, false);
        std::vector<u32> bad128, bad127;
        for (u32 b = 8; b < 136; ++b)
            bad128.push_back(b);
        bad127.assign(bad128.begin(), bad128.end() - 1);
        const size_t calls = FailCallTexts(host()).size();
        const auto r = powerUp(*m, Lists(bad128, bad127));
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(host().eventLog().back(), "Map table is too small for 128 blocks on DUT1 \n");
        const std::vector<std::string> fails = FailCallTexts(host());
        EXPECT_EQ(std::vector<std::string>(fails.begin() + long(calls), fails.end()), std::vector<std::string>{"6/0x1/0/1"});
        // Socket 1's 127 entries fill the sector: 4 + 127 x 4 = 512 bytes, the last entry 134 on
        // 254 + 126 = 380 (380 - 250 = 130).
        const u8* map = m->m_gbbm.m_pcb.m_ubmp_page[1];
        EXPECT_EQ(Bytes(map + 508, map + 512), (Bytes{134, 0, 130, 0}));
        // The last socket left: the power-up answers 1.
        host().scriptFailAnswers({false});
        EXPECT_EQ(powerUp(*m, Lists(bad128)).result, 1);
        m.reset();
    }
}

// ---------------------------------------------------------------- GetECC

TEST(PiaGetEcc, ReproducesItsKnownAnswersAndTheTextbookCodeWithItsParityByte)
{
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, u8>> set;  // bytes set on a sector of fill
        u8 fill;
        Bytes code;
    };
    const Case cases[] = {
        {"zeros", {}, 0x00, {0xFF, 0xFF, 0xFF, 0xF0}},
        {"ones", {}, 0xFF, {0xFF, 0xFF, 0xFF, 0xF0}},
        {"one bit", {{0, 0x01}}, 0x00, {0xAA, 0xAA, 0xAA, 0xA0}},
        {"two bits", {{0, 0x03}}, 0x00, {0xFF, 0xFF, 0xF3, 0xF0}},
        {"two bits far apart", {{0, 0x01}, {511, 0x80}}, 0x00, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes d(512, c.fill);
        for (const auto& b : c.set)
            d[b.first] = b.second;
        const Bytes got = Code(d.data());
        if (!c.code.empty()) {
            EXPECT_EQ(got, c.code);
        }
        EXPECT_EQ(got, PiaCodeReference(d.data()));
    }
    std::mt19937 rng(4077);
    for (int round = 0; round < 32; ++round) {
        Bytes d(512);
        for (u8& b : d)
            b = u8(rng());
        EXPECT_EQ(Code(d.data()), PiaCodeReference(d.data()));
        // One flipped bit turns the parity byte over (F0 <-> A0) and changes 12 bits of the rest.
        const Bytes before = Code(d.data());
        d[rng() % 512] ^= u8(1u << (rng() % 8));
        const Bytes after = Code(d.data());
        EXPECT_EQ(before[3] ^ after[3], 0x50);
        int changed = 0;
        for (int k = 0; k < 3; ++k)
            changed += __builtin_popcount(unsigned(before[size_t(k)] ^ after[size_t(k)]));
        EXPECT_EQ(changed, 12);
    }
}

// ---------------------------------------------------------------- memory

// Five control pages and a work page per socket, the blank page and the partition entries: each
// allocation checked, everything given back by the destructor.
TEST_F(BbmPia, EveryAllocationIsCheckedAndEverythingGoesBack)
{
    setKeys(Keys());
    BB_SCHEME_PARAMS p = Small8(&host());
    constexpr u32 kAllocations = 26;
    for (u32 k = 0; k < kAllocations; ++k) {
        SCOPED_TRACE(k);
        host().failAllocs(k, 1);
        SchemePtr m(BBMgr_GBBM2_PIA_RFS121::Construct(&p));
        const auto r = host().call([&] { return m->Initialize(); });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
        m.reset();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        host().clearAllocFailures();
    }
    DebugCapture debug;
    SchemePtr built(BBMgr_GBBM2_PIA_RFS121::Construct(&p));
    EXPECT_EQ(debug.pieces(), std::vector<std::string>{"BBMgr_GBBM2_PIA_RFS121::ctor\n"});
    ASSERT_TRUE(host().call([&] { return built->Initialize(); }).ok);
    EXPECT_EQ(host().outstandingAllocs(), kAllocations);
    debug.clear();
    built.reset();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_GBBM2_PIA_RFS121: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
