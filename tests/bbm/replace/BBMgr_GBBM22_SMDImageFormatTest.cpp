// "GBBM v2.2 for SMD Image Format": its settings (the counted partitions, the reserved area, the
// EPIA numbers and texts) and checks, the control blocks selected as the image numbers them, the
// six kept blocks and the replacements, the seven control pages byte by byte on small pages of
// either width and on large pages (complemented codes per spare chunk, the second UPCB on 2048
// words), block maps over two sectors, the sockets it fails, its own page storage and its memory.
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bbm/replace/BBMgr_GBBM22_SMDImageFormat.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using namespace pcbbytes;

// Checks a bad block scheme from its settings to the bytes of its control pages. The fixture posts
// settings to a simulated host, builds a probe that opens up the scheme's m_gbbm, and runs
// Initialize, then a power-up with bad block lists per socket, then page requests. Expected pages
// are composed separately by the helpers and compared whole, spare bytes included. The fixture
// remembers the device parameters, the partition count and the image window, so make() or ready()
// must run before powerUp() and ask(). Settings stay in the host between passes of a loop, which
// is why several tests clear or restore them.
class Gbbm22Probe : public Probe<BBMgr_GBBM22_SMDImageFormat> {
public:
    using Probe<BBMgr_GBBM22_SMDImageFormat>::Probe;
    using BBMgr_GBBM22_SMDImageFormat::m_gbbm;
};

// 64 blocks of 8 pages: locked area 0-19, unlocked 20-47, RBA 48-63; the image's 64 blocks:
// N = 48, control blocks 48-53.
struct Keys {
    // The defaults pass the layout checks: the RBA ends with the device, 48 + 16 = 64, and block
    // 20 lies between the UBA start and the RBA. The case tables below fill these fields by
    // position, so their order matters.
    u32 unlockedStart = 20;
    u32 rbaSize = 16;
    u32 rbaStart = 48;
    u32 ubaStart = 0;
};
// N is the image's block count less the UBA start and the RBA size, 64 - 0 - 16 = 48. The control
// blocks follow as logical blocks N to N + 5, and tests with another layout work out their own N.
constexpr u32 kN = 48;
constexpr u32 kEpiaId = 0x12345678;
constexpr u32 kEpiaSize = 0xA0B0C0D0;
// Both numbers with their lowest byte first, the ID before the size: 0x12345678 gives 78 56 34 12.
// All eight bytes differ, so a wrong byte order or a swapped pair shows up.
const std::array<u8, 8> kIdAndSize = {0x78, 0x56, 0x34, 0x12, 0xD0, 0xC0, 0xB0, 0xA0};

using Partition = std::array<u32, 4>;

class BbmGbbm22 : public BbmFixture {
protected:
    // Posts the remembered partition count along with the layout, so a setPartitions() call made
    // before make() or ready() keeps its effect.
    void setKeys(const Keys& k)
    {
        host().setFeature("NumOfPartEntry", m_partitions);
        host().setFeature("Unlocked area: Start block", k.unlockedStart);
        host().setFeature("RBA area: Number of blocks", k.rbaSize);
        host().setFeature("RBA area: Start block", k.rbaStart);
        host().setFeature("UBA area: Start block", k.ubaStart);
        host().setFeature("EPIAID", kEpiaId);
        host().setFeature("EPIASize", kEpiaSize);
    }
    // Keys are numbered from 1 while the vector counts from 0. The count is both posted at once
    // and remembered, so the call works before make() as well as between make() and Initialize.
    // Keys of an earlier, longer list are not removed here.
    void setPartitions(const std::vector<Partition>& parts)
    {
        const char* const kinds[4] = {"ID", "Attribute", "Start", "Length"};
        for (size_t i = 0; i < parts.size(); ++i)
            for (int k = 0; k < 4; ++k)
                host().setFeature("Partition " + std::to_string(i + 1) + " " + kinds[k], parts[i][size_t(k)]);
        m_partitions = u32(parts.size());
        host().setFeature("NumOfPartEntry", m_partitions);
    }
    // Stops short of Initialize, so that a test can still change or clear settings in between. The
    // stored parameters are what powerUp() and ask() use later.
    std::unique_ptr<Gbbm22Probe> make(const BB_SCHEME_PARAMS& p, const Keys& k = Keys())
    {
        m_params = p;
        setKeys(k);
        return std::make_unique<Gbbm22Probe>(p);
    }
    // Initialize is checked with a non-fatal expectation, so the scheme is returned even after a
    // failure. With image = false the window keeps its former content, which is enough for tests
    // that read no image pages through it.
    std::unique_ptr<Gbbm22Probe> ready(const BB_SCHEME_PARAMS& p, const Keys& k = Keys(), bool image = true)
    {
        auto m = make(p, k);
        const auto r = host().call([&] { return m->Initialize(); });
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        if (image) {
            m_image = PatternImage(p);
            m_window = WindowOver(m_image, p, 0, p.img_blocks);
        }
        return m;
    }
    // The call goes through the host so that an error raised by the scheme comes back in the
    // result instead of ending the test.
    sim::CallResult<int> powerUp(BadBlockMgr& m, const PerSocket<std::vector<u32>>& bad)
    {
        return host().call([&] { return SchemePowerUp(m, m_params.dev_blocks, bad).readNotify; });
    }
    // Page and spare sizes are in words, so the width turns them into bytes: (512 + 16) x 8 / 8 =
    // 528 on an 8-bit device, (512 + 16) x 16 / 8 = 1056 on a 16-bit one.
    size_t pageBytes() const { return size_t(m_params.page_size + m_params.spare_sz) * m_params.data_width / 8; }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window, pageBytes()); }

    u32 m_partitions = 0;
    BB_SCHEME_PARAMS m_params{};
    Bytes m_image;
    ImagePageInfo m_window{};
};

