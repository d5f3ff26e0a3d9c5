// "Skip_iMX51_2Kpage": each socket's main and mirror table pages byte for byte, their first chunk
// a codeword of the 8-byte code, placed top-down on the two highest good blocks; the block flags
// of the SMP partitions from byte addresses; and what it refuses at Initialize.
#include <memory>
#include <string>
#include <vector>

#include "bbm/table/BBMgr_Skip_iMX51_2Kpage.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Geometries.h"
#include "tests/support/Imx51BchCheck.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Mode = BadBlockMgr::DATA_MODE_E;
using Scheme = Probe<BBMgr_Skip_iMX51_2Kpage>;

// 64 blocks of 4 pages of 2048 + 64 bytes, at most 5 bad; a block holds 8192 main bytes.
constexpr u32 kBlocks = 64;
constexpr u32 kPages = 4;
constexpr u32 kBadMax = 5;
constexpr size_t kPageBytes = 2112;
constexpr u32 B = 8192;

struct Smp {
    u32 start, end, length;  // byte addresses and length of the main area
};

class BbmSkipIMx51 : public BbmFixture {
protected:
    BB_SCHEME_PARAMS params(const char* geometryName = "x8-2k", u32 blocks = kBlocks)
    {
        BB_SCHEME_PARAMS p = schemeParams(geometry(geometryName), &host());
        p.dev_blocks = blocks;
        p.img_blocks = blocks;
        p.pages_per_blk = kPages;
        p.blk_bad_max = kBadMax;
        return p;
    }

    void setPartitions(const std::vector<Smp>& parts)
    {
        host().setFeature("SMP Partition Number", u32(parts.size()));
        for (size_t n = 0; n < parts.size(); ++n) {
            const std::string head = "SMP Partition " + std::to_string(n + 1) + " ";
            host().setFeature(head + "Start", parts[n].start);
            host().setFeature(head + "End", parts[n].end);
            host().setFeature(head + "Length", parts[n].length);
        }
    }

    std::unique_ptr<Scheme> makeReady(const std::vector<Smp>& parts = {{0, 10 * B - 1, 4 * B}})
    {
        setPartitions(parts);
        host().setImage(std::vector<u8>(kBlocks * kPages * kPageBytes, 0x3C));
        auto m = std::make_unique<Scheme>(params());
        const auto r = host().call([&] { return m->Initialize(); });
        EXPECT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
        return m;
    }

    sim::CallResult<int> initialize(const BB_SCHEME_PARAMS& p)
    {
        Scheme m(p);
        return host().call([&] { return m.Initialize(); });
    }

    // Page 0 of block blk for the four sockets.
    std::vector<std::vector<u8>> tablePages(BadBlockMgr& m, u32 blk)
    {
        Mode mode = Mode::DATA_MODE_GANG;
        u8* buf[kNumSockets] = {};
        ImagePageInfo info{};
        info.BufStart = host().image().data();
        info.BufLast = info.BufStart + host().image().size() - 1;
        EXPECT_EQ(m.PageDataGet(blk, 0, mode, buf, info), 0);
        EXPECT_EQ(mode, Mode::DATA_MODE_PER_DUT);
        std::vector<std::vector<u8>> out;
        for (int s = 0; s < kNumSockets; ++s)
            out.emplace_back(buf[s], buf[s] + kPageBytes);
        return out;
    }
};

// The page as the boot loader reads it: table bytes (FF except the cleared bytes given), the
// record, the code (checked by the decoder, then taken from the page), erased chunks 1-3.
std::vector<u8> expectedTable(const std::vector<u8>& got, bool main, const std::vector<std::pair<size_t, u8>>& table)
{
    std::vector<u8> want(kPageBytes, 0xFF);
    for (const auto& [at, v] : table)
        want[at] = v;
    const std::vector<u8> record = HexBytes(main ? "42 62 74 30 01 FF FF FF" : "31 74 62 42 01 FF FF FF");
    std::copy(record.begin(), record.end(), want.begin() + 512);
    EXPECT_TRUE(Imx51IsCodeword(got.data(), 520, got.data() + 520, 4));
    std::copy(got.begin() + 520, got.begin() + 528, want.begin() + 520);
    return want;
}

