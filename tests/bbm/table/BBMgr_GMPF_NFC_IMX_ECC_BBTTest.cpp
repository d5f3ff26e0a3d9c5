// "Generic MPF NFC_IMX_ECC & BBT": the table page over the image's template byte for byte on 8- and
// 16-bit devices, its two Hamming codes checked against the textbook SmartMedia code; the missing
// template; the device size the table holds; the table read back at power-up with the table block
// listed in its own table; and the table block kept off the partition's data blocks.
#include <string>
#include <vector>

#include "bbm/table/BBMgr_GMPF_NFC_IMX_ECC_BBT.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using ImxEcc = Probe<BBMgr_GMPF_NFC_IMX_ECC_BBT>;
using Mode = BadBlockMgr::DATA_MODE_E;

constexpr u32 kPageBytes = 2112;

// The 24-bit code of 512 bytes: the complemented textbook SmartMedia code as one value (byte 0
// lowest), rotated right by 2 bits.
u32 Code512(const u8* data)
{
    const std::array<u8, 3> c = refcodes::SmartMedia512(data, true);
    const u32 v = c[0] | (c[1] << 8) | (static_cast<u32>(c[2]) << 16);
    return ((v >> 2) | (v << 22)) & 0xFFFFFFu;
}

// The 10-bit code of 3 bytes taken as little-endian 16-bit words: bits 0/1 the parities of the
// bits in word 0 / word 1, bits 2 + 2n / 3 + 2n those of the bits whose position in the word
// (8 x (byte % 2) + bit) has bit n clear / set; every bit complemented.
u32 Code3(const u8* data)
{
    u32 code = 0;
    for (u32 B = 0; B < 3; ++B)
        for (u32 b = 0; b < 8; ++b) {
            if (((data[B] >> b) & 1) == 0)
                continue;
            const u32 word = B / 2;
            const u32 pos = 8 * (B % 2) + b;
            code ^= 1u << (word & 1 ? 1 : 0);
            for (u32 n = 0; n < 4; ++n)
                code ^= 1u << (2 + 2 * n + ((pos >> n) & 1));
        }
    return ~code & 0x3FFu;
}

class BbmImxEcc : public QmpFixture {
protected:
    BB_SCHEME_PARAMS params(const char* geometryName, u32 blocks = 0)
    {
        BB_SCHEME_PARAMS p = deviceParams(geometryName);
        if (blocks != 0)
            p.dev_blocks = blocks;
        p.img_blocks = p.dev_blocks;
        return p;
    }

    std::unique_ptr<ImxEcc> makeReady(const std::vector<PartitionKeys>& parts, const char* geometryName = "x16")
    {
        SetPartitionKeys(host(), parts);
        auto m = std::make_unique<ImxEcc>(params(geometryName));
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }

    // Page 0 of the last block with the window holding only that block, whose page 0 is `page0`.
    sim::CallResult<int> tablePage(BadBlockMgr& m, u32 blk, const std::vector<u8>& page0, Mode& mode, u8** buf)
    {
        window.assign(64 * kPageBytes, 0x5A);
        std::copy(page0.begin(), page0.end(), window.begin());
        ImagePageInfo info{};
        info.BufStart = window.data();
        info.BufLast = window.data() + window.size() - 1;
        info.FirstSector = blk;
        info.NumSectors = 1;
        info.BufImageOffset = blk * 64 * kPageBytes;
        return host().call([&] { return m.PageDataGet(blk, 0, mode, buf, info); });
    }

    std::vector<u8> window;
};

// A template page: the record, then bytes of their own.
std::vector<u8> Template()
{
    std::vector<u8> t(kPageBytes);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<u8>(i * 7 + 1);
    const std::vector<u8> rec = HexBytes("42 62 74 30 01 FF");
    std::copy(rec.begin(), rec.end(), t.begin());
    return t;
}