BB_SCHEME_PARAMS Small8(FlashProgAPI* api, u32 dev = 64, u32 img = 64) { return DeviceParams(api, 512, 8, dev, img); }

// Small-page spare addresses: A1 = 48 x 8 = 0x180, A1 + 2, A2 = 63 x 8 = 0x1F8.
const std::vector<u8> kA1 = {0x80, 0x01, 0x00}, kA1Map = {0x82, 0x01, 0x00}, kA2 = {0xF8, 0x01, 0x00};

// ---------------------------------------------------------------- settings and checks

TEST_F(BbmGbbm22, ReadsItsSettingsInOrderEachMandatoryAndPostsTheLayout)
{
    const std::vector<std::string> keys = {"NumOfPartEntry",        "Partition 1 ID",     "Partition 1 Attribute",
                                           "Partition 1 Start",     "Partition 1 Length", "Unlocked area: Start block",
                                           "RBA area: Number of blocks", "RBA area: Start block", "UBA area: Start block",
                                           "EPIAID",                "EPIASize"};
    // Each pass posts all the settings again and then removes one, so exactly one key is missing
    // and the error text has to name it.
    for (size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(keys[k]);
        auto m = make(Small8(&host()));
        setPartitions({{1, 2, 3, 4}});
        host().clearFeature(keys[k]);
        const auto r = host().call([&] { return m->Initialize(); });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, "Missing parameter: " + keys[k]);
        host().clearErrors();
    }
    // The log already holds what the failed passes wrote; only the lines from this position on
    // belong to the successful Initialize.
    const size_t from = host().eventLog().size();
    auto m = ready(Small8(&host()));
    const std::vector<std::string> expected = {"m_usRBAStartNo=48, m_usRBABlkAmount=16", "m_usUBAStartNo=0",
                                               "m_UnlockedAreaStartBlk=20"};
    EXPECT_EQ(std::vector<std::string>(host().eventLog().begin() + long(from), host().eventLog().end()), expected);
    // The OS keys are not asked.
    for (const auto& asked : host().askedSettings())
        EXPECT_EQ(asked.first.rfind("OS:", 0), std::string::npos) << asked.first;
    // The RBA's 16 blocks less the 6 control blocks leave 10 for replacements.
    EXPECT_EQ(m->m_blk_bad_max, 10u);
    // Programming covers the image blocks and the control blocks, 48 + 6 = 54, while reading stops
    // before the control blocks.
    EXPECT_EQ(m->NumBlocksProgGet(), kN + 6);
    EXPECT_EQ(m->NumBlocksReadGet(), kN);
    EXPECT_EQ(m->LayoutImageBlocks().first, kN);
    EXPECT_EQ(m->LayoutImageBlocks().last, kN + 5);
    // Control blocks take their spare words, image blocks only with the spare area.
    EXPECT_EQ(m->NumWordsProgPerPageGet(kN, 0), 528u);
    EXPECT_EQ(m->NumWordsReadPerPageGet(kN, 0), m->NumWordsProgPerPageGet(kN - 1, 0));
}