TEST_F(BbmSkipIMx51, EachSocketGetsItsOwnTwoBitTablesWithTheirCode)
{
    auto m = makeReady();
    host().prepareRun();
    const PerSocket<std::vector<u32>> bad = {{{}, {5, 6}, {9, 40}, {1, 2, 3}}};
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 0);
    const std::vector<std::pair<size_t, u8>> tables[kNumSockets] = {
        {}, {{1, 0xC3}}, {{2, 0xF3}, {10, 0xFC}}, {{0, 0x03}}};
    for (bool main : {false, true}) {
        SCOPED_TRACE(main ? "main" : "mirror");
        const std::vector<std::vector<u8>> pages = tablePages(*m, main ? 63 : 62);
        for (int s = 0; s < kNumSockets; ++s)
            EXPECT_TRUE(BytesAre(pages[size_t(s)].data(), expectedTable(pages[size_t(s)], main, tables[s])))
                << "socket index " << s;
    }
    // Other pages of the table blocks come from the image.
    Mode mode;
    u8* buf[kNumSockets] = {};
    ImagePageInfo info{};
    info.BufStart = host().image().data();
    info.BufLast = info.BufStart + host().image().size() - 1;
    m->PageDataGet(63, 1, mode, buf, info);
    EXPECT_EQ(mode, Mode::DATA_MODE_GANG);
    EXPECT_EQ(buf[0], host().image().data() + (63 * kPages + 1) * kPageBytes);

    // A second device set without bad blocks: every table byte erased again.
    SchemePowerUp(*m, kBlocks, {});
    const std::vector<std::vector<u8>> pages = tablePages(*m, 63);
    for (int s = 0; s < kNumSockets; ++s)
        EXPECT_TRUE(BytesAre(pages[size_t(s)].data(), expectedTable(pages[size_t(s)], true, {})));
}

TEST_F(BbmSkipIMx51, TheTablesGoTopDownOntoTheTwoHighestGoodBlocks)
{
    auto m = makeReady();
    host().prepareRun();
    const PerSocket<std::vector<u32>> bad = {{{}, {63}, {62}, {3, 61, 63}}};
    SchemePowerUp(*m, kBlocks, bad);
    const std::vector<DeviceBlocks> dev = TranslateAll(*m, kBlocks);
    const u32 want[kNumSockets][2] = {{62, 63}, {61, 62}, {61, 63}, {60, 62}};
    for (int s = 0; s < kNumSockets; ++s) {
        EXPECT_EQ(dev[62][size_t(s)], want[s][0]) << "mirror, socket index " << s;
        EXPECT_EQ(dev[63][size_t(s)], want[s][1]) << "main, socket index " << s;
        // Data by skipping from block 0; the budget in front of the tables has no device block.
        EXPECT_EQ(dev[58][size_t(s)], s == 3 ? 59u : 58u);
        EXPECT_EQ(dev[59][size_t(s)], 0xFFFFFFFFu);
        EXPECT_EQ(dev[61][size_t(s)], 0xFFFFFFFFu);
    }
}

TEST_F(BbmSkipIMx51, DataSkippedOntoATableBlockFailsTheSocket)
{
    // Data up to block 58, the last below the budget; five bad blocks below it push blocks 57 and 58
    // onto blocks 62 and 63, the tables' blocks, on socket index 2 only.
    auto m = makeReady({{0, 59 * B - 1, 59 * B}});
    host().prepareRun();
    const PerSocket<std::vector<u32>> bad = {{{}, {1, 2, 3}, {1, 2, 3, 4, 5}, {}}};
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x4/0/1"}));
    EXPECT_EQ(host().eventLog().back(), "Data block 57 lands on the bad-block table block 62 in SKT2");
    // With that socket alone in the run, none is left.
    host().setRunSockets(0x4);
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 1);
}