TEST_F(BbmImxEcc, TheTableOverTheTemplateOnBothWidths)
{
    struct Case {
        const char* geometry;
        u32 L;  // table bytes: main words / 4
        bool swapped;
    };
    for (const Case& c : {Case{"x16", 256, true}, Case{"x8-2k", 512, false}}) {
        SCOPED_TRACE(c.geometry);
        auto m = makeReady({{0, 99, 90}, {1000, 1023, 24}}, c.geometry);
        host().prepareRun();
        const PerSocket<std::vector<u32>> bad = {{{3}, {}, {5, 1021}, {}}};
        SchemePowerUp(*m, kBlocks, bad);
        Mode mode = Mode::DATA_MODE_GANG;
        u8* buf[kNumSockets] = {};
        const std::vector<u8> tpl = Template();
        ASSERT_TRUE(tablePage(*m, 1023, tpl, mode, buf).ok);
        EXPECT_EQ(mode, Mode::DATA_MODE_PER_DUT);
        for (int s = 0; s < kNumSockets; ++s) {
            SCOPED_TRACE("socket index " + std::to_string(s));
            std::vector<u8> want = tpl;
            std::fill(want.begin(), want.begin() + c.L, 0xFF);
            for (u32 b : bad[s])
                want[b / 4] &= static_cast<u8>(~(3u << (2 * (b % 4))));
            const std::vector<u8> rec = HexBytes("42 62 74 30 01 FF");
            std::copy(rec.begin(), rec.end(), want.begin() + c.L);
            if (c.swapped)
                for (size_t i = 0; i + 1 < want.size(); i += 2)
                    std::swap(want[i], want[i + 1]);
            const u32 e = Code512(want.data());
            const u32 k = Code3(want.data() + c.L);
            const u8 codes[5] = {static_cast<u8>(e), static_cast<u8>(e >> 8), static_cast<u8>(e >> 16),
                                 static_cast<u8>(k), static_cast<u8>(k >> 8)};
            std::copy(codes, codes + 5, want.begin() + c.L + 6);
            EXPECT_TRUE(BytesAre(buf[s], want));
        }
        // The record as programmed on the 16-bit device.
        if (c.swapped) {
            EXPECT_TRUE(BytesAre(buf[1] + 256, HexBytes("62 42 30 74 FF 01")));
        }
    }
}

TEST_F(BbmImxEcc, ATemplateWithoutTheRecordIsRefused)
{
    auto m = makeReady({{0, 99, 90}, {1000, 1023, 24}});
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, {});
    std::vector<u8> tpl = Template();
    tpl[4] = 0x02;
    Mode mode;
    u8* buf[kNumSockets] = {};
    const auto r = tablePage(*m, 1023, tpl, mode, buf);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 552u);
    EXPECT_EQ(r.error->text, "Bbt0 Signature not found in image.bin");
    EXPECT_EQ(host().eventLog().back(), "BB-TABLE not found in image.bin - 0");
}

TEST_F(BbmImxEcc, DevicesBeyondFourBlocksATableByteAreRefused)
{
    SetPartitionKeys(host(), {{0, 99, 90}});
    struct Case {
        const char* geometry;
        u32 blocks;
        bool ok;
    };
    for (const Case& c : {Case{"x16", 0, true}, Case{"x16-2048", 0, false}, Case{"x8-512", 512, true},
                          Case{"x8-512", 516, false}}) {
        SCOPED_TRACE(std::string(c.geometry) + " " + std::to_string(c.blocks));
        ImxEcc m(params(c.geometry, c.blocks));
        const auto r = init(m);
        EXPECT_EQ(r.ok, c.ok) << (r.error ? r.error->text : "");
        if (!c.ok) {
            EXPECT_EQ(r.error->code, 553u);
        }
        // Small pages: the mark at entry 5 only.
        if (c.ok && c.blocks == 512) {
            const BBMarkDescriptor* d = m.GetSpecialBBmark();
            EXPECT_EQ(d[0], 0);
            EXPECT_EQ(d[5], 3);
            EXPECT_EQ(d[63], 15);
        }
    }
}