TEST_F(BbmGbbm22, RunsTheLayoutChecksAndRefusesCountsThatWouldOverrun)
{
    struct Case {
        const char* what;
        Keys keys;
        u32 imgBlocks;
        u32 partitions;  // "NumOfPartEntry"
        const char* text;
    };
    // Some rows break more than one rule, and their text then also fixes which check answers
    // first. With the UBA at 64 the unlocked start of 20 is below it too, yet the device size is
    // reported; an RBA of 50 + 16 = 66 misses the device's end as well, yet it is reported as
    // exceeding the device.
    const Case cases[] = {
        // Would write past the 31 entries of the arrays and the page.
        {"32 partitions", {}, 64, 32, "NumOfPartEntry=32 exceeds the 31 partitions of the partition page"},
        // m_blk_bad_max would wrap below zero before any check.
        {"RBA smaller than the control blocks", {20, 5, 59, 0}, 64, 0, "RBA area is smaller than its control blocks."},
        {"image beyond the device", {}, 65, 0, "Image blks exceed device blks"},
        {"UBA beyond the device", {20, 16, 48, 64}, 64, 0, "UBA area exceeds device size."},
        {"RBA past the device", {20, 16, 50, 0}, 64, 0, "RBA area exceeds device size."},
        {"RBA short of the end", {20, 15, 48, 0}, 64, 0, "RBA area is not at the end of the device"},
        {"UBA in the RBA", {50, 16, 48, 50}, 64, 0, "UBA start block is in RBA area."},
        {"second partition below the UBA", {2, 16, 48, 3}, 64, 0, "Start of second partition is below UBA start"},
        {"second partition in the RBA", {48, 16, 48, 0}, 64, 0, "Start of second partition overlaps with RBA area"},
        {"image short of the RBA", {20, 16, 48, 0}, 10, 0, "Image blks less than UBA start plus RBA blks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFlagLog();
        host().clearErrors();
        auto m = make(Small8(&host(), 64, c.imgBlocks), c.keys);
        // All the partitions counted get their keys, so that 32 is refused for the number itself
        // and not for a missing parameter.
        std::vector<Partition> parts(c.partitions, Partition{1, 1, 1, 1});
        setPartitions(parts);
        const auto r = host().call([&] { return m->Initialize(); });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, c.text);
        // A refused layout must not have selected any blocks beforehand.
        EXPECT_TRUE(host().flagLog().empty());
        if (c.partitions > 31) {
            // Refused before any partition key is read.
            EXPECT_EQ(host().askedSettings().size(), 1u);
        }
    }
}

// The control blocks are logical blocks N .. N + 5, which the RBA's first blocks are only in
// the standard layout (UBA from block 0, the image as long as the device).
TEST_F(BbmGbbm22, SelectsTheControlBlocksAsTheImageNumbersThem)
{
    struct Case {
        const char* what;
        Keys keys;
        u32 imgBlocks;
        u32 first;  // N
    };
    // N follows the image's numbering: 64 - 2 - 16 = 46 when the UBA starts at block 2, and 60 - 0
    // - 16 = 44 for the shorter image. The RBA starts at device block 48 in all three rows, so the
    // two numberings differ in the last two.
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
        // Each control block is flagged twice in a row, kind 1 before kind 0, which makes 12
        // settings for the six blocks.
        for (u32 b = c.first; b < c.first + 6; ++b) {
            expected.emplace_back(1, b, 1);
            expected.emplace_back(0, b, 1);
        }
        for (const sim::BlockFlagSet& f : host().flagLog())
            got.emplace_back(f.kind, f.block, f.on);
        EXPECT_EQ(got, expected);
        // A single commit, recorded after the last of the 12 settings; one commit per block would
        // give more positions.
        EXPECT_EQ(host().commitPositions(), std::vector<size_t>{expected.size()});
        EXPECT_EQ(m->NumBlocksReadGet(), c.first);
    }
}

// ---------------------------------------------------------------- partitions and EPIA

TEST_F(BbmGbbm22, WritesTheCountedPartitionsToThePartitionPage)
{
    std::vector<Partition> all;
    // 31 is the largest count that the settings check lets through, so this case fills the
    // partition page as far as it can go.
    for (u32 i = 0; i < 31; ++i)
        all.push_back({i + 1, 0x100 + i, 8 * i, 0x10000 + i});
    const std::vector<std::vector<Partition>> cases = {{}, {{1, 0x10, 0x4000, 8}, {0xABCD, 0x1234, 20, 28}}, all};
    for (const auto& parts : cases) {
        SCOPED_TRACE(parts.size());
        auto m = make(Small8(&host()));
        // Called after make(), which has just posted the previous case's count, and before
        // Initialize, which reads the new one.
        setPartitions(parts);
        // A partition beyond the count is not read.
        host().setFeature("Partition " + std::to_string(parts.size() + 1) + " ID", 7);
        ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
        // The counts rise from 0 to 2 to 31, so the key just beyond the present count was not
        // needed by an earlier case either.
        for (const auto& asked : host().askedSettings())
            EXPECT_NE(asked.first, "Partition " + std::to_string(parts.size() + 1) + " ID");
        m_image = PatternImage(m_params);
        m_window = WindowOver(m_image, m_params, 0, 64);
        ASSERT_TRUE(powerUp(*m, Lists({})).ok);
        // LPCB #1 pages 2 and 3, the spare erased; "NumOfPartEntry" = 0 gives the head alone.
        const Bytes expected = WithBlankSpare(PartInfo22Main(parts, 512), 16);
        for (u32 page : {2u, 3u})
            EXPECT_EQ(ask(*m, kN + 4, page).bytes[1], expected);
        if (parts.empty()) {
            // The fixed head is 16 bytes long and ends in the partition count, 0 here. Byte 16,
            // where the first entry would begin, is still erased.
            EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 17),
                      (Bytes{'X', 'S', 'R', 'P', 'A', 'R', 'T', 'I', 0x00, 0x10, 0x01, 0x00, 0, 0, 0, 0, 0xFF}));
        }
        // The bound is inclusive in order to remove the extra ID key planted above as well; left
        // in place, it would carry over into the next case.
        for (size_t i = 0; i <= parts.size(); ++i)
            for (const char* k : {"ID", "Attribute", "Start", "Length"})
                host().clearFeature("Partition " + std::to_string(i + 1) + " " + k);
        m.reset();
    }
}