TEST_F(BbmSkipIMx51, PartitionFlagsFromByteAddresses)
{
    const struct {
        const char* name;
        std::vector<Smp> parts;
        const char* flags;
    } cases[] = {
        {"two partitions; the length rounded up to blocks", {{0, 10 * B - 1, 3 * B + 1}, {12 * B, 20 * B - 1, 5 * B}},
         "0-3:1 4-9:0 12-16:1 17-61:0 62-63:1"},
        // An end block equal to the device's block count passes; the flags stop at the device's end,
        // and the last partition's rule leaves the main table block unselected.
        {"the last partition reaching the end of the device", {{62 * B, 65 * B - 1, 1 * B}}, "62:1 63:0"},
        {"no partition", {}, "0-61:0 62-63:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host().clearFlagLog();
        auto m = makeReady(c.parts);
        EXPECT_EQ(FlagRuns(host()), c.flags);
    }
}

TEST_F(BbmSkipIMx51, TheMarkOffsetIsTheSettingWhenGiven)
{
    host().setImage(std::vector<u8>(kPageBytes));
    EXPECT_EQ(Scheme(params()).GetBadBlockMarkOffset(), 0u);
    host().setFeature("Bad Block Marker Offset", 5);
    EXPECT_EQ(Scheme(params()).GetBadBlockMarkOffset(), 5u);
}

TEST_F(BbmSkipIMx51, InitializeRefuses)
{
    const auto refused = [&](const sim::CallResult<int>& r, u32 code, const char* text) {
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, code);
        if (text != nullptr)
            EXPECT_EQ(r.error->text, text);
        else
            EXPECT_FALSE(r.error->hasText) << r.error->text;
    };
    const struct {
        const char* name;
        std::vector<Smp> parts;
        const char* geometryName;
        u32 blocks;
        u32 code;
        const char* text;
    } cases[] = {
        {"4096-byte pages", {{0, 10 * B - 1, B}}, "x8-4k", kBlocks, 40, nullptr},
        {"an end block past the device", {{0, 66 * B - 1, B}}, "x8-2k", kBlocks, 553,
         "Partition End Address exceeds device size."},
        {"more blocks than the chunk's table holds", {{0, 10 * B - 1, B}}, "x8-2k", 2049, 553,
         "Skip_iMX51_2Kpage keeps the table of at most 2048 blocks in one chunk, and its bad-block budget below the "
         "two table blocks: 2049 blocks with 5 bad do not fit"},
        {"data in the blocks without a device block", {{50 * B, 60 * B - 1, 10 * B}}, "x8-2k", kBlocks, 553,
         "SMP Partition 1: the data reach block 59, but blocks 59 to 61 have no device block (the bad-block budget in "
         "front of the tables)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPartitions(c.parts);
        DebugCapture debug;
        refused(initialize(params(c.geometryName, c.blocks)), c.code, c.text);
        if (c.code == 40) {
            EXPECT_TRUE(debug.has("BBM Skip_iMX51_2Kpage only support device with 2048 bytes page size.\n"));
        }
    }
    {
        SCOPED_TRACE("more than 16 partitions");
        host().setFeature("SMP Partition Number", 17);
        refused(initialize(params()), 553, "SMP Partition Number 17: at most 16 partitions are possible");
    }
    {
        SCOPED_TRACE("a missing key");
        host().setFeature("SMP Partition Number", 2);
        host().setFeature("SMP Partition 2 Start", 20 * B);
        refused(initialize(params()), 553, "Missing parameter: SMP Partition 2 End");
    }
}

TEST_F(BbmSkipIMx51, EveryHostBufferItCannotGetIsError553)
{
    setPartitions({{0, 10 * B - 1, B}});
    // Maps (4), workspace.
    for (u32 after = 0; after < 5; ++after) {
        SCOPED_TRACE("allocation " + std::to_string(after));
        host().failAllocs(after);
        const auto r = initialize(params());
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
        host().clearAllocFailures();
    }
}

TEST_F(BbmSkipIMx51, DestructionNamesTheClassTreeAndGivesEveryBufferBack)
{
    setPartitions({{0, 10 * B - 1, B}});
    BB_SCHEME_PARAMS p = params();
    BadBlockMgr* m = BBMgr_Skip_iMX51_2Kpage::Construct(&p);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->Initialize(), 0);
    DebugCapture debug;
    m->DeleteObj();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_Skip_iMX51_2Kpage: dtor\n", "BBMgr_Skip: dtor\n",
                                                        "BadBlockMgr: dtor\n"}));
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