TEST_F(BbmImxEcc, EveryBufferMissingIsError553AndTheTemplateBlockIsTheLayoutsBlock)
{
    // The four table pages, the per-block array and the four maps, then the descriptor.
    SetPartitionKeys(host(), {{0, 99, 90}, {1000, 1023, 24}});
    for (u32 k = 0; k < 10; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        ImxEcc m(params("x16"));
        host().failAllocs(k);
        const auto r = init(m);
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, k < 9 ? "Malloc is not successful." : "No Enough memory allocated\n");
    }
    auto m = std::make_unique<ImxEcc>(params("x16"));
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(m->LayoutImageBlocks().first, 1023u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 1023u);
    DebugCapture debug;
    m.reset();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_Qualcomm: dtor\n", "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

// ---------------------------------------------------------------- read-back

TEST_F(BbmImxEcc, TheTableBlockInItsOwnTableSwitchesItsFlagsByTheDebugLevel)
{
    // 16-bit device: the page as programmed (byte pairs swapped) read back as words.
    std::vector<u8> linear(kPageBytes, 0xFF);
    linear[255] = 0x3F;  // block 1023, read at index 3
    linear[2] = 0xF3;    // block 9
    const std::vector<u8> rec = HexBytes("42 62 74 30 01 FF");
    std::copy(rec.begin(), rec.end(), linear.begin() + 256);
    std::vector<u16> words(kPageBytes / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<u16>(linear[2 * i + 1] << 8 | linear[2 * i]);
    struct Case {
        u32 debug;
        std::string flags;  // the flag calls of the read
        const char* line;   // NULL: no line
    };
    const Case cases[] = {
        {0, "", nullptr},
        {1, "1023:0(kind 0) 1023:0", "BBmark found: s:4 b:1023 i:3, Disabling Erase & Program for BBTABLE block."},
        {2, "1023:1(kind 0) 1023:1", "BBmark found: s:4 b:1023 i:3, Enabling Erase & Program for BBTABLE block."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug);
        auto m = makeReady({{0, 99, 90}, {1000, 1023, 24}});
        host().setFeature("Debug Messages in Eventlog", c.debug);
        host().setRunSockets(0x1);
        host().prepareRun();
        host().clearFlagLog();
        const size_t logFrom = host().eventLog().size();
        std::vector<u16> erased(kPageBytes / 2, 0xFFFF);
        u16* page[kNumSockets] = {erased.data(), erased.data(), erased.data(), erased.data()};
        m->BB_InitialHandleBBMark();
        for (int n = 0; n < 3; ++n)
            m->BB_TableAnalyzeResult(n, page);
        page[0] = words.data();
        EXPECT_EQ(m->BB_TableAnalyzeResult(3, page), 1);
        EXPECT_EQ(FlagRuns(host()), c.flags);
        bool logged = false;
        for (size_t i = logFrom; i < host().eventLog().size(); ++i)
            logged = logged || (c.line != nullptr && host().eventLog()[i] == c.line);
        EXPECT_EQ(logged, c.line != nullptr);
        std::vector<u8> info(kBlocks, 0);
        EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 1);
        std::vector<u8> want(kBlocks, 0);
        want[9] = 1;
        EXPECT_EQ(info, want);
        host().clearFeature("Debug Messages in Eventlog");
    }
}

TEST_F(BbmImxEcc, TheTableBlockIsKeptOffTheLastPartitionsDataBlocks)
{
    auto m = makeReady({{0, 99, 90}, {1000, 1023, 23}});
    host().SetBlockFlag(kBlockFlagProgram, 1023, 1);
    host().prepareRun();
    const size_t failFrom = host().failCalls().size();
    SchemePowerUp(*m, kBlocks, {{{}, {1023}, {}, {}}});
    const std::vector<std::string> all = FailCallTexts(host());
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(failFrom), all.end()),
              (std::vector<std::string>{"6/0x2/0/1"}));
}

}  // namespace