// The texts up to their terminator, at most 252 bytes, padded with 0x00; a missing one all 0x00
// with a debug line. The page is read from a 2048-word device, where UPCB #1 page 0 carries it.
TEST_F(BbmGbbm22, TakesTheEpiaTextsUpToTheirEndPaddedWithZeros)
{
    const std::string long300(300, 'L');
    struct Case {
        const char* what;
        const char* inf1;  // NULL: not given
        const char* inf2;
        bool ownCopy;  // the host points the text at its own copy
        std::string field1, field2;
        std::vector<std::string> debug;
    };
    // The limit of 252 lets the EPIA data fill one sector exactly: 8 bytes of ID and size and two
    // texts make 8 + 252 + 252 = 512.
    const Case cases[] = {
        {"short texts", "Board A", "v2", false, "Board A", "v2", {}},
        {"a long text is cut", long300.c_str(), "", false, std::string(252, 'L'), "", {}},
        {"the host's own copy", "abc", "defg", true, "abc", "defg", {}},
        {"missing texts", nullptr, nullptr, false, "", "",
         {"EPIAInf1 not given: its EPIA field stays 0x00\n", "EPIAInf2 not given: its EPIA field stays 0x00\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A text left over from the previous case would hide the missing one that the last row
        // needs.
        host().clearFeature("EPIAInf1");
        host().clearFeature("EPIAInf2");
        if (c.inf1 != nullptr)
            host().setTextFeature("EPIAInf1", c.inf1);
        if (c.inf2 != nullptr)
            host().setTextFeature("EPIAInf2", c.inf2);
        host().setTextFeaturePointsToOwnCopy(c.ownCopy);
        // The capture has to start before ready(), since the lines about missing texts are written
        // while the scheme is being set up.
        DebugCapture debug;
        auto m = ready(DeviceParams(&host(), 2048, 8));
        for (const std::string& line : c.debug)
            EXPECT_NE(debug.all().find(line), std::string::npos) << line;
        ASSERT_TRUE(powerUp(*m, Lists({})).ok);
        const Bytes epia = EpiaMain(kIdAndSize, c.field1, c.field2, 2048);
        const Bytes page = ask(*m, kN + 2, 0).bytes[0];
        // The EPIA sector appears twice on the page, in its third and fourth sectors, bytes 1024
        // to 1535 and 1536 to 2047.
        EXPECT_EQ(Bytes(page.begin() + 1024, page.begin() + 1536), Bytes(epia.begin(), epia.begin() + 512));
        EXPECT_EQ(Bytes(page.begin() + 1536, page.begin() + 2048), Bytes(epia.begin(), epia.begin() + 512));
        m.reset();
    }
    host().setTextFeaturePointsToOwnCopy(false);
}

// ---------------------------------------------------------------- blocks

TEST_F(BbmGbbm22, KeepsSixBlocksPerSocketAndReplacesFromBothEnds)
{
    auto m = ready(Small8(&host()));
    // Socket 0: 12 locked, 30 unlocked, 49 and 63 in the RBA; socket 1 none.
    DebugCapture debug;
    const auto r = powerUp(*m, Lists({12, 30, 49, 63}));
    ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
    EXPECT_EQ(r.result, 0);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, kN + 6);
    // Two RBA blocks, UPCB #1 and #2, LPCB #1 and #2: without bad blocks RBA start + 0..3 and
    // the device's last two.
    const DeviceBlocks control[6] = {{48, 48, 48, 48}, {50, 49, 49, 49}, {51, 50, 50, 50},
                                     {52, 51, 51, 51}, {62, 63, 63, 63}, {61, 62, 62, 62}};
    for (u32 d = 0; d < 6; ++d)
        EXPECT_EQ(got[kN + d], control[d]) << "control block " << d;
    // Locked blocks are replaced from the RBA's end and unlocked ones from its front, each after
    // the control blocks on that side: 12 goes to 60, below 61, and 30 goes to 53, above 52. A
    // good block such as socket 1's block 12 stands for itself.
    EXPECT_EQ(got[12][0], 60u);
    EXPECT_EQ(got[30][0], 53u);
    EXPECT_EQ(got[12][1], 12u);
    EXPECT_NE(debug.all().find(" m_first_UPCB_blk[0] = 51 m_first_LPCB_blk[0] = 62\n"), std::string::npos);
    EXPECT_NE(debug.all().find(" m_first_UPCB_blk[1] = 50 m_first_LPCB_blk[1] = 63\n"), std::string::npos);

    // The maps hold 30 (unlocked) and 12 (locked), neither RBA block; the headers name UPCB #2
    // and LPCB #2.
    EXPECT_EQ(ask(*m, kN + 2, 4).bytes[0], WithSmallSpare(MapMain({{30, 5}}, 512), 16, kA1Map));
    EXPECT_EQ(ask(*m, kN + 4, 4).bytes[0], WithSmallSpare(MapMain({{12, 12}}, 512), 16, {}));
    EXPECT_EQ(ask(*m, kN + 2, 0).bytes[0], WithSmallSpare(HeaderMain("ULOCKPCH", 52, 512), 16, kA1));
    EXPECT_EQ(ask(*m, kN + 4, 1).bytes[0], WithSmallSpare(HeaderMain("LOCKPCHD", 61, 512), 16, kA2));
}

// ---------------------------------------------------------------- control pages

TEST_F(BbmGbbm22, EightBitSmallPagesServeHeadersPartitionsAndMaps)
{
    // Must precede ready(), because Initialize reads the partition keys.
    setPartitions({{1, 2, 8, 12}});
    auto m = ready(Small8(&host()));
    ASSERT_TRUE(powerUp(*m, Lists({})).ok);
    const Bytes uh = WithSmallSpare(HeaderMain("ULOCKPCH", 51, 512), 16, kA1);
    const Bytes lh = WithSmallSpare(HeaderMain("LOCKPCHD", 62, 512), 16, kA2);
    const Bytes um = WithSmallSpare(MapMain({}, 512), 16, kA1Map);
    const Bytes lm = WithSmallSpare(MapMain({}, 512), 16, {});
    const Bytes pi = WithBlankSpare(PartInfo22Main({{1, 2, 8, 12}}, 512), 16);
    const Bytes blank(528, 0xFF);
    for (u32 page = 0; page < 8; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        for (u32 d = 0; d < 6; ++d) {
            const PageAnswer a = ask(*m, kN + d, page);
            ASSERT_EQ(a.result, 0);
            EXPECT_EQ(a.mode, d < 2 ? BadBlockMgr::DATA_MODE_GANG : BadBlockMgr::DATA_MODE_PER_DUT) << d;
            // Only the first UPCB and the first LPCB carry data here: headers on pages 0 and 1,
            // the partitions on the LPCB's pages 2 and 3, the maps from page 4 on. The two RBA
            // blocks and the second copies are blank, but the copies are still answered per
            // socket.
            const Bytes& expected = d == 2   ? (page < 2 ? uh : page < 4 ? blank : um)
                                    : d == 4 ? (page < 2 ? lh : page < 4 ? pi : lm)
                                             : blank;
            for (int s = 0; s < kNumSockets; ++s)
                EXPECT_EQ(a.bytes[s], expected) << "control block " << d << " socket " << s;
        }
    }
    // Image pages come from the image.
    const PageAnswer image = ask(*m, kN - 1, 7);
    EXPECT_EQ(image.mode, BadBlockMgr::DATA_MODE_GANG);
    // The answer points straight into the image window. Page 7 of block 47 is page 47 x 8 + 7 =
    // 383, at byte 383 x 528 = 202224.
    EXPECT_EQ(image.pointers[0], m_window.BufStart + (size_t(kN - 1) * 8 + 7) * 528);
}

TEST_F(BbmGbbm22, SixteenBitSmallPagesRepeatTheirFirstHalfAndExchangeBytesWhenAsked)
{
    for (int value : {1, 0}) {
        SCOPED_TRACE("job value 8 = " + std::to_string(value));
        host().setParamValue(8, value);
        auto m = ready(DeviceParams(&host(), 512, 16));
        ASSERT_TRUE(powerUp(*m, Lists({30})).ok);
        // Builds the expected page in the order that matters: the spare bytes are set first so
        // that the exchange covers them too, and the first 512 bytes are copied over the second
        // 512 last, so that both halves end up alike.
        const auto page = [value](const Bytes& main) {
            Bytes b = WithBlankSpare(main, 32);
            b[1024 + 5] = 0xFE;
            b[1024 + 21] = 0xFE;
            if (value == 0)
                b = Swapped(b);
            std::memcpy(&b[512], &b[0], 512);
            return b;
        };
        // The map's 4 is block 52, the first one after the control blocks 48 to 51. The locked map
        // stays empty because block 30 lies in the unlocked area.
        const Bytes uh = page(HeaderMain("ULOCKPCH", 51, 1024)), um = page(SectorMapMain({{30, 4}}, 1024));
        const Bytes lh = page(HeaderMain("LOCKPCHD", 62, 1024)), pi = page(PartInfo22Main({}, 1024));
        const Bytes lm = page(SectorMapMain({}, 1024)), blank(1056, 0xFF);
        // Each kind of page takes half as many pages as on the 8-bit device, so the maps already
        // start at page 2.
        const std::vector<std::pair<u32, Bytes>> upcb = {{0, uh}, {1, blank}, {2, um}, {3, um}};
        const std::vector<std::pair<u32, Bytes>> lpcb = {{0, lh}, {1, pi}, {2, lm}, {3, lm}};
        for (const auto& e : upcb)
            EXPECT_EQ(ask(*m, kN + 2, e.first).bytes[0], e.second) << "UPCB #1 page " << e.first;
        for (const auto& e : lpcb)
            EXPECT_EQ(ask(*m, kN + 4, e.first).bytes[2], e.second) << "LPCB #1 page " << e.first;
        if (value == 0) {
            // The partition page begins with XSRP when stored plainly; the exchange within each
            // 16-bit word turns that into SXPR. It guards against the expected page and the served
            // one both being left unexchanged.
            EXPECT_EQ(std::string(pi.begin(), pi.begin() + 4), "SXPR");
        }
        for (u32 d : {2u, 4u}) {
            // Beyond the written pages the answer changes to gang mode, unlike on 8-bit small
            // pages, where these two blocks are answered per socket throughout.
            const PageAnswer later = ask(*m, kN + d, 4);
            EXPECT_EQ(later.mode, BadBlockMgr::DATA_MODE_GANG);
            EXPECT_EQ(later.bytes[0], blank);
        }
        m.reset();
    }
    // The host outlives the loop, whose last pass left the value at 0.
    host().setParamValue(8, 1);
}

// 1024 words x16 and 2048 words x8 (2048 main bytes each): sectors paired as tabled, each chunk
// with the complemented textbook code of its sector; on 2048 words the EPIA page in UPCB #1 and
// a second UPCB whose header names the first.
TEST_F(BbmGbbm22, LargePagesPairSectorsWithTheirCodesAndCopyTheUpcbOn2048Words)
{
    for (u32 words : {1024u, 2048u}) {
        SCOPED_TRACE(words);
        const bool wide = words == 1024;
        setPartitions({{5, 6, 7, 8}});
        host().setTextFeature("EPIAInf1", "first");
        host().setTextFeature("EPIAInf2", "second");
        auto m = ready(DeviceParams(&host(), words, wide ? 16 : 8));
        ASSERT_TRUE(powerUp(*m, Lists({12, 30})).ok);
        const size_t bytes = pageBytes();
        // Each header names the other copy of its block: UPCB #1 at 50 names 51, UPCB #2 at 51
        // names 50.
        const Bytes uh = HeaderMain("ULOCKPCH", 51, 2048), uh2 = HeaderMain("ULOCKPCH", 50, 2048);
        const Bytes lh = HeaderMain("LOCKPCHD", 62, 2048), pi = PartInfo22Main({{5, 6, 7, 8}}, 2048);
        const Bytes um = SectorMapMain({{30, 4}}, 2048), lm = SectorMapMain({{12, 13}}, 2048);
        const Bytes epia = EpiaMain(kIdAndSize, "first", "second", 2048);
        const bool copy = words == 2048;
        // Lays out one 2048-byte page as four sectors, a twice and then b twice. With bChunk false
        // the last two chunks get no code, which is the case for the header page on 1024 words,
        // where no EPIA sector follows.
        const auto pair = [bytes](const u8* a, const u8* b, bool bChunk) {
            return LargeCodedPage({a, a, b, b}, {true, true, bChunk, bChunk}, 2048, bytes);
        };
        // The pages are read from different sockets. None of them has a bad block in the RBA, so
        // the headers are the same for all, while the maps for blocks 12 and 30 belong to socket 0
        // only.
        EXPECT_EQ(ask(*m, kN + 2, 0).bytes[1], pair(uh.data(), copy ? epia.data() : nullptr, copy));
        EXPECT_EQ(ask(*m, kN + 2, 1).bytes[0], pair(um.data(), um.data() + 512, true));
        EXPECT_EQ(ask(*m, kN + 4, 0).bytes[0], pair(lh.data(), pi.data(), true));
        EXPECT_EQ(ask(*m, kN + 4, 1).bytes[0], pair(lm.data(), lm.data() + 512, true));
        const PageAnswer second = ask(*m, kN + 3, 0);
        if (copy) {
            EXPECT_EQ(second.bytes[2], pair(uh2.data(), epia.data(), true));
            EXPECT_EQ(ask(*m, kN + 3, 1).bytes[0], pair(um.data(), um.data() + 512, true));
        } else {
            EXPECT_TRUE(second.shared);
            EXPECT_EQ(second.bytes[0], Bytes(bytes, 0xFF));
        }
        // An empty map's sector: FE FC 01 00, then 0xFF, in S0, S1 and again in S2, S3.
        const Bytes empty = SectorMapMain({}, 2048);
        EXPECT_EQ(ask(*m, kN + 2, 1).bytes[3], pair(empty.data(), empty.data() + 512, true));
        // Large pages need just pages 0 and 1 for the control data; the rest of each control block
        // reads as erased.
        for (u32 d = 0; d < 6; ++d)
            for (u32 page = 2; page < 8; ++page) {
                const PageAnswer later = ask(*m, kN + d, page);
                EXPECT_EQ(later.mode, d < 2 ? BadBlockMgr::DATA_MODE_GANG : BadBlockMgr::DATA_MODE_PER_DUT) << d;
                EXPECT_EQ(later.bytes[0], Bytes(bytes, 0xFF)) << d << "/" << page;
            }
        host().clearFeature("EPIAInf1");
        host().clearFeature("EPIAInf2");
        m.reset();
    }
}

TEST_F(BbmGbbm22, LargeMapsRunIntoTheirSecondSectorAndMoreThan254BadBlocksFailTheSocket)
{
    // 512 blocks: unlocked area 20-249, the RBA 250-511 (256 replacement blocks).
    const Keys keys{20, 262, 250, 0};
    auto m = ready(DeviceParams(&host(), 1024, 16, 512, 512), keys, false);
    // Socket 0: 130 unlocked-area bad blocks 20..149, replaced by 254..383. Socket 1: 255 bad RBA
    // blocks 252..506.
    std::vector<u32> unlocked, rba;
    std::vector<std::pair<u32, u32>> entries;
    for (u32 b = 20; b < 150; ++b) {
        unlocked.push_back(b);
        // The first four RBA blocks are control blocks, so the replacements start at offset 4:
        // block 20 gets 4 and block 149 gets 133.
        entries.emplace_back(b, b - 20 + 4);
    }
    // These 255 blocks are fewer than the 256 replacement blocks, so it is the map that runs out:
    // two sectors of 127 entries hold 254.
    for (u32 b = 252; b < 507; ++b)
        rba.push_back(b);
    const auto r = powerUp(*m, Lists(unlocked, rba));
    ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(host().eventLog().back(), "Map table is too small for 255 blocks on DUT2 \n");
    // The mask 0x2 stands for socket 1 alone; socket 0 with its 130 entries goes on, which is why
    // the result above is still 0.
    EXPECT_EQ(FailCallTexts(host()), std::vector<std::string>{"6/0x2/0/1"});
    // Entries 1..127 in sector 0, 128..130 in sector 1.
    const Bytes map = SectorMapMain(entries, 2048);
    // Sector 1 begins with its own 4-byte head, and its first entry is the 128th, block 20 + 127 =
    // 147.
    EXPECT_EQ(map[512 + 4], 147u);
    // Control pages are served without an image, so an empty window is enough. The block asked for
    // is UPCB #1, N + 2 with N = 512 - 262 = 250.
    ImagePageInfo none{};
    const PageAnswer a = AskPage(*m, 512 - 262 + 2, 1, none, 2112);
    EXPECT_EQ(a.bytes[0], LargeCodedPage({map.data(), map.data(), map.data() + 512, map.data() + 512},
                                    {true, true, true, true}, 2048, 2112));
    // The last socket left: the power-up answers 1.
    host().scriptFailAnswers({false});
    EXPECT_EQ(powerUp(*m, Lists(rba)).result, 1);
}

// A small page carries one sector of a map: a map of more than 127 entries fails the socket
// instead of losing its replacements.
TEST_F(BbmGbbm22, SmallPageMapsOfMoreThan127EntriesFailTheSocket)
{
    for (u8 width : {u8(8), u8(16)}) {
        SCOPED_TRACE(int(width));
        // 512 blocks: unlocked area 2-199, the RBA 200-511.
        auto m = ready(DeviceParams(&host(), 512, width, 512, 512), {2, 312, 200, 0}, false);
        std::vector<u32> bad128, bad127;
        for (u32 b = 10; b < 138; ++b)
            bad128.push_back(b);
        // One block fewer, 10 to 136, puts socket 1 exactly on the limit while socket 0 is one
        // entry over it.
        bad127.assign(bad128.begin(), bad128.end() - 1);
        // Both widths use the same host, so fail calls of the first pass have to be left out of
        // the comparison.
        const size_t calls = FailCallTexts(host()).size();
        const auto r = powerUp(*m, Lists(bad128, bad127));
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        EXPECT_EQ(host().eventLog().back(), "Map table is too small for 128 blocks on DUT1 \n");
        const std::vector<std::string> fails = FailCallTexts(host());
        EXPECT_EQ(std::vector<std::string>(fails.begin() + long(calls), fails.end()), std::vector<std::string>{"6/0x1/0/1"});
        // Socket 1's 127 entries fill the sector: 4 + 127 x 4 = 512 bytes, the last entry 136 on
        // 204 + 126 = 330 (330 - 200 = 130).
        const u8* map = m->m_gbbm.m_pcb.m_ubmp_page[1];
        EXPECT_EQ(Bytes(map + 508, map + 512), (Bytes{136, 0, 130, 0}));
        m.reset();
    }
}

// ---------------------------------------------------------------- storage, errors, memory

// The pages live in the scheme's own memory: the host's image buffer, where its page windows
// are, keeps its bytes through Initialize and power-up.
TEST_F(BbmGbbm22, KeepsItsPagesOutOfTheHostsImageBuffer)
{
    host().setStagingBytes(64 * 1024);
    for (u32 i = 0; i < host().stagingBytes(); ++i)
        host().stagingBuffer()[i] = u8(i * 13 + 1);
    // The copy is taken before the scheme exists, so that writes during its construction would be
    // noticed too.
    const Bytes before(host().stagingBuffer(), host().stagingBuffer() + host().stagingBytes());
    auto m = ready(Small8(&host()));
    ASSERT_TRUE(powerUp(*m, Lists({30})).ok);
    EXPECT_EQ(ask(*m, kN + 2, 4).bytes[0], WithSmallSpare(MapMain({{30, 4}}, 512), 16, kA1Map));
    EXPECT_EQ(Bytes(host().stagingBuffer(), host().stagingBuffer() + host().stagingBytes()), before);
}

TEST_F(BbmGbbm22, PageSizesWithoutControlPagesAndRequestsOutsideTheBlocksRaise)
{
    struct Case {
        u32 words;
        u8 width;
        const char* text;
    };
    // The width counts as well as the page size: 1024 words are served on 16-bit devices above but
    // refused here with 8 bits.
    for (const Case& c : {Case{256, 8, "Under development."}, Case{4096, 8, "Not defined spare area."},
                          Case{1024, 8, "Not defined spare area."}}) {
        SCOPED_TRACE(c.words);
        auto m = ready(DeviceParams(&host(), c.words, c.width), Keys(), false);
        // Initialize accepts these sizes; the error comes only at power-up, when the control pages
        // are to be built.
        const auto r = powerUp(*m, Lists({}));
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETUP));
        EXPECT_EQ(r.error->text, c.text);
        host().clearErrors();
    }
    auto m = ready(Small8(&host()));
    ASSERT_TRUE(powerUp(*m, Lists({})).ok);
    // Each pair lies one step outside: block N + 6 follows the last control block, and page 8
    // follows the last of the 8 pages of an otherwise valid block.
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

// Seven control pages and a work page per socket, the blank page and the partition entries:
// each allocation checked, everything given back by the destructor.
TEST_F(BbmGbbm22, EveryAllocationIsCheckedAndEverythingGoesBack)
{
    setKeys(Keys());
    BB_SCHEME_PARAMS p = Small8(&host());
    // Four sockets with 7 + 1 pages each make 32, and the blank page and the partition entries
    // bring it to 34. The entries are allocated although the partition count is 0 here. A change
    // in the scheme's allocations has to be followed in this number.
    constexpr u32 kAllocations = 34;
    for (u32 k = 0; k < kAllocations; ++k) {
        SCOPED_TRACE(k);
        // Lets the first k allocations succeed and fails the next one, so over the loop each
        // allocation is the failing one once.
        host().failAllocs(k, 1);
        SchemePtr m(BBMgr_GBBM22_SMDImageFormat::Construct(&p));
        const auto r = host().call([&] { return m->Initialize(); });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
        m.reset();
        // The destructor has to cope with a scheme that was only partly set up and give back the k
        // blocks obtained before the failure.
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        host().clearAllocFailures();
    }
    DebugCapture debug;
    SchemePtr built(BBMgr_GBBM22_SMDImageFormat::Construct(&p));
    EXPECT_EQ(debug.pieces(), std::vector<std::string>{"BBMgr_GBBM22_SMDImageFormat::ctor\n"});
    ASSERT_TRUE(host().call([&] { return built->Initialize(); }).ok);
    // Confirms that the loop above reached all the allocations: a larger number here would mean
    // that some were never made to fail.
    EXPECT_EQ(host().outstandingAllocs(), kAllocations);
    debug.clear();
    built.reset();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_GBBM22_SMDImageFormat: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
